// The control panel's own reader for its XML-shaped files (markup, style
// dictionaries, Profile.xml, profile and language files).
//
// A file is converted to UTF-16 once and checked in a single pass; every element
// becomes a record of a flat node table and every attribute one of a flat attribute
// table, and names, texts and attribute values are cut out of the converted buffer
// in place, so nothing is allocated per node. The pass records where each attribute
// name and value stands and how long it is, so that neither the handles nor the tree
// builders scan a start tag again or measure its strings. The buffer is shared: a
// tree built from the document keeps it and refers to its strings instead of
// copying them.
// Callers walk the document through `XmlNode` handles and then free it.
//
// This is the system's own dialect, not a conforming XML parser: only double-quoted
// attribute values and the five named entities are understood, `<!` skips to the
// next "->", `<?` to the next "?>", and an element's text is what stands before its
// first child. Stored files rely on these rules.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Files above this size are refused.
constexpr DWORD kXmlMaxFileSize = 4 * 1024 * 1024;
// Attributes visible per element; further ones in a tag are checked but not shown.
constexpr UINT32 kXmlMaxAttributes = 64;
// Deepest element nesting accepted. The readers and tree builders descend once per
// level, so a crafted file must not be able to nest without bound.
constexpr UINT32 kXmlMaxDepth = 256;

// One element: positions are UTF-16 offsets into the document's buffer, links are
// record indices (0: none). Its attributes are `attributeCount` records of the
// attribute table from `firstAttribute` on, in document order.
struct XmlNodeRecord {
  UINT32 nameOffset;
  UINT32 firstChild;
  UINT32 nextSibling;
  UINT32 parent;
  UINT32 contentOffset;
  UINT32 firstAttribute;
  UINT32 attributeCount;
};
static_assert(sizeof(XmlNodeRecord) == 28, "node records are seven 32-bit fields");

// One attribute: its name and value as UTF-16 offsets into the document's buffer and
// lengths in code units; both strings are terminated there too. An empty name is the
// buffer's final terminator.
struct XmlAttributeRecord {
  UINT32 nameOffset;
  UINT32 nameLength;
  UINT32 valueOffset;
  UINT32 valueLength;
};
static_assert(sizeof(XmlAttributeRecord) == 16, "attribute records are four 32-bit fields");

struct XmlDocument {
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // The converted file, terminated; names, texts and values point into it.
  std::shared_ptr<WCHAR[]> text;
  UINT32 textLength = 0;
  // Record 0 stands for the document; the root element is record 1.
  std::unique_ptr<XmlNodeRecord[]> nodes;
  UINT32 nodeCount = 0;
  UINT32 capacity = 0;
  // The attributes of every element, element after element.
  std::unique_ptr<XmlAttributeRecord[]> attributes;
  UINT32 attributeCount = 0;
  UINT32 attributeCapacity = 0;
  WCHAR errorMessage[100];
  WCHAR errorContext[50];
  std::u16string filePath;
  // Set by a reader whose files must be UTF-8 (the profile files): a file with a
  // byte sequence that is not UTF-8 is refused instead of read with replacement
  // characters. Kept across loads.
  bool requireUtf8 = false;
};

// A handle on one element. A value type: copy it freely. Strings it hands out live
// as long as the document's load.
struct XmlNode {
  UINT32 index = 0;
  const XmlDocument* document = nullptr;

  explicit operator bool() const { return document != nullptr; }
};

// The length of the terminated string `s` (a name, text or value of a document, or
// any other), measured eight code units at a time from 16-byte aligned addresses, so
// that no load crosses into another page; a load may read past the terminator
// within its 16 bytes, which the sanitizers would take for a read outside the string.
#if defined(__SSE2__)
__attribute__((no_sanitize("address", "thread")))
#endif
inline std::size_t XmlTextLength(const WCHAR* s) {
#if defined(__SSE2__)
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(s);
  if ((at & 1) == 0) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i* block = reinterpret_cast<const __m128i*>(at & ~std::uintptr_t{15});
    // Two mask bits per code unit; those of the units before `s` are dropped.
    const unsigned before = static_cast<unsigned>(at & 15);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    mask = (mask >> before) << before;
    while (mask == 0) {
      ++block;
      mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    }
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block) + static_cast<unsigned>(__builtin_ctz(mask));
    return (end - at) / sizeof(WCHAR);
  }
#endif
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Document operations.
bool XmlLoadFile(XmlDocument& doc, LPCWSTR path);
bool XmlLoadBuffer(XmlDocument& doc, const void* bytes, std::size_t length);
void XmlFreeDocument(XmlDocument& doc);
// The last error's message; its context (up to 49 characters of the text where the
// error was found, or empty) through `context` when given.
LPCWSTR XmlGetError(const XmlDocument& doc, LPCWSTR* context = nullptr);
// The last error for a person to read: the message, the limit the file passed when a
// limit refused it, and the context ("could not be read" when no message was set).
std::u16string XmlDescribeError(const XmlDocument& doc);
// Whether the last load was refused for what the file holds (its size, its bytes, its
// syntax), not because it could not be opened or read or memory ran out.
bool XmlRefusedContent(const XmlDocument& doc);
XmlNode XmlGetRoot(const XmlDocument& doc);

// Handle operations; an empty handle gives an empty handle, "", 0 or false.
LPCWSTR XmlGetName(const XmlNode& node);
LPCWSTR XmlGetText(const XmlNode& node);
XmlNode XmlFirstChild(const XmlNode& node);
XmlNode XmlNextSibling(const XmlNode& node);
XmlNode XmlParent(const XmlNode& node);
XmlNode XmlFindChild(const XmlNode& node, LPCWSTR name);
UINT32 XmlAttributeCount(const XmlNode& node);
// The node's attribute records (see XmlAttributeRecord) and their count through
// `count`; null and 0 for an empty handle or an element without attributes.
const XmlAttributeRecord* XmlAttributes(const XmlNode& node, UINT32* count);
LPCWSTR XmlAttributeName(const XmlNode& node, UINT32 index);
LPCWSTR XmlAttributeValue(const XmlNode& node, UINT32 index);
LPCWSTR XmlGetAttribute(const XmlNode& node, LPCWSTR name);
bool XmlHasAttribute(const XmlNode& node, LPCWSTR name);
