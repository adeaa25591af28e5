// The configuration-library stand-in: the entry points the control panel binds by
// name, over a scripted device held in this object's own state.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "DriverLibraries.h"
#include "devcfglink/backend.h"
#include "devcfglink/devcfglink_test.h"

// C linkage keeps each name unmangled, so GetProcAddress finds it by its plain string; default
// visibility exports it even from an object built with hidden symbols.
#define DEVCFG_EXPORT extern "C" __attribute__((visibility("default")))

namespace testbench::devcfglink {
namespace {

constexpr std::size_t kBufferBytes = kPropertyBufferBytes;
constexpr std::int32_t kNotFound = kErrorNotFound;

using Callback = DriverNotifyCallback;

// Tests name an endpoint by its position in State::endpoints. `listFlow` picks the snapshot list
// it goes into, while `key.flow` is just a word handed back to the caller, so the two may differ.
struct Endpoint {
  int listFlow;
  Key key;
  std::map<std::u16string, Value> values;
};

struct State {
  // Guards every other field here. It is not recursive, so callbacks, responders and backend calls
  // run with it released; each of them may come back into the library.
  std::mutex mu;
  std::vector<Endpoint> endpoints;
  // The keys of the last snapshot per enumeration flow: copies, so that endpoints
  // removed since answer what the snapshot held, as a snapshot does.
  std::vector<Key> snapshot[2];
  std::map<std::u16string, Value> globals;
  std::map<std::u16string, Responder> responders;
  std::map<std::u16string, std::pair<std::int32_t, std::int32_t>> nameFailures;  // read, write
  // Not owned. Entry points copy the pointer under the lock and use it after unlocking, so a
  // backend must outlive any call still running in it.
  Backend* backend = nullptr;
  std::map<std::string, std::int32_t> results;
  std::vector<Call> calls;
  bool initialized = false;
  bool logging = true;
  std::uint32_t callCostMicroseconds = 0;
  // Reset leaves this counter alone, so ids go on rising and a key kept from before a Reset does
  // not match an endpoint that later gets a chosen id.
  std::int32_t nextId = 0x1000;

  // Notification thread.
  Callback callback = nullptr;
  void* context = nullptr;
  // Shared by the notification thread and by the test-side waits for deliveries, which is why
  // changes wake it with notify_all: a single wake could reach the wrong waiter.
  std::condition_variable cv;
  std::deque<std::pair<std::int32_t, std::int32_t>> queue;
  bool storm = false;
  std::pair<std::int32_t, std::int32_t> stormEvent{0, 0};
  bool stop = false;
  // True while a callback runs without the lock. An empty queue alone does not mean that the last
  // notice is done.
  bool delivering = false;
  std::uint64_t delivered = 0;
  std::thread thread;
};

// Allocated once and never freed, so no destructor runs at process exit while the notification
// thread or a late call may still use the state.
State& S() {
  static State* s = new State;
  return *s;
}

// The held entries, apart from the state so that a held call waits without its lock.
struct Holds {
  std::mutex mu;
  std::condition_variable changed;
  std::map<std::string, int> waiting;  // a held entry and how many calls wait in it
  // Lets WaitWhileHeld return without taking the mutex when nothing is held, the usual case.
  std::atomic<bool> any{false};
};

Holds& H() {
  static Holds* h = new Holds;
  return *h;
}

// An entry is released by erasing it from the map, and that is what the wait looks for. The count
// goes away with the entry, so there is nothing to decrement afterwards, and `it` must not be used
// after the wait. Call it without the state's lock, or the other entry points would block too.
void WaitWhileHeld(const std::string& entry) {
  if (!H().any.load()) return;
  std::unique_lock lk(H().mu);
  auto it = H().waiting.find(entry);
  if (it == H().waiting.end()) return;
  ++it->second;
  H().changed.notify_all();
  H().changed.wait(lk, [&] { return H().waiting.count(entry) == 0; });
}

// The caller holds the state's lock.
void Record(Call call) {
  if (S().logging) S().calls.push_back(std::move(call));
}

// The caller holds the state's lock. A stored 0 is still a forced result: the optional tells it
// apart from an entry without one, and callers that return it skip their normal work. Only Reset
// takes a forced result away again.
std::optional<std::int32_t> Override(const std::string& entry) {
  auto it = S().results.find(entry);
  if (it == S().results.end()) return std::nullopt;
  return it->second;
}

// How long the waits for deliveries wait at most (real time): they return as soon as
// the deliveries were made, so a loaded or sanitized run only waits longer.
constexpr std::chrono::seconds kDeliveryWait{120};

// Takes one notice per round: a stop request wins, then the queue in order, then the storm's
// event. So a Fire made during a storm is delivered ahead of the next storm notice.
void NotifyLoop() {
  State& s = S();
  std::unique_lock lk(s.mu);
  for (;;) {
    s.cv.wait(lk, [&] { return s.stop || !s.queue.empty() || s.storm; });
    if (s.stop) return;
    std::pair<std::int32_t, std::int32_t> ev = s.stormEvent;
    if (!s.queue.empty()) {
      ev = s.queue.front();
      s.queue.pop_front();
    }
    // Callback and context are copied as a pair under the lock, so a registration made during the
    // delivery cannot mix the old function with the new context.
    Callback cb = s.callback;
    void* ctx = s.context;
    const bool storm = s.storm;
    s.delivering = true;
    // The callback may call entry points or Fire, which take this same lock.
    lk.unlock();
    if (cb) cb(ctx, nullptr, ev.first, ev.second);
    // A storm would otherwise take the lock again almost at once; yielding gives other threads a
    // chance to get it.
    if (storm) std::this_thread::yield();
    lk.lock();
    s.delivering = false;
    // Counted even when no callback is registered, so the waits for deliveries also end in that
    // case.
    ++s.delivered;
    s.cv.notify_all();
  }
}

// Starts the thread if needed; called with the lock held.
void EnsureThread() {
  State& s = S();
  // StopThread moves the thread object out, which leaves this one not joinable; the next Fire or
  // storm therefore starts a new thread.
  if (!s.thread.joinable()) {
    s.stop = false;
    s.thread = std::thread(NotifyLoop);
  }
}

// Stops and joins the notification thread; called without the lock.
void StopThread() {
  // The thread object is moved out under the lock and joined after it is released, because
  // NotifyLoop needs the lock to finish its current delivery and see `stop`. Notices still queued
  // are dropped, not delivered.
  State& s = S();
  std::thread t;
  {
    std::lock_guard lk(s.mu);
    s.stop = true;
    s.storm = false;
    s.queue.clear();
    s.cv.notify_all();
    t = std::move(s.thread);
  }
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  std::lock_guard lk(s.mu);
  s.stop = false;
}

// Finds an endpoint by the key's id alone; the other words may be out of date. A null key counts
// as a default key with id 0, which AddEndpoint replaces, so the answer is -1. `keyOut` is filled
// even when nothing matches. It searches the live endpoints, not the snapshot, and needs the lock
// held.
int EndpointOf(const void* keyPtr, Key* keyOut) {
  Key k;
  if (keyPtr) std::memcpy(&k, keyPtr, sizeof k);
  if (keyOut) *keyOut = k;
  for (std::size_t i = 0; i < S().endpoints.size(); ++i) {
    if (S().endpoints[i].key.id == k.id) return static_cast<int>(i);
  }
  return -1;
}

std::u16string Format(const Value& v) {
  // Large enough for the longest float: a sign, 39 digits, the point and 6 decimals make 47
  // characters and a terminator. Int 12 becomes "12", float 0.5 becomes "0.500000".
  char buf[64];
  switch (v.type) {
    case ValueType::Int:
      std::snprintf(buf, sizeof buf, "%d", v.i);
      break;
    case ValueType::Float:
      std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v.f));
      break;
    case ValueType::Text:
      return v.text;
  }
  return std::u16string(buf, buf + std::strlen(buf));
}

}  // namespace

void HoldEntry(const std::string& entry) {
  std::lock_guard lk(H().mu);
  // emplace leaves an entry that is already held as it is, so the count of calls waiting in it
  // survives a second hold.
  H().waiting.emplace(entry, 0);
  H().any = true;
}

void ReleaseEntry(const std::string& entry) {
  std::lock_guard lk(H().mu);
  H().waiting.erase(entry);
  H().any = !H().waiting.empty();
  H().changed.notify_all();
}

int WaitingInEntry(const std::string& entry) {
  std::lock_guard lk(H().mu);
  auto it = H().waiting.find(entry);
  return it == H().waiting.end() ? 0 : it->second;
}

// Held entries are let go first: a callback waiting inside one would keep the join in StopThread
// from ending. StopThread then runs before the lock is taken here, since it takes the lock itself,
// and the fields are cleared last, when no delivery can raise `delivered` again.
void Reset() {
  {
    std::lock_guard lk(H().mu);
    H().waiting.clear();
    H().any = false;
    H().changed.notify_all();
  }
  StopThread();
  State& s = S();
  std::lock_guard lk(s.mu);
  s.endpoints.clear();
  s.snapshot[0].clear();
  s.snapshot[1].clear();
  s.globals.clear();
  s.responders.clear();
  s.nameFailures.clear();
  s.backend = nullptr;
  s.results.clear();
  s.calls.clear();
  s.initialized = false;
  s.logging = true;
  s.callCostMicroseconds = 0;
  s.callback = nullptr;
  s.context = nullptr;
  s.delivered = 0;
}

// The index stays valid until ClearEndpoints or Reset, because endpoints are added at the end and
// removed only all together.
int AddEndpoint(int listFlow, Key key) {
  std::lock_guard lk(S().mu);
  if (key.id == 0) key.id = S().nextId++;
  S().endpoints.push_back(Endpoint{listFlow, key, {}});
  return static_cast<int>(S().endpoints.size() - 1);
}

void SetEndpointState(int endpoint, std::int32_t state) {
  std::lock_guard lk(S().mu);
  // at() throws std::out_of_range for an index that AddEndpoint did not give out or that was
  // cleared since.
  S().endpoints.at(endpoint).key.state = state;
}

// The stored values go with the endpoints. A key from the old snapshot then resolves to -1 in
// PropertyControl, where a get can still find a global value.
void ClearEndpoints() {
  std::lock_guard lk(S().mu);
  S().endpoints.clear();
}

void SetValue(int endpoint, const std::u16string& name, Value value) {
  std::lock_guard lk(S().mu);
  S().endpoints.at(endpoint).values[name] = std::move(value);
}

void SetGlobalValue(const std::u16string& name, Value value) {
  std::lock_guard lk(S().mu);
  S().globals[name] = std::move(value);
}

// Looks only at the endpoint's own values; a global value of the same name is not reported.
std::optional<Value> GetValue(int endpoint, const std::u16string& name) {
  std::lock_guard lk(S().mu);
  auto& values = S().endpoints.at(endpoint).values;
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

void SetResponder(const std::u16string& name, Responder responder) {
  std::lock_guard lk(S().mu);
  S().responders[name] = std::move(responder);
}

void SetNameFailure(const std::u16string& name, std::int32_t readResult, std::int32_t writeResult) {
  std::lock_guard lk(S().mu);
  if (readResult == 0 && writeResult == 0) {
    S().nameFailures.erase(name);
  } else {
    // A pair with one zero is kept; PropertyControl lets the direction with code 0 pass.
    S().nameFailures[name] = {readResult, writeResult};
  }
}

void SetBackend(Backend* backend) {
  std::lock_guard lk(S().mu);
  S().backend = backend;
}

// Queues the notice and returns, so a backend may call it in the middle of an entry point; the
// callback runs later on the notification thread.
void Notify(std::int32_t event, std::int32_t sub) { Fire(event, sub); }

void SetEntryResult(const std::string& entry, std::int32_t result) {
  std::lock_guard lk(S().mu);
  S().results[entry] = result;
}

void Fire(std::int32_t event, std::int32_t sub) {
  std::lock_guard lk(S().mu);
  EnsureThread();
  S().queue.emplace_back(event, sub);
  S().cv.notify_all();
}

// During a running storm this replaces the event being repeated.
void StartStorm(std::int32_t event, std::int32_t sub) {
  std::lock_guard lk(S().mu);
  EnsureThread();
  S().stormEvent = {event, sub};
  S().storm = true;
  S().cv.notify_all();
}

bool StopStorm() {
  std::unique_lock lk(S().mu);
  S().storm = false;
  // The notice being delivered, if any, is counted before this returns; the thread then
  // waits for the next Fire or storm.
  return S().cv.wait_for(lk, kDeliveryWait, [] { return !S().delivering; });
}

// Speaks for fired notices only; a running storm goes on. A callback must not wait here, since
// `delivering` stays true until that callback returns.
bool WaitDelivered() {
  std::unique_lock lk(S().mu);
  return S().cv.wait_for(lk, kDeliveryWait, [] { return S().queue.empty() && !S().delivering; });
}

bool WaitDeliveredAtLeast(std::uint64_t count) {
  std::unique_lock lk(S().mu);
  return S().cv.wait_for(lk, kDeliveryWait, [count] { return S().delivered >= count; });
}

std::uint64_t Delivered() {
  std::lock_guard lk(S().mu);
  return S().delivered;
}

bool CallbackRegistered() {
  std::lock_guard lk(S().mu);
  return S().callback != nullptr;
}

std::vector<Call> Calls() {
  std::lock_guard lk(S().mu);
  return S().calls;
}

std::vector<Call> Calls(const std::string& entry) {
  std::lock_guard lk(S().mu);
  std::vector<Call> out;
  for (const auto& c : S().calls) {
    if (c.entry == entry) out.push_back(c);
  }
  return out;
}

std::vector<PropertyRequest> PropertyRequests() {
  std::lock_guard lk(S().mu);
  std::vector<PropertyRequest> out;
  for (const auto& c : S().calls) {
    if (c.entry == "PropertyControl") out.push_back(c.property);
  }
  return out;
}

void ClearCalls() {
  std::lock_guard lk(S().mu);
  S().calls.clear();
}

void KeepCallLog(bool keep) {
  std::lock_guard lk(S().mu);
  // Turning the log off also saves PropertyControl from copying both buffers, unless a responder
  // needs them.
  S().logging = keep;
}

void SetPropertyCost(std::uint32_t microseconds) {
  std::lock_guard lk(S().mu);
  S().callCostMicroseconds = microseconds;
}

bool Initialized() {
  std::lock_guard lk(S().mu);
  return S().initialized;
}

}  // namespace testbench::devcfglink

using namespace testbench::devcfglink;

namespace {

// Logs the call and answers what a test forced on the entry; otherwise hands back
// the backend (null: the scripted tables answer).
template <class Fn>
std::optional<std::int32_t> Enter(Call call, Backend** backend, Fn&& scripted) {
  // Waits before taking the lock, so that the test can still use its API while the call is held.
  WaitWhileHeld(call.entry);
  std::lock_guard lk(S().mu);
  // Copied because Record takes the call by move, and the name is still needed for the lookup.
  const std::string entry = call.entry;
  Record(std::move(call));
  if (auto r = Override(entry)) return r;
  *backend = S().backend;
  // `scripted` runs with the lock held, so it may use the state directly but must not call the
  // test API. An empty result means that `*backend` is set and that the caller has to ask it, by
  // then without the lock.
  if (*backend == nullptr) return scripted();
  return std::nullopt;
}

// Works in three steps: log the call and read the forced result under the lock, ask the backend
// without it, then set the flag under it again. A nonzero forced result keeps the backend from
// being asked, and a backend that refuses leaves the flag as it was.
std::int32_t Init(const char* entry, const GUID* guid) {
  Call c{entry};
  if (guid) std::memcpy(c.guid.data(), guid, 16);
  Backend* b = nullptr;
  std::int32_t r;
  {
    std::lock_guard lk(S().mu);
    Record(c);
    b = S().backend;
    r = Override(entry).value_or(0);
  }
  if (b != nullptr && r == 0) {
    std::uint8_t id[16] = {};
    if (guid) std::memcpy(id, guid, 16);
    // Null is passed on as null, so a backend can tell CfgLinkInit from an init with a GUID.
    r = b->Init(guid ? id : nullptr);
  }
  std::lock_guard lk(S().mu);
  if (r == 0 || b == nullptr) S().initialized = true;
  return r;
}

}  // namespace

DEVCFG_EXPORT INT32 CfgLinkInitWithGUID(const GUID* guid) { return Init("CfgLinkInitWithGUID", guid); }

DEVCFG_EXPORT std::int32_t CfgLinkInit() { return Init("CfgLinkInit", nullptr); }

// Stops the notification thread: after it returns no callback runs any more, so the
// program may unload whatever the callback reaches.
DEVCFG_EXPORT std::int32_t CfgLinkUnInit() {
  Backend* b = nullptr;
  {
    std::lock_guard lk(S().mu);
    b = S().backend;
  }
  // The backend stops what it runs first (its own threads may still notify).
  std::int32_t backendResult = b != nullptr ? b->UnInit() : 0;
  StopThread();
  std::lock_guard lk(S().mu);
  Record(Call{"CfgLinkUnInit"});
  S().initialized = false;
  S().callback = nullptr;
  S().context = nullptr;
  // A forced result changes only what is returned; the backend, the thread and the callback have
  // been shut down by then all the same.
  return Override("CfgLinkUnInit").value_or(backendResult);
}

// Endpoints with a list flow other than 0 or 1 are left out. A forced result returns before the
// lists are cleared, so the previous snapshot stays in place.
DEVCFG_EXPORT std::int32_t CreateDeviceList() {
  Backend* b = nullptr;
  auto r = Enter(Call{"CreateDeviceList"}, &b, [] {
    S().snapshot[0].clear();
    S().snapshot[1].clear();
    for (const Endpoint& e : S().endpoints) {
      if (e.listFlow == 0 || e.listFlow == 1) S().snapshot[e.listFlow].push_back(e.key);
    }
    return 0;
  });
  return r ? *r : b->CreateDeviceList();
}

DEVCFG_EXPORT std::int32_t GetDeviceCount(std::int32_t flow, std::int32_t* count) {
  Backend* b = nullptr;
  auto r = Enter(Call{"GetDeviceCount", {flow}}, &b, [&] {
    // Checked before `flow` is used as an index into the two snapshot lists.
    if (flow != 0 && flow != 1) return kErrorInvalidParameter;
    if (count) *count = static_cast<std::int32_t>(S().snapshot[flow].size());
    return 0;
  });
  if (r) return *r;
  if (flow != 0 && flow != 1) return kErrorInvalidParameter;
  std::int32_t n = 0;
  std::int32_t result = b->DeviceCount(flow, &n);
  // The caller's count is written only on success, whatever the backend left in `n`.
  if (result == 0 && count) *count = n;
  return result;
}

// `record` must have room for the 16 bytes of a Key. The index counts within the snapshot list of
// that flow, and a list of one endpoint accepts only 0.
DEVCFG_EXPORT std::int32_t GetDeviceById(std::int32_t flow, std::int32_t index, void* record) {
  Backend* b = nullptr;
  auto r = Enter(Call{"GetDeviceById", {flow, index}}, &b, [&] {
    if ((flow != 0 && flow != 1) || index < 0 || index >= static_cast<std::int32_t>(S().snapshot[flow].size()) ||
        !record) {
      return kErrorInvalidParameter;
    }
    std::memcpy(record, &S().snapshot[flow][index], sizeof(Key));
    return 0;
  });
  if (r) return *r;
  if ((flow != 0 && flow != 1) || index < 0 || !record) return kErrorInvalidParameter;
  Key k;
  std::int32_t result = b->DeviceById(flow, index, &k);
  if (result == 0) std::memcpy(record, &k, sizeof k);
  return result;
}

// `value` and `aux` point to buffer pointers, and either level may be null. A buffer that is given
// must span the full kBufferBytes, because it is copied and cleared in whole. Of the possible
// answers, a forced result comes first; it is applied after logging, so refused requests show up
// in the log too.
DEVCFG_EXPORT INT32 PropertyControl(const DeviceKey* key, LPCWSTR name, void** value, void** aux, INT32 set) {
  std::unique_lock lk(S().mu);
  if (const std::uint32_t cost = S().callCostMicroseconds) {
    // Busy, as a library that works for its answer is (real time: benchmarks only).
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(cost);
    // Spins with the lock held, so calls from several threads pay this cost one after another.
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  PropertyRequest req;
  req.endpoint = EndpointOf(key, &req.key);
  // The library reads at most its buffer's size of the name.
  if (name) {
    std::size_t n = 0;
    while (n < 512 && name[n]) ++n;
    req.name.assign(name, n);
  }
  req.set = set != 0;
  std::uint8_t* valueBuf = value ? static_cast<std::uint8_t*>(*value) : nullptr;
  std::uint8_t* auxBuf = aux ? static_cast<std::uint8_t*>(*aux) : nullptr;
  req.hasValue = valueBuf != nullptr;
  req.hasAux = auxBuf != nullptr;
  // Responders answer first, then the per-name failures, then the backend or the
  // tables. The buffers are copied into the request only for the log and for a
  // responder, which read them.
  auto responder = S().responders.find(req.name);
  const bool responds = !req.set && responder != S().responders.end();
  if (S().logging || responds) {
    if (valueBuf) req.value.assign(valueBuf, valueBuf + kBufferBytes);
    if (auxBuf) req.aux.assign(auxBuf, auxBuf + kBufferBytes);
  }
  if (S().logging) {
    Call c{"PropertyControl"};
    c.key = req.key;
    c.property = req;
    Record(std::move(c));
  }
  if (auto r = Override("PropertyControl")) return *r;

  if (!responds) {
    auto failure = S().nameFailures.find(req.name);
    if (failure != S().nameFailures.end()) {
      std::int32_t code = req.set ? failure->second.second : failure->second.first;
      if (code != 0) return code;
    }
    if (Backend* b = S().backend) {
      // `req` owns copies of the key and the name, so the backend can work from it while other
      // calls change the state.
      lk.unlock();
      return b->Property(req.key, req.name, valueBuf, auxBuf, req.set);
    }
  }

  // Points into the endpoint vector, so it holds only as long as the lock does.
  std::map<std::u16string, Value>* values = req.endpoint >= 0 ? &S().endpoints[req.endpoint].values : nullptr;
  auto find = [&]() -> Value* {
    if (values) {
      auto it = values->find(req.name);
      if (it != values->end()) return &it->second;
    }
    auto g = S().globals.find(req.name);
    return g == S().globals.end() ? nullptr : &g->second;
  };

  // A set goes to the endpoint's own value, else to a global one, which then changes for every
  // endpoint that has none of its own. A name found in neither is created as Int 0 before the
  // bytes are read. An unknown key gets 1168 unless a failing global value answers first.
  if (req.set) {
    Value* v = find();
    if (v && v->result) return v->result;
    if (!values) return kNotFound;
    Value& target = v ? *v : (*values)[req.name];
    if (!valueBuf) return 0;
    switch (target.type) {
      case ValueType::Int:
        std::memcpy(&target.i, valueBuf, 4);
        break;
      case ValueType::Float:
        std::memcpy(&target.f, valueBuf, 4);
        break;
      case ValueType::Text: {
        const char16_t* t = reinterpret_cast<const char16_t*>(valueBuf);
        std::size_t n = 0;
        while (n < kBufferBytes / 2 && t[n]) ++n;
        target.text.assign(t, n);
        break;
      }
    }
    return 0;
  }

  std::optional<std::u16string> text;
  if (responds) {
    // Copied before unlocking, so that replacing or removing the responder meanwhile cannot
    // destroy the function while it runs.
    Responder fn = responder->second;
    lk.unlock();
    // Gives the responder something to write to when the caller passed no aux. The request's own
    // `aux` copy is empty then, so a responder should look at `hasAux` before reading it.
    std::uint8_t scratch[kBufferBytes] = {};
    text = fn(req, auxBuf ? auxBuf : scratch);
    lk.lock();
    if (!text) return kNotFound;
  } else {
    Value* v = find();
    if (!v) return kNotFound;
    if (v->result) return v->result;
    text = Format(*v);
  }
  if (valueBuf) {
    // Clears the whole buffer first, so nothing of a longer earlier answer is left: "12" takes 4
    // bytes and zeros follow.
    std::memset(valueBuf, 0, kBufferBytes);
    std::size_t n = std::min(text->size(), kBufferBytes / 2);
    std::memcpy(valueBuf, text->data(), n * 2);  // a text that fills the buffer comes without terminator
  }
  return 0;
}

DEVCFG_EXPORT std::int32_t RegisterCallbackFunction(Callback callback, void* context) {
  std::lock_guard lk(S().mu);
  Record(Call{"RegisterCallbackFunction"});
  // A forced result leaves the earlier callback registered.
  if (auto r = Override("RegisterCallbackFunction")) return *r;
  S().callback = callback;
  S().context = context;
  return 0;
}

DEVCFG_EXPORT INT32 PlayTestSound(LPCWSTR path, INT32 mask, const DeviceKey* key) {
  Call c{"PlayTestSound", {mask}};
  if (path) {
    std::size_t n = 0;
    while (n < 260 && path[n]) ++n;
    c.text.assign(path, n);
  }
  Key k;
  {
    std::lock_guard lk(S().mu);
    // Called only to copy the key, with a null key giving the default one; the index is not used.
    // The lock is dropped again at the end of the block because Enter takes it itself.
    EndpointOf(key, &k);
  }
  c.key = k;
  Backend* b = nullptr;
  // `c` is passed as a copy, since its text is still needed for the backend.
  auto r = Enter(c, &b, [] { return 0; });
  return r ? *r : b->PlayTestSound(c.text, mask, k);
}

DEVCFG_EXPORT std::int32_t StopTestSound() {
  Backend* b = nullptr;
  auto r = Enter(Call{"StopTestSound"}, &b, [] { return 0; });
  return r ? *r : b->StopTestSound();
}

DEVCFG_EXPORT std::int32_t CloseTestSound() {
  Backend* b = nullptr;
  auto r = Enter(Call{"CloseTestSound"}, &b, [] { return 0; });
  return r ? *r : b->CloseTestSound();
}

// Shared by both listen entry points. `entry` is the name under which holds and forced results are
// looked up and the call is logged; `run` only picks the backend method.
static std::int32_t Listen(const char* entry, const void* key, bool run) {
  Call c{entry};
  Key k;
  {
    std::lock_guard lk(S().mu);
    EndpointOf(key, &k);
  }
  c.key = k;
  Backend* b = nullptr;
  auto r = Enter(c, &b, [] { return 0; });
  if (r) return *r;
  return run ? b->RunListen(k) : b->StopListen(k);
}

DEVCFG_EXPORT INT32 RunListen2Device(const DeviceKey* key) { return Listen("RunListen2Device", key, true); }
DEVCFG_EXPORT INT32 StopListen2Device(const DeviceKey* key) { return Listen("StopListen2Device", key, false); }

DEVCFG_EXPORT INT32 ShowAsioPanel(const GUID* clsid) {
  Call c{"ShowAsioPanel"};
  if (clsid) std::memcpy(c.guid.data(), clsid, 16);
  Backend* b = nullptr;
  auto r = Enter(c, &b, [] { return 0; });
  if (r) return *r;
  std::uint8_t id[16] = {};
  if (clsid) std::memcpy(id, clsid, 16);
  // The log shows sixteen zero bytes for a null clsid, but the backend gets the null itself.
  return b->ShowAsioPanel(clsid ? id : nullptr);
}
