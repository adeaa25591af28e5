// The Alder units with the virtual-speaker unit, the Maple feature unit, the Olive
// units with the surround unit that runs the headphone engine, and the Rowan output
// terminal, against simulated devices whose request logs and settings are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <numeric>
#include <thread>
#include <vector>

#include "SurroundUnitFixture.h"
#include "USBUAUnit20Fixture.h"
#include "HalVariants.h"
#include "USBUAUnitAlder.h"
#include "USBUAUnitFixture.h"
#include "USBUAUnitKVOlive.h"
#include "USBUAUnitRowan.h"
#include "USBUAUnitTerminal.h"
#include "GainLimiter.h"
#include "HrtfRenderer.h"
#include "SurroundHeadphoneEngine.h"
#include "USBEffectPath.h"
#include "USBUAUnitVirtualSpeaker.h"
#include "VirtualSpeakerPanner.h"
#include "DspKit.h"
#include "UnitTestSupport.h"
#include "km/testapi.h"
#include "usbdevices/uac.h"

namespace {

using namespace usbdevices;
using surround_test::Block;
using surround_test::Pcm;
using surround_test::RunBlock;
using unit_test::Create;
using usb20_test::Kinds;
using usb20_test::Sources;
using usb20_test::Units;
using usb_test::Requests;

constexpr LONG dB = 65536;
constexpr UCHAR kOut = 3;
constexpr UCHAR kMic = 4;
constexpr UCHAR kFeature = 2;
constexpr std::uint32_t kMuteBit = 1u << (kFuMute - 1);
constexpr std::uint32_t kVolumeBit = 1u << (kFuVolume - 1);
constexpr std::uint32_t kBassBit = 1u << (kFuBass - 1);

ConfigBuilder VariantDevice(USHORT outputType, const std::vector<std::uint32_t>& controls = {kMuteBit, kVolumeBit,
                                                                                             kVolumeBit}) {
  return ConfigBuilder()
      .Interface(0, 0, kClassAudio, kSubclassAudioControl, kProtocolUac1)
      .Uac1Header({})
      .Uac1InputTerminal(1, kTermUsbStreaming, static_cast<std::uint8_t>(controls.size() - 1), 0x3)
      .Uac1FeatureUnit(kFeature, 1, 1, controls)
      .Uac1OutputTerminal(kOut, outputType, kFeature)
      .Uac1InputTerminal(kMic, kTermMicrophone, 1, 0x4)
      .Uac1OutputTerminal(6, kTermUsbStreaming, kMic);
}

template <class T>
T* OfKind(CUSBUnit* owner, ULONG kind) {
  for (PAUDIOUNIT unit : Units(owner))
    if (unit->GetUnitType() == kind) return static_cast<T*>(unit);
  return nullptr;
}

class VariantUnitTest : public usb_test::UsbUnitFixture {
 protected:
  void TearDown() override {
    for (auto* unit : made_) unit->Release();
    made_.clear();
    km::test::ClearPoolFailures();
    UsbUnitFixture::TearDown();
  }
  AudioDevice& Audio() { return static_cast<AudioDevice&>(Model()); }
  void Plug(const ConfigBuilder& builder) {
    config_ = builder.Build();
    auto model = usb_test::MakeDevice(builder);
    model->Router().Route(RequestMatch(0xC1, 0x81, 0x8C00), [](const SetupPacket&, auto) {
      return ControlReply::Ack({0});
    });
    PlugStarted(std::move(model));
  }
  Bytes Descriptor(UCHAR subtype, UCHAR id) { return usb_test::ClassDescriptor(config_, subtype, id); }
  template <class T>
  T* Make() {
    T* object = Create<T>(0u);
    made_.push_back(static_cast<PAUDIOUNIT>(object));
    return object;
  }
  void Again() {
    for (auto* unit : made_) unit->Release();
    made_.clear();
    Replug();
  }

  // An Alder output terminal of the descriptor's type with the parser's flags.
  // Prepare runs once the device is plugged (its settings exist from then on).
  CUSBAlderOutputTerminal* AlderTerminal(USHORT type, BOOLEAN spdif, BOOLEAN headphones, NTSTATUS* status,
                                         const std::function<void()>& prepare = {}) {
    Plug(VariantDevice(type));
    if (prepare) prepare();
    auto* t = Make<CUSBAlderOutputTerminal>();
    *status = t->Init(Descriptor(3, kOut).data(), Device(), Hal(), spdif, headphones);
    return t;
  }
  CVirtualSpeakerUnit* SpeakerOf(CUSBUnit* terminal) { return OfKind<CVirtualSpeakerUnit>(terminal, UnitKindValueArray); }
  // "Unit%02d_%d": value Index of the speaker unit with logical id Id.
  static std::u16string ValueName(ULONG id, ULONG index) {
    std::string name = "Unit" + std::string(id < 10 ? "0" : "") + std::to_string(id) + "_" + std::to_string(index);
    return std::u16string(name.begin(), name.end());
  }
  std::optional<ULONG> Value(CVirtualSpeakerUnit* speaker, ULONG index) {
    return Setting32(ValueName(static_cast<PAUDIOUNIT>(speaker)->GetUnitId(), index));
  }

  Bytes config_;
  std::vector<PAUDIOUNIT> made_;
};

// ---- The Alder output terminal ------------------------------------------------------------

TEST_F(VariantUnitTest, AlderOutputTerminalMakesItsUnitsWithoutAskingTheDevice) {
  struct Case {
    const char* label;
    USHORT usbType;
    BOOLEAN spdif, headphones;
    std::vector<ULONG> types;
    ULONG current;
    std::vector<ULONG> kinds;  // head to tail
  } cases[] = {
      {"headphones and S/PDIF", kTermHeadphones, TRUE, TRUE, {2, 3}, 2,
       {UnitKindValueArray, UnitKindTerminalType, UnitKindOutputTerminal, UnitKindOutputTerminal}},
      {"speakers", kTermSpeaker, FALSE, FALSE, {1}, 1, {UnitKindValueArray, UnitKindOutputTerminal}},
      {"a headset descriptor starts as headset", kTermHeadset, FALSE, TRUE, {2}, 14,
       {UnitKindValueArray, UnitKindOutputTerminal}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Again();
    // A saved type and a selection rule are not read: the start type is the
    // descriptor's.
    NTSTATUS status;
    auto* t = AlderTerminal(c.usbType, c.spdif, c.headphones, &status, [this] {
      SaveSetting32(u"UACUnit03", 3);
      SaveSetting32(u"INITOTTYPEBYSEL", 1);
    });
    Model().Router().ClearLog();
    ASSERT_EQ(status, STATUS_SUCCESS);
    ULONG count = 0;
    ASSERT_EQ(t->GetTerminalTypeCount(&count), STATUS_SUCCESS);
    std::vector<ULONG> types(count);
    ASSERT_EQ(t->GetTerminalTypeValueArray(types.data()), STATUS_SUCCESS);
    EXPECT_EQ(types, c.types);
    ULONG current = 0;
    EXPECT_EQ(t->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, c.current);
    EXPECT_EQ(Kinds(t), c.kinds);
    // The chain runs from the terminal's source through the speaker unit to the
    // output-terminal units; the speaker unit is numbered last.
    auto units = Units(t);
    EXPECT_EQ(units.back()->GetUnitId(), 0u);
    EXPECT_EQ(units.front()->GetUnitId(), ULONG(units.size() - 1));
    EXPECT_EQ(Sources(units[1]), (std::vector<ULONG>{units[0]->GetUnitId()}));
    HAL_CAPS caps{};
    auto* output = OfKind<CUSBOutputTerminalUnit>(t, UnitKindOutputTerminal);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->GetTerminalInfo(&caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.Flags, 0x00006087u);
  }
  // The S/PDIF flag alone on a speaker terminal: {SPK, S/PDIF}.
  Again();
  NTSTATUS status;
  auto* t = AlderTerminal(kTermSpeaker, TRUE, FALSE, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  ULONG types[2] = {};
  ASSERT_EQ(t->GetTerminalTypeValueArray(types), STATUS_SUCCESS);
  EXPECT_EQ(types[0], 1u);
  EXPECT_EQ(types[1], 3u);
  // A null pointer is refused before anything is made.
  auto* lone = Make<CUSBAlderOutputTerminal>();
  EXPECT_EQ(lone->Init(Descriptor(3, kOut).data(), Device(), nullptr, FALSE, FALSE), STATUS_INVALID_PARAMETER);
}

// The jack record of the speaker or headphone entry; S/PDIF and past the list have
// none; "SetJackConnect" connects every jack.
TEST_F(VariantUnitTest, AlderJacksFollowTheCurrentTypeUnlessSetJackConnectSaysConnected) {
  NTSTATUS status;
  auto* t = AlderTerminal(kTermHeadphones, TRUE, TRUE, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  Model().Router().ClearLog();
  struct Case {
    ULONG index;
    ULONG jacks;
    ULONG connected;  // ~0: nothing filled
  } cases[] = {{0, 1, 1}, {1, 0, ~0u}, {2, 0, ~0u}};
  for (bool connectAll : {false, true}) {
    if (connectAll) SaveSetting32(u"SetJackConnect", 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "index " << c.index << " connect all " << connectAll);
      ULONG jacks = 9;
      EXPECT_EQ(t->GetJackCount(&jacks, c.index), STATUS_SUCCESS);
      EXPECT_EQ(jacks, c.jacks);
      JACK_RECORD record;
      std::memset(&record, 0xEE, sizeof(record));
      EXPECT_EQ(t->GetJackDescription(sizeof(record), &record, c.index), STATUS_SUCCESS);
      if (c.connected == ~0u) {
        EXPECT_EQ(record.ChannelMapping, 0xEEEEEEEEu) << "nothing filled";
        continue;
      }
      const JACK_RECORD expected = {0x3, 0x00FF00, 1, 1, 0, 0, 0xEEEEEEEE, 1, 0xEEEEEEEE};
      EXPECT_EQ(std::memcmp(&record, &expected, sizeof(record)), 0);
    }
  }
  // Speakers are not the current type: its jack is reported unplugged.
  SaveSetting32(u"SetJackConnect", 0);
  ASSERT_EQ(t->SetTerminalTypeValue(3), STATUS_SUCCESS);
  EXPECT_EQ(Setting32(u"UACUnit03"), 3u);
  JACK_RECORD record{};
  ASSERT_EQ(t->GetJackDescription(sizeof(record), &record, 0), STATUS_SUCCESS);
  EXPECT_EQ(record.IsConnected, 0u);
  EXPECT_EQ(t->GetJackDescription(0, &record, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(t->GetJackDescription(36, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(t->GetJackCount(nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(t->SetTerminalTypeValue(14), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Requests(Model()).empty()) << "the terminal never asks the device";
}

// ---- The virtual-speaker unit ----------------------------------------------------------

std::vector<LONG> ValuesOf(CVirtualSpeakerUnit* speaker) {
  std::vector<LONG> values(CVirtualSpeakerUnit::kValueCount);
  EXPECT_EQ(speaker->GetValues(0, ULONG(values.size()), values.data()), STATUS_SUCCESS);
  return values;
}

TEST_F(VariantUnitTest, AFreshSpeakerUnitHoldsTheDefaultLayoutAndTheWholeValueRange) {
  NTSTATUS status;
  auto* t = AlderTerminal(kTermHeadphones, FALSE, TRUE, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  CVirtualSpeakerUnit* speaker = SpeakerOf(t);
  ASSERT_NE(speaker, nullptr);
  EXPECT_EQ(ValuesOf(speaker),
            (std::vector<LONG>{0, 30, -30, 30, 30, 30, -150, 30, 150, 30, 0, 30, -100, 30, 100, 30, 15}));
  EXPECT_EQ(speaker->EffectiveEnable(), 0);
  GUID id{};
  ASSERT_EQ(speaker->GetArrayId(&id), STATUS_SUCCESS);
  EXPECT_TRUE(IsEqualGUID(id, EFFECT_ID_VIRTUAL_SPEAKER));
  ULONG count = 0;
  ASSERT_EQ(speaker->GetValueCount(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 17u);
  // The panner took the default layout.
  for (unsigned s = 0; s < 7; ++s) {
    float distance = -1, angle = -1;
    speaker->Panner()->GetSpeaker(s, &distance, &angle);
    EXPECT_EQ(distance, 30.0f) << s;
    EXPECT_EQ(angle, float(CVirtualSpeakerUnit::DefaultAngle(s))) << s;
  }
  for (ULONG i : {0u, 16u}) {
    ULONG maximum = 0, minimum = 0, step = 0;
    EXPECT_EQ(speaker->GetValueInfo(i, &maximum, &minimum, &step), STATUS_SUCCESS);
    EXPECT_EQ(maximum, 0x7FFFFFFFu);
    EXPECT_EQ(minimum, 0x80000000u);
    EXPECT_EQ(step, 1u);
  }
  ULONG a, b, c;
  EXPECT_EQ(speaker->GetValueInfo(17, &a, &b, &c), STATUS_INVALID_PARAMETER);
}

TEST_F(VariantUnitTest, SetValuesTakesOnlyWindowsInsideTheSeventeenValues) {
  NTSTATUS status;
  auto* speaker = SpeakerOf(AlderTerminal(kTermHeadphones, FALSE, TRUE, &status));
  ASSERT_NE(speaker, nullptr);
  const std::vector<LONG> before = ValuesOf(speaker);
  struct Case {
    ULONG first, count;
    NTSTATUS status;
  } cases[] = {
      {16, 2, STATUS_INVALID_PARAMETER}, {17, 1, STATUS_INVALID_PARAMETER},   {0, 18, STATUS_INVALID_PARAMETER},
      {0xFFFFFFFF, 2, STATUS_INVALID_PARAMETER},                              {16, 1, STATUS_SUCCESS},
      {0, 17, STATUS_SUCCESS},
  };
  std::vector<LONG> values(20, 45);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " + " << c.count);
    std::vector<LONG> now = ValuesOf(speaker);
    EXPECT_EQ(speaker->SetValues(c.first, c.count, values.data()), c.status);
    std::vector<LONG> after = ValuesOf(speaker);
    if (c.status == STATUS_SUCCESS) {
      for (ULONG i = 0; i < c.count; ++i) now[c.first + i] = 45;
      EXPECT_EQ(Value(speaker, 16), 45u);
    }
    EXPECT_EQ(after, now) << "a refused window changes nothing";
    std::vector<LONG> got(20);
    EXPECT_EQ(speaker->GetValues(c.first, c.count, got.data()), c.status);
  }
  EXPECT_NE(before, ValuesOf(speaker));
}

// A caller's angle of any size wraps in one step (a loop of 360s near 2^31 took
// about six million rounds at DISPATCH_LEVEL).
TEST_F(VariantUnitTest, AnglesAtBothEndsOfTheRangeWrapAtOnce) {
  NTSTATUS status;
  auto* speaker = SpeakerOf(AlderTerminal(kTermHeadphones, FALSE, TRUE, &status));
  ASSERT_NE(speaker, nullptr);
  struct Case {
    LONG angle;
    float wrapped;
  } cases[] = {{INT_MIN, -128.0f}, {INT_MAX, 128.0f}, {190, -170.0f}, {-540, -180.0f}, {720, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(speaker->SetValues(2, 1, &c.angle), STATUS_SUCCESS);
    const auto spent = std::chrono::steady_clock::now() - start;
    float distance = 0, angle = 0;
    speaker->Panner()->GetSpeaker(0, &distance, &angle);
    EXPECT_EQ(angle, c.wrapped);
    EXPECT_EQ(Value(speaker, 2), ULONG(c.angle)) << "the caller's value is kept as given";
    EXPECT_LT(spent, std::chrono::seconds(5));
  }
}

TEST_F(VariantUnitTest, SavedValuesAreTheLayoutFromTheStart) {
  NTSTATUS status;
  auto* speaker = SpeakerOf(AlderTerminal(kTermHeadphones, FALSE, TRUE, &status, [this] {
    // Headphones alone: the output-terminal unit is 0, the speaker unit 1.
    SaveSetting32(ValueName(1, 0), 1);
    SaveSetting32(ValueName(1, 5), 60);
    SaveSetting32(ValueName(1, 6), 170);
  }));
  ASSERT_EQ(status, STATUS_SUCCESS);
  ASSERT_NE(speaker, nullptr);
  std::vector<LONG> values = ValuesOf(speaker);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[5], 60);
  EXPECT_EQ(values[6], 170);
  EXPECT_EQ(speaker->EffectiveEnable(), 1) << "switched on at start";
  float distance = 0, angle = 0;
  speaker->Panner()->GetSpeaker(2, &distance, &angle);
  EXPECT_EQ(distance, 60.0f);
  EXPECT_EQ(angle, 170.0f);
}

// The values reach the settings store while the path lock is not held: the
// registry stand-in stops a pageable call made at DISPATCH_LEVEL.
TEST_F(VariantUnitTest, SetValuesSavesEachValueWithThePathLockReleased) {
  NTSTATUS status;
  auto* speaker = SpeakerOf(AlderTerminal(kTermHeadphones, FALSE, TRUE, &status));
  ASSERT_NE(speaker, nullptr);
  const LONG moved[] = {60, 170};
  ASSERT_EQ(speaker->SetValues(5, 2, moved), STATUS_SUCCESS);
  EXPECT_EQ(Value(speaker, 5), 60u);
  EXPECT_EQ(Value(speaker, 6), 170u);
  // Back left (speaker 2) at 170 degrees, distance 60: between back right (150) and
  // back left (-150), a third of the way, at the distance gain (30 / 60)^2.
  const WAVEFORMATEXTENSIBLE format = Pcm(8);
  IStreamControl* stream = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(speaker), IID_IStreamControl);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
  Block block(8, 480);
  ASSERT_EQ(RunBlock(stream, format, block), STATUS_SUCCESS);
  int a = -1, b = -1;
  float gainA = 0, gainB = 0;
  speaker->Panner()->CurrentMapping(2, &a, &b, &gainA, &gainB);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 2);
  EXPECT_NEAR(gainA, std::sqrt(2.0f / 3.0f) * 0.25f, 1e-3f);
  EXPECT_NEAR(gainB, std::sqrt(1.0f / 3.0f) * 0.25f, 1e-3f);
  stream->Release();
}

// Three units fed the same 8-channel blocks: off throughout, on throughout, and
// switched on, then off. The switched one is dry until its block of the switch,
// which fades the dry signal out over 96 frames and the wet one in over the next 96;
// wet to the off-switch, whose block fades the dry set (the output set when off)
// out and back in; then dry sample for sample.
TEST_F(VariantUnitTest, SwitchingFadesBetweenDryAndWetAndEndsBitExactDry) {
  NTSTATUS status;
  auto* t = AlderTerminal(kTermHeadphones, FALSE, TRUE, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  PVOID context = Hal()->GetDeviceContext();
  CVirtualSpeakerUnit* units[3];
  IStreamControl* streams[3];
  for (int i = 0; i < 3; ++i) {
    units[i] = Create<CVirtualSpeakerUnit>(ULONG(20 + i), TAG_ALDER);
    made_.push_back(static_cast<PAUDIOUNIT>(units[i]));
    ASSERT_EQ(units[i]->Init(static_cast<PAUDIOUNIT>(t), context), STATUS_SUCCESS);
    streams[i] = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(units[i]), IID_IStreamControl);
  }
  const LONG on = 1, off = 0;
  ASSERT_EQ(units[1]->SetValues(0, 1, &on), STATUS_SUCCESS);
  const WAVEFORMATEXTENSIBLE format = Pcm(8);
  for (auto* s : streams) ASSERT_EQ(s->SetFormat(&format), STATUS_SUCCESS);
  constexpr int kBlock = 480, kBlocks = 30, kFade = 96;
  std::vector<float> out[3][2];
  int switchedOnAt = -1, switchedOffAt = -1;
  for (int b = 0; b < kBlocks; ++b) {
    if (b == 10) {
      ASSERT_EQ(units[2]->SetValues(0, 1, &on), STATUS_SUCCESS);
      switchedOnAt = b * kBlock;
    }
    if (b == 20) {
      ASSERT_EQ(units[2]->SetValues(0, 1, &off), STATUS_SUCCESS);
      switchedOffAt = b * kBlock;
    }
    for (int i = 0; i < 3; ++i) {
      Block block(8, kBlock);
      for (int k = 0; k < kBlock; ++k) {
        const int n = b * kBlock + k;
        for (int c = 0; c < 8; ++c) block.data[c][k] = 0.1f * std::sin(0.01f * float(n) * float(c + 1));
      }
      ASSERT_EQ(RunBlock(streams[i], format, block), STATUS_SUCCESS);
      for (int c = 0; c < 2; ++c) out[i][c].insert(out[i][c].end(), block.data[c].begin(), block.data[c].end());
    }
  }
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const auto& dry = out[0][c];
    const auto& wet = out[1][c];
    const auto& both = out[2][c];
    size_t differ = 0;
    for (size_t k = 512; k < dry.size(); ++k) differ += std::fabs(dry[k] - wet[k]) > 1e-4f;
    EXPECT_GT(differ, dry.size() / 2) << "wet differs from dry";
    for (int k = 0; k < switchedOnAt; ++k) ASSERT_EQ(both[k], dry[k]) << k;
    for (int i = 0; i < kFade; ++i) {
      const size_t k = switchedOnAt + i;
      EXPECT_NEAR(both[k], dry[k] * (1.0f - float(i) / (kFade - 1)), 1e-6f) << k;
      EXPECT_NEAR(both[k + kFade], wet[k + kFade] * float(i) / (kFade - 1), 1e-6f) << k;
    }
    for (int k = switchedOnAt + 2 * kFade; k < switchedOffAt; ++k) ASSERT_EQ(both[k], wet[k]) << k;
    for (int i = 0; i < kFade; ++i) {
      const size_t k = switchedOffAt + i;
      EXPECT_NEAR(both[k], dry[k] * (1.0f - float(i) / (kFade - 1)), 1e-6f) << k;
      EXPECT_NEAR(both[k + kFade], dry[k + kFade] * float(i) / (kFade - 1), 1e-6f) << k;
    }
    for (size_t k = switchedOffAt + 2 * kFade; k < dry.size(); ++k) ASSERT_EQ(both[k], dry[k]) << k;
  }
  for (auto* s : streams) s->Release();
}

// A stereo stream after an eight-channel one: the six channels it does not carry are
// silence to the panner and the renderer, so the unit renders what a unit that only
// ever saw the stereo stream renders, but for what is left of the earlier block in
// its filters (below 1e-6; the eight channels' last block left in the buffers would
// be mixed into both ears at about 0.1).
TEST_F(VariantUnitTest, AStreamOfFewerChannelsLeavesNothingOfTheChannelsItDropped) {
  NTSTATUS status;
  auto* t = AlderTerminal(kTermHeadphones, FALSE, TRUE, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  IStreamControl* streams[2];
  const LONG on = 1;
  for (int i = 0; i < 2; ++i) {
    auto* unit = Create<CVirtualSpeakerUnit>(ULONG(30 + i), TAG_ALDER);
    made_.push_back(static_cast<PAUDIOUNIT>(unit));
    ASSERT_EQ(unit->Init(static_cast<PAUDIOUNIT>(t), Hal()->GetDeviceContext()), STATUS_SUCCESS);
    ASSERT_EQ(unit->SetValues(0, 1, &on), STATUS_SUCCESS);
    streams[i] = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(unit), IID_IStreamControl);
  }
  const WAVEFORMATEXTENSIBLE eight = Pcm(8), two = Pcm(2);
  ASSERT_EQ(streams[0]->SetFormat(&eight), STATUS_SUCCESS);
  Block loud(8, 480);
  for (int c = 0; c < 8; ++c)
    for (int k = 0; k < 480; ++k) loud.data[c][k] = 0.3f * std::sin(0.02f * float(k) * float(c + 1));
  ASSERT_EQ(RunBlock(streams[0], eight, loud), STATUS_SUCCESS);
  for (auto* s : streams) ASSERT_EQ(s->SetFormat(&two), STATUS_SUCCESS);
  for (int b = 0; b < 4; ++b) {
    Block after(2, 480), fresh(2, 480);
    for (Block* block : {&after, &fresh})
      for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 480; ++k) block->data[c][k] = 0.1f * std::sin(0.01f * float(b * 480 + k) * float(c + 1));
    ASSERT_EQ(RunBlock(streams[0], two, after), STATUS_SUCCESS);
    ASSERT_EQ(RunBlock(streams[1], two, fresh), STATUS_SUCCESS);
    float most = 0;
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 480; ++k) most = std::max(most, std::abs(after.data[c][k] - fresh.data[c][k]));
    EXPECT_LT(most, 1e-6f) << "block " << b;
  }
  for (auto* s : streams) s->Release();
}

// A source on the front-left channel alone, its speaker placed at -90 and at +90
// degrees: the ear on the source's side is louder and hears it first, and both
// differences change sign with the side.
TEST_F(VariantUnitTest, ASpeakerAngleMovesTheSourceBetweenTheEars) {
  NTSTATUS status;
  auto* speaker = SpeakerOf(AlderTerminal(kTermHeadphones, FALSE, TRUE, &status));
  ASSERT_NE(speaker, nullptr);
  IStreamControl* stream = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(speaker), IID_IStreamControl);
  const LONG on = 1;
  ASSERT_EQ(speaker->SetValues(0, 1, &on), STATUS_SUCCESS);
  for (WORD channels : {WORD(2), WORD(8)}) {
    const WAVEFORMATEXTENSIBLE format = Pcm(channels);
    double ild[2] = {};
    int itd[2] = {};
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(testing::Message() << channels << " channels, angle " << (side ? 90 : -90));
      const LONG angle = side ? 90 : -90;
      ASSERT_EQ(speaker->SetValues(2, 1, &angle), STATUS_SUCCESS);
      ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
      std::vector<float> left, right;
      unsigned seed = 12345;
      for (int b = 0; b < 40; ++b) {
        Block block(channels, 480);
        for (int k = 0; k < 480; ++k) {
          seed = seed * 1103515245u + 12345u;
          block.data[0][k] = 0.2f * (float((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f);
        }
        ASSERT_EQ(RunBlock(stream, format, block), STATUS_SUCCESS);
        left.insert(left.end(), block.data[0].begin(), block.data[0].end());
        right.insert(right.end(), block.data[1].begin(), block.data[1].end());
      }
      // Past the limiter's delay and the panner's cross-fade.
      const size_t from = 2048;
      double el = 0, er = 0;
      for (size_t k = from; k < left.size(); ++k) el += left[k] * left[k], er += right[k] * right[k];
      ASSERT_GT(el + er, 0.0);
      ild[side] = 10 * std::log10(el / er);
      // The lag of right against left with the largest correlation.
      double best = -1e30;
      for (int lag = -40; lag <= 40; ++lag) {
        double sum = 0;
        for (size_t k = from; k + 40 < left.size(); ++k) sum += double(left[k]) * right[k + lag];
        if (sum > best) best = sum, itd[side] = lag;
      }
    }
    EXPECT_GT(ild[0], 3.0) << "at -90 degrees the left ear is louder";
    EXPECT_LT(ild[1], -3.0) << "at +90 degrees the right ear is louder";
    EXPECT_GT(itd[0], 0) << "at -90 degrees the right ear hears it later";
    EXPECT_LT(itd[1], 0) << "at +90 degrees the left ear hears it later";
  }
  stream->Release();
}

// A limiter set up as the effect units' wet limiter (gain 2, ceiling 1) for the float
// form of `format`: the reference the units' wet paths end with.
bool SetUpWetLimiter(CDspGainLimiter* limiter, const WAVEFORMATEXTENSIBLE& format) {
  if (!limiter->Allocate()) return false;
  limiter->SetEnable(0);
  limiter->SetGain(2.0f);
  limiter->SetCeiling(1.0f);
  const WAVEFORMATEXTENSIBLE floatForm = CEffectPath::FloatFormOf(format);
  limiter->SetFormat(&floatForm);
  return true;
}

// The wet path switched on, against the same pieces run alone on the same blocks: the
// panner at the unit's default layout, the binaural renderer, the wet gain of x1.5848
// on every channel the stream carries and the wet limiter (gain 2, ceiling 1). Past
// the on-fade the unit's output is that, sample for sample: a different wet gain (or a
// piece left out) shows on every sample.
TEST_F(VariantUnitTest, TheWetPathIsThePannerTheRendererTheWetGainAndTheLimiter) {
  for (WORD channels : {WORD(2), WORD(8)}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    // A fresh unit each time: the renderer's and the limiter's histories start empty.
    Again();
    NTSTATUS status;
    auto* speaker = SpeakerOf(AlderTerminal(kTermHeadphones, FALSE, TRUE, &status));
    ASSERT_NE(speaker, nullptr);
    ASSERT_TRUE(speaker->HasEffectPath());
    IStreamControl* stream = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(speaker), IID_IStreamControl);
    LONG values[17] = {};
    ASSERT_EQ(speaker->GetValues(0, 17, values), STATUS_SUCCESS);
    const LONG on = 1;
    ASSERT_EQ(speaker->SetValues(0, 1, &on), STATUS_SUCCESS);
    const WAVEFORMATEXTENSIBLE format = Pcm(channels);
    ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);

    CVirtualSpeakerPanner panner;
    ASSERT_TRUE(panner.AllocateBuffers());
    for (unsigned s = 0; s < 8; ++s) panner.SetSpeaker(s, float(values[1 + 2 * s]), float(values[2 + 2 * s]));
    CHrtfVirtualizer renderer;
    ASSERT_TRUE(renderer.CreateRenderer());
    renderer.SetSampleRate(48000);
    CDspGainLimiter limiter;
    ASSERT_TRUE(SetUpWetLimiter(&limiter, format));

    constexpr int kBlock = 480, kBlocks = 20;
    size_t compared = 0;
    float largest = 0;
    for (int b = 0; b < kBlocks; ++b) {
      Block block(channels, kBlock);
      Block reference(8, kBlock);
      for (int k = 0; k < kBlock; ++k) {
        const int n = b * kBlock + k;
        for (int c = 0; c < channels; ++c) {
          block.data[c][k] = 0.08f * std::sin(0.011f * float(n) * float(c + 1));
          reference.data[c][k] = block.data[c][k];
        }
      }
      ASSERT_EQ(RunBlock(stream, format, block), STATUS_SUCCESS);
      panner.Process(reference.get(), reference.get(), kBlock);
      renderer.Process(reference.get(), kBlock);
      for (int c = 0; c < channels; ++c) DspVectorMultiplyConstantInPlace(1.5848f, reference.data[c].data(), kBlock);
      limiter.Process(reference.get(), kBlock);
      if (b == 0) continue;  // the dry signal fades out, the wet one in
      for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < kBlock; ++k) {
          ASSERT_NEAR(block.data[c][k], reference.data[c][k], 1e-6f) << "channel " << c << " frame " << b * kBlock + k;
          largest = std::max(largest, std::fabs(reference.data[c][k]));
          ++compared;
        }
      }
    }
    EXPECT_EQ(compared, size_t(channels) * kBlock * (kBlocks - 1));
    EXPECT_GT(largest, 0.05f) << "the comparison is not of silence";
    EXPECT_LT(largest, 0.9f) << "below the limiter's ceiling, where a gain shows as it is";
    limiter.FreeBuffers();
    renderer.DestroyRenderer();
    stream->Release();
  }
}

// The renderer cannot be made: the unit passes audio through untouched, and its
// format call succeeds so that the stream's start goes on.
TEST_F(VariantUnitTest, ASpeakerUnitWithoutItsRendererPassesAudioThrough) {
  Plug(VariantDevice(kTermHeadphones));
  auto* t = Make<CUSBAlderOutputTerminal>();
  km::test::FailTag('FTRH');  // "HRTF"
  const NTSTATUS status = t->Init(Descriptor(3, kOut).data(), Device(), Hal(), FALSE, TRUE);
  km::test::ClearPoolFailures();
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "the terminal reports its unit's failure";
  CVirtualSpeakerUnit* speaker = SpeakerOf(t);
  ASSERT_NE(speaker, nullptr) << "the unit is listed all the same";
  EXPECT_FALSE(speaker->HasEffectPath());
  IStreamControl* stream = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(speaker), IID_IStreamControl);
  const LONG on = 1;
  ASSERT_EQ(speaker->SetValues(0, 1, &on), STATUS_SUCCESS);
  for (WORD channels : {WORD(2), WORD(8)}) {
    const WAVEFORMATEXTENSIBLE format = Pcm(channels);
    EXPECT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
    Block block = Block::Levels(std::vector<float>(channels, 0.25f), 480);
    ASSERT_EQ(RunBlock(stream, format, block), STATUS_SUCCESS);
    for (const auto& c : block.data) EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](float v) { return v == 0.25f; }));
  }
  EXPECT_EQ(stream->SetFormat(nullptr), STATUS_INVALID_PARAMETER);
  stream->Release();
}

// ---- The Maple feature unit -----------------------------------------------------------

TEST_F(VariantUnitTest, MapleFeatureUnitBuildsItsUnitsInOrderAndNeedsAMute) {
  struct Case {
    const char* label;
    std::vector<std::uint32_t> controls;
    bool vendorEffect;
    NTSTATUS status;
    std::vector<ULONG> kinds;  // in creation order
  } cases[] = {
      {"mute, volume, bass and the effect control", {kMuteBit | kBassBit, kVolumeBit, kVolumeBit}, true,
       STATUS_SUCCESS, {UnitKindMute, UnitKindVolume, UnitKindBass, UnitKindEffect}},
      {"mute and volume", {kMuteBit, kVolumeBit, kVolumeBit}, false, STATUS_SUCCESS, {UnitKindMute, UnitKindVolume}},
      {"no mute", {0, kVolumeBit, kVolumeBit}, false, STATUS_DEVICE_CONFIGURATION_ERROR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Again();
    config_ = VariantDevice(kTermSpeaker, c.controls).Build();
    auto model = usb_test::MakeDevice(VariantDevice(kTermSpeaker, c.controls));
    if (c.vendorEffect) {
      Bytes block(21, 0);
      block[16] = 21;
      block[18] = 2;
      block[20] = 0x08;  // bit (0x8C - 1) mod 32 of the master channel
      model->SetEntityMemory(kFeature, block);
    }
    PlugStarted(std::move(model));
    auto* feature = Make<CUSBMapleFeatureUnit>();
    ASSERT_EQ(feature->InitFeatureUnit10(Descriptor(6, kFeature).data(), Device(), Hal()), c.status);
    std::vector<ULONG> kinds = Kinds(feature);
    std::reverse(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, c.kinds);
    if (c.vendorEffect) {
      auto* effect = OfKind<CUSBZorvSurroundUnit>(feature, UnitKindEffect);
      ASSERT_NE(dynamic_cast<CUSBZorvSurroundUnit*>(static_cast<PAUDIOUNIT>(effect)), nullptr);
    }
  }
}

// ---- Olive terminals --------------------------------------------------------------------

TEST_F(VariantUnitTest, OliveInputTerminalHasOnlyTheMicrophoneJackAndAsksTheDeviceNothing) {
  Plug(VariantDevice(kTermHeadphones));
  auto* mic = Make<CUSBOliveInputTerminalUnit>();
  ASSERT_EQ(mic->Init(Descriptor(2, kMic).data(), Device(), Hal()), STATUS_SUCCESS);
  EXPECT_TRUE(Requests(Model()).empty()) << "no vendor jack reads";
  ULONG count = 9;
  EXPECT_EQ(mic->GetJackCount(&count, 0), STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  JACK_RECORD jack{};
  EXPECT_EQ(mic->GetJackDescription(sizeof(jack), &jack, 0), STATUS_SUCCESS);
  EXPECT_EQ(jack.Color, 0xFF0080u);
  EXPECT_EQ(jack.IsConnected, 1u);
  count = 9;
  EXPECT_EQ(mic->GetJackCount(&count, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(mic->GetJackDescription(sizeof(jack), &jack, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(mic->GetJackDescription(0, &jack, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(VariantUnitTest, OliveOutputTerminalsTakeTheirTypesAndMakeTheirEffectUnit) {
  struct Case {
    const char* label;
    bool mirrowe;
    USHORT descriptor;
    std::optional<USHORT> reported;
    NTSTATUS status;
    ULONG current;
  } cases[] = {
      {"Olive speakers", false, kTermSpeaker, std::nullopt, STATUS_SUCCESS, 1},
      {"Olive headphones", false, kTermHeadphones, std::nullopt, STATUS_SUCCESS, 2},
      {"Olive headset descriptor", false, kTermHeadset, std::nullopt, STATUS_UNSUCCESSFUL, 0},
      {"Olive device reports a headset", false, kTermSpeaker, kTermHeadset, STATUS_UNSUCCESSFUL, 0},
      {"Mirrowe speakers descriptor", true, kTermSpeaker, std::nullopt, STATUS_UNSUCCESSFUL, 0},
      {"Mirrowe headphones", true, kTermHeadphones, std::nullopt, STATUS_SUCCESS, 2},
      {"Mirrowe device reports speakers", true, kTermHeadphones, kTermSpeaker, STATUS_UNSUCCESSFUL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Again();
    config_ = VariantDevice(c.descriptor).Build();
    auto model = usb_test::MakeDevice(VariantDevice(c.descriptor));
    if (c.reported) {
      AudioDevice::TerminalJacks jacks;
      jacks.currentType = *c.reported;
      model->SetTerminalJacks(kOut, jacks);
    }
    PlugStarted(std::move(model));
    CUSBOliveOutputTerminalUnit* t = c.mirrowe ? Make<CUSBMirroweOliveOutputTerminalUnit>()
                                               : Make<CUSBOliveOutputTerminalUnit>();
    const ULONG type = c.descriptor == kTermSpeaker ? 1 : 2;
    ASSERT_EQ(t->Init(Descriptor(3, kOut).data(), Device(), Hal(), type, 1), c.status);
    if (c.status != STATUS_SUCCESS) continue;
    ULONG current = 0;
    EXPECT_EQ(t->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, c.current);
    PAUDIOUNIT effect = OfKind<IAudioUnit>(t, UnitKindEffect);
    ASSERT_NE(effect, nullptr);
    if (c.mirrowe) {
      EXPECT_NE(dynamic_cast<CUSBOliveZorvSurroundUnit*>(effect), nullptr) << "the unit that runs the engine";
    } else {
      EXPECT_NE(dynamic_cast<CUSBCedarEffectUnit*>(effect), nullptr);
      EXPECT_EQ(dynamic_cast<CUSBOliveZorvSurroundUnit*>(effect), nullptr);
    }
    ULONG jacks = 9;
    EXPECT_EQ(t->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 1u);
    EXPECT_EQ(t->GetJackCount(&jacks, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(jacks, 0u);
    JACK_RECORD record{};
    EXPECT_EQ(t->GetJackDescription(sizeof(record), &record, 1), STATUS_UNSUCCESSFUL);
  }
}

// Mirrowe: nothing saved means headphones, whatever the device says it is now.
TEST_F(VariantUnitTest, MirroweOutputTerminalDefaultsToHeadphones) {
  Plug(VariantDevice(kTermHeadphones));
  SaveSetting32(u"INITOTTYPEBYSEL", 0);
  auto* t = Make<CUSBMirroweOliveOutputTerminalUnit>();
  ASSERT_EQ(t->Init(Descriptor(3, kOut).data(), Device(), Hal(), 2, 0), STATUS_SUCCESS);
  ULONG current = 0;
  EXPECT_EQ(t->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 2u);
  EXPECT_EQ(OfKind<IAudioUnit>(t, UnitKindEffect), nullptr) << "no DSP flag, no effect unit";
}

// ---- Olive feature and volume units ----------------------------------------------------

TEST_F(VariantUnitTest, OliveFeatureUnitsMakeTheirVolumeClassAndAPlainEffectUnit) {
  struct Case {
    const char* label;
    bool tandi;
    std::vector<std::uint32_t> controls;
    std::vector<ULONG> kinds;
  } cases[] = {
      {"mute and volume", false, {kMuteBit, kVolumeBit, kVolumeBit}, {UnitKindMute, UnitKindVolume, UnitKindEffect}},
      {"no mute is no error", false, {0, kVolumeBit, kVolumeBit}, {UnitKindVolume, UnitKindEffect}},
      {"Tandi", true, {kMuteBit, kVolumeBit, kVolumeBit}, {UnitKindMute, UnitKindVolume, UnitKindEffect}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Again();
    config_ = VariantDevice(kTermHeadphones, c.controls).Build();
    auto model = usb_test::MakeDevice(VariantDevice(kTermHeadphones, c.controls));
    Bytes block(21, 0);
    block[16] = 21;
    block[18] = 2;
    block[20] = 0x08;
    model->SetEntityMemory(kFeature, block);
    PlugStarted(std::move(model));
    CUSBKVOliveFeatureUnit* feature = c.tandi ? Make<CUSBTandiOliveFeatureUnit>() : Make<CUSBKVOliveFeatureUnit>();
    ASSERT_EQ(feature->InitFeatureUnit10(Descriptor(6, kFeature).data(), Device(), Hal()), STATUS_SUCCESS);
    std::vector<ULONG> kinds = Kinds(feature);
    std::reverse(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, c.kinds);
    PAUDIOUNIT volume = OfKind<IAudioUnit>(feature, UnitKindVolume);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(dynamic_cast<CUSBTandiOliveVolumeUnit*>(volume) != nullptr, c.tandi);
    EXPECT_NE(dynamic_cast<CUSBKVOliveVolumeUnit*>(volume), nullptr);
    PAUDIOUNIT effect = OfKind<IAudioUnit>(feature, UnitKindEffect);
    EXPECT_EQ(dynamic_cast<CUSB20ZorvSurroundHeadPhoneUnit*>(effect), nullptr) << "a plain effect unit";
  }
}

// Rounding floors to a multiple of the resolution (the rule as first written sent one
// step low from the resolution upward: +10 dB went out as +9 dB); the unit keeps the
// level sent, the one the device then holds, and a refused request changes nothing yet
// answers success.
TEST_F(VariantUnitTest, OliveVolumeFloorsToTheResolutionAndKeepsTheLevelSent) {
  struct Case {
    const char* label;
    LONG resolution;  // 16.16
    LONG level;
    LONG sent;
    LONG kept;
  } cases[] = {
      {"-10.3 dB", dB, -10 * dB - 19661, -11 * dB, -11 * dB},
      {"-10 dB exactly", dB, -10 * dB, -10 * dB, -10 * dB},
      {"+10 dB exactly", dB, 10 * dB, 10 * dB, 10 * dB},
      {"+10.3 dB", dB, 10 * dB + 19661, 10 * dB, 10 * dB},
      {"a resolution of 0 counts as 1", 0, -10 * dB - 19712, -10 * dB - 19712, -10 * dB - 19712},
      {"above the maximum", dB, 40 * dB, 12 * dB, 12 * dB},
      {"silence", dB, LONG(0x80000000u), LONG(0x80000000u), LONG(0x80000000u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Again();
    Plug(VariantDevice(kTermHeadphones));
    for (std::uint8_t ch = 1; ch <= 2; ++ch)
      Audio().SetControlRange(kFeature, kFuVolume, ch, -30 * 256, 12 * 256, c.resolution / 256);
    auto* feature = Make<CUSBKVOliveFeatureUnit>();
    ASSERT_EQ(feature->InitFeatureUnit10(Descriptor(6, kFeature).data(), Device(), Hal()), STATUS_SUCCESS);
    auto* volume = OfKind<CUSBKVOliveVolumeUnit>(feature, UnitKindVolume);
    ASSERT_NE(volume, nullptr);
    Model().Router().ClearLog();
    EXPECT_EQ(volume->SetVolumeValue(0, c.level), STATUS_SUCCESS);
    const auto& log = Model().Router().Log();
    ASSERT_EQ(log.size(), 1u);
    const LONG sent = c.sent == LONG(0x80000000u) ? 0x8000 : c.sent >> 8;
    EXPECT_EQ(log[0].outData, (Bytes{std::uint8_t(sent), std::uint8_t(sent >> 8)}));
    LONG kept = 0;
    EXPECT_EQ(volume->GetVolumeValue(0, &kept), STATUS_SUCCESS);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(volume->SetVolumeValue(2, c.level), STATUS_INVALID_PARAMETER);
  }
}

// ---- The surround unit that runs the engine ---------------------------------------------

class OliveSurroundTest : public VariantUnitTest {
 protected:
  // A Mirrowe headphone terminal with its surround unit.
  CUSBOliveZorvSurroundUnit* Surround() {
    Plug(VariantDevice(kTermHeadphones));
    auto* t = Make<CUSBMirroweOliveOutputTerminalUnit>();
    EXPECT_EQ(t->Init(Descriptor(3, kOut).data(), Device(), Hal(), 2, 1), STATUS_SUCCESS);
    terminal_ = t;
    return OfKind<CUSBOliveZorvSurroundUnit>(t, UnitKindEffect);
  }
  CUSBUnit* terminal_ = nullptr;
};

// Off, on, and switched on then off, over the same 8-channel blocks: on differs from
// off by more than the limiting (the engine renders the channels into the ears); the
// switched unit fades and is off sample for sample after its off-fade.
TEST_F(OliveSurroundTest, OnAndOffDifferAndTheOffFadeEndsBitExactDry) {
  CUSBOliveZorvSurroundUnit* reference = Surround();
  ASSERT_NE(reference, nullptr);
  ASSERT_TRUE(reference->HasEffectPath());
  auto* owner = static_cast<PAUDIOUNIT>(terminal_);
  CUSBOliveZorvSurroundUnit* units[3] = {reference, nullptr, nullptr};
  for (int i = 1; i < 3; ++i) {
    units[i] = Create<CUSBOliveZorvSurroundUnit>(ULONG(30 + i));
    made_.push_back(static_cast<PAUDIOUNIT>(units[i]));
    ASSERT_EQ(units[i]->DspSetUp(owner, 0x8C, Hal()->GetDeviceContext()), STATUS_SUCCESS);
  }
  ASSERT_EQ(units[1]->SetEffectEnable(1), STATUS_SUCCESS);
  IStreamControl* streams[3];
  const WAVEFORMATEXTENSIBLE format = Pcm(8);
  for (int i = 0; i < 3; ++i) {
    streams[i] = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(units[i]), IID_IStreamControl);
    ASSERT_EQ(streams[i]->SetFormat(&format), STATUS_SUCCESS);
  }
  constexpr int kBlock = 480, kBlocks = 60, kFade = 96;
  std::vector<float> out[3];
  int offAt = -1;
  for (int b = 0; b < kBlocks; ++b) {
    if (b == 10) {
      ASSERT_EQ(units[2]->SetEffectEnable(1), STATUS_SUCCESS);
    }
    if (b == 40) {
      ASSERT_EQ(units[2]->SetEffectEnable(0), STATUS_SUCCESS);
      offAt = b * kBlock;
    }
    for (int i = 0; i < 3; ++i) {
      Block block(8, kBlock);
      for (int k = 0; k < kBlock; ++k)
        for (int c = 0; c < 8; ++c) block.data[c][k] = 0.05f * std::sin(0.013f * float(b * kBlock + k) * float(c + 1));
      ASSERT_EQ(RunBlock(streams[i], format, block), STATUS_SUCCESS);
      out[i].insert(out[i].end(), block.data[0].begin(), block.data[0].end());
    }
  }
  size_t differ = 0;
  for (size_t k = 2048; k < out[0].size(); ++k) differ += std::fabs(out[0][k] - out[1][k]) > 1e-3f;
  EXPECT_GT(differ, out[0].size() / 2) << "the engine's rendering is heard";
  // The off-fade: the wet set (kept during the switching block) out, the dry one in.
  const auto& both = out[2];
  for (int i = 0; i < kFade; ++i) {
    const size_t k = offAt + i;
    EXPECT_NEAR(both[k + kFade], out[0][k + kFade] * float(i) / (kFade - 1), 1e-6f) << k;
  }
  for (size_t k = offAt + 2 * kFade; k < both.size(); ++k) ASSERT_EQ(both[k], out[0][k]) << k;
  for (auto* s : streams) s->Release();
}

// The engine renders the channels into the ears: a source on the front-left channel
// alone reaches the right ear as well (the wet path without the engine, its limiter
// alone, would leave the right channel silent), later and weaker than the left.
TEST_F(OliveSurroundTest, AFrontLeftSourceReachesBothEarsThroughTheEngine) {
  CUSBOliveZorvSurroundUnit* unit = Surround();
  ASSERT_NE(unit, nullptr);
  ASSERT_TRUE(unit->HasEffectPath());
  ASSERT_EQ(unit->SetEffectEnable(1), STATUS_SUCCESS);
  IStreamControl* stream = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(unit), IID_IStreamControl);
  for (WORD channels : {WORD(2), WORD(8)}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    const WAVEFORMATEXTENSIBLE format = Pcm(channels);
    ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
    std::vector<float> left, right;
    unsigned seed = 4321;
    for (int b = 0; b < 40; ++b) {
      Block block(channels, 480);
      for (int k = 0; k < 480; ++k) {
        seed = seed * 1103515245u + 12345u;
        block.data[0][k] = 0.1f * (float((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f);
      }
      ASSERT_EQ(RunBlock(stream, format, block), STATUS_SUCCESS);
      left.insert(left.end(), block.data[0].begin(), block.data[0].end());
      right.insert(right.end(), block.data[1].begin(), block.data[1].end());
    }
    const size_t from = 4096;  // past the fade-in and the engine's start
    double el = 0, er = 0;
    for (size_t k = from; k < left.size(); ++k) el += double(left[k]) * left[k], er += double(right[k]) * right[k];
    ASSERT_GT(el, 0.0);
    EXPECT_GT(er, el * 1e-3) << "the right ear hears the front-left source";
    EXPECT_LT(er, el) << "more weakly than the left";
  }
  stream->Release();
}

// The wet path switched on, against the same pieces run alone on the same blocks: an
// engine set up as the unit sets up its own (mode 0, filter selector 3, room 0, the
// unit's type and flag, then the stream's format) and the wet limiter (gain 2,
// ceiling 1). Past the on-fade the unit's output is that, sample for sample, on every
// channel the stream carries: an engine left out, or one set up otherwise, shows on
// the rendered pair.
TEST_F(OliveSurroundTest, TheWetPathIsTheEngineThenTheLimiter) {
  for (WORD channels : {WORD(2), WORD(8)}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    // A fresh unit each time: the engine's and the limiter's histories start empty.
    Again();
    CUSBOliveZorvSurroundUnit* unit = Surround();
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(unit->HasEffectPath());
    ASSERT_NE(unit->Engine(), nullptr);
    LONG params[2] = {};
    ASSERT_EQ(unit->GetParamValue(0, 2, params), STATUS_SUCCESS);
    ASSERT_EQ(unit->SetEffectEnable(1), STATUS_SUCCESS);
    IStreamControl* stream = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(unit), IID_IStreamControl);
    const WAVEFORMATEXTENSIBLE format = Pcm(channels);
    ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);

    CSurroundHeadphoneEngine engine;
    ASSERT_EQ(engine.Create(), STATUS_SUCCESS);
    const WAVEFORMATEX startForm = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 176400, 4, 16, 0};
    ASSERT_EQ(engine.SetFormat(&startForm), 0);
    engine.SetEnable(1);
    engine.SetMode(0);
    engine.SetNormalSelector(3);
    engine.SetAltSelector(3);
    engine.SetRoom(0);
    engine.SetNormalType(params[0]);
    engine.SetNormalFlag(params[1]);
    const CSurroundHeadphoneEngine& held = *unit->Engine();
    EXPECT_EQ(held.GetMode(), engine.GetMode());
    EXPECT_EQ(held.GetRoom(), engine.GetRoom());
    EXPECT_EQ(held.GetNormalType(), engine.GetNormalType());
    EXPECT_EQ(held.GetNormalFlag(), engine.GetNormalFlag());
    WAVEFORMATEX streamForm = {};
    streamForm.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    streamForm.nChannels = channels;
    streamForm.nSamplesPerSec = format.Format.nSamplesPerSec;
    streamForm.wBitsPerSample = format.Format.wBitsPerSample;
    streamForm.nBlockAlign = static_cast<WORD>(streamForm.wBitsPerSample * channels / 8);
    streamForm.nAvgBytesPerSec = streamForm.nSamplesPerSec * streamForm.nBlockAlign;
    ASSERT_EQ(engine.SetFormat(&streamForm), 0);
    EXPECT_EQ(held.ChannelCount(), engine.ChannelCount());
    CDspGainLimiter limiter;
    ASSERT_TRUE(SetUpWetLimiter(&limiter, format));

    constexpr int kBlock = 480, kBlocks = 20;
    // Eight channels add up in the ears: a lower level keeps them under the ceiling.
    const float level = channels == 2 ? 0.05f : 0.02f;
    // Kept from the second block on (in the first the dry signal fades out, the wet
    // one in) and compared once the unit and the pieces are released.
    std::vector<float> got[8], want[8];
    for (int b = 0; b < kBlocks; ++b) {
      Block block(channels, kBlock);
      Block reference(channels, kBlock);
      for (int k = 0; k < kBlock; ++k) {
        const int n = b * kBlock + k;
        for (int c = 0; c < channels; ++c) {
          block.data[c][k] = level * std::sin(0.013f * float(n) * float(c + 1));
          reference.data[c][k] = block.data[c][k];
        }
      }
      EXPECT_EQ(RunBlock(stream, format, block), STATUS_SUCCESS);
      engine.Process(reference.get(), kBlock);
      limiter.Process(reference.get(), kBlock);
      if (b == 0) continue;
      for (int c = 0; c < channels; ++c) {
        got[c].insert(got[c].end(), block.data[c].begin(), block.data[c].end());
        want[c].insert(want[c].end(), reference.data[c].begin(), reference.data[c].end());
      }
    }
    limiter.FreeBuffers();
    engine.Destroy();
    stream->Release();

    for (int c = 0; c < channels; ++c) {
      ASSERT_EQ(got[c].size(), size_t(kBlock) * (kBlocks - 1));
      for (size_t k = 0; k < got[c].size(); ++k)
        ASSERT_NEAR(got[c][k], want[c][k], 1e-6f) << "channel " << c << " frame " << kBlock + k;
    }
    for (int c = 0; c < 2; ++c) {
      const float largest = std::fabs(*std::max_element(want[c].begin(), want[c].end(), [](float a, float b) {
        return std::fabs(a) < std::fabs(b);
      }));
      EXPECT_GT(largest, 0.1f) << "ear " << c << ": the comparison is not of silence";
      EXPECT_LT(largest, 0.9f) << "ear " << c << ": below the limiter's ceiling, where a change shows as it is";
    }
  }
}

// Blocks on one thread at DISPATCH_LEVEL, filter-set changes on another: the
// engine's setters take the unit's spin lock, so no block sees half a change (the
// ThreadSanitizer step runs this).
TEST_F(OliveSurroundTest, ParameterChangesAndBlocksDoNotInterleave) {
  CUSBOliveZorvSurroundUnit* unit = Surround();
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetEffectEnable(1), STATUS_SUCCESS);
  IStreamControl* stream = unit_test::Query<IStreamControl>(static_cast<PAUDIOUNIT>(unit), IID_IStreamControl);
  const WAVEFORMATEXTENSIBLE format = Pcm(8);
  ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread player([&] {
    while (!stop) {
      Block block = Block::Levels(std::vector<float>(8, 0.1f), 256);
      EXPECT_EQ(RunBlock(stream, format, block), STATUS_SUCCESS);
      for (float v : block.data[0]) EXPECT_TRUE(std::isfinite(v));
      ++blocks;
    }
  });
  for (int i = 0; i < 200; ++i) {
    const LONG values[2] = {LONG(i % 3), LONG(i % 2)};
    ASSERT_EQ(unit->SetParamValue(0, 2, values), STATUS_SUCCESS);
  }
  ASSERT_TRUE(unit_test::Eventually([&] { return blocks.load() >= 20; }));
  stop = true;
  player.join();
  LONG params[2] = {};
  ASSERT_EQ(unit->GetParamValue(0, 2, params), STATUS_SUCCESS);
  EXPECT_EQ(params[0], 199 % 3);
  EXPECT_EQ(params[1], 199 % 2);
  stream->Release();
}

// ---- The Rowan output terminal ------------------------------------------------------------

class RowanTerminalTest : public usb_test::UsbUnitFixture {
 protected:
  void TearDown() override {
    if (terminal_) terminal_->Release();
    terminal_ = nullptr;
    UsbUnitFixture::TearDown();
  }
  // A UAC 2.0 device with one output terminal of Type fed by the streaming input.
  NTSTATUS Make(USHORT usbType, ULONG type) {
    if (terminal_) terminal_->Release();
    terminal_ = nullptr;
    Replug();
    const ConfigBuilder builder = usb20_test::Uac2Control()
                                      .Uac2ClockSource(9, 0x01, 0x07)
                                      .Uac2InputTerminal(1, kTermUsbStreaming, 9, 2, 0x3)
                                      .Uac2OutputTerminal(kOut, usbType, 1, 9);
    config_ = builder.Build();
    PlugStarted(usb20_test::MakeDevice20(builder));
    terminal_ = Create<CUSBRowanOutputTerminal>(0u);
    return terminal_->Init(usb_test::ClassDescriptor(config_, 3, kOut).data(), Device(), Hal(), type);
  }
  AudioDevice& Audio() { return static_cast<AudioDevice&>(Model()); }

  Bytes config_;
  CUSBRowanOutputTerminal* terminal_ = nullptr;
};

TEST_F(RowanTerminalTest, StartTypeAndCapabilityRecordFollowTheDescriptor) {
  struct Case {
    const char* label;
    USHORT usbType;
    ULONG type;  // the parser's
    ULONG current;
    ULONG caps;
  } cases[] = {
      {"speakers", kTermSpeaker, 1, 1, 0x003E0024},
      {"headphones given speakers", kTermHeadphones, 1, 1, 0x003E0024},
      {"headphones given headphones start as headphones", kTermHeadphones, 2, 2, 0x003E0024},
      {"communication speaker", 0x0306, 19, 19, 0x04000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(Make(c.usbType, c.type), STATUS_SUCCESS);
    ULONG current = 0;
    EXPECT_EQ(terminal_->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
    EXPECT_EQ(current, c.current);
    EXPECT_EQ(Kinds(terminal_), (std::vector<ULONG>{UnitKindOutputTerminal}));
    auto* unit = static_cast<CUSBOutputTerminalUnit*>(Units(terminal_)[0]);
    HAL_CAPS caps{};
    EXPECT_EQ(unit->GetTerminalInfo(&caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.Flags, c.caps);
    ULONG jacks = 9;
    EXPECT_EQ(terminal_->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 1u);
    EXPECT_EQ(terminal_->GetJackCount(&jacks, 1), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 0u);
    JACK_RECORD record;
    std::memset(&record, 0xEE, sizeof(record));
    EXPECT_EQ(terminal_->GetJackDescription(sizeof(record), &record, 0), STATUS_SUCCESS);
    EXPECT_EQ(record.IsConnected, 1u);
    EXPECT_EQ(record.Color, 0x00FF00u);
    std::memset(&record, 0xEE, sizeof(record));
    EXPECT_EQ(terminal_->GetJackDescription(sizeof(record), &record, 1), STATUS_SUCCESS);
    EXPECT_EQ(record.ChannelMapping, 0xEEEEEEEEu);
  }
}

// The device reports a change: a type it answers becomes current and is saved; a read
// that fails keeps the type and reports no change (the rule as first written
// reported a change, which re-registered every engine for nothing).
TEST_F(RowanTerminalTest, AReportedChangeReadsTheTypeAndAFailedReadChangesNothing) {
  ASSERT_EQ(Make(kTermHeadphones, 2), STATUS_SUCCESS);
  Audio().ChangeTerminalTypeFromDevice(kOut, kTermSpeaker);
  Model().Router().ClearLog();
  EXPECT_EQ(terminal_->CheckUpdateUnit(2, 0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Requests(Model()).front(), (usb_test::Request{0xA1, 0x01, 0x0800, kOut << 8, 2}));
  ULONG current = 0;
  EXPECT_EQ(terminal_->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 1u);
  EXPECT_EQ(Setting32(u"UACUnit03"), 1u);

  Model().Router().Route(RequestMatch(0xA1, 0x01, 0x0800), [](const SetupPacket&, auto) { return ControlReply::Stall(); });
  Model().Router().ClearLog();
  EXPECT_FALSE(NT_SUCCESS(terminal_->CheckUpdateUnit(2, 0, nullptr)));
  EXPECT_EQ(terminal_->GetTerminalTypeCurrentValue(&current), STATUS_SUCCESS);
  EXPECT_EQ(current, 1u) << "the last value is kept";
  EXPECT_EQ(Requests(Model()).size(), 1u) << "no unit re-read anything";
}

}  // namespace
