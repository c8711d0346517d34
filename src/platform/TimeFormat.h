#pragma once
// The process's long time format: the format of the time-to-text conversions
// (Qt's QTime::toString syntax). Set once at start-up, on the main thread,
// before any other thread exists; read-only afterwards.

#include <QString>

void SetLongTimeFormat(const QString& format);
