// MultiByteToWideChar and WideCharToMultiByte against simple reference codecs, on text
// that puts multi-byte, invalid and truncated sequences at every position around the
// 8- and 16-element blocks the conversions take at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

namespace {

struct Decoded {
  std::u16string text;
  bool invalid = false;
};

// Value of s[i, i+len) read as one sequence of the given length, or -1 when it is not a
// well-formed one (wrong lead or continuation bytes, overlong, surrogate, out of range).
long SequenceValue(const std::string& s, std::size_t i, std::size_t len) {
  static const unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static const unsigned char kLeadTag[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  static const long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  unsigned char lead = static_cast<unsigned char>(s[i]);
  if ((lead & ~kLeadMask[len] & 0xFF) != kLeadTag[len]) return -1;
  long cp = lead & kLeadMask[len];
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

// Whether s[i, i+len) starts some well-formed sequence: the completions of a prefix
// cover one interval of values, so one of its two ends is valid when any value is.
bool StartsSequence(const std::string& s, std::size_t i, std::size_t len) {
  for (std::size_t total = len + 1; total <= 4; ++total)
    for (char fill : {'\x80', '\xBF'}) {
      std::string t = s.substr(i, len) + std::string(total - len, fill);
      if (SequenceValue(t, 0, total) >= 0) return true;
    }
  return false;
}

// Unicode's "maximal subpart" replacement: one U+FFFD for the longest prefix of a
// well-formed sequence, or for a single byte that starts none.
Decoded ReferenceDecode(const std::string& s) {
  Decoded d;
  std::size_t i = 0;
  while (i < s.size()) {
    bool done = false;
    for (std::size_t len = 1; len <= 4 && i + len <= s.size() && !done; ++len) {
      long cp = SequenceValue(s, i, len);
      if (cp < 0) continue;
      if (cp >= 0x10000) {
        d.text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        d.text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        d.text.push_back(static_cast<char16_t>(cp));
      }
      i += len;
      done = true;
    }
    if (done) continue;
    std::size_t len = 1;
    while (len < 3 && i + len < s.size() && StartsSequence(s, i, len + 1)) ++len;
    if (!StartsSequence(s, i, len)) len = 1;
    d.text.push_back(0xFFFD);
    d.invalid = true;
    i += len;
  }
  return d;
}

struct Encoded {
  std::string text;
  bool invalid = false;
};

Encoded ReferenceEncode(const std::u16string& s) {
  Encoded e;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    bool high = cp >= 0xD800 && cp <= 0xDBFF;
    if (high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
      e.invalid = true;
    }
    // Bit layout by length, written out with arithmetic.
    if (cp < 0x80) {
      e.text += static_cast<char>(cp);
    } else if (cp < 0x800) {
      e.text += static_cast<char>(0xC0 + cp / 64);
      e.text += static_cast<char>(0x80 + cp % 64);
    } else if (cp < 0x10000) {
      e.text += static_cast<char>(0xE0 + cp / 4096);
      e.text += static_cast<char>(0x80 + cp / 64 % 64);
      e.text += static_cast<char>(0x80 + cp % 64);
    } else {
      e.text += static_cast<char>(0xF0 + cp / 262144);
      e.text += static_cast<char>(0x80 + cp / 4096 % 64);
      e.text += static_cast<char>(0x80 + cp / 64 % 64);
      e.text += static_cast<char>(0x80 + cp % 64);
    }
  }
  return e;
}

std::string Ascii(std::size_t n, char first) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

constexpr char16_t kGuard = 0x5A5A;

// Checks every form of the call on one input; returns false on the first mismatch so
// that a broken build reports one input rather than thousands.
bool CheckDecode(const std::string& s) {
  SCOPED_TRACE(::testing::PrintToString(s));
  const Decoded ref = ReferenceDecode(s);
  const int len = static_cast<int>(s.size());
  const int need = static_cast<int>(ref.text.size());
  bool ok = true;
  auto expect = [&](bool cond, const char* what) {
    if (!cond) ADD_FAILURE() << what;
    ok = ok && cond;
  };
  expect(MultiByteToWideChar(CP_UTF8, 0, s.data(), len, nullptr, 0) == need, "size query");
  std::vector<char16_t> buf(static_cast<std::size_t>(need) + 1, kGuard);
  expect(MultiByteToWideChar(CP_UTF8, 0, s.data(), len, buf.data(), need) == need, "exact buffer");
  expect(std::u16string(buf.data(), static_cast<std::size_t>(need)) == ref.text, "converted text");
  expect(buf[static_cast<std::size_t>(need)] == kGuard, "write past the buffer");

  // (A capacity of 0 is the size query, so a short buffer needs two units of text.)
  if (need >= 2) {
    std::fill(buf.begin(), buf.end(), kGuard);
    SetLastError(0);
    expect(MultiByteToWideChar(CP_UTF8, 0, s.data(), len, buf.data(), need - 1) == 0, "short buffer result");
    expect(GetLastError() == ERROR_INSUFFICIENT_BUFFER, "short buffer error");
    expect(std::u16string(buf.data(), static_cast<std::size_t>(need - 1)) == ref.text.substr(0, need - 1),
           "short buffer holds the start");
    expect(buf[static_cast<std::size_t>(need - 1)] == kGuard, "short buffer overrun");
  }

  for (int cap : {0, need, need - 1}) {
    SetLastError(0);
    int got = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, cap ? buf.data() : nullptr, cap);
    if (ref.invalid) {
      expect(got == 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION, "strict on invalid input");
    } else if (cap == need - 1 && cap > 0) {
      expect(got == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER, "strict with short buffer");
    } else {
      expect(got == need, "strict on valid input");
    }
  }
  // Length -1 counts and converts the terminator.
  std::string z = s;
  if (z.find('\0') == std::string::npos) {
    expect(MultiByteToWideChar(CP_ACP, 0, z.c_str(), -1, nullptr, 0) == need + 1, "size query with -1");
    std::vector<char16_t> zb(static_cast<std::size_t>(need) + 1, kGuard);
    expect(MultiByteToWideChar(CP_ACP, 0, z.c_str(), -1, zb.data(), need + 1) == need + 1, "-1 conversion");
    expect(zb[static_cast<std::size_t>(need)] == 0, "-1 writes the terminator");
  }
  return ok;
}

bool CheckEncode(const std::u16string& s) {
  const Encoded ref = ReferenceEncode(s);
  const int len = static_cast<int>(s.size());
  const int need = static_cast<int>(ref.text.size());
  bool ok = true;
  auto expect = [&](bool cond, const char* what) {
    if (!cond) ADD_FAILURE() << what << " (input of " << len << " units, reference " << ::testing::PrintToString(ref.text) << ")";
    ok = ok && cond;
  };
  expect(WideCharToMultiByte(CP_UTF8, 0, s.data(), len, nullptr, 0, nullptr, nullptr) == need, "size query");
  std::string buf(static_cast<std::size_t>(need) + 1, 'Z');
  expect(WideCharToMultiByte(CP_UTF8, 0, s.data(), len, buf.data(), need, nullptr, nullptr) == need, "exact buffer");
  expect(buf.substr(0, static_cast<std::size_t>(need)) == ref.text, "converted text");
  expect(buf[static_cast<std::size_t>(need)] == 'Z', "write past the buffer");

  if (need >= 2) {
    std::fill(buf.begin(), buf.end(), 'Z');
    SetLastError(0);
    expect(WideCharToMultiByte(CP_UTF8, 0, s.data(), len, buf.data(), need - 1, nullptr, nullptr) == 0,
           "short buffer result");
    expect(GetLastError() == ERROR_INSUFFICIENT_BUFFER, "short buffer error");
    expect(buf.substr(0, static_cast<std::size_t>(need - 1)) == ref.text.substr(0, need - 1),
           "short buffer holds the start");
    expect(buf[static_cast<std::size_t>(need - 1)] == 'Z', "short buffer overrun");
  }

  for (int cap : {0, need, need - 1}) {
    SetLastError(0);
    int got = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s.data(), len, cap ? buf.data() : nullptr, cap,
                                  nullptr, nullptr);
    if (ref.invalid) {
      expect(got == 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION, "strict on invalid input");
    } else if (cap == need - 1 && cap > 0) {
      expect(got == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER, "strict with short buffer");
    } else {
      expect(got == need, "strict on valid input");
    }
  }
  if (s.find(u'\0') == std::u16string::npos)
    expect(WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr) == need + 1,
           "size query with -1");
  return ok;
}

TEST(CodePageConversion, Utf8MatchesReferenceAtEveryPosition) {
  const std::string pieces[] = {
      "\xC3\xA9",          // two bytes
      "\xE4\xB8\xAD",      // three bytes
      "\xF0\x9F\x8E\xB5",  // four bytes (a surrogate pair)
      "\x80",              // lone continuation byte
      "\xFF",              // never valid
      "\xC0\xAF",          // overlong
      "\xE0\x80\x80",      // overlong three-byte form
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE4\xB8",          // truncated three-byte sequence
      "\xF0\x9F\x8E",      // truncated four-byte sequence
      "\xC3\xA9\xC3",      // valid then truncated
  };
  for (const std::string& piece : pieces) {
    for (std::size_t before = 0; before <= 34; ++before) {
      // Followed by more ASCII and a second character, so the block after the piece
      // also starts at every alignment; every truncation cuts the tail at each byte.
      const std::string full = Ascii(before, 'a') + piece + Ascii(17, 'A') + "\xE4\xB8\xAD" + "xyz";
      for (std::size_t cut = before + 1; cut <= full.size(); ++cut)
        if (!CheckDecode(full.substr(0, cut))) return;
    }
  }
}

TEST(CodePageConversion, Utf8MixedTextMatchesReference) {
  // Pseudo-random runs of the same pieces and of ASCII of every short length.
  const char* alphabet[] = {"a", "bcdefgh", "0123456789abcdefXYZ", "\xC3\xA9", "\xE4\xB8\xAD",
                            "\xF0\x9F\x8E\xB5", "\xFF", "\xE4\xB8", "\xED\xA0\x80", "\xF0\x9F"};
  unsigned state = 12345;
  for (int round = 0; round < 500; ++round) {
    std::string s;
    int parts = 1 + round % 24;
    for (int k = 0; k < parts; ++k) {
      state = state * 1103515245u + 12345u;
      s += alphabet[(state >> 16) % (sizeof alphabet / sizeof alphabet[0])];
    }
    if (!CheckDecode(s)) return;
  }
}

TEST(CodePageConversion, Utf16MatchesReferenceAtEveryPosition) {
  const std::u16string pieces[] = {
      u"\u00e9",                          // two bytes
      u"\u4e2d",                          // three bytes
      u"\U0001F3B5",                      // surrogate pair, four bytes
      std::u16string(1, char16_t(0xD800)),  // lone high surrogate
      std::u16string(1, char16_t(0xDC00)),  // lone low surrogate
      std::u16string{char16_t(0xDC00), char16_t(0xD800)},  // reversed pair
      u"\u0080\u07FF\u0800\uFFFF",        // boundaries of the byte lengths
  };
  for (const std::u16string& piece : pieces) {
    for (std::size_t before = 0; before <= 18; ++before) {
      std::u16string full;
      for (std::size_t i = 0; i < before; ++i) full += static_cast<char16_t>(u'a' + i % 26);
      full += piece;
      full += u"ABCDEFGHIJ\u4e2d\U0001F3B5xy";
      for (std::size_t cut = before + 1; cut <= full.size(); ++cut)
        if (!CheckEncode(full.substr(0, cut))) return;
    }
  }
}

}  // namespace
