// Image attributes: the colour matrix and the wrap mode of image draws. One family of
// the GDI+ classes over the flat API, reached through <gdiplus.h> or
// <gdipluswrappers.h>, which declare the flat API first.
#pragma once

#include "gdiplusmatrix.h"

namespace Gdiplus {

// ---- Image attributes --------------------------------------------------------------------------
class ImageAttributes : public GdiplusBase {
 public:
  friend class Graphics;

  ImageAttributes() : nativeImageAttr(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateImageAttributes(&nativeImageAttr);
  }
  ~ImageAttributes() { DllExports::GdipDisposeImageAttributes(nativeImageAttr); }
  ImageAttributes(const ImageAttributes&) = delete;
  ImageAttributes& operator=(const ImageAttributes&) = delete;

  Status SetColorMatrix(const ColorMatrix* colorMatrix, ColorMatrixFlags mode = ColorMatrixFlagsDefault,
                        ColorAdjustType type = ColorAdjustTypeDefault) {
    return SetStatus(
        DllExports::GdipSetImageAttributesColorMatrix(nativeImageAttr, type, TRUE, colorMatrix, nullptr, mode));
  }
  Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault) {
    return SetStatus(DllExports::GdipSetImageAttributesColorMatrix(nativeImageAttr, type, FALSE, nullptr, nullptr,
                                                                   ColorMatrixFlagsDefault));
  }
  Status SetColorMatrices(const ColorMatrix* colorMatrix, const ColorMatrix* grayMatrix,
                          ColorMatrixFlags mode = ColorMatrixFlagsDefault,
                          ColorAdjustType type = ColorAdjustTypeDefault) {
    return SetStatus(
        DllExports::GdipSetImageAttributesColorMatrix(nativeImageAttr, type, TRUE, colorMatrix, grayMatrix, mode));
  }
  Status ClearColorMatrices(ColorAdjustType type = ColorAdjustTypeDefault) { return ClearColorMatrix(type); }
  Status SetWrapMode(WrapMode wrap, const Color& color = Color(), BOOL clamp = FALSE) {
    return SetStatus(DllExports::GdipSetImageAttributesWrapMode(nativeImageAttr, wrap, color.GetValue(), clamp));
  }
  // Drops every adjustment this object holds for `type`: the colour matrix is the one
  // adjustment kept here.
  Status Reset(ColorAdjustType type = ColorAdjustTypeDefault) { return ClearColorMatrix(type); }
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Status SetStatus(Status status) const {
    if (status != Ok) lastResult = status;
    return status;
  }
  GpImageAttributes* nativeImageAttr;
  mutable Status lastResult;
};

}  // namespace Gdiplus
