// The Direct3D object: one adapter (the default one), one device type (HAL), and
// device creation with the argument checks of Windows.
#include <platform/win32_test.h>

#include "internal.h"

// Our own interface identifiers (QueryInterface compares them, nothing else reads them).
const IID IID_IDirect3D9 = {0x5a3d9001, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IDirect3DDevice9 = {0x5a3d9002, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
const IID IID_IDirect3DResource9 = {0x5a3d9003, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};
const IID IID_IDirect3DBaseTexture9 = {0x5a3d9004, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}};
const IID IID_IDirect3DTexture9 = {0x5a3d9005, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}};
const IID IID_IDirect3DSurface9 = {0x5a3d9006, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}};
const IID IID_IDirect3DVertexBuffer9 = {0x5a3d9007, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}};

namespace platform::d3d9 {

namespace {

// "d3d9.dll" is a built-in module of the Win32 stand-in, so LoadLibraryW finds it
// wherever the program runs; any program that calls Direct3DCreate9 links this file.
const bool kModuleRegistered = [] {
  // Runs while the program's globals are initialised: the constant exists to give this call a
  // place to happen. The exported name maps to the same function that a directly linked caller
  // reaches.
  win32::test::RegisterBuiltinModule(u"d3d9.dll",
                                     {{"Direct3DCreate9", reinterpret_cast<void*>(&Direct3DCreate9)}});
  return true;
}();

// The one display format the adapter checks accept; callers turn a false into D3DERR_NOTAVAILABLE.
bool KnownAdapterFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8; }

// The order decides the answer: a wrong adapter or an unknown type is an invalid call, and only a
// real but uninstalled type is "not available". D3DDEVTYPE_REF on adapter 0 gives
// D3DERR_NOTAVAILABLE, on adapter 1 D3DERR_INVALIDCALL.
HRESULT CheckAdapterAndType(UINT adapter, D3DDEVTYPE type) {
  if (adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF && type != D3DDEVTYPE_SW && type != D3DDEVTYPE_NULLREF)
    return D3DERR_INVALIDCALL;
  // Only the hardware type is installed.
  if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

}  // namespace

// Works on a copy, so the two overwritten fields never reach the machine's own caps. It takes no
// lock itself; the caller must hold Machine::mu.
D3DCAPS9 CapsFor(D3DDEVTYPE type) {
  D3DCAPS9 c = M().caps;
  c.DeviceType = type;
  c.AdapterOrdinal = 0;
  return c;
}

// The count starts at 1 in Tracked, so whoever creates the object owns that first reference
// without calling AddRef.
Direct3D::Direct3D() { Register(this); }

HRESULT Direct3D::QueryInterface(REFIID riid, void** ppv) {
  Guard g(M().mu);
  CheckAlive(this, "QueryInterface");
  if (!ppv) return E_POINTER;
  if (riid == IID_IDirect3D9) {
    *ppv = static_cast<IDirect3D9*>(this);
    // The lock is held and the object known to be alive, so the count is raised directly. The
    // caller owes one Release for it.
    ++refs;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
ULONG Direct3D::AddRef() { return AddRefOf(this); }
// At zero, ReleaseOf marks the object dead and moves it to the graveyard instead of deleting it,
// which is why the other methods can still test it with CheckAlive.
ULONG Direct3D::Release() { return ReleaseOf(this); }

UINT Direct3D::GetAdapterCount() {
  Guard g(M().mu);
  CheckAlive(this, "GetAdapterCount");
  return 1;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) {
  Guard g(M().mu);
  CheckAlive(this, "GetAdapterDisplayMode");
  if (Adapter != D3DADAPTER_DEFAULT || !pMode) return D3DERR_INVALIDCALL;
  HRESULT hr;
  // A failure set up for this step is consulted after the argument checks, so bad arguments still
  // get D3DERR_INVALIDCALL. `*pMode` stays untouched on either failure.
  if (StepFails(test::Step::AdapterDisplayMode, &hr)) return hr;
  *pMode = M().mode;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                  D3DFORMAT BackBufferFormat, BOOL bWindowed) {
  Guard g(M().mu);
  CheckAlive(this, "CheckDeviceType");
  if (HRESULT hr = CheckAdapterAndType(Adapter, DevType); FAILED(hr)) return hr;
  if (AdapterFormat == D3DFMT_UNKNOWN) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (StepFails(test::Step::CheckDeviceType, &hr)) return hr;
  if (!KnownAdapterFormat(AdapterFormat)) return D3DERR_NOTAVAILABLE;
  // Windowed, the back buffer is converted to the display's format on presentation.
  if (bWindowed) return BackBufferFormat == D3DFMT_UNKNOWN || IsColorFormat(BackBufferFormat) ? D3D_OK
                                                                                               : D3DERR_NOTAVAILABLE;
  // Full screen has no conversion step, so the format must also be that of the current mode, not
  // just a known one.
  if (AdapterFormat != M().mode.Format) return D3DERR_NOTAVAILABLE;
  return IsColorFormat(BackBufferFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) {
  Guard g(M().mu);
  CheckAlive(this, "CheckDeviceFormat");
  if (HRESULT hr = CheckAdapterAndType(Adapter, DeviceType); FAILED(hr)) return hr;
  // Relies on the enum's order, surface (1) to index buffer (7): 0 and 8 are invalid calls, while
  // volume and cube types pass here and end as "not available" below.
  if (RType < D3DRTYPE_SURFACE || RType > D3DRTYPE_INDEXBUFFER) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (StepFails(test::Step::CheckDeviceFormat, &hr)) return hr;
  if (!KnownAdapterFormat(AdapterFormat)) return D3DERR_NOTAVAILABLE;
  // Depth use is settled entirely in this block, so a depth format asked for without this flag
  // falls through to the colour test.
  if (Usage & D3DUSAGE_DEPTHSTENCIL) {
    if (Usage & D3DUSAGE_RENDERTARGET) return D3DERR_INVALIDCALL;
    return IsDepthFormat(CheckFormat) && (RType == D3DRTYPE_SURFACE || RType == D3DRTYPE_TEXTURE)
               ? D3D_OK
               : D3DERR_NOTAVAILABLE;
  }
  if (RType == D3DRTYPE_VERTEXBUFFER) return CheckFormat == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
  if (RType != D3DRTYPE_SURFACE && RType != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
  return IsColorFormat(CheckFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) {
  Guard g(M().mu);
  CheckAlive(this, "CheckDepthStencilMatch");
  if (HRESULT hr = CheckAdapterAndType(Adapter, DeviceType); FAILED(hr)) return hr;
  if (!KnownAdapterFormat(AdapterFormat)) return D3DERR_NOTAVAILABLE;
  // The two formats are judged separately; no pairing of an accepted colour format with an
  // accepted depth format is refused.
  return IsColorFormat(RenderTargetFormat) && IsDepthFormat(DepthStencilFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) {
  Guard g(M().mu);
  CheckAlive(this, "GetDeviceCaps");
  if (!pCaps) return D3DERR_INVALIDCALL;
  if (HRESULT hr = CheckAdapterAndType(Adapter, DeviceType); FAILED(hr)) return hr;
  HRESULT hr;
  if (StepFails(test::Step::AdapterCaps, &hr)) return hr;
  *pCaps = CapsFor(DeviceType);
  return D3D_OK;
}

// Checks the arguments, completes a private copy of the parameters, logs the request, then builds
// the device. Requests refused by the checks return before the log is reached.
HRESULT Direct3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** ppDevice) {
  Guard g(M().mu);
  CheckAlive(this, "CreateDevice");
  if (!ppDevice) return D3DERR_INVALIDCALL;
  *ppDevice = nullptr;
  if (!pp) return D3DERR_INVALIDCALL;
  if (HRESULT hr = CheckAdapterAndType(Adapter, DeviceType); FAILED(hr)) return hr;

  // Exactly one kind of vertex processing; hardware processing needs the caps for it.
  DWORD vp = BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                              D3DCREATE_MIXED_VERTEXPROCESSING);
  // Comparing the masked bits with each single flag rejects both none and several: software (0x20)
  // with hardware (0x40) gives 0x60, which equals none of the three.
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  if ((BehaviorFlags & D3DCREATE_PUREDEVICE) && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING) return D3DERR_INVALIDCALL;
  // Mixed processing needs the hardware caps too, because it can switch to hardware vertices.
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && !(M().caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
    return D3DERR_INVALIDCALL;

  // The device window wins over the focus window. The choice serves the checks and the sizing
  // below; it is not written into the parameters.
  HWND window = pp->hDeviceWindow ? pp->hDeviceWindow : hFocusWindow;
  if (!window || !IsWindow(window)) return D3DERR_INVALIDCALL;
  // Needed when a device window was given, since the line above then tested only that one.
  if (hFocusWindow && !IsWindow(hFocusWindow)) return D3DERR_INVALIDCALL;
  if (!hFocusWindow && !pp->Windowed) return D3DERR_INVALIDCALL;

  // Defaults are filled into this copy, so a refused call leaves the caller's structure as it was.
  D3DPRESENT_PARAMETERS p = *pp;
  // The valid effects run from 1 to 3, so a structure left zero-filled is refused here.
  if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  if (p.BackBufferCount > 3) return D3DERR_INVALIDCALL;
  // Must precede the copy-effect test: a count of 0 becomes 1 and passes with D3DSWAPEFFECT_COPY,
  // while 2 is refused.
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  if (p.SwapEffect == D3DSWAPEFFECT_COPY && p.BackBufferCount != 1) return D3DERR_INVALIDCALL;
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE) {
    // Combinations invalid on any adapter are reported first, ahead of this adapter's lack of
    // multisampling.
    if ((p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) || p.SwapEffect != D3DSWAPEFFECT_DISCARD)
      return D3DERR_INVALIDCALL;
    return D3DERR_NOTAVAILABLE;  // no multisampling on this adapter
  }
  if (p.MultiSampleQuality != 0) return D3DERR_INVALIDCALL;
  if (p.Flags & ~DWORD(D3DPRESENTFLAG_LOCKABLE_BACKBUFFER | D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL))
    return D3DERR_INVALIDCALL;
  // A genuine depth format that is not offered here gives "not available"; anything else is an
  // invalid call. The format is ignored when no automatic depth buffer is requested.
  if (p.EnableAutoDepthStencil && !IsDepthFormat(p.AutoDepthStencilFormat)) {
    return p.AutoDepthStencilFormat == D3DFMT_D24S8 || p.AutoDepthStencilFormat == D3DFMT_D24X8 ||
                   p.AutoDepthStencilFormat == D3DFMT_D32
               ? D3DERR_NOTAVAILABLE
               : D3DERR_INVALIDCALL;
  }
  if (p.Windowed) {
    if (p.FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
    if (p.PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT && p.PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
        p.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE)
      return D3DERR_INVALIDCALL;
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = M().mode.Format;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
      // A zero size takes the device window's client area.
      RECT rc{};
      GetClientRect(window, &rc);
      // Each dimension is defaulted alone: a request of 0 x 200 on a 640 x 480 client area becomes
      // 640 x 200.
      if (p.BackBufferWidth == 0) p.BackBufferWidth = static_cast<UINT>(rc.right - rc.left);
      if (p.BackBufferHeight == 0) p.BackBufferHeight = static_cast<UINT>(rc.bottom - rc.top);
      // An empty client area, as a minimised window has, would leave zero; one pixel is the
      // minimum.
      if (p.BackBufferWidth == 0) p.BackBufferWidth = 1;
      if (p.BackBufferHeight == 0) p.BackBufferHeight = 1;
    }
  } else {
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferFormat == D3DFMT_UNKNOWN)
      return D3DERR_INVALIDCALL;
    // Full screen never changes the display mode, so the size must equal the current one. A
    // refresh rate of 0 accepts the current rate.
    if (p.BackBufferWidth != M().mode.Width || p.BackBufferHeight != M().mode.Height) return D3DERR_INVALIDCALL;
    if (p.FullScreen_RefreshRateInHz != 0 && p.FullScreen_RefreshRateInHz != M().mode.RefreshRate)
      return D3DERR_INVALIDCALL;
  }
  // Tested after defaulting, so a format taken from the display mode is checked as well.
  if (!IsColorFormat(p.BackBufferFormat)) return D3DERR_INVALIDCALL;
  // 16384 itself is allowed; 16385 in either direction is reported as lack of memory, not as a bad
  // argument.
  if (p.BackBufferWidth > 16384 || p.BackBufferHeight > 16384) return D3DERR_OUTOFVIDEOMEMORY;

  test::DeviceRequest req;
  req.adapter = Adapter;
  req.type = DeviceType;
  req.focusWindow = hFocusWindow;
  req.behavior = BehaviorFlags;
  // Logs what the caller passed, before defaults; this has to happen before `*pp` is overwritten
  // below.
  req.params = *pp;
  // A panel makes a device for every transition: the log keeps the most recent only.
  auto& requests = M().deviceRequests;
  HRESULT hr;
  if (StepFails(test::Step::CreateDevice, &hr)) {
    req.result = hr;
    // A forced failure is logged with its result, and the caller sees a null device and unchanged
    // parameters.
    requests.push_back(req);
    while (requests.size() > test::kDeviceRequestLimit) requests.pop_front();
    return hr;
  }
  requests.push_back(req);
  while (requests.size() > test::kDeviceRequestLimit) requests.pop_front();
  // Windows writes back what it chose for the zero and unknown members.
  *pp = p;
  *ppDevice = new Device(this, p, BehaviorFlags, hFocusWindow);
  return D3D_OK;
}

}  // namespace platform::d3d9

using namespace platform::d3d9;

// Returns an object holding one reference for the caller. A pointer is the only result, so a
// version mismatch and a forced failure both appear as null and the error code is dropped.
IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion) {
  Guard g(M().mu);
  (void)kModuleRegistered;
  if (SDKVersion != D3D_SDK_VERSION) return nullptr;
  HRESULT hr;
  if (StepFails(test::Step::Create, &hr)) return nullptr;
  return new Direct3D();
}
