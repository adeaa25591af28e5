#include "ProfileParser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Names, text and attributes of the element `from` onto `to`.
void Fill(const XmlNode& from, IXmlObject* to, IXmlObject* parent, LPCWSTR name) {
  to->SetName(name, parent);
  LPCWSTR text = XmlGetText(from);
  if (!IsBlankXmlText(text)) to->SetText(text);
  SetAttributesOf(from, to);
}

void BuildChildren(const XmlNode& from, IXmlObject* to, IProfileParserListener& listener) {
  ReserveChildrenOf(from, to);
  const XmlDocument& doc = *from.document;
  XmlNode child;
  child.document = &doc;
  for (UINT32 index = doc.nodes[from.index].firstChild; index != 0; index = doc.nodes[index].nextSibling) {
    child.index = index;
    LPCWSTR name = XmlGetName(child);
    IXmlObject* node = listener.CreateNode(name);
    if (node == nullptr) continue;
    try {
      Fill(child, node, to, name);
      to->AddChild(node);
    } catch (...) {
      node->Release();
      throw;
    }
    // The reader refuses documents nested deeper than kXmlMaxDepth, which bounds
    // this descent.
    BuildChildren(child, node, listener);
    node->EndElement();
  }
}

}  // namespace

bool IsBlankXmlText(LPCWSTR text) {
  if (text == nullptr) return true;
  for (; *text != 0; ++text) {
    if (*text != '\t' && *text != '\n' && *text != '\r') return false;
  }
  return true;
}

namespace {

// The UTF-8 of `run`, units of 0x80 and above, at `to` (room for three bytes a unit):
// surrogate pairs stay together in a run, and a lone surrogate gives U+FFFD as it
// does in a longer text. The end of what was written.
char* PutOtherRun(char* to, const WCHAR* run, std::size_t units) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, run, static_cast<int>(units), to, static_cast<int>(units * 3), nullptr, nullptr);
  return to + (size > 0 ? size : 0);
}

// `text` as UTF-8 at `to`, with room for three bytes a unit, and with the five named
// entities when `escape` (room for six bytes a unit then). The end of what was written.
template <bool escape>
char* PutText(char* to, std::u16string_view text) {
  const WCHAR* c = text.data();
  const WCHAR* const end = c + text.size();
  while (c != end) {
    const WCHAR u = *c;
    if (u >= 0x80) {
      const WCHAR* run = c;
      while (c != end && *c >= 0x80) ++c;
      to = PutOtherRun(to, run, static_cast<std::size_t>(c - run));
      continue;
    }
    ++c;
    // The five characters that take an entity all lie at or below '>'.
    if (escape && u <= '>') {
      const char* entity = nullptr;
      std::size_t length = 0;
      switch (u) {
        case '&': entity = "&amp;", length = 5; break;
        case '<': entity = "&lt;", length = 4; break;
        case '>': entity = "&gt;", length = 4; break;
        case '"': entity = "&quot;", length = 6; break;
        case '\'': entity = "&apos;", length = 6; break;
        default: break;
      }
      if (entity != nullptr) {
        std::memcpy(to, entity, length);
        to += length;
        continue;
      }
    }
    *to++ = static_cast<char>(u);
  }
  return to;
}

}  // namespace

void AppendEscapedXml(std::string& out, std::u16string_view text) {
  const std::size_t at = out.size();
  out.resize(at + text.size() * 6);
  char* const begin = out.data();
  out.resize(static_cast<std::size_t>(PutText<true>(begin + at, text) - begin));
}

IXmlObject* BuildProfileTree(const XmlDocument& doc, IProfileParserListener& listener) {
  const XmlNode root = XmlGetRoot(doc);
  if (!root) return nullptr;
  // The tree's nodes share one arena, sized for a node with its attribute table per
  // element; their strings are read in the document's text, which the arena keeps.
  XmlNodeArena::Scope storage(static_cast<std::size_t>(doc.nodeCount) * 384);
  XmlNodeArena::Current()->ShareText(doc.text, doc.textLength);
  LPCWSTR name = XmlGetName(root);
  IXmlObject* node = listener.CreateNode(name);
  if (node == nullptr) return nullptr;
  try {
    Fill(root, node, nullptr, name);
    BuildChildren(root, node, listener);
  } catch (...) {
    node->Release();
    throw;
  }
  return node;
}

IProfileParser* CProfileParser::Create(IProfileParserListener* listener) {
  return new (std::nothrow) CProfileParser(listener);
}

void CProfileParser::Release() { delete this; }

int CProfileParser::Load(LPCWSTR path) {
  if (path == nullptr) path = u"";
  IXmlObject* root = nullptr;
  {
    std::unique_ptr<XmlDocument> doc(new (std::nothrow) XmlDocument);
    // A profile file is UTF-8: other bytes would be read as replacement characters
    // and applied as such.
    if (doc) doc->requireUtf8 = true;
    if (!doc || !XmlLoadFile(*doc, path)) {
      if (listener_ != nullptr) listener_->OnError(u"Fail to load profile file( " + std::u16string(path) + u" )");
      return 0;
    }
    if (!XmlGetRoot(*doc)) {
      if (listener_ != nullptr) listener_->OnError(u"Profile file root node is invalid");
      return 0;
    }
    if (listener_ == nullptr) return 0;
    try {
      root = BuildProfileTree(*doc, *listener_);
    } catch (const std::bad_alloc&) {
      // The partial tree was released on the way out.
      root = nullptr;
    }
    if (root == nullptr) {
      listener_->OnError(u"Fail to load profile file( " + std::u16string(path) + u" )");
      return 0;
    }
  }
  listener_->OnLoaded(root);
  return 1;
}

void CProfileParser::Grow(std::size_t bytes) {
  output_.resize(std::max({output_.size() * 2, length_ + bytes, std::size_t{256}}));
}

void CProfileParser::PutIndent(std::size_t spaces) {
  std::memset(Room(spaces), ' ', spaces);
  length_ += spaces;
}

void CProfileParser::PutName(std::u16string_view name) {
  length_ = static_cast<std::size_t>(PutText<false>(Room(name.size() * 3), name) - output_.data());
}

void CProfileParser::PutEscaped(std::u16string_view text) {
  length_ = static_cast<std::size_t>(PutText<true>(Room(text.size() * 6), text) - output_.data());
}

void CProfileParser::WriteElement(IXmlObject* node, bool isRoot) {
  const int depth = node->GetDepth();
  const std::size_t indent = static_cast<std::size_t>(depth > 0 ? depth : 0) * 2;
  // A CXmlObject's strings are read where they are; another node's are copied out.
  const CXmlObject* own = dynamic_cast<const CXmlObject*>(node);
  std::u16string nameCopy;
  if (own == nullptr) nameCopy = node->GetName();
  const std::u16string_view name = own != nullptr ? own->NameView() : std::u16string_view(nameCopy);
  PutIndent(indent);
  Put("<");
  PutName(name);
  const int attributes = node->GetAttributeCount();
  for (int i = 0; i < attributes; ++i) {
    std::u16string_view attributeName;
    std::u16string_view attributeValue;
    if (own != nullptr) {
      attributeName = own->AttributeNameView(static_cast<UINT32>(i));
      attributeValue = own->AttributeValueView(static_cast<UINT32>(i));
    } else {
      if (!node->GetAttributeAt(attributeName_, attributeValue_, i)) continue;
      attributeName = attributeName_;
      attributeValue = attributeValue_;
    }
    Put(" ");
    PutName(attributeName);
    Put("=\"");
    PutEscaped(attributeValue);
    Put("\"");
  }

  const int children = node->GetChildCount();
  if (children == 0) {
    std::u16string textCopy;
    if (own == nullptr) textCopy = node->GetText();
    const std::u16string_view text = own != nullptr ? own->TextView() : std::u16string_view(textCopy);
    if (!text.empty()) {
      Put(">");
      PutEscaped(text);
      Put("</");
      PutName(name);
      Put(">\n");
    } else if (!isRoot) {
      Put(" />\n");
    } else {
      Put(" >\n");
      PutIndent(indent);
      Put("</");
      PutName(name);
      Put(">\n");
    }
    return;
  }

  Put(">\n");
  for (int i = 0; i < children; ++i) {
    IXmlObject* child = node->GetChild(i);
    if (child != nullptr) WriteElement(child, false);
  }
  PutIndent(indent);
  Put("</");
  PutName(name);
  Put(">\n");
}

int CProfileParser::Save(LPCWSTR path, IXmlObject* root) {
  if (root == nullptr) return 0;
  const std::u16string target = path != nullptr ? path : u"";
  length_ = 0;
  bool made = true;
  try {
    // The text is made whole as UTF-8 before any file is touched.
    WriteElement(root, true);
  } catch (const std::bad_alloc&) {
    made = false;
  }
  // The document goes to a new file beside the old one, which is replaced only after
  // every byte went out and the file closed: a full disk, a write fault or a refused
  // create or rename leaves the old file as it was.
  DWORD error = made ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
  const char16_t* step = u"made";
  const std::u16string fresh = target + u".new";
  if (made) {
    HANDLE file =
        CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      step = u"created";
    } else {
      DWORD written = 0;
      if (length_ > 0 &&
          (!WriteFile(file, output_.data(), static_cast<DWORD>(length_), &written, nullptr) || written != length_)) {
        error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
        step = u"written";
      }
      if (!CloseHandle(file) && error == ERROR_SUCCESS) {
        error = GetLastError();
        step = u"closed";
      }
      if (error == ERROR_SUCCESS && !MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = GetLastError();
        step = u"renamed over the old one";
      }
      if (error != ERROR_SUCCESS) DeleteFileW(fresh.c_str());
    }
  }
  // The buffer keeps its room for the next save (a settings file is saved again and
  // again while the panel runs), unless the document was a large one.
  length_ = 0;
  if (output_.size() > kKeptBufferBytes) {
    output_.clear();
    output_.shrink_to_fit();
  }
  if (error == ERROR_SUCCESS) return 1;
  const std::string code = std::to_string(error);
  OutputDebugStringW((u"CProfileParser::Save: " + target + u" could not be " + step + u" (error " +
                      std::u16string(code.begin(), code.end()) + u"); the old file stays\n")
                         .c_str());
  SetLastError(error);
  return 0;
}
