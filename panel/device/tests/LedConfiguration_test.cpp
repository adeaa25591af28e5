// The LED state: the colour wheel, section "LED_Configuration" of setting.ini read
// and written, the apply matrix, the wrappers and the re-programming operations.
#include <atomic>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverFixture.h"
#include "platform/clock.h"
#include "platform/win32_test.h"

namespace device_test {
namespace {

namespace clk = platform::clock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds every case on the same two endpoints, one per flow, with all 14 support values set to 1.
// A test writes the section's keys, then either calls Make and ApplyLedConfiguration for the state
// alone or Open for the calls sent to the device. The checks read the recorded hl calls, the
// driver's getters and the file text.
class LedConfigurationTest : public DriverFixture {
 protected:
  // The base set-up runs first, since the endpoints and support values are added on top of it.
  // ApplyMatrix repeats these three calls after its resets, so a change here belongs there too.
  void SetUp() override {
    DriverFixture::SetUp();
    AddEndpoint({.listFlow = 0, .type = 1});
    AddEndpoint({.listFlow = 1, .type = 2, .keyFlow = 1});
    hl::SetSupport(std::vector<INT32>(14, 1));
  }

  // Callers pass only key lines, each ending in a newline; the section header is put in front.
  void WriteIni(const std::string& keys) { scratch_.Write("data/setting.ini", "[LED_Configuration]\n" + keys); }
  std::string Ini() { return scratch_.Read("data/setting.ini"); }

  // Opens the link with a device of LED kind `kind`; the LED configuration is applied.
  void Open(int kind) {
    hl::SetLedSupport(kind, 0);
    MakeAndRefresh();
    std::atomic<bool> done{false};
    // OpenHidDevice waits on timers of the platform clock, and that clock moves only when a test
    // advances it. Called on the test's own thread it would block the loop that has to move the
    // time, so it runs on a second one.
    std::thread t([&] {
      driver_->OpenHidDevice(reinterpret_cast<HWND>(1));
      done = true;
    });
    while (!done) {
      // Time moves in steps of 10 ms and only while a timer is pending. Otherwise the loop yields,
      // so no time passes before the other thread has set its timer.
      if (clk::PendingTimers() > 0) {
        clk::Advance(10 * clk::kMillisecond);
      } else {
        std::this_thread::yield();
      }
    }
    t.join();
  }

  // Turns the recorded calls into short strings: the 7 characters of "HidLink" are cut and at most
  // four arguments follow, so HidLinkSetLEDStatus with argument 1 becomes "SetLEDStatus 1". The
  // multi-LED call is named separately because it does not begin with "HidLinkSetLED".
  std::vector<std::string> LedCalls() {
    std::vector<std::string> out;
    for (const auto& c : hl::Calls()) {
      if (c.entry.rfind("HidLinkSetLED", 0) == 0 || c.entry == "HidLinkSetMultiLEDConfiguration") {
        std::string s = c.entry.substr(7);
        for (std::size_t i = 0; i < c.args.size() && i < 4; ++i) s += " " + std::to_string(c.args[i]);
        out.push_back(s);
      }
    }
    return out;
  }

  // Writes two lower-case digits per byte, the form the tables have in setting.ini; the buffer
  // holds the two digits and the terminator.
  static std::string Hex(const BYTE* t, int n) {
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02x", t[i]);
      s += b;
    }
    return s;
  }
};

// The cases sit at the ends of the runs, where one channel climbs or falls by 10 per entry while
// the others hold. Red falls from 190 at entry 21 to 120 at 28, then goes straight to 100 at 29,
// and so reaches 0 at 39. Without that gap each later entry of the run would be one step off.
TEST_F(LedConfigurationTest, ColourWheel) {
  const LedColorTables& w = kLedColorWheel;
  struct Case {
    int entry;
    int r, g, b;
  } cases[] = {{0, 200, 10, 0},    {19, 200, 200, 0},  {20, 200, 200, 0}, {21, 190, 200, 0}, {28, 120, 200, 0},
               {29, 100, 200, 0},  {38, 10, 200, 0},   {39, 0, 200, 0},   {40, 0, 200, 10},  {60, 0, 200, 200},
               {61, 0, 190, 200},  {78, 0, 10, 200},   {79, 0, 0, 200},   {80, 10, 0, 200},  {99, 200, 0, 200},
               {100, 200, 0, 200}, {101, 200, 0, 190}, {118, 200, 0, 10}, {119, 200, 0, 0},  {127, 200, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(w.red[c.entry], c.r) << c.entry;
    EXPECT_EQ(w.green[c.entry], c.g) << c.entry;
    EXPECT_EQ(w.blue[c.entry], c.b) << c.entry;
  }
  for (int i = 21; i < 39; ++i) EXPECT_NE(w.red[i], 110) << i;  // the falling runs skip 110
}

TEST_F(LedConfigurationTest, SectionValuesAreBroughtIntoRange) {
  // A bad number is treated by kind: text that is no number gives the default, a status outside 1
  // and 2 gives 2, a mode outside 0 to 5 gives 0, and size and period stop at the nearer end of 1
  // to 128 and 10 to 100. In a table, an unreadable pair repeats the pair before it (12zz34 gives
  // 12 12 34) or is 00 at the start, and an odd last digit is dropped, so ff00a leaves entry 2 at
  // its built-in ff.
  struct Case {
    const char* keys;
    int status, mode, size, period;
    std::string red;  // the first entries of the red table after reading
  } cases[] = {
      {"LED_Status=7\n", 2, 0, 128, 50, "ff"},
      {"LED_Status=2\nLED_Mode=-1\n", 2, 0, 128, 50, "ff"},
      {"LED_Mode=5\nLED_ArrarySize=0\nLED_Millisecond=5\n", 1, 5, 1, 10, "ff"},
      {"LED_Mode=6\nLED_ArrarySize=300\nLED_Millisecond=1000\n", 1, 0, 128, 100, "ff"},
      {"LED_Status=x\nLED_Mode=\nLED_ArrarySize=abc\n", 1, 0, 128, 50, "ff"},
      {"LED_TableRed=ff00a\n", 1, 0, 128, 50, "ff00ff"},
      {"LED_TableRed=12zz34\n", 1, 0, 128, 50, "121234"},
      {"LED_TableRed=zz01\n", 1, 0, 128, 50, "0001"},
      // Past 32 bits: the far end of the range, not the number's low 32 bits (1, 2, 10).
      {"LED_Mode=4294967297\nLED_ArrarySize=4294967298\nLED_Millisecond=4294967306\n", 1, 0, 128, 100, "ff"},
      {"LED_Status=-4294967295\nLED_ArrarySize=-4294967294\n", 2, 0, 1, 50, "ff"},
  };
  for (const Case& c : cases) {
    WriteIni(c.keys);
    Make();
    EXPECT_EQ(driver_->ApplyLedConfiguration(0), 0);
    EXPECT_EQ(driver_->LedStatus(), c.status) << c.keys;
    EXPECT_EQ(driver_->LedMode(), c.mode) << c.keys;
    EXPECT_EQ(driver_->LedArraySize(), c.size) << c.keys;
    EXPECT_EQ(driver_->LedPeriod(), c.period) << c.keys;
    EXPECT_EQ(Hex(driver_->LedTables().red, static_cast<int>(c.red.size() / 2)), c.red) << c.keys;
    driver_->Release();
    // Cleared so that nothing reaches the released driver before the next Make.
    driver_ = nullptr;
  }
}

TEST_F(LedConfigurationTest, OverLongAndMalformedFilesNeverBreakTheState) {
  // The explicit length of 14 is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  const std::string cases[] = {
      "LED_TableRed=" + std::string(5000, 'f') + "\nLED_TableGreen=" + std::string(300, '0') + "\n",
      std::string("\x00\x01\x02 LED_Status=1", 14) + "\n[[[\n=\n",
      "LED_Status=99999999999999999999\nLED_Millisecond=-99999999999999\n",
  };
  for (const std::string& keys : cases) {
    WriteIni(keys);
    Make();
    driver_->ApplyLedConfiguration(0);
    // These inputs have no exact expected values; only the ranges the getters promise are checked.
    EXPECT_TRUE(driver_->LedStatus() == 1 || driver_->LedStatus() == 2);
    EXPECT_GE(driver_->LedPeriod(), 10);
    EXPECT_LE(driver_->LedPeriod(), 100);
    driver_->Release();
    driver_ = nullptr;
  }
  // 259 characters are read of a table: 129 entries' worth, cut to 128. The tables
  // lie side by side, so an entry more would land in the next table (or past blue).
  const char* keys[] = {"LED_TableRed", "LED_TableGreen", "LED_TableBlue"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(keys[k]);
    WriteIni(std::string(keys[k]) + "=" + std::string(5000, 'e') + "\n");
    Make();
    LedColorTables& t = driver_->LedTables();
    BYTE* tables[] = {t.red, t.green, t.blue};
    // Every byte gets a marker that differs from the 0xee read from the file. A key missing from
    // the file leaves its table as it was, so any entry of the other two tables that is not 0x11
    // was overwritten by the long one.
    std::memset(&t, 0x11, sizeof t);
    driver_->ApplyLedConfiguration(0);
    EXPECT_EQ(tables[k][0], 0xee);
    EXPECT_EQ(tables[k][127], 0xee);
    for (int other = 0; other < 3; ++other) {
      if (other == k) continue;
      for (int i = 0; i < 128; ++i) ASSERT_EQ(tables[other][i], 0x11) << "table " << other << " entry " << i;
    }
    EXPECT_EQ(driver_->LedStatus(), 1) << "the member after the tables";
    driver_->Release();
    driver_ = nullptr;
  }
}

TEST_F(LedConfigurationTest, ApplyMatrix) {
  // For a single LED the array call lists count, a fixed 1, then red entries, so red 010203 with
  // size 3 gives "3 1 1 2". The multi call has no size: "4 20 4 200" is mode, period and the first
  // two default reds. Switched off, a single LED gets mode 0 and zero colours with no status call,
  // and a multi LED gets all zeros.
  struct Case {
    const char* label;
    const char* keys;
    int kind;
    std::vector<std::string> calls;
    int modeCount;
  } cases[] = {
      {"on, single",
       "LED_Status=1\nLED_Mode=2\nLED_ArrarySize=3\nLED_Millisecond=40\nLED_TableRed=010203\n"
       "LED_TableGreen=040506\nLED_TableBlue=070809\n",
       1,
       {"SetLEDConfiguration 2 3 40", "SetLEDColorArray 3 1 1 2", "SetLEDStatus 1"},
       4},
      {"on, multi", "LED_Status=1\nLED_Mode=4\nLED_Millisecond=20\n", 2, {"SetMultiLEDConfiguration 4 20 4 200"}, 6},
      {"off, single",
       "LED_Status=2\nLED_ArrarySize=5\n",
       1,
       {"SetLEDConfiguration 0 5 50", "SetLEDColorArray 5 1 0 0"},
       4},
      {"off, multi", "LED_Status=2\n", 2, {"SetMultiLEDConfiguration 0 0 0 0"}, 6},
      {"other kind", "LED_Status=1\n", 3, {}, 0},
  };
  for (const Case& c : cases) {
    // The whole call list is compared, so calls of the case before must be gone. The endpoints and
    // support values are then set again.
    dc::Reset();
    hl::Reset();
    AddEndpoint({.listFlow = 0, .type = 1});
    AddEndpoint({.listFlow = 1, .type = 2, .keyFlow = 1});
    hl::SetSupport(std::vector<INT32>(14, 1));
    WriteIni(c.keys);
    Open(c.kind);
    EXPECT_EQ(LedCalls(), c.calls) << c.label;
    EXPECT_EQ(driver_->LedModeCount(), c.modeCount) << c.label;
    driver_->Release();
    driver_ = nullptr;
  }
}

TEST_F(LedConfigurationTest, MissingTablesSendTheDefaults) {
  // One pair for 128 entries is too short a table, so the defaults replace it and even the given
  // ff is not sent.
  WriteIni("LED_TableRed=ff\n");
  Open(1);
  auto arrays = hl::Calls("HidLinkSetLEDColorArray");
  ASSERT_EQ(arrays.size(), 1u);
  // The arguments are count, 1, then red, green and blue one after the other, 128 entries each.
  // Red therefore starts at index 2, green at 130 and blue at 258.
  EXPECT_THAT(std::vector<INT32>(arrays[0].args.begin(), arrays[0].args.begin() + 3), ElementsAre(128, 1, 4));
  EXPECT_EQ(arrays[0].args[2 + 128], 102);    // green 0
  EXPECT_EQ(arrays[0].args[2 + 256], 217);    // blue 0
  EXPECT_EQ(arrays[0].args[2 + 1], 200);      // red 1: the wheel
  EXPECT_EQ(driver_->LedTables().red[0], 4);  // the member tables take the defaults
  EXPECT_EQ(driver_->LedTables().green[5], kLedColorWheel.green[5]);
  int status, mode, period, color;
  driver_->GetLedSettings(&status, &mode, &period, &color);
  // The first colour is packed with red in the low byte: 4 + 102 * 256 + 217 * 65536 = 14247428.
  EXPECT_EQ(color, 14247428);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(period, 50);
}

TEST_F(LedConfigurationTest, ShortArrayChangesOnlyItsEntries) {
  // With a size of 3, the defaults go into entries 0 to 2 only.
  WriteIni("LED_ArrarySize=3\n");
  Open(1);
  EXPECT_EQ(driver_->LedTables().red[0], 4);
  EXPECT_EQ(driver_->LedTables().red[2], kLedColorWheel.red[2]);
  EXPECT_EQ(driver_->LedTables().red[3], 255);  // the built-in red table beyond the array
  EXPECT_EQ(driver_->LedTables().green[3], 0);
}

TEST_F(LedConfigurationTest, ApplyStateOnlyForSingleLedDevices) {
  Open(2);
  // Open has already sent the configuration, so its calls are dropped before the state is applied.
  hl::ClearCalls();
  std::string before = Ini();
  EXPECT_EQ(driver_->ApplyLedState(), 0);
  EXPECT_THAT(hl::Calls(), IsEmpty());
  EXPECT_EQ(Ini(), before);
}

TEST_F(LedConfigurationTest, ApplyStateInModeOneStoresTheWheel) {
  WriteIni("LED_Mode=1\nLED_Millisecond=30\n");
  Open(1);
  hl::ClearCalls();
  driver_->ApplyLedState();
  // Red starts with 200 200, the wheel's own entries 0 and 1, and not with the default first
  // colour 4 that Open sends.
  EXPECT_THAT(LedCalls(),
              ElementsAre("SetLEDConfiguration 1 128 30", "SetLEDColorArray 128 1 200 200", "SetLEDStatus 1"));
  const std::string ini = Ini();
  EXPECT_NE(ini.find("LED_TableRed=" + Hex(kLedColorWheel.red, 128)), std::string::npos);
  EXPECT_NE(ini.find("LED_TableBlue=" + Hex(kLedColorWheel.blue, 128)), std::string::npos);
  EXPECT_NE(ini.find("LED_ArrarySize=128"), std::string::npos);
  EXPECT_NE(ini.find("LED_Millisecond=30"), std::string::npos);
}

TEST_F(LedConfigurationTest, ApplyStateOffAndColoursKeepTheFirstColour) {
  WriteIni("LED_Mode=3\n");
  Open(1);
  // Changed in memory only, so that the 9 in the calls below can come from nowhere but the member
  // table.
  driver_->LedTables().red[0] = 9;
  hl::ClearCalls();
  driver_->ApplyLedColors();
  // The status goes to 2 before the new colours and back to 1 after them. Only entry 0 keeps its
  // colour; the rest are zeroed both in the call and in the member table. In mode 3 the period is
  // sent as 0.
  EXPECT_THAT(LedCalls(), ElementsAre("SetLEDStatus 2", "SetLEDConfiguration 3 128 0", "SetLEDColorArray 128 1 9 0",
                                      "SetLEDStatus 1"));
  EXPECT_EQ(driver_->LedTables().red[1], 0);
  EXPECT_EQ(driver_->LedStatus(), 1);

  hl::ClearCalls();
  // With a cached status of 2, applying the state sends one status call and no colours, and it is
  // the cached 2 that stays and is saved.
  driver_->SetCachedLedStatus(2, 1);
  driver_->ApplyLedState();
  EXPECT_THAT(LedCalls(), ElementsAre("SetLEDStatus 1"));
  EXPECT_EQ(driver_->LedStatus(), 2);
  EXPECT_NE(Ini().find("LED_Status=2"), std::string::npos);
}

TEST_F(LedConfigurationTest, WrapperChecks) {
  Open(1);
  BYTE t[128] = {};
  // The calls run in the order listed while the array is built, before any result is compared.
  // Each is refused, so the size stays at the 128 set by Open; that is why a count of 5 is
  // answered with -2.
  struct Case {
    const char* label;
    int result;
    int got;
  } cases[] = {
      {"mode 4", -2, driver_->SetLedConfiguration(4, 10, 10, 1)},
      {"mode -1", -2, driver_->SetLedConfiguration(-1, 10, 10, 1)},
      {"size 0", -3, driver_->SetLedConfiguration(0, 0, 10, 1)},
      {"size 129", -3, driver_->SetLedConfiguration(0, 129, 10, 1)},
      {"period -1", -4, driver_->SetLedConfiguration(0, 10, -1, 1)},
      {"count differs", -2, driver_->SetLedColorArray(5, t, t, t, 1, 1)},
      {"null table", -3, driver_->SetLedColorArray(128, t, nullptr, t, 1, 1)},
      {"multi null", -3, driver_->SetMultiLedConfiguration(1, 10, nullptr, t, t, 1)},
      {"multi period", -4, driver_->SetMultiLedConfiguration(1, -5, t, t, t, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.result) << c.label;
  EXPECT_EQ(driver_->SetLedConfiguration(3, 7, 60, 1), 1);
  EXPECT_EQ(driver_->LedMode(), 3);
  EXPECT_EQ(driver_->LedArraySize(), 7);
  EXPECT_EQ(driver_->LedPeriod(), 50);  // the period is kept for modes 1 and 2 only
  EXPECT_EQ(driver_->SetLedStatus(1, 0), 1);
  // The cached status need not equal the first argument: after SetLedStatus(1, 0) it is 2.
  EXPECT_EQ(driver_->LedStatus(), 2);
  int kind = 0;
  EXPECT_EQ(driver_->GetLedSupport(&kind), 1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(driver_->SaveLedToFlash(), 1);

  // The export is hidden before Make, so the new driver meets the library without it from the
  // start. GetLedSupport then answers -1 too, although its name is not the hidden one.
  platform::win32::test::HideExport(u"HidCfgLink_X64.dll", "HidLinkSetLEDStatus");
  driver_->Release();
  driver_ = nullptr;
  Make();
  EXPECT_EQ(driver_->SetLedStatus(1, 1), -1);
  EXPECT_EQ(driver_->GetLedSupport(&kind), -1);
  EXPECT_EQ(driver_->ApplyLedConfiguration(1), -1);
}

// setting.ini cannot be read or written (a folder stands in its place): the state
// keeps its values and saving answers the failure.
TEST_F(LedConfigurationTest, SettingsFileThatCannotBeWritten) {
  scratch_.Write("data/setting.ini/inside", "");
  Open(1);
  EXPECT_EQ(driver_->LedStatus(), 1);
  EXPECT_EQ(driver_->SaveLedConfiguration(), -1);
  EXPECT_EQ(driver_->SaveLedStatus(), -1);
  EXPECT_EQ(scratch_.Read("data/setting.ini/inside"), "");
  EXPECT_EQ(driver_->LedArraySize(), 128);
}

// A full disk at any byte of the saves: setting.ini stays the file it was, whole, and
// each save answers the failure; with room again the next save writes it.
TEST_F(LedConfigurationTest, AFullDiskLeavesTheSettingsFileWhole) {
  // The [Setting] section belongs to others and has to survive both the failed and the successful
  // save.
  const std::string before = "[Setting]\nSkin=Default\n[LED_Configuration]\nLED_Status=2\nLED_Mode=3\n";
  for (std::uint64_t room : {std::uint64_t{0}, std::uint64_t{30}, std::uint64_t{200}}) {
    SCOPED_TRACE(room);
    scratch_.Write("data/setting.ini", before);
    Make();
    driver_->ApplyLedConfiguration(0);
    // Set only after the section has been read, so that just the saves run out of room. The three
    // tables alone take far more than 200 bytes, so each limit is hit within the first save.
    platform::win32::test::FailWritesAfter(room, ERROR_DISK_FULL);
    EXPECT_EQ(driver_->SaveLedConfiguration(), -1);
    EXPECT_EQ(driver_->SaveLedStatus(), -1);
    platform::win32::test::ClearWriteFailures();
    EXPECT_EQ(Ini(), before);
    EXPECT_EQ(driver_->SaveLedConfiguration(), 0);
    EXPECT_NE(Ini().find("LED_TableBlue="), std::string::npos);
    EXPECT_NE(Ini().find("Skin=Default"), std::string::npos);
    driver_->Release();
    driver_ = nullptr;
  }
}

}  // namespace
}  // namespace device_test
