// Sends arbitrary sequences of private device-control requests to the ASIO interface
// of the whole driver, loaded by the plug-and-play manager on the simulated reference
// headset whose model text marks its engines for ASIO. Two user processes, one 64-bit
// and one 32-bit, each hold an open of the interface; every request names its code
// (from the protocol's table or raw), its process, its input bytes and its output
// length, and may carry a real event handle of its process where a handle goes. The
// requests run on a worker thread while the virtual clock moves on, so that a start
// streams and a stop finds its transfers completing. Every request must be answered
// without a crash or a verifier stop, no reply may claim more than the output buffer
// holds, and once both opens are closed nothing of them may be left: no mapping in a
// process, no open file.
//
// Input, per request: byte 0 the code (below 0x17: function 0x800 + byte with the
// protocol's access bits; 0x17 the idle request; above: bytes 0-3 of the code follow),
// byte 1 flags (bit 0: the 32-bit process, bit 1: a real event handle first in the
// input, bit 2: the output length comes from the next byte times 4, else the next
// byte), byte 2 the input length, then the output length byte, then the input bytes.
#include <ntddk.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Adapter.h"
#include "hostos/asio_client.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "platform/stop.h"
#include "platform/testing.h"
#include "platform/usb/host_controller.h"
#include "usbdevices/reference_devices.h"

namespace {

namespace io = km::io::test;
namespace a = hostos::asio;

constexpr UCHAR kModelStringIndex = 0x32;

// The protocol's access bits by function (0x800 + index).
constexpr ULONG kAccess[0x17] = {a::kRead, a::kRead,  a::kBoth,  a::kRead,  a::kRead,  a::kWrite, a::kRead, a::kWrite,
                                 a::kWrite, a::kRead, a::kRead,  a::kWrite, a::kWrite, a::kRead,  a::kBoth, a::kWrite,
                                 a::kWrite, a::kWrite, a::kWrite, a::kWrite, a::kWrite, a::kWrite, a::kRead};

struct Bench {
  Bench() : root("asiofuzz") {
    io::SetSystemRoot(root.Path());
    model = usbdevices::MakeUac1Headset();
    model->SetString(kModelStringIndex, u"KVC300 USB Audio");
    host = std::make_unique<platform::usb::HostController>();
    pdo = host->Plug(model.get());
    if (!pdo || !NT_SUCCESS(pnp.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver)) ||
        !NT_SUCCESS(pnp.Install(driver, pdo)))
      std::abort();
    path = hostos::AsioClient::FindInterface(pdo);
    if (path.empty()) std::abort();
  }
  platform::testing::ScratchFolder root;
  hostos::PnpManager pnp;
  std::unique_ptr<usbdevices::AudioDevice> model;
  std::unique_ptr<platform::usb::HostController> host;
  PDEVICE_OBJECT pdo = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  std::u16string path;
};

Bench& TheBench() {
  static Bench* bench = new Bench();  // lives for the whole run
  return *bench;
}

void RunRequests(const std::uint8_t* data, std::size_t size) {
  Bench& bench = TheBench();
  io::Process wide("asio64", false);
  io::Process narrow("asio32", true);
  HANDLE handles[2] = {};
  HANDLE events[2] = {wide.CreateEvent(false, false), narrow.CreateEvent(false, false)};
  io::Process* processes[2] = {&wide, &narrow};
  for (int p = 0; p < 2; ++p)
    if (!NT_SUCCESS(processes[p]->Open(bench.path, &handles[p]))) std::abort();

  std::size_t at = 0;
  int requests = 0;
  while (at + 4 <= size && requests++ < 64) {
    const std::uint8_t pick = data[at];
    const std::uint8_t flags = data[at + 1];
    ULONG in = data[at + 2];
    ULONG out = (flags & 4) ? ULONG(data[at + 3]) * 4 : data[at + 3];
    at += 4;
    ULONG code;
    if (pick < 0x17) {
      code = a::Code(0x800 + pick, kAccess[pick]);
    } else if (pick == 0x17) {
      code = a::kSetIdleState;
    } else {
      if (at + 4 > size) break;
      std::memcpy(&code, data + at, 4);
      at += 4;
      // Keep to buffered codes: the other methods need buffers of their own kind.
      code &= ~3u;
    }
    const int p = flags & 1;
    std::vector<std::uint8_t> buffer(std::max(in, out) + 16, 0);
    const std::size_t take = std::min<std::size_t>(in, size - at);
    if (take) std::memcpy(buffer.data(), data + at, take);
    at += take;
    if (flags & 2) {
      const auto value = reinterpret_cast<ULONG_PTR>(events[p]);
      std::memcpy(buffer.data(), &value, p ? 4 : 8);
    }
    auto r = processes[p]->DeviceIoControl(handles[p], code, in ? buffer.data() : nullptr, in,
                                          out ? buffer.data() : nullptr, out);
    if (r.status != STATUS_BUFFER_OVERFLOW && r.information > out) std::abort();
  }
  for (int p = 0; p < 2; ++p) {
    processes[p]->Close(handles[p]);
    processes[p]->Close(events[p]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  TheBench();
  const long mappings = io::Outstanding().userMappings;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    RunRequests(data, size);
    done = true;
  });
  // A stop waits for the transfers in flight, which complete as time passes.
  for (int i = 0; !done; ++i) {
    platform::clock::Advance(platform::clock::kMillisecond);
    std::this_thread::yield();
    if (i > 1000000) std::abort();
  }
  worker.join();
  if (io::Outstanding().userMappings != mappings || io::OpenFiles(TheBench().pdo) != 0) std::abort();
  if (!platform::StopsSeen().empty()) std::abort();
  return 0;
}
