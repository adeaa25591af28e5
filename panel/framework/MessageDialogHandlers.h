// The handlers of the three small modal dialogs: the skinned message box
// ("DialogMessageBox"), the welcome dialog ("Dialog_WelcomeMsg") and the
// noise-cancellation prompt ("Dialog_ENCPromptMsg"). Each ends the dialog its panel
// belongs to with a Windows dialog result; every click notice answers 1, whatever
// the button. None sets a handler name.
//
// The message box shows what the application's text table holds under
// "Message_Title", "Message_Text" and "Message_Type" (the type in the Windows
// message-box layout, as a decimal string): the low three bits 0 give one close
// button, anything else Yes and No; bits 4 to 7 pick the icon (0x10 error, 0x30
// warning, 0x40 confirmation, other values none).
#pragma once

#include "BaseHandler.h"

class IMessageBoxHandler {
 public:
  virtual void CloseWithYes() = 0;     // IDYES
  virtual void CloseWithNo() = 0;      // IDNO
  virtual void CloseWithCancel() = 0;  // IDCANCEL
  virtual void CloseWithOk() = 0;      // IDOK

 protected:
  ~IMessageBoxHandler() = default;
};

// Ends the modal dialog that hosts `panel` with `result`; nothing without one.
void EndPanelDialog(CLayerWnd* panel, int result);

class CMessageBoxHandler : public CBaseHandler, public IMessageBoxHandler {
 public:
  void Refresh() override;
  int OnButtonClick(const std::u16string& name) override;
  void CloseWithYes() override { EndPanelDialog(m_panel, IDYES); }
  void CloseWithNo() override { EndPanelDialog(m_panel, IDNO); }
  void CloseWithCancel() override { EndPanelDialog(m_panel, IDCANCEL); }
  void CloseWithOk() override { EndPanelDialog(m_panel, IDOK); }
  // The first control of the panel with element id `id` (depth first) acts as a
  // click on a button of its name: 0 when it was one of the box's buttons, else -1.
  int ActivateById(int id);

 private:
  // 1 when `name` is one of the box's four buttons and was acted on.
  int Dispatch(const std::u16string& name);
};

// The welcome dialog: "BtnExit" ends it with IDCANCEL; "BtnDisableWelcomeMsg" flips
// the show-again flag (1 at every opening) into the setting "WelcomeMsg" and saves
// the settings file at once.
class CWelcomeMsgHandler : public CBaseHandler {
 public:
  void Refresh() override;
  int OnButtonClick(const std::u16string& name) override;
  int m_showAgain = 1;
};

// The noise-cancellation prompt: the same with "BtnDisableENCPromptMsg" and the
// settings' prompt flag, which is never written to the file (so it lasts until the
// program ends), though the file is saved.
class CENCPromptMsgHandler : public CBaseHandler {
 public:
  void Refresh() override;
  int OnButtonClick(const std::u16string& name) override;
  int m_showAgain = 1;
};
