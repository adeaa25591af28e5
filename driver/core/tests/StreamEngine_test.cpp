// The stream engine against fake units, stream controls and client objects: formats
// and their refusal, terminal types, the client lists, listeners and the end of an engine.

#include "StreamEngineFixture.h"

namespace {

using namespace stream_engine_test;

// Each row changes a fresh stereo, 48000 Hz, 16-bit record, whose block align is 2 * 16 / 8 = 4
// and whose byte rate is 48000 * 4 = 192000. AddSupportFormat and SetCurrentFormat get the same
// record and must give the same verdict, so a format that cannot be listed cannot become current
// either.
TEST_F(StreamEngine, FormatsWhoseSizesDisagreeOrThatHaveTooManyChannelsAreRefused) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  // Rows that zero the channels or the rate also zero the sizes derived from them, so the record
  // still agrees with itself and only the zero can be the reason for refusal. The 12-bit row
  // leaves block align at 4, although 2 * 12 / 8 is 3.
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
  // Two rows succeed, the unchanged one and the one with eight channels, so the count must be 2. A
  // higher count would mean that a refused format was stored or that SetCurrentFormat also adds to
  // the list.
  EXPECT_EQ(e->GetNumOfSupportFormat(), listed);
  End(e);
}

// Extensible records are matched byte by byte over a bounded length, while a plain PCM record is
// matched by its fields and then completed in place. The test covers the empty list first, then
// the length of the compare, then the PCM path.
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
  // A successful match on an extensible record must leave the caller's bytes as they were; only
  // the plain PCM path further down writes to the record.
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
  // Channel counts 3 to 6 at 44100 Hz keep the new entries apart from each other and from the
  // 48000 Hz ones, so a caller record can match only the entry added in its own pass.
  WORD channels = 3;
  for (const Case& c : cases) {
    WAVEFORMATEXTENSIBLE f = Extensible(channels++, 44100, 16);
    f.Format.cbSize = c.cbSize;
    ASSERT_EQ(e->AddSupportFormat(&f), STATUS_SUCCESS) << c.what;
    // The block has exactly callerBytes bytes, so with cbSize 0 a compare longer than 18 bytes
    // would read past its end. A full WAVEFORMATEXTENSIBLE on the stack would hide that.
    auto* caller = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, c.callerBytes, 'tseT'));
    ASSERT_NE(caller, nullptr);
    std::memset(caller, 0x5A, c.callerBytes);
    // At most 40 bytes are copied. In the 64-byte block, bytes 40 to 63 keep the 0x5A fill, which
    // no listed record contains at that place.
    std::memcpy(caller, &f, c.callerBytes < sizeof(f) ? c.callerBytes : sizeof(f));
    // The four rows give 18, 24, 40 and 40. In the last one 18 + 65535 is 65553, computed in 32
    // bits so that it cannot wrap to a small number, and is then cut to 40.
    const ULONG compared = 18u + c.cbSize < 40u ? 18u + c.cbSize : 40u;
    // Only the 24-byte row gets here with something to flip: byte 24 is the first byte of the
    // sub-format, just past the compare. The match expected next shows that this byte is not
    // looked at.
    if (compared < c.callerBytes && compared < sizeof(f)) caller[compared] ^= 0xFF;
    EXPECT_EQ(e->ValidateFormat(reinterpret_cast<PWAVEFORMATEX>(caller)), STATUS_SUCCESS) << c.what;
    // The last byte of the compared span changed is a mismatch (byte 15 where the
    // span ends with cbSize, which must keep its value).
    caller[compared == 18 ? 15 : compared - 1] ^= 0xFF;
    EXPECT_EQ(e->ValidateFormat(reinterpret_cast<PWAVEFORMATEX>(caller)), STATUS_NO_MATCH) << c.what;
    ExFreePoolWithTag(caller, 'tseT');
  }
  // Channels and sample size equal those of the first listed format and only the rate differs, so
  // a match on part of the fields would show up here.
  WAVEFORMATEXTENSIBLE other = Extensible(2, 96000, 16);
  EXPECT_EQ(e->ValidateFormat(&other.Format), STATUS_NO_MATCH);

  // A plain PCM record takes byte rate and block align from the listed one.
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = 2;
  pcm.nSamplesPerSec = 48000;
  pcm.wBitsPerSample = 16;
  // A stray cbSize must neither prevent the match nor survive it: the record comes back with 0, as
  // a plain PCM record has no extra bytes.
  pcm.cbSize = 7;
  EXPECT_EQ(e->ValidateFormat(&pcm), STATUS_SUCCESS);
  EXPECT_EQ(pcm.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(pcm.nBlockAlign, 4);
  EXPECT_EQ(pcm.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(pcm.cbSize, 0);
  // This copy is taken after the PCM call filled in the sizes, so it differs from an accepted
  // record in its tag alone. The completion from a listed format is therefore tied to the PCM tag.
  WAVEFORMATEX flt = pcm;
  flt.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  EXPECT_EQ(e->ValidateFormat(&flt), STATUS_NO_MATCH);
  End(e);
}

// The terminal type narrows what a render engine offers without removing anything from its list.
// Headphones with {2, 6, 2} offer 2 of 3 formats but still offer a lone 6-channel one, whereas
// S/PDIF with {6} offers none. A speaker offers both of its formats, and on a capture engine
// S/PDIF keeps its 6-channel format.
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
    // Indexes run over the offered formats, not the listed ones. With {2, 6, 2} on headphones, 0
    // and 1 succeed and 2 is refused although three formats were added.
    EXPECT_EQ(e->GetSupportFormat(c.offered, &out), STATUS_INVALID_PARAMETER);
    Drop(t);
    End(e);
  }
}

// One non-zero input type is returned as it is, and two of them give 20 whatever they are. Zero
// types are passed over, so {0, 7, 0} still gives 7, and an engine without inputs gives 0.
TEST_F(StreamEngine, CaptureTerminalTypeIsRecWithSeveralInputs) {
  struct Case {
    std::vector<ULONG> inputs;
    ULONG want;
  } const cases[] = {{{7}, 7}, {{7, 3}, 20}, {{7, 6}, 20}, {{0, 7, 0}, 7}, {{}, 0}};
  for (const auto& c : cases) {
    TestEngine* e = NewEngine(STREAM_ENGINE_CAPTURE);
    // Ids must differ within an engine, because AddUnit reports success for an id it already has
    // without listing the unit again; the second input would then silently be missing.
    ULONG id = 10;
    for (ULONG v : c.inputs) {
      FakeTerminal* t = Create<FakeTerminal>(id++, ULONG{UnitKindInputTerminal}, v);
      ASSERT_EQ(e->AddUnit(t), STATUS_SUCCESS);
      // The test lets go of its reference before the type is asked for, so GetTerminalType depends
      // on the engine keeping its own reference from AddUnit.
      Drop(t);
    }
    EXPECT_EQ(e->GetTerminalType(), c.want);
    End(e);
  }
}

// Units count in the order they were added. A later output terminal replaces an earlier one, but
// the first unit of kind UnitKindTerminalType settles the answer: speaker, S/PDIF pin type,
// headphones gives S/PDIF. Moving units around in the list therefore changes the result.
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

// The engine is created directly and Init is never called, so its lists do not exist. Queries must
// answer with a status, a zero count or no match instead of following a null list.
TEST_F(StreamEngine, AnEngineWithoutListsAnswersWithoutTouchingThem) {
  TestEngine* e = Create<TestEngine>(ULONG{2});
  ASSERT_NE(e, nullptr);
  // The status comes back where a code is expected: it never indexes a name table.
  const ULONG code = e->GetTerminalType();
  // GetTerminalType returns codes and failures through the same ULONG. STATUS_UNSUCCESSFUL is
  // 0xC0000001, far above TERMINAL_TYPE_COUNT, so a caller can tell them apart by a range check
  // before using the value as an index.
  EXPECT_EQ(code, static_cast<ULONG>(STATUS_UNSUCCESSFUL));
  EXPECT_GE(code, static_cast<ULONG>(TERMINAL_TYPE_COUNT));
  EXPECT_EQ(EndpointKindName(code), nullptr);
  EXPECT_EQ(e->GetNumOfSupportFormat(), 0u);
  WAVEFORMATEXTENSIBLE f{};
  EXPECT_EQ(e->GetSupportFormat(0, &f), STATUS_UNSUCCESSFUL);
  PAUDIOUNIT unit = nullptr;
  EXPECT_EQ(e->GetUnit(0, &unit), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(e->GetUnitCount(), 0u);
  // This format is valid, so the refusal below comes from the absent list and not from the format
  // checks, which would give STATUS_INVALID_PARAMETER.
  f = Extensible(2, 48000, 16);
  EXPECT_EQ(e->ValidateFormat(&f.Format), STATUS_NO_MATCH);
  EXPECT_EQ(e->AddSupportFormat(&f), STATUS_INSUFFICIENT_RESOURCES);
  End(e);
}

TEST_F(StreamEngine, EveryAllocationFailureOfInitAndBuffersIsReportedAndLeavesNothing) {
  // Each pass fails one allocation later than the pass before. Once nth exceeds the number of
  // allocations made, nothing fails, the sequence succeeds and the loop ends; 40 only bounds the
  // loop.
  for (std::uint64_t nth = 1; nth < 40; ++nth) {
    TestEngine* e = Create<TestEngine>(ULONG{3});
    ASSERT_NE(e, nullptr);
    const std::uint64_t failuresBefore = km::test::PoolFailures();
    km::test::FailAllocation(nth);
    NTSTATUS status = e->Init(STREAM_ENGINE_CAPTURE, 0);
    if (NT_SUCCESS(status)) status = e->AllocateBuffers();
    const bool failed = km::test::PoolFailures() > failuresBefore;
    // An injected failure that was not reached would otherwise stay armed and hit an allocation in
    // the teardown or in the next pass.
    km::test::ClearPoolFailures();
    // This checks both directions: a failed allocation must not be reported as success, and an
    // error without a failed allocation is wrong too.
    EXPECT_EQ(NT_SUCCESS(status), !failed) << nth;
    if (NT_SUCCESS(status)) {
      EXPECT_EQ(e->GetBufferCount(), 5u);
    }
    // The engine is also ended after a partial Init or AllocateBuffers, so its teardown has to
    // cope with members that were never set up.
    End(e);
    if (!failed) break;
  }
}

// This creator fails on every call. It gives SetPortInfo a non-null function, and an unplugged
// UpdateMiniport that still returns success cannot have depended on creating a miniport.
NTSTATUS NoMiniport(PUNKNOWN*, REFCLSID, PUNKNOWN, POOL_TYPE, ULONG) { return STATUS_UNSUCCESSFUL; }

// One connected jack record is enough, so {0, 1} is plugged and {0, 0} is not. A speaker without
// jack records counts as plugged. Type 0 does not, which also covers a render engine that has only
// an input terminal, since input terminals do not decide its type.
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
      // The other rows skip this call: with a jack plugged, UpdateMiniport would have to install
      // something, and neither a port nor a working creator is available here.
      EXPECT_EQ(e->UpdateMiniport(nullptr, nullptr, nullptr), STATUS_SUCCESS);
    }
    EXPECT_EQ(e->RemoveMiniport(nullptr, nullptr, nullptr), STATUS_SUCCESS);
    Drop(t);
    End(e);
  }
}

// The buffer holds 50 characters including the terminator. A name of 50 is accepted and loses its
// last character, while one of 51 is refused outright instead of being cut.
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

// Inserting kinds 3 (a), 5, 3 (b) and 1 must give five, b, a, low: a new record goes in front of
// those with an equal kind. Both ordered lists are held to the same rule.
TEST_F(StreamEngine, OpenedListRunsHighestKindFirstAndTheLatestOfEqualKinds) {
  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  STREAM_CLIENT_RECORD a{3, reinterpret_cast<PVOID>(0xA)}, five{5, reinterpret_cast<PVOID>(0x5)},
      b{3, reinterpret_cast<PVOID>(0xB)}, low{1, reinterpret_cast<PVOID>(0x1)};
  // The same four records sit in both lists at once, and the first list is emptied before the
  // second is read. Membership in one list must therefore not disturb the other.
  for (auto insert : {&CStreamEngine::InsertAcquiredStream, &CStreamEngine::InsertStreamB}) {
    EXPECT_EQ((e->*insert)(&a), STATUS_SUCCESS);
    EXPECT_EQ((e->*insert)(&five), STATUS_SUCCESS);
    EXPECT_EQ((e->*insert)(&b), STATUS_SUCCESS);
    EXPECT_EQ((e->*insert)(&low), STATUS_SUCCESS);
  }
  std::vector<PVOID> order;
  while (PVOID head = e->GetHeadOfAcquiredStream()) {
    order.push_back(head);
    // Lookup and removal use the Registration value as the key and return the record itself. If
    // removal did nothing, the head would never change and this loop would not end.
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
  // The record is now only in the list filled by AppendStream, and FindAcquiredStream finds it
  // there. That is a different list from the one InsertAcquiredStream fills, despite the similar
  // names.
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
    // Positions in [3, 1]: kind 5 goes to 0, kind 3 also to 0 because it precedes its equal, kind
    // 2 to 1 between the two, and kind 0 to 2 at the tail.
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
      // While nth falls within the allocations of the insert, the insert must fail and change
      // nothing. Beyond them it succeeds, and the same loop then checks where the record landed.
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
        // The record is taken out again so that the next attempt starts from the same two entries;
        // otherwise the comparison with the earlier contents would no longer hold.
        EXPECT_EQ((e->*t.remove)(fresh.Registration), &fresh) << what;
      }
      // Without this the case would pass even if no injected failure had ever reached the insert,
      // and the rollback would not have been tested.
      EXPECT_GT(failures, 0) << t.name << " kind " << c.kind;
    }
    (e->*t.remove)(three.Registration);
    (e->*t.remove)(one.Registration);
  }
  End(e);
}

// ---- Listeners and the end of an engine ------------------------------------------------

struct Heard {
  PVOID context, first, second;
  int calls = 0;
};

// The context is both the place to write to and a value under test: it is stored so that the test
// can see that the pointer given at registration came back unchanged.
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
  // This engine has had no Init, so there is no callback object to register with, and registration
  // must fail even though the arguments are valid.
  CStreamEngine* bare = Create<CStreamEngine>(ULONG{2});
  EXPECT_EQ(bare->RegisterStreamCallback(Listener, &heard, &handle), STATUS_UNSUCCESSFUL);
  Drop(bare);

  TestEngine* e = NewEngine(STREAM_ENGINE_RENDER);
  EXPECT_EQ(e->RegisterStreamCallback(Listener, &heard, nullptr), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(e->RegisterStreamCallback(Listener, &heard, &handle), STATUS_SUCCESS);
  ASSERT_NE(handle, nullptr);
  // A listener elsewhere in the kernel opens the object by the engine's address.
  WCHAR name[49] = {};
  // The cast matters because a base class pointer may differ from the TestEngine pointer, and the
  // name is built from the PSTREAMENGINE address. The prefix has 26 characters and a 64-bit %p
  // adds 16, so with the terminator 43 of the 49 places are used.
  ASSERT_EQ(RtlStringCbPrintfW(name, sizeof(name), u"\\Callback\\StreamEngineAddr%p", static_cast<PSTREAMENGINE>(e)),
            STATUS_SUCCESS);
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  PCALLBACK_OBJECT object = nullptr;
  // With Create set to FALSE the call only opens an existing object, so success proves that the
  // engine made it under this name. The call also returns a reference, which the test has to give
  // back.
  ASSERT_EQ(ExCreateCallback(&object, &attributes, FALSE, TRUE), STATUS_SUCCESS);
  ExNotifyCallback(object, reinterpret_cast<PVOID>(0x11), reinterpret_cast<PVOID>(0x22));
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.context, &heard);
  EXPECT_EQ(heard.first, reinterpret_cast<PVOID>(0x11));
  EXPECT_EQ(heard.second, reinterpret_cast<PVOID>(0x22));
  EXPECT_EQ(e->UnregisterStreamCallback(handle), STATUS_SUCCESS);
  // The object is still alive through the test's own reference, so the unchanged call count shows
  // that the listener was removed and not merely that the object had gone.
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
  // GetSupportFormat writes into the record it is given, so the calls work on a copy and leave the
  // original format constant.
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
    // Stopping is the expected result here: the pageable check has to fire before the operation
    // does its work, and a call that simply returned would fail the test.
    EXPECT_STOP("pageable code at raised IRQL", km::test::AtIrql(DISPATCH_LEVEL, c.call)) << c.what;
  }
  FakeControl* control = Create<FakeControl>();
  ASSERT_EQ(e->AddStreamControl(control), STATUS_SUCCESS);
  std::vector<UCHAR> packet(64);
  // StopRule returns the text of the rule that stopped the call, so an empty string means that the
  // packet step ran through without one.
  EXPECT_EQ(platform::testing::StopRule([&] { EXPECT_EQ(Fill(e, packet), STATUS_SUCCESS); }), "");
  EXPECT_EQ(platform::testing::StopRule([&] { EXPECT_EQ(Controls(e, packet), STATUS_SUCCESS); }), "");
  End(e);
  Drop(control);
}

// A client record in any of the three lists must hold back the destructor. The test runs it
// against a virtual clock, so the length of each sleep can be checked exactly without real
// waiting.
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
    // The count is taken before the thread starts, so that one more pending timer can only be the
    // destructor going to sleep.
    const std::size_t timers = platform::clock::PendingTimers();
    // The destructor blocks while a record is listed, so it runs on its own thread and leaves this
    // one free to move the clock and remove the record.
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
    // The clock stands at 49 ms, so the first pass reaches 50 and the last one 66. Going one
    // millisecond at a time lets the thread react between steps and stops as soon as it has ended.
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
