// GDI+ image files: PNG with alpha, BMP of each layout, icons, JPEG, and damaged files
// of each kind refused without a bitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gdiplus.h>

// The Windows headers already declare INT32; keep libjpeg from declaring it again.
#define XMD_H
#include <cstdio>
#include <jpeglib.h>

#include "gdiplus_testing.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/image_draw_test.h"
#include "platform/image_load_test.h"
#include "platform/win32_test.h"

using namespace Gdiplus;
using gdiplus_testing::GdiplusTest;
using gdiplus_testing::Near;

namespace {

namespace gt = platform::win32::gdi::test;

// Writes image files byte by byte through the fixture, loads them with GdipCreateBitmapFromFile
// and checks either the pixels or the refusal. Dib builds a header with its rows, which Bmp wraps
// in a file header and Ico places behind a directory; Jpeg encodes one flat colour with libjpeg.
// Damaged files come from cutting or patching good ones, so each differs from a loadable file in a
// known place. Files are written by bare name and opened under C:\, the fixture's drive.
TEST_F(GdiplusTest, LoadsPngWithAlpha) {
  WritePng("a.png", {0xFFFF0000u, 0x8000FF00u, 0x000000FFu, 0xFF123456u}, 2, 2);
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\a.png", &b), Ok);
  UINT w = 0;
  GdipGetImageWidth(b, &w);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(Pixel(b, 0, 0), 0xFFFF0000u);
  EXPECT_TRUE(Near(Pixel(b, 1, 0), 0x8000FF00u));
  // Only the alpha is compared: at alpha 0 premultiplying turns the blue 0xFF into 0, so the
  // colour need not survive.
  EXPECT_EQ(Pixel(b, 0, 1) >> 24, 0u);
  EXPECT_EQ(Pixel(b, 1, 1), 0xFF123456u);
  GdipDisposeImage(b);
}

// Every alpha level with colour bytes that exercise the rounding, in a row whose length
// is not a multiple of four: each premultiplied byte is (c * a + 127) / 255 exactly, as
// the four-at-a-time path and the pixels after it must both give. Decoded afresh with
// the kept decodes off, the same file gives the same pixels.
TEST_F(GdiplusTest, PngPixelsPremultiplyExactly) {
  // 255 = 63 * 4 + 3, which leaves three pixels after the groups of four. Alpha is x + y, so row 0
  // runs from 0 to 254 and row 1 brings in 255.
  constexpr int kW = 255, kH = 3;
  std::vector<uint32_t> px;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t a = static_cast<uint32_t>(x + y) & 0xFF;
      // Unsigned arithmetic, so 255 - x * 3 may wrap below zero; the mask then keeps its low byte.
      const uint32_t r = (x * 7u + y * 91u) & 0xFF, g = (255u - x * 3u) & 0xFF, b = (x * 131u + 17u) & 0xFF;
      px.push_back((a << 24) | (r << 16) | (g << 8) | b);
    }
  WritePng("levels.png", px, kW, kH);
  // The reference, one channel at a time. Adding 127 rounds to nearest: 200 at alpha 128 gives
  // (25600 + 127) / 255 = 100. Alpha itself is copied unscaled.
  auto premultiplied = [](uint32_t p) {
    const uint32_t a = p >> 24;
    uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) out |= (((p >> shift) & 0xFF) * a + 127) / 255 << shift;
    return out;
  };
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept decodes" : "decoded afresh");
    // The kept pass comes first, so the second pass loads a file that has been loaded before and
    // must still give the same pixels with keeping off.
    platform::gdiplus::test::KeepDecodedFiles(kept);
    GpBitmap* b = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\levels.png", &b), Ok);
    BitmapData data{};
    const GpRect whole{0, 0, kW, kH};
    // Locked as PARGB to see the premultiplied bytes. Reading straight ARGB would divide by alpha
    // and hide errors of one step.
    ASSERT_EQ(GdipBitmapLockBits(b, &whole, ImageLockModeRead, PixelFormat32bppPARGB, &data), Ok);
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
      // Stride counts bytes, so the row is found on a BYTE pointer before the cast to pixels.
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.Scan0) + y * data.Stride);
      for (int x = 0; x < kW; ++x) {
        const uint32_t want = premultiplied(px[static_cast<size_t>(y) * kW + x]);
        // The count goes up for each mismatch, but only the first five are printed.
        if (row[x] != want && wrong++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << row[x] << " not " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
    GdipBitmapUnlockBits(b, &data);
    GdipDisposeImage(b);
  }
  // The switch is not tied to a bitmap, so it is turned on again before the test ends.
  platform::gdiplus::test::KeepDecodedFiles(true);
}

TEST_F(GdiplusTest, BadImageFilesFailWithoutABitmap) {
  WritePng("good.png", std::vector<uint32_t>(64 * 64, 0xFF808080u), 64, 64);
  std::string good = ReadBytes("good.png");
  WriteBytes("truncated.png", good.substr(0, good.size() / 2));
  // Keeps the 8-byte PNG signature, so the file is still recognised as a PNG and must fail on what
  // follows.
  WriteBytes("corrupt.png", good.substr(0, 8) + std::string(200, '\x5A'));
  WriteBytes("empty.png", "");
  WriteBytes("text.png", "not an image at all");
  struct Case {
    const char16_t* path;
  } cases[] = {{u"C:\\missing.png"}, {u"C:\\truncated.png"}, {u"C:\\corrupt.png"}, {u"C:\\empty.png"},
               {u"C:\\text.png"}};
  for (const auto& c : cases) {
    // A non-null start value shows that a failed load sets the pointer to null and does not just
    // leave it alone.
    GpBitmap* b = reinterpret_cast<GpBitmap*>(1);
    EXPECT_NE(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(c.path), &b), Ok);
    EXPECT_EQ(b, nullptr);
  }
  GpBitmap* b = nullptr;
  // The status tells a file that is not there from one whose contents match no format.
  EXPECT_EQ(GdipCreateBitmapFromFile(u"C:\\missing.png", &b), FileNotFound);
  EXPECT_EQ(GdipCreateBitmapFromFile(u"C:\\text.png", &b), UnknownImageFormat);
}

// Low byte first, as BMP and ICO files store numbers: 0x1234 becomes 34 12. Bits above the low 16
// are dropped.
void Put16(std::string& s, uint32_t v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

// A DIB header and its rows, top row first in `px` (BGRA words). `bitfields` writes the
// three colour masks after a 40-byte header.
std::string Dib(const std::vector<uint32_t>& px, int w, int h, int bpp, bool topDown, bool bitfields,
                int heightFactor = 1) {
  // `heightFactor` changes only the height in the header, not the rows written. Icons pass 2,
  // because their header height counts the colour rows and the mask rows together; the caller
  // appends the mask.
  std::string s;
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(w));
  // A negative height marks rows stored top first, so a height of 2 is written as 0xFFFFFFFE.
  Put32(s, static_cast<uint32_t>(topDown ? -h * heightFactor : h * heightFactor));
  Put16(s, 1);
  Put16(s, static_cast<uint32_t>(bpp));
  // 3 is BI_BITFIELDS, which says that colour masks follow; 0 is plain BI_RGB.
  Put32(s, bitfields ? 3 : 0);
  // Five zero fields bring the header to its 40 bytes. The image size is among them, so a reader
  // has to work it out from the dimensions.
  for (int i = 0; i < 5; ++i) Put32(s, 0);
  if (bitfields) Put32(s, 0x000000FFu), Put32(s, 0x0000FF00u), Put32(s, 0x00FF0000u);  // R and B swapped
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits take 9 bytes and become 12.
  int stride = (w * bpp / 8 + 3) & ~3;
  for (int r = 0; r < h; ++r) {
    // Bottom-up files store the last row first, so with h = 2 the first row written is y = 1.
    int y = topDown ? r : h - 1 - r;
    std::string row;
    for (int x = 0; x < w; ++x) {
      uint32_t p = px[static_cast<size_t>(y) * w + x];
      // Moves the channels to where the masks say they are: 0xFF123456 is stored as 0xFF563412. A
      // reader that ignores the masks gets red and blue exchanged.
      if (bitfields) p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16);
      // Blue, green, red; the alpha has no place in a 24-bit row.
      if (bpp == 24) row += char(p & 0xFF), row += char((p >> 8) & 0xFF), row += char((p >> 16) & 0xFF);
      else Put32(row, p);
    }
    row.resize(static_cast<size_t>(stride), '\0');
    s += row;
  }
  return s;
}

// `extraHeader` is the number of bytes between the 40-byte header and the rows, and must be 12
// when Dib wrote masks. The pixel offset is then 14 + 40 + 12 = 66 and not 54.
std::string Bmp(const std::string& dib, int extraHeader = 0) {
  std::string s = "BM";
  Put32(s, static_cast<uint32_t>(14 + dib.size()));
  Put32(s, 0);
  Put32(s, static_cast<uint32_t>(14 + 40 + extraHeader));
  return s + dib;
}

// Each entry is a side length and its image bytes, a DIB without a file header or a whole PNG. The
// directory calls each entry 32-bit, whatever the image inside says.
std::string Ico(const std::vector<std::pair<int, std::string>>& entries) {
  std::string s;
  Put16(s, 0), Put16(s, 1), Put16(s, static_cast<uint32_t>(entries.size()));
  // The images start after the 6-byte header and 16 bytes for each entry, at 38 for two. Offsets
  // add up in entry order, so the bytes must be appended in that order too.
  uint32_t off = static_cast<uint32_t>(6 + 16 * entries.size());
  for (const auto& [side, bytes] : entries) {
    // A side of 256 is stored as 0, which is how the format writes it.
    s += char(side & 0xFF), s += char(side & 0xFF), s += '\0', s += '\0';
    Put16(s, 1), Put16(s, 32), Put32(s, static_cast<uint32_t>(bytes.size())), Put32(s, off);
    off += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& e : entries) s += e.second;
  return s;
}

std::string Jpeg(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error manager must be in place before the compressor is created, since creating it can
  // already report errors.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Starting from a null buffer, libjpeg allocates and grows the memory itself and leaves it to
  // the caller to free.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; the quality then replaces
  // one of the defaults.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
  for (int x = 0; x < w; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
  // One row buffer serves the whole image because all rows are alike. Each write advances
  // next_scanline, which ends the loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copied only after the finish call, which flushes the data and sets the final size, and before
  // the buffer is freed.
  std::string s(reinterpret_cast<char*>(out), size);
  free(out);
  return s;
}

TEST_F(GdiplusTest, LoadsBmpFilesOfEachLayout) {
  // Opaque colours only, since the 24-bit layouts cannot store alpha. The width of 3 makes the
  // 24-bit rows need padding.
  const std::vector<uint32_t> px = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF123456u, 0xFFFFFFFFu, 0xFF000000u};
  struct Case {
    const char* name;
    int bpp;
    bool topDown, bitfields;
  } cases[] = {{"b24.bmp", 24, false, false}, {"t24.bmp", 24, true, false}, {"b32.bmp", 32, false, false},
               {"t32f.bmp", 32, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 12 bytes are the three masks, which push the pixel rows further back.
    WriteBytes(c.name, Bmp(Dib(px, 3, 2, c.bpp, c.topDown, c.bitfields), c.bitfields ? 12 : 0));
    std::u16string path = u"C:\\";
    for (const char* p = c.name; *p; ++p) path += char16_t(*p);
    GpBitmap* b = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path.c_str()), &b), Ok);
    UINT w = 0, h = 0;
    GdipGetImageWidth(b, &w);
    GdipGetImageHeight(b, &h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    // The same pixels are expected from each layout, so a wrong row order or channel order shows
    // here.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(b, x, y), px[static_cast<size_t>(y) * 3 + x]) << x << "," << y;
    GdipDisposeImage(b);
  }
}

TEST_F(GdiplusTest, IconsGiveTheirLargestUsableEntry) {
  std::vector<uint32_t> small(4, 0xFFFF0000u), big(16, 0x8000FF00u);
  // A 32-bit DIB entry keeps its alpha; the AND mask rows follow the colour rows.
  std::string bigDib = Dib(big, 4, 4, 32, false, false, 2) + std::string(4 * 4, '\0');
  // Mask rows hold one bit a pixel, padded to 4 bytes, so 2 rows take 8 bytes and 4 rows take 16.
  // The small entry stands first, so a loader that takes the first entry gives a width of 2.
  WriteBytes("i.ico", Ico({{2, Dib(small, 2, 2, 32, false, false, 2) + std::string(8, '\0')}, {4, bigDib}}));
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\i.ico", &b), Ok);
  UINT w = 0;
  GdipGetImageWidth(b, &w);
  EXPECT_EQ(w, 4u);
  EXPECT_TRUE(Near(Pixel(b, 3, 3), 0x8000FF00u));
  GdipDisposeImage(b);
  // A PNG entry is read as a PNG.
  WritePng("e.png", std::vector<uint32_t>(9, 0xFF0000FFu), 3, 3);
  WriteBytes("p.ico", Ico({{2, Dib(small, 2, 2, 32, false, false, 2) + std::string(8, '\0')}, {3, ReadBytes("e.png")}}));
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\p.ico", &b), Ok);
  GdipGetImageWidth(b, &w);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(Pixel(b, 1, 1), 0xFF0000FFu);
  GdipDisposeImage(b);
}

TEST_F(GdiplusTest, DamagedBmpAndIcoFilesFail) {
  std::vector<uint32_t> px(16, 0xFF808080u);
  std::string bmp = Bmp(Dib(px, 4, 4, 24, false, false));
  std::string dib = Dib(px, 4, 4, 32, false, false, 2) + std::string(16, '\0');
  std::string ico = Ico({{4, dib}});
  std::string hugeWidth = bmp;
  // Bytes 18 to 21 hold the width, 4 into the DIB header at 14. They become 0x7FFFFFFF, so a row
  // size worked out in 32 bits would overflow.
  hugeWidth[18] = '\xFF', hugeWidth[19] = '\xFF', hugeWidth[20] = '\xFF', hugeWidth[21] = '\x7F';
  std::string pastEnd = bmp;
  // The offset becomes 0xFFF0 = 65520 in a file of 102 bytes.
  pastEnd[10] = '\xF0', pastEnd[11] = '\xFF';  // pixel offset beyond the file
  std::string badBpp = bmp;
  // Byte 28 is the bit count, 14 into the DIB header; 8 bits would call for a palette, and none
  // follows.
  badBpp[28] = 8;
  std::string icoPastEnd = ico;
  // The entry's offset field lies at 6 + 12 = 18. It changes from 22 to 0x1000 = 4096, and the
  // file has 142 bytes.
  icoPastEnd[18] = '\x00', icoPastEnd[19] = '\x10';  // entry offset far past the end
  // The directory says 32 bits but the DIB says 24, and there is no other entry to fall back on.
  std::string ico24 = Ico({{4, Dib(px, 4, 4, 24, false, false, 2) + std::string(16, '\0')}});
  // The cuts hit different parts: 30 bytes end inside the DIB header, 3 bytes less lose the last
  // stored pixel, 5 bytes less reach only the icon's mask, and 12 bytes end inside the directory
  // entry.
  const std::pair<const char*, std::string> cases[] = {
      {"cut-header.bmp", bmp.substr(0, 30)}, {"cut-rows.bmp", bmp.substr(0, bmp.size() - 3)},
      {"huge.bmp", hugeWidth},               {"offset.bmp", pastEnd},
      {"bpp.bmp", badBpp},                   {"cut.ico", ico.substr(0, ico.size() - 5)},
      {"dir.ico", ico.substr(0, 12)},        {"entry.ico", icoPastEnd},
      {"no32.ico", ico24},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteBytes(name, bytes);
    std::u16string path = u"C:\\";
    for (const char* p = name; *p; ++p) path += char16_t(*p);
    GpBitmap* b = reinterpret_cast<GpBitmap*>(1);
    EXPECT_NE(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path.c_str()), &b), Ok);
    EXPECT_EQ(b, nullptr);
  }
}

TEST_F(GdiplusTest, LoadsJpegAndRefusesDamagedOnes) {
  std::string good = Jpeg(16, 8, 200, 100, 50);
  WriteBytes("g.jpg", good);
  GpBitmap* b = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\g.jpg", &b), Ok);
  UINT w = 0, h = 0;
  GdipGetImageWidth(b, &w);
  GdipGetImageHeight(b, &h);
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(h, 8u);
  // 0xC86432 is 200, 100, 50. JPEG is lossy, so each channel may be a little off.
  EXPECT_TRUE(Near(Pixel(b, 7, 5), 0xFFC86432u, 4));
  GdipDisposeImage(b);
  // The first 20 bytes are the start marker and the JFIF header, so the file still looks like a
  // JPEG; the rest is filler of the same length.
  std::string garbled = good.substr(0, 20) + std::string(good.size() - 20, '\x33');
  const std::pair<const char16_t*, std::string> cases[] = {
      {u"C:\\cut.jpg", good.substr(0, good.size() / 2)}, {u"C:\\head.jpg", good.substr(0, 4)},
      {u"C:\\garbled.jpg", garbled}};
  int i = 0;
  for (const auto& [path, bytes] : cases) {
    SCOPED_TRACE(i);
    // These names must stay in the order of `cases`. With a mismatch the path opened might not
    // exist, and a missing file would pass the checks below as well.
    std::string name = i == 0 ? "cut.jpg" : i == 1 ? "head.jpg" : "garbled.jpg";
    ++i;
    WriteBytes(name, bytes);
    // `b` still holds the disposed bitmap's address or null, so it is set to a marker that the
    // failed load must clear.
    b = reinterpret_cast<GpBitmap*>(1);
    EXPECT_NE(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path), &b), Ok);
    EXPECT_EQ(b, nullptr);
  }
}

}  // namespace
