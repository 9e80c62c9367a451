/*
 * Checks how a request path becomes a served file: the decoding, the fallbacks that end at
 * index.html, and the type, policy and bytes of the answer. Rows of a table go through
 * expect_resolves, which calls resolve() with a fresh CapturedLog, compares the body with the file
 * on disk and matches each miss with its log line. Tables made by hand then bring about the
 * failures, and the last test calls decode_request_path alone.
 */
#include "shell/assets/resolve.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "embedded_assets/e2e_site.hpp"
#include "embedded_assets/ui.hpp"
#include "tests/shell/folder.hpp"

namespace lumenwick::shell::assets {
namespace {

using test::read_bytes;

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";

// A logger of resolve()'s records, at debug level.
class CapturedLog {
 public:
  CapturedLog()
      : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)),
        m_logger("shell::assets", m_sink) {
    // Level and text only, so that a line has no time in it and can be compared whole.
    m_sink->set_pattern("%l %v");
    // A logger starts at info level, which would drop the misses, logged at debug.
    m_logger.set_level(spdlog::level::debug);
  }
  spdlog::logger& logger() { return m_logger; }
  std::vector<std::string> lines() const {
    std::vector<std::string> lines = m_sink->last_formatted();
    for (std::string& line : lines) {
      if (line.ends_with('\n')) line.pop_back();
    }
    return lines;
  }

 private:
  // Declared before the logger, whose construction takes the sink.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
  spdlog::logger m_logger;
};

struct ResolveCase {
  std::string_view request;
  std::string_view served;  // table path
  std::string_view mime;
  bool csp;
  // How many names are tried in vain before the served one.
  std::size_t misses;
};

void expect_resolves(const EmbeddedAssets& assets, const std::filesystem::path& root,
                     const ResolveCase& c) {
  SCOPED_TRACE(c.request);
  CapturedLog log;
  const auto resolved = resolve(assets, kPolicy, c.request, log.logger());
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  EXPECT_EQ(resolved->path, c.served);
  // The leading slash has to go: joined with an absolute path, root would be discarded.
  EXPECT_EQ(resolved->body, read_bytes(root / std::string(c.served.substr(1))));
  EXPECT_EQ(resolved->mime, c.mime);
  EXPECT_EQ(resolved->csp.has_value(), c.csp);
  EXPECT_EQ(resolved->misses.size(), c.misses);
  const auto lines = log.lines();
  EXPECT_EQ(lines.size(), c.misses);
  // Stops at the shorter list, so a wrong count fails above without a read past the end here.
  for (std::size_t i = 0; i < std::min(lines.size(), resolved->misses.size()); ++i) {
    const Miss& miss = resolved->misses[i];
    EXPECT_EQ(lines[i], "debug asset " + miss.path + " not found; trying " + miss.next);
  }
}

TEST(assets, ResolvesRequestsOfTheInterface) {
  // "/" already names index.html after decoding; what matters is the document it gets.
  const std::array<ResolveCase, 8> cases = {{
      {"/", "/index.html", "text/html", true, 0},
      {"/index.html", "/index.html", "text/html", true, 0},
      {"/today", "/index.html", "text/html", true, 3},
      {"/quick-access", "/index.html", "text/html", true, 3},
      {"/_app/version.json", "/_app/version.json", "application/json", false, 0},
      // A missing script gets the document, as HTML, so the module fails without a word.
      {"/nope.js", "/index.html", "text/html", true, 3},
      {"/%69ndex.html", "/index.html", "text/html", true, 0},
      {"", "/index.html", "text/html", true, 0},
  }};
  for (const ResolveCase& c : cases) expect_resolves(embedded_ui(), LUMENWICK_UI_BUILD_DIR, c);
}

TEST(assets, ResolvesEveryStepOfTheChainAndEveryType) {
  // The first rows stop at each step in turn: about.html after one miss, docs/index.html after
  // two.
  const std::array<ResolveCase, 8> cases = {{
      {"/about", "/about.html", "text/html", true, 1},
      {"/docs", "/docs/index.html", "text/html", true, 2},
      {"/docs/", "/index.html", "text/html", true, 3},  // "docs//index.html" is no file
      {"/lib/answer.js", "/lib/answer.js", "text/javascript", false, 0},
      {"/style.css", "/style.css", "text/css", false, 0},
      {"/data.json", "/data.json", "application/json", false, 0},
      {"/fonts/probe.woff2", "/fonts/probe.woff2", "font/woff2", false, 0},
      {"/fonts/probe%2Ewoff2", "/fonts/probe.woff2", "font/woff2", false, 0},
  }};
  for (const ResolveCase& c : cases) {
    expect_resolves(embedded_e2e_site(), LUMENWICK_FIXTURE_SITE_DIR, c);
  }
}

TEST(assets, Woff2IsServedByteForByteAlthoughItsStoredFormIsLarger) {
  const EmbeddedAssets& site = embedded_e2e_site();
  const FileEntry* probe = site.files.find("/fonts/probe.woff2");
  ASSERT_NE(probe, nullptr);
  // Guards the case itself: were the probe to shrink when stored, a stored form larger than the
  // file would no longer be tested.
  EXPECT_GT(probe->stored_size, probe->original_size);

  const std::array<std::pair<const EmbeddedAssets*, std::filesystem::path>, 2> tables = {{
      {&embedded_ui(), LUMENWICK_UI_BUILD_DIR},
      {&site, LUMENWICK_FIXTURE_SITE_DIR},
  }};
  for (const auto& [assets, root] : tables) {
    for (const FileEntry& entry : assets->files.entries) {
      if (!entry.path.ends_with(".woff2")) continue;
      SCOPED_TRACE(entry.path);
      const auto resolved = resolve(*assets, kPolicy, entry.path, test::quiet_log());
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(resolved->mime, "font/woff2");
      EXPECT_EQ(resolved->body, read_bytes(root / std::string(entry.path.substr(1))));
    }
  }
}

TEST(assets, FinalMissIsAnErrorLoggedAtErrorLevel) {
  // With no entries even index.html is missing, the only way for the chain to end in an error.
  const EmbeddedAssets empty{};
  CapturedLog log;
  const auto resolved = resolve(empty, kPolicy, "/today", log.logger());
  ASSERT_FALSE(resolved.has_value());
  // The error names the path first asked for, decoded and without its slash, not the last name
  // tried.
  EXPECT_EQ(resolved.error().message, "asset not found: today");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);  // three misses, then the failure
  EXPECT_EQ(lines.back(), "error asset not found: today");
}

TEST(assets, CorruptStoredBytesAreAnErrorNotGarbage) {
  static constexpr std::array<std::uint8_t, 4> kGarbage = {0xff, 0xff, 0xff, 0xff};
  // The entry claims 4 stored bytes, as many as kGarbage has, and 10 once unpacked. The lookup
  // thus succeeds and the failure comes from the unpacking, with a message unlike that of a
  // missing file.
  static constexpr std::array<FileEntry, 1> kEntries = {{{"/index.html", 0, 4, 10}}};
  const EmbeddedAssets broken{.files = {.data = kGarbage.data(), .entries = kEntries}};
  const auto resolved = resolve(broken, kPolicy, "/", test::quiet_log());
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error().message, "embedded file /index.html is corrupt");
}

TEST(assets, DecodesRequestPaths) {
  // One leading slash is dropped, and an empty rest means index.html. Bytes that are not UTF-8
  // turn into U+FFFD, written EF BF BD: ED A0 80 gives three of them and C0 AF two, but the
  // cut-off E2 82 only one.
  const std::array<std::pair<std::string_view, std::string_view>, 12> cases = {{
      {"", "index.html"},
      {"/", "index.html"},
      {"/%69ndex.html", "index.html"},
      {"//twice", "/twice"},
      {"/a%20b", "a b"},
      {"/%zz%4", "%zz%4"},  // invalid escapes stay as they are
      {"/%C3%A9", "\xC3\xA9"},
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"/%FF", "\xEF\xBF\xBD"},
      {"/%E2%82x", "\xEF\xBF\xBDx"},  // a truncated sequence is one replacement
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no surrogates in UTF-8
      {"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // nor overlong forms
  }};
  for (const auto& [raw, decoded] : cases) EXPECT_EQ(decode_request_path(raw), decoded) << raw;
}

}  // namespace
}  // namespace lumenwick::shell::assets
