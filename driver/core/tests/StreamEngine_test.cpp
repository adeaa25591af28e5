// The stream engine against fake units, stream controls and client objects: formats
// and their refusal, terminal types, the client lists and the packet pass.
#include <gtest/gtest.h>

#include <intrin.h>

#include <ntstrsafe.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StreamEngine.h"
#include "OnOffUnits.h"
#include "StreamEngineFakes.h"
#include "TerminalType.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "platform/clock.h"
#include "platform/testing.h"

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

// A client object: records every call and adds a constant to its buffers.
class FakeClient : public IStreamClient, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  FakeClient(PUNKNOWN outer, std::string name, std::vector<std::string>* log)
      : CUnknown(outer), name_(std::move(name)), log_(log) {}
  float add = 0.0f;
  NTSTATUS answer = STATUS_SUCCESS;
  size_t failAt = SIZE_MAX;  // the call (from 0) that answers STATUS_UNSUCCESSFUL
  std::vector<float* const*> seen;  // the channel array of every call
  STDMETHODIMP_(NTSTATUS) ClientSlot3() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ClientSlot4() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ClientSlot5() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ClientSlot6() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) RunSecond(const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) override {
    return Run("2", f, ch, n);
  }
  STDMETHODIMP_(NTSTATUS) RunFirst(const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) override {
    return Run("1", f, ch, n);
  }

 private:
  NTSTATUS Run(const char* list, const WAVEFORMATEXTENSIBLE* f, float* const* ch, ULONG n) {
    log_->push_back(name_ + list + ":" + std::to_string(n));
    seen.push_back(ch);
    if (seen.size() - 1 == failAt) return STATUS_UNSUCCESSFUL;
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
    *object = PVOID(static_cast<PSTREAMCLIENT>(this));
    static_cast<PUNKNOWN>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// The engine with its client lists in view, so that a test can read their order and
// the fixture can see a record left listed before the destructor waits for it.
class TestEngine : public CStreamEngine {
 public:
  using CStreamEngine::CStreamEngine;
  enum class List { kRegistered, kOpened, kStarted };
  std::vector<PVOID> Records(List which) {
    CObjectList* list = ListOf(which);
    std::vector<PVOID> out;
    PVOID pos = list ? list->GetHeadPosition() : nullptr;
    PVOID element = nullptr;
    while (list && list->GetNext(&pos, &element)) out.push_back(element);
    return out;
  }
  // Unlinks every record, so that the destructor does not wait for them.
  void ForgetRecords() {
    for (List which : {List::kRegistered, List::kOpened, List::kStarted}) {
      PVOID element = nullptr;
      while (ListOf(which) && ListOf(which)->RemoveHead(&element)) {
      }
    }
  }

 private:
  CObjectList* ListOf(List which) {
    return which == List::kRegistered ? m_RegisteredList : which == List::kOpened ? m_OpenedList : m_StartedList;
  }
};

ULONG RefCount(PUNKNOWN object) {
  object->AddRef();
  return object->Release();
}

class StreamEngine : public unit_test::PoolBalanced {
 protected:
  TestEngine* NewEngine(ULONG type) {
    TestEngine* e = Create<TestEngine>(ULONG{1});
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(e->Init(type, 0), STATUS_SUCCESS);
    EXPECT_EQ(e->AllocateBuffers(), STATUS_SUCCESS);
    return e;
  }
  // Drops the engine. A client record still listed would make its destructor wait on
  // virtual time that never moves: the test fails here and names the lists instead.
  static void End(TestEngine* e) {
    const size_t registered = e->Records(TestEngine::List::kRegistered).size();
    const size_t opened = e->Records(TestEngine::List::kOpened).size();
    const size_t started = e->Records(TestEngine::List::kStarted).size();
    if (registered + opened + started != 0) {
      ADD_FAILURE() << "client records left listed: " << registered << " registered, " << opened << " opened, "
                    << started << " started";
      e->ForgetRecords();
    }
    Drop(e);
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
  // The stream-control pass alone, as its callers run it.
  static NTSTATUS Controls(CStreamEngine* e, std::vector<UCHAR>& packet) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      status = e->ProcessPacketStreamControls(packet.data(), static_cast<ULONG>(packet.size()));
    });
    return status;
  }
};

TEST_F(StreamEngine, FormatsWhoseSizesDisagreeOrThatHaveTooManyChannelsAreRefused) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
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
  End(e);
}

TEST_F(StreamEngine, ValidateFormatComparesNoMoreThanBothRecordsHold) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  WAVEFORMATEX plain{};
  EXPECT_EQ(e->ValidateFormat(&plain), STATUS_NO_MATCH);
  const WAVEFORMATEXTENSIBLE listed = Extensible(2, 48000, 16);
  ASSERT_EQ(e->AddSupportFormat(&listed), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE wide = Extensible(6, 48000, 24);
  ASSERT_EQ(e->AddSupportFormat(&wide), STATUS_SUCCESS);

  // An extensible record claiming far more extra bytes than the listed one: its
  // cbSize (bytes 16 and 17) already differs, whatever the compare's length.
  WAVEFORMATEXTENSIBLE big = wide;
  big.Format.cbSize = 0xFFFF;
  EXPECT_EQ(e->ValidateFormat(&big.Format), STATUS_NO_MATCH);
  WAVEFORMATEXTENSIBLE same = wide;
  EXPECT_EQ(e->ValidateFormat(&same.Format), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&same, &wide, sizeof(same)), 0);

  // The compare covers min(18 + cbSize, 40) bytes: the caller's record holds no more,
  // and no listed record holds more than 40. Each caller record below lies in a pool
  // block of exactly its own size and agrees with a listed one over those bytes only.
  struct Case {
    const char* what;
    USHORT cbSize;
    ULONG callerBytes;  // the caller's block; bytes past the compare differ
  } const cases[] = {
      {"cbSize 0: 18 bytes", 0, 18},
      {"cbSize 6: 24 bytes, the sub-format differs", 6, 40},
      {"cbSize 22: all 40 bytes", 22, 40},
      {"cbSize 0xFFFF: 40 bytes, not past either record", 0xFFFF, 64},
  };
  WORD channels = 3;
  for (const Case& c : cases) {
    WAVEFORMATEXTENSIBLE f = Extensible(channels++, 44100, 16);
    f.Format.cbSize = c.cbSize;
    ASSERT_EQ(e->AddSupportFormat(&f), STATUS_SUCCESS) << c.what;
    auto* caller = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, c.callerBytes, 'tseT'));
    ASSERT_NE(caller, nullptr);
    std::memset(caller, 0x5A, c.callerBytes);
    std::memcpy(caller, &f, c.callerBytes < sizeof(f) ? c.callerBytes : sizeof(f));
    const ULONG compared = 18u + c.cbSize < 40u ? 18u + c.cbSize : 40u;
    if (compared < c.callerBytes && compared < sizeof(f)) caller[compared] ^= 0xFF;
    EXPECT_EQ(e->ValidateFormat(reinterpret_cast<PWAVEFORMATEX>(caller)), STATUS_SUCCESS) << c.what;
    // The last byte of the compared span changed is a mismatch (byte 15 where the
    // span ends with cbSize, which must keep its value).
    caller[compared == 18 ? 15 : compared - 1] ^= 0xFF;
    EXPECT_EQ(e->ValidateFormat(reinterpret_cast<PWAVEFORMATEX>(caller)), STATUS_NO_MATCH) << c.what;
    ExFreePoolWithTag(caller, 'tseT');
  }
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
  End(e);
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
    TestEngine* e = NewEngine(c.type);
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
    End(e);
  }
}

TEST_F(StreamEngine, CaptureTerminalTypeIsRecWithSeveralInputs) {
  struct Case {
    std::vector<ULONG> inputs;
    ULONG want;
  } const cases[] = {{{7}, 7}, {{7, 3}, 20}, {{7, 6}, 20}, {{0, 7, 0}, 7}, {{}, 0}};
  for (const auto& c : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_CAPTURE);
    ULONG id = 10;
    for (ULONG v : c.inputs) {
      FakeTerminal* t = Create<FakeTerminal>(id++, ULONG{UnitKindInputTerminal}, v);
      ASSERT_EQ(e->AddUnit(t), STATUS_SUCCESS);
      Drop(t);
    }
    EXPECT_EQ(e->GetTerminalType(), c.want);
    End(e);
  }
}

TEST_F(StreamEngine, RenderTerminalTypeIsAPinTypeUnitAtOnceElseTheLastOutputTerminal) {
  struct Unit {
    ULONG kind, value;
  };
  struct Case {
    const char* what;
    std::vector<Unit> units;
    ULONG want;
  } const cases[] = {
      {"last output terminal wins",
       {{UnitKindOutputTerminal, TerminalTypeSpeaker}, {UnitKindOutputTerminal, TerminalTypeHeadphones}},
       TerminalTypeHeadphones},
      {"last output terminal wins, other order",
       {{UnitKindOutputTerminal, TerminalTypeHeadphones}, {UnitKindOutputTerminal, TerminalTypeSpeaker}},
       TerminalTypeSpeaker},
      {"pin type before an output terminal",
       {{UnitKindTerminalType, TerminalTypeFrontHeadphones}, {UnitKindOutputTerminal, TerminalTypeSpeaker}},
       TerminalTypeFrontHeadphones},
      {"pin type between output terminals",
       {{UnitKindOutputTerminal, TerminalTypeSpeaker},
        {UnitKindTerminalType, TerminalTypeSpdif},
        {UnitKindOutputTerminal, TerminalTypeHeadphones}},
       TerminalTypeSpdif},
      {"the first pin type decides",
       {{UnitKindTerminalType, TerminalTypeHeadset}, {UnitKindTerminalType, TerminalTypeSpdif}},
       TerminalTypeHeadset},
      {"input terminals do not count", {{UnitKindInputTerminal, TerminalTypeMicrophone}}, 0},
      {"no units", {}, 0},
  };
  for (const auto& c : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    ULONG id = 20;
    for (const Unit& u : c.units) {
      FakeTerminal* t = Create<FakeTerminal>(id++, u.kind, u.value);
      ASSERT_EQ(e->AddUnit(t), STATUS_SUCCESS) << c.what;
      Drop(t);
    }
    EXPECT_EQ(e->GetTerminalType(), c.want) << c.what;
    End(e);
  }
}

TEST_F(StreamEngine, AnEngineWithoutListsAnswersWithoutTouchingThem) {
  TestEngine* e = Create<TestEngine>(ULONG{2});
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
  End(e);
}

TEST_F(StreamEngine, EveryAllocationFailureOfInitAndBuffersIsReportedAndLeavesNothing) {
  for (std::uint64_t nth = 1; nth < 40; ++nth) {
    TestEngine* e = Create<TestEngine>(ULONG{3});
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
    End(e);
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
    TestEngine* e = NewEngine(c.type);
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
    End(e);
  }
}

TEST_F(StreamEngine, NamesOfFiftyCharactersKeepFortyNine) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  std::u16string fifty(50, u'a'), fiftyOne(51, u'b');
  WCHAR out[50] = {};
  EXPECT_EQ(e->SetName(fifty.c_str()), STATUS_SUCCESS);
  EXPECT_EQ(e->GetName(out), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(out), std::u16string(49, u'a'));
  EXPECT_EQ(e->SetName(fiftyOne.c_str()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(e->GetName(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(e->GetBufferCount(), 10u);
  End(e);
}

TEST_F(StreamEngine, OpenedListRunsHighestKindFirstAndTheLatestOfEqualKinds) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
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
  End(e);
}

TEST_F(StreamEngine, AnOrderedInsertThatCannotAllocateLeavesTheListExactlyAsItWas) {
  // Into [kind 3, kind 1] of either ordered list, at the head, between, at the tail
  // and in front of an equal kind; every allocation of the insert is failed in turn.
  using List = TestEngine::List;
  struct Case {
    ULONG kind;
    int at;  // where it lands when the insert succeeds
  } const cases[] = {{5, 0}, {3, 0}, {2, 1}, {0, 2}};
  struct Target {
    const char* name;
    List list;
    NTSTATUS (CStreamEngine::*insert)(PVOID);
    PVOID (CStreamEngine::*remove)(PVOID);
  } const targets[] = {
      {"opened", List::kOpened, &CStreamEngine::InsertAcquiredStream, &CStreamEngine::RemoveAcquiredStream},
      {"started", List::kStarted, &CStreamEngine::InsertStreamB, &CStreamEngine::RemoveStreamB},
  };
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  STREAM_CLIENT_RECORD three{3, reinterpret_cast<PVOID>(0x3)}, one{1, reinterpret_cast<PVOID>(0x1)};
  for (const Target& t : targets) {
    ASSERT_EQ((e->*t.insert)(&three), STATUS_SUCCESS);
    ASSERT_EQ((e->*t.insert)(&one), STATUS_SUCCESS);
    const std::vector<PVOID> before = e->Records(t.list);
    ASSERT_EQ(before, (std::vector<PVOID>{&three, &one}));
    for (const Case& c : cases) {
      STREAM_CLIENT_RECORD fresh{c.kind, reinterpret_cast<PVOID>(0x99)};
      int failures = 0;
      for (std::uint64_t nth = 1; nth <= 4; ++nth) {
        const std::string what = std::string(t.name) + " kind " + std::to_string(c.kind) + " failing allocation " +
                                 std::to_string(nth);
        const std::uint64_t failed = km::test::PoolFailures();
        km::test::FailAllocation(nth);
        const NTSTATUS status = (e->*t.insert)(&fresh);
        const bool hit = km::test::PoolFailures() > failed;
        km::test::ClearPoolFailures();
        if (hit) {
          ++failures;
          EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << what;
          EXPECT_EQ(e->Records(t.list), before) << what;
          continue;
        }
        ASSERT_EQ(status, STATUS_SUCCESS) << what;
        std::vector<PVOID> want = before;
        want.insert(want.begin() + c.at, &fresh);
        EXPECT_EQ(e->Records(t.list), want) << what;
        EXPECT_EQ((e->*t.remove)(fresh.Registration), &fresh) << what;
      }
      EXPECT_GT(failures, 0) << t.name << " kind " << c.kind;
    }
    (e->*t.remove)(three.Registration);
    (e->*t.remove)(one.Registration);
  }
  End(e);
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
      TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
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
      End(e);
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
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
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
    End(e);
  }
}

TEST_F(StreamEngine, LongPacketsRunInChunksAndClientsRunSecondThenFirst) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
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
  End(e);
}

TEST_F(StreamEngine, FloatPacketsGoInterleavedToStreamControlsOnly) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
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
  End(e);
}

TEST_F(StreamEngine, PacketsTheFormatCannotCarryAreLeftUntouched) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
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
  End(e);
}

TEST_F(StreamEngine, FloatModeIsFlushToZeroAndNearestInsideAndRestoredOnEveryExit) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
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
  End(e);
}

TEST_F(StreamEngine, NoListenersMeansNoConversion) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 32);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet(64, 0xFF);
  packet[3] = 0x7F;
  const auto in = packet;
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in);
  std::vector<UCHAR> none;
  EXPECT_EQ(Fill(e, none), STATUS_SUCCESS);
  End(e);
}

SHORT SampleAt(const std::vector<UCHAR>& packet, size_t index) {
  SHORT v;
  std::memcpy(&v, &packet[index * 2], 2);
  return v;
}

TEST_F(StreamEngine, ChunksBeforeAFailingStepKeepTheirProcessedSamples) {
  // A 16-bit stereo packet of 1100 frames (chunks of 512, 512, 76) of silence; every
  // step adds 0.25 (8192). The step that fails in the second chunk leaves the first
  // chunk processed and the rest as it was.
  struct Case {
    const char* what;
    int failingStep;  // 0 stream control, 1 second client, 2 first client
  } const cases[] = {{"stream control", 0}, {"second client", 1}, {"first client", 2}};
  for (const auto& c : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    std::vector<std::string> log;
    FakeControl* control = Create<FakeControl>();
    FakeClient* second = Create<FakeClient>(std::string("b"), &log);
    FakeClient* first = Create<FakeClient>(std::string("a"), &log);
    ASSERT_EQ(e->AddStreamControl(control), STATUS_SUCCESS);
    ASSERT_EQ(e->AddClientB(second), STATUS_SUCCESS);
    ASSERT_EQ(e->AddClient(first), STATUS_SUCCESS);
    second->add = 0.25f;
    if (c.failingStep == 0) control->failAt = 1;
    if (c.failingStep == 1) second->failAt = 1;
    if (c.failingStep == 2) first->failAt = 1;
    const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
    ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
    std::vector<UCHAR> packet(1100 * 4, 0);
    EXPECT_EQ(Fill(e, packet), STATUS_UNSUCCESSFUL) << c.what;
    for (size_t i = 0; i < 1100 * 2; ++i) {
      ASSERT_EQ(SampleAt(packet, i), i < 512 * 2 ? 8192 : 0) << c.what << " sample " << i;
    }
    End(e);
    Drop(first);
    Drop(second);
    Drop(control);
  }

  // The stream-control pass alone stops the same way.
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  FakeControl* control = Create<FakeControl>();
  control->overwrite = true;
  control->value = 0.5f;
  ASSERT_EQ(e->AddStreamControl(control), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  control->failAt = 2;
  std::vector<UCHAR> packet(1100 * 4, 0);
  EXPECT_EQ(Controls(e, packet), STATUS_UNSUCCESSFUL);
  for (size_t i = 0; i < 1100 * 2; ++i) {
    ASSERT_EQ(SampleAt(packet, i), i < 1024 * 2 ? 16384 : 0) << "sample " << i;
  }
  End(e);
  Drop(control);
}

TEST_F(StreamEngine, StreamControlPassRunsControlsInChunksAndNoClient) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  std::vector<std::string> log;
  FakeControl* control = Create<FakeControl>();
  FakeClient* client = Create<FakeClient>(std::string("a"), &log);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  ASSERT_EQ(e->AddClient(client), STATUS_SUCCESS);
  ASSERT_EQ(e->AddClientB(client), STATUS_SUCCESS);
  // With no stream control there is nothing to do: success, the packet untouched and
  // the float mode never set.
  std::vector<UCHAR> packet = Ramp(1100 * 4, 5);
  const auto in = packet;
  EXPECT_EQ(Controls(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in);

  control->overwrite = true;
  control->value = 0.5f;
  ASSERT_EQ(e->AddStreamControl(control), STATUS_SUCCESS);
  const unsigned saved = _mm_getcsr();
  const unsigned caller = (saved & ~0xE000u) | 0x6000u;
  _mm_setcsr(caller);
  const NTSTATUS status = Controls(e, packet);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(after, caller);
  EXPECT_EQ(control->csr & 0xE000u, 0x8000u);
  EXPECT_EQ(control->frames, (std::vector<ULONG>{512, 512, 76}));
  for (size_t i = 0; i < 1100 * 2; ++i) ASSERT_EQ(SampleAt(packet, i), 16384) << i;
  EXPECT_TRUE(log.empty());
  // A remainder is refused before any control runs.
  control->frames.clear();
  std::vector<UCHAR> odd(4 * 10 + 2, 0);
  EXPECT_EQ(e->ProcessPacketStreamControls(odd.data(), static_cast<ULONG>(odd.size())), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(control->frames.empty());
  e->ReleaseAllClients();
  e->ReleaseAllClientsB();
  End(e);
  Drop(client);
  Drop(control);
}

TEST_F(StreamEngine, ClientsRunOnTheCallersBuffersWithAllFramesAtOnce) {
  struct Case {
    const char* what;
    NTSTATUS (CStreamEngine::*add)(PSTREAMCLIENT);
    NTSTATUS (CStreamEngine::*runOn)(float* const*, ULONG);
    const char* entry;  // which client entry runs: "1" first list, "2" second list
  } const cases[] = {
      {"first list", &CStreamEngine::AddClient, &CStreamEngine::RunFirstClientsOn, "1"},
      {"second list", &CStreamEngine::AddClientB, &CStreamEngine::RunSecondClientsOn, "2"},
  };
  constexpr ULONG kFrames = 1100;  // more than one chunk: not cut
  for (const auto& c : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    std::vector<std::string> log;
    FakeClient* a = Create<FakeClient>(std::string("a"), &log);
    FakeClient* b = Create<FakeClient>(std::string("b"), &log);
    a->add = 0.25f;
    b->add = 0.5f;
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kFrames, 0.0f));
    float* channels[2] = {buffers[0].data(), buffers[1].data()};
    const ULONG bytes = kFrames * 6;
    // An empty list has nothing to run, whatever the format.
    EXPECT_EQ((e->*c.runOn)(channels, bytes), STATUS_INVALID_DEVICE_STATE) << c.what;
    const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 24);
    ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
    EXPECT_EQ((e->*c.runOn)(channels, bytes), STATUS_SUCCESS) << c.what;
    ASSERT_EQ((e->*c.add)(a), STATUS_SUCCESS);
    ASSERT_EQ((e->*c.add)(b), STATUS_SUCCESS);

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const unsigned saved = _mm_getcsr();
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      status = (e->*c.runOn)(channels, bytes);
    });
    EXPECT_EQ(_mm_getcsr(), saved) << c.what;
    EXPECT_EQ(status, STATUS_SUCCESS) << c.what;
    const std::string n = ":" + std::to_string(kFrames);
    EXPECT_EQ(log, (std::vector<std::string>{std::string("a") + c.entry + n, std::string("b") + c.entry + n}))
        << c.what;
    EXPECT_EQ(a->seen, (std::vector<float* const*>{channels})) << c.what;
    for (const auto& ch : buffers) EXPECT_EQ(ch, std::vector<float>(kFrames, 0.75f)) << c.what;

    // The first failure stops the list; a remainder or a float format runs nobody.
    log.clear();
    a->failAt = 1;
    EXPECT_EQ((e->*c.runOn)(channels, bytes), STATUS_UNSUCCESSFUL) << c.what;
    EXPECT_EQ(log, (std::vector<std::string>{std::string("a") + c.entry + n})) << c.what;
    log.clear();
    EXPECT_EQ((e->*c.runOn)(channels, bytes + 3), STATUS_UNSUCCESSFUL) << c.what;
    const WAVEFORMATEXTENSIBLE flt = Extensible(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT);
    ASSERT_EQ(e->SetCurrentFormat(&flt), STATUS_SUCCESS);
    EXPECT_EQ((e->*c.runOn)(channels, kFrames * 8), STATUS_SUCCESS) << c.what;
    EXPECT_TRUE(log.empty()) << c.what;
    e->ReleaseAllClients();
    e->ReleaseAllClientsB();
    End(e);
    Drop(a);
    Drop(b);
  }
}

TEST_F(StreamEngine, ReleasingAllClientsEmptiesOneListAndDropsItsReferences) {
  struct Case {
    const char* what;
    void (CStreamEngine::*releaseAll)();
    NTSTATUS (CStreamEngine::*remove)(PSTREAMCLIENT);
    bool firstEmptied;
  } const cases[] = {
      {"first list", &CStreamEngine::ReleaseAllClients, &CStreamEngine::RemoveClient, true},
      {"second list", &CStreamEngine::ReleaseAllClientsB, &CStreamEngine::RemoveClientB, false},
  };
  for (const auto& c : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    std::vector<std::string> log;
    FakeClient* a = Create<FakeClient>(std::string("a"), &log);
    FakeClient* b = Create<FakeClient>(std::string("b"), &log);
    FakeClient* other = Create<FakeClient>(std::string("o"), &log);
    PSTREAMCLIENT emptied[] = {a, b};
    for (PSTREAMCLIENT client : emptied) {
      ASSERT_EQ(c.firstEmptied ? e->AddClient(client) : e->AddClientB(client), STATUS_SUCCESS);
    }
    ASSERT_EQ(c.firstEmptied ? e->AddClientB(other) : e->AddClient(other), STATUS_SUCCESS);
    EXPECT_EQ(RefCount(a), 2u) << c.what;
    (e->*c.releaseAll)();
    EXPECT_EQ(RefCount(a), 1u) << c.what;
    EXPECT_EQ(RefCount(b), 1u) << c.what;
    EXPECT_EQ(RefCount(other), 2u) << c.what << ": the other list keeps its clients";
    EXPECT_EQ((e->*c.remove)(a), STATUS_UNSUCCESSFUL) << c.what;
    (e->*c.releaseAll)();  // an empty list: nothing to do
    const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
    ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
    std::vector<UCHAR> packet(64);
    EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
    EXPECT_EQ(log, (std::vector<std::string>{c.firstEmptied ? "o2:16" : "o1:16"})) << c.what;
    End(e);
    EXPECT_EQ(RefCount(other), 1u) << c.what << ": the destructor releases the rest";
    Drop(a);
    Drop(b);
    Drop(other);
  }
}

TEST_F(StreamEngine, AStreamMuteAddedAsAUnitSilencesThePacketPath) {
  // The unit's stream-control face goes on the stream-control list with AddUnit; both
  // packet passes then run it.
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  CStreamMuteUnit* mute = Create<CStreamMuteUnit>(ULONG{9});
  ASSERT_EQ(static_cast<PONOFFCONTROL>(mute)->Init(1, 1), STATUS_SUCCESS);
  ASSERT_EQ(e->AddUnit(mute), STATUS_SUCCESS);
  EXPECT_EQ(e->GetUnitCount(), 1u);
  EXPECT_EQ(RefCount(static_cast<PAUDIOUNIT>(mute)), 3u) << "the unit list and the stream-control list hold one each";
  const WAVEFORMATEXTENSIBLE f = Extensible(6, 48000, 24);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  std::vector<UCHAR> packet = Ramp(600 * 18, 9);
  const auto in = packet;
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, in) << "not muted: 24-bit samples come back unchanged";
  ASSERT_EQ(mute->SetChannelValue(0, 1), STATUS_SUCCESS);
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, std::vector<UCHAR>(in.size(), 0));
  packet = in;
  EXPECT_EQ(Controls(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, std::vector<UCHAR>(in.size(), 0));
  End(e);
  EXPECT_EQ(RefCount(static_cast<PAUDIOUNIT>(mute)), 1u);
  Drop(mute);
}

TEST_F(StreamEngine, APassWithAChannelBufferMissingIsRefusedAndTouchesNothing) {
  // AllocateBuffers makes the interleave buffer, the pointer array, then channels 0
  // to 7; failing the seventh allocation leaves channels 4 to 7 missing. A caller
  // that ignores the failure must not get a pass that writes through them.
  TestEngine* e = Create<TestEngine>(ULONG{1});
  ASSERT_EQ(e->Init(STREAM_ENGINE_RENDER, 0), STATUS_SUCCESS);
  km::test::FailAllocation(7);
  EXPECT_EQ(e->AllocateBuffers(), STATUS_INSUFFICIENT_RESOURCES);
  km::test::ClearPoolFailures();
  CStreamMuteUnit* mute = Create<CStreamMuteUnit>(ULONG{9});
  ASSERT_EQ(static_cast<PONOFFCONTROL>(mute)->Init(1, 1), STATUS_SUCCESS);
  ASSERT_EQ(mute->SetChannelValue(0, 1), STATUS_SUCCESS);
  ASSERT_EQ(e->AddUnit(mute), STATUS_SUCCESS);

  const WAVEFORMATEXTENSIBLE six = Extensible(6, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&six), STATUS_SUCCESS);
  std::vector<UCHAR> packet = Ramp(100 * 12, 4);
  const auto in = packet;
  EXPECT_EQ(Fill(e, packet), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(packet, in);
  EXPECT_EQ(Controls(e, packet), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(packet, in);
  // Four channels have their buffers.
  const WAVEFORMATEXTENSIBLE four = Extensible(4, 48000, 16);
  ASSERT_EQ(e->SetCurrentFormat(&four), STATUS_SUCCESS);
  std::vector<UCHAR> small = Ramp(100 * 8, 4);
  EXPECT_EQ(Fill(e, small), STATUS_SUCCESS);
  EXPECT_EQ(small, std::vector<UCHAR>(small.size(), 0));
  // Once the buffers are complete, six channels run too.
  ASSERT_EQ(e->AllocateBuffers(), STATUS_SUCCESS);
  ASSERT_EQ(e->SetCurrentFormat(&six), STATUS_SUCCESS);
  EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS);
  EXPECT_EQ(packet, std::vector<UCHAR>(in.size(), 0));
  End(e);
  Drop(mute);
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

  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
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
  End(e);
}

TEST_F(StreamEngine, PageableOperationsStopAtDispatchLevelAndThePacketPassDoesNot) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  const WAVEFORMATEXTENSIBLE f = Extensible(2, 48000, 16);
  ASSERT_EQ(e->AddSupportFormat(&f), STATUS_SUCCESS);
  ASSERT_EQ(e->SetCurrentFormat(&f), STATUS_SUCCESS);
  WAVEFORMATEXTENSIBLE copy = f;
  struct Case {
    const char* what;
    std::function<void()> call;
  } const pageable[] = {
      {"GetTerminalType", [&] { e->GetTerminalType(); }},
      {"ValidateFormat", [&] { e->ValidateFormat(&copy.Format); }},
      {"GetSupportFormat", [&] { e->GetSupportFormat(0, &copy); }},
      {"SetName", [&] { e->SetName(u"x"); }},
  };
  for (const Case& c : pageable) {
    EXPECT_STOP("pageable code at raised IRQL", km::test::AtIrql(DISPATCH_LEVEL, c.call)) << c.what;
  }
  FakeControl* control = Create<FakeControl>();
  ASSERT_EQ(e->AddStreamControl(control), STATUS_SUCCESS);
  std::vector<UCHAR> packet(64);
  EXPECT_EQ(platform::testing::StopRule([&] { EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS); }), "");
  EXPECT_EQ(platform::testing::StopRule([&] { EXPECT_EQ(Controls(e, packet), STATUS_SUCCESS); }), "");
  End(e);
  Drop(control);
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
    TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
    STREAM_CLIENT_RECORD record{3, reinterpret_cast<PVOID>(0x3)};
    ASSERT_EQ((e->*c.insert)(&record), STATUS_SUCCESS) << c.list;
    const std::size_t timers = platform::clock::PendingTimers();
    unit_test::SystemThread end([e] { Drop(e); });
    // Asleep: its delay is a pending timer of the virtual clock.
    auto asleepOrEnded = [&] { return end.Ended() || platform::clock::PendingTimers() > timers; };
    ASSERT_TRUE(unit_test::Eventually(asleepOrEnded)) << c.list;
    // A destructor that does not wait has freed the engine by now: stop here rather
    // than touch it.
    if (end.Ended()) {
      ADD_FAILURE() << c.list << ": the destructor returned with a record listed";
      continue;
    }
    // However long the record stays, the destructor keeps checking.
    for (int step = 0; step < 3; ++step) {
      platform::clock::Advance(50 * kMillisecond);
      ASSERT_TRUE(unit_test::Eventually(asleepOrEnded)) << c.list;
      EXPECT_FALSE(end.Ended()) << c.list;
    }
    // Asleep since the last step: gone once the record is gone and its sleep of 50 ms
    // (ending on the clock tick at or after it) is over, not before. Until its timer
    // runs the thread cannot have woken, so "not yet" needs no waiting.
    EXPECT_EQ((e->*c.remove)(record.Registration), &record) << c.list;
    platform::clock::Advance(49 * kMillisecond);
    EXPECT_FALSE(end.Ended()) << c.list << ": checked again before 50 ms";
    for (int ms = 50; ms <= 50 + 16 && !end.Ended(); ++ms) {
      platform::clock::Advance(1 * kMillisecond);
      ASSERT_TRUE(unit_test::Eventually(asleepOrEnded)) << c.list;
    }
    EXPECT_TRUE(end.Ended()) << c.list << ": still waiting a clock tick after 50 ms";
    // Let a late destructor finish rather than hang on the join.
    for (int step = 0; step < 20 && !end.Ended(); ++step) {
      platform::clock::Advance(50 * kMillisecond);
      unit_test::Eventually(asleepOrEnded);
    }
  }
}

}  // namespace
