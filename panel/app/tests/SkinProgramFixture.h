// The laid-out program folder (build/panel-program, written by tools/skingen) on a
// drive of its own, with a small application shell of the skin library around the
// markup controller: it records every language key translated and every skin path
// resolved, and hands out a recording handler for each name the handler factory's
// table holds, as the application's shell will.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HandlerFactory.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"
#include "SkinListeners.h"
#include "SkinMenu.h"
#include "SkinShell.h"
#include "SknController.h"
#include "SknEmbed.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"
#include "platform/win32_test.h"

namespace skin_program {

inline std::string Ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Whether the handler factory makes a handler for `name`.
inline bool FactoryKnows(const std::u16string& name) {
  IHandler* handler = HandlerFactory(name);
  if (handler == nullptr) return false;
  handler->Release();
  return true;
}

// A handler that keeps the name it was made for.
class NamedHandler : public IHandler {
 public:
  explicit NamedHandler(std::u16string name) : name(std::move(name)) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
  std::u16string name;
};

inline std::u16string NameOf(IHandler* h) {
  auto* named = dynamic_cast<NamedHandler*>(h);
  return named ? named->name : u"";
}

// The program folder is "P:\", the skin folder "P:\Skin\Lumetra\".
class LintShell : public ISkinShell {
 public:
  LintShell() : previous_(GetSkinShell()) { SetSkinShell(this); }
  ~LintShell() override {
    if (controller) controller->Release();
    SetSkinShell(previous_);
  }
  std::u16string TranslateText(const std::u16string& text) override {
    if (text.size() >= 3 && text.compare(0, 3, u"ml_") == 0) keys.insert(text);
    return text;
  }
  std::u16string ResolveSkinPath(const std::u16string& path) override {
    if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
    paths.insert(SkinFolder() + path);
    return SkinFolder() + path;
  }
  std::u16string SkinFolder() override { return u"P:\\Skin\\Lumetra\\"; }
  std::u16string DataFolder() override { return u"C:\\"; }
  std::u16string ProgramFolder() override { return u"P:\\"; }
  int ScreenDpi() override { return 96; }
  IHandler* CreateHandler(const std::u16string& name) override {
    if (!FactoryKnows(name)) return nullptr;
    made.push_back(name);
    return new NamedHandler(name);
  }
  int AttachChildDialog(CWnd*) override { return 0; }
  int DetachChildDialog(CWnd*) override { return 0; }
  int LoadMarkupInto(const std::u16string& path, IxSkinObject* target) override {
    return controller ? controller->LoadInto(path.c_str(), target, nullptr) : 0;
  }

  CSknController* controller = nullptr;
  std::set<std::u16string> keys;   // language keys the markup asked for
  std::set<std::u16string> paths;  // files the markup named (skin paths)
  std::vector<std::u16string> made;  // handlers made, in order

 private:
  ISkinShell* previous_;
};

class ProgramFixture : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(VAREN_PANEL_PROGRAM) / "Skin" / "Lumetra"))
        << "the program folder was not laid out: " << VAREN_PANEL_PROGRAM;
    platform::win32::test::SetDriveRoot('P', VAREN_PANEL_PROGRAM);
    platform::win32::test::SetSystemMetric(SM_CXSCREEN, 1024);
    platform::win32::test::SetSystemMetric(SM_CYSCREEN, 768);
    shell_ = std::make_unique<LintShell>();
    shell_->controller = CSknController::Create();
    ASSERT_NE(shell_->controller, nullptr);
    SetSknEmbedController(shell_->controller);  // as the application does
    ASSERT_TRUE(shell_->controller->HasParser()) << "the style dictionary did not load: "
                                                 << Ascii(shell_->controller->LastError());
  }
  void TearDown() override {
    menus_.clear();
    dialogs_.clear();
    Pump();
    SetSknEmbedController(nullptr);
    shell_.reset();
    GdiplusFixture::TearDown();
  }

  static std::u16string Skin(const std::string& file) { return u"P:\\Skin\\Lumetra\\" + Wide(file); }
  static std::filesystem::path HostSkin() { return std::filesystem::path(VAREN_PANEL_PROGRAM) / "Skin" / "Lumetra"; }

  // A shown modeless skin dialog with `file` loaded into it; `prebound` (owned from
  // here on) is bound to it first, as the application binds the handlers of the
  // windows it owns. A dialog or menu whose file fails stays open with the test.
  CxSkinDialog* LoadDialog(const std::string& file, IHandler* prebound = nullptr) {
    auto dialog = std::make_unique<CxSkinDialog>(201u, static_cast<CWnd*>(nullptr));
    if (!dialog->Create(201u, nullptr)) {
      ADD_FAILURE() << file << ": the dialog window was not made";
      if (prebound) prebound->Release();
      return nullptr;
    }
    if (prebound) dialog->SetHandler(prebound);
    const int loaded = shell_->controller->LoadInto(Skin(file).c_str(), dialog.get(), nullptr);
    dialogs_.push_back(std::move(dialog));
    if (!loaded) {
      ADD_FAILURE() << file << ": does not load: " << Ascii(shell_->controller->LastError());
      return nullptr;
    }
    CxSkinDialog* shown = dialogs_.back().get();
    ::ShowWindow(shown->GetSafeHwnd(), SW_SHOWNOACTIVATE);
    shown->Invalidate(1);
    Pump();
    return shown;
  }

  CxSkinMenu* LoadMenu(const std::string& file, IHandler* prebound) {
    if (!host_) host_ = LoadDialog("DialogInfo_Legal.skn");
    auto menu = std::make_unique<CxSkinMenu>();
    if (!host_ || !menu->Create(201u, host_)) {
      ADD_FAILURE() << file << ": the menu window was not made";
      prebound->Release();
      return nullptr;
    }
    menu->SetHandler(prebound);
    const int loaded = shell_->controller->LoadInto(Skin(file).c_str(), menu.get(), nullptr);
    menus_.push_back(std::move(menu));
    if (!loaded) {
      ADD_FAILURE() << file << ": does not load: " << Ascii(shell_->controller->LastError());
      return nullptr;
    }
    return menus_.back().get();
  }

  // Every skin control below `layer`, depth first.
  static void Collect(CLayerWnd* layer, std::vector<CxSkinCtrl*>& out) {
    for (int i = 0; i < layer->GetChildCount(); ++i) {
      CLayerWnd* child = layer->GetChild(i);
      if (auto* ctrl = dynamic_cast<CxSkinCtrl*>(child)) out.push_back(ctrl);
      Collect(child, out);
    }
  }
  static CxSkinCtrl* Find(CLayerWnd* layer, const std::u16string& name) {
    std::vector<CxSkinCtrl*> all;
    Collect(layer, all);
    for (auto* c : all)
      if (c->GetName() == name) return c;
    return nullptr;
  }

  static void Pump() {
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      bool handled = false;
      if (CWnd* w = CWnd::FromHandlePermanent(m.hwnd)) handled = w->PreTranslateMessage(&m) != FALSE;
      if (!handled) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }

  std::unique_ptr<LintShell> shell_;
  std::vector<std::unique_ptr<CxSkinDialog>> dialogs_;
  std::vector<std::unique_ptr<CxSkinMenu>> menus_;
  CxSkinDialog* host_ = nullptr;
};

}  // namespace skin_program
