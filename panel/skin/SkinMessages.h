// Message-queue helpers of the skin library.
#pragma once

#include <windows.h>

// The repeat button's tick, posted by its multimedia timer to the host window with
// the button as wParam and the timer's id as lParam.
constexpr UINT kRepeatButtonTickMessage = 0x7EA;

// Removes every mouse message (WM_MOUSEFIRST to WM_MOUSELAST, the horizontal wheel
// included) from the calling thread's queue, so that input that piled up during a
// long operation is not replayed.
void PurgeMouseMessages();
