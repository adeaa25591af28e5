// BMP files of every depth and compression the reader takes: paletted rows of 1, 4
// and 8 bits, run-length encoded 8 and 4-bit streams, 16-bit 5-5-5 and bit-field
// rows; a table of damaged files that must fail cleanly; and PNG and JPEG files whose
// headers claim far more pixels than their data can hold, which must fail before any
// memory is taken for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gdiplus.h>

// The Windows headers already declare INT32; keep libjpeg from declaring it again.
#define XMD_H
#include <jpeglib.h>

#include "platform/gdi_test.h"

#include "platform/gdiplus_test.h"

using namespace Gdiplus;

namespace {

void Put16(std::string& s, uint32_t v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

// The parts of a BMP file; Bytes() lays them out with a correct pixel offset unless
// `offset` overrides it.
struct BmpFile {
  int32_t width = 1, height = 1;  // negative height: top-down rows
  uint16_t bpp = 8;
  uint32_t compression = 0;
  uint32_t clrUsed = 0;
  uint32_t sizeImage = 0;
  std::vector<uint32_t> palette;  // 0x00RRGGBB, written as RGBQUADs
  std::vector<uint32_t> masks;    // written after the header (BI_BITFIELDS)
  std::string bits;
  int64_t offset = -1;
  std::string Bytes() const {
    std::string dib;
    Put32(dib, 40);
    Put32(dib, static_cast<uint32_t>(width));
    Put32(dib, static_cast<uint32_t>(height));
    Put16(dib, 1);
    Put16(dib, bpp);
    Put32(dib, compression);
    Put32(dib, sizeImage);
    Put32(dib, 2835), Put32(dib, 2835);
    Put32(dib, clrUsed);
    Put32(dib, 0);
    for (uint32_t m : masks) Put32(dib, m);
    for (uint32_t c : palette) Put32(dib, c);
    std::string s = "BM";
    Put32(s, static_cast<uint32_t>(14 + dib.size() + bits.size()));
    Put32(s, 0);
    Put32(s, static_cast<uint32_t>(offset >= 0 ? offset : 14 + static_cast<int64_t>(dib.size())));
    return s + dib + bits;
  }
};

// Rows of `bytes` each padded to four bytes.
std::string Rows(const std::vector<std::vector<unsigned char>>& rows) {
  std::string s;
  for (const auto& r : rows) {
    std::string row(r.begin(), r.end());
    row.resize((row.size() + 3) & ~size_t{3}, '\0');
    s += row;
  }
  return s;
}

std::string Raw(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

const std::vector<uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080,
                                        0x123456, 0xFEDCBA, 0x010203, 0x405060, 0x706050, 0xA0B0C0,
                                        0x0F0F0F, 0xF0F0F0, 0x00FFFF, 0xFF00FF};

class BmpTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  // Loads `bytes` as a file; null when GDI+ refuses it (the status goes to `status`).
  GpBitmap* Load(const std::string& bytes, GpStatus* status = nullptr) {
    std::u16string path = WriteFile("f.bmp", bytes);
    GpBitmap* b = reinterpret_cast<GpBitmap*>(1);
    GpStatus st = GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path.c_str()), &b);
    if (status) *status = st;
    if (st != Ok) {
      EXPECT_EQ(b, nullptr);
    }
    return st == Ok ? b : nullptr;
  }
  // Every pixel, top row first, as ARGB.
  static std::vector<ARGB> Pixels(GpBitmap* b) {
    UINT w = 0, h = 0;
    GdipGetImageWidth(b, &w);
    GdipGetImageHeight(b, &h);
    std::vector<ARGB> out;
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) {
        ARGB c = 0;
        EXPECT_EQ(GdipBitmapGetPixel(b, static_cast<INT>(x), static_cast<INT>(y), &c), Ok);
        out.push_back(c);
      }
    return out;
  }
};

constexpr ARGB Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

TEST_F(BmpTest, PalettedRowsOfEachDepth) {
  struct Case {
    const char* what;
    BmpFile file;
    std::vector<ARGB> want;  // top row first
  } cases[] = {
      {"1 bpp, nine pixels cross a byte",
       {9, 2, 1, 0, 0, 0, {0x000000, 0xFF0000}, {}, Rows({{0x00, 0x80}, {0xA5, 0x00}})},
       {Opaque(0xFF0000), 0xFF000000, Opaque(0xFF0000), 0xFF000000, 0xFF000000, Opaque(0xFF0000), 0xFF000000,
        Opaque(0xFF0000), 0xFF000000,  // top row is the second in the file
        0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000,
        Opaque(0xFF0000)}},
      {"4 bpp, high nibble first, odd width",
       {3, 1, 4, 0, 16, 0, kPalette, {}, Rows({{0x12, 0xF0}})},
       {Opaque(0xFF0000), Opaque(0x00FF00), Opaque(0xFF00FF)}},
      {"8 bpp, top-down",
       {2, -2, 8, 0, 16, 0, kPalette, {}, Rows({{6, 7}, {13, 14}})},
       {Opaque(0x123456), Opaque(0xFEDCBA), Opaque(0xF0F0F0), Opaque(0x00FFFF)}},
      {"8 bpp, a short palette: indices past it read opaque black",
       {3, 1, 8, 0, 2, 0, {0x00FF00, 0x0000FF}, {}, Rows({{1, 2, 255}})},
       {Opaque(0x0000FF), 0xFF000000, 0xFF000000}},
      {"4 bpp, more colours used than the depth indexes",
       {2, 1, 4, 0, 20, 0, [] {
          auto p = kPalette;
          p.resize(20, 0x999999);
          return p;
        }(),
        {}, Rows({{0x0F}})},
       {Opaque(0x000000), Opaque(0xFF00FF)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GpBitmap* b = Load(c.file.Bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Pixels(b), c.want);
    PixelFormat f = 0;
    GdipGetImagePixelFormat(b, &f);
    EXPECT_EQ(f, PixelFormat32bppRGB) << "a palette brings no alpha";
    GdipDisposeImage(b);
  }
}

TEST_F(BmpTest, SixteenBitRows) {
  auto row16 = [](std::vector<uint16_t> v) {
    std::vector<unsigned char> r;
    for (uint16_t x : v) r.push_back(static_cast<unsigned char>(x & 0xFF)), r.push_back(static_cast<unsigned char>(x >> 8));
    return r;
  };
  struct Case {
    const char* what;
    BmpFile file;
    std::vector<ARGB> want;
  } cases[] = {
      {"5-5-5 without masks",
       {4, 1, 16, 0, 0, 0, {}, {}, Rows({row16({0x7C00, 0x03E0, 0x0010, 0x7FFF})})},
       {Opaque(0xFF0000), Opaque(0x00FF00), Opaque(0x000084), Opaque(0xFFFFFF)}},
      {"the top bit of 5-5-5 is ignored",
       {1, 1, 16, 0, 0, 0, {}, {}, Rows({row16({0x801F})})},
       {Opaque(0x0000FF)}},
      {"5-6-5 bit fields",
       {4, 1, 16, 3, 0, 0, {}, {0xF800, 0x07E0, 0x001F}, Rows({row16({0xF800, 0x07E0, 0x0400, 0xFFFF})})},
       {Opaque(0xFF0000), Opaque(0x00FF00), Opaque(0x008200), Opaque(0xFFFFFF)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GpBitmap* b = Load(c.file.Bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Pixels(b), c.want);
    GdipDisposeImage(b);
  }
}

TEST_F(BmpTest, RunLengthEncodedStreams) {
  // 5 x 3, bottom row first in the stream.
  BmpFile rle8{5, 3, 8, 1, 16, 0, kPalette, {}, Raw({
                                                   2, 1,           // two of colour 1
                                                   0, 3, 2, 3, 4,  // absolute: 2, 3, 4
                                                   0,              // padding to a word
                                                   0, 0,           // end of line (row 0 is full)
                                                   0, 2, 1, 1,     // delta: right 1, up 1 -> (1, 2)
                                                   2, 5,           // two of colour 5 at (1, 2) and (2, 2)
                                                   0, 1,           // end of bitmap
                                               })};
  GpBitmap* b = Load(rle8.Bytes());
  ASSERT_NE(b, nullptr);
  const ARGB none = 0;  // pixels the stream skips are transparent
  const ARGB r = Opaque(0xFF0000), g = Opaque(0x00FF00), bl = Opaque(0x0000FF), w = Opaque(0xFFFFFF),
             grey = Opaque(0x808080);
  EXPECT_EQ(Pixels(b), (std::vector<ARGB>{none, grey, grey, none, none,  // top: row 2
                                          none, none, none, none, none,  // row 1, skipped
                                          r, r, g, bl, w}));             // bottom: row 0
  PixelFormat f = 0;
  GdipGetImagePixelFormat(b, &f);
  EXPECT_EQ(f, PixelFormat32bppARGB) << "skipped pixels make the picture transparent there";
  GdipDisposeImage(b);

  // RLE4: runs alternate the two nibbles; absolute runs pack two pixels a byte.
  BmpFile rle4{6, 2, 4, 2, 0, 0, kPalette, {}, Raw({
                                                   5, 0x14,            // 1 4 1 4 1
                                                   0, 0,               // end of line
                                                   0, 3, 0x23, 0x50,  // absolute 2 3 5 (2 bytes, word aligned)
                                                   3, 0xEE,            // three of 14
                                                   0, 1,               // end of bitmap
                                               })};
  b = Load(rle4.Bytes());
  ASSERT_NE(b, nullptr);
  const ARGB cyan = Opaque(0x00FFFF);
  EXPECT_EQ(Pixels(b), (std::vector<ARGB>{g, bl, grey, cyan, cyan, cyan,  // top: row 1
                                          r, w, r, w, r, none}));
  GdipDisposeImage(b);
}

TEST_F(BmpTest, DamagedFilesFail) {
  const BmpFile good8{4, 2, 8, 0, 16, 0, kPalette, {}, Rows({{1, 2, 3, 4}, {4, 3, 2, 1}})};
  const BmpFile goodRle{4, 2, 8, 1, 16, 0, kPalette, {}, Raw({4, 1, 0, 0, 4, 2, 0, 1})};
  for (const BmpFile* f : {&good8, &goodRle}) {
    GpBitmap* b = Load(f->Bytes());
    ASSERT_NE(b, nullptr) << "the files the damaged ones are made from load";
    GdipDisposeImage(b);
  }
  struct Case {
    const char* what;
    BmpFile file;
    size_t cut = 0;  // bytes cut off the end of the file
  };
  auto with = [](BmpFile f, auto edit) {
    edit(f);
    return f;
  };
  std::vector<Case> cases = {
      {"paletted rows cut short", good8, 3},
      {"palette cut short", with(good8, [](BmpFile& f) { f.bits.clear(); f.palette.resize(8); })},
      {"colours used beyond the file", with(good8, [](BmpFile& f) { f.clrUsed = 0xFFFFFFFFu; })},
      {"a full 8-bit palette promised, 16 entries given", with(good8, [](BmpFile& f) { f.clrUsed = 0; })},
      {"pixel offset inside the palette", with(good8, [](BmpFile& f) { f.offset = 14 + 40 + 8; })},
      {"2 bits per pixel", with(good8, [](BmpFile& f) { f.bpp = 2; })},
      {"JPEG compression", with(good8, [](BmpFile& f) { f.compression = 4; })},
      {"RLE8 on 4-bit rows", with(goodRle, [](BmpFile& f) { f.bpp = 4; })},
      {"RLE4 on 8-bit rows", with(goodRle, [](BmpFile& f) { f.compression = 2; })},
      {"top-down RLE", with(goodRle, [](BmpFile& f) { f.height = -2; })},
      {"RLE run past the row", with(goodRle, [](BmpFile& f) { f.bits = Raw({5, 1, 0, 1}); })},
      {"RLE absolute run past the row", with(goodRle, [](BmpFile& f) { f.bits = Raw({2, 1, 0, 3, 1, 2, 3, 0, 0, 1}); })},
      {"RLE rows past the image", with(goodRle, [](BmpFile& f) { f.bits = Raw({0, 0, 0, 0, 1, 1, 0, 1}); })},
      {"RLE delta past the image", with(goodRle, [](BmpFile& f) { f.bits = Raw({0, 2, 0, 3, 0, 1}); })},
      {"RLE delta past the row", with(goodRle, [](BmpFile& f) { f.bits = Raw({0, 2, 5, 0, 0, 1}); })},
      {"RLE without end of bitmap", with(goodRle, [](BmpFile& f) { f.bits = Raw({4, 1, 0, 0}); })},
      {"RLE cut inside an escape", with(goodRle, [](BmpFile& f) { f.bits = Raw({4, 1, 0, 2, 1}); })},
      {"RLE cut inside an absolute run", with(goodRle, [](BmpFile& f) { f.bits = Raw({0, 4, 1, 2}); })},
      {"RLE stream longer than its declared size", with(goodRle, [](BmpFile& f) { f.sizeImage = 4; })},
      {"a huge RLE picture from a few bytes",
       with(goodRle, [](BmpFile& f) { f.width = 30000, f.height = 30000, f.bits = Raw({0, 1}); })},
      {"bit fields on 24-bit rows",
       with(good8, [](BmpFile& f) { f.bpp = 24, f.compression = 3, f.palette.clear(), f.clrUsed = 0, f.masks = {0xFF, 0xFF00, 0xFF0000};
         f.bits = std::string(24, '\0'); })},
      {"overlapping masks",
       with(good8, [](BmpFile& f) { f.bpp = 16, f.compression = 3, f.palette.clear(), f.clrUsed = 0, f.masks = {0xF800, 0x0FE0, 0x001F};
         f.bits = std::string(16, '\0'); })},
      {"a 16-bit mask wider than the pixel",
       with(good8, [](BmpFile& f) { f.bpp = 16, f.compression = 3, f.palette.clear(), f.clrUsed = 0, f.masks = {0x1F0000, 0x07E0, 0x001F};
         f.bits = std::string(16, '\0'); })},
      {"16-bit masks missing",
       with(good8, [](BmpFile& f) { f.bpp = 16, f.compression = 3, f.palette.clear(), f.clrUsed = 0, f.bits.clear(); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.file.Bytes();
    bytes.resize(bytes.size() - std::min(c.cut, bytes.size()));
    GpStatus st = Ok;
    EXPECT_EQ(Load(bytes, &st), nullptr);
    EXPECT_EQ(st, OutOfMemory) << "GDI+ answers OutOfMemory for a damaged image";
  }
}

// ---- PNG and JPEG headers that claim more than their data holds ----------------------

void PutBe32(std::string& s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 0xFF);
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string PngChunk(const std::string& type, const std::string& data) {
  std::string s;
  PutBe32(s, static_cast<uint32_t>(data.size()));
  s += type + data;
  PutBe32(s, Crc32(type + data));
  return s;
}

// A PNG of `w` x `h` 8-bit grey pixels whose only image data is `idat` (valid chunks
// and checksums, whatever the data holds).
std::string PngClaiming(uint32_t w, uint32_t h, const std::string& idat) {
  std::string ihdr;
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, grey, deflate, no filter, no interlace
  return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", idat) + PngChunk("IEND", "");
}

// A JPEG of one flat colour, written with libjpeg; progressive files keep every
// coefficient of the picture in memory while they decode.
std::string FlatJpeg(int w, int h, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3, 0x60);
  while (c.next_scanline < c.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string s(reinterpret_cast<char*>(out), size);
  free(out);
  return s;
}

// The same file with the size in its frame header changed.
std::string WithJpegSize(std::string jpeg, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    auto m = static_cast<unsigned char>(jpeg[i + 1]);
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
      jpeg[i + 5] = static_cast<char>(h >> 8), jpeg[i + 6] = static_cast<char>(h & 0xFF);
      jpeg[i + 7] = static_cast<char>(w >> 8), jpeg[i + 8] = static_cast<char>(w & 0xFF);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// The most address space the process has ever held, in bytes. A buffer sized from a
// header counts here even when its pages are never touched.
uint64_t PeakAddressSpace() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmPeak:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  ADD_FAILURE() << "no VmPeak in /proc/self/status";
  return 0;
}

using CompressedTest = platform::gdiplus::test::GdiplusFixture;

TEST_F(CompressedTest, HugeClaimsFailBeforeTakingMemory) {
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
  };
  const std::string flat = FlatJpeg(16, 16, false);
  // Smallest claim first: the address-space peak only shows a buffer larger than any
  // taken before it in the process.
  const Case cases[] = {
      {"baseline JPEG, 4000 x 4000 from a 16 x 16 scan", "thin.jpg", WithJpegSize(flat, 4000, 4000)},
      // Within the pixel bound, but 16 MB of rows cannot come out of 12 bytes.
      {"PNG, 4000 x 4000 with 12 bytes of data", "thin.png", PngClaiming(4000, 4000, std::string(12, '\0'))},
      {"progressive JPEG, 26632 x 25191", "huge.jpg", WithJpegSize(FlatJpeg(16, 16, true), 26632, 25191)},
      // 4 GB of pixels from 69 bytes: past the pixel bound.
      {"PNG, 32000 x 32000 in 69 bytes", "huge.png", PngClaiming(32000, 32000, std::string(12, '\0'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string path = WriteFile(c.name, c.bytes);
    const uint64_t before = PeakAddressSpace();
    GpBitmap* b = reinterpret_cast<GpBitmap*>(1);
    EXPECT_EQ(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path.c_str()), &b), OutOfMemory);
    EXPECT_EQ(b, nullptr);
    EXPECT_LT(PeakAddressSpace() - before, uint64_t{32} << 20) << "memory taken for the claimed size";
  }
}

TEST_F(CompressedTest, LargeFlatPicturesStillLoad) {
  // The data bounds sit below what real encoders reach on a flat picture.
  ASSERT_TRUE(platform::win32::gdi::test::SavePng(Drive() / "flat.png", std::vector<uint32_t>(2048 * 2048, 0xFF336699u),
                                                  2048, 2048, false));
  WriteFile("flat.jpg", FlatJpeg(2048, 2048, false));
  WriteFile("flatp.jpg", FlatJpeg(1024, 1024, true));
  const std::pair<const char*, ARGB> cases[] = {
      {"flat.png", 0xFF336699u}, {"flat.jpg", 0xFF606060u}, {"flatp.jpg", 0xFF606060u}};
  for (const auto& [name, colour] : cases) {
    SCOPED_TRACE(name);
    std::u16string path = WindowsPath(name);
    GpBitmap* b = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromFile(reinterpret_cast<const WCHAR*>(path.c_str()), &b), Ok);
    ARGB c = 0;
    EXPECT_EQ(GdipBitmapGetPixel(b, 1000, 1000, &c), Ok);
    for (int sh = 0; sh < 32; sh += 8) EXPECT_NEAR(static_cast<int>((c >> sh) & 0xFF), static_cast<int>((colour >> sh) & 0xFF), 2);
    GdipDisposeImage(b);
  }
}

}  // namespace
