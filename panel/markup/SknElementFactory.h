// The element factory's tables: which markup tag makes which element class, and
// which element stands for an existing skin object that a file is loaded into.
//
// Tags are compared exactly (case and length). A tag outside the table ("Window" and
// "Dialog" included) makes no element. A tag of the table whose element class is not
// built yet has no creation function and makes no element either; the controller
// traces it (see SknController.h).
#pragma once

#include <windows.h>

class CSknObject;
class IxSkinObject;

// Makes a new element of one class, with its skin control where the class makes one
// at once; null when memory is short.
using SknElementCreate = CSknObject* (*)();

struct SknElementClass {
  const WCHAR* tag;
  SknElementCreate create;  // null until the class exists
};

// The table entry of `tag`, or null for a tag the markup does not know.
const SknElementClass* FindSknElementClass(LPCWSTR tag);

// The element that stands for `target` while a file is loaded into it: a "Dialog" the
// window element, a "SkinMenu" the menu element, a panel the canvas element; any
// other target is stood for by the base element, which takes the common attributes
// where the target is a control.
// Null when memory is short.
CSknObject* NewSknWrapper(IxSkinObject* target);
