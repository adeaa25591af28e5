// The per-thread last-error value and the strings API of kernel32.
#pragma once

#include <winnt.h>
#include <winerror.h>

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

int WINAPI lstrlenW(LPCWSTR lpString);
LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
#define lstrlen lstrlenW
#define lstrcpy lstrcpyW
#define lstrcpyn lstrcpynW
#define lstrcat lstrcatW
#define lstrcmp lstrcmpW
#define lstrcmpi lstrcmpiW

LPWSTR WINAPI CharLowerW(LPWSTR lpsz);
LPWSTR WINAPI CharUpperW(LPWSTR lpsz);
#define CharLower CharLowerW
#define CharUpper CharUpperW

// user32's own formatter: at most 1024 units, no floating point.
int WINAPIV wsprintfW(LPWSTR out, LPCWSTR fmt, ...);
#define wsprintf wsprintfW
