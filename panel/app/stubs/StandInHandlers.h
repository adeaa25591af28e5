// Stand-ins of the handler classes the handler factory creates whose pages are not
// built yet: each is the handler base under the class's own handler name (exact:
// other code matches words in it), so that a panel of that name gets a handler that
// answers every control neutrally. Each class goes from here when its page is built.
#pragma once

#include <string>
#include <vector>

#include "BaseHandler.h"
#include "MainHandlerInterface.h"

// A stand-in under a fixed handler name.
class CStandInHandler : public CBaseHandler {
 public:
  explicit CStandInHandler(const char16_t* name) { m_name = name; }
};

#define VAREN_STAND_IN_HANDLER(Class, Name)    \
  class Class : public CStandInHandler {       \
   public:                                     \
    Class() : CStandInHandler(Name) {}         \
  };

// The application shell's own handlers not built yet.
VAREN_STAND_IN_HANDLER(CSystemTrayHandler, u"SystemTrayHandler")

// The information dialog (mode 1) and its detail window (mode 0).
class CInfoHandler : public CStandInHandler {
 public:
  explicit CInfoHandler(int mode) : CStandInHandler(mode ? u"InfoHandler" : u"InfoDetailHandler"), m_mode(mode) {}
  int GetMode() const { return m_mode; }

 private:
  int m_mode;
};

// The profile panel: the operations the main window calls record their calls, in
// order, each with its argument, and answer "nothing changed" (or what a test set),
// so that the main window's code can be tested against it.
class CPanelProfileHandler : public CStandInHandler {
 public:
  CPanelProfileHandler() : CStandInHandler(u"PanelProfile") {}
  void Refresh() override { calls.push_back(u"Refresh"); }

  // 1 after construction and whenever the list is enumerated.
  int m_compareAll = 1;

  // `changedKey` and 1 when it is set, else 0: no property differs from its cache.
  int FindChangedProperty(std::u16string& key);
  // `entryAnswer`: 0, the user-defined entry needs no update.
  int OnPropertyChanged(const std::u16string& key);
  void UpdateUserDefineEntry(int flag);
  void ClearCurrentProfile();
  void Reload();
  // `restoreAnswer`: 0, nothing restored.
  int RestoreFactoryDefault();
  void SyncWithDeviceProfile();

  std::u16string changedKey;
  int entryAnswer = 0;
  int restoreAnswer = 0;
  // What was called, in order, each with its argument.
  std::vector<std::u16string> calls;
};
