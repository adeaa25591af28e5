// The sample-rate and bit-depth page on its default-skin page over the scripted
// configuration library: which rate and depth the page shows, how the supported rates
// close up into the slots, when the depth options show, the interactive format
// option, the clicks with their writes and notices in wire order, and the poll.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "PageFixture.h"
#include "SamplingRateHandler.h"
#include "SkinRadioButton.h"

namespace {

using namespace effect_pages;

constexpr int kRates[8] = {16000, 44100, 48000, 88200, 96000, 176400, 192000, 384000};

struct Query {
  int channels, bits, rate;
  bool operator<(const Query& o) const { return std::tie(channels, bits, rate) < std::tie(o.channels, o.bits, o.rate); }
};

class RatePage : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    // The device answers the support query from `supported_`; every query is kept.
    dc::SetResponder(u"IsSupportFormat", [this](const dc::PropertyRequest& r, std::uint8_t*) {
      if (r.aux.size() < 8) return std::optional<std::u16string>();
      UINT16 channels, bits;
      UINT32 rate;
      std::memcpy(&channels, r.aux.data(), 2);
      std::memcpy(&bits, r.aux.data() + 2, 2);
      std::memcpy(&rate, r.aux.data() + 4, 4);
      const Query q{channels, bits, static_cast<int>(rate)};
      asked_.push_back(q);
      if (failing_.count(q)) return std::optional<std::u16string>();
      return std::optional<std::u16string>(supported_.count(q) ? u"1" : u"0");
    });
    Device(44100, 16, 2);
    Support(2, {16}, {44100, 48000});
  }

  using PageFixture::Device;
  void Device(int rate, int bits, int channels) {
    dc::SetValue(speaker_, u"DevSampleRateControl", dc::Value::Int(rate));
    dc::SetValue(speaker_, u"DevBitDepthControl", dc::Value::Int(bits));
    dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Int(channels));
  }
  void Support(int channels, std::initializer_list<int> depths, std::initializer_list<int> rates) {
    supported_.clear();
    for (int b : depths)
      for (int r : rates) supported_.insert({channels, b, r});
  }
  // The interactive format: supported (read when the endpoints are listed) and on.
  void Interactive(int supported, int on) {
    dc::SetValue(speaker_, u"IsSupportDTSInteractive", dc::Value::Int(supported));
    dc::SetValue(speaker_, u"DTSInteractiveControl", dc::Value::Int(on));
    driver_->RefreshEndpoints();
  }

  CSamplingRateHandler* Load() {
    page = LoadPage<CSamplingRateHandler>(u"SpeakerSamplingRate");
    return page;
  }
  // The speaker's page from a copy of the skin's file without the named canvases, so
  // that already the first refresh (when the page loads) meets a skin without them.
  CSamplingRateHandler* LoadWithout(std::initializer_list<std::string> canvases) {
    std::ifstream in(std::string(VAREN_PANEL_PROGRAM) + "/Skin/Lumetra/apoSpeakerSamplingRate.skn");
    std::string text, line, skipUntil;
    while (std::getline(in, line)) {
      if (!skipUntil.empty()) {
        if (line == skipUntil) skipUntil.clear();
        continue;
      }
      bool drop = false;
      for (const std::string& name : canvases) drop |= line.find("<Canvas Name=\"" + name + "\"") != std::string::npos;
      if (drop) {
        skipUntil = line.substr(0, line.find('<')) + "</Canvas>";
        continue;
      }
      text += line + "\n";
    }
    scratch_.Write("variant/apoSpeakerSamplingRate.skn", text);
    platform::win32::test::SetDriveRoot('S', scratch_ / "variant");
    driver_->SelectEndpointByPanel(u"SpeakerSamplingRate");
    CSknObject* window = NewSknWindow(host_.get());
    RECT place{0, 0, 400, 360};
    IxSkinObject* loaded = controller_->LoadFile(u"S:\\apoSpeakerSamplingRate.skn", window, &place);
    window->Release();
    page_ = dynamic_cast<CLayerWnd*>(loaded);
    auto* object = dynamic_cast<CxSkinObject*>(loaded);
    page = object ? dynamic_cast<CSamplingRateHandler*>(object->GetHandler()) : nullptr;
    return page;
  }
  static std::u16string Wide(int v) {
    std::u16string out;
    for (char c : std::to_string(v)) out += char16_t(c);
    return out;
  }
  // The checked radio buttons of the page, by name ("" when none).
  std::vector<std::string> Checked(std::initializer_list<std::u16string> names) {
    std::vector<std::string> out;
    for (const auto& n : names)
      if (auto* r = Ctl<CxSkinRadioButton>(n); r && r->GetCheck()) out.push_back(Ascii(n));
    return out;
  }
  std::vector<std::string> CheckedRates() {
    std::vector<std::string> out;
    for (int r : kRates)
      if (auto* b = Ctl<CxSkinRadioButton>(u"Hz" + Wide(r)); b && b->GetCheck())
        out.push_back("Hz" + std::to_string(r));
    if (auto* b = Ctl<CxSkinRadioButton>(u"DTSInteractive"); b && b->GetCheck()) out.push_back("DTSInteractive");
    return out;
  }
  std::vector<std::string> Visible(std::initializer_list<std::u16string> names) {
    std::vector<std::string> out;
    for (const auto& n : names)
      if (auto* c = Ctl<CxSkinCtrl>(n); c && c->IsVisible()) out.push_back(Ascii(n));
    return out;
  }
  std::vector<std::string> VisibleRateDiagrams() {
    return Visible({u"Diagram16000", u"Diagram44100", u"Diagram48000", u"Diagram88200", u"Diagram96000", u"Diagram176400",
                    u"Diagram192000", u"Diagram384000"});
  }
  std::vector<std::string> VisibleDepthDiagrams() {
    return Visible({u"Diagram16Bits", u"Diagram24Bits", u"Diagram32Bits"});
  }
  std::vector<std::string> VisibleRateCanvases() {
    std::vector<std::string> out;
    for (int r : kRates)
      if (auto* c = Ctl<CxSkinCtrl>(u"Canvas" + Wide(r)); c && c->IsVisible()) out.push_back(std::to_string(r));
    return out;
  }
  RECT RectOf(const std::u16string& name) {
    RECT r{};
    if (CxSkinCtrl* c = Ctl<CxSkinCtrl>(name)) c->GetRect(&r);
    return r;
  }
  // Takes a control out of the page before its first refresh, as a skin without it.
  void Remove(const std::u16string& name) {
    CxSkinCtrl* c = Ctl<CxSkinCtrl>(name);
    ASSERT_NE(c, nullptr);
    c->GetParent()->RemoveChild(c);
    delete c;
  }

  CSamplingRateHandler* page = nullptr;
  std::set<Query> supported_, failing_;
  std::vector<Query> asked_;
};

// Where the default skin puts the rate canvases (two columns, 96 x 20 each).
RECT MarkupPlace(const std::u16string& canvas) {
  static const std::map<std::u16string, POINT> places = {
      {u"Canvas16000", {0, 20}}, {u"Canvas96000", {100, 20}},  {u"Canvas44100", {0, 44}}, {u"Canvas176400", {100, 44}},
      {u"Canvas48000", {0, 68}}, {u"Canvas192000", {100, 68}}, {u"Canvas88200", {0, 92}}, {u"Canvas384000", {100, 92}}};
  const POINT p = places.at(canvas);
  return RECT{p.x, p.y, p.x + 96, p.y + 20};
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The rate the device runs at picks the button and the picture (16000 Hz its own,
// which the 44.1 kHz picture stood for); a rate outside the table and an unreadable
// one fall back to "Hz44100" and its picture.
TEST_F(RatePage, TheDevicesRatePicksTheButtonAndThePicture) {
  ASSERT_NE(Load(), nullptr);
  EXPECT_EQ(page->GetName(), u"SpeakerSamplingRateHandler");
  const struct {
    int rate;  // 0: unreadable
    const char* button;
    const char* diagram;
  } cases[] = {{16000, "Hz16000", "Diagram16000"},    {32000, "Hz44100", "Diagram44100"},
               {44100, "Hz44100", "Diagram44100"},    {48000, "Hz48000", "Diagram48000"},
               {176400, "Hz176400", "Diagram176400"}, {384000, "Hz384000", "Diagram384000"},
               {0, "Hz44100", "Diagram44100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    dc::SetValue(speaker_, u"DevSampleRateControl", c.rate ? dc::Value::Int(c.rate) : dc::Value::Failing(31));
    page->Refresh();
    EXPECT_EQ(CheckedRates(), std::vector<std::string>{c.button});
    EXPECT_EQ(VisibleRateDiagrams(), std::vector<std::string>{c.diagram});
  }
}

// Supported rates take the slots in the table's order; the slots are the markup
// places of "Canvas16000", "Canvas96000", "Canvas44100" ... taken by the first
// refresh, so a later refresh moves canvases back into them. Every row is asked, at
// the device's channel count and depth.
TEST_F(RatePage, SupportedRatesCloseUpIntoTheSlotsInTableOrder) {
  Device(48000, 16, 6);
  Support(6, {16}, {44100, 48000, 96000});
  ASSERT_NE(Load(), nullptr);
  page->Refresh();
  EXPECT_EQ(VisibleRateCanvases(), (std::vector<std::string>{"44100", "48000", "96000"}));
  auto moved = [&](const char16_t* canvas, const char16_t* slotOf) {
    RECT expect = MarkupPlace(slotOf);
    RECT now = RectOf(canvas);
    EXPECT_TRUE(SameRect(now, expect)) << Ascii(canvas) << " at " << now.left << "," << now.top << " not "
                                       << expect.left << "," << expect.top;
  };
  moved(u"Canvas44100", u"Canvas16000");
  moved(u"Canvas48000", u"Canvas96000");
  moved(u"Canvas96000", u"Canvas44100");
  std::vector<int> rates;
  for (const Query& q : asked_)
    if (q.channels == 6 && q.bits == 16) rates.push_back(q.rate);
  EXPECT_EQ(std::vector<int>(rates.begin(), rates.begin() + 8), std::vector<int>(std::begin(kRates), std::end(kRates)));

  // Everything supported: row i in slot i, the places of the slot canvases, which the
  // layouts since have not changed.
  Support(6, {16}, {16000, 44100, 48000, 88200, 96000, 176400, 192000, 384000});
  page->Refresh();
  EXPECT_EQ(VisibleRateCanvases().size(), 8u);
  const char16_t* slots[8] = {u"Canvas16000", u"Canvas96000",  u"Canvas44100", u"Canvas176400",
                              u"Canvas48000", u"Canvas192000", u"Canvas88200", u"Canvas384000"};
  for (int i = 0; i < 8; ++i) moved((u"Canvas" + Wide(kRates[i])).c_str(), slots[i]);

  // Nothing supported (a failed query counts as unsupported): every canvas hidden.
  Support(6, {16}, {});
  failing_.insert({6, 16, 44100});
  page->Refresh();
  EXPECT_TRUE(VisibleRateCanvases().empty());
}

// A skin without "Canvas96000": its slot stays at (0, 0), and its rate is still asked.
TEST_F(RatePage, ASlotWhoseCanvasIsMissingStaysAtTheOrigin) {
  Support(2, {16}, {44100, 48000, 96000});
  ASSERT_NE(LoadWithout({"Canvas96000"}), nullptr);
  EXPECT_EQ(page->ArePositionsCaptured(), 1);
  EXPECT_EQ(Ctl<CxSkinCtrl>(u"Canvas96000"), nullptr);
  EXPECT_EQ(page->GetSlotPosition(1).x, 0);
  EXPECT_EQ(page->GetSlotPosition(1).y, 0);
  EXPECT_TRUE(SameRect(RectOf(u"Canvas44100"), MarkupPlace(u"Canvas16000")));
  RECT at48 = RectOf(u"Canvas48000");
  EXPECT_EQ(at48.left, 0);
  EXPECT_EQ(at48.top, 0);
  int asked96 = 0;
  for (const Query& q : asked_) asked96 += q.rate == 96000;
  EXPECT_GE(asked96, 1);
}

// The depth options show only when more than one depth is supported at the current
// rate; the picture follows the device's depth (16 bits for anything else, also an
// unreadable one). An unreadable channel count asks with 0 channels.
TEST_F(RatePage, DepthOptionsShowOnlyForMoreThanOneDepth) {
  ASSERT_NE(Load(), nullptr);
  const struct {
    int bits;  // 0: unreadable
    std::initializer_list<int> depths;
    std::vector<std::string> canvases, checked, picture;
    bool line;
  } cases[] = {
      {24, {24}, {}, {"BitDepth24"}, {"Diagram24Bits"}, false},
      {16, {16, 24}, {"Canvas16", "Canvas24"}, {"BitDepth16"}, {"Diagram16Bits"}, true},
      {32, {16, 24, 32}, {"Canvas16", "Canvas24", "Canvas32"}, {"BitDepth32"}, {"Diagram32Bits"}, true},
      {20, {16, 24}, {"Canvas16", "Canvas24"}, {"BitDepth16"}, {"Diagram16Bits"}, true},
      {0, {16}, {}, {"BitDepth16"}, {"Diagram16Bits"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    dc::SetValue(speaker_, u"DevBitDepthControl", c.bits ? dc::Value::Int(c.bits) : dc::Value::Failing(31));
    Support(2, c.depths, {44100});
    page->Refresh();
    EXPECT_EQ(Visible({u"Canvas16", u"Canvas24", u"Canvas32"}), c.canvases);
    EXPECT_EQ(Checked({u"BitDepth16", u"BitDepth24", u"BitDepth32"}), c.checked);
    EXPECT_EQ(VisibleDepthDiagrams(), c.picture);
    EXPECT_EQ(Ctl<CxSkinCtrl>(u"DiagramBits")->IsVisible() != 0, c.line);
    EXPECT_NE(Ctl<CxSkinCtrl>(u"CanvasBitDepth")->IsEnabled(FALSE), 0);
  }

  dc::SetValue(speaker_, u"DevChannelNumControl", dc::Value::Failing(31));
  dc::SetValue(speaker_, u"DevBitDepthControl", dc::Value::Int(16));
  Support(0, {16, 24}, {44100, 48000});
  asked_.clear();
  page->Refresh();
  ASSERT_FALSE(asked_.empty());
  for (const Query& q : asked_) EXPECT_EQ(q.channels, 0);
  EXPECT_EQ(VisibleRateCanvases(), (std::vector<std::string>{"44100", "48000"}));
  EXPECT_EQ(Visible({u"Canvas16", u"Canvas24", u"Canvas32"}), (std::vector<std::string>{"Canvas16", "Canvas24"}));
}

// The interactive format option: shown when the endpoint supports it; while it is on
// it is selected in place of a rate and the depth section is disabled (the depth
// canvases keep what the last update showed). Without its canvas in the skin the
// option is ignored; without its radio button a rate is selected although the depths
// stay disabled.
TEST_F(RatePage, TheInteractiveOptionStandsForTheRateWhileItIsOn) {
  Support(2, {16, 24}, {44100, 48000});
  const struct {
    const char* label;
    int supported, on;
    const char16_t* removed;  // the canvas from the skin, or the radio button after the load
    std::vector<std::string> rates;
    bool optionShown, depthsEnabled;
  } cases[] = {
      {"on", 1, 1, nullptr, {"DTSInteractive"}, true, false},
      {"off", 1, 0, nullptr, {"Hz44100"}, true, true},
      {"unsupported but on", 0, 1, nullptr, {"Hz44100"}, false, true},
      {"no canvas", 1, 1, u"CanvasDTSInteractive", {"Hz44100"}, false, true},
      {"no radio", 1, 1, u"DTSInteractive", {"Hz44100"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Interactive(c.supported, c.on);
    if (c.removed != nullptr && Ascii(c.removed).rfind("Canvas", 0) == 0) {
      ASSERT_NE(LoadWithout({Ascii(c.removed)}), nullptr);
    } else {
      ASSERT_NE(Load(), nullptr);
      if (c.removed) {
        ASSERT_NO_FATAL_FAILURE(Remove(c.removed));
      }
    }
    page->Refresh();
    EXPECT_EQ(CheckedRates(), c.rates);
    EXPECT_EQ(!Visible({u"CanvasDTSInteractive"}).empty(), c.optionShown);
    EXPECT_EQ(Ctl<CxSkinCtrl>(u"CanvasBitDepth")->IsEnabled(FALSE) != 0, c.depthsEnabled);
    // The picture of the rate shows all the same.
    EXPECT_EQ(VisibleRateDiagrams(), std::vector<std::string>{"Diagram44100"});
    // A first refresh with the section disabled never updated the depth canvases:
    // they show as the markup made them (an update would have hidden "Canvas32").
    if (!c.depthsEnabled) {
      EXPECT_EQ(Visible({u"Canvas16", u"Canvas24", u"Canvas32"}).size(), 3u);
    }
  }
}

// Clicks in wire order: a rate is written, noticed, the page refreshed and noticed
// twice more; a depth is written as 2 bytes and noticed, and the rate layout stays as
// it was for the old depth until the next refresh; the interactive option writes 1,
// also when it is on already. Nothing ever writes the option off.
TEST_F(RatePage, ClicksWriteAndNoticeInWireOrder) {
  Support(2, {16}, {44100, 48000});
  supported_.insert({2, 24, 96000});
  supported_.insert({2, 24, 44100});
  Interactive(1, 0);
  ASSERT_NE(Load(), nullptr);
  page->Refresh();
  ClearLog();

  EXPECT_EQ(page->OnButtonClick(u"Hz48000"), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"w DevSampleRateControl=48000", "n DevSampleRateControl 1",
                                             "n DevSampleRateControl 1", "n DTSInteractiveControl 1"}));
  EXPECT_EQ(CheckedRates(), std::vector<std::string>{"Hz48000"});
  EXPECT_EQ(VisibleRateDiagrams(), std::vector<std::string>{"Diagram48000"});

  ClearLog();
  EXPECT_EQ(page->OnButtonClick(u"BitDepth24"), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"w DevBitDepthControl=24", "n DevBitDepthControl 0",
                                             "n DevSampleRateControl 1", "n DTSInteractiveControl 1"}));
  EXPECT_EQ(Device(speaker_, u"DevBitDepthControl"), 24);
  EXPECT_EQ(VisibleDepthDiagrams(), std::vector<std::string>{"Diagram24Bits"});
  EXPECT_EQ(VisibleRateCanvases(), (std::vector<std::string>{"44100", "48000"}));  // laid out for 16 bits
  page->Refresh();
  EXPECT_EQ(VisibleRateCanvases(), (std::vector<std::string>{"44100", "96000"}));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ClearLog();
    EXPECT_EQ(page->OnButtonClick(u"DTSInteractive"), 1);
    EXPECT_EQ(Log(), (std::vector<std::string>{"w DTSInteractiveControl=1", "n DevSampleRateControl 1",
                                               "n DTSInteractiveControl 1"}));
    EXPECT_EQ(CheckedRates(), std::vector<std::string>{"DTSInteractive"});
  }
  ClearLog();
  EXPECT_EQ(page->OnButtonClick(u"Hz44100"), 1);
  EXPECT_EQ(page->OnButtonClick(u"BitDepth16"), 1);
  EXPECT_EQ(page->OnButtonClick(u"Canvas44100"), 0);
  EXPECT_EQ(page->OnButtonClick(u"hz44100"), 0);
  for (const std::string& e : Log()) EXPECT_NE(e, "w DTSInteractiveControl=0");
  EXPECT_EQ(Device(speaker_, u"DTSInteractiveControl"), 1);  // the device decides
  EXPECT_EQ(CheckedRates(), std::vector<std::string>{"DTSInteractive"});

  // A refused write changes nothing on the page; the notices come all the same.
  dc::SetNameFailure(u"DevSampleRateControl", 0, 31);
  dc::SetValue(speaker_, u"DTSInteractiveControl", dc::Value::Int(0));
  page->Refresh();
  ClearLog();
  EXPECT_EQ(page->OnButtonClick(u"Hz96000"), 1);
  EXPECT_EQ(Log().size(), 4u);
  EXPECT_EQ(CheckedRates(), std::vector<std::string>{"Hz44100"});
}

// The poll compares the device's rate (4 bytes) and depth (2 bytes) with what the
// last refresh recorded; a change behind the page's back is seen until the refresh.
TEST_F(RatePage, ThePollSeesAChangeBehindThePagesBackUntilTheRefresh) {
  ASSERT_NE(Load(), nullptr);
  page->Refresh();
  EXPECT_EQ(page->PollState(), 0);
  const struct {
    const char* label;
    const char16_t* name;
    dc::Value value;
    int differs;
    int afterRefresh;  // an unreadable value is never recorded: the poll goes on differing
  } cases[] = {
      {"rate", u"DevSampleRateControl", dc::Value::Int(48000), 1, 0},
      {"rate beyond 16 bits", u"DevSampleRateControl", dc::Value::Int(44100 + 65536), 1, 0},
      {"depth", u"DevBitDepthControl", dc::Value::Int(24), 1, 0},
      {"depth beyond 16 bits reads as its low half", u"DevBitDepthControl", dc::Value::Int(16 + 65536), 0, 0},
      {"unreadable rate against a recorded one", u"DevSampleRateControl", dc::Value::Failing(31), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Device(44100, 16, 2);
    page->Refresh();
    ASSERT_EQ(page->PollState(), 0);
    dc::SetValue(speaker_, c.name, c.value);
    EXPECT_EQ(page->PollState(), c.differs);
    page->Refresh();
    EXPECT_EQ(page->PollState(), c.afterRefresh);
  }
}

}  // namespace
