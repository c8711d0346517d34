/*
 * Turns FFmpeg error codes into text and logs one warning per caller-held flag, so only a clip's
 * first failure of a kind is reported.
 */
#include "sources/AvErrors.h"

#include "platform/Log.h"

extern "C" {
#include <libavutil/error.h>
}

QString AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void LogErrorOnce(bool& logged, const QString& path, const char* what, int code)
{
    if (logged)
        return;
    // The flag is set before the warning is written, so every later call with this same flag
    // returns at once.
    logged = true;
    qCWarning(lcSources).noquote() << "clip" << path << QString::fromLatin1(what) << "error:" << AvError(code)
                                   << "- the last good picture stands in (later errors of this clip are not logged)";
}
