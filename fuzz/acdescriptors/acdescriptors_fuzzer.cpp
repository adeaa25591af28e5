// Feeds arbitrary bytes through the check of class-specific audio descriptors, as
// the descriptors that follow an audio interface. The first byte picks the
// interface: its subclass (control or streaming) and revision (1.0, 2.0 or one the
// driver does not know). The buffer is exactly as long as the input, so a read past
// any descriptor is caught by the address sanitizer. Every descriptor handed on
// must lie inside the buffer and carry a length of at least 2; the same bytes are
// also walked as a whole configuration.
//
// UAC 1.0 feature units that pass are fed to the channel addressing, and every UAC
// 1.0 unit and terminal that passes is built by its class's descriptor initialiser
// (feature, selector and mixer units, input and output terminals) against a device
// that answers every request from the input's own bytes (values, ranges of any
// sign, the vendor block's stated length, jack and type lists, short answers and
// failures); the logical units built are then set, restored, updated and given a
// new terminal type. With the first byte's upper four bits naming a controller
// family (1 Cedar, 2 Hazel, 3 Larch, 4 KVMaple, 5 Sorrel, 6 Juniper, 7 Birch, 8 the
// Maple selector's editions, 9 Alder with the Maple feature unit, 10 Olive, 11 the
// Mirrowe Olive edition, 12 the Tandi Olive edition), the UAC 1.0 descriptors are
// built by that family's own terminal, feature and selector classes instead, with
// their effect units switched and given parameters, their value arrays (the Alder
// speaker layout) written at both ends of the range, and their terminals' jack
// tables read (the Birch classes: the output terminal with its three flags from the
// unit id's low bits, the selector, and the seven feature-unit variants by the unit
// id, against chip registers that take every write; their forced mute set and
// cleared); with 13 (Rowan) UAC 2.0 output terminals are the Rowan class. Logical
// units on a packet path process an 8-channel PCM packet and an interleaved one. The UAC 2.0 units and terminals that pass (feature, clock
// source, selector, mixer and extension units, input and output terminals) are built
// the same way by their own initialisers. Everything built is released again and
// the pool must be back where it was.
#include <ntddk.h>
#include <usb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "AudioHal.h"
#include "IUSBDev.h"
#include "ObjectList.h"
#include "PoolTags.h"
#include "USB10FeatureAddressing.h"
#include "USBDescriptorValidate.h"
#include "USBUAUnitAlder.h"
#include "USBUAUnitBirch.h"
#include "USBUAUnitBirchFeature.h"
#include "USBUAUnitChipFeature.h"
#include "USBUAUnitChipTerminal.h"
#include "USBUAUnitKVOlive.h"
#include "USBUAUnitRowan.h"
#include "USBUAUnitFeature.h"
#include "USBUAUnitLevel.h"
#include "USBUAUnitMixer10.h"
#include "USBUAUnitSelector10.h"
#include "USBUAUnitSwitch.h"
#include "USBUAUnitTerminal10.h"
#include "USBUAUnitClockSource20.h"
#include "USBUAUnitFeature20.h"
#include "USBUAUnitMixer20.h"
#include "USBUAUnitSelector20.h"
#include "USBUAUnitTerminal20.h"
#include "km/testapi.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr ULONG kFuzzTag = km::test::MakeTag("Fuzz");

// Answers every URB from a ring of the input's bytes: the first byte of a turn
// decides failure (0xFF), a short answer (0xFE) or a full one; the data follows.
class FuzzUsbDev : public IUSBDev {
 public:
  FuzzUsbDev(const UCHAR* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUSBDev) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IUSBDev*>(this);
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(PUSB_CONFIGURATION_DESCRIPTOR) GetConfigurationDescriptor() override { return nullptr; }
  STDMETHODIMP_(USBD_CONFIGURATION_HANDLE) GetConfigurationHandle() override { return nullptr; }
  STDMETHODIMP_(UCHAR) GetAudioInterfaceNumber() override { return 0; }
  STDMETHODIMP_(NTSTATUS) SetDeviceActive(UCHAR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) CallLowerDriver(PIRP) override { return STATUS_NOT_SUPPORTED; }
  STDMETHODIMP_(NTSTATUS) SendIrpWithTimeout(PURB urb) override {
    Check(++requests_ < 100000);
    auto& r = urb->UrbControlVendorClassRequest;
    const UCHAR mode = Next();
    if (mode == 0xFF) return STATUS_UNSUCCESSFUL;
    if (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) {
      Check(r.TransferBuffer != nullptr || r.TransferBufferLength == 0);
      ULONG length = r.TransferBufferLength;
      if (mode == 0xFE && length > 0) length = Next() % length;
      auto* out = static_cast<PUCHAR>(r.TransferBuffer);
      for (ULONG i = 0; i < length; ++i) out[i] = Next();
      r.TransferBufferLength = length;
    } else if (r.TransferBufferLength) {
      // Touch every byte the driver says it sends.
      const auto* in = static_cast<const UCHAR*>(r.TransferBuffer);
      UCHAR sum = 0;
      for (ULONG i = 0; i < r.TransferBufferLength; ++i) sum = static_cast<UCHAR>(sum + in[i]);
      (void)sum;
    }
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetCurrentFrameNumber(PULONG frame) override {
    *frame = 0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(PIRP) AllocateIrp() override { return nullptr; }
  STDMETHODIMP_(NTSTATUS) FreeIrp(PIRP) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(BOOLEAN) IsHighSpeed() override { return FALSE; }
  STDMETHODIMP_(BOOLEAN) CheckPortStatus() override { return FALSE; }
  STDMETHODIMP_(BOOLEAN) CyclePort() override { return FALSE; }
  STDMETHODIMP_(PDEVICE_OBJECT) GetLowerDevice() override { return nullptr; }
  STDMETHODIMP_(LONG) AcquireIoReference() override { return 1; }
  STDMETHODIMP_(LONG) ReleaseIoReference() override { return 0; }
  STDMETHODIMP_(NTSTATUS) UsbCreateUSBHal() override { return STATUS_NOT_SUPPORTED; }

 private:
  UCHAR Next() { return size_ ? bytes_[position_++ % size_] : 0; }

  const UCHAR* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
  int requests_ = 0;
};

// A HAL that reaches the device above, as the USB HALs do.
class FuzzHal : public CAudioHal {
 public:
  FuzzHal(PUNKNOWN outer, IUSBDev* device) : CAudioHal(outer), device_(device) {}
  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUSBDev)) return device_->QueryInterface(iid, object);
    return CAudioHal::NonDelegatingQueryInterface(iid, object);
  }
  // The unit list CAudioHal::Init would make, without the named callback object Init
  // also creates (it outlives the HAL and would pile up over a run).
  bool PrepareUnitList() {
    m_UnitList = new (NonPagedPoolNx, TAG_HALB) CObjectList();
    return m_UnitList != nullptr;
  }

 private:
  IUSBDev* device_;
};

// A UAC 1.0 feature unit that passed is addressed for every control and channel,
// from a copy exactly bLength long: nothing may be read past it.
void AddressFeatureUnit(const UCHAR* d) {
  std::unique_ptr<UCHAR[]> copy(new UCHAR[d[0]]);
  std::memcpy(copy.get(), d, d[0]);
  for (ULONG control = 1; control <= 12; ++control) {
    ULONG n = 0;
    if (NT_SUCCESS(USB10FeatureChannelCount(copy.get(), nullptr, control, &n))) Check(n > 0 && n < 256);
    for (ULONG channel = 0; channel < 10; ++channel) {
      USHORT value = 0;
      if (NT_SUCCESS(USB10FeatureAddress(copy.get(), nullptr, control, channel, &value))) {
        Check((value >> 8) == control && channel < n);
      }
    }
  }
}

// Every logical unit a builder made, driven through its setters and device paths.
void DriveUnits(CUSBUnit* owner) {
  ULONG count = 0;
  if (!NT_SUCCESS(owner->GetUnitCount(&count))) return;
  static const LONG kLevels[] = {0, -1, 0x7FFFFFFF, static_cast<LONG>(0x80000000u), -10 * 65536, 3 * 65536};
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT unit = nullptr;
    Check(NT_SUCCESS(owner->GetUnitAt(i, &unit)) && unit != nullptr);
    PVOID face = nullptr;
    if (NT_SUCCESS(unit->QueryInterface(IID_IOnOffControl, &face))) {
      auto* onOff = static_cast<PONOFFCONTROL>(face);
      ULONG channels = 0;
      onOff->GetNumOfSupportOnOffChannel(&channels);
      for (ULONG c = 0; c <= channels; ++c) onOff->SetChannelValue(c, static_cast<UCHAR>(c & 1));
      onOff->Release();
    }
    if (NT_SUCCESS(unit->QueryInterface(IID_IVolumeControl, &face))) {
      auto* level = static_cast<PVOLUMECONTROL>(face);
      ULONG channels = 0;
      level->GetNumOfSupportVolumeChannel(&channels);
      for (ULONG c = 0; c <= channels; ++c) {
        for (LONG v : kLevels) level->SetVolumeValue(c, v);
        LONG v = 0;
        level->GetVolumeValue(c, &v);
      }
      level->SetVolumeValue(USB_LEVEL_ALL_CHANNELS, -65536);
      level->Release();
    }
    if (NT_SUCCESS(unit->QueryInterface(IID_IClockControl, &face))) {
      auto* clock = static_cast<PCLOCKCONTROL>(face);
      ULONG rate = 0;
      UCHAR valid = 0;
      clock->GetCurrentSampleRate(&rate);
      clock->SetCurrentSampleRate(48000);
      clock->IsClockValid(&valid);
      clock->Release();
    }
    if (NT_SUCCESS(unit->QueryInterface(IID_IUSBTypeChangeSink, &face))) {
      static_cast<PUSBTYPECHANGESINK>(face)->NotifyTypeChange(2, nullptr);
      static_cast<PUSBTYPECHANGESINK>(face)->Release();
    }
    if (NT_SUCCESS(unit->QueryInterface(IID_IEffectControl, &face))) {
      auto* effect = static_cast<PEFFECTCONTROL>(face);
      static const LONG kParams[][2] = {{0, 0}, {2, 1}, {7, 1}, {1, 2}, {-1, 5}};
      effect->SetEffectEnable(1);
      for (const auto& p : kParams) effect->SetParamValue(0, 2, p);
      effect->SetParamValue(1, 1, kParams[3] + 1);
      LONG values[2] = {};
      effect->GetParamValue(0, 2, values);
      effect->SetEffectEnable(0);
      effect->Release();
    }
    if (NT_SUCCESS(unit->QueryInterface(IID_IValueArrayControl, &face))) {
      auto* values = static_cast<PVALUEARRAYCONTROL>(face);
      static const LONG kValues[] = {1, LONG(0x80000000u), 0x7FFFFFFF, 0, -1, 190};
      values->SetValues(0, 6, kValues);
      values->SetValues(11, 6, kValues);
      values->SetValues(16, 2, kValues);
      LONG read[17] = {};
      values->GetValues(0, 17, read);
      values->Release();
    }
    if (NT_SUCCESS(unit->QueryInterface(IID_IStreamControl, &face))) {
      auto* control = static_cast<PSTREAMCONTROL>(face);
      static float samples[8][16];
      float* buffers[8];
      for (int c = 0; c < 8; ++c) buffers[c] = samples[c];
      WAVEFORMATEXTENSIBLE format = {};
      format.Format.wFormatTag = WAVE_FORMAT_PCM;
      format.Format.nChannels = 8;
      format.Format.nBlockAlign = 16;
      control->Process(&format, buffers, 16);
      format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
      format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
      format.Format.nChannels = 2;
      format.Format.nBlockAlign = 8;
      control->Process(&format, samples, 16);
      control->Release();
    }
    unit->Restore(i, nullptr);
    unit->Update(i, nullptr);
  }
}

// The Birch units' chip registers: every write taken.
class FuzzChip : public IBirchChipAccess {
 public:
  NTSTATUS WriteChipRegister(ULONG Register, USHORT, USHORT) override {
    return Register < 6 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  }
};
FuzzChip g_chip;

// A terminal's jack descriptions at every type index it has and one past, with
// buffers of no, one and four records, and its types set in turn.
void DriveTerminal(CUSBUnit* owner) {
  PVOID face = nullptr;
  if (!NT_SUCCESS(owner->QueryInterface(IID_ITerminalControl, &face))) return;
  auto* terminal = static_cast<PTERMINALCONTROL>(face);
  ULONG types = 0;
  terminal->GetTerminalTypeCount(&types);
  Check(types <= MAX_TERMINAL_TYPES);
  JACK_RECORD jacks[4] = {};
  for (ULONG index = 0; index <= types; ++index) {
    ULONG count = 0;
    terminal->GetJackCount(&count, index);
    for (ULONG bytes : {0u, ULONG(sizeof(JACK_RECORD)), ULONG(sizeof(jacks))}) {
      terminal->GetJackDescription(bytes, jacks, index);
    }
  }
  for (ULONG type : {1u, 2u, 7u, 14u}) terminal->SetTerminalTypeValue(type);
  terminal->Release();
}

typedef NTSTATUS (CUSBUnit::*PDESCRIPTOR_INITIALISER)(const UCHAR*, PVOID, PAUDIOHAL);

// Builds the USB unit object of class T from a copy of the descriptor exactly
// bLength long, drives its logical units and releases everything.
template <class T, class Initialise>
void BuildWith(const UCHAR* d, Initialise initialise, const UCHAR* answers, std::size_t answerSize) {
  const std::size_t pool = km::test::PoolBlocks();
  {
    std::unique_ptr<UCHAR[]> copy(new UCHAR[d[0]]);
    std::memcpy(copy.get(), d, d[0]);
    FuzzUsbDev device(answers, answerSize);
    auto* hal = new (NonPagedPoolNx, kFuzzTag) FuzzHal(nullptr, &device);
    Check(hal != nullptr);
    hal->GetNonDelegatingUnknown()->AddRef();
    if (hal->PrepareUnitList()) {
      auto* unit = new (NonPagedPoolNx, kFuzzTag) T(nullptr, 0);
      Check(unit != nullptr);
      unit->GetNonDelegatingUnknown()->AddRef();
      CUSBUnit* owner = unit;
      if (NT_SUCCESS(initialise(unit, copy.get(), static_cast<PAUDIOHAL>(hal)))) {
        Check(owner->GetUnitId() == d[3]);
        DriveUnits(owner);
        DriveTerminal(owner);
        // Changes the device reports: mute, volume, connector, terminal type, the
        // second volume and a control nobody follows.
        for (ULONG control : {1u, 2u, 8u, 0x82u, 0x90u}) {
          ULONG id = 0;
          owner->CheckUpdateUnit(control, 0, &id);
        }
      }
      unit->GetNonDelegatingUnknown()->Release();
    }
    hal->GetNonDelegatingUnknown()->Release();
  }
  Check(km::test::PoolBlocks() == pool);
}

template <class T>
void BuildUnit(const UCHAR* d, PDESCRIPTOR_INITIALISER initialise, const UCHAR* answers, std::size_t answerSize) {
  BuildWith<T>(
      d, [initialise](T* unit, const UCHAR* copy, PAUDIOHAL hal) { return (unit->*initialise)(copy, hal, hal); },
      answers, answerSize);
}

// The controllers' own classes, with the arguments their parsers pass.
template <class T>
void BuildChipInput(const UCHAR* d, std::size_t answerSize) {
  BuildWith<T>(d, [](T* unit, const UCHAR* copy, PAUDIOHAL hal) { return unit->Init(copy, hal, hal); }, d, answerSize);
}
template <class T>
void BuildChipOutput(const UCHAR* d, std::size_t answerSize) {
  // Headphones with the DSP unit, speakers with it, a headset without, by the id.
  static const ULONG kTypes[][2] = {{2, 1}, {1, 1}, {14, 0}};
  const auto& pick = kTypes[d[3] % 3];
  BuildWith<T>(
      d, [&pick](T* unit, const UCHAR* copy, PAUDIOHAL hal) { return unit->Init(copy, hal, hal, pick[0], pick[1]); },
      d, answerSize);
}
template <class A, class B, class C>
void BuildLevelFeature(const UCHAR* d, std::size_t answerSize) {
  auto init = [](auto* unit, const UCHAR* copy, PAUDIOHAL hal) { return unit->Init(copy, hal, hal); };
  switch (d[3] % 3) {
    case 0: BuildWith<A>(d, init, d, answerSize); break;
    case 1: BuildWith<B>(d, init, d, answerSize); break;
    default: BuildWith<C>(d, init, d, answerSize); break;
  }
}

// The UAC 1.0 builders of controller family Family (0: the shared classes).
bool BuildChip(const UCHAR* d, std::size_t answerSize, unsigned family) {
  const UCHAR subtype = d[2];
  switch (family) {
    case 1:
    case 2:
    case 3:
      if (subtype == 0x02) {
        if (family == 1) BuildChipInput<CUSBCedarInputTerminal>(d, answerSize);
        if (family == 2) BuildChipInput<CUSBHazelInputTerminal>(d, answerSize);
        if (family == 3) BuildChipInput<CUSBLarchInputTerminal>(d, answerSize);
        return true;
      }
      if (subtype == 0x03) {
        if (family == 1) BuildChipOutput<CUSBCedarOutputTerminal>(d, answerSize);
        if (family == 2) BuildChipOutput<CUSBHazelOutputTerminal>(d, answerSize);
        if (family == 3) BuildChipOutput<CUSBLarchOutputTerminal>(d, answerSize);
        return true;
      }
      if (subtype == 0x06 && family != 2) {
        if (family == 1) BuildUnit<CUSBCedarFeatureUnit>(d, &CUSBUnit::InitFeatureUnit10, d, answerSize);
        if (family == 3) BuildUnit<CUSBLarchFeatureUnit>(d, &CUSBUnit::InitFeatureUnit10, d, answerSize);
        return true;
      }
      return false;
    case 4:
    case 8:
      if (subtype == 0x02) {
        BuildChipInput<CUSBMapleInputTerminal>(d, answerSize);
        return true;
      }
      if (subtype == 0x03) {
        const BOOLEAN spdif = d[3] & 1, headphones = (d[3] >> 1) & 1;
        BuildWith<CUSBMapleOutputTerminal>(
            d,
            [spdif, headphones](CUSBMapleOutputTerminal* unit, const UCHAR* copy, PAUDIOHAL hal) {
              return unit->Init(copy, hal, hal, spdif, headphones);
            },
            d, answerSize);
        return true;
      }
      if (subtype == 0x06) {
        BuildChipInput<CKVMapleFeatureUnit>(d, answerSize);
        return true;
      }
      if (subtype == 0x05 && family == 8) {
        BuildUnit<CUSBMapleSelectorUnit>(d, &CUSBUnit::InitSelectorUnit10, d, answerSize);
        return true;
      }
      return false;
    case 5:
    case 6:
      if (subtype == 0x02) {
        if (family == 5) BuildUnit<CUSBSorrelInputTerminalUnit>(d, &CUSBUnit::InitInputTerminal10, d, answerSize);
        if (family == 6) BuildUnit<CUSBJuniperInputTerminalUnit>(d, &CUSBUnit::InitInputTerminal10, d, answerSize);
        return true;
      }
      if (subtype == 0x03) {
        if (family == 5) BuildUnit<CUSBSorrelOutputTerminalUnit>(d, &CUSBUnit::InitOutputTerminal10, d, answerSize);
        if (family == 6) BuildUnit<CUSBJuniperOutputTerminalUnit>(d, &CUSBUnit::InitOutputTerminal10, d, answerSize);
        return true;
      }
      if (subtype == 0x06) {
        if (family == 5) BuildLevelFeature<CUSBSorrelFeatureUnitA, CUSBSorrelFeatureUnitB, CUSBSorrelFeatureUnitC>(
            d, answerSize);
        if (family == 6) BuildLevelFeature<CUSBJuniperFeatureUnitA, CUSBJuniperFeatureUnitB, CUSBJuniperFeatureUnitC>(
            d, answerSize);
        return true;
      }
      return false;
    case 7:
      if (subtype == 0x02) {
        BuildUnit<CUSBBirchInputTerminalUnit>(d, &CUSBUnit::InitInputTerminal10, d, answerSize);
        return true;
      }
      if (subtype == 0x03) {
        const UCHAR flags = d[3];
        BuildWith<CRhuneBirchOutputTerminalUnit>(
            d,
            [flags](CRhuneBirchOutputTerminalUnit* unit, const UCHAR* copy, PAUDIOHAL hal) {
              return unit->Init(copy, hal, hal, &g_chip, flags & 1, (flags >> 1) & 1, (flags >> 2) & 1);
            },
            d, answerSize);
        return true;
      }
      if (subtype == 0x05) {
        BuildUnit<CUSBBirchSelectorUnit>(d, &CUSBUnit::InitSelectorUnit10, d, answerSize);
        return true;
      }
      if (subtype == 0x06) {
        auto plain = [](auto* unit, const UCHAR* copy, PAUDIOHAL hal) { return unit->Init(copy, hal, hal); };
        auto chip = [](auto* unit, const UCHAR* copy, PAUDIOHAL hal) { return unit->Init(copy, hal, hal, &g_chip); };
        switch (d[3] % 7) {
          case 0: BuildWith<CUSBBirchFeatureUnitA>(d, chip, d, answerSize); break;
          case 1: BuildWith<CUSBBirchFeatureUnitB>(d, plain, d, answerSize); break;
          case 2: BuildUnit<CUSBBirchFeatureUnitC>(d, &CUSBUnit::InitFeatureUnit10, d, answerSize); break;
          case 3: BuildUnit<CUSBBirchFeatureUnitD>(d, &CUSBUnit::InitFeatureUnit10, d, answerSize); break;
          case 4: BuildWith<CUSBBirchFeatureUnitE>(d, plain, d, answerSize); break;
          case 5: BuildWith<CUSBBirchFeatureUnitF>(d, chip, d, answerSize); break;
          default:
            BuildWith<CUSBBirchFeatureUnitG>(
                d,
                [](CUSBBirchFeatureUnitG* unit, const UCHAR* copy, PAUDIOHAL hal) {
                  NTSTATUS status = unit->InitFeatureUnit10(copy, hal, hal);
                  if (NT_SUCCESS(status)) {
                    unit->SetForcedMute(1);
                    unit->SetForcedMute(0);
                  }
                  return status;
                },
                d, answerSize);
            break;
        }
        return true;
      }
      return false;
    case 9:
      if (subtype == 0x02) {
        BuildChipInput<CUSBAlderInputTerminal>(d, answerSize);
        return true;
      }
      if (subtype == 0x03) {
        const BOOLEAN spdif = d[3] & 1, headphones = (d[3] >> 1) & 1;
        BuildWith<CUSBAlderOutputTerminal>(
            d,
            [spdif, headphones](CUSBAlderOutputTerminal* unit, const UCHAR* copy, PAUDIOHAL hal) {
              return unit->Init(copy, hal, hal, spdif, headphones);
            },
            d, answerSize);
        return true;
      }
      if (subtype == 0x06) {
        BuildUnit<CUSBMapleFeatureUnit>(d, &CUSBUnit::InitFeatureUnit10, d, answerSize);
        return true;
      }
      return false;
    case 10:
    case 11:
    case 12:
      if (subtype == 0x02) {
        if (family == 11) {
          BuildChipInput<CUSBMirroweOliveInputTerminalUnit>(d, answerSize);
        } else {
          BuildChipInput<CUSBOliveInputTerminalUnit>(d, answerSize);
        }
        return true;
      }
      if (subtype == 0x03) {
        if (family == 11) {
          BuildChipOutput<CUSBMirroweOliveOutputTerminalUnit>(d, answerSize);
        } else {
          BuildChipOutput<CUSBOliveOutputTerminalUnit>(d, answerSize);
        }
        return true;
      }
      if (subtype == 0x06 && family != 11) {
        if (family == 12) {
          BuildUnit<CUSBTandiOliveFeatureUnit>(d, &CUSBUnit::InitFeatureUnit10, d, answerSize);
        } else {
          BuildUnit<CUSBKVOliveFeatureUnit>(d, &CUSBUnit::InitFeatureUnit10, d, answerSize);
        }
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The UAC 1.0 unit builders by descriptor subtype; the device answers from the
// bytes from the descriptor on.
void Build(const UCHAR* d, std::size_t answerSize, unsigned family) {
  if (BuildChip(d, answerSize, family)) return;
  switch (d[2]) {
    case 0x02:
      BuildUnit<CUSB10InputTerminalUnit>(d, &CUSBUnit::InitInputTerminal10, d, answerSize);
      break;
    case 0x03:
      BuildUnit<CUSB10OutputTerminalUnit>(d, &CUSBUnit::InitOutputTerminal10, d, answerSize);
      break;
    case 0x04:
      BuildUnit<CUSB10MixerUnit>(d, &CUSBUnit::InitMixerUnit10, d, answerSize);
      break;
    case 0x05:
      BuildUnit<CUSB10SelectorUnit>(d, &CUSBUnit::InitSelectorUnit10, d, answerSize);
      break;
    case 0x06:
      BuildUnit<CUSB10FeatureUnit>(d, &CUSBUnit::InitFeatureUnit10, d, answerSize);
      break;
    default:
      break;
  }
}

// The UAC 2.0 unit builders by descriptor subtype.
void Build20(const UCHAR* d, std::size_t answerSize, unsigned family) {
  switch (d[2]) {
    case 0x02:
      BuildUnit<CUSB20InputTerminalUnit>(d, &CUSBUnit::InitInputTerminal20, d, answerSize);
      break;
    case 0x03:
      if (family == 13) {
        // The type the Rowan parsers pass: speakers, headphones or a communication
        // speaker, by the id.
        static const ULONG kRowanTypes[] = {1, 2, 19};
        const ULONG type = kRowanTypes[d[3] % 3];
        BuildWith<CUSBRowanOutputTerminal>(
            d,
            [type](CUSBRowanOutputTerminal* unit, const UCHAR* copy, PAUDIOHAL hal) {
              return unit->Init(copy, hal, hal, type);
            },
            d, answerSize);
        break;
      }
      BuildUnit<CUSB20OutputTerminalUnit>(d, &CUSBUnit::InitOutputTerminal20, d, answerSize);
      break;
    case 0x04:
      BuildUnit<CUSB20MixerUnit>(d, &CUSBUnit::InitMixerUnit20, d, answerSize);
      break;
    case 0x05:
      BuildUnit<CUSB20SelectorUnit>(d, &CUSBUnit::InitSelectorUnit20, d, answerSize);
      break;
    case 0x06:
      BuildUnit<CUSB20FeatureUnit>(d, &CUSBUnit::InitFeatureUnit20, d, answerSize);
      break;
    case 0x09:
      BuildUnit<CUSB20MixerUnit>(d, &CUSBUnit::InitExtensionUnit20, d, answerSize);
      break;
    case 0x0A:
      BuildUnit<CUSB20ClockSourceUnit>(d, &CUSBUnit::InitClockSource20, d, answerSize);
      break;
    default:
      break;
  }
}

struct Bounds {
  const UCHAR* begin;
  const UCHAR* end;
  ULONG visits;
  bool uac1Control;
  ULONG built;
  bool uac2Control;
  unsigned family;  // the controller family whose classes build UAC 1.0 units
};

VOID Visit(PVOID context, const UCHAR* d) {
  auto* b = static_cast<Bounds*>(context);
  Check(d >= b->begin && d + 2 <= b->end && d[0] >= 2 && d + d[0] <= b->end);
  Check(++b->visits <= 0x10000);
  if ((!b->uac1Control && !b->uac2Control) || d[1] != 0x24 || d[0] < 4) return;
  if (b->uac2Control) {
    if (b->built++ < 6) Build20(d, static_cast<std::size_t>(b->end - d), b->family);
    return;
  }
  if (d[2] == 0x06) AddressFeatureUnit(d);
  // A few units per input keep a run fast.
  if (b->built++ < 6) Build(d, static_cast<std::size_t>(b->end - d), b->family);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0xFFFF) return 0;
  static const UCHAR kProtocols[] = {0x00, 0x20, 0x30};
  USB_AUDIO_INTERFACE_INFO info = {0x1234, 0x5678, 0, static_cast<UCHAR>(1 + (data[0] & 1)),
                                   kProtocols[(data[0] >> 1) % 3]};
  const std::size_t length = size - 1;
  std::unique_ptr<UCHAR[]> buffer(new UCHAR[length ? length : 1]);
  if (length) std::memcpy(buffer.get(), data + 1, length);

  Bounds bounds = {buffer.get(), buffer.get() + length, 0, info.Subclass == 1 && info.Protocol == 0x00, 0,
                   info.Subclass == 1 && info.Protocol == 0x20, static_cast<unsigned>(data[0] >> 4)};
  ULONG consumed = 0;
  USBAudioValidateInterface(&info, buffer.get(), static_cast<ULONG>(length), Visit, &bounds, &consumed);
  Check(consumed <= length);

  bounds.visits = 0;
  bounds.uac1Control = false;  // the configuration walk mixes revisions
  bounds.uac2Control = false;
  USBAudioValidateConfiguration(info.VendorId, info.ProductId, buffer.get(), static_cast<ULONG>(length), Visit,
                                &bounds);
  // The traces of one input are not kept for the next: a growing trace ring would
  // make every input look like a leak to the fuzzer's leak check.
  km::test::ClearTraceRecords();
  return 0;
}
