// Stand-in of the test-sound player until the volume and format pages bring the
// real one: the operations and the listener contract the pages and the handler base
// rely on, without the driver's test sounds. What it was asked is logged, and a test
// can make a stop hang until it lets it go.
//
// Listener contract (the real player keeps it): SetListener waits for a report to
// the old listener that is running on another thread, so once it returns the old
// listener hears nothing more. A listener must therefore not wait for the thread that
// changes the listener from inside a report.
//
// Threads: everything on the user-interface thread, except Stop, which the handler
// base also runs on a worker thread while the user-interface thread waits.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class ISoundPlayListener;

class CSoundPlayer {
 public:
  CSoundPlayer() = default;
  // Lets held stops go and waits until none is running, then stops playback.
  ~CSoundPlayer();
  CSoundPlayer(const CSoundPlayer&) = delete;
  CSoundPlayer& operator=(const CSoundPlayer&) = delete;

  void SetListener(ISoundPlayListener* listener);
  ISoundPlayListener* GetListener();
  int IsPlaying() const { return m_playing.load(); }

  // One sound: 0 and nothing done when `soundId` is the current one; a running
  // playback is stopped first; the listener hears the start.
  int PlaySound(int soundId);
  // When no list plays: a running single sound is stopped, the list copied and its
  // first id started; nonzero when playback started.
  int PlayList(const std::vector<int>& soundIds);
  // Stops the sound, tells the listener it ended when there is one; `wait` adds a
  // 100 ms pause.
  void Stop(int wait);
  // The driver's notice that the current sound ended: the next id of the list, or
  // the listener hears the end.
  void OnPlaybackEnded(WPARAM wParam, LPARAM lParam);

  // Test hooks: while held, every Stop waits (in real time) before it does anything,
  // until ReleaseStops. The number of stops that have returned.
  void HoldStops();
  void ReleaseStops();
  int StopsEntered() const { return m_stopsEntered.load(); }
  int StopsFinished() const { return m_stopsFinished.load(); }
  std::vector<std::string> Calls();

 private:
  void Report(bool started, int soundId);
  void Log(std::string call);
  void Start(int soundId);

  std::mutex m_reportLock;  // held while a report runs and while the listener changes
  ISoundPlayListener* m_listener = nullptr;
  std::atomic<int> m_playing{0};
  std::mutex m_stateLock;  // the current id, the list, the log
  int m_current = -1;
  std::vector<int> m_list;
  size_t m_next = 0;
  bool m_listPlaying = false;
  std::vector<std::string> m_calls;

  std::mutex m_holdLock;
  std::condition_variable m_holdChanged;
  bool m_held = false;
  int m_stopsRunning = 0;
  std::atomic<int> m_stopsEntered{0};
  std::atomic<int> m_stopsFinished{0};
};
