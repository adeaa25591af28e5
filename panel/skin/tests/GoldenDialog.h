// The dialog of the golden-image tests: a markup file with a handful of elements
// loaded through the SKN controller into an application dialog, as the application
// loads its dialogs. The element classes of the basic controls come later, so the
// tags used here ("Button", "TextBlock", "Canvas", "Image") are given a swatch
// control for the test's lifetime: it fills its layout box with its background at
// its opacity (through its transform) and writes its text, and a swatch made from
// "Canvas" holds and paints children. The markup's window element is not built
// either, so the shell frames the dialog and binds a handler as that element will.
#pragma once

#include <gdiplus.h>

#include <memory>
#include <string>

#include "SkinCtrl.h"
#include "SkinListeners.h"
#include "SkinShell.h"
#include "SknController.h"
#include "SknElementFactoryTesting.h"
#include "SknObject.h"
#include "UIDialog.h"

namespace skin_golden {

class SwatchCtrl : public CxSkinCtrl {
 public:
  explicit SwatchCtrl(BOOL container) : container_(container) {}
  BOOL IsContainer() override { return container_; }
  void Paint(CDC* dc, const RECT* clip) override {
    {
      Gdiplus::Graphics g(dc->GetSafeHdc());
      g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      ApplyWorldTransform(&g);
      const BYTE alpha = static_cast<BYTE>((100 - GetTransparency()) * 255 / 100);
      const Gdiplus::ARGB color = (GetBackgroundColor() & 0x00FFFFFF) | (static_cast<Gdiplus::ARGB>(alpha) << 24);
      Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
      g.FillRectangle(&brush, Gdiplus::Rect(0, 0, m_width, m_height));
      if (!GetText().empty()) {
        Gdiplus::Font font(u"DejaVu Sans", 11.0f, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
        Gdiplus::SolidBrush ink{Gdiplus::Color(GetForegroundColor())};
        Gdiplus::StringFormat format;
        format.SetAlignment(Gdiplus::StringAlignmentCenter);
        format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        g.DrawString(GetText().c_str(), -1, &font,
                     Gdiplus::RectF(0, 0, static_cast<float>(m_width), static_cast<float>(m_height)), &format, &ink);
      }
      ResetWorldTransform(&g);
    }
    if (container_) PaintChildren(dc, clip);
  }

 private:
  BOOL container_;
};

class SwatchElement : public CSknObject {
 public:
  static CSknObject* Plain() { return Make(0); }
  static CSknObject* Container() { return Make(1); }

 private:
  static CSknObject* Make(BOOL container) {
    auto* element = new SwatchElement(container);
    element->NewControl();
    return element;
  }
  explicit SwatchElement(BOOL container) : container_(container) {}
  void NewControl() override { SetNewControl(new SwatchCtrl(container_)); }
  BOOL container_;
};

class IdleHandler : public IHandler {
 public:
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
};

// The application shell of the golden tests: the skin folder is "C:\", the markup
// goes through a real controller.
class GoldenShell : public ISkinShell {
 public:
  GoldenShell() : previous_(GetSkinShell()) { SetSkinShell(this); }
  ~GoldenShell() override {
    if (controller_) controller_->Release();
    SetSkinShell(previous_);
  }
  std::u16string TranslateText(const std::u16string& text) override { return text; }
  std::u16string ResolveSkinPath(const std::u16string& path) override {
    if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
    return SkinFolder() + path;
  }
  std::u16string SkinFolder() override { return u"C:\\"; }
  std::u16string DataFolder() override { return u"C:\\"; }
  std::u16string ProgramFolder() override { return u"C:\\"; }
  int ScreenDpi() override { return 96; }
  IHandler* CreateHandler(const std::u16string&) override { return nullptr; }
  int AttachChildDialog(CWnd*) override { return 0; }
  int DetachChildDialog(CWnd*) override { return 0; }
  int LoadMarkupInto(const std::u16string& path, IxSkinObject* target) override {
    if (!controller_) controller_ = CSknController::Create();
    auto* dialog = dynamic_cast<CxSkinDialog*>(target);
    if (!controller_ || !dialog) return 0;
    dialog->SetFrameSize(frameWidth, frameHeight);
    dialog->SetHandler(new IdleHandler);
    return controller_->LoadInto(path.c_str(), target, nullptr);
  }

  int frameWidth = 160, frameHeight = 100;

 private:
  ISkinShell* previous_;
  CSknController* controller_ = nullptr;
  ScopedSknElementClass button_{u"Button", SwatchElement::Plain};
  ScopedSknElementClass text_{u"TextBlock", SwatchElement::Plain};
  ScopedSknElementClass image_{u"Image", SwatchElement::Plain};
  ScopedSknElementClass canvas_{u"Canvas", SwatchElement::Container};
};

// The style dictionary and the markup of the golden dialog.
constexpr char kDictionary[] =
    "<ResourceDictionary><Control><Setter Property=\"Foreground\" Value=\"#FFFFFFFF\"/></Control>"
    "</ResourceDictionary>";
constexpr char kMarkup[] =
    "<Window Name=\"Golden\" Width=\"160\" Height=\"100\">\n"
    "  <Button Name=\"ok\" Left=\"10\" Top=\"10\" Width=\"60\" Height=\"24\" Background=\"#FF2060C0\" Text=\"OK\"/>\n"
    "  <TextBlock Name=\"half\" Left=\"80\" Top=\"10\" Width=\"70\" Height=\"24\" Background=\"#FF20A040\""
    " Opacity=\"0.5\"/>\n"
    "  <Canvas Name=\"box\" Left=\"10\" Top=\"44\" Width=\"140\" Height=\"46\" Background=\"#FFC04020\">\n"
    "    <Image Name=\"turned\" Left=\"15\" Top=\"8\" Width=\"30\" Height=\"30\" Background=\"#FFFFFFFF\""
    " RotateAngle=\"45\"/>\n"
    "    <TextBlock Name=\"hidden\" Left=\"80\" Top=\"8\" Width=\"30\" Height=\"30\" Background=\"#FF000000\""
    " Visibility=\"Hidden\"/>\n"
    "  </Canvas>\n"
    "</Window>\n";

using GoldenDialog = CUIDialog;

}  // namespace skin_golden
