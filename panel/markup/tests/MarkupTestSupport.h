// Small helpers of the markup tests: wide paths for the readers and hand-built trees.
#pragma once

#include <string>

#include "XmlObject.h"

// The readers take the host paths of a scratch folder as wide strings.
inline std::u16string WidePath(const std::string& path) { return std::u16string(path.begin(), path.end()); }

// A new profile node named `name`, appended to `parent` when one is given.
inline IXmlObject* NewNode(LPCWSTR name, IXmlObject* parent) {
  IXmlObject* node = new CProfileObject;
  node->SetName(name, parent);
  if (parent != nullptr) parent->AddChild(node);
  return node;
}
