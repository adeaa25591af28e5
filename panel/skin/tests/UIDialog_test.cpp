// The application dialog base: the markup load at WM_INITDIALOG and IDCANCEL when it
// fails or binds no handler, the main dialog's list of child dialogs, the named
// parameters, re-showing, and the private messages 1125, 1126 and 1133 with values
// that name live handlers and elements, dead ones, and forged ones.
#include "UIDialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SkinCtrl.h"
#include "SkinDialogFixture.h"
#include "SkinShell.h"
#include "platform/win32_test.h"

using skin_test::CountingHandler;
using skin_test::DialogFixture;

namespace {

using UITestDialog = skin_test::Built<CUIDialog>;

// The application shell as far as the dialogs use it: the markup load is scripted.
class ScriptedShell : public ISkinShell {
 public:
  ScriptedShell() : previous_(GetSkinShell()) { SetSkinShell(this); }
  ~ScriptedShell() override { SetSkinShell(previous_); }
  std::u16string TranslateText(const std::u16string& text) override { return text; }
  std::u16string ResolveSkinPath(const std::u16string& path) override { return path; }
  std::u16string SkinFolder() override { return u"C:\\"; }
  std::u16string DataFolder() override { return u"C:\\"; }
  std::u16string ProgramFolder() override { return u"C:\\"; }
  int ScreenDpi() override { return 96; }
  IHandler* CreateHandler(const std::u16string&) override { return nullptr; }
  int AttachChildDialog(CWnd* dialog) override {
    attached.push_back(dialog);
    return 0;
  }
  int DetachChildDialog(CWnd* dialog) override {
    detached.push_back(dialog);
    return 0;
  }
  CWnd* MainDialog() override { return mainDialog; }
  int LoadMarkupInto(const std::u16string& path, IxSkinObject* target) override {
    loads.push_back(path);
    return load ? load(target) : 0;
  }

  std::function<int(IxSkinObject*)> load;
  std::vector<std::u16string> loads;
  std::vector<CWnd*> attached, detached;
  CWnd* mainDialog = nullptr;

 private:
  ISkinShell* previous_;
};

// A control that counts its redraws.
class RedrawCtrl : public CxSkinCtrl {
 public:
  void Redraw(BOOL full) override {
    ++redraws;
    CxSkinCtrl::Redraw(full);
  }
  int redraws = 0;
};

RedrawCtrl* AddCtrl(CLayerWnd* parent, RECT box) {
  auto* control = new RedrawCtrl;
  control->SetLeft(box.left);
  control->SetTop(box.top);
  control->SetWidth(box.right - box.left);
  control->SetHeight(box.bottom - box.top);
  control->Create(box, parent, 1);
  return control;
}

class UIDialogTest : public DialogFixture {
 protected:
  // A modeless application dialog with `path` as its markup, built (frame and
  // children) by `build` before the load.
  UITestDialog* OpenUI(const std::u16string& path, std::function<void(UITestDialog*)> build = nullptr) {
    auto dialog = std::make_unique<UITestDialog>(201u, static_cast<CWnd*>(nullptr));
    dialog->SetMarkupPath(path);
    dialog->build = std::move(build);
    EXPECT_TRUE(dialog->Create(201u, nullptr));
    UITestDialog* raw = dialog.get();
    dialogs_.push_back(std::move(dialog));
    return raw;
  }
  // What the markup's window element does for a dialog: frame it and bind a handler.
  std::function<int(IxSkinObject*)> Binding(int* released, int* refreshed, int answer = 1) {
    return [=](IxSkinObject* target) {
      auto* dialog = dynamic_cast<CxSkinDialog*>(target);
      EXPECT_NE(dialog, nullptr);
      dialog->SetFrameSize(80, 50);
      dialog->CreateFrame();
      dialog->SetHandler(new CountingHandler(released, refreshed));
      return answer;
    };
  }

  ScriptedShell shell_;
};

TEST_F(UIDialogTest, LoadAtInitAndCancelWhenItFailsOrBindsNoHandler) {
  struct Case {
    const char* label;
    std::u16string path;
    int answer;
    bool bind;
    size_t loads;
    INT_PTR result;  // -1: still open
    int refreshes;
  } cases[] = {
      {"loads and binds", u"C:\\Good.skn", 1, true, 1, -1, 1},
      {"the load fails", u"C:\\Missing.skn", 0, false, 1, IDCANCEL, 0},
      {"loads without a handler", u"C:\\NoHandler.skn", 1, false, 1, IDCANCEL, 0},
      {"fails after binding", u"C:\\Half.skn", 0, true, 1, IDCANCEL, 0},
      {"no markup path", u"", 1, true, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int released = 0, refreshed = 0;
    shell_.loads.clear();
    shell_.load = c.bind ? Binding(&released, &refreshed, c.answer) : [&](IxSkinObject*) { return c.answer; };
    UITestDialog dialog(201u, nullptr);
    dialog.SetMarkupPath(c.path);
    // A modal run ends only through IDCANCEL; a dialog that stays open is ended by
    // the test once its initialisation is through.
    dialog.build = [&](UITestDialog* d) {
      if (c.result == -1) ::PostMessageW(d->GetSafeHwnd(), WM_COMMAND, IDOK, 0);
    };
    const INT_PTR result = dialog.DoModal();
    EXPECT_EQ(result, c.result == -1 ? IDOK : c.result);
    EXPECT_EQ(shell_.loads.size(), c.loads);
    if (c.loads) {
      EXPECT_EQ(shell_.loads[0], c.path);
    }
    EXPECT_EQ(refreshed, c.refreshes);
    EXPECT_EQ(released, c.bind && c.loads ? 1 : 0) << "released with the window";
  }
}

TEST_F(UIDialogTest, ChildDialogsRegisterWithTheMainDialogButItDoesNotWithItself) {
  CWnd mainStandIn;
  shell_.mainDialog = &mainStandIn;
  UITestDialog* child = OpenUI(u"");
  ASSERT_EQ(shell_.attached, (std::vector<CWnd*>{child}));
  child->DestroyWindow();
  EXPECT_EQ(shell_.detached, (std::vector<CWnd*>{child}));

  shell_.attached.clear();
  shell_.detached.clear();
  auto main = std::make_unique<UITestDialog>(201u, static_cast<CWnd*>(nullptr));
  shell_.mainDialog = main.get();
  ASSERT_TRUE(main->Create(201u, nullptr));
  main->DestroyWindow();
  EXPECT_TRUE(shell_.attached.empty());
  EXPECT_TRUE(shell_.detached.empty());

  // A dialog deleted with its window open leaves the list too.
  shell_.mainDialog = &mainStandIn;
  shell_.attached.clear();
  auto deleted = std::make_unique<UITestDialog>(201u, static_cast<CWnd*>(nullptr));
  ASSERT_TRUE(deleted->Create(201u, nullptr));
  CWnd* const gone = deleted.get();
  deleted.reset();
  EXPECT_EQ(shell_.detached, (std::vector<CWnd*>{gone}));
  shell_.attached.clear();
  shell_.detached.clear();

  shell_.mainDialog = nullptr;  // before the main dialog exists
  OpenUI(u"")->DestroyWindow();
  EXPECT_TRUE(shell_.attached.empty());
  EXPECT_TRUE(shell_.detached.empty());
}

TEST_F(UIDialogTest, ParametersAndReshow) {
  UITestDialog* dialog = OpenUI(u"");
  dialog->SetParam(u"Name", u"first");
  dialog->SetParam(u"Name", u"second");
  dialog->SetParam(u"Other", u"x");
  EXPECT_EQ(dialog->GetParam(u"Name"), u"second");
  EXPECT_EQ(dialog->GetParam(u"Missing"), u"");
  dialog->ClearParams();
  EXPECT_EQ(dialog->GetParam(u"Other"), u"");

  dialog->SetFrameSize(80, 50);
  dialog->CreateFrame();
  EXPECT_EQ(dialog->ReshowAndRedraw(), 0) << "hidden";
  ::ShowWindow(dialog->GetSafeHwnd(), SW_SHOWNOACTIVATE);
  const RECT before = WindowRect(dialog);
  const int pushes = platform::win32::gdi::test::LayeredImageOf(dialog->GetSafeHwnd()).pushes;
  EXPECT_EQ(dialog->ReshowAndRedraw(), 1);
  EXPECT_TRUE(::IsWindowVisible(dialog->GetSafeHwnd()));
  EXPECT_EQ(WindowRect(dialog).left, before.left);
  EXPECT_EQ(platform::win32::gdi::test::LayeredImageOf(dialog->GetSafeHwnd()).pushes, pushes + 1);
}

// A handler whose refresh fails with a CException.
class FailingRefresh : public CountingHandler {
 public:
  using CountingHandler::CountingHandler;
  void Refresh() override {
    CountingHandler::Refresh();
    AfxThrowInvalidArgException();
  }
};

// A refresh that throws is reported and freed; the dialog's initialisation goes on
// (it is centred and stays open), and a later refresh message is handled the same.
TEST_F(UIDialogTest, FailingRefreshIsReportedAndTheDialogGoesOn) {
  namespace t = platform::win32::test;
  t::SetMessageBoxAnswer(IDOK);
  const size_t boxes = t::MessageBoxes().size();
  int released = 0, refreshed = 0;
  shell_.load = [&](IxSkinObject* target) {
    auto* dialog = dynamic_cast<CxSkinDialog*>(target);
    dialog->SetFrameSize(80, 50);
    dialog->CreateFrame();
    dialog->SetHandler(new FailingRefresh(&released, &refreshed));
    return 1;
  };
  UITestDialog* dialog = OpenUI(u"C:\\A.skn");
  Pump();
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(t::MessageBoxes().size(), boxes + 1);
  ASSERT_TRUE(::IsWindow(dialog->GetSafeHwnd())) << "not cancelled";
  RECT r;
  ::GetWindowRect(dialog->GetSafeHwnd(), &r);
  RECT work;
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ((r.left + r.right) / 2, (work.left + work.right) / 2) << "centred after the failed refresh";
  ::PostMessageW(dialog->GetSafeHwnd(), 1125, reinterpret_cast<WPARAM>(dialog->GetHandler()), 0);
  ::PostMessageW(dialog->GetSafeHwnd(), WM_NULL, 0, 0);
  Pump();
  EXPECT_EQ(refreshed, 2);
  EXPECT_EQ(t::MessageBoxes().size(), boxes + 2);
  // The handler is released with its window, while the counters it reports to live.
  dialog->DestroyWindow();
  Pump();
  EXPECT_EQ(released, 1);
}

TEST_F(UIDialogTest, PrivateMessagesUseOnlyLiveHandlersAndElements) {
  int released = 0, refreshed = 0, otherRefreshed = 0;
  shell_.load = Binding(&released, &refreshed);
  RedrawCtrl *mine = nullptr, *nested = nullptr, *doomed = nullptr, *foreign = nullptr;
  UITestDialog* dialog = OpenUI(u"C:\\A.skn", [&](UITestDialog* d) {
    mine = AddCtrl(d, {5, 5, 20, 20});
    auto* panel = new CLayerWnd;
    panel->Create(RECT{30, 0, 80, 50}, d, 0);
    nested = AddCtrl(panel, {5, 5, 20, 20});
    doomed = AddCtrl(d, {60, 30, 70, 40});
  });
  shell_.load = Binding(&released, &otherRefreshed);
  UITestDialog* other = OpenUI(u"C:\\B.skn", [&](UITestDialog* d) { foreign = AddCtrl(d, {5, 5, 20, 20}); });
  Pump();
  ASSERT_EQ(refreshed, 1);  // at initialisation
  ASSERT_EQ(otherRefreshed, 1);
  IHandler* otherHandler = other->GetHandler();
  auto* unbound = new CountingHandler(nullptr, &refreshed);

  HWND h = dialog->GetSafeHwnd();
  auto value = [](void* p) { return reinterpret_cast<WPARAM>(p); };
  int stackValue = 0;
  struct Post {
    UINT message;
    WPARAM wParam;
  } posts[] = {
      {1125, value(static_cast<IHandler*>(dialog->GetHandler()))},
      {1125, value(otherHandler)},  // a bound handler of another dialog: refreshed too
      {1125, value(static_cast<IHandler*>(unbound))},
      {1125, value(&stackValue)},
      {1125, 0},
      {1126, value(static_cast<CLayerWnd*>(mine))},
      {1126, value(static_cast<CLayerWnd*>(nested))},
      {1126, value(static_cast<CLayerWnd*>(foreign))},  // another dialog's control
      {1126, value(static_cast<CLayerWnd*>(doomed))},
      {1133, value(static_cast<CLayerWnd*>(foreign))},  // redrawn regardless of its dialog
      {1133, value(static_cast<CLayerWnd*>(doomed))},
      {1133, value(&stackValue)},
      {1133, 0x10},
      {1126, 0},
  };
  for (const Post& p : posts) ::PostMessageW(h, p.message, p.wParam, 0);
  delete doomed;  // its posts are still queued
  Pump();
  EXPECT_EQ(refreshed, 2);
  EXPECT_EQ(otherRefreshed, 2);
  EXPECT_EQ(mine->redraws, 1);
  EXPECT_EQ(nested->redraws, 1);
  EXPECT_EQ(foreign->redraws, 1) << "1126 ignores it, 1133 redraws it";

  // A handler released with its dialog is no longer bound: its refresh is ignored.
  const WPARAM gone = value(otherHandler);
  other->DestroyWindow();
  ::PostMessageW(h, 1125, gone, 0);
  Pump();
  EXPECT_EQ(otherRefreshed, 2);
  unbound->Release();
}

}  // namespace
