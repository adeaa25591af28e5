// The properties kept between two starts: the last value of each endpoint, name and aux
// in the order last set, written and read back exactly, and the faults of a file the
// reader refuses (nothing is taken from it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PropertyStore.h"

namespace varen_panel {
namespace {

KeptProperty Prop(std::int32_t id, std::string name, std::vector<std::uint8_t> value,
                  std::optional<std::vector<std::uint8_t>> aux = std::nullopt) {
  return KeptProperty{id, 1, 0, 1, std::move(name), std::move(aux), std::move(value)};
}

TEST(PropertyStore, KeepsTheLastValueOfEachSlotInTheOrderLastSetAndReadsItsTextBack) {
  PropertyStore store;
  std::vector<std::uint8_t> big(kKeptBufferBytes, 0);
  big[0] = 7;
  ASSERT_TRUE(store.Set(Prop(1, "Enable_EQ_GFX", big)));  // cut after its last nonzero byte
  ASSERT_TRUE(store.Set(Prop(1, "EQ_Slider1", {0x00, 0x00, 0x80, 0x3F})));
  ASSERT_TRUE(store.Set(Prop(2, "EQ_Slider1", {5})));               // another endpoint: its own
  ASSERT_TRUE(store.Set(Prop(1, "VirtualSurroundEffectControl", {1}, std::vector<std::uint8_t>{4, 0, 0, 0, 0xFF})));
  ASSERT_TRUE(store.Set(Prop(1, "VirtualSurroundEffectControl", {1}, std::vector<std::uint8_t>{4})));  // another aux
  ASSERT_TRUE(store.Set(Prop(1, "Enable_EQ_GFX", {0})));           // set again: last, all zeros
  EXPECT_EQ(store.Text(),
            "1 1 0 1 EQ_Slider1 -=0000803f\n"
            "2 1 0 1 EQ_Slider1 -=05\n"
            "1 1 0 1 VirtualSurroundEffectControl 04000000ff=01\n"
            "1 1 0 1 VirtualSurroundEffectControl 04=01\n"
            "1 1 0 1 Enable_EQ_GFX -=00\n");

  PropertyStore read;
  std::string error;
  ASSERT_TRUE(read.Parse(store.Text(), &error)) << error;
  EXPECT_EQ(read.Properties(), store.Properties());
  EXPECT_EQ(read.Text(), store.Text());

  // Forgetting a name takes every aux of it on that endpoint only.
  read.Forget(1, 1, 0, "VirtualSurroundEffectControl");
  read.Forget(1, 1, 0, "EQ_Slider");  // no such name: nothing goes
  EXPECT_EQ(read.Text(),
            "1 1 0 1 EQ_Slider1 -=0000803f\n"
            "2 1 0 1 EQ_Slider1 -=05\n"
            "1 1 0 1 Enable_EQ_GFX -=00\n");

  // Names the file cannot hold are not kept.
  EXPECT_FALSE(store.Set(Prop(1, "", {1})));
  EXPECT_FALSE(store.Set(Prop(1, "two words", {1})));
  EXPECT_FALSE(store.Set(Prop(1, std::string(257, 'A'), {1})));
  EXPECT_EQ(store.Properties().size(), 5u);
}

TEST(PropertyStore, AFileWithAFaultIsRefusedWithItsLineAndNothingIsTaken) {
  struct Case {
    const char* text;
    const char* reason;
  };
  for (const Case& c : {
           Case{"1 1 0 1 A -=01", "line 1: no line end"},
           Case{"1 1 0 1 A -=01\n1 1 0 A -=01\n", "line 2: not six fields"},
           Case{"1 1 0 1  A -=01\n", "not six fields"},
           Case{"1 1 0 1 A -=01 \n", "not six fields"},
           Case{"01 1 0 1 A -=01\n", "four decimal numbers"},
           Case{"+1 1 0 1 A -=01\n", "four decimal numbers"},
           Case{"1 1 0 99999999999 A -=01\n", "four decimal numbers"},
           Case{"1 1 0 1 A\xC3\xA9 -=01\n", "printable"},
           Case{"1 1 0 1 A -01\n", "no '='"},
           Case{"1 1 0 1 A -=\n", "the value"},
           Case{"1 1 0 1 A -=0100\n", "the value"},  // a trailing zero byte: not as written
           Case{"1 1 0 1 A -=0A\n", "the value"},    // uppercase
           Case{"1 1 0 1 A -=123\n", "the value"},
           Case{"1 1 0 1 A x=01\n", "the aux"},
           Case{"1 1 0 1 A -=01\r\r\n", "the value"},  // one CR of a line end only
           Case{"1 1 0 1 A -=01\r", "no line end"},
       }) {
    PropertyStore store;
    ASSERT_TRUE(store.Set(Prop(9, "Before", {1})));
    std::string error;
    EXPECT_FALSE(store.Parse(c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    EXPECT_EQ(store.Properties().size(), 1u) << "nothing taken from " << c.text;
  }
  std::string tooLong = "1 1 0 1 A -=" + std::string(2 * kKeptBufferBytes + 2, 'f') + "\n";
  PropertyStore store;
  std::string error;
  EXPECT_FALSE(store.Parse(tooLong, &error));
  EXPECT_TRUE(store.Parse("", &error)) << "an empty file keeps nothing";
}

// The file edited on Windows: CRLF line ends read as line ends, and of two lines of one
// slot the later wins and takes the later place, as a later set would; the text
// written back is the store's own.
TEST(PropertyStore, CrlfLinesAndARepeatedLineRead) {
  PropertyStore store;
  std::string error;
  ASSERT_TRUE(store.Parse("1 1 0 1 A -=01\r\n"
                          "1 1 0 1 B 04=02\n"
                          "1 1 0 1 A -=03\r\n"
                          "2 1 0 1 A -=04\r\n",
                          &error))
      << error;
  EXPECT_EQ(store.Text(),
            "1 1 0 1 B 04=02\n"
            "1 1 0 1 A -=03\n"
            "2 1 0 1 A -=04\n");
}

// The file is read within 4 MiB and 4096 properties, and the store never keeps more
// than that: what it writes, it reads back.
TEST(PropertyStore, TheFileAndTheStoreStayWithinTheLimits) {
  PropertyStore store;
  std::string error;
  EXPECT_FALSE(store.Parse(std::string(kMaxKeptFileBytes + 1, '\n'), &error));
  EXPECT_NE(error.find("larger than 4194304 bytes"), std::string::npos) << error;

  std::string many;
  for (std::size_t i = 0; i <= kMaxKeptProperties; ++i) many += std::to_string(i) + " 1 0 1 A -=01\n";
  EXPECT_FALSE(store.Parse(many, &error));
  EXPECT_NE(error.find("line 4097: more than 4096 properties"), std::string::npos) << error;

  // Values of the largest size: the store stops short of the file's limit.
  std::vector<std::uint8_t> largest(kKeptBufferBytes, 0xAB);
  std::size_t kept = 0;
  for (std::int32_t id = 0; id < std::int32_t(kMaxKeptProperties); ++id) kept += store.Set(Prop(id, "V", largest, largest));
  EXPECT_LT(kept, kMaxKeptProperties);
  EXPECT_LE(store.Text().size(), kMaxKeptFileBytes);
  PropertyStore back;
  ASSERT_TRUE(back.Parse(store.Text(), &error)) << error;
  EXPECT_EQ(back.Properties().size(), kept);
  // Replacing one keeps within the limit too, and a forgotten one makes room.
  EXPECT_TRUE(store.Set(Prop(0, "V", largest, largest)));
  store.Forget(1, 1, 0, "V");
  EXPECT_TRUE(store.Set(Prop(100000, "V", largest, largest)));
  EXPECT_LE(store.Text().size(), kMaxKeptFileBytes);
}

}  // namespace
}  // namespace varen_panel
