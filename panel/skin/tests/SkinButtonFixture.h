// The fixture of the button-family tests: a skin dialog on the headless back end
// with a bound handler that records every button notification (with the virtual
// time and the thread it arrived on), solid and striped PNG skins written to drive
// C, and buttons created into the dialog as the markup creates them.
#pragma once

#include <mmsystem.h>

#include <string>
#include <thread>
#include <vector>

#include "SkinButton.h"
#include "SkinDialogFixture.h"
#include "SkinListeners.h"
#include "platform/clock.h"

namespace skin_test {

struct ButtonEvent {
  std::string what;  // "click", "right", "double", "enter"
  std::string name;
  DWORD time;  // timeGetTime() when it arrived
  std::thread::id thread;
  int check;  // the control's check state when it arrived (-1 when not asked)
};

// A handler with the button face that logs into a list the test owns.
class ButtonLog : public IHandler, public IxSkinButtonListener {
 public:
  explicit ButtonLog(std::vector<ButtonEvent>* events) : events_(events) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
  int OnButtonClick(const std::u16string& name) override { return Note("click", name); }
  int OnButtonRightClick(const std::u16string& name) override { return Note("right", name); }
  int OnButtonDoubleClick(const std::u16string& name) override { return Note("double", name); }
  int OnButtonMouseEnter(const std::u16string& name) override { return Note("enter", name); }

  // Asked at each notification for the state to record with it.
  std::function<int(const std::u16string&)> checkOf;
  // Run after each notification was noted, with its kind ("click", "enter" ...).
  std::function<void(const std::string&)> then;

 private:
  int Note(const char* what, const std::u16string& name) {
    events_->push_back(ButtonEvent{what, std::string(name.begin(), name.end()), timeGetTime(),
                                   std::this_thread::get_id(), checkOf ? checkOf(name) : -1});
    if (then) then(what);
    return 0;
  }
  std::vector<ButtonEvent>* events_;
};

inline std::vector<std::string> Whats(const std::vector<ButtonEvent>& events) {
  std::vector<std::string> out;
  for (const ButtonEvent& e : events) out.push_back(e.what + " " + e.name);
  return out;
}

class ButtonFixture : public DialogFixture {
 protected:
  // A dialog of 300 x 200 with a ButtonLog bound to it, unless `bind` is false.
  TestDialog* OpenBound(std::function<void(TestDialog*)> build = nullptr, bool bind = true) {
    return Open(300, 200, [this, build, bind](TestDialog* d) {
      if (bind) d->SetHandler(log_ = new ButtonLog(&events_));
      if (build) build(d);
    });
  }

  // Gives `control` its layout box and name and creates it under `parent`.
  template <class Control>
  static Control* Place(Control* control, IxSkinObject* parent, const std::u16string& name, RECT box) {
    IxSkinCtrl* face = control;
    face->SetName(name);
    face->SetLeft(box.left);
    face->SetTop(box.top);
    face->SetWidth(box.right - box.left);
    face->SetHeight(box.bottom - box.top);
    control->SetParent(parent);
    EXPECT_TRUE(control->Create());
    return control;
  }

  // A PNG of one opaque colour (0xRRGGBB) on drive C.
  std::u16string Solid(const std::string& name, int width, int height, uint32_t rgb) {
    return Striped(name, {{width, rgb}}, height);
  }
  // A PNG of vertical bands, each (width, 0xRRGGBB), left to right.
  std::u16string Striped(const std::string& name, const std::vector<std::pair<int, uint32_t>>& bands, int height) {
    int width = 0;
    for (const auto& band : bands) width += band.first;
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y)
      for (const auto& band : bands)
        for (int x = 0; x < band.first; ++x) pixels.push_back(0xFF000000u | band.second);
    EXPECT_TRUE(platform::win32::gdi::test::SavePng(Drive().Path() + "/" + name, pixels, width, height, false));
    return WindowsPath(name);
  }

  // The shown colour at the dialog's client point as 0xRRGGBB (the window is opaque).
  static uint32_t Rgb(CWnd* d, int x, int y) { return Shown(d, x, y) & 0xFFFFFF; }

  // Moves the virtual clock in steps of `stepMs`, running the dialog's loop after each
  // step, as the user-interface thread would between ticks.
  static void Run(int ms, int stepMs = 1) {
    for (int t = 0; t < ms; t += stepMs) {
      platform::clock::Advance(stepMs * platform::clock::kMillisecond);
      Pump();
    }
  }

  std::vector<ButtonEvent> events_;
  ButtonLog* log_ = nullptr;
};

}  // namespace skin_test
