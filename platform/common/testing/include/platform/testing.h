// Helpers every stand-in's and every component's tests share: verifier stops checked
// by their rule's name, and a scratch folder on the host file system.
//
// Tests under driver/ and panel/ reach the host only through these and through the
// stand-ins' own test APIs, never through a Linux call of their own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/stop.h"

namespace platform::testing {

// One turn of a loop that waits for another thread to do something (or for something
// to wait on the clock): a short sleep, so that the thread it waits for has the
// processor. A yield there returns at once whenever a core is free, and the waiting
// loop then costs a whole core for as long as the other thread works; a much shorter
// sleep costs a tenth of one in its wake-ups.
inline void LetOthersRun() { std::this_thread::sleep_for(std::chrono::microseconds(250)); }

// The rule of the verifier stop `fn` raises on the calling thread, or "" when it
// raises none.
template <class Fn>
std::string StopRule(Fn&& fn) {
  StopTrap trap;
  try {
    std::forward<Fn>(fn)();
  } catch (const StopError& e) {
    return e.report().rule;
  }
  return "";
}

// Passes when `fn` raises the stop named `rule` and no other.
template <class Fn>
::testing::AssertionResult RaisesStop(const std::string& rule, Fn&& fn) {
  std::string seen = StopRule(std::forward<Fn>(fn));
  if (seen == rule) return ::testing::AssertionSuccess();
  if (seen.empty()) return ::testing::AssertionFailure() << "no verifier stop; expected \"" << rule << "\"";
  return ::testing::AssertionFailure() << "verifier stop \"" << seen << "\"; expected \"" << rule << "\"";
}

// A fresh, empty folder of its own for one test or fixture, removed with its contents
// when the object goes. Path() is a host path with '/' separators and no trailing one.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& label = "varen");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  // `name` joined to the folder with '/'.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes `bytes` to `name` (made relative to the folder), creating folders on the
  // way; returns the full path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // The whole content of `name`, or "" when it cannot be read.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Makes `name` a symbolic link to the host path `target`, creating folders on the
  // way; returns the full path. A library linked in is the same loaded object as
  // the file it points to.
  std::string Link(const std::string& name, const std::string& target) const;

 private:
  std::string path_;
};

}  // namespace platform::testing

// EXPECT_STOP(rule, statement): the statement raises the verifier stop named `rule`.
#define EXPECT_STOP(rule, ...) EXPECT_TRUE(::platform::testing::RaisesStop((rule), [&] { __VA_ARGS__; }))
#define ASSERT_STOP(rule, ...) ASSERT_TRUE(::platform::testing::RaisesStop((rule), [&] { __VA_ARGS__; }))
