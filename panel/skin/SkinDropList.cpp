#include "SkinDropList.h"

#include "SkinDrawing.h"
#include "SkinRepeatButton.h"
#include "SkinSlider.h"

int CxSkinDropListItem::MeasureWidth(HDC) const { return 0; }
void CxSkinDropListItem::Draw(HDC, int highlighted) { hover = highlighted; }
BOOL CxSkinDropListItem::Contains(POINT point) const {
  return width > 0 && height > 0 && point.x >= x && point.x < x + width && point.y >= y && point.y < y + height;
}

CxSkinDropList::CxSkinDropList() : m_scrollUp(new CxSkinRepeatButton), m_scrollDown(new CxSkinRepeatButton),
                                   m_slider(new CxSkinSlider) {}
CxSkinDropList::~CxSkinDropList() { Release(); }
BOOL CxSkinDropList::CreateListWindow(CWnd*, int, int) { return 0; }
int CxSkinDropList::AddItem(const std::u16string& text) {
  auto* item = new CxSkinDropListItem;
  item->text = text;
  m_items.push_back(item);
  return GetCount() - 1;
}
int CxSkinDropList::DeleteItem(int) { return -1; }
void CxSkinDropList::RemoveAll() {}
int CxSkinDropList::SetCurSel(int) { return -1; }
CxSkinDropListItem* CxSkinDropList::GetItem(int) const { return nullptr; }
bool CxSkinDropList::GetItemText(int, std::u16string&) const { return false; }
int CxSkinDropList::SetItemName(int, const std::u16string&) { return -1; }
std::u16string CxSkinDropList::GetItemName(int) const { return {}; }
int CxSkinDropList::SetItemData(int, INT_PTR) { return -1; }
INT_PTR CxSkinDropList::GetItemData(int) const { return -1; }
SIZE CxSkinDropList::MeasureContent() { return SIZE{0, 0}; }
int CxSkinDropList::GetScrollBarWidth() const { return 0; }
void CxSkinDropList::SetItemBackColor(int, Gdiplus::ARGB) {}
void CxSkinDropList::SetItemTextColor(int, Gdiplus::ARGB) {}
void CxSkinDropList::SetItemFontName(int, const std::u16string&) {}
void CxSkinDropList::SetItemFontWeight(int, int) {}
void CxSkinDropList::SetItemFontHeight(int, int) {}
const CxSkinDropListState* CxSkinDropList::GetState(int) const { return nullptr; }
void CxSkinDropList::SetMargin(int, int, int, int) {}
void CxSkinDropList::SetBkImage(const std::u16string&) {}
void CxSkinDropList::SetItemImage(int, const std::u16string&) {}
void CxSkinDropList::SetScrollBkImage(const std::u16string&) {}
void CxSkinDropList::SetScrollThumbImage(const std::u16string&) {}
void CxSkinDropList::SetScrollButtonImage(const std::u16string&, int, int) {}
void CxSkinDropList::Release() {
  if (!m_notReleased) return;
  m_notReleased = 0;
  for (auto* item : m_items) delete item;
  m_items.clear();
  if (!m_sliderCreated) delete m_slider;
  if (!m_scrollUpCreated) delete m_scrollUp;
  if (!m_scrollDownCreated) delete m_scrollDown;
  m_slider = nullptr;
  m_scrollUp = m_scrollDown = nullptr;
}
void CxSkinDropList::Layout() {}
int CxSkinDropList::StepScroll(int) { return 0; }
void CxSkinDropList::SetScrollOffset(int) {}
int CxSkinDropList::OnScrollButtonClick(const std::u16string&) { return 1; }
int CxSkinDropList::OnSliderChanged(const std::u16string&, float value, int) { return OnScrollSliderChanged(value); }
int CxSkinDropList::OnScrollSliderChanged(float) { return 1; }
void CxSkinDropList::Paint(CDC* dc, const RECT* clip) { CxSkinDialog::Paint(dc, clip); }
void CxSkinDropList::DrawBackground(CDC*) {}
LRESULT CxSkinDropList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CxSkinDialog::WindowProc(message, wParam, lParam);
}
void CxSkinDropList::MakeFonts() {}
void CxSkinDropList::PlaceScrollButton(int, CxSkinRepeatButton*, const RECT&) {}
void CxSkinDropList::MoveHighlight(int) {}
void CxSkinDropList::InvalidateItemsArea() {}
int CxSkinDropList::ScrollMaximum() const { return 0; }
void CxSkinDropList::RemoveItemTools() {}
LRESULT CxSkinDropList::OnListCreate(WPARAM, LPARAM) { return 0; }
LRESULT CxSkinDropList::OnListDestroy(WPARAM, LPARAM) { return 0; }
LRESULT CxSkinDropList::OnListMouseMove(WPARAM, LPARAM) { return 0; }
LRESULT CxSkinDropList::OnListLButtonDown(WPARAM, LPARAM) { return 0; }
LRESULT CxSkinDropList::OnListLButtonUp(WPARAM, LPARAM) { return 0; }
LRESULT CxSkinDropList::OnListKillFocus(WPARAM, LPARAM) { return 0; }
LRESULT CxSkinDropList::OnListShowWindow(WPARAM, LPARAM) { return 0; }
LRESULT CxSkinDropList::OnListMouseWheel(WPARAM, LPARAM) { return 0; }
LRESULT CxSkinDropList::OnListKeyDown(WPARAM, LPARAM) { return 0; }
