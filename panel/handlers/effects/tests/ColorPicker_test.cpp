// The LED colour page on the default skin's "apoPanelLEDLight.skn" over the scripted
// configuration and HID libraries: what ApplyLed sends for each LED kind and light
// mode (in the HID library's call order) and saves in setting.ini, the switch-off
// sequence, the number boxes' parse, the speed sent on release only, the presets lit
// and the inputs disabled (by pixels).
#include "ColorPickerHandler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "PageFixture.h"
#include "SkinButton.h"
#include "SkinColorSelect.h"
#include "SkinComboBox.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"
#include "platform/gdi_test.h"

namespace {

using namespace effect_pages;
using Strings = std::vector<std::string>;

// The colour-cycle tables as runs: first index, last index, first value, step.
struct CycleRun {
  // Both ends are inclusive, and the value at index i is from + step * (i - first). The run {21,
  // 28, 190, -10} thus gives 190 at index 21 and 120 at index 28.
  int first, last, from, step;
};
// Red, green and blue in that order, the order in which the tables are sent. The runs of a table
// must cover 0 to 127 without a gap, or CycleEntry returns -1 there. The way down goes from 120
// straight to 100, which is why it takes two runs.
const std::vector<CycleRun> kCycleRuns[3] = {
    {{0, 20, 200, 0}, {21, 28, 190, -10}, {29, 38, 100, -10}, {39, 79, 0, 0}, {80, 99, 10, 10}, {100, 127, 200, 0}},
    {{0, 19, 10, 10}, {20, 60, 200, 0}, {61, 68, 190, -10}, {69, 78, 100, -10}, {79, 127, 0, 0}},
    {{0, 39, 0, 0}, {40, 59, 10, 10}, {60, 100, 200, 0}, {101, 108, 190, -10}, {109, 118, 100, -10}, {119, 127, 0, 0}},
};

// "HHHH..." of a table whose first entry is `first` and the rest 0.
std::string Table(int first) {
  // Room for two hex digits and the terminator, so `first` must lie in 0 to 255; a larger value
  // would be cut short.
  char pair[3];
  snprintf(pair, sizeof pair, "%02x", first);
  // Two digits per entry: 2 + 254 characters make the 128 entries that LED_ArrarySize announces.
  // Table(16) starts with "10".
  return std::string(pair) + std::string(254, '0');
}

// Fixture for a device with LED kind 1, switched on, in mode 1, at speed 40 and with the colour
// 16,32,48. Derived fixtures change the kind or leave the device unopened by overriding the
// virtual methods; the rest of the set-up stays shared.
class LedPage : public PageFixture {
 protected:
  // The LED kind the scripted device reports and what setting.ini holds.
  virtual int LedKind() const { return 1; }
  virtual std::string SettingIni() const {
    return "[LED_Configuration]\nLED_Status=1\nLED_Mode=1\nLED_ArrarySize=128\nLED_Millisecond=40\nLED_TableRed=" +
           Table(16) + "\nLED_TableGreen=" + Table(32) + "\nLED_TableBlue=" + Table(48) + "\n";
  }
  // The base set-up runs first, so the setting.ini written here is the one that stands when the
  // page loads.
  void PrepareDevice() override {
    PageFixture::PrepareDevice();
    scratch_.Write("data/setting.ini", SettingIni());
  }
  // The scripted support flags and LED kind have to be in place before the device is opened,
  // because the driver's kind is checked straight afterwards. A mismatch fails here rather than as
  // a puzzling log in a test.
  void OpenHid() override {
    hl::SetSupport(std::vector<INT32>(14, 1));
    hl::SetLedSupport(LedKind());
    RunWithClock([&] { driver_->OpenHidDevice(reinterpret_cast<HWND>(1)); });
    ASSERT_EQ(driver_->LedSupportKind(), LedKind());
  }
  CColorPickerHandler* Page() { return ShowPage<CColorPickerHandler>(u"PanelLEDLight"); }
  void ClickSwitch(CColorPickerHandler* led) { EXPECT_EQ(ClickCheck(led, u"BtnEnableLED"), 1); }

  // The LED entries the HID library saw since the log was cleared, one line each.
  Strings Led() {
    // Keeps the library's call order, which the tests compare exactly, and drops entries with
    // other names. An argument that is absent shows as "?", so a short call fails the comparison
    // instead of reading past the end.
    Strings out;
    for (const hl::Call& c : hl::Calls()) {
      auto arg = [&](size_t i) { return i < c.args.size() ? std::to_string(c.args[i]) : std::string("?"); };
      if (c.entry == "HidLinkSetLEDStatus") {
        out.push_back("status " + arg(0));
      } else if (c.entry == "HidLinkSetLEDConfiguration") {
        out.push_back("config " + arg(0) + " " + arg(1) + " " + arg(2));
      } else if (c.entry == "HidLinkSetLEDColorArray") {
        out.push_back("colours " + Colours(c.args));
      } else if (c.entry == "HidLinkSetMultiLEDConfiguration") {
        out.push_back("multi " + arg(0) + " " + arg(1));
      } else if (c.entry == "HidLinkLEDSaveToFlash") {
        out.push_back("flash");
      } else if (c.entry == "HidLinkLEDControlStatus") {
        out.push_back("push 11 on " + arg(1));
      } else if (c.entry == "HidLinkLEDModeControlStatus") {
        out.push_back("push 12 mode " + arg(2));
      }
    }
    return out;
  }
  // "cycle" for the colour-cycle tables, "R,G,B" for one colour and zeros after it.
  static std::string Colours(const std::vector<std::int32_t>& args) {
    // The arguments are the table size, one value not checked here, then three tables of 128, 386
    // in all. Red therefore starts at index 2, green at 130 and blue at 258.
    if (args.size() != 2 + 3 * 128 || args[0] != 128) return "of a bad length";
    bool cycle = true, single = true;
    for (int t = 0; t < 3; ++t)
      for (int i = 0; i < 128; ++i) {
        const std::int32_t v = args[2 + 128 * t + i];
        // Index 0 may hold any value; a nonzero entry after it in any table means this is not a
        // single colour.
        single &= i == 0 || v == 0;
        cycle &= v == CycleEntry(t, i);
      }
    if (cycle) return "cycle";
    if (!single) return "other";
    return std::to_string(args[2]) + "," + std::to_string(args[130]) + "," + std::to_string(args[258]);
  }
  static int CycleEntry(int table, int index) {
    for (const CycleRun& r : kCycleRuns[table])
      if (index >= r.first && index <= r.last) return r.from + r.step * (index - r.first);
    // Not reached while the runs cover 0 to 127. Since the runs hold no negative value, -1 would
    // make a gap show up as a mismatch.
    return -1;
  }
  std::string Ini(const char16_t* key) {
    // A colour table is 256 hex digits, so 300 units hold it with its terminator. A missing key
    // reads as an empty string.
    char16_t text[300] = {};
    GetPrivateProfileStringW(u"LED_Configuration", key, u"", text, 300, u"M:\\setting.ini");
    return Ascii(text);
  }
  std::string Box(const char16_t* name) { return Ascii(Ctl<CxSkinTextBox>(name)->GetText()); }
  // Per preset button, by pixels: 'L' lit (its white ring), 'N' its own colour, 'G'
  // grey (disabled).
  std::string Presets() {
    // One painted image serves all seven buttons, so the letters describe the same moment.
    auto image = Painted();
    std::string out;
    for (int i = 0; i < 7; ++i) {
      RECT r;
      const std::u16string name = u"Color0" + std::u16string(1, char16_t(u'1' + i));
      Ctl<CxSkinCtrl>(name)->GetRectInRoot(&r);
      // Counts the pure white pixels in the whole button; more than 20 are taken as the ring, so a
      // few stray white pixels do not make a button lit.
      int white = 0;
      for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) white += image.pixels[size_t(y) * image.width + size_t(x)] == 0xFFFFFFFF;
      const uint32_t p = image.pixels[size_t((r.top + r.bottom) / 2) * image.width + size_t((r.left + r.right) / 2)];
      const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
      const COLORREF preset = CColorPickerHandler::kPresetColors[size_t(i)];
      // The button's look may be drawn dimmed as a whole: its colour up to a factor.
      const double k = std::max({red, green, blue}) / double(std::max({GetRValue(preset), GetGValue(preset), GetBValue(preset)}));
      const bool own = k > 0.6 && std::abs(red - k * GetRValue(preset)) < 4 && std::abs(green - k * GetGValue(preset)) < 4 &&
                       std::abs(blue - k * GetBValue(preset)) < 4;
      // Grey means the channels lie within 30 of each other. It is tested last, so a preset that
      // is nearly grey itself still reads as 'N' when its own colour matches.
      const bool grey = std::max({red, green, blue}) - std::min({red, green, blue}) < 30;
      out += white > 20 ? 'L' : own ? 'N' : grey ? 'G' : '?';
    }
    return out;
  }
};

// List items and light modes are numbered differently: items 1 and 2 stand for modes 2 and 1,
// while 0 and 3 map to themselves. The stored mode 1 therefore shows as item 2.
TEST_F(LedPage, KindOneModeOneShowsItemTwoAndItemOneSendsModeTwoWithTheSpeed) {
  CColorPickerHandler* led = Page();
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(Ascii(led->GetName()), "ColorPickerHandler");
  EXPECT_EQ(led->IsKind1(), 1);
  EXPECT_EQ(led->IsLedOn(), 1);
  EXPECT_EQ(Ctl<CxSkinComboBox>(u"ComboBoxLightMode")->GetCurSel(), 2);
  EXPECT_TRUE(Shown(u"ComboBoxLightMode"));
  EXPECT_FALSE(Shown(u"ComboBoxMultiLightMode"));
  EXPECT_FLOAT_EQ(Ctl<CxSkinSlider>(u"SldSpeed")->GetPos(), 40.0f);
  EXPECT_EQ(Box(u"EditRGB_R") + " " + Box(u"EditRGB_G") + " " + Box(u"EditRGB_B"), "16 32 48");
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableLED")->GetPowerState(), 1);
  // The order of the rows matters: item 5 changes no mode, so its saved mode "0" and its push of
  // mode 1 are left over from the row before. The pushed mode is the configured one plus one, and
  // the speed is sent as 0 in modes 0 and 3, which do not use it.
  const struct {
    int item;
    Strings sent;
    bool editable, speed;
    std::string savedMode;
  } cases[] = {
      {1, {"status 2", "config 2 128 40", "colours 16,32,48", "status 1", "push 12 mode 3"}, true, true, "2"},
      {2, {"status 2", "config 1 128 40", "colours cycle", "status 1", "push 12 mode 2"}, false, true, "1"},
      {3, {"status 2", "config 3 128 0", "colours 16,32,48", "status 1", "push 12 mode 4"}, true, false, "3"},
      {0, {"status 2", "config 0 128 0", "colours 16,32,48", "status 1", "push 12 mode 1"}, true, false, "0"},
      {5, {"status 2", "status 1", "push 12 mode 1"}, true, true, "0"},  // no such mode: nothing but the status
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ClearLog();
    EXPECT_EQ(led->OnComboBoxSelect(u"ComboBoxLightMode", c.item), 1);
    EXPECT_EQ(Led(), c.sent);
    EXPECT_EQ(Ini(u"LED_Mode"), c.savedMode);
    EXPECT_EQ(Ini(u"LED_Status"), "1");
    for (const char16_t* input : {u"EditRGB_R", u"EditRGB_G", u"EditRGB_B", u"ColorPicker", u"BtnPickColor", u"Color01"})
      EXPECT_EQ(Enabled(input), c.editable) << Ascii(input);
    EXPECT_EQ(Enabled(u"SldSpeed"), c.speed);
  }
  EXPECT_EQ(led->OnComboBoxSelect(u"Other", 1), 0);
  // The cycle's colours were not stored: the saved first colour is still the page's.
  EXPECT_EQ(Ini(u"LED_TableRed").substr(0, 4), "1000");
}

TEST_F(LedPage, TheSpeedIsSentOnReleaseOnlyAndBtnSaveAsksTheDevice) {
  CColorPickerHandler* led = Page();
  ASSERT_NE(led, nullptr);
  // The page starts in the colour cycle; item 1 moves it to a mode that sends both the page's
  // colour and the speed.
  led->OnComboBoxSelect(u"ComboBoxLightMode", 1);
  ClearLog();
  // The last argument is 0 while the slider is still dragged and 1 on release. A dragged position
  // is accepted with result 1 but causes no LED call.
  EXPECT_EQ(led->OnSliderChanged(u"SldSpeed", 70.6f, 0), 1);
  EXPECT_EQ(led->OnSliderChanged(u"SldSpeed", 80.2f, 0), 1);
  EXPECT_EQ(Led(), Strings{});
  EXPECT_EQ(led->OnSliderChanged(u"SldSpeed", 80.2f, 1), 1);
  // The position 80.2 goes out and is saved as the whole number 80. No mode push follows, unlike
  // after a choice in the list.
  EXPECT_EQ(Led(), (Strings{"status 2", "config 2 128 80", "colours 16,32,48", "status 1"}));
  EXPECT_EQ(Ini(u"LED_Millisecond"), "80");
  ClearLog();
  EXPECT_EQ(led->OnButtonClick(u"BtnSave"), 1);
  EXPECT_EQ(Led(), Strings{"flash"});
}

TEST_F(LedPage, SwitchingOffSendsStatusTwoThenOneAndSavesTwo) {
  CColorPickerHandler* led = Page();
  ASSERT_NE(led, nullptr);
  ClickSwitch(led);
  // Switching off sends no configuration or colours, just the two status calls and the push.
  EXPECT_EQ(Led(), (Strings{"status 2", "status 1", "push 11 on 0"}));
  // Off is stored as 2, not 0, both in the file and in the driver, while the push and the button's
  // power state use 0.
  EXPECT_EQ(Ini(u"LED_Status"), "2");
  EXPECT_EQ(driver_->LedStatus(), 2);
  EXPECT_EQ(Ctl<CxSkinButton>(u"BtnEnableLED")->GetPowerState(), 0);
  // Off: nothing takes input but the switch and the save.
  for (const char16_t* input : {u"EditRGB_R", u"ColorPicker", u"BtnPickColor", u"ComboBoxLightMode", u"SldSpeed"})
    EXPECT_FALSE(Enabled(input)) << Ascii(input);
  EXPECT_EQ(Presets(), "GGGGGGG");
  ClearLog();
  ClickSwitch(led);
  // Switching on sends everything again, with the mode, speed and colours the page had before it
  // was switched off.
  EXPECT_EQ(Led(), (Strings{"status 2", "config 1 128 40", "colours cycle", "status 1", "push 11 on 1"}));
  EXPECT_EQ(Ini(u"LED_Status"), "1");
}

TEST_F(LedPage, EveryNumberBoxIsReadClampedWhenEnterIsPressedInOne) {
  CColorPickerHandler* led = Page();
  ASSERT_NE(led, nullptr);
  // Mode 0 sends the page's own colour; in the starting colour cycle the typed values would not
  // show up in the log.
  led->OnComboBoxSelect(u"ComboBoxLightMode", 0);
  ClearLog();
  EXPECT_EQ(led->OnTextBoxEnter(u"EditRGB_G", u"300"), 1);
  EXPECT_EQ(Box(u"EditRGB_G"), "255");
  EXPECT_EQ(Led(), (Strings{"status 2", "config 0 128 0", "colours 16,255,48", "status 1"}));
  EXPECT_EQ(Ctl<CxSkinColorSelect>(u"ColorPicker")->GetColor(), RGB(16, 255, 48));
  // A value typed into another box without Enter is taken as that box shows it, clamped.
  Ctl<CxSkinTextBox>(u"EditRGB_R")->SetText(u"300", 0);
  ClearLog();
  EXPECT_EQ(led->OnTextBoxEnter(u"EditRGB_B", u"7"), 1);
  EXPECT_EQ(Box(u"EditRGB_R") + " " + Box(u"EditRGB_G") + " " + Box(u"EditRGB_B"), "255 255 7");
  EXPECT_EQ(led->GetColor(), RGB(255, 255, 7));
  EXPECT_EQ(Led(), (Strings{"status 2", "config 0 128 0", "colours 255,255,7", "status 1"}));
  EXPECT_EQ(led->OnTextBoxEnter(u"Other", u"7"), 0);
}

TEST(RgbComponent, TextsReadAsSaturatingDecimalsClampedToAByte) {
  // Leading blanks and one sign are accepted, and reading stops at the first character that is no
  // digit, so "12x4" gives 12. Text without digits gives 0. The 20-digit numbers exceed 64 bits
  // and must saturate rather than wrap, and "0044" is decimal 44, not octal.
  const struct {
    const char16_t* text;
    int value;
  } cases[] = {{u"0", 0},          {u"255", 255},   {u"256", 255},        {u"300", 255},
               {u"-4", 0},         {u"+12", 12},    {u"  42", 42},        {u"12x4", 12},
               {u"", 0},           {u"abc", 0},     {u"-", 0},            {u"99999999999999999999", 255},
               {u"-99999999999999999999", 0},       {u"\t7", 7},          {u"0044", 44}};
  for (const auto& c : cases) EXPECT_EQ(ParseRgbComponent(c.text), c.value) << Ascii(c.text);
}

TEST_F(LedPage, APresetIsAppliedEvenWhenItIsTheColourAndLitOnlyWhileOn) {
  CColorPickerHandler* led = Page();
  ASSERT_NE(led, nullptr);
  led->OnComboBoxSelect(u"ComboBoxLightMode", 0);
  // The starting colour 16,32,48 is no preset, so none is lit although all are enabled.
  EXPECT_EQ(Presets(), "NNNNNNN");
  ClearLog();
  EXPECT_EQ(led->OnButtonClick(u"Color05"), 1);
  EXPECT_EQ(Led(), (Strings{"status 2", "config 0 128 0", "colours 4,102,217", "status 1"}));
  EXPECT_EQ(Box(u"EditRGB_R") + " " + Box(u"EditRGB_G") + " " + Box(u"EditRGB_B"), "4 102 217");
  EXPECT_EQ(Presets(), "NNNNLNN");
  ClearLog();
  // The colour is unchanged, yet the full sequence goes out again: a preset click is not skipped
  // for being equal.
  EXPECT_EQ(led->OnButtonClick(u"Color05"), 1);
  EXPECT_EQ(Led(), (Strings{"status 2", "config 0 128 0", "colours 4,102,217", "status 1"}));
  // Counts from zero, so Color05 is index 4. Index 7 is one past the seven presets and answers 0
  // instead of reading beyond the table.
  EXPECT_EQ(led->IsPresetColor(4), 1);
  EXPECT_EQ(led->IsPresetColor(7), 0);
  ClickSwitch(led);
  EXPECT_EQ(Presets(), "GGGGGGG");
}

TEST_F(LedPage, TheWheelAndTheEyedropperSendOnlyWhenTheyAreReleased) {
  CColorPickerHandler* led = Page();
  ASSERT_NE(led, nullptr);
  led->OnComboBoxSelect(u"ComboBoxLightMode", 1);
  ClearLog();
  // While the wheel is dragged the page keeps its old colour as well as sending nothing; the
  // release below takes the new one over.
  led->OnColorChanged(u"ColorPicker", RGB(1, 2, 3), 0);
  EXPECT_EQ(Led(), Strings{});
  EXPECT_EQ(led->GetColor(), RGB(16, 32, 48));
  led->OnColorChanged(u"ColorPicker", RGB(1, 2, 3), 1);
  EXPECT_EQ(Led(), (Strings{"status 2", "config 2 128 40", "colours 1,2,3", "status 1"}));
  EXPECT_EQ(Box(u"EditRGB_B"), "3");
  ClearLog();
  // The eyedropper differs from the wheel: each move already updates the boxes and the wheel, and
  // just the sending waits for OnPickColorEnd.
  led->OnPickColor(u"BtnPickColor", RGB(200, 100, 50));
  led->OnPickColor(u"BtnPickColor", RGB(201, 101, 51));
  EXPECT_EQ(Led(), Strings{});
  EXPECT_EQ(Box(u"EditRGB_R"), "201");
  EXPECT_EQ(Ctl<CxSkinColorSelect>(u"ColorPicker")->GetColor(), RGB(201, 101, 51));
  led->OnPickColorEnd(u"BtnPickColor", 0);
  EXPECT_EQ(Led(), (Strings{"status 2", "config 2 128 40", "colours 201,101,51", "status 1"}));
  // In the colour cycle a released wheel changes the boxes and sends nothing.
  led->OnComboBoxSelect(u"ComboBoxLightMode", 2);
  ClearLog();
  led->OnColorChanged(u"ColorPicker", RGB(9, 8, 7), 1);
  EXPECT_EQ(Led(), Strings{});
  EXPECT_EQ(Box(u"EditRGB_R"), "9");
}

// The same page and setting.ini over a device of LED kind 2, which uses the other light mode list.
class LedPageKindTwo : public LedPage {
 protected:
  int LedKind() const override { return 2; }
};

TEST_F(LedPageKindTwo, ApplyLedSendsNothingButSavesStatusTwoAndTheConfiguration) {
  CColorPickerHandler* led = Page();
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(led->IsKind2(), 1);
  EXPECT_EQ(Ctl<CxSkinComboBox>(u"ComboBoxMultiLightMode")->GetCurSel(), 1);
  EXPECT_TRUE(Shown(u"ComboBoxMultiLightMode"));
  EXPECT_FALSE(Shown(u"ComboBoxLightMode"));
  EXPECT_EQ(Ini(u"LED_Status"), "1");
  // Three released inputs, each of which makes a kind 1 device receive the full sequence. Here
  // they leave the log empty, and the saved status goes from 1 to 2.
  led->OnColorChanged(u"ColorPicker", RGB(1, 2, 3), 1);
  led->OnTextBoxEnter(u"EditRGB_R", u"9");
  led->OnSliderChanged(u"SldSpeed", 90.0f, 1);
  EXPECT_EQ(Led(), Strings{});
  EXPECT_EQ(Ini(u"LED_Status"), "2");
  // The slider was released at 90, but the file keeps the earlier 40.
  EXPECT_EQ(Ini(u"LED_Millisecond"), "40");
  EXPECT_EQ(driver_->LedStatus(), 2);
  // Only the HID pushes of the lists and the switch reach the device.
  const struct {
    // Items 2 and 3 lock the colour and use the speed, 4, 5 and 0 the reverse, and 1 allows both.
    // This differs from the kind 1 list, where item 3 leaves the colour editable.
    int item;
    bool editable, speed;
  } cases[] = {{2, false, true}, {3, false, true}, {4, true, false}, {5, true, false}, {0, true, false}, {1, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ClearLog();
    EXPECT_EQ(led->OnComboBoxSelect(u"ComboBoxMultiLightMode", c.item), 1);
    // The pushed mode is 2 whichever item is chosen, so one expected line serves all rows.
    EXPECT_EQ(Led(), Strings{"push 12 mode 2"});
    EXPECT_EQ(Enabled(u"EditRGB_G"), c.editable);
    EXPECT_EQ(Enabled(u"SldSpeed"), c.speed);
  }
  ClearLog();
  ClickSwitch(led);
  EXPECT_EQ(Led(), Strings{"push 11 on 0"});
  EXPECT_EQ(Ini(u"LED_Status"), "2");
}

// Skips opening the device and with it the check of the LED kind, so the driver reports neither
// kind to the page.
class LedPageWithoutLeds : public LedPage {
 protected:
  void OpenHid() override {}
};

TEST_F(LedPageWithoutLeds, WithoutLedSupportNothingIsSentAndNothingHides) {
  CColorPickerHandler* led = Page();
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(led->IsKind1() + led->IsKind2(), 0);
  EXPECT_FALSE(Shown(u"ComboBoxLightMode"));
  EXPECT_FALSE(Shown(u"ComboBoxMultiLightMode"));
  // With neither kind present the colour and speed inputs stay usable, although what is entered
  // below reaches no device.
  EXPECT_TRUE(led->Editable());
  EXPECT_TRUE(led->SpeedUsable());
  led->OnTextBoxEnter(u"EditRGB_R", u"9");
  ClickSwitch(led);
  EXPECT_EQ(Led(), Strings{});
}

}  // namespace
