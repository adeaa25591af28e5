// Getting a device: the module, each step a program goes through and its failures,
// the arguments Windows refuses, and the verifier's view of what is left behind.
#include "d3d9_fixture.h"

namespace d3d9_tests {
namespace {

using DeviceTest = D3d9Fixture;

// The steps the panel's transition takes, in order; answers the first that fails
// (or "device" when a device was made and its caps fit).
struct Outcome {
  // Name of the step that failed, compared as text with the case's label, or "device" when the
  // walk got to its end.
  std::string step;
  // Stays S_OK for "library" and "create", because those two report failure by a null result and
  // have no HRESULT to pass on.
  HRESULT hr = S_OK;
};

// Both outputs are written as soon as the objects exist, not only on success, so the caller has to
// release whatever is non-null even when a step failed. A "device caps" failure, for one, leaves
// both set.
Outcome Walk(HWND hwnd, const D3DPRESENT_PARAMETERS& params, IDirect3D9** d3dOut, IDirect3DDevice9** devOut) {
  HMODULE lib = LoadLibraryW(u"D3D9.DLL");
  if (!lib) return {"library"};
  // The load only answers whether the module can be found. Direct3DCreate9 below is called through
  // normal linkage, so the handle is not needed any longer.
  FreeLibrary(lib);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return {"create"};
  *d3dOut = d3d;
  D3DDISPLAYMODE mode{};
  if (HRESULT hr = d3d->GetAdapterDisplayMode(0, &mode); FAILED(hr)) return {"display mode", hr};
  if (HRESULT hr = d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, mode.Format, D3DFMT_A8R8G8B8, TRUE); FAILED(hr))
    return {"device type", hr};
  if (HRESULT hr = d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                          D3DFMT_D16);
      FAILED(hr))
    return {"device format", hr};
  D3DCAPS9 caps{};
  if (HRESULT hr = d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps); FAILED(hr)) return {"adapter caps", hr};
  // Any vertex processing capability selects hardware processing; zero falls back to software.
  // CreateDevice wants exactly one of the two.
  DWORD behavior = caps.VertexProcessingCaps ? D3DCREATE_HARDWARE_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  // CreateDevice writes the values it settled on back into the structure, so it gets a copy and
  // the caller's parameters stay as they were.
  D3DPRESENT_PARAMETERS pp = params;
  if (HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, behavior, &pp, devOut); FAILED(hr))
    return {"create device", hr};
  // Asks the device this time, not the adapter, and can fail separately although the device
  // already exists.
  if (HRESULT hr = (*devOut)->GetDeviceCaps(&caps); FAILED(hr)) return {"device caps", hr};
  return {"device"};
}

TEST_F(DeviceTest, TheModuleIsFoundAndExportsItsEntryPoint) {
  HMODULE lib = LoadLibraryW(u"d3d9.dll");
  ASSERT_NE(lib, nullptr);
  // The exported address has to be the very function the program links against, so that a lookup
  // by name and a direct call end up in the same place.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib, "Direct3DCreate9")), reinterpret_cast<void*>(&Direct3DCreate9));
  FreeLibrary(lib);
  EXPECT_EQ(Direct3DCreate9(31), nullptr) << "another SDK version";
}

// Makes one step fail per case and expects Walk to stop exactly there. The last case injects
// nothing and shows that the walk gets through when left alone.
TEST_F(DeviceTest, EachCreationStepCanFailOnItsOwn) {
  struct Case {
    const char* step;
    // Runs after the reset in the loop, so the failure it sets up applies to its own case only.
    std::function<void()> inject;
    // FailStep without a code is expected to give D3DERR_NOTAVAILABLE. The "device format" and
    // "create device" cases pass other codes, which shows that the given code comes through
    // unchanged.
    HRESULT hr;
  } cases[] = {
      {"library", [] { dt::RefuseLibrary(); }, S_OK},
      {"create", [] { dt::FailStep(dt::Step::Create); }, S_OK},
      {"display mode", [] { dt::FailStep(dt::Step::AdapterDisplayMode); }, D3DERR_NOTAVAILABLE},
      {"device type", [] { dt::FailStep(dt::Step::CheckDeviceType); }, D3DERR_NOTAVAILABLE},
      {"device format", [] { dt::FailStep(dt::Step::CheckDeviceFormat, D3DERR_INVALIDCALL); }, D3DERR_INVALIDCALL},
      {"adapter caps", [] { dt::FailStep(dt::Step::AdapterCaps); }, D3DERR_NOTAVAILABLE},
      {"create device", [] { dt::FailStep(dt::Step::CreateDevice, D3DERR_OUTOFVIDEOMEMORY); },
       D3DERR_OUTOFVIDEOMEMORY},
      {"device caps", [] { dt::FailStep(dt::Step::DeviceCaps); }, D3DERR_NOTAVAILABLE},
      {"device", [] {}, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Without these two calls the failure of an earlier case could stop the walk before it reaches
    // the step under test.
    dt::Reset();
    platform::win32::test::ClearModuleRules();
    c.inject();
    // Locals are used in place of the fixture's members, so each case cleans up for itself and
    // TearDown finds nothing to release.
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    Outcome o = Walk(hwnd_, Params(400, 300), &d3d, &dev);
    EXPECT_EQ(o.step, c.step);
    EXPECT_EQ(o.hr, c.hr);
    // A device exists in just two outcomes: full success, and failure of the caps query that
    // follows its creation.
    EXPECT_EQ(dev != nullptr, o.step == "device" || o.step == "device caps");
    if (dev) {
      // The device goes first because it holds a reference to the Direct3D object; in the other
      // order the release of d3d would return 1, not 0.
      EXPECT_EQ(dev->Release(), 0u);
    }
    if (d3d) {
      EXPECT_EQ(d3d->Release(), 0u);
    }
    EXPECT_EQ(dt::LiveObjects(), 0) << Names();
  }
}

TEST_F(DeviceTest, CreateDeviceRecordsWhatItWasAskedAndFillsInDefaults) {
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Params(0, 0);  // the window's client area
  pp.BackBufferFormat = D3DFMT_UNKNOWN;      // the display's format
  pp.BackBufferCount = 0;                    // one
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, hwnd_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev_), D3D_OK);
  // The fixture's window is a 640x480 popup without a border, so its client area has the full
  // window size.
  EXPECT_EQ(pp.BackBufferWidth, 640u);
  EXPECT_EQ(pp.BackBufferHeight, 480u);
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(pp.BackBufferCount, 1u);
  auto requests = dt::DeviceRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].focusWindow, hwnd_);
  EXPECT_EQ(requests[0].behavior, DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
  // The record keeps the 0 that was passed in, although pp itself now says 640.
  EXPECT_EQ(requests[0].params.BackBufferWidth, 0u) << "as asked";
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  D3DSURFACE_DESC d{};
  bb->GetDesc(&d);
  EXPECT_EQ(d.Width, 640u);
  EXPECT_EQ(d.Usage, DWORD(D3DUSAGE_RENDERTARGET));
  // GetBackBuffer added a reference; if it were kept, the device's release in TearDown would
  // report a leaked object.
  bb->Release();
}

TEST_F(DeviceTest, CreateDeviceRefusesWrongArguments) {
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d_, nullptr);
  HWND window = hwnd_;
  struct Case {
    const char* label;
    // Receives each CreateDevice argument by reference and spoils one aspect of an otherwise valid
    // call, so the refusal can be put down to that change.
    std::function<void(D3DPRESENT_PARAMETERS&, DWORD&, HWND&, UINT&, D3DDEVTYPE&)> change;
    HRESULT hr;
  } cases[] = {
      {"no vertex processing", [](auto&, DWORD& b, auto&, auto&, auto&) { b = 0; }, D3DERR_INVALIDCALL},
      {"two kinds of vertex processing",
       [](auto&, DWORD& b, auto&, auto&, auto&) {
         b = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING;
       },
       D3DERR_INVALIDCALL},
      {"no window at all",
       [](D3DPRESENT_PARAMETERS& p, auto&, HWND& f, auto&, auto&) { p.hDeviceWindow = nullptr, f = nullptr; },
       D3DERR_INVALIDCALL},
      {"a destroyed window",
       [](D3DPRESENT_PARAMETERS& p, auto&, HWND& f, auto&, auto&) {
         // The bad handle goes into both the focus window and hDeviceWindow, so that neither can
         // stand in for the other.
         p.hDeviceWindow = f = reinterpret_cast<HWND>(0x7777);
       },
       D3DERR_INVALIDCALL},
      {"four back buffers", [](D3DPRESENT_PARAMETERS& p, auto&, auto&, auto&, auto&) { p.BackBufferCount = 4; },
       D3DERR_INVALIDCALL},
      {"copy swap with two back buffers",
       [](D3DPRESENT_PARAMETERS& p, auto&, auto&, auto&, auto&) {
         // The count is raised to 2 because copy swap is valid with a single back buffer, which is
         // what Params asks for.
         p.SwapEffect = D3DSWAPEFFECT_COPY, p.BackBufferCount = 2;
       },
       D3DERR_INVALIDCALL},
      {"multisampled lockable back buffer",
       [](D3DPRESENT_PARAMETERS& p, auto&, auto&, auto&, auto&) { p.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES; },
       D3DERR_INVALIDCALL},
      {"a refresh rate for a window",
       [](D3DPRESENT_PARAMETERS& p, auto&, auto&, auto&, auto&) { p.FullScreen_RefreshRateInHz = 60; },
       D3DERR_INVALIDCALL},
      {"unknown presentation flags", [](D3DPRESENT_PARAMETERS& p, auto&, auto&, auto&, auto&) { p.Flags = 0x100; },
       D3DERR_INVALIDCALL},
      {"a colour format for depth",
       [](D3DPRESENT_PARAMETERS& p, auto&, auto&, auto&, auto&) { p.AutoDepthStencilFormat = D3DFMT_A8R8G8B8; },
       D3DERR_INVALIDCALL},
      {"a depth format the adapter lacks",
       [](D3DPRESENT_PARAMETERS& p, auto&, auto&, auto&, auto&) { p.AutoDepthStencilFormat = D3DFMT_D24S8; },
       D3DERR_NOTAVAILABLE},
      {"a second adapter", [](auto&, auto&, auto&, UINT& a, auto&) { a = 1; }, D3DERR_INVALIDCALL},
      {"the reference rasteriser", [](auto&, auto&, auto&, auto&, D3DDEVTYPE& t) { t = D3DDEVTYPE_REF; },
       D3DERR_NOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh parameters for each case, so changes do not add up. Params asks for a windowed device
    // with a lockable back buffer, and that is what makes the refresh rate and multisampling cases
    // wrong.
    D3DPRESENT_PARAMETERS pp = Params(64, 64);
    DWORD behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    HWND focus = window;
    UINT adapter = 0;
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    c.change(pp, behavior, focus, adapter, type);
    // A non-null marker that is never dereferenced. Starting from null, the check below could not
    // tell a cleared output from an untouched one.
    IDirect3DDevice9* dev = reinterpret_cast<IDirect3DDevice9*>(0x1);
    EXPECT_EQ(d3d_->CreateDevice(adapter, type, focus, behavior, &pp, &dev), c.hr);
    EXPECT_EQ(dev, nullptr) << "the output is cleared";
  }
  IDirect3DDevice9* dev = nullptr;
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, nullptr, &dev),
            D3DERR_INVALIDCALL);
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, nullptr),
            D3DERR_INVALIDCALL);
  // Hardware vertex processing needs hardware transform and lighting.
  D3DCAPS9 caps = dt::DefaultCaps();
  // Clears the whole DevCaps word, and with it the hardware transform and lighting bit. This comes
  // last because the changed caps would also affect any later CreateDevice in the test.
  caps.DevCaps = 0;
  dt::SetCaps(caps);
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
            D3DERR_INVALIDCALL);
  // Also shows that no refused call left a partly built device, back buffer or depth surface
  // behind.
  EXPECT_EQ(dt::LiveObjects(), 1) << "the Direct3D object only";
}

TEST_F(DeviceTest, AdapterQueriesAnswerForTheOneAdapterAndItsFormats) {
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  EXPECT_EQ(d3d_->GetAdapterCount(), 1u);
  D3DDISPLAYMODE mode{};
  // There is one adapter, so 0 is the only valid index and 1 is already out of range.
  EXPECT_EQ(d3d_->GetAdapterDisplayMode(1, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->GetAdapterDisplayMode(0, nullptr), D3DERR_INVALIDCALL);
  dt::SetDisplayMode({1280, 1024, 75, D3DFMT_X8R8G8B8});
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 1280u);
  EXPECT_EQ(mode.RefreshRate, 75u);
  const D3DFORMAT X = D3DFMT_X8R8G8B8;
  EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, X, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
  // A known format the adapter cannot use as a back buffer answers "not available", while an
  // unknown display format in the next call is an invalid argument. The two codes must stay
  // distinct.
  EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, X, D3DFMT_R5G6B5, TRUE), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8, TRUE), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, X, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16), D3D_OK);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, X, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, X, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8), D3D_OK);
  D3DCAPS9 caps{};
  EXPECT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_TRUE(caps.Caps3 & D3DCAPS3_COPY_TO_VIDMEM);
  // With neither restriction set, textures may have any width and height, such as 400x300, without
  // being padded to a power of two or a square.
  EXPECT_FALSE(caps.TextureCaps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY));
  // Walk chooses hardware vertex processing on the strength of this value.
  EXPECT_NE(caps.VertexProcessingCaps, 0u);
}

// Releasing a device while objects it made are still referenced is a verifier stop
// naming them; textures and streams it holds bound are its own to let go.
TEST_F(DeviceTest, ReleasingADeviceWithLiveObjectsIsAStop) {
  // The two textures differ in size and format, so the report's text shows which of them it names.
  MakeDevice(32, 32);
  IDirect3DTexture9* bound = nullptr;
  IDirect3DTexture9* kept = nullptr;
  ASSERT_EQ(dev_->CreateTexture(16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bound, nullptr), D3D_OK);
  ASSERT_EQ(dev_->CreateTexture(32, 32, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &kept, nullptr), D3D_OK);
  ASSERT_EQ(dev_->SetTexture(0, bound), D3D_OK);
  // Creation and SetTexture each hold one reference; releasing the first leaves 1, and from here
  // on only the device keeps the texture.
  EXPECT_EQ(bound->Release(), 1u) << "the binding holds it";
  try {
    dev_->Release();
    ADD_FAILURE() << "no stop";
  } catch (const platform::StopError& e) {
    // The stop arrives as an exception carrying a report, with the broken rule and a detail text
    // that describes the objects.
    EXPECT_EQ(e.report().rule, "d3d9 object leaked");
    EXPECT_NE(e.report().detail.find("texture 32x32 X8R8G8B8"), std::string::npos) << e.report().detail;
    EXPECT_EQ(e.report().detail.find("16x8"), std::string::npos) << "the bound texture went with the device";
  }
  // The device's reference was given up by the Release that threw, so TearDown must not release it
  // a second time.
  dev_ = nullptr;
  // The leaked texture is still usable after the stop and has to be released here, or TearDown
  // would count it as a live object.
  EXPECT_EQ(kept->Release(), 0u);
}

TEST_F(DeviceTest, CallsOnAReleasedObjectAreAStop) {
  MakeDevice(32, 32);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(128, 0, kTexFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  // The count is now 0, yet the pointer is used again below. That works only because a released
  // object stays allocated in a dead state, where the call can be recognised and reported.
  EXPECT_EQ(vb->Release(), 0u);
  void* p = nullptr;
  try {
    vb->Lock(0, 0, &p, 0);
    ADD_FAILURE() << "no stop";
  } catch (const platform::StopError& e) {
    EXPECT_EQ(e.report().rule, "d3d9 use after release");
    // The text joins the method name that Lock passes to CheckAlive with a description of the
    // object.
    EXPECT_NE(e.report().detail.find("Lock on a released vertex buffer"), std::string::npos) << e.report().detail;
  }
}

// The device and the Direct3D object can go in either order: the device keeps the
// Direct3D object alive.
TEST_F(DeviceTest, TheDeviceHoldsItsDirect3DObject) {
  MakeDevice(16, 16);
  // One reference came from Direct3DCreate9 and one belongs to the device, so 1 is left.
  EXPECT_EQ(d3d_->Release(), 1u);
  d3d_ = nullptr;
  IDirect3D9* parent = nullptr;
  ASSERT_EQ(dev_->GetDirect3D(&parent), D3D_OK);
  EXPECT_EQ(parent->GetAdapterCount(), 1u);
  // GetDirect3D added a reference for the caller; giving it back returns the count to the device's
  // own.
  EXPECT_EQ(parent->Release(), 1u);
  EXPECT_EQ(dev_->Release(), 0u);
  dev_ = nullptr;
  // Nobody released the Direct3D object after this point by hand, so a count of zero proves that
  // the device let go of it when it went.
  EXPECT_EQ(dt::LiveObjects(), 0) << Names();
}

}  // namespace
}  // namespace d3d9_tests
