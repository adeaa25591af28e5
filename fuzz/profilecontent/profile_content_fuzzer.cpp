// Reads arbitrary bytes as a settings file through the profile controller into the
// profile panel's handler (no panel), over the real driver-access object on the
// scripted configuration library (a speaker with the equaliser, environment and
// virtual-speaker effects, the default playback endpoint, and a headphone):
//   - a file either yields one record under its key or none, never another entry;
//   - every stored key is "<endpoint word>.<name>" and every compared flag 0 or 1;
//   - the applicability check answers 0 or 1 and the record stays as it was;
//   - applying the record answers 1, and applying it again (it is current) neither
//     reads nor writes;
//   - the same bytes as "FactoryDefault.xml" on a device without a switchable
//     terminal are applied once and stored nowhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <windows.h>

#include "DriverInstance.h"
#include "PanelShell.h"
#include "PanelProfileHandler.h"
#include "Settings.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/win32_test.h"

namespace {

namespace dc = testbench::devcfglink;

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

const std::string& Scratch() {
  static const std::string scratch = VAREN_FUZZ_DATA_DIR;
  return scratch;
}

CDriverInstance* SetUp() {
  static Shell shell;
  namespace t = platform::win32::test;
  std::filesystem::create_directories(Scratch() + "/program/Driver/x64/vista");
  std::filesystem::create_directories(Scratch() + "/data/Profile/Speaker");
  std::error_code ec;
  std::filesystem::remove(Scratch() + "/program/Driver/x64/vista/DevCfgLink.dll", ec);
  std::filesystem::create_symlink(VAREN_DEVCFGLINK_PATH, Scratch() + "/program/Driver/x64/vista/DevCfgLink.dll");
  t::SetDriveRoot('L', Scratch() + "/program");
  t::SetDriveRoot('M', Scratch() + "/data");
  SetDriverShell(&shell);
  static CSettings settings(u"M:\\");
  static CPanelShell app(u"L:\\", u"L:\\Skin\\Lumetra\\", &settings);
  for (int type : {1, 7}) {
    const int ep = dc::AddEndpoint(0, dc::Key{0, type, 0, 1});
    dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"7,0,0,0,0,0,0"));
    dc::SetValue(ep, u"DefaultDeviceControl", dc::Value::Int(type == 1 ? 1 : 0));
    dc::SetValue(ep, u"Enable_EQ_GFX", dc::Value::Int(1));
    dc::SetValue(ep, u"EQ_Slider1", dc::Value::Int(2));
    dc::SetValue(ep, u"DevSampleRateControl", dc::Value::Int(48000));
    dc::SetValue(ep, u"VolumeControl", dc::Value::Float(-6));
    dc::SetValue(ep, u"OutputTerminalTypeControl", dc::Value::Failing(1168));
  }
  CDriverInstance* driver = CreateDriverInstance();
  if (driver == nullptr) std::abort();
  driver->RefreshEndpoints();
  if (driver->GetDefaultRenderName() != u"Speaker") std::abort();
  return driver;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct Holder {
  Holder() : handler(new CPanelProfileHandler()) {}
  ~Holder() { handler->Release(); }
  CPanelProfileHandler* handler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CDriverInstance* driver = SetUp();
  (void)driver;
  Write(Scratch() + "/data/Profile/Speaker/F.profile", data, size);
  Holder holder;
  CPanelProfileHandler* h = holder.handler;
  h->ReadProfileCompanion(u"M:\\Profile\\Speaker\\F.profile", 0);
  const auto& profiles = h->GetProfiles();
  if (profiles.size() > 1) std::abort();
  if (profiles.size() == 1) {
    auto it = profiles.find(u"Speaker_F");
    if (it == profiles.end() || it->second == nullptr) std::abort();
    ProfileRecord* record = it->second.get();
    for (const auto& [key, stored] : record->properties) {
      const std::size_t dot = key.find(u'.');
      if (dot == std::u16string::npos || dot == 0) std::abort();
      if (stored.compared != 0 && stored.compared != 1) std::abort();
    }
    const std::size_t stored = record->properties.size();
    const int applicable = h->IsProfileApplicable(record->tree, u"Speaker_F");
    if (applicable != 0 && applicable != 1) std::abort();
    if (record->properties.size() != stored) std::abort();
    if (h->ApplyProfile(u"Speaker_F") != 1) std::abort();
    dc::ClearCalls();
    if (h->ApplyProfile(u"Speaker_F") != 1 || !dc::PropertyRequests().empty()) std::abort();
    h->OnPropertyChanged(u"Speaker.EQ_Slider1");
    h->IsUnsavedSetting();
  }
  // The same bytes as the factory-default file.
  Write(Scratch() + "/program/FactoryDefault.xml", data, size);
  const std::size_t before = profiles.size();
  const int restored = h->RestoreFactoryDefault();
  if (restored != 0 && restored != 1) std::abort();
  if (profiles.size() != before) std::abort();
  dc::ClearCalls();
  return 0;
}
