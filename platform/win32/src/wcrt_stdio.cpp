// Wide-path stdio over the file layer's path mapping.
#include <cstdio>
#include <string>

#include <windows.h>

#include "text_internal.h"
#include "win32_internal.h"

using namespace platform::win32;

namespace {

// Folds Win32 error codes into the few errno values used here; a code without a case becomes EIO.
int ErrnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return EINVAL;
    default: return EIO;
  }
}

// Shared by the three open functions. It reduces the Windows mode to what fopen knows, maps the
// path to the host and sets errno on each failure it detects itself; a failing fopen leaves its
// own errno.
std::FILE* Open(const char16_t* path, const char16_t* mode) {
  if (!path || !mode) {
    InvalidParameter("_wfopen", "null argument");
    errno = EINVAL;
    return nullptr;
  }
  std::string m;
  // Reading stops at the comma, so a trailing encoding option is ignored: "rt, ccs=UTF-8" becomes
  // "r".
  for (const char16_t* p = mode; *p && *p != u','; ++p) {
    char c = static_cast<char>(*p);
    if (c == 'r' || c == 'w' || c == 'a' || c == '+' || c == 'b') m.push_back(c);
    else if (c == 'x') m.push_back('x');
    // t, c, n, S, R, T, D and N are hints of the Windows runtime without effect here.
  }
  // The first letter kept must name the access, so "+r" and "b" are refused.
  if (m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) {
    InvalidParameter("_wfopen", "bad mode");
    errno = EINVAL;
    return nullptr;
  }
  DWORD err = 0;
  auto host = HostPath(path, &err);
  if (!host) {
    errno = ErrnoOf(err);
    return nullptr;
  }
  std::FILE* f = std::fopen(host->c_str(), m.c_str());
  // Modes starting with r, "r+" included, do not create a file and skip the attribute update.
  if (f && m[0] != 'r') StoreAttributes(*host, StoredAttributes(*host, FILE_ATTRIBUTE_ARCHIVE));
  return f;
}

}  // namespace

std::FILE* _wfopen(const char16_t* path, const char16_t* mode) { return Open(path, mode); }
// The sharing argument is accepted and ignored.
std::FILE* _wfsopen(const char16_t* path, const char16_t* mode, int) { return Open(path, mode); }

// Returns the error code itself, and *file is null whenever opening failed.
errno_t _wfopen_s(std::FILE** file, const char16_t* path, const char16_t* mode) {
  if (!file) {
    InvalidParameter("_wfopen_s", "no result pointer");
    return EINVAL;
  }
  *file = Open(path, mode);
  return *file ? 0 : errno;
}

int _wremove(const char16_t* path) {
  if (DeleteFileW(path)) return 0;
  errno = ErrnoOf(GetLastError());
  return -1;
}

// The flags value 0 does not ask for an existing target to be replaced.
int _wrename(const char16_t* from, const char16_t* to) {
  if (MoveFileExW(from, to, 0)) return 0;
  errno = ErrnoOf(GetLastError());
  return -1;
}

// Here n counts UTF-16 units including the terminator, and the newline is kept in the result.
char16_t* fgetws(char16_t* buf, int n, std::FILE* f) {
  if (!buf || n <= 0 || !f) return nullptr;
  // Reads whole UTF-8 sequences until a newline or until n - 1 units are filled.
  std::u16string out;
  int c;
  while (out.size() < static_cast<std::size_t>(n - 1) && (c = std::fgetc(f)) != EOF) {
    unsigned char lead = static_cast<unsigned char>(c);
    // The lead byte gives the sequence length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3 and 0xF0 is 4. A
    // stray continuation byte counts as a sequence of one.
    std::size_t need = lead < 0xC0 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (need == 4 && out.size() + 2 > static_cast<std::size_t>(n - 1)) {
      std::ungetc(c, f);  // a surrogate pair does not fit: leave it for the next call
      break;
    }
    std::string seq(1, static_cast<char>(c));
    while (seq.size() < need) {
      int d = std::fgetc(f);
      if (d == EOF) break;
      // A byte that does not continue the sequence goes back to the stream, so it can start the
      // next one.
      if ((d & 0xC0) != 0x80) {
        std::ungetc(d, f);
        break;
      }
      seq.push_back(static_cast<char>(d));
    }
    out += Utf8ToUtf16(seq);
    if (c == '\n') break;
  }
  // With nothing read, as at the end of the file, the buffer is left untouched.
  if (out.empty()) return nullptr;
  std::copy(out.begin(), out.end(), buf);
  buf[out.size()] = 0;
  return buf;
}

// Writes the text as UTF-8 without adding a newline; a short write gives EOF.
int fputws(const char16_t* s, std::FILE* f) {
  std::string u = Utf16ToUtf8(s);
  return std::fwrite(u.data(), 1, u.size(), f) == u.size() ? 0 : EOF;
}

// The result counts UTF-16 units and not the bytes written.
int fwprintf(std::FILE* f, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::u16string out;
  bool ok = FormatWide(out, fmt, ap);
  va_end(ap);
  if (!ok) return -1;
  return fputws(out.c_str(), f) == 0 ? static_cast<int>(out.size()) : -1;
}
