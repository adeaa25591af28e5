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

void AppendEscapedXml(std::u16string& out, const std::u16string& text) {
  for (WCHAR c : text) {
    switch (c) {
      case '&': out += u"&amp;"; break;
      case '<': out += u"&lt;"; break;
      case '>': out += u"&gt;"; break;
      case '"': out += u"&quot;"; break;
      case '\'': out += u"&apos;"; break;
      default: out += c; break;
    }
  }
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
  output_.append(static_cast<std::size_t>(depth > 0 ? depth : 0) * 2, u' ');
  const std::u16string name = node->GetName();
  output_ += u'<';
  output_ += name;
  const int attributes = node->GetAttributeCount();
  std::u16string attributeName;
  std::u16string attributeValue;
  for (int i = 0; i < attributes; ++i) {
    if (!node->GetAttributeAt(attributeName, attributeValue, i)) continue;
    output_ += u' ';
    output_ += attributeName;
    output_ += u"=\"";
    AppendEscapedXml(output_, attributeValue);
    output_ += u'"';
  }

  const int children = node->GetChildCount();
  if (children == 0) {
    const std::u16string text = node->GetText();
    if (!text.empty()) {
      output_ += u'>';
      AppendEscapedXml(output_, text);
      output_ += u"</";
      output_ += name;
      output_ += u">\n";
    } else if (!isRoot) {
      output_ += u" />\n";
    } else {
      output_ += u" >\n";
      output_.append(static_cast<std::size_t>(depth > 0 ? depth : 0) * 2, u' ');
      output_ += u"</";
      output_ += name;
      output_ += u">\n";
    }
    return;
  }

  output_ += u">\n";
  for (int i = 0; i < children; ++i) {
    IXmlObject* child = node->GetChild(i);
    if (child != nullptr) WriteElement(child, false);
  }
  output_.append(static_cast<std::size_t>(depth > 0 ? depth : 0) * 2, u' ');
  output_ += u"</";
  output_ += name;
  output_ += u">\n";
}

int CProfileParser::Save(LPCWSTR path, IXmlObject* root) {
  if (root == nullptr) return 0;
  HANDLE file = CreateFileW(path != nullptr ? path : u"", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;

  int result = 1;
  output_.clear();
  try {
    WriteElement(root, true);
    std::string bytes;
    if (!output_.empty()) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, output_.data(), static_cast<int>(output_.size()), nullptr, 0,
                                           nullptr, nullptr);
      if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, output_.data(), static_cast<int>(output_.size()), bytes.data(), size, nullptr,
                            nullptr);
      }
    }
    DWORD written = 0;
    if (!bytes.empty() &&
        (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written != bytes.size())) {
      result = 0;
    }
  } catch (const std::bad_alloc&) {
    result = 0;
  }
  output_.clear();
  output_.shrink_to_fit();
  if (!CloseHandle(file)) result = 0;
  return result;
}
