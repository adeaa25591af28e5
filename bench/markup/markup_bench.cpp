// Reads a generated 4 MiB markup-like file with the panel's XML reader, with and
// without building the profile tree, and with pugixml as the reference in the same
// run; prints each CPU-time ratio against its goal, and the allocations and peak
// heap use of each, counted in a separate untimed pass.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "ProfileParser.h"
#include "XmlObject.h"
#include "XmlReader.h"

// ---- Heap accounting ---------------------------------------------------------
//
// Every allocation of the program (and pugixml's, through its memory hooks) passes
// through one check of gCounts. It is null while benchmarks are timed, so the timed
// loops do no counting; a separate untimed pass per benchmark points it at a record
// and runs the work once.
namespace {

struct HeapCounts {
  std::size_t allocations = 0;
  std::size_t inUse = 0;
  std::size_t peak = 0;
};

HeapCounts* gCounts = nullptr;

void* CountedAlloc(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (gCounts != nullptr && block != nullptr) {
    ++gCounts->allocations;
    gCounts->inUse += malloc_usable_size(block);
    if (gCounts->inUse > gCounts->peak) gCounts->peak = gCounts->inUse;
  }
  return block;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  if (gCounts != nullptr) {
    const std::size_t size = malloc_usable_size(p);
    gCounts->inUse = gCounts->inUse > size ? gCounts->inUse - size : 0;
  }
  std::free(p);
}

// The heap use of `work` run once (single-threaded: nothing else allocates).
template <typename Work>
HeapCounts Count(Work work) {
  HeapCounts counts;
  gCounts = &counts;
  work();
  gCounts = nullptr;
  return counts;
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = CountedAlloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

// ---- The input -----------------------------------------------------------------

// A skin-like document: nested windows, canvases and controls with a handful of
// attributes each, indentation, comments, some texts and entities; just under the
// reader's 4 MiB limit.
const std::string& Markup() {
  static const std::string text = [] {
    std::string s =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window Name=\"Main\" Width=\"800\" "
        "Height=\"600\" Background=\"#FF202020\">\n";
    const std::string tail = "</Window>\n";
    const std::size_t budget = kXmlMaxFileSize - tail.size();
    for (int panel = 0;; ++panel) {
      std::string block;
      block += "  <!-- panel " + std::to_string(panel) + " -->\n";
      block += "  <Canvas Name=\"Panel" + std::to_string(panel) + "\" Left=\"0\" Top=\"" + std::to_string(panel % 97) +
               "\" Width=\"640\" Height=\"480\" Visibility=\"Visible\">\n";
      for (int c = 0; c < 12; ++c) {
        const std::string n = std::to_string(c);
        switch (c % 4) {
          case 0:
            block += "    <Button Name=\"Btn" + n + "\" Left=\"" + n +
                     "0\" Top=\"12\" Width=\"60\" Height=\"24\" "
                     "NormalSkin=\"Images\\btn_normal.png\" HoverSkin=\"Images\\btn_hover.png\" "
                     "Tooltip=\"ml_tip_" +
                     n + "\" />\n";
            break;
          case 1:
            block += "    <Static Name=\"Label" + n + "\" Left=\"4\" Top=\"" + n +
                     "\" Foreground=\"White\" "
                     "FontSize=\"9\">Level &amp; balance &lt;" +
                     n + "&gt;</Static>\n";
            break;
          case 2:
            block += "    <Slider Name=\"EQ_Slider" + n +
                     "\" Orientation=\"Vertical\" Minimum=\"-12\" "
                     "Maximum=\"12\" Value=\"0\" ThumbSkin=\"Images\\thumb.png\">\n"
                     "      <Shape Kind=\"Rect\" Fill=\"#80FFFFFF\" Margin=\"1,2,3,4\" />\n"
                     "    </Slider>\n";
            break;
          default:
            block += "    <ComboBox Name=\"Combo" + n +
                     "\" Items=\"44100;48000;96000\" SelectedIndex=\"1\" "
                     "Text=\"&quot;Sample rate&quot;\" />\n";
            break;
        }
      }
      block += "  </Canvas>\n";
      if (s.size() + block.size() > budget) break;
      s += block;
    }
    s += tail;
    return s;
  }();
  return text;
}

// The input as a file of this process's own, for the file loads.
const std::string& MarkupFile() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / ("varen-markup-bench-" + std::to_string(getpid()) + ".xml")).string();
    std::ofstream(p, std::ios::binary) << Markup();
    return p;
  }();
  return path;
}

const std::u16string& MarkupPath() {
  static const std::u16string path(MarkupFile().begin(), MarkupFile().end());
  return path;
}

class TreeBuilder : public IProfileParserListener {
 public:
  IXmlObject* CreateNode(LPCWSTR) override { return new CProfileObject; }
  void OnLoaded(IXmlObject* root) override { root->Release(); }
  void OnError(std::u16string) override { std::abort(); }
};

// ---- The work, shared by the timed loops and the counting pass ------------------------

bool PugixmlParseOnce() {
  pugi::xml_document doc;
  const bool ok = doc.load_buffer(Markup().data(), Markup().size());
  benchmark::DoNotOptimize(doc.first_child());
  return ok;
}

bool ReaderParseOnce() {
  XmlDocument doc;
  const bool ok = XmlLoadBuffer(doc, Markup().data(), Markup().size());
  benchmark::DoNotOptimize(doc.nodeCount);
  return ok;
}

bool ReaderBuildTreeOnce() {
  XmlDocument doc;
  if (!XmlLoadBuffer(doc, Markup().data(), Markup().size())) return false;
  TreeBuilder builder;
  IXmlObject* root = BuildProfileTree(doc, builder);
  benchmark::DoNotOptimize(root);
  if (root == nullptr) return false;
  root->Release();
  return true;
}

bool PugixmlLoadFileOnce() {
  pugi::xml_document doc;
  const bool ok = doc.load_file(MarkupFile().c_str());
  benchmark::DoNotOptimize(doc.first_child());
  return ok;
}

bool ProfileParserLoadFileOnce() {
  TreeBuilder builder;
  IProfileParser* parser = CProfileParser::Create(&builder);
  const bool ok = parser->Load(MarkupPath().c_str()) == 1;
  parser->Release();
  return ok;
}

// ---- Benchmarks ------------------------------------------------------------------

template <bool (*Once)()>
void Run(benchmark::State& state) {
  for (auto _ : state) {
    if (!Once()) {
      state.SkipWithError("the load failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Markup().size()));
}

void PugixmlParse(benchmark::State& state) { Run<PugixmlParseOnce>(state); }
void ReaderParse(benchmark::State& state) { Run<ReaderParseOnce>(state); }
void ReaderBuildTree(benchmark::State& state) { Run<ReaderBuildTreeOnce>(state); }
void PugixmlLoadFile(benchmark::State& state) { Run<PugixmlLoadFileOnce>(state); }
void ProfileParserLoadFile(benchmark::State& state) { Run<ProfileParserLoadFileOnce>(state); }

BENCHMARK(PugixmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(ReaderParse)->Unit(benchmark::kMillisecond);
BENCHMARK(ReaderBuildTree)->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlLoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(ProfileParserLoadFile)->Unit(benchmark::kMillisecond);

// The console reporter that also prints the ratios against the references once
// every benchmark has run.
class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ninput: %zu bytes; CPU time against the reference measured in this run\n", Markup().size());
    // The reader alone stays ahead of pugixml: <= 1.0.
    PrintRatio("ReaderParse", "ReaderParse", "PugixmlParse", 1.0);
    PrintRatio("ReaderBuildTree", "ReaderBuildTree", "PugixmlParse", 3.0);
    PrintRatio("ProfileParserLoadFile", "ProfileParserLoadFile", "PugixmlLoadFile", 4.0);
  }
};

// The separate counting pass: allocations and peak heap growth of one run of each.
void PrintHeapUse() {
  struct Entry {
    const char* name;
    bool (*once)();
  } entries[] = {
      {"PugixmlParse", PugixmlParseOnce},
      {"ReaderParse", ReaderParseOnce},
      {"ReaderBuildTree", ReaderBuildTreeOnce},
      {"PugixmlLoadFile", PugixmlLoadFileOnce},
      {"ProfileParserLoadFile", ProfileParserLoadFileOnce},
  };
  std::printf("\nheap use of one run (untimed pass)\n");
  for (const Entry& e : entries) {
    bool ok = false;
    const HeapCounts counts = Count([&] { ok = e.once(); });
    std::printf("%-22s %9zu allocations  peak %7.1f MiB%s\n", e.name, counts.allocations,
                static_cast<double>(counts.peak) / (1024.0 * 1024.0), ok ? "" : "  (failed)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed blocks in the heap so that every iteration, of either reader, parses
  // into memory that is already mapped: the figures then compare parsing work, not
  // the page faults of fresh mappings.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  pugi::set_memory_management_functions(CountedAlloc, CountedFree);
  // On a shared machine the load drifts during a run: unless told otherwise, run
  // each benchmark five times with the runs of all of them interleaved at random, so
  // that a reference and what is compared with it see the same conditions, and
  // compare the medians.
  bench::InitializeRepeated(&argc, &argv);
  // The input is made (and written to its file) before anything is timed or counted.
  MarkupPath();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintHeapUse();
  benchmark::Shutdown();
  std::remove(MarkupFile().c_str());
  return 0;
}
