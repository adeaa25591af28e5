/*
 * Keeps a level per channel and the range that goes with it in driver memory, and offers them
 * through the volume interface. Init supplies the table and the limits; until it succeeds, reading
 * or writing a level is refused. The type received by NotifyTypeChange decides how many channels
 * are reported.
 */
#include "LevelUnits.h"

#include "UnitTrace.h"

CVolumeBaseUnit::CVolumeBaseUnit(PUNKNOWN UnknownOuter, ULONG UnitId, ULONG UnitKind)
    : CAudioUnit(UnknownOuter, UnitId, UnitKind),
      m_ChannelCount(0),
      m_ChannelValues(nullptr),
      m_Maximum(0),
      m_Minimum(0),
      m_Resolution(0),
      m_TerminalType(0) {}

CVolumeBaseUnit::~CVolumeBaseUnit() {
  if (m_ChannelValues) {
    ExFreePoolWithTag(m_ChannelValues, TAG_VTAG);
    m_ChannelValues = nullptr;
  }
}

NTSTATUS CVolumeBaseUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  // The base class answers first, and just what it refuses is looked up here. The casts select the
  // matching base subobject, whose table differs from that of the other interfaces.
  NTSTATUS status = CAudioUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  if (IsEqualGUID(InterfaceId, IID_IVolumeControl)) {
    *Interface = PVOID(static_cast<PVOLUMECONTROL>(this));
  } else if (IsEqualGUID(InterfaceId, IID_ITypeChangeSink)) {
    *Interface = PVOID(static_cast<PTYPECHANGESINK>(this));
  } else {
    return status;
  }
  static_cast<PUNKNOWN>(*Interface)->AddRef();
  return STATUS_SUCCESS;
}

// The channel test accepts the entry after the last channel; a unit that was never
// initialised has no entries at all.
STDMETHODIMP_(NTSTATUS) CVolumeBaseUnit::GetVolumeValue(ULONG Channel, PLONG Value) {
  PAGED_CODE();
  if (Channel > m_ChannelCount || !Value || !m_ChannelValues) {
    return STATUS_INVALID_PARAMETER;
  }
  *Value = m_ChannelValues[Channel];
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVolumeBaseUnit::SetVolumeValue(ULONG Channel, LONG Value) {
  PAGED_CODE();
  if (Channel > m_ChannelCount || !m_ChannelValues) {
    return STATUS_INVALID_PARAMETER;
  }
  // The value is stored as given and not compared with the range.
  m_ChannelValues[Channel] = Value;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVolumeBaseUnit::GetVolumeRange(PLONG Maximum, PLONG Minimum, PLONG Resolution) {
  PAGED_CODE();
  if (!Maximum || !Minimum || !Resolution) {
    return STATUS_INVALID_PARAMETER;
  }
  *Maximum = m_Maximum;
  *Minimum = m_Minimum;
  *Resolution = m_Resolution;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVolumeBaseUnit::GetNumOfSupportVolumeChannel(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = IsMultichannelTerminalType(m_TerminalType) || m_ChannelCount < 2 ? m_ChannelCount : 2;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVolumeBaseUnit::Init(ULONG SourceId, ULONG ChannelCount, LONG Maximum, LONG Minimum,
                                              LONG Resolution) {
  PAGED_CODE();
  // One entry more than the channels, as the channel tests accept the count itself: 2 channels
  // take 3 entries, 12 bytes.
  SIZE_T bytes = (SIZE_T(ChannelCount) + 1) * sizeof(LONG);
  auto values = static_cast<PLONG>(ExAllocatePoolWithTag(PagedPool, bytes, TAG_VTAG));
  if (!values) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(values, bytes);
  // The old table is replaced after both the allocation and the source have succeeded, so a failed
  // repeat of Init leaves the previous levels and range in force.
  NTSTATUS status = SetSingleSource(SourceId);
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(values, TAG_VTAG);
    return status;
  }
  if (m_ChannelValues) {
    ExFreePoolWithTag(m_ChannelValues, TAG_VTAG);
  }
  m_ChannelValues = values;
  m_Maximum = Maximum;
  m_Minimum = Minimum;
  m_Resolution = Resolution;
  m_ChannelCount = ChannelCount;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVolumeBaseUnit::NotifyTypeChange(ULONG Type) {
  PAGED_CODE();
  UNIT_TRACE("CVolumeBaseUnit::NotifyTypeChange type %u", Type);
  m_TerminalType = Type;
  return STATUS_SUCCESS;
}
