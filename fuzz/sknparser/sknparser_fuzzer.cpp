// Feeds arbitrary markup and style dictionaries through the SKN parser with a
// listener that records every call, refuses some tags and can fail a chosen call,
// and checks that every element and dictionary node is freed afterwards.
//
// Input: one mode byte, then up to three parts separated by NUL bytes: the top
// dictionary file, a merged dictionary "dict.skn" and the markup file "markup.skn".
// An empty top part stands for a top file that merges dict.skn and markup.skn.
// Mode bit 0: the markup is placed at a rectangle (else parsed into a wrapper);
// bits 1-2: 1 fails the n-th element call, 2 the n-th dictionary node, with n from
// bits 3-7.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ISknParser.h"
#include "SknParser.h"
#include "XmlObject.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int gLiveElements = 0;
int gLiveNodes = 0;

class Element final : public ISknObject {
 public:
  // The element operations the parser does not use.
  int SetAttribute(LPCWSTR, LPCWSTR) override { return 0; }
  void Complete() override {}
  std::u16string GetTypeName() override { return std::u16string(); }
  void SetId(int) override {}
  void SetParent(ISknObject*) override {}
  IxSkinObject* GetSkinObject() override { return nullptr; }
  ISknObject* GetParent() override { return nullptr; }
  SIZE GetSize() override { return SIZE{0, 0}; }
  explicit Element(Element* parent) : parent_(parent) {
    if (parent_ != nullptr) parent_->children_.push_back(this);
    ++gLiveElements;
  }
  ~Element() { --gLiveElements; }
  int CreateControl() override {
    Check(!created_);
    created_ = true;
    return 0;
  }
  void Release() override {
    if (parent_ != nullptr) {
      auto& siblings = parent_->children_;
      for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (*it == this) {
          siblings.erase(it);
          break;
        }
      }
    }
    while (!children_.empty()) children_.back()->Release();
    delete this;
  }
  std::size_t properties = 0;
  int ended = 0;

 private:
  Element* parent_;
  std::vector<Element*> children_;
  bool created_ = false;
};

class Node : public CXmlObject {
 public:
  Node() { ++gLiveNodes; }

 protected:
  ~Node() override { --gLiveNodes; }
};

struct Failure : std::runtime_error {
  Failure() : std::runtime_error("listener failed") {}
};

class Listener : public ISknParserListener {
 public:
  ISknObject* CreateElement(LPCWSTR tag, ISknObject* parent) override {
    Step();
    // Like the controller: tags it does not know give no element.
    if (tag[0] == 0 || (tag[0] >= 'a' && tag[0] <= 'z') || wcscmp(tag, u"Window") == 0 || wcscmp(tag, u"Dialog") == 0)
      return nullptr;
    return new Element(static_cast<Element*>(parent));
  }
  int SetElementAttribute(ISknObject* element, LPCWSTR name, LPCWSTR value) override {
    Step();
    Check(element != nullptr && name != nullptr && value != nullptr);
    ++static_cast<Element*>(element)->properties;
    return 1;
  }
  void EndElementAttributes(ISknObject* element) override {
    Step();
    Check(element != nullptr);
  }
  void EndElement(ISknObject* element) override {
    Step();
    Check(element != nullptr);
    ++static_cast<Element*>(element)->ended;
  }
  IXmlObject* CreateXmlNode(LPCWSTR) override {
    if (++nodeCalls == failNodeAt) throw Failure();
    return new Node;
  }

  int failAt = 0;
  int calls = 0;
  int failNodeAt = 0;
  int nodeCalls = 0;

 private:
  void Step() {
    if (++calls == failAt) throw Failure();
  }
};

// The scratch folder of this process. The exit handler that removes it may run
// after static strings are destroyed, so it keeps a copy of its own.
char gFolderCopy[4096];

const std::string& Folder() {
  static const std::string path = [] {
    const auto p = std::filesystem::temp_directory_path() / ("varen-sknparser-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    const std::string text = p.string();
    if (text.size() < sizeof gFolderCopy) {
      text.copy(gFolderCopy, text.size());
      // libFuzzer ends its runs through exit(): the folder goes with the process.
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gFolderCopy, ignored);
      });
    }
    return text;
  }();
  return path;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Rewrites a file only when its content changed: mutations mostly touch one part.
void WriteFile(const std::string& name, const std::string& bytes) {
  static std::map<std::string, std::string> written;
  auto it = written.find(name);
  if (it != written.end() && it->second == bytes) return;
  std::ofstream(Folder() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
  written[name] = bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::string> parts(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 3) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  parts.resize(3);
  if (parts[0].empty()) {
    parts[0] =
        "<ResourceDictionary.MergedDictionaries><D Source=\"dict.skn\" /><D Source=\"markup.skn\" />"
        "</ResourceDictionary.MergedDictionaries>";
  }
  WriteFile("top.skn", parts[0]);
  WriteFile("dict.skn", parts[1]);
  WriteFile("markup.skn", parts[2]);

  Listener listener;
  const int failure = (mode >> 1) & 3;
  const int n = (mode >> 3) + 1;
  CSknParser* parser = CSknParser::Create(&listener);
  Check(parser != nullptr);
  parser->SetBaseFolder(Wide(Folder() + "/").c_str());

  if (failure == 2) listener.failNodeAt = n;
  try {
    parser->LoadDictionary(Wide(Folder() + "/top.skn").c_str());
  } catch (const Failure&) {
    Check(failure == 2);
  }

  if (failure == 1) listener.failAt = n;
  const bool placed = (mode & 1) != 0;
  const RECT placement{3, 4, 203, 104};
  Element* wrapper = new Element(nullptr);
  try {
    ISknObject* root =
        parser->ParseFile(Wide(Folder() + "/markup.skn").c_str(), wrapper, placed ? &placement : nullptr);
    if (root != nullptr) {
      Check(static_cast<Element*>(root)->ended == 1);
      Check(placed ? root != wrapper : root == wrapper);
      if (placed) root->Release();
    } else {
      Check(!parser->LastError().empty());
    }
  } catch (const Failure&) {
    Check(failure == 1);
  }
  wrapper->Release();
  Check(gLiveElements == 0);
  parser->Release();
  Check(gLiveNodes == 0);
  return 0;
}
