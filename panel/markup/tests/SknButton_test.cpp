// The button-family elements with real controls and image files: each class's own
// attributes after the common ones, what an empty, unknown or failing attribute does,
// and a window of buttons loaded through the controller whose buttons report to the
// dialog's handler by their names.
#include "SknButton.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SkinCheckbox.h"
#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinRadioButton.h"
#include "SkinRepeatButton.h"
#include "SknCheckBox.h"
#include "SknController.h"
#include "SknElementFactory.h"
#include "SknRadioButton.h"
#include "SknRepeatButton.h"
#include "SknTestSupport.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"

namespace {

using skn_test::FakeDialog;
using skn_test::FakeShell;

// The width of an image as the number that tells the test files apart (0: none).
int WidthOf(SkinBitmap* image) { return image != nullptr ? image->Width() : 0; }

// An element released when the test ends, with its control (which joins no tree).
struct Element {
  // Takes over the pointer a factory function returned, and the destructor gives it back. A test
  // that stops early at an ASSERT therefore still releases its element.
  explicit Element(CSknObject* e) : element(e) {}
  ~Element() { element->Release(); }
  // Null when the element's control is not a button, so a test that depends on the type checks the
  // result before it reads any image.
  CxSkinButton* Button() const { return dynamic_cast<CxSkinButton*>(element->GetSkinObject()); }
  // Passes on the element's answer: 1 when the attribute was taken, 0 when it was not.
  int Set(const char16_t* name, const char16_t* value) { return element->SetAttribute(name, value); }
  CSknObject* element;
};

// One object in two roles: the dialog holds it as its handler, and the buttons report to it as
// their listener. A left click leaves its button's name in the list; the other button events
// answer 0 and leave no trace.
class ButtonLog : public IHandler, public IxSkinButtonListener {
 public:
  // Keeps a plain pointer, so the list must live longer than this object.
  explicit ButtonLog(std::vector<std::u16string>* clicks) : clicks_(clicks) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  // The object deletes itself here. It must come from new, and nobody may touch it after this
  // call.
  void Release() override { delete this; }
  int OnButtonClick(const std::u16string& name) override {
    // Names are appended without looking for duplicates, so the list shows the order of the clicks
    // as well as their number.
    clicks_->push_back(name);
    return 0;
  }
  int OnButtonRightClick(const std::u16string&) override { return 0; }
  int OnButtonDoubleClick(const std::u16string&) override { return 0; }
  int OnButtonMouseEnter(const std::u16string&) override { return 0; }

 private:
  std::vector<std::u16string>* clicks_;
};

class SknButtonTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    shell_.skinFolder = u"C:\\skin\\";
    shell_.translations[u"ml_on"] = u"Switched on";
    // Images told apart by their widths; the markup names them relative to the skin.
    for (int width : {11, 12, 13, 14, 15, 16, 17}) Image(width);
  }

  // "skin\\w<width>.png", <width> x 4 pixels; answers the markup's relative path.
  std::u16string Image(int width) {
    // The width is part of the name, so a test reads "w13.png" in the markup and expects 13 from
    // the loaded image.
    const std::string name = "w" + std::to_string(width) + ".png";
    // One opaque colour throughout, since the tests look at sizes alone. Width 12 gives 12 * 4 =
    // 48 pixels.
    const std::vector<uint32_t> pixels(static_cast<size_t>(width) * 4, 0xFF336699u);
    // Does nothing when the folder is already there, so the repeated calls from SetUp do no harm.
    std::filesystem::create_directories(Drive().Path() + "/skin");
    EXPECT_TRUE(platform::win32::gdi::test::SavePng(Drive().Path() + "/skin/" + name, pixels, width, 4, false));
    // Widening character by character is enough because the name is plain ASCII.
    return std::u16string(name.begin(), name.end());
  }

  // No test hands this shell to an element. The elements read it on their own, so a changed field
  // such as dpi acts on the attributes set after it.
  FakeShell shell_;
};

// Every state gets an image of a different width, so a path that reaches the wrong setter shows up
// as a wrong number instead of passing by chance.
TEST_F(SknButtonTest, ButtonAttributesReachTheirSetters) {
  Element e(NewSknButton());
  CxSkinButton* b = e.Button();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(e.Set(u"Image.Normal", u"w11.png"), 1);
  EXPECT_EQ(e.Set(u"Image.MouseOver", u"w12.png"), 1);
  EXPECT_EQ(e.Set(u"Image.Down", u"w13.png"), 1);
  EXPECT_EQ(e.Set(u"Image.Disable", u"w14.png"), 1);
  EXPECT_EQ(e.Set(u"Image.Selected", u"w15.png"), 1);
  EXPECT_EQ(e.Set(u"Image.Content", u"w16.png"), 1);
  EXPECT_EQ(WidthOf(b->GetNormalImage()), 11);
  EXPECT_EQ(WidthOf(b->GetOverImage()), 12);
  EXPECT_EQ(WidthOf(b->GetDownImage()), 13);
  EXPECT_EQ(WidthOf(b->GetDisabledImage()), 14);
  EXPECT_EQ(WidthOf(b->GetPowerImage()), 15);
  EXPECT_EQ(WidthOf(b->GetContentImage()), 16);
  // "Image.Selected" sets the power image alone.
  EXPECT_EQ(b->GetPowerDownImage(), nullptr);
  EXPECT_EQ(b->GetPowerOverImage(), nullptr);
  EXPECT_EQ(b->GetPowerDisabledImage(), nullptr);

  // The value is looked up as a translation key: "ml_on" becomes "Switched on".
  EXPECT_EQ(e.Set(u"Tooltip.Check", u"ml_on"), 1);
  EXPECT_EQ(b->GetCheckedToolTip(), u"Switched on");
  // A key without a translation is kept as the text itself, and the attribute still counts as
  // taken.
  EXPECT_EQ(e.Set(u"Tooltip.Check", u"ml_unknown"), 1);
  EXPECT_EQ(b->GetCheckedToolTip(), u"ml_unknown");

  // The common attributes come first, on every element of the family.
  EXPECT_EQ(e.Set(u"Name", u"Go"), 1);
  EXPECT_EQ(e.Set(u"Text", u"Hi"), 1);
  EXPECT_EQ(b->GetName(), u"Go");
  EXPECT_EQ(b->GetText(), u"Hi");

  // Empty values, other letter cases and unknown names take nothing.
  const char16_t* untaken[][2] = {{u"Image.Normal", u""},       {u"image.normal", u"w17.png"},
                                  {u"IMAGE.NORMAL", u"w17.png"}, {u"Image.Check.Normal", u"w17.png"},
                                  {u"GroupName", u"g"},          {u"RepeatClick", u"True"}};
  for (const auto& a : untaken) {
    // The trace needs a narrow string. Copying from the first character up to the measured length
    // is enough for these ASCII names.
    SCOPED_TRACE(std::string(a[0], a[0] + std::char_traits<char16_t>::length(a[0])));
    EXPECT_EQ(e.Set(a[0], a[1]), 0);
  }
  // The refused attributes name w17.png, so 11 and 15 show that none of them wrote an image. The
  // empty Image.Normal did not clear the old one either, unlike a path that fails to load, which
  // does.
  EXPECT_EQ(WidthOf(b->GetNormalImage()), 11);
  EXPECT_EQ(WidthOf(b->GetPowerImage()), 15);
}

TEST_F(SknButtonTest, ImageThatCannotBeLoadedIsDroppedAndLaterAttributesApply) {
  // The four factories share one function type, which lets a single braced list hold them and the
  // same checks run on every class.
  for (auto make : {NewSknButton, NewSknCheckbox, NewSknRadioButton, NewSknRepeatButton}) {
    Element e(make());
    CxSkinButton* b = e.Button();
    ASSERT_NE(b, nullptr);
    // Loads a good image first. Without it, the null checked below could also mean that nothing
    // had ever been stored.
    e.Set(u"Image.Normal", u"w11.png");
    EXPECT_EQ(e.Set(u"Image.Normal", u"missing.png"), 1) << "taken, without a message";
    EXPECT_EQ(b->GetNormalImage(), nullptr) << "the image for that state stays empty";
    EXPECT_EQ(e.Set(u"Image.MouseOver", u"w12.png"), 1);
    EXPECT_EQ(WidthOf(b->GetOverImage()), 12);
  }
  // The check box has image names of its own besides the shared ones, so its failing path is tried
  // separately. "Image.Check.MouseOver" goes to the power-over image.
  Element box(NewSknCheckbox());
  EXPECT_EQ(box.Set(u"Image.Check.MouseOver", u"missing.png"), 1);
  EXPECT_EQ(box.Button()->GetPowerOverImage(), nullptr);
}

TEST_F(SknButtonTest, SkinExceptionOfACommonAttributeGoesOnToTheController) {
  // 100 points at 40 dots per inch are 240 pixels, which the control refuses.
  shell_.dpi = 40;
  // The font size is scaled by 96 over the dots per inch, 100 * 96 / 40 = 240. At 96 dots per inch
  // the same value would stay 100.
  Element e(NewSknButton());
  try {
    e.Set(u"FontSize", u"100");
    ADD_FAILURE() << "the element caught a skin exception of the common attributes";
  } catch (CxSkinControlsException* exception) {
    // The exception is thrown as a pointer to an object on the heap, so whoever catches it must
    // delete it. EXPECT_THROW would catch it as well but leave it undeleted.
    exception->Delete();
  }
}

TEST_F(SknButtonTest, CheckBoxAndRadioButtonShareTheButtonsImagesByCheckState) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char16_t*, const char16_t*>> attributes;
    // Expected widths after all attributes of the row are set; 0 means that state must have no
    // image.
    int normal, over, power, powerOver;
  };
  // "Image.Normal" and "Image.Uncheck.Normal" fill the same normal image, "Image.Selected" and
  // "Image.Check.Normal" the same power image. Each pair runs in both orders: 11 then 15 leaves
  // 15, and 15 then 11 leaves 11, so neither name outranks the other.
  const Case cases[] = {
      {"check-state names", {{u"Image.Uncheck.Normal", u"w11.png"}, {u"Image.Uncheck.MouseOver", u"w12.png"},
                             {u"Image.Check.Normal", u"w13.png"}, {u"Image.Check.MouseOver", u"w14.png"}},
       11, 12, 13, 14},
      {"later wins: unchecked normal", {{u"Image.Normal", u"w11.png"}, {u"Image.Uncheck.Normal", u"w15.png"}}, 15, 0,
       0, 0},
      {"later wins: button normal", {{u"Image.Uncheck.Normal", u"w15.png"}, {u"Image.Normal", u"w11.png"}}, 11, 0, 0,
       0},
      {"later wins: checked normal", {{u"Image.Selected", u"w16.png"}, {u"Image.Check.Normal", u"w13.png"}}, 0, 0, 13,
       0},
      {"later wins: selected", {{u"Image.Check.Normal", u"w13.png"}, {u"Image.Selected", u"w16.png"}}, 0, 0, 16, 0},
  };
  for (auto make : {NewSknCheckbox, NewSknRadioButton}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      // A new element for every row, so that an expected 0 is not spoilt by an image from the row
      // before.
      Element e(make());
      // Holds for both factories: the radio button's control is a check box too, which is why one
      // table serves the two.
      ASSERT_NE(dynamic_cast<CxSkinCheckbox*>(e.Button()), nullptr);
      for (const auto& a : c.attributes) EXPECT_EQ(e.Set(a.first, a.second), 1);
      EXPECT_EQ(WidthOf(e.Button()->GetNormalImage()), c.normal);
      EXPECT_EQ(WidthOf(e.Button()->GetOverImage()), c.over);
      EXPECT_EQ(WidthOf(e.Button()->GetPowerImage()), c.power);
      EXPECT_EQ(WidthOf(e.Button()->GetPowerOverImage()), c.powerOver);
    }
  }
}

TEST_F(SknButtonTest, RadioButtonTakesGroupAndRepeatClickAndTheRepeatButtonNeither) {
  Element radio(NewSknRadioButton());
  auto* r = dynamic_cast<CxSkinRadioButton*>(radio.Button());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(radio.Set(u"GroupName", u"Speakers 1"), 1);
  EXPECT_EQ(r->GetGroupName(), u"Speakers 1");
  // Every value is taken, but the flag becomes 1 for exactly "True" and 0 for other cases, digits
  // or a trailing space. "True" stands before both "true" and "1", so those zeros prove that the
  // flag is switched off again and not just left alone.
  const std::pair<const char16_t*, int> repeat[] = {{u"True", 1}, {u"true", 0}, {u"True", 1}, {u"1", 0},
                                                    {u"True ", 0}};
  for (const auto& [value, flag] : repeat) {
    EXPECT_EQ(radio.Set(u"RepeatClick", value), 1);
    EXPECT_EQ(r->GetRepeatClick(), flag);
  }
  // The check-state image names work beside the radio button's own attributes.
  EXPECT_EQ(radio.Set(u"Image.Check.Normal", u"w13.png"), 1);

  Element repeatButton(NewSknRepeatButton());
  ASSERT_NE(dynamic_cast<CxSkinRepeatButton*>(repeatButton.Button()), nullptr);
  EXPECT_EQ(repeatButton.Set(u"Image.Normal", u"w11.png"), 1);
  // The value is the same non-empty "True" for all four names, so it is the name that is refused
  // and not an empty value.
  for (const char16_t* name : {u"GroupName", u"RepeatClick", u"Image.Uncheck.Normal", u"Image.Check.MouseOver"})
    EXPECT_EQ(repeatButton.Set(name, u"True"), 0);

  // Groups belong to the radio button; the check box shares its images but not this attribute.
  Element box(NewSknCheckbox());
  EXPECT_EQ(box.Set(u"GroupName", u"g"), 0);
}

TEST_F(SknButtonTest, LoadedButtonsReportToTheDialogsHandlerByName) {
  Drive().Write("skin/DesignDictResource.skn", "<ResourceDictionary/>");
  // "Go" starts with an image that does not exist, followed by one that does, to show that loading
  // goes on. "Up" gives no width or height, so its size has to come from its image.
  Drive().Write("skin/Buttons.skn",
                "<Window>"
                "<Button Name=\"Go\" Left=\"5\" Top=\"5\" Image.Normal=\"missing.png\" Image.MouseOver=\"w12.png\""
                " Width=\"40\" Height=\"20\"/>"
                "<CheckBox Name=\"Mute\" Left=\"50\" Top=\"5\" Image.Uncheck.Normal=\"w11.png\"/>"
                "<RadioButton Name=\"R1\" GroupName=\"g\" Left=\"5\" Top=\"40\" Image.Normal=\"w11.png\"/>"
                "<RepeatButton Name=\"Up\" Left=\"50\" Top=\"40\" Image.Normal=\"w13.png\"/>"
                "</Window>");
  CSknController* controller = CSknController::Create();
  ASSERT_NE(controller, nullptr);
  // Declared before the dialog and so destroyed after it, because the handler given to the dialog
  // points at this list.
  std::vector<std::u16string> clicks;
  FakeDialog dialog;
  dialog.SetHandler(new ButtonLog(&clicks));
  // The null placement means that the root element makes no control of its own: the four buttons
  // become direct children of the dialog's root.
  ASSERT_EQ(controller->LoadInto(u"C:\\skin\\Buttons.skn", &dialog, nullptr), 1);
  // Released before the checks, so the clicks below also show that loaded buttons work without the
  // controller.
  controller->Release();

  // A fatal check, because the lines below fetch the children by index.
  ASSERT_EQ(dialog.root.GetChildCount(), 4);
  auto* go = dynamic_cast<CxSkinButton*>(dialog.root.GetChild(0));
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->GetNormalImage(), nullptr);
  EXPECT_EQ(WidthOf(go->GetOverImage()), 12) << "the attribute after the failing one applied";
  RECT r;
  go->GetRect(&r);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.right - r.left, 40);
  EXPECT_NE(dynamic_cast<CxSkinCheckbox*>(dialog.root.GetChild(1)), nullptr);
  EXPECT_NE(dynamic_cast<CxSkinRadioButton*>(dialog.root.GetChild(2)), nullptr);
  EXPECT_NE(dynamic_cast<CxSkinRepeatButton*>(dialog.root.GetChild(3)), nullptr);
  // Sized from its image: 13 x 4.
  dialog.root.GetChild(3)->GetRect(&r);
  EXPECT_EQ(r.right - r.left, 13);
  EXPECT_EQ(r.bottom - r.top, 4);

  for (int i = 0; i < 4; ++i) {
    auto* button = dynamic_cast<CxSkinButton*>(dialog.root.GetChild(i));
    // The test attaches no listener itself, so one that is present was attached during the load.
    ASSERT_NE(button->GetButtonListener(), nullptr);
    button->FireClick();
  }
  // The children are clicked in tree order, which is the markup order, and each reports the name
  // from its own markup to the one shared handler.
  EXPECT_EQ(clicks, (std::vector<std::u16string>{u"Go", u"Mute", u"R1", u"Up"}));
}

}  // namespace
