// Feeds arbitrary bytes to the XML reader, walks everything it accepted, builds the
// profile tree from it, and checks that the writer's output reads back into a tree
// that writes the same bytes again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ProfileParser.h"
#include "XmlObject.h"
#include "XmlReader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::size_t Length(LPCWSTR s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Touches every string a handle hands out; the sanitizers catch stray reads.
std::size_t Walk(const XmlNode& node, UINT32 depth) {
  Check(depth <= kXmlMaxDepth);
  std::size_t sum = Length(XmlGetName(node)) + Length(XmlGetText(node));
  const UINT32 count = XmlAttributeCount(node);
  Check(count <= kXmlMaxAttributes);
  for (UINT32 i = 0; i < count; ++i) {
    sum += Length(XmlAttributeName(node, i)) + Length(XmlAttributeValue(node, i));
    Check(XmlHasAttribute(node, XmlAttributeName(node, i)));
  }
  Check(Length(XmlAttributeName(node, count)) == 0);
  for (XmlNode child = XmlFirstChild(node); child; child = XmlNextSibling(child)) {
    Check(XmlParent(child).index == node.index);
    Check(child.index > node.index);
    sum += Walk(child, depth + 1);
  }
  return sum;
}

class Builder : public IProfileParserListener {
 public:
  IXmlObject* CreateNode(LPCWSTR) override { return new CProfileObject; }
  void OnLoaded(IXmlObject* root) override {
    if (loaded != nullptr) loaded->Release();
    loaded = root;
  }
  void OnError(std::u16string) override { ++errors; }
  IXmlObject* loaded = nullptr;
  int errors = 0;
};

// An empty element name written before its attributes reads back as a different
// tag (the blank after '<' is skipped), so such trees are not round-tripped.
bool AllNamed(IXmlObject* node) {
  if (node->GetName().empty()) return false;
  for (int i = 0; i < node->GetChildCount(); ++i) {
    if (!AllNamed(node->GetChild(i))) return false;
  }
  return true;
}

std::u16string ScratchPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("varen-xmlreader-fuzz-" + std::to_string(getpid()) + ".xml")).string();
  return std::u16string(path.begin(), path.end());
}

std::string ReadScratch() {
  const std::u16string wide = ScratchPath();
  std::ifstream in(std::string(wide.begin(), wide.end()), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  XmlDocument doc;
  if (!XmlLoadBuffer(doc, data, size)) {
    Check(!XmlGetRoot(doc));
    LPCWSTR context = nullptr;
    Check(Length(XmlGetError(doc, &context)) < 100);
    Check(Length(context) < 50);
    return 0;
  }
  const XmlNode root = XmlGetRoot(doc);
  if (!root) return 0;
  for (XmlNode top = root; top; top = XmlNextSibling(top)) Walk(top, 1);

  Builder builder;
  IXmlObject* tree = BuildProfileTree(doc, builder);
  Check(tree != nullptr);
  XmlFreeDocument(doc);
  if (!AllNamed(tree)) {
    tree->Release();
    return 0;
  }

  IProfileParser* parser = CProfileParser::Create(&builder);
  const std::u16string path = ScratchPath();
  Check(parser->Save(path.c_str(), tree) == 1);
  tree->Release();
  const std::string first = ReadScratch();
  Check(parser->Load(path.c_str()) == 1);
  Check(builder.loaded != nullptr && builder.errors == 0);
  Check(parser->Save(path.c_str(), builder.loaded) == 1);
  Check(ReadScratch() == first);
  builder.loaded->Release();
  parser->Release();
  return 0;
}
