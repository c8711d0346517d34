#include "platform/Log.h"

Q_LOGGING_CATEGORY(lcRegistry, "pavrin.registry")
Q_LOGGING_CATEGORY(lcPlatform, "pavrin.platform")
Q_LOGGING_CATEGORY(lcLink, "pavrin.link")
Q_LOGGING_CATEGORY(lcSources, "pavrin.sources")
Q_LOGGING_CATEGORY(lcClock, "pavrin.clock")
Q_LOGGING_CATEGORY(lcLogos, "pavrin.logos")
Q_LOGGING_CATEGORY(lcUi, "pavrin.ui")

void InstallLogFormat()
{
    qSetMessagePattern(QString::fromLatin1(kLogPattern));
}
