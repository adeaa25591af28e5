// The session shared by the processes of this system: named objects, the global
// atom table of registered window messages, the list of top-level windows and a
// message channel per process. It lives in a folder ($VAREN_SESSION_DIR, else
// /tmp/varen-session-<uid>) that child processes inherit through the environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace platform::win32::session {

std::string Directory();

// Opens (creating) the file that stands for the named object `name` of `kind`.
int OpenObjectFile(std::u16string_view kind, std::u16string_view name);

// The global atom of `name` (case-insensitive), 0xC000 and above; the same in every
// process of the session.
UINT GlobalAtom(std::u16string_view name);

// Top-level windows published by the processes of the session.
struct RemoteWindow {
  std::uint64_t hwnd;
  int pid;
  std::u16string className;
  std::u16string title;
};
void PublishWindow(std::uint64_t hwnd, std::u16string_view className, std::u16string_view title);
void UnpublishWindow(std::uint64_t hwnd);
// Windows of other live processes.
std::vector<RemoteWindow> RemoteWindows();

// Sends a posted message to a window of another process (false when that process
// cannot be reached).
bool PostRemote(int pid, std::uint64_t hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Starts this process's receiver: `deliver` runs on the receiver thread for each
// message that arrives (hwnd 0 means a broadcast to every top-level window).
void StartReceiver(std::function<void(std::uint64_t hwnd, UINT msg, WPARAM wParam, LPARAM lParam)> deliver);

}  // namespace platform::win32::session
