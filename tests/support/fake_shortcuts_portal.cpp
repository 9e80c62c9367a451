/*
 * Turns the options into command-line flags for the Python portal script, starts it through the
 * base class, and later drives it by writing command lines to it.
 */
#include "tests/support/fake_shortcuts_portal.hpp"

namespace lumenwick::test {

std::expected<std::unique_ptr<FakeShortcutsPortal>, std::string> FakeShortcutsPortal::start(
    Options options) {
  std::vector<std::string> args;
  if (options.private_bus) args.emplace_back("--private-bus");
  // The flag is repeated for each id: {"a", "b"} becomes --decline a --decline b.
  for (const auto& id : options.decline) args.insert(args.end(), {"--decline", id});
  if (options.cancel) args.emplace_back("--cancel");
  if (options.without_shortcuts) args.emplace_back("--without-shortcuts");
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<FakeShortcutsPortal> started(new FakeShortcutsPortal());
  // run() returns a text when starting failed; the half-started object is then destroyed on
  // return.
  if (auto failed = started->run("fake_shortcuts_portal.py", args, "portal"))
    return std::unexpected(*failed);
  return started;
}

bool FakeShortcutsPortal::activate(std::string_view id) {
  return activate_back_to_back({std::string(id)});
}

bool FakeShortcutsPortal::activate_back_to_back(const std::vector<std::string>& ids) {
  std::string lines;
  for (const auto& id : ids) lines += "activate " + id + "\n";
  return write_lines(lines);
}

}  // namespace lumenwick::test
