// CTest runs every benchmark once as a smoke test with TRAQUETA_BENCH_SMOKE=1 set: workloads
// then shrink so the run only proves the benchmark works. Figures come from running the
// program directly.
#pragma once

#include <cstdlib>

inline bool BenchSmokeRun() {
    const char* value = std::getenv("TRAQUETA_BENCH_SMOKE");
    return value && *value && *value != '0';
}
