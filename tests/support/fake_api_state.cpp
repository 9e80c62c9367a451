/*
 * Keeps a fake server's state in a JSON file between runs. attach_state_file reads the old file,
 * hands its modules to the server, moves a file it can't use aside, and then connects the server's
 * change signal to a StateWriter. From there two counters drive the saving: mark_changed raises
 * one, and a successful write brings the other up to the count it covered. Both the background
 * thread and flush() save through write_pending, which replaces the file by a rename, so a failed
 * write leaves the previous file in place.
 */
#include "tests/support/fake_api_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/util/time_text.hpp"
#include "tests/support/fake_api_server.hpp"

namespace lumenwick::test {

namespace {

using nlohmann::json;

util::Error error(std::string message) { return util::Error{std::move(message)}; }

util::Error os_error(std::string_view what, const std::filesystem::path& path, int code) {
  return error(std::string(what) + " " + path.string() + ": " + std::strerror(code));
}

// Owns one descriptor and closes it on every return path. A negative value, such as a failed
// open(), is held but not closed.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // close() reports a write the kernel could not finish.
  int release_and_close() { return ::close(std::exchange(m_fd, -1)); }

 private:
  int m_fd;
};

// Recurses upward until it meets an existing folder or an empty path, then creates folders on the
// way back down. For "a/b" with neither present it makes "a", then "a/b". EEXIST is accepted
// because another process may create the folder between stat() and mkdir().
util::Result<void> make_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(error(folder.string() + " is not a folder"));
  }
  if (auto parent = make_folders(folder.parent_path()); !parent) return parent;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(os_error("cannot create", folder, errno));
  }
  return {};
}

// write() may take only part of the text, so each pass drops what was taken and offers the rest. A
// signal that interrupts before anything is written just repeats the call.
util::Result<void> write_all(int fd, std::string_view text, const std::filesystem::path& path) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(os_error("cannot write", path, errno));
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// "20261216T010203Z": sorts by time and is safe in a file name.
std::string stamp(util::Instant now) {
  std::string text = util::format_instant(std::chrono::time_point_cast<std::chrono::seconds>(now),
                                          util::Suffix::Z);
  std::erase(text, '-');
  std::erase(text, ':');
  return text;
}

}  // namespace

// With limit 2, "[[1]]" passes and "[[[" returns true at its third bracket without reading on. A
// closing bracket at depth 0 is ignored, so stray closers can't push the count below zero and hide
// later nesting.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is, so an escaped quote does not
      // end the string and a doubled backslash does not escape the quote after it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

util::Result<std::optional<json>> read_state_file(const std::filesystem::path& file) {
  // O_NOFOLLOW makes open() fail when the last part of the path is a symbolic link, so that case
  // is reported as an error and not as a missing file.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // no such file
    return std::unexpected(os_error("cannot read", file, errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error("cannot read", file, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(error(file.string() + " is not a file"));
  // Checked before the buffer is allocated, since the size sets how much memory is taken.
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxStateBytes) {
    return std::unexpected(error(file.string() + " holds " + std::to_string(info.st_size) +
                                 " bytes, more than the " + std::to_string(kMaxStateBytes) +
                                 " this server reads"));
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error("cannot read", file, errno));
    // The file became shorter after fstat(); the resize below drops the unread tail of zero bytes.
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);

  const auto refuse = [&file](std::string_view why) {
    return std::unexpected(error(file.string() + " " + std::string(why)));
  };
  // Comes before the parse so that no deeply nested value is ever built; dump() on such a value
  // recurses once per level.
  if (nests_deeper_than(text, kMaxStateDepth)) {
    return refuse("nests deeper than " + std::to_string(kMaxStateDepth) + " levels");
  }
  // The last argument turns exceptions off, so bad input yields a discarded value.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return refuse("is not JSON");
  // The is_object() test must stay first, because value() throws on anything but an object. A
  // missing "format" becomes null, which does not match.
  if (!value.is_object() || value.value("format", json()) != kStateFormat) {
    return refuse("is not a state file of this server");
  }
  const auto version = value.find("version");
  if (version == value.end() || !version->is_number_integer()) return refuse("has no version");
  if (version->get<long long>() != kStateVersion) {
    return refuse("has version " + version->dump() + "; this server reads version " +
                  std::to_string(kStateVersion));
  }
  const auto modules = value.find("modules");
  if (modules == value.end() || !modules->is_object()) return refuse("has no modules object");
  return std::optional<json>(std::move(*modules));
}

util::Result<std::filesystem::path> move_state_file_aside(const std::filesystem::path& file,
                                                          util::Instant now) {
  const std::string base = file.string() + ".bad-" + stamp(now);
  // Two moves within one second share a stamp, so the names tried are base, base-2, base-3 and so
  // on up to base-999.
  for (int n = 1; n < 1000; ++n) {
    const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    // RENAME_NOREPLACE makes the existence check and the rename one step, so no earlier copy is
    // overwritten; EEXIST leads to the next name.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return std::filesystem::path(target);
    }
    if (errno != EEXIST) return std::unexpected(os_error("cannot move aside", file, errno));
  }
  return std::unexpected(error("cannot move aside " + file.string() + ": too many earlier copies"));
}

util::Result<void> write_state_file(const std::filesystem::path& file, const json& modules) {
  const json document = {
      {"format", kStateFormat}, {"version", kStateVersion}, {"modules", modules}};
  const std::string text = document.dump() + "\n";
  if (text.size() > kMaxStateBytes) {
    return std::unexpected(error("the state has grown to " + std::to_string(text.size()) +
                                 " bytes, more than the " + std::to_string(kMaxStateBytes) +
                                 " a state file may hold"));
  }
  const std::filesystem::path folder = file.parent_path();
  if (auto made = make_folders(folder); !made) return made;

  // It sits beside the target because rename() can't cross file systems. mkostemp replaces the X's
  // in this string, so later uses see the real name.
  std::string temporary = file.string() + ".tmp-XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // mkostemp creates it with mode 0600
  if (fd.get() < 0) return std::unexpected(os_error("cannot create a file beside", file, errno));
  // Callers build the error from errno before this runs, so unlink() can't change the reported
  // cause.
  const auto fail = [&temporary](util::Error why) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(why));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail(os_error("cannot protect", temporary, errno));
  if (auto written = write_all(fd.get(), text, temporary); !written) return fail(written.error());
  // The data must be flushed before the rename; otherwise a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd.get()) != 0) return fail(os_error("cannot flush", temporary, errno));
  if (fd.release_and_close() != 0) return fail(os_error("cannot write", temporary, errno));
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    return fail(os_error("cannot replace", file, errno));
  }
  // The rename itself lasts once the folder is flushed.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());  // the file is in place; only its durability waits
  return {};
}

StateWriter::StateWriter(std::filesystem::path file, Snapshot snapshot, util::Clock& clock,
                         Observer observer)
    : m_file(std::move(file)),
      m_snapshot(std::move(snapshot)),
      m_clock(clock),
      m_observer(std::move(observer)),
      m_thread([this](std::stop_token stop) { run(stop); }) {}

// Does not write a pending change itself, so call flush() first to keep the latest state.
StateWriter::~StateWriter() {
  m_thread.request_stop();
  m_changed_cv.notify_all();
}

void StateWriter::mark_changed() {
  {
    std::lock_guard lock(m_mutex);
    ++m_changes;
  }
  m_changed_cv.notify_all();
}

util::Result<void> StateWriter::flush() {
  {
    std::lock_guard lock(m_mutex);
    if (m_changes == m_written) return {};
  }
  return write_pending();
}

// The count is taken before the snapshot. If it reads 5 and change 6 arrives during the write,
// m_written becomes 5 and 6 stays pending; read afterwards, 6 could count as saved while absent
// from the file. m_mutex is free during the snapshot and the write, so mark_changed() does not
// wait for the disk.
util::Result<void> StateWriter::write_pending() {
  std::lock_guard write_lock(m_write_mutex);
  std::uint64_t target = 0;
  {
    std::lock_guard lock(m_mutex);
    target = m_changes;
    if (target == m_written) return {};  // another write took it
  }
  auto written = write_state_file(m_file, m_snapshot());
  if (written) {
    std::lock_guard lock(m_mutex);
    m_written = std::max(m_written, target);
  }
  // Still under m_write_mutex, so observer calls never overlap. An observer must not call flush(),
  // which could lock that mutex again.
  if (m_observer) m_observer(written);
  return written;
}

void StateWriter::run(std::stop_token stop) {
  // After a failed write, wait for a change beyond the ones it could not write.
  std::uint64_t failed_at = 0;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(m_mutex);
      if (!m_changed_cv.wait(lock, stop,
                             [&] { return m_changes != m_written && m_changes != failed_at; })) {
        return;
      }
    }
    // Sleeps without the lock, so changes made meanwhile join the same write.
    if (!m_clock.sleep_for(kStateWriteDelay, stop)) return;
    std::uint64_t attempted = 0;
    {
      std::lock_guard lock(m_mutex);
      // Sampled before write_pending() takes its own count. If 7 is seen here and change 8 slips
      // in before a failed write, failed_at is 7 and the loop tries again.
      attempted = m_changes;
    }
    if (!write_pending()) failed_at = attempted;
  }
}

// The returned writer refers to the server and the clock, so both must outlive it, and the server
// must report no change once the writer is gone. Callers must handle a null result.
std::unique_ptr<StateWriter> attach_state_file(FakeApiServer& server,
                                               const std::filesystem::path& file,
                                               util::Clock& clock,
                                               const std::function<void(std::string)>& say) {
  std::optional<util::Error> problem;
  if (auto loaded = read_state_file(file); !loaded) {
    // A missing file is no problem: nothing is restored, moved or said.
    problem = loaded.error();
  } else if (*loaded) {
    if (auto restored = server.restore(**loaded); !restored) {
      problem = util::Error{file.string() + ": " + restored.error().message};
    }
  }
  if (problem) {
    auto aside = move_state_file_aside(file, clock.now());
    if (!aside) {
      say(problem->message + "; " + aside.error().message +
          ", so the server keeps its state in memory only and leaves the file alone");
      return nullptr;
    }
    say(problem->message + "; moved it to " + aside->string() + " and started empty");
  }

  // Said once per run of failures, so a folder that cannot be written does not flood stderr.
  auto failing = std::make_shared<bool>(false);
  auto writer = std::make_unique<StateWriter>(
      file, [&server] { return server.snapshot(); }, clock,
      [say, failing, file](const util::Result<void>& written) {
        if (!written && !*failing) {
          say("cannot save the state to " + file.string() + " (" + written.error().message +
              "); serving from memory until a save succeeds");
        } else if (written && *failing) {
          say("saved the state to " + file.string() + " again");
        }
        *failing = !written;
      });
  StateWriter* raw = writer.get();
  // Connected only after restore(), so loading the file does not itself mark a change for this
  // writer.
  server.on_change([raw] { raw->mark_changed(); });
  return writer;
}

}  // namespace lumenwick::test
