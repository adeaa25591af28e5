// The whole driver on every controller family's simulated device: plugged through the
// PnP manager, the selection gives it its class (and the device object keeps an
// IUsbAudioHal face only where the class answers one), it starts, renders a 997 Hz
// sine and captures the device's ramp for ten virtual seconds at once through
// WaveRT, with what reached the device (and what came back) compared sample for
// sample and no glitch, and unplugs with nothing left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <string>
#include <typeinfo>
#include <vector>

#include "EndToEndFixture.h"
#include "HalRowan.h"
#include "HalUAC10.h"
#include "HalBirch.h"
#include "HalVariants.h"
#include "IUsbAudioHal.h"
#include "USBDev.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/family_devices.h"
#include "usbdevices/rowan_device.h"
#include "usbdevices/uac.h"

namespace {

using e2etest::AnySine;
using e2etest::Describe;
using e2etest::Narrow;
using e2etest::RunFor;
using e2etest::StopWhileTimePasses;
using usbdevices::FamilyDevice;

struct ClassRow {
  const char* name;
  const std::type_info& type;
  bool answersUsbAudioHal;
};

const ClassRow kClasses[] = {
    {"CHalBirch", typeid(CHalBirch), true},
    {"CHalSorrel", typeid(CHalSorrel), false},
    {"CHalJuniper", typeid(CHalJuniper), false},
    {"CHalAlder", typeid(CHalAlder), false},
    {"CHalMaple", typeid(CHalMaple), false},
    {"CHalKVMaple", typeid(CHalKVMaple), true},
    {"CHalCRVMapleWQX", typeid(CHalCRVMapleWQX), true},
    {"CHalCorvaneMaple", typeid(CHalCorvaneMaple), true},
    {"CHalCedar", typeid(CHalCedar), false},
    {"CHalCedarB", typeid(CHalCedarB), false},
    {"CHalCedarC", typeid(CHalCedarC), false},
    {"CHalHazel", typeid(CHalHazel), false},
    {"CHalLarchA", typeid(CHalLarchA), false},
    {"CHalLarchB", typeid(CHalLarchB), false},
    {"CHalLarchC", typeid(CHalLarchC), false},
    {"CHalLarchD", typeid(CHalLarchD), false},
    {"CHalLarchE", typeid(CHalLarchE), false},
    {"CHalLarchF", typeid(CHalLarchF), false},
    {"CHalOlive", typeid(CHalOlive), false},
    {"CHalMirroweOlive", typeid(CHalMirroweOlive), false},
    {"CHalOliveB", typeid(CHalOliveB), false},
    {"CHalTandiOlive", typeid(CHalTandiOlive), false},
    {"CHalRowan", typeid(CHalRowan), false},
    {"CHalZDLRowanWQX", typeid(CHalZDLRowanWQX), false},
    {"CHalQLMRowanT40GRANDE", typeid(CHalQLMRowanT40GRANDE), false},
    {"CHalQLMRowanT40R", typeid(CHalQLMRowanT40R), true},
};

const ClassRow* FindClass(const std::string& name) {
  for (const auto& row : kClasses) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

class EndToEndFamilies : public e2etest::EndToEndFixture, public ::testing::WithParamInterface<FamilyDevice> {
 protected:
  EndToEndFamilies() : EndToEndFixture("e2efamilies") {}

  // Plugs the family device as it is (its own model text) and installs the driver.
  NTSTATUS PlugFamily() {
    model_ = usbdevices::MakeFamilyDevice(GetParam().name);
    if (!model_) return STATUS_UNSUCCESSFUL;
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    EXPECT_NE(pdo_, nullptr);
    NTSTATUS status = pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_);
    if (!NT_SUCCESS(status)) return status;
    // A start may pause on the clock (the Birch controller's register restore): the
    // clock moves a millisecond at a time while a timer waits and the start runs.
    if (std::string(GetParam().halClass) != "CHalBirch") return pnp_.Install(driver_, pdo_);
    std::atomic<bool> done{false};
    std::thread start([&] {
      status = pnp_.Install(driver_, pdo_);
      done = true;
    });
    while (!done) {
      if (platform::clock::PendingTimers() > 0) platform::clock::Advance(platform::clock::kMillisecond);
      std::this_thread::yield();
    }
    start.join();
    return status;
  }
  // The device object the adapter keeps.
  CUSBDev* Device() {
    PADAPTER_EXTENSION extension = AdapterExtensionOf(Fdo());
    return extension && extension->DeviceObject ? static_cast<CUSBDev*>(extension->DeviceObject) : nullptr;
  }
  // The class of the hardware abstraction the device object holds.
  const std::type_info* HalType() {
    CUSBDev* device = Device();
    if (!device || !device->HalObject()) return nullptr;
    PVOID face = nullptr;
    if (!NT_SUCCESS(device->HalObject()->QueryInterface(IID_IAudioHal, &face))) return nullptr;
    const std::type_info* type = &typeid(*static_cast<CAudioHal*>(static_cast<PAUDIOHAL>(face)));
    static_cast<PAUDIOHAL>(face)->Release();
    return type;
  }
  static const hostos::PinInfo* StreamPin(const hostos::FilterInfo& filter) {
    return filter.pins.empty() ? nullptr : &filter.pins[0];
  }
};

TEST_P(EndToEndFamilies, IsSelectedToItsClassAndRendersAndCapturesTenSecondsWithoutGlitch) {
  const FamilyDevice& family = GetParam();
  const ClassRow* expected = FindClass(family.halClass);
  ASSERT_NE(expected, nullptr) << family.halClass;
  ASSERT_EQ(PlugFamily(), STATUS_SUCCESS);

  const std::type_info* type = HalType();
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(*type == expected->type) << "selected " << type->name();
  PVOID usb = reinterpret_cast<PVOID>(1);
  const NTSTATUS answered = Device()->QueryInterface(IID_IUsbAudioHal, &usb);
  EXPECT_EQ(NT_SUCCESS(answered), expected->answersUsbAudioHal) << "the device object's IUsbAudioHal face";
  if (NT_SUCCESS(answered)) static_cast<IUnknown*>(usb)->Release();
  // The device object forwards the idle value to its hardware abstraction: the
  // three Olive classes keep it (0 until set), every other class keeps the base's.
  const std::string cls = family.halClass;
  if (cls == "CHalOlive" || cls == "CHalTandiOlive" || cls == "CHalMirroweOlive") {
    EXPECT_EQ(Device()->GetIdleState(), 0u);
    EXPECT_EQ(Device()->SetIdleState(3), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetIdleState(), 3u);
  } else {
    EXPECT_EQ(Device()->SetIdleState(3), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Device()->GetIdleState(), 1u);
  }

  hostos::AudioEngine engine(Fdo());
  const auto filters = engine.Enumerate();
  struct Running {
    std::u16string filter;
    bool capture;
    std::unique_ptr<hostos::Stream> stream;
    AnySine sine;
    usbdevices::Bytes read;
  };
  std::vector<Running> running;
  // The Birch device takes the eight channels it announces.
  const auto SendsTheFirstTwo = [&](const WAVEFORMATEX& wave) { return wave.nChannels == 8 && cls != "CHalBirch"; };
  for (const auto& f : filters) {
    if (f.name == u"Kessmoor") continue;
    const hostos::PinInfo* pin = StreamPin(f);
    ASSERT_NE(pin, nullptr);
    const bool capture = pin->dataFlow == KSPIN_DATAFLOW_OUT;
    // The controllers' render engines (and the Rowan family's) announce the device's
    // two channels as eight; the rest render the device's two.
    std::vector<UCHAR> format;
    if (capture) {
      ASSERT_EQ(engine.Intersect(f.name, 0, 48000, 1, 16, &format), STATUS_SUCCESS) << Narrow(f.name);
    } else if (!NT_SUCCESS(engine.Intersect(f.name, 0, 48000, 8, 16, &format))) {
      ASSERT_FALSE(family.uac2) << "the Rowan family announces eight channels";
      ASSERT_EQ(engine.Intersect(f.name, 0, 48000, 2, 16, &format), STATUS_SUCCESS) << Narrow(f.name);
    }
    const auto* asked = reinterpret_cast<const WAVEFORMATEX*>(format.data() + sizeof(KSDATAFORMAT));
    const hostos::StreamOptions options{hostos::StreamMode::Event, asked->nAvgBytesPerSec / 50, 2};
    Running r{f.name, capture, nullptr, {}, {}};
    ASSERT_EQ(engine.Open(f.name, 0, format, options, &r.stream), STATUS_SUCCESS) << Narrow(f.name);
    running.push_back(std::move(r));
  }
  ASSERT_EQ(running.size(), family.uac2 ? 1u : 2u) << "a render and, on UAC 1.0, a capture filter";
  auto source = model_->Endpoint<usbdevices::IsoInSource>(usbdevices::family::kCaptureEndpoint);
  if (source) source->SetRamp();
  for (auto& r : running) {
    const WAVEFORMATEX wave = r.stream->format();
    if (r.capture) {
      r.stream->SetSink([&r, wave](const void* in, ULONG frames) {
        auto* p = static_cast<const UCHAR*>(in);
        r.read.insert(r.read.end(), p, p + frames * wave.nBlockAlign);
      });
    } else {
      r.sine = AnySine(wave);
      // The controllers' render engines send the device the first two of the eight
      // channels after the effect units, which fold the others into them: those are
      // silent, so the pair arrives as sent.
      if (SendsTheFirstTwo(wave)) r.sine.sounding = 2;
      r.stream->SetSource([&r](void* out, ULONG frames) { r.sine.Fill(out, frames); });
    }
  }
  for (auto& r : running) ASSERT_EQ(r.stream->Run(), STATUS_SUCCESS);
  std::vector<hostos::Stream*> streams;
  for (auto& r : running) streams.push_back(r.stream.get());
  for (int i = 0; i < 1000; ++i) {
    platform::clock::Advance(10 * platform::clock::kMillisecond);
    for (auto* s : streams) s->Service();
  }
  for (auto& r : running) {
    SCOPED_TRACE(Narrow(r.filter));
    EXPECT_TRUE(r.stream->glitches().empty()) << Describe(r.stream->glitches());
    EXPECT_EQ(StopWhileTimePasses(*r.stream), STATUS_SUCCESS);
    const WAVEFORMATEX wave = r.stream->format();
    const ULONGLONG nineSeconds = 9ull * wave.nAvgBytesPerSec;
    if (r.capture) {
      ASSERT_NE(source, nullptr);
      ASSERT_GE(r.read.size(), nineSeconds);
      const hostos::ContentMatch m = r.stream->CheckContent(source->Sent());
      EXPECT_TRUE(m.ok()) << m.Describe(wave.nBlockAlign);
      EXPECT_EQ(m.compared, r.read.size()) << "every byte read is compared";
    } else {
      auto sink = model_->Endpoint<usbdevices::IsoOutSink>(family.uac2 ? usbdevices::rowan::kRenderEndpoint
                                                                         : usbdevices::family::kRenderEndpoint);
      ASSERT_NE(sink, nullptr);
      const usbdevices::Bytes payload = sink->Payload();
      // A device that carries fewer channels than the stream (two of the eight
      // announced) is compared on those.
      const ULONG deviceBlock = sink->Format().frameBytes();
      const ULONGLONG nineDeviceSeconds = 9ull * wave.nSamplesPerSec * deviceBlock;
      ASSERT_GE(payload.size(), nineDeviceSeconds);
      EXPECT_EQ(deviceBlock, SendsTheFirstTwo(wave) ? 4u : ULONG(wave.nBlockAlign));
      usbdevices::Bytes expected = r.stream->content();
      if (deviceBlock < wave.nBlockAlign) expected = hostos::FirstChannelsOf(expected, wave.nBlockAlign, deviceBlock);
      if (cls == "CHalBirch" && wave.nChannels == 8) {
        // The Birch engine's channel swap: back and side pairs change places.
        const ULONG sample = wave.nBlockAlign / 8;
        for (size_t at = 0; at + wave.nBlockAlign <= expected.size(); at += wave.nBlockAlign)
          std::swap_ranges(expected.begin() + at + 4 * sample, expected.begin() + at + 6 * sample,
                           expected.begin() + at + 6 * sample);
      }
      const hostos::ContentMatch m = hostos::CompareContent(payload, expected, deviceBlock);
      EXPECT_TRUE(m.ok()) << m.Describe(deviceBlock);
      EXPECT_GE(m.compared, nineDeviceSeconds);
    }
  }
  running.clear();
  if (std::string(family.name) == "maple") {
    // Its probe set bit 7 of register 0xC4 and cleared bit 7 of 0xC0.
    EXPECT_EQ(model_->Register(0xC4), 0x80);
    EXPECT_EQ(model_->Register(0xC0), 0x7F);
  }
  Unplug();
}

INSTANTIATE_TEST_SUITE_P(Devices, EndToEndFamilies, ::testing::ValuesIn(usbdevices::FamilyDevices()),
                         [](const ::testing::TestParamInfo<FamilyDevice>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

class EndToEndFamilyProbe : public e2etest::EndToEndFixture {
 protected:
  EndToEndFamilyProbe() : EndToEndFixture("e2efamilyprobe") {}
};

// A probe that fails half-way, after the audio-control walk made its units: the
// streaming interface's format stands before its general descriptor. The start fails
// cleanly through the PnP manager for one family of each probe kind (every step; no
// device check and no capability step; the walks only; the Maple probe with its
// model text read again), and the tear-down finds the pool as it was.
TEST_F(EndToEndFamilyProbe, AProbeFailingHalfWayFailsTheStartAndLeavesNothing) {
  const struct {
    const char* family;
    const char16_t* model;
  } cases[] = {{"sorrel", u"Sorrel"}, {"cedar", u"Cedar"}, {"olive", u"OliveM"}, {"maple", u"Maple6"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const FamilyDevice* family = usbdevices::FindFamilyDevice(c.family);
    ASSERT_NE(family, nullptr);
    usbdevices::ConfigBuilder b(1, 0x80, 50);
    b.Interface(0, 0, usbdevices::kClassAudio, usbdevices::kSubclassAudioControl, usbdevices::kProtocolUac1)
        .Uac1Header({1})
        .Uac1InputTerminal(1, usbdevices::kTermUsbStreaming, 2, 0x0003)
        .Uac1FeatureUnit(2, 1, 1, {0x01, 0x02, 0x02})
        .Uac1OutputTerminal(3, usbdevices::kTermHeadphones, 2);
    b.Interface(1, 0, usbdevices::kClassAudio, usbdevices::kSubclassAudioStreaming, 0)
        .Interface(1, 1, usbdevices::kClassAudio, usbdevices::kSubclassAudioStreaming, 0)
        .Uac1FormatType(usbdevices::kFormatTypeI, 2, 2, 16, {48000})
        .Uac1AsGeneral(1, 1, 0x0001)
        .AudioEndpoint(0x01, usbdevices::kEpIsochronous | usbdevices::kEpAdaptive, 196, 1)
        .Uac1IsoEndpointGeneral(0x01);
    usbdevices::DeviceDescriptorSpec spec;
    spec.idVendor = family->vendorId;
    spec.idProduct = family->productId;
    model_ = std::make_unique<usbdevices::AudioDevice>(platform::usb::Speed::kFull,
                                                       usbdevices::DeviceDescriptor(spec),
                                                       std::vector<usbdevices::Bytes>{b.Build()});
    model_->SetString(0x50, c.model);
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    ASSERT_NE(pdo_, nullptr);
    ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_), STATUS_SUCCESS);
    km::test::ClearTraceRecords();
    EXPECT_FALSE(NT_SUCCESS(pnp_.Install(driver_, pdo_)));
    bool probed = false;
    for (const auto& record : km::test::TraceRecords()) {
      probed |= record.message.find(std::string(family->halClass) + "::ProbHW") != std::string::npos;
    }
    EXPECT_TRUE(probed) << "the family's own probe ran and failed";
    EXPECT_TRUE(portcls::test::Subdevices().empty());
    EXPECT_EQ(hostos::PnpManager::Stack(pdo_).size(), 1u) << "the failed device was removed";
    host_->Unplug();
    EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
    driver_ = nullptr;
    EXPECT_EQ(km::test::PoolBlocks(), poolBefore_) << km::test::LeakReport();
  }
}

}  // namespace
