#pragma once
// The readers behind the general picture loader (PictureFile.h), one per
// format. Each decodes a whole file held in memory into B, G, R, A with
// straight alpha and sets ownAlpha from the file's layout; false with a
// reason in *error when the data cannot be decoded. None reads outside the
// data, and each checks the header's size (PictureLimits.h) before it
// allocates. They may throw std::bad_alloc, which ReadPictureData catches.

#include "sources/PictureFile.h"

using PictureReader = bool (*)(const QByteArray& data, DecodedPicture& out, QString* error);

bool ReadPng(const QByteArray& data, DecodedPicture& out, QString* error);       // libpng
// The same for a frame of an image sequence, which has no matte: the tRNS
// entries of colour types 0, 2 and 3 are kept as alpha.
bool ReadPngFrame(const QByteArray& data, DecodedPicture& out, QString* error);
bool ReadJpeg(const QByteArray& data, DecodedPicture& out, QString* error);      // libjpeg-turbo
bool ReadTiff(const QByteArray& data, DecodedPicture& out, QString* error);      // libtiff
bool ReadGif(const QByteArray& data, DecodedPicture& out, QString* error);       // giflib, first image
bool ReadBmp(const QByteArray& data, DecodedPicture& out, QString* error);
bool ReadTgaStill(const QByteArray& data, DecodedPicture& out, QString* error);
bool ReadPcx(const QByteArray& data, DecodedPicture& out, QString* error);
bool ReadPsd(const QByteArray& data, DecodedPicture& out, QString* error);       // PSD and PDD composite
bool ReadEps(const QByteArray& data, DecodedPicture& out, QString* error);       // the TIFF preview only
