// Icons with pixels: .ico files read by LoadImageW (entry chosen by size, scaled when
// none fits, PNG and 32-bit entries, AND-mask transparency), the declared program
// icon resource, DrawIcon/DrawIconEx composing into a DC; and the display's
// capabilities answered by GetDeviceCaps.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/testing.h"
#include "platform/win32_test.h"
#include "win32/resource_script.h"

VAREN_ICON_RESOURCE(128, u"res\\program.ico");

namespace {

namespace t = platform::win32::test;

// Bytes go out low first, as the ICO and DIB formats require, whatever the byte order of the host.
void Put16(std::string& s, unsigned v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void Put32(std::string& s, unsigned v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

// One entry: a square of side `n` in one straight-alpha BGRA colour, with a
// transparent top-left pixel (by alpha, or by the AND mask when `maskOnly`).
struct Entry {
  int n;
  uint32_t bgra;
  bool png = false;
  bool maskOnly = false;
};

// Writes a 40-byte header, the colour rows and then the AND mask. The header's height is twice the
// side because an icon's DIB counts colour rows and mask rows together.
std::string DibBytes(const Entry& e) {
  std::string s;
  Put32(s, 40), Put32(s, e.n), Put32(s, e.n * 2), Put16(s, 1), Put16(s, 32);
  // Six zero fields fill the remaining 24 bytes of the 40-byte header.
  for (int i = 0; i < 6; ++i) Put32(s, 0);
  for (int y = e.n - 1; y >= 0; --y)  // bottom-up
    for (int x = 0; x < e.n; ++x) {
      uint32_t px = e.bgra;
      // With alpha cleared in every pixel, only the AND mask can tell transparent from opaque.
      if (e.maskOnly) px &= 0x00FFFFFFu;
      else if (x == 0 && y == 0) px = 0;
      Put32(s, px);
    }
  // Mask rows hold one bit per pixel, padded to 32 bits: side 16 gives 4 bytes, side 48 gives 8.
  int maskStride = ((e.n + 31) / 32) * 4;
  // The mask is bottom-up too, so y == 0 is the last row written, and 0x80 is the bit of its
  // leftmost pixel.
  for (int y = e.n - 1; y >= 0; --y)
    for (int b = 0; b < maskStride; ++b) s += char(e.maskOnly && y == 0 && b == 0 ? 0x80 : 0);
  return s;
}

std::string PngBytes(const Entry& e) {
  std::vector<uint32_t> px(static_cast<size_t>(e.n) * e.n, e.bgra);
  px[0] = 0;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = e.n;
  img.height = e.n;
  img.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call writes the data and
  // updates size to the bytes used.
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::string Ico(const std::vector<Entry>& entries) {
  std::vector<std::string> bodies;
  for (const Entry& e : entries) bodies.push_back(e.png ? PngBytes(e) : DibBytes(e));
  std::string s;
  Put16(s, 0), Put16(s, 1), Put16(s, static_cast<unsigned>(entries.size()));
  // Bodies follow the 6-byte header and the 16-byte directory entries, so with three entries the
  // first body starts at 54.
  size_t off = 6 + 16 * entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Width and height are single bytes here, so sides must stay below 256.
    s += char(entries[i].n), s += char(entries[i].n), s += '\0', s += '\0';
    Put16(s, 1), Put16(s, 32), Put32(s, static_cast<unsigned>(bodies[i].size())), Put32(s, static_cast<unsigned>(off));
    off += bodies[i].size();
  }
  for (const auto& b : bodies) s += b;
  return s;
}

// Scales the colour channels by alpha with rounding, and keeps alpha. For 0x8000FF00, green
// becomes (255 * 128 + 127) / 255 = 128, giving 0x80008000.
uint32_t Premul(uint32_t bgra) {
  uint32_t a = bgra >> 24;
  auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (m((bgra >> 16) & 0xFF) << 16) | (m((bgra >> 8) & 0xFF) << 8) | m(bgra & 0xFF);
}

class Icons : public ::testing::Test {
 protected:
  void SetUp() override {
    t::ClearDriveRoots();
    t::SetDriveRoot('C', scratch_.Path());
  }
  void TearDown() override { t::ClearDriveRoots(); }
  void Write(const std::string& rel, const std::string& bytes) {
    auto p = std::filesystem::path(scratch_.Path()) / rel;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // test loads the file. Binary mode keeps 0x0A bytes from being translated.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  platform::testing::ScratchFolder scratch_{"varen-icons"};
};

// Green is half transparent, so a loader that skipped premultiplication would return a different
// value for it.
const uint32_t kRed = 0xFFFF0000u, kGreen = 0x8000FF00u, kBlue = 0xFF0000FFu;

TEST_F(Icons, EntryIsChosenBySizeAndScaledWhenNoneFits) {
  Write("a.ico", Ico({{16, kRed}, {32, kGreen, true}, {48, kBlue}}));
  struct Case {
    const char* label;
    int cx, cy;
    UINT flags;
    int side;
    uint32_t colour;
  } cases[] = {
      {"exact 16", 16, 16, 0, 16, kRed},
      {"exact 32 (a PNG entry)", 32, 32, 0, 32, kGreen},
      {"24: the smallest larger entry, scaled", 24, 24, 0, 24, kGreen},
      {"64: the largest entry, scaled up", 64, 64, 0, 64, kBlue},
      {"0 with LR_DEFAULTSIZE: SM_CXICON", 0, 0, LR_DEFAULTSIZE, 32, kGreen},
      {"0 without: the first entry's size", 0, 0, 0, 16, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, u"C:\\a.ico", IMAGE_ICON, c.cx, c.cy, LR_LOADFROMFILE | c.flags));
    ASSERT_NE(icon, nullptr);
    int w = 0, h = 0;
    auto px = t::IconPixels(icon, &w, &h);
    EXPECT_EQ(w, c.side);
    EXPECT_EQ(h, c.side);
    ASSERT_EQ(px.size(), static_cast<size_t>(c.side) * c.side);
    // For side 16 the index is 128 + 8 = 136, which is row 8, column 8, well away from the
    // transparent corner that scaling may blend into its neighbours.
    EXPECT_EQ(px[px.size() / 2 + c.side / 2], Premul(c.colour));  // an inner pixel keeps the entry's colour
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_TRUE(t::IconPixels(icon, &w, &h).empty());
  }
}

TEST_F(Icons, TransparencyComesFromAlphaOrFromTheAndMask) {
  Write("alpha.ico", Ico({{16, kRed}}));
  Write("mask.ico", Ico({{16, kBlue, false, true}}));
  for (const char16_t* path : {u"C:\\alpha.ico", u"C:\\mask.ico"}) {
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, path, IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
    ASSERT_NE(icon, nullptr);
    int w = 0, h = 0;
    auto px = t::IconPixels(icon, &w, &h);
    ASSERT_EQ(px.size(), 256u);
    EXPECT_EQ(px[0] >> 24, 0u);     // the top-left pixel is transparent
    // Index 17 is row 1, column 1. In the mask file its stored alpha is 0, so 255 here can only
    // come from the mask.
    EXPECT_EQ(px[17] >> 24, 255u);  // its neighbours are opaque
    DestroyIcon(icon);
  }
}

TEST_F(Icons, DamagedFilesFailCleanly) {
  std::string good = Ico({{16, kRed}});
  std::string badCount = good;
  // Bytes 4 and 5 hold the entry count, which becomes 65535.
  badCount[4] = char(0xFF), badCount[5] = char(0xFF);  // more directory entries than the file holds
  std::string badOffset = good;
  // Byte 18 is the low byte of the first entry's offset, changing it from 22 to 240. The 1128-byte
  // body would then end at 1368, beyond the file's 1150 bytes.
  badOffset[18] = char(0xF0);  // the entry starts past the end
  struct Case {
    const char* label;
    // The cursor case passes its length explicitly because the bytes contain NULs. The truncated
    // case keeps 450 of 1150 bytes, so directory and header survive but the pixel rows break off.
    std::string bytes;
  } cases[] = {{"empty", ""},
               {"cursor type", std::string("\0\0\2\0\1\0", 6)},
               {"truncated rows", good.substr(0, good.size() - 700)},
               {"too many entries", badCount},
               {"entry outside the file", badOffset}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write("bad.ico", c.bytes);
    EXPECT_EQ(LoadImageW(nullptr, u"C:\\bad.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  }
  EXPECT_EQ(LoadImageW(nullptr, u"C:\\missing.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Icons, DrawIconComposesOverWhatTheDcHolds) {
  // Both sizes share one colour, so the expected blend does not depend on which entry is drawn.
  Write("d.ico", Ico({{16, kGreen}, {32, kGreen}}));
  HICON icon = static_cast<HICON>(LoadImageW(nullptr, u"C:\\d.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
  ASSERT_NE(icon, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // The negative height makes the rows top-down, so bits[y * 64 + x] addresses the pixel at (x,
  // y).
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -64, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  for (int i = 0; i < 64 * 64; ++i) bits[i] = 0xFF0000FFu;  // opaque blue
  // DrawIcon draws at SM_CXICON; DrawIconEx at the icon's size, or as asked.
  ASSERT_TRUE(DrawIcon(dc, 0, 0, icon));
  ASSERT_TRUE(DrawIconEx(dc, 40, 40, icon, 0, 0, 0, nullptr, DI_NORMAL));
  // Premultiplied green adds 128, and blue keeps 255 * 127 / 255 = 127. The comparison allows 2
  // per channel for rounding.
  uint32_t half = 0xFF008080u;  // half-transparent green over blue (premultiplied sum)
  auto near = [](uint32_t a, uint32_t b) {
    for (int s = 0; s < 32; s += 8)
      if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 2) return false;
    return true;
  };
  EXPECT_TRUE(near(bits[20 * 64 + 20], half)) << std::hex << bits[20 * 64 + 20];  // inside the 32-px icon
  EXPECT_EQ(bits[0], 0xFF0000FFu);                                                // its transparent corner
  EXPECT_EQ(bits[35 * 64 + 35], 0xFF0000FFu);                                     // outside both
  EXPECT_TRUE(near(bits[50 * 64 + 50], half));                                    // the 16-px one
  // The 16-pixel icon drawn at 40 covers 40 to 55, so 58 lies outside it.
  EXPECT_EQ(bits[58 * 64 + 58], 0xFF0000FFu);                                     // past its edge
  EXPECT_FALSE(DrawIcon(dc, 0, 0, reinterpret_cast<HICON>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
  // A bitmap must be selected out of its DC before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  DestroyIcon(icon);
}

TEST_F(Icons, DeclaredResourceIsReadBesideTheExecutable) {
  t::SetModuleFileName(u"C:\\Program Files\\Demo\\demo.exe");
  HINSTANCE self = GetModuleHandleW(nullptr);
  // The same call succeeds once the file is written, so a failed load must not be remembered.
  EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(128)), nullptr);  // declared, but its file is not there yet
  Write("Program Files/Demo/res/program.ico", Ico({{16, kRed}, {32, kBlue}}));
  HICON big = LoadIconW(self, MAKEINTRESOURCEW(128));
  HICON small = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(128), IMAGE_ICON, 16, 16, 0));
  int w = 0, h = 0;
  ASSERT_EQ(t::IconPixels(big, &w, &h).size(), 32u * 32u);
  // Index 33 is row 1, column 1 of the 32-pixel image; blue shows that LoadIconW took the 32-pixel
  // entry.
  EXPECT_EQ(t::IconPixels(big, &w, &h)[33], Premul(kBlue));
  ASSERT_EQ(t::IconPixels(small, &w, &h).size(), 16u * 16u);
  EXPECT_EQ(t::IconPixels(small, &w, &h)[17], Premul(kRed));
  EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(129)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  DestroyIcon(big);
  DestroyIcon(small);
  // TearDown resets only the drive roots, so the module name is set back here.
  t::SetModuleFileName(u"");
}

TEST(DeviceCaps, EveryDcAnswersForTheDisplay) {
  t::SetDesktopDpi(144);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(nullptr);
  for (HDC dc : {screen, memory}) {
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 144);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 144);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  }
  t::SetDesktopDpi(96);
  // The DC was obtained at 144 DPI, so this shows that the value follows the current setting and
  // is not fixed when the DC is created.
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(reinterpret_cast<HDC>(0x4321), LOGPIXELSX), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ReleaseDC(nullptr, screen);
  DeleteDC(memory);
}

}  // namespace
