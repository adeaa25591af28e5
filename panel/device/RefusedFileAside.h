// A file the program refused to read is kept for the user rather than written over:
// it is renamed with ".bad" added, after the copies kept before it move one number
// older (".bad" to ".bad1", ".bad1" to ".bad2"). kKeptRefusedCopies are kept; the
// oldest past them is the one dropped. Every step is a rename within the folder, so
// a full disk does not stop it; a step that fails stops the whole and is reported,
// the refused file then left where it is.
#pragma once

#include <windows.h>

#include <string>

constexpr int kKeptRefusedCopies = 3;

struct RefusedFileAside {
  bool moved = false;
  std::u16string keptAs;   // the refused file's new name, when moved
  std::u16string dropped;  // the oldest kept copy, deleted to make room, if one was
  std::u16string failure;  // what failed, when not moved
};

// The name of the kept copy `age` (0 the newest) of `path`.
std::u16string RefusedCopyName(const std::u16string& path, int age);
RefusedFileAside SetRefusedFileAside(const std::u16string& path);
