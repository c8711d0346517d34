/*
 * Normalises stored text so every line break becomes one line feed.
 */
#include "ui/LineBreaks.h"

QString WithLineFeeds(QString text)
{
    // Pairs go first; otherwise each would become two line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
