// Records behind the GDI+ handles. Every bitmap keeps its pixels premultiplied in a
// cairo image surface (what cairo draws with); its declared pixel format says how
// pixel access converts them.
#pragma once

#include <cairo.h>
#include <emmintrin.h>

#include <algorithm>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gdiplus.h>

namespace platform::gdiplus {

// A coordinate rounded to the nearest whole number, saturated at the ends of an int
// (a transform can carry any point past them); no number gives 0.
// A whole number (or any value, truncated) saturated at the ends of an int; no number
// gives 0.
inline INT SaturatedInt(double v) {
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<INT>(v);
}

// The smallest whole rectangle around `f`, its edges and size saturated at the ends of
// an int.
inline Gdiplus::Rect WholeRectAround(const Gdiplus::RectF& f) {
  const double x0 = std::floor(f.X), y0 = std::floor(f.Y);
  const double x1 = std::ceil(static_cast<double>(f.X) + f.Width), y1 = std::ceil(static_cast<double>(f.Y) + f.Height);
  return Gdiplus::Rect(SaturatedInt(x0), SaturatedInt(y0), SaturatedInt(x1 - x0), SaturatedInt(y1 - y0));
}

inline INT RoundedInt(double v) {
  if (!(v == v)) return 0;
  const double r = std::floor(v + 0.5);
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<INT>(r);
}

struct Bitmap : Gdiplus::GpBitmap {
  ~Bitmap() override { cairo_surface_destroy(surface); }
  cairo_surface_t* surface = nullptr;
  Gdiplus::PixelFormat format = PixelFormat32bppARGB;
  int width = 0, height = 0;
  int graphicsOpen = 0;  // Graphics drawing into it
  // GdipBitmapLockBits: the rectangle handed out, in the asked format, in `lockBuf`
  // (or the caller's buffer), written back on unlock when locked for writing.
  bool locked = false;
  Gdiplus::Rect lockRect{};
  UINT lockFlags = 0;
  Gdiplus::PixelFormat lockFormat = 0;
  std::vector<uint32_t> lockBuf;
  // GdipCreateBitmapFromScan0 with the caller's memory: the pixels live there, and
  // each side sees the other's writes at once. Premultiplied rows that run down in
  // memory are drawn in place (`surface` is a view of them); any other format or a
  // negative stride keeps working pixels in `surface`, converted from the caller's
  // memory before every use and back after every change. Only pixels that changed go
  // back (`pulled` holds what was converted), so the rest keep the caller's exact values.
  BYTE* callerBits = nullptr;
  INT callerStride = 0;
  bool inPlace = false;
  std::vector<uint32_t> pulled;
};

// Whole-bitmap and rectangle forms: before reading `surface` (the caller may have
// written its memory) and after writing it. Nothing to do for a bitmap of its own.
void SyncFromCaller(Bitmap* b);
void SyncFromCaller(Bitmap* b, const Gdiplus::Rect& r);
void SyncToCaller(Bitmap* b);
void SyncToCaller(Bitmap* b, const Gdiplus::Rect& r);

// A region as a tree of shapes combined by the six combine modes. Nodes never change
// once made, so copies of a region share them. Every shape carries the matrix that maps
// its own coordinates into the region's.
struct PathOp {
  enum Kind { Move, Line, Arc, Close, Text };
  PathOp(Kind k, std::initializer_list<double> v = {}) : kind(k) {
    std::copy(v.begin(), v.begin() + std::min<size_t>(v.size(), 6), a);
  }
  Kind kind;
  double a[6] = {};
  std::string text, face;
  int style = 0;
};

struct Path : Gdiplus::GpPath {
  Gdiplus::FillMode fill = Gdiplus::FillModeAlternate;
  std::vector<PathOp> ops;
  bool open = false;  // a figure is in progress
  void Point(double x, double y) {
    ops.push_back(PathOp(open ? PathOp::Line : PathOp::Move, {x, y}));
    open = true;
  }
  void Close() {
    if (open) ops.push_back(PathOp(PathOp::Close));
    open = false;
  }
};

// Adds the path to the context's current path (in its user space) and sets its fill rule.
void Replay(cairo_t* cr, const Path& p);
// A box around every point of the path (each arc's box, each text's generous box),
// widened by `grow` of its own units, through `m`, worked out in doubles (cairo's own
// extents wrap far out); false when a coordinate is not a finite number.
bool PathBoxThrough(const cairo_matrix_t& m, const Path& p, double grow, double* x0, double* y0, double* x1,
                    double* y1);

// Past this many device units from the origin cairo's 24.8 fixed-point coordinates
// wrap (a shape there would cover the wrong pixels, cost minutes or crash cairo): such
// geometry is cut in doubles before cairo sees it.
constexpr double kFixedReach = 1 << 22;

// A device-space box in doubles.
struct DeviceBox {
  double x0, y0, x1, y1;
  bool Holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};
using DevicePoint = std::pair<double, double>;
// One figure of a path through a matrix, as device-space points.
struct DeviceFigure {
  std::vector<DevicePoint> points;
  bool closed = false;
};
// The path's figures through `m`, in device space: lines as they are, arcs split into
// chords finely (within a twentieth of a pixel) where they come near `window` and
// coarsely where they stay away from it (their chords stay away too). Text leaves
// its figure and goes to `texts` (null: left out). False when a coordinate is not a
// finite number.
bool FlattenNear(const cairo_matrix_t& m, const Path& p, const DeviceBox& window, std::vector<DeviceFigure>* figures,
                 std::vector<const PathOp*>* texts);
// The closed polygon cut to the box (Sutherland-Hodgman): inside a convex box every
// point keeps its winding number, so a fill there is the same.
std::vector<DevicePoint> CutPolygonToBox(const std::vector<DevicePoint>& in, const DeviceBox& box);
// Adds one operation of a path to the context's current path, in its user space.
void AddPathOp(cairo_t* cr, const PathOp& op);

struct RegionNode {
  enum Kind { Empty, Infinite, Rect, Shape, Combine };
  Kind kind = Empty;
  cairo_matrix_t m;  // Rect and Shape: own coordinates -> region coordinates
  double x = 0, y = 0, w = 0, h = 0;  // Rect
  std::shared_ptr<const Path> path;  // Shape
  Gdiplus::CombineMode mode = Gdiplus::CombineModeReplace;  // Combine: `a` combined with `b`
  std::shared_ptr<const RegionNode> a, b;
};
using RegionTree = std::shared_ptr<const RegionNode>;

RegionTree InfiniteTree();
RegionTree EmptyTree();
RegionTree RectTree(double x, double y, double w, double h);
RegionTree PathTree(const Path& p);
RegionTree CombineTrees(const RegionTree& a, const RegionTree& b, Gdiplus::CombineMode mode);
RegionTree TransformTree(const RegionTree& t, const cairo_matrix_t& m);
bool TreeContains(const RegionTree& t, double x, double y);
bool TreeIsInfinite(const RegionTree& t);

struct Region : Gdiplus::GpRegion {
  RegionTree tree = InfiniteTree();
};

// The largest em in pixels a face is set to on the target: FreeType's limit. Past it
// cairo fails to make the scaled font (and keeps what it allocated for it), so text
// that large is not laid as glyphs.
constexpr double kLargestFaceEm = 65535;

// Whole device pixels, as GDI regions hold them.
struct PixelRect {
  int x0, y0, x1, y1;
};
// The pixels of the region (mapped by `toDevice`) inside the domain, as bands of rectangles.
std::vector<PixelRect> RasterizeTree(const RegionTree& t, const cairo_matrix_t& toDevice, const PixelRect& domain);

struct Graphics : Gdiplus::GpGraphics {
  ~Graphics() override;
  cairo_t* cr = nullptr;
  cairo_surface_t* target = nullptr;
  Bitmap* image = nullptr;  // when drawing into a bitmap
  cairo_matrix_t device;  // graphics pixels -> target pixels (flips bottom-up DIB sections, DC origin)
  cairo_matrix_t base;  // page transform then `device`: what follows the world transform
  cairo_matrix_t world;  // the world transform, applied before `base`
  Gdiplus::InterpolationMode interpolation = Gdiplus::InterpolationModeBilinear;
  Gdiplus::SmoothingMode smoothing = Gdiplus::SmoothingModeNone;
  Gdiplus::CompositingMode compositing = Gdiplus::CompositingModeSourceOver;
  Gdiplus::CompositingQuality compositingQuality = Gdiplus::CompositingQualityHighSpeed;
  Gdiplus::PixelOffsetMode pixelOffset = Gdiplus::PixelOffsetModeHighSpeed;
  Gdiplus::Unit pageUnit = Gdiplus::UnitDisplay;
  Gdiplus::REAL pageScale = 1;
  Gdiplus::TextRenderingHint textHint = Gdiplus::TextRenderingHintSystemDefault;
  // The clip in graphics pixels (after world and page transforms); null when unclipped.
  // It is kept applied to `cr` outside any drawing call's saved state.
  RegionTree clip;
  // `clip` in target pixels as ApplyClip last put it on `cr` (empty when unclipped).
  std::vector<PixelRect> clipPixels;
  // The clip region of the DC the graphics was made on, in target pixels: drawing stays
  // inside it, and the graphics' own clip does not show it.
  std::optional<std::vector<PixelRect>> dcClip;
  struct Saved {
    cairo_matrix_t world;
    Gdiplus::InterpolationMode interpolation;
    Gdiplus::SmoothingMode smoothing;
    Gdiplus::CompositingMode compositing;
    Gdiplus::CompositingQuality compositingQuality;
    Gdiplus::PixelOffsetMode pixelOffset;
    Gdiplus::Unit pageUnit;
    Gdiplus::REAL pageScale;
    Gdiplus::TextRenderingHint textHint;
    RegionTree clip;
  };
  std::vector<Saved> saved;  // GdipSaveGraphics; each entry matches one cairo_save
};

// World -> page -> graphics pixels.
cairo_matrix_t WorldToPixels(const Graphics* g);
// Sets `base` from the page unit and scale and `device`.
void UpdatePageTransform(Graphics* g);
// Puts `g->clip` on the context again (after it changed or a state was restored).
void ApplyClip(Graphics* g);
// The target's pixel extent.
PixelRect TargetExtent(const Graphics* g);

// Every drawing call runs between these: the target may have been written by GDI
// since the last call, and GDI may read it right after. Inside, the context draws in
// world coordinates with the graphics' antialiasing and compositing mode.
struct DrawScope {
  explicit DrawScope(Graphics* g);
  ~DrawScope();
  DrawScope(const DrawScope&) = delete;
  DrawScope& operator=(const DrawScope&) = delete;
  Graphics* g;
  // False when the world and page transforms together cannot be inverted (they map
  // everything onto a line or a point, or hold no numbers): such a draw covers no
  // pixel, and the matrix is not handed to cairo, whose context would stay in error.
  bool drawable = true;
};

// Text outlines for paths, shared with the text code.
std::string Utf8Of(const WCHAR* s, INT length);
const char* FaceOfFamily(const Gdiplus::GpFontFamily* family);

struct Matrix : Gdiplus::GpMatrix {
  cairo_matrix_t m;
};

struct ImageAttributes : Gdiplus::GpImageAttributes {
  bool hasMatrix = false;
  Gdiplus::ColorMatrix matrix{};
  Gdiplus::ColorMatrixFlags flags = Gdiplus::ColorMatrixFlagsDefault;
  bool hasGray = false;
  Gdiplus::ColorMatrix gray{};
  Gdiplus::WrapMode wrap = Gdiplus::WrapModeClamp;  // what image draws see past the source's edges
};

struct SolidFill : Gdiplus::GpSolidFill {
  Gdiplus::ARGB color = 0;
};

struct LineGradient : Gdiplus::GpLineGradient {
  double x1, y1, x2, y2;
  Gdiplus::ARGB c1, c2;
  Gdiplus::WrapMode wrap;
  Gdiplus::RectF rect;  // what GdipGetLineRect answers
};

// Makes the brush the cairo source; false for brush kinds not drawn here.
bool SetBrushSource(cairo_t* cr, const Gdiplus::GpBrush* brush);
// A copy of a brush of a kind drawn here, or null.
Gdiplus::GpBrush* CopyBrush(const Gdiplus::GpBrush* brush);
void SetArgb(cairo_t* cr, Gdiplus::ARGB c);

// Straight ARGB to premultiplied and back, rounding to nearest; a pixel of alpha 0 is 0.
// Each colour byte c becomes (c * a + 127) / 255. Red and blue are worked side by side
// in the two halves of one word, green alone; t / 255 is (t + (t >> 8) + 1) >> 8 for
// every t up to 255 * 255 + 127, and no half carries into the other. Without a branch,
// so that a row of pixels runs as vectors.
inline uint32_t Premultiply(uint32_t argb) {
  const uint32_t a = argb >> 24;
  uint32_t rb = (argb & 0x00FF00FFu) * a + 0x007F007Fu;
  uint32_t g = ((argb >> 8) & 0xFFu) * a + 0x7Fu;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu) + 0x00010001u) >> 8) & 0x00FF00FFu;
  g = (g + (g >> 8) + 1) >> 8;
  return (a << 24) | rb | (g << 8);
}
// Premultiply over a row of n pixels in place, four at a time: the same halves in
// 16-bit lanes, whose products and sums stay below 65,536.
inline void PremultiplyRow(uint32_t* px, size_t n) {
  const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF), greenByte = _mm_set1_epi32(0xFF);
  const __m128i roundRb = _mm_set1_epi32(0x007F007F), roundG = _mm_set1_epi32(0x7F);
  const __m128i one = _mm_set1_epi16(1), alphaByte = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + x));
    const __m128i a = _mm_srli_epi32(p, 24);
    const __m128i aa = _mm_or_si128(a, _mm_slli_epi32(a, 16));  // alpha in both halves
    __m128i rb = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(p, lowBytes), aa), roundRb);
    __m128i g = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(p, 8), greenByte), aa), roundG);
    rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), one), 8);
    g = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(g, _mm_srli_epi16(g, 8)), one), 8), greenByte);
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_and_si128(p, alphaByte), rb), _mm_slli_epi32(g, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + x), out);
  }
  for (; x < n; ++x) px[x] = Premultiply(px[x]);
}
inline uint32_t Unpremultiply(uint32_t p) {
  uint32_t a = p >> 24;
  if (a == 255) return p;
  if (a == 0) return 0;
  uint32_t out = a << 24;
  for (int sh = 0; sh < 24; sh += 8) {
    uint32_t c = (((p >> sh) & 0xFF) * 255 + a / 2) / a;
    out |= (c > 255 ? 255 : c) << sh;
  }
  return out;
}

// Bytes of a Windows file, through the Win32 file layer (drive mapping and all).
bool ReadWholeFile(const WCHAR* path, std::vector<unsigned char>& out, Gdiplus::Status& failure);
// Decoders: premultiplied ARGB32 cairo surface or null. No side may pass kMaxSide.
// Compressed pictures (PNG, JPEG, run-length BMP) can claim any size in a few bytes,
// so they have at most kMaxDecodedPixels pixels, and a PNG or JPEG must carry enough
// compressed data for its size, before any pixel memory is taken.
constexpr int64_t kMaxSide = 1 << 15;
constexpr int64_t kMaxDecodedPixels = int64_t{1} << 24;
cairo_surface_t* DecodePng(const std::vector<unsigned char>& bytes);
cairo_surface_t* DecodeJpeg(const std::vector<unsigned char>& bytes);
// `hasAlpha` says whether the file carried an alpha channel.
cairo_surface_t* DecodeBmp(const std::vector<unsigned char>& bytes, bool& hasAlpha);
cairo_surface_t* DecodeIco(const std::vector<unsigned char>& bytes, bool& hasAlpha);
// The file's format told by its first bytes, then decoded: Ok with the surface,
// UnknownImageFormat for none of the four, OutOfMemory (as GDI+ answers) for a
// damaged file.
Gdiplus::Status DecodeImage(const std::vector<unsigned char>& bytes, cairo_surface_t*& out, bool& hasAlpha);

bool Started();

}  // namespace platform::gdiplus
