/*
 * Holds an ordered list of property records and turns it into text, one line a record, and back.
 * Set and Parse, the two ways in, apply the same limits on names, buffers, record count and total
 * size, so the text of a filled store reads back. Both also bring records to one spelling, with
 * trailing zero bytes cut, so that equal slots compare equal. Set, Forget and Parse keep
 * textBytes_ equal to the length of that text, measured with Line, so Set can check the size limit
 * without building the whole text.
 */
#include "PropertyStore.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace varen_panel {

namespace {

constexpr std::size_t kMaxNameBytes = 256;

bool NameFits(std::string_view name) {
  // The blank (0x20) must stay out because it separates the fields of a line. Bytes from 0x80 up
  // fail too, whether char is signed (negative, so not above 0x20) or unsigned.
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::vector<std::uint8_t> Trimmed(std::vector<std::uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Unambiguous, since a trimmed buffer never ends in a zero byte: "00" can only mean empty, that
  // is, all zeros.
  if (bytes.empty()) return "00";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Capitals are refused as well, so a buffer has a single spelling.
  return -1;
}

// Lowercase hex of at most kKeptBufferBytes bytes, its last byte nonzero, or "00".
bool ParseHex(std::string_view text, std::vector<std::uint8_t>* out) {
  out->clear();
  if (text == "00") return true;
  if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kKeptBufferBytes) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = Digit(text[i]), low = Digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  // A trailing zero byte such as "0100" is refused, because Trimmed would have left "01". The text
  // was not empty, so back() has a byte to read.
  return out->back() != 0;
}

// A decimal as Text writes it (no sign but '-', no leading zero), so the file reads back
// to the same text.
bool ParseNumber(std::string_view text, std::int32_t* out) {
  // The longest 32-bit decimal, "-2147483648", has 11 characters.
  if (text.empty() || text.size() > 11) return false;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // Writing the number again catches what from_chars lets through: "007" comes back as "7" and
  // "-0" as "0".
  return fault == std::errc() && end == text.data() + text.size() && std::to_string(*out) == text;
}

// The state is not compared, so a set with another state replaces the record. A missing aux
// differs from an empty one.
bool SameSlot(const KeptProperty& a, const KeptProperty& b) {
  return a.id == b.id && a.type == b.type && a.flow == b.flow && a.name == b.name && a.aux == b.aux;
}

// Expects trimmed buffers. Id 1, type 2, flow 0, state 1, name "Vol", no aux and the value byte 5
// give "1 2 0 1 Vol -=05".
std::string Line(const KeptProperty& p) {
  return std::to_string(p.id) + ' ' + std::to_string(p.type) + ' ' + std::to_string(p.flow) + ' ' +
         std::to_string(p.state) + ' ' + p.name + ' ' + (p.aux ? Hex(*p.aux) : "-") + '=' + Hex(p.value) + '\n';
}

}  // namespace

bool PropertyStore::Set(const KeptProperty& property) {
  // Sizes are checked before trimming: 1025 bytes are refused even when the last is zero.
  if (!NameFits(property.name) || property.value.size() > kKeptBufferBytes ||
      (property.aux && property.aux->size() > kKeptBufferBytes))
    return false;
  KeptProperty kept = property;
  kept.value = Trimmed(kept.value);
  if (kept.aux) kept.aux = Trimmed(*kept.aux);
  auto same = std::find_if(properties_.begin(), properties_.end(), [&](const KeptProperty& p) { return SameSlot(p, kept); });
  const std::size_t bytes = Line(kept).size();
  const std::size_t replaced = same != properties_.end() ? Line(*same).size() : 0;
  // What is kept is never more than the reader takes back.
  if (textBytes_ - replaced + bytes > kMaxKeptFileBytes) return false;
  // The count limit applies only to a new slot, so a full store still takes new values for what it
  // holds. Nothing has changed yet when false is returned.
  if (same != properties_.end()) {
    properties_.erase(same);
  } else if (properties_.size() >= kMaxKeptProperties) {
    return false;
  }
  properties_.push_back(std::move(kept));
  textBytes_ = textBytes_ - replaced + bytes;
  return true;
}

void PropertyStore::Forget(std::int32_t id, std::int32_t type, std::int32_t flow, const std::string& name) {
  std::erase_if(properties_, [&](const KeptProperty& p) {
    const bool gone = p.id == id && p.type == type && p.flow == flow && p.name == name;
    // Measured here, while the record is still whole, before erase_if removes it.
    if (gone) textBytes_ -= Line(p).size();
    return gone;
  });
}

std::string PropertyStore::Text() const {
  std::string out;
  out.reserve(textBytes_);
  for (const KeptProperty& p : properties_) out += Line(p);
  return out;
}

bool PropertyStore::Parse(const std::string& text, std::string* error) {
  if (text.size() > kMaxKeptFileBytes) {
    *error = "larger than " + std::to_string(kMaxKeptFileBytes) + " bytes";
    return false;
  }
  std::vector<KeptProperty> read;
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      *error = "line " + std::to_string(number + 1) + ": no line end";
      return false;
    }
    // A line end of CR LF, as an editor on Windows writes it, is a line end.
    const std::size_t stop = end > at && text[end - 1] == '\r' ? end - 1 : end;
    const std::string_view line(text.data() + at, stop - at);
    at = end + 1;
    ++number;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };

    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
      const std::size_t blank = line.find(' ', from);
      fields.push_back(line.substr(from, blank == std::string_view::npos ? std::string_view::npos : blank - from));
      // Stops at a seventh field, which is enough to refuse the line. Two blanks in a row make an
      // empty field, which is refused too.
      if (blank == std::string_view::npos || fields.size() > 6) break;
      from = blank + 1;
    }
    if (fields.size() != 6) return fail("not six fields separated by one blank");
    KeptProperty p;
    if (!ParseNumber(fields[0], &p.id) || !ParseNumber(fields[1], &p.type) || !ParseNumber(fields[2], &p.flow) ||
        !ParseNumber(fields[3], &p.state))
      return fail("the endpoint key is not four decimal numbers");
    if (!NameFits(fields[4])) return fail("the name is not 1 to 256 printable characters");
    p.name = std::string(fields[4]);
    const std::size_t equals = fields[5].find('=');
    if (equals == std::string_view::npos) return fail("no '=' between the aux and the value");
    const std::string_view aux = fields[5].substr(0, equals), value = fields[5].substr(equals + 1);
    if (aux != "-") {
      p.aux.emplace();
      if (!ParseHex(aux, &*p.aux)) return fail("the aux is not '-' or its bytes in hex");
    }
    if (!ParseHex(value, &p.value)) return fail("the value is not its bytes in hex");
    // A property kept twice (the file edited by hand): the later line wins and takes
    // the later place, as a later set does.
    auto same = std::find_if(read.begin(), read.end(), [&](const KeptProperty& q) { return SameSlot(q, p); });
    if (same != read.end()) {
      read.erase(same);
    } else if (read.size() >= kMaxKeptProperties) {
      return fail("more than 4096 properties");
    }
    read.push_back(std::move(p));
  }
  // Reached only when every line was good, so a failed read leaves the earlier properties in
  // place.
  properties_ = std::move(read);
  textBytes_ = 0;
  // Counted anew because text.size() may be larger: CR characters and replaced duplicate lines are
  // not written again.
  for (const KeptProperty& p : properties_) textBytes_ += Line(p).size();
  return true;
}

}  // namespace varen_panel
