// Surfaces, textures and vertex buffers: memory, locks and device contexts.
#include <wingdi.h>

#include <cstring>

#include "internal.h"

namespace platform::d3d9 {

namespace {

std::string Size(UINT w, UINT h) { return std::to_string(w) + "x" + std::to_string(h); }

const char* PoolName(D3DPOOL p) {
  switch (p) {
    case D3DPOOL_DEFAULT: return "default pool";
    case D3DPOOL_MANAGED: return "managed pool";
    case D3DPOOL_SYSTEMMEM: return "system memory";
    case D3DPOOL_SCRATCH: return "scratch pool";
    default: return "pool ?";
  }
}

// The rectangle a lock covers; false when it does not lie inside the surface.
bool LockArea(const Pixels& px, const RECT* r, RECT* out) {
  if (!r) {
    *out = RECT{0, 0, static_cast<LONG>(px.width), static_cast<LONG>(px.height)};
    return true;
  }
  // An empty or inverted rectangle is refused along with one that leaves the surface. Right and
  // bottom are exclusive: on a 64x64 surface {0, 0, 64, 64} passes, while {10, 10, 10, 20} has no
  // width and fails. The checks on all four sides matter because LockRect turns left and top
  // straight into a byte offset.
  if (r->left < 0 || r->top < 0 || r->left >= r->right || r->top >= r->bottom ||
      r->right > static_cast<LONG>(px.width) || r->bottom > static_cast<LONG>(px.height))
    return false;
  *out = *r;
  return true;
}

// Shared by the GetDevice methods of all three resource kinds. The device handed out carries a new
// reference, which the caller has to release.
HRESULT DeviceOf(Tracked* t, IDirect3DDevice9** ppDevice) {
  if (!ppDevice) return D3DERR_INVALIDCALL;
  *ppDevice = t->owner;
  t->owner->AddRef();
  return D3D_OK;
}

}  // namespace

// ---- Surface ------------------------------------------------------------------------

Surface::Surface(Device* device, UINT w, UINT h, D3DFORMAT format, D3DPOOL pool_, DWORD usage_, bool lockable_)
    : pool(pool_), usage(usage_), lockable(lockable_) {
  // A surface made directly by the device has its own reference count and its own entry through
  // Register.
  owner = device;
  px.Allocate(w, h, format);
  Register(this);
}

Surface::Surface(Texture* texture, UINT w, UINT h, D3DFORMAT format, D3DPOOL pool_, DWORD usage_, bool lockable_)
    : pool(pool_), usage(usage_), lockable(lockable_), container(texture) {
  // A texture level copies its owner from the texture, so the texture must have set that first. It
  // is not registered: its lifetime and count are the texture's, and the texture registers once
  // for all its levels.
  owner = texture->owner;
  px.Allocate(w, h, format);
}

// A level has no life of its own, so its own dead flag is not consulted; it lives exactly as long
// as its texture does.
bool Surface::Alive() const { return container ? !container->dead : !dead; }

std::string Surface::Describe() const {
  std::string kind = (usage & D3DUSAGE_DEPTHSTENCIL) ? "depth surface " : (usage & D3DUSAGE_RENDERTARGET) ? "render target " : "surface ";
  return kind + Size(px.width, px.height) + " " + FormatName(px.format) + " in " + PoolName(pool);
}

// Gives up the memory but not the object. Width, height and format stay in px, so Describe can
// still name the surface. A context still open is torn down without copying its drawing back,
// which only ReleaseDC does.
void Surface::Retire() {
  if (dc) {
    // GDI does not delete a bitmap that is selected into a context, so the original one goes back
    // in before the DIB is deleted.
    SelectObject(dc, dcOldBitmap);
    DeleteDC(dc);
    DeleteObject(dib);
    dc = nullptr;
  }
  px.bytes.clear();
  // clear() alone keeps the vector's capacity; this asks for the memory back as well.
  px.bytes.shrink_to_fit();
}

HRESULT Surface::QueryInterface(REFIID riid, void** ppv) {
  Guard g(M().mu);
  // The check is aimed at the texture when there is one, since that is where a level's lifetime is
  // kept. The cast gives both branches of the conditional the common type Tracked*.
  CheckAlive(container ? static_cast<Tracked*>(container) : this, "QueryInterface");
  if (!ppv) return E_POINTER;
  if (riid == IID_IDirect3DSurface9 || riid == IID_IDirect3DResource9) {
    *ppv = static_cast<IDirect3DSurface9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG Surface::AddRef() {
  // References to a level count on the texture, so holding just a level pointer keeps the whole
  // texture and its other levels alive. Release must forward in the same way to keep the count
  // balanced.
  if (container) return container->AddRef();
  return AddRefOf(this);
}

ULONG Surface::Release() {
  if (container) return container->Release();
  return ReleaseOf(this);
}

HRESULT Surface::GetDevice(IDirect3DDevice9** ppDevice) {
  Guard g(M().mu);
  CheckAlive(container ? static_cast<Tracked*>(container) : this, "GetDevice");
  return DeviceOf(this, ppDevice);
}

D3DRESOURCETYPE Surface::GetType() { return D3DRTYPE_SURFACE; }

HRESULT Surface::GetDesc(D3DSURFACE_DESC* d) {
  Guard g(M().mu);
  CheckAlive(container ? static_cast<Tracked*>(container) : this, "GetDesc");
  if (!d) return D3DERR_INVALIDCALL;
  *d = D3DSURFACE_DESC{px.format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, px.width, px.height};
  return D3D_OK;
}

// Hands out a pointer straight into px.bytes, not a copy, so writes land in the surface at once
// and UnlockRect has nothing to transfer. Nothing is changed before the last check has passed.
HRESULT Surface::LockRect(D3DLOCKED_RECT* out, const RECT* r, DWORD flags) {
  Guard g(M().mu);
  CheckAlive(container ? static_cast<Tracked*>(container) : this, "LockRect");
  if (!out) return D3DERR_INVALIDCALL;
  if (!lockable || Busy()) return D3DERR_INVALIDCALL;
  // Discarding the old contents is allowed only for surfaces created with dynamic usage.
  if ((flags & D3DLOCK_DISCARD) && !(usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  RECT area;
  if (!LockArea(px, r, &area)) return D3DERR_INVALIDCALL;
  HRESULT hr;
  // Asked after the argument checks and before locked is set, so a failure from here leaves the
  // surface unlocked. Texture levels and standalone surfaces answer to separate call names.
  if (CallFails(container ? test::Call::TextureLockRect : test::Call::SurfaceLockRect, &hr)) return hr;
  UINT bpp = IsDepthFormat(px.format) ? 2 : 4;
  out->Pitch = px.pitch;
  // The pointer is to the rectangle's top left pixel, while Pitch remains that of the full
  // surface. With 4 bytes a pixel, a pitch of 256, left 3 and top 2, the offset is 2 * 256 + 3 * 4
  // = 524.
  out->pBits = px.bytes.data() + static_cast<size_t>(area.top) * px.pitch + static_cast<size_t>(area.left) * bpp;
  locked = true;
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  Guard g(M().mu);
  CheckAlive(container ? static_cast<Tracked*>(container) : this, "UnlockRect");
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  return D3D_OK;
}

// Lends out a memory context over a temporary DIB holding a copy of the pixels. What is drawn
// there reaches the surface only when ReleaseDC copies it back.
HRESULT Surface::GetDC(HDC* phdc) {
  Guard g(M().mu);
  CheckAlive(container ? static_cast<Tracked*>(container) : this, "GetDC");
  if (!phdc) return D3DERR_INVALIDCALL;
  *phdc = nullptr;
  // Rows are copied as 4 bytes a pixel in both directions, so the format has to pass IsColorFormat
  // before a bitmap is made. The output is already null by now, and stays so on each failure
  // below.
  if (Busy() || !IsColorFormat(px.format)) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::GetDC, &hr)) return hr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = static_cast<LONG>(px.width);
  bi.bmiHeader.biHeight = -static_cast<LONG>(px.height);  // top-down, as the surface
  bi.bmiHeader.biPlanes = 1;
  // At 32 bits a pixel a DIB row needs no padding to reach its 4-byte alignment, so row y starts
  // at y * width * 4.
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp || !bits) return D3DERR_OUTOFVIDEOMEMORY;
  HDC mem = CreateCompatibleDC(nullptr);
  if (!mem) {
    DeleteObject(bmp);
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  // The context starts with what the surface holds, so drawing adds to it.
  for (UINT y = 0; y < px.height; ++y)
    std::memcpy(static_cast<uint8_t*>(bits) + static_cast<size_t>(y) * px.width * 4, px.Row32(y), px.width * 4);
  // The context's original bitmap is kept because it must be selected back before the DIB can be
  // deleted. The members are set only here, once nothing can fail any more.
  dcOldBitmap = SelectObject(mem, bmp);
  dc = mem;
  dib = bmp;
  dibBits = bits;
  *phdc = mem;
  return D3D_OK;
}

HRESULT Surface::ReleaseDC(HDC hdc) {
  Guard g(M().mu);
  CheckAlive(container ? static_cast<Tracked*>(container) : this, "ReleaseDC");
  // Only the handle GetDC gave out is accepted, and only once, since dc is null again afterwards.
  if (!dc || hdc != dc) return D3DERR_INVALIDCALL;
  // GDI may batch drawing calls; without the flush the copy below could read the DIB before they
  // have reached it.
  GdiFlush();
  for (UINT y = 0; y < px.height; ++y)
    std::memcpy(px.Row32(y), static_cast<const uint8_t*>(dibBits) + static_cast<size_t>(y) * px.width * 4,
                px.width * 4);
  SelectObject(dc, dcOldBitmap);
  DeleteDC(dc);
  DeleteObject(dib);
  dc = nullptr;
  dib = nullptr;
  dibBits = nullptr;
  return D3D_OK;
}

// ---- Texture ------------------------------------------------------------------------

Texture::Texture(Device* device, UINT w, UINT h, UINT levelCount, DWORD usage_, D3DFORMAT format_, D3DPOOL pool_)
    : pool(pool_), usage(usage_), format(format_) {
  // Must come before the loop, because each level's constructor reads the texture's owner.
  owner = device;
  // Default-pool textures are locked only when dynamic; the others always.
  bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
  for (UINT i = 0; i < levelCount; ++i) {
    levels.push_back(std::make_unique<Surface>(this, w, h, format, pool, usage, lockable));
    // Each side halves, rounding down, and stops at 1. A 16x8 texture with five levels gets 16x8,
    // 8x4, 4x2, 2x1 and 1x1.
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  Register(this);
}

std::string Texture::Describe() const {
  // Reads level 0 for the size, so a texture needs at least one level.
  return "texture " + Size(levels[0]->px.width, levels[0]->px.height) + " " + FormatName(format) + " in " +
         PoolName(pool) + ", " + std::to_string(levels.size()) + (levels.size() == 1 ? " level" : " levels");
}

void Texture::Retire() {
  for (auto& l : levels) l->Retire();
}

bool Texture::AnyBusy() const {
  for (const auto& l : levels)
    if (l->Busy()) return true;
  return false;
}

HRESULT Texture::QueryInterface(REFIID riid, void** ppv) {
  Guard g(M().mu);
  CheckAlive(this, "QueryInterface");
  if (!ppv) return E_POINTER;
  if (riid == IID_IDirect3DTexture9 || riid == IID_IDirect3DBaseTexture9 || riid == IID_IDirect3DResource9) {
    *ppv = static_cast<IDirect3DTexture9*>(this);
    ++refs;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
ULONG Texture::AddRef() { return AddRefOf(this); }
ULONG Texture::Release() { return ReleaseOf(this); }

HRESULT Texture::GetDevice(IDirect3DDevice9** ppDevice) {
  Guard g(M().mu);
  CheckAlive(this, "GetDevice");
  return DeviceOf(this, ppDevice);
}
D3DRESOURCETYPE Texture::GetType() { return D3DRTYPE_TEXTURE; }

DWORD Texture::GetLevelCount() {
  Guard g(M().mu);
  CheckAlive(this, "GetLevelCount");
  return static_cast<DWORD>(levels.size());
}

HRESULT Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  Guard g(M().mu);
  CheckAlive(this, "GetLevelDesc");
  if (Level >= levels.size()) return D3DERR_INVALIDCALL;
  // The level takes the guard again on the same thread, so M().mu has to allow re-entry. LockRect
  // and UnlockRect below rely on this too.
  return levels[Level]->GetDesc(pDesc);
}

HRESULT Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** pp) {
  Guard g(M().mu);
  CheckAlive(this, "GetSurfaceLevel");
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (Level >= levels.size()) return D3DERR_INVALIDCALL;
  // The reference is added to the texture, matching the level's Release, which forwards there. The
  // texture keeps ownership of the level itself.
  ++refs;
  *pp = levels[Level].get();
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT Level, D3DLOCKED_RECT* out, const RECT* r, DWORD flags) {
  Guard g(M().mu);
  CheckAlive(this, "LockRect");
  if (Level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[Level]->LockRect(out, r, flags);
}

HRESULT Texture::UnlockRect(UINT Level) {
  Guard g(M().mu);
  CheckAlive(this, "UnlockRect");
  if (Level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[Level]->UnlockRect();
}

// ---- Vertex buffer --------------------------------------------------------------------

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage_, DWORD fvf_, D3DPOOL pool_)
    : bytes(length, 0), usage(usage_), fvf(fvf_), pool(pool_) {
  owner = device;
  Register(this);
}

std::string VertexBuffer::Describe() const {
  return "vertex buffer of " + std::to_string(bytes.size()) + " bytes in " + PoolName(pool);
}

void VertexBuffer::Retire() {
  bytes.clear();
  bytes.shrink_to_fit();
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, void** ppv) {
  Guard g(M().mu);
  CheckAlive(this, "QueryInterface");
  if (!ppv) return E_POINTER;
  if (riid == IID_IDirect3DVertexBuffer9 || riid == IID_IDirect3DResource9) {
    *ppv = static_cast<IDirect3DVertexBuffer9*>(this);
    ++refs;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
ULONG VertexBuffer::AddRef() { return AddRefOf(this); }
ULONG VertexBuffer::Release() { return ReleaseOf(this); }

HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** ppDevice) {
  Guard g(M().mu);
  CheckAlive(this, "GetDevice");
  return DeviceOf(this, ppDevice);
}
D3DRESOURCETYPE VertexBuffer::GetType() { return D3DRTYPE_VERTEXBUFFER; }

// The range check first makes sure offset is within the buffer, so that the subtraction cannot
// wrap, and avoids offset + size, which could overflow a UINT. With 128 bytes and offset 100, size
// 28 passes and 29 is refused.
HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** ppbData, DWORD flags) {
  Guard g(M().mu);
  CheckAlive(this, "Lock");
  if (!ppbData) return D3DERR_INVALIDCALL;
  *ppbData = nullptr;
  // Offset and size 0 lock the whole buffer; size 0 otherwise runs to its end.
  if (offset > bytes.size() || (size != 0 && size > bytes.size() - offset)) return D3DERR_INVALIDCALL;
  if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  HRESULT hr;
  if (CallFails(test::Call::VertexBufferLock, &hr)) return hr;
  // Locks are counted, so a buffer may be locked again while locked and needs one Unlock for each;
  // a surface has a single flag instead.
  ++locks;
  *ppbData = bytes.data() + offset;
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  Guard g(M().mu);
  CheckAlive(this, "Unlock");
  // An Unlock without a matching Lock is an error, which also keeps the count from going below
  // zero.
  if (locks == 0) return D3DERR_INVALIDCALL;
  --locks;
  return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* d) {
  Guard g(M().mu);
  CheckAlive(this, "GetDesc");
  if (!d) return D3DERR_INVALIDCALL;
  *d = D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, static_cast<UINT>(bytes.size()),
                            fvf};
  return D3D_OK;
}

}  // namespace platform::d3d9
