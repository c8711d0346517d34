#pragma once
// ScopeExit: runs a function when the scope is left, by return or by an
// exception. The function must not throw.
//
//   const ScopeExit restore([&] { busy = false; });

#include <utility>

template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};
