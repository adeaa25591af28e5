// imm32: the input-method calls of the text box.
#pragma once

#include <windows.h>

// Declares the calls through which a window takes its input context, reads composed text from it,
// places the composition window and ends a composition. The handle from ImmGetContext goes into
// the calls that follow and is given back, with the same window, through ImmReleaseContext.
#define GCS_COMPREADSTR 0x0001
#define GCS_COMPSTR 0x0008
#define GCS_CURSORPOS 0x0080
#define GCS_RESULTREADSTR 0x0200
#define GCS_RESULTSTR 0x0800
// These codes are negative, so test the signed answer of ImmGetCompositionStringW before using it
// as a length.
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)
#define CFS_DEFAULT 0x0000
#define CFS_POINT 0x0002
#define CFS_FORCE_POSITION 0x0020
#define NI_COMPOSITIONSTR 0x0015
#define CPS_CANCEL 0x0004
#define CPS_COMPLETE 0x0001

typedef struct tagCOMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
} COMPOSITIONFORM, *LPCOMPOSITIONFORM;

HIMC WINAPI ImmGetContext(HWND hWnd);
BOOL WINAPI ImmReleaseContext(HWND hWnd, HIMC hIMC);
// Answers what a test injected (platform::win32::test::ImeResult / ImeComposition).
LONG WINAPI ImmGetCompositionStringW(HIMC hIMC, DWORD dwIndex, LPVOID lpBuf, DWORD dwBufLen);
BOOL WINAPI ImmSetCompositionWindow(HIMC hIMC, LPCOMPOSITIONFORM lpCompForm);
BOOL WINAPI ImmNotifyIME(HIMC hIMC, DWORD dwAction, DWORD dwIndex, DWORD dwValue);
HIMC WINAPI ImmAssociateContext(HWND hWnd, HIMC hIMC);
#define ImmGetCompositionString ImmGetCompositionStringW
