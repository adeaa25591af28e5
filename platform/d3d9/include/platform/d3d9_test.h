// Test API of the Direct3D 9 stand-in: the adapter a test runs on, failures to inject
// at each step of device creation and at resource calls, and what the program drew.
//
// Everything here is C++ of our own; nothing in it is part of Direct3D. The stand-in
// keeps one machine per process; Reset() returns to the default one.
//
// Verifier stops (platform/stop.h) raised by the stand-in:
//   "d3d9 object leaked"      a device went away (its last Release) while objects it
//                             made were still referenced; the detail names them.
//   "d3d9 use after release"  a call on an object whose last reference was released.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <d3d9.h>

namespace platform::d3d9::test {

// The default adapter: display mode 1920 × 1080 at 60 Hz in D3DFMT_X8R8G8B8, and
// the capabilities of a plain modern card: non-power-of-two textures up to 8192 ×
// 8192, COPY_TO_VIDMEM and COPY_TO_SYSTEMMEM, hardware transform and lighting with
// directional lights, eight lights, one stream.
D3DDISPLAYMODE DefaultDisplayMode();
D3DCAPS9 DefaultCaps();

// Back to the default adapter, no injected failures, the logs below emptied. Objects
// still alive are kept (LiveObjects() still counts them). The module rule made by
// RefuseLibrary() belongs to the Win32 stand-in and is cleared there
// (platform::win32::test::ClearModuleRules).
void Reset();

// What IDirect3D9::GetAdapterDisplayMode answers.
void SetDisplayMode(const D3DDISPLAYMODE& mode);
// What both GetDeviceCaps answer (the Direct3D object's for the HAL type and a
// device's). DeviceType and AdapterOrdinal are filled in by the stand-in.
void SetCaps(const D3DCAPS9& caps);

// LoadLibraryW("d3d9.dll") fails with ERROR_MOD_NOT_FOUND from now on.
void RefuseLibrary();

// The steps a program goes through to get a device, each of which can be made to
// fail. Create makes Direct3DCreate9 answer null; the others make that call answer
// the given result (D3DERR_NOTAVAILABLE by default).
enum class Step {
  Create,               // Direct3DCreate9
  AdapterDisplayMode,   // IDirect3D9::GetAdapterDisplayMode
  CheckDeviceType,      // IDirect3D9::CheckDeviceType
  CheckDeviceFormat,    // IDirect3D9::CheckDeviceFormat
  AdapterCaps,          // IDirect3D9::GetDeviceCaps
  CreateDevice,         // IDirect3D9::CreateDevice
  DeviceCaps,           // IDirect3DDevice9::GetDeviceCaps
};
// The step fails on every call until Reset().
void FailStep(Step step, HRESULT result = D3DERR_NOTAVAILABLE);

// Resource and drawing calls that can be made to fail.
enum class Call {
  CreateTexture,
  CreateVertexBuffer,
  CreateOffscreenPlainSurface,
  CreateRenderTarget,
  UpdateSurface,
  GetRenderTarget,
  SetRenderTarget,
  GetRenderTargetData,
  GetBackBuffer,
  SurfaceLockRect,  // IDirect3DSurface9::LockRect
  TextureLockRect,  // IDirect3DTexture9::LockRect
  VertexBufferLock,
  GetDC,            // IDirect3DSurface9::GetDC
  SetTexture,
  BeginScene,
  Clear,
  DrawPrimitive,    // DrawPrimitive and DrawPrimitiveUP
  Present,
};
// The nth call of that kind from now on (1 = the next one) answers `result` and does
// nothing; with `andLater` every call after it fails too. Until Reset().
void FailCall(Call call, int nth = 1, HRESULT result = D3DERR_INVALIDCALL, bool andLater = false);

// ---- What happened ------------------------------------------------------------

// Direct3D objects, devices and resources of the process with a reference left.
int LiveObjects();
// One line per live object: its kind and size, e.g. "texture 400x300 A8R8G8B8".
std::vector<std::string> LiveObjectNames();

// Every CreateDevice call that reached the device (after the argument checks), in
// order, with what it was asked for.
struct DeviceRequest {
  UINT adapter = 0;
  D3DDEVTYPE type = D3DDEVTYPE_HAL;
  HWND focusWindow = nullptr;
  DWORD behavior = 0;
  D3DPRESENT_PARAMETERS params{};
  HRESULT result = S_OK;
};
std::vector<DeviceRequest> DeviceRequests();
// The log holds the most recent this many requests.
constexpr size_t kDeviceRequestLimit = 1024;

// Every DrawPrimitive / DrawPrimitiveUP that drew, in order, with the state it drew
// under. `texture` identifies the texture bound at stage 0 (compare, never call).
struct DrawRecord {
  D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
  UINT startVertex = 0;
  UINT primitiveCount = 0;
  DWORD fvf = 0;
  D3DMATRIX world{}, view{}, projection{};
  D3DVIEWPORT9 viewport{};
  const void* texture = nullptr;
  DWORD alphaBlendEnable = 0, srcBlend = 0, destBlend = 0;
  DWORD zEnable = 0, zWriteEnable = 0, zFunc = 0;
  DWORD lighting = 0, cullMode = 0;
  // The vertices as they reached the screen: x and y in pixels (pixel centres at
  // whole numbers), z the depth 0..1, w the clip-space w. Empty for pre-transformed
  // vertices when no vertex was read.
  std::vector<D3DVECTOR> screen;
  std::vector<float> screenW;
};
std::vector<DrawRecord> Draws();
// The log holds the most recent this many draws. A panel
// flip draws a few dozen, and the records hold every vertex, so the limit keeps a
// long-running panel's log to a couple of megabytes.
constexpr size_t kDrawLogLimit = 4096;

struct SceneCounts {
  int beginScene = 0, endScene = 0, clear = 0, present = 0;
  int getRenderTargetData = 0, updateSurface = 0;
  // Rows of the transitions' drawing loop whose denominator, v and depth stay the same
  // along them, drawn with those worked out once.
  int levelRows = 0;
};
SceneCounts Counts();

// Empties the draw log, the device requests and the counts.
void ClearLogs();

// On: the transitions' drawing loop steps every value at every pixel, level rows too,
// so that a test can hold the level rows' shortcut to it. Reset() turns it off.
void StepEveryPixel(bool on);

}  // namespace platform::d3d9::test
