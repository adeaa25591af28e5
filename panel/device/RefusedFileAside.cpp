/*
 * Renames a file to a ".bad" name after moving the copies already there up one number, oldest
 * first, so that a rename finds its target name free. SetRefusedFileAside takes its names from
 * RefusedCopyName and records finished renames, so that a failed one can put them back.
 */
#include "RefusedFileAside.h"

#include <string>
#include <utility>
#include <vector>

namespace {

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Reads GetLastError before anything else, so it has to run straight after the failing call; in
// move it comes ahead of the undo renames, which would replace the code.
std::u16string Failure(const char16_t* what, const std::u16string& name) {
  const std::string code = std::to_string(GetLastError());
  return std::u16string(what) + u" " + name + u" (error " + std::u16string(code.begin(), code.end()) + u")";
}

}  // namespace

std::u16string RefusedCopyName(const std::u16string& path, int age) {
  if (age == 0) return path + u".bad";
  const std::string digits = std::to_string(age);
  return path + u".bad" + std::u16string(digits.begin(), digits.end());
}

RefusedFileAside SetRefusedFileAside(const std::u16string& path) {
  RefusedFileAside result;
  // Every step is a rename, undone in reverse when a later one fails; the oldest copy
  // is deleted only once the refused file is kept, so a failure loses nothing.
  std::vector<std::pair<std::u16string, std::u16string>> done;
  // With flags 0 MoveFileExW fails rather than replace an existing target.
  auto move = [&](const std::u16string& from, const std::u16string& to, const char16_t* what) {
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
      done.emplace_back(from, to);
      return true;
    }
    result.failure = Failure(what, from);
    for (auto it = done.rbegin(); it != done.rend(); ++it) MoveFileExW(it->second.c_str(), it->first.c_str(), 0);
    return false;
  };
  const std::u16string oldest = RefusedCopyName(path, kKeptRefusedCopies - 1);
  const std::u16string dropping = oldest + u".dropped";
  const bool drop = Exists(oldest);
  if (drop && !move(oldest, dropping, u"cannot rename the oldest kept copy")) return result;
  // With three copies kept, age runs 1, 0: ".bad1" becomes ".bad2", then ".bad" becomes ".bad1".
  for (int age = kKeptRefusedCopies - 2; age >= 0; --age) {
    const std::u16string from = RefusedCopyName(path, age);
    if (Exists(from) && !move(from, RefusedCopyName(path, age + 1), u"cannot rename the kept copy")) return result;
  }
  if (!move(path, RefusedCopyName(path, 0), u"cannot rename")) return result;
  result.moved = true;
  result.keptAs = RefusedCopyName(path, 0);
  if (drop) {
    result.dropped = oldest;
    DeleteFileW(dropping.c_str());
  }
  return result;
}
