// The fixed-function pipeline in software: vertex transform and lighting, clipping in
// homogeneous space, and a rasteriser with the conventions of Direct3D 9.
//
// Rasterisation: pixel centres lie at whole screen coordinates (pixel (x, y) samples
// the point (x, y)); vertices snap to 1/256 pixel; a pixel centre on an edge belongs
// to the triangle when the edge is a top or a left edge. Attributes are interpolated
// perspective-correctly, depth linearly in screen space and stored in 16 bits.
// Texturing samples level 0 (mipmaps are kept but not chosen between), with point or
// bilinear filtering whose weights have 8 bits, so that a texel centre samples that
// texel exactly; the weighted sum is exact in whole numbers. Fog is not applied.
//
// Speed: each row visits only the columns inside the triangle, found from the edge
// values in whole numbers. The common states (the diffuse colour, alone or times one
// texture, written or blended by source alpha) take a short way that steps the
// interpolated values along the row and divides once per pixel for the perspective;
// every other state weighs the three vertices afresh at each pixel.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.h"

namespace platform::d3d9 {

namespace {

constexpr int kMaxTexSets = 8;
constexpr double kGuard = 16.0;  // guard band, in viewport sizes, beyond which x and y are clipped
constexpr double kMaxScreen = 1 << 22;  // pixels; keeps the fixed-point edge products inside 64 bits

struct Vec3 {
  double x = 0, y = 0, z = 0;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Normalize(Vec3 v) {
  double len = std::sqrt(Dot(v, v));
  return len > 0 ? v * (1.0 / len) : v;
}

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};
Color operator+(Color x, Color y) { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a}; }
Color operator*(Color x, double s) { return {x.r * s, x.g * s, x.b * s, x.a * s}; }
Color Mul(Color x, Color y) { return {x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a}; }
// NaN clamps to 0, so that no colour or depth made from bad vertex data escapes the range.
// Written as two selections, which compile to a max and a min without branches.
double Clamp01(double v) {
  double low = v > 0 ? v : 0;
  return low < 1 ? low : 1;
}
Color Clamp(Color c) { return {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(c.a)}; }
Color FromD3D(D3DCOLOR c) {
  constexpr double k = 1.0 / 255.0;
  return {((c >> 16) & 0xFF) * k, ((c >> 8) & 0xFF) * k, (c & 0xFF) * k, ((c >> 24) & 0xFF) * k};
}
Color FromValue(const D3DCOLORVALUE& v) { return {v.r, v.g, v.b, v.a}; }
uint8_t To8(double v) { return static_cast<uint8_t>(Clamp01(v) * 255.0 + 0.5); }

// What is interpolated across a primitive: diffuse and specular colour, then the
// texture coordinate sets.
constexpr int kAttrs = 8 + 2 * kMaxTexSets;
// No initialiser: a pixel's copy fills only what its stages read (vertices zero theirs).
struct Attributes {
  double a[kAttrs];
  Color Diffuse() const { return {a[0], a[1], a[2], a[3]}; }
  Color Specular() const { return {a[4], a[5], a[6], a[7]}; }
  void SetDiffuse(const Color& c) { a[0] = c.r, a[1] = c.g, a[2] = c.b, a[3] = c.a; }
  void SetSpecular(const Color& c) { a[4] = c.r, a[5] = c.g, a[6] = c.b, a[7] = c.a; }
  double U(int set) const { return a[8 + set]; }
  double V(int set) const { return a[8 + kMaxTexSets + set]; }
  void SetUV(int set, double u, double v) { a[8 + set] = u, a[8 + kMaxTexSets + set] = v; }
};

// A vertex after the vertex stage: clip-space position and its attributes.
struct ClipVertex {
  double x = 0, y = 0, z = 0, w = 1;
  Attributes at{};
};

// A vertex on the screen.
struct ScreenVertex {
  double x = 0, y = 0, z = 0, rhw = 1;
  int64_t fx = 0, fy = 0;  // x and y in 1/256 pixel
  ClipVertex attrs;
};

// The layout of a vertex in a flexible vertex format.
struct Layout {
  bool rhw = false;
  int normal = -1, diffuse = -1, specular = -1, tex = -1;
  int texCount = 0;
  UINT size = 0;
};

bool Decode(DWORD fvf, Layout* out) {
  Layout l;
  DWORD known = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                D3DFVF_TEXCOUNT_MASK;
  if (fvf & ~known) return false;  // texture coordinate sizes other than two, blend weights
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  if (pos == D3DFVF_XYZ) l.size = 12;
  else if (pos == D3DFVF_XYZRHW) l.size = 16, l.rhw = true;
  else return false;
  if (fvf & D3DFVF_NORMAL) l.normal = static_cast<int>(l.size), l.size += 12;
  if (fvf & D3DFVF_PSIZE) l.size += 4;
  if (fvf & D3DFVF_DIFFUSE) l.diffuse = static_cast<int>(l.size), l.size += 4;
  if (fvf & D3DFVF_SPECULAR) l.specular = static_cast<int>(l.size), l.size += 4;
  l.texCount = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  if (l.texCount > kMaxTexSets) return false;
  if (l.texCount) l.tex = static_cast<int>(l.size), l.size += 8 * static_cast<UINT>(l.texCount);
  *out = l;
  return true;
}

float F(const uint8_t* p, int offset) {
  float f;
  std::memcpy(&f, p + offset, 4);
  return f;
}
DWORD D(const uint8_t* p, int offset) {
  DWORD d;
  std::memcpy(&d, p + offset, 4);
  return d;
}

struct Mat4 {
  double m[4][4] = {};
};
Mat4 FromD3D(const D3DMATRIX& d) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = d.m[i][j];
  return r;
}
Mat4 Mul(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}
void Apply(const Mat4& m, const double in[4], double out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
}
Vec3 Point(const Mat4& m, Vec3 p) {
  double in[4] = {p.x, p.y, p.z, 1}, o[4];
  Apply(m, in, o);
  return {o[0], o[1], o[2]};
}
Vec3 Direction(const Mat4& m, Vec3 d) {
  double in[4] = {d.x, d.y, d.z, 0}, o[4];
  Apply(m, in, o);
  return {o[0], o[1], o[2]};
}
// The matrix that carries normals: the inverse transpose of the upper 3 × 3.
Mat4 NormalMatrix(const Mat4& m) {
  const double(&a)[4][4] = m.m;
  double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  Mat4 r;
  if (det == 0) return r;
  double inv = 1.0 / det;
  // Cofactor matrix / det = inverse transpose.
  r.m[0][0] = c00 * inv;
  r.m[0][1] = c01 * inv;
  r.m[0][2] = c02 * inv;
  r.m[1][0] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
  r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
  r.m[1][2] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
  r.m[2][0] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
  r.m[2][1] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
  r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
  r.m[3][3] = 1;
  return r;
}

// ---- Vertex stage -----------------------------------------------------------------------

struct LightInView {
  D3DLIGHT9 l;
  Vec3 position, direction;  // in camera space
};

class VertexStage {
 public:
  VertexStage(const Device::State& st, const Layout& layout) : st_(st), layout_(layout) {
    Mat4 world = FromD3D(st.world), view = FromD3D(st.view);
    worldView_ = Mul(world, view);
    wvp_ = Mul(worldView_, FromD3D(st.projection));
    normals_ = NormalMatrix(worldView_);
    lighting_ = st.rs[D3DRS_LIGHTING] != FALSE && !layout.rhw;
    if (lighting_) {
      for (const auto& [index, slot] : st.lights) {
        if (!slot.enabled) continue;
        LightInView lv{slot.light, Point(view, {slot.light.Position.x, slot.light.Position.y, slot.light.Position.z}),
                       Normalize(Direction(view, {slot.light.Direction.x, slot.light.Direction.y,
                                                  slot.light.Direction.z}))};
        lights_.push_back(lv);
      }
    }
  }

  ClipVertex Run(const uint8_t* v) const {
    ClipVertex out;
    Vec3 p{F(v, 0), F(v, 4), F(v, 8)};
    if (layout_.rhw) {
      // Already on the screen: carried through as x, y, z and 1 / w.
      float rhw = F(v, 12);
      out.x = p.x, out.y = p.y, out.z = p.z, out.w = rhw != 0 ? 1.0 / rhw : 1.0;
    } else {
      double in[4] = {p.x, p.y, p.z, 1}, o[4];
      Apply(wvp_, in, o);
      out.x = o[0], out.y = o[1], out.z = o[2], out.w = o[3];
    }
    bool hasDiffuse = layout_.diffuse >= 0, hasSpecular = layout_.specular >= 0;
    Color vd = hasDiffuse ? FromD3D(D(v, layout_.diffuse)) : Color{1, 1, 1, 1};
    Color vs = hasSpecular ? FromD3D(D(v, layout_.specular)) : Color{0, 0, 0, 0};
    if (lighting_) {
      Light(v, p, hasDiffuse, hasSpecular, vd, vs, &out);
    } else {
      out.at.SetDiffuse(vd);
      out.at.SetSpecular(vs);
    }
    for (int i = 0; i < layout_.texCount; ++i) out.at.SetUV(i, F(v, layout_.tex + 8 * i), F(v, layout_.tex + 8 * i + 4));
    return out;
  }

 private:
  Color Source(DWORD rs, const Color& material, bool hasDiffuse, bool hasSpecular, const Color& vd,
               const Color& vs) const {
    if (st_.rs[D3DRS_COLORVERTEX] == FALSE) return material;
    DWORD src = st_.rs[rs];
    if (src == D3DMCS_COLOR1 && hasDiffuse) return vd;
    if (src == D3DMCS_COLOR2 && hasSpecular) return vs;
    return material;
  }

  void Light(const uint8_t* v, Vec3 p, bool hasDiffuse, bool hasSpecular, const Color& vd, const Color& vs,
             ClipVertex* out) const {
    const D3DMATERIAL9& mat = st_.material;
    Color md = Source(D3DRS_DIFFUSEMATERIALSOURCE, FromValue(mat.Diffuse), hasDiffuse, hasSpecular, vd, vs);
    Color ma = Source(D3DRS_AMBIENTMATERIALSOURCE, FromValue(mat.Ambient), hasDiffuse, hasSpecular, vd, vs);
    Color ms = Source(D3DRS_SPECULARMATERIALSOURCE, FromValue(mat.Specular), hasDiffuse, hasSpecular, vd, vs);
    Color me = Source(D3DRS_EMISSIVEMATERIALSOURCE, FromValue(mat.Emissive), hasDiffuse, hasSpecular, vd, vs);
    Vec3 pv = Point(worldView_, p);
    Vec3 n{};
    if (layout_.normal >= 0) {
      n = Direction(normals_, {F(v, layout_.normal), F(v, layout_.normal + 4), F(v, layout_.normal + 8)});
      if (st_.rs[D3DRS_NORMALIZENORMALS]) n = Normalize(n);
    }
    Vec3 toEye = st_.rs[D3DRS_LOCALVIEWER] ? Normalize(pv * -1.0) : Vec3{0, 0, -1};
    Color ambient = FromD3D(st_.rs[D3DRS_AMBIENT]), diffuse, specular;
    for (const LightInView& lv : lights_) {
      Vec3 toLight;
      double atten = 1, spot = 1;
      if (lv.l.Type == D3DLIGHT_DIRECTIONAL) {
        toLight = lv.direction * -1.0;
      } else {
        Vec3 d = lv.position - pv;
        double dist = std::sqrt(Dot(d, d));
        if (dist > lv.l.Range) continue;
        toLight = dist > 0 ? d * (1.0 / dist) : Vec3{0, 0, 0};
        double q = lv.l.Attenuation0 + lv.l.Attenuation1 * dist + lv.l.Attenuation2 * dist * dist;
        atten = q > 0 ? 1.0 / q : 1.0;
        if (lv.l.Type == D3DLIGHT_SPOT) {
          double rho = Dot(toLight * -1.0, lv.direction);
          double cosTheta = std::cos(lv.l.Theta / 2), cosPhi = std::cos(lv.l.Phi / 2);
          if (rho <= cosPhi) spot = 0;
          else if (rho < cosTheta) spot = std::pow((rho - cosPhi) / (cosTheta - cosPhi), lv.l.Falloff);
        }
      }
      double f = atten * spot;
      ambient = ambient + FromValue(lv.l.Ambient) * f;
      double nl = Dot(n, toLight);
      if (nl > 0) {
        diffuse = diffuse + FromValue(lv.l.Diffuse) * (nl * f);
        if (st_.rs[D3DRS_SPECULARENABLE]) {
          Vec3 h = Normalize(toLight + toEye);
          double nh = Dot(n, h);
          if (nh > 0) specular = specular + FromValue(lv.l.Specular) * (std::pow(nh, mat.Power) * f);
        }
      }
    }
    Color c = Mul(ma, ambient) + Mul(md, diffuse) + me;
    c.a = md.a;  // the lit colour's alpha is the diffuse material's
    out->at.SetDiffuse(Clamp(c));
    Color s = Mul(ms, specular);
    s.a = ms.a;
    out->at.SetSpecular(Clamp(s));
  }

  const Device::State& st_;
  const Layout& layout_;
  Mat4 worldView_, wvp_, normals_;
  bool lighting_ = false;
  std::vector<LightInView> lights_;
};

// ---- Clipping -------------------------------------------------------------------------

// Signed distance of a clip-space vertex to one of the clipping planes.
double PlaneDistance(const ClipVertex& c, int plane) {
  switch (plane) {
    case 0: return c.z;             // near: z >= 0
    case 1: return c.w - c.z;       // far: z <= w
    case 2: return c.w - 1e-9;      // in front of the eye
    case 3: return kGuard * c.w - c.x;
    case 4: return kGuard * c.w + c.x;
    case 5: return kGuard * c.w - c.y;
    default: return kGuard * c.w + c.y;
  }
}

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, double t) {
  ClipVertex r;
  r.x = a.x + (b.x - a.x) * t;
  r.y = a.y + (b.y - a.y) * t;
  r.z = a.z + (b.z - a.z) * t;
  r.w = a.w + (b.w - a.w) * t;
  for (int i = 0; i < kAttrs; ++i) r.at.a[i] = a.at.a[i] + (b.at.a[i] - a.at.a[i]) * t;
  return r;
}

std::vector<ClipVertex> ClipPolygon(std::vector<ClipVertex> poly) {
  for (int plane = 0; plane < 7 && !poly.empty(); ++plane) {
    std::vector<ClipVertex> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const ClipVertex& a = poly[i];
      const ClipVertex& b = poly[(i + 1) % poly.size()];
      double da = PlaneDistance(a, plane), db = PlaneDistance(b, plane);
      if (da >= 0) out.push_back(a);
      if ((da >= 0) != (db >= 0)) out.push_back(Lerp(a, b, da / (da - db)));
    }
    poly = std::move(out);
  }
  return poly;
}

// ---- Pixel stage ------------------------------------------------------------------------

// floor() for the bounded values of texel addressing, without a library call.
long Floor(double v) {
  auto i = static_cast<long>(v);
  return v < static_cast<double>(i) ? i - 1 : i;
}

struct Sampler {
  const Surface* level = nullptr;  // null: no texture bound
  DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
  DWORD mag = D3DTEXF_POINT, min = D3DTEXF_POINT;
  uint32_t border = 0;
  uint32_t opaqueBits = 0;  // X8R8G8B8: alpha reads as one (0xFF000000), else 0
  // Level 0 as the sampler reads it, cached when the sampler is set up.
  const uint8_t* bits = nullptr;
  size_t pitch = 0;
  long width = 0, height = 0;

  void Bind(const Surface* s, bool opaque) {
    level = s;
    opaqueBits = opaque ? 0xFF000000u : 0;
    bits = s->px.bytes.data();
    pitch = static_cast<size_t>(s->px.pitch);
    width = static_cast<long>(s->px.width);
    height = static_cast<long>(s->px.height);
  }

  // Texel (i, j) with the addressing modes; false when it falls on the border.
  static bool Address(long i, long n, DWORD mode, long* out) {
    if (i >= 0 && i < n) {  // inside the texture every mode agrees
      *out = i;
      return true;
    }
    switch (mode) {
      case D3DTADDRESS_CLAMP: *out = std::clamp(i, 0L, n - 1); return true;
      case D3DTADDRESS_BORDER: return false;
      case D3DTADDRESS_MIRROR: {
        long period = 2 * n;
        long m = ((i % period) + period) % period;
        *out = m < n ? m : period - 1 - m;
        return true;
      }
      default: *out = ((i % n) + n) % n; return true;
    }
  }

  uint32_t At(long x, long y) const {
    uint32_t p;
    std::memcpy(&p, bits + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4, 4);
    return p | opaqueBits;
  }

  // The texel's bits; the border colour's bits off the texture under border addressing.
  [[gnu::always_inline]] uint32_t Texel(long i, long j) const {
    if (static_cast<unsigned long>(i) < static_cast<unsigned long>(width) &&
        static_cast<unsigned long>(j) < static_cast<unsigned long>(height))
      return At(i, j);
    return Outside(i, j);
  }
  [[gnu::noinline]] uint32_t Outside(long i, long j) const {
    long x, y;
    if (!Address(i, width, addressU, &x) || !Address(j, height, addressV, &y)) return border;
    return At(x, y);
  }

  // A filtered sample before it becomes a colour: one texel's bits, or each channel's
  // sum over four texels weighted in whole numbers (at most 255 · 65536; blue and red
  // in `br`, green and alpha in `ga`, 32 bits apart).
  struct Filtered {
    bool single;
    uint32_t bits;
    uint64_t br, ga;
    bool Opaque() const { return single ? bits >> 24 == 0xFF : ga >> 32 == 255u * 65536u; }
    bool Transparent() const { return single ? bits >> 24 == 0 : ga >> 32 == 0; }
  };
  static constexpr double kSumScale = 1.0 / (255.0 * 65536.0);

  static Color ColorOf(const Filtered& f) {
    if (f.single) return FromD3D(f.bits);
    return {static_cast<double>(f.br >> 32) * kSumScale, static_cast<double>(f.ga & 0xFFFFFFFF) * kSumScale,
            static_cast<double>(f.br & 0xFFFFFFFF) * kSumScale, static_cast<double>(f.ga >> 32) * kSumScale};
  }
  // What To8 makes of ColorOf(f), channel by channel, in whole numbers: a sum rounds to
  // the nearest 1/65536; one exactly half-way takes the colour's own rounding.
  static uint32_t BitsOf(const Filtered& f) {
    if (f.single) return f.bits;
    auto round = [](uint64_t sum) -> uint32_t {
      auto s = static_cast<uint32_t>(sum);
      return (s & 0xFFFF) == 0x8000 ? To8(s * kSumScale) : (s + 0x8000) >> 16;
    };
    return (round(f.ga >> 32) << 24) | (round(f.br >> 32) << 16) | (round(f.ga & 0xFFFFFFFF) << 8) |
           round(f.br & 0xFFFFFFFF);
  }

  Color Sample(double u, double v, bool magnified) const {
    if (!level) return Color{0, 0, 0, 1};
    DWORD filter = magnified ? mag : min;
    return ColorOf(Filter(u, v, !(filter == D3DTEXF_POINT || filter == D3DTEXF_NONE)));
  }

  // Where one coordinate falls along an axis of n texels: the texel, and with bilinear
  // filtering the eight-bit weight of the next one (0 for a point sample). A row of
  // a flat quad keeps one v, so its spans place v once and only u per pixel.
  struct Tap {
    long i;
    uint32_t f;
  };
  [[gnu::always_inline]] static Tap Locate(double t, double n, bool bilinear) {
    // Coordinates beyond any texture's reach (or not numbers) read as 0: every
    // addressing mode has repeated or clamped long before.
    if (!(std::fabs(t) < 1e6)) t = 0;
    if (!bilinear) return {Floor(t * n), 0};
    double s = t * n - 0.5;
    double is = static_cast<double>(Floor(s));
    // Eight-bit weights, as the hardware keeps them.
    auto f = static_cast<uint32_t>((s - is) * 256.0 + 0.5);
    long i = static_cast<long>(is);
    if (f == 256) ++i, f = 0;
    return {i, f};
  }
  [[gnu::always_inline]] Tap LocateU(double u, bool bilinear) const {
    return Locate(u, static_cast<double>(width), bilinear);
  }
  [[gnu::always_inline]] Tap LocateV(double v, bool bilinear) const {
    return Locate(v, static_cast<double>(height), bilinear);
  }

  // The bound level at (u, v), point or bilinearly filtered.
  [[gnu::always_inline]] Filtered Filter(double u, double v, bool bilinear) const {
    return Filter(LocateU(u, bilinear), LocateV(v, bilinear));
  }
  [[gnu::always_inline]] Filtered Filter(Tap x, Tap y) const {
    const long i0 = x.i, j0 = y.i;
    const uint32_t fu = x.f, fv = y.f;
    if (fu == 0 && fv == 0) return {true, Texel(i0, j0), 0, 0};
    uint32_t c00, c10, c01, c11;
    if (i0 >= 0 && i0 + 1 < width && j0 >= 0 && j0 + 1 < height) {
      c00 = At(i0, j0), c10 = At(i0 + 1, j0), c01 = At(i0, j0 + 1), c11 = At(i0 + 1, j0 + 1);
    } else {
      c00 = Texel(i0, j0), c10 = Texel(i0 + 1, j0), c01 = Texel(i0, j0 + 1), c11 = Texel(i0 + 1, j0 + 1);
    }
    const uint64_t w00 = (256 - fu) * (256 - fv), w10 = fu * (256 - fv), w01 = (256 - fu) * fv, w11 = fu * fv;
    auto lo = [](uint32_t c) { return static_cast<uint64_t>(c & 0xFF) | (static_cast<uint64_t>(c & 0xFF0000) << 16); };
    auto hi = [](uint32_t c) {
      return static_cast<uint64_t>((c >> 8) & 0xFF) | (static_cast<uint64_t>(c >> 24) << 32);
    };
    return {false, 0, lo(c00) * w00 + lo(c10) * w10 + lo(c01) * w01 + lo(c11) * w11,
            hi(c00) * w00 + hi(c10) * w10 + hi(c01) * w01 + hi(c11) * w11};
  }
};

double BlendFactor(DWORD f, const Color& s, const Color& d, int channel) {
  auto ch = [channel](const Color& c) { return channel == 0 ? c.r : channel == 1 ? c.g : channel == 2 ? c.b : c.a; };
  switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return ch(s);
    case D3DBLEND_INVSRCCOLOR: return 1 - ch(s);
    case D3DBLEND_SRCALPHA: return s.a;
    case D3DBLEND_INVSRCALPHA: return 1 - s.a;
    case D3DBLEND_DESTALPHA: return d.a;
    case D3DBLEND_INVDESTALPHA: return 1 - d.a;
    case D3DBLEND_DESTCOLOR: return ch(d);
    case D3DBLEND_INVDESTCOLOR: return 1 - ch(d);
    case D3DBLEND_SRCALPHASAT: return channel == 3 ? 1 : std::min(s.a, 1 - d.a);
    default: return 0;
  }
}

double BlendOp(DWORD op, double s, double sf, double d, double df) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * sf - d * df;
    case D3DBLENDOP_REVSUBTRACT: return d * df - s * sf;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s * sf + d * df;
  }
}

bool Compare(DWORD func, uint32_t value, uint32_t ref) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return value < ref;
    case D3DCMP_EQUAL: return value == ref;
    case D3DCMP_LESSEQUAL: return value <= ref;
    case D3DCMP_GREATER: return value > ref;
    case D3DCMP_NOTEQUAL: return value != ref;
    case D3DCMP_GREATEREQUAL: return value >= ref;
    default: return true;
  }
}

struct Fragment {
  Attributes at;
  Color diffuse, specular;
  bool magnified[8];
};

class PixelStage {
 public:
  PixelStage(const Device::State& st) : st_(st) {
    for (int s = 0; s < 8; ++s) {
      Sampler& sm = samplers_[s];
      const Texture* t = st.textures[s];
      const auto& ss = st.samplers[s].ss;
      sm.addressU = ss[D3DSAMP_ADDRESSU];
      sm.addressV = ss[D3DSAMP_ADDRESSV];
      sm.mag = ss[D3DSAMP_MAGFILTER];
      sm.min = ss[D3DSAMP_MINFILTER];
      sm.border = ss[D3DSAMP_BORDERCOLOR];
      if (t) sm.Bind(t->levels[0].get(), t->format == D3DFMT_X8R8G8B8);
      if (st.stages[s].tss[D3DTSS_COLOROP] != D3DTOP_DISABLE) stages_ = s + 1;
      else break;
    }
    // The usual single stage, texture times diffuse colour and alpha, has a short way.
    const auto& t0 = st.stages[0].tss;
    modulateOnly_ = stages_ == 1 && t0[D3DTSS_COLOROP] == D3DTOP_MODULATE && t0[D3DTSS_ALPHAOP] == D3DTOP_MODULATE &&
                    t0[D3DTSS_COLORARG1] == D3DTA_TEXTURE && t0[D3DTSS_COLORARG2] == D3DTA_DIFFUSE &&
                    t0[D3DTSS_ALPHAARG1] == D3DTA_TEXTURE && t0[D3DTSS_ALPHAARG2] == D3DTA_DIFFUSE &&
                    (t0[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_CURRENT;
  }
  int Stages() const { return stages_; }
  bool ModulateOnly() const { return modulateOnly_; }
  const Sampler& SamplerOf(int s) const { return samplers_[s]; }
  // The attributes a pixel needs: the colours, and the coordinate sets the stages read.
  // The specular colour is read when it is added or a stage takes it as an argument.
  bool UsesSpecular() const {
    if (st_.rs[D3DRS_SPECULARENABLE]) return true;
    for (int s = 0; s < stages_; ++s)
      for (DWORD arg : {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1,
                        D3DTSS_ALPHAARG2})
        if ((st_.stages[s].tss[arg] & D3DTA_SELECTMASK) == D3DTA_SPECULAR) return true;
    return false;
  }
  std::vector<int> NeededAttributes() const {
    std::vector<int> out = {0, 1, 2, 3};
    if (UsesSpecular()) out.insert(out.end(), {4, 5, 6, 7});
    bool sets[kMaxTexSets] = {};
    for (int s = 0; s < stages_; ++s) sets[TexSet(s)] = true;
    for (int i = 0; i < kMaxTexSets; ++i)
      if (sets[i]) out.push_back(8 + i), out.push_back(8 + kMaxTexSets + i);
    return out;
  }
  bool NeedsLod(int s) const { return samplers_[s].level && samplers_[s].mag != samplers_[s].min; }
  int TexSet(int s) const { return static_cast<int>(st_.stages[s].tss[D3DTSS_TEXCOORDINDEX] & 0xFFFF) % kMaxTexSets; }

  Color Shade(const Fragment& f) const {
    if (stages_ == 0) return f.diffuse;
    if (modulateOnly_) {
      int set = TexSet(0);
      return Mul(samplers_[0].Sample(f.at.U(set), f.at.V(set), f.magnified[0]), f.diffuse);
    }
    Color current = f.diffuse, temp{};
    for (int s = 0; s < stages_; ++s) {
      const auto& t = st_.stages[s].tss;
      bool sampled = false;
      Color texel;
      auto arg = [&](DWORD a) {
        Color c;
        switch (a & D3DTA_SELECTMASK) {
          case D3DTA_DIFFUSE: c = f.diffuse; break;
          case D3DTA_CURRENT: c = current; break;
          case D3DTA_TEXTURE:
            if (!sampled) {
              int set = TexSet(s);
              texel = samplers_[s].Sample(f.at.U(set), f.at.V(set), f.magnified[s]);
              sampled = true;
            }
            c = texel;
            break;
          case D3DTA_TFACTOR: c = FromD3D(st_.rs[D3DRS_TEXTUREFACTOR]); break;
          case D3DTA_SPECULAR: c = f.specular; break;
          case D3DTA_TEMP: c = temp; break;
          default: c = FromD3D(t[D3DTSS_CONSTANT]); break;
        }
        if (a & D3DTA_COMPLEMENT) c = Color{1 - c.r, 1 - c.g, 1 - c.b, 1 - c.a};
        if (a & D3DTA_ALPHAREPLICATE) c = Color{c.a, c.a, c.a, c.a};
        return c;
      };
      auto op = [](DWORD o, double a1, double a2) {
        switch (o) {
          case D3DTOP_SELECTARG1: return a1;
          case D3DTOP_SELECTARG2: return a2;
          case D3DTOP_MODULATE: return a1 * a2;
          case D3DTOP_MODULATE2X: return Clamp01(2 * a1 * a2);
          case D3DTOP_MODULATE4X: return Clamp01(4 * a1 * a2);
          case D3DTOP_ADD: return Clamp01(a1 + a2);
          case D3DTOP_ADDSIGNED: return Clamp01(a1 + a2 - 0.5);
          case D3DTOP_SUBTRACT: return Clamp01(a1 - a2);
          default: return a1;
        }
      };
      Color c1 = arg(t[D3DTSS_COLORARG1]), c2 = arg(t[D3DTSS_COLORARG2]);
      Color result;
      DWORD cop = t[D3DTSS_COLOROP];
      result.r = op(cop, c1.r, c2.r);
      result.g = op(cop, c1.g, c2.g);
      result.b = op(cop, c1.b, c2.b);
      DWORD aop = t[D3DTSS_ALPHAOP];
      if (aop == D3DTOP_DISABLE) {
        result.a = current.a;
      } else {
        result.a = op(aop, arg(t[D3DTSS_ALPHAARG1]).a, arg(t[D3DTSS_ALPHAARG2]).a);
      }
      if ((t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP) temp = result;
      else current = result;
    }
    return current;
  }

 private:
  const Device::State& st_;
  Sampler samplers_[8];
  int stages_ = 0;
  bool modulateOnly_ = false;
};

// ---- Rasteriser -------------------------------------------------------------------------

int64_t Orient(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// An edge a -> b of a clockwise triangle on the y-down screen is a top edge when it
// runs right along a row, a left edge when it runs upwards.
bool TopLeft(const ScreenVertex& a, const ScreenVertex& b) {
  int64_t dx = b.fx - a.fx, dy = b.fy - a.fy;
  return (dy == 0 && dx > 0) || dy < 0;
}

// The columns of one row that lie inside all three edges, as offsets t from the
// box's left column (0..n): row[i] + bias[i] + stepX[i] · t >= 0 for every edge. Solved
// in whole numbers, so the span holds exactly the pixels a test of each would pass.
bool Columns(const int64_t row[3], const int64_t bias[3], const int64_t stepX[3], long n, long* first, long* last) {
  int64_t lo = 0, hi = n;
  for (int i = 0; i < 3; ++i) {
    int64_t r = row[i] + bias[i], s = stepX[i];
    if (s > 0) {
      if (r < 0) lo = std::max<int64_t>(lo, ~r / s + 1);  // ceil(-r / s) without negating r
    } else if (s < 0) {
      if (r < 0) return false;
      hi = std::min<int64_t>(hi, r / -s);
    } else if (r < 0) {
      return false;
    }
  }
  if (lo > hi) return false;
  *first = static_cast<long>(lo);
  *last = static_cast<long>(hi);
  return true;
}

class Rasterizer {
 public:
  Rasterizer(Device& d, const PixelStage& ps)
      : st_(d.st),
        ps_(ps),
        rt_(d.st.renderTarget->px),
        needed_(ps.NeededAttributes()),
        specularNeeded_(ps.UsesSpecular()),
        levelRowsAllowed_(!M().stepEveryPixel) {
    const auto& rs = st_.rs;
    depth_ = (rs[D3DRS_ZENABLE] != D3DZB_FALSE && st_.depth) ? &st_.depth->px : nullptr;
    zWrite_ = rs[D3DRS_ZWRITEENABLE] != FALSE;
    zFunc_ = rs[D3DRS_ZFUNC];
    blend_ = rs[D3DRS_ALPHABLENDENABLE] != FALSE;
    alphaTest_ = rs[D3DRS_ALPHATESTENABLE] != FALSE;
    specular_ = rs[D3DRS_SPECULARENABLE] != FALSE;
    flat_ = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    mask_ = rs[D3DRS_COLORWRITEENABLE];
    const D3DVIEWPORT9& vp = st_.viewport;
    x0_ = static_cast<long>(vp.X);
    y0_ = static_cast<long>(vp.Y);
    x1_ = std::min<long>(static_cast<long>(vp.X + vp.Width), static_cast<long>(rt_.width));
    y1_ = std::min<long>(static_cast<long>(vp.Y + vp.Height), static_cast<long>(rt_.height));
    opaqueTarget_ = rt_.format == D3DFMT_X8R8G8B8;
    sb_ = rs[D3DRS_SRCBLEND], db_ = rs[D3DRS_DESTBLEND], op_ = rs[D3DRS_BLENDOP];
    sba_ = sb_, dba_ = db_, opa_ = op_;
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE])
      sba_ = rs[D3DRS_SRCBLENDALPHA], dba_ = rs[D3DRS_DESTBLENDALPHA], opa_ = rs[D3DRS_BLENDOPALPHA];
    sourceOver_ = sb_ == D3DBLEND_SRCALPHA && db_ == D3DBLEND_INVSRCALPHA && op_ == D3DBLENDOP_ADD && sba_ == sb_ &&
                  dba_ == db_ && opa_ == op_;
    // The states the panel's transitions draw with take a short way: the colour is
    // the diffuse colour, alone or times one texture sampled with one filter, then
    // written or blended over the target by its alpha, without a specular sum, an
    // alpha test or a write mask. Each pixel then steps its interpolated values
    // along the row instead of weighing the three vertices afresh.
    const Sampler& s0 = ps.SamplerOf(0);
    textured_ = ps.Stages() != 0;
    shortWay_ = !specular_ && !alphaTest_ && mask_ == 0xF && (!blend_ || sourceOver_) &&
                (!textured_ || (ps.ModulateOnly() && s0.level && s0.mag == s0.min));
  }

  // `flat` carries the colours of the primitive's first vertex for flat shading.
  void Triangle(ScreenVertex a, ScreenVertex b, ScreenVertex c, const ClipVertex& flat) {
    // Clipped vertices lie within the guard band; pre-transformed ones are the
    // program's, and those far outside it (or not numbers) are not drawn.
    for (const ScreenVertex* p : {&a, &b, &c})
      if (!(std::fabs(p->x) < kMaxScreen && std::fabs(p->y) < kMaxScreen)) return;
    int64_t area = Orient(a.fx, a.fy, b.fx, b.fy, c.fx, c.fy);
    if (area == 0) return;
    DWORD cull = st_.rs[D3DRS_CULLMODE];
    // Positive area: clockwise on the screen.
    if ((cull == D3DCULL_CCW && area < 0) || (cull == D3DCULL_CW && area > 0)) return;
    if (area < 0) {
      std::swap(b, c);
      area = -area;
    }
    const ScreenVertex* v[3] = {&a, &b, &c};
    int64_t minX = std::min({a.fx, b.fx, c.fx}), maxX = std::max({a.fx, b.fx, c.fx});
    int64_t minY = std::min({a.fy, b.fy, c.fy}), maxY = std::max({a.fy, b.fy, c.fy});
    Box box;
    box.px0 = std::max<long>(x0_, static_cast<long>((minX + 255) >> 8));
    box.px1 = std::min<long>(x1_ - 1, static_cast<long>(maxX >> 8));
    box.py0 = std::max<long>(y0_, static_cast<long>((minY + 255) >> 8));
    box.py1 = std::min<long>(y1_ - 1, static_cast<long>(maxY >> 8));
    if (box.px0 > box.px1 || box.py0 > box.py1) return;

    // Edge i is opposite vertex i; its value at a pixel is vertex i's weight there,
    // times the area.
    const ScreenVertex* ea[3] = {&b, &c, &a};
    const ScreenVertex* eb[3] = {&c, &a, &b};
    for (int i = 0; i < 3; ++i) {
      box.bias[i] = TopLeft(*ea[i], *eb[i]) ? 0 : -1;
      box.stepX[i] = -(eb[i]->fy - ea[i]->fy) * 256;
      box.stepY[i] = (eb[i]->fx - ea[i]->fx) * 256;
      box.row[i] = Orient(ea[i]->fx, ea[i]->fy, eb[i]->fx, eb[i]->fy, int64_t(box.px0) * 256, int64_t(box.py0) * 256);
    }
    const double inv = 1.0 / static_cast<double>(area);
    if (shortWay_) {
      ShortTriangle(v, box, inv, flat);
      return;
    }
    int64_t* row = box.row;
    for (long py = box.py0; py <= box.py1; ++py) {
      long first, last;
      if (Columns(row, box.bias, box.stepX, box.px1 - box.px0, &first, &last)) {
        int64_t e[3];
        for (int i = 0; i < 3; ++i) e[i] = row[i] + box.stepX[i] * first;
        for (long px = box.px0 + first; px <= box.px0 + last; ++px) {
          double w[3] = {e[0] * inv, e[1] * inv, e[2] * inv};
          Pixel(px, py, v, w, flat);
          for (int i = 0; i < 3; ++i) e[i] += box.stepX[i];
        }
      }
      for (int i = 0; i < 3; ++i) row[i] += box.stepY[i];
    }
  }

 private:
  // A triangle's pixel box and its edges' values at the box's top-left pixel, with
  // their steps one column right and one row down.
  struct Box {
    long px0, px1, py0, py1;
    int64_t bias[3], stepX[3], stepY[3], row[3];
  };

  // What a pixel of the short way interpolates, each as a sum over the edge values e_i
  // (the vertex weights times the area), Σ e_i · c_i: the perspective denominator
  // (c_i = rhw_i), the texture coordinates' and colour channels' numerators over it
  // (c_i = rhw_i · a_i), and the depth, linear on the screen (c_i = z_i / area).
  enum Plane { kDen, kU, kV, kZ, kR, kG, kB, kA, kPlanes };

  void ShortTriangle(const ScreenVertex* const v[3], Box& box, double inv, const ClipVertex& flat) {
    const int set = ps_.TexSet(0);
    const Attributes& a0 = v[0]->attrs.at;
    const Attributes& a1 = v[1]->attrs.at;
    const Attributes& a2 = v[2]->attrs.at;
    // A colour that every vertex shares (the panel's lit quads) is not interpolated.
    bool sameDiffuse = true;
    for (int ch = 0; ch < 4; ++ch) sameDiffuse = sameDiffuse && a0.a[ch] == a1.a[ch] && a1.a[ch] == a2.a[ch];
    const bool constant = flat_ || sameDiffuse;
    const Color diffuse = flat_ ? flat.at.Diffuse() : a0.Diffuse();
    const int planes = constant ? kR : kPlanes;
    double c[kPlanes][3];
    for (int i = 0; i < 3; ++i) {
      const ScreenVertex& p = *v[i];
      const Attributes& at = p.attrs.at;
      c[kDen][i] = p.rhw;
      c[kU][i] = p.rhw * at.U(set);
      c[kV][i] = p.rhw * at.V(set);
      c[kZ][i] = p.z * inv;
      for (int ch = 0; ch < 4; ++ch) c[kR + ch][i] = p.rhw * at.a[ch];
    }
    double step[kPlanes] = {};
    for (int k = 0; k < planes; ++k) {
      step[k] = static_cast<double>(box.stepX[0]) * c[k][0] + static_cast<double>(box.stepX[1]) * c[k][1] +
                static_cast<double>(box.stepX[2]) * c[k][2];
    }
    const Run run = Choose(constant, constant && diffuse.r == 1 && diffuse.g == 1 && diffuse.b == 1 && diffuse.a == 1);
    int64_t* row = box.row;
    for (long py = box.py0; py <= box.py1; ++py) {
      long first, last;
      if (Columns(row, box.bias, box.stepX, box.px1 - box.px0, &first, &last)) {
        // Each row starts from the edge values themselves, so no error carries from
        // row to row.
        double e[3];
        for (int i = 0; i < 3; ++i) e[i] = static_cast<double>(row[i] + box.stepX[i] * first);
        double at[kPlanes] = {};
        for (int k = 0; k < planes; ++k) at[k] = e[0] * c[k][0] + e[1] * c[k][1] + e[2] * c[k][2];
        (this->*run)(Span{py, box.px0 + first, box.px0 + last, at, step}, diffuse);
      }
      for (int i = 0; i < 3; ++i) row[i] += box.stepY[i];
    }
  }

  struct Span {
    long py, x0, x1;
    const double* at;    // the planes' values at (x0, py)
    const double* step;  // and their steps one column right
  };

  using Run = void (Rasterizer::*)(const Span&, const Color&);
  Run Choose(bool constant, bool unit) const {
    if (textured_ && unit)
      return blend_ ? &Rasterizer::ShortSpan<true, true, true, true> : &Rasterizer::ShortSpan<true, true, false, true>;
    static constexpr Run kRuns[2][2][2] = {
        {{&Rasterizer::ShortSpan<false, false, false, false>, &Rasterizer::ShortSpan<false, false, true, false>},
         {&Rasterizer::ShortSpan<false, true, false, false>, &Rasterizer::ShortSpan<false, true, true, false>}},
        {{&Rasterizer::ShortSpan<true, false, false, false>, &Rasterizer::ShortSpan<true, false, true, false>},
         {&Rasterizer::ShortSpan<true, true, false, false>, &Rasterizer::ShortSpan<true, true, true, false>}},
    };
    return kRuns[textured_][constant][blend_];
  }


  // One row of the short way, made for each combination of texture, shared colour,
  // blending and a shared colour of exactly one (whose product with the texel is the
  // texel itself) so that the loop holds only the work its state asks for.
  template <bool Textured, bool Constant, bool Blend, bool Unit>
  void ShortSpan(const Span& span, const Color& diffuse) {
    // A row along which the perspective denominator, v and the depth do not change
    // (every row of a quad turning about the horizontal axis, and of a flat one) has
    // them worked out once. Their steps are then exactly zero, so each pixel would
    // have computed the same values from them: the row is the same to the bit.
    const double* step = span.step;
    if (levelRowsAllowed_ && step[kDen] == 0 && step[kV] == 0 && (step[kZ] == 0 || !depth_)) {
      ++levelRows_;
      ShortRow<Textured, Constant, Blend, Unit, true>(span, diffuse);
    } else {
      ShortRow<Textured, Constant, Blend, Unit, false>(span, diffuse);
    }
  }

  template <bool Textured, bool Constant, bool Blend, bool Unit, bool Level>
  void ShortRow(const Span& span, const Color& diffuse) {
    uint32_t* target = rt_.Row32(static_cast<UINT>(span.py));
    uint16_t* depth = depth_ ? depth_->Row16(static_cast<UINT>(span.py)) : nullptr;
    const Sampler& sampler = ps_.SamplerOf(0);
    const bool bilinear = !(sampler.mag == D3DTEXF_POINT || sampler.mag == D3DTEXF_NONE);
    const bool lessEqual = zFunc_ == D3DCMP_LESSEQUAL;
    const double* at = span.at;
    const double* step = span.step;
    double den = at[kDen], u = at[kU], v = at[kV], z = at[kZ], r = at[kR], g = at[kG], b = at[kB], a = at[kA];
    // What a level row keeps for all its pixels.
    const double rowK = den != 0 ? 1.0 / den : 0;
    const auto rowZ16 = static_cast<uint16_t>(Clamp01(z) * 65535.0 + 0.5);
    const Sampler::Tap rowV = Textured ? sampler.LocateV(v * rowK, bilinear) : Sampler::Tap{0, 0};
    for (long px = span.x0; px <= span.x1; ++px, den += step[kDen], u += step[kU], v += step[kV], z += step[kZ],
              r += step[kR], g += step[kG], b += step[kB], a += step[kA]) {
      if (depth) {
        const auto z16 = Level ? rowZ16 : static_cast<uint16_t>(Clamp01(z) * 65535.0 + 0.5);
        uint16_t& stored = depth[px];
        if (!(lessEqual ? z16 <= stored : Compare(zFunc_, z16, stored))) continue;
        if (zWrite_) stored = z16;
      }
      const double k = Level ? rowK : den != 0 ? 1.0 / den : 0;
      uint32_t& dst = target[px];
      Color src;
      auto sample = [&] {
        return sampler.Filter(sampler.LocateU(u * k, bilinear), Level ? rowV : sampler.LocateV(v * k, bilinear));
      };
      if constexpr (Unit) {
        const Sampler::Filtered texel = sample();
        // Unblended, or blended at an alpha of exactly one, the texel replaces the
        // target; at an alpha of zero the target stays. Both are what the blend below
        // computes for them, to the bit.
        if (!Blend || texel.Opaque()) {
          dst = Sampler::BitsOf(texel) | (opaqueTarget_ ? 0xFF000000u : 0);
          continue;
        }
        if (texel.Transparent()) {
          if (opaqueTarget_) dst |= 0xFF000000u;
          continue;
        }
        src = Sampler::ColorOf(texel);
      } else {
        src = Constant ? diffuse : Color{r * k, g * k, b * k, a * k};
        if (Textured) src = Mul(Sampler::ColorOf(sample()), src);
        src = Clamp(src);
      }
      if (Blend) {
        // Source alpha over the target, as Output blends it.
        Color d = FromD3D(dst);
        if (opaqueTarget_) d.a = 1;
        double ia = 1 - src.a;
        src = Color{src.r * src.a + d.r * ia, src.g * src.a + d.g * ia, src.b * src.a + d.b * ia,
                    src.a * src.a + d.a * ia};
      }
      uint32_t r8 = To8(src.r), g8 = To8(src.g), b8 = To8(src.b), a8 = opaqueTarget_ ? 0xFF : To8(src.a);
      dst = (a8 << 24) | (r8 << 16) | (g8 << 8) | b8;
    }
  }

  // Perspective-correct attributes at screen weights w of the three vertices.
  void Interpolate(const ScreenVertex* const v[3], const double w[3], Fragment* f) const {
    double q0 = w[0] * v[0]->rhw, q1 = w[1] * v[1]->rhw, q2 = w[2] * v[2]->rhw;
    double q = q0 + q1 + q2;
    double k = q != 0 ? 1.0 / q : 0;
    q0 *= k, q1 *= k, q2 *= k;
    const double* a0 = v[0]->attrs.at.a;
    const double* a1 = v[1]->attrs.at.a;
    const double* a2 = v[2]->attrs.at.a;
    for (int i : needed_) f->at.a[i] = a0[i] * q0 + a1[i] * q1 + a2[i] * q2;
    f->diffuse = f->at.Diffuse();
    f->specular = specularNeeded_ ? f->at.Specular() : Color{};
  }

  bool Magnified(int stage, const ScreenVertex* const v[3], const double wx[3], const double wy[3],
                 const Fragment& f) const {
    Fragment fx, fy;
    Interpolate(v, wx, &fx);
    Interpolate(v, wy, &fy);
    int set = ps_.TexSet(stage);
    const Pixels& px = st_.textures[stage]->levels[0]->px;
    double dux = (fx.at.U(set) - f.at.U(set)) * px.width, dvx = (fx.at.V(set) - f.at.V(set)) * px.height;
    double duy = (fy.at.U(set) - f.at.U(set)) * px.width, dvy = (fy.at.V(set) - f.at.V(set)) * px.height;
    double rho2 = std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
    return rho2 <= 1.0;
  }

  void Pixel(long px, long py, const ScreenVertex* const v[3], const double w[3], const ClipVertex& flat) {
    Fragment f;
    Interpolate(v, w, &f);
    if (flat_) {
      f.diffuse = flat.at.Diffuse();
      f.specular = flat.at.Specular();
    }
    for (int s = 0; s < ps_.Stages(); ++s) {
      f.magnified[s] = true;
      if (ps_.NeedsLod(s)) {
        // Weights one pixel to the right and one below, from the screen gradients.
        double wx[3], wy[3];
        const ScreenVertex& a = *v[0];
        const ScreenVertex& b = *v[1];
        const ScreenVertex& c = *v[2];
        double det = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        double gx[3] = {(b.y - c.y) / det, (c.y - a.y) / det, (a.y - b.y) / det};
        double gy[3] = {(c.x - b.x) / det, (a.x - c.x) / det, (b.x - a.x) / det};
        for (int i = 0; i < 3; ++i) wx[i] = w[i] + gx[i], wy[i] = w[i] + gy[i];
        f.magnified[s] = Magnified(s, v, wx, wy, f);
      }
    }
    Color src = ps_.Shade(f);
    if (specular_)
      src = Color{Clamp01(src.r + f.specular.r), Clamp01(src.g + f.specular.g), Clamp01(src.b + f.specular.b), src.a};
    src = Clamp(src);
    if (alphaTest_ && !Compare(st_.rs[D3DRS_ALPHAFUNC], To8(src.a), st_.rs[D3DRS_ALPHAREF] & 0xFF)) return;
    if (depth_) {
      double z = w[0] * v[0]->z + w[1] * v[1]->z + w[2] * v[2]->z;
      auto z16 = static_cast<uint16_t>(Clamp01(z) * 65535.0 + 0.5);
      uint16_t& stored = depth_->Row16(static_cast<UINT>(py))[px];
      if (!Compare(zFunc_, z16, stored)) return;
      if (zWrite_) stored = z16;
    }
    uint32_t& dst = rt_.Row32(static_cast<UINT>(py))[px];
    dst = Output(src, dst);
  }

  // The target's new value for the clamped source colour `src` over `dst`: blended,
  // rounded to eight bits and masked by the colour write switches.
  uint32_t Output(const Color& src, uint32_t dst) const {
    Color out = src;
    if (blend_) {
      Color d = FromD3D(dst);
      if (opaqueTarget_) d.a = 1;
      if (sourceOver_) {
        double ia = 1 - src.a;
        out = Color{src.r * src.a + d.r * ia, src.g * src.a + d.g * ia, src.b * src.a + d.b * ia,
                    src.a * src.a + d.a * ia};
      } else {
        out.r = BlendOp(op_, src.r, BlendFactor(sb_, src, d, 0), d.r, BlendFactor(db_, src, d, 0));
        out.g = BlendOp(op_, src.g, BlendFactor(sb_, src, d, 1), d.g, BlendFactor(db_, src, d, 1));
        out.b = BlendOp(op_, src.b, BlendFactor(sb_, src, d, 2), d.b, BlendFactor(db_, src, d, 2));
        out.a = BlendOp(opa_, src.a, BlendFactor(sba_, src, d, 3), d.a, BlendFactor(dba_, src, d, 3));
      }
    }
    uint32_t r = To8(out.r), g = To8(out.g), b = To8(out.b), a = opaqueTarget_ ? 0xFF : To8(out.a);
    uint32_t value = (a << 24) | (r << 16) | (g << 8) | b;
    if (mask_ != 0xF) {
      uint32_t keep = 0;
      if (!(mask_ & 1)) keep |= 0x00FF0000;
      if (!(mask_ & 2)) keep |= 0x0000FF00;
      if (!(mask_ & 4)) keep |= 0x000000FF;
      if (!(mask_ & 8)) keep |= 0xFF000000;
      value = (value & ~keep) | (dst & keep);
    }
    return value;
  }

  const Device::State& st_;
  const PixelStage& ps_;
  Pixels& rt_;
  Pixels* depth_ = nullptr;
  bool zWrite_ = true, blend_ = false, alphaTest_ = false, specular_ = false, flat_ = false, opaqueTarget_ = false;
  DWORD zFunc_ = D3DCMP_LESSEQUAL, mask_ = 0xF;
  DWORD sb_ = D3DBLEND_ONE, db_ = D3DBLEND_ZERO, op_ = D3DBLENDOP_ADD;
  DWORD sba_ = D3DBLEND_ONE, dba_ = D3DBLEND_ZERO, opa_ = D3DBLENDOP_ADD;
  bool sourceOver_ = false;  // source alpha over the target, alpha blended alike
  bool textured_ = false, shortWay_ = false;
  long x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  std::vector<int> needed_;
  bool specularNeeded_ = false;
  bool levelRowsAllowed_ = true;
  int levelRows_ = 0;

 public:
  int LevelRows() const { return levelRows_; }
};

int64_t Fixed(double v) { return std::fabs(v) < kMaxScreen ? std::llround(v * 256.0) : 0; }

ScreenVertex ToScreen(const ClipVertex& c, const D3DVIEWPORT9& vp, bool pretransformed) {
  ScreenVertex s;
  if (pretransformed) {
    s.x = c.x, s.y = c.y, s.z = c.z, s.rhw = 1.0 / c.w;
  } else {
    double rhw = 1.0 / c.w;
    s.x = vp.X + (c.x * rhw + 1.0) * vp.Width * 0.5;
    s.y = vp.Y + (1.0 - c.y * rhw) * vp.Height * 0.5;
    s.z = vp.MinZ + c.z * rhw * (vp.MaxZ - vp.MinZ);
    s.rhw = rhw;
  }
  s.fx = Fixed(s.x);
  s.fy = Fixed(s.y);
  s.attrs = c;
  return s;
}

}  // namespace

UINT FvfSize(DWORD fvf) {
  Layout l;
  return Decode(fvf, &l) ? l.size : 0;
}

void RunPipeline(Device& device, D3DPRIMITIVETYPE type, UINT primitiveCount, const uint8_t* vertices, UINT stride,
                 UINT vertexCount, UINT startVertex) {
  const Device::State& st = device.st;
  Layout layout;
  Decode(st.fvf, &layout);
  VertexStage vs(st, layout);
  std::vector<ClipVertex> clip(vertexCount);
  for (UINT i = 0; i < vertexCount; ++i) clip[i] = vs.Run(vertices + static_cast<size_t>(i) * stride);

  test::DrawRecord rec;
  rec.type = type;
  rec.startVertex = startVertex;
  rec.primitiveCount = primitiveCount;
  rec.fvf = st.fvf;
  rec.world = st.world;
  rec.view = st.view;
  rec.projection = st.projection;
  rec.viewport = st.viewport;
  rec.texture = static_cast<IDirect3DBaseTexture9*>(st.textures[0]);
  rec.alphaBlendEnable = st.rs[D3DRS_ALPHABLENDENABLE];
  rec.srcBlend = st.rs[D3DRS_SRCBLEND];
  rec.destBlend = st.rs[D3DRS_DESTBLEND];
  rec.zEnable = st.rs[D3DRS_ZENABLE];
  rec.zWriteEnable = st.rs[D3DRS_ZWRITEENABLE];
  rec.zFunc = st.rs[D3DRS_ZFUNC];
  rec.lighting = st.rs[D3DRS_LIGHTING];
  rec.cullMode = st.rs[D3DRS_CULLMODE];
  for (const ClipVertex& c : clip) {
    ScreenVertex s = ToScreen(c, st.viewport, layout.rhw);
    rec.screen.push_back(D3DVECTOR{static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.z)});
    rec.screenW.push_back(static_cast<float>(c.w));
  }
  // A long-running program keeps drawing: the log keeps the most recent draws only.
  auto& log = M().draws;
  log.push_back(std::move(rec));
  while (log.size() > test::kDrawLogLimit) log.pop_front();

  PixelStage ps(st);
  Rasterizer raster(device, ps);
  auto draw = [&](UINT i0, UINT i1, UINT i2) {
    const ClipVertex& flat = clip[i0];
    if (layout.rhw) {
      raster.Triangle(ToScreen(clip[i0], st.viewport, true), ToScreen(clip[i1], st.viewport, true),
                      ToScreen(clip[i2], st.viewport, true), flat);
      return;
    }
    std::vector<ClipVertex> poly = ClipPolygon({clip[i0], clip[i1], clip[i2]});
    if (poly.size() < 3) return;
    std::vector<ScreenVertex> sv;
    sv.reserve(poly.size());
    for (const ClipVertex& c : poly) sv.push_back(ToScreen(c, st.viewport, false));
    for (size_t k = 1; k + 1 < sv.size(); ++k) raster.Triangle(sv[0], sv[k], sv[k + 1], flat);
  };
  for (UINT p = 0; p < primitiveCount; ++p) {
    switch (type) {
      case D3DPT_TRIANGLELIST: draw(3 * p, 3 * p + 1, 3 * p + 2); break;
      case D3DPT_TRIANGLESTRIP:
        if (p % 2 == 0) draw(p, p + 1, p + 2);
        else draw(p + 1, p, p + 2);
        break;
      default: draw(0, p + 1, p + 2); break;
    }
  }
  M().counts.levelRows += raster.LevelRows();
}

}  // namespace platform::d3d9
