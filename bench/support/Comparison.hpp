// What every benchmark binary here shares: Google Benchmark set up with fair defaults for comparing two
// benchmarks of one run, and the two ways the ratios are taken — each benchmark's best repetition (a
// reporter keeping the "min" aggregate) or its fastest single call (manually timed benchmarks record
// every call). The least disturbed measurement of each side is compared, since the machines that run
// them are shared.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gh::bench {

// Initializes the library with `repetitions` repetitions of at least `minSeconds` each (0: the library's
// default), random interleaving and aggregates only, before the command line's own flags (which come later
// and win). Many short repetitions give each side more chances at a quiet moment of a shared machine.
// Returns false for an unknown flag.
inline bool Initialize(int argc, char** argv, int repetitions, double minSeconds = 0) {
    std::vector<char*> args(argv, argv + argc);
    std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::string minTime = "--benchmark_min_time=" + std::to_string(minSeconds);
    args.insert(args.begin() + 1, {repeat.data(), interleave.data(), aggregates.data()});
    if (minSeconds > 0) {
        args.insert(args.begin() + 1, minTime.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// The "min" statistic: register it with ComputeStatistics("min", Smallest).
inline double Smallest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// Prints as the console reporter does and keeps each benchmark's "min" aggregate (its best repetition)
// and whether any benchmark failed. Colours only on a terminal (a reporter given to the library does not
// read --benchmark_color).
class BestTimeReporter : public benchmark::ConsoleReporter {
  public:
    BestTimeReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            failed_ = failed_ || run.error_occurred;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" && !run.error_occurred) {
                best_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The best repetition's time per iteration, in the benchmark's unit; none when it did not run.
    std::optional<double> Best(const std::string& name) const {
        const auto it = best_.find(name);
        return it == best_.end() ? std::nullopt : std::optional(it->second);
    }
    bool Failed() const noexcept { return failed_; }

  private:
    std::map<std::string, double> best_;
    bool failed_ = false;
};

// Prints `what`, measured / reference, against `limit`; true when both ran and the ratio is within it
// (a side filtered out passes).
inline bool RatioWithin(const char* what, std::optional<double> measured, std::optional<double> reference,
                        double limit) {
    if (!measured || !reference || *reference <= 0) {
        return true;
    }
    const double ratio = *measured / *reference;
    std::printf("%-62s %6.2f  (limit %.2f) %s\n", what, ratio, limit, ratio <= limit ? "ok" : "OVER LIMIT");
    return ratio <= limit;
}

// One measured benchmark against its reference, compared by best repetition: registers both with the "min"
// statistic, runs them with `repetitions` repetitions, prints the ratio line (RatioWithin) and returns the
// exit status: 2 for an unknown flag, 1 over the limit or when a benchmark failed, 0 otherwise (also when a
// filter left one of them out).
struct NamedBenchmark {
    const char* name;
    void (*run)(benchmark::State&);
};
inline int RunAgainstReference(int argc, char** argv, int repetitions, NamedBenchmark measured,
                               NamedBenchmark reference, const char* label, double limit) {
    for (const NamedBenchmark& b : {measured, reference}) {
        benchmark::RegisterBenchmark(b.name, b.run)->ComputeStatistics("min", Smallest);
    }
    if (!Initialize(argc, argv, repetitions)) {
        return 2;
    }
    BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    const bool within =
        RatioWithin(label, reporter.Best(measured.name), reporter.Best(reference.name), limit);
    return reporter.Failed() || !within ? 1 : 0;
}

// Fastest single calls of manually timed benchmarks, in seconds, by benchmark name.
class FastestCalls {
  public:
    using Clock = std::chrono::steady_clock;

    // Ends the timing of one call that began at `start`: the iteration's time and the fastest call.
    static void End(benchmark::State& state, const std::string& name, Clock::time_point start) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        Keep(name, seconds);
    }
    // Times `call` once per iteration, each call on its own.
    template <class Call>
    static void TimeEach(benchmark::State& state, const std::string& name, Call&& call) {
        for (auto _ : state) {
            const auto start = Clock::now();
            call();
            End(state, name, start);
        }
    }
    // Times two sides in alternating batches of `batch` calls each, so both meet the machine's conditions
    // of the same moment; each side's fastest batch is kept, per call (for calls too short to time alone).
    // The iteration's time is both batches'.
    template <class A, class B>
    static void TimePaired(benchmark::State& state, std::size_t batch, const std::string& nameA, A&& a,
                           const std::string& nameB, B&& b) {
        for (auto _ : state) {
            const auto t0 = Clock::now();
            for (std::size_t i = 0; i < batch; ++i) {
                a();
            }
            const auto t1 = Clock::now();
            for (std::size_t i = 0; i < batch; ++i) {
                b();
            }
            const auto t2 = Clock::now();
            Keep(nameA, std::chrono::duration<double>(t1 - t0).count() / static_cast<double>(batch));
            Keep(nameB, std::chrono::duration<double>(t2 - t1).count() / static_cast<double>(batch));
            state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        }
    }
    // The fastest call in seconds; none when the benchmark did not run.
    static std::optional<double> Of(const std::string& name) {
        const auto it = Table().find(name);
        return it == Table().end() ? std::nullopt : std::optional(it->second);
    }

  private:
    static void Keep(const std::string& name, double seconds) {
        auto [it, added] = Table().try_emplace(name, seconds);
        it->second = std::min(it->second, seconds);
    }
    static std::map<std::string, double>& Table() {
        static std::map<std::string, double> table;
        return table;
    }
};

}  // namespace gh::bench
