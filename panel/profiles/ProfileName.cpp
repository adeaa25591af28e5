/*
 * Trims, checks and case-folds profile names; the check expects a name that has been trimmed
 * first.
 */
#include "ProfileName.h"

#include "ReservedNames.h"

std::u16string TrimProfileName(const std::u16string& name) {
  std::u16string::size_type begin = 0;
  std::u16string::size_type end = name.size();
  while (begin < end && name[begin] == u' ') ++begin;
  while (end > begin && name[end - 1] == u' ') --end;
  // A name of three spaces leaves begin and end both at 3, so the result is empty and
  // CheckProfileName answers kEmpty.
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
    // Only ASCII letters are folded, independent of locale: "Rock_É" becomes "rock_É".
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}
