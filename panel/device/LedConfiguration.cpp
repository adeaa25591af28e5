// LED configuration: the LED state of the device, its section "LED_Configuration"
// of setting.ini, and the operations that program the LEDs after a change.
//
// setting.ini is outside input: numbers that do not parse leave the member as it
// was, out-of-range numbers are brought into range, and a colour table longer than
// 128 entries or with pairs that are not hexadecimal is cut or repeats its last
// good entry. Nothing here fails on what the file holds.
#include <algorithm>
#include <climits>
#include <cstring>

#include "DriverInstance.h"
#include "win32/wcrt.h"

namespace {

constexpr const char16_t* kSection = u"LED_Configuration";

LedColorTables BuildWheel() {
  LedColorTables w{};
  // The falling run 190 ... 10, which skips 110.
  static const BYTE kFalling[18] = {190, 180, 170, 160, 150, 140, 130, 120, 100, 90, 80, 70, 60, 50, 40, 30, 20, 10};
  auto set = [&](int i, BYTE r, BYTE g, BYTE b) {
    w.red[i] = r;
    w.green[i] = g;
    w.blue[i] = b;
  };
  for (int i = 0; i < 20; ++i) set(i, 200, static_cast<BYTE>(10 + 10 * i), 0);
  set(20, 200, 200, 0);
  for (int i = 0; i < 18; ++i) set(21 + i, kFalling[i], 200, 0);
  set(39, 0, 200, 0);
  for (int i = 0; i < 20; ++i) set(40 + i, 0, 200, static_cast<BYTE>(10 + 10 * i));
  set(60, 0, 200, 200);
  for (int i = 0; i < 18; ++i) set(61 + i, 0, kFalling[i], 200);
  set(79, 0, 0, 200);
  for (int i = 0; i < 20; ++i) set(80 + i, static_cast<BYTE>(10 + 10 * i), 0, 200);
  set(100, 200, 0, 200);
  for (int i = 0; i < 18; ++i) set(101 + i, 200, 0, kFalling[i]);
  for (int i = 119; i < 128; ++i) set(i, 200, 0, 0);
  return w;
}

// The tables the device gets when setting.ini holds none: the wheel with the
// panel's own first colour.
LedColorTables DefaultTables() {
  LedColorTables t = kLedColorWheel;
  t.red[0] = 4;
  t.green[0] = 102;
  t.blue[0] = 217;
  return t;
}

int ClampStatus(int v) { return v == 1 || v == 2 ? v : 2; }
int ClampMode(int v) { return static_cast<unsigned>(v) <= 5 ? v : 0; }
int ClampRange(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// "%d" of the text into `member`; a text that does not begin with a number leaves it.
// A number past an int's range becomes the range's end, so that the clamp after the
// read sees how far out it was (cut to 32 bits, 4294967298 would read as 2).
void ParseNumber(const char16_t* text, int* member) {
  char16_t* end = nullptr;
  const long long v = wcstoll(text, &end, 10);
  if (end != text) *member = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Pairs of hexadecimal digits; an unreadable pair repeats the entry before it.
void ParseTable(const char16_t* text, BYTE* table) {
  std::size_t pairs = wcslen(text) / 2;
  if (pairs > 128) pairs = 128;
  BYTE previous = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    char16_t pair[3] = {text[2 * i], text[2 * i + 1], 0};
    char16_t* end = nullptr;
    unsigned long v = wcstoul(pair, &end, 16);
    BYTE entry = end != pair ? static_cast<BYTE>(v & 0xFF) : previous;
    table[i] = entry;
    previous = entry;
  }
}

}  // namespace

const LedColorTables kLedColorWheel = BuildWheel();

std::u16string CDriverInstance::SettingIniPath() const { return DriverShellOrDefault().DataFolder() + u"setting.ini"; }

int CDriverInstance::ApplyLedConfiguration(int apply) {
  const std::u16string path = SettingIniPath();
  char16_t text[260];
  auto read = [&](const char16_t* key) {
    text[0] = 0;
    return GetPrivateProfileStringW(kSection, key, u"", text, 260, path.c_str()) > 0;
  };
  if (read(u"LED_Status")) {
    ParseNumber(text, &ledStatus_);
    ledStatus_ = ClampStatus(ledStatus_);
  }
  if (read(u"LED_Mode")) {
    ParseNumber(text, &ledMode_);
    ledMode_ = ClampMode(ledMode_);
  }
  // The key's spelling is what every setting.ini written so far holds.
  if (read(u"LED_ArrarySize")) {
    ParseNumber(text, &ledArraySize_);
    ledArraySize_ = ClampRange(ledArraySize_, 1, 128);
  }
  if (read(u"LED_Millisecond")) {
    ParseNumber(text, &ledPeriod_);
    ledPeriod_ = ClampRange(ledPeriod_, 10, 100);
  }
  int present = 0;
  if (read(u"LED_TableRed")) {
    ParseTable(text, led_.red);
    ++present;
  }
  if (read(u"LED_TableGreen")) {
    ParseTable(text, led_.green);
    ++present;
  }
  if (read(u"LED_TableBlue")) {
    ParseTable(text, led_.blue);
    ++present;
  }
  if (!apply) return 0;

  int kind = 0;
  int known = GetLedSupport(&kind) == 1;
  const bool allTables = present == 3;
  static const BYTE kZero[128] = {};
  const LedColorTables defaults = DefaultTables();
  if (ledStatus_ == 1 && kind == 1) {
    if (hid_.HidLinkSetLEDStatus != nullptr) {
      if (hid_.HidLinkSetLEDConfiguration != nullptr) {
        hid_.HidLinkSetLEDConfiguration(ledMode_, ledArraySize_, ledPeriod_);
        if (hid_.HidLinkSetLEDColorArray != nullptr) {
          const LedColorTables& t = allTables ? led_ : defaults;
          hid_.HidLinkSetLEDColorArray(ledArraySize_, t.red, t.green, t.blue, 1);
          if (!allTables) {
            std::memcpy(led_.red, defaults.red, ledArraySize_);
            std::memcpy(led_.green, defaults.green, ledArraySize_);
            std::memcpy(led_.blue, defaults.blue, ledArraySize_);
          }
        }
      }
      hid_.HidLinkSetLEDStatus(ledStatus_);
    }
    ledModeCount_ = 4;
  } else if (ledStatus_ == 1 && kind == 2) {
    if (hid_.HidLinkSetMultiLEDConfiguration != nullptr) {
      const LedColorTables& t = allTables ? led_ : defaults;
      hid_.HidLinkSetMultiLEDConfiguration(ledMode_, ledPeriod_, t.red, t.green, t.blue);
    }
    ledModeCount_ = 6;
  } else if (ledStatus_ == 2 && kind == 1) {
    if (hid_.HidLinkSetLEDConfiguration != nullptr) {
      hid_.HidLinkSetLEDConfiguration(0, ledArraySize_, ledPeriod_);
      if (hid_.HidLinkSetLEDColorArray != nullptr) hid_.HidLinkSetLEDColorArray(ledArraySize_, kZero, kZero, kZero, 1);
    }
    ledModeCount_ = 4;
  } else if (ledStatus_ == 2 && kind == 2) {
    if (hid_.HidLinkSetMultiLEDConfiguration != nullptr)
      hid_.HidLinkSetMultiLEDConfiguration(0, 0, kZero, kZero, kZero);
    ledModeCount_ = 6;
  } else if (kind == 1) {
    ledModeCount_ = 4;
  } else if (kind == 2) {
    ledModeCount_ = 6;
  }
  SyncHidFeature(11, 1);
  SyncHidFeature(12, 1);
  return known ? 1 : -1;
}

namespace {

// Entry 0 of the member tables followed by zeros.
LedColorTables FirstColourOnly(const LedColorTables& t) {
  LedColorTables out{};
  out.red[0] = t.red[0];
  out.green[0] = t.green[0];
  out.blue[0] = t.blue[0];
  return out;
}

}  // namespace

int CDriverInstance::ApplyLedState() {
  if (ledSupportKind_ != 1) return 0;
  if (ledStatus_ == 1) {
    const int mode = ledMode_;
    if (mode == 1) {
      SetLedConfiguration(1, 128, ledPeriod_, 1);
      SetLedColorArray(128, kLedColorWheel.red, kLedColorWheel.green, kLedColorWheel.blue, 1, 1);
    } else {
      const LedColorTables first = FirstColourOnly(led_);
      if (mode == 2) {
        SetLedConfiguration(2, 128, ledPeriod_, 1);
      } else if (mode == 3) {
        SetLedConfiguration(3, 128, 0, 1);
      } else {
        SetLedConfiguration(0, 128, 0, 1);
      }
      SetLedColorArray(128, first.red, first.green, first.blue, 1, 1);
    }
    SetLedStatus(1, 1);
  } else {
    SetLedStatus(1, 0);
    SaveLedStatus();
  }
  SaveLedConfiguration();
  return 0;
}

int CDriverInstance::ApplyLedColors() {
  static const BYTE kZero[128] = {};
  const int status = ledStatus_;
  if (ledSupportKind_ == 1) {
    SetLedStatus(2, 1);
    if (status == 1) {
      // The mode table of ApplyLedState, with the status as it was on entry.
      ledStatus_ = 1;
      ApplyLedState();
      return 0;
    }
    SetLedConfiguration(0, 128, 0, 0);
    SetLedColorArray(128, kZero, kZero, kZero, 0, 1);
    SetLedStatus(1, 0);
    SaveLedStatus();
    SaveLedConfiguration();
  } else if (ledSupportKind_ == 2) {
    SetCachedLedStatus(2, 1);
    if (status == 1) {
      const LedColorTables first = FirstColourOnly(led_);
      SetMultiLedConfiguration(ledMode_, ledPeriod_, first.red, first.green, first.blue, 1);
    } else {
      SetMultiLedConfiguration(0, 0, kZero, kZero, kZero, 0);
    }
    SetCachedLedStatus(1, status == 1 ? 1 : 0);
    SaveLedConfiguration();
  }
  return 0;
}

int CDriverInstance::SaveLedToFlash() {
  if (hid_.HidLinkLEDSaveToFlash == nullptr) return 0;
  return hid_.HidLinkLEDSaveToFlash();
}

int CDriverInstance::SaveLedConfiguration() {
  ledStatus_ = ClampStatus(ledStatus_);
  ledMode_ = ClampMode(ledMode_);
  ledArraySize_ = ClampRange(ledArraySize_, 1, 128);
  ledPeriod_ = ClampRange(ledPeriod_, 10, 100);
  const std::u16string path = SettingIniPath();
  // Each key replaces the whole file or leaves it as it was; after the first refusal
  // (a read-only or full data folder) no further key is tried, so the file keeps the
  // last configuration whole rather than a mix of two.
  bool saved = true;
  auto write = [&](const char16_t* key, const char16_t* value) {
    if (!saved) return;
    if (!WritePrivateProfileStringW(kSection, key, value, path.c_str())) {
      saved = false;
      OutputDebugStringW(u"CDriverInstance::SaveLedConfiguration: setting.ini could not be written\n");
    }
  };
  char16_t number[16];
  swprintf(number, u"%d", ledStatus_);
  write(u"LED_Status", number);
  swprintf(number, u"%d", ledMode_);
  write(u"LED_Mode", number);
  swprintf(number, u"%d", ledArraySize_);
  write(u"LED_ArrarySize", number);
  swprintf(number, u"%d", ledPeriod_);
  write(u"LED_Millisecond", number);
  char16_t table[2 * 128 + 1];
  const BYTE* tables[3] = {led_.red, led_.green, led_.blue};
  const char16_t* keys[3] = {u"LED_TableRed", u"LED_TableGreen", u"LED_TableBlue"};
  for (int t = 0; t < 3; ++t) {
    for (int i = 0; i < ledArraySize_; ++i) swprintf(table + 2 * i, 3, u"%02x", tables[t][i]);
    table[2 * ledArraySize_] = 0;
    write(keys[t], table);
  }
  return saved ? 0 : -1;
}

int CDriverInstance::SaveLedStatus() {
  ledStatus_ = ClampStatus(ledStatus_);
  char16_t number[16];
  swprintf(number, u"%d", ledStatus_);
  if (!WritePrivateProfileStringW(kSection, u"LED_Status", number, SettingIniPath().c_str())) {
    OutputDebugStringW(u"CDriverInstance::SaveLedStatus: setting.ini could not be written\n");
    return -1;
  }
  return 0;
}

void CDriverInstance::GetLedSettings(int* status, int* mode, int* period, int* color) {
  if (status != nullptr) *status = ledStatus_;
  if (mode != nullptr) *mode = ledMode_;
  if (period != nullptr) *period = ledPeriod_;
  if (color != nullptr) *color = led_.red[0] | (led_.green[0] << 8) | (led_.blue[0] << 16);
}

int CDriverInstance::GetLedSupport(int* kind) {
  if (ledSupportKind_ == 0) return -1;
  if (kind != nullptr) *kind = ledSupportKind_;
  return 1;
}

int CDriverInstance::SetLedConfiguration(int mode, int arraySize, int period, int store) {
  if (hid_.HidLinkSetLEDConfiguration == nullptr) return -1;
  if (static_cast<unsigned>(mode) > 3) return -2;
  if (arraySize < 1 || arraySize > 128) return -3;
  if (period < 0) return -4;
  int r = hid_.HidLinkSetLEDConfiguration(mode, arraySize, period);
  if (r != 0 && store) {
    ledMode_ = mode;
    ledArraySize_ = arraySize;
    if (mode == 1 || mode == 2) ledPeriod_ = period;
  }
  return r;
}

int CDriverInstance::SetLedColorArray(int count, const BYTE* red, const BYTE* green, const BYTE* blue, int store,
                                      int libraryFlag) {
  if (hid_.HidLinkSetLEDColorArray == nullptr) return -1;
  if (count != ledArraySize_) return -2;
  if (red == nullptr || green == nullptr || blue == nullptr) return -3;
  int r = hid_.HidLinkSetLEDColorArray(count, red, green, blue, libraryFlag);
  if (r != 0 && store) {
    std::memmove(led_.red, red, count);
    std::memmove(led_.green, green, count);
    std::memmove(led_.blue, blue, count);
  }
  return r;
}

int CDriverInstance::SetMultiLedConfiguration(int mode, int period, const BYTE* red, const BYTE* green,
                                              const BYTE* blue, int store) {
  if (hid_.HidLinkSetMultiLEDConfiguration == nullptr) return -1;
  if (red == nullptr || green == nullptr || blue == nullptr) return -3;
  if (period < 0) return -4;
  int r = hid_.HidLinkSetMultiLEDConfiguration(mode, period, red, green, blue);
  if (r != 0 && store) {
    ledMode_ = mode;
    ledArraySize_ = 1;
    if (mode == 1 || mode == 2 || mode == 3) ledPeriod_ = period;
    led_.red[0] = red[0];
    led_.green[0] = green[0];
    led_.blue[0] = blue[0];
  }
  return r;
}

int CDriverInstance::SetLedStatus(int status, int remember) {
  if (hid_.HidLinkSetLEDStatus == nullptr) return -1;
  int r = hid_.HidLinkSetLEDStatus(status);
  ledStatus_ = remember ? status : 2;
  return r;
}

int CDriverInstance::SetCachedLedStatus(int status, int remember) {
  ledStatus_ = remember ? status : 2;
  return 0;
}
