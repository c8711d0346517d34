/*
 * Reads, checks and opens the home page address. ReadHomePageAddress falls back to the default,
 * HomePageUrl accepts only http or https with a host, and OpenHomePage opens through the given
 * opener or the desktop one.
 */
#include "ui/HomePage.h"

#include "link/NtRegistry.h"
#include "platform/Log.h"

#include <QDesktopServices>

QString ReadHomePageAddress()
{
    const QString address = ReadWideValue(kLogoSettingsKey, QStringLiteral("HomePageAddress"),
                                          QString::fromLatin1(kDefaultHomePageAddress));
    // An empty stored value also falls back, not only a missing one.
    return address.isEmpty() ? QString::fromLatin1(kDefaultHomePageAddress) : address;
}

QUrl HomePageUrl(const QString& address)
{
    // Trimming first lets surrounding spaces pass; StrictMode makes malformed input invalid rather
    // than corrected.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    return url;
}

bool OpenHomePage(const QString& address, const UrlOpener& open)
{
    const QUrl url = HomePageUrl(address);
    if (url.isEmpty()) {
        qCWarning(lcUi).noquote() << "the home page address" << address
                                  << "is no http or https address; it is not opened";
        return false;
    }
    const bool opened = open ? open(url) : QDesktopServices::openUrl(url);
    if (!opened)
        qCWarning(lcUi).noquote() << "the home page" << url.toString() << "could not be opened";
    return opened;
}
