#pragma once

#include <cstdio>
#include <cstdlib>

namespace stashel::fuzz {

// A property every input must keep; a broken one is reported as a crash,
// so the fuzzer keeps the input that broke it.
inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken property: %s\n", what);
        std::abort();
    }
}

} // namespace stashel::fuzz
