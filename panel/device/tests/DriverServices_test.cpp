// Test sound, listening, the ASIO panel, the feature-panel preparation and its
// DirectX-version worker.
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverFixture.h"

namespace device_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DriverServicesTest : public DriverFixture {};

// Test-sound calls act on the endpoint of the panel chosen last. None is chosen after the first
// refresh, so the three calls answer 0 and the library is not reached, although an active speaker
// exists.
TEST_F(DriverServicesTest, TestSoundMasksAndNoCurrentEndpoint) {
  int spk = AddEndpoint({.listFlow = 0, .type = 1});
  MakeAndRefresh();
  EXPECT_EQ(driver_->PlayTestSound(u"C:\\t.wav", 0), 0);
  EXPECT_EQ(driver_->StopTestSound(), 0);
  EXPECT_EQ(driver_->CloseTestSound(), 0);
  EXPECT_THAT(dc::Calls("PlayTestSound"), IsEmpty());

  driver_->SelectEndpointByPanel(u"SpeakerVol");
  // Positions count from 0: 0 gives 0x1, 1 gives 0x2, 2 gives 0x10 and 7 gives 0x400. The masks do
  // not rise with the position, so they come from a lookup and not from a shift. 9 and -1 lie
  // outside the range and fall back to the mask of position 0 instead of being refused.
  const int positions[] = {0, 9, -1, 1, 2, 3, 4, 5, 6, 7};
  for (int p : positions) EXPECT_EQ(driver_->PlayTestSound(u"C:\\t.wav", p), 1);
  std::vector<int> masks;
  for (const auto& c : dc::Calls("PlayTestSound")) masks.push_back(c.args[0]);
  EXPECT_THAT(masks, ElementsAre(0x1, 0x1, 0x1, 0x2, 0x10, 0x20, 0x4, 0x8, 0x200, 0x400));
  EXPECT_EQ(dc::Calls("PlayTestSound")[0].text, u"C:\\t.wav");
  EXPECT_EQ(dc::Calls("PlayTestSound")[0].key->type, 1);
  (void)spk;
  // A non-zero result from the library entry is a failure and turns the answer into 0. Closing
  // goes through another entry, so it still answers 1.
  dc::SetEntryResult("StopTestSound", 4);
  EXPECT_EQ(driver_->StopTestSound(), 0);
  EXPECT_EQ(driver_->CloseTestSound(), 1);
}

// Walks the listening flag of each recording type through on, off and failure. ListenStopped
// answers 1 while the flag is off, so its sense is the reverse of the second argument of
// SetListenToDevice. The steps build on each other: type 5 is left on here for the failing stop
// below.
TEST_F(DriverServicesTest, ListenStateMachine) {
  AddEndpoint({.listFlow = 0, .type = 1});
  AddEndpoint({.listFlow = 1, .type = 2, .keyFlow = 1});
  AddEndpoint({.listFlow = 1, .type = 5, .keyFlow = 1});
  MakeAndRefresh();
  EXPECT_EQ(driver_->ListenStopped(2), 1);
  EXPECT_EQ(driver_->SetListenToDevice(10, 1), 1);  // type 10 addresses the microphone
  EXPECT_EQ(driver_->ListenStopped(2), 0);
  EXPECT_EQ(driver_->SetListenToDevice(2, 0), 1);
  EXPECT_EQ(driver_->ListenStopped(2), 1);
  EXPECT_EQ(driver_->SetListenToDevice(8, 1), 0);
  EXPECT_EQ(driver_->SetListenToDevice(3, 1), 0);  // no line-in
  EXPECT_EQ(driver_->SetListenToDevice(5, 1), 1);

  // A stop that fails while listening is on keeps the flag and refuses to start.
  dc::SetEntryResult("StopListen2Device", 6);
  // Asking for a start while listening is already on stops it first. With the stop answering 6 the
  // start is refused, and the flag still says that the endpoint is being listened to.
  EXPECT_EQ(driver_->SetListenToDevice(5, 1), 0);
  EXPECT_EQ(driver_->ListenStopped(5), 0);
  EXPECT_EQ(driver_->SetListenToDevice(5, 0), 0);
  // With 0 the flag survives a stop that fails. With 1 it is cleared although the library still
  // answers 6.
  driver_->StopAllListenToDevice(0);
  EXPECT_EQ(driver_->ListenStopped(5), 0);
  driver_->StopAllListenToDevice(1);
  EXPECT_EQ(driver_->ListenStopped(5), 1);

  // A start that fails leaves listening off.
  dc::SetEntryResult("StopListen2Device", 0);
  dc::SetEntryResult("RunListen2Device", 1);
  EXPECT_EQ(driver_->SetListenToDevice(2, 1), 0);
  EXPECT_EQ(driver_->ListenStopped(2), 1);
}

// Only one setting is 1 in each round while all three inputs are present, so the type of the
// single run shows which setting leads to which endpoint.
TEST_F(DriverServicesTest, RestoringListeningFromTheSettings) {
  struct Case {
    const char16_t* setting;
    int type;
  } cases[] = {{u"LineInListenToDevice", 3}, {u"AuxInListenToDevice", 5}, {u"MicInListenToDevice", 2}};
  for (const Case& c : cases) {
    dc::Reset();
    shell_.ints.clear();
    shell_.ints[c.setting] = 1;
    AddEndpoint({.listFlow = 0, .type = 1});
    AddEndpoint({.listFlow = 1, .type = 2, .keyFlow = 1});
    AddEndpoint({.listFlow = 1, .type = 3, .keyFlow = 1});
    AddEndpoint({.listFlow = 1, .type = 5, .keyFlow = 1});
    MakeAndRefresh();
    driver_->RestoreListenToDevice();
    auto runs = dc::Calls("RunListen2Device");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].key->type, c.type);
    driver_->Release();
    driver_ = nullptr;
  }
}

// The section name is the vendor's four hex digits followed by the device's, in upper case:
// ven_12ab and dev_34cd, or vid_12ab and pid_34cd, give [12AB34CD]. The identifier must be in the
// bare dashed form, in either letter case. Braces, a path, another section or a device id without
// its second part leave the panel unavailable.
TEST_F(DriverServicesTest, AsioSectionFromTheDeviceIdAndInvalidIdentifiersSkipped) {
  struct Case {
    const char16_t* deviceId;
    const char* ini;
    bool shown;
  } cases[] = {
      {u"HDAUDIO\\ven_12ab&dev_34cd", "[12AB34CD]\nGUID=01234567-89AB-CDEF-0123-456789ABCDEF\n", true},
      {u"USB\\vid_12ab&pid_34cd", "[12AB34CD]\nGUID=01234567-89ab-cdef-0123-456789abcdef\n", true},
      {u"USB\\vid_12ab&pid_34cd", "[12AB34CD]\nGUID={01234567-89AB-CDEF-0123-456789ABCDEF}\n", false},
      {u"USB\\vid_12ab&pid_34cd", "[12AB34CD]\nGUID=..\\..\\x\n", false},
      {u"USB\\vid_12ab&pid_34cd", "[OTHER]\nGUID=01234567-89AB-CDEF-0123-456789ABCDEF\n", false},
      {u"USB\\vid_12ab", "[12AB34CD]\nGUID=01234567-89AB-CDEF-0123-456789ABCDEF\n", false},
  };
  for (const Case& c : cases) {
    dc::Reset();
    scratch_.Write("program/ASIO.ini", c.ini);
    int ep = AddEndpoint({.listFlow = 0, .type = 1, .deviceId = c.deviceId});
    // Answering 1 to this property makes the speaker the default playback endpoint.
    dc::SetValue(ep, u"DefaultDeviceControl", dc::Value::Int(1));
    MakeAndRefresh();
    EXPECT_EQ(driver_->CanShowAsioPanel(), c.shown ? 1 : 0) << c.ini;
    // Called even where the panel was just reported as unavailable: the method has to check for
    // itself and must not reach the library.
    driver_->ShowAsioPanel();
    auto shown = dc::Calls("ShowAsioPanel");
    EXPECT_EQ(shown.size(), c.shown ? 1u : 0u) << c.ini;
    // A failed EXPECT does not end the test, so the list is checked again before its first element
    // is used.
    if (c.shown && !shown.empty()) {
      // In a GUID's memory layout on Windows the first three fields are little-endian and the last
      // eight bytes keep their written order: 01234567 becomes 67 45 23 01, 89AB becomes AB 89,
      // and 0123-456789ABCDEF stays as written.
      const std::uint8_t expected[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                         0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
      EXPECT_EQ(std::memcmp(shown[0].guid.data(), expected, 16), 0);
    }
    driver_->Release();
    driver_ = nullptr;
  }
}

// Hooks run endpoint by endpoint, in a fixed order within each. 0x100005 holds 0x1 (virtual), 0x4
// (EQ) and 0x100000 (smart volume), and the fifth number, 128, is the 0x80 of DTSSS. The surround
// headphone needs no bit here, as the rebuild sets it on speakers. The inactive second speaker
// repeats the five hooks because features are looked up by type, and the first speaker answers.
TEST_F(DriverServicesTest, PreparationRunsTheHooksOfSupportedFeatures) {
  AddEndpoint({.listFlow = 0, .type = 1, .features = u"1048581,0,0,0,128,0,0"});  // 0x100005
  AddEndpoint({.listFlow = 0, .type = 1, .state = 2});                            // answers of the first speaker
  AddEndpoint({.listFlow = 1, .type = 2, .features = u"131072,0,0,0,0,0,0", .keyFlow = 1});  // magic voice only
  // Every bit of the first number is set, yet no hook is logged for this endpoint: its type
  // decides, not only its bits.
  AddEndpoint({.listFlow = 1, .type = 5, .features = u"4294967295,0,0,0,0,0,0", .keyFlow = 1});
  MakeAndRefresh();
  HANDLE worker = driver_->PrepareFeaturePanels();
  ASSERT_NE(worker, nullptr);
  EXPECT_THAT(hooks_.log,
              ElementsAre("Virtual:1", "EQ:1", "DTSSS:1", "ZorvSmartVolume:1", "ZorvSurroundHeadPhone:1", "Virtual:1",
                          "EQ:1", "DTSSS:1", "ZorvSmartVolume:1", "ZorvSurroundHeadPhone:1", "MicInKaraoke:2,0,1"));
}

TEST_F(DriverServicesTest, DirectXWorkerIsJoinedAtRelease) {
  AddEndpoint({.listFlow = 0, .type = 1});
  dc::SetGlobalValue(u"GetDirectXVer", dc::Value::Text(u"DirectX 12"));
  MakeAndRefresh();
  for (int i = 0; i < 3; ++i) ASSERT_NE(driver_->PrepareFeaturePanels(), nullptr);
  driver_->Release();  // joins all three before the library goes
  driver_ = nullptr;
  int reads = 0;
  // Counting after the release proves the join: a worker still running at that point could be
  // missing from the requests.
  for (const auto& r : dc::PropertyRequests()) reads += r.name == u"GetDirectXVer";
  EXPECT_EQ(reads, 3);
}

// The caller owns the handle it is given: closing it is its own business, and the
// object still joins and closes its own at release. Ended workers are let go at the
// next preparation, so one preparation per device arrival keeps no handles piling up.
TEST_F(DriverServicesTest, CallerClosesItsWorkerHandleAndEndedWorkersAreLetGo) {
  AddEndpoint({.listFlow = 0, .type = 1});
  dc::SetGlobalValue(u"GetDirectXVer", dc::Value::Text(u"DirectX 12"));
  MakeAndRefresh();
  for (int arrival = 0; arrival < 5; ++arrival) {
    HANDLE worker = driver_->PrepareFeaturePanels();
    ASSERT_NE(worker, nullptr);
    // Waiting here makes the worker one that has ended by the next preparation, which keeps the
    // count below exact.
    ASSERT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(worker));
  }
  // Each preparation drops the ended workers and then keeps its own, so after five rounds only the
  // fifth is held.
  EXPECT_EQ(driver_->KeptWorkers(), 1u);
  EXPECT_EQ(platform::testing::StopRule([&] {
              driver_->Release();
              driver_ = nullptr;
            }),
            "");
}

TEST_F(DriverServicesTest, DirectXVersionIsReadOnTheWorker) {
  AddEndpoint({.listFlow = 0, .type = 1});
  dc::SetGlobalValue(u"GetDirectXVer", dc::Value::Text(u"DirectX 12"));
  MakeAndRefresh();
  HANDLE worker = driver_->PrepareFeaturePanels();
  ASSERT_NE(worker, nullptr);
  // The worker writes the text, so it may be read only after the worker has ended.
  ASSERT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(driver_->DirectXVersion(), u"DirectX 12");
  // A failed read keeps the text.
  dc::SetGlobalValue(u"GetDirectXVer", dc::Value::Failing(3));
  worker = driver_->PrepareFeaturePanels();
  ASSERT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(driver_->DirectXVersion(), u"DirectX 12");
  // The worker's entry point takes the object as its argument and returns 0 at once when given
  // null.
  EXPECT_EQ(CDriverInstance::ReadDirectXVersion(nullptr), 0u);
}

}  // namespace
}  // namespace device_test
