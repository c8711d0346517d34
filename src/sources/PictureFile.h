#pragma once
// The general picture loader: a table of readers keyed by the lower-case
// file extension. Each reader delivers B, G, R, A with straight alpha and
// says whether the file had an alpha channel of its own, judged from the
// file's layout (not from the channel count a library hands back).

#include "platform/Bitmap32.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

struct DecodedPicture {
    TBitmap32 bitmap;
    bool ownAlpha = false;   // the file carries alpha of its own
};

// What the picture is read for: a still (or matte) drops a PNG's tRNS
// transparency, a frame of an image sequence keeps it.
enum class PictureUse { Still, SequenceFrame };

// Reads one picture file; false (with a reason in *error) when the format is
// unknown or the file cannot be decoded. Never throws, never reads outside
// the data.
bool ReadPictureFile(const QString& path, DecodedPicture& out, QString* error = nullptr,
                     PictureUse use = PictureUse::Still);
// The same on bytes already in memory, with the extension (".png", "png" or
// "PNG") choosing the reader.
bool ReadPictureData(const QByteArray& data, const QString& extension, DecodedPicture& out, QString* error = nullptr,
                     PictureUse use = PictureUse::Still);
// True when a reader is registered for the extension.
bool IsPictureExtension(const QString& extension);
// The extensions a reader is registered for, lower case with their "."
// (".png", ".jpg", ...), in the table's order.
QStringList PictureExtensions();
