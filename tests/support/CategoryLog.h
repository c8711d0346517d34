#pragma once
// The lines of one logging category (pavrin.registry, pavrin.link, ...)
// logged while it lives, for the tests of what a part of the program says.

#include <QtGlobal>

#include <string>
#include <vector>

class CategoryLog {
public:
    explicit CategoryLog(std::string category);
    ~CategoryLog();
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    // The lines so far, which are then forgotten.
    static std::vector<std::string> Take();

private:
    QtMessageHandler previous_ = nullptr;
};
