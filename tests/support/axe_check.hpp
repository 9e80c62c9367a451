#pragma once

// axe-core's WCAG 2.0/2.1 A and AA rules over what a WebDriver's page shows now, one test failure
// per violation with its rule and each node it found. The pinned script is the one the build
// names in LUMENWICK_AXE_SCRIPT.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/webdriver.hpp"

namespace lumenwick::test {

// The script's text, read once.
inline const std::string& axe_source(const char* path) {
  static const std::string source = [path] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return source;
}

// Injects axe-core where the page has none yet, runs it and fails once per violation; `where`
// names the page in each failure.
inline void expect_no_axe_violations(WebDriver& driver, const char* script_path,
                                     const std::string& where) {
  const std::string& axe = axe_source(script_path);
  ASSERT_FALSE(axe.empty()) << "axe-core not found at " << script_path;
  auto present = driver.execute("return typeof window.axe === 'object';");
  ASSERT_TRUE(present) << present.error().message;
  if (*present != true) {
    auto injected = driver.execute(axe + "\n;return typeof window.axe === 'object';");
    ASSERT_TRUE(injected && *injected == true)
        << (injected ? injected->dump() : injected.error().message);
  }
  auto found = driver.execute_async(
      "const done = arguments[0];"
      "window.axe.run(document, { runOnly: { type: 'tag', values: "
      "  ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }, resultTypes: ['violations'] })"
      "  .then((r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact || '', "
      "    nodes: v.nodes.map((n) => ({ target: n.target.join(' '), "
      "      summary: (n.failureSummary || '').replace(/\\s*\\n\\s*/g, ' / '), "
      "      html: n.html.slice(0, 200) })) }))))"
      "  .catch((e) => done({ error: String(e) }));");
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->is_array()) << found->dump();
  for (const auto& violation : *found) {
    std::string nodes;
    for (const auto& node : violation["nodes"])
      nodes += "\n  " + node["target"].get<std::string>() + "  " + node["html"].get<std::string>() +
               "\n    " + node["summary"].get<std::string>();
    ADD_FAILURE() << "axe " << violation["id"].get<std::string>() << " ("
                  << violation["impact"].get<std::string>() << ") on " << where << ":" << nodes;
  }
}

}  // namespace lumenwick::test
