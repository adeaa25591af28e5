// Test API of the element factory: tests give a tag of the factory's table an
// element class of their own (or none) for as long as the override lives, so that
// markup can be loaded into real skin trees with elements that record what they are
// given, and a tag without a class can be tried.
#pragma once

#include "SknElementFactory.h"

class ScopedSknElementClass {
 public:
  // `tag` must be one of the table's tags (it aborts otherwise: a typo in a test is
  // never silently a tag that makes nothing).
  ScopedSknElementClass(LPCWSTR tag, SknElementCreate create);
  ~ScopedSknElementClass();
  ScopedSknElementClass(const ScopedSknElementClass&) = delete;
  ScopedSknElementClass& operator=(const ScopedSknElementClass&) = delete;

 private:
  SknElementClass* entry_;
  SknElementCreate previous_;
};
