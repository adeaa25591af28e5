#include "SkinMessages.h"

void PurgeMouseMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_MOUSEMOVE, 0x20E, PM_REMOVE)) {
  }
}
