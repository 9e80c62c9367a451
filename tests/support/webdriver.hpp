#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace lumenwick::test {

struct WebDriverOptions {
  // The program WebKitWebDriver starts and attaches to, and its arguments.
  std::filesystem::path binary;
  std::vector<std::string> args = {"--automation"};
  // Session creation hangs when the program does not take part in automation: bound it.
  std::chrono::milliseconds session_timeout = std::chrono::seconds(60);
  // Limit of one asynchronous script.
  std::chrono::milliseconds script_timeout = std::chrono::seconds(30);
  // Limit of a navigation; one that the program refuses only ever ends by this.
  std::chrono::milliseconds page_load_timeout = std::chrono::seconds(30);
};

// A W3C WebDriver client over libcurl that runs WebKitWebDriver on a free local port and keeps
// one session with our program. The session and the driver end with the object.
class WebDriver {
 public:
  static util::Result<std::unique_ptr<WebDriver>> start(const WebDriverOptions& options);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Runs a function body in the current window's page; `return` gives the value.
  util::Result<nlohmann::json> execute(std::string_view script,
                                       nlohmann::json args = nlohmann::json::array());
  // The body ends by calling its last argument with the value.
  util::Result<nlohmann::json> execute_async(std::string_view script,
                                             nlohmann::json args = nlohmann::json::array());
  // Runs `script` (a sync body) until it returns a truthy value; an error naming the last value
  // or error seen when `timeout` passes first.
  util::Result<nlohmann::json> wait_for(
      std::string_view script, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  util::Result<void> navigate(const std::string& url);
  util::Result<std::string> current_url();
  util::Result<std::vector<std::string>> window_handles();
  util::Result<void> switch_to_window(const std::string& handle);
  // Switches to the window whose bridge label is `label`.
  util::Result<void> switch_to_label(std::string_view label);
  // Scripts then run in the current document's child frame `index` (in window.frames order),
  // or again in the window's top document.
  util::Result<void> switch_to_frame(int index);
  util::Result<void> switch_to_top_frame();

  // The current window's visible page as PNG bytes.
  util::Result<std::string> screenshot();
  // Resizes the current window; its outer size, frame and toolbars included.
  util::Result<void> set_window_size(int width, int height);
  // Presses and releases each key in turn (WebDriver key values, e.g. "\uE004" for Tab), with
  // `modifier` held throughout when given.
  util::Result<void> press_keys(const std::vector<std::string>& keys,
                                std::optional<std::string> modifier = std::nullopt);

  // Ends the session (the driver then stops the program) and the driver; idempotent.
  void stop();

 private:
  static util::Result<std::unique_ptr<WebDriver>> start_once(const WebDriverOptions& options);
  WebDriver() = default;
  util::Result<nlohmann::json> request(const char* method, const std::string& path,
                                       const nlohmann::json* body,
                                       std::chrono::milliseconds timeout);
  util::Result<nlohmann::json> session_request(const char* method, const std::string& path,
                                               const nlohmann::json* body);

  pid_t m_driver = -1;
  int m_port = 0;
  std::string m_session;
  std::chrono::milliseconds m_script_timeout{0};
  std::chrono::milliseconds m_page_load_timeout{0};
};

}  // namespace lumenwick::test
