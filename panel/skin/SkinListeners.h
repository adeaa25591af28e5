// The listener interfaces through which skin controls report user actions, and the
// handler interface that binds a handler to a panel or dialog.
//
// Every handler (CBaseHandler of the application framework and the page handlers
// derived from it) implements IHandler and all the listener faces below. A control
// finds the nearest bound handler once, when it is created
// (CxSkinObject::GetListener), takes the face of its kind from it with dynamic_cast
// and calls it with its own name; handlers tell controls apart by comparing names.
// Return values are not read by the controls unless a control's own header says so.
#pragma once

#include <cstdint>
#include <string>

class CLayerWnd;
class CxSkinCtrl;

class IxSkinPanelListener {
 public:
  virtual ~IxSkinPanelListener() = default;
  virtual void OnPanelScroll(int vertical, int newTargetOffset) = 0;
};

class IxSkinButtonListener {
 public:
  virtual ~IxSkinButtonListener() = default;
  virtual int OnButtonClick(const std::u16string& name) = 0;
  virtual int OnButtonRightClick(const std::u16string& name) = 0;
  virtual int OnButtonDoubleClick(const std::u16string& name) = 0;
  virtual int OnButtonMouseEnter(const std::u16string& name) = 0;
};

class IxSkinComboBoxListener {
 public:
  virtual ~IxSkinComboBoxListener() = default;
  virtual int OnComboBoxSelect(const std::u16string& name, int index) = 0;
};

class IxSkinTextBoxListener {
 public:
  virtual ~IxSkinTextBoxListener() = default;
  virtual int OnTextBoxEnter(const std::u16string& name, const std::u16string& text) = 0;
  virtual int OnTextBoxMenu(const std::u16string& name) = 0;
  // Called on the box's own thread on every tick of its caret timer, so that the
  // listener has the box redrawn and its caret blinks.
  virtual int OnTextBoxCaretTick(const std::u16string& name) = 0;
  virtual int OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) = 0;
};

class IxSkinMenuListener {
 public:
  virtual ~IxSkinMenuListener() = default;
  virtual int OnMenuShow(const std::u16string& menuName, int shown) = 0;
  virtual int OnMenuCommand(const std::u16string& menuName, int id, const std::u16string& itemName) = 0;
};

class IPanelVirtualSpeakerListener {
 public:
  virtual ~IPanelVirtualSpeakerListener() = default;
  virtual int OnSpeakerMoved(int index, float angle, float distance, int final) = 0;
  virtual int OnSpeakersRotated(const float angles[8], int flag) = 0;
  virtual int OnRotationStep() = 0;
};

class IxSkinSliderListener {
 public:
  virtual ~IxSkinSliderListener() = default;
  virtual int OnSliderChanged(const std::u16string& name, float value, int final) = 0;
};

class IxSkinColorSelectListener {
 public:
  virtual ~IxSkinColorSelectListener() = default;
  // `color` is a COLORREF (red in the low byte); `final` is 0 while dragging.
  virtual void OnColorChanged(const std::u16string& name, unsigned long color, int final) = 0;
};

class IxSkinStaticListener {
 public:
  virtual ~IxSkinStaticListener() = default;
  virtual void OnPickColor(const std::u16string& name, unsigned long color) = 0;
  virtual void OnPickColorEnd(const std::u16string& name, int unused) = 0;
};

// A handler bound to a panel or dialog. Its operations, in this order: the panel
// listener's one operation, then those below. Only SetPanel, Refresh and Release must
// be given; the others have neutral defaults (the application's handler base gives
// them their real defaults).
class IHandler : public IxSkinPanelListener {
 public:
  // A copy of the handler name, by whose words other handlers tell handlers apart.
  virtual std::u16string GetName() { return std::u16string(); }
  // Rebuilds the handler's panel from the device state.
  virtual void Refresh() = 0;
  // A private message of the main dialog forwarded to the handler (message, kind,
  // data); the answer is the handler's.
  virtual int OnEvent(unsigned int /*message*/, unsigned int /*kind*/, std::intptr_t /*data*/) { return 0; }
  // Stores the layer the handler drives (the panel control, or a dialog's root).
  virtual void SetPanel(CLayerWnd* layer) = 0;
  // The panel's content is about to be discarded or its dialog to close.
  virtual void OnClose() {}
  // Nonzero keeps panel and handler alive while the panel is switched away from.
  virtual int IsKeptWhenHidden() { return 0; }
  // Deletes the handler.
  virtual void Release() = 0;
  // Nonzero when the device's values differ from what the panel shows.
  virtual int PollState() { return 0; }
  // The panel just wrote the master volume (a step of a drag): shows what follows it
  // and answers nonzero, or answers 0 and the whole Refresh runs instead.
  virtual int RefreshFollowingMaster() { return 0; }
};
