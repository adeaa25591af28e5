// The hardware abstractions of the maker's UAC 1.0 controllers and of the editions
// built for single customers: each is CHalUAC10 with a few departures, described
// here per class and kept as data where they are data (HalVariantCaps.cpp: the
// capability values and answers; HalVariants.cpp: the probes, creators and the
// rest).
//
//   class               base           tag     IUsbAudioHal  probe steps
//   CHalBirch           CHalUAC10      "Brch"  yes           its own (HalBirch.h)
//   CHalSorrel          CHalUAC10      "Sorl"  no            device, caps, InitHardware
//   CHalJuniper         CHalUAC10      "Junp"  no            device, caps, InitHardware
//   CHalAlder           CHalUAC10      "Aldr"  no            device, caps, InitHardware
//   CHalMaple           CHalUAC10      "ASPN"  no            device, caps, InitHardware
//   CHalKVMaple,
//   CHalCRVMapleWQX,
//   CHalCorvaneMaple    CHalMaple...   "MAPX"  yes           device, caps, InitHardware
//   CHalCedar(B, C)     CHalUAC10      "Cedr"  no            InitHardware (answers by GetHalCapsFor)
//   CHalHazel           CHalUAC10      "Hazl"  no            InitHardware (answers by GetHalCapsFor)
//   CHalLarchA..F       CHalUAC10      "Lrch"  no            InitHardware (answers by GetHalCapsFor)
//   CHalOlive, CHalMirroweOlive,
//   CHalOliveB, CHalTandiOlive
//                       CHalUAC10      "OLVX"  no            the two walks only
//
// Every probe runs the two shared walks of CHalUAC10 (audio control, then audio
// streaming) in between; the first failing step ends it with its status, and what
// the walks made stays in the lists until the object is released. A class that does
// not answer IUsbAudioHal refuses it with STATUS_INVALID_PARAMETER; its own probe
// and walks call its slots directly.
//
// The device object creates these objects aggregated (outer IUnknown = the device
// object); pageable, PASSIVE_LEVEL, as the base.
#pragma once

#include "HalUAC10.h"

constexpr ULONG TAG_BIRCH = 'hcrB';    // "Brch": the Birch hardware abstraction
constexpr ULONG TAG_SORREL = 'lroS';   // "Sorl": the Sorrel hardware abstraction
constexpr ULONG TAG_JUNIPER = 'pnuJ';  // "Junp": the Juniper hardware abstraction
constexpr ULONG TAG_ALDER = 'rdlA';    // "Aldr": the Alder hardware abstraction
constexpr ULONG TAG_ASPN = 'NPSA';     // "ASPN": the Maple hardware abstraction
constexpr ULONG TAG_MAPX = 'XPAM';     // "MAPX": the KVMaple family
constexpr ULONG TAG_CEDAR = 'rdeC';    // "Cedr": the Cedar family
constexpr ULONG TAG_HAZEL = 'lzaH';    // "Hazl": the Hazel hardware abstraction
constexpr ULONG TAG_LARCH = 'hcrL';    // "Lrch": the Larch family
constexpr ULONG TAG_OLVX = 'XVLO';     // "OLVX": the Olive family

// What a variant's probe does besides the two walks, and how it answers.
typedef struct _HAL_VARIANT_TRAITS {
  PCSTR Name;                  // the class name the traces carry
  BOOLEAN QueriesDevice;       // step 1: IUSBDev verified (released at the end)
  BOOLEAN WritesCapabilities;  // step 2: the class's capability values
  BOOLEAN RunsInitHardware;    // step 5: InitHardware(0) after the walks
  BOOLEAN AnswersUsbAudioHal;
  BOOLEAN TracesInitHardware;  // InitHardware writes a trace (else it is the base's)
} HAL_VARIANT_TRAITS, *PHAL_VARIANT_TRAITS;
typedef const HAL_VARIANT_TRAITS* PCHAL_VARIANT_TRAITS;

// The common part of the UAC 1.0 variants: the probe template, the QueryInterface
// answer and InitHardware, driven by the class's traits.
class CHalUAC10Variant : public CHalUAC10 {
 public:
  CHalUAC10Variant(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, PCHAL_VARIANT_TRAITS Traits)
      : CHalUAC10(UnknownOuter, VendorId, ProductId), m_Traits(Traits) {}

  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;
  // IUsbAudioHal slot 8.
  STDMETHODIMP_(NTSTATUS) InitHardware(ULONG Argument) override;
  // IAudioHal slot 18.
  STDMETHODIMP_(NTSTATUS) ProbHW() override;

  // The classes of the controller's own terminal, feature and selector units
  // (HalVariantUnits.cpp).
  NTSTATUS CreateOwnUnit10(const UCHAR* Descriptor, PBOOLEAN Handled) override;
  // The controller's render and capture engines and the render channel count of its
  // formats (HalVariantUnits.cpp).
  NTSTATUS CreateOwnEngine10(ULONG EngineType, UCHAR InterfaceNumber, ULONG LinkId, CUSBStreamEngine** Engine,
                             PVOID* Context) override;
  UCHAR RenderFormatChannels10(UCHAR DescriptorChannels) override;
  // The shared audio-control walk with the class's departures, ending with a trace
  // in the class's name; the vendor 0x1B1C quirks are left out (the Juniper parser
  // has its own), and the Birch parser refuses a source id that names no unit.
  STDMETHODIMP_(NTSTATUS) UsbParseAudioControl10Interface(const UCHAR* Interface, ULONG Length) override;
  BOOLEAN AppliesVendorQuirks10() override { return FALSE; }
  BOOLEAN RefusesUnknownSources10() override;

  PCHAL_VARIANT_TRAITS Traits() const { return m_Traits; }
  USHORT VendorId() const { return m_VendorId; }
  USHORT ProductId() const { return m_ProductId; }
  const HAL_CAPS& Capabilities() const { return m_Caps; }

 protected:
  // Step 2; the record starts zero-filled (the allocator's) and only the words the
  // class names change. Device is the verified IUSBDev.
  virtual NTSTATUS WriteCapabilities(PUSBDEV Device) {
    UNREFERENCED_PARAMETER(Device);
    return STATUS_SUCCESS;
  }

  PCHAL_VARIANT_TRAITS m_Traits;
};

// The render channel count some variants announce (2 or 8): written by their
// audio-control parsers or by GetHalCapsFor, read by their audio-streaming parsers.
struct HAL_RENDER_CHANNELS {
  LONG Count;
  // The channels a render format announces for a FORMAT_TYPE descriptor of
  // DescriptorChannels: the count, or the descriptor's while the count is 0 (a
  // device without the terminal that sets it must not get formats of 0 channels and
  // block alignment 0).
  UCHAR FormatChannels(UCHAR DescriptorChannels) const {
    return Count > 0 && Count <= 0xFF ? static_cast<UCHAR>(Count) : DescriptorChannels;
  }
};

// ---- Birch, Sorrel, Juniper, Alder ------------------------------------------------------

// CHalBirch: HalBirch.h.

class CHalSorrel : public CHalUAC10Variant {
 public:
  CHalSorrel(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);

 protected:
  NTSTATUS WriteCapabilities(PUSBDEV Device) override;
};

class CHalJuniper : public CHalUAC10Variant {
 public:
  CHalJuniper(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);

 protected:
  NTSTATUS WriteCapabilities(PUSBDEV Device) override;
};

class CHalAlder : public CHalUAC10Variant {
 public:
  CHalAlder(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
  // Trace and success: the Alder controller runs no status thread and its units are
  // not started here.
  STDMETHODIMP_(NTSTATUS) Start() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;

 protected:
  NTSTATUS WriteCapabilities(PUSBDEV Device) override;
};

// ---- Maple and the KVMaple family -------------------------------------------------------

// The Maple controller. Its model code is the decimal digit that follows "Maple" in
// the model text (string descriptor 0x50, else 0x32), read again by the probe; 0 when
// the text carries none. The capability values follow the code (2, 5, 6); any other
// code gets those of model code 6's last row.
class CHalMaple : public CHalUAC10Variant {
 public:
  CHalMaple(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
  UCHAR ModelCode() const { return m_ModelCode; }

 protected:
  CHalMaple(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, PCHAL_VARIANT_TRAITS Traits)
      : CHalUAC10Variant(UnknownOuter, VendorId, ProductId, Traits), m_ModelCode(0) {}
  // Also, for vendor 0x0D8C product 0x032A, sets bit 7 of vendor register 0xC4 and
  // clears bit 7 of register 0xC0 (before the walks).
  NTSTATUS WriteCapabilities(PUSBDEV Device) override;

  UCHAR m_ModelCode;
};

class CHalKVMaple : public CHalMaple {
 public:
  CHalKVMaple(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);

 protected:
  CHalKVMaple(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, PCHAL_VARIANT_TRAITS Traits)
      : CHalMaple(UnknownOuter, VendorId, ProductId, Traits) {}
  NTSTATUS WriteCapabilities(PUSBDEV Device) override;
  virtual ULONG CapabilityFlags() const;
};

class CHalCRVMapleWQX : public CHalKVMaple {
 public:
  CHalCRVMapleWQX(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
};

class CHalCorvaneMaple : public CHalKVMaple {
 public:
  CHalCorvaneMaple(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);

 protected:
  ULONG CapabilityFlags() const override;
};

// ---- Capability answers by terminal: Cedar, Hazel, Larch, Olive -------------------------

// Slot 21 of these classes writes the whole record (all words zero but word 0) and
// refuses, with word 0 zero, the combinations its table marks; a null record is
// STATUS_UNSUCCESSFUL and left untouched.
class CHalCedar : public CHalUAC10Variant {
 public:
  CHalCedar(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
  STDMETHODIMP_(NTSTATUS) GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) override;

 protected:
  CHalCedar(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, PCHAL_VARIANT_TRAITS Traits)
      : CHalUAC10Variant(UnknownOuter, VendorId, ProductId, Traits) {}
  virtual ULONG CaptureFlags() const;
};

class CHalCedarB : public CHalCedar {
 public:
  CHalCedarB(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
};

class CHalCedarC : public CHalCedar {
 public:
  CHalCedarC(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);

 protected:
  ULONG CaptureFlags() const override;
};

class CHalHazel : public CHalUAC10Variant {
 public:
  CHalHazel(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
  STDMETHODIMP_(NTSTATUS) GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) override;
  HAL_RENDER_CHANNELS& RenderChannelCount() { return m_RenderChannelCount; }

 protected:
  HAL_RENDER_CHANNELS m_RenderChannelCount;
};

// One render answer of a Larch class: for model byte Model (0: every model byte)
// word 0 is Flags and RenderChannelCount becomes Channels.
typedef struct _HAL_LARCH_RENDER_ANSWER {
  UCHAR Model;
  ULONG Flags;
  LONG Channels;
} HAL_LARCH_RENDER_ANSWER;

// The Larch family answers by the model byte its creator was given (the selection
// reads it from the model text), whatever the terminal type; the render answer also
// sets RenderChannelCount.
class CHalLarchA : public CHalUAC10Variant {
 public:
  CHalLarchA(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);
  STDMETHODIMP_(NTSTATUS) GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) override;
  UCHAR Model() const { return m_Model; }
  HAL_RENDER_CHANNELS& RenderChannelCount() { return m_RenderChannelCount; }
  // The Larch wiring step: a two-unit engine's stream mute follows its input
  // terminal or its sum unit.
  BOOLEAN StreamMuteFollowsSum10() override { return TRUE; }

 protected:
  CHalLarchA(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model, PCHAL_VARIANT_TRAITS Traits)
      : CHalUAC10Variant(UnknownOuter, VendorId, ProductId, Traits), m_Model(Model), m_RenderChannelCount{2} {}
  virtual const HAL_LARCH_RENDER_ANSWER* RenderAnswers(PULONG Count) const;
  virtual BOOLEAN CapturesForEveryModel() const { return FALSE; }

  UCHAR m_Model;
  HAL_RENDER_CHANNELS m_RenderChannelCount;
};

class CHalLarchD : public CHalLarchA {
 public:
  CHalLarchD(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);

 protected:
  CHalLarchD(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model, PCHAL_VARIANT_TRAITS Traits)
      : CHalLarchA(UnknownOuter, VendorId, ProductId, Model, Traits) {}
  const HAL_LARCH_RENDER_ANSWER* RenderAnswers(PULONG Count) const override;
};

class CHalLarchE : public CHalLarchA {
 public:
  CHalLarchE(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);

 protected:
  const HAL_LARCH_RENDER_ANSWER* RenderAnswers(PULONG Count) const override;
};

class CHalLarchF : public CHalLarchA {
 public:
  CHalLarchF(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);

 protected:
  const HAL_LARCH_RENDER_ANSWER* RenderAnswers(PULONG Count) const override;
};

class CHalLarchB : public CHalLarchD {
 public:
  CHalLarchB(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);

 protected:
  const HAL_LARCH_RENDER_ANSWER* RenderAnswers(PULONG Count) const override;
  BOOLEAN CapturesForEveryModel() const override { return TRUE; }
};

class CHalLarchC : public CHalLarchD {
 public:
  CHalLarchC(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);

 protected:
  const HAL_LARCH_RENDER_ANSWER* RenderAnswers(PULONG Count) const override;
};

// The Olive family: a headphone render engine and a microphone capture engine
// (CHalOliveB also a speaker render engine). CHalOlive, CHalTandiOlive and
// CHalMirroweOlive keep the value behind IAudioHal slots 16 and 17, which their
// render engine reads before it fills a packet; CHalOliveB keeps the base's
// (STATUS_NOT_IMPLEMENTED and 1).
class CHalOliveFamily : public CHalUAC10Variant {
 public:
  STDMETHODIMP_(NTSTATUS) GetHalCapsFor(ULONG EngineType, ULONG TerminalType, PHAL_CAPS Caps) override;
  HAL_RENDER_CHANNELS& RenderChannelCount() { return m_RenderChannelCount; }

 protected:
  CHalOliveFamily(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, PCHAL_VARIANT_TRAITS Traits,
                  LONG RenderChannels, BOOLEAN RendersToSpeakers)
      : CHalUAC10Variant(UnknownOuter, VendorId, ProductId, Traits),
        m_RenderChannelCount{RenderChannels},
        m_RendersToSpeakers(RendersToSpeakers) {}

  HAL_RENDER_CHANNELS m_RenderChannelCount;
  BOOLEAN m_RendersToSpeakers;
};

class CHalOlive : public CHalOliveFamily {
 public:
  CHalOlive(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
  // Slot 16: the value is kept and STATUS_SUCCESS answered; slot 17 returns it (0
  // until the first set).
  STDMETHODIMP_(NTSTATUS) SetIdleState(ULONG State) override;
  STDMETHODIMP_(ULONG) GetIdleState() override;

 protected:
  CHalOlive(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, PCHAL_VARIANT_TRAITS Traits,
            LONG RenderChannels)
      : CHalOliveFamily(UnknownOuter, VendorId, ProductId, Traits, RenderChannels, FALSE), m_IdleValue(0) {}

  volatile LONG m_IdleValue;
};

class CHalTandiOlive : public CHalOlive {
 public:
  CHalTandiOlive(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
};

// RenderChannelCount starts at 0: its audio-control parser sets it at the headphone
// terminal; the render formats announce the descriptor's channels until then.
class CHalMirroweOlive : public CHalOlive {
 public:
  CHalMirroweOlive(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
};

class CHalOliveB : public CHalOliveFamily {
 public:
  CHalOliveB(PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
};

// ---- Creators ---------------------------------------------------------------------------

// Each allocates its object from NonPagedPoolNx with the class's tag (zero-filled),
// constructs it and hands out its non-delegating IUnknown with one reference;
// STATUS_INSUFFICIENT_RESOURCES when the allocation fails, nothing left allocated.
NTSTATUS CreateHalBirch(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalSorrel(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalJuniper(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalAlder(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalMaple(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalKVMaple(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalCRVMapleWQX(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalCorvaneMaple(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalCedar(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalCedarB(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalCedarC(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalHazel(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalLarchA(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);
NTSTATUS CreateHalLarchB(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);
NTSTATUS CreateHalLarchC(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);
NTSTATUS CreateHalLarchD(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);
NTSTATUS CreateHalLarchE(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);
NTSTATUS CreateHalLarchF(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId, UCHAR Model);
NTSTATUS CreateHalOlive(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalMirroweOlive(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalOliveB(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
NTSTATUS CreateHalTandiOlive(PUNKNOWN* Hal, PUNKNOWN UnknownOuter, USHORT VendorId, USHORT ProductId);
