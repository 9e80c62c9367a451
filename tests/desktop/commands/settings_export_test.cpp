// export_save_file through the production registry, with a save dialog that answers as scripted.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/models/settings.hpp"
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
  void ask_save_path(shell::AppHandle& app, std::string_view name,
                     std::function<void(shell::plugins::SaveChoice)> done) override {
    shell::plugins::SaveChoice choice;
    {
      std::lock_guard lock(m_mutex);
      m_asked.emplace_back(name);
      m_on_gui_thread = app.on_main_thread();
      choice = m_choice;
    }
    done(std::move(choice));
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
  std::optional<SavePath> m_choice;
  std::vector<std::string> m_asked;
  bool m_on_gui_thread = false;
};

// Keeps every dialog open until the test closes them.
class OpenSaveDialogs final : public shell::plugins::SaveFileDialog {
 public:
  void ask_save_path(shell::AppHandle&, std::string_view,
                     std::function<void(shell::plugins::SaveChoice)> done) override {
    std::lock_guard lock(m_mutex);
    m_open.push_back(std::move(done));
    m_asked.notify_all();
  }

  // True once `count` dialogs are open.
  bool wait_open(std::size_t count) {
    std::unique_lock lock(m_mutex);
    return m_asked.wait_for(lock, std::chrono::seconds(20), [&] { return m_open.size() >= count; });
  }
  // Answers every open dialog as cancelled.
  void cancel_all() {
    std::vector<std::function<void(shell::plugins::SaveChoice)>> open;
    {
      std::lock_guard lock(m_mutex);
      open.swap(m_open);
    }
    for (auto& done : open) done(std::nullopt);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_asked;
  std::vector<std::function<void(shell::plugins::SaveChoice)>> m_open;
};

// The application as the desktop dialog sees it: tasks for the GUI thread are kept, not run.
class QueueingApp final : public shell::AppHandle {
 public:
  explicit QueueingApp(bool main_thread) : m_main_thread(main_thread) {}

  void spawn(std::function<void()> task) override { m_spawned.push_back(std::move(task)); }
  void post_to_main(std::function<void()> task) override { m_posted.push_back(std::move(task)); }
  void emit(std::string, nlohmann::json) override {}
  void emit_to(std::string, std::string, nlohmann::json) override {}
  bool on_main_thread() const override { return m_main_thread; }
  shell::WindowHandle* window(std::string_view) const override { return nullptr; }

  std::size_t posted() const { return m_posted.size(); }
  void run_posted() {
    auto posted = std::move(m_posted);
    m_posted.clear();
    for (auto& task : posted) task();
  }

 private:
  const shell::StateRegistry& shared_states() const override { return m_states; }

  bool m_main_thread;
  shell::StateRegistry m_states;
  std::vector<std::function<void()>> m_posted;
  std::vector<std::function<void()>> m_spawned;
};

class export_save : public ::testing::Test {
 protected:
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
  CommandHarness m_harness{services()};
};

TEST_F(export_save, WritesTheChosenFileOrNothing) {
  const std::string replaced = (m_dir / "old.csv").string();
  write_text(replaced, std::string(100, 'x') + "\n");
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
      // A saved file answers its path, for the interface to say where it went.
      {"empty content", SavePath((m_dir / "empty.json").string()), "",
       ok_answer(json((m_dir / "empty.json").string()).dump()), ""},
      {"existing file", SavePath(replaced), "a,b\r\nc,\xc3\xa9", ok_answer(json(replaced).dump()),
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
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"empty.json", "old.csv", "plain-file"}));
}

// The names in `folder`, sorted: what a failed export must leave is the earlier file alone.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A disk that fills up while the new export is written: the earlier backup stays whole and no
// part of the new one is left. Needs root to mount a small file system of its own.
TEST_F(export_save, AFullDiskKeepsTheEarlierExport) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const auto disk = m_dir / "disk";
  std::filesystem::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  const auto backup = disk / "backup.json";
  const std::string earlier(110'000, 'o');
  write_text(backup.string(), earlier);
  m_dialog->choose(SavePath(backup.string()));

  EXPECT_EQ(save("backup.json", std::string(400'000, 'n')).answer,
            err_answer("Could not write the file: No space left on device (os error 28)"));
  EXPECT_EQ(read_text(backup), earlier);
  EXPECT_EQ(names_in(disk), std::vector<std::string>{"backup.json"});

  // Once it fits, the new export replaces the earlier one.
  EXPECT_EQ(save("backup.json", "{}").answer, ok_answer(json(backup.string()).dump()));
  EXPECT_EQ(read_text(backup), "{}");
  EXPECT_EQ(names_in(disk), std::vector<std::string>{"backup.json"});
  ::umount2(disk.c_str(), MNT_DETACH);
}

// The same without privileges: a file size limit stops the write part way, as a full disk does
// (root is bound by it too).
TEST_F(export_save, AWriteCutShortKeepsTheEarlierExport) {
  const auto backup = m_dir / "backup.json";
  const std::string earlier(110'000, 'o');
  write_text(backup.string(), earlier);
  m_dialog->choose(SavePath(backup.string()));

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto ignored = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails
  rlimit limited = before;
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto reply = save("backup.json", std::string(200'000, 'n'));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, ignored);

  EXPECT_EQ(reply.answer, err_answer("Could not write the file: File too large (os error 27)"));
  EXPECT_EQ(read_text(backup), earlier);
  EXPECT_EQ(names_in(m_dir.path()), std::vector<std::string>{"backup.json"});
}

TEST_F(export_save, AFolderWithoutWritePermissionIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  const auto locked = m_dir / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  m_dialog->choose(SavePath((locked / "x.json").string()));
  EXPECT_EQ(save("x.json", "{}").answer,
            err_answer("Could not write the file: Permission denied (os error 13)"));
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST_F(export_save, TheFileIsTheOwnersAloneAndNeverWrittenThroughALink) {
  const mode_t umask_before = ::umask(022);  // as a desktop session sets it
  const auto fresh = m_dir / "fresh.json";
  const auto older = m_dir / "older.json";
  write_text(older.string(), "old");
  std::filesystem::permissions(older, std::filesystem::perms(0644));
  for (const auto& path : {fresh, older}) {
    SCOPED_TRACE(path.filename().string());
    m_dialog->choose(SavePath(path.string()));
    EXPECT_EQ(save("x.json", "{\"tasks\":[]}").answer, ok_answer(json(path.string()).dump()));
    EXPECT_EQ(read_text(path), "{\"tasks\":[]}");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
  }

  // Another program's link where the user chose to save: the file it points at stays as it is.
  const auto target = m_dir / "target.txt";
  write_text(target.string(), "keep");
  const auto link = m_dir / "link.json";
  std::filesystem::create_symlink(target, link);
  m_dialog->choose(SavePath(link.string()));
  EXPECT_EQ(
      save("x.json", "{}").answer,
      err_answer("Could not write the file: Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(read_text(target), "keep");
  ::umask(umask_before);
}

TEST_F(export_save, TheSuggestedNameIsOnlyAFileName) {
  const struct {
    const char* suggested;
    const char* shown;
  } cases[] = {
      {"lumenwick-export.json", "lumenwick-export.json"},
      {"../../.bashrc", ".bashrc"},
      {"/home/someone/.ssh/authorized_keys", "authorized_keys"},
      {"tasks/", ""},
      {"..", ""},
      {".", ""},
      {"a\\b.csv", "a\\b.csv"},  // a backslash is a letter of a file name here
  };
  m_dialog->choose(std::nullopt);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(save(c.suggested, "{}").answer, ok_answer("false"));
    expected.emplace_back(c.shown);
  }
  EXPECT_EQ(m_dialog->asked(), expected);
}

// Waiting for the user would stop the loop that shows the dialog, or hold a worker: asking
// returns at once from any thread, and the dialog is shown on the GUI thread.
TEST_F(export_save, TheDesktopDialogHoldsNoThreadWhileItIsOpen) {
  for (const bool main_thread : {true, false}) {
    SCOPED_TRACE(main_thread ? "GUI thread" : "worker");
    QueueingApp app(main_thread);
    shell::plugins::GtkSaveFileDialog dialog;
    bool answered = false;
    dialog.ask_save_path(app, "x.json", [&](shell::plugins::SaveChoice) { answered = true; });
    EXPECT_FALSE(answered);
    EXPECT_EQ(app.posted(), 1u);
  }
}

// Picking the name of an earlier backup asks before it is replaced.
TEST_F(export_save, TheDesktopDialogAsksBeforeReplacingAFile) {
  g_setenv("GTK_USE_PORTAL", "0", TRUE);  // the dialog of this process, not a portal's
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  QueueingApp app(true);
  shell::plugins::GtkSaveFileDialog dialog;
  std::optional<shell::plugins::SaveChoice> answer;
  dialog.ask_save_path(app, "x.json", [&](shell::plugins::SaveChoice c) { answer = std::move(c); });
  app.run_posted();

  GtkWidget* chooser = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER(w->data)) chooser = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser)));

  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  while (gtk_events_pending()) gtk_main_iteration();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
}

// Every worker of the runtime held by an open dialog would leave every other async command
// without an answer.
TEST_F(export_save, OpenDialogsLeaveTheOtherCommandsRunning) {
  auto dialogs = std::make_shared<OpenSaveDialogs>();
  auto services = desktop::production_command_services(m_env.store());
  services.save_dialog = dialogs;
  CommandHarness harness(services);
  auto pool = m_env.open_ok();
  ASSERT_TRUE(pool);
  ASSERT_TRUE(harness.app().manage_shared(pool));

  // More than the runtime's workers: at least four, at most one per hardware thread.
  const std::size_t exports = 2 * std::max(4u, std::thread::hardware_concurrency());
  std::vector<std::shared_ptr<CommandHarness::Pending>> pending;
  for (std::size_t i = 0; i < exports; ++i) {
    pending.push_back(
        harness.start("export_save_file", json{{"suggestedName", "a.json"}, {"content", "{}"}}));
  }
  EXPECT_EQ(harness.call("get_settings").answer,
            ok_answer(models::Settings::default_record().to_text()));
  // The other command was answered while every dialog stays open.
  for (const auto& call : pending) EXPECT_FALSE(call->now().has_value());

  // Every call reached its dialog, and each answers once the user closes it.
  ASSERT_TRUE(dialogs->wait_open(exports));
  dialogs->cancel_all();
  for (const auto& call : pending) {
    EXPECT_EQ(call->wait_for(std::chrono::seconds(20)), ok_answer("false"));
  }
}

}  // namespace
}  // namespace lumenwick::test
