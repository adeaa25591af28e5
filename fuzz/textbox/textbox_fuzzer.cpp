// Feeds a focused text box in a skin dialog what reaches it from outside: characters
// of any code, keys, IME results and clipboard texts of any content and length,
// mixed with its edit commands, its modes, its maximum length and mouse presses.
// After every step the text fits its limits and the caret, the anchor and the first
// visible character lie inside the text; the sanitizers watch the buffer.
//
// Input: records of 4 bytes, an operation byte and three bytes of argument; the
// texts of operations 2, 3 and 4 are the following bytes, two to a character, up to
// a length the argument gives.
#include <gdiplus.h>
#include <imm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SkinTextBox.h"
#include "UIDialog.h"
#include "platform/win32_test.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Pump() {
  MSG m;
  for (int i = 0; i < 4096 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&m);
}

void Send(CxSkinTextBox* box, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  box->PreTranslateMessage(&m);
}

const UINT kKeys[] = {VK_LEFT, VK_RIGHT, VK_HOME, VK_END, VK_DELETE, VK_BACK, VK_INSERT, VK_APPS, VK_RETURN, VK_UP};
const char16_t* const kCommands[] = {u"TextBox_Cut",    u"TextBox_Copy",      u"TextBox_Paste",
                                     u"TextBox_Delete", u"TextBox_SelectAll", u"TextBox_Other"};

void SetClipboard(HWND owner, const std::u16string& text) {
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  if (auto* p = static_cast<char16_t*>(GlobalLock(block))) {
    std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
    p[text.size()] = 0;
    GlobalUnlock(block);
  }
  if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  CloseClipboard();
}

}  // namespace

// Fonts for characters met for the first time are looked up by fontconfig, which keeps
// what it found for the life of the process (as cmake/lsan.supp says for the tests);
// the fuzzer's own leak check must not count that as a leak of the input.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&t, &input, nullptr);
    return t;
  }();
  (void)token;
  static CUIDialog* dialog = [] {
    auto* d = new CUIDialog(201, nullptr);
    d->Create(201u, nullptr);
    d->SetFrameSize(120, 30);
    d->CreateFrame();
    ::ShowWindow(d->GetSafeHwnd(), SW_SHOW);
    return d;
  }();
  HWND host = dialog->GetSafeHwnd();
  if (!host) return 0;
  dialog->DestroyChildren();
  auto* box = new CxSkinTextBox;
  box->SetWidth(100);
  box->SetHeight(24);
  box->SetInputHintText(u"hint");
  box->SetParent(dialog);
  box->Create();
  box->SetFocus();

  for (std::size_t at = 0; at + 4 <= size && at < 4 * 200;) {
    const std::uint8_t op = data[at];
    const std::uint32_t arg = data[at + 1] | (data[at + 2] << 8) | (data[at + 3] << 16);
    at += 4;
    auto text = [&](std::size_t most) {
      std::u16string s;
      const std::size_t n = std::min<std::size_t>(arg % (most + 1), (size - at) / 2);
      for (std::size_t i = 0; i < n; ++i, at += 2) s += static_cast<char16_t>(data[at] | (data[at + 1] << 8));
      return s;
    };
    switch (op % 10) {
      case 0:
        Send(box, WM_CHAR, arg & 0xFFFF, 1);
        break;
      case 1:
        Send(box, WM_KEYDOWN, kKeys[arg % (sizeof kKeys / sizeof kKeys[0])], 1);
        break;
      case 2:
        box->SetText(text(300), arg & 1);
        break;
      case 3:
        SetClipboard(host, text(300));
        Send(box, WM_CHAR, 22, 1);
        break;
      case 4:
        platform::win32::test::ImeResult(text(400));
        Send(box, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
        Pump();
        break;
      case 5:
        box->DoCommand(kCommands[arg % 6]);
        break;
      case 6:
        box->SetMaxLength(static_cast<int>(arg % 400) - 20);
        break;
      case 7:
        switch (arg % 4) {
          case 0:
            box->SetNumberOnly(arg >> 8 & 1);
            break;
          case 1:
            box->SetNatural(arg >> 8 & 1);
            break;
          case 2:
            box->SetPassword(arg >> 8 & 1);
            break;
          default:
            box->SetReadOnly(arg >> 8 & 1);
            break;
        }
        break;
      case 8: {
        const POINT p{static_cast<LONG>(arg % 140) - 20, 12};
        if (arg & 0x100) box->OnLButtonDown(MK_LBUTTON, p);
        if (arg & 0x200) box->OnMouseMove(MK_LBUTTON, p);
        if (arg & 0x400) box->OnLButtonUp(0, p);
        if (arg & 0x800) box->OnLButtonDblClk(MK_LBUTTON, p);
        break;
      }
      default:
        if (arg & 1)
          dialog->SetFocusCtrl(nullptr);
        else
          box->SetFocus();
        break;
    }
    const int length = box->GetLength();
    Check(length >= 0 && length <= CxSkinTextBox::kMaxText);
    Check(static_cast<int>(box->GetText().size()) == length);
    Check(box->GetCaret() >= 0 && box->GetCaret() <= length);
    Check(box->GetAnchor() >= 0 && box->GetAnchor() <= length);
    Check(box->GetFirstVisible() >= 0 && box->GetFirstVisible() <= length);
  }
  dialog->SetFocusCtrl(nullptr);
  dialog->DestroyChildren();
  Pump();
  return 0;
}
