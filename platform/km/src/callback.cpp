// Callback objects: named objects under "\Callback" on which kernel components
// register functions, called synchronously and in registration order by
// ExNotifyCallback.
#include <algorithm>
#include <list>
#include <map>
#include <set>

#include "km/internal/core.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace {

using namespace km::internal;

// The code keeps a registry of callback objects and of the registrations on them, and runs the
// registered functions on the notifying thread. Notifying copies the live registrations under the
// object's lock and marks them busy, then calls them with no lock held. Unregistering marks a
// registration removed and waits until it is no longer busy before freeing it. Where the registry
// lock and an object's lock are held together, the registry lock is taken first.
struct Registration;

}  // namespace

// Here mu guards the list and also the busy and removed fields of the registrations on it; idle is
// signalled when a busy count drops.
struct _CALLBACK_OBJECT {
  std::u16string name;
  bool allowMultiple = false;
  std::mutex mu;
  std::condition_variable idle;
  std::list<Registration*> registrations;
};

namespace {

constexpr ULONG kRegistrationTag = km::test::MakeTag("Cbrb");

struct Registration {
  PCALLBACK_OBJECT object;
  PCALLBACK_FUNCTION function;
  PVOID context;
  // Counts the notifications that have picked this registration up and not finished with it,
  // including those that have not called it yet.
  int busy;
  // Set when unregistering starts, so later notifications pass it over while the wait goes on.
  bool removed;
};

// Objects without a name are in all but not in byName, so validity checks use all.
struct Registry {
  std::mutex mu;
  std::map<std::u16string, PCALLBACK_OBJECT> byName;  // upper-cased name
  std::set<PCALLBACK_OBJECT> all;
  std::set<Registration*> registrations;
};

// The registrations whose functions the calling thread is inside right now.
thread_local std::vector<Registration*> running;

Registry& R() {
  // Never deleted, so the registry stays usable while other static objects are being destroyed at
  // exit.
  static auto* r = new Registry;
  return *r;
}

std::u16string Upper(std::u16string s) {
  for (auto& c : s) c = RtlUpcaseUnicodeChar(c);
  return s;
}

std::u16string FromUnicode(const UNICODE_STRING* s) {
  if (s == nullptr || s->Buffer == nullptr) return {};
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

void DestroyCallback(void* body) {
  auto* object = static_cast<PCALLBACK_OBJECT>(body);
  {
    std::lock_guard g(R().mu);
    R().all.erase(object);
    auto it = R().byName.find(Upper(object->name));
    // A case-sensitive create can put an object whose name differs just in case under the same
    // upper-cased key. The entry is therefore erased only if it still points to this object.
    if (it != R().byName.end() && it->second == object) R().byName.erase(it);
  }
  // Runs the destructor matching the placement new in ExCreateCallback; the memory itself is not
  // released here.
  object->~_CALLBACK_OBJECT();
}

void RequireCallbackObject(PVOID object, const char* what) {
  std::lock_guard g(R().mu);
  // Looks the pointer up by value and does not read through it, so a stale or foreign pointer can
  // be tested.
  if (R().all.count(static_cast<PCALLBACK_OBJECT>(object)) == 0) {
    platform::Stop("not a callback object", std::string(what) + " on a pointer that is not a callback object");
  }
}

}  // namespace

namespace km::internal {
const ObjectType kCallbackType{"Callback", DestroyCallback};
}

extern "C" {

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                          BOOLEAN AllowMultipleCallbacks) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "ExCreateCallback");
  if (CallbackObject == nullptr || ObjectAttributes == nullptr) return STATUS_INVALID_PARAMETER;
  std::u16string name = FromUnicode(ObjectAttributes->ObjectName);
  bool caseInsensitive = (ObjectAttributes->Attributes & OBJ_CASE_INSENSITIVE) != 0;
  if (!name.empty()) {
    const std::u16string dir = u"\\CALLBACK\\";
    if (name[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    // The name must be the directory plus one non-empty part. "\Callback\Foo" passes, while
    // "\Callback\" and "\Callback\A\B" give STATUS_OBJECT_PATH_NOT_FOUND, and "Foo" has already
    // failed on syntax. Without OBJ_CASE_INSENSITIVE the directory must be spelled exactly
    // "\Callback\".
    std::u16string prefix = name.substr(0, dir.size());
    if ((caseInsensitive ? Upper(prefix) : prefix) != (caseInsensitive ? dir : std::u16string(u"\\Callback\\")) ||
        name.size() == dir.size() || name.find(u'\\', dir.size()) != std::u16string::npos) {
      return STATUS_OBJECT_PATH_NOT_FOUND;
    }
  }
  // Held from lookup to insertion, so two callers cannot both miss a name and create it twice.
  std::lock_guard g(R().mu);
  if (!name.empty()) {
    auto it = R().byName.find(Upper(name));
    if (it != R().byName.end() && (caseInsensitive || it->second->name == name)) {
      // An existing object is returned with a new reference and keeps its own settings:
      // AllowMultipleCallbacks has no effect on it.
      ReferenceObject(it->second);
      *CallbackObject = it->second;
      return STATUS_SUCCESS;
    }
  }
  if (!Create) return STATUS_OBJECT_NAME_NOT_FOUND;
  void* body = CreateObject(&kCallbackType, sizeof(_CALLBACK_OBJECT));
  if (body == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* object = new (body) _CALLBACK_OBJECT;
  object->name = name;
  object->allowMultiple = AllowMultipleCallbacks != FALSE;
  HeaderOf(object)->permanent = (ObjectAttributes->Attributes & OBJ_PERMANENT) != 0;
  HeaderOf(object)->name = name;
  R().all.insert(object);
  if (!name.empty()) R().byName[Upper(name)] = object;
  *CallbackObject = object;
  return STATUS_SUCCESS;
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                         PVOID CallbackContext) {
  RequireIrqlAtMost(APC_LEVEL, "ExRegisterCallback");
  RequireCallbackObject(CallbackObject, "ExRegisterCallback");
  if (CallbackFunction == nullptr) return nullptr;
  auto* reg = static_cast<Registration*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Registration), kRegistrationTag));
  if (reg == nullptr) return nullptr;
  *reg = Registration{CallbackObject, CallbackFunction, CallbackContext, 0, false};
  {
    std::lock_guard g(CallbackObject->mu);
    // Registrations already marked removed do not count, so a new one can be accepted while the
    // old one waits for its last call to end.
    bool refused = !CallbackObject->allowMultiple &&
                   std::any_of(CallbackObject->registrations.begin(), CallbackObject->registrations.end(),
                               [](Registration* r) { return !r->removed; });
    if (!refused) CallbackObject->registrations.push_back(reg);
    if (refused) {
      // Only one registration on an object that does not allow several.
      ExFreePoolWithTag(reg, kRegistrationTag);
      return nullptr;
    }
  }
  // A registration keeps its object alive.
  ReferenceObject(CallbackObject);
  std::lock_guard g(R().mu);
  R().registrations.insert(reg);
  return reg;
}

void ExUnregisterCallback(PVOID CallbackRegistration) {
  RequireIrqlAtMost(APC_LEVEL, "ExUnregisterCallback");
  auto* reg = static_cast<Registration*>(CallbackRegistration);
  // The calling thread's own busy count would keep the wait below from ending, so this case is
  // caught first.
  if (std::find(running.begin(), running.end(), reg) != running.end()) {
    platform::Stop("callback unregistered from inside itself",
                   "ExUnregisterCallback waits for the callback to return; called from it, it never would");
  }
  {
    std::lock_guard g(R().mu);
    // Erasing before the wait means that a second unregister with the same handle finds nothing
    // here and is stopped.
    if (R().registrations.erase(reg) == 0) {
      platform::Stop("unknown callback registration", "ExUnregisterCallback on a handle ExRegisterCallback did not return");
    }
  }
  // Saved because reg is freed before the object's reference is dropped.
  PCALLBACK_OBJECT object = reg->object;
  {
    std::unique_lock lk(object->mu);
    reg->removed = true;
    // A callback running on another thread finishes before its registration goes.
    object->idle.wait(lk, [&] { return reg->busy == 0; });
    object->registrations.remove(reg);
  }
  ExFreePoolWithTag(reg, kRegistrationTag);
  DereferenceObject(object);
}

void ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2) {
  RequireIrqlAtMost(DISPATCH_LEVEL, "ExNotifyCallback");
  RequireCallbackObject(CallbackObject, "ExNotifyCallback");
  auto* object = static_cast<PCALLBACK_OBJECT>(CallbackObject);
  std::vector<Registration*> calls;
  {
    std::lock_guard g(object->mu);
    for (Registration* r : object->registrations) {
      if (r->removed) continue;
      // Marked busy while the lock is held, so no registration in the copied list can be freed
      // before its turn.
      r->busy += 1;
      calls.push_back(r);
    }
  }
  for (Registration* r : calls) {
    // The destructor also runs on continue and when the function throws, so the busy count drops
    // on those paths too and an unregistering thread is woken.
    struct Done {
      PCALLBACK_OBJECT object;
      Registration* r;
      ~Done() {
        std::lock_guard g(object->mu);
        r->busy -= 1;
        object->idle.notify_all();
      }
    } done{object, r};
    bool removed;
    {
      std::lock_guard g(object->mu);
      // Another thread may have begun unregistering since the list was copied; the function is
      // then skipped, and done ends that thread's wait.
      removed = r->removed;
    }
    if (removed) continue;
    running.push_back(r);
    // Declared after done and so destroyed first: the registration leaves running before its busy
    // count drops and it can be freed.
    struct Pop {
      ~Pop() { running.pop_back(); }
    } pop;
    r->function(r->context, Argument1, Argument2);
  }
}

}  // extern "C"

namespace km::test {

std::vector<CallbackObjectInfo> CallbackObjects() {
  std::vector<CallbackObjectInfo> out;
  std::lock_guard g(R().mu);
  for (PCALLBACK_OBJECT o : R().all) {
    std::lock_guard og(o->mu);
    std::size_t regs = 0;
    // Counts the registrations not marked removed, so one still waiting in ExUnregisterCallback is
    // left out.
    for (auto* r : o->registrations) regs += r->removed ? 0 : 1;
    out.push_back(CallbackObjectInfo{o->name, HeaderOf(o)->permanent, o->allowMultiple, regs,
                                     HeaderOf(o)->pointerCount.load()});
  }
  return out;
}

}  // namespace km::test
