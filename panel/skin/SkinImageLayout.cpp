/*
 * Works out, from sizes and pixels alone, the rectangles and alpha factors a caller needs to draw
 * an image or shape a window. The functions keep no state and don't call each other; results
 * depend on the arguments, and divisions are in whole pixels, rounding down.
 */
#include "SkinImageLayout.h"

#include <algorithm>

namespace {

// Products of two sizes can pass 2^31 for large bitmaps.
inline long long Mul(int a, int b) { return static_cast<long long>(a) * b; }

}  // namespace

bool StretchedImageArea(int x, int y, int w, int h, int iw, int ih, int mode, ImageDrawArea* area) {
  if (w <= 0 || h <= 0 || iw <= 0 || ih <= 0) return false;
  ImageDrawArea a{x, y, w, h, 0, 0, iw, ih};
  switch (mode) {
    case kStretchNone:
      a.width = std::min(iw, w);
      a.height = std::min(ih, h);
      break;
    case kStretchUniform:
      // Compares the two aspect ratios without dividing. A 100x100 image in a 100x50 target gives
      // 10000 > 5000, so the height limits: width 50, moved right by 25.
      if (Mul(ih, w) > Mul(iw, h)) {
        const int nw = static_cast<int>(Mul(iw, h) / ih);
        a.x = x + (w - nw) / 2;
        a.width = nw;
      } else {
        const int nh = static_cast<int>(Mul(ih, w) / iw);
        a.y = y + (h - nh) / 2;
        a.height = nh;
      }
      break;
    case kStretchUniformToFill:
      // The same test, but the source is cropped: 100x100 into 100x50 takes 50 source rows
      // starting at row 25.
      if (Mul(ih, w) > Mul(iw, h)) {
        const int sh = static_cast<int>(Mul(iw, h) / w);
        a.sourceY = (ih - sh) / 2;
        a.sourceHeight = sh;
      } else {
        const int sw = static_cast<int>(Mul(ih, w) / h);
        a.sourceX = (iw - sw) / 2;
        a.sourceWidth = sw;
      }
      break;
    default:
      break;
  }
  *area = a;
  return true;
}

int ThreePartImageAreas(int x, int y, int w, int h, int iw, int ih, bool threePart, int leftWidth, int rightWidth,
                        ImageDrawArea areas[3]) {
  if (!threePart || w == iw) {
    areas[0] = ImageDrawArea{x, y, w, h, 0, 0, iw, ih};
    return 1;
  }
  const int l = leftWidth;
  const int r = rightWidth;
  areas[0] = ImageDrawArea{x, y, l, h, 0, 0, l, ih};
  // With caps of 10, a 100 pixel image in a 200 pixel target stretches 80 source columns over 180.
  areas[1] = ImageDrawArea{x + l, y, w - l - r, h, l, 0, iw - l - r, ih};
  areas[2] = ImageDrawArea{x + w - r, y, r, h, iw - r, 0, r, ih};
  return 3;
}

bool ImageAlphaScale(int transparency, bool dim, float* scale) {
  if (dim) {
    *scale = transparency <= 0 ? 0.4f : static_cast<float>(100 - transparency) * 0.4f / 100.0f;
    return true;
  }
  if (transparency <= 0) return false;
  *scale = static_cast<float>(100 - transparency) * 1.0f / 100.0f;
  return true;
}

std::vector<RECT> KeyColorRectangles(const DWORD* pixels, int width, int height, int stride) {
  std::vector<RECT> rectangles;
  const DWORD key = (pixels != nullptr && width > 0 && height > 0) ? pixels[0] : 0xFF000000;
  // Null pixels or an empty size chose opaque black above, so they end here and the loop never
  // reads them.
  if (key >= 0xFB000000) {
    rectangles.push_back(RECT{0, 0, width, height});
    return rectangles;
  }
  for (int row = 0; row < height; ++row) {
    const DWORD* line = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    int column = 0;
    while (column < width) {
      if (line[column] == key) {
        ++column;
        continue;
      }
      const int start = column;
      while (column < width && line[column] != key) ++column;
      // Right and bottom are exclusive: other colours in columns 1 and 2 give left 1, right 3.
      rectangles.push_back(RECT{start, row, column, row + 1});
    }
  }
  return rectangles;
}
