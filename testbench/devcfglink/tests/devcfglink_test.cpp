// The configuration-library stand-in as the panel meets it: loaded by path, bound by
// name, answering from what the test scripted.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverLibraries.h"
#include "devcfglink/backend.h"
#include "devcfglink/devcfglink_test.h"
#include "platform/win32_test.h"

namespace dc = testbench::devcfglink;
namespace w32 = platform::win32::test;

namespace {

class DevCfgLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library's state lives as long as the process, so each test clears what an earlier one
    // may have left.
    dc::Reset();
    w32::SetDriveRoot('P', VAREN_PANEL_PROGRAM_DIR);
    module_ = LoadLibraryW(u"P:\\Driver/x64/vista/DevCfgLink.dll");
    // A fatal failure here makes the framework skip the test body, so no test looks up entries in
    // a null module.
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // Stops the notification thread before the module is let go, so that no library code is still
    // running at that point.
    dc::Reset();
    FreeLibrary(module_);
    w32::ClearDriveRoots();
  }
  template <class Fn>
  Fn Entry(const char* name) {
    // Nothing checks that `Fn` matches the exported function; a wrong signature compiles and fails
    // only at the call.
    return reinterpret_cast<Fn>(GetProcAddress(module_, name));
  }
  HMODULE module_ = nullptr;
};

using PropertyControlFn = decltype(DevCfgLinkEntries::PropertyControl);

// The library copies the key's bytes out of the pointer, so both types must keep the same 16-byte
// layout.
const DeviceKey* AsKey(const dc::Key* k) { return reinterpret_cast<const DeviceKey*>(k); }

TEST_F(DevCfgLinkTest, ExportsEveryEntryPointByItsName) {
  for (const char* name :
       {"CfgLinkInit", "CfgLinkInitWithGUID", "GetDeviceById", "PropertyControl", "RegisterCallbackFunction",
        "GetDeviceCount", "CreateDeviceList", "PlayTestSound", "StopTestSound", "CloseTestSound", "ShowAsioPanel",
        "StopListen2Device", "RunListen2Device", "CfgLinkUnInit"}) {
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  }
  // The test API has C++ linkage, so its plain name is not found even though the same object holds
  // it.
  EXPECT_EQ(GetProcAddress(module_, "Reset"), nullptr);
}

TEST_F(DevCfgLinkTest, SnapshotListsEndpointsPerFlowAndKeepsTheOldOneWhenRefused) {
  // The fields are id, type, flow and state. Id 0 lets the library choose one. The second endpoint
  // goes into list 1 while its own flow word stays 0, which the check on `key.flow` relies on.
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

  // This third endpoint would make the count 2, but the forced result 5 returns before the
  // snapshot is rebuilt, so it stays 1.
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
  // The entry point takes the address of a buffer pointer, hence these two variables.
  void* vp = value;
  void* ap = aux;
  ASSERT_EQ(pc(AsKey(&key), u"EQ_Slider3", &vp, &ap, 0), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(value)), u"12");
  ASSERT_EQ(pc(AsKey(&key), u"Gain", &vp, &ap, 0), 0);
  // Floats are answered with "%f", so six decimals come back whatever was stored.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(value)), u"0.500000");
  EXPECT_EQ(pc(AsKey(&key), u"Broken", &vp, &ap, 0), 31);
  EXPECT_EQ(pc(AsKey(&key), u"Missing", &vp, &ap, 0), 1168);

  float f = 0.25f;
  // A set takes raw bytes, not text. "Gain" is stored as a float, so the first four bytes are read
  // as one.
  std::memcpy(value, &f, 4);
  ASSERT_EQ(pc(AsKey(&key), u"Gain", &vp, nullptr, 1), 0);
  EXPECT_EQ(dc::GetValue(ep, u"Gain")->f, 0.25f);

  auto requests = dc::PropertyRequests();
  // Four gets and one set. The two gets that failed count as well, because a request is logged
  // before it is answered.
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
    // `r.aux` is a copy made before the responder ran, so it still holds 2 after `aux[0]` became 9
    // in the caller's buffer.
    return r.aux[0] == 2 ? std::optional<std::u16string>(u"1") : std::optional<std::u16string>(u"0");
  });
  Entry<int (*)()>("CreateDeviceList")();
  dc::Key key;
  Entry<int (*)(int, int, void*)>("GetDeviceById")(0, 0, &key);
  std::uint8_t value[1024] = {}, aux[1024] = {2};
  void* vp = value;
  void* ap = aux;
  ASSERT_EQ(Entry<PropertyControlFn>("PropertyControl")(AsKey(&key), u"IsSupportFormat", &vp, &ap, 0), 0);
  // The answer is UTF-16, so on a little-endian machine the first byte is the character itself.
  EXPECT_EQ(value[0], '1');
  EXPECT_EQ(aux[0], 9);
  EXPECT_EQ(dc::PropertyRequests()[0].endpoint, ep);
}

// Atomic because OnNotify writes them on the library's thread while the test reads them on its
// own.
std::atomic<int> g_events{0};
std::atomic<int> g_lastEvent{0};
void OnNotify(void*, void*, int event, int sub) {
  // Packs both numbers into one: event 3 with sub 7 gives 307. It is stored before the count goes
  // up, so whoever sees the new count also sees an event at least that recent.
  g_lastEvent = event * 100 + sub;
  ++g_events;
}

TEST_F(DevCfgLinkTest, CallbackRunsOnTheLibrarysThreadAndStopsAtUnInit) {
  g_events = 0;
  ASSERT_EQ(Entry<int (*)(void (*)(void*, void*, int, int), void*)>("RegisterCallbackFunction")(OnNotify, nullptr), 0);
  dc::Fire(3, 7);
  // Fire only queues the notice; without this wait the next check could run before the callback.
  ASSERT_TRUE(dc::WaitDelivered());
  EXPECT_EQ(g_lastEvent, 307);
  dc::StartStorm(1, 0);
  while (g_events < 50) std::this_thread::yield();
  Entry<int (*)()>("CfgLinkUnInit")();
  // CfgLinkUnInit has joined the thread by now, so the number read here is final even though a
  // storm was running.
  int after = g_events;
  std::this_thread::yield();
  EXPECT_EQ(g_events, after);
  EXPECT_FALSE(dc::CallbackRegistered());
}

TEST_F(DevCfgLinkTest, EntryResultsAndArgumentsAreLogged) {
  dc::SetEntryResult("PlayTestSound", 2);
  // No endpoint has id 77; the log still shows the key just as the caller passed it.
  dc::Key key{77, 1, 0, 1};
  EXPECT_EQ(Entry<decltype(DevCfgLinkEntries::PlayTestSound)>("PlayTestSound")(u"C:\\a.wav", 0x20, AsKey(&key)), 2);
  // The first GUID field is stored little-endian as the bytes 01 02 03 00, which is why `guid[2]`
  // is 3 in the log.
  const GUID guid = {0x00030201, 0, 0, {0}};
  Entry<decltype(DevCfgLinkEntries::ShowAsioPanel)>("ShowAsioPanel")(&guid);
  auto calls = dc::Calls();
  // The call with the forced result 2 is logged too, since Enter records before it looks for a
  // forced result.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, u"C:\\a.wav");
  EXPECT_THAT(calls[0].args, ::testing::ElementsAre(0x20));
  EXPECT_EQ(calls[0].key->id, 77);
  EXPECT_EQ(calls[1].guid[2], 3);
}

// The snapshot is a copy: endpoints removed after it was made are still answered
// (from the copy) until the next snapshot, which is empty.
TEST_F(DevCfgLinkTest, SnapshotOutlivesTheEndpointsItWasMadeOf) {
  dc::AddEndpoint(0, {0, 1, 0, 1});
  dc::AddEndpoint(0, {0, 7, 0, 2});
  auto create = Entry<int (*)()>("CreateDeviceList");
  auto count = Entry<int (*)(int, int*)>("GetDeviceCount");
  auto byId = Entry<int (*)(int, int, void*)>("GetDeviceById");
  ASSERT_EQ(create(), 0);
  // Removes the live endpoints only; index 1 below is answered from the snapshot's copy, with type
  // 7 and state 2.
  dc::ClearEndpoints();
  dc::Key key;
  ASSERT_EQ(byId(0, 1, &key), 0);
  EXPECT_EQ(key.type, 7);
  EXPECT_EQ(key.state, 2);
  ASSERT_EQ(create(), 0);
  int n = -1;
  count(0, &n);
  EXPECT_EQ(n, 0);
  // The new list is empty, so even index 0 is out of range.
  EXPECT_EQ(byId(0, 0, &key), 87);
}

// Per-name failures are separate for gets and sets; a responder answers gets first.
TEST_F(DevCfgLinkTest, NameFailuresAreSeparateForReadAndWrite) {
  int ep = dc::AddEndpoint(0, {0, 1, 0, 1});
  dc::SetValue(ep, u"MuteControl", dc::Value::Int(0));
  dc::SetValue(ep, u"VolumeControl", dc::Value::Int(5));
  Entry<int (*)()>("CreateDeviceList")();
  dc::Key key;
  Entry<int (*)(int, int, void*)>("GetDeviceById")(0, 0, &key);
  auto pc = Entry<PropertyControlFn>("PropertyControl");
  alignas(4) std::uint8_t value[1024] = {};
  void* vp = value;
  struct Case {
    const char* label;
    std::int32_t read, write;
    // What the get and the set must return. The last row passes two zeros, which takes the failure
    // of the row before it away.
    std::int32_t gotRead, gotWrite;
  } cases[] = {
      {"read fails", 31, 0, 31, 0},
      {"write fails", 0, 5, 0, 5},
      {"both fail", 21, 22, 21, 22},
      {"removed", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dc::SetNameFailure(u"MuteControl", c.read, c.write);
    EXPECT_EQ(pc(AsKey(&key), u"MuteControl", &vp, nullptr, 0), c.gotRead);
    const std::int32_t one = 1;
    // The get before may have left text in the buffer, so the raw integer is put over its first
    // four bytes.
    std::memcpy(value, &one, 4);
    EXPECT_EQ(pc(AsKey(&key), u"MuteControl", &vp, nullptr, 1), c.gotWrite);
    // A refused set must leave the stored 0 alone, while one that passes stores the 1.
    EXPECT_EQ(dc::GetValue(ep, u"MuteControl")->i, c.gotWrite == 0 ? 1 : 0);
    // Back to 0, so that the next row can again tell a refused set from one that passed.
    dc::SetValue(ep, u"MuteControl", dc::Value::Int(0));
    EXPECT_EQ(pc(AsKey(&key), u"VolumeControl", &vp, nullptr, 0), 0) << "other names pass";
  }
  // Both directions fail now, and yet the get below answers "1": a responder is asked before the
  // per-name failures.
  dc::SetNameFailure(u"MuteControl", 31, 31);
  dc::SetResponder(u"MuteControl", [](const dc::PropertyRequest&, std::uint8_t*) {
    return std::optional<std::u16string>(u"1");
  });
  EXPECT_EQ(pc(AsKey(&key), u"MuteControl", &vp, nullptr, 0), 0);
  EXPECT_EQ(value[0], '1');
}

// A backend answers every entry point that the forced results, responders and
// per-name failures leave to it, without the library's lock held (it may notify from
// inside a call).
class RecordingBackend final : public dc::Backend {
 public:
  std::int32_t Init(const std::uint8_t* id) override {
    // Notes the first GUID byte, or that none came, so the test can see what reached the backend.
    log.push_back(id ? "Init " + std::to_string(id[0]) : "Init null");
    return initResult;
  }
  std::int32_t UnInit() override {
    log.push_back("UnInit");
    return 0;
  }
  std::int32_t CreateDeviceList() override {
    log.push_back("CreateDeviceList");
    return 0;
  }
  std::int32_t DeviceCount(std::int32_t flow, std::int32_t* count) override {
    *count = flow == 0 ? 2 : 0;
    return 0;
  }
  std::int32_t DeviceById(std::int32_t flow, std::int32_t index, dc::Key* key) override {
    if (flow != 0 || index > 1) return dc::kErrorInvalidParameter;
    *key = dc::Key{100 + index, 1, 0, 1};
    return 0;
  }
  std::int32_t Property(const dc::Key& key, const std::u16string& name, std::uint8_t* value, std::uint8_t*,
                        bool set) override {
    // Narrows the name one character at a time, which is enough for the ASCII names used here.
    log.push_back(std::string(set ? "set " : "get ") + std::string(name.begin(), name.end()) + " " +
                  std::to_string(key.id));
    // Takes the library's lock, so this call would hang if PropertyControl still held it while
    // asking the backend.
    dc::Notify(12, 0);
    if (!set && value) {
      std::memset(value, 0, dc::kPropertyBufferBytes);
      value[0] = '4';
    }
    return 0;
  }
  std::int32_t PlayTestSound(const std::u16string&, std::int32_t mask, const dc::Key&) override {
    // Logged so that a call reaching the backend would show up in the exact list the test compares
    // with.
    log.push_back("Play " + std::to_string(mask));
    return 0;
  }
  std::int32_t StopTestSound() override { return 0; }
  std::int32_t CloseTestSound() override { return 0; }
  std::int32_t RunListen(const dc::Key&) override { return 0; }
  std::int32_t StopListen(const dc::Key&) override { return 0; }
  std::int32_t ShowAsioPanel(const std::uint8_t*) override { return 0; }

  std::vector<std::string> log;
  std::int32_t initResult = 0;
};

TEST_F(DevCfgLinkTest, BackendAnswersWhatTheTestApiLeavesToIt) {
  RecordingBackend backend;
  dc::SetBackend(&backend);
  const GUID guid = {0x00000009, 0, 0, {0}};
  // With the backend refusing, the entry point must pass on its code and leave the library
  // uninitialized.
  backend.initResult = 1167;
  EXPECT_EQ(Entry<decltype(DevCfgLinkEntries::CfgLinkInitWithGUID)>("CfgLinkInitWithGUID")(&guid), 1167);
  EXPECT_FALSE(dc::Initialized());
  backend.initResult = 0;
  EXPECT_EQ(Entry<decltype(DevCfgLinkEntries::CfgLinkInitWithGUID)>("CfgLinkInitWithGUID")(&guid), 0);
  EXPECT_TRUE(dc::Initialized());
  g_events = 0;
  ASSERT_EQ(Entry<int (*)(void (*)(void*, void*, int, int), void*)>("RegisterCallbackFunction")(OnNotify, nullptr), 0);
  ASSERT_EQ(Entry<int (*)()>("CreateDeviceList")(), 0);
  int n = 0;
  Entry<int (*)(int, int*)>("GetDeviceCount")(0, &n);
  EXPECT_EQ(n, 2);
  dc::Key key;
  ASSERT_EQ(Entry<int (*)(int, int, void*)>("GetDeviceById")(0, 1, &key), 0);
  EXPECT_EQ(key.id, 101);
  auto pc = Entry<PropertyControlFn>("PropertyControl");
  alignas(4) std::uint8_t value[1024] = {};
  void* vp = value;
  EXPECT_EQ(pc(AsKey(&key), u"VolumeControl", &vp, nullptr, 0), 0);
  EXPECT_EQ(value[0], '4');
  dc::SetNameFailure(u"MuteControl", 0, 31);
  // The write failure answers 31 ahead of the backend, so no "set MuteControl" line appears in the
  // log.
  EXPECT_EQ(pc(AsKey(&key), u"MuteControl", &vp, nullptr, 1), 31);
  dc::SetEntryResult("PlayTestSound", 2);
  EXPECT_EQ(Entry<decltype(DevCfgLinkEntries::PlayTestSound)>("PlayTestSound")(u"a.wav", 1, AsKey(&key)), 2);
  // Waits for the notice that the backend sent from inside Property; event 12 with sub 0 arrives
  // as 1200.
  ASSERT_TRUE(dc::WaitDelivered());
  EXPECT_EQ(g_lastEvent, 1200);
  Entry<int (*)()>("CfgLinkUnInit")();
  // "Init 9" stands twice because the refused init reached the backend too. The forced
  // PlayTestSound and the failed set are absent, and the count and key lookups do not log.
  EXPECT_THAT(backend.log, ::testing::ElementsAre("Init 9", "Init 9", "CreateDeviceList", "get VolumeControl 101",
                                                   "UnInit"));
  // The backend is a local object that is gone before TearDown runs, so the library must let go of
  // the pointer here.
  dc::SetBackend(nullptr);
}

}  // namespace
