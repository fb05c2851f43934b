// The ways the effects' inner loops are written: plain C++, SSE2 and AVX2, in that order, and
// which of them this CPU and build can take. Each effect keeps its own enum in this order
// (FlarePath, OverlayPath) and its own choice.
#pragma once

enum EffectsPath { EFFECTS_PATH_PORTABLE, EFFECTS_PATH_SSE2, EFFECTS_PATH_AVX2, EFFECTS_PATHS };

// True when this CPU and build have the path.
inline bool effects_cpu_has(int path)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // also before the constructors have run
    switch (path) {
    case EFFECTS_PATH_PORTABLE:
        return true;
    case EFFECTS_PATH_SSE2:
        return __builtin_cpu_supports("sse2");
    case EFFECTS_PATH_AVX2:
        return __builtin_cpu_supports("avx2");
    default:
        return false;
    }
#else
    return path == EFFECTS_PATH_PORTABLE;
#endif
}

// The most capable path this CPU and build have.
inline int effects_best_path()
{
    for (int p = EFFECTS_PATHS - 1; p > EFFECTS_PATH_PORTABLE; --p)
        if (effects_cpu_has(p))
            return p;
    return EFFECTS_PATH_PORTABLE;
}
