// IUnknown for kernel-mode COM objects: QueryInterface answers an NTSTATUS.
#pragma once

#include "portcls/ntbase.h"

#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif
#ifndef STDMETHOD
// With STDMETHODCALLTYPE empty, STDMETHOD(M)(ULONG x) PURE becomes virtual NTSTATUS M(ULONG x) =
// 0.
#define STDMETHOD(method) virtual NTSTATUS STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP NTSTATUS STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#endif
#ifndef PURE
#define PURE = 0
#endif
#ifndef DECLARE_INTERFACE
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base
#endif

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// The slot order is the COM binary contract: these three stay first and in this order, because
// derived interfaces add their methods after them.
struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, PVOID* object) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  // Protected and non-virtual: objects end through Release, not by deleting an interface pointer,
  // and no destructor slot enters the method table.
  ~IUnknown() = default;
};
typedef IUnknown* PUNKNOWN;
typedef IUnknown* LPUNKNOWN;

// Declares the three IUnknown methods of an interface derived from IUnknown.
#define DEFINE_ABSTRACT_UNKNOWN()                                  \
  STDMETHOD(QueryInterface)(REFIID InterfaceId, PVOID * Interface) PURE; \
  STDMETHOD_(ULONG, AddRef)() PURE;                                \
  STDMETHOD_(ULONG, Release)() PURE;
