/*
 * Builds the Rowan abstraction and its customer editions through one template, then specialises
 * what the UAC 2.0 base makes while it walks the descriptors. ProbHW drives the work: it sets the
 * capability record and runs the control walk, then the streaming walk. The terminal, feature
 * unit, render engine and channel overrides supply the Rowan variants. The editions differ only in
 * two settings, the answer to IUsbAudioHal and the headphone type, so the overrides are shared.
 */
#include "HalRowan.h"

#include "USBStreamVariants.h"
#include "USBTrace.h"
#include "USBUAUnitFeatureRowan.h"
#include "USBUAUnitRowan.h"
#include "USBUAUnitSurround.h"

namespace {

constexpr ULONG kRenderBuffers = 5;
constexpr UCHAR kWideChannels = 8;
// Eight bits are set, as many as kWideChannels: six in 0x3F and two in 0x600. Count and mask are
// announced together and must agree.
constexpr ULONG kWideMask = 0x63F;
constexpr UCHAR kStereoChannels = 2;
constexpr ULONG kStereoMask = 0x3;
constexpr ULONG kRowanSpeakers = 1;
constexpr ULONG kRowanHeadphones = 2;
constexpr ULONG kRowanCommSpeakerType = 19;

}  // namespace

namespace {

// T is the edition's class; its constructor must take the outer unknown and the two ids. The
// output is nulled before the allocation, so a caller sees null when memory runs out, and on
// success it holds a reference of its own.
template <class T>
NTSTATUS CreateRowanHal(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, PCSTR Creator) {
  PAGED_CODE();
  if (!Hal) {
    return STATUS_INVALID_PARAMETER;
  }
  *Hal = nullptr;
  auto* hal = new (NonPagedPoolNx, TAG_RWNA) T(UnknownOuter, VendorId, ProductId);
  if (!hal) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *Hal = hal->GetNonDelegatingUnknown();
  (*Hal)->AddRef();
  USB_TRACE("%s %04x:%04x", Creator, VendorId, ProductId);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CreateHalRowan(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId) {
  return CreateRowanHal<CHalRowan>(Hal, UnknownOuter, VendorId, ProductId, "CreateHalRowan");
}

NTSTATUS CreateHalZDLRowanWQX(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId) {
  return CreateRowanHal<CHalZDLRowanWQX>(Hal, UnknownOuter, VendorId, ProductId, "CreateHalZDLRowanWQX");
}

NTSTATUS CreateHalQLMRowanT40GRANDE(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId) {
  return CreateRowanHal<CHalQLMRowanT40GRANDE>(Hal, UnknownOuter, VendorId, ProductId, "CreateHalQLMRowanT40GRANDE");
}

NTSTATUS CreateHalQLMRowanT40R(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId) {
  return CreateRowanHal<CHalQLMRowanT40R>(Hal, UnknownOuter, VendorId, ProductId, "CreateHalQLMRowanT40R");
}

NTSTATUS CHalRowan::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  // A refused query also nulls the output. A null Interface skips this test and is left to the
  // base.
  if (Interface && !m_AnswersUsbAudioHal && IsEqualGUID(InterfaceId, IID_IUsbAudioHal)) {
    *Interface = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  return CHalUAC20::NonDelegatingQueryInterface(InterfaceId, Interface);
}

STDMETHODIMP_(NTSTATUS) CHalRowan::CreateOutputTerminal20(const UCHAR* Descriptor) {
  PAGED_CODE();
  // The terminal type lies in bytes 4 and 5, so a descriptor shorter than 6 bytes cannot be read
  // here and goes to the base, as does a null one.
  if (!Descriptor || Descriptor[0] < 6) {
    return CHalUAC20::CreateOutputTerminal20(Descriptor);
  }
  ULONG type = 0;
  // The type is little-endian: bytes 02 03 give 0x0302, headphones, which become speakers unless
  // the edition keeps the type.
  switch (static_cast<USHORT>(Descriptor[4] | Descriptor[5] << 8)) {
    case 0x0301:
      type = kRowanSpeakers;
      break;
    case 0x0302:
      type = KeepsHeadphoneType() ? kRowanHeadphones : kRowanSpeakers;
      break;
    case 0x0306:
      type = kRowanCommSpeakerType;
      break;
    default:
      return CHalUAC20::CreateOutputTerminal20(Descriptor);
  }
  // The count before the unit is added serves as its sequence number, so the first unit gets 0.
  const ULONG sequence = m_UsbUnitList ? m_UsbUnitList->GetCount() : 0;
  auto* terminal = new (NonPagedPoolNx, TAG_RWNA) CUSBRowanOutputTerminal(nullptr, sequence);
  if (!terminal) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* unit = static_cast<PUSBUNIT>(terminal);
  // This reference holds the terminal across Init and AddUsbUnit. The Release below drops it on
  // both paths, so a terminal whose Init failed is not kept by this method.
  unit->AddRef();
  PAUDIOHAL hal = this;
  NTSTATUS status = terminal->Init(Descriptor, static_cast<PVOID>(hal), hal, type);
  if (NT_SUCCESS(status)) {
    status = AddUsbUnit(unit);
  } else {
    USB_TRACE("%s::CreateOutputTerminal20 terminal %u status %x", m_Name, Descriptor[3], status);
  }
  unit->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CHalRowan::CreateFeatureUnit20(const UCHAR* Descriptor) {
  // The base's helper gets two parts: a maker that returns null when the allocation fails, and the
  // initialiser for the new unit.
  return MakeUsb20Unit(
      Descriptor,
      [](ULONG Sequence) -> PUSBUNIT {
        auto* object = new (NonPagedPoolNx, TAG_UAC2) CUSBRowanFeatureUnit(nullptr, Sequence);
        return object ? static_cast<PUSBUNIT>(object) : nullptr;
      },
      &CUSBUnit::InitFeatureUnit20);
}

STDMETHODIMP_(NTSTATUS) CHalRowan::ProbHW() {
  PAGED_CODE();
  USB_TRACE("%s::ProbHW vendor %04x product %04x", m_Name, m_VendorId, m_ProductId);
  PUSBDEV device = nullptr;
  NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
  // A query that succeeds without giving a pointer is turned into a failure, so the probe cannot
  // report success without a device.
  if (!NT_SUCCESS(status) || !device) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  m_Caps.Flags = kCapsFlags;
  m_Caps.AsioWord = 0;
  status = ParseAudioControl();
  if (NT_SUCCESS(status)) {
    status = ParseAudioStreaming();
  }
  // A failed walk fails the probe (and the start) rather than leave a device with
  // half its units.
  USB_TRACE("%s::ProbHW status %x, %u engines, %u units", m_Name, status, GetStreamEngineCount(), GetUnitCount());
  device->Release();
  return status;
}

CUSBStreamEngine* CHalRowan::NewRenderEngine20(UCHAR InterfaceNumber, ULONG ClockUnitId, PULONG BufferCount) {
  PAGED_CODE();
  *BufferCount = kRenderBuffers;
  return new (NonPagedPoolNx, TAG_UAC2) CRhuneRowanRender(nullptr, InterfaceNumber, ClockUnitId);
}

void CHalRowan::RenderFormatChannels20(ULONG LinkUnitId, PUCHAR Channels, PULONG ChannelMask) {
  PAGED_CODE();
  // Logical id 0 selects the wide format; a link to id 3, for example, gives 2 channels with mask
  // 0x3.
  const bool wide = LinkUnitId == 0;
  *Channels = wide ? kWideChannels : kStereoChannels;
  *ChannelMask = wide ? kWideMask : kStereoMask;
}
