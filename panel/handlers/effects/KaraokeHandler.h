// The karaoke page of a playback endpoint: a key shift and a vocal cancellation, each
// with a power switch, a level slider, a read-out and a reset button, written as
// "Enable_KEYSHIFT_GFX", "KEYSHIFT_LEVEL", "Enable_VOCALCANCEL_GFX" and
// "VOCALCANCEL_LEVEL" on the driver's current endpoint, each followed by the owner's
// property-changed notice (1 for the switches, 0 for the levels). No HID push.
//
// A switch flips its flag before the write; a refused write puts the flag back, so
// the page keeps showing what the device holds and the next click asks for the same
// change again. A level changes its member only after a successful write. An effect
// the endpoint does not support ("PitchShifter", "VocalFading") has its switch
// disabled and its flag forced off at every UpdateControls.
//
// The endpoint classes only rename the handler (KaraokeEMEndpointHandlers.h).
// User-interface thread only; SyncOnStartup runs at start-up before any page exists.
#pragma once

#include <array>
#include <string>

#include "BaseHandler.h"

class IKaraokeHandler {
 public:
  // Each 1 on success, 0 when the property write failed.
  virtual int ToggleKeyShift() = 0;
  virtual int SetKeyShiftLevel(float position) = 0;
  virtual int ToggleVocalCancel() = 0;
  virtual int SetVocalCancelLevel(float position) = 0;

 protected:
  ~IKaraokeHandler() = default;
};

// The page's twenty controls: even indices from 2 the key-shift group, odd from 3
// the vocal-cancel group.
extern const std::array<const char16_t*, 20> kKaraokeControls;

class CKaraokeHandler : public CBaseHandler, public IKaraokeHandler {
 public:
  CKaraokeHandler();
  ~CKaraokeHandler() override;

  // IHandler.
  void Refresh() override;
  int PollState() override;
  int IsControlVisible(const std::u16string&) override { return 1; }
  int IsControlEnabled(const std::u16string&) override { return 1; }

  // Listeners.
  int OnButtonClick(const std::u16string& name) override;
  int OnSliderChanged(const std::u16string& name, float position, int final) override;

  // IKaraokeHandler.
  int ToggleKeyShift() override;
  int SetKeyShiftLevel(float position) override;
  int ToggleVocalCancel() override;
  int SetVocalCancelLevel(float position) override;

  // Seeds an endpoint that cannot report its key-shift switch: both off, levels 0 and 50.
  static void SyncOnStartup(int endpointType);
  void ResetKeyShift();
  void ResetVocalCancel();
  void ReadState();
  void UpdateControls(bool keyShift, bool vocalCancel);
  // The value as "%d" in the read-out `name`, redrawn (nothing when it is missing).
  void ShowValue(int value, const std::u16string& name);

  int GetKeyShiftEnable() const { return m_keyShiftEnable; }
  int GetVocalCancelEnable() const { return m_vocalCancelEnable; }
  int GetKeyShiftLevel() const { return m_keyShiftLevel; }
  int GetVocalCancelLevel() const { return m_vocalCancelLevel; }

 private:
  // One of the two effects: its names and members.
  struct Effect {
    const char16_t* enableProperty;
    const char16_t* levelProperty;
    const char16_t* feature;
    const char16_t* switchButton;
    const char16_t* slider;
    const char16_t* readOut;
    const char16_t* resetButton;
    int firstGroupIndex;  // 2 or 3 in kKaraokeControls
    int levelType;        // the slider's write
    int resetType;        // the reset's write
    int resetLevel;
    int* enable;
    int* level;
  };
  Effect KeyShift();
  Effect VocalCancel();
  int Toggle(const Effect& effect);
  int SetLevel(const Effect& effect, float position);
  void Reset(const Effect& effect);
  void UpdateEffect(const Effect& effect);
  void RedrawPanel();

  int m_keyShiftEnable = 0;
  int m_vocalCancelEnable = 0;
  int m_keyShiftLevel = 0;
  int m_vocalCancelLevel = 50;
};
