// The WPP in-flight recorder: a ring of the most recent trace messages, mirrored to
// standard error when VAREN_WPP_STDERR is set (to anything but "0").
#include <wpptrace.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "format.h"
#include "km/internal/core.h"
#include "km/testapi.h"

namespace {

// Keeps the latest trace messages in a bounded ring for the tests to read. Message hands its
// arguments to Record, which rewrites the WPP items into printf form, formats the text and appends
// a numbered record, dropping the oldest once the ring is full. Sessions are only counted: a
// message is recorded whether or not one is open. One lock guards the recorder's state.
constexpr std::size_t kCapacity = 4096;

struct Recorder {
  std::mutex mu;
  std::deque<km::test::TraceRecord> ring;
  // Not reset by ClearTraceRecords, so numbers stay unique for the life of the process.
  std::uint64_t sequence = 0;
  int sessions = 0;
  // The environment is read once, when the recorder is first used; later changes have no effect.
  bool toStderr = [] {
    const char* v = std::getenv("VAREN_WPP_STDERR");
    return v != nullptr && *v != 0 && std::string(v) != "0";
  }();
};

Recorder& W() {
  static auto* r = new Recorder;
  return *r;
}

// Rewrites the WPP extended items into printf conversions.
std::string Expand(const char* format, const char* function) {
  std::string out;
  for (const char* p = format; *p;) {
    if (p[0] == '%' && p[1] == '!') {
      // Without a closing '!' the text is copied through unchanged.
      const char* end = std::strchr(p + 2, '!');
      if (end != nullptr) {
        std::string item(p + 2, end);
        if (item == "STATUS" || item == "HRESULT") {
          out += "0x%08X";
        } else if (item == "FUNC") {
          // FUNC takes no argument: the name goes straight into the format, so its percent signs
          // are doubled. In function Foo, "%!FUNC!: %!STATUS!" becomes "Foo: 0x%08X".
          for (const char* f = function; *f; ++f) out += *f == '%' ? std::string("%%") : std::string(1, *f);
        } else {
          out += "%";  // other items print their argument in its plain form
          out += item == "p" ? "p" : "d";
        }
        p = end + 1;
        continue;
      }
    }
    out += *p++;
  }
  return out;
}

void Record(unsigned level, unsigned flag, const char* function, const char* format, va_list args) {
  std::string expanded = Expand(format, function);
  // Formatted before the lock is taken, so slow formatting does not hold up other threads.
  std::string text = km::internal::FormatNarrow(expanded.c_str(), args);
  Recorder& w = W();
  std::lock_guard g(w.mu);
  // Numbered under the lock, so the order in the ring matches the sequence.
  km::test::TraceRecord r{++w.sequence, platform::clock::Now(), level, flag, function, text};
  if (w.toStderr) {
    std::fprintf(stderr, "[wpp %8.3f ms] %s: %s\n", static_cast<double>(r.time) / 1e6, function, text.c_str());
  }
  w.ring.push_back(std::move(r));
  if (w.ring.size() > kCapacity) w.ring.pop_front();
}

}  // namespace

namespace km::wpp {

void Init(const void*, const void*) {
  std::lock_guard g(W().mu);
  W().sessions += 1;
}

void Cleanup(const void*) {
  std::lock_guard g(W().mu);
  // A surplus Cleanup leaves the count at zero.
  if (W().sessions > 0) W().sessions -= 1;
}

void Message(unsigned level, unsigned flag, const char* function, const char* format, ...) {
  va_list a;
  va_start(a, format);
  Record(level, flag, function, format, a);
  va_end(a);
}

}  // namespace km::wpp

namespace km::test {

std::vector<TraceRecord> TraceRecords() {
  std::lock_guard g(W().mu);
  return {W().ring.begin(), W().ring.end()};
}

void ClearTraceRecords() {
  std::lock_guard g(W().mu);
  W().ring.clear();
}

std::size_t TraceCapacity() { return kCapacity; }

bool TracingStarted() {
  std::lock_guard g(W().mu);
  return W().sessions > 0;
}

}  // namespace km::test
