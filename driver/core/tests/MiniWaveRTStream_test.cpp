// The WaveRT stream against a scripted USB stream engine: buffers, states and the
// client's life in the engine, the transfer-path callback (fill, store, position),
// interpolation on the virtual clock, notification events, packet mode and the
// time base at long uptimes.
#include "MiniWaveRTStream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "MiniportWaveRT.h"
#include "StreamEngineFakes.h"
#include "WaveRTFakes.h"
#include "platform/clock.h"

namespace {

namespace clk = platform::clock;
using unit_test::Create;
using unit_test::Drop;
using wavert_test::Extensible;
using wavert_test::FakePort;
using wavert_test::FakePortStream;
using wavert_test::Log;
using wavert_test::MakePinFormat;
using wavert_test::ScriptedEngine;
using wavert_test::TestHal;

// Fixture for one stream on one scripted engine. Open builds the chain from abstraction and engine
// to miniport and stream, Buffer or NotificationBuffer gives the stream memory, and Run takes it
// to the running state. Fill and Complete then play the engine's part by hand, so a test decides
// when data moves. Nothing here runs on its own: time passes when a test advances the virtual
// clock.
class WaveRTStream : public unit_test::PoolBalanced {
 protected:
  void TearDown() override {
    // The stream and its helpers go before the base class finishes, so the base's teardown sees
    // the objects of this fixture already released.
    Close();
    PoolBalanced::TearDown();
  }
  // Steps the stream down as port-class does and releases everything.
  void Close() {
    // Stepping down from run is what takes the client out of the engine, so it comes before the
    // buffer is freed and the stream released. The results are not checked, because Close also
    // runs on streams that are already paused or stopped, or that never ran.
    if (stream_) {
      stream_->SetState(KSSTATE_PAUSE);
      stream_->SetState(KSSTATE_ACQUIRE);
      stream_->SetState(KSSTATE_STOP);
      // mdl_ is set by Buffer and NotificationBuffer. Tests that allocate into a local mdl free it
      // themselves and leave mdl_ null, so no buffer is freed twice. A notification buffer left in
      // mdl_ takes this same path.
      if (mdl_) stream_->FreeAudioBuffer(mdl_, 0);
      stream_->Release();
    }
    if (miniport_) miniport_->Release();
    Drop(portStream_);
    Drop(port_);
    Drop(hal_);
    // Table-driven tests call Close after each case and TearDown calls it once more. Clearing the
    // pointers turns that last call into a pass over nulls and lets Open start afresh.
    stream_ = nullptr;
    miniport_ = nullptr;
    mdl_ = nullptr;
    portStream_ = nullptr;
    port_ = nullptr;
    hal_ = nullptr;
    // Cleared but not dropped: Open already gave up the test's reference, and the engine went with
    // the abstraction.
    engine_ = nullptr;
  }

  // A stream of `format` on an engine of `type` that lists it (and `others`).
  void Open(ULONG type, const WAVEFORMATEXTENSIBLE& format, std::vector<WAVEFORMATEXTENSIBLE> others = {}) {
    // The engine gets its formats and its place in the abstraction before the miniport is
    // initialised on it. The miniport is created for engine index 0, the one engine added here. A
    // failed ASSERT in this helper leaves the helper but not the calling test, as in Buffer and
    // Run.
    hal_ = Create<TestHal>();
    port_ = Create<FakePort>();
    portStream_ = Create<FakePortStream>();
    engine_ = Create<ScriptedEngine>(ULONG{1});
    ASSERT_EQ(engine_->Init(type, 10), STATUS_SUCCESS);
    ASSERT_EQ(engine_->AddSupportFormat(&format), STATUS_SUCCESS);
    for (const auto& f : others) ASSERT_EQ(engine_->AddSupportFormat(&f), STATUS_SUCCESS);
    ASSERT_EQ(hal_->AddStreamEngine(engine_), STATUS_SUCCESS);
    // The abstraction now keeps the engine alive. engine_ stays usable as a borrowed pointer until
    // Close drops hal_.
    Drop(engine_);
    PUNKNOWN unknown = nullptr;
    ASSERT_EQ(CreateMiniportWaveRT(&unknown, CLSID_PortWaveRT, nullptr, NonPagedPoolNx, 0), STATUS_SUCCESS);
    // The query gives miniport_ a reference of its own, so the one from creation can be released
    // right after.
    ASSERT_EQ(unknown->QueryInterface(IID_IMiniportWaveRT, reinterpret_cast<PVOID*>(&miniport_)), STATUS_SUCCESS);
    unknown->Release();
    ASSERT_EQ(miniport_->Init(static_cast<PAUDIOHAL>(hal_), nullptr, port_), STATUS_SUCCESS);
    wavert_test::PinFormat pinFormat = MakePinFormat(format);
    PMINIPORTWAVERTSTREAM stream = nullptr;
    ASSERT_EQ(miniport_->NewStream(&stream, portStream_, 0, type == STREAM_ENGINE_CAPTURE, pinFormat.Header()),
              STATUS_SUCCESS);
    // The concrete type gives the tests the inspection methods, such as FillOffset and TotalBytes,
    // beside the port-class interface. The pointer carries the one reference that Close releases.
    stream_ = static_cast<CMiniWaveRTStream*>(stream);
  }
  void Buffer(ULONG size) {
    ULONG actual = 0, offset = 0;
    MEMORY_CACHING_TYPE cache;
    ASSERT_EQ(stream_->AllocateAudioBuffer(size, &mdl_, &actual, &offset, &cache), STATUS_SUCCESS);
  }
  void NotificationBuffer(ULONG count, ULONG size) {
    ULONG actual = 0, offset = 0;
    MEMORY_CACHING_TYPE cache;
    ASSERT_EQ(stream_->AllocateBufferWithNotification(count, size, &mdl_, &actual, &offset, &cache), STATUS_SUCCESS);
  }
  // Climbs one state at a time. The engine is first touched by the last step, which registers,
  // opens and starts the client and fails if no buffer has been allocated, so call Buffer or
  // NotificationBuffer first.
  void Run() {
    ASSERT_EQ(stream_->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(stream_->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  }
  // One render transfer: the engine asks for a packet, then completes it.
  void Fill(ULONG bytes) {
    // Zeroing the packet first keeps bytes of an earlier fill from passing for freshly copied
    // ones. A fill advances the fill offset and the fetched bytes; the completed total waits for
    // Complete.
    packet_.assign(bytes, 0);
    engine_->Notify(USB_STREAM_REASON_RENDER_BUFFER, 0, packet_.data(), bytes);
  }
  // With no `running` client the notification is made for the stream's own record in the engine.
  // Passing another client plays the case where the engine runs at someone else's format.
  void Complete(ULONG bytes, PUSB_STREAM_CLIENT running = nullptr) {
    engine_->Notify(USB_STREAM_REASON_TRANSFER_COMPLETED, bytes, nullptr, 0, running);
  }
  // Reads the position as a client would, with interpolation on the clock and the end-of-stream
  // clamp applied, where Position() gives the stored value. Both offsets are expected to be equal
  // for render and capture alike.
  ULONG Reported() {
    KSAUDIO_POSITION p{};
    EXPECT_EQ(stream_->GetPosition(&p), STATUS_SUCCESS);
    EXPECT_EQ(p.PlayOffset, p.WriteOffset);
    return static_cast<ULONG>(p.PlayOffset);
  }

  TestHal* hal_ = nullptr;
  FakePort* port_ = nullptr;
  FakePortStream* portStream_ = nullptr;
  ScriptedEngine* engine_ = nullptr;  // held by the hardware abstraction
  PMINIPORTWAVERT miniport_ = nullptr;
  CMiniWaveRTStream* stream_ = nullptr;
  PMDL mdl_ = nullptr;
  std::vector<UCHAR> packet_;
};

// ---- Buffers ------------------------------------------------------------------------

TEST_F(WaveRTStream, AudioBufferRoundsToPagesThenFrames) {
  // Sizes go up to whole pages first and to whole frames second, so the result can pass a page
  // boundary: 10000 becomes 12288, and with 9-byte frames 1366 frames or 12294 bytes. Durations
  // are cut to whole milliseconds: 12288 bytes at 192000 per second are 64 ms, halved to 32 for
  // render; 12294 at 432000 are 28.4, so 28.
  struct Case {
    const char* label;
    WAVEFORMATEXTENSIBLE format;
    ULONG requested;
    ULONG size;
    ULONG duration;  // ms, capture: whole; render: half
    ULONG type;
  } cases[] = {
      {"10000 bytes, 4-byte frames", Extensible(2, 48000, 16), 10000, 12288, 32, STREAM_ENGINE_RENDER},
      {"10000 bytes, 9-byte frames", Extensible(3, 48000, 24), 10000, 12294, 28, STREAM_ENGINE_CAPTURE},
      {"one byte is a page", Extensible(2, 48000, 16), 1, 4096, 10, STREAM_ENGINE_RENDER},
      {"a whole page stays", Extensible(2, 48000, 16), 8192, 8192, 42, STREAM_ENGINE_CAPTURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Open(c.type, c.format);
    PMDL mdl = nullptr;
    // The offset and the cache type start at values the call must not leave behind, so the checks
    // below prove that it wrote them.
    ULONG actual = 0, offset = 7;
    MEMORY_CACHING_TYPE cache = MmNonCached;
    ASSERT_EQ(stream_->AllocateAudioBuffer(c.requested, &mdl, &actual, &offset, &cache), STATUS_SUCCESS);
    EXPECT_EQ(actual, c.size);
    EXPECT_EQ(stream_->BufferSize(), c.size);
    EXPECT_EQ(stream_->PeriodBytes(), c.size);
    EXPECT_EQ(stream_->BufferDuration(), c.duration);
    // The pages are requested for the rounded size, not for what the caller asked.
    EXPECT_EQ(portStream_->lastRequest, c.size);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(cache, MmCached);
    EXPECT_NE(stream_->Buffer(), nullptr);
    stream_->FreeAudioBuffer(mdl, actual);
    EXPECT_EQ(stream_->Buffer(), nullptr);
    EXPECT_EQ(portStream_->livePages, 0);
    // Open overwrites the fixture's pointers, so each case has to close its stream before the next
    // one opens.
    Close();
  }
}

// Fails the two steps of an allocation in turn, getting pages and mapping them, through both
// allocation calls. The second failure is the one with something to undo, since the pages exist by
// then.
TEST_F(WaveRTStream, BufferFailuresKeepNothing) {
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
  PMDL mdl = nullptr;
  ULONG actual = 0, offset = 0;
  MEMORY_CACHING_TYPE cache;
  portStream_->failPages = true;
  EXPECT_EQ(stream_->AllocateAudioBuffer(4096, &mdl, &actual, &offset, &cache), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stream_->AllocateBufferWithNotification(2, 4096, &mdl, &actual, &offset, &cache), STATUS_UNSUCCESSFUL);
  portStream_->failPages = false;
  portStream_->failMap = true;
  EXPECT_EQ(stream_->AllocateAudioBuffer(4096, &mdl, &actual, &offset, &cache), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stream_->AllocateBufferWithNotification(2, 4096, &mdl, &actual, &offset, &cache), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(portStream_->livePages, 0) << "the pages of a buffer that could not be mapped are freed";
  EXPECT_EQ(stream_->Buffer(), nullptr);
  // A request that rounds up past 32 bits is refused, not wrapped to a small buffer.
  portStream_->failMap = false;
  // The next page boundary above 0xFFFFFFF0 is 0x100000000, which is 0 in 32 bits. The fakes no
  // longer fail here, so the refusal comes from the size itself.
  EXPECT_EQ(stream_->AllocateAudioBuffer(0xFFFFFFF0u, &mdl, &actual, &offset, &cache), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stream_->AllocateAudioBuffer(0, &mdl, &actual, &offset, &cache), STATUS_UNSUCCESSFUL);
  // Running needs a buffer.
  EXPECT_EQ(stream_->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
  EXPECT_EQ(stream_->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_UNSUCCESSFUL);
  // The run is refused before the engine hears of it: there is no registration to take back.
  EXPECT_TRUE(engine_->log.empty());
}

TEST_F(WaveRTStream, NotificationBufferPeriods) {
  // Unlike the plain buffer, this one is not rounded to pages, and it goes down to whole frames:
  // 10001 becomes 10000. The period is size / count, cut to bytes, so 10000 / 3 is 3333 and need
  // not be whole frames. The duration is one period in whole milliseconds: 3333 bytes at 192000
  // per second give 17, and 4 bytes give 0.
  struct Case {
    ULONG count, requested;
    NTSTATUS status;
    ULONG size, period, duration;
  } cases[] = {
      {2, 19200, STATUS_SUCCESS, 19200, 9600, 50},  // render: 100 ms / 2
      {3, 10001, STATUS_SUCCESS, 10000, 3333, 17},  // rounded down to whole frames
      {1, 4, STATUS_SUCCESS, 4, 4, 0},
      {0, 19200, STATUS_UNSUCCESSFUL, 0, 0, 0},
      {2, 0, STATUS_UNSUCCESSFUL, 0, 0, 0},
      {2, 3, STATUS_UNSUCCESSFUL, 0, 0, 0},  // below one frame
  };
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.requested));
    PMDL mdl = nullptr;
    ULONG actual = 0, offset = 0;
    MEMORY_CACHING_TYPE cache;
    ASSERT_EQ(stream_->AllocateBufferWithNotification(c.count, c.requested, &mdl, &actual, &offset, &cache), c.status);
    // A refused request leaves nothing to inspect or free. The stream is shared by the cases, so
    // each one that succeeds must free its buffer before the next allocates.
    if (c.status != STATUS_SUCCESS) continue;
    EXPECT_EQ(actual, c.size);
    EXPECT_EQ(stream_->PeriodBytes(), c.period);
    EXPECT_EQ(stream_->BufferDuration(), c.duration);
    // Starts at 99 so that the 0 expected below has to come from the call.
    ULONG packets = 99;
    auto* output = unit_test::Query<IMiniportWaveRTOutputStream>(stream_, IID_IMiniportWaveRTOutputStream);
    EXPECT_EQ(output->GetPacketCount(&packets), STATUS_SUCCESS);
    EXPECT_EQ(packets, 0u);
    stream_->FreeBufferWithNotification(mdl, actual);
    EXPECT_EQ(output->GetPacketCount(&packets), STATUS_NOT_SUPPORTED) << "no notification count after the free";
    output->Release();
    EXPECT_EQ(stream_->BufferSize(), 0u);
    EXPECT_EQ(portStream_->livePages, 0);
  }
}

// ---- States and the client's life in the engine ----------------------------------------

TEST_F(WaveRTStream, RunRegistersOpensAndStartsPauseUndoes) {
  // The scripted engine logs its calls in order, and whole logs are compared, so an extra, missing
  // or swapped call fails the test.
  struct Case {
    ULONG type;
    const char* registered;
  } cases[] = {{STREAM_ENGINE_RENDER, "register 3 10 2"}, {STREAM_ENGINE_CAPTURE, "register 3 10 3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registered);
    Open(c.type, Extensible(2, 48000, 16));
    Buffer(9600);
    engine_->startFrameAnswer = 700;
    Run();
    // The stream asks to start five past the frame number the engine answers: 700 + 5 = 705.
    EXPECT_EQ(engine_->log, (Log{c.registered, "open", "start 705"}));
    EXPECT_EQ(stream_->State(), KSSTATE_RUN);
    ASSERT_NE(stream_->ClientRecord(), nullptr);
    EXPECT_EQ(stream_->ClientRecord(), engine_->Record());
    EXPECT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(engine_->log.size(), 3u) << "the same state again does nothing";
    // Emptied so that the next comparison sees the calls of the pause alone. They undo the run in
    // reverse order, and the client is gone from the engine while the stream is merely paused.
    engine_->log.clear();
    EXPECT_EQ(stream_->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(engine_->log, (Log{"stop", "close", "unregister"}));
    EXPECT_EQ(stream_->ClientRecord(), nullptr);
    EXPECT_FALSE(engine_->Registered());
    EXPECT_EQ(stream_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    Close();
  }
}

// Makes each of the three steps of a run fail in turn. Only the steps that had succeeded are
// undone: a refused registration needs nothing, a refused open needs the unregister, and a refused
// start needs close and then unregister.
TEST_F(WaveRTStream, AFailedRunLeavesNoClientInTheEngine) {
  struct Case {
    const char* label;
    NTSTATUS registerStatus, openStatus, startStatus;
    Log log;
  } cases[] = {
      {"registration refused", STATUS_INSUFFICIENT_RESOURCES, STATUS_SUCCESS, STATUS_SUCCESS, {"register 3 10 2"}},
      {"open refused", STATUS_SUCCESS, STATUS_DEVICE_BUSY, STATUS_SUCCESS, {"register 3 10 2", "open", "unregister"}},
      // The client is open when the start fails: it is closed before it is
      // unregistered, so the engine lets it go and keeps no record.
      {"start refused",
       STATUS_SUCCESS,
       STATUS_SUCCESS,
       STATUS_DEVICE_NOT_CONNECTED,
       {"register 3 10 2", "open", "start 105", "close", "unregister"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
    Buffer(9600);
    ASSERT_EQ(stream_->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    ASSERT_EQ(stream_->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    // Set on the fresh engine of this case just before the run. The earlier state changes log no
    // engine call, so the log compared below holds the failed run alone.
    engine_->registerStatus = c.registerStatus;
    engine_->openStatus = c.openStatus;
    engine_->startStatus = c.startStatus;
    EXPECT_NE(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(engine_->log, c.log);
    EXPECT_FALSE(engine_->Registered());
    EXPECT_FALSE(engine_->Opened());
    EXPECT_EQ(stream_->ClientRecord(), nullptr);
    // A failed run leaves the state where it was, so the stream can still be stepped down by
    // Close.
    EXPECT_EQ(stream_->State(), KSSTATE_PAUSE);
    Close();
  }
}

TEST_F(WaveRTStream, FacesPerDirection) {
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
  // Queried as IUnknown because the test needs just the presence of the interface and a way to
  // release it; COM interfaces begin with the IUnknown methods.
  auto* output = unit_test::Query<IUnknown>(stream_, IID_IMiniportWaveRTOutputStream);
  ASSERT_NE(output, nullptr);
  output->Release();
  EXPECT_EQ(unit_test::Query<IUnknown>(stream_, IID_IMiniportWaveRTInputStream), nullptr);
  for (const GUID* iid :
       {&IID_IUnknown, &IID_IMiniportWaveRTStream, &IID_IMiniportWaveRTStreamNotification, &IID_IDrmAudioStream}) {
    PUNKNOWN face = unit_test::Query<IUnknown>(stream_, *iid);
    ASSERT_NE(face, nullptr);
    face->Release();
  }
  // Render: the two 10 ms transfers in flight lie between the fetch point (the
  // position) and what plays.
  KSRTAUDIO_HWLATENCY latency{};
  stream_->GetHWLatency(&latency);
  // 10 ms at 192000 bytes per second are 1920 bytes. No buffer has been allocated yet, so no
  // period shortens the transfers.
  EXPECT_EQ(latency.FifoSize, 2 * 1920u);
  EXPECT_EQ(latency.ChipsetDelay, 0u);
  EXPECT_EQ(latency.CodecDelay, 4u);
  KSRTAUDIO_HWREGISTER reg{};
  EXPECT_EQ(stream_->GetPositionRegister(&reg), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(stream_->GetClockRegister(&reg), STATUS_NOT_IMPLEMENTED);
  Close();

  Open(STREAM_ENGINE_CAPTURE, Extensible(2, 48000, 16));
  auto* input = unit_test::Query<IUnknown>(stream_, IID_IMiniportWaveRTInputStream);
  ASSERT_NE(input, nullptr);
  input->Release();
  EXPECT_EQ(unit_test::Query<IUnknown>(stream_, IID_IMiniportWaveRTOutputStream), nullptr);
  stream_->GetHWLatency(&latency);
  EXPECT_EQ(latency.FifoSize, 32u);
}

TEST_F(WaveRTStream, SetFormatAndContentId) {
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16), {Extensible(2, 44100, 16)});
  wavert_test::PinFormat other = MakePinFormat(Extensible(2, 44100, 16));
  wavert_test::PinFormat unlisted = MakePinFormat(Extensible(2, 96000, 16));
  // A format the engine does not list is refused, and the stream keeps the one it had.
  EXPECT_EQ(stream_->SetFormat(unlisted.Header()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stream_->Format().Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(stream_->SetFormat(other.Header()), STATUS_SUCCESS);
  EXPECT_EQ(stream_->Format().Format.nAvgBytesPerSec, 176400u);
  Buffer(4096);
  Run();
  wavert_test::PinFormat back = MakePinFormat(Extensible(2, 48000, 16));
  // 48 kHz is on the engine's list, so it is the running state that causes the refusal, with a
  // status other than that of an unlisted format.
  EXPECT_EQ(stream_->SetFormat(back.Header()), STATUS_UNSUCCESSFUL) << "not while running";

  DRMRIGHTS rights{};
  // Accepted while running. The id goes on to the engine, and the engine's own status comes back
  // to the caller, as the refusal below shows.
  EXPECT_EQ(stream_->SetContentId(42, &rights), STATUS_SUCCESS);
  EXPECT_EQ(engine_->lastContentId, 42u);
  engine_->drmStatus = STATUS_NOT_SUPPORTED;
  EXPECT_EQ(stream_->SetContentId(43, &rights), STATUS_NOT_SUPPORTED);
}

// ---- The transfer path -------------------------------------------------------------------

TEST_F(WaveRTStream, RenderPacketsWrapInTwoPieces) {
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
  Buffer(4096);
  // Neighbouring bytes differ and the pattern repeats after 256 bytes. Packets of 1000 bytes
  // therefore start at different points of it, and a copy that is off by a few bytes shows.
  for (ULONG i = 0; i < 4096; ++i) stream_->Buffer()[i] = static_cast<UCHAR>(i * 7 + 1);
  Run();
  // Ten packets of 1000 bytes: the fifth covers 4000..4095 and 0..903.
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    // Taken before the fill moves it: the packet must hold the 1000 bytes that start here.
    const ULONG start = stream_->FillOffset();
    Fill(1000);
    for (ULONG i = 0; i < 1000; ++i) {
      ASSERT_EQ(packet_[i], static_cast<UCHAR>(((start + i) % 4096) * 7 + 1)) << i;
    }
    EXPECT_EQ(stream_->FillOffset(), (start + 1000) % 4096);
    Complete(1000);
  }
  EXPECT_EQ(stream_->FillOffset(), 10000u % 4096);
  EXPECT_EQ(stream_->Position(), 10000u % 4096);
}

TEST_F(WaveRTStream, RenderCopiesOnlyForItsOwnClientAtItsRate) {
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
  Buffer(4096);
  // A non-zero background: if anything were copied for another client, the zeroed packet would
  // show it.
  std::memset(stream_->Buffer(), 0x5A, 4096);
  Run();
  // Another client at the same rate runs: the offset moves, nothing is copied.
  USB_STREAM_CLIENT other{};
  other.Format = Extensible(2, 48000, 16);
  // Needed because notifications for a client that is not started are ignored, as the end of this
  // test shows.
  other.Started = 1;
  packet_.assign(192, 0);
  engine_->Notify(USB_STREAM_REASON_RENDER_BUFFER, 0, packet_.data(), 192, &other);
  EXPECT_EQ(packet_, std::vector<UCHAR>(192, 0));
  EXPECT_EQ(stream_->FillOffset(), 192u);
  // A client at another rate: nothing moves.
  other.Format = Extensible(2, 44100, 16);
  engine_->Notify(USB_STREAM_REASON_RENDER_BUFFER, 0, packet_.data(), 192, &other);
  EXPECT_EQ(stream_->FillOffset(), 192u);
  // A packet as large as the buffer is not taken.
  packet_.assign(4096, 0);
  // The limit is strict. A packet smaller than the buffer crosses its end at most once, which two
  // pieces can cover; one of equal size is refused whole and the offset stays.
  engine_->Notify(USB_STREAM_REASON_RENDER_BUFFER, 0, packet_.data(), 4096);
  EXPECT_EQ(stream_->FillOffset(), 192u);
  // Nothing is handled for a client the engine has not started.
  engine_->Record()->Started = 0;
  Fill(192);
  EXPECT_EQ(stream_->FillOffset(), 192u);
}

TEST_F(WaveRTStream, CaptureStoresWithWrapAndTrailsOnePacket) {
  Open(STREAM_ENGINE_CAPTURE, Extensible(2, 48000, 16));
  Buffer(4096);
  Run();
  std::vector<UCHAR> data(1000);
  for (int n = 0; n < 5; ++n) {
    // The factor n gives each delivery its own pattern, so bytes left from an earlier lap cannot
    // pass for the last delivery.
    for (ULONG i = 0; i < 1000; ++i) data[i] = static_cast<UCHAR>(n * 31 + i);
    engine_->Notify(USB_STREAM_REASON_CAPTURE_DATA, 0, data.data(), 1000);
    Complete(1000);
    // The position reaches a packet once the next completion finishes it.
    EXPECT_EQ(stream_->Position(), ULONG(n) * 1000 % 4096);
    // The delivery just stored is held as pending and joins the position at the next completion.
    // After the third delivery 3000 bytes are stored and the position is 2000.
    EXPECT_EQ(stream_->PendingSize(), 1000u);
  }
  const UCHAR* ring = stream_->Buffer();
  for (ULONG i = 0; i < 1000; ++i) {
    // The last delivery starts at 4000: 96 bytes reach the end of the buffer and 904 go to its
    // start. Offset 0 held 0 from the first delivery and must now hold 4 * 31 + 96 = 220.
    ASSERT_EQ(ring[(4000 + i) % 4096], static_cast<UCHAR>(4 * 31 + i)) << i;
  }
  EXPECT_EQ(stream_->FillOffset(), 5000u % 4096);
}

// The capture store takes only deliveries smaller than the cyclic buffer: at 192 kHz,
// 8 channels and 32 bits one 10 ms delivery is 61440 bytes, fifteen times a buffer of
// one page, and is not written past the buffer (ASan sees any byte that would be).
TEST_F(WaveRTStream, CaptureDeliveriesLargerThanTheBufferAreNotStored) {
  Open(STREAM_ENGINE_CAPTURE, Extensible(8, 192000, 32));
  Buffer(4096);
  // 4096 bytes are one page and also 128 frames of 32 bytes, so no rounding changes the size. The
  // limits tested below depend on that.
  ASSERT_EQ(stream_->BufferSize(), 4096u);
  std::memset(stream_->Buffer(), 0x5A, 4096);
  Run();
  std::vector<UCHAR> data(61440, 0xC3);
  engine_->Notify(USB_STREAM_REASON_CAPTURE_DATA, 0, data.data(), 61440);
  EXPECT_EQ(stream_->FillOffset(), 0u);
  for (ULONG i = 0; i < 4096; ++i) ASSERT_EQ(stream_->Buffer()[i], 0x5A) << i;
  // As large as the buffer: not taken either; one frame less is.
  engine_->Notify(USB_STREAM_REASON_CAPTURE_DATA, 0, data.data(), 4096);
  EXPECT_EQ(stream_->FillOffset(), 0u);
  engine_->Notify(USB_STREAM_REASON_CAPTURE_DATA, 0, data.data(), 4096 - 32);
  EXPECT_EQ(stream_->FillOffset(), 4096u - 32);
  EXPECT_EQ(stream_->Buffer()[0], 0xC3);
  // The delivery of 127 frames ends at byte 4063, so the last frame keeps its background.
  EXPECT_EQ(stream_->Buffer()[4095], 0x5A);
}

// Capture: the position is the stored data, interpolated through the delivery in
// progress in whole frames (30 us at 192000 bytes per second is 5.76 bytes: one frame).
TEST_F(WaveRTStream, CapturePositionInterpolatesInWholeFramesUpToThePendingTransfer) {
  Open(STREAM_ENGINE_CAPTURE, Extensible(2, 48000, 16));  // 192000 bytes per second
  Buffer(19200);
  Run();
  std::vector<UCHAR> data(1920, 1);
  for (int n = 0; n < 2; ++n) {
    engine_->Notify(USB_STREAM_REASON_CAPTURE_DATA, 0, data.data(), 1920);
    Complete(1920);
  }
  ASSERT_EQ(stream_->Position(), 1920u);
  // Each wait adds to the ones before, so the readings fall at 0, 30 us, 2 ms and 20 ms after the
  // last completion. At 2 ms 384 bytes are added; at 20 ms it would be 3840, but the pending 1920
  // cap it.
  struct Step {
    clk::Nanos after;
    ULONG reported;
  } steps[] = {{0, 1920},
               {30 * clk::kMicrosecond, 1920 + 4},
               {2 * clk::kMillisecond - 30 * clk::kMicrosecond, 1920 + 384},
               {18 * clk::kMillisecond, 1920 + 1920}};
  for (const auto& s : steps) {
    clk::Advance(s.after);
    EXPECT_EQ(Reported(), s.reported);
  }
  // Stopped: the last values reported stay.
  ASSERT_EQ(stream_->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  clk::Advance(5 * clk::kMillisecond);
  EXPECT_EQ(Reported(), 1920u + 1920);
  // Stop resets every position.
  ASSERT_EQ(stream_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(stream_->Position(), 0u);
  EXPECT_EQ(stream_->FillOffset(), 0u);
  EXPECT_EQ(stream_->TotalBytes(), 0u);
}

// Render: the position is the fetch point, what the transfers took from the buffer
// (whole frames), however far ahead of what has played; time adds nothing to it. The
// presentation position is what has played.
TEST_F(WaveRTStream, RenderPositionIsWhatTheTransfersTook) {
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
  // The buffer holds exactly two transfers of 1920 bytes, so two fills make one full lap.
  NotificationBuffer(2, 3840);
  auto* output = unit_test::Query<IMiniportWaveRTOutputStream>(stream_, IID_IMiniportWaveRTOutputStream);
  Run();
  Fill(1920);
  Fill(1920);
  EXPECT_EQ(Reported(), 0u) << "a whole lap taken: the fetch point is back at the start";
  Complete(1920);
  clk::Advance(3 * clk::kMillisecond);
  EXPECT_EQ(Reported(), 0u) << "time adds nothing to a fetch point";
  KSAUDIO_PRESENTATION_POSITION presentation{};
  EXPECT_EQ(output->GetOutputStreamPresentationPosition(&presentation), STATUS_SUCCESS);
  // 3 ms at 192000 bytes per second are 576 bytes, so 2496 bytes or 624 frames have played.
  EXPECT_EQ(presentation.u64PositionInBlocks, (1920u + 576) / 4) << "played: one transfer and 3 ms of the next";
  Fill(1764);
  EXPECT_EQ(Reported(), 1764u);
  // The fetched total does not wrap with the buffer: 5604 bytes, while the offset reads 1764. The
  // completed total stands at one transfer, since a single one was completed.
  EXPECT_EQ(stream_->FetchedBytes(), 1920u * 2 + 1764);
  EXPECT_EQ(stream_->TotalBytes(), 1920u);
  output->Release();
}

// The transfer length a render stream asks of the engine keeps one transfer within a
// period (the client refills a period at a time), at most the engine's 10 ms.
TEST_F(WaveRTStream, RenderTransfersFitInAPeriod) {
  // In the 44.1 kHz row with 10 ms and 2 periods, a period is 882 bytes. Five milliseconds need
  // 220.5 frames, rounded up to 221 or 884 bytes, which do not fit, so the answer is 4. With 15 ms
  // periods the engine's 10 is the limit.
  struct Case {
    ULONG rate, bufferMs, periods, framesPerUrb;
  } const cases[] = {
      {48000, 20, 2, 10}, {44100, 20, 2, 10}, {48000, 10, 2, 5}, {44100, 10, 2, 4}, {48000, 50, 5, 10}, {48000, 30, 2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bufferMs) + " ms");
    Open(STREAM_ENGINE_RENDER, Extensible(2, c.rate, 16));
    // A period of exactly bufferMs / periods of the rate, in whole frames.
    const ULONG frames = c.rate * c.bufferMs / 1000;
    NotificationBuffer(c.periods, frames * 4);
    Run();
    EXPECT_EQ(stream_->FramesPerUrb(), c.framesPerUrb);
    KSRTAUDIO_HWLATENCY latency{};
    stream_->GetHWLatency(&latency);
    // Two transfers, each rounded up to whole frames: 4 ms at 44.1 kHz are 176.4 frames, so 177,
    // and the latency is 2 * 177 * 4 = 1416 bytes.
    EXPECT_EQ(latency.FifoSize, 2 * ((c.rate * c.framesPerUrb + 999) / 1000) * 4);
    Close();
  }
}

TEST_F(WaveRTStream, EveryPeriodSignalsEachEventOnceAndCountsAPacket) {
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
  NotificationBuffer(2, 19200);
  ASSERT_EQ(stream_->PeriodBytes(), 9600u);
  // The events live on this stack frame and the stream is given their addresses, so they are
  // unregistered before the test returns.
  KEVENT a, b;
  KeInitializeEvent(&a, NotificationEvent, FALSE);
  KeInitializeEvent(&b, NotificationEvent, FALSE);
  EXPECT_EQ(stream_->RegisterNotificationEvent(&a), STATUS_SUCCESS);
  EXPECT_EQ(stream_->RegisterNotificationEvent(&b), STATUS_SUCCESS);
  EXPECT_EQ(stream_->RegisterNotificationEvent(&a), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(km::test::PoolUsageOf(TAG_WAVERT_EVENT).blocks, 2u) << "the refused entry is freed";
  Run();
  auto* output = unit_test::Query<IMiniportWaveRTOutputStream>(stream_, IID_IMiniportWaveRTOutputStream);
  // Three periods in a buffer of two: the packet count goes on to 3 after the position has wrapped
  // to the start.
  for (int period = 1; period <= 3; ++period) {
    SCOPED_TRACE(period);
    for (int n = 0; n < 5; ++n) {
      // A period is five transfers of 1920 bytes. The event must be clear before each of them, so
      // a signal that came early, or a second one after the clear, would be seen.
      EXPECT_EQ(KeReadStateEvent(&a), 0) << n;
      Fill(1920);
      Complete(1920);
    }
    EXPECT_EQ(KeReadStateEvent(&a), 1);
    EXPECT_EQ(KeReadStateEvent(&b), 1);
    ULONG packets = 0;
    EXPECT_EQ(output->GetPacketCount(&packets), STATUS_SUCCESS);
    EXPECT_EQ(packets, ULONG(period));
    KeClearEvent(&a);
    KeClearEvent(&b);
  }
  output->Release();
  EXPECT_EQ(stream_->UnregisterNotificationEvent(&a), STATUS_SUCCESS);
  EXPECT_EQ(stream_->UnregisterNotificationEvent(&a), STATUS_NOT_FOUND);
  EXPECT_EQ(stream_->UnregisterNotificationEvent(&b), STATUS_SUCCESS);
  EXPECT_EQ(km::test::PoolUsageOf(TAG_WAVERT_EVENT).blocks, 0u);
}

// A stream in the format `own` while the engine runs another client in the format `running`. Each
// step completes runningBytesPerStep bytes of the running format, and the stream moves by the same
// time in its own bytes: 192 bytes at 48 kHz are 1 ms, or 176.4 bytes at 44.1 kHz. Single steps
// may be 176 or 177, but `total` is exact, so the fraction has to be carried from step to step.
struct RateCase {
  const char* label;
  WAVEFORMATEXTENSIBLE own, running;
  ULONG runningBytesPerStep;
  int steps;
  std::vector<ULONG> allowedSteps;  // own bytes per step
  ULONGLONG total;
};

TEST_F(WaveRTStream, AnotherClientsRateMovesThePositionByConvertedBytes) {
  const RateCase cases[] = {
      {"44.1 kHz stream, 48 kHz running, 1 ms steps",
       Extensible(2, 44100, 16),
       Extensible(2, 48000, 16),
       192,
       1000,
       {176, 177},
       176400},
      {"48 kHz stream, 44.1 kHz running, 10 ms steps",
       Extensible(2, 48000, 16),
       Extensible(2, 44100, 16),
       1764,
       100,
       {1920},
       192000},
      {"48 kHz stream, 96 kHz 24-bit running, 1 ms steps",
       Extensible(2, 48000, 16),
       Extensible(2, 96000, 24),
       576,
       50,
       {192},
       9600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Open(STREAM_ENGINE_RENDER, c.own);
    // Larger than the distance any case covers, the longest being 192000 bytes.
    Buffer(400000);
    Run();
    USB_STREAM_CLIENT running{};
    running.Format = c.running;
    running.Started = 1;
    // The transfer length and the restart flag share one argument. FramesPerUrb must come back as
    // 10, without the flag.
    engine_->Notify(USB_STREAM_REASON_CLIENT_GEOMETRY, 10 | USB_STREAM_GEOMETRY_RESTARTED, nullptr, 0, &running);
    EXPECT_EQ(stream_->FramesPerUrb(), 10u);
    ULONGLONG total = 0;
    for (int n = 0; n < c.steps; ++n) {
      const ULONG before = stream_->Position();
      Complete(c.runningBytesPerStep, &running);
      // Adding the buffer size before subtracting keeps the unsigned difference right even if the
      // position had wrapped.
      const ULONG step = (stream_->Position() + stream_->BufferSize() - before) % stream_->BufferSize();
      ASSERT_NE(std::find(c.allowedSteps.begin(), c.allowedSteps.end(), step), c.allowedSteps.end())
          << "step " << n << " moved " << step;
      total += step;
    }
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(stream_->TotalBytes(), 0u) << "no own bytes are completed at another rate";
    Close();
  }
}

// ---- Packet mode ----------------------------------------------------------------------------

TEST_F(WaveRTStream, WritePacketsLateOverrunAndEndOfStream) {
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
  auto* output = unit_test::Query<IMiniportWaveRTOutputStream>(stream_, IID_IMiniportWaveRTOutputStream);
  EXPECT_EQ(output->SetWritePacket(0, 0, 0), STATUS_NOT_SUPPORTED) << "no notification buffer";
  KSAUDIO_PRESENTATION_POSITION presentation{};
  EXPECT_EQ(output->GetOutputStreamPresentationPosition(&presentation), STATUS_NOT_SUPPORTED);
  NotificationBuffer(2, 19200);

  // Before running the expected packet is the packet count itself.
  EXPECT_EQ(output->SetWritePacket(1, 0, 0), STATUS_DATA_OVERRUN);
  // Packet 0 is written ahead of the run, so that once running it is the one being played and
  // packet 1 is the next.
  EXPECT_EQ(output->SetWritePacket(0, 0, 0), STATUS_SUCCESS);
  Run();
  // Running: the packet after the one being played.
  struct Case {
    const char* label;
    ULONG packet, flags, eos;
    NTSTATUS status;
  } cases[] = {
      {"the one being played is late", 0, 0, 0, STATUS_DATA_LATE_ERROR},
      {"the one after the next overruns", 2, 0, 0, STATUS_DATA_OVERRUN},
      {"the next", 1, 0, 0, STATUS_SUCCESS},
      {"an end longer than a packet", 1, WAVERT_PACKET_FLAG_END_OF_STREAM, 9601, STATUS_INVALID_PARAMETER},
      {"the end, 4000 bytes into packet 1", 1, WAVERT_PACKET_FLAG_END_OF_STREAM, 4000, STATUS_SUCCESS},
      {"nothing after the end", 2, 0, 0, STATUS_INVALID_DEVICE_STATE},
  };
  // The rows depend on their order. The end at 9601, one byte past the 9600-byte period, is
  // refused without ending the stream, so the following row can still rewrite packet 1 with a
  // valid end. After that, packet 2 gets a different status than it did above.
  for (const auto& c : cases) EXPECT_EQ(output->SetWritePacket(c.packet, c.flags, c.eos), c.status) << c.label;

  // Play up to the end offset (9600 + 4000): the packet count stays after the end,
  // and the reported position stops at the end offset.
  for (int n = 0; n < 7; ++n) {
    Fill(1920);
    Complete(1920);
  }
  // Seven transfers are 13440 bytes, beyond the first period boundary at 9600, where the count
  // would otherwise have become 1.
  ULONG packets = 0;
  EXPECT_EQ(output->GetPacketCount(&packets), STATUS_SUCCESS);
  EXPECT_EQ(packets, 0u) << "end of stream stops the packet counter";
  // Two fills and one completion leave a transfer in flight, which the interpolation below needs.
  // Eight completed transfers are 15360 bytes or 3840 frames.
  Fill(1920);
  Fill(1920);
  Complete(1920);
  EXPECT_EQ(output->GetOutputStreamPresentationPosition(&presentation), STATUS_SUCCESS);
  EXPECT_EQ(presentation.u64PositionInBlocks, 8 * 1920u / 4);
  clk::Advance(5 * clk::kMillisecond);
  EXPECT_EQ(output->GetOutputStreamPresentationPosition(&presentation), STATUS_SUCCESS);
  EXPECT_EQ(presentation.u64PositionInBlocks, (8 * 1920u + 960) / 4) << "interpolated into the next transfer";
  // The virtual clock stands still between the two calls, so the stamp can be compared exactly
  // with the counter read here.
  EXPECT_EQ(presentation.u64QPCPosition, static_cast<ULONG64>(KeQueryPerformanceCounter(nullptr).QuadPart));
  output->Release();
}

TEST_F(WaveRTStream, EndOfStreamClampsTheReportedPosition) {
  Open(STREAM_ENGINE_RENDER, Extensible(2, 48000, 16));
  NotificationBuffer(2, 19200);
  auto* output = unit_test::Query<IMiniportWaveRTOutputStream>(stream_, IID_IMiniportWaveRTOutputStream);
  Run();
  // The end lies 1000 bytes into packet 1 (offset 10600); take up to 9600 first.
  ASSERT_EQ(output->SetWritePacket(1, WAVERT_PACKET_FLAG_END_OF_STREAM, 1000), STATUS_SUCCESS);
  for (int n = 0; n < 5; ++n) {
    Fill(1920);
    Complete(1920);
  }
  EXPECT_EQ(Reported(), 9600u);
  // The sixth transfer takes the fetch point to 11520, past the end at 9600 + 1000.
  Fill(1920);
  EXPECT_EQ(Reported(), 10600u) << "clamped at the end offset";
  clk::Advance(20 * clk::kMillisecond);
  EXPECT_EQ(Reported(), 10600u) << "and it stays there";
  output->Release();
}

TEST_F(WaveRTStream, ReadPackets) {
  Open(STREAM_ENGINE_CAPTURE, Extensible(2, 48000, 16));
  auto* input = unit_test::Query<IMiniportWaveRTInputStream>(stream_, IID_IMiniportWaveRTInputStream);
  ULONG number = 0;
  // Starts non-zero to show that the call clears the flags even when it returns an error.
  DWORD flags = 7;
  ULONG64 counter = 0;
  BOOL more = TRUE;
  EXPECT_EQ(input->GetReadPacket(&number, &flags, &counter, &more), STATUS_NOT_SUPPORTED);
  NotificationBuffer(2, 19200);
  EXPECT_EQ(input->GetReadPacket(&number, &flags, &counter, &more), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(flags, 0u);
  Run();
  EXPECT_EQ(input->GetReadPacket(&number, &flags, &counter, &more), STATUS_DEVICE_NOT_READY) << "no packet yet";
  std::vector<UCHAR> data(1920, 3);
  // Capture trails by one delivery, so it takes six completions to finish the five deliveries,
  // 9600 bytes, that make packet 0.
  for (int n = 0; n < 6; ++n) {
    engine_->Notify(USB_STREAM_REASON_CAPTURE_DATA, 0, data.data(), 1920);
    Complete(1920);
  }
  ASSERT_EQ(stream_->PacketCounter(), 1u);
  const LONGLONG now = KeQueryPerformanceCounter(nullptr).QuadPart;
  ASSERT_EQ(input->GetReadPacket(&number, &flags, &counter, &more), STATUS_SUCCESS);
  // The number is that of the last finished packet, one less than the packet counter.
  EXPECT_EQ(number, 0u);
  EXPECT_FALSE(more);
  // Packet 0 began 9600 bytes (50 ms) before the last completion: 500000 ticks at 10 MHz.
  EXPECT_EQ(static_cast<LONGLONG>(counter), now - 500000);
  // A packet is handed out once; the next call has to wait for another period to finish.
  EXPECT_EQ(input->GetReadPacket(&number, &flags, &counter, &more), STATUS_DEVICE_NOT_READY) << "read already";
  input->Release();
}

// ---- The time base at long uptimes -------------------------------------------------------------

TEST(WaveRTTimeBase, CounterIn10usUnitsAtAnyUptime) {
  constexpr LONGLONG kTenMHz = 10000000;
  constexpr LONGLONG kDay = 86400;
  struct Case {
    // The result counts units of 10 us, 100000 to the second, rounded down: 12345 ticks at 10 MHz
    // are 123 units. Multiplying first would overflow on day 107: 107 * 86400 * 10^7 * 10^5 is
    // about 9.24e18, above the 9.22e18 a signed 64-bit value holds. A frequency of zero gives 0
    // instead of a division.
    const char* label;
    LONGLONG counter, frequency, expected;
  } cases[] = {
      {"zero", 0, kTenMHz, 0},
      {"just under a second", kTenMHz - 1, kTenMHz, 99999},
      {"one second", kTenMHz, kTenMHz, 100000},
      {"106 days, where counter x 100000 passed 63 bits", 107 * kDay * kTenMHz, kTenMHz, 107 * kDay * 100000},
      {"200 days at 10 MHz", 200 * kDay * kTenMHz + 12345, kTenMHz, 200 * kDay * 100000 + 123},
      {"200 days at 3.579545 MHz", 200 * kDay * 3579545, 3579545, 200 * kDay * 100000},
      {"no frequency", 1000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CMiniWaveRTStream::CounterTo10us(c.counter, c.frequency), c.expected) << c.label;
  }
  // Elapsed time times the byte rate is a 64-bit product: a second at 192000 bytes
  // per second is 1.92e10, past 32 bits.
  EXPECT_EQ(CMiniWaveRTStream::BytesIn10us(100000, 192000), 192000u);
  // 200 units are 2 ms, the same 384 bytes the interpolation tests expect.
  EXPECT_EQ(CMiniWaveRTStream::BytesIn10us(200, 192000), 384u);
  // The largest 32-bit elapsed time: the result, about 3.3e10, is itself past 32 bits, so the
  // return value has to be wider too.
  EXPECT_EQ(CMiniWaveRTStream::BytesIn10us(0xFFFFFFFF, 768000), 0xFFFFFFFFull * 768000 / 100000);
}

TEST_F(WaveRTStream, InterpolationAfter200DaysOfUptime) {
  // The virtual clock moves on 200 days; the stream's time base follows without
  // overflowing and the interpolation is the same as at boot.
  clk::Advance(200LL * 86400 * clk::kSecond);
  // Opened after the jump, so the times this stream stores and compares are all late ones.
  Open(STREAM_ENGINE_CAPTURE, Extensible(2, 48000, 16));
  Buffer(19200);
  Run();
  std::vector<UCHAR> data(1920, 1);
  for (int n = 0; n < 2; ++n) {
    engine_->Notify(USB_STREAM_REASON_CAPTURE_DATA, 0, data.data(), 1920);
    Complete(1920);
  }
  clk::Advance(2 * clk::kMillisecond);
  EXPECT_EQ(Reported(), 1920u + 384);
  // A full second would add 192000 bytes; the pending delivery of 1920 still caps it.
  clk::Advance(1 * clk::kSecond);
  EXPECT_EQ(Reported(), 1920u + 1920);
}

}  // namespace
