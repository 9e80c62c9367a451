#include "shell/plugins/shell_open.hpp"

#include "core/util/process.hpp"
#include "shell/app.hpp"
#include "shell/logging.hpp"
#include "shell/plugins/args.hpp"

namespace lumenwick::shell::plugins {

util::Result<UrlOpener> UrlOpener::compile(const std::string& pattern,
                                           std::chrono::milliseconds time_limit) {
  try {
    return UrlOpener(std::regex(pattern, std::regex::ECMAScript), time_limit);
  } catch (const std::regex_error& error) {
    return std::unexpected(util::Error{"invalid open pattern: " + std::string(error.what())});
  }
}

bool UrlOpener::allowed(std::string_view url) const {
  // The standard matcher recurses per character, so a huge text could exhaust the stack; no
  // link the interface opens comes near this length.
  if (url.size() > kMaxUrlBytes) return false;
  try {
    return std::regex_match(url.begin(), url.end(), m_pattern);
  } catch (const std::regex_error&) {
    return false;
  }
}

util::Result<void> UrlOpener::open(std::string_view url) const {
  const std::string text(url);
  if (!allowed(text)) return std::unexpected(util::Error{"URL not allowed: " + text});
  // The URL alone: xdg-open takes any argument that starts with "-" for an option, and the
  // pattern only admits "https://" and "mailto:" URLs.
  auto ran = util::run_program("xdg-open", {text}, {.time_limit = m_time_limit});
  if (!ran) return std::unexpected(util::Error{"failed to run xdg-open: " + ran.error().text()});
  if (ran->timed_out) {
    return std::unexpected(util::Error{"xdg-open did not finish for " + text});
  }
  if (!ran->status.success()) {
    return std::unexpected(
        util::Error{"xdg-open failed for " + text + " (" + ran->status.text() + ")"});
  }
  return {};
}

namespace {

class ShellOpenPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }

  void setup(App& app) override {
    const auto& plugins = app.context().config.plugins;
    const auto entry = plugins.find("shell");
    std::string pattern;
    if (entry != plugins.end() && entry->second.contains("open") &&
        entry->second["open"].is_string()) {
      pattern = entry->second["open"].get<std::string>();
    }
    // No pattern admits nothing: an empty expression matches only the empty text, which no
    // caller opens.
    auto compiled = UrlOpener::compile(pattern);
    if (!compiled) {
      logging::get("shell::plugin")->error("{}", compiled.error().message);
      compiled = UrlOpener::compile("(?!)");
    }
    m_opener = std::make_shared<const UrlOpener>(std::move(*compiled));
  }

  bool invoke(std::string_view command, ipc::Invoke& call) override {
    if (command != "open") return false;
    auto url = call.arguments().required<Text>("path");
    if (!url) return call.responder.reject(url.error().message), true;
    if (!m_opener) return call.responder.reject("URL not allowed: " + *url), true;
    // Refused at once; only an admitted URL costs a worker.
    if (!m_opener->allowed(*url)) return call.responder.reject("URL not allowed: " + *url), true;
    call.app.spawn([opener = m_opener, url = std::move(*url), responder = call.responder] {
      if (auto opened = opener->open(url); !opened) {
        responder.reject(opened.error().message);
      } else {
        responder.resolve(nullptr);
      }
    });
    return true;
  }

 private:
  std::shared_ptr<const UrlOpener> m_opener;
};

}  // namespace

std::unique_ptr<Plugin> make_shell_open() { return std::make_unique<ShellOpenPlugin>(); }

}  // namespace lumenwick::shell::plugins
