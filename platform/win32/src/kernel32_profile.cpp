// Private profile (INI) files with Windows' rules: case-insensitive section and key
// names, trimmed values with one pair of enclosing quotes removed, truncation to the
// caller's buffer, and writes that change one line and keep everything else of the
// file as it was. A write makes the whole new file beside the old one and renames it
// over the old only when every byte went out, so a full disk or a failed write leaves
// the file as it was (Windows rewrites it in place and can leave it cut).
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

// One line of the file. A line read from the file keeps its bytes (its line end
// included) so that a save writes every line it did not change exactly as it was,
// whatever those bytes are; a line a write made is encoded from its text.
struct Line {
  std::u16string raw;  // the line's text without its line end
  enum Kind : std::uint8_t { kOther, kSection, kKey } kind = kOther;
  // The section or key name and the key's value, trimmed, as places in `raw` (a line
  // holds one string: a large file is many lines).
  std::uint32_t nameAt = 0, nameLength = 0, valueAt = 0, valueLength = 0;
  std::u16string_view name() const { return std::u16string_view(raw).substr(nameAt, nameLength); }
  std::u16string_view value() const { return std::u16string_view(raw).substr(valueAt, valueLength); }
  bool fromFile = false;     // written back as the bytes it was read from
  bool eol = true;           // the line ends with a line end
  bool keepsEnding = false;  // a rewritten line of the file: its line end is written as it was
  // The line's bytes in Profile::bytes and where its line end starts there, for a
  // line read from the file.
  std::size_t byteBegin = 0, textEnd = 0, byteEnd = 0;
};

struct Profile {
  bool exists = false;
  Encoding encoding = Encoding::kUtf8;
  std::string bytes;  // the file as read
  std::u16string eol = u"\r\n";
  std::vector<Line> lines;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string Trim(std::u16string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return std::u16string(s.substr(a, b - a));
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (towlower(a[i]) != towlower(b[i])) return false;
  return true;
}

Line ParseLine(std::u16string raw) {
  Line l;
  l.raw = std::move(raw);
  const std::u16string_view r(l.raw);
  // [a, b): the part of `r` between its blanks.
  auto trim = [&](std::size_t a, std::size_t b, std::uint32_t* at, std::uint32_t* length) {
    while (a < b && IsBlank(r[a])) ++a;
    while (b > a && IsBlank(r[b - 1])) --b;
    *at = static_cast<std::uint32_t>(a);
    *length = static_cast<std::uint32_t>(b - a);
  };
  std::uint32_t at = 0, length = 0;
  trim(0, r.size(), &at, &length);
  const std::size_t a = at, b = at + length;
  if (a == b || r[a] == u';') return l;
  if (r[a] == u'[') {
    l.kind = Line::kSection;
    const std::size_t close = r.substr(0, b).find(u']', a);
    trim(a + 1, close == std::u16string_view::npos ? b : close, &l.nameAt, &l.nameLength);
    return l;
  }
  l.kind = Line::kKey;
  const std::size_t eq = r.substr(0, b).find(u'=', a);
  trim(a, eq == std::u16string_view::npos ? b : eq, &l.nameAt, &l.nameLength);
  if (eq != std::u16string_view::npos) trim(eq + 1, b, &l.valueAt, &l.valueLength);
  return l;
}

// Profile names without a folder live in the Windows folder.
std::u16string ProfilePath(LPCWSTR file) {
  std::u16string name = file ? file : u"";
  if (name.find_first_of(u"\\/") == std::u16string::npos && !(name.size() >= 2 && name[1] == u':'))
    name = u"C:\\Windows\\" + name;
  return name;
}
std::optional<std::string> ProfileHost(LPCWSTR file, DWORD* err) { return HostPath(ProfilePath(file), err); }

// Reads the file and splits it into lines in one pass: time and memory in proportion
// to the file. Lines split on the line-feed unit of the file's encoding (a UTF-8 byte
// 0x0A is a line feed whatever surrounds it), and each line is decoded by itself.
Profile Load(const std::string& host) {
  Profile p;
  // A folder in the file's place reads as no file (the stream would throw on it).
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return p;
  std::ifstream in(host, std::ios::binary);
  if (!in) return p;
  p.exists = true;
  p.bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string& b = p.bytes;
  auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  std::size_t start = 0;
  const bool utf16 = b.size() >= 2 && byteAt(0) == 0xFF && byteAt(1) == 0xFE;
  if (utf16) {
    p.encoding = Encoding::kUtf16Le;
    start = 2;
  } else if (b.size() >= 3 && b.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    p.encoding = Encoding::kUtf8Bom;
    start = 3;
  }
  const std::size_t unit = utf16 ? 2 : 1;
  auto codeAt = [&](std::size_t i) -> char16_t {
    return utf16 ? static_cast<char16_t>(byteAt(i) | (byteAt(i + 1) << 8)) : static_cast<char16_t>(byteAt(i));
  };
  // Whole units of the text; a last odd byte of a UTF-16 file belongs to no unit.
  const std::size_t textEnd = utf16 ? start + (b.size() - start) / 2 * 2 : b.size();
  bool anyLf = false, anyCrLf = false;
  p.lines.reserve(static_cast<std::size_t>(std::count(b.begin() + static_cast<std::ptrdiff_t>(start), b.end(), '\n')) + 1);
  std::size_t at = start;
  while (at < b.size()) {
    std::size_t stop = at;
    while (stop < textEnd && codeAt(stop) != u'\n') stop += unit;
    const bool lf = stop < textEnd;
    std::size_t cut = stop;
    if (lf) {
      anyLf = true;
      if (cut > at && codeAt(cut - unit) == u'\r') {
        cut -= unit;
        anyCrLf = true;
      }
    }
    std::u16string text;
    if (utf16) {
      text.reserve((cut - at) / 2);
      for (std::size_t i = at; i < cut; i += 2) text.push_back(codeAt(i));
    } else {
      text = Utf8ToUtf16(std::string_view(b).substr(at, cut - at));
    }
    Line l = ParseLine(std::move(text));
    l.fromFile = true;
    l.byteBegin = at;
    l.byteEnd = lf ? stop + unit : b.size();
    l.textEnd = lf ? cut : b.size();
    l.eol = lf;
    at = l.byteEnd;
    p.lines.push_back(std::move(l));
  }
  static const std::u16string kLf(1, u'\n');
  if (anyLf && !anyCrLf) p.eol.assign(kLf);
  return p;
}

void Encode(const Profile& p, std::u16string_view text, std::string* out) {
  if (p.encoding == Encoding::kUtf16Le) {
    for (char16_t c : text) {
      out->push_back(static_cast<char>(c & 0xFF));
      out->push_back(static_cast<char>(c >> 8));
    }
  } else {
    *out += Utf16ToUtf8(text);
  }
}

bool Save(const std::u16string& path, const Profile& p, DWORD* err) {
  std::string bytes;
  // The file's head (its byte-order mark) as it was; a new file gets its encoding's.
  std::size_t head = 0;
  if (p.encoding == Encoding::kUtf16Le) head = 2;
  if (p.encoding == Encoding::kUtf8Bom) head = 3;
  if (p.exists && p.bytes.size() >= head)
    bytes.assign(p.bytes, 0, head);
  else
    bytes = p.encoding == Encoding::kUtf16Le ? "\xFF\xFE" : p.encoding == Encoding::kUtf8Bom ? "\xEF\xBB\xBF" : "";
  bool open = false;  // the last line written has no line end
  for (const Line& l : p.lines) {
    if (open) Encode(p, p.eol, &bytes);
    if (l.fromFile) {
      bytes.append(p.bytes, l.byteBegin, l.byteEnd - l.byteBegin);
    } else {
      Encode(p, l.raw, &bytes);
      if (l.keepsEnding)
        bytes.append(p.bytes, l.textEnd, l.byteEnd - l.textEnd);
      else if (l.eol)
        Encode(p, p.eol, &bytes);
    }
    open = !l.eol;
  }
  // The new file goes through the file layer, so that its creation, every write and
  // the rename meet what the test bench injects. The old file's attributes stay with
  // the name; a read-only file refuses the write, as on Windows.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    *err = ERROR_ACCESS_DENIED;
    return false;
  }
  const std::u16string fresh = path + u".new";
  HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *err = GetLastError();
    return false;
  }
  bool complete = true;
  for (std::size_t done = 0; done < bytes.size() && complete;) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    complete = WriteFile(file, bytes.data() + done, piece, &written, nullptr) && written == piece;
    if (!complete) *err = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
    done += written;
  }
  if (!CloseHandle(file) && complete) {
    *err = GetLastError();
    complete = false;
  }
  if (complete && !MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    *err = GetLastError();
    complete = false;
  }
  if (!complete) {
    DeleteFileW(fresh.c_str());
    return false;
  }
  SetFileAttributesW(path.c_str(), attributes != INVALID_FILE_ATTRIBUTES ? attributes : FILE_ATTRIBUTE_ARCHIVE);
  return true;
}

// Index of the first line of the first section named `section`, or npos.
std::size_t FindSection(const Profile& p, const std::u16string& section) {
  for (std::size_t i = 0; i < p.lines.size(); ++i)
    if (p.lines[i].kind == Line::kSection && SameName(p.lines[i].name(), section)) return i;
  return std::u16string::npos;
}

// End (exclusive) of the section starting at `s`. Callers compute it once per
// request: recomputed at every step of a walk it made each walk quadratic.
std::size_t SectionEnd(const Profile& p, std::size_t s) {
  std::size_t i = s + 1;
  while (i < p.lines.size() && p.lines[i].kind != Line::kSection) ++i;
  return i;
}

std::u16string Unquote(std::u16string_view v) {
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
    return std::u16string(v.substr(1, v.size() - 2));
  return std::u16string(v);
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
      if (l.kind == Line::kSection) names.emplace_back(l.name());
    return CopyList(names, buf, size);
  }
  std::size_t s = FindSection(p, Trim(section));
  if (!key) {
    std::vector<std::u16string> names;
    if (s != std::u16string::npos)
      for (std::size_t i = s + 1, end = SectionEnd(p, s); i < end; ++i)
        if (p.lines[i].kind == Line::kKey) names.emplace_back(p.lines[i].name());
    return CopyList(names, buf, size);
  }
  if (s != std::u16string::npos) {
    std::u16string k = Trim(key);
    for (std::size_t i = s + 1, end = SectionEnd(p, s); i < end; ++i)
      if (p.lines[i].kind == Line::kKey && SameName(p.lines[i].name(), k)) return CopyValue(Unquote(p.lines[i].value()), buf, size);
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
    for (std::size_t i = s + 1, end = SectionEnd(p, s); i < end; ++i)
      if (p.lines[i].kind == Line::kKey) entries.push_back(std::u16string(p.lines[i].name()) + u"=" + std::u16string(p.lines[i].value()));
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
      for (std::size_t i = s + 1, end = SectionEnd(p, s); i < end; ++i)
        if (p.lines[i].kind == Line::kKey && SameName(p.lines[i].name(), k)) {
          found = i;
          break;
        }
    if (!value) {
      if (found == std::u16string::npos) return TRUE;
      p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(found));
    } else if (found != std::u16string::npos) {
      // The key keeps the spelling the file gave it, and its line its line end.
      Line& old = p.lines[found];
      Line line = ParseLine(std::u16string(old.name()) + u"=" + value);
      line.eol = old.eol;
      if (old.fromFile) {
        line.keepsEnding = true;
        line.byteBegin = old.byteBegin, line.textEnd = old.textEnd, line.byteEnd = old.byteEnd;
      }
      old = std::move(line);
    } else if (s != std::u16string::npos) {
      // After the last non-blank line of the section.
      std::size_t at = SectionEnd(p, s);
      while (at > s + 1 && Trim(p.lines[at - 1].raw).empty()) --at;
      p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(at), ParseLine(k + u"=" + value));
    } else {
      p.lines.push_back(ParseLine(u"[" + sec + u"]"));
      p.lines.push_back(ParseLine(k + u"=" + value));
    }
  }
  if (!Save(ProfilePath(file), p, &err)) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}
