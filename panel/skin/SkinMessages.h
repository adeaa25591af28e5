// Message-queue helpers of the skin library.
#pragma once

#include <windows.h>

// Removes every mouse message (WM_MOUSEFIRST to WM_MOUSELAST, the horizontal wheel
// included) from the calling thread's queue, so that input that piled up during a
// long operation is not replayed.
void PurgeMouseMessages();
