// The MFC core the control panel uses: run-time classes, exceptions thrown as
// pointers, the pointer array, file searches and the small geometry classes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#ifndef PASCAL
#define PASCAL
#endif
#define AFXAPI
#define AFX_INLINE inline
#define afx_msg
#ifndef ASSERT
// The argument is dropped unevaluated, so an expression with a side effect must go in VERIFY,
// which still runs it and discards only the result.
#define ASSERT(f) ((void)0)
#endif
#define VERIFY(f) ((void)(f))
#define TRACE(...) ((void)0)

class CObject;

// Descriptors form a singly linked chain through m_pBaseClass that ends at CObject, whose base is
// null. A class is identified by the address of its descriptor; the name plays no part in
// comparisons.
struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  CObject* (*m_pfnCreateObject)();
  CRuntimeClass* m_pBaseClass;
  // Answers null for a class set up with IMPLEMENT_DYNAMIC, which stores no creator function.
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

// Pastes the name into the static member's name: RUNTIME_CLASS(CPtrArray) becomes
// (&CPtrArray::classCPtrArray).
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Leaves the access level at public, so members after it are public until the class says
// otherwise. It needs a matching IMPLEMENT_ macro in one source file, which defines the two
// members declared here.
#define DECLARE_DYNAMIC(class_name)              \
 public:                                         \
  static CRuntimeClass class##class_name;        \
  CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* PASCAL CreateObject();

// Stores only the address of the base descriptor and reads nothing from it, so a class and its
// base may sit in different source files without depending on the order of static initialization.
#define IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)                                    \
  CRuntimeClass class_name::class##class_name = {#class_name, sizeof(class class_name), wSchema, pfnNew,        \
                                                 RUNTIME_CLASS(base_class_name)};                               \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

// The generated function runs new class_name with no arguments, so the class must be default
// constructible. The caller owns the object it gets.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                 \
  CObject* PASCAL class_name::CreateObject() { return new class_name; } \
  IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)

class CObject {
 public:
  // Being virtual, it lets an object be deleted through a base pointer, as CException::Delete does
  // with derived exceptions.
  virtual ~CObject() = default;
  virtual CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* pClass) const;
  static CRuntimeClass classCObject;

 protected:
  CObject() = default;
};

// Null and an object of another class both give null. T and c must name the same class, since the
// cast relies on the check against c; DYNAMIC_DOWNCAST fills in both from one name.
template <class T>
T* VarenDynamicDowncast(CObject* p, const CRuntimeClass* c) {
  return (p && p->IsKindOf(c)) ? static_cast<T*>(p) : nullptr;
}
#define DYNAMIC_DOWNCAST(class_name, object) VarenDynamicDowncast<class_name>(object, RUNTIME_CLASS(class_name))
// Nothing is checked here: the caller must already know the object's class.
#define STATIC_DOWNCAST(class_name, object) (static_cast<class_name*>(object))

// Exceptions are allocated with new, thrown as pointers and freed by the catcher
// with Delete().
class CException : public CObject {
  DECLARE_DYNAMIC(CException)
 public:
  // Pass FALSE for an exception that was not allocated with new, so that Delete() leaves it alone.
  explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
  virtual BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const;
  virtual int ReportError(UINT nType = MB_OK, UINT nMessageID = 0);
  void Delete();

 protected:
  BOOL m_bAutoDelete;
};

class CMemoryException : public CException {
  DECLARE_DYNAMIC(CMemoryException)
 public:
  BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;
};

class CInvalidArgException : public CException {
  DECLARE_DYNAMIC(CInvalidArgException)
 public:
  BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;
};

class CUserException : public CException {
  DECLARE_DYNAMIC(CUserException)
};

[[noreturn]] void AFXAPI AfxThrowMemoryException();
[[noreturn]] void AFXAPI AfxThrowInvalidArgException();
[[noreturn]] void AFXAPI AfxThrowUserException();

// An array of void pointers. Reading or writing outside [0, GetSize()) throws a
// CInvalidArgException*, as MFC does in release builds.
class CPtrArray : public CObject {
  DECLARE_DYNAMIC(CPtrArray)
 public:
  INT_PTR GetSize() const { return static_cast<INT_PTR>(m_data.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  BOOL IsEmpty() const { return m_data.empty(); }
  // Is -1 for an empty array, so a loop running up to and including this bound does no pass.
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  // The implementation ignores nGrowBy; growth is left to the vector.
  void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1);
  void FreeExtra() { m_data.shrink_to_fit(); }
  void RemoveAll() { m_data.clear(); }
  void* GetAt(INT_PTR nIndex) const;
  void SetAt(INT_PTR nIndex, void* newElement);
  // The reference points into the vector's storage, so it must not be kept across a call that can
  // grow or shrink the array. The pointers from GetData() have the same limit.
  void*& ElementAt(INT_PTR nIndex);
  const void** GetData() const { return const_cast<const void**>(m_data.data()); }
  void** GetData() { return m_data.data(); }
  void SetAtGrow(INT_PTR nIndex, void* newElement);
  INT_PTR Add(void* newElement) {
    m_data.push_back(newElement);
    return GetSize() - 1;
  }
  INT_PTR Append(const CPtrArray& src);
  void Copy(const CPtrArray& src) { m_data = src.m_data; }
  void* operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
  void*& operator[](INT_PTR nIndex) { return ElementAt(nIndex); }
  void InsertAt(INT_PTR nIndex, void* newElement, INT_PTR nCount = 1);
  void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1);

 private:
  // Holds bare pointers and never frees what they point to: removing, clearing or overwriting an
  // element leaves the pointed-to object to its owner.
  std::vector<void*> m_data;
};

// File search over FindFirstFileW/FindNextFileW. As in MFC, FindNextFile moves to
// the next entry and answers whether there is one after it: the last entry is
// current when it answers FALSE.
class CFileFind : public CObject {
  DECLARE_DYNAMIC(CFileFind)
 public:
  CFileFind() = default;
  ~CFileFind() override { Close(); }
  // A copy would hold the same search handle, and both destructors would close it.
  CFileFind(const CFileFind&) = delete;
  CFileFind& operator=(const CFileFind&) = delete;
  // Success only means there is a first entry. It becomes current with the first FindNextFile();
  // until then the accessors answer empty, zero or FALSE.
  virtual BOOL FindFile(LPCWSTR pstrName = nullptr, DWORD dwUnused = 0);
  virtual BOOL FindNextFile();
  void Close();
  std::u16string GetFileName() const;
  std::u16string GetFilePath() const;
  std::u16string GetFileTitle() const;
  std::u16string GetRoot() const { return m_root; }
  ULONGLONG GetLength() const;
  BOOL MatchesMask(DWORD dwMask) const;
  BOOL IsDots() const;
  BOOL IsDirectory() const { return MatchesMask(FILE_ATTRIBUTE_DIRECTORY); }
  BOOL IsHidden() const { return MatchesMask(FILE_ATTRIBUTE_HIDDEN); }
  BOOL IsReadOnly() const { return MatchesMask(FILE_ATTRIBUTE_READONLY); }
  BOOL IsArchived() const { return MatchesMask(FILE_ATTRIBUTE_ARCHIVE); }
  BOOL IsSystem() const { return MatchesMask(FILE_ATTRIBUTE_SYSTEM); }

 private:
  HANDLE m_hFind = nullptr;
  WIN32_FIND_DATAW m_found{};
  // The entry read ahead of m_found. Reading one ahead is how FindNextFile knows whether another
  // follows.
  WIN32_FIND_DATAW m_next{};
  bool m_hasNext = false;
  bool m_hasCurrent = false;
  std::u16string m_root;
};

class CPoint : public tagPOINT {
 public:
  CPoint() : tagPOINT{0, 0} {}
  CPoint(int x0, int y0) : tagPOINT{x0, y0} {}
  CPoint(POINT p) : tagPOINT(p) {}
  // The words are taken as signed, since coordinates can be negative on a multi-monitor desktop:
  // 0x0005FFFF gives x = -1, y = 5.
  explicit CPoint(LPARAM lp) : tagPOINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)} {}
  void Offset(int dx, int dy) { x += dx, y += dy; }
  bool operator==(const POINT& o) const { return x == o.x && y == o.y; }
  bool operator!=(const POINT& o) const { return !(*this == o); }
};

class CSize : public tagSIZE {
 public:
  CSize() : tagSIZE{0, 0} {}
  CSize(int cx0, int cy0) : tagSIZE{cx0, cy0} {}
  CSize(SIZE s) : tagSIZE(s) {}
};

class CRect : public tagRECT {
 public:
  CRect() : tagRECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : tagRECT{l, t, r, b} {}
  CRect(const RECT& r) : tagRECT(r) {}
  // Right and bottom lie just outside the area: point (10, 20) with size (30, 40) gives (10, 20,
  // 40, 60), so Width() is 30 again.
  CRect(POINT p, SIZE s) : tagRECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Integer division rounds toward zero: edges 0 and 5 give 2, edges -5 and 0 give -2.
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
  // Stricter than IsRectEmpty(), which is TRUE whenever width or height is zero or negative: (5,
  // 5, 5, 5) is empty but not null.
  BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  // Points on the left and top edges count as inside, those on the right and bottom do not. The
  // rectangle must be normalized first, or no point is inside.
  BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
  void SetRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
  void OffsetRect(POINT p) { ::OffsetRect(this, p.x, p.y); }
  void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
  // Moves every side inward, so the width shrinks by twice dx: (0, 0, 10, 10) deflated by 2 is (2,
  // 2, 8, 8).
  void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
  // Without an overlap the result is FALSE and this rectangle becomes empty.
  BOOL IntersectRect(LPCRECT a, LPCRECT b) { return ::IntersectRect(this, a, b); }
  BOOL UnionRect(LPCRECT a, LPCRECT b) { return ::UnionRect(this, a, b); }
  void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
  void MoveToX(int x) { OffsetRect(x - left, 0); }
  void MoveToY(int y) { OffsetRect(0, y - top); }
  void NormalizeRect() {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
  }
  bool operator==(const RECT& o) const { return ::EqualRect(this, &o); }
  bool operator!=(const RECT& o) const { return !(*this == o); }
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};
