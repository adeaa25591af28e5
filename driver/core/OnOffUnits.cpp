/*
 * Keeps one switch byte per channel and hands it out through the control interfaces, with a stream
 * variant that silences audio buffers while its byte is nonzero. InitChannels allocates the array
 * for both, and until it succeeds the channel count is zero, so reads and writes of a channel are
 * refused. NotifyTypeChange affects how many channels are reported, not how many are stored. The
 * stream variant gets its byte through the inherited SetChannelValue and applies it in Process.
 */
#include "OnOffUnits.h"

#include "UnitTrace.h"

COnOffBaseUnit::COnOffBaseUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind)
    : CAudioUnit(UnknownOuter, UnitId, UnitKind),
      m_ChannelCount(0),
      m_ChannelValues(nullptr),
      m_TerminalType(0),
      m_ValuesTag(TAG_MTAG) {}

COnOffBaseUnit::~COnOffBaseUnit() {
  if (m_ChannelValues) {
    // The tag depends on which Init made the array, so the one kept from that allocation is used.
    ExFreePoolWithTag(m_ChannelValues, m_ValuesTag);
    m_ChannelValues = nullptr;
  }
}

NTSTATUS COnOffBaseUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_IOnOffControl)) {
    *Interface = PVOID(static_cast<PONOFFCONTROL>(this));
  } else if (IsEqualGUID(InterfaceId, IID_ITypeChangeSink)) {
    *Interface = PVOID(static_cast<PTYPECHANGESINK>(this));
  } else {
    return status;
  }
  // Either branch stored an interface pointer that starts with the IUnknown methods, so one AddRef
  // through it serves both.
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) COnOffBaseUnit::GetChannelValue(ULONG Channel, PUCHAR Value) {
  PAGED_CODE();
  if (Channel >= m_ChannelCount || !Value) {
    return STATUS_INVALID_PARAMETER;
  }
  *Value = m_ChannelValues[Channel];
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) COnOffBaseUnit::SetChannelValue(ULONG Channel, UCHAR Value) {
  PAGED_CODE();
  if (Channel >= m_ChannelCount) {
    return STATUS_INVALID_PARAMETER;
  }
  m_ChannelValues[Channel] = Value;
  return STATUS_SUCCESS;
}

// Eight stored channels are reported as 2 for an ordinary terminal type and as 8 for a
// multichannel one; a single channel is reported as 1 either way. The get and set methods still
// accept all eight.
STDMETHODIMP_(NTSTATUS) COnOffBaseUnit::GetNumOfSupportOnOffChannel(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = IsMultichannelTerminalType(m_TerminalType) || m_ChannelCount < 2 ? m_ChannelCount : 2;
  UNIT_TRACE("COnOffBaseUnit::GetNumOfSupportOnOffChannel count %u type %u", *Count, m_TerminalType);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) COnOffBaseUnit::Init(ULONG SourceId, ULONG ChannelCount) {
  PAGED_CODE();
  return InitChannels(SourceId, ChannelCount, TAG_MTAG);
}

NTSTATUS COnOffBaseUnit::InitChannels(ULONG SourceId, ULONG ChannelCount, ULONG Tag) {
  PAGED_CODE();
  // Widened before the addition, so on a 64-bit build the largest ULONG count does not wrap to
  // zero. A count of 0 still allocates one byte.
  SIZE_T bytes = SIZE_T(ChannelCount) + 1;
  // Non-paged, because the stream mute reads this array at DISPATCH_LEVEL, where a page fault
  // cannot be served.
  auto values = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, Tag));
  if (!values) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(values, bytes);
  // The source is set before any member changes, so a failure frees only the new array and leaves
  // the old values, tag and count in place.
  NTSTATUS status = SetSingleSource(SourceId);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(values, Tag);
    return status;
  }
  // On a repeated Init the old array goes with its old tag, which must happen before m_ValuesTag
  // is overwritten. Earlier switch values are not carried over.
  if (m_ChannelValues) {
    ExFreePoolWithTag(m_ChannelValues, m_ValuesTag);
  }
  m_ChannelValues = values;
  m_ValuesTag = Tag;
  m_ChannelCount = ChannelCount;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) COnOffBaseUnit::NotifyTypeChange(ULONG Type) {
  PAGED_CODE();
  UNIT_TRACE("COnOffBaseUnit::NotifyTypeChange type %u", Type);
  m_TerminalType = Type;
  return STATUS_SUCCESS;
}

NTSTATUS CStreamMuteUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = COnOffBaseUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (!IsEqualGUID(InterfaceId, IID_IStreamControl)) {
    return status;
  }
  *Interface = PVOID(static_cast<PSTREAMCONTROL>(this));
  static_cast<PSTREAMCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CStreamMuteUnit::Init(ULONG SourceId, ULONG ChannelCount) {
  PAGED_CODE();
  // Process tests byte 0 alone, so one switch covers every channel of the stream.
  if (ChannelCount != 1) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return InitChannels(SourceId, ChannelCount, TAG_DSPS);
}

STDMETHODIMP_(NTSTATUS) CStreamMuteUnit::QueryControl(PVOID) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CStreamMuteUnit::ConfigureControl(PVOID) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

// The format is not stored, since Process receives it with each call.
STDMETHODIMP_(NTSTATUS) CStreamMuteUnit::SetFormat(const WAVEFORMATEXTENSIBLE*) {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

// No audio is held between calls, so there is nothing to drop, and the mute byte stays as set.
STDMETHODIMP_(NTSTATUS) CStreamMuteUnit::Flush() {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CStreamMuteUnit::Reset() {
  PAGED_CODE();
  return STATUS_SUCCESS;
}

// Runs at DISPATCH_LEVEL on the transfer path: touches only the buffers it is given.
// The mute byte is read without a lock; a racing SetChannelValue is harmless.
STDMETHODIMP_(NTSTATUS) CStreamMuteUnit::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Buffers, ULONG Frames) {
  if (!Format || !Buffers) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG tag = Format->Format.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // An extensible format carries its real tag in the low 16 bits of the subformat GUID: Data1 of
    // 00000001 gives 1, WAVE_FORMAT_PCM.
    tag = Format->SubFormat.Data1 & 0xFFFF;
  }
  // Not yet initialised counts as not muted: the buffers pass through unchanged.
  if (!m_ChannelValues || m_ChannelValues[0] == 0) {
    return STATUS_SUCCESS;
  }
  if (tag == WAVE_FORMAT_PCM) {
    // Under the PCM tag, Buffers is an array of nChannels pointers to separate float buffers; 480
    // frames clear 1920 bytes in each.
    auto channels = static_cast<float* const*>(Buffers);
    for (ULONG channel = 0; channel < Format->Format.nChannels; ++channel) {
      RtlZeroMemory(channels[channel], SIZE_T(Frames) * sizeof(float));
    }
  } else {
    // For other tags Buffers is one contiguous block: 480 frames with a block align of 8 clear
    // 3840 bytes.
    RtlZeroMemory(Buffers, SIZE_T(Format->Format.nBlockAlign) * Frames);
  }
  return STATUS_SUCCESS;
}
