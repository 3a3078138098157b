#pragma once

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A property of a parser that the fuzz input broke. libFuzzer treats the abort as a crash: it
// saves the input under the artifact prefix and the run ends with a failure status.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                     \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// The same, with the values that broke it shown first.
#define FUZZ_CHECK_EQUAL(left, right)                                                                                  \
    do {                                                                                                               \
        if (!((left) == (right))) {                                                                                    \
            qWarning().noquote() << "left: " << (left) << "\nright:" << (right);                                       \
            FUZZ_CHECK((left) == (right));                                                                             \
        }                                                                                                              \
    } while (false)
