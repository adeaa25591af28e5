// Commits arbitrary UTF-16 text (the input's bytes, little-endian pairs) into the "LdB"
// box of a volume page and into the "MasterdB" box of the speaker volume page (no
// panel), whose endpoint runs from -40 to +6 dB, through the real driver-access object
// on the scripted configuration library; for each box:
//   - a taken text wrote exactly one "VolumeControl", the value its leading number
//     reads as, inside the limits, with no "-" past the front and at most one point;
//   - a text that is one plain number inside the limits is taken;
//   - a refused text and leaving the box write nothing.
// The input's first four bytes are also a level (any float, NaN and infinities
// included) for the clamp and the formatting: a finite level shows inside the limits,
// and "-0.00" is never shown.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>

#include <windows.h>

#include "DriverInstance.h"
#include "SpeakerVolHandler.h"
#include "VolHandler.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/win32_test.h"

namespace {

namespace dc = testbench::devcfglink;

constexpr float kLower = -40.0f, kUpper = 6.0f;

class Shell final : public IDriverShell {
 public:
  std::u16string ProgramFolder() override { return u"L:\\"; }
  std::u16string DataFolder() override { return u"M:\\"; }
  bool IsVistaOrLater() override { return true; }
  bool IsX64System() override { return true; }
  std::u16string GetSettingString(const std::u16string&) override { return u""; }
  void SetSettingString(const std::u16string&, const std::u16string&) override {}
  int GetSettingInt(const std::u16string&) override { return 0; }
};

CDriverInstance* SetUp() {
  static Shell shell;
  namespace t = platform::win32::test;
  const std::string scratch = VAREN_FUZZ_DATA_DIR;
  std::filesystem::create_directories(scratch + "/program/Driver/x64/vista");
  std::error_code ec;
  std::filesystem::remove(scratch + "/program/Driver/x64/vista/DevCfgLink.dll", ec);
  std::filesystem::create_symlink(VAREN_DEVCFGLINK_PATH, scratch + "/program/Driver/x64/vista/DevCfgLink.dll");
  t::SetDriveRoot('L', scratch + "/program");
  t::SetDriveRoot('M', scratch);
  SetDriverShell(&shell);
  const int speaker = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
  dc::SetValue(speaker, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
  dc::SetValue(speaker, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
  dc::SetValue(speaker, u"DefaultDeviceControl", dc::Value::Int(1));
  dc::SetValue(speaker, u"GetMinVol", dc::Value::Float(kLower));
  dc::SetValue(speaker, u"GetMaxVol", dc::Value::Float(kUpper));
  dc::SetValue(speaker, u"VolumeControl", dc::Value::Float(-12));
  dc::SetValue(speaker, u"VolumeScalarControl", dc::Value::Float(0.6f));
  CDriverInstance* driver = CreateDriverInstance();
  if (driver == nullptr) std::abort();
  driver->RefreshEndpoints();
  driver->SelectEndpointByPanel(u"SpeakerVol");
  if (driver->GetCurrentEndpointName() != u"Speaker") std::abort();
  return driver;
}

// The "VolumeControl" writes since the calls were cleared; any other write fails.
int VolumeWrites(float* last) {
  int writes = 0;
  for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
    if (!r.set) continue;
    if (r.name != u"VolumeControl" || r.value.size() < 4) std::abort();
    std::memcpy(last, r.value.data(), 4);
    ++writes;
  }
  return writes;
}

// `commit` enters the text into the box, `leave` leaves the box with it.
template <class Commit, class Leave>
void CommitText(const std::u16string& text, Commit commit, Leave leave) {
  dc::ClearCalls();
  const int taken = commit(text);
  float written = 0;
  const int writes = VolumeWrites(&written);
  size_t points = 0;
  bool innerMinus = false;
  for (size_t i = 0; i < text.size(); ++i) {
    points += text[i] == u'.';
    innerMinus |= i != 0 && text[i] == u'-';
  }
  char16_t* end = nullptr;
  const float number = static_cast<float>(wcstod(text.c_str(), &end));
  const bool consumed = end != text.c_str();
  const bool plain = consumed && *end == 0 && std::char_traits<char16_t>::length(text.c_str()) == text.size();
  if (taken != 0) {
    if (writes != 1 || !consumed || innerMinus || points > 1) std::abort();
    if (std::memcmp(&written, &number, 4) != 0 || !(kLower <= written && written <= kUpper)) std::abort();
  } else {
    if (writes != 0) std::abort();
    if (plain && !innerMinus && points <= 1 && kLower <= number && number <= kUpper) std::abort();
  }
  dc::ClearCalls();
  if (leave(text) != 1 || VolumeWrites(&written) != 0) std::abort();
}

void ClampLevel(CVolHandler& page, float level) {
  const std::u16string any = CVolHandler::FormatDb(level);
  if (any == u"-0.00") std::abort();
  const float clamped = page.ClampDbToRange(u"LdB", level);
  const std::u16string shown = page.ClampDbText(u"LeftChannel", level);
  if (shown == u"-0.00") std::abort();
  if (!std::isfinite(level)) return;
  if (!(kLower <= clamped && clamped <= kUpper)) std::abort();
  const double back = wcstod(shown.c_str(), nullptr);
  if (back < kLower - 0.005 || back > kUpper + 0.005) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CDriverInstance* driver = SetUp();
  (void)driver;
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  CVolHandler page;
  CommitText(
      text, [&](const std::u16string& t) { return page.OnTextCommitted(u"LdB", t); },
      [&](const std::u16string& t) { return page.NormalizeDbText(u"LdB", t); });
  CSpeakerVolHandler speaker;
  CommitText(
      text, [&](const std::u16string& t) { return speaker.OnTextBoxEnter(u"MasterdB", t); },
      [&](const std::u16string& t) { return speaker.OnTextBoxKillFocus(u"MasterdB", t); });
  if (size >= 4) {
    float level;
    std::memcpy(&level, data, 4);
    ClampLevel(page, level);
  }
  return 0;
}
