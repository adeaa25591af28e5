// The Birch hardware abstraction: probe, switches, device table, the configuration
// rewrite, the chip registers, the button thread and the render-path stream control.
#include "HalBirch.h"

#include <ntstrsafe.h>
#include <usbdlib.h>

#include <cstring>

#include "DspKit.h"
#include "HalUsbShared.h"
#include "PoolTags.h"
#include "Settings.h"
#include "TerminalType.h"
#include "USBTrace.h"
#include "USBUAUnitBirch.h"

namespace {

constexpr HAL_VARIANT_TRAITS kBirchTraits = {"CHalBirch", TRUE, TRUE, TRUE, TRUE, FALSE};

constexpr ULONG TAG_BIRCH_PROBE = 'temp';  // "pmet": the probe's request block

constexpr ULONG kBirchFlags = 0x3FE08F;
constexpr UCHAR kChipRequest = 0x81;
constexpr UCHAR kHidSetReport = 0x09;
constexpr UCHAR kHidGetReport = 0x01;
// wValue of a HID class request: the report type in the high byte (2 output, 1 input) and the
// report id, here 0, in the low byte.
constexpr USHORT kOutputReport = 0x0200;
constexpr USHORT kInputReport = 0x0100;
constexpr UCHAR kChipReportId = 0x20;
constexpr UCHAR kButtonBit = 0x10;
constexpr ULONG kRewriteBufferBytes = 4096;

// The row order is the reading order. Member pointers let the defaults and the settings pass share
// this one table. A new switch needs its field, its row and a higher BIRCH_SWITCH_COUNT; raising
// the count without adding the row leaves an entry with no name or field.
const BIRCH_SWITCH_ROW kSwitchRows[BIRCH_SWITCH_COUNT] = {
    {u"DisableMicInAAUnit", 0, &BIRCH_FEATURE_SWITCHES::DisableMicInAAUnit},
    {u"DisableLineInAAUnit", 0, &BIRCH_FEATURE_SWITCHES::DisableLineInAAUnit},
    {u"DisableMicInRecUnit", 0, &BIRCH_FEATURE_SWITCHES::DisableMicInRecUnit},
    {u"DisableLineInRecUnit", 0, &BIRCH_FEATURE_SWITCHES::DisableLineInRecUnit},
    {u"DisableStereoMixRecUnit", 1, &BIRCH_FEATURE_SWITCHES::DisableStereoMixRecUnit},
    {u"DisableLineInTerminal", 0, &BIRCH_FEATURE_SWITCHES::DisableLineInTerminal},
    {u"DisableMicInTerminal", 0, &BIRCH_FEATURE_SWITCHES::DisableMicInTerminal},
    {u"DisableSpdifInTerminal", 0, &BIRCH_FEATURE_SWITCHES::DisableSpdifInTerminal},
    {u"SupportHPOut", 1, &BIRCH_FEATURE_SWITCHES::SupportHPOut},
    {u"SupportSpdifOut", 1, &BIRCH_FEATURE_SWITCHES::SupportSpdifOut},
    {u"Disable2ChOutSupported", 0, &BIRCH_FEATURE_SWITCHES::Disable2ChOutSupported},
    {u"Disable4ChOutSupported", 0, &BIRCH_FEATURE_SWITCHES::Disable4ChOutSupported},
    {u"Disable6ChOutSupported", 0, &BIRCH_FEATURE_SWITCHES::Disable6ChOutSupported},
    {u"Disable8ChOutSupported", 0, &BIRCH_FEATURE_SWITCHES::Disable8ChOutSupported},
};

// Indexed by register number. ProbHW replaces entry 1 with the device table's choice. Entry 5
// holds the two bits that InitHardware's pulse leaves set.
const BIRCH_SHADOW_ENTRY kInitialShadow[BIRCH_CHIP_REGISTERS] = {
    {0x2004, BIRCH_SHADOW_RESTORE}, {0x3002, BIRCH_SHADOW_RESTORE}, {0xF800, BIRCH_SHADOW_RESTORE},
    {0x143F, BIRCH_SHADOW_RESTORE}, {0x0000, BIRCH_SHADOW_RESTORE}, {0x3000, BIRCH_SHADOW_RESTORE},
};

// ---- The controller's configuration ------------------------------------------------

// One block of the source descriptor: where it is, how long, and what its first
// descriptor must be (subtype 0: a standard descriptor, not checked).
struct SourceBlock {
  // A block may hold several descriptors: a 46-byte streaming block starts with a 9-byte interface
  // descriptor, so length is 46 and firstLength is 9.
  USHORT offset;
  UCHAR length;
  UCHAR firstLength;
  UCHAR type;
  UCHAR subtype;
};

// These are indexes into kBlocks, so both lists must keep the same order, which is also the order
// in the source descriptor.
enum Block {
  kConfig, kControlInterface, kHeader, kPlaybackIn, kMicIn, kMicRec, kMicListen, kMixer, kPlaybackFeature,
  kSpeakerOut, kStereoMix, kRecordOut, kSelector, kLineIn, kLineRec, kLineListen, kSpdifIn, kStereoMixRec,
  kSpdifFeature, kPlaybackAlt0, kAlt8Ch, kAlt2Ch, kAlt4Ch, kAlt6Ch, kAlt96k, kRecordStreaming, kBlockCount
};

constexpr UCHAR kCs = 0x24;
// The blocks adjoin: each offset is the previous offset plus its length, and the last ends at 454
// + 55 = 509, which is BIRCH_CONFIGURATION_BYTES.
const SourceBlock kBlocks[kBlockCount] = {
    {0, 9, 9, 0x02, 0},      {9, 9, 9, 0x04, 0},      {18, 10, 10, kCs, 1},    {28, 12, 12, kCs, 2},
    {40, 12, 12, kCs, 2},    {52, 10, 10, kCs, 6},    {62, 10, 10, kCs, 6},    {72, 25, 25, kCs, 4},
    {97, 16, 16, kCs, 6},    {113, 9, 9, kCs, 3},     {122, 13, 13, kCs, 4},   {135, 9, 9, kCs, 3},
    {144, 10, 10, kCs, 5},   {154, 12, 12, kCs, 2},   {166, 10, 10, kCs, 6},   {176, 10, 10, kCs, 6},
    {186, 12, 12, kCs, 2},   {198, 10, 10, kCs, 6},   {208, 10, 10, kCs, 6},   {218, 9, 9, 0x04, 0},
    {227, 46, 9, 0x04, 0},   {273, 46, 9, 0x04, 0},   {319, 46, 9, 0x04, 0},   {365, 46, 9, 0x04, 0},
    {411, 43, 9, 0x04, 0},   {454, 55, 9, 0x04, 0},
};
// The single-rate playback setting's format descriptor and its rate bytes.
constexpr ULONG kAlt96kFormat = 16;
// The rate bytes start 8 bytes into the format descriptor: 16 + 8 = 24, counted from the start of
// the kAlt96k block.
constexpr ULONG kAlt96kRate = 24;

// Switches off whatever depends on something already switched off, so that no unit is kept whose
// source is gone. A missing mic terminal takes its record and listen units with it, and losing
// either listen unit also takes the stereo mix. It only ever sets switches, so running it again
// changes nothing.
void Normalise(PBIRCH_FEATURE_SWITCHES s) {
  if (s->DisableMicInTerminal) {
    s->DisableStereoMixRecUnit = s->DisableMicInAAUnit = s->DisableMicInRecUnit = 1;
  }
  if (s->DisableLineInTerminal) {
    s->DisableStereoMixRecUnit = s->DisableLineInRecUnit = s->DisableLineInAAUnit = 1;
  }
  if (s->DisableMicInAAUnit || s->DisableLineInAAUnit) {
    s->DisableStereoMixRecUnit = 1;
  }
}

// Appends bytes to the work buffer (which always has room: the result never exceeds
// the 509 source bytes).
struct Appender {
  PUCHAR base;
  ULONG used;
  // The returned pointer refers to the copy in the work buffer, not to the source. The buffer
  // never moves, so a caller can patch a descriptor long after later blocks were appended, as is
  // done with the header.
  PUCHAR Put(const UCHAR* from, ULONG length) {
    PUCHAR at = base + used;
    std::memcpy(at, from, length);
    used += length;
    return at;
  }
  void Byte(UCHAR value) { base[used++] = value; }
};

}  // namespace

const BIRCH_SWITCH_ROW* BirchSwitchRows() { return kSwitchRows; }

// The constructor uses this so that Switches() has meaningful values before the first probe reads
// the settings.
BIRCH_FEATURE_SWITCHES BirchDefaultSwitches() {
  BIRCH_FEATURE_SWITCHES s = {};
  for (const BIRCH_SWITCH_ROW& row : kSwitchRows) s.*(row.Field) = row.Default;
  return s;
}

BOOLEAN BirchChipMatches(UCHAR Register9, UCHAR Register8) { return Register9 == 0x9F && Register8 == 3; }

// The switches come in as read from the settings. A row overwrites only the fields it names, and
// the others keep the user's value.
void BirchApplyDeviceTable(USHORT VendorId, USHORT ProductId, BOOLEAN ChipMatches, PBIRCH_FEATURE_SWITCHES s,
                           BIRCH_DEVICE_DECISION* Decision) {
  // These defaults stand for a product without a row and for a row whose chip test fails.
  Decision->Flags = kBirchFlags;
  Decision->Register1 = kInitialShadow[1].Value;
  Decision->ButtonThread = FALSE;
  auto noOutputTypes = [s] { s->SupportHPOut = s->SupportSpdifOut = 0; };
  auto likeProduct0053 = [&] {
    s->DisableLineInTerminal = s->DisableSpdifInTerminal = s->Disable8ChOutSupported = 1;
    noOutputTypes();
  };
  // The vendor id goes in the high half: vendor 0x1E7D with product 0x3750 gives 0x1E7D3750.
  const ULONG ids = (static_cast<ULONG>(VendorId) << 16) | ProductId;
  bool listed = true;
  switch (ids) {
    case 0x1E7D3750:
      if (ChipMatches) {
        s->DisableSpdifInTerminal = s->Disable4ChOutSupported = s->Disable8ChOutSupported = 1;
        s->DisableLineInRecUnit = s->DisableStereoMixRecUnit = 1;
        noOutputTypes();
        Decision->Register1 = 0x3032;
        Decision->Flags = 0x3E0084;
        Decision->ButtonThread = TRUE;
      }
      break;
    case 0x5131001C:
      if (ChipMatches) {
        s->DisableStereoMixRecUnit = s->DisableSpdifInTerminal = 1;
        s->Disable2ChOutSupported = s->Disable4ChOutSupported = s->Disable8ChOutSupported = 1;
        noOutputTypes();
        Decision->Flags = 0;
      }
      break;
    case 0x28DA268E:
      s->DisableLineInTerminal = s->DisableSpdifInTerminal = 1;
      noOutputTypes();
      Decision->Flags = 0x3E09F;
      break;
    case 0x0D8C0163:
      s->DisableLineInTerminal = s->DisableSpdifInTerminal = 1;
      noOutputTypes();
      break;
    case 0x0D8C0053:
      // This product's row looks at register 9 alone; register 8 not matching sends it
      // on to the default row.
      if (ChipMatches) {
        likeProduct0053();
      } else {
        listed = false;
      }
      break;
    case 0x0D8C0078:
      if (ChipMatches) likeProduct0053();
      break;
    case 0x0A1B0110:
      likeProduct0053();
      break;
    case 0x0A6A0160:
      // The one row that clears a channel switch: eight channels stay available here even if the
      // settings disabled them.
      s->Disable8ChOutSupported = 0;
      s->DisableLineInTerminal = s->DisableSpdifInTerminal = 1;
      noOutputTypes();
      break;
    default:
      listed = false;
      break;
  }
  // A product without a row of its own but with the matching chip is held to six channels.
  if (!listed && ChipMatches) {
    s->Disable8ChOutSupported = 1;
  }
  // Runs after the rows, so it applies whether the settings or a row disabled the two-channel
  // setting.
  if (s->Disable2ChOutSupported) {
    noOutputTypes();
  }
}

// Nothing is written here, and a null or short buffer is refused before any byte of it is read. A
// wTotalLength above 509 passes, but the rewrite carries over only the bytes the blocks cover.
BOOLEAN BirchConfigurationHasLayout(const UCHAR* Configuration, ULONG Length) {
  if (!Configuration || Length < BIRCH_CONFIGURATION_BYTES) return FALSE;
  const ULONG total = Configuration[2] | (static_cast<ULONG>(Configuration[3]) << 8);
  if (total < BIRCH_CONFIGURATION_BYTES || total > Length) return FALSE;
  // The blocks are copied whole, so the descriptors must chain exactly to wTotalLength
  // and every block must begin and end on a descriptor boundary: a block holding a
  // descriptor of length 0 or one running past it would carry that damage into the
  // rewritten configuration.
  // The blocks all lie in the fixed layout's bytes, so boundaries are kept for those.
  BOOLEAN boundary[BIRCH_CONFIGURATION_BYTES + 1] = {};
  // Walks the descriptor chain by each bLength and marks the offset where every descriptor starts.
  ULONG at = 0;
  while (at < total) {
    if (at <= BIRCH_CONFIGURATION_BYTES) boundary[at] = TRUE;
    // A length of 0 would keep the walk at the same place for ever, and one beyond the remaining
    // bytes would lead it past wTotalLength.
    if (Configuration[at] < 2 || Configuration[at] > total - at) return FALSE;
    at += Configuration[at];
  }
  // The chain's end counts as a boundary too; otherwise the last block, ending at 509, would fail
  // when wTotalLength is exactly 509.
  if (at <= BIRCH_CONFIGURATION_BYTES) boundary[at] = TRUE;
  for (const SourceBlock& b : kBlocks) {
    const ULONG end = static_cast<ULONG>(b.offset) + b.length;
    if (end > BIRCH_CONFIGURATION_BYTES || !boundary[b.offset] || !boundary[end]) return FALSE;
    const UCHAR* d = Configuration + b.offset;
    if (d[0] != b.firstLength || d[1] != b.type || (b.subtype != 0 && d[2] != b.subtype)) return FALSE;
  }
  // The single-rate setting's format descriptor, whose rate the rewrite replaces.
  const UCHAR* format = Configuration + kBlocks[kAlt96k].offset + kAlt96kFormat;
  // A format type descriptor takes 8 bytes plus 3 for each discrete rate, so 11 bytes and a rate
  // count of 1 mean exactly one rate to overwrite.
  return format[0] == 11 && format[1] == kCs && format[2] == 2 && format[7] == 1 ? TRUE : FALSE;
}

// Builds the new descriptor in a work buffer by copying the wanted blocks in source order,
// generating the mixer and selector anew, and patching lengths and source ids. Configuration is
// overwritten only at the very end, so every early return leaves it as it was. The switches are
// normalised even when the rewrite is then refused.
NTSTATUS RewriteConfigurationDescriptor(PUCHAR Configuration, ULONG Length, PBIRCH_FEATURE_SWITCHES s) {
  PAGED_CODE();
  Normalise(s);
  if (!BirchConfigurationHasLayout(Configuration, Length)) {
    USB_TRACE("RewriteConfigurationDescriptor: not the controller's layout (%u bytes), left as it is",
              Configuration && Length >= 4 ? Configuration[2] | (Configuration[3] << 8) : 0);
    return STATUS_NOT_SUPPORTED;
  }
  // The playback terminal is declared either 8 or 6 channels wide, so at least one of those two
  // settings has to remain.
  if (s->Disable8ChOutSupported && s->Disable6ChOutSupported) {
    USB_TRACE("RewriteConfigurationDescriptor: 8 and 6 channels both disabled");
    return STATUS_UNSUCCESSFUL;
  }
  auto* work = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, kRewriteBufferBytes, TAG_BIRCH));
  if (!work) {
    return STATUS_UNSUCCESSFUL;
  }
  std::memset(work, 0, kRewriteBufferBytes);
  const UCHAR* src = Configuration;
  Appender out{work, 0};
  auto keep = [&](Block b) { return out.Put(src + kBlocks[b].offset, kBlocks[b].length); };

  // Disabling the eight-channel setting narrows the whole playback path to six: terminal, mixer
  // and feature unit have to agree on the width.
  const bool six = s->Disable8ChOutSupported != 0;
  const bool micListen = !s->DisableMicInAAUnit;
  const bool lineListen = !s->DisableLineInAAUnit;
  const bool micRec = !s->DisableMicInRecUnit;
  const bool lineRec = !s->DisableLineInRecUnit;
  const bool stereoRec = !s->DisableStereoMixRecUnit;
  const bool spdif = !s->DisableSpdifInTerminal;
  const bool noInputs = s->DisableMicInTerminal && s->DisableLineInTerminal && s->DisableSpdifInTerminal;

  keep(kConfig);
  keep(kControlInterface);
  PUCHAR header = keep(kHeader);
  PUCHAR playbackIn = keep(kPlaybackIn);
  // Bytes 7 to 9 of an input terminal are the channel count and the channel mask; 0x003F has six
  // bits set, matching the count of 6.
  if (six) {
    playbackIn[7] = 6;
    playbackIn[8] = 0x3F;
    playbackIn[9] = 0x00;
  }
  if (!s->DisableMicInTerminal) keep(kMicIn);
  if (micRec) keep(kMicRec);
  if (micListen) keep(kMicListen);
  // The mixer's length depends on its inputs, so it is generated instead of copied. Only the type,
  // subtype and unit id come from the source.
  if (micListen || lineListen) {
    const UCHAR* mixer = src + kBlocks[kMixer].offset;
    const UCHAR inputs = static_cast<UCHAR>(1 + (micListen ? 1 : 0) + (lineListen ? 1 : 0));
    const UCHAR channels = six ? 6 : 8;
    // The bitmap has one bit for each pair of input and output channel, each listen path adding
    // two input channels. Eight channels with both paths: 12 x 8 = 96 bits, 12 bytes, length 10 +
    // 3 + 12 = 25, as in the source. Six channels with the mic alone: 8 x 6 = 48 bits, 6 bytes,
    // length 18.
    const ULONG controls = channels + 2u * ((micListen ? 1 : 0) + (lineListen ? 1 : 0));
    const ULONG bitmap = (channels * controls + 7) / 8;
    out.Byte(static_cast<UCHAR>(10 + inputs + bitmap));
    out.Byte(mixer[1]);
    out.Byte(mixer[2]);
    out.Byte(mixer[3]);
    out.Byte(inputs);
    // Source ids in input order: 1 for playback, then 9 and 11 for the mic and line listen units
    // that are present.
    out.Byte(1);
    if (micListen) out.Byte(9);
    if (lineListen) out.Byte(11);
    out.Byte(channels);
    out.Byte(0x3F);  // wChannelConfig 0x003F (6 channels) or 0x063F (8)
    out.Byte(six ? 0x00 : 0x06);
    out.Byte(0);  // iChannelNames
    for (ULONG i = 0; i < bitmap; ++i) out.Byte(0);
    out.Byte(0);  // iMixer
  }
  PUCHAR feature = keep(kPlaybackFeature);
  // Without a mixer the playback feature unit takes its signal straight from source 1, which would
  // have been the mixer's first input.
  if (!micListen && !lineListen) feature[4] = 1;
  // With one byte of controls per channel the unit is 7 + (channels + 1) bytes long: 16 for eight
  // channels, 14 for six. Byte 13 becomes the string index. Taking back two bytes works only while
  // this unit is the last thing appended.
  if (six) {
    feature[0] = 14;
    feature[13] = 0;
    out.used -= 2;
  }
  keep(kSpeakerOut);
  // Normalise has already set the stereo mix switch if either listen path is missing, so this unit
  // and kStereoMixRec are kept or dropped together.
  if (!s->DisableStereoMixRecUnit && micListen && lineListen) keep(kStereoMix);
  const ULONG sources = (micRec ? 1 : 0) + (lineRec ? 1 : 0) + (stereoRec ? 1 : 0) + (spdif ? 1 : 0);
  if (!noInputs) {
    PUCHAR terminal = keep(kRecordOut);
    // With a single source no selector is written, so the record terminal's source id has to name
    // that unit directly. The ids are the same ones the selector would list.
    if (sources == 1) {
      terminal[7] = micRec ? 8 : lineRec ? 15 : spdif ? 16 : 2;
    }
  }
  // A selector is 6 bytes plus one per input, so all four sources give 10, the source's own
  // length. The order of the ids defines the selector positions: with mic and S/PDIF only, S/PDIF
  // is position 2.
  if (sources >= 2) {
    const UCHAR* selector = src + kBlocks[kSelector].offset;
    out.Byte(static_cast<UCHAR>(sources + 6));
    out.Byte(selector[1]);
    out.Byte(selector[2]);
    out.Byte(selector[3]);
    out.Byte(static_cast<UCHAR>(sources));
    if (micRec) out.Byte(8);
    if (lineRec) out.Byte(15);
    if (spdif) out.Byte(16);
    if (stereoRec) out.Byte(2);
    out.Byte(0);  // iSelector
  }
  if (!s->DisableLineInTerminal) keep(kLineIn);
  if (lineRec) keep(kLineRec);
  if (lineListen) keep(kLineListen);
  if (spdif) keep(kSpdifIn);
  if (stereoRec) keep(kStereoMixRec);
  if (spdif) keep(kSpdifFeature);
  // The audio-control part: from the header to the last unit.
  const ULONG controlLength = out.used - kBlocks[kHeader].offset;
  // The remaining settings are copied with their own alternate setting numbers, so dropping one
  // leaves a gap in the numbers and does not renumber the rest.
  keep(kPlaybackAlt0);
  if (!s->Disable8ChOutSupported) keep(kAlt8Ch);
  if (!s->Disable2ChOutSupported) keep(kAlt2Ch);
  if (!s->Disable4ChOutSupported) keep(kAlt4Ch);
  if (!s->Disable6ChOutSupported) keep(kAlt6Ch);
  PUCHAR single = keep(kAlt96k);
  // Three bytes, low byte first: 0x017700 is 96000 Hz.
  single[kAlt96kRate] = 0x00;
  single[kAlt96kRate + 1] = 0x77;
  single[kAlt96kRate + 2] = 0x01;
  if (!noInputs) keep(kRecordStreaming);

  header[5] = static_cast<UCHAR>(controlLength);
  header[6] = static_cast<UCHAR>(controlLength >> 8);
  // At the default switches the stereo mix (13 bytes), its record unit (10) and one selector input
  // (1) are gone: 509 - 24 = 485, stored as 0xE5, 0x01.
  const ULONG total = out.used;
  work[2] = static_cast<UCHAR>(total);
  work[3] = static_cast<UCHAR>(total >> 8);
  // Bytes of the old descriptor beyond the new length stay in the buffer, but the new wTotalLength
  // no longer covers them.
  std::memcpy(Configuration, work, out.used);
  USB_TRACE("RewriteConfigurationDescriptor: %u bytes, audio control %u", out.used, controlLength);
  ExFreePoolWithTag(work, TAG_BIRCH);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// The stream control object

NTSTATUS CBirchStreamControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) {
    return STATUS_INVALID_PARAMETER;
  }
  // Both ids are answered with the IStreamControl face, and the caller owns the added reference.
  // For any other id the output is set to null.
  if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IStreamControl)) {
    *Interface = static_cast<PSTREAMCONTROL>(this);
    static_cast<PSTREAMCONTROL>(this)->AddRef();
    return STATUS_SUCCESS;
  }
  *Interface = nullptr;
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CBirchStreamControl::QueryControl(PVOID) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CBirchStreamControl::ConfigureControl(PVOID) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CBirchStreamControl::SetFormat(const WAVEFORMATEXTENSIBLE*) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CBirchStreamControl::Flush() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CBirchStreamControl::Reset() { return STATUS_SUCCESS; }

// Runs in the packet path. Whatever it does not handle (no buffers, a format other than PCM, pass
// mode) is left untouched and still reported as success. The format tag only decides whether to
// act; the samples themselves are handled as float.
STDMETHODIMP_(NTSTATUS) CBirchStreamControl::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
  if (!Format || !Buffers) {
    return STATUS_SUCCESS;
  }
  ULONG code = Format->Format.wFormatTag;
  if (code == WAVE_FORMAT_EXTENSIBLE) {
    // For an extensible format the classic tag is in the low 16 bits of the subformat GUID's first
    // field, so PCM gives 1.
    code = Format->SubFormat.Data1 & 0xFFFF;
  }
  if (code != WAVE_FORMAT_PCM) {
    return STATUS_SUCCESS;
  }
  // Read once for the packet: the button thread can change the mode at any moment, and one packet
  // must not be treated in two ways.
  const LONG mode = Mode();
  if (mode != BIRCH_MODE_SILENCE && mode != BIRCH_MODE_ATTENUATE) {
    return STATUS_SUCCESS;
  }
  // The packet path hands eight planar buffers; a format claiming more channels is
  // held to them.
  ULONG channels = Format->Format.nChannels;
  if (channels > 8) channels = 8;
  auto* buffers = static_cast<float* const*>(Buffers);
  for (ULONG c = 0; c < channels; ++c) {
    if (!buffers[c]) continue;
    if (mode == BIRCH_MODE_SILENCE) {
      DspVectorZero(buffers[c], static_cast<int>(Frames));
    } else {
      // A factor of 0.25 is about -12 dB.
      DspVectorMultiplyConstantInPlace(0.25f, buffers[c], static_cast<int>(Frames));
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CreateBirchStreamControl(CBirchStreamControl** Control) {
  if (!Control) return STATUS_INVALID_PARAMETER;
  *Control = new (NonPagedPoolNx, TAG_BIRCH) CBirchStreamControl(nullptr);
  if (!*Control) return STATUS_INSUFFICIENT_RESOURCES;
  // This is the caller's reference. It is taken through the IStreamControl face, as the matching
  // Release calls are.
  static_cast<PSTREAMCONTROL>(*Control)->AddRef();
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// The hardware abstraction

CHalBirch::CHalBirch(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalUAC10Variant(UnknownOuter, VendorId, ProductId, &kBirchTraits),
      m_Switches(BirchDefaultSwitches()),
      m_Chip9(0),
      m_Chip8(0),
      m_ButtonThreadEnabled(FALSE),
      m_ButtonThreadRunning(FALSE),
      m_StreamControl(nullptr),
      m_ButtonState(0),
      m_ForcedMute(0) {
  ResetShadow();
  // A synchronization timer resets itself when a wait is satisfied, so each period wakes the
  // button thread once.
  KeInitializeTimerEx(&m_ButtonTimer, SynchronizationTimer);
  HalInitializeStatusThread(&m_Button);
}

CHalBirch::~CHalBirch() {
  // The thread works on this object and on m_StreamControl, so it has to be gone before either is
  // let go.
  StopButtonThread();
  if (m_StreamControl) {
    static_cast<PSTREAMCONTROL>(m_StreamControl)->Release();
    m_StreamControl = nullptr;
  }
}

void CHalBirch::ResetShadow() {
  m_ChipMutex.Lock();
  std::memcpy(m_Shadow, kInitialShadow, sizeof(m_Shadow));
  m_ChipMutex.Unlock();
}

BIRCH_SHADOW_ENTRY CHalBirch::Shadow(ULONG Register) {
  // An unknown register yields an all-zero entry, whose clear restore flag tells a caller such as
  // InitHardware there is nothing to write.
  BIRCH_SHADOW_ENTRY entry = {};
  if (Register < BIRCH_CHIP_REGISTERS) {
    m_ChipMutex.Lock();
    entry = m_Shadow[Register];
    m_ChipMutex.Unlock();
  }
  return entry;
}

// Reads register 9, then 8, one byte each. Only the transfer status of register 8 reaches the
// caller.
void CHalBirch::ReadChip(PUSBDEV Device, PURB Block, NTSTATUS* Status) {
  UCHAR value = 0;
  *Status = STATUS_SUCCESS;
  for (USHORT index : {USHORT(9), USHORT(8)}) {
    // Cleared for each read so that register 8 cannot inherit register 9's byte when a transfer
    // delivers nothing.
    value = 0;
    std::memset(Block, 0, BIRCH_REQUEST_BLOCK_BYTES);
    UsbBuildVendorRequest(Block, URB_FUNCTION_VENDOR_OTHER, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, kChipRequest, 0, index, &value,
                          nullptr, 1, nullptr);
    const NTSTATUS status = Device->SendIrpWithTimeout(Block);
    if (index == 9) {
      m_Chip9 = value;  // the first read's result is not looked at
    } else {
      *Status = status;
      // Only the bits in 0x63 count: a raw value of 0x13 is stored as 3 and still matches.
      m_Chip8 = static_cast<UCHAR>(value & 0x63);
    }
  }
}

void CHalBirch::ReadSwitches() {
  for (const BIRCH_SWITCH_ROW& row : kSwitchRows) {
    // Preloaded with the default, because the result of the settings call is not looked at. Only
    // the low byte is kept, so a stored 256 becomes 0, a switch that is off.
    ULONG value = row.Default;
    AccessSettingsValue(m_DeviceObject, SETTINGS_READ, &value, sizeof(value), row.Name);
    m_Switches.*(row.Field) = static_cast<UCHAR>(value & 0xFF);
  }
}

// The order matters: the chip id and the settings feed the device table, the table's switches
// steer the rewrite, the parsers need the rewritten descriptor, and the stream controls need the
// engines found by parsing. A failing step skips those after it.
STDMETHODIMP_(NTSTATUS) CHalBirch::ProbHW() {
  PAGED_CODE();
  // A repeated probe starts from the initial register values, not from what an earlier run left.
  ResetShadow();
  PUSBDEV device = nullptr;
  NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  if (!NT_SUCCESS(status) || !device) {
    USB_TRACE("CHalBirch::ProbHW no IUSBDev %x", status);
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  auto* block = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, BIRCH_REQUEST_BLOCK_BYTES, TAG_BIRCH_PROBE));
  // If the block cannot be allocated the probe goes on with both bytes 0, which the chip test
  // treats as no match.
  m_Chip9 = m_Chip8 = 0;
  if (block) {
    ReadChip(device, block, &status);
    if (!NT_SUCCESS(status)) {
      USB_TRACE("CHalBirch::ProbHW chip read %x", status);
      ExFreePoolWithTag(block, TAG_BIRCH_PROBE);
      device->Release();
      return status;
    }
  }
  ReadSwitches();
  m_Caps.Flags = kBirchFlags;
  const BOOLEAN chip = BirchChipMatches(m_Chip9, m_Chip8);
  BIRCH_DEVICE_DECISION decision = {};
  BirchApplyDeviceTable(m_VendorId, m_ProductId, chip, &m_Switches, &decision);
  m_Caps.Flags = decision.Flags;
  m_ButtonThreadEnabled = decision.ButtonThread;
  // Has to happen before InitHardware, which sends the shadow to the chip.
  m_ChipMutex.Lock();
  m_Shadow[1].Value = decision.Register1;
  m_ChipMutex.Unlock();

  status = STATUS_SUCCESS;
  PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
  if (config) {
    // STATUS_UNSUCCESSFUL from here, such as with both the 8 and 6 channel settings disabled,
    // fails the whole probe; only an unknown layout is tolerated.
    status = RewriteConfigurationDescriptor(reinterpret_cast<PUCHAR>(config), config->wTotalLength, &m_Switches);
    if (status == STATUS_NOT_SUPPORTED) {
      status = STATUS_SUCCESS;  // walked as the device sent it
    }
  }
  if (NT_SUCCESS(status)) status = ParseAudioControl();
  if (NT_SUCCESS(status)) status = ParseAudioStreaming();
  if (NT_SUCCESS(status)) status = AddStreamControls();
  if (NT_SUCCESS(status)) status = static_cast<PUSBAUDIOHAL>(this)->InitHardware(0);
  USB_TRACE("CHalBirch::ProbHW %04x:%04x chip %02x %02x caps %x thread %u, %u engines, %u units, status %x",
            m_VendorId, m_ProductId, m_Chip9, m_Chip8, m_Caps.Flags, m_ButtonThreadEnabled, GetStreamEngineCount(),
            GetUnitCount(), status);
  if (block) ExFreePoolWithTag(block, TAG_BIRCH_PROBE);
  device->Release();
  return status;
}

// The chip's registers are never read back for the merge; the bits outside Mask come from the
// shadow. The call sleeps on a mutex and a USB transfer, so it needs PASSIVE_LEVEL.
NTSTATUS CHalBirch::WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) {
  PAGED_CODE();
  if (Register >= BIRCH_CHIP_REGISTERS) {
    return STATUS_UNSUCCESSFUL;
  }
  if (Mask == 0) {
    return STATUS_SUCCESS;
  }
  PUSBDEV device = nullptr;
  NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  auto* block = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, BIRCH_REQUEST_BLOCK_BYTES, TAG_BIRCH));
  if (!block) {
    device->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(block, 0, BIRCH_REQUEST_BLOCK_BYTES);
  // Merge, transfer and shadow update under one lock: a second writer merges against
  // the value this one stored.
  m_ChipMutex.Lock();
  USHORT value = Value;
  // With 0x3002 in the shadow, Value 0x0030 and Mask 0x0030: 0x0030 | (0x3002 & 0xFFCF) = 0x3032.
  if (Mask != 0xFFFF) {
    value = static_cast<USHORT>((Value & Mask) | (m_Shadow[Register].Value & ~Mask));
  }
  // Report id, value low byte first, then the register number: 0x3032 for register 1 goes out as
  // 20 32 30 01.
  UCHAR report[4] = {kChipReportId, static_cast<UCHAR>(value & 0xFF), static_cast<UCHAR>(value >> 8),
                     static_cast<UCHAR>(Register)};
  UsbBuildVendorRequest(block, URB_FUNCTION_CLASS_INTERFACE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                        kHidSetReport, kOutputReport, BIRCH_HID_INTERFACE, report, nullptr, sizeof(report), nullptr);
  status = device->SendIrpWithTimeout(block);
  // A failed transfer leaves the shadow at the last value sent successfully, so later merges do
  // not build on bits the chip never got.
  if (NT_SUCCESS(status)) {
    m_Shadow[Register].Value = value;
    m_Shadow[Register].Flags &= static_cast<USHORT>(~BIRCH_SHADOW_PENDING);
  }
  m_ChipMutex.Unlock();
  ExFreePoolWithTag(block, TAG_BIRCH);
  device->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CHalBirch::InitHardware(ULONG Argument) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(Argument);
  // Clears bits 12 and 13 of register 5, waits, then sets them again. The results of these two
  // writes are not checked; only the register writes below decide the returned status.
  WriteChipRegister(5, 0, 0x3000);
  LARGE_INTEGER delay;
  delay.QuadPart = -10000;  // 1 ms
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  WriteChipRegister(5, 0x3000, 0x3000);
  NTSTATUS status = STATUS_SUCCESS;
  // Register 5 is left out because the pulse has just put its bits in place.
  for (ULONG r = 0; r < 5; ++r) {
    const BIRCH_SHADOW_ENTRY entry = Shadow(r);
    if (!(entry.Flags & BIRCH_SHADOW_RESTORE)) continue;
    // A full mask sends the stored value as it is, without merging.
    status = WriteChipRegister(r, entry.Value, 0xFFFF);
    if (!NT_SUCCESS(status)) {
      USB_TRACE("CHalBirch::InitHardware register %u %x", r, status);
      break;
    }
  }
  return status;
}

// ---------------------------------------------------------------------------
// Start, stop and the button thread

STDMETHODIMP_(NTSTATUS) CHalBirch::Start() {
  PAGED_CODE();
  if (!m_ButtonThreadEnabled) {
    USB_TRACE("CHalBirch::Start");
    return STATUS_SUCCESS;
  }
  const NTSTATUS status = HalCreateStatusThread(&m_Button, ButtonThreadStart, this, 16);
  if (NT_SUCCESS(status)) {
    // Means the thread was created, not that it is still alive: after a failed poll has ended it,
    // the flag stays TRUE until StopButtonThread clears it.
    m_ButtonThreadRunning = TRUE;
  }
  USB_TRACE("CHalBirch::Start button thread %x", status);
  return status;
}

// Called from both Stop and the destructor; the flag turns the second call into a no-op.
void CHalBirch::StopButtonThread() {
  // Only a thread that was created is waited for.
  if (m_ButtonThreadRunning) {
    HalStopStatusThread(&m_Button);
    m_ButtonThreadRunning = FALSE;
    // A stop event left signalled would end the next thread at its first wait, and a stale ended
    // event would report it finished at once.
    KeClearEvent(&m_Button.StopEvent);
    KeClearEvent(&m_Button.EndedEvent);
  }
}

STDMETHODIMP_(NTSTATUS) CHalBirch::Stop() {
  PAGED_CODE();
  StopButtonThread();
  USB_TRACE("CHalBirch::Stop");
  return STATUS_SUCCESS;
}

VOID CHalBirch::ButtonThreadStart(PVOID Context) {
  static_cast<CHalBirch*>(Context)->ButtonThread();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// Report must have room for 3 bytes. The device interface is fetched and released on every call,
// so the thread holds no reference between polls.
NTSTATUS CHalBirch::ReadButtonReport(PURB Block, PUCHAR Report) {
  PUSBDEV device = nullptr;
  NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  std::memset(Block, 0, BIRCH_REQUEST_BLOCK_BYTES);
  std::memset(Report, 0, 3);
  UsbBuildVendorRequest(Block, URB_FUNCTION_CLASS_INTERFACE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, kHidGetReport, kInputReport,
                        BIRCH_HID_INTERFACE, Report, nullptr, 3, nullptr);
  status = device->SendIrpWithTimeout(Block);
  device->Release();
  return status;
}

// The requested value is recorded first, so ForcedMute() shows it even if the unit is absent or
// does not support a forced mute.
NTSTATUS CHalBirch::SetForcedMuteOfUnit(ULONG Mute) {
  InterlockedExchange(&m_ForcedMute, static_cast<LONG>(Mute));
  PUSBUNIT unit = nullptr;
  if (!NT_SUCCESS(FindUsbUnitById(BIRCH_FORCED_MUTE_UNIT, &unit)) || !unit) {
    return STATUS_UNSUCCESSFUL;
  }
  auto* mute = dynamic_cast<IBirchForcedMute*>(unit);
  return mute ? mute->SetForcedMute(Mute) : STATUS_NOT_SUPPORTED;
}

// Polls every 50 ms and judges by the last 30 samples, about 1.5 s. The first 1 sample moves state
// 0 to 1, which silences the stream; 30 ones in a row give state 2, attenuation; only 30 zeros in
// a row lead back to 0 and pass. In state 2 a mixed window changes nothing. A single 1 sample
// therefore holds state 1 until it leaves the window 30 polls later.
void CHalBirch::ButtonThread() {
  UCHAR history[BIRCH_BUTTON_HISTORY] = {};
  ULONG index = 0;
  UCHAR report[3] = {};
  bool armed = false;
  auto* block = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, BIRCH_REQUEST_BLOCK_BYTES, TAG_BIRCH));
  // A first read that fails ends the thread before the timer is armed, though the ended event is
  // still set below.
  if (block && NT_SUCCESS(ReadButtonReport(block, report))) {
    // The sample is the inverse of the report bit: a clear bit counts as 1.
    history[0] = (report[0] & kButtonBit) ? 0 : 1;
    index = 1;
    LARGE_INTEGER due;
    KeQuerySystemTime(&due);
    // A positive due time is absolute, in 100 ns units: 50 x 10000 = 500000 units, or 50 ms from
    // now. The period argument is in milliseconds.
    due.QuadPart += BIRCH_BUTTON_POLL_MS * 10000LL;
    KeSetTimerEx(&m_ButtonTimer, due, BIRCH_BUTTON_POLL_MS, nullptr);
    armed = true;
    if (m_StreamControl) SetForcedMuteOfUnit(1);
    InterlockedExchange(&m_ButtonState, 0);
    for (;;) {
      PVOID events[2] = {&m_ButtonTimer, &m_Button.StopEvent};
      const NTSTATUS fired = KeWaitForMultipleObjects(2, events, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
      // Index 0 is the timer; any other result, such as the stop event, ends the loop.
      if (fired != STATUS_WAIT_0) break;
      if (!NT_SUCCESS(ReadButtonReport(block, report))) {
        // A gone device ends the thread at its first failed poll.
        break;
      }
      history[index] = (report[0] & kButtonBit) ? 0 : 1;
      index = (index + 1) % BIRCH_BUTTON_HISTORY;
      ULONG ones = 0;
      for (UCHAR sample : history) ones += sample;
      // Sampling goes on without a stream control, but state, mute and mode are left alone.
      if (!m_StreamControl) continue;
      const LONG state = ButtonState();
      if (ones == 0) {
        if (state != 0) {
          InterlockedExchange(&m_ButtonState, 0);
          SetForcedMuteOfUnit(1);
          m_StreamControl->SetMode(BIRCH_MODE_PASS);
        }
      } else if (ones == BIRCH_BUTTON_HISTORY) {
        if (state != 2) {
          InterlockedExchange(&m_ButtonState, 2);
          SetForcedMuteOfUnit(0);
          m_StreamControl->SetMode(BIRCH_MODE_ATTENUATE);
        }
      } else if (state == 0) {
        InterlockedExchange(&m_ButtonState, 1);
        SetForcedMuteOfUnit(0);
        m_StreamControl->SetMode(BIRCH_MODE_SILENCE);
      }
    }
  }
  if (armed) KeCancelTimer(&m_ButtonTimer);
  if (block) ExFreePoolWithTag(block, TAG_BIRCH);
  USB_TRACE("CHalBirch::ButtonThread ends");
  // Must stay the thread's last use of the object: whoever waits for this event may tear the
  // object down afterwards.
  KeSetEvent(&m_Button.EndedEvent, IO_NO_INCREMENT, FALSE);
}

// ---------------------------------------------------------------------------
// Stream controls, re-enumeration

void CHalBirch::KeepStreamControl(CBirchStreamControl* Control) {
  // The new reference is taken before the old one is dropped, so passing the control already held
  // cannot destroy it. The button thread reads m_StreamControl without a lock, so the control
  // should be in place before Start, as the probe arranges.
  if (Control) static_cast<PSTREAMCONTROL>(Control)->AddRef();
  if (m_StreamControl) static_cast<PSTREAMCONTROL>(m_StreamControl)->Release();
  m_StreamControl = Control;
}

NTSTATUS CHalBirch::AddStreamControlTo(CStreamEngine* Engine) {
  PAGED_CODE();
  if (!Engine) return STATUS_INVALID_PARAMETER;
  CBirchStreamControl* control = nullptr;
  NTSTATUS status = CreateBirchStreamControl(&control);
  if (!NT_SUCCESS(status)) return status;
  control->ClearMode();
  status = Engine->AddStreamControl(static_cast<PUNKNOWN>(static_cast<PSTREAMCONTROL>(control)));
  if (NT_SUCCESS(status)) {
    KeepStreamControl(control);
  }
  // Drops the creation reference on both outcomes; after a success the HAL's own reference from
  // KeepStreamControl remains.
  static_cast<PSTREAMCONTROL>(control)->Release();
  return status;
}

// The HAL keeps no pointer to the swap control, since nothing steers it later. Engine must not be
// null; AddStreamControls skips empty entries.
NTSTATUS CHalBirch::AddChannelSwapTo(CStreamEngine* Engine) {
  PAGED_CODE();
  CBirchChannelSwapControl* swap = nullptr;
  NTSTATUS status = CreateBirchChannelSwap(&swap);
  if (!NT_SUCCESS(status)) return status;
  status = Engine->AddStreamControl(static_cast<PUNKNOWN>(static_cast<PSTREAMCONTROL>(swap)));
  static_cast<PSTREAMCONTROL>(swap)->Release();
  return status;
}

// Every render engine gets the stream control on the button product (the HAL steers
// the last one) and the rear/side channel swap unless the product or the switches rule
// the eight channels out. The last addition's status is returned; the buffers'
// allocation is not looked at (a packet pass without them leaves the packet alone).
NTSTATUS CHalBirch::AddStreamControls() {
  PAGED_CODE();
  // Decided by the ids alone. If the chip did not match, the button thread is not started and the
  // control stays in pass mode.
  const bool button = m_VendorId == 0x1E7D && m_ProductId == 0x3750;
  const bool swap = m_VendorId != 0x28DA && m_ProductId != 0x268E && !m_Switches.Disable8ChOutSupported;
  const ULONG engines = GetStreamEngineCount();
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < engines; ++i) {
    PSTREAMENGINE face = nullptr;
    if (!NT_SUCCESS(GetStreamEngine(i, &face)) || !face || face->GetEngineType() == STREAM_ENGINE_CAPTURE) continue;
    auto* engine = static_cast<CStreamEngine*>(face);
    if (button) {
      status = AddStreamControlTo(engine);
      engine->AllocateBuffers();
    }
    if (swap) {
      status = AddChannelSwapTo(engine);
      engine->AllocateBuffers();
    }
  }
  return status;
}

// Renames each engine whose terminal type changed. The first failure ends the loop, and engines
// handled before it keep their new names.
STDMETHODIMP_(NTSTATUS) CHalBirch::NeedReenumStreamEngineType(PVOID UnitId) {
  PAGED_CODE();
  const ULONG engines = GetStreamEngineCount();
  if (engines == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  const PUNKNOWN adapter = static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(this));
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < engines; ++i) {
    PSTREAMENGINE engine = nullptr;
    status = GetStreamEngine(i, &engine);
    if (!NT_SUCCESS(status)) break;
    if (!UsbTakeTerminalTypeChange(engine)) continue;
    const ULONG type = engine->GetTerminalType();
    const bool render = engine->GetEngineType() != STREAM_ENGINE_CAPTURE;
    PCWSTR kind = EndpointKindName(type);
    if (!kind) {
      USB_TRACE("CHalBirch::NeedReenumStreamEngineType terminal type %u has no name", type);
      status = STATUS_UNSUCCESSFUL;
      break;
    }
    const ULONG counted = UsbEngineNameCounter(m_DeviceObject, type, render);
    auto* name = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, 102, TAG_TEMP));
    if (!name) {
      status = STATUS_UNSUCCESSFUL;
      break;
    }
    // The buffer's 102 bytes hold 51 characters with the terminator. The number is one less than
    // the counter, but not below 0: a counter of 3 on a render engine gives the kind name followed
    // by Out02.
    status = RtlStringCbPrintfW(name, 102, render ? u"%sOut%02d" : u"%sIn%02d", kind, counted ? counted - 1 : 0);
    if (NT_SUCCESS(status)) {
      // The miniport is removed while the engine still carries its old name; only then is the new
      // one set.
      engine->RemoveMiniport(m_DeviceObject, nullptr, adapter);
      status = engine->SetName(name);
    }
    USB_TRACE("CHalBirch::NeedReenumStreamEngineType renamed to %ws status %x", name, status);
    ExFreePoolWithTag(name, TAG_TEMP);
    if (!NT_SUCCESS(status)) break;
    // UnitId is a number carried in a pointer, not an address to follow.
    RefreshUnit(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(UnitId)));
  }
  return status;
}

// ---------------------------------------------------------------------------
// Creator

NTSTATUS CreateHalBirch(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId) {
  NTSTATUS status = UsbCreateHal<CHalBirch>(Hal, UnknownOuter, VendorId, ProductId, TAG_BIRCH);
  USB_TRACE("CreateHalBirch %04x:%04x status %x", VendorId, ProductId, status);
  return status;
}
