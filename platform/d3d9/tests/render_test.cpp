// What the rasteriser draws: exact texture reproduction under an orthographic
// projection, coverage of perspective quads against masks computed from their
// projected corners, the fill rule, depth and blending by pixel probes.
#include <gdiplus.h>

#include <cmath>
#include <random>

#include "d3d9_fixture.h"

namespace d3d9_tests {
namespace {

std::vector<uint32_t> Noise(UINT w, UINT h, uint32_t seed, bool opaque) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (auto& p : px) p = opaque ? (rng() | 0xFF000000u) : rng();
  return px;
}

class RenderTest : public D3d9Fixture {
 protected:
  // Draws `quad` with texture `tex` as a triangle fan.
  void DrawQuad(const std::vector<TexVertex>& quad, IDirect3DBaseTexture9* tex) {
    IDirect3DVertexBuffer9* vb = Buffer(quad.data(), static_cast<UINT>(quad.size() * sizeof(TexVertex)), kTexFvf);
    ASSERT_EQ(dev_->SetFVF(kTexFvf), D3D_OK);
    ASSERT_EQ(dev_->SetTexture(0, tex), D3D_OK);
    ASSERT_EQ(dev_->SetStreamSource(0, vb, 0, sizeof(TexVertex)), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    dev_->SetTexture(0, nullptr);
    dev_->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
  }
  void DrawColored(const std::vector<ColorVertex>& v, D3DPRIMITIVETYPE type, UINT count) {
    ASSERT_EQ(dev_->SetFVF(kColorFvf), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitiveUP(type, count, v.data(), sizeof(ColorVertex)), D3D_OK);
  }
  void Begin(D3DCOLOR clear) {
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  }
  void End() { ASSERT_EQ(dev_->EndScene(), D3D_OK); }
  // Colours drawn straight, unlit, unblended, untextured.
  void PlainStates() {
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
};

// A texture made from a GDI+ bitmap (painted through a system-memory surface's device
// context and copied to a default-pool texture) or filled by a lock, drawn on a quad
// that covers the target under an orthographic projection with half-texel offsets,
// comes back bit for bit, lit by the transition's white light and bilinearly sampled.
TEST_F(RenderTest, OrthographicQuadReproducesItsTextureExactly) {
  struct Case {
    const char* label;
    UINT w, h;
    bool fromGdiplus;
  } cases[] = {
      {"400 x 300 from a GDI+ bitmap", 400, 300, true},
      {"odd 37 x 23 from a GDI+ bitmap", 37, 23, true},
      {"odd 61 x 17 with translucent texels, filled by lock", 61, 17, false},
      {"256 x 128 with translucent texels, filled by lock", 256, 128, false},
  };
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput in;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &in, nullptr), Gdiplus::Ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MakeDevice(c.w, c.h);
    // GDI+ composes over the surface, so its picture is opaque; a lock takes any alpha.
    std::vector<uint32_t> picture = Noise(c.w, c.h, c.w * 7 + c.h, c.fromGdiplus);
    IDirect3DTexture9* tex = nullptr;
    if (c.fromGdiplus) {
      Gdiplus::GpBitmap* bmp = nullptr;
      ASSERT_EQ(Gdiplus::DllExports::GdipCreateBitmapFromScan0(static_cast<INT>(c.w), static_cast<INT>(c.h),
                                                               static_cast<INT>(c.w * 4), PixelFormat32bppARGB,
                                                               reinterpret_cast<BYTE*>(picture.data()), &bmp),
                Gdiplus::Ok);
      IDirect3DSurface9* drawing = nullptr;
      ASSERT_EQ(dev_->CreateOffscreenPlainSurface(c.w, c.h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &drawing, nullptr),
                D3D_OK);
      HDC dc = nullptr;
      ASSERT_EQ(drawing->GetDC(&dc), D3D_OK);
      Gdiplus::GpGraphics* g = nullptr;
      ASSERT_EQ(Gdiplus::DllExports::GdipCreateFromHDC(dc, &g), Gdiplus::Ok);
      Gdiplus::DllExports::GdipSetInterpolationMode(g, Gdiplus::InterpolationModeNearestNeighbor);
      ASSERT_EQ(Gdiplus::DllExports::GdipDrawImageRectI(g, bmp, 0, 0, static_cast<INT>(c.w), static_cast<INT>(c.h)),
                Gdiplus::Ok);
      Gdiplus::DllExports::GdipDeleteGraphics(g);
      ASSERT_EQ(drawing->ReleaseDC(dc), D3D_OK);
      Gdiplus::DllExports::GdipDisposeImage(bmp);
      ASSERT_EQ(dev_->CreateTexture(c.w, c.h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
      IDirect3DSurface9* level = nullptr;
      ASSERT_EQ(tex->GetSurfaceLevel(0, &level), D3D_OK);
      RECT all{0, 0, static_cast<LONG>(c.w), static_cast<LONG>(c.h)};
      POINT origin{0, 0};
      ASSERT_EQ(dev_->UpdateSurface(drawing, &all, level, &origin), D3D_OK);
      level->Release();
      drawing->Release();
    } else {
      tex = TextureOf(picture, c.w, c.h);
    }
    FlipStates();
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    Ortho(static_cast<float>(c.w), static_cast<float>(c.h));
    Begin(0);
    DrawQuad(PanelQuad(static_cast<float>(c.w), static_cast<float>(c.h), 1.0f), tex);
    End();
    std::vector<uint32_t> got = ReadBack();
    int wrong = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != picture[i] && wrong++ < 5)
        ADD_FAILURE() << "pixel (" << i % c.w << ", " << i / c.w << "): " << std::hex << got[i] << " != "
                      << picture[i];
    EXPECT_EQ(wrong, 0);
    tex->Release();
    ASSERT_EQ(dev_->Release(), 0u);
    ASSERT_EQ(d3d_->Release(), 0u);
    dev_ = nullptr;
    d3d_ = nullptr;
  }
  Gdiplus::GdiplusShutdown(token);
}

// The turning panel: a 2-unit-high quad seen through a 12° field of view from the
// distance at which it just fills the view's height, rotated about x and shrunk
// towards 0.8 as it turns. Coverage must match the polygon of the corners projected
// here independently; pixels within a pixel of an edge may go either way.
TEST_F(RenderTest, PerspectiveQuadsCoverTheirProjectedCorners) {
  const UINT W = 200, H = 120;
  const double fov = 12.0 * M_PI / 180.0;
  const double d = 1.0 / std::tan(fov / 2);
  const double halfW = 1.2;  // narrower than the view's half-width W / H, so its sides show
  for (double degrees : {0.0, 45.0, 90.0}) {
    SCOPED_TRACE(testing::Message() << degrees << " degrees");
    MakeDevice(W, H);
    PlainStates();
    double a = degrees * M_PI / 180.0, s = 1 - degrees * 0.2 / 90;
    D3DXMATRIX rot, scale, world, view, proj;
    D3DXMatrixRotationX(&rot, static_cast<float>(a));
    D3DXMatrixScaling(&scale, static_cast<float>(s), static_cast<float>(s), 1);
    D3DXMatrixMultiply(&world, &rot, &scale);
    D3DXVECTOR3 eye(0, 0, static_cast<float>(-d)), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, static_cast<float>(fov), static_cast<float>(W) / H, 1.0f,
                               static_cast<float>(d * H / 2));
    dev_->SetTransform(D3DTS_WORLD, &world);
    dev_->SetTransform(D3DTS_VIEW, &view);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    const float hw = static_cast<float>(halfW);
    std::vector<ColorVertex> quad = {{-hw, 1, 0, 0xFFFFFFFF}, {hw, 1, 0, 0xFFFFFFFF}, {hw, -1, 0, 0xFFFFFFFF},
                                     {-hw, -1, 0, 0xFFFFFFFF}};
    Begin(0);
    DrawColored(quad, D3DPT_TRIANGLEFAN, 2);
    End();
    std::vector<uint32_t> got = ReadBack();

    // Corners: rotate about x (y' = y cos - z sin, z' = y sin + z cos), scale x and y,
    // move the eye to the origin, project onto the screen.
    struct P {
      double x, y;
    } corner[4];
    for (int i = 0; i < 4; ++i) {
      double x = quad[i].x, y = quad[i].y;
      double yr = y * std::cos(a), zr = y * std::sin(a);
      double xv = x * s, yv = yr * s, zv = zr + d;
      double t = std::tan(fov / 2);
      corner[i] = {W / 2.0 + xv / (zv * t * W / H) * W / 2.0, H / 2.0 - yv / (zv * t) * H / 2.0};
    }
    int inside = 0, wrong = 0;
    for (UINT py = 0; py < H; ++py)
      for (UINT px = 0; px < W; ++px) {
        double minDist = 1e9;
        bool in = true;
        for (int i = 0; i < 4; ++i) {
          P p0 = corner[i], p1 = corner[(i + 1) % 4];
          double ex = p1.x - p0.x, ey = p1.y - p0.y, len = std::hypot(ex, ey);
          double cross = ex * (py - p0.y) - ey * (px - p0.x);
          if (len > 0) minDist = std::min(minDist, std::fabs(cross) / len);
          if (cross < 0) in = false;
        }
        if (minDist < 1.0) continue;
        bool drawn = got[py * W + px] != 0;
        inside += in ? 1 : 0;
        if (drawn != in && wrong++ < 5) ADD_FAILURE() << "pixel (" << px << ", " << py << ") drawn " << drawn;
      }
    EXPECT_EQ(wrong, 0);
    if (degrees < 90) {
      EXPECT_GT(inside, 1000) << "the quad covers a good part of the view";
    }
    ASSERT_EQ(dev_->Release(), 0u);
    ASSERT_EQ(d3d_->Release(), 0u);
    dev_ = nullptr;
    d3d_ = nullptr;
  }
}


// The drawing loop kept for the transition's own states (texture times the lit colour,
// blended by source alpha) must agree with the general per-pixel path, which the same
// modulate with its arguments swapped takes: a turned, perspective, translucent,
// bilinearly sampled quad over a coloured target, every channel within one level.
TEST_F(RenderTest, TheTransitionsDrawingLoopAgreesWithTheGeneralPath) {
  const UINT W = 180, H = 140, TW = 37, TH = 23;
  auto draw = [&](bool swapArguments) {
    MakeDevice(W, H);
    FlipStates();
    if (swapArguments) {
      dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
      dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
      dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
      dev_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
    }
    D3DXMATRIX rot, view, proj;
    D3DXMatrixRotationY(&rot, static_cast<float>(35.0 * M_PI / 180.0));
    D3DXVECTOR3 eye(0, 0, -3), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, static_cast<float>(40.0 * M_PI / 180.0), static_cast<float>(W) / H, 0.5f, 10.0f);
    dev_->SetTransform(D3DTS_WORLD, &rot);
    dev_->SetTransform(D3DTS_VIEW, &view);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    IDirect3DTexture9* tex = TextureOf(Noise(TW, TH, 7, false), TW, TH);
    Begin(0xFF306090);
    DrawQuad(PanelQuad(2.0f, 1.4f, 0), tex);
    End();
    std::vector<uint32_t> out = ReadBack();
    tex->Release();
    EXPECT_EQ(dev_->Release(), 0u);
    EXPECT_EQ(d3d_->Release(), 0u);
    dev_ = nullptr;
    d3d_ = nullptr;
    return out;
  };
  std::vector<uint32_t> loop = draw(false), general = draw(true);
  ASSERT_EQ(loop.size(), general.size());
  int covered = 0, wrong = 0;
  for (size_t i = 0; i < loop.size(); ++i) {
    if (general[i] != 0xFF306090u) ++covered;
    for (int shift = 0; shift < 32; shift += 8) {
      int a = static_cast<int>((loop[i] >> shift) & 0xFF), b = static_cast<int>((general[i] >> shift) & 0xFF);
      if (std::abs(a - b) > 1 && wrong++ < 5)
        ADD_FAILURE() << "pixel " << i % W << "," << i / W << ": " << std::hex << loop[i] << " against " << general[i];
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(covered, 2000) << "the quad covers a good part of the target";
}

// Rows along which nothing but u changes (every row of a quad turned about the
// horizontal axis, or not turned) are drawn with the denominator, v and depth worked
// out once per row. They must come out as the pixel-by-pixel stepping draws them, to
// the bit: two such quads crossing each other (depth decides between them), with
// translucent and opaque textures, blended and not, lit fully and dimmed.
TEST_F(RenderTest, LevelRowsDrawWhatSteppingEveryPixelDraws) {
  const UINT W = 160, H = 120, TW = 29, TH = 17;
  struct Case {
    const char* label;
    double degrees;  // about x: level rows; about y (below): none
    bool aboutY, opaque, blend;
    float light;
  };
  const Case cases[] = {
      {"flat, translucent, blended", 0, false, false, true, 255},
      {"turned 30, translucent, blended", 30, false, false, true, 255},
      {"turned 70, opaque, blended", 70, false, true, true, 255},
      {"turned 45, translucent, unblended", 45, false, false, false, 255},
      {"turned 20, dimmed light", 20, false, false, true, 0.6f},
      {"turned about y: no level rows", 35, true, false, true, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto draw = [&](bool stepEveryPixel, int* levelRows) {
      platform::d3d9::test::StepEveryPixel(stepEveryPixel);
      MakeDevice(W, H);
      FlipStates();
      D3DLIGHT9 light{};
      light.Type = D3DLIGHT_DIRECTIONAL;
      light.Diffuse = D3DCOLORVALUE{c.light, c.light, c.light, c.light};
      light.Direction = D3DVECTOR{0, 0, -1};
      dev_->SetLight(0, &light);
      dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
      D3DXMATRIX view, proj;
      D3DXVECTOR3 eye(0, 0, -3), at(0, 0, 0), up(0, 1, 0);
      D3DXMatrixLookAtLH(&view, &eye, &at, &up);
      D3DXMatrixPerspectiveFovLH(&proj, static_cast<float>(40.0 * M_PI / 180.0), static_cast<float>(W) / H, 0.5f,
                                 10.0f);
      dev_->SetTransform(D3DTS_VIEW, &view);
      dev_->SetTransform(D3DTS_PROJECTION, &proj);
      IDirect3DTexture9* first = TextureOf(Noise(TW, TH, 11, c.opaque), TW, TH);
      IDirect3DTexture9* second = TextureOf(Noise(TW, TH, 12, c.opaque), TW, TH);
      platform::d3d9::test::ClearLogs();
      Begin(0xFF306090);
      for (int side : {1, -1}) {
        D3DXMATRIX rot;
        const float angle = static_cast<float>(side * c.degrees * M_PI / 180.0);
        if (c.aboutY) D3DXMatrixRotationY(&rot, angle);
        else D3DXMatrixRotationX(&rot, angle);
        dev_->SetTransform(D3DTS_WORLD, &rot);
        DrawQuad(PanelQuad(2.0f, 1.4f, 0), side > 0 ? first : second);
      }
      End();
      *levelRows = platform::d3d9::test::Counts().levelRows;
      std::vector<uint32_t> out = ReadBack();
      first->Release();
      second->Release();
      EXPECT_EQ(dev_->Release(), 0u);
      EXPECT_EQ(d3d_->Release(), 0u);
      dev_ = nullptr;
      d3d_ = nullptr;
      platform::d3d9::test::StepEveryPixel(false);
      return out;
    };
    int levelRows = 0, steppedLevelRows = 0;
    std::vector<uint32_t> level = draw(false, &levelRows), stepped = draw(true, &steppedLevelRows);
    EXPECT_EQ(steppedLevelRows, 0);
    if (c.aboutY) EXPECT_EQ(levelRows, 0);
    else EXPECT_GT(levelRows, 100) << "the rows took the shortcut";
    ASSERT_EQ(level.size(), stepped.size());
    int covered = 0, wrong = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      if (stepped[i] != 0xFF306090u) ++covered;
      if (level[i] != stepped[i] && wrong++ < 5)
        ADD_FAILURE() << "pixel " << i % W << "," << i / W << ": " << std::hex << level[i] << " against "
                      << stepped[i];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(covered, 2000) << "the quads cover a good part of the target";
  }
}

// Texture coordinates follow the perspective: on the quad turned by 45°, the texture's
// middle row (v = 0.5) lies on the quad's centre line, which projects onto the
// screen's middle row, while an affine interpolation would put it nearer the
// (closer, larger) lower edge.
TEST_F(RenderTest, TexturesArePerspectiveCorrect) {
  const UINT W = 160, H = 120;
  MakeDevice(W, H);
  FlipStates();
  dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  const UINT TW = 8, TH = 8;
  std::vector<uint32_t> halves(TW * TH);
  for (UINT y = 0; y < TH; ++y)
    for (UINT x = 0; x < TW; ++x) halves[y * TW + x] = y < TH / 2 ? 0xFFFF0000u : 0xFF0000FFu;
  IDirect3DTexture9* tex = TextureOf(halves, TW, TH);
  dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  const double fov = 12.0 * M_PI / 180.0, d = 1.0 / std::tan(fov / 2);
  D3DXMATRIX world, view, proj;
  D3DXMatrixRotationX(&world, static_cast<float>(M_PI / 4));
  D3DXVECTOR3 eye(0, 0, static_cast<float>(-d)), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&proj, static_cast<float>(fov), static_cast<float>(W) / H, 1.0f, 100.0f);
  dev_->SetTransform(D3DTS_WORLD, &world);
  dev_->SetTransform(D3DTS_VIEW, &view);
  dev_->SetTransform(D3DTS_PROJECTION, &proj);
  std::vector<TexVertex> quad = {{-1, 1, 0, 0, 0, 1, 0, 0}, {1, 1, 0, 0, 0, 1, 1, 0}, {1, -1, 0, 0, 0, 1, 1, 1},
                                 {-1, -1, 0, 0, 0, 1, 0, 1}};
  Begin(0);
  DrawQuad(quad, tex);
  End();
  std::vector<uint32_t> got = ReadBack();
  // Screen rows H/2 - 1 and H/2 + 1 at the centre column straddle the centre line.
  EXPECT_EQ(got[(H / 2 - 1) * W + W / 2], 0xFFFF0000u);
  EXPECT_EQ(got[(H / 2 + 1) * W + W / 2], 0xFF0000FFu);
  // An affine mapping would change colour at the middle of the projected top and
  // bottom edges, several rows lower: two rows below the centre line is still blue.
  EXPECT_EQ(got[(H / 2 + 2) * W + W / 2], 0xFF0000FFu);
  tex->Release();
}

// Pixel centres are at whole coordinates and an edge through a centre counts for the
// triangle on its left or top only: a rectangle from (2, 3) to (6, 8) covers columns
// 2..5 and rows 3..7, and the two triangles of a quad, added up, touch every pixel
// exactly once, whether the shared diagonal falls on centres or not.
TEST_F(RenderTest, TopLeftFillRuleCoversEachPixelOnce) {
  MakeDevice(16, 16);
  PlainStates();
  dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  struct RhwVertex {
    float x, y, z, rhw;
    D3DCOLOR c;
  };
  struct Case {
    const char* label;
    float x0, y0, x1, y1;
    int cols0, cols1, rows0, rows1;  // the pixels expected covered, inclusive
  } cases[] = {
      {"corners on pixel centres", 2, 3, 6, 8, 2, 5, 3, 7},
      {"corners between centres", 1.5f, 2.5f, 5.5f, 7.5f, 2, 5, 3, 7},
      {"corners just past centres", 2.1f, 3.1f, 6.1f, 8.1f, 3, 6, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<RhwVertex> v = {{c.x0, c.y0, 0.5f, 1, 0x40404040}, {c.x1, c.y0, 0.5f, 1, 0x40404040},
                                {c.x1, c.y1, 0.5f, 1, 0x40404040}, {c.x0, c.y0, 0.5f, 1, 0x40404040},
                                {c.x1, c.y1, 0.5f, 1, 0x40404040}, {c.x0, c.y1, 0.5f, 1, 0x40404040}};
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    ASSERT_EQ(dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v.data(), sizeof(RhwVertex)), D3D_OK);
    End();
    std::vector<uint32_t> got = ReadBack();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        bool in = x >= c.cols0 && x <= c.cols1 && y >= c.rows0 && y <= c.rows1;
        EXPECT_EQ(got[y * 16 + x], in ? 0x40404040u : 0u) << "pixel (" << x << ", " << y << ")";
      }
  }
}

// The depth buffer keeps the nearer of two overlapping quads whichever comes second,
// as the compare function and the write switch say.
TEST_F(RenderTest, DepthTestKeepsTheNearerSurface) {
  MakeDevice(32, 32);
  PlainStates();
  Ortho(32, 32);
  auto quad = [](float x0, float x1, float z, D3DCOLOR c) {
    return std::vector<ColorVertex>{{x0, 16, z, c}, {x1, 16, z, c}, {x1, -16, z, c}, {x0, -16, z, c}};
  };
  const D3DCOLOR red = 0xFFFF0000, green = 0xFF00FF00;
  struct Case {
    const char* label;
    DWORD zenable, zwrite, zfunc;
    bool nearFirst;
    D3DCOLOR overlap;
  } cases[] = {
      {"near first, far behind it", TRUE, TRUE, D3DCMP_LESSEQUAL, true, red},
      {"far first, near over it", TRUE, TRUE, D3DCMP_LESSEQUAL, false, red},
      {"no depth test: the last wins", FALSE, TRUE, D3DCMP_LESSEQUAL, true, green},
      {"compare always: the last wins", TRUE, TRUE, D3DCMP_ALWAYS, true, green},
      {"near first without depth writes", TRUE, FALSE, D3DCMP_LESSEQUAL, true, green},
      {"compare greater: the farther wins", TRUE, TRUE, D3DCMP_GREATER, false, green},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dev_->SetRenderState(D3DRS_ZENABLE, c.zenable);
    dev_->SetRenderState(D3DRS_ZWRITEENABLE, c.zwrite);
    dev_->SetRenderState(D3DRS_ZFUNC, c.zfunc);
    // Red at depth 0.3 over the left three quarters, green at 0.6 over the right ones.
    auto nearQuad = quad(-16, 8, 0.3f, red), farQuad = quad(-8, 16, 0.6f, green);
    float clearZ = c.zfunc == D3DCMP_GREATER ? 0.0f : 1.0f;
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, clearZ, 0), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    if (c.nearFirst) {
      DrawColored(nearQuad, D3DPT_TRIANGLEFAN, 2);
      DrawColored(farQuad, D3DPT_TRIANGLEFAN, 2);
    } else {
      DrawColored(farQuad, D3DPT_TRIANGLEFAN, 2);
      DrawColored(nearQuad, D3DPT_TRIANGLEFAN, 2);
    }
    End();
    std::vector<uint32_t> got = ReadBack();
    EXPECT_EQ(got[16 * 32 + 2], red) << "left: only the red quad";
    EXPECT_EQ(got[16 * 32 + 29], green) << "right: only the green quad";
    EXPECT_EQ(got[16 * 32 + 16], c.overlap) << "overlap";
  }
}

// Source-alpha blending over what the target holds: colour = s·a + d·(1 − a) and the
// alpha channel blended with the same factors, rounded to eight bits; off, the source
// replaces the target.
TEST_F(RenderTest, AlphaBlendingMixesWithTheTarget) {
  MakeDevice(8, 8);
  PlainStates();
  Ortho(8, 8);
  dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  struct Case {
    DWORD blend;
    D3DCOLOR target, source;
  } cases[] = {
      {TRUE, 0xFFFFFFFF, 0x80FF0000}, {TRUE, 0xFFFFFFFF, 0x00123456}, {TRUE, 0xFFFFFFFF, 0xFF123456},
      {TRUE, 0x00000000, 0x7F40C080}, {TRUE, 0x80204060, 0x40FF00FF}, {FALSE, 0xFFFFFFFF, 0x80FF0000},
  };
  auto ch = [](D3DCOLOR c, int shift) { return ((c >> shift) & 0xFF) / 255.0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "source " << c.source << " over " << c.target);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    std::vector<ColorVertex> quad = {{-4, 4, 0.5f, c.source}, {4, 4, 0.5f, c.source}, {4, -4, 0.5f, c.source},
                                     {-4, -4, 0.5f, c.source}};
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, c.target, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    DrawColored(quad, D3DPT_TRIANGLEFAN, 2);
    End();
    uint32_t got = ReadBack()[3 * 8 + 3];
    uint32_t want = 0;
    double a = ch(c.source, 24);
    for (int shift : {24, 16, 8, 0}) {
      double v = c.blend ? ch(c.source, shift) * a + ch(c.target, shift) * (1 - a) : ch(c.source, shift);
      want |= static_cast<uint32_t>(v * 255 + 0.5) << shift;
    }
    EXPECT_EQ(got, want) << std::hex << got << " != " << want;
  }
}

// Vertices that are not numbers, or lie far beyond the screen, or carry wild texture
// coordinates, draw nothing wrong: no pixel outside the viewport changes, and
// pre-transformed triangles past the guard band are dropped.
TEST_F(RenderTest, WildVertexDataStaysInsideTheViewport) {
  MakeDevice(16, 16);
  FlipStates();
  std::vector<uint32_t> white(16, 0xFFFFFFFF);
  IDirect3DTexture9* tex = TextureOf(white, 4, 4);
  D3DVIEWPORT9 vp{4, 4, 8, 8, 0, 1};
  const float nan = std::nanf(""), inf = INFINITY, huge = 1e30f;
  struct RhwVertex {
    float x, y, z, rhw;
    D3DCOLOR c;
  };
  std::vector<std::vector<TexVertex>> lit = {
      {{nan, 0, 0.5f, 0, 0, 1, 0, 0}, {4, 4, 0.5f, 0, 0, 1, 1, 0}, {4, -4, 0.5f, 0, 0, 1, 1, 1}},
      {{-huge, huge, 0.5f, 0, 0, 1, 0, 0}, {huge, huge, 0.5f, 0, 0, 1, 1, 0}, {0, -huge, 0.5f, 0, 0, 1, 1, 1}},
      {{-8, 8, 0.5f, 0, 0, 1, nan, inf}, {8, 8, 0.5f, 0, 0, 1, huge, -huge}, {0, -8, 0.5f, nan, nan, nan, 0, 0}},
      {{-8, 8, inf, 0, 0, 1, 0, 0}, {8, 8, -inf, 0, 0, 1, 1, 0}, {0, -8, nan, 0, 0, 1, 1, 1}},
  };
  std::vector<RhwVertex> rhw = {{-huge, 0, 0.5f, 1, 0xFFFF0000}, {huge, 0, 0.5f, 1, 0xFFFF0000},
                                {0, huge, 0.5f, 1, 0xFFFF0000}, {nan, 2, 0.5f, 1, 0xFFFF0000},
                                {6, 2, nan, nan, 0xFFFF0000},   {6, 10, 0.5f, 0, 0xFFFF0000}};
  Ortho(16, 16);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x12345678, 1.0f, 0), D3D_OK);
  ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
  ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  dev_->SetTexture(0, tex);
  dev_->SetFVF(kTexFvf);
  for (const auto& tri : lit) {
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri.data(), sizeof(TexVertex)), D3D_OK);
  }
  dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, rhw.data(), sizeof(RhwVertex)), D3D_OK);
  dev_->SetTexture(0, nullptr);
  End();
  std::vector<uint32_t> got = ReadBack();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (x < 4 || x >= 12 || y < 4 || y >= 12) {
        EXPECT_EQ(got[y * 16 + x], 0x12345678u) << x << ", " << y;
      }
  tex->Release();
}

// Lighting follows the normal as the world transform turns it (through the inverse
// transpose, so that a stretched quad keeps a true normal), adds the ambient light
// and gives nothing from behind.
TEST_F(RenderTest, LightingFollowsTheTurnedNormal) {
  MakeDevice(8, 8);
  Ortho(8, 8);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  light.Direction = D3DVECTOR{0, 0, -1};
  ASSERT_EQ(dev_->SetLight(0, &light), D3D_OK);
  ASSERT_EQ(dev_->LightEnable(0, TRUE), D3D_OK);
  D3DMATERIAL9 mat{};
  mat.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  mat.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
  dev_->SetMaterial(&mat);
  struct Case {
    const char* label;
    float degrees, stretchY;
    DWORD ambient;
    double lit;  // the expected grey level, 0..1
  } cases[] = {
      {"facing the light", 0, 1, 0, 1.0},
      {"turned by 60 degrees", 60, 1, 0, 0.5},
      {"turned by 60 degrees and stretched threefold in y", 60, 3, 0, std::sqrt(3.0) / 2},
      {"turned by 60 degrees with a grey ambient", 60, 1, 0x00404040, 0.5 + 64 / 255.0},
      {"turned away by 120 degrees", 120, 1, 0, 0.0},
  };
  std::vector<TexVertex> quad = PanelQuad(6, 6, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    D3DXMATRIX rot, stretch, world;
    D3DXMatrixRotationX(&rot, c.degrees * static_cast<float>(M_PI) / 180);
    D3DXMatrixScaling(&stretch, 1, c.stretchY, 1);
    D3DXMatrixMultiply(&world, &rot, &stretch);
    dev_->SetTransform(D3DTS_WORLD, &world);
    dev_->SetRenderState(D3DRS_AMBIENT, c.ambient);
    Begin(0);
    DrawQuad(quad, nullptr);
    End();
    // Within one level: the angle reaches the device as a float.
    EXPECT_NEAR(static_cast<double>(ReadBack()[4 * 8 + 4] & 0xFF), c.lit * 255, 1.0);
  }
}

// Clears touch the viewport (narrowed by the rectangles) and nothing else.
TEST_F(RenderTest, ClearsStayInsideTheViewportAndRectangles) {
  MakeDevice(8, 8);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  D3DVIEWPORT9 vp{2, 2, 4, 4, 0, 1};
  ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  D3DRECT r{0, 0, 3, 3};
  ASSERT_EQ(dev_->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  std::vector<uint32_t> got = ReadBack();
  EXPECT_EQ(got[1 * 8 + 1], 0xFF000000u) << "outside the viewport";
  EXPECT_EQ(got[2 * 8 + 2], 0xFFFF0000u) << "viewport and rectangle";
  EXPECT_EQ(got[3 * 8 + 3], 0xFF00FF00u) << "viewport only";
  EXPECT_EQ(got[6 * 8 + 6], 0xFF000000u) << "past the viewport";
}

}  // namespace
}  // namespace d3d9_tests
