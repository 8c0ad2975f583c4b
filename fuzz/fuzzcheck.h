// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdio>
#include <cstdlib>

// A failed check of a fuzz target: says what was wrong and aborts, so libFuzzer keeps the
// input that led to it.
#define CHECK(cond, ...)                                        \
    do {                                                        \
        if (!(cond)) {                                          \
            std::fprintf(stderr, "check failed: " __VA_ARGS__); \
            std::fprintf(stderr, "\n");                         \
            std::abort();                                       \
        }                                                       \
    } while (0)

// k / 100 as the shortest decimal text: 0 "0", 5 "0.05", 10 "0.1", 180 "1.8", 255 "2.55".
inline QString hundredths(int k) {
    char buf[16];
    if (k % 100 == 0) {
        std::snprintf(buf, sizeof buf, "%d", k / 100);
    } else if (k % 10 == 0) {
        std::snprintf(buf, sizeof buf, "%d.%d", k / 100, k % 100 / 10);
    } else {
        std::snprintf(buf, sizeof buf, "%d.%02d", k / 100, k % 100);
    }
    return QString::fromLatin1(buf);
}
