// Message queues, one per thread: posted and sent messages, WM_PAINT and WM_TIMER
// made on demand (timers only when nothing else is waiting), quit, broadcasts to
// top-level windows, registered message names and posts between processes.
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "platform/stop.h"
#include "platform/win32_test.h"
#include "user32_internal.h"
#include "win32_internal.h"
#include "win32_session.h"

namespace clk = platform::clock;

namespace platform::win32::user {
namespace {

// Guards only the map below; each queue has its own mutex. Callers copy the shared pointer out and
// drop this lock before taking a queue's. The mutex and the map are allocated once and not
// destroyed, so threads still running while the process exits can use them.
std::mutex& QueuesLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<std::uint64_t, std::shared_ptr<Queue>>& Queues() {
  static auto* m = new std::unordered_map<std::uint64_t, std::shared_ptr<Queue>>;
  return *m;
}

// In milliseconds. SetTimer raises shorter periods to this, which also keeps the period that
// TakeLocked divides by above zero.
constexpr UINT kUserTimerMinimum = 10;

// Both bounds zero means no filter; otherwise the range includes both ends. With lo = hi =
// WM_MOUSEMOVE just that message passes, and with lo above zero and hi = 0 nothing does.
bool InFilter(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

// A null filter accepts every message, and -1 accepts only those without a window, such as the
// ones from PostThreadMessageW. A real window also accepts messages for its child windows.
bool HwndMatches(HWND msgHwnd, HWND filter) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return msgHwnd == nullptr;
  return msgHwnd == filter || IsChild(filter, msgHwnd);
}

void StartRemoteReceiver();

void SetSync(Queue& q, int vk, bool down) {
  BYTE& k = q.keys[vk & 0xFF];
  // Bit 0x80 means down and bit 1 is the toggle. The toggle flips only when the key was up, so
  // this test must come before the down bit is written. From 0x00 a press gives 0x81, auto-repeat
  // keeps 0x81, release gives 0x01, and the next press gives 0x80.
  if (down && !(k & 0x80)) k ^= 1;
  k = down ? (k | 0x80) : (k & 0x7F);
}

// Keeps the thread's synchronous key state in step with the input it takes.
void UpdateSyncKeys(Queue& q, const MSG& m) {
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
      int vk = static_cast<int>(m.wParam);
      SetSync(q, vk, down);
      // The message names the modifier without its side, so the left-hand key is recorded along
      // with it and GetKeyState(VK_LSHIFT) agrees with GetKeyState(VK_SHIFT).
      if (vk == VK_SHIFT) SetSync(q, VK_LSHIFT, down);
      if (vk == VK_CONTROL) SetSync(q, VK_LCONTROL, down);
      if (vk == VK_MENU) SetSync(q, VK_LMENU, down);
      break;
    }
    case WM_LBUTTONDOWN:
    // The second press of a double click arrives as DBLCLK in place of DOWN, so it has to count as
    // a press too.
    case WM_LBUTTONDBLCLK: SetSync(q, VK_LBUTTON, true); break;
    case WM_LBUTTONUP: SetSync(q, VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: SetSync(q, VK_RBUTTON, true); break;
    case WM_RBUTTONUP: SetSync(q, VK_RBUTTON, false); break;
    default: break;
  }
}

// Runs the sends that other threads made to this thread's windows.
bool RunSentMessages(const std::shared_ptr<Queue>& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMsg> s;
    {
      // The lock covers only the queue change. CallProc below runs without it, because a window
      // procedure may post, peek or send, and each of those takes q->mu again.
      std::lock_guard lk(q->mu);
      if (q->sent.empty()) return any;
      s = q->sent.front();
      q->sent.pop_front();
      // A counter and not a flag: the procedure may send to another thread and, while it waits,
      // run further sends from this same queue. InSendMessage must stay true until the outermost
      // one returns.
      ++q->inSend;
    }
    any = true;
    LRESULT r = CallProc(s->hwnd, s->msg, s->wParam, s->lParam);
    {
      std::lock_guard lk(q->mu);
      --q->inSend;
    }
    {
      // The result is stored under the sender's mutex, not this queue's, because the sender sleeps
      // on its own condition variable and reads done and result under its own lock. Setting done
      // without that lock could lose the wakeup.
      std::lock_guard lk(s->sender->mu);
      s->result = r;
      s->done = true;
      s->sender->cv.notify_all();
    }
  }
}

// Finds the next message for GetMessage/PeekMessage; caller holds q->mu.
bool TakeLocked(Queue& q, LPMSG out, HWND filter, UINT lo, UINT hi, bool remove) {
  // The order of the blocks in this function is the priority: posted messages, input, quit, paint,
  // hover, timers. Within a list the oldest entry that passes both filters wins, and entries that
  // do not pass stay where they are.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!HwndMatches(it->hwnd, filter) || !InFilter(it->message, lo, hi)) continue;
    *out = *it;
    // A look without removal must leave the key state alone, or the same key press would be
    // counted again when it is really taken. The state is updated before the erase because the
    // erase ends the life of *it.
    if (remove) {
      UpdateSyncKeys(q, *it);
      q.posted.erase(it);
    }
    return true;
  }
  for (auto it = q.input.begin(); it != q.input.end(); ++it) {
    if (!HwndMatches(it->hwnd, filter) || !InFilter(it->message, lo, hi)) continue;
    *out = *it;
    if (remove) {
      UpdateSyncKeys(q, *it);
      q.input.erase(it);
    }
    return true;
  }
  // Quit is a flag and not a list entry, so it waits until no posted or input message matches.
  // Neither filter applies to it, and taking it clears the flag, so one PostQuitMessage gives one
  // WM_QUIT.
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
    if (remove) q.quit = false;
    return true;
  }
  // WM_PAINT is derived from the window's needPaint flag, and removing it does not clear that
  // flag; only validating the window does. The table lock is taken here while q.mu is held, so
  // code that holds Lock() must not then wait for a queue's mutex.
  if (InFilter(WM_PAINT, lo, hi)) {
    std::lock_guard lk(Lock());
    for (HWND h : TopLevel()) {
      // Walks each top-level window and its descendants with an explicit stack. A parent is tested
      // before its children are pushed, so it gets its WM_PAINT first.
      std::vector<HWND> stack{h};
      while (!stack.empty()) {
        HWND x = stack.back();
        stack.pop_back();
        Window* w = Find(x);
        if (!w || w->thread != q.thread) continue;
        if (w->needPaint && (w->style & WS_VISIBLE) && HwndMatches(x, filter)) {
          *out = MSG{x, WM_PAINT, 0, 0, GetTickCount(), {}};
          return true;
        }
        stack.insert(stack.end(), w->children.begin(), w->children.end());
      }
    }
  }
  if (InFilter(WM_MOUSEHOVER, lo, hi)) {
    // TME_HOVER: the mouse rested in its hover rectangle for the hover time.
    std::lock_guard lk(Lock());
    InputState& in = Input();
    Window* w = in.hover ? Find(in.hover) : nullptr;
    if (w && w->thread == q.thread && HwndMatches(in.hover, filter) && clk::Now() >= in.hoverDue) {
      RECT r = ScreenRectLocked(w);
      // The point in lParam is relative to the window's rectangle, while the message's own point
      // stays in screen coordinates. A cursor at (130, 90) over a rectangle starting at (100, 50)
      // gives (30, 40).
      POINT pt{in.cursor.x - r.left, in.cursor.y - r.top};
      *out = MSG{in.hover, WM_MOUSEHOVER, 0, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)), GetTickCount(),
                 in.cursor};
      if (remove) in.hover = nullptr;  // one message per TrackMouseEvent
      return true;
    }
  }
  if (InFilter(WM_TIMER, lo, hi)) {
    clk::Nanos now = clk::Now();
    Timer* best = nullptr;
    // The timer that has been due longest wins, so a fast timer cannot starve a slow one. Equal
    // due times go to the one earlier in the list.
    for (auto& t : q.timers)
      if (t.due <= now && HwndMatches(t.hwnd, filter) && (!best || t.due < best->due)) best = &t;
    if (best) {
      *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), GetTickCount(), {}};
      if (remove) {
        // The next expiry counts from this one, not from when it was taken, so a
        // periodic timer keeps its phase; expiries missed meanwhile fold into this one.
        const clk::Nanos period = static_cast<clk::Nanos>(best->elapse) * clk::kMillisecond;
        // Adds whole periods until the due time lies after now. With a 10 ms period, due at 100
        // and taken at 125, 25 / 10 + 1 = 3 periods are added and the next is due at 130. Taken
        // exactly at 100, it becomes 110.
        best->due += ((now - best->due) / period + 1) * period;
      }
      return true;
    }
  }
  return false;
}

// Timers and hover become ready through time alone, with nobody notifying the queue, so a waiting
// thread needs the earliest of them as its deadline. Without a candidate the result is kForever.
// The caller holds q.mu.
clk::Nanos NextTimerLocked(const Queue& q, HWND filter) {
  clk::Nanos next = clk::kForever;
  for (const auto& t : q.timers)
    if (HwndMatches(t.hwnd, filter)) next = std::min(next, t.due);
  std::lock_guard lk(Lock());
  const InputState& in = Input();
  if (in.hover && ThreadOf(in.hover) == q.thread && HwndMatches(in.hover, filter)) next = std::min(next, in.hoverDue);
  return next;
}

}  // namespace

// Creates the queue on first use, whoever asks first. A message posted to a window's thread before
// that thread has read anything is therefore kept for it.
std::shared_ptr<Queue> QueueOf(std::uint64_t thread) {
  std::lock_guard lk(QueuesLock());
  auto& q = Queues()[thread];
  if (!q) {
    q = std::make_shared<Queue>();
    q->thread = thread;
  }
  return q;
}

// The calling thread's queue, looked up in the map once and then cached per thread. It is the same
// object that other threads reach through QueueOf.
std::shared_ptr<Queue> MyQueue() {
  thread_local std::shared_ptr<Queue> q = QueueOf(CurrentThreadKey());
  // Any thread that touches its queue makes sure the process can receive posts from others; after
  // the first call this does nothing.
  StartRemoteReceiver();
  return q;
}

namespace {
void StartRemoteReceiver() {
  static std::once_flag once;
  std::call_once(once, [] {
    session::StartReceiver([](std::uint64_t hwnd, UINT msg, WPARAM wp, LPARAM lp) {
      if (hwnd == 0) PostMessageW(HWND_BROADCAST, msg, wp, lp);
      else PostMessageW(reinterpret_cast<HWND>(hwnd), msg, wp, lp);
    });
  });
}

// Posts to every top-level window of this process.
void BroadcastLocal(UINT msg, WPARAM wp, LPARAM lp, bool send) {
  // Works on a copy of the list so that the table lock is free during the loop: a window procedure
  // run by a send may create or destroy windows.
  std::vector<HWND> list;
  {
    std::lock_guard lk(Lock());
    list = TopLevel();
  }
  for (HWND h : list) {
    // A procedure called earlier in this loop may have destroyed this window.
    if (!IsWindow(h)) continue;
    if (send) SendMessageW(h, msg, wp, lp);
    else PostMessageW(h, msg, wp, lp);
  }
}

void BroadcastRemote(UINT msg, WPARAM wp, LPARAM lp) {
  std::set<int> pids;
  // The set folds the windows of one process together, so a process with three windows gets a
  // single post.
  for (const auto& r : session::RemoteWindows()) pids.insert(r.pid);
  for (int pid : pids) session::PostRemote(pid, 0, msg, wp, lp);
}
}  // namespace
}  // namespace platform::win32::user

using namespace platform::win32;
using namespace platform::win32::user;

BOOL WINAPI PostMessageW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (h == HWND_BROADCAST) {
    BroadcastLocal(msg, wp, lp, false);
    BroadcastRemote(msg, wp, lp);
    return TRUE;
  }
  if (IsRemote(h)) return session::PostRemote(RemotePid(h), reinterpret_cast<std::uint64_t>(h), msg, wp, lp);
  // Without a window the message goes to the calling thread's own queue. ThreadOf gives 0 for a
  // handle that names no window, which is the error case below.
  std::uint64_t thread = h ? ThreadOf(h) : CurrentThreadKey();
  if (!thread) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto q = QueueOf(thread);
  POINT pt;
  GetCursorPos(&pt);
  std::lock_guard lk(q->mu);
  // The time and cursor position are those of the post, not of the retrieval; GetMessageTime and
  // GetMessagePos report them later.
  q->posted.push_back(MSG{h, msg, wp, lp, GetTickCount(), pt});
  q->cv.notify_all();
  return TRUE;
}

namespace platform::win32::user {
// Drops everything queued for the given windows: posted messages, input and timers. Messages
// without a window belong to the thread and stay.
void FlushMessagesOf(std::uint64_t thread, const std::set<HWND>& windows) {
  auto q = QueueOf(thread);
  std::lock_guard lk(q->mu);
  auto dead = [&](const MSG& m) { return m.hwnd && windows.count(m.hwnd); };
  q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), dead), q->posted.end());
  q->input.erase(std::remove_if(q->input.begin(), q->input.end(), dead), q->input.end());
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return windows.count(t.hwnd); }),
                  q->timers.end());
  // Wakes a GetMessageW that filters on one of these windows, so that it can notice the window is
  // gone and return -1.
  q->cv.notify_all();
}

bool PostInput(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  std::uint64_t thread = h ? ThreadOf(h) : 0;
  if (!thread) return false;
  auto q = QueueOf(thread);
  POINT pt;
  GetCursorPos(&pt);
  std::lock_guard lk(q->mu);
  // Only the newest input entry is compared below. Two moves in a row become one, but move, click,
  // move stays three entries, so the click keeps its place between the positions.
  MSG m{h, msg, wp, lp, GetTickCount(), pt};
  // A move the program has not taken yet is replaced by the newer one, as Windows
  // keeps only the latest position of a mouse that moves faster than it is read.
  if ((msg == WM_MOUSEMOVE || msg == WM_NCMOUSEMOVE) && !q->input.empty() && q->input.back().message == msg &&
      q->input.back().hwnd == h)
    q->input.back() = m;
  else
    q->input.push_back(m);
  q->cv.notify_all();
  return true;
}
}  // namespace platform::win32::user

BOOL WINAPI PostThreadMessageW(DWORD id, UINT msg, WPARAM wp, LPARAM lp) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lk(QueuesLock());
    // Looks up without creating: posting to a thread that has no queue yet fails, unlike a post to
    // a window, which goes through QueueOf.
    auto it = Queues().find(id);
    if (it == Queues().end()) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    q = it->second;
  }
  std::lock_guard lk(q->mu);
  // With no window, the message matches only a null or -1 filter, and DispatchMessageW ignores it;
  // the thread's own loop has to handle it.
  q->posted.push_back(MSG{nullptr, msg, wp, lp, GetTickCount(), {}});
  q->cv.notify_all();
  return TRUE;
}

LRESULT WINAPI SendMessageW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (h == HWND_BROADCAST) {
    BroadcastLocal(msg, wp, lp, true);
    BroadcastRemote(msg, wp, lp);
    return 0;
  }
  if (IsRemote(h)) {
    // Between processes only posts travel; a send is delivered as a post.
    session::PostRemote(RemotePid(h), reinterpret_cast<std::uint64_t>(h), msg, wp, lp);
    return 0;
  }
  std::uint64_t thread = ThreadOf(h);
  if (!thread) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A send within one thread is a plain call: it passes no queue and does not count for
  // InSendMessage.
  if (thread == CurrentThreadKey()) return CallProc(h, msg, wp, lp);
  // Another thread's window: queue the send there and wait, running the sends made
  // to this thread meanwhile so that two threads sending to each other do not block.
  auto me = MyQueue();
  auto target = QueueOf(thread);
  auto s = std::make_shared<SentMsg>();
  s->hwnd = h;
  s->msg = msg;
  s->wParam = wp;
  s->lParam = lp;
  // RunSentMessages on the other thread uses this pointer to store the result and wake us. It
  // shares ownership of the queue, so the queue outlives the pending send.
  s->sender = me;
  {
    std::lock_guard lk(target->mu);
    target->sent.push_back(s);
    target->cv.notify_all();
  }
  for (;;) {
    {
      std::unique_lock lk(me->mu);
      // One condition variable serves both wakeups, the finished send and a new send to this
      // thread. done is read under me->mu, the lock the receiver writes it under.
      me->cv.wait(lk, [&] { return s->done || !me->sent.empty(); });
      if (s->done) return s->result;
    }
    RunSentMessages(me);
  }
}

LRESULT WINAPI SendMessageTimeoutW(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT, UINT, PDWORD_PTR result) {
  LRESULT r = SendMessageW(h, msg, wp, lp);
  if (result) *result = static_cast<DWORD_PTR>(r);
  return TRUE;
}

// A window of the calling thread handles the message before this returns; for any other target it
// is an ordinary post, and the caller does not wait for it.
BOOL WINAPI SendNotifyMessageW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (ThreadOf(h) == CurrentThreadKey()) {
    CallProc(h, msg, wp, lp);
    return TRUE;
  }
  return PostMessageW(h, msg, wp, lp);
}

BOOL WINAPI InSendMessage() {
  auto q = MyQueue();
  std::lock_guard lk(q->mu);
  return q->inSend > 0;
}

BOOL WINAPI PeekMessageW(LPMSG msg, HWND h, UINT lo, UINT hi, UINT flags) {
  auto q = MyQueue();
  // Pending sends run on every peek, even one that finds no message, and before q->mu is taken,
  // since their procedures may use the queue themselves.
  RunSentMessages(q);
  std::lock_guard lk(q->mu);
  if (!TakeLocked(*q, msg, h, lo, hi, (flags & PM_REMOVE) != 0)) return FALSE;
  q->last = *msg;
  return TRUE;
}

// Returns -1 on error, 0 for WM_QUIT and 1 for any other message, so a loop that tests only for
// nonzero keeps running on an error.
BOOL WINAPI GetMessageW(LPMSG msg, HWND h, UINT lo, UINT hi) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto q = MyQueue();
  for (;;) {
    if (h && h != reinterpret_cast<HWND>(-1) && !IsWindow(h)) {
      // A filter that names no window (or one destroyed while waiting) can never be met.
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    RunSentMessages(q);
    std::unique_lock lk(q->mu);
    if (TakeLocked(*q, msg, h, lo, hi, true)) {
      q->last = *msg;
      return msg->message != WM_QUIT;
    }
    // Sleep until something is posted or sent, or the next timer falls due.
    MSG probe;
    // WaitForIdle sleeps on the same condition variable; the notify makes it check again now that
    // this thread has run out of work.
    q->idle = true;
    q->cv.notify_all();
    // The predicate only looks, through probe, and removes nothing. After the wait the loop starts
    // again, runs the sends and takes the message there, so a wakeup that leaves nothing to take
    // just leads to another wait.
    clk::WaitUntil(lk, q->cv, NextTimerLocked(*q, h), [&] {
      return !q->sent.empty() || TakeLocked(*q, &probe, h, lo, hi, false) ||
             (h && h != reinterpret_cast<HWND>(-1) && !IsWindow(h));
    });
    q->idle = false;
  }
}

namespace platform::win32::test {
bool WaitForIdle(DWORD threadId, DWORD realTimeoutMs) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lk(QueuesLock());
    auto it = Queues().find(threadId);
    if (it == Queues().end()) return false;
    q = it->second;
  }
  // Measured on the real steady clock, not the process clock that timers use, so the limit holds
  // even if the process clock does not advance.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  std::unique_lock lk(q->mu);
  MSG probe;
  // The idle flag alone is not enough: after a post it stays true until the waiting thread wakes
  // and clears it, so the queue must be empty as well.
  return q->cv.wait_until(lk, until, [&] {
    return q->idle && q->sent.empty() && !TakeLocked(*q, &probe, nullptr, 0, 0, false);
  });
}
}  // namespace platform::win32::test

BOOL WINAPI WaitMessage() {
  auto q = MyQueue();
  std::unique_lock lk(q->mu);
  MSG probe;
  clk::WaitUntil(lk, q->cv, NextTimerLocked(*q, nullptr), [&] {
    return !q->sent.empty() || TakeLocked(*q, &probe, nullptr, 0, 0, false);
  });
  return TRUE;
}

DWORD WINAPI GetQueueStatus(UINT) {
  auto q = MyQueue();
  std::lock_guard lk(q->mu);
  MSG probe;
  return TakeLocked(*q, &probe, nullptr, 0, 0, false) ? 0x00040004u : 0;
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD n, const HANDLE* handles, BOOL all, DWORD ms, DWORD) {
  // Polls the objects and the queue on the process clock in 1 ms steps.
  clk::Nanos deadline = ms == INFINITE ? clk::kForever : clk::Now() + static_cast<clk::Nanos>(ms) * clk::kMillisecond;
  for (;;) {
    if (n) {
      // A timeout of 0 turns this into a poll. The objects come before the queue, so a signalled
      // object wins over a waiting message.
      DWORD r = WaitForMultipleObjects(n, handles, all, 0);
      if (r != WAIT_TIMEOUT) return r;
    }
    {
      auto q = MyQueue();
      std::lock_guard lk(q->mu);
      MSG probe;
      // Messages are reported as the index just past the handles: with two handles, 0 and 1 name
      // the objects and 2 means the queue.
      if (!q->sent.empty() || TakeLocked(*q, &probe, nullptr, 0, 0, false)) return WAIT_OBJECT_0 + n;
    }
    // Tested after a full pass, so a call with ms = 0 still checks the objects and the queue once.
    if (clk::Now() >= deadline) return WAIT_TIMEOUT;
    clk::SleepFor(clk::kMillisecond);
  }
}

BOOL WINAPI TranslateMessage(const MSG* m) {
  if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN)) return FALSE;
  extern char16_t VarenCharOfKey(UINT vk);
  char16_t c = VarenCharOfKey(static_cast<UINT>(m->wParam));
  if (!c) return FALSE;
  // The character goes to the posted list, which is read before input, so it arrives ahead of key
  // messages still waiting there. It keeps the key's lParam.
  PostMessageW(m->hwnd, m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, c, m->lParam);
  return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* m) {
  if (!m) return 0;
  // TakeLocked puts the timer's callback in lParam. When there is one it is called in place of the
  // window procedure, which also makes timers without a window work.
  if (m->message == WM_TIMER && m->lParam) {
    reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, m->wParam, GetTickCount());
    return 0;
  }
  if (!m->hwnd) return 0;
  if (ThreadOf(m->hwnd) != CurrentThreadKey()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Carried out here and not shown to the window procedure. wParam holds the window to insert
  // after, and of lParam only SWP_NOACTIVATE is used, so the message can change the stacking order
  // but not position or size.
  if (m->message == kRemoteSetWindowPos) {
    SetWindowPos(m->hwnd, reinterpret_cast<HWND>(m->wParam), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | static_cast<UINT>(m->lParam & SWP_NOACTIVATE));
    return 0;
  }
  // A WM_PAINT handler that does not validate (BeginPaint, ValidateRect) gets
  // WM_PAINT again, as on Windows.
  return CallProc(m->hwnd, m->message, m->wParam, m->lParam);
}

void WINAPI PostQuitMessage(int code) {
  auto q = MyQueue();
  std::lock_guard lk(q->mu);
  // Only sets a flag, so messages already posted are still delivered first. A second call before
  // WM_QUIT is taken just replaces the exit code.
  q->quit = true;
  q->quitCode = code;
  q->cv.notify_all();
}

SHORT WINAPI GetKeyState(int vk) {
  auto q = MyQueue();
  std::lock_guard lk(q->mu);
  BYTE k = q->keys[vk & 0xFF];
  // A key that is down gives a negative value, as callers test for: 0x81 becomes 0xFF81, which is
  // -127, and 0x01 stays 1. The state follows the messages this thread has taken, not the keyboard
  // at this moment.
  return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 1));
}

LONG WINAPI GetMessageTime() {
  auto q = MyQueue();
  std::lock_guard lk(q->mu);
  return static_cast<LONG>(q->last.time);
}

DWORD WINAPI GetMessagePos() {
  auto q = MyQueue();
  std::lock_guard lk(q->mu);
  // Each coordinate keeps its low 16 bits, x in the low word. An x of -5 becomes 0xFFFB, so
  // callers must read the halves as signed.
  return MAKELONG(static_cast<WORD>(q->last.pt.x), static_cast<WORD>(q->last.pt.y));
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return session::GlobalAtom(name);
}

long WINAPI BroadcastSystemMessageW(DWORD flags, LPDWORD, UINT msg, WPARAM wp, LPARAM lp) {
  bool post = (flags & BSF_POSTMESSAGE) != 0;
  // The flag chooses between send and post for this process only; other processes get a post
  // either way.
  BroadcastLocal(msg, wp, lp, !post);
  BroadcastRemote(msg, wp, lp);
  return 1;
}

UINT_PTR WINAPI SetTimer(HWND h, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::uint64_t thread = CurrentThreadKey();
  if (h) {
    thread = ThreadOf(h);
    if (!thread) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (thread != CurrentThreadKey()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  if (elapse < kUserTimerMinimum) elapse = kUserTimerMinimum;
  if (elapse > 0x7FFFFFFF) elapse = 0x7FFFFFFF;
  auto q = QueueOf(thread);
  std::lock_guard lk(q->mu);
  if (!h) {
    // Thread timers get an id of their own unless an existing one is named.
    bool known = id && std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return !t.hwnd && t.id == id; });
    // An id that names no existing thread timer is replaced by a fresh one, so the caller must use
    // the returned id. The first is 0x8000.
    if (!known) {
      static UINT_PTR next = 0x7FFF;
      id = ++next;
    }
  }
  clk::Nanos due = clk::Now() + static_cast<clk::Nanos>(elapse) * clk::kMillisecond;
  for (auto& t : q->timers)
    if (t.hwnd == h && t.id == id) {
      // The same id restarts the timer with the new period.
      t.elapse = elapse;
      t.due = due;
      t.proc = proc;
      q->cv.notify_all();
      // Zero means failure, so a window timer with id 0 returns 1. It is still stored under 0, and
      // KillTimer needs that id.
      return h ? (id ? id : 1) : id;
    }
  q->timers.push_back(Timer{h, id, elapse, due, proc});
  q->cv.notify_all();
  return h ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND h, UINT_PTR id) {
  std::uint64_t thread = h ? ThreadOf(h) : CurrentThreadKey();
  if (!thread) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto q = QueueOf(thread);
  std::lock_guard lk(q->mu);
  auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == h && t.id == id; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_TIMER_NOT_FOUND);
    return FALSE;
  }
  // WM_TIMER is made from this list on demand, so once the entry is gone no expiry is left over in
  // the queue.
  q->timers.erase(it);
  return TRUE;
}
