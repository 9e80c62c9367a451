/*
 * Turns an update feed's answer into an optional newer release, and a release into a replaced
 * executable, then exposes both steps to the page as plugin commands. The feed side is a chain of
 * small functions: fill the endpoint, fetch it, validate the JSON, compare versions. The download
 * streams each body piece straight into a staged file while progress goes out through an event
 * sink; verification and installation follow once the transfer has ended. The two commands are
 * linked by a resource id: a check stores the release it found, and an installation looks it up
 * again. Both do their network work in spawned tasks that share one immutable updater, created
 * during setup.
 */
#include "shell/plugins/updater.hpp"

#include <sys/utsname.h>

#include <charconv>

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/ipc/channel.hpp"
#include "shell/logging.hpp"
#include "shell/plugins/args.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/update_package.hpp"

namespace lumenwick::shell::plugins {
namespace {

using nlohmann::json;

// Prefers the transport's own detail and falls back to the general text when there is none;
// everything but the message comes from to_error().
util::Error network_error(const util::HttpError& error) {
  return error.to_error().with_message("network error: " +
                                       (error.detail.empty() ? error.text() : error.detail));
}

// The server answered, but not with what was asked for: the kind of its status.
util::Error status_error(int status, std::string_view what) {
  // `what` is appended directly after the number, so it brings its own leading space: 404 with "
  // for the package" reads "the update server answered 404 for the package".
  return util::Error{
      "network error: the update server answered " + std::to_string(status) + std::string(what),
      util::kind_of_status(status), status};
}

util::Error feed_error(std::string_view what) {
  return util::Error{"invalid update feed: " + std::string(what)};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains `from` is
  // not expanded again. With "{{arch}}" at offset 10 replaced by "x86_64", the next search starts
  // at 16.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Yields nothing for a missing or unusable header; the download then goes on and its total is
// reported as null.
std::optional<std::uint64_t> content_length(const util::HttpHeaders& headers) {
  const auto text = headers.find("Content-Length");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars stops at the first non-digit without an error, so the end pointer must be checked
  // too: "120x" parses as 120 but leaves "x" and is refused. A number beyond 64 bits sets the
  // error code.
  if (text->empty() || error != std::errc{} || end != text->data() + text->size()) {
    return std::nullopt;
  }
  return value;
}

// Sums body pieces into Progress messages of at least `progress_bytes`, or whatever arrived
// within `progress_interval`, so a fast download does not flood the page.
class ProgressCoalescer {
 public:
  // Keeps references to the options and the sink, so both must outlive this object. The interval
  // counts from construction, so time spent connecting counts towards it and the first piece may
  // be reported at once.
  ProgressCoalescer(const UpdaterOptions& options, const UpdateEventSink& sink)
      : m_options(options), m_sink(sink), m_last(options.now()) {}

  void add(std::size_t bytes) {
    m_pending += bytes;
    const auto now = m_options.now();
    // With the default limit of 65536 bytes, four pieces of 16384 arriving within the interval
    // produce one message of 65536. The time limit is tested only when a piece arrives; no timer
    // runs behind it.
    if (m_pending >= m_options.progress_bytes || now - m_last >= m_options.progress_interval) {
      flush(now);
    }
  }

  // Sends the remainder below both limits. Without it the chunk lengths would add up to less than
  // the bytes received.
  void finish() { flush(m_options.now()); }

 private:
  void flush(std::chrono::steady_clock::time_point now) {
    m_last = now;
    // Nothing pending sends nothing, so finishing right after a flush, or after an empty body,
    // adds no message with a zero length.
    if (m_pending == 0) return;
    m_sink(json{{"event", "Progress"}, {"data", {{"chunkLength", m_pending}}}});
    m_pending = 0;
  }

  const UpdaterOptions& m_options;
  const UpdateEventSink& m_sink;
  std::chrono::steady_clock::time_point m_last;
  std::uint64_t m_pending = 0;
};

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string url = replace_all(std::string(endpoint), "{{target}}", target);
  url = replace_all(std::move(url), "{{arch}}", arch);
  return replace_all(std::move(url), "{{current_version}}", current_version);
}

util::Result<std::optional<UpdateRelease>> read_feed(int status, std::string_view body,
                                                     std::string_view current_version) {
  // Must precede the check for 200: 204 is a valid "no update", while any other status, even
  // another 2xx, is an error here.
  if (status == 204) return std::nullopt;
  if (status != 200) {
    return std::unexpected(status_error(status, ""));
  }
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so fails the next check.
  const json feed = json::parse(body, nullptr, false);
  if (!feed.is_object()) return std::unexpected(feed_error("not a JSON object"));
  // Returns a pointer into `feed`, or null when the member is missing or not a string; the caller
  // copies the text while `feed` is alive.
  const auto text = [&](const char* key) -> const std::string* {
    const auto found = feed.find(key);
    return found != feed.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                     : nullptr;
  };
  UpdateRelease release;
  // The required members are checked before the versions are compared, so an incomplete feed is an
  // error even when it offers nothing newer.
  for (auto [key, field] :
       {std::pair{"version", &release.version}, std::pair{"pub_date", &release.pub_date},
        std::pair{"url", &release.url}, std::pair{"signature", &release.signature}}) {
    const std::string* value = text(key);
    if (!value) return std::unexpected(feed_error(std::string("no text \"") + key + "\""));
    *field = *value;
  }
  // An absent member and an explicit null both leave the notes unset; any other type than text is
  // an error.
  if (const auto notes = feed.find("notes"); notes != feed.end() && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected(feed_error("\"notes\" is not a text"));
    release.notes = notes->get<std::string>();
  }

  // An unreadable offered version is reported as the feed's fault, whereas a failure to parse the
  // running version is passed on as it is.
  auto offered = parse_semver(release.version);
  if (!offered) return std::unexpected(feed_error(offered.error().message));
  LW_TRY_ASSIGN(auto running, parse_semver(current_version));
  // Equal counts as not newer: 1.4.0 offered to a running 1.4.0 gives no release, and an older
  // offer never causes a downgrade.
  if (compare_precedence(*offered, running) <= 0) return std::nullopt;
  return release;
}

util::Result<std::optional<UpdateRelease>> Updater::check() const {
  // The whole exchange is bounded by a total timeout, unlike the download, which is limited only
  // by connection time and minimum speed.
  const util::HttpClient client({
      .total_timeout = m_options.check_timeout,
      .connect_timeout = m_options.connect_timeout,
      .ca_file = m_options.ca_file,
  });
  const std::string url = fill_endpoint(m_options.endpoint, m_options.target, m_options.arch,
                                        m_options.current_version);
  auto response = client.send({.method = util::HttpMethod::Get, .url = url});
  if (!response) return std::unexpected(network_error(response.error()));
  return read_feed(response->status, response->body, m_options.current_version);
}

util::Result<void> Updater::download_and_install(const UpdateRelease& release,
                                                 const UpdateEventSink& on_event) const {
  // The key before the download: a build with a broken key must not fetch anything.
  // Its errors are already of kind Unverified.
  LW_TRY_ASSIGN(auto key, parse_minisign_key(m_options.public_key));
  // Staged first: with no room for the new file there is no point in downloading it.
  LW_TRY_ASSIGN(auto staged, StagedExecutable::create(m_options.executable));

  const util::HttpClient client({
      .connect_timeout = m_options.connect_timeout,
      .ca_file = m_options.ca_file,
      .low_speed = m_options.download_low_speed,
  });
  // Declared before the handler, as are `staged` and `stopped`, because its callbacks capture them
  // by reference while the transfer runs.
  ProgressCoalescer progress(m_options, on_event);
  // Why a handler abandoned the transfer; libcurl only reports that it was abandoned.
  std::optional<util::Error> stopped;
  const util::HttpStreamHandler handler{
      .on_head =
          [&](const util::HttpResponse& head) {
            // Refused before any body piece is staged, so an error page is never written as a
            // package and no "Started" is sent for it.
            if (head.status < 200 || head.status > 299) {
              stopped = status_error(head.status, " for the package");
              return false;
            }
            const auto length = content_length(head.headers);
            on_event(json{{"event", "Started"},
                          {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
            return true;
          },
      .on_body =
          [&](std::string_view piece) {
            // Written before it is counted, so progress covers only bytes that reached the staged
            // file.
            if (auto written = staged.append(piece); !written) {
              stopped = written.error();
              return false;
            }
            progress.add(piece.size());
            return true;
          },
  };
  auto response = client.stream({.method = util::HttpMethod::Get, .url = release.url}, handler);
  // Tested before the response: an abandoned transfer also comes back as a failure, and reporting
  // that one would hide the real reason, such as a full disk, behind a network error.
  if (stopped) return std::unexpected(*stopped);
  if (!response) return std::unexpected(network_error(response.error()));
  // Flushes the last progress before "Finished", so the page has the full byte count when that
  // event arrives.
  progress.finish();
  on_event(json{{"event", "Finished"}});

  // Must come after the last append and before install(), which requires it. On failure the
  // function returns here, and destroying `staged` removes the temporary file.
  LW_TRY(staged.verify(key, release.signature));
  return staged.install();
}

namespace {

// A found update, until the page installs it.
struct PendingUpdate final : Resource {
  explicit PendingUpdate(UpdateRelease found) : release(std::move(found)) {}
  UpdateRelease release;
};

// The name fills the endpoint's architecture placeholder, for example "x86_64"; a failing call
// gives "unknown" rather than stopping setup.
std::string machine_name() {
  utsname names{};
  return uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
}

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  // Must run before the first command, since both commands use the updater built here. Missing or
  // wrongly typed settings are skipped without an error and leave the option at its default.
  void setup(App& app) override {
    const auto& plugins = app.context().config.plugins;
    UpdaterOptions options;
    if (const auto entry = plugins.find("updater"); entry != plugins.end()) {
      const json& settings = entry->second;
      // Only the first endpoint of the list is used; later ones are not tried as alternatives.
      if (const auto endpoints = settings.find("endpoints");
          endpoints != settings.end() && endpoints->is_array() && !endpoints->empty() &&
          endpoints->front().is_string()) {
        options.endpoint = endpoints->front().get<std::string>();
      }
      if (const auto key = settings.find("pubkey"); key != settings.end() && key->is_string()) {
        options.public_key = key->get<std::string>();
      }
    }
    options.current_version = to_string(app.context().package.version);
    options.arch = machine_name();
    options.executable = recorded_executable();
    m_updater = std::make_shared<const Updater>(std::move(options));
  }

  // True means only that the command name was recognised. The outcome, including a failure,
  // reaches the page later through the responder.
  bool invoke(std::string_view command, ipc::Invoke& call) override {
    if (command == "check") {
      check(call);
    } else if (command == "download_and_install") {
      download_and_install(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  void check(ipc::Invoke& call) {
    App& app = call.app;
    // The task may outlive `call`, so it takes copies of the responder and the shared updater and
    // keeps only a reference to the application.
    app.spawn([&app, updater = m_updater, responder = call.responder] {
      auto found = updater->check();
      if (!found) {
        responder.reject(std::move(found.error()));
        return;
      }
      // Two levels: the outer result tells whether the check worked, the inner optional whether it
      // found something. No update resolves with null and is not an error.
      if (!*found) {
        responder.resolve(nullptr);
        return;
      }
      const UpdateRelease& release = **found;
      // Member order as the page reads it; body only when the feed had notes.
      std::string record = "{\"version\":" + json(release.version).dump();
      if (release.notes) record += ",\"body\":" + json(*release.notes).dump();
      record += ",\"currentVersion\":" + json(updater->options().current_version).dump() +
                ",\"date\":" + json(release.pub_date).dump();
      // Stored before the answer is sent, so the id is already valid when the page receives it.
      const std::uint32_t rid = app.resources().add(std::make_shared<PendingUpdate>(release));
      record += ",\"rid\":" + std::to_string(rid) + "}";
      responder.resolve_json(std::move(record));
    });
  }

  // Arguments are checked before the task is spawned, so a bad channel, id or resource is rejected
  // without any download.
  void download_and_install(ipc::Invoke& call) {
    auto channel = ipc::Channel::from_arg(call, "onEvent");
    if (!channel) {
      call.responder.reject(channel.error().message);
      return;
    }
    auto rid = call.arguments().required<Id>("rid");
    if (!rid) {
      call.responder.reject(rid.error().message);
      return;
    }
    // The shared pointer moves into the task and keeps the release alive for the whole download,
    // whatever happens to the resource table meanwhile.
    auto pending = call.app.resources().get<PendingUpdate>(*rid);
    if (!pending) {
      call.responder.reject("no update with resource id " + std::to_string(*rid));
      return;
    }
    call.app.spawn([updater = m_updater, pending = std::move(pending),
                    channel = std::move(*channel), responder = call.responder] {
      // The sink borrows the task's channel, which is sound because events are sent only while
      // this call runs.
      auto installed = updater->download_and_install(
          pending->release, [&channel](json message) { channel.send(std::move(message)); });
      // Closed on success and failure alike, and before the responder settles, so no event follows
      // the final answer.
      channel.close();
      if (!installed) {
        // Logged before the rejection, which moves the error away and its message with it.
        logging::get("shell::plugin")
            ->error("update to {} failed: {}", pending->release.version, installed.error().message);
        responder.reject(std::move(installed.error()));
        return;
      }
      logging::get("shell::plugin")->info("update to {} installed", pending->release.version);
      responder.resolve(nullptr);
    });
  }

  std::shared_ptr<const Updater> m_updater;
};

}  // namespace

std::unique_ptr<Plugin> make_updater() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace lumenwick::shell::plugins
