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
    // Guard against re-entry while the destructor releases aggregated objects.
    m_lRefCount = 1;
    delete this;
  }
  return static_cast<ULONG>(n);
}
