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

// The information dialog (mode 1) and its detail window (mode 0).
class CInfoHandler : public CStandInHandler {
 public:
  explicit CInfoHandler(int mode) : CStandInHandler(mode ? u"InfoHandler" : u"InfoDetailHandler"), m_mode(mode) {}
  int GetMode() const { return m_mode; }

 private:
  int m_mode;
};
