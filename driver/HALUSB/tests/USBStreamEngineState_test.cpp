// The life of a USB stream engine: its faces, Init (callback object, thread,
// limiter), the state table, Open with the ring and pool sizes, a reopen at another
// format, a failed Open undone, Stop waiting for the pipe, and recovery after a
// stalled transfer.
#include <gtest/gtest.h>

#include "USBStreamTestEngine.h"
#include <ntstrsafe.h>

#include "km/testapi.h"

namespace {

using namespace stream_test;

// The empty subclass gives these tests their own suite name. The engine (engine_), the simulated
// host and helpers such as PlugAndMake and OpenFor come from EngineFixture.
class USBStreamEngineStateTest : public EngineFixture {};

TEST_F(USBStreamEngineStateTest, FacesAndInit) {
  PlugAndMake();
  struct Case {
    const char* name;
    const GUID* iid;
    bool answered;
  } cases[] = {
      {"IUnknown", &IID_IUnknown, true},
      {"IStreamEngine", &IID_IStreamEngine, true},
      {"IUsbStream", &IID_IUsbStream, true},
      {"IUsbStreamDrm", &IID_IUsbStreamDrm, true},
      {"IUSBDev is not the engine's", &IID_IUSBDev, false},
  };
  for (const Case& c : cases) {
    // The non-null start value makes the refused case meaningful: the null checked below must have
    // been written by QueryInterface.
    PVOID face = reinterpret_cast<PVOID>(0x1);
    const NTSTATUS status = engine_->GetNonDelegatingUnknown()->QueryInterface(*c.iid, &face);
    if (c.answered) {
      EXPECT_EQ(status, STATUS_SUCCESS) << c.name;
      ASSERT_NE(face, nullptr) << c.name;
      // A successful query hands out a reference, so each answered face is released to leave the
      // engine's count as it was.
      static_cast<PUNKNOWN>(face)->Release();
    } else {
      EXPECT_EQ(status, STATUS_INVALID_PARAMETER) << c.name;
      EXPECT_EQ(face, nullptr) << c.name;
    }
  }
  PVOID face = nullptr;
  ASSERT_EQ(engine_->GetNonDelegatingUnknown()->QueryInterface(IID_IUsbStream, &face), STATUS_SUCCESS);
  // Both sides are taken as PUSBSTREAM, because with several base classes a face can lie at
  // another address than the object itself.
  EXPECT_EQ(face, static_cast<PVOID>(static_cast<PUSBSTREAM>(engine_))) << "the primary face";
  static_cast<PUNKNOWN>(face)->Release();

  // The callback object is named after the engine, the thread runs at 24.
  WCHAR expected[USB_STREAM_CALLBACK_NAME_CHARS] = {};
  // The name contains the address of the PUSBSTREAM face, so the same cast is needed here; the
  // address of another face could print differently.
  RtlStringCbPrintfW(expected, sizeof(expected), u"\\Callback\\CyclicControlAddr%p", static_cast<PUSBSTREAM>(engine_));
  bool found = false;
  for (const auto& c : km::test::CallbackObjects()) {
    if (c.name == std::u16string(expected)) {
      found = true;
      EXPECT_TRUE(c.permanent);
      EXPECT_TRUE(c.allowMultiple);
    }
  }
  EXPECT_TRUE(found);
  bool at24 = false;
  for (const auto& t : km::test::SystemThreads()) at24 = at24 || (t.running && t.priority == 24);
  EXPECT_TRUE(at24);
  EXPECT_TRUE(engine_->LimiterReady());
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_CLOSED);
  // Nothing has been opened yet, so 50 and 10 are the values in force after Init. Open replaces
  // them with the client's, as the reopen test shows with 3 and then 5 transfers.
  EXPECT_EQ(engine_->UrbsInFlight(), 50u);
  EXPECT_EQ(engine_->FramesPerUrb(), 10u);
}

TEST_F(USBStreamEngineStateTest, InitFailsOnlyWithoutThreadAndKeepsALimiterThatCouldNotAllocate) {
  // The engine is created by hand here so that a failure can be armed between Create and Init.
  Plug(TwoSettingDevice());
  auto* engine = unit_test::Create<TestEngine>(ULONG{kInterface}, 0u);
  ASSERT_NE(engine, nullptr);
  km::test::FailNextThreadCreation();
  EXPECT_NE(engine->Init(STREAM_ENGINE_RENDER, static_cast<PUNKNOWN>(Hal()), 0), STATUS_SUCCESS);
  EXPECT_EQ(engine->CyclicControlCallback(), nullptr) << "the callback object goes with the failure";
  unit_test::Drop(engine);

  engine = unit_test::Create<TestEngine>(ULONG{kInterface}, 0u);
  ASSERT_NE(engine, nullptr);
  // Unlike the thread failure, this one stays armed until it is switched off. That is done before
  // the ASSERT below, whose early return would skip it.
  km::test::FailTag(km::test::MakeTag("DSPs"));
  EXPECT_EQ(engine->Init(STREAM_ENGINE_RENDER, static_cast<PUNKNOWN>(Hal()), 0), STATUS_SUCCESS);
  km::test::FailTag(km::test::MakeTag("DSPs"), false);
  // A non-null limiter is therefore no proof that it can run; LimiterReady is what tells the two
  // cases apart.
  ASSERT_NE(engine->Limiter(), nullptr) << "kept either way";
  EXPECT_FALSE(engine->LimiterReady()) << "but not to be run";
  unit_test::Drop(engine);
}

TEST_F(USBStreamEngineStateTest, StateTable) {
  PlugAndMake();
  const WAVEFORMATEXTENSIBLE f = Pcm(2, 48000, 16);
  USB_STREAM_CLIENT client = Client(f, 10, 2);
  // This differs from the first client in rate and sample size, so an Open that went on to apply
  // it would not simply repeat the selection in force.
  USB_STREAM_CLIENT other = Client(Pcm(2, 44100, 24), 10, 2);
  ULONG frame = 0;
  // Closed.
  EXPECT_EQ(engine_->Start(0, TRUE), STATUS_UNSUCCESSFUL);
  // The status depends on the call as well as the state: a misplaced Start or Stop gives
  // STATUS_UNSUCCESSFUL, a misplaced Close STATUS_INVALID_PARAMETER, and a second Open
  // STATUS_INSUFFICIENT_RESOURCES.
  EXPECT_EQ(engine_->Stop(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine_->Close(), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(OpenFor(&client, &frame), STATUS_SUCCESS);
  // Open.
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_OPEN);
  EXPECT_EQ(engine_->Open(&other, &frame), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(engine_->InterfaceInformation()->AlternateSetting, 1) << "untouched by the refused Open";
  EXPECT_EQ(engine_->Stop(), STATUS_UNSUCCESSFUL);
  // Open reported the bus frame of the moment, so frame + 20 puts the start 20 frames into the
  // future.
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  // Running.
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_RUNNING);
  EXPECT_EQ(engine_->Open(&other, &frame), STATUS_INSUFFICIENT_RESOURCES);
  // A running stream can't be closed directly: Stop has to bring it back to open first, and the
  // refused calls leave it running.
  EXPECT_EQ(engine_->Close(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(engine_->Start(0, TRUE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_RUNNING);
  // The refused Stop calls had nothing to wait for, but this one must outlast the transfers in
  // flight, so it goes through the fixture's helper.
  EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_OPEN);
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_CLOSED);
  EXPECT_EQ(Dev().IoReferences(), 0);
}

TEST_F(USBStreamEngineStateTest, ReopenAtAnotherFormatSelectsItsSettingAndRebuildsThePools) {
  PlugAndMake();
  // The count is taken before Open and compared after Close, so blocks the engine already holds
  // under this tag don't matter.
  const ULONG baseline = static_cast<ULONG>(km::test::PoolUsageOf(TAG_URB).blocks);
  USB_STREAM_CLIENT first = Client(Pcm(2, 44100, 16), 10, 3);
  ULONG frame = 0;
  // Selections() at the end must cover just the two streams, so earlier requests are dropped here.
  Model().Router().ClearLog();
  ASSERT_EQ(OpenFor(&first, &frame), STATUS_SUCCESS);
  EXPECT_EQ(engine_->InterfaceInformation()->AlternateSetting, 1);
  // A packet has room for the 44 whole samples of a millisecond plus two: 46 samples x 10 packets
  // x 4 bytes = 1840. At 48000 Hz the same sum gives 48 + 2 = 50.
  EXPECT_EQ(engine_->DataBufferBytes(), (45u + 1) * 10 * 4);
  // The size is a fixed part plus 12 bytes for each packet's descriptor: 272 bytes for 10 packets
  // here, 200 for the 4 packets of the second stream.
  EXPECT_EQ(engine_->UrbBufferBytes(), 152u + 12 * 10);
  EXPECT_EQ(engine_->RingBytes(), 44100u * 4 / 25);
  // At 44100 Hz a millisecond holds 44.1 samples; the base figure is the whole part.
  EXPECT_EQ(engine_->BaseSamplesPerPacket(), 44u);
  EXPECT_EQ(engine_->UrbsInFlight(), 3u);
  EXPECT_EQ(frame, Host().CurrentFrame());
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  Run(30);
  ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
  ASSERT_EQ(engine_->Close(), STATUS_SUCCESS);
  EXPECT_EQ(km::test::PoolUsageOf(TAG_URB).blocks, baseline) << "contexts and lists gone with the close";

  USB_STREAM_CLIENT second = Client(Pcm(2, 48000, 24), 4, 5);
  ASSERT_EQ(OpenFor(&second, &frame), STATUS_SUCCESS);
  EXPECT_EQ(engine_->InterfaceInformation()->AlternateSetting, 2);
  EXPECT_EQ(engine_->DataBufferBytes(), (49u + 1) * 4 * 6);
  EXPECT_EQ(engine_->UrbBufferBytes(), 152u + 12 * 4);
  EXPECT_EQ(engine_->RingBytes(), 48000u * 6 / 25);
  EXPECT_EQ(engine_->UrbsInFlight(), 5u);
  // Without this, iso[0] would be a transfer of the first stream, with 10 packets instead of 4.
  Host().ClearUrbLog();
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  Run(30);
  auto iso = Iso();
  ASSERT_FALSE(iso.empty());
  EXPECT_EQ(iso[0].packets, 4u);
  // 48000 Hz divides evenly into milliseconds, so four packets carry 1152 bytes, less than the
  // 1200 the buffer holds.
  EXPECT_EQ(iso[0].transferLength, 48u * 6 * 4);
  ASSERT_EQ(StopEngine(), STATUS_SUCCESS);
  ASSERT_EQ(engine_->Close(), STATUS_SUCCESS);
  // Each stream's setting is followed by setting 0, so the second format is selected from zero
  // bandwidth and not straight from the first.
  EXPECT_EQ(Selections(), (std::vector<UCHAR>{1, 0, 2, 0}));
}

TEST_F(USBStreamEngineStateTest, RingIsWholeFramesOfOneTwentyFifthOfASecond) {
  PlugAndMake();
  // Worked through for the first row: 44100 x 4 / 25 = 7056 bytes, or 1764 frames of 4 bytes.
  const struct {
    WAVEFORMATEXTENSIBLE format;
    ULONG ring;
  } cases[] = {
      {Pcm(2, 44100, 16), 7056},
      {Pcm(2, 44100, 24), 10584},
      {Pcm(2, 48000, 24), 11520},
  };
  for (const auto& c : cases) {
    USB_STREAM_CLIENT client = Client(c.format);
    ASSERT_EQ(OpenFor(&client), STATUS_SUCCESS);
    EXPECT_EQ(engine_->RingBytes(), c.ring);
    EXPECT_EQ(engine_->RingBytes() % c.format.Format.nBlockAlign, 0u);
    // An opened stream that was never started may be closed at once, with no Stop between.
    ASSERT_EQ(engine_->Close(), STATUS_SUCCESS);
  }
}

TEST_F(USBStreamEngineStateTest, AFailedOpenIsUndoneCompletely) {
  PlugAndMake();
  USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16));
  const size_t blocks = km::test::PoolBlocks();
  // The numbers spread the failure from the first allocation to late ones, so that Open is broken
  // off at different depths. A number beyond the last allocation Open makes never strikes, and
  // Open then succeeds.
  for (std::uint64_t nth : {1u, 7u, 60u, 151u, 199u}) {
    km::test::FailAllocation(nth);
    ULONG frame = 0;
    const NTSTATUS status = engine_->Open(&client, &frame);
    // The failure is disarmed before anything else runs, so it can't strike in the Close below.
    km::test::ClearPoolFailures();
    if (NT_SUCCESS(status)) {
      EXPECT_EQ(engine_->Close(), STATUS_SUCCESS) << nth;
      continue;
    }
    EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_CLOSED) << nth;
    EXPECT_EQ(km::test::PoolBlocks(), blocks) << "allocation " << nth << km::test::LeakReport();
  }
  // A refused selection (the device stalls it) also leaves nothing.
  platform::usb::Fault stall;
  stall.match.function = URB_FUNCTION_SELECT_INTERFACE;
  stall.irpStatus = STATUS_UNSUCCESSFUL;
  stall.urbStatus = USBD_STATUS_STALL_PID;
  Host().InjectFault(stall);
  EXPECT_FALSE(NT_SUCCESS(engine_->Open(&client, nullptr)));
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_CLOSED);
  EXPECT_EQ(km::test::PoolBlocks(), blocks);
  EXPECT_EQ(Dev().IoReferences(), 0);
  EXPECT_EQ(km::test::PoolUsageOf(TAG_US10).blocks, 0u);
}

TEST_F(USBStreamEngineStateTest, StopReturnsOnlyAfterTheLastTransferCompleted) {
  PlugAndMake();
  USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16), 10, 3);
  ULONG frame = 0;
  ASSERT_EQ(OpenFor(&client, &frame), STATUS_SUCCESS);
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  Run(15);
  // With an empty pipe Stop would have nothing to wait for and the test would prove nothing.
  ASSERT_GT(Host().InFlight(kEndpoint), 0u);
  std::atomic<bool> returned{false};
  bool earlyReturn = false;
  // Stop blocks until the transfers have completed, and they complete only as bus time passes, so
  // the simulated clock has to run beside it.
  ASSERT_TRUE(WhileClockRuns([&] {
    engine_->Stop();
    // This is sampled directly after Stop, inside the lambda. Checked later, transfers still
    // pending at the return could have completed meanwhile and hidden an early return. Both the
    // host's count and the engine's own must be zero.
    earlyReturn = Host().InFlight(kEndpoint) != 0 || engine_->OutstandingTransfers() != 0;
    returned = true;
  }));
  EXPECT_FALSE(earlyReturn);
  EXPECT_TRUE(engine_->IsIdle());
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
}

TEST_F(USBStreamEngineStateTest, AStalledTransferIsRecoveredThroughZeroBandwidthAndARestart) {
  PlugAndMake();
  RecordLog log;
  USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16), 10, 3);
  // Registered before Open, the log hears everything the engine announces, so the single geometry
  // record found below belongs to the restart.
  PVOID registration = ExRegisterCallback(engine_->CyclicControlCallback(), RecordLog::Callback, &log);
  ASSERT_NE(registration, nullptr);
  ULONG frame = 0;
  ASSERT_EQ(OpenFor(&client, &frame), STATUS_SUCCESS);
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  // 40 frames take the bus past the start frame, so the fault meets a stream already under way.
  Run(40);
  platform::usb::Fault stall;
  stall.match.endpoint = kEndpoint;
  stall.irpStatus = STATUS_UNSUCCESSFUL;
  stall.urbStatus = USBD_STATUS_STALL_PID;
  Host().InjectFault(stall);
  Model().Router().ClearLog();
  const size_t before = engine_->Transfers().size();
  ASSERT_TRUE(
      RunUntil([&] { return engine_->recoveries.load() == 1 && engine_->Transfers().size() > before + 3; }, 500));
  ASSERT_TRUE(RunUntil([&] { return Selections().size() == 2; }, 100));
  EXPECT_EQ(Selections(), (std::vector<UCHAR>{0, 1})) << "zero bandwidth, then the running format";
  auto geometry = log.Of(USB_STREAM_REASON_CLIENT_GEOMETRY);
  ASSERT_EQ(geometry.size(), 1u);
  // The geometry itself is unchanged, 10 frames and 3 transfers; only the flag combined into
  // value0 marks the restart.
  EXPECT_EQ(geometry[0].value0, 10u | USB_STREAM_GEOMETRY_RESTARTED);
  EXPECT_EQ(geometry[0].value1, 3u);
  // The first transfer after the restart starts two frames ahead of the bus.
  auto sent = engine_->Transfers();
  // Undisturbed transfers of 10 frames start exactly 10 frames apart, so the first other step is
  // the restart. With starts at 160, 170 and 195 the loop stops at 170, and restart + 1 names the
  // transfer at 195.
  size_t restart = before;
  while (restart + 1 < sent.size() && sent[restart + 1].startFrame == sent[restart].startFrame + 10) ++restart;
  // If the loop ran to the end, no break was found and restart + 1 would index past the list.
  ASSERT_LT(restart + 1, sent.size());
  EXPECT_EQ(sent[restart + 1].startFrame, sent[restart + 1].busFrame + 2);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_RUNNING);
  EXPECT_EQ(engine_->ErrorFlag(), USB_STREAM_ERROR_NONE);
  Run(50);
  EXPECT_EQ(engine_->recoveries.load(), 1) << "the stream runs on";
  EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
  // The log is a local variable the callback writes to, so the registration must end before the
  // test returns.
  ExUnregisterCallback(registration);
}

TEST_F(USBStreamEngineStateTest, PipeResetRecoveryResetsAndRefillsWithoutReselecting) {
  PlugAndMake();
  // The switch is set before Open, so the whole stream runs with this way of recovery.
  engine_->recoverByPipeReset = true;
  USB_STREAM_CLIENT client = Client(Pcm(2, 48000, 16), 10, 3);
  ULONG frame = 0;
  ASSERT_EQ(OpenFor(&client, &frame), STATUS_SUCCESS);
  ASSERT_EQ(engine_->Start(frame + 20, TRUE), STATUS_SUCCESS);
  Run(40);
  platform::usb::Fault fail;
  fail.match.endpoint = kEndpoint;
  fail.irpStatus = STATUS_UNSUCCESSFUL;
  fail.urbStatus = USBD_STATUS_ISOCH_REQUEST_FAILED;
  Host().InjectFault(fail);
  // Both logs are cleared before the bus runs on, so the resets and selections counted below come
  // from the recovery alone.
  Host().ClearUrbLog();
  Model().Router().ClearLog();
  const size_t before = engine_->Transfers().size();
  ASSERT_TRUE(RunUntil([&] { return engine_->recoveries.load() == 1 && engine_->Transfers().size() >= before + 3; }));
  Run(30);
  size_t resets = 0;
  for (const auto& r : Host().Urbs()) {
    if (r.function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL) {
      ++resets;
      EXPECT_EQ(r.endpoint, kEndpoint);
    }
  }
  EXPECT_EQ(resets, 1u) << "one pipe: the data pipe alone";
  // The setting stays selected throughout, whereas the other recovery logs the selections 0 and 1.
  EXPECT_TRUE(Selections().empty()) << "no reselection";
  auto sent = engine_->Transfers();
  // The restart is found as in the test before, by the first step other than 10 frames, and it too
  // begins two frames ahead of the bus.
  size_t restart = before;
  while (restart + 1 < sent.size() && sent[restart + 1].startFrame == sent[restart].startFrame + 10) ++restart;
  ASSERT_LT(restart + 1, sent.size());
  EXPECT_EQ(sent[restart + 1].startFrame, sent[restart + 1].busFrame + 2);
  EXPECT_EQ(engine_->recoveries.load(), 1);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_RUNNING);
  EXPECT_EQ(StopEngine(), STATUS_SUCCESS);
  EXPECT_EQ(engine_->Close(), STATUS_SUCCESS);
}

}  // namespace
