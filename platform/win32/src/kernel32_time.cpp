// Time on the process clock: ticks, the performance counter, sleeps and wall time.
#include <thread>

#include <windows.h>

#include "platform/clock.h"

namespace clk = platform::clock;

namespace {
// Converts between the process clock, which counts in nanoseconds, and the units Windows programs
// expect: milliseconds for ticks, 100 ns for the performance counter and file times. Calendar
// dates go through a day number relative to 1970-01-01, with DaysFromCivil and CivilFromDays as
// inverses of each other. GetSystemTime and GetLocalTime chain the wall clock, a FILETIME and that
// calendar split.
constexpr std::int64_t kFileTimeEpochDiff = 116444736000000000LL;  // 1601 to 1970 in 100 ns
// Tied to the division by 100 in QueryPerformanceCounter: one second is 1,000,000,000 ns, or
// 10,000,000 ticks. Change both together.
constexpr std::int64_t kQpcFrequency = 10000000;           // 100 ns ticks

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end; January and February belong to
  // the year before.
  y -= m <= 2;
  // Rounds down for negative years as well, which keeps `yoe` within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Day 0 has doe 135080, and (135080 - 92 + 3 -
  // 0) / 365 gives 369, so the year is 1969 until the January correction below makes it 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}
}  // namespace

void WINAPI Sleep(DWORD ms) {
  // Zero only gives up the processor and does not involve the clock.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  if (ms == INFINITE) {
    clk::SleepUntil(clk::kForever);
    return;
  }
  clk::SleepFor(static_cast<clk::Nanos>(ms) * clk::kMillisecond);
}

// The alertable flag is ignored, so the result is always 0.
DWORD WINAPI SleepEx(DWORD ms, BOOL) {
  Sleep(ms);
  return 0;
}

ULONGLONG WINAPI GetTickCount64() { return static_cast<ULONGLONG>(clk::Now() / clk::kMillisecond); }
// Keeps the low 32 bits, which wrap to 0 about every 49.7 days; intervals should be taken by
// unsigned subtraction.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* c) {
  c->QuadPart = clk::Now() / 100;
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* f) {
  f->QuadPart = kQpcFrequency;
  return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft) {
  std::int64_t v = kFileTimeEpochDiff + clk::WallNow() / 100;
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32);
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
  std::int64_t v = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime);
  if (v < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t ms = (v - kFileTimeEpochDiff) / 10000;
  // Rounds down, so times before 1970 land on the right day: -1 ms gives day -1 and a remainder of
  // 86399999, which is 23:59:59.999.
  std::int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  std::int64_t rem = ms - days * 86400000;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // The remainder lies between -6 and 6, and adding 11 makes it positive: day 0 gives 4
  // (Thursday), day -1 gives 3 (Wednesday).
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(rem / 3600000);
  st->wMinute = static_cast<WORD>(rem / 60000 % 60);
  st->wSecond = static_cast<WORD>(rem / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(rem % 1000);
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  if (st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The day of the week in the input is not looked at.
  std::int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  // The LL factors keep the products in 64 bits.
  std::int64_t ms = days * 86400000 + st->wHour * 3600000LL + st->wMinute * 60000LL + st->wSecond * 1000LL +
                    st->wMilliseconds;
  std::int64_t v = kFileTimeEpochDiff + ms * 10000;
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32);
  return TRUE;
}

void WINAPI GetSystemTime(LPSYSTEMTIME st) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  FileTimeToSystemTime(&ft, st);
}

// Local time is UTC on this system.
void WINAPI GetLocalTime(LPSYSTEMTIME st) { GetSystemTime(st); }
