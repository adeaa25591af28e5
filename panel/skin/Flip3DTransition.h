// The three-dimensional switch between the main dialog's two panels: the second panel
// turns about its horizontal axis, away from the viewer to uncover the first panel
// behind it (forward), or back in to cover it (backward).
//
// Every frame is rendered off-screen with Direct3D 9 (the first panel as a flat quad
// filling the target at depth 1, the second as a turning quad in perspective, alpha
// blended over it), read back into a 32-bit ARGB GDI+ bitmap, drawn into the dialog's
// back buffer at the second panel's rectangle with the switch button repainted on
// top, and pushed with UpdateLayeredWindow at the dialog's own overall alpha, under
// the dialog's repaint lock like any repaint. The twelve frames of a run are rendered
// back to back with no timer, so the flip lasts as long as twelve render, read-back
// and push cycles.
//
// One object serves one switch: SetPanels, SetSwitchButton, CreateDevice, Run once,
// ReleaseDevice, destruction. CreateDevice answers false at the first thing that is
// missing or fails (no Direct3D, a device without the texture sizes the panel needs,
// no host dialog); the caller then switches the panels at once. SwitchPanels is that
// caller's sequence in one place: the input lock around the run and the mouse
// messages that piled up during it dropped afterwards.
//
// The perspective's aspect ratio and far plane are taken from the panel of the first
// frame the process renders and kept for every later frame and transition, as the
// dialog's panels never change size. The turning quad's half-width is fixed (245/33
// of its half-height), so a panel of another shape is stretched sideways.
//
// Ownership: the Direct3D objects and the frame bitmap are owned and released by
// ReleaseDevice (and the destructor); panels, button and dialog are not owned.
// Everything runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <d3d9.h>
#include <gdiplus.h>

class CLayerWnd;
class CxSkinDialog;

class CFlip3DTransition {
 public:
  CFlip3DTransition();
  ~CFlip3DTransition();
  CFlip3DTransition(const CFlip3DTransition&) = delete;
  CFlip3DTransition& operator=(const CFlip3DTransition&) = delete;

  // Both are stored; answers true.
  bool SetPanels(CLayerWnd* first, CLayerWnd* second);
  // Repainted over every frame; answers true.
  bool SetSwitchButton(CLayerWnd* button);
  // Everything the animation needs: device, quads, states, frame bitmap and both
  // panel pictures. True at once when the device is ready already.
  bool CreateDevice();
  // All frames, 0 to 90 degrees when `forward`, 90 to 0 otherwise; the result is that
  // of the last frame.
  bool Run(bool forward);
  // Releases every Direct3D object and the frame bitmap, clears both ready flags.
  void ReleaseDevice();

  bool IsDeviceReady() const { return m_deviceReady; }
  bool AreTexturesReady() const { return m_texturesReady; }

  // The panel switch: shows `first` (the second panel turns away) when `showFirst`,
  // else `second` (it turns in), with the flip when a device can be made, else at
  // once. The leaving panel is hidden without a redraw, the arriving one shown with
  // one. The dialog's input is locked for the run and pending mouse messages are
  // dropped after it. Answers whether the flip was shown.
  static bool SwitchPanels(CLayerWnd* first, CLayerWnd* second, CLayerWnd* switchButton, bool showFirst);

 private:
  struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
  };

  void CreateQuads();
  void SetupLighting();
  bool PrepareTextures();
  // Paints `panel` into the drawing surface and copies it into a new texture.
  bool PictureOf(CLayerWnd* panel, IDirect3DTexture9** texture);
  void ReleaseSurfaces();
  // The device, quads and surfaces, then the Direct3D object (the frame bitmap stays).
  void ReleaseDirect3D();
  bool RenderFrame(float angle);
  void ReadBackFrame();
  void CopyPixels(const D3DLOCKED_RECT& locked);
  void PresentFrame();

  HWND m_hostWindow = nullptr;
  bool m_texturesReady = false;
  bool m_deviceReady = false;
  D3DFORMAT m_backBufferFormat = D3DFMT_A8R8G8B8;
  IDirect3D9* m_direct3D = nullptr;
  IDirect3DDevice9* m_device = nullptr;
  IDirect3DSurface9* m_drawingSurface = nullptr;
  IDirect3DSurface9* m_readBackSurface = nullptr;
  IDirect3DVertexBuffer9* m_flatQuad = nullptr;
  IDirect3DVertexBuffer9* m_turningQuad = nullptr;
  IDirect3DTexture9* m_secondTexture = nullptr;
  IDirect3DTexture9* m_firstTexture = nullptr;
  RECT m_panelRect{0, 0, 0, 0};
  UINT m_width = 0, m_height = 0;
  Gdiplus::GpBitmap* m_frameBitmap = nullptr;
  IDirect3DSurface9* m_renderTarget = nullptr;
  CLayerWnd* m_firstPanel = nullptr;
  CLayerWnd* m_secondPanel = nullptr;
  CLayerWnd* m_switchButton = nullptr;
  CxSkinDialog* m_dialog = nullptr;
  BLENDFUNCTION m_blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
};
