// The text box in a skin dialog on the headless back end, typed into as a person
// types: keys and characters, IME results and the clipboard through the back end's
// input queue and the dialog's own loop, on the virtual clock. Checked by the text,
// caret and selection, the listener's reports, the clipboard and pixels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SkinDialogFixture.h"
#include "SkinTextBox.h"
#include "platform/clock.h"

using skin_test::DialogFixture;
using skin_test::TestDialog;
namespace t = platform::win32::test;
namespace gt = platform::win32::gdi::test;
namespace clk = platform::clock;

namespace {

// UTF-8 for messages and comparisons.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    // One, two or three bytes by the size of the unit: U+65E5 becomes E6 97 A5. Units are
    // converted one at a time, so each half of a surrogate pair gets three bytes of its own. That
    // is enough for comparing two texts that both went through here.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The handler bound to the dialog, the text boxes' listener. Like the application's
// handler base it has the box redrawn on each caret tick.
class BoxHandler : public IHandler, public IxSkinTextBoxListener {
 public:
  explicit BoxHandler(std::vector<std::string>* log) : log_(log) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  // The handler deletes itself, so it has to come from new, and a pointer kept to it is dead once
  // it has been released.
  void Release() override { delete this; }
  int OnTextBoxEnter(const std::u16string& name, const std::u16string& text) override {
    return Log("enter", name, text);
  }
  int OnTextBoxMenu(const std::u16string& name) override { return Log("menu", name, u""); }
  int OnTextBoxCaretTick(const std::u16string&) override {
    ++ticks;
    // The redraw is what flips the caret's phase, so a test can switch it off to see ticks without
    // blinking. The box is null until Open has returned from creating the dialog.
    if (redrawOnTick && box) box->Redraw(0);
    return 1;
  }
  int OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override {
    return Log("killfocus", name, text);
  }
  int ticks = 0;
  // Cleared by the blink test to separate the timer's ticks from the redraws that toggle the
  // caret.
  bool redrawOnTick = true;
  CxSkinTextBox* box = nullptr;

 private:
  int Log(const char* what, const std::u16string& name, const std::u16string& text) {
    // A line reads "what name text", and the text with its space is left out when empty, as in
    // "killfocus Other". The name is narrowed unit by unit, which suits the plain ASCII names used
    // here.
    std::string line = std::string(what) + " " + std::string(name.begin(), name.end());
    if (!text.empty()) line += " " + Narrow(text);
    log_->push_back(line);
    return 1;
  }
  std::vector<std::string>* log_;
};

// Each test opens its dialog with Open and then acts through the helpers below. They queue input
// and pump the dialog's loop before they return, so the results can be checked right after a call.
class TextBoxTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    // A fixed blink time lets the caret tests count in steps of 500 ms on the virtual clock. The
    // clipboard is emptied as well, because it outlives a single test.
    t::SetCaretBlinkTime(500);
    Clear();
  }
  void TearDown() override {
    // Shift and Ctrl are released while the dialog still exists to receive the messages. A
    // modifier left down would change the keys of the next test.
    ReleaseKeys();
    DialogFixture::TearDown();
  }

  // A 240 x 60 dialog with the box "Edit" at (10, 10), 200 x 24, and the box "Other"
  // at (10, 36), configured before they are created.
  CxSkinTextBox* Open(std::function<void(CxSkinTextBox*)> configure = nullptr, bool bindHandler = true) {
    CxSkinTextBox* made = nullptr;
    dialog_ = DialogFixture::Open(240, 64, [&](TestDialog* d) {
      if (bindHandler) {
        handler_ = new BoxHandler(&log_);
        d->SetHandler(handler_);
      }
      made = Make(d, u"Edit", 10, 10, configure);
      other_ = Make(d, u"Other", 10, 36, nullptr);
    });
    // Done after the dialog is built, because the box does not exist when the handler is bound.
    // Make runs the caller's configuration on "Edit" only; "Other" keeps the defaults.
    if (handler_) handler_->box = made;
    Pump();
    return made;
  }
  static CxSkinTextBox* Make(TestDialog* d, const std::u16string& name, int x, int y,
                             const std::function<void(CxSkinTextBox*)>& configure) {
    auto* box = new CxSkinTextBox;
    box->SetName(name);
    box->SetLeft(x);
    box->SetTop(y);
    box->SetWidth(200);
    box->SetHeight(24);
    box->SetForegroundColor(0xFF000000);
    box->SetTextHorizontalAlignment(0);
    // Runs after the defaults, so a test can override them, and before Create, so the box is
    // created with its final settings.
    if (configure) configure(box);
    box->SetParent(d);
    box->Create();
    return box;
  }
  // The coordinates are relative to the box, which sits at (10, 10). The default is the middle of
  // its 200 x 24, which is (110, 22) in the dialog.
  void ClickBox(int x = 100, int y = 12) {
    Click(dialog_, 10 + x, 10 + y);
    Pump();
  }
  void ClickOther() {
    // The middle of "Other": 10 + 100 across and 36 + 12 down.
    Click(dialog_, 110, 48);
    Pump();
  }
  void Type(const std::u16string& text) {
    // Sends one character message per UTF-16 unit, so a character beyond the basic plane arrives
    // as two messages, high half first.
    for (char16_t c : text) t::Char(c);
    Pump();
  }
  void Key(int vk) {
    t::KeyDown(vk);
    t::KeyUp(vk);
    Pump();
  }
  void Chord(int modifier, int vk) {
    t::KeyDown(modifier);
    // Key pumps before the modifier is released, so the box handles the key while Shift or Ctrl
    // still counts as down.
    Key(vk);
    t::KeyUp(modifier);
    Pump();
  }
  void ReleaseKeys() {
    for (int vk : {VK_SHIFT, VK_CONTROL}) t::KeyUp(vk);
    Pump();
  }
  void SetClipboardText(const std::u16string& text) {
    ASSERT_TRUE(OpenClipboard(dialog_->GetSafeHwnd()));
    EmptyClipboard();
    // The clipboard needs a movable block, and the extra unit holds the terminating zero. Once
    // SetClipboardData has accepted the block the system owns it, so it is not freed here.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
    auto* p = static_cast<char16_t*>(GlobalLock(block));
    std::copy(text.begin(), text.end(), p);
    p[text.size()] = 0;
    GlobalUnlock(block);
    ASSERT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
    CloseClipboard();
  }
  std::u16string ClipboardText() {
    std::u16string text;
    // A clipboard that cannot be opened gives a text of its own, so it is not mistaken for an
    // empty one.
    if (!OpenClipboard(dialog_->GetSafeHwnd())) return u"(closed)";
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      // The assignment copies the text, which has to happen before the block is unlocked and the
      // clipboard closed.
      text = static_cast<const char16_t*>(GlobalLock(h));
      GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
  }
  void Clear() {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
  }
  void Wait(int ms) {
    // Goes forward in steps of 50 ms and pumps after each, so the timer's messages are handled
    // near their time and not all at the end. A time between steps is rounded up: 120 ms waits
    // 150.
    for (; ms > 0; ms -= 50) {
      clk::Advance(50 * clk::kMillisecond);
      Pump();
    }
  }

  std::vector<std::string> log_;
  // Set by Open. Tests that open several dialogs put it back to null after clearing dialogs_,
  // since it belongs to the dialog that has gone.
  BoxHandler* handler_ = nullptr;
  TestDialog* dialog_ = nullptr;
  CxSkinTextBox* other_ = nullptr;
};

// ---- Typing -----------------------------------------------------------------------------

TEST_F(TextBoxTest, TypedTextFollowsTheLengthAndCharacterRules) {
  // Every case gets a new dialog. The rules are applied per character as it is typed: a refused
  // one is skipped and the rest still goes in, so "1e3" leaves "13".
  struct Case {
    const char* label;
    std::function<void(CxSkinTextBox*)> configure;
    std::u16string start;  // set with SetText before typing
    std::u16string typed;
    std::u16string want;
  } cases[] = {
      {"plain", nullptr, u"", u"Hello, world", u"Hello, world"},
      {"max length 5", [](CxSkinTextBox* b) { b->SetMaxLength(5); }, u"", u"abcdefg", u"abcde"},
      {"SetText may pass the maximum; typing then adds nothing", [](CxSkinTextBox* b) { b->SetMaxLength(3); },
       u"abcdef", u"xy", u"abcdef"},
      {"number only takes -1.5", [](CxSkinTextBox* b) { b->SetNumberOnly(1); }, u"", u"-1.5", u"-1.5"},
      {"number only checks characters alone", [](CxSkinTextBox* b) { b->SetNumberOnly(1); }, u"", u"1-2.3.4",
       u"1-2.3.4"},
      {"number only refuses the e of 1e3", [](CxSkinTextBox* b) { b->SetNumberOnly(1); }, u"", u"1e3", u"13"},
      {"natural refuses the sign of -1", [](CxSkinTextBox* b) { b->SetNatural(1); }, u"", u"-1", u"1"},
      {"SetText in a natural box refuses a sign", [](CxSkinTextBox* b) { b->SetNatural(1); }, u"-5", u"7", u"7"},
      {"a character beyond the basic plane needs room for both halves", [](CxSkinTextBox* b) { b->SetMaxLength(3); },
       u"ab", u"\U0001F600", u"ab"},
      {"and is taken whole where it fits", [](CxSkinTextBox* b) { b->SetMaxLength(4); }, u"ab", u"\U0001F600c",
       u"ab\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinTextBox* box = Open(c.configure);
    if (!c.start.empty()) box->SetText(c.start, 1);
    ClickBox(190);  // the caret goes to the end of the text
    Type(c.typed);
    EXPECT_EQ(Narrow(box->GetText()), Narrow(c.want));
    // The caret counts UTF-16 units. With a maximum of 4, "ab" and the pair fill the box and put
    // the caret at 4, and the c that follows is refused.
    EXPECT_EQ(box->GetCaret(), static_cast<int>(c.want.size()));
    dialogs_.clear();
    handler_ = nullptr;
  }
}

// The length is checked against the whole text before the selection would be replaced. With five
// of five characters used, a typed x is refused although all five are selected.
TEST_F(TextBoxTest, TypingAtTheMaximumChangesNothingEvenOverASelection) {
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) { b->SetMaxLength(5); });
  ClickBox();
  Type(u"abcde");
  Chord(VK_CONTROL, 'A');
  EXPECT_EQ(box->GetAnchor(), 0);
  EXPECT_EQ(box->GetCaret(), 5);
  Type(u"x");
  EXPECT_EQ(Narrow(box->GetText()), "abcde");
  // Backspace removes the selection, and then there is room.
  Key(VK_BACK);
  Type(u"x");
  EXPECT_EQ(Narrow(box->GetText()), "x");
}

// Only the report is shortened, not the text in the box. At least one digit is kept, so "000" is
// reported as "0".
TEST_F(TextBoxTest, EnterReportsTheTextAndANaturalBoxDropsLeadingZeros) {
  struct Case {
    bool natural;
    std::u16string typed;
    std::string report;
  } cases[] = {{true, u"0050", "enter Edit 50"},
               {true, u"007", "enter Edit 7"},
               {true, u"000", "enter Edit 0"},
               {false, u"0050", "enter Edit 0050"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.typed));
    // Closing the previous dialog may have added reports, and the comparison below expects exactly
    // one line.
    log_.clear();
    CxSkinTextBox* box = Open([&](CxSkinTextBox* b) { b->SetNatural(c.natural); });
    ClickBox();
    Type(c.typed);
    Key(VK_RETURN);
    EXPECT_EQ(log_, (std::vector<std::string>{c.report}));
    EXPECT_EQ(Narrow(box->GetText()), Narrow(c.typed)) << "the box keeps what was typed";
    EXPECT_TRUE(::IsWindow(dialog_->GetSafeHwnd())) << "Enter does not end the dialog";
    dialogs_.clear();
    handler_ = nullptr;
  }
}

// ---- Caret and selection ----------------------------------------------------------------

TEST_F(TextBoxTest, ArrowsMoveTheCaretShiftSelectsAndCtrlJumpsToTheEnds) {
  CxSkinTextBox* box = Open();
  ClickBox();
  Type(u"abcdefgh");
  // The steps run on one box and each starts where the last one ended. The caret is the end that
  // moves and the anchor the end that stays; they are equal when nothing is selected. The plain
  // Left after the selection from 3 to 5 goes on to 2 and does not stop at the selection's edge.
  struct Step {
    const char* label;
    int modifier;  // 0 for none
    int vk;
    int caret, anchor;
  } steps[] = {
      {"Left", 0, VK_LEFT, 7, 7},
      {"Left", 0, VK_LEFT, 6, 6},
      {"Left", 0, VK_LEFT, 5, 5},
      {"Shift+Left selects [4, 5)", VK_SHIFT, VK_LEFT, 4, 5},
      {"Shift+Left grows it", VK_SHIFT, VK_LEFT, 3, 5},
      {"Left collapses it at the new caret", 0, VK_LEFT, 2, 2},
      {"Ctrl+Right goes to the end, not a word", VK_CONTROL, VK_RIGHT, 8, 8},
      {"Ctrl+Left to the start", VK_CONTROL, VK_LEFT, 0, 0},
      {"Shift+End selects all", VK_SHIFT, VK_END, 8, 0},
      {"Home", 0, VK_HOME, 0, 0},
      {"Right", 0, VK_RIGHT, 1, 1},
      {"Up does nothing", 0, VK_UP, 1, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    if (s.modifier)
      Chord(s.modifier, s.vk);
    else
      Key(s.vk);
    EXPECT_EQ(box->GetCaret(), s.caret);
    EXPECT_EQ(box->GetAnchor(), s.anchor);
  }
  EXPECT_EQ(Narrow(box->GetText()), "abcdefgh");
  // The caret is at 1, so this removes the b. Two Shift+Right then select "cd", which the typed X
  // replaces.
  Key(VK_DELETE);
  EXPECT_EQ(Narrow(box->GetText()), "acdefgh");
  Chord(VK_SHIFT, VK_RIGHT);
  Chord(VK_SHIFT, VK_RIGHT);
  Type(u"X");
  EXPECT_EQ(Narrow(box->GetText()), "aXefgh");
}

TEST_F(TextBoxTest, MousePlacesTheCaretDragsASelectionAndADoubleClickSelectsAll) {
  CxSkinTextBox* box = Open();
  box->SetText(u"0123456789", 1);
  ClickBox(190);
  EXPECT_EQ(box->GetCaret(), 10) << "right of the text";
  ClickBox(1);
  EXPECT_EQ(box->GetCaret(), 0) << "left of the text";
  // CharToX answers in the box's coordinates, so the box's left edge of 10 is added for the
  // dialog. The drag runs from before the 4 to before the 7 and selects "456".
  const int x4 = box->CharToX(4), x7 = box->CharToX(7);
  Down(dialog_, 10 + x4, 22);
  Move(dialog_, 10 + x7, 22);
  Up(dialog_, 10 + x7, 22);
  Pump();
  EXPECT_EQ(box->GetAnchor(), 4);
  EXPECT_EQ(box->GetCaret(), 7);
  EXPECT_EQ(Narrow(box->GetSelectedText()), "456");
  // The dialog window's class asks for no double clicks on this back end, so the
  // second click of a double click is handed to the box as the dialog would.
  box->OnLButtonDblClk(MK_LBUTTON, POINT{x4, 12});
  EXPECT_EQ(box->GetAnchor(), 0);
  EXPECT_EQ(box->GetCaret(), 10);
}

// A click on a character puts the caret before it on the character's left half and
// after it on its right half, for the first, the middle and the last characters.
// (Two clicks a few pixels apart would make a double click: the left halves are
// clicked first, then the right ones.)
TEST_F(TextBoxTest, AClickOnACharacterTakesTheNearerOfItsEdges) {
  CxSkinTextBox* box = Open();
  box->SetText(u"WMmWMW", 1);
  // The outer loop goes over the halves, so two clicks in a row are a whole character apart.
  for (int half = 0; half < 2; ++half) {
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(testing::Message() << "character " << i << (half ? ", right half" : ", left half"));
      const int left = box->CharToX(i), right = box->CharToX(i + 1);
      ASSERT_GE(right - left, 6) << "wide enough to click on either half";
      // One pixel inside the character on either side. With at least 6 pixels of width that is
      // clearly in the wanted half, so the caret goes to i for the left half and to i + 1 for the
      // right.
      ClickBox(half ? right - 1 : left + 1);
      EXPECT_EQ(box->GetCaret(), i + half);
    }
  }
}

// A selection drag whose window is deactivated ends there: plain moves afterwards
// leave the selection as it was.
TEST_F(TextBoxTest, ASelectionDragEndsWhenTheCaptureIsLost) {
  // Opened only to take the activation away later. It is moved without being activated, so the
  // text box's dialog is not disturbed.
  TestDialog* other = DialogFixture::Open(60, 40);
  ::SetWindowPos(other->GetSafeHwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  CxSkinTextBox* box = Open();
  box->SetText(u"0123456789", 1);
  ClickBox(1);
  const int x2 = box->CharToX(2), x5 = box->CharToX(5), x8 = box->CharToX(8);
  Down(dialog_, 10 + x2, 22);
  Move(dialog_, 10 + x5, 22);
  Pump();
  // The drag must be under way before the activation changes, or the check at the end would pass
  // without testing anything.
  ASSERT_EQ(box->GetCaret(), 5);
  ::SetActiveWindow(other->GetSafeHwnd());
  Pump();
  // Read after the loss, so the test does not depend on what the loss itself does to the
  // selection, only on later moves leaving it alone.
  const int anchor = box->GetAnchor(), caret = box->GetCaret();
  Move(dialog_, 10 + x8, 22);
  Pump();
  EXPECT_EQ(box->GetAnchor(), anchor);
  EXPECT_EQ(box->GetCaret(), caret);
  // The button was pressed and never released. This keeps it from staying down for whatever comes
  // next.
  t::LeftUp(0, 0);
  Pump();
}

// A character beyond the basic plane is two UTF-16 units: the caret steps over it,
// Delete and Backspace remove it whole, and no click puts the caret between its halves.
TEST_F(TextBoxTest, CaretMovesDeletesAndHitsTakeSurrogatePairsWhole) {
  // The valid caret positions are 0, 1, 3, 4 and 6. Positions 2 and 5 lie inside a pair and must
  // never be reached, by key or by mouse.
  const std::u16string text = u"a\U0001F600b\U0001F601";  // units: a, pair, b, pair
  CxSkinTextBox* box = Open();
  box->SetText(text, 1);
  ClickBox(190);
  ASSERT_EQ(box->GetCaret(), 6);
  std::vector<int> carets;
  for (int i = 0; i < 4; ++i) Key(VK_LEFT), carets.push_back(box->GetCaret());
  EXPECT_EQ(carets, (std::vector<int>{4, 3, 1, 0}));
  carets.clear();
  for (int i = 0; i < 4; ++i) Key(VK_RIGHT), carets.push_back(box->GetCaret());
  EXPECT_EQ(carets, (std::vector<int>{1, 3, 4, 6}));
  Chord(VK_SHIFT, VK_LEFT);
  EXPECT_TRUE(box->GetSelectedText() == u"\U0001F601");
  // Drops the selection and puts the caret back at 6, so that the Backspace takes one character
  // before the caret and not a selected one.
  Key(VK_RIGHT);
  Type(u"\b");  // Backspace at the end takes the last pair
  EXPECT_TRUE(box->GetText() == u"a\U0001F600b");
  Key(VK_HOME);
  Key(VK_RIGHT);
  Key(VK_DELETE);  // Delete after the a takes the first pair
  EXPECT_TRUE(box->GetText() == u"ab");

  box->SetText(text, 1);
  // Sweeps the box in steps of 2 pixels, so each wide pair is hit on both of its halves and near
  // its middle.
  for (int x = 0; x < 200; x += 2) {
    ClickBox(x);
    EXPECT_NE(box->GetCaret(), 2) << "x " << x;
    EXPECT_NE(box->GetCaret(), 5) << "x " << x;
  }
}

TEST_F(TextBoxTest, ALongTextScrollsToKeepTheCaretInTheBox) {
  // The maximum is raised so that the length rule cannot stop the 120 characters before they
  // overflow the box.
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) { b->SetMaxLength(300); });
  ClickBox();
  Type(std::u16string(120, u'w'));
  EXPECT_GT(box->GetFirstVisible(), 0);
  const RECT text = box->GetTextRect();
  // The distance from the first visible character to the caret. It has to fit in the text area,
  // otherwise the caret would be drawn outside it.
  const int shown = box->CharToX(box->GetCaret()) - box->CharToX(box->GetFirstVisible());
  EXPECT_LE(shown, text.right - text.left);
  Key(VK_HOME);
  EXPECT_EQ(box->GetFirstVisible(), 0);
  Key(VK_END);
  EXPECT_GT(box->GetFirstVisible(), 0);
}

// ---- Clipboard and commands ----------------------------------------------------------------

TEST_F(TextBoxTest, RefusedPastesChangeNothing) {
  // A paste is taken whole or not at all, unlike typing, where only the wrong character is
  // dropped.
  struct Case {
    const char* label;
    std::function<void(CxSkinTextBox*)> configure;
    std::u16string clipboard;
  } cases[] = {
      {"a TAB", nullptr, u"a\tb"},
      {"an apostrophe", nullptr, u"it's"},
      {"a backslash", nullptr, u"C:\\x"},
      {"a line feed", nullptr, u"a\nb"},
      {"letters in a natural box", [](CxSkinTextBox* b) { b->SetNatural(1); }, u"12a"},
      {"an e in a number box", [](CxSkinTextBox* b) { b->SetNumberOnly(1); }, u"1e3"},
      {"over the maximum although the selection would make room", [](CxSkinTextBox* b) { b->SetMaxLength(6); }, u"xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinTextBox* box = Open(c.configure);
    ClickBox();
    Type(u"1234");
    // For the maximum of 6 the selection matters: 4 + 3 = 7 is too long, although replacing "34"
    // would leave only 5. The room is counted without the selection.
    Chord(VK_SHIFT, VK_LEFT);
    Chord(VK_SHIFT, VK_LEFT);  // "34" selected
    SetClipboardText(c.clipboard);
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(Narrow(box->GetText()), "1234");
    // The command takes the same decision as Ctrl+V and also tells the caller, with 0, that
    // nothing was pasted.
    EXPECT_EQ(box->DoCommand(u"TextBox_Paste"), 0);
    EXPECT_EQ(Narrow(box->GetText()), "1234");
    dialogs_.clear();
    handler_ = nullptr;
  }
  // Read-only: keys are swallowed, the paste command is refused.
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) { b->SetReadOnly(1); });
  box->SetText(u"fixed", 1);
  SetClipboardText(u"more");
  EXPECT_EQ(box->DoCommand(u"TextBox_Paste"), 0);
  ClickBox();
  Type(u"x");
  Chord(VK_CONTROL, 'V');
  EXPECT_EQ(Narrow(box->GetText()), "fixed");
}

TEST_F(TextBoxTest, CopyCutAndPasteGoThroughTheClipboard) {
  // A maximum of 8 leaves room for each paste here even with the selection counted in: 4 + 2 = 6
  // for the first and 6 + 1 = 7 for the second.
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) { b->SetMaxLength(8); });
  ClickBox();
  Type(u"abcdef");
  Chord(VK_SHIFT, VK_LEFT);
  Chord(VK_SHIFT, VK_LEFT);
  Chord(VK_CONTROL, 'C');
  EXPECT_EQ(Narrow(ClipboardText()), "ef");
  Chord(VK_CONTROL, 'X');
  EXPECT_EQ(Narrow(box->GetText()), "abcd");
  // Moves to the start so that the paste is seen to go in at the caret, which then stands behind
  // the two pasted characters.
  Key(VK_HOME);
  Chord(VK_CONTROL, 'V');
  EXPECT_EQ(Narrow(box->GetText()), "efabcd");
  EXPECT_EQ(box->GetCaret(), 2);
  // A paste replaces the selection when the whole text fits beside it.
  Chord(VK_SHIFT, VK_END);
  SetClipboardText(u"Z");
  Chord(VK_CONTROL, 'V');
  EXPECT_EQ(Narrow(box->GetText()), "efZ");
}

TEST_F(TextBoxTest, EditCommandsAnswerWhetherTheyDidSomething) {
  CxSkinTextBox* box = Open();
  box->SetText(u"hello", 1);
  // Text and clipboard carry over from step to step; the first clipboard is empty because SetUp
  // cleared it. In the third step caret 4 and anchor 2 cut "ll" from "hello", which the later
  // paste puts behind "eo". A command with nothing to act on answers 0 and changes neither.
  struct Step {
    const char16_t* command;
    int caret, anchor;  // set before the command
    int result;
    const char* text;
    const char* clipboard;
  } steps[] = {
      {u"TextBox_Copy", 2, 2, 0, "hello", ""},       {u"TextBox_Copy", 0, 2, 1, "hello", "he"},
      {u"TextBox_Cut", 4, 2, 1, "heo", "ll"},        {u"TextBox_Delete", 1, 1, 0, "heo", "ll"},
      {u"TextBox_Delete", 0, 1, 1, "eo", "ll"},      {u"TextBox_Paste", 2, 2, 1, "eoll", "ll"},
      {u"TextBox_SelectAll", 1, 1, 1, "eoll", "ll"}, {u"TextBox_Undo", 1, 1, 0, "eoll", "ll"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(Narrow(s.command));
    box->SetCaretPosition(s.caret, s.anchor);
    EXPECT_EQ(box->DoCommand(s.command), s.result);
    EXPECT_EQ(Narrow(box->GetText()), s.text);
    EXPECT_EQ(Narrow(ClipboardText()), s.clipboard);
  }
  box->SetCaretPosition(1, 1);
  EXPECT_EQ(box->DoCommand(u"TextBox_SelectAll"), 1);
  EXPECT_EQ(box->GetAnchor(), 0);
  EXPECT_EQ(box->GetCaret(), 4);
  // Nothing was clicked in this test, so the focus can only have come from the commands.
  EXPECT_TRUE(box->IsFocused()) << "a command takes the focus";
  EXPECT_EQ(box->CanPaste(), 1);
  // CanPaste follows the clipboard as it is at the time of the call, with no change to the box.
  Clear();
  EXPECT_EQ(box->CanPaste(), 0);
}

// ---- IME ----------------------------------------------------------------------------------

TEST_F(TextBoxTest, ImeResultsAreInsertedAndCutToTheRoomLeft) {
  // An IME delivers its text in one piece. A piece too long is cut to the room left: at a maximum
  // of 4, "ab" leaves two units. If the cut would split a pair, the pair is dropped, so only the x
  // of "x" and a pair goes in. A character the box does not allow rejects the whole piece.
  struct Case {
    const char* label;
    std::function<void(CxSkinTextBox*)> configure;
    std::u16string start;
    std::u16string result;
    std::u16string want;
  } cases[] = {
      {"inserted at the caret", nullptr, u"ab", u"\u65e5\u672c", u"ab\u65e5\u672c"},
      {"cut to the room left", [](CxSkinTextBox* b) { b->SetMaxLength(4); }, u"ab", u"\u4e00\u4e8c\u4e09",
       u"ab\u4e00\u4e8c"},
      {"nothing at the maximum", [](CxSkinTextBox* b) { b->SetMaxLength(2); }, u"ab", u"\u4e00", u"ab"},
      {"the cut keeps a surrogate pair whole", [](CxSkinTextBox* b) { b->SetMaxLength(4); }, u"ab",
       u"x\U0001F600", u"abx"},
      {"digits in a natural box", [](CxSkinTextBox* b) { b->SetNatural(1); }, u"1", u"23", u"123"},
      {"a letter makes the whole result invalid", [](CxSkinTextBox* b) { b->SetNatural(1); }, u"1", u"2a", u"1"},
      {"at most 128 characters arrive at once", [](CxSkinTextBox* b) { b->SetMaxLength(1000); }, u"",
       std::u16string(200, u'x'), std::u16string(128, u'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CxSkinTextBox* box = Open(c.configure);
    ClickBox();
    Type(c.start);
    t::ImeResult(c.result);
    Pump();
    EXPECT_EQ(Narrow(box->GetText()), Narrow(c.want));
    EXPECT_EQ(box->GetCaret(), static_cast<int>(c.want.size()));
    dialogs_.clear();
    handler_ = nullptr;
  }
}

// ---- Hint, focus and menu -------------------------------------------------------------------

TEST_F(TextBoxTest, TheHintShowsWhileEmptyAndUnfocusedAndTheKillFocusReportCarriesIt) {
  // While the hint is shown it is the box's text, for GetText as well, yet it cannot be selected.
  // The click that brings the focus clears it before anything is typed.
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) { b->SetInputHintText(u"Search"); });
  EXPECT_TRUE(box->IsHintShown());
  EXPECT_EQ(Narrow(box->GetText()), "Search");
  EXPECT_EQ(box->CanSelectAll(), 0);
  ClickBox();
  EXPECT_TRUE(box->IsFocused());
  EXPECT_FALSE(box->IsHintShown());
  EXPECT_EQ(Narrow(box->GetText()), "");
  EXPECT_TRUE(box->IsCaretOn());
  ClickOther();
  EXPECT_FALSE(box->IsFocused());
  EXPECT_TRUE(box->IsHintShown());
  // The hint is put back before the report is made, so the listener receives "Search" for a box
  // left empty and has to tell it from typed text itself.
  EXPECT_EQ(log_, (std::vector<std::string>{"killfocus Edit Search"}));
  // A typed text stays and is reported.
  log_.clear();
  ClickBox();
  Type(u"bass");
  ClickOther();
  // Clicking "Edit" first takes the focus from "Other", which is empty and has no hint, so its
  // line ends with the name.
  EXPECT_EQ(log_, (std::vector<std::string>{"killfocus Other", "killfocus Edit bass"}));
  EXPECT_FALSE(box->IsHintShown());
}

TEST_F(TextBoxTest, MenuRequestsComeFromTheRightButtonAndTheMenuKey) {
  CxSkinTextBox* box = Open();
  ClickBox();
  Type(u"abc");
  log_.clear();
  // Converted to the screen, where the mouse input is given. The box starts at (10, 10), so it
  // sees the point as (30, 10).
  const POINT at = At(dialog_, 40, 20);
  t::RightDown(at.x, at.y);
  t::RightUp(at.x, at.y);
  Pump();
  EXPECT_EQ(log_, (std::vector<std::string>{"menu Edit"}));
  EXPECT_EQ(box->GetMenuPoint().x, 30);
  EXPECT_EQ(box->GetMenuPoint().y, 10);
  // A key has no position, so the menu point becomes the middle of the box: 200 / 2 and 24 / 2.
  Key(VK_APPS);
  EXPECT_EQ(log_.size(), 2u);
  EXPECT_EQ(box->GetMenuPoint().x, 100);
  EXPECT_EQ(box->GetMenuPoint().y, 12);
}

// ---- Caret blink ----------------------------------------------------------------------------

TEST_F(TextBoxTest, TheCaretTogglesOnlyWithRedraws) {
  CxSkinTextBox* box = Open();
  ClickBox();
  ASSERT_TRUE(box->IsCaretTimerRunning());
  EXPECT_TRUE(box->IsCaretOn());
  // One blink interval brings a tick, the handler redraws on it, and that redraw turns the caret
  // off. The next interval turns it on again.
  Wait(500);
  EXPECT_GE(handler_->ticks, 1);
  EXPECT_FALSE(box->IsCaretOn()) << "the tick's redraw flipped the phase";
  Wait(500);
  EXPECT_TRUE(box->IsCaretOn());

  // Without redraws on the ticks the phase stays.
  handler_->redrawOnTick = false;
  // Four blink intervals pass with ticks only. The single Redraw after them flips the phase once,
  // which shows that the phase hangs on redraws and not on time.
  Wait(2000);
  EXPECT_TRUE(box->IsCaretOn());
  box->Redraw(0);
  EXPECT_FALSE(box->IsCaretOn());

  // Typing shows the caret at once.
  Type(u"a");
  // The caret had just been turned off, so typing sets it to on and does not merely leave it as it
  // was.
  EXPECT_TRUE(box->IsCaretOn());
  ClickOther();
  EXPECT_FALSE(box->IsCaretTimerRunning());
}

TEST_F(TextBoxTest, TheCaretIsDrawnInItsColourOnlyWhileOn) {
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) { b->SetCaretColor(0xFFFF0000); });
  ClickBox();
  auto redInCaretColumn = [&] {
    const int x = 10 + box->CharToX(box->GetCaret());
    // Looks one column to either side, so the exact column of the line does not matter. A pixel
    // counts as red when its red passes its green by more than 0x30, which black text and a grey
    // background do not.
    for (int dx = -1; dx <= 1; ++dx) {
      const uint32_t p = Shown(dialog_, x + dx, 22);
      if (static_cast<int>((p >> 16) & 0xFF) > static_cast<int>((p >> 8) & 0xFF) + 0x30) return true;
    }
    return false;
  };
  EXPECT_TRUE(redInCaretColumn());
  // The tick's redraw has turned the caret off, and the same columns must have lost their red.
  Wait(500);
  EXPECT_FALSE(redInCaretColumn());
}

TEST_F(TextBoxTest, BoxDeletedWithItsCaretTimerRunningLeavesNothingBehind) {
  CxSkinTextBox* box = Open();
  ClickBox();
  ASSERT_TRUE(box->IsCaretTimerRunning());
  // Leaves a tick in the queue that still names the box. The cast to CLayerWnd first gives the
  // address of that base, which can differ from the address of the box.
  PostMessageW(dialog_->GetSafeHwnd(), kTextBoxCaretMessage, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(box)), 0);
  // The handler redraws this box on a tick, so it must forget it before the box is deleted.
  handler_->box = nullptr;
  delete box;
  const int ticks = handler_->ticks;
  // The message posted before the deletion is the last: the destructor stopped the
  // timer, whose callback would otherwise go on reading the freed box and posting.
  MSG m;
  // Takes the message out without dispatching it, because it carries a pointer to the deleted box.
  while (PeekMessageW(&m, dialog_->GetSafeHwnd(), kTextBoxCaretMessage, kTextBoxCaretMessage, PM_REMOVE)) {
  }
  int posted = 0;
  // Two seconds are four blink intervals. The queue is searched after each step and before Pump,
  // which would otherwise dispatch a late tick and hide it from the count.
  for (int ms = 0; ms < 2000; ms += 50) {
    clk::Advance(50 * clk::kMillisecond);
    while (PeekMessageW(&m, dialog_->GetSafeHwnd(), kTextBoxCaretMessage, kTextBoxCaretMessage, PM_REMOVE)) ++posted;
    Pump();
  }
  EXPECT_EQ(posted, 0);
  EXPECT_EQ(handler_->ticks, ticks);
}

// ---- Password, read-only, disabled ----------------------------------------------------------

TEST_F(TextBoxTest, APasswordIsDrawnMaskedNeverCopiedAndReportedInFull) {
  // "Other" is given as many mask characters as were typed here. If the two boxes look the same,
  // the password box draws nothing but masks.
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) { b->SetPassword(1); });
  CxSkinTextBox* plain = other_;
  ClickBox();
  Type(u"s3cret");
  // Taking the focus away removes the caret, which would spoil the comparison. It also makes the
  // box report, and the report carries the typed text and not the mask.
  dialog_->SetFocusCtrl(nullptr);  // both unfocused, no caret
  plain->SetText(std::u16string(6, CxSkinTextBox::kPasswordMask), 1);
  // Rows 22 and 48 are both row 12 of their box. The three columns at either edge are left out.
  for (int x = 3; x < 197; ++x) {
    ASSERT_EQ(Shown(dialog_, 10 + x, 22), Shown(dialog_, 10 + x, 48)) << "column " << x;
  }
  EXPECT_EQ(log_.back(), "killfocus Edit s3cret");
  // A known text on the clipboard shows that copy and cut leave it alone, instead of emptying it
  // or writing masks to it. Cut leaves the password in place too.
  SetClipboardText(u"before");
  ClickBox();
  Chord(VK_CONTROL, 'A');
  Chord(VK_CONTROL, 'C');
  Chord(VK_CONTROL, 'X');
  EXPECT_EQ(box->DoCommand(u"TextBox_Copy"), 0);
  EXPECT_EQ(box->DoCommand(u"TextBox_Cut"), 0);
  EXPECT_EQ(Narrow(ClipboardText()), "before");
  EXPECT_EQ(Narrow(box->GetText()), "s3cret");
  Key(VK_RETURN);
  EXPECT_EQ(log_.back(), "enter Edit s3cret");
}

// Clicking is allowed, but neither the character nor Backspace changes the text, no blink timer is
// started and the listener hears nothing.
TEST_F(TextBoxTest, AReadOnlyBoxIgnoresInputAndDrawsNoCaret) {
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) { b->SetReadOnly(1); });
  box->SetText(u"fixed", 1);
  ClickBox();
  Type(u"x");
  Key(VK_BACK);
  Key(VK_HOME);
  EXPECT_EQ(Narrow(box->GetText()), "fixed");
  EXPECT_FALSE(box->IsCaretTimerRunning());
  EXPECT_TRUE(log_.empty());
}

TEST_F(TextBoxTest, ADisabledBoxDrawsItsBackgroundAt40PercentAlpha) {
  // The image has the size of the box, so its pixels cover the box one to one. The probed pixel is
  // 2 columns in and near the bottom, away from any text.
  std::vector<uint32_t> pixels(200 * 24, 0xFF0000FF);
  ASSERT_TRUE(gt::SavePng(Drive() / "back.png", pixels, 200, 24, false));
  const std::u16string path = WindowsPath("back.png");
  CxSkinTextBox* box = Open([&](CxSkinTextBox* b) { b->SetBackgroundImage(path); });
  const uint32_t background = Shown(dialog_, 5, 5);
  EXPECT_EQ(Shown(dialog_, 12, 30) & 0xFF, 0xFFu) << "enabled: the image itself";
  box->SetEnabled(0, 1);
  const uint32_t dimmed = Shown(dialog_, 12, 30);
  const int blue = static_cast<int>(dimmed & 0xFF), under = static_cast<int>(background & 0xFF);
  // Pure blue at 40 % over the dialog: a background blue of 32 gives 32 + 223 * 0.4, about 121.
  EXPECT_NEAR(blue, under + (255 - under) * 0.4, 3);
  ClickBox();
  EXPECT_FALSE(box->IsFocused()) << "a disabled box takes no input";
}

TEST_F(TextBoxTest, AnEmptyBoxWithABackgroundColourShowsItselfFramedWithoutAnImage) {
  // The add-profile dialog's boxes were drawn as nothing until text was typed.
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) { b->SetBackgroundColor(0xFF204060); });
  Pump();
  const uint32_t dialogColour = Shown(dialog_, 5, 5);
  // The box covers (10, 10)-(210, 34) of the dialog.
  const uint32_t inside = Shown(dialog_, 100, 22), edge = Shown(dialog_, 10, 22), top = Shown(dialog_, 100, 10);
  EXPECT_EQ(inside & 0xFFFFFF, 0x204060u);
  // Each channel goes up by a quarter of its distance to 255, rounded down: 0x20 is 32, 32 + 223 /
  // 4 is 87.75, which gives 87 or 0x57.
  EXPECT_EQ(edge & 0xFFFFFF, 0x576F87u) << "a quarter of the way to white";
  EXPECT_EQ(top, edge);
  EXPECT_EQ(Shown(dialog_, 9, 22), dialogColour) << "nothing outside the box";
  // Disabled, at 40 % alpha over the dialog; without a colour, nothing at all.
  box->SetEnabled(0, 1);
  Pump();
  const uint32_t dimmed = Shown(dialog_, 100, 22);
  EXPECT_NE(dimmed, inside);
  EXPECT_NE(dimmed, dialogColour);
  // Enabled again but with no colour, the box must leave the dialog's own pixels, so the frame and
  // the fill both depend on the background being set.
  box->ClearBackground();
  box->SetEnabled(1, 1);
  Pump();
  EXPECT_EQ(Shown(dialog_, 100, 22), dialogColour);
}

TEST_F(TextBoxTest, ItsTextIsDrawnInTheColourOfItsStateAtEachPaint) {
  // Red text, blue when disabled; the box was first drawn enabled, which once kept its
  // text bright after it was disabled (a box that looked usable and took nothing).
  CxSkinTextBox* box = Open([](CxSkinTextBox* b) {
    b->SetForegroundColor(0xFFFF0000);
    b->SetDisableForegroundColor(0xFF0000FF);
  });
  box->SetText(u"MMMM", 1);
  Pump();
  // The strongest red, green and blue of any pixel of the box.
  auto ink = [&] {
    int most[3] = {0, 0, 0};
    for (int y = 10; y < 34; ++y) {
      for (int x = 10; x < 210; ++x) {
        const uint32_t c = Shown(dialog_, x, y);
        const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        // How far a channel stands above the other two. Grey and white give 0 and pure red gives
        // 255, so the background and the soft edges of the letters do not count as a colour. The
        // limit of 100 then picks the colour of the text.
        most[0] = std::max(most[0], r - std::max(g, b));
        most[1] = std::max(most[1], g - std::max(r, b));
        most[2] = std::max(most[2], b - std::max(r, g));
      }
    }
    return std::string(most[0] > 100 ? "r" : "") + (most[1] > 100 ? "g" : "") + (most[2] > 100 ? "b" : "");
  };
  // The steps build on each other and use one box, so a colour kept from an earlier paint would
  // show up in a later step.
  const struct {
    const char* step;
    std::function<void()> act;
    const char* ink;
  } steps[] = {
      {"enabled", [] {}, "r"},
      {"disabled", [&] { box->SetEnabled(0, 1); }, "b"},
      {"enabled again", [&] { box->SetEnabled(1, 1); }, "r"},
      {"a colour set after the box was made", [&] {
         box->SetForegroundColor(0xFF00FF00);
         // Paints once more, so the pixels read next were drawn after the colour was set.
         box->Redraw(1);
       }, "g"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.act();
    Pump();
    EXPECT_EQ(ink(), step.ink);
  }
}

}  // namespace

// ---- Measuring -----------------------------------------------------------------------------

// The box keeps the widths it measured while its text, font and layout stay. After each
// change below, a box that has measured every step answers every caret position and hit
// as a box made in that state does: a width kept from before the change would move the
// caret. The steps keep the length or the text where they can, so that only the change
// itself tells the states apart.
TEST_F(TextBoxTest, MeasuredWidthsFollowEveryChangeOfTextFontAndPassword) {
  // A step changes the box in place. The steps are applied in order to the box under test and
  // replayed from the start on each reference.
  struct Step {
    const char* label;
    std::function<void(CxSkinTextBox*)> apply;
  };
  const std::u16string hint = u"Wide hint";
  const std::vector<Step> steps = {
      {"narrow text", [](CxSkinTextBox* b) { b->SetText(u"iiiiiiii", 0); }},
      {"same length, wider", [](CxSkinTextBox* b) { b->SetText(u"WWWWWWWW", 0); }},
      {"masked", [](CxSkinTextBox* b) { b->SetPassword(1); }},
      {"unmasked", [](CxSkinTextBox* b) { b->SetPassword(0); }},
      {"the hint, in italics", [&](CxSkinTextBox* b) {
         // A text equal to the hint is drawn as the hint, in italics. The next step changes the
         // hint and keeps the text, so the letters stay and only the font differs.
         b->SetInputHintText(hint);
         b->SetText(hint, 0);
       }},
      {"the same text upright", [&](CxSkinTextBox* b) {
         b->SetInputHintText(u"another hint");
         b->SetText(hint, 0);
       }},
  };
  CxSkinTextBox* box = Open();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.apply(box);
    // The reference replays the steps so far on a box that never measured.
    std::unique_ptr<CxSkinTextBox> fresh(Make(dialog_, u"Fresh", 10, 36, nullptr));
    for (const Step& s : steps) {
      s.apply(fresh.get());
      // Compares addresses, which works because both loops walk the same vector by reference. The
      // replay stops after the step under test.
      if (&s == &step) break;
    }
    ASSERT_EQ(box->GetLength(), fresh->GetLength());
    // Includes the position behind the last character. The calls also make the box measure
    // everything in this state, so the next step finds old widths to get wrong.
    for (int i = 0; i <= box->GetLength(); ++i) ASSERT_EQ(box->CharToX(i), fresh->CharToX(i)) << "caret " << i;
    for (int x = box->GetTextRect().left; x < box->GetTextRect().right; x += 3) {
      bool trailing = false, freshTrailing = false;
      ASSERT_EQ(box->XToChar(x, &trailing), fresh->XToChar(x, &freshTrailing)) << "x " << x;
      // The hit test also tells which side of the character was hit, and that depends on the
      // measured widths just as the index does.
      ASSERT_EQ(trailing, freshTrailing) << "x " << x;
    }
    box->Redraw(0);
    Pump();
  }
}
