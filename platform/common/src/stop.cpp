/*
 * A stop is first added to a mutex-guarded record shared by all threads, then either thrown as
 * StopError or printed and followed by abort. A per-thread trap count and one process-wide flag
 * decide which.
 */
#include "platform/stop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// A count, not a flag, so traps nest: with two alive, ending the inner one leaves 1 and stops
// still throw.
thread_local int trapDepth = 0;
std::atomic<bool> throwEverywhere{false};

// Never deleted, so a stop raised during static destruction can still lock it.
std::mutex& RecordMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<StopReport>& Record() {
  static auto* r = new std::vector<StopReport>;
  return *r;
}

}  // namespace

StopError::StopError(StopReport report)
    : std::runtime_error("verifier stop: " + report.rule + ": " + report.detail + " (at " + report.where + ")"),
      report_(std::move(report)) {}

void Stop(std::string_view rule, std::string_view detail, Where where) {
  StopReport report{std::string(rule), std::string(detail),
                    std::string(where.file) + ":" + std::to_string(where.line)};
  {
    std::lock_guard g(RecordMutex());
    Record().push_back(report);
  }
  // The record holds its own copy, so moving the report here leaves it intact.
  if (trapDepth > 0 || throwEverywhere.load()) throw StopError(std::move(report));
  std::fprintf(stderr, "\n*** VERIFIER STOP: %s\n    %s\n    at %s (%s)\n", report.rule.c_str(),
               report.detail.c_str(), report.where.c_str(), where.function);
  std::fflush(stderr);
  std::abort();
}

StopTrap::StopTrap() { ++trapDepth; }
StopTrap::~StopTrap() { --trapDepth; }

void SetThrowOnStopEverywhere(bool on) { throwEverywhere.store(on); }
bool StopsThrow() { return trapDepth > 0 || throwEverywhere.load(); }

std::vector<StopReport> StopsSeen() {
  std::lock_guard g(RecordMutex());
  return Record();
}

void ClearStopsSeen() {
  std::lock_guard g(RecordMutex());
  Record().clear();
}

}  // namespace platform
