// The one test-sound player of the control panel, owned by the main window's handler
// and borrowed by every page that tests speakers or previews a voice: it turns a
// sound id into a wave file of the program folder's "sound\" and asks the
// driver-access object to play, stop and close the library's test sound, one sound at
// a time or a list one after another, and tells one listener page of each start and
// end. It plays nothing itself; the end of a sound comes back as the library's notice,
// which the main window hands to OnPlaybackEnded.
//
// End reports. The library reports the end of every sound it was given, also of one
// that was stopped. So after PlaySound replaced a sound that played, the first end
// report is the stale one of the stopped sound: the listener hears OnSoundEnded of
// the new id and the sound plays on; the report after it ends the sound. When two
// reports reach the main window as one (the window merges a pending report with the
// next), the player stays playing until the next report or a stop.
//
// A start that plays nothing leaves the player idle without a report: a sound whose
// file is missing (the id still becomes current, so asking for it again does
// nothing until another id was asked for), and a start the library refuses (no
// endpoint, library error). A list whose first sound plays nothing has not started.
//
// Threads and locks: the player takes no lock. Everything runs on the user-interface
// thread, except Stop, which the handler base runs on a worker thread of its own while
// the user-interface thread waits for it (at most 5000 ms, see CBaseHandler::StopWorker).
// For that one case the listener and the two flags the pages read are atomic, so the
// waiting side may detach the listener while the stop runs, and the destructor waits
// for a stop that is still running on another thread before anything goes. The
// listener must stay valid while it is set (a page detaches itself before it goes).
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class ISoundPlayListener;

// The pause after a stop that PlaySound and PlayList make before the next start.
constexpr DWORD kSoundPlayerStopPauseMs = 100;

class CSoundPlayer {
 public:
  CSoundPlayer();
  // Waits for a stop running on another thread, then stops what plays (the listener
  // hears it when one is set) and closes the library's test sound.
  ~CSoundPlayer();
  CSoundPlayer(const CSoundPlayer&) = delete;
  CSoundPlayer& operator=(const CSoundPlayer&) = delete;

  // One sound: 0 and nothing done when `soundId` is the current id, else 1 (also when
  // nothing could be played). A sound that plays is stopped first, with the pause.
  int PlaySound(int soundId);
  // The ids one after another: 0 while a list plays (the new one is dropped), for an
  // empty list (a single sound that plays is stopped all the same) and when the first
  // sound plays nothing; 1 when the list started.
  int PlayList(std::vector<int> soundIds);
  // Stops what plays and tells the listener; `wait` adds the 100 ms pause. Nothing at
  // all while idle. Always 0.
  int Stop(int wait);
  // The library reported the end of a test sound.
  void OnPlaybackEnded();

  // The wave file of an id: the program folder + "sound\" + the id's file, or empty
  // when the id has no file or no file exists there.
  static std::u16string GetSoundFilePath(int soundId);

  // What the pages read and set: the listener (every caller stores itself before it
  // asks to play), whether a sound plays, whether it belongs to a list.
  void SetListener(ISoundPlayListener* listener) { m_listener.store(listener); }
  ISoundPlayListener* GetListener() const { return m_listener.load(); }
  int IsPlaying() const { return m_playing.load(); }
  int IsListMode() const { return m_listMode.load(); }
  int GetCurrentId() const { return m_currentId; }
  // Whether a Stop is running (on any thread).
  int IsStopRunning() const;

 private:
  // start id := id, then StartCurrent; true when a sound was handed to the library.
  bool PlayId(int soundId);
  bool StartCurrent();
  // current id -1, idle, no list, position 0 (the id list keeps its content).
  void ResetPosition();
  // A start that played nothing: idle, no list, position 0; the current id stays.
  void ClearAfterFailedStart();

  std::atomic<ISoundPlayListener*> m_listener{nullptr};
  std::atomic<int> m_playing{0};
  std::atomic<int> m_listMode{0};
  std::vector<int> m_ids;
  int m_position = 0;
  int m_currentId = -1;
  int m_startId = -1;
  int m_pendingId = -1;

  // Stops that are running, for the destructor; shared with each running stop so
  // that the stop's last step (signalling the destructor) never touches a player that
  // is gone.
  struct StopGate;
  std::shared_ptr<StopGate> m_gate;
};
