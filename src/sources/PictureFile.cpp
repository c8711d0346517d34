#include "sources/PictureFile.h"

#include "platform/Log.h"
#include "sources/FileNames.h"
#include "sources/PictureLimits.h"
#include "sources/PictureReaders.h"

#include <new>

#include <QFile>

namespace {

// The readers by lower-case extension (without the ".").
struct ReaderEntry {
    const char* extension;
    PictureReader read;
};

constexpr ReaderEntry kReaders[] = {
    {"png", ReadPng},
    {"jpg", ReadJpeg}, {"jpeg", ReadJpeg}, {"jpe", ReadJpeg}, {"jfif", ReadJpeg},
    {"tif", ReadTiff}, {"tiff", ReadTiff},
    {"gif", ReadGif},
    {"bmp", ReadBmp}, {"dib", ReadBmp},
    {"tga", ReadTgaStill}, {"vda", ReadTgaStill}, {"icb", ReadTgaStill}, {"vst", ReadTgaStill},
    {"pcx", ReadPcx}, {"pcc", ReadPcx},
    {"psd", ReadPsd}, {"pdd", ReadPsd},
    {"eps", ReadEps},
};

// A file larger than this is not read into memory at all.
constexpr qint64 kMaxFileBytes = qint64(1) << 30;

PictureReader FindReader(const QString& extension)
{
    QString key = extension.toLower();
    if (key.startsWith(QLatin1Char('.')))
        key.remove(0, 1);
    for (const ReaderEntry& e : kReaders)
        if (key == QLatin1String(e.extension))
            return e.read;
    return nullptr;
}

bool NoReader(const QString& extension, QString* error)
{
    if (extension.isEmpty() || extension == QLatin1String("."))
        return PictureError(error, QStringLiteral("the name has no extension, so no picture reader is chosen"));
    return PictureError(error, QStringLiteral("no picture reader for the extension \"%1\"").arg(extension));
}

}   // namespace

bool IsPictureExtension(const QString& extension)
{
    return FindReader(extension) != nullptr;
}

QStringList PictureExtensions()
{
    QStringList extensions;
    for (const ReaderEntry& e : kReaders)
        extensions << QLatin1Char('.') + QLatin1String(e.extension);
    return extensions;
}

bool ReadPictureData(const QByteArray& data, const QString& extension, DecodedPicture& out, QString* error,
                     PictureUse use)
{
    PictureReader read = FindReader(extension);
    if (read == ReadPng && use == PictureUse::SequenceFrame)
        read = ReadPngFrame;
    if (!read)
        return NoReader(extension, error);
    DecodedPicture decoded;
    QString reason;
    try {
        if (!read(data, decoded, &reason))
            return PictureError(error, reason.isEmpty() ? QStringLiteral("cannot decode the picture") : reason);
    } catch (const std::bad_alloc&) {
        return PictureError(error, QStringLiteral("out of memory while decoding the picture"));
    } catch (const std::exception& e) {
        return PictureError(error, QStringLiteral("cannot decode the picture: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    if (decoded.bitmap.Empty())
        return PictureError(error, QStringLiteral("the picture has no pixels"));
    out.bitmap.Swap(decoded.bitmap);
    out.ownAlpha = decoded.ownAlpha;
    return true;
}

bool ReadPictureFile(const QString& path, DecodedPicture& out, QString* error, PictureUse use)
{
    const QString extension = FileExtension(path);
    if (!IsPictureExtension(extension))
        return NoReader(extension, error);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return PictureError(error, QStringLiteral("cannot open: %1").arg(file.errorString()));
    const qint64 size = file.size();
    if (size > kMaxFileBytes)
        return PictureError(error, QStringLiteral("file of %1 bytes is too large for a picture").arg(size));
    QByteArray data;
    try {
        data = file.readAll();
    } catch (const std::bad_alloc&) {
        return PictureError(error, QStringLiteral("out of memory while reading the file"));
    }
    if (file.error() != QFileDevice::NoError)
        return PictureError(error, QStringLiteral("cannot read: %1").arg(file.errorString()));
    return ReadPictureData(data, extension, out, error, use);
}
