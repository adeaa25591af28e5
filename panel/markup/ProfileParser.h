// Reads an XML file into a tree of IXmlObject nodes and writes a tree back.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "XmlObject.h"
#include "XmlReader.h"

class IProfileParserListener {
 public:
  // A new node for an element; the parser names and fills it. The element name is
  // given for information only.
  virtual IXmlObject* CreateNode(LPCWSTR elementName) = 0;
  // The finished tree; the listener owns it from then on and must Release it.
  virtual void OnLoaded(IXmlObject* root) = 0;
  virtual void OnError(std::u16string message) = 0;

 protected:
  ~IProfileParserListener() = default;
};

class IProfileParser {
 public:
  // 1 when the file was read and its tree handed to OnLoaded; else OnError and 0.
  virtual int Load(LPCWSTR path) = 0;
  // Writes the tree under `root` to a new file beside `path` and renames it over the
  // old one; 1 when that was done. 0 when no root is given or any step failed (traced,
  // the cause left in GetLastError): the old file is then as it was.
  virtual int Save(LPCWSTR path, IXmlObject* root) = 0;
  virtual void Release() = 0;

 protected:
  ~IProfileParser() = default;
};

class CProfileParser final : public IProfileParser {
 public:
  // A new parser reporting to `listener` (not owned), or null when memory is short.
  static IProfileParser* Create(IProfileParserListener* listener);

  int Load(LPCWSTR path) override;
  int Save(LPCWSTR path, IXmlObject* root) override;
  void Release() override;

 private:
  explicit CProfileParser(IProfileParserListener* listener) : listener_(listener) {}
  ~CProfileParser() = default;

  void WriteElement(IXmlObject* node, bool isRoot);
  // Room for `bytes` more at the end of the document: where they go.
  char* Room(std::size_t bytes) {
    // Never the empty buffer's null pointer, even for no bytes (a root at depth 0
    // asks for no indent before anything was written).
    if (output_.size() - length_ < bytes || output_.empty()) Grow(bytes);
    return output_.data() + length_;
  }
  void Grow(std::size_t bytes);
  void Put(std::string_view ascii) {
    std::memcpy(Room(ascii.size()), ascii.data(), ascii.size());
    length_ += ascii.size();
  }
  void PutIndent(std::size_t spaces);
  // As UTF-8; escaped with the five named entities.
  void PutName(std::u16string_view name);
  void PutEscaped(std::u16string_view text);

  // What the buffer may keep between saves; beyond it its storage is freed.
  static constexpr std::size_t kKeptBufferBytes = 256 * 1024;

  IProfileParserListener* listener_;
  // The document being saved, as UTF-8: its first `length_` bytes (none between
  // calls); the rest is room.
  std::vector<char> output_;
  std::size_t length_ = 0;
  // An attribute of a node that is no CXmlObject, copied out.
  std::u16string attributeName_;
  std::u16string attributeValue_;
};

// Builds the node tree of a loaded document through `listener`'s CreateNode: names,
// non-blank texts and attributes in document order, children appended and closed
// with EndElement (not the root). Null when the document holds no element or the
// root cannot be created; a child that cannot be created is left out with its
// subtree. Nodes the listener makes as CXmlObject come from one arena per call (see
// XmlObject.h), freed when the tree is released.
IXmlObject* BuildProfileTree(const XmlDocument& doc, IProfileParserListener& listener);

// A text is blank when it holds only tabs, line feeds and carriage returns.
bool IsBlankXmlText(LPCWSTR text);

// The writer's text of values and texts: `text` appended to `out` as UTF-8 (a lone
// surrogate as U+FFFD, as WideCharToMultiByte gives it) with the five named entities.
void AppendEscapedXml(std::string& out, std::u16string_view text);
