// The session folder shared by the processes of this system.
#include "win32_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <string_view>
#include <unordered_map>

#include "platform/win32_test.h"
#include "text_internal.h"
#include "win32_internal.h"

namespace platform::win32::session {
namespace {

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string Unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

std::string UpperUtf8(std::u16string_view s) {
  std::u16string u(s);
  for (auto& c : u) c = towupper(c);
  return Utf16ToUtf8(u);
}

struct Message {
  std::uint64_t hwnd;
  std::uint32_t msg;
  std::uint64_t wParam;
  std::int64_t lParam;
};

}  // namespace

// Without a session folder in the environment a process gets one of its own (and
// passes it to the processes it starts), so that unrelated runs — parallel tests —
// never see each other's named mutexes or windows. Hosts that want two instances
// to meet set VAREN_SESSION_DIR.
std::string Directory() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* env = std::getenv("VAREN_SESSION_DIR");
    if (env && *env) return;
    static std::string own = "/tmp/varen-session-" + std::to_string(getuid()) + "-" + std::to_string(getpid());
    ::mkdir(own.c_str(), 0700);
    ::setenv("VAREN_SESSION_DIR", own.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(own, ec);
    });
  });
  std::string dir = std::getenv("VAREN_SESSION_DIR");
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

int OpenObjectFile(std::u16string_view kind, std::u16string_view name) {
  std::string path = Directory() + "/" + Utf16ToUtf8(kind) + "-" + Hex(UpperUtf8(name));
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

UINT GlobalAtom(std::u16string_view name) {
  std::string key = Hex(UpperUtf8(name));
  std::string path = Directory() + "/atoms";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  flock(fd, LOCK_EX);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  std::istringstream in(text);
  UINT id = 0, last = 0xC000 - 1;
  std::string line;
  while (std::getline(in, line)) {
    auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    UINT v = static_cast<UINT>(std::stoul(line.substr(0, sp)));
    last = std::max(last, v);
    if (line.substr(sp + 1) == key) id = v;
  }
  if (!id && last < 0xFFFF) {
    id = last + 1;
    std::string rec = std::to_string(id) + " " + key + "\n";
    if (::write(fd, rec.data(), rec.size()) < 0) id = 0;
  }
  flock(fd, LOCK_UN);
  ::close(fd);
  return id;
}

namespace {
// What each of this process's top-level windows last published, so that the many
// changes that touch neither the class nor the title (moves, shows, repaints) do not
// rewrite the window's record file every time.
std::mutex& PublishedLock() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::uint64_t, std::u16string>& Published() {
  static auto* m = new std::unordered_map<std::uint64_t, std::u16string>();
  return *m;
}
}  // namespace

void PublishWindow(std::uint64_t hwnd, std::u16string_view className, std::u16string_view title) {
  {
    std::u16string key(className);
    key.push_back(u'\0');
    key.append(title);
    std::lock_guard lk(PublishedLock());
    auto [it, added] = Published().try_emplace(hwnd, key);
    if (!added) {
      if (it->second == key) return;
      it->second = std::move(key);
    }
  }
  std::string dir = Directory() + "/windows";
  ::mkdir(dir.c_str(), 0700);
  std::string path = dir + "/" + std::to_string(getpid()) + "-" + std::to_string(hwnd);
  // Written whole and renamed into place, so that another process never reads half a
  // record; a record that cannot be written leaves the window unseen by the others.
  ReplaceHostFile(path, Hex(Utf16ToUtf8(className)) + "\n" + Hex(Utf16ToUtf8(title)) + "\n", false);
}

void UnpublishWindow(std::uint64_t hwnd) {
  {
    std::lock_guard lk(PublishedLock());
    Published().erase(hwnd);
  }
  std::string path = Directory() + "/windows/" + std::to_string(getpid()) + "-" + std::to_string(hwnd);
  ::unlink(path.c_str());
}

std::vector<RemoteWindow> RemoteWindows() {
  std::vector<RemoteWindow> out;
  std::string dir = Directory() + "/windows";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Only "<pid>-<window>" names are records: a record being written (".new") or
    // anything else in the folder is passed over.
    auto dash = n.find('-');
    auto digits = [](std::string_view t) {
      return !t.empty() && t.size() <= 19 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string::npos || !digits(std::string_view(n).substr(0, dash)) ||
        !digits(std::string_view(n).substr(dash + 1)))
      continue;
    int pid = std::atoi(n.substr(0, dash).c_str());
    if (pid == getpid() || pid <= 0) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH) {
      ::unlink((dir + "/" + n).c_str());  // left behind by a process that ended
      continue;
    }
    std::ifstream in(dir + "/" + n);
    std::string cls, title;
    std::getline(in, cls);
    std::getline(in, title);
    auto hex = [](const std::string& t) {
      return t.size() % 2 == 0 && t.size() <= 65536 &&
             std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    };
    if (!in || !hex(cls) || !hex(title)) continue;
    out.push_back({std::stoull(n.substr(dash + 1)), pid, Utf8ToUtf16(Unhex(cls)), Utf8ToUtf16(Unhex(title))});
  }
  closedir(d);
  return out;
}

// Each process's receiver is an abstract socket named by its process id, so a
// process is reachable whatever session folder it was started with.
static std::string SocketPath(int pid) { return std::string(1, '\0') + "varen-win32-" + std::to_string(pid); }

static socklen_t AddressOf(int pid, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string p = SocketPath(pid);
  std::memcpy(addr.sun_path, p.data(), p.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size());
}

bool PostRemote(int pid, std::uint64_t hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = AddressOf(pid, addr);
  Message m{hwnd, msg, wParam, lParam};
  bool ok = ::sendto(fd, &m, sizeof m, 0, reinterpret_cast<sockaddr*>(&addr), len) == sizeof m;
  ::close(fd);
  return ok;
}

void StartReceiver(std::function<void(std::uint64_t, UINT, WPARAM, LPARAM)> deliver) {
  static std::once_flag once;
  std::call_once(once, [&] {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr;
    socklen_t len = AddressOf(getpid(), addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      ::close(fd);
      return;
    }
    std::thread([fd, deliver = std::move(deliver)] {
      for (;;) {
        Message m;
        ssize_t n = ::recv(fd, &m, sizeof m, 0);
        if (n == sizeof m) deliver(m.hwnd, m.msg, static_cast<WPARAM>(m.wParam), static_cast<LPARAM>(m.lParam));
        else if (n < 0 && errno != EINTR) return;
      }
    }).detach();
  });
}

}  // namespace platform::win32::session

namespace platform::win32::test {
void SetSessionDirectory(const std::string& dir) {
  ::mkdir(dir.c_str(), 0700);
  ::setenv("VAREN_SESSION_DIR", dir.c_str(), 1);
}
}  // namespace platform::win32::test
