#pragma once
// Settings store files for tests of what the store does with bad ones.

#include <QString>

// A real store of 200 values with a page of garbage written over it: SQLite
// opens it, and its check finds the damage (in several lines of text).
void MakeTornStore(const QString& path);

// The process's store on path, as the program uses it, while it lives
// (PAVRIN_REGISTRY, then the store opened anew).
class SharedStoreAt {
public:
    explicit SharedStoreAt(const QString& path);
    ~SharedStoreAt();
    SharedStoreAt(const SharedStoreAt&) = delete;
    SharedStoreAt& operator=(const SharedStoreAt&) = delete;
};
