// Test API of the MFC subset: what a test reads back that MFC keeps to itself.
#pragma once

#include <cstddef>

namespace platform::mfc::test {

// The temporary window objects CWnd::FromHandle made that are still alive.
std::size_t TemporaryWindowObjects();

// Delivers what the calling thread's queue holds, as MFC's message loop does (each
// message offered to PreTranslateMessage of its window and of the parents up to the
// top-level one, then translated and dispatched), until the queue is empty or
// `limit` messages went; answers how many went.
int DeliverPendingMessages(int limit = 100000);

}  // namespace platform::mfc::test
