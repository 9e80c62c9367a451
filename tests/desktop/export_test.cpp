// export_save_file through the production registry, with a save dialog that answers as scripted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/database/db_fixture.hpp"
#include "tests/desktop/command_harness.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;
using shell::plugins::SavePath;

// Answers every dialog with one scripted choice and records what it was asked.
class ScriptedSaveDialog final : public shell::plugins::SaveFileDialog {
 public:
  // The command is expected to ask from a thread other than the GUI thread, so script and records
  // are shared between threads and each access takes the mutex. The choice is copied out, not used
  // up: it answers later dialogs too until choose() replaces it.
  std::optional<SavePath> ask_save_path(shell::AppHandle& app, std::string_view name) override {
    std::lock_guard lock(m_mutex);
    m_asked.emplace_back(name);
    m_on_gui_thread = app.on_main_thread();
    return m_choice;
  }

  void choose(std::optional<SavePath> choice) {
    std::lock_guard lock(m_mutex);
    m_choice = std::move(choice);
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }
  bool asked_on_gui_thread() {
    std::lock_guard lock(m_mutex);
    return m_on_gui_thread;
  }

 private:
  std::mutex m_mutex;
  // Empty stands for a cancelled dialog, an error for a pick that gives no local path, a value for
  // the file to write.
  std::optional<SavePath> m_choice;
  std::vector<std::string> m_asked;
  bool m_on_gui_thread = false;
};

class export_save : public ::testing::Test {
 protected:
  // Only the dialog is swapped; the other services stay as production makes them, over this
  // fixture's own store.
  desktop::CommandServices services() {
    auto chosen = desktop::production_command_services(m_env.store());
    chosen.save_dialog = m_dialog;
    return chosen;
  }

  CommandReply save(const std::string& name, const std::string& content) {
    return m_harness.call("export_save_file", json{{"suggestedName", name}, {"content", content}});
  }

  TempDir m_dir;
  DatabaseEnv m_env;
  std::shared_ptr<ScriptedSaveDialog> m_dialog = std::make_shared<ScriptedSaveDialog>();
  // Declared last because its initializer calls services(), which reads m_env and m_dialog; both
  // must exist by then.
  CommandHarness m_harness{services()};
};

TEST_F(export_save, WritesTheChosenFileOrNothing) {
  const std::string replaced = (m_dir / "old.csv").string();
  // 101 old bytes against 9 new ones: a write that did not truncate would leave a tail of x behind
  // and fail the comparison below.
  write_text(replaced, std::string(100, 'x') + "\n");
  // A regular file used as a parent folder makes the open fail with ENOTDIR, errno 20 on Linux.
  const std::string blocker = (m_dir / "plain-file").string();
  write_text(blocker, "not a folder");

  const struct {
    const char* name;
    std::optional<SavePath> choice;
    std::string content;
    std::string answer;
    std::optional<std::string> file_after;  // none: the chosen file must not exist
  } cases[] = {
      {"cancelled", std::nullopt, "data", ok_answer("false"), std::nullopt},
      {"empty content", SavePath((m_dir / "empty.json").string()), "", ok_answer("true"), ""},
      {"existing file", SavePath(replaced), "a,b\r\nc,\xc3\xa9", ok_answer("true"),
       "a,b\r\nc,\xc3\xa9"},
      {"folder is a file", SavePath(blocker + "/x.json"), "{}",
       err_answer("Could not write the file: Not a directory (os error 20)"), std::nullopt},
      {"not local", SavePath(std::unexpected(std::string("not a local file: sftp://host/x.json"))),
       "{}", err_answer("Invalid path: not a local file: sftp://host/x.json"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_dialog->choose(c.choice);
    const auto reply = save("lumenwick-export.json", c.content);
    EXPECT_EQ(reply.answer, c.answer);
    // Two layers to check: a cancelled dialog has no choice at all, and a choice may hold an error
    // in place of a path.
    if (c.choice && *c.choice) {
      const std::filesystem::path path = **c.choice;
      if (c.file_after) {
        EXPECT_EQ(read_text(path), *c.file_after);
      } else {
        EXPECT_FALSE(std::filesystem::exists(path));
      }
    }
  }
  EXPECT_EQ(m_dialog->asked(), std::vector<std::string>(std::size(cases), "lumenwick-export.json"));
  EXPECT_FALSE(m_dialog->asked_on_gui_thread());
  // Nothing but the files the cases made.
  std::vector<std::string> names;
  // A temporary or half-written file left behind by a case would show up here as an extra name.
  // Directory order is unspecified, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"empty.json", "old.csv", "plain-file"}));
}

TEST_F(export_save, AFolderWithoutWritePermissionIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  const auto locked = m_dir / "locked";
  std::filesystem::create_directory(locked);
  // Read and execute let the path be looked up but no entry be created, so the write fails with
  // EACCES, errno 13.
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  m_dialog->choose(SavePath((locked / "x.json").string()));
  EXPECT_EQ(save("x.json", "{}").answer,
            err_answer("Could not write the file: Permission denied (os error 13)"));
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// Waiting on the GUI thread would stop the loop that shows the dialog: refused, not hung.
TEST_F(export_save, TheDesktopDialogIsNeverAwaitedOnTheGuiThread) {
  // Called directly, not through the harness, so it runs on the test's own thread, which the app
  // counts as its GUI thread.
  shell::plugins::GtkSaveFileDialog dialog;
  const auto choice = dialog.ask_save_path(m_harness.app(), "x.json");
  // The refusal is an error inside a choice, so a caller can tell it from a cancelled dialog,
  // which would be an empty optional.
  ASSERT_TRUE(choice.has_value());
  ASSERT_FALSE(choice->has_value());
  EXPECT_EQ(choice->error(), "the save dialog cannot wait on the GUI thread");
}

}  // namespace
}  // namespace lumenwick::test
