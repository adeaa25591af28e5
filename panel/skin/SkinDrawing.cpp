/*
 * Draws images, text and halos for the skin controls through the GDI+ flat API. An image draw
 * first checks its two handles, then has its source and target areas worked out, and hands them to
 * one routine that applies transparency and dimming. Text blocks, supersampled images and halos
 * are drawn on a temporary bitmap that is copied to the target and disposed of in the same call. A
 * failed GDI+ call is recorded in the holder's status and stops the work only where a needed
 * object is missing. The colour matrix is shared by the image draws, so they must stay on one
 * thread.
 */
#include "SkinDrawing.h"

#include <vector>

#include "SkinImageLayout.h"

using namespace Gdiplus;

namespace {

// Keeps the last failure of a call in the holder; drawing goes on regardless.
inline void Note(Status& last, Status status) {
  // A later Ok leaves an earlier failure standing, so whoever wants the outcome of a single draw
  // must set the status back to Ok beforehand.
  if (status != Ok) last = status;
}

// The transparency matrix shared by every image draw: the identity with the alpha
// scale set just before each use.
ColorMatrix g_transparencyMatrix = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}};

// The draws of `areas` with the transparency and dim flag applied.
void DrawAreas(SkinGraphics* graphics, SkinBitmap* bitmap, const ImageDrawArea* areas, int count, int transparency,
               bool dim) {
  // Null attributes tell GDI+ to change no colours, so the image is drawn with its own alpha when
  // no scale applies or when the attributes cannot be made.
  GpImageAttributes* attributes = nullptr;
  float scale = 1.0f;
  if (ImageAlphaScale(transparency, dim, &scale)) {
    Note(graphics->lastStatus, GdipCreateImageAttributes(&attributes));
    if (attributes != nullptr) {
      // This cell multiplies the alpha channel alone: a scale of 0.4 turns an alpha of 200 into 80
      // and leaves red, green and blue as they are.
      g_transparencyMatrix.m[3][3] = scale;
      Note(graphics->lastStatus, GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE,
                                                                   &g_transparencyMatrix, nullptr,
                                                                   ColorMatrixFlagsDefault));
    }
  }
  for (int i = 0; i < count; ++i) {
    const ImageDrawArea& a = areas[i];
    Note(graphics->lastStatus,
         GdipDrawImageRectRectI(graphics->handle, bitmap->handle, a.x, a.y, a.width, a.height, a.sourceX, a.sourceY,
                                a.sourceWidth, a.sourceHeight, UnitPixel, attributes, nullptr, nullptr));
  }
  if (attributes != nullptr) GdipDisposeImageAttributes(attributes);
}

// The draws that take a bitmap ask this first, so the code after it dereferences both objects
// without testing them again.
bool Usable(SkinGraphics* graphics, SkinBitmap* bitmap) {
  return graphics != nullptr && graphics->handle != nullptr && bitmap != nullptr && bitmap->handle != nullptr;
}

}  // namespace

SkinBitmap::~SkinBitmap() {
  if (handle != nullptr) GdipDisposeImage(handle);
}

// Without a bitmap, or when GDI+ fails, the result is 0, which the callers take as an image
// without area.
int SkinBitmap::Width() {
  UINT width = 0;
  if (handle == nullptr) return 0;
  Note(lastStatus, GdipGetImageWidth(handle, &width));
  return static_cast<int>(width);
}

int SkinBitmap::Height() {
  UINT height = 0;
  if (handle == nullptr) return 0;
  Note(lastStatus, GdipGetImageHeight(handle, &height));
  return static_cast<int>(height);
}

SkinBitmap* LoadBitmapFromFile(LPCWSTR path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  GpBitmap* handle = nullptr;
  // GDI+ keeps the file open for as long as the bitmap lives, so the file cannot be replaced until
  // the SkinBitmap is deleted.
  if (GdipCreateBitmapFromFile(path, &handle) != Ok || handle == nullptr) {
    if (handle != nullptr) GdipDisposeImage(handle);
    return nullptr;
  }
  return new SkinBitmap(handle);
}

GpPath* CreateKeyColorPath(SkinBitmap* bitmap) {
  GpPath* path = nullptr;
  // Alternate fill leaves out what two figures both cover, so the rectangles added below must not
  // overlap.
  if (GdipCreatePath(FillModeAlternate, &path) != Ok || path == nullptr) return nullptr;
  if (bitmap == nullptr || bitmap->handle == nullptr) return path;
  const int width = bitmap->Width();
  const int height = bitmap->Height();
  std::vector<DWORD> pixels;
  if (width > 0 && height > 0) {
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    ARGB key = 0xFF000000;
    // A corner pixel that cannot be read counts as opaque black, which gives the whole bitmap as
    // the shape.
    if (GdipBitmapGetPixel(bitmap->handle, 0, 0, &key) != Ok) key = 0xFF000000;
    // The comparison below looks at the alpha in the top byte: an alpha of 250 gives at most
    // 0xFAFFFFFF and has the pixels read, while 251 gives at least 0xFB000000 and skips the slow
    // loop.
    pixels[0] = key;
    // Only the key decides a (nearly) opaque bitmap; the other pixels are read only
    // when the runs are needed.
    if (key < 0xFB000000) {
      for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
          if (row == 0 && column == 0) continue;
          ARGB color = 0;
          Note(bitmap->lastStatus, GdipBitmapGetPixel(bitmap->handle, column, row, &color));
          // Pixels are stored row by row without padding: in a bitmap 10 wide, column 3 of row 2
          // goes to index 23. A pixel that could not be read is stored as 0, fully transparent.
          pixels[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)] = color;
        }
      }
    }
  }
  for (const RECT& r : KeyColorRectangles(pixels.empty() ? nullptr : pixels.data(), width, height, width)) {
    GdipAddPathRectangleI(path, r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  return path;
}

SIZE MeasureString(SkinGraphics* graphics, LPCWSTR text, GpFont* font, float extraWidth) {
  // A layout rectangle of zero size sets no limit, so the text is measured without being wrapped
  // or cut.
  RectF layout{0, 0, 0, 0};
  RectF box{0, 0, 0, 0};
  if (graphics != nullptr) {
    Note(graphics->lastStatus,
         GdipMeasureString(graphics->handle, text, -1, font, &layout, nullptr, &box, nullptr, nullptr));
  }
  // The casts drop the fraction: a measured 57.6 with 4 extra gives 61. Without graphics the box
  // stays empty and only the extra width is returned.
  return SIZE{static_cast<LONG>(extraWidth + box.Width), static_cast<LONG>(box.Height)};
}

void DrawTextBlock(SkinGraphics* graphics, LPCWSTR text, const RECT& rect, GpFont* font, GpBrush* brush,
                   GpStringFormat* format, const SIZE* layoutSize) {
  if (graphics == nullptr || graphics->handle == nullptr) return;
  const int rectWidth = rect.right - rect.left;
  const int rectHeight = rect.bottom - rect.top;
  // The layout size decides where the text is wrapped and aligned, the rectangle how much of it is
  // seen: a layout 300 wide in a rectangle 100 wide shows the leftmost 100 columns.
  const int width = layoutSize != nullptr ? layoutSize->cx : rectWidth;
  const int height = layoutSize != nullptr ? layoutSize->cy : rectHeight;
  // A surface without area holds no text, and GDI+ cannot make one.
  if (width <= 0 || height <= 0 || rectWidth <= 0 || rectHeight <= 0) return;
  GpBitmap* surface = nullptr;
  // With no pixel memory passed in, GDI+ allocates its own, and it starts fully transparent, so
  // the copy leaves the target visible around the letters.
  Note(graphics->lastStatus, GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &surface));
  if (surface == nullptr) return;
  GpGraphics* onSurface = nullptr;
  Note(graphics->lastStatus, GdipGetImageGraphicsContext(surface, &onSurface));
  if (onSurface != nullptr) {
    // Grey-scale smoothing is needed here because ClearType mixes its colour fringes with an
    // opaque background, which this surface does not have.
    Note(graphics->lastStatus, GdipSetTextRenderingHint(onSurface, TextRenderingHintAntiAlias));
    const RectF layout{0, 0, static_cast<REAL>(width), static_cast<REAL>(height)};
    Note(graphics->lastStatus, GdipDrawString(onSurface, text, -1, font, &layout, format, brush));
    // The surface's graphics is deleted before the surface is used as a source, so that its
    // drawing is finished by then.
    GdipDeleteGraphics(onSurface);
    Note(graphics->lastStatus, GdipDrawImagePointRectI(graphics->handle, surface, rect.left, rect.top, 0, 0,
                                                       rectWidth, rectHeight, UnitPixel));
  }
  GdipDisposeImage(surface);
}

void DrawImageStretched(SkinGraphics* graphics, SkinBitmap* bitmap, const RECT& rect, int stretchMode,
                        int transparency, bool dim) {
  if (!Usable(graphics, bitmap)) return;
  ImageDrawArea area;
  if (!StretchedImageArea(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, bitmap->Width(),
                          bitmap->Height(), stretchMode, &area))
    return;
  DrawAreas(graphics, bitmap, &area, 1, transparency, dim);
}

void DrawImageThreePart(SkinGraphics* graphics, SkinBitmap* bitmap, const RECT& rect, int transparency, bool dim,
                        bool threePart, int leftWidth, int rightWidth) {
  if (!Usable(graphics, bitmap)) return;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const int imageWidth = bitmap->Width();
  const int imageHeight = bitmap->Height();
  if (width <= 0 || height <= 0 || imageWidth <= 0 || imageHeight <= 0) return;
  // Three areas are the most that the layout call may write; the returned count says how many are
  // drawn. With caps of 10 and 15, an image 50 wide in a rectangle 200 wide has its 25 middle
  // columns stretched to 175.
  ImageDrawArea areas[3];
  const int count = ThreePartImageAreas(rect.left, rect.top, width, height, imageWidth, imageHeight, threePart,
                                        leftWidth, rightWidth, areas);
  DrawAreas(graphics, bitmap, areas, count, transparency, dim);
}

void DrawImageSupersampled(SkinGraphics* graphics, SkinBitmap* bitmap, const RECT& rect, int stretchMode,
                           int transparency, bool dim, GpPath* clip) {
  if (!Usable(graphics, bitmap)) return;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0 || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  GpBitmap* large = nullptr;
  Note(graphics->lastStatus,
       GdipCreateBitmapFromGraphics(static_cast<INT>(width * 3.0f), static_cast<INT>(height * 3.0f),
                                    graphics->handle, &large));
  if (large == nullptr) return;
  // The nested draw records its failures in this holder, so its status is passed on to the
  // caller's holder afterwards.
  SkinGraphics onLarge;
  Note(graphics->lastStatus, GdipGetImageGraphicsContext(large, &onLarge.handle));
  if (onLarge.handle != nullptr) {
    GpMatrix* scale = nullptr;
    // A coordinate p of the unscaled rectangle lands at 3p - 3, so 10 becomes 27.
    Note(graphics->lastStatus, GdipCreateMatrix2(3, 0, 0, 3, -3, -3, &scale));
    if (scale != nullptr) {
      Note(graphics->lastStatus, GdipSetWorldTransform(onLarge.handle, scale));
      GdipDeleteMatrix(scale);
    }
    Note(graphics->lastStatus, GdipSetSmoothingMode(onLarge.handle, SmoothingModeAntiAlias));
    Note(graphics->lastStatus, GdipSetInterpolationMode(onLarge.handle, InterpolationModeHighQualityBicubic));
    // GDI+ puts a clip path through the world transform in force when it is set. The scale must
    // therefore be set first, and the caller gives the clip in unscaled coordinates relative to
    // the rectangle's corner.
    if (clip != nullptr) Note(graphics->lastStatus, GdipSetClipPath(onLarge.handle, clip, CombineModeReplace));
    // The surface has its own origin, so the rectangle's position is applied only in the copy
    // below. Transparency and dimming are applied here and not in the copy, or they would count
    // twice.
    DrawImageStretched(&onLarge, bitmap, RECT{0, 0, width, height}, stretchMode, transparency, dim);
    Note(graphics->lastStatus, onLarge.lastStatus);
    GdipDeleteGraphics(onLarge.handle);
    UINT largeWidth = 0, largeHeight = 0;
    GdipGetImageWidth(large, &largeWidth);
    GdipGetImageHeight(large, &largeHeight);
    Note(graphics->lastStatus,
         GdipDrawImageRectRectI(graphics->handle, large, rect.left, rect.top, width, height, 0, 0,
                                static_cast<INT>(largeWidth), static_cast<INT>(largeHeight), UnitPixel, nullptr,
                                nullptr, nullptr));
  }
  GdipDisposeImage(large);
}

namespace {

// The halo of the glow functions: the path outlined and filled in the colour on a
// surface of a fifth of the size, drawn small through the scale `s`, then enlarged
// into (x, y, width, height) of the target.
template <typename MakePath>
void DrawGlow(SkinGraphics* graphics, int x, int y, int width, int height, float s, bool shape, ARGB color,
              int penWidth, MakePath makePath) {
  // Integer division drops the rest: a width of 103 gives a surface 20 wide, which is later
  // stretched back to 103.
  const int smallWidth = width / 5;
  const int smallHeight = height / 5;
  // Below five pixels in either direction the small surface has no area.
  if (smallWidth <= 0 || smallHeight <= 0) return;
  GpBitmap* small = nullptr;
  Note(graphics->lastStatus, GdipCreateBitmapFromGraphics(smallWidth, smallHeight, graphics->handle, &small));
  if (small == nullptr) return;
  GpGraphics* onSmall = nullptr;
  Note(graphics->lastStatus, GdipGetImageGraphicsContext(small, &onSmall));
  if (onSmall != nullptr) {
    Note(graphics->lastStatus, GdipSetSmoothingMode(onSmall, SmoothingModeAntiAlias));
    GpMatrix* shrink = nullptr;
    // The path is built in full-size coordinates and shrunk here: with a scale of 0.2, the
    // coordinate 100 lands at 19.8.
    Note(graphics->lastStatus, GdipCreateMatrix2(s, 0, 0, s, -0.2f, -0.2f, &shrink));
    if (shrink != nullptr) {
      Note(graphics->lastStatus, GdipSetWorldTransform(onSmall, shrink));
      GdipDeleteMatrix(shrink);
    }
    if (shape) Note(graphics->lastStatus, GdipSetInterpolationMode(onSmall, InterpolationModeHighQualityBicubic));
    // The path belongs to this function from here on and is deleted below. A null path leaves the
    // surface transparent, so no halo appears.
    GpPath* path = makePath(smallHeight);
    if (path != nullptr) {
      GpPen* pen = nullptr;
      Note(graphics->lastStatus, GdipCreatePen1(color, static_cast<REAL>(penWidth), UnitWorld, &pen));
      if (pen != nullptr) {
        Note(graphics->lastStatus, GdipDrawPath(onSmall, pen, path));
        GdipDeletePen(pen);
      }
      GpSolidFill* fill = nullptr;
      Note(graphics->lastStatus, GdipCreateSolidFill(color, &fill));
      if (fill != nullptr) {
        Note(graphics->lastStatus, GdipFillPath(onSmall, fill, path));
        GdipDeleteBrush(fill);
      }
      GdipDeletePath(path);
    }
    GdipDeleteGraphics(onSmall);
    // Both modes stay set on the caller's graphics. The bicubic enlargement is what blurs the
    // small shape into a soft edge.
    Note(graphics->lastStatus, GdipSetSmoothingMode(graphics->handle, SmoothingModeAntiAlias));
    Note(graphics->lastStatus, GdipSetInterpolationMode(graphics->handle, InterpolationModeHighQualityBicubic));
    Note(graphics->lastStatus, GdipDrawImageRectRectI(graphics->handle, small, x, y, width, height, 0, 0, smallWidth,
                                                      smallHeight, UnitPixel, nullptr, nullptr, nullptr));
    // After a shape glow the target has the identity transform, so a caller that uses another one
    // must set it again.
    if (shape) Note(graphics->lastStatus, GdipResetWorldTransform(graphics->handle));
  }
  GdipDisposeImage(small);
}

}  // namespace

void DrawShapeGlow(SkinGraphics* graphics, int x, int y, int width, int height, SkinBitmap* bitmap, ARGB color,
                   int penWidth) {
  if (!Usable(graphics, bitmap)) return;
  DrawGlow(graphics, x, y, width, height, 0.2f, true, color, penWidth,
           [bitmap](int) { return CreateKeyColorPath(bitmap); });
}

void DrawTextGlow(SkinGraphics* graphics, int x, int y, int width, int height, LPCWSTR text, LPCWSTR familyName,
                  int size, ARGB color, int penWidth) {
  if (graphics == nullptr || graphics->handle == nullptr || text == nullptr) return;
  DrawGlow(graphics, x, y, width, height, 0.202f, false, color, penWidth, [&](int smallHeight) -> GpPath* {
    GpPath* path = nullptr;
    Note(graphics->lastStatus, GdipCreatePath(FillModeAlternate, &path));
    if (path == nullptr) return nullptr;
    GpFontFamily* family = nullptr;
    Note(graphics->lastStatus, GdipCreateFontFamilyFromName(familyName, nullptr, &family));
    if (family != nullptr) {
      // The text starts at the small surface's height, in full-size units: for a height of 50 that
      // is 10, which the 0.202 scale puts at about 1.8 on the small surface. The zero size sets no
      // limit to wrap at.
      const Rect origin{0, smallHeight, 0, 0};
      Note(graphics->lastStatus, GdipAddPathStringI(path, text, -1, family, FontStyleBold,
                                                    static_cast<REAL>(size + 3), &origin, nullptr));
      GdipDeleteFontFamily(family);
    }
    // For a family that GDI+ does not know the path is returned empty, not null, and the halo has
    // nothing to show.
    return path;
  });
}
