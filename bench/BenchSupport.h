// CTest runs every benchmark once as a smoke test with TRAQUETA_BENCH_SMOKE=1 set: workloads
// then shrink so the run only proves the benchmark works. Figures come from running the
// program directly.
#pragma once

#include <cstdlib>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

inline bool BenchSmokeRun() {
    const char* value = std::getenv("TRAQUETA_BENCH_SMOKE");
    return value && *value && *value != '0';
}

// A spinning thread's pause between polls: keeps it from starving the other hardware thread.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}
