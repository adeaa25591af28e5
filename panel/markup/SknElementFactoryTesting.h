// Test API of the element factory: tests give a tag of the factory's table an
// element class of their own for as long as the override lives, so that markup with
// elements whose classes are not built yet can be loaded into real skin trees.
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
