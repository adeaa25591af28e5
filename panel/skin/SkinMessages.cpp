/*
 * Drops queued mouse input unhandled, one message per pass, without waiting.
 */
#include "SkinMessages.h"

void PurgeMouseMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
}
