// Matrices. One family of the GDI+ classes over the flat API, reached through
// <gdiplus.h> or <gdipluswrappers.h>, which declare the flat API first.
#pragma once

#include "gdipluscolor.h"

namespace Gdiplus {

// ---- Matrices ----------------------------------------------------------------------------
class Matrix : public GdiplusBase {
 public:
  friend class Graphics;
  // GraphicsPath::GetBounds reads nativeMatrix directly, so the handle can stay out of the public
  // interface.
  friend class GraphicsPath;
  friend class Region;

  // The identity.
  Matrix() : nativeMatrix(nullptr), lastResult(Ok) { lastResult = DllExports::GdipCreateMatrix(&nativeMatrix); }
  // With row vectors, x' = x*m11 + y*m21 + dx and y' = x*m12 + y*m22 + dy. The elements 2, 0, 0,
  // 3, 10, 20 therefore take (1, 1) to (12, 23).
  Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) : nativeMatrix(nullptr), lastResult(Ok) {
    lastResult = DllExports::GdipCreateMatrix2(m11, m12, m21, m22, dx, dy, &nativeMatrix);
  }
  ~Matrix() { DllExports::GdipDeleteMatrix(nativeMatrix); }
  // Each object deletes its own handle in the destructor, so a copied handle would be deleted
  // twice. Clone is the way to duplicate a matrix.
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  // The caller owns the returned object and must delete it. An object comes back even when the
  // flat call fails, so check its GetLastStatus, which starts from this matrix's lastResult.
  Matrix* Clone() const {
    GpMatrix* clone = nullptr;
    SetStatus(DllExports::GdipCloneMatrix(nativeMatrix, &clone));
    return new Matrix(clone, lastResult);
  }
  // Six elements: m11, m12, m21, m22, dx, dy.
  Status GetElements(REAL* m) const { return SetStatus(DllExports::GdipGetMatrixElements(nativeMatrix, m)); }
  Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
    return SetStatus(DllExports::GdipSetMatrixElements(nativeMatrix, m11, m12, m21, m22, dx, dy));
  }
  REAL OffsetX() const {
    REAL m[6] = {0, 0, 0, 0, 0, 0};
    // Index 4 is dx in the element order. A failed read gives 0 and leaves the failure for
    // GetLastStatus.
    return GetElements(m) == Ok ? m[4] : 0.0f;
  }
  REAL OffsetY() const {
    REAL m[6] = {0, 0, 0, 0, 0, 0};
    return GetElements(m) == Ok ? m[5] : 0.0f;
  }
  // Writes the identity: ones on the diagonal, no shear and no offset.
  Status Reset() { return SetStatus(DllExports::GdipSetMatrixElements(nativeMatrix, 1, 0, 0, 1, 0, 0)); }
  // Prepend makes the argument act on points before the existing transform, append after it.
  Status Multiply(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipMultiplyMatrix(nativeMatrix, matrix ? matrix->nativeMatrix : nullptr, order));
  }
  Status Translate(REAL offsetX, REAL offsetY, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, offsetX, offsetY, order));
  }
  // Order matters once there is an offset. After Translate(10, 0), a prepended Scale(2, 2) takes x
  // = 1 to 12, an appended one to 22.
  Status Scale(REAL scaleX, REAL scaleY, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipScaleMatrix(nativeMatrix, scaleX, scaleY, order));
  }
  Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipRotateMatrix(nativeMatrix, angle, order));
  }
  // A rotation about `center`: translate there, rotate, translate back.
  Status RotateAt(REAL angle, const PointF& center, MatrixOrder order = MatrixOrderPrepend) {
    // Prepended steps act on points in reverse call order, so the move to the centre is issued
    // first though it acts last. For 90 degrees about (10, 0) on an identity matrix, (11, 0) goes
    // to (1, 0), then (0, 1), then (10, 1).
    if (order == MatrixOrderPrepend) {
      SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, center.X, center.Y, order));
      SetStatus(DllExports::GdipRotateMatrix(nativeMatrix, angle, order));
      return SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, -center.X, -center.Y, order));
    }
    // Appended steps act in call order, after the existing transform, so the centre is moved to
    // the origin first.
    SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, -center.X, -center.Y, order));
    SetStatus(DllExports::GdipRotateMatrix(nativeMatrix, angle, order));
    return SetStatus(DllExports::GdipTranslateMatrix(nativeMatrix, center.X, center.Y, order));
  }
  Status Shear(REAL shearX, REAL shearY, MatrixOrder order = MatrixOrderPrepend) {
    return SetStatus(DllExports::GdipShearMatrix(nativeMatrix, shearX, shearY, order));
  }
  // Works in place; a singular matrix, such as one scaled by 0, has no inverse and yields a
  // failure status.
  Status Invert() { return SetStatus(DllExports::GdipInvertMatrix(nativeMatrix)); }
  // Overwrites the caller's array with the results.
  Status TransformPoints(PointF* pts, INT count = 1) const {
    return SetStatus(DllExports::GdipTransformMatrixPoints(nativeMatrix, pts, count));
  }
  Status TransformPoints(Point* pts, INT count = 1) const {
    return SetStatus(DllExports::GdipTransformMatrixPointsI(nativeMatrix, pts, count));
  }
  // Ignores dx and dy, which suits directions and sizes: a pure translation leaves a vector
  // unchanged.
  Status TransformVectors(PointF* pts, INT count = 1) const {
    return SetStatus(DllExports::GdipVectorTransformMatrixPoints(nativeMatrix, pts, count));
  }
  Status TransformVectors(Point* pts, INT count = 1) const {
    return SetStatus(DllExports::GdipVectorTransformMatrixPointsI(nativeMatrix, pts, count));
  }
  BOOL IsInvertible() const {
    // Starts as FALSE so that a failed query reads as not invertible; GetLastStatus tells the two
    // apart.
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsMatrixInvertible(nativeMatrix, &result));
    return result;
  }
  BOOL IsIdentity() const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsMatrixIdentity(nativeMatrix, &result));
    return result;
  }
  BOOL Equals(const Matrix* matrix) const {
    BOOL result = FALSE;
    SetStatus(DllExports::GdipIsMatrixEqual(nativeMatrix, matrix ? matrix->nativeMatrix : nullptr, &result));
    return result;
  }
  // Reading clears the stored failure, so a second call in a row returns Ok.
  Status GetLastStatus() const {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  // Takes ownership of the handle, which the destructor will delete.
  Matrix(GpMatrix* native, Status status) : nativeMatrix(native), lastResult(status) {}
  Status SetStatus(Status status) const {
    // A success does not erase an earlier failure, so a run of calls can be checked once at the
    // end.
    if (status != Ok) lastResult = status;
    return status;
  }
  GpMatrix* nativeMatrix;
  // Mutable because const queries record their failures too.
  mutable Status lastResult;
};

}  // namespace Gdiplus
