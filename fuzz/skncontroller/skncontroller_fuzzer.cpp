// Feeds arbitrary markup and style dictionaries through the SKN controller: the
// controller loads the skin folder's style dictionary, then loads the markup with
// LoadFile under a panel, into a panel or into a dialog, making real skin controls.
// Afterwards no SKN element is left, and once the trees are destroyed no control is
// left either (a control outside every tree would be a leak).
//
// Input: one mode byte, then up to three parts separated by NUL bytes: the style
// dictionary "DesignDictResource.skn", a merged dictionary "dict.skn" and the markup
// "markup.skn". An empty first part stands for a dictionary that merges dict.skn and
// markup.skn. Mode bits 0-1: LoadFile placed under a panel, LoadInto a panel, LoadInto
// a dialog, or LoadFile without a rectangle; bits 2-3 the screen resolution (96, 120,
// 10 so that large font sizes throw, 0 for one not read yet).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SkinCtrl.h"
#include "SkinListeners.h"
#include "SkinMenu.h"
#include "SkinObject.h"
#include "SkinShell.h"
#include "SknController.h"
#include "SknElementFactoryTesting.h"
#include "SknObject.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int gLiveElements = 0;
int gLiveControls = 0;

class Control : public CxSkinCtrl {
 public:
  Control() { ++gLiveControls; }
  ~Control() override { --gLiveControls; }
};

class Element : public CSknObject {
 public:
  static CSknObject* New() {
    auto* element = new Element;
    element->NewControl();
    return element;
  }
  void NewControl() override { SetNewControl(new Control); }

 protected:
  Element() { ++gLiveElements; }
  ~Element() override { --gLiveElements; }
};

// An element class without a control: not linked, released by the controller.
class BareElement : public Element {
 public:
  static CSknObject* New() { return new BareElement; }
};

class Dialog : public CxSkinObject {
 public:
  Dialog() {
    root.Create(RECT{0, 0, 300, 200}, nullptr, 0);
    SetElement(&root);
  }
  std::u16string GetTypeName() override { return u"Dialog"; }
  CLayerWnd root;
};

class Shell : public ISkinShell {
 public:
  std::u16string TranslateText(const std::u16string& text) override {
    return text == u"ml_known" ? std::u16string(u"Known") : text;
  }
  std::u16string ResolveSkinPath(const std::u16string& path) override {
    if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
    return folder + path;
  }
  std::u16string SkinFolder() override { return folder; }
  std::u16string DataFolder() override { return folder; }
  std::u16string ProgramFolder() override { return folder; }
  int ScreenDpi() override { return dpi; }
  IHandler* CreateHandler(const std::u16string&) override { return nullptr; }
  int AttachChildDialog(CWnd*) override { return 0; }
  int DetachChildDialog(CWnd*) override { return 0; }
  std::u16string folder;
  int dpi = 96;
};

// The scratch folder of this process. The exit handler that removes it may run
// after static strings are destroyed, so it keeps a copy of its own.
char gFolderCopy[4096];

const std::string& Folder() {
  static const std::string path = [] {
    const auto p = std::filesystem::temp_directory_path() / ("varen-skncontroller-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    const std::string text = p.string();
    if (text.size() < sizeof gFolderCopy) {
      text.copy(gFolderCopy, text.size());
      // libFuzzer ends its runs through exit(): the folder goes with the process.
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

// Rewrites a file only when its content changed: mutations mostly touch one part.
void WriteFile(const std::string& name, const std::string& bytes) {
  static std::map<std::string, std::string> written;
  auto it = written.find(name);
  if (it != written.end() && it->second == bytes) return;
  std::ofstream(Folder() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
  written[name] = bytes;
}

// The tags whose real elements the container harness (fuzz/skncontainers) covers, and
// those still to be built, make counted elements here; the image makes a bare one (no
// control). The button family, the slider, the speaker panel, the combo box with
// its items, the text box, the colour select and the menu with its items make their
// real elements and controls.
struct Classes {
  Classes() {
    for (const char16_t* tag : {u"Canvas", u"Panel", u"TextBlock",
                                u"Shape", u"Embed"}) {
      overrides.push_back(std::make_unique<ScopedSknElementClass>(tag, Element::New));
    }
    overrides.push_back(std::make_unique<ScopedSknElementClass>(u"Image", BareElement::New));
  }
  std::vector<std::unique_ptr<ScopedSknElementClass>> overrides;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Classes classes;
  static Shell shell;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::string> parts(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 3) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  parts.resize(3);
  if (parts[0].empty()) {
    parts[0] =
        "<ResourceDictionary.MergedDictionaries><D Source=\"dict.skn\" /><D Source=\"markup.skn\" />"
        "</ResourceDictionary.MergedDictionaries>";
  }
  WriteFile("DesignDictResource.skn", parts[0]);
  WriteFile("dict.skn", parts[1]);
  WriteFile("markup.skn", parts[2]);

  constexpr int kDpi[] = {96, 120, 10, 0};
  shell.folder = Wide(Folder() + "/");
  shell.dpi = kDpi[(mode >> 2) & 3];
  SetSkinShell(&shell);

  CSknController* controller = CSknController::Create();
  Check(controller != nullptr);
  const std::u16string markup = Wide(Folder() + "/markup.skn");
  {
    Control* panel = new Control;
    panel->Create(RECT{0, 0, 300, 200}, nullptr, 1);
    CSknObject* parent = CSknObject::Wrap(panel);
    Dialog dialog;
    const RECT placement{3, 4, 203, 104};
    bool loaded = false;
    switch (mode & 3) {
      case 0: {
        IxSkinObject* root = controller->LoadFile(markup.c_str(), parent, &placement);
        loaded = root != nullptr;
        // A menu at the file's root is the caller's: sized as it opens, then freed.
        if (auto* menu = dynamic_cast<CxSkinMenu*>(root)) {
          menu->TrackPopup(10, 10);
          delete menu;
          root = nullptr;
        }
        // What LoadFile answers otherwise is the new control in the panel.
        Check(root == nullptr || dynamic_cast<CLayerWnd*>(root)->GetParent() == panel);
        break;
      }
      case 1:
        loaded = controller->LoadInto(markup.c_str(), panel, nullptr) == 1;
        break;
      case 2:
        loaded = controller->LoadInto(markup.c_str(), &dialog, nullptr) == 1;
        break;
      default:
        Check(controller->LoadFile(markup.c_str(), parent, nullptr) == nullptr);
        break;
    }
    // Without the style dictionary nothing loads; a failed load says why (LoadFile
    // also answers none, without failing, for a root element that has no control).
    Check(controller->HasParser() || !loaded);
    Check(loaded || (mode & 3) == 0 || !controller->LastError().empty());
    parent->Release();
    Check(gLiveElements == 0);
    panel->DestroyChildren();
    delete panel;
    dialog.root.DestroyChildren();
  }
  Check(gLiveControls == 0);
  controller->Release();
  SetSkinShell(nullptr);
  return 0;
}
