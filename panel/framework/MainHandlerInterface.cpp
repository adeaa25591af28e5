/*
 * Holds one process-wide atomic flag that starts at 0.
 */
#include "MainHandlerInterface.h"

std::atomic<int>& OutputTerminalSwitchFlag() {
  static std::atomic<int> flag{0};
  return flag;
}
