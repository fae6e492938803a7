// What every fuzz target does when an invariant breaks: say which one (and,
// when the corpus is being replayed, which input), then abort, so that
// libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

inline const char *fuzzInput = nullptr; // the input being replayed, if any

#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: invariant broken: %s%s%s\n", __FILE__, __LINE__, #condition, \
                         fuzzInput ? " on input " : "", fuzzInput ? fuzzInput : "");             \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)
