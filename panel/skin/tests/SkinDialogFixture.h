// A skin dialog on the headless back end for the dialog tests: a modeless dialog from
// template 201 whose frame and children a test builds at WM_INITDIALOG, the message
// loop as MFC runs it (each message offered to the window's PreTranslateMessage
// first), and input given as a person gives it, in the dialog's client coordinates.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SkinDialog.h"
#include "SkinListeners.h"
#include "SkinTestRoot.h"
#include "platform/clock.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/win32_test.h"

namespace skin_test {

// A handler that counts what reaches it.
class CountingHandler : public IHandler {
 public:
  explicit CountingHandler(int* released = nullptr, int* refreshed = nullptr)
      : released_(released), refreshed_(refreshed) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {
    if (refreshed_) ++*refreshed_;
  }
  void Release() override {
    if (released_) ++*released_;
    delete this;
  }

 private:
  int* released_;
  int* refreshed_;
};

// An element that takes the dialog's capture on a press, as controls do, and records
// the private messages addressed to it.
class PressElement : public RecordingElement {
 public:
  using RecordingElement::RecordingElement;
  void OnLButtonDown(UINT f, POINT p) override {
    SetCapture();
    RecordingElement::OnLButtonDown(f, p);
  }
  LRESULT OnSkinMessage(UINT message, LPARAM lParam, int) override {
    skinMessages.push_back({message, lParam});
    return 0;
  }
  std::vector<std::pair<UINT, LPARAM>> skinMessages;
};

template <class Dialog>
class Built : public Dialog {
 public:
  template <class... Args>
  explicit Built(Args... args) : Dialog(args...) {}
  BOOL OnInitDialog() override {
    const BOOL answer = Dialog::OnInitDialog();
    if (build) build(this);
    return answer;
  }
  std::function<void(Built*)> build;
};

using TestDialog = Built<CxSkinDialog>;

class DialogFixture : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    platform::win32::test::SetSystemMetric(SM_CXSCREEN, 800);
    platform::win32::test::SetSystemMetric(SM_CYSCREEN, 600);
  }
  void TearDown() override {
    dialogs_.clear();
    Pump();
    GdiplusFixture::TearDown();
  }

  // A shown modeless dialog of `width` x `height` (centred on the 800 x 600 screen),
  // with the children `build` adds, fully painted.
  TestDialog* Open(int width, int height, std::function<void(TestDialog*)> build = nullptr) {
    auto dialog = std::make_unique<TestDialog>(201u, static_cast<CWnd*>(nullptr));
    dialog->build = [width, height, build](TestDialog* d) {
      d->SetFrameSize(width, height);
      d->CreateFrame();
      if (build) build(d);
    };
    EXPECT_TRUE(dialog->Create(201u, nullptr));
    ::ShowWindow(dialog->GetSafeHwnd(), SW_SHOW);
    dialog->Invalidate(1);
    Pump();
    dialogs_.push_back(std::move(dialog));
    return static_cast<TestDialog*>(dialogs_.back().get());
  }

  // An element of the root, filled with a colour so that the mouse reaches it.
  template <class Element = PressElement>
  static Element* Add(CLayerWnd* parent, const std::string& name, RECT rect, std::vector<std::string>* log,
                      BOOL container = 0) {
    auto* element = new Element(name, log, container, RGB(0x30, 0x60, 0x90));
    element->Create(rect, parent, 0);
    return element;
  }

  // MFC's message loop, until the queue is empty.
  static void Pump() {
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      bool handled = false;
      if (CWnd* w = CWnd::FromHandlePermanent(m.hwnd)) handled = w->PreTranslateMessage(&m) != FALSE;
      if (!handled) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }

  static RECT WindowRect(CWnd* dialog) {
    RECT r;
    ::GetWindowRect(dialog->GetSafeHwnd(), &r);
    return r;
  }
  // Screen point of the dialog's client point.
  static POINT At(CWnd* dialog, int x, int y) {
    const RECT r = WindowRect(dialog);
    return POINT{r.left + x, r.top + y};
  }
  static void Move(CWnd* d, int x, int y) {
    const POINT p = At(d, x, y);
    platform::win32::test::MouseMove(p.x, p.y);
  }
  static void Down(CWnd* d, int x, int y) {
    const POINT p = At(d, x, y);
    platform::win32::test::LeftDown(p.x, p.y);
  }
  static void Up(CWnd* d, int x, int y) {
    const POINT p = At(d, x, y);
    platform::win32::test::LeftUp(p.x, p.y);
  }
  static void Click(CWnd* d, int x, int y) {
    Down(d, x, y);
    Up(d, x, y);
  }
  // A person's pause between two clicks on one spot, longer than the double-click time:
  // the dialog class asks for double clicks, so the next press is a click of its own.
  static void PauseBetweenClicks() {
    platform::clock::Advance((static_cast<platform::clock::Nanos>(::GetDoubleClickTime()) + 1) *
                             platform::clock::kMillisecond);
  }
  static uint32_t Shown(CWnd* d, int x, int y) {
    return platform::win32::gdi::test::LayeredImageOf(d->GetSafeHwnd()).Shown(x, y);
  }

  // The log of the elements: it outlives the dialogs, whose tear-down still reports.
  std::vector<std::string>& Fresh() {
    log_.clear();
    return log_;
  }

  std::vector<std::string> log_;
  std::vector<std::unique_ptr<CxSkinDialog>> dialogs_;
};

}  // namespace skin_test
