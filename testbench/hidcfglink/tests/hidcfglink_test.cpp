// The HID-library stand-in as the panel meets it: loaded by path, bound by name.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverLibraries.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/win32_test.h"

namespace hl = testbench::hidcfglink;
namespace w32 = platform::win32::test;
using ::testing::ElementsAre;

namespace {

class HidCfgLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hl::Reset();
    // The drive must be mapped before the load, because the library's path begins with P:.
    w32::SetDriveRoot('P', VAREN_PANEL_PROGRAM_DIR);
    module_ = LoadLibraryW(u"P:\\Driver/HIDDLL/HidCfgLink_X64.dll");
    // A fatal failure here skips the test body, so no test looks up entries on a null module.
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    hl::Reset();
    FreeLibrary(module_);
    w32::ClearDriveRoots();
  }
  // The cast is unchecked: Fn must match the export's real signature, and a name that is not
  // exported gives a null pointer.
  template <class Fn>
  Fn Entry(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module_, name));
  }
  HMODULE module_ = nullptr;
};

TEST_F(HidCfgLinkTest, ExportsEveryEntryPointByItsName) {
  for (const char* name : {"HidLinkInit",
                           "HidLinkGetSupportFeature",
                           "HidLinkEqualizerStatus",
                           "HidLinkZorvSurroundHeadphoneStatus",
                           "HidLinkZorvAudioBrilliantStatus",
                           "HidLinkZorvDynamicBassStatus",
                           "HidLinkZorvSmartVolumeStatus",
                           "HidLinkZorvVoiceClarityStatus",
                           "HidLinkZorvSurroundMaxStatus",
                           "HidLinkENCStatus",
                           "HidLinkMagicVoiceStatus",
                           "HidLinkProfileControlStatus",
                           "HidLinkLEDModeControlStatus",
                           "HidLinkLEDControlStatus",
                           "HidLinkGetLEDSupport",
                           "HidLinkSetLEDStatus",
                           "HidLinkSetLEDConfiguration",
                           "HidLinkSetLEDColorArray",
                           "HidLinkSetMultiLEDConfiguration",
                           "HidLinkLEDSaveToFlash",
                           "HidLinkNoiseReductionStatus",
                           "HidLinkAINoiseReductionStatus",
                           "HidLinkHIDCommandSetOutputReport",
                           "HidLinkClose"}) {
    // A non-fatal check, so one run names every missing export.
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  }
}

TEST_F(HidCfgLinkTest, PushStoresAndReadBackAnswersHeldValuesOr255) {
  auto status = Entry<int (*)(unsigned, int*, int*)>("HidLinkZorvAudioBrilliantStatus");
  int e = 1, l = 5;
  EXPECT_EQ(status(1, &e, &l), 1);
  EXPECT_THAT(hl::DeviceValues("HidLinkZorvAudioBrilliantStatus"), ElementsAre(1, 5));
  // Only one value is held now, so the read-back below gives 0 for the first output and 255 for
  // the second.
  hl::SetDeviceValues("HidLinkZorvAudioBrilliantStatus", {0});
  e = l = 0;
  EXPECT_EQ(status(0, &e, &l), 1);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(l, 255);
  // With the result forced to 0 the call must leave its outputs alone: e stays 9.
  hl::SetEntryResult("HidLinkZorvAudioBrilliantStatus", 0);
  e = 9;
  EXPECT_EQ(status(0, &e, &l), 0);
  EXPECT_EQ(e, 9);
  auto calls = hl::Calls("HidLinkZorvAudioBrilliantStatus");
  ASSERT_EQ(calls.size(), 3u);
  // The log holds the pointed-to values, not the addresses: the flag 1, then 1 and 5.
  EXPECT_THAT(calls[0].args, ElementsAre(1, 1, 5));
}

TEST_F(HidCfgLinkTest, LedSupportAnswersAfterTheScriptedFailures) {
  hl::SetLedSupport(2, 2);
  auto query = Entry<int (*)(int*)>("HidLinkGetLEDSupport");
  int kind = 0;
  EXPECT_EQ(query(&kind), 0);
  EXPECT_EQ(query(&kind), 0);
  EXPECT_EQ(query(&kind), 1);
  EXPECT_EQ(kind, 2);
  int observed = 0;
  // Set after the LED queries, so the count covers the HidLinkInit call alone.
  hl::SetObserver([&](const std::string& entry) { observed += entry == "HidLinkInit"; });
  EXPECT_EQ(
      Entry<decltype(HidCfgLinkEntries::HidLinkInit)>("HidLinkInit")(reinterpret_cast<HWND>(this), 0x12AB, 0x34CD), 1);
  EXPECT_EQ(observed, 1);
  EXPECT_TRUE(hl::IsOpen());
  // The window handle, here just some non-null pointer, is logged as 1; the two ids follow
  // unchanged.
  EXPECT_THAT(hl::Calls("HidLinkInit")[0].args, ElementsAre(1, 0x12AB, 0x34CD));
}

}  // namespace
