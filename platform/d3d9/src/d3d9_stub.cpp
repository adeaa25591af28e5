// First cut: no adapter yet, so Direct3DCreate9 answers null and a program falls back
// to drawing without Direct3D. The software device replaces this file.
#include <d3d9.h>

#include "platform/d3d9_test.h"

// Our own interface identifiers (QueryInterface compares them, nothing else reads them).
const IID IID_IDirect3D9 = {0x5a3d9001, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IDirect3DDevice9 = {0x5a3d9002, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
const IID IID_IDirect3DResource9 = {0x5a3d9003, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};
const IID IID_IDirect3DBaseTexture9 = {0x5a3d9004, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}};
const IID IID_IDirect3DTexture9 = {0x5a3d9005, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}};
const IID IID_IDirect3DSurface9 = {0x5a3d9006, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}};
const IID IID_IDirect3DVertexBuffer9 = {0x5a3d9007, 0x0d39, 0x4d39, {0x8a, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}};

IDirect3D9* WINAPI Direct3DCreate9(UINT) { return nullptr; }

namespace platform::d3d9::test {
D3DDISPLAYMODE DefaultDisplayMode() { return {1920, 1080, 60, D3DFMT_X8R8G8B8}; }
D3DCAPS9 DefaultCaps() { return D3DCAPS9{}; }
void Reset() {}
void SetDisplayMode(const D3DDISPLAYMODE&) {}
void SetCaps(const D3DCAPS9&) {}
void RefuseLibrary() {}
void FailStep(Step, HRESULT) {}
void FailCall(Call, int, HRESULT, bool) {}
int LiveObjects() { return 0; }
std::vector<std::string> LiveObjectNames() { return {}; }
std::vector<DeviceRequest> DeviceRequests() { return {}; }
std::vector<DrawRecord> Draws() { return {}; }
SceneCounts Counts() { return {}; }
void ClearLogs() {}
}  // namespace platform::d3d9::test
