#pragma once
// Small clip files made with the ffmpeg tool for the tests and the fuzz
// seeds: raw B, G, R, A pictures (a pattern that differs from frame to
// frame, with alpha) given to ffmpeg with the codec and container arguments
// of the clip wanted.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace fixtures {

// The ffmpeg tool is on PATH.
bool HaveFfmpeg();
// The ffmpeg tool has this encoder (as `ffmpeg -encoders` names it).
bool HaveEncoder(const QString& name);

struct ClipOptions {
    int width = 32;
    int height = 24;
    int fps = 25;
    int frames = 4;
    int firstFrame = 0;     // the pattern of the first picture
    QStringList codec;      // ffmpeg's output arguments: "-c:v", "qtrle", ..., "-f", "mov"
};

// Writes the clip to path; false with ffmpeg's words in *error when it fails.
bool MakeClip(const QString& path, const ClipOptions& options, QString* error);

// The bytes of a file; empty when it cannot be read.
QByteArray ReadFile(const QString& path);

}   // namespace fixtures
