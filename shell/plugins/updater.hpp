#pragma once

// The update facility: asks the update feed whether a newer version exists, downloads it with
// progress messages, checks its signature and puts it in place of the running executable. The
// restart that finishes an update is the process facility's.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/http_client.hpp"
#include "core/util/result.hpp"
#include "shell/plugins/plugin.hpp"

namespace lumenwick::shell::plugins {

// A newer version the feed offers.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::string pub_date;
  std::string url;        // of the new executable
  std::string signature;  // the text of its minisign signature file
};

struct UpdaterOptions {
  std::string endpoint;    // with {{target}}, {{arch}} and {{current_version}}
  std::string public_key;  // Base64 of a minisign public-key file
  std::string current_version;
  std::string target = "linux";
  std::string arch;                  // the processor architecture, as uname names it
  std::filesystem::path executable;  // what an installation replaces
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds check_timeout{30'000};
  // A stalled download ends rather than hanging; a slow one may take as long as it needs.
  util::HttpOptions::LowSpeed download_low_speed{1024, std::chrono::seconds(30)};
  // Progress messages are coalesced to one per this many bytes or this much time.
  std::size_t progress_bytes = 64 * 1024;
  std::chrono::milliseconds progress_interval{100};
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::optional<std::filesystem::path> ca_file;  // tests only
};

// The endpoint with its placeholders filled in.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// The feed's answer: 204, or a version that is not newer than `current_version`, means none;
// 200 carries {"version", "notes"?, "pub_date", "url", "signature"}.
util::Result<std::optional<UpdateRelease>> read_feed(int status, std::string_view body,
                                                     std::string_view current_version);

// {"event": "Started", "data": {"contentLength"}}, {"event": "Progress", "data":
// {"chunkLength"}} and {"event": "Finished"}, in that order.
using UpdateEventSink = std::function<void(nlohmann::json message)>;

// Failures are of the kind the interface sorts them by: Network for no answer, the kind of the
// status for a refusing one, Unverified for a signature, WriteDenied for a file the system
// would not let it write. Their texts start "network error: ", "signature verification failed: ",
// "permission denied: " or "install failed: ".
class Updater {
 public:
  explicit Updater(UpdaterOptions options) : m_options(std::move(options)) {}

  const UpdaterOptions& options() const { return m_options; }

  util::Result<std::optional<UpdateRelease>> check() const;
  // Downloads beside the executable, verifies, then renames over it. "Finished" comes before
  // the verification, so a refusal after it is normal.
  util::Result<void> download_and_install(const UpdateRelease& release,
                                          const UpdateEventSink& on_event) const;

 private:
  UpdaterOptions m_options;
};

// "updater": `check` and `download_and_install` {onEvent, rid}, over the configuration's
// "updater" entry, the package's version and the executable recorded at start.
std::unique_ptr<Plugin> make_updater();

}  // namespace lumenwick::shell::plugins
