// The services the skin library, the markup and the device access take from the
// application shell, behind one interface that the application implements and
// installs at start-up (SetSkinShell); tests install small fakes.
//
// Every operation answers at once and never fails; the shell outlives every caller.
#pragma once

#include <string>

class CWnd;
class IHandler;
class IxSkinObject;

class ISkinShell {
 public:
  virtual ~ISkinShell() = default;
  // A text of at least three characters beginning with "ml_" is a language key: the
  // current language's text for it, or the key when the language has none or an
  // empty one. Any other text comes back unchanged.
  virtual std::u16string TranslateText(const std::u16string& text) = 0;
  // An empty path, or one whose second character is ':', unchanged; any other path
  // with the skin folder in front.
  virtual std::u16string ResolveSkinPath(const std::u16string& path) = 0;
  // The folders, each ending with a path separator.
  virtual std::u16string SkinFolder() = 0;
  virtual std::u16string DataFolder() = 0;
  virtual std::u16string ProgramFolder() = 0;
  // The screen's horizontal logical resolution (96 until the main dialog reads it).
  virtual int ScreenDpi() = 0;
  // A new handler for a panel or window name, owned by the caller; null for a name
  // the factory does not know.
  virtual IHandler* CreateHandler(const std::u16string& name) = 0;
  // The main dialog's list of open child dialogs.
  virtual int AttachChildDialog(CWnd* dialog) = 0;
  virtual int DetachChildDialog(CWnd* dialog) = 0;
  // The main dialog, or null before it is built.
  virtual CWnd* MainDialog() { return nullptr; }
  // Loads the markup file at `path` into an existing dialog, menu or panel through
  // the application's markup controller: 1 when it loaded, 0 when not.
  virtual int LoadMarkupInto(const std::u16string& /*path*/, IxSkinObject* /*target*/) { return 0; }
};

// The installed shell, or null before the application installs one.
ISkinShell* GetSkinShell();
void SetSkinShell(ISkinShell* shell);
