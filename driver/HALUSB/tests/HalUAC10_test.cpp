// The UAC 1.0 hardware abstraction: faces, the probe's product string and
// capability record, capability answers, the status thread's start and stop, and
// the renaming of engines after a type change.
#include "HalUAC10.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "HalUAC10Fixture.h"
#include "TerminalUnits.h"
#include "km/testapi.h"
#include "usbdevices/reference_devices.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using usb_test::DeviceWithIds;

// A device without audio interfaces (the walks find nothing), with a HID interface.
std::unique_ptr<AudioDevice> PlainDevice(USHORT vendor, USHORT product) {
  // The interrupt endpoint carries 8-byte packets, so even once configured it does not qualify as
  // the two-byte status pipe that Start looks for.
  Bytes cfg = ConfigBuilder().Interface(0, 0, kClassHid, 0, 0).Hid(20).Endpoint(0x81, kEpInterrupt, 8, 10).Build();
  return std::make_unique<AudioDevice>(platform::usb::Speed::kFull, DeviceWithIds(vendor, product),
                                       std::vector<Bytes>{cfg});
}

class HalUAC10Test : public usb_test::HalUAC10Fixture {};

// CreateHal has already given back its own query's reference, so the outer count is 0 when the
// loop starts. A query through the non-delegating inner_ must raise it to exactly 1, and the
// Release through the returned face brings it back to 0 for the next row.
TEST_F(HalUAC10Test, FacesAndQueries) {
  PlugHal(PlainDevice(0x1209, 0x0001));
  // The expected faces are written with explicit casts because the class has several interface
  // bases and their pointers can differ. IUnknown is expected to be the IAudioHal face, not inner_
  // itself.
  struct Case {
    const char* name;
    REFIID iid;
    PVOID face;
  } cases[] = {
      {"IUnknown", IID_IUnknown, static_cast<PAUDIOHAL>(uac_)},
      {"IAudioHal", IID_IAudioHal, static_cast<PAUDIOHAL>(uac_)},
      {"IAdapterPowerManagement", IID_IAdapterPowerManagement, static_cast<PADAPTERPOWERMANAGEMENT>(uac_)},
      {"IUsbAudioHal", IID_IUsbAudioHal, static_cast<PUSBAUDIOHAL>(uac_)},
  };
  for (const Case& c : cases) {
    PVOID face = nullptr;
    ASSERT_EQ(inner_->QueryInterface(c.iid, &face), STATUS_SUCCESS) << c.name;
    EXPECT_EQ(face, c.face) << c.name;
    EXPECT_EQ(outer_->References(), 1) << c.name << ": the reference lands on the device object";
    static_cast<PUNKNOWN>(face)->Release();
  }
  PVOID face = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(inner_->QueryInterface(IID_IStreamEngine, &face), STATUS_INVALID_PARAMETER);
  // IUsbAudioHal's IUnknown reaches the device object, which answers IUSBDev.
  PVOID device = nullptr;
  // The call delegates to the outer object, which forwards IID_IUSBDev to the device itself. The
  // reference is therefore the device's, and it is dropped through the returned PUSBDEV.
  ASSERT_EQ(static_cast<PUSBAUDIOHAL>(uac_)->QueryInterface(IID_IUSBDev, &device), STATUS_SUCCESS);
  static_cast<PUSBDEV>(device)->Release();
  EXPECT_EQ(static_cast<PUSBAUDIOHAL>(uac_)->InitHardware(0), STATUS_SUCCESS);
  PCALLBACK_OBJECT callback = nullptr;
  // A null output pointer has to be refused with a status; the same call with a real pointer
  // succeeds right after.
  EXPECT_EQ(static_cast<PUSBAUDIOHAL>(uac_)->GetHalCallbackObject(nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(static_cast<PUSBAUDIOHAL>(uac_)->GetHalCallbackObject(&callback), STATUS_SUCCESS);
  // InitHal was not called and no engine was added, so there is nothing to rename and the call
  // reports failure. With an engine present and no type change it returns success, as the renaming
  // test shows.
  EXPECT_EQ(static_cast<PUSBAUDIOHAL>(uac_)->NeedReenumStreamEngineType(nullptr), STATUS_UNSUCCESSFUL)
      << "no stream engine";
}

// One device as the probe sees it, and the outcome. An empty optional means that the string
// descriptor is absent. The three words are compared with Flags, DeviceValue and AsioWord, and are
// ignored in rows where Init fails.
struct ProbeCase {
  const char* name;
  USHORT vendor;
  USHORT product;
  std::optional<std::u16string> string50;
  std::optional<std::u16string> string32;
  // Vendor register reads (bRequest, wValue) → byte; absent: the request stalls.
  std::vector<std::tuple<UCHAR, USHORT, UCHAR>> registers;
  bool succeeds;
  ULONG word0;
  ULONG word4;
  ULONG word6;
};

// The rows cover the outcomes of Init: two id pairs succeed without a string, other ids need one,
// and a recognised model text leads to vendor register reads or a fixed record. For example,
// "KVA1" on 1209/0001 with 0x1F from request 2, value 0x51 gives Flags 0x3E10A0, while 0x1E on
// 09DA/2702 still succeeds but leaves the words at 0. "KVB20" is one character short of a model
// text and counts as any other product.
TEST_F(HalUAC10Test, ProbeReadsTheProductStringAndSetsTheCapabilityWords) {
  const ProbeCase cases[] = {
      {"1B1C/0A04 without a string", 0x1B1C, 0x0A04, {}, {}, {}, true, 0x24, 0, 0},
      {"047F/D957 without a string", 0x047F, 0xD957, {}, {}, {}, true, 0x3C0264, 12, 0},
      {"any other device without a string", 0x1209, 0x0001, {}, {}, {}, false, 0, 0, 0},
      {"model 1, register 0x1F", 0x1209, 0x0001, u"KVA1 Audio", {}, {{2, 0x51, 0x1F}}, true, 0x3E10A0, 0, 0},
      {"model 1 from string 0x32", 0x1209, 0x0001, {}, u"KVA1", {{2, 0x51, 0x1F}}, true, 0x3E10A0, 0, 0},
      {"model 1, 09DA/2702", 0x09DA, 0x2702, u"KVA1", {}, {{2, 0x51, 0x1F}}, true, 0x3E00A5, 0, 0},
      {"model 1, 0D8C/0065", 0x0D8C, 0x0065, u"KVA1", {}, {{2, 0x51, 0x1F}}, true, 0x3E00A0, 0, 0},
      {"model 1, 251F/3001", 0x251F, 0x3001, u"KVA1", {}, {{2, 0x51, 0x1F}}, true, 0x3E00A4, 0, 0},
      {"model 1, another register value", 0x09DA, 0x2702, u"KVA1", {}, {{2, 0x51, 0x1E}}, true, 0, 0, 0},
      {"model 1, register read stalls", 0x1209, 0x0001, u"KVA1", {}, {}, false, 0, 0, 0},
      {"model 2, code 8", 0x1209, 0x0001, u"KVB200", {}, {{0, 0x1A, 0x08}, {0, 0x20, 0x00}}, true, 0x3E087, 0, 0},
      {"model 2, code 0x0E", 0x1209, 0x0001, u"KVB200 x", {}, {{0, 0x1A, 0x0F}, {0, 0x20, 0x01}}, true, 0x3E087, 0, 2},
      {"model 2, bit 1 of b set", 0x1209, 0x0001, u"KVB200", {}, {{0, 0x1A, 0x08}, {0, 0x20, 0x02}}, false, 0, 0, 0},
      {"model 2, other code", 0x1209, 0x0001, u"KVB200", {}, {{0, 0x1A, 0x04}, {0, 0x20, 0x00}}, false, 0, 0, 0},
      {"model 3", 0x1209, 0x0001, u"KVC300 Pro", {}, {}, true, 0, 0, 2},
      {"a model text cut short", 0x1209, 0x0001, u"KVB20", {}, {}, true, 0, 0, 0},
      {"another product", 0x1209, 0x0001, u"Headset", {}, {}, true, 0, 0, 0},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = PlainDevice(c.vendor, c.product);
    // Both strings are removed first, so a row without a string really gets no answer for it,
    // whatever the model starts with.
    model->RemoveString(0x50);
    model->RemoveString(0x32);
    if (c.string50) model->SetString(0x50, *c.string50);
    if (c.string32) model->SetString(0x32, *c.string32);
    // Request type 0xC3 is a device-to-host vendor request to recipient "other". The listed reads
    // are registered before the general failure for 0xC3, so they answer with their byte and the
    // remaining vendor reads stall. Keep this order: the rows with registers depend on the
    // specific rule winning.
    for (const auto& [request, value, byte] : c.registers) {
      model->Router().Answer(RequestMatch(0xC3, request, value, 0), ControlReply::Ack({byte}));
    }
    model->Router().Fail(RequestMatch(0xC3));
    // The model is moved into the fixture here, so everything about it must be set up before this
    // call. Later checks reach it through Model().
    PlugHal(std::move(model));
    const NTSTATUS status = InitHal();
    EXPECT_EQ(NT_SUCCESS(status), c.succeeds) << std::hex << status;
    if (c.succeeds) {
      HAL_CAPS caps = {};
      // Engine type 0 with terminal type 1 hands back the probed record unchanged for the ids in
      // this table. The per-device exceptions are covered by the capability answer test below.
      ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->GetHalCapsFor(0, 1, &caps), STATUS_SUCCESS);
      EXPECT_EQ(caps.Flags, c.word0);
      EXPECT_EQ(caps.DeviceValue, c.word4);
      EXPECT_EQ(caps.AsioWord, c.word6);
    }
    if (c.string50) {
      // The value 0x0332 is a GET_DESCRIPTOR for descriptor type 3 (string), index 0x32. String
      // 0x32 is a fallback, so a device that answers 0x50 must see no request for it.
      EXPECT_EQ(Model().Router().Count(RequestMatch(0x80, 0x06, 0x0332)), 0u) << "0x50 answered: 0x32 never read";
    }
    // Checked while the HAL is still alive: whether Init succeeded or failed, it has to have given
    // back the device references it took.
    EXPECT_EQ(Dev().References(), 0);
    // The fixture is rebuilt by hand so that each row gets its own device, HAL and request log.
    // The SetUp after the last row is matched by the TearDown that the test framework runs.
    TearDown();
    SetUp();
  }
}

TEST_F(HalUAC10Test, ProbeReadsNoMoreOfTheProductStringThanItsBufferHolds) {
  auto model = PlainDevice(0x1209, 0x0001);
  // A descriptor's length is a single byte, so 255 is the longest one a device can claim. The
  // model offers all of it, and the HAL has to limit the transfer through wLength.
  Bytes raw(255, 'K');
  raw[0] = 255;
  raw[1] = kDescString;
  model->SetRawString(0x50, raw);
  PlugHal(std::move(model));
  EXPECT_EQ(InitHal(), STATUS_SUCCESS);
  int strings = 0;
  for (const auto& r : Model().Router().Log()) {
    // The high byte of wValue is the descriptor type and the low byte the index, so 0x0350 is
    // string 0x50. Reads of other descriptor types are not counted.
    if (r.setup.bRequest != kReqGetDescriptor || (r.setup.wValue >> 8) != kDescString) continue;
    ++strings;
    EXPECT_EQ(r.setup.bmRequestType, 0x80);
    EXPECT_EQ(r.setup.wValue, 0x0350);
    // 0x0409 is the language id of US English.
    EXPECT_EQ(r.setup.wIndex, 0x0409);
    EXPECT_EQ(r.setup.wLength, HAL_PRODUCT_STRING_BYTES);
  }
  // A count of one also rules out a read of the language table (0x0300) and of the fallback string
  // 0x32.
  EXPECT_EQ(strings, 1);
}

// Exposes the capability record to the capability answer's table.
class CapsHal : public CHalUAC10 {
 public:
  // The outer object comes first here, but the tests pass just the ids: unit_test::Create supplies
  // the outer argument.
  CapsHal(PUNKNOWN outer, USHORT vendor, USHORT product) : CHalUAC10(outer, vendor, product) {}
  // Replaces the record that Init would otherwise fill, so the answers can be checked without a
  // device or a probe.
  void SetCaps(const HAL_CAPS& caps) { m_Caps = caps; }
};

// The answer starts from the stored record and depends on the ids, the engine type (0 render, 1
// capture) and the terminal type. For 0D8C/0058 a capture microphone adds 0x800000, so 0x3E10A0
// becomes 0xBE10A0, and DeviceValue is 0 instead of 12. For 125F/8528 the flags come from the
// terminal alone and just AsioWord is kept. Another device gets an all-zero answer for S/PDIF and
// the full record for a speaker.
TEST(HalUAC10Caps, AnswerPerDeviceEngineAndTerminal) {
  HAL_CAPS record = {};
  record.Flags = 0x3E10A0;
  // A nonzero reserved field in the record shows that it is not copied into the answer, whose
  // reserved fields must all be 0.
  record.Reserved1 = 7;
  record.DeviceValue = 12;
  record.AsioWord = 2;
  struct Case {
    const char* name;
    USHORT vendor, product;
    ULONG engine, terminal;
    ULONG word0, word4, word6;
  } cases[] = {
      {"0D8C/0058 render", 0x0D8C, 0x0058, 0, 7, 0x3E10A0, 0, 2},
      {"0D8C/0058 capture microphone", 0x0D8C, 0x0058, 1, 7, 0xBE10A0, 0, 2},
      {"0D8C/0058 capture line", 0x0D8C, 0x0058, 1, 6, 0x3E10A0, 0, 2},
      {"125F/8528 capture microphone", 0x125F, 0x8528, 1, 7, 0x28000, 0, 2},
      {"125F/8528 capture line", 0x125F, 0x8528, 1, 6, 0, 0, 2},
      {"125F/8528 render headphones", 0x125F, 0x8528, 0, 2, 8, 0, 2},
      {"125F/8528 render type 18", 0x125F, 0x8528, 0, 18, 0x40000, 0, 2},
      {"125F/8528 render speaker", 0x125F, 0x8528, 0, 1, 0, 0, 2},
      {"other device S/PDIF", 0x1209, 0x0001, 0, 3, 0, 0, 0},
      {"other device speaker", 0x1209, 0x0001, 0, 1, 0x3E10A0, 12, 2},
  };
  for (const Case& c : cases) {
    auto* hal = unit_test::Create<CapsHal>(c.vendor, c.product);
    ASSERT_NE(hal, nullptr);
    hal->SetCaps(record);
    HAL_CAPS caps;
    // The buffer is filled with 0xCC so that a field the call forgets to write shows up as a wrong
    // value instead of passing as zero.
    std::memset(&caps, 0xCC, sizeof(caps));
    EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->GetHalCapsFor(c.engine, c.terminal, &caps), STATUS_SUCCESS) << c.name;
    EXPECT_EQ(caps.Flags, c.word0) << c.name;
    EXPECT_EQ(caps.DeviceValue, c.word4) << c.name;
    EXPECT_EQ(caps.AsioWord, c.word6) << c.name;
    EXPECT_EQ(caps.Reserved1 | caps.Reserved2 | caps.Reserved3 | caps.Reserved5 | caps.Reserved7, 0u) << c.name;
    EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->GetHalCapsFor(0, 1, nullptr), STATUS_UNSUCCESSFUL);
    // Without engines the record is the one for type 0 and terminal type 0.
    HAL_CAPS first = {};
    // Both records start at zero because they are compared byte by byte; bytes that neither call
    // writes must not make them differ.
    HAL_CAPS expected = {};
    EXPECT_EQ(static_cast<PAUDIOHAL>(hal)->GetHalCaps(3, &first), STATUS_SUCCESS);
    static_cast<PAUDIOHAL>(hal)->GetHalCapsFor(0, 0, &expected);
    EXPECT_EQ(std::memcmp(&first, &expected, sizeof(first)), 0) << c.name;
    unit_test::Drop(hal);
  }
}

// These ids pass the probe without a product string. Stop has to return in three states: before
// any Start, after a Start that found no pipe, and so without a thread to wait for. Start itself
// counts a missing status pipe as success.
TEST_F(HalUAC10Test, StopWithoutAStatusPipeReturnsAtOnce) {
  PlugHal(PlainDevice(0x1B1C, 0x0A04));
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Stop(), STATUS_SUCCESS) << "never started";
  EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Start(), STATUS_SUCCESS);
  EXPECT_FALSE(uac_->HasStatusThread());
  EXPECT_EQ(uac_->InterruptPipeIndex(), HAL_NO_PIPE);
  EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Stop(), STATUS_SUCCESS);
}

// Counts the transfers submitted to an endpoint so far, finished ones included. Tests use it as a
// progress mark: a rising count means that the thread has submitted again. Bulk and interrupt
// transfers share one URB function, so the endpoint address tells them apart.
size_t InterruptTransfers(platform::usb::HostController& host, UCHAR endpoint) {
  size_t n = 0;
  for (const auto& r : host.Urbs()) {
    if (r.function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER && r.endpoint == endpoint) ++n;
  }
  return n;
}

// A UAC 1.0 device with only an audio-control interface and the interrupt
// endpoints given (address, packet size); every IN endpoint answers queued words.
std::unique_ptr<AudioDevice> ControlOnlyDevice(const std::vector<std::pair<UCHAR, USHORT>>& endpoints) {
  ConfigBuilder b;
  b.Interface(0, 0, kClassAudio, kSubclassAudioControl, 0).Uac1Header({});
  for (const auto& [address, size] : endpoints) b.Endpoint(address, kEpInterrupt, size, 10);
  auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kFull, DeviceWithIds(0x1209, 0x0001),
                                             std::vector<Bytes>{b.Build()});
  for (const auto& e : endpoints) {
    // Bit 7 of an endpoint address marks the IN direction. An OUT endpoint is still in the
    // descriptor, which is all that its row needs.
    if (e.first & 0x80) model->AddEndpoint(e.first, std::make_shared<InterruptInEndpoint>());
  }
  return model;
}

// The status pipe is the first IN interrupt pipe of exactly the status word's two
// bytes: a larger or smaller one is not read.
TEST_F(HalUAC10Test, TheStatusPipeIsAnInInterruptPipeOfExactlyTwoBytes) {
  // The expected pipe is the index among all pipes of the interface, not among the matching ones:
  // with 0x84 (8 bytes) ahead of 0x83 (2 bytes) the answer is 1.
  struct Case {
    const char* name;
    std::vector<std::pair<UCHAR, USHORT>> endpoints;
    UCHAR pipe;  // HAL_NO_PIPE for none
  } cases[] = {
      {"two bytes", {{0x83, 2}}, 0},
      {"one byte", {{0x83, 1}}, HAL_NO_PIPE},
      {"three bytes", {{0x83, 3}}, HAL_NO_PIPE},
      {"eight bytes, then two", {{0x84, 8}, {0x83, 2}}, 1},
      {"an OUT pipe of two bytes", {{0x03, 2}}, HAL_NO_PIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlugHal(ControlOnlyDevice(c.endpoints));
    // Pipes exist once a configuration is selected, so this has to come before Start. InitHal is
    // not needed for the status thread.
    ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
    ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->Start(), STATUS_SUCCESS);
    EXPECT_EQ(uac_->InterruptPipeIndex(), c.pipe);
    EXPECT_EQ(uac_->HasStatusThread(), c.pipe != HAL_NO_PIPE);
    EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Stop(), STATUS_SUCCESS);
    EXPECT_EQ(Host().InFlightTotal(), 0u);
    // The order matters: the HAL goes first because it works through the outer object, then the
    // outer object because it holds a plain pointer to the device, and the device last. The next
    // row can then plug into the same host.
    ReleaseHal();
    outer_.reset();
    Unplug();
  }
}

// The headset's audio-control interface has the 2-byte status endpoint 0x83.
TEST_F(HalUAC10Test, StatusThreadReadsStatusWordsUntilStopAbortsTheTransfer) {
  PlugHal(MakeUac1Headset());
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->Start(), STATUS_SUCCESS);
  ASSERT_TRUE(uac_->HasStatusThread());
  ASSERT_NE(uac_->InterruptPipeIndex(), HAL_NO_PIPE);
  auto status = static_cast<AudioDevice&>(Model()).StatusEndpoint();
  ASSERT_NE(status, nullptr);
  // The thread submits on its own schedule, so the test waits for the first transfer before it
  // queues words.
  ASSERT_TRUE(unit_test::Eventually([&] { return InterruptTransfers(Host(), headset::kStatusEndpoint) >= 1; }));
  // A word of the streaming interface (originator 1) and one naming no unit are
  // read and the transfer goes out again.
  status->PushUac1Status(0x81, 1);
  status->PushUac1Status(0x80, 77);
  // Three transfers are the first one plus a resubmission after each of the two words, so neither
  // an ignored originator nor an unknown unit ends the loop.
  ASSERT_TRUE(unit_test::Eventually([&] { return InterruptTransfers(Host(), headset::kStatusEndpoint) >= 3; }));
  EXPECT_EQ(status->Delivered(), 2u);
  EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Stop(), STATUS_SUCCESS);
  EXPECT_FALSE(uac_->HasStatusThread());
  EXPECT_EQ(uac_->InterruptPipeIndex(), HAL_NO_PIPE);
  // Stop may return only after the aborted transfer has completed; one still in flight would
  // outlive the thread that owns it.
  EXPECT_EQ(Host().InFlightTotal(), 0u);
  // Started again, the thread comes back.
  ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->Start(), STATUS_SUCCESS);
  // The test ends with the thread running, so TearDown releases the HAL without a Stop before it.
  EXPECT_TRUE(uac_->HasStatusThread());
}

TEST_F(HalUAC10Test, StopCancelsATransferTheAbortLeftPending) {
  PlugHal(MakeUac1Headset());
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  platform::usb::Fault reject;
  reject.match.function = URB_FUNCTION_ABORT_PIPE;
  reject.kind = platform::usb::FaultKind::kReject;
  reject.count = -1;
  // With the pipe abort rejected, the pending read does not complete by itself, and Stop must
  // cancel the transfer to get the thread out of its wait.
  Host().InjectFault(reject);
  ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->Start(), STATUS_SUCCESS);
  // Stop is called once the read is really pending. Earlier there might be nothing to cancel, and
  // the test would pass without reaching that path.
  ASSERT_TRUE(unit_test::Eventually([&] { return Host().InFlight(headset::kStatusEndpoint) == 1; }));
  EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(Host().InFlightTotal(), 0u);
  // The rejection is lifted before teardown, so that it does not affect aborts made there.
  Host().ClearFaults();
}

TEST_F(HalUAC10Test, AFailedThreadCreationFailsStartAndStopDoesNotWaitForIt) {
  PlugHal(MakeUac1Headset());
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  // Armed directly before Start so that the status thread is the creation that fails. No thread
  // exists afterwards, and a Stop that waited for one would hang the test.
  km::test::FailNextThreadCreation();
  EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Start(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(uac_->HasStatusThread());
  EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Stop(), STATUS_SUCCESS);
}

TEST_F(HalUAC10Test, AFailingInterruptTransferEndsTheThreadAndStopStillReturns) {
  PlugHal(MakeUac1Headset());
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  platform::usb::Fault fail;
  fail.match.function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  fail.kind = platform::usb::FaultKind::kFail;
  // The fault hits the first read. The thread then ends by itself, before Stop is called or while
  // it runs, and Stop has to cope with a thread that is already gone.
  Host().InjectFault(fail);
  ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->Start(), STATUS_SUCCESS);
  ASSERT_TRUE(unit_test::Eventually([&] { return InterruptTransfers(Host(), headset::kStatusEndpoint) >= 1; }));
  EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Stop(), STATUS_SUCCESS);
  // Counted after Stop, when no thread is left that could add a transfer, so the number is final.
  EXPECT_EQ(InterruptTransfers(Host(), headset::kStatusEndpoint), 1u) << "no resubmission after a failure";
}

// Counts the HAL's notifications by unit id.
struct Notifications {
  // Callbacks can arrive on the HAL's status thread while the test thread polls Count, so both
  // take this lock.
  std::mutex mu;
  std::vector<ULONG> ids;
  // Static because the HAL takes a plain function pointer; the object travels as the registration
  // context and must outlive the registration.
  static VOID Callback(PVOID context, PVOID argument1, PVOID) {
    auto* self = static_cast<Notifications*>(context);
    std::lock_guard<std::mutex> lock(self->mu);
    self->ids.push_back(static_cast<PHAL_NOTIFICATION>(argument1)->UnitId);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return ids.size();
  }
};

// One USB unit can stand for several logical units, and this returns how many. An id that is not
// found gives 0.
ULONG LogicalUnits(CHalUAC10* hal, ULONG id) {
  PUSBUNIT unit = nullptr;
  ULONG count = 0;
  if (NT_SUCCESS(hal->FindUsbUnitById(id, &unit))) unit->GetUnitCount(&count);
  return count;
}

// Notifications carry logical unit ids, not the id used on the USB side, so the expected set is
// collected here. Logical units that cannot be fetched are left out, and an unknown id gives an
// empty list.
std::vector<ULONG> LogicalIds(CHalUAC10* hal, ULONG id) {
  std::vector<ULONG> ids;
  PUSBUNIT unit = nullptr;
  ULONG count = 0;
  if (NT_SUCCESS(hal->FindUsbUnitById(id, &unit))) unit->GetUnitCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    PAUDIOUNIT logical = nullptr;
    if (NT_SUCCESS(unit->GetUnitAt(i, &logical))) ids.push_back(logical->GetUnitId());
  }
  return ids;
}

// An empty list of seen ids gives true, so callers also check that at least one notification came.
bool AllAmong(const std::vector<ULONG>& seen, const std::vector<ULONG>& allowed) {
  for (ULONG id : seen) {
    if (std::find(allowed.begin(), allowed.end(), id) == allowed.end()) return false;
  }
  return true;
}

TEST_F(HalUAC10Test, RefreshUnitNotifiesTheLogicalUnitsOfAUnitAndUpdatesEnginesForATerminal) {
  auto model = MakeUac1Headset();
  // An ordinary device without a product string fails the probe. This text matches none of the
  // special models, so Init succeeds.
  model->SetString(0x50, u"USB Audio");
  PlugHal(std::move(model));
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  Notifications seen;
  PVOID registration = nullptr;
  ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->RegisterHalCallback(Notifications::Callback, &seen, &registration),
            STATUS_SUCCESS);
  const ULONG feature = headset::kPlaybackFeatureUnit;
  EXPECT_EQ(uac_->RefreshUnit(feature), STATUS_SUCCESS);
  // Read without waiting: RefreshUnit notifies before it returns, on the calling thread. Not every
  // logical unit has to send one, so the count lies between 1 and the number of logical units.
  const size_t notified = seen.Count();
  EXPECT_GE(notified, 1u);
  EXPECT_LE(notified, LogicalUnits(uac_, feature));
  EXPECT_TRUE(AllAmong(seen.ids, LogicalIds(uac_, feature)));
  EXPECT_EQ(uac_->RefreshUnit(99), STATUS_UNSUCCESSFUL);
  // A terminal: the engines follow the jack (here they have no miniport yet).
  EXPECT_NE(uac_->RefreshUnit(1), STATUS_SUCCESS);
  EXPECT_EQ(seen.Count(), notified) << "a terminal sends no notification";
  static_cast<PAUDIOHAL>(uac_)->UnregisterHalCallback(registration);
}

// IT 1 -> FU 40 -> OT 3 with the status endpoint: the thread's first pass (ids 0 to
// 2) reaches no feature unit, so every notification comes from a status word.
std::unique_ptr<AudioDevice> StatusDevice() {
  // The feature unit's control masks are one byte each: the master channel has bit 0, mute, and
  // the two other channels have no controls. The two-byte endpoint 0x83 is what Start accepts as
  // the status pipe.
  Bytes cfg = ConfigBuilder()
                  .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
                  .Uac1Header({})
                  .Uac1InputTerminal(1, kTermUsbStreaming, 2, 0x3)
                  .Uac1FeatureUnit(40, 1, 1, {0x01, 0x00, 0x00})
                  .Uac1OutputTerminal(3, kTermSpeaker, 40)
                  .Endpoint(0x83, kEpInterrupt, 2, 8)
                  .Build();
  auto model = std::make_unique<AudioDevice>(platform::usb::Speed::kFull, DeviceWithIds(0x1209, 0x0001),
                                             std::vector<Bytes>{cfg});
  model->SetString(0x50, u"USB Audio");
  return model;
}

TEST_F(HalUAC10Test, StatusWordsOfTheControlInterfaceRefreshTheirUnitAndOthersAreIgnored) {
  PlugHal(StatusDevice());
  ASSERT_EQ(InitHal(), STATUS_SUCCESS);
  ASSERT_EQ(Dev().SelectConfiguration(), STATUS_SUCCESS);
  Notifications seen;
  PVOID registration = nullptr;
  ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->RegisterHalCallback(Notifications::Callback, &seen, &registration),
            STATUS_SUCCESS);
  ASSERT_EQ(static_cast<PAUDIOHAL>(uac_)->Start(), STATUS_SUCCESS);
  ASSERT_TRUE(uac_->HasStatusThread());
  auto& model = static_cast<AudioDevice&>(Model());
  auto status = model.StatusEndpoint();
  ASSERT_NE(status, nullptr);
  // Unit 40, control 1, channel 0, value 1. It is set before any status word is pushed, so the
  // refresh that follows reads the new value.
  model.SetControlValue(40, 1, 0, {1});  // the mute changed on the device
  status->PushUac1Status(0x81, 40);      // originator 1: a streaming interface
  // The second transfer shows that the thread has taken the first word and gone on. Checking for
  // zero notifications earlier would prove nothing, since the word might not have been read yet.
  ASSERT_TRUE(unit_test::Eventually([&] { return InterruptTransfers(Host(), 0x83) >= 2; }));
  EXPECT_EQ(seen.Count(), 0u) << "a word of another originator is ignored";
  status->PushUac1Status(0x80, 40);
  ASSERT_TRUE(unit_test::Eventually([&] { return seen.Count() >= 1; }));
  EXPECT_TRUE(AllAmong(seen.ids, LogicalIds(uac_, 40)));
  // The thread is stopped before the callback is unregistered, so no status word can still be
  // under way to it.
  EXPECT_EQ(static_cast<PAUDIOHAL>(uac_)->Stop(), STATUS_SUCCESS);
  static_cast<PAUDIOHAL>(uac_)->UnregisterHalCallback(registration);
}

// An engine whose subdevice steps are recorded instead of reaching port-class.
class RecordingRender : public CUSBStream10Render {
 public:
  RecordingRender(PUNKNOWN outer, ULONG number, ULONG link) : CUSBStream10Render(outer, number, link) {}
  // Returns success so that the HAL carries its rename through to the end; the counters tell how
  // often it asked for the two steps.
  STDMETHODIMP_(NTSTATUS) UpdateMiniport(PDEVICE_OBJECT, PIRP, PUNKNOWN) override {
    ++updates;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RemoveMiniport(PDEVICE_OBJECT, PIRP, PUNKNOWN) override {
    ++removes;
    return STATUS_SUCCESS;
  }
  int updates = 0;
  int removes = 0;
};

TEST_F(HalUAC10Test, ATypeChangeRenamesTheEngineFromTheAdaptersCounters) {
  PlugHal(PlainDevice(0x1B1C, 0x0A04));
  // The functional device object: port-class's area, then the adapter's record with
  // one headphone render engine counted at start.
  std::vector<UCHAR> extension(PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(ADAPTER_NAME_COUNTERS_VIEW));
  // Index 2 is the headphone terminal type. With this counter at 1, a change to type 2 is expected
  // to give the name HPOut00.
  reinterpret_cast<PADAPTER_NAME_COUNTERS_VIEW>(extension.data() + PORT_CLASS_DEVICE_EXTENSION_SIZE)
      ->RenderNameCounters[2] = 1;
  DEVICE_OBJECT fdo = {};
  fdo.DeviceExtension = extension.data();
  ASSERT_EQ(InitHal(&fdo), STATUS_SUCCESS);

  auto* engine = unit_test::Create<RecordingRender>(1u, 0u);
  // The cast goes through PAUDIOHAL because the HAL inherits IUnknown along several bases, and a
  // direct conversion would be ambiguous.
  ASSERT_EQ(engine->Init(STREAM_ENGINE_RENDER, static_cast<PUNKNOWN>(static_cast<PAUDIOHAL>(uac_)), 0), STATUS_SUCCESS);
  auto* typeUnit = unit_test::Create<CTerminalTypeUnit>(0u);
  const ULONG types[] = {1, 2, 40};  // 40 has no endpoint name
  ASSERT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnit)->Init(5, 3, types), STATUS_SUCCESS);
  ASSERT_EQ(engine->AddUnit(typeUnit), STATUS_SUCCESS);
  ASSERT_EQ(uac_->AddStreamEngine(engine), STATUS_SUCCESS);
  PUSBAUDIOHAL face = uac_;

  // No change yet: nothing renamed.
  EXPECT_EQ(face->NeedReenumStreamEngineType(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(engine->updates, 0);
  // The argument is the terminal type itself, not an index into types: entry 2 of that array is
  // 40, which has no name, while type 2 gives a headphone name.
  ASSERT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnit)->SetTerminalTypeValue(2), STATUS_SUCCESS);
  EXPECT_EQ(face->NeedReenumStreamEngineType(nullptr), STATUS_SUCCESS);
  WCHAR name[64] = {};
  ASSERT_EQ(engine->GetName(name), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"HPOut00");
  EXPECT_EQ(engine->removes, 1);
  EXPECT_EQ(engine->updates, 1);
  EXPECT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnit)->IsTypeChanged(), 0u) << "the change is taken";
  // A second call with no new change must not rename again. The engine's removal and registration
  // happen once for one type change.
  EXPECT_EQ(face->NeedReenumStreamEngineType(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(engine->updates, 1);

  // A rename that cannot make its name fails before the subdevice is removed: the
  // endpoint stays registered under the name it had.
  struct Case {
    // Both rows start from type 2 with no change pending, and each selects a different type, so
    // that a rename is attempted and fails while the name is being made.
    const char* label;
    ULONG type;
    bool noMemory;
  } cases[] = {{"a type without a name", 40, false}, {"no memory for the name", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnit)->SetTerminalTypeValue(c.type), STATUS_SUCCESS);
    if (c.noMemory) km::test::FailTag(km::test::MakeTag("Temp"));
    EXPECT_EQ(face->NeedReenumStreamEngineType(nullptr), STATUS_UNSUCCESSFUL);
    // Turned off right after the call so that the failure covers just this one rename. For the row
    // that did not turn it on, this changes nothing.
    km::test::FailTag(km::test::MakeTag("Temp"), false);
    EXPECT_EQ(engine->removes, 1) << "nothing removed";
    EXPECT_EQ(engine->updates, 1);
    ASSERT_EQ(engine->GetName(name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"HPOut00");
    // Going back to type 2 would itself count as a change, so the flag is cleared as well.
    // Otherwise the next row would not start from a settled state.
    ASSERT_EQ(static_cast<PTERMINALTYPECONTROL>(typeUnit)->SetTerminalTypeValue(2), STATUS_SUCCESS);
    static_cast<PTERMINALTYPECONTROL>(typeUnit)->ClearTypeChanged();
  }
  unit_test::Drop(typeUnit);
  unit_test::Drop(engine);
}

}  // namespace
