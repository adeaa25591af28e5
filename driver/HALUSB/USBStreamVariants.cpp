/*
 * Holds the code in which the per-controller stream engines depart from the shared render and
 * capture engines. The render engines mostly choose step flags and leave the work to SendRenderUrb
 * and CompleteRenderUrb. The Birch engine does more: naming it rebuilds its 96 kHz PCM and AC-3
 * formats, and AfterSelection writes the selected client's rate and PCM state to the chip. Both
 * format changes and removals act on lists inherited from the base engine, so they depend on its
 * pool tags and entry layout. The last functions build a plain PCM format from a terminal's or a
 * descriptor's channel count.
 */
#include "USBStreamVariants.h"

#include <ksmedia.h>

#include <cstring>

#include "USBTrace.h"

namespace {

// The alternate-setting table entry of CUSBStreamEngine (USBStreamEngine.cpp).
typedef struct _BIRCH_ALTERNATE_SETTING_ENTRY {
  // This layout has to agree with the one the engine itself uses, because RemoveFormats finds,
  // compares and frees the engine's entries through it.
  LIST_ENTRY Links;
  UCHAR AlternateSetting;
  WAVEFORMATEXTENSIBLE Format;
} BIRCH_ALTERNATE_SETTING_ENTRY, *PBIRCH_ALTERNATE_SETTING_ENTRY;

constexpr USHORT kAc3Tag = 0x0092;
// {00000092-0000-0010-8000-00AA00389B71}
const GUID kAc3SubFormat = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Matches on the format code alone, so one removal takes the AC-3 entries of every rate.
bool IsAc3(const WAVEFORMATEXTENSIBLE& f) { return CStreamEngine::FormatCodeOf(f) == kAc3Tag; }
// The rate is part of the match, so PCM entries at other rates, such as 48000, stay in the lists.
bool IsPcm96(const WAVEFORMATEXTENSIBLE& f) {
  return CStreamEngine::FormatCodeOf(f) == WAVE_FORMAT_PCM && f.Format.nSamplesPerSec == 96000;
}

// Two 16-bit channels make a 4-byte frame, so 48000 Hz gives 192000 bytes per second. The PCM
// caller passes 22 and the stereo mask; the AC-3 caller passes 0 for both.
WAVEFORMATEXTENSIBLE BirchFormat(ULONG Rate, USHORT CbSize, DWORD ChannelMask, const GUID& SubFormat) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = Rate;
  f.Format.nAvgBytesPerSec = Rate * 4;
  f.Format.nBlockAlign = 4;
  f.Format.wBitsPerSample = 16;
  f.Format.cbSize = CbSize;
  f.Samples.wValidBitsPerSample = 16;
  f.dwChannelMask = ChannelMask;
  f.SubFormat = SubFormat;
  return f;
}

}  // namespace

// ---- Per-controller render ----------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CUSBAlderRender::SendStreamUrb() { return SendRenderUrb(SendSteps()); }

STDMETHODIMP_(NTSTATUS) CUSBAlderRender::CompleteStreamUrb(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  return CompleteRenderUrb(Irp, static_cast<PUSB_STREAM_TRANSFER>(Context), RenderCompletionCompact);
}

STDMETHODIMP_(NTSTATUS) CRhuneRowanRender::SendStreamUrb() {
  // The same four steps that CUSBMapleRender assembles, written out because this class derives
  // from the UAC 2.0 engine and inherits no SendSteps from the Alder one.
  return SendRenderUrb(RenderSendFeedback | RenderZeroBuffer | RenderUseResync | RenderPacketHook);
}

// ---- Birch ---------------------------------------------------------------------------------

template <class Match>
void CUSBBirchRender::RemoveFormats(Match Matches) {
  PAGED_CODE();
  // Elements are freed from each list in turn, so the two lists must hold separate allocations; a
  // pointer shared by both would be read again after its release.
  for (CObjectList* list : {m_FormatList, m_TwoChannelList}) {
    if (!list) continue;
    PVOID pos = list->GetHeadPosition();
    while (pos) {
      // GetNext moves pos on to the following node, so the current node is kept here for RemoveAt.
      // Removing it afterwards leaves pos valid.
      PVOID node = pos;
      PVOID element = nullptr;
      if (!list->GetNext(&pos, &element)) break;
      if (element && Matches(*static_cast<const WAVEFORMATEXTENSIBLE*>(element))) {
        list->RemoveAt(node);
        ExFreePoolWithTag(element, TAG_STREAM_ENGINE);
      }
    }
  }
  PLIST_ENTRY links = m_AlternateSettings.Flink;
  while (links != &m_AlternateSettings) {
    // The next link is read before the entry can be freed, since the walk could not continue from
    // released memory.
    PLIST_ENTRY next = links->Flink;
    auto* entry = CONTAINING_RECORD(links, BIRCH_ALTERNATE_SETTING_ENTRY, Links);
    if (Matches(entry->Format)) {
      RemoveEntryList(links);
      // Table entries carry another pool tag than the list elements above; each block must be
      // freed with the tag it was allocated with.
      ExFreePoolWithTag(entry, TAG_USBS);
    }
    links = next;
  }
}

void CUSBBirchRender::RemoveAc3Formats() { RemoveFormats(IsAc3); }
void CUSBBirchRender::RemovePcm96Formats() { RemoveFormats(IsPcm96); }

NTSTATUS CUSBBirchRender::AddPcm96Format() {
  PAGED_CODE();
  const WAVEFORMATEXTENSIBLE f = BirchFormat(96000, 22, KSAUDIO_SPEAKER_STEREO, KSDATAFORMAT_SUBTYPE_PCM);
  return AddFormat(&f, 5);
}

NTSTATUS CUSBBirchRender::AddAc3Formats() {
  PAGED_CODE();
  const struct {
    // The 96 kHz row uses alternate setting 5, as the 96 kHz PCM format does; the two lower rates
    // share setting 2.
    ULONG rate;
    UCHAR alternate;
  } rows[] = {{44100, 2}, {48000, 2}, {96000, 5}};
  for (const auto& row : rows) {
    const WAVEFORMATEXTENSIBLE f = BirchFormat(row.rate, 0, 0, kAc3SubFormat);
    NTSTATUS status = AddFormat(&f, row.alternate);
    // Rows added before a failure stay in place; the next SetName with a state from 1 to 3 removes
    // them.
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSBBirchRender::SetName(PCWSTR Name) {
  PAGED_CODE();
  NTSTATUS status = CStreamEngine::SetName(Name);
  if (!NT_SUCCESS(status)) return status;
  const ULONG jack = GetTerminalType();
  if (jack < 1 || jack > 3) return status;
  // Both sets are removed before anything is added, so naming the engine twice makes no duplicates
  // and going from state 3 to 1 drops all four formats.
  RemoveAc3Formats();
  RemovePcm96Formats();
  if (jack == 3) status = AddAc3Formats();
  // An AC-3 failure in state 3 also skips the PCM format. The caller then gets that failure
  // although the base class has already taken the name.
  if (NT_SUCCESS(status) && jack >= 2) status = AddPcm96Format();
  if (!NT_SUCCESS(status)) USB_TRACE("CUSBBirchRender::SetName jack state %u formats %x", jack, status);
  return status;
}

NTSTATUS CUSBBirchRender::AfterSelection(PUSB_STREAM_CLIENT Client) {
  PAGED_CODE();
  // The cast is unchecked, so the context this engine is made with has to be an IBirchChipAccess.
  auto* chip = static_cast<IBirchChipAccess*>(m_HalContext);
  if (!chip || !Client) return STATUS_SUCCESS;
  const WAVEFORMATEXTENSIBLE& format = Client->Format;
  NTSTATUS status = STATUS_SUCCESS;
  // Separates an unknown rate from 44100, whose field value is 0. For 44100 the write must still
  // happen, to clear the bits of an earlier rate.
  bool rateKnown = true;
  USHORT rateBits = 0;
  switch (format.Format.nSamplesPerSec) {
    case 44100:
      rateBits = 0;
      break;
    case 48000:
      rateBits = BIRCH_CHIP_RATE_48000;
      break;
    case 96000:
      rateBits = BIRCH_CHIP_RATE_96000;
      break;
    default:
      rateKnown = false;
      break;
  }
  if (rateKnown) status = chip->WriteChipRegister(BIRCH_CHIP_REGISTER_RATE, rateBits, BIRCH_CHIP_RATE_MASK);
  // The PCM flag is written separately under its own mask, so it is updated even for an unknown
  // rate or after a failed rate write. AC-3 at 48000 writes 0x2000 under 0x7000, then 0x0002 under
  // 0x0002.
  const USHORT nonPcm = FormatCodeOf(format) != WAVE_FORMAT_PCM ? BIRCH_CHIP_NON_PCM_MASK : 0;
  const NTSTATUS written = chip->WriteChipRegister(BIRCH_CHIP_REGISTER_RATE, nonPcm, BIRCH_CHIP_NON_PCM_MASK);
  if (!NT_SUCCESS(status) || !NT_SUCCESS(written)) {
    // The stream runs with the register as it was; the chip follows on the next Open.
    USB_TRACE("CUSBBirchRender::Open chip register %x %x", status, written);
  }
  return STATUS_SUCCESS;
}

// ---- Per-controller capture -----------------------------------------------------------------

CUSBCedarCapture::CUSBCedarCapture(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG LinkUnitId)
    : CUSBStream10Capture(UnknownOuter, InterfaceNumber, LinkUnitId) {
  // The lock has to be initialised before the first delivery, because DeliverCapturedData hands it
  // to DeliverThrough.
  KeInitializeSpinLock(&m_SecondLock);
}

STDMETHODIMP_(NTSTATUS) CUSBCedarCapture::CompleteStreamUrb(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  return CUSBStreamCaptureBase::CompleteStreamUrb(DeviceObject, Irp, Context);
}

// ---- Per-controller formats -----------------------------------------------------------------

USHORT ControllerFormatChannels(USHORT TerminalChannels, UCHAR DescriptorChannels) {
  // A nonzero terminal count wins even when the descriptor differs: 2 and 8 give 2, while 0 and 8
  // give 8.
  return TerminalChannels ? TerminalChannels : DescriptorChannels;
}

NTSTATUS MakeControllerFormat(USHORT TerminalChannels, UCHAR DescriptorChannels, ULONG Rate, USHORT Bits,
                              PWAVEFORMATEXTENSIBLE Format) {
  if (!Format) return STATUS_INVALID_PARAMETER;
  const USHORT channels = ControllerFormatChannels(TerminalChannels, DescriptorChannels);
  // Sample sizes must be whole bytes, so 20 bits is refused while 16 and 24 pass. All checks come
  // before the memset, so a refused call leaves the caller's buffer unchanged.
  if (channels == 0 || channels > STREAM_ENGINE_MAX_CHANNELS || Bits == 0 || Bits % 8 != 0 || Rate == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  std::memset(Format, 0, sizeof(*Format));
  Format->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  Format->Format.nChannels = channels;
  Format->Format.nSamplesPerSec = Rate;
  Format->Format.wBitsPerSample = Bits;
  // For example, 2 channels of 24 bits give 2 * 24 / 8 = 6 bytes a frame, and at 48000 Hz 288000
  // bytes per second.
  Format->Format.nBlockAlign = static_cast<USHORT>(channels * Bits / 8);
  Format->Format.nAvgBytesPerSec = Rate * Format->Format.nBlockAlign;
  Format->Format.cbSize = 22;
  Format->Samples.wValidBitsPerSample = Bits;
  // Only stereo gets named speaker positions; other counts carry mask 0, which assigns none.
  Format->dwChannelMask = channels == 2 ? KSAUDIO_SPEAKER_STEREO : 0;
  Format->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return STATUS_SUCCESS;
}
