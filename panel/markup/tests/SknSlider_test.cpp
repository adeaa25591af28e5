// The Slider element: its attributes as a table read back from the slider, and
// sliders loaded through the controller into a tree (the decimal scale applied at
// creation whatever the attributes' order, and a missing image ending the load).
#include "SknSlider.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "SkinControlsException.h"
#include "SkinSlider.h"
#include "SknController.h"
#include "SknTestSupport.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"

namespace {

using skn_test::FakeShell;
using skn_test::Wide;
namespace gt = platform::win32::gdi::test;

// Two of the tests work on a bare slider element and never call Load, so controller_ stays null
// for them. The other two share one controller across all their loads, which means a failed load
// must leave it fit for the next one.
class SknSliderTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    shell_.skinFolder = u"C:\\";
    Png("bar.png", 110, 6);
    Png("thumb.png", 10, 16);
    WriteFile("DesignDictResource.skn", "<ResourceDictionary><Control/></ResourceDictionary>");
    root_.Create(RECT{0, 0, 400, 300}, nullptr, 1);
    parent_ = CSknObject::Wrap(&root_);
  }
  // The set-up is undone backwards: first the controller, if Load made one, then the wrapper
  // around root_, and only then the root's children.
  void TearDown() override {
    if (controller_ != nullptr) controller_->Release();
    parent_->Release();
    root_.DestroyChildren();
    GdiplusFixture::TearDown();
  }
  void Png(const std::string& name, int w, int h) {
    // The width is cast before the product so that the count is computed as size_t; bar.png gets
    // 110 x 6 = 660 opaque grey pixels.
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0xFF808080);
    // A failed ASSERT leaves only this helper, and SetUp carries on with its next line.
    ASSERT_TRUE(gt::SavePng(Drive() / name, pixels, w, h, false));
  }
  CxSkinSlider* Load(const std::string& attributes) {
    if (controller_ == nullptr) controller_ = CSknController::Create();
    // Page.skn is written anew at each call, with the given attributes after the fixed Width and
    // Height. The path is kept in a local because LoadFile receives a bare pointer into it.
    const std::u16string path = WriteFile("Page.skn", "<Slider Width=\"110\" Height=\"16\" " + attributes + "/>");
    const RECT placement{0, 0, 200, 100};
    // The result is null both when the load fails and when the loaded object is not a slider;
    // LastError() tells the two apart.
    return dynamic_cast<CxSkinSlider*>(controller_->LoadFile(path.c_str(), parent_, &placement));
  }

  class Root : public CxSkinCtrl {};
  // Declared before root_, so the shell is installed before the root is constructed and, as
  // members are destroyed in reverse order, is still installed while the root goes.
  FakeShell shell_;
  Root root_;
  CSknObject* parent_ = nullptr;
  CSknController* controller_ = nullptr;
};

TEST_F(SknSliderTest, AttributesSetTheSliderBeforeItIsCreated) {
  using Reader = std::function<std::string(CxSkinSlider&)>;
  const Reader orientation = [](CxSkinSlider& s) { return std::to_string(s.GetOrientation()); };
  const Reader type = [](CxSkinSlider& s) { return std::to_string(s.GetType()); };
  // Scale and step are read together because SmallChange sets both. 0.25 has two decimals, so the
  // scale is 100 and the step 0.25 * 100 = 25, shown as 100/25. With thirteen decimals the scale
  // stops at 1000000000 and the step is held at 1 instead of falling to 0.
  const Reader step = [](CxSkinSlider& s) {
    return std::to_string(s.GetDecimalScale()) + "/" + std::to_string(s.GetSmallChange());
  };
  // Both ends are shown, so a row also pins the end it did not set: "-5px" is read up to its unit
  // and the maximum stays at 100.
  const Reader range = [](CxSkinSlider& s) {
    return std::to_string(s.GetMinimum()) + ".." + std::to_string(s.GetMaximum());
  };
  // std::to_string prints six decimals, hence 12.500000. The value -10000 is the position of a
  // slider that has not taken one, as the refused rows show.
  const Reader pos = [](CxSkinSlider& s) { return std::to_string(s.GetPos()); };
  const Reader ticks = [](CxSkinSlider& s) {
    std::string out;
    for (int t : s.GetTicks()) out += std::to_string(t) + ";";
    return out;
  };
  struct Case {
    const char16_t* name;
    const char16_t* value;
    // The answer of SetAttribute. It is 1 even when a known attribute's value is then refused, as
    // with Pos=inf; an empty value or the unknown name Thickness gives 0.
    int taken;
    Reader read;
    // Checked for the rows answered 0 too, to show that nothing moved. Words are matched with
    // their case: "horizontal" is taken but reads 0, as Vertical does.
    std::string want;
  } cases[] = {
      {u"Orientation", u"Horizontal", 1, orientation, "1"},
      {u"Orientation", u"horizontal", 1, orientation, "0"},
      {u"Orientation", u"Vertical", 1, orientation, "0"},
      {u"Type", u"ProgressBar", 1, type, "1"},
      {u"Type", u"Slider", 1, type, "0"},
      {u"SmallChange", u"0.5", 1, step, "10/5"},
      {u"SmallChange", u"0.05", 1, step, "100/5"},
      {u"SmallChange", u"0.25", 1, step, "100/25"},
      {u"SmallChange", u"2", 1, step, "1/2"},
      {u"SmallChange", u"1.", 1, step, "1/1"},
      {u"SmallChange", u"0.0000000000001", 1, step, "1000000000/1"},
      {u"Minimum", u"-5px", 1, range, "-5..100"},
      {u"Maximum", u"x", 1, range, "0..0"},
      {u"Pos", u"12.5", 1, pos, "12.500000"},
      // Read like every other number: not a number reads 0, an infinity is refused.
      {u"Pos", u"nan", 1, pos, "0.000000"},
      {u"Pos", u"inf", 1, pos, "-10000.000000"},
      {u"Pos", u"-1e999", 1, pos, "-10000.000000"},
      {u"Ticks", u"0,25,100", 1, ticks, "0;25;100;"},
      {u"Ticks", u"0,,25", 1, ticks, "0;25;"},
      {u"Pos", u"", 0, pos, "-10000.000000"},
      {u"Thickness", u"3", 0, pos, "-10000.000000"},
      {u"Name", u"Bass", 1,
       [](CxSkinSlider& s) {
         // The name is held in a local so that begin and end belong to one string. Copying unit by
         // unit to char is enough for an ASCII name.
         const std::u16string name = s.GetName();
         return std::string(name.begin(), name.end());
       },
       "Bass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) + "=" +
                 std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value)));
    CSknObject* element = NewSknSlider();
    ASSERT_NE(element, nullptr);
    auto* slider = dynamic_cast<CxSkinSlider*>(element->GetSkinObject());
    ASSERT_NE(slider, nullptr);
    // The attribute goes in through the element and is read back from its control. EXPECT rather
    // than ASSERT lets a mismatch still reach the Release below.
    EXPECT_EQ(element->SetAttribute(c.name, c.value), c.taken);
    EXPECT_EQ(c.read(*slider), c.want);
    element->Release();  // the slider never joined a tree and goes with it
  }
}

TEST_F(SknSliderTest, ImagePathsAreResolvedInTheSkinFolderAndAFailedLoadIsNotCaught) {
  CSknObject* element = NewSknSlider();
  EXPECT_EQ(element->SetAttribute(u"Image.Bar.Normal", u"bar.png"), 1);
  EXPECT_EQ(element->SetAttribute(u"Image.Thumb.Normal", u"thumb.png"), 1);
  // Stays empty if nothing is thrown, so the comparison after the catch also fails when the
  // exception is missing.
  std::u16string message;
  try {
    element->SetAttribute(u"Image.Bar.Color", u"missing.png");
  } catch (CxSkinControlsException* e) {
    // The exception arrives as a pointer and is disposed of by Delete(), so its text has to be
    // copied out first.
    message = e->Message();
    e->Delete();
  }
  EXPECT_EQ(message, u"CxSkinSlider::SetSkinImage: failed to load skin (C:\\missing.png)!");
  element->Release();
}

TEST_F(SknSliderTest, TheScaleMeetsRangeAndPositionAtCreationInAnyOrder) {
  // The second string is the first in reverse, with the scale arriving last. Either way 0.5 gives
  // a scale of 10, so Maximum 10 becomes 100 and Pos 2.5 becomes 25, while the tip divides again
  // and shows 2.5.
  for (const char* attributes : {R"(SmallChange="0.5" Minimum="0" Maximum="10" Pos="2.5")",
                                 R"(Pos="2.5" Maximum="10" Minimum="0" SmallChange="0.5")"}) {
    SCOPED_TRACE(attributes);
    CxSkinSlider* s = Load(std::string(attributes) + R"( Image.Bar.Normal="bar.png" Image.Thumb.Normal="thumb.png")");
    ASSERT_NE(s, nullptr) << std::string(controller_->LastError().begin(), controller_->LastError().end());
    EXPECT_EQ(s->GetMinimum(), 0);
    EXPECT_EQ(s->GetMaximum(), 100);
    EXPECT_FLOAT_EQ(s->GetPos(), 25);
    EXPECT_EQ(s->GetValueTipText(), u"2.5");
  }
  // A scale that would carry the range past the integer's ends stops there.
  CxSkinSlider* s = Load(
      R"(SmallChange="0.000000001" Minimum="-10" Maximum="10" Image.Bar.Normal="bar.png" Image.Thumb.Normal="thumb.png")");
  ASSERT_NE(s, nullptr);
  // Nine decimals give a scale of 1000000000, and 10 times that is 10000000000, well beyond
  // INT_MAX at 2147483647. Without the stop the product would overflow.
  EXPECT_EQ(s->GetMinimum(), INT_MIN);
  EXPECT_EQ(s->GetMaximum(), INT_MAX);
}

TEST_F(SknSliderTest, AMissingImageEndsTheLoad) {
  struct Case {
    const char* attributes;
    const char16_t* error;
  } cases[] = {
      {R"(Image.Thumb.Normal="thumb.png")", u"CxSkinSlider::SetMap: bar image is invalid!"},
      {R"(Image.Bar.Normal="bar.png")", u"CxSkinSlider::SetMap: thumb image is invalid!"},
      {R"(Image.Bar.Normal="gone.png")", u"CxSkinSlider::SetSkinImage: failed to load skin (C:\\gone.png)!"},
  };
  // The last row lacks a thumb as well, yet reports the file: a picture that cannot be loaded
  // fails while attributes are applied, before the check for absent images.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    EXPECT_EQ(Load(c.attributes), nullptr);
    // Searched for rather than compared whole, so the controller may put other text around the
    // message.
    EXPECT_NE(controller_->LastError().find(c.error), std::u16string::npos)
        << std::string(controller_->LastError().begin(), controller_->LastError().end());
  }
  // Runs on the controller that has just failed three times, so it also shows that an earlier
  // error does not block a later load.
  EXPECT_NE(Load(R"(Type="ProgressBar" Image.Bar.Normal="bar.png")"), nullptr) << "a progress bar needs no thumb";
}

}  // namespace
