// The services benchmarks' pairs: a measured benchmark and its reference, registered together with
// the limit on their ratio of fastest calls (gh::bench::FastestCalls), and the report that prints every
// ratio and fails the run when one is over its limit.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/Comparison.hpp"

namespace gh::bench::services {

// A benchmark body: the state, the size it works on and the name its calls are kept under.
using Benchmark = void(benchmark::State&, std::size_t, const std::string&);

class Pairs {
  public:
    void Add(std::string label, std::string measured, std::string reference, Benchmark* measuredFn,
             Benchmark* referenceFn, std::size_t size, double limit) {
        benchmark::RegisterBenchmark(measured.c_str(), measuredFn, size, measured)->UseManualTime();
        benchmark::RegisterBenchmark(reference.c_str(), referenceFn, size, reference)->UseManualTime();
        pairs_.push_back({std::move(label), std::move(measured), std::move(reference), limit});
    }

    // Prints each ratio that ran; returns the exit status: 1 when one is over its limit.
    int Report() const {
        bool withinLimits = true;
        std::printf("\nfastest call, measured / reference:\n");
        for (const Pair& pair : pairs_) {
            const auto measured = FastestCalls::Of(pair.measured);
            const auto reference = FastestCalls::Of(pair.reference);
            if (!measured || !reference) {
                continue;  // filtered out
            }
            const double ratio = *measured / *reference;
            withinLimits = withinLimits && ratio <= pair.limit;
            std::printf("  %-48s %.3f (limit %.2f) %s\n", pair.label.c_str(), ratio, pair.limit,
                        ratio <= pair.limit ? "ok" : "OVER LIMIT");
        }
        return withinLimits ? 0 : 1;
    }

  private:
    struct Pair {
        std::string label, measured, reference;
        double limit;
    };
    std::vector<Pair> pairs_;
};

}  // namespace gh::bench::services
