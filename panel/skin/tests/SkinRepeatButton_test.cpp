// The repeat button held with the mouse on the virtual clock: its pace from the
// keyboard settings, no click on a release after repeating, clicks on the
// user-interface thread only, and stopping or destroying it while its timer runs.
#include "SkinRepeatButton.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "SkinButtonFixture.h"
#include "SkinMessages.h"

namespace {

using skin_test::ButtonEvent;
using skin_test::ButtonFixture;
using skin_test::TestDialog;
using skin_test::Whats;
using Strings = std::vector<std::string>;

class SkinRepeatButtonTest : public ButtonFixture {
 protected:
  // A dialog with one repeat button "Up" at (20, 20, 80, 50), keyboard delay and speed
  // set first; the clock's time when it is ready.
  TestDialog* OpenRepeat(UINT delay, UINT speed) {
    platform::win32::test::SetKeyboardDelayAndSpeed(delay, speed);
    TestDialog* d = OpenBound([this](TestDialog* dlg) {
      button_ = Place(new CxSkinRepeatButton, dlg, u"Up", RECT{20, 20, 80, 50});
      button_->SetNormalSkin(Solid("n.png", 60, 30, 0x0000FF));
    });
    Move(d, 30, 30);
    Pump();
    events_.clear();
    return d;
  }
  // The click times relative to `start`.
  std::vector<DWORD> ClickTimes(DWORD start) const {
    std::vector<DWORD> out;
    for (const ButtonEvent& e : events_)
      if (e.what == "click") out.push_back(e.time - start);
    return out;
  }

  CxSkinRepeatButton* button_ = nullptr;
};

TEST_F(SkinRepeatButtonTest, HeldItRepeatsAfterTheDelayAtTheRepeatRateAndReleaseAddsNothing) {
  TestDialog* d = OpenRepeat(1, 31);
  const DWORD start = timeGetTime();
  Down(d, 30, 30);
  Pump();
  EXPECT_EQ(button_->GetRepeatState(), 1);
  Run(1000);
  Up(d, 30, 30);
  Pump();
  // (1 + 1) x 250 + (400 - 12 x 31) = 528, then every 28 ms up to 1000.
  std::vector<DWORD> expected;
  for (DWORD t = 528; t <= 1000; t += 28) expected.push_back(t);
  EXPECT_EQ(ClickTimes(start), expected);
  for (const ButtonEvent& e : events_) EXPECT_EQ(e.thread, std::this_thread::get_id()) << "clicks on the UI thread";
  EXPECT_EQ(button_->GetRepeatState(), 0);
  EXPECT_EQ(button_->GetTimerId(), 0u);
  EXPECT_EQ(button_->IsClickArmed(), 1) << "the release re-arms the click";
  // Nothing more arrives once it is released.
  const size_t clicks = events_.size();
  Run(200, 10);
  EXPECT_EQ(events_.size(), clicks);
}

TEST_F(SkinRepeatButtonTest, ShortPressClicksOnceOnRelease) {
  TestDialog* d = OpenRepeat(0, 0);
  const DWORD start = timeGetTime();
  Down(d, 30, 30);
  Pump();
  Run(200);
  Up(d, 30, 30);
  Pump();
  EXPECT_EQ(ClickTimes(start), (std::vector<DWORD>{200}));
  Run(1000, 10);
  EXPECT_EQ(ClickTimes(start), (std::vector<DWORD>{200}));
}

TEST_F(SkinRepeatButtonTest, CursorOffTheButtonStopsTheRepeatForThisPress) {
  struct Case {
    const char* label;
    int leaveAtMs;  // after the press
    std::vector<DWORD> clicks;  // relative to the press
  };
  // Delay 0 and speed 0: the first tick at 250 ms, clicks from 650 ms every 400.
  const Case cases[] = {
      {"off while waiting: the release back inside is an ordinary click", 100, {1500}},
      {"off while repeating: no click on the release", 700, {650}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    events_.clear();
    TestDialog* d = OpenRepeat(0, 0);
    const DWORD start = timeGetTime();
    Down(d, 30, 30);
    Pump();
    Run(c.leaveAtMs, 10);
    Move(d, 150, 150);
    Pump();
    Run(500, 10);
    EXPECT_EQ(button_->GetRepeatState(), 0);
    Move(d, 30, 30);  // back inside: the repeat does not restart
    Pump();
    Run(1500 - c.leaveAtMs - 500, 10);
    Up(d, 30, 30);
    Pump();
    EXPECT_EQ(ClickTimes(start), c.clicks);
    dialogs_.clear();
  }
}

TEST_F(SkinRepeatButtonTest, DisabledWhileRepeatingTicksOnSilently) {
  TestDialog* d = OpenRepeat(0, 31);
  Down(d, 30, 30);
  Pump();
  Run(300);
  const size_t before = events_.size();
  button_->SetEnabled(0, 1);
  Run(300);
  EXPECT_EQ(events_.size(), before);
  EXPECT_EQ(button_->GetRepeatState(), 2) << "the ticks go on until the release";
  Up(d, 30, 30);
  Pump();
  EXPECT_EQ(button_->GetRepeatState(), 0);
  EXPECT_EQ(events_.size(), before);
}

TEST_F(SkinRepeatButtonTest, StaleAndForeignTicksAreDropped) {
  TestDialog* d = OpenRepeat(0, 31);
  Down(d, 30, 30);
  Pump();
  Run(300);
  ASSERT_EQ(button_->GetRepeatState(), 2);
  const UINT current = button_->GetTimerId();
  const WPARAM self = reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(button_));
  const size_t before = events_.size();
  // A tick of an earlier timer, and one naming no element of the dialog.
  PostMessageW(d->GetSafeHwnd(), kRepeatButtonTickMessage, self, current - 1);
  PostMessageW(d->GetSafeHwnd(), kRepeatButtonTickMessage, self + 8, current);
  Pump();
  EXPECT_EQ(events_.size(), before);
  PostMessageW(d->GetSafeHwnd(), kRepeatButtonTickMessage, self, current);
  Pump();
  EXPECT_EQ(events_.size(), before + 1);
  Up(d, 30, 30);
  Pump();
  // A tick of the timer the release stopped, arriving after it.
  PostMessageW(d->GetSafeHwnd(), kRepeatButtonTickMessage, self, current);
  Pump();
  EXPECT_EQ(events_.size(), before + 1);
}

TEST_F(SkinRepeatButtonTest, DestroyedWhileRepeatingLeavesNoTimerAndNoClick) {
  const size_t timers = platform::clock::PendingTimers();
  TestDialog* d = OpenRepeat(0, 31);
  Down(d, 30, 30);
  Pump();
  Run(300);
  ASSERT_EQ(button_->GetRepeatState(), 2);
  // Ticks land in the queue, then the button goes before they are handled.
  platform::clock::Advance(100 * platform::clock::kMillisecond);
  delete button_;
  const size_t before = events_.size();
  Pump();
  Run(200, 10);
  EXPECT_EQ(events_.size(), before);
  EXPECT_EQ(platform::clock::PendingTimers(), timers);
  Up(d, 30, 30);
  Pump();
}

TEST_F(SkinRepeatButtonTest, LeaveStopsTheRepeat) {
  OpenRepeat(0, 31);
  Down(dialogs_.back().get(), 30, 30);
  Pump();
  ASSERT_NE(button_->GetTimerId(), 0u);
  button_->OnMouseLeave(0, 0);
  EXPECT_EQ(button_->GetTimerId(), 0u);
  EXPECT_EQ(button_->GetRepeatState(), 0);
  EXPECT_EQ(button_->StopRepeat(), 0);
}

}  // namespace
