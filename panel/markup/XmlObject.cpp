#include "XmlObject.h"

#include <stdexcept>

namespace {
inline LPCWSTR OrEmpty(LPCWSTR s) { return s != nullptr ? s : u""; }
}  // namespace

CXmlObject::~CXmlObject() = default;

int CXmlObject::SetName(LPCWSTR name, IXmlObject* parent) {
  name_ = OrEmpty(name);
  parent_ = parent;
  return 0;
}

int CXmlObject::Release() {
  for (IXmlObject* child : children_) {
    if (child != nullptr) child->Release();
  }
  children_.clear();
  delete this;
  return 1;
}

int CXmlObject::AddChild(IXmlObject* child) {
  children_.push_back(child);
  return 1;
}

int CXmlObject::SetAttribute(LPCWSTR name, LPCWSTR value) {
  name = OrEmpty(name);
  value = OrEmpty(value);
  for (auto& attribute : attributes_) {
    if (attribute.first == name) {
      attribute.second = value;
      return 1;
    }
  }
  attributes_.emplace_back(name, value);
  return 1;
}

int CXmlObject::EndElement() { return 0; }

std::u16string CXmlObject::GetName() { return name_; }

std::u16string CXmlObject::GetText() { return text_; }

int CXmlObject::SetText(LPCWSTR text) {
  if (text == nullptr) return 0;
  text_ = text;
  return 1;
}

int CXmlObject::GetChildCount() { return static_cast<int>(children_.size()); }

IXmlObject* CXmlObject::GetParent() { return parent_; }

int CXmlObject::GetDepth() {
  int depth = 0;
  for (IXmlObject* p = parent_; p != nullptr; p = p->GetParent()) ++depth;
  return depth;
}

IXmlObject* CXmlObject::GetChild(int index) {
  if (index < 0) throw std::out_of_range("CXmlObject::GetChild: index out of range");
  return children_.at(static_cast<std::size_t>(index));
}

int CXmlObject::GetAttributeCount() { return static_cast<int>(attributes_.size()); }

int CXmlObject::GetAttributeAt(std::u16string& name, std::u16string& value, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= attributes_.size()) return 0;
  name = attributes_[static_cast<std::size_t>(index)].first;
  value = attributes_[static_cast<std::size_t>(index)].second;
  return 1;
}

int CXmlObject::GetAttribute(LPCWSTR name, std::u16string& value) {
  name = OrEmpty(name);
  for (const auto& attribute : attributes_) {
    if (attribute.first == name) {
      value = attribute.second;
      return 1;
    }
  }
  return 0;
}

int CProfileObject::EndElement() { return 0; }
