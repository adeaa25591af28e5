// Posts the skin dialogs' private messages (1125, 1126, 1133 and 0x7E9..0xBCF) to an
// application dialog with arbitrary parameters, interleaved with deleting elements
// whose posts are still queued, and runs the dialog's message loop. A parameter that
// names nothing live must be ignored without being read (the sanitizers see it).
//
// Input: records of 10 bytes: an operation byte, a message byte, and 8 bytes of
// value. Operations: 0 posts the value itself as wParam, 1 posts the address of
// element (value % 6) or its old address once deleted, 2 posts the bound handler,
// 3 deletes element (value % 6), 4 runs the message loop.
#include <gdiplus.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "SkinCtrl.h"
#include "SkinListeners.h"
#include "UIDialog.h"

namespace {

class Ctrl : public CxSkinCtrl {
 public:
  explicit Ctrl(BOOL container) : container_(container) {}
  BOOL IsContainer() override { return container_; }
  LRESULT OnSkinMessage(UINT message, LPARAM lParam, int) override {
    seen += message + static_cast<UINT>(lParam);
    return 0;
  }
  UINT seen = 0;

 private:
  BOOL container_;
};

class Handler : public IHandler {
 public:
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override { ++refreshes; }
  void Release() override { delete this; }
  int refreshes = 0;
};

void Pump() {
  MSG m;
  for (int i = 0; i < 4096 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&m);
}

UINT MessageOf(std::uint8_t selector, std::uint64_t value) {
  switch (selector % 4) {
    case 0:
      return 1125;
    case 1:
      return 1126;
    case 2:
      return 1133;
    default:
      return 0x7E9 + static_cast<UINT>(value % (0xBCF - 0x7E9 + 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&t, &input, nullptr);
    return t;
  }();
  (void)token;

  // One dialog for the run (a window per input would be slow); its tree and handler
  // are rebuilt for each input.
  static CUIDialog* dialog = [] {
    auto* d = new CUIDialog(201, nullptr);
    d->Create(201u, nullptr);
    d->SetFrameSize(40, 30);
    d->CreateFrame();
    return d;
  }();
  if (!dialog->GetSafeHwnd()) return 0;
  dialog->DestroyChildren();
  if (IHandler* previous = dialog->GetHandler()) {
    dialog->SetHandler(nullptr);
    previous->Release();
  }
  dialog->SetHandler(new Handler);
  // Two at the root, a container with three inside.
  std::vector<CLayerWnd*> elements;
  std::vector<WPARAM> addresses;
  auto add = [&](CLayerWnd* parent, RECT r, BOOL container) {
    auto* c = new Ctrl(container);
    c->Create(r, parent, 1);
    elements.push_back(c);
    addresses.push_back(reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(c)));
    return c;
  };
  add(dialog, RECT{0, 0, 10, 10}, 0);
  add(dialog, RECT{10, 0, 20, 10}, 0);
  Ctrl* box = add(dialog, RECT{0, 10, 40, 30}, 1);
  add(box, RECT{0, 0, 10, 10}, 0);
  add(box, RECT{10, 0, 20, 10}, 0);
  add(box, RECT{20, 0, 30, 10}, 0);

  HWND h = dialog->GetSafeHwnd();
  // At most 64 records: longer inputs add nothing but time.
  for (std::size_t at = 0; at + 10 <= size && at < 640; at += 10) {
    std::uint64_t value;
    std::memcpy(&value, data + at + 2, sizeof value);
    const UINT message = MessageOf(data[at + 1], value);
    const std::size_t index = static_cast<std::size_t>(value % elements.size());
    switch (data[at] % 5) {
      case 0:
        ::PostMessageW(h, message, static_cast<WPARAM>(value), static_cast<LPARAM>(value >> 3));
        break;
      case 1:
        ::PostMessageW(h, message, addresses[index], 1);
        break;
      case 2:
        ::PostMessageW(h, message, reinterpret_cast<WPARAM>(dialog->GetHandler()), 2);
        break;
      case 3:
        // A deleted container takes its children along; their records go too.
        if (CLayerWnd* e = elements[index]) {
          std::vector<CLayerWnd*> gone{e};
          for (std::size_t i = 0; i < gone.size(); ++i)
            for (int k = 0; k < gone[i]->GetChildCount(); ++k) gone.push_back(gone[i]->GetChild(k));
          for (CLayerWnd*& slot : elements)
            for (CLayerWnd* g : gone)
              if (slot == g) slot = nullptr;
          e->DestroyChildren();
          delete e;
        }
        break;
      default:
        Pump();
        break;
    }
  }
  Pump();
  return 0;
}
