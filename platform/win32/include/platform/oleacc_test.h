// Test API of the accessibility stand-in: accessible trees a test builds, such as the
// notification area's toolbar with one child element per icon.
//
// A tree is built from its root down. The root starts with one reference, the test's;
// every child object lives as long as the root. Each object answers as Windows' own
// objects do: a child id outside 1..child count is refused with E_INVALIDARG, a child
// that is a simple element (a name and a location, no object of its own) answers
// S_FALSE and no object from get_accChild, and CHILDID_SELF names the object itself.
// References taken through the tree (AccessibleObjectFromWindow, get_accChild,
// AccessibleChildren) are counted, so a test can see that its caller released them.
#pragma once

#include <oleacc.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::win32::test {

class AccessibleNode final : public ::IAccessible {
 public:
  // A root object, holding the test's one reference: Release it when done.
  static AccessibleNode* CreateRoot(std::u16string name, RECT location);

  // A child object, appended after the existing children; owned by this object.
  AccessibleNode* AddObject(std::u16string name, RECT location = RECT{});
  // A simple child element, appended after the existing children.
  void AddElement(std::u16string name, RECT location);

  // IUnknown.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IAccessible.
  HRESULT get_accChildCount(LONG* count) override;
  HRESULT get_accChild(VARIANT child, IDispatch** object) override;
  HRESULT get_accName(VARIANT child, BSTR* name) override;
  HRESULT accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override;

  ~AccessibleNode() override;

 private:
  struct Child {
    std::unique_ptr<AccessibleNode> object;  // null for a simple element
    std::u16string name;
    RECT location;
  };
  AccessibleNode(AccessibleNode* root, std::u16string name, RECT location);
  // The child of id `id` (1-based), or null.
  const Child* ChildOf(const VARIANT& id) const;

  AccessibleNode* root_;
  std::u16string name_;
  RECT location_;
  std::vector<Child> children_;
  long references_ = 0;  // on the root: every reference into the tree
};

// References into trees built here that are still held beside the tests' own roots.
long AccessibleReferencesHeld();

}  // namespace platform::win32::test
