// Feeds arbitrary markup through the SKN controller into the real container, static
// and shape elements (Canvas, Panel, Embed, Image, TextBlock, Shape and the window
// element of a dialog load) and their skin controls, then paints the tree once into
// an off-screen frame. Embeds load the markup file itself again, so self-embedding
// must end at the nesting limit. The names "Page" and "Profiles" bind handlers.
//
// Input: one mode byte, then the markup. Mode bits 0-1: LoadFile placed under a
// panel, LoadInto a panel, LoadInto a skin dialog (no window), or LoadFile placed
// under a panel with the embedded files failing (no controller for embeds).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <afxwin.h>
#include <gdiplus.h>

#include "SkinDialog.h"
#include "SkinListeners.h"
#include "SkinPanel.h"
#include "SkinShell.h"
#include "SknController.h"
#include "SknElementFactory.h"
#include "SknEmbed.h"
#include "SknObject.h"

namespace {

class Handler : public IHandler {
 public:
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
};

class Shell : public ISkinShell {
 public:
  std::u16string TranslateText(const std::u16string& text) override { return text; }
  std::u16string ResolveSkinPath(const std::u16string& path) override {
    if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
    return folder + path;
  }
  std::u16string SkinFolder() override { return folder; }
  std::u16string DataFolder() override { return folder; }
  std::u16string ProgramFolder() override { return folder; }
  int ScreenDpi() override { return 96; }
  IHandler* CreateHandler(const std::u16string& name) override {
    return name == u"Page" || name == u"Profiles" ? new Handler : nullptr;
  }
  int AttachChildDialog(CWnd*) override { return 0; }
  int DetachChildDialog(CWnd*) override { return 0; }
  std::u16string folder;
};

char gFolderCopy[4096];

const std::string& Folder() {
  static const std::string path = [] {
    const auto p = std::filesystem::temp_directory_path() / ("varen-skncontainers-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    const std::string text = p.string();
    if (text.size() < sizeof gFolderCopy) {
      text.copy(gFolderCopy, text.size());
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gFolderCopy, ignored);
      });
    }
    return text;
  }();
  return path;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Started {
  Started() {
    Gdiplus::GdiplusStartupInput in;
    Gdiplus::GdiplusStartup(&token, &in, nullptr);
    std::ofstream(Folder() + "/DesignDictResource.skn") << "<Control/>";
  }
  ULONG_PTR token = 0;
};

// Paints the tree below `root` once into a 320 x 240 frame.
void PaintOnce(CLayerWnd* root) {
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 320, -240, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = ::CreateDIBSection(dc.GetSafeHdc(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(dc.GetSafeHdc(), dib);
  root->PaintChildren(&dc, nullptr);
  ::SelectObject(dc.GetSafeHdc(), old);
  ::DeleteObject(dib);
}

}  // namespace

// fontconfig keeps its configuration and font patterns for the life of the process
// (as cmake/lsan.supp says for the tests, which libFuzzer's own leak check does not read).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Started started;
  static Shell shell;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::ofstream(Folder() + "/markup.skn", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  shell.folder = Wide(Folder() + "/");
  SetSkinShell(&shell);

  CSknController* controller = CSknController::Create();
  if (controller == nullptr) std::abort();
  SetSknEmbedController((mode & 3) == 3 ? nullptr : controller);
  const std::u16string markup = Wide(Folder() + "/markup.skn");
  {
    auto* panel = new CxSkinPanel;
    panel->CxSkinCtrl::Create(RECT{0, 0, 320, 240}, nullptr, 1);
    CSknObject* parent = NewSknWrapper(panel);
    const RECT placement{3, 4, 203, 104};
    switch (mode & 3) {
      case 1:
        controller->LoadInto(markup.c_str(), panel, nullptr);
        break;
      case 2: {
        CxSkinDialog dialog;
        controller->LoadInto(markup.c_str(), &dialog, nullptr);
        dialog.DestroyTree();
        break;
      }
      default:
        controller->LoadFile(markup.c_str(), parent, &placement);
        break;
    }
    PaintOnce(panel);
    parent->Release();
    panel->DestroyChildren();
    delete panel;
  }
  SetSknEmbedController(nullptr);
  controller->Release();
  SetSkinShell(nullptr);
  return 0;
}
