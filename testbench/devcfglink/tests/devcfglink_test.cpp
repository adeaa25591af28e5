// The configuration-library stand-in as the panel meets it: loaded by path, bound by
// name, answering from what the test scripted.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverLibraries.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/win32_test.h"

namespace dc = testbench::devcfglink;
namespace w32 = platform::win32::test;

namespace {

class DevCfgLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dc::Reset();
    w32::SetDriveRoot('P', VAREN_PANEL_PROGRAM_DIR);
    module_ = LoadLibraryW(u"P:\\Driver/x64/vista/DevCfgLink.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    dc::Reset();
    FreeLibrary(module_);
    w32::ClearDriveRoots();
  }
  template <class Fn>
  Fn Entry(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(module_, name));
  }
  HMODULE module_ = nullptr;
};

using PropertyControlFn = decltype(DevCfgLinkEntries::PropertyControl);

const DeviceKey* AsKey(const dc::Key* k) { return reinterpret_cast<const DeviceKey*>(k); }

TEST_F(DevCfgLinkTest, ExportsEveryEntryPointByItsName) {
  for (const char* name :
       {"CfgLinkInit", "CfgLinkInitWithGUID", "GetDeviceById", "PropertyControl", "RegisterCallbackFunction",
        "GetDeviceCount", "CreateDeviceList", "PlayTestSound", "StopTestSound", "CloseTestSound", "ShowAsioPanel",
        "StopListen2Device", "RunListen2Device", "CfgLinkUnInit"}) {
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  }
  EXPECT_EQ(GetProcAddress(module_, "Reset"), nullptr);
}

TEST_F(DevCfgLinkTest, SnapshotListsEndpointsPerFlowAndKeepsTheOldOneWhenRefused) {
  dc::AddEndpoint(0, {0, 1, 0, 1});
  dc::AddEndpoint(1, {0, 4, 0, 8});
  auto create = Entry<int (*)()>("CreateDeviceList");
  auto count = Entry<int (*)(int, int*)>("GetDeviceCount");
  auto byId = Entry<int (*)(int, int, void*)>("GetDeviceById");
  ASSERT_EQ(create(), 0);
  int n0 = -1, n1 = -1;
  count(0, &n0);
  count(1, &n1);
  EXPECT_EQ(n0, 1);
  EXPECT_EQ(n1, 1);
  dc::Key key;
  ASSERT_EQ(byId(1, 0, &key), 0);
  EXPECT_EQ(key.type, 4);
  EXPECT_EQ(key.flow, 0);  // the key's own word, not the list it came in
  EXPECT_EQ(key.state, 8);

  dc::AddEndpoint(0, {0, 7, 0, 1});
  dc::SetEntryResult("CreateDeviceList", 5);
  EXPECT_EQ(create(), 5);
  count(0, &n0);
  EXPECT_EQ(n0, 1);
}

TEST_F(DevCfgLinkTest, PropertiesAnswerAsTextAndTakeRawBytesByTheirType) {
  int ep = dc::AddEndpoint(0, {0, 1, 0, 1});
  dc::SetValue(ep, u"EQ_Slider3", dc::Value::Int(12));
  dc::SetValue(ep, u"Gain", dc::Value::Float(0.5f));
  dc::SetValue(ep, u"Broken", dc::Value::Failing(31));
  Entry<int (*)()>("CreateDeviceList")();
  dc::Key key;
  Entry<int (*)(int, int, void*)>("GetDeviceById")(0, 0, &key);
  auto pc = Entry<PropertyControlFn>("PropertyControl");

  alignas(4) std::uint8_t value[1024] = {}, aux[1024] = {};
  void* vp = value;
  void* ap = aux;
  ASSERT_EQ(pc(AsKey(&key), u"EQ_Slider3", &vp, &ap, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(value)), u"12");
  ASSERT_EQ(pc(AsKey(&key), u"Gain", &vp, &ap, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(value)), u"0.500000");
  EXPECT_EQ(pc(AsKey(&key), u"Broken", &vp, &ap, 0), 31);
  EXPECT_EQ(pc(AsKey(&key), u"Missing", &vp, &ap, 0), 1168);

  float f = 0.25f;
  std::memcpy(value, &f, 4);
  ASSERT_EQ(pc(AsKey(&key), u"Gain", &vp, nullptr, 1), 0);
  EXPECT_EQ(dc::GetValue(ep, u"Gain")->f, 0.25f);

  auto requests = dc::PropertyRequests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].endpoint, ep);
  EXPECT_EQ(requests[4].name, u"Gain");
  EXPECT_TRUE(requests[4].set);
  EXPECT_FALSE(requests[4].hasAux);
}

TEST_F(DevCfgLinkTest, ResponderSeesAndRewritesTheAux) {
  int ep = dc::AddEndpoint(0, {0, 1, 0, 1});
  dc::SetResponder(u"IsSupportFormat", [](const dc::PropertyRequest& r, std::uint8_t* aux) {
    aux[0] = 9;
    return r.aux[0] == 2 ? std::optional<std::u16string>(u"1") : std::optional<std::u16string>(u"0");
  });
  Entry<int (*)()>("CreateDeviceList")();
  dc::Key key;
  Entry<int (*)(int, int, void*)>("GetDeviceById")(0, 0, &key);
  std::uint8_t value[1024] = {}, aux[1024] = {2};
  void* vp = value;
  void* ap = aux;
  ASSERT_EQ(Entry<PropertyControlFn>("PropertyControl")(AsKey(&key), u"IsSupportFormat", &vp, &ap, 0), 0);
  EXPECT_EQ(value[0], '1');
  EXPECT_EQ(aux[0], 9);
  EXPECT_EQ(dc::PropertyRequests()[0].endpoint, ep);
}

std::atomic<int> g_events{0};
std::atomic<int> g_lastEvent{0};
void OnNotify(void*, void*, int event, int sub) {
  g_lastEvent = event * 100 + sub;
  ++g_events;
}

TEST_F(DevCfgLinkTest, CallbackRunsOnTheLibrarysThreadAndStopsAtUnInit) {
  g_events = 0;
  ASSERT_EQ(Entry<int (*)(void (*)(void*, void*, int, int), void*)>("RegisterCallbackFunction")(OnNotify, nullptr), 0);
  dc::Fire(3, 7);
  ASSERT_TRUE(dc::WaitDelivered());
  EXPECT_EQ(g_lastEvent, 307);
  dc::StartStorm(1, 0);
  while (g_events < 50) std::this_thread::yield();
  Entry<int (*)()>("CfgLinkUnInit")();
  int after = g_events;
  std::this_thread::yield();
  EXPECT_EQ(g_events, after);
  EXPECT_FALSE(dc::CallbackRegistered());
}

TEST_F(DevCfgLinkTest, EntryResultsAndArgumentsAreLogged) {
  dc::SetEntryResult("PlayTestSound", 2);
  dc::Key key{77, 1, 0, 1};
  EXPECT_EQ(Entry<decltype(DevCfgLinkEntries::PlayTestSound)>("PlayTestSound")(u"C:\\a.wav", 0x20, AsKey(&key)), 2);
  const GUID guid = {0x00030201, 0, 0, {0}};
  Entry<decltype(DevCfgLinkEntries::ShowAsioPanel)>("ShowAsioPanel")(&guid);
  auto calls = dc::Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, u"C:\\a.wav");
  EXPECT_THAT(calls[0].args, ::testing::ElementsAre(0x20));
  EXPECT_EQ(calls[0].key->id, 77);
  EXPECT_EQ(calls[1].guid[2], 3);
}

}  // namespace
