// The private device-control protocol as the user-mode ASIO driver meets it, from a
// 64-bit and from a 32-bit process, on the whole driver over the simulated headset:
// the size rules of every code, the queries and settings with their formulas, the
// handle widths, the routing of other file objects and the idle-state request.
#include <cstring>
#include <vector>

#include "AsioFixture.h"
#include "Adapter.h"

namespace asio_test {
namespace {

namespace a = hostos::asio;

// One request and the answer it must get. An empty `in` is sent as a null input pointer and an
// `outLen` of 0 as a null output pointer, so a row can leave out either direction. `information`
// is the byte count reported back; in a length query it is the size the caller would need.
struct Case {
  const char* what;
  ULONG code;
  std::vector<UCHAR> in;
  ULONG outLen;
  NTSTATUS status;
  ULONG_PTR information;
};

// Lays the value out as the four bytes a ULONG has in memory, so on a little-endian machine
// Word(96000), which is 0x17700, sends 00 77 01 00.
std::vector<UCHAR> Word(ULONG value) {
  std::vector<UCHAR> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// Every row goes to the same client, so whatever a successful row sets is still set for the rows
// after it. The "without buffers" and "without event" rows rely on no earlier row having created
// buffers or registered an event.
TEST_P(AsioWidth, TheSizeRulesOfEveryCodeRefuseShortBuffersAndAnswerTheRest) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& client = Client();
  // Order matters where rows change settings: sample type 27 is followed by 16, and latency index
  // 2 by 4, which are the values a fresh installation reports. Codes also differ in how they
  // refuse: the in-use query answers no buffer with an overflow and the needed 4 bytes but a
  // 2-byte buffer with too small, while the channel query calls no buffer too small and 8 bytes an
  // invalid parameter.
  const std::vector<Case> cases = {
      {"in use, length query", a::kGetInUse, {}, 0, STATUS_BUFFER_OVERFLOW, 4},
      {"in use, 2 bytes", a::kGetInUse, {}, 2, STATUS_BUFFER_TOO_SMALL, 0},
      {"in use", a::kGetInUse, {}, 4, STATUS_SUCCESS, 4},
      {"in use, long buffer", a::kGetInUse, {}, 16, STATUS_SUCCESS, 4},
      {"channels, 8 bytes", a::kGetChannels, {}, 8, STATUS_INVALID_PARAMETER, 0},
      {"channels, none", a::kGetChannels, {}, 0, STATUS_BUFFER_TOO_SMALL, 0},
      {"channels", a::kGetChannels, {}, 16, STATUS_SUCCESS, 16},
      {"channel info, no input", a::kGetChannelInfo, {}, 52, STATUS_INVALID_PARAMETER, 0},
      {"channel info, 4 bytes in", a::kGetChannelInfo, Word(0), 52, STATUS_INVALID_PARAMETER, 0},
      {"channel info, 51 out", a::kGetChannelInfo, std::vector<UCHAR>(52), 51, STATUS_INVALID_PARAMETER, 0},
      {"sample type, 2 bytes", a::kSetSampleType, {16, 0}, 0, STATUS_INVALID_PARAMETER, 0},
      {"sample type 20", a::kSetSampleType, Word(20), 0, STATUS_INVALID_PARAMETER, 0},
      {"sample type 27", a::kSetSampleType, Word(27), 0, STATUS_SUCCESS, 0},
      {"sample type 16", a::kSetSampleType, Word(16), 0, STATUS_SUCCESS, 0},
      {"latency index, none", a::kSetLatencyIndex, {}, 0, STATUS_INVALID_PARAMETER, 0},
      {"latency index 8", a::kSetLatencyIndex, Word(8), 8, STATUS_INVALID_PARAMETER, 0},
      {"latency index 2, no out", a::kSetLatencyIndex, Word(2), 0, STATUS_SUCCESS, 0},
      {"latency index 4, with out", a::kSetLatencyIndex, Word(4), 8, STATUS_SUCCESS, 8},
      {"latencies, 4 bytes", a::kGetLatencies, {}, 4, STATUS_BUFFER_TOO_SMALL, 0},
      {"latencies, 12 bytes", a::kGetLatencies, {}, 12, STATUS_SUCCESS, 12},
      {"rate, 3 bytes", a::kGetSampleRate, {}, 3, STATUS_BUFFER_TOO_SMALL, 0},
      {"rate", a::kGetSampleRate, {}, 4, STATUS_SUCCESS, 4},
      {"can rate, none", a::kCanSampleRate, {}, 0, STATUS_INVALID_PARAMETER, 0},
      {"can rate 96000", a::kCanSampleRate, Word(96000), 0, STATUS_UNSUCCESSFUL, 0},
      {"can rate 44100", a::kCanSampleRate, Word(44100), 0, STATUS_SUCCESS, 0},
      {"set rate 96000", a::kSetSampleRate, Word(96000), 0, STATUS_UNSUCCESSFUL, 0},
      {"set DSD rate as PCM", a::kSetSampleRate, Word(2822400), 0, STATUS_INVALID_PARAMETER, 0},
      {"buffer size, 8 bytes", a::kGetBufferSize, {}, 8, STATUS_BUFFER_TOO_SMALL, 0},
      {"buffer size", a::kGetBufferSize, {}, 16, STATUS_SUCCESS, 16},
      {"create, no input", a::kCreateBuffers, {}, 16, STATUS_INVALID_PARAMETER, 0},
      {"create, 8-byte head", a::kCreateBuffers, std::vector<UCHAR>(8), 16, STATUS_INVALID_PARAMETER, 0},
      {"stop with input", a::kStop, Word(0), 0, STATUS_INVALID_PARAMETER, 0},
      {"stop without buffers", a::kStop, {}, 0, STATUS_INVALID_PARAMETER, 0},
      {"release without event", a::kReleaseNotifyEvent, {}, 0, STATUS_INVALID_PARAMETER, 0},
      {"release with input", a::kReleaseNotifyEvent, Word(0), 0, STATUS_INVALID_PARAMETER, 0},
      {"dispose without buffers", a::kDisposeBuffers, {}, 0, STATUS_INVALID_PARAMETER, 0},
      {"start without buffers", a::kStart, std::vector<UCHAR>(Is32() ? 4 : 8), 0, STATUS_INVALID_PARAMETER, 0},
      {"io format, none", a::kGetIoFormat, {}, 0, STATUS_BUFFER_TOO_SMALL, 0},
      {"io format", a::kGetIoFormat, {}, 8, STATUS_SUCCESS, 4},
      {"set io format, 2 bytes", a::kSetIoFormat, {1, 0}, 0, STATUS_INVALID_PARAMETER, 0},
      {"set io format 2", a::kSetIoFormat, Word(2), 0, STATUS_UNSUCCESSFUL, 0},
      {"code 0x812", a::Code(0x812, a::kWrite), {}, 0, STATUS_NOT_SUPPORTED, 0},
      {"0x801 with write access", a::Code(0x801, a::kWrite), {}, 16, STATUS_NOT_SUPPORTED, 0},
      {"idle state, 2 bytes", a::kSetIdleState, {1, 0}, 0, STATUS_INVALID_PARAMETER, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One buffer serves both directions and is as long as the longer of the two, so the row with
    // 52 bytes in and 51 out gets 52. The 0xCD filling makes a byte that the driver claims but
    // never wrote differ from zero.
    std::vector<UCHAR> buffer(std::max<size_t>(c.in.size(), c.outLen), 0xCD);
    std::copy(c.in.begin(), c.in.end(), buffer.begin());
    // Input and output start at the same address, so a reply overwrites the request. The lengths
    // are passed as the row states them, not as the size of the shared buffer.
    auto r = client.Control(c.code, c.in.empty() ? nullptr : buffer.data(), static_cast<ULONG>(c.in.size()),
                            c.outLen ? buffer.data() : nullptr, c.outLen);
    EXPECT_EQ(r.status, c.status);
    // A refused request must report 0 bytes; the length query is the one failing row that expects
    // another number.
    EXPECT_EQ(r.information, c.information);
    // What a reply claims beyond what it wrote is zero, never the kernel's leftovers.
    if (NT_SUCCESS(r.status) && r.information > 8 && c.code != a::kGetChannels && c.code != a::kGetBufferSize) {
      // Of the rows above, only the 12-byte latency query gets here: its two ULONG values fill
      // bytes 0 to 7, so bytes 8 to 11 must have been cleared. The 16-byte replies of the two
      // excluded codes are not held to this rule.
      for (size_t i = 8; i < r.information; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;
    }
  }
}

// The steps build on each other: the latency index set halfway through is still in force when the
// rate changes, and the later expected numbers depend on both.
TEST_P(AsioWidth, QueriesAnswerWithTheHeadsetsEnginesAndTheLatencyFormulas) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& client = Client();
  std::string name;
  EXPECT_EQ(client.GetDriverName(&name), STATUS_SUCCESS);
  EXPECT_FALSE(name.empty());
  ULONG engines = 0, outputs = 0, inputs = 0;
  ASSERT_EQ(client.GetChannels(&engines, &outputs, &inputs), STATUS_SUCCESS);
  EXPECT_EQ(engines, 2u);
  EXPECT_EQ(outputs, 2u);
  EXPECT_EQ(inputs, 1u);

  a::ChannelInfo info{};
  // Channels are numbered separately for each direction, and the second argument selects inputs.
  // With two outputs and one input, output 1 and input 0 are the last valid ones, so output 2 and
  // input 1 below are each one past the end.
  ASSERT_EQ(client.GetChannelInfo(1, false, &info), STATUS_SUCCESS);
  EXPECT_STREQ(info.name, "HPOut00_01 ch");
  EXPECT_EQ(info.type, 16u);
  EXPECT_EQ(info.isActive, 0u);
  ASSERT_EQ(client.GetChannelInfo(0, true, &info), STATUS_SUCCESS);
  EXPECT_STREQ(info.name, "MicIn00_00 ch");
  EXPECT_EQ(client.GetChannelInfo(2, false, &info), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(client.GetChannelInfo(1, true, &info), STATUS_INVALID_PARAMETER);

  // The headset's engines are 16-bit only: 32-bit types are not offered.
  ULONG current = 0;
  std::vector<ULONG> types;
  ASSERT_EQ(client.GetFormatMask(&current, &types), STATUS_SUCCESS);
  EXPECT_EQ(current, 16u);
  EXPECT_EQ(types, std::vector<ULONG>{16});
  // Two words are too few for the reply even though just one sample type is offered. The same
  // array later serves as the short buffer for the latency table.
  ULONG mask[2] = {};
  auto shortMask = client.Control(a::kGetFormatMask, nullptr, 0, mask, sizeof(mask));
  EXPECT_EQ(shortMask.status, STATUS_BUFFER_TOO_SMALL);

  ULONG index = 0;
  std::vector<ULONG> table;
  // The index points into the table of milliseconds, so index 4 means 20 ms.
  ASSERT_EQ(client.GetLatencyTable(&index, &table), STATUS_SUCCESS);
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(table, (std::vector<ULONG>{4, 6, 8, 10, 20, 30, 40, 50}));
  EXPECT_EQ(client.Control(a::kGetLatencyTable, nullptr, 0, mask, sizeof(mask)).status, STATUS_BUFFER_TOO_SMALL);
  // With no buffer the reply carries the needed size: eight table entries of 4 bytes make 32, and
  // 8 more bytes bring it to 40.
  EXPECT_EQ(client.Control(a::kGetLatencyTable, nullptr, 0, nullptr, 0).information, 40u);

  // PCM: one buffer of the table's length in, two out.
  ULONG in = 0, out = 0;
  // At 48 samples per millisecond the 20 ms entry gives 48 * 20 = 960 samples in and twice that,
  // 1920, out.
  ASSERT_EQ(client.GetLatencies(&in, &out), STATUS_SUCCESS);
  EXPECT_EQ(in, 960u);
  EXPECT_EQ(out, 1920u);
  ULONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  // The limits come from the ends of the same table: 48 * 4 = 192 and 48 * 50 = 2400. The
  // preferred size is that of the selected entry, 960.
  ASSERT_EQ(client.GetBufferSize(&minimum, &maximum, &preferred, &granularity), STATUS_SUCCESS);
  EXPECT_EQ(minimum, 192u);
  EXPECT_EQ(maximum, 2400u);
  EXPECT_EQ(preferred, 960u);
  EXPECT_EQ(granularity, 1u);

  // 0x808 with room for the latencies sets the index and answers them.
  ULONG latency[2] = {1, 0};
  auto r = client.Control(a::kSetLatencyIndex, latency, 4, latency, 8);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.information, 8u);
  EXPECT_EQ(latency[0], 48u * 6);
  EXPECT_EQ(latency[1], 2u * 48 * 6);
  // The index itself, not the milliseconds, is stored under the device's driver key, as a
  // four-byte little-endian value.
  EXPECT_EQ(io::GetValue(io::DriverKeyPath(pdo_) + u"\\Settings", u"ASIOMLDataLatency")->data,
            (std::vector<UCHAR>{1, 0, 0, 0}));

  // Index 1 still holds, so the new rate must show in the latency at once: 44 whole samples per
  // millisecond times 6 ms is 264.
  ASSERT_EQ(client.SetSampleRate(44100), STATUS_SUCCESS);
  ULONG rate = 0;
  ASSERT_EQ(client.GetSampleRate(&rate), STATUS_SUCCESS);
  EXPECT_EQ(rate, 44100u);
  ASSERT_EQ(client.GetLatencies(&in, &out), STATUS_SUCCESS);
  EXPECT_EQ(in, 44u * 6);

  // 0x814 asks and switches: PCM is there, DSD is not, and the context stays PCM.
  ULONG format = 1;
  EXPECT_EQ(client.Control(a::kCanDoIoFormat, &format, 4, nullptr, 0).status, STATUS_UNSUCCESSFUL);
  format = 0;
  EXPECT_EQ(client.Control(a::kCanDoIoFormat, &format, 4, nullptr, 0).status, STATUS_SUCCESS);
  // Starts at a value that is neither format, so reading 0 proves the driver wrote the answer.
  ULONG current32 = 7;
  EXPECT_EQ(client.Control(a::kGetIoFormat, nullptr, 0, &current32, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(current32, 0u);
}

// 0x805 and 0x810 take exactly one handle of the caller's width; the handle must be
// an event the caller may signal.
TEST_P(AsioWidth, TheNotifyEventTakesOneHandleOfTheCallersWidth) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  auto& client = Client();
  auto& process = client.process();
  HANDLE event = process.CreateEvent(false, false);
  auto bytes = client.HandleBytes(event);
  // The other process width's handle size: 8 bytes from a 32-bit caller, 4 from a 64-bit one. The
  // handle's own bytes are copied in as far as they fit, so the length is what makes the request
  // wrong.
  std::vector<UCHAR> wrong(Is32() ? 8 : 4);
  std::memcpy(wrong.data(), bytes.data(), std::min(bytes.size(), wrong.size()));
  EXPECT_EQ(client.Control(a::kSetNotifyEvent, wrong.data(), static_cast<ULONG>(wrong.size()), nullptr, 0).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(client.Control(a::kReleaseNotifyEvent, nullptr, 0, nullptr, 0).status, STATUS_INVALID_PARAMETER);
  // SYNCHRONIZE lets the caller wait on the event but not set it, so the driver must not accept it
  // as something to signal.
  HANDLE readOnly = process.CreateEventWithAccess(false, false, SYNCHRONIZE);
  auto readOnlyBytes = client.HandleBytes(readOnly);
  EXPECT_EQ(client.Control(a::kSetNotifyEvent, readOnlyBytes.data(), static_cast<ULONG>(readOnlyBytes.size()), nullptr, 0)
                .status,
            STATUS_ACCESS_DENIED);
  ASSERT_EQ(client.Control(a::kSetNotifyEvent, bytes.data(), static_cast<ULONG>(bytes.size()), nullptr, 0).status,
            STATUS_SUCCESS);
  // Only one event can be registered at a time; even the same handle is refused until it has been
  // released.
  EXPECT_EQ(client.Control(a::kSetNotifyEvent, bytes.data(), static_cast<ULONG>(bytes.size()), nullptr, 0).status,
            STATUS_INVALID_PARAMETER);
  // A setting change signals it.
  EXPECT_EQ(process.ReadEvent(event), 0);
  // Type 16 is what a fresh installation already uses, so the event is signalled by the request
  // itself, even when the value stays the same. The read before it shows that registering did not
  // signal the event.
  ASSERT_EQ(client.SetSampleType(16), STATUS_SUCCESS);
  EXPECT_EQ(process.ReadEvent(event), 1);
  EXPECT_EQ(client.Control(a::kReleaseNotifyEvent, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(client.Control(a::kReleaseNotifyEvent, nullptr, 0, nullptr, 0).status, STATUS_INVALID_PARAMETER);
  process.Close(event);
  process.Close(readOnly);
}

TEST_P(AsioWidth, ADeviceWithoutItsProductStringHasTheDefaultName) {
  // Byte 15 of a USB device descriptor is iProduct, the index of the product string. Removing that
  // string leaves the descriptor pointing at a string the device cannot supply.
  ASSERT_EQ(Install([](usbdevices::AudioDevice& d) { d.RemoveString(d.DeviceDescriptorBytes()[15]); }),
            STATUS_SUCCESS);
  auto& client = Client();
  std::string name;
  ASSERT_EQ(client.GetDriverName(&name), STATUS_SUCCESS);
  EXPECT_EQ(name, "Kelvane USB ASIO Device");
  // A short buffer gets a shortened name and success, not an error: seven characters and the
  // terminating zero fill the 8 bytes exactly.
  char cut[8] = {};
  auto r = client.Control(a::kGetDriverName, nullptr, 0, cut, sizeof(cut));
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.information, 8u);
  EXPECT_STREQ(cut, "Kelvane");
}

// The idle-state request is served on any file object; any other request on the
// enumeration interface's file object is port-class's.
TEST_P(AsioWidth, OtherFileObjectsGoToPortClassButTheIdleRequest) {
  ASSERT_EQ(Install(), STATUS_SUCCESS);
  io::Process process("panel", Is32());
  std::u16string enumPath;
  // The listing may hold interfaces of other devices, so the path is taken from the entry whose
  // device object is the one under test.
  for (auto& info : io::ListInterfaces(GUID_KVEnumPrivateInterface))
    if (info.pdo == pdo_) enumPath = info.userPath;
  HANDLE handle = nullptr;
  ASSERT_EQ(process.Open(enumPath, &handle), STATUS_SUCCESS);
  ULONG record[4] = {};
  // The exact status is port-class's choice, so the test asks only that it is no success and that
  // the first word of the record stays zero.
  EXPECT_NE(process.DeviceIoControl(handle, a::kGetChannels, nullptr, 0, record, sizeof(record)).status,
            STATUS_SUCCESS);
  EXPECT_EQ(record[0], 0u);
  // It reaches the hardware abstraction, which (UAC 1.0) has no idle state to set.
  ULONG on = 1;
  EXPECT_EQ(process.DeviceIoControl(handle, a::kSetIdleState, &on, 4, nullptr, 0).status, STATUS_UNSUCCESSFUL);
  // The size rule holds on this file object too: two bytes are refused as an invalid parameter,
  // which sets this case apart from the four-byte request that fails further down.
  EXPECT_EQ(process.DeviceIoControl(handle, a::kSetIdleState, &on, 2, nullptr, 0).status, STATUS_INVALID_PARAMETER);
  process.Close(handle);
}

// Bool() yields false and true, so each test above runs once for each process width.
INSTANTIATE_TEST_SUITE_P(Widths, AsioWidth, ::testing::Bool(), WidthName);

}  // namespace
}  // namespace asio_test
