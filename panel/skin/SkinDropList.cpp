/*
 * Shows a popup list of text items with an optional scroll column, and reports the choice to a
 * listener when the window hides. Each showing copies the selection to the highlight and lays the
 * list out; mouse, wheel, keys and scroll parts then change the highlight or the scroll offset,
 * and painting places the items from that offset. Mouse hits rely on the rectangles of the last
 * paint. The slider runs opposite to the offset, so its position is the maximum minus the offset.
 * The list owns the slider and buttons until they are created as elements, after which the element
 * tree deletes them.
 */
#include "SkinDropList.h"

#include <algorithm>

#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinRepeatButton.h"
#include "SkinSlider.h"
#include "SkinText.h"
#include "SkinToolTip.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Layout gives the buttons these names and OnScrollButtonClick tells the buttons apart by them, so
// both must use the same constants.
constexpr char16_t kScrollUpName[] = u"Button_Scroll_Up";
constexpr char16_t kScrollDownName[] = u"Button_Scroll_Down";
// The fixed left part of the background image, and what the fixed right part has
// beyond the right margin and the scroll column.
constexpr int kBackgroundEdge = 15;

// A scroll button that reports to the list, not to the handler its Create finds.
class DropListScrollButton : public CxSkinRepeatButton {
 public:
  void SetButtonListener(IxSkinButtonListener* listener) { m_listener = listener; }
};

int DropListWidth(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// The item text's format: one line, cut with an ellipsis, near, centred vertically.
GpStringFormat* NewItemFormat() {
  // The caller deletes the format. Null is a usable result, because GDI+ then applies its default
  // format.
  GpStringFormat* format = nullptr;
  if (GdipCreateStringFormat(StringFormatFlagsNoWrap, 0, &format) != Ok) return nullptr;
  GdipSetStringFormatTrimming(format, StringTrimmingEllipsisCharacter);
  GdipSetStringFormatAlign(format, StringAlignmentNear);
  GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
  return format;
}

// The generic sans-serif family, looked up once and kept for the process.
GpFontFamily* SansSerif() {
  // GDI+ must be running at the first call: a failure is kept as null and is not tried again.
  static GpFontFamily* family = [] {
    GpFontFamily* f = nullptr;
    if (GdipGetGenericFontFamilySansSerif(&f) != Ok) f = nullptr;
    return f;
  }();
  return family;
}

// The state's font: its family, or the sans-serif one when the family cannot be made.
// The height is in points (UnitPoint): the markup stores a point size already scaled
// for the screen, so the font is never built from a pixel height.
GpFont* MakeStateFont(const CxSkinDropListState& state) {
  GpFontFamily* family = nullptr;
  if (GdipCreateFontFamilyFromName(state.fontFamily.c_str(), nullptr, &family) != Ok) family = nullptr;
  GpFont* font = nullptr;
  const REAL size = static_cast<REAL>(state.fontHeight);
  // The named family can exist and still lack the wanted style, so a failure here also leads to
  // the sans-serif attempt. The family may be deleted straight afterwards, since the font does not
  // depend on the caller's family object.
  if (family && GdipCreateFont(family, size, state.fontStyle, UnitPoint, &font) != Ok) font = nullptr;
  if (family) GdipDeleteFontFamily(family);
  if (!font && SansSerif() && GdipCreateFont(SansSerif(), size, state.fontStyle, UnitPoint, &font) != Ok)
    font = nullptr;
  return font;
}

// The tip window lets the mouse through to whatever lies under it, as tooltips do,
// so that it never takes the pointer from the list.
class DropListTipWindow : public CIntelliTip {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    return CIntelliTip::WindowProc(message, wParam, lParam);
  }
};

// State 0 is the look of an ordinary item and 1 that of the highlighted one. They index
// two-element arrays, so other values are refused before any access.
bool ValidState(int state) { return state == 0 || state == 1; }

// The halves are read as signed numbers because a captured mouse also reports points left of or
// above the window: 0xFFFB must become -5, not 65531.
POINT DropListPointOf(LPARAM lParam) {
  return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

}  // namespace

// ---------------------------------------------------------------------------------
// Items.

BOOL CxSkinDropListItem::Contains(POINT point) const {
  // Paint gives an item outside the visible area a zero size, so such an item takes no mouse
  // point.
  if (height <= 0) return 0;
  const RECT r = GetRect();
  return ::PtInRect(&r, point);
}

// The text is measured in the fonts of both states and the wider result counts, so the list need
// not grow when an item is highlighted. Without a device context or a font the result is 1.
int CxSkinDropListItem::MeasureWidth(HDC dc) const {
  GpGraphics* graphics = nullptr;
  if (!dc || GdipCreateFromHDC(dc, &graphics) != Ok) graphics = nullptr;
  GpStringFormat* format = NewItemFormat();
  REAL widest = 0;
  for (const CxSkinDropListState& state : states) {
    if (!state.font || !graphics) continue;
    const RectF layout{0, 0, 65535.0f, 65535.0f};
    RectF box{};
    if (GdipMeasureString(graphics, text.c_str(), static_cast<INT>(text.size()), state.font, &layout, format, &box,
                          nullptr, nullptr) == Ok)
      widest = std::max(widest, box.Width);
  }
  if (format) GdipDeleteStringFormat(format);
  if (graphics) GdipDeleteGraphics(graphics);
  // The cast drops the fraction and the 1 makes up for it: 57.4 becomes 58.
  return static_cast<int>(widest) + 1;
}

void CxSkinDropListItem::Draw(HDC dc, int highlighted) {
  hover = highlighted;
  // The parameter is a flag, so a value other than 0 must be brought down to 1 before it indexes
  // the two states.
  const CxSkinDropListState& state = states[highlighted ? 1 : 0];
  GpGraphics* graphics = nullptr;
  if (!dc || GdipCreateFromHDC(dc, &graphics) != Ok || !graphics) return;
  if (state.image && state.image->handle) GdipDrawImageRectI(graphics, state.image->handle, x, y, width, height);
  if (state.font && !text.empty()) {
    GpStringFormat* format = NewItemFormat();
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(state.textColor, &brush);
    const RectF rect{static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width), static_cast<REAL>(height)};
    const INT length = static_cast<INT>(text.size());
    if (brush) GdipDrawString(graphics, text.c_str(), length, state.font, &rect, format, brush);
    // Measured in a box of the item's own size with the drawing's format: with no wrap
    // and ellipsis trimming the box never measures wider than the item, but a cut text
    // fits fewer characters than it has.
    const RectF box{0, 0, static_cast<REAL>(width), static_cast<REAL>(height)};
    RectF bound{};
    // If measuring fails, the flag keeps the value of the previous draw. With 8 characters of
    // which 5 fit, the item counts as cut and Paint gives it a tip.
    INT fitted = length;
    if (GdipMeasureString(graphics, text.c_str(), length, state.font, &box, format, &bound, &fitted, nullptr) == Ok)
      cut = fitted < length ? 1 : 0;
    if (brush) GdipDeleteBrush(brush);
    if (format) GdipDeleteStringFormat(format);
  } else {
    // An item that draws no text clears the flag, so that no tip is left from an earlier draw.
    cut = 0;
  }
  GdipDeleteGraphics(graphics);
}

// ---------------------------------------------------------------------------------
// Tips.

CxSkinDropListTips::~CxSkinDropListTips() { Destroy(); }

// Calling this again replaces the tip window and forgets the tools, since it starts by destroying
// what is there.
void CxSkinDropListTips::Create(CWnd* owner) {
  Destroy();
  m_owner = owner;
  m_tip = new DropListTipWindow;
  m_tip->CreateTip(owner);
  Activate(1);
}

void CxSkinDropListTips::Destroy() {
  delete m_tip;
  m_tip = nullptr;
  m_owner = nullptr;
  m_active = 0;
  m_tools.clear();
}

void CxSkinDropListTips::Activate(BOOL active) {
  m_active = active;
  if (!active) Hide();
}

// An id names one tool: adding a known id replaces its text and rectangle. The rectangles are in
// the owner's client coordinates, as are the points passed to RelayMouseMove.
void CxSkinDropListTips::AddTool(int id, const std::u16string& text, const RECT& rect) {
  for (Tool& tool : m_tools) {
    if (tool.id != id) continue;
    tool.text = text;
    tool.rect = rect;
    return;
  }
  m_tools.push_back(Tool{id, text, rect});
}

void CxSkinDropListTips::DelTool(int id) {
  m_tools.erase(std::remove_if(m_tools.begin(), m_tools.end(), [id](const Tool& t) { return t.id == id; }),
                m_tools.end());
}

const CxSkinDropListTips::Tool* CxSkinDropListTips::ToolAt(POINT point) const {
  for (const Tool& tool : m_tools)
    if (::PtInRect(&tool.rect, point)) return &tool;
  return nullptr;
}

void CxSkinDropListTips::Show(const Tool& tool) {
  if (!m_tip || !m_tip->GetSafeHwnd() || !m_owner || !m_owner->GetSafeHwnd()) return;
  m_tip->SetTipText(tool.text);
  // The tip hangs below the tool with their left edges in line: for a tool whose left edge is at
  // 300 on the screen and a tip 120 wide, the anchor is at 420.
  POINT below{tool.rect.left, tool.rect.bottom};
  ::ClientToScreen(m_owner->GetSafeHwnd(), &below);
  // The anchor is the tip's top-right corner.
  m_tip->SetAnchor(POINT{below.x + m_tip->GetTipSize().cx, below.y});
  m_tip->ShowTip();
}

void CxSkinDropListTips::RelayMouseMove(POINT point) {
  if (!m_active) return;
  if (const Tool* tool = ToolAt(point))
    Show(*tool);
  else
    Hide();
}

// Paint calls this after rebuilding the tools. Scrolling can move another item under a resting
// pointer without a mouse move, and the tip would then go on showing the former item's text.
void CxSkinDropListTips::Refresh() {
  if (GetShownText().empty() || !m_owner || !m_owner->GetSafeHwnd()) return;
  POINT cursor;
  ::GetCursorPos(&cursor);
  ::ScreenToClient(m_owner->GetSafeHwnd(), &cursor);
  const Tool* tool = ToolAt(cursor);
  // The tip window surely exists here, because GetShownText returns text only for a visible one.
  if (!tool || tool->text != m_tip->GetTipText()) Hide();
}

void CxSkinDropListTips::Hide() {
  if (m_tip && m_tip->GetSafeHwnd() && m_tip->IsWindowVisible()) m_tip->ShowWindow(SW_HIDE);
}

std::u16string CxSkinDropListTips::GetShownText() const {
  if (!m_tip || !m_tip->GetSafeHwnd() || !m_tip->IsWindowVisible()) return std::u16string();
  return m_tip->GetTipText();
}

// ---------------------------------------------------------------------------------
// The list.

CxSkinDropList::CxSkinDropList()
    : m_scrollUp(new DropListScrollButton), m_scrollDown(new DropListScrollButton), m_slider(new CxSkinSlider) {
  // The scroll parts exist from construction on, so their images can be set long before Layout
  // creates them as elements.
  for (CxSkinDropListState& state : m_states) state.fontFamily = CxSkinCtrl::DefaultFontFace();
  m_states[1].color = 0xFF87CEFA;
}

// Destroying the window normally runs Release through WM_DESTROY, and the second call then returns
// at once. FreeContents is called on its own for items, fonts and images that were added after
// that.
CxSkinDropList::~CxSkinDropList() {
  // The window goes first, while the whole list still answers its messages.
  if (GetSafeHwnd() && ::IsWindow(GetSafeHwnd())) CWnd::DestroyWindow();
  Release();
  FreeContents();
}

BOOL CxSkinDropList::CreateListWindow(CWnd* parent, int width, int height) {
  SetModelessPopup(1);
  LPCWSTR cls = AfxRegisterWndClass(0);
  // The window is created hidden at a provisional position. The tool window style keeps it off the
  // taskbar.
  return CWnd::CreateEx(WS_EX_TOOLWINDOW, cls, u"", WS_POPUP, 0, 0, width, height,
                        parent ? parent->GetSafeHwnd() : nullptr, nullptr);
}

// Only missing fonts are made. A family, style or height set once the fonts exist therefore has no
// effect until FreeContents has dropped them.
void CxSkinDropList::MakeFonts() {
  for (CxSkinDropListState& state : m_states)
    if (!state.font) state.font = MakeStateFont(state);
}

int CxSkinDropList::AddItem(const std::u16string& text) {
  auto* item = new (std::nothrow) CxSkinDropListItem;
  if (!item) return -1;
  item->text = text;
  MakeFonts();
  for (int s = 0; s < 2; ++s) {
    item->states[s].image = m_states[s].image;
    item->states[s].textColor = m_states[s].textColor;
    // The item borrows the font, which the list's state record owns, while the image is shared
    // between them. FreeContents therefore deletes the items before the fonts.
    item->states[s].font = m_states[s].font;
  }
  item->states[1].color = m_states[1].color;
  m_items.push_back(item);
  return GetCount() - 1;
}

// Returns the number of items left, or -1 for an index outside the list.
int CxSkinDropList::DeleteItem(int index) {
  if (index < 0 || index >= GetCount() || !m_items[static_cast<size_t>(index)]) return -1;
  delete m_items[static_cast<size_t>(index)];
  m_items.erase(m_items.begin() + index);
  // The selection follows its item: with item 5 selected, deleting item 2 moves the selection to
  // 4, and deleting item 5 itself leaves nothing selected.
  if (index == m_selection)
    m_selection = -1;
  else if (index < m_selection)
    --m_selection;
  return GetCount();
}

// Fonts, images and colours stay, so the list can be filled again with the same look.
void CxSkinDropList::RemoveAll() {
  for (CxSkinDropListItem* item : m_items) delete item;
  m_items.clear();
  m_scrollOffset = 0;
  m_selection = -1;
}

// The index -1 clears the selection. An index outside the list changes nothing and also returns
// -1, so the result does not tell these two cases apart.
int CxSkinDropList::SetCurSel(int index) {
  if (index != -1 && (index < 0 || index >= GetCount())) return -1;
  m_selection = index;
  return index;
}

CxSkinDropListItem* CxSkinDropList::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_items[static_cast<size_t>(index)];
}

bool CxSkinDropList::GetItemText(int index, std::u16string& out) const {
  const CxSkinDropListItem* item = GetItem(index);
  if (!item) return false;
  out = item->text;
  return true;
}

int CxSkinDropList::SetItemName(int index, const std::u16string& name) {
  CxSkinDropListItem* item = GetItem(index);
  if (!item) return -1;
  item->name = name;
  return index;
}

std::u16string CxSkinDropList::GetItemName(int index) const {
  const CxSkinDropListItem* item = GetItem(index);
  return item ? item->name : std::u16string();
}

int CxSkinDropList::SetItemData(int index, INT_PTR data) {
  CxSkinDropListItem* item = GetItem(index);
  if (!item) return -1;
  item->data = data;
  return index;
}

INT_PTR CxSkinDropList::GetItemData(int index) const {
  const CxSkinDropListItem* item = GetItem(index);
  // A missing item reads as -1, the same as an item that holds -1 as its data.
  return item ? item->data : static_cast<INT_PTR>(-1);
}

SIZE CxSkinDropList::MeasureContent() {
  // An empty list is given the height of three items: with an item height of 20 and margins of 2
  // above and below, that makes 64.
  SIZE size{0, m_margin[1] + m_margin[3] + m_itemHeight * (m_items.empty() ? 3 : GetCount())};
  if (!m_states[0].font && !m_states[1].font) return size;
  HWND window = GetSafeHwnd();
  HDC dc = ::GetDC(window);
  int widest = 0;
  for (const CxSkinDropListItem* item : m_items) widest = std::max(widest, item->MeasureWidth(dc));
  ::ReleaseDC(window, dc);
  // The width covers text and side margins but not the scroll column. It stays 0 when there are no
  // items or no fonts.
  size.cx = widest > 0 ? widest + m_margin[0] + m_margin[2] : 0;
  return size;
}

int CxSkinDropList::GetScrollBarWidth() const {
  return m_scrollBarBitmap && m_scrollBarBitmap->handle ? m_scrollBarBitmap->Width() : 0;
}

void CxSkinDropList::SetItemBackColor(int state, ARGB color) {
  if (ValidState(state)) m_states[state].color = color;
}

void CxSkinDropList::SetItemTextColor(int state, ARGB color) {
  if (ValidState(state)) m_states[state].textColor = color;
}

void CxSkinDropList::SetItemFontName(int state, const std::u16string& family) {
  if (ValidState(state)) m_states[state].fontFamily = family;
}

void CxSkinDropList::SetItemFontWeight(int state, int style) {
  if (ValidState(state)) m_states[state].fontStyle = style;
}

void CxSkinDropList::SetItemFontHeight(int state, int height) {
  if (ValidState(state)) m_states[state].fontHeight = height;
}

const CxSkinDropListState* CxSkinDropList::GetState(int state) const {
  return ValidState(state) ? &m_states[state] : nullptr;
}

// The new margins show at the next Layout, which derives the items area from them.
void CxSkinDropList::SetMargin(int left, int top, int right, int bottom) {
  m_margin[0] = left;
  m_margin[1] = top;
  m_margin[2] = right;
  m_margin[3] = bottom;
}

// Here and in the other image setters an empty path is ignored, and a failed load throws an MFC
// exception by pointer, which the catcher must release with Delete.
void CxSkinDropList::SetBkImage(const std::u16string& path) {
  if (path.empty()) return;
  m_backgroundPath = path;
  CLayerDialog::SetBackgroundImage(path);
  if (!GetBackgroundImage())
    throw new CxSkinControlsException(FormatString(u"DropList background: failed to load %s", path.c_str()).c_str());
}

void CxSkinDropList::SetItemImage(int state, const std::u16string& path) {
  if (path.empty() || !ValidState(state)) return;
  // Items made before keep drawing the image they were given: they share it, so the
  // record lets go of its reference only.
  m_states[state].image.reset(LoadBitmapFromFile(path.c_str()));
  if (!m_states[state].image)
    throw new CxSkinControlsException(FormatString(u"DropList ItemNormal: failed to load %s", path.c_str()).c_str());
}

void CxSkinDropList::SetScrollBkImage(const std::u16string& path) {
  if (path.empty()) return;
  if (m_slider) {
    try {
      m_slider->SetBarImage(path);
    } catch (CxSkinControlsException* e) {
      // The list's own load below reports the failure with its message.
      e->Delete();
    }
  }
  // The slider draws from its own copy. The list's copy gives the width of the scroll column, so
  // without it the column has no width.
  m_scrollBarPath = path;
  delete m_scrollBarBitmap;
  // A failed load returns null, so the member never keeps the bitmap deleted above when the
  // exception is thrown.
  m_scrollBarBitmap = LoadBitmapFromFile(path.c_str());
  if (!m_scrollBarBitmap)
    throw new CxSkinControlsException(FormatString(u"Scroll background: failed to load %s", path.c_str()).c_str());
}

void CxSkinDropList::SetScrollThumbImage(const std::u16string& path) {
  if (path.empty()) return;
  if (m_slider) {
    try {
      m_slider->SetThumbImage(path);
    } catch (CxSkinControlsException* e) {
      e->Delete();
    }
  }
  m_thumbPath = path;
  delete m_thumbBitmap;
  m_thumbBitmap = LoadBitmapFromFile(path.c_str());
  if (!m_thumbBitmap)
    throw new CxSkinControlsException(FormatString(u"Scroll Block: failed to load %s", path.c_str()).c_str());
}

void CxSkinDropList::SetScrollButtonImage(const std::u16string& path, int top, int state) {
  // Release and WM_DESTROY can leave the pointer null, in which case the image is ignored.
  CxSkinRepeatButton* button = top ? m_scrollUp : m_scrollDown;
  if (!button) return;
  switch (state) {
    case 0: button->SetNormalSkin(path); break;
    case 1: button->SetOverImage(path); break;
    case 2: button->SetDownImage(path); break;
    case 3: button->SetDisableImage(path); break;
    default: break;
  }
}

// The pointers are cleared as well as freed, because both Release and the destructor may call this
// on the same list.
void CxSkinDropList::FreeContents() {
  for (CxSkinDropListItem* item : m_items) delete item;
  m_items.clear();
  delete m_scrollBarBitmap;
  m_scrollBarBitmap = nullptr;
  delete m_thumbBitmap;
  m_thumbBitmap = nullptr;
  for (CxSkinDropListState& state : m_states) {
    // The items that borrowed this font were deleted above, so nothing draws with it any more.
    if (state.font) GdipDeleteFont(state.font);
    state.font = nullptr;
    state.image.reset();
  }
}

void CxSkinDropList::Release() {
  // The flag lets the body run once in the list's life, whether WM_DESTROY or the destructor comes
  // first.
  if (!m_notReleased) return;
  m_notReleased = 0;
  FreeContents();
  // Created parts are element children and go with the tree.
  if (!m_sliderCreated) {
    delete m_slider;
    m_slider = nullptr;
  }
  if (!m_scrollUpCreated) {
    delete m_scrollUp;
    m_scrollUp = nullptr;
  }
  if (!m_scrollDownCreated) {
    delete m_scrollDown;
    m_scrollDown = nullptr;
  }
}

// ---------------------------------------------------------------------------------
// Layout and scrolling.

int CxSkinDropList::ScrollMaximum() const {
  // Ten items of 20 in an area 150 high can scroll by 50. A list that fits gives 0, not a negative
  // number.
  return std::max(0, GetCount() * m_itemHeight - Height(m_itemsArea));
}

void CxSkinDropList::Layout() {
  RECT client;
  CLayerWnd::GetClientRect(&client);
  m_itemsArea = RECT{client.left + m_margin[0], client.top + m_margin[1], client.right - m_margin[2],
                     client.bottom - m_margin[3]};
  // The offset starts again from the top; further down it is raised if the highlighted item would
  // lie below the visible area.
  m_scrollOffset = 0;
  const int over = GetCount() * m_itemHeight - Height(m_itemsArea);
  if (over <= 0) {
    if (m_slider && m_sliderCreated) m_slider->CLayerWnd::ShowWindow(0);
    // The buttons go with the slider: a hidden column's buttons would still take
    // presses over the items that now cover it.
    if (m_scrollUp && m_scrollUpCreated) m_scrollUp->CLayerWnd::ShowWindow(0);
    if (m_scrollDown && m_scrollDownCreated) m_scrollDown->CLayerWnd::ShowWindow(0);
    m_itemWidth = DropListWidth(m_itemsArea);
    return;
  }
  // A button is as high as its normal image. One without an image has height 0, is not placed, and
  // leaves its room to the slider.
  const int upHeight = m_scrollUp ? static_cast<int>(m_scrollUp->GetNormalImageSize().cy) : 0;
  const int downHeight = m_scrollDown ? static_cast<int>(m_scrollDown->GetNormalImageSize().cy) : 0;
  const int barWidth = GetScrollBarWidth();
  // The column is cut from the right of the items area. With an area 200 wide and 100 high at the
  // origin, a bar 12 wide and buttons 10 high, the slider covers 188 to 200 across and 10 to 90
  // down, and the items keep a width of 188.
  const RECT column{m_itemsArea.right - barWidth, m_itemsArea.top + upHeight, m_itemsArea.right,
                    m_itemsArea.bottom - downHeight};
  m_itemsArea.right -= barWidth;

  if (m_slider) {
    // The slider becomes an element at the first overflow only. Later layouts just move it, since
    // a second Create would repeat the setup.
    if (!m_sliderCreated) {
      m_slider->SetOrientation(0);
      m_slider->SetTooltipShow(0);
      m_slider->SetParent(static_cast<IxSkinObject*>(this));
      m_slider->SetLeft(column.left);
      m_slider->SetTop(column.top);
      m_slider->SetWidth(DropListWidth(column));
      m_slider->SetHeight(Height(column));
      try {
        m_slider->Create();
      } catch (CxSkinControlsException* e) {
        // Without usable scroll images the list scrolls by keys alone.
        e->Delete();
      }
      // From here on the flag also decides ownership: Release deletes only a slider that was not
      // created.
      m_sliderCreated = m_slider->IsCreated();
      m_slider->SetListener(this);
    } else {
      m_slider->SetRect(column, 0);
    }
    if (m_sliderCreated) m_slider->SetRange(0, over);
  }

  // The offset needed to bring the highlighted item's lower edge to the bottom of the area: item 7
  // at height 20 in an area 100 high needs 8 * 20 - 100 = 60. For items that already fit, the
  // value is 0 or negative and changes nothing.
  const int bottom = (m_highlight + 1) * m_itemHeight - m_itemsArea.bottom + m_itemsArea.top;
  if (m_scrollOffset < bottom) m_scrollOffset = bottom;
  if (m_slider && m_sliderCreated) {
    m_slider->SetPos(static_cast<float>(over - m_scrollOffset), 0);
    m_slider->CLayerWnd::ShowWindow(SW_SHOW);
  }

  if (upHeight > 0)
    PlaceScrollButton(1, m_scrollUp, RECT{column.left, m_itemsArea.top, column.right, column.top});
  if (downHeight > 0)
    PlaceScrollButton(0, m_scrollDown, RECT{column.left, column.bottom, column.right, m_itemsArea.bottom});
  m_itemWidth = DropListWidth(m_itemsArea);
}

void CxSkinDropList::PlaceScrollButton(int upper, CxSkinRepeatButton* button, const RECT& rect) {
  if (!button) return;
  // A reference, so that the flag of the chosen button is written further down.
  BOOL& created = upper ? m_scrollUpCreated : m_scrollDownCreated;
  if (created) {
    button->SetRect(rect, 0);
    button->CLayerWnd::ShowWindow(SW_SHOW);
    return;
  }
  button->SetName(upper ? kScrollUpName : kScrollDownName);
  button->SetId(upper ? kScrollUpId : kScrollDownId);
  button->SetTop(rect.top);
  button->SetHeight(Height(rect));
  button->SetLeft(rect.left);
  button->SetWidth(DropListWidth(rect));
  button->SetParent(static_cast<IxSkinObject*>(this));
  button->Create();
  created = button->IsCreated();
  // This comes after Create, which finds a listener of its own and would otherwise have the last
  // word. The cast holds because the constructor makes both buttons of this class.
  static_cast<DropListScrollButton*>(button)->SetButtonListener(this);
}

void CxSkinDropList::SetScrollOffset(int offset) {
  // A report of the offset that is already shown costs no repaint, which matters because the list
  // and its slider update each other.
  if (offset == m_scrollOffset) return;
  m_scrollOffset = offset;
  InvalidateItemsArea();
}

void CxSkinDropList::InvalidateItemsArea() { CLayerDialog::InvalidateRect(m_itemsArea, 1); }

int CxSkinDropList::StepScroll(int down) {
  const int maximum = ScrollMaximum();
  // One step is one item, held within the ends: with a maximum of 50 and items of 20, a step down
  // from 40 stops at 50 and a step up from 10 at 0.
  const int offset =
      down ? std::min(m_scrollOffset + m_itemHeight, maximum) : std::max(m_scrollOffset - m_itemHeight, 0);
  SetScrollOffset(offset);
  // The focus goes back to the list, because the keys work only there and losing the focus hides
  // it.
  if (GetSafeHwnd()) {
    CWnd::ShowWindow(SW_SHOW);
    ::SetFocus(GetSafeHwnd());
  }
  // The result is the matching slider position, not the offset: at the lower end it is 0.
  return maximum - offset;
}

int CxSkinDropList::OnScrollButtonClick(const std::u16string& name) {
  int value;
  if (name == kScrollUpName)
    value = StepScroll(0);
  else if (name == kScrollDownName)
    value = StepScroll(1);
  else
    return 1;
  if (m_slider && m_sliderCreated) m_slider->SetPos(static_cast<float>(value), 1);
  return 1;
}

int CxSkinDropList::OnSliderChanged(const std::u16string&, float value, int) { return OnScrollSliderChanged(value); }

int CxSkinDropList::OnScrollSliderChanged(float value) {
  // WM_SHOWWINDOW arrives before the window is visible, so a slider report during that layout
  // cannot disturb the offset that Layout has just chosen.
  if (!m_slider || !IsVisible() || !GetSafeHwnd() || !::IsWindowVisible(GetSafeHwnd())) return 1;
  SetScrollOffset(static_cast<int>(static_cast<float>(m_slider->GetMaximum()) - value));
  return 1;
}

void CxSkinDropList::MoveHighlight(int down) {
  const int maximum = m_slider ? m_slider->GetMaximum() : 0;
  const bool slider = m_slider && m_sliderCreated;
  if (!down) {
    if (m_highlight > 0) --m_highlight;
    // Without a highlighted item (-1) the top is the first item's, never above it.
    const int top = (m_highlight > 0 ? m_highlight : 0) * m_itemHeight;
    // Scrolls only when the item starts above the visible area: going up to item 2 with items of
    // 20 and an offset of 70 sets the offset to 40.
    if (m_scrollOffset > top) {
      m_scrollOffset = top;
      if (slider) m_slider->SetPos(static_cast<float>(maximum - m_scrollOffset), 1);
    }
  } else {
    if (m_highlight < GetCount() - 1) ++m_highlight;
    // The lowest offset that shows the whole item: going down to item 5 with items of 20 in an
    // area 100 high needs 20. In an empty list the highlight stays at -1 and the negative result
    // scrolls nothing.
    const int bottom = (m_highlight + 1) * m_itemHeight - Height(m_itemsArea);
    if (m_scrollOffset < bottom) {
      m_scrollOffset = bottom;
      if (slider) m_slider->SetPos(static_cast<float>(maximum - m_scrollOffset), 1);
    }
  }
  InvalidateItemsArea();
}

// ---------------------------------------------------------------------------------
// Painting.

void CxSkinDropList::DrawBackground(CDC* dc) {
  RECT client;
  CLayerWnd::GetClientRect(&client);
  const int w = DropListWidth(client), h = Height(client), b = m_bottomHeight;
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(dc->GetSafeHdc(), &graphics) != Ok || !graphics) return;
  SkinBitmap* image = GetBackgroundImage();
  if (image && image->handle) {
    const int iw = image->Width(), ih = image->Height();
    // The right part must hold the right margin, the scroll column and the fixed edge unstretched:
    // in a client 200 wide whose items end at 186 it is 14 + 15 = 29, which leaves 156 for the
    // stretched middle.
    const int r = client.right - m_itemsArea.right + kBackgroundEdge;
    // The source rows of the upper part. An image higher than the list is cut, not shrunk: with a
    // list 60 high and a bottom strip of 10, an image 100 high gives 50 rows for 50, while one 40
    // high gives 30 rows stretched to 50.
    const int band = std::min(ih, h) - b;
    auto draw = [&](int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) {
      // Parts without area are skipped, as happens when the list or the image is narrower than its
      // two fixed edges together.
      if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
      GdipDrawImageRectRectI(graphics, image->handle, dx, dy, dw, dh, sx, sy, sw, sh, UnitPixel, nullptr, nullptr,
                             nullptr);
    };
    const int e = kBackgroundEdge;
    draw(0, 0, e, h - b, 0, 0, e, band);
    draw(e, 0, w - r - e, h - b, e, 0, iw - r - e, band);
    draw(w - r, 0, r, h - b, iw - r, 0, r, band);
    if (b != 0) {
      draw(0, h - b, e, b, 0, ih - b, e, b);
      draw(e, h - b, w - r - e, b, e, ih - b, iw - r - e, b);
      draw(w - r, h - b, r, b, iw - r, ih - b, r, b);
    }
  } else {
    GpSolidFill* brush = nullptr;
    if (GdipCreateSolidFill(m_states[0].color, &brush) == Ok && brush) {
      GdipFillRectangleI(graphics, brush, client.left, client.top, w, h);
      GdipDeleteBrush(brush);
    }
  }
  GdipDeleteGraphics(graphics);
}

void CxSkinDropList::RemoveItemTools() {
  // Tool ids run from 1 to the count, so counting down removes each one and leaves the count at 0
  // for the next paint.
  for (; m_toolTipCount > 0; --m_toolTipCount) m_tips.DelTool(m_toolTipCount);
}

void CxSkinDropList::Paint(CDC* dc, const RECT* clip) {
  RECT client;
  CLayerWnd::GetClientRect(&client);
  const int w = DropListWidth(client), h = Height(client);
  if (w <= 0 || h <= 0) return;
  // A plain memory DC rather than one that copies itself back whole when it goes:
  // only the clip and the items area may reach the target, the scroll bar is painted
  // between the two copies.
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap bitmap;
  bitmap.CreateCompatibleBitmap(dc, w, h);
  // The former bitmap is put back at the end, because GDI does not delete a bitmap that is still
  // selected, and the local bitmap is destroyed before its memory DC.
  HGDIOBJ previous = ::SelectObject(memory.GetSafeHdc(), bitmap.GetSafeHandle());
  DrawBackground(&memory);

  // Saved so that the clipping added here does not stay on the caller's device context.
  const int saved = dc->SaveDC();
  dc->IntersectClipRect(&client);
  const RECT area = clip ? *clip : client;
  dc->BitBlt(area.left, area.top, DropListWidth(area), Height(area), &memory, area.left, area.top, SRCCOPY);
  PaintChildren(dc, clip);

  RemoveItemTools();
  int y = m_itemsArea.top - m_scrollOffset;
  const HDC target = memory.GetSafeHdc();
  for (size_t i = 0; i < m_items.size(); ++i, y += m_itemHeight) {
    CxSkinDropListItem* item = m_items[i];
    item->x = m_itemsArea.left;
    item->y = y;
    // An item that is partly visible is still drawn: with the area starting at 5 and items of 20,
    // an item at -14 shows its last row and one at -15 is skipped. What sticks out of the area
    // stays in the memory bitmap.
    if (y > m_itemsArea.top - m_itemHeight && y < m_itemsArea.bottom) {
      item->width = m_itemWidth;
      item->height = m_itemHeight;
      item->Draw(target, static_cast<int>(i) == m_highlight);
      if (item->cut) m_tips.AddTool(++m_toolTipCount, item->text, item->GetRect());
    } else {
      // A zero size keeps hidden items from matching the mouse in the handlers below.
      item->width = 0;
      item->height = 0;
    }
  }
  dc->BitBlt(m_itemsArea.left, m_itemsArea.top, DropListWidth(m_itemsArea), Height(m_itemsArea), &memory, m_itemsArea.left,
             m_itemsArea.top, SRCCOPY);
  dc->RestoreDC(saved);
  ::SelectObject(target, previous);
  m_tips.Refresh();
}

// ---------------------------------------------------------------------------------
// Window messages.

bool CxSkinDropList::HideList() {
  // Hiding sends WM_SHOWWINDOW before ShowWindow returns, and the listener called from there may
  // delete the list. A false result means that the caller must return without touching a member.
  const std::weak_ptr<const char> life = m_life;
  if (GetSafeHwnd() && ::IsWindowVisible(GetSafeHwnd())) CWnd::ShowWindow(SW_HIDE);
  return !life.expired();
}

LRESULT CxSkinDropList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages handled here do not pass through the base WindowProc; each handler calls the base's
  // own handler or the default processing itself where that is wanted.
  switch (message) {
    case WM_CREATE: return OnListCreate(wParam, lParam);
    case WM_DESTROY: return OnListDestroy(wParam, lParam);
    case WM_MOUSEMOVE: return OnListMouseMove(wParam, lParam);
    case WM_LBUTTONDOWN: return OnListLButtonDown(wParam, lParam);
    case WM_LBUTTONUP: return OnListLButtonUp(wParam, lParam);
    case WM_KILLFOCUS: return OnListKillFocus(wParam, lParam);
    case WM_SHOWWINDOW: return OnListShowWindow(wParam, lParam);
    // Swallowed, because the default processing would destroy the window, and the list is meant to
    // be hidden and shown again.
    case WM_CLOSE: return 0;
    case WM_MOUSEWHEEL: return OnListMouseWheel(wParam, lParam);
    case WM_KEYDOWN: return OnListKeyDown(wParam, lParam);
    case WM_COMMAND:
      // A command carrying a scroll button's id scrolls one step, just as the button's own click
      // report does.
      if (LOWORD(wParam) == kScrollUpId || LOWORD(wParam) == kScrollDownId) {
        const int value = StepScroll(LOWORD(wParam) == kScrollDownId);
        if (m_slider && m_sliderCreated) m_slider->SetPos(static_cast<float>(value), 1);
        return 0;
      }
      break;
    default: break;
  }
  return CxSkinDialog::WindowProc(message, wParam, lParam);
}

LRESULT CxSkinDropList::OnListCreate(WPARAM wParam, LPARAM lParam) {
  AttachWindow(this);
  m_tips.Create(this);
  return Default(WM_CREATE, wParam, lParam);
}

LRESULT CxSkinDropList::OnListDestroy(WPARAM wParam, LPARAM lParam) {
  m_tips.Destroy();
  m_toolTipCount = 0;
  // Release must see the created flags unchanged, so it runs before they are cleared below. It
  // deletes only the parts that the tree does not own, and HandleDestroy then removes the tree.
  Release();
  HandleDestroy();
  // The tree took the parts that were created with it.
  if (m_sliderCreated) m_slider = nullptr;
  if (m_scrollUpCreated) m_scrollUp = nullptr;
  if (m_scrollDownCreated) m_scrollDown = nullptr;
  m_sliderCreated = m_scrollUpCreated = m_scrollDownCreated = 0;
  return Default(WM_DESTROY, wParam, lParam);
}

LRESULT CxSkinDropList::OnListMouseMove(WPARAM wParam, LPARAM lParam) {
  const POINT point = DropListPointOf(lParam);
  if (::PtInRect(&m_itemsArea, point)) {
    for (size_t i = 0; i < m_items.size(); ++i) {
      CxSkinDropListItem* item = m_items[i];
      const BOOL inside = item->Contains(point);
      if (!item->hover && inside) {
        const int previous = m_highlight;
        m_highlight = static_cast<int>(i);
        item->hover = 1;
        CLayerDialog::InvalidateRect(item->GetRect(), 0);
        if (previous != m_highlight) {
          if (CxSkinDropListItem* before = GetItem(previous)) CLayerDialog::InvalidateRect(before->GetRect(), 0);
        }
      } else if (item->hover && !inside) {
        // Only the hover flag falls. The highlight stays on the last item the pointer entered, so
        // the arrow keys go on from there.
        item->hover = 0;
      }
    }
  }
  m_tips.RelayMouseMove(point);
  return OnWmMouseMove(wParam, lParam);
}

LRESULT CxSkinDropList::OnListLButtonDown(WPARAM wParam, LPARAM lParam) {
  // The mouse capture taken after this brings the release to the list even when the pointer has
  // left the window.
  CLayerWnd::OnLButtonDown(static_cast<UINT>(wParam), DropListPointOf(lParam));
  ::SetCapture(GetSafeHwnd());
  return Default(WM_LBUTTONDOWN, wParam, lParam);
}

LRESULT CxSkinDropList::OnListLButtonUp(WPARAM wParam, LPARAM lParam) {
  const POINT point = DropListPointOf(lParam);
  // A release that ends a press on the scroll bar (a part holds the capture) chooses
  // nothing, wherever the pointer is by then.
  if (!m_capture && ::PtInRect(&m_itemsArea, point)) {
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (m_items[i]->Contains(point)) {
        // The choice must be stored before the list hides, since hiding is what makes it the
        // selection and reports it. A release on the area that hits no item still closes the list,
        // with the choice left at -1.
        m_choice = static_cast<int>(i);
        break;
      }
    }
    // The report on hiding may have deleted the list.
    if (!HideList()) return 0;
  }
  return OnWmLButtonUp(wParam, lParam);
}

LRESULT CxSkinDropList::OnListKillFocus(WPARAM wParam, LPARAM lParam) {
  if (!HideList()) return 0;
  return Default(WM_KILLFOCUS, wParam, lParam);
}

LRESULT CxSkinDropList::OnListShowWindow(WPARAM wParam, LPARAM lParam) {
  if (wParam) {
    ::SetFocus(GetSafeHwnd());
    // A choice of -1 means that nothing was chosen, -2 that a key closed the list, and 0 or more
    // is the chosen item.
    m_choice = -1;
    // The highlight must be set before Layout, which scrolls the list so that the highlighted item
    // is in view.
    m_highlight = m_selection;
    Layout();
    Invalidate(1);
  } else {
    m_tips.Hide();
    // A key close (-2) keeps the selection the list had.
    if (m_choice >= 0) m_selection = m_choice;
    if (m_listener) {
      // The owner may delete the list (its combo box, its dialog) in the report: from
      // then on nothing of the list is touched.
      const std::weak_ptr<const char> life = m_life;
      // The selection is already updated at this point, so a listener that asks the list for it
      // gets the new one.
      m_listener->OnComboBoxSelect(std::u16string(), m_choice);
      if (life.expired()) return 0;
    }
  }
  return Default(WM_SHOWWINDOW, wParam, lParam);
}

LRESULT CxSkinDropList::OnListMouseWheel(WPARAM wParam, LPARAM lParam) {
  if (m_slider && m_sliderCreated && m_slider->IsVisible()) {
    const int maximum = m_slider->GetMaximum();
    // Only the direction of the wheel counts: one message moves the list by one item, however
    // large the delta is. A hidden slider means that everything fits, and then nothing scrolls.
    const short delta = static_cast<short>(HIWORD(wParam));
    int offset = m_scrollOffset;
    if (delta < 0)
      offset = std::min(offset + m_itemHeight, maximum);
    else if (delta > 0)
      offset = std::max(offset - m_itemHeight, 0);
    if (offset != m_scrollOffset) {
      m_scrollOffset = offset;
      m_slider->SetPos(static_cast<float>(maximum - offset), 0);
      Invalidate(1);
    }
  }
  return OnWmMouseWheel(wParam, lParam);
}

LRESULT CxSkinDropList::OnListKeyDown(WPARAM wParam, LPARAM lParam) {
  if (wParam == VK_UP || wParam == VK_DOWN) {
    MoveHighlight(wParam == VK_DOWN);
  } else {
    // A key other than the up and down arrows closes the list. The code -2 reports this and leaves
    // the selection as it was.
    m_choice = -2;
    m_highlight = -1;
    if (!HideList()) return 0;
  }
  return OnWmKeyDown(wParam, lParam);
}
