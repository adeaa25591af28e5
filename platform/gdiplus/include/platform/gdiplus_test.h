// Test API of the GDI+ stand-in: the fixture every test that draws or loads images
// through GDI+ starts from.
//
// Everything here is C++ of our own; nothing in it is part of the GDI+ API. Link
// platform_testing with it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <gdiplus.h>

#include "platform/testing.h"
#include "platform/win32_test.h"

namespace platform::gdiplus::test {

// GDI+ started for the test and drive C mapped to a scratch folder of the test's own,
// so that files the test writes load by Windows paths ("C:\\name").
class GdiplusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::test::ClearDriveRoots();
    win32::test::SetDriveRoot('C', drive_.Path());
    Gdiplus::GdiplusStartupInput in;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &in, nullptr), Gdiplus::Ok);
  }
  void TearDown() override {
    Gdiplus::GdiplusShutdown(token_);
    win32::test::ClearDriveRoots();
  }

  // Writes `bytes` to `name` at the root of drive C; returns the file's Windows path.
  std::u16string WriteFile(const std::string& name, const std::string& bytes) const {
    drive_.Write(name, bytes);
    return WindowsPath(name);
  }
  // "C:\\" followed by `name` (ASCII).
  static std::u16string WindowsPath(const std::string& name) {
    std::u16string path = u"C:\\";
    for (char c : name) path += static_cast<char16_t>(c == '/' ? '\\' : c);
    return path;
  }
  // The host folder behind drive C.
  const platform::testing::ScratchFolder& Drive() const { return drive_; }

 private:
  platform::testing::ScratchFolder drive_{"gdiplus"};
  ULONG_PTR token_ = 0;
};

}  // namespace platform::gdiplus::test
