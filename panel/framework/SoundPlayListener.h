// What the test-sound player tells the handler that borrowed it: a page makes itself
// the player's listener before it plays. Reports arrive on the user-interface thread,
// except the end of a stop that the handler base runs on a worker thread of its own.
#pragma once

class ISoundPlayListener {
 public:
  virtual ~ISoundPlayListener() = default;
  virtual void OnSoundStarted(int soundId) = 0;
  virtual void OnSoundEnded(int soundId) = 0;
};
