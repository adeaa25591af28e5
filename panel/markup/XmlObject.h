// The general XML tree node of the control panel's data files (Profile.xml, profile
// files, language files) and of the markup's style dictionaries.
//
// Storage: a tree read from a file is made of thousands of small nodes, each with a
// name, a text, attribute pairs and a child list. While an XmlNodeArena::Scope is
// open on a thread (the tree builders open one per document), every node created
// there, and every string and list it ever holds, is carved out of that scope's
// arena instead of the heap; the arena goes when the last of its nodes is released.
// A builder that shares its document's text with the arena makes the nodes refer to
// the names, texts and values inside that text instead of copying them (a string
// replaced later gets storage of its own; the shared text is never written).
// Nodes made outside a scope (trees built by hand to be saved) use the heap. Either
// way a node is created with new and freed through Release only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "XmlReader.h"

// Shared storage of the nodes of one document: blocks handed out front to back and
// freed all at once. Counted: every node made in it holds a reference, and so does
// an open Scope. Nodes of one document are used by one thread at a time (the
// user-interface thread), so the count is not guarded.
class XmlNodeArena {
 public:
  XmlNodeArena(const XmlNodeArena&) = delete;
  XmlNodeArena& operator=(const XmlNodeArena&) = delete;

  // Makes new nodes of the calling thread come from a fresh arena while it is open;
  // `sizeHint` is the expected storage in bytes (the first block's size). Scopes
  // nest; closing one restores the arena that was current before.
  class Scope {
   public:
    explicit Scope(std::size_t sizeHint = 0);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    XmlNodeArena* arena_;
    XmlNodeArena* previous_;
  };

  // The arena of the calling thread's innermost open scope, or null.
  static XmlNodeArena* Current();

  // `size` bytes at a multiple of `alignment` (a power of two up to 16); throws
  // std::bad_alloc when no block can be had. Nothing is freed before the arena.
  void* Allocate(std::size_t size, std::size_t alignment) {
    const std::uintptr_t at = (next_ + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
    if (at + size > end_ || at < next_) return AllocateBlock(size, alignment);
    next_ = at + size;
    return reinterpret_cast<void*>(at);
  }
  // Lengthens the block at `p` of `size` bytes to `larger` bytes where it is: true
  // when it is the last block handed out and the rest of its arena block has room,
  // else false, and nothing changes.
  bool Extend(void* p, std::size_t size, std::size_t larger) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    if (at + size != next_ || larger < size || larger - size > end_ - next_) return false;
    next_ = at + larger;
    return true;
  }
  // A copy of the terminated string `s` in the arena; its length through `size`.
  WCHAR* CopyString(const WCHAR* s, std::size_t* size);
  // Keeps `text` (`length` characters and a terminator) for as long as the arena
  // lives, so that nodes may refer to terminated strings inside it.
  void ShareText(std::shared_ptr<const WCHAR[]> text, std::size_t length);
  // Whether `s` starts inside a shared text.
  bool IsShared(const WCHAR* s) const {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(s);
    for (const SharedText& t : shared_) {
      if (at >= t.begin && at < t.end) return true;
    }
    return false;
  }
  void AddRef() { ++references_; }
  void Release();

 private:
  struct Block;
  struct SharedText {
    std::shared_ptr<const WCHAR[]> text;
    std::uintptr_t begin;
    std::uintptr_t end;
  };

  explicit XmlNodeArena(std::size_t sizeHint);
  ~XmlNodeArena();
  void* AllocateBlock(std::size_t size, std::size_t alignment);

  Block* blocks_ = nullptr;
  std::uintptr_t next_ = 0;
  std::uintptr_t end_ = 0;
  std::size_t nextBlockSize_;
  std::size_t references_ = 1;
  std::vector<SharedText> shared_;
};

class IXmlObject {
 public:
  // Sets the name and the parent link from which the depth is counted; does not
  // attach the node to the parent. Returns 0.
  virtual int SetName(LPCWSTR name, IXmlObject* parent) = 0;
  // Releases every child (first to last), then frees the node. Returns 1.
  virtual int Release() = 0;
  // Appends `child`; the node owns it from then on. Returns 1.
  virtual int AddChild(IXmlObject* child) = 0;
  // Room for `count` more children, asked for by the tree builders before they add a
  // node's children, so that the child list is made once, beside the node. Changes
  // nothing else; a node may ignore it. Returns 1.
  virtual int ReserveChildren(UINT32 count);
  // Replaces the value of the attribute with exactly this name, else appends a
  // new pair. Returns 1.
  virtual int SetAttribute(LPCWSTR name, LPCWSTR value) = 0;
  // Sets the `count` pairs of a start tag read into `text` (see XmlAttributeRecord)
  // in order, as SetAttribute would one after another, without measuring them again.
  // Returns 1.
  virtual int SetAttributes(const WCHAR* text, const XmlAttributeRecord* pairs, UINT32 count);
  // Called by the tree builders once a node's children are complete. Returns 0.
  virtual int EndElement() = 0;
  virtual std::u16string GetName() = 0;
  virtual std::u16string GetText() = 0;
  // No text given: returns 0 and changes nothing; else sets it and returns 1.
  virtual int SetText(LPCWSTR text) = 0;
  virtual int GetChildCount() = 0;
  virtual IXmlObject* GetParent() = 0;
  // Ancestors reached through GetParent (0 for a root).
  virtual int GetDepth() = 0;
  // Throws std::out_of_range for an index outside the children.
  virtual IXmlObject* GetChild(int index) = 0;
  virtual int GetAttributeCount() = 0;
  // Copies the pair at `index` and returns 1; outside the pairs returns 0 and
  // leaves both strings as they were.
  virtual int GetAttributeAt(std::u16string& name, std::u16string& value, int index) = 0;
  // Copies the value of the first attribute named exactly `name` and returns 1;
  // else returns 0 and leaves `value` as it was.
  virtual int GetAttribute(LPCWSTR name, std::u16string& value) = 0;

 protected:
  // Nodes are freed through Release only.
  ~IXmlObject() = default;
};

// The attributes of the element `from` of a read document onto `to`, in order, as
// the load recorded them (nothing for an element without attributes).
void SetAttributesOf(const XmlNode& from, IXmlObject* to);
// Reserves room on `to` for the children of the element `from` of a read document.
void ReserveChildrenOf(const XmlNode& from, IXmlObject* to);

class CXmlObject : public IXmlObject {
 public:
  CXmlObject();
  CXmlObject(const CXmlObject&) = delete;
  CXmlObject& operator=(const CXmlObject&) = delete;

  // Nodes, of this class and of every class derived from it, come from the current
  // arena when a scope is open, else from the heap.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;

  int SetName(LPCWSTR name, IXmlObject* parent) override;
  int Release() override;
  int AddChild(IXmlObject* child) override;
  int ReserveChildren(UINT32 count) override;
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  int SetAttributes(const WCHAR* text, const XmlAttributeRecord* pairs, UINT32 count) override;
  int EndElement() override;
  std::u16string GetName() override;
  std::u16string GetText() override;
  int SetText(LPCWSTR text) override;
  int GetChildCount() override;
  IXmlObject* GetParent() override;
  int GetDepth() override;
  IXmlObject* GetChild(int index) override;
  int GetAttributeCount() override;
  int GetAttributeAt(std::u16string& name, std::u16string& value, int index) override;
  int GetAttribute(LPCWSTR name, std::u16string& value) override;

  // The node's strings where they are, for readers that would only copy them again
  // (the profile writer); valid until the node changes. `index` < GetAttributeCount().
  std::u16string_view NameView() const { return {name_.data, name_.size}; }
  std::u16string_view TextView() const { return {text_.data, text_.size}; }
  std::u16string_view AttributeNameView(UINT32 index) const {
    return {attributes_[index].name.data, attributes_[index].name.size};
  }
  std::u16string_view AttributeValueView(UINT32 index) const {
    return {attributes_[index].value.data, attributes_[index].value.size};
  }

 protected:
  virtual ~CXmlObject();

 private:
  // A string of the node's own storage, terminated; never null. `capacity`
  // characters (and the terminator) fit where it is, so a value that is replaced
  // again and again (settings written back while the panel runs) reuses its room
  // instead of growing the arena. A string inside the arena's shared text has
  // capacity 0: it is read there and never written.
  struct Text {
    WCHAR* data;
    UINT32 size;
    UINT32 capacity;
  };
  struct Attribute {
    Text name;
    Text value;
  };

  static bool SameName(const Text& text, LPCWSTR name, std::size_t size);
  void* Allocate(std::size_t size, std::size_t alignment);
  void Free(void* p);
  Text Copy(LPCWSTR s);
  // `s` of `size` characters (measured by the caller).
  Text Copy(LPCWSTR s, std::size_t size);
  // `s` of `size` characters inside the arena's shared text, read where it stands.
  static Text SharedText(const WCHAR* s, UINT32 size);
  void Replace(Text& text, LPCWSTR s);
  // Makes room for one more entry in an array of `count` with `capacity`.
  // `first`: the capacity of a new array.
  template <typename T>
  void Grow(T*& items, UINT32 count, UINT32& capacity, UINT32 first);
  // Makes room for `wanted` entries in an array of `count` with `capacity`.
  template <typename T>
  void Reserve(T*& items, UINT32 count, UINT32& capacity, UINT32 wanted);
  // Appends a pair, or replaces the value of the pair of the same name.
  void PutAttribute(LPCWSTR name, std::size_t nameSize, LPCWSTR value, std::size_t valueSize);

  // Where the node's storage comes from; null: the heap.
  XmlNodeArena* arena_;
  Text name_;
  Text text_;
  IXmlObject* parent_ = nullptr;
  IXmlObject** children_ = nullptr;
  UINT32 childCount_ = 0;
  UINT32 childCapacity_ = 0;
  Attribute* attributes_ = nullptr;
  UINT32 attributeCount_ = 0;
  UINT32 attributeCapacity_ = 0;
};

// The node of profile, Profile.xml and language trees.
class CProfileObject : public CXmlObject {
 public:
  int EndElement() override;

 protected:
  ~CProfileObject() override = default;
};
