// The handlers of the profile panel and dialogs (and the framework's message boxes), made by the
// markup names the program's factory gives them, for the tests that load these
// pages without the program. A name of another layer makes no handler.
#pragma once

#include <string>

#include "HandlerFactoryTable.h"

#include "MessageDialogHandlers.h"
#include "PanelProfileHandler.h"
#include "ProfileAddingDlgHandler.h"
#include "ProfileDeletingDlgHandler.h"

namespace profilehandlers_rows {

inline constexpr HandlerFactoryRow kRows[] = {
    {u"DialogMessageBox", HandlerMatch::kExact, "CMessageBoxHandler", -1},
    {u"Dialog_WelcomeMsg", HandlerMatch::kExact, "CWelcomeMsgHandler", -1},
    {u"Dialog_ENCPromptMsg", HandlerMatch::kExact, "CENCPromptMsgHandler", -1},
    {u"PanelProfile", HandlerMatch::kExact, "CPanelProfileHandler", -1},
    {u"Dialog_AddProFile", HandlerMatch::kExact, "CProfileAddingDlgHandler", -1},
    {u"Dialog_DelProFile", HandlerMatch::kExact, "CProfileDeletingDlgHandler", -1},
};

inline constexpr HandlerCreator kCreators[] = {
    {"CMessageBoxHandler", &MakeHandler<CMessageBoxHandler>},
    {"CWelcomeMsgHandler", &MakeHandler<CWelcomeMsgHandler>},
    {"CENCPromptMsgHandler", &MakeHandler<CENCPromptMsgHandler>},
    {"CPanelProfileHandler", &MakeHandler<CPanelProfileHandler>},
    {"CProfileAddingDlgHandler", &MakeHandler<CProfileAddingDlgHandler>},
    {"CProfileDeletingDlgHandler", &MakeHandler<CProfileDeletingDlgHandler>},
};

}  // namespace profilehandlers_rows

inline IHandler* MakeProfileHandler(const std::u16string& name) {
  return MakeHandlerFromRows(profilehandlers_rows::kRows, profilehandlers_rows::kCreators, name);
}
