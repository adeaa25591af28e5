/*
 * Runs the audio driver from its DriverEntry against a modelled USB device on an in-process host
 * controller, and lets tests act on and observe both ends. State owns the arrangement: the model
 * is plugged into the host, the PDO that results goes to the PnP manager, and the started stack is
 * what the configuration backend and the HID backend, both registered with their libraries, talk
 * to. Questions to the driver go through the configuration backend, while the device's side is
 * read or changed in the model, so that a test can compare the two. Unplug and Replug keep the
 * model, the driver and both backends and exchange the PDO; Close takes everything down, users
 * before what they use.
 */
#include "hostos/driver_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <ks.h>
#include <ksmedia.h>

#include "Adapter.h"
#include "hidcfglink/backend.h"
#include "hostos/asio_client.h"
#include "hostos/driver_cfg_backend.h"
#include "hostos/hid_transport.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "platform/stop.h"
#include "platform/usb/host_controller.h"
#include "portcls/test.h"
#include "usbdevices/config_view.h"
#include "usbdevices/endpoints.h"
#include "usbdevices/page_device.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/rowan_device.h"

namespace hostos {

namespace dc = testbench::devcfglink;
namespace hl = testbench::hidcfglink;

namespace {
// The maker's controllers carry their model text in this string descriptor.
constexpr UCHAR kModelStringIndex = 0x32;

// The controller's model text: the string the driver's selection reads it from (0x32
// on the UAC 2.0 controllers and the recordings, 0x50 on the UAC 1.0 ones), else the
// product string; control characters (the Birch's register bytes) left out.
std::u16string ModelText(usbdevices::UsbDevice& device) {
  // The order is the precedence: the first index that gives a text which is not empty wins. A
  // string of nothing but spaces or control characters counts as empty and falls through to the
  // next index.
  for (std::uint16_t index : {std::uint16_t(kModelStringIndex), std::uint16_t(0x50), std::uint16_t(2)}) {
    // A standard GET_DESCRIPTOR request: the value's high byte is descriptor type 3 (string), its
    // low byte the index, so index 0x32 is asked for as 0x0332, in language 0x0409 (US English).
    const auto reply =
        device.Control(platform::usb::SetupPacket{0x80, 0x06, std::uint16_t(0x0300 | index), 0x0409, 255}, {}).data;
    // Four bytes are the two-byte header and one UTF-16 unit; a shorter reply holds no text.
    if (reply.size() < 4 || reply[1] != 0x03) continue;
    std::u16string text;
    // The descriptor's own length is bounded by what arrived, so a reply cut short is not read
    // past its end.
    const std::size_t length = std::min<std::size_t>(reply[0], reply.size());
    // The text starts after the length and type bytes, low byte first; an odd last byte has no
    // partner and is left out.
    for (std::size_t i = 2; i + 1 < length; i += 2) {
      const auto c = char16_t(reply[i] | reply[i + 1] << 8);
      if (c >= 0x20) text += c;
    }
    while (!text.empty() && text.front() == u' ') text.erase(0, 1);
    if (!text.empty()) return text;
  }
  return u"";
}

// What the device's stream endpoints keep of what they carried: the render sink's
// frames the tests read back, the capture source's and the feedback endpoint's
// records. A few seconds at the widest formats (16 MiB is 2.7 s at 192 kHz with eight
// 32-bit channels; 65,536 packets 8 s at high speed; 8,192 feedback values 8 s at one
// a millisecond), so that a long run holds the same memory however long its streams
// play, and reaches it within seconds.
constexpr std::size_t kKeptStreamBytes = std::size_t{16} << 20;
constexpr std::size_t kKeptStreamPackets = 65536;
constexpr std::size_t kKeptFeedbackValues = 8192;

// Asks at each address for each kind of endpoint, since a lookup gives null where the model has no
// endpoint of that kind. Number 0 is the control pipe and is skipped; bit 7 marks the IN
// direction, so number 3 stands for addresses 0x03 and 0x83.
void LimitStreamRecords(usbdevices::UsbDevice& device) {
  for (unsigned number = 1; number < 16; ++number) {
    for (const auto address : {std::uint8_t(number), std::uint8_t(0x80 | number)}) {
      if (auto sink = device.Endpoint<usbdevices::IsoOutSink>(address))
        sink->KeepAtMost(kKeptStreamBytes, kKeptStreamPackets);
      if (auto source = device.Endpoint<usbdevices::IsoInSource>(address))
        source->KeepAtMost(kKeptStreamBytes, kKeptStreamPackets);
      if (auto feedback = device.Endpoint<usbdevices::FeedbackSource>(address))
        feedback->KeepAtMost(kKeptFeedbackValues);
    }
  }
}

}  // namespace

// The HID library's backend: the plugged device's HID interface, through the bench's
// HID class driver on the generic parent's PDO of that function.
class BenchHid final : public hl::Backend {
 public:
  explicit BenchHid(DriverBench::State* bench) : bench_(bench) {}
  bool Open(std::uint16_t vendorId, std::uint16_t productId, InputSink input) override;
  void Close() override {
    std::lock_guard g(mu_);
    transport_.Close();
  }
  // The layout is consulted only while the transport is open; a closed one answers 0, as
  // FeatureReportLength does too.
  std::size_t OutputReportLength(std::uint8_t id) override {
    std::lock_guard g(mu_);
    return transport_.IsOpen() ? transport_.Layout().Length(transport_.Layout().output, id) : 0;
  }
  std::size_t FeatureReportLength(std::uint8_t id) override {
    std::lock_guard g(mu_);
    return transport_.IsOpen() ? transport_.Layout().Length(transport_.Layout().feature, id) : 0;
  }
  bool SendOutputReport(const std::vector<std::uint8_t>& report) override {
    std::lock_guard g(mu_);
    return NT_SUCCESS(transport_.SetOutputReport(report));
  }
  bool GetFeatureReport(std::uint8_t id, std::vector<std::uint8_t>* report) override {
    std::lock_guard g(mu_);
    return NT_SUCCESS(transport_.GetFeatureReport(id, report));
  }

 private:
  // Not owned: the State owns this object through its hid member, and Close drops that member
  // before the host and the model that Open reads through this pointer.
  DriverBench::State* bench_;
  // Guards transport_. Each override takes it, so a Close from one thread waits for a report that
  // another thread has under way.
  std::mutex mu_;
  HidTransport transport_;
};

// BenchHid keeps a pointer to this structure rather than to the PDO, which is how it finds the
// current device after an unplug and replug.
struct DriverBench::State {
  PnpManager pnp;
  std::unique_ptr<usbdevices::AudioDevice> model;
  std::unique_ptr<platform::usb::HostController> host;
  // Null before the first plug, after Unplug and after Close. Methods that need a device present
  // test this as well as started.
  PDEVICE_OBJECT pdo = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  std::unique_ptr<DriverCfgBackend> backend;
  std::unique_ptr<BenchHid> hid;
  // Empty while nothing has failed. A failed step of the start or of a replug writes its reason
  // here; Close adds pool left behind only if no earlier reason stands.
  std::string problem;
  std::size_t poolBefore = 0;
  // Set once the whole start has succeeded, and kept through an Unplug, so it does not say that a
  // device is plugged; pdo does.
  bool started = false;
  bool closed = false;
  // Stays Reference for a bench built around a caller's own model, since only the constructor that
  // takes a Device writes it.
  DriverBench::Device device = DriverBench::Device::Reference;
  std::optional<std::u16string> supportFeature;  // a test's text instead of the device's

  // Needs a PDO whose driver has been installed, so it is called after Plug has succeeded.
  PDEVICE_OBJECT Fdo() { return PnpManager::Stack(pdo).front(); }
  // Built anew at each plug, and only after the driver has started: the ASIO flag below depends on
  // an interface that exists from then on.
  DriverCfgBackend::Identity Identity() {
    DriverCfgBackend::Identity id;
    id.vendorId = model->VendorId();
    id.productId = model->ProductId();
    // The maker's library reports ASIO (value 2 of the seventh word) for a device its
    // driver offers the ASIO interface on, which the driver enables at the end of its
    // start.
    usbdevices::MakerFeatures features = model->Features();
    // The flag goes into a local copy of the features, so the model's own record stays as it was.
    // Comparing the PDO leaves out an interface that belongs to another device object.
    for (const km::io::test::InterfaceInfo& i : km::io::test::ListInterfaces(GUID_KVASIOPrivateInterface))
      if (i.enabled && i.pdo == pdo) features.flags3 |= 0x2;
    // A text set by a test replaces both feature texts whole, so the ASIO flag added above does
    // not show in it.
    id.supportFeature = supportFeature ? *supportFeature : features.Text(false);
    id.recordingFeature = supportFeature ? *supportFeature : features.Text(true);
    id.codecName = ModelText(*model);
    const auto& descriptor = model->DeviceDescriptorBytes();
    // The device release stands at bytes 12 and 13 of the device descriptor, low byte first: 0x34
    // 0x12 gives 0x1234. A descriptor shorter than 14 bytes leaves the field at its default.
    if (descriptor.size() >= 14) id.bcdDevice = std::uint16_t(descriptor[12] | descriptor[13] << 8);
    return id;
  }
  // Used by the first start and by Replug. When the install fails pdo stays set, and that is what
  // makes Close still pull the device off the host.
  bool Plug() {
    pdo = host->Plug(model.get());
    if (pdo == nullptr) {
      problem = "the host controller made no PDO";
      return false;
    }
    if (pnp.Install(driver, pdo) != STATUS_SUCCESS) {
      problem = "the driver did not start on the device";
      return false;
    }
    TurnIdleValueOn();
    return true;
  }
  // The maker's control program turns the device's idle value on through the
  // enumeration interface before audio plays (the Olive editions send silence until
  // it is set); the other controllers refuse it, which changes nothing.
  void TurnIdleValueOn() {
    std::u16string path;
    for (const auto& info : km::io::test::ListInterfaces(GUID_KVEnumPrivateInterface))
      if (info.pdo == pdo && info.enabled) path = info.userPath;
    // Neither a missing interface nor one that does not open counts as a failure: Plug reports
    // success all the same.
    if (path.empty()) return;
    km::io::test::Process process("panel", false);
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(process.Open(path, &handle))) return;
    ULONG on = 1;
    process.DeviceIoControl(handle, asio::kSetIdleState, &on, sizeof(on), nullptr, 0);
    process.Close(handle);
  }
};

bool BenchHid::Open(std::uint16_t vendorId, std::uint16_t productId, InputSink input) {
  std::lock_guard g(mu_);
  // Closing first means that a refused open leaves the transport closed instead of still joined to
  // the previous device.
  transport_.Close();
  DriverBench::State& b = *bench_;
  // After Unplug the PDO is null, so an open fails until Replug. Both ids must be those of the
  // model, the one device on this bench.
  if (b.pdo == nullptr || !b.host->Connected() || vendorId != b.model->VendorId() || productId != b.model->ProductId()) {
    return false;
  }
  // The device's HID interfaces, each its function's; the first that opens.
  const auto& cfg = b.model->ConfigurationBytes(0);
  // Steps from descriptor to descriptor by the length in each first byte, starting past the
  // nine-byte configuration header. The test for a length of at least 2 keeps a zero length from
  // looping forever, and the nine-byte bound keeps the interface fields read below inside the
  // buffer.
  for (std::size_t at = 9; at + 9 <= cfg.size() && cfg[at] >= 2; at += cfg[at]) {
    // An interface descriptor (type 4) in its alternate setting 0 with class 3, HID. Other
    // settings of the same interface would only name the same function again.
    if (cfg[at + 1] != 4 || cfg[at + 3] != 0 || cfg[at + 5] != 3) continue;
    PDEVICE_OBJECT pdo = b.host->FunctionPdo(cfg[at + 2]);
    // The function's PDO must be a child and not the device's own. The input sink is passed
    // without moving it, because the next interface may need it if this open fails.
    if (pdo != nullptr && pdo != b.pdo && NT_SUCCESS(transport_.Open(pdo, input))) return true;
  }
  return false;
}

namespace {
std::unique_ptr<usbdevices::AudioDevice> MakeBenchDevice(DriverBench::Device device) {
  // The Rowan's model text selects the controller's hardware abstraction: it stays.
  if (device == DriverBench::Device::Rowan) return usbdevices::MakeRowanDevice();
  auto model = device == DriverBench::Device::Pages ? usbdevices::MakePageDevice() : usbdevices::MakeUac2Device();
  // This is the index that ModelText asks first, so the plain text comes before the product string
  // in the identity.
  model->SetString(kModelStringIndex, u"USB Audio Device");
  return model;
}
}  // namespace

DriverBench::DriverBench(const std::string& systemRoot, Device device)
    : DriverBench(systemRoot, MakeBenchDevice(device)) {
  // The delegated constructor has done the whole start by now, so device still reads Reference
  // while the driver loads. It is written even if the start failed.
  s_->device = device;
}

// A step that fails does not throw: it leaves its reason in problem, started stays false, and
// Close, called by the destructor at the latest, takes down whatever was built up to then.
DriverBench::DriverBench(const std::string& systemRoot, std::unique_ptr<usbdevices::AudioDevice> device)
    : s_(std::make_unique<State>()) {
  // The registry, the injected faults and the system root are set up before the driver is loaded,
  // so that its start does not meet what an earlier bench left behind.
  km::io::test::ResetRegistry();
  km::io::test::ClearFaults();
  km::io::test::SetSystemRoot(systemRoot);
  s_->pnp.OnSurpriseRemoval(AudioEngine::DeviceRemoved);
  s_->poolBefore = km::test::PoolBlocks();
  s_->model = std::move(device);
  if (!s_->model) {
    s_->problem = "no device to plug";
    return;
  }
  // The limits go on before the plug, so that the records are bounded from the first packet.
  LimitStreamRecords(*s_->model);
  s_->host = std::make_unique<platform::usb::HostController>();
  if (s_->pnp.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &s_->driver) != STATUS_SUCCESS) {
    s_->problem = "the driver did not load";
    return;
  }
  if (!s_->Plug()) return;
  // Both arguments need a started device: the front of its stack, and the interfaces its driver
  // has enabled.
  s_->backend = std::make_unique<DriverCfgBackend>(s_->Fdo(), s_->Identity());
  // The library gets a plain pointer and the bench keeps ownership; Close takes the pointer back
  // before it destroys the object. The same holds for the HID backend below.
  dc::SetBackend(s_->backend.get());
  s_->hid = std::make_unique<BenchHid>(s_.get());
  hl::SetBackend(s_->hid.get());
  s_->started = true;
}

DriverBench::~DriverBench() { Close(); }

// Safe to repeat: a second call, such as the destructor's after a test's own, returns the same
// text and does nothing else. An empty result means that the start, the run and the unload left no
// problem.
std::string DriverBench::Close() {
  if (s_->closed) return s_->problem;
  s_->closed = true;
  // The libraries lose their pointers first, so that a later call from them finds no backend
  // instead of one being destroyed.
  dc::SetBackend(nullptr);
  hl::SetBackend(nullptr);
  s_->hid.reset();
  // Streams, event subscriptions and the topology handle all rest on the driver's filters, so they
  // are given up while the device is still plugged.
  if (s_->backend) {
    s_->backend->StopEngineStreams();
    s_->backend->UnInit();
  }
  s_->backend.reset();
  // Skipped when a test has already pulled the device. Otherwise the order is that of Unplug: off
  // the bus first, then the stack.
  if (s_->pdo != nullptr && s_->host && s_->host->Connected()) {
    s_->host->Unplug();
    s_->pnp.Unplug(s_->pdo);
  }
  s_->pdo = nullptr;
  // The unload comes after the device's stack is gone. It returns a description of pool still
  // allocated, which is reported only when no earlier problem would be hidden by it.
  if (s_->driver != nullptr) {
    std::string left = s_->pnp.UnloadDriver(s_->driver);
    s_->driver = nullptr;
    if (!left.empty() && s_->problem.empty()) s_->problem = "pool left at unload: " + left;
  }
  s_->started = false;
  // The host was given a plain pointer to the model at the plug, so it goes before the model does.
  s_->host.reset();
  s_->model.reset();
  return s_->problem;
}

bool DriverBench::Started() const { return s_->started; }
std::string DriverBench::Problem() const { return s_->problem; }
// Null when the start failed before the backend was made, and again after Close.
dc::Backend* DriverBench::backend() { return s_->backend.get(); }

// Kept in the State as well as handed to the live backend: Replug builds a new identity, and
// without the kept copy the device's own text would come back.
void DriverBench::SetSupportFeature(const std::u16string& text) {
  s_->supportFeature = text;
  if (s_->backend) s_->backend->SetSupportFeature(text);
}

void DriverBench::SetSoundResolver(std::function<std::string(const std::u16string& path)> resolver) {
  if (s_->backend) s_->backend->SetSoundResolver(std::move(resolver));
}

// Joins the backend's notice thread. Control-change notices then stay away until the backend
// subscribes again, as it does at a Replug when the library was open at the Unplug.
void DriverBench::StopWatcher() {
  if (s_->backend) s_->backend->StopWatcher();
}

// Holds each property name that had no route once, up to 256 names.
std::vector<std::u16string> DriverBench::UnroutedNames() {
  return s_->backend ? s_->backend->Unrouted() : std::vector<std::u16string>{};
}

// The value as the device holds it, read from the model without asking the driver. The model must
// still exist, so this is not for use after Close.
std::vector<std::uint8_t> DriverBench::ControlValue(std::uint8_t entity, std::uint8_t selector,
                                                    std::uint8_t channel) const {
  return s_->model->ControlValue(entity, selector, channel);
}

void DriverBench::ChangeFromDevice(std::uint8_t entity, std::uint8_t selector, std::uint8_t channel,
                                   std::vector<std::uint8_t> value) {
  s_->model->ChangeFromDevice(entity, selector, channel, std::move(value));
}

// A HID GET_REPORT put to the model directly, past the driver and the HID transport. The value's
// high byte is the report type, 3 for feature, and its low byte the id: report 5 is asked for as
// 0x0305. At most 17 bytes come back.
std::vector<std::uint8_t> DriverBench::HidFeatureReport(std::uint8_t id) {
  if (!s_->model) return {};
  usbdevices::UsbDevice& device = *s_->model;
  const std::uint16_t interfaceNumber = usbdevices::pagedevice::kHidInterface;
  return device.Control(platform::usb::SetupPacket{0xA1, 0x01, std::uint16_t(0x0300 | id), interfaceNumber, 17}, {})
      .data;
}

// As HidFeatureReport, but with report type 2, output, and room for 512 bytes; a test can read
// here what the device holds of a report sent to it.
std::vector<std::uint8_t> DriverBench::HidOutputReport(std::uint8_t id) {
  if (!s_->model) return {};
  usbdevices::UsbDevice& device = *s_->model;
  const std::uint16_t interfaceNumber = usbdevices::pagedevice::kHidInterface;
  return device.Control(platform::usb::SetupPacket{0xA1, 0x01, std::uint16_t(0x0200 | id), interfaceNumber, 512}, {})
      .data;
}

void DriverBench::SetHidFeatureReport(std::uint8_t id, std::vector<std::uint8_t> report) {
  if (s_->model) s_->model->SetReport(3, id, std::move(report));
}

void DriverBench::SetJackConnectedMask(std::uint8_t terminal, std::uint32_t mask) {
  if (s_->model) s_->model->SetJackConnectedMask(terminal, mask, s_->pdo != nullptr);
}

void DriverBench::PressHidButton() {
  if (s_->model) usbdevices::PressPageDeviceButton(*s_->model);
}

std::uint32_t DriverBench::ClockRate() const { return s_->model->ClockRate(usbdevices::uac2device::kClockSource); }

std::uint8_t DriverBench::AlternateSetting(std::uint8_t interfaceNumber) const {
  return s_->model->AlternateSetting(interfaceNumber);
}

std::uint16_t DriverBench::TerminalType(std::uint8_t terminal) const { return s_->model->TerminalCurrentType(terminal); }

bool DriverBench::Unplug() {
  // A device already pulled out has no device object left to remove: a second pull
  // answers false and changes nothing.
  if (!s_->started || s_->pdo == nullptr) return false;
  // The backend goes first: it stops its streams, unsubscribes and closes its topology handle
  // while the driver's filters still exist, then sends the removal notice.
  s_->backend->DeviceRemoved();
  s_->host->Unplug();
  s_->pnp.Unplug(s_->pdo);
  // The driver stays loaded and started stays true; the null PDO alone marks the device as pulled
  // and lets Replug go ahead.
  s_->pdo = nullptr;
  return true;
}

// Plugs the same model in again and hands the backend the new device object with a fresh identity.
// The backend reopens its topology only if the library was open at the Unplug. When the plug
// fails, problem says why.
bool DriverBench::Replug() {
  if (!s_->started || s_->pdo != nullptr) return false;
  if (!s_->Plug()) return false;
  s_->backend->DeviceArrived(s_->Fdo(), s_->Identity());
  return true;
}

bool DriverBench::StartEngineStream(int keyId) {
  return s_->started && s_->backend->StartEngineStream(keyId) == STATUS_SUCCESS;
}

void DriverBench::StopEngineStreams() {
  if (s_->backend) s_->backend->StopEngineStreams();
}

bool DriverBench::StartEngineTone(int keyId, double hz, double amplitude) {
  if (!s_->started) return false;
  std::uint32_t rate = 0;
  for (const auto& e : s_->backend->Endpoints()) {
    if (e.key.id == keyId) rate = e.rate;
  }
  // Zero stands both for an unknown endpoint and for one that has no format to start with.
  if (rate == 0) return false;
  // Shared because the callable may be copied: the copies then count on together, and the tone
  // keeps its phase from one buffer to the next.
  auto frame = std::make_shared<std::uint64_t>(0);
  auto source = [frame, rate, hz, amplitude](std::int16_t* s, ULONG frames, ULONG channels) {
    for (ULONG i = 0; i < frames; ++i, ++*frame) {
      // The remainder keeps the sine's argument small however long the tone plays, and joins
      // without a step for a whole number of hertz. The amplitude is in 16-bit sample units: 1000
      // Hz at 48000 and amplitude 10000 gives 0 at frame 0 and 10000 at frame 12, a quarter of the
      // cycle.
      const auto v = std::int16_t(std::lrint(amplitude * std::sin(2 * M_PI * hz * double(*frame % rate) / rate)));
      for (std::uint32_t c = 0; c < channels; ++c) *s++ = v;
    }
  };
  return s_->backend->StartEngineStream(keyId, source) == STATUS_SUCCESS;
}

// Looks at the reference device's render endpoint address; a model without a sink there gives an
// empty list.
std::vector<std::int32_t> DriverBench::SinkSamples(std::uint16_t channel) const {
  auto sink = s_->model->Endpoint<usbdevices::IsoOutSink>(usbdevices::uac2device::kRenderEndpoint);
  return sink ? sink->Samples(channel) : std::vector<std::int32_t>{};
}

void DriverBench::ClearSink() {
  if (auto sink = s_->model->Endpoint<usbdevices::IsoOutSink>(usbdevices::uac2device::kRenderEndpoint)) sink->Clear();
}

std::uint32_t DriverBench::EngineStreamRate(int keyId) {
  Stream* stream = s_->started ? s_->backend->EngineStream(keyId) : nullptr;
  return stream ? stream->format().nSamplesPerSec : 0;
}

// Zero also stands for no stream at all, so a test that wants to prove clean playback should first
// see a rate from EngineStreamRate.
std::size_t DriverBench::EngineStreamGlitches(int keyId) {
  Stream* stream = s_->started ? s_->backend->EngineStream(keyId) : nullptr;
  return stream ? stream->glitches().size() : 0;
}

// Time moves in steps of 10 ms with each engine stream serviced after each step, since a single
// long jump would give the streams one service for the whole span. The time is rounded up to whole
// steps: 25 runs three of them, 30 ms.
void DriverBench::RunFor(int milliseconds) {
  for (int t = 0; t < milliseconds; t += 10) {
    platform::clock::Advance(10 * platform::clock::kMillisecond);
    for (const auto& e : s_->backend->Endpoints())
      if (Stream* stream = s_->backend->EngineStream(e.key.id)) stream->Service();
  }
}

// The value ~0u means no such endpoint, or an endpoint without a mute node, which the backend
// marks in the same way.
unsigned DriverBench::MuteNode(int keyId) {
  if (!s_->started) return ~0u;
  for (const auto& e : s_->backend->Endpoints())
    if (e.key.id == keyId) return e.muteNode;
  return ~0u;
}

// Three answers: 1 muted, 0 not muted, -1 when the bench is not started or the driver refuses the
// request.
int DriverBench::DirectMuteGet(unsigned node) {
  if (!s_->started) return -1;
  ULONG on = 0;
  ULONG size = sizeof on;
  if (s_->backend->NodeProperty(node, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, 0, &on, &size) != STATUS_SUCCESS) {
    return -1;
  }
  return on != 0 ? 1 : 0;
}

namespace {
unsigned SurroundNodeOf(DriverCfgBackend& backend, int keyId) {
  for (const auto& e : backend.Endpoints())
    if (e.key.id == keyId) return e.surroundNode;
  return ~0u;
}
}  // namespace

// Asks the first surround node of the endpoint. The driver's value is returned as it is, not
// reduced to 0 or 1 as DirectMuteGet does; -1 stands for no node or a refused request.
int DriverBench::SurroundEnable(int keyId) {
  if (!s_->started) return -1;
  const unsigned node = SurroundNodeOf(*s_->backend, keyId);
  if (node == ~0u) return -1;
  ULONG on = 0;
  ULONG size = sizeof on;
  if (s_->backend->NodeProperty(node, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, 0, &on, &size) !=
      STATUS_SUCCESS)
    return -1;
  return static_cast<int>(on);
}

// One entry for each switch node, in the order the backend found them. A node that refuses gives
// -1 instead of being left out, so that positions still match nodes.
std::vector<int> DriverBench::EffectSwitches(int keyId) {
  std::vector<int> states;
  if (!s_->started) return states;
  for (const auto& e : s_->backend->Endpoints()) {
    if (e.key.id != keyId) continue;
    for (ULONG node : e.effectSwitchNodes) {
      ULONG on = 0;
      ULONG size = sizeof on;
      const NTSTATUS status =
          s_->backend->NodeProperty(node, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_GET, 0, &on, &size);
      states.push_back(status == STATUS_SUCCESS ? (on != 0 ? 1 : 0) : -1);
    }
  }
  return states;
}

std::vector<long> DriverBench::VirtualSpeakerValues(int keyId) {
  if (!s_->started) return {};
  const std::vector<LONG> values = s_->backend->VirtualSpeakerValues(keyId);
  return std::vector<long>(values.begin(), values.end());
}

std::vector<std::vector<long>> DriverBench::EverySurroundParams(int keyId) {
  std::vector<std::vector<long>> every;
  if (!s_->started) return every;
  for (const auto& e : s_->backend->Endpoints()) {
    if (e.key.id != keyId) continue;
    for (ULONG node : e.surroundNodes) {
      ULONG reply[4] = {};
      ULONG size = sizeof reply;
      if (s_->backend->EffectRequest(node, 4, KSPROPERTY_TYPE_GET, {0, 2}, reply, &size) != STATUS_SUCCESS) {
        // An empty entry holds the place of a node that refused, so that the index still tells
        // which node it was.
        every.push_back({});
        continue;
      }
      // The values are the last two of the four reply words. The cast to the 32-bit LONG comes
      // first so that the sign survives where long has 64 bits: 0xFFFFFFFF becomes -1 and not
      // 4294967295.
      every.push_back({static_cast<long>(static_cast<LONG>(reply[2])), static_cast<long>(static_cast<LONG>(reply[3]))});
    }
  }
  return every;
}

// Reads the first surround node only, where EverySurroundParams asks them all; an empty result
// covers a missing node and a refused request alike.
std::vector<long> DriverBench::SurroundParams(int keyId) {
  if (!s_->started) return {};
  const unsigned node = SurroundNodeOf(*s_->backend, keyId);
  if (node == ~0u) return {};
  ULONG reply[4] = {};
  ULONG size = sizeof reply;
  if (s_->backend->EffectRequest(node, 4, KSPROPERTY_TYPE_GET, {0, 2}, reply, &size) != STATUS_SUCCESS) return {};
  return {static_cast<long>(static_cast<LONG>(reply[2])), static_cast<long>(static_cast<LONG>(reply[3]))};
}

// The interface class as the 16 raw bytes that the backend's Init takes. The buffer is static, so
// the pointer stays valid after the return, and each call writes the same bytes again.
const std::uint8_t* DriverBench::InterfaceClass() {
  static std::uint8_t bytes[16];
  std::memcpy(bytes, &GUID_KVEnumPrivateInterface, 16);
  return bytes;
}


namespace {

// The render path's feature unit with a volume control: from the USB streaming input
// terminal (type 0x0101) along every unit that names a reached entity as a source.
struct VolumeControl {
  std::uint8_t unit = 0;
  std::vector<std::uint8_t> channels;  // 0 the master, else each channel that has one
};

// Grows the set of entities that the host's stream reaches until a feature unit with a volume
// control joins it. On false, out is left as it was.
bool FindRenderVolume(usbdevices::AudioDevice& model, VolumeControl* out) {
  const usbdevices::ConfigView view(model.ConfigurationBytes(0));
  const usbdevices::InterfaceView* control = view.FindAudioControl();
  if (control == nullptr) return false;
  std::vector<std::uint8_t> reached;
  // The starting points: class-specific interface descriptors (0x24) of subtype 2, input terminal,
  // whose terminal type at byte 4 is USB streaming. Byte 3 is the entity's id.
  for (const auto& d : control->classSpecific)
    if (d.type() == 0x24 && d.subtype() == 0x02 && d.u16(4) == 0x0101) reached.push_back(d.at(3));
  auto isReached = [&](std::uint8_t id) { return std::find(reached.begin(), reached.end(), id) != reached.end(); };
  // Sources of a unit: feature unit (0x06) one at 4; mixer (0x04) and selector (0x05)
  // a count at 4 and the ids after it; output terminals end the path.
  auto sourcesOf = [&](const usbdevices::DescriptorRef& d) {
    std::vector<std::uint8_t> sources;
    if (d.subtype() == 0x06) {
      sources.push_back(d.at(4));
    } else if (d.subtype() == 0x04 || d.subtype() == 0x05) {
      for (std::size_t i = 0; i < d.at(4); ++i) sources.push_back(d.at(5 + i));
    }
    return sources;
  };
  // Repeated because descriptors need not stand in signal order. If feature unit 10, fed by mixer
  // 5, is listed before that mixer, the first pass reaches only 5 and the second reaches 10. An
  // entity joins once at most, so the passes come to an end.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& d : control->classSpecific) {
      if (d.type() != 0x24 || isReached(d.at(3))) continue;
      const auto sources = sourcesOf(d);
      if (std::none_of(sources.begin(), sources.end(), isReached)) continue;
      reached.push_back(d.at(3));
      grew = true;
      if (d.subtype() != 0x06) continue;
      const std::uint8_t unit = d.at(3);
      const std::uint8_t selector = 2;  // volume, in both class versions
      // The driver's volume node drives the channels' own controls where there are any.
      VolumeControl found{unit, {}};
      // The master is taken only when no channel has a control of its own: controls on 0, 1 and 2
      // give channels 1 and 2, a control on 0 alone gives 0.
      for (int channel = 1; channel < 32; ++channel)
        if (model.HasControl(unit, selector, std::uint8_t(channel))) found.channels.push_back(std::uint8_t(channel));
      if (found.channels.empty() && model.HasControl(unit, selector, 0)) found.channels.push_back(0);
      if (!found.channels.empty()) {
        *out = found;
        return true;
      }
    }
  }
  return false;
}

// The capture path's feature unit with a volume control: from the USB streaming
// output terminal (type 0x0101) back along each unit's source (a mixer's or
// selector's first), the nearest that has one.
bool FindCaptureVolume(usbdevices::AudioDevice& model, VolumeControl* out) {
  const usbdevices::ConfigView view(model.ConfigurationBytes(0));
  const usbdevices::InterfaceView* control = view.FindAudioControl();
  if (control == nullptr) return false;
  // Subtype 1 is left out because it is the header, whose byte 3 is not an entity id.
  auto entity = [&](std::uint8_t id) -> const usbdevices::DescriptorRef* {
    for (const auto& d : control->classSpecific)
      if (d.type() == 0x24 && d.subtype() >= 0x02 && d.at(3) == id) return &d;
    return nullptr;
  };
  for (const auto& d : control->classSpecific) {
    // An output terminal (subtype 3) towards the host; its source id stands at byte 7. If the walk
    // back from one such terminal finds no volume, the next terminal is tried.
    if (d.type() != 0x24 || d.subtype() != 0x03 || d.u16(4) != 0x0101) continue;
    std::uint8_t id = d.at(7);
    // The hop limit ends a walk whose units name each other in a circle; id 0 names no entity.
    for (int hops = 0; hops < 32 && id != 0; ++hops) {
      const usbdevices::DescriptorRef* at = entity(id);
      if (at == nullptr) break;
      if (at->subtype() == 0x06) {
        VolumeControl found{id, {}};
        for (int channel = 1; channel < 32; ++channel)
          if (model.HasControl(id, 2, std::uint8_t(channel))) found.channels.push_back(std::uint8_t(channel));
        if (found.channels.empty() && model.HasControl(id, 2, 0)) found.channels.push_back(0);
        if (!found.channels.empty()) {
          *out = found;
          return true;
        }
        // A feature unit without a volume control is passed through to its own source.
        id = at->at(4);
      } else if (at->subtype() == 0x04 || at->subtype() == 0x05) {
        id = at->at(4) > 0 ? at->at(5) : 0;
      } else {
        break;  // an input terminal ends the path
      }
    }
  }
  return false;
}

// The volume control's bounds in 1/256 dB: RANGE (UAC 2.0) or GET_MIN/GET_MAX (UAC 1.0).
bool VolumeBounds(usbdevices::AudioDevice& model, std::uint8_t unit, std::uint8_t channel, int* minimum,
                  int* maximum) {
  // The request's value holds the control selector and the channel, its index the unit and the
  // interface: channel 1 of unit 10 on interface 0 is value 0x0201, index 0x0A00.
  const std::uint16_t value = std::uint16_t(0x0200 | channel);
  const std::uint16_t index = std::uint16_t(unit << 8 | model.AudioControlInterface());
  // The device's request path (AudioDevice's own Control is its control record).
  usbdevices::UsbDevice& device = model;
  // Signed and low byte first: 0x00 0xDB is 0xDB00, which is -9472, or -37 dB in steps of 1/256.
  auto word = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    return int(std::int16_t(std::uint16_t(b[at] | b[at + 1] << 8)));
  };
  if (model.ClassVersion() == 2) {
    // The reply is a two-byte count of subranges, then minimum, maximum and step of the first. Six
    // bytes reach to the maximum, and further subranges are not asked for.
    const auto reply = device.Control(platform::usb::SetupPacket{0xA1, 0x02, value, index, 8}, {}).data;
    if (reply.size() < 6) return false;
    *minimum = word(reply, 2);
    *maximum = word(reply, 4);
  } else {
    const auto low = device.Control(platform::usb::SetupPacket{0xA1, 0x82, value, index, 2}, {}).data;
    const auto high = device.Control(platform::usb::SetupPacket{0xA1, 0x83, value, index, 2}, {}).data;
    if (low.size() < 2 || high.size() < 2) return false;
    *minimum = word(low, 0);
    *maximum = word(high, 0);
  }
  // A range with no width is refused, since there is nothing to turn in it; the two bounds have
  // been written by then.
  return *maximum > *minimum;
}

}  // namespace

bool DriverBench::DeviceVolumeDb(double* dB) const {
  VolumeControl control;
  if (!s_->model || !FindRenderVolume(*s_->model, &control)) return false;
  // The first channel stands for the whole control; the others are not compared with it.
  const auto bytes = s_->model->ControlValue(control.unit, 2, control.channels.front());
  if (bytes.size() < 2) return false;
  *dB = s_->model->LevelDb(control.unit, std::int16_t(std::uint16_t(bytes[0] | bytes[1] << 8)));
  return true;
}

bool DriverBench::TurnVolumeKnob(double fraction) {
  VolumeControl control;
  if (!s_->started || s_->pdo == nullptr || !FindRenderVolume(*s_->model, &control)) return false;
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused too.
  if (!(fraction >= 0.0 && fraction <= 1.0)) return false;
  for (std::uint8_t channel : control.channels) {
    int minimum = 0, maximum = 0;
    if (!VolumeBounds(*s_->model, control.unit, channel, &minimum, &maximum)) return false;
    // A linear position in the 1/256 dB range: from -9472 to 0, fraction 0.5 gives -4736, or -18.5
    // dB, sent as the bytes 0x80 0xED. Each channel uses its own bounds.
    const auto level = std::int16_t(std::lrint(minimum + fraction * (maximum - minimum)));
    s_->model->ChangeFromDevice(control.unit, 2, channel,
                                {std::uint8_t(std::uint16_t(level) & 0xFF), std::uint8_t(std::uint16_t(level) >> 8)});
  }
  return true;
}

// Puts the driver's view of a volume beside the device's. A negative flow or type matches whatever
// the endpoint has, and the first match that is active (state 1) decides the answer. The result
// tells whether the driver's two numbers were read; out->device tells separately whether the
// device's level was found.
bool DriverBench::EndpointVolume(int flow, int type, int channel, ChannelVolume* out) {
  if (!s_->started || s_->pdo == nullptr) return false;
  for (const auto& e : s_->backend->Endpoints()) {
    if ((flow >= 0 && e.key.flow != flow) || (type >= 0 && e.key.type != type) || e.key.state != 1) continue;
    // The library's buffer convention: the channel goes in as a 32-bit integer at the start of
    // aux, and the value comes back as zero-terminated UTF-16 text. Text that does not begin with
    // a number counts as a failed read.
    auto read = [&](const char16_t* name, double* number) {
      std::vector<std::uint8_t> value(dc::kPropertyBufferBytes), aux(dc::kPropertyBufferBytes);
      const std::int32_t ch = channel;
      std::memcpy(aux.data(), &ch, sizeof ch);
      if (s_->backend->Property(e.key, name, value.data(), aux.data(), false) != 0) return false;
      std::string text;
      for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        const char16_t c = char16_t(value[i] | value[i + 1] << 8);
        if (c == 0) break;
        text += c < 0x80 ? char(c) : '?';
      }
      char* end = nullptr;
      *number = std::strtod(text.c_str(), &end);
      return end != text.c_str();
    };
    if (!read(u"VolumeScalarControl", &out->scalar) || !read(u"VolumeControl", &out->dB)) return false;
    VolumeControl control;
    out->device = false;
    if (e.key.flow == 0 ? FindRenderVolume(*s_->model, &control) : FindCaptureVolume(*s_->model, &control)) {
      std::uint8_t deviceChannel = control.channels.front();
      // The driver counts channels from 0, the device from 1 because its 0 is the master: channel
      // 1 is looked up as device channel 2. A negative channel, or a device with a master control
      // alone, keeps the control's first channel.
      if (channel >= 0 && deviceChannel != 0) {
        deviceChannel = std::uint8_t(channel + 1);
        if (std::find(control.channels.begin(), control.channels.end(), deviceChannel) == control.channels.end())
          return true;
      }
      const auto bytes = s_->model->ControlValue(control.unit, 2, deviceChannel);
      if (bytes.size() >= 2) {
        out->device = true;
        out->deviceDb = s_->model->LevelDb(control.unit, std::int16_t(std::uint16_t(bytes[0] | bytes[1] << 8)));
        out->deviceUnit = control.unit;
        out->deviceChannel = deviceChannel;
      }
    }
    return true;
  }
  return false;
}

// True means that an active endpoint matched and was asked, not that the property was read: the
// backend's code is in result, and text stays empty unless that code is 0.
bool DriverBench::EndpointProperty(int flow, int type, const std::u16string& name, int aux, std::string* text,
                                   std::int32_t* result) {
  if (!s_->started || s_->pdo == nullptr) return false;
  for (const auto& e : s_->backend->Endpoints()) {
    if ((flow >= 0 && e.key.flow != flow) || (type >= 0 && e.key.type != type) || e.key.state != 1) continue;
    std::vector<std::uint8_t> value(dc::kPropertyBufferBytes), auxBytes(dc::kPropertyBufferBytes);
    const std::int32_t a = aux;
    std::memcpy(auxBytes.data(), &a, sizeof a);
    *result = s_->backend->Property(e.key, name, value.data(), auxBytes.data(), false);
    text->clear();
    if (*result != 0) return true;
    // Stops at the terminating zero; characters outside printable ASCII become question marks, so
    // the text can go straight into a test's output.
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      const char16_t c = char16_t(value[i] | value[i + 1] << 8);
      if (c == 0) break;
      *text += c >= 0x20 && c < 0x80 ? char(c) : '?';
    }
    return true;
  }
  return false;
}

bool DriverBench::DriverVolumeScalar(double* scalar) {
  if (!s_->started || s_->pdo == nullptr) return false;
  for (const auto& e : s_->backend->Endpoints()) {
    // The first active render endpoint (flow 0) decides; a failed read there is not followed by a
    // try on the next one.
    if (e.key.flow != 0 || e.key.state != 1) continue;
    std::vector<std::uint8_t> value(dc::kPropertyBufferBytes), aux(dc::kPropertyBufferBytes);
    // As in EndpointVolume, a negative channel stands for the master.
    const std::int32_t master = -1;
    std::memcpy(aux.data(), &master, sizeof master);
    if (s_->backend->Property(e.key, u"VolumeScalarControl", value.data(), aux.data(), false) != 0) return false;
    std::string text;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      const char16_t c = char16_t(value[i] | value[i + 1] << 8);
      if (c == 0) break;
      text += c < 0x80 ? char(c) : '?';
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    *scalar = v;
    return true;
  }
  return false;
}

}  // namespace hostos
