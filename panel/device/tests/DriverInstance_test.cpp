// The driver-access object's binding of the libraries, its initialisation and the
// endpoint list with roles and capabilities, against the library stand-ins.
#include "DriverInstance.h"

#include <atomic>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverFixture.h"

namespace device_test {
namespace {

namespace w32 = platform::win32::test;
using ::testing::ElementsAre;

class DriverInstanceTest : public DriverFixture {};

// Initialize returns 1 only in the rows that have an endpoint and the exports it needs. A 0 does
// not mean that the library was left alone: each row still expects one init call. Hiding
// CfgLinkInit gives 0 even though the GUID variant is there and gets called, while hiding the GUID
// variant falls back to the plain one and gives 1.
TEST_F(DriverInstanceTest, InitialisationMatrix) {
  struct Case {
    const char* label;
    const char* hidden;  // export the library does not have
    bool endpoint;
    int initialize;
    const char* initCall;
  } cases[] = {
      {"complete", nullptr, true, 1, "CfgLinkInitWithGUID"},
      {"no endpoint", nullptr, false, 0, "CfgLinkInitWithGUID"},
      {"GUID init only", "CfgLinkInit", true, 0, "CfgLinkInitWithGUID"},
      {"plain init", "CfgLinkInitWithGUID", true, 1, "CfgLinkInit"},
      {"no GetDeviceById", "GetDeviceById", true, 0, "CfgLinkInitWithGUID"},
      {"no GetDeviceCount", "GetDeviceCount", true, 0, "CfgLinkInitWithGUID"},
      {"no CreateDeviceList", "CreateDeviceList", true, 0, "CfgLinkInitWithGUID"},
      {"no PropertyControl", "PropertyControl", true, 0, "CfgLinkInitWithGUID"},
  };
  for (const Case& c : cases) {
    dc::Reset();
    // Without this an export hidden for one row would still be missing in the next, and "plain
    // init" would fail for want of CfgLinkInit.
    w32::ClearModuleRules();
    if (c.hidden) w32::HideExport(u"DevCfgLink.dll", c.hidden);
    if (c.endpoint) AddEndpoint({});
    Make();
    EXPECT_EQ(driver_->Initialize(), c.initialize) << c.label;
    auto inits = dc::Calls(c.initCall);
    // Must stop the test on failure, because inits[0] is read below.
    ASSERT_EQ(inits.size(), 1u) << c.label;
    if (std::string(c.initCall) == "CfgLinkInitWithGUID") {
      const std::uint8_t expected[16] = {0xCD, 0xF0, 0x3D, 0x5D, 0x7E, 0x89, 0xE1, 0x40,
                                         0xA6, 0x7A, 0x0C, 0x16, 0xE5, 0x48, 0x9C, 0x2A};
      EXPECT_EQ(std::memcmp(inits[0].guid.data(), expected, 16), 0) << c.label;
      // The two init entries are alternatives, so the plain one must not be called as well.
      EXPECT_TRUE(dc::Calls("CfgLinkInit").empty()) << c.label;
    }
    // Release ends the object and also empties the global pointer that GetDriverInstance returns.
    // The fixture's own pointer has to be cleared by hand, or it would dangle.
    driver_->Release();
    driver_ = nullptr;
    EXPECT_EQ(GetDriverInstance(), nullptr);
  }
}

TEST_F(DriverInstanceTest, MissingLibrariesMakeEveryOperationANoOp) {
  w32::RefuseLibrary(u"DevCfgLink.dll");
  w32::RefuseLibrary(u"HidCfgLink_X64.dll");
  AddEndpoint({});
  Make();
  EXPECT_FALSE(driver_->DevCfgLinkLoaded());
  EXPECT_FALSE(driver_->HidCfgLinkLoaded());
  EXPECT_EQ(driver_->Initialize(), 0);
  driver_->RefreshEndpoints();
  EXPECT_EQ(driver_->GetEndpointCount(), 0);
  EXPECT_EQ(driver_->RegisterCallback(nullptr), 0);
  INT32 v = 0;
  void* out = &v;
  // The failure codes differ by direction: a read without an endpoint gives -1 here, a write to
  // the primary playback endpoint gives 100.
  EXPECT_EQ(driver_->GetProperty(u"X", &out, 1, 4, nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(driver_->SetPrimaryPlaybackProperty(u"X", &v, 1, 4, nullptr, 0, 0), 100);
  EXPECT_EQ(driver_->PlayTestSound(u"a.wav", 0), 0);
  // The window handle is made up, which is fine because no HID call may come of it.
  driver_->OpenHidDevice(reinterpret_cast<HWND>(1));
  driver_->CloseHidDevice();
  EXPECT_EQ(driver_->SaveLedToFlash(), 0);
  EXPECT_TRUE(dc::Calls().empty());
  EXPECT_TRUE(hl::Calls().empty());
  // The LED state has its defaults all the same.
  EXPECT_EQ(driver_->LedStatus(), 1);
  EXPECT_EQ(driver_->LedArraySize(), 128);
  EXPECT_EQ(driver_->LedPeriod(), 50);
}

// Only state 1 is counted, and the jack counts as empty only when the single endpoint is in state
// 8. For states {2, 1} the count is 1 and the jack answer 0; for {8, 8} both are 0, since two such
// endpoints no longer give a clear answer.
TEST_F(DriverInstanceTest, JackEmptyOnlyForTheOneInactiveEndpoint) {
  struct Case {
    std::vector<int> states;
    int counted;
    int jackEmpty;
  } cases[] = {{{8}, 0, 1}, {{8, 8}, 0, 0}, {{1}, 1, 0}, {{2, 1}, 1, 0}, {{5}, 0, 0}};
  for (const Case& c : cases) {
    dc::Reset();
    for (int s : c.states) AddEndpoint({.listFlow = 0, .type = 7, .state = s});
    Make();
    EXPECT_EQ(driver_->EnumerateDevices(), c.counted);
    EXPECT_EQ(driver_->IsDeviceJackEmpty(), c.jackEmpty);
    EXPECT_EQ(driver_->GetEndpointCount(), 0);  // counting builds no list
    driver_->Release();
    driver_ = nullptr;
  }
}

// Nine endpoints go in and six come out. Dropped are type 9 for its short feature text, the one in
// state 9, and the one whose device ID cannot be read.
TEST_F(DriverInstanceTest, ListBuildTypesRolesAndFeatureFields) {
  int speaker = AddEndpoint({.listFlow = 0, .type = 1, .features = u"0,2,3,4,5,6,7"});
  AddEndpoint({.listFlow = 0, .type = 13});
  AddEndpoint({.listFlow = 0, .type = 9, .features = u"1,2,3"});  // too few fields: not the product's
  int micA = AddEndpoint({.listFlow = 1, .type = 15, .keyFlow = 1});
  AddEndpoint({.listFlow = 1, .type = 2, .keyFlow = 1});
  AddEndpoint({.listFlow = 1, .type = 4});
  AddEndpoint({.listFlow = 1, .type = 11, .state = 8});
  AddEndpoint({.listFlow = 1, .type = 3, .state = 9});  // absent
  int noId = AddEndpoint({.listFlow = 0, .type = 7});
  // A failing device ID read costs only this endpoint its place; the rest of the list is still
  // built.
  dc::SetValue(noId, u"GetDeviceID", dc::Value::Failing(5));
  (void)speaker;
  (void)micA;
  MakeAndRefresh();

  ASSERT_EQ(driver_->GetEndpointCount(), 6);
  std::vector<int> types;
  for (int i = 0; i < driver_->GetEndpointCount(); ++i) types.push_back(driver_->Endpoint(i)->key.type);
  // Types are normalised while the list is built and the order of adding is kept: 15 becomes 2,
  // and 4 and 11 both become 104.
  EXPECT_THAT(types, ElementsAre(1, 13, 2, 2, 104, 104));
  // The type 11 endpoint in state 8 is listed but not active, hence five of six.
  EXPECT_EQ(driver_->GetActiveEndpointCount(), 5);
  EndpointInfo* s = driver_->Endpoint(0);
  EXPECT_EQ(s->featureFlags, 0x20);  // always offered on the speaker
  // The seven fields of the feature text all differ, so 5 and 7 show that the fifth and the
  // seventh were used.
  EXPECT_EQ(s->featureFlags2, 5);
  EXPECT_EQ(s->featureFlags3, 7);
  EXPECT_EQ(driver_->PrimaryPlayback(), s);
  EXPECT_EQ(driver_->SpeakerEndpoint(), s);
  EXPECT_EQ(driver_->HeadsetEndpoint(), driver_->Endpoint(1));
  EXPECT_EQ(driver_->MicEndpoint(), driver_->Endpoint(2));  // the first microphone
  EXPECT_EQ(driver_->Endpoint(4)->key.flow, 1);             // the list's flow, not the key's
  EXPECT_EQ(driver_->LineInEndpoint(), nullptr);
  EXPECT_EQ(driver_->HasSpeakerAndHeadsetOutputs(), 1);
  EXPECT_EQ(driver_->VendorId(), 0x12AB);
  EXPECT_EQ(driver_->ProductId(), 0x34CD);
}

// Each marker is searched for on its own and up to four hexadecimal digits after it are read, so
// the order of the two does not matter and a missing marker leaves 0.
TEST_F(DriverInstanceTest, VendorAndProductFromTheDeviceId) {
  struct Case {
    const char16_t* id;
    UINT16 vendor, product;
  } cases[] = {
      {u"USB\\vid_12ab&pid_34cd", 0x12AB, 0x34CD},
      {u"USB\\VID_12AB&PID_34CD", 0, 0},  // the markers are lower case
      {u"USB\\vid_12ab", 0x12AB, 0},
      {u"USB\\vid_1&pid_2", 0x1, 0x2},    // fewer than four characters after a marker
      {u"USB\\pid_34cdvid_", 0, 0x34CD},  // nothing after vid_
  };
  for (const Case& c : cases) {
    dc::Reset();
    AddEndpoint({.deviceId = c.id});
    MakeAndRefresh();
    EXPECT_EQ(driver_->VendorId(), c.vendor);
    EXPECT_EQ(driver_->ProductId(), c.product);
    // Each case needs a new object: a vendor once found is kept, so 0x12AB from the first row
    // would survive into the second, which expects 0.
    driver_->Release();
    driver_ = nullptr;
  }
}

// The identifiers are taken while the vendor is still unknown; later endpoints and
// rebuilds with endpoints keep them, a rebuild that finds none clears them.
TEST_F(DriverInstanceTest, VendorAndProductAreLatchedUntilNoEndpointIsLeft) {
  AddEndpoint({.listFlow = 0, .type = 1, .deviceId = u"USB\\vid_12ab&pid_34cd"});
  AddEndpoint({.listFlow = 0, .type = 7, .deviceId = u"USB\\vid_5678&pid_9abc"});
  MakeAndRefresh();
  EXPECT_EQ(driver_->VendorId(), 0x12AB);
  EXPECT_EQ(driver_->ProductId(), 0x34CD);

  dc::ClearEndpoints();
  AddEndpoint({.listFlow = 0, .type = 1, .deviceId = u"USB\\vid_5678&pid_9abc"});
  driver_->RefreshEndpoints();
  EXPECT_EQ(driver_->VendorId(), 0x12AB) << "a rebuild with endpoints keeps the pair";
  EXPECT_EQ(driver_->ProductId(), 0x34CD);

  dc::ClearEndpoints();
  // This rebuild on an empty list is what clears the pair. Without it the next refresh would keep
  // 0x12AB, as the one above did.
  driver_->RefreshEndpoints();
  AddEndpoint({.listFlow = 0, .type = 1, .deviceId = u"USB\\vid_5678&pid_9abc"});
  driver_->RefreshEndpoints();
  EXPECT_EQ(driver_->VendorId(), 0x5678) << "taken again after a rebuild without endpoints";
  EXPECT_EQ(driver_->ProductId(), 0x9ABC);

  // The latch is the vendor alone: without a vendor the product is taken again.
  driver_->Release();
  driver_ = nullptr;
  dc::Reset();
  AddEndpoint({.listFlow = 0, .type = 1, .deviceId = u"USB\\pid_1111"});
  AddEndpoint({.listFlow = 0, .type = 7, .deviceId = u"USB\\vid_2222&pid_3333"});
  AddEndpoint({.listFlow = 0, .type = 13, .deviceId = u"USB\\vid_4444&pid_5555"});
  MakeAndRefresh();
  // The first endpoint gives vendor 0 and product 0x1111. As the vendor is still 0, the second
  // replaces both with 0x2222 and 0x3333, and the third is then ignored.
  EXPECT_EQ(driver_->VendorId(), 0x2222);
  EXPECT_EQ(driver_->ProductId(), 0x3333);
}

TEST_F(DriverInstanceTest, CapabilitiesAreProbedOnceAtTheRebuild) {
  int hp = AddEndpoint({.listFlow = 0, .type = 7});
  int mic = AddEndpoint({.listFlow = 1, .type = 2, .deviceId = u"HDAUDIO\\vid_1&pid_2", .keyFlow = 1});
  dc::SetValue(hp, u"IsSupportDTSInteractive", dc::Value::Int(1));
  // An answer alone is not enough for this flag: 2 is read without error and still leaves it 0.
  dc::SetValue(hp, u"IsSupportZorvSurround71", dc::Value::Int(2));
  dc::SetValue(hp, u"HWEQBassControl", dc::Value::Float(1));
  dc::SetValue(hp, u"HWEQTrebleControl", dc::Value::Float(1));
  // Here the answer itself counts, not its value: 0 still sets the amplifier flag, and the same
  // holds for AGCControl on the microphone.
  dc::SetValue(hp, u"HPAmplifierControl", dc::Value::Int(0));
  dc::SetValue(mic, u"BoostControl", dc::Value::Float(3));
  dc::SetValue(mic, u"AGCControl", dc::Value::Int(0));
  MakeAndRefresh();
  EndpointInfo* h = driver_->Endpoint(0);
  EndpointInfo* m = driver_->Endpoint(1);
  EXPECT_EQ(h->dtsInteractive, 1);
  EXPECT_EQ(h->zorvSurround71, 0);
  EXPECT_EQ(h->hwEq, 1);
  EXPECT_EQ(driver_->HpAmplifier(), 1);
  EXPECT_EQ(m->boostSupported, 1);
  EXPECT_EQ(m->agcSupported, 1);
  EXPECT_EQ(h->agcSupported, 0);

  // Once 1, the amplifier flag stays for the life of the object.
  dc::ClearEndpoints();
  driver_->RefreshEndpoints();
  EXPECT_EQ(driver_->HpAmplifier(), 1);
}

// Both rows answer the two controls alike, so the device ID alone decides: the USB microphone gets
// gain control without boost, the HDAUDIO one boost without gain control. With vista left on, the
// test above expects both for an HDAUDIO ID.
TEST_F(DriverInstanceTest, BoostAndGainControlOnOlderSystems) {
  struct Case {
    const char16_t* id;
    int boost, agc;
  } cases[] = {{u"USB\\vid_1&pid_2\\usb\\x", 0, 1}, {u"HDAUDIO\\vid_1&pid_2", 1, 0}};
  shell_.vista = false;
  for (const Case& c : cases) {
    dc::Reset();
    int mic = AddEndpoint({.listFlow = 1, .type = 2, .deviceId = c.id, .keyFlow = 1});
    dc::SetValue(mic, u"BoostControl", dc::Value::Int(3));
    dc::SetValue(mic, u"AGCControl", dc::Value::Int(0));
    MakeAndRefresh();
    EXPECT_EQ(driver_->Endpoint(0)->boostSupported, c.boost);
    EXPECT_EQ(driver_->Endpoint(0)->agcSupported, c.agc);
    driver_->Release();
    driver_ = nullptr;
  }
}

TEST_F(DriverInstanceTest, CurrentEndpointFromTheLastPanelOrTheDefault) {
  int hp = AddEndpoint({.listFlow = 0, .type = 7, .state = 2});
  int spk = AddEndpoint({.listFlow = 0, .type = 1});
  dc::SetValue(spk, u"DefaultDeviceControl", dc::Value::Int(1));
  (void)hp;
  // Has to be stored before the refresh, which picks the current endpoint from it.
  shell_.strings[u"LastAPOName"] = u"HeadPhoneEQ";
  dc::SetValue(spk, u"GetDeviceFriendlyName", dc::Value::Text(u"Speakers (Varen)"));
  MakeAndRefresh();
  // The headphone is not active: the default playback endpoint becomes current.
  EXPECT_EQ(driver_->CurrentEndpoint(), driver_->Endpoint(1));
  EXPECT_EQ(driver_->DefaultRender(), driver_->Endpoint(1));
  EXPECT_THAT(shell_.log, ElementsAre(u"AudioDevice=Speakers (Varen)"));

  dc::SetValue(spk, u"DefaultDeviceControl", dc::Value::Int(0));
  dc::ClearEndpoints();
  AddEndpoint({.listFlow = 0, .type = 7, .state = 2});
  driver_->RefreshEndpoints();
  // The only endpoint left is inactive and no default exists, so neither way of choosing finds
  // one.
  EXPECT_EQ(driver_->CurrentEndpoint(), nullptr);
  EXPECT_EQ(driver_->VendorId(), 0x12AB);
}

TEST_F(DriverInstanceTest, FailedDeviceListKeepsRecordsAndRoles) {
  AddEndpoint({.listFlow = 0, .type = 1});
  MakeAndRefresh();
  EndpointInfo* before = driver_->PrimaryPlayback();
  // Added so that a successful rebuild would show two endpoints; a count of 1 then proves that the
  // old list was kept.
  dc::AddEndpoint(0, {0, 7, 0, 1});
  dc::SetEntryResult("CreateDeviceList", 3);
  driver_->RefreshEndpoints();
  EXPECT_EQ(driver_->GetEndpointCount(), 1);
  // The same address, not just an equal record: pointers handed out earlier stay valid across a
  // failed refresh.
  EXPECT_EQ(driver_->PrimaryPlayback(), before);
  EXPECT_EQ(before->key.type, 1);
  // Counting has no old list to fall back on, so the same failure gives 0 here.
  EXPECT_EQ(driver_->EnumerateDevices(), 0);

  // An empty list clears the identifiers.
  dc::SetEntryResult("CreateDeviceList", 0);
  dc::ClearEndpoints();
  driver_->RefreshEndpoints();
  EXPECT_EQ(driver_->GetEndpointCount(), 0);
  EXPECT_EQ(driver_->VendorId(), 0);
  EXPECT_EQ(driver_->ProductId(), 0);
}

TEST_F(DriverInstanceTest, DefaultEndpointsFollowTheSystem) {
  int spk = AddEndpoint({.listFlow = 0, .type = 1});
  int hp = AddEndpoint({.listFlow = 0, .type = 7});
  int mic = AddEndpoint({.listFlow = 1, .type = 2, .keyFlow = 1});
  dc::SetValue(spk, u"DefaultDeviceControl", dc::Value::Int(1));
  dc::SetValue(hp, u"DefaultDeviceControl", dc::Value::Int(0));
  dc::SetValue(mic, u"DefaultDeviceControl", dc::Value::Int(1));
  MakeAndRefresh();
  EXPECT_EQ(driver_->DefaultRender(), driver_->Endpoint(0));
  EXPECT_EQ(driver_->DefaultCapture(), driver_->Endpoint(2));
  // The result tells whether a role changed. The rebuild has already set both, so there is nothing
  // to report.
  EXPECT_EQ(driver_->RefreshDefaultEndpoints(), 0);

  dc::SetValue(spk, u"DefaultDeviceControl", dc::Value::Int(0));
  dc::SetValue(hp, u"DefaultDeviceControl", dc::Value::Int(1));
  EXPECT_EQ(driver_->RefreshDefaultEndpoints(), 1);
  EXPECT_EQ(driver_->DefaultRender(), driver_->Endpoint(1));

  // A failed read counts as "not the default": the capture role is cleared and reported as a
  // change, and the render role is untouched.
  dc::SetValue(mic, u"DefaultDeviceControl", dc::Value::Failing(2));
  EXPECT_EQ(driver_->RefreshDefaultEndpoints(), 1);
  EXPECT_EQ(driver_->DefaultCapture(), nullptr);
  EXPECT_EQ(driver_->DefaultRender(), driver_->Endpoint(1));

  // The system's default playback device is no longer one of ours: the stale role
  // is cleared, and a second refresh finds nothing more to change.
  dc::SetValue(hp, u"DefaultDeviceControl", dc::Value::Int(0));
  EXPECT_EQ(driver_->RefreshDefaultEndpoints(), 1);
  EXPECT_EQ(driver_->DefaultRender(), nullptr);
  EXPECT_EQ(driver_->GetDefaultRenderName(), u"");
  EXPECT_EQ(driver_->RefreshDefaultEndpoints(), 0);
}

// The destructor closes the HID link it may have opened, before the library goes.
TEST_F(DriverInstanceTest, ReleaseClosesTheHidLink) {
  AddEndpoint({.listFlow = 0, .type = 1});
  MakeAndRefresh();
  // Without the HID library there would be no close call to look for.
  ASSERT_NE(driver_->HidCfgLinkLoaded(), 0);
  hl::ClearCalls();
  driver_->Release();
  driver_ = nullptr;
  EXPECT_EQ(hl::Calls("HidLinkClose").size(), 1u);

  w32::HideExport(u"HidCfgLink_X64.dll", "HidLinkClose");
  Make();
  // Drops the close logged by the first object, which would otherwise fail the check at the end.
  hl::ClearCalls();
  driver_->Release();  // nothing to call, nothing fails
  driver_ = nullptr;
  EXPECT_TRUE(hl::Calls("HidLinkClose").empty());
}

// Atomic because the library's thread writes it while the test thread reads it. It sums event
// codes and does not count calls, so one event of code 2 gives 2.
std::atomic<int> g_notified{0};
std::atomic<CDriverInstance*> g_seen{nullptr};
void Notify(void*, void*, INT32 event, INT32) {
  // What the main dialog's handler does: look at the global object and post.
  g_seen = static_cast<CDriverInstance*>(GetDriverInstance());
  g_notified += event;
}

TEST_F(DriverInstanceTest, CallbackFromTheLibraryThreadDuringRelease) {
  AddEndpoint({});
  MakeAndRefresh();
  // RegisterCallback also returns 0 when the library is missing, so it is the delivery below that
  // shows the registration worked.
  ASSERT_EQ(driver_->RegisterCallback(Notify), 0);
  dc::Fire(2, 1);
  // The callback arrives on another thread, so the sum may be read only after this wait.
  ASSERT_TRUE(dc::WaitDelivered());
  EXPECT_EQ(g_notified, 2);
  dc::StartStorm(1, 0);
  // Waits until events are really flowing, so that Release meets a busy thread and not one that
  // has yet to start.
  while (dc::Delivered() < 20) {
  }
  driver_->Release();  // stops the library's thread before unloading it
  driver_ = nullptr;
  const std::uint64_t after = dc::Delivered();
  EXPECT_EQ(dc::Delivered(), after);
  EXPECT_FALSE(dc::CallbackRegistered());
  EXPECT_EQ(dc::Calls("CfgLinkUnInit").size(), 1u);
}

}  // namespace
}  // namespace device_test
