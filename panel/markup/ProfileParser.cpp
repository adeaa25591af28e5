#include "ProfileParser.h"

#include <memory>
#include <new>

namespace {

// Names, text and attributes of the element `from` onto `to`.
void Fill(const XmlNode& from, IXmlObject* to, IXmlObject* parent, LPCWSTR name) {
  to->SetName(name, parent);
  LPCWSTR text = XmlGetText(from);
  if (!IsBlankXmlText(text)) to->SetText(text);
  SetAttributesOf(from, to);
}

void BuildChildren(const XmlNode& from, IXmlObject* to, IProfileParserListener& listener) {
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

void AppendUtf8(std::string& out, std::u16string_view text) {
  const WCHAR* const end = text.data() + text.size();
  const WCHAR* c = text.data();
  while (c != end) {
    if (*c < 0x80) {
      // A run of ASCII characters, one byte each.
      const WCHAR* ascii = c;
      while (c != end && *c < 0x80) ++c;
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(c - ascii));
      char* to = out.data() + at;
      for (; ascii != c; ++ascii) *to++ = static_cast<char>(*ascii);
      continue;
    }
    // A run of other characters up to the next ASCII one: surrogate pairs stay
    // together in it, and a lone surrogate gives what it gives in a longer text.
    const WCHAR* run = c;
    while (c != end && *c >= 0x80) ++c;
    const std::size_t at = out.size();
    const std::size_t units = static_cast<std::size_t>(c - run);
    out.resize(at + units * 3);
    const int size = WideCharToMultiByte(CP_UTF8, 0, run, static_cast<int>(units), out.data() + at,
                                         static_cast<int>(units * 3), nullptr, nullptr);
    out.resize(at + (size > 0 ? static_cast<std::size_t>(size) : 0));
  }
}

void AppendEscapedXml(std::string& out, std::u16string_view text) {
  const WCHAR* const end = text.data() + text.size();
  const WCHAR* run = text.data();
  for (const WCHAR* c = run; c != end; ++c) {
    // The five characters that take an entity all lie at or below '>'.
    if (*c > '>') continue;
    const char* entity;
    switch (*c) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      default: continue;
    }
    AppendUtf8(out, std::u16string_view(run, static_cast<std::size_t>(c - run)));
    out += entity;
    run = c + 1;
  }
  AppendUtf8(out, std::u16string_view(run, static_cast<std::size_t>(end - run)));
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

void CProfileParser::WriteElement(IXmlObject* node, bool isRoot) {
  const int depth = node->GetDepth();
  const std::size_t indent = static_cast<std::size_t>(depth > 0 ? depth : 0) * 2;
  // A CXmlObject's strings are read where they are; another node's are copied out.
  const CXmlObject* own = dynamic_cast<const CXmlObject*>(node);
  std::u16string nameCopy;
  if (own == nullptr) nameCopy = node->GetName();
  const std::u16string_view name = own != nullptr ? own->NameView() : std::u16string_view(nameCopy);
  output_.append(indent, ' ');
  output_ += '<';
  AppendUtf8(output_, name);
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
    output_ += ' ';
    AppendUtf8(output_, attributeName);
    output_ += "=\"";
    AppendEscapedXml(output_, attributeValue);
    output_ += '"';
  }

  const int children = node->GetChildCount();
  if (children == 0) {
    std::u16string textCopy;
    if (own == nullptr) textCopy = node->GetText();
    const std::u16string_view text = own != nullptr ? own->TextView() : std::u16string_view(textCopy);
    if (!text.empty()) {
      output_ += '>';
      AppendEscapedXml(output_, text);
      output_ += "</";
      AppendUtf8(output_, name);
      output_ += ">\n";
    } else if (!isRoot) {
      output_ += " />\n";
    } else {
      output_ += " >\n";
      output_.append(indent, ' ');
      output_ += "</";
      AppendUtf8(output_, name);
      output_ += ">\n";
    }
    return;
  }

  output_ += ">\n";
  for (int i = 0; i < children; ++i) {
    IXmlObject* child = node->GetChild(i);
    if (child != nullptr) WriteElement(child, false);
  }
  output_.append(indent, ' ');
  output_ += "</";
  AppendUtf8(output_, name);
  output_ += ">\n";
}

int CProfileParser::Save(LPCWSTR path, IXmlObject* root) {
  if (root == nullptr) return 0;
  HANDLE file = CreateFileW(path != nullptr ? path : u"", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;

  int result = 1;
  output_.clear();
  try {
    // The text is written as UTF-8 as it is made.
    WriteElement(root, true);
    DWORD written = 0;
    if (!output_.empty() &&
        (!WriteFile(file, output_.data(), static_cast<DWORD>(output_.size()), &written, nullptr) ||
         written != output_.size())) {
      result = 0;
    }
  } catch (const std::bad_alloc&) {
    result = 0;
  }
  // The buffer keeps its room for the next save (a settings file is saved again and
  // again while the panel runs), unless the document was a large one.
  output_.clear();
  if (output_.capacity() > kKeptBufferBytes) output_.shrink_to_fit();
  if (!CloseHandle(file)) result = 0;
  return result;
}
