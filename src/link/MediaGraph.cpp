#include "link/MediaGraph.h"

#include "link/DecodeBins.h"
#include "link/MediaFramework.h"
#include "platform/Log.h"

#include <cstring>
#include <vector>

#include <QFile>
#include <QFileInfo>

namespace {

GstPadDirection ToGst(PinDirection direction)
{
    return direction == PINDIR_INPUT ? GST_PAD_SINK : GST_PAD_SRC;
}

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The element's pads in the order it made them; false when they cannot be
// enumerated.
bool Pads(GstElement* element, std::vector<GstRef<GstPad>>& pads)
{
    pads.clear();
    GstIterator* it = gst_element_iterate_pads(element);
    if (it == nullptr)
        return false;
    GValue item = G_VALUE_INIT;
    bool ok = true;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            pads.push_back(GstRef<GstPad>::Share(GST_PAD(g_value_get_object(&item))));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            pads.clear();
            gst_iterator_resync(it);
            break;
        case GST_ITERATOR_ERROR:
            ok = false;
            done = true;
            break;
        case GST_ITERATOR_DONE:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return ok;
}

bool IsLinked(GstPad* pad)
{
    GstRef<GstPad> peer = GstRef<GstPad>::Adopt(gst_pad_get_peer(pad));
    return static_cast<bool>(peer);
}

// The caps structure names that mean decoded media.
bool IsRaw(const char* name)
{
    return std::strcmp(name, "audio/x-raw") == 0 || std::strcmp(name, "video/x-raw") == 0;
}

// Whether the pad takes decoded media, and which: audio wins when both.
bool TakesDecoded(const GstCaps* caps, MediaKind& media)
{
    bool video = false;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const char* name = gst_structure_get_name(gst_caps_get_structure(caps, i));
        if (std::strcmp(name, "audio/x-raw") == 0) {
            media = MediaKind::Audio;
            return true;
        }
        video = video || IsRaw(name);
    }
    if (video)
        media = MediaKind::Video;
    return video;
}

std::string PadLabel(GstPad* pad)
{
    GText parent(gst_object_get_path_string(GST_OBJECT(pad)));
    return parent ? parent.get() : "?";
}

HResult Link(GstPad* out, GstPad* in)
{
    const GstPadLinkReturn r = gst_pad_link(out, in);
    if (r == GST_PAD_LINK_OK)
        return S_OK;
    qCWarning(lcLink).noquote() << "cannot link" << QString::fromStdString(PadLabel(out)) << "to"
                                << QString::fromStdString(PadLabel(in)) << ":" << gst_pad_link_get_name(r);
    return E_FAIL;
}

std::string UniqueName(GstElement* graph, const std::string& base)
{
    std::string name = base;
    for (int n = 2;; ++n) {
        GstRef<GstElement> existing = GstRef<GstElement>::Adopt(gst_bin_get_by_name(GST_BIN(graph), name.c_str()));
        if (!existing)
            return name;
        name = base + " " + std::to_string(n);
    }
}

HResult LinkThroughDecoder(GstElement* graph, GstPad* out, GstPad* in, MediaKind media)
{
    const std::string name = UniqueName(graph, "Automatic Decoder");
    GstRef<GstElement> decoder = GstRef<GstElement>::Sink(MakeAutomaticDecoder(name.c_str(), media));
    if (!decoder)
        return E_FAIL;
    if (!gst_bin_add(GST_BIN(graph), decoder.get()))
        return E_FAIL;
    GstRef<GstPad> sink = GstRef<GstPad>::Adopt(gst_element_get_static_pad(decoder.get(), "sink"));
    GstRef<GstPad> src = GstRef<GstPad>::Adopt(gst_element_get_static_pad(decoder.get(), "src"));
    if (Succeeded(Link(out, sink.get())) && Succeeded(Link(src.get(), in))) {
        gst_element_sync_state_with_parent(decoder.get());
        return S_OK;
    }
    gst_pad_unlink(out, sink.get());
    gst_bin_remove(GST_BIN(graph), decoder.get());
    return E_FAIL;
}

// The local 8-bit form of a file name, as the file elements want it.
std::string LocalPath(const QString& fileName)
{
    return QFile::encodeName(fileName).toStdString();
}

struct DeviceList {
    GList* devices = nullptr;
    ~DeviceList() { g_list_free_full(devices, gst_object_unref); }
};

bool IsDefaultDevice(GstDevice* device)
{
    GstStructure* properties = gst_device_get_properties(device);
    if (properties == nullptr)
        return false;
    gboolean isDefault = FALSE;
    const bool found = gst_structure_get_boolean(properties, "is-default", &isDefault);
    gst_structure_free(properties);
    return found && isDefault;
}

// The element of the device named `name`, or nullptr; `found` tells whether
// a device of that name was there (whose element may still have failed).
GstElement* DeviceElement(DeviceCategory category, const std::string& name, bool& found)
{
    found = false;
    GstRef<GstDeviceMonitor> monitor = GstRef<GstDeviceMonitor>::Sink(gst_device_monitor_new());
    const std::string filter(category);
    gst_device_monitor_add_filter(monitor.get(), filter.c_str(), nullptr);
    if (!gst_device_monitor_start(monitor.get())) {
        qCWarning(lcLink).noquote() << "the device monitor finds no" << QString::fromStdString(filter)
                                    << "devices (no sound server?)";
    }
    DeviceList list{gst_device_monitor_get_devices(monitor.get())};
    gst_device_monitor_stop(monitor.get());

    GstDevice* defaultDevice = nullptr;
    for (GList* l = list.devices; l != nullptr; l = l->next) {
        auto* device = GST_DEVICE(l->data);
        GText display(gst_device_get_display_name(device));
        if (display && name == display.get()) {
            found = true;
            return gst_device_create_element(device, nullptr);
        }
        if (defaultDevice == nullptr && IsDefaultDevice(device))
            defaultDevice = device;
    }
    if (name == kDefaultAudioDeviceName && category == CLSID_AudioRendererCategory) {
        found = true;
        if (defaultDevice != nullptr)
            return gst_device_create_element(defaultDevice, nullptr);
        return MakeElement("autoaudiosink", nullptr);
    }
    return nullptr;
}

HResult SetState(GstElement* graph, GstState state)
{
    if (graph == nullptr)
        return E_INVALIDARG;
    switch (gst_element_set_state(graph, state)) {
    case GST_STATE_CHANGE_SUCCESS:
    case GST_STATE_CHANGE_NO_PREROLL:
        return S_OK;
    case GST_STATE_CHANGE_ASYNC:
        return S_FALSE;
    case GST_STATE_CHANGE_FAILURE:
        break;
    }
    return E_FAIL;
}

}  // namespace

HResult CreateFilterGraph(const char* name, GstRef<GstElement>& graph)
{
    if (!MediaFrameworkReady()) {
        qCWarning(lcLink) << "no media graph can be made: the media framework has not started";
        return E_UNEXPECTED;
    }
    GstRef<GstElement> made = GstRef<GstElement>::Sink(gst_pipeline_new(name));
    if (!made)
        return E_FAIL;
    graph = std::move(made);
    return S_OK;
}

HResult GetPinByName(GstElement* filter, std::string_view name, GstRef<GstPad>& pin)
{
    if (filter == nullptr || name.empty())
        return E_INVALIDARG;
    std::vector<GstRef<GstPad>> pads;
    if (!Pads(filter, pads))
        return E_FAIL;
    for (GstRef<GstPad>& pad : pads) {
        if (name == GST_PAD_NAME(pad.get())) {
            pin = std::move(pad);
            return S_OK;
        }
    }
    return E_FAIL;
}

HResult GetPinByMediaType(GstElement* filter, MajorType majorType, PinDirection direction, GstRef<GstPad>& pin)
{
    if (filter == nullptr || majorType.empty())
        return E_INVALIDARG;
    std::vector<GstRef<GstPad>> pads;
    if (!Pads(filter, pads))
        return E_FAIL;
    for (GstRef<GstPad>& pad : pads) {
        if (GST_PAD_DIRECTION(pad.get()) != ToGst(direction))
            continue;
        CapsRef caps(gst_pad_query_caps(pad.get(), nullptr));
        // Only the first kind the pad offers counts.
        if (!caps || gst_caps_is_any(caps.get()) || gst_caps_is_empty(caps.get()))
            continue;
        const std::string_view first = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
        if (first.starts_with(majorType)) {
            pin = std::move(pad);
            return S_OK;
        }
    }
    return E_FAIL;
}

HResult GetPinName(GstPad* pin, std::string& name)
{
    if (pin == nullptr)
        return E_INVALIDARG;
    GText text(gst_pad_get_name(pin));
    if (!text)
        return E_FAIL;
    name = text.get();
    return S_OK;
}

HResult GetUnconnectedPin(GstElement* filter, PinDirection direction, GstRef<GstPad>& pin)
{
    if (filter == nullptr)
        return E_INVALIDARG;
    std::vector<GstRef<GstPad>> pads;
    if (!Pads(filter, pads))
        return E_FAIL;
    for (GstRef<GstPad>& pad : pads) {
        if (GST_PAD_DIRECTION(pad.get()) == ToGst(direction) && !IsLinked(pad.get())) {
            pin = std::move(pad);
            return S_OK;
        }
    }
    return E_FAIL;
}

HResult GetUnconnectedPinName(GstElement* filter, PinDirection direction, std::string& name)
{
    GstRef<GstPad> pin;
    const HResult hr = GetUnconnectedPin(filter, direction, pin);
    if (Failed(hr))
        return hr;
    std::string found;
    if (Failed(GetPinName(pin.get(), found)) || found.empty())
        return E_FAIL;
    name = found;
    return S_OK;
}

HResult AddFilterByCLSID(GstElement* graph, ClassId clsid, const std::string& name, GstRef<GstElement>& filter)
{
    filter.reset();
    if (graph == nullptr || !GST_IS_BIN(graph) || name.empty())
        return E_INVALIDARG;
    GstRef<GstElement> made = GstRef<GstElement>::Sink(CreateFilterByClassId(clsid, name.c_str()));
    if (!made)
        return E_FAIL;
    if (!gst_bin_add(GST_BIN(graph), made.get())) {
        qCWarning(lcLink).noquote() << "cannot add" << QString::fromStdString(name) << "to the graph";
        return E_FAIL;
    }
    filter = std::move(made);
    return S_OK;
}

HResult AddFilterByFriendlyName(GstElement* graph, DeviceCategory category, const std::string& friendlyName,
                                GstRef<GstElement>& filter)
{
    if (graph == nullptr || !GST_IS_BIN(graph) || friendlyName.empty())
        return E_INVALIDARG;
    bool found = false;
    GstRef<GstElement> device = GstRef<GstElement>::Sink(DeviceElement(category, friendlyName, found));
    if (!device) {
        if (found)
            qCWarning(lcLink).noquote() << "the device" << QString::fromStdString(friendlyName)
                                        << "was found but gives no element";
        else
            qCWarning(lcLink).noquote() << "no" << Text(category) << "device is named"
                                        << QString::fromStdString(friendlyName);
        return E_FAIL;
    }
    gst_object_set_name(GST_OBJECT(device.get()), friendlyName.c_str());
    filter = std::move(device);
    if (!gst_bin_add(GST_BIN(graph), filter.get())) {
        qCWarning(lcLink).noquote() << "cannot add the device" << QString::fromStdString(friendlyName)
                                    << "to the graph";
        return E_FAIL;
    }
    return S_OK;
}

HResult AddSourceFilter(GstElement* graph, const QString& fileName, const std::string& name,
                        GstRef<GstElement>& filter)
{
    if (graph == nullptr || !GST_IS_BIN(graph) || name.empty() || fileName.isEmpty())
        return E_INVALIDARG;
    const QFileInfo info(fileName);
    if (!info.isFile() || !info.isReadable()) {
        qCWarning(lcLink).noquote() << "the sound file" << fileName << "cannot be read";
        return E_FAIL;
    }
    GstRef<GstElement> source = GstRef<GstElement>::Sink(MakeElement("filesrc", name.c_str()));
    if (!source)
        return E_FAIL;
    g_object_set(source.get(), "location", LocalPath(fileName).c_str(), nullptr);
    if (!gst_bin_add(GST_BIN(graph), source.get()))
        return E_FAIL;
    filter = std::move(source);
    return S_OK;
}

HResult LoadFileSource(GstElement* filter, const QString& fileName)
{
    if (filter == nullptr || fileName.isEmpty())
        return E_INVALIDARG;
    const std::string path = LocalPath(fileName);
    if (LoadSplitterFile(filter, path))
        return S_OK;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(filter), "location") != nullptr
        && std::strcmp(G_OBJECT_TYPE_NAME(filter), "GstFileSrc") == 0) {
        g_object_set(filter, "location", path.c_str(), nullptr);
        return S_OK;
    }
    return E_NOINTERFACE;
}

HResult ConnectFilters(GstElement* graph, GstElement* from, const std::string& fromPin, GstElement* to,
                       const std::string& toPin, bool direct)
{
    if (from == nullptr || to == nullptr)
        return E_INVALIDARG;
    GstRef<GstPad> out;
    HResult hr = fromPin.empty() ? GetUnconnectedPin(from, PINDIR_OUTPUT, out) : GetPinByName(from, fromPin, out);
    if (Failed(hr))
        return hr;
    GstRef<GstPad> in;
    hr = toPin.empty() ? GetUnconnectedPin(to, PINDIR_INPUT, in) : GetPinByName(to, toPin, in);
    if (Failed(hr))
        return hr;
    if (direct)
        return Link(out.get(), in.get());

    CapsRef offered(gst_pad_query_caps(out.get(), nullptr));
    CapsRef accepted(gst_pad_query_caps(in.get(), nullptr));
    MediaKind media = MediaKind::Audio;
    if (gst_caps_is_subset(offered.get(), accepted.get()) || !TakesDecoded(accepted.get(), media))
        return Link(out.get(), in.get());

    GstElement* bin = graph;
    GstRef<GstObject> parent;
    if (bin == nullptr) {
        parent = GstRef<GstObject>::Adopt(gst_object_get_parent(GST_OBJECT(from)));
        bin = parent && GST_IS_BIN(parent.get()) ? GST_ELEMENT(parent.get()) : nullptr;
    }
    if (bin == nullptr || !GST_IS_BIN(bin))
        return E_INVALIDARG;
    return LinkThroughDecoder(bin, out.get(), in.get(), media);
}

HResult ConfigureLAVAudio(GstElement* filter, std::int32_t delay, bool /*trayIcon: none on this platform*/)
{
    if (KindOf(filter) != DecodeBinKind::AudioDecoder)
        return E_UNEXPECTED;
    CapsRef output(gst_caps_from_string(kDecodedAudioCaps));
    ConfigureAudioDecoder(filter, output.get(), delay, false);
    return S_OK;
}

HResult ConfigureLAVSplitter(GstElement* filter, bool /*trayIcon: none on this platform*/)
{
    return IsLavSplitter(filter) ? S_OK : E_UNEXPECTED;
}

HResult RunGraph(GstElement* graph)
{
    return SetState(graph, GST_STATE_PLAYING);
}

HResult PauseGraph(GstElement* graph)
{
    return SetState(graph, GST_STATE_PAUSED);
}

HResult StopGraph(GstElement* graph)
{
    return SetState(graph, GST_STATE_NULL);
}

HResult RewindGraph(GstElement* graph)
{
    if (graph == nullptr)
        return E_INVALIDARG;
    const bool ok = gst_element_seek_simple(graph, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH), 0);
    return ok ? S_OK : E_FAIL;
}

void RemoveElements(GstElement* graph, GstElement* keep)
{
    if (graph == nullptr || !GST_IS_BIN(graph))
        return;
    // One element at a time, looking again after each removal, until only
    // the kept one is left.
    for (;;) {
        GstElement* child = nullptr;
        GST_OBJECT_LOCK(graph);
        for (GList* l = GST_BIN_CHILDREN(graph); l != nullptr; l = l->next) {
            if (l->data != keep) {
                child = GST_ELEMENT(gst_object_ref(l->data));
                break;
            }
        }
        GST_OBJECT_UNLOCK(graph);
        if (child == nullptr)
            return;
        gst_element_set_state(child, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(graph), child);
        gst_object_unref(child);
    }
}

void DismantleGraph(GstElement* graph)
{
    if (graph == nullptr || !GST_IS_BIN(graph))
        return;
    StopGraph(graph);
    RemoveElements(graph);
}
