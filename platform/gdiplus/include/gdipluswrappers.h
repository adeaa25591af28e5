// The GDI+ classes over the flat API: each object owns one native handle, calls the
// Gdip* functions inline and keeps the last failing status of its calls, which
// GetLastStatus() answers and resets to Ok. A constructor whose flat call fails leaves
// a null handle and that status; every later call on it then fails with
// InvalidParameter instead of crashing. Objects cannot be copied; Clone() makes a new
// one the caller deletes.
#pragma once

// The layer's own sources name their records Bitmap, Graphics, ... and see only the
// flat API.
#ifndef GDIPLUS_FLAT_API_ONLY

#include <gdiplus.h>

#include <cstddef>
#include <new>

namespace Gdiplus {

class Graphics;
class Image;
class Bitmap;
class Brush;
class SolidBrush;
class LinearGradientBrush;
class Pen;
class Matrix;
class GraphicsPath;
class Region;
class FontFamily;
class Font;
class FontCollection;
class StringFormat;
class ImageAttributes;

// Objects of these classes come from the heap GDI+ allocates from; plain new and
// delete stand in for it.
class GdiplusBase {
 public:
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void* operator new[](std::size_t size) { return ::operator new[](size); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
  static void operator delete[](void* p) noexcept { ::operator delete[](p); }
};

// ---- Colours ---------------------------------------------------------------------------
class Color {
 public:
  Color() : Argb(static_cast<ARGB>(Black)) {}
  Color(BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(a, r, g, b)) {}
  Color(ARGB argb) : Argb(argb) {}  // NOLINT: implicit, as in GDI+

  BYTE GetAlpha() const { return static_cast<BYTE>(Argb >> AlphaShift); }
  BYTE GetA() const { return GetAlpha(); }
  BYTE GetRed() const { return static_cast<BYTE>(Argb >> RedShift); }
  BYTE GetR() const { return GetRed(); }
  BYTE GetGreen() const { return static_cast<BYTE>(Argb >> GreenShift); }
  BYTE GetG() const { return GetGreen(); }
  BYTE GetBlue() const { return static_cast<BYTE>(Argb >> BlueShift); }
  BYTE GetB() const { return GetBlue(); }
  ARGB GetValue() const { return Argb; }
  VOID SetValue(ARGB argb) { Argb = argb; }
  // COLORREF is 0x00BBGGRR; the colour made from one is opaque.
  VOID SetFromCOLORREF(COLORREF rgb) {
    Argb = MakeARGB(255, static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16));
  }
  COLORREF ToCOLORREF() const {
    return static_cast<COLORREF>(GetRed()) | (static_cast<COLORREF>(GetGreen()) << 8) |
           (static_cast<COLORREF>(GetBlue()) << 16);
  }
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << AlphaShift) | (static_cast<ARGB>(r) << RedShift) |
           (static_cast<ARGB>(g) << GreenShift) | (static_cast<ARGB>(b) << BlueShift);
  }

  enum : ARGB {
    Black = 0xFF000000u,
    White = 0xFFFFFFFFu,
    Transparent = 0x00FFFFFFu,
    Red = 0xFFFF0000u,
    Lime = 0xFF00FF00u,
    Green = 0xFF008000u,
    Blue = 0xFF0000FFu,
    Yellow = 0xFFFFFF00u,
    Cyan = 0xFF00FFFFu,
    Magenta = 0xFFFF00FFu,
    Gray = 0xFF808080u,
    DarkGray = 0xFFA9A9A9u,
    LightGray = 0xFFD3D3D3u,
    Silver = 0xFFC0C0C0u,
    Navy = 0xFF000080u,
    Maroon = 0xFF800000u,
    Purple = 0xFF800080u,
    Teal = 0xFF008080u,
    Olive = 0xFF808000u,
    Orange = 0xFFFFA500u,
  };
  enum { AlphaShift = 24, RedShift = 16, GreenShift = 8, BlueShift = 0 };
  enum : ARGB { AlphaMask = 0xFF000000u, RedMask = 0x00FF0000u, GreenMask = 0x0000FF00u, BlueMask = 0x000000FFu };

 protected:
  ARGB Argb;
};

// ---- Matrices ----------------------------------------------------------------------------
class Matrix : public GdiplusBase {
 public:
  friend class Graphics;
  friend class GraphicsPath;
  friend class Region;

  // The identity.
  Matrix() : nativeMatrix(nullptr), lastResult(Ok) { lastResult = DllExports::GdipCreateMatrix(&nativeMatrix); }
  Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) : nativeMatrix(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateMatrix2(m11, m12, m21, m22, dx, dy, &nativeMatrix);
  }
  ~Matrix() { DllExports::GdipDeleteMatrix(nativeMatrix); }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  Matrix* Clone() const {
    GpMatrix* clone = nullptr;
    SetStatus(DllExports::GdipCloneMatrix(nativeMatrix, &clone));
    return new Matrix(clone, lastResult);
  }
  // Six elements: m11, m12, m21, m22, dx, dy.
  Status GetElements(REAL* m) const { return SetStatus(DllExports::GdipGetMatrixElements(nativeMatrix, m)); }
  Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
    return SetStatus(DllExports::GdipSetMatrixElements(nativeMatrix, m11, m12, m21, m22, dx, dy));
  }
  REAL OffsetX() const {
    REAL m[6] = {0, 0, 0, 0, 0, 0};
    return GetElements(m) == Ok ? m[4] : 0.0f;
  }
  REAL OffsetY() const {
    REAL m[6] = {0, 0, 0, 0, 0, 0};
    return GetElements(m) == Ok ? m[5] : 0.0f;
  }
  Status Reset() { return SetStatus(DllExports::GdipSetMatrixElements(nativeMatrix, 1, 0, 0, 1, 0, 0)); }
  Status Multiply(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipMultiplyMatrix(nativeMatrix, matrix ? matrix->nativeMatrix : nullptr, order));
  }
  Status Translate(REAL offsetX, REAL offsetY, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, offsetX, offsetY, order));
  }
  Status Scale(REAL scaleX, REAL scaleY, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipScaleMatrix(nativeMatrix, scaleX, scaleY, order));
  }
  Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipRotateMatrix(nativeMatrix, angle, order));
  }
  // A rotation about `center`: translate there, rotate, translate back.
  Status RotateAt(REAL angle, const PointF& center, MatrixOrder order = MatrixOrderPrepend) {
    if (order == MatrixOrderPrepend) {
      SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, center.X, center.Y, order));
      SetStatus(DllExports::GdipRotateMatrix(nativeMatrix, angle, order));
      return SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, -center.X, -center.Y, order));
    }
    SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, -center.X, -center.Y, order));
    SetStatus(DllExports::GdipRotateMatrix(nativeMatrix, angle, order));
    return SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, center.X, center.Y, order));
  }
  Status Shear(REAL shearX, REAL shearY, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipShearMatrix(nativeMatrix, shearX, shearY, order));
  }
  Status Invert() { return SetStatus(DllExports::GdipInvertMatrix(nativeMatrix)); }
  Status TransformPoints(PointF* pts, INT count = 1) const {
    return SetStatus(DllExports::GdipTransformMatrixPoints(nativeMatrix, pts, count));
  }
  Status TransformPoints(Point* pts, INT count = 1) const {
    return SetStatus(DllExports::GdipTransformMatrixPointsI(nativeMatrix, pts, count));
  }
  Status TransformVectors(PointF* pts, INT count = 1) const {
    return SetStatus(DllExports::GdipVectorTransformMatrixPoints(nativeMatrix, pts, count));
  }
  Status TransformVectors(Point* pts, INT count = 1) const {
    return SetStatus(DllExports::GdipVectorTransformMatrixPointsI(nativeMatrix, pts, count));
  }
  BOOL IsInvertible() const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsMatrixInvertible(nativeMatrix, &result));
    return result;
  }
  BOOL IsIdentity() const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsMatrixIdentity(nativeMatrix, &result));
    return result;
  }
  BOOL Equals(const Matrix* matrix) const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsMatrixEqual(nativeMatrix, matrix ? matrix->nativeMatrix : nullptr, &result));
    return result;
  }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Matrix(GpMatrix* native, Status status) : nativeMatrix(native), lastResult(status) {}
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpMatrix* nativeMatrix;
  mutable Status lastResult;
};

// ---- Image attributes --------------------------------------------------------------------------
class ImageAttributes : public GdiplusBase {
 public:
  friend class Graphics;

  ImageAttributes() : nativeImageAttr(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateImageAttributes(&nativeImageAttr);
  }
  ~ImageAttributes() { DllExports::GdipDisposeImageAttributes(nativeImageAttr); }
  ImageAttributes(const ImageAttributes&) = delete;
  ImageAttributes& operator=(const ImageAttributes&) = delete;

  Status SetColorMatrix(const ColorMatrix* colorMatrix, ColorMatrixFlags mode = ColorMatrixFlagsDefault,
                        ColorAdjustType type = ColorAdjustTypeDefault) {
    return SetStatus(
        DllExports::GdipSetImageAttributesColorMatrix(nativeImageAttr, type, TRUE, colorMatrix, nullptr, mode));
  }
  Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault) {
    return SetStatus(DllExports::GdipSetImageAttributesColorMatrix(nativeImageAttr, type, FALSE, nullptr, nullptr,
                                                                   ColorMatrixFlagsDefault));
  }
  Status SetColorMatrices(const ColorMatrix* colorMatrix, const ColorMatrix* grayMatrix,
                          ColorMatrixFlags mode = ColorMatrixFlagsDefault,
                          ColorAdjustType type = ColorAdjustTypeDefault) {
    return SetStatus(
        DllExports::GdipSetImageAttributesColorMatrix(nativeImageAttr, type, TRUE, colorMatrix, grayMatrix, mode));
  }
  Status ClearColorMatrices(ColorAdjustType type = ColorAdjustTypeDefault) { return ClearColorMatrix(type); }
  Status SetWrapMode(WrapMode wrap, const Color& color = Color(), BOOL clamp = FALSE) {
    return SetStatus(DllExports::GdipSetImageAttributesWrapMode(nativeImageAttr, wrap, color.GetValue(), clamp));
  }
  // Drops every adjustment this object holds for `type`: the colour matrix is the one
  // adjustment kept here.
  Status Reset(ColorAdjustType type = ColorAdjustTypeDefault) { return ClearColorMatrix(type); }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpImageAttributes* nativeImageAttr;
  mutable Status lastResult;
};

// ---- Images --------------------------------------------------------------------------------
class Image : public GdiplusBase {
 public:
  friend class Graphics;

  // Every image read here is a bitmap, so a file image is made as one.
  explicit Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE)
      : nativeImage(nullptr), lastResult(Ok) {
    (void)useEmbeddedColorManagement;
    GpBitmap* bitmap = nullptr;
    lastResult = DllExports::GdipCreateBitmapFromFile(filename, &bitmap);
    nativeImage = bitmap;
  }
  static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE) {
    return new Image(filename, useEmbeddedColorManagement);
  }
  virtual ~Image() { DllExports::GdipDisposeImage(nativeImage); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  UINT GetWidth() {
    UINT width = 0;
    SetStatus(DllExports::GdipGetImageWidth(nativeImage, &width));
    return width;
  }
  UINT GetHeight() {
    UINT height = 0;
    SetStatus(DllExports::GdipGetImageHeight(nativeImage, &height));
    return height;
  }
  PixelFormat GetPixelFormat() {
    PixelFormat format = 0;
    SetStatus(DllExports::GdipGetImagePixelFormat(nativeImage, &format));
    return format;
  }
  // A copy of the whole image in its own format; on failure an image without a
  // handle that holds the failing status.
  virtual Image* Clone() {
    UINT width = 0, height = 0;
    PixelFormat format = 0;
    GpBitmap* copy = nullptr;
    Status status = DllExports::GdipGetImageWidth(nativeImage, &width);
    if (status == Ok) status = DllExports::GdipGetImageHeight(nativeImage, &height);
    if (status == Ok) status = DllExports::GdipGetImagePixelFormat(nativeImage, &format);
    if (status == Ok) {
      Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
      status = CopyArea(nativeImage, all, format, &copy);
    }
    SetStatus(status);
    return new Image(copy, status);
  }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Image() : nativeImage(nullptr), lastResult(Ok) {}
  Image(GpImage* native, Status status) : nativeImage(native), lastResult(status) {}
  VOID SetNativeImage(GpImage* native) { nativeImage = native; }
  // The pixels of `rect` read in `format` into a new bitmap of that format: every
  // image here is a bitmap, so a copy goes through a read lock.
  static Status CopyArea(GpImage* image, const Rect& rect, PixelFormat format, GpBitmap** copy) {
    *copy = nullptr;
    auto* source = static_cast<GpBitmap*>(image);
    BitmapData data{};
    Status status = DllExports::GdipBitmapLockBits(source, &rect, ImageLockModeRead, format, &data);
    if (status != Ok) return status;
    // A bitmap over the lock's memory would draw into it: the copy gets pixels of its
    // own, written from the read lock through a write lock on the caller's buffer.
    status = DllExports::GdipCreateBitmapFromScan0(static_cast<INT>(data.Width), static_cast<INT>(data.Height), 0,
                                                   format, nullptr, copy);
    if (status == Ok) {
      BitmapData fill = data;
      status = DllExports::GdipBitmapLockBits(*copy, nullptr, ImageLockModeWrite | ImageLockModeUserInputBuf, format,
                                              &fill);
      if (status == Ok) status = DllExports::GdipBitmapUnlockBits(*copy, &fill);
      if (status != Ok) {
        DllExports::GdipDisposeImage(*copy);
        *copy = nullptr;
      }
    }
    DllExports::GdipBitmapUnlockBits(source, &data);
    return status;
  }
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpImage* nativeImage;
  mutable Status lastResult;
};

class Bitmap : public Image {
 public:
  friend class Graphics;

  explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE) {
    (void)useEmbeddedColorManagement;
    GpBitmap* bitmap = nullptr;
    lastResult = DllExports::GdipCreateBitmapFromFile(filename, &bitmap);
    SetNativeImage(bitmap);
  }
  // A new bitmap over a copy of `scan0`'s pixels, or cleared when `scan0` is null.
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
    GpBitmap* bitmap = nullptr;
    lastResult = DllExports::GdipCreateBitmapFromScan0(width, height, stride, format, scan0, &bitmap);
    SetNativeImage(bitmap);
  }
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB) {
    GpBitmap* bitmap = nullptr;
    lastResult = DllExports::GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap);
    SetNativeImage(bitmap);
  }
  inline Bitmap(INT width, INT height, Graphics* target);
  Bitmap(HBITMAP hbm, HPALETTE hpal) {
    GpBitmap* bitmap = nullptr;
    lastResult = DllExports::GdipCreateBitmapFromHBITMAP(hbm, hpal, &bitmap);
    SetNativeImage(bitmap);
  }
  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE) {
    return new Bitmap(filename, useEmbeddedColorManagement);
  }
  static Bitmap* FromHBITMAP(HBITMAP hbm, HPALETTE hpal) { return new Bitmap(hbm, hpal); }

  // A DIB section the caller deletes, the pixels composed over `colorBackground`.
  Status GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn) {
    return SetStatus(DllExports::GdipCreateHBITMAPFromBitmap(NativeBitmap(), hbmReturn, colorBackground.GetValue()));
  }
  Status GetPixel(INT x, INT y, Color* color) {
    ARGB argb = 0;
    Status status = SetStatus(DllExports::GdipBitmapGetPixel(NativeBitmap(), x, y, &argb));
    if (status == Ok && color) color->SetValue(argb);
    return status;
  }
  Status SetPixel(INT x, INT y, const Color& color) {
    return SetStatus(DllExports::GdipBitmapSetPixel(NativeBitmap(), x, y, color.GetValue()));
  }
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* lockedBitmapData) {
    return SetStatus(DllExports::GdipBitmapLockBits(NativeBitmap(), rect, flags, format, lockedBitmapData));
  }
  Status UnlockBits(BitmapData* lockedBitmapData) {
    return SetStatus(DllExports::GdipBitmapUnlockBits(NativeBitmap(), lockedBitmapData));
  }
  using Image::Clone;  // the whole image
  // A copy of the area in `format`; null (and the failing status kept) when the area
  // is not inside the bitmap or cannot be read.
  Bitmap* Clone(const Rect& rect, PixelFormat format) {
    GpBitmap* copy = nullptr;
    if (SetStatus(CopyArea(nativeImage, rect, format, &copy)) != Ok) return nullptr;
    return new Bitmap(copy, Ok);
  }
  Bitmap* Clone(INT x, INT y, INT width, INT height, PixelFormat format) {
    return Clone(Rect(x, y, width, height), format);
  }
  // Whole pixels only: the area is rounded to the nearest pixel edges.
  Bitmap* Clone(const RectF& rect, PixelFormat format) {
    auto round = [](REAL v) { return static_cast<INT>(v < 0 ? v - 0.5f : v + 0.5f); };
    INT left = round(rect.X), top = round(rect.Y);
    return Clone(Rect(left, top, round(rect.X + rect.Width) - left, round(rect.Y + rect.Height) - top), format);
  }
  Bitmap* Clone(REAL x, REAL y, REAL width, REAL height, PixelFormat format) {
    return Clone(RectF(x, y, width, height), format);
  }

 protected:
  Bitmap(GpBitmap* native, Status status) : Image(native, status) {}
  GpBitmap* NativeBitmap() const { return static_cast<GpBitmap*>(nativeImage); }
};

// ---- Brushes ---------------------------------------------------------------------------------
class Brush : public GdiplusBase {
 public:
  friend class Graphics;
  friend class Pen;

  virtual ~Brush() { DllExports::GdipDeleteBrush(nativeBrush); }
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;

  virtual Brush* Clone() const {
    GpBrush* clone = nullptr;
    SetStatus(DllExports::GdipCloneBrush(nativeBrush, &clone));
    return new Brush(clone, lastResult);
  }
  BrushType GetType() const {
    BrushType type = static_cast<BrushType>(-1);
    SetStatus(DllExports::GdipGetBrushType(nativeBrush, &type));
    return type;
  }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Brush() : nativeBrush(nullptr), lastResult(Ok) {}
  Brush(GpBrush* native, Status status) : nativeBrush(native), lastResult(status) {}
  VOID SetNativeBrush(GpBrush* native) { nativeBrush = native; }
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpBrush* nativeBrush;
  mutable Status lastResult;
};

class SolidBrush : public Brush {
 public:
  friend class Pen;
  explicit SolidBrush(const Color& color) {
    GpSolidFill* brush = nullptr;
    lastResult = DllExports::GdipCreateSolidFill(color.GetValue(), &brush);
    SetNativeBrush(brush);
  }
  Status GetColor(Color* color) const {
    ARGB argb = 0;
    Status status = SetStatus(DllExports::GdipGetSolidFillColor(NativeFill(), &argb));
    if (status == Ok && color) color->SetValue(argb);
    return status;
  }
  Status SetColor(const Color& color) {
    return SetStatus(DllExports::GdipSetSolidFillColor(NativeFill(), color.GetValue()));
  }

 protected:
  SolidBrush(GpBrush* native, Status status) : Brush(native, status) {}
  GpSolidFill* NativeFill() const { return static_cast<GpSolidFill*>(nativeBrush); }
};

class LinearGradientBrush : public Brush {
 public:
  friend class Pen;
  LinearGradientBrush(const PointF& point1, const PointF& point2, const Color& color1, const Color& color2) {
    GpLineGradient* brush = nullptr;
    lastResult = DllExports::GdipCreateLineBrush(&point1, &point2, color1.GetValue(), color2.GetValue(),
                                                 WrapModeTile, &brush);
    SetNativeBrush(brush);
  }
  LinearGradientBrush(const Point& point1, const Point& point2, const Color& color1, const Color& color2)
      : LinearGradientBrush(PointF(static_cast<REAL>(point1.X), static_cast<REAL>(point1.Y)),
                            PointF(static_cast<REAL>(point2.X), static_cast<REAL>(point2.Y)), color1, color2) {}
  LinearGradientBrush(const RectF& rect, const Color& color1, const Color& color2, LinearGradientMode mode) {
    GpLineGradient* brush = nullptr;
    lastResult = DllExports::GdipCreateLineBrushFromRect(&rect, color1.GetValue(), color2.GetValue(), mode,
                                                         WrapModeTile, &brush);
    SetNativeBrush(brush);
  }
  LinearGradientBrush(const Rect& rect, const Color& color1, const Color& color2, LinearGradientMode mode)
      : LinearGradientBrush(RectF(static_cast<REAL>(rect.X), static_cast<REAL>(rect.Y),
                                  static_cast<REAL>(rect.Width), static_cast<REAL>(rect.Height)),
                            color1, color2, mode) {}

  Status SetLinearColors(const Color& color1, const Color& color2) {
    return SetStatus(DllExports::GdipSetLineColors(NativeGradient(), color1.GetValue(), color2.GetValue()));
  }
  // Two colours: start and end.
  Status GetLinearColors(Color* colors) const {
    ARGB argb[2] = {0, 0};
    Status status = SetStatus(DllExports::GdipGetLineColors(NativeGradient(), argb));
    if (status == Ok && colors) {
      colors[0].SetValue(argb[0]);
      colors[1].SetValue(argb[1]);
    }
    return status;
  }
  Status GetRectangle(RectF* rect) const { return SetStatus(DllExports::GdipGetLineRect(NativeGradient(), rect)); }
  Status SetWrapMode(WrapMode wrapMode) {
    return SetStatus(DllExports::GdipSetLineWrapMode(NativeGradient(), wrapMode));
  }
  WrapMode GetWrapMode() const {
    WrapMode mode = WrapModeTile;
    SetStatus(DllExports::GdipGetLineWrapMode(NativeGradient(), &mode));
    return mode;
  }

 protected:
  LinearGradientBrush(GpBrush* native, Status status) : Brush(native, status) {}
  GpLineGradient* NativeGradient() const { return static_cast<GpLineGradient*>(nativeBrush); }
};

// ---- Pens ----------------------------------------------------------------------------------
class Pen : public GdiplusBase {
 public:
  friend class Graphics;
  friend class GraphicsPath;

  Pen(const Color& color, REAL width = 1.0f) : nativePen(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreatePen1(color.GetValue(), width, UnitWorld, &nativePen);
  }
  Pen(const Brush* brush, REAL width = 1.0f) : nativePen(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreatePen2(brush ? brush->nativeBrush : nullptr, width, UnitWorld, &nativePen);
  }
  ~Pen() { DllExports::GdipDeletePen(nativePen); }
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;

  Pen* Clone() const {
    GpPen* clone = nullptr;
    SetStatus(DllExports::GdipClonePen(nativePen, &clone));
    return new Pen(clone, lastResult);
  }
  Status SetWidth(REAL width) { return SetStatus(DllExports::GdipSetPenWidth(nativePen, width)); }
  REAL GetWidth() const {
    REAL width = 0;
    SetStatus(DllExports::GdipGetPenWidth(nativePen, &width));
    return width;
  }
  Status SetColor(const Color& color) { return SetStatus(DllExports::GdipSetPenColor(nativePen, color.GetValue())); }
  Status GetColor(Color* color) const {
    ARGB argb = 0;
    Status status = SetStatus(DllExports::GdipGetPenColor(nativePen, &argb));
    if (status == Ok && color) color->SetValue(argb);
    return status;
  }
  Status SetBrush(const Brush* brush) {
    return SetStatus(DllExports::GdipSetPenBrushFill(nativePen, brush ? brush->nativeBrush : nullptr));
  }
  // A new brush of the pen's fill, of its own kind, that the caller deletes; null when
  // the pen has none.
  Brush* GetBrush() const {
    GpBrush* native = nullptr;
    if (SetStatus(DllExports::GdipGetPenBrushFill(nativePen, &native)) != Ok || !native) return nullptr;
    BrushType type = BrushTypeSolidColor;
    DllExports::GdipGetBrushType(native, &type);
    if (type == BrushTypeSolidColor) return new SolidBrush(native, Ok);
    if (type == BrushTypeLinearGradient) return new LinearGradientBrush(native, Ok);
    return new Brush(native, Ok);
  }
  Status SetDashStyle(DashStyle dashStyle) { return SetStatus(DllExports::GdipSetPenDashStyle(nativePen, dashStyle)); }
  DashStyle GetDashStyle() const {
    DashStyle style = DashStyleSolid;
    SetStatus(DllExports::GdipGetPenDashStyle(nativePen, &style));
    return style;
  }
  Status SetLineJoin(LineJoin lineJoin) { return SetStatus(DllExports::GdipSetPenLineJoin(nativePen, lineJoin)); }
  LineJoin GetLineJoin() const {
    LineJoin join = LineJoinMiter;
    SetStatus(DllExports::GdipGetPenLineJoin(nativePen, &join));
    return join;
  }
  Status SetStartCap(LineCap startCap) { return SetStatus(DllExports::GdipSetPenStartCap(nativePen, startCap)); }
  Status SetEndCap(LineCap endCap) { return SetStatus(DllExports::GdipSetPenEndCap(nativePen, endCap)); }
  LineCap GetStartCap() const {
    LineCap cap = LineCapFlat;
    SetStatus(DllExports::GdipGetPenStartCap(nativePen, &cap));
    return cap;
  }
  LineCap GetEndCap() const {
    LineCap cap = LineCapFlat;
    SetStatus(DllExports::GdipGetPenEndCap(nativePen, &cap));
    return cap;
  }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Pen(GpPen* native, Status status) : nativePen(native), lastResult(status) {}
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpPen* nativePen;
  mutable Status lastResult;
};

// ---- Fonts and string formats --------------------------------------------------------------------
class FontFamily : public GdiplusBase {
 public:
  friend class Font;
  friend class GraphicsPath;

  // No family: IsAvailable() answers FALSE.
  FontFamily() : nativeFamily(nullptr), lastResult(Ok) {}
  explicit FontFamily(const WCHAR* name, const FontCollection* fontCollection = nullptr)
      : nativeFamily(nullptr), lastResult(Ok) {
    (void)fontCollection;
    lastResult = DllExports::GdipCreateFontFamilyFromName(name, nullptr, &nativeFamily);
  }
  ~FontFamily() { DllExports::GdipDeleteFontFamily(nativeFamily); }
  FontFamily(const FontFamily&) = delete;
  FontFamily& operator=(const FontFamily&) = delete;

  // Process-wide families; the caller must not delete them.
  static const FontFamily* GenericSansSerif() {
    static const FontFamily family(DllExports::GdipGetGenericFontFamilySansSerif);
    return &family;
  }
  static const FontFamily* GenericSerif() {
    static const FontFamily family(DllExports::GdipGetGenericFontFamilySerif);
    return &family;
  }
  static const FontFamily* GenericMonospace() {
    static const FontFamily family(DllExports::GdipGetGenericFontFamilyMonospace);
    return &family;
  }

  FontFamily* Clone() const {
    GpFontFamily* clone = nullptr;
    SetStatus(DllExports::GdipCloneFontFamily(nativeFamily, &clone));
    return new FontFamily(clone, lastResult);
  }
  Status GetFamilyName(WCHAR name[LF_FACESIZE], LANGID language = 0) const {
    return SetStatus(DllExports::GdipGetFamilyName(nativeFamily, name, language));
  }
  BOOL IsAvailable() const { return nativeFamily != nullptr; }
  BOOL IsStyleAvailable(INT style) const {
    BOOL result = FALSE;
    return SetStatus(DllExports::GdipIsStyleAvailable(nativeFamily, style, &result)) == Ok ? result : FALSE;
  }
  UINT16 GetEmHeight(INT style) const {
    UINT16 value = 0;
    SetStatus(DllExports::GdipGetEmHeight(nativeFamily, style, &value));
    return value;
  }
  UINT16 GetCellAscent(INT style) const {
    UINT16 value = 0;
    SetStatus(DllExports::GdipGetCellAscent(nativeFamily, style, &value));
    return value;
  }
  UINT16 GetCellDescent(INT style) const {
    UINT16 value = 0;
    SetStatus(DllExports::GdipGetCellDescent(nativeFamily, style, &value));
    return value;
  }
  UINT16 GetLineSpacing(INT style) const {
    UINT16 value = 0;
    SetStatus(DllExports::GdipGetLineSpacing(nativeFamily, style, &value));
    return value;
  }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  FontFamily(GpFontFamily* native, Status status) : nativeFamily(native), lastResult(status) {}
  explicit FontFamily(GpStatus(WINAPI* generic)(GpFontFamily**)) : nativeFamily(nullptr), lastResult(Ok) {
    lastResult = generic(&nativeFamily);
  }
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpFontFamily* nativeFamily;
  mutable Status lastResult;
};

class Font : public GdiplusBase {
 public:
  friend class Graphics;

  explicit Font(HDC hdc) : nativeFont(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateFontFromDC(hdc, &nativeFont);
  }
  Font(HDC hdc, const LOGFONTW* logfont) : nativeFont(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateFontFromLogfontW(hdc, logfont, &nativeFont);
  }
  // The font the DC would select for `hfont`.
  Font(HDC hdc, HFONT hfont) : nativeFont(nullptr), lastResult(Ok) {
    LOGFONTW logfont{};
    if (hfont && GetObjectW(hfont, sizeof(logfont), &logfont) != 0)
      lastResult = DllExports::GdipCreateFontFromLogfontW(hdc, &logfont, &nativeFont);
    else
      lastResult = DllExports::GdipCreateFontFromDC(hdc, &nativeFont);
  }
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint)
      : nativeFont(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateFont(family ? family->nativeFamily : nullptr, emSize, style, unit, &nativeFont);
  }
  // A family name that is not installed falls back to the generic sans-serif family.
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection* fontCollection = nullptr)
      : nativeFont(nullptr), lastResult(Ok) {
    FontFamily family(familyName, fontCollection);
    const FontFamily* use = family.IsAvailable() ? &family : FontFamily::GenericSansSerif();
    lastResult = DllExports::GdipCreateFont(use->nativeFamily, emSize, style, unit, &nativeFont);
  }
  ~Font() { DllExports::GdipDeleteFont(nativeFont); }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  Font* Clone() const {
    GpFont* clone = nullptr;
    SetStatus(DllExports::GdipCloneFont(nativeFont, &clone));
    return new Font(clone, lastResult);
  }
  inline Status GetLogFontW(const Graphics* g, LOGFONTW* logfontW) const;
  Status GetFamily(FontFamily* family) const {
    if (!family) return SetStatus(InvalidParameter);
    GpFontFamily* native = nullptr;
    Status status = SetStatus(DllExports::GdipGetFamily(nativeFont, &native));
    if (status == Ok) {
      DllExports::GdipDeleteFontFamily(family->nativeFamily);
      family->nativeFamily = native;
    }
    family->lastResult = status;
    return status;
  }
  BOOL IsAvailable() const { return nativeFont != nullptr; }
  INT GetStyle() const {
    INT style = 0;
    SetStatus(DllExports::GdipGetFontStyle(nativeFont, &style));
    return style;
  }
  REAL GetSize() const {
    REAL size = 0;
    SetStatus(DllExports::GdipGetFontSize(nativeFont, &size));
    return size;
  }
  Unit GetUnit() const {
    Unit unit = UnitPoint;
    SetStatus(DllExports::GdipGetFontUnit(nativeFont, &unit));
    return unit;
  }
  // Line spacing in the graphics' unit; a null graphics measures at 96 dpi.
  inline REAL GetHeight(const Graphics* graphics) const;
  REAL GetHeight(REAL dpi) const {
    REAL height = 0;
    SetStatus(DllExports::GdipGetFontHeightGivenDPI(nativeFont, dpi, &height));
    return height;
  }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Font(GpFont* native, Status status) : nativeFont(native), lastResult(status) {}
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpFont* nativeFont;
  mutable Status lastResult;
};

class StringFormat : public GdiplusBase {
 public:
  friend class Graphics;
  friend class GraphicsPath;

  explicit StringFormat(INT formatFlags = 0, LANGID language = 0) : nativeFormat(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateStringFormat(formatFlags, language, &nativeFormat);
  }
  explicit StringFormat(const StringFormat* format) : nativeFormat(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCloneStringFormat(format ? format->nativeFormat : nullptr, &nativeFormat);
  }
  ~StringFormat() { DllExports::GdipDeleteStringFormat(nativeFormat); }
  StringFormat(const StringFormat&) = delete;
  StringFormat& operator=(const StringFormat&) = delete;

  // Process-wide formats; the caller must not delete them.
  static const StringFormat* GenericDefault() {
    static const StringFormat format(DllExports::GdipStringFormatGetGenericDefault);
    return &format;
  }
  static const StringFormat* GenericTypographic() {
    static const StringFormat format(DllExports::GdipStringFormatGetGenericTypographic);
    return &format;
  }

  StringFormat* Clone() const {
    GpStringFormat* clone = nullptr;
    SetStatus(DllExports::GdipCloneStringFormat(nativeFormat, &clone));
    return new StringFormat(clone, lastResult);
  }
  Status SetFormatFlags(INT flags) { return SetStatus(DllExports::GdipSetStringFormatFlags(nativeFormat, flags)); }
  INT GetFormatFlags() const {
    INT flags = 0;
    SetStatus(DllExports::GdipGetStringFormatFlags(nativeFormat, &flags));
    return flags;
  }
  Status SetAlignment(StringAlignment align) {
    return SetStatus(DllExports::GdipSetStringFormatAlign(nativeFormat, align));
  }
  StringAlignment GetAlignment() const {
    StringAlignment align = StringAlignmentNear;
    SetStatus(DllExports::GdipGetStringFormatAlign(nativeFormat, &align));
    return align;
  }
  Status SetLineAlignment(StringAlignment align) {
    return SetStatus(DllExports::GdipSetStringFormatLineAlign(nativeFormat, align));
  }
  StringAlignment GetLineAlignment() const {
    StringAlignment align = StringAlignmentNear;
    SetStatus(DllExports::GdipGetStringFormatLineAlign(nativeFormat, &align));
    return align;
  }
  Status SetTrimming(StringTrimming trimming) {
    return SetStatus(DllExports::GdipSetStringFormatTrimming(nativeFormat, trimming));
  }
  StringTrimming GetTrimming() const {
    StringTrimming trimming = StringTrimmingNone;
    SetStatus(DllExports::GdipGetStringFormatTrimming(nativeFormat, &trimming));
    return trimming;
  }
  Status SetHotkeyPrefix(HotkeyPrefix hotkeyPrefix) {
    return SetStatus(DllExports::GdipSetStringFormatHotkeyPrefix(nativeFormat, static_cast<INT>(hotkeyPrefix)));
  }
  HotkeyPrefix GetHotkeyPrefix() const {
    INT prefix = HotkeyPrefixNone;
    SetStatus(DllExports::GdipGetStringFormatHotkeyPrefix(nativeFormat, &prefix));
    return static_cast<HotkeyPrefix>(prefix);
  }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  StringFormat(GpStringFormat* native, Status status) : nativeFormat(native), lastResult(status) {}
  explicit StringFormat(GpStatus(WINAPI* generic)(GpStringFormat**)) : nativeFormat(nullptr), lastResult(Ok) {
    lastResult = generic(&nativeFormat);
  }
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpStringFormat* nativeFormat;
  mutable Status lastResult;
};

// ---- Paths ------------------------------------------------------------------------------
class GraphicsPath : public GdiplusBase {
 public:
  friend class Graphics;
  friend class Region;

  explicit GraphicsPath(FillMode fillMode = FillModeAlternate) : nativePath(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreatePath(fillMode, &nativePath);
  }
  ~GraphicsPath() { DllExports::GdipDeletePath(nativePath); }
  GraphicsPath(const GraphicsPath&) = delete;
  GraphicsPath& operator=(const GraphicsPath&) = delete;

  GraphicsPath* Clone() const {
    GpPath* clone = nullptr;
    SetStatus(DllExports::GdipClonePath(nativePath, &clone));
    return new GraphicsPath(clone, lastResult);
  }
  Status Reset() { return SetStatus(DllExports::GdipResetPath(nativePath)); }
  Status StartFigure() { return SetStatus(DllExports::GdipStartPathFigure(nativePath)); }
  Status CloseFigure() { return SetStatus(DllExports::GdipClosePathFigure(nativePath)); }

  Status AddLine(const PointF& pt1, const PointF& pt2) { return AddLine(pt1.X, pt1.Y, pt2.X, pt2.Y); }
  Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
    return SetStatus(DllExports::GdipAddPathLine(nativePath, x1, y1, x2, y2));
  }
  Status AddLine(const Point& pt1, const Point& pt2) { return AddLine(pt1.X, pt1.Y, pt2.X, pt2.Y); }
  Status AddLine(INT x1, INT y1, INT x2, INT y2) {
    return SetStatus(DllExports::GdipAddPathLineI(nativePath, x1, y1, x2, y2));
  }
  // Joined segments through the points, added one line at a time.
  Status AddLines(const PointF* points, INT count) {
    if (!points || count < 2) return SetStatus(InvalidParameter);
    for (INT i = 1; i < count; ++i) {
      Status status = AddLine(points[i - 1], points[i]);
      if (status != Ok) return status;
    }
    return Ok;
  }
  Status AddLines(const Point* points, INT count) {
    if (!points || count < 2) return SetStatus(InvalidParameter);
    for (INT i = 1; i < count; ++i) {
      Status status = AddLine(points[i - 1], points[i]);
      if (status != Ok) return status;
    }
    return Ok;
  }
  Status AddArc(const RectF& rect, REAL startAngle, REAL sweepAngle) {
    return AddArc(rect.X, rect.Y, rect.Width, rect.Height, startAngle, sweepAngle);
  }
  Status AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
    return SetStatus(DllExports::GdipAddPathArc(nativePath, x, y, width, height, startAngle, sweepAngle));
  }
  Status AddArc(const Rect& rect, REAL startAngle, REAL sweepAngle) {
    return AddArc(rect.X, rect.Y, rect.Width, rect.Height, startAngle, sweepAngle);
  }
  Status AddArc(INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle) {
    return SetStatus(DllExports::GdipAddPathArcI(nativePath, x, y, width, height, startAngle, sweepAngle));
  }
  Status AddRectangle(const RectF& rect) {
    return SetStatus(DllExports::GdipAddPathRectangle(nativePath, rect.X, rect.Y, rect.Width, rect.Height));
  }
  Status AddRectangle(const Rect& rect) {
    return SetStatus(DllExports::GdipAddPathRectangleI(nativePath, rect.X, rect.Y, rect.Width, rect.Height));
  }
  Status AddEllipse(const RectF& rect) { return AddEllipse(rect.X, rect.Y, rect.Width, rect.Height); }
  Status AddEllipse(REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipAddPathEllipse(nativePath, x, y, width, height));
  }
  Status AddEllipse(const Rect& rect) { return AddEllipse(rect.X, rect.Y, rect.Width, rect.Height); }
  Status AddEllipse(INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipAddPathEllipseI(nativePath, x, y, width, height));
  }
  Status AddPolygon(const PointF* points, INT count) {
    return SetStatus(DllExports::GdipAddPathPolygon(nativePath, points, count));
  }
  Status AddPolygon(const Point* points, INT count) {
    return SetStatus(DllExports::GdipAddPathPolygonI(nativePath, points, count));
  }
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const PointF& origin, const StringFormat* format) {
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return AddString(string, length, family, style, emSize, layout, format);
  }
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const RectF& layoutRect, const StringFormat* format) {
    return SetStatus(DllExports::GdipAddPathString(nativePath, string, length, family ? family->nativeFamily : nullptr,
                                                   style, emSize, &layoutRect,
                                                   format ? format->nativeFormat : nullptr));
  }
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const Point& origin, const StringFormat* format) {
    Rect layout(origin.X, origin.Y, 0, 0);
    return AddString(string, length, family, style, emSize, layout, format);
  }
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const Rect& layoutRect, const StringFormat* format) {
    return SetStatus(DllExports::GdipAddPathStringI(nativePath, string, length,
                                                    family ? family->nativeFamily : nullptr, style, emSize,
                                                    &layoutRect, format ? format->nativeFormat : nullptr));
  }

  Status GetBounds(RectF* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const {
    return SetStatus(DllExports::GdipGetPathWorldBounds(nativePath, bounds, matrix ? matrix->nativeMatrix : nullptr,
                                                        pen ? pen->nativePen : nullptr));
  }
  Status GetBounds(Rect* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const {
    return SetStatus(DllExports::GdipGetPathWorldBoundsI(nativePath, bounds, matrix ? matrix->nativeMatrix : nullptr,
                                                         pen ? pen->nativePen : nullptr));
  }
  inline BOOL IsVisible(REAL x, REAL y, const Graphics* g = nullptr) const;
  BOOL IsVisible(const PointF& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  inline BOOL IsVisible(INT x, INT y, const Graphics* g = nullptr) const;
  BOOL IsVisible(const Point& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  GraphicsPath(GpPath* native, Status status) : nativePath(native), lastResult(status) {}
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpPath* nativePath;
  mutable Status lastResult;
};

// ---- Regions ------------------------------------------------------------------------------
class Region : public GdiplusBase {
 public:
  friend class Graphics;

  // The infinite region.
  Region() : nativeRegion(nullptr), lastResult(Ok) { lastResult = DllExports::GdipCreateRegion(&nativeRegion); }
  explicit Region(const RectF& rect) : nativeRegion(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateRegionRect(&rect, &nativeRegion);
  }
  explicit Region(const Rect& rect) : nativeRegion(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateRegionRectI(&rect, &nativeRegion);
  }
  explicit Region(const GraphicsPath* path) : nativeRegion(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateRegionPath(path ? path->nativePath : nullptr, &nativeRegion);
  }
  ~Region() { DllExports::GdipDeleteRegion(nativeRegion); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  Region* Clone() const {
    GpRegion* clone = nullptr;
    SetStatus(DllExports::GdipCloneRegion(nativeRegion, &clone));
    return new Region(clone, lastResult);
  }
  Status MakeInfinite() { return SetStatus(DllExports::GdipSetInfinite(nativeRegion)); }
  Status MakeEmpty() { return SetStatus(DllExports::GdipSetEmpty(nativeRegion)); }

  Status Intersect(const Rect& rect) { return Combine(rect, CombineModeIntersect); }
  Status Intersect(const RectF& rect) { return Combine(rect, CombineModeIntersect); }
  Status Intersect(const GraphicsPath* path) { return Combine(path, CombineModeIntersect); }
  Status Intersect(const Region* region) { return Combine(region, CombineModeIntersect); }
  Status Union(const Rect& rect) { return Combine(rect, CombineModeUnion); }
  Status Union(const RectF& rect) { return Combine(rect, CombineModeUnion); }
  Status Union(const GraphicsPath* path) { return Combine(path, CombineModeUnion); }
  Status Union(const Region* region) { return Combine(region, CombineModeUnion); }
  Status Xor(const Rect& rect) { return Combine(rect, CombineModeXor); }
  Status Xor(const RectF& rect) { return Combine(rect, CombineModeXor); }
  Status Xor(const GraphicsPath* path) { return Combine(path, CombineModeXor); }
  Status Xor(const Region* region) { return Combine(region, CombineModeXor); }
  Status Exclude(const Rect& rect) { return Combine(rect, CombineModeExclude); }
  Status Exclude(const RectF& rect) { return Combine(rect, CombineModeExclude); }
  Status Exclude(const GraphicsPath* path) { return Combine(path, CombineModeExclude); }
  Status Exclude(const Region* region) { return Combine(region, CombineModeExclude); }
  Status Complement(const Rect& rect) { return Combine(rect, CombineModeComplement); }
  Status Complement(const RectF& rect) { return Combine(rect, CombineModeComplement); }
  Status Complement(const GraphicsPath* path) { return Combine(path, CombineModeComplement); }
  Status Complement(const Region* region) { return Combine(region, CombineModeComplement); }

  Status Translate(REAL dx, REAL dy) { return SetStatus(DllExports::GdipTranslateRegion(nativeRegion, dx, dy)); }
  Status Translate(INT dx, INT dy) { return SetStatus(DllExports::GdipTranslateRegionI(nativeRegion, dx, dy)); }
  Status Transform(const Matrix* matrix) {
    return SetStatus(DllExports::GdipTransformRegion(nativeRegion, matrix ? matrix->nativeMatrix : nullptr));
  }
  inline Status GetBounds(Rect* rect, const Graphics* g) const;
  inline Status GetBounds(RectF* rect, const Graphics* g) const;
  inline BOOL IsEmpty(const Graphics* g) const;
  inline BOOL IsInfinite(const Graphics* g) const;
  inline BOOL IsVisible(REAL x, REAL y, const Graphics* g = nullptr) const;
  BOOL IsVisible(const PointF& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  inline BOOL IsVisible(INT x, INT y, const Graphics* g = nullptr) const;
  BOOL IsVisible(const Point& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Region(GpRegion* native, Status status) : nativeRegion(native), lastResult(status) {}
  Status Combine(const Rect& rect, CombineMode mode) {
    return SetStatus(DllExports::GdipCombineRegionRectI(nativeRegion, &rect, mode));
  }
  Status Combine(const RectF& rect, CombineMode mode) {
    return SetStatus(DllExports::GdipCombineRegionRect(nativeRegion, &rect, mode));
  }
  Status Combine(const GraphicsPath* path, CombineMode mode) {
    return SetStatus(DllExports::GdipCombineRegionPath(nativeRegion, path ? path->nativePath : nullptr, mode));
  }
  Status Combine(const Region* region, CombineMode mode) {
    return SetStatus(
        DllExports::GdipCombineRegionRegion(nativeRegion, region ? region->nativeRegion : nullptr, mode));
  }
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpRegion* nativeRegion;
  mutable Status lastResult;
};

// ---- Graphics ------------------------------------------------------------------------------
class Graphics : public GdiplusBase {
 public:
  friend class Bitmap;
  friend class Font;
  friend class GraphicsPath;
  friend class Region;

  static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }
  explicit Graphics(HDC hdc) : nativeGraphics(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateFromHDC(hdc, &nativeGraphics);
  }
  explicit Graphics(Image* image) : nativeGraphics(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipGetImageGraphicsContext(image ? image->nativeImage : nullptr, &nativeGraphics);
  }
  ~Graphics() { DllExports::GdipDeleteGraphics(nativeGraphics); }
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status Clear(const Color& color) { return SetStatus(DllExports::GdipGraphicsClear(nativeGraphics, color.GetValue())); }

  // ---- modes
  Status SetInterpolationMode(InterpolationMode mode) {
    return SetStatus(DllExports::GdipSetInterpolationMode(nativeGraphics, mode));
  }
  InterpolationMode GetInterpolationMode() const {
    InterpolationMode mode = InterpolationModeInvalid;
    SetStatus(DllExports::GdipGetInterpolationMode(nativeGraphics, &mode));
    return mode;
  }
  Status SetSmoothingMode(SmoothingMode mode) {
    return SetStatus(DllExports::GdipSetSmoothingMode(nativeGraphics, mode));
  }
  SmoothingMode GetSmoothingMode() const {
    SmoothingMode mode = SmoothingModeInvalid;
    SetStatus(DllExports::GdipGetSmoothingMode(nativeGraphics, &mode));
    return mode;
  }
  Status SetTextRenderingHint(TextRenderingHint hint) {
    return SetStatus(DllExports::GdipSetTextRenderingHint(nativeGraphics, hint));
  }
  TextRenderingHint GetTextRenderingHint() const {
    TextRenderingHint hint = TextRenderingHintSystemDefault;
    SetStatus(DllExports::GdipGetTextRenderingHint(nativeGraphics, &hint));
    return hint;
  }
  Status SetCompositingMode(CompositingMode mode) {
    return SetStatus(DllExports::GdipSetCompositingMode(nativeGraphics, mode));
  }
  CompositingMode GetCompositingMode() const {
    CompositingMode mode = CompositingModeSourceOver;
    SetStatus(DllExports::GdipGetCompositingMode(nativeGraphics, &mode));
    return mode;
  }
  Status SetCompositingQuality(CompositingQuality quality) {
    return SetStatus(DllExports::GdipSetCompositingQuality(nativeGraphics, quality));
  }
  CompositingQuality GetCompositingQuality() const {
    CompositingQuality quality = CompositingQualityInvalid;
    SetStatus(DllExports::GdipGetCompositingQuality(nativeGraphics, &quality));
    return quality;
  }
  Status SetPixelOffsetMode(PixelOffsetMode mode) {
    return SetStatus(DllExports::GdipSetPixelOffsetMode(nativeGraphics, mode));
  }
  PixelOffsetMode GetPixelOffsetMode() const {
    PixelOffsetMode mode = PixelOffsetModeInvalid;
    SetStatus(DllExports::GdipGetPixelOffsetMode(nativeGraphics, &mode));
    return mode;
  }
  Status SetPageUnit(Unit unit) { return SetStatus(DllExports::GdipSetPageUnit(nativeGraphics, unit)); }
  Unit GetPageUnit() const {
    Unit unit = UnitWorld;
    SetStatus(DllExports::GdipGetPageUnit(nativeGraphics, &unit));
    return unit;
  }
  Status SetPageScale(REAL scale) { return SetStatus(DllExports::GdipSetPageScale(nativeGraphics, scale)); }
  REAL GetPageScale() const {
    REAL scale = 0;
    SetStatus(DllExports::GdipGetPageScale(nativeGraphics, &scale));
    return scale;
  }

  // ---- world transform
  Status SetTransform(const Matrix* matrix) {
    return SetStatus(DllExports::GdipSetWorldTransform(nativeGraphics, matrix ? matrix->nativeMatrix : nullptr));
  }
  Status GetTransform(Matrix* matrix) const {
    return SetStatus(DllExports::GdipGetWorldTransform(nativeGraphics, matrix ? matrix->nativeMatrix : nullptr));
  }
  Status ResetTransform() { return SetStatus(DllExports::GdipResetWorldTransform(nativeGraphics)); }
  Status MultiplyTransform(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(
        DllExports::GdipMultiplyWorldTransform(nativeGraphics, matrix ? matrix->nativeMatrix : nullptr, order));
  }
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipTranslateWorldTransform(nativeGraphics, dx, dy, order));
  }
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipScaleWorldTransform(nativeGraphics, sx, sy, order));
  }
  Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipRotateWorldTransform(nativeGraphics, angle, order));
  }
  Status TransformPoints(CoordinateSpace destSpace, CoordinateSpace srcSpace, PointF* pts, INT count) const {
    return SetStatus(DllExports::GdipTransformPoints(nativeGraphics, destSpace, srcSpace, pts, count));
  }
  Status TransformPoints(CoordinateSpace destSpace, CoordinateSpace srcSpace, Point* pts, INT count) const {
    return SetStatus(DllExports::GdipTransformPointsI(nativeGraphics, destSpace, srcSpace, pts, count));
  }

  // ---- clips
  Status SetClip(const Rect& rect, CombineMode combineMode = CombineModeReplace) {
    return SetStatus(
        DllExports::GdipSetClipRectI(nativeGraphics, rect.X, rect.Y, rect.Width, rect.Height, combineMode));
  }
  Status SetClip(const RectF& rect, CombineMode combineMode = CombineModeReplace) {
    return SetStatus(
        DllExports::GdipSetClipRect(nativeGraphics, rect.X, rect.Y, rect.Width, rect.Height, combineMode));
  }
  Status SetClip(const GraphicsPath* path, CombineMode combineMode = CombineModeReplace) {
    return SetStatus(DllExports::GdipSetClipPath(nativeGraphics, path ? path->nativePath : nullptr, combineMode));
  }
  Status SetClip(const Region* region, CombineMode combineMode = CombineModeReplace) {
    return SetStatus(
        DllExports::GdipSetClipRegion(nativeGraphics, region ? region->nativeRegion : nullptr, combineMode));
  }
  Status IntersectClip(const Rect& rect) { return SetClip(rect, CombineModeIntersect); }
  Status IntersectClip(const RectF& rect) { return SetClip(rect, CombineModeIntersect); }
  Status IntersectClip(const Region* region) { return SetClip(region, CombineModeIntersect); }
  Status ExcludeClip(const Rect& rect) { return SetClip(rect, CombineModeExclude); }
  Status ExcludeClip(const RectF& rect) { return SetClip(rect, CombineModeExclude); }
  Status ExcludeClip(const Region* region) { return SetClip(region, CombineModeExclude); }
  Status ResetClip() { return SetStatus(DllExports::GdipResetClip(nativeGraphics)); }
  Status TranslateClip(REAL dx, REAL dy) { return SetStatus(DllExports::GdipTranslateClip(nativeGraphics, dx, dy)); }
  Status TranslateClip(INT dx, INT dy) { return SetStatus(DllExports::GdipTranslateClipI(nativeGraphics, dx, dy)); }
  Status GetClip(Region* region) const {
    return SetStatus(DllExports::GdipGetClip(nativeGraphics, region ? region->nativeRegion : nullptr));
  }
  Status GetClipBounds(RectF* rect) const { return SetStatus(DllExports::GdipGetClipBounds(nativeGraphics, rect)); }
  Status GetClipBounds(Rect* rect) const { return SetStatus(DllExports::GdipGetClipBoundsI(nativeGraphics, rect)); }
  BOOL IsClipEmpty() const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsClipEmpty(nativeGraphics, &result));
    return result;
  }
  BOOL IsVisible(INT x, INT y) const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsVisiblePointI(nativeGraphics, x, y, &result));
    return result;
  }
  BOOL IsVisible(const Point& point) const { return IsVisible(point.X, point.Y); }
  BOOL IsVisible(REAL x, REAL y) const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsVisiblePoint(nativeGraphics, x, y, &result));
    return result;
  }
  BOOL IsVisible(const PointF& point) const { return IsVisible(point.X, point.Y); }

  // ---- saved states: 0 when the state could not be saved
  GraphicsState Save() const {
    GraphicsState state = 0;
    SetStatus(DllExports::GdipSaveGraphics(nativeGraphics, &state));
    return state;
  }
  Status Restore(GraphicsState state) { return SetStatus(DllExports::GdipRestoreGraphics(nativeGraphics, state)); }

  // ---- images
  Status DrawImage(Image* image, INT x, INT y) {
    return SetStatus(DllExports::GdipDrawImageI(nativeGraphics, NativeOf(image), x, y));
  }
  Status DrawImage(Image* image, const Point& point) { return DrawImage(image, point.X, point.Y); }
  Status DrawImage(Image* image, REAL x, REAL y) {
    return SetStatus(DllExports::GdipDrawImage(nativeGraphics, NativeOf(image), x, y));
  }
  Status DrawImage(Image* image, const PointF& point) { return DrawImage(image, point.X, point.Y); }
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipDrawImageRectI(nativeGraphics, NativeOf(image), x, y, width, height));
  }
  Status DrawImage(Image* image, const Rect& rect) { return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height); }
  Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipDrawImageRect(nativeGraphics, NativeOf(image), x, y, width, height));
  }
  Status DrawImage(Image* image, const RectF& rect) {
    return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height);
  }
  // The part (srcx, srcy, srcwidth, srcheight) unscaled at (x, y).
  Status DrawImage(Image* image, INT x, INT y, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit) {
    return SetStatus(DllExports::GdipDrawImagePointRectI(nativeGraphics, NativeOf(image), x, y, srcx, srcy, srcwidth,
                                                         srcheight, srcUnit));
  }
  Status DrawImage(Image* image, REAL x, REAL y, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, Unit srcUnit) {
    return SetStatus(DllExports::GdipDrawImagePointRect(nativeGraphics, NativeOf(image), x, y, srcx, srcy, srcwidth,
                                                        srcheight, srcUnit));
  }
  Status DrawImage(Image* image, const Rect& destRect, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                   const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                   VOID* callbackData = nullptr) {
    return SetStatus(DllExports::GdipDrawImageRectRectI(
        nativeGraphics, NativeOf(image), destRect.X, destRect.Y, destRect.Width, destRect.Height, srcx, srcy,
        srcwidth, srcheight, srcUnit, imageAttributes ? imageAttributes->nativeImageAttr : nullptr, callback,
        callbackData));
  }
  Status DrawImage(Image* image, const RectF& destRect, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                   Unit srcUnit, const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                   VOID* callbackData = nullptr) {
    return SetStatus(DllExports::GdipDrawImageRectRect(
        nativeGraphics, NativeOf(image), destRect.X, destRect.Y, destRect.Width, destRect.Height, srcx, srcy,
        srcwidth, srcheight, srcUnit, imageAttributes ? imageAttributes->nativeImageAttr : nullptr, callback,
        callbackData));
  }
  // Three points: where the image's top-left, top-right and bottom-left corners go.
  Status DrawImage(Image* image, const Point* destPoints, INT count) {
    return SetStatus(DllExports::GdipDrawImagePointsI(nativeGraphics, NativeOf(image), destPoints, count));
  }
  Status DrawImage(Image* image, const PointF* destPoints, INT count) {
    return SetStatus(DllExports::GdipDrawImagePoints(nativeGraphics, NativeOf(image), destPoints, count));
  }
  Status DrawImage(Image* image, const Point* destPoints, INT count, INT srcx, INT srcy, INT srcwidth, INT srcheight,
                   Unit srcUnit, const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                   VOID* callbackData = nullptr) {
    return SetStatus(DllExports::GdipDrawImagePointsRectI(
        nativeGraphics, NativeOf(image), destPoints, count, srcx, srcy, srcwidth, srcheight, srcUnit,
        imageAttributes ? imageAttributes->nativeImageAttr : nullptr, callback, callbackData));
  }
  Status DrawImage(Image* image, const PointF* destPoints, INT count, REAL srcx, REAL srcy, REAL srcwidth,
                   REAL srcheight, Unit srcUnit, const ImageAttributes* imageAttributes = nullptr,
                   DrawImageAbort callback = nullptr, VOID* callbackData = nullptr) {
    return SetStatus(DllExports::GdipDrawImagePointsRect(
        nativeGraphics, NativeOf(image), destPoints, count, srcx, srcy, srcwidth, srcheight, srcUnit,
        imageAttributes ? imageAttributes->nativeImageAttr : nullptr, callback, callbackData));
  }

  // ---- fills
  Status FillRectangle(const Brush* brush, const Rect& rect) {
    return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipFillRectangleI(nativeGraphics, NativeOf(brush), x, y, width, height));
  }
  Status FillRectangle(const Brush* brush, const RectF& rect) {
    return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipFillRectangle(nativeGraphics, NativeOf(brush), x, y, width, height));
  }
  Status FillEllipse(const Brush* brush, const Rect& rect) {
    return FillEllipse(brush, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipFillEllipseI(nativeGraphics, NativeOf(brush), x, y, width, height));
  }
  Status FillEllipse(const Brush* brush, const RectF& rect) {
    return FillEllipse(brush, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipFillEllipse(nativeGraphics, NativeOf(brush), x, y, width, height));
  }
  Status FillPolygon(const Brush* brush, const Point* points, INT count) {
    return SetStatus(DllExports::GdipFillPolygon2I(nativeGraphics, NativeOf(brush), points, count));
  }
  Status FillPolygon(const Brush* brush, const Point* points, INT count, FillMode fillMode) {
    return SetStatus(DllExports::GdipFillPolygonI(nativeGraphics, NativeOf(brush), points, count, fillMode));
  }
  Status FillPolygon(const Brush* brush, const PointF* points, INT count) {
    return SetStatus(DllExports::GdipFillPolygon2(nativeGraphics, NativeOf(brush), points, count));
  }
  Status FillPolygon(const Brush* brush, const PointF* points, INT count, FillMode fillMode) {
    return SetStatus(DllExports::GdipFillPolygon(nativeGraphics, NativeOf(brush), points, count, fillMode));
  }
  Status FillPath(const Brush* brush, const GraphicsPath* path) {
    return SetStatus(DllExports::GdipFillPath(nativeGraphics, NativeOf(brush), path ? path->nativePath : nullptr));
  }
  Status FillRegion(const Brush* brush, const Region* region) {
    return SetStatus(
        DllExports::GdipFillRegion(nativeGraphics, NativeOf(brush), region ? region->nativeRegion : nullptr));
  }

  // ---- lines and outlines
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
    return SetStatus(DllExports::GdipDrawLineI(nativeGraphics, NativeOf(pen), x1, y1, x2, y2));
  }
  Status DrawLine(const Pen* pen, const Point& pt1, const Point& pt2) {
    return DrawLine(pen, pt1.X, pt1.Y, pt2.X, pt2.Y);
  }
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
    return SetStatus(DllExports::GdipDrawLine(nativeGraphics, NativeOf(pen), x1, y1, x2, y2));
  }
  Status DrawLine(const Pen* pen, const PointF& pt1, const PointF& pt2) {
    return DrawLine(pen, pt1.X, pt1.Y, pt2.X, pt2.Y);
  }
  Status DrawLines(const Pen* pen, const Point* points, INT count) {
    return SetStatus(DllExports::GdipDrawLinesI(nativeGraphics, NativeOf(pen), points, count));
  }
  Status DrawLines(const Pen* pen, const PointF* points, INT count) {
    return SetStatus(DllExports::GdipDrawLines(nativeGraphics, NativeOf(pen), points, count));
  }
  Status DrawRectangle(const Pen* pen, const Rect& rect) {
    return DrawRectangle(pen, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipDrawRectangleI(nativeGraphics, NativeOf(pen), x, y, width, height));
  }
  Status DrawRectangle(const Pen* pen, const RectF& rect) {
    return DrawRectangle(pen, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipDrawRectangle(nativeGraphics, NativeOf(pen), x, y, width, height));
  }
  Status DrawEllipse(const Pen* pen, const Rect& rect) {
    return DrawEllipse(pen, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height) {
    return SetStatus(DllExports::GdipDrawEllipseI(nativeGraphics, NativeOf(pen), x, y, width, height));
  }
  Status DrawEllipse(const Pen* pen, const RectF& rect) {
    return DrawEllipse(pen, rect.X, rect.Y, rect.Width, rect.Height);
  }
  Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
    return SetStatus(DllExports::GdipDrawEllipse(nativeGraphics, NativeOf(pen), x, y, width, height));
  }
  Status DrawArc(const Pen* pen, INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle) {
    return SetStatus(
        DllExports::GdipDrawArcI(nativeGraphics, NativeOf(pen), x, y, width, height, startAngle, sweepAngle));
  }
  Status DrawArc(const Pen* pen, const Rect& rect, REAL startAngle, REAL sweepAngle) {
    return DrawArc(pen, rect.X, rect.Y, rect.Width, rect.Height, startAngle, sweepAngle);
  }
  Status DrawArc(const Pen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
    return SetStatus(
        DllExports::GdipDrawArc(nativeGraphics, NativeOf(pen), x, y, width, height, startAngle, sweepAngle));
  }
  Status DrawArc(const Pen* pen, const RectF& rect, REAL startAngle, REAL sweepAngle) {
    return DrawArc(pen, rect.X, rect.Y, rect.Width, rect.Height, startAngle, sweepAngle);
  }
  Status DrawPolygon(const Pen* pen, const Point* points, INT count) {
    return SetStatus(DllExports::GdipDrawPolygonI(nativeGraphics, NativeOf(pen), points, count));
  }
  Status DrawPolygon(const Pen* pen, const PointF* points, INT count) {
    return SetStatus(DllExports::GdipDrawPolygon(nativeGraphics, NativeOf(pen), points, count));
  }
  Status DrawPath(const Pen* pen, const GraphicsPath* path) {
    return SetStatus(DllExports::GdipDrawPath(nativeGraphics, NativeOf(pen), path ? path->nativePath : nullptr));
  }

  // ---- text
  Status DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                    const StringFormat* stringFormat, const Brush* brush) {
    return SetStatus(DllExports::GdipDrawString(nativeGraphics, string, length, NativeOf(font), &layoutRect,
                                                NativeOf(stringFormat), NativeOf(brush)));
  }
  Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin, const Brush* brush) {
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return DrawString(string, length, font, layout, nullptr, brush);
  }
  Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                    const StringFormat* stringFormat, const Brush* brush) {
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return DrawString(string, length, font, layout, stringFormat, brush);
  }
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                       const StringFormat* stringFormat, RectF* boundingBox, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const {
    return SetStatus(DllExports::GdipMeasureString(nativeGraphics, string, length, NativeOf(font), &layoutRect,
                                                   NativeOf(stringFormat), boundingBox, codepointsFitted,
                                                   linesFilled));
  }
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const SizeF& layoutRectSize,
                       const StringFormat* stringFormat, SizeF* size, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const {
    if (!size) return SetStatus(InvalidParameter);
    RectF layout(0.0f, 0.0f, layoutRectSize.Width, layoutRectSize.Height);
    RectF box;
    Status status = MeasureString(string, length, font, layout, stringFormat, &box, codepointsFitted, linesFilled);
    if (status == Ok) {
      size->Width = box.Width;
      size->Height = box.Height;
    }
    return status;
  }
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                       const StringFormat* stringFormat, RectF* boundingBox) const {
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return MeasureString(string, length, font, layout, stringFormat, boundingBox);
  }
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                       RectF* boundingBox) const {
    return MeasureString(string, length, font, layoutRect, nullptr, boundingBox);
  }
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                       RectF* boundingBox) const {
    RectF layout(origin.X, origin.Y, 0.0f, 0.0f);
    return MeasureString(string, length, font, layout, nullptr, boundingBox);
  }

  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  static GpImage* NativeOf(Image* image) { return image ? image->nativeImage : nullptr; }
  static GpBrush* NativeOf(const Brush* brush) { return brush ? brush->nativeBrush : nullptr; }
  static GpPen* NativeOf(const Pen* pen) { return pen ? pen->nativePen : nullptr; }
  static GpFont* NativeOf(const Font* font) { return font ? font->nativeFont : nullptr; }
  static GpStringFormat* NativeOf(const StringFormat* format) { return format ? format->nativeFormat : nullptr; }
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpGraphics* nativeGraphics;
  mutable Status lastResult;
};

// ---- Members that need Graphics --------------------------------------------------------------
inline Bitmap::Bitmap(INT width, INT height, Graphics* target) {
  GpBitmap* bitmap = nullptr;
  lastResult = DllExports::GdipCreateBitmapFromGraphics(width, height, target ? target->nativeGraphics : nullptr,
                                                        &bitmap);
  SetNativeImage(bitmap);
}

inline Status Font::GetLogFontW(const Graphics* g, LOGFONTW* logfontW) const {
  return SetStatus(DllExports::GdipGetLogFontW(nativeFont, g ? g->nativeGraphics : nullptr, logfontW));
}
inline REAL Font::GetHeight(const Graphics* graphics) const {
  REAL height = 0;
  SetStatus(DllExports::GdipGetFontHeight(nativeFont, graphics ? graphics->nativeGraphics : nullptr, &height));
  return height;
}

inline BOOL GraphicsPath::IsVisible(REAL x, REAL y, const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsVisiblePathPoint(nativePath, x, y, g ? g->nativeGraphics : nullptr, &result));
  return result;
}
inline BOOL GraphicsPath::IsVisible(INT x, INT y, const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsVisiblePathPointI(nativePath, x, y, g ? g->nativeGraphics : nullptr, &result));
  return result;
}

inline Status Region::GetBounds(Rect* rect, const Graphics* g) const {
  return SetStatus(DllExports::GdipGetRegionBoundsI(nativeRegion, g ? g->nativeGraphics : nullptr, rect));
}
inline Status Region::GetBounds(RectF* rect, const Graphics* g) const {
  return SetStatus(DllExports::GdipGetRegionBounds(nativeRegion, g ? g->nativeGraphics : nullptr, rect));
}
inline BOOL Region::IsEmpty(const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsEmptyRegion(nativeRegion, g ? g->nativeGraphics : nullptr, &result));
  return result;
}
inline BOOL Region::IsInfinite(const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsInfiniteRegion(nativeRegion, g ? g->nativeGraphics : nullptr, &result));
  return result;
}
inline BOOL Region::IsVisible(REAL x, REAL y, const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsVisibleRegionPoint(nativeRegion, x, y, g ? g->nativeGraphics : nullptr, &result));
  return result;
}
inline BOOL Region::IsVisible(INT x, INT y, const Graphics* g) const {
  BOOL result = FALSE;
  SetStatus(DllExports::GdipIsVisibleRegionPointI(nativeRegion, x, y, g ? g->nativeGraphics : nullptr, &result));
  return result;
}

}  // namespace Gdiplus

#endif  // GDIPLUS_FLAT_API_ONLY
