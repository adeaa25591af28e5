// Popup menus on the headless back end for the menu tests: a host dialog, menus made
// from the empty dialog template under it, items built in code, a listener that
// writes what it hears as lines, and the mouse given in the menu's client
// coordinates through the back end's input queue.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SkinDialogFixture.h"
#include "SkinMenu.h"
#include "platform/clock.h"

namespace skin_test {

inline std::string Ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Writes "show <menu> <shown>" and "command <menu> <id> <item>".
class MenuLog : public IxSkinMenuListener {
 public:
  explicit MenuLog(std::vector<std::string>* lines) : lines_(lines) {}
  int OnMenuShow(const std::u16string& menu, int shown) override {
    lines_->push_back("show " + Ascii(menu) + " " + std::to_string(shown));
    return 0;
  }
  int OnMenuCommand(const std::u16string& menu, int id, const std::u16string& item) override {
    lines_->push_back("command " + Ascii(menu) + " " + std::to_string(id) + " " + Ascii(item));
    return 0;
  }

 private:
  std::vector<std::string>* lines_;
};

// A handler bound to a menu, counting its releases.
class MenuHandler : public IHandler, public MenuLog {
 public:
  MenuHandler(std::vector<std::string>* lines, int* released) : MenuLog(lines), released_(released) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override {
    ++*released_;
    delete this;
  }

 private:
  int* released_;
};

class MenuFixture : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    platform::win32::test::SetWorkArea(RECT{0, 0, 800, 560});
    host_ = Open(300, 200);
  }
  void TearDown() override {
    menus_.clear();
    Pump();
    DialogFixture::TearDown();
  }

  // A menu window under the host dialog, owned by the test.
  CxSkinMenu* NewMenu(const std::u16string& name) {
    auto menu = std::make_unique<CxSkinMenu>();
    menu->SetName(name);
    EXPECT_TRUE(menu->Create(201u, host_));
    menus_.push_back(std::move(menu));
    return menus_.back().get();
  }
  // A menu that a test hands over (to an item as its sub-menu).
  CxSkinMenu* NewLooseMenu(const std::u16string& name) {
    auto* menu = new CxSkinMenu;
    menu->SetName(name);
    EXPECT_TRUE(menu->Create(201u, host_));
    return menu;
  }
  static CxSkinMenuItem* Item(CxSkinMenu* menu, const std::u16string& name, const std::u16string& content,
                              int id = 0, int height = 24) {
    auto* item = new CxSkinMenuItem;
    item->SetName(name);
    item->SetContent(content);
    item->SetHeight(height);
    item->SetId(id);
    if (menu) menu->AddItem(item);
    return item;
  }
  // A solid image file of that size and colour (ARGB, not premultiplied).
  std::u16string Image(const std::string& name, int w, int h, uint32_t argb) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, argb);
    EXPECT_TRUE(platform::win32::gdi::test::SavePng(Drive() / name, pixels, w, h, false));
    return WindowsPath(name);
  }

  static RECT Screen(CWnd* w) { return WindowRect(w); }
  static void MoveIn(CxSkinMenu* menu, int x, int y) {
    Move(menu, x, y);
    Pump();
  }
  static void ClickIn(CWnd* w, int x, int y) {
    Click(w, x, y);
    Pump();
  }
  static bool Visible(CWnd* w) { return ::IsWindowVisible(w->GetSafeHwnd()) != FALSE; }
  // Window timers follow the virtual clock.
  static void Wait(int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      platform::clock::Advance(10 * platform::clock::kMillisecond);
      Pump();
    }
  }

  CWnd* host_ = nullptr;
  std::vector<std::unique_ptr<CxSkinMenu>> menus_;
};

}  // namespace skin_test
