// Whether a vector path leaves the upper halves of the vector registers in use. Left so, every
// SSE instruction after it (the compiler's scalar float arithmetic too) merges into the full
// register, and on some AMD cores the rest of a frame then runs two to three times slower. The
// CPU tells through XGETBV with ECX = 1 (the state components in use: bit 2 the upper halves of
// the 256-bit registers, bit 6 those of the 512-bit ones). Where it cannot tell, or reports them
// in use even straight after vzeroupper, the answer is UPPER_UNKNOWN; so it is in an unoptimised
// build, where the compiler puts no vzeroupper at the end of an AVX function (and where speed is
// not the point).
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <cstdint>

enum UpperState { UPPER_UNKNOWN, UPPER_CLEAN, UPPER_IN_USE };

#if (defined(__x86_64__) || defined(__i386__)) && defined(__OPTIMIZE__)

inline bool upper_state_readable()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    if (__get_cpuid_max(0, nullptr) < 0xD)
        return false;
    __cpuid_count(0xD, 1, a, b, c, d);
    return (a & (1u << 2)) != 0;  // XGETBV with ECX = 1
}

inline uint64_t upper_in_use_bits()
{
    uint32_t lo, hi;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    return (uint64_t{hi} << 32 | lo) & 0x44;
}

// Runs f from a clean upper state and says how it leaves it.
template <class F>
UpperState upper_state_after(F&& f)
{
    if (!upper_state_readable()) {
        f();
        return UPPER_UNKNOWN;
    }
    asm volatile("vzeroupper" ::: "memory");
    if (upper_in_use_bits() != 0) {
        f();
        return UPPER_UNKNOWN;
    }
    f();
    return upper_in_use_bits() != 0 ? UPPER_IN_USE : UPPER_CLEAN;
}

#else

template <class F>
UpperState upper_state_after(F&& f)
{
    f();
    return UPPER_UNKNOWN;
}

#endif
