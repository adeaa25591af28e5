// The generic parent's split of a composite device: the functions, the configuration
// descriptor a function's driver reads, and the function's bounds on the bus.
#include "platform/usb/composite.h"

#include <usbdlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/usb/host_controller.h"
#include "urb_client.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace {

using namespace platform::usb;
using namespace usbdevices;
using Functions = std::vector<std::vector<std::uint8_t>>;

// A UAC 1.0 audio function: control `ac` listing `streams`, each a streaming
// interface with one alternate setting and an endpoint of its number.
void Uac1Function(ConfigBuilder& b, std::uint8_t ac, std::vector<std::uint8_t> streams) {
  b.Interface(ac, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header(streams)
      .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3)
      .Uac1OutputTerminal(2, kTermSpeaker, 1);
  for (std::uint8_t s : streams) {
    b.Interface(s, 0, kClassAudio, kSubclassAudioStreaming, 0)
        .Interface(s, 1, kClassAudio, kSubclassAudioStreaming, 0)
        .Uac1AsGeneral(1, 1, 1)
        .Uac1FormatType(kFormatTypeI, 2, 2, 16, {48000})
        .AudioEndpoint(s, kEpIsochronous | kEpAdaptive, 192, 1)
        .Uac1IsoEndpointGeneral(0x01);
  }
}

// A MIDI function with an audio-control header of its own (listing its MIDI
// streaming interface), as some devices put in front of their audio function.
void MidiFunction(ConfigBuilder& b, std::uint8_t ac, std::uint8_t midi) {
  b.Interface(ac, 0, kClassAudio, kSubclassAudioControl, 0).Uac1Header({midi});
  b.Interface(midi, 0, kClassAudio, 3, 0).Endpoint(static_cast<std::uint8_t>(0x80 | (midi + 8)), 2, 64, 0);
}

void Hid(ConfigBuilder& b, std::uint8_t number) {
  b.Interface(number, 0, kClassHid, 0, 0).Hid(20).Endpoint(static_cast<std::uint8_t>(0x80 | (number + 4)), 3, 8, 10);
}

// What a function's driver sees when it reads its configuration through its PDO and
// selects it with some of its interfaces (alternate 0).
struct Selected {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  Bytes configuration;  // as the function read it
  USBD_CONFIGURATION_HANDLE handle = nullptr;
  std::vector<UCHAR> firstPipes;  // the endpoint addresses of the first interface's pipes
};
Selected SelectFunction(usbtest::Client& client, const std::vector<UCHAR>& interfaces) {
  Selected out;
  Bytes read(1024);
  URB get{};
  UsbBuildGetDescriptorRequest(&get, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                               0, 0, read.data(), nullptr, static_cast<ULONG>(read.size()), nullptr);
  out.status = client.Sync(&get);
  if (!NT_SUCCESS(out.status)) return out;
  read.resize(get.UrbControlDescriptorRequest.TransferBufferLength);
  out.configuration = read;
  auto* desc = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(read.data());
  std::vector<USBD_INTERFACE_LIST_ENTRY> list;
  for (UCHAR number : interfaces)
    list.push_back({USBD_ParseConfigurationDescriptorEx(desc, desc, number, 0, -1, -1, -1), nullptr});
  list.push_back({nullptr, nullptr});
  PURB select = USBD_CreateConfigurationRequestEx(desc, list.data());
  if (select == nullptr) {
    out.status = STATUS_INSUFFICIENT_RESOURCES;
    return out;
  }
  out.status = client.Sync(select);
  if (NT_SUCCESS(out.status)) {
    out.handle = select->UrbSelectConfiguration.ConfigurationHandle;
    for (ULONG p = 0; p < list[0].Interface->NumberOfPipes; ++p)
      out.firstPipes.push_back(list[0].Interface->Pipes[p].EndpointAddress);
  }
  ExFreePool(select);
  return out;
}

// The configuration's interface numbers, header fields and descriptor types in order.
struct Shape {
  std::uint16_t total;
  std::uint8_t interfaces;
  std::vector<std::uint8_t> numbers;
};
Shape ShapeOf(const Bytes& c) {
  Shape s{static_cast<std::uint16_t>(c[2] | c[3] << 8), c[4], {}};
  for (std::size_t at = 9; at + 2 <= c.size(); at += c[at]) {
    if (c[at + 1] == 4 && c[at + 3] == 0) s.numbers.push_back(c[at + 2]);
    if (c[at] < 2) break;
  }
  return s;
}

TEST(CompositeSplit, FunctionsByAssociationOrHeaderAndTheFilteredConfiguration) {
  struct Case {
    const char* name;
    std::function<void(ConfigBuilder&)> build;
    Functions functions;
    std::size_t audio;
    std::vector<std::uint8_t> audioInterfaces;  // of the filtered configuration, in order
  } cases[] = {
      {"associations: audio, then HID",
       [](ConfigBuilder& b) {
         b.Iad(0, 3, kClassAudio, 0, 0);
         Uac1Function(b, 0, {1, 2});
         b.Iad(3, 1, kClassHid, 0, 0);
         Hid(b, 3);
       },
       {{0, 1, 2}, {3}}, 0, {0, 1, 2}},
      {"no associations: the header's streaming interfaces join its control interface",
       [](ConfigBuilder& b) {
         Uac1Function(b, 0, {1, 2});
         Hid(b, 3);
       },
       {{0, 1, 2}, {3}}, 0, {0, 1, 2}},
      {"a MIDI function's own header in front of the audio function",
       [](ConfigBuilder& b) {
         MidiFunction(b, 0, 1);
         Uac1Function(b, 2, {3, 4});
       },
       {{0, 1}, {2, 3, 4}}, 1, {2, 3, 4}},
      {"HID first, audio interfaces numbered out of order",
       [](ConfigBuilder& b) {
         Hid(b, 0);
         Uac1Function(b, 5, {2, 1});
       },
       {{0}, {1, 2, 5}}, 1, {5, 2, 1}},
      {"an association beside a header that lists its interfaces",
       [](ConfigBuilder& b) {
         Uac1Function(b, 0, {1});
         b.Iad(2, 2, kClassAudio, 0, 0);
         Uac1Function(b, 2, {3});
       },
       {{0, 1}, {2, 3}}, 0, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigBuilder b;
    c.build(b);
    const Bytes config = b.Build();
    const Functions functions = CompositeFunctions(config);
    EXPECT_EQ(functions, c.functions);
    ASSERT_EQ(AudioFunction(config, functions), c.audio);
    const Bytes filtered = FunctionConfiguration(config, functions[c.audio]);
    const Shape shape = ShapeOf(filtered);
    EXPECT_EQ(shape.total, filtered.size()) << "wTotalLength";
    EXPECT_EQ(shape.interfaces, c.audioInterfaces.size()) << "bNumInterfaces";
    EXPECT_EQ(shape.numbers, c.audioInterfaces);
    // Everything of the function's interfaces comes along: an interface of the
    // filtered configuration is byte for byte the device's.
    auto* full = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(const_cast<UCHAR*>(config.data()));
    auto* mine = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(const_cast<UCHAR*>(filtered.data()));
    for (std::uint8_t n : c.audioInterfaces) {
      auto* a = USBD_ParseConfigurationDescriptorEx(full, full, n, 1, -1, -1, -1);
      auto* m = USBD_ParseConfigurationDescriptorEx(mine, mine, n, 1, -1, -1, -1);
      ASSERT_EQ(a == nullptr, m == nullptr) << int(n);
      if (a) {
        EXPECT_EQ(std::memcmp(a, m, a->bLength), 0);
      }
    }
  }
}

TEST(CompositeSplit, WhichDevicesTheParentSplits) {
  ConfigBuilder two;
  Uac1Function(two, 0, {1});
  ConfigBuilder one;
  one.Interface(0, 0, kClassAudio, kSubclassAudioControl, 0).Uac1Header({});
  DeviceDescriptorSpec plain;
  plain.deviceClass = 0;
  plain.deviceSubClass = 0;
  plain.deviceProtocol = 0;
  DeviceDescriptorSpec iad;  // EF/02/01
  DeviceDescriptorSpec vendor = plain;
  vendor.deviceClass = 0xFF;
  DeviceDescriptorSpec twoConfigurations = plain;
  twoConfigurations.numConfigurations = 2;
  struct Case {
    const char* name;
    DeviceDescriptorSpec device;
    Bytes config;
    bool composite;
  } cases[] = {
      {"class 0, two interfaces", plain, two.Build(), true},
      {"interface association class, two interfaces", iad, two.Build(), true},
      {"one interface", plain, one.Build(), false},
      {"vendor class", vendor, two.Build(), false},
      {"two configurations", twoConfigurations, two.Build(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsComposite(DeviceDescriptor(c.device), c.config), c.composite) << c.name;
  }
}

// On the bus: the PDO is the audio function's. Its driver reads the filtered
// configuration, selects it with the function's interfaces only, and is refused
// every interface and endpoint of the other function.
TEST(CompositeSplit, TheFunctionSeesAndTouchesOnlyItsOwnInterfaces) {
  ConfigBuilder b;
  MidiFunction(b, 0, 1);
  Uac1Function(b, 2, {3});
  const Bytes config = b.Build();
  DeviceDescriptorSpec spec;
  spec.deviceClass = 0;
  spec.deviceSubClass = 0;
  spec.deviceProtocol = 0;
  auto device = MakeFromDescriptors(Speed::kFull, DeviceDescriptor(spec), {config});
  HostController host;
  usbtest::Client client(host.Plug(device.get()));
  ASSERT_TRUE(host.Composite());
  EXPECT_EQ(host.FunctionInterfaces(), (std::vector<std::uint8_t>{2, 3}));

  // Selecting the configuration the function read: its two interfaces.
  const Selected selected = SelectFunction(client, {2, 3});
  ASSERT_EQ(selected.status, STATUS_SUCCESS);
  EXPECT_EQ(selected.configuration, FunctionConfiguration(config, {2, 3}));
  const USBD_CONFIGURATION_HANDLE handle = selected.handle;
  EXPECT_EQ(device->Configuration(), 1);

  // The MIDI function's interface: refused as a selection, a class request, a
  // standard request; its endpoint too. The function's own are answered.
  std::vector<std::uint64_t> words(GET_SELECT_INTERFACE_REQUEST_SIZE(1) / 8 + 2, 0);
  PURB si = reinterpret_cast<PURB>(words.data());
  UsbBuildSelectInterfaceRequest(si, static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(1)), handle, 1, 0);
  EXPECT_EQ(client.Sync(si), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(si->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
  UsbBuildSelectInterfaceRequest(si, static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(1)), handle, 3, 1);
  EXPECT_EQ(client.Sync(si), STATUS_SUCCESS);
  EXPECT_EQ(device->AlternateSetting(3), 1);
  struct Request {
    const char* name;
    USHORT function;
    USHORT index;
    bool refused;
  } requests[] = {
      {"class request to the MIDI function's control interface", URB_FUNCTION_CLASS_INTERFACE, 0x0100, true},
      {"class request to the MIDI streaming interface", URB_FUNCTION_CLASS_INTERFACE, 0x0001, true},
      {"class request to the MIDI endpoint", URB_FUNCTION_CLASS_ENDPOINT, 0x0089, true},
      {"class request to the audio endpoint", URB_FUNCTION_CLASS_ENDPOINT, 0x0003, false},
      {"vendor request to the audio control interface", URB_FUNCTION_VENDOR_INTERFACE, 0x0002, false},
  };
  for (const Request& r : requests) {
    URB urb{};
    Bytes data(3, 0);
    UsbBuildVendorRequest(&urb, r.function, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 0x01, 0x0100,
                          r.index, data.data(), nullptr, 3, nullptr);
    const NTSTATUS status = client.Sync(&urb);
    if (r.refused) {
      EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER) << r.name;
      EXPECT_FALSE(NT_SUCCESS(status)) << r.name;
    } else {
      EXPECT_NE(urb.UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER) << r.name;
    }
  }

  // Unconfiguring the function leaves the device configured for the other one.
  URB unconfigure{};
  UsbBuildSelectConfigurationRequest(&unconfigure, sizeof(struct _URB_SELECT_CONFIGURATION), nullptr);
  EXPECT_EQ(client.Sync(&unconfigure), STATUS_SUCCESS);
  EXPECT_EQ(device->Configuration(), 1);
}

// A sibling function's PDO: its driver reads its own filtered configuration, selects
// its interface beside the audio function and reaches its own interface, while each
// PDO is refused the other's. Each function's configuration handle is its own: the
// sibling's selection and deselection leave the audio function's handle valid.
TEST(CompositeSplit, ASiblingFunctionHasAPdoOfItsOwn) {
  ConfigBuilder b;
  Uac1Function(b, 0, {1});
  Hid(b, 2);
  const Bytes config = b.Build();
  DeviceDescriptorSpec spec;
  spec.deviceClass = 0;
  auto device = MakeFromDescriptors(Speed::kFull, DeviceDescriptor(spec), {config});
  HostController host;
  PDEVICE_OBJECT audioPdo = host.Plug(device.get());
  ASSERT_TRUE(host.Composite());
  EXPECT_EQ(host.FunctionPdo(0), audioPdo);
  EXPECT_EQ(host.FunctionPdo(7), nullptr);
  PDEVICE_OBJECT hidPdo = host.FunctionPdo(2);
  ASSERT_NE(hidPdo, nullptr);
  EXPECT_NE(hidPdo, audioPdo);
  EXPECT_EQ(host.FunctionPdo(2), hidPdo) << "made once";
  usbtest::Client audio(audioPdo), hid(hidPdo);

  // The audio function selects its configuration first, as its driver does at start.
  const Selected audioSelected = SelectFunction(audio, {0, 1});
  ASSERT_EQ(audioSelected.status, STATUS_SUCCESS);
  const USBD_CONFIGURATION_HANDLE audioHandle = audioSelected.handle;
  std::vector<std::uint64_t> words(GET_SELECT_INTERFACE_REQUEST_SIZE(1) / 8 + 2, 0);
  PURB si = reinterpret_cast<PURB>(words.data());
  auto selectAudioStream = [&](USBD_CONFIGURATION_HANDLE handle, UCHAR alternate) {
    std::fill(words.begin(), words.end(), 0);
    UsbBuildSelectInterfaceRequest(si, static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(1)), handle, 1,
                                   alternate);
    return audio.Sync(si);
  };

  const Selected hidSelected = SelectFunction(hid, {2});
  ASSERT_EQ(hidSelected.status, STATUS_SUCCESS);
  EXPECT_EQ(hidSelected.configuration, FunctionConfiguration(config, {2}));
  EXPECT_EQ(hidSelected.firstPipes, (std::vector<UCHAR>{0x86}));
  EXPECT_EQ(device->Configuration(), 1);
  const USBD_CONFIGURATION_HANDLE hidHandle = hidSelected.handle;
  EXPECT_NE(hidHandle, audioHandle);
  EXPECT_EQ(selectAudioStream(audioHandle, 1), STATUS_SUCCESS) << "the sibling's selection left the handle valid";
  EXPECT_EQ(device->AlternateSetting(1), 1);
  EXPECT_EQ(selectAudioStream(hidHandle, 0), STATUS_INVALID_PARAMETER) << "the sibling's handle is not the function's";

  struct Request {
    const char* name;
    usbtest::Client* client;
    USHORT index;
    bool refused;
  } requests[] = {
      {"the HID function to its interface", &hid, 0x0002, false},
      {"the HID function to the audio control interface", &hid, 0x0000, true},
      {"the audio function to the HID interface", &audio, 0x0002, true},
      {"the audio function to its control interface", &audio, 0x0000, false},
  };
  for (const Request& r : requests) {
    URB urb{};
    Bytes data(3, 0);
    UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                          0x01, 0x0100, r.index, data.data(), nullptr, 3, nullptr);
    r.client->Sync(&urb);
    EXPECT_EQ(urb.UrbHeader.Status == USBD_STATUS_INVALID_PARAMETER, r.refused) << r.name;
  }
  // Unconfiguring the HID function leaves the device configured.
  URB unconfigure{};
  UsbBuildSelectConfigurationRequest(&unconfigure, sizeof(struct _URB_SELECT_CONFIGURATION), nullptr);
  EXPECT_EQ(hid.Sync(&unconfigure), STATUS_SUCCESS);
  EXPECT_EQ(device->Configuration(), 1);
  EXPECT_EQ(selectAudioStream(audioHandle, 0), STATUS_SUCCESS);
  EXPECT_EQ(device->AlternateSetting(1), 0);
  // The audio function's own deselection ends its handle.
  URB audioUnconfigure{};
  UsbBuildSelectConfigurationRequest(&audioUnconfigure, sizeof(struct _URB_SELECT_CONFIGURATION), nullptr);
  EXPECT_EQ(audio.Sync(&audioUnconfigure), STATUS_SUCCESS);
  EXPECT_EQ(selectAudioStream(audioHandle, 1), STATUS_INVALID_PARAMETER);
}

}  // namespace
