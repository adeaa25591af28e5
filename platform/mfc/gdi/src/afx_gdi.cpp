// MFC drawing classes: ownership of GDI handles, the per-thread maps from handles to
// the program's objects and to temporary wrappers, and the DC helpers that are more
// than one call.
#include <afxwin.h>

#include <map>
#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VAREN_LSAN 1
#endif
#endif

namespace {

// Handles attached to the program's own objects on this thread, as MFC's permanent
// handle maps keep them. Allocated once and never freed: objects may be destroyed
// while the thread's storage is being torn down.
// The leak check is told so: a thread that painted and ended leaves its maps behind.
template <class Map>
Map* NewThreadMap() {
  auto* m = new Map;
#if VAREN_LSAN
  __lsan_ignore_object(m);
#endif
  return m;
}
std::map<HGDIOBJ, CGdiObject*>& PermanentObjects() {
  thread_local auto* m = NewThreadMap<std::map<HGDIOBJ, CGdiObject*>>();
  return *m;
}
std::map<HDC, CDC*>& PermanentDcs() {
  thread_local auto* m = NewThreadMap<std::map<HDC, CDC*>>();
  return *m;
}

template <class T>
T* PermanentFor(HGDIOBJ h) {
  auto& m = PermanentObjects();
  auto it = m.find(h);
  return it == m.end() ? nullptr : dynamic_cast<T*>(it->second);
}

// A wrapper that leaves its handle alone when destroyed.
template <class Base>
struct Borrowed : Base {
  ~Borrowed() override { this->m_hObject = nullptr; }
};

// The program's object for `h`, or else a temporary wrapper of it, one per handle and
// thread, as MFC's handle maps keep them. Temporary wrappers never delete their
// handles.
template <class T>
T* ObjectFor(HGDIOBJ h) {
  if (!h) return nullptr;
  if (T* own = PermanentFor<T>(h)) return own;
  thread_local auto* temps = new std::map<HGDIOBJ, std::unique_ptr<Borrowed<T>>>;
  auto& slot = (*temps)[h];
  if (!slot) slot = std::make_unique<Borrowed<T>>();
  slot->m_hObject = h;
  return slot.get();
}

}  // namespace

CGdiObject::~CGdiObject() {
  // Temporary wrappers hold no handle of their own by the time they get here.
  DeleteObject();
}

BOOL CGdiObject::Attach(HGDIOBJ h) {
  if (!h || m_hObject) return FALSE;
  m_hObject = h;
  PermanentObjects()[h] = this;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  if (h) {
    auto& m = PermanentObjects();
    auto it = m.find(h);
    if (it != m.end() && it->second == this) m.erase(it);
  }
  m_hObject = nullptr;
  return h;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  return ::DeleteObject(Detach());
}

int CGdiObject::GetObject(int n, LPVOID p) const { return m_hObject ? ::GetObjectW(m_hObject, n, p) : 0; }

CGdiObject* PASCAL CGdiObject::FromHandle(HGDIOBJ h) { return ObjectFor<CGdiObject>(h); }
CPen* PASCAL CPen::FromHandle(HPEN h) { return ObjectFor<CPen>(static_cast<HGDIOBJ>(h)); }
CBrush* PASCAL CBrush::FromHandle(HBRUSH h) { return ObjectFor<CBrush>(static_cast<HGDIOBJ>(h)); }
CFont* PASCAL CFont::FromHandle(HFONT h) { return ObjectFor<CFont>(static_cast<HGDIOBJ>(h)); }
CBitmap* PASCAL CBitmap::FromHandle(HBITMAP h) { return ObjectFor<CBitmap>(static_cast<HGDIOBJ>(h)); }
CRgn* PASCAL CRgn::FromHandle(HRGN h) { return ObjectFor<CRgn>(static_cast<HGDIOBJ>(h)); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int w, int h) {
  return Attach(::CreateCompatibleBitmap(pDC ? pDC->m_hDC : nullptr, w, h));
}

// ---- CDC ------------------------------------------------------------------------------

CDC::~CDC() {
  // A DC this object created goes with it; an attached one is only let go.
  if (owned_) DeleteDC();
  else Detach();
}

BOOL CDC::Attach(HDC h) {
  if (!h || m_hDC) return FALSE;
  m_hDC = h;
  owned_ = false;
  PermanentDcs()[h] = this;
  return TRUE;
}

HDC CDC::Detach() {
  HDC h = m_hDC;
  if (h) {
    auto& m = PermanentDcs();
    auto it = m.find(h);
    if (it != m.end() && it->second == this) m.erase(it);
  }
  m_hDC = nullptr;
  owned_ = false;
  return h;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) {
  if (m_hDC) return FALSE;
  HDC h = ::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr);
  if (!h) return FALSE;
  Attach(h);
  owned_ = true;
  return TRUE;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  return ::DeleteDC(Detach());
}

namespace {
struct BorrowedDc : CDC {
  ~BorrowedDc() override { m_hDC = nullptr; }
};
}  // namespace

CDC* PASCAL CDC::FromHandle(HDC h) {
  if (!h) return nullptr;
  auto& own = PermanentDcs();
  if (auto it = own.find(h); it != own.end()) return it->second;
  thread_local auto* temps = new std::map<HDC, std::unique_ptr<BorrowedDc>>;
  auto& slot = (*temps)[h];
  if (!slot) slot = std::make_unique<BorrowedDc>();
  slot->m_hDC = h;
  return slot.get();
}

CGdiObject* CDC::SelectStockObject(int i) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(i)));
}
CPen* CDC::SelectObject(CPen* p) {
  return CPen::FromHandle(static_cast<HPEN>(::SelectObject(m_hDC, p ? p->m_hObject : nullptr)));
}
CBrush* CDC::SelectObject(CBrush* p) {
  return CBrush::FromHandle(static_cast<HBRUSH>(::SelectObject(m_hDC, p ? p->m_hObject : nullptr)));
}
CFont* CDC::SelectObject(CFont* p) {
  return CFont::FromHandle(static_cast<HFONT>(::SelectObject(m_hDC, p ? p->m_hObject : nullptr)));
}
CBitmap* CDC::SelectObject(CBitmap* p) {
  return CBitmap::FromHandle(static_cast<HBITMAP>(::SelectObject(m_hDC, p ? p->m_hObject : nullptr)));
}
int CDC::SelectObject(CRgn* p) {
  return static_cast<int>(reinterpret_cast<intptr_t>(::SelectObject(m_hDC, p ? p->m_hObject : nullptr)));
}
CGdiObject* CDC::SelectObject(CGdiObject* p) {
  return CGdiObject::FromHandle(::SelectObject(m_hDC, p ? p->m_hObject : nullptr));
}

CPoint CDC::MoveTo(int x, int y) {
  POINT old{0, 0};
  ::MoveToEx(m_hDC, x, y, &old);
  return CPoint(old.x, old.y);
}
CPoint CDC::GetCurrentPosition() const {
  POINT p{0, 0};
  ::GetCurrentPositionEx(m_hDC, &p);
  return CPoint(p.x, p.y);
}
CSize CDC::GetTextExtent(LPCWSTR s, int n) const {
  SIZE size{0, 0};
  ::GetTextExtentPoint32W(m_hDC, s, n, &size);
  return CSize(size.cx, size.cy);
}

CPoint CDC::SetViewportOrg(int x, int y) {
  POINT old{0, 0};
  ::SetViewportOrgEx(m_hDC, x, y, &old);
  return CPoint(old.x, old.y);
}
CPoint CDC::GetViewportOrg() const {
  POINT p{0, 0};
  ::GetViewportOrgEx(m_hDC, &p);
  return CPoint(p.x, p.y);
}
CPoint CDC::OffsetViewportOrg(int w, int h) {
  POINT old{0, 0};
  ::OffsetViewportOrgEx(m_hDC, w, h, &old);
  return CPoint(old.x, old.y);
}

void CDC::FillSolidRect(LPCRECT r, COLORREF c) {
  HBRUSH b = ::CreateSolidBrush(c);
  ::FillRect(m_hDC, r, b);
  ::DeleteObject(b);
}
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF c) {
  RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, c);
}

CClientDC::CClientDC(CWnd* w) : m_hWnd(w ? w->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }
CClientDC::~CClientDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* w) : m_hWnd(w ? w->m_hWnd : nullptr) { Attach(::GetWindowDC(m_hWnd)); }
CWindowDC::~CWindowDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}

CPaintDC::CPaintDC(CWnd* w) : m_hWnd(w ? w->m_hWnd : nullptr) { Attach(::BeginPaint(m_hWnd, &m_ps)); }
CPaintDC::~CPaintDC() {
  Detach();
  ::EndPaint(m_hWnd, &m_ps);
}
