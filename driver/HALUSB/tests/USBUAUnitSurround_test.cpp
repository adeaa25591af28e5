// The surround-headphone effect units: their set-up from the engine's defaults and
// the saved settings, the parameter setter's table, the Rowan switch unit's flag mode
// and on/off, a set-up that fails (audio passes through), the settings across a
// re-plug, the family's creator, and parameter changes racing the packet path.
#include <atomic>

#include "StreamEngine.h"
#include "SurroundUnitFixture.h"
#include "USBUAUnitSurroundFamily.h"

// Its own namespace, so that its helpers share a unity batch with other sources'.
namespace usbuaunit_surround_test {
namespace {

using namespace surround_test;
using km::test::MakeTag;

// Reads both parameters in one call. The buffer starts at -7, a value no test here sets, so a
// getter that reports success without writing shows up in the comparison.
std::vector<LONG> Params(CUSB20ZorvSurroundHeadPhoneUnit* unit) {
  LONG values[2] = {-7, -7};
  EXPECT_EQ(unit->GetParamValue(0, 2, values), STATUS_SUCCESS);
  return {values[0], values[1]};
}

class SurroundUnit : public SurroundUnitFixture {};

TEST_F(SurroundUnit, StartsFromTheEngineDefaultsWithTheSavedValuesOverThem) {
  struct Case {
    const char* label;
    // An empty optional leaves the value out of the registry, which is not the same as saving 0:
    // the third row saves type 0 and gets 0, while the first saves nothing and gets the default 1.
    std::optional<ULONG> type;
    std::optional<ULONG> flag;
    std::vector<LONG> params;
  } const cases[] = {
      {"nothing saved: type 1, flag 0", std::nullopt, std::nullopt, {1, 0}},
      {"both saved", 2, 1, {2, 1}},
      {"the type alone", 0, std::nullopt, {0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // The reset has to come before Make, which reads the saved values during set-up. Without it
    // the second row's flag 1 would still be there for the third row, which expects flag 0.
    km::io::test::ResetRegistry();
    // The setting's name ends in the parameter index: _0 holds the type and _1 the flag.
    if (k.type) SaveSetting32(u"Unit05_0", *k.type);
    if (k.flag) SaveSetting32(u"Unit05_1", *k.flag);
    ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
    EXPECT_EQ(Params(unit_), k.params);
    const CSurroundHeadphoneEngine* e = unit_->Engine();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetEnable(), 1);
    EXPECT_EQ(e->GetMode(), 0);
    EXPECT_EQ(e->GetRoom(), 5);
    EXPECT_EQ(e->GetNormalType(), k.params[0]);
    EXPECT_EQ(e->GetNormalFlag(), k.params[1]);
    // The unit has one flag parameter, and the engine gets it twice, as the normal and the
    // alternate flag.
    EXPECT_EQ(e->GetAltFlag(), k.params[1]);
    GUID id = {};
    ULONG count = 0;
    EXPECT_EQ(unit_->GetEffectId(&id), STATUS_SUCCESS);
    EXPECT_TRUE(IsEqualGUID(id, EFFECT_ID_SURROUND_HEADPHONE));
    EXPECT_EQ(unit_->GetParamCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unit_->GetUnitType(), ULONG(UnitKindEffect));
  }
}

// Each row starts from a fresh unit at the defaults {type 1, flag 0}. Only the last
// value decides the result; an accepted call keeps and saves every value given.
TEST_F(SurroundUnit, SetParamValueTable) {
  struct Case {
    const char* label;
    ULONG first;
    std::vector<LONG> values;
    NTSTATUS status;
    std::vector<LONG> params;
    // The engine's values have their own columns because they can differ from what the unit keeps:
    // {5, 1} is stored whole yet leaves the engine at type 1, and a flag of 9 is stored as 9 but
    // reaches the engine as 1.
    LONG engineType;
    LONG engineFlag;
  } const cases[] = {
      {"type 5 with a flag: kept, engine untouched", 0, {5, 1}, STATUS_SUCCESS, {5, 1}, 1, 1},
      {"type 5 alone refused", 0, {5}, STATUS_INVALID_PARAMETER, {1, 0}, 1, 0},
      {"type 2", 0, {2}, STATUS_SUCCESS, {2, 0}, 2, 0},
      {"type 0 and flag 0", 0, {0, 0}, STATUS_SUCCESS, {0, 0}, 0, 0},
      {"the current type", 0, {1}, STATUS_SUCCESS, {1, 0}, 1, 0},
      {"a negative type", 0, {-1}, STATUS_INVALID_PARAMETER, {1, 0}, 1, 0},
      {"flag 1", 1, {1}, STATUS_SUCCESS, {1, 1}, 1, 1},
      {"any nonzero flag sets the engine's", 1, {9}, STATUS_SUCCESS, {1, 9}, 1, 1},
      {"past the end", 1, {0, 0}, STATUS_INVALID_PARAMETER, {1, 0}, 1, 0},
      {"first index 2", 2, {0}, STATUS_INVALID_PARAMETER, {1, 0}, 1, 0},
      {"no values", 0, {}, STATUS_INVALID_PARAMETER, {1, 0}, 1, 0},
      {"an index that wraps", 0xFFFFFFFF, {0, 0}, STATUS_INVALID_PARAMETER, {1, 0}, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    km::io::test::ResetRegistry();
    ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
    const ULONG count = static_cast<ULONG>(k.values.size());
    // The range check has to hold up against overflow: in the last row 0xFFFFFFFF + 2 wraps to 1
    // in 32 bits, so comparing just the sum with the parameter count of 2 would let it through.
    EXPECT_EQ(unit_->SetParamValue(k.first, count, k.values.data()), k.status);
    // A refused call changes nothing, so the rows that fail still read the defaults {1, 0} here.
    EXPECT_EQ(Params(unit_), k.params);
    EXPECT_EQ(unit_->Engine()->GetNormalType(), k.engineType);
    EXPECT_EQ(unit_->Engine()->GetNormalFlag(), k.engineFlag);
    EXPECT_EQ(unit_->Engine()->GetAltFlag(), k.engineFlag);
    for (ULONG i = 0; i < 2; ++i) {
      const std::u16string name = i == 0 ? u"Unit05_0" : u"Unit05_1";
      // A setting is expected just for the indexes an accepted call covered. With first 1 and one
      // value, i = 0 fails the lower bound and i = 1 passes, so Unit05_1 exists and Unit05_0 must
      // be absent rather than saved with its default.
      const bool written = k.status == STATUS_SUCCESS && i >= k.first && i < k.first + count;
      EXPECT_EQ(Setting32(name), written ? std::optional<ULONG>(ULONG(k.params[i])) : std::nullopt) << i;
    }
  }
  // These reads use the unit from the last row, whose setter call was refused, so it still holds
  // {1, 0}. The refused reads start past the end, run past the end and pass no buffer; the
  // accepted one starts at index 1 and puts the flag in the first slot of the output.
  LONG out[2] = {};
  EXPECT_EQ(unit_->GetParamValue(2, 1, out), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(unit_->GetParamValue(1, 2, out), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(unit_->GetParamValue(0, 1, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(unit_->GetParamValue(1, 1, out), STATUS_SUCCESS);
  EXPECT_EQ(out[0], 0);
}

TEST_F(SurroundUnit, RowanSwitchUnitHasAThreeWayFlagMode) {
  ASSERT_EQ(Make<CUSB20ZorvSurroundSwitchUnit>(), STATUS_SUCCESS);
  // The downcast is valid because the Make call just above created this very class; the fixture
  // keeps it under its base type.
  auto* unit = static_cast<CUSB20ZorvSurroundSwitchUnit*>(unit_);
  const CSurroundHeadphoneEngine* e = unit->Engine();
  ASSERT_NE(e, nullptr);
  // Both types start at 0; the default flag 0 with the engine's variant 1 is mode 2,
  // which leaves the flags at 0 and the variant at 0.
  EXPECT_EQ(Params(unit), (std::vector<LONG>{0, 0}));
  EXPECT_EQ(e->GetNormalType(), 0);
  EXPECT_EQ(e->GetAltType(), 0);
  EXPECT_EQ(e->GetVariant(), 0);
  // The unit object itself is not among the five. In the family creator's test below the object
  // carries the tag as well, which makes the count six.
  EXPECT_EQ(km::test::PoolUsageOf(TAG_RWNA).blocks, 5u) << "two sets, two limiters and the engine";

  // The steps run on one unit, so their order matters: 3 follows 2 and therefore finds the engine
  // flag at 0, which it leaves alone. The flag then goes up with 1 and down again with 0.
  struct Step {
    LONG value;
    LONG engineFlag;
    LONG stored;
  } const steps[] = {{1, 1, 1}, {2, 0, 2}, {3, 0, 3} /* above 2: ignored, still kept */, {1, 1, 1}, {0, 0, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ(unit->SetParamValue(1, 1, &s.value), STATUS_SUCCESS);
    EXPECT_EQ(e->GetNormalFlag(), s.engineFlag);
    EXPECT_EQ(e->GetAltFlag(), s.engineFlag);
    EXPECT_EQ(unit->Param(1), s.stored);
    EXPECT_EQ(Setting32(u"Unit05_1"), std::optional<ULONG>(ULONG(s.stored)));
  }

  // The on/off is kept and saved whatever the device answers.
  Model().Router().Fail(usbdevices::RequestMatch(0x41, 0x01, 0x8C00), 1);
  // The caller sees success although the request fails; the refusal shows just in deviceEnable_,
  // which stays 0.
  EXPECT_EQ(unit->SetEffectEnable(1), STATUS_SUCCESS);
  UCHAR enable = 0;
  EXPECT_EQ(unit->GetEffectEnable(&enable), STATUS_SUCCESS);
  EXPECT_EQ(enable, 1);
  // The on/off lives under the bare prefix as a single byte, apart from the numbered 32-bit
  // parameters.
  EXPECT_EQ(Setting(u"Unit05_"), (std::vector<UCHAR>{1}));
  EXPECT_EQ(deviceEnable_, 0) << "the device refused it";

  // A saved flag 1 is mode 1 at the next set-up.
  SaveSetting32(u"Unit05_1", 1);
  // This makes a second unit. The locals unit and e still refer to the first one, so the checks
  // from here on go through unit_.
  ASSERT_EQ(Make<CUSB20ZorvSurroundSwitchUnit>(), STATUS_SUCCESS);
  EXPECT_EQ(unit_->Param(1), 1);
  EXPECT_EQ(unit_->Engine()->GetNormalFlag(), 1);
}

TEST_F(SurroundUnit, AFailedSetUpPassesAudioThroughAndKeepsTheControls) {
  struct Case {
    const char* label;
    ULONG tag;
  } const cases[] = {
      {"sets and limiter objects", TAG_ZORV},
      {"limiter blocks", MakeTag("DSPs")},
      {"engine core", MakeTag("ZSHP")},
  };
  deviceEnable_ = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    // The failure is armed for the set-up alone and cleared right after it, so that starting the
    // stream and running blocks below can allocate normally.
    km::test::FailTag(k.tag);
    EXPECT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS) << "the feature unit's set-up decides";
    km::test::ClearPoolFailures();
    ASSERT_NE(unit_, nullptr);
    EXPECT_FALSE(unit_->HasEffectPath());
    EXPECT_EQ(unit_->Engine(), nullptr);
    // The unit is alive at this point, so a count of zero also means that Make does not charge the
    // object itself to this tag.
    EXPECT_EQ(km::test::PoolUsageOf(TAG_ZORV).blocks, 0u) << "what was made is freed";
    EXPECT_EQ(km::test::PoolUsageOf(MakeTag("ZSHP")).blocks, 0u);

    const WAVEFORMATEXTENSIBLE f = Pcm(8);
    ASSERT_EQ(Start(f), STATUS_SUCCESS);
    EXPECT_EQ(unit_->SetEffectEnable(0), STATUS_SUCCESS);
    // Two rounds cover the block right after the switch-off, where a working effect path would be
    // fading, and a later one. With no effect path neither may change a sample.
    for (int round = 0; round < 2; ++round) {
      Block b(8, 512);
      // Each channel gets the same ramp shifted by 31 steps, so frame 0 is 0 on channel 0 and
      // 0.031 on channel 1. Channels that were swapped or mixed would therefore not compare equal.
      for (int c = 0; c < 8; ++c)
        for (int i = 0; i < 512; ++i) b.data[c][i] = 0.001f * static_cast<float>((i + c * 31) % 300);
      // RunBlock works on the block in place, so the input is copied first. The comparison is
      // exact: even a rounding difference counts as a change.
      const auto in = b.data;
      ASSERT_EQ(RunBlock(Stream(), f, b), STATUS_SUCCESS);
      EXPECT_EQ(b.data, in);
    }
    EXPECT_EQ(Stream()->Reset(), STATUS_SUCCESS);
    const LONG values[2] = {2, 1};
    // With no engine to hold them, the parameters must come from the unit's own copy, which is why
    // they can still be set and read back.
    EXPECT_EQ(unit_->SetParamValue(0, 2, values), STATUS_SUCCESS);
    EXPECT_EQ(Params(unit_), (std::vector<LONG>{2, 1}));
  }
  // A feature unit that cannot switch fails the set-up with its own status.
  ReleaseAll();
  // This unit is created outside Make, so the test has to drop it itself at the end.
  CUSB20ZorvSurroundHeadPhoneUnit* lone = unit_test::Create<CUSB20ZorvSurroundHeadPhoneUnit>(kUnitId);
  EXPECT_EQ(lone->Init(nullptr, kEffectControl, Hal()->GetDeviceContext()), STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(lone->HasEffectPath());
  unit_test::Drop(lone);
}

TEST_F(SurroundUnit, SettingsComeBackAfterAReplug) {
  ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
  // Both values differ from the defaults {1, 0}, so a unit that came up without reading its
  // settings would fail the checks after the re-plug.
  const LONG values[2] = {2, 1};
  ASSERT_EQ(unit_->SetParamValue(0, 2, values), STATUS_SUCCESS);
  ASSERT_EQ(unit_->SetEffectEnable(1), STATUS_SUCCESS);

  // The registry is not reset here, so the settings saved through the first unit are what the
  // second one finds.
  Replug();
  deviceEnable_ = 0;  // the new device starts off; the saved state wins
  ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
  EXPECT_EQ(Params(unit_), (std::vector<LONG>{2, 1}));
  EXPECT_EQ(unit_->Engine()->GetNormalType(), 2);
  EXPECT_EQ(unit_->Engine()->GetNormalFlag(), 1);
  UCHAR enable = 0;
  EXPECT_EQ(unit_->GetEffectEnable(&enable), STATUS_SUCCESS);
  EXPECT_EQ(enable, 1);
  // No block has run on the new unit yet, so the state in force must already be on after set-up.
  EXPECT_EQ(unit_->EffectiveEnable(), 1) << "heard on from the first block";
}

TEST_F(SurroundUnit, FamilyCreatorMakesEachMemberWithItsTagAndListsIt) {
  struct Case {
    SURROUND_UNIT_MEMBER member;
    const char* name;
    ULONG tag;
  } const cases[] = {
      {SurroundHeadPhone20, "CUSB20ZorvSurroundHeadPhoneUnit", TAG_ZORV},
      {SurroundSwitch20, "CUSB20ZorvSurroundSwitchUnit", TAG_RWNA},
      {SurroundAlder, "CUSBZorvSurroundUnit", TAG_ZORV},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const SURROUND_UNIT_FAMILY_ENTRY* entry = SurroundUnitFamilyEntry(k.member);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->ClassName, k.name);
    EXPECT_EQ(entry->PoolTag, k.tag);
    // Both counts are taken afresh in each row because the loop does not release the units it
    // creates. The first and third rows share TAG_ZORV, so an absolute block count would mix them.
    const ULONG units = Hal()->GetUnitCount();
    const std::size_t before = km::test::PoolUsageOf(k.tag).blocks;
    PAUDIOUNIT unit = nullptr;
    ASSERT_EQ(CreateSurroundHeadphoneUnit(k.member, Hal(), feature_, 9, kEffectControl, &unit), STATUS_SUCCESS);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(Hal()->GetUnitCount(), units + 1);
    // Each row uses id 9 again, and the unit list still grows by one: an id already in use is not
    // refused.
    EXPECT_EQ(unit->GetUnitId(), 9u);
    // The object, both sets, both limiter objects and the engine carry the member's tag.
    EXPECT_EQ(km::test::PoolUsageOf(k.tag).blocks, before + 6);
    auto* surround = dynamic_cast<CUSB20ZorvSurroundHeadPhoneUnit*>(unit);
    ASSERT_NE(surround, nullptr);
    EXPECT_TRUE(surround->HasEffectPath());
    EXPECT_EQ(surround->PoolTag(), k.tag);
    // Together these two lines pin the exact class. For SurroundHeadPhone20 both casts must give
    // null, since that member is the plain base unit.
    EXPECT_EQ(dynamic_cast<CUSB20ZorvSurroundSwitchUnit*>(unit) != nullptr, k.member == SurroundSwitch20);
    EXPECT_EQ(dynamic_cast<CUSBZorvSurroundUnit*>(unit) != nullptr, k.member == SurroundAlder);
  }
  // The pointer starts at a non-null dummy that must not be followed, so finding null afterwards
  // proves that the creator clears its output even when it refuses the member.
  PAUDIOUNIT unit = reinterpret_cast<PAUDIOUNIT>(0x1);
  EXPECT_EQ(CreateSurroundHeadphoneUnit(SurroundMemberCount, Hal(), feature_, 9, kEffectControl, &unit),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(unit, nullptr);
  // The missing HAL is what gets this call refused, not the null output pointer: the next call
  // passes null there too and gets as far as an allocation.
  EXPECT_EQ(CreateSurroundHeadphoneUnit(SurroundAlder, nullptr, feature_, 9, kEffectControl, nullptr),
            STATUS_INVALID_PARAMETER);
  km::test::FailAllocation(1);
  EXPECT_EQ(CreateSurroundHeadphoneUnit(SurroundAlder, Hal(), feature_, 9, kEffectControl, nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
}

// Parameter and switch changes at PASSIVE_LEVEL while a system thread runs blocks
// at DISPATCH_LEVEL: every change goes under the path lock (the verifier checks the
// lock's use), and the last switch is the one heard.
TEST_F(SurroundUnit, ChangesRaceThePacketPathSafely) {
  ASSERT_EQ(Make<CUSB20ZorvSurroundHeadPhoneUnit>(), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE f = Pcm(8);
  ASSERT_EQ(Start(f), STATUS_SUCCESS);
  // The packet thread records a failure in a flag instead of asserting; the test thread checks it
  // once the thread has ended.
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> failed{false};
  unit_test::SystemThread packets([&] {
    Block b = Block::Levels({0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 96);
    while (!stop.load()) {
      if (RunBlock(Stream(), f, b) != STATUS_SUCCESS) failed = true;
      ++blocks;
    }
  });
  for (int i = 0; i < 200; ++i) {
    // The type runs through 0, 1, 2 while the flag and the switch alternate. The last pass, i =
    // 199, leaves type 1, flag 1 and the effect on, which the final checks rely on.
    const LONG values[2] = {i % 3, i % 2};
    EXPECT_EQ(unit_->SetParamValue(0, 2, values), STATUS_SUCCESS);
    EXPECT_EQ(unit_->SetEffectEnable(static_cast<UCHAR>(i % 2)), STATUS_SUCCESS);
  }
  // The 200 changes could be over before the thread has done much, so the test waits for more than
  // ten blocks before stopping it.
  EXPECT_TRUE(unit_test::Eventually([&] { return blocks.load() > 10; }));
  stop = true;
  // The stop flag must be set before Join, or the thread's loop would not end. The thread uses
  // this function's locals by reference, and the stream is run from this thread next, so it has to
  // be finished by now.
  packets.Join();
  EXPECT_FALSE(failed.load());
  // One more block after the race lets the packet path take up the last switch request before the
  // state in force is read.
  Block b = Block::Levels({0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 96);
  ASSERT_EQ(RunBlock(Stream(), f, b), STATUS_SUCCESS);
  EXPECT_EQ(unit_->EffectiveEnable(), 1) << "the last request (on) is the state in force";
  EXPECT_EQ(Params(unit_), (std::vector<LONG>{199 % 3, 1}));
}

// The unit the family makes on the walked feature unit, on a render engine's
// stream-control list, through the engine's packet pass: 6-channel 16-bit PCM at
// 48 kHz in 10 ms packets. With the effect on, the packets differ from those of a
// unit that stays off; switching off fades over 2N frames, after which the front
// pair is the dry signal again bit for bit (the back channels from the next packet).
class SurroundPacketPath : public SurroundUnitFixture {
 protected:
  struct Path {
    CStreamEngine* engine = nullptr;
    CUSB20ZorvSurroundHeadPhoneUnit* unit = nullptr;
  };
  // Builds a unit and a render engine of its own with the same id. The enable value has to be in
  // deviceEnable_ before the unit is created, because with nothing saved the set-up takes the
  // on/off from the device; a path made earlier keeps the state it started with.
  Path MakePath(ULONG id, std::uint8_t enable, const WAVEFORMATEXTENSIBLE& format) {
    Path p;
    deviceEnable_ = enable;
    PAUDIOUNIT unit = nullptr;
    EXPECT_EQ(CreateSurroundHeadphoneUnit(SurroundHeadPhone20, Hal(), feature_, id, kEffectControl, &unit),
              STATUS_SUCCESS);
    p.unit = dynamic_cast<CUSB20ZorvSurroundHeadPhoneUnit*>(unit);
    p.engine = unit_test::Create<CStreamEngine>(ULONG{id});
    EXPECT_EQ(p.engine->Init(STREAM_ENGINE_RENDER, 0), STATUS_SUCCESS);
    EXPECT_EQ(p.engine->AllocateBuffers(), STATUS_SUCCESS);
    EXPECT_EQ(p.engine->SetCurrentFormat(&format), STATUS_SUCCESS);
    EXPECT_EQ(p.engine->AddUnit(unit), STATUS_SUCCESS);
    EXPECT_EQ(p.unit->SetFormat(&format), STATUS_SUCCESS);  // the stream starts
    paths_.push_back(p);
    return p;
  }
  // The engines carry the units on their stream-control lists, so they are dropped before the base
  // fixture tears down the rest.
  void TearDown() override {
    for (const Path& p : paths_) unit_test::Drop(p.engine);
    paths_.clear();
    SurroundUnitFixture::TearDown();
  }
  // Processes the packet in place under packet-path conditions: at DISPATCH_LEVEL and inside a
  // scope that forbids allocation. The status starts as a failure, so it cannot read as success
  // unless FillPacket has set it.
  static NTSTATUS Fill(CStreamEngine* engine, std::vector<UCHAR>& packet) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    km::test::AtIrql(DISPATCH_LEVEL, [&] {
      km::test::NoAllocationScope guard;
      status = engine->FillPacket(packet.data(), static_cast<ULONG>(packet.size()));
    });
    return status;
  }
  std::vector<Path> paths_;
};

TEST_F(SurroundPacketPath, WetDiffersFromDryAndSwitchingOffFadesBackToBitExactDry) {
  constexpr WORD kChannels = 6;
  constexpr ULONG kFrames = 480;
  const WAVEFORMATEXTENSIBLE f = Pcm(kChannels);
  Path off = MakePath(9, 0, f);
  Path on = MakePath(10, 1, f);
  ASSERT_NE(off.unit, nullptr);
  ASSERT_NE(on.unit, nullptr);
  ASSERT_TRUE(on.unit->HasEffectPath());
  // Builds packet n from a running frame number, so the tones continue without a jump: packet 1
  // starts at frame 480, t = 0.01 s. Two calls with the same n give identical bytes, so a
  // difference after Fill comes from the paths. Each channel has its own tone, from 220 Hz to 770
  // Hz.
  auto packetAt = [&](int n) {
    std::vector<UCHAR> packet(kFrames * f.Format.nBlockAlign);
    for (ULONG i = 0; i < kFrames; ++i) {
      for (WORD c = 0; c < kChannels; ++c) {
        const double t = static_cast<double>(n * kFrames + i) / 48000.0;
        const auto s = static_cast<SHORT>(3000.0 * std::sin(2 * 3.14159265 * (220.0 + 110.0 * c) * t));
        // Samples are interleaved 16-bit values: frame 1, channel 2 is at byte (1 * 6 + 2) * 2 =
        // 16.
        std::memcpy(&packet[(i * kChannels + c) * 2], &s, 2);
      }
    }
    return packet;
  };
  auto sample = [&](const std::vector<UCHAR>& p, ULONG frame, WORD channel) {
    SHORT s = 0;
    std::memcpy(&s, &p[(frame * kChannels + channel) * 2], 2);
    return s;
  };
  int differing = 0;
  for (int n = 0; n < 10; ++n) {
    std::vector<UCHAR> dry = packetAt(n), wet = packetAt(n);
    ASSERT_EQ(Fill(off.engine, dry), STATUS_SUCCESS);
    ASSERT_EQ(Fill(on.engine, wet), STATUS_SUCCESS);
    // Packet 0 is left out because the limiters' delay falls in it; the other nine each add 1 when
    // wet and dry differ.
    if (n > 0) differing += dry != wet;
  }
  EXPECT_EQ(differing, 9) << "every packet after the limiters' delay carries the effect";

  ASSERT_EQ(on.unit->SetEffectEnable(0), STATUS_SUCCESS);
  // Both paths get packet 10, so the dry path stays in step and remains the reference for the
  // fade.
  std::vector<UCHAR> dry = packetAt(10), faded = packetAt(10);
  ASSERT_EQ(Fill(off.engine, dry), STATUS_SUCCESS);
  ASSERT_EQ(Fill(on.engine, faded), STATUS_SUCCESS);
  int fadeDiffers = 0;
  for (ULONG i = 0; i < kFrames; ++i) {
    for (WORD c = 0; c < 2; ++c) {
      // 192 is the 2N frames of the fade, so N is 96. The remaining 288 frames of the packet must
      // match the dry path exactly, on the front pair alone, since the back channels return with
      // the next packet.
      if (i >= 192) {
        ASSERT_EQ(sample(faded, i, c), sample(dry, i, c)) << "frame " << i << " channel " << c;
      } else {
        // Differences are counted rather than required for each sample, since a fading sample can
        // happen to equal the dry one.
        fadeDiffers += sample(faded, i, c) != sample(dry, i, c);
      }
    }
  }
  EXPECT_GT(fadeDiffers, 0) << "the first 2N frames fade";
  // From here whole packets are compared, which brings in the four back channels that the check
  // above left out.
  for (int n = 11; n < 14; ++n) {
    std::vector<UCHAR> a = packetAt(n), b = packetAt(n);
    ASSERT_EQ(Fill(off.engine, a), STATUS_SUCCESS);
    ASSERT_EQ(Fill(on.engine, b), STATUS_SUCCESS);
    EXPECT_EQ(a, b) << "packet " << n;
  }
}

}  // namespace
}  // namespace usbuaunit_surround_test
