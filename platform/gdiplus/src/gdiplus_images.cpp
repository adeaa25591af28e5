// GDI+ start-up, bitmaps (new, from files, from graphics, to HBITMAP) and pixel access.
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gdi_objects.h"
#include "platform/image_load_test.h"
#include "gdiplus_internal.h"

using namespace Gdiplus;

namespace platform::gdiplus {
namespace {
// Creates GDI+ bitmaps and moves their pixels between a premultiplied cairo surface, the pixel
// format the caller declared, and memory the caller may own. Creation checks its arguments, then
// wraps the caller's memory, makes a blank surface, copies a GDI bitmap or decodes a file, with
// recent decodes kept in a shared, locked store. For bitmaps over caller memory that is not drawn
// in place, pixels are pulled in before `surface` is read and changed ones pushed back after it is
// written. Direct pixel access flushes cairo first, and writes mark the surface dirty afterwards.
// The creating calls need a successful GdiplusStartup first; pixel access and disposal do not ask
// for it.
std::atomic<int> gStarts{0};
std::atomic<bool> gKeepDecodedFiles{true};

// The three formats share 32-bit pixels, which is why the code below can use `width * 4` for row
// bytes and uint32_t for pixels.
bool FormatOk(PixelFormat f) {
  return f == PixelFormat32bppARGB || f == PixelFormat32bppPARGB || f == PixelFormat32bppRGB;
}

// Cairo clears a new image surface, so the pixels start at 0. On failure the unique_ptr destroys
// the record, whose destructor releases the surface; on success the caller owns the result.
Bitmap* NewBitmap(int w, int h, PixelFormat f) {
  auto b = std::make_unique<Bitmap>();
  b->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  b->width = w;
  b->height = h;
  b->format = f;
  return b.release();
}

// Cairo chooses the stride, so rows are found through it and not through the width. Callers flush
// the surface before using the pointer and mark it dirty after writing through it.
uint32_t* Row(Bitmap* b, int y) {
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(b->surface) +
                                     static_cast<size_t>(y) * cairo_image_surface_get_stride(b->surface));
}

// Images decoded from files, by the files' exact bytes: a skin loads the same few
// images for every window and page it builds, and decoding costs far more than
// reading the file and comparing it. A hit gives a new surface with a copy of the
// pixels the same bytes decoded to, so nothing a caller does to its bitmap reaches
// another. Bounded in bytes; only successful decodes are kept.
class DecodedFiles {
 public:
  // A fresh surface for `bytes` when they were decoded before; null otherwise.
  cairo_surface_t* Find(const std::vector<unsigned char>& bytes, bool& hasAlpha) {
    // Held through the copy below, because a Keep on another thread can clear the entries while
    // one is being read.
    std::lock_guard lk(mu_);
    // The hash only narrows the search: different files may share one, so the full bytes decide.
    auto range = entries_.equal_range(Hash(bytes));
    for (auto it = range.first; it != range.second; ++it) {
      const Entry& e = it->second;
      if (e.bytes != bytes) continue;
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, e.width, e.height);
      // The pixels are copied as one block, padding included, which is right only when both
      // surfaces have the same stride. Otherwise this counts as a miss and the caller decodes
      // again.
      if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_stride(s) != e.stride) {
        cairo_surface_destroy(s);
        return nullptr;
      }
      cairo_surface_flush(s);
      std::memcpy(cairo_image_surface_get_data(s), e.pixels.data(), e.pixels.size());
      cairo_surface_mark_dirty(s);
      hasAlpha = e.hasAlpha;
      return s;
    }
    return nullptr;
  }
  // Copies both the file bytes and the pixels, so the caller keeps ownership of `s` and may change
  // it afterwards. The copying is done before the lock is taken, to hold it briefly.
  void Keep(const std::vector<unsigned char>& bytes, cairo_surface_t* s, bool hasAlpha) {
    cairo_surface_flush(s);
    Entry e;
    e.width = cairo_image_surface_get_width(s);
    e.height = cairo_image_surface_get_height(s);
    e.stride = cairo_image_surface_get_stride(s);
    const size_t size = static_cast<size_t>(e.stride) * e.height;
    // One image may take at most an eighth of the limit, 8 MiB with its file bytes. A 1024 x 1024
    // image has 4 MiB of pixels and can be kept; a 2048 x 2048 one has 16 MiB and is not.
    if (bytes.size() + size > kLimit / 8) return;
    const unsigned char* data = cairo_image_surface_get_data(s);
    e.pixels.assign(data, data + size);
    e.bytes = bytes;
    e.hasAlpha = hasAlpha;
    std::lock_guard lk(mu_);
    // There is no order of use to evict by: when the new entry would pass the limit, everything
    // goes. The entry then fits, since it is no more than an eighth of the limit.
    if (kept_ + bytes.size() + size > kLimit) {
      entries_.clear();
      kept_ = 0;
    }
    kept_ += bytes.size() + size;
    // Two threads that miss on the same file may both get here. The multimap then holds two equal
    // entries, both counted in `kept_`, and Find uses whichever it meets first.
    entries_.emplace(Hash(bytes), std::move(e));
  }

 private:
  struct Entry {
    std::vector<unsigned char> bytes, pixels;
    int width = 0, height = 0, stride = 0;
    bool hasAlpha = true;
  };
  static constexpr size_t kLimit = size_t{64} << 20;
  static size_t Hash(const std::vector<unsigned char>& bytes) {
    // The explicit length makes zero bytes inside the file count towards the hash.
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::mutex mu_;
  std::unordered_multimap<size_t, Entry> entries_;
  size_t kept_ = 0;
};

DecodedFiles& TheDecodedFiles() {
  // Allocated once and not deleted, so no destructor runs at exit while another thread or a late
  // static destructor might still load an image.
  static auto* files = new DecodedFiles;
  return *files;
}

}  // namespace

bool Started() { return gStarts.load() > 0; }

namespace test {
void KeepDecodedFiles(bool on) { gKeepDecodedFiles.store(on, std::memory_order_relaxed); }
}  // namespace test

// `failure` is written only when the result is false. An empty file succeeds with an empty `out`,
// which DecodeImage then answers with UnknownImageFormat.
bool ReadWholeFile(const WCHAR* path, std::vector<unsigned char>& out, Status& failure) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    failure = FileNotFound;
    return false;
  }
  LARGE_INTEGER size{};
  // Files of 256 MiB or more are refused before memory is taken, which also keeps the size within
  // the DWORD that ReadFile takes.
  bool ok = GetFileSizeEx(f, &size) && size.QuadPart >= 0 && size.QuadPart < (1LL << 28);
  if (ok) {
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file skips the read, and a read that returns fewer bytes than the size counts as a
    // failure.
    ok = out.empty() || (ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) && got == out.size());
  }
  CloseHandle(f);
  if (!ok) failure = Win32Error;
  return ok;
}

namespace {
// `callerBits` is the top row. With a negative stride later rows lie before it: at stride -400,
// row 2 starts 800 bytes below `callerBits`, hence the signed offset.
uint32_t* CallerRow(Bitmap* b, int y) {
  return reinterpret_cast<uint32_t*>(b->callerBits + static_cast<ptrdiff_t>(y) * b->callerStride);
}
Rect Whole(const Bitmap* b) { return Rect{0, 0, b->width, b->height}; }
}  // namespace

// `r` must lie inside the bitmap; it is not checked here. For an in-place bitmap the surface is
// the caller's memory, so cairo only has to be told that it may have changed.
void SyncFromCaller(Bitmap* b, const Rect& r) {
  if (!b->callerBits) return;
  if (b->inPlace) {
    cairo_surface_mark_dirty(b->surface);
    return;
  }
  cairo_surface_flush(b->surface);
  // Allocates on the first call only; later calls keep the size, so a pull of a small rectangle
  // leaves the remembered values outside it intact.
  b->pulled.resize(static_cast<size_t>(b->width) * b->height);
  for (int y = r.Y; y < r.Y + r.Height; ++y) {
    const uint32_t* src = CallerRow(b, y);
    uint32_t* dst = Row(b, y);
    uint32_t* seen = b->pulled.data() + static_cast<size_t>(y) * b->width;
    // `seen` gets the same converted value as the surface, so SyncToCaller can tell a pixel that
    // was drawn on from one that was merely pulled.
    for (int x = r.X; x < r.X + r.Width; ++x)
      seen[x] = dst[x] = b->format == PixelFormat32bppARGB ? Premultiply(src[x])
                         : b->format == PixelFormat32bppRGB ? (src[x] | 0xFF000000u)
                                                            : src[x];
  }
  cairo_surface_mark_dirty(b->surface);
}
void SyncFromCaller(Bitmap* b) { SyncFromCaller(b, Whole(b)); }

void SyncToCaller(Bitmap* b, const Rect& r) {
  if (!b->callerBits) return;
  // Comes before the in-place return, because the flush is what completes cairo's pending drawing
  // in the caller's memory.
  cairo_surface_flush(b->surface);
  if (b->inPlace) return;
  for (int y = r.Y; y < r.Y + r.Height; ++y) {
    const uint32_t* src = Row(b, y);
    uint32_t* dst = CallerRow(b, y);
    uint32_t* seen = b->pulled.data() + static_cast<size_t>(y) * b->width;
    for (int x = r.X; x < r.X + r.Width; ++x) {
      // Conversion loses detail at low alpha, so untouched pixels must be skipped. A caller's
      // 0x01FF8040 is held as 0x01010100, which would convert back to 0x01FFFF00.
      if (src[x] == seen[x]) continue;
      seen[x] = src[x];
      dst[x] = b->format == PixelFormat32bppARGB  ? Unpremultiply(src[x])
               : b->format == PixelFormat32bppRGB ? (Unpremultiply(src[x]) | 0xFF000000u)
                                                  : src[x];
    }
  }
}
void SyncToCaller(Bitmap* b) { SyncToCaller(b, Whole(b)); }

// Each length test comes before the bytes it guards, so short or empty input falls through to
// UnknownImageFormat. `hasAlpha` stays true for PNG, is false for JPEG, and is passed on to the
// BMP and ICO decoders. On Ok the caller owns `out`.
Status DecodeImage(const std::vector<unsigned char>& bytes, cairo_surface_t*& out, bool& hasAlpha) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out = nullptr;
  hasAlpha = true;
  const unsigned char* d = bytes.data();
  size_t n = bytes.size();
  if (n >= 8 && std::memcmp(d, kPng, 8) == 0) {
    out = DecodePng(bytes);
  } else if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    out = DecodeJpeg(bytes);
    hasAlpha = false;
  } else if (n >= 2 && d[0] == 'B' && d[1] == 'M') {
    out = DecodeBmp(bytes, hasAlpha);
  } else if (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0) {
    out = DecodeIco(bytes, hasAlpha);
  } else {
    return UnknownImageFormat;
  }
  return out ? Ok : OutOfMemory;  // what GDI+ answers for a damaged image
}

}  // namespace platform::gdiplus

using namespace platform::gdiplus;

namespace Gdiplus {

// The checks run before the count is raised, so a failed start needs no shutdown. The token is the
// new count and therefore not 0, the value GdiplusShutdown ignores.
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  if (output) *output = GdiplusStartupOutput{};
  *token = static_cast<ULONG_PTR>(++gStarts);
  return Ok;
}

// The token is only tested against 0, not matched to a particular start. Live bitmaps are not
// freed here and must still be disposed of.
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
  // A null `scan0` makes the stride irrelevant. Otherwise a row must hold the whole width in
  // either direction: for width 3, strides of 12 and -12 both pass. The side limit checked above
  // keeps `width * 4` inside an int.
  if (scan0 && (stride == 0 || (stride > 0 ? stride : -stride) < width * 4)) return InvalidParameter;
  if (scan0 && stride % 4 != 0) return InvalidParameter;  // rows of 32-bit pixels start on 4-byte bounds
  // This layout is the one cairo itself uses, so the surface can be a view of `scan0`. Cairo does
  // not take ownership: the memory must stay valid for as long as the bitmap lives.
  if (scan0 && format == PixelFormat32bppPARGB && stride > 0) {
    auto b = std::make_unique<Bitmap>();
    b->surface = cairo_image_surface_create_for_data(scan0, CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) return OutOfMemory;
    b->width = width;
    b->height = height;
    b->format = format;
    b->callerBits = scan0;
    b->callerStride = stride;
    b->inPlace = true;
    *bitmap = b.release();
    return Ok;
  }
  Bitmap* b = NewBitmap(width, height, format);
  if (!b) return OutOfMemory;
  if (scan0) {
    b->callerBits = scan0;
    b->callerStride = stride;
    // The whole bitmap is pulled once here so that `pulled` has a true value for each pixel before
    // any later rectangle is compared with it.
    SyncFromCaller(b);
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
  bool hasAlpha = true;
  // Read once, so that a switch during the load cannot make the lookup and the store disagree.
  const bool keep = gKeepDecodedFiles.load(std::memory_order_relaxed);
  cairo_surface_t* s = keep ? TheDecodedFiles().Find(bytes, hasAlpha) : nullptr;
  if (!s) {
    Status st = DecodeImage(bytes, s, hasAlpha);
    if (st != Ok) return st;
    // Stored before the bitmap is handed out, so the kept copy holds the pixels as decoded and not
    // a caller's later changes.
    if (keep) TheDecodedFiles().Keep(bytes, s, hasAlpha);
  }
  auto b = std::make_unique<Bitmap>();
  // The bitmap takes over the surface here and its destructor releases it.
  b->surface = s;
  b->width = cairo_image_surface_get_width(s);
  b->height = cairo_image_surface_get_height(s);
  b->format = hasAlpha ? PixelFormat32bppARGB : PixelFormat32bppRGB;
  *bitmap = b.release();
  return Ok;
}

// On ObjectBusy the bitmap is untouched and still the caller's to dispose of once no graphics is
// open on it. Memory given as `scan0` is not freed.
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
  // Pulls just the one pixel, so reading a bitmap over caller memory does not convert all of it
  // per call.
  SyncFromCaller(b, Rect{x, y, 1, 1});
  cairo_surface_flush(b->surface);
  // Formats other than PARGB answer straight colour: a stored 0x80400000 reads as 0x80800000.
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
  // Recording the stored pixel in `pulled` makes the next SyncToCaller see no change there, so it
  // does not replace the exact colour written below.
  if (b->callerBits && !b->inPlace) {
    // The caller's memory takes the colour as given, not its premultiplied round trip.
    b->pulled[static_cast<size_t>(y) * b->width + x] = Row(b, y)[x];
    CallerRow(b, y)[x] = b->format == PixelFormat32bppRGB ? (color | 0xFF000000u) : color;
  }
  return Ok;
}

GpStatus WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                                   BitmapData* data) {
  if (!bitmap || !data) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(bitmap);
  if (b->locked) return WrongState;  // one lock at a time
  if (!(flags & (ImageLockModeRead | ImageLockModeWrite)) || !FormatOk(format)) return InvalidParameter;
  Rect r = rect ? *rect : Rect{0, 0, b->width, b->height};
  // Comparing the size with the room left avoids adding X and Width, which could overflow: with X
  // 10 in a bitmap 100 wide, any Width above 90 is refused.
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.Width > b->width - r.X || r.Height > b->height - r.Y)
    return InvalidParameter;
  bool user = (flags & ImageLockModeUserInputBuf) != 0;
  if (user && (!data->Scan0 || (data->Stride > 0 ? data->Stride : -data->Stride) < r.Width * 4))
    return InvalidParameter;
  if (!user) {
    // A write-only lock starts from zeros, and unlocking writes back the whole rectangle, so the
    // caller has to fill in every pixel it does not want as 0. The pointer handed out stays good
    // only until the unlock.
    b->lockBuf.assign(static_cast<size_t>(r.Width) * r.Height, 0);
    data->Scan0 = b->lockBuf.data();
    data->Stride = r.Width * 4;
  }
  data->Width = static_cast<UINT>(r.Width);
  data->Height = static_cast<UINT>(r.Height);
  data->PixelFormat = format;
  data->Reserved = 0;
  if (flags & ImageLockModeRead) {
    SyncFromCaller(b, r);
    cairo_surface_flush(b->surface);
    for (int y = 0; y < r.Height; ++y) {
      const uint32_t* src = Row(b, r.Y + y) + r.X;
      auto* dst = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(data->Scan0) + static_cast<ptrdiff_t>(y) * data->Stride);
      // The added alpha belongs to the second branch alone: PARGB pixels are copied as stored,
      // while RGB ones are given alpha 255.
      for (int x = 0; x < r.Width; ++x)
        dst[x] = format == PixelFormat32bppPARGB ? src[x] : Unpremultiply(src[x]) | (format == PixelFormat32bppRGB ? 0xFF000000u : 0);
    }
  }
  // Recorded only after the checks have passed, so a refused lock leaves the bitmap unlocked.
  // Unlocking relies on these values.
  b->locked = true;
  b->lockRect = r;
  b->lockFlags = flags;
  b->lockFormat = format;
  return Ok;
}

GpStatus WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data) {
  if (!bitmap || !data) return InvalidParameter;
  auto* b = static_cast<Bitmap*>(bitmap);
  if (!b->locked) return WrongState;  // not locked, or unlocked already
  b->locked = false;
  // The buffer address and stride come from `data`, but the rectangle, flags and format from the
  // lock's own record, so editing those fields in `data` has no effect. A null Scan0 ends the lock
  // without writing.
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
    SyncToCaller(b, r);
  }
  b->lockBuf.clear();
  // clear() alone would keep the capacity; this asks for a large lock's memory to be given back.
  b->lockBuf.shrink_to_fit();
  return Ok;
}

// The target is only required to be non-null; none of its settings are used. Start-up, size and
// memory failures come from the call below.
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
  // Taken before the lookup and held until return, because `src` and its rows are read until the
  // copy ends.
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
    // At alpha 255 straight and premultiplied colour are the same, so setting the top byte is the
    // whole conversion: 0x00336699 becomes 0xFF336699.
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
  // The negative height puts the top row first, matching the surface. Rows of 32-bit pixels need
  // no padding in a DIB, so pixel (x, y) is at `y * width + x`.
  bi.bmiHeader.biHeight = -b->height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP h = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!h) return OutOfMemory;
  SyncFromCaller(b);
  cairo_surface_flush(b->surface);
  uint32_t bg = Premultiply(background);
  uint32_t bgA = bg >> 24;
  auto* dst = static_cast<uint32_t*>(bits);
  for (int y = 0; y < b->height; ++y) {
    const uint32_t* src = Row(b, y);
    for (int x = 0; x < b->width; ++x) {
      uint32_t s = src[x], a = s >> 24;
      if (a == 255) {  // opaque: nothing of the background shows
        dst[static_cast<size_t>(y) * b->width + x] = s;
        continue;
      }
      uint32_t o = 0;
      for (int sh = 0; sh < 32; sh += 8) {
        // Source over background in premultiplied bytes, alpha included. Over opaque white,
        // 0x80400000 gives alpha 128 + 127 = 255, red 64 + 127 = 191 and green and blue 127:
        // 0xFFBF7F7F. The cap below stops a byte from spilling into its neighbour.
        uint32_t c = ((s >> sh) & 0xFF) + (((bg >> sh) & 0xFF) * (255 - a) + 127) / 255;
        o |= (c > 255 ? 255 : c) << sh;
      }
      (void)bgA;
      dst[static_cast<size_t>(y) * b->width + x] = o;
    }
  }
  *out = h;
  // The caller now owns the HBITMAP, which shares no memory with the GDI+ bitmap.
  return Ok;
}

}  // namespace DllExports
}  // namespace Gdiplus
