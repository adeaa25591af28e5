// The stream engine against fake units, stream controls and client objects: formats
// and their refusal, terminal types, the client lists and the packet pass.
#include <gtest/gtest.h>

#include <intrin.h>

#include <ntstrsafe.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "StreamEngine.h"
#include "StreamEngineFakes.h"
#include "TerminalType.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "platform/clock.h"

namespace {

using unit_test::Create;
using unit_test::Drop;
using engine_test::Extensible;
using engine_test::FakeTerminal;

// A stream-control object: records each call, optionally overwrites every sample of
// the channel buffers, fails on a chosen call.
class FakeControl : public IStreamControl, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit FakeControl(PUNKNOWN outer) : CUnknown(outer) {}
  std::vector<ULONG> frames;
  std::vector<PVOID> buffers;
  bool overwrite = false;
  float value = 0.0f;
  size_t failAt = SIZE_MAX;
  unsigned csr = 0;  // the float mode seen by the last call

  STDMETHODIMP_(NTSTATUS) QueryControl(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ConfigureControl(PVOID) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Flush() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Process(const WAVEFORMATEXTENSIBLE* format, PVOID b, ULONG n) override {
    csr = _mm_getcsr();
    if (frames.size() == failAt) return STATUS_UNSUCCESSFUL;
    frames.push_back(n);
    buffers.push_back(b);
    if (overwrite) {
      float* const* ch = static_cast<float* const*>(b);
      for (int c = 0; c < format->Format.nChannels; ++c) {
        for (ULONG i = 0; i < n; ++i) ch[c][i] = value;
      }
    }
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_SUCCESS; }
};

NTSTATUS FakeControl::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IStreamControl)) {
    *object = PVOID(static_cast<PSTREAMCONTROL>(this));
    static_cast<PUNKNOWN>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// A client object: slot 7 is the second-list entry, slot 8 the first-list entry.
struct ClientFace : public IUnknown {
  virtual NTSTATUS Slot3() = 0;
  virtual NTSTATUS Slot4() = 0;
  virtual NTSTATUS Slot5() = 0;
  virtual NTSTATUS Slot6() = 0;
  virtual NTSTATUS Second(const WAVEFORMATEXTENSIBLE*, float* const*, ULONG) = 0;
  virtual NTSTATUS First(const WAVEFORMATEXTENSIBLE*, float* const*, ULONG) = 0;

 protected:
  ~ClientFace() = default;
};

class FakeClient : public ClientFace, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  FakeClient(PUNKNOWN outer, std::string name, std::vector<std::string>* log)
      : CUnknown(outer), name_(std::move(name)), log_(log) {}
  float add = 0.0f;
  NTSTATUS answer = STATUS_SUCCESS;
  NTSTATUS Slot3() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Slot4() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Slot5() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Slot6() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Second(const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) override { return Run("2", f, ch, n); }
  NTSTATUS First(const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) override { return Run("1", f, ch, n); }

 private:
  NTSTATUS Run(const char* list, const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) {
    log_->push_back(name_ + list + ":" + std::to_string(n));
    for (int c = 0; c < f->Format.nChannels; ++c) {
      for (ULONG i = 0; i < n; ++i) ch[c][i] += add;
    }
    return answer;
  }
  std::string name_;
  std::vector<std::string>* log_;
};

NTSTATUS FakeClient::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = PVOID(static_cast<ClientFace*>(this));
    static_cast<PUNKNOWN>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

class StreamEngine : public unit_test::PoolBalanced {
 protected:
  CStreamEngine* NewEngine(ULONG type) {
    CStreamEngine* e = Create<CStreamEngine>(ULONG{1});
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(e->Init(type, 0), STATUS_SUCCESS);
    EXPECT_EQ(e->AllocateBuffers(), STATUS_SUCCESS);
    return e;
  }
  // The packet pass as the transfer path runs it: at DISPATCH_LEVEL, allocating nothing.
  static NTSTATUS Fill(CStreamEngine* e, std::vector<UCHAR>& packet) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      status = e->FillPacket(packet.data(), static_cast<ULONG>(packet.size()));
    });
    return status;
  }
};

TEST_F(StreamEngine, FormatsWhoseSizesDisagreeOrThatHaveTooManyChannelsAreRefused) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  struct Case {
    const char* what;
    void (*change)(WAVEFORMATEXTENSIBLE&);
    NTSTATUS want;
  } const cases[] = {
      {"good", [](WAVEFORMATEXTENSIBLE&) {}, STATUS_SUCCESS},
      {"block align 0", [](WAVEFORMATEXTENSIBLE& f) { f.Format.nBlockAlign = 0; }, STATUS_INVALID_PARAMETER},
      {"block align off", [](WAVEFORMATEXTENSIBLE& f) { f.Format.nBlockAlign = 6; }, STATUS_INVALID_PARAMETER},
      {"byte rate 0", [](WAVEFORMATEXTENSIBLE& f) { f.Format.nAvgBytesPerSec = 0; }, STATUS_INVALID_PARAMETER},
      {"byte rate off", [](WAVEFORMATEXTENSIBLE& f) { f.Format.nAvgBytesPerSec += 4; }, STATUS_INVALID_PARAMETER},
      {"no channels", [](WAVEFORMATEXTENSIBLE& f) { f.Format.nChannels = 0; f.Format.nBlockAlign = 0; f.Format.nAvgBytesPerSec = 0; },
       STATUS_INVALID_PARAMETER},
      {"ten channels", [](WAVEFORMATEXTENSIBLE& f) { f = Extensible(10, 48000, 16); }, STATUS_INVALID_PARAMETER},
      {"eight channels", [](WAVEFORMATEXTENSIBLE& f) { f = Extensible(8, 48000, 24); }, STATUS_SUCCESS},
      {"rate 0", [](WAVEFORMATEXTENSIBLE& f) { f.Format.nSamplesPerSec = 0; f.Format.nAvgBytesPerSec = 0; },
       STATUS_INVALID_PARAMETER},
      {"12 bits", [](WAVEFORMATEXTENSIBLE& f) { f.Format.wBitsPerSample = 12; }, STATUS_INVALID_PARAMETER},
  };
  ULONG listed = 0;
  for (const auto& c : cases) {
    WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
    c.change(f);
    EXPECT_EQ(e->AddSupportFormat(&f), c.want) << c.what;
    EXPECT_EQ(e->SetCurrentFormat(&f), c.want) << c.what;
    if (c.want == STATUS_SUCCESS) ++listed;
  }
  EXPECT_EQ(e->AddSupportFormat(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(e->GetNumOfSupportFormat(), listed);
  Drop(e);
}

TEST_F(StreamEngine, ValidateFormatComparesNoMoreThanBothRecordsHold) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  WAVEFORMATEX plain{};
  EXPECT_EQ(e->ValidateFormat(&plain), STATUS_NO_MATCH);
  const WAVEFORMATEXTENSIBLE listed = Extensible(2, 48000, 16);
  ASSERT_EQ(e->AddSupportFormat(&listed), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE wide = Extensible(6, 48000, 24);
  ASSERT_EQ(e->AddSupportFormat(&wide), STATUS_SUCCESS);

  // An extensible record claiming far more extra bytes than it has: compared over
  // its 40 bytes only, so it matches and nothing past it is read.
  struct {
    WAVEFORMATEXTENSIBLE f;
  } big{Extensible(6, 48000, 24)};
  big.f.Format.cbSize = 0xFFFF;
  // With cbSize changed the first 18 bytes differ from the listed record's.
  EXPECT_EQ(e->ValidateFormat(&big.f.Format), STATUS_NO_MATCH);
  WAVEFORMATEXTENSIBLE same = wide;
  EXPECT_EQ(e->ValidateFormat(&same.Format), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&same, &wide, sizeof(same)), 0);
  // A short extensible record (cbSize 0) is compared over its 18 bytes only.
  WAVEFORMATEX* shortRecord = static_cast<WAVEFORMATEX*>(ExAllocatePoolWithTag(NonPagedPoolNx, 18, 'tseT'));
  ASSERT_NE(shortRecord, nullptr);
  std::memcpy(shortRecord, &wide, 18);
  shortRecord->cbSize = 0;
  EXPECT_EQ(e->ValidateFormat(shortRecord), STATUS_NO_MATCH);
  ExFreePoolWithTag(shortRecord, 'tseT');
  WAVEFORMATEXTENSIBLE other = Extensible(2, 96000, 16);
  EXPECT_EQ(e->ValidateFormat(&other.Format), STATUS_NO_MATCH);

  // A plain PCM record takes byte rate and block align from the listed one.
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = 2;
  pcm.nSamplesPerSec = 48000;
  pcm.wBitsPerSample = 16;
  pcm.cbSize = 7;
  EXPECT_EQ(e->ValidateFormat(&pcm), STATUS_SUCCESS);
  EXPECT_EQ(pcm.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(pcm.nBlockAlign, 4);
  EXPECT_EQ(pcm.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(pcm.cbSize, 0);
  WAVEFORMATEX flt = pcm;
  flt.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  EXPECT_EQ(e->ValidateFormat(&flt), STATUS_NO_MATCH);
  Drop(e);
}

TEST_F(StreamEngine, OfferedFormatsFollowTheTerminalType) {
  struct Case {
    ULONG type, terminalKind, code;
    std::vector<WORD> channels;
    ULONG offered;
  } const cases[] = {
      {STREAM_ENGINE_RENDER, UnitKindOutputTerminal, TerminalTypeHeadphones, {2, 6, 2}, 2},
      {STREAM_ENGINE_RENDER, UnitKindOutputTerminal, TerminalTypeHeadphones, {6}, 1},
      {STREAM_ENGINE_RENDER, UnitKindOutputTerminal, TerminalTypeSpdif, {6}, 0},
      {STREAM_ENGINE_RENDER, UnitKindTerminalType, TerminalTypeFrontHeadphones, {6, 8}, 0},
      {STREAM_ENGINE_RENDER, UnitKindOutputTerminal, TerminalTypeSpeaker, {2, 6}, 2},
      {STREAM_ENGINE_CAPTURE, UnitKindInputTerminal, TerminalTypeSpdif, {6}, 1},
  };
  for (const auto& c : cases) {
    CStreamEngine* e = NewEngine(c.type);
    FakeTerminal* t = Create<FakeTerminal>(ULONG{4}, c.terminalKind, c.code);
    ASSERT_EQ(e->AddUnit(t), STATUS_SUCCESS);
    EXPECT_EQ(e->AddUnit(t), STATUS_SUCCESS);  // the same id again: listed once
    EXPECT_EQ(e->GetUnitCount(), 1u);
    for (WORD ch : c.channels) {
      const WAVEFORMATEXTENSIBLE f = Extensible(ch, 48000, 16);
      ASSERT_EQ(e->AddSupportFormat(&f), STATUS_SUCCESS);
    }
    EXPECT_EQ(e->GetTerminalType(), c.code);
    EXPECT_EQ(e->GetNumOfSupportFormat(), c.offered) << c.code;
    WAVEFORMATEXTENSIBLE out{};
    for (ULONG i = 0; i < c.offered; ++i) EXPECT_EQ(e->GetSupportFormat(i, &out), STATUS_SUCCESS);
    EXPECT_EQ(e->GetSupportFormat(c.offered, &out), STATUS_INVALID_PARAMETER);
    Drop(t);
    Drop(e);
  }
}

TEST_F(StreamEngine, CaptureTerminalTypeIsRecWithSeveralInputs) {
  struct Case {
    std::vector<ULONG> inputs;
    ULONG want;
  } const cases[] = {{{7}, 7}, {{7, 3}, 20}, {{7, 6}, 20}, {{0, 7, 0}, 7}, {{}, 0}};
  for (const auto& c : cases) {
    CStreamEngine* e = NewEngine(STREAM_ENGINE_CAPTURE);
    ULONG id = 10;
    for (ULONG v : c.inputs) {
      FakeTerminal* t = Create<FakeTerminal>(id++, ULONG{UnitKindInputTerminal}, v);
      ASSERT_EQ(e->AddUnit(t), STATUS_SUCCESS);
      Drop(t);
    }
    EXPECT_EQ(e->GetTerminalType(), c.want);
    Drop(e);
  }
}

TEST_F(StreamEngine, AnEngineWithoutListsAnswersWithoutTouchingThem) {
  CStreamEngine* e = Create<CStreamEngine>(ULONG{2});
  ASSERT_NE(e, nullptr);
  // The status comes back where a code is expected: it never indexes a name table.
  const ULONG code = e->GetTerminalType();
  EXPECT_EQ(code, static_cast<ULONG>(STATUS_UNSUCCESSFUL));
  EXPECT_GE(code, static_cast<ULONG>(TERMINAL_TYPE_COUNT));
  EXPECT_EQ(EndpointKindName(code), nullptr);
  EXPECT_EQ(e->GetNumOfSupportFormat(), 0u);
  WAVEFORMATEXTENSIBLE f{};
  EXPECT_EQ(e->GetSupportFormat(0, &f), STATUS_UNSUCCESSFUL);
  PAUDIOUNIT unit = nullptr;
  EXPECT_EQ(e->GetUnit(0, &unit), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(e->GetUnitCount(), 0u);
  f = Extensible(2, 48000, 16);
  EXPECT_EQ(e->ValidateFormat(&f.Format), STATUS_NO_MATCH);
  EXPECT_EQ(e->AddSupportFormat(&f), STATUS_INSUFFICIENT_RESOURCES);
  Drop(e);
}

TEST_F(StreamEngine, EveryAllocationFailureOfInitAndBuffersIsReportedAndLeavesNothing) {
  for (std::uint64_t nth = 1; nth < 40; ++nth) {
    CStreamEngine* e = Create<CStreamEngine>(ULONG{3});
    ASSERT_NE(e, nullptr);
    const std::uint64_t failuresBefore = km::test::PoolFailures();
    km::test::FailAllocation(nth);
    NTSTATUS status = e->Init(STREAM_ENGINE_CAPTURE, 0);
    if (NT_SUCCESS(status)) status = e->AllocateBuffers();
    const bool failed = km::test::PoolFailures() > failuresBefore;
    km::test::ClearPoolFailures();
    EXPECT_EQ(NT_SUCCESS(status), !failed) << nth;
    if (NT_SUCCESS(status)) {
      EXPECT_EQ(e->GetBufferCount(), 5u);
    }
    Drop(e);
    if (!failed) break;
  }
}

NTSTATUS NoMiniport(PUNKNOWN*, REFCLSID, PUNKNOWN, POOL_TYPE, ULONG) { return STATUS_UNSUCCESSFUL; }

TEST_F(StreamEngine, JackStateDecidesWhetherTheSubdeviceIsWanted) {
  struct Case {
    ULONG type, kind, value;
    std::vector<ULONG> connected;  // one jack record per entry, word 7
    bool plugged;
  } const cases[] = {
      {STREAM_ENGINE_RENDER, UnitKindOutputTerminal, TerminalTypeSpeaker, {}, true},
      {STREAM_ENGINE_RENDER, UnitKindOutputTerminal, TerminalTypeHeadphones, {0, 0}, false},
      {STREAM_ENGINE_RENDER, UnitKindOutputTerminal, TerminalTypeHeadphones, {0, 1}, true},
      {STREAM_ENGINE_RENDER, UnitKindOutputTerminal, 0, {}, false},
      {STREAM_ENGINE_RENDER, UnitKindInputTerminal, TerminalTypeMicrophone, {}, false},
      {STREAM_ENGINE_CAPTURE, UnitKindInputTerminal, TerminalTypeMicrophone, {1}, true},
  };
  for (const auto& c : cases) {
    CStreamEngine* e = NewEngine(c.type);
    FakeTerminal* t = Create<FakeTerminal>(ULONG{4}, c.kind, c.value);
    for (ULONG on : c.connected) {
      JACK_RECORD j{};
      j.IsConnected = on;
      t->jacks.push_back(j);
    }
    ASSERT_EQ(e->AddUnit(t), STATUS_SUCCESS);
    EXPECT_EQ(e->JackPluged(), c.plugged) << c.value << " " << c.connected.size();
    // Without port information nothing can be installed; unplugged with nothing
    // installed there is nothing to do.
    EXPECT_EQ(e->UpdateMiniport(nullptr, nullptr, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(e->SetPortInfo(nullptr, nullptr), STATUS_NO_SUCH_DEVICE);
    ASSERT_EQ(e->SetPortInfo(NoMiniport, &GUID_NULL), STATUS_SUCCESS);
    if (!c.plugged) {
      EXPECT_EQ(e->UpdateMiniport(nullptr, nullptr, nullptr), STATUS_SUCCESS);
    }
    EXPECT_EQ(e->RemoveMiniport(nullptr, nullptr, nullptr), STATUS_SUCCESS);
    Drop(t);
    Drop(e);
  }
}

TEST_F(StreamEngine, NamesOfFiftyCharactersKeepFortyNine) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  std::u16string fifty(50, u'a'), fiftyOne(51, u'b');
  WCHAR out[50] = {};
  EXPECT_EQ(e->SetName(fifty.c_str()), STATUS_SUCCESS);
  EXPECT_EQ(e->GetName(out), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(out), std::u16string(49, u'a'));
  EXPECT_EQ(e->SetName(fiftyOne.c_str()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(e->GetName(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(e->GetBufferCount(), 10u);
  Drop(e);
}

TEST_F(StreamEngine, OpenedListRunsHighestKindFirstAndTheLatestOfEqualKinds) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  STREAM_CLIENT_RECORD a{3, reinterpret_cast<PVOID>(0xA)}, five{5, reinterpret_cast<PVOID>(0x5)},
      b{3, reinterpret_cast<PVOID>(0xB)}, low{1, reinterpret_cast<PVOID>(0x1)};
  for (auto insert : {&CStreamEngine::InsertAcquiredStream, &CStreamEngine::InsertStreamB}) {
    EXPECT_EQ((e->*insert)(&a), STATUS_SUCCESS);
    EXPECT_EQ((e->*insert)(&five), STATUS_SUCCESS);
    EXPECT_EQ((e->*insert)(&b), STATUS_SUCCESS);
    EXPECT_EQ((e->*insert)(&low), STATUS_SUCCESS);
  }
  std::vector<PVOID> order;
  while (PVOID head = e->GetHeadOfAcquiredStream()) {
    order.push_back(head);
    EXPECT_EQ(e->FindStreamInList(static_cast<PSTREAM_CLIENT_RECORD>(head)->Registration), head);
    EXPECT_EQ(e->RemoveAcquiredStream(static_cast<PSTREAM_CLIENT_RECORD>(head)->Registration), head);
  }
  EXPECT_EQ(order, (std::vector<PVOID>{&five, &b, &a, &low}));
  order.clear();
  while (PVOID head = e->GetHeadOfBoundStream()) {
    order.push_back(head);
    e->RemoveStreamB(static_cast<PSTREAM_CLIENT_RECORD>(head)->Registration);
  }
  EXPECT_EQ(order, (std::vector<PVOID>{&five, &b, &a, &low}));
  EXPECT_EQ(e->RemoveAcquiredStream(a.Registration), nullptr);

  EXPECT_EQ(e->AppendStream(&a), STATUS_SUCCESS);
  EXPECT_EQ(e->FindAcquiredStream(a.Registration), &a);
  EXPECT_EQ(e->RemoveAppendedStream(b.Registration), nullptr);
  EXPECT_EQ(e->RemoveAppendedStream(a.Registration), &a);
  EXPECT_EQ(e->FindAcquiredStream(a.Registration), nullptr);
  Drop(e);
}

TEST_F(StreamEngine, AnOrderedInsertThatCannotAllocateLeavesEveryRecordAndNotTheNewOne) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  STREAM_CLIENT_RECORD five{5, reinterpret_cast<PVOID>(0x5)}, three{3, reinterpret_cast<PVOID>(0x3)},
      fresh{3, reinterpret_cast<PVOID>(0x33)};
  ASSERT_EQ(e->InsertAcquiredStream(&five), STATUS_SUCCESS);
  ASSERT_EQ(e->InsertAcquiredStream(&three), STATUS_SUCCESS);
  for (std::uint64_t nth : {1, 2}) {
    km::test::FailAllocation(nth);
    EXPECT_EQ(e->InsertAcquiredStream(&fresh), STATUS_INSUFFICIENT_RESOURCES) << nth;
    km::test::ClearPoolFailures();
    EXPECT_EQ(e->FindStreamInList(fresh.Registration), nullptr) << nth;
    EXPECT_EQ(e->FindStreamInList(five.Registration), &five) << nth;
    EXPECT_EQ(e->FindStreamInList(three.Registration), &three) << nth;
  }
  e->RemoveAcquiredStream(five.Registration);
  e->RemoveAcquiredStream(three.Registration);
  EXPECT_EQ(e->GetHeadOfAcquiredStream(), nullptr);
  Drop(e);
}

// ---- Packet pass --------------------------------------------------------------------

std::vector<UCHAR> Ramp(size_t bytes, unsigned seed) {
  std::vector<UCHAR> p(bytes);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<UCHAR>((i * 37 + seed * 11 + (i >> 5)) & 0xFF);
  return p;
}

TEST_F(StreamEngine, PassThroughRoundTripsAndThirtyTwoBitsRoundToFloat) {
  for (WORD bits : {16, 24, 32}) {
    for (WORD channels : {1, 2, 6, 8}) {
      CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
      FakeControl* c = Create<FakeControl>();
      ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
      const WAVEFORMATEXTENSIBLE f = Extensible(channels, 48000, bits);
      ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
      std::vector<UCHAR> packet = Ramp(f.Format.nBlockAlign * 700u, bits + channels);
      const std::vector<UCHAR> in = packet;
      const unsigned mxcsr = _mm_getcsr();
      EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
      EXPECT_EQ(_mm_getcsr(), mxcsr);
      if (bits != 32) {
        EXPECT_EQ(packet, in) << bits << " bits " << channels << " channels";
      } else {
        for (size_t i = 0; i < in.size(); i += 4) {
          LONG x, y;
          std::memcpy(&x, &in[i], 4);
          std::memcpy(&y, &packet[i], 4);
          // The nearest float, then toward zero back to an integer; the top of the
          // range saturates.
          const double nearest = static_cast<double>(static_cast<float>(x));
          const LONG want = nearest >= 2147483647.0 ? 0x7FFFFFFF : static_cast<LONG>(nearest);
          ASSERT_EQ(y, want) << i;
        }
      }
      Drop(c);
      Drop(e);
    }
  }
}

TEST_F(StreamEngine, FullScaleSaturatesInEverySampleSize) {
  struct Case {
    WORD bits;
    float value;
    LONG want;
  } const cases[] = {{16, 1.0f, 32767},     {16, -1.0f, -32768},     {16, 2.0f, 32767},
                     {24, 1.0f, 8388607},   {24, -1.0f, -8388608},   {32, 1.0f, 0x7FFFFFFF},
                     {32, -1.0f, INT32_MIN}, {16, 0.5f, 16384},      {24, -0.5f, -4194304}};
  for (const auto& k : cases) {
    CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    FakeControl* c = Create<FakeControl>();
    c->overwrite = true;
    c->value = k.value;
    ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, k.bits);
    ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
    std::vector<UCHAR> packet(f.Format.nBlockAlign * 3u);
    ASSERT_EQ(Fill(e, packet), STATUS_SUCCESS);
    const int bytes = k.bits / 8;
    for (size_t i = 0; i < packet.size(); i += bytes) {
      LONG v = 0;
      std::memcpy(&v, &packet[i], bytes);
      if (bytes < 4) v = static_cast<LONG>(static_cast<ULONG>(v) << (32 - 8 * bytes)) >> (32 - 8 * bytes);
      EXPECT_EQ(v, k.want) << k.bits << " " << k.value;
    }
    Drop(c);
    Drop(e);
  }
}

TEST_F(StreamEngine, LongPacketsRunInChunksAndClientsRunSecondThenFirst) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  std::vector<std::string> log;
  FakeControl* c = Create<FakeControl>();
  FakeClient* first = Create<FakeClient>(std::string("a"), &log);
  FakeClient* second = Create<FakeClient>(std::string("b"), &log);
  first->add = 0.25f;
  ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
  ASSERT_EQ(e->AddClient(first), STATUS_SUCCESS);
  ASSERT_EQ(e->AddClientB(second), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet(1100 * 4);
  ASSERT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(c->frames, (std::vector<ULONG>{512, 512, 76}));
  EXPECT_EQ(log, (std::vector<std::string>{"b2:512", "a1:512", "b2:512", "a1:512", "b2:76", "a1:76"}));
  SHORT last;
  std::memcpy(&last, &packet[packet.size() - 2], 2);
  EXPECT_EQ(last, 8192);

  // A failing client ends the pass: earlier chunks keep their result, the chunk in
  // progress keeps what it had.
  log.clear();
  first->answer = STATUS_UNSUCCESSFUL;
  std::vector<UCHAR> again(1100 * 4, 0);
  EXPECT_EQ(Fill(e, again), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(log, (std::vector<std::string>{"b2:512", "a1:512"}));
  EXPECT_EQ(again, std::vector<UCHAR>(1100 * 4, 0));

  EXPECT_EQ(e->RemoveClient(first), STATUS_SUCCESS);
  EXPECT_EQ(e->RemoveClient(first), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(e->RemoveClientB(first), STATUS_UNSUCCESSFUL);
  Drop(first);
  Drop(second);
  Drop(c);
  Drop(e);
}

TEST_F(StreamEngine, FloatPacketsGoInterleavedToStreamControlsOnly) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  std::vector<std::string> log;
  FakeClient* client = Create<FakeClient>(std::string("a"), &log);
  ASSERT_EQ(e->AddClient(client), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet = Ramp(600 * 8, 3);
  const auto in = packet;
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in);
  FakeControl* c = Create<FakeControl>();
  ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in);
  EXPECT_EQ(c->frames, (std::vector<ULONG>{512, 88}));
  EXPECT_EQ(c->buffers, (std::vector<PVOID>{packet.data(), packet.data() + 512 * 8}));
  EXPECT_TRUE(log.empty());
  Drop(client);
  Drop(c);
  Drop(e);
}

TEST_F(StreamEngine, PacketsTheFormatCannotCarryAreLeftUntouched) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  FakeControl* c = Create<FakeControl>();
  c->overwrite = true;
  c->value = 0.5f;
  ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
  std::vector<UCHAR> packet = Ramp(48, 1);
  const auto in = packet;
  // Before any client opens, the current format is all zero.
  EXPECT_NE(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(e->ProcessPacketStreamControls(packet.data(), 48), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(e->RunFirstClientsOn(nullptr, 48), STATUS_INVALID_DEVICE_STATE);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 24);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> odd = Ramp(50, 1);
  const auto oddIn = odd;
  km::test::ClearTraceRecords();
  EXPECT_EQ(Fill(e, odd), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(odd, oddIn);
  // The refusal names the packet length and the frame size it does not fit.
  bool traced = false;
  for (const auto& r : km::test::TraceRecords()) {
    traced |= r.message == "CStreamEngine::FillPacket engine 1 bytes 50 not whole frames of block align 6";
  }
  EXPECT_TRUE(traced);
  EXPECT_EQ(packet, in);
  EXPECT_TRUE(c->frames.empty());
  Drop(c);
  Drop(e);
}

TEST_F(StreamEngine, FloatModeIsFlushToZeroAndNearestInsideAndRestoredOnEveryExit) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  FakeControl* c = Create<FakeControl>();
  ASSERT_EQ(e->AddStreamControl(c), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  const unsigned saved = _mm_getcsr();
  // The interrupted code rounds toward zero without flush-to-zero.
  const unsigned caller = (saved & ~0xE000u) | 0x6000u;
  for (size_t failAt : {SIZE_MAX, size_t{0}}) {
    c->failAt = failAt == SIZE_MAX ? SIZE_MAX : c->frames.size();  // fail the next call
    std::vector<UCHAR> packet(64);
    _mm_setcsr(caller);
    const NTSTATUS status = Fill(e, packet);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(NT_SUCCESS(status), failAt == SIZE_MAX);
    EXPECT_EQ(after, caller);
    EXPECT_EQ(c->csr & 0xE000u, 0x8000u);
  }
  Drop(c);
  Drop(e);
}

TEST_F(StreamEngine, NoListenersMeansNoConversion) {
  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 32);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet(64, 0xFF);
  packet[3] = 0x7F;
  const auto in = packet;
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in);
  std::vector<UCHAR> none;
  EXPECT_EQ(Fill(e, none), STATUS_SUCCESS);
  Drop(e);
}

// ---- Listeners and the end of an engine ------------------------------------------------

struct Heard {
  PVOID context, first, second;
  int calls = 0;
};

void Listener(PVOID context, PVOID first, PVOID second) {
  Heard* heard = static_cast<Heard*>(context);
  heard->context = context;
  heard->first = first;
  heard->second = second;
  ++heard->calls;
}

TEST_F(StreamEngine, StreamCallbackListenersHearWhatIsSentOnTheEnginesNamedObject) {
  Heard heard{};
  PVOID handle = nullptr;
  CStreamEngine* bare = Create<CStreamEngine>(ULONG{2});
  EXPECT_EQ(bare->RegisterStreamCallback(Listener, &heard, &handle), STATUS_UNSUCCESSFUL);
  Drop(bare);

  CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  EXPECT_EQ(e->RegisterStreamCallback(Listener, &heard, nullptr), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(e->RegisterStreamCallback(Listener, &heard, &handle), STATUS_SUCCESS);
  ASSERT_NE(handle, nullptr);
  // A listener elsewhere in the kernel opens the object by the engine's address.
  WCHAR name[49] = {};
  ASSERT_EQ(RtlStringCbPrintfW(name, sizeof(name), u"\\Callback\\StreamEngineAddr%p", static_cast<PSTREAMENGINE>(e)),
            STATUS_SUCCESS);
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  PCALLBACK_OBJECT object = nullptr;
  ASSERT_EQ(ExCreateCallback(&object, &attributes, FALSE, TRUE), STATUS_SUCCESS);
  ExNotifyCallback(object, reinterpret_cast<PVOID>(0x11), reinterpret_cast<PVOID>(0x22));
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.context, &heard);
  EXPECT_EQ(heard.first, reinterpret_cast<PVOID>(0x11));
  EXPECT_EQ(heard.second, reinterpret_cast<PVOID>(0x22));
  EXPECT_EQ(e->UnregisterStreamCallback(handle), STATUS_SUCCESS);
  ExNotifyCallback(object, nullptr, nullptr);
  EXPECT_EQ(heard.calls, 1);
  ObDereferenceObject(object);
  Drop(e);
}

// Waits (in real time) until `done` or the engine's destructor is asleep (a timer
// pending); false when neither happens within a second.
bool AsleepOrDone(std::size_t timersBefore, const std::atomic<bool>& done) {
  for (int i = 0; i < 5000; ++i) {
    if (done || platform::clock::PendingTimers() > timersBefore) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

TEST_F(StreamEngine, DestructorWaitsInFiftyMillisecondStepsUntilNoClientRecordIsListed) {
  struct Case {
    const char* list;
    NTSTATUS (CStreamEngine::*insert)(PVOID);
    PVOID (CStreamEngine::*remove)(PVOID);
  } const cases[] = {
      {"registered", &CStreamEngine::AppendStream, &CStreamEngine::RemoveAppendedStream},
      {"opened", &CStreamEngine::InsertAcquiredStream, &CStreamEngine::RemoveAcquiredStream},
      {"started", &CStreamEngine::InsertStreamB, &CStreamEngine::RemoveStreamB},
  };
  using platform::clock::kMillisecond;
  for (const Case& c : cases) {
    CStreamEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    STREAM_CLIENT_RECORD record{3, reinterpret_cast<PVOID>(0x3)};
    ASSERT_EQ((e->*c.insert)(&record), STATUS_SUCCESS) << c.list;
    const std::size_t timers = platform::clock::PendingTimers();
    std::atomic<bool> done{false};
    std::thread end([&] {
      Drop(e);
      done = true;
    });
    ASSERT_TRUE(AsleepOrDone(timers, done)) << c.list;
    // A destructor that does not wait has freed the engine by now: stop here rather
    // than touch it.
    if (done) {
      end.join();
      ADD_FAILURE() << c.list << ": the destructor returned with a record listed";
      continue;
    }
    // However long the record stays, the destructor keeps checking.
    for (int step = 0; step < 3; ++step) {
      platform::clock::Advance(50 * kMillisecond);
      ASSERT_TRUE(AsleepOrDone(timers, done)) << c.list;
      EXPECT_FALSE(done) << c.list;
    }
    // It is asleep since the last step; gone once the record is gone and the
    // 50 ms sleep is over, not before.
    EXPECT_EQ((e->*c.remove)(record.Registration), &record) << c.list;
    platform::clock::Advance(49 * kMillisecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(done) << c.list << ": checked again before 50 ms";
    platform::clock::Advance(1 * kMillisecond);
    end.join();
    EXPECT_TRUE(done) << c.list;
  }
}

}  // namespace
