// The HID library on a backend: each entry as the report backend.h lays out, against
// a fake device that declares a few reports, and the button's press as 5120.
#include <windows.h>

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "hidcfglink/backend.h"
#include "hidcfglink/hidcfglink_test.h"

extern "C" {
INT32 HidLinkInit(HWND window, UINT16 vid, UINT16 pid);
INT32 HidLinkClose();
INT32 HidLinkGetSupportFeature(INT32* flags);
INT32 HidLinkGetLEDSupport(INT32* kind);
INT32 HidLinkZorvDynamicBassStatus(UINT32 d, INT32* e, INT32* l, INT32* c);
INT32 HidLinkLEDControlStatus(UINT32 d, INT32* onOff, UINT32 d2);
INT32 HidLinkENCStatus(UINT32 d, INT32* e);
}

namespace {

namespace hl = testbench::hidcfglink;

// Output and feature reports 4 (dynamic bass, 8 bytes) and 11 (LED on/off, 3 bytes);
// report 8 is declared 1 byte long (its one value does not fit).
class FakeDevice final : public hl::Backend {
 public:
  bool Open(std::uint16_t vid, std::uint16_t pid, InputSink input) override {
    if (vid != 0x1234 || pid != 0x5678) return false;
    input_ = std::move(input);
    return true;
  }
  void Close() override { input_ = nullptr; }
  std::size_t OutputReportLength(std::uint8_t id) override { return id == 4 ? 8 : id == 11 ? 3 : id == 8 ? 1 : 0; }
  std::size_t FeatureReportLength(std::uint8_t id) override { return id == 8 ? 0 : OutputReportLength(id); }
  bool SendOutputReport(const std::vector<std::uint8_t>& report) override {
    if (report.size() != OutputReportLength(report[0])) return false;
    sent[report[0]] = report;
    return true;
  }
  bool GetFeatureReport(std::uint8_t id, std::vector<std::uint8_t>* report) override {
    auto it = features.find(id);
    if (it == features.end()) return false;
    *report = it->second;
    return true;
  }
  void Input(std::vector<std::uint8_t> report) { input_(report); }

  std::map<std::uint8_t, std::vector<std::uint8_t>> sent, features;

 private:
  InputSink input_;
};

class HidCfgLinkBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hl::Reset();
    hl::SetBackend(&device_);
    hl::SetWindowPoster([this](void* w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
      posts_.push_back({reinterpret_cast<std::uintptr_t>(w), m, wp, static_cast<std::uintptr_t>(lp)});
      return true;
    });
  }
  void TearDown() override { hl::Reset(); }
  HWND Window() { return reinterpret_cast<HWND>(0x40); }

  FakeDevice device_;
  std::vector<std::vector<std::uintptr_t>> posts_;
};

TEST_F(HidCfgLinkBackendTest, OpensOnlyThePluggedDevicesIds) {
  EXPECT_EQ(HidLinkInit(Window(), 0x1234, 0x9999), 0);
  EXPECT_FALSE(hl::IsOpen());
  INT32 e = 1;
  EXPECT_EQ(HidLinkENCStatus(1, &e), 0) << "nothing open";
  ASSERT_NE(HidLinkInit(Window(), 0x1234, 0x5678), 0);
  EXPECT_TRUE(hl::IsOpen());
  // Support: output and feature report both declared, with room for a value.
  INT32 flags[14] = {};
  ASSERT_NE(HidLinkGetSupportFeature(flags), 0);
  for (int n = 1; n <= 14; ++n) EXPECT_EQ(flags[n - 1], n == 4 || n == 11 ? 1 : 0) << "feature " << n;
  INT32 kind = 0;
  ASSERT_NE(HidLinkGetLEDSupport(&kind), 0);
  EXPECT_EQ(kind, 1);
  EXPECT_NE(HidLinkClose(), 0);
  EXPECT_FALSE(hl::IsOpen());
}

TEST_F(HidCfgLinkBackendTest, EntriesTravelAsTheirReports) {
  ASSERT_NE(HidLinkInit(Window(), 0x1234, 0x5678), 0);
  // A push: the id, each value clamped to a byte, the rest zero.
  INT32 on = 1, level = 300, cutoff = -4;
  ASSERT_NE(HidLinkZorvDynamicBassStatus(1, &on, &level, &cutoff), 0);
  EXPECT_EQ(device_.sent[4], (std::vector<std::uint8_t>{4, 1, 255, 0, 0, 0, 0, 0}));
  // The plain trailing value travels too.
  INT32 led = 1;
  ASSERT_NE(HidLinkLEDControlStatus(1, &led, 7), 0);
  EXPECT_EQ(device_.sent[11], (std::vector<std::uint8_t>{11, 1, 7}));
  // A read back: byte k into value k, 255 past the report's end.
  device_.features[4] = {4, 0, 9};
  on = level = cutoff = -1;
  ASSERT_NE(HidLinkZorvDynamicBassStatus(0, &on, &level, &cutoff), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(level, 9);
  EXPECT_EQ(cutoff, 255);
  // A feature report answered under another id is refused, nothing written.
  device_.features[4] = {5, 1, 1};
  level = -1;
  EXPECT_EQ(HidLinkZorvDynamicBassStatus(0, &on, &level, &cutoff), 0);
  EXPECT_EQ(level, -1);
  // A report too short for its values, or one the device does not declare, fails.
  INT32 e = 1;
  EXPECT_EQ(HidLinkENCStatus(1, &e), 0);
  EXPECT_EQ(device_.sent.count(8), 0u);
  EXPECT_EQ(HidLinkENCStatus(0, &e), 0);
}

TEST_F(HidCfgLinkBackendTest, TheButtonsPressIsPostedAs5120) {
  ASSERT_NE(HidLinkInit(Window(), 0x1234, 0x5678), 0);
  device_.Input({15, 0});        // released: nothing
  device_.Input({3, 1});         // another report: dropped
  device_.Input({15});           // too short
  device_.Input({15, 1});
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0], (std::vector<std::uintptr_t>{0x40, 5120, 15, 1}));
}

}  // namespace
