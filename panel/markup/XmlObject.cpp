#include "XmlObject.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "XmlReader.h"

namespace {

thread_local XmlNodeArena* tCurrentArena = nullptr;

// Every node block starts with the arena it came from (null: the heap), so that
// deleting it after its destructor has run still knows where it belongs. The header
// keeps the node at the alignment operator new guarantees.
struct alignas(16) NodeHeader {
  XmlNodeArena* arena;
};

// The first block of an arena when the caller gives no size. The first block takes
// the caller's estimate; a further block starts at a quarter of it (the estimate was
// close) and doubles from there (it was not).
constexpr std::size_t kDefaultArenaBlock = 16 * 1024;

// First capacity of a node's child and attribute arrays.
constexpr UINT32 kFirstCapacity = 4;

WCHAR kEmpty[1] = {0};  // shared by every empty string; never written

std::size_t Length(LPCWSTR s) { return XmlTextLength(s); }

void* AllocateNode(std::size_t size) {
  XmlNodeArena* arena = XmlNodeArena::Current();
  void* block = arena != nullptr ? arena->Allocate(sizeof(NodeHeader) + size, alignof(NodeHeader))
                                 : ::operator new(sizeof(NodeHeader) + size);
  static_cast<NodeHeader*>(block)->arena = arena;
  if (arena != nullptr) arena->AddRef();
  return static_cast<NodeHeader*>(block) + 1;
}

}  // namespace

// ---- Arena ----------------------------------------------------------------------

struct alignas(16) XmlNodeArena::Block {
  Block* previous;
};

XmlNodeArena::XmlNodeArena(std::size_t sizeHint) : nextBlockSize_(std::max(sizeHint, kDefaultArenaBlock)) {}

XmlNodeArena::~XmlNodeArena() {
  while (blocks_ != nullptr) {
    Block* previous = blocks_->previous;
    ::operator delete(blocks_);
    blocks_ = previous;
  }
}

void* XmlNodeArena::AllocateBlock(std::size_t size, std::size_t alignment) {
  if (size > (std::size_t{1} << 40)) throw std::bad_alloc();
  const std::size_t room = std::max(nextBlockSize_, size + alignment + sizeof(Block));
  Block* block = static_cast<Block*>(::operator new(room));
  block->previous = blocks_;
  blocks_ = block;
  next_ = reinterpret_cast<std::uintptr_t>(block + 1);
  end_ = reinterpret_cast<std::uintptr_t>(block) + room;
  if (blocks_->previous == nullptr) {
    nextBlockSize_ = std::max(nextBlockSize_ / 4, kDefaultArenaBlock);
  } else if (nextBlockSize_ < (std::size_t{1} << 30)) {
    nextBlockSize_ *= 2;
  }
  return Allocate(size, alignment);
}

WCHAR* XmlNodeArena::CopyString(const WCHAR* s, std::size_t* size) {
  // Copied while it is measured, straight into the free part of the block; only a
  // string that does not fit there is measured first and copied into a new block.
  WCHAR* out = reinterpret_cast<WCHAR*>((next_ + 1) & ~static_cast<std::uintptr_t>(1));
  const std::size_t room = end_ > reinterpret_cast<std::uintptr_t>(out)
                               ? (end_ - reinterpret_cast<std::uintptr_t>(out)) / sizeof(WCHAR)
                               : 0;
  std::size_t n = 0;
  for (; n < room; ++n) {
    const WCHAR c = s[n];
    out[n] = c;
    if (c == 0) {
      next_ = reinterpret_cast<std::uintptr_t>(out + n + 1);
      *size = n;
      return out;
    }
  }
  while (s[n] != 0) ++n;
  WCHAR* data = static_cast<WCHAR*>(Allocate((n + 1) * sizeof(WCHAR), alignof(WCHAR)));
  std::memcpy(data, s, (n + 1) * sizeof(WCHAR));
  *size = n;
  return data;
}

void XmlNodeArena::ShareText(std::shared_ptr<const WCHAR[]> text, std::size_t length) {
  if (!text) return;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(text.get());
  shared_.push_back(SharedText{std::move(text), begin, begin + (length + 1) * sizeof(WCHAR)});
}

void XmlNodeArena::Release() {
  if (--references_ == 0) delete this;
}

XmlNodeArena* XmlNodeArena::Current() { return tCurrentArena; }

XmlNodeArena::Scope::Scope(std::size_t sizeHint) : arena_(new XmlNodeArena(sizeHint)), previous_(tCurrentArena) {
  tCurrentArena = arena_;
}

XmlNodeArena::Scope::~Scope() {
  tCurrentArena = previous_;
  arena_->Release();
}

// ---- Node storage ------------------------------------------------------------------

void* CXmlObject::operator new(std::size_t size) { return AllocateNode(size); }

void* CXmlObject::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateNode(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CXmlObject::operator delete(void* p) noexcept {
  if (p == nullptr) return;
  NodeHeader* header = static_cast<NodeHeader*>(p) - 1;
  if (header->arena != nullptr) {
    // The block itself stays in the arena until the arena goes.
    header->arena->Release();
  } else {
    ::operator delete(header);
  }
}

// The strings and arrays of a node live where the node does.
CXmlObject::CXmlObject() : arena_(XmlNodeArena::Current()), name_{kEmpty, 0, 0}, text_{kEmpty, 0, 0} {}

CXmlObject::~CXmlObject() {
  // An arena frees everything at once; heap nodes free their parts one by one.
  if (arena_ != nullptr) return;
  Free(name_.data);
  Free(text_.data);
  for (UINT32 i = 0; i < attributeCount_; ++i) {
    Free(attributes_[i].name.data);
    Free(attributes_[i].value.data);
  }
  Free(attributes_);
  Free(children_);
}

void* CXmlObject::Allocate(std::size_t size, std::size_t alignment) {
  return arena_ != nullptr ? arena_->Allocate(size, alignment) : ::operator new(size);
}

void CXmlObject::Free(void* p) {
  if (arena_ == nullptr && p != nullptr && p != kEmpty) ::operator delete(p);
}

CXmlObject::Text CXmlObject::Copy(LPCWSTR s) {
  if (s == nullptr || s[0] == 0) return Text{kEmpty, 0, 0};
  std::size_t size = 0;
  WCHAR* data = nullptr;
  if (arena_ != nullptr && arena_->IsShared(s)) {
    // Read where it is, for as long as the arena keeps the text.
    size = Length(s);
    if (size > 0xFFFFFFFEu) throw std::length_error("CXmlObject: string too long");
    return Text{const_cast<WCHAR*>(s), static_cast<UINT32>(size), 0};
  }
  if (arena_ != nullptr) {
    data = arena_->CopyString(s, &size);
  } else {
    size = Length(s);
    data = static_cast<WCHAR*>(Allocate((size + 1) * sizeof(WCHAR), alignof(WCHAR)));
    std::memcpy(data, s, (size + 1) * sizeof(WCHAR));
  }
  if (size > 0xFFFFFFFEu) throw std::length_error("CXmlObject: string too long");
  return Text{data, static_cast<UINT32>(size), static_cast<UINT32>(size)};
}

void CXmlObject::Replace(Text& text, LPCWSTR s) {
  if (s == nullptr) s = kEmpty;
  if (text.capacity > 0) {
    const std::size_t size = Length(s);
    if (size <= text.capacity) {
      std::memmove(text.data, s, (size + 1) * sizeof(WCHAR));
      text.size = static_cast<UINT32>(size);
      return;
    }
  }
  const Text copy = Copy(s);
  Free(text.data);
  text = copy;
}

CXmlObject::Text CXmlObject::Copy(LPCWSTR s, std::size_t size) {
  if (size == 0) return Text{kEmpty, 0, 0};
  if (size > 0xFFFFFFFEu) throw std::length_error("CXmlObject: string too long");
  if (arena_ != nullptr && arena_->IsShared(s)) return Text{const_cast<WCHAR*>(s), static_cast<UINT32>(size), 0};
  WCHAR* data = static_cast<WCHAR*>(Allocate((size + 1) * sizeof(WCHAR), alignof(WCHAR)));
  std::memcpy(data, s, (size + 1) * sizeof(WCHAR));
  return Text{data, static_cast<UINT32>(size), static_cast<UINT32>(size)};
}

CXmlObject::Text CXmlObject::SharedText(const WCHAR* s, UINT32 size) {
  return size == 0 ? Text{kEmpty, 0, 0} : Text{const_cast<WCHAR*>(s), size, 0};
}

template <typename T>
void CXmlObject::Reserve(T*& items, UINT32 count, UINT32& capacity, UINT32 wanted) {
  if (wanted <= capacity) return;
  if (wanted > 0x40000000u) throw std::bad_alloc();
  if (arena_ != nullptr && items != nullptr && arena_->Extend(items, sizeof(T) * capacity, sizeof(T) * wanted)) {
    capacity = wanted;
    return;
  }
  T* larger = static_cast<T*>(Allocate(sizeof(T) * wanted, alignof(T)));
  if (count > 0) std::memcpy(static_cast<void*>(larger), items, sizeof(T) * count);
  Free(items);
  items = larger;
  capacity = wanted;
}

template <typename T>
void CXmlObject::Grow(T*& items, UINT32 count, UINT32& capacity, UINT32 first) {
  if (count < capacity) return;
  if (capacity >= 0x40000000u) throw std::bad_alloc();
  // An arena array that is the last thing the arena handed out (a node's attributes
  // while they are set one after another) grows in place, one entry at a time, so
  // that a node read from a file keeps no spare room.
  if (arena_ != nullptr && items != nullptr &&
      arena_->Extend(items, sizeof(T) * capacity, sizeof(T) * (capacity + 1))) {
    ++capacity;
    return;
  }
  const UINT32 grown = capacity == 0 ? first : capacity * 2;
  T* larger = static_cast<T*>(Allocate(sizeof(T) * grown, alignof(T)));
  if (count > 0) std::memcpy(static_cast<void*>(larger), items, sizeof(T) * count);
  Free(items);
  items = larger;
  capacity = grown;
}

// ---- Operations ----------------------------------------------------------------------

bool CXmlObject::SameName(const Text& text, LPCWSTR name, std::size_t size) {
  // Names of one element mostly differ in length or in their first letter.
  return text.size == size && (size == 0 || (text.data[0] == name[0] && std::memcmp(text.data, name, size * sizeof(WCHAR)) == 0));
}

int CXmlObject::SetName(LPCWSTR name, IXmlObject* parent) {
  Replace(name_, name);
  parent_ = parent;
  return 0;
}

int CXmlObject::Release() {
  // The children of a read tree lie apart, each behind the subtree of the one
  // before it: asking for all of them first lets their loads overlap instead of each
  // waiting for the subtree before it to be freed. A node spans two cache lines, its
  // child list standing in the second. (A prefetch never faults.)
  for (UINT32 i = 0; i < childCount_; ++i) {
    __builtin_prefetch(children_[i]);
    __builtin_prefetch(reinterpret_cast<const char*>(children_[i]) + 64);
  }
  for (UINT32 i = 0; i < childCount_; ++i) {
    if (children_[i] != nullptr) children_[i]->Release();
  }
  childCount_ = 0;
  delete this;
  return 1;
}

int CXmlObject::AddChild(IXmlObject* child) {
  Grow(children_, childCount_, childCapacity_, kFirstCapacity);
  children_[childCount_++] = child;
  return 1;
}

int IXmlObject::ReserveChildren(UINT32) { return 1; }

int CXmlObject::ReserveChildren(UINT32 count) {
  if (count > 0x40000000u - childCount_) throw std::bad_alloc();
  Reserve(children_, childCount_, childCapacity_, childCount_ + count);
  return 1;
}

void ReserveChildrenOf(const XmlNode& from, IXmlObject* to) {
  if (from.document == nullptr || from.index == 0 || from.index >= from.document->nodeCount) return;
  const XmlNodeRecord* nodes = from.document->nodes.get();
  UINT32 count = 0;
  for (UINT32 index = nodes[from.index].firstChild; index != 0; index = nodes[index].nextSibling) ++count;
  if (count > 0) to->ReserveChildren(count);
}

int CXmlObject::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr) name = kEmpty;
  if (value == nullptr) value = kEmpty;
  PutAttribute(name, Length(name), value, Length(value));
  return 1;
}

int IXmlObject::SetAttributes(const WCHAR* text, const XmlAttributeRecord* pairs, UINT32 count) {
  for (UINT32 i = 0; i < count; ++i) SetAttribute(text + pairs[i].nameOffset, text + pairs[i].valueOffset);
  return 1;
}

void SetAttributesOf(const XmlNode& from, IXmlObject* to) {
  UINT32 count = 0;
  const XmlAttributeRecord* pairs = XmlAttributes(from, &count);
  if (count > 0) to->SetAttributes(from.document->text.get(), pairs, count);
}

int CXmlObject::SetAttributes(const WCHAR* text, const XmlAttributeRecord* pairs, UINT32 count) {
  if (count == 0) return 1;
  // The table takes the whole tag at once: a node read from a file keeps no spare
  // room unless the tag names an attribute twice.
  if (count > 0x40000000u - attributeCount_) throw std::bad_alloc();
  Reserve(attributes_, attributeCount_, attributeCapacity_, attributeCount_ + count);
  if (attributeCount_ == 0 && arena_ != nullptr && arena_->IsShared(text)) {
    // A tag of the document the arena shares, onto a node without attributes: its
    // strings are read where they stand. A name can only repeat one before it whose
    // length and first letter give the same bit of `seen`; any other is appended
    // without comparing it to the names before it.
    std::uint64_t seen = 0;
    for (UINT32 i = 0; i < count; ++i) {
      const XmlAttributeRecord& pair = pairs[i];
      const WCHAR* name = text + pair.nameOffset;
      const std::uint64_t bit = std::uint64_t{1} << ((pair.nameLength * 7u + name[0]) & 63u);
      if ((seen & bit) != 0) {
        PutAttribute(name, pair.nameLength, text + pair.valueOffset, pair.valueLength);
        continue;
      }
      seen |= bit;
      attributes_[attributeCount_++] = Attribute{SharedText(name, pair.nameLength),
                                                 SharedText(text + pair.valueOffset, pair.valueLength)};
    }
    return 1;
  }
  for (UINT32 i = 0; i < count; ++i) {
    const XmlAttributeRecord& pair = pairs[i];
    PutAttribute(text + pair.nameOffset, pair.nameLength, text + pair.valueOffset, pair.valueLength);
  }
  return 1;
}

void CXmlObject::PutAttribute(LPCWSTR name, std::size_t nameSize, LPCWSTR value, std::size_t valueSize) {
  for (UINT32 i = 0; i < attributeCount_; ++i) {
    Attribute& attribute = attributes_[i];
    if (SameName(attribute.name, name, nameSize)) {
      Replace(attribute.value, value);
      return;
    }
  }
  // In an arena the table starts at one entry and grows in place while it can.
  Grow(attributes_, attributeCount_, attributeCapacity_, arena_ != nullptr ? 1 : kFirstCapacity);
  // Both copies are made before the pair is counted, so a failed allocation leaves
  // the node as it was.
  const Text nameCopy = Copy(name, nameSize);
  Text valueCopy{kEmpty, 0, 0};
  try {
    valueCopy = Copy(value, valueSize);
  } catch (...) {
    Free(nameCopy.data);
    throw;
  }
  attributes_[attributeCount_++] = Attribute{nameCopy, valueCopy};
}

int CXmlObject::EndElement() { return 0; }

std::u16string CXmlObject::GetName() { return std::u16string(name_.data, name_.size); }

std::u16string CXmlObject::GetText() { return std::u16string(text_.data, text_.size); }

int CXmlObject::SetText(LPCWSTR text) {
  if (text == nullptr) return 0;
  Replace(text_, text);
  return 1;
}

int CXmlObject::GetChildCount() { return static_cast<int>(childCount_); }

IXmlObject* CXmlObject::GetParent() { return parent_; }

int CXmlObject::GetDepth() {
  int depth = 0;
  for (IXmlObject* p = parent_; p != nullptr; p = p->GetParent()) ++depth;
  return depth;
}

IXmlObject* CXmlObject::GetChild(int index) {
  if (index < 0 || static_cast<UINT32>(index) >= childCount_) {
    throw std::out_of_range("CXmlObject::GetChild: index out of range");
  }
  return children_[index];
}

int CXmlObject::GetAttributeCount() { return static_cast<int>(attributeCount_); }

int CXmlObject::GetAttributeAt(std::u16string& name, std::u16string& value, int index) {
  if (index < 0 || static_cast<UINT32>(index) >= attributeCount_) return 0;
  const Attribute& attribute = attributes_[index];
  name.assign(attribute.name.data, attribute.name.size);
  value.assign(attribute.value.data, attribute.value.size);
  return 1;
}

int CXmlObject::GetAttribute(LPCWSTR name, std::u16string& value) {
  if (name == nullptr) name = kEmpty;
  const std::size_t nameSize = Length(name);
  for (UINT32 i = 0; i < attributeCount_; ++i) {
    const Attribute& attribute = attributes_[i];
    if (SameName(attribute.name, name, nameSize)) {
      value.assign(attribute.value.data, attribute.value.size);
      return 1;
    }
  }
  return 0;
}

int CProfileObject::EndElement() { return 0; }
