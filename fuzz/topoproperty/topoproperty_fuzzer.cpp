// Sends arbitrary KS requests from a user process to the topology filter of the whole
// driver, loaded by the plug-and-play manager on the simulated reference headset: node
// and filter properties of any set, id, verb, node or pin id, instance of any length
// and value buffer of any size, and event enables on nodes and pins. The set is taken
// from a table of the sets the filter answers (or from the input) so that the handlers
// are reached, not only port-class's refusals. Every request must be answered, nothing
// may crash or raise a verifier stop, and closing the handle leaves no KS object open.
//
// Input: byte 0 picks the operation (bit 0: event enable, bit 1: the set comes from
// the input's next 16 bytes), byte 1 the set table entry, byte 2 the value size low
// byte and byte 3 its high bits, byte 4 the verb; the rest is the request after its
// set (id, flags beyond the verb, node or pin id, instance).
#include <ntddk.h>
#include <portcls.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Adapter.h"
#include "TopoProperties.h"
#include "hostos/pnp_manager.h"
#include "km/io_test.h"
#include "km/testapi.h"
#include "platform/testing.h"
#include "platform/usb/host_controller.h"
#include "portcls/test.h"
#include "usbdevices/reference_devices.h"

namespace {

namespace io = km::io::test;

constexpr UCHAR kModelStringIndex = 0x32;

const GUID* const kSets[] = {
    &KSPROPSETID_Audio,         &KSPROPSETID_PrivateTopology,
    &KSPROPSETID_TerminalInfo,  &KSPROPSETID_NodeClass,
    &KSPROPSETID_OutputPinType, &KSPROPSETID_ValueArray,
    &KSPROPSETID_EffectParam,   &KSPROPSETID_EffectSwitch,
    &KSPROPSETID_Jack,          &KSPROPSETID_Topology,
    &KSPROPSETID_Pin,           &KSEVENTSETID_AudioControlChange,
};

// The driver on the headset for the whole run.
struct Bench {
  Bench() : root("topofuzz") {
    io::SetSystemRoot(root.Path());
    model = usbdevices::MakeUac1Headset();
    model->SetString(kModelStringIndex, u"USB Audio Device");
    host = std::make_unique<platform::usb::HostController>();
    pdo = host->Plug(model.get());
    if (!pdo || !NT_SUCCESS(pnp.LoadDriver(u"VAREN_A7_CREST", DriverEntry, &driver)) ||
        !NT_SUCCESS(pnp.Install(driver, pdo)))
      std::abort();
    fdo = hostos::PnpManager::Stack(pdo).front();
    for (auto& s : portcls::test::Subdevices(fdo))
      if (s.name == u"Kessmoor") link = s.interfaces[0];
    if (link.empty()) std::abort();
  }
  platform::testing::ScratchFolder root;
  hostos::PnpManager pnp;
  std::unique_ptr<usbdevices::AudioDevice> model;
  std::unique_ptr<platform::usb::HostController> host;
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT fdo = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  std::u16string link;
};

Bench& TheBench() {
  static Bench* bench = new Bench();  // lives for the whole run
  return *bench;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5 || size > 4096) return 0;
  Bench& bench = TheBench();
  const std::uint8_t op = data[0];
  const ULONG valueSize = ULONG(data[2]) | (ULONG(data[3] & 0x03) << 8);
  const ULONG verb = data[4];
  data += 5;
  size -= 5;
  GUID set = *kSets[data[-4] % (sizeof(kSets) / sizeof(kSets[0]))];
  if ((op & 2) && size >= sizeof(GUID)) {
    std::memcpy(&set, data, sizeof(GUID));
    data += sizeof(GUID);
    size -= sizeof(GUID);
  }
  // The request: the set, then the input (id, flags, node or pin id, instance).
  std::vector<std::uint8_t> request(sizeof(GUID) + size);
  std::memcpy(request.data(), &set, sizeof(GUID));
  if (size) std::memcpy(request.data() + sizeof(GUID), data, size);
  if (request.size() >= sizeof(KSPROPERTY)) {
    // Keep the node/topology bit the input chose and put the verb beside it.
    ULONG flags;
    std::memcpy(&flags, request.data() + offsetof(KSPROPERTY, Flags), sizeof(flags));
    flags = (flags & KSPROPERTY_TYPE_TOPOLOGY) | (verb == 0 ? KSPROPERTY_TYPE_BASICSUPPORT : verb);
    std::memcpy(request.data() + offsetof(KSPROPERTY, Flags), &flags, sizeof(flags));
  }
  {
    io::Process client("fuzz");
    HANDLE filter = nullptr;
    if (!NT_SUCCESS(client.Open(bench.link, &filter))) std::abort();
    std::vector<std::uint8_t> value(valueSize + 8, 0xCD);
    if (op & 1) {
      KSEVENTDATA ev{};
      ev.NotificationType = KSEVENTF_EVENT_HANDLE;
      ev.EventHandle.Event = client.CreateEvent(true, false);
      ULONG got = sizeof(ev);
      NTSTATUS s = portcls::test::KsDeviceControl(client, filter, IOCTL_KS_ENABLE_EVENT, request.data(),
                                                  ULONG(request.size()), &ev, &got);
      if (NT_SUCCESS(s))
        portcls::test::KsDeviceControl(client, filter, IOCTL_KS_DISABLE_EVENT, &ev, sizeof(ev), nullptr, nullptr);
    } else {
      ULONG got = valueSize;
      portcls::test::KsDeviceControl(client, filter, IOCTL_KS_PROPERTY, request.data(), ULONG(request.size()),
                                     valueSize ? value.data() : nullptr, &got);
      // The answer may name the size needed, but nothing is written past the buffer.
      for (ULONG i = valueSize; i < valueSize + 8; ++i)
        if (value[i] != 0xCD) std::abort();
    }
  }
  if (portcls::test::OpenKsObjects() != 0) std::abort();
  return 0;
}
