/*
 * Checks the shared test helpers: stops raised by a callable are matched by rule name, and scratch
 * folders are separate and vanish with their object.
 */
#include "platform/testing.h"

#include <gtest/gtest.h>

namespace {

using platform::testing::RaisesStop;
using platform::testing::ScratchFolder;
using platform::testing::StopRule;

TEST(TestingHelpers, StopsAreMatchedByRule) {
  EXPECT_EQ(StopRule([] {}), "");
  EXPECT_EQ(StopRule([] { platform::Stop("double free", "block 1"); }), "double free");
  EXPECT_TRUE(RaisesStop("double free", [] { platform::Stop("double free", "block 1"); }));
  // A stop under another rule is no match, just as no stop is.
  EXPECT_FALSE(RaisesStop("double free", [] { platform::Stop("IRQL too low", "x"); }));
  EXPECT_FALSE(RaisesStop("double free", [] {}));
  EXPECT_STOP("IRQL too low", platform::Stop("IRQL too low", "x"));
}

TEST(TestingHelpers, ScratchFolderIsPrivateAndRemoved) {
  std::string path;
  {
    ScratchFolder a("varen-helpers"), b("varen-helpers");
    EXPECT_NE(a.Path(), b.Path());
    path = a.Path();
    a.Write("sub/x.txt", "hello");
    EXPECT_TRUE(a.Exists("sub/x.txt"));
    EXPECT_EQ(a.Read("sub/x.txt"), "hello");
    EXPECT_EQ(a.Read("missing"), "");
    EXPECT_EQ(a / "y", path + "/y");
  }
  ScratchFolder c("varen-helpers");
  // The first folder's object is gone, so its folder is looked up by its last path part, as a
  // sibling of c.
  EXPECT_FALSE(c.Exists("../" + path.substr(path.rfind('/') + 1)));
}

}  // namespace
