#include "platform/Log.h"

#include <algorithm>
#include <atomic>

Q_LOGGING_CATEGORY(lcRegistry, "pavrin.registry")
Q_LOGGING_CATEGORY(lcPlatform, "pavrin.platform")
Q_LOGGING_CATEGORY(lcLink, "pavrin.link")
Q_LOGGING_CATEGORY(lcSources, "pavrin.sources")
Q_LOGGING_CATEGORY(lcClock, "pavrin.clock")
Q_LOGGING_CATEGORY(lcLogos, "pavrin.logos")
Q_LOGGING_CATEGORY(lcUi, "pavrin.ui")

namespace {

// The handler that writes the lines (Qt's own unless one was installed
// before), stored once by InstallLogFormat before any other thread runs;
// loaded with acquire by every message, on any thread.
std::atomic<QtMessageHandler> nextHandler{nullptr};

// The characters a line shows as something else: controls, the line and
// paragraph separators, the bidirectional embeddings, overrides and
// isolates (which reorder what follows them on screen), and the backslash
// that starts every escape.
bool NeedsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == u'\\';
}

// The message with every such character written out: \\ (a backslash), \n,
// \t, \xNN (C0, DEL and C1), \uNNNN (the separators and the bidirectional
// format characters). So a literal "\n" in a caption reads "\\n", never as
// an escaped line feed.
QString Escaped(const QString& message)
{
    if (std::none_of(message.begin(), message.end(), [](QChar c) { return NeedsEscape(c.unicode()); })) return message;
    QString text;
    text.reserve(message.size() + 16);
    for (const QChar ch : message) {
        const char16_t c = ch.unicode();
        if (!NeedsEscape(c)) text += ch;
        else if (c == u'\\') text += QLatin1String("\\\\");
        else if (c == u'\n') text += QLatin1String("\\n");
        else if (c == u'\t') text += QLatin1String("\\t");
        else text += (c <= 0xFF ? QLatin1String("\\x") : QLatin1String("\\u")) +
                     QString::number(uint(c), 16).toUpper().rightJustified(c <= 0xFF ? 2 : 4, QLatin1Char('0'));
    }
    return text;
}

void EscapingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (const QtMessageHandler next = nextHandler.load(std::memory_order_acquire)) next(type, context, Escaped(message));
}

}  // namespace

void InstallLogFormat()
{
    qSetMessagePattern(QString::fromLatin1(kLogPattern));
    const QtMessageHandler previous = qInstallMessageHandler(EscapingHandler);
    if (previous != EscapingHandler) nextHandler.store(previous, std::memory_order_release);
}
