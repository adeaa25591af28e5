// The walk of the audio-control interface: every class-specific descriptor after
// the interface descriptor becomes one USB unit object, then the units' source ids
// are rewritten from descriptor ids into logical unit ids.
#include <usbaudio.h>
#include <usbdlib.h>

#include <cstring>

#include "HalUAC20.h"
#include "HalUsbShared.h"
#include "USBDescriptorValidate.h"
#include "USBTrace.h"
#include "USBUAUnitFeature.h"
#include "USBUAUnitMixer10.h"
#include "USBUAUnitSelector10.h"
#include "USBUAUnitTerminal10.h"
#include "USBUAUnitClockSource20.h"
#include "USBUAUnitFeature20.h"
#include "USBUAUnitMixer20.h"
#include "USBUAUnitSelector20.h"
#include "USBUAUnitTerminal20.h"

namespace {

// Most sources whose ids the translation rewrites.
constexpr ULONG kMaxTranslatedSources = 9;

// The vendor id alone turns on the headphone change for terminal 16; the product id adds the
// demand that terminals 16 and 64 both exist as output terminals.
constexpr USHORT kQuirkVendor = 0x1B1C;
constexpr USHORT kQuirkProduct = 0x0A04;
constexpr UCHAR kQuirkTerminal = 16;
constexpr UCHAR kQuirkSecondTerminal = 64;
constexpr USHORT kTerminalSpeaker = 0x0301;
constexpr USHORT kTerminalHeadphones = 0x0302;

// Points to an initialiser named on the base class CUSBUnit, so one creation routine serves the
// different unit classes and the caller pairs class and initialiser.
typedef NTSTATUS (CUSBUnit::*UnitInitialiser)(const UCHAR* Descriptor, PVOID Device, PAUDIOHAL Hal);

// Walks the class-specific descriptors that follow an interface descriptor and
// hands each one that passed the descriptor check to `visit` (which returns the
// status that ends the walk on failure). A descriptor that is not CS_INTERFACE ends
// the walk with the status so far.
template <class Visit>
NTSTATUS WalkClassDescriptors(PCUSB_AUDIO_INTERFACE_INFO Info, const UCHAR* Interface, ULONG Length, Visit visit) {
  // Starts as success, so an interface with no class-specific descriptors behind it is accepted.
  NTSTATUS status = STATUS_SUCCESS;
  // The caller must have checked the interface descriptor with IsAudioControlInterface: its
  // bLength is then at least 9 and at most Length, so the walk starts inside the buffer or exactly
  // at its end.
  ULONG offset = Interface[0];
  while (offset < Length) {
    const UCHAR* d = Interface + offset;
    const ULONG left = Length - offset;
    // The test for two bytes comes first so that d[1] may be read below. A bLength of 0 would
    // leave the offset where it is and loop forever, and one greater than left would let later
    // reads run past the buffer.
    if (left < 2 || d[0] < 2 || d[0] > left) {
      USB_TRACE("UsbParseAudioControl interface %u offset %u: bLength %u with %u bytes left", Info->InterfaceNumber,
                offset, left ? d[0] : 0u, left);
      return STATUS_UNSUCCESSFUL;
    }
    // The length test has come before this, so even a standard descriptor with a bad bLength fails
    // the walk and does not end it quietly.
    if (d[1] != USB_AUDIO_CS_INTERFACE) {
      break;
    }
    // The check returns the text of the broken rule, or null when the descriptor may be used. The
    // trace reads the subtype only from three bytes on, since a two-byte descriptor has none.
    if (PCSTR rule = USBAudioCheckDescriptor(Info, d, left)) {
      USB_TRACE("UsbParseAudioControl interface %u offset %u subtype 0x%02X rejected: %s", Info->InterfaceNumber,
                offset, d[0] >= 3 ? d[2] : 0u, rule);
      return STATUS_UNSUCCESSFUL;
    }
    status = visit(d);
    // Stops at the first failure and undoes nothing: what visit built for earlier descriptors
    // stays.
    if (!NT_SUCCESS(status)) {
      return status;
    }
    // bLength is between 2 and left here, so the offset grows on every pass and cannot go beyond
    // Length.
    offset += d[0];
  }
  return status;
}

bool IsAudioControlInterface(const UCHAR* Interface, ULONG Length, UCHAR Protocol) {
  // The order of the tests matters: the pointer and the length are checked before a byte is read,
  // and nine bytes cover the indexes used here as well as Interface[2], which the callers read
  // afterwards.
  return Interface && Length >= sizeof(USB_INTERFACE_DESCRIPTOR) && Interface[0] >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
         Interface[0] <= Length && Interface[1] == USB_INTERFACE_DESCRIPTOR_TYPE &&
         Interface[5] == USB_DEVICE_CLASS_AUDIO && Interface[6] == USB_AUDIO_SUBCLASS_AUDIOCONTROL &&
         Interface[7] == Protocol;
}

}  // namespace

NTSTATUS UsbFindUnitInList(CObjectList* List, ULONG DescriptorId, PUSBUNIT* Unit) {
  PAGED_CODE();
  if (!Unit) {
    return STATUS_INVALID_PARAMETER;
  }
  *Unit = nullptr;
  // The result is already null at this point, so a HAL without a list looks to the caller like one
  // without the unit.
  if (!List) {
    return STATUS_UNSUCCESSFUL;
  }
  PVOID position = List->GetHeadPosition();
  PVOID entry = nullptr;
  // Runs through the whole list without stopping at a match, so with duplicate ids the one
  // furthest from the head wins. The pointer handed out carries no reference of its own, so the
  // caller must not release it.
  while (List->GetNext(&position, &entry)) {
    auto* unit = static_cast<PUSBUNIT>(entry);
    if (unit->GetUnitId() == DescriptorId) {
      *Unit = unit;
    }
  }
  return *Unit ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

namespace {

// The logical unit that stands for descriptor id Id as a source: the last logical
// unit of that USB unit, or, for a transparent unit with none (a feature unit with
// only a delay control), the same answer for its single source. The hops are
// bounded by the list's length, so a source loop in the descriptors ends.
// STATUS_UNSUCCESSFUL when Id itself names no unit, STATUS_NOT_FOUND when the unit
// it names leads to no logical unit.
NTSTATUS UsbResolveLogicalSource(CObjectList* List, ULONG Id, PULONG Logical) {
  const ULONG hops = List->GetCount();
  // A chain without a loop passes through each unit at most once, so count + 1 lookups are enough.
  // With three units and a loop between 2 and 3, the ids tried are 3, 2, 3, 2, and then the search
  // ends.
  for (ULONG hop = 0; hop <= hops; ++hop) {
    PUSBUNIT unit = nullptr;
    if (!NT_SUCCESS(UsbFindUnitInList(List, Id, &unit))) {
      // Only a miss on the first lookup means that the descriptor named an unknown id.
      // UsbTranslateSourceIds refuses that case on request, but tolerates a chain that breaks off
      // later.
      return hop == 0 ? STATUS_UNSUCCESSFUL : STATUS_NOT_FOUND;
    }
    if (NT_SUCCESS(unit->GetOutputUnitId(Logical))) {
      return STATUS_SUCCESS;
    }
    ULONG count = 1;
    ULONG next = 0;
    // The source count is tested before the ids are fetched because there is room for just one. A
    // unit with several sources and no logical unit has no single input that could stand in for
    // it.
    if (unit->GetNumOfSource() != 1 || !NT_SUCCESS(unit->GetSourceIds(&count, &next)) || count != 1) {
      return STATUS_NOT_FOUND;
    }
    USB_TRACE("UsbTranslateSourceIds unit %u has no logical unit, looking through to %u", Id, next);
    // Id is a copy, so following the chain does not alter the caller's id. When the chain leads
    // nowhere, the caller still holds the id the descriptor gave.
    Id = next;
  }
  return STATUS_NOT_FOUND;
}

}  // namespace

// Must run after the walk has built all units, since a descriptor may name a source that is
// described after it. A null list counts as nothing to translate and succeeds.
NTSTATUS UsbTranslateSourceIds(CObjectList* List, BOOLEAN RefuseUnknown) {
  PAGED_CODE();
  if (!List) {
    return STATUS_SUCCESS;
  }
  PVOID position = List->GetHeadPosition();
  PVOID entry = nullptr;
  while (List->GetNext(&position, &entry)) {
    auto* unit = static_cast<PUSBUNIT>(entry);
    ULONG output = 0;
    // A unit without a logical unit is left alone. Its sources remain descriptor ids, and
    // UsbResolveLogicalSource depends on that when it looks through such a unit.
    if (!NT_SUCCESS(unit->GetOutputUnitId(&output))) {
      continue;
    }
    ULONG count = unit->GetNumOfSource();
    // Input terminals have no source, and a unit above the limit is skipped whole: nine sources
    // are all translated, ten are all left as descriptor ids.
    if (count == 0 || count > kMaxTranslatedSources) {
      continue;
    }
    ULONG ids[kMaxTranslatedSources] = {};
    // The count goes in as the room wanted, which the test above has capped at the array's size,
    // and comes back as the number of ids.
    if (!NT_SUCCESS(unit->GetSourceIds(&count, ids)) || count == 0) {
      continue;
    }
    for (ULONG i = 0; i < count; ++i) {
      ULONG logical = 0;
      // Each id is resolved by itself, so one unit may end up with a mixture of logical ids and
      // kept descriptor ids.
      const NTSTATUS resolved = UsbResolveLogicalSource(List, ids[i], &logical);
      if (NT_SUCCESS(resolved)) {
        ids[i] = logical;
      } else if (RefuseUnknown && resolved == STATUS_UNSUCCESSFUL) {
        USB_TRACE("UsbTranslateSourceIds unit %u source %u names no unit: the walk ends", unit->GetUnitId(), ids[i]);
        // Leaves before this unit's sources are stored, but units nearer the head of the list have
        // already been rewritten.
        return resolved;
      } else {
        // A source no unit stands for keeps its descriptor id; nothing downstream
        // finds it, so the path simply ends there.
        USB_TRACE("UsbTranslateSourceIds unit %u source %u names no unit", unit->GetUnitId(), ids[i]);
      }
    }
    // Stores the whole set in one call, in the order of the descriptor, so a source keeps its
    // input position.
    unit->SetHeadSourceIds(count, ids);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CHalUAC10::FindUsbUnitById(ULONG DescriptorId, PUSBUNIT* Unit) {
  return UsbFindUnitInList(m_UsbUnitList, DescriptorId, Unit);
}

NTSTATUS CHalUAC10::AddUsbUnit(PUSBUNIT Unit) { return UsbAddUnitToList(m_UsbUnitList, Unit); }

NTSTATUS CHalUAC10::ParseAudioControl() {
  PAGED_CODE();
  return UsbParseFirstAudioInterface(
      GetOuterUnknown(), USB_AUDIO_SUBCLASS_AUDIOCONTROL, &m_AudioControlInterface,
      [this](PUSB_CONFIGURATION_DESCRIPTOR, const UCHAR* Interface, ULONG Length) {
        return static_cast<PUSBAUDIOHAL>(this)->UsbParseAudioControl10Interface(Interface, Length);
      });
}

namespace {

template <class T>
NTSTATUS CreateUsb10Unit(CHalUAC10* Hal, const UCHAR* Descriptor, UnitInitialiser Initialiser) {
  CObjectList* list = Hal->UsbUnitList();
  // The sequence number is the number of units already in the list: 0 for the first, 1 for the
  // second. It advances only when a unit is really added.
  const ULONG sequence = list ? list->GetCount() : 0;
  T* object = new (NonPagedPoolNx, TAG_UAC1) T(nullptr, sequence);
  if (!object) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* unit = static_cast<PUSBUNIT>(object);
  // Holds the unit across initialisation and insertion. The Release at the end gives this
  // reference back on success and on failure alike, so a unit that failed to initialise is not
  // kept by this function.
  unit->AddRef();
  // The base pointer is formed before the cast to PVOID, so both arguments carry the same address.
  // A cast straight from CHalUAC10 could give another one if the class has several bases.
  PAUDIOHAL hal = Hal;
  NTSTATUS status = (unit->*Initialiser)(Descriptor, static_cast<PVOID>(hal), hal);
  if (NT_SUCCESS(status)) {
    status = Hal->AddUsbUnit(unit);
  } else {
    USB_TRACE("CHalUAC10::UsbParseAudioControl10Interface subtype 0x%02X id %u status %x", Descriptor[2], Descriptor[3],
              status);
  }
  unit->Release();
  return status;
}

}  // namespace

// Changes the terminal type inside the device's own configuration descriptor when Descriptor lies
// in it, so that later readers of the configuration see headphones too. Otherwise the change is
// made in Copy, which needs room for Descriptor[0] bytes and must live as long as the returned
// pointer is used.
const UCHAR* CHalUAC10::SpeakerAsHeadphones10(const UCHAR* Descriptor, PUCHAR Copy) {
  PAGED_CODE();
  PUCHAR writable = nullptr;
  PUSBDEV device = nullptr;
  if (NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device))) && device) {
    if (PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor()) {
      const UCHAR* begin = reinterpret_cast<const UCHAR*>(config);
      // Both ends of the descriptor must lie within wTotalLength before its position is turned
      // into an offset. A descriptor from another buffer goes to Copy.
      if (Descriptor >= begin && Descriptor + Descriptor[0] <= begin + config->wTotalLength) {
        writable = reinterpret_cast<PUCHAR>(config) + (Descriptor - begin);
      }
    }
    device->Release();
  }
  if (!writable) {
    std::memcpy(Copy, Descriptor, Descriptor[0]);
    writable = Copy;
  }
  // The type is stored low byte first at bytes 4 and 5: speaker 0x0301 is 01 03 and becomes 02 03.
  writable[4] = static_cast<UCHAR>(kTerminalHeadphones);
  writable[5] = static_cast<UCHAR>(kTerminalHeadphones >> 8);
  USB_TRACE("CHalUAC10::UsbParseAudioControl10Interface terminal %u: speaker becomes headphones", Descriptor[3]);
  return writable;
}

// Works in three steps that depend on each other: build a unit per descriptor, translate the
// source ids, then check the terminals one product must have. A failure returns at once and leaves
// the units built so far in m_UsbUnitList.
STDMETHODIMP_(NTSTATUS) CHalUAC10::UsbParseAudioControl10Interface(const UCHAR* Interface, ULONG Length) {
  PAGED_CODE();
  if (!IsAudioControlInterface(Interface, Length, USB_AUDIO_PROTOCOL_UNDEFINED)) {
    return STATUS_INVALID_PARAMETER;
  }
  const USB_AUDIO_INTERFACE_INFO info = {m_VendorId, m_ProductId, Interface[2], USB_AUDIO_SUBCLASS_AUDIOCONTROL,
                                         USB_AUDIO_PROTOCOL_UNDEFINED};
  const bool quirks = m_VendorId == kQuirkVendor && AppliesVendorQuirks10();
  NTSTATUS status = WalkClassDescriptors(&info, Interface, Length, [&](const UCHAR* d) -> NTSTATUS {
    if (d[2] != USB_AUDIO_AC_HEADER) {
      BOOLEAN handled = FALSE;
      // CreateOwnUnit10 is offered each descriptor except the header before the switch sees it.
      // Once it reports the descriptor as handled its status is final, so a failure there ends the
      // walk and does not fall back to the standard unit.
      const NTSTATUS own = CreateOwnUnit10(d, &handled);
      if (handled) {
        return own;
      }
    }
    switch (d[2]) {
      case USB_AUDIO_AC_HEADER:
        return STATUS_SUCCESS;
      case USB_AUDIO_AC_INPUT_TERMINAL:
        return CreateUsb10Unit<CUSB10InputTerminalUnit>(this, d, &CUSBUnit::InitInputTerminal10);
      case USB_AUDIO_AC_OUTPUT_TERMINAL: {
        // The speaker terminal of one headset is headphones.
        UCHAR copy[255];
        // The bytes 01 03 give 0x01 | 0x03 << 8 = 0x0301, the speaker type. The copy can hold any
        // descriptor, as bLength is one byte, and it lives until the unit has been created from
        // it.
        const UCHAR* descriptor =
            quirks && d[3] == kQuirkTerminal && (d[4] | (d[5] << 8)) == kTerminalSpeaker ? SpeakerAsHeadphones10(d, copy)
                                                                                          : d;
        return CreateUsb10Unit<CUSB10OutputTerminalUnit>(this, descriptor, &CUSBUnit::InitOutputTerminal10);
      }
      case USB_AUDIO_AC_MIXER_UNIT:
        return CreateUsb10Unit<CUSB10MixerUnit>(this, d, &CUSBUnit::InitMixerUnit10);
      case USB_AUDIO_AC_SELECTOR_UNIT:
        return CreateUsb10Unit<CUSB10SelectorUnit>(this, d, &CUSBUnit::InitSelectorUnit10);
      case USB_AUDIO_AC_FEATURE_UNIT:
        return CreateUsb10Unit<CUSB10FeatureUnit>(this, d, &CUSBUnit::InitFeatureUnit10);
      default:
        USB_TRACE("CHalUAC10::UsbParseAudioControl10Interface subtype 0x%02X is not built", d[2]);
        // One descriptor of an unknown subtype fails the whole interface; it is not skipped.
        return STATUS_NOT_SUPPORTED;
    }
  });
  if (!NT_SUCCESS(status)) {
    return status;
  }
  status = UsbTranslateSourceIds(m_UsbUnitList, RefusesUnknownSources10());
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (quirks && m_ProductId == kQuirkProduct) {
    const UCHAR terminals[] = {kQuirkTerminal, kQuirkSecondTerminal};
    // Runs after the units exist. Finding the id is not enough, because an input terminal numbered
    // 64 would also be found; the type must be that of an output terminal.
    for (UCHAR id : terminals) {
      PUSBUNIT unit = nullptr;
      NTSTATUS found = FindUsbUnitById(id, &unit);
      if (!NT_SUCCESS(found)) {
        return found;
      }
      if (unit->GetUnitType() != USB_AUDIO_AC_OUTPUT_TERMINAL) {
        return STATUS_UNSUCCESSFUL;
      }
    }
  }
  return status;
}

// Does not store units itself. The creators of Hal do that, so List must be the list they fill, or
// the translation would work on other units. It may be null, which the translation accepts.
NTSTATUS UsbParseAudioControl20Interface(PUSBAUDIOHAL20 Hal, CObjectList* List, USHORT VendorId, USHORT ProductId,
                                         const UCHAR* Interface, ULONG Length) {
  PAGED_CODE();
  if (!Hal || !IsAudioControlInterface(Interface, Length, USB_AUDIO_PROTOCOL_IP_VERSION_02_00)) {
    return STATUS_INVALID_PARAMETER;
  }
  const USB_AUDIO_INTERFACE_INFO info = {VendorId, ProductId, Interface[2], USB_AUDIO_SUBCLASS_AUDIOCONTROL,
                                         USB_AUDIO_PROTOCOL_IP_VERSION_02_00};
  NTSTATUS status = WalkClassDescriptors(&info, Interface, Length, [&](const UCHAR* d) -> NTSTATUS {
    // The subtype numbers are those of UAC 2.0 and differ from 1.0 in part, so the constants of
    // the 1.0 switch cannot be used throughout.
    switch (d[2]) {
      case 1:  // HEADER
        return STATUS_SUCCESS;
      case 2:
        return Hal->CreateInputTerminal20(d);
      case 3:
        return Hal->CreateOutputTerminal20(d);
      case 4:
        return Hal->CreateMixerUnit20(d);
      case 5:
        return Hal->CreateSelectorUnit20(d);
      case 6:
        return Hal->CreateFeatureUnit20(d);
      case 9:  // EXTENSION_UNIT
        return Hal->CreateExtensionUnit20(d);
      case 10:  // CLOCK_SOURCE
        return Hal->CreateClockSource20(d);
      default:  // effect, processing, clock selector and multiplier, rate converter
        USB_TRACE("UsbParseAudioControl20Interface subtype 0x%02X is not built", d[2]);
        return STATUS_NOT_SUPPORTED;
    }
  });
  // A partly built list is not translated; the creator's or the check's status goes back
  // unchanged.
  if (NT_SUCCESS(status)) {
    status = UsbTranslateSourceIds(List);
  }
  return status;
}

// ---------------------------------------------------------------------------
// The UAC 2.0 hardware abstraction's entry and creators

NTSTATUS CHalUAC20::FindUsbUnitById(ULONG DescriptorId, PUSBUNIT* Unit) {
  return UsbFindUnitInList(m_UsbUnitList, DescriptorId, Unit);
}

NTSTATUS CHalUAC20::AddUsbUnit(PUSBUNIT Unit) { return UsbAddUnitToList(m_UsbUnitList, Unit); }

NTSTATUS CHalUAC20::ParseAudioControl() {
  PAGED_CODE();
  return UsbParseFirstAudioInterface(
      GetOuterUnknown(), USB_AUDIO_SUBCLASS_AUDIOCONTROL, &m_AudioControlInterface,
      [this](PUSB_CONFIGURATION_DESCRIPTOR, const UCHAR* Interface, ULONG Length) {
        // Passes the list that AddUsbUnit fills, so the translation sees the units the creators
        // have just made.
        return UsbParseAudioControl20Interface(static_cast<PUSBAUDIOHAL20>(this), m_UsbUnitList, m_VendorId,
                                               m_ProductId, Interface, Length);
      });
}

namespace {

template <class T>
NTSTATUS CreateUsb20Unit(CHalUAC20* Hal, const UCHAR* Descriptor, UnitInitialiser Initialiser) {
  // Only the allocation depends on T. The lambda captures nothing and can be passed as a plain
  // function, which leaves the rest of the work in MakeUsb20Unit, written once for all unit
  // classes.
  return Hal->MakeUsb20Unit(
      Descriptor,
      [](ULONG Sequence) -> PUSBUNIT {
        T* object = new (NonPagedPoolNx, TAG_UAC2) T(nullptr, Sequence);
        return object ? static_cast<PUSBUNIT>(object) : nullptr;
      },
      Initialiser);
}

}  // namespace

// Creates, initialises and lists one unit, holding its own reference for that time. A failure of
// the initialiser or of AddUsbUnit is returned to the creator and from there ends the walk.
NTSTATUS CHalUAC20::MakeUsb20Unit(const UCHAR* Descriptor, PNEW_USB_UNIT New, PINIT_USB_UNIT Initialise) {
  PAGED_CODE();
  if (!Descriptor || !New || !Initialise) {
    return STATUS_INVALID_PARAMETER;
  }
  // Counted before the unit is added, so the numbering starts at 0, and a unit that fails leaves
  // its number to the next one.
  const ULONG sequence = m_UsbUnitList ? m_UsbUnitList->GetCount() : 0;
  PUSBUNIT unit = New(sequence);
  if (!unit) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  unit->AddRef();
  PAUDIOHAL hal = this;
  NTSTATUS status = (unit->*Initialise)(Descriptor, static_cast<PVOID>(hal), hal);
  if (NT_SUCCESS(status)) {
    status = AddUsbUnit(unit);
  } else {
    USB_TRACE("CHalUAC20 creator subtype 0x%02X id %u status %x", Descriptor[2], Descriptor[3], status);
  }
  unit->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CHalUAC20::CreateInputTerminal20(const UCHAR* Descriptor) {
  return CreateUsb20Unit<CUSB20InputTerminalUnit>(this, Descriptor, &CUSBUnit::InitInputTerminal20);
}

STDMETHODIMP_(NTSTATUS) CHalUAC20::CreateOutputTerminal20(const UCHAR* Descriptor) {
  return CreateUsb20Unit<CUSB20OutputTerminalUnit>(this, Descriptor, &CUSBUnit::InitOutputTerminal20);
}

STDMETHODIMP_(NTSTATUS) CHalUAC20::CreateMixerUnit20(const UCHAR* Descriptor) {
  return CreateUsb20Unit<CUSB20MixerUnit>(this, Descriptor, &CUSBUnit::InitMixerUnit20);
}

STDMETHODIMP_(NTSTATUS) CHalUAC20::CreateSelectorUnit20(const UCHAR* Descriptor) {
  return CreateUsb20Unit<CUSB20SelectorUnit>(this, Descriptor, &CUSBUnit::InitSelectorUnit20);
}

STDMETHODIMP_(NTSTATUS) CHalUAC20::CreateFeatureUnit20(const UCHAR* Descriptor) {
  return CreateUsb20Unit<CUSB20FeatureUnit>(this, Descriptor, &CUSBUnit::InitFeatureUnit20);
}

STDMETHODIMP_(NTSTATUS) CHalUAC20::CreateClockSource20(const UCHAR* Descriptor) {
  return CreateUsb20Unit<CUSB20ClockSourceUnit>(this, Descriptor, &CUSBUnit::InitClockSource20);
}

STDMETHODIMP_(NTSTATUS) CHalUAC20::CreateExtensionUnit20(const UCHAR* Descriptor) {
  // An extension unit is built with the mixer class; what sets it apart is the initialiser that
  // reads its descriptor.
  return CreateUsb20Unit<CUSB20MixerUnit>(this, Descriptor, &CUSBUnit::InitExtensionUnit20);
}
