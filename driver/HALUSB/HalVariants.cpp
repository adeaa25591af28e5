// The UAC 1.0 variants: their traits, constructors and creators, the probe template,
// the Alder start and stop, and the Olive idle value. Capability values and
// answers are in HalVariantCaps.cpp.
#include "HalVariants.h"

#include "HalUsbShared.h"
#include "USBTrace.h"

namespace {

//                                         name                device caps   init   IUsbAudioHal traced init
constexpr HAL_VARIANT_TRAITS kSorrel = {"CHalSorrel", TRUE, TRUE, TRUE, FALSE, TRUE};
// Name does more than label traces: FamilyOf compares it with the names in kFamilies to choose the
// unit and engine classes. A name that matches no row there yields Family::None, and the walks
// then fall back to the shared classes without any error.
constexpr HAL_VARIANT_TRAITS kJuniper = {"CHalJuniper", TRUE, TRUE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kAlder = {"CHalAlder", TRUE, TRUE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kMaple = {"CHalMaple", TRUE, TRUE, TRUE, FALSE, TRUE};
// The three KVMaple rows are the ones here that answer IID_IUsbAudioHal. They still run
// InitHardware in the probe but leave no trace of it.
constexpr HAL_VARIANT_TRAITS kKVMaple = {"CHalKVMaple", TRUE, TRUE, TRUE, TRUE, FALSE};
constexpr HAL_VARIANT_TRAITS kCRVMapleWQX = {"CHalCRVMapleWQX", TRUE, TRUE, TRUE, TRUE, FALSE};
constexpr HAL_VARIANT_TRAITS kCorvaneMaple = {"CHalCorvaneMaple", TRUE, TRUE, TRUE, TRUE, FALSE};
// From here to kLarchF the probe goes straight to the descriptor walks: no IUSBDev is fetched and
// no capabilities are written, but InitHardware still runs at the end.
constexpr HAL_VARIANT_TRAITS kCedar = {"CHalCedar", FALSE, FALSE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kCedarB = {"CHalCedarB", FALSE, FALSE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kCedarC = {"CHalCedarC", FALSE, FALSE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kHazel = {"CHalHazel", FALSE, FALSE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kLarchA = {"CHalLarchA", FALSE, FALSE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kLarchB = {"CHalLarchB", FALSE, FALSE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kLarchC = {"CHalLarchC", FALSE, FALSE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kLarchD = {"CHalLarchD", FALSE, FALSE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kLarchE = {"CHalLarchE", FALSE, FALSE, TRUE, FALSE, TRUE};
constexpr HAL_VARIANT_TRAITS kLarchF = {"CHalLarchF", FALSE, FALSE, TRUE, FALSE, TRUE};
// With every switch off, ProbHW is reduced to the two descriptor walks, and a query for
// IID_IUsbAudioHal is refused.
constexpr HAL_VARIANT_TRAITS kOlive = {"CHalOlive", FALSE, FALSE, FALSE, FALSE, FALSE};
constexpr HAL_VARIANT_TRAITS kMirroweOlive = {"CHalMirroweOlive", FALSE, FALSE, FALSE, FALSE, FALSE};
constexpr HAL_VARIANT_TRAITS kOliveB = {"CHalOliveB", FALSE, FALSE, FALSE, FALSE, FALSE};
constexpr HAL_VARIANT_TRAITS kTandiOlive = {"CHalTandiOlive", FALSE, FALSE, FALSE, FALSE, FALSE};

// Starting render channel count for Hazel and most Olive classes. RendersEight wants exactly 8, so
// with this value the class offers no render engine of its own until an output terminal raises the
// count.
constexpr LONG kStereo = 2;

// A new T(UnknownOuter, VendorId, ProductId, Model) allocated with Tag.
template <class T>
NTSTATUS CreateLarch(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model,
                     PCSTR Name) {
  PAGED_CODE();
  // Checked first because the next step writes through Hal. After that, *Hal is null on the
  // failure path, so the caller never sees a stale pointer.
  if (!Hal) {
    return STATUS_INVALID_PARAMETER;
  }
  *Hal = nullptr;
  // The object is handed out through its non-delegating unknown, so the one reference added below
  // counts on the object itself even when UnknownOuter aggregates it. The caller owns that
  // reference.
  auto* hal = new (NonPagedPoolNx, TAG_LARCH) T(UnknownOuter, VendorId, ProductId, Model);
  if (!hal) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *Hal = hal->GetNonDelegatingUnknown();
  (*Hal)->AddRef();
  // Name + 1 drops the leading C of the class name: "CHalLarchA" is traced as "CreateHalLarchA". A
  // traits name passed here must therefore keep that prefix.
  USB_TRACE("Create%s %04x:%04x model %u", Name + 1, VendorId, ProductId, Model);
  return STATUS_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// The common part

NTSTATUS CHalUAC10Variant::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  // The refusal comes before the base class is asked, so an interface the base might offer stays
  // hidden for these classes. A null Interface skips this branch, since it writes through the
  // pointer, and is left to the base class.
  if (Interface && !m_Traits->AnswersUsbAudioHal && IsEqualGUID(InterfaceId, IID_IUsbAudioHal)) {
    *Interface = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  return CHalUAC10::NonDelegatingQueryInterface(InterfaceId, Interface);
}

STDMETHODIMP_(NTSTATUS) CHalUAC10Variant::InitHardware(ULONG Argument) {
  PAGED_CODE();
  // The default does no hardware work and cannot fail. ProbHW takes the result as its own status,
  // so an override that returns an error fails the whole probe.
  if (m_Traits->TracesInitHardware) {
    USB_TRACE("%s::InitHardware %u", m_Traits->Name, Argument);
  }
  return STATUS_SUCCESS;
}

// Device check, capability values, audio-control walk, audio-streaming walk,
// InitHardware, each as the class's traits say; the first failure ends the probe.
STDMETHODIMP_(NTSTATUS) CHalUAC10Variant::ProbHW() {
  PAGED_CODE();
  // Stays null for classes that do not query the device. In the rows above, capabilities are
  // written only where the device is queried too, so WriteCapabilities gets a real pointer; keep
  // the two switches paired.
  PUSBDEV device = nullptr;
  NTSTATUS status = STATUS_SUCCESS;
  if (m_Traits->QueriesDevice) {
    // The query goes to the outer unknown, because IUSBDev is looked for on the object as a whole
    // and not on this HAL part alone. A successful query brings a reference, which is released at
    // the end of the probe.
    status = GetOuterUnknown()->QueryInterface(IID_IUSBDev, reinterpret_cast<PVOID*>(&device));
    if (!NT_SUCCESS(status)) {
      USB_TRACE("%s::ProbHW no IUSBDev %x", m_Traits->Name, status);
      return status;
    }
    // A success status with no pointer also counts as failure. Nothing is held yet, so this return
    // and the one above need no release.
    if (!device) {
      return STATUS_UNSUCCESSFUL;
    }
  }
  if (m_Traits->WritesCapabilities) {
    status = WriteCapabilities(device);
  }
  // This walk must come before the streaming walk, which reads the render channel count that the
  // terminals set here. On CHalHazel a speaker terminal 0x0301 sets 8, so CreateOwnEngine10 makes
  // the Cedar render engine; a headphone terminal 0x0302 sets 2, and no own engine is made.
  if (NT_SUCCESS(status)) {
    status = ParseAudioControl();
  }
  if (NT_SUCCESS(status)) {
    status = ParseAudioStreaming();
  }
  // Runs last, when units and engines already exist, and is skipped after any earlier failure.
  if (NT_SUCCESS(status) && m_Traits->RunsInitHardware) {
    status = static_cast<PUSBAUDIOHAL>(this)->InitHardware(0);
  }
  // Failed walks reach this trace as well, so the engine and unit counts can describe a partly
  // built HAL.
  USB_TRACE("%s::ProbHW %04x:%04x caps %x %x %x, %u engines, %u units, status %x", m_Traits->Name, m_VendorId,
            m_ProductId, m_Caps.Flags, m_Caps.DeviceValue, m_Caps.AsioWord, GetStreamEngineCount(), GetUnitCount(),
            status);
  // The only release of the queried device. A return added between the query and this point would
  // have to release it itself.
  if (device) {
    device->Release();
  }
  return status;
}

// ---------------------------------------------------------------------------
// Constructors

CHalSorrel::CHalSorrel(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalUAC10Variant(UnknownOuter, VendorId, ProductId, &kSorrel) {}
CHalJuniper::CHalJuniper(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalUAC10Variant(UnknownOuter, VendorId, ProductId, &kJuniper) {}
CHalAlder::CHalAlder(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalUAC10Variant(UnknownOuter, VendorId, ProductId, &kAlder) {}
// Forwards to a constructor that takes the traits row as a parameter; the KVMaple, Cedar, Larch
// and Olive classes use the same scheme so that a derived class can put in its own row.
CHalMaple::CHalMaple(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalMaple(UnknownOuter, VendorId, ProductId, &kMaple) {}
CHalKVMaple::CHalKVMaple(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalKVMaple(UnknownOuter, VendorId, ProductId, &kKVMaple) {}
// Shares the KVMaple constructor but carries its own name, which FamilyOf maps to MapleSelector.
// That is what adds the Maple selector unit.
CHalCRVMapleWQX::CHalCRVMapleWQX(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalKVMaple(UnknownOuter, VendorId, ProductId, &kCRVMapleWQX) {}
CHalCorvaneMaple::CHalCorvaneMaple(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalKVMaple(UnknownOuter, VendorId, ProductId, &kCorvaneMaple) {}
CHalCedar::CHalCedar(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalCedar(UnknownOuter, VendorId, ProductId, &kCedar) {}
CHalCedarB::CHalCedarB(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalCedar(UnknownOuter, VendorId, ProductId, &kCedarB) {}
CHalCedarC::CHalCedarC(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalCedar(UnknownOuter, VendorId, ProductId, &kCedarC) {}
CHalHazel::CHalHazel(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalUAC10Variant(UnknownOuter, VendorId, ProductId, &kHazel), m_RenderChannelCount{kStereo} {}
CHalLarchA::CHalLarchA(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model)
    : CHalLarchA(UnknownOuter, VendorId, ProductId, Model, &kLarchA) {}
CHalLarchD::CHalLarchD(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model)
    : CHalLarchA(UnknownOuter, VendorId, ProductId, Model, &kLarchD) {}
CHalLarchE::CHalLarchE(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model)
    : CHalLarchA(UnknownOuter, VendorId, ProductId, Model, &kLarchE) {}
CHalLarchF::CHalLarchF(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model)
    : CHalLarchA(UnknownOuter, VendorId, ProductId, Model, &kLarchF) {}
// B and C build on CHalLarchD, not directly on CHalLarchA. They are still CHalLarchA objects, so
// the cast in RenderChannelsOf finds their channel count.
CHalLarchB::CHalLarchB(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model)
    : CHalLarchD(UnknownOuter, VendorId, ProductId, Model, &kLarchB) {}
CHalLarchC::CHalLarchC(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model)
    : CHalLarchD(UnknownOuter, VendorId, ProductId, Model, &kLarchC) {}
CHalOlive::CHalOlive(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalOlive(UnknownOuter, VendorId, ProductId, &kOlive, kStereo) {}
CHalTandiOlive::CHalTandiOlive(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalOlive(UnknownOuter, VendorId, ProductId, &kTandiOlive, kStereo) {}
// Starts at 0 instead of 2. Creating the headphone terminal 0x0302 sets the count to 8, which
// enables the Olive render engine.
CHalMirroweOlive::CHalMirroweOlive(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalOlive(UnknownOuter, VendorId, ProductId, &kMirroweOlive, 0) {}
// Derives from CHalOliveFamily directly, so it shares the family's render channel count but not
// CHalOlive's idle-state methods below.
CHalOliveB::CHalOliveB(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId)
    : CHalOliveFamily(UnknownOuter, VendorId, ProductId, &kOliveB, kStereo, TRUE) {}

// ---------------------------------------------------------------------------
// Start and stop of the Alder controller

STDMETHODIMP_(NTSTATUS) CHalAlder::Start() {
  // Start and Stop change no state, so neither depends on the other having run.
  PAGED_CODE();
  USB_TRACE("CHalAlder::Start");
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CHalAlder::Stop() {
  PAGED_CODE();
  USB_TRACE("CHalAlder::Stop");
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// The Olive idle value: set from the private protocol's thread, read by the render
// engine's packet fill at DISPATCH_LEVEL, so it is one interlocked 32-bit word.

STDMETHODIMP_(NTSTATUS) CHalOlive::SetIdleState(ULONG State) {
  // The casts keep all 32 bits: 0xFFFFFFFF is stored as -1 and reads back as 0xFFFFFFFF.
  InterlockedExchange(&m_IdleValue, static_cast<LONG>(State));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(ULONG) CHalOlive::GetIdleState() {
  // An atomic read: comparing with 0 and exchanging for 0 never changes the value, and the old one
  // is returned. A stored 5 does not match 0, stays 5 and is returned. This has to stay out of
  // pageable code, as it is called at DISPATCH_LEVEL.
  return static_cast<ULONG>(InterlockedCompareExchange(&m_IdleValue, 0, 0));
}

// ---------------------------------------------------------------------------
// Creators

#define VARIANT_CREATOR(Class, Tag)                                                                \
  NTSTATUS Create##Class(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId) { \
    NTSTATUS status = UsbCreateHal<C##Class>(Hal, UnknownOuter, VendorId, ProductId, Tag);          \
    USB_TRACE("Create" #Class " %04x:%04x status %x", VendorId, ProductId, status);                 \
    return status;                                                                                 \
  }

// The argument leaves out the leading C, because the macro pastes both names from it: HalSorrel
// gives the function CreateHalSorrel and the class CHalSorrel. The Larch classes are written out
// below since their constructors also take Model.
VARIANT_CREATOR(HalSorrel, TAG_SORREL)
VARIANT_CREATOR(HalJuniper, TAG_JUNIPER)
VARIANT_CREATOR(HalAlder, TAG_ALDER)
VARIANT_CREATOR(HalMaple, TAG_ASPN)
VARIANT_CREATOR(HalKVMaple, TAG_MAPX)
VARIANT_CREATOR(HalCRVMapleWQX, TAG_MAPX)
VARIANT_CREATOR(HalCorvaneMaple, TAG_MAPX)
VARIANT_CREATOR(HalCedar, TAG_CEDAR)
VARIANT_CREATOR(HalCedarB, TAG_CEDAR)
VARIANT_CREATOR(HalCedarC, TAG_CEDAR)
VARIANT_CREATOR(HalHazel, TAG_HAZEL)
VARIANT_CREATOR(HalOlive, TAG_OLVX)
VARIANT_CREATOR(HalMirroweOlive, TAG_OLVX)
VARIANT_CREATOR(HalOliveB, TAG_OLVX)
VARIANT_CREATOR(HalTandiOlive, TAG_OLVX)

NTSTATUS CreateHalLarchA(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model) {
  // The name passed here only feeds the trace; the constructor picks its own traits row. Template
  // argument and name must be changed together, or the trace reports the wrong class.
  return CreateLarch<CHalLarchA>(Hal, UnknownOuter, VendorId, ProductId, Model, kLarchA.Name);
}
NTSTATUS CreateHalLarchB(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model) {
  return CreateLarch<CHalLarchB>(Hal, UnknownOuter, VendorId, ProductId, Model, kLarchB.Name);
}
NTSTATUS CreateHalLarchC(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model) {
  return CreateLarch<CHalLarchC>(Hal, UnknownOuter, VendorId, ProductId, Model, kLarchC.Name);
}
NTSTATUS CreateHalLarchD(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model) {
  return CreateLarch<CHalLarchD>(Hal, UnknownOuter, VendorId, ProductId, Model, kLarchD.Name);
}
NTSTATUS CreateHalLarchE(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model) {
  return CreateLarch<CHalLarchE>(Hal, UnknownOuter, VendorId, ProductId, Model, kLarchE.Name);
}
// A further Larch class would need a creator like this one, a traits row, and an entry in
// kFamilies under the same name.
NTSTATUS CreateHalLarchF(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model) {
  return CreateLarch<CHalLarchF>(Hal, UnknownOuter, VendorId, ProductId, Model, kLarchF.Name);
}
