/*
 * Answers a resampling request from a small table when it can, and otherwise resamples and records
 * the result. A lookup has two stages: sizes, edge rule and matrix choose the entry, then the
 * source pixels decide whether its result still holds. The table and scratch buffer belong to one
 * thread and need no lock. The switch and the hit counter are shared by all threads.
 */
#include "kept_resamples.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/image_draw_test.h"

namespace platform::gdiplus {
namespace {

// Switching this off bypasses the table without emptying it, so older entries can match again once
// it is back on.
std::atomic<bool> g_keep{true};
std::atomic<unsigned long> g_taken{0};

// One result: the map and sizes it was made for, the source pixels (rows packed) and
// the resampled pixels.
struct Kept {
  int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
  Edge edge = Edge::Transparent;
  double toSource[6] = {};
  std::vector<uint32_t> source, pixels;
  bool used = false;
};

const uint32_t* Row(const uint32_t* pixels, int stride, int y) {
  // The stride counts bytes, hence the byte pointer; a negative one steps backwards through
  // memory.
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(pixels) +
                                           static_cast<ptrdiff_t>(y) * stride);
}

class KeptResamples {
 public:
  const uint32_t* Get(const uint32_t* source, int sw, int sh, int sstride, Edge edge, const double m[6], int w, int h) {
    const size_t sourcePixels = static_cast<size_t>(sw) * sh, pixels = static_cast<size_t>(w) * h;
    // A large draw is resampled every time: eight of them kept would hold megabytes
    // per thread.
    if (!g_keep.load(std::memory_order_relaxed) || sourcePixels + pixels > kMostPixels) {
      scratch_.resize(pixels);
      ResampleBicubic(source, sw, sh, sstride, edge, m, scratch_.data(), w, h, w * 4);
      return scratch_.data();
    }
    // A source whose pixels changed since it went through this map (an animated
    // piece) takes the place of its old result rather than pushing out another.
    Kept* place = nullptr;
    // A changed source reuses its entry, so at most one entry matches a given map.
    for (Kept& k : kept_) {
      if (!k.used || !SameMap(k, sw, sh, edge, m, w, h)) continue;
      if (SameSource(k, source, sw, sh, sstride)) {
        g_taken.fetch_add(1, std::memory_order_relaxed);
        return k.pixels.data();
      }
      place = &k;
    }
    if (!place) {
      place = &kept_[next_];
      // Slots are refilled in turn and a hit does not change the order: the ninth distinct map
      // overwrites slot 0, however recently that was taken.
      next_ = (next_ + 1) % kKept;
    }
    Kept& k = *place;
    k.used = true;
    k.sourceWidth = sw, k.sourceHeight = sh, k.width = w, k.height = h, k.edge = edge;
    std::memcpy(k.toSource, m, sizeof k.toSource);
    k.source.resize(sourcePixels);
    for (int y = 0; y < sh; ++y)
      std::memcpy(k.source.data() + static_cast<size_t>(y) * sw, Row(source, sstride, y), sw * 4u);
    k.pixels.resize(pixels);
    ResampleBicubic(source, sw, sh, sstride, edge, m, k.pixels.data(), w, h, w * 4);
    return k.pixels.data();
  }

 private:
  static bool SameMap(const Kept& k, int sw, int sh, Edge edge, const double m[6], int w, int h) {
    // Equal sizes also guarantee that the kept copy holds sw * sh pixels, which SameSource relies
    // on.
    if (k.sourceWidth != sw || k.sourceHeight != sh || k.width != w || k.height != h || k.edge != edge) return false;
    // A NaN equals nothing, so a map containing one is resampled on every call.
    for (int i = 0; i < 6; ++i)
      if (!(k.toSource[i] == m[i])) return false;
    return true;
  }
  static bool SameSource(const Kept& k, const uint32_t* source, int sw, int sh, int sstride) {
    // Padding between rows is not compared.
    for (int y = 0; y < sh; ++y)
      if (std::memcmp(k.source.data() + static_cast<size_t>(y) * sw, Row(source, sstride, y), sw * 4u) != 0)
        return false;
    return true;
  }

  static constexpr int kKept = 8;
  // Source and target count together: 128 x 128 into 192 x 192 is 53248 pixels and is kept.
  static constexpr size_t kMostPixels = 64 * 1024;
  Kept kept_[kKept];
  int next_ = 0;
  std::vector<uint32_t> scratch_;
};

}  // namespace

const uint32_t* KeptResample(const uint32_t* source, int sourceWidth, int sourceHeight, int sourceStride, Edge edge,
                             const double toSource[6], int width, int height) {
  thread_local KeptResamples kept;
  return kept.Get(source, sourceWidth, sourceHeight, sourceStride, edge, toSource, width, height);
}

namespace test {

void KeepResamples(bool on) { g_keep.store(on, std::memory_order_relaxed); }
unsigned long KeptResamplesTaken() { return g_taken.load(std::memory_order_relaxed); }

}  // namespace test
}  // namespace platform::gdiplus
