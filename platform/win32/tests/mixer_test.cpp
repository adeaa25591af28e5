// The mixer subset: devices, opening with a notification window, capabilities by id
// and by handle, and injected line and control changes reaching only the windows of
// mixers still open with CALLBACK_WINDOW.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include <mmsystem.h>
#include <windows.h>

#include "platform/win32_test.h"

namespace t = platform::win32::test;

namespace {

// Sets up mixer devices through the test hooks, then checks the mixer calls and the notices they
// lead to. MixerProc keeps the two mixer messages in gNotices, and Drain runs the thread's queue
// empty and hands back what was kept. A test therefore injects a change, drains, and inspects the
// copy. The second test opens device 0 without setting up devices itself.
struct Notice {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Notice> gNotices;

LRESULT CALLBACK MixerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == MM_MIXM_LINE_CHANGE || m == MM_MIXM_CONTROL_CHANGE) gNotices.push_back({h, m, w, l});
  return DefWindowProcW(h, m, w, l);
}

HWND MakeWindow() {
  // The static initialiser runs once, so later calls reuse the atom; registering the same class
  // name twice would fail.
  static ATOM cls = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = MixerProc;
    wc.lpszClassName = u"VarenMixerTest";
    return RegisterClassExW(&wc);
  }();
  EXPECT_NE(cls, 0);
  return CreateWindowExW(0, u"VarenMixerTest", u"mixer", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// The null window filter takes messages for any window of this thread, so posted notices pass
// through MixerProc before the list is copied and cleared.
std::vector<Notice> Drain() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  auto out = gNotices;
  gNotices.clear();
  return out;
}

TEST(Mixer, DevicesOpenAndAnswerTheirCapabilities) {
  t::SetMixerDevices({u"USB Audio Device", u"A name longer than the thirty-one characters"});
  EXPECT_EQ(mixerGetNumDevs(), 2u);
  // The counters are compared as differences from here, so opens made earlier do not matter.
  const t::MixerHistory start = t::MixerOpensAndCloses();
  HMIXER mx = nullptr;
  ASSERT_EQ(mixerOpen(&mx, 1, 0, 0, CALLBACK_NULL | MIXER_OBJECTF_MIXER), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  MIXERCAPSW byId{}, byHandle{};
  ASSERT_EQ(mixerGetDevCapsW(1, &byId, sizeof byId), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  // An open handle goes in through the device id parameter, hence the cast.
  ASSERT_EQ(mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(mx), &byHandle, sizeof byHandle),
            static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_EQ(std::u16string(byId.szPname), u"A name longer than the thirty-o");  // cut to 31 and terminated
  EXPECT_EQ(std::u16string(byHandle.szPname), std::u16string(byId.szPname));
  EXPECT_EQ(t::OpenMixerCount(), 1);
  EXPECT_EQ(mixerClose(mx), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_EQ(mixerClose(mx), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
  EXPECT_EQ(t::OpenMixerCount(), 0);
  // One open and one close counted; the refused second close is none.
  EXPECT_EQ(t::MixerOpensAndCloses().opens - start.opens, 1);
  EXPECT_EQ(t::MixerOpensAndCloses().closes - start.closes, 1);

  struct Case {
    const char* label;
    UINT id;
    DWORD_PTR callback;
    DWORD flags;
    MMRESULT want;
  } cases[] = {
      {"device past the last", 2, 0, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
      {"callback window that is no window", 0, 0x999, CALLBACK_WINDOW, MMSYSERR_INVALPARAM},
      {"callback kind not offered", 0, 0, 0x00030000L, MMSYSERR_INVALFLAG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A non-null start value, so the null check below proves that a refused open writes to the
    // handle.
    HMIXER h = reinterpret_cast<HMIXER>(1);
    EXPECT_EQ(mixerOpen(&h, c.id, c.callback, 0, c.flags), c.want);
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(t::MixerOpensAndCloses().opens - start.opens, 1);  // refused opens are not counted
  EXPECT_EQ(mixerGetDevCapsW(0, nullptr, sizeof(MIXERCAPSW)), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  t::SetMixerDevices({});
  EXPECT_EQ(mixerGetNumDevs(), 0u);
  t::SetMixerDevices({u"USB Audio Device"});
}

TEST(Mixer, LineAndControlChangesReachTheCallbackWindow) {
  HWND w = MakeWindow();
  HMIXER withWindow = nullptr, silent = nullptr;
  ASSERT_EQ(mixerOpen(&withWindow, 0, reinterpret_cast<DWORD_PTR>(w), 0, CALLBACK_WINDOW),
            static_cast<MMRESULT>(MMSYSERR_NOERROR));
  // A second mixer on the same device without a callback: the count of two below shows that it
  // adds no notice.
  ASSERT_EQ(mixerOpen(&silent, 0, 0, 0, CALLBACK_NULL), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  // Throws away whatever arrived while the window and mixers were being made.
  Drain();
  t::InjectMixerLineChange(0, 0xFFFF0000u);
  t::InjectMixerControlChange(0, 7);
  t::InjectMixerLineChange(1, 3);  // no such device is open: nothing
  auto got = Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hwnd, w);
  EXPECT_EQ(got[0].msg, static_cast<UINT>(MM_MIXM_LINE_CHANGE));
  EXPECT_EQ(got[0].wParam, reinterpret_cast<WPARAM>(withWindow));
  // The cast compares the low 32 bits, since an id with its top bit set could differ once widened
  // to a signed LPARAM.
  EXPECT_EQ(static_cast<DWORD>(got[0].lParam), 0xFFFF0000u);
  EXPECT_EQ(got[1].msg, static_cast<UINT>(MM_MIXM_CONTROL_CHANGE));
  EXPECT_EQ(got[1].lParam, 7);
  mixerClose(withWindow);
  // Device 0 is still open through the silent mixer, so only the missing window keeps this quiet.
  t::InjectMixerLineChange(0, 1);
  EXPECT_TRUE(Drain().empty());  // a closed mixer notifies no one
  mixerClose(silent);
  DestroyWindow(w);
}

}  // namespace
