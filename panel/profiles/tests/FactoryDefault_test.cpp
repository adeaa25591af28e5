// The factory-default reset: "FactoryDefault.xml" of the program folder applied to
// every endpoint it names, once per output terminal on a switchable device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "ProfileContentFixture.h"

namespace {

using namespace profile_content;
namespace clk = platform::clock;

class FactoryDefault : public ContentFixture {
 protected:
  void WriteFile(const std::string& sections) { scratch_.Write("program/FactoryDefault.xml", ProfileXml(sections)); }

  // The speaker's terminal: the current value, and the offered set for aux 2.
  void OfferTerminals(int current, int offered) {
    dc::SetResponder(u"OutputTerminalTypeControl",
                     [current, offered](const dc::PropertyRequest&, std::uint8_t* aux) -> std::optional<std::u16string> {
                       std::int32_t which = 0;
                       std::memcpy(&which, aux, 4);
                       return Wide(std::to_string(which == 2 ? offered : current));
                     });
  }

  // Runs the reset while a second thread moves the virtual clock whenever it waits;
  // answers the result and the virtual time it took.
  int Reset(clk::Nanos* took) {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done) {
        if (clk::PendingTimers() > 0)
          clk::Advance(10 * clk::kMillisecond);
        else
          platform::testing::LetOthersRun();
      }
    });
    const clk::Nanos start = clk::Now();
    const int result = Handler()->RestoreFactoryDefault();
    *took = clk::Now() - start;
    done = true;
    clock.join();
    return result;
  }

  std::vector<int> TerminalWrites() { return IntWrites(speaker_, u"OutputTerminalTypeControl"); }
};

TEST_F(FactoryDefault, WithoutATerminalTheFileIsAppliedOnceToEveryEndpointWithoutWaiting) {
  dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(5));
  dc::SetValue(headphone_, u"EQ_Slider1", dc::Value::Int(6));
  dc::SetValue(speaker_, u"OutputTerminalTypeControl", dc::Value::Failing(1168));
  WriteFile(Section("Speakers", "Out", {{"EQ_Slider1", "0"}}) + Section("Headphone", "Out", {{"EQ_Slider1", "0"}}));
  dc::ClearCalls();
  clk::Nanos took = 0;
  EXPECT_EQ(Reset(&took), 1);
  EXPECT_EQ(took, 0);
  EXPECT_EQ(IntWrites(speaker_, u"EQ_Slider1"), std::vector<int>{0});
  EXPECT_EQ(IntWrites(headphone_, u"EQ_Slider1"), std::vector<int>{0});
  EXPECT_TRUE(TerminalWrites().empty());
  EXPECT_TRUE(Handler()->GetProfiles().empty());  // nothing is stored as a profile
  // The file was never a profile: a later profile load stores as usual.
  const std::u16string key = Load("Speaker", "After", ProfileXml(Section("Speakers", "Out", {{"EQ_Slider1", "1"}})));
  EXPECT_NE(Record(key), nullptr);
}

TEST_F(FactoryDefault, BothTerminalsArePassedAndTheLastListedDefaultDecides) {
  struct Case {
    const char* what;
    std::string sections;
    int before;
    int offered;                 // bit 0 the speaker output, bit 1 the headphone output
    std::vector<int> terminals;  // every terminal write, in order
    std::vector<int> left;       // the listed defaults the final choice did not need
  };
  const std::string speakerDefault = Section("Speakers", "Out", {{"DefaultDeviceControl", "1"}, {"EQ_Slider1", "0"}});
  const std::string headphoneDefault = Section("Headphone", "Out", {{"DefaultDeviceControl", "1"}});
  const std::string speakerPlain = Section("Speakers", "Out", {{"EQ_Slider1", "0"}});
  const Case cases[] = {
      {"the default in the headphone section", speakerPlain + headphoneDefault, 1, 3, {1, 2, 2}, {7}},
      {"the default in both sections", speakerDefault + headphoneDefault, 1, 3, {1, 2, 2}, {1, 7, 1}},
      {"the default in the speaker section only", speakerDefault, 2, 3, {1, 2, 1}, {1}},
      {"no default named: the terminal from before", speakerPlain, 3, 3, {1, 2, 3}, {}},
      // A terminal the device does not offer gets no pass of its own.
      {"only the speaker output offered", speakerDefault + headphoneDefault, 2, 1, {1, 2}, {1}},
      {"only the headphone output offered", speakerDefault + headphoneDefault, 1, 2, {2, 2}, {1}},
      {"only the headphone output, no default named", speakerPlain, 1, 2, {2, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OfferTerminals(c.before, c.offered);
    dc::SetValue(speaker_, u"EQ_Slider1", dc::Value::Int(5));
    WriteFile(c.sections);
    dc::ClearCalls();
    clk::Nanos took = 0;
    EXPECT_EQ(Reset(&took), 1);
    EXPECT_EQ(TerminalWrites(), c.terminals);
    // A pass of the file for each offered terminal: the speaker's slider is written in
    // the first only (the second finds it at 0 already).
    const int passes = (c.offered & 1) + (c.offered >> 1 & 1);
    EXPECT_EQ(IntWrites(speaker_, u"EQ_Slider1"), std::vector<int>{0});
    EXPECT_EQ(IntWrites(speaker_, u"DefaultDeviceControl").size(), static_cast<size_t>(passes));
    // 300 ms after each switch, 600 ms at the end.
    EXPECT_GE(took, (300 * passes + 600) * clk::kMillisecond);
    EXPECT_EQ(Handler()->GetDefaultDevices(), c.left);
  }
}

TEST_F(FactoryDefault, FinalWritesThatFailEndOnTheSpeakerTerminal) {
  OfferTerminals(2, 3);
  dc::SetNameFailure(u"OutputTerminalTypeControl", 0, 31);
  WriteFile(Section("Headphone", "Out", {{"DefaultDeviceControl", "1"}}));
  dc::ClearCalls();
  clk::Nanos took = 0;
  EXPECT_EQ(Reset(&took), 1);
  std::vector<int> attempts;
  for (const dc::PropertyRequest& r : dc::PropertyRequests()) {
    if (!r.set || r.name != u"OutputTerminalTypeControl") continue;
    std::int32_t v = 0;
    std::memcpy(&v, r.value.data(), 4);
    attempts.push_back(v);
  }
  // The two switches; then each of the two listed headphone entries twice; then 1.
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 2, 2, 2, 2, 1}));
}

TEST_F(FactoryDefault, AMissingFileStillSwitchesTheTerminalsAndAnswersZero) {
  OfferTerminals(1, 3);
  dc::ClearCalls();
  clk::Nanos took = 0;
  EXPECT_EQ(Reset(&took), 0);
  EXPECT_EQ(TerminalWrites(), (std::vector<int>{1, 2, 1}));
  EXPECT_GE(took, 1200 * clk::kMillisecond);
}

}  // namespace
