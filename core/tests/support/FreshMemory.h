#pragma once

// Test helper: while one lives, the memory malloc hands out is filled with a
// byte other than zero (glibc's M_PERTURB; AddressSanitizer fills it anyway),
// so that values an operation leaves unset show instead of reading as 0.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelpa::test {

class FreshMemoryFilled {
public:
    FreshMemoryFilled() { perturb(0x5a); }
    ~FreshMemoryFilled() { perturb(0); }
    FreshMemoryFilled(const FreshMemoryFilled&) = delete;
    FreshMemoryFilled& operator=(const FreshMemoryFilled&) = delete;

private:
    static void perturb([[maybe_unused]] int byte) {
#if defined(__GLIBC__)
        mallopt(M_PERTURB, byte);
#endif
    }
};

}  // namespace kelpa::test
