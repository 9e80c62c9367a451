/*
 * Creates a folder path step by step, then opens the result and strips group and other access
 * through that descriptor, so the check and the change concern the same folder. Failures to create
 * or open are returned; a failed mode change is only logged.
 */
#include "core/util/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/util/line_sink.hpp"
#include "core/util/text.hpp"

namespace lumenwick::util {
namespace {

Error folder_error(const std::filesystem::path& folder, int error_number) {
  return Error{utf8_lossy(folder.native()) + ": " + std::system_category().message(error_number)};
}

}  // namespace

Result<void> ensure_private_folder(const std::filesystem::path& folder) {
  // Outermost first, each made 0700 whatever the umask would give.
  std::filesystem::path made;
  for (const auto& piece : folder.lexically_normal()) {
    made /= piece;
    if (piece.empty() || piece == "/") continue;
    // EEXIST also covers a plain file at the last step; O_DIRECTORY makes the open below fail for
    // it.
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(folder_error(made, errno));
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(folder_error(folder, errno));
  struct stat info {};
  // For 0755, the 077 bits are 055, so the mode is cut to 0700; a folder already at 0700 is not
  // touched.
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 &&
      ::fchmod(fd, info.st_mode & 0700) != 0) {
    log_line(LogLevel::Warn, "util::private_folder",
             "could not make " + utf8_lossy(folder.native()) +
                 " private: " + std::system_category().message(errno));
  }
  ::close(fd);
  return {};
}

}  // namespace lumenwick::util
