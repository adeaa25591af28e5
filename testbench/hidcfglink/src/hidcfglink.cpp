// The HID-library stand-in: the entry points the control panel binds by name, over
// a scripted device held in this object's own state.
#include <cstdarg>
#include <map>
#include <mutex>

#include "DriverLibraries.h"
#include "hidcfglink/hidcfglink_test.h"

#define HIDCFG_EXPORT extern "C" __attribute__((visibility("default")))

namespace testbench::hidcfglink {
namespace {

constexpr std::int32_t kNoValue = 255;

struct State {
  std::mutex mu;
  std::vector<std::int32_t> support = std::vector<std::int32_t>(14, 0);
  std::int32_t supportResult = 1;
  std::int32_t ledKind = 0;
  int ledFailures = -1;
  int ledCalls = 0;
  std::map<std::string, std::vector<std::int32_t>> device;
  std::map<std::string, std::int32_t> results;
  std::function<void(const std::string&)> observer;
  std::vector<Call> calls;
  bool open = false;
};

State& S() {
  static State* s = new State;
  return *s;
}

void Observe(const std::string& entry) {
  std::function<void(const std::string&)> obs;
  {
    std::lock_guard lk(S().mu);
    obs = S().observer;
  }
  if (obs) obs(entry);
}

std::int32_t Result(const std::string& entry) {
  auto it = S().results.find(entry);
  return it == S().results.end() ? 1 : it->second;
}

// The common shape of the status entries: push stores, read back writes.
std::int32_t Status(const char* entry, std::uint32_t direction, std::initializer_list<std::int32_t*> values) {
  Observe(entry);
  std::lock_guard lk(S().mu);
  Call c{entry, {static_cast<std::int32_t>(direction)}};
  for (auto* v : values) c.args.push_back(v ? *v : -1);
  S().calls.push_back(c);
  std::int32_t r = Result(entry);
  if (!r) return 0;
  auto& held = S().device[entry];
  if (direction) {
    held.clear();
    for (auto* v : values) held.push_back(v ? *v : 0);
  } else {
    std::size_t i = 0;
    for (auto* v : values) {
      if (v) *v = i < held.size() ? held[i] : kNoValue;
      ++i;
    }
  }
  return r;
}

void Plain(const char* entry, std::vector<std::int32_t> args) {
  std::lock_guard lk(S().mu);
  S().calls.push_back(Call{entry, std::move(args)});
}

}  // namespace

void Reset() {
  std::lock_guard lk(S().mu);
  S().support.assign(14, 0);
  S().supportResult = 1;
  S().ledKind = 0;
  S().ledFailures = -1;
  S().ledCalls = 0;
  S().device.clear();
  S().results.clear();
  S().observer = nullptr;
  S().calls.clear();
  S().open = false;
}

void SetSupport(const std::vector<std::int32_t>& flags14, std::int32_t result) {
  std::lock_guard lk(S().mu);
  S().support = flags14;
  S().support.resize(14, 0);
  S().supportResult = result;
}

void SetLedSupport(std::int32_t kind, int failures) {
  std::lock_guard lk(S().mu);
  S().ledKind = kind;
  S().ledFailures = failures;
  S().ledCalls = 0;
}

void SetDeviceValues(const std::string& entry, std::vector<std::int32_t> values) {
  std::lock_guard lk(S().mu);
  S().device[entry] = std::move(values);
}

std::vector<std::int32_t> DeviceValues(const std::string& entry) {
  std::lock_guard lk(S().mu);
  return S().device[entry];
}

void SetEntryResult(const std::string& entry, std::int32_t result) {
  std::lock_guard lk(S().mu);
  S().results[entry] = result;
}

void SetObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard lk(S().mu);
  S().observer = std::move(observer);
}

std::vector<Call> Calls() {
  std::lock_guard lk(S().mu);
  return S().calls;
}

std::vector<Call> Calls(const std::string& entry) {
  std::lock_guard lk(S().mu);
  std::vector<Call> out;
  for (const auto& c : S().calls) {
    if (c.entry == entry) out.push_back(c);
  }
  return out;
}

void ClearCalls() {
  std::lock_guard lk(S().mu);
  S().calls.clear();
}

bool IsOpen() {
  std::lock_guard lk(S().mu);
  return S().open;
}

}  // namespace testbench::hidcfglink

using namespace testbench::hidcfglink;
using I = std::int32_t;
using U = std::uint32_t;
using B = const std::uint8_t;

HIDCFG_EXPORT I HidLinkInit(HWND window, UINT16 vid, UINT16 pid) {
  Observe("HidLinkInit");
  std::lock_guard lk(S().mu);
  S().calls.push_back(Call{"HidLinkInit", {window ? 1 : 0, vid, pid}});
  I r = Result("HidLinkInit");
  if (r) S().open = true;
  return r;
}

HIDCFG_EXPORT I HidLinkGetSupportFeature(I* flags) {
  Observe("HidLinkGetSupportFeature");
  std::lock_guard lk(S().mu);
  S().calls.push_back(Call{"HidLinkGetSupportFeature"});
  if (!S().supportResult || !flags) return 0;
  for (int i = 0; i < 14; ++i) flags[i] = S().support[i];
  return S().supportResult;
}

HIDCFG_EXPORT I HidLinkGetLEDSupport(I* kind) {
  Observe("HidLinkGetLEDSupport");
  std::lock_guard lk(S().mu);
  S().calls.push_back(Call{"HidLinkGetLEDSupport"});
  ++S().ledCalls;
  if (S().ledFailures < 0 || S().ledCalls <= S().ledFailures || !kind) return 0;
  *kind = S().ledKind;
  return 1;
}

HIDCFG_EXPORT I HidLinkEqualizerStatus(U d, I* e, I* b1, I* b2, I* b3, I* b4, I* b5, I* b6, I* b7, I* b8, I* b9,
                                       I* b10) {
  return Status("HidLinkEqualizerStatus", d, {e, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10});
}
HIDCFG_EXPORT I HidLinkZorvSurroundHeadphoneStatus(U d, I* e, I* a, I* b) {
  return Status("HidLinkZorvSurroundHeadphoneStatus", d, {e, a, b});
}
HIDCFG_EXPORT I HidLinkZorvAudioBrilliantStatus(U d, I* e, I* l) {
  return Status("HidLinkZorvAudioBrilliantStatus", d, {e, l});
}
HIDCFG_EXPORT I HidLinkZorvDynamicBassStatus(U d, I* e, I* l, I* c) {
  return Status("HidLinkZorvDynamicBassStatus", d, {e, l, c});
}
HIDCFG_EXPORT I HidLinkZorvSmartVolumeStatus(U d, I* e, I* l, I* m) {
  return Status("HidLinkZorvSmartVolumeStatus", d, {e, l, m});
}
HIDCFG_EXPORT I HidLinkZorvVoiceClarityStatus(U d, I* e, I* l, I* n) {
  return Status("HidLinkZorvVoiceClarityStatus", d, {e, l, n});
}
HIDCFG_EXPORT I HidLinkZorvSurroundMaxStatus(U d, I* e) { return Status("HidLinkZorvSurroundMaxStatus", d, {e}); }
HIDCFG_EXPORT I HidLinkENCStatus(U d, I* e) { return Status("HidLinkENCStatus", d, {e}); }
HIDCFG_EXPORT I HidLinkMagicVoiceStatus(U d, I* e, I* s) { return Status("HidLinkMagicVoiceStatus", d, {e, s}); }
HIDCFG_EXPORT I HidLinkProfileControlStatus(U d, I* count, I* index) {
  return Status("HidLinkProfileControlStatus", d, {count, index});
}
HIDCFG_EXPORT I HidLinkLEDControlStatus(U d, I* onOff, U d2) {
  I r = Status("HidLinkLEDControlStatus", d, {onOff});
  std::lock_guard lk(S().mu);
  S().calls.back().args.push_back(static_cast<I>(d2));
  return r;
}
HIDCFG_EXPORT I HidLinkLEDModeControlStatus(U d, I* count, I* mode, U d2) {
  I r = Status("HidLinkLEDModeControlStatus", d, {count, mode});
  std::lock_guard lk(S().mu);
  S().calls.back().args.push_back(static_cast<I>(d2));
  return r;
}
HIDCFG_EXPORT I HidLinkNoiseReductionStatus(U d, I* e, I* l) {
  return Status("HidLinkNoiseReductionStatus", d, {e, l});
}
HIDCFG_EXPORT I HidLinkAINoiseReductionStatus(U d, I* e, I* l) {
  return Status("HidLinkAINoiseReductionStatus", d, {e, l});
}

HIDCFG_EXPORT I HidLinkSetLEDStatus(I status) {
  Observe("HidLinkSetLEDStatus");
  Plain("HidLinkSetLEDStatus", {status});
  std::lock_guard lk(S().mu);
  return Result("HidLinkSetLEDStatus");
}

HIDCFG_EXPORT I HidLinkSetLEDConfiguration(I mode, I size, I period) {
  Observe("HidLinkSetLEDConfiguration");
  Plain("HidLinkSetLEDConfiguration", {mode, size, period});
  std::lock_guard lk(S().mu);
  return Result("HidLinkSetLEDConfiguration");
}

HIDCFG_EXPORT I HidLinkSetLEDColorArray(I count, B* r, B* g, B* b, I flag) {
  Observe("HidLinkSetLEDColorArray");
  std::vector<I> args{count, flag};
  for (B* t : {r, g, b}) {
    for (I i = 0; t && i < count && i < 128; ++i) args.push_back(t[i]);
  }
  Plain("HidLinkSetLEDColorArray", std::move(args));
  std::lock_guard lk(S().mu);
  return Result("HidLinkSetLEDColorArray");
}

HIDCFG_EXPORT I HidLinkSetMultiLEDConfiguration(I mode, I period, B* r, B* g, B* b) {
  Observe("HidLinkSetMultiLEDConfiguration");
  std::vector<I> args{mode, period};
  for (B* t : {r, g, b}) {
    for (int i = 0; t && i < 128; ++i) args.push_back(t[i]);
  }
  Plain("HidLinkSetMultiLEDConfiguration", std::move(args));
  std::lock_guard lk(S().mu);
  return Result("HidLinkSetMultiLEDConfiguration");
}

HIDCFG_EXPORT I HidLinkLEDSaveToFlash() {
  Observe("HidLinkLEDSaveToFlash");
  Plain("HidLinkLEDSaveToFlash", {});
  std::lock_guard lk(S().mu);
  return Result("HidLinkLEDSaveToFlash");
}

HIDCFG_EXPORT I HidLinkHIDCommandSetOutputReport(B* report, I length) {
  Observe("HidLinkHIDCommandSetOutputReport");
  std::vector<I> args{length};
  for (I i = 0; report && i < length && i < 64; ++i) args.push_back(report[i]);
  Plain("HidLinkHIDCommandSetOutputReport", std::move(args));
  std::lock_guard lk(S().mu);
  return Result("HidLinkHIDCommandSetOutputReport");
}

HIDCFG_EXPORT I HidLinkClose() {
  Observe("HidLinkClose");
  Plain("HidLinkClose", {});
  std::lock_guard lk(S().mu);
  S().open = false;
  return Result("HidLinkClose");
}
