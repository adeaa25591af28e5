// The whole driver on every controller family's simulated device: plugged through the
// PnP manager, the selection gives it its class (and the device object keeps an
// IUsbAudioHal face only where the class answers one), it starts, renders a 997 Hz
// sine and captures the device's ramp for ten virtual seconds at once through
// WaveRT, with what reached the device (and what came back) compared sample for
// sample and no glitch, and unplugs with nothing left; then the same streams with the
// device's clock off, a failed transfer and the device pulled out mid-stream; and the
// Olive editions' silence until their idle value is turned on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
namespace io = km::io::test;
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

  // Plugs the family device as it is (its own model text), with the render feedback
  // of the UAC 1.0 devices when asked, and installs the driver.
  NTSTATUS PlugFamily(bool renderFeedback = false) {
    model_ = usbdevices::MakeFamilyDevice(GetParam().name, renderFeedback);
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
  // One WaveRT stream of the family device as the audio engine runs it, with what it
  // read (capture).
  struct Running {
    std::u16string filter;
    bool capture;
    std::unique_ptr<hostos::Stream> stream;
    AnySine sine;
    usbdevices::Bytes read;
  };
  // The Birch device takes the eight channels it announces; the other controllers'
  // eight-channel streams reach the device as their first two.
  bool SendsTheFirstTwo(const WAVEFORMATEX& wave) const {
    return wave.nChannels == 8 && std::string(GetParam().halClass) != "CHalBirch";
  }
  // Opens a stream on every wave filter (20 ms in two periods, 48 kHz, 16 bits; eight
  // channels for render where the family announces them), renders a 997 Hz sine on
  // the channels the device receives and captures the device's ramp. Not yet run.
  void OpenEveryStream(hostos::AudioEngine& engine, std::vector<Running>* running) {
    const FamilyDevice& family = GetParam();
    for (const auto& f : engine.Enumerate()) {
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
      running->push_back(std::move(r));
    }
    ASSERT_EQ(running->size(), family.uac2 ? 1u : 2u) << "a render and, on UAC 1.0, a capture filter";
    if (auto source = model_->Endpoint<usbdevices::IsoInSource>(usbdevices::family::kCaptureEndpoint))
      source->SetRamp();
    for (auto& r : *running) {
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
  }
  usbdevices::IsoOutSink* RenderSink() {
    auto sink = model_->Endpoint<usbdevices::IsoOutSink>(GetParam().uac2 ? usbdevices::rowan::kRenderEndpoint
                                                                         : usbdevices::family::kRenderEndpoint);
    return sink.get();
  }
  // What the client wrote, as the device receives it: its first two channels where the
  // engine sends two of eight, the Birch engine's back and side pairs swapped.
  usbdevices::Bytes AsTheDeviceGetsIt(const hostos::Stream& stream, ULONG deviceBlock) {
    const WAVEFORMATEX wave = stream.format();
    usbdevices::Bytes expected = stream.content();
    if (deviceBlock < wave.nBlockAlign) expected = hostos::FirstChannelsOf(expected, wave.nBlockAlign, deviceBlock);
    if (std::string(GetParam().halClass) == "CHalBirch" && wave.nChannels == 8) {
      const ULONG sample = wave.nBlockAlign / 8;
      for (size_t at = 0; at + wave.nBlockAlign <= expected.size(); at += wave.nBlockAlign)
        std::swap_ranges(expected.begin() + at + 4 * sample, expected.begin() + at + 6 * sample,
                         expected.begin() + at + 6 * sample);
    }
    return expected;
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
  std::vector<Running> running;
  OpenEveryStream(engine, &running);
  if (HasFatalFailure()) return;
  auto source = model_->Endpoint<usbdevices::IsoInSource>(usbdevices::family::kCaptureEndpoint);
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
      usbdevices::IsoOutSink* sink = RenderSink();
      ASSERT_NE(sink, nullptr);
      const usbdevices::Bytes payload = sink->Payload();
      // A device that carries fewer channels than the stream (two of the eight
      // announced) is compared on those.
      const ULONG deviceBlock = sink->Format().frameBytes();
      const ULONGLONG nineDeviceSeconds = 9ull * wave.nSamplesPerSec * deviceBlock;
      ASSERT_GE(payload.size(), nineDeviceSeconds);
      EXPECT_EQ(deviceBlock, SendsTheFirstTwo(wave) ? 4u : ULONG(wave.nBlockAlign));
      const hostos::ContentMatch m =
          hostos::CompareContent(payload, AsTheDeviceGetsIt(*r.stream, deviceBlock), deviceBlock);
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

// Each wave filter's bridge pin is joined to a topology pin of its own that carries
// audio its way (render into the topology, capture out of it), and that pin names the
// filter back: a capture path whose streaming terminal is not taken for a host stream
// would otherwise be joined to the render filter's pin.
TEST_P(EndToEndFamilies, JoinsEveryWaveFilterToATopologyBridgePinOfItsOwnDirection) {
  ASSERT_EQ(PlugFamily(), STATUS_SUCCESS);
  hostos::AudioEngine engine(Fdo());
  const std::vector<hostos::FilterInfo> filters = engine.Enumerate();
  const hostos::FilterInfo* topology = nullptr;
  for (const auto& f : filters)
    if (f.name == u"Kessmoor") topology = &f;
  ASSERT_NE(topology, nullptr);
  auto endsWith = [](const std::u16string& path, const std::u16string& name) {
    return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
           path[path.size() - name.size() - 1] == u'\\';
  };
  std::vector<ULONG> taken;
  size_t waves = 0;
  for (const auto& f : filters) {
    if (&f == topology) continue;
    SCOPED_TRACE(Narrow(f.name));
    ++waves;
    const hostos::PinInfo* stream = StreamPin(f);
    ASSERT_NE(stream, nullptr);
    const bool capture = stream->dataFlow == KSPIN_DATAFLOW_OUT;
    const hostos::PinInfo* bridge = nullptr;
    for (const auto& p : f.pins)
      if (p.connectedTo) bridge = &p;
    ASSERT_NE(bridge, nullptr) << "no physical connection";
    EXPECT_TRUE(endsWith(*bridge->connectedTo, topology->name)) << Narrow(*bridge->connectedTo);
    ASSERT_LT(bridge->connectedPin, topology->pins.size());
    const hostos::PinInfo& other = topology->pins[bridge->connectedPin];
    EXPECT_EQ(other.dataFlow, capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN) << "topology pin " << other.id;
    ASSERT_TRUE(other.connectedTo.has_value()) << "topology pin " << other.id << " names no filter";
    EXPECT_TRUE(endsWith(*other.connectedTo, f.name)) << Narrow(*other.connectedTo);
    EXPECT_EQ(other.connectedPin, bridge->id);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), other.id), 0) << "topology pin " << other.id << " is shared";
    taken.push_back(other.id);
  }
  EXPECT_EQ(waves, GetParam().uac2 ? 1u : 2u);
  Unplug();
}

// The alternate settings the driver selected on an interface, in order, since the
// device's request log was last cleared.
std::vector<UCHAR> Selections(usbdevices::AudioDevice& model, UCHAR interfaceNumber) {
  std::vector<UCHAR> out;
  for (const auto& r : model.Router().Log())
    if (r.setup.bmRequestType == 0x01 && r.setup.bRequest == 0x0B && r.setup.wIndex == interfaceNumber)
      out.push_back(UCHAR(r.setup.wValue));
  return out;
}

// The frames an OUT sink took in the bus frames [from, to), by the packets' own frame
// numbers, so that the transfers in flight at either end do not count.
ULONGLONG FramesTakenIn(const usbdevices::IsoOutSink& sink, std::uint32_t from, std::uint32_t to) {
  ULONGLONG bytes = 0;
  for (const auto& p : sink.Packets())
    if (p.frame >= from && p.frame < to) bytes += p.length;
  return bytes / sink.Format().frameBytes();
}

// Whether the last `tail` bytes of `got` stand in `sent` in the same order: after a
// gap the stream goes on in order from some point.
bool EndsInOrder(const usbdevices::Bytes& got, const usbdevices::Bytes& sent, size_t tail) {
  if (got.size() < tail) return false;
  return std::search(sent.begin(), sent.end(), got.end() - tail, got.end()) != sent.end();
}

// Steps the clock a millisecond at a time, the streams serviced every 10 ms, until
// `done` holds, for at most a minute of real time: the engines recover on their own
// threads, which a loaded machine may hold up for a while.
template <class Done>
bool StepUntil(const std::vector<hostos::Stream*>& streams, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (unsigned ms = 1; !done(); ++ms) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::clock::Advance(platform::clock::kMillisecond);
    if (ms % 10 == 0)
      for (auto* s : streams) s->Service();
    std::this_thread::yield();
  }
  return true;
}

// The device's own clock, a failed transfer and the device pulled out, on the same
// streams as the ten-second run (the UAC 1.0 devices with their render feedback):
// - the device's clock 0.1 % fast, then 0.1 % slow: the render engine sends the
//   rate the feedback reports (the Alder and Birch engines send no feedback transfer
//   and keep the nominal rate), capture takes the device's packets as they come;
//   both ways every sample arrives in order and no glitch;
// - one failed transfer on each data endpoint: the engine recovers (UAC 1.0 through
//   the zero-bandwidth setting and the running one again, the Rowan family's render
//   engine by resetting its data and feedback pipes) and the stream plays on in order
//   with no further glitch;
// - pulled out mid-stream: the streams are closed, the driver unloads, the pool is
//   as before the plug.
TEST_P(EndToEndFamilies, FollowsTheDevicesClockRecoversFromAFailedTransferAndIsPulledOutMidStream) {
  const FamilyDevice& family = GetParam();
  const std::string cls = family.halClass;
  ASSERT_EQ(PlugFamily(true), STATUS_SUCCESS);
  // The Olive editions render once their idle value is set.
  Device()->SetIdleState(1);
  hostos::AudioEngine engine(Fdo());
  std::vector<Running> running;
  OpenEveryStream(engine, &running);
  if (HasFatalFailure()) return;
  const UCHAR feedbackEndpoint =
      family.uac2 ? usbdevices::rowan::kFeedbackEndpoint : usbdevices::family::kFeedbackEndpoint;
  auto feedback = model_->Endpoint<usbdevices::FeedbackSource>(feedbackEndpoint);
  ASSERT_NE(feedback, nullptr);
  auto source = model_->Endpoint<usbdevices::IsoInSource>(usbdevices::family::kCaptureEndpoint);
  usbdevices::IsoOutSink* sink = RenderSink();
  ASSERT_NE(sink, nullptr);
  std::vector<hostos::Stream*> streams;
  for (auto& r : running) streams.push_back(r.stream.get());
  // The Alder engine sends no feedback transfer and the Birch engine has no feedback
  // pool: both keep the nominal rate.
  const bool sendsFeedback = cls != "CHalAlder" && cls != "CHalBirch";

  // The device's clock off by `drift`: its feedback reports the rate, and its capture
  // packets carry 49 (or 47) frames after every 20 of 48 (0.099 %).
  const auto deviceClock = [&](double drift) {
    feedback->SetRate(48000.0 * (1.0 + drift));
    std::vector<std::uint32_t> packets(20, 96);
    packets.push_back(drift > 0 ? 98 : 94);
    if (source) source->ScriptPacketLengths(packets, true);
  };
  deviceClock(+0.001);
  for (auto& r : running) ASSERT_EQ(r.stream->Run(), STATUS_SUCCESS);
  for (double drift : {+0.001, -0.001}) {
    SCOPED_TRACE(drift);
    deviceClock(drift);
    // The rate settles within the transfers already queued.
    const std::uint32_t from = host_->CurrentFrame() + 100;
    for (int i = 0; i < 60; ++i) {
      platform::clock::Advance(10 * platform::clock::kMillisecond);
      for (auto* st : streams) st->Service();
    }
    // Half a second: 24 frames more or fewer than the nominal rate's.
    const double rate = sendsFeedback ? 48000.0 * (1.0 + drift) : 48000.0;
    EXPECT_NEAR(double(FramesTakenIn(*sink, from, from + 500)), rate / 2, 2.0) << "frames the device took in 500 ms";
  }
  const auto urbs = host_->Urbs();
  const size_t feedbackUrbs = std::count_if(urbs.begin(), urbs.end(), [&](const auto& u) {
    return u.function == URB_FUNCTION_ISOCH_TRANSFER && u.endpoint == feedbackEndpoint;
  });
  EXPECT_EQ(feedbackUrbs > 0, sendsFeedback) << feedbackUrbs << " feedback transfers";
  for (auto& r : running) {
    SCOPED_TRACE(Narrow(r.filter));
    EXPECT_TRUE(r.stream->glitches().empty()) << Describe(r.stream->glitches());
    if (r.capture) {
      // Every frame the device sent was read, but for the last few milliseconds'.
      const usbdevices::Bytes sent = source->Sent();
      const hostos::ContentMatch m = r.stream->CheckContent(sent);
      EXPECT_TRUE(m.ok()) << m.Describe(2);
      EXPECT_EQ(m.compared, r.read.size());
      EXPECT_LE(sent.size() - r.read.size(), 50u * 48 * 2);
    } else {
      const ULONG block = sink->Format().frameBytes();
      const hostos::ContentMatch m =
          hostos::CompareContent(sink->Payload(), AsTheDeviceGetsIt(*r.stream, block), block);
      EXPECT_TRUE(m.ok()) << m.Describe(block);
      EXPECT_GE(m.compared, 1ull * 47000 * block);
    }
  }

  // A failed transfer on each data endpoint.
  std::vector<std::pair<UCHAR, UCHAR>> pipes;  // interface, endpoint
  if (family.uac2) {
    pipes.push_back({usbdevices::rowan::kRenderInterface, usbdevices::rowan::kRenderEndpoint});
  } else {
    pipes.push_back({usbdevices::family::kRenderInterface, usbdevices::family::kRenderEndpoint});
    pipes.push_back({usbdevices::family::kCaptureInterface, usbdevices::family::kCaptureEndpoint});
  }
  std::vector<UCHAR> runningAlternates;
  for (auto [interfaceNumber, endpoint] : pipes) runningAlternates.push_back(model_->AlternateSetting(interfaceNumber));
  model_->Router().ClearLog();
  host_->ClearUrbLog();
  for (auto [interfaceNumber, endpoint] : pipes) {
    platform::usb::Fault fail;
    fail.match.function = URB_FUNCTION_ISOCH_TRANSFER;
    fail.match.endpoint = endpoint;
    fail.irpStatus = STATUS_UNSUCCESSFUL;
    fail.urbStatus = USBD_STATUS_ISOCH_REQUEST_FAILED;
    host_->InjectFault(fail);
  }
  // The bytes a data endpoint moved so far, and its recovery steps: the alternate
  // settings selected on its interface (UAC 1.0) or the pipe resets (UAC 2.0).
  const auto moved = [&](size_t i) { return pipes[i].second & 0x80 ? source->SentSize() : sink->PayloadSize(); };
  const auto steps = [&](size_t i) {
    std::vector<UCHAR> out;
    if (!family.uac2) return Selections(*model_, pipes[i].first);
    for (const auto& u : host_->Urbs())
      if (u.function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL) out.push_back(u.endpoint);
    return out;
  };
  // Recovered: the steps are done and the endpoint has moved 200 ms of data since the
  // last of them (a restart whose first transfer came too late recovers once more,
  // which a loaded machine can cause on the virtual clock).
  std::vector<size_t> stepsSeen(pipes.size(), 0), movedAtLastStep(pipes.size(), 0);
  const auto recovered = [&] {
    bool all = true;
    for (size_t i = 0; i < pipes.size(); ++i) {
      const size_t n = steps(i).size();
      if (n != stepsSeen[i]) {
        stepsSeen[i] = n;
        movedAtLastStep[i] = moved(i);
      }
      const size_t frameBytes = pipes[i].second & 0x80 ? 2 : sink->Format().frameBytes();
      all = all && n >= 2 && moved(i) >= movedAtLastStep[i] + 200 * 48 * frameBytes;
    }
    return all;
  };
  ASSERT_TRUE(StepUntil(streams, recovered)) << "the engines recovered and play on";
  for (size_t i = 0; i < pipes.size(); ++i) {
    SCOPED_TRACE(int(pipes[i].second));
    const std::vector<UCHAR> done = steps(i);
    ASSERT_EQ(done.size() % 2, 0u);
    for (size_t k = 0; k < done.size(); k += 2) {
      // Each recovery: the zero-bandwidth setting, then the running one; or the data
      // pipe's reset, then the feedback pipe's.
      if (family.uac2) {
        EXPECT_EQ(done[k], usbdevices::rowan::kRenderEndpoint);
        EXPECT_EQ(done[k + 1], feedbackEndpoint);
      } else {
        EXPECT_EQ(done[k], 0u);
        EXPECT_EQ(done[k + 1], runningAlternates[i]);
      }
    }
  }
  // The streams play on in order with no further glitch (the pause of the recovery
  // itself runs the client's buffer dry).
  std::vector<size_t> glitchesBefore;
  for (auto& r : running) glitchesBefore.push_back(r.stream->glitches().size());
  for (int i = 0; i < 30; ++i) {
    platform::clock::Advance(10 * platform::clock::kMillisecond);
    for (auto* st : streams) st->Service();
  }
  for (auto& r : running) {
    SCOPED_TRACE(Narrow(r.filter));
    EXPECT_EQ(r.stream->glitches().size(), glitchesBefore[&r - running.data()])
        << "after the recovery:" << Describe(r.stream->glitches());
    if (r.capture) {
      EXPECT_TRUE(EndsInOrder(r.read, source->Sent(), 100 * 48 * 2)) << "capture after the recovery";
    } else {
      const ULONG block = sink->Format().frameBytes();
      EXPECT_TRUE(EndsInOrder(sink->Payload(), AsTheDeviceGetsIt(*r.stream, block), 100 * 48 * block))
          << "render after the recovery";
    }
  }

  // Pulled out while both streams run.
  Unplug();
  for (auto& r : running) EXPECT_TRUE(r.stream->closed()) << Narrow(r.filter);
  running.clear();
  EXPECT_EQ(pnp_.UnloadDriver(driver_), "");
  driver_ = nullptr;
  EXPECT_EQ(km::test::PoolBlocks(), poolBefore_) << km::test::LeakReport();
}

INSTANTIATE_TEST_SUITE_P(Devices, EndToEndFamilies, ::testing::ValuesIn(usbdevices::FamilyDevices()),
                         [](const ::testing::TestParamInfo<FamilyDevice>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

class EndToEndOliveIdle : public e2etest::EndToEndFixture {
 protected:
  EndToEndOliveIdle() : EndToEndFixture("e2eoliveidle") {}
  // The idle-state request as the maker's control program sends it, on the device's
  // enumeration interface.
  NTSTATUS TurnIdleValueOn() {
    std::u16string path;
    for (const auto& info : io::ListInterfaces(GUID_KVEnumPrivateInterface))
      if (info.pdo == pdo_ && info.enabled) path = info.userPath;
    io::Process process("panel", false);
    HANDLE handle = nullptr;
    NTSTATUS status = process.Open(path, &handle);
    if (!NT_SUCCESS(status)) return status;
    ULONG on = 1;
    status = process.DeviceIoControl(handle, 0x00223C04, &on, sizeof(on), nullptr, 0).status;
    process.Close(handle);
    return status;
  }
};

// The three Olive editions that keep an idle value send the device silence until the
// request turns it on, and then the client's stream; the Olive B edition, which keeps
// the base's answer, refuses the request and plays from the start.
TEST_F(EndToEndOliveIdle, TheOliveEditionsSendSilenceUntilTheIdleValueIsTurnedOn) {
  const struct {
    const char* name;
    bool waits;
  } cases[] = {{"olive", true}, {"tandi-olive", true}, {"mirrowe-olive", true}, {"olive-b", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model_ = usbdevices::MakeFamilyDevice(c.name);
    host_ = std::make_unique<platform::usb::HostController>();
    pdo_ = host_->Plug(model_.get());
    ASSERT_EQ(pnp_.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver_), STATUS_SUCCESS);
    ASSERT_EQ(pnp_.Install(driver_, pdo_), STATUS_SUCCESS);
    hostos::AudioEngine engine(Fdo());
    std::u16string render;
    for (const auto& f : engine.Enumerate())
      if (f.name != u"Kessmoor" && f.pins[0].dataFlow == KSPIN_DATAFLOW_IN) render = f.name;
    std::vector<UCHAR> format;
    ASSERT_EQ(engine.Intersect(render, 0, 48000, 8, 16, &format), STATUS_SUCCESS);
    std::unique_ptr<hostos::Stream> stream;
    ASSERT_EQ(engine.Open(render, 0, format, {}, &stream), STATUS_SUCCESS);
    AnySine sine(stream->format());
    sine.sounding = 2;
    stream->SetSource([&](void* out, ULONG frames) { sine.Fill(out, frames); });
    auto sink = model_->Endpoint<usbdevices::IsoOutSink>(usbdevices::family::kRenderEndpoint);
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(stream->Run(), STATUS_SUCCESS);
    RunFor({stream.get()}, 30);
    const usbdevices::Bytes before = sink->Payload();
    ASSERT_GE(before.size(), 250u * 48 * 4);
    EXPECT_EQ(std::all_of(before.begin(), before.end(), [](UCHAR b) { return b == 0; }), c.waits);
    EXPECT_EQ(TurnIdleValueOn(), c.waits ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    RunFor({stream.get()}, 30);
    const usbdevices::Bytes expected = hostos::FirstChannelsOf(stream->content(), 16, 4);
    EXPECT_TRUE(EndsInOrder(sink->Payload(), expected, 100 * 48 * 4)) << "the client's stream after the request";
    EXPECT_TRUE(stream->glitches().empty()) << Describe(stream->glitches());
    EXPECT_EQ(StopWhileTimePasses(*stream), STATUS_SUCCESS);
    stream.reset();
    UnplugAndUnload();
  }
}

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

// A stop whose thread a loaded machine holds up until the clock has moved on for
// longer than any stop takes still gets the clock it waits on: the helper moves time
// until the stop returns, not for a fixed number of steps. The work here starts its
// own wait on the clock only after eleven virtual seconds have passed.
TEST(WhileTimePasses, MovesTheClockUntilALateWorkReturns) {
  const platform::clock::Nanos start = platform::clock::Now();
  bool slept = false;
  e2etest::WhileTimePasses([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (platform::clock::Now() < start + 11 * platform::clock::kSecond &&
           std::chrono::steady_clock::now() < deadline)
      platform::testing::LetOthersRun();
    platform::clock::SleepFor(platform::clock::kMillisecond);
    slept = true;
  });
  EXPECT_TRUE(slept);
  EXPECT_GE(platform::clock::Now(), start + 11 * platform::clock::kSecond + platform::clock::kMillisecond);
}

}  // namespace
