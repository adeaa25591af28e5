// The clients of a USB stream engine: registration and its limits, the format copy,
// the list discipline, and the arbitration of the pipe between clients with the
// reason-2 records every listener sees.
#include <gtest/gtest.h>

#include <cstring>

#include "USBStreamTestEngine.h"
#include "km/testapi.h"

namespace {

using namespace stream_test;

// Wraps the engine's client calls so that tests pass records while the engine gets their
// Registration handles. Starting and opening run directly; stopping and closing may wait for
// transfers to drain and therefore run with the simulated clock advancing.
class USBStreamClientsTest : public EngineFixture {
 protected:
  // Records reach `log` (default: the test's log).
  PUSB_STREAM_CLIENT Register(ULONG kind, const WAVEFORMATEXTENSIBLE& format, ULONG frames = 10, ULONG urbs = 3,
                              RecordLog* log = nullptr) {
    // The engine takes a pointer to a mutable format. This copy dies on return, so the record must
    // not depend on it afterwards.
    WAVEFORMATEXTENSIBLE copy = format;
    PUSB_STREAM_CLIENT record = nullptr;
    // A refusal is a test failure here and the result stays null. Tests that expect one call the
    // engine directly.
    EXPECT_EQ(
        engine_->RegisterClient(kind, &copy.Format, frames, urbs, RecordLog::Callback, log ? log : &log_, &record),
        STATUS_SUCCESS);
    return record;
  }
  // Does not run the clock. An open that has to stop another client's pipe must be wrapped in
  // WhileClockRuns by the caller. The frame handed back is the base from which the tests compute
  // their start frame.
  NTSTATUS OpenC(PUSB_STREAM_CLIENT c, ULONG* frame = nullptr) {
    ULONG frames = 0;
    ULONG f = 0;
    NTSTATUS status = engine_->OpenClient(c->Registration, &frames, &f);
    if (frame) *frame = f;
    return status;
  }
  NTSTATUS StartC(PUSB_STREAM_CLIENT c, ULONG frame) {
    ULONG frames = 0;
    return engine_->StartClient(c->Registration, frame, &frames, nullptr);
  }
  // Stop waits for the pipe: the clock runs meanwhile.
  NTSTATUS StopC(PUSB_STREAM_CLIENT c, PSTREAMCLIENT object = nullptr) {
    // Preset to a value no test expects, so a call that never finishes cannot be taken for a
    // success.
    NTSTATUS status = STATUS_PENDING;
    EXPECT_TRUE(WhileClockRuns([&] { status = engine_->StopClient(c->Registration, object); }));
    return status;
  }
  NTSTATUS CloseC(PUSB_STREAM_CLIENT c) {
    NTSTATUS status = STATUS_PENDING;
    EXPECT_TRUE(WhileClockRuns([&] { status = engine_->CloseClient(c->Registration); }));
    return status;
  }
  void Unregister(PUSB_STREAM_CLIENT c) { EXPECT_EQ(engine_->UnregisterClient(c->Registration), STATUS_SUCCESS); }

  RecordLog log_;
  // Each listener receives the records about every client. A second client logging here keeps log_
  // at one entry per event, so tests can check exact counts.
  RecordLog quiet_;
};

TEST_F(USBStreamClientsTest, RegistrationRefusesGeometryThePoolAndTheRingCannotCarry) {
  PlugAndMake();
  WAVEFORMATEXTENSIBLE good = Pcm(2, 48000, 16);
  WAVEFORMATEXTENSIBLE nine = Pcm(9, 48000, 16);
  // Counted after the engine is made, so its own allocations are part of the reference value.
  const size_t blocks = km::test::PoolBlocks();
  // The limits sit between neighbouring cases: 50 URBs are accepted and 51 refused, 38 frames are
  // accepted and 40, the length of the ring, refused.
  struct Case {
    const char* name;
    WAVEFORMATEXTENSIBLE* format;
    ULONG frames;
    ULONG urbs;
    NTSTATUS status;
  } cases[] = {
      {"no URBs in flight", &good, 10, 0, STATUS_INVALID_PARAMETER},
      {"more URBs than the pool", &good, 10, 51, STATUS_INVALID_PARAMETER},
      {"no frames per URB", &good, 0, 3, STATUS_INVALID_PARAMETER},
      {"a transfer as long as the ring", &good, 40, 3, STATUS_INVALID_PARAMETER},
      {"a transfer longer than the ring", &good, 1000000, 3, STATUS_INVALID_PARAMETER},
      {"a format the engine refuses", &nine, 10, 3, STATUS_NO_MATCH},
      {"no format", nullptr, 10, 3, STATUS_INVALID_PARAMETER},
      {"the whole pool, one frame", &good, 1, 50, STATUS_SUCCESS},
      {"just below the ring", &good, 38, 1, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    // A non-null start value makes it visible that a refused registration sets the result to null
    // instead of leaving it untouched.
    PUSB_STREAM_CLIENT record = reinterpret_cast<PUSB_STREAM_CLIENT>(0x1);
    const NTSTATUS status = engine_->RegisterClient(USB_STREAM_CLIENT_ASIO, c.format ? &c.format->Format : nullptr,
                                                    c.frames, c.urbs, RecordLog::Callback, &log_, &record);
    EXPECT_EQ(status, c.status) << c.name;
    if (NT_SUCCESS(status)) {
      ASSERT_NE(record, nullptr);
      // For an accepted registration the record holds the geometry as asked for.
      EXPECT_EQ(record->FramesPerUrb, c.frames);
      EXPECT_EQ(record->UrbsInFlight, c.urbs);
      EXPECT_EQ(record->Kind, ULONG{USB_STREAM_CLIENT_ASIO});
      EXPECT_EQ(record->EngineType, ULONG{STREAM_ENGINE_RENDER});
      Unregister(record);
    } else {
      EXPECT_EQ(record, nullptr) << c.name;
    }
    // Holds for both outcomes: a refusal gives back what it allocated, and unregistering frees the
    // whole record.
    EXPECT_EQ(km::test::PoolBlocks(), blocks) << c.name;
  }
  EXPECT_EQ(engine_->RegisterClient(3, &good.Format, 10, 3, RecordLog::Callback, &log_, nullptr),
            STATUS_INVALID_PARAMETER);
  // The address is not a registration and points to nothing usable, so the engine has to refuse it
  // by looking it up, without reading through it.
  EXPECT_EQ(engine_->UnregisterClient(reinterpret_cast<PVOID>(0x1234)), STATUS_UNSUCCESSFUL);
}

TEST_F(USBStreamClientsTest, TheRecordCopiesOnlyWhatTheCallersFormatHolds) {
  PlugAndMake();
  // A plain PCM record of 18 bytes at the end of the caller's memory, followed by
  // bytes that are not the caller's format.
  struct {
    // The 18 bytes of the format and the 22 after them add up to the 40 of a WAVEFORMATEXTENSIBLE.
    // A copy of the larger size would stay inside this block and show up as wrong content.
    WAVEFORMATEX format;
    UCHAR after[22];
  } block;
  // The fill differs from zero, so a stray byte from behind the format cannot pass for the zeros
  // expected in the record.
  std::memset(&block, 0xCC, sizeof(block));
  block.format.wFormatTag = WAVE_FORMAT_PCM;
  block.format.nChannels = 2;
  block.format.nSamplesPerSec = 48000;
  block.format.wBitsPerSample = 16;
  block.format.nBlockAlign = 4;
  block.format.nAvgBytesPerSec = 192000;
  // Zero extra bytes means that the format ends here, whatever follows in memory.
  block.format.cbSize = 0;
  PUSB_STREAM_CLIENT record = nullptr;
  ASSERT_EQ(
      engine_->RegisterClient(USB_STREAM_CLIENT_WAVERT, &block.format, 10, 3, RecordLog::Callback, &log_, &record),
      STATUS_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::memcmp(&record->Format, &block.format, sizeof(WAVEFORMATEX)), 0);
  const UCHAR* rest = reinterpret_cast<const UCHAR*>(&record->Format) + sizeof(WAVEFORMATEX);
  for (size_t i = 0; i < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX); ++i) {
    EXPECT_EQ(rest[i], 0) << "byte " << i << " past the caller's format";
  }
  Unregister(record);

  WAVEFORMATEXTENSIBLE whole = Pcm(2, 48000, 16);
  // The counterpart: an extensible format announces its extra bytes, so all 40 must arrive.
  record = Register(USB_STREAM_CLIENT_WAVERT, whole);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::memcmp(&record->Format, &whole, sizeof(whole)), 0);
  Unregister(record);
}

TEST_F(USBStreamClientsTest, UnregisterOnlyOutsideTheOpenedList) {
  PlugAndMake();
  auto* a = Register(USB_STREAM_CLIENT_WAVERT, Pcm(2, 48000, 16));
  ASSERT_NE(a, nullptr);
  ULONG frames = 0;
  ULONG frame = 0;
  // An invented handle must be turned away by comparison alone, here and in the start call below.
  EXPECT_EQ(engine_->OpenClient(reinterpret_cast<PVOID>(0x99), &frames, &frame), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(engine_->OpenClient(a->Registration, &frames, &frame), STATUS_SUCCESS);
  EXPECT_EQ(frames, 10u);
  // Exact equality works because the clock stands still between the open and this check.
  EXPECT_EQ(frame, Host().CurrentFrame());
  EXPECT_EQ(engine_->OpenedClient(), a);
  // The refusal must leave the record intact, since the same handle is still closed and
  // unregistered below.
  EXPECT_EQ(engine_->UnregisterClient(a->Registration), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(engine_->StartClient(reinterpret_cast<PVOID>(0x99), 0, &frames, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(engine_->StopClient(a->Registration, nullptr), STATUS_INVALID_PARAMETER) << "not started";
  // The last close closes the engine: the zero-bandwidth setting, no I/O reference.
  Model().Router().ClearLog();
  EXPECT_EQ(CloseC(a), STATUS_SUCCESS);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_CLOSED);
  // The log was cleared after the open, so the close accounts for the single selection of setting
  // 0.
  EXPECT_EQ(Selections(), (std::vector<UCHAR>{0}));
  EXPECT_EQ(Dev().IoReferences(), 0);
  EXPECT_EQ(engine_->CloseClient(a->Registration), STATUS_INVALID_PARAMETER) << "closed already";
  Unregister(a);
}

TEST_F(USBStreamClientsTest, AClientBehindTheRunningOneChangesNothingUntilItTakesThePipeOver) {
  PlugAndMake();
  auto* asio = Register(USB_STREAM_CLIENT_ASIO, Pcm(2, 48000, 16), 4, 3);
  // Format and geometry both differ from the ASIO client's, so the checks can tell whose values
  // the engine is using. Its records go to quiet_.
  auto* wave = Register(USB_STREAM_CLIENT_WAVERT, Pcm(2, 44100, 24), 10, 2, &quiet_);
  ULONG frame = 0;
  ASSERT_EQ(OpenC(asio, &frame), STATUS_SUCCESS);
  ASSERT_EQ(StartC(asio, frame + 5), STATUS_SUCCESS);
  EXPECT_EQ(engine_->RunningClient(), asio);
  // No clock is needed for this open: it leaves the running pipe alone and has nothing to wait
  // for.
  ASSERT_EQ(OpenC(wave), STATUS_SUCCESS);
  EXPECT_EQ(engine_->OpenedClient(), asio) << "the ASIO client keeps the format";
  Run(30);
  Model().Router().ClearLog();
  log_.Clear();
  // Behind the running client: a record without the restart bit, nothing on the pipe.
  ASSERT_EQ(StartC(wave, 0), STATUS_SUCCESS);
  auto geometry = log_.Of(USB_STREAM_REASON_CLIENT_GEOMETRY);
  ASSERT_EQ(geometry.size(), 1u);
  EXPECT_EQ(geometry[0].client, asio);
  // value0 carries the frames per URB and the restart bit together, so equality with 4 also proves
  // that the bit is clear.
  EXPECT_EQ(geometry[0].value0, 4u);
  EXPECT_EQ(geometry[0].value1, 3u);
  EXPECT_TRUE(Selections().empty());
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_RUNNING);
  // Starting the running client again only tells the listeners.
  log_.Clear();
  ASSERT_EQ(StartC(asio, 0), STATUS_SUCCESS);
  geometry = log_.Of(USB_STREAM_REASON_CLIENT_GEOMETRY);
  ASSERT_EQ(geometry.size(), 1u);
  EXPECT_EQ(geometry[0].value0 & USB_STREAM_GEOMETRY_RESTARTED, 0u);
  EXPECT_TRUE(Selections().empty());

  // The ASIO client stops: the engine is reopened at the WaveRT format and started
  // 5 frames after the reopen.
  log_.Clear();
  // Only starts is emptied, so its first entry is the restart. The list of opens keeps its older
  // entries, which is why the last one is read below.
  engine_->starts.clear();
  ASSERT_EQ(StopC(asio), STATUS_SUCCESS);
  EXPECT_EQ(engine_->RunningClient(), wave);
  // Setting 0 closes the pipe, then setting 2 is chosen for the 24-bit format. The 16-bit format
  // gets setting 1 in the tests below.
  EXPECT_EQ(Selections(), (std::vector<UCHAR>{0, 2}));
  geometry = log_.Of(USB_STREAM_REASON_CLIENT_GEOMETRY);
  ASSERT_EQ(geometry.size(), 1u);
  EXPECT_EQ(geometry[0].client, wave);
  EXPECT_EQ(geometry[0].value0, 10u | USB_STREAM_GEOMETRY_RESTARTED);
  EXPECT_EQ(geometry[0].value1, 2u);
  ASSERT_EQ(engine_->starts.size(), 1u);
  ASSERT_FALSE(engine_->opens.empty());
  EXPECT_EQ(engine_->starts[0], engine_->opens.back() + 5) << "5 frames after the frame the reopen returned";
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_RUNNING);
  EXPECT_EQ(engine_->UrbsInFlight(), 2u);
  EXPECT_EQ(engine_->CurrentFormat().Format.wBitsPerSample, 24);

  // With no started client left the pipe stops, but both clients are still opened, so the engine
  // stays open until the second close.
  ASSERT_EQ(StopC(wave), STATUS_SUCCESS);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_OPEN);
  EXPECT_EQ(engine_->RunningClient(), nullptr);
  EXPECT_EQ(CloseC(wave), STATUS_SUCCESS);
  EXPECT_EQ(CloseC(asio), STATUS_SUCCESS);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_CLOSED);
  Unregister(wave);
  Unregister(asio);
}

TEST_F(USBStreamClientsTest, TwoWaveRtClientsOfOneFormatHandThePipeOnByReopening) {
  PlugAndMake();
  const WAVEFORMATEXTENSIBLE f = Pcm(2, 48000, 16);
  auto* a = Register(USB_STREAM_CLIENT_WAVERT, f);
  auto* b = Register(USB_STREAM_CLIENT_WAVERT, f);
  ULONG frame = 0;
  ASSERT_EQ(OpenC(a, &frame), STATUS_SUCCESS);
  ASSERT_EQ(StartC(a, frame + 5), STATUS_SUCCESS);
  Run(20);
  // The one opened last comes first: the engine is reopened for it.
  Model().Router().ClearLog();
  // The running client's transfers have to drain before the engine can be reopened, hence the
  // clock. The new frame replaces the one from the first open and is used for the start below.
  ASSERT_TRUE(WhileClockRuns([&] { EXPECT_EQ(OpenC(b, &frame), STATUS_SUCCESS); }));
  EXPECT_EQ(engine_->OpenedClient(), b);
  // The first client has lost the pipe but was never stopped. Its Started state is what lets it
  // take over again once the second one stops.
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_OPEN);
  log_.Clear();
  ASSERT_EQ(StartC(b, frame + 5), STATUS_SUCCESS);
  EXPECT_EQ(engine_->RunningClient(), b);
  // Every listener sees every record: both callbacks log here.
  auto geometry = log_.Of(USB_STREAM_REASON_CLIENT_GEOMETRY);
  // One start with two listeners on the same log gives two records, both about the client that now
  // runs.
  ASSERT_EQ(geometry.size(), 2u);
  for (const Seen& g : geometry) {
    EXPECT_EQ(g.client, b);
    EXPECT_NE(g.value0 & USB_STREAM_GEOMETRY_RESTARTED, 0u);
  }
  Run(20);
  // b stops: a takes the pipe back, with a close and reopen even at the same format.
  log_.Clear();
  Model().Router().ClearLog();
  ASSERT_EQ(StopC(b), STATUS_SUCCESS);
  EXPECT_EQ(engine_->RunningClient(), a);
  // Equal formats could have shared the setting. The selection of 0 before 1 shows that the pipe
  // was closed in between.
  EXPECT_EQ(Selections(), (std::vector<UCHAR>{0, 1}));
  geometry = log_.Of(USB_STREAM_REASON_CLIENT_GEOMETRY);
  ASSERT_EQ(geometry.size(), 2u);
  for (const Seen& g : geometry) {
    EXPECT_EQ(g.client, a);
    EXPECT_NE(g.value0 & USB_STREAM_GEOMETRY_RESTARTED, 0u);
  }
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_RUNNING);

  ASSERT_EQ(StopC(a), STATUS_SUCCESS);
  EXPECT_EQ(CloseC(b), STATUS_SUCCESS);
  EXPECT_EQ(CloseC(a), STATUS_SUCCESS);
  Unregister(a);
  Unregister(b);
}

TEST_F(USBStreamClientsTest, AClientThatOpensAndClosesWithoutStartingGivesThePipeBack) {
  PlugAndMake();
  auto* a = Register(USB_STREAM_CLIENT_WAVERT, Pcm(2, 48000, 16));
  auto* b = Register(USB_STREAM_CLIENT_WAVERT, Pcm(2, 44100, 24), 10, 3, &quiet_);
  ULONG frame = 0;
  ASSERT_EQ(OpenC(a, &frame), STATUS_SUCCESS);
  ASSERT_EQ(StartC(a, frame + 5), STATUS_SUCCESS);
  Run(20);
  // Opening alone takes the pipe away from the running client, even though this client never
  // starts.
  ASSERT_TRUE(WhileClockRuns([&] { EXPECT_EQ(OpenC(b), STATUS_SUCCESS); }));
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_OPEN) << "a's pipe stopped for b's format";
  log_.Clear();
  Model().Router().ClearLog();
  engine_->starts.clear();
  // The list of transfers keeps growing, so its length now is the mark to compare with after the
  // restart.
  const size_t sent = engine_->Transfers().size();
  // Closing must do here what stopping does elsewhere: pick the client that is still started,
  // reopen at its format and start it.
  ASSERT_EQ(CloseC(b), STATUS_SUCCESS);
  EXPECT_EQ(engine_->OpenedClient(), a);
  EXPECT_EQ(engine_->RunningClient(), a);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_RUNNING) << "a runs again";
  EXPECT_EQ(Selections(), (std::vector<UCHAR>{0, 1}));
  auto geometry = log_.Of(USB_STREAM_REASON_CLIENT_GEOMETRY);
  ASSERT_EQ(geometry.size(), 1u);
  EXPECT_EQ(geometry[0].client, a);
  EXPECT_EQ(geometry[0].value0, 10u | USB_STREAM_GEOMETRY_RESTARTED);
  ASSERT_EQ(engine_->starts.size(), 1u);
  ASSERT_FALSE(engine_->opens.empty());
  EXPECT_EQ(engine_->starts[0], engine_->opens.back() + 5);
  // The running state alone would not prove that data flows again. Only new transfers after some
  // clock time do.
  Run(30);
  EXPECT_GT(engine_->Transfers().size(), sent);
  ASSERT_EQ(StopC(a), STATUS_SUCCESS);
  EXPECT_EQ(CloseC(a), STATUS_SUCCESS);
  Unregister(a);
  Unregister(b);
}

TEST_F(USBStreamClientsTest, StopClientRefusesAClientObjectOfAnotherKindBeforeChangingAnything) {
  PlugAndMake();
  auto* a = Register(USB_STREAM_CLIENT_WAVERT, Pcm(2, 48000, 16));
  ULONG frame = 0;
  ASSERT_EQ(OpenC(a, &frame), STATUS_SUCCESS);
  ASSERT_EQ(StartC(a, frame + 5), STATUS_SUCCESS);
  Run(20);
  // Any non-null object will do: a refused kind must not reach it.
  auto* object = reinterpret_cast<PSTREAMCLIENT>(0x10);
  // Called directly and without the clock, as the refusal has to come before the engine begins to
  // wait for the pipe.
  EXPECT_EQ(engine_->StopClient(a->Registration, object), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(a->Started, 1u);
  EXPECT_EQ(engine_->RunningClient(), a);
  EXPECT_EQ(engine_->StreamState(), USB_STREAM_STATE_RUNNING);
  // The order is stop, then close. A refused close leaves the client started, as the successful
  // stop below shows.
  EXPECT_EQ(CloseC(a), STATUS_INVALID_DEVICE_STATE) << "a started client is stopped first";
  ASSERT_EQ(StopC(a), STATUS_SUCCESS) << "still in the started list";
  EXPECT_EQ(a->Started, 0u);
  EXPECT_EQ(CloseC(a), STATUS_SUCCESS);
  Unregister(a);
}

TEST_F(USBStreamClientsTest, ReleasingTheEngineFreesRecordsItsClientsLeft) {
  PlugAndMake();
  auto* a = Register(USB_STREAM_CLIENT_WAVERT, Pcm(2, 48000, 16));
  // This one is registered and never opened, while the other is opened and running, so the
  // engine's release meets records in both conditions.
  Register(USB_STREAM_CLIENT_ASIO, Pcm(2, 44100, 16), 10, 3, &quiet_);
  ULONG frame = 0;
  ASSERT_EQ(OpenC(a, &frame), STATUS_SUCCESS);
  ASSERT_EQ(StartC(a, frame + 5), STATUS_SUCCESS);
  Run(20);
  // The fixture pulls the device and drops the engine; the ledger check follows.
}

}  // namespace
