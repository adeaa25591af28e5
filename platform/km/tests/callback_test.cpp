// Callback objects: create or open by name, registration rules, notification order.
#include <string>
#include <vector>

#include "fixture.h"

namespace kmtest {
namespace {

// Exercises callback objects through the exported calls: how names are resolved, how long an
// object lives, and who is called on a notification. The fixture's helpers create or open an
// object by name and look one up in the kernel's listing. Each test uses its own object name and
// gives back its references and registrations before it ends, so nothing carries over to the next
// test.
class Callbacks : public Kernel {
 protected:
  static NTSTATUS Create(PCALLBACK_OBJECT* out, PCWSTR name, ULONG attributes, BOOLEAN create, BOOLEAN multiple) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    OBJECT_ATTRIBUTES oa;
    // A null name passes no name at all, which asks for an unnamed object.
    InitializeObjectAttributes(&oa, name ? &n : nullptr, attributes, nullptr, nullptr);
    return ExCreateCallback(out, &oa, create, multiple);
  }
  // The result points into the vector passed in. Where a test passes a temporary, the pointer may
  // only be compared with null.
  static const km::test::CallbackObjectInfo* Find(const std::vector<km::test::CallbackObjectInfo>& all,
                                                  std::u16string_view name) {
    for (auto& c : all)
      if (c.name == name) return &c;
    return nullptr;
  }
};

// Passed as the registration context, so the callbacks below write to the log of the test that
// registered them.
struct Log {
  std::vector<std::string> calls;
};

void First(PVOID context, PVOID a1, PVOID) {
  // Logs who was called and with which first argument: an argument of 7 gives "first:7".
  static_cast<Log*>(context)->calls.push_back("first:" + std::to_string(reinterpret_cast<uintptr_t>(a1)));
}
void Second(PVOID context, PVOID a1, PVOID) {
  static_cast<Log*>(context)->calls.push_back("second:" + std::to_string(reinterpret_cast<uintptr_t>(a1)));
}

TEST_F(Callbacks, PermanentObjectIsOpenedAgainByName) {
  PCALLBACK_OBJECT created = nullptr, opened = nullptr, upper = nullptr;
  ASSERT_EQ(Create(&created, u"\\Callback\\KmTestPermanent", OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, TRUE, TRUE),
            STATUS_SUCCESS);
  km::test::DereferenceObject(created);  // a permanent object outlives its references
  // With create FALSE the call can only open, so success shows that the object survived the loss
  // of its creator's reference.
  ASSERT_EQ(Create(&opened, u"\\Callback\\KmTestPermanent", OBJ_CASE_INSENSITIVE, FALSE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(opened, created);
  // Create is TRUE here, but the name matches without regard to case, so the existing object is
  // returned instead of a second one.
  ASSERT_EQ(Create(&upper, u"\\CALLBACK\\KMTESTPERMANENT", OBJ_CASE_INSENSITIVE, TRUE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(upper, created);
  auto all = km::test::CallbackObjects();
  auto* info = Find(all, u"\\Callback\\KmTestPermanent");
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->permanent);
  EXPECT_TRUE(info->allowMultiple);  // opening keeps the creator's choice
  // The two are those of opened and upper; the creator's was dropped above.
  EXPECT_EQ(info->references, 2);
  km::test::DereferenceObject(opened);
  km::test::DereferenceObject(upper);
  // No references remain by now, so taking away permanence is what removes the object.
  km::test::MakeTemporaryObject(created);
  EXPECT_EQ(Find(km::test::CallbackObjects(), u"\\Callback\\KmTestPermanent"), nullptr);
}

TEST_F(Callbacks, TemporaryObjectGoesWithItsLastReference) {
  PCALLBACK_OBJECT o = nullptr, again = nullptr;
  ASSERT_EQ(Create(&o, u"\\Callback\\KmTestTemporary", OBJ_CASE_INSENSITIVE, TRUE, TRUE), STATUS_SUCCESS);
  km::test::DereferenceObject(o);
  // Opening without creating must fail here; with create TRUE a new object would hide whether the
  // old one had gone.
  EXPECT_EQ(Create(&again, u"\\Callback\\KmTestTemporary", OBJ_CASE_INSENSITIVE, FALSE, TRUE),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Callbacks, NamesOutsideTheCallbackDirectoryAreRefused) {
  PCALLBACK_OBJECT o = nullptr;
  // Three different faults: a directory other than \Callback, a path without its leading
  // backslash, and the directory with an empty name after it.
  EXPECT_EQ(Create(&o, u"\\Other\\Name", OBJ_CASE_INSENSITIVE, TRUE, TRUE), STATUS_OBJECT_PATH_NOT_FOUND);
  EXPECT_EQ(Create(&o, u"Callback\\Name", OBJ_CASE_INSENSITIVE, TRUE, TRUE), STATUS_OBJECT_PATH_SYNTAX_BAD);
  EXPECT_EQ(Create(&o, u"\\Callback\\", OBJ_CASE_INSENSITIVE, TRUE, TRUE), STATUS_OBJECT_PATH_NOT_FOUND);
}

TEST_F(Callbacks, NotifyCallsEveryRegistrationInOrder) {
  PCALLBACK_OBJECT o = nullptr;
  ASSERT_EQ(Create(&o, u"\\Callback\\KmTestOrder", OBJ_CASE_INSENSITIVE, TRUE, TRUE), STATUS_SUCCESS);
  Log log;
  PVOID r1 = ExRegisterCallback(o, First, &log);
  PVOID r2 = ExRegisterCallback(o, Second, &log);
  ASSERT_TRUE(r1 && r2);
  ExNotifyCallback(o, reinterpret_cast<PVOID>(7), nullptr);
  // Notification must work at DISPATCH_LEVEL too, and call in the same order.
  km::test::AtIrql(DISPATCH_LEVEL, [&] { ExNotifyCallback(o, reinterpret_cast<PVOID>(8), nullptr); });
  ExUnregisterCallback(r1);
  ExNotifyCallback(o, reinterpret_cast<PVOID>(9), nullptr);
  // The first callback was unregistered before the third notification, so 9 reaches only the
  // second.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"first:7", "second:7", "first:8", "second:8", "second:9"}));
  // Checked while r2 is still registered, so at least one block with this tag must exist.
  EXPECT_NE(km::test::PoolUsageOf(MakeTag("Cbrb")).blocks, 0u);  // registrations live in pool
  ExUnregisterCallback(r2);
  // The registration has already been removed, so using it again must trigger a stop, not be
  // ignored.
  EXPECT_EQ(StopRule([&] { ExUnregisterCallback(r2); }), "unknown callback registration");
  km::test::DereferenceObject(o);
}

TEST_F(Callbacks, SingleRegistrationObjectRefusesASecond) {
  PCALLBACK_OBJECT o = nullptr;
  ASSERT_EQ(Create(&o, u"\\Callback\\KmTestSingle", OBJ_CASE_INSENSITIVE, TRUE, FALSE), STATUS_SUCCESS);
  Log log;
  PVOID r1 = ExRegisterCallback(o, First, &log);
  EXPECT_NE(r1, nullptr);
  // The object was created with multiple FALSE, so a second registration returns null while the
  // first is in place.
  EXPECT_EQ(ExRegisterCallback(o, Second, &log), nullptr);
  ExUnregisterCallback(r1);
  // Succeeds because unregistering the first one frees the single place; the limit is on
  // registrations held at once.
  PVOID r2 = ExRegisterCallback(o, Second, &log);
  EXPECT_NE(r2, nullptr);
  ExUnregisterCallback(r2);
  km::test::DereferenceObject(o);
}

TEST_F(Callbacks, RegistrationKeepsTheObjectAliveAndFailsWithoutPool) {
  PCALLBACK_OBJECT o = nullptr;
  ASSERT_EQ(Create(&o, u"\\Callback\\KmTestAlive", OBJ_CASE_INSENSITIVE, TRUE, TRUE), STATUS_SUCCESS);
  Log log;
  // Makes allocations with the registration tag fail until the second call lifts it, so the
  // registration has to report failure by returning null.
  km::test::FailTag(MakeTag("Cbrb"));
  EXPECT_EQ(ExRegisterCallback(o, First, &log), nullptr);
  km::test::FailTag(MakeTag("Cbrb"), false);
  PVOID r = ExRegisterCallback(o, First, &log);
  // Drops the creator's reference, leaving the registration as the only thing that holds the
  // object.
  km::test::DereferenceObject(o);
  ExNotifyCallback(o, nullptr, nullptr);  // still there: the registration holds it
  EXPECT_EQ(log.calls.size(), 1u);
  // The last hold goes with the registration, so the object must now be missing from the listing.
  ExUnregisterCallback(r);
  EXPECT_EQ(Find(km::test::CallbackObjects(), u"\\Callback\\KmTestAlive"), nullptr);
}

}  // namespace
}  // namespace kmtest
