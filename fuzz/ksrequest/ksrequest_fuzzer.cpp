// Sends arbitrary KS requests from a user process to the filters and pins of the
// loopback adapter, as IRPs through port-class's dispatch: properties, methods,
// event enables and disables on a filter or a pin handle, and pin creates whose
// parameters are the input. Every request must be answered (any status), nothing may
// crash or raise a verifier stop, and closing the process's handles leaves no stream.
//
// Input: byte 0 picks the operation and the target, byte 1 the value buffer's size,
// the rest is the request record (or the pin-create parameters).
#include <ntddk.h>
#include <portcls.h>

#include <km/io_test.h>
#include <loopback/miniports.h>
#include <portcls/test.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace io = km::io::test;

struct Device {
  io::BusDevice bus{u"ksfuzzbus"};
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT fdo = nullptr;

  Device() {
    loopback::ResetSeen();
    driver = io::CreateDriverObject(u"ksfuzz");
    if (!NT_SUCCESS(io::LoadDriver(driver, loopback::DriverEntry, u"\\Registry\\Machine\\System\\KsFuzz"))) std::abort();
    if (!NT_SUCCESS(driver->DriverExtension->AddDevice(driver, bus.Pdo()))) std::abort();
    fdo = bus.Pdo()->AttachedDevice;
    if (!NT_SUCCESS(io::SendPnp(bus.Pdo(), IRP_MN_START_DEVICE).status)) std::abort();
  }
};

Device& TheDevice() {
  static Device* device = new Device();  // lives for the whole run
  return *device;
}

std::u16string LinkOf(PDEVICE_OBJECT fdo, std::u16string_view name) {
  for (auto& s : portcls::test::Subdevices(fdo))
    if (s.name == name) return s.interfaces[0];
  std::abort();
}

KSDATAFORMAT_WAVEFORMATEXTENSIBLE RenderFormat() {
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
  f.DataFormat.FormatSize = sizeof(f);
  f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  f.WaveFormatExt.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.WaveFormatExt.Format.nChannels = loopback::kChannels;
  f.WaveFormatExt.Format.nSamplesPerSec = loopback::kRate;
  f.WaveFormatExt.Format.wBitsPerSample = loopback::kBits;
  f.WaveFormatExt.Format.nBlockAlign = loopback::kBlockAlign;
  f.WaveFormatExt.Format.nAvgBytesPerSec = loopback::kBytesPerSecond;
  f.WaveFormatExt.Format.cbSize = 22;
  f.WaveFormatExt.Samples.wValidBitsPerSample = loopback::kBits;
  f.WaveFormatExt.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
  f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  Device& device = TheDevice();
  const std::uint8_t op = data[0];
  const ULONG valueSize = data[1];
  std::vector<std::uint8_t> request(data + 2, data + size);
  {
    io::Process client("fuzz");
    HANDLE filter = nullptr;
    if (!NT_SUCCESS(client.Open(LinkOf(device.fdo, (op & 0x10) ? u"Topology" : u"Wave"), &filter))) std::abort();
    HANDLE target = filter;
    if (op & 0x20) {
      KSPIN_CONNECT c{};
      c.Interface.Set = KSINTERFACESETID_Standard;
      c.Medium.Set = KSMEDIUMSETID_Standard;
      auto format = RenderFormat();
      HANDLE pin = nullptr;
      if (!(op & 0x10) &&
          NT_SUCCESS(client.OpenRelative(filter, portcls::test::PinCreateName(c, &format.DataFormat, sizeof(format)),
                                         &pin)))
        target = pin;
    }
    std::vector<std::uint8_t> value(valueSize + 8, 0xCD);
    switch (op & 0x07) {
      case 0:
      case 1: {
        ULONG got = valueSize;
        portcls::test::KsDeviceControl(client, target, IOCTL_KS_PROPERTY, request.data(), ULONG(request.size()),
                                       valueSize ? value.data() : nullptr, &got);
        break;
      }
      case 2: {
        KSEVENTDATA ev{};
        ev.NotificationType = KSEVENTF_EVENT_HANDLE;
        ev.EventHandle.Event = client.CreateEvent(true, false);
        ULONG got = sizeof(ev);
        portcls::test::KsDeviceControl(client, target, IOCTL_KS_ENABLE_EVENT, request.data(), ULONG(request.size()),
                                       &ev, &got);
        loopback::RaiseVolumeChange();
        loopback::RaiseJackChange(1);
        portcls::test::KsDeviceControl(client, target, IOCTL_KS_DISABLE_EVENT, &ev, sizeof(ev), nullptr, nullptr);
        break;
      }
      case 3:
        portcls::test::KsDeviceControl(client, target, IOCTL_KS_METHOD, request.data(), ULONG(request.size()),
                                       nullptr, nullptr);
        break;
      default: {
        // The input as the parameters of a pin create.
        std::u16string name = KSSTRING_Pin;
        name += u'\\';
        std::size_t at = name.size();
        name.resize(at + request.size() / 2);
        if (request.size() >= 2) std::memcpy(name.data() + at, request.data(), request.size() / 2 * 2);
        HANDLE pin = nullptr;
        client.OpenRelative(filter, name, &pin);
        break;
      }
    }
  }  // the process's end closes every handle it has
  if (portcls::test::OpenKsObjects() != 0 || loopback::Seen().streams.load() != 0) std::abort();
  return 0;
}
