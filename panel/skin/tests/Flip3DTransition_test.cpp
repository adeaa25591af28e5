// The panel flip in a skin dialog on the headless back end, over the software
// Direct3D 9 stand-in: the angles of both runs read back from the world transforms
// the device drew with, every frame as the screen showed it (the turning panel where
// its projected corners put it, the switch button on top, the dialog's overall
// alpha), each way of not getting a device switching the panels at once, frames that
// fail being skipped, and the panel switch locking input and dropping the mouse
// messages that piled up.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Flip3DTransition.h"
#include "SkinDialogFixture.h"
#include "platform/d3d9_test.h"
#include "platform/gdi_test.h"
#include "platform/win32_test.h"

using skin_test::DialogFixture;
using skin_test::PressElement;
using skin_test::TestDialog;
namespace d3d = platform::d3d9::test;
namespace gdi = platform::win32::gdi::test;

namespace {

constexpr uint32_t kRed = 0xFFC02020, kBlue = 0xFF2040C0, kGreen = 0xFF20B040;
// The panels' place in the 500 x 400 dialog, and the switch button inside it.
constexpr RECT kPanel{50, 50, 450, 350};
constexpr RECT kButton{400, 310, 440, 340};

COLORREF Ref(uint32_t argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

bool Near(uint32_t p, uint32_t q, int tolerance = 2) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// An element that repaints on every frame of an animation elsewhere in its tree and
// keeps, at each of its paints, what the screen showed last and the dialog's input
// lock. It can also post messages to the dialog while the flip runs.
class FrameProbe : public PressElement {
 public:
  FrameProbe() : PressElement("probe", nullptr, 0, RGB(0x80, 0x80, 0x80)) {}
  BOOL IsAnimating() override { return 1; }
  void Paint(CDC* dc, const RECT* clip) override {
    PressElement::Paint(dc, clip);
    CWnd* host = GetHostWnd();
    if (!host || !recording) return;
    shown.push_back(gdi::LayeredImageOf(host->GetSafeHwnd()));
    locks.push_back(GetRootLayer()->GetInputLock());
    if (postDuringRun) {
      ::PostMessageW(host->GetSafeHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
      ::PostMessageW(host->GetSafeHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(120, 100));
      ::PostMessageW(host->GetSafeHwnd(), WM_APP + 7, 0, 0);
      postDuringRun = false;
    }
  }
  bool recording = false;
  bool postDuringRun = false;
  std::vector<gdi::LayeredImage> shown;
  std::vector<int> locks;
};

// The angle in degrees and the scale of a turning-quad draw, from its world matrix
// (a rotation about x followed by a scaling of x and y).
double AngleOf(const D3DMATRIX& world) { return std::atan2(world._23, world._33) * 180 / 3.14159265358979; }

class FlipTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    d3d::Reset();
    platform::win32::test::ClearModuleRules();
  }
  void TearDown() override {
    DialogFixture::TearDown();
    EXPECT_EQ(d3d::LiveObjects(), 0) << Names();
    d3d::Reset();
    platform::win32::test::ClearModuleRules();
  }
  static std::string Names() {
    std::string all;
    for (const std::string& name : d3d::LiveObjectNames()) all += name + "; ";
    return all;
  }

  // A 500 x 400 dialog with the red first panel, the blue second panel over it, the
  // green switch button on top and, when asked, the frame probe in a corner.
  void OpenPanels(int transparency = 0, bool probe = false, RECT panel = kPanel) {
    dialog_ = Open(500, 400, [&](TestDialog* d) {
      first_ = Filled(d, panel, kRed);
      second_ = Filled(d, panel, kBlue);
      button_ = Filled(d, kButton, kGreen);
      if (probe) {
        probe_ = new FrameProbe;
        probe_->Create(RECT{0, 0, 10, 10}, d, 0);
      }
    });
    dialog_->SetTransparency(transparency, 1);
    Pump();
  }
  static PressElement* Filled(CLayerWnd* parent, RECT rect, uint32_t argb) {
    auto* element = new PressElement("element", nullptr, 0, Ref(argb));
    element->Create(rect, parent, 0);
    return element;
  }
  int Pushes() const { return gdi::LayeredImageOf(dialog_->GetSafeHwnd()).pushes; }
  static uint32_t Pixel(const gdi::LayeredImage& image, int x, int y) {
    return image.pixels[static_cast<size_t>(y) * image.width + x];
  }
  // The world transforms of the turning quad's draws, in order.
  static std::vector<D3DMATRIX> TurningWorlds() {
    std::vector<D3DMATRIX> worlds;
    const auto draws = d3d::Draws();
    for (size_t i = 1; i < draws.size(); i += 2) worlds.push_back(draws[i].world);
    return worlds;
  }

  TestDialog* dialog_ = nullptr;
  PressElement* first_ = nullptr;
  PressElement* second_ = nullptr;
  PressElement* button_ = nullptr;
  FrameProbe* probe_ = nullptr;
};

TEST_F(FlipTest, RunsDrawExactlyTheirAngles) {
  struct Case {
    bool forward;
    std::vector<int> angles;
  };
  const Case cases[] = {
      {true, {3, 6, 9, 12, 22, 32, 42, 52, 62, 72, 82, 90}},
      {false, {80, 70, 60, 50, 40, 30, 20, 10, 7, 4, 1, 0}},
  };
  OpenPanels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forward ? "forward" : "backward");
    CFlip3DTransition flip;
    flip.SetPanels(first_, second_);
    ASSERT_TRUE(flip.CreateDevice());
    d3d::ClearLogs();
    const int pushes = Pushes();
    EXPECT_TRUE(flip.Run(c.forward));

    // Two draws a frame: the flat first panel under an orthographic projection, then
    // the turning second one.
    const auto draws = d3d::Draws();
    ASSERT_EQ(draws.size(), 2 * c.angles.size());
    std::vector<int> angles;
    for (size_t i = 0; i < draws.size(); i += 2) {
      EXPECT_EQ(draws[i].world._23, 0.0f);
      EXPECT_FLOAT_EQ(draws[i].projection._34, 0.0f) << "orthographic";
      EXPECT_EQ(draws[i].type, D3DPT_TRIANGLEFAN);
      EXPECT_EQ(draws[i + 1].primitiveCount, 2u);
      EXPECT_EQ(draws[i + 1].alphaBlendEnable, 1u);
      const double angle = AngleOf(draws[i + 1].world);
      angles.push_back(static_cast<int>(std::lround(angle)));
      EXPECT_NEAR(angle, std::lround(angle), 1e-3);
      EXPECT_NEAR(draws[i + 1].world._11, 1 - std::lround(angle) * 0.2 / 90, 1e-6) << "scale at " << angle;
    }
    EXPECT_EQ(angles, c.angles);
    EXPECT_EQ(Pushes() - pushes, 12) << "every frame pushed once";
    EXPECT_EQ(d3d::Counts().beginScene, 12);
    EXPECT_EQ(d3d::Counts().endScene, 12);
    flip.ReleaseDevice();
  }
}

TEST_F(FlipTest, EveryFrameShowsTheTurnedPanelWithTheButtonOnTopAtTheDialogsAlpha) {
  OpenPanels(50, true);
  CFlip3DTransition flip;
  flip.SetPanels(first_, second_);
  flip.SetSwitchButton(button_);
  ASSERT_TRUE(flip.CreateDevice());
  d3d::ClearLogs();
  probe_->recording = true;
  flip.Run(true);
  probe_->recording = false;

  // The probe repaints at the start of each frame and sees the frame before it; the
  // screen after the run holds the last.
  ASSERT_EQ(probe_->shown.size(), 12u);
  std::vector<gdi::LayeredImage> frames(probe_->shown.begin() + 1, probe_->shown.end());
  frames.push_back(gdi::LayeredImageOf(dialog_->GetSafeHwnd()));
  const auto draws = d3d::Draws();
  ASSERT_EQ(draws.size(), 24u);

  const int x = (kPanel.left + kPanel.right) / 2;
  for (size_t k = 0; k < frames.size(); ++k) {
    const gdi::LayeredImage& frame = frames[k];
    SCOPED_TRACE("frame " + std::to_string(k + 1));
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(frame.constantAlpha, 127) << "(100 - 50) * 255 / 100";
    EXPECT_EQ(frame.flags, static_cast<DWORD>(ULW_ALPHA));
    EXPECT_TRUE(Near(Pixel(frame, (kButton.left + kButton.right) / 2, (kButton.top + kButton.bottom) / 2), kGreen));
    EXPECT_TRUE(Near(Pixel(frame, kButton.left, kButton.top), kGreen));

    // The turning panel covers the rows between its projected top and bottom edges,
    // in its own colour at every angle (the light's diffuse of 255 saturates however
    // far it has turned); the first panel shows above and below them.
    const auto& screen = draws[2 * k + 1].screen;
    ASSERT_EQ(screen.size(), 4u);
    const double top = std::min(screen[0].y, screen[2].y), bottom = std::max(screen[0].y, screen[2].y);
    int wrong = 0;
    for (int row = 0; row < kPanel.bottom - kPanel.top; ++row) {
      if (std::abs(row - top) <= 1 || std::abs(row - bottom) <= 1) continue;
      const bool covered = row > top && row < bottom;
      if (!Near(Pixel(frame, x, kPanel.top + row), covered ? kBlue : kRed)) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "turning panel from " << top << " to " << bottom;
  }
  // Edge-on at 90 degrees: the first panel alone.
  EXPECT_LT(std::abs(draws[23].screen[0].y - draws[23].screen[2].y), 1.0);
  EXPECT_TRUE(Near(Pixel(frames.back(), x, (kPanel.top + kPanel.bottom) / 2), kRed));
  // At 3 degrees the second panel still covers nearly all of the first.
  EXPECT_TRUE(Near(Pixel(frames.front(), x, kPanel.top + 10), kBlue));
}

TEST_F(FlipTest, DeviceIsAskedForThePanelsBackBufferOnTheTopLevelWindow) {
  struct Case {
    const char* label;
    DWORD vertexProcessingCaps;
    DWORD behaviour;
  };
  const Case cases[] = {
      {"hardware vertex processing", d3d::DefaultCaps().VertexProcessingCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING},
      {"software vertex processing", 0, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
  };
  ASSERT_NE(d3d::DefaultCaps().VertexProcessingCaps, 0u);
  OpenPanels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    d3d::Reset();
    D3DCAPS9 caps = d3d::DefaultCaps();
    caps.VertexProcessingCaps = c.vertexProcessingCaps;
    d3d::SetCaps(caps);
    CFlip3DTransition flip;
    flip.SetPanels(first_, second_);
    ASSERT_TRUE(flip.CreateDevice());
    const auto requests = d3d::DeviceRequests();
    ASSERT_EQ(requests.size(), 1u);
    const d3d::DeviceRequest& r = requests[0];
    EXPECT_EQ(r.adapter, 0u);
    EXPECT_EQ(r.type, D3DDEVTYPE_HAL);
    EXPECT_EQ(r.behavior, c.behaviour);
    EXPECT_EQ(r.focusWindow, dialog_->GetSafeHwnd()) << "a top-level dialog is its own focus window";
    EXPECT_EQ(r.params.hDeviceWindow, dialog_->GetSafeHwnd());
    EXPECT_EQ(r.params.BackBufferWidth, 400u);
    EXPECT_EQ(r.params.BackBufferHeight, 300u);
    EXPECT_EQ(r.params.BackBufferFormat, D3DFMT_A8R8G8B8);
    EXPECT_EQ(r.params.BackBufferCount, 1u);
    EXPECT_EQ(r.params.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(r.params.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_TRUE(r.params.Windowed);
    EXPECT_TRUE(r.params.EnableAutoDepthStencil);
    EXPECT_EQ(r.params.AutoDepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(r.params.Flags, static_cast<DWORD>(D3DPRESENTFLAG_LOCKABLE_BACKBUFFER));
    EXPECT_EQ(r.params.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE));

    // Asked again, it keeps what it has.
    const int live = d3d::LiveObjects();
    EXPECT_TRUE(flip.CreateDevice());
    EXPECT_EQ(d3d::DeviceRequests().size(), 1u);
    EXPECT_EQ(d3d::LiveObjects(), live);
  }
}

// Every way of not getting the flip ends in the panels switched at once, nothing
// drawn and nothing left of Direct3D; the boundary cases next to them do animate.
TEST_F(FlipTest, WithoutADeviceThePanelsSwitchAtOnce) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    bool animates;
  };
  auto caps = [](std::function<void(D3DCAPS9&)> change) {
    return [change] {
      D3DCAPS9 c = d3d::DefaultCaps();
      change(c);
      d3d::SetCaps(c);
    };
  };
  const Case cases[] = {
      {"no d3d9.dll", [] { d3d::RefuseLibrary(); }, false},
      {"Direct3DCreate9", [] { d3d::FailStep(d3d::Step::Create); }, false},
      {"adapter display mode", [] { d3d::FailStep(d3d::Step::AdapterDisplayMode); }, false},
      {"device type", [] { d3d::FailStep(d3d::Step::CheckDeviceType); }, false},
      {"depth format", [] { d3d::FailStep(d3d::Step::CheckDeviceFormat); }, false},
      {"adapter caps", [] { d3d::FailStep(d3d::Step::AdapterCaps); }, false},
      {"CreateDevice", [] { d3d::FailStep(d3d::Step::CreateDevice); }, false},
      {"device caps", [] { d3d::FailStep(d3d::Step::DeviceCaps); }, false},
      {"textures narrower than the panel", caps([](D3DCAPS9& c) { c.MaxTextureWidth = 399; }), false},
      {"textures as wide as the panel", caps([](D3DCAPS9& c) { c.MaxTextureWidth = 400; }), true},
      {"no copy to video memory", caps([](D3DCAPS9& c) { c.Caps3 &= ~D3DCAPS3_COPY_TO_VIDMEM; }), false},
      {"square textures only", caps([](D3DCAPS9& c) { c.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY; }), false},
      {"power-of-two textures only", caps([](D3DCAPS9& c) {
         c.TextureCaps = (c.TextureCaps | D3DPTEXTURECAPS_POW2) & ~D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
       }),
       false},
      {"power of two with conditional exceptions", caps([](D3DCAPS9& c) {
         c.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
       }),
       true},
      {"drawing surface", [] { d3d::FailCall(d3d::Call::CreateOffscreenPlainSurface, 1); }, false},
      {"first panel's drawing surface", [] { d3d::FailCall(d3d::Call::CreateOffscreenPlainSurface, 2); }, false},
      {"read-back surface", [] { d3d::FailCall(d3d::Call::CreateOffscreenPlainSurface, 3); }, false},
      {"drawing surface's DC", [] { d3d::FailCall(d3d::Call::GetDC, 1); }, false},
      {"texture", [] { d3d::FailCall(d3d::Call::CreateTexture, 2); }, false},
      {"copy into the texture", [] { d3d::FailCall(d3d::Call::UpdateSurface, 1); }, false},
      {"render target", [] { d3d::FailCall(d3d::Call::GetRenderTarget, 1); }, false},
  };
  OpenPanels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    d3d::Reset();
    platform::win32::test::ClearModuleRules();
    first_->SetVisible(1, 1);
    second_->SetVisible(0, 1);
    c.arrange();
    EXPECT_EQ(CFlip3DTransition::SwitchPanels(first_, second_, button_, false), c.animates);
    EXPECT_EQ(d3d::Draws().empty(), !c.animates);
    EXPECT_FALSE(first_->IsVisible());
    EXPECT_TRUE(second_->IsVisible());
    EXPECT_TRUE(Near(Shown(dialog_, 100, 100), kBlue)) << "the second panel is on the screen";
    EXPECT_EQ(d3d::LiveObjects(), 0) << Names();
  }
}

// A square panel of a power-of-two size gets textures even on a device that only
// has square or power-of-two textures; the device is refused for its caps all the
// same, so that it is never used for panels it cannot hold.
TEST_F(FlipTest, SquareOrPowerOfTwoOnlyDevicesAreRefusedForEveryPanel) {
  struct Case {
    const char* label;
    DWORD add, remove;
    bool animates;
  } cases[] = {
      {"default caps", 0, 0, true},
      {"square textures only", D3DPTEXTURECAPS_SQUAREONLY, 0, false},
      {"power-of-two textures only", D3DPTEXTURECAPS_POW2, D3DPTEXTURECAPS_NONPOW2CONDITIONAL, false},
  };
  OpenPanels(0, false, RECT{50, 50, 306, 306});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    d3d::Reset();
    D3DCAPS9 caps = d3d::DefaultCaps();
    caps.TextureCaps = (caps.TextureCaps | c.add) & ~c.remove;
    d3d::SetCaps(caps);
    CFlip3DTransition flip;
    flip.SetPanels(first_, second_);
    EXPECT_EQ(flip.CreateDevice(), c.animates);
    flip.ReleaseDevice();
    EXPECT_EQ(d3d::LiveObjects(), 0) << Names();
  }
}

TEST_F(FlipTest, EmptyPanelOrNoSkinDialogMeansNoAnimation) {
  OpenPanels(0, false, RECT{50, 50, 50, 350});
  CFlip3DTransition empty;
  empty.SetPanels(first_, second_);
  EXPECT_FALSE(empty.CreateDevice());
  CFlip3DTransition unset;
  EXPECT_FALSE(unset.CreateDevice());
  PressElement loose("loose", nullptr);
  loose.Create(kPanel, nullptr, 0);
  CFlip3DTransition unhosted;
  unhosted.SetPanels(first_, &loose);
  EXPECT_FALSE(unhosted.CreateDevice());
  // A layered window that is not a skin dialog has no back buffer to show frames in.
  skin_test::TestRoot root(0, 0, 500, 400);
  PressElement* panel = Filled(&root, kPanel, kBlue);
  CFlip3DTransition foreign;
  foreign.SetPanels(first_, panel);
  EXPECT_FALSE(foreign.CreateDevice());
  EXPECT_TRUE(d3d::DeviceRequests().empty());
}

// A second CreateDevice after a failed one starts over: the device of the first try
// is released, not overwritten and leaked.
TEST_F(FlipTest, RetryAfterAFailedAttemptLeavesNothingBehind) {
  OpenPanels();
  CFlip3DTransition flip;
  flip.SetPanels(first_, second_);
  d3d::FailCall(d3d::Call::CreateTexture, 1);
  EXPECT_FALSE(flip.CreateDevice());
  EXPECT_GT(d3d::LiveObjects(), 0) << "what the failed try made stays until released";
  EXPECT_TRUE(flip.CreateDevice());
  EXPECT_EQ(d3d::DeviceRequests().size(), 2u);
  EXPECT_TRUE(flip.Run(false));
  flip.ReleaseDevice();
  EXPECT_EQ(d3d::LiveObjects(), 0) << Names();
  EXPECT_FALSE(flip.IsDeviceReady());
  EXPECT_FALSE(flip.AreTexturesReady());
}

// A frame that cannot begin its scene, bind a texture, read back or lock its copy is
// not shown and the run goes on; the result is the last frame's.
TEST_F(FlipTest, AFailedFrameIsSkipped) {
  struct Case {
    const char* label;
    d3d::Call call;
    int nth;
    int draws;
    bool result;
  };
  const Case cases[] = {
      {"first panel's texture", d3d::Call::SetTexture, 3, 22, true},
      {"second panel's texture", d3d::Call::SetTexture, 4, 23, true},
      {"read-back", d3d::Call::GetRenderTargetData, 5, 24, true},
      {"lock of the copy", d3d::Call::SurfaceLockRect, 6, 24, true},
      {"scene", d3d::Call::BeginScene, 3, 22, true},
      {"last frame's texture", d3d::Call::SetTexture, 24, 23, false},
  };
  OpenPanels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CFlip3DTransition flip;
    flip.SetPanels(first_, second_);
    ASSERT_TRUE(flip.CreateDevice());
    d3d::ClearLogs();
    d3d::FailCall(c.call, c.nth);
    const int pushes = Pushes();
    EXPECT_EQ(flip.Run(true), c.result);
    EXPECT_EQ(Pushes() - pushes, 11);
    EXPECT_EQ(static_cast<int>(d3d::Draws().size()), c.draws);
    EXPECT_EQ(d3d::Counts().beginScene, d3d::Counts().endScene) << "every scene begun is ended";
    flip.ReleaseDevice();
    d3d::Reset();
  }
}

TEST_F(FlipTest, AspectAndFarPlaneOfTheFirstPanelServeEveryLaterTransition) {
  OpenPanels();
  {
    CFlip3DTransition flip;
    flip.SetPanels(first_, second_);
    ASSERT_TRUE(flip.CreateDevice());
    flip.Run(true);
  }
  const D3DMATRIX first = d3d::Draws()[1].projection;
  d3d::ClearLogs();
  dialogs_.clear();
  OpenPanels(0, false, RECT{50, 50, 350, 250});
  CFlip3DTransition flip;
  flip.SetPanels(first_, second_);
  ASSERT_TRUE(flip.CreateDevice());
  flip.Run(true);
  const auto draws = d3d::Draws();
  ASSERT_EQ(draws.size(), 24u);
  // 400 x 300: aspect 4 / 3 and a far plane of d * 150.
  const float d = 1 / std::tan(0.20943952f / 2);
  const float farPlane = d * 150;
  for (const D3DMATRIX* m : {&first, &draws[1].projection, &draws[23].projection}) {
    EXPECT_FLOAT_EQ(m->_22 / m->_11, 4.0f / 3);
    EXPECT_NEAR(m->_33, farPlane / (farPlane - 1), 1e-6);
  }
  // The viewport and the flat quad follow the panel of the moment.
  EXPECT_EQ(draws[1].viewport.Width, 300u);
  EXPECT_EQ(draws[1].viewport.Height, 200u);
}

// The switch: input locked for the run, the panels swapped, and the mouse messages
// that came in meanwhile dropped (other messages stay).
TEST_F(FlipTest, SwitchLocksInputForTheRunAndDropsTheMouseMessagesAfter) {
  struct Case {
    bool showFirst;
    int firstAngle;
  };
  for (const Case c : {Case{true, 3}, Case{false, 80}}) {
    SCOPED_TRACE(c.showFirst ? "to the first panel" : "to the second panel");
    dialogs_.clear();
    Pump();
    OpenPanels(0, true);
    if (!c.showFirst) second_->SetVisible(0, 1);
    d3d::ClearLogs();
    probe_->recording = true;
    probe_->postDuringRun = true;
    EXPECT_TRUE(CFlip3DTransition::SwitchPanels(first_, second_, button_, c.showFirst));
    probe_->recording = false;

    ASSERT_GE(probe_->locks.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(probe_->locks[i], 1) << "frame " << i + 1;
    EXPECT_EQ(dialog_->GetInputLock(), 0);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, dialog_->GetSafeHwnd(), WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
    EXPECT_TRUE(PeekMessageW(&m, dialog_->GetSafeHwnd(), WM_APP + 7, WM_APP + 7, PM_REMOVE));

    EXPECT_EQ(static_cast<int>(std::lround(AngleOf(TurningWorlds().front()))), c.firstAngle);
    EXPECT_EQ(first_->IsVisible(), c.showFirst);
    EXPECT_EQ(second_->IsVisible(), !c.showFirst);
    EXPECT_TRUE(Near(Shown(dialog_, 100, 100), c.showFirst ? kRed : kBlue));
    EXPECT_EQ(d3d::LiveObjects(), 0) << Names();
  }
}

}  // namespace
