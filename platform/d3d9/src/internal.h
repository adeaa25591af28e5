// Objects behind the Direct3D 9 interfaces and the process-wide machine they live on.
//
// Locking: one recursive lock (Machine::mu) guards every object and the machine; each
// entry point takes it for its whole call, drawing included. Calls from several
// threads are therefore serialised, as a device made with D3DCREATE_MULTITHREADED is.
//
// Lifetime: an object whose last reference goes is marked dead and parked in the
// graveyard with its memory released, so a later call on it is reported as a stop
// instead of touching freed memory. The graveyard keeps the most recent 4,096.
#pragma once

#include <d3d9.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d9_test.h"
#include "platform/stop.h"

namespace platform::d3d9 {

class Device;
class Texture;

// Reference count, liveness and the description the ledger shows.
class Tracked {
 public:
  virtual ~Tracked() = default;
  virtual std::string Describe() const = 0;
  // Called once, under the lock, when the last reference goes: drop owned memory and
  // references to other objects.
  virtual void Retire() {}
  ULONG refs = 1;
  bool dead = false;
  Device* owner = nullptr;  // the device that made it (null for the Direct3D object and devices)
};

struct Machine {
  std::recursive_mutex mu;
  D3DDISPLAYMODE mode{};
  D3DCAPS9 caps{};
  std::map<test::Step, HRESULT> failingSteps;
  struct CallRule {
    int countdown = 1;  // calls until the failing one (1 = the next)
    HRESULT result = D3DERR_INVALIDCALL;
    bool andLater = false;
  };
  std::map<test::Call, CallRule> callRules;
  std::vector<Tracked*> live;
  // Rings: past their limits the oldest entry goes as each new one comes, so a
  // long-running program holds the same amount once they are full.
  std::deque<std::unique_ptr<Tracked>> graveyard;
  std::deque<test::DeviceRequest> deviceRequests;
  std::deque<test::DrawRecord> draws;
  test::SceneCounts counts;
  bool stepEveryPixel = false;
};

Machine& M();
using Guard = std::lock_guard<std::recursive_mutex>;

void Register(Tracked* t);
// Takes a dead object off the live list into the graveyard (ownership passes).
void Bury(Tracked* t);
// True when the call must fail; `*hr` is then what it answers.
bool CallFails(test::Call call, HRESULT* hr);
bool StepFails(test::Step step, HRESULT* hr);
// A stop when `t` is dead.
void CheckAlive(const Tracked* t, const char* what, Where where = Where::Here());
const char* FormatName(D3DFORMAT f);

// AddRef/Release/QueryInterface shared by the interface implementations.
template <class Self>
ULONG AddRefOf(Self* self) {
  Guard g(M().mu);
  CheckAlive(self, "AddRef");
  return ++self->refs;
}
template <class Self>
ULONG ReleaseOf(Self* self) {
  Guard g(M().mu);
  CheckAlive(self, "Release");
  ULONG left = --self->refs;
  if (left == 0) {
    // Buried first, so a stop raised while retiring (a leak) leaves it accounted for.
    self->dead = true;
    Bury(self);
    self->Retire();
  }
  return left;
}

// ---- Pixels -------------------------------------------------------------------

// Storage of a surface: 32-bit colour (memory order B, G, R, A, rows `pitch` bytes
// apart) or 16-bit depth.
struct Pixels {
  UINT width = 0, height = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  INT pitch = 0;
  std::vector<uint8_t> bytes;
  void Allocate(UINT w, UINT h, D3DFORMAT f);
  uint32_t* Row32(UINT y) { return reinterpret_cast<uint32_t*>(bytes.data() + static_cast<size_t>(y) * pitch); }
  const uint32_t* Row32(UINT y) const {
    return reinterpret_cast<const uint32_t*>(bytes.data() + static_cast<size_t>(y) * pitch);
  }
  uint16_t* Row16(UINT y) { return reinterpret_cast<uint16_t*>(bytes.data() + static_cast<size_t>(y) * pitch); }
};

bool IsColorFormat(D3DFORMAT f);  // the formats colour resources can have here
bool IsDepthFormat(D3DFORMAT f);  // the formats depth buffers can have here

// ---- Resources ------------------------------------------------------------------

class Surface final : public IDirect3DSurface9, public Tracked {
 public:
  Surface(Device* device, UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, DWORD usage, bool lockable);
  // A level of a texture: its reference count is the texture's.
  Surface(Texture* container, UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, DWORD usage, bool lockable);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  D3DRESOURCETYPE GetType() override;
  HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
  HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetDC(HDC* phdc) override;
  HRESULT ReleaseDC(HDC hdc) override;

  std::string Describe() const override;
  void Retire() override;
  // Locked or its device context handed out: no other access.
  bool Busy() const { return locked || dc != nullptr; }
  bool Alive() const;

  Pixels px;
  D3DPOOL pool;
  DWORD usage;
  bool lockable;
  bool locked = false;
  Texture* container = nullptr;
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ dcOldBitmap = nullptr;
  void* dibBits = nullptr;
};

class Texture final : public IDirect3DTexture9, public Tracked {
 public:
  Texture(Device* device, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  D3DRESOURCETYPE GetType() override;
  DWORD GetLevelCount() override;
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect(UINT Level) override;

  std::string Describe() const override;
  void Retire() override;
  bool AnyBusy() const;

  D3DPOOL pool;
  DWORD usage;
  D3DFORMAT format;
  std::vector<std::unique_ptr<Surface>> levels;
};

class VertexBuffer final : public IDirect3DVertexBuffer9, public Tracked {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  D3DRESOURCETYPE GetType() override;
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

  std::string Describe() const override;
  void Retire() override;

  std::vector<uint8_t> bytes;
  DWORD usage, fvf;
  D3DPOOL pool;
  int locks = 0;
};

// ---- Direct3D object and device -------------------------------------------------

class Direct3D final : public IDirect3D9, public Tracked {
 public:
  Direct3D();
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  UINT GetAdapterCount() override;
  HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
  HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                          BOOL bWindowed) override;
  HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                            D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
  HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                 D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override;
  HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
  HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                       D3DPRESENT_PARAMETERS* pPresentationParameters,
                       IDirect3DDevice9** ppReturnedDeviceInterface) override;
  std::string Describe() const override { return "Direct3D object"; }
};

// The caps both GetDeviceCaps answer, with the fields the stand-in fills itself.
D3DCAPS9 CapsFor(D3DDEVTYPE type);

struct StageState {
  std::array<DWORD, 33> tss{};
};
struct SamplerState {
  std::array<DWORD, 14> ss{};
};
struct LightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};

class Device final : public IDirect3DDevice9, public Tracked {
 public:
  Device(Direct3D* d3d, const D3DPRESENT_PARAMETERS& pp, DWORD behavior, HWND focus);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT TestCooperativeLevel() override;
  HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
  HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
  HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                        IDirect3DSurface9** ppBackBuffer) override;
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                  const RGNDATA* pDirtyRegion) override;
  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                        IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                             IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
  HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                             DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                             HANDLE* pSharedHandle) override;
  HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                        IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
  HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
  HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
  HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
  HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
  HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
  HRESULT LightEnable(DWORD Index, BOOL Enable) override;
  HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
  HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
  HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
  HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                          UINT VertexStreamZeroStride) override;
  HRESULT SetFVF(DWORD FVF) override;
  HRESULT GetFVF(DWORD* pFVF) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                          UINT Stride) override;
  HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                          UINT* pStride) override;

  std::string Describe() const override;
  void Retire() override;

  // Everything the pipeline reads.
  struct State {
    std::array<DWORD, 256> rs{};
    std::array<StageState, 8> stages{};
    std::array<SamplerState, 16> samplers{};
    D3DMATRIX world{}, view{}, projection{};
    std::array<D3DMATRIX, 8> textureTransforms{};
    D3DVIEWPORT9 viewport{};
    D3DMATERIAL9 material{};
    std::map<DWORD, LightSlot> lights;
    DWORD fvf = 0;
    std::array<Texture*, 8> textures{};  // one reference each
    VertexBuffer* stream = nullptr;      // one reference
    UINT streamOffset = 0, streamStride = 0;
    Surface* renderTarget = nullptr;     // one reference
    Surface* depth = nullptr;            // one reference
  };
  State st;
  Direct3D* d3d;
  D3DPRESENT_PARAMETERS pp;
  DWORD behavior;
  HWND focus;
  std::vector<Surface*> backBuffers;  // one reference each, the device's own
  Surface* autoDepth = nullptr;       // one reference, the device's own
  bool inScene = false;

 private:
  HRESULT Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const uint8_t* vertices, size_t available, UINT stride,
               UINT startVertex);
  void ResetViewportToTarget();
};

// Draws `count` vertices (`stride` bytes apart, laid out by the state's FVF) as
// primitives of `type` into the device's render target; records the draw.
void RunPipeline(Device& device, D3DPRIMITIVETYPE type, UINT primitiveCount, const uint8_t* vertices, UINT stride,
                 UINT vertexCount, UINT startVertex);
// Bytes of one vertex in `fvf`; 0 for a format the pipeline cannot read.
UINT FvfSize(DWORD fvf);

}  // namespace platform::d3d9
