// shell32 and friends: ShellExecuteW starting real processes with an argument
// vector, the notification-area model, taskbar notices, accessibility, message boxes.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <oleacc.h>
#include <shellapi.h>

#include "platform/win32_test.h"
#include "text_internal.h"
#include "win32_internal.h"

// Models the parts of the Windows shell that programs call, and gives tests the means to set
// answers and read back what was called. ShellExecuteW logs a call, resolves the file to a host
// executable through the registered programs or the mapped drives, and spawns it with the split
// arguments. Notification icons, app bars and message boxes are kept as plain records, and notices
// to windows go out as posted messages. The state is shared under gShellMu, which is not
// recursive, so helpers that expect the lock to be held must not take it again.
extern char** environ;

using namespace platform::win32;

namespace {

std::mutex gShellMu;
// Allocated on first use and never destroyed, so it stays usable while static objects are torn
// down at exit. The other accessors here work the same way, and their callers hold gShellMu.
std::map<std::u16string, std::string>& Programs() {  // upper-case name -> host executable
  static auto* m = new std::map<std::u16string, std::string>;
  return *m;
}
std::vector<test::ShellExecuteCall>& Calls() {
  static auto* v = new std::vector<test::ShellExecuteCall>;
  return *v;
}
std::map<std::pair<HWND, UINT>, test::TrayIcon>& Tray() {
  static auto* m = new std::map<std::pair<HWND, UINT>, test::TrayIcon>;
  return *m;
}
std::vector<test::TrayCall>& TrayLog() {
  static auto* v = new std::vector<test::TrayCall>;
  return *v;
}
bool gTrayFails = false;
std::vector<test::MessageBoxCall>& Boxes() {
  static auto* v = new std::vector<test::MessageBoxCall>;
  return *v;
}
int gBoxAnswer = IDOK;
// Borrowed: SetAccessibleTaskbar takes no reference, so the test must keep the object alive until
// it sets another one or null.
IAccessible* gAccessible = nullptr;
HWND gAccessibleWindow = nullptr;

std::u16string UpperShellName(std::u16string s) {
  for (auto& c : s) c = towupper(c);
  return s;
}

// Accepts both separators: "C:\bin/tool.exe" gives "tool.exe". A path that ends in a separator
// gives an empty name.
std::u16string BaseName(const std::u16string& p) {
  auto k = p.find_last_of(u"\\/");
  return k == std::u16string::npos ? p : p.substr(k + 1);
}

bool Executable(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// Windows' rules for splitting a command line: white space separates, quotes group,
// 2n backslashes before a quote give n and the quote toggles, 2n+1 give n and a
// literal quote; other backslashes are literal.
std::vector<std::u16string> SplitArgs(std::u16string_view s) {
  std::vector<std::u16string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
    if (i >= s.size()) break;
    std::u16string arg;
    bool quoted = false;
    // Inside quotes white space belongs to the argument, and an unclosed quote runs to the end of
    // the line. A bare pair of quotes still produces an empty argument.
    while (i < s.size() && (quoted || (s[i] != u' ' && s[i] != u'\t'))) {
      if (s[i] == u'\\') {
        std::size_t n = 0;
        while (i < s.size() && s[i] == u'\\') ++n, ++i;
        if (i < s.size() && s[i] == u'"') {
          // Three backslashes and a quote give one backslash and a literal quote. With two, one
          // backslash is added and the quote is left in place for the next turn of the loop to
          // toggle.
          arg.append(n / 2, u'\\');
          if (n % 2) {
            arg.push_back(u'"');
            ++i;
          }
        } else {
          arg.append(n, u'\\');
        }
      } else if (s[i] == u'"') {
        // Within quotes a doubled quote stands for one literal quote, and the quoted state goes
        // on.
        if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(s[i++]);
      }
    }
    out.push_back(arg);
  }
  return out;
}

}  // namespace

namespace platform::win32::test {
void RegisterProgram(const std::u16string& name, const std::string& hostExecutable) {
  std::lock_guard lk(gShellMu);
  // The directory is dropped and case folded, so "C:\x\Foo.exe" is stored as "FOO.EXE" and matches
  // that name in whatever directory ShellExecuteW is given. Registering a name again replaces its
  // executable.
  Programs()[UpperShellName(BaseName(name))] = hostExecutable;
}
void ClearPrograms() {
  std::lock_guard lk(gShellMu);
  Programs().clear();
  // The call log goes too, which is why ShellExecuteW checks its record index again after the
  // spawn.
  Calls().clear();
}
std::vector<ShellExecuteCall> ShellExecuteCalls() {
  std::lock_guard lk(gShellMu);
  return Calls();
}
std::vector<TrayIcon> TrayIcons() {
  std::lock_guard lk(gShellMu);
  std::vector<TrayIcon> out;
  for (auto& [k, v] : Tray()) out.push_back(v);
  return out;
}
std::vector<TrayCall> TrayCalls() {
  std::lock_guard lk(gShellMu);
  return TrayLog();
}
void ClearTrayCalls() {
  std::lock_guard lk(gShellMu);
  TrayLog().clear();
}
void FailTrayCalls(bool fail) {
  std::lock_guard lk(gShellMu);
  gTrayFails = fail;
}
// Icons are matched by id alone; when several windows use the same id, the last in map order is
// taken. The icon is copied out so that the message is posted without gShellMu held. An icon that
// never set NIF_MESSAGE gets nothing.
void ClickTrayIcon(UINT id, UINT mouseMessage) {
  TrayIcon icon;
  bool found = false;
  {
    std::lock_guard lk(gShellMu);
    for (auto& [k, v] : Tray())
      if (v.id == id) {
        icon = v;
        found = true;
      }
  }
  if (found && (icon.flags & NIF_MESSAGE)) PostMessageW(icon.hwnd, icon.callbackMessage, id, mouseMessage);
}
void SetAccessibleTaskbar(HWND window, IAccessible* object) {
  std::lock_guard lk(gShellMu);
  gAccessibleWindow = window;
  gAccessible = object;
}
void SetMessageBoxAnswer(int answer) {
  std::lock_guard lk(gShellMu);
  gBoxAnswer = answer;
}
std::vector<MessageBoxCall> MessageBoxes() {
  std::lock_guard lk(gShellMu);
  return Boxes();
}
}  // namespace platform::win32::test

int VarenMessageBoxAnswer(const std::u16string& text, const std::u16string& caption, UINT type) {
  std::lock_guard lk(gShellMu);
  Boxes().push_back({text, caption, type});
  return gBoxAnswer;
}

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR line, int* n) {
  if (!n) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto args = SplitArgs(line ? line : u"");
  // Pointers and strings share one block, so a single LocalFree releases both. For "a bc" with
  // 8-byte pointers that is 3 * 8 bytes for two pointers and the closing null, plus (2 + 3) * 2
  // bytes of text: 34.
  std::size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (auto& a : args) bytes += (a.size() + 1) * sizeof(char16_t);
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, bytes));
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<char16_t*>(block + (args.size() + 1) * sizeof(LPWSTR));
  for (std::size_t i = 0; i < args.size(); ++i) {
    argv[i] = text;
    std::copy(args[i].begin(), args[i].end(), text);
    text[args[i].size()] = 0;
    text += args[i].size() + 1;
  }
  argv[args.size()] = nullptr;
  *n = static_cast<int>(args.size());
  return argv;
}

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR op, LPCWSTR file, LPCWSTR params, LPCWSTR dir, INT show) {
  // ShellExecute reports through a fake HINSTANCE: values above 32 mean success, smaller ones are
  // error codes.
  auto answer = [](int v) { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(v)); };
  if (!file) return answer(SE_ERR_FNF);
  std::u16string f = file;
  std::string exe;
  std::size_t record = 0;
  {
    std::lock_guard lk(gShellMu);
    record = Calls().size();
    // Logged before the file is resolved, so calls that fail later are on record too, with started
    // not yet set.
    Calls().push_back({op ? op : u"", f, params ? params : u"", dir ? dir : u"", show});
    // A registered program wins over the URL and path checks below.
    auto it = Programs().find(UpperShellName(BaseName(f)));
    if (it != Programs().end()) exe = it->second;
  }
  if (exe.empty()) {
    // Only a path to an executable file on the mapped drives runs; URLs and
    // documents need an association a test registered.
    if (f.find(u"://") != std::u16string::npos) return answer(SE_ERR_NOASSOC);
    DWORD err = 0;
    auto host = HostPath(f, &err);
    if (!host || !Executable(*host)) return answer(SE_ERR_FNF);
    exe = *host;
  }
  std::vector<std::string> args{exe};
  for (auto& a : SplitArgs(params ? params : u"")) args.push_back(Utf16ToUtf8(a));
  std::vector<char*> argv;
  // The pointers are taken only once args is complete, since a growing vector would move its
  // strings and leave them dangling.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string hostDir;
  if (dir && *dir) {
    DWORD err = 0;
    // A directory that does not map to a host path is ignored, and the child starts in this
    // process's directory. The change of directory applies to the child only.
    if (auto d = HostPath(dir, &err)) {
      hostDir = *d;
      posix_spawn_file_actions_addchdir_np(&actions, hostDir.c_str());
    }
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return answer(rc == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
  {
    // The record is still there unless a test cleared the programs meanwhile.
    std::lock_guard lk(gShellMu);
    // After a clear, the index may be out of range or belong to a newer call; the file comparison
    // skips a call for another file.
    if (record < Calls().size() && Calls()[record].file == f) Calls()[record].started = true;
  }
  return answer(42);
}

namespace {
BOOL NotifyIcon(DWORD msg, PNOTIFYICONDATAW d);
}  // namespace

BOOL WINAPI Shell_NotifyIconW(DWORD msg, PNOTIFYICONDATAW d) {
  // Shorter, older layouts of the structure are accepted as long as they reach dwState, because
  // the fields used here lie before it.
  if (!d || d->cbSize < offsetof(NOTIFYICONDATAW, dwState)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lk(gShellMu);
  const BOOL result = NotifyIcon(msg, d);
  // Failed calls are logged as well, with their result; only the malformed ones rejected above are
  // missing.
  TrayLog().push_back({msg, d->hWnd, d->uID, d->uFlags, result});
  return result;
}

namespace {
// The notification area's answer to one call (the lock held).
BOOL NotifyIcon(DWORD msg, PNOTIFYICONDATAW d) {
  // Simulated failure: every message is refused and the icons stay as they were.
  if (gTrayFails) return FALSE;
  auto key = std::make_pair(d->hWnd, d->uID);
  auto it = Tray().find(key);
  switch (msg) {
    case NIM_ADD: {
      // An icon is identified by window and id together, and adding one that exists fails without
      // changing it.
      if (it != Tray().end()) return FALSE;
      test::TrayIcon icon{d->hWnd, d->uID, d->uFlags, d->uCallbackMessage, d->hIcon, {}};
      // The bounded length keeps the read inside szTip even when the text has no terminator.
      if (d->uFlags & NIF_TIP) icon.tip.assign(d->szTip, wcsnlen(d->szTip, 127));
      Tray()[key] = icon;
      return TRUE;
    }
    case NIM_MODIFY: {
      if (it == Tray().end()) return FALSE;
      if (d->uFlags & NIF_MESSAGE) it->second.callbackMessage = d->uCallbackMessage;
      if (d->uFlags & NIF_ICON) it->second.icon = d->hIcon;
      if (d->uFlags & NIF_TIP) it->second.tip.assign(d->szTip, wcsnlen(d->szTip, 127));
      // Flags accumulate, so an icon added without a callback becomes clickable for ClickTrayIcon
      // once a later call supplies NIF_MESSAGE.
      it->second.flags |= d->uFlags;
      return TRUE;
    }
    case NIM_DELETE:
      if (it == Tray().end()) return FALSE;
      Tray().erase(it);
      return TRUE;
    case NIM_SETFOCUS:
    // Nothing is stored for these two; they only report whether the icon exists.
    case NIM_SETVERSION: return it != Tray().end();
    default: return FALSE;
  }
}
}  // namespace

namespace {
std::map<HWND, UINT>& AppBars() {
  static auto* m = new std::map<HWND, UINT>;
  return *m;
}
}  // namespace

namespace platform::win32::test {
// Works on a copy of the registrations, so gShellMu is not held while posting. Windows destroyed
// without ABM_REMOVE are skipped.
void InjectAppBarNotice(UINT notice, LPARAM lParam) {
  std::map<HWND, UINT> bars;
  {
    std::lock_guard lk(gShellMu);
    bars = AppBars();
  }
  for (auto& [h, cb] : bars)
    if (IsWindow(h)) PostMessageW(h, cb, notice, lParam);
}
}  // namespace platform::win32::test

UINT_PTR WINAPI SHAppBarMessage(DWORD msg, PAPPBARDATA d) {
  if (!d || d->cbSize < sizeof(APPBARDATA)) return 0;
  if (msg == ABM_NEW) {
    std::lock_guard lk(gShellMu);
    // A second registration of the same window is refused and keeps the first callback message.
    if (AppBars().count(d->hWnd) || !IsWindow(d->hWnd)) return FALSE;
    AppBars()[d->hWnd] = d->uCallbackMessage;
    return TRUE;
  }
  if (msg == ABM_REMOVE) {
    std::lock_guard lk(gShellMu);
    return AppBars().erase(d->hWnd) ? TRUE : FALSE;
  }
  if (msg == ABM_GETTASKBARPOS) {
    d->uEdge = ABE_BOTTOM;
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    // The taskbar is a strip 40 pixels high along the bottom: a 1920 x 1080 screen gives top 1040
    // and bottom 1080.
    d->rc = RECT{0, h - 40, w, h};
    return TRUE;
  }
  return 0;
}

const IID IID_IAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

HRESULT WINAPI AccessibleObjectFromWindow(HWND h, DWORD, REFIID, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::lock_guard lk(gShellMu);
  if (!gAccessible || h != gAccessibleWindow) return E_FAIL;
  // This reference belongs to the caller, who must release it.
  gAccessible->AddRef();
  *out = gAccessible;
  return S_OK;
}

// Fills out with children from the zero-based start. With five children, start 3 and count 4, two
// are available: the ids are 4 and 5, *got ends at 2 and the answer is S_FALSE.
HRESULT WINAPI AccessibleChildren(IAccessible* container, LONG start, LONG count, VARIANT* out, LONG* got) {
  if (!container || !out || !got || start < 0 || count < 0) return E_INVALIDARG;
  *got = 0;
  LONG children = 0;
  if (FAILED(container->get_accChildCount(&children))) return E_FAIL;
  // Only the children there are: fewer than asked for answers S_FALSE.
  const LONG available = children > start ? children - start : 0;
  const LONG n = count < available ? count : available;
  for (LONG i = 0; i < n; ++i) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = start + i + 1;
    IDispatch* child = nullptr;
    // S_FALSE also passes SUCCEEDED, so the null check is what tells a simple element from an
    // object. An object's reference passes to the caller; an element is returned as its id.
    if (SUCCEEDED(container->get_accChild(v, &child)) && child) {
      out[i].vt = VT_DISPATCH;
      out[i].pdispVal = child;
    } else {
      out[i] = v;
    }
    ++*got;
  }
  return n < count ? S_FALSE : S_OK;
}

void WINAPI SysFreeString(BSTR s) { std::free(s); }
BSTR WINAPI SysAllocString(const WCHAR* s) { return s ? _wcsdup(s) : nullptr; }
void WINAPI VariantInit(VARIANT* v) { std::memset(v, 0, sizeof *v); }
