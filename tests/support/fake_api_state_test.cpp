/*
 * Checks that the fake account server's state outlives the server: a snapshot goes to a file, is
 * read back, and is served over HTTP by another server. The in-process tests attach a state file
 * to a FakeApiServer and look at the file, the messages and the answers for good, unreadable and
 * unwritable paths. The StateWriter tests drive the writer's thread with a FakeClock, so its waits
 * pass at once and can be counted. The last test runs the real program as a child process and ends
 * it by signal. Seeding and checking are shared: seed or seed_over_http makes the state, and
 * expect_seeded_state must find it again on a second server.
 */
#include "tests/support/fake_api_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_api_server.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace lumenwick::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a caller that
// must tell the two apart checks for existence itself.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed by the end
// of the statement and the next line of a test can already read the file. The folder has to exist.
void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Finds the neighbours named after the file plus ".bad-" and something more, so "state.json"
// matches "state.json.bad-20240501T100000Z" but not itself. Directory order is unspecified: index
// the result only when it has one entry.
std::vector<fs::path> set_aside(const fs::path& file) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(file.filename().string() + ".bad-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// What attach_state_file says, from whichever thread says it.
class Said {
 public:
  // The returned function keeps a pointer to this object, so the Said must outlive whatever holds
  // the sink. The tests declare it before the writer, which is therefore destroyed first.
  std::function<void(std::string)> sink() {
    return [this](std::string line) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(std::move(line));
    };
  }
  // Hands out a copy, so a test can examine it without the lock while another thread goes on
  // adding lines.
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// Status 0 means that no HTTP answer came at all, so a comparison with 200 fails without a
// separate check for connection errors.
struct Answer {
  int status = 0;
  std::string body;
};

// Makes one request on a fresh connection. Every method other than "GET" is sent as a POST with a
// JSON content type, and an empty token or device leaves its header out altogether, which is how a
// request without sign-in is made.
Answer send(int port, const std::string& method, const std::string& target,
            const std::string& body = "", const std::string& token = "",
            const std::string& device = "") {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  if (!device.empty()) headers.emplace("X-Device-ID", device);
  const auto result = method == "GET" ? client.Get(target, headers)
                                      : client.Post(target, headers, body, "application/json");
  if (!result) return {};
  return {result->status, result->body};
}

// What the seeded device pushes: two tasks, one deleted, and its running focus session.
json seed_push() {
  return {{"operations",
           {{{"id", "op-1"},
             {"entity_type", "task"},
             {"entity_id", "t-1"},
             {"operation", "upsert"},
             {"updated_at", "2026-01-01T00:00:00+00:00"},
             {"data", {{"v", 1}, {"ciphertext", "c1"}}}},
            {{"id", "op-2"},
             {"entity_type", "task"},
             {"entity_id", "t-2"},
             {"operation", "delete"},
             {"updated_at", "2026-01-01T00:00:01+00:00"}},
            {{"id", "op-3"},
             {"entity_type", "focus_session"},
             {"entity_id", "fs-1"},
             {"operation", "upsert"},
             {"updated_at", "2026-01-01T00:00:02+00:00"},
             {"data", {{"v", 1}, {"ciphertext", "c3"}}}}}}};
}

// What one device leaves on a server: an encryption key hash and two records, one deleted.
struct Seeded {
  std::string access_token;
  std::string refresh_token;
};

// Needs a started server for the HTTP calls, but takes its tokens straight from the accounts
// object instead of signing in. The checks are EXPECT because a fatal ASSERT only compiles in a
// function returning void.
Seeded seed(FakeApiServer& server, int port) {
  const auto tokens = server.accounts().issue_tokens("u-1");
  EXPECT_EQ(send(port, "POST", "/api/encryption/setup", R"({"key_hash":"kh"})", tokens.access_token)
                .status,
            200);
  const json push = seed_push();
  const Answer pushed =
      send(port, "POST", "/api/sync/push", push.dump(), tokens.access_token, "d-1");
  EXPECT_EQ(pushed.status, 200) << pushed.body;
  return {tokens.access_token, tokens.refresh_token};
}

// What another device of the same account sees on `port` for the seeded device's tokens.
void expect_seeded_state(int port, const Seeded& seeded) {
  const Answer status = send(port, "GET", "/api/encryption/status", "", seeded.access_token);
  // Parsing with exceptions off turns a malformed body into a discarded value, which compares
  // unequal and fails the check with the body printed, rather than throwing out of the test.
  EXPECT_EQ(json::parse(status.body, nullptr, false), json({{"enabled", true}})) << status.body;
  const Answer verify =
      send(port, "POST", "/api/encryption/verify", R"({"key_hash":"kh"})", seeded.access_token);
  EXPECT_EQ(json::parse(verify.body, nullptr, false), json({{"valid", true}})) << verify.body;

  // A pull leaves out the asking device's own records, so a second token for the same account,
  // used with device d-2, is needed to see what d-1 pushed.
  const auto other = "fake-other-device";
  ASSERT_EQ(send(port, "POST", "/__fake/accounts/alias",
                 json({{"token", other}, {"account", "u-1"}}).dump())
                .status,
            200);
  const Answer pulled =
      send(port, "GET", "/api/sync/pull?since=2000-01-01T00:00:00Z", "", other, "d-2");
  const json page = json::parse(pulled.body, nullptr, false);
  ASSERT_TRUE(page.is_object()) << pulled.body;
  // One entity for each of the three pushed operations: the deleted task counts too, as a record
  // carrying deleted_at, so a restore that dropped deletions would give 2 here. The indexes below
  // rely on push order.
  ASSERT_EQ(page["encrypted_entities"].size(), 3u) << pulled.body;
  EXPECT_EQ(page["encrypted_entities"][0]["entity_id"], "t-1");
  EXPECT_EQ(page["encrypted_entities"][0]["data"], json({{"v", 1}, {"ciphertext", "c1"}}));
  EXPECT_TRUE(page["encrypted_entities"][1].contains("deleted_at"));
  // The running session and its device came back with the live events' part.
  const json session = json::parse(
      send(port, "GET", "/api/sync/active-session", "", other, "d-2").body, nullptr, false);
  ASSERT_TRUE(session.is_object()) << session.dump();
  EXPECT_EQ(session["session_id"], "fs-1");
  EXPECT_EQ(session["device_id"], "d-1");
  // The seeded device itself gets its own records back from no one.
  const Answer own =
      send(port, "GET", "/api/sync/pull?since=2000-01-01T00:00:00Z", "", seeded.access_token);
  EXPECT_TRUE(json::parse(own.body)["encrypted_entities"].empty()) << own.body;

  // Uses the refresh token from before the restart, which shows that it was restored along with
  // the access token used above.
  const Answer refreshed = send(port, "POST", "/api/auth/refresh",
                                json({{"refresh_token", seeded.refresh_token}}).dump());
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
}

TEST(FakeApiState, ASnapshotRestoresAccountsKeysRecordsSessionsAndPartsOfOtherModules) {
  FakeApiServer first;
  ASSERT_TRUE(first.start().has_value());
  const Seeded seeded = seed(first, first.port());
  TempDir dir;
  json modules = first.snapshot();
  // A part the test adds by hand, to show that restore and snapshot carry it through unchanged.
  modules["calendars"] = {{"kept", "as it is"}};
  ASSERT_TRUE(write_state_file(dir / "state.json", modules).has_value());

  auto loaded = read_state_file(dir / "state.json");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  // There are two layers to unwrap: the result of reading, then an optional within it. Both must
  // be checked before the double dereference below.
  ASSERT_TRUE(loaded->has_value());
  FakeApiServer second;
  // The restore comes before start, so no request can reach the second server while it is still
  // empty.
  ASSERT_TRUE(second.restore(**loaded).has_value());
  ASSERT_TRUE(second.start().has_value());
  expect_seeded_state(second.port(), seeded);
  EXPECT_EQ(second.snapshot()["calendars"], json({{"kept", "as it is"}}));
  // A further pair continues the count rather than hand out one already issued.
  EXPECT_NE(second.accounts().issue_tokens("u-2").access_token, seeded.access_token);
}

TEST(FakeApiState, TheFileIsPrivateInAPrivateFolder) {
  TempDir dir;
  // Neither "new" nor "deeper" exists yet, so the write has to create both levels before the modes
  // can be checked.
  const fs::path file = dir / "new" / "deeper" / "state.json";
  ASSERT_TRUE(write_state_file(file, json::object()).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask keeps the nine permission bits and drops the file type, which st_mode also holds.
  // 0600 is read and write for the owner alone; the folder's 0700 adds the search bit that a
  // directory needs.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second write over the existing file, so that the count below covers replacing a file as well
  // as creating one.
  ASSERT_TRUE(write_state_file(file, json{{"sync", 1}}).has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1)
      << "no temporary file is left";
  EXPECT_EQ(json::parse(read_text(file))["modules"], json({{"sync", 1}}));
}

TEST(FakeApiState, AFileItCannotReadIsMovedAsideAndTheServerStartsEmpty) {
  // Ends right after the version key's colon, so each case supplies the number and the rest:
  // adding `2,"modules":{}}` makes a complete document of version 2.
  const std::string valid_start = R"({"format":"lumenwick-local-account-server","version":)";
  // Each reason is a piece of the message expected for that text. The texts fail at different
  // stages: not JSON, wrong header, too deep (200 nested arrays against a limit of 128), and
  // well-formed files in which one module's part has the wrong shape.
  const struct {
    std::string name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"corrupt", "{\"format\": \"lumenwick-loc", "is not JSON"},
      {"empty", "", "is not JSON"},
      {"future version", valid_start + R"(2,"modules":{}})", "has version 2"},
      {"no version", R"({"format":"lumenwick-local-account-server","modules":{}})",
       "has no version"},
      {"another program's", R"({"version":1,"modules":{}})", "not a state file of this server"},
      {"too deep",
       valid_start + "1,\"modules\":{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}}",
       "nests deeper than 128 levels"},
      {"a broken part", valid_start + R"(1,"modules":{"sync":{"accounts":[]}}})", "sync:"},
      {"a part of the wrong kind", valid_start + R"(1,"modules":{"accounts":"x"}})",
       "accounts is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "state.json";
    write_text(file, c.text);
    FakeApiServer server;
    Said say;
    // Starts at 2024-05-01T10:00:00Z and is not moved by the test, which fixes the time in the
    // expected file name and makes the second bad file below fall in the same second.
    FakeClock clock;
    auto writer = attach_state_file(server, file, clock, say.sink());
    // A writer is still returned: once the bad file has been moved away, nothing is left at that
    // path for a later write to destroy.
    ASSERT_NE(writer, nullptr);
    const auto said = say.lines();
    const auto aside = set_aside(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename(), "state.json.bad-20240501T100000Z");
    // The moved file must still hold the original text byte for byte, so that whoever owns it can
    // recover it.
    EXPECT_EQ(read_text(aside[0]), c.text);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("started empty"), std::string::npos) << said[0];
    // Looks for leftovers of a partly applied file. Even where only one part was broken, the
    // server must hold nothing, and the "x" module of the too deep case must not have slipped in.
    const json empty = server.snapshot();
    EXPECT_EQ(empty["encryption"]["key_hashes"], json::object());
    EXPECT_EQ(empty["sync"]["accounts"], json::object());
    EXPECT_FALSE(empty.contains("x"));

    // A second bad file in the same second does not replace the first one set aside.
    write_text(file, "again");
    FakeApiServer again;
    ASSERT_NE(attach_state_file(again, file, clock, [](std::string) {}), nullptr);
    EXPECT_EQ(set_aside(file).size(), 2u);
    // Uses the path found before the second attempt, since a fresh listing could return the two
    // files in either order.
    EXPECT_EQ(read_text(aside[0]), c.text);
  }
}

TEST(FakeApiState, AFileItCanNeitherReadNorMoveAsideIsLeftAlone) {
  TempDir dir;
  // So long a name that no ".bad-<time>" name fits beside it: the rename fails even for root.
  const fs::path file = dir / std::string(240, 's');
  write_text(file, "not json");
  FakeApiServer server;
  Said say;
  FakeClock clock;
  auto writer = attach_state_file(server, file, clock, say.sink());
  EXPECT_EQ(writer, nullptr) << "nothing may write over a file it could not read";
  const auto said = say.lines();
  EXPECT_EQ(read_text(file), "not json");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("leaves the file alone"), std::string::npos) << said[0];
}

TEST(FakeApiState, AFolderItCannotWriteLeavesTheServerServingFromMemory) {
  TempDir dir;
  // A file where the folder should be: no folder can be made there, not even by root.
  const fs::path folder = dir / "blocked";
  write_text(folder, "");
  const fs::path file = folder / "state.json";
  FakeApiServer server;
  Said say;
  FakeClock clock;
  auto writer = attach_state_file(server, file, clock, say.sink());
  // Unlike a file that cannot be read, an unwritable place still gives a writer, because it can
  // try again later and has nothing to overwrite.
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(server.start().has_value());
  const auto tokens = server.accounts().issue_tokens("u-1");
  EXPECT_EQ(send(server.port(), "POST", "/api/encryption/setup", R"({"key_hash":"kh"})",
                 tokens.access_token)
                .status,
            200);
  // The writer's own attempt may come first; either way the state is not on disk.
  const auto failed = writer->flush();
  // The exists call treats a path that runs through a plain file as not found, so this gives false
  // instead of throwing.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(json::parse(
                send(server.port(), "GET", "/api/encryption/status", "", tokens.access_token).body),
            json({{"enabled", true}}));
  EXPECT_FALSE(failed.has_value());
  const auto said = say.lines();
  ASSERT_EQ(said.size(), 1u) << "said once, not at every attempt";
  EXPECT_NE(said[0].find("cannot save the state"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("serving from memory"), std::string::npos) << said[0];

  // With the blocking file gone, the folder can be made. The change from before is still pending,
  // so this flush writes it without a new request to the server.
  fs::remove(folder);
  ASSERT_TRUE(writer->flush().has_value());
  EXPECT_EQ(say.lines().back(), "saved the state to " + file.string() + " again");
  auto loaded = read_state_file(file);
  // Checks that the file holds the key hash set while saving was impossible, not just that some
  // file appeared.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((**loaded)["encryption"]["key_hashes"], json({{"u-1", "kh"}}));
}

// The writer's thread against a clock the test moves: each wait it takes is recorded.
class StateWriterTest : public ::testing::Test {
 protected:
  // Waits in real time, up to ten seconds, although the writer's own waits are on the fake clock.
  // The count is a running total since the fixture was made, so a second write is awaited with 2,
  // not 1.
  void wait_for_writes(int count) {
    std::unique_lock lock(m_mutex);
    ASSERT_TRUE(m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_writes >= count; }))
        << "writes: " << m_writes;
  }

  // Both callbacks take m_mutex and may run on the writer's thread, so a test must not hold that
  // mutex while it calls into the writer. They also use the fixture's members, so the writer has
  // to be destroyed before the fixture; the test keeps it in a local variable for that.
  std::unique_ptr<StateWriter> make_writer() {
    return std::make_unique<StateWriter>(
        m_dir / "state.json",
        [this] {
          std::lock_guard lock(m_mutex);
          return json{{"value", m_value}};
        },
        m_clock,
        [this](const util::Result<void>& written) {
          std::lock_guard lock(m_mutex);
          EXPECT_TRUE(written.has_value());
          ++m_writes;
          m_cv.notify_all();
        });
  }

  void set_value(int value) {
    std::lock_guard lock(m_mutex);
    m_value = value;
  }

  // Call this only after wait_for_writes: parsing throws when the file is missing. The saved state
  // sits under "modules", beside the file's own header.
  json on_disk() { return json::parse(read_text(m_dir / "state.json"))["modules"]; }

  TempDir m_dir;
  FakeClock m_clock;
  // Guards m_value and m_writes, which the test and the writer's callbacks both use.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_writes = 0;
  int m_value = 0;
};

TEST_F(StateWriterTest, AChangeIsWrittenWithinASecondAndABurstOnce) {
  // Declared ahead of the hook, which captures it by reference and runs inside the writer's waits.
  // It is null until make_writer returns, so the first change is marked only after that.
  std::unique_ptr<StateWriter> writer;
  // Changes that come while the writer waits join the write it waits for.
  m_clock.on_sleep([&](std::chrono::nanoseconds) {
    set_value(3);
    writer->mark_changed();
  });
  writer = make_writer();
  // The value is 1 when the change is marked, but the hook sets it to 3 during the wait that
  // follows. The file must therefore show 3: the snapshot is taken after the wait, not when the
  // change was marked.
  set_value(1);
  writer->mark_changed();
  wait_for_writes(1);
  EXPECT_EQ(on_disk(), json({{"value", 3}}));
  // Without clearing the hook, the next wait would set the value back to 3 and the check for 4
  // would fail.
  m_clock.on_sleep({});
  for (const auto wait : m_clock.sleeps()) EXPECT_LE(wait, std::chrono::seconds(1));

  set_value(4);
  writer->mark_changed();
  wait_for_writes(2);
  EXPECT_EQ(on_disk(), json({{"value", 4}}));
  // Called before the lock below is taken: if it did write, the callbacks would need the same
  // mutex and the test would hang.
  EXPECT_TRUE(writer->flush().has_value());
  std::lock_guard lock(m_mutex);
  EXPECT_EQ(m_writes, 2) << "nothing pending, so flush writes nothing";
}

// ---- The program: lumenwick-fake-api --state FILE, stopped and killed ----------------------

class ServerProgram {
 public:
  explicit ServerProgram(const fs::path& state) {
    // Both ends close on exec. The copy made on descriptor 1 does not inherit that flag, so the
    // program keeps just its standard output.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], 1);
      // Built as a named string because execl takes a raw pointer, which has to stay valid until
      // the program is replaced.
      const std::string state_text = state.string();
      ::execl(LUMENWICK_FAKE_API_PROGRAM, LUMENWICK_FAKE_API_PROGRAM, "--state", state_text.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    m_out = out[0];
    // Read one byte at a time, to stop exactly at the first newline. The ten second limit applies
    // to each byte, and end of file, as when the program could not be run, ends the loop too.
    std::string line;
    pollfd p{.fd = m_out, .events = POLLIN, .revents = 0};
    char c = 0;
    while (::poll(&p, 1, 10'000) > 0 && ::read(m_out, &c, 1) == 1 && c != '\n') line.push_back(c);
    constexpr std::string_view kPrefix = "listening http://127.0.0.1:";
    if (line.starts_with(kPrefix)) m_port = std::stoi(line.substr(kPrefix.size()));
  }
  ~ServerProgram() {
    // Skipped after an explicit stop, which leaves m_pid at -1; otherwise a test that ends early
    // would leave the program running.
    if (m_pid > 0) stop(SIGKILL);
    if (m_out >= 0) ::close(m_out);
  }
  ServerProgram(const ServerProgram&) = delete;
  ServerProgram& operator=(const ServerProgram&) = delete;

  int port() const { return m_port; }

  // The exit status, or -signal.
  int stop(int signal) {
    ::kill(m_pid, signal);
    // The pid is swapped for -1 as it is waited for, because the system may give a reaped pid to
    // another process and the destructor must not signal that one.
    int status = 0;
    ::waitpid(std::exchange(m_pid, -1), &status, 0);
    // A normal exit gives 0 or more and a death by signal gives a negative number: SIGKILL, which
    // is 9 on Linux, comes back as -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_port = 0;
};

// Seeds a server through its HTTP face alone, as the app would.
Seeded seed_over_http(int port) {
  const json user = {{"user", {{"id", "u-1"}, {"email", "a@example.test"}}}};
  // Names the user first, because the sign-in request after it sends an empty object and says
  // nothing about who is signing in.
  EXPECT_EQ(send(port, "POST", "/__fake/sign_in", user.dump()).status, 200);
  const json signed_in = json::parse(send(port, "POST", "/api/auth/apple", "{}").body);
  Seeded seeded{signed_in["access_token"], signed_in["refresh_token"]};
  EXPECT_EQ(send(port, "POST", "/api/encryption/setup", R"({"key_hash":"kh"})", seeded.access_token)
                .status,
            200);
  const json push = seed_push();
  EXPECT_EQ(send(port, "POST", "/api/sync/push", push.dump(), seeded.access_token, "d-1").status,
            200);
  return seeded;
}

TEST(FakeApiState, AProgramStoppedOrKilledAfterItsWriteComesBackWithTheSameState) {
  // SIGTERM and SIGINT let the program save as it exits, so they are sent straight after seeding.
  // SIGKILL gives it no such chance.
  for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    const fs::path file = dir / "state" / "server.json";
    Seeded seeded;
    {
      // The block ends the first program before the second opens the same file.
      ServerProgram first(file);
      ASSERT_GT(first.port(), 0);
      seeded = seed_over_http(first.port());
      if (signal == SIGKILL) {
        // Killed outright, it keeps what its timed write saved: wait for that write.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
          auto loaded = read_state_file(file);
          // The push is the last request of seeding, so its account under "sync" is what to wait
          // for. If the deadline passes the loop just ends, and the checks after the restart show
          // what was lost.
          if (loaded && *loaded && (**loaded)["sync"]["accounts"].contains("u-1") &&
              (**loaded)["sync"]["accounts"]["u-1"].size() == 2) {
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(first.stop(SIGKILL), -SIGKILL);
      } else {
        // Exit status 0 shows that the program handled the signal and left in order; dying from it
        // would give a negative number.
        EXPECT_EQ(first.stop(signal), 0);
      }
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ServerProgram second(file);
    ASSERT_GT(second.port(), 0);
    expect_seeded_state(second.port(), seeded);
  }
}

}  // namespace
}  // namespace lumenwick::test
