// Which of the controllers' own unit classes the UAC 1.0 audio-control walk makes for
// a descriptor, per hardware-abstraction class (the rest stays with the shared
// classes):
//
//   class                 input terminal          output terminal                       feature unit          selector
//   CHalBirch             Birch (every one)       id 3: Birch (types by the switches)   by id, below          Birch (every one)
//   CHalSorrel            Sorrel (every one)      Sorrel (every one)                    9: A, 10-12: C, 13-14: B  -
//   CHalJuniper           Juniper (every one)     Juniper (every one; on vendor 0x1B1C  9: A, 10: C, 13: B    -
//                                                 speaker terminal 6 as headphones)
//   CHalCedar, B, C       0x0201: Cedar           0x0302 (HP, DSP), 0x0301 (SPK, DSP),  Cedar                 -
//                                                 0x0402 (HeadSet); 0x0101: -; others fail
//   CHalHazel             0x0201: Hazel           0x0302 (HP), 0x0301 (SPK, DSP);       -                     -
//                                                 0x0101: -; others fail
//   CHalLarchA .. F       0x0201: Larch           as Cedar, the Larch class             Larch                 -
//   CHalKVMaple           0x0201: Maple           0x0301, 0x0302: Maple                 2: KVMaple            -
//   CHalCRVMapleWQX,
//   CHalCorvaneMaple      as CHalKVMaple          as CHalKVMaple                        as CHalKVMaple        Maple
//   CHalAlder             0x0201: Alder           0x0302 (HP), 0x0301 (SPK): Alder      -                     -
//   CHalMaple             -                       -                                     Maple                 -
//   CHalOlive,            0x0201: Olive           0x0302 (HP, DSP): Olive               KVOlive / TandiOlive  -
//   CHalTandiOlive
//   CHalMirroweOlive      0x0201: MirroweOlive    0x0302 (HP, DSP): MirroweOlive        -                     -
//   CHalOliveB            0x0201: Olive           0x0302 (HP, DSP), 0x0301 (SPK, DSP):  KVOlive               -
//                                                 Olive
// (the KVMaple family's other feature units are Maple feature units.) None of these
// walks applies the shared walk's vendor 0x1B1C quirks; the Birch walk ends on a
// source id that names no unit, where the others keep it.
//
// CHalBirch's feature units by id: 13 A; 16 B; 9 C; 11 G on 0x1E7D/0x3750, else C;
// 2, 8 and 15 E on 0x0D8C/0x0053, F on 0x28DA/0x268E, else D; any other the UAC 1.0
// class. Its output terminal 3 offers headphones with "SupportHPOut", S/PDIF with
// "SupportSpdifOut", and the four-jack speaker table unless "Disable8ChOutSupported".
//
// Each object is allocated from non-paged pool with its family's tag and the USB-unit
// list's count as its provisional id, initialised from its descriptor and added to
// the list; the creation reference is dropped.
#include <usbaudio.h>

#include <cstring>

#include "HalBirch.h"
#include "HalVariants.h"
#include "USBTrace.h"
#include "USBUAUnitAlder.h"
#include "USBUAUnitChipFeature.h"
#include "USBUAUnitBirch.h"
#include "USBUAUnitBirchFeature.h"
#include "USBUAUnitChipTerminal.h"
#include "USBUAUnitKVOlive.h"
#include "USBStreamVariants.h"

namespace {

constexpr USHORT kMicrophone = 0x0201;
constexpr USHORT kSpeaker = 0x0301;
constexpr USHORT kHeadphones = 0x0302;
constexpr USHORT kHeadset = 0x0402;
constexpr USHORT kStreaming = 0x0101;
constexpr ULONG kSpk = 1;
constexpr ULONG kHp = 2;
constexpr ULONG kHeadSetType = 14;
constexpr USHORT kJuniperQuirkVendor = 0x1B1C;
constexpr UCHAR kJuniperQuirkTerminal = 6;

enum class Family {
  None,
  Birch,
  Sorrel,
  Juniper,
  Cedar,
  Hazel,
  Larch,
  KVMaple,
  MapleSelector,
  Alder,
  Maple,
  Olive,
  TandiOlive,
  MirroweOlive,
  OliveB,
};

struct FamilyRow {
  PCSTR className;
  Family family;
};
constexpr FamilyRow kFamilies[] = {
    {"CHalBirch", Family::Birch},         {"CHalSorrel", Family::Sorrel},
    {"CHalJuniper", Family::Juniper},     {"CHalCedar", Family::Cedar},
    {"CHalCedarB", Family::Cedar},        {"CHalCedarC", Family::Cedar},
    {"CHalHazel", Family::Hazel},         {"CHalLarchA", Family::Larch},
    {"CHalLarchB", Family::Larch},        {"CHalLarchC", Family::Larch},
    {"CHalLarchD", Family::Larch},        {"CHalLarchE", Family::Larch},
    {"CHalLarchF", Family::Larch},        {"CHalKVMaple", Family::KVMaple},
    {"CHalCRVMapleWQX", Family::MapleSelector}, {"CHalCorvaneMaple", Family::MapleSelector},
    {"CHalAlder", Family::Alder},         {"CHalMaple", Family::Maple},
    {"CHalOlive", Family::Olive},         {"CHalTandiOlive", Family::TandiOlive},
    {"CHalMirroweOlive", Family::MirroweOlive}, {"CHalOliveB", Family::OliveB},
};

Family FamilyOf(PCSTR name) {
  if (!name) return Family::None;
  for (const auto& row : kFamilies) {
    if (std::strcmp(row.className, name) == 0) return row.family;
  }
  return Family::None;
}

USHORT TerminalTypeOf(const UCHAR* d) { return static_cast<USHORT>(d[4] | d[5] << 8); }

// Allocates T with Tag, initialises it with Init(object, hal) and lists it. Where
// Channels is given, it becomes RenderChannels once the initialisation has run,
// whatever its result (a failure still ends the parse).
template <class T, class Init>
NTSTATUS Make(CHalUAC10* hal, ULONG tag, const UCHAR* d, Init init, HAL_RENDER_CHANNELS* Channels = nullptr,
              LONG RenderChannels = 0) {
  PAGED_CODE();
  CObjectList* list = hal->UsbUnitList();
  T* object = new (NonPagedPoolNx, tag) T(nullptr, list ? list->GetCount() : 0);
  if (!object) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* unit = static_cast<PUSBUNIT>(object);
  unit->AddRef();
  PAUDIOHAL audioHal = hal;
  NTSTATUS status = init(object, audioHal);
  if (Channels) Channels->Count = RenderChannels;
  if (NT_SUCCESS(status)) {
    status = hal->AddUsbUnit(unit);
  } else {
    USB_TRACE("CHalUAC10Variant::CreateOwnUnit10 subtype 0x%02X id %u status %x", d[2], d[3], status);
  }
  unit->Release();
  return status;
}

template <class T>
NTSTATUS MakeInput(CHalUAC10* hal, ULONG tag, const UCHAR* d) {
  return Make<T>(hal, tag, d, [d](T* t, PAUDIOHAL h) { return t->InitInputTerminal10(d, h, h); });
}

template <class T>
NTSTATUS MakeChipInput(CHalUAC10* hal, ULONG tag, const UCHAR* d) {
  return Make<T>(hal, tag, d, [d](T* t, PAUDIOHAL h) { return t->Init(d, h, h); });
}

template <class T>
NTSTATUS MakePlainOutput(CHalUAC10* hal, ULONG tag, const UCHAR* d) {
  return Make<T>(hal, tag, d, [d](T* t, PAUDIOHAL h) { return t->InitOutputTerminal10(d, h, h); });
}

template <class T>
NTSTATUS MakeLevelFeature(CHalUAC10* hal, ULONG tag, const UCHAR* d) {
  return Make<T>(hal, tag, d, [d](T* t, PAUDIOHAL h) { return t->Init(d, h, h); });
}

template <class T>
NTSTATUS MakeFeature10(CHalUAC10* hal, ULONG tag, const UCHAR* d) {
  return Make<T>(hal, tag, d, [d](T* t, PAUDIOHAL h) { return t->InitFeatureUnit10(d, h, h); });
}

// The Cedar, Hazel and Larch output terminals: the (type, DSP flag) their parser
// passes, or a refusal.
// The Hazel parser also sets RenderChannelCount: 2 after a headphone terminal, 8
// after a speaker terminal.
template <class T>
NTSTATUS MakeChipOutput(CHalUAC10* hal, ULONG tag, const UCHAR* d, bool hazel, PBOOLEAN handled,
                        HAL_RENDER_CHANNELS* channels = nullptr) {
  ULONG type = 0;
  ULONG dsp = 0;
  LONG renderChannels = 0;
  switch (TerminalTypeOf(d)) {
    case kHeadphones:
      type = kHp;
      dsp = hazel ? 0 : 1;
      renderChannels = 2;
      break;
    case kSpeaker:
      type = kSpk;
      dsp = 1;
      renderChannels = 8;
      break;
    case kHeadset:
      if (hazel) return STATUS_UNSUCCESSFUL;
      type = kHeadSetType;
      break;
    case kStreaming:
      *handled = FALSE;
      return STATUS_SUCCESS;
    default:
      USB_TRACE("CHalUAC10Variant::CreateOwnUnit10 output terminal %u type 0x%04X is not taken", d[3],
                TerminalTypeOf(d));
      return STATUS_UNSUCCESSFUL;
  }
  return Make<T>(
      hal, tag, d, [d, type, dsp](T* t, PAUDIOHAL h) { return t->Init(d, h, h, type, dsp); },
      hazel ? channels : nullptr, renderChannels);
}

// CHalBirch's rows.
NTSTATUS CreateBirchUnit(CHalBirch* birch, const UCHAR* d, PBOOLEAN Handled) {
  PAGED_CODE();
  IBirchChipAccess* chip = birch;
  const UCHAR subtype = d[2];
  const UCHAR id = d[3];
  const ULONG ids = (static_cast<ULONG>(birch->VendorId()) << 16) | birch->ProductId();
  if (subtype == USB_AUDIO_AC_INPUT_TERMINAL) return MakeInput<CUSBBirchInputTerminalUnit>(birch, TAG_BIRCH, d);
  if (subtype == USB_AUDIO_AC_OUTPUT_TERMINAL && id == BIRCH_OUTPUT_TERMINAL_ID) {
    const BIRCH_FEATURE_SWITCHES& s = birch->Switches();
    return Make<CRhuneBirchOutputTerminalUnit>(birch, TAG_BIRCH, d, [&](CRhuneBirchOutputTerminalUnit* t, PAUDIOHAL h) {
      return t->Init(d, h, h, chip, s.SupportSpdifOut ? TRUE : FALSE, s.SupportHPOut ? TRUE : FALSE,
                     s.Disable8ChOutSupported ? FALSE : TRUE);
    });
  }
  if (subtype == USB_AUDIO_AC_SELECTOR_UNIT) {
    return Make<CUSBBirchSelectorUnit>(birch, TAG_BIRCH, d, [d](CUSBBirchSelectorUnit* t, PAUDIOHAL h) {
      return t->InitSelectorUnit10(d, h, h);
    });
  }
  if (subtype == USB_AUDIO_AC_FEATURE_UNIT) {
    switch (id) {
      case 13:
        return Make<CUSBBirchFeatureUnitA>(birch, TAG_BIRCH, d,
                                           [&](CUSBBirchFeatureUnitA* t, PAUDIOHAL h) { return t->Init(d, h, h, chip); });
      case 16:
        return Make<CUSBBirchFeatureUnitB>(birch, TAG_BIRCH, d,
                                           [d](CUSBBirchFeatureUnitB* t, PAUDIOHAL h) { return t->Init(d, h, h); });
      case 11:
        if (ids == 0x1E7D3750) return MakeFeature10<CUSBBirchFeatureUnitG>(birch, TAG_BIRCH, d);
        return MakeFeature10<CUSBBirchFeatureUnitC>(birch, TAG_BIRCH, d);
      case 9:
        return MakeFeature10<CUSBBirchFeatureUnitC>(birch, TAG_BIRCH, d);
      case 2:
      case 8:
      case 15:
        if (ids == 0x0D8C0053) {
          return Make<CUSBBirchFeatureUnitE>(birch, TAG_BIRCH, d,
                                             [d](CUSBBirchFeatureUnitE* t, PAUDIOHAL h) { return t->Init(d, h, h); });
        }
        if (ids == 0x28DA268E) {
          return Make<CUSBBirchFeatureUnitF>(
              birch, TAG_BIRCH, d, [&](CUSBBirchFeatureUnitF* t, PAUDIOHAL h) { return t->Init(d, h, h, chip); });
        }
        return MakeFeature10<CUSBBirchFeatureUnitD>(birch, TAG_BIRCH, d);
      default:
        break;
    }
  }
  *Handled = FALSE;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CHalUAC10Variant::CreateOwnUnit10(const UCHAR* Descriptor, PBOOLEAN Handled) {
  PAGED_CODE();
  *Handled = FALSE;
  const Family family = FamilyOf(m_Traits ? m_Traits->Name : nullptr);
  if (family == Family::None || !Descriptor) {
    return STATUS_SUCCESS;
  }
  const UCHAR* d = Descriptor;
  const UCHAR subtype = d[2];
  const UCHAR id = d[3];
  const bool input = subtype == USB_AUDIO_AC_INPUT_TERMINAL;
  const bool output = subtype == USB_AUDIO_AC_OUTPUT_TERMINAL;
  const bool feature = subtype == USB_AUDIO_AC_FEATURE_UNIT;
  const bool microphone = input && TerminalTypeOf(d) == kMicrophone;
  *Handled = TRUE;
  switch (family) {
    case Family::Birch:
      if (auto* birch = dynamic_cast<CHalBirch*>(this)) return CreateBirchUnit(birch, d, Handled);
      break;
    case Family::Sorrel:
      if (input) return MakeInput<CUSBSorrelInputTerminalUnit>(this, TAG_SORL, d);
      if (output) return MakePlainOutput<CUSBSorrelOutputTerminalUnit>(this, TAG_SORL, d);
      if (feature && id == 9) return MakeLevelFeature<CUSBSorrelFeatureUnitA>(this, TAG_SORL, d);
      if (feature && id >= 10 && id <= 12) return MakeLevelFeature<CUSBSorrelFeatureUnitC>(this, TAG_SORL, d);
      if (feature && (id == 13 || id == 14)) return MakeLevelFeature<CUSBSorrelFeatureUnitB>(this, TAG_SORL, d);
      break;
    case Family::Juniper:
      if (input) return MakeInput<CUSBJuniperInputTerminalUnit>(this, TAG_JUNIPER, d);
      if (output) {
        // The Juniper parser's one vendor 0x1B1C quirk: its speaker terminal 6 is
        // headphones (terminal 16 stays as it is).
        UCHAR copy[255];
        const bool quirk = m_VendorId == kJuniperQuirkVendor && id == kJuniperQuirkTerminal && TerminalTypeOf(d) == kSpeaker;
        return MakePlainOutput<CUSBJuniperOutputTerminalUnit>(this, TAG_JUNIPER, quirk ? SpeakerAsHeadphones10(d, copy) : d);
      }
      if (feature && id == 9) return MakeLevelFeature<CUSBJuniperFeatureUnitA>(this, TAG_JUNIPER, d);
      if (feature && id == 10) return MakeLevelFeature<CUSBJuniperFeatureUnitC>(this, TAG_JUNIPER, d);
      if (feature && id == 13) return MakeLevelFeature<CUSBJuniperFeatureUnitB>(this, TAG_JUNIPER, d);
      break;
    case Family::Cedar:
      if (microphone) return MakeChipInput<CUSBCedarInputTerminal>(this, TAG_CEDAR, d);
      if (output) return MakeChipOutput<CUSBCedarOutputTerminal>(this, TAG_CEDAR, d, false, Handled);
      if (feature) return MakeFeature10<CUSBCedarFeatureUnit>(this, TAG_CEDAR, d);
      break;
    case Family::Hazel:
      if (microphone) return MakeChipInput<CUSBHazelInputTerminal>(this, TAG_HAZEL, d);
      if (output) {
        return MakeChipOutput<CUSBHazelOutputTerminal>(this, TAG_HAZEL, d, true, Handled,
                                                       &static_cast<CHalHazel*>(this)->RenderChannelCount());
      }
      break;
    case Family::Larch:
      if (microphone) return MakeChipInput<CUSBLarchInputTerminal>(this, TAG_LARCH, d);
      if (output) return MakeChipOutput<CUSBLarchOutputTerminal>(this, TAG_LARCH, d, false, Handled);
      if (feature) return MakeFeature10<CUSBLarchFeatureUnit>(this, TAG_LARCH, d);
      break;
    case Family::KVMaple:
    case Family::MapleSelector:
      if (microphone) return MakeChipInput<CUSBMapleInputTerminal>(this, TAG_MAPL, d);
      if (output && (TerminalTypeOf(d) == kSpeaker || TerminalTypeOf(d) == kHeadphones)) {
        const BOOLEAN headphones = TerminalTypeOf(d) == kHeadphones ? TRUE : FALSE;
        return Make<CUSBMapleOutputTerminal>(this, TAG_MAPL, d, [d, headphones](CUSBMapleOutputTerminal* t, PAUDIOHAL h) {
          return t->Init(d, h, h, FALSE, headphones);
        });
      }
      if (feature && id == 2) {
        return Make<CKVMapleFeatureUnit>(this, TAG_MAPL, d,
                                         [d](CKVMapleFeatureUnit* t, PAUDIOHAL h) { return t->Init(d, h, h); });
      }
      if (feature) return MakeFeature10<CUSBMapleFeatureUnit>(this, TAG_ASPN, d);
      if (family == Family::MapleSelector && subtype == USB_AUDIO_AC_SELECTOR_UNIT) {
        return Make<CUSBMapleSelectorUnit>(this, TAG_MAPL, d, [d](CUSBMapleSelectorUnit* t, PAUDIOHAL h) {
          return t->InitSelectorUnit10(d, h, h);
        });
      }
      break;
    case Family::Alder:
      if (microphone) return MakeChipInput<CUSBAlderInputTerminal>(this, TAG_ALDER, d);
      if (output && (TerminalTypeOf(d) == kSpeaker || TerminalTypeOf(d) == kHeadphones)) {
        const BOOLEAN headphones = TerminalTypeOf(d) == kHeadphones ? TRUE : FALSE;
        return Make<CUSBAlderOutputTerminal>(this, TAG_ALDER, d, [d, headphones](CUSBAlderOutputTerminal* t, PAUDIOHAL h) {
          return t->Init(d, h, h, FALSE, headphones);
        });
      }
      break;
    case Family::Maple:
      if (feature) return MakeFeature10<CUSBMapleFeatureUnit>(this, TAG_ASPN, d);
      break;
    case Family::Olive:
    case Family::TandiOlive:
    case Family::OliveB:
      if (microphone) return MakeChipInput<CUSBOliveInputTerminalUnit>(this, TAG_OLVN, d);
      if (output && (TerminalTypeOf(d) == kHeadphones || (family == Family::OliveB && TerminalTypeOf(d) == kSpeaker))) {
        const ULONG type = TerminalTypeOf(d) == kHeadphones ? kHp : kSpk;
        return Make<CUSBOliveOutputTerminalUnit>(
            this, TAG_OLVN, d, [d, type](CUSBOliveOutputTerminalUnit* t, PAUDIOHAL h) { return t->Init(d, h, h, type, 1); },
            &static_cast<CHalOliveFamily*>(this)->RenderChannelCount(), 8);
      }
      if (feature && family == Family::TandiOlive) return MakeFeature10<CUSBTandiOliveFeatureUnit>(this, TAG_OLVN, d);
      if (feature) return MakeFeature10<CUSBKVOliveFeatureUnit>(this, TAG_OLVN, d);
      break;
    case Family::MirroweOlive:
      if (microphone) return MakeChipInput<CUSBMirroweOliveInputTerminalUnit>(this, TAG_OLVN, d);
      if (output && TerminalTypeOf(d) == kHeadphones) {
        return Make<CUSBMirroweOliveOutputTerminalUnit>(
            this, TAG_OLVN, d, [d](CUSBMirroweOliveOutputTerminalUnit* t, PAUDIOHAL h) { return t->Init(d, h, h, kHp, 1); },
            &static_cast<CHalOliveFamily*>(this)->RenderChannelCount(), 8);
      }
      break;
    default:
      break;
  }
  *Handled = FALSE;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CHalUAC10Variant::UsbParseAudioControl10Interface(const UCHAR* Interface, ULONG Length) {
  PAGED_CODE();
  const NTSTATUS status = CHalUAC10::UsbParseAudioControl10Interface(Interface, Length);
  USB_TRACE("%s::UsbParseAudioControl10Interface status %x", m_Traits && m_Traits->Name ? m_Traits->Name : "CHalUAC10Variant",
            status);
  return status;
}

BOOLEAN CHalUAC10Variant::RefusesUnknownSources10() {
  return FamilyOf(m_Traits ? m_Traits->Name : nullptr) == Family::Birch ? TRUE : FALSE;
}

// The audio-streaming walk's departures, per hardware-abstraction class:
//
//   class                 render engine                          capture engine     render channels
//   CHalBirch             Birch (with the chip access)           -                  the descriptor's
//   CHalSorrel, Juniper   -                                      -                  the descriptor's
//   CHalAlder             Alder                                  -                  8
//   CHalMaple, KVMaple
//   family                Maple                                  -                  8
//   CHalCedar, B, C       Cedar                                  Cedar              8
//   CHalHazel             Cedar when RenderChannelCount is 8     -                  RenderChannelCount
//   CHalLarchA .. F       Cedar when RenderChannelCount is 8     Larch              RenderChannelCount
//   CHalOlive, OliveB,
//   CHalTandiOlive        Olive when RenderChannelCount is 8     Olive              RenderChannelCount
//   CHalMirroweOlive      Olive when RenderChannelCount is 8     -                  RenderChannelCount
//
// The controllers' render engines take the 8-channel formats, run the effect units on
// them and send the device the first two channels.
namespace {

constexpr UCHAR kControllerChannels = 8;

const HAL_RENDER_CHANNELS* RenderChannelsOf(CHalUAC10Variant* hal) {
  if (auto* hazel = dynamic_cast<CHalHazel*>(hal)) return &hazel->RenderChannelCount();
  if (auto* larch = dynamic_cast<CHalLarchA*>(hal)) return &larch->RenderChannelCount();
  if (auto* olive = dynamic_cast<CHalOliveFamily*>(hal)) return &olive->RenderChannelCount();
  return nullptr;
}

bool RendersEight(CHalUAC10Variant* hal) {
  const HAL_RENDER_CHANNELS* channels = RenderChannelsOf(hal);
  return channels && channels->Count == kControllerChannels;
}

template <class T>
NTSTATUS NewEngine(ULONG tag, UCHAR number, ULONG link, CUSBStreamEngine** engine) {
  *engine = new (NonPagedPoolNx, tag) T(nullptr, number, link);
  if (!*engine) return STATUS_INSUFFICIENT_RESOURCES;
  (*engine)->AddRef();
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CHalUAC10Variant::CreateOwnEngine10(ULONG EngineType, UCHAR InterfaceNumber, ULONG LinkId,
                                             CUSBStreamEngine** Engine, PVOID* Context) {
  PAGED_CODE();
  *Engine = nullptr;
  *Context = nullptr;
  const Family family = FamilyOf(m_Traits ? m_Traits->Name : nullptr);
  const bool render = EngineType == STREAM_ENGINE_RENDER;
  const UCHAR n = InterfaceNumber;
  const ULONG l = LinkId;
  switch (family) {
    case Family::Birch:
      if (auto* birch = dynamic_cast<CHalBirch*>(this); birch && render) {
        *Context = static_cast<IBirchChipAccess*>(birch);
        return NewEngine<CUSBBirchRender>(TAG_BIRCH, n, l, Engine);
      }
      break;
    case Family::Alder:
      if (render) return NewEngine<CUSBAlderRender>(TAG_UAC1, n, l, Engine);
      break;
    case Family::Maple:
    case Family::KVMaple:
    case Family::MapleSelector:
      if (render) return NewEngine<CUSBMapleRender>(TAG_UAC1, n, l, Engine);
      break;
    case Family::Cedar:
      *Context = static_cast<PAUDIOHAL>(this);
      if (render) return NewEngine<CUSBCedarRender>(TAG_CEDAR, n, l, Engine);
      return NewEngine<CUSBCedarCapture>(TAG_CEDAR, n, l, Engine);
    case Family::Hazel:
    case Family::Larch: {
      const ULONG tag = family == Family::Hazel ? TAG_HAZEL : TAG_LARCH;
      *Context = static_cast<PAUDIOHAL>(this);
      if (render && RendersEight(this)) return NewEngine<CUSBCedarRender>(tag, n, l, Engine);
      if (!render && family == Family::Larch) return NewEngine<CUSBLarchCapture>(tag, n, l, Engine);
      break;
    }
    case Family::Olive:
    case Family::TandiOlive:
    case Family::OliveB:
    case Family::MirroweOlive:
      if (render && RendersEight(this)) return NewEngine<CUSBOliveRender>(TAG_UAC1, n, l, Engine);
      if (!render && family != Family::MirroweOlive) return NewEngine<CUSBOliveCapture>(TAG_UAC1, n, l, Engine);
      break;
    default:
      break;
  }
  *Context = nullptr;
  return STATUS_SUCCESS;
}

UCHAR CHalUAC10Variant::RenderFormatChannels10(UCHAR DescriptorChannels) {
  switch (FamilyOf(m_Traits ? m_Traits->Name : nullptr)) {
    case Family::Alder:
    case Family::Maple:
    case Family::KVMaple:
    case Family::MapleSelector:
    case Family::Cedar:
      return kControllerChannels;
    case Family::Hazel:
    case Family::Larch:
    case Family::Olive:
    case Family::TandiOlive:
    case Family::OliveB:
    case Family::MirroweOlive:
      if (const HAL_RENDER_CHANNELS* channels = RenderChannelsOf(this)) return channels->FormatChannels(DescriptorChannels);
      break;
    default:
      break;
  }
  return DescriptorChannels;
}
