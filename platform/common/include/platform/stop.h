// Verifier stops: the one way a stand-in reports a broken platform rule.
//
// A stop names the rule broken and where. By default it prints the report and aborts
// the process, as a bug check would. Tests that expect a stop install a StopTrap:
// while one is alive on the calling thread, a stop throws StopError instead, so the
// test can catch it. Every stop is also kept in a process-wide record.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct StopReport {
  std::string rule;    // short name of the rule broken, e.g. "double free"
  std::string detail;  // what the stand-in saw
  std::string where;   // file:line of the call into the stand-in
};

class StopError : public std::runtime_error {
 public:
  explicit StopError(StopReport report);
  const StopReport& report() const { return report_; }

 private:
  StopReport report_;
};

// The caller's position, captured by default arguments. (std::source_location is
// not usable with every compiler we build with, the builtins are.)
struct Where {
  const char* file;
  unsigned line;
  const char* function;
  static constexpr Where Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                              const char* function = __builtin_FUNCTION()) {
    return Where{file, line, function};
  }
};

[[noreturn]] void Stop(std::string_view rule, std::string_view detail, Where where = Where::Here());

// While alive, stops raised on this thread throw StopError. Stops raised on other
// threads (DPCs, workers) still abort unless those threads install traps of their
// own, or the process-wide trap below is on.
class StopTrap {
 public:
  StopTrap();
  ~StopTrap();
  StopTrap(const StopTrap&) = delete;
  StopTrap& operator=(const StopTrap&) = delete;
};

// Process-wide switch: when on, a stop on any thread throws StopError. Thread
// owners that run callbacks (DPC, worker and completion threads) catch StopError at
// their top level and keep the report, so a test can assert on it.
void SetThrowOnStopEverywhere(bool on);
bool StopsThrow();

// Every stop raised so far, oldest first; tests clear it between cases.
std::vector<StopReport> StopsSeen();
void ClearStopsSeen();

}  // namespace platform
