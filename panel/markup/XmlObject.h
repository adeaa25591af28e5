// The general XML tree node of the control panel's data files (Profile.xml, profile
// files, language files) and of the markup's style dictionaries.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class IXmlObject {
 public:
  // Sets the name and the parent link from which the depth is counted; does not
  // attach the node to the parent. Returns 0.
  virtual int SetName(LPCWSTR name, IXmlObject* parent) = 0;
  // Releases every child (first to last), then frees the node. Returns 1.
  virtual int Release() = 0;
  // Appends `child`; the node owns it from then on. Returns 1.
  virtual int AddChild(IXmlObject* child) = 0;
  // Replaces the value of the attribute with exactly this name, else appends a
  // new pair. Returns 1.
  virtual int SetAttribute(LPCWSTR name, LPCWSTR value) = 0;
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

class CXmlObject : public IXmlObject {
 public:
  CXmlObject() = default;
  CXmlObject(const CXmlObject&) = delete;
  CXmlObject& operator=(const CXmlObject&) = delete;

  int SetName(LPCWSTR name, IXmlObject* parent) override;
  int Release() override;
  int AddChild(IXmlObject* child) override;
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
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

 protected:
  virtual ~CXmlObject();

 private:
  std::u16string name_;
  std::u16string text_;
  IXmlObject* parent_ = nullptr;
  std::vector<IXmlObject*> children_;
  std::vector<std::pair<std::u16string, std::u16string>> attributes_;
};

// The node of profile, Profile.xml and language trees.
class CProfileObject : public CXmlObject {
 public:
  int EndElement() override;

 protected:
  ~CProfileObject() override = default;
};
