// Private profile (INI) files with Windows' rules: case-insensitive section and key
// names, trimmed values with one pair of enclosing quotes removed, truncation to the
// caller's buffer, and writes that change one line and keep everything else of the
// file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <windows.h>

#include "text_internal.h"
#include "win32_internal.h"

namespace platform::win32 {
namespace {

std::mutex& ProfileLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le };

struct Line {
  std::u16string raw;
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::u16string name;   // section or key name, trimmed
  std::u16string value;  // key value, trimmed
};

struct Profile {
  bool exists = false;
  Encoding encoding = Encoding::kUtf8;
  std::u16string eol = u"\r\n";
  bool endsWithEol = true;
  std::vector<Line> lines;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string Trim(std::u16string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return std::u16string(s.substr(a, b - a));
}

bool SameName(const std::u16string& a, const std::u16string& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

Line ParseLine(std::u16string raw) {
  Line l;
  l.raw = std::move(raw);
  std::u16string t = Trim(l.raw);
  if (t.empty() || t[0] == u';') return l;
  if (t[0] == u'[') {
    l.kind = Line::kSection;
    auto close = t.find(u']');
    l.name = Trim(std::u16string_view(t).substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
    return l;
  }
  l.kind = Line::kKey;
  auto eq = t.find(u'=');
  l.name = Trim(std::u16string_view(t).substr(0, eq));
  if (eq != std::u16string::npos) l.value = Trim(std::u16string_view(t).substr(eq + 1));
  return l;
}

// Profile names without a folder live in the Windows folder.
std::optional<std::string> ProfileHost(LPCWSTR file, DWORD* err) {
  std::u16string name = file ? file : u"";
  if (name.find_first_of(u"\\/") == std::u16string::npos && !(name.size() >= 2 && name[1] == u':'))
    name = u"C:\\Windows\\" + name;
  return HostPath(name, err);
}

Profile Load(const std::string& host) {
  Profile p;
  // A folder in the file's place reads as no file (the stream would throw on it).
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return p;
  std::ifstream in(host, std::ios::binary);
  if (!in) return p;
  p.exists = true;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    p.encoding = Encoding::kUtf16Le;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  } else {
    std::string_view v(bytes);
    if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") {
      p.encoding = Encoding::kUtf8Bom;
      v.remove_prefix(3);
    }
    text = Utf8ToUtf16(v);
  }
  static const std::u16string kLf(1, u'\n');
  if (text.find(u'\n') != std::u16string::npos && text.find(u"\r\n") == std::u16string::npos) p.eol.assign(kLf);
  p.endsWithEol = text.empty() || text.back() == u'\n';
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    std::size_t stop = end == std::u16string::npos ? text.size() : end;
    std::size_t cut = (stop > start && text[stop - 1] == u'\r') ? stop - 1 : stop;
    p.lines.push_back(ParseLine(text.substr(start, cut - start)));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return p;
}

bool Save(const std::string& host, const Profile& p, DWORD* err) {
  std::u16string text;
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    text += p.lines[i].raw;
    if (i + 1 < p.lines.size() || p.endsWithEol) text += p.eol;
  }
  std::string bytes;
  if (p.encoding == Encoding::kUtf16Le) {
    bytes = "\xFF\xFE";
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
  } else {
    if (p.encoding == Encoding::kUtf8Bom) bytes = "\xEF\xBB\xBF";
    bytes += Utf16ToUtf8(text);
  }
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *err = ErrorFromErrno(errno, host);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (k <= 0) {
      *err = ERROR_WRITE_FAULT;
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(k);
  }
  ::close(fd);
  if (!p.exists) StoreAttributes(host, FILE_ATTRIBUTE_ARCHIVE);
  return true;
}

// Index of the first line of the first section named `section`, or npos.
std::size_t FindSection(const Profile& p, const std::u16string& section) {
  for (std::size_t i = 0; i < p.lines.size(); ++i)
    if (p.lines[i].kind == Line::kSection && SameName(p.lines[i].name, section)) return i;
  return std::u16string::npos;
}

// End (exclusive) of the section starting at `s`.
std::size_t SectionEnd(const Profile& p, std::size_t s) {
  std::size_t i = s + 1;
  while (i < p.lines.size() && p.lines[i].kind != Line::kSection) ++i;
  return i;
}

std::u16string Unquote(const std::u16string& v) {
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Copies a list of names, each terminated, with a final extra terminator. When it
// does not fit, the list is cut, ends in two terminators, and the answer is size - 2.
DWORD CopyList(const std::vector<std::u16string>& names, LPWSTR buf, DWORD size) {
  std::u16string all;
  for (const auto& n : names) {
    all += n;
    all.push_back(0);
  }
  if (all.size() + 1 <= size) {
    std::copy(all.begin(), all.end(), buf);
    buf[all.size()] = 0;
    if (all.empty() && size > 1) buf[1] = 0;
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    buf[0] = 0;
    return 0;
  }
  std::copy_n(all.begin(), size - 2, buf);
  buf[size - 2] = 0;
  buf[size - 1] = 0;
  return size - 2;
}

DWORD CopyValue(const std::u16string& v, LPWSTR buf, DWORD size) {
  std::size_t n = std::min<std::size_t>(v.size(), size - 1);
  std::copy_n(v.begin(), n, buf);
  buf[n] = 0;
  return static_cast<DWORD>(n);
}

}  // namespace
}  // namespace platform::win32

using namespace platform::win32;

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buf, DWORD size,
                                      LPCWSTR file) {
  if (!buf || size == 0) return 0;
  DWORD err = 0;
  auto host = ProfileHost(file, &err);
  std::lock_guard lk(ProfileLock());
  Profile p = host ? Load(*host) : Profile{};
  if (!section) {
    std::vector<std::u16string> names;
    for (const auto& l : p.lines)
      if (l.kind == Line::kSection) names.push_back(l.name);
    return CopyList(names, buf, size);
  }
  std::size_t s = FindSection(p, Trim(section));
  if (!key) {
    std::vector<std::u16string> names;
    if (s != std::u16string::npos)
      for (std::size_t i = s + 1; i < SectionEnd(p, s); ++i)
        if (p.lines[i].kind == Line::kKey) names.push_back(p.lines[i].name);
    return CopyList(names, buf, size);
  }
  if (s != std::u16string::npos) {
    std::u16string k = Trim(key);
    for (std::size_t i = s + 1; i < SectionEnd(p, s); ++i)
      if (p.lines[i].kind == Line::kKey && SameName(p.lines[i].name, k)) return CopyValue(Unquote(p.lines[i].value), buf, size);
  }
  if (!p.exists) SetLastError(ERROR_FILE_NOT_FOUND);
  // The default loses its trailing blanks, as on Windows.
  std::u16string d = def ? def : u"";
  while (!d.empty() && d.back() == u' ') d.pop_back();
  return CopyValue(d, buf, size);
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT def, LPCWSTR file) {
  char16_t buf[1024];
  DWORD n = GetPrivateProfileStringW(section, key, u"", buf, 1024, file);
  if (n == 0) return static_cast<UINT>(def);
  // Leading digits only: optional sign, then decimal (or 0x hexadecimal) digits;
  // a value that is not a number reads as 0. Overflow wraps, as on Windows.
  const char16_t* p = buf;
  while (*p == u' ' || *p == u'\t') ++p;
  bool neg = false;
  if (*p == u'+' || *p == u'-') neg = *p++ == u'-';
  std::uint32_t v = 0;
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    p += 2;
    for (;; ++p) {
      int d = (*p >= u'0' && *p <= u'9') ? *p - u'0' : (*p >= u'a' && *p <= u'f') ? *p - u'a' + 10
                                                     : (*p >= u'A' && *p <= u'F') ? *p - u'A' + 10 : -1;
      if (d < 0) break;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
  } else {
    for (; *p >= u'0' && *p <= u'9'; ++p) v = v * 10 + static_cast<std::uint32_t>(*p - u'0');
  }
  return neg ? 0u - v : v;
}

DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buf, DWORD size, LPCWSTR file) {
  if (!buf || size == 0 || !section) return 0;
  DWORD err = 0;
  auto host = ProfileHost(file, &err);
  std::lock_guard lk(ProfileLock());
  Profile p = host ? Load(*host) : Profile{};
  std::vector<std::u16string> entries;
  std::size_t s = FindSection(p, Trim(section));
  if (s != std::u16string::npos)
    for (std::size_t i = s + 1; i < SectionEnd(p, s); ++i)
      if (p.lines[i].kind == Line::kKey) entries.push_back(p.lines[i].name + u"=" + p.lines[i].value);
  return CopyList(entries, buf, size);
}

BOOL WINAPI WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  if (!section) {
    // All three null only flushes a cache this layer does not keep; Windows answers FALSE.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD err = 0;
  auto host = ProfileHost(file, &err);
  if (!host) {
    SetLastError(err);
    return FALSE;
  }
  std::lock_guard lk(ProfileLock());
  Profile p = Load(*host);
  std::u16string sec = Trim(section);
  std::size_t s = FindSection(p, sec);
  if (!key) {
    if (s == std::u16string::npos) return TRUE;
    p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(s),
                  p.lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(p, s)));
  } else {
    std::u16string k = Trim(key);
    std::size_t found = std::u16string::npos;
    if (s != std::u16string::npos)
      for (std::size_t i = s + 1; i < SectionEnd(p, s); ++i)
        if (p.lines[i].kind == Line::kKey && SameName(p.lines[i].name, k)) {
          found = i;
          break;
        }
    if (!value) {
      if (found == std::u16string::npos) return TRUE;
      p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(found));
    } else if (found != std::u16string::npos) {
      // The key keeps the spelling the file gave it.
      p.lines[found] = ParseLine(p.lines[found].name + u"=" + value);
    } else if (s != std::u16string::npos) {
      // After the last non-blank line of the section.
      std::size_t at = SectionEnd(p, s);
      while (at > s + 1 && Trim(p.lines[at - 1].raw).empty()) --at;
      p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(at), ParseLine(k + u"=" + value));
    } else {
      if (!p.lines.empty() && !p.endsWithEol) p.endsWithEol = true;
      p.lines.push_back(ParseLine(u"[" + sec + u"]"));
      p.lines.push_back(ParseLine(k + u"=" + value));
      p.endsWithEol = true;
    }
  }
  if (!Save(*host, p, &err)) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}
