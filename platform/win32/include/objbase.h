// COM start-up per thread: the only part of COM the control panel's workers call.
#pragma once

#include <windows.h>

// S_OK for the thread's first initialisation, S_FALSE for a nested one.
HRESULT WINAPI CoInitialize(LPVOID pvReserved);
// Undoes one CoInitialize of the calling thread.
void WINAPI CoUninitialize();
