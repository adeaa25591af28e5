// The volume pages' fixture: the effect pages' page fixture (default skin, real
// factory, real driver-access object over the scripted configuration library) with
// the inputs and outputs the volume pages serve, and a volume model behind
// "VolumeControl" and "VolumeScalarControl" (and their "AA" forms) that couples dB and
// scalar per endpoint and channel as a device does: scalar = (dB − min) / (max − min)
// over the endpoint's "GetMinVol" .. "GetMaxVol" (−40 .. 0 dB unless a test sets
// others). The host's handler stands in for the main window and logs its master
// re-reads ("sync volume", "sync mute") and notices in the fixture's log.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "PageFixture.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"
#include "VolHandler.h"

namespace vol_pages {

using namespace effect_pages;

// The main window's handler as a volume page sees it: its master re-reads ("sync
// volume", "sync mute") and notices go to `record`.
class VolOwner : public CBaseHandler, public IMainHandler {
 public:
  explicit VolOwner(std::function<void(const std::string&)> record) : record_(std::move(record)) {}
  void ShowInfoDialog() override {}
  void ShowSettingsDialog() override {}
  void RestoreMainWindow() override {}
  void MinimizeMainWindow() override {}
  void CloseMainWindow() override {}
  void ShowAsioPanel() override {}
  int OnEvent(unsigned int, unsigned int, std::intptr_t) override { return 0; }
  void OpenLink(const std::u16string&) override {}
  void ShowSidePanel(int, int) override {}
  void OnPropertyChanged(const char16_t* name, int notify) override {
    record_("n " + Ascii(name) + " " + std::to_string(notify));
  }
  CSoundPlayer* GetTestSoundPlayer() override { return nullptr; }
  void SyncMasterVolume() override { record_("sync volume"); }
  void SyncMasterMute() override { record_("sync mute"); }

 private:
  std::function<void(const std::string&)> record_;
};

// Puts a VolOwner on the fixture's host dialog.
template <class Fixture>
void HostVolumePages(Fixture* fixture, CxSkinDialog* host) {
  IHandler* old = host->GetHandler();
  host->SetHandler(new VolOwner([fixture](const std::string& e) { fixture->RecordEvent(e); }));
  if (old != nullptr) old->Release();
}

class VolPageFixture : public PageFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PageFixture::SetUp());
    HostVolumePages(this, host_.get());
  }

 public:
  void RecordEvent(const std::string& e) { Record(e); }

 protected:

  void TearDown() override {
    PageFixture::TearDown();
    platform::win32::test::SetVersion({});
  }

  // The application made again on a system before Vista (5.1).
  void BecomePreVista() {
    platform::win32::test::VersionInfo xp;
    xp.major = 5;
    xp.minor = 1;
    platform::win32::test::SetVersion(xp);
    SetSkinShell(nullptr);
    app_.reset();
    app_ = MakePageShell(u"P:\\", u"P:\\Skin\\Lumetra\\", settings_.get());
    ASSERT_EQ(ThePanelShell(), app_.get());
    ASSERT_FALSE(app_->IsVistaOrLater());
    app_->SetDataFolder(u"M:\\");
    ASSERT_EQ(app_->LoadLanguage(u"en-US"), 1);
    SetSkinShell(app_.get());
    app_->SetMarkupController(controller_);
  }

  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    desktopMic_ = dc::AddEndpoint(1, dc::Key{0, 10, 1, 1});
    lineIn_ = dc::AddEndpoint(1, dc::Key{0, 3, 1, 1});
    spdifIn_ = dc::AddEndpoint(1, dc::Key{0, 104, 1, 1});
    hdmi_ = dc::AddEndpoint(0, dc::Key{0, 9, 0, 1});
    communication_ = dc::AddEndpoint(0, dc::Key{0, 20, 0, 1});
    for (int ep : {speaker_, headset_, spdif_, mic_, headphone_, quarter_, desktopMic_, lineIn_, spdifIn_, hdmi_,
                   communication_}) {
      dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
      dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
      SetLimits(ep, -40, 0);
      dc::SetValue(ep, u"MuteControl", dc::Value::Int(0));
    }
    for (const char16_t* name : {u"VolumeControl", u"VolumeScalarControl", u"AAVolumeControl", u"AAVolumeScalarControl"}) {
      const std::u16string property = name;
      dc::SetResponder(property, [this, property](const dc::PropertyRequest& r, std::uint8_t*) {
        return Answer(r, property);
      });
    }
  }

  void SetLimits(int ep, float lower, float upper) {
    dc::SetValue(ep, u"GetMinVol", dc::Value::Float(lower));
    dc::SetValue(ep, u"GetMaxVol", dc::Value::Float(upper));
    dc::SetValue(ep, u"GetAAMinVol", dc::Value::Float(lower));
    dc::SetValue(ep, u"GetAAMaxVol", dc::Value::Float(upper));
  }

  // The model: the dB level of (endpoint, listen-to path, channel).
  using Slot = std::tuple<int, bool, int>;

  static INT32 ChannelOf(const std::vector<std::uint8_t>& aux) {
    INT32 channel = 0;
    if (aux.size() >= 4) std::memcpy(&channel, aux.data(), 4);
    return channel;
  }
  float Limit(int ep, bool upper) {
    auto v = dc::GetValue(ep, upper ? u"GetMaxVol" : u"GetMinVol");
    return v ? v->f : 0;
  }
  // The writes the library took since the last look, applied in order.
  void Sync() {
    std::vector<dc::PropertyRequest> requests = dc::PropertyRequests();
    std::lock_guard lock(modelLock_);
    if (requests.size() < applied_) applied_ = 0;
    for (size_t i = applied_; i < requests.size(); ++i) {
      const dc::PropertyRequest& r = requests[i];
      if (!r.set || r.value.size() < 4 || r.endpoint < 0) continue;
      const bool aa = r.name.rfind(u"AA", 0) == 0;
      const std::u16string base = aa ? r.name.substr(2) : r.name;
      if (base != u"VolumeControl" && base != u"VolumeScalarControl") continue;
      float v = 0;
      std::memcpy(&v, r.value.data(), 4);
      const float lower = LimitUnlocked(r.endpoint, false), upper = LimitUnlocked(r.endpoint, true);
      float db = base == u"VolumeControl" ? v : lower + v * (upper - lower);
      // A device with steps takes the nearest one.
      if (step_ > 0) db = lower + std::round((db - lower) / step_) * step_;
      levels_[Slot{r.endpoint, aa, ChannelOf(r.aux)}] = db;
    }
    applied_ = requests.size();
  }
  float LimitUnlocked(int ep, bool upper) { return Limit(ep, upper); }

  std::optional<std::u16string> Answer(const dc::PropertyRequest& r, const std::u16string& property) {
    Sync();
    std::lock_guard lock(modelLock_);
    const INT32 channel = ChannelOf(r.aux);
    const bool aa = property.rfind(u"AA", 0) == 0;
    if (unreadable_.count(Slot{r.endpoint, aa, channel}) != 0) return std::nullopt;
    // Only the inputs have a listen-to path.
    if (aa && r.endpoint != mic_ && r.endpoint != desktopMic_ && r.endpoint != lineIn_) return std::nullopt;
    auto it = levels_.find(Slot{r.endpoint, aa, channel});
    const float db = it != levels_.end() ? it->second : -20.0f;
    const float lower = Limit(r.endpoint, false), upper = Limit(r.endpoint, true);
    const bool scalar = property.find(u"Scalar") != std::u16string::npos;
    const float value = scalar ? (db - lower) / (upper - lower) : db;
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    std::u16string out;
    for (const char* c = text; *c; ++c) out += char16_t(*c);
    return out;
  }

  // The device side of the model.
  void SetLevel(int ep, int channel, float db, bool aa = false) {
    Sync();
    std::lock_guard lock(modelLock_);
    levels_[Slot{ep, aa, channel}] = db;
  }
  void SetScalar(int ep, int channel, float scalar, bool aa = false) {
    SetLevel(ep, channel, Limit(ep, false) + scalar * (Limit(ep, true) - Limit(ep, false)), aa);
  }
  float Level(int ep, int channel, bool aa = false) {
    Sync();
    std::lock_guard lock(modelLock_);
    auto it = levels_.find(Slot{ep, aa, channel});
    return it != levels_.end() ? it->second : -20.0f;
  }
  float Scalar(int ep, int channel, bool aa = false) {
    return (Level(ep, channel, aa) - Limit(ep, false)) / (Limit(ep, true) - Limit(ep, false));
  }
  void MakeUnreadable(int ep, int channel, bool aa = false) {
    std::lock_guard lock(modelLock_);
    unreadable_.insert(Slot{ep, aa, channel});
  }

  // The writes of volume properties since the last clear, "name[channel]=value".
  std::vector<std::string> VolumeWrites() {
    std::vector<std::string> out;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      if (!r.set || r.name.find(u"Volume") == std::u16string::npos) continue;
      float v = 0;
      if (r.value.size() >= 4) std::memcpy(&v, r.value.data(), 4);
      char text[96];
      std::snprintf(text, sizeof text, "%s[%d]=%.3f", Ascii(r.name).c_str(), int(ChannelOf(r.aux)), v);
      out.push_back(text);
    }
    return out;
  }
  void Clear() {
    Sync();
    ClearLog();
    std::lock_guard lock(modelLock_);
    applied_ = 0;
  }

  std::u16string Text(const std::u16string& name) {
    if (auto* box = Ctl<CxSkinTextBox>(name)) return box->GetText();
    auto* c = Ctl<CxSkinCtrl>(name);
    return c ? c->GetText() : u"<none>";
  }
  float Position(const std::u16string& name) {
    auto* s = Ctl<CxSkinSlider>(name);
    return s ? s->GetPos() : -1;
  }
  int Checked(const std::u16string& name) {
    auto* b = Ctl<CxSkinButton>(name);
    return b ? b->GetCheck() : -1;
  }
  bool Visible(const std::u16string& name) {
    auto* c = Ctl<CxSkinCtrl>(name);
    return c != nullptr && c->IsVisible();
  }
  RECT RectOf(const std::u16string& name) {
    RECT r{};
    if (auto* c = Ctl<CxSkinCtrl>(name)) c->GetRect(&r);
    return r;
  }

  int desktopMic_ = 0, lineIn_ = 0, spdifIn_ = 0, hdmi_ = 0, communication_ = 0;
  std::mutex modelLock_;
  std::map<Slot, float> levels_;
  std::set<Slot> unreadable_;
  // The device's volume step in dB (0: any level), from the lower limit.
  float step_ = 0;
  size_t applied_ = 0;
};

inline std::string A(const std::u16string& s) { return Ascii(s); }

}  // namespace vol_pages
