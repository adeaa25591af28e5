// The driver's version resource: the file version its VERSIONINFO carries, the same
// as the DriverVer line of its INF ("DriverVer = <date>,<version>"), which the
// maker's configuration library reports to the control panel ("GetDriverVer").
#pragma once

// "major.minor.build.revision", as the file version's text.
inline constexpr char16_t kDriverVersionText[] = u"1.0.0.1";
// The INF's DriverVer date (month/day/year).
inline constexpr char16_t kDriverVersionDate[] = u"12/17/2026";
