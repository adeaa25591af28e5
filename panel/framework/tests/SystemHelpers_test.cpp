#include "SystemHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "platform/win32_test.h"

namespace {

namespace t = platform::win32::test;

// One simulated Windows: platform, major, minor and servicePack are what the system reports about
// itself, realMajor and realMinor what ntdll answers. The two may differ, as on a system that
// reports 6.2 while ntdll says 10.0.
struct Machine {
  DWORD platform, major, minor;
  const char16_t* servicePack;
  DWORD realMajor, realMinor;
  bool ntdll;  // false: RtlGetNtVersionNumbers cannot be called
};

class SystemHelpersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    t::SetVersion({});
    t::ClearModuleRules();
    t::ClearPrograms();
    t::ClearCpuid();
  }
  static void Use(const Machine& m) {
    t::VersionInfo v;
    v.platformId = m.platform;
    v.major = m.major;
    v.minor = m.minor;
    v.servicePack = m.servicePack;
    v.realMajor = m.realMajor;
    v.realMinor = m.realMinor;
    // The top four bits are set as flags beside the build number: 0xF0004A65 here, of which
    // GetNtVersionNumbers must hand back only 19045.
    v.realBuild = 0xF0000000u | 19045;
    t::SetVersion(v);
    // The rules go before a new one is set; otherwise an export hidden for one case would still be
    // hidden for the next one.
    t::ClearModuleRules();
    if (!m.ntdll) t::HideExport(u"ntdll.dll", "RtlGetNtVersionNumbers");
  }
  // What the launchers started since `from` (file, then parameters when given).
  static std::vector<std::u16string> StartedSince(size_t from) {
    std::vector<std::u16string> out;
    const auto calls = t::ShellExecuteCalls();
    // Verb, directory and show mode are checked for each launch here, so the tests compare only
    // file and parameters: "control.exe" with "mmsys.cpl" becomes "control.exe mmsys.cpl".
    for (size_t i = from; i < calls.size(); ++i) {
      const auto& c = calls[i];
      EXPECT_EQ(c.verb, u"");
      EXPECT_EQ(c.directory, u"");
      EXPECT_EQ(c.show, SW_SHOWNORMAL);
      out.push_back(c.parameters.empty() ? c.file : c.file + u" " + c.parameters);
    }
    return out;
  }
};

TEST_F(SystemHelpersTest, VersionCodeAndTheProgramsItPicks) {
  struct Case {
    Machine machine;
    int code;
    const char16_t* recorder;
    const char16_t* mixer;
  };
  // A reported 6.2 is settled by ntdll: real 6.2 gives 10, 6.3 gives 11 and 10.0 gives 12, while
  // real 6.4 or no answer falls back to 7. On platform 1, version 4.10 is split by the service
  // pack, " B" giving 1 and " A" giving 2. Code 20 stands for combinations that match nothing
  // else, and these get the older recorder and mixer.
  const Case cases[] = {
      {{1, 4, 0, u"", 0, 0, true}, 0, u"sndrec32.exe", u"sndvol32.exe"},
      {{1, 4, 10, u" B", 0, 0, true}, 1, u"sndrec32.exe", u"sndvol32.exe"},
      {{1, 4, 10, u" A", 0, 0, true}, 2, u"sndrec32.exe", u"sndvol32.exe"},
      {{1, 4, 90, u"", 0, 0, true}, 3, u"sndrec32.exe", u"sndvol32.exe"},
      {{1, 4, 20, u"", 0, 0, true}, 20, u"sndrec32.exe", u"sndvol32.exe"},
      {{1, 5, 0, u"", 0, 0, true}, 20, u"sndrec32.exe", u"sndvol32.exe"},
      {{2, 4, 0, u"", 0, 0, true}, 4, u"sndrec32.exe", u"sndvol32.exe"},
      {{2, 5, 0, u"", 0, 0, true}, 5, u"sndrec32.exe", u"sndvol32.exe"},
      {{2, 5, 1, u"", 0, 0, true}, 6, u"sndrec32.exe", u"sndvol32.exe"},
      {{2, 5, 2, u"", 0, 0, true}, 6, u"sndrec32.exe", u"sndvol32.exe"},
      {{2, 6, 0, u"", 0, 0, true}, 7, u"SoundRecorder.exe", u"sndvol.exe"},
      {{2, 6, 1, u"", 6, 1, true}, 9, u"SoundRecorder.exe", u"sndvol.exe"},
      {{2, 6, 2, u"", 6, 2, true}, 10, u"SoundRecorder.exe", u"sndvol.exe"},
      {{2, 6, 2, u"", 6, 3, true}, 11, u"SoundRecorder.exe", u"sndvol.exe"},
      {{2, 6, 2, u"", 10, 0, true}, 12, u"P:\\/SoundRecorder/Recorder.exe", u"sndvol.exe"},
      {{2, 6, 2, u"", 6, 4, true}, 7, u"SoundRecorder.exe", u"sndvol.exe"},
      {{2, 6, 2, u"", 10, 0, false}, 7, u"SoundRecorder.exe", u"sndvol.exe"},  // ntdll cannot answer
      {{2, 6, 3, u"", 6, 3, true}, 7, u"SoundRecorder.exe", u"sndvol.exe"},
      {{2, 10, 0, u"", 10, 0, true}, 12, u"P:\\/SoundRecorder/Recorder.exe", u"sndvol.exe"},
      {{2, 7, 0, u"", 7, 0, true}, 20, u"sndrec32.exe", u"sndvol32.exe"},
      {{2, 11, 0, u"", 11, 0, true}, 20, u"sndrec32.exe", u"sndvol32.exe"},
      {{3, 10, 0, u"", 10, 0, true}, 20, u"sndrec32.exe", u"sndvol32.exe"},
  };
  for (const Case& c : cases) {
    Use(c.machine);
    SCOPED_TRACE(::testing::Message() << c.machine.platform << " " << c.machine.major << "." << c.machine.minor
                                      << " real " << c.machine.realMajor << "." << c.machine.realMinor);
    EXPECT_EQ(GetWindowsVersionCode(), c.code);
    const size_t from = t::ShellExecuteCalls().size();
    // The folder matters only for code 12, where the recorder's path is built from it; the other
    // codes start a bare file name.
    StartSoundRecorder(u"P:\\");
    StartVolumeMixer();
    OpenSoundControlPanel();
    EXPECT_EQ(StartedSince(from), (std::vector<std::u16string>{c.recorder, c.mixer, u"control.exe mmsys.cpl"}));
  }
  EXPECT_EQ(t::LoadedModuleCount(), 0);  // ntdll freed after every question
}

TEST_F(SystemHelpersTest, NtVersionNumbersClearTheBuildFlags) {
  Use({2, 6, 2, u"", 10, 0, true});
  // Starting values that differ from the expected ones prove that the outputs are written: minor
  // has to go from 1 to 0.
  DWORD major = 1, minor = 1, build = 1;
  ASSERT_EQ(GetNtVersionNumbers(&major, &minor, &build), 1);
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(build, 19045u);
  t::RefuseLibrary(u"ntdll.dll");
  // With ntdll refused the call returns 0 and must leave the caller's value alone, so major still
  // reads 7.
  major = minor = build = 7;
  EXPECT_EQ(GetNtVersionNumbers(&major, &minor, &build), 0);
  EXPECT_EQ(major, 7u);
}

TEST_F(SystemHelpersTest, MediaPlayerTriesTheSecondPlayerOnce) {
  size_t from = t::ShellExecuteCalls().size();
  StartMediaPlayer();  // neither can start here
  EXPECT_EQ(StartedSince(from), (std::vector<std::u16string>{u"wmplayer.exe", u"mplayer2.exe"}));
  // Once the first player can be started, the second must not be tried: one launch is logged
  // instead of two.
  t::RegisterProgram(u"wmplayer.exe", "/bin/true");
  from = t::ShellExecuteCalls().size();
  StartMediaPlayer();
  EXPECT_EQ(StartedSince(from), (std::vector<std::u16string>{u"wmplayer.exe"}));
}

TEST_F(SystemHelpersTest, CpuFeaturesFromInjectedCpuid) {
  // SSE2 is bit 26 of EDX in leaf 1, AVX2 bit 5 of EBX in leaf 7; either one is enough for
  // "available".
  constexpr std::uint32_t kSse2 = 1u << 26, kAvx2 = 1u << 5;
  struct Case {
    const char* label;
    std::uint32_t highest, edx1, ebx7;
    int available;
    std::uint32_t seenEdx1, seenEbx7;
  };
  // The "neither" row sets all bits but the two that count, so a helper testing a wrong bit would
  // fail. In the last two rows a feature bit is present in a leaf above the highest one reported;
  // it must be neither read nor counted.
  const Case cases[] = {
      {"SSE2 alone", 7, kSse2, 0, 1, kSse2, 0},
      {"AVX2 alone", 7, 0, kAvx2, 1, 0, kAvx2},
      {"neither", 7, ~kSse2, ~kAvx2, 0, ~kSse2, ~kAvx2},
      {"highest leaf 6: leaf 7 not read", 6, 0, kAvx2, 0, 0, 0},
      {"highest leaf 0: leaf 1 not read", 0, kSse2, kAvx2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    t::ClearCpuid();
    t::SetCpuid(0, 0, c.highest, 0, 0, 0);
    t::SetCpuid(1, 0, 0, 0, 0, c.edx1);
    t::SetCpuid(7, 0, 0, c.ebx7, 0, 0);
    CpuFeatureInfo info;
    // With highest leaf 6 the expected value is 0, which this filled field reaches only if the
    // query clears the record before reading.
    info.leaf7Ebx = 0xFFFFFFFF;  // cleared first
    QueryCpuFeatures(info);
    EXPECT_EQ(info.highestBasicLeaf, static_cast<std::int32_t>(c.highest)) << c.label;
    EXPECT_EQ(info.leaf1Edx, c.seenEdx1) << c.label;
    EXPECT_EQ(info.leaf7Ebx, c.seenEbx7) << c.label;
    EXPECT_EQ(IsCpuFeatureAvailable(info), c.available) << c.label;
  }
  // The static record was read from this 64-bit processor, which has SSE2.
  EXPECT_EQ(IsCpuFeatureAvailable(TheCpuFeatureInfo()), 1);
}

}  // namespace
