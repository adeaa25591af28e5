#include "SknParser.h"

#include <windows.h>

#include <cstdint>
#include <limits>
#include <new>
#include <string_view>

namespace {

constexpr WCHAR kMergedDictionariesRoot[] = u"ResourceDictionary.MergedDictionaries";

struct TreeRelease {
  void operator()(IXmlObject* node) const { node->Release(); }
};
using TreeHolder = std::unique_ptr<IXmlObject, TreeRelease>;

bool SameParserText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

// Markup integers are clamped to 32 bits, never wrapped.
std::u16string Decimal(std::int64_t value) {
  constexpr std::int64_t kLow = std::numeric_limits<INT32>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<INT32>::max();
  if (value < kLow) value = kLow;
  if (value > kHigh) value = kHigh;
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The reader's message for a failed load, with the limit it passed or the text where
// it stopped.
std::u16string ReaderError(const XmlDocument& doc) { return XmlDescribeError(doc); }

}  // namespace

ISknParser* CreateSknParser(ISknParserListener* listener) { return CSknParser::Create(listener); }

CSknParser* CSknParser::Create(ISknParserListener* listener) {
  if (listener == nullptr) return nullptr;
  return new (std::nothrow) CSknParser(listener);
}

CSknParser::Dictionary::~Dictionary() {
  if (tree != nullptr) tree->Release();
}

void CSknParser::Release() { delete this; }

void CSknParser::SetBaseFolder(LPCWSTR folder) { baseFolder_ = folder != nullptr ? folder : u""; }

void CSknParser::Report(LPCWSTR operation, const std::u16string& why) {
  lastError_ = why;
  OutputDebugStringW((u"CSknParser::" + std::u16string(operation) + u": " + why + u"\n").c_str());
}

std::u16string CSknParser::ResolvePath(const std::u16string& path) const {
  if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
  return baseFolder_ + path;
}

// ---- Dictionaries ----------------------------------------------------------------

IXmlObject* CSknParser::BuildXmlTree(const XmlDocument& doc) {
  const XmlNode root = XmlGetRoot(doc);
  if (!root) return nullptr;
  // The tree's nodes share one arena when the listener makes them as CXmlObject, and
  // refer to their strings in the document's text, which the arena keeps.
  XmlNodeArena::Scope storage(static_cast<std::size_t>(doc.nodeCount) * 256);
  XmlNodeArena::Current()->ShareText(doc.text, doc.textLength);
  LPCWSTR name = XmlGetName(root);
  TreeHolder node(listener_->CreateXmlNode(name));
  if (!node) return nullptr;
  node->SetName(name, nullptr);
  SetAttributesOf(root, node.get());
  BuildChildren(root, node.get());
  return node.release();
}

void CSknParser::BuildChildren(const XmlNode& from, IXmlObject* to) {
  ReserveChildrenOf(from, to);
  const XmlDocument& doc = *from.document;
  XmlNode child;
  child.document = &doc;
  for (UINT32 index = doc.nodes[from.index].firstChild; index != 0; index = doc.nodes[index].nextSibling) {
    child.index = index;
    LPCWSTR name = XmlGetName(child);
    TreeHolder node(listener_->CreateXmlNode(name));
    // A node the listener cannot make is left out with its subtree.
    if (!node) continue;
    node->SetName(name, to);
    SetAttributesOf(child, node.get());
    // The parent owns the node once it has taken it.
    to->AddChild(node.get());
    IXmlObject* added = node.release();
    // Bounded by the reader's depth limit.
    BuildChildren(child, added);
    added->EndElement();
  }
}

void CSknParser::CollectMergedDictionaries(IXmlObject* root) {
  if (root->GetName() != kMergedDictionariesRoot) return;
  std::u16string name;
  std::u16string value;
  const int count = root->GetChildCount();
  for (int i = 0; i < count; ++i) {
    IXmlObject* child = root->GetChild(i);
    if (child != nullptr && child->GetAttributeAt(name, value, 0)) sources_.push_back(value);
  }
}

void CSknParser::LoadMergedDictionary(const std::u16string& path) {
  XmlDocument doc;
  if (!XmlLoadFile(doc, path.c_str())) {
    Report(u"LoadMergedDictionary", path + u": " + ReaderError(doc) + u"; skipped");
    return;
  }
  IXmlObject* tree = BuildXmlTree(doc);
  if (tree == nullptr) {
    Report(u"LoadMergedDictionary", path + u": holds no element; skipped");
    return;
  }
  AppendDictionary(tree);
}

void CSknParser::AppendDictionary(IXmlObject* tree) {
  auto dictionary = std::make_unique<Dictionary>();
  dictionary->tree = tree;
  std::u16string& strings = dictionary->strings;
  auto keep = [&strings](const std::u16string& s) {
    const UINT32 offset = static_cast<UINT32>(strings.size());
    strings.append(s).push_back(u'\0');
    return offset;
  };

  // A Setter has exactly the attributes Property and Value, in this order. The
  // strings are read into these and kept from there, so reading a setter allocates
  // nothing once they have grown (they start with room for most). The index's own
  // blocks start with room for a dictionary of the tree's children.
  std::u16string name;
  std::u16string property;
  std::u16string value;
  name.reserve(31);
  property.reserve(31);
  value.reserve(63);
  auto readSetter = [&](IXmlObject* node, Setter& setter) {
    if (!(node->GetName() == u"Setter" && node->GetAttributeCount() == 2 &&
          node->GetAttributeAt(name, property, 0) && name == u"Property" &&
          node->GetAttributeAt(name, value, 1) && name == u"Value")) {
      return false;
    }
    setter.property = keep(property);
    setter.value = keep(value);
    return true;
  };

  dictionary->name = tree->GetName();
  Setter setter{};
  const int count = tree->GetChildCount();
  if (count > 0) {
    const std::size_t children = static_cast<std::size_t>(count);
    strings.reserve(children * 64);
    dictionary->typeStyle.reserve(children);
    dictionary->styles.reserve(children);
    dictionary->styleSetters.reserve(children * 4);
  }
  for (int i = 0; i < count; ++i) {
    IXmlObject* child = tree->GetChild(i);
    if (child == nullptr) continue;
    if (readSetter(child, setter)) {
      dictionary->typeStyle.push_back(setter);
      continue;
    }
    // A Style without attributes has no key and is never found.
    if (child->GetName() != u"Style" || !child->GetAttributeAt(name, value, 0)) continue;
    NamedStyle style{keep(value), static_cast<UINT32>(value.size()),
                     static_cast<UINT32>(dictionary->styleSetters.size()), 0};
    const int setters = child->GetChildCount();
    for (int k = 0; k < setters; ++k) {
      IXmlObject* item = child->GetChild(k);
      if (item != nullptr && readSetter(item, setter)) {
        dictionary->styleSetters.push_back(setter);
        ++style.count;
      }
    }
    dictionary->styles.push_back(style);
  }
  dictionaries_.push_back(std::move(dictionary));
  typeWords_.clear();
  recent_[0] = RecentWord{};
  recent_[1] = RecentWord{};
}

int CSknParser::LoadDictionary(LPCWSTR path) {
  lastError_.clear();
  const std::u16string file = path != nullptr ? path : u"";
  // The source list is empty between loads, however this one ends.
  struct ClearSources {
    std::vector<std::u16string>& sources;
    ~ClearSources() { sources.clear(); }
  } clear{sources_};

  TreeHolder top;
  {
    XmlDocument doc;
    if (!XmlLoadFile(doc, file.c_str())) {
      Report(u"LoadDictionary", file + u": " + ReaderError(doc));
      return 0;
    }
    top.reset(BuildXmlTree(doc));
  }
  if (!top) {
    Report(u"LoadDictionary", file + u": holds no element");
    return 0;
  }
  CollectMergedDictionaries(top.get());
  for (const std::u16string& source : sources_) LoadMergedDictionary(ResolvePath(source));
  return 1;
}

// ---- Styles ----------------------------------------------------------------------

const CSknParser::TypeWord& CSknParser::Serving(LPCWSTR typeWord) {
  const std::u16string_view word(typeWord, XmlTextLength(typeWord));
  for (int i = 0; i < 2; ++i) {
    if (recent_[i].serving != nullptr && recent_[i].word == word) {
      recentHit_ = i;
      return *recent_[i].serving;
    }
  }
  auto it = typeWords_.find(word);
  if (it == typeWords_.end()) {
    TypeWord serving;
    for (const auto& dictionary : dictionaries_) {
      if (dictionary->name.find(word) != std::u16string::npos) serving.serving.push_back(dictionary.get());
    }
    if (!serving.serving.empty()) serving.typeStyle = serving.serving.front();
    it = typeWords_.emplace(std::u16string(word), std::move(serving)).first;
  }
  recentHit_ = 1 - recentHit_;
  recent_[recentHit_] = RecentWord{it->first, &it->second};
  return it->second;
}

void CSknParser::ApplyTypeStyle(ISknObject* element, LPCWSTR typeWord) {
  // Dictionaries stay where they are until the parser goes, even when a listener
  // call loads further ones (which forgets what serves each word).
  const Dictionary* dictionary = Serving(typeWord).typeStyle;
  if (dictionary == nullptr) return;
  for (const Setter& setter : dictionary->typeStyle) {
    listener_->SetElementAttribute(element, dictionary->String(setter.property), dictionary->String(setter.value));
  }
}

const CSknParser::NamedStyle* CSknParser::FindStyle(LPCWSTR typeWord, LPCWSTR key, const Dictionary** holder) {
  const std::u16string_view wanted(key, XmlTextLength(key));
  for (const Dictionary* dictionary : Serving(typeWord).serving) {
    for (const NamedStyle& style : dictionary->styles) {
      // The keys of a dictionary mostly share their beginning ("ButtonStyle3"): their
      // last letters tell most of them apart before the whole keys are compared.
      if (style.keyLength != wanted.size()) continue;
      const WCHAR* candidate = dictionary->String(style.key);
      if (!wanted.empty() && candidate[wanted.size() - 1] != wanted.back()) continue;
      if (std::u16string_view(candidate, style.keyLength) == wanted) {
        *holder = dictionary;
        return &style;
      }
    }
  }
  return nullptr;
}

void CSknParser::ApplyNamedStyle(ISknObject* element, const XmlNode& node, LPCWSTR typeWord, LPCWSTR key) {
  const Dictionary* dictionary = nullptr;
  const NamedStyle* style = FindStyle(typeWord, key, &dictionary);
  if (style == nullptr) return;
  // What the element sets itself, wherever in its tag, wins over its named style.
  for (UINT32 i = 0; i < style->count; ++i) {
    const Setter& setter = dictionary->styleSetters[style->first + i];
    LPCWSTR property = dictionary->String(setter.property);
    if (XmlHasAttribute(node, property)) continue;
    listener_->SetElementAttribute(element, property, dictionary->String(setter.value));
  }
}

// ---- Markup ----------------------------------------------------------------------

void CSknParser::ApplyAttributes(ISknObject* element, const XmlNode& node, LPCWSTR tag, const RECT* placement) {
  const UINT32 count = XmlAttributeCount(node);
  for (UINT32 i = 0; i < count; ++i) {
    LPCWSTR name = XmlAttributeName(node, i);
    LPCWSTR value = XmlAttributeValue(node, i);
    if (SameParserText(name, u"Style")) {
      ApplyNamedStyle(element, node, tag, value);
    } else if (placement != nullptr && SameParserText(name, u"Left")) {
      listener_->SetElementAttribute(element, u"Left", Decimal(std::int64_t{placement->left} + _wtoi(value)).c_str());
    } else if (placement != nullptr && SameParserText(name, u"Top")) {
      listener_->SetElementAttribute(element, u"Top", Decimal(std::int64_t{placement->top} + _wtoi(value)).c_str());
    } else {
      listener_->SetElementAttribute(element, name, value);
    }
  }
}

void CSknParser::ParseChildren(const XmlNode& node, ISknObject* parent) {
  // Files loaded while an element is created (embeds) continue the walk on this
  // parser, so the count spans all of them and bounds the stack the whole load takes.
  if (nesting_ >= kSknMaxNesting) {
    Report(u"ParseChildren", u"elements nested too deeply across embedded files; the deeper ones are skipped");
    return;
  }
  struct Level {
    explicit Level(UINT32& depth) : depth(depth) { ++depth; }
    ~Level() { --depth; }
    UINT32& depth;
  } level(nesting_);
  const XmlDocument& doc = *node.document;
  XmlNode child;
  child.document = &doc;
  for (UINT32 index = doc.nodes[node.index].firstChild; index != 0; index = doc.nodes[index].nextSibling) {
    child.index = index;
    LPCWSTR tag = XmlGetName(child);
    // The listener links the element to its parent, so releasing the file's root
    // releases it too. A tag it does not know is skipped with its subtree.
    ISknObject* element = listener_->CreateElement(tag, parent);
    if (element == nullptr) continue;
    ApplyTypeStyle(element, u"Control");
    ApplyTypeStyle(element, tag);
    ApplyAttributes(element, child, tag, nullptr);
    listener_->EndElementAttributes(element);
    ParseChildren(child, element);
  }
}

ISknObject* CSknParser::ParseFile(LPCWSTR path, ISknObject* parent, const RECT* placement) {
  lastError_.clear();
  const std::u16string file = path != nullptr ? path : u"";
  XmlDocument doc;
  if (!XmlLoadFile(doc, file.c_str())) {
    Report(u"ParseFile", file + u": " + ReaderError(doc));
    return nullptr;
  }
  const XmlNode root = XmlGetRoot(doc);
  if (!root) {
    Report(u"ParseFile", file + u": holds no element");
    return nullptr;
  }
  if (placement == nullptr && parent == nullptr) {
    Report(u"ParseFile", file + u": no element to parse into");
    return nullptr;
  }
  LPCWSTR tag = XmlGetName(root);
  ISknObject* element = parent;
  if (placement != nullptr) {
    element = listener_->CreateElement(tag, parent);
    if (element == nullptr) {
      Report(u"ParseFile", file + u": no element for the root tag \"" + tag + u"\"");
      return nullptr;
    }
  }
  try {
    ApplyTypeStyle(element, u"Control");
    ApplyTypeStyle(element, tag);
    if (placement != nullptr) {
      listener_->SetElementAttribute(element, u"Left", Decimal(placement->left).c_str());
      listener_->SetElementAttribute(element, u"Top", Decimal(placement->top).c_str());
      listener_->SetElementAttribute(element, u"Width",
                                     Decimal(std::int64_t{placement->right} - placement->left).c_str());
      listener_->SetElementAttribute(element, u"Height",
                                     Decimal(std::int64_t{placement->bottom} - placement->top).c_str());
    }
    ApplyAttributes(element, root, tag, placement);
    // A placed root is created by the parser itself; a root that the caller passed
    // in has its control already.
    if (placement != nullptr) element->CreateControl();
    ParseChildren(root, element);
    XmlFreeDocument(doc);
    listener_->EndElement(element);
  } catch (...) {
    // What was made below a placed root is linked to it; the caller's own element
    // (and what was linked into it) stays the caller's.
    if (placement != nullptr) element->Release();
    throw;
  }
  return element;
}
