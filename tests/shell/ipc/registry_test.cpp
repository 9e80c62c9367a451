// The command registry and its dispatcher, on a real application object with commands shaped
// like the product's: the same names, kinds, keys and types, with bodies that report what they
// were given.
#include "shell/ipc/registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/models/focus_session.hpp"
#include "core/models/requests.hpp"
#include "desktop/commands/codec.hpp"
#include "embedded_assets/e2e_site.hpp"
#include "shell/app.hpp"
#include "shell/ipc/message.hpp"

namespace lumenwick::shell::ipc {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The state the commands inject under "db" or "pool": what each body ran with.
struct Journal {
  // Guards the two lists, which async commands extend from worker threads.
  std::mutex mutex;
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;
  // Holds "sync_data" until the test lets it go.
  std::promise<void> release;
  // Has to stand after the promise it draws from, as members are initialised in the order of their
  // declaration.
  std::shared_future<void> released = release.get_future().share();

  // Adds to both lists under one lock, so the thread at an index is the one that wrote the line at
  // that index.
  void note(std::string line) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(line));
    threads.push_back(std::this_thread::get_id());
  }
};

// The written form includes the JSON quotes, which is why the notes expected for
// get_external_events have them too.
std::string text_of(const util::Instant& instant) { return Codec<util::Instant>::write(instant); }

// The commands together cover the forms the dispatcher has to handle: injected state, the
// application, required and optional arguments, and bodies that return a value, a result, an
// optional or nothing. Injected parameters come first in the lists, an order the registry insists
// on.
std::shared_ptr<Registry> product_like_registry() {
  auto registry = std::make_shared<Registry>();
  registry->add(command("log_quick_energy", Kind::Async,
                        params(Inject<Journal>("db"), Arg<std::int32_t>("energyScore")),
                        [](Journal& db, std::int32_t score) -> util::Result<std::int32_t> {
                          db.note("log_quick_energy " + std::to_string(score));
                          // Noted before it fails, so a test can tell a body that ran and refused
                          // its value from one that never ran because the argument was refused.
                          if (score < 1) return std::unexpected(util::Error{"score below 1"});
                          return score;
                        }));
  registry->add(command("get_recurring_tasks", Kind::Async,
                        params(Inject<Journal>("db"), OptArg<bool>("activeOnly")),
                        [](Journal& db, std::optional<bool> active) {
                          // Keeps three cases apart: true, false and no value at all. A missing
                          // argument must not be taken for false.
                          db.note("get_recurring_tasks " +
                                  (active ? std::string(*active ? "true" : "false") : "none"));
                          // A record whose writer's order is not the keys' byte order.
                          return std::vector<models::PauseInterval>{{"08:00", "08:05"}};
                        }));
  // Asks for the same Journal type under the name "pool". One registered journal serves both
  // names, so the state is found by its type and the name merely describes it. The body returns
  // nothing, which the page sees as null.
  registry->add(command(
      "get_medication_profiles", Kind::Async,
      params(Inject<Journal>("pool"), Arg<bool>("activeOnly")), [](Journal& pool, bool active) {
        pool.note(std::string("get_medication_profiles ") + (active ? "true" : "false"));
      }));
  registry->add(command("delete_task", Kind::Async,
                        params(Inject<Journal>("db"), Arg<util::Uuid>("id")),
                        [](Journal& db, util::Uuid id) -> util::Result<void> {
                          // Notes the parsed id in its normal lower-case form, so the upper-case
                          // and the braced spelling can be seen to give the same id.
                          db.note("delete_task " + util::to_string(id));
                          return {};
                        }));
  registry->add(command("get_tasks", Kind::Async,
                        params(Inject<Journal>("db"), OptArg<models::TaskFilter>("filter")),
                        [](Journal& db, std::optional<models::TaskFilter> filter) {
                          // The debug text shows how the filter was read: with the status "done"
                          // it lists Some(Done) and None for the two fields not given.
                          db.note("get_tasks " + (filter ? filter->debug_text() : "unfiltered"));
                          return json::array();
                        }));
  registry->add(
      command("get_external_events", Kind::Async,
              params(Inject<Journal>("db"), Arg<util::Instant>("start"), Arg<util::Instant>("end")),
              [](Journal& db, util::Instant start, util::Instant end) {
                // Shows the instants after conversion to UTC: 10:00 at +02:00 is noted as 08:00,
                // and 08:30:00.5 at -01:00 as 09:30:00.500.
                db.note("get_external_events " + text_of(start) + " " + text_of(end));
                return json::array();
              }));
  registry->add(command("adjust_session_duration", Kind::Async,
                        params(Inject<Journal>("db"), Arg<std::string>("sessionId"),
                               Arg<std::int64_t>("actualMinutes")),
                        [](Journal& db, std::string session, std::int64_t minutes) {
                          // Takes 64-bit minutes, so 9223372036854775807 must arrive unchanged
                          // while one more is refused before the body runs.
                          db.note("adjust_session_duration " + session + " " +
                                  std::to_string(minutes));
                        }));
  // An empty optional of a record type must be answered as null. The body leaves no note.
  registry->add(command("get_remote_active_session", Kind::Async, params(Inject<Journal>("db")),
                        [](Journal&) { return std::optional<models::PauseInterval>(); }));
  registry->add(command("sync_data", Kind::Async, params(Inject<Journal>("db")),
                        [](Journal& db) -> util::Result<std::string> {
                          // Blocks its worker until the test sets `release`. The note comes after
                          // the wait, so its place in the list tells when the command was let go
                          // and not when it was called.
                          db.released.wait();
                          db.note("sync_data");
                          return "synced";
                        }));
  registry->add(
      command("export_save_file", Kind::Async,
              params(InjectApp{}, Arg<std::string>("suggestedName"), Arg<std::string>("content")),
              [](AppHandle& app, std::string name, std::string content) {
                // Fetches the journal itself, because the parameter list names the application and
                // no state. A call that gets past its arguments therefore needs manage_db() first.
                app.state<Journal>()->note("export_save_file " + name + " " + content);
                return true;
              }));
  registry->add(command("show_main_window", Kind::Sync, params(InjectApp{}), [](AppHandle& app) {
    // This command is also called before a journal exists, so it looks before it writes.
    if (auto journal = app.state<Journal>()) journal->note("show_main_window");
  }));
  registry->add(command("has_user_auth_credentials", Kind::Sync, params(), [] { return true; }));
  return registry;
}

// What the page would receive, and on which thread it was answered.
struct Reply {
  // What dispatch() returned: false means that the registry has no command of that name.
  bool handled = false;
  std::string answer;  // as the bridge parses it: {"ok":…} or {"err":…}
  std::thread::id answered_on;
  // Certain for sync commands and for unknown names. For an async command it depends on how
  // quickly the worker is, so the tests leave it unchecked there.
  bool answered_before_return = false;
};

// Gives each test an application of its own around a fresh registry. Tests reach the commands
// through call(), which dispatches directly and stands in for both the page and the shell's
// router.
class dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry = product_like_registry();
    // The context is built through run_on_config_thread, and its result is checked before it is
    // moved into the builder.
    auto context =
        run_on_config_thread([] { return build_shell_context(assets::embedded_e2e_site()); });
    ASSERT_TRUE(context.has_value()) << context.error().message;
    Builder builder;
    builder.commands(m_registry);
    auto app = builder.build(std::move(*context), {.application_id = "io.lumenwick.RegistryTest"});
    ASSERT_TRUE(app.has_value()) << app.error().message;
    m_app = std::move(*app);
  }

  // Registers the pool's stand-in, as the start-up task registers the pool.
  std::shared_ptr<Journal> manage_db() {
    // The tests call this themselves and SetUp does not, so that one of them can watch the
    // commands while the state is still missing. The caller shares the journal with the
    // application and reads from it what the bodies noted.
    auto journal = std::make_shared<Journal>();
    EXPECT_TRUE(m_app->manage_shared(journal));
    return journal;
  }

  // Dispatches one call and waits for its answer, on whatever thread it comes. A name nobody took
  // is rejected here, so the caller gets an answer in that case too.
  Reply call(const std::string& name, Body body) {
    struct Slot {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<std::string> answer;
      std::thread::id thread;
    };
    // Shared with the responder's callback, because a worker may still answer after the wait below
    // has given up and this function has returned.
    auto slot = std::make_shared<Slot>();
    Responder responder(name, [slot](Answer answer) {
      std::lock_guard lock(slot->mutex);
      slot->answer = encode_answer(answer);
      slot->thread = std::this_thread::get_id();
      slot->done.notify_all();
    });
    CommandCall command_call{*m_app, nullptr, name, std::move(body), std::move(responder)};
    Reply reply;
    reply.handled = m_registry->dispatch(command_call);
    // Locked only after dispatch() has returned. A sync command answers on this thread inside
    // dispatch(), and its callback takes the same mutex, so holding it earlier would deadlock.
    std::unique_lock lock(slot->mutex);
    reply.answered_before_return = slot->answer.has_value();
    if (!reply.handled) {
      // What the shell's router does with a call nobody took.
      lock.unlock();
      // The callback runs on this thread and locks the slot, hence the unlock before and the lock
      // after. It also relies on dispatch() leaving the responder untouched when it returns false.
      command_call.responder.reject("Command " + name + " not found");
      lock.lock();
    }
    // The condition is tested before sleeping, so an answer that came earlier is not missed. The
    // limit of ten seconds turns a lost answer into a failed check instead of a hang.
    EXPECT_TRUE(slot->done.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return slot->answer.has_value(); }))
        << name << " was never answered";
    // Empty after a timeout, so the test goes on to fail on its comparison as well.
    reply.answer = slot->answer.value_or("");
    reply.answered_on = slot->thread;
    return reply;
  }

  // Held here besides being handed to the builder, so that call() can dispatch to it and a test
  // can compare it with the one the application uses.
  std::shared_ptr<Registry> m_registry;
  std::unique_ptr<App> m_app;
};

// An error without a kind set, as a body's own failure gives it. Going through encode_answer gives
// the text the same quoting as a real answer.
std::string err(const std::string& text) { return encode_answer({false, text}); }
// A refused argument: the caller's input at fault.
std::string refused(const std::string& text) {
  return encode_answer({.ok = false, .value = text, .kind = util::ErrorKind::InvalidInput});
}
// Takes finished JSON, not a plain value, so a text has to bring its own quotes, as in
// ok(R"("synced")").
std::string ok(const std::string& json_text) { return R"({"ok":)" + json_text + "}"; }

TEST_F(dispatcher, UnknownNamesAreLeftToTheShell) {
  auto journal = manage_db();
  // Near misses of get_tasks by case, blanks, a shorter and a longer name: the lookup takes exact
  // names and nothing close to them. The plugin name is not the registry's to answer either.
  for (const char* name : {"get_task", "Get_tasks", "GET_TASKS", "get_tasks ", " get_tasks",
                           "get_tasks_all", "", "plugin:event|listen"}) {
    SCOPED_TRACE(name);
    const Reply reply = call(name, json::object());
    EXPECT_FALSE(reply.handled);
    EXPECT_FALSE(reply.answered_before_return);  // left to the shell
    EXPECT_EQ(reply.answer, err("Command " + std::string(name) + " not found"));
  }
  // Shows that no command ran by accident before the name was turned down.
  EXPECT_TRUE(journal->ran.empty());
}

TEST_F(dispatcher, ReadsArgumentsByTheirRules) {
  auto journal = manage_db();
  const std::string bytes_text =
      "invalid args `suggestedName` for command `export_save_file`: command export_save_file "
      "expected a value for key suggestedName but the IPC call used a bytes payload";
  // 2147483647 is the largest 32-bit integer and passes, while one more is refused. That value
  // appears twice because nlohmann::json stores the C++ literal as signed and the parsed text as
  // unsigned. The smallest, -2147483648, is read without complaint and then refused by the body,
  // so it leaves a note and its error has no kind.
  const struct {
    const char* name;
    Body body;
    std::string answer;
    std::optional<std::string> ran;  // the body's note; none when it must not run
  } cases[] = {
      {"log_quick_energy", json::object(),
       refused(
           "invalid args `energyScore` for command `log_quick_energy`: command log_quick_energy "
           "missing required key energyScore"),
       std::nullopt},
      {"log_quick_energy", json{{"energyScore", 7}}, ok("7"), "log_quick_energy 7"},
      {"log_quick_energy", json{{"energyScore", 2147483647}}, ok("2147483647"),
       "log_quick_energy 2147483647"},
      {"log_quick_energy", json{{"energyScore", 2147483648}},
       refused("invalid args `energyScore` for command `log_quick_energy`: invalid value: integer "
               "`2147483648`, expected i32"),
       std::nullopt},
      {"log_quick_energy", json::parse(R"({"energyScore":2147483648})"),
       refused("invalid args `energyScore` for command `log_quick_energy`: invalid value: integer "
               "`2147483648`, expected i32"),
       std::nullopt},  // as a page's message parses
      {"log_quick_energy", json::parse(R"({"energyScore":-2147483648})"), err("score below 1"),
       "log_quick_energy -2147483648"},
      {"log_quick_energy", json::parse(R"({"energyScore":7.0})"),
       refused("invalid args `energyScore` for command `log_quick_energy`: invalid type: floating "
               "point `7.0`, expected i32"),
       std::nullopt},
      {"log_quick_energy", json{{"energyScore", nullptr}},
       refused("invalid args `energyScore` for command `log_quick_energy`: invalid type: null, "
               "expected i32"),
       std::nullopt},
      {"log_quick_energy", json{{"energyScore", "7"}},
       refused("invalid args `energyScore` for command `log_quick_energy`: invalid type: string "
               "\"7\", expected i32"),
       std::nullopt},
      {"get_recurring_tasks", json::object(), ok(R"([{"start":"08:00","end":"08:05"}])"),
       "get_recurring_tasks none"},
      {"get_recurring_tasks", json{{"activeOnly", nullptr}},
       ok(R"([{"start":"08:00","end":"08:05"}])"), "get_recurring_tasks none"},
      {"get_recurring_tasks", json{{"activeOnly", false}},
       ok(R"([{"start":"08:00","end":"08:05"}])"), "get_recurring_tasks false"},
      {"get_recurring_tasks", json::array({true}), ok(R"([{"start":"08:00","end":"08:05"}])"),
       "get_recurring_tasks none"},  // no object, no keys
      {"get_recurring_tasks", Bytes{1, 2},
       refused(
           "invalid args `activeOnly` for command `get_recurring_tasks`: command "
           "get_recurring_tasks expected a value for key activeOnly but the IPC call used a bytes "
           "payload"),
       std::nullopt},
      {"get_medication_profiles", json::object(),
       refused("invalid args `activeOnly` for command `get_medication_profiles`: command "
               "get_medication_profiles missing required key activeOnly"),
       std::nullopt},
      {"get_medication_profiles", json{{"activeOnly", nullptr}},
       refused(
           "invalid args `activeOnly` for command `get_medication_profiles`: invalid type: null, "
           "expected a boolean"),
       std::nullopt},
      {"get_medication_profiles", json{{"activeOnly", true}}, ok("null"),
       "get_medication_profiles true"},
      {"delete_task", json{{"id", "x"}},
       refused(
           "invalid args `id` for command `delete_task`: UUID parsing failed: invalid length 1"),
       std::nullopt},
      {"delete_task", json{{"id", "3F2A91C4-AAAA-4BBB-8CCC-DDDDEEEEFFFF"}}, ok("null"),
       "delete_task 3f2a91c4-aaaa-4bbb-8ccc-ddddeeeeffff"},
      {"delete_task", json{{"id", "{3f2a91c4-aaaa-4bbb-8ccc-ddddeeeeffff}"}}, ok("null"),
       "delete_task 3f2a91c4-aaaa-4bbb-8ccc-ddddeeeeffff"},
      {"get_tasks", json{{"filter", nullptr}, {"sort", "title"}}, ok("[]"), "get_tasks unfiltered"},
      {"get_tasks", json{{"filter", {{"status", "done"}}}}, ok("[]"),
       "get_tasks TaskFilter { status: Some(Done), parent_id: None, scheduled_date: None }"},
      {"get_tasks", json{{"filter", {{"status", "Done"}}}},
       refused(
           "invalid args `filter` for command `get_tasks`: unknown variant `Done`, expected one "
           "of `inbox`, `scheduled`, `in_progress`, `done`, `archived`"),
       std::nullopt},
      {"get_external_events",
       json{{"start", "2026-12-15T10:00:00+02:00"}, {"end", "2026-12-15T08:30:00.5-01:00"}},
       ok("[]"), R"(get_external_events "2026-12-15T08:00:00Z" "2026-12-15T09:30:00.500Z")"},
      {"get_external_events", json{{"start", "2026-12-15"}, {"end", "2026-12-16T00:00:00Z"}},
       refused("invalid args `start` for command `get_external_events`: premature end of input"),
       std::nullopt},
      {"adjust_session_duration",
       json{{"sessionId", "s1"}, {"actualMinutes", 9223372036854775807LL}}, ok("null"),
       "adjust_session_duration s1 9223372036854775807"},
      {"adjust_session_duration",
       json{{"sessionId", "s1"}, {"actualMinutes", 9223372036854775808ULL}},
       refused("invalid args `actualMinutes` for command `adjust_session_duration`: invalid value: "
               "integer `9223372036854775808`, expected i64"),
       std::nullopt},
      {"adjust_session_duration", json{{"actualMinutes", 5}},
       refused("invalid args `sessionId` for command `adjust_session_duration`: command "
               "adjust_session_duration missing required key sessionId"),
       std::nullopt},  // arguments in their order: the first missing one is named
      {"export_save_file", Bytes{}, refused(bytes_text), std::nullopt},
      {"export_save_file", json{{"suggestedName", "a.json"}, {"content", ""}}, ok("true"),
       "export_save_file a.json "},
  };
  for (const auto& c : cases) {
    // Bytes have no JSON text to show, so the trace just names them.
    SCOPED_TRACE(std::string(c.name) + " " +
                 (std::holds_alternative<json>(c.body) ? std::get<json>(c.body).dump() : "bytes"));
    // One journal serves the whole table, so earlier notes have to go first.
    journal->ran.clear();
    const Reply reply = call(c.name, c.body);
    ASSERT_TRUE(reply.handled);
    EXPECT_EQ(reply.answer, c.answer);
    // Compares the full list, so a body that ran twice fails too. Reading without the lock works
    // because the body notes before the answer is sent, and call() has waited for that answer.
    EXPECT_EQ(journal->ran, c.ran ? std::vector<std::string>{*c.ran} : std::vector<std::string>{});
  }
}

TEST_F(dispatcher, InjectedStateIsReadBeforeAnyArgument) {
  // The page shows the text and decides on the kind.
  const std::string not_ready =
      R"({"err":"Lumenwick is still starting; try again in a moment","kind":"not_ready"})";
  // The first two calls lack an argument as well as the state, and the answer has to be about the
  // state. The next two need no state and succeed. export_save_file injects the application alone,
  // so it gets as far as its arguments and misses the second one.
  const struct {
    const char* name;
    json args;
    std::string answer;
  } before_pool[] = {
      {"log_quick_energy", json::object(), not_ready},
      {"get_medication_profiles", json::object(), not_ready},
      {"has_user_auth_credentials", json::object(), ok("true")},
      {"show_main_window", json::object(), ok("null")},
      {"export_save_file", json{{"suggestedName", "a"}},
       refused("invalid args `content` for command `export_save_file`: command export_save_file "
               "missing required key content")},
  };
  for (const auto& c : before_pool) EXPECT_EQ(call(c.name, c.args).answer, c.answer) << c.name;

  manage_db();
  // The first call of the table again, now with the journal in place: the missing argument comes
  // to light once the state is found.
  EXPECT_EQ(call("log_quick_energy", json::object()).answer,
            refused("invalid args `energyScore` for command `log_quick_energy`: command "
                    "log_quick_energy missing required key energyScore"));
}

TEST_F(dispatcher, AnswersInTheResultsForm) {
  auto journal = manage_db();
  // One case per form of result: a failed result, an empty optional, a plain value, no return
  // value and a JSON list. The two without a value both come out as null.
  const struct {
    const char* name;
    json args;
    std::string answer;
  } cases[] = {
      {"log_quick_energy", json{{"energyScore", 0}}, err("score below 1")},
      {"get_remote_active_session", json::object(), ok("null")},
      {"has_user_auth_credentials", json::object(), ok("true")},
      {"show_main_window", json::object(), ok("null")},
      {"get_tasks", json::object(), ok("[]")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args).answer, c.answer) << c.name;
}

TEST_F(dispatcher, SyncRunsInsideTheCallAndAsyncOnTheRuntime) {
  auto journal = manage_db();
  const auto main = std::this_thread::get_id();
  // The comparisons below mean something only if the application takes the test's own thread for
  // its main thread.
  ASSERT_TRUE(m_app->on_main_thread());

  const Reply sync = call("show_main_window", json::object());
  // A sync command has answered by the time dispatch() returns, on the caller's thread.
  EXPECT_TRUE(sync.answered_before_return);
  EXPECT_EQ(sync.answered_on, main);
  ASSERT_EQ(journal->threads.size(), 1u);
  EXPECT_EQ(journal->threads.front(), main);

  const Reply async = call("log_quick_energy", json{{"energyScore", 3}});
  EXPECT_NE(async.answered_on, main);
  ASSERT_EQ(journal->threads.size(), 2u);
  EXPECT_NE(journal->threads.back(), main);
  // The answer is sent from the worker that ran the body, without a hop back to the main thread.
  // Code in a responder has to expect that.
  EXPECT_EQ(journal->threads.back(), async.answered_on);
}

TEST_F(dispatcher, AsyncCallsNeitherWaitNorKeepTheirOrder) {
  auto journal = manage_db();
  // The first call blocks its worker until the second has been answered.
  std::promise<std::string> first_answer;
  // The callback refers to the local promise, so the test must not end before this answer has
  // arrived. The wait below sees to it.
  CommandCall first_call{*m_app, nullptr, "sync_data", json::object(),
                         Responder("sync_data", [&](Answer answer) {
                           first_answer.set_value(encode_answer(answer));
                         })};
  ASSERT_TRUE(m_registry->dispatch(first_call));

  // Gets its answer while sync_data still holds its worker. If async calls ran one after the
  // other, this would run into the time limit of call().
  EXPECT_EQ(call("log_quick_energy", json{{"energyScore", 4}}).answer, ok("4"));
  journal->release.set_value();
  auto answered = first_answer.get_future();
  // Fatal on purpose: get() on a future that is not ready would block without end.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answered.get(), ok(R"("synced")"));
  // The reverse of the order of dispatch: the second call finished while the first was held.
  EXPECT_EQ(journal->ran, (std::vector<std::string>{"log_quick_energy 4", "sync_data"}));
}

// Compares pointers: the application has to use the very registry it was given, not a copy.
TEST_F(dispatcher, RegistryGoesToTheApplication) { EXPECT_EQ(m_app->commands(), m_registry.get()); }

TEST(dispatcher_registry, DescribesEachCommandsParameters) {
  // No application is needed here, as the bodies are never called and just the recorded
  // descriptions are read. The commands are added out of name order, so the sorted listing below
  // is a real result.
  Registry registry;
  registry.add(
      command("save_pause_intervals", Kind::Async,
              params(Inject<Journal>("db"), Arg<std::vector<models::PauseInterval>>("intervals")),
              [](Journal&, std::vector<models::PauseInterval>) {}));
  registry.add(command("get_thought_trap_entries", Kind::Async,
                       params(Inject<Journal>("db"), Arg<util::Date>("startDate"),
                              OptArg<models::ThoughtTrapCategory>("category")),
                       [](Journal&, util::Date, std::optional<models::ThoughtTrapCategory>) {}));
  registry.add(
      command("toggle_focus_mode", Kind::Sync, params(InjectWindow{}), [](WindowHandle&) {}));
  registry.add(
      command("start_sse", Kind::Async, params(InjectApp{}, Inject<Journal>("sseState")),
              [](AppHandle&, Journal&) -> util::Result<std::string> { return "started"; }));

  using S = ParamInfo::Source;
  // The labels are derived from the C++ types: a vector becomes "list of" and its element's name,
  // and an optional argument shows the type inside the optional. Application and window have
  // neither a name nor a type to show.
  const struct {
    const char* name;
    Kind kind;
    std::vector<ParamInfo> params;
  } cases[] = {
      {"get_thought_trap_entries",
       Kind::Async,
       {{S::State, "db", "Journal"},
        {S::Required, "startDate", "date"},
        {S::Optional, "category", "ThoughtTrapCategory"}}},
      {"save_pause_intervals",
       Kind::Async,
       {{S::State, "db", "Journal"}, {S::Required, "intervals", "list of PauseInterval"}}},
      {"start_sse", Kind::Async, {{S::App, "", ""}, {S::State, "sseState", "Journal"}}},
      {"toggle_focus_mode", Kind::Sync, {{S::Window, "", ""}}},
  };
  const auto listed = registry.commands();
  // The loop indexes `cases` by position, so the sizes must agree first.
  ASSERT_EQ(listed.size(), std::size(cases));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(listed[i]->name, cases[i].name);  // byte order of the names
    EXPECT_EQ(listed[i]->kind, cases[i].kind);
    EXPECT_EQ(listed[i]->params, cases[i].params);
    // Lookup and listing must hand out the same stored command, not two copies.
    EXPECT_EQ(registry.find(cases[i].name), listed[i]);
  }
  // Differs from a registered name by its first letter's case alone, and an unknown name gives
  // null.
  EXPECT_EQ(registry.find("Start_sse"), nullptr);
  EXPECT_EQ(type_label<std::string>(), "text");
  EXPECT_EQ(type_label<std::int32_t>(), "int32");
  EXPECT_EQ(type_label<std::int64_t>(), "int64");
  EXPECT_EQ(type_label<util::Uuid>(), "uuid");
  EXPECT_EQ(type_label<util::Instant>(), "instant");
  EXPECT_EQ(type_label<bool>(), "bool");
}

TEST(dispatcher_registry, BadRegistrationsEndTheStart) {
  // This style starts the test program anew for the child process instead of carrying on from a
  // bare fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    std::function<void(Registry&)> add;
    const char* line;
  } cases[] = {
      {"a name taken twice",
       [](Registry& registry) {
         registry.add(command("get_tasks", Kind::Async, params(), [] {}));
         // Another kind and another return type do not make it a different command; the name alone
         // decides.
         registry.add(command("get_tasks", Kind::Sync, params(), [] { return true; }));
       },
       "lumenwick: command get_tasks is registered twice"},
      {"a window lent to a worker",
       [](Registry& registry) {
         // The same window parameter is fine for a sync command, as the end of this test shows.
         // What is refused is its pairing with the async kind.
         registry.add(command("show_quick_capture", Kind::Async, params(InjectWindow{}),
                              [](WindowHandle&) {}));
       },
       "lumenwick: command show_quick_capture is async but takes the calling window"},
      {"state read after an argument",
       [](Registry& registry) {
         // List and body agree in their types, so this compiles; the wrong order is noticed when
         // the command is registered.
         registry.add(command("log_quick_energy", Kind::Async,
                              params(Arg<std::int32_t>("energyScore"), Inject<Journal>("db")),
                              [](std::int32_t, Journal&) {}));
       },
       "lumenwick: command log_quick_energy lists an injected parameter after an argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The block runs in a child process, which has to exit with code 101 and print the line to
    // standard error. The parent's registries are not touched by it.
    EXPECT_EXIT(
        {
          Registry registry;
          c.add(registry);
        },
        ::testing::ExitedWithCode(101), c.line);
  }
  // The same commands register when well formed.
  Registry registry;
  // The three faulty commands put right: the name used once, the window taken by a sync command,
  // and the state listed ahead of the argument. This ties the exits above to those rules and not
  // to the names.
  registry.add(command("get_tasks", Kind::Async, params(), [] {}));
  registry.add(
      command("show_quick_capture", Kind::Sync, params(InjectWindow{}), [](WindowHandle&) {}));
  registry.add(command("log_quick_energy", Kind::Async,
                       params(Inject<Journal>("db"), Arg<std::int32_t>("energyScore")),
                       [](Journal&, std::int32_t) {}));
  EXPECT_EQ(registry.commands().size(), 3u);
}

}  // namespace
}  // namespace lumenwick::shell::ipc
