// Decoding the default skin's images: every PNG of the laid-out skin folder loaded
// through GdipCreateBitmapFromFile with the decodes kept by file bytes turned off (the
// first load of each file, what a start-up pays), against libpng's own reading of the
// same files into the same 32-bit BGRA pixels (png_image_begin_read_from_file and
// png_image_finish_read, as a program that decodes PNGs directly would), in the same
// run. Ours also checks each file's header against its data and premultiplies the
// pixels for cairo, inside the time.
//
// A reload of an already decoded file takes the kept pixels; that row is printed
// beside the decode for scale and judged by nothing.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <gdiplus.h>

#include "platform/image_load_test.h"
#include "platform/win32_test.h"

using namespace Gdiplus;

namespace {

struct SkinFile {
  std::string host;        // for libpng
  std::u16string windows;  // for GDI+, through drive P
};

const std::vector<SkinFile>& SkinFiles() {
  static const std::vector<SkinFile> files = [] {
    std::vector<SkinFile> found;
    const std::filesystem::path root = std::filesystem::path(VAREN_PANEL_PROGRAM) / "Skin";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() != ".png") continue;
      SkinFile f;
      f.host = it->path().string();
      f.windows = u"P:\\Skin\\";
      for (char c : it->path().lexically_relative(root).generic_string())
        f.windows += static_cast<char16_t>(c == '/' ? '\\' : static_cast<unsigned char>(c));
      found.push_back(std::move(f));
    }
    std::sort(found.begin(), found.end(), [](const SkinFile& a, const SkinFile& b) { return a.host < b.host; });
    return found;
  }();
  return files;
}

struct Library {
  Library() {
    platform::win32::test::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
    GdiplusStartupInput in;
    GdiplusStartup(&token, &in, nullptr);
  }
  ~Library() { GdiplusShutdown(token); }
  ULONG_PTR token = 0;
};
Library& Started() {
  static Library library;
  return library;
}

bool HaveFiles(benchmark::State& state) {
  if (!SkinFiles().empty()) return true;
  state.SkipWithError("no PNG in the laid-out skin folder");
  return false;
}

void LoadSkin(benchmark::State& state, bool kept) {
  Started();
  if (!HaveFiles(state)) return;
  platform::gdiplus::test::KeepDecodedFiles(kept);
  const auto& files = SkinFiles();
  if (kept) {
    for (const SkinFile& f : files) {
      GpBitmap* b = nullptr;
      if (GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(f.windows.c_str()), &b) == Ok) GdipDisposeImage(b);
    }
  }
  for (auto _ : state) {
    for (const SkinFile& f : files) {
      GpBitmap* b = nullptr;
      if (const GpStatus st = GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(f.windows.c_str()), &b);
          st != Ok) {
        std::fprintf(stderr, "did not load: %s (%d)\n", f.host.c_str(), st);
        state.SkipWithError("a skin image did not load");
        platform::gdiplus::test::KeepDecodedFiles(true);
        return;
      }
      benchmark::DoNotOptimize(b);
      GdipDisposeImage(b);
    }
  }
  platform::gdiplus::test::KeepDecodedFiles(true);
  state.counters["files"] = static_cast<double>(files.size());
}

void DecodeSkin(benchmark::State& state) { LoadSkin(state, false); }
BENCHMARK(DecodeSkin)->Unit(benchmark::kMillisecond);

void ReloadKeptSkin(benchmark::State& state) { LoadSkin(state, true); }
BENCHMARK(ReloadKeptSkin)->Unit(benchmark::kMillisecond);

void LibpngSkin(benchmark::State& state) {
  if (!HaveFiles(state)) return;
  const auto& files = SkinFiles();
  for (auto _ : state) {
    for (const SkinFile& f : files) {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_file(&image, f.host.c_str())) {
        state.SkipWithError("libpng did not read a skin image");
        return;
      }
      image.format = PNG_FORMAT_BGRA;
      // A new picture for each file, as a decode that hands its picture on gives.
      std::unique_ptr<png_byte[]> pixels(new png_byte[PNG_IMAGE_SIZE(image)]);
      if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr)) {
        png_image_free(&image);
        state.SkipWithError("libpng did not decode a skin image");
        return;
      }
      benchmark::DoNotOptimize(pixels.get());
    }
  }
}
BENCHMARK(LibpngSkin)->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThe skin's %zu PNG files against libpng decoding them, in this run\n", SkinFiles().size());
    PrintRatio("skin decode", "DecodeSkin", "LibpngSkin", 1.0);
    const double kept = Ratio("ReloadKeptSkin", "LibpngSkin");
    if (kept > 0) std::printf("%-24s %7.2fx %-22s (kept decodes, for scale)\n", "skin reload", kept, "LibpngSkin");
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeRepeated(&argc, &argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
