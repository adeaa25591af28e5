// What the tests of the GDI+ classes share: GDI+ started over a scratch drive, and the
// translucent checker their scenes draw from.
#pragma once

#include <gdiplus.h>

#include "platform/gdiplus_test.h"

namespace wrappers_testing {

using WrappersTest = platform::gdiplus::test::GdiplusFixture;

// The source image of the scenes: a small checker of translucent colours.
inline Gdiplus::ARGB SourcePixel(int x, int y) { return ((x + y) & 1) ? 0xFF2080F0u : 0x90F02040u; }

}  // namespace wrappers_testing
