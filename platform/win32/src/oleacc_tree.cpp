// Accessible trees built by tests (see platform/oleacc_test.h).
#include <atomic>
#include <cstring>

#include "platform/oleacc_test.h"

namespace platform::win32::test {

namespace {
// References taken beyond the roots' first.
std::atomic<long> gHeld{0};
}  // namespace

// A test that balances its calls reads zero here. The reference CreateRoot starts with is not
// counted, and the Release that drops it leaves this total alone.
long AccessibleReferencesHeld() { return gHeld.load(); }

// A null root makes the node its own root. AddObject passes root_ down, so nodes at every depth
// share the top node's reference count.
AccessibleNode::AccessibleNode(AccessibleNode* root, std::u16string name, RECT location)
    : root_(root != nullptr ? root : this), name_(std::move(name)), location_(location) {}

AccessibleNode::~AccessibleNode() = default;

AccessibleNode* AccessibleNode::CreateRoot(std::u16string name, RECT location) {
  auto* root = new AccessibleNode(nullptr, std::move(name), location);
  root->references_ = 1;
  return root;
}

// children_ owns the new node, so the returned pointer is borrowed: it survives growth of the
// vector and dies with the tree. Name and location are kept twice, in the node for CHILDID_SELF
// and in the Child entry for queries by id on the parent.
AccessibleNode* AccessibleNode::AddObject(std::u16string name, RECT location) {
  Child child{std::unique_ptr<AccessibleNode>(new AccessibleNode(root_, name, location)), name, location};
  AccessibleNode* object = child.object.get();
  children_.push_back(std::move(child));
  return object;
}

void AccessibleNode::AddElement(std::u16string name, RECT location) {
  children_.push_back(Child{nullptr, std::move(name), location});
}

HRESULT AccessibleNode::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (std::memcmp(&riid, &IID_IAccessible, sizeof riid) != 0) return E_NOINTERFACE;
  AddRef();
  *ppv = static_cast<IAccessible*>(this);
  return S_OK;
}

ULONG AccessibleNode::AddRef() {
  ++gHeld;
  return static_cast<ULONG>(++root_->references_);
}

ULONG AccessibleNode::Release() {
  // The count belongs to the root, so a Release on a child can delete the whole tree, this node
  // included. No member may be touched after the delete.
  const long left = --root_->references_;
  if (left == 0) {
    delete root_;
    return 0;
  }
  --gHeld;
  return static_cast<ULONG>(left);
}

// Ids start at 1: with three children, id 3 gives children_[2], while 0 and 4 give null. The
// pointer goes stale once another child is added.
const AccessibleNode::Child* AccessibleNode::ChildOf(const VARIANT& id) const {
  if (id.vt != VT_I4 || id.lVal < 1 || id.lVal > static_cast<LONG>(children_.size())) return nullptr;
  return &children_[static_cast<std::size_t>(id.lVal - 1)];
}

HRESULT AccessibleNode::get_accChildCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(children_.size());
  return S_OK;
}

HRESULT AccessibleNode::get_accChild(VARIANT id, IDispatch** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const Child* child = ChildOf(id);
  if (child == nullptr) return E_INVALIDARG;
  // A simple element has no object of its own; the caller keeps asking this container about it by
  // id.
  if (!child->object) return S_FALSE;
  child->object->AddRef();
  *object = child->object.get();
  return S_OK;
}

HRESULT AccessibleNode::get_accName(VARIANT id, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  if (id.vt == VT_I4 && id.lVal == CHILDID_SELF) {
    *name = SysAllocString(name_.c_str());
    return S_OK;
  }
  const Child* child = ChildOf(id);
  if (child == nullptr) return E_INVALIDARG;
  *name = SysAllocString(child->name.c_str());
  return S_OK;
}

HRESULT AccessibleNode::accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT id) {
  if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
  RECT r;
  if (id.vt == VT_I4 && id.lVal == CHILDID_SELF) {
    r = location_;
  } else if (const Child* child = ChildOf(id)) {
    r = child->location;
  } else {
    return E_INVALIDARG;
  }
  *left = r.left;
  *top = r.top;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return S_OK;
}

}  // namespace platform::win32::test
