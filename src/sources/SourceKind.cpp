#include "sources/SourceKind.h"

#include "sources/FileNames.h"
#include "sources/PictureFile.h"

namespace {

constexpr const char* kSequenceExtensions[] = {".tga", ".png"};
constexpr const char* kClipExtensions[] = {".avi", ".mov"};

template <std::size_t N>
QStringList ToList(const char* const (&table)[N])
{
    QStringList list;
    for (const char* e : table)
        list << QLatin1String(e);
    return list;
}

template <std::size_t N>
bool InTable(const char* const (&table)[N], const QString& extension)
{
    for (const char* e : table)
        if (extension == QLatin1String(e))
            return true;
    return false;
}

}   // namespace

QStringList SequenceExtensions() { return ToList(kSequenceExtensions); }

QStringList ClipExtensions() { return ToList(kClipExtensions); }

QStringList StillExtensions()
{
    QStringList stills;
    for (const QString& e : PictureExtensions())
        if (!InTable(kSequenceExtensions, e) && !InTable(kClipExtensions, e))
            stills << e;
    return stills;
}

SourceKind SourceKindOf(const QString& fileName)
{
    const QString extension = FileExtension(fileName).toLower();
    if (InTable(kSequenceExtensions, extension))
        return SourceKind::Sequence;
    if (InTable(kClipExtensions, extension))
        return SourceKind::Clip;
    return SourceKind::Still;
}
