/*
 * Plays no audio but keeps the state of a player: the current id, a list with its next index, and
 * a playing flag. Starting and stopping change that state under one lock and then report to the
 * listener under another, so no report runs with the state locked. A third lock with a condition
 * variable lets stops be held and counted.
 */
#include "SoundPlayer.h"

#include "SoundPlayListener.h"

CSoundPlayer::~CSoundPlayer() {
  std::unique_lock<std::mutex> hold(m_holdLock);
  m_held = false;
  m_holdChanged.notify_all();
  m_holdChanged.wait(hold, [this] { return m_stopsRunning == 0; });
}

void CSoundPlayer::SetListener(ISoundPlayListener* listener) {
  std::lock_guard<std::mutex> lock(m_reportLock);
  m_listener = listener;
}

ISoundPlayListener* CSoundPlayer::GetListener() {
  std::lock_guard<std::mutex> lock(m_reportLock);
  return m_listener;
}

void CSoundPlayer::Report(bool started, int soundId) {
  // The lock stays held during the callback, which is what makes SetListener wait for it. A
  // listener must not call SetListener or GetListener from inside a report, as the mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(m_reportLock);
  if (m_listener == nullptr) return;
  if (started) {
    m_listener->OnSoundStarted(soundId);
  } else {
    m_listener->OnSoundEnded(soundId);
  }
}

void CSoundPlayer::Log(std::string call) {
  std::lock_guard<std::mutex> lock(m_stateLock);
  m_calls.push_back(std::move(call));
}

std::vector<std::string> CSoundPlayer::Calls() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_calls;
}

void CSoundPlayer::Start(int soundId) {
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_current = soundId;
  }
  m_playing.store(1);
  Report(true, soundId);
}

int CSoundPlayer::PlaySound(int soundId) {
  Log("PlaySound " + std::to_string(soundId));
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_playing.load() && m_current == soundId) return 0;
  }
  if (m_playing.load()) Stop(0);
  Start(soundId);
  return 0;
}

int CSoundPlayer::PlayList(const std::vector<int>& soundIds) {
  Log("PlayList " + std::to_string(soundIds.size()));
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_listPlaying) return 0;
  }
  if (m_playing.load()) Stop(0);
  if (soundIds.empty()) return 0;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_list = soundIds;
    // The first id is started below, so the next one is at index 1. With {4, 7}, 4 starts now and
    // 7 when the first end is notified.
    m_next = 1;
    m_listPlaying = true;
  }
  Start(soundIds.front());
  return 1;
}

void CSoundPlayer::Stop(int wait) {
  {
    std::unique_lock<std::mutex> hold(m_holdLock);
    ++m_stopsRunning;
    m_stopsEntered.fetch_add(1);
    m_holdChanged.wait(hold, [this] { return !m_held; });
  }
  Log("Stop " + std::to_string(wait));
  int ended;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    ended = m_current;
    m_current = -1;
    m_list.clear();
    m_listPlaying = false;
  }
  m_playing.store(0);
  Report(false, ended);
  if (wait) Sleep(100);
  m_stopsFinished.fetch_add(1);
  // The count falls only after the last use of the other members, because the destructor waits for
  // it to reach zero.
  std::lock_guard<std::mutex> hold(m_holdLock);
  --m_stopsRunning;
  m_holdChanged.notify_all();
}

void CSoundPlayer::OnPlaybackEnded(WPARAM, LPARAM) {
  Log("OnPlaybackEnded");
  int next = -1;
  int ended;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    ended = m_current;
    if (m_listPlaying && m_next < m_list.size()) {
      next = m_list[m_next++];
    } else {
      m_current = -1;
      m_list.clear();
      m_listPlaying = false;
    }
  }
  // Between two sounds of a list the listener hears only the next start; the end is reported after
  // the last.
  if (next >= 0) {
    Start(next);
    return;
  }
  m_playing.store(0);
  Report(false, ended);
}

void CSoundPlayer::HoldStops() {
  std::lock_guard<std::mutex> hold(m_holdLock);
  m_held = true;
}

void CSoundPlayer::ReleaseStops() {
  std::lock_guard<std::mutex> hold(m_holdLock);
  m_held = false;
  m_holdChanged.notify_all();
}
