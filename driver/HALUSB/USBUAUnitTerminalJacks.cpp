/*
 * Implements the input and output terminal objects of USB audio 1.0 and 2.0 once, as templates
 * whose version number picks the request codes and pool tag through TerminalProtocol.
 * Initialisation checks the descriptor, reads jacks (and, for an output, the selectable types)
 * from the device, then adds one logical unit per input terminal or output type, plus a
 * type-selection unit when an output has several types. Later queries answer from these stored
 * tables, and a fresh connected-channel request refines the jack state. An output's tables run
 * parallel by type index and are sized by m_TypeCount, which must be set before they are
 * allocated. m_CurrentType is shared between request and notification paths without a lock.
 */
#include "USBUAUnitTerminalJacks.h"

#include <usbaudio.h>

#include "IUSBDev.h"
#include "Settings.h"
#include "USBSettingsNames.h"
#include "USBTerminalTypeMap.h"
#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitTerminal.h"
#include "USBUAUnitTerminal10.h"
#include "USBUAUnitTerminal20.h"
#include "USBUAUnitTerminalType.h"

namespace {

// Indexed by the high four bits of byte 5 of a jack entry. The value goes into JACK_RECORD::Color
// unchanged.
constexpr ULONG kJackColors[16] = {
    0x000000, 0x000000, 0x808080, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF8000, 0xFFFF00,
    0x800080, 0xFF0080, 0x000000, 0x000000, 0x000000, 0x000000, 0xFFFFFF, 0x000000,
};

}  // namespace

// An index taken from four bits cannot pass 15; the bound keeps any larger index from reading past
// the table and gives 0 for it.
ULONG USBJackColor(ULONG Index) { return Index < 16 ? kJackColors[Index] : 0; }

// Entries points past the leading count byte and must hold Count * USB_JACK_ENTRY_BYTES bytes;
// Records must have room for Count records. Byte 4 of an entry is not used. For example, byte 5 =
// 0x41 gives colour index 4 and a jack that counts as always connected, while byte 7 = 0x21 gives
// GeoLocation 1 and GenLocation 2.
void USBDecodeJackEntries(const UCHAR* Entries, ULONG Count, PJACK_RECORD Records) {
  PAGED_CODE();
  for (ULONG i = 0; i < Count; ++i) {
    const UCHAR* e = Entries + SIZE_T(i) * USB_JACK_ENTRY_BYTES;
    JACK_RECORD& r = Records[i];
    // A nonzero low half of byte 5 means the jack has no presence detection. IsConnected and
    // PresenceDetection are therefore set as opposites, and USBApplyJackConnection later relies on
    // PresenceDetection to tell "unplugged" from "cannot tell".
    const bool alwaysConnected = (e[5] & 0x0F) != 0;
    r.ChannelMapping = ULONG(e[0]) | ULONG(e[1]) << 8 | ULONG(e[2]) << 16 | ULONG(e[3]) << 24;
    r.Color = USBJackColor(e[5] >> 4);
    r.ConnectionType = e[6];
    r.GeoLocation = e[7] & 0x0F;
    r.GenLocation = e[7] >> 4;
    // The entry carries nothing for these two fields, so they get a fixed zero rather than
    // whatever the buffer held.
    r.PortConnection = 0;
    r.DetectionFlags = 0;
    r.IsConnected = alwaysConnected ? 1 : 0;
    r.PresenceDetection = alwaysConnected ? 0 : 1;
  }
}

// Sets IsConnected of each jack from the mask of connected channels, in Stored, Copy or both; at
// least one must be given when Count is not zero. With Mask 0x3, a jack mapped to 0x3 is
// connected, one mapped to 0xC with detection is not, and one mapped to 0xC without detection
// still is. The result starts as the status of the mask request.
NTSTATUS USBApplyJackConnection(ULONG Mask, NTSTATUS MaskStatus, PJACK_RECORD Stored, PJACK_RECORD Copy, ULONG Count) {
  PAGED_CODE();
  NTSTATUS result = MaskStatus;
  for (ULONG i = 0; i < Count; ++i) {
    const JACK_RECORD& jack = Stored ? Stored[i] : Copy[i];
    ULONG connected;
    // One shared channel bit is enough; the jack's whole mapping need not be in the mask.
    if (jack.ChannelMapping & Mask) {
      connected = 1;
    } else if (jack.PresenceDetection) {
      connected = 0;
    } else {
      connected = 1;
      // A jack without detection has a known state even when the mask could not be read, so one
      // such jack turns a failed request into success. If every jack has detection, the failure is
      // returned, with the jacks marked unconnected because the caller passes a zero mask.
      result = STATUS_SUCCESS;
    }
    if (Copy) Copy[i].IsConnected = connected;
    if (Stored) Stored[i].IsConnected = connected;
  }
  return result;
}

// ---------------------------------------------------------------------------
// The terminal classes of both versions

namespace {

// The terminals' device protocol; the selectors are the same in both versions.
constexpr USHORT kJackInformation = 0x02FF;
constexpr USHORT kConnectedChannels = 0x0200;
constexpr USHORT kTerminalType = 0x0800;
// Room for the count byte and one 8-byte entry (1 + 1 * 8). The first read uses only byte 0, the
// jack count, to size the second read.
constexpr ULONG kJackHeadBytes = 9;
constexpr ULONG kConnectedBytes = 6;
constexpr ULONG kTypeEntryBytes = 6;
// The controls a UAC 2.0 terminal reports changes of.
constexpr ULONG kConnectorControl = 2;
constexpr ULONG kTerminalTypeControl = 8;

// Capability records are fetched per direction: 0 render, 1 capture.
constexpr ULONG kJacksRender = 0;
constexpr ULONG kCapture = 1;

// How the requests of one class version are carried: vendor requests 0x81 (current
// value, get and set) and 0x86 (the type list) in UAC 1.0; class requests CUR and
// RANGE in UAC 2.0. The objects' memory carries the version's tag.
template <ULONG Version>
struct TerminalProtocol {
  // Passed as the first argument of SendControlRequest, so the same calls go out as vendor
  // requests in version 1 and as class requests in version 2.
  static constexpr BOOLEAN kVendor = Version == 1 ? TRUE : FALSE;
  static constexpr UCHAR kCur = Version == 1 ? 0x81 : 0x01;
  static constexpr UCHAR kTypeList = Version == 1 ? 0x86 : 0x02;
  // Every block must be freed with the tag it was allocated with, so allocations and frees in one
  // class take it from here or from m_PoolTag, which is set from it.
  static constexpr ULONG kTag = Version == 1 ? TAG_UA10 : TAG_UA20;
  static constexpr const char* kInput = Version == 1 ? "CUSB10InputTerminalUnit" : "CUSB20InputTerminalUnit";
  static constexpr const char* kOutput = Version == 1 ? "CUSB10OutputTerminalUnit" : "CUSB20OutputTerminalUnit";
  // Descriptor bytes the classes read: the UAC 1.0 output terminal's bSourceID at
  // 7; UAC 2.0 adds bCSourceID at 7 (input) and 8 (output).
  static constexpr UCHAR kInputMinimum = 8;
  // Version 2 needs 9 so that byte 8 lies inside the descriptor.
  static constexpr UCHAR kOutputMinimum = Version == 1 ? 8 : 9;
};

// Reads byte by byte because the fields may sit at odd addresses and are little-endian on the
// wire: bytes 01 03 give 0x0301.
USHORT JacksLe16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
// Each byte is widened to ULONG before the shift; otherwise a top byte of 0x80 or more would be
// shifted into the sign bit of an int.
ULONG JacksLe32(const UCHAR* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; }

// Byte 0 is the descriptor's own length. It is tested first, so the type and subtype bytes, and
// later those up to the minimum, are read only when the descriptor claims to contain them.
bool IsTerminalDescriptor(const UCHAR* d, UCHAR subtype, UCHAR minimum) {
  return d && d[0] >= minimum && d[1] == USB_AUDIO_CS_INTERFACE && d[2] == subtype;
}

// Tests only whether the device object answers the interface. The reference that QueryInterface
// adds is given back at once, so the caller gets a status and no pointer to release. A missing
// device gives STATUS_INVALID_DEVICE_STATE.
NTSTATUS DeviceAnswers(PVOID device, REFIID iid) {
  PAGED_CODE();
  if (!device) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  PVOID face = nullptr;
  NTSTATUS status = static_cast<PUNKNOWN>(device)->QueryInterface(iid, &face);
  if (NT_SUCCESS(status)) {
    static_cast<PUNKNOWN>(face)->Release();
  }
  return status;
}

// The device context (settings store) of the HAL the device object answers for.
NTSTATUS QueryDeviceContext(PVOID device, PVOID* context) {
  PAGED_CODE();
  *context = nullptr;
  PVOID face = nullptr;
  NTSTATUS status =
      device ? static_cast<PUNKNOWN>(device)->QueryInterface(IID_IAudioHal, &face) : STATUS_INVALID_DEVICE_STATE;
  if (NT_SUCCESS(status)) {
    *context = static_cast<PAUDIOHAL>(face)->GetDeviceContext();
    // The context is returned without a reference of its own: the HAL reference taken by the query
    // ends here. On failure the caller is left with a null context.
    static_cast<PAUDIOHAL>(face)->Release();
  }
  return status;
}

// The value is passed as sizeof(ULONG) bytes in both directions, so on a read the caller's
// variable should already hold the default to use when the setting is absent.
NTSTATUS AccessSetting(PVOID context, ULONG mode, PCWSTR name, PULONG value) {
  PAGED_CODE();
  return AccessSettingsValue(static_cast<PDEVICE_OBJECT>(context), mode, value, sizeof(*value), name);
}

// The second jack read: the count and Count entries, decoded into records. Both
// blocks are the caller's to free, whatever the result.
template <class Send>
NTSTATUS ReadJackRecords(Send send, ULONG tag, ULONG count, PUCHAR* answer, PJACK_RECORD* records) {
  PAGED_CODE();
  // Three jacks need 3 * 8 + 1 = 25 bytes. The count comes from a single byte, so at most 255
  // entries are requested.
  const ULONG answerBytes = count * USB_JACK_ENTRY_BYTES + 1;
  *answer = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, answerBytes, tag));
  *records = static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(NonPagedPoolNx, SIZE_T(count) * sizeof(JACK_RECORD), tag));
  // Both pointers have been stored by now, even if one allocation failed, which lets the caller
  // free whichever exists.
  if (!*answer || !*records) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The send reports a status but no length, and decoding covers all count entries. Clearing first
  // makes any bytes the device did not deliver decode as zeros instead of old pool contents.
  RtlZeroMemory(*answer, answerBytes);
  RtlZeroMemory(*records, SIZE_T(count) * sizeof(JACK_RECORD));
  NTSTATUS status = send(*answer, answerBytes);
  if (NT_SUCCESS(status)) {
    // Decoding starts after the answer's own count byte, which is not compared with count; the
    // count from the first read sizes both buffers and so governs here.
    USBDecodeJackEntries(*answer + 1, count, *records);
  }
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Input terminal

template <class Face, ULONG Version>
CUSBInputTerminalBase<Face, Version>::CUSBInputTerminalBase(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBUnit(UnknownOuter, UnitId),
      m_JackCount(0),
      m_Jacks(nullptr),
      m_PoolTag(TerminalProtocol<Version>::kTag),
      m_ReadsDeviceJacks(TRUE) {}

template <class Face, ULONG Version>
CUSBInputTerminalBase<Face, Version>::~CUSBInputTerminalBase() {
  if (m_Jacks) {
    ExFreePoolWithTag(m_Jacks, m_PoolTag);
    m_Jacks = nullptr;
  }
}

// Gives 0 when the descriptor is missing, too short or of another kind, so callers need no check
// of their own before reading bytes 4 and 5.
template <class Face, ULONG Version>
USHORT CUSBInputTerminalBase<Face, Version>::TerminalType() const {
  return IsTerminalDescriptor(m_Descriptor, USB_AUDIO_AC_INPUT_TERMINAL, TerminalProtocol<Version>::kInputMinimum)
             ? JacksLe16(m_Descriptor + 4)
             : 0;
}

// An input terminal has one type, fixed by its descriptor, so the code is worked out on each call
// and no state is kept.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBInputTerminalBase<Face, Version>::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  if (!Type) {
    return STATUS_INVALID_PARAMETER;
  }
  *Type = USBInputTerminalCode(TerminalType(), Version);
  return STATUS_SUCCESS;
}

template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBInputTerminalBase<Face, Version>::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = 1;
  return STATUS_SUCCESS;
}

// Writes exactly one value, matching the count of 1 from GetTerminalTypeCount.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBInputTerminalBase<Face, Version>::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  return GetTerminalTypeCurrentValue(Types);
}

// Nothing can be changed here: setting the type it already has succeeds, any other is refused, and
// no request reaches the device.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBInputTerminalBase<Face, Version>::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  return Type == USBInputTerminalCode(TerminalType(), Version) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// The type index is ignored, as there is one type. Terminal types that USBInputTerminalHasJacks
// rejects report 0 even if jacks were read at initialisation.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBInputTerminalBase<Face, Version>::GetJackCount(PULONG Count, ULONG) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = USBInputTerminalHasJacks(TerminalType()) ? m_JackCount : 0;
  return STATUS_SUCCESS;
}

// Returns all jacks or none: a buffer too small for m_JackCount records is refused rather than
// partly filled. A terminal without stored jacks also gives STATUS_INVALID_PARAMETER, so callers
// ask GetJackCount first.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS)
CUSBInputTerminalBase<Face, Version>::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG) {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  if (!Jacks || !BufferBytes || TerminalType() == USB_AUDIO_TERMINAL_USB_STREAMING || !m_JackCount || !m_Jacks ||
      BufferBytes < SIZE_T(m_JackCount) * sizeof(JACK_RECORD)) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR connected[kConnectedBytes] = {};
  NTSTATUS status = SendControlRequest(P::kVendor, TRUE, P::kCur, kConnectedChannels, connected, sizeof(connected));
  // The mask is in bytes 1 to 4 of the answer, after the channel count. A failed request becomes
  // mask 0, and its status goes on to USBApplyJackConnection, which decides the final result.
  const ULONG mask = NT_SUCCESS(status) ? JacksLe32(connected + 1) : 0;
  // The whole record is copied first because USBApplyJackConnection writes only IsConnected, in
  // the stored record and the copy alike.
  RtlCopyMemory(Jacks, m_Jacks, SIZE_T(m_JackCount) * sizeof(JACK_RECORD));
  return USBApplyJackConnection(mask, status, m_Jacks, Jacks, m_JackCount);
}

template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBInputTerminalBase<Face, Version>::GetTerminalInfo(PHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBInputTerminalBase<Face, Version>::SetTerminalInfo(PCHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

// Sets the ID and kind, reads the jacks, then creates the logical unit, in that order. The trace
// lines and everything keyed on m_UnitId need the ID from descriptor byte 3 first.
template <class Face, ULONG Version>
NTSTATUS CUSBInputTerminalBase<Face, Version>::InitTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  if (!Hal || !IsTerminalDescriptor(m_Descriptor, USB_AUDIO_AC_INPUT_TERMINAL, P::kInputMinimum)) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_INPUT_TERMINAL;
  // An input terminal starts a signal path, so its source list is empty.
  NTSTATUS status = SetSourceList(0, nullptr);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // The new logical unit takes the HAL's present unit count as its ID, so this must be read before
  // the unit is added.
  const ULONG next = Hal->GetUnitCount();
  const USHORT type = TerminalType();

  // A USB streaming terminal is the host's end of the path and has no physical jacks, so neither
  // the IUSBDev check nor a jack request is made for it.
  if (type != USB_AUDIO_TERMINAL_USB_STREAMING && m_ReadsDeviceJacks) {
    status = DeviceAnswers(m_Device, IID_IUSBDev);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    UCHAR head[kJackHeadBytes] = {};
    const NTSTATUS headStatus = SendControlRequest(P::kVendor, TRUE, P::kCur, kJackInformation, head, sizeof(head));
    // A device that refuses the first read or reports zero jacks is still usable, and
    // initialisation goes on without jacks. Once a count was given, though, a failing second read
    // ends initialisation.
    if (NT_SUCCESS(headStatus) && head[0]) {
      PUCHAR answer = nullptr;
      PJACK_RECORD records = nullptr;
      status = ReadJackRecords(
          [this](PUCHAR buffer, ULONG length) {
            return SendControlRequest(P::kVendor, TRUE, P::kCur, kJackInformation, buffer, length);
          },
          m_PoolTag, head[0], &answer, &records);
      if (answer) {
        ExFreePoolWithTag(answer, m_PoolTag);
      }
      if (!NT_SUCCESS(status)) {
        if (records) {
          ExFreePoolWithTag(records, m_PoolTag);
        }
        USB_TRACE("%s::InitInputTerminal terminal %u jacks status %x", P::kInput, m_UnitId, status);
        return status;
      }
      // Records from an earlier initialisation are released only after the new ones were read, so
      // a failed read leaves the old ones in place.
      if (m_Jacks) {
        ExFreePoolWithTag(m_Jacks, m_PoolTag);
      }
      m_Jacks = records;
      m_JackCount = head[0];
    } else if (Version == 2) {
      USB_TRACE("%s::InitInputTerminal terminal %u has no jacks (%x)", P::kInput, m_UnitId, headStatus);
    }
  }

  auto* unit = new (NonPagedPoolNx, m_PoolTag) CUSBInputTerminalUnit(nullptr, next);
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // This local reference keeps the unit alive through its initialisation. The matching Release
  // below runs on success and failure alike, so a unit that nobody else took a reference to goes
  // away there.
  unit->AddRef();
  // A hardware abstraction that answers only some terminal types still writes the
  // record of a type it refuses (word 0 zero): the terminal keeps that record.
  HAL_CAPS info = {};
  const NTSTATUS caps = Hal->GetHalCapsFor(kCapture, MapInputTerminalType(type), &info);
  if (!NT_SUCCESS(caps)) {
    USB_TRACE("%s::InitInputTerminal terminal %u capability answer %x", P::kInput, m_UnitId, caps);
  }
  status = unit->InitFromTerminal(static_cast<PAUDIOUNIT>(this), &info);
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
  }
  unit->Release();
  USB_TRACE("%s::InitInputTerminal terminal %u type 0x%04X jacks %u status %x", P::kInput, m_UnitId, type,
            m_JackCount, status);
  return status;
}

// Handles a change the device reported: the first input-terminal unit found is updated, and its ID
// is returned if UnitId is given. STATUS_UNSUCCESSFUL means the control is not one handled here or
// no such unit exists.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBInputTerminalBase<Face, Version>::CheckUpdateUnit(ULONG Control, ULONG Channel,
                                                                              PULONG UnitId) {
  PAGED_CODE();
  // A UAC 2.0 input terminal reports only its connector; UAC 1.0 names no control.
  if (Version == 2 && (Control != kConnectorControl || Channel != 0)) {
    return STATUS_UNSUCCESSFUL;
  }
  PAUDIOUNIT unit = nullptr;
  ULONG count = 0;
  GetUnitCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    if (NT_SUCCESS(GetUnitAt(i, &unit)) && unit->GetUnitType() == UnitKindInputTerminal) {
      if (UnitId) {
        *UnitId = unit->GetUnitId();
      }
      unit->Update(0, nullptr);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Output terminal

template <class Face, ULONG Version>
CUSBOutputTerminalBase<Face, Version>::CUSBOutputTerminalBase(PUNKNOWN UnknownOuter, ULONG UnitId)
    : CUSBUnit(UnknownOuter, UnitId),
      m_CurrentType(0),
      m_TypeCount(0),
      m_Types(nullptr),
      m_UsbTypes(nullptr),
      m_JackCounts(nullptr),
      m_Jacks(nullptr) {}

template <class Face, ULONG Version>
CUSBOutputTerminalBase<Face, Version>::~CUSBOutputTerminalBase() {
  FreeJackResource();
}

template <class Face, ULONG Version>
USHORT CUSBOutputTerminalBase<Face, Version>::TerminalType() const {
  return IsTerminalDescriptor(m_Descriptor, USB_AUDIO_AC_OUTPUT_TERMINAL, TerminalProtocol<Version>::kOutputMinimum)
             ? JacksLe16(m_Descriptor + 4)
             : 0;
}

// Frees the records of each type before the array that points to them, using m_TypeCount as the
// length of that array. Pointers are cleared as they go, so a second call does nothing;
// m_TypeCount itself is not changed.
template <class Face, ULONG Version>
void CUSBOutputTerminalBase<Face, Version>::FreeJackResource() {
  constexpr ULONG tag = TerminalProtocol<Version>::kTag;
  if (m_Jacks) {
    for (ULONG i = 0; i < m_TypeCount; ++i) {
      if (m_Jacks[i]) {
        ExFreePoolWithTag(m_Jacks[i], tag);
      }
    }
    ExFreePoolWithTag(m_Jacks, tag);
    m_Jacks = nullptr;
  }
  if (m_JackCounts) {
    ExFreePoolWithTag(m_JackCounts, tag);
    m_JackCounts = nullptr;
  }
  if (m_UsbTypes) {
    ExFreePoolWithTag(m_UsbTypes, tag);
    m_UsbTypes = nullptr;
  }
  if (m_Types) {
    ExFreePoolWithTag(m_Types, tag);
    m_Types = nullptr;
  }
}

// Allocates the four parallel tables for m_TypeCount types, where entry i of each describes the
// same type. Either all four exist afterwards or none do, and after a failed allocation the count
// is 0 too. A count of zero is refused.
template <class Face, ULONG Version>
NTSTATUS CUSBOutputTerminalBase<Face, Version>::AllocateJackResource() {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  const ULONG count = m_TypeCount;
  FreeJackResource();
  m_TypeCount = count;
  NTSTATUS status = STATUS_SUCCESS;
  if (count == 0) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    m_Types = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(ULONG), P::kTag));
    m_UsbTypes = static_cast<PUSHORT>(ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(USHORT), P::kTag));
    m_JackCounts = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(ULONG), P::kTag));
    m_Jacks = static_cast<PJACK_RECORD*>(ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(PJACK_RECORD), P::kTag));
    if (!m_Types || !m_UsbTypes || !m_JackCounts || !m_Jacks) {
      // The jack array is not yet zeroed: drop it before FreeJackResource walks it.
      if (m_Jacks) {
        ExFreePoolWithTag(m_Jacks, P::kTag);
        m_Jacks = nullptr;
      }
      FreeJackResource();
      m_TypeCount = 0;
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      // Zeroed entries mean "no jacks": FillJackDesc may leave an entry untouched, and
      // FreeJackResource skips null record pointers if filling stops halfway.
      RtlZeroMemory(m_UsbTypes, count * sizeof(USHORT));
      RtlZeroMemory(m_JackCounts, count * sizeof(ULONG));
      RtlZeroMemory(m_Jacks, count * sizeof(PJACK_RECORD));
      RtlZeroMemory(m_Types, count * sizeof(ULONG));
    }
  }
  USB_TRACE("%s::AllocateJackResource types %u status %x", P::kOutput, count, status);
  return status;
}

// Leaves *UsbType untouched on failure, so callers set a default beforehand.
template <class Face, ULONG Version>
NTSTATUS CUSBOutputTerminalBase<Face, Version>::ReadCurrentType(PUSHORT UsbType) {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  UCHAR bytes[2] = {};
  NTSTATUS status = SendControlRequest(P::kVendor, TRUE, P::kCur, kTerminalType, bytes, sizeof(bytes));
  if (NT_SUCCESS(status)) {
    *UsbType = JacksLe16(bytes);
  }
  return status;
}

// Sends the type low byte first: 0x0302 goes out as 02 03. The FALSE argument makes this a write,
// where the read requests pass TRUE.
template <class Face, ULONG Version>
void CUSBOutputTerminalBase<Face, Version>::SelectType(USHORT UsbType) {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  UCHAR bytes[2] = {static_cast<UCHAR>(UsbType), static_cast<UCHAR>(UsbType >> 8)};
  // A device that refuses still gets the type it is told next time; the result is not used.
  SendControlRequest(P::kVendor, FALSE, P::kCur, kTerminalType, bytes, sizeof(bytes));
}

// Stores the terminal code, not the USB type, under a value name built from the terminal's ID.
// InitTerminal reads the same name at the next start, so m_UnitId must already come from the
// descriptor.
template <class Face, ULONG Version>
NTSTATUS CUSBOutputTerminalBase<Face, Version>::SaveCurrentType(PVOID DeviceContext) {
  PAGED_CODE();
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  NTSTATUS status = USBFormatTerminalValueName(name, m_UnitId);
  if (NT_SUCCESS(status)) {
    ULONG current = ReadNoFence(&m_CurrentType);
    status = AccessSetting(DeviceContext, SETTINGS_WRITE, name, &current);
  }
  return status;
}

// Found is set but never cleared, so a caller that starts it at FALSE can add up the result over
// several calls, as CheckUpdateUnit does.
template <class Face, ULONG Version>
void CUSBOutputTerminalBase<Face, Version>::UpdateUnitsOfKind(ULONG Kind, BOOLEAN FirstOnly, PBOOLEAN Found) {
  PAGED_CODE();
  ULONG count = 0;
  GetUnitCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    if (NT_SUCCESS(GetUnitAt(i, &unit)) && unit->GetUnitType() == Kind) {
      unit->Update(0, nullptr);
      if (Found) {
        *Found = TRUE;
      }
      if (FirstOnly) {
        return;
      }
    }
  }
}

template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBOutputTerminalBase<Face, Version>::GetTerminalTypeCurrentValue(PULONG Type) {
  PAGED_CODE();
  if (!Type) {
    return STATUS_INVALID_PARAMETER;
  }
  // The status thread stores a type the device reports while KS requests read it:
  // one 32-bit atomic load.
  *Type = ReadNoFence(&m_CurrentType);
  return STATUS_SUCCESS;
}

template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBOutputTerminalBase<Face, Version>::GetTerminalTypeCount(PULONG Count) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = m_TypeCount;
  USB_TRACE("%s::GetTerminalTypeCount %u", TerminalProtocol<Version>::kOutput, m_TypeCount);
  return STATUS_SUCCESS;
}

// The caller's array must hold as many values as GetTerminalTypeCount reports; no size is passed
// to check against.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBOutputTerminalBase<Face, Version>::GetTerminalTypeValueArray(PULONG Types) {
  PAGED_CODE();
  if (!Types) {
    return STATUS_INVALID_PARAMETER;
  }
  for (ULONG i = 0; i < m_TypeCount && m_Types; ++i) {
    Types[i] = m_Types[i];
    USB_TRACE("%s::GetTerminalTypeValueArray %u: %u", TerminalProtocol<Version>::kOutput, i, m_Types[i]);
  }
  return STATUS_SUCCESS;
}

// Accepts only a code from the stored list. A match is stored, sent to the device, saved, and
// followed by an update of all output-terminal units; an unknown code returns STATUS_UNSUCCESSFUL
// and changes nothing.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBOutputTerminalBase<Face, Version>::SetTerminalTypeValue(ULONG Type) {
  PAGED_CODE();
  if (Type == ReadNoFence(&m_CurrentType)) {
    return STATUS_SUCCESS;
  }
  // Everything that can fail with a returned status is done before the first change, so an error
  // leaves the current type, the device and the saved setting as they were.
  NTSTATUS status = DeviceAnswers(m_Device, IID_IUSBDev);
  PVOID context = nullptr;
  if (NT_SUCCESS(status)) {
    status = QueryDeviceContext(m_Device, &context);
  }
  if (!NT_SUCCESS(status)) {
    return status;
  }
  for (ULONG i = 0; i < m_TypeCount && m_Types; ++i) {
    if (m_Types[i] != Type) {
      continue;
    }
    // The store comes first because SaveCurrentType takes its value from m_CurrentType, and units
    // updated below may read it back. If two entries share a code, the first one is selected, as
    // the loop returns after it.
    WriteNoFence(&m_CurrentType, Type);
    SelectType(m_UsbTypes[i]);
    SaveCurrentType(context);
    USB_TRACE("%s::SetTerminalTypeValue terminal %u type %u", TerminalProtocol<Version>::kOutput, m_UnitId, Type);
    UpdateUnitsOfKind(UnitKindOutputTerminal, FALSE, nullptr);
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

// A USB streaming terminal reports 0 jacks and success for any index; for other types the index
// must lie within the type list.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBOutputTerminalBase<Face, Version>::GetJackCount(PULONG Count, ULONG TypeIndex) {
  PAGED_CODE();
  if (!Count) {
    return STATUS_INVALID_PARAMETER;
  }
  *Count = 0;
  NTSTATUS status = STATUS_SUCCESS;
  if (TerminalType() != USB_AUDIO_TERMINAL_USB_STREAMING) {
    if (TypeIndex < m_TypeCount && m_JackCounts) {
      *Count = m_JackCounts[TypeIndex];
    } else {
      status = STATUS_INVALID_PARAMETER;
    }
  }
  USB_TRACE("%s::GetJackCount index %u count %u status %x", TerminalProtocol<Version>::kOutput, TypeIndex, *Count,
            status);
  return status;
}

template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS)
CUSBOutputTerminalBase<Face, Version>::GetJackDescription(ULONG BufferBytes, PJACK_RECORD Jacks, ULONG TypeIndex) {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  if (!Jacks || !BufferBytes || TypeIndex >= m_TypeCount || !m_JackCounts || !m_Jacks ||
      TerminalType() == USB_AUDIO_TERMINAL_USB_STREAMING || !m_JackCounts[TypeIndex] || !m_Jacks[TypeIndex] ||
      BufferBytes < SIZE_T(m_JackCounts[TypeIndex]) * sizeof(JACK_RECORD)) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG count = m_JackCounts[TypeIndex];
  PJACK_RECORD stored = m_Jacks[TypeIndex];
  NTSTATUS status;
  // The device's connection mask describes the selected type only, so it is requested just for
  // that one. The live state is written to the stored records as well as the caller's copy.
  if (m_Types[TypeIndex] == ReadNoFence(&m_CurrentType)) {
    UCHAR connected[kConnectedBytes] = {};
    status = SendControlRequest(P::kVendor, TRUE, P::kCur, kConnectedChannels, connected, sizeof(connected));
    const ULONG mask = NT_SUCCESS(status) ? JacksLe32(connected + 1) : 0;
    RtlCopyMemory(Jacks, stored, SIZE_T(count) * sizeof(JACK_RECORD));
    status = USBApplyJackConnection(mask, status, stored, Jacks, count);
  } else {
    // The jacks of a type that is not selected are not on the device now: the
    // setting says what to report for them.
    ULONG connect = 0;
    PVOID context = nullptr;
    // If the context or the setting cannot be read, connect stays 0 and the jacks are reported as
    // unconnected. Only the caller's copy is altered here.
    if (NT_SUCCESS(QueryDeviceContext(m_Device, &context))) {
      AccessSetting(context, SETTINGS_READ, USBSetJackConnectName, &connect);
    }
    RtlCopyMemory(Jacks, stored, SIZE_T(count) * sizeof(JACK_RECORD));
    for (ULONG i = 0; i < count; ++i) {
      Jacks[i].IsConnected = connect ? 1 : 0;
    }
    status = STATUS_SUCCESS;
  }
  USB_TRACE("%s::GetJackDescription index %u status %x", P::kOutput, TypeIndex, status);
  return status;
}

template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBOutputTerminalBase<Face, Version>::GetTerminalInfo(PHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBOutputTerminalBase<Face, Version>::SetTerminalInfo(PCHAL_CAPS) {
  PAGED_CODE();
  return STATUS_NOT_IMPLEMENTED;
}

// Reads the jacks of the type the device has selected now into slot Index, so with several types
// the caller must select type Index first. The tables must be allocated and Index must be below
// m_TypeCount.
template <class Face, ULONG Version>
NTSTATUS CUSBOutputTerminalBase<Face, Version>::FillJackDesc(ULONG Index) {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  UCHAR head[kJackHeadBytes] = {};
  NTSTATUS status = SendControlRequest(P::kVendor, TRUE, P::kCur, kJackInformation, head, sizeof(head));
  // Jack information is optional: a refusal counts as success, and the slot keeps the zero count
  // it was allocated with.
  if (!NT_SUCCESS(status)) {
    USB_TRACE("%s::FillJackDesc terminal %u index %u: no jack information (%x)", P::kOutput, m_UnitId, Index, status);
    return STATUS_SUCCESS;
  }
  // A type without jacks needs no records and no second read.
  if (head[0] == 0) {
    m_JackCounts[Index] = 0;
    return STATUS_SUCCESS;
  }
  PUCHAR answer = nullptr;
  PJACK_RECORD records = nullptr;
  status = ReadJackRecords(
      [this](PUCHAR buffer, ULONG length) {
        return SendControlRequest(P::kVendor, TRUE, P::kCur, kJackInformation, buffer, length);
      },
      P::kTag, head[0], &answer, &records);
  if (answer) {
    ExFreePoolWithTag(answer, P::kTag);
  }
  // The records block may exist although the answer block could not be allocated, so it is freed
  // here if present. The slot has not been touched yet.
  if (status == STATUS_INSUFFICIENT_RESOURCES) {
    if (records) {
      ExFreePoolWithTag(records, P::kTag);
    }
    USB_TRACE("%s::FillJackDesc terminal %u index %u: no memory for %u jacks", P::kOutput, m_UnitId, Index, head[0]);
    return status;
  }
  if (m_Jacks[Index]) {
    ExFreePoolWithTag(m_Jacks[Index], P::kTag);
  }
  // From here the slot owns the records and FreeJackResource releases them.
  m_Jacks[Index] = records;
  m_JackCounts[Index] = head[0];
  USB_TRACE("%s::FillJackDesc terminal %u index %u jacks %u status %x", P::kOutput, m_UnitId, Index, head[0], status);
  return status;
}

// Learns the types in two steps, the count and then the whole list, sizes the tables, and visits
// each type to read its jacks. A device without a usable list gets one entry, taken from the
// descriptor.
template <class Face, ULONG Version>
NTSTATUS CUSBOutputTerminalBase<Face, Version>::InitJackInformation() {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  UCHAR countBytes[2] = {};
  NTSTATUS status = SendControlRequest(P::kVendor, TRUE, P::kTypeList, kTerminalType, countBytes, sizeof(countBytes));
  // A failed request counts as zero types and so falls into the single-type case instead of ending
  // initialisation.
  const ULONG listed = NT_SUCCESS(status) ? JacksLe16(countBytes) : 0;
  PUCHAR list = nullptr;
  // Two to five types make a list; fewer or more leave the descriptor's one type
  // (a terminal-type unit takes at most five, and the count must not drive
  // allocations and requests beyond that).
  if (listed < 2 || listed > MAX_TERMINAL_TYPES) {
    USB_TRACE("%s::InitJackInformation terminal %u: %u types listed (%x), one taken", P::kOutput, m_UnitId, listed,
              status);
    m_TypeCount = 1;
  } else {
    m_TypeCount = listed;
    // Three types need 3 * 6 + 2 = 20 bytes: a 2-byte count and 6 bytes per type.
    const ULONG bytes = listed * kTypeEntryBytes + 2;
    list = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, bytes, P::kTag));
    if (!list) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(list, bytes);
    status = SendControlRequest(P::kVendor, TRUE, P::kTypeList, kTerminalType, list, bytes);
    if (!NT_SUCCESS(status)) {
      ExFreePoolWithTag(list, P::kTag);
      m_TypeCount = 0;
      USB_TRACE("%s::InitJackInformation terminal %u type list status %x", P::kOutput, m_UnitId, status);
      return status;
    }
  }
  // Sizes the tables from m_TypeCount, so both branches above set the count first.
  status = AllocateJackResource();
  if (!NT_SUCCESS(status)) {
    if (list) {
      ExFreePoolWithTag(list, P::kTag);
    }
    return status;
  }
  const ULONG remembered = m_CurrentType;
  for (ULONG i = 0; i < m_TypeCount; ++i) {
    // Only the first 16 bits of an entry are used. Entry 2 starts at byte 2 + 2 * 6 = 14, so its
    // type is in bytes 14 and 15.
    const USHORT usb = list ? JacksLe16(list + 2 + i * kTypeEntryBytes) : TerminalType();
    m_UsbTypes[i] = usb;
    // Only UAC 1.0 devices list a communication speaker as speakers.
    m_Types[i] = USBOutputTerminalCode(usb, list && Version == 1 ? TRUE : FALSE);
    // The jack request has no type argument, so the device must be switched to a type before its
    // jacks can be asked for. With a single type there is nothing to switch.
    if (m_TypeCount > 1) {
      SelectType(usb);
    }
    USB_TRACE("%s::InitJackInformation terminal %u index %u type 0x%04X code %u", P::kOutput, m_UnitId, i, usb,
              m_Types[i]);
    // A failure leaves the loop but not the method, because the list buffer still has to be freed
    // below.
    status = FillJackDesc(i);
    if (!NT_SUCCESS(status)) {
      break;
    }
  }
  if (list) {
    ExFreePoolWithTag(list, P::kTag);
  }
  if (m_TypeCount > 1) {
    // The device has the last type of the list now: the current one goes back
    // (InitTerminal selects it on the device).
    SetTerminalTypeValue(remembered);
  }
  USB_TRACE("%s::InitJackInformation terminal %u types %u status %x", P::kOutput, m_UnitId, m_TypeCount, status);
  return status;
}

// Settles the current type from settings, device and descriptor, then fills the type tables, and
// last adds the logical units, which need those tables. The order matters: jack reading leaves the
// device on the last listed type, so the current one is selected again afterwards.
template <class Face, ULONG Version>
NTSTATUS CUSBOutputTerminalBase<Face, Version>::InitTerminal(PAUDIOHAL Hal) {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  // A length of at least 9 is required in both versions here, although TerminalType accepts 8 in
  // version 1.
  if (!Hal || !IsTerminalDescriptor(m_Descriptor, USB_AUDIO_AC_OUTPUT_TERMINAL, P::kOutputMinimum) ||
      m_Descriptor[0] < 9) {
    return STATUS_INVALID_PARAMETER;
  }
  m_UnitId = m_Descriptor[3];
  m_UnitKind = USB_AUDIO_AC_OUTPUT_TERMINAL;
  // Byte 7 names the unit or terminal that feeds this one; it becomes the single source.
  NTSTATUS status = SetSingleSource(m_Descriptor[7]);
  USB_TRACE("%s::InitOutputTerminal terminal %u source %u status %x", P::kOutput, m_UnitId, m_Descriptor[7], status);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  // Logical units get consecutive IDs from here. With 10 units present and three types, the output
  // units take 10, 11 and 12 and the type unit takes 13.
  ULONG next = Hal->GetUnitCount();
  const USHORT type = TerminalType();
  // The descriptor's type is passed with FALSE in both versions, whereas types reported by a UAC
  // 1.0 device are converted with TRUE.
  const ULONG descriptorCode = USBOutputTerminalCode(type, FALSE);
  PVOID context = Hal->GetDeviceContext();

  // The saved type is taken as it is: it need not be one of the device's types.
  ULONG saved = descriptorCode;
  BOOLEAN hasSaved = FALSE;
  WCHAR name[USB_SETTINGS_NAME_CHARS];
  if (NT_SUCCESS(USBFormatTerminalValueName(name, m_UnitId))) {
    // An absent value leaves the default and fails the read.
    hasSaved = NT_SUCCESS(AccessSetting(context, SETTINGS_READ, name, &saved)) ? TRUE : FALSE;
  }
  // Stays 0 when the setting is absent, so the device's own type is used only when the setting
  // asks for it.
  ULONG bySelection = 0;
  AccessSetting(context, SETTINGS_READ, USBInitialTypeBySelectionName, &bySelection);

  // A streaming terminal sends no requests: it has one type and no jacks, and the saved code, or
  // the descriptor's if none was saved, fills both the current type and the only table entry.
  if (type == USB_AUDIO_TERMINAL_USB_STREAMING) {
    m_TypeCount = 1;
    status = AllocateJackResource();
    if (!NT_SUCCESS(status)) {
      return status;
    }
    m_CurrentType = saved;
    m_Types[0] = saved;
    m_UsbTypes[0] = USB_AUDIO_TERMINAL_USB_STREAMING;
  } else {
    status = DeviceAnswers(m_Device, IID_IUSBDev);
    if (!NT_SUCCESS(status)) {
      return status;
    }
    USHORT reported = 0;
    // A failed read leaves reported at 0; the choices below use deviceCode only when read is true,
    // so that value is never taken as a type.
    const BOOLEAN read = NT_SUCCESS(ReadCurrentType(&reported));
    const ULONG deviceCode = USBOutputTerminalCode(reported, Version == 1 ? TRUE : FALSE);
    if (Version == 1) {
      // UAC 1.0: the device's type when asked for, else the saved one.
      m_CurrentType = read && bySelection ? deviceCode : saved;
    } else {
      // UAC 2.0: a saved type wins; else the device's when asked for; else the
      // descriptor's.
      m_CurrentType = hasSaved ? saved : read && bySelection ? deviceCode : descriptorCode;
    }
    USB_TRACE("%s::InitOutputTerminal terminal %u descriptor %u saved %u current %u", P::kOutput, m_UnitId,
              descriptorCode, saved, m_CurrentType);
    status = InitJackInformation();
    if (!NT_SUCCESS(status)) {
      return status;
    }
    if (m_TypeCount > 1) {
      for (ULONG i = 0; i < m_TypeCount; ++i) {
        if (m_Types[i] == m_CurrentType) {
          // Needs the USB type, not the code held in m_CurrentType, hence the search through the
          // parallel tables.
          SelectType(m_UsbTypes[i]);
          break;
        }
      }
    }
  }

  // One output unit per type, each told its index i into the tables. The first failure ends the
  // loop and its status is returned.
  for (ULONG i = 0; i < m_TypeCount && NT_SUCCESS(status); ++i) {
    auto* unit = new (NonPagedPoolNx, P::kTag) CUSBOutputTerminalUnit(nullptr, next, i);
    if (!unit) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    unit->AddRef();
    HAL_CAPS info = {};
    // A failed capability query is traced only; the unit is initialised with whatever info then
    // holds.
    const NTSTATUS caps = Hal->GetHalCapsFor(kJacksRender, m_Types[i], &info);
    if (!NT_SUCCESS(caps)) {
      USB_TRACE("%s::InitOutputTerminal terminal %u type %u capability answer %x", P::kOutput, m_UnitId, m_Types[i],
                caps);
    }
    status = unit->Init(static_cast<PAUDIOUNIT>(this), &info);
    if (NT_SUCCESS(status)) {
      status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
    }
    unit->Release();
    ++next;
  }
  // Choosing a type makes sense only with two or more, so a terminal with one type gets no
  // selection unit. It is added after the output units and takes the next free ID.
  if (NT_SUCCESS(status) && m_TypeCount > 1) {
    auto* unit = new (NonPagedPoolNx, P::kTag) CUSBTerminalTypeUnit(nullptr, next);
    if (!unit) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      unit->AddRef();
      status = unit->InitFromTerminal(static_cast<PAUDIOUNIT>(this), context, Hal);
      if (NT_SUCCESS(status)) {
        status = USBUnitAddLogicalUnit(Hal, this, static_cast<PAUDIOUNIT>(unit));
      }
      unit->Release();
    }
  }
  USB_TRACE("%s::InitOutputTerminal terminal %u types %u current %u status %x", P::kOutput, m_UnitId, m_TypeCount,
            m_CurrentType, status);
  return status;
}

// Handles a reported change by rereading the type where that may have changed, then updating the
// type unit and all output units. In version 2 a connector change (control 2) skips the type read
// and only updates the units; version 1 rereads the type on every call.
template <class Face, ULONG Version>
STDMETHODIMP_(NTSTATUS) CUSBOutputTerminalBase<Face, Version>::CheckUpdateUnit(ULONG Control, ULONG Channel, PULONG) {
  PAGED_CODE();
  using P = TerminalProtocol<Version>;
  if (Version == 1) {
    USB_TRACE("%s::CheckUpdateUnit terminal %u control %u channel %u", P::kOutput, m_UnitId, Control, Channel);
  } else if (Control != kConnectorControl && Control != kTerminalTypeControl) {
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status = STATUS_SUCCESS;
  PVOID context = nullptr;
  if (Version == 1 || Control == kTerminalTypeControl) {
    status = DeviceAnswers(m_Device, IID_IUSBDev);
    if (NT_SUCCESS(status)) {
      status = QueryDeviceContext(m_Device, &context);
    }
    if (!NT_SUCCESS(status)) {
      return status;
    }
    USHORT reported = 0;
    status = ReadCurrentType(&reported);
    // In version 2 the type itself was reported as changed, so without its new value there is
    // nothing to pass on. Version 1 carries on and still updates the units.
    if (Version == 2 && !NT_SUCCESS(status)) {
      return status;
    }
    if (NT_SUCCESS(status)) {
      const ULONG code = USBOutputTerminalCode(reported, Version == 1 ? TRUE : FALSE);
      // In version 1 an unchanged type ends the call with nothing saved and no unit updated.
      // Version 2 stores, saves and updates even when the code is the same.
      if (Version == 1 && code == ReadNoFence(&m_CurrentType)) {
        return STATUS_SUCCESS;
      }
      // Stored before saving, since SaveCurrentType reads the member. The device already has this
      // type, so unlike SetTerminalTypeValue no select request is sent.
      WriteNoFence(&m_CurrentType, code);
      SaveCurrentType(context);
      USB_TRACE("%s::CheckUpdateUnit terminal %u type now %u", P::kOutput, m_UnitId, code);
    }
  }
  BOOLEAN found = FALSE;
  UpdateUnitsOfKind(UnitKindTerminalType, TRUE, &found);
  UpdateUnitsOfKind(UnitKindOutputTerminal, FALSE, &found);
  // Any updated unit makes the call a success, even after a failed type read in version 1;
  // otherwise the status gathered so far is returned.
  return found ? STATUS_SUCCESS : status;
}

// The template members are defined in this source file, so each pair of interface and version that
// a class derives from must be instantiated here, or its users in other sources would fail to
// link.
template class CUSBInputTerminalBase<IUSB10InputTerminal, 1>;
template class CUSBOutputTerminalBase<IUSB10OutputTerminal, 1>;
template class CUSBInputTerminalBase<ITerminalControl, 2>;
template class CUSBOutputTerminalBase<IUSB20OutputTerminal, 2>;
