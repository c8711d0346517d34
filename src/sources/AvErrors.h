#pragma once
// The words of FFmpeg's error codes, and the one log line a clip gives for
// the first failure of a kind of work (decoding, reading, conversion).

#include <QString>

// av_strerror's text for an FFmpeg error code.
QString AvError(int code);

// One warning (pavrin.sources) for the first error of `what` on the clip at
// path; later ones are not logged. logged belongs to the caller's thread.
void LogErrorOnce(bool& logged, const QString& path, const char* what, int code);
