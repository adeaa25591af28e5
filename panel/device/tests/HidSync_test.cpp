// HID synchronisation: opening on the virtual clock, the push and read-back of every
// feature, and what a missing entry or a failed read back changes.
#include <atomic>
#include <cstdint>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverFixture.h"
#include "platform/clock.h"

namespace device_test {
namespace {

namespace clk = platform::clock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Marks a driver value before a read back. It is not among the values the device sends or the
// conversions yield here, so finding it afterwards proves that nothing was written.
constexpr INT32 kUntouched = 77;

// Starts each test with an active speaker and microphone and a device that supports all 14
// features. A test then builds the driver, opens the link and compares what travels each way.
// Direction 1 sends driver values to the device, and 0 reads the device back into the driver.
class HidSyncTest : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    speaker_ = AddEndpoint({.listFlow = 0, .type = 1});
    mic_ = AddEndpoint({.listFlow = 1, .type = 2, .keyFlow = 1});
    // Slot 0 belongs to feature 1 and slot 13 to feature 14.
    hl::SetSupport(std::vector<INT32>(14, 1));
  }

  // Runs `fn` on a thread of its own and moves the virtual clock whenever it sleeps,
  // until it returns.
  template <class Fn>
  void RunWithClock(Fn fn) {
    // Written by the worker and polled by this thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread t([&] {
      fn();
      done = true;
    });
    while (!done) {
      // Time moves only while something sleeps on it, so work between two sleeps takes no virtual
      // time and the stamps come out exact. A 100 ms sleep takes ten of these steps.
      if (clk::PendingTimers() > 0) {
        clk::Advance(10 * clk::kMillisecond);
      } else {
        std::this_thread::yield();
      }
    }
    // The function refers to objects of the calling test, so the thread must have ended before
    // control returns there.
    t.join();
  }

  void StampCalls() {
    hl::SetObserver([this](const std::string& entry) {
      // The observer runs on whichever thread calls the library, so the list is locked while it
      // grows. The tests read it without the lock, but only after RunWithClock has joined its
      // thread.
      std::lock_guard lk(mu_);
      stamps_.push_back({entry, clk::Now() / clk::kMillisecond});
    });
  }

  std::vector<INT32> Pushed(const std::string& entry) {
    auto calls = hl::Calls(entry);
    EXPECT_FALSE(calls.empty()) << entry;
    // The expectation above does not end the test, and taking the last element of an empty list
    // would be undefined.
    if (calls.empty()) return {};
    // The first argument is the direction and is left out. What remains are the values sent by the
    // latest call.
    return std::vector<INT32>(calls.back().args.begin() + 1, calls.back().args.end());
  }

  // Opens the link so that the support record is filled; the device has no LEDs.
  void Open() {
    hl::SetLedSupport(0, -1);
    // The window handle only has to be non-null here. Opening sleeps on the virtual clock and
    // would hang if it were called directly.
    RunWithClock([&] { driver_->OpenHidDevice(reinterpret_cast<HWND>(1)); });
    // Opening pushes the supported features itself, and those calls must not be mistaken for the
    // ones a test makes.
    hl::ClearCalls();
  }

  // Gives -1 when the property has no stored value. That is not an expected result in these tests,
  // so a missing value fails the comparison.
  INT32 Driver(int ep, const char16_t* name) {
    auto v = dc::GetValue(ep, name);
    return v ? v->i : -1;
  }

  // Ids given by the fake when the endpoints are added, used to set and read their properties
  // directly.
  int speaker_ = 0, mic_ = 0;
  std::mutex mu_;
  std::vector<std::pair<std::string, clk::Nanos>> stamps_;
};

// Opening sleeps 100 ms before each question: the link starts at 0, support is read at 100, and
// the LED question is asked at 200, 300, 400, 500 and 600. The list compares name and time
// together, so a changed order or a changed pause fails.
TEST_F(HidSyncTest, OpeningWaitsOnTheClockAndFindsLedSupportOnTheFifthTry) {
  hl::SetLedSupport(1, 4);
  // With no feature supported, opening has nothing to push for them, which leaves the LED setup as
  // the work that follows.
  hl::SetSupport(std::vector<INT32>(14, 0));
  MakeAndRefresh();
  StampCalls();
  const clk::Nanos start = clk::Now() / clk::kMillisecond;
  RunWithClock([&] { driver_->OpenHidDevice(reinterpret_cast<HWND>(0x10)); });
  std::vector<std::pair<std::string, clk::Nanos>> head(stamps_.begin(), stamps_.begin() + 7);
  using P = std::pair<std::string, clk::Nanos>;
  EXPECT_THAT(head, ElementsAre(P{"HidLinkInit", start}, P{"HidLinkGetSupportFeature", start + 100},
                                P{"HidLinkGetLEDSupport", start + 200}, P{"HidLinkGetLEDSupport", start + 300},
                                P{"HidLinkGetLEDSupport", start + 400}, P{"HidLinkGetLEDSupport", start + 500},
                                P{"HidLinkGetLEDSupport", start + 600}));
  // The last two numbers are the hex digits of vid_12ab and pid_34cd in the device id, read as
  // numbers.
  EXPECT_THAT(hl::Calls("HidLinkInit")[0].args, ElementsAre(1, 0x12AB, 0x34CD));
  EXPECT_EQ(driver_->LedSupportKind(), 1);
  EXPECT_EQ(driver_->LedModeCount(), 4);
  EXPECT_EQ(hl::Calls("HidLinkSetLEDConfiguration").size(), 1u);
  EXPECT_EQ(hl::Calls("HidLinkSetLEDStatus").size(), 1u);

  StampCalls();
  // Starts a new list, so that the closing call is the only entry and its time can be checked
  // alone.
  stamps_.clear();
  const clk::Nanos closeAt = clk::Now() / clk::kMillisecond;
  RunWithClock([&] { driver_->CloseHidDevice(); });
  ASSERT_EQ(stamps_.size(), 1u);
  // Closing waits 200 ms before it calls the library, and the LED kind goes back to 0 afterwards.
  EXPECT_EQ(stamps_[0], (P{"HidLinkClose", closeAt + 200}));
  EXPECT_EQ(driver_->LedSupportKind(), 0);
}

// The LED question is given up after 20 tries. The kind stays 0 and no LED configuration is sent,
// but the opening goes on and still pushes the features.
TEST_F(HidSyncTest, DeviceThatNeverAnswersKeepsTheLedKind) {
  hl::SetLedSupport(2, -1);
  MakeAndRefresh();
  RunWithClock([&] { driver_->OpenHidDevice(reinterpret_cast<HWND>(0x10)); });
  EXPECT_EQ(hl::Calls("HidLinkGetLEDSupport").size(), 20u);
  EXPECT_EQ(driver_->LedSupportKind(), 0);
  EXPECT_THAT(hl::Calls("HidLinkSetMultiLEDConfiguration"), IsEmpty());
  // The supported features were pushed once each, in feature order.
  std::vector<std::string> pushed;
  for (const auto& c : hl::Calls()) {
    // The feature entries are recognised by the word Status in their names. The LED status entry
    // has it too but belongs to the LED setup, so it is left out.
    if (c.entry.find("Status") != std::string::npos && c.entry != "HidLinkSetLEDStatus") pushed.push_back(c.entry);
  }
  EXPECT_THAT(
      pushed,
      ElementsAre("HidLinkEqualizerStatus", "HidLinkZorvSurroundHeadphoneStatus", "HidLinkZorvAudioBrilliantStatus",
                  "HidLinkZorvDynamicBassStatus", "HidLinkZorvSmartVolumeStatus", "HidLinkZorvVoiceClarityStatus",
                  "HidLinkZorvSurroundMaxStatus", "HidLinkENCStatus", "HidLinkMagicVoiceStatus",
                  "HidLinkProfileControlStatus", "HidLinkLEDControlStatus", "HidLinkLEDModeControlStatus",
                  "HidLinkNoiseReductionStatus", "HidLinkAINoiseReductionStatus"));
}

// Each row breaks one condition for opening and keeps the others, so a library call points to the
// missing check. The identifiers, an input endpoint and a window are needed together.
TEST_F(HidSyncTest, NoOpeningWithoutIdentifiersInputOrWindow) {
  struct Case {
    const char* label;
    const char16_t* deviceId;
    bool withMic;
    HWND window;
  } cases[] = {
      {"no vendor", u"USB\\pid_34cd", true, reinterpret_cast<HWND>(1)},
      {"no product", u"USB\\vid_12ab", true, reinterpret_cast<HWND>(1)},
      {"no input", u"USB\\vid_12ab&pid_34cd", false, reinterpret_cast<HWND>(1)},
      {"no window", u"USB\\vid_12ab&pid_34cd", true, nullptr},
  };
  for (const Case& c : cases) {
    // Also removes the endpoints added in SetUp, whose complete device id and microphone would
    // satisfy the conditions being tested.
    dc::Reset();
    hl::Reset();
    AddEndpoint({.listFlow = 0, .type = 1, .deviceId = c.deviceId});
    if (c.withMic) AddEndpoint({.listFlow = 1, .type = 2, .deviceId = c.deviceId, .keyFlow = 1});
    MakeAndRefresh();
    // On the moving clock: an opening that went ahead (a broken identifier check)
    // would wait in its 100 ms sleeps; it must show as calls, not as a hang.
    RunWithClock([&] { driver_->OpenHidDevice(c.window); });
    EXPECT_THAT(hl::Calls(), IsEmpty()) << c.label;
    driver_->Release();
    driver_ = nullptr;
  }
}

// One round trip of a feature: driver values are set and pushed, then device values are set and
// read back. Both directions stand in one row because the conversions differ. An enable of 5 is
// pushed as 1, for instance, while the headphone surround takes a 7 from the device unchanged.
struct FeatureCase {
  const char* label;
  int feature;
  const char* entry;
  // Chooses the endpoint that holds the driver values: the microphone if true, else the speaker.
  bool onMic;
  // Properties not named here keep what an earlier row left, because the rows run in order on one
  // driver.
  std::map<std::u16string, INT32> driverValues;  // before the push
  // Equaliser bands go out as value plus 20, held to 0..40: -3 gives 17 and INT32_MAX gives 40.
  // The limit has to be applied before the addition, which would overflow otherwise. Audio
  // brilliant and voice clarity levels go out as level minus 4, not below 0: 9 gives 5 and 4 gives
  // 0. Suppression goes out in steps of five: 15 gives 3, and 7, which is no step, gives 0.
  std::vector<INT32> pushed;                     // what the device got after the direction
  // A 255 ends the read back: that value and those after it are not written, even if they are
  // valid, like the 80 after it in the dynamic bass row. Otherwise the conversions are reversed:
  // band 25 becomes 5, level 3 becomes 7 while 0 stays 0, and suppression 4 becomes 20.
  std::vector<INT32> device;                     // what the device answers on read back
  std::map<std::u16string, INT32> written;       // driver values after the read back
};

// Every property named in `written` is set to kUntouched before the read back.
const FeatureCase kFeatures[] = {
    {"equaliser: an unreadable band is sent as 20; read back stops at the first 255",
     1,
     "HidLinkEqualizerStatus",
     false,
     {{u"Enable_EQ_GFX", 1},
      {u"EQ_Slider1", 0},
      {u"EQ_Slider2", 1},
      {u"EQ_Slider3", 2},
      {u"EQ_Slider5", 4},
      {u"EQ_Slider6", 5},
      {u"EQ_Slider7", 6},
      {u"EQ_Slider8", 7},
      {u"EQ_Slider9", 8},
      {u"EQ_Slider10", -3}},
     {1, 20, 21, 22, 20, 24, 25, 26, 27, 28, 17},
     {1, 25, 26, 255, 30, 30, 30, 30, 30, 30, 30},
     {{u"Enable_EQ_GFX", 1},
      {u"EQ_Slider1", 5},
      {u"EQ_Slider2", 6},
      {u"EQ_Slider3", kUntouched},
      {u"EQ_Slider4", kUntouched}}},
    {"equaliser: stored bands past +-20 (the 32-bit ends among them) go out at the band's ends; "
     "device values past 0..40 come back at them",
     1,
     "HidLinkEqualizerStatus",
     false,
     {{u"Enable_EQ_GFX", 1},
      {u"EQ_Slider1", INT32_MAX},
      {u"EQ_Slider2", INT32_MIN},
      {u"EQ_Slider3", 21},
      {u"EQ_Slider5", -21},
      {u"EQ_Slider6", 20},
      {u"EQ_Slider7", -20},
      {u"EQ_Slider8", 0},
      {u"EQ_Slider9", 19},
      {u"EQ_Slider10", -19}},
     {1, 40, 0, 40, 20, 0, 40, 0, 20, 39, 1},
     {1, 41, -7, INT32_MIN, 255, 30, 30, 30, 30, 30, 30},
     {{u"EQ_Slider1", 20}, {u"EQ_Slider2", -20}, {u"EQ_Slider3", -20}, {u"EQ_Slider5", kUntouched}}},
    {"headphone surround: the enable comes back unchanged",
     2,
     "HidLinkZorvSurroundHeadphoneStatus",
     false,
     {{u"Enable_TARNEL_HPSPK_LFX", 5}},
     {1, 0, 0},
     {7, 3, 3},
     {{u"Enable_TARNEL_HPSPK_LFX", 7}}},
    {"audio brilliant: level 4 is sent as 0; 3 comes back as 7",
     3,
     "HidLinkZorvAudioBrilliantStatus",
     false,
     {{u"Enable_AUDIOBRILLIANT_LFX", 0}, {u"AUDIOBRILLIANT_LEVEL", 4}},
     {0, 0},
     {1, 3},
     {{u"Enable_AUDIOBRILLIANT_LFX", 1}, {u"AUDIOBRILLIANT_LEVEL", 7}}},
    {"audio brilliant: level 9 is sent as 5; 0 comes back as 0",
     3,
     "HidLinkZorvAudioBrilliantStatus",
     false,
     {{u"Enable_AUDIOBRILLIANT_LFX", 3}, {u"AUDIOBRILLIANT_LEVEL", 9}},
     {1, 5},
     {2, 0},
     {{u"Enable_AUDIOBRILLIANT_LFX", 0}, {u"AUDIOBRILLIANT_LEVEL", 0}}},
    {"audio brilliant: level 5, the first the device counts, is sent as 1",
     3,
     "HidLinkZorvAudioBrilliantStatus",
     false,
     {{u"Enable_AUDIOBRILLIANT_LFX", 1}, {u"AUDIOBRILLIANT_LEVEL", 5}},
     {1, 1},
     {1, 1},
     {{u"Enable_AUDIOBRILLIANT_LFX", 1}, {u"AUDIOBRILLIANT_LEVEL", 5}}},
    {"audio brilliant: negative levels, INT32_MIN among them, are below the first step",
     3,
     "HidLinkZorvAudioBrilliantStatus",
     false,
     {{u"Enable_AUDIOBRILLIANT_LFX", 1}, {u"AUDIOBRILLIANT_LEVEL", INT32_MIN}},
     {1, 0},
     {1, 1},
     {{u"AUDIOBRILLIANT_LEVEL", 5}}},
    {"voice clarity: a level of -1 is sent as 0",
     6,
     "HidLinkZorvVoiceClarityStatus",
     false,
     {{u"Enable_VOICECLARITY_LFX", 1}, {u"VOICECLARITY_LEVEL", -1}, {u"VOICECLARITY_NOISESUPP_LEVEL", 5}},
     {1, 0, 1},
     {1, 0, 1},
     {{u"VOICECLARITY_LEVEL", 0}}},
    {"dynamic bass",
     4,
     "HidLinkZorvDynamicBassStatus",
     false,
     {{u"Enable_VIRTUALBASS_LFX", 1}, {u"VIRTUALBASS_Level", 6}, {u"VIRTUALBASS_CutOffFrequency", 150}},
     {1, 6, 150},
     {1, 255, 80},
     {{u"Enable_VIRTUALBASS_LFX", 1},
      {u"VIRTUALBASS_Level", kUntouched},
      {u"VIRTUALBASS_CutOffFrequency", kUntouched}}},
    {"smart volume",
     5,
     "HidLinkZorvSmartVolumeStatus",
     false,
     {{u"Enable_ADAPTIVEVOLUME_GFX", 0}, {u"ADAPTIVEVOLUME_LEVEL", 3}, {u"ADAPTIVEVOLUME_MODE", 2}},
     {0, 3, 2},
     {0, 4, 1},
     {{u"Enable_ADAPTIVEVOLUME_GFX", 0}, {u"ADAPTIVEVOLUME_LEVEL", 4}, {u"ADAPTIVEVOLUME_MODE", 1}}},
    {"voice clarity: suppression 5..20 as 1..4, level as audio brilliant",
     6,
     "HidLinkZorvVoiceClarityStatus",
     false,
     {{u"Enable_VOICECLARITY_LFX", 1}, {u"VOICECLARITY_LEVEL", 9}, {u"VOICECLARITY_NOISESUPP_LEVEL", 15}},
     {1, 5, 3},
     {1, 3, 4},
     {{u"Enable_VOICECLARITY_LFX", 1}, {u"VOICECLARITY_LEVEL", 7}, {u"VOICECLARITY_NOISESUPP_LEVEL", 20}}},
    {"voice clarity: level 5 is sent as 1",
     6,
     "HidLinkZorvVoiceClarityStatus",
     false,
     {{u"Enable_VOICECLARITY_LFX", 1}, {u"VOICECLARITY_LEVEL", 5}, {u"VOICECLARITY_NOISESUPP_LEVEL", 5}},
     {1, 1, 1},
     {1, 1, 1},
     {{u"Enable_VOICECLARITY_LFX", 1}, {u"VOICECLARITY_LEVEL", 5}, {u"VOICECLARITY_NOISESUPP_LEVEL", 5}}},
    {"voice clarity: odd suppression values become 0",
     6,
     "HidLinkZorvVoiceClarityStatus",
     false,
     {{u"Enable_VOICECLARITY_LFX", 1}, {u"VOICECLARITY_LEVEL", 2}, {u"VOICECLARITY_NOISESUPP_LEVEL", 7}},
     {1, 0, 0},
     {1, 0, 9},
     {{u"Enable_VOICECLARITY_LFX", 1}, {u"VOICECLARITY_LEVEL", 0}, {u"VOICECLARITY_NOISESUPP_LEVEL", 0}}},
    {"surround max",
     7,
     "HidLinkZorvSurroundMaxStatus",
     false,
     {{u"Enable_Channel_COPY_LFX", 2}},
     {1},
     {0},
     {{u"Enable_Channel_COPY_LFX", 0}}},
    {"noise cancellation on the microphone",
     8,
     "HidLinkENCStatus",
     true,
     {{u"Enable_ENC_LFX", 1}},
     {1},
     {1},
     {{u"Enable_ENC_LFX", 1}}},
    {"magic voice on the microphone",
     9,
     "HidLinkMagicVoiceStatus",
     true,
     {{u"Enable_MAGICVOICE", 1}, {u"MagicVoice_Selection", 3}},
     {1, 3},
     {1, 255},
     {{u"Enable_MAGICVOICE", 1}, {u"MagicVoice_Selection", kUntouched}}},
    {"noise reduction on the microphone",
     13,
     "HidLinkNoiseReductionStatus",
     true,
     {{u"Enable_NOISEREDUCTION_LFX", 0}, {u"NoiseReduction_Level", 14}},
     {0, 14},
     {1, 10},
     {{u"Enable_NOISEREDUCTION_LFX", 1}, {u"NoiseReduction_Level", 10}}},
    {"AI noise reduction by endpoint type 2",
     14,
     "HidLinkAINoiseReductionStatus",
     true,
     {{u"AI_NR_Enable", 1}, {u"AI_NR_Level", 2}},
     {1, 2},
     {0, 3},
     {{u"AI_NR_Enable", 0}, {u"AI_NR_Level", 3}}},
};

TEST_F(HidSyncTest, PushAndReadBackPerFeature) {
  MakeAndRefresh();
  // The support record is filled by opening. A feature not marked there is not exchanged at all.
  Open();
  // Makes the fourth band unreadable for the whole loop, so the equaliser pushes show 20 in its
  // place.
  dc::SetValue(speaker_, u"EQ_Slider4", dc::Value::Failing(9));
  for (const FeatureCase& c : kFeatures) {
    const int ep = c.onMic ? mic_ : speaker_;
    for (const auto& [name, v] : c.driverValues) dc::SetValue(ep, name, dc::Value::Int(v));
    // The answer is 0 although the push goes out, as the next check shows, so it cannot be used as
    // a sign of failure.
    EXPECT_EQ(driver_->SyncHidFeature(c.feature, 1), 0) << c.label;
    EXPECT_THAT(Pushed(c.entry), ElementsAreArray(c.pushed)) << c.label;

    for (const auto& [name, v] : c.written) {
      // Storing a number for the fourth band would replace its failing value and make it readable,
      // so it is left alone.
      if (name != u"EQ_Slider4") dc::SetValue(ep, name, dc::Value::Int(kUntouched));
    }
    hl::SetDeviceValues(c.entry, c.device);
    driver_->SyncHidFeature(c.feature, 0);
    for (const auto& [name, v] : c.written) {
      if (name == u"EQ_Slider4") {
        EXPECT_EQ(dc::GetValue(ep, name)->result, 9) << c.label;  // still the failing one, not written
      } else {
        EXPECT_EQ(Driver(ep, name.c_str()), v) << c.label << " " << std::string(name.begin(), name.end());
      }
    }
  }
}

// The read back writes enable, level and mode in that order. The level fails, so the mode is never
// written, while the enable written before it stays at 1: nothing is rolled back.
TEST_F(HidSyncTest, AFailedSecondWriteEndsTheReadBack) {
  MakeAndRefresh();
  Open();
  dc::SetValue(speaker_, u"ADAPTIVEVOLUME_LEVEL", dc::Value::Failing(4));
  dc::SetValue(speaker_, u"ADAPTIVEVOLUME_MODE", dc::Value::Int(kUntouched));
  hl::SetDeviceValues("HidLinkZorvSmartVolumeStatus", {1, 2, 3});
  driver_->SyncSmartVolume(0);
  EXPECT_EQ(Driver(speaker_, u"ADAPTIVEVOLUME_MODE"), kUntouched);
  EXPECT_EQ(Driver(speaker_, u"Enable_ADAPTIVEVOLUME_GFX"), 1);
}

TEST_F(HidSyncTest, UnsupportedMissingOrFailingFeaturesDoNothing) {
  // Hidden before the driver is built, so the entry is missing from the start. Smart volume is
  // marked as supported below, which leaves the missing entry as the only reason for its 0.
  platform::win32::test::HideExport(u"HidCfgLink_X64.dll", "HidLinkZorvSmartVolumeStatus");
  // The 0 stands in the second slot, so it switches off feature 2, the headphone surround.
  hl::SetSupport({1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  MakeAndRefresh();
  RunWithClock([&] { driver_->OpenHidDevice(reinterpret_cast<HWND>(1)); });
  hl::ClearCalls();
  EXPECT_EQ(driver_->SyncSmartVolume(1), 0);
  EXPECT_EQ(driver_->SyncHeadphoneSurround(1), 0);
  // Feature numbers run from 1 to 14, and both neighbours are ignored without a library call.
  EXPECT_EQ(driver_->SyncHidFeature(0, 1), 0);
  EXPECT_EQ(driver_->SyncHidFeature(15, 1), 0);
  EXPECT_THAT(hl::Calls(), IsEmpty());

  // A read back the library reports as failed writes nothing.
  dc::SetValue(speaker_, u"Enable_EQ_GFX", dc::Value::Int(kUntouched));
  // The two fake libraries report failure differently: 0 is the failing result here, while for the
  // device control library a non-zero result is.
  hl::SetEntryResult("HidLinkEqualizerStatus", 0);
  EXPECT_EQ(driver_->SyncEqualizer(0), 0);
  EXPECT_EQ(Driver(speaker_, u"Enable_EQ_GFX"), kUntouched);
}

// Without a microphone role the microphone features still go out, with zeros; an
// equaliser without its endpoint goes out as 20s.
TEST_F(HidSyncTest, MissingRoleEndpointsSendZerosAndTwenties) {
  // Removes the endpoints from SetUp, which would fill both roles.
  dc::ClearEndpoints();
  AddEndpoint({.listFlow = 0, .type = 9});  // HDMI: no primary playback role
  AddEndpoint({.listFlow = 0, .type = 1, .state = 2});
  AddEndpoint({.listFlow = 1, .type = 3, .keyFlow = 1});
  MakeAndRefresh();
  // The primary playback endpoint is not active: the link does not open; the support
  // record is filled by hand through a second device that has one.
  driver_->OpenHidDevice(reinterpret_cast<HWND>(1));
  EXPECT_THAT(hl::Calls(), IsEmpty());
  // Index 1 is the speaker added second. Made active and refreshed, it gives the link the primary
  // playback endpoint it needs to open.
  dc::SetEndpointState(1, 1);
  driver_->RefreshEndpoints();
  Open();
  dc::SetEndpointState(1, 2);
  // The only input is of type 3, which does not fill the microphone role.
  EXPECT_EQ(driver_->MicEndpoint(), nullptr);
  driver_->SyncHidFeature(8, 1);
  driver_->SyncHidFeature(9, 1);
  EXPECT_THAT(Pushed("HidLinkENCStatus"), ElementsAre(0));
  EXPECT_THAT(Pushed("HidLinkMagicVoiceStatus"), ElementsAre(0, 0));
  dc::ClearEndpoints();
  dc::AddEndpoint(1, {0, 3, 1, 1});  // only an input, not the product's: no records at all
  driver_->RefreshEndpoints();
  EXPECT_EQ(driver_->PrimaryPlayback(), nullptr);
  // The support record outlives the refresh that removed the endpoints, so the push still goes
  // out. With nothing to read, the enable is 0 and each band is 20, which is the device's number
  // for level 0.
  driver_->SyncHidFeature(1, 1);
  EXPECT_THAT(Pushed("HidLinkEqualizerStatus"), ElementsAre(0, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20));
}

// Profile and LED features move values between the device and members of the driver, not endpoint
// properties, so the checks use the driver's own getters.
TEST_F(HidSyncTest, ProfileAndLedFeaturesExchangeTheMembers) {
  MakeAndRefresh();
  Open();
  driver_->SetProfileCount(3);
  driver_->SetCurrentProfileIndex(2);
  EXPECT_EQ(driver_->SyncProfile(1), 1);
  EXPECT_THAT(Pushed("HidLinkProfileControlStatus"), ElementsAre(3, 2));
  hl::SetDeviceValues("HidLinkProfileControlStatus", {5, 4});
  driver_->SyncProfile(0);
  EXPECT_EQ(driver_->GetProfileCount(), 5);
  EXPECT_EQ(driver_->GetCurrentProfileIndex(), 4);

  EXPECT_EQ(driver_->SyncLedOnOff(1), 1);
  EXPECT_THAT(Pushed("HidLinkLEDControlStatus"), ElementsAre(1, 1));  // on, then the direction again
  // The device says 0 for off, while the driver's member holds 2 for it.
  hl::SetDeviceValues("HidLinkLEDControlStatus", {0});
  driver_->SyncLedOnOff(0);
  EXPECT_EQ(driver_->LedStatus(), 2);

  EXPECT_EQ(driver_->SyncLedMode(1), 1);
  // Modes count from 0 in the driver and from 1 on the device: mode 0 goes out as 1, and the 3
  // read back below becomes 2. The count is 0 because the link was opened for a device without
  // LEDs.
  EXPECT_THAT(Pushed("HidLinkLEDModeControlStatus"), ElementsAre(0, 1, 1));  // count, mode + 1, direction
  EXPECT_EQ(driver_->LedMode(), 0);
  hl::SetDeviceValues("HidLinkLEDModeControlStatus", {6, 3});
  driver_->SyncLedMode(0);
  EXPECT_EQ(driver_->LedMode(), 2);
  // The device now holds mode 5, but the failed read must leave the member at 2 and not change it
  // to 4.
  hl::SetEntryResult("HidLinkLEDModeControlStatus", 0);
  hl::SetDeviceValues("HidLinkLEDModeControlStatus", {6, 5});
  EXPECT_EQ(driver_->SyncLedMode(0), 0);
  EXPECT_EQ(driver_->LedMode(), 2);
}

}  // namespace
}  // namespace device_test
