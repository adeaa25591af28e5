// UTF-8 and UTF-16 conversion, replacing each maximal invalid subpart by U+FFFD.
//
// Both directions convert in one pass straight into the caller's buffer. Runs of ASCII
// are checked 16 (then 8) bytes or 8 code units at a time and widened or narrowed
// without per-character decoding, which is most of the markup and profile text.
#include <cstdint>
#include <cstring>

#include "text_internal.h"

namespace platform::win32 {
namespace {

constexpr std::uint64_t kHighBytes = 0x8080808080808080ull;
constexpr std::uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ull;

template <class T>
std::uint64_t Load64(const T* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct Progress {
  std::size_t in = 0;   // input position reached
  std::size_t out = 0;  // output units or bytes produced (or needed, when counting)
  bool invalid = false;
  bool full = false;  // the output buffer ran out before the input did
};

// Decodes s[in, n) into out[o, cap). Without kWrite only counts (out and cap unused).
// With stopAtInvalid returns at the first invalid sequence.
template <bool kWrite>
Progress DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t i, char16_t* out, std::size_t o,
                    std::size_t cap, bool stopAtInvalid) {
  Progress p;
  while (i < n) {
    while (i + 16 <= n && (!kWrite || o + 16 <= cap) && ((Load64(s + i) | Load64(s + i + 8)) & kHighBytes) == 0) {
      if constexpr (kWrite)
        for (int k = 0; k < 16; ++k) out[o + k] = s[i + k];
      i += 16;
      o += 16;
    }
    if (i + 8 <= n && (!kWrite || o + 8 <= cap) && (Load64(s + i) & kHighBytes) == 0) {
      if constexpr (kWrite)
        for (int k = 0; k < 8; ++k) out[o + k] = s[i + k];
      i += 8;
      o += 8;
    }
    // Single characters up to the next non-ASCII byte, and that character.
    while (i < n && s[i] < 0x80) {
      if constexpr (kWrite) {
        if (o >= cap) {
          p.full = true;
          break;
        }
        out[o] = s[i];
      }
      ++o;
      ++i;
    }
    if (p.full || i >= n) break;

    const unsigned char c = s[i];
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      unsigned char b = s[j];
      if (b < lo || b > hi) break;
      cp = (cp << 6) | (b & 0x3F);
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (need == 0 || got < need) {
      cp = 0xFFFD;
      p.invalid = true;
      if (stopAtInvalid) break;
    }
    if (cp >= 0x10000) {
      if constexpr (kWrite) {
        if (o + 2 > cap) {
          // Fill what fits, as a plain copy of the converted text would.
          if (o < cap) out[o] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
          p.full = true;
          break;
        }
        out[o] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out[o + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      o += 2;
    } else {
      if constexpr (kWrite) {
        if (o >= cap) {
          p.full = true;
          break;
        }
        out[o] = static_cast<char16_t>(cp);
      }
      ++o;
    }
    i = j;
  }
  p.in = i;
  p.out = o;
  return p;
}

// Encodes s[in, n) into out[o, cap); same contract as DecodeUtf8.
template <bool kWrite>
Progress EncodeUtf8(const char16_t* s, std::size_t n, std::size_t i, char* out, std::size_t o, std::size_t cap,
                    bool stopAtInvalid) {
  Progress p;
  while (i < n) {
    while (i + 8 <= n && (!kWrite || o + 8 <= cap) && ((Load64(s + i) | Load64(s + i + 4)) & kNonAsciiUnits) == 0) {
      if constexpr (kWrite)
        for (int k = 0; k < 8; ++k) out[o + k] = static_cast<char>(s[i + k]);
      i += 8;
      o += 8;
    }
    while (i < n && s[i] < 0x80) {
      if constexpr (kWrite) {
        if (o >= cap) {
          p.full = true;
          break;
        }
        out[o] = static_cast<char>(s[i]);
      }
      ++o;
      ++i;
    }
    if (p.full || i >= n) break;

    char32_t cp = s[i];
    std::size_t next = i + 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && next < n && s[next] >= 0xDC00 && s[next] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[next] - 0xDC00);
      ++next;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
      p.invalid = true;
      if (stopAtInvalid) break;
    }
    char bytes[4];
    std::size_t len;
    if (cp < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    if constexpr (kWrite) {
      if (o + len > cap) {
        // Fill what fits, as a plain copy of the converted text would.
        for (std::size_t k = 0; o + k < cap; ++k) out[o + k] = bytes[k];
        p.full = true;
        break;
      }
      for (std::size_t k = 0; k < len; ++k) out[o + k] = bytes[k];
    }
    o += len;
    i = next;
  }
  p.in = i;
  p.out = o;
  return p;
}

}  // namespace

Conversion Utf8ToUtf16(const char* s, std::size_t n, char16_t* out, std::size_t cap, bool stopAtInvalid) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  if (!out) {
    Progress p = DecodeUtf8<false>(bytes, n, 0, nullptr, 0, 0, stopAtInvalid);
    return {p.out, p.invalid, false};
  }
  Progress p = DecodeUtf8<true>(bytes, n, 0, out, 0, cap, stopAtInvalid);
  if (p.full && stopAtInvalid && !p.invalid)
    p.invalid = DecodeUtf8<false>(bytes, n, p.in, nullptr, 0, 0, true).invalid;
  return {p.out, p.invalid, p.full};
}

Conversion Utf16ToUtf8(const char16_t* s, std::size_t n, char* out, std::size_t cap, bool stopAtInvalid) {
  if (!out) {
    Progress p = EncodeUtf8<false>(s, n, 0, nullptr, 0, 0, stopAtInvalid);
    return {p.out, p.invalid, false};
  }
  Progress p = EncodeUtf8<true>(s, n, 0, out, 0, cap, stopAtInvalid);
  if (p.full && stopAtInvalid && !p.invalid) p.invalid = EncodeUtf8<false>(s, n, p.in, nullptr, 0, 0, true).invalid;
  return {p.out, p.invalid, p.full};
}

std::u16string Utf8ToUtf16(std::string_view s, bool* invalid) {
  // Every byte yields at most one code unit.
  std::u16string out(s.size(), u'\0');
  Conversion c = Utf8ToUtf16(s.data(), s.size(), out.data(), out.size(), false);
  out.resize(c.size);
  if (invalid) *invalid = c.invalid;
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s, bool* invalid) {
  // Every code unit yields at most three bytes.
  std::string out(s.size() * 3, '\0');
  Conversion c = Utf16ToUtf8(s.data(), s.size(), out.data(), out.size(), false);
  out.resize(c.size);
  if (invalid) *invalid = c.invalid;
  return out;
}

}  // namespace platform::win32
