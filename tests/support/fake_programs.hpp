#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace lumenwick::test {

// Whether a fake program acts as a browser on its first argument.
enum class Browse {
  No,
  // GETs the URL following redirects; a page holding a form marked data-fake-autopost has its
  // hidden fields posted to its action, following redirects again. Each final page is kept.
  Follow,
};

// How one fake program answers.
struct FakeBehaviour {
  std::string stdout_text;
  std::string stderr_text;
  int exit_code = 0;
  int signal = 0;          // raised instead of exiting when non-zero
  int sleep_ms = 0;        // before exiting
  int child_sleep_ms = 0;  // a grandchild that keeps stdout and stderr open this long
  Browse browse = Browse::No;
};

// Stand-ins for external programs (notify-send, xdg-open, which …). Each installed name is a
// two-line sh wrapper that execs the fake_program binary, which records its call and then
// behaves as told. The fixture's directory is prepended to PATH for its lifetime.
class FakePrograms {
 public:
  using Behaviour = FakeBehaviour;

  struct Call {
    std::vector<std::string> argv;  // without argv[0]
    std::string cwd;
    std::map<std::string, std::string> env;  // the whole environment of the call
    bool stdin_at_eof = false;
  };

  FakePrograms();
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  void install(const std::string& name, const Behaviour& behaviour = {});
  // Makes the fixture's directory the whole PATH, so an uninstalled name is really not found.
  void isolate_path();
  std::vector<Call> calls(const std::string& name) const;
  // The calls once `count` have been recorded, or what there is after `limit`: for programs
  // started without waiting.
  std::vector<Call> wait_for_calls(
      const std::string& name, std::size_t count = 1,
      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // The last page a browsing program ended on.
  struct Page {
    std::string url;  // where the redirects ended
    long status = 0;  // 0 when the transfer failed
    std::string body;
    std::string error;  // libcurl's text when it failed
  };
  std::vector<Page> pages(const std::string& name) const;
  // The pages once `count` have arrived, or what there is after `limit`: the browser runs
  // detached, after the call that started it has returned.
  std::vector<Page> wait_for_pages(
      const std::string& name, std::size_t count = 1,
      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  const std::filesystem::path& dir() const { return m_dir.path(); }

 private:
  TempDir m_dir;
  std::optional<std::string> m_saved_path;
};

}  // namespace lumenwick::test
