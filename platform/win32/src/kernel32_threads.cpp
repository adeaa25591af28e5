// Threads: real threads with a waitable thread object, suspended start and exit codes.
#include <thread>

#include <process.h>
#include <windows.h>

#include "platform/stop.h"
#include "win32_internal.h"

namespace platform::win32 {
namespace {

// Runs each thread as a detached std::thread paired with a ThreadObject that handles refer to.
// CreateThread, _beginthreadex and _beginthread all go through Start, which returns once the new
// thread has published its id. The thread then waits until it is not suspended, runs its body,
// records the exit code and marks itself finished under WaitLock, which releases those who wait on
// it. ExitThread ends a thread by throwing an ExitRequest that Start catches.
struct ThreadObject : KernelObject {
  ThreadObject() : KernelObject(ObjectKind::kThread) {}
  bool finished = false;
  bool suspended = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD id = 0;
  int priority = THREAD_PRIORITY_NORMAL;
  bool Waitable() const override { return true; }
  bool SignalledLocked(std::uint64_t) const override { return finished; }
};

// Thrown rather than returned, so destructors run as the stack unwinds. A catch-all handler in the
// thread's own code that does not rethrow would keep the thread alive.
struct ExitRequest {
  DWORD code;
};

// Set only on threads launched by Start; empty on the main thread and on others.
thread_local std::shared_ptr<ThreadObject> tSelf;

HANDLE Start(std::function<DWORD()> body, DWORD flags, DWORD* id) {
  auto t = std::make_shared<ThreadObject>();
  t->suspended = (flags & CREATE_SUSPENDED) != 0;
  // The thread's closure holds its own reference to the object, so closing this handle early does
  // no harm to the running thread.
  HANDLE h = NewHandle(t);
  // These three locals are captured by reference, which works only because Start does not return
  // before `haveId` is set.
  std::mutex idMu;
  std::condition_variable idCv;
  bool haveId = false;
  std::thread([t, body = std::move(body), &idMu, &idCv, &haveId] {
    tSelf = t;
    {
      // Notified under the lock: the creator, whose stack holds the condition
      // variable, cannot return before this thread is done with it.
      std::lock_guard lk(idMu);
      // The key belongs to the running thread, so the creator cannot work it out itself.
      t->id = static_cast<DWORD>(CurrentThreadKey());
      haveId = true;
      idCv.notify_all();
    }
    {
      std::unique_lock lk(WaitLock());
      // Comes after the id is published; otherwise creating a suspended thread would block its
      // creator until someone resumed it.
      WaitCv().wait(lk, [&] { return !t->suspended; });
    }
    DWORD code = 0;
    try {
      code = body();
    } catch (const ExitRequest& e) {
      code = e.code;
    } catch (const platform::StopError&) {
      // The stop is in the record; the thread ends as if it had crashed.
      code = 0xC0000409;
    }
    {
      std::lock_guard lk(WaitLock());
      // Stored in the same hold of the lock as `finished`, so whoever sees the thread finished
      // also reads its final exit code.
      t->exitCode = code;
      t->finished = true;
    }
    WaitCv().notify_all();
    tSelf.reset();
  }).detach();
  std::unique_lock lk(idMu);
  idCv.wait(lk, [&] { return haveId; });
  if (id) *id = t->id;
  return h;
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                           LPDWORD id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // `param` is passed on as it is; the caller must keep what it points to alive for as long as the
  // thread uses it.
  return Start([start, param] { return start(param); }, flags, id);
}

DWORD WINAPI ResumeThread(HANDLE h) {
  auto t = LookupAs<ThreadObject>(h, ObjectKind::kThread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD prev;
  {
    std::lock_guard lk(WaitLock());
    // Suspension is a flag, not a count: the result is 1 for a thread that had not been released
    // and 0 otherwise, and one resume is enough.
    prev = t->suspended ? 1 : 0;
    t->suspended = false;
  }
  WaitCv().notify_all();
  return prev;
}

BOOL WINAPI GetExitCodeThread(HANDLE h, LPDWORD code) {
  auto t = LookupAs<ThreadObject>(h, ObjectKind::kThread);
  if (!t || !code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Gives STILL_ACTIVE until the thread has finished, also while it is suspended.
  std::lock_guard lk(WaitLock());
  *code = t->exitCode;
  return TRUE;
}

DWORD WINAPI GetThreadId(HANDLE h) {
  if (h == GetCurrentThread()) return GetCurrentThreadId();
  auto t = LookupAs<ThreadObject>(h, ObjectKind::kThread);
  return t ? t->id : 0;
}

void WINAPI ExitThread(DWORD code) {
  if (!tSelf) platform::Stop("ExitThread", "ExitThread on a thread this layer did not start");
  throw ExitRequest{code};
}

BOOL WINAPI SetThreadPriority(HANDLE h, int p) {
  if (h == GetCurrentThread()) {
    // On a thread not launched by Start there is nowhere to keep the value, yet the call still
    // succeeds. The priority is only remembered for GetThreadPriority, not applied to scheduling.
    if (tSelf) tSelf->priority = p;
    return TRUE;
  }
  auto t = LookupAs<ThreadObject>(h, ObjectKind::kThread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  t->priority = p;
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE h) {
  if (h == GetCurrentThread()) return tSelf ? tSelf->priority : THREAD_PRIORITY_NORMAL;
  auto t = LookupAs<ThreadObject>(h, ObjectKind::kThread);
  return t ? t->priority : 0x7FFFFFFF;
}

std::uintptr_t _beginthreadex(void*, unsigned, unsigned(__stdcall* start)(void*), void* arg, unsigned flags,
                              unsigned* id) {
  if (!start) {
    // The C runtime calls report through errno instead of the last error. This one fails with 0,
    // _beginthread with -1.
    errno = EINVAL;
    return 0;
  }
  DWORD tid = 0;
  HANDLE h = Start([start, arg] { return static_cast<DWORD>(start(arg)); }, flags, &tid);
  if (id) *id = tid;
  return reinterpret_cast<std::uintptr_t>(h);
}

void _endthreadex(unsigned code) { ExitThread(code); }

std::uintptr_t _beginthread(void(__cdecl* start)(void*), unsigned, void* arg) {
  if (!start) {
    errno = EINVAL;
    return static_cast<std::uintptr_t>(-1);
  }
  HANDLE h = Start([start, arg] {
    start(arg);
    // The start routine returns nothing, so a normal end gives exit code 0.
    return DWORD{0};
  }, 0, nullptr);
  // _beginthread's handle closes itself when the thread ends; keeping it open in the
  // table is harmless here and the caller must not close it.
  return reinterpret_cast<std::uintptr_t>(h);
}
