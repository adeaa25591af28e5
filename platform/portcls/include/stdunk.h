// CUnknown: the base of port-class COM objects, with aggregation.
//
// An object built with an outer IUnknown delegates QueryInterface, AddRef and
// Release to it; without one it is its own outer object and its non-delegating
// face counts the references. The last Release deletes the object.
//
// The non-delegating face is a real IUnknown (GetNonDelegatingUnknown), not the
// INonDelegatingUnknown table cast to IUnknown: that cast relies on two unrelated
// tables having the same slots, which optimising compilers do not honour. Creators
// hand it out with STD_CREATE_BODY or GetNonDelegatingUnknown().
#pragma once

#include <atomic>

#include "punknown.h"

struct INonDelegatingUnknown {
  virtual NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNONDELEGATINGUNKNOWN;

class CUnknown : public INonDelegatingUnknown {
 public:
  explicit CUnknown(PUNKNOWN pUnknownOuter);
  virtual ~CUnknown();

  PUNKNOWN GetOuterUnknown() const { return m_pUnknownOuter; }
  // The IUnknown whose QueryInterface, AddRef and Release are this object's own.
  PUNKNOWN GetNonDelegatingUnknown() { return &m_face; }
  // Reference count of the non-delegating face (for tests and diagnostics).
  LONG GetRefCount() const { return m_lRefCount.load(); }

  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

 protected:
  // Takes a reference only while the object is alive (count above zero); false once
  // its last reference is gone, even while the destructor still runs.
  bool TryNonDelegatingAddRef();

 private:
  struct NonDelegatingFace final : public IUnknown {
    explicit NonDelegatingFace(CUnknown* owner) : owner_(owner) {}
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
      return owner_->NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->NonDelegatingRelease(); }
    CUnknown* owner_;
  };

  std::atomic<LONG> m_lRefCount{0};
  NonDelegatingFace m_face{this};
  PUNKNOWN m_pUnknownOuter;
};

// The IUnknown methods of a class derived from CUnknown: forwarded to the outer IUnknown.
#define DECLARE_STD_UNKNOWN()                                                          \
  NTSTATUS NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override; \
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID riid, PVOID* ppvObject) override {      \
    return GetOuterUnknown()->QueryInterface(riid, ppvObject);                          \
  }                                                                                    \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOuterUnknown()->AddRef(); }        \
  STDMETHODIMP_(ULONG) Release() override { return GetOuterUnknown()->Release(); }

#define IMP_CUnknown(Class) \
  Class(PUNKNOWN pUnknownOuter) : CUnknown(pUnknownOuter) {}

#define DEFINE_STD_CONSTRUCTOR(Class) \
  Class(PUNKNOWN pUnknownOuter) : CUnknown(pUnknownOuter) {}

#define QICAST(Type) PVOID(static_cast<Type>(this))
#define QICASTUNKNOWN(Type) PVOID(PUNKNOWN(static_cast<Type>(this)))

// Body of a creator function: constructs Class with the outer unknown in the pool
// and hands out its non-delegating IUnknown with one reference. Allocation uses the
// caller's operator new(size, pool type, tag).
#define STD_CREATE_BODY_WITH_TAG_(Class, ppUnknown, pUnknownOuter, PoolType, Tag) \
  NTSTATUS ntStatus;                                                           \
  Class* p = new (PoolType, Tag) Class(pUnknownOuter);                         \
  if (p) {                                                                     \
    *(ppUnknown) = p->GetNonDelegatingUnknown();                               \
    (*(ppUnknown))->AddRef();                                                  \
    ntStatus = STATUS_SUCCESS;                                                 \
  } else {                                                                     \
    ntStatus = STATUS_INSUFFICIENT_RESOURCES;                                  \
  }                                                                            \
  return ntStatus
