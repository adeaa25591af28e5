// Run-time classes, exceptions, the pointer array and file searches.
#include <afx.h>

// The null base ends the walk in IsDerivedFrom.
CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr};
CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

// A class counts as derived from itself, because the walk starts at this descriptor.
// CMemoryException against CObject matches at the third step; a null base never matches.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return TRUE;
  return FALSE;
}

// GetRuntimeClass is virtual, so the walk starts at the object's actual class, whatever the
// pointer's type.
BOOL CObject::IsKindOf(const CRuntimeClass* c) const { return GetRuntimeClass()->IsDerivedFrom(c); }

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CInvalidArgException, CException)
IMPLEMENT_DYNAMIC(CUserException, CException)
IMPLEMENT_DYNAMIC(CPtrArray, CObject)
IMPLEMENT_DYNAMIC(CFileFind, CObject)

namespace {
BOOL CopyMessage(const char16_t* text, LPWSTR out, UINT n, PUINT help) {
  if (help) *help = 0;
  if (!out || n == 0) return FALSE;
  // _TRUNCATE cuts a text that is too long and still terminates it, so a short buffer gets a
  // partial message and the answer stays TRUE.
  wcsncpy_s(out, n, text, _TRUNCATE);
  return TRUE;
}
}  // namespace

BOOL CException::GetErrorMessage(LPWSTR out, UINT n, PUINT help) const {
  if (out && n) out[0] = 0;
  if (help) *help = 0;
  return FALSE;
}

// CUserException has no GetErrorMessage of its own, so it gets the fallback text here. The message
// id is ignored.
int CException::ReportError(UINT type, UINT) {
  char16_t buf[512];
  if (!GetErrorMessage(buf, 512)) wcscpy_s(buf, u"An unsupported operation was attempted.");
  return MessageBoxW(nullptr, buf, nullptr, type);
}

void CException::Delete() {
  // The object may be gone after this, so a catcher must not touch the pointer again.
  if (m_bAutoDelete) delete this;
}

BOOL CMemoryException::GetErrorMessage(LPWSTR out, UINT n, PUINT help) const {
  return CopyMessage(u"Out of memory.", out, n, help);
}
BOOL CInvalidArgException::GetErrorMessage(LPWSTR out, UINT n, PUINT help) const {
  return CopyMessage(u"Encountered an improper argument.", out, n, help);
}

void AfxThrowMemoryException() { throw new CMemoryException; }
void AfxThrowInvalidArgException() { throw new CInvalidArgException; }
void AfxThrowUserException() { throw new CUserException; }

// New slots are null; shrinking drops the pointers at the end.
void CPtrArray::SetSize(INT_PTR n, INT_PTR) {
  if (n < 0) AfxThrowInvalidArgException();
  m_data.resize(static_cast<std::size_t>(n), nullptr);
}

void* CPtrArray::GetAt(INT_PTR i) const {
  // The check precedes the cast because a negative index would turn into a huge unsigned one.
  if (i < 0 || i >= GetSize()) AfxThrowInvalidArgException();
  return m_data[static_cast<std::size_t>(i)];
}

void CPtrArray::SetAt(INT_PTR i, void* v) {
  if (i < 0 || i >= GetSize()) AfxThrowInvalidArgException();
  m_data[static_cast<std::size_t>(i)] = v;
}

void*& CPtrArray::ElementAt(INT_PTR i) {
  if (i < 0 || i >= GetSize()) AfxThrowInvalidArgException();
  return m_data[static_cast<std::size_t>(i)];
}

void CPtrArray::SetAtGrow(INT_PTR i, void* v) {
  if (i < 0) AfxThrowInvalidArgException();
  // Fills the gap with nulls: with 2 elements, index 5 makes the size 6 and leaves slots 2 to 4
  // null.
  if (i >= GetSize()) m_data.resize(static_cast<std::size_t>(i) + 1, nullptr);
  m_data[static_cast<std::size_t>(i)] = v;
}

INT_PTR CPtrArray::Append(const CPtrArray& src) {
  // The old size is the index of the first appended element.
  INT_PTR old = GetSize();
  m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end());
  return old;
}

void CPtrArray::InsertAt(INT_PTR i, void* v, INT_PTR n) {
  if (i < 0 || n < 0) AfxThrowInvalidArgException();
  // An index past the end pads with nulls first: size 2, index 5 and n = 1 end with size 6.
  if (i > GetSize()) m_data.resize(static_cast<std::size_t>(i), nullptr);
  m_data.insert(m_data.begin() + i, static_cast<std::size_t>(n), v);
}

void CPtrArray::RemoveAt(INT_PTR i, INT_PTR n) {
  if (i < 0 || n < 0 || i + n > GetSize()) AfxThrowInvalidArgException();
  m_data.erase(m_data.begin() + i, m_data.begin() + i + n);
}

BOOL CFileFind::FindFile(LPCWSTR name, DWORD) {
  Close();
  std::u16string pattern = name ? name : u"*.*";
  auto slash = pattern.find_last_of(u"\\/");
  // Keeps the folder without its last separator, which GetFilePath puts back; a pattern without a
  // folder leaves the root empty.
  m_root = slash == std::u16string::npos ? u"" : pattern.substr(0, slash);
  m_hFind = FindFirstFileW(pattern.c_str(), &m_next);
  if (m_hFind == INVALID_HANDLE_VALUE) {
    // The rest of the class tests for null, so the API's failure value is not kept.
    m_hFind = nullptr;
    return FALSE;
  }
  m_hasNext = true;
  return TRUE;
}

BOOL CFileFind::FindNextFile() {
  if (!m_hFind || !m_hasNext) return FALSE;
  // With files a and b, the first call makes a current and answers TRUE, the second makes b
  // current and answers FALSE. Callers must therefore handle the entry after each call and test
  // the answer last. A further call answers FALSE and leaves b current.
  m_found = m_next;
  m_hasCurrent = true;
  m_hasNext = FindNextFileW(m_hFind, &m_next) != FALSE;
  return m_hasNext;
}

void CFileFind::Close() {
  if (m_hFind) FindClose(m_hFind);
  m_hFind = nullptr;
  m_hasNext = m_hasCurrent = false;
}

std::u16string CFileFind::GetFileName() const { return m_hasCurrent ? m_found.cFileName : u""; }

std::u16string CFileFind::GetFilePath() const {
  if (!m_hasCurrent) return {};
  return m_root.empty() ? GetFileName() : m_root + u"\\" + GetFileName();
}

std::u16string CFileFind::GetFileTitle() const {
  std::u16string n = GetFileName();
  auto dot = n.find_last_of(u'.');
  // Only the last extension goes: "a.tar.gz" gives "a.tar". A name whose only dot is its first
  // character stays whole.
  return dot == std::u16string::npos || dot == 0 ? n : n.substr(0, dot);
}

ULONGLONG CFileFind::GetLength() const {
  // Widened before the shift, which would otherwise push a 32-bit value out of range: high 1 and
  // low 0 give 4294967296.
  return m_hasCurrent ? (static_cast<ULONGLONG>(m_found.nFileSizeHigh) << 32) | m_found.nFileSizeLow : 0;
}

// One matching bit is enough when the mask holds several.
BOOL CFileFind::MatchesMask(DWORD mask) const { return m_hasCurrent && (m_found.dwFileAttributes & mask) != 0; }

BOOL CFileFind::IsDots() const {
  std::u16string n = GetFileName();
  return IsDirectory() && (n == u"." || n == u"..");
}
