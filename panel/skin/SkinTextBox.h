// The skinned single-line edit box: its own text buffer, caret and selection, text
// measured and drawn with GDI+, and keyboard, character, IME and clipboard input
// without any Windows edit control.
//
// Input. The dialog hands key and input-method messages to the focused text box
// before translation (PreTranslateMessage); keys that move or delete are handled
// there, typed characters arrive as WM_CHAR after the dialog's loop translated the
// key. Mouse presses place the caret, a drag selects, a double click selects all.
// Enter, the loss of the focus and a context-menu request (right click, the menu key)
// go to the listener, normally the handler bound above the box, which opens the edit
// menu and sends the chosen item back through DoCommand.
//
// Limits. The text holds at most 65534 characters. Typing, paste and IME results stop
// at the maximum length (100 unless set); a paste is refused when the text's length
// plus the pasted length passes it, whatever a selection would free. SetText does
// not apply the maximum length. A number-only box takes '-', '.' and digits, a
// natural one digits only (only the characters are checked: "1-2.3" passes).
//
// Look. The background image stretched over the box; without one, a box given a
// background colour is that colour edged one pixel lighter, so that it shows where it
// takes text while it is empty. The text in the foreground colour, or the disabled
// one while the box (or a parent) is disabled.
//
// Hint. While the box is empty and unfocused it shows its input hint in italics;
// gaining the focus empties it, losing the focus with an empty text puts it back,
// and the listener's kill-focus report then carries the hint.
//
// Password. A password box draws one mask character per character and refuses to
// copy or cut; the listener and GetText still get the real text.
//
// Threads. Everything runs on the host window's thread. The caret timer (a
// multimedia timer) only posts kTextBoxCaretMessage to the host; the box then asks
// its listener for a redraw (OnTextBoxCaretTick), on the host's thread, so a handler
// that is released before the tree is never called from another thread. The caret's
// phase flips only while the box is drawn, so it blinks only when the listener has
// it redrawn. The destructor stops the timer, waiting for a running callback, before
// anything else goes. Painting holds the box's own paint lock.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <atomic>
#include <string>
#include <vector>

#include "SkinCtrl.h"

class IxSkinTextBoxListener;
class SkinBitmap;

// The private element message of the caret timer: the timer's thread posts it to the
// host, and the box asks its listener for the redraw on its own thread.
constexpr UINT kTextBoxCaretMessage = 0x7EB;

class IxSkinTextBox {
 public:
  virtual ~IxSkinTextBox() = default;
  // Refused (nothing changes) for 65534 characters or more, and for characters the
  // number or natural mode does not take.
  virtual void SetText(const std::u16string& text, int redraw) = 0;
  // The text (the hint while it is shown).
  virtual std::u16string GetText() = 0;
  // 1 when the image loaded; an empty path leaves the box without one and answers 0.
  virtual int SetBackgroundImage(const std::u16string& path) = 0;
  virtual int SetReadOnly(int readOnly) = 0;
  virtual void SetNumberOnly(int numberOnly) = 0;
  virtual void SetNatural(int natural) = 0;
  virtual void SetPassword(int password) = 0;
  virtual void SetMaxLength(int length) = 0;
  virtual void SetInputHintText(const std::u16string& text) = 0;
  virtual void SetSelectedBackColor(Gdiplus::ARGB color) = 0;
  virtual void SetCaretColor(Gdiplus::ARGB color) = 0;
  // "TextBox_Cut", "TextBox_Copy", "TextBox_Paste", "TextBox_Delete",
  // "TextBox_SelectAll": 1 when the command did something; other names 0.
  virtual int DoCommand(const std::u16string& name) = 0;
  virtual int HasSelection() = 0;
  virtual int CanPaste() = 0;
  virtual int CanSelectAll() = 0;
  // Where the last context menu was asked for, in the box's coordinates.
  virtual POINT GetMenuPoint() = 0;
  // Empty the text whenever the box gains the focus.
  virtual void SetClearText(int clear) = 0;
};

class CxSkinTextBox : public CxSkinCtrl, public IxSkinTextBox {
  DECLARE_DYNAMIC(CxSkinTextBox)
 public:
  static constexpr int kMaxText = 65534;
  static constexpr int kMaxBuffer = 65535;
  // What a password box draws for each character.
  static constexpr char16_t kPasswordMask = u'\u25CF';

  CxSkinTextBox();
  ~CxSkinTextBox() override;

  // IxSkinTextBox.
  void SetText(const std::u16string& text, int redraw) override;
  std::u16string GetText() override;
  int SetBackgroundImage(const std::u16string& path) override;
  int SetReadOnly(int readOnly) override;
  void SetNumberOnly(int numberOnly) override;
  void SetNatural(int natural) override;
  void SetPassword(int password) override;
  void SetMaxLength(int length) override { m_maxLength = length; }
  void SetInputHintText(const std::u16string& text) override { m_hint = text; }
  void SetSelectedBackColor(Gdiplus::ARGB color) override { m_selectionColor = color; }
  void SetCaretColor(Gdiplus::ARGB color) override { m_caretColor = color; }
  int DoCommand(const std::u16string& name) override;
  int HasSelection() override { return m_caret != m_anchor; }
  int CanPaste() override;
  int CanSelectAll() override;
  POINT GetMenuPoint() override { return m_menuPoint; }
  void SetClearText(int clear) override { m_clearOnFocus = clear; }

  // The control's own text setter stays reachable beside the box's.
  using CxSkinCtrl::SetText;

  // Skin object: creates the element, lays out the text and makes font, brush and
  // string format; shows the hint.
  BOOL Create() override;

  // Element operations.
  void Paint(CDC* dc, const RECT* clip) override;
  void OnLButtonDown(UINT flags, POINT point) override;
  void OnRButtonDown(UINT flags, POINT point) override;
  void OnMouseMove(UINT flags, POINT point) override;
  void OnLButtonUp(UINT flags, POINT point) override;
  void OnLButtonDblClk(UINT flags, POINT point) override;
  void OnRButtonUp(UINT flags, POINT point) override;
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam) override;
  void OnCaptureLost() override { m_mouseSelecting = 0; }
  BOOL OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnKillFocus(CLayerWnd* newFocus) override;
  void SetFocus() override;
  void KillFocus() override;
  LRESULT OnSkinMessage(UINT message, LPARAM lParam, int reserved) override;

  // Further operations, in this order.
  virtual int Reserved() { return 0; }
  virtual bool OnKeyMessage(UINT message, WPARAM wParam, LPARAM lParam);
  virtual bool OnMouseMessage(UINT message, POINT point);
  virtual bool OnCharMessage(UINT message, WPARAM wParam, LPARAM lParam);
  virtual void LayoutText();
  virtual bool CanTakeInput();
  virtual void ShowCaretNow();

  // Measuring: the x of the caret before character `index`, in the box's
  // coordinates, and the character under x (with `trailing` set when x lies in the
  // right half of it).
  int CharToX(int index);
  int XToChar(int x, bool* trailing);

  // Reads, for the handler's menu and for tests.
  int GetCaret() const { return m_caret; }
  int GetAnchor() const { return m_anchor; }
  int GetFirstVisible() const { return m_firstVisible; }
  int GetLength() const { return m_length; }
  int GetMaxLength() const { return m_maxLength; }
  BOOL IsFocused() const { return m_focused.load(); }
  BOOL IsCaretOn() const { return m_caretOn; }
  BOOL IsHintShown() const { return m_hintShown; }
  BOOL IsCaretTimerRunning();
  RECT GetTextRect() const { return m_textRect; }
  void SetCaretPosition(int caret, int anchor);
  std::u16string GetSelectedText();
  // For the edit menu, which offers no Copy or Cut in a password box.
  int IsPassword() const { return m_password; }
  // What the box draws under its text, for the skin lint.
  int IsReadOnly() const { return m_readOnly; }
  bool HasBackgroundImage() const { return m_background != nullptr; }
  const std::u16string& GetInputHintText() const { return m_hint; }

 private:
  bool GrowBuffer(int minimum);
  bool InsertChar(int index, char16_t ch);
  bool InsertText(int index, const char16_t* text, int count);
  bool DeleteChar(int index);
  // Characters, not UTF-16 units: whether `index` stands between the two halves of a
  // surrogate pair, and the boundaries one character before and after `index`.
  bool SplitsPair(int index) const;
  int PreviousChar(int index) const;
  int NextChar(int index) const;
  void DeleteSelection();
  void EmptyText();
  void SetCaret(int index);
  bool MakeFont(int style);
  bool Accepts(const char16_t* text, int count) const;
  bool ShowsHint() const;
  void CopySelection();
  int PasteClipboard();
  void ReportEnter();
  void RequestMenu(POINT point);
  void TakeFocus(bool fromCommand);
  // What is measured and drawn: the text, or its mask in a password box.
  std::u16string Shown(int from) const;
  // The measuring graphics of one CharToX or XToChar call, made at its first
  // measurement that the kept widths do not answer.
  struct Measure;
  float MeasureWidth(Measure& measure, const std::u16string& text, int count);
  // Where the text starts with the box's alignment; `width` gets the text's width.
  int AlignedStart(Measure& measure, const std::u16string& text, float* width);
  void StartCaretTimer(UINT ms);
  void StopCaretTimer();
  static void CALLBACK CaretTimerProc(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  double Now() const;
  void DrawTextBox(CDC* dc);

  std::u16string m_hint;
  int m_hintShown = 0;
  IxSkinTextBoxListener* m_listener = nullptr;
  Gdiplus::GpFont* m_font = nullptr;
  Gdiplus::GpStringFormat* m_format = nullptr;
  Gdiplus::GpSolidFill* m_brush = nullptr;
  SkinBitmap* m_background = nullptr;
  int m_readOnly = 0;
  int m_password = 0;
  int m_numberOnly = 0;
  int m_natural = 0;
  int m_maxLength = 100;
  int m_borderInset = 2;
  int m_innerMargin = 1;
  RECT m_textRect{0, 0, 0, 0};
  double m_blinkPeriod = 0;
  double m_lastToggle = 0;
  BYTE m_caretOn = 1;
  int m_caret = 0;
  int m_anchor = 0;
  int m_firstVisible = 0;
  Gdiplus::ARGB m_selectionColor = 0xFF96B5DA;
  Gdiplus::ARGB m_caretColor = 0xFF000000;
  BYTE m_mouseSelecting = 0;
  BYTE m_noCaret = 0;
  BYTE m_menuPending = 0;
  std::atomic<BYTE> m_focused{0};
  char16_t* m_buffer = nullptr;
  int m_capacity = 0;
  int m_length = 0;
  UINT m_caretTimer = 0;
  LONGLONG m_frequency = 1;
  // The host window's DC for measuring, fetched once (the screen's without a host).
  HDC m_measureDC = nullptr;
  HWND m_measureWnd = nullptr;
  CWnd* m_hostWnd = nullptr;
  // Where the caret timer's callback posts its ticks.
  HWND m_caretHost = nullptr;
  Gdiplus::RectF m_layout{0, 0, 0, 0};
  POINT m_menuPoint{0, 0};
  UINT m_blinkPeriodMs = 0;
  CRITICAL_SECTION m_paintLock;
  int m_clearOnFocus = 0;
  // Whether the last measurement found the text wider than the box (per box).
  int m_overflow = 0;
  // The widths of the shown text's first `count` characters as measured, kept while
  // the text, font and layout they were measured with stay: a paint asks for the
  // whole text and the scroll, caret and anchor prefixes several times over, and a
  // caret blink asks for them again. Not kept for a transformed box (its measuring
  // graphics follows the transform).
  struct KeptWidth {
    int count;
    int alignment;
    float width;
  };
  static constexpr size_t kMaxKeptWidths = 64;
  std::vector<KeptWidth> m_keptWidths;
  std::u16string m_keptText;
  Gdiplus::GpFont* m_keptFont = nullptr;
  Gdiplus::RectF m_keptLayout{0, 0, 0, 0};
};
