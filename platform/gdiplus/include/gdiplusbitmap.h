// Images and bitmaps. One family of the GDI+ classes over the flat API, reached through
// <gdiplus.h> or <gdipluswrappers.h>, which declare the flat API first.
#pragma once

#include "gdiplusimageattributes.h"

namespace Gdiplus {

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

}  // namespace Gdiplus
