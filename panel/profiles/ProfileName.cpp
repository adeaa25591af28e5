#include "ProfileName.h"

namespace {

bool IsReservedDeviceName(const std::u16string& name) {
  // The device is addressed whatever follows the first dot; spaces before the dot
  // are dropped by the file system too.
  std::u16string stem = FoldProfileKey(name.substr(0, name.find(u'.')));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  for (const char16_t* reserved : {u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$"}) {
    if (stem == reserved) return true;
  }
  if (stem.size() == 4 && (stem.compare(0, 3, u"com") == 0 || stem.compare(0, 3, u"lpt") == 0)) {
    const char16_t digit = stem[3];
    // COM and LPT take the superscript digits one, two and three as well.
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
  }
  return false;
}

// A high surrogate not followed by a low one, or a low one not after a high one: no
// file name can hold such a unit, and the name would not survive a round trip.
bool HasUnpairedSurrogate(const std::u16string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return true;
      ++i;
    }
  }
  return false;
}

}  // namespace

std::u16string TrimProfileName(const std::u16string& name) {
  std::u16string::size_type begin = 0;
  std::u16string::size_type end = name.size();
  while (begin < end && name[begin] == u' ') ++begin;
  while (end > begin && name[end - 1] == u' ') --end;
  return name.substr(begin, end - begin);
}

ProfileNameCheck CheckProfileName(const std::u16string& name) {
  if (name.empty()) return ProfileNameCheck::kEmpty;
  for (const char16_t* c = kForbiddenProfileNameChars; *c != 0; ++c) {
    if (name.find(*c) != std::u16string::npos) return ProfileNameCheck::kInvalid;
  }
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7f) return ProfileNameCheck::kInvalid;
  }
  if (name.back() == u'.') return ProfileNameCheck::kInvalid;
  if (IsReservedDeviceName(name) || HasUnpairedSurrogate(name)) return ProfileNameCheck::kInvalid;
  return ProfileNameCheck::kOk;
}

std::u16string FoldProfileKey(const std::u16string& key) {
  std::u16string folded = key;
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}
