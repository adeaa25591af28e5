#include "SoundPlayer.h"

#include "DriverInstance.h"
#include "PanelShell.h"
#include "SoundPlayListener.h"

namespace {

struct SoundFile {
  int id;
  const char16_t* file;  // below the program folder's "sound\"
};

// Speaker tests 0 to 7 (the speaker positions), voice previews 10 to 14, tones 15 to
// 19; every other id has no file.
constexpr SoundFile kSoundFiles[] = {
    {0, u"L-Front.wav"},          {1, u"R-Front.wav"},          {2, u"L-BackSurround.wav"},  {3, u"R-BackSurround.wav"},
    {4, u"Center.wav"},           {5, u"Subwoofer.wav"},        {6, u"L-Surround.wav"},      {7, u"R-Surround.wav"},
    {10, u"KaroFX\\normal.wav"},  {11, u"KaroFX\\cartoon.wav"}, {12, u"KaroFX\\female.wav"}, {13, u"KaroFX\\male.wav"},
    {14, u"KaroFX\\monster.wav"}, {15, u"Vol\\Tone_2.wav"},     {16, u"Vol\\Mode4.wav"},     {17, u"Vol\\Mode1.wav"},
    {18, u"Vol\\Mode2.wav"},      {19, u"Vol\\Mode3.wav"},
};

const char16_t* FileOfId(int soundId) {
  for (const SoundFile& s : kSoundFiles)
    if (s.id == soundId) return s.file;
  return nullptr;
}

}  // namespace

// The stops that are running. The event is set while none is; each stop holds the
// gate itself, so signalling it after the player is gone is harmless.
struct CSoundPlayer::StopGate {
  std::atomic<int> running{0};
  HANDLE idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ~StopGate() {
    if (idle != nullptr) CloseHandle(idle);
  }
  void Enter() {
    if (running.fetch_add(1) == 0 && idle != nullptr) ResetEvent(idle);
  }
  void Leave() {
    if (running.fetch_sub(1) == 1 && idle != nullptr) SetEvent(idle);
  }
  void WaitIdle() {
    // A stop that begins between another's last step and its signal leaves the event
    // set while it runs: the count decides.
    while (running.load() != 0) {
      if (idle == nullptr || WaitForSingleObject(idle, INFINITE) != WAIT_OBJECT_0) Sleep(0);
    }
  }
};

CSoundPlayer::CSoundPlayer() : m_gate(std::make_shared<StopGate>()) {}

CSoundPlayer::~CSoundPlayer() {
  m_gate->WaitIdle();
  Stop(0);
  if (IDriverInstance* driver = GetDriverInstance()) driver->CloseTestSound();
}

int CSoundPlayer::IsStopRunning() const { return m_gate->running.load() != 0 ? 1 : 0; }

std::u16string CSoundPlayer::GetSoundFilePath(int soundId) {
  const char16_t* file = FileOfId(soundId);
  CPanelShell* app = ThePanelShell();
  if (file == nullptr || app == nullptr) return std::u16string();
  std::u16string path = app->ProgramFolder() + u"sound\\" + file;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::u16string();
  return path;
}

void CSoundPlayer::ResetPosition() {
  m_currentId = -1;
  m_playing.store(0);
  m_listMode.store(0);
  m_position = 0;
}

void CSoundPlayer::ClearAfterFailedStart() {
  m_playing.store(0);
  m_listMode.store(0);
  m_position = 0;
}

bool CSoundPlayer::PlayId(int soundId) {
  m_startId = soundId;
  return StartCurrent();
}

bool CSoundPlayer::StartCurrent() {
  const std::u16string path = GetSoundFilePath(m_startId);
  if (path.empty()) {
    // Nothing plays and no end report will come for it: a list that was playing
    // would otherwise wait for one for ever.
    if (m_playing.load()) ClearAfterFailedStart();
    return false;
  }
  IDriverInstance* driver = GetDriverInstance();
  if (driver != nullptr) driver->CloseTestSound();  // the library's previous sound
  m_playing.store(1);
  if (driver == nullptr || driver->PlayTestSound(path.c_str(), m_startId) == 0) {
    // Refused: no end report will come either, so the player must not count as
    // playing (the test button would stay lit and a list stall).
    ClearAfterFailedStart();
    return false;
  }
  if (ISoundPlayListener* listener = m_listener.load()) listener->OnSoundStarted(m_startId);
  return true;
}

int CSoundPlayer::PlaySound(int soundId) {
  if (soundId == m_currentId) return 0;
  if (m_playing.load()) {
    // The stopped sound's end report is still to come: the first report after the
    // new start is that one.
    m_pendingId = m_currentId;
    Stop(1);
  } else {
    m_pendingId = soundId;
  }
  m_currentId = soundId;
  PlayId(soundId);
  return 1;
}

int CSoundPlayer::PlayList(std::vector<int> soundIds) {
  if (m_listMode.load()) return 0;
  if (m_playing.load()) Stop(1);
  if (soundIds.empty()) return 0;
  m_ids = std::move(soundIds);
  m_position = 0;
  m_currentId = m_ids.front();
  if (!PlayId(m_currentId)) return 0;
  // Only now: the first sound's start report still sees a single sound.
  m_listMode.store(1);
  return 1;
}

int CSoundPlayer::Stop(int wait) {
  const std::shared_ptr<StopGate> gate = m_gate;
  gate->Enter();
  if (m_playing.load() == 0) {
    gate->Leave();
    return 0;
  }
  const int ended = m_currentId;
  m_listMode.store(0);
  ResetPosition();
  if (IDriverInstance* driver = GetDriverInstance()) driver->StopTestSound();
  if (ISoundPlayListener* listener = m_listener.load()) listener->OnSoundEnded(ended);
  // Nothing of the player is touched after this: its destructor may be waiting.
  gate->Leave();
  if (wait) Sleep(kSoundPlayerStopPauseMs);
  return 0;
}

void CSoundPlayer::OnPlaybackEnded() {
  if (m_playing.load() == 0) return;
  if (m_listMode.load() == 0) {
    const int ended = m_currentId;
    if (m_pendingId == m_currentId) {
      m_playing.store(0);
      if (ISoundPlayListener* listener = m_listener.load()) listener->OnSoundEnded(ended);
      ResetPosition();
    } else {
      // The stale report of the sound PlaySound replaced: this one plays on.
      if (ISoundPlayListener* listener = m_listener.load()) listener->OnSoundEnded(ended);
      m_pendingId = m_currentId;
    }
    return;
  }
  const int count = static_cast<int>(m_ids.size());
  if (m_position >= count - 1) {
    m_playing.store(0);
    m_listMode.store(0);
  }
  if (ISoundPlayListener* listener = m_listener.load()) listener->OnSoundEnded(m_currentId);
  // The listener may have stopped the player, or started something else, meanwhile.
  if (m_playing.load() && m_position + 1 < static_cast<int>(m_ids.size())) {
    ++m_position;
    m_currentId = m_ids[static_cast<size_t>(m_position)];
    if (!PlayId(m_currentId)) {
      // A sound that cannot start (its file missing) ends the list: no end report
      // would come for it, so the list's own is sent now, with nothing playing.
      m_playing.store(0);
      m_listMode.store(0);
      if (ISoundPlayListener* listener = m_listener.load()) listener->OnSoundEnded(m_currentId);
    }
  }
  if (m_playing.load() == 0) ResetPosition();
}
