// The driver-access object against the two library stand-ins: a program folder with
// the libraries where the object looks for them, a data folder, and call-logging
// fakes of the shell's services and of the feature handlers' start-up hooks.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DriverInstance.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace device_test {

namespace dc = testbench::devcfglink;
namespace hl = testbench::hidcfglink;

// Both folders are drive roots that DriverFixture::SetUp maps into the scratch folder, so an
// object built without that mapping finds neither its libraries nor its data.
class FakeShell final : public IDriverShell {
 public:
  std::u16string ProgramFolder() override { return u"P:\\"; }
  std::u16string DataFolder() override { return u"D:\\"; }
  bool IsVistaOrLater() override { return vista; }
  bool IsX64System() override { return true; }
  // operator[] adds a missing name with an empty value, so reading an unset setting gives an empty
  // string and also grows the map. Reads are not logged.
  std::u16string GetSettingString(const std::u16string& name) override { return strings[name]; }
  // Each write is logged, even one that repeats the stored value: name "A" with value "1" gives
  // "A=1".
  void SetSettingString(const std::u16string& name, const std::u16string& value) override {
    strings[name] = value;
    log.push_back(name + u"=" + value);
  }
  // An unset name reads as 0. The shell has no integer setter here, so a test fills ints directly.
  int GetSettingInt(const std::u16string& name) override { return ints[name]; }

  bool vista = true;
  std::map<std::u16string, std::u16string> strings;
  std::map<std::u16string, int> ints;
  std::vector<std::u16string> log;
};

class FakeHooks final : public IFeatureStartupHooks {
 public:
  void VirtualSyncOnStartup(int t) override { Log("Virtual", t); }
  // The two extra numbers follow the type after commas: (1, 2, 3) logs "MicInKaraoke:1,2,3".
  void MicInKaraokeSyncOnStartup(int t, int k, int m) override {
    Log("MicInKaraoke", t, "," + std::to_string(k) + "," + std::to_string(m));
  }
  void KaraokeSyncOnStartup(int t) override { Log("Karaoke", t); }
  void EQSyncOnStartup(int t) override { Log("EQ", t); }
  void EMSyncOnStartup(int t) override { Log("EM", t); }
  void DTSSSSyncOnStartup(int t) override { Log("DTSSS", t); }
  void SpeakerDTSNeoPCSyncOnStartup(int t) override { Log("DTSNeoPC", t); }
  // Tests match the logged label, which is not always the method's name: this one drops "MicIn",
  // while MicInKaraoke keeps it.
  void MicInBeamFormingSyncOnStartup(int t) override { Log("BeamForming", t); }
  void MicInAECSyncOnStartup(int t) override { Log("AEC", t); }
  void MicInENCSyncOnStartup(int t) override { Log("ENC", t); }
  void MicInNoiseReductionSyncOnStartup(int t) override { Log("NoiseReduction", t); }
  void MicInBoostSyncOnStartup(int t) override { Log("Boost", t); }
  void FlexBassSyncOnStartup(int t) override { Log("FlexBass", t); }
  void ZorvSmartVolSyncOnStartup(int t) override { Log("ZorvSmartVolume", t); }
  void ZorvDynamicBassSyncOnStartup(int t) override { Log("ZorvDynamicBass", t); }
  void ZorvAudioBrilliantSyncOnStartup(int t) override { Log("ZorvAudioBrilliant", t); }
  void ZorvVoiceClaritySyncOnStartup(int t) override { Log("ZorvVoiceClarity", t); }
  void ZorvSurroundHeadPhoneSyncOnStartup(int t) override { Log("ZorvSurroundHeadPhone", t); }
  void ZorvSurroundSpeakersSyncOnStartup(int t) override { Log("ZorvSurroundSpeakers", t); }

  std::vector<std::string> log;

 private:
  void Log(const char* hook, int type, const std::string& more = "") {
    log.push_back(std::string(hook) + ":" + std::to_string(type) + more);
  }
};

// Tests fill this with designated initializers, which must follow declaration order, so moving a
// field can stop them compiling.
struct EndpointSpec {
  int listFlow = 0;
  int type = 1;
  int state = 1;
  std::u16string features = u"0,0,0,0,0,0,0";
  std::u16string deviceId = u"USB\\vid_12ab&pid_34cd\\usb\\1";
  int keyFlow = -1;  // the key's own flow word; -1: the list's
};

class DriverFixture : public ::testing::Test {
 protected:
  // The links, drive roots, shell and hooks are all in place before a test calls Make, which SetUp
  // leaves to the test so it can script endpoints and settings first.
  void SetUp() override {
    dc::Reset();
    hl::Reset();
    scratch_.Link("program/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Link("program/Driver/x64/xp/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Link("program/Driver/HIDDLL/HidCfgLink_X64.dll", VAREN_HIDCFGLINK_PATH);
    // Writing a placeholder creates the data folder, so drive D has a real directory behind it.
    scratch_.Write("data/.keep", "");
    platform::win32::test::SetDriveRoot('P', scratch_ / "program");
    platform::win32::test::SetDriveRoot('D', scratch_ / "data");
    SetDriverShell(&shell_);
    SetFeatureStartupHooks(&hooks_);
  }

  void TearDown() override {
    // The driver goes first, while the shell, hooks and library state it may use still exist. A
    // test that releases it earlier must null driver_, or it is released twice.
    if (driver_ != nullptr) driver_->Release();
    driver_ = nullptr;
    SetDriverShell(nullptr);
    SetFeatureStartupHooks(nullptr);
    dc::Reset();
    hl::Reset();
    platform::win32::test::ClearModuleRules();
    platform::win32::test::ClearDriveRoots();
  }

  // An endpoint of the product: its device id and feature text answer.
  int AddEndpoint(const EndpointSpec& s) {
    // With listFlow 1, a keyFlow of -1 gives a key flow of 1, while 0 gives a key that disagrees
    // with its list.
    dc::Key key{0, s.type, s.keyFlow < 0 ? s.listFlow : s.keyFlow, s.state};
    int ep = dc::AddEndpoint(s.listFlow, key);
    dc::SetValue(ep, u"GetDeviceID", dc::Value::Text(s.deviceId));
    dc::SetValue(ep, u"GetSupportFeature", dc::Value::Text(s.features));
    return ep;
  }

  // The fixture keeps a single pointer, so release and null the old object before calling this
  // again.
  CDriverInstance* Make() {
    driver_ = CreateDriverInstance();
    return driver_;
  }

  // Add endpoints before this call so that the refresh can find them.
  CDriverInstance* MakeAndRefresh() {
    Make();
    driver_->RefreshEndpoints();
    return driver_;
  }

  // Typed reads and writes through the object.
  int GetInt(EndpointInfo* e, const char16_t* name, INT32* v, int type = 1) {
    // The read takes the address of a pointer, so out carries v's address; the 4 passed along is
    // the byte size of an INT32.
    void* out = v;
    return driver_->GetPropertyOf(e, name, &out, type, 4, nullptr, 0, 0, 1, 0);
  }
  int SetInt(EndpointInfo* e, const char16_t* name, INT32 v, int type = 1) {
    // The driver gets the address of this function's own copy, which is valid only during the
    // call.
    return driver_->SetPropertyOf(e, name, &v, type, 4, nullptr, 0, 0);
  }

  platform::testing::ScratchFolder scratch_{"device"};
  FakeShell shell_;
  FakeHooks hooks_;
  CDriverInstance* driver_ = nullptr;
};

}  // namespace device_test
