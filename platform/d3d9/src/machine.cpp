// The process-wide machine: the adapter's answers, injected failures, the ledger of
// live objects and the logs of the test API.
#include <algorithm>

#include <platform/win32_test.h>

#include "internal.h"

namespace platform::d3d9 {

namespace {
constexpr size_t kGraveyardLimit = 4096;

// Puts settings, injected failures and logs back to their starting values but leaves the live list
// and the graveyard alone, so objects that outlive a reset are still counted. It takes no lock:
// Reset already holds mu, and M() calls it while the machine is still being built.
void SetDefaults(Machine& m) {
  m.mode = test::DefaultDisplayMode();
  m.caps = test::DefaultCaps();
  m.failingSteps.clear();
  m.callRules.clear();
  m.deviceRequests.clear();
  m.draws.clear();
  m.counts = {};
  m.stepEveryPixel = false;
}
}  // namespace

Machine& M() {
  // Never destroyed: objects may be released from static destructors of a test.
  static Machine* m = [] {
    auto* n = new Machine;
    SetDefaults(*n);
    return n;
  }();
  return *m;
}

void Register(Tracked* t) {
  Guard g(M().mu);
  M().live.push_back(t);
}

// Moves t from the live list to the graveyard under one lock, so a locked reader never finds it in
// neither. A pointer that is not in the live list leaves that list unchanged.
void Bury(Tracked* t) {
  Guard g(M().mu);
  auto& live = M().live;
  live.erase(std::remove(live.begin(), live.end(), t), live.end());
  // Dead objects are kept so that a late call on one is reported; past the limit the
  // oldest goes as each one comes, so a long-running program does not keep every one.
  auto& grave = M().graveyard;
  grave.emplace_back(t);
  while (grave.size() > kGraveyardLimit) grave.pop_front();
}

// Counts down the rule set by FailCall. With nth = 3 the countdown goes 3, 2, 1 over two passing
// calls, and the third call fails. *hr is written only when the result is true.
bool CallFails(test::Call call, HRESULT* hr) {
  Guard g(M().mu);
  auto it = M().callRules.find(call);
  if (it == M().callRules.end()) return false;
  auto& rule = it->second;
  if (rule.countdown > 1) {
    --rule.countdown;
    return false;
  }
  *hr = rule.result;
  // The erase ends the life of rule, so its result has to be read first. A rule with andLater
  // stays at countdown 1, which makes every following call fail too.
  if (!rule.andLater) M().callRules.erase(it);
  return true;
}

// Unlike a call rule, a failing step is not used up: it fails on each query until Reset clears it.
bool StepFails(test::Step step, HRESULT* hr) {
  Guard g(M().mu);
  auto it = M().failingSteps.find(step);
  if (it == M().failingSteps.end()) return false;
  *hr = it->second;
  return true;
}

// Reads the flag of an object already released, which relies on Bury keeping dead objects around.
void CheckAlive(const Tracked* t, const char* what, Where where) {
  if (t->dead) Stop("d3d9 use after release", std::string(what) + " on a released " + t->Describe(), where);
}

const char* FormatName(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8: return "A8R8G8B8";
    case D3DFMT_X8R8G8B8: return "X8R8G8B8";
    case D3DFMT_D16: return "D16";
    case D3DFMT_VERTEXDATA: return "vertex data";
    default: return "format ?";
  }
}

bool IsColorFormat(D3DFORMAT f) { return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8; }
bool IsDepthFormat(D3DFORMAT f) { return f == D3DFMT_D16; }

void Pixels::Allocate(UINT w, UINT h, D3DFORMAT f) {
  width = w;
  height = h;
  format = f;
  // Rows are packed without padding: 1920 pixels take 3840 bytes in D16 and 7680 in the colour
  // formats.
  pitch = static_cast<INT>(w * (IsDepthFormat(f) ? 2 : 4));
  // Widening before the multiplication keeps the byte count out of 32-bit arithmetic on 64-bit
  // builds. Earlier contents are replaced by zeros.
  bytes.assign(static_cast<size_t>(pitch) * h, 0);
}

}  // namespace platform::d3d9

namespace platform::d3d9::test {

D3DDISPLAYMODE DefaultDisplayMode() { return {1920, 1080, 60, D3DFMT_X8R8G8B8}; }

D3DCAPS9 DefaultCaps() {
  // Zeroed first, so any capability not set below reads as absent.
  D3DCAPS9 c{};
  c.DeviceType = D3DDEVTYPE_HAL;
  c.Caps3 = D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM | D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP;
  c.MaxTextureWidth = 8192;
  c.MaxTextureHeight = 8192;
  c.MaxTextureAspectRatio = 8192;
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  // The low bits give the number of texture coordinate sets, matching the eight that the
  // pipeline's vertex decoder accepts.
  c.FVFCaps = 8;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
  c.MaxActiveLights = 8;
  c.MaxStreams = 1;
  c.MaxPrimitiveCount = 0xFFFFF;
  c.MaxVertexIndex = 0xFFFFF;
  c.NumSimultaneousRTs = 1;
  return c;
}

void Reset() {
  Guard g(M().mu);
  SetDefaults(M());
}

void SetDisplayMode(const D3DDISPLAYMODE& mode) {
  Guard g(M().mu);
  M().mode = mode;
}

void SetCaps(const D3DCAPS9& caps) {
  Guard g(M().mu);
  M().caps = caps;
}

void RefuseLibrary() { win32::test::RefuseLibrary(u"d3d9.dll"); }

void FailStep(Step step, HRESULT result) {
  Guard g(M().mu);
  M().failingSteps[step] = result;
}

// A second rule for the same call replaces the first and restarts its count; nth below 1 means the
// very next call.
void FailCall(Call call, int nth, HRESULT result, bool andLater) {
  Guard g(M().mu);
  M().callRules[call] = Machine::CallRule{nth < 1 ? 1 : nth, result, andLater};
}

int LiveObjects() {
  Guard g(M().mu);
  return static_cast<int>(M().live.size());
}

std::vector<std::string> LiveObjectNames() {
  Guard g(M().mu);
  std::vector<std::string> out;
  for (const Tracked* t : M().live) out.push_back(t->Describe());
  return out;
}

std::vector<DeviceRequest> DeviceRequests() {
  Guard g(M().mu);
  return {M().deviceRequests.begin(), M().deviceRequests.end()};
}

std::vector<DrawRecord> Draws() {
  Guard g(M().mu);
  return {M().draws.begin(), M().draws.end()};
}

SceneCounts Counts() {
  Guard g(M().mu);
  return M().counts;
}

// Read when a draw builds its rasteriser, so a change takes effect from the next draw. While on,
// level rows are neither used nor counted.
void StepEveryPixel(bool on) {
  Guard g(M().mu);
  M().stepEveryPixel = on;
}

// Unlike Reset, keeps the display mode, caps and injected failures.
void ClearLogs() {
  Guard g(M().mu);
  M().deviceRequests.clear();
  M().draws.clear();
  M().counts = {};
}

}  // namespace platform::d3d9::test
