// Wide string functions of the C runtime for char16_t.
#include <cstdlib>
#include <string>

#include <win32/wcrt.h>

#include "platform/stop.h"
#include "text_internal.h"

namespace platform::win32 {

// Created on the first call and kept for the life of the process, so callers must not free it.
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

// Used for character classes and case mapping. The two spellings of the UTF-8 locale are tried in
// turn, and the plain C locale is the last resort.
locale_t UnicodeLocale() {
  static locale_t u = [] {
    locale_t l = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    if (!l) l = newlocale(LC_ALL_MASK, "C.utf8", nullptr);
    if (!l) l = CLocale();
    return l;
  }();
  return u;
}

// Common end of the argument checks; the message reads like "wcscpy_s: no source". Callers still
// put their output in a defined state and return an error value around this call.
void InvalidParameter(const char* function, const char* what) {
  platform::Stop("invalid parameter", std::string(function) + ": " + what);
}

}  // namespace platform::win32

using platform::win32::InvalidParameter;
using platform::win32::UnicodeLocale;

namespace {
// Half of a surrogate pair is not a character by itself, so the class and case functions handle it
// before asking the locale.
inline bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
}  // namespace

std::size_t wcslen(const char16_t* s) {
  const char16_t* p = s;
  while (*p) ++p;
  return static_cast<std::size_t>(p - s);
}

// Reads at most max units and returns max when no terminator was found. The bounded functions
// below rely on this to detect unterminated buffers.
std::size_t wcsnlen(const char16_t* s, std::size_t max) {
  std::size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

char16_t* wcscpy(char16_t* dst, const char16_t* src) {
  char16_t* d = dst;
  // The copied unit is also the loop condition, so the terminator is copied before the loop ends.
  while ((*d++ = *src++)) {
  }
  return dst;
}

// Fills the rest of the n units with zeros, but writes no terminator when src has n or more units:
// "abc" with n 5 gets two zeros, with n 3 none.
char16_t* wcsncpy(char16_t* dst, const char16_t* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char16_t* wcscat(char16_t* dst, const char16_t* src) {
  wcscpy(dst + wcslen(dst), src);
  return dst;
}

// Adds a terminator after at most n units, so dst needs room for its own length plus n plus 1.
char16_t* wcsncat(char16_t* dst, const char16_t* src, std::size_t n) {
  char16_t* d = dst + wcslen(dst);
  std::size_t i = 0;
  for (; i < n && src[i]; ++i) d[i] = src[i];
  d[i] = 0;
  return dst;
}

// The copy comes from malloc and belongs to the caller, who releases it with free.
char16_t* _wcsdup(const char16_t* s) {
  if (!s) return nullptr;
  std::size_t n = wcslen(s) + 1;
  auto* p = static_cast<char16_t*>(std::malloc(n * sizeof(char16_t)));
  if (p) wmemcpy(p, s, n);
  return p;
}

errno_t wcscpy_s(char16_t* dst, std::size_t size, const char16_t* src) {
  if (!dst || size == 0) {
    InvalidParameter("wcscpy_s", "no destination");
    return EINVAL;
  }
  if (!src) {
    dst[0] = 0;
    InvalidParameter("wcscpy_s", "no source");
    return EINVAL;
  }
  std::size_t n = wcslen(src);
  if (n >= size) {
    // The destination is made empty on failure, so a caller that ignores the result finds no stale
    // text.
    dst[0] = 0;
    InvalidParameter("wcscpy_s", "destination too small");
    return ERANGE;
  }
  wmemcpy(dst, src, n + 1);
  return 0;
}

// Copies at most count units. For "abcdef" with size 4, count 3 stores "abc" and succeeds, count 5
// empties the destination and returns ERANGE, and _TRUNCATE stores "abc" and returns STRUNCATE.
errno_t wcsncpy_s(char16_t* dst, std::size_t size, const char16_t* src, std::size_t count) {
  if (count == 0 && !dst && size == 0) return 0;
  if (!dst || size == 0) {
    InvalidParameter("wcsncpy_s", "no destination");
    return EINVAL;
  }
  if (count == 0) {
    dst[0] = 0;
    return 0;
  }
  if (!src) {
    dst[0] = 0;
    InvalidParameter("wcsncpy_s", "no source");
    return EINVAL;
  }
  // For _TRUNCATE the scan is bounded by size: reaching it already proves that the text and its
  // terminator do not fit.
  std::size_t n = wcsnlen(src, count == _TRUNCATE ? size : count);
  if (count == _TRUNCATE) {
    if (n >= size) {
      wmemcpy(dst, src, size - 1);
      dst[size - 1] = 0;
      return STRUNCATE;
    }
  } else if (n >= size) {
    dst[0] = 0;
    InvalidParameter("wcsncpy_s", "destination too small");
    return ERANGE;
  }
  wmemcpy(dst, src, n);
  dst[n] = 0;
  return 0;
}

errno_t wcscat_s(char16_t* dst, std::size_t size, const char16_t* src) {
  if (!dst || size == 0) {
    InvalidParameter("wcscat_s", "no destination");
    return EINVAL;
  }
  // No terminator within size means there is no known end to append at, so the call fails before
  // src is looked at.
  std::size_t have = wcsnlen(dst, size);
  if (have == size) {
    dst[0] = 0;
    InvalidParameter("wcscat_s", "destination not terminated");
    return EINVAL;
  }
  if (!src) {
    dst[0] = 0;
    InvalidParameter("wcscat_s", "no source");
    return EINVAL;
  }
  std::size_t n = wcslen(src);
  if (have + n >= size) {
    dst[0] = 0;
    InvalidParameter("wcscat_s", "destination too small");
    return ERANGE;
  }
  wmemcpy(dst + have, src, n + 1);
  return 0;
}

errno_t wcsncat_s(char16_t* dst, std::size_t size, const char16_t* src, std::size_t count) {
  if (!dst || size == 0) {
    InvalidParameter("wcsncat_s", "no destination");
    return EINVAL;
  }
  std::size_t have = wcsnlen(dst, size);
  if (have == size) {
    dst[0] = 0;
    InvalidParameter("wcsncat_s", "destination not terminated");
    return EINVAL;
  }
  if (count == 0) return 0;
  if (!src) {
    dst[0] = 0;
    InvalidParameter("wcsncat_s", "no source");
    return EINVAL;
  }
  // Units left for text once the terminator is set aside: size 8 with 3 units in use leaves 4.
  std::size_t room = size - have - 1;
  // Looking one unit past the room tells a text that fits exactly from one that has to be cut.
  std::size_t n = wcsnlen(src, count == _TRUNCATE ? room + 1 : count);
  if (n > room) {
    if (count == _TRUNCATE) {
      wmemcpy(dst + have, src, room);
      dst[size - 1] = 0;
      return STRUNCATE;
    }
    dst[0] = 0;
    InvalidParameter("wcsncat_s", "destination too small");
    return ERANGE;
  }
  wmemcpy(dst + have, src, n);
  dst[have + n] = 0;
  return 0;
}

// Compares unit values and not code points, so surrogate pairs sort below U+E000 to U+FFFF.
int wcscmp(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

int wcsncmp(const char16_t* a, const char16_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (!a[i]) return 0;
  }
  return 0;
}

// Both sides are folded to lower case, which also sets the order: '_' (0x5F) sorts before 'A',
// which is compared as 'a' (0x61).
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = towlower(a[i]), y = towlower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

// The largest size_t serves as no limit; the terminator ends the comparison.
int _wcsicmp(const char16_t* a, const char16_t* b) { return _wcsnicmp(a, b, static_cast<std::size_t>(-1)); }
int wcsicmp(const char16_t* a, const char16_t* b) { return _wcsicmp(a, b); }
// Collation follows unit values and not the rules of a language.
int _wcsicoll(const char16_t* a, const char16_t* b) { return _wcsicmp(a, b); }
int wcscoll(const char16_t* a, const char16_t* b) { return wcscmp(a, b); }

const char16_t* wcschr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    // The match is tested before the end, so searching for 0 finds the terminator. Callers that
    // pass text units must rule out 0 first.
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}
char16_t* wcschr(char16_t* s, char16_t c) { return const_cast<char16_t*>(wcschr(static_cast<const char16_t*>(s), c)); }

const char16_t* wcsrchr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    // As in wcschr, a search for 0 gives the terminator.
    if (*s == c) found = s;
    if (!*s) return found;
  }
}
char16_t* wcsrchr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(wcsrchr(static_cast<const char16_t*>(s), c));
}

const char16_t* wcsstr(const char16_t* s, const char16_t* sub) {
  std::size_t m = wcslen(sub);
  // An empty pattern matches at the start, even in an empty text.
  if (m == 0) return s;
  for (; *s; ++s)
    if (*s == *sub && wcsncmp(s, sub, m) == 0) return s;
  return nullptr;
}
char16_t* wcsstr(char16_t* s, const char16_t* sub) {
  return const_cast<char16_t*>(wcsstr(static_cast<const char16_t*>(s), sub));
}

const char16_t* wcspbrk(const char16_t* s, const char16_t* set) {
  for (; *s; ++s)
    if (wcschr(set, *s)) return s;
  return nullptr;
}
char16_t* wcspbrk(char16_t* s, const char16_t* set) {
  return const_cast<char16_t*>(wcspbrk(static_cast<const char16_t*>(s), set));
}

// The end of s is tested before the wcschr call, because wcschr would find 0 in any set and the
// count would run past the end.
std::size_t wcsspn(const char16_t* s, const char16_t* set) {
  std::size_t n = 0;
  while (s[n] && wcschr(set, s[n])) ++n;
  return n;
}

std::size_t wcscspn(const char16_t* s, const char16_t* set) {
  std::size_t n = 0;
  while (s[n] && !wcschr(set, s[n])) ++n;
  return n;
}

// Splits the text in place. For "a,,b" with "," the first call returns "a", the second, with a
// null s, skips the other comma and returns "b", and the third returns null. Empty tokens are not
// reported.
char16_t* wcstok_s(char16_t* s, const char16_t* delim, char16_t** context) {
  if (!context || !delim || (!s && !*context)) {
    InvalidParameter("wcstok_s", "null argument");
    return nullptr;
  }
  char16_t* p = s ? s : *context;
  p += wcsspn(p, delim);
  if (!*p) {
    *context = p;
    return nullptr;
  }
  char16_t* tok = p;
  p += wcscspn(p, delim);
  // The delimiter becomes the token's terminator and is stepped over. At the end of the text the
  // position stays on the terminator, so the next call finds nothing.
  if (*p) *p++ = 0;
  *context = p;
  return tok;
}
char16_t* wcstok(char16_t* s, const char16_t* delim, char16_t** context) { return wcstok_s(s, delim, context); }

char16_t* wmemcpy(char16_t* dst, const char16_t* src, std::size_t n) {
  // The standard does not allow null pointers for memcpy even with a size of 0, so an empty copy
  // skips the call.
  if (n) std::memcpy(dst, src, n * sizeof(char16_t));
  return dst;
}
// Unlike wmemcpy, the two ranges may overlap.
char16_t* wmemmove(char16_t* dst, const char16_t* src, std::size_t n) {
  if (n) std::memmove(dst, src, n * sizeof(char16_t));
  return dst;
}
char16_t* wmemset(char16_t* dst, char16_t c, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = c;
  return dst;
}
int wmemcmp(const char16_t* a, const char16_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
const char16_t* wmemchr(const char16_t* s, char16_t c, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] == c) return s + i;
  return nullptr;
}

// Changes one unit at a time in place, so the length stays the same.
char16_t* _wcslwr(char16_t* s) {
  for (char16_t* p = s; *p; ++p) *p = towlower(*p);
  return s;
}
char16_t* _wcsupr(char16_t* s) {
  for (char16_t* p = s; *p; ++p) *p = towupper(*p);
  return s;
}
errno_t _wcslwr_s(char16_t* s, std::size_t size) {
  // A length equal to size means no terminator was found. This also refuses a size of 0, for which
  // the next line writes nothing.
  if (!s || wcsnlen(s, size) == size) {
    if (s && size) s[0] = 0;
    InvalidParameter("_wcslwr_s", "not a terminated string");
    return EINVAL;
  }
  _wcslwr(s);
  return 0;
}
errno_t _wcsupr_s(char16_t* s, std::size_t size) {
  if (!s || wcsnlen(s, size) == size) {
    if (s && size) s[0] = 0;
    InvalidParameter("_wcsupr_s", "not a terminated string");
    return EINVAL;
  }
  _wcsupr(s);
  return 0;
}

// Defines one classifier that asks the host's function of the same name with the _l suffix.
// Surrogates belong to no class, and the result is reduced to 1 or 0.
#define VAREN_CLASSIFY(name)                                                \
  int name(char16_t c) {                                                    \
    if (IsSurrogate(c)) return 0;                                           \
    return ::name##_l(static_cast<wint_t>(c), UnicodeLocale()) ? 1 : 0;     \
  }
VAREN_CLASSIFY(iswalpha)
VAREN_CLASSIFY(iswupper)
VAREN_CLASSIFY(iswlower)
VAREN_CLASSIFY(iswspace)
VAREN_CLASSIFY(iswpunct)
VAREN_CLASSIFY(iswalnum)
VAREN_CLASSIFY(iswprint)
VAREN_CLASSIFY(iswgraph)
VAREN_CLASSIFY(iswcntrl)
VAREN_CLASSIFY(iswblank)
#undef VAREN_CLASSIFY

// Only the ASCII digits are digits for the C runtime.
int iswdigit(char16_t c) { return c >= u'0' && c <= u'9'; }
int iswxdigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// ASCII is handled without the locale: 'A' (65) becomes 'a' (97). Other units ask the Unicode
// locale.
char16_t towlower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (IsSurrogate(c)) return c;
  wint_t r = ::towlower_l(static_cast<wint_t>(c), UnicodeLocale());
  // A mapping that does not fit one unit is dropped and the character stays as it is.
  return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}

// Mirror of towlower, with the same treatment of surrogates and of results above 0xFFFF.
char16_t towupper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (IsSurrogate(c)) return c;
  wint_t r = ::towupper_l(static_cast<wint_t>(c), UnicodeLocale());
  return r <= 0xFFFF ? static_cast<char16_t>(r) : c;
}
