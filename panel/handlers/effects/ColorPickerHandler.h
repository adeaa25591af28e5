// The LED colour page ("PanelColorPicker", the root of "apoPanelLEDLight.skn"): the
// device's LEDs on or off, a light mode and its speed, and one colour from the colour
// wheel, seven presets, three number boxes or the eyedropper. Every change that alters
// what the LEDs show ends in ApplyLed, which sends the state through the driver-access
// object's LED operations and saves it in setting.ini; "BtnSave" asks the device to
// keep it in its own memory.
//
// What reaches the device depends on the LED kind the device reports: kind 1 gets the
// status, the configuration and the colour tables; kind 2 gets nothing from ApplyLed
// (status 2 is stored without a device call and the configuration saved), only the
// HID pushes of the switch (feature 11) and the light modes (12). The results of the
// LED operations are not looked at.
//
// A number box's text is read as a signed decimal (saturating), clamped to 0..255,
// and shown clamped, the box being edited and the two others alike.
//
// The handler name "ColorPickerHandler" is how the main window finds the page to
// refresh on a HID feature event. User-interface thread only.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "BaseHandler.h"
#include "DriverInstance.h"

// The colour tables light mode 2 cycles through.
extern const LedColorTables& kLedColorCycleTable;

// A number box's text as a colour component.
int ParseRgbComponent(std::u16string_view text);

class CColorPickerHandler : public CBaseHandler {
 public:
  // The seven presets, COLORREF layout (red in the low byte).
  static constexpr std::array<COLORREF, 7> kPresetColors = {
      RGB(254, 3, 3), RGB(255, 160, 3), RGB(254, 246, 5), RGB(3, 255, 4),
      RGB(4, 102, 217), RGB(4, 193, 255), RGB(253, 59, 232)};

  // Reloads the stored LED state from setting.ini and sends it to the device.
  CColorPickerHandler();
  ~CColorPickerHandler() override;

  // IHandler.
  void Refresh() override;

  // Listeners.
  int OnButtonClick(const std::u16string& name) override;
  int OnComboBoxSelect(const std::u16string& name, int index) override;
  int OnTextBoxEnter(const std::u16string& name, const std::u16string& text) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;
  void OnColorChanged(const std::u16string& name, unsigned long color, int final) override;
  void OnPickColor(const std::u16string& name, unsigned long color) override;
  void OnPickColorEnd(const std::u16string& name, int unused) override;

  void ApplyLed();
  void UpdateAll();
  void SelectPreset(COLORREF color);
  int IsPresetColor(int preset) const;  // 0..6
  void UpdatePresetButtons(int enabled);
  void UpdateRgbBoxes();
  void UpdateModeControls();
  void UpdatePicker();

  int GetLightMode() const { return m_lightMode; }
  int GetSpeed() const { return m_speed; }
  COLORREF GetColor() const { return m_color; }
  int IsLedOn() const { return m_ledOn; }
  int IsKind1() const { return m_kind1; }
  int IsKind2() const { return m_kind2; }
  // The colour input works (kind 1: not light mode 2; kind 2: neither 2 nor 3).
  bool Editable() const;
  // The speed applies (kind 1: neither 0 nor 3; kind 2: none of 0, 4 and 5).
  bool SpeedUsable() const;

 private:
  void ShowPickerColor();
  void RedrawPanel();

  int m_lightMode = 0;
  int m_speed = 0;
  int m_kind1 = 0;
  int m_kind2 = 0;
  COLORREF m_color = 0;
  std::array<COLORREF, 7> m_presets = kPresetColors;
  int m_ledOn = 0;
  CDriverInstance* m_driver = nullptr;
};
