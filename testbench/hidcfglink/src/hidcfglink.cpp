// The HID-library stand-in: the entry points the control panel binds by name, over
// a scripted device held in this object's own state.
#include <algorithm>
#include <cstdarg>
#include <map>
#include <mutex>

#include "DriverLibraries.h"
#include "hidcfglink/backend.h"
#include "hidcfglink/hidcfglink_test.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#include <sanitizer/lsan_interface.h>
// Stays undefined without a leak-checking build, and the later #if then reads it as 0. The tests
// are nested because a preprocessor lacking __has_feature could not parse both on one line.
#define VAREN_LSAN 1
#endif
#endif

// C linkage keeps the symbol unmangled so a lookup by plain name finds it, and default visibility
// keeps it exported even when the build hides symbols.
#define HIDCFG_EXPORT extern "C" __attribute__((visibility("default")))

namespace testbench::hidcfglink {
namespace {

constexpr std::int32_t kNoValue = 255;

// The mutex mu guards the fields down to backend, and postMu guards window and poster. Code that
// needs both takes mu first, then postMu; the reverse order could deadlock.
struct State {
  std::mutex mu;
  // Must hold 14 flags at all times, since HidLinkGetSupportFeature indexes 0 to 13 without
  // checking the size.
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
  // Not owned: it is never deleted here, so the caller keeps it alive until it is replaced or
  // Reset drops it.
  Backend* backend = nullptr;
  // What the button's press reaches: its own lock, never held by a call that waits
  // for the backend's reader (which posts).
  std::mutex postMu;
  void* window = nullptr;
  WindowPoster poster;
};

// The report id of each status entry: its feature number (backend.h).
int FeatureOf(const std::string& entry) {
  // The order is the protocol: an entry's index plus 1 is its report id, so index 3,
  // HidLinkZorvDynamicBassStatus, gives 4. Inserting or reordering a name changes the ids sent to
  // the device.
  static const char* const kEntries[] = {
      "HidLinkEqualizerStatus",       "HidLinkZorvSurroundHeadphoneStatus", "HidLinkZorvAudioBrilliantStatus",
      "HidLinkZorvDynamicBassStatus", "HidLinkZorvSmartVolumeStatus",       "HidLinkZorvVoiceClarityStatus",
      "HidLinkZorvSurroundMaxStatus", "HidLinkENCStatus",                   "HidLinkMagicVoiceStatus",
      "HidLinkProfileControlStatus",  "HidLinkLEDControlStatus",            "HidLinkLEDModeControlStatus",
      "HidLinkNoiseReductionStatus",  "HidLinkAINoiseReductionStatus"};
  for (int i = 0; i < 14; ++i)
    if (entry == kEntries[i]) return i + 1;
  return 0;
}

State& S() {
  // The static's initialiser runs once even when threads race to it. The heap object is never
  // destroyed, so its mutexes stay usable during static destruction at exit.
  static State* s = [] {
    auto* state = new State;
#if VAREN_LSAN
    // The library's state lives as long as the process, as the real library's does;
    // a program that unloads the library (a test fixture, once per case) drops the
    // only pointer to it with the library's image, which is not a leak of the program.
    __lsan_ignore_object(state);
#endif
    return state;
  }();
  return *s;
}

// Copies the callback under the lock and calls it unlocked, because mu is not recursive: an
// observer that calls Calls() or SetEntryResult would otherwise deadlock. Entries must therefore
// call this before they lock mu.
void Observe(const std::string& entry) {
  std::function<void(const std::string&)> obs;
  {
    std::lock_guard lk(S().mu);
    obs = S().observer;
  }
  if (obs) obs(entry);
}

// The caller holds mu. An entry with no scripted result gives 1; find is used because operator[]
// would insert a 0, which means failure.
std::int32_t Result(const std::string& entry) {
  auto it = S().results.find(entry);
  return it == S().results.end() ? 1 : it->second;
}


// A status entry on the device through the backend (its report layout in backend.h);
// `plain` are the trailing plain values. With S().mu held.
std::int32_t DeviceStatus(Backend& b, const char* entry, std::uint32_t direction,
                          std::initializer_list<std::int32_t*> values, std::initializer_list<std::int32_t> plain,
                          std::int32_t result) {
  if (!S().open) return 0;
  const auto id = static_cast<std::uint8_t>(FeatureOf(entry));
  auto clamp = [](std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  if (direction) {
    const std::size_t length = b.OutputReportLength(id);
    // An undeclared report has length 0 and fails here too, as the id alone needs one byte. Three
    // values and no plain ones need at least 4 bytes; a longer declared length leaves zero
    // padding.
    if (length < 1 + values.size() + plain.size()) return 0;
    std::vector<std::uint8_t> report(length, 0);
    report[0] = id;
    std::size_t at = 1;
    // A null pointer still takes up its byte, as 0, so the later values keep their positions.
    for (auto* v : values) report[at++] = v ? clamp(*v) : 0;
    for (auto v : plain) report[at++] = clamp(v);
    return b.SendOutputReport(report) ? result : 0;
  }
  std::vector<std::uint8_t> report;
  // The id check comes before the first write, so a refused or mismatched report leaves the
  // caller's variables untouched.
  if (b.FeatureReportLength(id) == 0 || !b.GetFeatureReport(id, &report) || report.empty() || report[0] != id) return 0;
  std::size_t at = 1;
  for (auto* v : values) {
    if (v) *v = at < report.size() ? report[at] : kNoValue;
    // Advances for null pointers as well, so value k always comes from byte k. With report {4, 1,
    // 9} and three pointers, the values become 1, 9 and 255.
    ++at;
  }
  return result;
}

// The common shape of the status entries: push stores, read back writes.
std::int32_t Status(const char* entry, std::uint32_t direction, std::initializer_list<std::int32_t*> values,
                    std::initializer_list<std::int32_t> plain = {}) {
  Observe(entry);
  std::lock_guard lk(S().mu);
  Call c{entry, {static_cast<std::int32_t>(direction)}};
  // Values are logged as they were at entry, before a read back overwrites them; a null pointer is
  // logged as -1.
  for (auto* v : values) c.args.push_back(v ? *v : -1);
  for (auto v : plain) c.args.push_back(v);
  // Logged ahead of the result and backend checks, so failed calls show up in Calls() too.
  S().calls.push_back(c);
  std::int32_t r = Result(entry);
  // A scripted failure ends here: nothing is sent, stored or written back.
  if (!r) return 0;
  if (Backend* b = S().backend) return DeviceStatus(*b, entry, direction, values, plain, r);
  auto& held = S().device[entry];
  if (direction) {
    // A push replaces the whole held list rather than merging into it. Plain trailing values go to
    // the call log but are not held.
    held.clear();
    for (auto* v : values) held.push_back(v ? *v : 0);
  } else {
    std::size_t i = 0;
    for (auto* v : values) {
      // A scripted list shorter than the arguments is allowed: holding {1, 5} for three pointers
      // yields 1, 5 and 255.
      if (v) *v = i < held.size() ? held[i] : kNoValue;
      ++i;
    }
  }
  return r;
}

// Logs a call under its own short lock. Callers must not hold mu yet; they take it again
// afterwards for the result and the send.
void Plain(const char* entry, std::vector<std::int32_t> args) {
  std::lock_guard lk(S().mu);
  S().calls.push_back(Call{entry, std::move(args)});
}

// An input report from the backend's reader: the button's press is posted.
void OnInputReport(const std::vector<std::uint8_t>& report) {
  // The size test must come first, as it makes reading bytes 0 and 1 valid for an empty or
  // one-byte report.
  if (report.size() < 2 || report[0] != kButtonReport || report[1] == 0) return;
  // Takes postMu and not mu: HidLinkClose holds mu across the backend's Close, which may wait for
  // the thread running this function. The poster is called under this lock, so it must not call
  // SetWindowPoster or Reset.
  std::lock_guard post(S().postMu);
  if (S().poster && S().window) S().poster(S().window, kButtonMessage, kButtonReport, report[1]);
}

// An LED entry's report (backend.h) on the device, with S().mu held: `body` after the
// id, padded to the declared length.
std::int32_t LedReport(std::uint8_t id, const std::vector<std::uint8_t>& body, std::int32_t result) {
  Backend* b = S().backend;
  // With no backend the scripted result is the whole answer. A scripted 0 returns before anything
  // is sent.
  if (!result || b == nullptr) return result;
  if (!S().open) return 0;
  const std::size_t length = b->OutputReportLength(id);
  // A body too long for the declared report is refused rather than cut short, and an undeclared
  // report (length 0) always fails.
  if (length < 1 + body.size()) return 0;
  std::vector<std::uint8_t> report(length, 0);
  report[0] = id;
  std::copy(body.begin(), body.end(), report.begin() + 1);
  return b->SendOutputReport(report) ? result : 0;
}

std::uint8_t Byte(std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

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
  // Close runs before postMu is taken: a reader thread in the middle of a post needs that lock to
  // finish, and Close may be waiting for it.
  if (S().open && S().backend) S().backend->Close();
  S().open = false;
  S().backend = nullptr;
  // Once this lock is held no post is in progress, and clearing both fields stops later presses
  // from reaching the old window or poster.
  std::lock_guard post(S().postMu);
  S().window = nullptr;
  S().poster = nullptr;
}

void SetBackend(Backend* backend) {
  std::lock_guard lk(S().mu);
  // Setting the same backend again keeps the device open; switching to another or to null closes
  // the old one first, and HidLinkInit is needed again.
  if (S().open && S().backend && S().backend != backend) {
    S().backend->Close();
    S().open = false;
  }
  S().backend = backend;
}

void SetWindowPoster(WindowPoster poster) {
  std::lock_guard post(S().postMu);
  S().poster = std::move(poster);
}

void SetSupport(const std::vector<std::int32_t>& flags14, std::int32_t result) {
  std::lock_guard lk(S().mu);
  S().support = flags14;
  // Pads a short list with 0 and drops flags past the fourteenth, keeping the fixed size the
  // reader relies on.
  S().support.resize(14, 0);
  S().supportResult = result;
}

void SetLedSupport(std::int32_t kind, int failures) {
  std::lock_guard lk(S().mu);
  S().ledKind = kind;
  S().ledFailures = failures;
  // Restarts the count, so the scripted failures apply to calls made from now on.
  S().ledCalls = 0;
}

void SetDeviceValues(const std::string& entry, std::vector<std::int32_t> values) {
  std::lock_guard lk(S().mu);
  S().device[entry] = std::move(values);
}

std::vector<std::int32_t> DeviceValues(const std::string& entry) {
  std::lock_guard lk(S().mu);
  // Asking about an unknown entry inserts an empty list, which reads back the same as a missing
  // one: 255 for each value.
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

// Clears the log alone; held values, scripted results and the LED support call count stay.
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
  if (r && S().backend) {
    // A repeated init closes the earlier session before opening again, so the backend never gets
    // two Opens in a row from here. If the scripted result is 0, this block is skipped and an open
    // device stays open.
    if (S().open) S().backend->Close();
    S().open = false;
    {
      // The window is stored before Open because a press may arrive as soon as the reader starts.
      // The lock is released before Open, so that a post from the reader is not blocked while Open
      // runs.
      std::lock_guard post(S().postMu);
      S().window = window;
    }
    r = S().backend->Open(vid, pid, OnInputReport) ? r : 0;
  }
  if (r) S().open = true;
  return r;
}

HIDCFG_EXPORT I HidLinkGetSupportFeature(I* flags) {
  Observe("HidLinkGetSupportFeature");
  std::lock_guard lk(S().mu);
  S().calls.push_back(Call{"HidLinkGetSupportFeature"});
  if (Backend* b = S().backend) {
    if (!S().open || !flags) return 0;
    for (int n = 1; n <= 14; ++n) {
      const auto id = static_cast<std::uint8_t>(n);
      // Length counts the id byte, so more than 1 means room for at least one value. Both
      // directions must qualify: a feature that can be pushed but not read back gets flag 0.
      flags[n - 1] = b->OutputReportLength(id) > 1 && b->FeatureReportLength(id) > 1 ? 1 : 0;
    }
    return 1;
  }
  if (!S().supportResult || !flags) return 0;
  for (int i = 0; i < 14; ++i) flags[i] = S().support[i];
  return S().supportResult;
}

HIDCFG_EXPORT I HidLinkGetLEDSupport(I* kind) {
  Observe("HidLinkGetLEDSupport");
  std::lock_guard lk(S().mu);
  S().calls.push_back(Call{"HidLinkGetLEDSupport"});
  // Counted on each call, including those with a null pointer or a backend.
  ++S().ledCalls;
  if (Backend* b = S().backend) {
    if (!S().open || !kind || b->OutputReportLength(11) == 0) return 0;
    *kind = 1;
    return 1;
  }
  // With failures set to 2, calls 1 and 2 return 0 and call 3 writes the kind. A negative count,
  // the default, never succeeds.
  if (S().ledFailures < 0 || S().ledCalls <= S().ledFailures || !kind) return 0;
  *kind = S().ledKind;
  return 1;
}

// Eleven values follow the direction, so the device's output report 1 must be at least 12 bytes
// long for a push to go out.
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
  // The trailing word is passed as a plain value: it is logged and sent on a push, but a read back
  // has no pointer to write it to.
  return Status("HidLinkLEDControlStatus", d, {onOff}, {static_cast<I>(d2)});
}
HIDCFG_EXPORT I HidLinkLEDModeControlStatus(U d, I* count, I* mode, U d2) {
  return Status("HidLinkLEDModeControlStatus", d, {count, mode}, {static_cast<I>(d2)});
}
HIDCFG_EXPORT I HidLinkNoiseReductionStatus(U d, I* e, I* l) {
  return Status("HidLinkNoiseReductionStatus", d, {e, l});
}
HIDCFG_EXPORT I HidLinkAINoiseReductionStatus(U d, I* e, I* l) {
  return Status("HidLinkAINoiseReductionStatus", d, {e, l});
}

HIDCFG_EXPORT I HidLinkSetLEDStatus(I status) {
  Observe("HidLinkSetLEDStatus");
  // Must come before the lock below, since Plain locks mu itself and a second lock on the same
  // thread would deadlock.
  Plain("HidLinkSetLEDStatus", {status});
  std::lock_guard lk(S().mu);
  return LedReport(16, {Byte(status)}, Result("HidLinkSetLEDStatus"));
}

HIDCFG_EXPORT I HidLinkSetLEDConfiguration(I mode, I size, I period) {
  Observe("HidLinkSetLEDConfiguration");
  Plain("HidLinkSetLEDConfiguration", {mode, size, period});
  std::lock_guard lk(S().mu);
  // Clamped before narrowing so that large periods saturate instead of wrapping: 70000 becomes
  // 65535, not 4464.
  const auto ms = static_cast<std::uint16_t>(period < 0 ? 0 : period > 0xFFFF ? 0xFFFF : period);
  // The period goes low byte first: 1000 is sent as 232, 3.
  return LedReport(17, {Byte(mode), Byte(size), static_cast<std::uint8_t>(ms), static_cast<std::uint8_t>(ms >> 8)},
                   Result("HidLinkSetLEDConfiguration"));
}

HIDCFG_EXPORT I HidLinkSetLEDColorArray(I count, B* r, B* g, B* b, I flag) {
  Observe("HidLinkSetLEDColorArray");
  std::vector<I> args{count, flag};
  for (B* t : {r, g, b}) {
    // Logs just the entries in use, and a null table adds nothing: count 2 with three tables gives
    // 2 + 6 arguments. The report, by contrast, has fixed-size tables.
    for (I i = 0; t && i < count && i < 128; ++i) args.push_back(t[i]);
  }
  Plain("HidLinkSetLEDColorArray", std::move(args));
  std::lock_guard lk(S().mu);
  const I n = count < 0 ? 0 : count > 128 ? 128 : count;
  std::vector<std::uint8_t> body{static_cast<std::uint8_t>(n), Byte(flag)};
  for (B* t : {r, g, b}) {
    // Each table always fills 128 bytes, zero past n or when null, which keeps green and blue at
    // fixed offsets. With the id, count and flag, the report needs 387 bytes.
    for (I i = 0; i < 128; ++i) body.push_back(t && i < n ? t[i] : 0);
  }
  return LedReport(18, body, Result("HidLinkSetLEDColorArray"));
}

HIDCFG_EXPORT I HidLinkSetMultiLEDConfiguration(I mode, I period, B* r, B* g, B* b) {
  Observe("HidLinkSetMultiLEDConfiguration");
  std::vector<I> args{mode, period};
  for (B* t : {r, g, b}) {
    // There is no count argument, so each non-null table must have 128 readable bytes.
    for (int i = 0; t && i < 128; ++i) args.push_back(t[i]);
  }
  Plain("HidLinkSetMultiLEDConfiguration", std::move(args));
  std::lock_guard lk(S().mu);
  const auto ms = static_cast<std::uint16_t>(period < 0 ? 0 : period > 0xFFFF ? 0xFFFF : period);
  std::vector<std::uint8_t> body{Byte(mode), static_cast<std::uint8_t>(ms), static_cast<std::uint8_t>(ms >> 8)};
  for (B* t : {r, g, b}) {
    // A null table is sent as 128 zeros to hold its place. With the id and three leading bytes,
    // the report needs 388 bytes.
    for (int i = 0; i < 128; ++i) body.push_back(t ? t[i] : 0);
  }
  return LedReport(19, body, Result("HidLinkSetMultiLEDConfiguration"));
}

HIDCFG_EXPORT I HidLinkLEDSaveToFlash() {
  Observe("HidLinkLEDSaveToFlash");
  Plain("HidLinkLEDSaveToFlash", {});
  std::lock_guard lk(S().mu);
  return LedReport(20, {1}, Result("HidLinkLEDSaveToFlash"));
}

HIDCFG_EXPORT I HidLinkHIDCommandSetOutputReport(B* report, I length) {
  Observe("HidLinkHIDCommandSetOutputReport");
  std::vector<I> args{length};
  // The log keeps at most 64 bytes, while the first argument records the full length and the
  // device gets all the bytes.
  for (I i = 0; report && i < length && i < 64; ++i) args.push_back(report[i]);
  Plain("HidLinkHIDCommandSetOutputReport", std::move(args));
  std::lock_guard lk(S().mu);
  I r = Result("HidLinkHIDCommandSetOutputReport");
  if (Backend* b = S().backend; b && r) {
    // Checked on the backend path alone; without a backend, a null report or a length of 0 still
    // returns the scripted result.
    if (!S().open || report == nullptr || length <= 0) return 0;
    return b->SendOutputReport(std::vector<std::uint8_t>(report, report + length)) ? r : 0;
  }
  return r;
}

HIDCFG_EXPORT I HidLinkClose() {
  Observe("HidLinkClose");
  Plain("HidLinkClose", {});
  std::lock_guard lk(S().mu);
  // Runs whatever the scripted result is, so a scripted failure still leaves the device closed. A
  // second close skips the backend because open is already false.
  if (S().open && S().backend) S().backend->Close();
  S().open = false;
  return Result("HidLinkClose");
}
