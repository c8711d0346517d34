#include "link/FilterClasses.h"

#include "link/DecodeBins.h"
#include "platform/Log.h"

#include <array>

namespace {

constexpr std::string_view kElementPrefix = "element:";

// What each element is: FilterClasses.h.
struct FilterClass {
    ClassId id;
    GstElement* (*make)(const char* name);
};

GstElement* MakeNullRenderer(const char* name)
{
    GstElement* e = MakeElement("fakesink", name);
    if (e != nullptr)
        g_object_set(e, "sync", TRUE, nullptr);
    return e;
}

GstElement* MakeWaveParser(const char* name)
{
    return MakeElement("wavparse", name);
}

GstElement* MakeAviSplitter(const char* name)
{
    return MakeSplitter(name, "avidemux");
}

GstElement* MakeSampleGrabber(const char* name)
{
    return MakeElement("appsink", name);
}

GstElement* MakeLavSplitter(const char* name)
{
    return MakeSplitter(name, "parsebin");
}

constexpr std::array<FilterClass, 7> kClasses{{
    {CLSID_NullRenderer, MakeNullRenderer},
    {CLSID_WAVEParser, MakeWaveParser},
    {CLSID_AviSplitter, MakeAviSplitter},
    {CLSID_SampleGrabber, MakeSampleGrabber},
    {CLSID_LAVSplitter, MakeLavSplitter},
    {CLSID_LAVSplitterSource, MakeSplitterSource},
    {CLSID_LAVAudioDecoder, MakeAudioDecoder},
}};

bool SameId(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i]))
            return false;
    return true;
}

const FilterClass* Find(ClassId id)
{
    for (const FilterClass& c : kClasses)
        if (SameId(c.id, id))
            return &c;
    return nullptr;
}

}  // namespace

std::string ElementClassId(std::string_view factory)
{
    return std::string(kElementPrefix) + std::string(factory);
}

GstElement* CreateFilterByClassId(ClassId id, const char* name)
{
    if (id.starts_with(kElementPrefix)) {
        const std::string factory(id.substr(kElementPrefix.size()));
        if (factory.empty()) {
            qCWarning(lcLink) << "no element named for the class" << QByteArray(id.data(), qsizetype(id.size()));
            return nullptr;
        }
        return MakeElement(factory.c_str(), name);
    }
    const FilterClass* c = Find(id);
    if (c == nullptr) {
        qCWarning(lcLink).noquote() << "no GStreamer element stands for the class"
                                    << QString::fromUtf8(id.data(), qsizetype(id.size()));
        return nullptr;
    }
    return c->make(name);
}
