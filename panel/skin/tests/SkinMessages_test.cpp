#include <gtest/gtest.h>

#include <vector>

#include "SkinMessages.h"

namespace {

TEST(SkinMessagesTest, PurgeMouseMessagesKeepsEverythingElse) {
  const DWORD thread = GetCurrentThreadId();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // make sure the thread has a queue
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  // 0x1FF and 0x20F lie just outside the mouse range.
  const UINT posted[] = {WM_MOUSEMOVE, WM_USER + 1,    WM_LBUTTONDOWN, WM_MOUSEWHEEL,
                         WM_MOUSEHWHEEL, WM_KEYDOWN, 0x20F, 0x1FF};
  for (UINT m : posted) ASSERT_TRUE(PostThreadMessageW(thread, m, 0, 0));
  PurgeMouseMessages();
  std::vector<UINT> left;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) left.push_back(msg.message);
  EXPECT_EQ(left, (std::vector<UINT>{WM_USER + 1, WM_KEYDOWN, 0x20F, 0x1FF}));
}

}  // namespace
