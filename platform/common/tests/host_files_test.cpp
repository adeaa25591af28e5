#include "platform/host_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/testing.h"

namespace {

namespace fs = std::filesystem;

// Every way the new file can fail leaves the old file byte for byte, answers the
// error and leaves no new file behind; a write that succeeds replaces the old file.
TEST(HostFiles, AFileIsReplacedWholeOrNotAtAll) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& fresh)> prepare;
  };
  const Case cases[] = {
      {"full disk", [](const fs::path& fresh) { fs::create_symlink("/dev/full", fresh); }},
      {"the new file cannot be made", [](const fs::path& fresh) { fs::create_directory(fresh); }},
  };
  const std::string big(200000, 'n');  // more than one write's buffer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    platform::testing::ScratchFolder scratch("varen-host-files");
    const fs::path file = scratch / "kept.txt";
    ASSERT_FALSE(platform::ReplaceFileWhole(file, "old\n"));
    fs::path fresh = file;
    fresh += ".new";
    c.prepare(fresh);
    EXPECT_TRUE(platform::ReplaceFileWhole(file, big));
    EXPECT_EQ(scratch.Read("kept.txt"), "old\n");
    if (fs::is_directory(fresh)) {
      fs::remove(fresh);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(fresh)));
    }
    ASSERT_FALSE(platform::ReplaceFileWhole(file, big));
    EXPECT_EQ(scratch.Read("kept.txt"), big);
    EXPECT_FALSE(fs::exists(fresh));
  }
  platform::testing::ScratchFolder scratch("varen-host-files");
  EXPECT_EQ(platform::ReplaceFileWhole(fs::path(scratch / "no-such-folder") / "x", "x"), std::errc::no_such_file_or_directory);
}

}  // namespace
