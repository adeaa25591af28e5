// Switch and level units: channel ranges, the channel limit that follows the pin
// type, initialisation and its failures, and the stream mute on the packet path.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "LevelUnits.h"
#include "OnOffUnits.h"
#include "UnitTrace.h"
#include "UnitTestSupport.h"

namespace {

using unit_test::Create;
using unit_test::Drop;
using unit_test::Query;

class SwitchLevelUnitTest : public unit_test::PoolBalanced {};

TEST_F(SwitchLevelUnitTest, FamiliesReportTheirKindsAndInterfaces) {
  struct Case {
    const char* name;
    // The factories return the common base class, so units of unrelated families fit in one table.
    std::function<CAudioUnit*()> make;
    ULONG kind;
    bool isSwitch;
  };
  // A switch has to answer IOnOffControl and refuse IVolumeControl, a level unit the reverse, and
  // both have to answer ITypeChangeSink. The stream mute reports the same kind as the plain mute,
  // so the kind alone does not tell those two apart.
  const Case cases[] = {
      {"mute", [] { return Create<CMuteUnit>(ULONG(1)); }, UnitKindMute, true},
      {"agc", [] { return Create<CAgcUnit>(ULONG(1)); }, UnitKindAgc, true},
      {"loudness", [] { return Create<CLoudnessUnit>(ULONG(1)); }, UnitKindLoudness, true},
      {"device switch", [] { return Create<CDeviceSwitchUnit>(ULONG(1)); }, UnitKindDeviceSwitch, true},
      {"ext switch", [] { return Create<CExtSwitchUnit>(ULONG(1)); }, UnitKindExtSwitchA, true},
      {"ext switch B", [] { return Create<CExtSwitchUnitB>(ULONG(1)); }, UnitKindExtSwitchB, true},
      {"ext switch C", [] { return Create<CExtSwitchUnitC>(ULONG(1)); }, UnitKindExtSwitchC, true},
      {"stream mute", [] { return Create<CStreamMuteUnit>(ULONG(1)); }, UnitKindMute, true},
      {"volume", [] { return Create<CVolumeUnit>(ULONG(1)); }, UnitKindVolume, false},
      {"gain pad", [] { return Create<CInputGainPadUnit>(ULONG(1)); }, UnitKindInputGainPad, false},
      {"bass", [] { return Create<CBassUnit>(ULONG(1)); }, UnitKindBass, false},
      {"mid", [] { return Create<CMidUnit>(ULONG(1)); }, UnitKindMid, false},
      {"treble", [] { return Create<CTrebleUnit>(ULONG(1)); }, UnitKindTreble, false},
  };
  for (const Case& c : cases) {
    CAudioUnit* unit = c.make();
    PAUDIOUNIT face = unit;
    EXPECT_EQ(face->GetUnitType(), c.kind) << c.name;
    auto* onOff = Query<IOnOffControl>(face, IID_IOnOffControl);
    auto* volume = Query<IVolumeControl>(face, IID_IVolumeControl);
    auto* sink = Query<ITypeChangeSink>(face, IID_ITypeChangeSink);
    EXPECT_EQ(onOff != nullptr, c.isSwitch) << c.name;
    EXPECT_EQ(volume != nullptr, !c.isSwitch) << c.name;
    EXPECT_NE(sink, nullptr) << c.name;
    // Starts from whichever control face the unit has, since one of the two is null by now. The
    // pointer that comes back has to equal face, which is how COM callers recognise the same
    // object.
    auto* unitAgain = Query<IAudioUnit>(onOff ? static_cast<PUNKNOWN>(onOff) : volume, IID_IAudioUnit);
    EXPECT_EQ(unitAgain, face) << c.name << ": every face leads back to the one IAudioUnit";
    // Each successful query added a reference, so all of them are released here; the face a unit
    // does not have is null and is skipped. Only the reference from Create is left for the count
    // check below.
    for (PUNKNOWN p : {static_cast<PUNKNOWN>(onOff), static_cast<PUNKNOWN>(volume), static_cast<PUNKNOWN>(sink),
                       static_cast<PUNKNOWN>(unitAgain)}) {
      if (p) p->Release();
    }
    EXPECT_EQ(unit->GetRefCount(), 1) << c.name;
    Drop(unit);
  }
}

TEST_F(SwitchLevelUnitTest, SwitchAcceptsChannelsBelowTheCountLevelAlsoTheOneAfter) {
  auto* mute = Create<CMuteUnit>(ULONG(4));
  auto* volume = Create<CVolumeUnit>(ULONG(5));
  // The arguments are the source id and the channel count. The cast selects the Init of the
  // control interface, because IAudioUnit has an Init with other parameters.
  ASSERT_EQ(static_cast<PONOFFCONTROL>(mute)->Init(2, 2), STATUS_SUCCESS);
  // Source 4, two channels, then maximum, minimum and resolution, in the same order in which
  // GetVolumeRange gives them back below.
  ASSERT_EQ(static_cast<PVOLUMECONTROL>(volume)->Init(4, 2, 0, -0x600000, 0x10000), STATUS_SUCCESS);

  struct Case {
    ULONG channel;
    NTSTATUS onOff;
    NTSTATUS level;
  };
  // With two channels the switch takes 0 and 1, while the level unit takes 0 to 2. Channel 2 is
  // therefore the row where they differ, and 3 is out of range for both. 0xFFFFFFFF catches a
  // bound check that adds 1 to the channel and wraps to 0.
  const Case cases[] = {
      {0, STATUS_SUCCESS, STATUS_SUCCESS},
      {1, STATUS_SUCCESS, STATUS_SUCCESS},
      {2, STATUS_INVALID_PARAMETER, STATUS_SUCCESS},
      {3, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
      {0xFFFFFFFF, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // These marks differ from the values written, so a failing read can be seen to leave the
    // caller's variable alone.
    UCHAR byte = 0xAA;
    LONG level = 0x55;
    EXPECT_EQ(mute->SetChannelValue(c.channel, 1), c.onOff) << c.channel;
    EXPECT_EQ(mute->GetChannelValue(c.channel, &byte), c.onOff) << c.channel;
    EXPECT_EQ(byte, NT_SUCCESS(c.onOff) ? 1 : 0xAA) << c.channel;
    // The value lies far below the minimum of -0x600000, yet it is stored and read back unchanged;
    // the range is only reported, not enforced.
    EXPECT_EQ(volume->SetVolumeValue(c.channel, -0x7FFFFFFF), c.level) << c.channel << ": no clamping";
    EXPECT_EQ(volume->GetVolumeValue(c.channel, &level), c.level) << c.channel;
    EXPECT_EQ(level, NT_SUCCESS(c.level) ? -0x7FFFFFFF : 0x55) << c.channel;
  }
  EXPECT_EQ(mute->GetChannelValue(0, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(volume->GetVolumeValue(0, nullptr), STATUS_INVALID_PARAMETER);

  // None of the expected results is 1, so each of the three has to be written by the call.
  LONG maximum = 1, minimum = 1, resolution = 1;
  EXPECT_EQ(volume->GetVolumeRange(&maximum, &minimum, &resolution), STATUS_SUCCESS);
  EXPECT_EQ(maximum, 0);
  EXPECT_EQ(minimum, -0x600000);
  EXPECT_EQ(resolution, 0x10000);
  EXPECT_EQ(volume->GetVolumeRange(&maximum, nullptr, &resolution), STATUS_INVALID_PARAMETER);

  // count goes in as the room in the array, here one id, and comes back as the number of ids. It
  // is still 1 after the first call, so the second can reuse it.
  ULONG source = 0, count = 1;
  EXPECT_EQ(static_cast<PAUDIOUNIT>(mute)->GetSourceIds(&count, &source), STATUS_SUCCESS);
  EXPECT_EQ(source, 2u);
  EXPECT_EQ(static_cast<PAUDIOUNIT>(volume)->GetSourceIds(&count, &source), STATUS_SUCCESS);
  EXPECT_EQ(source, 4u);
  Drop(mute);
  Drop(volume);
}

TEST_F(SwitchLevelUnitTest, ChannelsReportedFollowTheLastPinType) {
  auto* mute = Create<CMuteUnit>(ULONG(1));
  auto* volume = Create<CVolumeUnit>(ULONG(2));
  // With a single channel this unit lies below both limits in the table, so its answer has to stay
  // 1 whatever the type.
  auto* mono = Create<CVolumeUnit>(ULONG(3));
  ASSERT_EQ(static_cast<PONOFFCONTROL>(mute)->Init(0, 6), STATUS_SUCCESS);
  ASSERT_EQ(static_cast<PVOLUMECONTROL>(volume)->Init(0, 6, 0, 0, 0), STATUS_SUCCESS);
  ASSERT_EQ(static_cast<PVOLUMECONTROL>(mono)->Init(0, 1, 0, 0, 0), STATUS_SUCCESS);

  auto reported = [&](ULONG& onOff, ULONG& level, ULONG& single) {
    EXPECT_EQ(mute->GetNumOfSupportOnOffChannel(&onOff), STATUS_SUCCESS);
    EXPECT_EQ(volume->GetNumOfSupportVolumeChannel(&level), STATUS_SUCCESS);
    EXPECT_EQ(mono->GetNumOfSupportVolumeChannel(&single), STATUS_SUCCESS);
  };
  ULONG onOff = 0, level = 0, single = 0;
  reported(onOff, level, single);
  EXPECT_EQ(onOff, 6u) << "before any notification the type is 0 (stream)";
  EXPECT_EQ(level, 6u);

  struct Case {
    ULONG type;
    ULONG channels;
  };
  // Types 0, 1, 4 and 6 report all six channels, the others in the table two. The rows go down and
  // up again, 2 to 1 and 19 to 0, so the limit must be applied when the count is reported and must
  // not overwrite the count given to Init.
  const Case cases[] = {{2, 2}, {1, 6}, {3, 2}, {4, 6}, {6, 6}, {7, 2}, {14, 2}, {16, 2}, {19, 2}, {0, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<PTYPECHANGESINK>(mute)->NotifyTypeChange(c.type), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<PTYPECHANGESINK>(volume)->NotifyTypeChange(c.type), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<PTYPECHANGESINK>(mono)->NotifyTypeChange(c.type), STATUS_SUCCESS);
    reported(onOff, level, single);
    EXPECT_EQ(onOff, c.channels) << "type " << c.type;
    EXPECT_EQ(level, c.channels) << "type " << c.type;
    EXPECT_EQ(single, 1u) << "type " << c.type << ": never more than the unit has";
  }
  EXPECT_EQ(mute->GetNumOfSupportOnOffChannel(nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(volume->GetNumOfSupportVolumeChannel(nullptr), STATUS_INVALID_PARAMETER);
  Drop(mute);
  Drop(volume);
  Drop(mono);
}

TEST_F(SwitchLevelUnitTest, InitZeroesTheValuesAndFailsCleanly) {
  struct Case {
    const char* what;
    ULONG failTag;
    NTSTATUS status;
  };
  // TAG_MTAG hits only the mute's values and TAG_VTAG only the volume's, so in those rows the
  // other unit still succeeds. TAG_TOPO hits the source list, which both units need, so there both
  // fail.
  const Case cases[] = {
      {"values", TAG_MTAG, STATUS_INSUFFICIENT_RESOURCES},
      {"level values", TAG_VTAG, STATUS_INSUFFICIENT_RESOURCES},
      {"source list", TAG_TOPO, STATUS_INSUFFICIENT_RESOURCES},
      {"nothing", 0, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    auto* mute = Create<CMuteUnit>(ULONG(1));
    auto* volume = Create<CVolumeUnit>(ULONG(2));
    // Set only after both units exist, so that the failure strikes inside Init and not in Create.
    if (c.failTag) km::test::FailTag(c.failTag);
    NTSTATUS onOffStatus = static_cast<PONOFFCONTROL>(mute)->Init(7, 3);
    NTSTATUS levelStatus = static_cast<PVOLUMECONTROL>(volume)->Init(7, 3, 10, -10, 1);
    // Switched off before the checks, so that only the two Init calls run with the failure in
    // place.
    km::test::ClearPoolFailures();
    EXPECT_EQ(onOffStatus, c.failTag == TAG_VTAG ? STATUS_SUCCESS : c.status) << c.what;
    EXPECT_EQ(levelStatus, c.failTag == TAG_MTAG ? STATUS_SUCCESS : c.status) << c.what;

    UCHAR byte = 0xAA;
    LONG value = 0x55;
    ULONG channels = 99;
    EXPECT_EQ(mute->GetChannelValue(0, &byte), NT_SUCCESS(onOffStatus) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER)
        << c.what;
    // Memory from the pool is not zeroed, so the 0 after a successful Init shows that Init cleared
    // the values itself. After a failure the mark 0xAA has to survive.
    EXPECT_EQ(byte, NT_SUCCESS(onOffStatus) ? 0 : 0xAA) << c.what;
    EXPECT_EQ(mute->GetNumOfSupportOnOffChannel(&channels), STATUS_SUCCESS);
    EXPECT_EQ(channels, NT_SUCCESS(onOffStatus) ? 3u : 0u) << c.what << ": uninitialised after a failure";
    // A level unit left uninitialised must not read its (missing) values.
    EXPECT_EQ(volume->GetVolumeValue(0, &value), NT_SUCCESS(levelStatus) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER)
        << c.what;
    EXPECT_EQ(volume->SetVolumeValue(0, 1), NT_SUCCESS(levelStatus) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER)
        << c.what;
    // A failed Init leaves no source behind, whether the values or the source list could not be
    // allocated.
    EXPECT_EQ(static_cast<PAUDIOUNIT>(mute)->GetNumOfSource(), NT_SUCCESS(onOffStatus) ? 1u : 0u) << c.what;
    Drop(mute);
    Drop(volume);
  }
}

// ---------------------------------------------------------------------------
// Stream mute

WAVEFORMATEXTENSIBLE Format(WORD tag, WORD subformatTag, WORD channels, WORD bits) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = tag;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = 48000;
  f.Format.wBitsPerSample = bits;
  // Bytes per frame over all channels: 2 channels of 16 bits give 4, and 6 channels of 24 bits
  // give 18. The byte rate below is derived from it.
  f.Format.nBlockAlign = WORD(channels * bits / 8);
  f.Format.nAvgBytesPerSec = 48000u * f.Format.nBlockAlign;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The 22 bytes are what the extensible format adds behind WAVEFORMATEX: 2 for the samples
    // union, 4 for the channel mask and 16 for the subformat GUID. The mask stays 0 here.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    // The format tag goes into the first field of the GUID and the rest is the same for both, so
    // one expression serves PCM and float.
    f.SubFormat = {subformatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  }
  return f;
}

TEST_F(SwitchLevelUnitTest, StreamMuteTakesOneChannelOnly) {
  for (ULONG channels : {0u, 2u, 6u}) {
    auto* unit = Create<CStreamMuteUnit>(ULONG(3));
    // A wrong channel count is answered with the status of a failed allocation, although no
    // failure was injected here. The unit stays uninitialised, as the failing read shows.
    EXPECT_EQ(static_cast<PONOFFCONTROL>(unit)->Init(1, channels), STATUS_INSUFFICIENT_RESOURCES) << channels;
    UCHAR byte = 0;
    EXPECT_EQ(unit->GetChannelValue(0, &byte), STATUS_INVALID_PARAMETER) << channels;
    Drop(unit);
  }
  auto* unit = Create<CStreamMuteUnit>(ULONG(3));
  ASSERT_EQ(static_cast<PONOFFCONTROL>(unit)->Init(1, 1), STATUS_SUCCESS);
  // Two bytes under its own tag and nothing under TAG_MTAG: the stream mute does not share the
  // value storage of the plain mute, so a failure injected for TAG_MTAG would not reach it.
  EXPECT_EQ(km::test::PoolUsageOf(TAG_DSPS).bytes, 2u);
  EXPECT_EQ(km::test::PoolUsageOf(TAG_MTAG).blocks, 0u);

  auto* control = Query<IStreamControl>(static_cast<PAUDIOUNIT>(unit), IID_IStreamControl);
  ASSERT_NE(control, nullptr);
  WAVEFORMATEXTENSIBLE pcm = Format(WAVE_FORMAT_PCM, 0, 2, 16);
  // The null argument is not what is refused here; both calls answer that they are not
  // implemented, while the three after them succeed.
  EXPECT_EQ(control->QueryControl(nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(control->ConfigureControl(nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(control->SetFormat(&pcm), STATUS_SUCCESS);
  EXPECT_EQ(control->Flush(), STATUS_SUCCESS);
  EXPECT_EQ(control->Reset(), STATUS_SUCCESS);
  control->Release();
  Drop(unit);
  EXPECT_EQ(km::test::PoolUsageOf(TAG_DSPS).blocks, 0u);
}

TEST_F(SwitchLevelUnitTest, StreamMuteSilencesChannelBuffersOrTheInterleavedBlock) {
  struct Case {
    const char* what;
    WAVEFORMATEXTENSIBLE format;
    UCHAR mute;
    bool planar;  // the buffer argument is an array of channel buffers
  };
  // PCM formats come with an array of channel buffers, float formats with one interleaved block.
  // The extensible rows carry the real format in the subformat, so the unit has to look there and
  // not only at the format tag.
  const Case cases[] = {
      {"PCM, not muted", Format(WAVE_FORMAT_PCM, 0, 2, 16), 0, true},
      {"PCM, muted", Format(WAVE_FORMAT_PCM, 0, 2, 16), 1, true},
      {"extensible PCM, muted", Format(WAVE_FORMAT_EXTENSIBLE, WAVE_FORMAT_PCM, 6, 24), 1, true},
      {"IEEE float, not muted", Format(WAVE_FORMAT_IEEE_FLOAT, 0, 2, 32), 0, false},
      {"IEEE float, muted", Format(WAVE_FORMAT_IEEE_FLOAT, 0, 2, 32), 1, false},
      {"extensible float, muted", Format(WAVE_FORMAT_EXTENSIBLE, WAVE_FORMAT_IEEE_FLOAT, 4, 32), 1, false},
  };
  constexpr ULONG kFrames = 100;
  // The 28 samples beyond kFrames are there to catch a write past the end of the packet.
  constexpr ULONG kCapacity = 128;
  for (const Case& c : cases) {
    auto* unit = Create<CStreamMuteUnit>(ULONG(3));
    ASSERT_EQ(static_cast<PONOFFCONTROL>(unit)->Init(1, 1), STATUS_SUCCESS);
    ASSERT_EQ(unit->SetChannelValue(0, c.mute), STATUS_SUCCESS);
    PSTREAMCONTROL control = unit;
    const ULONG channels = c.format.Format.nChannels;

    if (c.planar) {
      // There are always eight buffers, more than any format in the table has channels, so that a
      // write to a channel outside the format shows up.
      std::vector<std::vector<float>> buffers(8, std::vector<float>(kCapacity, 0.5f));
      float* pointers[8];
      for (int i = 0; i < 8; ++i) pointers[i] = buffers[i].data();
      NTSTATUS status = STATUS_UNSUCCESSFUL;
      // The transfer path calls it at DISPATCH_LEVEL and allows no allocation there.
      km::test::AtIrql(DISPATCH_LEVEL, [&] {
        km::test::NoAllocationScope noAllocation;
        status = control->Process(&c.format, pointers, kFrames);
      });
      EXPECT_EQ(status, STATUS_SUCCESS) << c.what;
      for (ULONG ch = 0; ch < 8; ++ch) {
        for (ULONG i = 0; i < kCapacity; ++i) {
          // For muted stereo PCM, frames 0 to 99 of channels 0 and 1 become zero; frame 100 and
          // everything in channel 2 keep 0.5. Without mute nothing changes.
          bool silenced = c.mute && ch < channels && i < kFrames;
          ASSERT_EQ(buffers[ch][i], silenced ? 0.0f : 0.5f) << c.what << " channel " << ch << " frame " << i;
        }
      }
    } else {
      // For stereo float this is 8 * 100 = 800 bytes, and for four channels 16 * 100 = 1600. The
      // 64 bytes added behind the block have to keep their pattern.
      const SIZE_T block = SIZE_T(c.format.Format.nBlockAlign) * kFrames;
      std::vector<UCHAR> packet(block + 64, 0x5A);
      NTSTATUS status = STATUS_UNSUCCESSFUL;
      km::test::AtIrql(DISPATCH_LEVEL, [&] {
        km::test::NoAllocationScope noAllocation;
        status = control->Process(&c.format, packet.data(), kFrames);
      });
      EXPECT_EQ(status, STATUS_SUCCESS) << c.what;
      for (SIZE_T i = 0; i < packet.size(); ++i) {
        ASSERT_EQ(packet[i], c.mute && i < block ? 0 : 0x5A) << c.what << " byte " << i;
      }
    }
    Drop(unit);
  }
}

}  // namespace
