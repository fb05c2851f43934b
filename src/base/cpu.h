// The CPU's features, read once, and the choice among the ways an area writes an inner loop
// (its paths: plain C++ and one per instruction set). Each area lists its paths in a table of
// its own, in rising order of preference with plain C++ first, and keeps one BasePathChoice
// over it; the loops read the choice's `chosen`, and the area's `*_use_path` and `*_path` are
// one-liners over base_path_use and `chosen`. A new instruction set is a feature bit here, a
// row in the tables of the areas that have code for it, and the loops that run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

// The machine this build is for: an area's x86 paths exist in x86 builds only, its SIMD128
// paths in the browser's build (-msimd128) only.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool BASE_BUILD_X86 = true;
#else
inline constexpr bool BASE_BUILD_X86 = false;
#endif
#if defined(__wasm_simd128__)
inline constexpr bool BASE_BUILD_SIMD128 = true;
#else
inline constexpr bool BASE_BUILD_SIMD128 = false;
#endif

// What this CPU and build can run, one bit each. The x86 bits come from the CPU at run time;
// SIMD128 (WebAssembly's 128-bit vectors) is set in a build made with -msimd128.
enum BaseCpuFeature : uint32_t {
    BASE_CPU_SSE2 = 1u << 0,
    BASE_CPU_AVX2 = 1u << 1,
    BASE_CPU_AVX512F = 1u << 2,
    BASE_CPU_AVX512BW = 1u << 3,
    BASE_CPU_AVX512VBMI = 1u << 4,
    BASE_CPU_BMI2 = 1u << 5,
    BASE_CPU_SIMD128 = 1u << 6,
    // Not an instruction set but a trait: BMI2's pext runs as a long microcode loop (AMD's
    // cores before Zen 3).
    BASE_CPU_SLOW_PEXT = 1u << 7,
};

// This CPU's features, read on the first call (also before the constructors have run) and
// kept.
uint32_t base_cpu_features();

// One path of an area.
struct BasePath {
    uint32_t needs;    // the features the CPU must have, all of them
    bool built;        // this build holds the path's code
    uint32_t shunned;  // not taken by default on a CPU with any of these (still usable)
};

// An area's paths, the features of the CPU they run on, and the one its loops take.
struct BasePathChoice {
    const BasePath* paths;
    int count;
    uint32_t cpu;
    int chosen;
};

// The choice over count paths (paths[0], plain C++, runs everywhere) on a CPU with the given
// features: it starts on the last path the CPU has and does not shun.
BasePathChoice base_path_choice(const BasePath* paths, int count, uint32_t cpu);
template <size_t N>
BasePathChoice base_path_choice(const BasePath (&paths)[N])
{
    return base_path_choice(paths, int(N), base_cpu_features());
}

// True when path is one of the choice's, built, and the CPU has what it needs.
bool base_path_has(const BasePathChoice& choice, int path);
// Takes path when base_path_has says so; false, and the choice unchanged, otherwise.
bool base_path_use(BasePathChoice& choice, int path);
