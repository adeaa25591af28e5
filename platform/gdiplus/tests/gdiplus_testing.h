// What the GDI+ bitmap, drawing and file tests share: GDI+ started over a scratch drive
// (with PNG and raw file helpers and a pixel read), a per-channel comparison and a way
// to hold image draws to the general path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gdiplus.h>

#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/image_draw_test.h"

namespace gdiplus_testing {

using namespace Gdiplus;
namespace gt = platform::win32::gdi::test;

// Channels of two BGRA words differ by at most `tol`.
inline ::testing::AssertionResult Near(uint32_t got, uint32_t want, int tol = 2) {
  for (int sh = 0; sh < 32; sh += 8) {
    int a = (got >> sh) & 0xFF, b = (want >> sh) & 0xFF;
    if (std::abs(a - b) > tol)
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

// Image draws take the general path while it lives.
struct GeneralImageDraws {
  GeneralImageDraws() { platform::gdiplus::test::UseDirectImageDraws(false); }
  ~GeneralImageDraws() { platform::gdiplus::test::UseDirectImageDraws(true); }
};

class GdiplusTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  // A PNG with straight alpha from BGRA words, top row first.
  void WritePng(const std::string& name, const std::vector<uint32_t>& px, int w, int h) {
    ASSERT_TRUE(gt::SavePng(Drive() / name, px, w, h, false));
  }
  void WriteBytes(const std::string& name, const std::string& bytes) { WriteFile(name, bytes); }
  std::string ReadBytes(const std::string& name) { return Drive().Read(name); }
  static ARGB Pixel(GpBitmap* b, int x, int y) {
    ARGB c = 0;
    EXPECT_EQ(GdipBitmapGetPixel(b, x, y, &c), Ok);
    return c;
  }
};

}  // namespace gdiplus_testing
