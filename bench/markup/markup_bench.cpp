// Reads a generated 4 MiB markup-like file with the panel's XML reader, with and
// without building the profile tree, and with pugixml as the reference; prints the
// time ratios and the peak heap use of each.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <pugixml.hpp>
#include <string>

#include "ProfileParser.h"
#include "XmlObject.h"
#include "XmlReader.h"

// ---- Heap accounting ---------------------------------------------------------
namespace {

std::atomic<std::size_t> gInUse{0};
std::atomic<std::size_t> gPeak{0};
constexpr std::size_t kHeader = 16;

void* CountedAlloc(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = gInUse.fetch_add(size) + size;
  std::size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  gInUse.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

// Peak heap growth while `work` runs once.
template <typename Work>
double PeakMiB(Work work) {
  const std::size_t base = gInUse.load();
  gPeak.store(base);
  work();
  return static_cast<double>(gPeak.load() - base) / (1024.0 * 1024.0);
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
    std::string s = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window Name=\"Main\" Width=\"800\" "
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
            block += "    <Button Name=\"Btn" + n + "\" Left=\"" + n + "0\" Top=\"12\" Width=\"60\" Height=\"24\" "
                     "NormalSkin=\"Images\\btn_normal.png\" HoverSkin=\"Images\\btn_hover.png\" "
                     "Tooltip=\"ml_tip_" + n + "\" />\n";
            break;
          case 1:
            block += "    <Static Name=\"Label" + n + "\" Left=\"4\" Top=\"" + n + "\" Foreground=\"White\" "
                     "FontSize=\"9\">Level &amp; balance &lt;" + n + "&gt;</Static>\n";
            break;
          case 2:
            block += "    <Slider Name=\"EQ_Slider" + n + "\" Orientation=\"Vertical\" Minimum=\"-12\" "
                     "Maximum=\"12\" Value=\"0\" ThumbSkin=\"Images\\thumb.png\">\n"
                     "      <Shape Kind=\"Rect\" Fill=\"#80FFFFFF\" Margin=\"1,2,3,4\" />\n"
                     "    </Slider>\n";
            break;
          default:
            block += "    <ComboBox Name=\"Combo" + n + "\" Items=\"44100;48000;96000\" SelectedIndex=\"1\" "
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

const std::u16string& MarkupPath() {
  static const std::u16string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "varen-markup-bench.xml").string();
    std::ofstream(p, std::ios::binary) << Markup();
    return std::u16string(p.begin(), p.end());
  }();
  return path;
}

class TreeBuilder : public IProfileParserListener {
 public:
  IXmlObject* CreateNode(LPCWSTR) override { return new CProfileObject; }
  void OnLoaded(IXmlObject* root) override { root->Release(); }
  void OnError(std::u16string) override { std::abort(); }
};

std::map<std::string, double> gPeakMiB;

// ---- Benchmarks ------------------------------------------------------------------

void PugixmlParse(benchmark::State& state) {
  const std::string& text = Markup();
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("pugixml failed");
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  gPeakMiB[__func__] = PeakMiB([&] {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
  });
}

void ReaderParse(benchmark::State& state) {
  const std::string& text = Markup();
  for (auto _ : state) {
    XmlDocument doc;
    if (!XmlLoadBuffer(doc, text.data(), text.size())) state.SkipWithError("reader failed");
    benchmark::DoNotOptimize(doc.nodeCount);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  gPeakMiB[__func__] = PeakMiB([&] {
    XmlDocument doc;
    XmlLoadBuffer(doc, text.data(), text.size());
  });
}

void ReaderBuildTree(benchmark::State& state) {
  const std::string& text = Markup();
  TreeBuilder builder;
  for (auto _ : state) {
    XmlDocument doc;
    if (!XmlLoadBuffer(doc, text.data(), text.size())) state.SkipWithError("reader failed");
    IXmlObject* root = BuildProfileTree(doc, builder);
    benchmark::DoNotOptimize(root);
    root->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  gPeakMiB[__func__] = PeakMiB([&] {
    XmlDocument doc;
    XmlLoadBuffer(doc, text.data(), text.size());
    BuildProfileTree(doc, builder)->Release();
  });
}

void PugixmlLoadFile(benchmark::State& state) {
  const std::u16string& wide = MarkupPath();
  const std::string path(wide.begin(), wide.end());
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) state.SkipWithError("pugixml failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Markup().size()));
}

void ProfileParserLoadFile(benchmark::State& state) {
  TreeBuilder builder;
  IProfileParser* parser = CProfileParser::Create(&builder);
  for (auto _ : state) {
    if (parser->Load(MarkupPath().c_str()) != 1) state.SkipWithError("load failed");
  }
  parser->Release();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Markup().size()));
}

BENCHMARK(PugixmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(ReaderParse)->Unit(benchmark::kMillisecond);
BENCHMARK(ReaderBuildTree)->Unit(benchmark::kMillisecond);
BENCHMARK(PugixmlLoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(ProfileParserLoadFile)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark.
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* what, const char* reference) {
      if (times_.count(what) && times_.count(reference) && times_[reference] > 0) {
        std::printf("%-24s %5.2fx the time of %s\n", what, times_[what] / times_[reference], reference);
      }
    };
    std::printf("\ninput: %zu bytes\n", Markup().size());
    ratio("ReaderParse", "PugixmlParse");
    ratio("ReaderBuildTree", "PugixmlParse");
    ratio("ProfileParserLoadFile", "PugixmlLoadFile");
    for (const auto& [name, mib] : gPeakMiB) std::printf("peak heap %-18s %7.1f MiB\n", name.c_str(), mib);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Keep freed blocks in the heap so that every iteration, of either reader, parses
  // into memory that is already mapped: the figures then compare parsing work, not
  // the page faults of fresh mappings.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  pugi::set_memory_management_functions(CountedAlloc, CountedFree);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
