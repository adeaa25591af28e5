// The containers' tests: a skin dialog on the headless back end whose bound handler
// records what the panel, static and colour-select listeners report, and one-colour
// PNG images written to drive C.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "SkinDialogFixture.h"
#include "SkinListeners.h"

namespace skin_test {

class ContainerHandler : public IHandler, public IxSkinStaticListener, public IxSkinColorSelectListener {
 public:
  explicit ContainerHandler(std::vector<std::string>* log) : log_(log) {}
  void OnPanelScroll(int vertical, int target) override {
    log_->push_back("scroll " + std::to_string(vertical) + " " + std::to_string(target));
  }
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
  void OnPickColor(const std::u16string&, unsigned long color) override { picked.push_back(color); }
  void OnPickColorEnd(const std::u16string&, int) override { log_->push_back("pick end"); }
  void OnColorChanged(const std::u16string&, unsigned long color, int final) override {
    colors.push_back(color);
    log_->push_back("color " + std::to_string(final));
  }
  std::vector<unsigned long> picked;
  std::vector<unsigned long> colors;

 private:
  std::vector<std::string>* log_;
};

class ContainerFixture : public DialogFixture {
 protected:
  std::u16string Png(const std::string& name, int w, int h, uint32_t bgra) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, bgra);
    EXPECT_TRUE(platform::win32::gdi::test::SavePng(Drive() / name, pixels, w, h, false));
    return WindowsPath(name);
  }
  // A png whose top half is `top` and bottom half `bottom`.
  std::u16string TwoTonePng(const std::string& name, int w, int h, uint32_t top, uint32_t bottom) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, top);
    for (size_t i = static_cast<size_t>(w) * (h / 2); i < pixels.size(); ++i) pixels[i] = bottom;
    EXPECT_TRUE(platform::win32::gdi::test::SavePng(Drive() / name, pixels, w, h, false));
    return WindowsPath(name);
  }
  // A dialog of w x h with the recording handler bound and the controls `build` adds.
  TestDialog* OpenWith(int w, int h, std::function<void(TestDialog*)> build) {
    handler_ = nullptr;
    dialog_ = Open(w, h, [&](TestDialog* d) {
      handler_ = new ContainerHandler(&log_);
      d->SetHandler(handler_);
      build(d);
    });
    log_.clear();
    return dialog_;
  }
  // Layout-box helpers for a control made in code.
  template <class Control>
  static Control* Place(Control* c, IxSkinObject* parent, int x, int y, int w, int h) {
    c->SetLeft(x);
    c->SetTop(y);
    c->SetWidth(w);
    c->SetHeight(h);
    c->SetParent(parent);
    return c;
  }

  TestDialog* dialog_ = nullptr;
  ContainerHandler* handler_ = nullptr;
};

// Channels of a shown BGRA pixel.
inline int Red(uint32_t p) { return (p >> 16) & 0xFF; }
inline int Green(uint32_t p) { return (p >> 8) & 0xFF; }
inline int Blue(uint32_t p) { return p & 0xFF; }
inline bool Near(uint32_t p, uint32_t q, int tolerance) {
  return std::abs(Red(p) - Red(q)) <= tolerance && std::abs(Green(p) - Green(q)) <= tolerance &&
         std::abs(Blue(p) - Blue(q)) <= tolerance;
}

}  // namespace skin_test
