#include <stdunk.h>


CUnknown::CUnknown(PUNKNOWN pUnknownOuter)
    : m_pUnknownOuter(pUnknownOuter ? pUnknownOuter : &m_face) {}

CUnknown::~CUnknown() = default;

NTSTATUS CUnknown::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
  if (!Interface) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(InterfaceId, IID_IUnknown)) {
    *Interface = &m_face;
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *Interface = nullptr;
  return STATUS_INVALID_PARAMETER;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_lRefCount); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG n = --m_lRefCount;
  if (n == 0) {
    // References taken and dropped by the destructor's own calls must not bring the
    // count back to zero a second time.
    m_lRefCount = -(1 << 30);
    delete this;
  }
  return static_cast<ULONG>(n);
}

bool CUnknown::TryNonDelegatingAddRef() {
  LONG n = m_lRefCount.load();
  while (n > 0)
    if (m_lRefCount.compare_exchange_weak(n, n + 1)) return true;
  return false;
}
