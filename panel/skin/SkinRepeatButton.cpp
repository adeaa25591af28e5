/*
 * Repeats clicks while the button is held. A press starts a periodic timer whose callback only
 * posts a tick to the host window; OnSkinMessage passes a tick to OnRepeatTimer when its id
 * matches the running timer. The first such tick swaps the delay timer for the repeat-rate one and
 * later ticks click, until a release, a mouse leave or a tick with the cursor outside stops the
 * timer.
 */
#include "SkinRepeatButton.h"

#include <mmsystem.h>

#include <algorithm>

#include "SkinMessages.h"

IMPLEMENT_DYNAMIC(CxSkinRepeatButton, CxSkinButton)

CxSkinRepeatButton::~CxSkinRepeatButton() { StopRepeat(); }

int CxSkinRepeatButton::StopRepeat() {
  if (m_timerId != 0) {
    const UINT timer = m_timerId;
    m_timerId = 0;
    timeKillEvent(timer);
  }
  m_repeatState = 0;
  return 0;
}

int CxSkinRepeatButton::IsCursorInside() {
  POINT cursor;
  if (!::GetCursorPos(&cursor)) return 0;
  RECT client;
  GetClientRect(&client);
  RectToScreen(&client);
  return ::PtInRect(&client, cursor) ? 1 : 0;
}

UINT CxSkinRepeatButton::StartTimer(UINT period) {
  CWnd* host = GetHostWnd();
  // The callback reads m_tickHost on another thread, so it is set before the timer starts.
  m_tickHost = host != nullptr ? host->GetSafeHwnd() : nullptr;
  if (m_tickHost == nullptr) return 0;
  return timeSetEvent(period, 0, RepeatTimerProc, reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
}

void CALLBACK CxSkinRepeatButton::RepeatTimerProc(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* button = reinterpret_cast<CxSkinRepeatButton*>(user);
  if (button == nullptr) return;
  ::PostMessageW(button->m_tickHost, kRepeatButtonTickMessage,
                 reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(button)), static_cast<LPARAM>(timerId));
}

void CxSkinRepeatButton::OnLButtonDown(UINT flags, POINT point) {
  if (m_timerId != 0) StopRepeat();
  UINT delay = 0;
  SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
  // The delay setting, capped at 3, maps to 250 to 1000 ms: 1 gives 500.
  m_timerId = StartTimer((std::min<UINT>(delay, 3) + 1) * 250);
  m_repeatState = 1;
  CxSkinButton::OnLButtonDown(flags, point);
}

void CxSkinRepeatButton::OnLButtonUp(UINT flags, POINT point) {
  if (m_repeatState != 0) StopRepeat();
  CxSkinButton::OnLButtonUp(flags, point);
}

LRESULT CxSkinRepeatButton::OnMouseLeave(WPARAM wParam, LPARAM lParam) {
  StopRepeat();
  return CxSkinButton::OnMouseLeave(wParam, lParam);
}

LRESULT CxSkinRepeatButton::OnSkinMessage(UINT message, LPARAM lParam, int reserved) {
  // A tick of a timer that was stopped or replaced since it was posted is stale.
  if (message == kRepeatButtonTickMessage && m_timerId != 0 && static_cast<UINT>(lParam) == m_timerId) {
    OnRepeatTimer();
    return 0;
  }
  return CxSkinButton::OnSkinMessage(message, lParam, reserved);
}

void CxSkinRepeatButton::OnRepeatTimer() {
  if (!IsCursorInside()) {
    // The repeat ends for this press; coming back does not restart it.
    StopRepeat();
    return;
  }
  if (m_repeatState == 1) {
    // StopRepeat zeroes the state, so 2 must be stored after it; otherwise later ticks would not
    // click.
    StopRepeat();
    DWORD speed = 0;
    SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
    // Speed 0 gives 400 ms between ticks, 31 gives 28 ms.
    m_timerId = StartTimer(400 - 12 * std::min<DWORD>(speed, 31));
    m_repeatState = 2;
    m_clickArmed = 0;
    return;
  }
  if (m_repeatState > 1) FireClick();
}
