#pragma once
// Invariant checks of the fuzz targets: a broken invariant prints what broke
// (and what the target adds about its input) and aborts, so that libFuzzer
// keeps the input as a reproducer.

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace fuzzcheck {

// Name of the target, for the message; set once by each target.
inline const char *g_target = "fuzz";
// Prints the failing input's details (may stay empty).
inline std::function<void()> g_report;

[[noreturn]] inline void Violated(const char *what, int line)
{
    std::fprintf(stderr, "%s: invariant violated at line %d: %s\n", g_target, line, what);
    if (g_report)
        g_report();
    std::abort();
}

} // namespace fuzzcheck

#define REQUIRE(cond) \
    do { \
        if (!(cond)) \
            ::fuzzcheck::Violated(#cond, __LINE__); \
    } while (0)
