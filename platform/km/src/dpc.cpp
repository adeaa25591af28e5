// DPCs: one DPC thread (one processor) runs queued DPCs in order at DISPATCH_LEVEL.
// The clock's quiescer drains the queue, so in tests every DPC a timer queued has
// run before Advance moves on.
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "km/internal/core.h"
#include "priority.h"
#include "km/testapi.h"
#include "platform/stop.h"

namespace km::internal {
namespace {

using Item = std::variant<PKDPC, std::function<void()>>;

// Two independent locks: `mu` covers the queue, `running` and `run`; `drainMu` covers the
// drainers, their published list and the next id. Neither is held while a DPC routine or a drainer
// is called, so those may call back into the functions below.
struct Dpcs {
  std::mutex mu;
  std::condition_variable workCv;
  std::condition_variable idleCv;
  std::deque<Item> queue;
  // True from the moment an item leaves the queue until its routine has returned. An empty queue
  // alone therefore does not mean idle.
  bool running = false;
  std::uint64_t run = 0;
  std::thread::id thread;
  std::once_flag started;

  std::mutex drainMu;
  std::map<DrainerId, std::function<bool()>> drainers;
  // What Quiesce calls, rebuilt when a drainer comes or goes (no copy per quiesce).
  std::shared_ptr<const std::vector<std::function<bool()>>> drainerList =
      std::make_shared<const std::vector<std::function<bool()>>>();
  DrainerId nextDrainer = 1;
};

Dpcs& D() {
  // Never destroyed, because the detached DPC thread goes on using it until the process ends.
  static auto* d = new Dpcs;
  return *d;
}

void DpcLoop() {
  Dpcs& d = D();
  ThreadState& self = Current();
  self.role = "dpc";
  std::unique_lock lk(d.mu);
  for (;;) {
    d.workCv.wait(lk, [&] { return !d.queue.empty(); });
    Item item = std::move(d.queue.front());
    d.queue.pop_front();
    d.running = true;
    PKDPC dpc = nullptr;
    PKDEFERRED_ROUTINE routine = nullptr;
    PVOID context = nullptr, arg1 = nullptr, arg2 = nullptr;
    if (auto* p = std::get_if<PKDPC>(&item)) {
      dpc = *p;
      // The DPC leaves the queue before it runs, so it may queue itself again.
      routine = dpc->DeferredRoutine;
      // Copied while the lock is held: once DpcData is cleared, another thread may queue the same
      // DPC with new arguments, and these must not change the run about to start. The copies also
      // let the routine free its own DPC.
      context = dpc->DeferredContext;
      arg1 = dpc->SystemArgument1;
      arg2 = dpc->SystemArgument2;
      dpc->DpcData = nullptr;
    }
    // Released for the call, so the routine can queue or remove DPCs without deadlocking on `mu`.
    lk.unlock();
    km::internal::AtDispatchLevel();
    self.irql = DISPATCH_LEVEL;
    if (dpc != nullptr) {
      RunGuarded([&] { routine(dpc, context, arg1, arg2); });
      RunGuarded([] { CheckCallbackReturn(DISPATCH_LEVEL, "DPC routine"); });
    } else {
      RunGuarded(std::get<std::function<void()>>(item));
      RunGuarded([] { CheckCallbackReturn(DISPATCH_LEVEL, "deferred work"); });
    }
    self.irql = DISPATCH_LEVEL;
    lk.lock();
    d.running = false;
    d.run += 1;
    // Drains wait for an empty queue: the DPCs still queued run first.
    if (d.queue.empty()) d.idleCv.notify_all();
  }
}

// Looks only at queued DPCs; one already running has left the queue, so a routine may free the
// block it came from. The finding is carried out of the locked scope so that Stop is called
// without `mu`.
void CheckFreedDpc(const void* begin, const void* end) {
  Dpcs& d = D();
  bool queued = false;
  {
    std::lock_guard g(d.mu);
    for (const Item& item : d.queue) {
      if (auto* p = std::get_if<PKDPC>(&item)) {
        const void* dpc = *p;
        if (dpc >= begin && dpc < end) queued = true;
      }
    }
  }
  if (queued) platform::Stop("pool freed with a queued DPC", "the block being freed holds a DPC still in the queue");
}

void CheckFreedWaitedOn(const void* begin, const void* end) {
  if (IsBeingWaitedOn(begin, end)) {
    platform::Stop("pool freed while a thread waits on it",
                   "the block being freed holds a dispatcher object a thread is waiting on");
  }
}

void EnsureStarted() {
  // Concurrent first callers block until the one-time setup is finished, so none can go on before
  // the free checks and the quiescer are registered.
  std::call_once(D().started, [] {
    AddFreeCheck(CheckFreedDpc);
    AddFreeCheck(CheckFreedWaitedOn);
    std::thread th(DpcLoop);
    D().thread = th.get_id();
    th.detach();
    platform::clock::AddQuiescer([] { Quiesce(); });
  });
}

bool OnDpcThread() { return std::this_thread::get_id() == D().thread; }

// Waits until the DPC queue is empty and no DPC runs; true if there was work.
bool DrainDpcs() {
  Dpcs& d = D();
  std::unique_lock lk(d.mu);
  // Read before the wait, which would otherwise hide that there was anything to do. On the DPC
  // thread the wait could never end, since `running` stays true until the current routine returns.
  bool work = !d.queue.empty() || d.running;
  d.idleCv.wait(lk, [&] { return d.queue.empty() && !d.running; });
  return work;
}

// The caller holds `drainMu`. A new vector replaces the published one, which is never modified, so
// a Quiesce walking the old list is not disturbed.
void RebuildDrainerListLocked() {
  auto fns = std::make_shared<std::vector<std::function<bool()>>>();
  for (auto& [id, fn] : D().drainers) fns->push_back(fn);
  D().drainerList = std::move(fns);
}

}  // namespace

// Unlike a DPC, a function has no queued mark: each call adds an entry, and the same work queued
// twice runs twice.
void QueueDpcWork(std::function<void()> fn) {
  EnsureStarted();
  std::lock_guard g(D().mu);
  D().queue.emplace_back(std::move(fn));
  D().workCv.notify_one();
}

DrainerId AddDrainer(std::function<bool()> drainOnce) {
  EnsureStarted();
  std::lock_guard g(D().drainMu);
  DrainerId id = D().nextDrainer++;
  D().drainers.emplace(id, std::move(drainOnce));
  RebuildDrainerListLocked();
  return id;
}

void RemoveDrainer(DrainerId id) {
  std::lock_guard g(D().drainMu);
  // A Quiesce already under way keeps its snapshot and may still call this drainer after the
  // function returns, so what the drainer uses must last until then.
  D().drainers.erase(id);
  RebuildDrainerListLocked();
}

void Quiesce() {
  // The DPC thread cannot wait for itself.
  if (OnDpcThread()) return;
  // Repeats until a whole pass finds nothing, because a drainer may queue a DPC and a DPC may give
  // a drainer work. If one DPC was queued, the first pass reports work and only an idle second
  // pass ends the loop.
  for (;;) {
    bool work = DrainDpcs();
    std::shared_ptr<const std::vector<std::function<bool()>>> drainers;
    {
      std::lock_guard g(D().drainMu);
      drainers = D().drainerList;
    }
    // fn() stands first so that it runs even when `work` is already true; the other order would
    // skip the remaining drainers.
    for (auto& fn : *drainers) work = fn() || work;
    if (!work) return;
  }
}

void StartDpcThread() { EnsureStarted(); }

}  // namespace km::internal

using namespace km::internal;

extern "C" {

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
  Dpc->Type = 19;  // DpcObject
  Dpc->Importance = MediumImportance;
  Dpc->Number = 0;
  InitializeListHead(&Dpc->DpcListEntry);
  Dpc->DeferredRoutine = DeferredRoutine;
  Dpc->DeferredContext = DeferredContext;
  Dpc->SystemArgument1 = nullptr;
  Dpc->SystemArgument2 = nullptr;
  // Null means "not queued". Initialising a DPC that is still in the queue would lose that mark
  // and let it be queued twice.
  Dpc->DpcData = nullptr;
}

void KeInitializeThreadedDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
  KeInitializeDpc(Dpc, DeferredRoutine, DeferredContext);
  // Set after the common setup, which writes the ordinary type. Only this tag differs: threaded
  // DPCs share the queue, the thread and DISPATCH_LEVEL.
  Dpc->Type = 24;  // ThreadedDpcObject
}

// Stored only; the queue stays first in, first out whatever the importance.
void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance) { Dpc->Importance = static_cast<UCHAR>(Importance); }

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
  RequireIrqlAtMost(HIGH_LEVEL, "KeInsertQueueDpc");
  if (Dpc == nullptr || Dpc->DeferredRoutine == nullptr || (Dpc->Type != 19 && Dpc->Type != 24)) {
    platform::Stop("DPC not initialised", "KeInsertQueueDpc on a DPC that KeInitializeDpc did not set up");
  }
  EnsureStarted();
  std::lock_guard g(D().mu);
  // A DPC is queued at most once, and the first arguments stand: inserting with 1 and then with 2
  // before it runs makes the routine see 1.
  if (Dpc->DpcData != nullptr) return FALSE;
  Dpc->SystemArgument1 = SystemArgument1;
  Dpc->SystemArgument2 = SystemArgument2;
  // Used purely as a non-null mark; the DPC thread and KeRemoveQueueDpc reset it.
  Dpc->DpcData = &D();
  D().queue.emplace_back(Dpc);
  D().workCv.notify_one();
  return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
  std::lock_guard g(D().mu);
  // FALSE also covers a DPC whose routine has already started. This call does not wait for that
  // routine, so a caller about to free the DPC's context needs KeFlushQueuedDpcs as well.
  if (Dpc->DpcData == nullptr) return FALSE;
  for (auto it = D().queue.begin(); it != D().queue.end(); ++it) {
    if (auto* p = std::get_if<PKDPC>(&*it); p && *p == Dpc) {
      D().queue.erase(it);
      break;
    }
  }
  Dpc->DpcData = nullptr;
  return TRUE;
}

void KeFlushQueuedDpcs(void) {
  RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
  EnsureStarted();
  // The PASSIVE_LEVEL rule above keeps DPC routines, which run at DISPATCH_LEVEL, from waiting
  // here for themselves.
  DrainDpcs();
}

}  // extern "C"

namespace km::test {

std::size_t QueuedDpcs() {
  std::lock_guard g(D().mu);
  return D().queue.size();
}

// Counts finished items, including functions queued through QueueDpcWork.
std::uint64_t DpcsRun() {
  std::lock_guard g(D().mu);
  return D().run;
}

}  // namespace km::test
