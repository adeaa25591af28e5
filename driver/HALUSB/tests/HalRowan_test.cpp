// The Rowan hardware abstraction against the simulated Rowan device and variants of
// its descriptors: the probe's capability flags and missing IUsbAudioHal face, the
// render engine with its buffer count and its 8- or 2-channel formats, and the
// feature units with the surround-headphone units on unit 2.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "HalRowan.h"
#include "HalUAC20Fixture.h"
#include "USBStreamVariants.h"
#include "USBUAUnitFeatureRowan.h"
#include "USBUAUnitRowan.h"
#include "USBUAUnitTerminal20.h"
#include "USBUAUnitSurround.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/rowan_device.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;

class HalRowanTest : public usb_test::HalUAC20Fixture {
 protected:
  using Creator = NTSTATUS (*)(PUNKNOWN*, PUNKNOWN, USHORT, USHORT);
  // As PlugHal, with the Rowan class or another of its family.
  void PlugRowan(std::unique_ptr<AudioDevice> model, Creator create = CreateHalRowan) {
    const USHORT vendor = model->VendorId();
    const USHORT product = model->ProductId();
    const UCHAR control = model->AudioControlInterface();
    Plug(std::move(model), TRUE);
    Dev().SetAudioInterfaceNumber(control);
    outer_ = std::make_unique<usb_test::TestDeviceObject>(&Dev());
    ASSERT_EQ(create(&inner_, outer_.get(), vendor, product), STATUS_SUCCESS);
    outer_->inner_ = inner_;
    PVOID face = nullptr;
    ASSERT_EQ(inner_->QueryInterface(IID_IAudioHal, &face), STATUS_SUCCESS);
    uac_ = static_cast<CHalUAC20*>(static_cast<PAUDIOHAL>(face));
    outer_->Release();
  }
  void Drop() {
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
  CUSBStreamEngine* Engine(ULONG index) {
    PSTREAMENGINE engine = nullptr;
    if (!NT_SUCCESS(Audio()->GetStreamEngine(index, &engine)) || !engine) return nullptr;
    return static_cast<CUSBStreamEngine*>(engine);
  }
  // The logical units of USB unit Entity in the order they were made, as the kind
  // and, for the surround units, which member ("switch" or "headphone").
  std::vector<std::string> LogicalUnits(ULONG entity) {
    std::vector<std::string> made;
    PUSBUNIT unit = nullptr;
    if (!NT_SUCCESS(uac_->FindUsbUnitById(entity, &unit))) return made;
    auto* usb = static_cast<CUSBUnit*>(unit);
    ULONG count = 0;
    usb->GetUnitCount(&count);
    for (ULONG i = count; i-- > 0;) {
      PAUDIOUNIT logical = nullptr;
      if (!NT_SUCCESS(usb->GetUnitAt(i, &logical))) continue;
      const ULONG kind = logical->GetUnitType();
      if (kind == UnitKindEffect) {
        made.push_back(dynamic_cast<CUSB20ZorvSurroundSwitchUnit*>(logical) ? "switch" : "headphone");
      } else {
        made.push_back(kind == UnitKindMute ? "mute" : kind == UnitKindVolume ? "volume" : std::to_string(kind));
      }
    }
    return made;
  }
};

TEST_F(HalRowanTest, TheProbeSetsItsFlagsAndTheRenderEngineRunsFiveBuffersOfEightChannels) {
  PlugRowan(MakeRowanDevice());
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  PVOID face = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(inner_->QueryInterface(IID_IUsbAudioHal, &face), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(face, nullptr);
  HAL_CAPS caps = {};
  ASSERT_EQ(Audio()->GetHalCapsFor(STREAM_ENGINE_RENDER, 2, &caps), STATUS_SUCCESS);
  EXPECT_EQ(caps.Flags, CHalRowan::kCapsFlags & 0x23FE0FF);
  EXPECT_EQ(caps.AsioWord, 0u);

  ASSERT_EQ(Audio()->GetStreamEngineCount(), 1u);
  CUSBStreamEngine* render = Engine(0);
  ASSERT_NE(render, nullptr);
  EXPECT_NE(dynamic_cast<CRhuneRowanRender*>(render), nullptr);
  EXPECT_EQ(render->GetBufferCount(), 5u);
  const ULONG formats = render->GetNumOfSupportFormat();
  ASSERT_EQ(formats, 2u) << "44.1 and 48 kHz";
  for (ULONG i = 0; i < formats; ++i) {
    WAVEFORMATEXTENSIBLE f = {};
    ASSERT_EQ(render->GetSupportFormat(i, &f), STATUS_SUCCESS);
    EXPECT_EQ(f.Format.nChannels, 8u) << "the device's two channels are announced as eight";
    EXPECT_EQ(f.dwChannelMask, 0x63Fu);
    EXPECT_EQ(f.Format.nBlockAlign, 16u);
  }
  // Both surround units are on the render path, so the packet pass runs them.
  ULONG effects = 0;
  for (ULONG i = 0; i < render->GetUnitCount(); ++i) {
    PAUDIOUNIT unit = nullptr;
    if (NT_SUCCESS(render->GetUnit(i, &unit)) && unit->GetUnitType() == UnitKindEffect) ++effects;
  }
  EXPECT_EQ(effects, 2u);
}

// The input terminal behind the clock source is not the first unit made: the render
// formats announce two channels, whatever the descriptor says (eight here).
TEST_F(HalRowanTest, ALaterInputTerminalGetsTwoChannelFormats) {
  auto model = MakeUac2Device();
  model->SetString(0x32, u"Rowan");
  PlugRowan(std::move(model));
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  ASSERT_GE(Audio()->GetStreamEngineCount(), 1u);
  CUSBStreamEngine* render = Engine(0);
  ASSERT_EQ(render->GetEngineType(), static_cast<ULONG>(STREAM_ENGINE_RENDER));
  ASSERT_GT(render->GetNumOfSupportFormat(), 0u);
  for (ULONG i = 0; i < render->GetNumOfSupportFormat(); ++i) {
    WAVEFORMATEXTENSIBLE f = {};
    ASSERT_EQ(render->GetSupportFormat(i, &f), STATUS_SUCCESS);
    EXPECT_EQ(f.Format.nChannels, 2u);
    EXPECT_EQ(f.dwChannelMask, 0x3u);
    EXPECT_EQ(f.Format.nBlockAlign, 2u * f.Format.wBitsPerSample / 8);
  }
  CUSBStreamEngine* capture = Engine(1);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(dynamic_cast<CRhuneRowanRender*>(capture), nullptr);
}

// The family's output-terminal and feature-unit creators: a speaker, headphone or
// communication-speaker terminal is the Rowan class with the type its class passes
// (headphones are speakers but on the T40R), any other type the UAC 2.0 class; the
// feature unit is the Rowan one on every class.
TEST_F(HalRowanTest, EachClassMakesItsTerminalAndFeatureUnit) {
  const struct {
    const char* label;
    Creator create;
    bool keepsHeadphones;
  } classes[] = {{"CHalRowan", CreateHalRowan, false},
                 {"CHalZDLRowanWQX", CreateHalZDLRowanWQX, false},
                 {"CHalQLMRowanT40GRANDE", CreateHalQLMRowanT40GRANDE, false},
                 {"CHalQLMRowanT40R", CreateHalQLMRowanT40R, true}};
  const struct {
    USHORT usbType;
    ULONG type;  // 0: the UAC 2.0 class
    ULONG headphoneClassType;
  } types[] = {{kTermSpeaker, 1, 1}, {kTermHeadphones, 1, 2}, {0x0306, 19, 19}, {0x0304, 0, 0}};
  for (const auto& c : classes) {
    for (const auto& t : types) {
      SCOPED_TRACE(std::string(c.label) + " type " + std::to_string(t.usbType));
      PlugRowan(MakeRowanDevice(rowan::kVendorId, rowan::kProductId, t.usbType), c.create);
      ASSERT_EQ(InitHal(), STATUS_SUCCESS);
      PUSBUNIT unit = nullptr;
      ASSERT_EQ(uac_->FindUsbUnitById(rowan::kOutputTerminal, &unit), STATUS_SUCCESS);
      auto* terminal = dynamic_cast<CUSBRowanOutputTerminal*>(unit);
      if (t.type == 0) {
        EXPECT_TRUE(typeid(*unit) == typeid(CUSB20OutputTerminalUnit)) << typeid(*unit).name();
      } else {
        ASSERT_NE(terminal, nullptr) << typeid(*unit).name();
        ULONG current = 0;
        EXPECT_EQ(terminal->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
        EXPECT_EQ(current, c.keepsHeadphones ? t.headphoneClassType : t.type);
      }
      ASSERT_EQ(uac_->FindUsbUnitById(rowan::kFeatureUnit, &unit), STATUS_SUCCESS);
      EXPECT_TRUE(typeid(*unit) == typeid(CUSBRowanFeatureUnit)) << typeid(*unit).name();
      Drop();
    }
  }
}

// Feature units by id, controls and vendor block.
TEST_F(HalRowanTest, FeatureUnitTwoCarriesTheSurroundUnits) {
  struct Case {
    const char* name;
    UCHAR id;
    std::uint32_t master;  // the master's class controls (mute 0x3, volume 0xC)
    bool effect;           // the vendor block names the effect switch
    NTSTATUS status;
    std::vector<std::string> units;
  } cases[] = {
      {"id 2 with mute and effect", 2, 0x0F, true, STATUS_SUCCESS, {"switch", "mute", "volume", "headphone"}},
      {"id 2, effect without mute", 2, 0x0C, true, STATUS_SUCCESS, {"volume", "headphone"}},
      {"id 2, mute without effect", 2, 0x0F, false, STATUS_SUCCESS, {"switch", "mute", "volume"}},
      {"id 3 makes no surround unit", 3, 0x0F, true, STATUS_SUCCESS, {"mute", "volume"}},
      {"only the effect switch", 2, 0x00, true, STATUS_SUCCESS, {"headphone"}},
      {"no control at all", 2, 0x00, false, STATUS_INSUFFICIENT_RESOURCES, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigBuilder b(1, 0x80, 250);
    b.Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac2)
        .Uac2Header(0x08)
        .Uac2InputTerminal(1, kTermUsbStreaming, 10, 2, 0x3)
        .Uac2ClockSource(10, 0x03, 0x07)
        .Uac2FeatureUnit(c.id, 1, {c.master, 0, 0})
        .Uac2OutputTerminal(4, kTermHeadphones, c.id, 10);
    b.Interface(1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
        .Interface(1, 1, kClassAudio, kSubclassAudioStreaming, kProtocolUac2)
        .Uac2AsGeneral(1, 0x05, kFormatTypeI, 0x00000001, 2, 0x3)
        .Uac2FormatTypeI(2, 16)
        .Endpoint(0x01, kEpIsochronous | kEpAsync, 32, 1)
        .Uac2IsoEndpointGeneral();
    auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kHigh,
                                               usb_test::DeviceWithIds(rowan::kVendorId, rowan::kProductId),
                                               std::vector<Bytes>{b.Build()});
    model->SetClockRates(10, {48000});
    if (c.effect) {
      model->SetEntityMemory(c.id, RowanVendorControlBlock());
      model->SetControlValue(c.id, rowan::kEffectControl, 0, {0});
    }
    PlugRowan(std::move(model));
    EXPECT_EQ(InitHal(), c.status);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(LogicalUnits(c.id), c.units);
    }
    Drop();
  }
}

// A reported change of the effect switch refreshes the headphone unit (the last
// unit of kind 25 made); the class controls as before.
TEST_F(HalRowanTest, AReportedEffectSwitchChangeFindsTheHeadphoneUnit) {
  PlugRowan(MakeRowanDevice());
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  PUSBUNIT feature = nullptr;
  ASSERT_EQ(uac_->FindUsbUnitById(rowan::kFeatureUnit, &feature), STATUS_SUCCESS);
  auto* usb = static_cast<CUSBUnit*>(feature);
  ULONG count = 0;
  usb->GetUnitCount(&count);
  ASSERT_EQ(count, 4u);
  PAUDIOUNIT headphone = nullptr;
  PAUDIOUNIT mute = nullptr;
  ASSERT_EQ(usb->GetUnitAt(0, &headphone), STATUS_SUCCESS);
  ASSERT_EQ(usb->GetUnitAt(2, &mute), STATUS_SUCCESS);
  ULONG id = ~0u;
  EXPECT_EQ(feature->CheckUpdateUnit(rowan::kEffectControl, 0, &id), STATUS_SUCCESS);
  EXPECT_EQ(id, headphone->GetUnitId());
  id = ~0u;
  EXPECT_EQ(feature->CheckUpdateUnit(1, 0, &id), STATUS_SUCCESS);
  EXPECT_EQ(id, mute->GetUnitId());
}

}  // namespace
