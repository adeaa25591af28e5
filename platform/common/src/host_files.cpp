/*
 * After the open, the first failure of write, close or rename becomes the result, and the new file
 * is unlinked.
 */
#include "platform/host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::error_code ReplaceFileWhole(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path fresh = path;
  fresh += ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::error_code(errno, std::system_category());
  std::error_code error;
  // A short write is continued: if 4 of 10 bytes go out, done becomes 4 and the next call offers
  // the remaining 6.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::system_category());
      break;
    }
    done += static_cast<std::size_t>(k);
  }
  // Runs after a failed write too, so the descriptor is not leaked.
  if (::close(fd) != 0 && !error) error = std::error_code(errno, std::system_category());
  if (!error && ::rename(fresh.c_str(), path.c_str()) != 0) error = std::error_code(errno, std::system_category());
  if (error) ::unlink(fresh.c_str());
  return error;
}

}  // namespace platform
