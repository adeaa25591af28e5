// The dialog's tooltip window and the slider's value tip on the virtual clock: the
// 500 ms delay, the place below the cursor, the 5 s auto-pop that does not come back
// on the same tool, hiding on clicks and keys, the monitor clamp, two-variant texts,
// disabled controls, and the one-line tip that hides after a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SkinCtrl.h"
#include "SkinTestRoot.h"
#include "SkinToolTip.h"
#include "XCMemDC.h"
#include "platform/gdi_test.h"
#include "platform/clock.h"
#include "platform/gdiplus_test.h"
#include "platform/win32_test.h"

using skin_test::RectText;
using skin_test::TestRoot;
namespace t = platform::win32::test;

namespace {

class TipCtrl : public CxSkinCtrl {};

class ToolTipTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    t::SetSystemMetric(SM_CXSCREEN, 800);
    t::SetSystemMetric(SM_CYSCREEN, 600);
    root_ = std::make_unique<TestRoot>(100, 100, 300, 200);
    tip_ = root_->CreateToolTip();
    first_ = AddCtrl({10, 10, 60, 60}, u"Volume");
    second_ = AddCtrl({100, 10, 150, 60}, u"Balance");
    root_->Invalidate(1);  // opaque everywhere, so the mouse reaches the window
    t::MouseMove(0, 0);
    Pump();
  }
  void TearDown() override {
    root_.reset();
    Pump();
    GdiplusFixture::TearDown();
  }
  TipCtrl* AddCtrl(RECT box, const std::u16string& tip) {
    auto* c = new TipCtrl;
    c->SetLeft(box.left);
    c->SetTop(box.top);
    c->SetWidth(box.right - box.left);
    c->SetHeight(box.bottom - box.top);
    c->SetToolTip(tip);
    c->SetParent(root_.get());
    c->Create();
    return c;
  }
  // The dialog's message loop: its messages are relayed to the tooltip first.
  void Pump() {
    MSG m;
    for (int i = 0; i < 1000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      if (root_ && m.hwnd == root_->GetSafeHwnd()) tip_->RelayEvent(&m);
      DispatchMessageW(&m);
    }
  }
  // Moves the mouse to (x, y) of the dialog's client area.
  void MoveTo(int x, int y) {
    t::MouseMove(100 + x, 100 + y);
    Pump();
  }
  // Lets time pass in small steps, as a running message loop sees it (a window timer
  // that fell due several times while nobody looked fires once).
  void Wait(int ms) {
    while (ms > 0) {
      const int step = std::min(ms, 100);
      platform::clock::Advance(step * platform::clock::kMillisecond);
      Pump();
      ms -= step;
    }
  }
  bool Shown() const { return ::IsWindowVisible(tip_->GetSafeHwnd()) != 0; }
  RECT TipRect() const {
    RECT r;
    ::GetWindowRect(tip_->GetSafeHwnd(), &r);
    return r;
  }
  void Relay(UINT message) {
    MSG m{root_->GetSafeHwnd(), message, 0, 0, 0, {0, 0}};
    GetCursorPos(&m.pt);
    tip_->RelayEvent(&m);
  }

  std::unique_ptr<TestRoot> root_;
  CxSkinToolTip* tip_ = nullptr;
  TipCtrl* first_ = nullptr;
  TipCtrl* second_ = nullptr;
};

TEST_F(ToolTipTest, ShowsAfterTheDelayBelowTheCursorAndAutoPopsForGood) {
  MoveTo(30, 30);
  Wait(499);
  EXPECT_FALSE(Shown());
  Wait(1);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(TipRect().left, 130);
  EXPECT_EQ(TipRect().top, 150);  // 20 pixels below the cursor
  MoveTo(40, 35);                 // moving within the control keeps it
  Wait(4999);
  EXPECT_TRUE(Shown());
  Wait(1);  // 5 s after it appeared
  EXPECT_FALSE(Shown());
  Wait(3000);
  MoveTo(35, 30);
  Wait(1000);
  EXPECT_FALSE(Shown()) << "back on the same tool";

  // Another tool first, then the same one again: it comes back.
  MoveTo(120, 30);
  Wait(500);
  EXPECT_TRUE(Shown());
  EXPECT_EQ(tip_->GetCurrentTool()->text, u"Balance");
  MoveTo(30, 30);
  Wait(500);
  EXPECT_TRUE(Shown());
  EXPECT_EQ(tip_->GetCurrentTool()->text, u"Volume");

  // Outside all tools, then back.
  Wait(5000);
  EXPECT_FALSE(Shown());
  MoveTo(250, 150);
  EXPECT_EQ(tip_->GetCurrentTool(), nullptr);
  MoveTo(30, 30);
  Wait(500);
  EXPECT_TRUE(Shown());
}

TEST_F(ToolTipTest, LeavingTheToolBeforeTheDelayShowsNothing) {
  MoveTo(30, 30);
  Wait(200);
  MoveTo(250, 150);
  Wait(1000);
  EXPECT_FALSE(Shown());
}

TEST_F(ToolTipTest, ClicksAndKeysHideTheTipButAClickOnTheTipDoesNot) {
  const UINT hiding[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_LBUTTONDBLCLK, WM_MBUTTONDOWN,
                         WM_KEYDOWN,     WM_CHAR,        WM_SYSKEYDOWN,    WM_NCLBUTTONDOWN};
  for (UINT message : hiding) {
    SCOPED_TRACE(message);
    MoveTo(250, 150);
    MoveTo(30, 30);
    Wait(500);
    ASSERT_TRUE(Shown());
    Relay(message);
    EXPECT_FALSE(Shown());
    EXPECT_TRUE(tip_->IsHidden());
  }
  MoveTo(250, 150);
  MoveTo(30, 30);
  Wait(500);
  ASSERT_TRUE(Shown());
  const RECT r = TipRect();
  SetCursorPos(r.left + 2, r.top + 2);
  Relay(WM_LBUTTONDOWN);
  EXPECT_TRUE(Shown());
}

TEST_F(ToolTipTest, ADisabledControlShowsNoTip) {
  first_->SetEnabled(0, 0);
  MoveTo(30, 30);
  Wait(1000);
  EXPECT_FALSE(Shown());
  EXPECT_EQ(tip_->GetCurrentTool(), nullptr);
}

TEST_F(ToolTipTest, TheTipIsKeptOnTheMonitor) {
  const RECT size{0, 0, 100, 20};
  struct Case {
    const char* label;
    POINT at;
    const char* expect;
  };
  const Case cases[] = {
      {"inside: where asked", {300, 300}, "300,300,400,320"},
      {"past the right edge: moved left by the excess", {750, 300}, "700,300,800,320"},
      {"before the left edge: starts at the left", {-30, 300}, "0,300,100,320"},
      {"past the bottom: up by the excess and 25 more", {300, 590}, "300,555,400,575"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RectText(tip_->PositionTip(c.at, nullptr, size)), c.expect);
  }
}

TEST_F(ToolTipTest, ATwoPartTextShowsOneVariantAndAClickOnTheTipTheOther) {
  first_->UpdateToolTipText(u"Front\rRear");
  MoveTo(30, 30);
  Wait(500);
  ASSERT_TRUE(Shown());
  EXPECT_TRUE(tip_->IsVariantTip());
  EXPECT_EQ(tip_->GetVariantSide(), 0);
  EXPECT_EQ(tip_->GetToolText(tip_->GetCurrentTool()), u"Front  ");
  const RECT before = TipRect();
  ::SendMessageW(tip_->GetSafeHwnd(), WM_LBUTTONDOWN, 0, 0);
  EXPECT_TRUE(Shown());
  EXPECT_EQ(tip_->GetVariantSide(), 1);
  EXPECT_EQ(tip_->GetToolText(tip_->GetCurrentTool()), u"  Rear");
  EXPECT_EQ(TipRect().left, before.left);
  EXPECT_EQ(TipRect().top, before.top);
}

// The tip's frame, background and the variant marker beside the text, as the screen
// shows them: on the right for the first part, on the left after the swap.
TEST_F(ToolTipTest, TheVariantMarkerIsDrawnOnTheSideOfTheOtherPart) {
  // Blue text, so that the only black pixels are the frame and the marker.
  const COLORREF text = GetSysColor(COLOR_INFOTEXT);
  t::SetSysColor(COLOR_INFOTEXT, RGB(0, 0, 255));
  first_->UpdateToolTipText(u"Front\rRear");
  MoveTo(30, 30);
  Wait(500);
  ASSERT_TRUE(Shown());
  // Black pixels of the marker in the middle band of the text, left and right halves.
  auto markerSides = [&] {
    ::UpdateWindow(tip_->GetSafeHwnd());
    const auto image = platform::win32::gdi::test::ShownImageOf(tip_->GetSafeHwnd());
    EXPECT_TRUE(image.valid);
    std::pair<int, int> found{0, 0};
    if (!image.valid) return found;
    EXPECT_EQ(image.pixels[0] & 0xFFFFFFu, 0u);  // the frame
    const uint32_t info = GetSysColor(COLOR_INFOBK);
    const uint32_t infoBgra = ((info & 0xFF) << 16) | (info & 0xFF00) | ((info >> 16) & 0xFF);
    EXPECT_EQ(image.pixels[static_cast<size_t>(image.width + 1)] & 0xFFFFFFu, infoBgra);  // inside the frame
    for (int y = 3; y < image.height - 3; ++y) {
      for (int x = 3; x < image.width - 3; ++x) {
        if ((image.pixels[static_cast<size_t>(y * image.width + x)] & 0xFFFFFFu) != 0) continue;
        if (x < image.width / 2)
          ++found.first;
        else
          ++found.second;
      }
    }
    return found;
  };
  const auto first = markerSides();
  EXPECT_EQ(first.first, 0);
  EXPECT_GT(first.second, 0);
  ::SendMessageW(tip_->GetSafeHwnd(), WM_LBUTTONDOWN, 0, 0);
  const auto second = markerSides();
  EXPECT_GT(second.first, 0);
  EXPECT_EQ(second.second, 0);
  t::SetSysColor(COLOR_INFOTEXT, text);
}

TEST_F(ToolTipTest, TipLines) {
  struct Case {
    const char16_t* text;
    int n;
    const char16_t* expect;
  };
  const Case cases[] = {
      {u"a\rb\rc", 0, u"a"}, {u"a\rb\rc", 1, u"b"}, {u"a\rb\rc", 2, u"c"},
      {u"a\rb", 2, u""},     {u"a\r", 0, u"a"},     {u"", 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n));
    EXPECT_EQ(CxSkinToolTip::GetTipLine(c.text, c.n, u'\r'), c.expect);
  }
}

TEST_F(ToolTipTest, OneToolPerElementReplacedOnSetAndAllRemovedWithIt) {
  const size_t tools = tip_->Tools().size();
  tip_->AddTool(first_, u"again", nullptr, 0);
  tip_->AddTool(first_, u"item", nullptr, 3);
  EXPECT_EQ(tip_->Tools().size(), tools + 1);
  EXPECT_EQ(tip_->AddTool(nullptr, u"x", nullptr, 0), 0);
  MoveTo(30, 30);
  Wait(500);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(tip_->GetCurrentTool()->text, u"again");
  // Deleting the element takes all its tools; the shown one is hidden first.
  root_->RemoveChild(first_);
  delete first_;
  EXPECT_EQ(tip_->Tools().size(), tools - 1);
  EXPECT_FALSE(Shown());
  EXPECT_EQ(tip_->GetCurrentTool(), nullptr);
  Wait(1000);  // the timers find no tool and read nothing of the element
}

TEST_F(ToolTipTest, ACallbackToolAsksItsOwnerForTheText) {
  tip_->AddTool(second_, LPSTR_TEXTCALLBACKW, nullptr, 0);
  root_->notifyText = u"Asked";
  MoveTo(120, 30);
  Wait(500);
  ASSERT_TRUE(Shown());
  ASSERT_FALSE(root_->notifyRequests.empty());
  EXPECT_EQ(root_->notifyRequests[0], 0);  // the tool number
  EXPECT_EQ(tip_->GetToolText(tip_->GetCurrentTool()), u"Asked");
  // Without an answer the text is empty and nothing shows.
  root_->notifyText.clear();
  MoveTo(250, 150);
  MoveTo(120, 30);
  Wait(500);
  EXPECT_FALSE(Shown());
}

TEST_F(ToolTipTest, FontsFollowTheSystemUntilSetOtherwise) {
  EXPECT_EQ(tip_->IsSystemFont(), 1);
  LOGFONTW other = CxSkinToolTip::GetSystemTipFont();
  other.lfHeight += 7;
  tip_->SetTipFont(other, 1);
  EXPECT_EQ(tip_->IsSystemFont(), 0);
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(tip_->GetSafeHwnd(), WM_GETFONT, 0, 0));
  LOGFONTW back{};
  ASSERT_TRUE(GetObjectW(font, sizeof back, &back));
  EXPECT_EQ(back.lfHeight, other.lfHeight);
  ::SendMessageW(tip_->GetSafeHwnd(), WM_SETFONT, 0, 1);  // no font: the system's
  EXPECT_EQ(tip_->IsSystemFont(), 1);

  t::SetNonClientMetricsFail(true);
  const LOGFONTW fallback = CxSkinToolTip::GetSystemTipFont();
  t::SetNonClientMetricsFail(false);
  EXPECT_EQ(fallback.lfHeight, 15);
  EXPECT_EQ(fallback.lfWeight, 500);
  EXPECT_EQ(std::u16string(fallback.lfFaceName), CxSkinCtrl::DefaultFontFace());
  EXPECT_EQ(::SendMessageW(tip_->GetSafeHwnd(), WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
}

TEST_F(ToolTipTest, TheValueTipHidesOneSecondAfterItWasLastShown) {
  CIntelliTip value;
  ASSERT_TRUE(value.CreateTip(root_.get()));
  value.SetAnchor(POINT{300, 300});
  value.SetTipText(u"-6.5 dB");
  const SIZE size = value.GetTipSize();
  EXPECT_GT(size.cx, 8);
  EXPECT_GT(size.cy, 4);
  value.ShowTip();
  ASSERT_TRUE(value.IsWindowVisible());
  RECT r;
  value.GetWindowRect(&r);
  EXPECT_EQ(RectText(r), RectText(RECT{300 - size.cx, 300, 300, 300 + size.cy}));  // anchored at its top-right
  Wait(600);
  value.SetTipText(u"-7 dB");
  value.ShowTip();  // a new value restarts the second
  Wait(999);
  EXPECT_TRUE(value.IsWindowVisible());
  Wait(1);
  EXPECT_FALSE(value.IsWindowVisible());
}

TEST_F(ToolTipTest, TheValueTipDrawsAFramedBoxOffScreen) {
  CIntelliTip value;
  ASSERT_TRUE(value.CreateTip(nullptr));
  value.SetTipText(u"12");
  value.ShowTip();
  const SIZE size = value.GetTipSize();
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), size.cx, -size.cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  EXPECT_EQ(::SendMessageW(value.GetSafeHwnd(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, size.cx - 1, size.cy / 2), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 2, 1), GetSysColor(COLOR_INFOBK));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(ToolTipTest, AMemoryDcIsCopiedToItsRectangleWhenItGoes) {
  CDC* target = root_->BackBuffer();
  target->FillSolidRect(0, 0, 50, 50, RGB(0, 0, 255));
  {
    XCMemDC mem(target, RECT{10, 10, 30, 30});
    EXPECT_EQ(target->GetPixel(15, 15), RGB(0, 0, 255));  // nothing until it goes
    mem.FillSolidRect(0, 0, 20, 20, RGB(255, 0, 0));      // its own coordinates start at 0
  }
  EXPECT_EQ(target->GetPixel(10, 10), RGB(255, 0, 0));
  EXPECT_EQ(target->GetPixel(29, 29), RGB(255, 0, 0));
  EXPECT_EQ(target->GetPixel(9, 9), RGB(0, 0, 255));
  EXPECT_EQ(target->GetPixel(30, 30), RGB(0, 0, 255));
}

}  // namespace
