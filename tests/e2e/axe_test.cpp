// The pinned axe-core run inside the real program's main window on Today, once signed in: the
// page harness checks every page in a browser of ours, this checks the page users get, in the
// program's own web view with its settings and policy.

#include <chrono>
#include <string>

#include "tests/e2e/e2e.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(Axe, TodayInTheProgramHasNoWcagViolations) {
  FakeApiServer server;
  ASSERT_TRUE(server.start());
  use_api_server(server.base_url());
  FakePrograms programs;
  programs.install("xdg-open", {.browse = Browse::Follow});
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  sign_in_with_a_new_key(*driver);
  if (HasFatalFailure()) return;

  auto today = driver->wait_for(
      "return location.pathname.startsWith('/today') && "
      "  !!document.querySelector('#main-content h2, #main-content section') || null;",
      30s);
  ASSERT_TRUE(today && *today == true) << current_view(*driver);

  const std::string axe = read_file(LUMENWICK_AXE_SCRIPT);
  ASSERT_FALSE(axe.empty()) << "axe-core not found at " << LUMENWICK_AXE_SCRIPT;
  auto injected = driver->execute(axe + "\n;return typeof window.axe === 'object';");
  ASSERT_TRUE(injected && *injected == true)
      << (injected ? injected->dump() : injected.error().message);
  auto found = driver->execute_async(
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
                  << violation["impact"].get<std::string>() << ") on Today:" << nodes;
  }
}

}  // namespace
}  // namespace lumenwick::test::e2e
