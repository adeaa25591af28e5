/*
 * Turns volume and mute calls on the Birch controller's feature units into USB requests and chip
 * register writes, and alters stream packets where a unit works in software. The feature units
 * rescale levels between the presented scale and the device's own through the conversion
 * functions, then leave the request to the UAC 1.0 base class. Their initialisers create logical
 * units, several of which also answer IStreamControl, so the values stored by set calls at
 * PASSIVE_LEVEL are what Process reads at DISPATCH_LEVEL. One feature-unit class sends its switch
 * requests itself, combining a remembered value with a forced mute under a mutex.
 */
#include "USBUAUnitBirchFeature.h"

#include <usbaudio.h>

#include "DspKit.h"
#include "HalVariants.h"
#include "Settings.h"
#include "StreamEngine.h"
#include "USB10FeatureAddressing.h"
#include "USBTrace.h"
#include "USBUAUnitAdd.h"

namespace {

// Levels are 16.16 decibels, so 0x10000 is 1 dB. The lowest 32-bit value is set apart to mean
// silence and must not go through the arithmetic conversions.
constexpr LONG kBirchSilence = static_cast<LONG>(0x80000000u);
// The UAC 1.0 volume word for silence (minus infinity). As an ordinary word in 1/256 dB it would
// read as -128 dB, so it is tested for before any scaling.
constexpr SHORT kBirchDeviceSilence = static_cast<SHORT>(0x8000);
constexpr ULONG kBirchMuteControl = 1;
constexpr ULONG kBirchVolumeControl = 2;
constexpr ULONG kBirchSpdifType = 3;
constexpr UCHAR kBirchSetCur = 0x01;
constexpr UCHAR kBirchGetCur = 0x81;
constexpr UCHAR kBirchGetMin = 0x82;
constexpr UCHAR kBirchGetMax = 0x83;
constexpr UCHAR kBirchGetRes = 0x84;
// Chip register 1's mute LED and extension switch bits.
constexpr ULONG kBirchLedRegister = 1;
// The mask covers both bits; lit and dark differ in 0x20 alone, and 0x10 is set by both. The
// output terminal writes register 1 with mask 2, so the two writers leave each other's bits alone.
constexpr USHORT kBirchLedMask = 0x30;
constexpr USHORT kBirchLedLit = 0x30;
constexpr USHORT kBirchLedDark = 0x10;
constexpr LONG kBirchTableResolution = 0x4000;   // 0.25 dB
constexpr LONG kBirchScaledResolution = 0x18000;  // 1.5 dB
// 20 dB in 16.16: the divisor of a level's exponent of ten.
constexpr float kBirchLevelPerDecade = 1310720.0f;

// Unit 13's table: the levels presented (P) and the device's whole decibels (D), in
// 1/256 dB.
constexpr SHORT kBirchPresented[39] = {0,     -62,   -128,  -192,  -263,  -331,  -402,  -477,  -556,  -638,
                                  -717,  -804,  -894,  -989,  -1088, -1188, -1298, -1411, -1529, -1657,
                                  -1785, -1920, -2082, -2240, -2420, -2612, -2816, -3072, -3303, -3584,
                                  -3917, -4301, -4788, -5402, -6221, -7578, -8500, -8832, -32768};
// Rows 0 to 36 fall by 1 dB each, down to -9216; rows 37 and 38 share -9728 (-38 dB). The searches
// below rely on the rows never rising with i.
constexpr SHORT BirchDeviceRow(int i) { return static_cast<SHORT>(i <= 36 ? -256 * i : -9728); }

SHORT BirchSaturate16(LONGLONG v) {
  if (v > 0x7FFF) return 0x7FFF;
  if (v < -0x8000) return static_cast<SHORT>(-0x8000);
  return static_cast<SHORT>(v);
}

// The range of level values the UAC 1.0 write turns into a 16-bit word.
LONG BirchSaturateWordLevel(LONGLONG v) {
  // The limits are a signed 16-bit word times 256, 8388352 down to -8388608, so dividing by 256
  // later cannot overflow the word.
  constexpr LONGLONG kHigh = 0x7FFFLL * 256;
  constexpr LONGLONG kLow = -0x8000LL * 256;
  if (v > kHigh) return static_cast<LONG>(kHigh);
  if (v < kLow) return static_cast<LONG>(kLow);
  return static_cast<LONG>(v);
}

bool BirchIsByteLevel(ULONG control) { return USB10LevelSize(control) == 1; }

// An extensible format carries its wave tag in the low 16 bits of the subformat GUID's first
// field, so plain and extensible PCM both give WAVE_FORMAT_PCM here.
ULONG BirchTagOf(const WAVEFORMATEXTENSIBLE* format) {
  ULONG tag = format->Format.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    tag = format->SubFormat.Data1 & 0xFFFF;
  }
  return tag;
}

// Silence of one packet: PCM as the planar channel buffers, anything else as the
// single interleaved buffer. DISPATCH_LEVEL.
void BirchSilencePacket(const WAVEFORMATEXTENSIBLE* format, PVOID buffers, ULONG frames) {
  // For PCM, buffers is an array of channel pointers and must not be cleared itself; each
  // channel's samples are cleared through its pointer, and null channels are skipped.
  if (BirchTagOf(format) == WAVE_FORMAT_PCM) {
    auto* channels = static_cast<float* const*>(buffers);
    const ULONG count = format->Format.nChannels < STREAM_ENGINE_MAX_CHANNELS ? format->Format.nChannels
                                                                              : STREAM_ENGINE_MAX_CHANNELS;
    for (ULONG c = 0; c < count; ++c) {
      if (channels[c]) DspVectorZero(channels[c], static_cast<int>(frames));
    }
  } else {
    // The size is widened before the multiplication, so a large frame count does not wrap at 32
    // bits in a 64-bit build.
    RtlZeroMemory(buffers, SIZE_T(format->Format.nBlockAlign) * frames);
  }
}

// The S/PDIF mutes' packet step.
NTSTATUS BirchSpdifMuteProcess(ULONG type, const UCHAR* values, const WAVEFORMATEXTENSIBLE* format, PVOID buffers,
                          ULONG frames) {
  // Channel 0's value decides for the whole packet, and the packet is left as it is unless the
  // current terminal type is S/PDIF. Non-PCM packets are silenced as well, unlike in the volume's
  // Process.
  if (!format || !buffers || !values || type != kBirchSpdifType || values[0] == 0) {
    return STATUS_SUCCESS;
  }
  BirchSilencePacket(format, buffers, frames);
  return STATUS_SUCCESS;
}

// Adds IStreamControl to a unit whose base class does not know it. The base answer is passed in as
// status, already evaluated, and stands if it succeeded or another interface was asked for;
// otherwise the stream face is returned with a reference that the caller must release.
template <class T>
NTSTATUS BirchAnswerStreamControl(T* self, NTSTATUS status, REFIID id, PVOID* face) {
  if (NT_SUCCESS(status) || !face || !IsEqualGUID(id, IID_IStreamControl)) {
    return status;
  }
  *face = PVOID(static_cast<PSTREAMCONTROL>(self));
  static_cast<PSTREAMCONTROL>(self)->AddRef();
  return STATUS_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Level conversions

LONG BirchTableLevelFromDevice(SHORT Device) {
  // Tested first because the fallback at the end would turn the silence word into -32768 * 256, an
  // ordinary -128 dB level.
  if (Device == kBirchDeviceSilence) {
    return kBirchSilence;
  }
  // Finds the first row lying below the device value and presents the row above it. -256 is not
  // above row 1 but is above row 2 (-512), so it gives -62, presented as -62 * 256. Positive
  // values give 0.
  for (int i = 1; i <= 38; ++i) {
    if (Device > BirchDeviceRow(i)) return static_cast<LONG>(kBirchPresented[i - 1]) * 256;
  }
  // Values at or below -9728 are outside the search and keep their own decibels.
  return static_cast<LONG>(Device) * 256;
}

// The reverse of BirchTableLevelFromDevice. A level between two rows takes the louder one: -100 *
// 256 lies between -62 and -128 and gives -256, while exactly -128 * 256 gives -512.
SHORT BirchTableLevelToDevice(LONG Level) {
  if (Level == kBirchSilence) {
    return kBirchDeviceSilence;
  }
  // The shift drops to 1/256 dB, the table's unit, rounding towards quieter. Levels of 0 dB and
  // above all become row 0, so no gain above 0 dB is sent.
  const LONG p = Level >> 8;
  if (p >= 0) {
    return BirchDeviceRow(0);
  }
  for (int i = 1; i <= 38; ++i) {
    if (p > kBirchPresented[i]) return BirchDeviceRow(i - 1);
    if (p == kBirchPresented[i]) return BirchDeviceRow(i);
  }
  // Below the table's last row: the level itself, held to the word.
  return BirchSaturate16(p);
}

// Presents the range's upper end as the louder neighbouring row, the same choice
// BirchTableLevelFromDevice makes: -300 lies between rows 1 and 2 and gives -62. Values at or
// below -9728 come back unchanged.
SHORT BirchTableRangeMaximum(SHORT Maximum) {
  for (int i = 1; i <= 38; ++i) {
    if (Maximum > BirchDeviceRow(i)) return kBirchPresented[i - 1];
  }
  return Maximum;
}

// Takes the quieter neighbouring row where the maximum takes the louder: -300 gives -128 here. A
// minimum at or below -9728 comes back unchanged.
SHORT BirchTableRangeMinimum(SHORT Minimum) {
  for (int i = 1; i <= 38; ++i) {
    if (Minimum > BirchDeviceRow(i)) return kBirchPresented[i];
  }
  return Minimum;
}

// Positive levels are tripled, negative ones multiplied by 3 / Divisor. With divisor 2, -10 dB
// (-655360) is presented as -15 dB (-983040); with 8 it becomes -3.75 dB (-245760). Both forms of
// silence pass through unscaled.
LONG BirchScaledLevelFromDevice(LONG Value, LONG Divisor) {
  if (Value == kBirchSilence || Value == static_cast<LONG>(kBirchDeviceSilence) * 256) {
    return Value;
  }
  // Tripling a 32-bit level can overflow, so the sum is done in 64 bits. The lower clamp stops at
  // -0x7FFFFFFF, one above the silence value, so a scaled level cannot turn into silence.
  const LONGLONG v = Value;
  const LONGLONG scaled = v >= 0 ? 3 * v : (3 * v) / Divisor;
  return scaled > 0x7FFFFFFFLL ? 0x7FFFFFFF : scaled < -0x7FFFFFFFLL ? -0x7FFFFFFF : static_cast<LONG>(scaled);
}

// Undoes BirchScaledLevelFromDevice for the same divisor: -983040 with divisor 2 goes back to
// -655360. Silence is passed on untouched; other results are held to what fits a 16-bit word times
// 256.
LONG BirchScaledLevelToDevice(LONG Value, LONG Divisor) {
  if (Value == kBirchSilence) {
    return Value;
  }
  const LONGLONG v = Value;
  return BirchSaturateWordLevel(v >= 0 ? v / 3 : (Divisor * v) / 3);
}

// The same scaling for a range end, but in 1/256 dB words: -12800 (-50 dB) with divisor 2 gives
// -19200 (-75 dB). Results past the 16-bit limits are clamped, not wrapped.
SHORT BirchScaledRangeEnd(LONG Word, LONG Divisor) {
  const LONGLONG w = Word;
  return BirchSaturate16(w >= 0 ? 3 * w : (3 * w) / Divisor);
}

// ---------------------------------------------------------------------------
// Logical units

NTSTATUS CUSBBirchSpdifMuteUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  return BirchAnswerStreamControl(this, CUSBMuteUnit::NonDelegatingQueryInterface(InterfaceId, Interface), InterfaceId,
                             Interface);
}
// The unit prepares nothing per stream: Process gets the format with every packet and reads the
// unit's current values, so these hooks have nothing to do and report success.
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnit::QueryControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnit::ConfigureControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnit::SetFormat(const WAVEFORMATEXTENSIBLE*) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnit::Flush() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnit::Reset() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS)
CUSBBirchSpdifMuteUnit::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
  // The type and the value pointer are read afresh for each packet, so a mute or terminal change
  // takes effect without restarting the stream. A null value array leaves the packet alone.
  return BirchSpdifMuteProcess(m_TerminalType, m_ChannelValues, Format, Buffers, Frames);
}

NTSTATUS CUSBBirchSpdifMuteUnitEx::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  return BirchAnswerStreamControl(this, CUSBMuteUnitEx::NonDelegatingQueryInterface(InterfaceId, Interface), InterfaceId,
                             Interface);
}
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnitEx::QueryControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnitEx::ConfigureControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnitEx::SetFormat(const WAVEFORMATEXTENSIBLE*) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnitEx::Flush() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifMuteUnitEx::Reset() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS)
CUSBBirchSpdifMuteUnitEx::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
  return BirchSpdifMuteProcess(m_TerminalType, m_ChannelValues, Format, Buffers, Frames);
}

NTSTATUS CUSBBirchSpdifVolumeUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  return BirchAnswerStreamControl(this, CUSBVolumeUnit::NonDelegatingQueryInterface(InterfaceId, Interface), InterfaceId,
                             Interface);
}

// Turns stored levels into linear factors, 10 to the power level / 1310720: -20 dB is -1310720,
// exponent -1, gain 0.1. The work is done here, at PASSIVE_LEVEL, so Process is left with a plain
// multiplication.
void CUSBBirchSpdifVolumeUnit::ComputeGains(ULONG First, ULONG Count) {
  PAGED_CODE();
  ULONG reported = 0;
  GetNumOfSupportVolumeChannel(&reported);
  // The device decides how many channels the unit has: never more gains than there
  // are entries.
  if (reported > kMaxGains) reported = kMaxGains;
  if (reported > m_ChannelCount) reported = m_ChannelCount;
  // This test must precede the subtraction below, which would wrap for a First at or past
  // reported. It also makes a bad channel number from SetVolumeValue harmless to the gain array.
  if (!m_ChannelValues || First >= reported) return;
  if (Count > reported - First) Count = reported - First;
  float exponents[kMaxGains];
  float tens[kMaxGains];
  for (ULONG i = 0; i < Count; ++i) tens[i] = 10.0f;
  DspConvertInt32ToFloat(m_ChannelValues + First, exponents, static_cast<int>(Count));
  DspVectorDivideConstantInPlace(kBirchLevelPerDecade, exponents, static_cast<int>(Count));
  DspVectorPower(tens, exponents, m_Gains + First, static_cast<int>(Count));
}

// The channels the unit does not report now (S/PDIF reports two) are silenced.
void CUSBBirchSpdifVolumeUnit::ComputeAllGains() {
  PAGED_CODE();
  ULONG reported = 0;
  GetNumOfSupportVolumeChannel(&reported);
  for (ULONG i = reported; i < kMaxGains; ++i) m_Gains[i] = 0.0f;
  ComputeGains(0, kMaxGains);
}

NTSTATUS CUSBBirchSpdifVolumeUnit::InitFromFeatureUnit(PAUDIOUNIT FeatureUnit, ULONG Control, PVOID DeviceContext) {
  PAGED_CODE();
  NTSTATUS status = CUSBVolumeUnit::InitFromFeatureUnit(FeatureUnit, Control, DeviceContext);
  if (NT_SUCCESS(status)) {
    // The gains depend on the channel values that the base initialiser sets up, so they are
    // computed after it and only when it succeeded.
    ComputeAllGains();
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifVolumeUnit::SetVolumeValue(ULONG Channel, LONG Value) {
  PAGED_CODE();
  const NTSTATUS status = CUSBVolumeUnit::SetVolumeValue(Channel, Value);
  // Computed even if the base call failed: the gain follows whatever level is stored, not the
  // Value that was asked for.
  ComputeGains(Channel, 1);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifVolumeUnit::Update(ULONG Index, PVOID Context) {
  PAGED_CODE();
  const NTSTATUS status = CUSBVolumeUnit::Update(Index, Context);
  ComputeAllGains();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifVolumeUnit::NotifyTypeChange(ULONG Type, PCALLBACK_OBJECT Callback) {
  PAGED_CODE();
  const NTSTATUS status = CUSBVolumeUnit::NotifyTypeChange(Type, Callback);
  // A type change can alter the number of reported channels, so the whole gain array is rebuilt,
  // not one entry. This must follow the base call, which handles the new type first.
  ComputeAllGains();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifVolumeUnit::QueryControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifVolumeUnit::ConfigureControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifVolumeUnit::SetFormat(const WAVEFORMATEXTENSIBLE*) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifVolumeUnit::Flush() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchSpdifVolumeUnit::Reset() { return STATUS_SUCCESS; }

// DISPATCH_LEVEL: reads the type and the gains only.
STDMETHODIMP_(NTSTATUS)
CUSBBirchSpdifVolumeUnit::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
  // Only PCM can be scaled. A compressed S/PDIF stream is a coded bitstream that a multiplication
  // would destroy, so it passes at full level.
  if (!Format || !Buffers || m_TerminalType != kBirchSpdifType || BirchTagOf(Format) != WAVE_FORMAT_PCM) {
    return STATUS_SUCCESS;
  }
  auto* channels = static_cast<float* const*>(Buffers);
  // The gain array bounds the loop; channels past kMaxGains pass unscaled.
  const ULONG count = Format->Format.nChannels < kMaxGains ? Format->Format.nChannels : kMaxGains;
  for (ULONG c = 0; c < count; ++c) {
    if (channels[c]) DspVectorMultiplyConstantInPlace(m_Gains[c], channels[c], static_cast<int>(Frames));
  }
  return STATUS_SUCCESS;
}

NTSTATUS CUSBBirchStreamMuteUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  return BirchAnswerStreamControl(this, CUSBMuteUnit::NonDelegatingQueryInterface(InterfaceId, Interface), InterfaceId,
                             Interface);
}

// Stores and saves the value without calling the feature unit, so no USB request results. The mute
// takes effect in Process, which looks at channel 0 alone; values for other channels are kept but
// silence nothing.
STDMETHODIMP_(NTSTATUS) CUSBBirchStreamMuteUnit::SetChannelValue(ULONG Channel, UCHAR Value) {
  PAGED_CODE();
  if (Channel >= m_ChannelCount || !m_ChannelValues) {
    return STATUS_INVALID_PARAMETER;
  }
  m_ChannelValues[Channel] = Value;
  Save(Channel);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchStreamMuteUnit::QueryControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchStreamMuteUnit::ConfigureControl(PVOID) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchStreamMuteUnit::SetFormat(const WAVEFORMATEXTENSIBLE*) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchStreamMuteUnit::Flush() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUSBBirchStreamMuteUnit::Reset() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS)
CUSBBirchStreamMuteUnit::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
  // Unlike the S/PDIF mutes, this one does not look at the terminal type, so it applies on
  // whichever output is selected.
  if (Format && Buffers && m_ChannelValues && m_ChannelValues[0] != 0) {
    BirchSilencePacket(Format, Buffers, Frames);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchExtSwitchUnit::GetChannelValue(ULONG Channel, PUCHAR Value) {
  PAGED_CODE();
  if (Channel != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  return CUSBExtSwitchUnit::GetChannelValue(Channel, Value);
}

STDMETHODIMP_(NTSTATUS) CUSBBirchExtSwitchUnit::SetChannelValue(ULONG Channel, UCHAR Value) {
  PAGED_CODE();
  if (Channel != 0 || !m_Chip || !m_ChannelValues) {
    return STATUS_INVALID_PARAMETER;
  }
  // The sense is inverted: a non-zero Value writes 0x10 and zero writes 0x30.
  const NTSTATUS status = m_Chip->WriteChipRegister(kBirchLedRegister, Value ? kBirchLedDark : kBirchLedLit, kBirchLedMask);
  if (!NT_SUCCESS(status)) {
    USB_TRACE("CUSBBirchExtSwitchUnit::SetChannelValue unit %u register 1 %x", m_UnitId, status);
    return status;
  }
  // Stored and saved only after the chip accepted the write, so a failed write leaves both the
  // value and the setting as they were.
  m_ChannelValues[0] = Value;
  Save(0);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// The feature-unit variants

CUSBBirchFeatureUnit::CUSBBirchFeatureUnit(PUNKNOWN UnknownOuter, ULONG UnitId, Scale LevelScale)
    : CUSB10FeatureUnit(UnknownOuter, UnitId), m_Scale(LevelScale) {}

// InitFeatureUnit is virtual, so the derived class chooses here which logical units exist.
// Chaining comes last because it needs those units to have been made.
NTSTATUS CUSBBirchFeatureUnit::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal) {
  PAGED_CODE();
  NTSTATUS status = BeginInit(Descriptor, Owner, Hal, USB_AUDIO_PROTOCOL_UNDEFINED, USB_AUDIO_AC_FEATURE_UNIT);
  if (NT_SUCCESS(status)) {
    status = InitFeatureUnit(Hal);
  }
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  USB_TRACE("CUSBBirchFeatureUnit::Init unit %u scale %u status %x", m_UnitId, m_Scale, status);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchFeatureUnit::GetVolumeValue(ULONG Control, ULONG Channel, PLONG Value) {
  PAGED_CODE();
  // Read into a local first, so the caller's variable is written only on success and does not
  // briefly hold an unscaled device level.
  LONG value = 0;
  NTSTATUS status = CUSB10FeatureUnit::GetVolumeValue(Control, Channel, Value ? &value : nullptr);
  if (!NT_SUCCESS(status) || m_Scale == ScaleBase) {
    if (NT_SUCCESS(status)) *Value = value;
    return status;
  }
  if (m_Scale == ScaleTable) {
    // One-byte controls are not in the table.
    *Value = BirchIsByteLevel(Control) ? value : BirchTableLevelFromDevice(static_cast<SHORT>(value / 256));
  } else {
    *Value = BirchScaledLevelFromDevice(value, m_Scale == ScaleHalf ? 2 : 8);
  }
  return status;
}

// Converts the presented level to the device's scale, then hands it to the base class, which still
// expects a 16.16 level. With the table, -62 * 256 becomes word -256 and goes on as -65536, that
// is -1 dB.
STDMETHODIMP_(NTSTATUS) CUSBBirchFeatureUnit::SetVolumeValue(ULONG Control, ULONG Channel, LONG Value) {
  PAGED_CODE();
  switch (m_Scale) {
    case ScaleTable:
      if (!BirchIsByteLevel(Control)) {
        const SHORT word = BirchTableLevelToDevice(Value);
        // The silence word is widened to the 32-bit silence value; multiplied by 256 it would
        // become a plain -128 dB level.
        Value = word == kBirchDeviceSilence ? kBirchSilence : static_cast<LONG>(word) * 256;
      }
      break;
    case ScaleHalf:
      Value = BirchScaledLevelToDevice(Value, 2);
      break;
    case ScaleEighth:
      Value = BirchScaledLevelToDevice(Value, 8);
      break;
    case ScaleBase:
      break;
  }
  return CUSB10FeatureUnit::SetVolumeValue(Control, Channel, Value);
}

// Picks the channel whose range is read: the first numbered channel that has the control, or 0,
// the UAC 1.0 master channel, when none has it or the channel count cannot be had.
ULONG CUSBBirchFeatureUnit::RangeChannel(ULONG Control) {
  PAGED_CODE();
  ULONG count = 0;
  if (!NT_SUCCESS(GetNumOfSupportVolumeChannel(Control, &count))) return 0;
  for (ULONG usb = 1; usb <= count; ++usb) {
    if (USB10FeatureChannelHasControl(Descriptor(), VendorBlock(), Control, usb)) return usb;
  }
  return 0;
}

// Fills Raw in the order maximum, minimum, resolution. A failed request ends the loop with the
// remaining entries untouched, so callers must not use Raw unless the status is a success.
NTSTATUS CUSBBirchFeatureUnit::ReadRange(ULONG Control, ULONG Channel, ULONG Size, LONG Raw[3]) {
  PAGED_CODE();
  const BOOLEAN vendor = Control >= USB10_VENDOR_CONTROL ? TRUE : FALSE;
  // The request value holds the control selector in the high byte and the channel in the low byte:
  // control 2 on channel 1 gives 0x0201.
  const auto value = static_cast<USHORT>(((Control & 0xFF) << 8) | Channel);
  const UCHAR requests[3] = {kBirchGetMax, kBirchGetMin, kBirchGetRes};
  for (int i = 0; i < 3; ++i) {
    UCHAR wire[2] = {0, 0};
    const NTSTATUS status = SendControlRequest(vendor, TRUE, requests[i], value, wire, Size);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    // Device values are signed and little-endian. Without the sign extension a two-byte 0xFF00
    // would read as 65280 instead of -256.
    Raw[i] = Size == 1 ? static_cast<LONG>(static_cast<signed char>(wire[0]))
                       : static_cast<LONG>(static_cast<SHORT>(wire[0] | (wire[1] << 8)));
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CUSBBirchFeatureUnit::GetVolumeRange(ULONG Control, PLONG Maximum, PLONG Minimum, PLONG Resolution) {
  PAGED_CODE();
  if (m_Scale == ScaleBase) {
    return CUSB10FeatureUnit::GetVolumeRange(Control, Maximum, Minimum, Resolution);
  }
  if (!IsFeatureDescriptor() || !Maximum || !Minimum || !Resolution) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG count = 0;
  // Only the status matters here: a control whose channels cannot be counted is refused before any
  // request goes to the device.
  NTSTATUS status = GetNumOfSupportVolumeChannel(Control, &count);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  LONG raw[3] = {};
  if (m_Scale == ScaleTable) {
    status = ReadRange(Control, 1, 2, raw);
    if (NT_SUCCESS(status)) {
      *Maximum = static_cast<LONG>(BirchTableRangeMaximum(static_cast<SHORT>(raw[0]))) * 256;
      *Minimum = static_cast<LONG>(BirchTableRangeMinimum(static_cast<SHORT>(raw[1]))) * 256;
      *Resolution = kBirchTableResolution;
    }
    return status;
  }
  const ULONG channel = RangeChannel(Control);
  // One-byte controls count in quarter decibels, and 1 << 14 is 0.25 dB in 16.16, so a raw 4
  // becomes 65536, or 1 dB. A multiplication is used because raw values may be negative.
  if (m_Scale == ScaleEighth && BirchIsByteLevel(Control)) {
    status = ReadRange(Control, channel, 1, raw);
    if (NT_SUCCESS(status)) {
      *Maximum = raw[0] * (1 << 14);
      *Minimum = raw[1] * (1 << 14);
      *Resolution = raw[2] * (1 << 14);
    }
    return status;
  }
  status = ReadRange(Control, channel, 2, raw);
  if (NT_SUCCESS(status)) {
    const LONG divisor = m_Scale == ScaleHalf ? 2 : 8;
    // Clears the maximum's low bits before scaling, which rounds it down to 1/16 dB or to a whole
    // decibel. With 0xFF00, -0.5 dB (0xFF80) becomes -1 dB (0xFF00), and 3/8 of that is -96. The
    // minimum is scaled as read.
    const USHORT keep = m_Scale == ScaleHalf ? 0xFFF0 : 0xFF00;
    const auto maximum = static_cast<SHORT>(static_cast<USHORT>(raw[0]) & keep);
    *Maximum = static_cast<LONG>(BirchScaledRangeEnd(maximum, divisor)) * 256;
    *Minimum = static_cast<LONG>(BirchScaledRangeEnd(raw[1], divisor)) * 256;
    *Resolution = kBirchScaledResolution;
  }
  return status;
}

// Makes the mute and, if wanted and present in the descriptor, the volume unit. A missing mute
// control fails the whole unit, a missing volume control does not. If the volume step fails, a
// mute already added is not taken back.
template <class Mute, class Volume>
NTSTATUS CUSBBirchFeatureUnit::BuildMuteAndVolume(PAUDIOHAL Hal, bool WithVolume) {
  PAGED_CODE();
  NTSTATUS status = RecordFeatureUnit(Hal);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (!HasControl(kBirchMuteControl)) {
    // A descriptor the driver cannot build on, not a lack of memory.
    USB_TRACE("CUSBBirchFeatureUnit::InitFeatureUnit unit %u has no mute control", m_UnitId);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  PVOID context = Hal->GetDeviceContext();
  struct Row {
    ULONG control;
    PUSB_CREATE_FEATURE_LOGICAL_UNIT create;
  };
  const Row rows[2] = {{kBirchMuteControl, USBCreateFeatureLogicalUnit<Mute, TAG_BIRCH>},
                       {kBirchVolumeControl, USBCreateFeatureLogicalUnit<Volume, TAG_BIRCH>}};
  for (const Row& row : rows) {
    if (row.control == kBirchVolumeControl && (!WithVolume || !HasControl(kBirchVolumeControl))) break;
    PAUDIOUNIT unit = nullptr;
    // The id is the hal's unit count at this moment, so it is read again on each turn, after the
    // previous unit was added.
    status = row.create(Hal->GetUnitCount(), static_cast<PAUDIOUNIT>(this), row.control, context, &unit);
    if (!unit) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
      status = USBUnitAddLogicalUnit(Hal, this, unit);
    }
    // Drops the local reference on success and failure alike; a unit that could not be initialised
    // or added must not be used after this.
    unit->Release();
    if (!NT_SUCCESS(status)) {
      USB_TRACE("CUSBBirchFeatureUnit::InitFeatureUnit unit %u control %u status %x", m_UnitId, row.control, status);
      return status;
    }
  }
  return status;
}

CUSBBirchFeatureUnitA::CUSBBirchFeatureUnitA(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBBirchFeatureUnit(UnknownOuter, UnitId, ScaleTable), m_NeedMuteLED(0), m_ReverseMuteLED(0), m_Chip(nullptr) {}

NTSTATUS CUSBBirchFeatureUnitA::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, IBirchChipAccess* Chip) {
  PAGED_CODE();
  // Without a hal there is no device context to read settings for, so both flags keep the
  // constructor's 0 and the LED is left alone.
  if (Hal) {
    auto* context = static_cast<PDEVICE_OBJECT>(Hal->GetDeviceContext());
    AccessSettingsValue(context, SETTINGS_READ, &m_NeedMuteLED, sizeof(m_NeedMuteLED), u"NeedMuteLED");
    AccessSettingsValue(context, SETTINGS_READ, &m_ReverseMuteLED, sizeof(m_ReverseMuteLED), u"ReverseMuteLED");
  }
  m_Chip = Chip;
  return CUSBBirchFeatureUnit::Init(Descriptor, Owner, Hal);
}

// The LED follows the mute only after the device accepted it. The register write's status is
// dropped, so an LED failure does not make a successful mute look failed.
STDMETHODIMP_(NTSTATUS) CUSBBirchFeatureUnitA::SetSwitchValue(ULONG Control, ULONG Channel, UCHAR Value) {
  PAGED_CODE();
  const NTSTATUS status = CUSB10FeatureUnit::SetSwitchValue(Control, Channel, Value);
  if (NT_SUCCESS(status) && m_NeedMuteLED && m_Chip) {
    // ReverseMuteLED 1 lights the LED while unmuted instead.
    const bool lit = m_ReverseMuteLED == 1 ? Value == 0 : Value != 0;
    m_Chip->WriteChipRegister(kBirchLedRegister, lit ? kBirchLedLit : kBirchLedDark, kBirchLedMask);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchFeatureUnitA::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  return BuildMuteAndVolume<CUSBBirchSpdifMuteUnit, CUSBBirchSpdifVolumeUnit>(Hal, true);
}

STDMETHODIMP_(NTSTATUS) CUSBBirchFeatureUnitB::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  // With the volume switched off, CUSBVolumeUnit merely fills the template's second argument; no
  // volume unit is created.
  return BuildMuteAndVolume<CUSBBirchSpdifMuteUnitEx, CUSBVolumeUnit>(Hal, false);
}

STDMETHODIMP_(NTSTATUS) CUSBBirchFeatureUnitE::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  return BuildMuteAndVolume<CUSBBirchStreamMuteUnit, CUSBVolumeUnit>(Hal, true);
}

NTSTATUS CUSBBirchFeatureUnitF::Init(const UCHAR* Descriptor, PVOID Owner, PAUDIOHAL Hal, IBirchChipAccess* Chip) {
  PAGED_CODE();
  // Set before the base initialiser, because that runs InitFeatureUnit, which hands the chip to
  // the extension switch.
  m_Chip = Chip;
  return CUSBBirchFeatureUnit::Init(Descriptor, Owner, Hal);
}

STDMETHODIMP_(NTSTATUS) CUSBBirchFeatureUnitF::InitFeatureUnit(PAUDIOHAL Hal) {
  PAGED_CODE();
  NTSTATUS status = CUSB10FeatureUnit::InitFeatureUnit(Hal);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  auto* ext = new (NonPagedPoolNx, TAG_BIRCH) CUSBBirchExtSwitchUnit(nullptr, Hal->GetUnitCount());
  if (!ext) {
    USB_TRACE("CUSBBirchFeatureUnitF::InitFeatureUnit unit %u: no extension switch", m_UnitId);
    // The extension switch is optional when memory runs out: status is still the base
    // initialiser's success, so the feature unit works without it. A failure in the switch's own
    // initialisation is returned, however.
    return status;
  }
  PAUDIOUNIT unit = static_cast<PAUDIOUNIT>(ext);
  // A new object starts without a reference. This one keeps it alive through the set-up, and the
  // Release below destroys it if nothing else took a reference.
  unit->AddRef();
  status = ext->InitSingleChannel(static_cast<PAUDIOUNIT>(this), Hal->GetDeviceContext());
  if (NT_SUCCESS(status)) {
    // The switch refuses SetChannelValue while it has no chip, so the chip is handed over before
    // the unit is added to the hal.
    ext->SetChip(m_Chip);
    status = USBUnitAddLogicalUnit(Hal, this, unit);
  }
  unit->Release();
  return status;
}

// Sends the remembered value with the forced bit ORed in, so a request to unmute still goes out as
// 1 while a forced mute is set. Callers must hold m_SwitchMutex, since both fields are read here.
NTSTATUS CUSBBirchFeatureUnitG::SendSwitch(ULONG Control) {
  PAGED_CODE();
  UCHAR wire = static_cast<UCHAR>(m_Remembered | m_ForcedMute);
  return SendControlRequest(FALSE, FALSE, kBirchSetCur, static_cast<USHORT>((Control & 0xFF) << 8), &wire, 1);
}

STDMETHODIMP_(NTSTATUS) CUSBBirchFeatureUnitG::GetSwitchValue(ULONG Control, ULONG Channel, PUCHAR Value) {
  PAGED_CODE();
  if (Channel != 0 || !Value) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR wire = 0;
  // Held across the request and the store, so a concurrent set cannot slip between reading the
  // device and updating m_Remembered.
  m_SwitchMutex.Lock();
  const NTSTATUS status =
      SendControlRequest(FALSE, TRUE, kBirchGetCur, static_cast<USHORT>((Control & 0xFF) << 8), &wire, 1);
  if (NT_SUCCESS(status)) {
    m_Remembered = wire;
    *Value = wire;
  }
  m_SwitchMutex.Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchFeatureUnitG::SetSwitchValue(ULONG Control, ULONG Channel, UCHAR Value) {
  PAGED_CODE();
  if (Channel != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  m_SwitchMutex.Lock();
  // Remembered before it is sent: a refused request still leaves it.
  m_Remembered = Value;
  const NTSTATUS status = SendSwitch(Control);
  m_SwitchMutex.Unlock();
  return status;
}

// Changes the forced bit and sends the mute control at once, without waiting for the next
// SetSwitchValue. Any non-zero Mute counts as 1, and the bit stays changed even if the request
// fails, so later switch requests still carry it.
NTSTATUS CUSBBirchFeatureUnitG::SetForcedMute(ULONG Mute) {
  PAGED_CODE();
  m_SwitchMutex.Lock();
  m_ForcedMute = Mute ? 1 : 0;
  const NTSTATUS status = SendSwitch(kBirchMuteControl);
  m_SwitchMutex.Unlock();
  USB_TRACE("CUSBBirchFeatureUnitG::SetForcedMute unit %u bit %u status %x", m_UnitId, Mute ? 1 : 0, status);
  return status;
}
