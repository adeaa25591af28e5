// The matrix helpers against points worked out by hand: where the projections put the
// corners of their view volumes, what the camera and the rotations do to the axes,
// and the order of a product.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// The point goes in as a row vector with w = 1 and the result is divided by its transformed w, so
// perspective results compare directly with box corners.
D3DXVECTOR3 Apply(const D3DXMATRIX& m, float x, float y, float z) {
  D3DXVECTOR3 in(x, y, z), out;
  D3DXVec3TransformCoord(&out, &in, &m);
  return out;
}

// The tolerance is absolute, per component, which suits expected values of only a few units.
void ExpectNear(const D3DXVECTOR3& got, float x, float y, float z, const char* what) {
  EXPECT_NEAR(got.x, x, 1e-5f) << what;
  EXPECT_NEAR(got.y, y, 1e-5f) << what;
  EXPECT_NEAR(got.z, z, 1e-5f) << what;
}

TEST(D3dxMath, ProjectionsMapTheirViewVolumeOntoTheUnitBox) {
  D3DXMATRIX ortho;
  D3DXMatrixOrthoLH(&ortho, 400, 300, 0, 1);
  ExpectNear(Apply(ortho, -200, 150, 0), -1, 1, 0, "ortho: top-left on the near plane");
  ExpectNear(Apply(ortho, 200, -150, 1), 1, -1, 1, "ortho: bottom-right on the far plane");

  D3DXMATRIX persp;
  const float fov = 0.5f, aspect = 2.0f, zn = 1.0f, zf = 10.0f;
  D3DXMatrixPerspectiveFovLH(&persp, fov, aspect, zn, zf);
  // At depth z the view volume reaches t * z upwards and aspect * t * z sideways, so the corners
  // below scale with their own plane's depth.
  float t = std::tan(fov / 2);
  ExpectNear(Apply(persp, aspect * t * zn, t * zn, zn), 1, 1, 0, "perspective: near top-right corner");
  ExpectNear(Apply(persp, -aspect * t * zf, -t * zf, zf), -1, -1, 1, "perspective: far bottom-left corner");
  EXPECT_FLOAT_EQ(persp._34, 1.0f) << "w takes the view depth";
}

TEST(D3dxMath, CameraAndRotationsMoveTheAxes) {
  D3DXMATRIX view;
  D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  ExpectNear(Apply(view, 0, 0, 0), 0, 0, 5, "the target lies 5 ahead of the camera");
  ExpectNear(Apply(view, 1, 2, 0), 1, 2, 5, "x and y keep their sense");

  D3DXVECTOR3 side(5, 0, 0);
  D3DXMatrixLookAtLH(&view, &side, &at, &up);
  ExpectNear(Apply(view, 0, 0, 0), 0, 0, 5, "looking along -x");
  // The camera's right is up cross forward: (0, 1, 0) x (-1, 0, 0) = (0, 0, 1), so z = -1 lands at
  // x = -1.
  ExpectNear(Apply(view, 0, 0, -1), -1, 0, 5, "-z is on the camera's left");

  D3DXMATRIX r;
  const float q = static_cast<float>(M_PI / 2);
  // Each rotation call returns its output pointer, so r can be refilled and applied within one
  // expression.
  ExpectNear(Apply(*D3DXMatrixRotationX(&r, q), 0, 1, 0), 0, 0, 1, "x: y turns to z");
  ExpectNear(Apply(*D3DXMatrixRotationY(&r, q), 0, 0, 1), 1, 0, 0, "y: z turns to x");
  ExpectNear(Apply(*D3DXMatrixRotationZ(&r, q), 1, 0, 0), 0, 1, 0, "z: x turns to y");
}

TEST(D3dxMath, AProductAppliesItsLeftFactorFirst) {
  D3DXMATRIX scale, move, both;
  D3DXMatrixScaling(&scale, 2, 3, 4);
  D3DXMatrixTranslation(&move, 1, 1, 1);
  D3DXMatrixMultiply(&both, &scale, &move);
  // (1, 1, 1) scales to (2, 3, 4), then moves to (3, 4, 5); the other order gives (2, 2, 2), then
  // (4, 6, 8).
  ExpectNear(Apply(both, 1, 1, 1), 3, 4, 5, "scaled, then moved");
  ExpectNear(Apply(move * scale, 1, 1, 1), 4, 6, 8, "moved, then scaled");
  D3DXMatrixMultiply(&both, &both, &both);  // the output may be an operand
  // The origin goes to (1, 1, 1) in the first pass; the second scales that to (2, 3, 4) and adds
  // one.
  ExpectNear(Apply(both, 0, 0, 0), 3, 4, 5, "(S T)(S T) of the origin");
}

}  // namespace
