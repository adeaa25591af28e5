// The test-sound player over the driver-access object and the scripted configuration
// library, on the virtual clock: the listener's reports in order with the player's
// flags as the listener sees them and the time they came, and the library calls they
// went with. The main window's end report is a call of OnPlaybackEnded here; the
// sounds are the program folder's (tools/skingen).
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "PageFixture.h"
#include "SoundPlayer.h"

namespace {

using namespace effect_pages;

class SoundPlayerTest : public PageFixture, public ISoundPlayListener {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    ASSERT_NE(driver_->SelectEndpointByPanel(u"SpeakerSetting"), 0);
    player_ = std::make_unique<CSoundPlayer>();
    p_ = player_.get();
    player_->SetListener(this);
    start_ = clk::Now();
    dc::ClearCalls();
  }
  void TearDown() override {
    player_.reset();
    PageFixture::TearDown();
  }

  // What the listener heard: "started 5 p1 l0 +100" (id, playing and list-mode flags
  // as seen in the report, virtual milliseconds since the test began).
  void OnSoundStarted(int id) override { Heard("started", id); }
  void OnSoundEnded(int id) override { Heard("ended", id); }
  void Heard(const char* what, int id) {
    heard_.push_back(std::string(what) + " " + std::to_string(id) + " p" + std::to_string(p_->IsPlaying()) + " l" +
                     std::to_string(p_->IsListMode()) + " +" +
                     std::to_string((clk::Now() - start_) / clk::kMillisecond));
  }
  std::vector<std::string> Heard() {
    std::vector<std::string> out;
    out.swap(heard_);
    return out;
  }
  // The library's test-sound calls since the last look: "play 0x8 Subwoofer.wav",
  // "stop", "close".
  std::vector<std::string> Library() {
    std::vector<std::string> out;
    for (const dc::Call& c : dc::Calls()) {
      if (c.entry == "PlayTestSound") {
        const std::u16string file = c.text.substr(c.text.rfind(u'\\') + 1);
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%x", c.args.empty() ? 0 : c.args[0]);
        out.push_back(std::string("play ") + mask + " " + Ascii(file));
      } else if (c.entry == "StopTestSound") {
        out.push_back("stop");
      } else if (c.entry == "CloseTestSound") {
        out.push_back("close");
      }
    }
    dc::ClearCalls();
    return out;
  }
  // Runs `fn` as the user-interface thread while the clock moves for its pauses.
  template <class Fn>
  auto Ui(Fn fn) {
    std::optional<decltype(fn())> result;
    RunWithClock([&] { result = fn(); });
    return *result;
  }

  std::unique_ptr<CSoundPlayer> player_;
  CSoundPlayer* p_ = nullptr;  // also while it is being destroyed
  clk::Nanos start_ = 0;
  std::vector<std::string> heard_;
};

using Lines = std::vector<std::string>;

TEST_F(SoundPlayerTest, EveryIdWithAFileResolvesIntoTheProgramFoldersSound) {
  const struct {
    int id;
    const char16_t* file;  // null: none
  } ids[] = {{0, u"L-Front.wav"},
             {1, u"R-Front.wav"},
             {2, u"L-BackSurround.wav"},
             {3, u"R-BackSurround.wav"},
             {4, u"Center.wav"},
             {5, u"Subwoofer.wav"},
             {6, u"L-Surround.wav"},
             {7, u"R-Surround.wav"},
             {8, nullptr},
             {9, nullptr},
             {10, u"KaroFX\\normal.wav"},
             {11, u"KaroFX\\cartoon.wav"},
             {12, u"KaroFX\\female.wav"},
             {13, u"KaroFX\\male.wav"},
             {14, u"KaroFX\\monster.wav"},
             {15, u"Vol\\Tone_2.wav"},
             {16, u"Vol\\Mode4.wav"},
             {17, u"Vol\\Mode1.wav"},
             {18, u"Vol\\Mode2.wav"},
             {19, u"Vol\\Mode3.wav"},
             {20, nullptr},
             {-1, nullptr},
             {-2147483647 - 1, nullptr}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Ascii(CSoundPlayer::GetSoundFilePath(c.id)), c.file ? "P:\\sound\\" + Ascii(c.file) : std::string());
  }
}

// A sound replaced while it plays: its end is told, the pause, the new start; the
// first end report after that is the stopped sound's own (the new one plays on), the
// second ends it.
TEST_F(SoundPlayerTest, ASoundReplacedWhileItPlaysExpectsTheStaleReportFirst) {
  EXPECT_EQ(Ui([&] { return player_->PlaySound(2); }), 1);
  EXPECT_EQ(Heard(), Lines{"started 2 p1 l0 +0"});
  EXPECT_EQ(Library(), (Lines{"close", "play 0x10 L-BackSurround.wav"}));
  EXPECT_EQ(Ui([&] { return player_->PlaySound(2); }), 0);  // the current id: nothing
  EXPECT_EQ(Heard(), Lines{});
  EXPECT_EQ(Library(), Lines{});

  EXPECT_EQ(Ui([&] { return player_->PlaySound(5); }), 1);
  EXPECT_EQ(Heard(), (Lines{"ended 2 p0 l0 +0", "started 5 p1 l0 +100"}));
  EXPECT_EQ(Library(), (Lines{"stop", "close", "play 0x8 Subwoofer.wav"}));
  player_->OnPlaybackEnded();
  EXPECT_EQ(Heard(), Lines{"ended 5 p1 l0 +100"});
  EXPECT_EQ(player_->IsPlaying(), 1);
  player_->OnPlaybackEnded();
  EXPECT_EQ(Heard(), Lines{"ended 5 p0 l0 +100"});
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_EQ(player_->GetCurrentId(), -1);
  // Idle: a report is ignored, a stop does nothing and costs no time.
  player_->OnPlaybackEnded();
  EXPECT_EQ(Ui([&] { return player_->Stop(1); }), 0);
  EXPECT_EQ(Heard(), Lines{});
  EXPECT_EQ(Library(), Lines{});
  EXPECT_EQ(clk::Now() - start_, 100 * clk::kMillisecond);
}

// When the main window merges the stale report and the real end into one message the
// player hears one report: it takes it as the stale one and goes on counting as
// playing until a stop (or another report) comes.
TEST_F(SoundPlayerTest, TwoEndReportsMergedIntoOneLeaveTheSoundPlayingUntilAStop) {
  Ui([&] { return player_->PlaySound(2); });
  Ui([&] { return player_->PlaySound(5); });
  Heard();
  player_->OnPlaybackEnded();  // the two reports, merged
  EXPECT_EQ(Heard(), Lines{"ended 5 p1 l0 +100"});
  EXPECT_EQ(player_->IsPlaying(), 1);
  EXPECT_EQ(Ui([&] { return player_->Stop(0); }), 0);
  EXPECT_EQ(Heard(), Lines{"ended 5 p0 l0 +100"});
  EXPECT_EQ(player_->IsPlaying(), 0);
}

// A list: each end report starts the next id; the first start still sees a single
// sound, the last end sees the player idle. A second list while one plays is
// dropped; a single sound during a list stops the list.
TEST_F(SoundPlayerTest, AListPlaysItsIdsOneAfterAnother) {
  EXPECT_EQ(Ui([&] { return player_->PlayList({0, 4, 1}); }), 1);
  EXPECT_EQ(Heard(), Lines{"started 0 p1 l0 +0"});
  EXPECT_EQ(player_->IsListMode(), 1);
  EXPECT_EQ(Ui([&] { return player_->PlayList({7}); }), 0);
  EXPECT_EQ(Library(), (Lines{"close", "play 0x1 L-Front.wav"}));
  player_->OnPlaybackEnded();
  EXPECT_EQ(Heard(), (Lines{"ended 0 p1 l1 +0", "started 4 p1 l1 +0"}));
  player_->OnPlaybackEnded();
  EXPECT_EQ(Heard(), (Lines{"ended 4 p1 l1 +0", "started 1 p1 l1 +0"}));
  player_->OnPlaybackEnded();
  EXPECT_EQ(Heard(), Lines{"ended 1 p0 l0 +0"});
  EXPECT_EQ(Library(), (Lines{"close", "play 0x4 Center.wav", "close", "play 0x2 R-Front.wav"}));
  EXPECT_EQ(player_->GetCurrentId(), -1);

  // A single sound in the middle of a list ends the list.
  Ui([&] { return player_->PlayList({6, 7}); });
  EXPECT_EQ(Ui([&] { return player_->PlaySound(3); }), 1);
  EXPECT_EQ(Heard(), (Lines{"started 6 p1 l0 +0", "ended 6 p0 l0 +0", "started 3 p1 l0 +100"}));
  EXPECT_EQ(player_->IsListMode(), 0);
  // An empty list stops the single sound (with the pause) and starts nothing.
  EXPECT_EQ(Ui([&] { return player_->PlayList({}); }), 0);
  EXPECT_EQ(Heard(), Lines{"ended 3 p0 l0 +100"});
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_EQ(clk::Now() - start_, 200 * clk::kMillisecond);
}

// Ids without a file play nothing and tell nothing, yet become current.
TEST_F(SoundPlayerTest, IdsWithoutAFilePlayNothingButBecomeCurrent) {
  for (int id : {8, 9, -1, 20}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Ui([&] { return player_->PlaySound(id); }), 1);
    EXPECT_EQ(player_->GetCurrentId(), id);
    EXPECT_EQ(player_->IsPlaying(), 0);
    EXPECT_EQ(Ui([&] { return player_->PlaySound(id); }), 0);
  }
  EXPECT_EQ(Heard(), Lines{});
  EXPECT_EQ(Library(), Lines{});
}

// The sound folder without most of its files: a missing file plays nothing; a list
// whose first file is missing does not start, and one that meets a missing file later
// ends there with its end report, nothing playing (no report would ever come for the
// missing sound, and the page's test button would stay lit).
TEST_F(SoundPlayerTest, AMissingFilePlaysNothingAndAListEndsAtIt) {
  scratch_.Write("sparse/sound/L-Front.wav", "RIFF");
  scratch_.Write("sparse/sound/Center.wav", "RIFF");
  platform::win32::test::SetDriveRoot('P', scratch_ / "sparse");
  EXPECT_EQ(Ui([&] { return player_->PlaySound(1); }), 1);
  EXPECT_EQ(player_->GetCurrentId(), 1);
  EXPECT_EQ(Ui([&] { return player_->PlaySound(1); }), 0);
  EXPECT_EQ(Ui([&] { return player_->PlayList({1, 0}); }), 0);
  EXPECT_EQ(player_->IsListMode(), 0);
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_EQ(Heard(), Lines{});
  EXPECT_EQ(Library(), Lines{});

  EXPECT_EQ(Ui([&] { return player_->PlayList({0, 1, 4}); }), 1);
  player_->OnPlaybackEnded();
  EXPECT_EQ(Heard(), (Lines{"started 0 p1 l0 +0", "ended 0 p1 l1 +0", "ended 1 p0 l0 +0"}));
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_EQ(player_->IsListMode(), 0);
  EXPECT_EQ(Ui([&] { return player_->PlayList({4}); }), 1);  // lists work again
  EXPECT_EQ(Heard(), Lines{"started 4 p1 l0 +0"});
}

// A start the library refuses leaves the player idle without a report (it used to
// count as playing for ever, since no end report comes for a sound that never
// started); a list refused at its first sound has not started, one refused later
// ends there.
TEST_F(SoundPlayerTest, AFailingStartLeavesThePlayerIdle) {
  dc::SetEntryResult("PlayTestSound", 31);
  EXPECT_EQ(Ui([&] { return player_->PlaySound(3); }), 1);
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_EQ(player_->GetCurrentId(), 3);
  EXPECT_EQ(Ui([&] { return player_->PlayList({0, 4}); }), 0);
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_EQ(player_->IsListMode(), 0);
  EXPECT_EQ(Heard(), Lines{});
  EXPECT_EQ(Library(), (Lines{"close", "play 0x20 R-BackSurround.wav", "close", "play 0x1 L-Front.wav"}));
  // Nothing to stop.
  EXPECT_EQ(Ui([&] { return player_->Stop(1); }), 0);
  EXPECT_EQ(Library(), Lines{});

  dc::SetEntryResult("PlayTestSound", 0);
  EXPECT_EQ(Ui([&] { return player_->PlayList({0, 4}); }), 1);
  dc::SetEntryResult("PlayTestSound", 31);
  player_->OnPlaybackEnded();
  EXPECT_EQ(Heard(), (Lines{"started 0 p1 l0 +0", "ended 0 p1 l1 +0", "ended 4 p0 l0 +0"}));
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_EQ(player_->IsListMode(), 0);

  // Without a current endpoint the driver-access object refuses too.
  dc::SetEntryResult("PlayTestSound", 0);
  dc::ClearEndpoints();
  driver_->RefreshEndpoints();
  EXPECT_EQ(Ui([&] { return player_->PlaySound(5); }), 1);
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_EQ(Heard(), Lines{});
}

// A listener that stops the player from its end report: the list does not go on.
TEST_F(SoundPlayerTest, AListenerThatStopsInItsReportEndsTheList) {
  class Stopper : public ISoundPlayListener {
   public:
    explicit Stopper(CSoundPlayer* p) : player(p) {}
    void OnSoundStarted(int id) override { heard.push_back("started " + std::to_string(id)); }
    void OnSoundEnded(int id) override {
      heard.push_back("ended " + std::to_string(id));
      if (heard.size() == 2) player->Stop(0);
    }
    CSoundPlayer* player;
    Lines heard;
  } stopper(player_.get());
  player_->SetListener(&stopper);
  Ui([&] { return player_->PlayList({0, 4, 1}); });
  player_->OnPlaybackEnded();
  // The list still played during the report, so the stop inside it tells the end of
  // the same sound once more; nothing starts after it.
  EXPECT_EQ(stopper.heard, (Lines{"started 0", "ended 0", "ended 0"}));
  EXPECT_EQ(player_->IsPlaying(), 0);
  EXPECT_EQ(player_->IsListMode(), 0);
  player_->SetListener(this);
}

// The player's end: a sound that plays is stopped (the listener hears it) and the
// library's test sound closed.
TEST_F(SoundPlayerTest, DestructionStopsAndClosesTheLibrarysSound) {
  Ui([&] { return player_->PlaySound(4); });
  Library();
  Heard();
  player_.reset();
  EXPECT_EQ(heard_, Lines{"ended 4 p0 l0 +0"});
  EXPECT_EQ(Library(), (Lines{"stop", "close"}));
}

}  // namespace
