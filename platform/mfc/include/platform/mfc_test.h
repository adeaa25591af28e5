// Test API of the MFC subset: what a test reads back that MFC keeps to itself.
#pragma once

#include <cstddef>

namespace platform::mfc::test {

// The temporary window objects CWnd::FromHandle made that are still alive.
std::size_t TemporaryWindowObjects();

}  // namespace platform::mfc::test
