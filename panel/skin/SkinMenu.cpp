/*
 * Shows a skinned pop-up menu, draws its items and reports the choice to a listener. TrackPopup
 * measures the items, places the window, has the outlined background composed and shows it, then
 * returns without waiting for a choice. Paint stacks the items and gives them the rectangles that
 * the mouse handlers later test. A click only stores the chosen item and hides the window; the
 * hide message then delivers the reports. A listener may delete the menu during a report, so code
 * that goes on after hiding first checks a weak pointer to m_life.
 */
#include "SkinMenu.h"

#include <windowsx.h>

#include <algorithm>

#include "SkinControlsException.h"
#include "SkinCtrl.h"
#include "SkinDrawing.h"
#include "SkinListeners.h"
#include "SkinShell.h"
#include "SkinText.h"
#include "SkinToolTip.h"

using namespace Gdiplus;

namespace {

// A GDI+ graphics on a device context, deleted with the scope.
struct DcGraphics {
  explicit DcGraphics(HDC dc) {
    // A null handle marks a missing device context or a failed creation; the users of this struct
    // test it before they draw or measure.
    if (dc == nullptr || GdipCreateFromHDC(dc, &handle) != Ok) handle = nullptr;
  }
  ~DcGraphics() {
    if (handle != nullptr) GdipDeleteGraphics(handle);
  }
  // A copy would delete the same graphics a second time.
  DcGraphics(const DcGraphics&) = delete;
  DcGraphics& operator=(const DcGraphics&) = delete;
  GpGraphics* handle = nullptr;
};

// The item text's format: one line, cut with an ellipsis, near and vertically centred.
struct ItemFormat {
  ItemFormat() {
    // If creation fails the handle stays null, which GDI+ accepts as its default text format, so
    // text is still drawn and measured.
    if (GdipCreateStringFormat(StringFormatFlagsNoWrap, 0, &handle) != Ok) handle = nullptr;
    if (handle == nullptr) return;
    GdipSetStringFormatTrimming(handle, StringTrimmingEllipsisCharacter);
    GdipSetStringFormatAlign(handle, StringAlignmentNear);
    GdipSetStringFormatLineAlign(handle, StringAlignmentCenter);
  }
  ~ItemFormat() {
    if (handle != nullptr) GdipDeleteStringFormat(handle);
  }
  ItemFormat(const ItemFormat&) = delete;
  ItemFormat& operator=(const ItemFormat&) = delete;
  GpStringFormat* handle = nullptr;
};

// The item fonts take the stored height as a point size (the markup scales it for
// the screen), as the buttons do with the common font size; the generic sans-serif
// family stands in for a family that cannot be made.
GpFont* MakeFont(const std::u16string& familyName, int points, int style) {
  // The caller owns the returned font and deletes it with GdipDeleteFont. Null comes back when
  // neither the family nor the font could be made.
  GpFontFamily* family = nullptr;
  GpFont* font = nullptr;
  if (GdipCreateFontFamilyFromName(familyName.c_str(), nullptr, &family) != Ok) family = nullptr;
  if (family == nullptr) GdipGetGenericFontFamilySansSerif(&family);
  if (family != nullptr && GdipCreateFont(family, static_cast<REAL>(points), style, UnitPoint, &font) != Ok)
    font = nullptr;
  // The family serves only to create the font, so it is released whether or not that worked.
  if (family != nullptr) GdipDeleteFontFamily(family);
  return font;
}

void DrawImageAt(GpGraphics* g, SkinBitmap* image, int x, int y, GpImageAttributes* attributes = nullptr) {
  const int w = image->Width(), h = image->Height();
  // Source and destination are both given in pixels, which keeps the image at one to one whatever
  // resolution its file states.
  GdipDrawImageRectRectI(g, image->handle, x, y, w, h, 0, 0, w, h, UnitPixel, attributes, nullptr, nullptr);
}

void DrawImageStretchedTo(GpGraphics* g, SkinBitmap* image, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  GdipDrawImageRectRectI(g, image->handle, x, y, w, h, 0, 0, image->Width(), image->Height(), UnitPixel, nullptr,
                         nullptr, nullptr);
}

int ScreenDpi() {
  ISkinShell* shell = GetSkinShell();
  const int dpi = shell != nullptr ? shell->ScreenDpi() : 96;
  // The result is always above 0, falling back to 96 without a shell or with an unusable value. A
  // font height of 12 at 120 dpi becomes 12 * 120 / 96 = 15 in DrawGlow.
  return dpi > 0 ? dpi : 96;
}

// A sub-menu lends its listener from the menu above it; a chain longer than this is a
// loop of menus, which lends nothing.
constexpr int kLenderDepth = 16;

}  // namespace

// ---- Item -----------------------------------------------------------------------------------

CxSkinMenuItem::CxSkinMenuItem() {
  // Both looks start with a usable font family, so fonts can be made even if none is set.
  for (State& state : m_states) state.fontFamily = CxSkinCtrl::DefaultFontFace();
}

// The item owns its images, fonts and sub-menu, and all go with it. The sub-menu pointer is
// cleared before the delete, so nothing reached during that teardown can find a half-destroyed
// menu through this item.
CxSkinMenuItem::~CxSkinMenuItem() {
  for (SkinBitmap*& image : m_images) {
    delete image;
    image = nullptr;
  }
  for (State& state : m_states) {
    delete state.contentImage;
    delete state.backgroundImage;
    if (state.font != nullptr) GdipDeleteFont(state.font);
    state = State{};
  }
  CxSkinMenu* sub = m_subMenu;
  m_subMenu = nullptr;
  delete sub;
}

// State 0 is the normal look and state 1 the highlighted one, as Draw picks them. This setter and
// those below silently ignore an index that ValidState refuses.
void CxSkinMenuItem::SetBackColor(int state, ARGB color) {
  if (ValidState(state)) m_states[state].backColor = color;
}

void CxSkinMenuItem::SetTextColor(int state, ARGB color) {
  if (ValidState(state)) m_states[state].textColor = color;
}

// Stores the name only. A font that already exists is kept by Draw until MeasureWidth rebuilds it,
// so a change made while the menu is open shows in the text after the next TrackPopup. The same
// holds for style and height.
void CxSkinMenuItem::SetFontName(int state, const std::u16string& name) {
  if (ValidState(state)) m_states[state].fontFamily = name;
}

void CxSkinMenuItem::SetFontWeight(int state, int style) {
  if (ValidState(state)) m_states[state].fontStyle = style;
}

void CxSkinMenuItem::SetFontHeight(int state, int points) {
  if (ValidState(state)) m_states[state].fontHeight = points;
}

void CxSkinMenuItem::LoadImage(int index, const std::u16string& path) {
  if (path.empty() || index < 0 || index >= kImages) return;
  SkinBitmap* loaded = LoadBitmapFromFile(path.c_str());
  // The new bitmap is loaded before the old one is deleted, so a failed load leaves the item's
  // previous image in place. The exception is thrown as a pointer and has to be caught as one.
  if (loaded == nullptr)
    throw new CxSkinControlsException(FormatString(u"LoadImage: failed to load %s", path.c_str()).c_str());
  delete m_images[index];
  m_images[index] = loaded;
}

void CxSkinMenuItem::SetItemContentImage(int state, const std::u16string& path) {
  if (!ValidState(state) || path.empty()) return;
  // As in LoadImage, the old image is given up only once the new one has loaded. An empty path
  // changes nothing and so can't be used to remove an image.
  SkinBitmap* loaded = LoadBitmapFromFile(path.c_str());
  if (loaded == nullptr)
    throw new CxSkinControlsException(FormatString(u"SetItemContentImage: failed to load %s", path.c_str()).c_str());
  delete m_states[state].contentImage;
  m_states[state].contentImage = loaded;
}

void CxSkinMenuItem::SetBackgroundImage(int state, const std::u16string& path) {
  if (!ValidState(state) || path.empty()) return;
  SkinBitmap* loaded = LoadBitmapFromFile(path.c_str());
  if (loaded == nullptr)
    throw new CxSkinControlsException(FormatString(u"SetItemContentImage: failed to load %s", path.c_str()).c_str());
  delete m_states[state].backgroundImage;
  m_states[state].backgroundImage = loaded;
}

// The item takes ownership of the menu and deletes the one it had; null just removes the sub-menu.
void CxSkinMenuItem::SetSubMenu(CxSkinMenu* menu) {
  // Without this test, setting the same menu again would delete it and then keep the dangling
  // pointer.
  if (menu == m_subMenu) return;
  delete m_subMenu;
  m_subMenu = menu;
  // The sub-menu asks this item's menu for its listener when it has none; it holds
  // no handler of its own, so nothing is released twice.
  if (menu != nullptr) menu->SetLenderItem(this);
}

void CxSkinMenuItem::PrepareFonts(bool fresh) {
  for (int state : {1, 0}) {
    State& s = m_states[state];
    // Drawing passes false and only fills in fonts that are missing; measuring passes true to pick
    // up changed family, size or style.
    if (s.font != nullptr && !fresh) continue;
    GpFont* font = MakeFont(s.fontFamily, s.fontHeight, s.fontStyle);
    if (s.font != nullptr) GdipDeleteFont(s.font);
    // This may be null after a failed creation. Measuring and drawing skip the text of such a
    // state.
    s.font = font;
  }
}

int CxSkinMenuItem::MeasureWidth(CDC* dc) {
  float width = 0;
  if (!m_content.empty()) {
    // Both states are measured and the wider one counts, so that text set in a bolder highlight
    // font still has room when the pointer reaches the item.
    PrepareFonts(true);
    HDC desktop = nullptr;
    HDC target = dc != nullptr ? dc->GetSafeHdc() : nullptr;
    // The desktop's device context stands in when the caller gives none. It is remembered
    // separately because only a borrowed context is released below.
    if (target == nullptr) target = desktop = ::GetDC(::GetDesktopWindow());
    {
      // This inner scope deletes the graphics before the device context under it is released.
      DcGraphics g(target);
      ItemFormat format;
      // The layout is far wider than usual item text, so the no-wrap, ellipsis format doesn't
      // shorten what is being measured.
      const RectF layout(0, 0, 10000, 100);
      for (int state : {1, 0}) {
        if (g.handle == nullptr || m_states[state].font == nullptr) continue;
        RectF box;
        if (GdipMeasureString(g.handle, m_content.c_str(), -1, m_states[state].font, &layout, format.handle, &box,
                              nullptr, nullptr) == Ok)
          width = std::max(width, box.Width);
      }
    }
    if (desktop != nullptr) ::ReleaseDC(::GetDesktopWindow(), desktop);
  }
  // A text 80.6 wide with a title column of 20 gives 80 + 20 + 10 = 110; a 16 pixel content image
  // adds 20 more, for 130.
  int result = static_cast<int>(width) + m_titleWidth + 10;
  if (SkinBitmap* image = m_states[0].contentImage) result += image->Width() + 4;
  return result;
}

SkinBitmap* CxSkinMenuItem::ShownContentImage() const {
  // A highlighted item without an image of its own for that state keeps showing the normal one.
  if (m_highlighted && m_states[1].contentImage != nullptr) return m_states[1].contentImage;
  return m_states[0].contentImage;
}

// Paints from back to front: highlight, check mark, sub-menu arrow, content image, text.
// SetPosition must have run before, since everything is placed from the stored rectangle.
void CxSkinMenuItem::Draw(CDC* dc, int highlighted) {
  if (dc == nullptr) return;
  DcGraphics g(dc->GetSafeHdc());
  if (g.handle == nullptr) return;
  const int x = m_position.x, y = m_position.y, w = m_size.cx, h = m_size.cy;
  const int right = x + w;
  // A separator draws its image beside the title column and leaves here, before fonts or the
  // highlight flag are touched.
  if (IsSeparator()) {
    if (SkinBitmap* image = m_images[kSeparatorImage])
      DrawImageStretchedTo(g.handle, image, x + m_titleWidth, y, w - m_titleWidth, h);
    return;
  }
  PrepareFonts(false);
  // Set before anything below is drawn, because DrawGlow and ShownContentImage read this member
  // and not the argument.
  m_highlighted = highlighted;

  if (highlighted) {
    // With m_skipTitle the highlight begins after the title column, leaving the check mark's area
    // as it was.
    const int left = m_skipTitle ? x + m_titleWidth : x;
    if (m_effect == 1) {
      if (SkinBitmap* image = m_images[kHighlightImage]) DrawImageStretchedTo(g.handle, image, left, y, right - left, h);
    } else if (m_effect == 2) {
      GpPen* pen = nullptr;
      if (GdipCreatePen1(m_states[1].backColor, 1, UnitWorld, &pen) == Ok && pen != nullptr) {
        GdipDrawRectangleI(g.handle, pen, left, y, right - left, h);
        GdipDeletePen(pen);
      }
    } else if (m_effect == 3) {
      // One pass of the glow; OnGlowTick lays further passes over it while the pointer rests on
      // the item.
      DrawGlow(dc);
    }
  }

  if ((m_flags & kChecked) != 0) {
    if (SkinBitmap* check = m_images[kCheckImage])
      DrawImageAt(g.handle, check, x + (m_titleWidth - check->Width()) / 2, y + (h - check->Height()) / 2);
  }
  // From here c is the left edge of the remaining content. It moves past the content image, and
  // the text gets what is left up to the right edge.
  int c = x + m_titleWidth;
  if (m_subMenu != nullptr) {
    if (SkinBitmap* arrow = m_images[kSubMenuImage])
      DrawImageAt(g.handle, arrow, right - arrow->Width(), y + (h - arrow->Height()) / 2);
  }
  if (SkinBitmap* image = ShownContentImage()) {
    if (IsDisabled()) {
      // Grey at half opacity: every colour channel becomes the luminance.
      ColorMatrix grey = {{{0.299f, 0.299f, 0.299f, 0, 0},
                           {0.587f, 0.587f, 0.587f, 0, 0},
                           {0.114f, 0.114f, 0.114f, 0, 0},
                           {0, 0, 0, 0.5f, 0},
                           {0, 0, 0, 0, 1}}};
      GpImageAttributes* attributes = nullptr;
      // If the attributes can't be made, the image of a disabled item is drawn in its own colours
      // instead of being left out.
      if (GdipCreateImageAttributes(&attributes) != Ok) attributes = nullptr;
      if (attributes != nullptr)
        GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, TRUE, &grey, nullptr,
                                          ColorMatrixFlagsDefault);
      DrawImageAt(g.handle, image, c, y, attributes);
      if (attributes != nullptr) GdipDisposeImageAttributes(attributes);
    } else {
      DrawImageAt(g.handle, image, c, y);
    }
    c += image->Width();
  }
  if (!m_content.empty() && m_drawText) {
    const State& state = m_states[highlighted ? 1 : 0];
    // The highlight colour comes first, so grey is used only for a disabled item that is not
    // highlighted.
    const ARGB color = highlighted ? m_states[1].textColor : (IsDisabled() ? 0xFF808080 : m_states[0].textColor);
    GpSolidFill* brush = nullptr;
    ItemFormat format;
    if (state.font != nullptr && GdipCreateSolidFill(color, &brush) == Ok && brush != nullptr) {
      const RectF box(static_cast<REAL>(c), static_cast<REAL>(y), static_cast<REAL>(right - c), static_cast<REAL>(h));
      GdipDrawString(g.handle, m_content.c_str(), -1, state.font, &box, format.handle, brush);
      // The text is cut when the ellipsis had to take some of it: a box of the same
      // width with trimming never measures wider than itself, so the width alone
      // would never tell.
      const RectF layout(0, 0, static_cast<REAL>(right - c), static_cast<REAL>(h));
      RectF measured;
      INT fitted = 0;
      // With 12 characters of which 9 fit, the text counts as cut, and Paint then registers a
      // tooltip with the full text. If measuring fails, the earlier answer stays.
      if (GdipMeasureString(g.handle, m_content.c_str(), -1, state.font, &layout, format.handle, &measured, &fitted,
                            nullptr) == Ok)
        m_cut = fitted < static_cast<INT>(m_content.size()) || static_cast<REAL>(right - c) < measured.Width;
      GdipDeleteBrush(brush);
    }
  }
}

void CxSkinMenuItem::DrawGlow(CDC* dc) {
  // Needs the flag that Draw or TrackHover sets, so a glow call for an item that is no longer
  // highlighted does nothing.
  if (dc == nullptr || m_effect != 3 || !m_highlighted) return;
  DcGraphics g(dc->GetSafeHdc());
  if (g.handle == nullptr) return;
  SkinGraphics graphics{g.handle};
  const int y = m_position.y, h = m_size.cy, right = m_position.x + m_size.cx;
  int c = m_position.x + m_titleWidth;
  if (SkinBitmap* image = ShownContentImage()) {
    DrawShapeGlow(&graphics, c - 2, y, right - c, h - 4, image, m_glowColor, 4);
    c += image->Width();
  }
  if (!m_content.empty() && m_drawText) {
    // A glow is drawn just for the highlighted look, hence the fixed state 1.
    const State& state = m_states[1];
    DrawTextGlow(&graphics, c, y, right - c, h, m_content.c_str(), state.fontFamily.c_str(),
                 state.fontHeight * ScreenDpi() / 96, m_glowColor, 6);
  }
}

void CxSkinMenuItem::SetPosition(POINT position, SIZE size) {
  // Client coordinates of the menu window. Paint renews them on every pass, and HitTest and
  // GetRect answer from them, so they are those of the last paint.
  m_position = position;
  m_size = size;
}

int CxSkinMenuItem::GetHeight() {
  // A separator is as high as its image; without one it takes no room at all.
  if (IsSeparator()) return m_images[kSeparatorImage] != nullptr ? m_images[kSeparatorImage]->Height() : 0;
  return m_height;
}

void CxSkinMenuItem::GetRect(RECT& rect) {
  rect = RECT{m_position.x, m_position.y, m_position.x + m_size.cx, m_position.y + m_size.cy};
}

std::u16string CxSkinMenuItem::GetText() { return IsSeparator() ? std::u16string() : m_content; }

int CxSkinMenuItem::GetId() { return m_flags == kSeparator ? 0 : m_id; }

int CxSkinMenuItem::HitTest(POINT point) {
  // Separators and disabled items can never be hit, which keeps them from being hovered, opening a
  // sub-menu or being chosen.
  if ((m_flags & (kSeparator | kDisabledFlags)) != 0 || m_height <= 0) return 0;
  RECT r;
  GetRect(r);
  // PtInRect leaves out the right and bottom edges: with items at 0 to 20 and 20 to 40, a point at
  // 20 belongs to the second alone.
  return ::PtInRect(&r, point) ? 1 : 0;
}

int CxSkinMenuItem::TrackHover(POINT point) {
  const int inside = HitTest(point);
  // Changes the flag as well as answering. The next Draw sets it again from its own argument.
  m_highlighted = inside;
  return inside;
}

// ---- Menu -----------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CxSkinMenu, CxSkinDialog)
ON_MESSAGE(WM_MOUSEMOVE, OnMenuMouseMove)
ON_MESSAGE(WM_LBUTTONDOWN, OnMenuLButtonDown)
ON_MESSAGE(WM_LBUTTONUP, OnMenuLButtonUp)
ON_MESSAGE(WM_PAINT, OnMenuPaint)
ON_MESSAGE(WM_SHOWWINDOW, OnMenuShowWindow)
ON_MESSAGE(WM_CLOSE, OnMenuClose)
ON_MESSAGE(WM_SETCURSOR, OnMenuSetCursor)
ON_MESSAGE(WM_TIMER, OnMenuTimer)
ON_MESSAGE(WM_ACTIVATE, OnMenuActivate)
ON_MESSAGE(WM_KEYDOWN, OnMenuKeyDown)
ON_MESSAGE(WM_DESTROY, OnMenuDestroy)
END_MESSAGE_MAP()

CxSkinMenu::CxSkinMenu() { SetAutoHide(1); }

CxSkinMenu::~CxSkinMenu() {
  // Must come first: destroying the window can send a hide message, and OnMenuShowWindow makes no
  // reports once this is set.
  m_closing = true;
  // The window goes while the menu still answers its messages, then the items.
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
    ::KillTimer(m_hWnd, kGlowTimer);
    CDialog::DestroyWindow();
  }
  // Both pointers lead to things the items own or are, so they are cleared before the items are
  // deleted.
  m_chosen = nullptr;
  m_openSubMenu = nullptr;
  for (CxSkinMenuItem* item : m_items) delete item;
  m_items.clear();
}

// The menu takes ownership and deletes the item in RemoveItem or its destructor. An item of
// another class is not taken and stays with the caller.
void CxSkinMenu::AddItem(IxSkinMenuItem* item) {
  auto* menuItem = dynamic_cast<CxSkinMenuItem*>(item);
  if (menuItem == nullptr) return;
  // The owner is the link by which GetEffectiveListener climbs from a sub-menu's item to the menu
  // above.
  menuItem->SetOwner(static_cast<CxSkinObject*>(this));
  m_items.push_back(menuItem);
}

CxSkinMenuItem* CxSkinMenu::ItemAt(int index) const {
  // Answers null out of range, so callers can pass -1, the value for no hovered item, without a
  // test of their own.
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[static_cast<size_t>(index)];
}

IxSkinMenuItem* CxSkinMenu::GetItem(int index) { return ItemAt(index); }

void CxSkinMenu::RemoveItem(int index) {
  CxSkinMenuItem* item = ItemAt(index);
  if (item == nullptr) return;
  // Whatever points at the item or its sub-menu is dropped before the delete below frees both.
  if (m_chosen == item) m_chosen = nullptr;
  if (m_openSubMenu != nullptr && m_openSubMenu == item->GetSubMenu()) m_openSubMenu = nullptr;
  m_items.erase(m_items.begin() + index);
  // The hover is an index, not a pointer: with three items and hover 2, a removal leaves two
  // items, so 2 is out of range and becomes -1.
  if (m_hover >= static_cast<int>(m_items.size())) m_hover = -1;
  delete item;
}

void CxSkinMenu::EnableItem(const std::u16string& name, int enable) {
  // The loop doesn't stop at the first match: items sharing a name are switched together, and an
  // unknown name changes nothing.
  for (CxSkinMenuItem* item : m_items) {
    if (item->GetName() == name) item->SetFlags(enable ? 0 : 2);
  }
}

void CxSkinMenu::SetBackgroundMargin(int left, int top, int right, int bottom) {
  m_backgroundMargin = RECT{left, top, right, bottom};
}

void CxSkinMenu::SetItemMargin(int left, int top, int right, int bottom) {
  m_itemMargin = RECT{left, top, right, bottom};
  // The margins as given are kept apart, because SetTrackingAlign swaps the ones in use and needs
  // the originals to restore them.
  m_itemMarginAsSet = m_itemMargin;
}

void CxSkinMenu::SetTrackingAlign(int align) {
  if (align == m_trackingAlign) return;
  m_trackingAlign = align;
  // Below the point the arrow is at the top: the room kept for it moves there.
  if (align == 2) {
    // Both values come from the stored originals, so repeated changes can't pile up. Top 5 and
    // bottom 17 become 17 and 5 for align 2, and 5 and 17 again for another align.
    m_itemMargin.top = m_itemMarginAsSet.bottom;
    m_itemMargin.bottom = m_itemMarginAsSet.top;
  } else {
    m_itemMargin.top = m_itemMarginAsSet.top;
    m_itemMargin.bottom = m_itemMarginAsSet.bottom;
  }
}

// Null, or an object that is not a menu, leaves this menu without a parent.
void CxSkinMenu::SetParentMenu(IxSkinObject* parent) { m_parentMenu = dynamic_cast<CxSkinMenu*>(parent); }

IxSkinMenuListener* CxSkinMenu::GetEffectiveListener() {
  CxSkinMenu* menu = this;
  for (int depth = 0; menu != nullptr && depth < kLenderDepth; ++depth) {
    // At each menu its handler goes before its set listener. With neither, the search moves to the
    // menu owning the item that opened this one, and ends at a menu without such an item.
    if (auto* face = dynamic_cast<IxSkinMenuListener*>(menu->GetHandler())) return face;
    if (menu->m_listener != nullptr) return menu->m_listener;
    CxSkinMenuItem* lender = menu->m_lenderItem;
    menu = lender != nullptr ? dynamic_cast<CxSkinMenu*>(lender->GetOwner()) : nullptr;
  }
  return nullptr;
}

// Adds one item to the running totals. TrackPopup first resets these to the bare margins, and the
// items area is final after the last item.
void CxSkinMenu::MeasureItem(CxSkinMenuItem* item) {
  int w = item->MeasureWidth(nullptr);
  const int h = item->GetHeight();
  m_menuHeight += h;
  // A maximum width of 0 or below was never set and limits nothing.
  const bool limited = m_maxWidth > 0;
  // With a maximum of 200 and dynamic width, 150 stays 150 and 260 becomes 200. Without dynamic
  // width both become 200.
  if (limited && !(m_dynamicWidth && w <= m_maxWidth)) w = m_maxWidth;
  m_menuWidth = std::max(m_menuWidth, static_cast<int>(m_itemMargin.left + m_itemMargin.right + w));
  m_itemsArea = RECT{m_itemMargin.left, m_itemMargin.top, m_menuWidth - m_itemMargin.right,
                     m_menuHeight - m_itemMargin.bottom};
  m_contentWidth = m_menuWidth - m_itemMargin.left - m_itemMargin.right;
}

int CxSkinMenu::TrackPopup(int x, int y) {
  // An empty menu is not shown, and its listener hears nothing.
  if (m_items.empty()) return 0;
  // Starting again from the margins keeps a second opening from adding to the sizes of the first.
  m_menuWidth = m_itemMargin.left + m_itemMargin.right;
  m_menuHeight = m_itemMargin.top + m_itemMargin.bottom;
  for (CxSkinMenuItem* item : m_items) MeasureItem(item);

  // The work area of the monitor the menu opens on (the primary one's without it).
  RECT work{0, 0, 0, 0};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoW(::MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &monitor))
    work = monitor.rcWork;
  else
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT r{x + m_trackingOffset.x, y + m_trackingOffset.y, 0, 0};
  r.right = r.left + m_menuWidth;
  r.bottom = r.top + m_menuHeight;
  int dx = 0, dy = 0;
  if (m_trackingAlign == 1 || m_trackingAlign == 2) {
    // Align 1 puts the menu above the point and 2 below it; both are corrected sideways. Otherwise
    // it opens to the right and is corrected upwards only.
    if (m_trackingAlign == 1) ::OffsetRect(&r, 0, -m_menuHeight);
    if (r.right > work.right)
      dx = work.right - r.right;
    else if (r.left < work.left)
      dx = work.left - r.left;
  } else if (r.bottom > work.bottom) {
    dy = work.bottom - r.bottom;
  }
  ::OffsetRect(&r, dx, dy);
  // The whole menu stays in the work area whatever its alignment (a sub-menu beside an
  // item at the right edge, a menu opened at the top edge); the arrow keeps to the
  // correction above.
  int ex = 0, ey = 0;
  if (r.right > work.right) ex = work.right - r.right;
  // The left edge is tested after the right, so it wins for a menu that is too wide. With a work
  // area of 0 to 800, a 900 wide menu at 100 first gets -200, then -100, and starts at 0.
  if (r.left + ex < work.left) ex = work.left - r.left;
  if (r.bottom > work.bottom) ey = work.bottom - r.bottom;
  if (r.top + ey < work.top) ey = work.top - r.top;
  ::OffsetRect(&r, ex, ey);

  const int W = m_menuWidth, H = m_menuHeight;
  if (m_trackingAlign == 0) {
    const int a = m_backgroundMargin.left;
    // The arrow moves against the correction and so keeps pointing at the requested place. With a
    // margin of 8 and a menu pushed up by 20, t is 32 and the tip is at 40 instead of 20. The
    // minimum keeps the arrow clear of the bottom edge.
    const int t = std::min(H - 2 * a - 12, 12 - dy);
    m_outline = {{a, 0}, {W - 1, 0}, {W - 1, H - 1}, {a, H - 1}, {a, t + 2 * a}, {0, t + a}, {a, t}, {a, 0}};
  } else {
    const int b = m_backgroundMargin.bottom;
    // The same for an arrow on the top or bottom edge, with the sideways correction: a menu pushed
    // left by 30 has its arrow start at 42 instead of 12.
    const int s = std::min(W - 2 * b - 12, 12 - dx);
    if (m_trackingAlign == 2)
      m_outline = {{0, H - 1}, {W - 1, H - 1}, {W - 1, b}, {s + 2 * b, b}, {s + b, 0}, {s, b}, {0, b}, {0, H - 1}};
    else
      m_outline = {{0, 0}, {W - 1, 0}, {W - 1, H - b}, {s + 2 * b, H - b}, {s + b, H - 1}, {s, H - b}, {0, H - b}, {0, 0}};
  }
  GpPath* path = nullptr;
  // Without a path, CreateBackground fills the full rectangle and draws no border.
  if (GdipCreatePath(FillModeAlternate, &path) != Ok) path = nullptr;
  if (path != nullptr) {
    std::vector<GpPoint> points;
    for (const POINT& p : m_outline) points.push_back(GpPoint{p.x, p.y});
    GdipAddPathPolygonI(path, points.data(), static_cast<INT>(points.size()));
  }
  ComposeBackground(r.right - r.left, r.bottom - r.top, path, m_borderWidth, m_borderColor);
  if (path != nullptr) GdipDeletePath(path);

  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
    ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    ::ShowWindow(m_hWnd, SW_SHOW);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    // MoveWindow was told not to repaint, so the redraw is requested here, at the final size.
    Invalidate(1);
  }
  return 1;
}

// Builds the menu's background in an off-screen ARGB bitmap. A width or height of 0 takes that of
// the background image, if there is one.
void CxSkinMenu::CreateBackground(int width, int height, GpPath* path, int penWidth, ARGB penColor) {
  delete m_composed;
  m_composed = nullptr;
  if (m_backgroundImage != nullptr) {
    if (width == 0) width = m_backgroundImage->Width();
    if (height == 0) height = m_backgroundImage->Height();
  }
  m_size = SIZE{width, height};
  GpBitmap* composed = nullptr;
  // With no usable size or no bitmap, m_composed stays null and the window is neither prepared nor
  // moved.
  if (width <= 0 || height <= 0 ||
      GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &composed) != Ok ||
      composed == nullptr)
    return;
  m_composed = new SkinBitmap(composed);
  GpGraphics* g = nullptr;
  if (GdipGetImageGraphicsContext(composed, &g) == Ok && g != nullptr) {
    GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    // Clipping to the outline leaves the pixels beside the arrow fully transparent.
    if (path != nullptr) GdipSetClipPath(g, path, CombineModeReplace);
    if (m_backgroundImage != nullptr) {
      GdipDrawImageRectRectI(g, m_backgroundImage->handle, 0, 0, width, height, 0, 0, m_backgroundImage->Width(),
                             m_backgroundImage->Height(), UnitPixel, nullptr, nullptr, nullptr);
    } else {
      GpSolidFill* fill = nullptr;
      if (GdipCreateSolidFill(m_backgroundColor, &fill) == Ok && fill != nullptr) {
        GdipFillRectangleI(g, fill, 0, 0, width, height);
        GdipDeleteBrush(fill);
      }
    }
    if (penWidth > 0 && path != nullptr) {
      // A pen is centred on its path, so with the clip still set the outer half of the border
      // would be lost.
      GdipResetClip(g);
      GpPen* pen = nullptr;
      if (GdipCreatePen1(penColor, static_cast<REAL>(penWidth), UnitWorld, &pen) == Ok && pen != nullptr) {
        GdipDrawPath(g, pen, path);
        GdipDeletePen(pen);
      }
    }
    GdipDeleteGraphics(g);
  }
  PrepareBackground(width, height);
  m_rect = RECT{0, 0, width, height};

  // Centred on the parent window, else on the screen; TrackPopup places it afterwards.
  if (m_hWnd == nullptr || !::IsWindow(m_hWnd)) return;
  int cx, cy;
  RECT parentRect;
  // For a pop-up window GetParent answers the owner, so the menu is centred on that.
  HWND parent = ::GetParent(m_hWnd);
  if (parent != nullptr && ::GetWindowRect(parent, &parentRect)) {
    cx = (parentRect.left + parentRect.right) / 2;
    cy = (parentRect.top + parentRect.bottom) / 2;
  } else {
    cx = ::GetSystemMetrics(SM_CXSCREEN) / 2;
    cy = ::GetSystemMetrics(SM_CYSCREEN) / 2;
  }
  ::MoveWindow(m_hWnd, cx - width / 2, cy - height / 2, width, height, FALSE);
}

void CxSkinMenu::Paint(CDC* dc, const RECT* clip) {
  RECT area;
  if (clip != nullptr)
    area = *clip;
  else
    CLayerWnd::GetClientRect(&area);
  // A plain copy that overwrites the previous picture. OnGlowTick relies on it to start each frame
  // without the glow of the last one. The clip limits this copy only; the items are all drawn.
  if (m_backgroundDC.GetSafeHdc() != nullptr)
    dc->BitBlt(area.left, area.top, area.right - area.left, area.bottom - area.top, &m_backgroundDC, area.left,
               area.top, SRCCOPY);
  CxSkinToolTip* tip = GetToolTip();
  CLayerWnd* self = static_cast<CLayerWnd*>(this);
  if (tip != nullptr) {
    // Tooltips are rebuilt with each paint, because the rectangles and the cut texts may have
    // changed. Their ids run from 1 to m_toolTipCount.
    for (int id = m_toolTipCount; id >= 1; --id) tip->DelTool(self, id);
    m_toolTipCount = 0;
  }
  int y = m_itemsArea.top;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CxSkinMenuItem* item = m_items[i];
    const int h = item->GetHeight();
    // The position has to be set before Draw, which places everything by it.
    item->SetPosition(POINT{m_itemsArea.left, y}, SIZE{m_contentWidth, h});
    item->Draw(dc, static_cast<int>(i) == m_hover ? 1 : 0);
    // Tested after Draw, which is where the answer is worked out.
    if (tip != nullptr && item->IsTextCut()) {
      ++m_toolTipCount;
      const RECT rect{m_itemsArea.left, y, m_itemsArea.left + m_contentWidth, y + h};
      tip->AddTool(self, item->GetText().c_str(), &rect, m_toolTipCount);
    }
    y += h;
  }
}

void CxSkinMenu::Hide() {
  // Hiding sends WM_SHOWWINDOW at once, so the listener's reports have run, and may have deleted
  // this menu, before this returns. Callers must not touch members afterwards without checking. A
  // menu already hidden reports nothing again.
  if (m_hWnd != nullptr && ::IsWindowVisible(m_hWnd)) ::ShowWindow(m_hWnd, SW_HIDE);
}

LRESULT CxSkinMenu::OnMenuMouseMove(WPARAM wParam, LPARAM lParam) {
  // These macros keep the sign, which matters for points left of or above the window.
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  int n = -1;
  if (::PtInRect(&m_itemsArea, point)) {
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (m_items[i]->TrackHover(point)) {
        n = static_cast<int>(i);
        break;
      }
    }
  }
  // Over a margin, a separator or a disabled item there is no hit, and an open sub-menu stays open
  // while the pointer crosses.
  if (CxSkinMenuItem* hit = ItemAt(n)) {
    CxSkinMenu* sub = hit->GetSubMenu();
    if (sub != m_openSubMenu) {
      if (m_openSubMenu != nullptr) {
        // The sub-menu's report on hiding may delete this menu.
        const std::weak_ptr<const char> life = m_life;
        m_openSubMenu->Hide();
        // Once the menu is gone no member may be read, not even to finish the message.
        if (life.expired()) return 0;
      }
      m_openSubMenu = sub;
      // An item without a sub-menu has only closed the one that was open.
      if (sub != nullptr) {
        RECT r;
        hit->GetRect(r);
        POINT topLeft{r.left, r.top}, bottomRight{r.right, r.bottom};
        ::ClientToScreen(m_hWnd, &topLeft);
        ::ClientToScreen(m_hWnd, &bottomRight);
        sub->SetTrackingAlign(0);
        // Showing the sub-menu moves the activation (through the owner window first,
        // as every skin dialog brings its top owner forward): none of that closes
        // this menu.
        m_openingSubMenu = true;
        // Opens at the item's right edge and half its height: a row from 100 to 120 on the screen
        // gives y 110.
        sub->TrackPopup(bottomRight.x, (topLeft.y + bottomRight.y) / 2);
        m_openingSubMenu = false;
      }
    }
  }
  if (n != m_hover) {
    CxSkinMenuItem* previous = ItemAt(m_hover);
    m_hover = n;
    if (previous != nullptr) {
      RECT r;
      // Only the item left behind is invalidated here; the new one is painted by the timer's
      // ticks.
      previous->GetRect(r);
      InvalidateRect(r, 1);
    }
    if (m_hover != -1) {
      // Starts the glow from the beginning. Setting a timer that is still running under the same
      // id just replaces it.
      m_glowTicks = 0;
      ::SetTimer(m_hWnd, kGlowTimer, kGlowPeriod, nullptr);
    }
  }
  const LRESULT result = OnWmMouseMove(wParam, lParam);
  // After the skin dialog's handling, which sets the arrow over a window without
  // elements: the hand over an item that opens nothing.
  ::SetCursor(::LoadCursorW(nullptr, m_hover >= 0 && m_openSubMenu == nullptr ? IDC_HAND : IDC_ARROW));
  return result;
}

// Nothing is chosen on the press; the choice is made on release.
LRESULT CxSkinMenu::OnMenuLButtonDown(WPARAM wParam, LPARAM lParam) { return Default(WM_LBUTTONDOWN, wParam, lParam); }

LRESULT CxSkinMenu::OnMenuLButtonUp(WPARAM wParam, LPARAM lParam) {
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (::PtInRect(&m_itemsArea, point)) {
    for (CxSkinMenuItem* item : m_items) {
      if (!item->HitTest(point)) continue;
      // Stored before hiding, because the hide message reads it to report the choice.
      m_chosen = item;
      CxSkinMenu* parent = m_parentMenu;
      // The report on hiding may delete this menu, its parent with it: only a parent
      // that is still there is hidden after it.
      const std::weak_ptr<const char> parentLife = parent != nullptr ? parent->m_life : nullptr;
      Hide();
      // A null parent gives an empty weak pointer, which also counts as expired, so one test
      // covers both cases.
      if (!parentLife.expired()) parent->Hide();
      return 0;
    }
    // A release on a separator or disabled item leaves the menu open.
    return Default(WM_LBUTTONUP, wParam, lParam);
  }
  RECT client;
  CLayerWnd::GetClientRect(&client);
  // A release on the margins keeps the menu open; one outside the window closes it without a
  // choice.
  if (!::PtInRect(&client, point)) Hide();
  return Default(WM_LBUTTONUP, wParam, lParam);
}

// An update region left standing would make Windows send WM_PAINT over and over, so it is
// validated although nothing is drawn.
LRESULT CxSkinMenu::OnMenuPaint(WPARAM, LPARAM) {
  // The layered push shows the menu; there is nothing to paint here.
  ::ValidateRect(m_hWnd, nullptr);
  return 0;
}

LRESULT CxSkinMenu::OnMenuShowWindow(WPARAM wParam, LPARAM lParam) {
  const LRESULT result = OnWmShowWindow(wParam, lParam);
  if (wParam) {
    m_hover = -1;
    ::SetFocus(m_hWnd);
  } else {
    // The sub-menu belongs to its item, so the pointer is just forgotten.
    m_openSubMenu = nullptr;
    ::KillTimer(m_hWnd, kGlowTimer);
  }
  if (m_closing) return result;
  IxSkinMenuListener* listener = GetEffectiveListener();
  if (listener == nullptr) {
    // A choice nobody hears is dropped, or it would be reported at some later hiding.
    if (!wParam) m_chosen = nullptr;
    return result;
  }
  // A copy, since the member would go with the menu if the first report deletes it.
  const std::u16string name = m_menuName;
  // The listener may delete the menu (or the menu it belongs to) in either report;
  // once it is gone nothing of it is read and nothing more is reported.
  const std::weak_ptr<const char> life = m_life;
  listener->OnMenuShow(name, wParam ? 1 : 0);
  if (life.expired()) return 0;
  if (!wParam) {
    // Read only after OnMenuShow, because RemoveItem called from that report clears it, and
    // cleared before the next report, which may delete the menu. No choice is reported as id 0
    // with an empty name, which CxTextBoxEditMenu::OnMenuCommand takes as closing.
    CxSkinMenuItem* chosen = m_chosen;
    m_chosen = nullptr;
    if (chosen != nullptr)
      listener->OnMenuCommand(name, chosen->GetId(), chosen->GetName());
    else
      listener->OnMenuCommand(name, 0, std::u16string());
  }
  return result;
}

// Swallowed, because default handling would destroy the window; the menu goes away by Hide or its
// destructor.
LRESULT CxSkinMenu::OnMenuClose(WPARAM, LPARAM) { return 0; }

// Answering nonzero stops further cursor handling, so the hand or arrow set in OnMenuMouseMove
// stays.
LRESULT CxSkinMenu::OnMenuSetCursor(WPARAM, LPARAM) { return 1; }

LRESULT CxSkinMenu::OnMenuTimer(WPARAM wParam, LPARAM lParam) {
  if (wParam != kGlowTimer) return Default(WM_TIMER, wParam, lParam);
  OnGlowTick();
  return 0;
}

void CxSkinMenu::OnGlowTick() {
  // Ticks 0 to kGlowSteps - 1 may paint; the one after them stops the timer.
  if (m_glowTicks >= kGlowSteps) {
    ::KillTimer(m_hWnd, kGlowTimer);
    return;
  }
  if (CxSkinMenuItem* item = ItemAt(m_hover); item != nullptr && m_backDC.GetSafeHdc() != nullptr && m_surface) {
    EnterCriticalSection(&m_lock);
    Paint(&m_backDC, nullptr);
    // Paint has just started the frame afresh, so the tick count alone sets the strength: tick 3
    // adds three passes. For effects other than 3 these calls do nothing.
    for (int i = 0; i < m_glowTicks; ++i) item->DrawGlow(&m_backDC);
    // Drawn again on top, so that the glow passes don't blur the item's image and text.
    item->Draw(&m_backDC, 1);
    RECT windowRect{0, 0, 0, 0};
    ::GetWindowRect(m_hWnd, &windowRect);
    Push(windowRect);
    LeaveCriticalSection(&m_lock);
  }
  // Counts even when nothing was painted, so the timer still ends after the pointer has left the
  // items.
  ++m_glowTicks;
}

LRESULT CxSkinMenu::OnMenuActivate(WPARAM wParam, LPARAM lParam) {
  const LRESULT result = Default(WM_ACTIVATE, wParam, lParam);
  // The low word holds the activation state; the high word tells whether the window is minimized
  // and must be left out.
  if (LOWORD(wParam) != WA_INACTIVE || !::IsWindowVisible(m_hWnd) || m_openingSubMenu) return result;
  const HWND to = reinterpret_cast<HWND>(lParam);
  CxSkinMenu* sub = m_openSubMenu;
  // Activation passing to the open sub-menu must not close this menu. Its handle is compared as
  // well, for the moment when it is not yet visible.
  if (sub != nullptr && (::IsWindowVisible(sub->m_hWnd) || (to != nullptr && to == sub->m_hWnd))) return result;
  CxSkinMenu* parent = m_parentMenu;
  // The report on hiding may delete this menu, its parent with it.
  const std::weak_ptr<const char> parentLife = parent != nullptr ? parent->m_life : nullptr;
  Hide();
  // A click back on the parent menu keeps it open for that click.
  if (!parentLife.expired() && to != parent->m_hWnd) parent->Hide();
  return result;
}

// Escape closes the menu with nothing chosen, as a pop-up menu's loop ends on it. The
// skin dialog asks for every key (DLGC_WANTALLKEYS), so the key reaches the menu itself
// and no IDCANCEL is made of it. An open sub-menu closes alone; its parent keeps the
// focus.
LRESULT CxSkinMenu::OnMenuKeyDown(WPARAM wParam, LPARAM lParam) {
  if (wParam != VK_ESCAPE || !::IsWindowVisible(m_hWnd)) return Default(WM_KEYDOWN, wParam, lParam);
  // The parent is fetched before hiding, since this menu's members may be gone afterwards.
  CxSkinMenu* parent = m_parentMenu;
  const std::weak_ptr<const char> parentLife = parent != nullptr ? parent->m_life : nullptr;
  Hide();
  if (!parentLife.expired() && parent->m_hWnd != nullptr && ::IsWindowVisible(parent->m_hWnd))
    ::SetFocus(parent->m_hWnd);
  return 0;
}

// Covers a window destroyed from elsewhere, such as with its owner, when the destructor has not
// yet stopped the timer.
LRESULT CxSkinMenu::OnMenuDestroy(WPARAM wParam, LPARAM lParam) {
  ::KillTimer(m_hWnd, kGlowTimer);
  return OnWmDestroy(wParam, lParam);
}
