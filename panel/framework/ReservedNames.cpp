/*
 * Checks a name for two things that stop it from working as a file name or as text: a stem that
 * Windows reserves for a device, and a broken surrogate pair.
 */
#include "ReservedNames.h"

namespace {

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

bool IsReservedDeviceName(const std::u16string& name) {
  // Without a dot, find gives npos and the whole name is kept. "CON .txt" becomes "CON ", then
  // "con", and matches.
  std::u16string stem = name.substr(0, name.find(u'.'));
  for (char16_t& c : stem) c = FoldAscii(c);
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  for (const char16_t* reserved : {u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$"}) {
    if (stem == reserved) return true;
  }
  if (stem.size() == 4 && (stem.compare(0, 3, u"com") == 0 || stem.compare(0, 3, u"lpt") == 0)) {
    const char16_t digit = stem[3];
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3';
  }
  return false;
}

bool HasUnpairedSurrogate(const std::u16string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return true;
      // Steps over the low half, which would otherwise count as unpaired.
      ++i;
    }
  }
  return false;
}
