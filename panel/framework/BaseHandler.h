// The base of every handler: a neutral answer to every operation of IHandler and of
// every listener face, so that a page handler overrides only what its panel needs,
// and the helpers all handlers share: controls found by name, the owner handler,
// the endpoint events, the text boxes' edit menu and caret, re-translating a panel,
// the switches that keep mutually exclusive effects apart, and stopping the shared
// test-sound player without blocking the user-interface thread for long.
//
// A handler is made by HandlerFactory, bound to its panel (SetPanel) and deleted
// through Release. It owns only its edit menu; the panel and its controls belong to
// the element tree. Every helper tolerates a missing panel, control, owner, driver
// or menu by doing nothing (or answering null, empty or 0); a missing control is
// never an error.
//
// Threads: everything runs on the user-interface thread. The text box reports its
// caret tick on its host's thread too (the skin hands the timer's tick over before
// it reaches the listener), so the caret default's lookup never races the tree. Only
// StopWorker starts a thread: it stops the player there while the user-interface
// thread waits at most 5000 ms.
#pragma once

#include <windows.h>

#include <string>

#include "SkinEditMenu.h"
#include "SkinListeners.h"
#include "SoundPlayListener.h"

class CLayerWnd;
class CxSkinCtrl;
class IMainHandler;

// Private messages a handler posts to the window that hosts its panel.
constexpr UINT kEndpointEventMessage = 1124;         // wParam: the handler name's endpoint type
constexpr UINT kCurrentEndpointEventMessage = 1141;  // wParam: the current endpoint's type
constexpr UINT kRedrawControlMessage = 1133;         // wParam: the control to redraw
// How long StopWorker waits for the player's stop.
constexpr DWORD kStopWorkerTimeoutMs = 5000;

class CBaseHandler : public IHandler,
                     public IxSkinButtonListener,
                     public IxSkinComboBoxListener,
                     public IxSkinTextBoxListener,
                     public IxSkinMenuListener,
                     public IPanelVirtualSpeakerListener,
                     public IxSkinSliderListener,
                     public ISoundPlayListener,
                     public IxSkinColorSelectListener,
                     public IxSkinStaticListener {
 public:
  CBaseHandler() = default;
  CBaseHandler(const CBaseHandler&) = delete;
  CBaseHandler& operator=(const CBaseHandler&) = delete;

  // IHandler.
  void OnPanelScroll(int, int) override {}
  std::u16string GetName() override { return m_name; }
  void Refresh() override {}
  int OnEvent(unsigned int, unsigned int, std::intptr_t) override { return 0; }
  void SetPanel(CLayerWnd* panel) override { m_panel = panel; }
  void OnClose() override {}
  int IsKeptWhenHidden() override { return 0; }
  void Release() override { delete this; }
  int PollState() override { return 0; }
  virtual int IsControlVisible(const std::u16string&) { return 1; }
  virtual int IsControlEnabled(const std::u16string&) { return 1; }

  // Buttons, combo boxes.
  int OnButtonClick(const std::u16string&) override { return 0; }
  int OnButtonRightClick(const std::u16string&) override { return 0; }
  int OnButtonDoubleClick(const std::u16string&) override { return 0; }
  int OnButtonMouseEnter(const std::u16string&) override { return 0; }
  int OnComboBoxSelect(const std::u16string&, int) override { return 0; }
  // Text boxes: Enter does nothing; a menu request opens the edit menu; a caret tick
  // posts the control's redraw (1133) to the host, 1, or 0 when no such control.
  int OnTextBoxEnter(const std::u16string&, const std::u16string&) override { return 0; }
  int OnTextBoxMenu(const std::u16string& name) override;
  int OnTextBoxCaretTick(const std::u16string& name) override;
  int OnTextBoxKillFocus(const std::u16string&, const std::u16string&) override { return 1; }
  // Menus: the edit menu's commands (a menu of another name changes nothing).
  int OnMenuShow(const std::u16string&, int) override { return 0; }
  int OnMenuCommand(const std::u16string& menuName, int id, const std::u16string& itemName) override;
  // The virtual-speaker room, sliders, the player, the colour wheel, picker statics.
  int OnSpeakerMoved(int, float, float, int) override { return 0; }
  int OnSpeakersRotated(const float[8], int) override { return 0; }
  int OnRotationStep() override { return 0; }
  int OnSliderChanged(const std::u16string&, float, int) override { return 0; }
  void OnSoundStarted(int) override {}
  void OnSoundEnded(int) override {}
  void OnColorChanged(const std::u16string&, unsigned long, int) override {}
  void OnPickColor(const std::u16string&, unsigned long) override {}
  void OnPickColorEnd(const std::u16string&, int) override {}

  // Helpers.
  // The first skin control below the panel named exactly `name`, depth first:
  // elements that are not skin controls are skipped with what they hold; a container
  // control is searched before its later siblings.
  CxSkinCtrl* FindControl(const std::u16string& name) const;
  // The same walk with `skipped` and everything below it left out.
  CxSkinCtrl* FindControlOutside(const std::u16string& name, const CLayerWnd* skipped) const;
  // The name of the first skin control below the panel whose element id is `id`, in
  // the same walk (a container's own id is not compared); empty when none.
  std::u16string GetControlNameById(int id) const;
  // The handler bound to the root of the panel's tree (the window or dialog that
  // holds it), and its main-window face.
  IHandler* GetOwnerHandler() const;
  IMainHandler* GetOwnerMainHandler() const;
  // The control's enabled flag from IsControlEnabled.
  void SetControlState(const std::u16string& name, BOOL redraw);
  // "MainContent" shown and "WarningContent" hidden, or the other way round.
  void ShowMainContent(int show);
  // "GreyMainContent" disabled and "WarningContent" shown while `warn` is set.
  void ShowGreyContent(int warn);
  // 1124 with the endpoint type that begins the handler name; 1141 with the current
  // endpoint's type.
  void PostEndpointEvent();
  void PostCurrentEndpointEvent();

  // Effect switches on the current endpoint (each write's result ignored), each
  // followed by the owner's property-changed notice with notify 1.
  void SwitchEnc();       // "Enable_ENC_LFX" = 0
  void SwitchEncOther();  // the same
  void SwitchChannelCopy();      // "Enable_Channel_COPY_LFX" = 0
  void SwitchNeoPc();            // "Enable_NEOPC_LFX" = 0
  void SwitchVirtualSurround();  // "Enable_TARNEL_HPSPK_LFX" = 0, "GFSControl" = 0
  void SwitchSoundStage();       // "Enable_SURRSENS_LFX" = 0, notice, "GFSControl" = 1
  // "GFSControl" = 0; then, unless "Enable_SS_LFX" reads nonzero, channel copy off.
  void SwitchSurroundSet();

  // Stops the owner's test-sound player on a worker thread and waits for it at most
  // kStopWorkerTimeoutMs. Unless `keepListener` is set the player's listener is
  // detached first, so the stop reports to no handler. A stop that is still running
  // when the wait gives up has its listener detached too: it ends later on its own
  // and tells nobody, since the handler it would tell may be gone by then.
  void StopWorker(int keepListener);

  CLayerWnd* GetPanel() const { return m_panel; }
  int GetEndpointType() const { return m_endpointType; }
  // The box whose edit menu is open, and that menu; empty and null when none.
  const std::u16string& GetEditMenuOwner() const { return m_editMenu.GetBoxName(); }
  CxSkinMenu* GetEditMenu() const { return m_editMenu.GetMenu(); }

 protected:
  // Closes the edit menu.
  ~CBaseHandler() override = default;

  // Writes one 32-bit integer property on the current endpoint (the result is the
  // driver's, 0 on success) and tells the owner.
  void WriteSwitch(const char16_t* property, int value, bool notify);
  void NotifyOwner(const char16_t* property);

  CLayerWnd* m_panel = nullptr;
  std::u16string m_name;
  CxTextBoxEditMenu m_editMenu;
  int m_endpointType = 0;
};

// Re-applies the language texts of every control below `element`: with `toText` a
// key becomes its text (and tooltips follow their keys), without it a text becomes
// its key, ready for a new language.
void RetranslatePanel(CLayerWnd* element, int toText);
