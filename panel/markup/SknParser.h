// The SKN markup parser with its style dictionaries (see ISknParser.h).
//
// Style dictionary files. The top file ("DesignDictResource.skn") has the root
// "ResourceDictionary.MergedDictionaries"; each child of it that has an attribute
// names a merged dictionary file in the value of its first attribute (the name is
// not examined). A source whose second character is a colon is a drive path and is
// used as written; any other source is put directly behind the base folder. Merging
// goes one level deep, sources that cannot be read are skipped, and only the merged
// dictionaries are kept: the top file's tree is released once its sources are read.
//
// A merged dictionary's root name selects the element types it serves: it serves a
// tag when the tag is a substring of the root name (case-sensitive). Its children:
//   <Setter Property="Width" Value="60" />   exactly these two attributes in this
//                                            order; together the dictionary's type
//                                            style
//   <Style Key="Big"> <Setter .../> </Style> a named style; the key is the value of
//                                            its first attribute
// Anything else, and a Setter of another form, is ignored.
//
// An element's type style comes from the first dictionary in load order that serves
// its tag, even when that one holds no Setter; a named style is the first Style with
// the key among all dictionaries serving the tag, in load order.
//
// The dictionaries are kept as the listener's IXmlObject trees, and beside each an
// index of its setters and styles read from the tree once at load, so that styling
// an element copies no string out of a tree; which dictionaries serve a tag is found
// once per tag. The trees are not changed after load.
//
// Nesting: a markup file's elements are walked recursively, one level per level of
// nesting; the XML reader refuses documents nested deeper than kXmlMaxDepth, so such
// a file fails to load like any malformed one. A file parsed while an element of
// another is created (an embed) goes on counting from that element's level: all
// together nest at most kSknMaxNesting levels, deeper elements are skipped with their
// subtrees and a trace, so no load needs more stack than one deep file does.
//
// Failures are traced with OutputDebugString ("CSknParser::<operation>: <why>") and
// kept as the parser's last error; the parser catches nothing from its listener or
// its nodes, but frees what it made before an exception leaves it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ISknParser.h"
#include "XmlObject.h"
#include "XmlReader.h"

// The deepest element nesting of one load, embedded files included.
constexpr UINT32 kSknMaxNesting = kXmlMaxDepth;

class CSknParser final : public ISknParser {
 public:
  // A new parser reporting to `listener` (not owned), or null when memory is short
  // or no listener is given.
  static CSknParser* Create(ISknParserListener* listener);

  ISknObject* ParseFile(LPCWSTR path, ISknObject* parent, const RECT* placement) override;
  int LoadDictionary(LPCWSTR path) override;
  void Release() override;
  void SetBaseFolder(LPCWSTR folder) override;

  // Why the last ParseFile or LoadDictionary failed, or the last dictionary source
  // it skipped; empty when it had nothing to say.
  const std::u16string& LastError() const { return lastError_; }

 private:
  // The strings of an index are kept one after another, each terminated, in one
  // buffer of their dictionary's, and named by their offsets in it: a dictionary's
  // index is a few blocks, not two strings per setter.
  struct Setter {
    UINT32 property;
    UINT32 value;
  };
  struct NamedStyle {
    UINT32 key;
    UINT32 keyLength;
    // The style's setters: `count` of the dictionary's styleSetters from `first` on.
    UINT32 first;
    UINT32 count;
  };
  // One merged dictionary: its tree (owned) and the index read from it.
  struct Dictionary {
    ~Dictionary();
    LPCWSTR String(UINT32 offset) const { return strings.data() + offset; }
    IXmlObject* tree = nullptr;
    std::u16string name;
    std::u16string strings;
    std::vector<Setter> typeStyle;
    std::vector<Setter> styleSetters;
    std::vector<NamedStyle> styles;
  };

  // The dictionaries that serve one type word, found once per word and kept until
  // another dictionary is loaded.
  struct TypeWord {
    // The first of them: the word's type style.
    const Dictionary* typeStyle = nullptr;
    // All of them in load order: where the word's named styles are looked up.
    std::vector<const Dictionary*> serving;
  };
  struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view word) const { return std::hash<std::u16string_view>{}(word); }
  };

  explicit CSknParser(ISknParserListener* listener) : listener_(listener) {}
  ~CSknParser() = default;

  std::u16string ResolvePath(const std::u16string& path) const;
  // The dictionary tree of a loaded document, or null when the listener gives no
  // root node; texts are not kept.
  IXmlObject* BuildXmlTree(const XmlDocument& doc);
  void BuildChildren(const XmlNode& from, IXmlObject* to);
  void CollectMergedDictionaries(IXmlObject* root);
  void LoadMergedDictionary(const std::u16string& path);
  // Takes `tree` over (releasing it if indexing fails) and appends it.
  void AppendDictionary(IXmlObject* tree);

  const TypeWord& Serving(LPCWSTR typeWord);
  void ApplyTypeStyle(ISknObject* element, LPCWSTR typeWord);
  // The style and the dictionary that holds it, or null.
  const NamedStyle* FindStyle(LPCWSTR typeWord, LPCWSTR key, const Dictionary** holder);
  void ApplyNamedStyle(ISknObject* element, const XmlNode& node, LPCWSTR typeWord, LPCWSTR key);
  // An element's own attributes in document order; with a placement, Left and Top
  // are offsets from its corner.
  void ApplyAttributes(ISknObject* element, const XmlNode& node, LPCWSTR tag, const RECT* placement);
  void ParseChildren(const XmlNode& node, ISknObject* parent);

  void Report(LPCWSTR operation, const std::u16string& why);

  ISknParserListener* listener_;
  // Sources named by the dictionary being loaded; empty between loads.
  std::vector<std::u16string> sources_;
  // In load order. Held by pointer so that a listener call made while the parser
  // walks them cannot move them.
  std::vector<std::unique_ptr<Dictionary>> dictionaries_;
  std::unordered_map<std::u16string, TypeWord, WordHash, std::equal_to<>> typeWords_;
  // The last two words found, with their entries of typeWords_ (which stay where
  // they are until it is cleared): a walk asks for "Control" and for each element's
  // tag, the tag again for its named style, so most questions are answered here
  // without hashing the word. `recentHit_` is the slot answered last; a word found
  // in the map replaces the other one.
  struct RecentWord {
    std::u16string_view word;
    const TypeWord* serving = nullptr;
  };
  RecentWord recent_[2];
  int recentHit_ = 0;
  std::u16string baseFolder_;
  std::u16string lastError_;
  // The walk's current element level, across the files parsed inside one another.
  UINT32 nesting_ = 0;
};
