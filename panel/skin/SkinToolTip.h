// The tooltip window of a skin dialog, and the one-line value tip of the slider.
//
// CxSkinToolTip is a top-most popup owned by the dialog. The dialog relays its mouse
// and key messages (RelayEvent); the dialog's elements register as tools. After the
// mouse has rested on a tool for the initial delay (500 ms, timer 1) the tool's text
// is shown in a framed box 20 pixels below the cursor, kept on the nearest monitor;
// it stays while the cursor stays, polled every 500 ms (timer 2), and goes after the
// auto-pop time (5 s), on a click or a key. A hidden tip does not come back for the
// same tool until the cursor has been on another tool or outside all tools. A text
// with a carriage return has two variants: the first part with a marker on the right,
// and, after a click on the tip, the second part with a marker on the left.
//
// Tools: one record per (element, tool number); adding a tool again replaces its
// text. An element's records must go before the element does (DelTools). Hit tests
// use the element's whole current rectangle in root coordinates and skip elements
// that are disabled themselves or through an ancestor. Everything runs on the
// dialog's thread; timers follow the process clock (virtual in tests).
//
// CIntelliTip shows one line at an anchor point (its top-right corner) and hides
// itself one second after it was last shown.
#pragma once

#include <afxwin.h>

#include <string>
#include <vector>

class CLayerWnd;
class CxSkinToolTip;

// What the root of a dialog's tree offers its elements: the dialog's tooltip window
// (null when it has none). The skin dialog implements it.
class IxSkinToolTipHost {
 public:
  virtual ~IxSkinToolTipHost() = default;
  virtual CxSkinToolTip* GetToolTip() = 0;
};

// The tooltip window of the dialog whose tree holds `element`, or null.
CxSkinToolTip* ToolTipOf(CLayerWnd* element);

// AddTool's text argument that makes the tool ask its owner for the text (WM_NOTIFY
// with TTN_GETDISPINFOW) each time it is shown.
#define LPSTR_TEXTCALLBACKW (reinterpret_cast<LPWSTR>(static_cast<INT_PTR>(-1)))

class CxSkinToolTipInfo : public CObject {
 public:
  CLayerWnd* element = nullptr;
  int toolNumber = 0;
  RECT rect{0, 0, 0, 0};
  int textMode = 0;  // -1: ask the owner, 0: own text
  std::u16string text;
  int maxWidth = 0;
  DWORD textColor = 0xFF000000;
  DWORD backColor = 0xFF000000;
  void* reserved = nullptr;
};

class CxSkinToolTip : public CWnd {
 public:
  CxSkinToolTip();
  ~CxSkinToolTip() override;

  using CWnd::Create;
  bool Create(CWnd* owner);
  int AddTool(CLayerWnd* element, LPCWSTR text, const RECT* rect, int toolNumber);
  void DelTool(CLayerWnd* element, int toolNumber);
  // Removes every tool of the element.
  void DelTools(CLayerWnd* element);
  void UpdateTipText(LPCWSTR text, CLayerWnd* element);
  void RelayEvent(MSG* msg);
  void HideTip();
  void SetEnabled(BOOL enabled) { m_enabled = enabled; }

  virtual RECT PositionTip(POINT point, CxSkinToolTipInfo* tool, RECT size);
  virtual RECT MeasureTip(const std::u16string& text, int maxWidth);

  // State, for tests and the dialog.
  CxSkinToolTipInfo* GetCurrentTool() const { return m_current; }
  const std::vector<CxSkinToolTipInfo*>& Tools() const { return m_tools; }
  int IsHidden() const { return m_hidden; }
  int IsVariantTip() const { return m_variantTip; }
  int GetVariantSide() const { return m_variantSide; }
  int IsSystemFont() const { return m_systemFont; }
  // The text the tip shows for the tool on the current side.
  std::u16string GetToolText(CxSkinToolTipInfo* tool);
  // The n-th part of `text` split at `separator` (empty when there are fewer parts).
  static std::u16string GetTipLine(const std::u16string& text, int n, char16_t separator);
  static LOGFONTW GetSystemTipFont();
  void SetTipFont(const LOGFONTW& font, BOOL redraw);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CxSkinToolTipInfo* ToolFromPoint(POINT point);
  CxSkinToolTipInfo* ToolHitTest(CLayerWnd* element, POINT point);
  CxSkinToolTipInfo* FindTool(CLayerWnd* element, int toolNumber);
  void ActivateTool(CxSkinToolTipInfo* tool);
  BOOL IsCursorOverTool(CxSkinToolTipInfo* tool);
  BOOL IsCursorOverTip();
  void ShowTipAt(POINT point, int side);
  POINT CursorInOwner();
  void OnTimer(UINT_PTR id);
  void OnPaint();
  void OnLButtonDown();

  CWnd* m_owner = nullptr;
  int m_marginLeft = 2, m_marginTop = 2, m_marginRight = 3, m_marginBottom = 3;
  int m_defaultMaxWidth = 0;
  POINT m_cursorOffset{0, 20};
  HFONT m_font = nullptr;
  LOGFONTW m_logFont{};
  UINT m_textFormat = 0xA50;
  int m_systemFont = 1;
  CxSkinToolTipInfo* m_current = nullptr;
  int m_pollInterval = 500;
  int m_autoPop = 5000;
  int m_shownTime = 0;
  int m_initialDelay = 500;
  int m_enabled = 1;
  int m_hidden = 0;
  int m_variantTip = 0;
  int m_variantSide = 0;
  DWORD m_defaultBackColor = 0xFF000000;
  DWORD m_defaultTextColor = 0xFF000000;
  HWND m_focusWindow = nullptr;
  std::vector<CxSkinToolTipInfo*> m_tools;
};

class CIntelliTip : public CWnd {
 public:
  CIntelliTip();
  ~CIntelliTip() override;

  bool CreateTip(CWnd* parent);
  void SetTipText(const std::u16string& text);
  void SetAnchor(POINT point);
  void ShowTip();
  SIZE GetTipSize() const { return m_size; }
  const std::u16string& GetTipText() const { return m_text; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Place(UINT flags);
  void DrawTip(HDC dc);

  CWnd* m_parent = nullptr;
  HFONT m_font = nullptr;
  POINT m_anchor{0, 0};
  SIZE m_size{0, 0};
  std::u16string m_text;
  HDC m_measureDC = nullptr;
};
