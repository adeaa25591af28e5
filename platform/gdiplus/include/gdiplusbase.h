// The GDI+ classes' common base, and the names of every class the other headers declare.
// One family of the GDI+ classes over the flat API, reached through <gdiplus.h> or
// <gdipluswrappers.h>, which declare the flat API first.
#pragma once

#include <cstddef>
#include <new>

namespace Gdiplus {

class Graphics;
class Image;
class Bitmap;
class Brush;
class SolidBrush;
class LinearGradientBrush;
class Pen;
class Matrix;
class GraphicsPath;
class Region;
class FontFamily;
class Font;
class FontCollection;
class StringFormat;
class ImageAttributes;

// Objects of these classes come from the heap GDI+ allocates from; plain new and
// delete stand in for it.
class GdiplusBase {
 public:
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void* operator new[](std::size_t size) { return ::operator new[](size); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
  static void operator delete[](void* p) noexcept { ::operator delete[](p); }
};

}  // namespace Gdiplus
