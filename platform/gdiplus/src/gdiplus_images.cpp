// GDI+ start-up, bitmaps (new, from files, from graphics, to HBITMAP) and pixel access.
#include <png.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "gdi_internal.h"
#include "gdiplus_internal.h"

using namespace Gdiplus;

namespace platform::gdiplus {
namespace {
std::atomic<int> gStarts{0};

uint32_t Premultiply(uint32_t argb) {
  uint32_t a = argb >> 24;
  if (a == 255) return argb;
  uint32_t out = a << 24;
  for (int sh = 0; sh < 24; sh += 8) out |= ((((argb >> sh) & 0xFF) * a + 127) / 255) << sh;
  return out;
}
uint32_t Unpremultiply(uint32_t p) {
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

bool FormatOk(PixelFormat f) {
  return f == PixelFormat32bppARGB || f == PixelFormat32bppPARGB || f == PixelFormat32bppRGB;
}

Bitmap* NewBitmap(int w, int h, PixelFormat f) {
  auto b = std::make_unique<Bitmap>();
  b->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  b->width = w;
  b->height = h;
  b->format = f;
  return b.release();
}

uint32_t* Row(Bitmap* b, int y) {
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(b->surface) +
                                     static_cast<size_t>(y) * cairo_image_surface_get_stride(b->surface));
}

constexpr int kMaxSide = 1 << 15;
}  // namespace

bool Started() { return gStarts.load() > 0; }

bool ReadWholeFile(const WCHAR* path, std::vector<unsigned char>& out, Status& failure) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    failure = FileNotFound;
    return false;
  }
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(f, &size) && size.QuadPart >= 0 && size.QuadPart < (1LL << 28);
  if (ok) {
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ok = out.empty() || (ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) && got == out.size());
  }
  CloseHandle(f);
  if (!ok) failure = Win32Error;
  return ok;
}

cairo_surface_t* DecodePng(const std::vector<unsigned char>& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return nullptr;
  if (img.width == 0 || img.height == 0 || img.width > kMaxSide || img.height > kMaxSide) {
    png_image_free(&img);
    return nullptr;
  }
  img.format = PNG_FORMAT_BGRA;  // little-endian ARGB words, not premultiplied
  std::vector<uint32_t> px(static_cast<size_t>(img.width) * img.height);
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
    png_image_free(&img);
    return nullptr;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (uint32_t y = 0; y < img.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (uint32_t x = 0; x < img.width; ++x) row[x] = Premultiply(px[static_cast<size_t>(y) * img.width + x]);
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace platform::gdiplus

using namespace platform::gdiplus;

namespace Gdiplus {

Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  if (output) *output = GdiplusStartupOutput{};
  *token = static_cast<ULONG_PTR>(++gStarts);
  return Ok;
}

void WINAPI GdiplusShutdown(ULONG_PTR token) {
  if (token != 0 && gStarts.load() > 0) --gStarts;
}

namespace DllExports {

GpStatus WINAPI GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                          GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (!Started()) return GdiplusNotInitialized;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !FormatOk(format)) return InvalidParameter;
  if (scan0 && (stride == 0 || (stride > 0 ? stride : -stride) < width * 4)) return InvalidParameter;
  Bitmap* b = NewBitmap(width, height, format);
  if (!b) return OutOfMemory;
  if (scan0) {
    // The caller's pixels are copied in (GDI+ would draw into them in place; nothing
    // here relies on that).
    for (int y = 0; y < height; ++y) {
      const uint32_t* src = reinterpret_cast<const uint32_t*>(scan0 + static_cast<ptrdiff_t>(y) * stride);
      uint32_t* dst = Row(b, y);
      for (int x = 0; x < width; ++x)
        dst[x] = format == PixelFormat32bppARGB ? Premultiply(src[x])
                 : format == PixelFormat32bppRGB ? (src[x] | 0xFF000000u)
                                                 : src[x];
    }
    cairo_surface_mark_dirty(b->surface);
  }
  *bitmap = b;
  return Ok;
}

GpStatus WINAPI GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (!filename) return InvalidParameter;
  if (!Started()) return GdiplusNotInitialized;
  std::vector<unsigned char> bytes;
  Status failure = Ok;
  if (!ReadWholeFile(filename, bytes, failure)) return failure;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  cairo_surface_t* s = nullptr;
  bool hasAlpha = true;
  const unsigned char* d = bytes.data();
  size_t n = bytes.size();
  if (n >= 8 && std::memcmp(d, kPng, 8) == 0) {
    s = DecodePng(bytes);
  } else if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    s = DecodeJpeg(bytes);
    hasAlpha = false;
  } else if (n >= 2 && d[0] == 'B' && d[1] == 'M') {
    s = DecodeBmp(bytes, hasAlpha);
  } else if (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0) {
    s = DecodeIco(bytes, hasAlpha);
  } else {
    return UnknownImageFormat;
  }
  if (!s) return OutOfMemory;  // what GDI+ answers for a damaged image
  auto b = std::make_unique<Bitmap>();
  b->surface = s;
  b->width = cairo_image_surface_get_width(s);
  b->height = cairo_image_surface_get_height(s);
  b->format = hasAlpha ? PixelFormat32bppARGB : PixelFormat32bppRGB;
  *bitmap = b.release();
  return Ok;
}

GpStatus WINAPI GdipDisposeImage(GpImage* image) {
  if (!image) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(image);
  if (b->graphicsOpen > 0) return ObjectBusy;
  delete b;
  return Ok;
}

GpStatus WINAPI GdipGetImageWidth(GpImage* image, UINT* width) {
  if (!image || !width) return InvalidParameter;
  *width = static_cast<UINT>(static_cast<Bitmap*>(image)->width);
  return Ok;
}
GpStatus WINAPI GdipGetImageHeight(GpImage* image, UINT* height) {
  if (!image || !height) return InvalidParameter;
  *height = static_cast<UINT>(static_cast<Bitmap*>(image)->height);
  return Ok;
}
GpStatus WINAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
  if (!image || !format) return InvalidParameter;
  *format = static_cast<Bitmap*>(image)->format;
  return Ok;
}

GpStatus WINAPI GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
  if (!bitmap || !color) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(bitmap);
  if (x < 0 || y < 0 || x >= b->width || y >= b->height) return InvalidParameter;
  cairo_surface_flush(b->surface);
  uint32_t p = Row(b, y)[x];
  *color = b->format == PixelFormat32bppPARGB ? p : Unpremultiply(p);
  return Ok;
}

GpStatus WINAPI GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color) {
  if (!bitmap) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(bitmap);
  if (x < 0 || y < 0 || x >= b->width || y >= b->height) return InvalidParameter;
  cairo_surface_flush(b->surface);
  Row(b, y)[x] = b->format == PixelFormat32bppPARGB ? color
                 : b->format == PixelFormat32bppRGB ? (color | 0xFF000000u)
                                                    : Premultiply(color);
  cairo_surface_mark_dirty(b->surface);
  return Ok;
}

GpStatus WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                                   BitmapData* data) {
  if (!bitmap || !data) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(bitmap);
  if (b->locked) return Win32Error;
  if (!(flags & (ImageLockModeRead | ImageLockModeWrite)) || !FormatOk(format)) return InvalidParameter;
  Rect r = rect ? *rect : Rect{0, 0, b->width, b->height};
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.Width > b->width - r.X || r.Height > b->height - r.Y)
    return InvalidParameter;
  bool user = (flags & ImageLockModeUserInputBuf) != 0;
  if (user && (!data->Scan0 || (data->Stride > 0 ? data->Stride : -data->Stride) < r.Width * 4))
    return InvalidParameter;
  if (!user) {
    b->lockBuf.assign(static_cast<size_t>(r.Width) * r.Height, 0);
    data->Scan0 = b->lockBuf.data();
    data->Stride = r.Width * 4;
  }
  data->Width = static_cast<UINT>(r.Width);
  data->Height = static_cast<UINT>(r.Height);
  data->PixelFormat = format;
  data->Reserved = 0;
  if (flags & ImageLockModeRead) {
    cairo_surface_flush(b->surface);
    for (int y = 0; y < r.Height; ++y) {
      const uint32_t* src = Row(b, r.Y + y) + r.X;
      auto* dst = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(data->Scan0) + static_cast<ptrdiff_t>(y) * data->Stride);
      for (int x = 0; x < r.Width; ++x)
        dst[x] = format == PixelFormat32bppPARGB ? src[x] : Unpremultiply(src[x]) | (format == PixelFormat32bppRGB ? 0xFF000000u : 0);
    }
  }
  b->locked = true;
  b->lockRect = r;
  b->lockFlags = flags;
  b->lockFormat = format;
  return Ok;
}

GpStatus WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data) {
  if (!bitmap || !data) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(bitmap);
  if (!b->locked) return Win32Error;
  b->locked = false;
  if ((b->lockFlags & ImageLockModeWrite) && data->Scan0) {
    const Rect& r = b->lockRect;
    cairo_surface_flush(b->surface);
    for (int y = 0; y < r.Height; ++y) {
      const auto* src =
          reinterpret_cast<const uint32_t*>(static_cast<BYTE*>(data->Scan0) + static_cast<ptrdiff_t>(y) * data->Stride);
      uint32_t* dst = Row(b, r.Y + y) + r.X;
      for (int x = 0; x < r.Width; ++x)
        dst[x] = b->lockFormat == PixelFormat32bppPARGB ? src[x]
                 : b->lockFormat == PixelFormat32bppRGB ? (src[x] | 0xFF000000u)
                                                        : Premultiply(src[x]);
    }
    cairo_surface_mark_dirty(b->surface);
  }
  b->lockBuf.clear();
  b->lockBuf.shrink_to_fit();
  return Ok;
}

GpStatus WINAPI GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (!target) return InvalidParameter;
  return GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppPARGB, nullptr, bitmap);
}

GpStatus WINAPI GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (!hbm) return InvalidParameter;
  if (!Started()) return GdiplusNotInitialized;
  namespace gdi = platform::win32::gdi;
  std::lock_guard lk(gdi::Lock());
  auto* src = gdi::FindAs<gdi::Bitmap>(hbm, gdi::Kind::Bitmap);
  if (!src || src->width <= 0 || src->height <= 0 || !src->bits) return InvalidParameter;
  // As on Windows, a 32-bit HBITMAP becomes an opaque 32bpp RGB bitmap: its alpha bytes
  // are not taken.
  Bitmap* b = NewBitmap(src->width, src->height, PixelFormat32bppRGB);
  if (!b) return OutOfMemory;
  for (int y = 0; y < src->height; ++y) {
    const uint32_t* s = src->Row(y);
    uint32_t* d = Row(b, y);
    for (int x = 0; x < src->width; ++x) d[x] = s[x] | 0xFF000000u;
  }
  cairo_surface_mark_dirty(b->surface);
  *bitmap = b;
  return Ok;
}

GpStatus WINAPI GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* out, ARGB background) {
  if (!bitmap || !out) return InvalidParameter;
  *out = nullptr;
  auto* b = static_cast<Bitmap*>(bitmap);
  // A top-down 32-bit DIB section holding the pixels premultiplied, composed over
  // the background colour.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = b->width;
  bi.bmiHeader.biHeight = -b->height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP h = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!h) return OutOfMemory;
  cairo_surface_flush(b->surface);
  uint32_t bg = Premultiply(background);
  uint32_t bgA = bg >> 24;
  auto* dst = static_cast<uint32_t*>(bits);
  for (int y = 0; y < b->height; ++y) {
    const uint32_t* src = Row(b, y);
    for (int x = 0; x < b->width; ++x) {
      uint32_t s = src[x], a = s >> 24;
      uint32_t o = 0;
      for (int sh = 0; sh < 32; sh += 8) {
        uint32_t c = ((s >> sh) & 0xFF) + (((bg >> sh) & 0xFF) * (255 - a) + 127) / 255;
        o |= (c > 255 ? 255 : c) << sh;
      }
      (void)bgA;
      dst[static_cast<size_t>(y) * b->width + x] = o;
    }
  }
  *out = h;
  return Ok;
}

}  // namespace DllExports
}  // namespace Gdiplus
