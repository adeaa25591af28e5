// GDI+ graphics on bitmaps and device contexts, drawn with cairo: modes, clearing,
// image drawing in the rectangle forms, and solid fills.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/gdi_objects.h"
#include "gdiplus_internal.h"
#include "premultiplied.h"
#include "platform/bicubic.h"
#include "platform/dsp.h"
#include "platform/image_draw_test.h"
#include "kept_resamples.h"

using namespace Gdiplus;

namespace platform::gdiplus {

Graphics::~Graphics() {
  if (cr) cairo_destroy(cr);
  if (target) {
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
  }
  if (image) --image->graphicsOpen;
}

namespace {

Graphics* G(GpGraphics* g) { return static_cast<Graphics*>(g); }

cairo_operator_t OperatorOf(CompositingMode m) {
  return m == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER;
}

cairo_filter_t FilterOf(InterpolationMode m) {
  switch (m) {
    case InterpolationModeNearestNeighbor: return CAIRO_FILTER_NEAREST;
    case InterpolationModeHighQualityBilinear: return CAIRO_FILTER_GOOD;
    default: return CAIRO_FILTER_BILINEAR;
  }
}

bool IsBicubic(InterpolationMode m) {
  return m == InterpolationModeHighQuality || m == InterpolationModeHighQualityBicubic ||
         m == InterpolationModeBicubic;
}

// What lies beyond the source rectangle while filtering. GDI+'s default treats it as
// transparent, so a scaled image fades over its outermost half pixel; mirroring keeps
// the edge pixels' own colour and the edges opaque.
cairo_extend_t ExtendOf(WrapMode w) {
  switch (w) {
    case WrapModeTile: return CAIRO_EXTEND_REPEAT;
    case WrapModeTileFlipX:
    case WrapModeTileFlipY:
    case WrapModeTileFlipXY: return CAIRO_EXTEND_REFLECT;
    default: return CAIRO_EXTEND_NONE;
  }
}
Edge EdgeOf(cairo_extend_t e) {
  switch (e) {
    case CAIRO_EXTEND_REPEAT: return Edge::Repeat;
    case CAIRO_EXTEND_REFLECT: return Edge::Mirror;
    case CAIRO_EXTEND_PAD: return Edge::Clamp;
    default: return Edge::Transparent;
  }
}

Status NewGraphics(cairo_surface_t* target, const cairo_matrix_t& base, Bitmap* image, GpGraphics** out) {
  auto g = std::make_unique<Graphics>();
  g->target = target;
  g->cr = cairo_create(target);
  if (cairo_status(g->cr) != CAIRO_STATUS_SUCCESS) return OutOfMemory;
  g->device = base;
  g->base = base;
  cairo_matrix_init_identity(&g->world);
  cairo_set_matrix(g->cr, &base);
  g->image = image;
  if (image) ++image->graphicsOpen;
  *out = g.release();
  return Ok;
}

// A copy of the bitmap with the colour matrix applied to every pixel (on straight
// colours, as GDI+ applies it).
std::unique_ptr<Bitmap> Recoloured(Bitmap* src, const ImageAttributes& ia) {
  auto out = std::make_unique<Bitmap>();
  out->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, src->width, src->height);
  if (cairo_surface_status(out->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  out->width = src->width;
  out->height = src->height;
  const unsigned char* sd = cairo_image_surface_get_data(src->surface);
  unsigned char* dd = cairo_image_surface_get_data(out->surface);
  int ss = cairo_image_surface_get_stride(src->surface), ds = cairo_image_surface_get_stride(out->surface);
  const auto& M = ia.matrix.m;
  // A pixel's colour depends on its value alone, and skin images hold long runs of one
  // value: the last pixel's result is kept for the next.
  uint32_t lastIn = 0, lastOut = 0;
  for (int y = 0; y < src->height; ++y) {
    auto* srow = reinterpret_cast<const uint32_t*>(sd + static_cast<size_t>(y) * ss);
    auto* drow = reinterpret_cast<uint32_t*>(dd + static_cast<size_t>(y) * ds);
    for (int x = 0; x < src->width; ++x) {
      uint32_t p = srow[x];
      if (p == lastIn) {  // also a transparent pixel, which gives 0 as lastOut starts
        drow[x] = lastOut;
        continue;
      }
      lastIn = p;
      float a = (p >> 24) / 255.0f;
      if (a == 0) {
        drow[x] = lastOut = 0;
        continue;
      }
      float c[4] = {((p >> 16) & 0xFF) / 255.0f / a, ((p >> 8) & 0xFF) / 255.0f / a, (p & 0xFF) / 255.0f / a, a};
      const auto* use = &M;
      bool grey = c[0] == c[1] && c[1] == c[2];
      if (grey && ia.flags == ColorMatrixFlagsSkipGrays) {
        drow[x] = lastOut = p;
        continue;
      }
      if (grey && ia.flags == ColorMatrixFlagsAltGray && ia.hasGray) use = &ia.gray.m;
      float o[4];
      for (int j = 0; j < 4; ++j) {
        float v = (*use)[4][j];
        for (int i = 0; i < 4; ++i) v += c[i] * (*use)[i][j];
        o[j] = std::clamp(v, 0.0f, 1.0f);
      }
      auto ch = [&](float v) { return static_cast<uint32_t>(std::lround(v * o[3] * 255.0f)); };
      drow[x] = lastOut =
          (static_cast<uint32_t>(std::lround(o[3] * 255.0f)) << 24) | (ch(o[0]) << 16) | (ch(o[1]) << 8) | ch(o[2]);
    }
  }
  cairo_surface_mark_dirty(out->surface);
  return out;
}

// Whether a draw's pixels may be laid on the target directly, as cairo would lay
// them: an unclipped ARGB32 image target, OVER or SOURCE compositing, and the clip
// rectangle (0, 0)-(w, h) under `m` falling exactly on whole pixels of the target,
// which within its bounds are `lay`, inside the resampled pixels x0..x1 by y0..y1.
bool LaysOnWholePixels(const Graphics* g, const cairo_matrix_t& m, double w, double h, int x0, int y0, int x1,
                       int y1, PixelRect* lay) {
  if (g->clip || g->dcClip || m.xy != 0 || m.yx != 0) return false;
  if (cairo_surface_get_type(g->target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(g->target) != CAIRO_FORMAT_ARGB32)
    return false;
  const double xs[2] = {m.x0, m.x0 + m.xx * w}, ys[2] = {m.y0, m.y0 + m.yy * h};
  int edges[4];
  const double values[4] = {std::min(xs[0], xs[1]), std::min(ys[0], ys[1]), std::max(xs[0], xs[1]),
                            std::max(ys[0], ys[1])};
  for (int i = 0; i < 4; ++i) {
    const double whole = std::round(values[i]);
    if (std::fabs(values[i] - whole) > 1e-9 || std::fabs(whole) > 1e9) return false;
    edges[i] = static_cast<int>(whole);
  }
  const PixelRect extent = TargetExtent(g);
  *lay = PixelRect{std::max(edges[0], extent.x0), std::max(edges[1], extent.y0), std::min(edges[2], extent.x1),
                   std::min(edges[3], extent.y1)};
  return lay->x0 >= x0 && lay->y0 >= y0 && lay->x1 <= x1 && lay->y1 <= y1 && lay->x0 < lay->x1 &&
         lay->y0 < lay->y1;
}

// pixman's OVER of premultiplied pixels, to the bit: each byte of the target times
// the source's remaining alpha (rounded as (t + t / 256) / 256 with t = a * b + 128),
// plus the source byte, saturated.
inline uint32_t Over(uint32_t s, uint32_t d) {
  const uint32_t rest = 255 - (s >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t t = ((d >> shift) & 0xFF) * rest + 0x80;
    const uint32_t v = ((t + (t >> 8)) >> 8) + ((s >> shift) & 0xFF);
    out |= std::min(v, 255u) << shift;
  }
  return out;
}

#if defined(__x86_64__)
// Eight pixels at a time: the same products and rounding as Over, in 16-bit lanes.
__attribute__((target("avx2"))) int OverRowAvx2(const uint32_t* s, uint32_t* t, int count, bool lowerToAlpha) {
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(0x80), full = _mm256_set1_epi16(0xFF),
                scale = _mm256_set1_epi16(0x0101);
  const __m256i alphaBytes = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7,
                                              7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
    if (lowerToAlpha) sp = _mm256_min_epu8(sp, _mm256_shuffle_epi8(sp, alphaBytes));
    const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
    // Each half of each lane: two pixels as 16-bit lanes, times 255 less their alpha.
    const __m256i slo = _mm256_unpacklo_epi8(sp, zero), shi = _mm256_unpackhi_epi8(sp, zero);
    const __m256i alo = _mm256_sub_epi16(
        full, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(slo, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3)));
    const __m256i ahi = _mm256_sub_epi16(
        full, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(shi, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3)));
    const __m256i lo =
        _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(dp, zero), alo), half), scale);
    const __m256i hi =
        _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(dp, zero), ahi), half), scale);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + x), _mm256_adds_epu8(_mm256_packus_epi16(lo, hi), sp));
  }
  return x;
}

// Where the processor has AVX2 and the signal-processing kernel set in use is at
// least as wide (a narrower set chosen for measuring keeps this to the SSE form).
bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && platform::dsp::KernelWidth() >= 256;
  }();
  return has;
}
#endif

// `count` pixels of `s` laid on `t` with OVER; `lowerToAlpha`: each source colour
// byte first lowered to its alpha byte.
void OverRow(const uint32_t* s, uint32_t* t, int count, bool lowerToAlpha) {
  int x = 0;
#if defined(__x86_64__)
  if (HasAvx2()) x = OverRowAvx2(s, t, count, lowerToAlpha);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(0x80), full = _mm_set1_epi16(0xFF),
                scale = _mm_set1_epi16(0x0101), low = _mm_set1_epi32(0xFF);
  for (; x + 4 <= count; x += 4) {
    __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    if (lowerToAlpha) {
      __m128i a = _mm_and_si128(_mm_srli_epi32(sp, 24), low);
      a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
      sp = _mm_min_epu8(sp, _mm_or_si128(a, _mm_slli_epi32(a, 16)));
    }
    __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + x));
    // Each half: two pixels as 16-bit lanes, times 255 less their alpha.
    auto half16 = [&](__m128i sv, __m128i dv) {
      __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sv, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
      a = _mm_sub_epi16(full, a);
      return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(dv, a), half), scale);
    };
    const __m128i lo = half16(_mm_unpacklo_epi8(sp, zero), _mm_unpacklo_epi8(dp, zero));
    const __m128i hi = half16(_mm_unpackhi_epi8(sp, zero), _mm_unpackhi_epi8(dp, zero));
    dp = _mm_adds_epu8(_mm_packus_epi16(lo, hi), sp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x), dp);
  }
#endif
  for (; x < count; ++x) t[x] = Over(lowerToAlpha ? NoColourAboveAlpha(s[x]) : s[x], t[x]);
}

// `w` x `h` pixels of `source` (rows `sourceWidth` pixels apart) laid at `target`
// (rows `stride` bytes apart) with OVER, or copied.
void LayPixels(const uint32_t* source, int sourceWidth, int w, int h, unsigned char* target, int stride, bool copy) {
  for (int y = 0; y < h; ++y) {
    const uint32_t* s = source + static_cast<size_t>(y) * sourceWidth;
    uint32_t* t = reinterpret_cast<uint32_t*>(target + static_cast<size_t>(y) * stride);
    if (copy)
      std::copy(s, s + w, t);
    else
      OverRow(s, t, w, false);
  }
}

std::atomic<bool> g_directDraws{true};
std::atomic<unsigned long> g_directDrawCount{0};

// An unscaled draw: source pixels land one for one on target pixels, the source
// rectangle lies inside the image, and the draw composites OVER onto an ARGB32 image
// target. Every filter then takes each source pixel as it is (the bicubic one lowers
// its colours to its alpha), so the pixels go on the target inside the clip directly,
// without cairo's pattern, clip and composite around them: what a skin paint mostly
// draws. `full` maps the source rectangle's space onto target pixels. False, having
// drawn nothing, for any other draw.
bool DrawUnscaled(Graphics* g, Bitmap* b, const cairo_matrix_t& full, double sx, double sy, double sw, double sh) {
  if (!g_directDraws.load(std::memory_order_relaxed) || g->compositing != CompositingModeSourceOver) return false;
  if (full.xx != 1 || full.yy != 1 || full.xy != 0 || full.yx != 0) return false;
  auto whole = [](double v) { return v == std::floor(v) && std::fabs(v) < 1e9; };
  if (!whole(full.x0) || !whole(full.y0) || !whole(sx) || !whole(sy) || !whole(sw) || !whole(sh)) return false;
  if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sx + sw > b->width || sy + sh > b->height) return false;
  if (cairo_surface_get_type(g->target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(g->target) != CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_format(b->surface) != CAIRO_FORMAT_ARGB32)
    return false;
  const int targetStride = cairo_image_surface_get_stride(g->target);
  unsigned char* const targetData = cairo_image_surface_get_data(g->target);
  const int sourceStride = cairo_image_surface_get_stride(b->surface);
  const unsigned char* const sourceData = cairo_image_surface_get_data(b->surface);
  // A bitmap drawn onto memory it shares with the target (itself) goes through cairo.
  const PixelRect extent = TargetExtent(g);
  const unsigned char* const targetEnd = targetData + static_cast<size_t>(extent.y1) * targetStride;
  const unsigned char* const sourceEnd = sourceData + static_cast<size_t>(b->height) * sourceStride;
  if (targetData == nullptr || sourceData == nullptr || (sourceData < targetEnd && targetData < sourceEnd))
    return false;
  const int x0 = static_cast<int>(full.x0), y0 = static_cast<int>(full.y0);
  const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
  const PixelRect draw{std::max(x0, extent.x0), std::max(y0, extent.y0),
                       static_cast<int>(std::min<double>(x0 + sw, extent.x1)),
                       static_cast<int>(std::min<double>(y0 + sh, extent.y1))};
  g_directDrawCount.fetch_add(1, std::memory_order_relaxed);
  if (draw.x0 >= draw.x1 || draw.y0 >= draw.y1) return true;
  // The clip as cairo holds it: whole-pixel rectangles of the DC's region and of the
  // graphics' own clip, each set without overlaps, so their pairwise overlaps cover
  // every visible pixel once.
  const std::span<const PixelRect> everything(&extent, 1);
  const std::span<const PixelRect> dcRects = g->dcClip ? std::span<const PixelRect>(*g->dcClip) : everything;
  const std::span<const PixelRect> clipRects = g->clip ? std::span<const PixelRect>(g->clipPixels) : everything;
  const bool lowerToAlpha = IsBicubic(g->interpolation);
  cairo_surface_flush(g->target);
  for (const PixelRect& a : dcRects) {
    for (const PixelRect& c : clipRects) {
      const PixelRect r{std::max({a.x0, c.x0, draw.x0}), std::max({a.y0, c.y0, draw.y0}),
                        std::min({a.x1, c.x1, draw.x1}), std::min({a.y1, c.y1, draw.y1})};
      if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
      for (int y = r.y0; y < r.y1; ++y) {
        const auto* s =
            reinterpret_cast<const uint32_t*>(sourceData + static_cast<size_t>(iy + y - y0) * sourceStride) +
            (ix + r.x0 - x0);
        auto* t = reinterpret_cast<uint32_t*>(targetData + static_cast<size_t>(y) * targetStride) + r.x0;
        OverRow(s, t, r.x1 - r.x0, lowerToAlpha);
      }
      cairo_surface_mark_dirty_rectangle(g->target, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    }
  }
  return true;
}

// Draws the source rectangle of the image onto the parallelogram whose top-left,
// top-right and bottom-left corners are `p` (world coordinates).
Status DrawImageAt(GpGraphics* graphics, GpImage* image, const PointF p[3], double sx, double sy, double sw, double sh,
                   GpUnit unit, const GpImageAttributes* attrs) {
  if (!graphics || !image) return InvalidParameter;
  if (unit != UnitPixel) return NotImplemented;
  Graphics* g = G(graphics);
  auto* b = static_cast<Bitmap*>(image);
  if (sw == 0 || sh == 0) return InvalidParameter;
  for (double v : {sx, sy, sw, sh, double(p[0].X), double(p[0].Y), double(p[1].X), double(p[1].Y), double(p[2].X),
                   double(p[2].Y)})
    if (!std::isfinite(v)) return InvalidParameter;
  // Source space (0..sw, 0..sh) onto the parallelogram.
  cairo_matrix_t a;
  cairo_matrix_init(&a, (p[1].X - p[0].X) / sw, (p[1].Y - p[0].Y) / sw, (p[2].X - p[0].X) / sh, (p[2].Y - p[0].Y) / sh,
                    p[0].X, p[0].Y);
  cairo_matrix_t check = a;
  if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) return Ok;  // no area
  {
    // Where the draw lands on the target. Far out (a destination at the ends of an
    // int) cairo's fixed-point coordinates no longer hold it: a draw that misses the
    // target draws nothing, and one along the axes that reaches far past it is cut to
    // the target and a margin, its source rectangle with it (the filters never reach
    // the margin's far side, so every visible pixel stays as it was).
    Graphics* gg = G(graphics);
    cairo_matrix_t ctm, full;
    cairo_matrix_multiply(&ctm, &gg->world, &gg->base);
    cairo_matrix_multiply(&full, &a, &ctm);
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (double u : {0.0, sw}) {
      for (double v : {0.0, sh}) {
        double x = u, y = v;
        cairo_matrix_transform_point(&full, &x, &y);
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    const PixelRect extent = TargetExtent(gg);
    constexpr double kReach = 1 << 22, kMargin = 64;
    if (std::max({-x0, x1, -y0, y1}) > kReach) {
      if (!(x1 > extent.x0 && x0 < extent.x1 && y1 > extent.y0 && y0 < extent.y1)) return Ok;
      if (full.xy != 0 || full.yx != 0) return Ok;  // turned or slanted this far out: not drawn
      const double cx0 = std::max(x0, extent.x0 - kMargin), cx1 = std::min(x1, extent.x1 + kMargin);
      const double cy0 = std::max(y0, extent.y0 - kMargin), cy1 = std::min(y1, extent.y1 + kMargin);
      // Back into the source rectangle's space (0..sw, 0..sh).
      double u0 = (cx0 - full.x0) / full.xx, u1 = (cx1 - full.x0) / full.xx;
      double v0 = (cy0 - full.y0) / full.yy, v1 = (cy1 - full.y0) / full.yy;
      if (u0 > u1) std::swap(u0, u1);
      if (v0 > v1) std::swap(v0, v1);
      double px[3] = {u0, u1, u0}, py[3] = {v0, v0, v1};
      PointF q[3];
      for (int i = 0; i < 3; ++i) {
        cairo_matrix_transform_point(&a, &px[i], &py[i]);
        q[i] = PointF(static_cast<REAL>(px[i]), static_cast<REAL>(py[i]));
      }
      return DrawImageAt(graphics, image, q, sx + u0, sy + v0, u1 - u0, v1 - v0, unit, attrs);
    }
  }
  SyncFromCaller(b);
  cairo_surface_flush(b->surface);
  std::unique_ptr<Bitmap> adjusted;
  auto* ia = static_cast<const ImageAttributes*>(attrs);
  if (ia && ia->hasMatrix) {
    adjusted = Recoloured(b, *ia);
    if (!adjusted) return OutOfMemory;
    b = adjusted.get();
  }
  // The source rectangle is cut out as its own surface, so that filtering never
  // reaches into the neighbouring parts of the image.
  double ix0 = std::floor(std::max(0.0, sx)), iy0 = std::floor(std::max(0.0, sy));
  double ix1 = std::ceil(std::min<double>(b->width, sx + sw)), iy1 = std::ceil(std::min<double>(b->height, sy + sh));
  if (ix1 <= ix0 || iy1 <= iy0) return Ok;
  // Nearest-neighbour sampling blends nothing, so there is no edge to fade: a sample
  // that lands on the border takes the edge pixel.
  cairo_extend_t extend = ExtendOf(ia ? ia->wrap : WrapModeClamp);
  if (extend == CAIRO_EXTEND_NONE && g->interpolation == InterpolationModeNearestNeighbor) extend = CAIRO_EXTEND_PAD;
  DrawScope scope(g);
  if (!scope.drawable) return Ok;
  cairo_t* cr = g->cr;
  cairo_matrix_t full, ctm;
  cairo_get_matrix(cr, &ctm);
  cairo_matrix_multiply(&full, &a, &ctm);
  // The parallelogram and the transforms together may still map onto a line (or past
  // what a double holds): nothing to draw, and cairo's context must not take it.
  // An inverse whose entries overflow (a determinant near the smallest double) would
  // give the source pattern a matrix cairo cannot invert back, which it asserts on.
  cairo_matrix_t fullCheck = full;
  if (cairo_matrix_invert(&fullCheck) != CAIRO_STATUS_SUCCESS) return Ok;
  for (double v : {fullCheck.xx, fullCheck.yx, fullCheck.xy, fullCheck.yy, fullCheck.x0, fullCheck.y0})
    if (!std::isfinite(v)) return Ok;
  if (cairo_matrix_invert(&fullCheck) != CAIRO_STATUS_SUCCESS) return Ok;
  if (DrawUnscaled(g, b, full, sx, sy, sw, sh)) return Ok;
  cairo_transform(cr, &a);
  cairo_rectangle(cr, 0, 0, sw, sh);
  cairo_clip(cr);
  cairo_matrix_t clipMatrix;
  cairo_get_matrix(cr, &clipMatrix);
  cairo_translate(cr, ix0 - sx, iy0 - sy);
  const int pw = static_cast<int>(ix1 - ix0), ph = static_cast<int>(iy1 - iy0);
  if (IsBicubic(g->interpolation)) {
    // The cut is resampled into target pixels covering the clipped destination; cairo
    // then lays them on the target with the clip and compositing mode.
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_matrix_t toTarget;
    cairo_get_matrix(cr, &toTarget);
    double xs[4] = {cx0, cx1, cx0, cx1}, ys[4] = {cy0, cy0, cy1, cy1};
    double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
    for (int i = 0; i < 4; ++i) {
      cairo_matrix_transform_point(&toTarget, &xs[i], &ys[i]);
      left = std::min(left, xs[i]), right = std::max(right, xs[i]);
      top = std::min(top, ys[i]), bottom = std::max(bottom, ys[i]);
    }
    const PixelRect extent = TargetExtent(g);
    // The destination's edges may lie beyond an int (or be no number): they are
    // compared with the target's extent as doubles.
    auto within = [](double v, int lo, int hi) {
      return v >= lo ? (v <= hi ? static_cast<int>(v) : hi) : lo;  // NaN gives lo
    };
    const int x0 = within(std::floor(left), extent.x0, extent.x1);
    const int y0 = within(std::floor(top), extent.y0, extent.y1);
    const int x1 = within(std::ceil(right), extent.x0, extent.x1);
    const int y1 = within(std::ceil(bottom), extent.y0, extent.y1);
    if (x1 <= x0 || y1 <= y0) return Ok;
    cairo_matrix_t toSource = toTarget;
    cairo_matrix_invert(&toSource);
    const double m[6] = {toSource.xx, toSource.yx, toSource.xy, toSource.yy,
                         toSource.x0 + toSource.xx * x0 + toSource.xy * y0,
                         toSource.y0 + toSource.yx * x0 + toSource.yy * y0};
    const unsigned char* data = cairo_image_surface_get_data(b->surface);
    const int stride = cairo_image_surface_get_stride(b->surface);
    const uint32_t* cut =
        reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(iy0) * stride + static_cast<size_t>(ix0) * 4);
    PixelRect lay;
    if (LaysOnWholePixels(g, clipMatrix, sw, sh, x0, y0, x1, y1, &lay)) {
      // The common skin draw: the resampled pixels within the clip go on the target
      // as they are, without a surface, a clip and a composite of cairo's around them.
      // The target's lines are fetched while the resampler runs, so that laying the
      // pixels does not wait for memory.
      const int targetStride = cairo_image_surface_get_stride(g->target);
      unsigned char* const targetData = cairo_image_surface_get_data(g->target);
      for (int y = lay.y0; y < lay.y1; ++y) {
        const unsigned char* row = targetData + static_cast<size_t>(y) * targetStride;
        for (int x = lay.x0 * 4 & ~63; x < lay.x1 * 4; x += 64) __builtin_prefetch(row + x, 1, 3);
        __builtin_prefetch(row + lay.x1 * 4 - 1, 1, 3);
      }
      const uint32_t* pixels = KeptResample(cut, pw, ph, stride, EdgeOf(extend), m, x1 - x0, y1 - y0);
      cairo_surface_flush(g->target);
      LayPixels(pixels + static_cast<size_t>(lay.y0 - y0) * (x1 - x0) + (lay.x0 - x0), x1 - x0,
                lay.x1 - lay.x0, lay.y1 - lay.y0,
                targetData + static_cast<size_t>(lay.y0) * targetStride +
                    static_cast<size_t>(lay.x0) * 4,
                targetStride, g->compositing == CompositingModeSourceCopy);
      cairo_surface_mark_dirty_rectangle(g->target, lay.x0, lay.y0, lay.x1 - lay.x0, lay.y1 - lay.y0);
      return Ok;
    }
    // cairo lays the pixels from memory of the draw's own (a kept result may be
    // replaced by the next draw).
    thread_local std::vector<uint32_t> laid;
    const uint32_t* pixels = KeptResample(cut, pw, ph, stride, EdgeOf(extend), m, x1 - x0, y1 - y0);
    laid.assign(pixels, pixels + static_cast<size_t>(x1 - x0) * (y1 - y0));
    cairo_surface_t* out = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(laid.data()),
                                                               CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0, (x1 - x0) * 4);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(out);
      return OutOfMemory;
    }
    cairo_identity_matrix(cr);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(out);
      return Ok;
    }
    cairo_set_source_surface(cr, out, x0, y0);
    cairo_surface_destroy(out);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    return Ok;
  }
  // A context already in error would hand out a pattern of its own for the source.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return Ok;
  cairo_surface_t* part = cairo_surface_create_for_rectangle(b->surface, ix0, iy0, pw, ph);
  cairo_set_source_surface(cr, part, 0, 0);
  cairo_surface_destroy(part);
  cairo_pattern_t* pat = cairo_get_source(cr);
  cairo_pattern_set_filter(pat, FilterOf(g->interpolation));
  cairo_pattern_set_extend(pat, extend);
  cairo_paint(cr);
  return Ok;
}

Status DrawImage(GpGraphics* graphics, GpImage* image, double dx, double dy, double dw, double dh, double sx, double sy,
                 double sw, double sh, GpUnit unit, const GpImageAttributes* attrs) {
  if (!graphics || !image) return InvalidParameter;
  if (unit != UnitPixel) return NotImplemented;
  if (sw == 0 || sh == 0) return InvalidParameter;
  if (dw == 0 || dh == 0) return Ok;
  const PointF p[3] = {PointF(static_cast<REAL>(dx), static_cast<REAL>(dy)),
                       PointF(static_cast<REAL>(dx + dw), static_cast<REAL>(dy)),
                       PointF(static_cast<REAL>(dx), static_cast<REAL>(dy + dh))};
  return DrawImageAt(graphics, image, p, sx, sy, sw, sh, unit, attrs);
}

}  // namespace

DrawScope::DrawScope(Graphics* g) : g(g) {
  if (g->image) SyncFromCaller(g->image);
  cairo_surface_mark_dirty(g->target);
  cairo_save(g->cr);
  cairo_matrix_t m;
  cairo_matrix_multiply(&m, &g->world, &g->base);
  cairo_matrix_t check = m;
  drawable = cairo_matrix_invert(&check) == CAIRO_STATUS_SUCCESS && cairo_status(g->cr) == CAIRO_STATUS_SUCCESS;
  if (drawable) cairo_set_matrix(g->cr, &m);
  cairo_set_antialias(g->cr, g->smoothing == SmoothingModeAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_set_operator(g->cr, OperatorOf(g->compositing));
}
DrawScope::~DrawScope() {
  cairo_restore(g->cr);
  if (cairo_status(g->cr) != CAIRO_STATUS_SUCCESS) {
    // Geometry past what cairo holds put its context in error, which it never leaves:
    // the draw is lost, and a new context with the graphics' transform and clip
    // takes its place so that the next draws are not.
    cairo_destroy(g->cr);
    g->cr = cairo_create(g->target);
    cairo_set_matrix(g->cr, &g->base);
    ApplyClip(g);
  }
  cairo_surface_flush(g->target);
  if (g->image) SyncToCaller(g->image);
}

void UpdatePageTransform(Graphics* g) {
  // Units per pixel at 96 dots per inch; a display unit is one pixel on a screen.
  double k = 1;
  switch (g->pageUnit) {
    case UnitPoint: k = 96.0 / 72.0; break;
    case UnitInch: k = 96.0; break;
    case UnitDocument: k = 96.0 / 300.0; break;
    case UnitMillimeter: k = 96.0 / 25.4; break;
    default: break;
  }
  k *= g->pageScale;
  cairo_matrix_t page;
  cairo_matrix_init_scale(&page, k, k);
  cairo_matrix_multiply(&g->base, &page, &g->device);
}

namespace test {

void UseDirectImageDraws(bool on) { g_directDraws.store(on, std::memory_order_relaxed); }
unsigned long DirectImageDraws() { return g_directDrawCount.load(std::memory_order_relaxed); }

}  // namespace test
}  // namespace platform::gdiplus

using namespace platform::gdiplus;

namespace Gdiplus::DllExports {

GpStatus WINAPI GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  if (!Started()) return GdiplusNotInitialized;
  namespace gdi = platform::win32::gdi;
  std::lock_guard lk(gdi::Lock());
  gdi::Dc* dc = gdi::FindDc(hdc);
  gdi::Bitmap* b = gdi::SurfaceOf(dc);
  if (!b) return OutOfMemory;  // GDI+ answers this for a DC it cannot use
  // cairo takes rows top to bottom in memory; a bottom-up DIB is drawn through a
  // flipped device transform instead.
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(b->bits, CAIRO_FORMAT_ARGB32, b->width, b->height, b->stride);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return OutOfMemory;
  }
  cairo_matrix_t base;
  cairo_matrix_init_identity(&base);
  if (b->bottomUp) cairo_matrix_init(&base, 1, 0, 0, -1, 0, b->height);
  cairo_matrix_translate(&base, dc->st.viewport.x, dc->st.viewport.y);
  Status st = NewGraphics(s, base, nullptr, graphics);
  if (st == Ok && dc->st.clip) {
    // The DC's clip region (device rows top first) keeps bounding what the graphics draws.
    std::vector<PixelRect> rects;
    for (const RECT& r : *dc->st.clip) {
      PixelRect p{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                  static_cast<int>(r.bottom)};
      if (b->bottomUp) p = {p.x0, b->height - p.y1, p.x1, b->height - p.y0};
      rects.push_back(p);
    }
    Graphics* g = G(*graphics);
    g->dcClip = std::move(rects);
    ApplyClip(g);
  }
  return st;
}

GpStatus WINAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  if (!image) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(image);
  cairo_matrix_t base;
  cairo_matrix_init_identity(&base);
  return NewGraphics(cairo_surface_reference(b->surface), base, b, graphics);
}

GpStatus WINAPI GdipSaveGraphics(GpGraphics* graphics, GraphicsState* state) {
  if (!graphics || !state) return InvalidParameter;
  Graphics* g = G(graphics);
  g->saved.push_back({g->world, g->interpolation, g->smoothing, g->compositing, g->compositingQuality, g->pixelOffset,
                      g->pageUnit, g->pageScale, g->textHint, g->clip});
  cairo_save(g->cr);  // keeps the clip
  *state = static_cast<GraphicsState>(g->saved.size());
  return Ok;
}
GpStatus WINAPI GdipRestoreGraphics(GpGraphics* graphics, GraphicsState state) {
  if (!graphics) return InvalidParameter;
  Graphics* g = G(graphics);
  // An unknown state changes nothing; a known one also drops every state saved after it.
  if (state == 0 || state > g->saved.size()) return Ok;
  while (g->saved.size() >= state) {
    const Graphics::Saved s = g->saved.back();
    g->saved.pop_back();
    cairo_restore(g->cr);
    g->world = s.world;
    g->interpolation = s.interpolation;
    g->smoothing = s.smoothing;
    g->compositing = s.compositing;
    g->compositingQuality = s.compositingQuality;
    g->pixelOffset = s.pixelOffset;
    g->pageUnit = s.pageUnit;
    g->pageScale = s.pageScale;
    g->textHint = s.textHint;
    g->clip = s.clip;
  }
  UpdatePageTransform(g);
  ApplyClip(g);
  return Ok;
}

GpStatus WINAPI GdipDeleteGraphics(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  delete G(graphics);
  return Ok;
}

GpStatus WINAPI GdipGraphicsClear(GpGraphics* graphics, ARGB color) {
  if (!graphics) return InvalidParameter;
  Graphics* g = G(graphics);
  DrawScope scope(g);
  cairo_set_operator(g->cr, CAIRO_OPERATOR_SOURCE);  // clearing replaces, whatever the mode
  if (!scope.drawable) cairo_identity_matrix(g->cr);  // a clear covers the clip whatever the transform
  SetArgb(g->cr, color);
  cairo_paint(g->cr);
  return Ok;
}

GpStatus WINAPI GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode) {
  if (!graphics || mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic)
    return InvalidParameter;
  // Default and low quality mean bilinear, high quality means high-quality bicubic.
  if (mode == InterpolationModeDefault || mode == InterpolationModeLowQuality) mode = InterpolationModeBilinear;
  if (mode == InterpolationModeHighQuality) mode = InterpolationModeHighQualityBicubic;
  G(graphics)->interpolation = mode;
  return Ok;
}
GpStatus WINAPI GdipGetInterpolationMode(GpGraphics* graphics, InterpolationMode* mode) {
  if (!graphics || !mode) return InvalidParameter;
  *mode = G(graphics)->interpolation;
  return Ok;
}
GpStatus WINAPI GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode) {
  if (!graphics || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return InvalidParameter;
  if (mode == SmoothingModeDefault || mode == SmoothingModeHighSpeed) mode = SmoothingModeNone;
  if (mode == SmoothingModeHighQuality) mode = SmoothingModeAntiAlias;
  G(graphics)->smoothing = mode;
  return Ok;
}
GpStatus WINAPI GdipGetSmoothingMode(GpGraphics* graphics, SmoothingMode* mode) {
  if (!graphics || !mode) return InvalidParameter;
  *mode = G(graphics)->smoothing;
  return Ok;
}

GpStatus WINAPI GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dx, REAL dy, REAL dw, REAL dh,
                                      REAL sx, REAL sy, REAL sw, REAL sh, GpUnit unit, const GpImageAttributes* attrs,
                                      DrawImageAbort, VOID*) {
  return DrawImage(graphics, image, dx, dy, dw, dh, sx, sy, sw, sh, unit, attrs);
}
GpStatus WINAPI GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dx, INT dy, INT dw, INT dh, INT sx,
                                       INT sy, INT sw, INT sh, GpUnit unit, const GpImageAttributes* attrs,
                                       DrawImageAbort, VOID*) {
  return DrawImage(graphics, image, dx, dy, dw, dh, sx, sy, sw, sh, unit, attrs);
}
GpStatus WINAPI GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL w, REAL h) {
  if (!image) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(image);
  return DrawImage(graphics, image, x, y, w, h, 0, 0, b->width, b->height, UnitPixel, nullptr);
}
GpStatus WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT w, INT h) {
  return GdipDrawImageRect(graphics, image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                           static_cast<REAL>(h));
}
GpStatus WINAPI GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y) {
  if (!image) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(image);
  return DrawImage(graphics, image, x, y, b->width, b->height, 0, 0, b->width, b->height, UnitPixel, nullptr);
}
GpStatus WINAPI GdipDrawImagePointRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT sx, INT sy, INT sw,
                                        INT sh, GpUnit unit) {
  // Drawn at the source's own size.
  return DrawImage(graphics, image, x, y, sw, sh, sx, sy, sw, sh, unit, nullptr);
}

GpStatus WINAPI GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (!brush) return InvalidParameter;
  auto* b = new SolidFill;
  b->color = color;
  *brush = b;
  return Ok;
}
GpStatus WINAPI GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color) {
  if (!brush || !color) return InvalidParameter;
  *color = static_cast<SolidFill*>(brush)->color;
  return Ok;
}
GpStatus WINAPI GdipDeleteBrush(GpBrush* brush) {
  if (!brush) return InvalidParameter;
  delete brush;
  return Ok;
}

GpStatus WINAPI GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!graphics || !brush) return InvalidParameter;
  if (w < 0 || h < 0) return InvalidParameter;
  Graphics* g = G(graphics);
  DrawScope scope(g);
  if (!scope.drawable) return Ok;
  // Far out cairo's fixed-point coordinates wrap (a rectangle at INT_MIN would cover
  // the canvas): a rectangle that misses the target fills nothing, and one along the
  // axes that reaches far past it is cut to the target and a margin first.
  double dx0 = x, dy0 = y, dx1 = x + static_cast<double>(w), dy1 = y + static_cast<double>(h);
  cairo_user_to_device(g->cr, &dx0, &dy0);
  cairo_user_to_device(g->cr, &dx1, &dy1);
  const PixelRect extent = TargetExtent(g);
  cairo_matrix_t m;
  cairo_get_matrix(g->cr, &m);
  double rx = x, ry = y, rw = w, rh = h;
  if (m.xy == 0 && m.yx == 0) {
    if (dx0 > dx1) std::swap(dx0, dx1);
    if (dy0 > dy1) std::swap(dy0, dy1);
    if (!(dx1 > extent.x0 && dx0 < extent.x1 && dy1 > extent.y0 && dy0 < extent.y1)) return Ok;
    const double cx0 = std::max(dx0, extent.x0 - 2.0), cx1 = std::min(dx1, extent.x1 + 2.0);
    const double cy0 = std::max(dy0, extent.y0 - 2.0), cy1 = std::min(dy1, extent.y1 + 2.0);
    double ux0 = cx0, uy0 = cy0, ux1 = cx1, uy1 = cy1;
    cairo_device_to_user(g->cr, &ux0, &uy0);
    cairo_device_to_user(g->cr, &ux1, &uy1);
    rx = std::min(ux0, ux1), ry = std::min(uy0, uy1), rw = std::fabs(ux1 - ux0), rh = std::fabs(uy1 - uy0);
  } else if (std::max({std::fabs(dx0), std::fabs(dx1), std::fabs(dy0), std::fabs(dy1)}) > (1 << 22)) {
    return Ok;  // turned or slanted this far out: not drawn
  }
  if (!SetBrushSource(g->cr, brush)) return NotImplemented;
  cairo_rectangle(g->cr, rx, ry, rw, rh);
  cairo_fill(g->cr);
  return Ok;
}
GpStatus WINAPI GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT w, INT h) {
  return GdipFillRectangle(graphics, brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w),
                           static_cast<REAL>(h));
}

}  // namespace Gdiplus::DllExports

namespace Gdiplus::DllExports {

GpStatus WINAPI GdipCreateImageAttributes(GpImageAttributes** imageattr) {
  if (!imageattr) return InvalidParameter;
  *imageattr = new ImageAttributes;
  return Ok;
}
GpStatus WINAPI GdipDisposeImageAttributes(GpImageAttributes* imageattr) {
  if (!imageattr) return InvalidParameter;
  delete imageattr;
  return Ok;
}
GpStatus WINAPI GdipSetImageAttributesColorMatrix(GpImageAttributes* imageattr, ColorAdjustType type, BOOL enable,
                                                  const ColorMatrix* colorMatrix, const ColorMatrix* grayMatrix,
                                                  ColorMatrixFlags flags) {
  if (!imageattr || type < ColorAdjustTypeDefault || type >= ColorAdjustTypeCount ||
      flags < ColorMatrixFlagsDefault || flags > ColorMatrixFlagsAltGray)
    return InvalidParameter;
  auto* ia = static_cast<ImageAttributes*>(imageattr);
  // Only images are drawn through attributes here; brush, pen and text matrices are kept out.
  if (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap) return Ok;
  if (!enable) {
    ia->hasMatrix = ia->hasGray = false;
    return Ok;
  }
  if (!colorMatrix || (flags == ColorMatrixFlagsAltGray && !grayMatrix)) return InvalidParameter;
  ia->hasMatrix = true;
  ia->matrix = *colorMatrix;
  ia->flags = flags;
  ia->hasGray = grayMatrix != nullptr;
  if (grayMatrix) ia->gray = *grayMatrix;
  return Ok;
}

GpStatus WINAPI GdipSetImageAttributesWrapMode(GpImageAttributes* imageattr, WrapMode wrap, ARGB, BOOL) {
  if (!imageattr || wrap < WrapModeTile || wrap > WrapModeClamp) return InvalidParameter;
  // Clamping is to transparent black whatever the colour given: the colour is kept out.
  static_cast<ImageAttributes*>(imageattr)->wrap = wrap;
  return Ok;
}

GpStatus WINAPI GdipCreateMatrix(GpMatrix** matrix) { return GdipCreateMatrix2(1, 0, 0, 1, 0, 0, matrix); }
GpStatus WINAPI GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix) {
  if (!matrix) return InvalidParameter;
  auto* m = new Matrix;
  cairo_matrix_init(&m->m, m11, m12, m21, m22, dx, dy);
  *matrix = m;
  return Ok;
}
GpStatus WINAPI GdipDeleteMatrix(GpMatrix* matrix) {
  if (!matrix) return InvalidParameter;
  delete matrix;
  return Ok;
}
GpStatus WINAPI GdipGetMatrixElements(const GpMatrix* matrix, REAL* out) {
  if (!matrix || !out) return InvalidParameter;
  const cairo_matrix_t& m = static_cast<const Matrix*>(matrix)->m;
  REAL e[6] = {static_cast<REAL>(m.xx), static_cast<REAL>(m.yx), static_cast<REAL>(m.xy),
               static_cast<REAL>(m.yy), static_cast<REAL>(m.x0), static_cast<REAL>(m.y0)};
  std::copy(e, e + 6, out);
  return Ok;
}

namespace {
// Folds `m` into the world transform: prepended, it applies to points first.
GpStatus Combine(GpGraphics* graphics, const cairo_matrix_t& m, MatrixOrder order) {
  if (!graphics || (order != MatrixOrderPrepend && order != MatrixOrderAppend)) return InvalidParameter;
  cairo_matrix_t& w = G(graphics)->world;
  cairo_matrix_t r;
  if (order == MatrixOrderPrepend) cairo_matrix_multiply(&r, &m, &w);
  else cairo_matrix_multiply(&r, &w, &m);
  w = r;
  return Ok;
}
}  // namespace

GpStatus WINAPI GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
  if (!graphics || !matrix) return InvalidParameter;
  cairo_matrix_t m = static_cast<Matrix*>(matrix)->m;
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return InvalidParameter;  // not invertible
  G(graphics)->world = static_cast<Matrix*>(matrix)->m;
  return Ok;
}
GpStatus WINAPI GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
  if (!graphics || !matrix) return InvalidParameter;
  static_cast<Matrix*>(matrix)->m = G(graphics)->world;
  return Ok;
}
GpStatus WINAPI GdipResetWorldTransform(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  cairo_matrix_init_identity(&G(graphics)->world);
  return Ok;
}
GpStatus WINAPI GdipMultiplyWorldTransform(GpGraphics* graphics, const GpMatrix* matrix, MatrixOrder order) {
  if (!matrix) return InvalidParameter;
  return Combine(graphics, static_cast<const Matrix*>(matrix)->m, order);
}
GpStatus WINAPI GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order) {
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, dx, dy);
  return Combine(graphics, m, order);
}
GpStatus WINAPI GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, MatrixOrder order) {
  if (sx == 0 || sy == 0) return InvalidParameter;
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, sx, sy);
  return Combine(graphics, m, order);
}
GpStatus WINAPI GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order) {
  cairo_matrix_t m;
  cairo_matrix_init_rotate(&m, angle * 3.14159265358979323846 / 180.0);
  return Combine(graphics, m, order);
}


// ---- Compositing, quality and page units -------------------------------------------------------
GpStatus WINAPI GdipSetCompositingMode(GpGraphics* graphics, CompositingMode mode) {
  if (!graphics || (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy)) return InvalidParameter;
  G(graphics)->compositing = mode;
  cairo_set_operator(G(graphics)->cr, OperatorOf(mode));  // for drawing calls that keep the context's operator
  return Ok;
}
GpStatus WINAPI GdipGetCompositingMode(GpGraphics* graphics, CompositingMode* mode) {
  if (!graphics || !mode) return InvalidParameter;
  *mode = G(graphics)->compositing;
  return Ok;
}
GpStatus WINAPI GdipSetCompositingQuality(GpGraphics* graphics, CompositingQuality quality) {
  if (!graphics || quality < CompositingQualityDefault || quality > CompositingQualityAssumeLinear)
    return InvalidParameter;
  G(graphics)->compositingQuality = quality;
  return Ok;
}
GpStatus WINAPI GdipGetCompositingQuality(GpGraphics* graphics, CompositingQuality* quality) {
  if (!graphics || !quality) return InvalidParameter;
  *quality = G(graphics)->compositingQuality;
  return Ok;
}
GpStatus WINAPI GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode mode) {
  if (!graphics || mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf) return InvalidParameter;
  G(graphics)->pixelOffset = mode;
  return Ok;
}
GpStatus WINAPI GdipGetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode* mode) {
  if (!graphics || !mode) return InvalidParameter;
  *mode = G(graphics)->pixelOffset;
  return Ok;
}
GpStatus WINAPI GdipSetPageUnit(GpGraphics* graphics, GpUnit unit) {
  if (!graphics || unit <= UnitWorld || unit > UnitMillimeter) return InvalidParameter;
  G(graphics)->pageUnit = unit;
  UpdatePageTransform(G(graphics));
  return Ok;
}
GpStatus WINAPI GdipGetPageUnit(GpGraphics* graphics, GpUnit* unit) {
  if (!graphics || !unit) return InvalidParameter;
  *unit = G(graphics)->pageUnit;
  return Ok;
}
GpStatus WINAPI GdipSetPageScale(GpGraphics* graphics, REAL scale) {
  if (!graphics || !(scale > 0) || scale > 1000000000.0f) return InvalidParameter;
  G(graphics)->pageScale = scale;
  UpdatePageTransform(G(graphics));
  return Ok;
}
GpStatus WINAPI GdipGetPageScale(GpGraphics* graphics, REAL* scale) {
  if (!graphics || !scale) return InvalidParameter;
  *scale = G(graphics)->pageScale;
  return Ok;
}

namespace {
// The matrix from one coordinate space of the graphics to another.
bool SpaceMatrix(const Graphics* g, GpCoordinateSpace to, GpCoordinateSpace from, cairo_matrix_t* out) {
  auto valid = [](GpCoordinateSpace c) { return c >= CoordinateSpaceWorld && c <= CoordinateSpaceDevice; };
  if (!valid(to) || !valid(from)) return false;
  // Each space to device pixels: world through world and page, page through page.
  cairo_matrix_t toDevice[3];
  toDevice[CoordinateSpaceWorld] = WorldToPixels(g);
  cairo_matrix_t inv = g->device;
  cairo_matrix_invert(&inv);
  cairo_matrix_multiply(&toDevice[CoordinateSpacePage], &g->base, &inv);
  cairo_matrix_init_identity(&toDevice[CoordinateSpaceDevice]);
  cairo_matrix_t back = toDevice[to];
  if (cairo_matrix_invert(&back) != CAIRO_STATUS_SUCCESS) return false;
  cairo_matrix_multiply(out, &toDevice[from], &back);
  return true;
}
}  // namespace

GpStatus WINAPI GdipTransformPoints(GpGraphics* graphics, GpCoordinateSpace to, GpCoordinateSpace from,
                                    GpPointF* points, INT count) {
  if (!graphics || !points || count <= 0) return InvalidParameter;
  cairo_matrix_t m;
  if (!SpaceMatrix(G(graphics), to, from, &m)) return InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    double x = points[i].X, y = points[i].Y;
    cairo_matrix_transform_point(&m, &x, &y);
    points[i] = PointF(static_cast<REAL>(x), static_cast<REAL>(y));
  }
  return Ok;
}
GpStatus WINAPI GdipTransformPointsI(GpGraphics* graphics, GpCoordinateSpace to, GpCoordinateSpace from,
                                     GpPoint* points, INT count) {
  if (!graphics || !points || count <= 0) return InvalidParameter;
  cairo_matrix_t m;
  if (!SpaceMatrix(G(graphics), to, from, &m)) return InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    double x = points[i].X, y = points[i].Y;
    cairo_matrix_transform_point(&m, &x, &y);
    points[i] = Point(RoundedInt(x), RoundedInt(y));
  }
  return Ok;
}

// ---- Image draws at a point and onto parallelograms ---------------------------------------------
GpStatus WINAPI GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y) {
  if (!image) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(image);
  return DrawImage(graphics, image, x, y, b->width, b->height, 0, 0, b->width, b->height, UnitPixel, nullptr);
}
GpStatus WINAPI GdipDrawImagePointRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL sx, REAL sy, REAL sw,
                                       REAL sh, GpUnit unit) {
  return DrawImage(graphics, image, x, y, sw, sh, sx, sy, sw, sh, unit, nullptr);
}
GpStatus WINAPI GdipDrawImagePointsRect(GpGraphics* graphics, GpImage* image, const GpPointF* points, INT count,
                                        REAL sx, REAL sy, REAL sw, REAL sh, GpUnit unit,
                                        const GpImageAttributes* attrs, DrawImageAbort, VOID*) {
  if (!graphics || !image || !points || count != 3) return InvalidParameter;
  return DrawImageAt(graphics, image, points, sx, sy, sw, sh, unit, attrs);
}
GpStatus WINAPI GdipDrawImagePointsRectI(GpGraphics* graphics, GpImage* image, const GpPoint* points, INT count,
                                         INT sx, INT sy, INT sw, INT sh, GpUnit unit, const GpImageAttributes* attrs,
                                         DrawImageAbort callback, VOID* data) {
  if (!points || count != 3) return InvalidParameter;
  PointF f[3];
  for (int i = 0; i < 3; ++i) f[i] = PointF(static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y));
  return GdipDrawImagePointsRect(graphics, image, f, 3, static_cast<REAL>(sx), static_cast<REAL>(sy),
                                 static_cast<REAL>(sw), static_cast<REAL>(sh), unit, attrs, callback, data);
}
GpStatus WINAPI GdipDrawImagePoints(GpGraphics* graphics, GpImage* image, const GpPointF* points, INT count) {
  if (!image) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(image);
  return GdipDrawImagePointsRect(graphics, image, points, count, 0, 0, static_cast<REAL>(b->width),
                                 static_cast<REAL>(b->height), UnitPixel, nullptr, nullptr, nullptr);
}
GpStatus WINAPI GdipDrawImagePointsI(GpGraphics* graphics, GpImage* image, const GpPoint* points, INT count) {
  if (!image) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(image);
  return GdipDrawImagePointsRectI(graphics, image, points, count, 0, 0, b->width, b->height, UnitPixel, nullptr,
                                  nullptr, nullptr);
}

// ---- Matrices ------------------------------------------------------------------------------------
namespace {
cairo_matrix_t& M(GpMatrix* m) { return static_cast<Matrix*>(m)->m; }
const cairo_matrix_t& M(const GpMatrix* m) { return static_cast<const Matrix*>(m)->m; }
// Prepended, `by` applies to points before the matrix; appended, after it.
GpStatus Fold(GpMatrix* matrix, const cairo_matrix_t& by, GpMatrixOrder order) {
  if (!matrix || (order != MatrixOrderPrepend && order != MatrixOrderAppend)) return InvalidParameter;
  cairo_matrix_t r, m = M(matrix);
  if (order == MatrixOrderPrepend) cairo_matrix_multiply(&r, &by, &m);
  else cairo_matrix_multiply(&r, &m, &by);
  M(matrix) = r;
  return Ok;
}
}  // namespace

GpStatus WINAPI GdipCloneMatrix(GpMatrix* matrix, GpMatrix** clone) {
  if (!matrix || !clone) return InvalidParameter;
  auto* c = new Matrix;
  c->m = M(matrix);
  *clone = c;
  return Ok;
}
GpStatus WINAPI GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  if (!matrix) return InvalidParameter;
  cairo_matrix_init(&M(matrix), m11, m12, m21, m22, dx, dy);
  return Ok;
}
GpStatus WINAPI GdipMultiplyMatrix(GpMatrix* matrix, GpMatrix* matrix2, GpMatrixOrder order) {
  if (!matrix2) return InvalidParameter;
  return Fold(matrix, M(matrix2), order);
}
GpStatus WINAPI GdipTranslateMatrix(GpMatrix* matrix, REAL dx, REAL dy, GpMatrixOrder order) {
  cairo_matrix_t t;
  cairo_matrix_init_translate(&t, dx, dy);
  return Fold(matrix, t, order);
}
GpStatus WINAPI GdipScaleMatrix(GpMatrix* matrix, REAL sx, REAL sy, GpMatrixOrder order) {
  cairo_matrix_t t;
  cairo_matrix_init_scale(&t, sx, sy);
  return Fold(matrix, t, order);
}
GpStatus WINAPI GdipRotateMatrix(GpMatrix* matrix, REAL angle, GpMatrixOrder order) {
  cairo_matrix_t t;
  cairo_matrix_init_rotate(&t, angle * 3.14159265358979323846 / 180.0);
  return Fold(matrix, t, order);
}
GpStatus WINAPI GdipShearMatrix(GpMatrix* matrix, REAL shearX, REAL shearY, GpMatrixOrder order) {
  // x' = x + shearX * y, y' = shearY * x + y
  cairo_matrix_t t;
  cairo_matrix_init(&t, 1, shearY, shearX, 1, 0, 0);
  return Fold(matrix, t, order);
}
GpStatus WINAPI GdipInvertMatrix(GpMatrix* matrix) {
  if (!matrix) return InvalidParameter;
  cairo_matrix_t m = M(matrix);
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return InvalidParameter;  // singular: left as it was
  M(matrix) = m;
  return Ok;
}
namespace {
// Moves points (or, for vectors, distances without the translation) through a matrix;
// integer points round to the nearest whole pixel.
template <class P>
GpStatus MatrixPoints(GpMatrix* matrix, P* pts, INT count, bool vectors) {
  if (!matrix || !pts || count <= 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    double x = pts[i].X, y = pts[i].Y;
    if (vectors)
      cairo_matrix_transform_distance(&M(matrix), &x, &y);
    else
      cairo_matrix_transform_point(&M(matrix), &x, &y);
    if constexpr (std::is_same_v<P, GpPoint>)
      pts[i] = Point(RoundedInt(x), RoundedInt(y));
    else
      pts[i] = PointF(static_cast<REAL>(x), static_cast<REAL>(y));
  }
  return Ok;
}
}  // namespace
GpStatus WINAPI GdipTransformMatrixPoints(GpMatrix* matrix, GpPointF* pts, INT count) {
  return MatrixPoints(matrix, pts, count, false);
}
GpStatus WINAPI GdipTransformMatrixPointsI(GpMatrix* matrix, GpPoint* pts, INT count) {
  return MatrixPoints(matrix, pts, count, false);
}
GpStatus WINAPI GdipVectorTransformMatrixPoints(GpMatrix* matrix, GpPointF* pts, INT count) {
  return MatrixPoints(matrix, pts, count, true);
}
GpStatus WINAPI GdipVectorTransformMatrixPointsI(GpMatrix* matrix, GpPoint* pts, INT count) {
  return MatrixPoints(matrix, pts, count, true);
}
GpStatus WINAPI GdipIsMatrixInvertible(const GpMatrix* matrix, BOOL* result) {
  if (!matrix || !result) return InvalidParameter;
  cairo_matrix_t m = M(matrix);
  *result = cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS;
  return Ok;
}
GpStatus WINAPI GdipIsMatrixIdentity(const GpMatrix* matrix, BOOL* result) {
  if (!matrix || !result) return InvalidParameter;
  const cairo_matrix_t& m = M(matrix);
  *result = m.xx == 1 && m.yx == 0 && m.xy == 0 && m.yy == 1 && m.x0 == 0 && m.y0 == 0;
  return Ok;
}
GpStatus WINAPI GdipIsMatrixEqual(const GpMatrix* matrix, const GpMatrix* matrix2, BOOL* result) {
  if (!matrix || !matrix2 || !result) return InvalidParameter;
  const cairo_matrix_t &a = M(matrix), &b = M(matrix2);
  *result = a.xx == b.xx && a.yx == b.yx && a.xy == b.xy && a.yy == b.yy && a.x0 == b.x0 && a.y0 == b.y0;
  return Ok;
}

}  // namespace Gdiplus::DllExports
