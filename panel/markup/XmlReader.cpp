// Single-pass reader of the control panel's XML dialect (see XmlReader.h).
#include "XmlReader.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr UINT32 kInitialCapacity = 500;
// Markup files hold about one element per 100 to 150 code units, profile and
// language files one per 40 or more; the node table starts at a size that holds a
// markup file's elements, so that it rarely grows (each growth copies the whole
// table).
constexpr UINT32 kUnitsPerNode = 96;
// Markup files hold about one attribute per 20 to 40 code units, profile and
// language files fewer; the attribute table starts a little above that, so that it
// rarely grows (a copy of the whole table costs more than the room it keeps).
constexpr UINT32 kUnitsPerAttribute = 16;
constexpr UINT32 kMinimumAttributeCapacity = 16;

// Code units 1 to 32 are whitespace; 0 ends the text.
inline bool IsSpace(WCHAR c) { return c >= 1 && c <= 32; }

// Letters and digits (the wide-character alphanumeric class), '_', ':' and '.'.
// ASCII is answered from a table; the hot loops see little else.
struct NameCharTable {
  bool ascii[128];
  NameCharTable() {
    for (int c = 0; c < 128; ++c) {
      ascii[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == ':' || c == '.';
    }
  }
};
const NameCharTable kNameChars;

inline bool IsNameChar(WCHAR c) {
  if (c < 128) return kNameChars.ascii[c];
  return iswalnum(c) != 0;
}

// The converted buffer carries this many zero units behind its terminator, so that
// the scanners below may load eight units from any position up to the terminator
// without leaving the buffer.
constexpr std::size_t kTextPadding = 8;

// An attribute value or a text is scanned eight code units at a time up to its end
// or its first entity: most run on for several units, and deciding where they end
// from a mask costs less than a mispredicted branch per string. Blanks and names are
// read one unit at a time: they are short, and most of them follow a store to the
// text closely, which an eight-unit load over it would have to wait for.
#if defined(__SSE2__)
inline __m128i Load8(const WCHAR* t) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)); }
// One bit per unit (the low one of its two mask bits).
inline unsigned UnitMask(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)) & 0x5555u; }
inline UINT32 FirstUnit(unsigned mask) { return static_cast<UINT32>(__builtin_ctz(mask)) / 2; }
#endif

// The first position from p on that holds `stop`, '&' or the terminator.
inline UINT32 SpecialEnd(const WCHAR* t, UINT32 p, WCHAR stop) {
#if defined(__SSE2__)
  const __m128i stops = _mm_set1_epi16(static_cast<short>(stop));
  const __m128i ampersand = _mm_set1_epi16('&');
  const __m128i zero = _mm_setzero_si128();
  while (true) {
    const __m128i v = Load8(t + p);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, stops), _mm_cmpeq_epi16(v, ampersand)), _mm_cmpeq_epi16(v, zero));
    const unsigned mask = UnitMask(special);
    if (mask != 0) return p + FirstUnit(mask);
    p += 8;
  }
#else
  while (t[p] != stop && t[p] != '&' && t[p] != 0) ++p;
  return p;
#endif
}

void CopyLimited(WCHAR* dst, std::size_t size, const WCHAR* src) {
  std::size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < size && src[n] != 0) {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = 0;
}

void SetError(XmlDocument& doc, const WCHAR* message, const WCHAR* context) {
  CopyLimited(doc.errorMessage, std::size(doc.errorMessage), message);
  CopyLimited(doc.errorContext, std::size(doc.errorContext), context);
}

// The checking pass over a converted buffer.
class Parser {
 public:
  explicit Parser(XmlDocument& doc) : doc_(doc), t_(doc.text.get()) {}

  bool Run() { return ParseLevel(0, 1) != LevelEnd::kFailed; }

 private:
  enum class LevelEnd { kEndOfText, kCloseTag, kFailed };

  LevelEnd Fail(const WCHAR* message, UINT32 at) {
    SetError(doc_, message, t_ + at);
    return LevelEnd::kFailed;
  }

  // The scanning loops keep the position in a local: stores through t_ would
  // otherwise make the compiler write p_ back on every character.
  void SkipSpace() {
    UINT32 p = p_;
    while (IsSpace(t_[p])) ++p;
    p_ = p;
  }

  void SkipName() {
    UINT32 p = p_;
    while (IsNameChar(t_[p])) ++p;
    p_ = p;
  }

  // The end of the text among the elements of a level is fine for the document and
  // the root; anywhere deeper an element is still open.
  LevelEnd EndOfTextAtLevel(UINT32 parent) {
    if (parent <= 1) return LevelEnd::kEndOfText;
    return Fail(u"Expected start tag", p_);
  }

  bool AppendRecord(UINT32 nameOffset, UINT32 parent, UINT32* index) {
    if (doc_.nodeCount >= doc_.capacity) {
      const UINT32 grown = doc_.capacity == 0 ? std::max(doc_.textLength / kUnitsPerNode, kInitialCapacity)
                                              : doc_.capacity + doc_.capacity / 2 + kInitialCapacity;
      std::unique_ptr<XmlNodeRecord[]> table(new (std::nothrow) XmlNodeRecord[grown]);
      if (!table) return false;
      if (doc_.nodes) {
        std::copy_n(doc_.nodes.get(), doc_.nodeCount, table.get());
      } else {
        table[0] = XmlNodeRecord{};  // the document's own record
      }
      doc_.nodes = std::move(table);
      doc_.capacity = grown;
    }
    *index = doc_.nodeCount++;
    doc_.nodes[*index] = XmlNodeRecord{nameOffset, 0, 0, parent, 0, doc_.attributeCount, 0};
    return true;
  }

  bool AppendAttribute(const XmlAttributeRecord& attribute) {
    if (doc_.attributeCount >= doc_.attributeCapacity) {
      const UINT32 capacity = doc_.attributeCapacity;
      const UINT32 grown = capacity == 0 ? std::max(doc_.textLength / kUnitsPerAttribute, kMinimumAttributeCapacity)
                                         : capacity + capacity / 2;
      std::unique_ptr<XmlAttributeRecord[]> table(new (std::nothrow) XmlAttributeRecord[grown]);
      if (!table) return false;
      if (doc_.attributes) std::copy_n(doc_.attributes.get(), doc_.attributeCount, table.get());
      doc_.attributes = std::move(table);
      doc_.attributeCapacity = grown;
    }
    doc_.attributes[doc_.attributeCount++] = attribute;
    return true;
  }

  // Decodes the five named entities in place from p_ up to `stop` or the end of the
  // text; p_ is left on the stop character. Returns where the decoded text ends.
  UINT32 Decode(WCHAR stop) {
    // Nothing to move until the first entity.
    UINT32 p = SpecialEnd(t_, p_, stop);
    if (t_[p] != '&') {
      p_ = p;
      return p;
    }
    UINT32 w = p;
    while (true) {
      const WCHAR c = t_[p];
      if (c == stop || c == 0) break;
      if (c == '&') {
        const WCHAR* s = t_ + p + 1;
        WCHAR decoded = 0;
        UINT32 length = 0;
        if (s[0] == 'a' && s[1] == 'm' && s[2] == 'p' && s[3] == ';') {
          decoded = '&';
          length = 5;
        } else if (s[0] == 'l' && s[1] == 't' && s[2] == ';') {
          decoded = '<';
          length = 4;
        } else if (s[0] == 'g' && s[1] == 't' && s[2] == ';') {
          decoded = '>';
          length = 4;
        } else if (s[0] == 'q' && s[1] == 'u' && s[2] == 'o' && s[3] == 't' && s[4] == ';') {
          decoded = '"';
          length = 6;
        } else if (s[0] == 'a' && s[1] == 'p' && s[2] == 'o' && s[3] == 's' && s[4] == ';') {
          decoded = '\'';
          length = 6;
        }
        if (length == 0) {
          // Any other ampersand stays as it is.
          t_[w++] = c;
          ++p;
        } else {
          t_[w++] = decoded;
          p += length;
        }
      }
      // The plain run up to the next special character moves down as it is, one
      // unit at a time: an eight-unit load would stand just behind the stores.
      while (t_[p] != stop && t_[p] != '&' && t_[p] != 0) t_[w++] = t_[p++];
    }
    p_ = p;
    return w;
  }

  // Checks the attribute list of the start tag of record `index` and records its
  // first kXmlMaxAttributes attributes; p_ stands just past the element name.
  bool CheckAttributes(UINT32 index) {
    WCHAR c = t_[p_];
    if (c == '>' || c == '/') return true;
    // Whatever follows the name ends it (the caller terminates the name there).
    ++p_;
    SkipSpace();
    UINT32 count = 0;
    while (true) {
      c = t_[p_];
      if (c == '>' || c == '/' || c == 0) break;
      const UINT32 nameStart = p_;
      SkipName();
      const UINT32 nameEnd = p_;
      SkipSpace();
      if (t_[p_] != '=') {
        Fail(u"Error while parsing attributes", p_);
        return false;
      }
      ++p_;
      SkipSpace();
      if (t_[p_] != '"') {
        Fail(u"Expected attribute value", t_[p_] != 0 ? p_ + 1 : p_);
        return false;
      }
      const UINT32 valueStart = ++p_;
      const UINT32 end = Decode('"');
      if (t_[p_] == 0) {
        Fail(u"Error while parsing attribute string", p_);
        return false;
      }
      if (count < kXmlMaxAttributes) {
        // An empty name is read at the buffer's final terminator: the character at
        // its place belongs to the markup.
        const XmlAttributeRecord attribute{nameEnd > nameStart ? nameStart : doc_.textLength, nameEnd - nameStart,
                                           valueStart, end - valueStart};
        if (!AppendAttribute(attribute)) {
          Fail(u"Out of memory", p_);
          return false;
        }
        ++count;
      }
      ++p_;
      SkipSpace();
    }
    // The names and values are terminated once the whole tag has been read: a
    // scanner's eight-unit load just behind a store that has not reached memory
    // yet waits for it. What decoding left behind up to a closing quote, and the
    // attributes past kXmlMaxAttributes, are never read.
    // (A document whose elements have no attributes has no table at all.)
    const XmlAttributeRecord* attribute = count ? doc_.attributes.get() + doc_.nodes[index].firstAttribute : nullptr;
    for (UINT32 i = 0; i < count; ++i, ++attribute) {
      if (attribute->nameLength > 0) t_[attribute->nameOffset + attribute->nameLength] = 0;
      t_[attribute->valueOffset + attribute->valueLength] = 0;
    }
    doc_.nodes[index].attributeCount = count;
    return true;
  }

  LevelEnd ParseLevel(UINT32 parent, UINT32 depth) {
    UINT32 previous = 0;
    while (true) {
      SkipSpace();
      const WCHAR c = t_[p_];
      if (c == 0) return EndOfTextAtLevel(parent);
      if (c != '<') return Fail(u"Expected start tag", p_);
      if (t_[p_ + 1] == '/') return LevelEnd::kCloseTag;
      // The '<' ends the text before it; it is cleared once the name is read (see
      // CheckAttributes).
      const UINT32 tagStart = p_++;
      SkipSpace();

      // Comments, declarations and processing instructions leave no record.
      if (t_[p_] == '!' || t_[p_] == '?') {
        t_[tagStart] = 0;
        const WCHAR first = t_[p_] == '!' ? WCHAR{'-'} : WCHAR{'?'};
        UINT32 p = p_;
        while (t_[p] != 0 && !(t_[p] == first && t_[p + 1] == '>')) ++p;
        p_ = p;
        if (t_[p_] == 0) return EndOfTextAtLevel(parent);
        p_ += 2;
        continue;
      }

      if (depth > kXmlMaxDepth) return Fail(u"Elements nested too deeply", p_);
      UINT32 index = 0;
      if (!AppendRecord(p_, parent, &index)) return Fail(u"Out of memory", p_);
      if (previous != 0) {
        doc_.nodes[previous].nextSibling = index;
      } else if (parent != 0) {
        doc_.nodes[parent].firstChild = index;
      }
      previous = index;

      const UINT32 nameStart = p_;
      SkipName();
      t_[tagStart] = 0;
      if (t_[p_] == 0) return Fail(u"Error parsing element name", nameStart);
      const UINT32 nameEnd = p_;
      if (!CheckAttributes(index)) return LevelEnd::kFailed;
      SkipSpace();
      if (t_[p_] == '/' && t_[p_ + 1] == '>') {
        // An empty element: its text is the name's terminator.
        t_[nameEnd] = 0;
        doc_.nodes[index].contentOffset = nameEnd;
        p_ += 2;
        continue;
      }
      if (t_[p_] != '>') return Fail(u"Expected start-tag closing", p_);
      ++p_;

      doc_.nodes[index].contentOffset = p_;
      const UINT32 textEnd = Decode('<');
      t_[nameEnd] = 0;
      if (t_[p_] == 0) {
        // A file cut off inside the root or one of its children still loads.
        t_[textEnd] = 0;
        if (parent <= 1) return LevelEnd::kEndOfText;
        return Fail(u"Expected end-tag start", p_);
      }
      if (t_[p_ + 1] != '/') {
        if (textEnd < p_) t_[textEnd] = 0;
        const LevelEnd children = ParseLevel(index, depth + 1);
        if (children != LevelEnd::kCloseTag) return children;
      } else {
        t_[textEnd] = 0;
      }

      // The end tag: "</", optional whitespace, the element's name, optional
      // whitespace and ">".
      p_ += 2;
      SkipSpace();
      for (UINT32 i = nameStart; i < nameEnd; ++i, ++p_) {
        if (t_[p_] != t_[i]) return Fail(u"Unmatched closing tag", p_);
      }
      SkipSpace();
      if (t_[p_] != '>') return Fail(u"Unmatched closing tag", p_);
      ++p_;
    }
  }

  XmlDocument& doc_;
  WCHAR* t_;
  UINT32 p_ = 0;
};

void FreeContents(XmlDocument& doc) {
  doc.text.reset();
  doc.textLength = 0;
  doc.nodes.reset();
  doc.nodeCount = 0;
  doc.capacity = 0;
  doc.attributes.reset();
  doc.attributeCount = 0;
  doc.attributeCapacity = 0;
}

#if defined(__x86_64__)
// Widens the ASCII run of `s` from i on, thirty-two bytes at a time, into `out`, and
// returns the bytes widened: it stops before the first block of 32 that holds a byte
// above ASCII or does not fit before `length`.
__attribute__((target("avx2"))) std::size_t WidenAsciiAvx2(const unsigned char* s, std::size_t i,
                                                           std::size_t length, WCHAR* out) {
  const std::size_t start = i;
  while (i + 32 <= length) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (_mm256_movemask_epi8(v) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    i += 32;
    out += 32;
  }
  return i - start;
}

// Asked once, when the library's statics are made (the processor model may not be
// read yet then: it is read first).
const bool kWidenAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Converts the UTF-8 `bytes` into `out`, which has room for `length` units; returns
// the units written. Runs of ASCII, nearly all of a markup file, are widened here,
// thirty-two bytes at a time where the processor has AVX2, then sixteen; each
// stretch that holds other bytes goes to MultiByteToWideChar whole. A stretch ends
// before an ASCII byte, which is never part of a UTF-8 sequence and ends any broken
// one, so the pieces convert exactly as the whole file would (broken sequences
// included). A stretch runs on until sixteen ASCII bytes in a row follow it, so text
// that mixes ASCII and other letters closely makes few calls.
std::size_t ConvertUtf8(const char* bytes, std::size_t length, WCHAR* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < length) {
#if defined(__x86_64__)
    if (kWidenAvx2) {
      const std::size_t widened = WidenAsciiAvx2(s, i, length, out + o);
      i += widened;
      o += widened;
    }
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= length) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      if (_mm_movemask_epi8(v) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(v, zero));
      i += 16;
      o += 16;
    }
#endif
    while (i < length && s[i] < 0x80) out[o++] = s[i++];
    if (i >= length) break;
    // The stretch from the byte at i up to the next run of sixteen ASCII bytes.
    std::size_t end = i + 1;
    while (end < length) {
      if (end + 16 > length) {
        end = length;
        break;
      }
      unsigned high = 0;
#if defined(__SSE2__)
      high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + end))));
#else
      for (unsigned k = 0; k < 16; ++k) high |= static_cast<unsigned>(s[end + k] >> 7) << k;
#endif
      if (high == 0) break;
      // Past the last byte above ASCII of these sixteen.
      end += 32 - static_cast<unsigned>(__builtin_clz(high));
    }
    // A stretch gives at most one unit per byte, and the output has never passed the
    // input's position.
    const int units = MultiByteToWideChar(CP_UTF8, 0, bytes + i, static_cast<int>(end - i), out + o,
                                          static_cast<int>(end - i));
    if (units > 0) o += static_cast<std::size_t>(units);
    i = end;
  }
  return o;
}

// Steps shared by file and buffer loads once the bytes are in memory.
bool ParseBytes(XmlDocument& doc, const char* bytes, std::size_t length) {
  if (length > 2 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    bytes += 3;
    length -= 3;
  }
  if (doc.requireUtf8 && length > 0 &&
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(length), nullptr, 0) == 0) {
    SetError(doc, u"File is not UTF-8", u"");
    return false;
  }
  // UTF-8 never takes fewer bytes than UTF-16 takes code units, so one conversion
  // into a buffer of the byte count plus the terminator always fits. A conversion
  // that yields nothing (a file holding only the byte-order mark) is an empty
  // document.
  WCHAR* buffer = new (std::nothrow) WCHAR[length + 1 + kTextPadding];
  if (buffer == nullptr) return false;
  try {
    doc.text.reset(buffer);  // frees the buffer when its count cannot be made
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::size_t units = ConvertUtf8(bytes, length, doc.text.get());
  std::fill_n(doc.text.get() + units, 1 + kTextPadding, WCHAR{0});
  doc.textLength = static_cast<UINT32>(units);

  doc.nodeCount = 1;
  doc.errorMessage[0] = 0;
  doc.errorContext[0] = 0;

  Parser parser(doc);
  if (!parser.Run()) {
    FreeContents(doc);
    doc.filePath.clear();
    return false;
  }
  return true;
}

std::u16string IntText(UINT32 v) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  return digits;
}

bool CheckSize(XmlDocument& doc, std::size_t size) {
  if (size == 0) {
    SetError(doc, u"File is empty", u"");
    return false;
  }
  if (size > kXmlMaxFileSize) {
    SetError(doc, u"File too large", u"");
    return false;
  }
  return true;
}

XmlNode MakeNode(const XmlDocument* doc, UINT32 index) {
  XmlNode node;
  if (index != 0 && doc != nullptr && index < doc->nodeCount) {
    node.index = index;
    node.document = doc;
  }
  return node;
}

const XmlNodeRecord* Record(const XmlNode& node) {
  if (node.document == nullptr || node.index == 0 || node.index >= node.document->nodeCount) return nullptr;
  return &node.document->nodes[node.index];
}

}  // namespace

XmlDocument::XmlDocument() {
  errorMessage[0] = 0;
  errorContext[0] = 0;
}

XmlDocument::~XmlDocument() = default;

bool XmlLoadFile(XmlDocument& doc, LPCWSTR path) {
  XmlFreeDocument(doc);
  doc.filePath = path != nullptr ? path : u"";

  HANDLE file = CreateFileW(doc.filePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetError(doc, u"Error opening file", u"");
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    CloseHandle(file);
    SetError(doc, u"Could not read file", u"");
    return false;
  }
  if (!CheckSize(doc, static_cast<std::size_t>(size.QuadPart))) {
    CloseHandle(file);
    return false;
  }
  const DWORD wanted = static_cast<DWORD>(size.QuadPart);
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[wanted]);
  if (!bytes) {
    CloseHandle(file);
    return false;
  }
  DWORD got = 0;
  const BOOL read = ReadFile(file, bytes.get(), wanted, &got, nullptr);
  CloseHandle(file);
  if (!read || got < wanted) {
    SetError(doc, u"Could not read file", u"");
    return false;
  }
  return ParseBytes(doc, bytes.get(), wanted);
}

bool XmlLoadBuffer(XmlDocument& doc, const void* bytes, std::size_t length) {
  XmlFreeDocument(doc);
  if (bytes == nullptr) length = 0;
  if (!CheckSize(doc, length)) return false;
  return ParseBytes(doc, static_cast<const char*>(bytes), length);
}

void XmlFreeDocument(XmlDocument& doc) {
  FreeContents(doc);
  doc.filePath.clear();
}

LPCWSTR XmlGetError(const XmlDocument& doc, LPCWSTR* context) {
  if (context != nullptr) *context = doc.errorContext;
  return doc.errorMessage;
}

std::u16string XmlDescribeError(const XmlDocument& doc) {
  std::u16string why = doc.errorMessage;
  if (why.empty()) return u"could not be read";
  if (why == u"File too large") {
    why += u" (above " + IntText(kXmlMaxFileSize) + u" bytes)";
  } else if (why == u"Elements nested too deeply") {
    why += u" (above " + IntText(kXmlMaxDepth) + u" levels)";
  }
  if (doc.errorContext[0] != 0) why += u" at \"" + std::u16string(doc.errorContext) + u"\"";
  return why;
}

bool XmlRefusedContent(const XmlDocument& doc) {
  const std::u16string_view why = doc.errorMessage;
  return !why.empty() && why != u"Error opening file" && why != u"Could not read file" && why != u"Out of memory";
}

XmlNode XmlGetRoot(const XmlDocument& doc) { return MakeNode(&doc, doc.nodeCount > 1 ? 1 : 0); }

LPCWSTR XmlGetName(const XmlNode& node) {
  const XmlNodeRecord* r = Record(node);
  return r != nullptr ? node.document->text.get() + r->nameOffset : u"";
}

LPCWSTR XmlGetText(const XmlNode& node) {
  const XmlNodeRecord* r = Record(node);
  return r != nullptr ? node.document->text.get() + r->contentOffset : u"";
}

XmlNode XmlFirstChild(const XmlNode& node) {
  const XmlNodeRecord* r = Record(node);
  return r != nullptr ? MakeNode(node.document, r->firstChild) : XmlNode{};
}

XmlNode XmlNextSibling(const XmlNode& node) {
  const XmlNodeRecord* r = Record(node);
  return r != nullptr ? MakeNode(node.document, r->nextSibling) : XmlNode{};
}

XmlNode XmlParent(const XmlNode& node) {
  const XmlNodeRecord* r = Record(node);
  return r != nullptr ? MakeNode(node.document, r->parent) : XmlNode{};
}

XmlNode XmlFindChild(const XmlNode& node, LPCWSTR name) {
  if (name == nullptr) name = u"";
  for (XmlNode child = XmlFirstChild(node); child; child = XmlNextSibling(child)) {
    if (wcscmp(XmlGetName(child), name) == 0) return child;
  }
  return XmlNode{};
}

const XmlAttributeRecord* XmlAttributes(const XmlNode& node, UINT32* count) {
  const XmlNodeRecord* r = Record(node);
  if (r == nullptr || r->attributeCount == 0) {
    *count = 0;
    return nullptr;
  }
  *count = r->attributeCount;
  return node.document->attributes.get() + r->firstAttribute;
}

UINT32 XmlAttributeCount(const XmlNode& node) {
  const XmlNodeRecord* r = Record(node);
  return r != nullptr ? r->attributeCount : 0;
}

LPCWSTR XmlAttributeName(const XmlNode& node, UINT32 index) {
  UINT32 count = 0;
  const XmlAttributeRecord* a = XmlAttributes(node, &count);
  return index < count ? node.document->text.get() + a[index].nameOffset : u"";
}

LPCWSTR XmlAttributeValue(const XmlNode& node, UINT32 index) {
  UINT32 count = 0;
  const XmlAttributeRecord* a = XmlAttributes(node, &count);
  return index < count ? node.document->text.get() + a[index].valueOffset : u"";
}

namespace {

// The first attribute of `node` named exactly `name`, or null.
const XmlAttributeRecord* FindAttribute(const XmlNode& node, LPCWSTR name) {
  UINT32 count = 0;
  const XmlAttributeRecord* a = XmlAttributes(node, &count);
  if (count == 0) return nullptr;
  if (name == nullptr) name = u"";
  const std::size_t length = XmlTextLength(name);
  const WCHAR* t = node.document->text.get();
  for (UINT32 i = 0; i < count; ++i) {
    if (a[i].nameLength == length && std::equal(name, name + length, t + a[i].nameOffset)) return &a[i];
  }
  return nullptr;
}

}  // namespace

LPCWSTR XmlGetAttribute(const XmlNode& node, LPCWSTR name) {
  const XmlAttributeRecord* a = FindAttribute(node, name);
  return a != nullptr ? node.document->text.get() + a->valueOffset : u"";
}

bool XmlHasAttribute(const XmlNode& node, LPCWSTR name) { return FindAttribute(node, name) != nullptr; }
