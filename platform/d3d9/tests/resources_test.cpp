// Resources and state calls: what Windows refuses, how references are shared, locks
// and device contexts, copies between surfaces, and injected failures.
#include <wingdi.h>

#include <functional>

#include "d3d9_fixture.h"

namespace d3d9_tests {
namespace {

// These tests run against a 64 x 32 device that SetUp makes afresh, and check through return
// codes, reference counts and read-back pixels how it treats resources and state. Most refusals
// are tested by calls with one thing wrong, so the objects around them have to be valid. The dt::
// functions work beside the device: they replace its caps, inject failures, and report the draws,
// call counts and live objects the tests compare with. Tests release what they create, and unbind
// a resource from the device before letting it go.
class ResourcesTest : public D3d9Fixture {
 protected:
  void SetUp() override {
    D3d9Fixture::SetUp();
    MakeDevice(64, 32);
  }
  // Takes the pointer by reference so that the caller's variable ends up null as well. Null is
  // accepted, so the out pointer of a refused creation can be passed without a check.
  template <class T>
  static void Drop(T*& p) {
    if (p) p->Release();
    p = nullptr;
  }
};

TEST_F(ResourcesTest, WrongArgumentsAreInvalidCalls) {
  // These objects are valid, so a case below that uses one fails for the fault its label names and
  // not for a bad object.
  IDirect3DTexture9* sysTex = nullptr;
  IDirect3DTexture9* defTex = nullptr;
  IDirect3DSurface9* sys = nullptr;
  IDirect3DSurface9* sysSmall = nullptr;
  IDirect3DSurface9* def = nullptr;
  IDirect3DSurface9* rt = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  // It has a single level, which makes level 1 the missing one in the lock case.
  ASSERT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sysTex, nullptr), D3D_OK);
  ASSERT_EQ(dev_->CreateTexture(64, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &defTex, nullptr), D3D_OK);
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(64, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  // Half the width of the 64 x 32 surfaces and the same height, so the size-mismatch cases differ
  // in width alone.
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sysSmall, nullptr), D3D_OK);
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(64, 32, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr), D3D_OK);
  ASSERT_EQ(dev_->GetRenderTarget(0, &rt), D3D_OK);
  // 128 bytes hold four vertices of 32 bytes. The lock past the end asks for 64 + 65 = 129 bytes,
  // one too many, and the creation with 31 bytes is one short of a single vertex.
  ASSERT_EQ(dev_->CreateVertexBuffer(128, 0, kTexFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  IDirect3DTexture9* t = nullptr;
  IDirect3DSurface9* s = nullptr;
  IDirect3DVertexBuffer9* v = nullptr;
  HANDLE shared = nullptr;
  D3DLOCKED_RECT lr{};
  // One column past the 64-wide surfaces, with the height still in range.
  RECT outside{0, 0, 65, 32};
  // Left equals right, so the rectangle has no width although it is 4 rows high.
  RECT empty{4, 4, 4, 8};
  // The 32-wide source placed at x = 40 would end at 72, past the target's 64; its 32 rows fit.
  POINT far{40, 0};
  D3DVIEWPORT9 wide{0, 0, 65, 32, 0, 1};
  // The size matches the target, which leaves the far depth of 1.5 as the only fault.
  D3DVIEWPORT9 deep{0, 0, 64, 32, 0, 1.5f};
  D3DRECT r{0, 0, 1, 1};
  // Each call is wrapped in a lambda, so building the table runs nothing; the calls happen in the
  // loop below. The lambdas capture by reference and share the locals above, which therefore have
  // to outlive the loop.
  struct Case {
    const char* label;
    std::function<HRESULT()> call;
  } cases[] = {
      {"texture of width 0", [&] { return dev_->CreateTexture(0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr); }},
      {"texture wider than the caps",
       [&] { return dev_->CreateTexture(8193, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr); }},
      {"texture with more levels than its size has",
       [&] { return dev_->CreateTexture(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr); }},
      {"managed render-target texture",
       [&] { return dev_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr); }},
      {"texture in a depth format", [&] { return dev_->CreateTexture(8, 8, 1, 0, D3DFMT_D16, D3DPOOL_MANAGED, &t, nullptr); }},
      {"texture with a shared handle",
       [&] { return dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, &shared); }},
      {"texture without an output", [&] { return dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr); }},
      {"managed plain surface",
       [&] { return dev_->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &s, nullptr); }},
      {"plain surface of height 0",
       [&] { return dev_->CreateOffscreenPlainSurface(8, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr); }},
      {"vertex buffer of 0 bytes", [&] { return dev_->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &v, nullptr); }},
      {"vertex buffer shorter than one vertex",
       [&] { return dev_->CreateVertexBuffer(31, 0, kTexFvf, D3DPOOL_MANAGED, &v, nullptr); }},
      {"dynamic managed vertex buffer",
       [&] { return dev_->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &v, nullptr); }},
      {"vertex buffer locked past its end", [&] { void* p; return vb->Lock(64, 65, &p, 0); }},
      {"vertex buffer unlocked unlocked", [&] { return vb->Unlock(); }},
      {"discarding lock of a static buffer", [&] { void* p; return vb->Lock(0, 0, &p, D3DLOCK_DISCARD); }},
      {"lock of a default-pool texture", [&] { return defTex->LockRect(0, &lr, nullptr, 0); }},
      {"lock of a missing level", [&] { return sysTex->LockRect(1, &lr, nullptr, 0); }},
      {"lock rectangle past the surface", [&] { return sys->LockRect(&lr, &outside, 0); }},
      {"empty lock rectangle", [&] { return sys->LockRect(&lr, &empty, 0); }},
      {"unlock of an unlocked surface", [&] { return sys->UnlockRect(); }},
      {"binding a system-memory texture", [&] { return dev_->SetTexture(0, sysTex); }},
      {"binding to stage 8", [&] { return dev_->SetTexture(8, defTex); }},
      {"update from the default pool", [&] { return dev_->UpdateSurface(def, nullptr, def, nullptr); }},
      {"update into system memory", [&] { return dev_->UpdateSurface(sys, nullptr, sysSmall, nullptr); }},
      {"update landing past the target", [&] { return dev_->UpdateSurface(sysSmall, nullptr, def, &far); }},
      {"update from outside the source", [&] { return dev_->UpdateSurface(sys, &outside, def, nullptr); }},
      {"read-back into a surface of another size", [&] { return dev_->GetRenderTargetData(rt, sysSmall); }},
      {"read-back into the default pool", [&] { return dev_->GetRenderTargetData(rt, def); }},
      {"read-back of a plain surface", [&] { return dev_->GetRenderTargetData(def, sys); }},
      {"plain surface as render target", [&] { return dev_->SetRenderTarget(0, def); }},
      {"no render target 0", [&] { return dev_->SetRenderTarget(0, nullptr); }},
      {"render target 1", [&] { return dev_->SetRenderTarget(1, rt); }},
      {"viewport wider than the target", [&] { return dev_->SetViewport(&wide); }},
      {"viewport depth past 1", [&] { return dev_->SetViewport(&deep); }},
      {"unknown render state", [&] { return dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(3), 0); }},
      {"blend factor out of range", [&] { return dev_->SetRenderState(D3DRS_SRCBLEND, 99); }},
      {"cull mode 0", [&] { return dev_->SetRenderState(D3DRS_CULLMODE, 0); }},
      {"texture stage 8", [&] { return dev_->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_MODULATE); }},
      {"colour operation out of range", [&] { return dev_->SetTextureStageState(0, D3DTSS_COLOROP, 77); }},
      {"sampler filter out of range", [&] { return dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, 9); }},
      {"a vertex shader", [&] { return dev_->SetVertexShader(reinterpret_cast<IDirect3DVertexShader9*>(8)); }},
      {"flexible format with blend weights", [&] { return dev_->SetFVF(0x006); }},
      {"stream offset not a multiple of 4", [&] { return dev_->SetStreamSource(0, vb, 2, 32); }},
      {"stream 1", [&] { return dev_->SetStreamSource(1, vb, 0, 32); }},
      {"directional light without a direction",
       [&] {
         // Zero-initialising leaves the direction at (0, 0, 0); the type is set to a valid one so
         // that the missing direction is what gets refused.
         D3DLIGHT9 l{};
         l.Type = D3DLIGHT_DIRECTIONAL;
         return dev_->SetLight(0, &l);
       }},
      {"light of type 0", [&] { D3DLIGHT9 l{}; return dev_->SetLight(0, &l); }},
      {"no material", [&] { return dev_->SetMaterial(nullptr); }},
      {"transform state 1", [&] { D3DMATRIX m{}; return dev_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(1), &m); }},
      {"clear with a count and no rectangles", [&] { return dev_->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1, 0); }},
      {"clear with rectangles and no count", [&] { return dev_->Clear(0, &r, D3DCLEAR_TARGET, 0, 1, 0); }},
      {"clear of the stencil of a D16 buffer", [&] { return dev_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1, 0); }},
      {"clear to depth 2", [&] { return dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 2.0f, 0); }},
      {"clear of nothing", [&] { return dev_->Clear(0, nullptr, 0, 0, 1, 0); }},
      {"end without a scene", [&] { return dev_->EndScene(); }},
      {"draw outside a scene", [&] { return dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2); }},
      {"second back buffer", [&] { return dev_->GetBackBuffer(0, 1, D3DBACKBUFFER_TYPE_MONO, &s); }},
      {"second swap chain", [&] { return dev_->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &s); }},
      {"present of a rectangle with the discard swap",
       [&] { RECT a{0, 0, 1, 1}; return dev_->Present(&a, nullptr, nullptr, nullptr); }},
      {"device context of a depth surface",
       [&] {
         // GetDepthStencilSurface hands out a counted reference. The result is kept in hr so that
         // the surface can be released before returning.
         IDirect3DSurface9* z = nullptr;
         dev_->GetDepthStencilSurface(&z);
         HDC dc;
         HRESULT hr = z->GetDC(&dc);
         z->Release();
         return hr;
       }},
      {"giving back a context never handed out", [&] { return sys->ReleaseDC(reinterpret_cast<HDC>(0x55)); }},
  };
  // The cases run in table order on one device. A call that wrongly succeeds can disturb later
  // ones: a lock that went through, for example, would let the unlock case after it succeed too.
  // Read the first failing label first.
  for (const Case& c : cases) EXPECT_EQ(c.call(), D3DERR_INVALIDCALL) << c.label;
  // The creation cases share these three out pointers, so one check after the loop shows that no
  // refused creation left an object behind.
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(v, nullptr);
  Drop(sysTex), Drop(defTex), Drop(sys), Drop(sysSmall), Drop(def), Drop(rt), Drop(vb);
}

// Drawing refuses what it cannot read: no stream, a locked buffer or texture, a
// stride shorter than the format, vertices past the end of the buffer, primitives
// that are not triangles.
TEST_F(ResourcesTest, DrawsRefuseWhatTheyCannotRead) {
  // Four vertices covering the whole target at depth 0.5, drawn below as a fan of two triangles.
  std::vector<TexVertex> quad = PanelQuad(64, 32, 0.5f);
  IDirect3DVertexBuffer9* vb = Buffer(quad.data(), 4 * sizeof(TexVertex), kTexFvf);
  IDirect3DTexture9* tex = TextureOf(std::vector<uint32_t>(16, 0xFFFFFFFF), 4, 4);
  ASSERT_EQ(dev_->SetFVF(kTexFvf), D3D_OK);
  Ortho(64, 32);
  // The scene is opened before any draw is tried, because a draw outside a scene is refused with
  // the same code and would hide the cause being tested.
  ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  EXPECT_EQ(dev_->BeginScene(), D3DERR_INVALIDCALL) << "nested scene";
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3DERR_INVALIDCALL) << "no stream";
  ASSERT_EQ(dev_->SetStreamSource(0, vb, 0, sizeof(TexVertex)), D3D_OK);
  // A fan of n triangles reads n + 2 vertices, so 3 triangles need 5 and the buffer has 4.
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 3), D3DERR_INVALIDCALL) << "one vertex past the end";
  // Two triangles read 4 vertices; starting at 1 they would use vertices 1 to 4, and the last one
  // in the buffer is 3.
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 1, 2), D3DERR_INVALIDCALL) << "started one vertex late";
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 0), D3DERR_INVALIDCALL) << "no primitive";
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_LINELIST, 0, 2), D3DERR_INVALIDCALL) << "lines";
  void* p = nullptr;
  // Offset 0 and size 0 lock the whole buffer. It is unlocked again before the texture is locked,
  // so each refusal has a single cause.
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3DERR_INVALIDCALL) << "locked buffer";
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  ASSERT_EQ(dev_->SetTexture(0, tex), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3DERR_INVALIDCALL) << "locked texture";
  ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
  // Half of the 32 bytes that one vertex of this format takes. The right stride is put back
  // afterwards for the draw that has to succeed.
  ASSERT_EQ(dev_->SetStreamSource(0, vb, 0, 16), D3D_OK);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3DERR_INVALIDCALL) << "stride below the format's 32";
  ASSERT_EQ(dev_->SetStreamSource(0, vb, 0, sizeof(TexVertex)), D3D_OK);
  // The same call as the refused ones, now with every cause removed: it shows that the refusals
  // left the device able to draw.
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL) << "inside the scene";
  ASSERT_EQ(dev_->EndScene(), D3D_OK);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // The nested BeginScene and the Present inside the scene were refused, so each count stands at 1
  // although each was called twice.
  auto counts = dt::Counts();
  EXPECT_EQ(counts.beginScene, 1);
  EXPECT_EQ(counts.present, 1);
  auto draws = dt::Draws();
  ASSERT_EQ(draws.size(), 1u) << "refused draws are not logged";
  EXPECT_EQ(draws[0].texture, static_cast<IDirect3DBaseTexture9*>(tex));
  // One screen position for each of the fan's four vertices. The values below are in pixels, so
  // they also check that the projection set by Ortho maps the quad onto the 64 x 32 target.
  ASSERT_EQ(draws[0].screen.size(), 4u);
  EXPECT_FLOAT_EQ(draws[0].screen[0].x, 0) << "the quad's corners on the screen";
  EXPECT_FLOAT_EQ(draws[0].screen[2].y, 32);
  EXPECT_FLOAT_EQ(draws[0].screen[2].z, 0.5f);
  // Both are unbound first, so the device no longer refers to them when the test gives up its own
  // references.
  dev_->SetTexture(0, nullptr);
  dev_->SetStreamSource(0, nullptr, 0, 0);
  tex->Release();
  vb->Release();
}

// Past its limit the draw log keeps the most recent draws, as many as the limit, in
// the order drawn: a long-running program's log stays the same size.
TEST_F(ResourcesTest, TheDrawLogKeepsTheMostRecentDraws) {
  std::vector<TexVertex> quad = PanelQuad(64, 32, 0.5f);
  IDirect3DVertexBuffer9* vb = Buffer(quad.data(), 4 * sizeof(TexVertex), kTexFvf);
  ASSERT_EQ(dev_->SetFVF(kTexFvf), D3D_OK);
  Ortho(64, 32);
  ASSERT_EQ(dev_->SetStreamSource(0, vb, 0, sizeof(TexVertex)), D3D_OK);
  ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  // Overruns the limit by half of it plus 3, so the oldest draws must have been dropped and the
  // first one kept is neither draw 0 nor a multiple of the limit.
  const size_t total = dt::kDrawLogLimit + dt::kDrawLogLimit / 2 + 3;
  for (size_t i = 0; i < total; ++i) {
    // Each draw's cull mode tells it apart: 1 to 3 in turn.
    ASSERT_EQ(dev_->SetRenderState(D3DRS_CULLMODE, static_cast<DWORD>(1 + i % 3)), D3D_OK);
    ASSERT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    // At exactly the limit nothing may have been dropped yet; this catches a log that trims one
    // draw too early.
    if (i + 1 == dt::kDrawLogLimit) {
      EXPECT_EQ(dt::Draws().size(), dt::kDrawLogLimit);
    }
  }
  ASSERT_EQ(dev_->EndScene(), D3D_OK);
  const auto draws = dt::Draws();
  ASSERT_EQ(draws.size(), dt::kDrawLogLimit);
  // Samples the log instead of comparing every record. 997 leaves 1 when divided by 3, so
  // neighbouring samples expect different cull modes and a log shifted by one or two draws is
  // noticed.
  for (size_t k = 0; k < draws.size(); k += 997) {
    // Record k is the draw numbered total - limit + k. With a limit of 1000, for example, total
    // would be 1503 and record 0 would be draw 503, whose cull mode is 1 + 503 % 3 = 3.
    const size_t drawn = total - dt::kDrawLogLimit + k;
    EXPECT_EQ(draws[k].cullMode, 1 + drawn % 3) << "record " << k;
  }
  // Checked separately, since steps of 997 need not land on the last record.
  EXPECT_EQ(draws.back().cullMode, 1 + (total - 1) % 3);
  dev_->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
}

// Adapters with narrower texture support refuse the sizes they lack, as the caps say.
TEST_F(ResourcesTest, TextureSizesFollowTheCaps) {
  // Each row pairs a set of caps with one creation and its expected result. A level count of 0
  // asks for the whole chain, which is what separates the two conditional rows: 400 x 300 is
  // accepted with one level and refused with a chain.
  struct Case {
    const char* label;
    DWORD textureCaps, maxWidth;
    UINT w, h, levels;
    HRESULT hr;
  } cases[] = {
      {"any size", 0, 8192, 400, 300, 1, D3D_OK},
      {"powers of two only", D3DPTEXTURECAPS_POW2, 8192, 400, 300, 1, D3DERR_INVALIDCALL},
      {"powers of two only, a power of two", D3DPTEXTURECAPS_POW2, 8192, 512, 256, 1, D3D_OK},
      {"conditional non-powers of two, one level", D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 8192,
       400, 300, 1, D3D_OK},
      {"conditional non-powers of two, a chain", D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 8192, 400,
       300, 0, D3DERR_INVALIDCALL},
      {"square only", D3DPTEXTURECAPS_SQUAREONLY, 8192, 256, 128, 1, D3DERR_INVALIDCALL},
      {"square only, a square", D3DPTEXTURECAPS_SQUAREONLY, 8192, 128, 128, 1, D3D_OK},
      {"narrower than the texture", 0, 256, 400, 300, 1, D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) {
    // Every row starts again from the default caps, so only the two fields below vary and nothing
    // carries over from the row before.
    D3DCAPS9 caps = dt::DefaultCaps();
    caps.TextureCaps = c.textureCaps;
    caps.MaxTextureWidth = c.maxWidth;
    // The device already exists at this point, so the new caps have to reach a live device;
    // reading them back confirms that before the creation is judged.
    dt::SetCaps(caps);
    D3DCAPS9 seen{};
    ASSERT_EQ(dev_->GetDeviceCaps(&seen), D3D_OK);
    EXPECT_EQ(seen.TextureCaps, c.textureCaps) << c.label;
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(c.w, c.h, c.levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), c.hr) << c.label;
    // On the rows where creation is refused the pointer is still null and this does nothing.
    Drop(t);
  }
}

// Surface levels share their texture's count; what the device hands out is counted.
TEST_F(ResourcesTest, ReferencesAreSharedAndCounted) {
  IDirect3DTexture9* tex = nullptr;
  // With 0 levels the sizes run 16, 8, 4, 2, 1, which makes the five levels expected below; level
  // 4 is 16 >> 4 = 1 wide.
  ASSERT_EQ(dev_->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  EXPECT_EQ(tex->GetLevelCount(), 5u) << "0 levels: the whole chain down to 1 x 1";
  D3DSURFACE_DESC d{};
  ASSERT_EQ(tex->GetLevelDesc(4, &d), D3D_OK);
  EXPECT_EQ(d.Width, 1u);
  IDirect3DSurface9* level = nullptr;
  // The level adds its reference to the texture's own count, taking it from 1 to 2. That is why
  // the texture's Release below returns 1, and why the level's AddRef then returns 2.
  ASSERT_EQ(tex->GetSurfaceLevel(1, &level), D3D_OK);
  EXPECT_EQ(tex->Release(), 1u) << "the level keeps the texture";
  EXPECT_EQ(level->AddRef(), 2u);
  EXPECT_EQ(level->Release(), 1u);
  // The level is not counted as an object of its own.
  EXPECT_EQ(dt::LiveObjects(), 5) << "texture, back buffer, depth buffer, device, Direct3D";
  // The last reference is given up through the level, and the texture goes with it: live objects
  // fall from 5 to 4.
  EXPECT_EQ(level->Release(), 0u);
  EXPECT_EQ(dt::LiveObjects(), 4);

  IDirect3DSurface9* rt = nullptr;
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(dev_->GetRenderTarget(0, &rt), D3D_OK);
  ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  EXPECT_EQ(rt, bb) << "the back buffer is the first target";
  rt->Release();
  bb->Release();
  IDirect3DDevice9* owner = nullptr;
  // The test has released both of its references, so this call works only because the device keeps
  // one of its own to the surface.
  ASSERT_EQ(rt->GetDevice(&owner), D3D_OK) << "still held by the device";
  EXPECT_EQ(owner, dev_);
  // GetDevice added a reference to the device; without this the device would outlive its last
  // regular Release.
  owner->Release();
}

// Locks give the memory the copies read, and device contexts give GDI the pixels and
// return what it drew.
TEST_F(ResourcesTest, LocksAndDeviceContextsReachTheSamePixels) {
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
  D3DLOCKED_RECT lr{};
  // Right and bottom are exclusive, so this covers columns 2 and 3 of rows 1 and 2.
  RECT sub{2, 1, 4, 3};
  ASSERT_EQ(s->LockRect(&lr, &sub, 0), D3D_OK);
  // The pitch is that of the whole surface, 8 pixels of 4 bytes, and not the 8 bytes of the locked
  // part. pBits points at the rectangle's corner, which is 1 * 32 + 2 * 4 = 40 bytes into the
  // surface.
  EXPECT_EQ(lr.Pitch, 32);
  *static_cast<uint32_t*>(lr.pBits) = 0x80112233;  // pixel (2, 1)
  HDC dc = nullptr;
  EXPECT_EQ(s->GetDC(&dc), D3DERR_INVALIDCALL) << "while locked";
  EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
  ASSERT_EQ(s->UnlockRect(), D3D_OK);

  ASSERT_EQ(s->GetDC(&dc), D3D_OK);
  EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL) << "while the context is out";
  // The pixel was written as alpha, red, green, blue from the top byte down, while a COLORREF
  // keeps red in the lowest byte and has no alpha; RGB() bridges the two orders and the 0x80 drops
  // out.
  EXPECT_EQ(GetPixel(dc, 2, 1), RGB(0x11, 0x22, 0x33)) << "the context starts with the surface's pixels";
  HBRUSH brush = CreateSolidBrush(RGB(0x40, 0x50, 0x60));
  // FillRect leaves out the right and bottom edges, so columns 5 and 6 of rows 0 and 1 are
  // painted.
  RECT fill{5, 0, 7, 2};
  FillRect(dc, &fill, brush);
  // The brush was passed to FillRect and never selected into the context, so it can be deleted
  // while the context is still out.
  DeleteObject(brush);
  // The context has to go back before the copy below, which reads the surface's pixels and expects
  // the fill among them.
  ASSERT_EQ(s->ReleaseDC(dc), D3D_OK);

  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr), D3D_OK);
  // The 4 x 2 block moves by (-4, +2) and fills columns 0 to 3 of the target's rows 2 and 3,
  // exactly reaching its bottom edge. The pixel written at (2, 1) lies outside the block and is
  // not copied.
  RECT part{4, 0, 8, 2};
  POINT at{0, 2};
  ASSERT_EQ(dev_->UpdateSurface(s, &part, target, &at), D3D_OK);
  // The default-pool surface cannot be locked; read it through a context.
  ASSERT_EQ(target->GetDC(&dc), D3D_OK);
  EXPECT_EQ(GetPixel(dc, 1, 2), RGB(0x40, 0x50, 0x60)) << "(5, 0) landed at (1, 2)";
  // Both black readings rely on new surfaces starting out as zeros here: this one on the source,
  // the next on the target.
  EXPECT_EQ(GetPixel(dc, 0, 2), RGB(0, 0, 0)) << "(4, 0) was not filled";
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 0)) << "outside the copy";
  ASSERT_EQ(target->ReleaseDC(dc), D3D_OK);
  target->Release();
  s->Release();
}

// A back buffer made lockable is read by a lock after a clear; one that was not made
// lockable refuses the lock.
TEST_F(ResourcesTest, OnlyALockableBackBufferLocks) {
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80402010, 1.0f, 0), D3D_OK);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Index 63 is the last pixel of the first row, so the check does not depend on the pitch. The
  // alpha byte of the clear colour has to come back as well.
  EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[63], 0x80402010u);
  bb->UnlockRect();
  bb->Release();

  D3DPRESENT_PARAMETERS pp = Params(16, 16);
  // Clearing the flags leaves out D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, which is what permits
  // locking a back buffer.
  pp.Flags = 0;
  IDirect3DDevice9* plain = nullptr;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, hwnd_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &plain), D3D_OK);
  ASSERT_EQ(plain->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  EXPECT_EQ(bb->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
  bb->Release();
  // The back buffer is released first, so the test holds nothing else of this device and its count
  // can reach 0.
  EXPECT_EQ(plain->Release(), 0u);
}

// Injected failures hit the nth call of their kind, once or from then on.
TEST_F(ResourcesTest, InjectedCallFailuresHitTheNthCall) {
  // Without a fourth argument the failure strikes once: the second creation fails and the third
  // goes through again.
  dt::FailCall(dt::Call::CreateTexture, 2, D3DERR_OUTOFVIDEOMEMORY);
  IDirect3DTexture9* t[3] = {};
  EXPECT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t[0], nullptr), D3D_OK);
  EXPECT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t[1], nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(t[1], nullptr);
  EXPECT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t[2], nullptr), D3D_OK);
  // The loop variable is a reference to the array element, which lets Drop clear the element
  // itself; t[1] is null and is skipped.
  for (auto*& x : t) Drop(x);

  // The final true makes the failure last, so the first read-back and those after it fail until
  // the reset.
  dt::FailCall(dt::Call::GetRenderTargetData, 1, D3DERR_DEVICELOST, true);
  IDirect3DSurface9* rt = nullptr;
  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(dev_->GetRenderTarget(0, &rt), D3D_OK);
  // Same size and format as the target and in system memory, so the read-back is valid in itself
  // and the lost-device code can come only from the injection.
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(64, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  EXPECT_EQ(dev_->GetRenderTargetData(rt, copy), D3DERR_DEVICELOST);
  EXPECT_EQ(dev_->GetRenderTargetData(rt, copy), D3DERR_DEVICELOST);
  // Ends the lasting failure. The device and both surfaces, made before the reset, stay usable, as
  // the read-back after it shows.
  dt::Reset();
  EXPECT_EQ(dev_->GetRenderTargetData(rt, copy), D3D_OK);
  Drop(rt), Drop(copy);
}

}  // namespace
}  // namespace d3d9_tests
