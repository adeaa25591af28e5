// The MFC subset: run-time classes, exceptions, arrays, file searches, message maps
// and modal dialogs on the virtual clock.
#include <gtest/gtest.h>

#include <afxdlgs.h>
#include <afxwin.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/clock.h"
#include "platform/mfc_test.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace clk = platform::clock;
namespace t = platform::win32::test;

namespace {

class CBase : public CObject {
  DECLARE_DYNCREATE(CBase)
};
class CDerived : public CBase {
  DECLARE_DYNCREATE(CDerived)
};
IMPLEMENT_DYNCREATE(CBase, CObject)
IMPLEMENT_DYNCREATE(CDerived, CBase)

TEST(Core, RunTimeClassesExceptionsAndArrays) {
  CDerived d;
  CBase b;
  EXPECT_TRUE(d.IsKindOf(RUNTIME_CLASS(CBase)));
  EXPECT_TRUE(d.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(b.IsKindOf(RUNTIME_CLASS(CDerived)));
  EXPECT_EQ(DYNAMIC_DOWNCAST(CDerived, &b), nullptr);
  EXPECT_STREQ(d.GetRuntimeClass()->m_lpszClassName, "CDerived");
  CObject* made = RUNTIME_CLASS(CDerived)->CreateObject();
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CDerived)));
  delete made;

  CPtrArray a;
  int x = 1, y = 2;
  EXPECT_EQ(a.Add(&x), 0);
  a.InsertAt(0, &y);
  EXPECT_EQ(a.GetAt(0), &y);
  EXPECT_EQ(a[1], &x);
  a.RemoveAt(0);
  EXPECT_EQ(a.GetSize(), 1);
  bool caught = false;
  try {
    a.GetAt(5);
  } catch (CException* e) {
    caught = e->IsKindOf(RUNTIME_CLASS(CInvalidArgException));
    e->Delete();
  }
  EXPECT_TRUE(caught);
}

TEST(Core, FileFindMovesBeforeReading) {
  platform::testing::ScratchFolder root("varen-mfc");
  platform::win32::test::SetDriveRoot('C', root.Path());
  root.Write("Data/a.skn", "x");
  root.Write("Data/b.skn", "yy");
  CFileFind ff;
  std::vector<std::u16string> names;
  BOOL more = ff.FindFile(u"C:\\Data\\*.skn");
  EXPECT_TRUE(more);
  while (more) {
    more = ff.FindNextFile();
    names.push_back(ff.GetFilePath());
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"C:\\Data\\a.skn", u"C:\\Data\\b.skn"}));
  EXPECT_EQ(ff.GetLength(), 2u);
  EXPECT_EQ(ff.GetFileTitle(), u"b");
  EXPECT_FALSE(ff.FindFile(u"C:\\Data\\*.xml"));
  platform::win32::test::ClearDriveRoots();
}

// ---- Windows and dialogs -----------------------------------------------------------

class CCounter : public CWnd {
 public:
  int creates = 0, timers = 0, custom = 0;
  bool ncDestroyed = false;
  static UINT s_registered;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT) {
    ++creates;
    return 0;
  }
  afx_msg void OnTimer(UINT_PTR) { ++timers; }
  afx_msg LRESULT OnCustom(WPARAM w, LPARAM) {
    custom += static_cast<int>(w);
    return 99;
  }
  void PostNcDestroy() override { ncDestroyed = true; }
  DECLARE_MESSAGE_MAP()
};
UINT CCounter::s_registered = RegisterWindowMessageW(u"Varen test message");

BEGIN_MESSAGE_MAP(CCounter, CWnd)
ON_WM_CREATE()
ON_WM_TIMER()
ON_MESSAGE(WM_APP + 5, OnCustom)
ON_REGISTERED_MESSAGE(s_registered, OnCustom)
END_MESSAGE_MAP()

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

TEST(Windows, MessageMapsAndTheLifeOfAWindowObject) {
  CCounter w;
  ASSERT_TRUE(w.CreateEx(0, AfxRegisterWndClass(0), u"counter", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  EXPECT_EQ(w.creates, 1);
  EXPECT_EQ(CWnd::FromHandle(w.m_hWnd), &w);
  EXPECT_EQ(w.SendMessage(WM_APP + 5, 3), 99);
  EXPECT_EQ(w.SendMessage(CCounter::s_registered, 4), 99);
  EXPECT_EQ(w.custom, 7);
  w.SetTimer(1, 50);
  clk::Advance(120 * clk::kMillisecond);
  Pump();
  EXPECT_EQ(w.timers, 1);  // one pending timer message however long it waited
  HWND h = w.m_hWnd;
  w.DestroyWindow();
  EXPECT_TRUE(w.ncDestroyed);
  EXPECT_EQ(w.m_hWnd, nullptr);
  EXPECT_FALSE(IsWindow(h));
  CWnd* temp = CWnd::FromHandle(GetDesktopWindow());
  EXPECT_NE(temp, nullptr);
}

// A window whose handlers throw what a handler may throw.
class CThrower : public CWnd {
 public:
  bool failCreate = false;
  int paints = 0;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT) {
    if (failCreate) AfxThrowMemoryException();
    return 0;
  }
  afx_msg LRESULT OnFail(WPARAM how, LPARAM) {
    if (how == 0) AfxThrowInvalidArgException();
    if (how == 1) AfxThrowUserException();
    return 5;
  }
  afx_msg void OnPaint() {
    ++paints;
    AfxThrowInvalidArgException();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CThrower, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_MESSAGE(WM_APP + 7, OnFail)
END_MESSAGE_MAP()

// A CException never crosses the window procedure: it is freed, the message answers
// 0 and the loop goes on; it is reported, except for a user exception, a failed
// creation (-1, the window is not made) and a failed paint (not repeated).
TEST(Windows, ExceptionsStopAtTheWindowProcedure) {
  t::SetMessageBoxAnswer(IDOK);
  const size_t boxes = t::MessageBoxes().size();
  CThrower w;
  ASSERT_TRUE(w.CreateEx(0, AfxRegisterWndClass(0), u"thrower", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  EXPECT_EQ(w.SendMessage(WM_APP + 7, 0), 0);
  ASSERT_EQ(t::MessageBoxes().size(), boxes + 1);
  EXPECT_EQ(t::MessageBoxes().back().text, u"Encountered an improper argument.");
  EXPECT_EQ(w.SendMessage(WM_APP + 7, 1), 0);
  EXPECT_EQ(t::MessageBoxes().size(), boxes + 1);
  EXPECT_EQ(w.SendMessage(WM_APP + 7, 2), 5);
  w.PostMessage(WM_APP + 7, 0);
  w.PostMessage(WM_APP + 7, 2);
  w.ShowWindow(SW_SHOW);
  w.Invalidate();
  Pump();
  EXPECT_EQ(w.paints, 1);
  EXPECT_EQ(t::MessageBoxes().size(), boxes + 2);
  w.DestroyWindow();

  CThrower refused;
  refused.failCreate = true;
  EXPECT_FALSE(refused.CreateEx(0, AfxRegisterWndClass(0), u"refused", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  EXPECT_EQ(refused.m_hWnd, nullptr);
  EXPECT_EQ(t::MessageBoxes().size(), boxes + 2);
}

class CTimedDialog : public CDialog {
 public:
  CTimedDialog(UINT id, int endAfterMs, int how, CWnd* parent = nullptr)
      : CDialog(id, parent), endAfter_(endAfterMs), how_(how) {}
  bool inited = false;
  int outerTicks = 0;
  CTimedDialog* nested = nullptr;
  INT_PTR nestedResult = 0;

 protected:
  BOOL OnInitDialog() override {
    inited = true;
    CenterWindow();
    SetTimer(1, 100, nullptr);
    if (endAfter_) SetTimer(2, static_cast<UINT>(endAfter_), nullptr);
    if (nested) PostMessage(WM_APP + 9);
    return TRUE;
  }
  afx_msg void OnTimer(UINT_PTR id) {
    if (id == 1) ++outerTicks;
    if (id == 2) {
      KillTimer(2);
      if (how_ == 0) EndDialog(IDOK);
      if (how_ == 1) PostMessage(WM_COMMAND, IDCANCEL);
      if (how_ == 2) DestroyWindow();
    }
  }
  afx_msg LRESULT OnRunNested(WPARAM, LPARAM) {
    nestedResult = nested->DoModal();
    EndDialog(IDOK);
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  int endAfter_;
  int how_;
};

BEGIN_MESSAGE_MAP(CTimedDialog, CDialog)
ON_WM_TIMER()
ON_MESSAGE(WM_APP + 9, OnRunNested)
END_MESSAGE_MAP()

// Runs `fn` on a user-interface thread while this thread moves virtual time, one
// step each time that thread has taken everything it can (so a loaded machine only
// makes the test slower, never changes what the dialogs see).
template <class Fn>
void RunWithTime(Fn fn, int steps) {
  std::atomic<bool> done{false};
  std::atomic<DWORD> tid{0};
  std::thread ui([&] {
    tid = GetCurrentThreadId();
    fn();
    done = true;
  });
  auto settled = [&] {
    // The thread's queue exists only once its dialog is made, so poll briefly.
    for (int i = 0; i < 2000 && !done; ++i) {
      if (tid && t::WaitForIdle(tid, 5)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  for (int i = 0; i < steps && !done; ++i) {
    settled();
    if (!done) clk::Advance(100 * clk::kMillisecond);
  }
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(done.load());
  ui.join();
}

TEST(Dialogs, DoModalResultCodes) {
  struct Case {
    UINT id;
    int how;
    INT_PTR expect;
  } cases[] = {{201, 0, IDOK}, {200, 1, IDCANCEL}, {102, 2, -1}, {999, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CTimedDialog dlg(c.id, 300, c.how);
    INT_PTR result = 0;
    RunWithTime([&] { result = dlg.DoModal(); }, 10);
    EXPECT_EQ(result, c.expect);
    EXPECT_EQ(dlg.inited, c.id != 999);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
  }
}

TEST(Dialogs, NestedModalKeepsTheOuterTimerRunning) {
  CTimedDialog outer(102, 0, 0);
  CTimedDialog inner(201, 1000, 0, &outer);
  outer.nested = &inner;
  INT_PTR result = 0;
  // The outer dialog ends itself once the inner one returned.
  RunWithTime([&] { result = outer.DoModal(); }, 20);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(outer.nestedResult, IDOK);
  EXPECT_GE(outer.outerTicks, 9);  // its 100 ms timer ran during the inner loop's second
}

// ---- Idle time ----------------------------------------------------------------------

class IdleApp : public CWinApp {
 public:
  BOOL OnIdle(LONG count) override {
    calls.push_back(count);
    if (count == 0 && rounds == 0) tempsAtFirstIdle = platform::mfc::test::TemporaryWindowObjects();
    BOOL more = CWinApp::OnIdle(count);
    if (count == 1) {
      tempsAfterCleanUp = platform::mfc::test::TemporaryWindowObjects();
      // A message makes the loop busy again; the second round ends the loop.
      if (++rounds == 1) ::PostMessageW(plain, WM_APP, 0, 0);
      else ::PostQuitMessage(3);
    }
    return more;
  }
  HWND plain = nullptr;
  std::vector<LONG> calls;
  std::size_t tempsAtFirstIdle = 0, tempsAfterCleanUp = 99;
  int rounds = 0;
};

TEST(Idle, RunCallsOnIdleUntilItIsDoneAndIdleTimeFreesTemporaryObjects) {
  IdleApp app;
  app.plain = ::CreateWindowExW(0, u"Static", u"plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(app.plain, nullptr);
  // A window with no object of its own gets a temporary one (here the desktop's).
  CWnd* temp = CWnd::FromHandle(::GetDesktopWindow());
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(CWnd::FromHandle(::GetDesktopWindow()), temp);  // the same object until the loop is idle
  EXPECT_EQ(app.Run(), 0);  // ExitInstance's answer
  EXPECT_EQ(app.calls, (std::vector<LONG>{0, 1, 0, 1}));
  EXPECT_EQ(app.tempsAtFirstIdle, 1u);
  EXPECT_EQ(app.tempsAfterCleanUp, 0u);
  ::DestroyWindow(app.plain);
}

}  // namespace
