// A private C: drive in a temporary folder for each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include "platform/testing.h"
#include "platform/win32_test.h"

namespace win32_tests {

class DriveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.Path();
    platform::win32::test::ClearDriveRoots();
    platform::win32::test::SetDriveRoot('C', root_);
  }
  void TearDown() override {
    platform::win32::test::ClearDriveRoots();
  }
  // Writes a host file below the drive root (relative host path with '/').
  void WriteHost(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = std::filesystem::path(root_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string ReadHost(const std::string& rel) {
    std::ifstream in(std::filesystem::path(root_) / rel, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool HostExists(const std::string& rel) { return std::filesystem::exists(std::filesystem::path(root_) / rel); }
  platform::testing::ScratchFolder scratch_{"varen-win32"};
  std::string root_;
};

}  // namespace win32_tests
