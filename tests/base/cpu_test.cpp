// The ground floor's CPU features and the path choice an area keeps over its table.
#include "base/cpu.h"

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#include <cstring>
#endif

namespace {

constexpr uint32_t A = 1u << 0, B = 1u << 1, C = 1u << 2, SHUN = 1u << 3;

// Plain C++; a path on A; a better one on A and B that CPUs with SHUN run slowly; the best,
// on C, absent from this build.
constexpr BasePath paths[] = {
    {0, true, 0},
    {A, true, 0},
    {A | B, true, SHUN},
    {C, false, 0},
};

TEST(CpuPath, StartsOnTheLastPathTheCpuHasAndDoesNotShun)
{
    struct Case {
        const char* what;
        uint32_t cpu;
        int start;
        bool has[4];
    } cases[] = {
        {"no features", 0, 0, {true, false, false, false}},
        {"one of two features", B, 0, {true, false, false, false}},
        {"the first path's", A, 1, {true, true, false, false}},
        {"all a path needs", A | B, 2, {true, true, true, false}},
        {"shunned: usable, not taken", A | B | SHUN, 1, {true, true, true, false}},
        {"a path not built", A | B | C, 2, {true, true, true, false}},
        {"only the path not built", C, 0, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        const BasePathChoice choice = base_path_choice(paths, 4, c.cpu);
        EXPECT_EQ(choice.chosen, c.start) << c.what;
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(base_path_has(choice, p), c.has[p]) << c.what << ", path " << p;
    }
}

TEST(CpuPath, UseTakesOnlyAPathOfTheTableThatTheCpuHas)
{
    BasePathChoice choice = base_path_choice(paths, 4, A | B | SHUN);
    ASSERT_EQ(choice.chosen, 1);
    for (int bad : {-1, 3, 4, 1 << 30, INT32_MIN}) {
        EXPECT_FALSE(base_path_use(choice, bad)) << bad;
        EXPECT_FALSE(base_path_has(choice, bad)) << bad;
        EXPECT_EQ(choice.chosen, 1) << "refused " << bad;
    }
    EXPECT_TRUE(base_path_use(choice, 2));
    EXPECT_EQ(choice.chosen, 2);
    EXPECT_TRUE(base_path_use(choice, 0));
    EXPECT_EQ(choice.chosen, 0);

    // A table of one, plain C++ only.
    BasePathChoice plain = base_path_choice(paths, 1, A | B | C);
    EXPECT_EQ(plain.chosen, 0);
    EXPECT_FALSE(base_path_use(plain, 1)) << "outside the table though the CPU has it";
}

#if defined(__x86_64__) || defined(__i386__)
// The features as the CPU's own identification (cpuid, and xgetbv for the register state the
// system saves) reports them, read without the compiler's helpers.
uint32_t cpuid_features()
{
    unsigned a, b, c, d;
    uint32_t f = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    if (d & (1u << 26))
        f |= BASE_CPU_SSE2;
    const bool osxsave = c & (1u << 27);
    const unsigned family = (a >> 8 & 0xF) + ((a >> 8 & 0xF) == 0xF ? (a >> 20 & 0xFF) : 0);
    uint64_t xcr0 = 0;
    if (osxsave) {
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = uint64_t(hi) << 32 | lo;
    }
    const bool ymm = (xcr0 & 0x6) == 0x6, zmm = (xcr0 & 0xE6) == 0xE6;
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if (ymm && (b & (1u << 5)))
            f |= BASE_CPU_AVX2;
        if (zmm && (b & (1u << 16)))
            f |= BASE_CPU_AVX512F;
        if (zmm && (b & (1u << 30)))
            f |= BASE_CPU_AVX512BW;
        if (zmm && (c & (1u << 1)))
            f |= BASE_CPU_AVX512VBMI;
        if (b & (1u << 8))
            f |= BASE_CPU_BMI2;
    }
    char vendor[13] = {};
    __cpuid(0, a, b, c, d);
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    if (std::strcmp(vendor, "AuthenticAMD") == 0 && (family == 0x15 || family == 0x17))
        f |= BASE_CPU_SLOW_PEXT;
    return f;
}

TEST(CpuFeatures, AreWhatTheCpuReports)
{
    const uint32_t f = base_cpu_features();
    EXPECT_EQ(f, cpuid_features()) << std::hex << "features " << f;
    EXPECT_EQ(base_cpu_features(), f) << "read once, the same on every call";
    EXPECT_FALSE(f & BASE_CPU_SIMD128) << "no WebAssembly vectors on x86";
}
#endif

}  // namespace
