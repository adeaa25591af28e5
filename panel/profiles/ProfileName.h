// The check of a profile name the user typed. The name becomes a file name in the
// endpoint's profile folder, so besides the nine characters Windows refuses in a
// file name it may hold no control character, may not end in a dot, and may not be
// a reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any
// letter case, with or without an extension), which would address a device instead
// of a file.
#pragma once

#include <string>

enum class ProfileNameCheck {
  kOk,
  kEmpty,    // nothing left after trimming
  kInvalid,  // cannot be a file name
};

// Leading, then trailing U+0020 spaces removed; no other character is trimmed.
std::u16string TrimProfileName(const std::u16string& name);

// The verdict on an already trimmed name.
ProfileNameCheck CheckProfileName(const std::u16string& name);

// The nine characters refused in a file name, in the order they are tested.
inline constexpr char16_t kForbiddenProfileNameChars[] = u"/\\:*?\"<>|";

// A-Z mapped to a-z, every other unit unchanged.
std::u16string FoldProfileKey(const std::u16string& key);
