// The ways the inner loops of the renderer and the effects are written: plain C++, SSE2,
// AVX2 and WebAssembly's 128-bit vectors (SIMD128), in that order, and which of them this CPU
// and build can take. Each area keeps its own enum in this order (RenderPath, FlarePath,
// OverlayPath) and its own choice. The x86 paths exist in x86 builds only and SIMD128 in the
// browser's build (-msimd128) only, so a build has plain C++ and the ones of its machine.
#pragma once

enum VectorPath {
    VECTOR_PATH_PORTABLE,
    VECTOR_PATH_SSE2,
    VECTOR_PATH_AVX2,
    VECTOR_PATH_SIMD128,
    VECTOR_PATHS
};

// True when this CPU and build have the path.
inline bool vector_cpu_has(int path)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // also before the constructors have run
    switch (path) {
    case VECTOR_PATH_PORTABLE:
        return true;
    case VECTOR_PATH_SSE2:
        return __builtin_cpu_supports("sse2");
    case VECTOR_PATH_AVX2:
        return __builtin_cpu_supports("avx2");
    default:
        return false;
    }
#elif defined(__wasm_simd128__)
    return path == VECTOR_PATH_PORTABLE || path == VECTOR_PATH_SIMD128;
#else
    return path == VECTOR_PATH_PORTABLE;
#endif
}

// The most capable path this CPU and build have.
inline int vector_best_path()
{
    for (int p = VECTOR_PATHS - 1; p > VECTOR_PATH_PORTABLE; --p)
        if (vector_cpu_has(p))
            return p;
    return VECTOR_PATH_PORTABLE;
}
