// Matrix helpers in the row-vector convention: p' = p × M.
#include <d3dx9.h>

#include <cmath>

// Forwards to D3DXMatrixMultiply with this matrix as the first factor, so in a chain such as scale
// * rotate * move the leftmost transform reaches the point first.
D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& rhs) const {
  D3DXMATRIX out;
  D3DXMatrixMultiply(&out, this, &rhs);
  return out;
}

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut) {
  *pOut = D3DXMATRIX();
  pOut->_11 = pOut->_22 = pOut->_33 = pOut->_44 = 1.0f;
  return pOut;
}

// Depth becomes (z - zn) / (zf - zn). With zn = 1 and zf = 101, _33 is 0.01 and _43 is -0.01, so z
// = 1 gives 0 and z = 101 gives 1. w and h must be nonzero and zf must differ from zn, since all
// are divided by unchecked.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf) {
  D3DXMatrixIdentity(pOut);
  pOut->_11 = 2.0f / w;
  pOut->_22 = 2.0f / h;
  pOut->_33 = 1.0f / (zf - zn);
  pOut->_43 = zn / (zn - zf);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float Aspect, float zn, float zf) {
  float yScale = 1.0f / std::tan(fovy / 2.0f);
  float xScale = yScale / Aspect;
  *pOut = D3DXMATRIX();
  pOut->_11 = xScale;
  pOut->_22 = yScale;
  pOut->_33 = zf / (zf - zn);
  // Copies view-space z into w, which makes the later divide shrink distant points. With zn = 1
  // and zf = 2, _33 is 2 and _43 is -2: z = 1 gives 0 / 1 = 0 and z = 2 gives 2 / 2 = 1.
  pOut->_34 = 1.0f;
  pOut->_43 = -zn * zf / (zf - zn);
  return pOut;
}

namespace {
D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  float len = std::sqrt(Dot(v, v));
  // A zero vector comes back unchanged instead of turning into NaNs. In D3DXMatrixLookAtLH this
  // happens when pUp is parallel to the view direction, and the x and y axes are then zero.
  if (len == 0.0f) return v;
  return {v.x / len, v.y / len, v.z / len};
}
}  // namespace

D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                                      const D3DXVECTOR3* pUp) {
  D3DXVECTOR3 zaxis = Normalized(Sub(*pAt, *pEye));
  D3DXVECTOR3 xaxis = Normalized(Cross(*pUp, zaxis));
  // Needs no normalizing: zaxis and xaxis are already perpendicular unit vectors.
  D3DXVECTOR3 yaxis = Cross(zaxis, xaxis);
  D3DXMatrixIdentity(pOut);
  pOut->_11 = xaxis.x, pOut->_12 = yaxis.x, pOut->_13 = zaxis.x;
  pOut->_21 = xaxis.y, pOut->_22 = yaxis.y, pOut->_23 = zaxis.y;
  pOut->_31 = xaxis.z, pOut->_32 = yaxis.z, pOut->_33 = zaxis.z;
  // The axes stand in the columns, so the fourth row holds minus the eye's coordinate along each
  // axis, which moves the eye to the origin.
  pOut->_41 = -Dot(xaxis, *pEye);
  pOut->_42 = -Dot(yaxis, *pEye);
  pOut->_43 = -Dot(zaxis, *pEye);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, float Angle) {
  float c = std::cos(Angle), s = std::sin(Angle);
  D3DXMatrixIdentity(pOut);
  // For row vectors the positive sine sits above the diagonal: at 90 degrees (0, 1, 0) becomes (0,
  // 0, 1).
  pOut->_22 = c, pOut->_23 = s;
  pOut->_32 = -s, pOut->_33 = c;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, float Angle) {
  float c = std::cos(Angle), s = std::sin(Angle);
  D3DXMatrixIdentity(pOut);
  // The signs are mirrored against the X and Z rotations, so that +z turns towards +x.
  pOut->_11 = c, pOut->_13 = -s;
  pOut->_31 = s, pOut->_33 = c;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, float Angle) {
  float c = std::cos(Angle), s = std::sin(Angle);
  D3DXMatrixIdentity(pOut);
  pOut->_11 = c, pOut->_12 = s;
  pOut->_21 = -s, pOut->_22 = c;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz) {
  D3DXMatrixIdentity(pOut);
  pOut->_11 = sx, pOut->_22 = sy, pOut->_33 = sz;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z) {
  D3DXMatrixIdentity(pOut);
  pOut->_41 = x, pOut->_42 = y, pOut->_43 = z;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
  // Collected in a local because writing straight into pOut would spoil an operand it aliases.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += pM1->m[i][k] * pM2->m[k][j];
      r.m[i][j] = sum;
    }
  *pOut = r;
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
  const float in[4] = {pV->x, pV->y, pV->z, 1.0f};
  float o[4];
  for (int j = 0; j < 4; ++j) o[j] = in[0] * pM->m[0][j] + in[1] * pM->m[1][j] + in[2] * pM->m[2][j] + in[3] * pM->m[3][j];
  // A w of zero is replaced by 1, so the result stays undivided instead of becoming infinite.
  float w = o[3] != 0.0f ? o[3] : 1.0f;
  *pOut = D3DXVECTOR3(o[0] / w, o[1] / w, o[2] / w);
  return pOut;
}
