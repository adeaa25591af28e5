// PNG (libpng), JPEG (libjpeg), BMP and ICO decoders. Every read of the file's bytes
// is checked against its size first, so a truncated or damaged file fails instead of
// reading past the buffer.
#include <png.h>

#include <algorithm>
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

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t U32Be(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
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

// True when no two masks share a bit and all fit in `bpp` bits.
bool MasksFit(uint32_t rm, uint32_t gm, uint32_t bm, uint32_t am, int bpp) {
  uint32_t all = rm | gm | bm | am;
  if ((rm & gm) || (rm & bm) || (rm & am) || (gm & bm) || (gm & am) || (bm & am)) return false;
  return bpp == 32 || (all >> bpp) == 0;
}

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Expands a run-length encoded stream (BI_RLE8 or BI_RLE4) into palette indices,
// bottom row first as the stream runs. Pixels the stream skips (delta and early
// end-of-line escapes) stay -1. A run past its row, a move past the image, or a
// stream that ends without its end-of-bitmap escape fails the whole picture.
bool DecodeRle(const unsigned char* p, size_t n, bool four, int64_t w, int64_t h, std::vector<int16_t>& idx) {
  idx.assign(static_cast<size_t>(w * h), -1);
  int64_t x = 0, y = 0;
  size_t i = 0;
  auto put = [&](int v) {
    if (x >= w || y >= h) return false;
    idx[static_cast<size_t>(y * w + x)] = static_cast<int16_t>(v);
    ++x;
    return true;
  };
  while (i + 2 <= n) {
    unsigned count = p[i], value = p[i + 1];
    i += 2;
    if (count > 0) {  // a run of `count` pixels
      for (unsigned k = 0; k < count; ++k) {
        int v = four ? static_cast<int>((k & 1) ? value & 0x0F : value >> 4) : static_cast<int>(value);
        if (!put(v)) return false;
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return true;
      case 2: {  // delta: move right and up
        if (i + 2 > n) return false;
        int64_t dx = p[i], dy = p[i + 1];
        i += 2;
        if (x + dx > w || y + dy > h) return false;
        x += dx;
        y += dy;
        break;
      }
      default: {  // absolute: `value` pixels given one by one, padded to a 16-bit boundary
        size_t bytes = four ? (value + 1) / 2 : value;
        size_t padded = bytes + (bytes & 1);
        if (n - i < padded) return false;
        for (unsigned k = 0; k < value; ++k) {
          unsigned char b = p[i + (four ? k / 2 : k)];
          int v = four ? ((k & 1) ? b & 0x0F : b >> 4) : b;
          if (!put(v)) return false;
        }
        i += padded;
        break;
      }
    }
  }
  return false;  // the stream ended without an end-of-bitmap escape
}

// A DIB (BITMAPINFOHEADER or later) at `hdr` within `n` bytes. `bitsOff` is where its
// pixel rows start, or 0 for "right after the header, colour masks and palette".
// Icons keep a doubled height (colour rows plus the AND mask) and use the alpha of
// 32-bit rows.
//
// Depths 1, 4 and 8 are paletted; the palette holds biClrUsed entries (all that the
// depth can index when 0). An index past the palette reads as opaque black, as if the
// palette were padded with black entries to the full size of the depth. 16-bit rows
// are 5-5-5 unless BI_BITFIELDS gives masks (5-6-5 and others); 32-bit rows may have
// masks too. BI_RLE8 and BI_RLE4 streams are bottom-up only; pixels they skip are
// transparent; they may have at most 2^24 pixels.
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
  uint32_t sizeImage = U32(h + 20);
  uint32_t clrUsed = U32(h + 32);
  bool topDown = ht < 0;
  if (topDown) ht = -ht;
  if (icon) {
    if (topDown) return nullptr;
    ht /= 2;
  }
  if (planes != 1 || w <= 0 || ht <= 0 || w > kMaxSide || ht > kMaxSide) return nullptr;
  bool paletted = bpp == 1 || bpp == 4 || bpp == 8;
  if (!paletted && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  uint32_t rm = 0x00FF0000u, gm = 0x0000FF00u, bm = 0x000000FFu, am = 0;
  if (bpp == 16) rm = 0x7C00u, gm = 0x03E0u, bm = 0x001Fu;
  size_t afterHeader = hdr + hsize;
  bool rle = false;
  switch (comp) {
    case 0:  // BI_RGB
      break;
    case 1:  // BI_RLE8
    case 2:  // BI_RLE4
      if (bpp != (comp == 1 ? 8 : 4) || topDown || icon) return nullptr;
      // A few bytes of escapes can span any picture, so the stream's size does not
      // bound the memory it asks for: such pictures have a size limit of their own.
      if (w * ht > kMaxDecodedPixels) return nullptr;
      rle = true;
      break;
    case 3: {  // BI_BITFIELDS
      if (bpp != 16 && bpp != 32) return nullptr;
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
      am = hsize >= 56 ? U32(m + 12) : 0;
      if (!MaskOk(rm) || !MaskOk(gm) || !MaskOk(bm) || !MaskOk(am) || (rm | gm | bm) == 0 ||
          !MasksFit(rm, gm, bm, am, bpp))
        return nullptr;
      break;
    }
    default:
      return nullptr;
  }
  if (icon && bpp == 32) am = 0xFF000000u;

  // The colour table: its size in the file, and the entries the depth can use.
  uint64_t tableEntries = clrUsed ? clrUsed : (paletted ? (1u << bpp) : 0);
  uint64_t tableBytes = tableEntries * 4;
  if (tableBytes > n - afterHeader) return nullptr;
  uint32_t palette[256];
  std::fill(palette, palette + 256, kOpaqueBlack);
  if (paletted) {
    uint64_t usable = std::min<uint64_t>(tableEntries, 1u << bpp);
    for (uint64_t i = 0; i < usable; ++i) {
      const unsigned char* q = data + afterHeader + i * 4;
      palette[i] = kOpaqueBlack | (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[1]) << 8) | q[0];
    }
  }
  size_t start = bitsOff ? bitsOff : afterHeader + static_cast<size_t>(tableBytes);
  // Rows may not start inside the header or the colour table.
  if (start < afterHeader + tableBytes || start > n) return nullptr;

  size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  std::vector<int16_t> rleIdx;
  if (rle) {
    size_t avail = n - start;
    if (sizeImage && sizeImage < avail) avail = sizeImage;
    if (!DecodeRle(data + start, avail, comp == 2, w, ht, rleIdx)) return nullptr;
  } else if (n - start < stride * static_cast<size_t>(ht)) {
    return nullptr;
  }
  cairo_surface_t* s = NewSurface(static_cast<int>(w), static_cast<int>(ht));
  if (!s) return nullptr;
  hasAlpha = am != 0;
  for (int64_t y = 0; y < ht; ++y) {
    int64_t fileRow = topDown ? y : ht - 1 - y;
    const unsigned char* src = data + start + stride * static_cast<size_t>(fileRow);
    uint32_t* dst = SurfaceRow(s, static_cast<int>(y));
    for (int64_t x = 0; x < w; ++x) {
      uint32_t argb;
      if (rle) {
        int16_t i = rleIdx[static_cast<size_t>(fileRow * w + x)];
        if (i < 0) hasAlpha = true;
        argb = i < 0 ? 0 : palette[i];
      } else if (paletted) {
        unsigned i = bpp == 8   ? src[x]
                     : bpp == 4 ? (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F
                                : (src[x >> 3] >> (7 - (x & 7))) & 1;
        argb = palette[i];
      } else if (bpp == 24) {
        const unsigned char* p = src + x * 3;
        argb = 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
      } else {
        uint32_t v = bpp == 16 ? U16(src + x * 2) : U32(src + x * 4);
        uint32_t a = am ? Channel(v, am) : 255;
        argb = (a << 24) | (Channel(v, rm) << 16) | (Channel(v, gm) << 8) | Channel(v, bm);
      }
      dst[x] = Premultiply(argb);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// Deflate never packs more than 1032 bytes into one (a run of 258-byte matches, each
// coded in two bits); a PNG whose image data could not hold its rows even so is damaged.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Whether the PNG's header sizes a picture the decoders take and its IDAT chunks hold
// enough data for the rows that header promises: each row is a filter byte and the
// packed samples, at least one bit per pixel. Read from the chunks themselves, before
// libpng sets anything up.
bool PngPlausible(const unsigned char* d, size_t n) {
  // Signature, then IHDR: length, type, width, height, depth, colour type.
  if (n < 8 + 8 + 13 || U32Be(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
  const uint64_t w = U32Be(d + 16), h = U32Be(d + 20);
  const unsigned depth = d[24], colour = d[25];
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > static_cast<uint64_t>(kMaxDecodedPixels))
    return false;
  const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const uint64_t rowBytes = 1 + (w * channels * std::max(depth, 1u) + 7) / 8;
  uint64_t idat = 0;
  for (size_t at = 8; n - at >= 12;) {
    const uint64_t length = U32Be(d + at);
    const bool isIdat = std::memcmp(d + at + 4, "IDAT", 4) == 0;
    const uint64_t inFile = std::min<uint64_t>(length, n - at - 8);
    if (isIdat) idat += inFile;
    if (std::memcmp(d + at + 4, "IEND", 4) == 0 || inFile < length || n - at - 8 - inFile < 4) break;
    at += 8 + static_cast<size_t>(length) + 4;
  }
  return idat * kMaxDeflateRatio >= rowBytes * h;
}

// Every 8x8 block of every component carries a Huffman-coded DC difference, one bit
// at the least; a file with fewer bits than the largest component has blocks cannot be
// the picture its frame header claims. Arithmetic-coded files, which could go below
// that, are not decoded by GDI+ either.
bool JpegPlausible(const jpeg_decompress_struct& c, size_t fileBytes) {
  const uint64_t w = c.image_width, h = c.image_height;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > static_cast<uint64_t>(kMaxDecodedPixels))
    return false;
  if (c.arith_code) return false;
  uint64_t blocks = 0;
  for (int i = 0; i < c.num_components; ++i)
    blocks = std::max<uint64_t>(blocks, uint64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks);
  return static_cast<uint64_t>(fileBytes) * 8 >= blocks;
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
  // Checked before libjpeg sizes its buffers from the frame header.
  if (!JpegPlausible(*cinfo, bytes.size())) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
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

cairo_surface_t* DecodePng(const std::vector<unsigned char>& bytes) {
  if (!PngPlausible(bytes.data(), bytes.size())) return nullptr;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return nullptr;
  if (img.width == 0 || img.height == 0 || img.width > kMaxSide || img.height > kMaxSide ||
      static_cast<int64_t>(img.width) * img.height > kMaxDecodedPixels) {
    png_image_free(&img);
    return nullptr;
  }
  img.format = PNG_FORMAT_BGRA;  // little-endian ARGB words, not premultiplied
  cairo_surface_t* s = NewSurface(static_cast<int>(img.width), static_cast<int>(img.height));
  if (!s) {
    png_image_free(&img);
    return nullptr;
  }
  // Straight into the surface (a row stride counts components, here one byte each),
  // then premultiplied in place: no second picture to fill and copy.
  cairo_surface_flush(s);
  if (!png_image_finish_read(&img, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s),
                             nullptr)) {
    png_image_free(&img);
    cairo_surface_destroy(s);
    return nullptr;
  }
  for (uint32_t y = 0; y < img.height; ++y) PremultiplyRow(SurfaceRow(s, static_cast<int>(y)), img.width);
  cairo_surface_mark_dirty(s);
  return s;
}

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
