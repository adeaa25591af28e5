// Files of the host that the stand-ins and the command-line hosts write for a later
// run to read: each is put in place whole or not at all.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

// Writes `bytes` to a new file beside `path` (`path` + ".new"), checks every write
// and the close, then renames it over `path`, so that a full disk, a failed write or
// a crash on the way leaves the old file as it was. Returns the error, none on
// success; after an error the new file is gone.
std::error_code ReplaceFileWhole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
