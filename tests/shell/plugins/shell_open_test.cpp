/*
 * Checks which URLs the opener accepts and what happens when it runs xdg-open. Each opener is
 * compiled from the build settings with a test host and support address, so the production pattern
 * builder is exercised too. One table of URLs feeds both the matching test and the launching test,
 * which keeps the two in agreement. Fake programs stand in for xdg-open and record their
 * arguments.
 */
#include "shell/plugins/shell_open.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shell/config.hpp"
#include "tests/support/fake_programs.hpp"

namespace lumenwick::shell::plugins {
namespace {

using test::FakePrograms;

UrlOpener opener_for(const std::string& host, const std::string& support,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // Starts from the real build settings and replaces the two fields the cases depend on.
  BuildSettings settings = BuildSettings::from_build();
  settings.site_host = host;
  settings.support_address = support;
  auto opener = UrlOpener::compile(open_pattern(settings), limit);
  EXPECT_TRUE(opener.has_value());
  return std::move(*opener);
}

struct UrlCase {
  std::string url;
  bool accepted;
};

// The rows with an X in place of a dot fail if the host's dots are left as wildcards. Those with
// an accepted URL inside a longer one fail if the match is not tied to both ends.
const UrlCase kUrls[] = {
    {"https://site.test/", true},
    {"https://site.test/docs?x=1", true},
    {"https://site.test/a/b#c", true},
    {"mailto:help@site.test", true},
    {"https://site.test", false},
    {"http://site.test/", false},
    {"https://site.test.evil.test/", false},
    {"https://xsite.test/", false},
    {"https://siteXtest/", false},
    {"mailto:help@site.test?subject=x", false},
    {"mailto:other@site.test", false},
    {"mailto:help@siteXtest", false},
    {"https://evil.test/?mailto:help@site.test", false},
    {"https://evil.test/?https://site.test/", false},
    {" https://site.test/", false},
    {"-https://site.test/", false},
    {"", false},
};

TEST(shell_open, WholeUrlMustMatch) {
  const UrlOpener opener = opener_for("site.test", "help@site.test");
  for (const auto& c : kUrls) EXPECT_EQ(opener.allowed(c.url), c.accepted) << c.url;
}

TEST(shell_open, HugeUrlIsRefusedWithoutMatching) {
  const UrlOpener opener = opener_for("site.test", "help@site.test");
  // The prefix is 18 bytes long, so this URL is exactly kMaxUrlBytes: the limit itself is still
  // accepted.
  EXPECT_TRUE(
      opener.allowed("https://site.test/" + std::string(UrlOpener::kMaxUrlBytes - 18, 'a')));
  EXPECT_FALSE(opener.allowed("https://site.test/" + std::string(1'000'000, 'a')));
}

TEST(shell_open, AcceptedUrlsRunXdgOpenWithTheUrlAlone) {
  FakePrograms fakes;
  fakes.install("xdg-open");
  const UrlOpener opener = opener_for("site.test", "help@site.test");
  // Collects accepted URLs only, in table order. Comparing it with the recorded calls also shows
  // that a refused URL started nothing.
  std::vector<std::vector<std::string>> expected;
  for (const auto& c : kUrls) {
    const auto opened = opener.open(c.url);
    if (c.accepted) {
      EXPECT_TRUE(opened.has_value()) << c.url << ": " << opened.error().message;
      expected.push_back({c.url});
    } else {
      ASSERT_FALSE(opened.has_value()) << c.url;
      EXPECT_EQ(opened.error().message, "URL not allowed: " + c.url);
    }
  }
  std::vector<std::vector<std::string>> seen;
  for (const auto& call : fakes.calls("xdg-open")) seen.push_back(call.argv);
  EXPECT_EQ(seen, expected);
}

TEST(shell_open, FailuresOfXdgOpenAreErrors) {
  struct Case {
    const char* name;
    bool installed;
    test::FakeBehaviour behaviour;
    std::string error_start;
    std::chrono::milliseconds limit;
  };
  // A program that ends by itself gets a limit a loaded machine cannot hit.
  constexpr std::chrono::milliseconds kGenerous{10'000};
  const Case cases[] = {
      {"missing", false, {}, "failed to run xdg-open: ", kGenerous},
      {"exit code",
       true,
       {.exit_code = 4},
       "xdg-open failed for https://site.test/ (exit status: 4)",
       kGenerous},
      {"hangs",
       true,
       {.sleep_ms = 5000},
       "xdg-open did not finish for https://site.test/",
       std::chrono::milliseconds(500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrograms fakes;
    fakes.isolate_path();
    if (c.installed) fakes.install("xdg-open", c.behaviour);
    const UrlOpener opener = opener_for("site.test", "help@site.test", c.limit);
    const auto started = std::chrono::steady_clock::now();
    const auto opened = opener.open("https://site.test/");
    // The hanging program sleeps 5 s with a limit of 500 ms, so the call must return within 3.5 s.
    // Waiting for the program to finish would break that.
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + std::chrono::seconds(3));
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().message.starts_with(c.error_start)) << opened.error().message;
  }
}

// A pattern that does not compile comes back as an error value, not as an exception.
TEST(shell_open, BadPatternIsAnError) {
  const auto opener = UrlOpener::compile("(unclosed");
  ASSERT_FALSE(opener.has_value());
  EXPECT_TRUE(opener.error().message.starts_with("invalid open pattern: "));
}

}  // namespace
}  // namespace lumenwick::shell::plugins
