// What the two profile dialogs show, read from the images they push, and driven by
// input at the places they draw their controls: the add dialog's buttons and a name
// typed into the focused box and saved by a click on OK; the delete dialog's chosen
// preset and its description, changed by the choice, and deletions by clicks on Yes
// until the last one closes the dialog.
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ProfileAddingDlgHandler.h"
#include "ProfileDeletingDlgHandler.h"
#include "ProfileDialogFixture.h"
#include "SkinComboBox.h"
#include "platform/gdi_test.h"
#include "platform/mfc_test.h"

namespace {

using namespace profile_dialogs;
namespace gt = platform::win32::gdi::test;
namespace t = platform::win32::test;

// The default skin's places (window coordinates): both dialogs are 420 by 260 with
// their two push buttons (80 by 26) at (220, 214) and (320, 214).
constexpr RECT kTitle{16, 12, 396, 30};
constexpr RECT kLeftButtonEdge{222, 216, 235, 222};
constexpr RECT kRightButtonEdge{322, 216, 335, 222};
constexpr POINT kLeftButton{260, 227};
constexpr RECT kNameBox{130, 52, 390, 74};
constexpr RECT kDescriptionBox{130, 92, 390, 114};
constexpr RECT kChosenPreset{136, 55, 356, 71};      // the combo box's label
constexpr RECT kPresetDescription{20, 96, 400, 196};  // the description text
constexpr uint32_t kPushButton = 0xFF2F4A78;

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

class ProfileDialogPixels : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    background_ = std::make_unique<Gdiplus::Bitmap>(u"P:\\Skin\\Lumetra\\Dialog\\Background.png");
    ASSERT_EQ(background_->GetLastStatus(), Gdiplus::Ok);
  }
  void TearDown() override {
    background_.reset();
    DialogFixture::TearDown();
  }
  HWND Window() const { return dialog_->GetSafeHwnd(); }
  // The dialog of `markup` shown, as its modal run shows it.
  template <class Handler>
  Handler* Show(const std::u16string& markup, std::vector<std::u16string> names) {
    auto* handler = Open<Handler>(markup, std::move(names));
    if (dialog_ && ::IsWindow(Window())) ::ShowWindow(Window(), SW_SHOW);
    Deliver();
    return handler;
  }
  gt::LayeredImage Image() const { return gt::LayeredImageOf(Window()); }

  // The pixels of `rect` near `argb`.
  int CountNear(RECT rect, uint32_t argb) const {
    const gt::LayeredImage image = Image();
    int count = 0;
    for (int y = rect.top; y < rect.bottom && y < image.height; ++y)
      for (int x = rect.left; x < rect.right && x < image.width; ++x)
        count += Near(image.pixels[y * image.width + x], argb, 24);
    return count;
  }
  // The pixels of `rect` that differ from the dialog's background image there: what
  // a control drew over it.
  int Ink(RECT rect) const {
    const gt::LayeredImage image = Image();
    int count = 0;
    for (int y = rect.top; y < rect.bottom && y < image.height; ++y)
      for (int x = rect.left; x < rect.right && x < image.width; ++x) {
        Gdiplus::Color color;
        if (background_->GetPixel(x, y, &color) != Gdiplus::Ok) continue;
        const uint32_t argb = color.GetValue(), a = argb >> 24;
        const auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
        const uint32_t expected = (pre((argb >> 16) & 0xFF) << 16) | (pre((argb >> 8) & 0xFF) << 8) | pre(argb & 0xFF);
        count += !Near(image.pixels[y * image.width + x], expected, 24);
      }
    return count;
  }
  // The pixels of `rect` in which two images differ.
  static int Changed(const gt::LayeredImage& a, const gt::LayeredImage& b, RECT rect) {
    int count = 0;
    for (int y = rect.top; y < rect.bottom && y < a.height && y < b.height; ++y)
      for (int x = rect.left; x < rect.right && x < a.width && x < b.width; ++x)
        count += a.pixels[y * a.width + x] != b.pixels[y * b.width + x];
    return count;
  }
  // Input as the program's loop takes it: the dialog sees each message first.
  static void Deliver() { platform::mfc::test::DeliverPendingMessages(); }
  void ClickAt(POINT p) {
    RECT r;
    ::GetWindowRect(Window(), &r);
    t::Click(r.left + p.x, r.top + p.y);
    Deliver();
  }

  std::unique_ptr<Gdiplus::Bitmap> background_;
};

TEST_F(ProfileDialogPixels, TheAddDialogTakesATypedNameAndSavesItOnAClickOfOk) {
  auto* add = Show<CProfileAddingDlgHandler>(u"Dialog_AddProFile", {});
  ASSERT_NE(add, nullptr);
  const gt::LayeredImage first = Image();
  ASSERT_TRUE(first.valid);
  EXPECT_EQ(first.width, 420);
  EXPECT_EQ(first.height, 260);
  EXPECT_GT(Ink(kTitle), 50);  // the title written over the background
  EXPECT_GT(CountNear(kLeftButtonEdge, kPushButton), 20);
  EXPECT_GT(CountNear(kRightButtonEdge, kPushButton), 20);

  // The name box has the focus: typed characters land there and nowhere else.
  for (char16_t c : std::u16string(u"Studio")) t::Char(c);
  Deliver();
  const gt::LayeredImage typed = Image();
  EXPECT_GT(Changed(first, typed, kNameBox), 30);
  EXPECT_EQ(Changed(first, typed, kDescriptionBox), 0);
  EXPECT_EQ(Ctl<CxSkinTextBox>(u"AddProfileName")->GetText(), u"Studio");

  ClickAt(kLeftButton);
  EXPECT_EQ(dialog_->Result(), IDYES);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(dialog_->GetParam(u"AddingFile"), u"Studio");
  EXPECT_TRUE(DataExists("Profile/Speaker/Studio.profile"));
  EXPECT_TRUE(DataExists("Profile/Speaker/Studio.skn"));
}

TEST_F(ProfileDialogPixels, TheDeleteDialogShowsTheChosenPresetAndItsDescriptionAndDeletesOnYes) {
  const auto profile = [&](const std::string& name, const std::string& description) {
    scratch_.Write("data/Profile/Speaker/" + name + ".skn",
                   "<RadioButton Name=\"" + name + "\" Tooltip=\"" + description + "\" />\n");
    scratch_.Write("data/Profile/Speaker/" + name + ".profile", "<Profile Name=\"UserDefine\" >\n</Profile>\n");
  };
  profile("Short", "Quiet");
  profile("Long", "A much longer description of the other preset, for the evenings");
  auto* del = Show<CProfileDeletingDlgHandler>(u"Dialog_DelProFile", {u"Speaker_Short", u"Speaker_Long"});
  ASSERT_NE(del, nullptr);
  const gt::LayeredImage first = Image();
  ASSERT_TRUE(first.valid);
  EXPECT_EQ(first.width, 420);
  EXPECT_EQ(first.height, 260);
  EXPECT_GT(CountNear(kLeftButtonEdge, kPushButton), 20);
  EXPECT_GT(CountNear(kRightButtonEdge, kPushButton), 20);
  // The box lists in the folder's order; the first item is chosen and described.
  auto* box = Ctl<CxSkinComboBox>(u"DelProfileBox");
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->GetCount(), 2);
  const bool shortFirst = box->GetItemName(0) == u"Short.profile";
  const int firstInk = Ink(kPresetDescription);
  EXPECT_GT(firstInk, 30);

  // The other item chosen, as the box's list reports a choice: its name and its
  // description are shown instead.
  box->SetCurSel(1, 1);
  del->OnComboBoxSelect(u"DelProfileBox", 1);
  Deliver();
  const gt::LayeredImage second = Image();
  EXPECT_GT(Changed(first, second, kChosenPreset), 30);
  const int secondInk = Ink(kPresetDescription);
  EXPECT_GT(shortFirst ? secondInk - firstInk : firstInk - secondInk, 100);  // the long text has more ink

  // Yes, confirmed: the chosen one goes and the other is shown; Yes again deletes the
  // last one, which ends the dialog.
  answer_ = IDYES;
  ClickAt(kLeftButton);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].type, 67);
  EXPECT_EQ(box->GetCount(), 1);
  EXPECT_FALSE(DataExists(std::string("Profile/Speaker/") + (shortFirst ? "Long" : "Short") + ".skn"));
  Deliver();
  EXPECT_EQ(Changed(first, Image(), kChosenPreset), 0);  // back to the first item's look
  EXPECT_EQ(Ink(kPresetDescription), firstInk);
  EXPECT_EQ(dialog_->Result(), -1);
  ClickAt(kLeftButton);
  EXPECT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(box->GetCount(), 0);
  EXPECT_EQ(dialog_->GetParam(u"DeletingFileCount"), u"2");
  EXPECT_EQ(dialog_->Result(), IDNO);
}

}  // namespace
