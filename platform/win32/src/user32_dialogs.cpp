// Dialog templates and the dialog functions of user32.
#include <win32/dialog_template.h>

#include <algorithm>
#include <string>

#include "platform/clock.h"
#include "user32_internal.h"
#include "win32_internal.h"

using namespace platform::win32;
using namespace platform::win32::user;

namespace platform::win32 {
namespace {

struct Reader {
  const BYTE* p;
  std::size_t size, pos = 0;
  bool ok = true;
  template <class T>
  T Get() {
    T v{};
    if (pos + sizeof(T) > size) {
      ok = false;
      return v;
    }
    std::memcpy(&v, p + pos, sizeof(T));
    pos += sizeof(T);
    return v;
  }
  void Align(std::size_t a) { pos = (pos + a - 1) / a * a; }
  std::u16string String() {
    std::u16string s;
    for (;;) {
      char16_t c = Get<char16_t>();
      if (!ok || c == 0) return s;
      s.push_back(c);
    }
  }
  // sz_Or_Ord: 0 (none), 0xFFFF + ordinal, or a string. An ordinal reads as "#" and
  // its decimal number, the resource-name spelling the writer turns back into one.
  std::u16string StringOrOrdinal(bool* isOrdinal = nullptr, WORD* ordinal = nullptr) {
    if (isOrdinal) *isOrdinal = false;
    if (pos + 2 > size) {
      ok = false;
      return {};
    }
    WORD first;
    std::memcpy(&first, p + pos, 2);
    if (first == 0) {
      pos += 2;
      return {};
    }
    if (first == 0xFFFF) {
      pos += 2;
      WORD ord = Get<WORD>();
      if (isOrdinal) *isOrdinal = true;
      if (ordinal) *ordinal = ord;
      std::u16string out = u"#";
      for (char c : std::to_string(ord)) out.push_back(static_cast<char16_t>(c));
      return out;
    }
    return String();
  }
};

std::u16string ClassOfOrdinal(WORD ord) {
  switch (ord) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
    default: return u"Static";
  }
}

struct Writer {
  std::vector<BYTE> b;
  template <class T>
  void Put(T v) {
    auto* p = reinterpret_cast<const BYTE*>(&v);
    b.insert(b.end(), p, p + sizeof(T));
  }
  void Align(std::size_t a) {
    while (b.size() % a) b.push_back(0);
  }
  void String(const std::u16string& s) {
    for (char16_t c : s) Put<char16_t>(c);
    Put<char16_t>(0);
  }
  // "#" and a decimal number up to 0xFFFF is an ordinal, as the reader spells one
  // (an item's title: a resource number).
  void StringOrOrdinal(const std::u16string& s) {
    if (s.size() >= 2 && s.size() <= 6 && s[0] == u'#' &&
        std::all_of(s.begin() + 1, s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
      unsigned long v = 0;
      for (std::size_t i = 1; i < s.size(); ++i) v = v * 10 + (s[i] - u'0');
      if (v <= 0xFFFF) {
        Put<WORD>(0xFFFF);
        Put<WORD>(static_cast<WORD>(v));
        return;
      }
    }
    String(s);
  }
};

}  // namespace

std::optional<DialogTemplate> ParseDialogTemplate(const void* data, std::size_t size) {
  if (!data) return std::nullopt;
  Reader r{static_cast<const BYTE*>(data), size};
  DialogTemplate t;
  WORD ver = r.Get<WORD>(), sig = r.Get<WORD>();
  WORD count = 0;
  if (ver == 1 && sig == 0xFFFF) {
    t.extended = true;
    r.Get<DWORD>();  // help id
    t.exStyle = r.Get<DWORD>();
    t.style = r.Get<DWORD>();
  } else {
    r.pos = 0;
    t.style = r.Get<DWORD>();
    t.exStyle = r.Get<DWORD>();
  }
  count = r.Get<WORD>();
  t.x = r.Get<short>();
  t.y = r.Get<short>();
  t.cx = r.Get<short>();
  t.cy = r.Get<short>();
  r.StringOrOrdinal();  // menu
  // Any class ordinal, 0 included, stands for the dialog class here (an empty name).
  bool clsOrd = false;
  t.className = r.StringOrOrdinal(&clsOrd);
  if (clsOrd) t.className.clear();
  t.title = r.String();
  if (t.style & DS_SETFONT) {
    t.pointSize = r.Get<WORD>();
    if (t.extended) {
      t.weight = r.Get<WORD>();
      t.italic = r.Get<BYTE>();
      t.charset = r.Get<BYTE>();
    }
    t.face = r.String();
  }
  for (WORD i = 0; i < count && r.ok; ++i) {
    r.Align(4);
    DialogItem item;
    if (t.extended) {
      r.Get<DWORD>();  // help id
      item.exStyle = r.Get<DWORD>();
      item.style = r.Get<DWORD>();
    } else {
      item.style = r.Get<DWORD>();
      item.exStyle = r.Get<DWORD>();
    }
    item.x = r.Get<short>();
    item.y = r.Get<short>();
    item.cx = r.Get<short>();
    item.cy = r.Get<short>();
    item.id = t.extended ? r.Get<DWORD>() : r.Get<WORD>();
    bool isOrd = false;
    WORD ord = 0;
    item.className = r.StringOrOrdinal(&isOrd, &ord);
    if (isOrd) item.className = ClassOfOrdinal(ord);
    item.title = r.StringOrOrdinal();
    WORD extra = r.Get<WORD>();
    r.pos += extra;
    if (r.pos > size) r.ok = false;
    t.items.push_back(item);
  }
  if (!r.ok) return std::nullopt;
  return t;
}

std::vector<BYTE> BuildDialogTemplate(const DialogTemplate& t) {
  Writer w;
  if (t.extended) {
    w.Put<WORD>(1);
    w.Put<WORD>(0xFFFF);
    w.Put<DWORD>(0);
    w.Put<DWORD>(t.exStyle);
    w.Put<DWORD>(t.style);
  } else {
    w.Put<DWORD>(t.style);
    w.Put<DWORD>(t.exStyle);
  }
  w.Put<WORD>(static_cast<WORD>(t.items.size()));
  w.Put<short>(t.x);
  w.Put<short>(t.y);
  w.Put<short>(t.cx);
  w.Put<short>(t.cy);
  w.Put<WORD>(0);  // no menu
  // A class goes out as its name: the reader gives a class ordinal back as the dialog
  // class (an empty name) or as a predefined control class's name, never as "#" and a
  // number, so a name spelt that way is text and an ordinal would not come back.
  if (t.className.empty()) w.Put<WORD>(0);
  else w.String(t.className);
  w.String(t.title);
  if (t.style & DS_SETFONT) {
    w.Put<WORD>(t.pointSize);
    if (t.extended) {
      w.Put<WORD>(t.weight);
      w.Put<BYTE>(t.italic);
      w.Put<BYTE>(t.charset);
    }
    w.String(t.face);
  }
  for (const auto& item : t.items) {
    w.Align(4);
    if (t.extended) {
      w.Put<DWORD>(0);
      w.Put<DWORD>(item.exStyle);
      w.Put<DWORD>(item.style);
    } else {
      w.Put<DWORD>(item.style);
      w.Put<DWORD>(item.exStyle);
    }
    w.Put<short>(item.x);
    w.Put<short>(item.y);
    w.Put<short>(item.cx);
    w.Put<short>(item.cy);
    if (t.extended) w.Put<DWORD>(item.id);
    else w.Put<WORD>(static_cast<WORD>(item.id));
    w.String(item.className);
    w.StringOrOrdinal(item.title);
    w.Put<WORD>(0);
  }
  return w.b;
}

RECT DialogUnitsToPixels(const DialogTemplate&, short x, short y, short cx, short cy) {
  const int bx = 6, by = 13;
  RECT r{MulDiv(x, bx, 4), MulDiv(y, by, 8), 0, 0};
  r.right = r.left + MulDiv(cx, bx, 4);
  r.bottom = r.top + MulDiv(cy, by, 8);
  return r;
}

}  // namespace platform::win32

LONG WINAPI GetDialogBaseUnits() { return MAKELONG(6, 13); }

BOOL WINAPI MapDialogRect(HWND, LPRECT r) {
  if (!r) return FALSE;
  r->left = MulDiv(r->left, 6, 4);
  r->right = MulDiv(r->right, 6, 4);
  r->top = MulDiv(r->top, 13, 8);
  r->bottom = MulDiv(r->bottom, 13, 8);
  return TRUE;
}

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param) {
  auto t = ParseDialogTemplate(tmpl, 1 << 20);
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT r = DialogUnitsToPixels(*t, t->x, t->y, t->cx, t->cy);
  HWND h = CreateWindowExW(t->exStyle, t->className.empty() ? u"#32770" : t->className.c_str(), t->title.c_str(),
                           t->style & ~static_cast<DWORD>(WS_VISIBLE), r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent, nullptr, inst, nullptr);
  if (!h) return nullptr;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    w->isDialog = true;
    w->dlgProc = proc;
  }
  HWND firstTab = nullptr;
  for (const auto& item : t->items) {
    RECT ir = DialogUnitsToPixels(*t, item.x, item.y, item.cx, item.cy);
    HWND c = CreateWindowExW(item.exStyle, item.className.c_str(), item.title.c_str(), item.style | WS_CHILD, ir.left,
                             ir.top, ir.right - ir.left, ir.bottom - ir.top, h,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id)), inst, nullptr);
    if (c && !firstTab && (item.style & WS_TABSTOP)) firstTab = c;
  }
  if (!IsWindow(h)) return nullptr;
  if (LRESULT setFocus = SendMessageW(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param); setFocus && IsWindow(h))
    SetFocus(firstTab ? firstTab : h);
  if (IsWindow(h) && (t->style & WS_VISIBLE)) ShowWindow(h, SW_SHOWNORMAL);
  return IsWindow(h) ? h : nullptr;
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param) {
  HWND owner = parent ? TopLevelOf(parent) : nullptr;
  HWND h = CreateDialogIndirectParamW(inst, tmpl, parent, proc, param);
  if (!h) return -1;
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  // A dialog may end in WM_INITDIALOG, before its owner is disabled: EndDialog found no
  // owner to give back then, and the owner is enabled again when the loop below ends.
  bool ended;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    ended = w->dialogEnded;
    if (ownerWasEnabled && !ended) w->modalOwner = owner;
  }
  if (!ended && !IsWindowVisible(h)) ShowWindow(h, SW_SHOWNORMAL);
  // The modal loop: dispatches everything of this thread (timers and posts of other
  // windows too) until the dialog is ended or destroyed.
  INT_PTR result = -1;
  for (;;) {
    {
      std::lock_guard lk(Lock());
      Window* w = Find(h);
      if (!w) break;
      if (w->dialogEnded) {
        result = w->dialogResult;
        break;
      }
    }
    MSG m;
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r <= 0) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (!IsDialogMessageW(h, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  // Ended by EndDialog once the owner was disabled, the dialog gave its owner back
  // already; ended before that (in WM_INITDIALOG), destroyed or left by WM_QUIT, it did
  // not.
  {
    std::lock_guard lk(Lock());
    if (Window* w = Find(h)) {
      if (w->modalOwnerHandedBack) ownerWasEnabled = false;
      w->modalOwner = nullptr;
      w->modalOwnerHandedBack = false;
    }
  }
  if (ownerWasEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(h)) DestroyWindow(h);
  return result;
}

BOOL WINAPI EndDialog(HWND h, INT_PTR result) {
  HWND owner = nullptr;
  {
    std::lock_guard lk(Lock());
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    w->dialogEnded = true;
    w->dialogResult = result;
    owner = w->modalOwner;
    w->modalOwner = nullptr;
    if (owner) w->modalOwnerHandedBack = true;
  }
  // The owner is enabled before the dialog hides, so that the activation the dialog
  // gives up can go to it rather than to some other window.
  if (owner && IsWindow(owner)) EnableWindow(owner, TRUE);
  ShowWindow(h, SW_HIDE);
  PostMessageW(h, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

LRESULT WINAPI DefDlgProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  DLGPROC proc = nullptr;
  {
    std::lock_guard lk(Lock());
    if (Window* w = Find(h)) proc = w->dlgProc;
  }
  if (proc) {
    SetWindowLongPtrW(h, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(h, msg, wp, lp);
    if (msg == WM_INITDIALOG || msg == WM_QUERYDRAGICON || (msg >= WM_CTLCOLORDLG && msg <= WM_CTLCOLORSTATIC)) return r;
    if (r) return IsWindow(h) ? GetWindowLongPtrW(h, DWLP_MSGRESULT) : 0;
  }
  // The dialog keeps its focused control while it is inactive or hidden and gives it
  // the focus back when it is activated again.
  const auto saveFocus = [h] {
    HWND focus = GetFocus();
    if (!focus || !IsChild(h, focus)) return;
    std::lock_guard lk(Lock());
    if (Window* w = Find(h)) w->dialogFocus = focus;
  };
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_ACTIVATE: {
      if (LOWORD(wp) == WA_INACTIVE) {
        saveFocus();
        return 0;
      }
      HWND saved = nullptr;
      {
        std::lock_guard lk(Lock());
        if (Window* w = Find(h)) saved = w->dialogFocus;
      }
      if (!HIWORD(wp) && saved && IsChild(h, saved)) {
        SetFocus(saved);
        return 0;
      }
      return DefWindowProcW(h, msg, wp, lp);
    }
    case WM_SHOWWINDOW:
      if (!wp) saveFocus();
      return DefWindowProcW(h, msg, wp, lp);
    case WM_CLOSE: PostMessageW(h, WM_COMMAND, IDCANCEL, 0); return 0;
    case WM_ERASEBKGND: return 1;
    default: return DefWindowProcW(h, msg, wp, lp);
  }
}

BOOL WINAPI IsDialogMessageW(HWND dlg, LPMSG m) {
  if (!m || !dlg || (m->hwnd != dlg && !IsChild(dlg, m->hwnd))) return FALSE;
  if (m->message == WM_KEYDOWN && (m->wParam == VK_ESCAPE || m->wParam == VK_RETURN)) {
    LRESULT code = SendMessageW(m->hwnd, WM_GETDLGCODE, m->wParam, reinterpret_cast<LPARAM>(m));
    if (!(code & DLGC_WANTALLKEYS)) {
      SendMessageW(dlg, WM_COMMAND, m->wParam == VK_ESCAPE ? IDCANCEL : IDOK, 0);
      return TRUE;
    }
  }
  TranslateMessage(m);
  DispatchMessageW(m);
  return TRUE;
}

int WINAPI MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  extern int VarenMessageBoxAnswer(const std::u16string&, const std::u16string&, UINT);
  return VarenMessageBoxAnswer(text ? text : u"", caption ? caption : u"", type);
}
