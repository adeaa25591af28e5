// The combo box's drop-down list: a layered popup window of its own (a skin dialog)
// that holds the items, draws them with an image, a text colour and a font per state
// (0 normal, 1 highlighted), scrolls with a vertical slider and two repeat buttons,
// follows the wheel and the arrow keys, and closes on a click, a key or focus loss.
// When it hides it reports its choice to its listener (the combo box) with an empty
// name: an item index, -1 for none (focus lost, a click on no item) or -2 (closed by
// a key other than the arrows; the selection is kept then). The listener may delete
// the list from inside that report: the list touches nothing of itself afterwards.
//
// Scrolling: the scroll offset (pixels the item column is moved up) runs from 0 to
// count x item height - items area height; the slider mirrors it as (that maximum -
// offset), so its thumb is at the top while the list shows its first item. The wheel
// and the scroll buttons move by exactly one item height per message or click.
//
// Ownership: the list owns its items, the two state fonts (made once, at the first
// AddItem, and shared by every item) and its scroll bitmaps. State images are shared
// between the list and the items made while they were current: SetItemImage replaces
// the list's image, and items made earlier keep drawing theirs. The slider and the
// scroll buttons are made by the constructor; once created they are element children
// of the list and go with the element tree; Release deletes the ones never created.
//
// Window: the list's window is made once (CreateListWindow, or the owner's own
// CreateEx with the same style) and hidden between openings; it is never moved to
// stay on screen. The owner sets the size (SetFrameSize), runs Create (the layered
// back buffer), moves the window and shows it with CWnd::ShowWindow(SW_SHOW).
//
// Tips: every paint registers, with the dialog's tooltip window, one tool per visible
// item whose text did not fit, carrying the full text and the item's rectangle, and
// removes those of the paint before.
//
// Everything runs on the user-interface thread; the repeat buttons' timers only post
// to it.
#pragma once

#include <afxwin.h>
#include <gdiplus.h>

#include <memory>
#include <string>
#include <vector>

#include "SkinDialog.h"
#include "SkinListeners.h"

class CIntelliTip;
class CxSkinRepeatButton;
class CxSkinSlider;
class SkinBitmap;

// The look of one item state.
struct CxSkinDropListState {
  std::u16string fontFamily;
  int fontStyle = 0;   // 1 bold
  int fontHeight = 10;  // points, scaled for the screen by the markup
  Gdiplus::ARGB color = 0xFF000000;
  Gdiplus::ARGB textColor = 0xFF000000;
  Gdiplus::GpFont* font = nullptr;  // the list's; items borrow it
  std::shared_ptr<SkinBitmap> image;
};

// One entry. Its size is (0, 0) while it lies outside the visible part, which also
// makes it unhittable.
class CxSkinDropListItem {
 public:
  // The wider of the text in the two state fonts, truncated, plus 1 (0 per missing
  // font); `dc` is a DC of the list window.
  int MeasureWidth(HDC dc) const;
  // Draws the state image stretched to the item and the text trimmed with an
  // ellipsis, centred vertically; sets `cut` when the text did not fit whole.
  void Draw(HDC dc, int highlighted);
  RECT GetRect() const { return RECT{x, y, x + width, y + height}; }
  BOOL Contains(POINT point) const;

  int x = 0, y = 0;
  int width = 0, height = 0;
  std::u16string text;
  std::u16string name;
  INT_PTR data = 0;
  int hover = 0;
  int cut = 0;
  CxSkinDropListState states[2];
};

// The list's tips for items whose text is cut: tools of (id, full text, rectangle in
// the list's client coordinates), replaced at every paint. While the pointer is on a
// tool its text shows in a one-line tip just below the item, left-aligned with it;
// the tip goes when the pointer leaves every tool, when the tool under it goes or
// changes, when the list hides, and by itself one second after it was last shown.
class CxSkinDropListTips {
 public:
  struct Tool {
    int id;
    std::u16string text;
    RECT rect;
  };

  CxSkinDropListTips() = default;
  ~CxSkinDropListTips();
  CxSkinDropListTips(const CxSkinDropListTips&) = delete;
  CxSkinDropListTips& operator=(const CxSkinDropListTips&) = delete;

  // Makes the tip window for `owner` and turns the tips on.
  void Create(CWnd* owner);
  void Destroy();
  void Activate(BOOL active);
  // Registering an id again replaces its text and rectangle.
  void AddTool(int id, const std::u16string& text, const RECT& rect);
  void DelTool(int id);
  // The pointer at `point` (owner client coordinates): shows the tool's text there,
  // or hides the tip when no tool is there.
  void RelayMouseMove(POINT point);
  // Checks the shown tip against the tools at the cursor after the tools changed.
  void Refresh();
  void Hide();

  const std::vector<Tool>& Tools() const { return m_tools; }
  const Tool* ToolAt(POINT point) const;
  // The text of the tip on the screen, "" when none is shown.
  std::u16string GetShownText() const;

 private:
  void Show(const Tool& tool);

  CWnd* m_owner = nullptr;
  BOOL m_active = 0;
  std::vector<Tool> m_tools;
  CIntelliTip* m_tip = nullptr;
};

class CxSkinDropList : public CxSkinDialog, public IxSkinSliderListener, public IxSkinButtonListener {
 public:
  // Control ids and names of the scroll buttons.
  static constexpr int kScrollUpId = 1000;
  static constexpr int kScrollDownId = 1001;

  CxSkinDropList();
  ~CxSkinDropList() override;

  void SetListener(IxSkinComboBoxListener* listener) { m_listener = listener; }
  IxSkinComboBoxListener* GetListener() const { return m_listener; }

  // Makes the hidden popup window: tool window, popup style, an empty title, the
  // rectangle (0, 0, width, height), `parent` as owner, id 0. The element tree is
  // released when the window is finally destroyed.
  BOOL CreateListWindow(CWnd* parent, int width, int height);

  // Items.
  // The new index, or -1 when no item could be made.
  int AddItem(const std::u16string& text);
  // The new count, or -1 for an index out of range.
  int DeleteItem(int index);
  void RemoveAll();
  int GetCount() const { return static_cast<int>(m_items.size()); }
  int GetCurSel() const { return m_selection; }
  // Accepts -1 or an index below the count and returns it; anything else is refused
  // with -1 and changes nothing.
  int SetCurSel(int index);
  // Null for an index out of range.
  CxSkinDropListItem* GetItem(int index) const;
  // Copies the item's text into `out`; false (out untouched) for a bad index.
  bool GetItemText(int index, std::u16string& out) const;
  // The index, or -1.
  int SetItemName(int index, const std::u16string& name);
  // "" for a bad index.
  std::u16string GetItemName(int index) const;
  // The index, or -1.
  int SetItemData(int index, INT_PTR data);
  // -1 (all bits set) for a bad index.
  INT_PTR GetItemData(int index) const;

  // Content size: height = top + bottom margins + item height x count (3 for an empty
  // list); width = 0 before the fonts are made, else the widest item plus the left
  // and right margins (when that widest is above 0).
  SIZE MeasureContent();
  // Width of the scroll bar bitmap, 0 without one.
  int GetScrollBarWidth() const;

  // Look. The state setters take 0 (normal) or 1 (highlighted) and ignore any other
  // index. Fonts are made at the first AddItem; later font settings do not remake them.
  void SetItemBackColor(int state, Gdiplus::ARGB color);
  void SetItemTextColor(int state, Gdiplus::ARGB color);
  void SetItemFontName(int state, const std::u16string& family);
  void SetItemFontWeight(int state, int style);
  void SetItemFontHeight(int state, int height);
  // Null for a bad index.
  const CxSkinDropListState* GetState(int state) const;
  void SetItemHeight(int height) { m_itemHeight = height; }
  int GetItemHeight() const { return m_itemHeight; }
  void SetMargin(int left, int top, int right, int bottom);
  RECT GetMargin() const { return RECT{m_margin[0], m_margin[1], m_margin[2], m_margin[3]}; }
  void SetBottomHeight(int height) { m_bottomHeight = height; }
  int GetBottomHeight() const { return m_bottomHeight; }

  // Image setters; an empty path changes nothing. They throw CxSkinControlsException*
  // when the file cannot be loaded: "DropList background: failed to load %s",
  // "DropList ItemNormal: failed to load %s" (either state), "Scroll background:
  // failed to load %s", "Scroll Block: failed to load %s".
  void SetBkImage(const std::u16string& path);
  void SetItemImage(int state, const std::u16string& path);
  void SetScrollBkImage(const std::u16string& path);
  void SetScrollThumbImage(const std::u16string& path);
  // The scroll-up button when `top` is non-zero, else the scroll-down one; state 0
  // normal, 1 over, 2 down, 3 disabled; any other state nothing.
  void SetScrollButtonImage(const std::u16string& path, int top, int state);

  // Frees items, fonts, images and bitmaps, and the parts never created; runs once.
  void Release();

  // Lays out the items area and the scroll bar for the current size and count and
  // scrolls the highlight into view.
  void Layout();
  // Steps one item up or down; the result is the slider value for the new offset.
  int StepScroll(int down);
  void SetScrollOffset(int offset);

  // IxSkinButtonListener (the scroll buttons).
  int OnButtonClick(const std::u16string& name) override { return OnScrollButtonClick(name); }
  int OnButtonRightClick(const std::u16string&) override { return 1; }
  int OnButtonDoubleClick(const std::u16string&) override { return 1; }
  int OnButtonMouseEnter(const std::u16string&) override { return 0; }
  int OnScrollButtonClick(const std::u16string& name);
  // IxSkinSliderListener (the scroll slider).
  int OnSliderChanged(const std::u16string& name, float value, int final) override;
  int OnScrollSliderChanged(float value);

  // Element operations of the list layer.
  void Paint(CDC* dc, const RECT* clip) override;
  void DrawBackground(CDC* dc);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Reads, for the owner and for tests.
  int GetScrollOffset() const { return m_scrollOffset; }
  int GetHighlight() const { return m_highlight; }
  int GetChoice() const { return m_choice; }
  RECT GetItemsArea() const { return m_itemsArea; }
  int GetItemWidth() const { return m_itemWidth; }
  int GetToolTipCount() const { return m_toolTipCount; }
  CxSkinDropListTips& GetItemTips() { return m_tips; }
  CxSkinSlider* GetScrollSlider() const { return m_slider; }
  CxSkinRepeatButton* GetScrollButton(int top) const { return top ? m_scrollUp : m_scrollDown; }
  BOOL IsReleased() const { return !m_notReleased; }

 private:
  void MakeFonts();
  void PlaceScrollButton(int upper, CxSkinRepeatButton* button, const RECT& rect);
  void MoveHighlight(int down);
  void InvalidateItemsArea();
  int ScrollMaximum() const;
  void RemoveItemTools();
  void FreeContents();
  // Hides the list, which reports to the listener; false when the report deleted the
  // list, and then the caller returns at once without touching it.
  bool HideList();

  LRESULT OnListCreate(WPARAM wParam, LPARAM lParam);
  LRESULT OnListDestroy(WPARAM wParam, LPARAM lParam);
  LRESULT OnListMouseMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnListLButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnListLButtonUp(WPARAM wParam, LPARAM lParam);
  LRESULT OnListKillFocus(WPARAM wParam, LPARAM lParam);
  LRESULT OnListShowWindow(WPARAM wParam, LPARAM lParam);
  LRESULT OnListMouseWheel(WPARAM wParam, LPARAM lParam);
  LRESULT OnListKeyDown(WPARAM wParam, LPARAM lParam);

  IxSkinComboBoxListener* m_listener = nullptr;
  std::u16string m_backgroundPath;
  std::u16string m_scrollBarPath, m_thumbPath;
  SkinBitmap* m_scrollBarBitmap = nullptr;
  SkinBitmap* m_thumbBitmap = nullptr;
  CxSkinRepeatButton* m_scrollUp = nullptr;
  CxSkinRepeatButton* m_scrollDown = nullptr;
  BOOL m_scrollUpCreated = 0, m_scrollDownCreated = 0;
  int m_bottomHeight = 0;
  CxSkinDropListState m_states[2];
  CxSkinDropListTips m_tips;
  int m_toolTipCount = 0;
  CxSkinSlider* m_slider = nullptr;
  BOOL m_sliderCreated = 0;
  int m_margin[4] = {0, 0, 0, 0};
  RECT m_itemsArea{0, 0, 0, 0};
  int m_itemWidth = 0;
  int m_itemHeight = 0;
  int m_scrollOffset = 0;
  int m_selection = -1;
  int m_choice = -1;
  int m_highlight = -1;
  std::vector<CxSkinDropListItem*> m_items;
  int m_notReleased = 1;
  // Lives as long as the list: a weak copy taken before the report on hiding tells
  // afterwards whether the listener deleted the list.
  std::shared_ptr<const char> m_life = std::make_shared<const char>(0);
};
