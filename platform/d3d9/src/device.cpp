// The device: its state, resource creation with the checks of Windows, copies
// between surfaces, scenes, clears and the entry to the pipeline.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.h"

namespace platform::d3d9 {

namespace {

// The empty braces zero all sixteen elements, so only the diagonal has to be written.
D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// A power of two has a single bit set, which v - 1 clears: 256 & 255 is 0, while 300 & 299 is 296.
// Zero has to be excluded separately, because it would pass the bit test.
bool IsPow2(UINT v) { return v && !(v & (v - 1)); }

// Counts the mip levels down to 1 × 1, halving each side with rounding down and holding it at 1
// once it gets there. 400 × 300 goes 200 × 150, 100 × 75, 50 × 37, 25 × 18, 12 × 9, 6 × 4, 3 × 2,
// 1 × 1, which makes 9 levels with the first.
UINT FullChain(UINT w, UINT h) {
  UINT n = 1;
  while (w > 1 || h > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    ++n;
  }
  return n;
}

// The objects behind our interfaces: anything else (a null or a foreign pointer)
// is refused by the callers.
Surface* AsSurface(IDirect3DSurface9* s) { return static_cast<Surface*>(s); }

bool SurfaceAlive(Surface* s) { return s->Alive(); }

// Rebinds a slot that owns one reference to its surface. The new surface is referenced before the
// old one is released, so binding the surface already in the slot cannot drop its last reference
// on the way. A null s just empties the slot.
void SetRef(Surface*& slot, Surface* s) {
  if (s) s->AddRef();
  if (slot) slot->Release();
  slot = s;
}

// Both ranges start at 1, so a value of 0 is refused here as well as one past the last listed
// enumerator.
bool ValidBlend(DWORD v) { return v >= D3DBLEND_ZERO && v <= D3DBLEND_SRCALPHASAT; }
bool ValidCmp(DWORD v) { return v >= D3DCMP_NEVER && v <= D3DCMP_ALWAYS; }

// Render states this stand-in keeps, with their values checked where the set is small.
bool RenderStateKnown(DWORD s) {
  // This list gates both SetRenderState and GetRenderState, so a state missing from it can be
  // neither written nor read. A state added here accepts every value until RenderStateValueValid
  // gets a case for it.
  switch (s) {
    case D3DRS_ZENABLE: case D3DRS_FILLMODE: case D3DRS_SHADEMODE: case D3DRS_ZWRITEENABLE:
    case D3DRS_ALPHATESTENABLE: case D3DRS_LASTPIXEL: case D3DRS_SRCBLEND: case D3DRS_DESTBLEND:
    case D3DRS_CULLMODE: case D3DRS_ZFUNC: case D3DRS_ALPHAREF: case D3DRS_ALPHAFUNC:
    case D3DRS_DITHERENABLE: case D3DRS_ALPHABLENDENABLE: case D3DRS_FOGENABLE: case D3DRS_SPECULARENABLE:
    case D3DRS_STENCILENABLE: case D3DRS_TEXTUREFACTOR: case D3DRS_CLIPPING: case D3DRS_LIGHTING:
    case D3DRS_AMBIENT: case D3DRS_COLORVERTEX: case D3DRS_LOCALVIEWER: case D3DRS_NORMALIZENORMALS:
    case D3DRS_DIFFUSEMATERIALSOURCE: case D3DRS_SPECULARMATERIALSOURCE: case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE: case D3DRS_COLORWRITEENABLE: case D3DRS_BLENDOP:
    case D3DRS_SCISSORTESTENABLE: case D3DRS_SEPARATEALPHABLENDENABLE: case D3DRS_SRCBLENDALPHA:
    case D3DRS_DESTBLENDALPHA: case D3DRS_BLENDOPALPHA:
      return true;
    default:
      return false;
  }
}

bool RenderStateValueValid(DWORD s, DWORD v) {
  switch (s) {
    // Only an upper bound is needed, since D3DZB_FALSE is 0 and the value is unsigned. The
    // material sources below, which start at D3DMCS_MATERIAL = 0, work the same way.
    case D3DRS_ZENABLE: return v <= D3DZB_USEW;
    case D3DRS_FILLMODE: return v >= D3DFILL_POINT && v <= D3DFILL_SOLID;
    case D3DRS_SHADEMODE: return v >= D3DSHADE_FLAT && v <= D3DSHADE_PHONG;
    case D3DRS_SRCBLEND: case D3DRS_DESTBLEND: case D3DRS_SRCBLENDALPHA: case D3DRS_DESTBLENDALPHA:
      return ValidBlend(v);
    case D3DRS_CULLMODE: return v >= D3DCULL_NONE && v <= D3DCULL_CCW;
    case D3DRS_ZFUNC: case D3DRS_ALPHAFUNC: return ValidCmp(v);
    case D3DRS_BLENDOP: case D3DRS_BLENDOPALPHA: return v >= D3DBLENDOP_ADD && v <= D3DBLENDOP_MAX;
    case D3DRS_DIFFUSEMATERIALSOURCE: case D3DRS_SPECULARMATERIALSOURCE: case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
      return v <= D3DMCS_COLOR2;
    default: return true;
  }
}

// Shared by the setter and the getter of stage states, so a type not listed here is refused in
// both directions.
bool StageStateKnown(DWORD t) {
  switch (t) {
    case D3DTSS_COLOROP: case D3DTSS_COLORARG1: case D3DTSS_COLORARG2: case D3DTSS_ALPHAOP:
    case D3DTSS_ALPHAARG1: case D3DTSS_ALPHAARG2: case D3DTSS_TEXCOORDINDEX: case D3DTSS_TEXTURETRANSFORMFLAGS:
    case D3DTSS_COLORARG0: case D3DTSS_ALPHAARG0: case D3DTSS_RESULTARG: case D3DTSS_CONSTANT:
      return true;
    default:
      return false;
  }
}

bool StageValueValid(DWORD t, DWORD v) {
  switch (t) {
    case D3DTSS_COLOROP: case D3DTSS_ALPHAOP:
      return v >= D3DTOP_DISABLE && v <= D3DTOP_SUBTRACT && v != 9;
    case D3DTSS_COLORARG0: case D3DTSS_COLORARG1: case D3DTSS_COLORARG2: case D3DTSS_ALPHAARG0:
    case D3DTSS_ALPHAARG1: case D3DTSS_ALPHAARG2: case D3DTSS_RESULTARG:
      // An argument is a source in the low bits plus optional modifier bits. The source may go up
      // to D3DTA_CONSTANT, and no bit outside the source mask and the two modifiers may be set.
      // D3DTA_TEXTURE | D3DTA_COMPLEMENT, 0x12, passes: its source is 2 and the remaining 0x10 is
      // an allowed modifier.
      return (v & D3DTA_SELECTMASK) <= D3DTA_CONSTANT &&
             (v & ~DWORD(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) == 0;
    default:
      return true;
  }
}

}  // namespace

// ---- Construction and lifetime -----------------------------------------------------

Device::Device(Direct3D* d3d_, const D3DPRESENT_PARAMETERS& pp_, DWORD behavior_, HWND focus_)
    : d3d(d3d_), pp(pp_), behavior(behavior_), focus(focus_) {
  // The device keeps its parent Direct3D object referenced for its whole life; Retire() gives this
  // reference back.
  ++d3d->refs;
  // At least one back buffer is required, because backBuffers[0] is bound as the render target
  // further down without a check. The parameters must therefore arrive with BackBufferCount
  // already made 1 or more.
  for (UINT i = 0; i < pp.BackBufferCount; ++i) {
    auto* bb = new Surface(this, pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat, D3DPOOL_DEFAULT,
                           D3DUSAGE_RENDERTARGET, (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
    backBuffers.push_back(bb);
  }
  if (pp.EnableAutoDepthStencil)
    autoDepth = new Surface(this, pp.BackBufferWidth, pp.BackBufferHeight, pp.AutoDepthStencilFormat,
                            D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, false);

  auto& rs = st.rs;
  // Depth testing starts on only when the device made its own depth surface. A program that binds
  // one later through SetDepthStencilSurface has to enable it itself.
  rs[D3DRS_ZENABLE] = pp.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  for (DWORD i = 0; i < st.stages.size(); ++i) {
    auto& t = st.stages[i].tss;
    // Only stage 0 is active at first: it multiplies the texture colour by the current colour,
    // which at stage 0 is the diffuse one, and takes alpha from the texture alone. The disabled
    // colour operation ends the cascade at stage 1.
    t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    // Stage i reads texture coordinate set i unless the program redirects it.
    t[D3DTSS_TEXCOORDINDEX] = i;
  }
  for (auto& s : st.samplers) {
    s.ss[D3DSAMP_ADDRESSU] = s.ss[D3DSAMP_ADDRESSV] = s.ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s.ss[D3DSAMP_MAGFILTER] = s.ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s.ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    s.ss[D3DSAMP_MAXANISOTROPY] = 1;
  }
  st.world = st.view = st.projection = Identity();
  for (auto& m : st.textureTransforms) m = Identity();
  // The bindings take references of their own, on top of the ones held by backBuffers and
  // autoDepth, so that a program can bind another target without destroying the back buffer. The
  // target must be bound before ResetViewportToTarget(), which reads its size.
  SetRef(st.renderTarget, backBuffers[0]);
  SetRef(st.depth, autoDepth);
  ResetViewportToTarget();
  Register(this);
}

std::string Device::Describe() const {
  return "device " + std::to_string(pp.BackBufferWidth) + "x" + std::to_string(pp.BackBufferHeight);
}

// The viewport covers the whole current target with the full depth range. It needs a bound render
// target, which holds from the constructor until Retire(), because SetRenderTarget refuses null.
void Device::ResetViewportToTarget() {
  st.viewport = D3DVIEWPORT9{0, 0, st.renderTarget->px.width, st.renderTarget->px.height, 0.0f, 1.0f};
}

// Tears the device down in a fixed order: its bindings, its own surfaces, the search for objects
// the program still references, the reference on the parent, and last the leak report. Searching
// before the device has let go of its own references would report objects that only the device was
// holding.
void Device::Retire() {
  // What the device holds itself goes first: bindings, then its own surfaces.
  for (auto*& t : st.textures)
    if (t) t->Release(), t = nullptr;
  if (st.stream) st.stream->Release(), st.stream = nullptr;
  if (st.renderTarget) st.renderTarget->Release(), st.renderTarget = nullptr;
  if (st.depth) st.depth->Release(), st.depth = nullptr;
  // This drops only the device's own reference. A back buffer the program got from GetBackBuffer
  // and never released survives this and turns up in the list below.
  for (Surface* b : backBuffers) b->Release();
  backBuffers.clear();
  if (autoDepth) autoDepth->Release(), autoDepth = nullptr;
  st.lights.clear();

  std::string leaked;
  int count = 0;
  for (Tracked* t : M().live) {
    // The live list covers the whole process, so objects of other devices are skipped.
    if (t->owner != this) continue;
    // Builds entries such as "texture 400x300 A8R8G8B8 (2 references)", joined by "; ". The
    // count++ test leaves the separator out before the first one.
    leaked += (count++ ? "; " : "") + t->Describe() + " (" + std::to_string(t->refs) +
              (t->refs == 1 ? " reference)" : " references)");
  }
  // The pointer is cleared before the parent is released, so this device no longer points at an
  // object that the release may end.
  Direct3D* parent = d3d;
  d3d = nullptr;
  parent->Release();
  if (count)
    Stop("d3d9 object leaked",
         std::to_string(count) + (count == 1 ? " object" : " objects") + " of the released device: " + leaked);
}

// Answers for the device interface only; every other identifier, IUnknown's included, sets the
// output to null and returns E_NOINTERFACE. The count is raised directly, as the lock is already
// held.
HRESULT Device::QueryInterface(REFIID riid, void** ppv) {
  Guard g(M().mu);
  CheckAlive(this, "QueryInterface");
  if (!ppv) return E_POINTER;
  if (riid == IID_IDirect3DDevice9) {
    *ppv = static_cast<IDirect3DDevice9*>(this);
    ++refs;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
ULONG Device::AddRef() { return AddRefOf(this); }
ULONG Device::Release() { return ReleaseOf(this); }

// A live device reports itself ready every time; the lost and not-reset results are not produced
// here.
HRESULT Device::TestCooperativeLevel() {
  Guard g(M().mu);
  CheckAlive(this, "TestCooperativeLevel");
  return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** pp3) {
  Guard g(M().mu);
  CheckAlive(this, "GetDirect3D");
  if (!pp3) return D3DERR_INVALIDCALL;
  // The caller receives a reference of its own and has to release it, separately from the one the
  // device holds.
  ++d3d->refs;
  *pp3 = d3d;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) {
  Guard g(M().mu);
  CheckAlive(this, "GetDeviceCaps");
  if (!pCaps) return D3DERR_INVALIDCALL;
  HRESULT hr;
  // A failure set with FailStep for DeviceCaps leaves the caller's structure untouched. It is a
  // different step from AdapterCaps, so a test can let the adapter's query succeed and this one
  // fail.
  if (StepFails(test::Step::DeviceCaps, &hr)) return hr;
  *pCaps = CapsFor(D3DDEVTYPE_HAL);
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** out) {
  Guard g(M().mu);
  CheckAlive(this, "GetBackBuffer");
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // There is only swap chain 0, and its buffers are numbered from 0 to the back buffer count less
  // one. The output is already null here, so a caller that ignores the error does not go on with
  // an old pointer.
  if (iSwapChain != 0 || iBackBuffer >= backBuffers.size() || Type != D3DBACKBUFFER_TYPE_MONO)
    return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::GetBackBuffer, &hr)) return hr;
  // The caller must release this reference; otherwise the surface is named as leaked when the
  // device goes away.
  backBuffers[iBackBuffer]->AddRef();
  *out = backBuffers[iBackBuffer];
  return D3D_OK;
}

// No pixels are moved and the window argument is ignored: a successful call only raises the
// present count, and the back buffer keeps its contents.
HRESULT Device::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND, const RGNDATA* pDirtyRegion) {
  Guard g(M().mu);
  CheckAlive(this, "Present");
  // Rectangles and dirty regions belong to the copy swap effect only.
  if (pp.SwapEffect != D3DSWAPEFFECT_COPY && (pSourceRect || pDestRect || pDirtyRegion)) return D3DERR_INVALIDCALL;
  // Presenting between BeginScene and EndScene is refused, so a frame has to close its scene
  // first.
  if (inScene) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::Present, &hr)) return hr;
  ++M().counts.present;
  return D3D_OK;
}

// ---- Resources ------------------------------------------------------------------------

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DTexture9** out, HANDLE* pSharedHandle) {
  // The arguments are checked first, then the adapter's capabilities, then the injected failures,
  // and only then is the texture made. A call refused for its arguments thus never reaches
  // CallFails, and the output stays null on every failure after the null check.
  Guard g(M().mu);
  CheckAlive(this, "CreateTexture");
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (pSharedHandle) return D3DERR_INVALIDCALL;
  if (Width == 0 || Height == 0) return D3DERR_INVALIDCALL;
  if (Pool < D3DPOOL_DEFAULT || Pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (Usage & ~DWORD(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP)) return D3DERR_INVALIDCALL;
  // Render targets and dynamic textures can live in the default pool only.
  if ((Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC)) && Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (!IsColorFormat(Format)) return D3DERR_INVALIDCALL;
  const D3DCAPS9& caps = M().caps;
  // Scratch textures skip the size and shape limits of the adapter, since the device cannot use
  // them: SetTexture refuses that pool.
  if (Pool != D3DPOOL_SCRATCH) {
    if (Width > caps.MaxTextureWidth || Height > caps.MaxTextureHeight) return D3DERR_INVALIDCALL;
    if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && Width != Height) return D3DERR_INVALIDCALL;
    // With the POW2 capability set, a 400 × 300 texture passes only if NONPOW2CONDITIONAL is set
    // too and Levels is exactly 1. Levels = 0, the request for a full chain, is refused as well,
    // because this test runs before 0 is replaced by the real count.
    if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && (!IsPow2(Width) || !IsPow2(Height))) {
      // Conditional support covers single-level textures only.
      if (!(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) || Levels != 1) return D3DERR_INVALIDCALL;
    }
  }
  UINT full = FullChain(Width, Height);
  // More levels than the chain can hold is an error, not clamped: a 400 × 300 texture accepts 1 to
  // 9, and 0 stands for all 9.
  if (Levels > full) return D3DERR_INVALIDCALL;
  if (Levels == 0) Levels = full;
  HRESULT hr;
  if (CallFails(test::Call::CreateTexture, &hr)) return hr;
  *out = new Texture(this, Width, Height, Levels, Usage, Format, Pool);
  return D3D_OK;
}

// Follows the order of CreateTexture: null the output, check the arguments, ask for an injected
// failure, then allocate.
HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool, IDirect3DVertexBuffer9** out,
                                   HANDLE* pSharedHandle) {
  Guard g(M().mu);
  CheckAlive(this, "CreateVertexBuffer");
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (pSharedHandle || Length == 0) return D3DERR_INVALIDCALL;
  if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_MANAGED && Pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (Usage & ~DWORD(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP))
    return D3DERR_INVALIDCALL;
  // The managed pool does not combine with dynamic usage; the default and system memory pools do.
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // An FVF of 0 makes a buffer without a declared format, and its length is then free. Otherwise
  // the format must be one FvfSize knows, and the buffer must hold at least one vertex: with
  // 24-byte vertices a length of 20 is refused.
  if (FVF != 0) {
    UINT size = FvfSize(FVF);
    if (size == 0 || Length < size) return D3DERR_INVALIDCALL;
  }
  HRESULT hr;
  if (CallFails(test::Call::CreateVertexBuffer, &hr)) return hr;
  *out = new VertexBuffer(this, Length, Usage, FVF, Pool);
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                   DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** out,
                                   HANDLE* pSharedHandle) {
  Guard g(M().mu);
  CheckAlive(this, "CreateRenderTarget");
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (pSharedHandle || Width == 0 || Height == 0 || !IsColorFormat(Format)) return D3DERR_INVALIDCALL;
  // Multisampling is not offered, and the two results tell why: a lockable multisampled target is
  // an invalid request in itself, while one that is not lockable is merely unavailable.
  if (MultiSample != D3DMULTISAMPLE_NONE) return Lockable ? D3DERR_INVALIDCALL : D3DERR_NOTAVAILABLE;
  if (MultisampleQuality != 0) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::CreateRenderTarget, &hr)) return hr;
  *out = new Surface(this, Width, Height, Format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, Lockable != FALSE);
  return D3D_OK;
}

// The surface is made lockable and with no usage bits. Lacking D3DUSAGE_RENDERTARGET, it can be
// bound by neither SetRenderTarget nor read by GetRenderTargetData; in system memory it serves as
// the source of UpdateSurface or the destination of GetRenderTargetData.
HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** out, HANDLE* pSharedHandle) {
  Guard g(M().mu);
  CheckAlive(this, "CreateOffscreenPlainSurface");
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (pSharedHandle || Width == 0 || Height == 0 || !IsColorFormat(Format)) return D3DERR_INVALIDCALL;
  // Plain surfaces cannot be managed.
  if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_SYSTEMMEM && Pool != D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::CreateOffscreenPlainSurface, &hr)) return hr;
  *out = new Surface(this, Width, Height, Format, Pool, 0, true);
  return D3D_OK;
}

// Copies upwards only, from system memory to the default pool, without scaling or format
// conversion. GetRenderTargetData is the way back.
HRESULT Device::UpdateSurface(IDirect3DSurface9* pSource, const RECT* pSourceRect, IDirect3DSurface9* pDest,
                              const POINT* pDestPoint) {
  Guard g(M().mu);
  CheckAlive(this, "UpdateSurface");
  if (!pSource || !pDest) return D3DERR_INVALIDCALL;
  Surface* src = AsSurface(pSource);
  Surface* dst = AsSurface(pDest);
  // Checked before the owner, pool and size are read, so that a stale pointer is reported as a use
  // after release and not as an ordinary invalid call.
  if (!SurfaceAlive(src) || !SurfaceAlive(dst)) Stop("d3d9 use after release", "UpdateSurface with a released surface");
  if (src->owner != this || dst->owner != this) return D3DERR_INVALIDCALL;
  if (src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->px.format != dst->px.format || !IsColorFormat(src->px.format)) return D3DERR_INVALIDCALL;
  // A surface that is busy on either side blocks the copy.
  if (src->Busy() || dst->Busy()) return D3DERR_INVALIDCALL;
  RECT r = pSourceRect ? *pSourceRect : RECT{0, 0, static_cast<LONG>(src->px.width), static_cast<LONG>(src->px.height)};
  // An empty, inverted or partly outside source rectangle is refused, not clipped. The right and
  // bottom edges are exclusive, so right may equal the width.
  if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
      r.right > static_cast<LONG>(src->px.width) || r.bottom > static_cast<LONG>(src->px.height))
    return D3DERR_INVALIDCALL;
  POINT at = pDestPoint ? *pDestPoint : POINT{0, 0};
  LONG w = r.right - r.left, h = r.bottom - r.top;
  if (at.x < 0 || at.y < 0 || at.x + w > static_cast<LONG>(dst->px.width) || at.y + h > static_cast<LONG>(dst->px.height))
    return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::UpdateSurface, &hr)) return hr;
  // Copies row by row, as the two surfaces may differ in width. The factor 4 is the pixel size in
  // bytes, which relies on the colour formats admitted above taking 32 bits; w is in pixels.
  for (LONG y = 0; y < h; ++y)
    std::memcpy(dst->px.Row32(static_cast<UINT>(at.y + y)) + at.x, src->px.Row32(static_cast<UINT>(r.top + y)) + r.left,
                static_cast<size_t>(w) * 4);
  ++M().counts.updateSurface;
  return D3D_OK;
}

// Reads a render target back into system memory. It takes whole surfaces only, so the destination
// must match in width, height and format.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) {
  Guard g(M().mu);
  CheckAlive(this, "GetRenderTargetData");
  if (!pRenderTarget || !pDestSurface) return D3DERR_INVALIDCALL;
  Surface* src = AsSurface(pRenderTarget);
  Surface* dst = AsSurface(pDestSurface);
  if (!SurfaceAlive(src) || !SurfaceAlive(dst))
    Stop("d3d9 use after release", "GetRenderTargetData with a released surface");
  if (src->owner != this || dst->owner != this) return D3DERR_INVALIDCALL;
  // A surface qualifies by its usage bit, not by being bound, so a target that has already been
  // replaced can still be read.
  if (!(src->usage & D3DUSAGE_RENDERTARGET) || src->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (dst->pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  if (src->px.width != dst->px.width || src->px.height != dst->px.height || src->px.format != dst->px.format)
    return D3DERR_INVALIDCALL;
  if (src->Busy() || dst->Busy()) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::GetRenderTargetData, &hr)) return hr;
  // The equal size and format checked above are what allow the whole pixel store to be assigned at
  // once.
  dst->px.bytes = src->px.bytes;
  ++M().counts.getRenderTargetData;
  return D3D_OK;
}

// Binds target 0 and nothing else. A failed call leaves both the old target and the viewport as
// they were.
HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* pRenderTarget) {
  Guard g(M().mu);
  CheckAlive(this, "SetRenderTarget");
  if (index >= M().caps.NumSimultaneousRTs && index != 0) return D3DERR_INVALIDCALL;
  if (index != 0) return D3DERR_INVALIDCALL;  // one target at a time here
  if (!pRenderTarget) return D3DERR_INVALIDCALL;  // target 0 cannot be unset
  Surface* s = AsSurface(pRenderTarget);
  if (!SurfaceAlive(s)) Stop("d3d9 use after release", "SetRenderTarget with a released surface");
  if (s->owner != this || !(s->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::SetRenderTarget, &hr)) return hr;
  SetRef(st.renderTarget, s);
  // Changing the target discards any viewport the program had set, so SetViewport has to come
  // after this call. It must follow SetRef, since the size is read from the new target. This also
  // keeps the viewport inside the target.
  ResetViewportToTarget();
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** out) {
  Guard g(M().mu);
  CheckAlive(this, "GetRenderTarget");
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Slots 1 to 3 count as existing but empty and answer D3DERR_NOTFOUND; higher numbers are
  // invalid.
  if (index != 0) return index < 4 ? D3DERR_NOTFOUND : D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::GetRenderTarget, &hr)) return hr;
  st.renderTarget->AddRef();
  *out = st.renderTarget;
  return D3D_OK;
}

// Null is allowed here, unlike for the render target: it unbinds the depth surface, after which
// drawing still works but Clear refuses D3DCLEAR_ZBUFFER. The surface's size is compared with the
// target's only when something is drawn.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) {
  Guard g(M().mu);
  CheckAlive(this, "SetDepthStencilSurface");
  Surface* s = pNewZStencil ? AsSurface(pNewZStencil) : nullptr;
  if (s && !SurfaceAlive(s)) Stop("d3d9 use after release", "SetDepthStencilSurface with a released surface");
  if (s && (s->owner != this || !(s->usage & D3DUSAGE_DEPTHSTENCIL))) return D3DERR_INVALIDCALL;
  SetRef(st.depth, s);
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** out) {
  Guard g(M().mu);
  CheckAlive(this, "GetDepthStencilSurface");
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // No depth surface is an ordinary state with a result of its own, not an invalid call.
  if (!st.depth) return D3DERR_NOTFOUND;
  st.depth->AddRef();
  *out = st.depth;
  return D3D_OK;
}

// ---- Scenes and clears ------------------------------------------------------------------

HRESULT Device::BeginScene() {
  Guard g(M().mu);
  CheckAlive(this, "BeginScene");
  // Scenes do not nest. An injected failure below leaves inScene false, so the draws that follow
  // are refused as well.
  if (inScene) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::BeginScene, &hr)) return hr;
  inScene = true;
  ++M().counts.beginScene;
  return D3D_OK;
}

// Has no injectable failure: once a scene is open, ending it succeeds.
HRESULT Device::EndScene() {
  Guard g(M().mu);
  CheckAlive(this, "EndScene");
  if (!inScene) return D3DERR_INVALIDCALL;
  inScene = false;
  ++M().counts.endScene;
  return D3D_OK;
}

// Fills the colour target, the depth surface or both within the viewport. It does not ask for an
// open scene, unlike drawing. The stencil argument is unnamed because stencil clears are refused.
HRESULT Device::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD) {
  Guard g(M().mu);
  CheckAlive(this, "Clear");
  // The count and the pointer must agree: zero rectangles with null, or a nonzero count with an
  // array.
  if ((Count == 0) != (pRects == nullptr)) return D3DERR_INVALIDCALL;
  if (Flags == 0 || (Flags & ~DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
  if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !st.depth) return D3DERR_INVALIDCALL;
  if (Flags & D3DCLEAR_STENCIL) return D3DERR_INVALIDCALL;  // D16 has no stencil
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused too.
  if ((Flags & D3DCLEAR_ZBUFFER) && !(Z >= 0.0f && Z <= 1.0f)) return D3DERR_INVALIDCALL;
  if ((Flags & D3DCLEAR_TARGET) && st.renderTarget->Busy()) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::Clear, &hr)) return hr;

  // The viewport bounds every clear; the rectangles narrow it.
  const D3DVIEWPORT9& vp = st.viewport;
  std::vector<RECT> areas;
  RECT view{static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
            static_cast<LONG>(vp.Y + vp.Height)};
  if (Count == 0) {
    areas.push_back(view);
  } else {
    for (DWORD i = 0; i < Count; ++i) {
      // Each rectangle is cut to the viewport: with a viewport from 0 to 400, x from 350 to 500
      // becomes 350 to 400.
      RECT r{std::max(pRects[i].x1, view.left), std::max(pRects[i].y1, view.top), std::min(pRects[i].x2, view.right),
             std::min(pRects[i].y2, view.bottom)};
      // A rectangle wholly outside the viewport leaves nothing and is dropped; the call still
      // succeeds and counts as a clear.
      if (r.left < r.right && r.top < r.bottom) areas.push_back(r);
    }
  }
  Surface* rt = st.renderTarget;
  // X8R8G8B8 has no alpha channel, so the unused byte is stored as opaque: a colour of 0x00102030
  // is written as 0xFF102030. Other formats keep the alpha they are given.
  uint32_t color = rt->px.format == D3DFMT_X8R8G8B8 ? (Color | 0xFF000000u) : Color;
  // Depth is stored in 16 bits, with 0..1 spread over 0..65535 and rounded to nearest: 1.0 gives
  // 65535, and 0.5 gives 32767.5, which rounds to 32768.
  auto depthValue = static_cast<uint16_t>(std::lround(static_cast<double>(Z) * 65535.0));
  for (const RECT& r : areas) {
    if (Flags & D3DCLEAR_TARGET) {
      LONG right = std::min<LONG>(r.right, static_cast<LONG>(rt->px.width));
      LONG bottom = std::min<LONG>(r.bottom, static_cast<LONG>(rt->px.height));
      for (LONG y = r.top; y < bottom; ++y) std::fill(rt->px.Row32(y) + r.left, rt->px.Row32(y) + right, color);
    }
    if (Flags & D3DCLEAR_ZBUFFER) {
      Pixels& z = st.depth->px;
      LONG right = std::min<LONG>(r.right, static_cast<LONG>(z.width));
      LONG bottom = std::min<LONG>(r.bottom, static_cast<LONG>(z.height));
      for (LONG y = r.top; y < bottom; ++y) std::fill(z.Row16(y) + r.left, z.Row16(y) + right, depthValue);
    }
  }
  ++M().counts.clear;
  return D3D_OK;
}

// ---- Fixed-function state ---------------------------------------------------------------

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  Guard g(M().mu);
  CheckAlive(this, "SetTransform");
  if (!pMatrix) return D3DERR_INVALIDCALL;
  DWORD s = State;
  // The state number picks the slot: view, projection, eight texture matrices, and world. World
  // matrices past the first, 257 to 511, are accepted and dropped, so a program that sets them
  // gets D3D_OK without any stored effect.
  if (s == D3DTS_VIEW) st.view = *pMatrix;
  else if (s == D3DTS_PROJECTION) st.projection = *pMatrix;
  else if (s >= D3DTS_TEXTURE0 && s < D3DTS_TEXTURE0 + 8) st.textureTransforms[s - D3DTS_TEXTURE0] = *pMatrix;
  else if (s == static_cast<DWORD>(D3DTS_WORLD)) st.world = *pMatrix;
  else if (s > static_cast<DWORD>(D3DTS_WORLD) && s < 512) {}  // blending matrices: kept by no draw here
  else return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// Mirrors SetTransform except for the further world matrices: nothing was stored for them, so
// asking for one is an invalid call.
HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
  Guard g(M().mu);
  CheckAlive(this, "GetTransform");
  if (!pMatrix) return D3DERR_INVALIDCALL;
  DWORD s = State;
  if (s == D3DTS_VIEW) *pMatrix = st.view;
  else if (s == D3DTS_PROJECTION) *pMatrix = st.projection;
  else if (s >= D3DTS_TEXTURE0 && s < D3DTS_TEXTURE0 + 8) *pMatrix = st.textureTransforms[s - D3DTS_TEXTURE0];
  else if (s == static_cast<DWORD>(D3DTS_WORLD)) *pMatrix = st.world;
  else return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// Accepts only a viewport that lies wholly inside the current target; nothing is clipped to fit.
HRESULT Device::SetViewport(const D3DVIEWPORT9* v) {
  Guard g(M().mu);
  CheckAlive(this, "SetViewport");
  if (!v) return D3DERR_INVALIDCALL;
  const Pixels& rt = st.renderTarget->px;
  if (v->Width == 0 || v->Height == 0) return D3DERR_INVALIDCALL;
  // The sizes are compared with the room left after X and Y, not by adding, so huge values cannot
  // wrap around. On a target 400 wide, X = 100 leaves 300, and a width of 301 is refused. X must
  // be below the width first, or the subtraction itself would wrap.
  if (v->X >= rt.width || v->Y >= rt.height || v->Width > rt.width - v->X || v->Height > rt.height - v->Y)
    return D3DERR_INVALIDCALL;
  // Both depths must lie in 0..1, and NaN fails the test. Their order is not checked, so MinZ may
  // be greater than MaxZ.
  if (!(v->MinZ >= 0.0f && v->MinZ <= 1.0f && v->MaxZ >= 0.0f && v->MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
  st.viewport = *v;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* v) {
  Guard g(M().mu);
  CheckAlive(this, "GetViewport");
  if (!v) return D3DERR_INVALIDCALL;
  *v = st.viewport;
  return D3D_OK;
}

// The material is copied, so later changes to the caller's structure take effect only through
// another call.
HRESULT Device::SetMaterial(const D3DMATERIAL9* m) {
  Guard g(M().mu);
  CheckAlive(this, "SetMaterial");
  if (!m) return D3DERR_INVALIDCALL;
  st.material = *m;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m) {
  Guard g(M().mu);
  CheckAlive(this, "GetMaterial");
  if (!m) return D3DERR_INVALIDCALL;
  *m = st.material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD Index, const D3DLIGHT9* l) {
  Guard g(M().mu);
  CheckAlive(this, "SetLight");
  if (!l) return D3DERR_INVALIDCALL;
  if (l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  // Spot and directional lights need a direction; a point light shines all round, so its direction
  // is not looked at.
  if (l->Type != D3DLIGHT_POINT && l->Direction.x == 0 && l->Direction.y == 0 && l->Direction.z == 0)
    return D3DERR_INVALIDCALL;
  // The range matters for point and spot lights only. The negated comparison turns away NaN along
  // with negative values.
  if (l->Type != D3DLIGHT_DIRECTIONAL && !(l->Range >= 0.0f)) return D3DERR_INVALIDCALL;
  // Replaces the properties only. The slot's enabled flag is left alone, so a light that is on can
  // be changed without enabling it again.
  st.lights[Index].light = *l;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD Index, D3DLIGHT9* l) {
  Guard g(M().mu);
  CheckAlive(this, "GetLight");
  auto it = st.lights.find(Index);
  if (!l || it == st.lights.end()) return D3DERR_INVALIDCALL;
  *l = it->second.light;
  return D3D_OK;
}

// Turns a light on or off, within the adapter's limit on active lights.
HRESULT Device::LightEnable(DWORD Index, BOOL Enable) {
  Guard g(M().mu);
  CheckAlive(this, "LightEnable");
  auto it = st.lights.find(Index);
  if (it == st.lights.end()) {
    // Enabling a light never set makes the default one: white, directional, along +z.
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
    l.Direction = D3DVECTOR{0, 0, 1};
    // The slot is made switched off, and before the limit is tested. Even a call that is refused
    // below, or one that disables an unknown index, therefore leaves a default light that GetLight
    // can return.
    it = st.lights.emplace(Index, LightSlot{l, false}).first;
  }
  if (Enable) {
    int active = 0;
    // Leaves this index out of the count, so enabling a light that is already on succeeds even at
    // the limit. With a limit of 8, a ninth different light is refused.
    for (const auto& [i, slot] : st.lights) active += (slot.enabled && i != Index) ? 1 : 0;
    if (active >= static_cast<int>(M().caps.MaxActiveLights)) return D3DERR_INVALIDCALL;
  }
  it->second.enabled = Enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD Index, BOOL* pEnable) {
  Guard g(M().mu);
  CheckAlive(this, "GetLightEnable");
  auto it = st.lights.find(Index);
  if (!pEnable || it == st.lights.end()) return D3DERR_INVALIDCALL;
  *pEnable = it->second.enabled ? TRUE : FALSE;
  return D3D_OK;
}

// State and value are both checked before anything is written, so a refused call keeps the
// previous value.
HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  Guard g(M().mu);
  CheckAlive(this, "SetRenderState");
  if (!RenderStateKnown(State) || !RenderStateValueValid(State, Value)) return D3DERR_INVALIDCALL;
  st.rs[State] = Value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
  Guard g(M().mu);
  CheckAlive(this, "GetRenderState");
  if (!pValue || !RenderStateKnown(State)) return D3DERR_INVALIDCALL;
  *pValue = st.rs[State];
  return D3D_OK;
}

// Binds a texture to a stage, or clears the stage when given null. The checks on the owner and
// pool come before the injected failure, and a call that fails keeps the old binding.
HRESULT Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  Guard g(M().mu);
  CheckAlive(this, "SetTexture");
  if (Stage >= st.textures.size()) return D3DERR_INVALIDCALL;
  auto* t = static_cast<Texture*>(static_cast<IDirect3DTexture9*>(pTexture));
  if (t) {
    CheckAlive(t, "SetTexture");
    if (t->owner != this) return D3DERR_INVALIDCALL;
    // Textures in system memory or the scratch pool cannot be sampled.
    if (t->pool == D3DPOOL_SYSTEMMEM || t->pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  }
  HRESULT hr;
  if (CallFails(test::Call::SetTexture, &hr)) return hr;
  // The new texture is referenced before the old one is released, which keeps a texture alive when
  // it is bound again to the stage it already occupies.
  if (t) t->AddRef();
  if (st.textures[Stage]) st.textures[Stage]->Release();
  st.textures[Stage] = t;
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD Stage, IDirect3DBaseTexture9** out) {
  Guard g(M().mu);
  CheckAlive(this, "GetTexture");
  if (!out || Stage >= st.textures.size()) return D3DERR_INVALIDCALL;
  *out = st.textures[Stage];
  // The caller owns this reference. An empty stage gives null together with D3D_OK.
  if (*out) (*out)->AddRef();
  return D3D_OK;
}

// Checks the stage, the type and then the value, all before storing, so the indexing below stays
// in range.
HRESULT Device::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  Guard g(M().mu);
  CheckAlive(this, "SetTextureStageState");
  if (Stage >= st.stages.size() || !StageStateKnown(Type) || !StageValueValid(Type, Value)) return D3DERR_INVALIDCALL;
  st.stages[Stage].tss[Type] = Value;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
  Guard g(M().mu);
  CheckAlive(this, "GetTextureStageState");
  if (!pValue || Stage >= st.stages.size() || !StageStateKnown(Type)) return D3DERR_INVALIDCALL;
  *pValue = st.stages[Stage].tss[Type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  Guard g(M().mu);
  CheckAlive(this, "SetSamplerState");
  if (Sampler >= st.samplers.size() || Type < D3DSAMP_ADDRESSU || Type > D3DSAMP_MAXANISOTROPY)
    return D3DERR_INVALIDCALL;
  // Only address modes and filters have their values checked. Address modes run from
  // D3DTADDRESS_WRAP to D3DTADDRESS_BORDER; filters need just an upper bound, because D3DTEXF_NONE
  // is 0. The remaining types, such as the border colour, take any value.
  if ((Type == D3DSAMP_ADDRESSU || Type == D3DSAMP_ADDRESSV || Type == D3DSAMP_ADDRESSW) &&
      (Value < D3DTADDRESS_WRAP || Value > D3DTADDRESS_BORDER))
    return D3DERR_INVALIDCALL;
  if ((Type == D3DSAMP_MAGFILTER || Type == D3DSAMP_MINFILTER || Type == D3DSAMP_MIPFILTER) &&
      Value > D3DTEXF_ANISOTROPIC)
    return D3DERR_INVALIDCALL;
  st.samplers[Sampler].ss[Type] = Value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
  Guard g(M().mu);
  CheckAlive(this, "GetSamplerState");
  if (!pValue || Sampler >= st.samplers.size() || Type < D3DSAMP_ADDRESSU || Type > D3DSAMP_MAXANISOTROPY)
    return D3DERR_INVALIDCALL;
  *pValue = st.samplers[Sampler].ss[Type];
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD FVF) {
  Guard g(M().mu);
  CheckAlive(this, "SetFVF");
  // Zero is accepted as "no format" and stored, but Draw() then refuses to run until a real format
  // is set.
  if (FVF != 0 && FvfSize(FVF) == 0) return D3DERR_INVALIDCALL;
  st.fvf = FVF;
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* pFVF) {
  Guard g(M().mu);
  CheckAlive(this, "GetFVF");
  if (!pFVF) return D3DERR_INVALIDCALL;
  *pFVF = st.fvf;
  return D3D_OK;
}

// No shader is ever made by this device, so only the fixed function can be chosen.
HRESULT Device::SetVertexShader(IDirect3DVertexShader9* pShader) {
  Guard g(M().mu);
  CheckAlive(this, "SetVertexShader");
  // Null selects the fixed function, which is in force anyway, so there is nothing to store.
  return pShader ? D3DERR_INVALIDCALL : D3D_OK;
}

// Answers null with success, which tells a program saving its state that the fixed function is
// active.
HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader) {
  Guard g(M().mu);
  CheckAlive(this, "GetVertexShader");
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = nullptr;
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* pShader) {
  Guard g(M().mu);
  CheckAlive(this, "SetPixelShader");
  return pShader ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                UINT Stride) {
  Guard g(M().mu);
  CheckAlive(this, "SetStreamSource");
  if (StreamNumber >= std::max<DWORD>(1, M().caps.MaxStreams)) return D3DERR_INVALIDCALL;
  auto* vb = static_cast<VertexBuffer*>(pStreamData);
  if (vb) {
    CheckAlive(vb, "SetStreamSource");
    if (vb->owner != this) return D3DERR_INVALIDCALL;
    // Vertices are read as four-byte values, so the offset must be a multiple of 4. It is not
    // compared with the buffer's size here; DrawPrimitive does that.
    if (OffsetInBytes % 4 != 0) return D3DERR_INVALIDCALL;
  }
  // References the new buffer first, as in SetTexture, so that setting the same buffer with
  // another offset or stride does not destroy it.
  if (vb) vb->AddRef();
  if (st.stream) st.stream->Release();
  st.stream = vb;
  // Offset and stride are stored even when the buffer is null. The stride is not judged here;
  // Draw() compares it with the vertex size of the format in force at that time.
  st.streamOffset = OffsetInBytes;
  st.streamStride = Stride;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** out, UINT* pOffset, UINT* pStride) {
  Guard g(M().mu);
  CheckAlive(this, "GetStreamSource");
  if (!out || !pOffset || !pStride || StreamNumber != 0) return D3DERR_INVALIDCALL;
  *out = st.stream;
  // A bound buffer comes back with a reference the caller must release; with nothing bound, the
  // pointer is null and the call still succeeds.
  if (st.stream) st.stream->AddRef();
  *pOffset = st.streamOffset;
  *pStride = st.streamStride;
  return D3D_OK;
}

// ---- Drawing ----------------------------------------------------------------------------

namespace {
// A list uses three vertices per triangle, while a strip or fan needs two to start and one more
// for each triangle: 4 triangles take 12 vertices or 6. Zero marks a type that is not drawn, and
// Draw() relies on this to refuse points and lines.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}
}  // namespace

// The common path of both draw calls, which take the lock and check the device before they come
// here. It validates the whole request against the state in force, then hands it to RunPipeline.
// `available` is the number of bytes readable from `vertices`, before startVertex is applied.
HRESULT Device::Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const uint8_t* vertices, size_t available,
                     UINT stride, UINT startVertex) {
  if (!inScene) return D3DERR_INVALIDCALL;
  if (primitiveCount == 0 || primitiveCount > M().caps.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  // Points and lines are not drawn by this device.
  UINT count = VertexCount(type, primitiveCount);
  if (count == 0) return D3DERR_INVALIDCALL;
  UINT size = FvfSize(st.fvf);
  // A stride larger than the vertex is fine, the extra bytes being skipped; a smaller one would
  // make vertices overlap.
  if (st.fvf == 0 || size == 0 || stride < size) return D3DERR_INVALIDCALL;
  // The last vertex needs only its own size, not a full stride: 3 vertices of 24 bytes at stride
  // 32 need 2 × 32 + 24 = 88 bytes, not 96. The sum is done in 64 bits so that a large startVertex
  // cannot wrap past the check.
  if (static_cast<uint64_t>(startVertex + static_cast<uint64_t>(count) - 1) * stride + size > available)
    return D3DERR_INVALIDCALL;
  if (st.renderTarget->Busy() || (st.depth && st.depth->Busy())) return D3DERR_INVALIDCALL;
  // Every bound texture is checked, whether or not its stage is enabled, so a lock on one left
  // bound to an unused stage also stops the draw.
  for (Texture* t : st.textures)
    if (t && t->AnyBusy()) return D3DERR_INVALIDCALL;
  // The depth surface may be larger than the target but not smaller in either direction, because
  // each target pixel needs a depth value.
  if (st.depth && (st.depth->px.width < st.renderTarget->px.width || st.depth->px.height < st.renderTarget->px.height))
    return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::DrawPrimitive, &hr)) return hr;
  // The pointer is moved to the first vertex used, so RunPipeline counts from zero; startVertex is
  // passed along as well.
  RunPipeline(*this, type, primitiveCount, vertices + static_cast<size_t>(startVertex) * stride, stride, count,
              startVertex);
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
  Guard g(M().mu);
  CheckAlive(this, "DrawPrimitive");
  // Needs a bound buffer that is not locked: the program must unlock it before drawing from it.
  if (!st.stream || st.stream->locks > 0) return D3DERR_INVALIDCALL;
  const auto& bytes = st.stream->bytes;
  // Keeps the subtraction below from wrapping to a huge size. An offset equal to the size gets
  // through, leaves 0 bytes, and is then refused by the bounds check in Draw().
  if (st.streamOffset > bytes.size()) return D3DERR_INVALIDCALL;
  return Draw(PrimitiveType, PrimitiveCount, bytes.data() + st.streamOffset, bytes.size() - st.streamOffset,
              st.streamStride, StartVertex);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pData,
                                UINT Stride) {
  Guard g(M().mu);
  CheckAlive(this, "DrawPrimitiveUP");
  if (!pData) return D3DERR_INVALIDCALL;
  // The caller gives no buffer size, so the available bytes are taken to be count × Stride. The
  // bounds check in Draw() therefore holds whenever the stride covers a vertex, and the caller
  // must really supply that many bytes.
  UINT count = VertexCount(PrimitiveType, PrimitiveCount);
  HRESULT hr = Draw(PrimitiveType, PrimitiveCount, static_cast<const uint8_t*>(pData),
                    static_cast<size_t>(count) * Stride, Stride, 0);
  // Drawing from user memory unbinds stream 0, as on Windows.
  if (SUCCEEDED(hr) && st.stream) {
    // Happens only after a successful draw; a refused one leaves the stream bound. A program that
    // mixes the two draw calls must call SetStreamSource again before its next DrawPrimitive.
    st.stream->Release();
    st.stream = nullptr;
    st.streamOffset = st.streamStride = 0;
  }
  return hr;
}

}  // namespace platform::d3d9
