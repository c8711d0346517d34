#pragma once
// The maker's home page, which the About box links to.
//
// HomePageAddress: REG_SZ under \Software\Pavrin\Pavrin Logo v5.0; missing
// or empty, the default below (a placeholder under the reserved ".example"
// domain until the maker's address is set there). Read afresh on each call.
//
// OpenHomePage opens only a web address (http or https, with a host); any
// other value (a file path, a file: address, another scheme) is logged
// (pavrin.ui) and not opened, since opening it would run or show whatever it
// names. The opener is QDesktopServices::openUrl unless a caller gives its
// own; an opener that fails is logged.

#include <functional>

#include <QString>
#include <QUrl>

inline constexpr const char* kDefaultHomePageAddress = "https://www.pavrin.example/";

using UrlOpener = std::function<bool(const QUrl&)>;

QString ReadHomePageAddress();

// The address as a web address, or an empty QUrl when it is none.
QUrl HomePageUrl(const QString& address);

// True when the address is a web address and the opener opened it.
bool OpenHomePage(const QString& address, const UrlOpener& open = {});
