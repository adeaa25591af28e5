// Message-queue helpers of the skin library.
#pragma once

#include <windows.h>

// Removes every mouse message (WM_MOUSEMOVE to 0x20E) from the calling thread's
// queue, so that input that piled up during a long operation is not replayed.
void PurgeMouseMessages();
