#include "platform/text/measurer.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/text/cairo_text.h"

namespace platform::text {

// One face at one size: its scaled font and the advances and glyphs measured so far.
// Those of the first code points are kept in tables read without a lock (a glyph is
// stored before its advance, and read after it); the rest in a map.
class FaceSize {
 public:
  FaceSize(const std::string& face, bool italic, bool bold, double pixels) {
    // The scaled font a context selects the face into, so that advances are exactly
    // what cairo's own text calls measure.
    ScratchSurface scratch;
    SelectUnhintedFace(scratch.cr, face.c_str(), italic, bold, pixels);
    font_ = cairo_scaled_font_reference(cairo_get_scaled_font(scratch.cr));
    cairo_scaled_font_extents(font_, &extents_);
    for (auto& a : low_) a.store(kUnknown, std::memory_order_relaxed);
    for (auto& g : lowGlyph_) g.store(kNoGlyph, std::memory_order_relaxed);
  }
  ~FaceSize() { cairo_scaled_font_destroy(font_); }

  double Advance(uint32_t c) { return Known(c).advance; }
  bool Glyph(uint32_t c, unsigned long* index) {
    const Measured m = Known(c);
    *index = m.glyph;
    return m.glyph != kNoGlyph;
  }
  const cairo_font_extents_t& extents() const { return extents_; }

 private:
  static constexpr uint32_t kLow = 0x800;
  static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
  static constexpr unsigned long kNoGlyph = std::numeric_limits<unsigned long>::max();

  struct Measured {
    double advance;
    unsigned long glyph;  // kNoGlyph when the code point is not one glyph
  };

  Measured Known(uint32_t c) {
    if (c < kLow) {
      const double a = low_[c].load(std::memory_order_acquire);
      if (!std::isnan(a)) return {a, lowGlyph_[c].load(std::memory_order_relaxed)};
      const Measured m = Measure(c);
      lowGlyph_[c].store(m.glyph, std::memory_order_relaxed);
      low_[c].store(m.advance, std::memory_order_release);
      return m;
    }
    std::lock_guard lk(lock_);
    auto it = high_.find(c);
    if (it != high_.end()) return it->second;
    return high_[c] = Measure(c);
  }

  Measured Measure(uint32_t c) const {
    char16_t units[2];
    size_t n = 1;
    if (c >= 0x10000) {
      units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      n = 2;
    } else {
      units[0] = static_cast<char16_t>(c);
    }
    const std::string utf8 = Utf8(std::u16string_view(units, n));
    cairo_text_extents_t te;
    cairo_scaled_font_text_extents(font_, utf8.c_str(), &te);
    Measured m{te.x_advance, kNoGlyph};
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    if (cairo_scaled_font_text_to_glyphs(font_, 0, 0, utf8.c_str(), static_cast<int>(utf8.size()), &glyphs, &count,
                                         nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
        count == 1)
      m.glyph = glyphs[0].index;
    cairo_glyph_free(glyphs);
    return m;
  }

  cairo_scaled_font_t* font_ = nullptr;
  cairo_font_extents_t extents_{};
  std::array<std::atomic<double>, kLow> low_;
  std::array<std::atomic<unsigned long>, kLow> lowGlyph_;
  std::mutex lock_;
  std::unordered_map<uint32_t, Measured> high_;
};

namespace {

FaceSize* Shared(const std::string& face, bool italic, bool bold, double pixels) {
  static std::mutex lock;
  static auto* known = new std::unordered_map<std::string, std::unique_ptr<FaceSize>>;  // kept for the process
  std::string key = face;
  key += italic ? "/i" : "/-";
  key += bold ? "b/" : "-/";
  key.append(reinterpret_cast<const char*>(&pixels), sizeof pixels);
  std::lock_guard lk(lock);
  auto& slot = (*known)[key];
  if (!slot) slot = std::make_unique<FaceSize>(face, italic, bold, pixels);
  return slot.get();
}

}  // namespace

Measurer::Measurer(const std::string& face, bool italic, bool bold, double pixels)
    : face_(Shared(face, italic, bold, pixels)) {}

double Measurer::Advance(uint32_t codePoint) const { return face_->Advance(codePoint); }
bool Measurer::Glyph(uint32_t codePoint, unsigned long* index) const { return face_->Glyph(codePoint, index); }

double Measurer::Width(std::u16string_view s) const {
  double w = 0;
  ForEachCodePoint(s, [&](size_t, uint32_t c) { w += Advance(c); });
  return w;
}

const cairo_font_extents_t& Measurer::Extents() const { return face_->extents(); }

}  // namespace platform::text
