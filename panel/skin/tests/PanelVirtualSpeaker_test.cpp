// The virtual-speaker panel in a skin dialog on the headless back end, dragged with
// synthetic mouse input and turned on the virtual clock, checked by what its listener
// hears and by pixels: the ring between 0.38 and 1, drags that would leave the panel,
// unfolded angles, turning all speakers but the subwoofer, the turning timer on the
// dialog's thread (one timer for modes 1 and 2, gone at 0 and with the panel), the
// rotated drawing of speakers away from their default angles and the disabled look.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BaseObj.h"
#include "PanelVirtualSpeaker.h"
#include "SkinControlsException.h"
#include "SkinDialogFixture.h"
#include "SkinDrawing.h"
#include "SkinToolTip.h"
#include "platform/clock.h"

using skin_test::DialogFixture;
using skin_test::RectText;
using skin_test::TestDialog;
namespace gt = platform::win32::gdi::test;
namespace clk = platform::clock;

namespace {

constexpr uint32_t kRoom = 0xFFFF0000, kHead = 0xFF00FF00, kSpeaker = 0xFF0000FF, kBar = 0xFFFFFF00,
                   kDisabled = 0xFF00FFFF, kRoomDisabled = 0xFF804000;

struct Heard {
  std::string what;  // "moved", "rotated" or "step"
  int index = -1;
  float angle = 0, distance = 0;
  int final = 0;
  std::vector<float> angles;
  bool onDialogThread = false;
};

// The page handler bound to the dialog: the panel finds it as its listener.
class PageHandler : public IHandler, public IPanelVirtualSpeakerListener {
 public:
  explicit PageHandler(std::vector<Heard>* log) : log_(log), thread_(std::this_thread::get_id()) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override {}
  void Refresh() override {}
  void Release() override { delete this; }
  int OnSpeakerMoved(int index, float angle, float distance, int final) override {
    Heard h = Here("moved");
    h.index = index, h.angle = angle, h.distance = distance, h.final = final;
    log_->push_back(h);
    return 0;
  }
  int OnSpeakersRotated(const float angles[8], int flag) override {
    Heard h = Here("rotated");
    h.angles.assign(angles, angles + 8);
    h.final = flag;
    log_->push_back(h);
    return 0;
  }
  int OnRotationStep() override {
    log_->push_back(Here("step"));
    if (onStep) onStep();
    return 0;
  }
  std::function<void()> onStep;

 private:
  Heard Here(const char* what) const {
    Heard h;
    h.what = what;
    h.onDialogThread = std::this_thread::get_id() == thread_;
    return h;
  }
  std::vector<Heard>* log_;
  std::thread::id thread_;
};

std::vector<std::string> Kinds(const std::vector<Heard>& log) {
  std::vector<std::string> kinds;
  for (const Heard& h : log) kinds.push_back(h.what);
  return kinds;
}

std::string PointText(POINT p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Channels of two colours within `tolerance` of each other.
bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

class PanelVirtualSpeakerTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    room_ = Png("room.png", 180, 180, kRoom);
    roomDisabled_ = Png("room-off.png", 180, 180, kRoomDisabled);
    head_ = Png("head.png", 20, 20, kHead);
    speaker_ = Png("speaker.png", 10, 10, kSpeaker);
    bar_ = Png("bar.png", 24, 6, kBar);
    disabled_ = Png("speaker-off.png", 10, 10, kDisabled);
  }
  std::u16string Png(const std::string& name, int w, int h, uint32_t argb) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, argb);
    EXPECT_TRUE(gt::SavePng(Drive() / name, pixels, w, h, false));
    return WindowsPath(name);
  }

  // A 200 x 200 panel at (50, 50) of a 300 x 300 dialog: its area is (30, 30, 170,
  // 170), the ring's centre (100, 100) and its radius 70 pixels. Speaker 0 shows a
  // 24 x 6 bar (so that its turn shows), the others 10 x 10 squares; every speaker
  // is placed at its default angle on the outer ring, as the page does.
  CPanelVirtualSpeaker* Open(std::function<void(CPanelVirtualSpeaker*)> configure = nullptr, bool place = true) {
    CPanelVirtualSpeaker* made = nullptr;
    dialog_ = DialogFixture::Open(300, 300, [&](TestDialog* d) {
      d->SetHandler(handler_ = new PageHandler(&log_));
      auto* p = new CPanelVirtualSpeaker;
      p->SetName(u"Room");
      p->SetLeft(50);
      p->SetTop(50);
      p->SetWidth(200);
      p->SetHeight(200);
      p->SetBarNormalSkin(room_);
      p->SetSpeakerImage(CPanelVirtualSpeaker::kHeadIndex, head_);
      p->SetSpeakerImage(0, bar_);
      for (int i = 1; i < 8; ++i) p->SetSpeakerImage(i, speaker_);
      if (configure) configure(p);
      p->SetParent(d);
      p->Create();
      made = p;
    });
    if (place)
      for (int i = 0; i < 8; ++i) made->SetSpeakerPosition(i, CPanelVirtualSpeaker::DefaultAngle(i), 1.0f);
    dialog_->Invalidate(1);
    Pump();
    log_.clear();
    return made;
  }
  // Panel coordinates to the dialog's input.
  void MoveOn(POINT p) { Move(dialog_, 50 + p.x, 50 + p.y), Pump(); }
  void DownOn(POINT p) { Down(dialog_, 50 + p.x, 50 + p.y), Pump(); }
  void UpOn(POINT p) { Up(dialog_, 50 + p.x, 50 + p.y), Pump(); }
  uint32_t ShownOn(POINT p) { return Shown(dialog_, 50 + p.x, 50 + p.y); }
  // Lets the virtual clock run in 10 ms steps, the dialog's loop taking what arrives.
  void Wait(int ms) {
    for (; ms > 0; ms -= 10) {
      clk::Advance(10 * clk::kMillisecond);
      Pump();
    }
  }

  std::u16string room_, roomDisabled_, head_, speaker_, bar_, disabled_;
  std::vector<Heard> log_;
  PageHandler* handler_ = nullptr;
  TestDialog* dialog_ = nullptr;
};

// ---- Creation and the stored values -----------------------------------------------

TEST_F(PanelVirtualSpeakerTest, CreationPlacesTheHeadInTheMiddleAndTheSpeakersAtTheOriginUntilPlaced) {
  CPanelVirtualSpeaker* p = Open(nullptr, /*place=*/false);
  EXPECT_EQ(p->GetListener(), static_cast<IPanelVirtualSpeakerListener*>(handler_));
  EXPECT_EQ(dialog_->GetChild(0), p) << "painted first, under its siblings";
  EXPECT_EQ(RectText(p->GetArea()), "30,30,170,170");
  EXPECT_EQ(RectText(p->GetBackgroundRect()), "10,10,190,190");
  ASSERT_NE(p->GetHead(), nullptr);
  EXPECT_EQ(PointText(p->GetHead()->GetCenter()), "100,100");
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(p->GetSpeaker(i), nullptr);
    EXPECT_EQ(p->GetSpeaker(i)->GetId(), i);
    EXPECT_EQ(PointText(p->GetSpeaker(i)->GetCenter()), "0,0");
    // Before the page places them the speakers stand at their defaults on the ring.
    EXPECT_FLOAT_EQ(p->GetAngle(i), CPanelVirtualSpeaker::DefaultAngle(i));
    EXPECT_FLOAT_EQ(p->GetDistance(i), 1.0f);
  }
  EXPECT_EQ(p->GetSpeaker(8), nullptr);
  EXPECT_EQ(p->GetSpeaker(-1), nullptr);
}

TEST_F(PanelVirtualSpeakerTest, IndicesOutsideTheHeadAndTheEightSpeakersAreIgnored) {
  CPanelVirtualSpeaker p;
  struct Case {
    int index;
    int taken;
  } cases[] = {{0, 1}, {7, 1}, {100, 1}, {8, 0}, {-1, 0}, {99, 0}, {101, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(p.SetSpeakerImage(c.index, u"a.png"), c.taken);
    EXPECT_EQ(p.SetSpeakerDisableImage(c.index, u"b.png"), c.taken);
    EXPECT_EQ(p.SetSpeakerTooltip(c.index, u"tip"), c.taken);
    EXPECT_EQ(p.GetImagePath(c.index), c.taken ? u"a.png" : u"");
    EXPECT_EQ(p.GetTooltip(c.index), c.taken ? u"tip" : u"");
  }
  // Positions of other indices, the head's among them, change nothing.
  for (int index : {8, -1, 100, 1 << 30}) {
    p.SetSpeakerPosition(index, 3.0f, 0.5f);
    p.SetSpeakerDistance(index, 0.5f);
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(p.GetAngle(i), CPanelVirtualSpeaker::DefaultAngle(i));
    EXPECT_FLOAT_EQ(p.GetDistance(i), 1.0f);
  }
}

TEST_F(PanelVirtualSpeakerTest, CreationWithoutAParentThrowsAndImagesThatDoNotLoadAreSkipped) {
  CPanelVirtualSpeaker orphan;
  std::u16string message;
  try {
    orphan.Create(RECT{0, 0, 100, 100}, nullptr, 1);
  } catch (CxSkinControlsException* e) {
    message = e->Message();
    e->Delete();
  }
  EXPECT_EQ(message, u"CPanelVirtualSpeaker::Create: pParent is NULL, Create failed!");

  CPanelVirtualSpeaker* p = Open([](CPanelVirtualSpeaker* p) {
    p->SetSpeakerImage(3, WindowsPath("missing.png"));
    p->SetSpeakerDisableImage(4, WindowsPath("missing.png"));
    p->SetSpeakerImage(5, u"");
  });
  EXPECT_EQ(p->GetSpeaker(3)->GetStateImage(0), nullptr) << "created without its image";
  EXPECT_NE(p->GetSpeaker(4)->GetStateImage(0), nullptr) << "the normal image loaded before the failure stays";
  EXPECT_EQ(p->GetSpeaker(5)->GetStateImage(0), nullptr);
  EXPECT_NE(p->GetSpeaker(6)->GetStateImage(0), nullptr) << "creation went on after the failures";
  EXPECT_NE(p->GetHead()->GetStateImage(0), nullptr);
}

TEST_F(PanelVirtualSpeakerTest, ABackgroundThatCannotBeLoadedThrowsAndLeavesNone) {
  CPanelVirtualSpeaker p;
  EXPECT_EQ(p.SetBarNormalSkin(room_), 1);
  EXPECT_EQ(p.SetBarDisableSkin(roomDisabled_), 1);
  EXPECT_EQ(p.SetBarNormalSkin(u""), 1);
  EXPECT_NE(p.GetBackgroundImage(), nullptr) << "an empty path changes nothing";
  const std::u16string missing = WindowsPath("gone.png");
  for (int disabled = 0; disabled < 2; ++disabled) {
    std::u16string message;
    try {
      if (disabled)
        p.SetBarDisableSkin(missing);
      else
        p.SetBarNormalSkin(missing);
    } catch (CxSkinControlsException* e) {
      message = e->Message();
      e->Delete();
    }
    EXPECT_EQ(message, u"CPanelVirtualSpeaker::SetBarNormalSkin: failed to load skin (" + missing + u")!");
  }
  EXPECT_EQ(p.GetBackgroundImage(), nullptr);
  EXPECT_EQ(p.GetDisabledBackgroundImage(), nullptr);
}

// ---- Polar positions -----------------------------------------------------------------

TEST_F(PanelVirtualSpeakerTest, PolarPositionsUseTheAreaWidthAndTheRingClampsTheDistance) {
  CPanelVirtualSpeaker* p = Open();
  // The defaults on the outer ring, 70 pixels from (100, 100).
  const char* placed[] = {"100,30", "51,51", "51,149", "30,100", "149,51", "149,149", "170,100", "118,33"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(PointText(p->GetSpeaker(i)->GetCenter()), placed[i]) << i;

  struct Case {
    POINT pointer;
    float angle, distance;
    const char* kept;
  } cases[] = {
      {{100, 90}, 0.0f, 0.38f, "100,74"},         // toward the centre: stops on the inner ring
      {{100, 100}, 1.570795f, 0.38f, "126,100"},  // the centre itself: the angle of atan2(0, 0)
      {{130, 100}, 1.570795f, 0.428571f, "130,100"},
      {{100, 10}, 0.0f, 1.0f, "100,30"},  // outward: stops on the outer ring
      // Exactly on the outer ring (42, 56 from the centre): kept as given, where the
      // polar round trip would truncate it to 141,156.
      {{142, 156}, 2.49809f, 1.0f, "142,156"},
      {{160, 150}, 2.26553f, 1.0f, "153,144"},
      {{150, 100}, 1.570795f, 0.714286f, "150,100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PointText(c.pointer));
    float angle = 0, distance = 0;
    const POINT kept = p->ClampToRing(c.pointer, &angle, &distance);
    EXPECT_NEAR(angle, c.angle, 1e-4);
    EXPECT_NEAR(distance, c.distance, 1e-5);
    EXPECT_EQ(PointText(kept), c.kept);
  }
}

TEST_F(PanelVirtualSpeakerTest, PositionsThatAreNotNumbersOrHugeStayOnTheScreensScale) {
  CPanelVirtualSpeaker* p = Open();
  p->SetSpeakerPosition(1, std::nanf(""), 1.0f);
  p->SetSpeakerPosition(2, 0.5f, 1e30f);
  p->SetSpeakerPosition(3, 1e30f, std::numeric_limits<float>::infinity());
  p->SetSpeakerDistance(4, -std::numeric_limits<float>::infinity());
  for (int i = 1; i <= 4; ++i) {
    const POINT c = p->GetSpeaker(i)->GetCenter();
    EXPECT_LE(std::abs(c.x), 2 << 20) << i;
    EXPECT_LE(std::abs(c.y), 2 << 20) << i;
  }
  dialog_->Invalidate(1);  // draws the odd positions without failing
  Pump();
}

// ---- Dragging one speaker (mode 0) --------------------------------------------------

TEST_F(PanelVirtualSpeakerTest, ADragKeepsTheSpeakerOnTheRingAndReportsEachMove) {
  CPanelVirtualSpeaker* p = Open();
  DownOn({100, 30});
  EXPECT_EQ(p->GetSelected(), 0);
  MoveOn({100, 90});
  EXPECT_EQ(PointText(p->GetSpeaker(0)->GetCenter()), "100,74");
  MoveOn({150, 100});
  EXPECT_EQ(PointText(p->GetSpeaker(0)->GetCenter()), "150,100");
  MoveOn({100, 10});
  EXPECT_EQ(PointText(p->GetSpeaker(0)->GetCenter()), "100,30");
  ASSERT_EQ(Kinds(log_), (std::vector<std::string>{"moved", "moved", "moved"}));
  EXPECT_NEAR(log_[0].distance, 0.38f, 1e-6);
  EXPECT_NEAR(log_[1].angle, 1.570795f, 1e-5);
  EXPECT_NEAR(log_[1].distance, 0.714286f, 1e-5);
  EXPECT_NEAR(log_[2].distance, 1.0f, 1e-6);
  for (const Heard& h : log_) {
    EXPECT_EQ(h.index, 0);
    EXPECT_EQ(h.final, 1);
    EXPECT_TRUE(h.onDialogThread);
  }
  EXPECT_FLOAT_EQ(p->GetDistance(0), 1.0f);
  // The release ends the drag and tells no one.
  UpOn({100, 10});
  EXPECT_EQ(p->GetSelected(), -1);
  EXPECT_EQ(log_.size(), 3u);
  MoveOn({150, 100});
  EXPECT_EQ(PointText(p->GetSpeaker(0)->GetCenter()), "100,30");
}

TEST_F(PanelVirtualSpeakerTest, ADragThatWouldTakeTheSpeakerOutOfThePanelLeavesItWhereItWas) {
  CPanelVirtualSpeaker* p = Open();
  DownOn({100, 30});
  // The 24 x 6 bar centred on these would cross the panel's edge; the last one is
  // outside the panel altogether (the dialog keeps giving the captured panel moves).
  for (POINT pointer : {POINT{11, 100}, POINT{189, 100}, POINT{100, 2}, POINT{100, 198}, POINT{-20, 100},
                        POINT{100, 260}}) {
    SCOPED_TRACE(PointText(pointer));
    MoveOn(pointer);
    EXPECT_EQ(PointText(p->GetSpeaker(0)->GetCenter()), "100,30");
    EXPECT_TRUE(log_.empty());
  }
  MoveOn({12, 100});  // just inside: taken, and kept on the ring
  EXPECT_EQ(Kinds(log_), std::vector<std::string>{"moved"});
  EXPECT_EQ(PointText(p->GetSpeaker(0)->GetCenter()), "30,100");
  UpOn({12, 100});
}

TEST_F(PanelVirtualSpeakerTest, AnglesPastTheBottomOfTheCircleAreNotFoldedIntoPlusMinusPi) {
  CPanelVirtualSpeaker* p = Open();
  struct Case {
    POINT pointer;
    float angle;
  } cases[] = {
      {{95, 160}, 3.22473f},    // below, just left of the bottom: past pi
      {{40, 105}, 4.62925f},    // left, just below the middle: near 3 pi / 2
      {{40, 95}, -1.48766f},    // left, just above the middle: just past -pi / 2
      {{160, 150}, 2.26553f},  // right below
  };
  DownOn({100, 30});
  for (const Case& c : cases) {
    SCOPED_TRACE(PointText(c.pointer));
    log_.clear();
    MoveOn(c.pointer);
    ASSERT_EQ(Kinds(log_), std::vector<std::string>{"moved"});
    EXPECT_NEAR(log_[0].angle, c.angle, 1e-4);
    EXPECT_NEAR(p->GetAngle(0), c.angle, 1e-4);
  }
  UpOn({160, 150});
}

// ---- Turning all by dragging one (mode 3) -------------------------------------------

TEST_F(PanelVirtualSpeakerTest, InModeThreeADragTurnsSpeakersZeroToSixTogetherAndNeverTheSubwoofer) {
  CPanelVirtualSpeaker* p = Open();
  p->SetMode(3);
  const POINT subwoofer = p->GetSpeaker(7)->GetCenter();
  // R (45 degrees) pressed and pointed straight right: every speaker turns by 45
  // degrees at the first move, keeping its distance.
  DownOn({149, 51});
  ASSERT_EQ(p->GetSelected(), 4);
  MoveOn({170, 100});
  ASSERT_EQ(Kinds(log_), std::vector<std::string>{"rotated"});
  EXPECT_EQ(log_[0].final, 0);
  const float turn = 1.570795f - 0.7853975f;
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(p->GetAngle(i), CPanelVirtualSpeaker::DefaultAngle(i) + turn, 1e-5);
    EXPECT_NEAR(log_[0].angles[static_cast<size_t>(i)], p->GetAngle(i), 0);
    EXPECT_FLOAT_EQ(p->GetDistance(i), 1.0f);
  }
  EXPECT_EQ(PointText(p->GetSpeaker(4)->GetCenter()), "170,100");
  EXPECT_EQ(PointText(p->GetSpeaker(0)->GetCenter()), "149,51");
  // Further moves turn from the angles at the press, not from the last move.
  MoveOn({100, 170});
  EXPECT_NEAR(p->GetAngle(4), 3.14159f, 1e-4);
  EXPECT_NEAR(p->GetAngle(0), 3.14159f - 0.7853975f, 1e-4);
  UpOn({100, 170});
  EXPECT_FLOAT_EQ(p->GetAngle(7), CPanelVirtualSpeaker::DefaultAngle(7));
  EXPECT_EQ(PointText(p->GetSpeaker(7)->GetCenter()), PointText(subwoofer));

  // Dragging the subwoofer itself turns nothing and tells no one.
  log_.clear();
  std::vector<float> before(p->GetAngles(), p->GetAngles() + 8);
  DownOn(subwoofer);
  ASSERT_EQ(p->GetSelected(), 7);
  MoveOn({30, 100});
  UpOn({30, 100});
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(std::vector<float>(p->GetAngles(), p->GetAngles() + 8), before);
  EXPECT_EQ(PointText(p->GetSpeaker(7)->GetCenter()), PointText(subwoofer));
}

// ---- Automatic turning (modes 1 and 2) ----------------------------------------------

TEST_F(PanelVirtualSpeakerTest, TurningRunsOnTheDialogsThreadOneTimerForBothDirectionsAndStopsAtModeZero) {
  CPanelVirtualSpeaker* p = Open();
  p->SetMode(1);
  const UINT_PTR timer = p->GetRotationTimer();
  ASSERT_NE(timer, 0u);
  p->SetMode(1);
  EXPECT_EQ(p->GetRotationTimer(), timer);
  Wait(140);
  EXPECT_TRUE(log_.empty()) << "the first step comes after 150 ms";
  Wait(10);
  ASSERT_EQ(Kinds(log_), (std::vector<std::string>{"rotated", "step"}));
  EXPECT_NEAR(p->GetAngle(0), 0.035f, 1e-6);
  EXPECT_NEAR(log_[0].angles[0], 0.035f, 1e-6);
  EXPECT_FLOAT_EQ(p->GetAngle(7), CPanelVirtualSpeaker::DefaultAngle(7)) << "the subwoofer never turns";
  Wait(300);
  EXPECT_EQ(log_.size(), 6u) << "one call pair per step";
  EXPECT_NEAR(p->GetAngle(0), 3 * 0.035f, 1e-5);
  for (const Heard& h : log_) EXPECT_TRUE(h.onDialogThread);

  // The other direction keeps the timer and turns back.
  p->SetMode(2);
  EXPECT_EQ(p->GetRotationTimer(), timer);
  Wait(450);
  EXPECT_NEAR(p->GetAngle(0), 0.0f, 1e-5);
  EXPECT_NEAR(p->GetAngle(1), CPanelVirtualSpeaker::DefaultAngle(1), 1e-5);
  // The speakers' images follow their angles.
  EXPECT_EQ(PointText(p->GetSpeaker(1)->GetCenter()), "51,51");

  // Another mode is only stored: the timer ticks on and turns nothing.
  p->SetMode(5);
  EXPECT_EQ(p->GetRotationTimer(), timer);
  log_.clear();
  Wait(300);
  EXPECT_TRUE(log_.empty());

  p->SetMode(2);
  p->SetMode(0);
  EXPECT_EQ(p->GetRotationTimer(), 0u);
  Wait(600);
  EXPECT_TRUE(log_.empty());
  // A later start makes a fresh timer.
  p->SetMode(1);
  EXPECT_NE(p->GetRotationTimer(), 0u);
  Wait(150);
  EXPECT_EQ(log_.size(), 2u);
  p->SetMode(3);
  EXPECT_EQ(p->GetRotationTimer(), 0u);
}

TEST_F(PanelVirtualSpeakerTest, TheListenerMayStopTheTurnFromItsStepAndAGonePanelIsNeverTurned) {
  CPanelVirtualSpeaker* p = Open();
  handler_->onStep = [p] { p->SetMode(0); };
  p->SetMode(2);
  Wait(600);
  EXPECT_EQ(Kinds(log_), (std::vector<std::string>{"rotated", "step"}));
  EXPECT_EQ(p->GetRotationTimer(), 0u);
  handler_->onStep = nullptr;

  // Destroying the panel's children stops the turn; deleting a turning panel too.
  p->SetMode(1);
  p->DestroyChildren();
  EXPECT_EQ(p->GetRotationTimer(), 0u);
  p->SetMode(0);
  p->SetMode(2);
  ASSERT_NE(p->GetRotationTimer(), 0u);
  delete p;
  log_.clear();
  Wait(600);
  EXPECT_TRUE(log_.empty());
}

TEST_F(PanelVirtualSpeakerTest, ARunningAnimationRepaintsATurningPanelOncePerThreeHundredthsOfARadian) {
  CPanelVirtualSpeaker* p = Open();
  EXPECT_FALSE(p->IsAnimating()) << "not turning";
  p->SetMode(1);
  handler_->onStep = [p] { p->Redraw(0); };  // as the page has it redrawn
  const int pushes = gt::LayeredImageOf(dialog_->GetSafeHwnd()).pushes;
  Wait(150);
  EXPECT_GT(gt::LayeredImageOf(dialog_->GetSafeHwnd()).pushes, pushes);
  EXPECT_TRUE(p->IsAnimating()) << "0.035 since the last answer";
  EXPECT_FALSE(p->IsAnimating()) << "nothing since";
  p->SetMode(0);
  p->SetSpeakerPosition(0, 1.0f, 1.0f);
  EXPECT_FALSE(p->IsAnimating()) << "stopped";
}

// ---- Painting ------------------------------------------------------------------------

TEST_F(PanelVirtualSpeakerTest, ASpeakerAwayFromItsDefaultAngleIsDrawnTurnedAboutItsCentre) {
  CPanelVirtualSpeaker* p = Open();
  EXPECT_EQ(ShownOn({100, 100}), kHead);
  EXPECT_EQ(ShownOn({20, 20}), kRoom);
  // Ls and Rs move inward, out of the bar's way at the quarter turns.
  p->SetSpeakerPosition(3, CPanelVirtualSpeaker::DefaultAngle(3), 0.5f);
  p->SetSpeakerPosition(6, CPanelVirtualSpeaker::DefaultAngle(6), 0.5f);
  // Speaker 0's 24 x 6 bar: level at its default angle and within 0.02 of it, upright
  // when turned a quarter (it then stands right of the centre, at (170, 100)).
  struct Case {
    float angle;
    bool upright;
  } cases[] = {{0.0f, false}, {0.0199f, false}, {-0.0199f, false}, {1.570795f, true}, {-1.570795f, true},
               {1.570795f + 6.28318f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    p->SetSpeakerPosition(0, c.angle, 1.0f);
    dialog_->Invalidate(1);
    Pump();
    const POINT centre = p->GetSpeaker(0)->GetCenter();
    EXPECT_EQ(ShownOn(centre), kBar);
    const uint32_t across = ShownOn({centre.x + 9, centre.y}), along = ShownOn({centre.x, centre.y + 9});
    EXPECT_EQ(across, c.upright ? kRoom : kBar);
    EXPECT_EQ(along, c.upright ? kBar : kRoom);
  }
  // A speaker drawn turned leaves the next one drawn straight (the transform goes back).
  p->SetSpeakerPosition(0, 1.570795f, 1.0f);
  dialog_->Invalidate(1);
  Pump();
  const POINT r = p->GetSpeaker(4)->GetCenter();
  EXPECT_EQ(ShownOn({r.x + 4, r.y + 4}), kSpeaker);
  EXPECT_EQ(ShownOn({r.x + 6, r.y}), kRoom);
}

TEST_F(PanelVirtualSpeakerTest, ThePressFindsTheHighestIndexAndTheDraggedSpeakerIsDrawnOnTop) {
  CPanelVirtualSpeaker* p = Open([this](CPanelVirtualSpeaker* p) { p->SetSpeakerImage(6, disabled_); });
  // Blue speaker 1 under cyan speaker 6, overlapping over x 55..60 (both at their
  // default angles, so drawn straight).
  p->GetSpeaker(1)->SetCenter(POINT{55, 60});
  p->GetSpeaker(6)->SetCenter(POINT{60, 60});
  dialog_->Invalidate(1);
  Pump();
  EXPECT_EQ(ShownOn({57, 60}), kDisabled) << "index order: 6 over 1";
  DownOn({57, 60});
  EXPECT_EQ(p->GetSelected(), 6) << "the press tests 7 down to 0";
  UpOn({57, 60});
  DownOn({51, 60});
  ASSERT_EQ(p->GetSelected(), 1);
  dialog_->Invalidate(1);
  Pump();
  EXPECT_EQ(ShownOn({57, 60}), kSpeaker) << "the pressed speaker is drawn last";
  UpOn({51, 60});
  EXPECT_EQ(ShownOn({57, 60}), kDisabled) << "the release redraws in index order";
}

TEST_F(PanelVirtualSpeakerTest, ADisabledPanelIgnoresPressesAndDrawsGreyOrItsDisabledImages) {
  CPanelVirtualSpeaker* p = Open([this](CPanelVirtualSpeaker* p) { p->SetSpeakerDisableImage(3, disabled_); });
  p->SetEnabled(0, 1);
  Pump();
  // Through the dialog and straight to the panel: no speaker is taken, no capture.
  DownOn({30, 100});
  p->OnLButtonDown(0, POINT{30, 100});
  EXPECT_EQ(p->GetSelected(), -1);
  EXPECT_EQ(dialog_->GetCaptureCtrl(), nullptr);
  MoveOn({100, 100});
  UpOn({100, 100});
  EXPECT_TRUE(log_.empty());

  // The room turns grey (0.299 R + 0.587 G + 0.114 B, here 76 of red), the speakers
  // draw their disabled image (or the normal one) at 40 % over it.
  EXPECT_TRUE(Near(ShownOn({20, 20}), 0xFF4C4C4C)) << std::hex << ShownOn({20, 20});
  EXPECT_TRUE(Near(ShownOn({30, 100}), 0xFF2E9494)) << std::hex << ShownOn({30, 100});  // cyan over grey
  EXPECT_TRUE(Near(ShownOn({170, 100}), 0xFF2E2E94)) << std::hex << ShownOn({170, 100});  // blue over grey

  // A disabled background replaces the grey one; an enabled panel shows the room again.
  p->SetBarDisableSkin(roomDisabled_);
  dialog_->Invalidate(1);
  Pump();
  EXPECT_EQ(ShownOn({20, 20}), kRoomDisabled);
  p->SetEnabled(1, 1);
  Pump();
  EXPECT_EQ(ShownOn({20, 20}), kRoom);
  EXPECT_EQ(ShownOn({30, 100}), kSpeaker);
}

// ---- What the pointer finds ----------------------------------------------------------

TEST_F(PanelVirtualSpeakerTest, ThePointerFindsTheHeadThenASpeakerThenThePanel) {
  CPanelVirtualSpeaker* p = Open([](CPanelVirtualSpeaker* p) {
    p->SetSpeakerTooltip(100, u"You");
    p->SetSpeakerTooltip(3, u"Left side");
  });
  EXPECT_EQ(p->ChildFromPoint(POINT{100, 100}), p->GetHead());
  EXPECT_EQ(p->ChildFromPoint(POINT{30, 100}), p->GetSpeaker(3));
  EXPECT_EQ(p->ChildFromPoint(POINT{5, 5}), p);
  // Speakers over each other: the first in index order.
  p->SetSpeakerPosition(6, CPanelVirtualSpeaker::DefaultAngle(3), 1.0f);
  EXPECT_EQ(p->ChildFromPoint(POINT{30, 100}), p->GetSpeaker(3));
  EXPECT_EQ(p->IsContainer(), 1);

  // The dialog's tooltip finds the same objects under the pointer, with the texts
  // given before creation.
  CxSkinToolTip* tip = dialog_->GetToolTip();
  ASSERT_NE(tip, nullptr);
  MoveOn({100, 100});
  ASSERT_NE(tip->GetCurrentTool(), nullptr);
  EXPECT_EQ(tip->GetCurrentTool()->element, p->GetHead());
  EXPECT_EQ(tip->GetCurrentTool()->text, u"You");
  MoveOn({30, 100});
  ASSERT_NE(tip->GetCurrentTool(), nullptr);
  EXPECT_EQ(tip->GetCurrentTool()->element, p->GetSpeaker(3));
  EXPECT_EQ(tip->GetCurrentTool()->text, u"Left side");
}

}  // namespace
