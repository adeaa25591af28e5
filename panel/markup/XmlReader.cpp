// Single-pass reader of the control panel's XML dialect (see XmlReader.h).
#include "XmlReader.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

constexpr UINT32 kInitialCapacity = 500;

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
      const UINT32 grown = doc_.capacity == 0 ? kInitialCapacity : doc_.capacity + doc_.capacity / 2 + kInitialCapacity;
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
    doc_.nodes[*index] = XmlNodeRecord{nameOffset, 0, 0, parent, 0};
    return true;
  }

  // Decodes the five named entities in place from p_ up to `stop` or the end of the
  // text; p_ is left on the stop character. Returns where the decoded text ends.
  UINT32 Decode(WCHAR stop) {
    // Nothing to move until the first entity.
    UINT32 p = p_;
    while (true) {
      const WCHAR c = t_[p];
      if (c == stop || c == 0) {
        p_ = p;
        return p;
      }
      if (c == '&') break;
      ++p;
    }
    p_ = p;
    UINT32 w = p_;
    while (true) {
      const WCHAR c = t_[p_];
      if (c == stop || c == 0) return w;
      if (c == '&') {
        const WCHAR* s = t_ + p_ + 1;
        if (s[0] == 'a' && s[1] == 'm' && s[2] == 'p' && s[3] == ';') {
          t_[w++] = '&';
          p_ += 5;
          continue;
        }
        if (s[0] == 'l' && s[1] == 't' && s[2] == ';') {
          t_[w++] = '<';
          p_ += 4;
          continue;
        }
        if (s[0] == 'g' && s[1] == 't' && s[2] == ';') {
          t_[w++] = '>';
          p_ += 4;
          continue;
        }
        if (s[0] == 'q' && s[1] == 'u' && s[2] == 'o' && s[3] == 't' && s[4] == ';') {
          t_[w++] = '"';
          p_ += 6;
          continue;
        }
        if (s[0] == 'a' && s[1] == 'p' && s[2] == 'o' && s[3] == 's' && s[4] == ';') {
          t_[w++] = '\'';
          p_ += 6;
          continue;
        }
      }
      t_[w++] = c;
      ++p_;
    }
  }

  // Checks the attribute list of a start tag; p_ stands just past the element name.
  bool CheckAttributes() {
    WCHAR c = t_[p_];
    if (c == '>' || c == '/') return true;
    // Whatever follows the name ends it.
    t_[p_++] = 0;
    SkipSpace();
    while (true) {
      c = t_[p_];
      if (c == '>' || c == '/' || c == 0) return true;
      const UINT32 nameStart = p_;
      SkipName();
      const UINT32 nameEnd = p_;
      SkipSpace();
      if (t_[p_] != '=') {
        Fail(u"Error while parsing attributes", p_);
        return false;
      }
      if (nameEnd > nameStart) t_[nameEnd] = 0;
      ++p_;
      SkipSpace();
      if (t_[p_] != '"') {
        Fail(u"Expected attribute value", t_[p_] != 0 ? p_ + 1 : p_);
        return false;
      }
      ++p_;
      const UINT32 end = Decode('"');
      if (t_[p_] == 0) {
        Fail(u"Error while parsing attribute string", p_);
        return false;
      }
      // Terminate the value and clear what decoding left behind up to the closing
      // quote, so that reading the pairs back later finds the next attribute.
      for (UINT32 k = end; k <= p_; ++k) t_[k] = 0;
      ++p_;
      SkipSpace();
    }
  }

  LevelEnd ParseLevel(UINT32 parent, UINT32 depth) {
    UINT32 previous = 0;
    while (true) {
      SkipSpace();
      const WCHAR c = t_[p_];
      if (c == 0) return EndOfTextAtLevel(parent);
      if (c != '<') return Fail(u"Expected start tag", p_);
      if (t_[p_ + 1] == '/') return LevelEnd::kCloseTag;
      t_[p_++] = 0;
      SkipSpace();

      // Comments, declarations and processing instructions leave no record.
      if (t_[p_] == '!' || t_[p_] == '?') {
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
      if (t_[p_] == 0) return Fail(u"Error parsing element name", nameStart);
      const UINT32 nameEnd = p_;
      if (!CheckAttributes()) return LevelEnd::kFailed;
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
      t_[nameEnd] = 0;

      doc_.nodes[index].contentOffset = p_;
      const UINT32 textEnd = Decode('<');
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
}

// Steps shared by file and buffer loads once the bytes are in memory.
bool ParseBytes(XmlDocument& doc, const char* bytes, std::size_t length) {
  if (length > 2 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    bytes += 3;
    length -= 3;
  }
  // UTF-8 never takes fewer bytes than UTF-16 takes code units, so one conversion
  // into a buffer of the byte count plus the terminator always fits. A conversion
  // that yields nothing (a file holding only the byte-order mark) is an empty
  // document.
  WCHAR* buffer = new (std::nothrow) WCHAR[length + 1];
  if (buffer == nullptr) return false;
  try {
    doc.text.reset(buffer);  // frees the buffer when its count cannot be made
  } catch (const std::bad_alloc&) {
    return false;
  }
  int units = 0;
  if (length > 0) {
    units = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(length), doc.text.get(), static_cast<int>(length));
    if (units < 0) units = 0;
  }
  doc.text[units] = 0;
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

// Reads the pairs back from the start tag that the load checked: every name and
// value there is already terminated in place, and the rest of a decoded value up to
// its closing quote is cleared.
void XmlParseAttributes(const XmlNode& node) {
  node.attributeCount = 0;
  const XmlNodeRecord* r = Record(node);
  if (r == nullptr) return;
  const WCHAR* t = node.document->text.get();
  const UINT32 length = node.document->textLength;
  UINT32 q = r->nameOffset + static_cast<UINT32>(XmlTextLength(t + r->nameOffset));
  // A name directly followed by '>' has its text right behind its terminator.
  if (r->contentOffset == q + 1) return;
  ++q;
  UINT32 count = 0;
  while (count < kXmlMaxAttributes) {
    while (IsSpace(t[q])) ++q;
    const WCHAR c = t[q];
    if (c == '>' || c == '/' || c == 0) break;
    const UINT32 nameStart = q;
    // The load terminated every name right after its last name character.
    if (IsNameChar(t[q])) q += static_cast<UINT32>(XmlTextLength(t + q));
    // An empty name is the buffer's final terminator.
    const UINT32 nameOffset = q > nameStart ? nameStart : length;
    if (q > nameStart) ++q;
    while (IsSpace(t[q])) ++q;
    if (t[q] == '=') ++q;
    while (IsSpace(t[q])) ++q;
    if (t[q] != '"') break;
    ++q;
    const UINT32 valueOffset = q;
    q += static_cast<UINT32>(XmlTextLength(t + q));
    while (q < length && t[q] == 0) ++q;
    node.attributes[count][0] = nameOffset;
    node.attributes[count][1] = valueOffset;
    ++count;
  }
  node.attributeCount = count;
}

UINT32 XmlAttributeCount(const XmlNode& node) {
  if (node.attributeCount == 0) XmlParseAttributes(node);
  return node.attributeCount;
}

LPCWSTR XmlAttributeName(const XmlNode& node, UINT32 index) {
  if (index >= XmlAttributeCount(node)) return u"";
  return node.document->text.get() + node.attributes[index][0];
}

LPCWSTR XmlAttributeValue(const XmlNode& node, UINT32 index) {
  if (index >= XmlAttributeCount(node)) return u"";
  return node.document->text.get() + node.attributes[index][1];
}

LPCWSTR XmlGetAttribute(const XmlNode& node, LPCWSTR name) {
  if (name == nullptr) name = u"";
  const UINT32 count = XmlAttributeCount(node);
  for (UINT32 i = 0; i < count; ++i) {
    const WCHAR* t = node.document->text.get();
    if (wcscmp(t + node.attributes[i][0], name) == 0) return t + node.attributes[i][1];
  }
  return u"";
}

bool XmlHasAttribute(const XmlNode& node, LPCWSTR name) {
  if (name == nullptr) name = u"";
  const UINT32 count = XmlAttributeCount(node);
  for (UINT32 i = 0; i < count; ++i) {
    if (wcscmp(node.document->text.get() + node.attributes[i][0], name) == 0) return true;
  }
  return false;
}
