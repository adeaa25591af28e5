// What the system keeps of the properties the panel set through the configuration
// library, from one start of varen-panel to the next with the same run folder. On
// Windows the endpoints' property stores outlive the control panel; here every start
// boots a fresh kernel and driver, so the host keeps the last value set of each
// (endpoint, name, aux) and sets them again, in the order they were last set, once the
// next start's driver lists its endpoints.
//
// The file (Text, Parse): one property a line, six fields separated by one blank:
// the endpoint key's id, type, flow and state (decimal 32-bit), the name (1 to 256
// printable ASCII characters, no blank) and "AUX=VALUE": the aux buffer's bytes in
// lowercase hex up to its last nonzero byte ("-" for no aux buffer), "=", the value
// buffer's bytes the same way ("00" for all zeros). At most 4096 lines and 4 MiB.
// Lines may end in CRLF (the file edited on Windows); of two lines of one endpoint,
// name and aux the later wins, as a later set would. Pure C++: no platform type here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varen_panel {

struct KeptProperty {
  std::int32_t id = 0, type = 0, flow = 0, state = 0;
  std::string name;
  std::optional<std::vector<std::uint8_t>> aux;  // none: the set had no aux buffer
  std::vector<std::uint8_t> value;                // at most kKeptBufferBytes
  bool operator==(const KeptProperty&) const = default;
};

inline constexpr std::size_t kKeptBufferBytes = 1024;
inline constexpr std::size_t kMaxKeptProperties = 4096;
inline constexpr std::size_t kMaxKeptFileBytes = 4u << 20;

class PropertyStore {
 public:
  // A set that succeeded: its last value replaces any earlier one of the same
  // endpoint, name and aux, and moves to the end. Buffers are cut after their last
  // nonzero byte. A name the file cannot hold, or one more property (or one more
  // line's bytes) than the most the file holds, is not kept (false).
  bool Set(const KeptProperty& property);
  // Forgets every property of the endpoint (id, type, flow) by that name, whatever its
  // aux.
  void Forget(std::int32_t id, std::int32_t type, std::int32_t flow, const std::string& name);
  const std::vector<KeptProperty>& Properties() const { return properties_; }

  std::string Text() const;
  // The file's text: true with every property, or false with why (the line and its
  // fault) and nothing taken.
  bool Parse(const std::string& text, std::string* error);

 private:
  std::vector<KeptProperty> properties_;
  std::size_t textBytes_ = 0;  // the length of Text()
};

}  // namespace varen_panel
