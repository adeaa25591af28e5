// The HID class driver's report-descriptor reader: report lengths by kind and id, and
// the descriptors it refuses.
#include "hostos/hid_report.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HidReportDescriptor, LengthsByKindAndId) {
  // Report 1: 16 output and 16 feature bytes; report 15: 1 input byte; Push keeps the
  // size and count of report 1 across report 15's, Pop brings them back for report 2.
  const Bytes vendor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x10, 0x85, 0x01, 0x91, 0x02,
                        0xB1, 0x02, 0xA4, 0x85, 0x0F, 0x95, 0x01, 0x81, 0x02, 0xB4, 0x85, 0x02, 0x91, 0x02, 0xC0};
  hostos::HidReportLayout l;
  ASSERT_EQ(hostos::ReadHidReportDescriptor(vendor, &l), "");
  EXPECT_TRUE(l.usesIds);
  EXPECT_EQ(l.Length(l.output, 1), 17u);
  EXPECT_EQ(l.Length(l.feature, 1), 17u);
  EXPECT_EQ(l.Length(l.input, 15), 2u);
  EXPECT_EQ(l.Length(l.output, 2), 17u);
  EXPECT_EQ(l.Length(l.feature, 2), 0u);
  EXPECT_EQ(l.Length(l.input, 1), 0u);
  // Without ids: bits add up across the fields of one report (3 + 5 bits, then 8),
  // and a long item is skipped whole.
  const Bytes plain = {0xA1, 0x01, 0x75, 0x03, 0x95, 0x01, 0x81, 0x02, 0x75, 0x05, 0x81, 0x01,
                       0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x81, 0x02, 0xC0};
  ASSERT_EQ(hostos::ReadHidReportDescriptor(plain, &l), "");
  EXPECT_FALSE(l.usesIds);
  EXPECT_EQ(l.Length(l.input, 0), 2u);
}

TEST(HidReportDescriptor, RefusesMalformedDescriptors) {
  Bytes deep;
  for (int i = 0; i < 33; ++i) deep.insert(deep.end(), {0xA1, 0x00});
  Bytes manyPush;
  for (int i = 0; i < 17; ++i) manyPush.push_back(0xA4);
  const struct {
    const char* name;
    Bytes d;
  } cases[] = {
      {"an item cut short", {0xA1, 0x01, 0x26, 0xFF}},
      {"a long item cut short", {0xFE, 0x05, 0x10, 0x00}},
      {"report id 0", {0x85, 0x00}},
      {"ids on some reports only", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x02, 0x81, 0x02}},
      {"an unopened End Collection", {0xC0}},
      {"a collection left open", {0xA1, 0x01}},
      {"collections 33 deep", deep},
      {"Pop without Push", {0xB4}},
      {"Push 17 deep", manyPush},
      {"a report past 4096 bytes", {0x75, 0x08, 0x96, 0x01, 0x10, 0x81, 0x02}},
  };
  for (const auto& c : cases) {
    hostos::HidReportLayout l;
    EXPECT_NE(hostos::ReadHidReportDescriptor(c.d, &l), "") << c.name;
  }
}

}  // namespace
