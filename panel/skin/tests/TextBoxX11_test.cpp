// A text box edited on the X11 back end under a private Xvfb: a real pointer click
// gives it the focus, real key strokes (through the server's XTEST input path where
// the server has it, else sent to the window) become the dialog's key messages, its
// loop translates them, and the box holds what was typed; the server then shows what
// the dialog pushed. Skipped when Xvfb is not installed, as the X11 smoke test is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SkinDialogFixture.h"
#include "SkinTextBox.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/win32_test.h"
#include "platform/x11_display.h"
#include "platform/x11_testing.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#ifdef VAREN_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif

namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;
namespace xt = platform::win32::x11::test;

namespace {

class TextBoxX11Test : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    if (!server_.Installed()) GTEST_SKIP() << server_.Error();
    ASSERT_TRUE(server_.Running()) << server_.Error();
    // The server may take a moment longer to take a second client.
    bool connected = false;
    for (int attempt = 0; attempt < 20 && !connected; ++attempt) {
      connected = platform::win32::x11::UseX11(server_.Name());
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(connected) << "no connection to " << server_.Name();
    peer_ = XOpenDisplay(server_.Name().c_str());
    ASSERT_NE(peer_, nullptr);
    t::SetSystemMetric(SM_CXSCREEN, 1024);
    t::SetSystemMetric(SM_CYSCREEN, 768);
    t::SetWorkArea(RECT{0, 0, 1024, 768});
  }
  void TearDown() override {
    dialog_.reset();
    if (peer_) XCloseDisplay(peer_);
    platform::win32::x11::StopX11();
    GdiplusFixture::TearDown();
  }

  // The dialog's loop as MFC runs it, in real time, until `done` or the time is up.
  template <class Pred>
  void PumpUntil(Pred done, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        CWnd* w = CWnd::FromHandlePermanent(m.hwnd);
        if (w && w->PreTranslateMessage(&m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Press(KeySym sym, bool down, unsigned state) {
    Window xid = platform::win32::x11::XWindowOf(dialog_->GetSafeHwnd());
#ifdef VAREN_HAVE_XTEST
    (void)xid;
    (void)state;
    XTestFakeKeyEvent(peer_, XKeysymToKeycode(peer_, sym), down ? True : False, 0);
#else
    XEvent ev{};
    ev.xkey.type = down ? KeyPress : KeyRelease;
    ev.xkey.display = peer_;
    ev.xkey.window = xid;
    ev.xkey.root = DefaultRootWindow(peer_);
    ev.xkey.keycode = XKeysymToKeycode(peer_, sym);
    ev.xkey.state = state;
    ev.xkey.same_screen = True;
    XSendEvent(peer_, xid, True, down ? KeyPressMask : KeyReleaseMask, &ev);
#endif
    XSync(peer_, False);
  }
  // One stroke at a time, as a person types; `until` says when it has arrived.
  template <class Pred>
  void Stroke(KeySym sym, Pred until, bool shift = false) {
    if (shift) Press(XK_Shift_L, true, 0);
    Press(sym, true, shift ? ShiftMask : 0);
    Press(sym, false, shift ? ShiftMask : 0);
    if (shift) Press(XK_Shift_L, false, ShiftMask);
    PumpUntil(until);
    PumpUntil([] { return false; }, 30);
  }

  xt::XvfbServer server_;
  Display* peer_ = nullptr;
  std::unique_ptr<skin_test::TestDialog> dialog_;
};

TEST_F(TextBoxX11Test, TypedKeysReachTheBoxAndTheServerShowsIt) {
  CxSkinTextBox* box = nullptr;
  dialog_ = std::make_unique<skin_test::TestDialog>(201u, static_cast<CWnd*>(nullptr));
  dialog_->build = [&](skin_test::TestDialog* d) {
    d->SetFrameSize(240, 44);
    d->CreateFrame();
    box = new CxSkinTextBox;
    box->SetName(u"Edit");
    box->SetLeft(10);
    box->SetTop(10);
    box->SetWidth(200);
    box->SetHeight(24);
    box->SetForegroundColor(0xFF000000);
    box->SetTextHorizontalAlignment(0);
    box->SetParent(d);
    box->Create();
  };
  ASSERT_TRUE(dialog_->Create(201u, nullptr));
  ::ShowWindow(dialog_->GetSafeHwnd(), SW_SHOW);
  dialog_->Invalidate(1);
  PumpUntil([] { return false; }, 50);
  const Window xid = platform::win32::x11::XWindowOf(dialog_->GetSafeHwnd());
  ASSERT_NE(xid, 0u);
  ASSERT_NE(box, nullptr);

  // A click into the box through the server gives it the focus.
  RECT r;
  ::GetWindowRect(dialog_->GetSafeHwnd(), &r);
#ifdef VAREN_HAVE_XTEST
  XTestFakeMotionEvent(peer_, DefaultScreen(peer_), r.left + 60, r.top + 22, 0);
  XTestFakeButtonEvent(peer_, 1, True, 0);
  XTestFakeButtonEvent(peer_, 1, False, 0);
  XSetInputFocus(peer_, xid, RevertToParent, CurrentTime);
  XSync(peer_, False);
  PumpUntil([&] { return box->IsFocused() != 0; });
#else
  t::Click(r.left + 60, r.top + 22);
  PumpUntil([&] { return box->IsFocused() != 0; });
#endif
  ASSERT_TRUE(box->IsFocused());

  auto holds = [&](const char16_t* text) { return [&, text] { return box->GetText() == text; }; };
  Stroke(XK_h, holds(u"H"), true);
  Stroke(XK_i, holds(u"Hi"));
  Stroke(XK_5, holds(u"Hi5"));
  Stroke(XK_Left, [&] { return box->GetCaret() == 2; });
  Stroke(XK_BackSpace, holds(u"H5"));
  Stroke(XK_space, holds(u"H 5"));
  Stroke(XK_End, [&] { return box->GetCaret() == 3; });
  const std::u16string typed = box->GetText();
  EXPECT_EQ(std::string(typed.begin(), typed.end()), "H 5");
  EXPECT_EQ(box->GetCaret(), 3);

  // What the server shows is what the dialog pushed, the typed text included.
  dialog_->SetFocusCtrl(nullptr);  // no blinking caret while the images are compared
  const gt::LayeredImage pushed = gt::LayeredImageOf(dialog_->GetSafeHwnd());
  ASSERT_TRUE(pushed.valid);
  std::vector<uint32_t> onServer;
  int width = 0, height = 0, differing = -1, inked = 0;
  for (int attempt = 0; attempt < 200 && differing != 0; ++attempt) {
    onServer = xt::ShownOnServer(server_.Name(), dialog_->GetSafeHwnd(), &width, &height);
    if (width != pushed.width || height != pushed.height) continue;
    differing = 0;
    inked = 0;
    for (int y = 10; y < 34; ++y)
      for (int x = 10; x < 210; ++x) {
        const uint32_t want = pushed.Shown(x, y), got = onServer[static_cast<size_t>(y) * width + x];
        for (int shift = 0; shift < 24; shift += 8) {
          if (std::abs(static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF)) > 2) {
            ++differing;
            break;
          }
        }
        if ((got & 0xFF) < 0x60) ++inked;
      }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(inked, 10) << "the typed text is drawn";
}

}  // namespace
