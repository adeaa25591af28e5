// URBs sent straight to the virtual host controller, with the reference devices on
// the bus and no driver above.
#include "platform/usb/host_controller.h"

#include <usbbusif.h>
#include <usbdlib.h>
#include <km/io_test.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <tuple>

#include "platform/clock.h"
#include "descriptor_dumps.h"
#include "platform/testing.h"
#include "urb_client.h"
#include "usbdevices/descriptor_builder.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace clk = platform::clock;
using namespace platform::usb;
using usbdevices::Bytes;
using usbtest::Call;
using usbtest::Client;

namespace {

// URB storage with room for n isochronous packets.
struct UrbBuffer {
  // The storage is at least a whole URB, rounded up to 8-byte words plus one spare; with 200 bytes
  // as the larger size that is 207 / 8 = 25, plus 1, so 26 words or 208 bytes. The 64-bit words
  // give the alignment the URB's pointers need. `size` keeps the length asked for, not the
  // storage's, because callers put it in the URB header, and a deliberately short request must
  // look short to the host.
  explicit UrbBuffer(size_t bytes) : words((std::max(bytes, sizeof(URB)) + 7) / 8 + 1, 0), size(bytes) {}
  PURB get() { return reinterpret_cast<PURB>(words.data()); }
  std::vector<std::uint64_t> words;
  size_t size;
};

// The test bench: one device plugged into one host controller, and a client that sends to the
// resulting PDO. Tests call Configure first, then Select, and read the handles from `config` and
// `pipes`. Tests that only read descriptors, send idle requests or query the bus interface can
// skip Configure.
struct Bus {
  // The host is given a raw pointer to this device, so the device has to outlive it. It is
  // declared first and therefore destroyed last.
  std::unique_ptr<usbdevices::AudioDevice> device;
  std::unique_ptr<HostController> host;
  std::unique_ptr<Client> client;
  // Null until Configure succeeds; Select and the hand-built select-interface requests pass it on.
  USBD_CONFIGURATION_HANDLE config = nullptr;
  std::map<std::uint8_t, USBD_PIPE_HANDLE> pipes;  // by endpoint address

  explicit Bus(std::unique_ptr<usbdevices::AudioDevice> d) : device(std::move(d)) {
    // The bus as a whole: every interface of the device (composite_test.cpp has the
    // generic parent's split).
    HostControllerOptions options;
    options.compositeParent = false;
    host = std::make_unique<HostController>(options);
    // The client needs a PDO to send to. If the host already has one it is used as it is;
    // otherwise plugging in the device yields it.
    client = std::make_unique<Client>(host->Pdo() ? host->Pdo() : host->Plug(device.get()));
  }
  // The client goes before the host that owns the PDO it sends to. The device follows by itself
  // after the body, once nothing on the host side can call into it.
  ~Bus() {
    client.reset();
    host.reset();
  }

  // Reads a descriptor synchronously and returns what arrived, or an empty result if the request
  // failed. Pass `status` when the test needs to tell why.
  Bytes Descriptor(UCHAR type, UCHAR index, USHORT language, ULONG length, NTSTATUS* status = nullptr) {
    URB urb{};
    Bytes buffer(length);
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type, index, language,
                                 buffer.data(), nullptr, length, nullptr);
    NTSTATUS s = client->Sync(&urb);
    if (status) *status = s;
    // The host writes the count actually transferred back into the URB, so the result shrinks to
    // the real descriptor. Asked for 104 bytes, the 18-character product string comes back as 2 +
    // 18 * 2 = 38.
    buffer.resize(NT_SUCCESS(s) ? urb.UrbControlDescriptorRequest.TransferBufferLength : 0);
    return buffer;
  }

  // Selects the device's configuration with alternate setting 0 of each interface and records the
  // handles. The ASSERT macros return from this method only, so after a failure the calling test
  // runs on without a configuration handle or pipes.
  void Configure() {
    // A local copy that must live until the request is done: `desc` and the interface descriptors
    // put in `list` point into it.
    Bytes cfg = device->ConfigurationBytes();
    auto* desc = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(cfg.data());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    // Interface numbers need not be contiguous (one real device uses 0, 1, 2 and 5).
    for (int n = 0; n < 256 && list.size() < desc->bNumInterfaces; ++n) {
      // Each number is looked up at alternate setting 0, with -1 leaving class, subclass and
      // protocol open. Gaps return null and are passed over: for interfaces 0, 1, 2 and 5
      // bNumInterfaces is 4, and the loop ends after n = 5 has filled the fourth entry.
      if (auto* i = USBD_ParseConfigurationDescriptorEx(desc, desc, n, 0, -1, -1, -1)) list.push_back({i, nullptr});
    }
    // The entry with a null descriptor ends the list for USBD_CreateConfigurationRequestEx, and
    // the loop over the results stops at it too.
    list.push_back({nullptr, nullptr});
    // Allocates the URB from pool and sets each entry's Interface to the matching part inside that
    // URB, which is where the host writes the pipe handles.
    PURB urb = USBD_CreateConfigurationRequestEx(desc, list.data());
    ASSERT_NE(urb, nullptr);
    ASSERT_EQ(client->Sync(urb), STATUS_SUCCESS);
    config = urb->UrbSelectConfiguration.ConfigurationHandle;
    for (auto& e : list) {
      if (!e.Interface) break;
      for (ULONG p = 0; p < e.Interface->NumberOfPipes; ++p) {
        pipes[e.Interface->Pipes[p].EndpointAddress] = e.Interface->Pipes[p].PipeHandle;
      }
    }
    // The Interface pointers in `list` lead into this URB, so it may be freed only after the
    // handles have been copied out.
    ExFreePool(urb);
  }

  // Selects an alternate setting; returns its pipes.
  std::vector<USBD_PIPE_INFORMATION> Select(UCHAR number, UCHAR alt, ULONG endpoints) {
    // The request has to have room for as many pipes as the alternate setting has endpoints, so
    // `endpoints` must be at least that number. A request sized for fewer is refused, as the
    // interface selection test shows.
    UrbBuffer buf(GET_SELECT_INTERFACE_REQUEST_SIZE(endpoints));
    PURB urb = buf.get();
    UsbBuildSelectInterfaceRequest(urb, static_cast<USHORT>(buf.size), config, number, alt);
    EXPECT_EQ(client->Sync(urb), STATUS_SUCCESS);
    std::vector<USBD_PIPE_INFORMATION> out;
    for (ULONG p = 0; p < urb->UrbSelectInterface.Interface.NumberOfPipes; ++p) {
      out.push_back(urb->UrbSelectInterface.Interface.Pipes[p]);
      // Handles of the new setting replace older ones for the same address. Entries for endpoints
      // that the new setting lacks are left in the map, though their handles are retired.
      pipes[out.back().EndpointAddress] = out.back().PipeHandle;
    }
    return out;
  }

  // Sends a class or vendor control request. `data` serves both ways: its size on entry becomes
  // the transfer length, it holds the bytes to send or receives the answer, and on return it is
  // cut to the count the URB reports. An empty `data` sends no buffer at all.
  NTSTATUS ClassOrVendor(USHORT function, ULONG flags, UCHAR request, USHORT value, USHORT index, Bytes& data) {
    URB urb{};
    UsbBuildVendorRequest(&urb, function, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0, request, value,
                          index, data.empty() ? nullptr : data.data(), nullptr, static_cast<ULONG>(data.size()),
                          nullptr);
    NTSTATUS s = client->Sync(&urb);
    data.resize(urb.UrbControlVendorClassRequest.TransferBufferLength);
    return s;
  }
};

// An isochronous transfer with its buffer.
struct Iso {
  // Lays out equal slots back to back, packet i at i * packetBytes, so with 98-byte slots packet 2
  // begins at 196. A test that wants other offsets, lengths or counts overwrites the fields before
  // it submits. Without `start` the transfer goes out as soon as possible.
  Iso(USBD_PIPE_HANDLE pipe, ULONG packets, ULONG packetBytes, bool in, std::optional<ULONG> start = std::nullopt)
      : urb(GET_ISO_URB_SIZE(packets)), data(packets * packetBytes) {
    auto& u = urb.get()->UrbIsochronousTransfer;
    u.Hdr.Length = static_cast<USHORT>(urb.size);
    u.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    u.PipeHandle = pipe;
    // IN transfers allow short packets, since the device decides how much it sends. The ASAP flag
    // is set only when no start frame is given; the host then picks the frame and writes it to
    // StartFrame, where tests read it.
    u.TransferFlags =
        (in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) | (start ? 0 : USBD_START_ISO_TRANSFER_ASAP);
    u.StartFrame = start.value_or(0);
    u.TransferBuffer = data.data();
    u.TransferBufferLength = static_cast<ULONG>(data.size());
    u.NumberOfPackets = packets;
    for (ULONG i = 0; i < packets; ++i) {
      u.IsoPacket[i].Offset = i * packetBytes;
      u.IsoPacket[i].Length = packetBytes;
    }
  }
  _URB_ISOCH_TRANSFER& u() { return urb.get()->UrbIsochronousTransfer; }
  // The URB and the data buffer are lent to the host while the transfer is pending, so an Iso has
  // to stay alive until its call is done. That is why the tests hold it in a local or in a vector
  // of pointers.
  UrbBuffer urb;
  Bytes data;
};

// An interrupt or bulk transfer with its buffer and the call that carries it.
struct PipeTransfer {
  // Builds the transfer and its IRP but does not send it. The test sends `call` itself, which lets
  // it choose the order of sending after it has seen the IRPs.
  PipeTransfer(Client& client, USBD_PIPE_HANDLE pipe, ULONG length, bool in) : data(length, 0) {
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                           data.empty() ? nullptr : data.data(), nullptr, length,
                                           in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, nullptr);
    // The prepared call holds the address of this object's `urb`, and the URB that of `data`, so
    // the object has to stay where it was built until the call completes. A copy would still refer
    // to the first object.
    call = client.Prepare(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb);
  }
  // The length asked for before the send; after completion, the number of bytes carried.
  ULONG Length() const { return urb.UrbBulkOrInterruptTransfer.TransferBufferLength; }
  USBD_STATUS UrbStatus() const { return urb.UrbHeader.Status; }
  URB urb{};
  Bytes data;
  std::shared_ptr<Call> call;
};

// Records what the host sends to an interrupt or bulk OUT endpoint.
class OutRecorder : public usbdevices::DataEndpoint {
 public:
  // Keeps each delivery as a separate entry, so a test can check how many there were as well as
  // their bytes. The lock lets Got copy the list while the host side is still delivering.
  bool DataOut(std::span<const std::uint8_t> data) override {
    std::lock_guard g(mu_);
    got_.emplace_back(data.begin(), data.end());
    return true;
  }
  std::vector<Bytes> Got() const {
    std::lock_guard g(mu_);
    return got_;
  }

 private:
  // Mutable so that the const Got can take the lock.
  mutable std::mutex mu_;
  std::vector<Bytes> got_;
};

// A full-speed vendor-class device with an interrupt OUT and a bulk OUT endpoint.
std::unique_ptr<usbdevices::AudioDevice> MakeOutDevice() {
  // Endpoint 0x02 is interrupt with 8-byte packets and 0x03 is bulk with 64-byte packets, both on
  // interface 0. Only descriptors are made here; the test attaches the recorders that receive the
  // data.
  Bytes cfg = usbdevices::ConfigBuilder()
                  .Interface(0, 0, 0xFF, 0, 0)
                  .Endpoint(0x02, usbdevices::kEpInterrupt, 8, 1)
                  .Endpoint(0x03, usbdevices::kEpBulk, 64, 0)
                  .Build();
  usbdevices::DeviceDescriptorSpec spec;
  // Binary-coded decimal for USB 1.1, in keeping with a full-speed device.
  spec.bcdUSB = 0x0110;
  return std::make_unique<usbdevices::AudioDevice>(Speed::kFull, usbdevices::DeviceDescriptor(spec),
                                                   std::vector<Bytes>{cfg});
}

// Runs `send` at DISPATCH_LEVEL, as a driver does from a DPC or under a spin lock.
template <class Fn>
void AtDispatch(Fn&& send) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // Lowers the IRQL again however the scope is left, an exception out of `send` included, so a
  // failing call does not leave the rest of the test running at DISPATCH_LEVEL.
  struct Lower {
    KIRQL irql;
    ~Lower() { KeLowerIrql(irql); }
  } lower{old};
  send();
}

}  // namespace

// Covers the two ways a control request can finish. The first half goes through synchronous reads;
// the second submits one URB twice, with the immediate-completion switch off and then on, and
// compares how the two calls ended.
TEST(HostController, DescriptorsStringsAndControlCompletionModes) {
  Bus bus(usbdevices::MakeUac1Headset());
  Bytes dev = bus.Descriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
  EXPECT_EQ(dev, bus.device->DeviceDescriptorBytes());
  // The usual two-step read: the 9-byte header first, then the whole configuration by the length
  // found in it.
  Bytes header = bus.Descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 9);
  ASSERT_EQ(header.size(), 9u);
  // wTotalLength is little-endian in bytes 2 and 3 of the header, so 0x34 0x01 would mean 0x0134
  // bytes.
  USHORT total = static_cast<USHORT>(header[2] | header[3] << 8);
  EXPECT_EQ(bus.Descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, total), bus.device->ConfigurationBytes());
  // Strings at any index the device has; a short buffer takes what fits.
  EXPECT_EQ(bus.Descriptor(USB_STRING_DESCRIPTOR_TYPE, 2, 0x0409, 104),
            usbdevices::StringDescriptor(u"Varen UAC1 Headset"));
  EXPECT_EQ(bus.Descriptor(USB_STRING_DESCRIPTOR_TYPE, 2, 0x0409, 4).size(), 4u);
  bus.device->SetString(0x50, u"Model");
  // Five UTF-16 characters and the 2-byte header: 2 + 5 * 2 = 12, although 104 bytes were asked
  // for.
  EXPECT_EQ(bus.Descriptor(USB_STRING_DESCRIPTOR_TYPE, 0x50, 0x0409, 104).size(), 12u);
  NTSTATUS status;
  // No string was set at index 0x32, so the device stalls. The IRP carries only the general
  // failure; the stall itself is read from the host's log of URBs, whose last entry is this
  // request.
  bus.Descriptor(USB_STRING_DESCRIPTOR_TYPE, 0x32, 0x0409, 104, &status);
  EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(bus.host->Urbs().back().urbStatus, USBD_STATUS_STALL_PID);

  // By default the request is pending when IoCallDriver returns and completes on the
  // completion thread at DISPATCH_LEVEL; with the switch it completes inside the call.
  URB urb{};
  Bytes buf(18);
  UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), 1, 0, 0, buf.data(), nullptr, 18,
                               nullptr);
  auto async = bus.client->Submit(&urb);
  EXPECT_EQ(async->sendStatus, STATUS_PENDING);
  ASSERT_TRUE(Client::Wait(*async));
  EXPECT_FALSE(async->completedDuringSend);
  EXPECT_EQ(async->completionIrql, DISPATCH_LEVEL);
  bus.host->SetImmediateControlCompletion(true);
  // Sends the same URB and buffer again, which is allowed only because the first call has
  // completed. No wait follows: the request must be done when Submit returns.
  auto now = bus.client->Submit(&urb);
  EXPECT_TRUE(now->done);
  EXPECT_TRUE(now->completedDuringSend);
  EXPECT_EQ(now->status, STATUS_SUCCESS);
}

// Walks a pipe handle through its life: opened by selecting a setting, then refused once another
// setting has been selected. The bad requests in between differ from a good one in one respect
// each.
TEST(HostController, SelectsConfigurationAndInterfacesWithPipeHandles) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  EXPECT_EQ(bus.device->Configuration(), 1);
  ASSERT_NE(bus.config, nullptr);
  // This endpoint belongs to a setting that is active from the start, so selecting the
  // configuration is enough to open its pipe.
  ASSERT_TRUE(bus.pipes.count(usbdevices::headset::kStatusEndpoint));  // interface 0 alt 0
  auto pipes = bus.Select(usbdevices::headset::kPlaybackInterface, 1, 1);
  ASSERT_EQ(pipes.size(), 1u);
  EXPECT_EQ(pipes[0].EndpointAddress, usbdevices::headset::kPlaybackEndpoint);
  EXPECT_EQ(pipes[0].PipeType, UsbdPipeTypeIsochronous);
  // 196 bytes hold 49 frames of 4 bytes (two 16-bit channels), one more than the 48 frames that 48
  // kHz needs in a 1 ms frame.
  EXPECT_EQ(pipes[0].MaximumPacketSize, 196);
  EXPECT_EQ(pipes[0].Interval, 1);
  EXPECT_NE(pipes[0].PipeHandle, nullptr);
  EXPECT_EQ(bus.device->AlternateSetting(1), 1);

  // An alternate setting the device does not have, a stale handle, a short request.
  UrbBuffer bad(GET_SELECT_INTERFACE_REQUEST_SIZE(1));
  // Interface 1 exists but its setting 7 does not; the URB status tells this apart from a bad
  // handle, while the IRP status is the same.
  UsbBuildSelectInterfaceRequest(bad.get(), static_cast<USHORT>(bad.size), bus.config, 1, 7);
  EXPECT_EQ(bus.client->Sync(bad.get()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(bad.get()->UrbHeader.Status, USBD_STATUS_INTERFACE_NOT_FOUND);
  UsbBuildSelectInterfaceRequest(bad.get(), static_cast<USHORT>(bad.size), reinterpret_cast<PVOID>(0x1234), 1, 1);
  EXPECT_EQ(bus.client->Sync(bad.get()), STATUS_INVALID_PARAMETER);
  // Room for no pipes, though setting 1 of this interface has one endpoint. The host must refuse
  // rather than write a pipe entry past the end of the request.
  UrbBuffer shortOne(GET_SELECT_INTERFACE_REQUEST_SIZE(0));
  UsbBuildSelectInterfaceRequest(shortOne.get(), static_cast<USHORT>(shortOne.size), bus.config, 1, 1);
  EXPECT_FALSE(NT_SUCCESS(bus.client->Sync(shortOne.get())));

  // Reselecting retires the old pipe: its handle is refused afterwards.
  USBD_PIPE_HANDLE old = pipes[0].PipeHandle;
  bus.Select(1, 0, 0);
  // One packet of 4 bytes is well formed in itself, so the refusal can only come from the retired
  // handle.
  Iso iso(old, 1, 4, false);
  EXPECT_EQ(bus.client->Sync(iso.urb.get()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(iso.u().Hdr.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST(HostController, ConfigurationTheDeviceDidNotSendIsRefused) {
  // The device answers its configuration descriptor with 8 bytes, short of a header:
  // the host keeps nothing to select from.
  Bytes good = usbdevices::Uac1HeadsetConfiguration();
  usbdevices::DeviceDescriptorSpec spec;
  // The device serves the cut-off copy while the request below is built from the complete one. The
  // request itself is valid, and the refusal has to come from what the host read from the device.
  Bus bus(usbdevices::MakeFromDescriptors(Speed::kFull, usbdevices::DeviceDescriptor(spec),
                                          {Bytes(good.begin(), good.begin() + 8)}));
  auto* desc = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(good.data());
  // Interface 0 alone is enough here, as the selection is refused before any pipe matters.
  USBD_INTERFACE_LIST_ENTRY list[] = {{USBD_ParseConfigurationDescriptorEx(desc, desc, 0, 0, -1, -1, -1), nullptr},
                                      {nullptr, nullptr}};
  PURB urb = USBD_CreateConfigurationRequestEx(desc, list);
  ASSERT_NE(urb, nullptr);
  EXPECT_EQ(bus.client->Sync(urb), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR);
  ExFreePool(urb);
}

// Sends each kind of request and checks it from both ends: the value the device holds afterwards,
// and the setup packet that the host made from the URB function and flags.
TEST(HostController, ClassAndVendorRequestsAreAnsweredAndLogged) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  Bytes vol(2);
  // The high byte of wValue picks the control (2, volume) and the low byte the channel (1); the
  // high byte of wIndex picks unit 2 and the low byte interface 0.
  EXPECT_EQ(bus.ClassOrVendor(URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN, 0x83, 0x0201, 0x0200, vol),
            STATUS_SUCCESS);
  EXPECT_EQ(vol, (Bytes{0, 0}));
  // Little-endian 0xF600, which is -2560 as a signed number; in steps of 1/256 dB that is -10 dB.
  Bytes set{0x00, 0xF6};
  EXPECT_EQ(bus.ClassOrVendor(URB_FUNCTION_CLASS_INTERFACE, 0, 0x01, 0x0202, 0x0200, set), STATUS_SUCCESS);
  EXPECT_EQ(bus.device->ControlValue(2, usbdevices::kFuVolume, 2), (Bytes{0x00, 0xF6}));
  bus.device->SetRegister(0x51, 0x1F);
  Bytes reg(1);
  EXPECT_EQ(bus.ClassOrVendor(URB_FUNCTION_VENDOR_OTHER, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 2, 0x51,
                              0, reg),
            STATUS_SUCCESS);
  EXPECT_EQ(reg, (Bytes{0x1F}));
  // The sampling rate is three bytes, little-endian: 0x00BB80 = 48000.
  Bytes rate{0x80, 0xBB, 0x00};
  EXPECT_EQ(
      bus.ClassOrVendor(URB_FUNCTION_CLASS_ENDPOINT, 0, 0x01, 0x0100, usbdevices::headset::kPlaybackEndpoint, rate),
      STATUS_SUCCESS);
  EXPECT_EQ(bus.device->EndpointRate(usbdevices::headset::kPlaybackEndpoint), 48000u);

  auto log = bus.device->Router().Log();
  ASSERT_GE(log.size(), 4u);
  // Entries are counted from the end of the log: the rate is last, the vendor read second to last
  // and the volume setting third to last. A request added above between these would shift the
  // indexes.
  const auto& vendor = log[log.size() - 2];
  // 0xC3 is 0x80 (device to host) + 0x40 (vendor) + 3 (recipient other), put together from the URB
  // function and the IN flag.
  EXPECT_EQ(vendor.setup.bmRequestType, 0xC3);
  EXPECT_EQ(vendor.setup.bRequest, 2);
  EXPECT_EQ(vendor.setup.wValue, 0x51);
  // 0x22 is 0x20 (class) + 2 (endpoint), with the direction bit clear because the request sends
  // data. The interface request below gives 0x21 in the same way.
  EXPECT_EQ(log.back().setup.bmRequestType, 0x22);
  EXPECT_EQ(log.back().outData, (Bytes{0x80, 0xBB, 0x00}));
  auto setLog = log[log.size() - 3];
  EXPECT_EQ(setLog.setup.bmRequestType, 0x21);
  EXPECT_EQ(setLog.setup.wLength, 2);

  // A stalled request reports the stall in the URB.
  Bytes none(1);
  // The device has no answer for this control of unit 2, so the request fails for the client.
  EXPECT_EQ(bus.ClassOrVendor(URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN, 0x81, 0x0700, 0x0200, none),
            STATUS_UNSUCCESSFUL);
}

// A control transfer cancelled while the host is in the middle of carrying it out
// completes only once the host is done with the client's buffer: the client may free
// the buffer as soon as its IRP completes. (Removal ends running transfers the same way.)
TEST(HostController, ARunningControlTransferCompletesOnlyAfterTheHostLetsGoOfTheBuffer) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  std::mutex mu;
  std::condition_variable cv;
  // Both flags are guarded by `mu`: `entered` tells the test that the handler is running, and
  // `release` lets the handler go on.
  bool entered = false, release = false;
  // The handler stands in for a slow device. It takes only this vendor request and refers to
  // locals of the test, so the test must not end while the handler is still blocked.
  bus.device->Router().Route(usbdevices::RequestMatch(0xC3, 0x09),
                             [&](const SetupPacket&, std::span<const std::uint8_t>) {
                               std::unique_lock lk(mu);
                               entered = true;
                               cv.notify_all();
                               // Waiting gives up `mu`, without which the test could neither see
                               // `entered` nor set `release`.
                               cv.wait(lk, [&] { return release; });
                               return ControlReply::Ack({1, 2, 3, 4});
                             });
  Bytes data(4);
  URB urb{};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_OTHER, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_IN, 0, 0x09, 0, 0, data.data(), nullptr, 4, nullptr);
  auto call = bus.client->Submit(&urb);
  {
    std::unique_lock lk(mu);
    // Cancelling has to wait for this point. A request cancelled before the handler was entered
    // would still be queued, and the case under test would not arise.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return entered; }));
  }
  IoCancelIrp(call->irp);
  // The cancel has been asked for, but the handler has not returned, so the transfer must still
  // count as in flight.
  EXPECT_EQ(bus.host->InFlightTotal(), 1u) << "ended while the host was still filling the buffer";
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(Client::Wait(*call));
  // The device did answer with four bytes, yet the cancel that came first decides the status.
  EXPECT_EQ(call->status, STATUS_CANCELLED);
  EXPECT_EQ(bus.host->InFlightTotal(), 0u);
}

// Sends 40 packets in four transfers and follows the bytes from the client's buffers to the sink's
// packets, its payload and its WAV file. The clock stands still while the transfers are queued, so
// all four are pending together.
TEST(HostController, IsochronousOutReachesTheSinkInFrameOrderAndTheWavMatches) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  Bytes rate{0x44, 0xAC, 0x00};  // 44.1 kHz
  // The stream below is sized for this rate, and the WAV header is checked for it at the end.
  bus.ClassOrVendor(URB_FUNCTION_CLASS_ENDPOINT, 0, 0x01, 0x0100, usbdevices::headset::kPlaybackEndpoint, rate);
  auto pipe = bus.Select(1, 1, 1)[0].PipeHandle;
  auto sink = bus.device->Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint);
  ASSERT_TRUE(sink);

  Bytes sent;
  std::vector<std::unique_ptr<Iso>> urbs;
  std::vector<std::shared_ptr<Call>> calls;
  // One counter runs through all four transfers, so a lost, repeated or swapped packet changes the
  // payload. It reaches 4 * 441 * 2 = 3528, well within 16 bits.
  std::int16_t sample = 0;
  for (int u = 0; u < 4; ++u) {
    // Nine packets of 44 frames and one of 45: 441 frames per 10 ms.
    auto iso = std::make_unique<Iso>(pipe, 10, 180, false);
    ULONG offset = 0;
    for (int p = 0; p < 10; ++p) {
      ULONG frames = p == 9 ? 45 : 44;
      // Packets are packed without gaps rather than left in their 180-byte slots: packet 9 begins
      // at 9 * 176 = 1584 and the data ends at 1584 + 180 = 1764 of the 1800 bytes.
      iso->u().IsoPacket[p].Offset = offset;
      iso->u().IsoPacket[p].Length = frames * 4;
      for (ULONG f = 0; f < frames * 2; ++f, ++sample) {
        iso->data[offset + 2 * f] = static_cast<std::uint8_t>(sample);
        iso->data[offset + 2 * f + 1] = static_cast<std::uint8_t>(sample >> 8);
      }
      offset += frames * 4;
    }
    // The buffer length must shrink with the packing; 1764 bytes are sent, not the 1800 allocated.
    iso->u().TransferBufferLength = offset;
    sent.insert(sent.end(), iso->data.begin(), iso->data.begin() + offset);
    calls.push_back(bus.client->Submit(iso->urb.get()));
    EXPECT_EQ(calls.back()->sendStatus, STATUS_PENDING);
    // Keeps the URB and its buffer alive until the transfer completes, long after this pass of the
    // loop.
    urbs.push_back(std::move(iso));
  }
  EXPECT_EQ(bus.host->InFlight(usbdevices::headset::kPlaybackEndpoint), 4u);
  // ASAP transfers follow on one another.
  for (int u = 1; u < 4; ++u) EXPECT_EQ(urbs[u]->u().StartFrame, urbs[u - 1]->u().StartFrame + 10);
  EXPECT_FALSE(calls[0]->done);
  // The 40 packets take 40 frames of 1 ms, so 60 ms covers them and the lead before the first one.
  clk::Advance(60 * clk::kMillisecond);
  // Completions run on the host's own thread. The flags below are read without a further wait,
  // which relies on Quiesce returning only after the completions that are due have run.
  bus.host->Quiesce();
  for (auto& c : calls) {
    ASSERT_TRUE(c->done);
    EXPECT_EQ(c->status, STATUS_SUCCESS);
    EXPECT_FALSE(c->completedDuringSend);
    EXPECT_EQ(c->completionIrql, DISPATCH_LEVEL);
  }
  EXPECT_EQ(bus.host->InFlight(usbdevices::headset::kPlaybackEndpoint), 0u);
  EXPECT_EQ(urbs[0]->u().IsoPacket[9].Length, 180u);
  EXPECT_EQ(urbs[0]->u().IsoPacket[9].Status, USBD_STATUS_SUCCESS);

  auto packets = sink->Packets();
  // Four transfers of ten packets; the frames must follow without a gap even where one transfer
  // ends and the next begins.
  ASSERT_EQ(packets.size(), 40u);
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].frame, packets[i - 1].frame + 1);
  EXPECT_EQ(packets[0].frame, urbs[0]->u().StartFrame);
  EXPECT_EQ(sink->Payload(), sent);
  Bytes wav = sink->WavFile();
  // In the WAV header the sample rate is at byte 24, and the samples start after 44 bytes of
  // header.
  EXPECT_EQ(usbdevices::GetU32(&wav[24]), 44100u);
  EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), sent);
}

TEST(HostController, IsochronousInCarriesTheScriptedLengths) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto pipe = bus.Select(2, 1, 1)[0].PipeHandle;
  auto source = bus.device->Endpoint<usbdevices::IsoInSource>(usbdevices::headset::kCaptureEndpoint);
  source->SetRamp();
  // A normal packet, an empty one, one with an odd byte count, one that fills its slot and one
  // with a single 2-byte frame. Six packets are requested, one more than the script has.
  source->ScriptPacketLengths({88, 0, 89, 98, 2});
  Iso iso(pipe, 6, 98, true);
  auto call = bus.client->Submit(iso.urb.get());
  clk::Advance(10 * clk::kMillisecond);
  bus.host->Quiesce();
  ASSERT_TRUE(call->done);
  EXPECT_EQ(call->status, STATUS_SUCCESS);
  std::vector<ULONG> lengths;
  for (ULONG i = 0; i < 6; ++i) lengths.push_back(iso.u().IsoPacket[i].Length);
  // After the script the source goes on with its nominal 44.1 kHz sizing (44 frames).
  EXPECT_EQ(lengths, (std::vector<ULONG>{88, 0, 89, 98, 2, 88}));
  // The sum is 365 bytes actually received, not the 6 * 98 = 588 that the slots span.
  EXPECT_EQ(iso.u().TransferBufferLength, 88u + 0 + 89 + 98 + 2 + 88);
  Bytes sent = source->Sent();
  // The device's stream is continuous while the host leaves each packet at its slot's offset.
  // Packet 2, for example, is at 196 in the buffer but at 88 + 0 = 88 in the stream, so the two
  // positions are tracked separately.
  size_t pos = 0;
  for (ULONG i = 0; i < 6; ++i) {
    Bytes got(iso.data.begin() + iso.u().IsoPacket[i].Offset,
              iso.data.begin() + iso.u().IsoPacket[i].Offset + lengths[i]);
    EXPECT_EQ(got, Bytes(sent.begin() + pos, sent.begin() + pos + lengths[i]));
    pos += lengths[i];
  }
}

// An overrun costs one packet, not the transfer: the request still succeeds, and the loss shows
// only in the error count, in that packet's status and in its length of zero.
TEST(HostController, IsochronousInPacketLargerThanItsSlotIsAnOverrunAndLost) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto pipe = bus.Select(2, 1, 1)[0].PipeHandle;
  auto source = bus.device->Endpoint<usbdevices::IsoInSource>(usbdevices::headset::kCaptureEndpoint);
  source->SetRamp();
  // Slots of 88 bytes (44 frames) while the device sends 45 frames in its second packet:
  // the device does not shrink the packet to the slot, the host drops it.
  source->ScriptPacketLengths({88, 90, 88, 86});
  Iso iso(pipe, 4, 88, true);
  auto call = bus.client->Submit(iso.urb.get());
  clk::Advance(10 * clk::kMillisecond);
  bus.host->Quiesce();
  ASSERT_TRUE(call->done);
  EXPECT_EQ(call->status, STATUS_SUCCESS);
  EXPECT_EQ(iso.u().ErrorCount, 1u);
  std::vector<std::pair<ULONG, USBD_STATUS>> packets;
  for (ULONG i = 0; i < 4; ++i) packets.emplace_back(iso.u().IsoPacket[i].Length, iso.u().IsoPacket[i].Status);
  EXPECT_EQ(packets, (std::vector<std::pair<ULONG, USBD_STATUS>>{{88, USBD_STATUS_SUCCESS},
                                                                 {0, USBD_STATUS_DATA_OVERRUN},
                                                                 {88, USBD_STATUS_SUCCESS},
                                                                 {86, USBD_STATUS_SUCCESS}}));
  // 262 bytes: the dropped packet adds nothing, neither its 90 bytes nor the 88 of its slot.
  EXPECT_EQ(iso.u().TransferBufferLength, 88u + 88 + 86);
  // The packets after the lost one carry the device's stream from where it went on.
  Bytes sent = source->Sent();
  // The device's record includes the packet that the host dropped, 352 bytes in all, because from
  // its side the packet was sent.
  ASSERT_EQ(sent.size(), 88u + 90 + 88 + 86);
  // Slot 2 begins at 176 in the buffer, and its data at 88 + 90 = 178 in the device's stream. The
  // lost 90 bytes are not sent again.
  EXPECT_EQ(Bytes(iso.data.begin() + 2 * 88, iso.data.begin() + 3 * 88), Bytes(sent.begin() + 178, sent.begin() + 266));
}

// Tries start frames from slightly late to far outside the accepted range. The clock moves only
// when the test advances it, so frames computed from CurrentFrame are still exact at the submit.
TEST(HostController, StartFramesBehindTheBusSendWhatIsStillOnTime) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto pipe = bus.Select(1, 1, 1)[0].PipeHandle;
  auto sink = bus.device->Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint);
  ULONG now = bus.host->CurrentFrame();
  // Three frames behind: the first three packets are late, the other seven go out.
  Iso past(pipe, 10, 176, false, now - 3);
  auto c1 = bus.client->Submit(past.urb.get());
  EXPECT_EQ(c1->sendStatus, STATUS_PENDING);
  // The transfer covers frames now - 3 to now + 6, so 15 ms takes it past its last packet.
  clk::Advance(15 * clk::kMillisecond);
  bus.host->Quiesce();
  ASSERT_TRUE(c1->done);
  EXPECT_FALSE(c1->completedDuringSend);
  EXPECT_EQ(c1->status, STATUS_SUCCESS);
  EXPECT_EQ(past.u().StartFrame, now - 3);
  EXPECT_EQ(past.u().ErrorCount, 3u);
  for (ULONG i = 0; i < 10; ++i) {
    EXPECT_EQ(past.u().IsoPacket[i].Status, i < 3 ? USBD_STATUS_ISO_NA_LATE_USBPORT : USBD_STATUS_SUCCESS) << i;
  }
  auto packets = sink->Packets();
  ASSERT_EQ(packets.size(), 7u);
  EXPECT_EQ(packets.front().frame, now);
  // The late packets' data is skipped, not sent later: the payload starts at byte 3 * 176 = 528,
  // which is packet 3.
  EXPECT_EQ(sink->Payload(), Bytes(past.data.begin() + 3 * 176, past.data.end()));

  // Wholly behind the bus but inside the window: every packet late, the request failed.
  sink->Clear();
  now = bus.host->CurrentFrame();
  Iso gone(pipe, 10, 176, false, now - 200);
  // Sync can be used without advancing the clock because no packet is left to wait for.
  EXPECT_EQ(bus.client->Sync(gone.urb.get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(gone.u().Hdr.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
  EXPECT_EQ(gone.u().ErrorCount, 10u);
  EXPECT_EQ(gone.u().IsoPacket[9].Status, USBD_STATUS_ISO_NA_LATE_USBPORT);
  EXPECT_TRUE(sink->Packets().empty());

  // Outside the window on either side.
  for (LONG offset : {-(USBD_ISO_START_FRAME_RANGE + 1), USBD_ISO_START_FRAME_RANGE + 1, 5000}) {
    SCOPED_TRACE(offset);
    // The offset is signed and the frame unsigned; the sum wraps modulo 2^32, so a negative offset
    // gives the earlier frame.
    Iso far(pipe, 10, 176, false, bus.host->CurrentFrame() + offset);
    EXPECT_EQ(bus.client->Sync(far.urb.get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(far.u().Hdr.Status, USBD_STATUS_BAD_START_FRAME);
  }
  // A frame ahead is taken as given.
  now = bus.host->CurrentFrame();
  Iso ahead(pipe, 10, 176, false, now + 10);
  auto c3 = bus.client->Submit(ahead.urb.get());
  EXPECT_EQ(ahead.u().StartFrame, now + 10);
  // The packets lie in frames now + 10 to now + 19, all passed after 25 ms.
  clk::Advance(25 * clk::kMillisecond);
  bus.host->Quiesce();
  EXPECT_EQ(c3->status, STATUS_SUCCESS);
  EXPECT_EQ(sink->Packets().front().frame, now + 10);
}

// A sender held up inside the bus driver after its transfer's frames were chosen,
// while the clock runs on with no other transfer pending: the frames that went by
// meanwhile are still carried, in order, and the transfer completes. (The scheduler
// restarted at the clock's later reading, skipped the transfer's last frame and left
// it pending for good, so an engine waiting for its pipe to go idle hung.)
TEST(HostController, ATransferWhoseSenderWasHeldUpStillCompletesWithEveryFrame) {
  // The cases share one bus, so each must start with an empty sink and no transfer on the
  // endpoint. A transfer still pending would keep the scheduler running, and the situation
  // described above would not arise.
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto pipe = bus.Select(1, 1, 1)[0].PipeHandle;
  auto sink = bus.device->Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint);
  struct Case {
    const char* label;
    std::optional<LONG> start;  // relative to the bus frame at the send; none: ASAP
    clk::Nanos delay;
  } cases[] = {
      {"explicit frames that pass while held up", 1, 5 * clk::kMillisecond},
      {"ASAP, held up past its last frame", std::nullopt, 8 * clk::kMillisecond},
      {"held up less than a frame", 0, clk::kMillisecond / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sink->Clear();
    ASSERT_EQ(bus.host->InFlight(1), 0u);
    const ULONG now = bus.host->CurrentFrame();
    // With a start given, the frame is counted from the `now` read just above; otherwise the host
    // chooses, and the checks take the frame from StartFrame.
    Iso held(pipe, 2, 176, false, c.start ? std::optional<ULONG>(now + *c.start) : std::nullopt);
    // A byte pattern tells this transfer's data from the zeros of the one queued behind it, so the
    // payload check also proves the order.
    for (ULONG i = 0; i < held.data.size(); ++i) held.data[i] = static_cast<UCHAR>(i);
    // Has to come right before the Submit it is meant for, as the delay applies to the next
    // isochronous submission. The second transfer then goes in without one.
    bus.host->DelayNextIsoSubmission(c.delay);
    auto sent = bus.client->Submit(held.urb.get());
    // A second transfer queued behind it on the same pipe.
    Iso next(pipe, 2, 176, false);
    auto queued = bus.client->Submit(next.urb.get());
    clk::Advance(10 * clk::kMillisecond);
    bus.host->Quiesce();
    ASSERT_TRUE(sent->done) << "the held-up transfer never completed";
    EXPECT_EQ(sent->status, STATUS_SUCCESS);
    EXPECT_EQ(held.u().ErrorCount, 0u);
    ASSERT_TRUE(queued->done);
    EXPECT_EQ(queued->status, STATUS_SUCCESS);
    auto packets = sink->Packets();
    // Two packets from each transfer. The first pair must match the held transfer's frames and the
    // second pair those of the queued one.
    ASSERT_EQ(packets.size(), 4u);
    for (ULONG i = 0; i < 2; ++i) {
      EXPECT_EQ(packets[i].frame, held.u().StartFrame + i) << i;
      EXPECT_EQ(packets[2 + i].frame, next.u().StartFrame + i) << i;
    }
    const Bytes payload = sink->Payload();
    ASSERT_EQ(payload.size(), 4u * 176);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 352), held.data);
  }
}

// Each transfer breaks one rule and is otherwise valid, so the refusal points at that rule. The
// last one sits exactly at the limit and must pass.
TEST(HostController, MalformedIsochronousTransfersAreRefused) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto pipe = bus.Select(1, 1, 1)[0].PipeHandle;
  // No packets, a packet past the buffer, more packets than a full-speed transfer carries.
  Iso none(pipe, 1, 4, false);
  none.u().NumberOfPackets = 0;
  EXPECT_EQ(bus.client->Sync(none.urb.get()), STATUS_INVALID_PARAMETER);
  Iso over(pipe, 2, 4, false);
  // The buffer is 2 * 4 = 8 bytes long, so a packet at offset 100 lies wholly outside it.
  over.u().IsoPacket[1].Offset = 100;
  EXPECT_EQ(bus.client->Sync(over.urb.get()), STATUS_INVALID_PARAMETER);
  Iso tooMany(pipe, 256, 4, false);
  EXPECT_EQ(bus.client->Sync(tooMany.urb.get()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(tooMany.u().Hdr.Status, USBD_STATUS_INVALID_PARAMETER);
  Iso most(pipe, 255, 4, false);
  auto c = bus.client->Submit(most.urb.get());
  // One packet per 1 ms frame makes 255 ms; 300 ms leaves room for the start.
  clk::Advance(300 * clk::kMillisecond);
  bus.host->Quiesce();
  EXPECT_EQ(c->status, STATUS_SUCCESS);
}

// Ends pending transfers in three ways: aborting the pipe, cancelling one IRP and resetting the
// pipe. The clock is not advanced, so the isochronous transfers cannot finish by themselves.
TEST(HostController, AbortResetAndCancelCompletePendingTransfersCancelled) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto pipe = bus.Select(1, 1, 1)[0].PipeHandle;
  Iso a(pipe, 10, 176, false), b(pipe, 10, 176, false);
  auto ca = bus.client->Submit(a.urb.get());
  auto cb = bus.client->Submit(b.urb.get());
  URB abort{};
  abort.UrbPipeRequest.Hdr.Length = sizeof(struct _URB_PIPE_REQUEST);
  abort.UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
  abort.UrbPipeRequest.PipeHandle = pipe;
  EXPECT_EQ(bus.client->Sync(&abort), STATUS_SUCCESS);
  // Both transfers must be done as soon as the abort returns, with no Quiesce between: a client
  // may count on the pipe being empty once its abort has completed.
  ASSERT_TRUE(ca->done && cb->done);
  EXPECT_EQ(ca->status, STATUS_CANCELLED);
  EXPECT_EQ(a.u().Hdr.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(cb->status, STATUS_CANCELLED);
  EXPECT_EQ(bus.host->InFlight(1), 0u);

  // Cancelling one IRP: an interrupt IN transfer waiting for status data.
  UCHAR status[2] = {};
  URB intr{};
  UsbBuildInterruptOrBulkTransferRequest(&intr, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                         bus.pipes[usbdevices::headset::kStatusEndpoint], status, nullptr, 2,
                                         USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
  auto ci = bus.client->Submit(&intr);
  // Gives the host the chance to complete the transfer, so that its still being pending shows it
  // is waiting for data and not merely for its turn.
  bus.host->Quiesce();
  EXPECT_FALSE(ci->done);
  EXPECT_EQ(bus.host->InFlight(usbdevices::headset::kStatusEndpoint), 1u);
  EXPECT_TRUE(IoCancelIrp(ci->irp));
  bus.host->Quiesce();
  ASSERT_TRUE(ci->done);
  EXPECT_EQ(ci->status, STATUS_CANCELLED);

  // Resetting an isochronous pipe with a transfer pending cancels it and completes
  // once the pipe is idle, even when control requests complete at once; an isochronous
  // endpoint has no halt to clear, so nothing reaches the device.
  bus.host->SetImmediateControlCompletion(true);
  Iso c(pipe, 10, 176, false);
  auto cc = bus.client->Submit(c.urb.get());
  // Taken before the reset; the same size afterwards proves that no clear-halt request was sent.
  size_t requests = bus.device->Router().Log().size();
  // The abort request already has the right length and pipe, so only the function changes.
  URB reset = abort;
  reset.UrbPipeRequest.Hdr.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
  auto cr = bus.client->Submit(&reset);
  // Waits in spite of the switch for immediate completion, because the reset may complete only
  // after the pending transfer has been cancelled.
  ASSERT_TRUE(Client::Wait(*cr));
  EXPECT_EQ(cr->status, STATUS_SUCCESS);
  EXPECT_TRUE(cc->done);
  EXPECT_EQ(cc->status, STATUS_CANCELLED);
  EXPECT_EQ(bus.device->Router().Log().size(), requests);
}

// With no data on the endpoint the transfer waits, and no clock step is needed to end it: the
// change made on the device itself does.
TEST(HostController, InterruptInCompletesWhenTheDeviceHasData) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  UCHAR status[2] = {};
  URB intr{};
  UsbBuildInterruptOrBulkTransferRequest(&intr, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                         bus.pipes[usbdevices::headset::kStatusEndpoint], status, nullptr, 2,
                                         USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
  auto c = bus.client->Submit(&intr);
  bus.host->Quiesce();
  EXPECT_FALSE(c->done);
  // A change made by the device, like a turned volume knob, is announced as a 2-byte status;
  // below, the first byte flags a pending interrupt and the second names unit 2.
  bus.device->ChangeFromDevice(2, usbdevices::kFuVolume, 1, {0x00, 0xF0});
  ASSERT_TRUE(Client::Wait(*c));
  EXPECT_EQ(c->status, STATUS_SUCCESS);
  EXPECT_EQ(intr.UrbBulkOrInterruptTransfer.TransferBufferLength, 2u);
  EXPECT_EQ(status[0], 0x80);
  EXPECT_EQ(status[1], 2);
}

// Follows a surprise removal and a new plug-in. Pending and new transfers fail in the same way,
// while the port status request still succeeds and reports an empty port.
TEST(HostController, UnplugFailsPendingAndNewTransfersAndThePortReportsIt) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  ULONG port = 0;
  auto ps = bus.client->Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port);
  EXPECT_EQ(ps->status, STATUS_SUCCESS);
  EXPECT_EQ(port, static_cast<ULONG>(USBD_PORT_ENABLED | USBD_PORT_CONNECTED));
  auto pipe = bus.Select(1, 1, 1)[0].PipeHandle;
  Iso a(pipe, 10, 176, false);
  auto ca = bus.client->Submit(a.urb.get());
  UCHAR status[2];
  URB intr{};
  UsbBuildInterruptOrBulkTransferRequest(&intr, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                         bus.pipes[usbdevices::headset::kStatusEndpoint], status, nullptr, 2,
                                         USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
  auto ci = bus.client->Submit(&intr);
  bus.host->Unplug();
  bus.host->Quiesce();
  EXPECT_EQ(ca->status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(a.u().Hdr.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(ci->status, STATUS_DEVICE_NOT_CONNECTED);
  // The handle was valid until the unplug, and the status reported is that of the missing device
  // rather than of a bad handle.
  Iso b(pipe, 10, 176, false);
  EXPECT_EQ(bus.client->Sync(b.urb.get()), STATUS_DEVICE_NOT_CONNECTED);
  NTSTATUS s;
  bus.Descriptor(1, 0, 0, 18, &s);
  EXPECT_EQ(s, STATUS_DEVICE_NOT_CONNECTED);
  auto ps2 = bus.client->Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port);
  EXPECT_EQ(ps2->status, STATUS_SUCCESS);
  EXPECT_EQ(port, 0u);
  EXPECT_FALSE(bus.device->Attached());

  // Plugged in again, the device enumerates afresh on the same PDO.
  EXPECT_EQ(bus.host->Plug(bus.device.get()), bus.host->Pdo());
  EXPECT_TRUE(bus.device->Attached());
  EXPECT_EQ(bus.device->Configuration(), 0);
  // Plugging in again does not revive old handles. The device is back but unconfigured, so the
  // error is now an invalid parameter, and Configure has to run before transfers work.
  Iso stale(pipe, 10, 176, false);
  EXPECT_EQ(bus.client->Sync(stale.urb.get()), STATUS_INVALID_PARAMETER);
  bus.Configure();
  EXPECT_EQ(bus.device->Configuration(), 1);
}

// Goes through the fault kinds one after another on one bus. Each fault must be used up or matched
// by a narrower rule before the next step, since the same descriptor URB and the same endpoint are
// used again.
TEST(HostController, FaultsPendForeverFailLateRejectAndPacketStatus) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  // A control request that never completes stays pending until cancelled.
  Fault hold;
  hold.match.bRequest = 0x81;
  hold.kind = FaultKind::kNeverComplete;
  bus.host->InjectFault(hold);
  URB urb{};
  UCHAR b[2];
  UsbBuildVendorRequest(&urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_IN, 0, 0x81, 0x0100, 0x0200, b, nullptr, 1, nullptr);
  auto c = bus.client->Submit(&urb);
  // Five seconds on the test clock show that no timeout of the host ends the request; only the
  // cancel does.
  clk::Advance(5 * clk::kSecond);
  bus.host->Quiesce();
  EXPECT_FALSE(c->done);
  // Control requests are counted under endpoint 0.
  EXPECT_EQ(bus.host->InFlight(0), 1u);
  IoCancelIrp(c->irp);
  bus.host->Quiesce();
  EXPECT_EQ(c->status, STATUS_CANCELLED);

  // A late completion follows the clock.
  Fault late;
  late.match.function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  late.kind = FaultKind::kLate;
  late.delay = 700 * clk::kMillisecond;
  bus.host->InjectFault(late);
  URB desc{};
  Bytes buf(18);
  UsbBuildGetDescriptorRequest(&desc, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), 1, 0, 0, buf.data(), nullptr, 18,
                               nullptr);
  auto cl = bus.client->Submit(&desc);
  bus.host->Quiesce();
  clk::Advance(600 * clk::kMillisecond);
  EXPECT_FALSE(cl->done);
  // 600 + 100 ms reaches the 700 ms delay exactly, so the completion is due at that moment and not
  // a step later.
  clk::Advance(100 * clk::kMillisecond);
  bus.host->Quiesce();
  EXPECT_TRUE(cl->done);
  EXPECT_EQ(cl->status, STATUS_SUCCESS);

  // A rejected send fails inside IoCallDriver; a failed one completes later with the
  // injected statuses.
  Fault reject;
  reject.match.function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  reject.kind = FaultKind::kReject;
  reject.irpStatus = STATUS_INSUFFICIENT_RESOURCES;
  bus.host->InjectFault(reject);
  // Uses the descriptor URB again, which is allowed because its late completion has arrived.
  auto cr = bus.client->Submit(&desc);
  EXPECT_EQ(cr->sendStatus, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(cr->completedDuringSend);

  auto pipe = bus.Select(1, 1, 1)[0].PipeHandle;
  Fault fail;
  fail.match.endpoint = 0x01;
  fail.irpStatus = STATUS_UNSUCCESSFUL;
  fail.urbStatus = USBD_STATUS_XACT_ERROR;
  // This fault must hit one transfer only: `p` goes to the same endpoint further down and has to
  // succeed.
  bus.host->InjectFault(fail);
  Iso f(pipe, 10, 176, false);
  EXPECT_EQ(bus.client->Sync(f.urb.get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(f.u().Hdr.Status, USBD_STATUS_XACT_ERROR);

  bus.host->InjectPacketStatus(0x01, 3, USBD_STATUS_BABBLE_DETECTED);
  Iso p(pipe, 10, 176, false);
  auto cp = bus.client->Submit(p.urb.get());
  clk::Advance(15 * clk::kMillisecond);
  bus.host->Quiesce();
  EXPECT_EQ(cp->status, STATUS_SUCCESS);
  EXPECT_EQ(p.u().IsoPacket[3].Status, USBD_STATUS_BABBLE_DETECTED);
  EXPECT_EQ(p.u().ErrorCount, 1u);
  // The packet with the injected status never reaches the sink, which leaves 9 of the 10.
  EXPECT_EQ(bus.device->Endpoint<usbdevices::IsoOutSink>(1)->Packets().size(), 9u);
}

// At high speed each 1 ms frame has 8 microframes, so packets and frames no longer match one to
// one. The data pipe carries a packet per microframe, the feedback pipe one per frame.
TEST(HostController, HighSpeedIsochronousUsesMicroframesAndFeedback) {
  Bus bus(usbdevices::MakeUac2Device());
  bus.Configure();
  auto pipes = bus.Select(1, 1, 2);
  ASSERT_EQ(pipes.size(), 2u);
  // Handles are looked up by endpoint address, so the order of the two endpoints in the descriptor
  // does not matter.
  USBD_PIPE_HANDLE data = bus.pipes[usbdevices::uac2device::kRenderEndpoint];
  USBD_PIPE_HANDLE feedback = bus.pipes[usbdevices::uac2device::kFeedbackEndpoint];
  // 8 packets per frame at bInterval 1: a packet count that is not a multiple fails.
  Iso odd(data, 12, 96, false);
  EXPECT_EQ(bus.client->Sync(odd.urb.get()), STATUS_INVALID_PARAMETER);
  // A packet of 6 frames * 8 channels * 2 bytes is 96 bytes, and 16 packets last 2 ms, the same as
  // the two feedback packets.
  Iso out(data, 16, 96, false);  // 48 kHz, 8 ch, 16-bit: 6 frames per microframe
  Iso fb(feedback, 2, 4, true);
  auto co = bus.client->Submit(out.urb.get());
  auto cf = bus.client->Submit(fb.urb.get());
  clk::Advance(10 * clk::kMillisecond);
  bus.host->Quiesce();
  EXPECT_EQ(co->status, STATUS_SUCCESS);
  EXPECT_EQ(cf->status, STATUS_SUCCESS);
  auto packets = bus.device->Endpoint<usbdevices::IsoOutSink>(1)->Packets();
  ASSERT_EQ(packets.size(), 16u);
  // Packets 0 to 7 fill one frame, and packet 8 opens the next at microframe 0.
  EXPECT_EQ(packets[7].microframe, 7u);
  EXPECT_EQ(packets[8].frame, packets[0].frame + 1);
  EXPECT_EQ(packets[8].microframe, 0u);
  // The feedback endpoint (bInterval 4: one packet per frame) reports 6.0 samples per microframe.
  EXPECT_EQ(fb.u().IsoPacket[0].Length, 4u);
  // The value is in 16.16 fixed point: 6 << 16 = 0x60000.
  EXPECT_EQ(usbdevices::GetU32(fb.data.data()), 0x60000u);
}

// Compares three views of the frame counter: the bus interface, the URB request and the host's own
// value. The interface is fetched with a PnP query, as a driver does it.
TEST(HostController, BusInterfaceAndFrameCounterFollowTheClock) {
  Bus bus(usbdevices::MakeUac2Device());
  USB_BUS_INTERFACE_USBDI_V1 bi{};
  auto result = km::io::test::SendIrp(bus.host->Pdo(), [&](PIO_STACK_LOCATION s) {
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = IRP_MN_QUERY_INTERFACE;
    s->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    s->Parameters.QueryInterface.Size = sizeof(bi);
    s->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    s->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bi);
  });
  ASSERT_EQ(result.status, STATUS_SUCCESS);
  // Nine 8-byte slots on a 64-bit build: size and version with padding, the context, and seven
  // function pointers.
  EXPECT_EQ(bi.Size, 0x48);
  ASSERT_NE(bi.BusContext, nullptr);
  EXPECT_TRUE(bi.IsDeviceHighSpeed(bi.BusContext));
  // A successful query hands out one reference, which the caller has to give back with
  // InterfaceDereference.
  EXPECT_EQ(bus.host->BusInterfaceReferences(), 1);
  bi.InterfaceDereference(bi.BusContext);
  EXPECT_EQ(bus.host->BusInterfaceReferences(), 0);
  ULONG f1 = 0, f2 = 0;
  EXPECT_EQ(bi.QueryBusTime(bi.BusContext, &f1), STATUS_SUCCESS);
  clk::Advance(25 * clk::kMillisecond);
  bi.QueryBusTime(bi.BusContext, &f2);
  // Frames are 1 ms long at high speed too, so 25 ms count as 25.
  EXPECT_EQ(f2 - f1, 25u);
  bus.host->FailQueryBusTime(true);
  // The failure is injected into the bus interface alone; the URB request below still returns the
  // frame.
  EXPECT_FALSE(NT_SUCCESS(bi.QueryBusTime(bi.BusContext, &f2)));
  URB frame{};
  frame.UrbGetCurrentFrameNumber.Hdr.Length = sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER);
  frame.UrbGetCurrentFrameNumber.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
  EXPECT_EQ(bus.client->Sync(&frame), STATUS_SUCCESS);
  EXPECT_EQ(frame.UrbGetCurrentFrameNumber.FrameNumber, bus.host->CurrentFrame());

  // A version the bus does not offer, and another interface type, are refused.
  USB_BUS_INTERFACE_USBDI_V1 v3{};
  auto r3 = km::io::test::SendIrp(bus.host->Pdo(), [&](PIO_STACK_LOCATION s) {
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = IRP_MN_QUERY_INTERFACE;
    s->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    s->Parameters.QueryInterface.Size = sizeof(v3);
    s->Parameters.QueryInterface.Version = 3;
    s->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&v3);
  });
  EXPECT_EQ(r3.status, STATUS_NOT_SUPPORTED);
}

// The idle request as a client sends it: the callback record is the input buffer.
static std::shared_ptr<usbtest::Call> SendIdle(usbtest::Client& client, PUSB_IDLE_CALLBACK_INFO info,
                                        ULONG length = sizeof(USB_IDLE_CALLBACK_INFO)) {
  auto call = client.Prepare(IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION, nullptr);
  // The fields go into the stack location that the bus driver will see, after Prepare has set it
  // up and before Send passes the IRP on.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(call->irp);
  next->Parameters.DeviceIoControl.Type3InputBuffer = info;
  next->Parameters.DeviceIoControl.InputBufferLength = length;
  client.Send(call);
  return call;
}

TEST(HostController, IdleNotificationPendsUntilCalledBackOrCancelled) {
  Bus bus(usbdevices::MakeUac1Headset());
  // A lambda without captures is needed for a plain function pointer, so it can reach only a
  // static counter. The counter is set to zero by hand because a repeated run in the same process
  // would keep the old count, and it is atomic because the callback runs on another thread.
  static std::atomic<int> called{0};
  called = 0;
  USB_IDLE_CALLBACK_INFO info{[](PVOID) { ++called; }, nullptr};
  auto c = SendIdle(*bus.client, &info);
  EXPECT_EQ(c->sendStatus, STATUS_PENDING);
  EXPECT_TRUE(bus.host->IdleRequestPending());
  // Only one idle request may be pending; the second is refused at once and the first stays as it
  // is.
  auto second = SendIdle(*bus.client, &info);
  EXPECT_EQ(second->status, STATUS_DEVICE_BUSY);
  // Calling back does not complete the request. It stays pending until it is cancelled below, as a
  // client does when it gives up idling.
  EXPECT_TRUE(bus.host->InvokeIdleCallback());
  IoCancelIrp(c->irp);
  bus.host->Quiesce();
  EXPECT_EQ(c->status, STATUS_CANCELLED);
  EXPECT_FALSE(bus.host->IdleRequestPending());
  EXPECT_FALSE(bus.host->InvokeIdleCallback()) << "no request, no callback";
  bus.host.reset();  // joins the callback thread
  EXPECT_EQ(called.load(), 1);
}

TEST(HostController, IdleNotificationRefusesABadRecordAndEndsWithTheDevice) {
  Bus bus(usbdevices::MakeUac1Headset());
  USB_IDLE_CALLBACK_INFO info{[](PVOID) {}, nullptr};
  USB_IDLE_CALLBACK_INFO noCallback{nullptr, nullptr};
  struct Case {
    const char* label;
    PUSB_IDLE_CALLBACK_INFO record;
    ULONG length;
  } refused[] = {
      {"no record", nullptr, sizeof(USB_IDLE_CALLBACK_INFO)},
      {"short record", &info, sizeof(USB_IDLE_CALLBACK_INFO) - 1},
      {"no callback", &noCallback, sizeof(USB_IDLE_CALLBACK_INFO)},
  };
  for (const Case& r : refused) {
    SCOPED_TRACE(r.label);
    // The record's pointer and its length are varied separately; one byte too few must be refused
    // even though the memory behind the pointer is complete.
    auto call = SendIdle(*bus.client, r.record, r.length);
    EXPECT_EQ(call->status, STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(bus.host->IdleRequestPending());
  }
  // A test completes it as the hub would, once; removal completes the next one.
  auto first = SendIdle(*bus.client, &info);
  EXPECT_TRUE(bus.host->CompleteIdleRequest(STATUS_SUCCESS));
  // The first completion took the request away, so a second finds none and reports false.
  EXPECT_FALSE(bus.host->CompleteIdleRequest(STATUS_SUCCESS));
  auto second = SendIdle(*bus.client, &info);
  EXPECT_EQ(second->sendStatus, STATUS_PENDING);
  bus.host->Unplug();
  bus.host->Quiesce();
  EXPECT_EQ(first->status, STATUS_SUCCESS);
  EXPECT_EQ(second->status, STATUS_DEVICE_NOT_CONNECTED);
  auto gone = SendIdle(*bus.client, &info);
  EXPECT_EQ(gone->status, STATUS_DEVICE_NOT_CONNECTED);
}

// Takes each dumped device through the whole path: plug in, configure, then select the alternate
// settings in descriptor order. It checks the host's descriptor handling against layouts that
// nobody wrote for the tests.
TEST(HostController, RealDevicesDescriptorsSelectEveryAlternateSetting) {
  namespace fs = std::filesystem;
  SKIP_WITHOUT_DESCRIPTOR_DUMPS();
  fs::path dir = usbtest::DescriptorDumps();
  auto read = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  };
  int devices = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // The length check comes first because `size() - 8` would wrap for a shorter name. Other files
    // are skipped, among them the device descriptors, which are read through the stem: x.cfg.bin
    // goes with x.dev.bin.
    if (name.size() < 8 || name.substr(name.size() - 8) != ".cfg.bin") continue;
    SCOPED_TRACE(name);
    ++devices;
    std::string stem = name.substr(0, name.size() - 8);
    // A file name beginning with "uac2" marks a high-speed device; others are plugged in at full
    // speed. A new dump must follow this naming.
    Speed speed = name.rfind("uac2", 0) == 0 ? Speed::kHigh : Speed::kFull;
    Bus bus(usbdevices::MakeFromDescriptors(speed, read(dir / (stem + ".dev.bin")), {read(entry.path())},
                                            {44100, 48000, 96000}));
    bus.Configure();
    // Byte 5 is bConfigurationValue. It need not be 1, so the expected value comes from the
    // descriptor.
    ASSERT_EQ(bus.device->Configuration(), bus.device->ConfigurationBytes()[5]);
    Bytes cfg = bus.device->ConfigurationBytes();
    auto* desc = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(cfg.data());
    PVOID pos = desc;
    while (auto* i = USBD_ParseConfigurationDescriptorEx(desc, pos, -1, -1, -1, -1, -1)) {
      // With -1 for every field the search returns the next interface descriptor from `pos`.
      // Stepping over it by its own length makes the walk move on and end with null after the last
      // one.
      pos = reinterpret_cast<UCHAR*>(i) + i->bLength;
      auto pipes = bus.Select(i->bInterfaceNumber, i->bAlternateSetting, i->bNumEndpoints);
      EXPECT_EQ(pipes.size(), i->bNumEndpoints);
      EXPECT_EQ(bus.device->AlternateSetting(i->bInterfaceNumber), i->bAlternateSetting);
    }
  }
  // Catches a folder that exists but is empty or incomplete, in which case the loop would pass
  // without testing much.
  EXPECT_GE(devices, 11);
}

TEST(HostController, InterruptInFillsTransfersInOrderPacketByPacket) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto hid =
      bus.device->Endpoint<usbdevices::InterruptInEndpoint>(usbdevices::headset::kHidEndpoint);  // 8-byte packets
  ASSERT_TRUE(hid);
  USBD_PIPE_HANDLE pipe = bus.pipes[usbdevices::headset::kHidEndpoint];

  // First in, first out on the pipe, whatever the IRPs' addresses: the one sent first
  // is the one at the higher address.
  PipeTransfer a(*bus.client, pipe, 8, true), b(*bus.client, pipe, 8, true);
  // The IRPs exist before either is sent, so their addresses can be compared. A host that kept
  // pending transfers ordered by address would serve the lower one first and fail here.
  PipeTransfer& first = a.call->irp > b.call->irp ? a : b;
  PipeTransfer& second = &first == &a ? b : a;
  bus.client->Send(first.call);
  bus.client->Send(second.call);
  // Three bytes in an 8-byte packet are a short packet, which ends the first transfer. The second
  // must not receive any of it.
  hid->Push({1, 2, 3});
  ASSERT_TRUE(Client::Wait(*first.call));
  bus.host->Quiesce();
  EXPECT_FALSE(second.call->done);
  EXPECT_EQ(first.Length(), 3u);
  hid->Push({4});
  ASSERT_TRUE(Client::Wait(*second.call));
  EXPECT_EQ(second.Length(), 1u);
  EXPECT_EQ(second.data[0], 4);

  // A full-size packet does not end a transfer that has room left; a full buffer or a
  // short packet does. A 12-byte message goes out as a packet of 8 and one of 4.
  PipeTransfer whole(*bus.client, pipe, 16, true);
  bus.client->Send(whole.call);
  hid->Push(Bytes(8, 0x11));
  bus.host->Quiesce();
  EXPECT_FALSE(whole.call->done);
  // 8 + 8 bytes fill the buffer of 16, and that ends the transfer without a short packet.
  hid->Push(Bytes(8, 0x22));
  ASSERT_TRUE(Client::Wait(*whole.call));
  EXPECT_EQ(whole.call->status, STATUS_SUCCESS);
  EXPECT_EQ(whole.Length(), 16u);
  Bytes expected(8, 0x11);
  expected.insert(expected.end(), 8, 0x22);
  EXPECT_EQ(whole.data, expected);
  PipeTransfer split(*bus.client, pipe, 16, true);
  bus.client->Send(split.call);
  hid->Push(Bytes(12, 0x33));
  ASSERT_TRUE(Client::Wait(*split.call));
  EXPECT_EQ(split.Length(), 12u);
  EXPECT_EQ(Bytes(split.data.begin(), split.data.begin() + 12), Bytes(12, 0x33));
  // Counts pushed messages, not packets: 3, 1, 8, 8 and 12 bytes make five messages but six
  // packets.
  EXPECT_EQ(hid->Delivered(), 5u);
}

TEST(HostController, InterruptInPacketLargerThanTheRoomLeftIsBabbleAndHaltsThePipe) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto hid = bus.device->Endpoint<usbdevices::InterruptInEndpoint>(usbdevices::headset::kHidEndpoint);
  USBD_PIPE_HANDLE pipe = bus.pipes[usbdevices::headset::kHidEndpoint];
  PipeTransfer small(*bus.client, pipe, 2, true);
  bus.client->Send(small.call);
  // Five bytes come as one packet for a buffer of two. Nothing is copied, not even the part that
  // would fit, so the length stays 0 and the buffer untouched.
  hid->Push({1, 2, 3, 4, 5});
  ASSERT_TRUE(Client::Wait(*small.call));
  EXPECT_EQ(small.call->status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(small.UrbStatus(), USBD_STATUS_BABBLE_DETECTED);
  EXPECT_EQ(small.Length(), 0u);
  EXPECT_EQ(small.data, (Bytes{0, 0}));

  // The pipe stays halted until it is reset; the reset clears the endpoint's halt.
  PipeTransfer refused(*bus.client, pipe, 8, true);
  bus.client->Send(refused.call);
  ASSERT_TRUE(Client::Wait(*refused.call));
  EXPECT_EQ(refused.UrbStatus(), USBD_STATUS_ENDPOINT_HALTED);
  URB reset{};
  reset.UrbPipeRequest.Hdr.Length = sizeof(struct _URB_PIPE_REQUEST);
  reset.UrbPipeRequest.Hdr.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
  reset.UrbPipeRequest.PipeHandle = pipe;
  EXPECT_EQ(bus.client->Sync(&reset), STATUS_SUCCESS);
  // Unlike the reset of an isochronous pipe, this one reaches the device: the last request in its
  // log clears the halt of this endpoint.
  auto clear = bus.device->Router().Log().back().setup;
  EXPECT_EQ(clear.bRequest, usbdevices::kReqClearFeature);
  EXPECT_EQ(clear.wIndex, usbdevices::headset::kHidEndpoint);
  PipeTransfer after(*bus.client, pipe, 8, true);
  bus.client->Send(after.call);
  hid->Push({9});
  ASSERT_TRUE(Client::Wait(*after.call));
  EXPECT_EQ(after.call->status, STATUS_SUCCESS);
  EXPECT_EQ(after.Length(), 1u);
}

TEST(HostController, InterruptAndBulkOutCarryTheBytesOfAnMdl) {
  Bus bus(MakeOutDevice());
  auto interrupt = std::make_shared<OutRecorder>();
  auto bulk = std::make_shared<OutRecorder>();
  // The recorders are attached before Configure, so the endpoints have their receivers when the
  // pipes open.
  bus.device->AddEndpoint(0x02, interrupt);
  bus.device->AddEndpoint(0x03, bulk);
  bus.Configure();
  for (auto [address, recorder] : {std::pair{std::uint8_t{0x02}, interrupt}, std::pair{std::uint8_t{0x03}, bulk}}) {
    SCOPED_TRACE(address);
    // The address as last byte makes the two payloads differ, so data that reached the wrong
    // recorder would show.
    Bytes payload{0x10, 0x20, 0x30, 0x40, 0x50, address};
    auto size = static_cast<ULONG>(payload.size());
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, size, 'TbsU'));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, payload.data(), size);
    PMDL mdl = IoAllocateMdl(block, size, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    // Fills in the page list without locking anything, which is allowed only for nonpaged pool;
    // the block above is allocated that way for this reason.
    MmBuildMdlForNonPagedPool(mdl);
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), bus.pipes[address],
                                           nullptr, mdl, size, 0, nullptr);
    EXPECT_EQ(bus.client->Sync(&urb), STATUS_SUCCESS);
    EXPECT_EQ(recorder->Got(), std::vector<Bytes>{payload});
    // The MDL describes the block, so it is freed first, and both only after the synchronous
    // transfer has ended.
    IoFreeMdl(mdl);
    ExFreePool(block);
  }
  // A length with neither a buffer nor an MDL is refused, not sent empty.
  URB none{};
  UsbBuildInterruptOrBulkTransferRequest(&none, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), bus.pipes[0x03],
                                         nullptr, nullptr, 4, 0, nullptr);
  EXPECT_EQ(bus.client->Sync(&none), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(none.UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
  // Still the one entry from the loop: the refused transfer did not reach the endpoint.
  EXPECT_EQ(bulk->Got().size(), 1u);
}

// A port reset wipes the device's own state. The host has to put back the configuration and
// alternate setting so that the client's handles go on working as if nothing had happened.
TEST(HostController, ResetPortRestoresConfigurationAndAlternateSettingsKeepingHandles) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto pipe = bus.Select(usbdevices::headset::kPlaybackInterface, 1, 1)[0].PipeHandle;
  // Marks where the log stood, so that only requests caused by the reset are compared.
  size_t before = bus.device->Router().Log().size();
  auto c = bus.client->Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
  ASSERT_TRUE(c->done);
  EXPECT_EQ(c->status, STATUS_SUCCESS);
  EXPECT_EQ(bus.host->PortResets(), 1);
  // The device was reset, then configured again with the alternate setting the client had.
  std::vector<std::tuple<int, int, int, int>> requests;
  auto log = bus.device->Router().Log();
  for (size_t i = before; i < log.size(); ++i) {
    requests.emplace_back(log[i].setup.bmRequestType, log[i].setup.bRequest, log[i].setup.wValue, log[i].setup.wIndex);
  }
  // The order is fixed: the configuration first, because setting it returns interfaces to setting
  // 0, and then the interface. Exactly one interface request is expected, for the one interface
  // the client had moved off setting 0.
  EXPECT_EQ(requests, (std::vector<std::tuple<int, int, int, int>>{
                          {0x00, usbdevices::kReqSetConfiguration, 1, 0},
                          {0x01, usbdevices::kReqSetInterface, 1, usbdevices::headset::kPlaybackInterface}}));
  EXPECT_EQ(bus.device->Configuration(), 1);
  EXPECT_EQ(bus.device->AlternateSetting(usbdevices::headset::kPlaybackInterface), 1);

  // The pipe handle from before the reset still carries data.
  Iso iso(pipe, 10, 176, false);
  auto ci = bus.client->Submit(iso.urb.get());
  clk::Advance(15 * clk::kMillisecond);
  bus.host->Quiesce();
  EXPECT_EQ(ci->status, STATUS_SUCCESS);
  EXPECT_EQ(bus.device->Endpoint<usbdevices::IsoOutSink>(usbdevices::headset::kPlaybackEndpoint)->Packets().size(),
            10u);

  bus.host->Unplug();
  auto gone = bus.client->Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
  EXPECT_EQ(gone->status, STATUS_DEVICE_NOT_CONNECTED);
}

// The five requests in the table are allowed at PASSIVE_LEVEL only, and the bus driver has to stop
// when one arrives at DISPATCH_LEVEL. The requests are well formed, so the IRQL is the only thing
// wrong with them.
TEST(HostController, PassiveLevelRequestsAtDispatchLevelAreAStop) {
  Bus bus(usbdevices::MakeUac1Headset());
  bus.Configure();
  auto pipe = bus.Select(usbdevices::headset::kPlaybackInterface, 1, 1)[0].PipeHandle;
  URB unconfigure{};
  // A null configuration descriptor asks for the device to be unconfigured, so the check on
  // Configuration below would notice if it had been carried out.
  UsbBuildSelectConfigurationRequest(&unconfigure, sizeof(struct _URB_SELECT_CONFIGURATION), nullptr);
  UrbBuffer select(GET_SELECT_INTERFACE_REQUEST_SIZE(0));
  UsbBuildSelectInterfaceRequest(select.get(), static_cast<USHORT>(select.size), bus.config,
                                 usbdevices::headset::kPlaybackInterface, 0);
  URB reset{};
  reset.UrbPipeRequest.Hdr.Length = sizeof(struct _URB_PIPE_REQUEST);
  reset.UrbPipeRequest.Hdr.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
  reset.UrbPipeRequest.PipeHandle = pipe;
  struct Case {
    const char* label;
    ULONG code;
    PVOID argument;
  };
  for (const Case& c : {Case{"select configuration", IOCTL_INTERNAL_USB_SUBMIT_URB, &unconfigure},
                        Case{"select interface", IOCTL_INTERNAL_USB_SUBMIT_URB, select.get()},
                        Case{"reset pipe", IOCTL_INTERNAL_USB_SUBMIT_URB, &reset},
                        Case{"reset port", IOCTL_INTERNAL_USB_RESET_PORT, nullptr},
                        Case{"cycle port", IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr}}) {
    // The loop goes on after each stop, with the label naming the request in a failure message.
    SCOPED_TRACE(c.label);
    EXPECT_STOP("IRQL too high", AtDispatch([&] { bus.client->Send(c.code, c.argument); }));
  }
  // None of them was carried out.
  bus.host->Quiesce();
  EXPECT_EQ(bus.device->Configuration(), 1);
  // Still the setting chosen at the start; the select request in the table asked for 0.
  EXPECT_EQ(bus.device->AlternateSetting(usbdevices::headset::kPlaybackInterface), 1);
  EXPECT_EQ(bus.host->PortResets(), 0);
  EXPECT_EQ(bus.host->PortCycles(), 0);
  EXPECT_TRUE(bus.host->Connected());

  // Transfers are sent at DISPATCH_LEVEL as a matter of course.
  Iso iso(pipe, 10, 176, false);
  std::shared_ptr<Call> ci;
  // Only the submit runs at the raised IRQL. Advancing the clock and waiting happen after
  // AtDispatch has lowered it again.
  AtDispatch([&] { ci = bus.client->Submit(iso.urb.get()); });
  clk::Advance(15 * clk::kMillisecond);
  bus.host->Quiesce();
  EXPECT_EQ(ci->status, STATUS_SUCCESS);
}
