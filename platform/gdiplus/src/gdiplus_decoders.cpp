// JPEG (libjpeg), BMP and ICO decoders. Every read of the file's bytes is checked
// against its size first, so a truncated or damaged file fails instead of reading
// past the buffer.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "gdiplus_internal.h"

// The Windows headers already declare INT32; keep libjpeg from declaring it again.
#define XMD_H
#include <jpeglib.h>
#include <jerror.h>

namespace platform::gdiplus {
namespace {

constexpr int64_t kMaxSide = 1 << 15;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t Premultiply(uint32_t argb) {
  uint32_t a = argb >> 24;
  if (a == 255) return argb;
  uint32_t out = a << 24;
  for (int sh = 0; sh < 24; sh += 8) out |= ((((argb >> sh) & 0xFF) * a + 127) / 255) << sh;
  return out;
}

cairo_surface_t* NewSurface(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

uint32_t* SurfaceRow(cairo_surface_t* s, int y) {
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                     static_cast<size_t>(y) * cairo_image_surface_get_stride(s));
}

// Value of a channel under a bit mask, scaled to 0..255.
uint32_t Channel(uint32_t v, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  uint32_t m = mask >> shift;
  uint32_t c = (v & mask) >> shift;
  return static_cast<uint32_t>((static_cast<uint64_t>(c) * 255 + m / 2) / m);
}

// True for masks that are one contiguous run of set bits.
bool MaskOk(uint32_t mask) {
  if (mask == 0) return true;
  while (!(mask & 1)) mask >>= 1;
  return (mask & (mask + 1)) == 0;
}

// A DIB (BITMAPINFOHEADER or later) at `hdr` within `n` bytes. `bitsOff` is where its
// pixel rows start, or 0 for "right after the header and colour masks". Icons keep a
// doubled height (colour rows plus the AND mask) and use the alpha of 32-bit rows.
cairo_surface_t* DecodeDib(const unsigned char* data, size_t n, size_t hdr, size_t bitsOff, bool icon,
                           bool& hasAlpha) {
  if (hdr > n || n - hdr < 40) return nullptr;
  const unsigned char* h = data + hdr;
  uint32_t hsize = U32(h);
  if (hsize < 40 || hsize > n - hdr) return nullptr;
  int64_t w = static_cast<int32_t>(U32(h + 4));
  int64_t ht = static_cast<int32_t>(U32(h + 8));
  uint16_t planes = U16(h + 12), bpp = U16(h + 14);
  uint32_t comp = U32(h + 16);
  bool topDown = ht < 0;
  if (topDown) ht = -ht;
  if (icon) {
    if (topDown) return nullptr;
    ht /= 2;
  }
  if (planes != 1 || w <= 0 || ht <= 0 || w > kMaxSide || ht > kMaxSide) return nullptr;
  if (bpp != 24 && bpp != 32) return nullptr;
  uint32_t rm = 0x00FF0000u, gm = 0x0000FF00u, bm = 0x000000FFu, am = 0;
  size_t afterHeader = hdr + hsize;
  if (comp == 3 /* BI_BITFIELDS */) {
    if (bpp != 32) return nullptr;
    const unsigned char* m;
    if (hsize >= 52) {
      m = h + 40;
    } else {
      if (n - afterHeader < 12) return nullptr;
      m = data + afterHeader;
      afterHeader += 12;
    }
    rm = U32(m);
    gm = U32(m + 4);
    bm = U32(m + 8);
    if (hsize >= 56) am = U32(m + 12);
    if (!MaskOk(rm) || !MaskOk(gm) || !MaskOk(bm) || !MaskOk(am) || (rm | gm | bm) == 0) return nullptr;
  } else if (comp != 0 /* BI_RGB */) {
    return nullptr;
  }
  if (icon && bpp == 32) am = 0xFF000000u;
  hasAlpha = am != 0;
  size_t start = bitsOff ? bitsOff : afterHeader;
  size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  size_t need = stride * static_cast<size_t>(ht);
  if (start > n || n - start < need) return nullptr;
  cairo_surface_t* s = NewSurface(static_cast<int>(w), static_cast<int>(ht));
  if (!s) return nullptr;
  for (int64_t y = 0; y < ht; ++y) {
    const unsigned char* src = data + start + stride * static_cast<size_t>(topDown ? y : ht - 1 - y);
    uint32_t* dst = SurfaceRow(s, static_cast<int>(y));
    for (int64_t x = 0; x < w; ++x) {
      uint32_t argb;
      if (bpp == 24) {
        const unsigned char* p = src + x * 3;
        argb = 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
      } else {
        uint32_t v = U32(src + x * 4);
        uint32_t a = am ? Channel(v, am) : 255;
        argb = (a << 24) | (Channel(v, rm) << 16) | (Channel(v, gm) << 8) | Channel(v, bm);
      }
      dst[x] = Premultiply(argb);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool truncated;
};

void JpegFail(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegMessage(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  // libjpeg only warns at a premature end of data and pads the picture with grey;
  // a truncated file is a damaged one here.
  if (level < 0 && e->mgr.msg_code == JWRN_JPEG_EOF) e->truncated = true;
}

// Kept free of C++ objects with destructors: libjpeg leaves it by longjmp on errors.
bool JpegRun(const std::vector<unsigned char>& bytes, jpeg_decompress_struct* cinfo, JpegError* err,
             cairo_surface_t** out) {
  cairo_surface_t* volatile s = nullptr;
  cinfo->err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = JpegFail;
  err->mgr.emit_message = JpegMessage;
  err->truncated = false;
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(cinfo);
    if (s) cairo_surface_destroy(s);
    return false;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = JCS_RGB;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width == 0 || cinfo->output_height == 0 || cinfo->output_width > kMaxSide ||
      cinfo->output_height > kMaxSide || cinfo->output_components != 3) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  s = NewSurface(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height));
  if (!s) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  JSAMPARRAY line = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 cinfo->output_width * 3, 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    int y = static_cast<int>(cinfo->output_scanline);
    if (jpeg_read_scanlines(cinfo, line, 1) != 1) break;
    uint32_t* dst = SurfaceRow(s, y);
    for (JDIMENSION x = 0; x < cinfo->output_width; ++x) {
      const JSAMPLE* p = line[0] + x * 3;
      dst[x] = 0xFF000000u | (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }
    if (err->truncated) break;
  }
  bool ok = !err->truncated && cinfo->output_scanline == cinfo->output_height;
  if (ok) jpeg_finish_decompress(cinfo);
  ok = ok && !err->truncated;
  jpeg_destroy_decompress(cinfo);
  if (!ok) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_surface_mark_dirty(s);
  *out = s;
  return true;
}

}  // namespace

cairo_surface_t* DecodeJpeg(const std::vector<unsigned char>& bytes) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  JpegError err;
  std::memset(&err, 0, sizeof err);
  cairo_surface_t* s = nullptr;
  return JpegRun(bytes, &cinfo, &err, &s) ? s : nullptr;
}

cairo_surface_t* DecodeBmp(const std::vector<unsigned char>& bytes, bool& hasAlpha) {
  const unsigned char* d = bytes.data();
  size_t n = bytes.size();
  if (n < 14 + 40 || d[0] != 'B' || d[1] != 'M') return nullptr;
  uint32_t off = U32(d + 10);
  if (off < 14 + 40 || off >= n) return nullptr;
  return DecodeDib(d, n, 14, off, false, hasAlpha);
}

cairo_surface_t* DecodeIco(const std::vector<unsigned char>& bytes, bool& hasAlpha) {
  const unsigned char* d = bytes.data();
  size_t n = bytes.size();
  if (n < 6 || U16(d) != 0 || U16(d + 2) != 1) return nullptr;
  size_t count = U16(d + 4);
  if (count == 0 || n - 6 < count * 16) return nullptr;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The largest entry that is a PNG or a 32-bit DIB.
  size_t best = count, bestArea = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* e = d + 6 + i * 16;
    uint32_t size = U32(e + 8), off = U32(e + 12);
    if (off > n || size > n - off || size < 40) continue;
    size_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    bool png = std::memcmp(d + off, kPng, 8) == 0;
    if (!png && U16(d + off + 14) != 32) continue;
    if (w * h > bestArea) {
      bestArea = w * h;
      best = i;
    }
  }
  if (best == count) return nullptr;
  const unsigned char* e = d + 6 + best * 16;
  uint32_t size = U32(e + 8), off = U32(e + 12);
  if (std::memcmp(d + off, kPng, 8) == 0) {
    hasAlpha = true;
    return DecodePng(std::vector<unsigned char>(d + off, d + off + size));
  }
  // Only the entry's own bytes are in bounds for its DIB.
  return DecodeDib(d + off, size, 0, 0, true, hasAlpha);
}

}  // namespace platform::gdiplus
