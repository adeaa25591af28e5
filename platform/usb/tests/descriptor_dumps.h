// The descriptor dumps taken from real devices, for the tests that walk them.
//
// The build names the folder (the cache variable VAREN_USB_TESTDATA). Without it a
// test skips, so that ctest reports it skipped rather than passed; under CI (the
// environment variable CI=true) a missing folder fails the test, so the data cannot
// drop out of a CI run unseen.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace usbtest {

inline std::filesystem::path DescriptorDumps() { return VAREN_USB_TESTDATA; }

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace usbtest

// Ends the test (skipped, or failed under CI) when the dumps folder is missing.
#define SKIP_WITHOUT_DESCRIPTOR_DUMPS()                                                                 \
  if (!std::filesystem::is_directory(::usbtest::DescriptorDumps())) {                                   \
    if (::usbtest::UnderCi()) FAIL() << "no descriptor dumps at " << ::usbtest::DescriptorDumps() << " (CI=true)"; \
    GTEST_SKIP() << "no descriptor dumps at " << ::usbtest::DescriptorDumps();                          \
  }
