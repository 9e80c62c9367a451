/*
 * Reads the machine id with plain POSIX calls, trying one path and then the other. read_file_text
 * returns raw bytes, read_utf8_file turns down those that are not UTF-8, and read_machine_id
 * chooses between the paths and trims the result.
 */
#include "core/encryption/machine_id.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/util/text.hpp"

namespace lumenwick::encryption {

namespace {

util::Error file_error(const std::filesystem::path& path, int error_number) {
  return util::Error{path.string() + ": " + std::strerror(error_number)};
}

util::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = read_file_text(path);
  if (text && !util::is_valid_utf8(*text))
    return std::unexpected(util::Error{path.string() + ": stream did not contain valid UTF-8"});
  return text;
}

}  // namespace

util::Result<std::string> read_file_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(file_error(path, errno));
  std::string out;
  char buffer[4096];
  for (;;) {
    // A read may return less than the buffer holds, so only 0 marks the end. A call interrupted by
    // a signal (EINTR) matches no branch and is simply repeated.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved before the close, which may change errno.
      const int error_number = errno;  // e.g. EISDIR: a directory opens but does not read
      ::close(fd);
      return std::unexpected(file_error(path, error_number));
    }
  }
  ::close(fd);
  return out;
}

util::Result<std::string> read_machine_id(const MachineIdSource& source) {
  auto text = read_utf8_file(source.primary);
  // Unreadable and not UTF-8 count alike here, and the primary's error is overwritten.
  if (!text) text = read_utf8_file(source.fallback);
  if (!text) return std::unexpected(text.error());
  return std::string(util::trim_white_space(*text));
}

}  // namespace lumenwick::encryption
