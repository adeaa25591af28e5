#include "SkinComboBox.h"

#include <cmath>

#include "SkinButton.h"
#include "SkinControlsException.h"
#include "SkinDialog.h"
#include "SkinDrawing.h"
#include "SkinDropList.h"
#include "SkinText.h"
#include "SkinToolTip.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

IMPLEMENT_DYNAMIC(CxSkinComboBox, CxSkinCtrl)

// The drop button: a plain button whose listener is the combo box rather than the
// handler the button would look up for itself.
class CxSkinComboBox::DropButton : public CxSkinButton {
 public:
  void SetListener(IxSkinButtonListener* listener) { m_listener = listener; }
};

namespace {

// A Graphics on the paint DC whose flat handle the drawing helpers take.
class ComboPaintGraphics : public Graphics {
 public:
  explicit ComboPaintGraphics(HDC dc) : Graphics(dc) {}
  GpGraphics* Native() const { return nativeGraphics; }
};

// The label background keeps 15 pixels unstretched at its left end.
constexpr int kLabelCapWidth = 15;
// String format flag: no wrapping.
constexpr INT kNoWrap = 0x1000;

// Runs a drop-button image change from the user's click; an image that can no longer
// be loaded leaves the button as it is rather than letting the exception leave the
// window's message handling.
template <class Change>
void ChangeButtonImages(Change change) {
  try {
    change();
  } catch (CxSkinControlsException* exception) {
    exception->Delete();
  }
}

}  // namespace

CxSkinComboBox::CxSkinComboBox() {
  m_foregroundColor = 0xFF000000;
  // The value only: the control base does not paint it (no background flag).
  m_backgroundColor = 0xFFFFFFFF;
  m_dropList = new CxSkinDropList;
  m_dropList->SetListener(static_cast<IxSkinComboBoxListener*>(this));
  m_dropButton = new DropButton;
}

CxSkinComboBox::~CxSkinComboBox() {
  if (m_dropList != nullptr) {
    // A list hidden by its destruction reports to no one: the drop button may be gone.
    m_dropList->SetListener(nullptr);
    if (m_dropList->GetSafeHwnd() != nullptr && ::IsWindow(m_dropList->GetSafeHwnd()))
      m_dropList->CDialog::DestroyWindow();
    delete m_dropList;
    m_dropList = nullptr;
  }
  delete m_labelBackground;
  m_labelBackground = nullptr;
  // Once created the button is an element child and goes with the tree (usually
  // before this destructor runs); a button that never joined it is ours.
  if (m_dropButtonJoined)
    DestroyChildren();
  else
    delete m_dropButton;
  m_dropButton = nullptr;
  if (m_fallbackFamily != nullptr) GdipDeleteFontFamily(m_fallbackFamily);
}

CxSkinButton* CxSkinComboBox::GetDropButton() const { return m_dropButton; }

// ---- Items ------------------------------------------------------------------------------

int CxSkinComboBox::GetCount() { return m_dropList->GetCount(); }

int CxSkinComboBox::GetCurSel() { return m_dropList->GetCurSel(); }

void CxSkinComboBox::LabelChanged(BOOL redraw) {
  if (redraw) InvalidateRect(m_labelRect, 0);
  UpdateToolTipText(m_labelText);
}

int CxSkinComboBox::SetCurSel(int index, int redraw) {
  const int stored = m_dropList->SetCurSel(index);
  if (stored == -1 && index != -1) return -1;
  // -1 clears the selection but keeps the label's text.
  if (stored != -1) m_dropList->GetItemText(stored, m_labelText);
  LabelChanged(redraw);
  return stored;
}

void CxSkinComboBox::ResetContent() {
  m_dropList->RemoveAll();
  m_labelText.clear();
  LabelChanged(1);
}

int CxSkinComboBox::AddString(const std::u16string& text) {
  // The items' fonts are made with the first item: where the markup named none, the
  // items are set as the box itself, so that the list reads as its box does.
  if (m_dropList->GetCount() == 0) {
    for (int state = 0; state < 2; ++state) {
      if (!m_itemFontNamed && !m_fontFamily.empty()) m_dropList->SetItemFontName(state, m_fontFamily);
      if (!m_itemFontSized && m_fontSize > 0) m_dropList->SetItemFontHeight(state, static_cast<int>(std::lround(m_fontSize)));
    }
  }
  return m_dropList->AddItem(text);
}

int CxSkinComboBox::DeleteString(int index) {
  const int before = m_dropList->GetCurSel();
  const int count = m_dropList->DeleteItem(index);
  if (count == -1) return -1;
  // The selected item went away: the label no longer names anything.
  if (before != -1 && m_dropList->GetCurSel() == -1) {
    m_labelText.clear();
    LabelChanged(1);
  }
  return count;
}

int CxSkinComboBox::SetItemName(int index, const std::u16string& name) { return m_dropList->SetItemName(index, name); }

std::u16string CxSkinComboBox::GetItemName(int index) { return m_dropList->GetItemName(index); }

INT_PTR CxSkinComboBox::GetItemData(int index) { return m_dropList->GetItemData(index); }

int CxSkinComboBox::SetItemData(int index, INT_PTR data) { return m_dropList->SetItemData(index, data); }

void CxSkinComboBox::GetItemText(int index, std::u16string& out) { m_dropList->GetItemText(index, out); }

// ---- Label and drop button ----------------------------------------------------------------

void CxSkinComboBox::SetLabelBkImage(const std::u16string& path) {
  delete m_labelBackground;
  m_labelBackground = LoadBitmapFromFile(path.c_str());
  if (m_labelBackground == nullptr)
    throw new CxSkinControlsException(FormatString(u"SetLabelBkImage: failed to load %s", path.c_str()).c_str());
}

void CxSkinComboBox::SetLabelRect(int left, int top, int width, int height) {
  m_labelRect = RECT{left, top, left + width, top + height};
}

void CxSkinComboBox::SetLabelLeft(int left) {
  m_labelRect.right += left - m_labelRect.left;
  m_labelRect.left = left;
}

void CxSkinComboBox::SetLabelTop(int top) {
  m_labelRect.bottom += top - m_labelRect.top;
  m_labelRect.top = top;
}

void CxSkinComboBox::SetLabelWidth(int width) { m_labelRect.right = m_labelRect.left + width; }

void CxSkinComboBox::SetLabelHeight(int height) { m_labelRect.bottom = m_labelRect.top + height; }

void CxSkinComboBox::SetDropButtonRect(const RECT& rect) {
  m_dropButtonRect = rect;
  m_dropButton->SetRect(rect, 0);
  // The button paints its images into its layout box: keep it the same rectangle.
  IxSkinCtrl* button = m_dropButton;
  button->SetLeft(rect.left);
  button->SetTop(rect.top);
  button->SetWidth(rect.right - rect.left);
  button->SetHeight(rect.bottom - rect.top);
}

void CxSkinComboBox::SetDropButtonLeft(int left) {
  m_dropButtonRect.right += left - m_dropButtonRect.left;
  m_dropButtonRect.left = left;
  static_cast<IxSkinCtrl*>(m_dropButton)->SetLeft(left);
}

void CxSkinComboBox::SetDropButtonTop(int top) {
  m_dropButtonRect.bottom += top - m_dropButtonRect.top;
  m_dropButtonRect.top = top;
  static_cast<IxSkinCtrl*>(m_dropButton)->SetTop(top);
}

void CxSkinComboBox::SetDropButtonWidth(int width) {
  m_dropButtonRect.right = m_dropButtonRect.left + width;
  static_cast<IxSkinCtrl*>(m_dropButton)->SetWidth(width);
}

void CxSkinComboBox::SetDropButtonHeight(int height) {
  m_dropButtonRect.bottom = m_dropButtonRect.top + height;
  static_cast<IxSkinCtrl*>(m_dropButton)->SetHeight(height);
}

void CxSkinComboBox::SetDropButtonNormalImage(const std::u16string& path) {
  m_normalPath = path;
  if (m_normalPath.empty()) throw new CxSkinControlsException(u"Drop Buttom Normal: Empty");
  m_dropButton->SetContentSkin(path);
}

void CxSkinComboBox::SetDropButtonSelectedImage(const std::u16string& path) {
  m_selectedPath = path;
  m_dropButton->SetContentDownSkin(path);
}

void CxSkinComboBox::SetDropButtonOverImage(const std::u16string& path) {
  m_overPath = path;
  m_dropButton->SetContentOverSkin(path);
}

void CxSkinComboBox::SetDropButtonDisableImage(const std::u16string& path) {
  m_dropButton->SetContentDisableSkin(path);
}

// ---- Drop list look ---------------------------------------------------------------------

void CxSkinComboBox::SetItemHeight(int height) { m_dropList->SetItemHeight(height); }

void CxSkinComboBox::SetDropListBkImage(const std::u16string& path) {
  // Loaded once here to test it and to take its height as the maximum list height.
  SkinBitmap* test = LoadBitmapFromFile(path.c_str());
  if (test == nullptr)
    throw new CxSkinControlsException(FormatString(u"DropList background: failed to load %s", path.c_str()).c_str());
  if (m_dropListMaxHeight == 0) m_dropListMaxHeight = test->Height();
  delete test;
  m_dropList->SetBkImage(path);
}

void CxSkinComboBox::SetDropListBottomHeight(int height) { m_dropList->SetBottomHeight(height); }

void CxSkinComboBox::SetItemImage(int state, const std::u16string& path) { m_dropList->SetItemImage(state, path); }

void CxSkinComboBox::SetDropListMargin(int left, int top, int right, int bottom) {
  m_dropList->SetMargin(left, top, right, bottom);
}

void CxSkinComboBox::SetItemBackColor(int state, ARGB color) { m_dropList->SetItemBackColor(state, color); }

void CxSkinComboBox::SetItemTextColor(int state, ARGB color) { m_dropList->SetItemTextColor(state, color); }

void CxSkinComboBox::SetItemFontName(int state, const std::u16string& family) {
  m_itemFontNamed = true;
  m_dropList->SetItemFontName(state, family);
}

void CxSkinComboBox::SetItemFontWeight(int state, int style) { m_dropList->SetItemFontWeight(state, style); }

void CxSkinComboBox::SetItemFontHeight(int state, int height) {
  m_itemFontSized = true;
  m_dropList->SetItemFontHeight(state, height);
}

void CxSkinComboBox::SetScrollBkImage(const std::u16string& path) { m_dropList->SetScrollBkImage(path); }

void CxSkinComboBox::SetScrollThumbImage(const std::u16string& path) { m_dropList->SetScrollThumbImage(path); }

void CxSkinComboBox::SetScrollButtonImage(const std::u16string& path, int top, int state) {
  m_dropList->SetScrollButtonImage(path, top, state);
}

// ---- Creation and input -------------------------------------------------------------------

BOOL CxSkinComboBox::Create() {
  const RECT r = GetLayoutBox();
  const BOOL created = CxSkinCtrl::Create(r, m_parent, m_controlId);
  if (!created) return created;

  SetDropButtonRect(m_dropButtonRect);
  m_dropButton->Create(m_dropButtonRect, this, kDropButtonId);
  m_dropButtonJoined = true;
  m_dropButton->SetListener(static_cast<IxSkinButtonListener*>(this));

  if (m_parentObject != nullptr)
    m_listener = dynamic_cast<IxSkinComboBoxListener*>(CxSkinObject::GetListener(m_parentObject));

  // The dialog's tooltip shows the label text, which every label change passes on.
  if (CxSkinToolTip* tip = ToolTipOf(this)) {
    m_toolTip = u"combo";
    tip->AddTool(this, u"", nullptr, 0);
  }
  return created;
}

int CxSkinComboBox::OnButtonRightClick(const std::u16string&) {
  m_suppressNextOpen = 0;
  return 1;
}

int CxSkinComboBox::OnButtonDoubleClick(const std::u16string&) {
  m_suppressNextOpen = 0;
  return 1;
}

void CxSkinComboBox::OnLButtonUp(UINT flags, POINT point) {
  OnDropButtonClick();
  CLayerWnd::OnLButtonUp(flags, point);
}

void CxSkinComboBox::OnRButtonUp(UINT flags, POINT point) {
  m_suppressNextOpen = 0;
  CLayerWnd::OnRButtonUp(flags, point);
}

int CxSkinComboBox::OnDropButtonClick() {
  if (m_suppressNextOpen) {
    m_suppressNextOpen = 0;
    return 1;
  }
  ToggleDropList();
  return 1;
}

void CxSkinComboBox::RestoreDropButton() {
  ChangeButtonImages([this] {
    m_dropButton->SetContentSkin(m_normalPath);
    m_dropButton->SetContentOverSkin(m_overPath);
  });
  m_dropButton->SetCheck(0, 1);
}

RECT CxSkinComboBox::ScreenRect() {
  RECT r;
  GetRectInRoot(&r);
  if (CWnd* host = GetHostWnd(); host != nullptr && host->GetSafeHwnd() != nullptr) {
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    ::ClientToScreen(host->GetSafeHwnd(), &corners[0]);
    ::ClientToScreen(host->GetSafeHwnd(), &corners[1]);
    r = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  }
  return r;
}

void CxSkinComboBox::ToggleDropList() {
  // Open: the list closes by losing the focus; only the button is put back here.
  if (m_dropButton->GetCheck()) {
    RestoreDropButton();
    return;
  }
  m_suppressNextOpen = 0;

  CWnd* host = GetHostWnd();
  if (m_dropList->GetSafeHwnd() == nullptr) {
    if (host == nullptr || !m_dropList->CreateListWindow(host, m_dropListWidth, m_dropListMaxHeight)) return;
  }

  const SIZE content = m_dropList->MeasureContent();
  const RECT r = ScreenRect();
  if (m_dropListWidth == 0) m_dropListWidth = r.right - r.left;
  int width = m_dropListWidth;
  if (m_dynamicWidth) {
    int wanted = content.cx;
    if (content.cy > m_dropListMaxHeight) wanted += m_dropList->GetScrollBarWidth();
    if (wanted < m_dropListWidth)
      width = m_dropListWidth;
    else if (wanted > 2 * m_dropListWidth)
      width = 2 * m_dropListWidth;
    else
      width = wanted;
  }
  const int height = content.cy < m_dropListMaxHeight ? content.cy : m_dropListMaxHeight;

  // Directly under the combo box, left-aligned; never moved to stay on the screen.
  m_dropList->SetFrameSize(width, height);
  static_cast<IxSkinObject*>(m_dropList)->Create();
  if (auto* dialog = dynamic_cast<IxSkinDialog*>(host))
    static_cast<IxSkinDialog*>(m_dropList)->SetTransparency(dialog->GetTransparency(), 0);
  m_dropList->MoveWindow(r.left, r.bottom, width, height, TRUE);
  m_dropList->CWnd::ShowWindow(SW_SHOW);

  ChangeButtonImages([this] {
    m_dropButton->SetContentSkin(m_selectedPath);
    m_dropButton->SetContentOverSkin(m_selectedPath);
  });
  m_dropButton->SetCheck(1, 1);
}

int CxSkinComboBox::OnDropListClosed(int index) {
  if (index == -1) {
    // A click on the combo box (or its button) took the focus from the list and
    // closed it; the release of that click must not open the list again.
    POINT cursor;
    const RECT r = ScreenRect();
    if (::GetCursorPos(&cursor) && ::PtInRect(&r, cursor)) m_suppressNextOpen = 1;
  }
  if (m_dropButton->GetCheck()) RestoreDropButton();
  if (index >= 0) {
    m_dropList->GetItemText(index, m_labelText);
    LabelChanged(1);
    // Last: the handler may rebuild its page, this combo box with it.
    if (m_listener != nullptr) m_listener->OnComboBoxSelect(GetName(), index);
  }
  return 0;
}

// ---- Painting -----------------------------------------------------------------------------

void CxSkinComboBox::Paint(CDC* dc, const RECT*) {
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(&client);
  const BOOL enabled = CLayerWnd::IsEnabled(1);
  {
    ComboPaintGraphics graphics(dc->GetSafeHdc());
    SkinGraphics g;
    g.handle = graphics.Native();
    if (g.handle == nullptr) return;
    if (m_labelBackground != nullptr)
      DrawImageThreePart(&g, m_labelBackground, client, 0, !enabled, true, kLabelCapWidth,
                         client.right - m_dropButtonRect.left + kLabelCapWidth);

    if (!m_labelText.empty()) {
      // The stored size is in points, already scaled for the screen by the markup.
      GpFontFamily* family = nullptr;
      if (GdipCreateFontFamilyFromName(m_fontFamily.c_str(), nullptr, &family) != Ok) family = nullptr;
      if (family == nullptr && m_fallbackFamily == nullptr) GdipGetGenericFontFamilySansSerif(&m_fallbackFamily);
      GpFont* font = nullptr;
      GpFontFamily* used = family != nullptr ? family : m_fallbackFamily;
      if (used != nullptr &&
          GdipCreateFont(used, static_cast<REAL>(m_fontSize), m_fontStyle, UnitPoint, &font) != Ok)
        font = nullptr;
      GpSolidFill* brush = nullptr;
      GdipCreateSolidFill(enabled ? m_foregroundColor : m_disabledForegroundColor, &brush);
      GpStringFormat* format = nullptr;
      GdipCreateStringFormat(kNoWrap, 0, &format);
      if (format != nullptr) {
        GdipSetStringFormatTrimming(format, StringTrimmingEllipsisCharacter);
        GdipSetStringFormatAlign(format, StringAlignmentNear);
        GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
      }
      if (font != nullptr && brush != nullptr) DrawTextBlock(&g, m_labelText.c_str(), m_labelRect, font, brush, format);
      if (format != nullptr) GdipDeleteStringFormat(format);
      if (brush != nullptr) GdipDeleteBrush(brush);
      if (font != nullptr) GdipDeleteFont(font);
      if (family != nullptr) GdipDeleteFontFamily(family);
    }
  }
  // The button is a child, but the combo box paints it here, over the label.
  if (m_dropButtonJoined && m_dropButton->IsVisible()) {
    RECT button;
    m_dropButton->GetRect(&button);
    const CPoint saved = dc->GetViewportOrg();
    dc->SetViewportOrg(saved.x + button.left, saved.y + button.top);
    m_dropButton->Paint(dc, nullptr);
    dc->SetViewportOrg(saved);
  }
}
