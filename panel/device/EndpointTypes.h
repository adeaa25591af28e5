// Endpoint type numbers and their names: the first part of every panel, feature and
// profile-folder name that belongs to an endpoint ("SpeakerEQ", "MicInBoost").
#pragma once

#include <string>

// The name of a type; "Unknown" for 5, 21 and every number without one.
const char16_t* EndpointTypeName(int type);
// Exact, case-sensitive; "LEDLight" gives 21; -1 for anything else.
int EndpointTypeByName(const std::u16string& name);
// The type whose name begins `name`, longer names tested before the shorter ones
// they begin with; "LEDLight" is not among them; -1 when none matches. The length of
// the matched name goes to `prefixLength` when given.
int EndpointTypeByPrefix(const std::u16string& name, std::size_t* prefixLength = nullptr);
// Playback types (1, 4, 7, 9, 12, 13, 20: the bits of 0x103292).
bool IsPlaybackType(int type);
// Recording types that may become the default recording device.
bool IsDefaultCaptureType(int type);
