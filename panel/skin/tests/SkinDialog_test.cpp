// The skin dialog on the headless back end, driven by synthetic mouse and keyboard
// input on the virtual clock: the background and the alpha of what is pushed, window
// drags from empty areas, capture and release outside a control, hover tracking,
// the input lock, Enter, the keyboard-layout request, auto-hide, the tear-down at
// WM_DESTROY and the private element messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LiveObjects.h"
#include "SkinControlsException.h"
#include "SkinDialogFixture.h"
#include "SkinCtrl.h"
#include "SkinDrawing.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/win32_test.h"

using skin_test::CountingHandler;
using skin_test::DialogFixture;
using skin_test::PressElement;
using skin_test::TestDialog;
namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;

namespace {

using Log = std::vector<std::string>;

class SkinDialogTest : public DialogFixture {};

// ---- Background and alpha ---------------------------------------------------------

// A w x h PNG of one opaque colour (BGRA) on drive C.
std::u16string WritePng(const platform::testing::ScratchFolder& drive, const std::string& name, int w, int h,
                        uint32_t bgra) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, bgra);
  EXPECT_TRUE(gt::SavePng(drive / name, pixels, w, h, false));
  return u"C:\\" + std::u16string(name.begin(), name.end());
}

TEST_F(SkinDialogTest, BackgroundIsTheStretchedImageOrFlatGreyAtTheMarkupSize) {
  const std::u16string blue = WritePng(Drive(), "blue.png", 40, 30, 0xFF2040C0);
  const std::u16string broken = WriteFile("broken.png", "not an image");
  struct Case {
    const char* label;
    std::u16string image;
    int width, height;
    int shownWidth, shownHeight;
    uint32_t pixel;
    bool sharpEdges;  // a stretched image is filtered at its edges
  } cases[] = {
      {"no image", u"", 120, 80, 120, 80, 0xFF808080, true},
      {"an image that cannot be loaded", broken, 120, 80, 120, 80, 0xFF808080, true},
      {"an image stretched to the markup size", blue, 120, 80, 120, 80, 0xFF2040C0, false},
      {"size 0 takes the image's size", blue, 0, 0, 40, 30, 0xFF2040C0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto dialog = std::make_unique<TestDialog>(201u, static_cast<CWnd*>(nullptr));
    dialog->build = [&](TestDialog* d) {
      d->SetBackgroundImage(c.image);
      d->SetFrameSize(c.width, c.height);
      d->CreateFrame();
    };
    ASSERT_TRUE(dialog->Create(201u, nullptr));
    dialog->Invalidate(1);
    const gt::LayeredImage shown = gt::LayeredImageOf(dialog->GetSafeHwnd());
    ASSERT_TRUE(shown.valid);
    EXPECT_EQ(shown.width, c.shownWidth);
    EXPECT_EQ(shown.height, c.shownHeight);
    EXPECT_EQ(shown.Shown(c.shownWidth / 2, c.shownHeight / 2), c.pixel);
    if (c.sharpEdges) {
      EXPECT_EQ(shown.Shown(0, 0), c.pixel);
      EXPECT_EQ(shown.Shown(c.shownWidth - 1, c.shownHeight - 1), c.pixel);
    }
    // Centred on the 800 x 600 screen.
    EXPECT_EQ(shown.position.x, 400 - c.shownWidth / 2);
    EXPECT_EQ(shown.position.y, 300 - c.shownHeight / 2);
    dialog.reset();
  }
}

TEST_F(SkinDialogTest, OverallAlphaIsTheTransparencyInIntegerArithmetic) {
  TestDialog* dialog = Open(60, 40);
  struct Case {
    int transparency;
    BYTE alpha;
  } cases[] = {
      {0, 255},  {50, 127}, {100, 0},
      {33, 170}, {1, 252},  {101, 254},  // outside 0..100 the byte wraps: -255 / 100 = -2
      {-10, 24},                         // 280 kept to its low byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transparency);
    dialog->SetTransparency(c.transparency, 1);
    EXPECT_EQ(dialog->GetTransparency(), c.transparency);
    EXPECT_EQ(gt::LayeredImageOf(dialog->GetSafeHwnd()).constantAlpha, c.alpha);
    EXPECT_EQ(LayeredAlphaOf(c.transparency), c.alpha);
  }
  // Without redraw the value is only stored.
  const int pushes = gt::LayeredImageOf(dialog->GetSafeHwnd()).pushes;
  dialog->SetTransparency(0, 0);
  EXPECT_EQ(gt::LayeredImageOf(dialog->GetSafeHwnd()).pushes, pushes);
}

// A skin may place an element as far as 32 bits reach: containers at the ends of the
// range whose children lie further out still. Their places in the root stop at the
// ends of the range, and a partial repaint (which asks where every container's
// children are) paints the element it was for and nothing of them.
TEST_F(SkinDialogTest, ElementsAtTheEndsOfTheIntegerRangeStopThereAndLeaveRepaintsAlone) {
  constexpr LONG kMax = 2147483647, kMin = -2147483647 - 1;
  Log& log = Fresh();
  PressElement *box = nullptr, *farRight = nullptr, *farLeft = nullptr;
  TestDialog* dialog = Open(100, 60, [&](TestDialog* d) {
    auto* right = Add(d, "right", {kMax, kMax, kMax, kMax}, &log, 1);
    farRight = Add(right, "far right", {10, 10, kMax, kMax}, &log, 1);
    Add(farRight, "further", {kMax, 5, kMax, 9}, &log);
    auto* left = Add(d, "left", {kMin, kMin, kMin + 20, kMin + 20}, &log, 1);
    farLeft = Add(left, "far left", {-10, kMin, 0, 0}, &log);
    box = Add(d, "box", {10, 10, 40, 40}, &log);
  });
  const struct {
    CLayerWnd* element;
    RECT inRoot;
    POINT origin;
  } cases[] = {
      {farRight, {kMax, kMax, kMax, kMax}, {kMax, kMax}},
      {farRight->GetChild(0), {kMax, kMax, kMax, kMax}, {kMax, kMax}},
      {farLeft, {kMin, kMin, kMin, kMin}, {kMin, kMin}},
  };
  for (const auto& c : cases) {
    RECT r;
    c.element->GetRectInRoot(&r);
    EXPECT_EQ(r.left, c.inRoot.left);
    EXPECT_EQ(r.top, c.inRoot.top);
    EXPECT_EQ(r.right, c.inRoot.right);
    EXPECT_EQ(r.bottom, c.inRoot.bottom);
    const POINT origin = c.element->OriginInRoot();
    EXPECT_EQ(origin.x, c.origin.x);
    EXPECT_EQ(origin.y, c.origin.y);
  }
  EXPECT_EQ(Shown(dialog, 20, 20), 0xFF306090u);
  box->SetVisible(0, 0);
  box->Invalidate(0);
  EXPECT_EQ(Shown(dialog, 20, 20), 0xFF808080u);
  box->SetVisible(1, 0);
  box->Invalidate(0);
  EXPECT_EQ(Shown(dialog, 20, 20), 0xFF306090u);
  EXPECT_EQ(Shown(dialog, 70, 50), 0xFF808080u);
}

TEST_F(SkinDialogTest, PartialRepaintCopiesTheBackgroundUnderTheClipOnly) {
  Log& log = Fresh();
  PressElement* box = nullptr;
  TestDialog* dialog = Open(100, 60, [&](TestDialog* d) { box = Add(d, "box", {10, 10, 40, 40}, &log); });
  EXPECT_EQ(Shown(dialog, 20, 20), 0xFF306090u);
  box->SetVisible(0, 0);
  box->Invalidate(0);  // repaints the box's rectangle only
  EXPECT_EQ(Shown(dialog, 20, 20), 0xFF808080u);
  EXPECT_EQ(Shown(dialog, 70, 50), 0xFF808080u);
}

// An element that fills its whole client area with a colour the test changes
// between repaints.
class RecolourableBox : public CLayerWnd {
 public:
  void Paint(CDC* dc, const RECT* clip) override {
    RECT r;
    GetClientRect(&r);
    skin_test::FillOpaque(dc, r, colour);
    CLayerWnd::Paint(dc, clip);
  }
  COLORREF colour = RGB(0x30, 0x60, 0x90);
};

// A partial repaint draws through a clip region of its rectangle: a child that
// reaches beyond the rectangle changes on the screen only inside it.
TEST_F(SkinDialogTest, PartialRepaintDrawsInsideItsRectangleOnly) {
  RecolourableBox* box = nullptr;
  TestDialog* dialog = Open(100, 60, [&](TestDialog* d) {
    box = new RecolourableBox;
    box->Create(RECT{10, 10, 60, 50}, d, 0);
  });
  EXPECT_EQ(Shown(dialog, 30, 30), 0xFF306090u);
  box->colour = RGB(0xC0, 0x20, 0x20);
  dialog->InvalidateRect(RECT{20, 20, 40, 40}, 0);
  EXPECT_EQ(Shown(dialog, 20, 20), 0xFFC02020u);
  EXPECT_EQ(Shown(dialog, 39, 39), 0xFFC02020u);
  EXPECT_EQ(Shown(dialog, 40, 30), 0xFF306090u) << "right of the rectangle, inside the box";
  EXPECT_EQ(Shown(dialog, 30, 19), 0xFF306090u) << "above it";
  EXPECT_EQ(Shown(dialog, 12, 45), 0xFF306090u);
  EXPECT_EQ(Shown(dialog, 70, 30), 0xFF808080u) << "the background beside the box";
  // The clip is lifted afterwards: a full repaint reaches the whole box.
  dialog->Invalidate(1);
  EXPECT_EQ(Shown(dialog, 12, 45), 0xFFC02020u);
}

// Repaints of parts push those parts alone over what the window showed; what reaches
// the screen is always what the back buffer holds: the parts held back by a scope
// come out together in one push, and a back buffer built anew is pushed whole.
TEST_F(SkinDialogTest, PartRepaintsShowWhatTheBackBufferHolds) {
  RecolourableBox* left = nullptr;
  RecolourableBox* right = nullptr;
  TestDialog* dialog = Open(100, 60, [&](TestDialog* d) {
    left = new RecolourableBox;
    left->Create(RECT{5, 5, 25, 25}, d, 0);
    right = new RecolourableBox;
    right->Create(RECT{60, 30, 90, 50}, d, 0);
  });
  const HWND hwnd = dialog->GetSafeHwnd();
  const int start = gt::LayeredImageOf(hwnd).pushes;
  left->colour = RGB(0xC0, 0x20, 0x20);
  left->Invalidate(0);
  EXPECT_EQ(gt::LayeredImageOf(hwnd).pushes, start + 1);
  EXPECT_EQ(Shown(dialog, 10, 10), 0xFFC02020u);
  EXPECT_EQ(Shown(dialog, 70, 40), 0xFF306090u);
  {
    CLayerDialog::DeferredPush scope(dialog);
    left->colour = RGB(0x20, 0xC0, 0x20);
    left->Invalidate(0);
    right->colour = RGB(0x20, 0x20, 0xC0);
    right->Invalidate(0);
    EXPECT_EQ(gt::LayeredImageOf(hwnd).pushes, start + 1) << "held back";
  }
  EXPECT_EQ(gt::LayeredImageOf(hwnd).pushes, start + 2);
  EXPECT_EQ(Shown(dialog, 10, 10), 0xFF20C020u);
  EXPECT_EQ(Shown(dialog, 70, 40), 0xFF2020C0u);
  const std::vector<uint32_t> parts = gt::LayeredImageOf(hwnd).pixels;
  dialog->Invalidate(1);
  EXPECT_EQ(gt::LayeredImageOf(hwnd).pixels, parts) << "the parts' pushes left the screen behind the buffer";

  // The back buffer composed anew at the same size holds the background alone; the
  // next part repaint shows that, not the boxes the screen showed before.
  dialog->CreateBackground(100, 60, nullptr, 0, 0);
  left->Invalidate(0);
  EXPECT_EQ(Shown(dialog, 10, 10), 0xFF20C020u);
  EXPECT_EQ(Shown(dialog, 70, 40), 0xFF808080u);
}

TEST_F(SkinDialogTest, RoundedFrameLeavesTheCornersClear) {
  const std::u16string blue = WritePng(Drive(), "blue.png", 10, 10, 0xFF2040C0);
  auto dialog = std::make_unique<TestDialog>(201u, static_cast<CWnd*>(nullptr));
  dialog->build = [&](TestDialog* d) {
    d->SetBackgroundImage(blue);
    d->SetCorner(5);
    d->SetFrameSize(100, 60);
    d->CreateFrame();
  };
  ASSERT_TRUE(dialog->Create(201u, nullptr));
  dialog->Invalidate(1);
  EXPECT_EQ(Shown(dialog.get(), 0, 0) >> 24, 0u) << "outside the rounded corner";
  EXPECT_EQ(Shown(dialog.get(), 50, 30), 0xFF2040C0u);
}

// ---- Presses, drags and the capture --------------------------------------------------

TEST_F(SkinDialogTest, PressOnAnEmptyAreaDragsTheWindowOnlyWithDragMove) {
  struct Case {
    const char* label;
    BOOL dragMove;
    int dx, dy;
  } cases[] = {{"drag-move set", 1, 50, 30}, {"drag-move clear", 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Log& log = Fresh();
    TestDialog* dialog = Open(200, 100, [&](TestDialog* d) {
      d->SetDragMove(c.dragMove);
      Add(d, "button", {150, 10, 190, 40}, &log);
    });
    const RECT before = WindowRect(dialog);
    const POINT end{before.left + 70, before.top + 80};
    Down(dialog, 20, 50);
    if (c.dragMove) {
      // The drag runs its own loop inside the press's handling: the hand moves on
      // once that loop waits for input.
      const DWORD ui = ::GetCurrentThreadId();
      std::thread hand([&] {
        t::WaitForIdle(ui);
        t::MouseMove(end.x, end.y);
        t::WaitForIdle(ui);
        t::LeftUp(end.x, end.y);
      });
      Pump();
      hand.join();
    } else {
      Pump();
      t::MouseMove(end.x, end.y);
      t::LeftUp(end.x, end.y);
    }
    Pump();
    const RECT after = WindowRect(dialog);
    EXPECT_EQ(after.left - before.left, c.dx);
    EXPECT_EQ(after.top - before.top, c.dy);
    for (const std::string& line : log) EXPECT_EQ(line.find("down"), std::string::npos) << line;
    EXPECT_EQ(dialog->GetCaptureCtrl(), nullptr);
    dialogs_.clear();
  }
}

TEST_F(SkinDialogTest, PressOnAControlIsRoutedAndCapturesTheMouse) {
  Log& log = Fresh();
  PressElement* button = nullptr;
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) { button = Add(d, "button", {20, 20, 60, 50}, &log); });
  const RECT before = WindowRect(dialog);
  Down(dialog, 30, 25);
  Pump();
  EXPECT_EQ(WindowRect(dialog).left, before.left) << "no drag from a control";
  EXPECT_EQ(dialog->GetCaptureCtrl(), button);
  EXPECT_EQ(::GetCapture(), dialog->GetSafeHwnd());
  EXPECT_TRUE(dialog->IsLeftButtonDown());
  Up(dialog, 30, 25);
  Pump();
  EXPECT_EQ(dialog->GetCaptureCtrl(), nullptr);
  EXPECT_EQ(::GetCapture(), nullptr);
  EXPECT_FALSE(dialog->IsLeftButtonDown());
  EXPECT_NE(std::find(log.begin(), log.end(), "button down 10,5"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "button up 10,5"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "button leave"), log.end()) << "released inside";
}

// An element that takes the capture on a press and then fails, as a handler's setter
// that cannot load an image does.
class FailingPress : public PressElement {
 public:
  using PressElement::PressElement;
  void OnLButtonDown(UINT f, POINT p) override {
    PressElement::OnLButtonDown(f, p);
    throw new CxSkinControlsException(u"SetNormalSkin: failed to load normal skin (gone.png)!");
  }
};

// The exception is reported at the window procedure and the loop goes on; the
// dialog holds no press, no captured element and no mouse capture afterwards.
TEST_F(SkinDialogTest, ExceptionFromAPressLeavesTheInputStateClean) {
  Log& log = Fresh();
  t::SetMessageBoxAnswer(IDOK);
  const size_t boxes = t::MessageBoxes().size();
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) {
    Add<FailingPress>(d, "failing", {20, 20, 60, 50}, &log);
    Add(d, "other", {100, 20, 180, 80}, &log);
  });
  Down(dialog, 30, 25);
  Pump();
  EXPECT_EQ(t::MessageBoxes().size(), boxes + 1);
  EXPECT_EQ(dialog->GetCaptureCtrl(), nullptr);
  EXPECT_FALSE(dialog->IsLeftButtonDown());
  EXPECT_NE(::GetCapture(), dialog->GetSafeHwnd());
  EXPECT_NE(std::find(log.begin(), log.end(), "failing leave"), log.end());
  log.clear();
  Up(dialog, 30, 25);
  Move(dialog, 120, 60);  // no capture keeps the moves: the other element hears them
  Pump();
  EXPECT_NE(std::find(log.begin(), log.end(), "other move 20,40"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "failing move 100,40"), log.end());
}

TEST_F(SkinDialogTest, ReleaseOutsideThePressedControlGoesToItThenItLeaves) {
  Log& log = Fresh();
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) {
    Add(d, "button", {20, 20, 60, 50}, &log);
    Add(d, "other", {100, 20, 180, 80}, &log);
  });
  Down(dialog, 30, 25);
  Pump();
  log.clear();
  Move(dialog, 120, 60);  // over another control: the capture keeps the moves
  Up(dialog, 120, 60);
  Pump();
  EXPECT_EQ(log, (Log{"button move 100,40", "button up 100,40", "button leave"}));
  EXPECT_EQ(dialog->GetCaptureCtrl(), nullptr);
}

TEST_F(SkinDialogTest, FarAwayMouseCoordinatesOnlyMakeTheCaptureLeave) {
  Log& log = Fresh();
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) {
    Add(d, "button", {20, 20, 60, 50}, &log);
    Add(d, "other", {100, 20, 180, 80}, &log);
  });
  Down(dialog, 30, 25);
  Pump();
  log.clear();
  struct Case {
    int x, y;
    bool leaves;
  } cases[] = {{20000, 5, true}, {5, -10001, true}, {10000, 10000, false}};
  for (const Case& c : cases) {
    log.clear();
    ::PostMessageW(dialog->GetSafeHwnd(), WM_MOUSEMOVE, MK_LBUTTON,
                   MAKELPARAM(static_cast<WORD>(static_cast<short>(c.x)), static_cast<WORD>(static_cast<short>(c.y))));
    Pump();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], c.leaves ? "button leave" : "button move 9980,9980");
  }
}

TEST_F(SkinDialogTest, HoverFollowsTheMouseAndSkipsDisabledControls) {
  Log& log = Fresh();
  PressElement *first = nullptr, *second = nullptr, *third = nullptr;
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) {
    first = Add(d, "first", {10, 10, 50, 50}, &log);
    second = Add(d, "second", {60, 10, 100, 50}, &log);
    third = Add(d, "third", {110, 10, 150, 50}, &log);
  });
  second->SetEnabledFlag(0);
  struct Step {
    int x, y;
    Log expected;
    PressElement** hover;
    bool hoverFlag;
  } steps[] = {
      {20, 20, {"first move 10,10"}, &first, true},
      {25, 20, {"first move 15,10"}, &first, true},
      // A disabled control: the hover element leaves but stays the hover element.
      {70, 20, {"first leave"}, &first, false},
      {120, 20, {"first leave", "third move 10,10"}, &third, true},
      {180, 80, {"third leave"}, nullptr, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
    log.clear();
    Move(dialog, s.x, s.y);
    Pump();
    EXPECT_EQ(log, s.expected);
    CLayerWnd* hover = dialog->GetHoverElement();
    EXPECT_EQ(hover, s.hover ? static_cast<CLayerWnd*>(*s.hover) : nullptr);
    if (hover) {
      EXPECT_EQ(hover->IsHover() != 0, s.hoverFlag);
    }
  }
}

// ---- Keys, the input lock and the layout request -----------------------------------

TEST_F(SkinDialogTest, InputLockSwallowsMouseMessagesButNotKeys) {
  Log& log = Fresh();
  PressElement* button = nullptr;
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) { button = Add(d, "button", {20, 20, 60, 50}, &log); });
  button->SetFocus();
  dialog->SetInputLocked(1);
  EXPECT_EQ(dialog->GetInputLock(), 1);
  Move(dialog, 30, 30);
  Click(dialog, 30, 30);
  Pump();
  EXPECT_TRUE(log.empty());
  t::KeyDown('A');
  Pump();
  EXPECT_EQ(log, (Log{"button key"}));
  dialog->SetInputLocked(0);
  log.clear();
  PauseBetweenClicks();
  Click(dialog, 30, 30);
  Pump();
  EXPECT_NE(std::find(log.begin(), log.end(), "button down 10,10"), log.end());
}

TEST_F(SkinDialogTest, EnterNeverEndsTheDialogAndOtherKeysReachTheFocus) {
  Log& log = Fresh();
  PressElement* button = nullptr;
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) { button = Add(d, "button", {20, 20, 60, 50}, &log); });
  button->SetFocus();
  ASSERT_EQ(::GetFocus(), dialog->GetSafeHwnd()) << "shown dialogs take the keyboard focus";
  t::KeyDown(VK_RETURN);
  Pump();
  EXPECT_TRUE(::IsWindowVisible(dialog->GetSafeHwnd()));
  EXPECT_TRUE(log.empty()) << "Enter is consumed before it reaches anything";
  t::KeyDown(VK_SPACE);
  Pump();
  EXPECT_EQ(log, (Log{"button key"}));
  EXPECT_EQ(::SendMessageW(dialog->GetSafeHwnd(), WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
  // F1's command does nothing.
  ::SendMessageW(dialog->GetSafeHwnd(), WM_COMMAND, 0xE146, 0);
  EXPECT_TRUE(::IsWindowVisible(dialog->GetSafeHwnd()));
}

TEST_F(SkinDialogTest, KeyboardLayoutRequestSwitchesTheLayoutAndIsConsumed) {
  TestDialog* dialog = Open(100, 60);
  HKL german = reinterpret_cast<HKL>(static_cast<uintptr_t>(0x04070407));
  MSG m{dialog->GetSafeHwnd(), WM_INPUTLANGCHANGEREQUEST, 0, reinterpret_cast<LPARAM>(german), 0, {0, 0}};
  EXPECT_TRUE(dialog->PreTranslateMessage(&m));
  EXPECT_EQ(t::CurrentKeyboardLayout(), german);
}

// ---- Activation, auto-hide and the tear-down ------------------------------------------

TEST_F(SkinDialogTest, DeactivationHidesAnAutoHideDialogAndDropsCaptureFocusAndHover) {
  struct Case {
    BOOL autoHide;
    bool visibleAfter;
  } cases[] = {{1, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.autoHide);
    Log& log = Fresh();
    PressElement* button = nullptr;
    TestDialog* other = Open(60, 40);
    ::SetWindowPos(other->GetSafeHwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    TestDialog* dialog = Open(200, 100, [&](TestDialog* d) {
      d->SetAutoHide(c.autoHide);
      button = Add(d, "button", {20, 20, 60, 50}, &log);
    });
    ASSERT_TRUE(::IsWindowVisible(dialog->GetSafeHwnd()));
    Move(dialog, 30, 30);
    Down(dialog, 30, 30);
    Pump();
    ASSERT_EQ(dialog->GetCaptureCtrl(), button);
    button->SetFocus();
    log.clear();
    ::SetActiveWindow(other->GetSafeHwnd());
    Pump();
    EXPECT_EQ(::IsWindowVisible(dialog->GetSafeHwnd()) != 0, c.visibleAfter);
    EXPECT_EQ(dialog->GetCaptureCtrl(), nullptr);
    EXPECT_EQ(dialog->GetFocusCtrl(), nullptr);
    EXPECT_FALSE(button->IsHover());
    EXPECT_NE(std::find(log.begin(), log.end(), "button killfocus"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "button leave"), log.end());
    t::LeftUp(0, 0);
    Pump();
    dialogs_.clear();
  }
}

// The mouse can be taken from a press without a deactivation: the dialog disabled alone
// (WM_CANCELMODE), another window's capture (a drop list's), or a cancel sent as such.
// The press ends there: the element hears it lost the mouse, and the moves and the
// release that follow reach it no more.
TEST_F(SkinDialogTest, ACaptureTakenMidPressEndsThePress) {
  const struct {
    const char* label;
    void (*cancel)(HWND dialog, HWND other);
  } cases[] = {
      {"the dialog disabled",
       [](HWND dialog, HWND) {
         ::EnableWindow(dialog, FALSE);
         ::EnableWindow(dialog, TRUE);
       }},
      {"another window's capture",
       [](HWND, HWND other) {
         ::SetCapture(other);
         ::ReleaseCapture();
       }},
      {"a cancel of the mouse mode", [](HWND dialog, HWND) { ::SendMessageW(dialog, WM_CANCELMODE, 0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Log& log = Fresh();
    PressElement* button = nullptr;
    TestDialog* other = Open(60, 40);
    ::SetWindowPos(other->GetSafeHwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    TestDialog* dialog = Open(200, 100, [&](TestDialog* d) { button = Add(d, "button", {20, 20, 60, 50}, &log); });
    Move(dialog, 30, 30);
    Down(dialog, 30, 30);
    Pump();
    ASSERT_EQ(dialog->GetCaptureCtrl(), button);
    ASSERT_EQ(::GetCapture(), dialog->GetSafeHwnd());
    const HWND active = ::GetActiveWindow();
    log.clear();
    c.cancel(dialog->GetSafeHwnd(), other->GetSafeHwnd());
    Pump();
    EXPECT_EQ(::GetActiveWindow(), active);  // no deactivation ended it
    EXPECT_EQ(dialog->GetCaptureCtrl(), nullptr);
    EXPECT_NE(::GetCapture(), dialog->GetSafeHwnd());
    EXPECT_EQ(log, Log{"button leave"});
    // The drag would go on outside the button, and the release there would end it
    // (only the hover's own leave may come).
    log.clear();
    Move(dialog, 120, 70);
    Move(dialog, 150, 80);
    Up(dialog, 150, 80);
    Pump();
    for (const std::string& heard : log) EXPECT_EQ(heard, "button leave");
    dialogs_.clear();
  }
}

class Counted : public PressElement {
 public:
  Counted(int* alive, Log* log) : PressElement("counted", log) { ++*(alive_ = alive); }
  ~Counted() override { --*alive_; }

 private:
  int* alive_;
};

TEST_F(SkinDialogTest, DestroyReleasesTheHandlerAndDeletesTreeAndTooltip) {
  int released = 0, alive = 0;
  Log& log = Fresh();
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) {
    d->SetHandler(new CountingHandler(&released));
    auto* panel = Add(d, "panel", {0, 0, 200, 100}, &log, 1);
    (new Counted(&alive, &log))->Create(RECT{10, 10, 30, 30}, panel, 0);
    (new Counted(&alive, &log))->Create(RECT{40, 10, 60, 30}, d, 0);
  });
  ASSERT_EQ(alive, 2);
  ASSERT_NE(dialog->GetToolTip(), nullptr);
  HWND tip = dialog->GetToolTip()->GetSafeHwnd();
  ASSERT_TRUE(::IsWindow(tip));
  dialog->DestroyWindow();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(dialog->GetHandler(), nullptr);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(dialog->GetChildCount(), 0);
  EXPECT_EQ(dialog->GetToolTip(), nullptr);
  EXPECT_FALSE(::IsWindow(tip));
  EXPECT_EQ(dialog->GetElement(), nullptr);
  dialogs_.clear();
  EXPECT_EQ(released, 1) << "released once";
}

// ---- The tooltip host ----------------------------------------------------------------

TEST_F(SkinDialogTest, ControlsRegisterWithTheDialogsTooltipWhichTheDialogRelaysTo) {
  CxSkinCtrl* control = nullptr;
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) {
    control = new CxSkinCtrl;
    control->SetLeft(20);
    control->SetTop(20);
    control->SetWidth(40);
    control->SetHeight(30);
    control->SetToolTip(u"Volume");
    control->SetParent(d);
    control->Create();
  });
  CxSkinToolTip* tip = dialog->GetToolTip();
  ASSERT_NE(tip, nullptr);
  ASSERT_EQ(ToolTipOf(control), tip);
  ASSERT_EQ(tip->Tools().size(), 1u);
  auto wait = [](int ms) {
    for (; ms > 0; ms -= 100) {
      platform::clock::Advance(100 * platform::clock::kMillisecond);
      Pump();
    }
  };
  Move(dialog, 30, 30);
  Pump();
  wait(600);
  EXPECT_TRUE(::IsWindowVisible(tip->GetSafeHwnd())) << "shown after the initial delay";
  dialog->SetToolTipEnabled(0);
  EXPECT_FALSE(dialog->IsToolTipRelayOn());
  EXPECT_FALSE(::IsWindowVisible(tip->GetSafeHwnd())) << "switching the relay off hides the tip";
  Move(dialog, 100, 80);
  Move(dialog, 35, 30);
  Pump();
  wait(1000);
  EXPECT_FALSE(::IsWindowVisible(tip->GetSafeHwnd())) << "no relay, no tip";
}

// ---- Private element messages -------------------------------------------------------

TEST_F(SkinDialogTest, ElementMessagesReachOnlyLiveElementsOfThisDialog) {
  Log& log = Fresh();
  PressElement* mine = nullptr;
  PressElement* nested = nullptr;
  PressElement* doomed = nullptr;
  TestDialog* dialog = Open(200, 100, [&](TestDialog* d) {
    mine = Add(d, "mine", {10, 10, 40, 40}, &log);
    auto* panel = Add(d, "panel", {50, 0, 200, 100}, &log, 1);
    nested = Add(panel, "nested", {10, 10, 40, 40}, &log);
    doomed = Add(d, "doomed", {150, 10, 190, 40}, &log);
  });
  PressElement* foreign = nullptr;
  Open(60, 40, [&](TestDialog* d) { foreign = Add(d, "foreign", {0, 0, 20, 20}, &log); });
  HWND h = dialog->GetSafeHwnd();
  int stackValue = 0;
  ::PostMessageW(h, 0x7E9, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(mine)), 11);
  ::PostMessageW(h, 0xBCF, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(nested)), 12);
  ::PostMessageW(h, 0x7E9, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(foreign)), 13);  // another dialog's
  ::PostMessageW(h, 0x7E9, reinterpret_cast<WPARAM>(&stackValue), 14);                       // forged
  ::PostMessageW(h, 0x7E9, 0x10, 15);                                                        // forged
  ::PostMessageW(h, 0x7E9, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(doomed)), 16);   // deleted below
  ::PostMessageW(h, 0x7E8, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(mine)), 17);     // below the range
  ::PostMessageW(h, 0xBD0, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(mine)), 18);     // above it
  delete doomed;
  Pump();
  EXPECT_EQ(mine->skinMessages, (std::vector<std::pair<UINT, LPARAM>>{{0x7E9, 11}}));
  EXPECT_EQ(nested->skinMessages, (std::vector<std::pair<UINT, LPARAM>>{{0xBCF, 12}}));
  EXPECT_TRUE(foreign->skinMessages.empty());
}

TEST(LiveObjectsTest, RecordsFollowElementLifetimesAndHandlerBindings) {
  auto* element = new CLayerWnd;
  const WPARAM value = reinterpret_cast<WPARAM>(element);
  EXPECT_EQ(FindLiveElement(value), element);
  delete element;
  EXPECT_EQ(FindLiveElement(value), nullptr);
  EXPECT_EQ(FindLiveElement(0), nullptr);

  int released = 0;
  auto* handler = new CountingHandler(&released);
  const WPARAM h = reinterpret_cast<WPARAM>(static_cast<IHandler*>(handler));
  EXPECT_EQ(FindBoundHandler(h), nullptr) << "not bound yet";
  {
    CxSkinObject first, second;
    first.SetHandler(handler);
    second.SetHandler(handler);
    EXPECT_EQ(FindBoundHandler(h), handler);
    second.SetHandler(nullptr);
    EXPECT_EQ(FindBoundHandler(h), handler) << "still bound once";
  }
  EXPECT_EQ(released, 1);
  EXPECT_EQ(FindBoundHandler(h), nullptr);
}

}  // namespace
