// The colour select in a skin dialog: the HSL conversions, SetColor's marker and
// arrows, picking in the field and on the bar with the mouse, the listener's reports,
// and the painted field, bar, swatch and arrows by pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContainerFixture.h"
#include "SkinColorSelect.h"

using skin_test::ContainerFixture;
using skin_test::Near;
using skin_test::TestDialog;

namespace {

class ColorSelectTest : public ContainerFixture {
 protected:
  // A 290 x 180 colour select at (10, 10) of a 320 x 200 dialog.
  CxSkinColorSelect* OpenSelect() {
    OpenWith(320, 200, [&](TestDialog* d) {
      select_ = Place(new CxSkinColorSelect, d, 10, 10, 290, 180);
      select_->SetName(u"LedColor");
      select_->Create();
    });
    return select_;
  }
  void DownOn(int x, int y) { Down(dialog_, 10 + x, 10 + y), Pump(); }
  void MoveOn(int x, int y) { Move(dialog_, 10 + x, 10 + y), Pump(); }
  void UpOn(int x, int y) { Up(dialog_, 10 + x, 10 + y), Pump(); }
  uint32_t On(int x, int y) { return Shown(dialog_, 10 + x, 10 + y); }
  CxSkinColorSelect* select_ = nullptr;
};

TEST(HslTest, ConversionsOnThe240Scale) {
  struct Case {
    COLORREF color;
    int hue, saturation, luminance;
  };
  for (const Case& c : {Case{RGB(255, 0, 0), 0, 240, 120}, Case{RGB(0, 255, 0), 80, 240, 120},
                        Case{RGB(0, 0, 255), 160, 240, 120}, Case{RGB(0, 0, 0), 0, 0, 0},
                        Case{RGB(255, 255, 255), 0, 0, 240}, Case{RGB(128, 128, 128), 0, 0, 120},
                        Case{RGB(255, 0, 128), 220, 240, 120}}) {
    BYTE h, s, l;
    ColorRefToHslBytes(c.color, &h, &s, &l);
    EXPECT_EQ(h, c.hue) << std::hex << c.color;
    EXPECT_EQ(s, c.saturation) << std::hex << c.color;
    EXPECT_EQ(l, c.luminance) << std::hex << c.color;
  }
  EXPECT_EQ(HslToColorRef(0, 240, 120), RGB(255, 0, 0));
  EXPECT_EQ(HslToColorRef(80, 240, 120), RGB(0, 255, 0));
  EXPECT_EQ(HslToColorRef(0, 0, 240), RGB(255, 255, 255));
  EXPECT_EQ(HslToColorRef(160, 240, 60), RGB(0, 0, 127));
}

TEST_F(ColorSelectTest, StartsWhiteAndSetColorPlacesMarkerAndArrows) {
  OpenSelect();
  EXPECT_EQ(select_->GetColor(), RGB(255, 255, 255));
  EXPECT_EQ(select_->GetLuminance(), 240);
  EXPECT_EQ(select_->GetBarOffset(), 0);

  select_->SetColor(RGB(255, 0, 0), 1);
  EXPECT_EQ(select_->GetHue(), 0);
  EXPECT_EQ(select_->GetSaturation(), 240);
  EXPECT_EQ(select_->GetLuminance(), 120);
  EXPECT_EQ(select_->GetMarker().x, 0);
  EXPECT_EQ(select_->GetMarker().y, 0);
  EXPECT_EQ(select_->GetBarOffset(), 87);
  select_->Redraw(1);
  Pump();
  EXPECT_EQ(select_->GetMarker().y, 3);  // drawn, and kept, inside the field

  // A luminance one away from the current one keeps the current one.
  select_->SetColor(RGB(253, 0, 0), 1);
  EXPECT_EQ(select_->GetColor(), RGB(253, 0, 0));
  EXPECT_EQ(select_->GetLuminance(), 120);
  EXPECT_EQ(select_->GetBarOffset(), 87);

  select_->SetColor(RGB(0, 0, 0), 1);
  EXPECT_EQ(select_->GetBarOffset(), 173);
  EXPECT_TRUE(handler_->colors.empty());  // SetColor reports nothing
}

TEST_F(ColorSelectTest, PressInTheFieldPicksHueAndSaturationAndReportsOnceOnRelease) {
  OpenSelect();
  select_->SetColor(RGB(128, 128, 128), 1);
  DownOn(88, 89);
  EXPECT_EQ(select_->GetHue(), 119);
  EXPECT_EQ(select_->GetSaturation(), 120);
  EXPECT_TRUE(log_.empty());
  UpOn(88, 89);
  EXPECT_EQ(log_, std::vector<std::string>{"color 1"});
  EXPECT_EQ(handler_->colors.back(), HslToColorRef(119, 120, 120));

  // Dragging out of the field keeps the last picked colour until the pointer returns.
  log_.clear();
  DownOn(20, 20);
  MoveOn(30, 30);
  const COLORREF picked = select_->GetColor();
  MoveOn(182, 30);
  EXPECT_EQ(select_->GetColor(), picked);
  MoveOn(40, 30);
  EXPECT_NE(select_->GetColor(), picked);
  UpOn(40, 30);
  EXPECT_EQ(log_, (std::vector<std::string>{"color 0", "color 0", "color 1"}));
}

TEST_F(ColorSelectTest, BarDragClampsTheArrowsToTheBar) {
  OpenSelect();
  select_->SetColor(RGB(255, 0, 0), 1);
  DownOn(195, 50);
  MoveOn(195, -20);
  EXPECT_EQ(select_->GetBarOffset(), 0);
  EXPECT_EQ(select_->GetLuminance(), 240);
  MoveOn(195, 179);
  EXPECT_EQ(select_->GetBarOffset(), 173);
  EXPECT_EQ(select_->GetLuminance(), 1);
  UpOn(195, 179);
  EXPECT_EQ(log_.back(), "color 1");
}

// A drag whose window is deactivated (the dialog takes the capture away) ends there
// with its final report; later moves pick nothing.
TEST_F(ColorSelectTest, ADragEndsWithItsFinalReportWhenTheCaptureIsLost) {
  TestDialog* other = Open(60, 40);
  ::SetWindowPos(other->GetSafeHwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  OpenSelect();
  struct Case {
    const char* label;
    POINT down, move, after;
  } cases[] = {{"field", {20, 20}, {30, 30}, {60, 70}}, {"bar", {195, 50}, {195, 60}, {195, 120}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::SetActiveWindow(dialog_->GetSafeHwnd());
    Pump();
    log_.clear();
    DownOn(c.down.x, c.down.y);
    MoveOn(c.move.x, c.move.y);
    ::SetActiveWindow(other->GetSafeHwnd());
    Pump();
    EXPECT_EQ(log_, (std::vector<std::string>{"color 0", "color 1"}));
    const COLORREF kept = select_->GetColor();
    MoveOn(c.after.x, c.after.y);
    UpOn(c.after.x, c.after.y);
    EXPECT_EQ(select_->GetColor(), kept);
    EXPECT_EQ(log_.size(), 2u);
  }
}

TEST_F(ColorSelectTest, PaintShowsFieldBarSwatchMarkerAndArrows) {
  OpenSelect();
  select_->SetColor(RGB(0, 0, 255), 1);
  select_->Redraw(1);
  Pump();
  auto bgra = [](COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); };
  // Field pixel (j, 176 - i).
  EXPECT_TRUE(Near(On(44, 176 - 40), bgra(HslToColorRef(44 * 240.0 / 176, 40 * 240.0 / 173, 120)), 1));
  EXPECT_TRUE(Near(On(240, 30), 0xFF0000FF, 0));  // swatch
  // Bar row 177 - i at luminance i / 173 * 240.
  EXPECT_TRUE(Near(On(195, 177 - 100), bgra(HslToColorRef(160, 240, 100 / 173.0 * 240)), 1));
  // Arrows at bar top + offset, left and right of the bar.
  const int a = 3 + select_->GetBarOffset();
  EXPECT_TRUE(Near(On(185, a), 0xFFD3D3D3, 4));
  EXPECT_TRUE(Near(On(205, a), 0xFFD3D3D3, 4));
  // The crosshair's lower arm, in the window colour.
  const POINT m = select_->GetMarker();
  EXPECT_TRUE(Near(On(m.x, m.y + 6), bgra(GetSysColor(COLOR_WINDOW) & 0xFFFFFF), 0));
}

}  // namespace
