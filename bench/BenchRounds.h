#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

// For benchmarks whose candidates take turns in rounds on a shared machine: the --rounds=N
// argument and the load average each measurement reports.
namespace marv::bench {

// Takes --rounds=N out of the arguments (Google Benchmark refuses flags it does not know) and
// answers N, at least 1; `fallback` when the argument is absent.
inline int takeRounds(int& argc, char** argv, int fallback) {
    int rounds = fallback;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return rounds;
}

// The one-minute load average, as /proc/loadavg gives it.
inline double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

}  // namespace marv::bench
