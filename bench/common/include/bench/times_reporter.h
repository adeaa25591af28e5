// The console reporter every benchmark program of the tree runs with: it prints as
// Google Benchmark's own does and also keeps each benchmark's CPU time per iteration,
// so that the program can print its ratios against references measured in the same
// run. With --benchmark_repetitions the median of the repetitions stands for the
// benchmark (the machine may be busy); without, the single run.
//
// Names are the benchmark's function name and arguments, without the suffixes
// Google Benchmark adds for repetitions, time type or threads: "Fft", "Copy/ch:6".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = NameOf(run);
      // A run that stopped with an error has no time to judge by: no ratio is printed for it.
      if (run.error_occurred) {
        failed_.insert(name);
        continue;
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        singles_[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // CPU time per iteration in the benchmark's time unit; -1 when it did not run.
  double TimeOf(const std::string& name) const {
    if (failed_.count(name) != 0) return -1.0;
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = singles_.find(name); it != singles_.end()) return it->second;
    return -1.0;
  }

  // ours / reference, or -1 when either is missing.
  double Ratio(const std::string& ours, const std::string& reference) const {
    const double o = TimeOf(ours), r = TimeOf(reference);
    return o < 0 || r <= 0 ? -1.0 : o / r;
  }

  // One line "<what> <ratio>x <reference> goal <= <goal>x: met|NOT met"; nothing when
  // either benchmark did not run (a filter left it out), NOT met when either failed.
  void PrintRatio(const std::string& what, const std::string& ours, const std::string& reference, double goal) const {
    if (failed_.count(ours) != 0 || failed_.count(reference) != 0) {
      std::printf("%-24s %8s %-22s goal <= %.1fx: NOT met (a run failed)\n", what.c_str(), "-", reference.c_str(),
                  goal);
      return;
    }
    const double ratio = Ratio(ours, reference);
    if (ratio < 0) return;
    std::printf("%-24s %7.2fx %-22s goal <= %.1fx: %s\n", what.c_str(), ratio, reference.c_str(), goal,
                ratio <= goal ? "met" : "NOT met");
  }

 private:
  static std::string NameOf(const Run& run) {
    const auto& n = run.run_name;
    return n.args.empty() ? n.function_name : n.function_name + "/" + n.args;
  }

  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
  std::set<std::string> failed_;
};

// Initialises Google Benchmark so that each benchmark runs five times, interleaved with
// the others, and reports the aggregates (the machine may be busy, and one busy moment
// should not decide a ratio), unless the command line names its own repetitions; the
// other arguments given on the command line come after and win. argc and argv are
// replaced by the longer list, which lives to the end of the program.
inline void InitializeRepeated(int* argc, char*** argv) {
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < *argc; ++i) repetitionsGiven |= std::string((*argv)[i]).rfind("--benchmark_repetitions", 0) == 0;
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  if (!repetitionsGiven) args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  *argc = static_cast<int>(args.size());
  *argv = args.data();
  benchmark::Initialize(argc, *argv);
}

}  // namespace bench
