// The surround pages' fixture over the scripted configuration library: the page
// fixture of the effect pages with the virtualiser's properties on every playback
// endpoint, the headphone virtual surround's three properties answered by their
// sub-command (they travel under one control name), and the test-sound player.
//
// `Writes()` is the log of writes, notices and HID pushes since the last look, the
// virtual surround's writes under their own names.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PageFixture.h"
#include "LayerWnd.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"
#include "SoundPlayer.h"
#include "platform/gdi_test.h"

namespace surround_pages {

using namespace effect_pages;

class SurroundFixture : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    if (HasFatalFailure()) return;
    for (int ep : {speaker_, headphone_, headset_, quarter_}) {
      for (const char16_t* name :
           {u"Enable_Channel_COPY_LFX", u"GFSControl", u"Enable_TARNEL_HPSPK_LFX", u"TARNEL_HPSPK_ROOMSIZE",
            u"TARNEL_HPSPK_MODE", u"TARNEL_HPSPK_SFX", u"TARNEL_HPSPK_SPKANGLE", u"Enable_SS_LFX",
            u"Enable_SURRSENS_LFX"})
        dc::SetValue(ep, name, dc::Value::Int(0));
      dc::SetValue(ep, u"TARNEL_HPSPK_USEHP", dc::Value::Int(1));
      dc::SetValue(ep, u"DevChannelNumControl", dc::Value::Int(2));
    }
    dc::SetResponder(u"VirtualSurroundEffectControl", [this](const dc::PropertyRequest& r, std::uint8_t*) {
      ApplySurroundWrites();
      const int sub = Sub(r);
      if (surroundFails_.count(sub) != 0) return std::optional<std::u16string>();
      const std::string digits = std::to_string(surround_[sub]);
      return std::optional<std::u16string>(std::u16string(digits.begin(), digits.end()));
    });
    player_ = &player;
  }
  void TearDown() override {
    player.SetListener(nullptr);
    PageFixture::TearDown();
  }

  // The virtual surround's sub-command: -1 the switch, 0 the room size, 1 the mode.
  static int Sub(const dc::PropertyRequest& r) {
    std::int32_t words[2] = {0, 0};
    if (r.aux.size() >= 8) std::memcpy(words, r.aux.data(), 8);
    return words[1];
  }
  static const char* SurroundName(int sub) {
    return sub < 0 ? "EnableVirtualSurroundEffect" : sub == 0 ? "VirtualSurroundRoomSize" : "VirtualSurroundMode";
  }
  // The writes under the one control name go to the values by sub-command (a refused
  // name's writes change nothing).
  void ApplySurroundWrites() {
    const std::vector<dc::PropertyRequest> requests = dc::PropertyRequests();
    if (requests.size() < surroundSeen_) surroundSeen_ = 0;
    for (size_t i = surroundSeen_; i < requests.size(); ++i) {
      const dc::PropertyRequest& r = requests[i];
      if (!r.set || r.name != u"VirtualSurroundEffectControl" || r.value.size() < 4) continue;
      if (surroundRefused_.count(Sub(r)) != 0) continue;
      std::memcpy(&surround_[Sub(r)], r.value.data(), 4);
    }
    surroundSeen_ = requests.size();
  }

  // Writes, notices and HID pushes since the last look.
  std::vector<std::string> Writes() {
    ApplySurroundWrites();
    std::vector<dc::PropertyRequest> surroundSets;
    for (const dc::PropertyRequest& r : dc::PropertyRequests())
      if (r.set && r.name == u"VirtualSurroundEffectControl") surroundSets.push_back(r);
    std::vector<std::string> out;
    size_t k = 0;
    for (std::string e : Log()) {
      if (e.rfind("w VirtualSurroundEffectControl=", 0) == 0 && k < surroundSets.size())
        e = "w " + std::string(SurroundName(Sub(surroundSets[k++]))) + e.substr(e.find('='));
      if (e.rfind("w ", 0) == 0 || e.rfind("n ", 0) == 0 || e.rfind("h ", 0) == 0)
        out.push_back(e.rfind("h ", 0) == 0 ? e.substr(0, e.find(' ', 2)) : e);
    }
    surroundSeen_ = 0;
    ClearLog();
    return out;
  }

  template <class Page>
  int Click(Page* page, const char16_t* name) {
    int result = 0;
    RunWithClock([&] { result = page->OnButtonClick(name); });
    return result;
  }
  template <class Page>
  void Refresh(Page* page) {
    RunWithClock([&] { page->Refresh(); });
  }
  // A page loaded and shown, its log cleared.
  template <class Handler>
  Handler* Show(const std::u16string& panel) {
    auto* page = LoadPage<Handler>(panel);
    if (page != nullptr) Refresh(page);
    Writes();
    return page;
  }
  // The test sounds the library was asked to play, by file.
  std::vector<std::string> Played() {
    std::vector<std::string> out;
    for (const dc::Call& c : dc::Calls())
      if (c.entry == "PlayTestSound") out.push_back(Ascii(c.text.substr(c.text.rfind(u'\\') + 1)));
    return out;
  }
  void EndSound() {
    RunWithClock([&] { player.OnPlaybackEnded(); });
  }
  bool Visible(const char16_t* name) {
    CxSkinCtrl* c = Ctl<CxSkinCtrl>(name);
    return c != nullptr && c->IsVisible();
  }
  int Enabled(const char16_t* name) {
    CxSkinCtrl* c = Ctl<CxSkinCtrl>(name);
    return c != nullptr ? (c->IsEnabled(FALSE) ? 1 : 0) : -1;
  }
  int Lit(const char16_t* name) {
    auto* b = Ctl<CxSkinButton>(name);
    return b != nullptr ? b->GetPowerState() : -1;
  }
  int Checked(const char16_t* name) {
    auto* r = Ctl<CxSkinRadioButton>(name);
    return r != nullptr ? r->GetCheck() : -1;
  }
  float Slider(const char16_t* name) {
    auto* s = Ctl<CxSkinSlider>(name);
    return s != nullptr ? s->GetPos() : -1000;
  }
  // A pixel of the host window's last image at the centre of a control.
  uint32_t CentrePixel(const char16_t* name) {
    Pump();
    CxSkinCtrl* c = Ctl<CxSkinCtrl>(name);
    if (c == nullptr) return 0;
    RECT r{};
    c->GetRectInRoot(&r);
    const auto image = platform::win32::gdi::test::LayeredImageOf(host_->GetSafeHwnd());
    if (!image.valid) return 0;
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
    return image.pixels[y * image.width + x];
  }

  CSoundPlayer player;
  std::map<int, std::int32_t> surround_{{-1, 0}, {0, 0}, {1, 0}};
  std::map<int, int> surroundFails_;    // sub-commands whose gets fail
  std::map<int, int> surroundRefused_;  // sub-commands whose sets change nothing
  size_t surroundSeen_ = 0;
};

}  // namespace surround_pages
