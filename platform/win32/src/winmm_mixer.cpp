// The mixer subset of winmm that older Windows releases use to tell a program about
// volume changes: count, open with a notification window, capabilities, close. The
// machine's mixer devices and their line and control changes come from the test API.
#include <mmsystem.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32_test.h"

namespace {

// Holds one process-wide table of mixer device names and open handles, guarded by a single mutex.
// mixerOpen ties a new handle to a device index and an optional window, and mixerClose takes it
// out again. An injected line or control change goes the other way: it finds the handles open on
// that device and posts a message to their windows, with the handle in wParam and the line or
// control id in lParam.
struct OpenMixer {
  UINT device;
  HWND window;  // null without CALLBACK_WINDOW
};

struct Mixers {
  std::mutex mu;
  std::vector<std::u16string> devices{u"USB Audio Device"};
  std::map<std::uintptr_t, OpenMixer> open;
  // Handles are numbers counted up from here, so a closed one is not handed out again, and they
  // lie far above normal device indices, which lets mixerGetDevCapsW accept either in one
  // argument.
  std::uintptr_t next = 0x6D0000;
  // Every successful open and close since the process began: a close followed by an
  // open leaves the open count as it was, these tell it happened.
  int opens = 0, closes = 0;
};
Mixers& MixerTable() {
  static Mixers m;
  return m;
}

void Inject(UINT device, UINT msg, DWORD id) {
  // Targets are copied under the lock and posted to after its release, so no message call runs
  // with the table locked.
  std::vector<std::pair<HMIXER, HWND>> targets;
  {
    std::lock_guard lk(MixerTable().mu);
    for (const auto& [h, m] : MixerTable().open)
      if (m.device == device && m.window) targets.emplace_back(reinterpret_cast<HMIXER>(h), m.window);
  }
  for (auto [h, w] : targets) PostMessageW(w, msg, reinterpret_cast<WPARAM>(h), static_cast<LPARAM>(id));
}

}  // namespace

UINT WINAPI mixerGetNumDevs() {
  std::lock_guard lk(MixerTable().mu);
  return static_cast<UINT>(MixerTable().devices.size());
}

MMRESULT WINAPI mixerOpen(LPHMIXER phmx, UINT id, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  if (!phmx) return MMSYSERR_INVALPARAM;
  *phmx = nullptr;
  DWORD kind = flags & CALLBACK_TYPEMASK;
  if ((flags & ~(CALLBACK_TYPEMASK | MIXER_OBJECTF_HMIXER)) != 0 || (kind != CALLBACK_NULL && kind != CALLBACK_WINDOW))
    return MMSYSERR_INVALFLAG;
  HWND window = nullptr;
  if (kind == CALLBACK_WINDOW) {
    window = reinterpret_cast<HWND>(callback);
    if (!IsWindow(window)) return MMSYSERR_INVALPARAM;
  }
  std::lock_guard lk(MixerTable().mu);
  UINT device = id;
  // Here id is an open handle: passing 0x6D0000, open on device 0, yields a second handle on
  // device 0.
  if (flags & MIXER_OBJECTF_HMIXER) {
    auto it = MixerTable().open.find(static_cast<std::uintptr_t>(id));
    if (it == MixerTable().open.end()) return MMSYSERR_INVALHANDLE;
    device = it->second.device;
  }
  // Also covers a device reached through a handle, since SetMixerDevices can shorten the list
  // while handles stay open.
  if (device >= MixerTable().devices.size()) return MMSYSERR_BADDEVICEID;
  std::uintptr_t h = MixerTable().next++;
  MixerTable().open[h] = OpenMixer{device, window};
  ++MixerTable().opens;
  *phmx = reinterpret_cast<HMIXER>(h);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mixerGetDevCapsW(UINT_PTR id, LPMIXERCAPSW caps, UINT size) {
  if (!caps || size < sizeof(MIXERCAPSW)) return MMSYSERR_INVALPARAM;
  std::lock_guard lk(MixerTable().mu);
  UINT_PTR device = id;
  auto it = MixerTable().open.find(static_cast<std::uintptr_t>(id));
  if (it != MixerTable().open.end()) device = it->second.device;
  if (device >= MixerTable().devices.size()) return MMSYSERR_BADDEVICEID;
  MIXERCAPSW out{};
  out.wMid = 1;
  out.wPid = 1;
  out.vDriverVersion = 0x0100;
  const std::u16string& name = MixerTable().devices[device];
  // One unit is left for the terminator, which the zeroed struct already holds: with MAXPNAMELEN
  // 32, a 40-unit name keeps 31.
  size_t n = std::min<size_t>(name.size(), MAXPNAMELEN - 1);
  for (size_t i = 0; i < n; ++i) out.szPname[i] = name[i];
  out.cDestinations = 2;
  *caps = out;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mixerClose(HMIXER hmx) {
  std::lock_guard lk(MixerTable().mu);
  // A second close of the same handle erases nothing, so it fails and leaves the count alone.
  if (!MixerTable().open.erase(reinterpret_cast<std::uintptr_t>(hmx))) return MMSYSERR_INVALHANDLE;
  ++MixerTable().closes;
  return MMSYSERR_NOERROR;
}

namespace platform::win32::test {
void SetMixerDevices(const std::vector<std::u16string>& names) {
  std::lock_guard lk(MixerTable().mu);
  MixerTable().devices = names;
}
int OpenMixerCount() {
  std::lock_guard lk(MixerTable().mu);
  return static_cast<int>(MixerTable().open.size());
}
MixerHistory MixerOpensAndCloses() {
  std::lock_guard lk(MixerTable().mu);
  return MixerHistory{MixerTable().opens, MixerTable().closes};
}
void InjectMixerLineChange(UINT device, DWORD lineId) { Inject(device, MM_MIXM_LINE_CHANGE, lineId); }
void InjectMixerControlChange(UINT device, DWORD controlId) { Inject(device, MM_MIXM_CONTROL_CHANGE, controlId); }
}  // namespace platform::win32::test
