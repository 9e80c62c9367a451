#pragma once

// The state file that lets the fake API server outlive its process, for a person who runs the
// app on it (lumenwick-fake-api --state FILE). The file holds secrets (tokens, key hashes), so
// it is written with mode 0600 and its contents never reach a log.
//
// The file: {"format": "lumenwick-local-account-server", "version": 1,
//            "modules": {"<module>": <the module's own part>, …}}
// A part no module of this build reads is kept as it is and written back.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/util/clock.hpp"
#include "core/util/result.hpp"

namespace lumenwick::test {

inline constexpr std::string_view kStateFormat = "lumenwick-local-account-server";
inline constexpr int kStateVersion = 1;
// A bigger file is not read, and a bigger state is not written, so the server never writes a
// file it would refuse to read.
inline constexpr std::uintmax_t kMaxStateBytes = std::uintmax_t{256} << 20;
// Deeper than any state the server keeps: request bodies are held to kMaxBodyDepth, and the
// file nests a stored body a few levels further in.
inline constexpr int kMaxStateDepth = 128;
inline constexpr int kMaxBodyDepth = 64;
inline constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;
// A change is written this long after the first unsaved one, whatever follows it.
inline constexpr std::chrono::milliseconds kStateWriteDelay{500};

// True when `text`, read as JSON, nests arrays and objects deeper than `limit`. Counts brackets
// outside strings only, so it is safe on any input and needs no parse.
bool nests_deeper_than(std::string_view text, int limit);

// The modules' parts `file` holds; none when there is no such file. Fails, saying why, for a
// file that cannot be read, is too big or too deep, is not JSON, or is not a state file of
// this version.
util::Result<std::optional<nlohmann::json>> read_state_file(const std::filesystem::path& file);

// Renames `file` to `<file>.bad-<UTC time>` (a further "-N" rather than replace another file).
util::Result<std::filesystem::path> move_state_file_aside(const std::filesystem::path& file,
                                                          util::Instant now);

// Writes the modules' parts: a temporary file in the same folder (mode 0600), fsync, rename
// over `file`, fsync of the folder. Creates missing folders (mode 0700).
util::Result<void> write_state_file(const std::filesystem::path& file,
                                    const nlohmann::json& modules);

// Writes the state kStateWriteDelay after the first change that is not yet on disk, on a thread
// of its own, and once more on flush(). A failed write keeps the change pending: the next
// change or flush() tries again.
class StateWriter {
 public:
  using Snapshot = std::function<nlohmann::json()>;
  // Told the outcome of every write, on the writer's thread or flush()'s caller.
  using Observer = std::function<void(const util::Result<void>&)>;

  StateWriter(std::filesystem::path file, Snapshot snapshot, util::Clock& clock,
              Observer observer = {});
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  // From any thread.
  void mark_changed();
  // Writes now when a change is pending; the last word before the process ends.
  util::Result<void> flush();

 private:
  void run(std::stop_token stop);
  util::Result<void> write_pending();

  std::filesystem::path m_file;
  Snapshot m_snapshot;
  util::Clock& m_clock;
  Observer m_observer;
  std::mutex m_write_mutex;  // one write at a time
  std::mutex m_mutex;
  std::condition_variable_any m_changed_cv;
  std::uint64_t m_changes = 0;  // guarded by m_mutex
  std::uint64_t m_written = 0;  // changes on disk; guarded by m_mutex
  std::jthread m_thread;        // last: stops and joins before the members above go
};

class FakeApiServer;

// Loads `file` into `server`, which has not started yet, and returns the writer that keeps it
// from then on; `server`'s changes reach the writer. A file that cannot be read or restored is
// moved aside and the server starts empty; when it cannot be moved aside, nothing is returned,
// so nothing writes over it. Tells `say` each of these in one line.
std::unique_ptr<StateWriter> attach_state_file(FakeApiServer& server,
                                               const std::filesystem::path& file,
                                               util::Clock& clock,
                                               const std::function<void(std::string)>& say);

}  // namespace lumenwick::test
