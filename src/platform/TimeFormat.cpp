#include "platform/TimeFormat.h"

namespace {
QString& Format()
{
    static QString format = QStringLiteral("hh:mm:ss");
    return format;
}
}  // namespace

void SetLongTimeFormat(const QString& format)
{
    Format() = format;
}
