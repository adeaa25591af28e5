// Values that the container, static and window elements read alike.
#pragma once

#include <windows.h>

#include <string>

#include "SkinShell.h"

// The skin folder in front of a relative markup path (unchanged without a shell).
inline std::u16string ResolveElementPath(LPCWSTR path) {
  ISkinShell* shell = GetSkinShell();
  return shell != nullptr ? shell->ResolveSkinPath(path) : std::u16string(path);
}

// A "Stretch" value as an element's stretch mode: "None" 1, "Uniform" 2,
// "UniformToFill" 3; 0 for any other value, which leaves the mode as it is.
inline int ReadStretchMode(LPCWSTR value) {
  if (wcscmp(value, u"None") == 0) return 1;
  if (wcscmp(value, u"Uniform") == 0) return 2;
  if (wcscmp(value, u"UniformToFill") == 0) return 3;
  return 0;
}
