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
                          {"background", "rgb(255, 248, 240)"},
                          {"fonts", json::array({"nunito-latin-wght-normal"})}}));
}

}  // namespace
}  // namespace lumenwick::test::e2e
