#pragma once
// The program's texts break their lines with carriage returns, as they are
// stored; Qt's plain-text labels and tooltips break only at line feeds.

#include <QString>

// Every carriage return, line feed and carriage-return-line-feed pair
// becomes one line feed.
QString WithLineFeeds(QString text);
