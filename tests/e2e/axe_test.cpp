// The pinned axe-core run inside the real program's main window on Today, once signed in: the
// page harness checks every page in a browser of ours, this checks the page users get, in the
// program's own web view with its settings and policy.

#include <chrono>
#include <string>

#include "tests/e2e/e2e.hpp"
#include "tests/support/axe_check.hpp"
#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;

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

  expect_no_axe_violations(*driver, LUMENWICK_AXE_SCRIPT, "Today");
}

}  // namespace
}  // namespace lumenwick::test::e2e
