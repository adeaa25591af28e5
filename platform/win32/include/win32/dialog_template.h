// Dialog templates in Windows' memory layout (classic DLGTEMPLATE and extended
// DLGTEMPLATEEX): a reader that checks every length against the buffer, and a
// writer for building templates in code. Shared by user32 and the MFC subset.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace platform::win32 {

struct DialogItem {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::u16string className;  // "Button", "Edit", "Static", ... for the predefined ordinals
  std::u16string title;
};

struct DialogTemplate {
  bool extended = false;
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string className;  // empty: the dialog class
  std::u16string title;
  WORD pointSize = 0;
  WORD weight = 0;
  BYTE italic = 0, charset = 0;
  std::u16string face;
  std::vector<DialogItem> items;
};

// Reads a template; nullopt when it is malformed or runs past `size` bytes.
std::optional<DialogTemplate> ParseDialogTemplate(const void* data, std::size_t size);
std::vector<BYTE> BuildDialogTemplate(const DialogTemplate& t);

// Dialog units to pixels with the dialog font's base units (the font is measured
// by the drawing layer when there is one; 6 x 13 is MS Shell Dlg at 8 points).
RECT DialogUnitsToPixels(const DialogTemplate& t, short x, short y, short cx, short cy);

}  // namespace platform::win32
