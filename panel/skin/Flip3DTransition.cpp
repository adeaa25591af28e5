#include "Flip3DTransition.h"

#include <afxwin.h>
#include <d3dx9.h>
#include <gdiplus.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "LayerDialog.h"
#include "LayerWnd.h"
#include "SkinDialog.h"
#include "SkinMessages.h"

using namespace Gdiplus;

namespace {

constexpr DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 0x112
constexpr UINT kQuadBytes = 4 * 32;
// Half-width of the turning quad: the view is 2 high at the quad's depth, and the
// quad is made for panels 245/33 times as wide as high.
constexpr float kTurningHalfWidth = 7.4242425f;
constexpr float kFieldOfView = 0.20943952f;  // 12 degrees
constexpr float kDegreesToRadians = 0.017453292f;

template <class T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The perspective of the turning panel: the eye distance at which a view of 12 degrees
// is 2 high, the far plane and the aspect, fixed by the first frame the process draws.
struct Perspective {
  float distance;
  float farPlane;
  float aspect;
};

const Perspective& PerspectiveFor(UINT width, UINT height) {
  static const Perspective perspective = [&] {
    const float d = 1.0f / std::tan(kFieldOfView / 2);
    return Perspective{d, d * static_cast<float>(height) / 2, static_cast<float>(width) / static_cast<float>(height)};
  }();
  return perspective;
}

// Fills a freshly made vertex buffer with four fan-ordered vertices.
IDirect3DVertexBuffer9* MakeQuad(IDirect3DDevice9* device, const float corners[4][3], float du, float dv) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (FAILED(device->CreateVertexBuffer(kQuadBytes, 0, kVertexFormat, D3DPOOL_MANAGED, &buffer, nullptr)) || !buffer)
    return nullptr;
  const float uv[4][2] = {{du, dv}, {1 + du, dv}, {1 + du, 1 + dv}, {du, 1 + dv}};
  void* data = nullptr;
  if (SUCCEEDED(buffer->Lock(0, 0, &data, 0)) && data) {
    float* out = static_cast<float*>(data);
    for (int i = 0; i < 4; ++i) {
      const float vertex[8] = {corners[i][0], corners[i][1], corners[i][2], 0, 0, 1, uv[i][0], uv[i][1]};
      std::memcpy(out + 8 * i, vertex, sizeof vertex);
    }
    buffer->Unlock();
  }
  return buffer;
}

}  // namespace

CFlip3DTransition::CFlip3DTransition() = default;

CFlip3DTransition::~CFlip3DTransition() { ReleaseDevice(); }

bool CFlip3DTransition::SetPanels(CLayerWnd* first, CLayerWnd* second) {
  m_firstPanel = first;
  m_secondPanel = second;
  return true;
}

bool CFlip3DTransition::SetSwitchButton(CLayerWnd* button) {
  m_switchButton = button;
  return true;
}

bool CFlip3DTransition::CreateDevice() {
  if (m_deviceReady) return true;
  if (!m_secondPanel) return false;
  CWnd* host = m_secondPanel->GetHostWnd();
  if (!host || !host->GetSafeHwnd()) return false;
  m_hostWindow = host->GetSafeHwnd();
  m_secondPanel->GetRect(&m_panelRect);
  if (::IsRectEmpty(&m_panelRect)) return false;
  m_width = static_cast<UINT>(m_panelRect.right - m_panelRect.left);
  m_height = static_cast<UINT>(m_panelRect.bottom - m_panelRect.top);
  // Frames are pushed through the dialog's back buffer: without a skin dialog there
  // is nothing to show them on.
  m_dialog = dynamic_cast<CxSkinDialog*>(host);
  if (!m_dialog) return false;

  HWND focus = m_hostWindow;
  while (HWND parent = ::GetParent(focus)) focus = parent;

  HMODULE library = ::LoadLibraryW(u"D3D9.DLL");
  if (!library) return false;
  ::FreeLibrary(library);

  // What an earlier attempt on this object left behind goes first, so that a second
  // try neither leaks its device nor frees the Direct3D object under it.
  ReleaseDirect3D();
  m_direct3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_direct3D) return false;

  D3DDISPLAYMODE mode{};
  if (FAILED(m_direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return false;
  if (FAILED(m_direct3D->CheckDeviceType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, m_backBufferFormat, TRUE)))
    return false;
  if (FAILED(m_direct3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                           D3DRTYPE_SURFACE, D3DFMT_D16)))
    return false;
  D3DCAPS9 caps{};
  if (FAILED(m_direct3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) return false;

  const DWORD behaviour =
      caps.VertexProcessingCaps != 0 ? D3DCREATE_HARDWARE_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  D3DPRESENT_PARAMETERS present{};
  present.BackBufferWidth = m_width;
  present.BackBufferHeight = m_height;
  present.BackBufferFormat = m_backBufferFormat;
  present.BackBufferCount = 1;
  present.MultiSampleType = D3DMULTISAMPLE_NONE;
  present.MultiSampleQuality = 0;
  present.SwapEffect = D3DSWAPEFFECT_DISCARD;
  present.hDeviceWindow = m_hostWindow;
  present.Windowed = TRUE;
  present.EnableAutoDepthStencil = TRUE;
  present.AutoDepthStencilFormat = D3DFMT_D16;
  present.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  present.FullScreen_RefreshRateInHz = 0;
  present.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  if (FAILED(m_direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, focus, behaviour, &present, &m_device)) ||
      !m_device)
    return false;

  // The panel becomes one texture of its own size, so the device must take textures
  // that wide and of any shape. The height is not checked.
  D3DCAPS9 deviceCaps{};
  if (FAILED(m_device->GetDeviceCaps(&deviceCaps))) return false;
  if (deviceCaps.MaxTextureWidth < m_width) return false;
  if (!(deviceCaps.Caps3 & D3DCAPS3_COPY_TO_VIDMEM)) return false;
  if (deviceCaps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) return false;
  if ((deviceCaps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(deviceCaps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))
    return false;

  CreateQuads();
  m_device->SetRenderState(D3DRS_LIGHTING, TRUE);
  m_device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  SetupLighting();
  m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_device->SetRenderState(D3DRS_ZENABLE, TRUE);
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  m_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  m_device->SetVertexShader(nullptr);
  m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);

  if (!m_frameBitmap) {
    GpBitmap* bitmap = nullptr;
    if (GdipCreateBitmapFromScan0(static_cast<INT>(m_width), static_cast<INT>(m_height), 0, PixelFormat32bppARGB,
                                  nullptr, &bitmap) != Ok ||
        !bitmap)
      return false;
    m_frameBitmap = bitmap;
  }

  // The frames go out at the dialog's own overall alpha.
  m_blend = BLENDFUNCTION{AC_SRC_OVER, 0, LayeredAlphaOf(m_dialog->GetTransparency()), AC_SRC_ALPHA};

  if (!PrepareTextures()) return false;
  m_deviceReady = true;
  return true;
}

void CFlip3DTransition::CreateQuads() {
  ReleaseAndClear(m_flatQuad);
  ReleaseAndClear(m_turningQuad);
  const float w = static_cast<float>(m_width), h = static_cast<float>(m_height);
  // Half a texel, so that texel centres land on pixel centres.
  const float du = 0.5f / w, dv = 0.5f / h;
  const float flat[4][3] = {{-w / 2, h / 2, 1}, {w / 2, h / 2, 1}, {w / 2, -h / 2, 1}, {-w / 2, -h / 2, 1}};
  m_flatQuad = MakeQuad(m_device, flat, du, dv);
  if (!m_flatQuad) return;
  const float turning[4][3] = {{-kTurningHalfWidth, 1, 0},
                               {kTurningHalfWidth, 1, 0},
                               {kTurningHalfWidth, -1, 0},
                               {-kTurningHalfWidth, -1, 0}};
  m_turningQuad = MakeQuad(m_device, turning, du, dv);
}

void CFlip3DTransition::SetupLighting() {
  // A diffuse of 255 rather than 1 saturates every face turned towards the light, so
  // the panel keeps its own colours at every angle short of edge-on.
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = D3DCOLORVALUE{255, 255, 255, 255};
  light.Direction = D3DVECTOR{0, 0, -1};
  m_device->SetLight(0, &light);
  m_device->LightEnable(0, TRUE);
  D3DMATERIAL9 material{};
  material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  m_device->SetMaterial(&material);
}

void CFlip3DTransition::ReleaseSurfaces() {
  ReleaseAndClear(m_readBackSurface);
  ReleaseAndClear(m_renderTarget);
  ReleaseAndClear(m_drawingSurface);
  ReleaseAndClear(m_secondTexture);
  ReleaseAndClear(m_firstTexture);
}

bool CFlip3DTransition::PictureOf(CLayerWnd* panel, IDirect3DTexture9** texture) {
  ReleaseAndClear(m_drawingSurface);
  if (FAILED(m_device->CreateOffscreenPlainSurface(m_width, m_height, m_backBufferFormat, D3DPOOL_SYSTEMMEM,
                                                   &m_drawingSurface, nullptr)) ||
      !m_drawingSurface)
    return false;
  HDC hdc = nullptr;
  if (FAILED(m_drawingSurface->GetDC(&hdc)) || !hdc) return false;
  {
    CDC dc;
    dc.Attach(hdc);
    if (panel) panel->Paint(&dc, nullptr);
    dc.Detach();
  }
  m_drawingSurface->ReleaseDC(hdc);

  if (FAILED(m_device->CreateTexture(m_width, m_height, 1, 0, m_backBufferFormat, D3DPOOL_DEFAULT, texture, nullptr)) ||
      !*texture)
    return false;
  IDirect3DSurface9* level = nullptr;
  if (FAILED((*texture)->GetSurfaceLevel(0, &level)) || !level) return false;
  const RECT source{0, 0, static_cast<LONG>(m_width), static_cast<LONG>(m_height)};
  const POINT origin{0, 0};
  const HRESULT copied = m_device->UpdateSurface(m_drawingSurface, &source, level, &origin);
  level->Release();
  return SUCCEEDED(copied);
}

bool CFlip3DTransition::PrepareTextures() {
  ReleaseSurfaces();
  if (!PictureOf(m_secondPanel, &m_secondTexture)) return false;
  if (!PictureOf(m_firstPanel, &m_firstTexture)) return false;
  if (FAILED(m_device->CreateOffscreenPlainSurface(m_width, m_height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                   &m_readBackSurface, nullptr)) ||
      !m_readBackSurface)
    return false;
  if (FAILED(m_device->GetRenderTarget(0, &m_renderTarget)) || !m_renderTarget) return false;
  m_texturesReady = true;
  return true;
}

bool CFlip3DTransition::Run(bool forward) {
  if (forward) {
    int a = 0;
    for (;;) {
      a += a < 10 ? 3 : 10;
      if (a >= 90) return RenderFrame(90);
      RenderFrame(static_cast<float>(a));
    }
  }
  int a = 90;
  for (;;) {
    a -= a > 10 ? 10 : 3;
    if (a <= 0) return RenderFrame(0);
    RenderFrame(static_cast<float>(a));
  }
}

bool CFlip3DTransition::RenderFrame(float angle) {
  if (!m_texturesReady || !m_deviceReady) return false;
  const float w = static_cast<float>(m_width), h = static_cast<float>(m_height);

  m_device->SetRenderTarget(0, m_renderTarget);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  // Nothing can be drawn outside a scene.
  if (FAILED(m_device->BeginScene())) return false;

  // The first panel fills the target pixel for pixel at depth 1. It is drawn under
  // the blending state of the previous frame (off), or at the first frame under the
  // one CreateDevice set (on).
  D3DXMATRIX identity, projection;
  D3DXMatrixIdentity(&identity);
  m_device->SetFVF(kVertexFormat);
  D3DXMatrixOrthoLH(&projection, w, h, 0, 1);
  m_device->SetTransform(D3DTS_PROJECTION, &projection);
  m_device->SetTransform(D3DTS_WORLD, &identity);
  m_device->SetTransform(D3DTS_VIEW, &identity);
  // A frame whose picture cannot be bound is not shown; the scene is still closed so
  // that the next frame can begin one.
  if (FAILED(m_device->SetTexture(0, m_firstTexture))) {
    m_device->EndScene();
    return false;
  }
  if (m_flatQuad) {
    m_device->SetStreamSource(0, m_flatQuad, 0, sizeof(Vertex));
    m_device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
  }

  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);

  // The second panel turns about its horizontal axis and shrinks to 0.8 at 90
  // degrees, where it is edge-on.
  m_device->SetFVF(kVertexFormat);
  const D3DVIEWPORT9 viewport{0, 0, m_width, m_height, 0.0f, 1.0f};
  m_device->SetViewport(&viewport);
  const Perspective& perspective = PerspectiveFor(m_width, m_height);
  D3DXMatrixPerspectiveFovLH(&projection, kFieldOfView, perspective.aspect, 1.0f, perspective.farPlane);
  m_device->SetTransform(D3DTS_PROJECTION, &projection);
  D3DXMATRIX rotation, scaling, world, view;
  const float s = 1 - angle * 0.2f / 90;
  D3DXMatrixRotationX(&rotation, angle * kDegreesToRadians);
  D3DXMatrixScaling(&scaling, s, s, 1);
  D3DXMatrixMultiply(&world, &rotation, &scaling);
  m_device->SetTransform(D3DTS_WORLD, &world);
  const D3DXVECTOR3 eye(0, 0, -perspective.distance), target(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &target, &up);
  m_device->SetTransform(D3DTS_VIEW, &view);
  if (FAILED(m_device->SetTexture(0, m_secondTexture))) {
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_device->EndScene();
    return false;
  }
  if (m_turningQuad) {
    m_device->SetStreamSource(0, m_turningQuad, 0, sizeof(Vertex));
    m_device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
  }

  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  m_device->EndScene();
  ReadBackFrame();
  return true;
}

void CFlip3DTransition::ReadBackFrame() {
  if (FAILED(m_device->GetRenderTargetData(m_renderTarget, m_readBackSurface)) || !m_frameBitmap) return;
  D3DLOCKED_RECT locked{};
  if (FAILED(m_readBackSurface->LockRect(&locked, nullptr, 0))) return;
  CopyPixels(locked);
  m_readBackSurface->UnlockRect();
  PresentFrame();
}

void CFlip3DTransition::CopyPixels(const D3DLOCKED_RECT& locked) {
  if (m_backBufferFormat != D3DFMT_A8R8G8B8 && m_backBufferFormat != D3DFMT_X8R8G8B8) return;
  // Blue, green, red, alpha in memory is the ARGB value of a GDI+ pixel, so rows copy
  // as they are.
  const GpRect whole{0, 0, static_cast<INT>(m_width), static_cast<INT>(m_height)};
  BitmapData data{};
  if (GdipBitmapLockBits(m_frameBitmap, &whole, ImageLockModeWrite, PixelFormat32bppARGB, &data) != Ok) return;
  const auto* source = static_cast<const BYTE*>(locked.pBits);
  auto* target = static_cast<BYTE*>(data.Scan0);
  for (UINT y = 0; y < m_height; ++y)
    std::memcpy(target + static_cast<ptrdiff_t>(data.Stride) * y, source + static_cast<ptrdiff_t>(locked.Pitch) * y,
                4 * static_cast<size_t>(m_width));
  GdipBitmapUnlockBits(m_frameBitmap, &data);
}

void CFlip3DTransition::PresentFrame() {
  CRITICAL_SECTION* lock = m_dialog->GetRepaintLock();
  EnterCriticalSection(lock);

  // Elements that animate by themselves keep updating during the flip.
  std::vector<CLayerWnd*> animating;
  m_dialog->CollectAnimating(animating);
  for (CLayerWnd* element : animating) element->Invalidate(0);

  CDC* back = m_dialog->GetBackBufferDC();
  if (!back->GetSafeHdc()) {
    LeaveCriticalSection(lock);
    return;
  }
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(back->GetSafeHdc(), &graphics) == Ok && graphics) {
    GdipDrawImageRectI(graphics, m_frameBitmap, m_panelRect.left, m_panelRect.top, static_cast<INT>(m_width),
                       static_cast<INT>(m_height));
    GdipDeleteGraphics(graphics);
  }

  if (m_switchButton) {
    RECT button;
    m_switchButton->GetRect(&button);
    POINT saved{0, 0};
    ::GetViewportOrgEx(back->GetSafeHdc(), &saved);
    ::SetViewportOrgEx(back->GetSafeHdc(), button.left, button.top, nullptr);
    m_switchButton->Paint(back, nullptr);
    ::SetViewportOrgEx(back->GetSafeHdc(), saved.x, saved.y, nullptr);
  }

  HDC screen = ::GetDC(m_hostWindow);
  RECT window{0, 0, 0, 0};
  if (CWnd* host = m_secondPanel->GetHostWnd()) ::GetWindowRect(host->GetSafeHwnd(), &window);
  POINT destination{window.left, window.top};
  SIZE size{window.right - window.left, window.bottom - window.top};
  POINT source{0, 0};
  ::UpdateLayeredWindow(m_hostWindow, screen, &destination, &size, back->GetSafeHdc(), &source, 0, &m_blend,
                        ULW_ALPHA);
  ::ReleaseDC(m_hostWindow, screen);

  LeaveCriticalSection(lock);
}

void CFlip3DTransition::ReleaseDirect3D() {
  ReleaseSurfaces();
  ReleaseAndClear(m_turningQuad);
  ReleaseAndClear(m_flatQuad);
  ReleaseAndClear(m_device);
  ReleaseAndClear(m_direct3D);
  m_texturesReady = false;
  m_deviceReady = false;
}

void CFlip3DTransition::ReleaseDevice() {
  ReleaseSurfaces();
  if (m_frameBitmap) GdipDisposeImage(m_frameBitmap);
  m_frameBitmap = nullptr;
  ReleaseDirect3D();
}

bool CFlip3DTransition::SwitchPanels(CLayerWnd* first, CLayerWnd* second, CLayerWnd* switchButton, bool showFirst) {
  CLayerWnd* leaving = showFirst ? second : first;
  CLayerWnd* arriving = showFirst ? first : second;
  auto swap = [&] {
    if (leaving) leaving->SetVisible(0, 0);
    if (arriving) arriving->SetVisible(1, 1);
  };
  CxSkinDialog* dialog = nullptr;
  {
    CFlip3DTransition flip;
    flip.SetPanels(first, second);
    if (switchButton) flip.SetSwitchButton(switchButton);
    if (!flip.CreateDevice()) {
      flip.ReleaseDevice();
      swap();
      return false;
    }
    dialog = flip.m_dialog;
    dialog->SetInputLocked(1);
    flip.Run(showFirst);
    swap();
    flip.ReleaseDevice();
  }
  dialog->SetInputLocked(0);
  // Presses and moves made during the flip went to a locked dialog; they are not
  // replayed on the panel that arrived.
  PurgeMouseMessages();
  return true;
}
