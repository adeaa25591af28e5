// The stand-in of a resource script (.rc) for the resources a program declares
// beside its code. A line `128 ICON "Lumetra.ico"` of a resource script becomes
//
//   VAREN_ICON_RESOURCE(128, u"Lumetra.ico");
//
// in one source file of the program. The file name is taken relative to the folder
// of the program's executable (where the build lays the icon out), and the icon is
// read when LoadIconW or LoadImageW asks for the id, as Windows reads it from the
// executable's resource section.
#pragma once

#include <windows.h>

namespace platform::win32::resources {

void DeclareIcon(int id, const char16_t* file);

struct IconDeclaration {
  IconDeclaration(int id, const char16_t* file) { DeclareIcon(id, file); }
};

}  // namespace platform::win32::resources

#define VAREN_RESOURCE_CAT2(a, b) a##b
#define VAREN_RESOURCE_CAT(a, b) VAREN_RESOURCE_CAT2(a, b)
#define VAREN_ICON_RESOURCE(id, file) \
  static ::platform::win32::resources::IconDeclaration VAREN_RESOURCE_CAT(varenIconResource, __LINE__)(id, file)
