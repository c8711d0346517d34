#pragma once
// Settings store files for tests of what the store does with bad ones.

#include <QString>

// A real store of 200 values with a page of garbage written over it: SQLite
// opens it, and its check finds the damage (in several lines of text).
void MakeTornStore(const QString& path);
