/*
 * Drives a USB Audio 2.0 clock source with control requests: RANGE lists its rates, CUR reads or
 * sets the rate and reads validity. Setup enters at InitClockSource20, which runs the common
 * initialiser, then InitClockSource, then chains the units. InitClockSource makes a CUSBClockUnit,
 * which calls back through IClockControl for the count and then the rates. Nothing is cached here,
 * so each of these calls is a fresh device request.
 */
#include "USBUAUnitClockSource20.h"

#include <usbaudio.h>

#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitClock.h"

namespace {

// The two control values carry the selector in the high byte and channel 0 in the low byte.
constexpr UCHAR kCur = 0x01;
constexpr UCHAR kRange = 0x02;
constexpr USHORT kSamplingFrequency = 0x0100;
constexpr USHORT kClockValidity = 0x0200;
// wNumSubRanges and one {dMIN, dMAX, dRES} sub-range.
constexpr ULONG kRangeHeadBytes = 14;
constexpr ULONG kSubRangeBytes = 12;

// Reads byte by byte because sub-ranges start at offset 2, off 4-byte alignment; 44 AC 00 00 gives
// 44100.
ULONG Le32(const UCHAR* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; }

}  // namespace

NTSTATUS CUSB20ClockSourceUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  NTSTATUS status = CUSBUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
  if (NT_SUCCESS(status) || !Interface) {
    return status;
  }
  // Both IIDs yield the same IClockControl pointer, which InitClockSource20 depends on when it
  // casts the result down to this class.
  if (!IsEqualGUID(InterfaceId, IID_IClockControl) && !IsEqualGUID(InterfaceId, IID_IUSB20ClockSource)) {
    return status;
  }
  *Interface = PVOID(static_cast<PCLOCKCONTROL>(this));
  static_cast<PCLOCKCONTROL>(this)->AddRef();
  return STATUS_SUCCESS;
}

bool CUSB20ClockSourceUnit::IsClockDescriptor() const {
  // The length is tested before the later bytes are read, and it also covers byte 3, the clock id
  // InitClockSource takes.
  return m_Descriptor && m_Descriptor[0] >= 8 && m_Descriptor[1] == USB_AUDIO_CS_INTERFACE &&
         m_Descriptor[2] == USB_AUDIO2_AC_CLOCK_SOURCE;
}

STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::GetNumOfSampleRates(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR head[kRangeHeadBytes] = {};
  ULONG moved = 0;
  // Only the first sub-range is asked for: a device with three (38 bytes in full) passes with 14
  // bytes moved and still reports a count of 3.
  NTSTATUS status = SendControlRequest(FALSE, TRUE, kRange, kSamplingFrequency, head, sizeof head, &moved);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The zero-filled buffer would read as rates of 0 Hz: an answer that stops before
  // its count, or before the first sub-range it announces, is a failed request.
  const ULONG count = head[0] | head[1] << 8;
  if (moved < 2 || (count > 0 && moved < kRangeHeadBytes)) {
    USB_TRACE("CUSB20ClockSourceUnit::GetNumOfSampleRates clock %u: RANGE of %u bytes for %u sub-ranges", m_UnitId,
              moved, count);
    return STATUS_DEVICE_DATA_ERROR;
  }
  *Count = count;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::GetSampleRates(PULONG Count, PULONG Rates) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG listed = 0;
  NTSTATUS status = GetNumOfSampleRates(&listed);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // With room for 2 rates and 3 listed, count is 2 and the request below asks for 26 bytes. *Count
  // is overwritten even if a later step fails.
  const ULONG count = *Count < listed ? *Count : listed;
  *Count = count;
  if (!Rates && count > 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // At most 65535 sub-ranges: the size fits a request's 16-bit length only below
  // that, so the count is what the device stated and what the caller has room for.
  const ULONG bytes = kSubRangeBytes * count + 2;
  // 5461 sub-ranges give 65534 bytes and pass; 5462 give 65546 and are refused.
  if (bytes > 0xFFFF) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* answer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, TAG_UA20));
  if (!answer) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(answer, bytes);
  ULONG moved = 0;
  status = SendControlRequest(FALSE, TRUE, kRange, kSamplingFrequency, answer, bytes, &moved);
  if (NT_SUCCESS(status) && moved < bytes) {
    USB_TRACE("CUSB20ClockSourceUnit::GetSampleRates clock %u: RANGE of %u bytes for %u sub-ranges", m_UnitId, moved,
              count);
    status = STATUS_DEVICE_DATA_ERROR;
  }
  if (NT_SUCCESS(status)) {
    // Only discrete rates are offered: a continuous or stepped range is refused.
    for (ULONG i = 0; i < count; ++i) {
      const PUCHAR subRange = answer + 2 + kSubRangeBytes * i;
      const ULONG minimum = Le32(subRange);
      const ULONG maximum = Le32(subRange + 4);
      const ULONG resolution = Le32(subRange + 8);
      // 48000 to 48000 by 0 is taken as 48000, while 44100 to 96000 fails the whole call. The loop
      // still runs on, so each refused sub-range is traced and Rates may be partly filled on
      // failure.
      if (minimum == maximum && resolution == 0) {
        Rates[i] = maximum;
      } else {
        USB_TRACE("CUSB20ClockSourceUnit::GetSampleRates clock %u sub-range %u: %u to %u by %u refused", m_UnitId, i,
                  minimum, maximum, resolution);
        status = STATUS_INVALID_PARAMETER;
      }
    }
  }
  ExFreePoolWithTag(answer, TAG_UA20);
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::SetCurrentSampleRate(ULONG Rate) {
  PAGED_CODE();
  // The rate travels little-endian: 48000 (0xBB80) is sent as 80 BB 00 00.
  UCHAR wire[4] = {static_cast<UCHAR>(Rate), static_cast<UCHAR>(Rate >> 8), static_cast<UCHAR>(Rate >> 16),
                   static_cast<UCHAR>(Rate >> 24)};
  return SendControlRequest(FALSE, FALSE, kCur, kSamplingFrequency, wire, sizeof wire);
}

STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::GetCurrentSampleRate(PULONG Rate) {
  PAGED_CODE();
  if (!Rate) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR wire[4] = {};
  NTSTATUS status = SendControlRequest(FALSE, TRUE, kCur, kSamplingFrequency, wire, sizeof wire);
  if (NT_SUCCESS(status)) {
    *Rate = Le32(wire);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::IsClockValid(PUCHAR Valid) {
  PAGED_CODE();
  if (!Valid) {
    return STATUS_INVALID_PARAMETER;
  }
  return SendControlRequest(FALSE, TRUE, kCur, kClockValidity, Valid, 1);
}

// The list belongs to the device, so it can't be replaced here; CUSBClockUnit stores its own copy
// through CClockUnit::SetSampleRates.
STDMETHODIMP_(NTSTATUS) CUSB20ClockSourceUnit::SetSampleRates(ULONG, const ULONG*) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSB20ClockSourceUnit::InitClockSource(PAUDIOHAL Hal) {
  PAGED_CODE();
  if (!Hal || !IsClockDescriptor()) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO2_AC_CLOCK_SOURCE;
  // A clock source has no input pins, hence the empty source list.
  NTSTATUS status = SetSourceList(0, nullptr);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  auto* unit = new (NonPagedPoolNx, TAG_UA20) CUSBClockUnit(nullptr, Hal->GetUnitCount());
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // This reference holds the unit through initialisation and listing, and is dropped below on
  // success and failure alike.
  unit->AddRef();
  // Sends the RANGE requests, so BeginInit must have run. A clock that reports no rates fails here
  // and its unit is not listed.
  status = unit->InitFromClockSource(static_cast<PAUDIOUNIT>(this));
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
  }
  unit->Release();
  USB_TRACE("CUSB20ClockSourceUnit::InitClockSource clock %u status %x", m_UnitId, status);
  return status;
}

NTSTATUS CUSBUnit::InitClockSource20(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal) {
  PAGED_CODE();
  PCLOCKCONTROL face = nullptr;
  // Answering this interface is the type check that makes the downcast below valid; its reference
  // is held until the end of the function.
  if (!NT_SUCCESS(QueryInterface(IID_IUSB20ClockSource, reinterpret_cast<PVOID*>(&face))) || !face) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* clock = static_cast<CUSB20ClockSourceUnit*>(face);
  NTSTATUS status =
      BeginInit(Descriptor, Device, Hal, USB_AUDIO_PROTOCOL_IP_VERSION_02_00, USB_AUDIO2_AC_CLOCK_SOURCE);
  if (NT_SUCCESS(status)) {
    status = clock->InitClockSource(Hal);
  }
  // Chaining waits until the clock unit has been made and listed, so a failed start skips it.
  if (NT_SUCCESS(status)) {
    ChainUnits();
  }
  face->Release();
  return status;
}
