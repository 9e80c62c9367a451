// The interface's first frame: the stylesheet loads without blocking it, yet once it has loaded
// it applies and the interface shows; only the face the first screen uses is preloaded.

#include <string>

#include "tests/e2e/e2e.hpp"

namespace lumenwick::test::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(FirstFrame, StylesheetAppliesAndOnlyTheFirstScreenFaceIsPreloaded) {
  auto driver = start_desktop();
  ASSERT_TRUE(driver);
  // The page's own rule (a transition on the body) proves the sheet itself applies.
  auto styled = driver->wait_for(
      "return document.documentElement.hasAttribute('data-styled') &&"
      "  getComputedStyle(document.body).transitionDuration !== '0s' ? true : null;",
      20s);
  ASSERT_TRUE(styled) << styled.error().message;
  // "Auto" shows dark from 18:00 to 06:00 by the wall clock, and the body fades into it: read the
  // page once the background is the one the shown theme's sheet gives.
  auto settled = driver->wait_for(
      "const dark = document.documentElement.classList.contains('dark');"
      "return getComputedStyle(document.body).backgroundColor ==="
      "  (dark ? 'rgb(23, 19, 13)' : 'rgb(255, 248, 240)') ? (dark ? 'dark' : 'light') : null;",
      20s);
  ASSERT_TRUE(settled) << settled.error().message;
  const std::string background = *settled == "dark" ? "rgb(23, 19, 13)" : "rgb(255, 248, 240)";
  auto state = driver->execute(
      "return {"
      "  sheets: [...new Set([...document.querySelectorAll('link[rel=stylesheet]')].map((l) => "
      "l.media))],"
      "  visibility: getComputedStyle(document.body.firstElementChild).visibility,"
      "  background: getComputedStyle(document.body).backgroundColor,"
      "  fonts: [...document.querySelectorAll('link[rel=preload][as=font]')]"
      "    .map((l) => l.getAttribute('href').split('/').pop().replace(/\\.[^.]+\\.woff2$/, ''))"
      "};");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(*state, (json{{"sheets", json::array({"all"})},
                          {"visibility", "visible"},
                          {"background", background},
                          {"fonts", json::array({"nunito-latin-wght-normal"})}}));
}

}  // namespace
}  // namespace lumenwick::test::e2e
