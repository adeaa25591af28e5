// Reads a key and saves a key of a generated setting.ini, as the control panel does
// at start-up and on every change, for files of 1 MiB and 4 MiB: one section holding
// one key repeated, and one section of distinct keys. The reading and the saving scale
// with the file when the 4 MiB time stays within 1.5x of four times the 1 MiB time;
// the program prints that ratio for each kind of file against its goal.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include "platform/win32_test.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// The file's host path below the private drive C.
std::string Root() {
  static const std::string root = [] {
    auto p = std::filesystem::temp_directory_path() / ("varen-profile-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    platform::win32::test::SetDriveRoot('C', p.string());
    return p.string();
  }();
  return root;
}

// A [Setting] section of `bytes` bytes: the same key on every line, or distinct keys.
std::string Content(std::size_t bytes, bool distinct) {
  std::string s = "[Setting]\r\n";
  for (std::size_t i = 0; s.size() < bytes; ++i)
    s += (distinct ? "Key" + std::to_string(i) : std::string("Skin")) + "=Lumetra" + std::to_string(i % 10) + "\r\n";
  s += "EQIndex=3\r\n";
  return s;
}

void ReadAndSave(benchmark::State& state, bool distinct) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kMiB;
  const std::string host = Root() + "/setting.ini";
  std::ofstream(host, std::ios::binary | std::ios::trunc) << Content(bytes, distinct);
  char16_t value[64];
  int n = 0;
  for (auto _ : state) {
    // A key after every other line, then a save of that key (the file keeps its size).
    DWORD got = GetPrivateProfileStringW(u"Setting", u"EQIndex", u"", value, 64, u"C:\\setting.ini");
    benchmark::DoNotOptimize(got);
    const char16_t* next = (++n & 1) ? u"4" : u"3";
    if (!WritePrivateProfileStringW(u"Setting", u"EQIndex", next, u"C:\\setting.ini")) state.SkipWithError("save");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void RepeatedKey(benchmark::State& state) { ReadAndSave(state, false); }
void DistinctKeys(benchmark::State& state) { ReadAndSave(state, true); }
BENCHMARK(RepeatedKey)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(DistinctKeys)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    bench::TimesReporter::Finalize();
    for (const char* kind : {"RepeatedKey", "DistinctKeys"}) {
      const double one = TimeOf(std::string(kind) + "/1"), four = TimeOf(std::string(kind) + "/4");
      if (one <= 0 || four < 0) continue;
      const double ratio = four / (4 * one);
      std::printf("%-24s %7.2fx %-22s goal <= %.1fx: %s\n", (std::string(kind) + "/4").c_str(), ratio,
                  (std::string("4 x ") + kind + "/1").c_str(), 1.5, ratio <= 1.5 ? "met" : "NOT met");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Keep freed blocks in the heap so that every iteration reads and saves into memory
  // that is already mapped: the figures then compare the reader's and writer's work,
  // not the page faults of fresh mappings (without this, the C library hands the 4 MiB
  // file's line table back to the system after each call and maps it afresh).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  bench::InitializeRepeated(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(Root(), ec);
  return 0;
}
