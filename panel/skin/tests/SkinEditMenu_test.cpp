// The text box's edit menu end to end on the headless back end: a right click on the
// box asks the bound handler for its menu, the handler's edit menu loads
// "MenuTextBox.skn" through the markup controller into a real menu beside the box,
// and clicking an item runs the command in the box (clipboard included); a password
// box offers no Copy or Cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MenuFixture.h"
#include "SkinEditMenu.h"
#include "SkinShell.h"
#include "SkinTextBox.h"
#include "SknController.h"

using skin_test::MenuFixture;
using skin_test::TestDialog;
namespace t = platform::win32::test;

namespace {

// The application shell as far as the edit menu needs it: the skin folder and loads
// through a markup controller.
class Shell : public ISkinShell {
 public:
  Shell() : previous_(GetSkinShell()) { SetSkinShell(this); }
  ~Shell() override {
    if (controller) controller->Release();
    SetSkinShell(previous_);
  }
  std::u16string TranslateText(const std::u16string& text) override { return text; }
  std::u16string ResolveSkinPath(const std::u16string& path) override { return u"C:\\" + path; }
  std::u16string SkinFolder() override { return u"C:\\"; }
  std::u16string DataFolder() override { return u"C:\\"; }
  std::u16string ProgramFolder() override { return u"C:\\"; }
  int ScreenDpi() override { return 96; }
  IHandler* CreateHandler(const std::u16string&) override { return nullptr; }
  int AttachChildDialog(CWnd*) override { return 0; }
  int DetachChildDialog(CWnd*) override { return 0; }
  int LoadMarkupInto(const std::u16string& path, IxSkinObject* target) override {
    if (!controller) controller = CSknController::Create();
    return controller->LoadInto(path.c_str(), target, nullptr);
  }
  CSknController* controller = nullptr;

 private:
  ISkinShell* previous_;
};

// The handler of the dialog: its text boxes' menu requests go to its edit menu, as the
// application's handler base does.
class EditHandler : public IHandler, public IxSkinTextBoxListener {
 public:
  EditHandler(CLayerWnd** scope, std::vector<std::string>* log) : scope_(scope), log_(log) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
  int OnTextBoxEnter(const std::u16string&, const std::u16string&) override { return 0; }
  int OnTextBoxMenu(const std::u16string& name) override { return menu.Open(*scope_, name); }
  int OnTextBoxCaretTick(const std::u16string&) override { return 1; }
  int OnTextBoxKillFocus(const std::u16string& name, const std::u16string&) override {
    log_->push_back("killfocus " + std::string(name.begin(), name.end()));
    return 1;
  }
  CxTextBoxEditMenu menu;

 private:
  CLayerWnd** scope_;
  std::vector<std::string>* log_;
};

std::u16string ClipboardText() {
  std::u16string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const char16_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void EmptyTheClipboard() {
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
}

class EditMenuTest : public MenuFixture {
 protected:
  void SetUp() override {
    MenuFixture::SetUp();
    WriteFile("DesignDictResource.skn", "<ResourceDictionary><Control/></ResourceDictionary>");
    std::string items;
    for (const char* name : {"TextBox_Cut", "TextBox_Copy", "TextBox_Paste", "TextBox_Delete", "TextBox_SelectAll"})
      items += std::string("<SkinMenuItem Name=\"") + name + "\" Content=\"" + (name + 8) + "\" Height=\"20\"/>";
    WriteFile("MenuTextBox.skn", "<SkinMenu Margin.Item=\"0,0,0,0\">" + items + "</SkinMenu>");
    EmptyTheClipboard();
  }
  void TearDown() override {
    EmptyTheClipboard();
    MenuFixture::TearDown();
  }

  // A dialog with the box "Edit" at (10, 10), 200 x 24, and the handler bound to it.
  CxSkinTextBox* OpenBox(const std::u16string& text, bool password = false) {
    CxSkinTextBox* made = nullptr;
    dialog_ = Open(240, 60, [&](TestDialog* d) {
      scope_ = d;
      handler_ = new EditHandler(&scope_, &log_);
      d->SetHandler(handler_);
      auto* box = new CxSkinTextBox;
      box->SetName(u"Edit");
      box->SetLeft(10);
      box->SetTop(10);
      box->SetWidth(200);
      box->SetHeight(24);
      box->SetForegroundColor(0xFF000000);
      box->SetPassword(password ? 1 : 0);
      box->SetParent(d);
      box->Create();
      made = box;
    });
    made->SetText(text, 1);
    return made;
  }
  // A right click in the box at (x, y) of the box.
  CxSkinMenu* RightClick(int x, int y) {
    const POINT p = At(dialog_, 10 + x, 10 + y);
    t::RightDown(p.x, p.y);
    t::RightUp(p.x, p.y);
    Pump();
    return handler_->menu.GetMenu();
  }
  static int Flags(CxSkinMenu* menu, int index) {
    return static_cast<CxSkinMenuItem*>(menu->GetItem(index))->GetFlags();
  }
  // Enabled (0) or disabled (2) for Cut, Copy, Paste, Delete, Select all.
  static std::vector<int> Offered(CxSkinMenu* menu) {
    std::vector<int> flags;
    for (int i = 0; i < menu->GetItemCount(); ++i) flags.push_back(Flags(menu, i));
    return flags;
  }
  void Choose(CxSkinMenu* menu, int index) {
    MoveIn(menu, 40, 20 * index + 10);
    ClickIn(menu, 40, 20 * index + 10);
  }

  Shell shell_;
  CWnd* dialog_ = nullptr;
  CLayerWnd* scope_ = nullptr;
  EditHandler* handler_ = nullptr;
};

TEST_F(EditMenuTest, RightClickOpensTheMenuBesideTheBoxAndItsCommandsReachTheBox) {
  CxSkinTextBox* box = OpenBox(u"hello world");
  box->SetCaretPosition(6, 0);
  CxSkinMenu* menu = RightClick(30, 12);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(Visible(menu));
  ASSERT_EQ(menu->GetItemCount(), 5);
  EXPECT_EQ(handler_->menu.GetBoxName(), u"Edit");
  // Nothing on the clipboard: no Paste.
  EXPECT_EQ(Offered(menu), (std::vector<int>{0, 0, 2, 0, 0}));
  // Opened at the click, with the box as the focus element and the selection kept.
  const RECT placed = Screen(menu);
  const POINT click = At(dialog_, 40, 22);
  EXPECT_EQ(placed.left, click.x);
  EXPECT_EQ(placed.top, click.y);
  EXPECT_EQ(box->GetCaret(), 6);
  EXPECT_EQ(box->GetAnchor(), 0);

  Choose(menu, 0);
  EXPECT_FALSE(Visible(menu));
  EXPECT_EQ(box->GetText(), u"world");
  EXPECT_EQ(ClipboardText(), u"hello ");
  EXPECT_TRUE(box->IsFocused());
  EXPECT_TRUE(handler_->menu.GetBoxName().empty());

  // Now Paste is offered and Cut and Copy are not (no selection).
  box->SetCaretPosition(0, 0);
  menu = RightClick(30, 12);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Offered(menu), (std::vector<int>{2, 2, 0, 0, 0}));
  Choose(menu, 2);
  EXPECT_EQ(box->GetText(), u"hello world");

  menu = RightClick(30, 12);
  Choose(menu, 4);
  EXPECT_EQ(box->GetAnchor(), 0);
  EXPECT_EQ(box->GetCaret(), 11);
  menu = RightClick(30, 12);
  EXPECT_EQ(Offered(menu), (std::vector<int>{0, 0, 0, 0, 0}));
  Choose(menu, 3);
  EXPECT_EQ(box->GetText(), u"");
}

TEST_F(EditMenuTest, ClosingWithoutAChoiceTellsTheBoxItLostTheFocus) {
  CxSkinTextBox* box = OpenBox(u"text");
  CxSkinMenu* menu = RightClick(30, 12);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(Visible(menu));
  log_.clear();
  ClickIn(dialog_, 230, 50);
  EXPECT_FALSE(Visible(menu));
  EXPECT_TRUE(handler_->menu.GetBoxName().empty());
  EXPECT_FALSE(box->IsFocused());
  EXPECT_NE(std::find(log_.begin(), log_.end(), "killfocus Edit"), log_.end());
  EXPECT_EQ(box->GetText(), u"text");
}

TEST_F(EditMenuTest, APasswordBoxOffersNoCopyOrCut) {
  CxSkinTextBox* box = OpenBox(u"secret", true);
  box->SetCaretPosition(6, 0);
  CxSkinMenu* menu = RightClick(30, 12);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Offered(menu), (std::vector<int>{2, 2, 2, 0, 0}));
  // The disabled items cannot be chosen; the menu stays open and nothing is copied.
  Choose(menu, 1);
  EXPECT_TRUE(Visible(menu));
  Choose(menu, 0);
  EXPECT_TRUE(Visible(menu));
  EXPECT_EQ(ClipboardText(), u"");
  EXPECT_EQ(box->GetText(), u"secret");
  // Delete still works on the selection.
  Choose(menu, 3);
  EXPECT_EQ(box->GetText(), u"");
}

TEST_F(EditMenuTest, ARequestForAnUnknownBoxOpensNothing) {
  OpenBox(u"text");
  EXPECT_EQ(handler_->menu.Open(scope_, u"Other"), 0);
  EXPECT_EQ(handler_->menu.GetMenu(), nullptr);
  // A command for no open menu reaches nobody.
  EXPECT_EQ(handler_->menu.OnMenuCommand(u"", 5, u"TextBox_Delete"), 0);
}

}  // namespace
