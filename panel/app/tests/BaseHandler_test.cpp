// The handler base on the headless back end: controls found depth first by name and
// by id, the edit menu of a text box from the default skin's "MenuTextBox.skn", the
// caret tick and the endpoint events posted to the host, a panel re-translated both
// ways on the default skin's languages, and the effect switches against the
// configuration-library stand-in.
#include "BaseHandler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DriverInstance.h"
#include "LumetraApp.h"
#include "MainHandlerInterface.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinPanel.h"
#include "SkinProgramFixture.h"
#include "SkinStatic.h"
#include "SkinTextBox.h"
#include "devcfglink/devcfglink_test.h"
#include "hidcfglink/hidcfglink_test.h"
#include "platform/testing.h"

namespace {

using namespace skin_program;
namespace dc = testbench::devcfglink;
namespace gt = platform::win32::gdi::test;
namespace t = platform::win32::test;

// A page handler: what the base's defaults pass on to it.
class Page : public CBaseHandler {
 public:
  // The name matters to the endpoint events: its leading words, such as "Speaker" or "MicIn",
  // select the endpoint type that is posted.
  explicit Page(std::u16string name = u"SpeakerEQHandler") { m_name = std::move(name); }
  // Records which box ended its editing, so that a test can tell this call from a mere closing of
  // the menu.
  int OnTextBoxKillFocus(const std::u16string& name, const std::u16string&) override {
    editEnded.push_back(name);
    return 1;
  }
  std::vector<std::u16string> editEnded;
};

// The main window's handler as the switches see it: the notices it hears.
class Owner : public CBaseHandler, public IMainHandler {
 public:
  // The vector belongs to the test and must outlive this handler, which the window owns.
  explicit Owner(std::vector<std::string>* notices) : notices_(notices) {}
  void ShowInfoDialog() override {}
  void ShowSettingsDialog() override {}
  void RestoreMainWindow() override {}
  void MinimizeMainWindow() override {}
  void CloseMainWindow() override {}
  void ShowAsioPanel() override {}
  int OnEvent(unsigned int, unsigned int, std::intptr_t) override { return 0; }
  void OpenLink(const std::u16string&) override {}
  void ShowSidePanel(int, int) override {}
  void OnPropertyChanged(const char16_t* name, int notify) override {
    // Joined as "Enable_ENC_LFX 1", the form in which the table of switches lists its expected
    // notices.
    notices_->push_back(Ascii(name) + " " + std::to_string(notify));
  }
  CSoundPlayer* GetTestSoundPlayer() override { return nullptr; }

 private:
  std::vector<std::string>* notices_;
};

// Makes a named control under `parent`. The default rectangle is enough for tests that search by
// name or id and never look at positions.
template <class Control = CxSkinStatic>
Control* Add(CLayerWnd* parent, const std::u16string& name, int id, RECT rect = RECT{0, 0, 10, 10}) {
  auto* control = new Control;
  control->SetName(name);
  control->Create(rect, parent, id);
  return control;
}

class BaseHandlerTest : public ProgramFixture {
 protected:
  // A shown dialog of that size with `owner` bound (owned from here on) and a page's
  // panel filling it.
  CxSkinDialog* Window(IHandler* owner, int width = 240, int height = 80) {
    // The frame size is set before the frame is created and the handler bound before the window is
    // shown. The returned pointer stays good only while `dialogs_` holds the dialog.
    auto dialog = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
    EXPECT_TRUE(dialog->Create(201u, nullptr));
    dialog->SetFrameSize(width, height);
    dialog->CreateFrame();
    if (owner) dialog->SetHandler(owner);
    ::ShowWindow(dialog->GetSafeHwnd(), SW_SHOWNOACTIVATE);
    dialogs_.push_back(std::move(dialog));
    return dialogs_.back().get();
  }
  // Turns a point of the window into the screen coordinates the simulated mouse takes: with the
  // window at (100, 50), the point (150, 30) becomes (250, 80).
  static POINT ScreenOf(CWnd* w, int x, int y) {
    RECT r;
    ::GetWindowRect(w->GetSafeHwnd(), &r);
    return POINT{r.left + x, r.top + y};
  }
  // Takes at most one message of exactly this kind off the queue, so a second call sees the next
  // one. When there is none, `wParam` keeps its old value.
  static bool Posted(HWND hwnd, UINT message, WPARAM* wParam) {
    MSG m;
    if (!PeekMessageW(&m, hwnd, message, message, PM_REMOVE)) return false;
    *wParam = m.wParam;
    return true;
  }
};

// ---- Finding controls -----------------------------------------------------------

TEST_F(BaseHandlerTest, ControlsAreFoundDepthFirstByNameAndById) {
  CLayerWnd root;
  // root: [Group(container, id 9): [Inner(container): [Twin id 3]]], Twin id 4,
  //       plain element: [Hidden id 5], Other id 6
  auto* group = Add<CxSkinPanel>(&root, u"Group", 9);
  auto* inner = Add<CxSkinPanel>(group, u"Inner", 8);
  CxSkinCtrl* deep = Add(inner, u"Twin", 3);
  CxSkinCtrl* shallow = Add(&root, u"Twin", 4);
  // A bare element between the root and "Hidden": the search goes down only through skin controls,
  // so it has to stop here.
  auto* plain = new CLayerWnd;
  plain->Create(RECT{0, 0, 5, 5}, &root, 0);
  Add(plain, u"Hidden", 5);
  Add(&root, u"Other", 6);

  Page page;
  EXPECT_EQ(page.FindControl(u"Twin"), nullptr);  // no panel yet
  EXPECT_EQ(page.GetControlNameById(3), u"");
  page.SetPanel(&root);
  // The later sibling is shallower, the one inside the first container still wins.
  EXPECT_EQ(page.FindControl(u"Twin"), deep);
  EXPECT_EQ(page.FindControl(u"Inner"), inner);
  EXPECT_EQ(page.FindControl(u"twin"), nullptr);
  EXPECT_EQ(page.FindControl(u"Twin "), nullptr);
  // Below an element that is no skin control nothing is found.
  EXPECT_EQ(page.FindControl(u"Hidden"), nullptr);
  EXPECT_EQ(page.FindControl(u"Other")->GetId(), 6);

  // Only leaf controls answer by id. The containers 9 and 8 give an empty name, 5 lies below the
  // plain element, and 7 does not exist.
  const struct {
    int id;
    const char16_t* name;
  } ids[] = {{3, u"Twin"}, {4, u"Twin"}, {6, u"Other"}, {9, u""}, {8, u""}, {5, u""}, {7, u""}};
  for (const auto& c : ids) EXPECT_EQ(page.GetControlNameById(c.id), c.name) << c.id;
  shallow->SetId(3);
  EXPECT_EQ(shallow->GetId(), 4);  // the element id, not the markup id, is compared
  // The root is a local object, so its children are destroyed while it still exists.
  root.DestroyChildren();
}

// ---- The edit menu --------------------------------------------------------------

class EditMenuTest : public BaseHandlerTest {
 protected:
  // Builds a 300 by 200 window with one text box, whose page handler is both the window's handler
  // and the one that searches its controls. The window owns the page, so the fixture never deletes
  // it.
  void SetUp() override {
    BaseHandlerTest::SetUp();
    // Whether Paste is greyed depends on the clipboard, so text left there by an earlier test
    // would change the result.
    EmptyClipboardNow();
    page_ = new Page;
    dialog_ = Window(page_, 300, 200);
    page_->SetPanel(dialog_);
    box_ = new CxSkinTextBox;
    box_->SetName(u"Edit");
    box_->SetLeft(10);
    box_->SetTop(10);
    box_->SetWidth(200);
    box_->SetHeight(24);
    box_->SetForegroundColor(0xFF000000);
    box_->SetParent(dialog_);
    box_->Create();
    box_->SetText(u"abc", 1);
    // Caret and anchor both at 0 mean that nothing is selected, which the test of the greyed items
    // relies on.
    box_->SetCaretPosition(0, 0);
    dialog_->Invalidate(1);
    Pump();
  }
  void TearDown() override {
    // Done before the base tears down, so that no clipboard content reaches the next test.
    EmptyClipboardNow();
    BaseHandlerTest::TearDown();
  }
  static void EmptyClipboardNow() {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
  }
  // A right click at (x, y) of the dialog, inside the box.
  CxSkinMenu* RightClickBox(int x = 150, int y = 30) {
    const POINT p = ScreenOf(dialog_, x, y);
    t::RightDown(p.x, p.y);
    t::RightUp(p.x, p.y);
    Pump();
    return page_->GetEditMenu();
  }
  // Whether item `index` shows its text in the enabled colour (light on dark).
  static bool ShowsBrightText(CxSkinMenu* menu, int index) {
    // Judges by the pushed pixels: one pixel with all three colour channels above 0xB0 is enough.
    // 0xC8C8C8 counts as bright, 0x808080 does not.
    gt::LayeredImage image = gt::LayeredImageOf(menu->GetSafeHwnd());
    // An invalid image also gives false, which alone would look like a greyed item; the items
    // expected to be bright reveal that case.
    if (!image.valid) return false;
    RECT item;
    menu->GetItem(index)->GetRect(item);
    int bright = 0;
    // The item's rectangle is cut to the image, so that the pixel index cannot run outside the
    // buffer.
    for (int y = std::max<LONG>(item.top, 0); y < std::min<LONG>(item.bottom, image.height); ++y)
      for (int x = std::max<LONG>(item.left, 0); x < std::min<LONG>(item.right, image.width); ++x) {
        const uint32_t p = image.pixels[y * image.width + x];
        if (((p >> 16) & 0xFF) > 0xB0 && ((p >> 8) & 0xFF) > 0xB0 && (p & 0xFF) > 0xB0) ++bright;
      }
    return bright > 0;
  }

  Page* page_ = nullptr;
  CxSkinDialog* dialog_ = nullptr;
  CxSkinTextBox* box_ = nullptr;
};

TEST_F(EditMenuTest, AnEmptyClipboardAndNoSelectionGreyPasteCutAndCopy) {
  CxSkinMenu* menu = RightClickBox();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(::IsWindowVisible(menu->GetSafeHwnd()));
  ASSERT_EQ(menu->GetItemCount(), 5);
  EXPECT_EQ(page_->GetEditMenuOwner(), u"Edit");
  EXPECT_EQ(menu->GetMenuName(), u"Edit");
  const char* names[] = {"TextBox_Cut", "TextBox_Copy", "TextBox_Paste", "TextBox_Delete", "TextBox_SelectAll"};
  // In the order of the names above: Cut, Copy and Paste greyed, Delete and Select all enabled
  // even though nothing is selected.
  const bool bright[] = {false, false, false, true, true};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Ascii(menu->GetItem(i)->GetName()), names[i]);
    EXPECT_EQ(ShowsBrightText(menu, i), bright[i]) << names[i];
  }
  // No caret blinks while the menu is open.
  EXPECT_FALSE(box_->IsCaretTimerRunning());
}

TEST_F(EditMenuTest, ASecondRightClickReplacesTheMenuAndAForeignMenuChangesNothing) {
  CxSkinMenu* first = RightClickBox();
  ASSERT_NE(first, nullptr);
  // The handle is copied before the second click, because the first menu's object must not be used
  // once it has been replaced.
  const HWND firstWindow = first->GetSafeHwnd();
  CxSkinMenu* second = RightClickBox(15, 14);  // beside the open menu
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(::IsWindow(firstWindow));
  EXPECT_TRUE(::IsWindowVisible(second->GetSafeHwnd()));

  // Another menu's report reaches the base (the handler hears every menu of its
  // panel) and changes nothing.
  box_->SetCaretPosition(0, 0);
  // The menu's name is compared with the remembered owner "Edit". As they differ, the command is
  // dropped and the owner kept for the menu that is still open.
  EXPECT_EQ(page_->OnMenuCommand(u"OtherMenu", 5, u"TextBox_SelectAll"), 0);
  EXPECT_EQ(box_->GetCaret(), box_->GetAnchor());
  EXPECT_EQ(page_->GetEditMenuOwner(), u"Edit");
  // The box's own menu runs the command and forgets the owner.
  EXPECT_EQ(page_->OnMenuCommand(u"Edit", 5, u"TextBox_SelectAll"), 0);
  EXPECT_EQ(box_->HasSelection(), 1);
  EXPECT_EQ(page_->GetEditMenuOwner(), u"");
  // A name that is no edit command does nothing, even from the box's menu.
  ASSERT_NE(RightClickBox(), nullptr);
  // The owner is forgotten although no command ran, so an unknown item still finishes the menu's
  // business.
  EXPECT_EQ(page_->OnMenuCommand(u"Edit", 6, u"TextBox_Undo"), 0);
  EXPECT_EQ(box_->GetText(), u"abc");
  EXPECT_EQ(page_->GetEditMenuOwner(), u"");
}

TEST_F(EditMenuTest, ClosingWithoutAChoiceEndsTheBoxsEditing) {
  CxSkinMenu* menu = RightClickBox();
  ASSERT_NE(menu, nullptr);
  // Inside the 300 by 200 dialog but away from the box, which ends at (210, 34), so the click
  // chooses no item and does not open the menu again.
  const POINT away = ScreenOf(dialog_, 290, 190);
  t::LeftDown(away.x, away.y);
  t::LeftUp(away.x, away.y);
  Pump();
  EXPECT_FALSE(::IsWindowVisible(menu->GetSafeHwnd()));
  EXPECT_FALSE(page_->editEnded.empty());
  EXPECT_EQ(page_->GetEditMenuOwner(), u"");
  EXPECT_EQ(box_->GetText(), u"abc");

  // The menu's report alone ends the editing (the click above also took the focus).
  ASSERT_NE(RightClickBox(), nullptr);
  // Emptied so that the entry checked below can only come from the direct report. An id of 0 with
  // an empty item name is the report that nothing was chosen.
  page_->editEnded.clear();
  EXPECT_EQ(page_->OnMenuCommand(u"Edit", 0, u""), 0);
  EXPECT_EQ(page_->editEnded, std::vector<std::u16string>{u"Edit"});
  EXPECT_EQ(page_->GetEditMenuOwner(), u"");
}

TEST_F(EditMenuTest, TheCaretTickPostsTheBoxsRedrawToTheHost) {
  WPARAM wParam = 0;
  // Takes out the redraw requests still queued from the set-up; otherwise the check below could
  // pass on an old one.
  while (Posted(dialog_->GetSafeHwnd(), kRedrawControlMessage, &wParam)) {
  }
  EXPECT_EQ(page_->OnTextBoxCaretTick(u"Edit"), 1);
  ASSERT_TRUE(Posted(dialog_->GetSafeHwnd(), kRedrawControlMessage, &wParam));
  // The message carries the address of the CLayerWnd part. Converting to that type first matters,
  // as a base's address may differ from that of the whole object.
  EXPECT_EQ(wParam, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(box_)));
  // An unknown box returns 0 and posts nothing, so the host never gets a null element to redraw.
  EXPECT_EQ(page_->OnTextBoxCaretTick(u"Missing"), 0);
  EXPECT_FALSE(Posted(dialog_->GetSafeHwnd(), kRedrawControlMessage, &wParam));
}

// ---- Re-translating -------------------------------------------------------------

TEST_F(BaseHandlerTest, APanelIsRetranslatedToKeysAndToTheNewLanguagesTexts) {
  CSettings settings(u"C:\\");
  CLumetraApp app(u"P:\\", u"P:\\Skin\\Lumetra\\", &settings);
  // Constructing the application also registers it as the global one, where the retranslation
  // finds its string table.
  ASSERT_EQ(TheApp(), &app);
  ASSERT_EQ(app.LoadLanguage(u"en-US"), 1);
  ASSERT_EQ(app.GetString(u"ml_TextBox_Copy"), u"Copy");

  CLayerWnd root;
  CxSkinCtrl* label = Add(&root, u"Label", 1);
  label->SetText(u"Copy");
  auto* group = Add<CxSkinPanel>(&root, u"Group", 2);
  CxSkinCtrl* nested = Add(group, u"Nested", 3);
  nested->SetText(u"Message");
  nested->SetToolTip(u"Cut");
  // This tip has a key of its own, so it need not be looked up by its text: the first pass leaves
  // "Cut" alone and the second turns the key into "Ausschneiden".
  nested->SetToolTipKey(u"ml_TextBox_Cut");
  CxSkinCtrl* literal = Add(&root, u"Literal", 4);
  literal->SetText(u"no such text");
  auto* button = Add<CxSkinButton>(&root, u"Button", 5);
  // The checked tip is given no key here, so like the captions it has to go from text to key and
  // back.
  button->SetCheckedToolTip(u"Paste");

  // Texts to keys, while the language they are written in is still loaded. After the switch "Copy"
  // could no longer be matched to its key. The label goes from "Copy" to "ml_TextBox_Copy" to
  // "Kopieren".
  RetranslatePanel(&root, 0);
  EXPECT_EQ(label->GetText(), u"ml_TextBox_Copy");
  EXPECT_EQ(nested->GetText(), u"ml_Message_Caption");
  EXPECT_EQ(nested->GetToolTip(), u"Cut");  // tips are only set toward texts
  // A text that no key has is left as it is in both directions.
  EXPECT_EQ(literal->GetText(), u"no such text");
  EXPECT_EQ(button->GetCheckedToolTip(), u"ml_TextBox_Paste");

  ASSERT_EQ(app.LoadLanguage(u"de-DE"), 1);
  RetranslatePanel(&root, 1);
  EXPECT_EQ(label->GetText(), u"Kopieren");
  EXPECT_EQ(nested->GetText(), u"Meldung");
  EXPECT_EQ(nested->GetToolTip(), u"Ausschneiden");
  EXPECT_EQ(literal->GetText(), u"no such text");
  EXPECT_EQ(button->GetCheckedToolTip(), u"Einfügen");
  root.DestroyChildren();
}

// ---- The switches and the endpoint events ---------------------------------------

// The driver-access object on the configuration-library stand-in with one speaker
// endpoint, current; the page's panel inside a window whose handler is `owner`.
class SwitchTest : public BaseHandlerTest {
 protected:
  // Answers the driver access from fixed values: two drives that the fixture maps to scratch
  // folders, and a 64-bit system of Vista or later.
  class Shell final : public IDriverShell {
   public:
    std::u16string ProgramFolder() override { return u"L:\\"; }
    std::u16string DataFolder() override { return u"M:\\"; }
    bool IsVistaOrLater() override { return true; }
    bool IsX64System() override { return true; }
    std::u16string GetSettingString(const std::u16string&) override { return u""; }
    void SetSettingString(const std::u16string&, const std::u16string&) override {}
    int GetSettingInt(const std::u16string&) override { return 0; }
  };

  // The order counts: the libraries are reset and linked, the drives mapped and the shell set
  // before the driver instance is created, since that is when it needs them.
  void SetUp() override {
    BaseHandlerTest::SetUp();
    dc::Reset();
    testbench::hidcfglink::Reset();
    // The folders "x64" and "vista" agree with the two answers of the shell; with other answers
    // the library would have to lie elsewhere.
    scratch_.Link("program/Driver/x64/vista/DevCfgLink.dll", VAREN_DEVCFGLINK_PATH);
    scratch_.Link("program/Driver/HIDDLL/HidCfgLink_X64.dll", VAREN_HIDCFGLINK_PATH);
    scratch_.Write("data/.keep", "");
    t::SetDriveRoot('L', scratch_ / "program");
    t::SetDriveRoot('M', scratch_ / "data");
    SetDriverShell(&shell_);
    speaker_ = dc::AddEndpoint(0, dc::Key{0, 1, 0, 1});
    dc::SetValue(speaker_, u"GetDeviceID", dc::Value::Text(u"USB\\vid_12ab&pid_34cd\\usb\\1"));
    dc::SetValue(speaker_, u"GetSupportFeature", dc::Value::Text(u"0,0,0,0,0,0,0"));
    driver_ = CreateDriverInstance();
    ASSERT_NE(driver_, nullptr);
    driver_->RefreshEndpoints();
    // Makes the speaker the current endpoint, the one that the switches write to. Zero would mean
    // that no endpoint was selected.
    ASSERT_NE(driver_->SelectEndpointByPanel(u"SpeakerEQ"), 0);
    window_ = Window(new Owner(&notices_));
    page_.SetPanel(window_);
    // Drops the calls made by the set-up, so that a test sees only its own.
    dc::ClearCalls();
  }
  void TearDown() override {
    // The pointer is null when the set-up stopped early. The instance goes before the shell it was
    // created with is taken away.
    if (driver_) driver_->Release();
    SetDriverShell(nullptr);
    dc::Reset();
    testbench::hidcfglink::Reset();
    t::ClearModuleRules();
    BaseHandlerTest::TearDown();
  }
  // "name=value" of every property written since the last call.
  std::vector<std::string> Writes() {
    std::vector<std::string> out;
    for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
      // Reads are logged as well and are skipped here, so a switch's own queries do not show up
      // among its writes.
      if (!r.set) continue;
      INT32 v = 0;
      // Takes the first four bytes as an integer: 01 00 00 00 under "GFSControl" gives
      // "GFSControl=1". A shorter value shows as 0.
      if (r.value.size() >= 4) std::memcpy(&v, r.value.data(), 4);
      out.push_back(Ascii(r.name) + "=" + std::to_string(v));
    }
    dc::ClearCalls();
    return out;
  }

  platform::testing::ScratchFolder scratch_{"app-handler"};
  Shell shell_;
  int speaker_ = 0;
  CDriverInstance* driver_ = nullptr;
  CxSkinDialog* window_ = nullptr;
  std::vector<std::string> notices_;
  // Bound to the window's tree through its panel only; the window's own handler is the Owner,
  // which is how the notices reach `notices_`.
  Page page_;
};

// Runs each switch once and compares both the properties written, in order, and the notices. The
// surround value matters to SwitchSurroundSet alone: at 1 it writes only "GFSControl=0", while at
// 0 or after a failed read it also switches the channel copy and tells the owner.
TEST_F(SwitchTest, EachSwitchWritesItsPropertiesAndTellsTheOwner) {
  using Op = void (CBaseHandler::*)();
  const struct {
    const char* name;
    Op op;
    int surround;  // "Enable_SS_LFX" as the device holds it; -1: its read fails
    std::vector<std::string> writes, notices;
  } cases[] = {
      {"SwitchEnc", &CBaseHandler::SwitchEnc, 0, {"Enable_ENC_LFX=0"}, {"Enable_ENC_LFX 1"}},
      {"SwitchEncOther", &CBaseHandler::SwitchEncOther, 0, {"Enable_ENC_LFX=0"}, {"Enable_ENC_LFX 1"}},
      {"SwitchChannelCopy", &CBaseHandler::SwitchChannelCopy, 0, {"Enable_Channel_COPY_LFX=0"},
       {"Enable_Channel_COPY_LFX 1"}},
      {"SwitchNeoPc", &CBaseHandler::SwitchNeoPc, 0, {"Enable_NEOPC_LFX=0"}, {"Enable_NEOPC_LFX 1"}},
      {"SwitchVirtualSurround", &CBaseHandler::SwitchVirtualSurround, 0,
       {"Enable_TARNEL_HPSPK_LFX=0", "GFSControl=0"}, {"Enable_TARNEL_HPSPK_LFX 1"}},
      {"SwitchSoundStage", &CBaseHandler::SwitchSoundStage, 0, {"Enable_SURRSENS_LFX=0", "GFSControl=1"},
       {"Enable_SURRSENS_LFX 1"}},
      {"SwitchSurroundSet on", &CBaseHandler::SwitchSurroundSet, 1, {"GFSControl=0"}, {}},
      {"SwitchSurroundSet off", &CBaseHandler::SwitchSurroundSet, 0, {"GFSControl=0", "Enable_Channel_COPY_LFX=0"},
       {"Enable_Channel_COPY_LFX 1"}},
      {"SwitchSurroundSet unreadable", &CBaseHandler::SwitchSurroundSet, -1,
       {"GFSControl=0", "Enable_Channel_COPY_LFX=0"}, {"Enable_Channel_COPY_LFX 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dc::SetValue(speaker_, u"Enable_SS_LFX", c.surround < 0 ? dc::Value::Failing(31) : dc::Value::Int(c.surround));
    notices_.clear();
    // Called for its side effect: it empties the log, so the comparison below covers this case
    // alone.
    Writes();
    (page_.*c.op)();
    EXPECT_EQ(Writes(), c.writes);
    EXPECT_EQ(notices_, c.notices);
  }

  // Without an owner the switches still write.
  Page alone;
  // An element outside any window, so there is no handler above it to receive the notice.
  CLayerWnd loose;
  alone.SetPanel(&loose);
  alone.SwitchNeoPc();
  EXPECT_EQ(Writes(), std::vector<std::string>{"Enable_NEOPC_LFX=0"});
}

TEST_F(SwitchTest, EndpointEventsGoToTheHostWithTheirEndpointTypes) {
  Page neo(u"SpeakerDTSNeoPC");
  neo.SetPanel(window_);
  const HWND host = window_->GetSafeHwnd();
  // A value that none of the checks expects, so a type of 1 below must have come from the message.
  WPARAM type = 99;
  neo.PostEndpointEvent();
  ASSERT_TRUE(Posted(host, kEndpointEventMessage, &type));
  EXPECT_EQ(static_cast<int>(type), driver_->EndpointTypeFromPrefix(u"Speaker"));
  EXPECT_EQ(static_cast<int>(type), 1);

  Page mic(u"MicInBoostHandler");
  mic.SetPanel(window_);
  // Posts the type of the driver's current endpoint, whatever the page is called: 1 here, although
  // the page is named for the microphone.
  mic.PostCurrentEndpointEvent();  // the current endpoint is the speaker
  ASSERT_TRUE(Posted(host, kCurrentEndpointEventMessage, &type));
  EXPECT_EQ(static_cast<int>(type), 1);
  mic.PostEndpointEvent();
  ASSERT_TRUE(Posted(host, kEndpointEventMessage, &type));
  // Here the page's own name decides, so the type is that of "MicIn" while the speaker is still
  // current.
  EXPECT_EQ(static_cast<int>(type), driver_->EndpointTypeFromPrefix(u"MicIn"));
  EXPECT_NE(static_cast<int>(type), 1);

  Page unbound(u"SpeakerDTSNeoPC");
  unbound.PostEndpointEvent();  // no panel, no host: nothing
  EXPECT_FALSE(Posted(host, kEndpointEventMessage, &type));
}

// ---- The application as the shells ----------------------------------------------

TEST(ApplicationShells, TheApplicationServesTheSkinAndTheDriverAccess) {
  CSettings settings(u"C:\\");
  CLumetraApp app(u"P:\\", u"P:\\Skin\\Lumetra\\", &settings);
  app.SetDataFolder(u"C:\\Data\\");
  // Both interfaces are views of the same object, so the data folder set once must be seen through
  // either.
  ISkinShell& skin = app;
  IDriverShell& driver = app;
  EXPECT_EQ(skin.SkinFolder(), u"P:\\Skin\\Lumetra\\");
  EXPECT_EQ(skin.ProgramFolder(), u"P:\\");
  EXPECT_EQ(skin.DataFolder(), u"C:\\Data\\");
  EXPECT_EQ(driver.DataFolder(), u"C:\\Data\\");
  EXPECT_EQ(skin.ScreenDpi(), 96);
  EXPECT_EQ(skin.ResolveSkinPath(u"Main\\a.png"), u"P:\\Skin\\Lumetra\\Main\\a.png");
  EXPECT_EQ(skin.LoadMarkupInto(u"x.skn", nullptr), 0);  // no markup controller yet

  IHandler* handler = skin.CreateHandler(u"SpeakerEQ");
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->GetName(), u"SpeakerEQHandler");
  // The caller owns what CreateHandler returns and gives it back with Release.
  handler->Release();
  EXPECT_EQ(skin.CreateHandler(u"NoSuchPanel"), nullptr);

  EXPECT_TRUE(driver.IsX64System());
  // Written by key through the driver's interface and read from the field; the checks after it go
  // the other way, from field to key.
  driver.SetSettingString(u"LastAPOName", u"SpeakerVol");
  EXPECT_EQ(settings.m_lastApoName, u"SpeakerVol");
  settings.m_audioDevice = u"Crest";
  EXPECT_EQ(driver.GetSettingString(u"AudioDevice"), u"Crest");
  settings.m_micInListen = 1;
  settings.m_volumeOsd = 3;
  EXPECT_EQ(driver.GetSettingInt(u"MicInListenToDevice"), 1);
  EXPECT_EQ(driver.GetSettingInt(u"VolumeOSD"), 3);
  EXPECT_EQ(driver.GetSettingInt(u"LED_Mode"), 0);
  EXPECT_EQ(driver.GetSettingString(u"NoSuchKey"), u"");
  // An unknown key is ignored on writing and reads back empty, so the write cannot create an
  // entry.
  driver.SetSettingString(u"NoSuchKey", u"x");  // nothing to write
  EXPECT_EQ(driver.GetSettingString(u"NoSuchKey"), u"");
}

}  // namespace
