// GDI+ as this system uses it: the flat API (Gdip* functions on opaque handles) for
// bitmaps, graphics, brushes and image drawing, and the start-up calls.
#pragma once

#include <windows.h>

namespace Gdiplus {

// The numeric values are part of the flat API's contract, so new entries may not shift them. Ok is
// 0, which lets callers test a status as true for failure; results themselves come back through
// out parameters.
enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};
typedef Status GpStatus;

typedef float REAL;
// Four bytes, from the top: alpha, red, green, blue. 0x80FF0000 is red at about half opacity, 0x80
// being 128 of 255.
typedef DWORD ARGB;
typedef INT PixelFormat;

// The second-lowest byte holds the bits per pixel, 0x20 = 32 in all three. RGB ignores its fourth
// byte, ARGB stores straight colour, and PARGB stores colour already multiplied by alpha: red 255
// at alpha 128 is kept as 128. Mixing up the last two darkens or brightens translucent pixels.
#define PixelFormat32bppRGB 0x00022009
#define PixelFormat32bppARGB 0x0026200A
#define PixelFormat32bppPARGB 0x000E200B

// Enumerations take any int, as the flat API receives them from callers; out-of-range
// values are refused.
enum Unit : int { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5, UnitMillimeter = 6 };
typedef Unit GpUnit;

// The fixed int type matters for the range checks. Without it, converting an int outside the
// enumeration's range is undefined, and a compiler could drop the very test that refuses it. -1 is
// a named value for a mode that cannot be used.
enum InterpolationMode : int {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};

enum SmoothingMode : int {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};

// Points are row vectors, so the left factor acts first. Take an existing shift by 10 and a new
// scale by 2: prepended, x = 1 is scaled to 2 and then shifted to 12; appended, it is shifted to
// 11 and then scaled to 22.
enum MatrixOrder : int { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
// Count equals the number of categories before it, 0 to 4, so it can size an array with one entry
// for each; Any lies beyond that range and must not be used as such an index.
enum ColorAdjustType : int {
  ColorAdjustTypeDefault = 0,
  ColorAdjustTypeBitmap = 1,
  ColorAdjustTypeBrush = 2,
  ColorAdjustTypePen = 3,
  ColorAdjustTypeText = 4,
  ColorAdjustTypeCount = 5,
  ColorAdjustTypeAny = 6,
};
enum ColorMatrixFlags : int { ColorMatrixFlagsDefault = 0, ColorMatrixFlagsSkipGrays = 1, ColorMatrixFlagsAltGray = 2 };
// Row vectors: [r g b a 1] times the matrix, on straight colours scaled to 0..1.
struct ColorMatrix {
  // Indexed [row][column]: output j is the sum of input i times m[i][j]. The diagonal scales and
  // the last row adds, because the fifth input is 1. m[3][3] = 0.5 turns alpha 200 into 100, and
  // m[4][0] = 0.1 raises red by a tenth of full scale. An unchanged picture needs 1 on the whole
  // diagonal and 0 elsewhere.
  REAL m[5][5];
};

// Bits that can be joined: BoldItalic is 1 | 2 = 3, and bold with underline is 1 | 4 = 5. The
// latter has no enumerator, which fits the font functions taking the style as a plain INT.
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleBoldItalic = 3,
                 FontStyleUnderline = 4, FontStyleStrikeout = 8 };
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringFormatFlags {
  StringFormatFlagsDirectionRightToLeft = 0x00000001,
  StringFormatFlagsDirectionVertical = 0x00000002,
  StringFormatFlagsNoFitBlackBox = 0x00000004,
  StringFormatFlagsDisplayFormatControl = 0x00000020,
  StringFormatFlagsNoFontFallback = 0x00000400,
  StringFormatFlagsNoWrap = 0x00001000,
  StringFormatFlagsMeasureTrailingSpaces = 0x00000800,
  StringFormatFlagsLineLimit = 0x00002000,
  StringFormatFlagsNoClip = 0x00004000,
};
enum StringTrimming {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3,
  StringTrimmingEllipsisWord = 4,
  StringTrimmingEllipsisPath = 5,
};
// Concerns an ampersand in the text. For "&File", None draws it as written, Show drops it and
// underlines the F, and Hide drops it without the line.
enum HotkeyPrefix { HotkeyPrefixNone = 0, HotkeyPrefixShow = 1, HotkeyPrefixHide = 2 };
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};
// Value types. Sizes and points add and subtract; rectangles are half-open: they hold
// X <= x < X + Width and Y <= y < Y + Height.
#ifndef REAL_EPSILON
#define REAL_EPSILON 1.192092896e-07F
#endif

class SizeF {
 public:
  SizeF() : Width(0), Height(0) {}
  SizeF(const SizeF& size) = default;
  SizeF(REAL width, REAL height) : Width(width), Height(height) {}
  SizeF& operator=(const SizeF& size) = default;
  SizeF operator+(const SizeF& sz) const { return SizeF(Width + sz.Width, Height + sz.Height); }
  SizeF operator-(const SizeF& sz) const { return SizeF(Width - sz.Width, Height - sz.Height); }
  BOOL Equals(const SizeF& sz) const { return Width == sz.Width && Height == sz.Height; }
  // Both sides have to be zero. A size of 0 by 5 is not empty here, although a rectangle of that
  // size has an empty area.
  BOOL Empty() const { return Width == 0.0f && Height == 0.0f; }
  REAL Width, Height;
};

class Size {
 public:
  Size() : Width(0), Height(0) {}
  Size(const Size& size) = default;
  Size(INT width, INT height) : Width(width), Height(height) {}
  Size& operator=(const Size& size) = default;
  Size operator+(const Size& sz) const { return Size(Width + sz.Width, Height + sz.Height); }
  Size operator-(const Size& sz) const { return Size(Width - sz.Width, Height - sz.Height); }
  BOOL Equals(const Size& sz) const { return Width == sz.Width && Height == sz.Height; }
  BOOL Empty() const { return Width == 0 && Height == 0; }
  INT Width, Height;
};

class PointF {
 public:
  PointF() : X(0), Y(0) {}
  PointF(const PointF& point) = default;
  // Not explicit, so a SizeF converts wherever a PointF is wanted: PointF(1, 2) + SizeF(3, 4)
  // gives (4, 6). The reverse, a SizeF plus a PointF, does not compile, as SizeF has no such
  // conversion.
  PointF(const SizeF& size) : X(size.Width), Y(size.Height) {}
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  PointF& operator=(const PointF& point) = default;
  PointF operator+(const PointF& point) const { return PointF(X + point.X, Y + point.Y); }
  PointF operator-(const PointF& point) const { return PointF(X - point.X, Y - point.Y); }
  BOOL Equals(const PointF& point) const { return X == point.X && Y == point.Y; }
  REAL X, Y;
};
typedef PointF GpPointF;

// Whole-number counterpart of PointF, taken by the point functions whose names end in I. Neither
// type converts to the other, so a caller picks the function that matches its points.
class Point {
 public:
  Point() : X(0), Y(0) {}
  Point(const Point& point) = default;
  Point(const Size& size) : X(size.Width), Y(size.Height) {}
  Point(INT x, INT y) : X(x), Y(y) {}
  Point& operator=(const Point& point) = default;
  Point operator+(const Point& point) const { return Point(X + point.X, Y + point.Y); }
  Point operator-(const Point& point) const { return Point(X - point.X, Y - point.Y); }
  BOOL Equals(const Point& point) const { return X == point.X && Y == point.Y; }
  INT X, Y;
};
typedef Point GpPoint;

// A rectangle is stored as a corner and a size, and right and bottom are worked out on demand. The
// class does not normalise it: a negative size is kept as given and simply counts as empty.
class RectF {
 public:
  RectF() : X(0), Y(0), Width(0), Height(0) {}
  RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
  RectF(const PointF& location, const SizeF& size)
      : X(location.X), Y(location.Y), Width(size.Width), Height(size.Height) {}
  RectF(const RectF& rect) = default;
  RectF& operator=(const RectF& rect) = default;
  // A new copy the caller deletes, as in GDI+.
  RectF* Clone() const { return new RectF(X, Y, Width, Height); }
  VOID GetLocation(PointF* point) const { point->X = X; point->Y = Y; }
  VOID GetSize(SizeF* size) const { size->Width = Width; size->Height = Height; }
  VOID GetBounds(RectF* rect) const { *rect = *this; }
  REAL GetLeft() const { return X; }
  REAL GetTop() const { return Y; }
  // The first x past the rectangle: X = 10 and Width = 5 cover 10 up to, but not including, 15.
  REAL GetRight() const { return X + Width; }
  REAL GetBottom() const { return Y + Height; }
  // Sizes up to about 1.19e-7 count as empty, so a tiny rounding residue from subtracting edges is
  // not taken for a real area. One thin side is enough: 1e-8 by 100 is empty. Negative sizes fall
  // under the same test.
  BOOL IsEmptyArea() const { return Width <= REAL_EPSILON || Height <= REAL_EPSILON; }
  BOOL Equals(const RectF& rect) const {
    return X == rect.X && Y == rect.Y && Width == rect.Width && Height == rect.Height;
  }
  // The open right and bottom edges let neighbours share a border without both claiming a point:
  // (0, 0, 10, 10) and (10, 0, 10, 10) meet at x = 10, which belongs to the second alone. A zero
  // or negative size contains no point.
  BOOL Contains(REAL x, REAL y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
  BOOL Contains(const PointF& pt) const { return Contains(pt.X, pt.Y); }
  // Compares edges, not points, so equal right edges are allowed and a rectangle contains itself.
  // The zero-width rectangle (10, 0, 0, 10) is inside (0, 0, 10, 10), though the point (10, 0) is
  // not.
  BOOL Contains(const RectF& rect) const {
    return X <= rect.X && rect.GetRight() <= GetRight() && Y <= rect.Y && rect.GetBottom() <= GetBottom();
  }
  // Grows on all four sides, so the size changes by twice the amount: (10, 10, 20, 20) by 5
  // becomes (5, 5, 30, 30). Negative amounts shrink and are not stopped at zero; by -15 the same
  // rectangle gets a size of -10.
  VOID Inflate(REAL dx, REAL dy) { X -= dx; Y -= dy; Width += 2 * dx; Height += 2 * dy; }
  VOID Inflate(const PointF& point) { Inflate(point.X, point.Y); }
  // Keeps the common part; false (and an empty result) when there is none.
  BOOL Intersect(const RectF& rect) { return Intersect(*this, *this, rect); }
  // The edges are all read into locals before c is written, because the member form passes the
  // same object as c and a. (0, 0, 10, 10) and (5, 5, 10, 10) give (5, 5, 5, 5). For the disjoint
  // spans 0..10 and 20..30 the left edge is 20 and the right 10, so c gets a width of -10 and the
  // result is false; test the result before using c.
  static BOOL Intersect(RectF& c, const RectF& a, const RectF& b) {
    REAL right = a.GetRight() < b.GetRight() ? a.GetRight() : b.GetRight();
    REAL bottom = a.GetBottom() < b.GetBottom() ? a.GetBottom() : b.GetBottom();
    REAL left = a.GetLeft() > b.GetLeft() ? a.GetLeft() : b.GetLeft();
    REAL top = a.GetTop() > b.GetTop() ? a.GetTop() : b.GetTop();
    c.X = left;
    c.Y = top;
    c.Width = right - left;
    c.Height = bottom - top;
    return !c.IsEmptyArea();
  }
  // Strict comparisons keep touching rectangles apart: 0..10 and 10..15 fail on 10 > 10. No
  // tolerance is applied, so the answer can differ from Intersect: a zero-size rectangle at (5, 5)
  // within (0, 0, 10, 10) is true here, while Intersect reports an empty area.
  BOOL IntersectsWith(const RectF& rect) const {
    return GetLeft() < rect.GetRight() && GetTop() < rect.GetBottom() && GetRight() > rect.GetLeft() &&
           GetBottom() > rect.GetTop();
  }
  // The smallest rectangle holding both; false when that is empty.
  static BOOL Union(RectF& c, const RectF& a, const RectF& b) {
    // An empty input is not skipped and still counts with its position: joining (0, 0, 0, 0) with
    // (10, 10, 5, 5) gives (0, 0, 15, 15). To gather a bounding box, start from the first real
    // rectangle rather than a default one. Locals again allow c to be a or b.
    REAL right = a.GetRight() > b.GetRight() ? a.GetRight() : b.GetRight();
    REAL bottom = a.GetBottom() > b.GetBottom() ? a.GetBottom() : b.GetBottom();
    REAL left = a.GetLeft() < b.GetLeft() ? a.GetLeft() : b.GetLeft();
    REAL top = a.GetTop() < b.GetTop() ? a.GetTop() : b.GetTop();
    c.X = left;
    c.Y = top;
    c.Width = right - left;
    c.Height = bottom - top;
    return !c.IsEmptyArea();
  }
  VOID Offset(const PointF& point) { Offset(point.X, point.Y); }
  VOID Offset(REAL dx, REAL dy) { X += dx; Y += dy; }
  REAL X, Y, Width, Height;
};
typedef RectF GpRectF;

// INT counterpart of RectF, with the same half-open rule and the same public fields. Edges are
// sums of two INTs, so position plus size has to stay in range, as signed overflow is undefined.
class Rect {
 public:
  Rect() : X(0), Y(0), Width(0), Height(0) {}
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
  Rect(const Point& location, const Size& size)
      : X(location.X), Y(location.Y), Width(size.Width), Height(size.Height) {}
  Rect(const Rect& rect) = default;
  Rect& operator=(const Rect& rect) = default;
  Rect* Clone() const { return new Rect(X, Y, Width, Height); }
  VOID GetLocation(Point* point) const { point->X = X; point->Y = Y; }
  VOID GetSize(Size* size) const { size->Width = Width; size->Height = Height; }
  VOID GetBounds(Rect* rect) const { *rect = *this; }
  INT GetLeft() const { return X; }
  INT GetTop() const { return Y; }
  INT GetRight() const { return X + Width; }
  INT GetBottom() const { return Y + Height; }
  // No tolerance is needed with whole numbers: a width of 1 is a real area, 0 and below is not.
  BOOL IsEmptyArea() const { return Width <= 0 || Height <= 0; }
  BOOL Equals(const Rect& rect) const {
    return X == rect.X && Y == rect.Y && Width == rect.Width && Height == rect.Height;
  }
  BOOL Contains(INT x, INT y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
  BOOL Contains(const Point& pt) const { return Contains(pt.X, pt.Y); }
  BOOL Contains(const Rect& rect) const {
    return X <= rect.X && rect.GetRight() <= GetRight() && Y <= rect.Y && rect.GetBottom() <= GetBottom();
  }
  VOID Inflate(INT dx, INT dy) { X -= dx; Y -= dy; Width += 2 * dx; Height += 2 * dy; }
  VOID Inflate(const Point& point) { Inflate(point.X, point.Y); }
  BOOL Intersect(const Rect& rect) { return Intersect(*this, *this, rect); }
  // Works for c being a or b, since c is written last. When there is no overlap, c keeps the
  // negative or zero size that shows it, and the call returns false.
  static BOOL Intersect(Rect& c, const Rect& a, const Rect& b) {
    INT right = a.GetRight() < b.GetRight() ? a.GetRight() : b.GetRight();
    INT bottom = a.GetBottom() < b.GetBottom() ? a.GetBottom() : b.GetBottom();
    INT left = a.GetLeft() > b.GetLeft() ? a.GetLeft() : b.GetLeft();
    INT top = a.GetTop() > b.GetTop() ? a.GetTop() : b.GetTop();
    c.X = left;
    c.Y = top;
    c.Width = right - left;
    c.Height = bottom - top;
    return !c.IsEmptyArea();
  }
  BOOL IntersectsWith(const Rect& rect) const {
    return GetLeft() < rect.GetRight() && GetTop() < rect.GetBottom() && GetRight() > rect.GetLeft() &&
           GetBottom() > rect.GetTop();
  }
  static BOOL Union(Rect& c, const Rect& a, const Rect& b) {
    INT right = a.GetRight() > b.GetRight() ? a.GetRight() : b.GetRight();
    INT bottom = a.GetBottom() > b.GetBottom() ? a.GetBottom() : b.GetBottom();
    INT left = a.GetLeft() < b.GetLeft() ? a.GetLeft() : b.GetLeft();
    INT top = a.GetTop() < b.GetTop() ? a.GetTop() : b.GetTop();
    c.X = left;
    c.Y = top;
    c.Width = right - left;
    c.Height = bottom - top;
    return !c.IsEmptyArea();
  }
  VOID Offset(const Point& point) { Offset(point.X, point.Y); }
  VOID Offset(INT dx, INT dy) { X += dx; Y += dy; }
  INT X, Y, Width, Height;
};
typedef Rect GpRect;

// Matters where outlines overlap. Two nested squares drawn in the same direction leave a hole
// under Alternate, which counts crossings as odd or even, but fill solid under Winding, where the
// inner turn adds up to 2.
enum FillMode : int { FillModeAlternate = 0, FillModeWinding = 1 };
// The region already there is the left operand. With 0..10 there and 5..15 new, Intersect leaves
// 5..10, Xor leaves 0..5 and 10..15, Exclude leaves 0..5 and Complement leaves 10..15; the last
// two are easy to swap.
enum CombineMode : int { CombineModeReplace = 0, CombineModeIntersect = 1, CombineModeUnion = 2, CombineModeXor = 3,
                   CombineModeExclude = 4, CombineModeComplement = 5 };
enum WrapMode : int { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3,
                WrapModeClamp = 4 };
enum LinearGradientMode : int { LinearGradientModeHorizontal = 0, LinearGradientModeVertical = 1,
                          LinearGradientModeForwardDiagonal = 2, LinearGradientModeBackwardDiagonal = 3 };
// SourceOver blends by alpha, so a fully transparent source changes nothing. SourceCopy stores the
// source as it is, alpha included, so the same source erases the target.
enum CompositingMode : int { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };
enum CompositingQuality : int {
  CompositingQualityInvalid = -1,
  CompositingQualityDefault = 0,
  CompositingQualityHighSpeed = 1,
  CompositingQualityHighQuality = 2,
  CompositingQualityGammaCorrected = 3,
  CompositingQualityAssumeLinear = 4,
};
enum PixelOffsetMode : int {
  PixelOffsetModeInvalid = -1,
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};
// Coordinates pass from world through page to device: the world transform gives page coordinates,
// and page unit and scale give device ones. With a shift of 10, pixel units and page scale 2,
// world x = 5 is 15 on the page and 30 on the device.
enum CoordinateSpace : int { CoordinateSpaceWorld = 0, CoordinateSpacePage = 1, CoordinateSpaceDevice = 2 };
typedef CoordinateSpace GpCoordinateSpace;
enum DashStyle : int { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2, DashStyleDashDot = 3,
                 DashStyleDashDotDot = 4, DashStyleCustom = 5 };
typedef DashStyle GpDashStyle;
enum LineJoin : int { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2, LineJoinMiterClipped = 3 };
typedef LineJoin GpLineJoin;
enum LineCap : int {
  LineCapFlat = 0,
  LineCapSquare = 1,
  LineCapRound = 2,
  LineCapTriangle = 3,
  LineCapNoAnchor = 0x10,
  LineCapSquareAnchor = 0x11,
  LineCapRoundAnchor = 0x12,
  LineCapDiamondAnchor = 0x13,
  LineCapArrowAnchor = 0x14,
  LineCapCustom = 0xff,
};
typedef LineCap GpLineCap;
// A GpBrush handle does not show its kind; GdipGetBrushType returns one of these. Check it before
// casting to GpSolidFill or GpLineGradient for the functions that need those types.
enum BrushType : int { BrushTypeSolidColor = 0, BrushTypeHatchFill = 1, BrushTypeTextureFill = 2,
                 BrushTypePathGradient = 3, BrushTypeLinearGradient = 4 };
typedef BrushType GpBrushType;
typedef MatrixOrder GpMatrixOrder;
typedef FillMode GpFillMode;
// Bits for the flags argument of GdipBitmapLockBits; reading and writing together is 1 | 2 = 3.
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };
// Describes locked pixels. Row y begins Stride * y bytes after Scan0, and Stride may exceed the
// row's pixels because of padding or be negative for rows stored bottom up, so step by it and not
// by Width. With Stride 400 and 4 bytes per pixel, pixel (3, 2) is at byte 2 * 400 + 3 * 4 = 812.
struct BitmapData {
  UINT Width;
  UINT Height;
  INT Stride;
  // Typed INT because a member that has the name of the PixelFormat typedef cannot also use that
  // typedef as its type within the class.
  INT PixelFormat;  // a PixelFormat value
  VOID* Scan0;
  UINT_PTR Reserved;
};
typedef UINT GraphicsState;

struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

// Comes before the other calls of the API; the token it stores is what GdiplusShutdown takes.
// Objects still alive have to be deleted before the shutdown.
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);

namespace DllExports {

// Opaque objects behind the flat API; the layer derives its own records from them.
class GpImage {
 public:
  // Virtual, so the layer can delete its own derived record through this base pointer.
  virtual ~GpImage() = default;
 protected:
  // Protected, so callers cannot make a bare handle object; they get pointers from the create
  // functions, and the derived records supply the real data.
  GpImage() = default;
};
// Derives from GpImage, so a bitmap pointer goes without a cast to the functions that take any
// image, such as GdipGetImageWidth and GdipDisposeImage. Locking and pixel access need the
// narrower type.
class GpBitmap : public GpImage {
 protected:
  GpBitmap() = default;
};
class GpGraphics {
 public:
  virtual ~GpGraphics() = default;
 protected:
  GpGraphics() = default;
};
class GpBrush {
 public:
  virtual ~GpBrush() = default;
 protected:
  GpBrush() = default;
};
class GpSolidFill : public GpBrush {
 protected:
  GpSolidFill() = default;
};
class GpMatrix {
 public:
  virtual ~GpMatrix() = default;
 protected:
  GpMatrix() = default;
};
class GpFontFamily {
 public:
  virtual ~GpFontFamily() = default;
 protected:
  GpFontFamily() = default;
};
class GpFont {
 public:
  virtual ~GpFont() = default;
 protected:
  GpFont() = default;
};
class GpStringFormat {
 public:
  virtual ~GpStringFormat() = default;
 protected:
  GpStringFormat() = default;
};
class GpLineGradient : public GpBrush {
 protected:
  GpLineGradient() = default;
};
class GpPen {
 public:
  virtual ~GpPen() = default;
 protected:
  GpPen() = default;
};
class GpPath {
 public:
  virtual ~GpPath() = default;
 protected:
  GpPath() = default;
};
class GpImageAttributes {
 public:
  virtual ~GpImageAttributes() = default;
 protected:
  GpImageAttributes() = default;
};
class GpRegion {
 public:
  virtual ~GpRegion() = default;
 protected:
  GpRegion() = default;
};
typedef void* DrawImageAbort;

// ---- Images and bitmaps ------------------------------------------------------------------
GpStatus WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                          GpBitmap** bitmap);
GpStatus WINAPI GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap);
GpStatus WINAPI GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap);
GpStatus WINAPI GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE hpal, GpBitmap** bitmap);
// The new HBITMAP belongs to the caller, who releases it with DeleteObject. The background colour
// is what shows through translucent pixels.
GpStatus WINAPI GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background);
GpStatus WINAPI GdipDisposeImage(GpImage* image);
GpStatus WINAPI GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus WINAPI GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus WINAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
GpStatus WINAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);
GpStatus WINAPI GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color);
// Gives direct access to the pixels within rect until GdipBitmapUnlockBits. Pass the same
// BitmapData back unchanged: it identifies the locked memory, and pixels written in a converted
// format reach the bitmap only at the unlock.
GpStatus WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                                   BitmapData* lockedBitmapData);
GpStatus WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedBitmapData);

// ---- Graphics ------------------------------------------------------------------------
GpStatus WINAPI GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
// Drawing goes into the image, which has to outlive the graphics made for it.
GpStatus WINAPI GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
// Does not release a device context that the graphics was made from; that stays with the caller.
GpStatus WINAPI GdipDeleteGraphics(GpGraphics* graphics);
// Replaces the pixels instead of blending, so clearing with colour 0 makes a bitmap with alpha
// fully transparent.
GpStatus WINAPI GdipGraphicsClear(GpGraphics* graphics, ARGB color);
GpStatus WINAPI GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode);
GpStatus WINAPI GdipGetInterpolationMode(GpGraphics* graphics, InterpolationMode* mode);
GpStatus WINAPI GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
GpStatus WINAPI GdipGetSmoothingMode(GpGraphics* graphics, SmoothingMode* mode);

// The state value is a bookmark. Restoring it also drops states saved after it, so nested save and
// restore pairs must close in reverse order.
GpStatus WINAPI GdipSaveGraphics(GpGraphics* graphics, GraphicsState* state);
GpStatus WINAPI GdipRestoreGraphics(GpGraphics* graphics, GraphicsState state);
GpStatus WINAPI GdipSetCompositingMode(GpGraphics* graphics, CompositingMode compositingMode);
GpStatus WINAPI GdipGetCompositingMode(GpGraphics* graphics, CompositingMode* compositingMode);
GpStatus WINAPI GdipSetCompositingQuality(GpGraphics* graphics, CompositingQuality compositingQuality);
GpStatus WINAPI GdipGetCompositingQuality(GpGraphics* graphics, CompositingQuality* compositingQuality);
GpStatus WINAPI GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode pixelOffsetMode);
GpStatus WINAPI GdipGetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode* pixelOffsetMode);
GpStatus WINAPI GdipSetPageUnit(GpGraphics* graphics, GpUnit unit);
GpStatus WINAPI GdipGetPageUnit(GpGraphics* graphics, GpUnit* unit);
GpStatus WINAPI GdipSetPageScale(GpGraphics* graphics, REAL scale);
GpStatus WINAPI GdipGetPageScale(GpGraphics* graphics, REAL* scale);
// The destination space is named before the source space, the reverse of reading order, and the
// points are overwritten with their converted values.
GpStatus WINAPI GdipTransformPoints(GpGraphics* graphics, GpCoordinateSpace destSpace, GpCoordinateSpace srcSpace,
                                    GpPointF* points, INT count);
GpStatus WINAPI GdipTransformPointsI(GpGraphics* graphics, GpCoordinateSpace destSpace, GpCoordinateSpace srcSpace,
                                     GpPoint* points, INT count);

GpStatus WINAPI GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y);
GpStatus WINAPI GdipDrawImagePointRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL srcx, REAL srcy,
                                       REAL srcwidth, REAL srcheight, GpUnit srcUnit);
// The parallelogram forms: three points, the image's top-left, top-right and bottom-left.
GpStatus WINAPI GdipDrawImagePoints(GpGraphics* graphics, GpImage* image, const GpPointF* dstpoints, INT count);
// The fourth corner follows from the three given, as second plus third minus first: (0, 0), (10,
// 0) and (2, 5) put it at (12, 5). This allows rotation and shear but no perspective.
GpStatus WINAPI GdipDrawImagePointsI(GpGraphics* graphics, GpImage* image, const GpPoint* dstpoints, INT count);
GpStatus WINAPI GdipDrawImagePointsRect(GpGraphics* graphics, GpImage* image, const GpPointF* points, INT count,
                                        REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, GpUnit srcUnit,
                                        const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                                        VOID* callbackData);
GpStatus WINAPI GdipDrawImagePointsRectI(GpGraphics* graphics, GpImage* image, const GpPoint* points, INT count,
                                         INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                                         const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                                         VOID* callbackData);

GpStatus WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height);
GpStatus WINAPI GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y);
GpStatus WINAPI GdipDrawImagePointRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT srcx, INT srcy,
                                        INT srcwidth, INT srcheight, GpUnit srcUnit);
// Destination first, source second. A source of 10 by 10 into 20 by 20 doubles it; srcUnit applies
// to the source numbers alone, while the destination is in world coordinates.
GpStatus WINAPI GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstx, INT dsty, INT dstwidth,
                                       INT dstheight, INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                                       const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                                       VOID* callbackData);
GpStatus WINAPI GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx, REAL dsty, REAL dstwidth,
                                      REAL dstheight, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                                      GpUnit srcUnit, const GpImageAttributes* imageAttributes,
                                      DrawImageAbort callback, VOID* callbackData);

// ---- Image attributes -------------------------------------------------------------------------
GpStatus WINAPI GdipCreateImageAttributes(GpImageAttributes** imageattr);
GpStatus WINAPI GdipDisposeImageAttributes(GpImageAttributes* imageattr);
// The gray matrix plays a part only with ColorMatrixFlagsAltGray. A false enableFlag switches the
// correction off for that category instead of setting it.
GpStatus WINAPI GdipSetImageAttributesColorMatrix(GpImageAttributes* imageattr, ColorAdjustType type, BOOL enableFlag,
                                                  const ColorMatrix* colorMatrix, const ColorMatrix* grayMatrix,
                                                  ColorMatrixFlags flags);
GpStatus WINAPI GdipSetImageAttributesWrapMode(GpImageAttributes* imageAttr, WrapMode wrap, ARGB argb, BOOL clamp);

// ---- Matrices and world transforms --------------------------------------------------------------
GpStatus WINAPI GdipCreateMatrix(GpMatrix** matrix);
// The mapping is x' = m11 * x + m21 * y + dx and y' = m12 * x + m22 * y + dy. The elements (2, 0,
// 0, 3, 10, 20) take (1, 1) to (12, 23).
GpStatus WINAPI GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix);
GpStatus WINAPI GdipDeleteMatrix(GpMatrix* matrix);
// Writes six values in the order m11, m12, m21, m22, dx, dy, so the array needs room for all six.
GpStatus WINAPI GdipGetMatrixElements(const GpMatrix* matrix, REAL* matrixOut);
GpStatus WINAPI GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
GpStatus WINAPI GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
GpStatus WINAPI GdipResetWorldTransform(GpGraphics* graphics);
GpStatus WINAPI GdipMultiplyWorldTransform(GpGraphics* graphics, const GpMatrix* matrix, MatrixOrder order);
GpStatus WINAPI GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order);
GpStatus WINAPI GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, MatrixOrder order);
// Degrees, clockwise on screen because y grows downward: 90 takes (1, 0) to (0, 1).
GpStatus WINAPI GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order);
GpStatus WINAPI GdipCloneMatrix(GpMatrix* matrix, GpMatrix** cloneMatrix);
GpStatus WINAPI GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
GpStatus WINAPI GdipMultiplyMatrix(GpMatrix* matrix, GpMatrix* matrix2, GpMatrixOrder order);
GpStatus WINAPI GdipTranslateMatrix(GpMatrix* matrix, REAL offsetX, REAL offsetY, GpMatrixOrder order);
GpStatus WINAPI GdipScaleMatrix(GpMatrix* matrix, REAL scaleX, REAL scaleY, GpMatrixOrder order);
GpStatus WINAPI GdipRotateMatrix(GpMatrix* matrix, REAL angle, GpMatrixOrder order);
GpStatus WINAPI GdipShearMatrix(GpMatrix* matrix, REAL shearX, REAL shearY, GpMatrixOrder order);
// Impossible when m11 * m22 - m12 * m21 is 0, as after scaling one axis by 0;
// GdipIsMatrixInvertible tells this beforehand.
GpStatus WINAPI GdipInvertMatrix(GpMatrix* matrix);
GpStatus WINAPI GdipTransformMatrixPoints(GpMatrix* matrix, GpPointF* pts, INT count);
GpStatus WINAPI GdipTransformMatrixPointsI(GpMatrix* matrix, GpPoint* pts, INT count);
// Leaves out dx and dy, as fits distances and directions. The matrix (2, 0, 0, 3, 10, 20) turns
// vector (1, 1) into (2, 3), where the point form gives (12, 23).
GpStatus WINAPI GdipVectorTransformMatrixPoints(GpMatrix* matrix, GpPointF* pts, INT count);
GpStatus WINAPI GdipVectorTransformMatrixPointsI(GpMatrix* matrix, GpPoint* pts, INT count);
GpStatus WINAPI GdipIsMatrixInvertible(const GpMatrix* matrix, BOOL* result);
GpStatus WINAPI GdipIsMatrixIdentity(const GpMatrix* matrix, BOOL* result);
GpStatus WINAPI GdipIsMatrixEqual(const GpMatrix* matrix, const GpMatrix* matrix2, BOOL* result);

// ---- Fonts and text ------------------------------------------------------------------------------
GpStatus WINAPI GdipCreateFontFamilyFromName(const WCHAR* name, void* fontCollection, GpFontFamily** fontFamily);
GpStatus WINAPI GdipGetGenericFontFamilySansSerif(GpFontFamily** nativeFamily);
GpStatus WINAPI GdipGetGenericFontFamilySerif(GpFontFamily** nativeFamily);
GpStatus WINAPI GdipDeleteFontFamily(GpFontFamily* fontFamily);
// The em size is read in the given unit: 12 with UnitPoint is 12 / 72 inch, or 16 pixels at 96
// dpi, while 12 with UnitPixel stays 12.
GpStatus WINAPI GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style, Unit unit, GpFont** font);
GpStatus WINAPI GdipDeleteFont(GpFont* font);
GpStatus WINAPI GdipGetFontSize(GpFont* font, REAL* size);
GpStatus WINAPI GdipCreateStringFormat(INT formatAttributes, WORD language, GpStringFormat** format);
GpStatus WINAPI GdipDeleteStringFormat(GpStringFormat* format);
// Sets the whole mask, so to add one flag, read the old value and join the two with |.
GpStatus WINAPI GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
GpStatus WINAPI GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align);
GpStatus WINAPI GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align);
GpStatus WINAPI GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint mode);
GpStatus WINAPI GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                                  const RectF* layoutRect, const GpStringFormat* stringFormat, RectF* boundingBox,
                                  INT* codepointsFitted, INT* linesFilled);
GpStatus WINAPI GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                               const RectF* layoutRect, const GpStringFormat* stringFormat, const GpBrush* brush);
GpStatus WINAPI GdipGetTextRenderingHint(GpGraphics* graphics, TextRenderingHint* mode);

GpStatus WINAPI GdipGetGenericFontFamilyMonospace(GpFontFamily** nativeFamily);
GpStatus WINAPI GdipCloneFontFamily(GpFontFamily* fontFamily, GpFontFamily** clonedFontFamily);
// `name` receives at most LF_FACESIZE characters, terminator included.
GpStatus WINAPI GdipGetFamilyName(const GpFontFamily* family, WCHAR name[LF_FACESIZE], LANGID language);
GpStatus WINAPI GdipIsStyleAvailable(const GpFontFamily* family, INT style, BOOL* isStyleAvailable);
// Given in font design units, like the three metrics below; divide those by the em height to scale
// them. With an em height of 2048 and an ascent of 1536, a 16-pixel font has an ascent of 16 *
// 1536 / 2048 = 12 pixels.
GpStatus WINAPI GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* emHeight);
GpStatus WINAPI GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* cellAscent);
GpStatus WINAPI GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* cellDescent);
GpStatus WINAPI GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* lineSpacing);

GpStatus WINAPI GdipCreateFontFromDC(HDC hdc, GpFont** font);
GpStatus WINAPI GdipCreateFontFromLogfontW(HDC hdc, const LOGFONTW* logfont, GpFont** font);
GpStatus WINAPI GdipCloneFont(GpFont* font, GpFont** cloneFont);
GpStatus WINAPI GdipGetFamily(GpFont* font, GpFontFamily** family);
GpStatus WINAPI GdipGetFontStyle(GpFont* font, INT* style);
GpStatus WINAPI GdipGetFontUnit(GpFont* font, Unit* unit);
// Line spacing in the graphics' world units; with a null graphics, in pixels at 96 dpi.
GpStatus WINAPI GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, REAL* height);
GpStatus WINAPI GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height);
GpStatus WINAPI GdipGetLogFontW(GpFont* font, GpGraphics* graphics, LOGFONTW* logfontW);

// The generic formats are process-wide objects: changes to them are seen by every later
// caller, and GdipDeleteStringFormat leaves them alone.
GpStatus WINAPI GdipStringFormatGetGenericDefault(GpStringFormat** format);
GpStatus WINAPI GdipStringFormatGetGenericTypographic(GpStringFormat** format);
// The way to adapt a generic format: change the copy, and other users of the shared object see
// nothing.
GpStatus WINAPI GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** newFormat);
GpStatus WINAPI GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags);
GpStatus WINAPI GdipGetStringFormatAlign(const GpStringFormat* format, StringAlignment* align);
GpStatus WINAPI GdipGetStringFormatLineAlign(const GpStringFormat* format, StringAlignment* align);
GpStatus WINAPI GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming);
GpStatus WINAPI GdipGetStringFormatTrimming(const GpStringFormat* format, StringTrimming* trimming);
GpStatus WINAPI GdipSetStringFormatHotkeyPrefix(GpStringFormat* format, INT hotkeyPrefix);
GpStatus WINAPI GdipGetStringFormatHotkeyPrefix(const GpStringFormat* format, INT* hotkeyPrefix);

// ---- Paths, pens and clips --------------------------------------------------------------------------
GpStatus WINAPI GdipCreatePath(FillMode brushMode, GpPath** path);
GpStatus WINAPI GdipDeletePath(GpPath* path);
GpStatus WINAPI GdipStartPathFigure(GpPath* path);
// Joins the figure's last point to its first, giving a proper line join there; starting a new
// figure leaves the old one open.
GpStatus WINAPI GdipClosePathFigure(GpPath* path);
GpStatus WINAPI GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus WINAPI GdipAddPathLineI(GpPath* path, INT x1, INT y1, INT x2, INT y2);
// The rectangle bounds the full ellipse, and angles are degrees clockwise from the positive x
// axis. Start 180 with sweep 90 runs from the left middle to the top middle, the top-left corner
// of a rounded box. If the figure is open, a line joins its last point to the arc's start.
GpStatus WINAPI GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
GpStatus WINAPI GdipAddPathArcI(GpPath* path, INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle);
GpStatus WINAPI GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipAddPathRectangleI(GpPath* path, INT x, INT y, INT width, INT height);
GpStatus WINAPI GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipAddPathEllipseI(GpPath* path, INT x, INT y, INT width, INT height);
GpStatus WINAPI GdipAddPathPolygon(GpPath* path, const GpPointF* points, INT count);
GpStatus WINAPI GdipAddPathPolygonI(GpPath* path, const GpPoint* points, INT count);
// The outline of the text in the family's face (em size in world units) at the
// layout rectangle's top-left.
GpStatus WINAPI GdipAddPathStringI(GpPath* path, const WCHAR* string, INT length, const GpFontFamily* family,
                                   INT style, REAL emSize, const Rect* layoutRect, const GpStringFormat* format);
GpStatus WINAPI GdipAddPathString(GpPath* path, const WCHAR* string, INT length, const GpFontFamily* family, INT style,
                                  REAL emSize, const RectF* layoutRect, const GpStringFormat* format);
// Open figures are filled as if closed; GdipDrawPath strokes only the segments there are.
GpStatus WINAPI GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
GpStatus WINAPI GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
GpStatus WINAPI GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
GpStatus WINAPI GdipDeletePen(GpPen* pen);
// Combined with the clip already set, which is the left operand; CombineModeReplace ignores it.
GpStatus WINAPI GdipSetClipPath(GpGraphics* graphics, GpPath* path, CombineMode combineMode);
GpStatus WINAPI GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode combineMode);
GpStatus WINAPI GdipSetClipRectI(GpGraphics* graphics, INT x, INT y, INT width, INT height, CombineMode combineMode);
GpStatus WINAPI GdipResetClip(GpGraphics* graphics);
GpStatus WINAPI GdipSetClipRegion(GpGraphics* graphics, GpRegion* region, CombineMode combineMode);
// The clip in world coordinates of the present world transform.
GpStatus WINAPI GdipGetClip(GpGraphics* graphics, GpRegion* region);
GpStatus WINAPI GdipGetClipBounds(GpGraphics* graphics, GpRectF* rect);
GpStatus WINAPI GdipGetClipBoundsI(GpGraphics* graphics, GpRect* rect);
GpStatus WINAPI GdipIsClipEmpty(GpGraphics* graphics, BOOL* result);
GpStatus WINAPI GdipIsVisiblePoint(GpGraphics* graphics, REAL x, REAL y, BOOL* result);
GpStatus WINAPI GdipIsVisiblePointI(GpGraphics* graphics, INT x, INT y, BOOL* result);
GpStatus WINAPI GdipTranslateClip(GpGraphics* graphics, REAL dx, REAL dy);
GpStatus WINAPI GdipTranslateClipI(GpGraphics* graphics, INT dx, INT dy);

GpStatus WINAPI GdipClonePath(GpPath* path, GpPath** clonePath);
GpStatus WINAPI GdipResetPath(GpPath* path);
GpStatus WINAPI GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen);
GpStatus WINAPI GdipGetPathWorldBoundsI(GpPath* path, GpRect* bounds, const GpMatrix* matrix, const GpPen* pen);
GpStatus WINAPI GdipIsVisiblePathPoint(GpPath* path, REAL x, REAL y, GpGraphics* graphics, BOOL* result);
GpStatus WINAPI GdipIsVisiblePathPointI(GpPath* path, INT x, INT y, GpGraphics* graphics, BOOL* result);

GpStatus WINAPI GdipCreatePen2(GpBrush* brush, REAL width, GpUnit unit, GpPen** pen);
GpStatus WINAPI GdipClonePen(GpPen* pen, GpPen** clonepen);
GpStatus WINAPI GdipSetPenWidth(GpPen* pen, REAL width);
GpStatus WINAPI GdipGetPenWidth(GpPen* pen, REAL* width);
GpStatus WINAPI GdipSetPenColor(GpPen* pen, ARGB argb);
GpStatus WINAPI GdipGetPenColor(GpPen* pen, ARGB* argb);
GpStatus WINAPI GdipSetPenBrushFill(GpPen* pen, GpBrush* brush);
GpStatus WINAPI GdipGetPenBrushFill(GpPen* pen, GpBrush** brush);
GpStatus WINAPI GdipSetPenDashStyle(GpPen* pen, GpDashStyle dashstyle);
GpStatus WINAPI GdipGetPenDashStyle(GpPen* pen, GpDashStyle* dashstyle);
GpStatus WINAPI GdipSetPenLineJoin(GpPen* pen, GpLineJoin lineJoin);
GpStatus WINAPI GdipGetPenLineJoin(GpPen* pen, GpLineJoin* lineJoin);
GpStatus WINAPI GdipSetPenStartCap(GpPen* pen, GpLineCap startCap);
GpStatus WINAPI GdipGetPenStartCap(GpPen* pen, GpLineCap* startCap);
GpStatus WINAPI GdipSetPenEndCap(GpPen* pen, GpLineCap endCap);
GpStatus WINAPI GdipGetPenEndCap(GpPen* pen, GpLineCap* endCap);

// ---- Shapes ------------------------------------------------------------------------------------------
GpStatus WINAPI GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus WINAPI GdipDrawLineI(GpGraphics* graphics, GpPen* pen, INT x1, INT y1, INT x2, INT y2);
// Draws count - 1 segments, so 4 points give 3 lines; GdipDrawPolygon adds the closing one and
// gives 4.
GpStatus WINAPI GdipDrawLines(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count);
GpStatus WINAPI GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count);
GpStatus WINAPI GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
// The outline runs along x + width, so a one-pixel pen on (0, 0, 10, 10) touches columns 0 to 10,
// one more than GdipFillRectangleI covers.
GpStatus WINAPI GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height);
GpStatus WINAPI GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipDrawEllipseI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height);
GpStatus WINAPI GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipFillEllipseI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height);
GpStatus WINAPI GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height,
                            REAL startAngle, REAL sweepAngle);
GpStatus WINAPI GdipDrawArcI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height, REAL startAngle,
                             REAL sweepAngle);
GpStatus WINAPI GdipDrawPolygon(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count);
GpStatus WINAPI GdipDrawPolygonI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count);
GpStatus WINAPI GdipFillPolygon(GpGraphics* graphics, GpBrush* brush, const GpPointF* points, INT count,
                                GpFillMode fillMode);
GpStatus WINAPI GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, INT count,
                                 GpFillMode fillMode);
GpStatus WINAPI GdipFillPolygon2(GpGraphics* graphics, GpBrush* brush, const GpPointF* points, INT count);
GpStatus WINAPI GdipFillPolygon2I(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, INT count);

// ---- Regions -----------------------------------------------------------------------------------------
GpStatus WINAPI GdipCreateRegion(GpRegion** region);
GpStatus WINAPI GdipCreateRegionRect(const GpRectF* rect, GpRegion** region);
GpStatus WINAPI GdipCreateRegionRectI(const GpRect* rect, GpRegion** region);
GpStatus WINAPI GdipCreateRegionPath(GpPath* path, GpRegion** region);
GpStatus WINAPI GdipCloneRegion(GpRegion* region, GpRegion** cloneRegion);
GpStatus WINAPI GdipDeleteRegion(GpRegion* region);
// An infinite region is the neutral start for intersecting, an empty one the neutral start for a
// union.
GpStatus WINAPI GdipSetInfinite(GpRegion* region);
GpStatus WINAPI GdipSetEmpty(GpRegion* region);
GpStatus WINAPI GdipCombineRegionRect(GpRegion* region, const GpRectF* rect, CombineMode combineMode);
GpStatus WINAPI GdipCombineRegionRectI(GpRegion* region, const GpRect* rect, CombineMode combineMode);
GpStatus WINAPI GdipCombineRegionPath(GpRegion* region, GpPath* path, CombineMode combineMode);
// The result replaces the first region, which is the left operand for Exclude and Complement; the
// second stays as it was.
GpStatus WINAPI GdipCombineRegionRegion(GpRegion* region, GpRegion* region2, CombineMode combineMode);
GpStatus WINAPI GdipTranslateRegion(GpRegion* region, REAL dx, REAL dy);
GpStatus WINAPI GdipTranslateRegionI(GpRegion* region, INT dx, INT dy);
GpStatus WINAPI GdipTransformRegion(GpRegion* region, GpMatrix* matrix);
GpStatus WINAPI GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, GpRectF* rect);
GpStatus WINAPI GdipGetRegionBoundsI(GpRegion* region, GpGraphics* graphics, GpRect* rect);
GpStatus WINAPI GdipIsEmptyRegion(GpRegion* region, GpGraphics* graphics, BOOL* result);
GpStatus WINAPI GdipIsInfiniteRegion(GpRegion* region, GpGraphics* graphics, BOOL* result);
GpStatus WINAPI GdipIsVisibleRegionPoint(GpRegion* region, REAL x, REAL y, GpGraphics* graphics, BOOL* result);
GpStatus WINAPI GdipIsVisibleRegionPointI(GpRegion* region, INT x, INT y, GpGraphics* graphics, BOOL* result);
GpStatus WINAPI GdipFillRegion(GpGraphics* graphics, GpBrush* brush, GpRegion* region);
GpStatus WINAPI GdipCreateLineBrush(const GpPointF* point1, const GpPointF* point2, ARGB color1, ARGB color2,
                                    WrapMode wrapMode, GpLineGradient** lineGradient);
GpStatus WINAPI GdipCreateLineBrushFromRect(const GpRectF* rect, ARGB color1, ARGB color2, LinearGradientMode mode,
                                            WrapMode wrapMode, GpLineGradient** lineGradient);

// ---- Brushes and fills ----------------------------------------------------------------------
GpStatus WINAPI GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
GpStatus WINAPI GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color);
GpStatus WINAPI GdipSetSolidFillColor(GpSolidFill* brush, ARGB color);
GpStatus WINAPI GdipCloneBrush(GpBrush* brush, GpBrush** cloneBrush);
GpStatus WINAPI GdipGetBrushType(GpBrush* brush, GpBrushType* type);
// Writes two ARGB values, start colour then end colour, so a single variable is too small.
GpStatus WINAPI GdipGetLineColors(GpLineGradient* brush, ARGB* colors);
GpStatus WINAPI GdipSetLineColors(GpLineGradient* brush, ARGB color1, ARGB color2);
GpStatus WINAPI GdipGetLineRect(GpLineGradient* brush, GpRectF* rect);
GpStatus WINAPI GdipGetLineWrapMode(GpLineGradient* brush, WrapMode* wrapmode);
GpStatus WINAPI GdipSetLineWrapMode(GpLineGradient* brush, WrapMode wrapmode);
// Takes the base type, so it is the release call for solid and gradient brushes alike.
GpStatus WINAPI GdipDeleteBrush(GpBrush* brush);
// Covers x up to but not x + width, so neighbouring fills share an edge without overlap.
GpStatus WINAPI GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus WINAPI GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height);

}  // namespace DllExports

using namespace DllExports;

}  // namespace Gdiplus

#include <gdipluswrappers.h>
