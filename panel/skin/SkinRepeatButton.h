// The skinned auto-repeat button: a button that keeps clicking while it is held, at
// the pace of the system's keyboard auto-repeat. A press starts a periodic
// multimedia timer of (delay + 1) x 250 ms (SPI_GETKEYBOARDDELAY, 0..3); its first
// tick replaces it with one of 400 - 12 x speed ms (SPI_GETKEYBOARDSPEED, 0..31) and
// disarms the release's click; every later tick clicks. A tick with the cursor off
// the button ends the repeat for this press. A release, a leave or the destruction
// stops the timer. A press released before the first delay gives the button's
// ordinary click on release; one that has repeated gives none.
//
// Threads: the timer's callback runs on the multimedia timer thread and only posts
// kRepeatButtonTickMessage (the button as wParam, the timer id as lParam) to the
// host window; it reads nothing of the button but the host window, which is written
// before each timer starts and never while one runs. The host looks the button up in
// its tree before handing the tick back (a button deleted since is not found), and
// the tick is acted on here, on the user-interface thread, only while its timer is
// still the button's current one, so a tick posted before a stop is dropped. Every
// state of the repeat and every click stays on the user-interface thread. Stopping
// kills the timer synchronously: once StopRepeat returns no callback of it runs.
#pragma once

#include <windows.h>

#include "SkinButton.h"

class IxSkinRepeatButton {
 public:
  virtual ~IxSkinRepeatButton() = default;
  // Kills the running timer, if any, and goes idle; returns 0.
  virtual int StopRepeat() = 0;
  // Nonzero when the cursor lies on the button's client area on the screen.
  virtual int IsCursorInside() = 0;
  // 0 idle, 1 waiting for the first delay, 2 repeating.
  virtual int GetRepeatState() = 0;
  virtual void SetRepeatState(int state) = 0;
  virtual UINT GetTimerId() = 0;
  virtual void SetTimerId(UINT id) = 0;
};

class CxSkinRepeatButton : public CxSkinButton, public IxSkinRepeatButton {
  DECLARE_DYNAMIC(CxSkinRepeatButton)
 public:
  CxSkinRepeatButton() = default;
  ~CxSkinRepeatButton() override;

  int StopRepeat() override;
  int IsCursorInside() override;
  int GetRepeatState() override { return m_repeatState; }
  void SetRepeatState(int state) override { m_repeatState = state; }
  UINT GetTimerId() override { return m_timerId; }
  void SetTimerId(UINT id) override { m_timerId = id; }

  void OnLButtonDown(UINT flags, POINT point) override;
  void OnLButtonUp(UINT flags, POINT point) override;
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam) override;
  LRESULT OnSkinMessage(UINT message, LPARAM lParam, int reserved) override;

  // One tick of the current timer, on the user-interface thread.
  void OnRepeatTimer();

 private:
  // A periodic timer of `period` ms posting to the host; its id, 0 when it could not
  // be started (also without a host window, where no tick could arrive).
  UINT StartTimer(UINT period);
  static void CALLBACK RepeatTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

  UINT m_timerId = 0;
  int m_repeatState = 0;
  // Read by the timer callback; written only while no timer of this button runs.
  HWND m_tickHost = nullptr;
};
