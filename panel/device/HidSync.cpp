// HID feature synchronisation: the HID device's own store of effect state kept in
// step with the driver's properties, one feature at a time, in either direction.
#include "DriverInstance.h"
#include "EndpointControlTable.h"

#include <algorithm>

namespace {

// A value the device reports as 255 counts as not given. When reading from the device, the sync
// methods test for it before converting, so the stored property keeps its old value.
constexpr INT32 kNoValue = 255;

// Level of audio brilliant and voice clarity: the device counts from the fifth step.
// A negative stored level is below the first step too (compared unsigned it passed
// as a huge one, and INT32_MIN - 4 overflowed).
INT32 LevelToDevice(INT32 level) { return level >= 5 ? level - 4 : 0; }
// Undoes LevelToDevice from level 5 upwards: 7 goes out as 3 and comes back as 7. Levels 1 to 4 go
// out as 0 and come back as 0, so a round trip does not preserve them. The caller has to filter
// kNoValue first, because 255 would turn into 259 here.
INT32 LevelFromDevice(INT32 level) { return level == 0 ? 0 : level + 4; }

// Noise suppression of voice clarity: 5, 10, 15, 20 on the driver, 1 to 4 on the device.
INT32 SuppressionToDevice(INT32 v) { return (v == 5 || v == 10 || v == 15 || v == 20) ? v / 5 : 0; }
// Step 3 becomes 15. Anything outside 1 to 4 becomes 0, just as a driver value that is not one of
// the four, such as 12, goes out as 0.
INT32 SuppressionFromDevice(INT32 v) { return (v >= 1 && v <= 4) ? v * 5 : 0; }

// Equaliser bands are whole dB from -20 to +20; the device counts them from 0 to 40.
// A stored band outside that range (a kept or hand-edited value) is held at its end
// before the offset, so the sum cannot overflow and the device sees a band it knows.
constexpr INT32 kEqBandLimit = 20;
// -20 becomes 0, 0 becomes 20 and 20 becomes 40; a stored -35 is first held at -20 and goes out as
// 0.
INT32 EqBandToDevice(INT32 band) { return std::clamp(band, -kEqBandLimit, kEqBandLimit) + kEqBandLimit; }
// The clamp would turn kNoValue into 40 and so into +20 dB, which is why SyncEqualizer checks for
// 255 before it calls this.
INT32 EqBandFromDevice(INT32 v) { return std::clamp(v, 0, 2 * kEqBandLimit) - kEqBandLimit; }

}  // namespace

// Gate at the head of the feature methods. flagIndex is the feature number of SyncHidFeature less
// one, and bound says whether the library entry was found. When it fails, the method returns 0 and
// touches neither the device nor the properties.
bool CDriverInstance::HidReady(int flagIndex, bool bound) const {
  return hidSupport_ != nullptr && hidSupport_->flags[flagIndex] != 0 && bound;
}

// Blocks the calling thread: 100 ms before the feature query and up to 2 s while waiting for the
// LED answer. Each failed precondition ends the work silently, since there is no result to report
// it.
void CDriverInstance::OpenHidDevice(HWND window) {
  if (!HasPlaybackAndInput()) return;
  if (hid_.HidLinkInit == nullptr || window == nullptr) return;
  if (vendorId_ == 0 || productId_ == 0) return;
  if (hid_.HidLinkInit(window, vendorId_, productId_) == 0) return;
  if (hid_.HidLinkGetSupportFeature != nullptr) {
    Sleep(100);
    if (hid_.HidLinkGetSupportFeature(hidSupport_ != nullptr ? hidSupport_->flags : nullptr) != 0) {
      // On opening, the driver's state wins: the supported features are sent to the device and not
      // read from it.
      PushSupportedHidFeatures();
    }
  }
  if (hid_.HidLinkGetLEDSupport == nullptr) return;
  INT32 kind = 0;
  bool answered = false;
  // Up to twenty tries with 100 ms before each one. kind is cleared every time, so a value left by
  // a failed try is not taken for an answer.
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    Sleep(100);
    kind = 0;
    answered = hid_.HidLinkGetLEDSupport(&kind) != 0;
  }
  if (!answered) return;
  // Has to be set before ApplyLedConfiguration, which gets the kind back through GetLedSupport;
  // with 0 here that would return -1 and no LED branch would match.
  ledSupportKind_ = kind;
  if (kind == 1 || kind == 2) ApplyLedConfiguration(1);
}

// Makes the support record, zeroed, if there is none yet. Returns 0 only when that allocation
// fails; the results of the single features are not passed on.
int CDriverInstance::PushSupportedHidFeatures() {
  if (hidSupport_ == nullptr) {
    hidSupport_ = new (std::nothrow) HidSupportFeatures{};
    if (hidSupport_ == nullptr) return 0;
  }
  for (int n = 1; n <= 14; ++n) {
    // Features count from 1 and flags from 0, so feature 14 is guarded by flags[13].
    if (hidSupport_->flags[n - 1] != 0) SyncHidFeature(n, 1);
  }
  return 1;
}

void CDriverInstance::CloseHidDevice() {
  if (hidCfgModule_ == nullptr) return;
  Sleep(200);
  // With the kind back at 0, GetLedSupport answers -1 and ApplyLedState returns at once, so
  // neither acts for a device that is being closed.
  ledSupportKind_ = 0;
  if (hid_.HidLinkClose != nullptr) hid_.HidLinkClose();
}

// A non-zero direction sends the driver's state to the device; 0 reads the device's state into the
// driver. The result is 0 for every feature, known or not, so a caller that needs to know whether
// the transfer worked must call the method itself.
int CDriverInstance::SyncHidFeature(int feature, UINT32 direction) {
  switch (feature) {
    case 1:
      SyncEqualizer(direction);
      break;
    case 2:
      SyncHeadphoneSurround(direction);
      break;
    case 3:
      SyncAudioBrilliant(direction);
      break;
    case 4:
      SyncDynamicBass(direction);
      break;
    case 5:
      SyncSmartVolume(direction);
      break;
    case 6:
      SyncVoiceClarity(direction);
      break;
    case 7:
      SyncSurroundMax(direction);
      break;
    case 8:
      SyncNoiseCancellation(direction);
      break;
    case 9:
      SyncMagicVoice(direction);
      break;
    case 10:
      SyncProfile(direction);
      break;
    case 11:
      SyncLedOnOff(direction);
      break;
    case 12:
      SyncLedMode(direction);
      break;
    case 13:
      SyncNoiseReduction(direction);
      break;
    case 14:
      SyncAiNoiseReduction(direction);
      break;
    default:
      break;
  }
  return 0;
}

int CDriverInstance::SyncEqualizer(UINT32 direction) {
  if (!HidReady(0, hid_.HidLinkEqualizerStatus != nullptr)) return 0;
  EndpointInfo* e = primaryPlayback_;
  // Slot 0 is the on/off state and slots 1 to 10 are the bands, so band b sits in v[b + 1].
  INT32 v[11] = {};
  if (direction) {
    INT32 enable = 0;
    // A property that cannot be read counts as off.
    v[0] = ReadInt(e, u"Enable_EQ_GFX", &enable, 1) == 0 && enable != 0 ? 1 : 0;
    for (int b = 0; b < 10; ++b) {
      INT32 band = 0;
      ReadInt(e, kEqSliderNames[b].c_str(), &band, 0);
      v[b + 1] = EqBandToDevice(band);
    }
    return hid_.HidLinkEqualizerStatus(direction, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                                       &v[10]);
  }
  int r = hid_.HidLinkEqualizerStatus(0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]);
  // A zero result means the device gave no state; returning here keeps the zeros in v from
  // overwriting the stored equaliser.
  if (r == 0) return 0;
  WriteInt(e, u"Enable_EQ_GFX", v[0] == 1 ? 1 : 0, 1);
  // Stops at the first band not given: with v[4] at 255, bands 0 to 2 are written and bands 3 to 9
  // keep their stored values.
  for (int b = 0; b < 10 && v[b + 1] != kNoValue; ++b) WriteInt(e, kEqSliderNames[b].c_str(), EqBandFromDevice(v[b + 1]), 0);
  return r;
}

int CDriverInstance::SyncHeadphoneSurround(UINT32 direction) {
  auto entry = hid_.HidLinkZorvSurroundHeadphoneStatus;
  if (!HidReady(1, entry != nullptr)) return 0;
  EndpointInfo* e = primaryPlayback_;
  // The entry takes three values but only the first has a property here. The other two go out as
  // 0, and what comes back in them is dropped.
  INT32 enable = 0, a = 0, b = 0;
  if (direction) {
    INT32 value = 0;
    enable = ReadInt(e, u"Enable_TARNEL_HPSPK_LFX", &value, 1) == 0 && value != 0 ? 1 : 0;
    return entry(direction, &enable, &a, &b);
  }
  int r = entry(0, &enable, &a, &b);
  if (r == 0) return 0;
  WriteInt(e, u"Enable_TARNEL_HPSPK_LFX", enable, 1);
  return r;
}

int CDriverInstance::SyncAudioBrilliant(UINT32 direction) {
  auto entry = hid_.HidLinkZorvAudioBrilliantStatus;
  if (!HidReady(2, entry != nullptr)) return 0;
  EndpointInfo* e = primaryPlayback_;
  INT32 enable = 0, level = 0;
  if (direction) {
    INT32 value = 0;
    enable = ReadInt(e, u"Enable_AUDIOBRILLIANT_LFX", &value, 1) == 0 && value != 0 ? 1 : 0;
    ReadInt(e, u"AUDIOBRILLIANT_LEVEL", &value, 1);
    level = LevelToDevice(value);
    return entry(direction, &enable, &level);
  }
  int r = entry(0, &enable, &level);
  if (r == 0) return 0;
  WriteInt(e, u"Enable_AUDIOBRILLIANT_LFX", enable == 1 ? 1 : 0, 1);
  // Skipped for kNoValue, though the enable state above has been stored by then. A reported 3 is
  // stored as 7.
  if (level != kNoValue) WriteInt(e, u"AUDIOBRILLIANT_LEVEL", LevelFromDevice(level), 1);
  return r;
}

namespace {

// Property names for one use of the macro below, in the order in which the values are passed to
// the library entry.
struct ThreeValues {
  const char16_t* enable;
  const char16_t* second;
  const char16_t* third;
};

}  // namespace

// Features 4, 5 and 6 share their shape: enable and two values, the third written
// only when the second was.
#define VAREN_THREE_VALUE_SYNC(Method, flag, Entry, names, toDevice2, toDevice3, fromDevice2, fromDevice3) \
  int CDriverInstance::Method(UINT32 direction) {                                                          \
    auto entry = hid_.Entry;                                                                               \
    if (!HidReady(flag, entry != nullptr)) return 0;                                                       \
    EndpointInfo* e = primaryPlayback_;                                                                    \
    const ThreeValues n = names;                                                                           \
    INT32 enable = 0, second = 0, third = 0;                                                               \
    if (direction) {                                                                                       \
      INT32 value = 0;                                                                                     \
      enable = ReadInt(e, n.enable, &value, 1) == 0 && value != 0 ? 1 : 0;                                 \
      ReadInt(e, n.second, &value, 1);                                                                     \
      second = toDevice2(value);                                                                           \
      ReadInt(e, n.third, &value, 1);                                                                      \
      third = toDevice3(value);                                                                            \
      return entry(direction, &enable, &second, &third);                                                   \
    }                                                                                                      \
    int r = entry(0, &enable, &second, &third);                                                            \
    if (r == 0) return 0;                                                                                  \
    WriteInt(e, n.enable, enable == 1 ? 1 : 0, 1);                                                         \
    if (second == kNoValue || WriteInt(e, n.second, fromDevice2(second), 1) != 0) return r;                \
    if (third != kNoValue) WriteInt(e, n.third, fromDevice3(third), 1);                                    \
    return r;                                                                                              \
  }

namespace {
// Stands in for a converter where the driver and the device use the same numbers.
INT32 Same(INT32 v) { return v; }
}  // namespace

// The braced names need their outer parentheses: the preprocessor would otherwise split them at
// the commas into separate macro arguments.
VAREN_THREE_VALUE_SYNC(SyncDynamicBass, 3, HidLinkZorvDynamicBassStatus,
                       (ThreeValues{u"Enable_VIRTUALBASS_LFX", u"VIRTUALBASS_Level", u"VIRTUALBASS_CutOffFrequency"}),
                       Same, Same, Same, Same)
VAREN_THREE_VALUE_SYNC(SyncSmartVolume, 4, HidLinkZorvSmartVolumeStatus,
                       (ThreeValues{u"Enable_ADAPTIVEVOLUME_GFX", u"ADAPTIVEVOLUME_LEVEL", u"ADAPTIVEVOLUME_MODE"}),
                       Same, Same, Same, Same)
VAREN_THREE_VALUE_SYNC(SyncVoiceClarity, 5, HidLinkZorvVoiceClarityStatus,
                       (ThreeValues{u"Enable_VOICECLARITY_LFX", u"VOICECLARITY_LEVEL",
                                    u"VOICECLARITY_NOISESUPP_LEVEL"}),
                       LevelToDevice, SuppressionToDevice, LevelFromDevice, SuppressionFromDevice)
#undef VAREN_THREE_VALUE_SYNC

namespace {

// Features with an enable value only, or an enable and one further value, on one
// endpoint record.
template <class Read, class Write, class Call>
int SyncEnableAndValue(UINT32 direction, const char16_t* enableName, const char16_t* valueName, Read read, Write write,
                       Call call) {
  // value stays 0 when there is no value name, and call may ignore it. A device result of 0 leaves
  // both properties as they were.
  INT32 enable = 0, value = 0;
  if (direction) {
    INT32 v = 0;
    enable = read(enableName, &v) == 0 && v != 0 ? 1 : 0;
    if (valueName != nullptr) {
      read(valueName, &v);
      value = v;
    }
    return call(direction, &enable, &value);
  }
  int r = call(0, &enable, &value);
  if (r == 0) return 0;
  write(enableName, enable == 1 ? 1 : 0);
  if (valueName != nullptr && value != kNoValue) write(valueName, value);
  return r;
}

}  // namespace

// Expands to two lambdas with a comma between them, and so fills both the read and the write
// parameter of SyncEnableAndValue.
#define VAREN_ON_RECORD(record)                                                \
  [&](const char16_t* name, INT32* v) { return ReadInt(record, name, v, 1); }, \
      [&](const char16_t* name, INT32 v) { return WriteInt(record, name, v, 1); }

int CDriverInstance::SyncSurroundMax(UINT32 direction) {
  auto entry = hid_.HidLinkZorvSurroundMaxStatus;
  if (!HidReady(6, entry != nullptr)) return 0;
  EndpointInfo* e = primaryPlayback_;
  // The entry has no second value, so the wrapper drops that pointer, and the null name keeps a
  // second property from being read or written.
  return SyncEnableAndValue(direction, u"Enable_Channel_COPY_LFX", nullptr, VAREN_ON_RECORD(e),
                            [&](UINT32 d, INT32* en, INT32*) { return entry(d, en); });
}

int CDriverInstance::SyncNoiseCancellation(UINT32 direction) {
  auto entry = hid_.HidLinkENCStatus;
  if (!HidReady(7, entry != nullptr)) return 0;
  // Noise cancellation is kept on the microphone's record, not on the playback one.
  EndpointInfo* e = micEndpoint_;
  return SyncEnableAndValue(direction, u"Enable_ENC_LFX", nullptr, VAREN_ON_RECORD(e),
                            [&](UINT32 d, INT32* en, INT32*) { return entry(d, en); });
}

int CDriverInstance::SyncMagicVoice(UINT32 direction) {
  auto entry = hid_.HidLinkMagicVoiceStatus;
  if (!HidReady(8, entry != nullptr)) return 0;
  EndpointInfo* e = micEndpoint_;
  // The entry already takes direction, enable and value, so it is passed without a wrapper.
  return SyncEnableAndValue(direction, u"Enable_MAGICVOICE", u"MagicVoice_Selection", VAREN_ON_RECORD(e), entry);
}

int CDriverInstance::SyncNoiseReduction(UINT32 direction) {
  auto entry = hid_.HidLinkNoiseReductionStatus;
  if (!HidReady(12, entry != nullptr)) return 0;
  EndpointInfo* e = micEndpoint_;
  return SyncEnableAndValue(direction, u"Enable_NOISEREDUCTION_LFX", u"NoiseReduction_Level", VAREN_ON_RECORD(e),
                            entry);
}
#undef VAREN_ON_RECORD

// Goes by endpoint type rather than by a held record, hence its own pair of lambdas in place of
// the macro.
int CDriverInstance::SyncAiNoiseReduction(UINT32 direction) {
  auto entry = hid_.HidLinkAINoiseReductionStatus;
  if (!HidReady(13, entry != nullptr)) return 0;
  return SyncEnableAndValue(
      direction, u"AI_NR_Enable", u"AI_NR_Level",
      [&](const char16_t* name, INT32* v) { return ReadIntByType(2, name, v); },
      [&](const char16_t* name, INT32 v) { return WriteIntByType(2, name, v); }, entry);
}

int CDriverInstance::SyncProfile(UINT32 direction) {
  auto entry = hid_.HidLinkProfileControlStatus;
  if (!HidReady(9, entry != nullptr)) return 0;
  // No property is involved: the members themselves are handed over in both directions, so
  // whatever the entry writes through the pointers takes effect at once, whatever it returns.
  return entry(direction, &profileCount_, &currentProfileIndex_);
}

int CDriverInstance::SyncLedOnOff(UINT32 direction) {
  auto entry = hid_.HidLinkLEDControlStatus;
  if (!HidReady(10, entry != nullptr)) return 0;
  if (direction) {
    // The driver holds 1 for on and 2 for off, the device 1 and 0; a ledStatus_ of 2 goes out as
    // 0.
    INT32 on = ledStatus_ == 1 ? 1 : 0;
    return entry(direction, &on, direction);
  }
  INT32 on = 0;
  int r = entry(0, &on, 0);
  if (r == 0) return 0;
  // Off is stored as 2, not 0, because ClampStatus accepts only 1 and 2.
  ledStatus_ = on != 0 ? 1 : 2;
  // Comes after the new status is set, since it programs the LEDs from ledStatus_ and then saves
  // the configuration to setting.ini.
  ApplyLedState();
  return r;
}

int CDriverInstance::SyncLedMode(UINT32 direction) {
  auto entry = hid_.HidLinkLEDModeControlStatus;
  if (!HidReady(11, entry != nullptr)) return 0;
  if (direction) {
    // The device counts modes from 1 and ledMode_ from 0, so mode 2 is sent as 3. The member is
    // raised only for the call; a return added before the matching decrement would leave it one
    // too high.
    ++ledMode_;
    int r = entry(direction, &ledModeCount_, &ledMode_, direction);
    --ledMode_;
    return r;
  }
  // Read into locals, so that a failed call leaves the members as they were.
  INT32 count = ledModeCount_, mode = ledMode_;
  int r = entry(0, &count, &mode, 0);
  if (r == 0) return 0;
  ledModeCount_ = count;
  // Back to counting from 0: a reported 3 becomes mode 2. It must be set before ApplyLedState,
  // which chooses the LED program by it.
  ledMode_ = mode - 1;
  ApplyLedState();
  return r;
}
