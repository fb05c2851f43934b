// The CPU's features and the path choice over an area's table.
#include "base/cpu.h"

namespace {

uint32_t read_features()
{
    uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // the constructor that reads the CPU may not have run yet
    const struct {
        bool has;
        uint32_t bit;
    } x86[] = {
        {bool(__builtin_cpu_supports("sse2")), BASE_CPU_SSE2},
        {bool(__builtin_cpu_supports("avx2")), BASE_CPU_AVX2},
        {bool(__builtin_cpu_supports("avx512f")), BASE_CPU_AVX512F},
        {bool(__builtin_cpu_supports("avx512bw")), BASE_CPU_AVX512BW},
        {bool(__builtin_cpu_supports("avx512vbmi")), BASE_CPU_AVX512VBMI},
        {bool(__builtin_cpu_supports("bmi2")), BASE_CPU_BMI2},
        {__builtin_cpu_is("amdfam15h") || __builtin_cpu_is("amdfam17h"), BASE_CPU_SLOW_PEXT},
    };
    for (const auto& x : x86)
        if (x.has)
            f |= x.bit;
#elif defined(__wasm_simd128__)
    f |= BASE_CPU_SIMD128;
#endif
    return f;
}

}  // namespace

uint32_t base_cpu_features()
{
    // Initialised on the first call, so a choice built during static initialisation, such as
    // flare_choice, gets its bits whatever order the source files start in.
    static const uint32_t features = read_features();
    return features;
}

BasePathChoice base_path_choice(const BasePath* paths, int count, uint32_t cpu)
{
    BasePathChoice choice = {paths, count, cpu, 0};
    // Tries the most preferred path first and leaves 0 chosen, untested, when none fits. For
    // flare_paths on an x86 CPU with SSE2 but no AVX2, 3 is not built, 2 lacks its bit and 1 is
    // taken.
    for (int p = count - 1; p > 0; --p)
        if (base_path_has(choice, p) && !(paths[p].shunned & cpu)) {
            choice.chosen = p;
            break;
        }
    return choice;
}

bool base_path_has(const BasePathChoice& choice, int path)
{
    if (path < 0 || path >= choice.count)
        return false;
    const BasePath& p = choice.paths[path];
    // All the needed bits must be present, not just one; a needs of 0 passes on every CPU.
    return p.built && (p.needs & choice.cpu) == p.needs;
}

bool base_path_use(BasePathChoice& choice, int path)
{
    // The shunned mask is not consulted here, so a path that the default choice passes over can
    // still be picked by hand.
    if (!base_path_has(choice, path))
        return false;
    choice.chosen = path;
    return true;
}
