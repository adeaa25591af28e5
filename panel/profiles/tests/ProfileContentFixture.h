// The profile panel's handler without a panel, over the real driver-access object on
// the scripted configuration library: a speaker (the default playback endpoint) and
// a headphone, both offering the equaliser, the environment and the virtual-speaker
// effects; a line input absent. Settings files are written into the data folder
// (drive M) and read through the profile controller under the key of their path.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DriverInstance.h"
#include "PanelShell.h"
#include "PanelProfileHandler.h"
#include "ProfileControl.h"
#include "Settings.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace profile_content {

namespace dc = testbench::devcfglink;

// Any code unit outside ASCII turns into one '?', so a failed comparison still prints. Two strings
// that differ only in such characters compare equal here.
inline std::string Ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}
// Widens byte by byte with no UTF-8 decoding, so pass ASCII only.
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// One "Property" element: name, value and (optionally) args.
struct Prop {
  // The default lets a brace list such as {"EQ_Slider1", "3"} leave out the arguments; the element
  // then carries an empty Args attribute.
  Prop(std::string n, std::string v, std::string a = "") : name(std::move(n)), value(std::move(v)), args(std::move(a)) {}
  std::string name, value, args;
};

// An "Endpoint" section with one "ApoEffect" holding the properties.
inline std::string Section(const std::string& endpoint, const std::string& flow, const std::vector<Prop>& props,
                           const std::string& effect = "") {
  // Nothing is escaped here or in ProfileXml, so names and values must not hold quotes, ampersands
  // or angle brackets.
  std::string out = "  <Endpoint Name=\"" + endpoint + "\" DataFlow=\"" + flow + "\">\n    <ApoEffect Name=\"" +
                    effect + "\">\n";
  for (const Prop& p : props)
    out += "      <Property Name=\"" + p.name + "\" Value=\"" + p.value + "\" UIName=\"\" ValueType=\"\" Args=\"" +
           p.args + "\" ArgsType=\"\" />\n";
  return out + "    </ApoEffect>\n  </Endpoint>\n";
}
inline std::string ProfileXml(const std::string& sections) {
  return "<Profile Name=\"UserDefine\">\n" + sections + "</Profile>\n";
}

// The handler as the factory makes it, released at the end.
struct HandlerHolder {
  HandlerHolder() : handler(new CPanelProfileHandler()) {}
  // The holder gives back the one reference it took over from new, so a handler may have only one
  // holder.
  ~HandlerHolder() { handler->Release(); }
  CPanelProfileHandler* handler;
};

// Each test gets a fresh scratch folder, scripted device and driver object. Tests then write
// profiles with Load, change what the device reports with dc::SetValue, and judge the handler by
// its answers and by the log of property requests.
class ContentFixture : public ::testing::Test {
 protected:
  // Fixed answers stand in for the installed program: settings always read as empty or 0 and
  // writes are dropped. The two drive letters must agree with the SetDriveRoot calls in SetUp.
  class DriverShell final : public IDriverShell {
   public:
    std::u16string ProgramFolder() override { return u"L:\\"; }
    std::u16string DataFolder() override { return u"M:\\"; }
    bool IsVistaOrLater() override { return true; }
    bool IsX64System() override { return true; }
    std::u16string GetSettingString(const std::u16string&) override { return u""; }
    void SetSettingString(const std::u16string&, const std::u16string&) override {}
    int GetSettingInt(const std::u16string&) override { return 0; }
  };

  void SetUp() override {
    namespace t = platform::win32::test;
    dc::Reset();
    // The x64 and vista folders agree with the shell's answers (64-bit, Vista or later), so the
    // two have to change together.
    scratch_.Link("program/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    // An empty file in each makes both profile folders exist even for a test that writes no
    // profile.
    scratch_.Write("data/Profile/Speaker/.keep", "");
    scratch_.Write("data/Profile/HeadPhone/.keep", "");
    t::SetDriveRoot('L', scratch_ / "program");
    t::SetDriveRoot('M', scratch_ / "data");
    // The registered pointer is to a member of this fixture, which is why TearDown sets it back to
    // null.
    SetDriverShell(&shell_);
    settings_ = std::make_unique<CSettings>(u"M:\\");
    app_ = std::make_unique<CPanelShell>(u"L:\\", u"L:\\Skin\\Lumetra\\", settings_.get());
    app_->SetDataFolder(u"M:\\");
    // Type 1 is reported as "Speaker" and type 7 as "HeadPhone", the same words that start the
    // property keys.
    speaker_ = AddOutput(1);
    headphone_ = AddOutput(7);
    dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(1));
    dc::SetValue(headphone_, u"DefaultDeviceControl", dc::Value::Int(0));
    driver_ = CreateDriverInstance();
    ASSERT_NE(driver_, nullptr);
    driver_->RefreshEndpoints();
    // The tests take the speaker as default. A fatal failure here skips the test body but still
    // runs TearDown, which therefore checks driver_ for null.
    ASSERT_EQ(Ascii(driver_->GetDefaultRenderName()), "Speaker");
    // Drops the requests made while starting up, so counts begin with the test's own actions.
    dc::ClearCalls();
  }
  void TearDown() override {
    // Users go before what they use: the handler before the driver, the panel shell before the
    // settings object whose raw pointer it was given. The device script is reset only when nothing
    // is left to ask it.
    holder_.reset();
    if (driver_) driver_->Release();
    driver_ = nullptr;
    SetDriverShell(nullptr);
    app_.reset();
    settings_.reset();
    dc::Reset();
    platform::win32::test::ClearModuleRules();
  }

  // A present playback endpoint of `type` with the equaliser (4), environment (2) and
  // virtual-speaker (1) effects, every switch off, the sliders at 0.
  int AddOutput(int type) {
    const int ep = dc::AddEndpoint(0, dc::Key{0, type, 0, 1});
    dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    // The first field is the sum of the three effect bits: 4 + 2 + 1 = 7.
    dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"7,0,0,0,0,0,0"));
    // This loop also zeroes the channel count and bit depth, so the lines that set them to 2 and
    // 16 have to come after it.
    for (const char16_t* name : {u"Enable_EQ_GFX", u"Enable_RFX_GFX", u"Enable_SS_LFX", u"Enable_VIRTUALBASS_LFX",
                                 u"EQ_Slider1", u"EQ_Slider3", u"DevChannelNumControl", u"DevBitDepthControl"})
      dc::SetValue(ep, name, dc::Value::Int(0));
    dc::SetValue(ep, u"DevSampleRateControl", dc::Value::Int(48000));
    dc::SetValue(ep, u"DevBitDepthControl", dc::Value::Int(16));
    dc::SetValue(ep, u"DevChannelNumControl", dc::Value::Int(2));
    dc::SetValue(ep, u"VolumeControl", dc::Value::Float(-10.0f));
    dc::SetValue(ep, u"HWEQBassControl", dc::Value::Float(0.0f));
    return ep;
  }

  // Made on first use and then kept, so loaded records and the current profile carry over from one
  // Load to the next within a test.
  CPanelProfileHandler* Handler() {
    if (!holder_) holder_ = std::make_unique<HandlerHolder>();
    return holder_->handler;
  }

  // Writes `xml` as "<folder>/<base>.profile" of the data folder and reads it under
  // its key ("<folder>_<base>"), which it answers.
  std::u16string Load(const std::string& folder, const std::string& base, const std::string& xml) {
    // The same file has two names, because drive M is the scratch "data" folder. Load("Speaker",
    // "A", xml) writes data/Profile/Speaker/A.profile, has M:\Profile\Speaker\A.profile read and
    // answers "Speaker_A". The key is put together here, not asked of the handler, so a wrong one
    // shows up as a null Record.
    const std::string file = "data/Profile/" + folder + "/" + base + ".profile";
    scratch_.Write(file, xml);
    const std::u16string path = Wide("M:\\Profile\\" + folder + "\\" + base + ".profile");
    Handler()->ReadProfileCompanion(path, 0);
    return Wide(folder + "_" + base);
  }
  // Null for an unknown key. The map keeps ownership, so fetch the pointer again after loading the
  // same key.
  const ProfileRecord* Record(const std::u16string& key) {
    auto it = Handler()->GetProfiles().find(key);
    return it == Handler()->GetProfiles().end() ? nullptr : it->second.get();
  }

  // The integer (or float) writes of `name`, in order, on `endpoint`.
  static std::vector<int> IntWrites(int endpoint, const std::u16string& name) {
    std::vector<int> out;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      // A value shorter than four bytes is left out silently, so it looks like a missing write.
      if (!r.set || r.endpoint != endpoint || r.name != name || r.value.size() < 4) continue;
      std::int32_t v = 0;
      std::memcpy(&v, r.value.data(), 4);
      out.push_back(v);
    }
    return out;
  }
  // Same filter as IntWrites, but the four bytes are taken as a float, so use it for float
  // properties only.
  static std::vector<float> FloatWrites(int endpoint, const std::u16string& name) {
    std::vector<float> out;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      if (!r.set || r.endpoint != endpoint || r.name != name || r.value.size() < 4) continue;
      float v = 0;
      std::memcpy(&v, r.value.data(), 4);
      out.push_back(v);
    }
    return out;
  }
  static int Writes() {
    int n = 0;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) n += r.set ? 1 : 0;
    return n;
  }
  // Counts reads as well as writes: 0 means the device was not touched at all.
  static int Requests() { return static_cast<int>(dc::PropertyRequests().size()); }
  // Covers all endpoints in one list, so a test can check the order of writes and catch one that
  // went to the wrong endpoint.
  static std::vector<std::string> WrittenNames() {
    std::vector<std::string> out;
    for (const dc::PropertyRequest& r : dc::PropertyRequests())
      if (r.set) out.push_back(std::to_string(r.endpoint) + ":" + Ascii(r.name));
    return out;
  }

  // Both values change before the refresh, so it finds exactly one default. Pass speaker_ or
  // headphone_; another id would leave none.
  void MakeDefault(int endpoint) {
    dc::SetValue(speaker_, u"DefaultDeviceControl", dc::Value::Int(endpoint == speaker_ ? 1 : 0));
    dc::SetValue(headphone_, u"DefaultDeviceControl", dc::Value::Int(endpoint == headphone_ ? 1 : 0));
    driver_->RefreshEndpoints();
  }

  // Declared first and so destroyed last, after the objects that work on its files.
  platform::testing::ScratchFolder scratch_{"profile-content"};
  DriverShell shell_;
  std::unique_ptr<CSettings> settings_;
  std::unique_ptr<CPanelShell> app_;
  CDriverInstance* driver_ = nullptr;
  std::unique_ptr<HandlerHolder> holder_;
  int speaker_ = -1, headphone_ = -1;
};

}  // namespace profile_content
