// Draws onto a small canvas with geometry read from the input: each step picks an
// operation and reads the integers, floats and modes it needs, so that rectangles,
// points and transforms take any 32-bit value (the ends of an int, NaN, infinities).
// Every call must return (any status) without a crash or a sanitizer report, text and
// clips to paths included.
//
// Input: a sequence of steps, each one byte of operation and then its parameters as
// little-endian 32-bit words (the input ends where the words do).
#include <cstdint>
#include <cstring>

#include <gdiplus.h>

using namespace Gdiplus;

namespace {

// Turns the input bytes into up to 32 GDI+ flat-API calls on a fresh 24 x 16 canvas. The entry
// point reads an operation byte per step through Reader, and the chosen case pulls its own
// parameters from the same cursor, so the meaning of each byte depends on the steps before it.
// Transform, clip and interpolation mode live in the graphics object and carry over from step to
// step, while canvas, brush and pen last for one input. The kit's source image and font family are
// built on first use and shared by later inputs.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  // Past the end this gives 0 and leaves the cursor alone, so a step cut short still finishes,
  // with zeros for its missing parameters.
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Word() {
    std::uint32_t w = 0;
    // Bytes are assembled low first: 01 02 00 00 gives 0x0201. The cast to 32 bits comes before
    // the shift so that the top byte does not shift into the sign of an int.
    for (int i = 0; i < 4; ++i) w |= std::uint32_t(Byte()) << (8 * i);
    return w;
  }
  INT Int() { return static_cast<INT>(Word()); }
  // Either a raw float (any bits) or a small whole number, as the low bit picks.
  REAL Real() {
    std::uint32_t w = Word();
    // The shift drops the selector bit and keeps the sign: 7 gives 3.0 and 0xFFFFFFFF gives -1.0.
    // An even word such as 0x3F800000 is taken bit for bit instead, here 1.0; infinity
    // (0x7F800000) is even too, so it stays reachable.
    if (w & 1) return static_cast<REAL>(static_cast<std::int32_t>(w) >> 1);
    REAL r;
    std::memcpy(&r, &w, sizeof r);
    return r;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Kit {
  ULONG_PTR token = 0;
  GpBitmap* image = nullptr;  // what the image draws draw: 5 x 3 pixels
  GpFontFamily* family = nullptr;
  Kit() {
    GdiplusStartupInput in;
    // GDI+ has to be started before the other calls, so this comes first in the constructor.
    GdiplusStartup(&token, &in, nullptr);
    GdipGetGenericFontFamilySansSerif(&family);
    GdipCreateBitmapFromScan0(5, 3, 0, PixelFormat32bppARGB, nullptr, &image);
    // Gives the 15 pixels distinct colours at half alpha, red growing with x and green with y: x =
    // 4, y = 2 gives 0x80CCAA00.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) GdipBitmapSetPixel(image, x, y, 0x80000000u | (x * 0x330000u) | (y * 0x5500u));
  }
};

Kit& TheKit() {
  static Kit* kit = new Kit();  // lives for the whole run
  return *kit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The longest step, the path clip with its text, takes 104 bytes, so 32 steps use at most 3328
  // and the cap cuts off nothing a run could read.
  if (size > 4096) return 0;
  Kit& kit = TheKit();
  Reader in(data, size);
  GpBitmap* canvas = nullptr;
  GpGraphics* g = nullptr;
  // Leaving here is free of cleanup because the brush, pen and graphics are created only
  // afterwards.
  if (GdipCreateBitmapFromScan0(24, 16, 0, PixelFormat32bppARGB, nullptr, &canvas) != Ok) return 0;
  GdipGetImageGraphicsContext(canvas, &g);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xC0306090u, &brush);
  GpPen* pen = nullptr;
  GdipCreatePen1(0xFF102030u, 1.5f, UnitPixel, &pen);
  static const InterpolationMode kModes[] = {InterpolationModeHighQualityBicubic, InterpolationModeBicubic,
                                             InterpolationModeBilinear, InterpolationModeNearestNeighbor,
                                             InterpolationModeHighQualityBilinear, InterpolationModeDefault};
  // The input is checked only between steps; within one, Reader pads with zeros. The test of g
  // ends the loop at once if the canvas gave no graphics.
  for (int step = 0; step < 32 && in.More() && g; ++step) {
    // Remainders 0 to 16 have their own case and 17 falls to the default, so any byte is a valid
    // operation: 35 % 18 is 17, a translation.
    switch (in.Byte() % 18) {
      case 0:
        GdipSetInterpolationMode(g, kModes[in.Byte() % 6]);
        break;
      case 1: {
        GpMatrix* m = nullptr;
        REAL e[6];
        for (REAL& v : e) v = in.Real();
        if (GdipCreateMatrix2(e[0], e[1], e[2], e[3], e[4], e[5], &m) == Ok) {
          GdipSetWorldTransform(g, m);
          GdipDeleteMatrix(m);
        }
        break;
      }
      case 2: {
        // Declarators in one declaration are evaluated left to right, so the words are consumed in
        // the order written.
        INT x = in.Int(), y = in.Int(), sx = in.Int(), sy = in.Int(), sw = in.Int(), sh = in.Int();
        GdipDrawImagePointRectI(g, kit.image, x, y, sx, sy, sw, sh, UnitPixel);
        break;
      }
      case 3: {
        INT v[8];
        for (INT& i : v) i = in.Int();
        // The first four values are the destination rectangle, the last four the source rectangle
        // in the image.
        GdipDrawImageRectRectI(g, kit.image, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], UnitPixel, nullptr,
                               nullptr, nullptr);
        break;
      }
      case 4: {
        REAL v[8];
        for (REAL& r : v) r = in.Real();
        GdipDrawImageRectRect(g, kit.image, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], UnitPixel, nullptr,
                              nullptr, nullptr);
        break;
      }
      case 5: {
        GpPoint p[3];
        // Three points give the corners of a destination parallelogram: upper left, upper right
        // and lower left. The image may thus be sheared, flipped or flattened to a line.
        for (GpPoint& q : p) q = Point(in.Int(), in.Int());
        GdipDrawImagePointsI(g, kit.image, p, 3);
        break;
      }
      case 6: {
        INT x = in.Int(), y = in.Int(), w = in.Int(), h = in.Int();
        GdipFillRectangleI(g, brush, x, y, w, h);
        break;
      }
      case 7: {
        REAL x = in.Real(), y = in.Real(), w = in.Real(), h = in.Real();
        GdipFillRectangle(g, brush, x, y, w, h);
        break;
      }
      case 8: {
        INT x = in.Int(), y = in.Int(), w = in.Int(), h = in.Int();
        GdipDrawRectangleI(g, pen, x, y, w, h);
        GdipFillEllipseI(g, brush, x, y, w, h);
        break;
      }
      case 9: {
        INT x = in.Int(), y = in.Int(), w = in.Int(), h = in.Int();
        // The remainder keeps the mode within the six CombineMode values, 0 (replace) to 5
        // (complement). The resulting clip stays in force for later steps.
        GdipSetClipRectI(g, x, y, w, h, static_cast<CombineMode>(in.Byte() % 6));
        break;
      }
      case 10:
        GdipResetClip(g);
        break;
      case 11: {
        REAL x = in.Real(), y = in.Real(), sx = in.Real(), sy = in.Real(), sw = in.Real(), sh = in.Real();
        GdipDrawImagePointRect(g, kit.image, x, y, sx, sy, sw, sh, UnitPixel);
        break;
      }
      case 12: {
        GpPath* path = nullptr;
        // This break leaves the switch, not the loop: the parameters stay unread and the next step
        // starts at the byte after this operation.
        if (GdipCreatePath(FillModeAlternate, &path) != Ok) break;
        INT x = in.Int(), y = in.Int(), w = in.Int(), h = in.Int();
        // Both figures share one path with alternate fill, so where rectangle and ellipse overlap
        // the fill leaves a hole.
        GdipAddPathRectangleI(path, x, y, w, h);
        GdipAddPathEllipseI(path, in.Int(), in.Int(), in.Int(), in.Int());
        GdipFillPath(g, brush, path);
        GdipDrawPath(g, pen, path);
        GpRect bounds;
        GdipGetPathWorldBoundsI(path, &bounds, nullptr, nullptr);
        GdipDeletePath(path);
        break;
      }
      case 13: {
        GpRegion* region = nullptr;
        GpRect r(in.Int(), in.Int(), in.Int(), in.Int());
        if (GdipCreateRegionRectI(&r, &region) != Ok) break;
        GpRect other(in.Int(), in.Int(), in.Int(), in.Int());
        GdipCombineRegionRectI(region, &other, static_cast<CombineMode>(in.Byte() % 6));
        GdipTranslateRegionI(region, in.Int(), in.Int());
        GpRect bounds;
        GdipGetRegionBoundsI(region, g, &bounds);
        GdipFillRegion(g, brush, region);
        // The region is deleted just below, but the clip set from it goes on limiting later steps
        // until it is reset or changed.
        GdipSetClipRegion(g, region, CombineModeReplace);
        GdipDeleteRegion(region);
        break;
      }
      case 14: {
        GpPoint p[2] = {Point(in.Int(), in.Int()), Point(in.Int(), in.Int())};
        // The points go from world to device space and are then drawn as world coordinates, so the
        // transform acts twice: under a shift of 5, x = 1 becomes 6 and is drawn at 11.
        GdipTransformPointsI(g, CoordinateSpaceDevice, CoordinateSpaceWorld, p, 2);
        GdipDrawLineI(g, pen, p[0].X, p[0].Y, p[1].X, p[1].Y);
        GpRect clip;
        GdipGetClipBoundsI(g, &clip);
        break;
      }
      case 15: {
        // Text in a layout rectangle: its size in any unit, its style and format flags.
        static const Unit kUnits[] = {UnitWorld, UnitPixel, UnitPoint, UnitInch, UnitDocument, UnitMillimeter};
        GpFont* font = nullptr;
        const REAL em = in.Real();
        const Unit unit = kUnits[in.Byte() % 6];
        // Style is a set of four bits (bold, italic, underline, strikeout), so 0 to 15 covers each
        // combination.
        if (GdipCreateFont(kit.family, em, in.Byte() % 16, unit, &font) != Ok) break;
        GpStringFormat* format = nullptr;
        GdipCreateStringFormat(0, 0, &format);
        if (format) GdipSetStringFormatFlags(format, static_cast<INT>(in.Word()) & 0x7FFF);
        // The three values are the hotkey modes none, show and hide; the ampersand in the longer
        // text gives them something to act on. Without a format neither this byte nor the flags
        // word is read, and the layout starts earlier in the input.
        if (format) GdipSetStringFormatHotkeyPrefix(format, in.Byte() % 3);
        RectF layout(in.Real(), in.Real(), in.Real(), in.Real());
        const char16_t* text = (in.Byte() & 1) ? u"Volume &Mixer\nLine two" : u"W";
        GdipDrawString(g, text, -1, font, &layout, format, brush);
        RectF box;
        GdipMeasureString(g, text, -1, font, &layout, format, &box, nullptr, nullptr);
        if (format) GdipDeleteStringFormat(format);
        GdipDeleteFont(font);
        break;
      }
      case 16: {
        // A clip to a path of a rectangle, an ellipse and lines, combined in any mode.
        GpPath* path = nullptr;
        if (GdipCreatePath((in.Byte() & 1) ? FillModeWinding : FillModeAlternate, &path) != Ok) break;
        GdipAddPathRectangleI(path, in.Int(), in.Int(), in.Int(), in.Int());
        GdipAddPathEllipseI(path, in.Int(), in.Int(), in.Int(), in.Int());
        GpPoint p[3] = {Point(in.Int(), in.Int()), Point(in.Int(), in.Int()), Point(in.Int(), in.Int())};
        GdipAddPathPolygonI(path, p, 3);
        GdipAddPathArcI(path, in.Int(), in.Int(), in.Int(), in.Int(), in.Real(), in.Real());
        if (in.Byte() & 1) {
          const REAL em = in.Real();
          RectF at(in.Real(), in.Real(), in.Real(), in.Real());
          GdipAddPathString(path, u"Ab", -1, kit.family, 0, em, &at, nullptr);
        }
        GdipSetClipPath(g, path, static_cast<CombineMode>(in.Byte() % 6));
        // Fills a canvas-sized rectangle, under the current transform, so that the new clip is
        // used for drawing and not only stored.
        GdipFillRectangleI(g, brush, 0, 0, 24, 16);
        GpRect clip;
        GdipGetClipBoundsI(g, &clip);
        BOOL empty = FALSE;
        GdipIsClipEmpty(g, &empty);
        GdipDeletePath(path);
        break;
      }
      default:
        // Append applies the shift after the existing transform, so the offset is not scaled by
        // it; repeated steps add up.
        GdipTranslateWorldTransform(g, in.Real(), in.Real(), MatrixOrderAppend);
        break;
    }
  }
  GdipDeletePen(pen);
  GdipDeleteBrush(brush);
  // The graphics draws on the canvas, so it is deleted before the bitmap.
  GdipDeleteGraphics(g);
  GdipDisposeImage(canvas);
  return 0;
}
