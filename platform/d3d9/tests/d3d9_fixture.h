// A window, the Direct3D object and a device made as the panel's transition makes
// one (windowed, A8R8G8B8 back buffer of the panel's size, D16 depth, lockable back
// buffer), plus helpers that draw quads and read the target back.
#pragma once

#include <gtest/gtest.h>

#include <d3dx9.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/d3d9_test.h"
#include "platform/gdi_test.h"
#include "platform/stop.h"
#include "platform/win32_test.h"

namespace d3d9_tests {

namespace dt = platform::d3d9::test;

// Position, normal and one texture coordinate pair: XYZ | NORMAL | TEX1.
struct TexVertex {
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kTexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Position and a colour: XYZ | DIFFUSE.
struct ColorVertex {
  float x, y, z;
  D3DCOLOR color;
};
constexpr DWORD kColorFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

class D3d9Fixture : public ::testing::Test {
 protected:
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

  void SetUp() override {
    platform::win32::gdi::test::UseHeadless();
    dt::Reset();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"D3d9TestWindow";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, u"D3d9TestWindow", u"", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
  }

  void TearDown() override {
    if (dev_) {
      EXPECT_EQ(dev_->Release(), 0u);
    }
    if (d3d_) {
      EXPECT_EQ(d3d_->Release(), 0u);
    }
    dev_ = nullptr;
    d3d_ = nullptr;
    EXPECT_EQ(dt::LiveObjects(), 0) << Names();
    DestroyWindow(hwnd_);
    dt::Reset();
    platform::win32::test::ClearModuleRules();
  }

  static std::string Names() {
    std::string s;
    for (const auto& n : dt::LiveObjectNames()) s += n + "\n";
    return s;
  }

  D3DPRESENT_PARAMETERS Params(UINT w, UINT h) const {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = hwnd_;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
  }

  // The device of a w × h target; fails the test when it cannot be made.
  void MakeDevice(UINT w, UINT h) {
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS pp = Params(w, h);
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, hwnd_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_), D3D_OK);
    w_ = w;
    h_ = h;
  }

  IDirect3DVertexBuffer9* Buffer(const void* vertices, UINT bytes, DWORD fvf) {
    IDirect3DVertexBuffer9* vb = nullptr;
    EXPECT_EQ(dev_->CreateVertexBuffer(bytes, 0, fvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, vertices, bytes);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    return vb;
  }

  // A managed texture holding `argb` (w × h, rows top first).
  IDirect3DTexture9* TextureOf(const std::vector<uint32_t>& argb, UINT w, UINT h) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &argb[y * w], w * 4);
    EXPECT_EQ(t->UnlockRect(0), D3D_OK);
    return t;
  }

  // The render target's pixels (ARGB, rows top first) through a system-memory copy.
  std::vector<uint32_t> ReadBack() {
    IDirect3DSurface9* rt = nullptr;
    IDirect3DSurface9* copy = nullptr;
    std::vector<uint32_t> out;
    EXPECT_EQ(dev_->GetRenderTarget(0, &rt), D3D_OK);
    D3DSURFACE_DESC d{};
    rt->GetDesc(&d);
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    EXPECT_EQ(dev_->GetRenderTargetData(rt, copy), D3D_OK);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    out.resize(static_cast<size_t>(d.Width) * d.Height);
    for (UINT y = 0; y < d.Height; ++y)
      std::memcpy(&out[y * d.Width], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
    copy->UnlockRect();
    copy->Release();
    rt->Release();
    return out;
  }

  // The states the panel's transition sets: lit by a white directional light of
  // intensity 255 along -z, no culling, depth test, source-alpha blending, texture
  // modulated by the lit colour, bilinear sampling.
  void FlipStates() {
    dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
    dev_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DCOLORVALUE{255, 255, 255, 255};
    light.Direction = D3DVECTOR{0, 0, -1};
    ASSERT_EQ(dev_->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(dev_->LightEnable(0, TRUE), D3D_OK);
    D3DMATERIAL9 mat{};
    mat.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    dev_->SetMaterial(&mat);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    dev_->SetVertexShader(nullptr);
    dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  }

  // A w × h quad at depth z centred on the axis, its texture coordinates mapping
  // texel centres to pixel centres under an orthographic w × h projection.
  static std::vector<TexVertex> PanelQuad(float w, float h, float z) {
    float du = 0.5f / w, dv = 0.5f / h;
    return {{-w / 2, h / 2, z, 0, 0, 1, du, dv},
            {w / 2, h / 2, z, 0, 0, 1, 1 + du, dv},
            {w / 2, -h / 2, z, 0, 0, 1, 1 + du, 1 + dv},
            {-w / 2, -h / 2, z, 0, 0, 1, du, 1 + dv}};
  }

  void Ortho(float w, float h) {
    D3DXMATRIX proj, id;
    D3DXMatrixOrthoLH(&proj, w, h, 0, 1);
    D3DXMatrixIdentity(&id);
    dev_->SetTransform(D3DTS_PROJECTION, &proj);
    dev_->SetTransform(D3DTS_WORLD, &id);
    dev_->SetTransform(D3DTS_VIEW, &id);
  }

  platform::StopTrap trap_;
  HWND hwnd_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
  UINT w_ = 0, h_ = 0;
};

}  // namespace d3d9_tests
