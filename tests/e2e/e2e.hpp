#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tests/support/webdriver.hpp"

// Helpers of the end-to-end tests; every test runs inside isolate.sh.
namespace lumenwick::test::e2e {

// A driver session with `binary`, or a test failure.
inline std::unique_ptr<WebDriver> start(
    const char* binary, std::chrono::milliseconds page_load_timeout = std::chrono::seconds(30)) {
  auto driver = WebDriver::start({.binary = binary, .page_load_timeout = page_load_timeout});
  if (!driver) {
    ADD_FAILURE() << driver.error().message;
    return nullptr;
  }
  return std::move(*driver);
}

// One call through the page's bridge: {"ok": value} or {"err": rejection}.
inline nlohmann::json invoke(WebDriver& driver, std::string_view command,
                             nlohmann::json args = nlohmann::json::object()) {
  auto answer = driver.execute_async(
      "const [cmd, args, done] = arguments;"
      "window.__LUMENWICK_IPC__.invoke(cmd, args).then("
      "  (value) => done({ok: value === undefined ? null : value}),"
      "  (error) => done({err: error}));",
      nlohmann::json::array({command, std::move(args)}));
  if (!answer) return {{"driver_error", answer.error().message}};
  return *answer;
}

inline nlohmann::json ok(nlohmann::json value) { return {{"ok", std::move(value)}}; }
inline nlohmann::json err(std::string text) { return {{"err", std::move(text)}}; }

}  // namespace lumenwick::test::e2e
