// Active Accessibility: the one entry point the tray uses to find its icon. Without
// a test-provided object there is no accessible taskbar.
#pragma once

#include <windows.h>

#define OBJID_WINDOW ((LONG)0x00000000)
#define OBJID_CLIENT ((LONG)0xFFFFFFFC)
#define CHILDID_SELF 0

typedef struct tagVARIANT {
  WORD vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    void* byref;
    struct IDispatch* pdispVal;
    struct IUnknown* punkVal;
  };
} VARIANT;
#define VT_EMPTY 0
#define VT_I4 3
#define VT_DISPATCH 9
#define VT_UNKNOWN 13
typedef WCHAR* BSTR;
void WINAPI SysFreeString(BSTR bstrString);
BSTR WINAPI SysAllocString(const WCHAR* psz);
void WINAPI VariantInit(VARIANT* pvarg);

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual ~IUnknown() = default;
};
struct IDispatch : IUnknown {};

// The part of IAccessible the program uses (child count, children, names, locations).
struct IAccessible : IDispatch {
  virtual HRESULT get_accChildCount(LONG* pcountChildren) = 0;
  virtual HRESULT get_accChild(VARIANT varChild, IDispatch** ppdispChild) = 0;
  virtual HRESULT get_accName(VARIANT varChild, BSTR* pszName) = 0;
  virtual HRESULT accLocation(LONG* pxLeft, LONG* pyTop, LONG* pcxWidth, LONG* pcyHeight, VARIANT varChild) = 0;
};
extern const IID IID_IAccessible;

HRESULT WINAPI AccessibleObjectFromWindow(HWND hwnd, DWORD dwId, REFIID riid, void** ppvObject);
HRESULT WINAPI AccessibleChildren(IAccessible* paccContainer, LONG iChildStart, LONG cChildren, VARIANT* rgvarChildren,
                                  LONG* pcObtained);
