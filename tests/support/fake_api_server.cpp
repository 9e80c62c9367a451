/*
 * Plays an API server, its sign-in providers and a calendar service over HTTP, from state held in
 * memory. serve() takes a scripted reply if one is queued, else asks the modules in order until
 * one answers, all under one server lock; open event streams are written later by server workers
 * that share only LiveHub. The server lock is taken before the hub's or the accounts' own mutex,
 * not after. FakeAccounts maps tokens to accounts for the modules. The mode and the change
 * callback are set before start(), and stop() wakes delayed replies and streams before it joins
 * the server thread.
 */
#include "tests/support/fake_api_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "core/util/codec.hpp"
#include "core/util/http_client.hpp"
#include "core/util/time_text.hpp"
#include "tests/support/fake_api_state.hpp"
#include "tests/support/fake_consent.hpp"

namespace lumenwick::test {

namespace {

using nlohmann::json;

// Paths under this prefix steer the fake itself. serve() hands them to control() before it looks
// at the scripts or the log, so they cannot be scripted over and do not show up among the recorded
// requests.
constexpr std::string_view kControlPrefix = "/__fake/";

util::Error error(std::string message) { return util::Error{std::move(message)}; }

TestResponse json_reply(const json& body, int status = 200) {
  return TestResponse::json(body.dump(), status);
}

TestResponse html(std::string body, int status = 200) {
  TestResponse page;
  page.status = status;
  page.content_type = "text/html; charset=utf-8";
  page.body = std::move(body);
  return page;
}

// The one spelling of a route, used for module routes and queued scripts alike: "GET" and
// "/api/sync/pull" give "GET /api/sync/pull". An HTTP method holds no space, so two different
// pairs cannot give the same key. The method's case counts, which is why scripted replies are put
// in upper case when they are read.
std::string script_key(std::string_view method, std::string_view path) {
  std::string key(method);
  key += ' ';
  key += path;
  return key;
}

// The token of an "Authorization: Bearer <token>" header; nothing when absent or empty.
std::optional<std::string> bearer_token(const TestRequest& request) {
  const auto field = request.header("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  // Also refuses a header that is exactly "Bearer " with nothing behind it, so the substr calls
  // below have at least one character of token to work on.
  if (!field || field->size() <= kScheme.size()) return std::nullopt;
  const bool is_bearer =
      std::ranges::equal(std::string_view(*field).substr(0, kScheme.size()), kScheme,
                         [](unsigned char a, unsigned char b) { return std::tolower(a) == b; });
  // The scheme is compared without regard to case, as HTTP defines it, by lowering the header's
  // letters against the lower-case constant. The token itself keeps its case, since it serves as a
  // map key.
  if (!is_bearer) return std::nullopt;
  std::string token = field->substr(kScheme.size());
  // A token of spaces alone counts as absent. Spaces in front of a real token are kept and make it
  // a different token from the one without them.
  if (token.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return token;
}

// One group of endpoints with state of its own. Runs under the server's lock.
class Module {
 public:
  // Modules are owned and destroyed through this base, so the destructor has to be virtual.
  virtual ~Module() = default;
  // Nothing when the route is not this module's.
  virtual std::optional<TestResponse> handle(const TestRequest& request) = 0;
  // Forgets what requests and tests have put in. Settings of how the server runs, such as a clock,
  // a page size or a consent address, stay as they were.
  virtual void reset() = 0;
  // The module's part of the state file, under its own key; a module that keeps nothing
  // across runs leaves these alone.
  virtual std::string_view state_key() const { return {}; }
  // Taken under the server's lock together with the other modules' parts, so the state file shows
  // one moment. It has to give the form that restore() reads back.
  virtual json snapshot() const { return nullptr; }
  // Called on a reset module; a failure leaves the caller to reset it again.
  virtual util::Result<void> restore(const json& /*part*/) { return {}; }
};

// The members of a state part, each checked before it is used.
util::Result<const json*> member(const json& object, const char* key, json::value_t type) {
  // On a value that is not an object, find gives end(), so that case ends in the same error. The
  // type must match exactly; numbers are checked elsewhere because nlohmann keeps signed, unsigned
  // and floating numbers as three different types.
  const auto it = object.find(key);
  if (it == object.end() || it->type() != type) {
    return std::unexpected(error(std::string(key) + " is missing or of the wrong type"));
  }
  // Points into `object`, so the caller must keep that value alive while it uses the result.
  return &*it;
}

// A JSON object of text values, as a std::map.
util::Result<std::map<std::string, std::string>> text_map(const json& object, const char* key) {
  // LW_TRY_ASSIGN leaves the function with the error when member() fails; past this line `found`
  // points at an object.
  LW_TRY_ASSIGN(auto found, member(object, key, json::value_t::object));
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : found->items()) {
    if (!value.is_string())
      return std::unexpected(error(std::string(key) + "." + name + " is not text"));
    out.emplace(name, value.get<std::string>());
  }
  return out;
}

// Reads a count that may not be negative. The parser gives whole numbers from 0 up the unsigned
// type, so 7 passes while -7 and 7.0 are refused. A JSON value built in memory from a signed int
// would be refused too, which is why snapshots of counts use an unsigned type.
util::Result<std::uint64_t> counter(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) {
    return std::unexpected(error(std::string(key) + " is not a count"));
  }
  return it->get<std::uint64_t>();
}

// The account's verification hash, one per account.
class EncryptionModule final : public Module {
 public:
  explicit EncryptionModule(FakeAccounts& accounts) : m_accounts(accounts) {}

  // Looks the route up before the token, so a request for another module passes on with nothing
  // instead of ending here in a 401. Every route here then needs a bearer token, and a missing
  // token is reported before a faulty body.
  std::optional<TestResponse> handle(const TestRequest& request) override {
    enum class Route { Status, Setup, Verify, Reset };
    static const std::map<std::string, Route> routes = {
        {script_key("GET", "/api/encryption/status"), Route::Status},
        {script_key("POST", "/api/encryption/setup"), Route::Setup},
        {script_key("POST", "/api/encryption/verify"), Route::Verify},
        {script_key("DELETE", "/api/encryption/reset"), Route::Reset},
    };
    const auto route = routes.find(script_key(request.method, request.path));
    if (route == routes.end()) return std::nullopt;

    const auto token = bearer_token(request);
    if (!token) return json_reply({{"error", "Missing or invalid authorization"}}, 401);
    // A token nobody registered is its own account, so tests can use made-up tokens without
    // signing in. Two tokens of one signed-in user lead to the same hash.
    const std::string account = m_accounts.account_of(*token);
    const auto stored = m_hashes.find(account);

    switch (route->second) {
      case Route::Status:
        return json_reply({{"enabled", stored != m_hashes.end()}});
      case Route::Setup: {
        const auto hash = key_hash(request.body);
        if (!hash) return json_reply({{"error", "key_hash is required"}}, 400);
        // The first hash stands: a second setup gets 409 even when it sends the same hash, and
        // only a reset makes room for another. The body is checked first, so a setup without a
        // hash gets 400 whether or not one is stored.
        if (stored != m_hashes.end()) {
          return json_reply({{"error", "Encryption is already set up for this account"}}, 409);
        }
        m_hashes.emplace(account, *hash);
        return json_reply({{"success", true}});
      }
      case Route::Verify: {
        const auto hash = key_hash(request.body);
        if (!hash) return json_reply({{"error", "key_hash is required"}}, 400);
        // An account without a hash answers valid: false with status 200, the same as a wrong
        // hash; the status route is what tells the two apart.
        return json_reply({{"valid", stored != m_hashes.end() && stored->second == *hash}});
      }
      case Route::Reset:
        // Deleting what is not there succeeds as well, so a client may repeat the call.
        if (stored != m_hashes.end()) m_hashes.erase(stored);
        return json_reply({{"success", true}});
    }
    return std::nullopt;
  }

  void reset() override { m_hashes.clear(); }

  std::string_view state_key() const override { return "encryption"; }
  json snapshot() const override { return {{"key_hashes", m_hashes}}; }
  // The map is read in full before it replaces the old one, so a bad entry leaves the stored
  // hashes as they were.
  util::Result<void> restore(const json& part) override {
    LW_TRY_ASSIGN(auto hashes, text_map(part, "key_hashes"));
    m_hashes = std::move(hashes);
    return {};
  }

 private:
  static std::optional<std::string> key_hash(const std::string& body) {
    // With exceptions off, a body that is not JSON becomes a discarded value, which is no object
    // and so falls out at the next check. Missing, non-text and empty hashes all end in the same
    // nothing, and the callers turn that into 400.
    const json value = json::parse(body, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("key_hash");
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  }

  FakeAccounts& m_accounts;
  std::map<std::string, std::string> m_hashes;  // account -> key hash
};

// "2026-03-01T10:00:00.123456+00:00": always six fraction digits.
std::string micros_text(std::int64_t micros) {
  const util::Instant whole{std::chrono::seconds(micros / 1'000'000)};
  std::string text = util::format_instant(whole, util::Suffix::PlusZero);
  // The remainder loses its leading zeros as a number: 1'000'042 microseconds are 1 second and
  // "42", which is padded to "000042". The padding counts on a time from 1970 on, where the
  // remainder lies between 0 and 999999.
  std::string fraction = std::to_string(micros % 1'000'000);
  fraction.insert(0, 6 - fraction.size(), '0');
  // The text ends in "+00:00", six characters, so the fraction goes in right behind the seconds.
  text.insert(text.size() - 6, "." + fraction);
  return text;
}

std::int64_t micros_of(util::Instant instant) {
  return std::chrono::duration_cast<std::chrono::microseconds>(instant.time_since_epoch()).count();
}

// The synchronised records of every account, as a server keeps them: sealed envelopes it
// cannot read, under the entity type text the client sent.
class SyncModule final : public Module {
 public:
  explicit SyncModule(FakeAccounts& accounts) : m_accounts(accounts) {}

  // Push and pull do their work at once, and held() only marks the reply to be sent late. The
  // other three routes are the harness's: they list an account's records and arm a conflict or a
  // failure for a coming push.
  std::optional<TestResponse> handle(const TestRequest& request) override {
    const std::string key = script_key(request.method, request.path);
    if (key == "POST /api/sync/push") return held(push(request), m_push_delay);
    if (key == "GET /api/sync/pull") return held(pull(request), m_pull_delay);
    if (key == "GET /__fake/sync/records") return records(request);
    if (key == "POST /__fake/sync/conflict") return force(request, "entity_id", m_forced_conflicts);
    if (key == "POST /__fake/sync/fail") return force(request, "operation_id", m_forced_failures);
    return std::nullopt;
  }

  // The page size, the reply delays and the clock are kept. The last server time goes back to 0,
  // which is harmless only because the records stamped with it go as well.
  void reset() override {
    m_store.clear();
    m_devices.clear();
    m_forced_conflicts.clear();
    m_forced_failures.clear();
    m_last_micros = 0;
  }

  std::string_view state_key() const override { return "sync"; }

  json snapshot() const override {
    json accounts = json::object();
    // Records are written as lists since their key is a pair, which cannot name a JSON member;
    // restore() builds the key again from entity_type and entity_id. An account with no records is
    // written as an empty list.
    for (const auto& [account, records] : m_store) {
      json list = json::array();
      for (const auto& [key, record] : records) {
        list.push_back({{"entity_type", record.entity_type},
                        {"entity_id", record.entity_id},
                        {"data", record.data},
                        {"updated_micros", record.updated_micros},
                        {"client_updated_at", record.client_updated_at},
                        {"device_id", record.device_id},
                        {"deleted", record.deleted}});
      }
      accounts[account] = std::move(list);
    }
    return {
        {"accounts", std::move(accounts)}, {"devices", m_devices}, {"last_micros", m_last_micros}};
  }

  // Fills m_store as it reads, so an error halfway leaves some records behind;
  // FakeApiServer::restore resets the modules after a failure. The devices and the last server
  // time are set only once every record was accepted.
  util::Result<void> restore(const json& part) override {
    LW_TRY_ASSIGN(auto devices, text_map(part, "devices"));
    const auto last = part.find("last_micros");
    // is_number_integer holds for signed and unsigned whole numbers, so it accepts a value
    // whichever of the two the parser chose. member() could not do this, since it wants one exact
    // type.
    if (last == part.end() || !last->is_number_integer()) {
      return std::unexpected(error("last_micros is not a number"));
    }
    LW_TRY_ASSIGN(auto accounts, member(part, "accounts", json::value_t::object));
    for (const auto& [account, list] : accounts->items()) {
      if (!list.is_array())
        return std::unexpected(error("records of " + account + " are not a list"));
      auto& records = m_store[account];
      for (const auto& entry : list) {
        const auto text = [&entry](const char* name) -> util::Result<std::string> {
          LW_TRY_ASSIGN(auto found, member(entry, name, json::value_t::string));
          return (found)->get<std::string>();
        };
        if (!entry.is_object())
          return std::unexpected(error("a record of " + account + " is not an object"));
        Record record;
        // Pairs each text member with the field it fills, so all four share one check and one
        // error text.
        for (auto [name, field] : {std::pair{"entity_type", &record.entity_type},
                                   std::pair{"entity_id", &record.entity_id},
                                   std::pair{"client_updated_at", &record.client_updated_at},
                                   std::pair{"device_id", &record.device_id}}) {
          auto value = text(name);
          if (!value)
            return std::unexpected(error("a record of " + account + ": " + value.error().message));
          *field = std::move(*value);
        }
        const auto micros = entry.find("updated_micros");
        const auto deleted = entry.find("deleted");
        if (micros == entry.end() || !micros->is_number_integer() || deleted == entry.end() ||
            !deleted->is_boolean() || !entry.contains("data")) {
          return std::unexpected(
              error("a record of " + account + " lacks updated_micros, deleted or data"));
        }
        record.updated_micros = micros->get<std::int64_t>();
        record.deleted = deleted->get<bool>();
        record.data = entry["data"];
        // The key is copied before the record is moved on the next line; built afterwards it would
        // read strings that have been moved from. Should a list name the same key twice, the later
        // entry wins.
        Key key{record.entity_type, record.entity_id};
        records[key] = std::move(record);
      }
    }
    m_devices = std::move(devices);
    // Restored so that new stamps continue above the old ones even when the clock now reads
    // earlier than it did in the run that wrote the file.
    m_last_micros = last->get<std::int64_t>();
    return {};
  }

  // A page holds at least one record, so a pull with records left makes progress; 0 and negative
  // sizes become 1.
  void set_page_size(int size) { m_page_size = size > 0 ? size : 1; }
  void set_reply_delay(SyncReply reply, std::chrono::milliseconds delay) {
    (reply == SyncReply::Push ? m_push_delay : m_pull_delay) =
        std::max(delay, std::chrono::milliseconds{0});
  }
  // Keeps a pointer, so the clock must outlive its use here. A test clock that stands still works,
  // because next_micros() moves on by itself.
  void set_clock(util::Clock& clock) { m_clock = &clock; }

 private:
  // One entity as last accepted. updated_micros is the server's time and orders pulls;
  // client_updated_at is the sender's own text and decides conflicts. A deleted record stays as a
  // marker with null data, so other devices learn of the deletion by pulling it.
  struct Record {
    std::string entity_type;
    std::string entity_id;
    json data;
    std::int64_t updated_micros = 0;
    std::string client_updated_at;
    std::string device_id;
    bool deleted = false;
  };
  using Key = std::pair<std::string, std::string>;  // entity_type as sent, entity_id

  static TestResponse unauthorized() {
    return json_reply({{"error", "Missing or invalid authorization"}}, 401);
  }

  // The reply, sent only after `delay`: the store has changed already.
  static TestResponse held(TestResponse reply, std::chrono::milliseconds delay) {
    // The longer of the two delays counts, so this cannot shorten one the reply already has. The
    // wait itself happens in serve() with the lock released, and other requests go on meanwhile.
    reply.delay = std::max(reply.delay, delay);
    return reply;
  }

  // A unique, strictly increasing server time.
  std::int64_t next_micros() {
    // Pulls ask for records after a given time, so two records with one stamp could be split by a
    // page end and one of them missed. With the clock standing at 1000, three pushes get 1000,
    // 1001 and 1002; when the clock jumps to 5000 the next gets 5000.
    m_last_micros = std::max(m_last_micros + 1, micros_of(m_clock->now()));
    return m_last_micros;
  }

  // Client times compare as instants; text that is not one compares as text.
  static bool later(const std::string& a, const std::string& b) {
    // Comparing the text would misjudge different offsets: 10:00:00+02:00 is earlier than
    // 09:00:00Z though its text sorts later. As soon as one side does not parse, both are compared
    // as text.
    const auto x = util::parse_instant(a);
    const auto y = util::parse_instant(b);
    if (x && y) return *x > *y;
    return a > b;
  }

  static json record_json(const Record& record) {
    json out = {{"entity_type", record.entity_type},
                {"entity_id", record.entity_id},
                {"data", record.data},
                {"updated_at", micros_text(record.updated_micros)}};
    // A deletion has no time of its own; it carries the stamp of the push that made it, equal to
    // updated_at.
    if (record.deleted) out["deleted_at"] = micros_text(record.updated_micros);
    return out;
  }

  // Judges each operation by itself and answers 200 with the outcome of each, so one conflict does
  // not hold back the rest. An operation is counted as processed, listed as a conflict or listed
  // as failed, and only the first of these changes the store.
  TestResponse push(const TestRequest& request) {
    const auto token = bearer_token(request);
    if (!token) return unauthorized();
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("operations") || !body["operations"].is_array())
      return json_reply({{"error", "operations is required"}}, 400);
    const std::string device = request.header("X-Device-ID").value_or("");
    // Remembered per token and not per request, because a pull finds its own device through the
    // token. A later push with another X-Device-ID replaces it, and a missing header counts as the
    // empty device.
    m_devices[*token] = device;
    auto& store = m_store[m_accounts.account_of(*token)];

    json conflicts = json::array();
    json failed = json::array();
    int processed = 0;
    for (const auto& operation : body["operations"]) {
      // Absent and non-text members both read as empty text, so a sloppy operation is still
      // processed instead of ending the whole push. find on something that is no object gives
      // end(), which ends the same way.
      const auto text = [&operation](const char* name) {
        const auto it = operation.find(name);
        return it != operation.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      const std::string id = text("id");
      const Key key{text("entity_type"), text("entity_id")};
      const std::string updated_at = text("updated_at");
      // erase both tests and uses up the order, so a forced failure hits one push and the retry
      // goes through. It comes before the conflict test, so a conflict forced for the same entity
      // waits for that retry.
      if (m_forced_failures.erase(id) > 0) {
        failed.push_back(id);
        continue;
      }
      const auto stored = store.find(key);
      // Forced conflicts go by the entity id alone, whatever the type, and are used up by the
      // first push that names it. They apply even when nothing is stored yet.
      const bool forced = m_forced_conflicts.erase(key.second) > 0;
      // A stored deletion is final: later pushes to the key conflict, from the same device too.
      // Otherwise a device may overwrite its own record freely, and another device's record unless
      // that one has the later client time. Stored 10:05 from A against 10:00 from B conflicts;
      // with equal times B's push is taken.
      if (forced ||
          (stored != store.end() &&
           (stored->second.deleted || (stored->second.device_id != device &&
                                       later(stored->second.client_updated_at, updated_at))))) {
        conflicts.push_back({
            {"operation_id", forced ? json(nullptr) : json(id)},
            {"entity_type", key.first},
            {"entity_id", key.second},
            {"local_updated_at", updated_at},
            {"server_updated_at",
             stored != store.end() ? micros_text(stored->second.updated_micros) : updated_at},
            {"server_data", stored != store.end() ? stored->second.data : json(nullptr)},
        });
        continue;
      }
      // Only the text "delete" deletes; any other operation stores the record. A delete drops the
      // data it was sent with, and a store without data keeps null.
      const bool is_delete = text("operation") == "delete";
      const auto data = operation.find("data");
      // The whole record is replaced, so nothing of the former one remains. The stamp is drawn
      // here, only for accepted operations, which makes their order in the request the order in
      // which pulls return them.
      store[key] = Record{
          key.first,     key.second, is_delete || data == operation.end() ? json(nullptr) : *data,
          next_micros(), updated_at, device,
          is_delete};
      ++processed;
    }
    return json_reply({{"processed", processed},
                       {"conflicts", std::move(conflicts)},
                       {"failed", std::move(failed)},
                       {"server_timestamp", micros_text(micros_of(m_clock->now()))}});
  }

  TestResponse pull(const TestRequest& request) {
    // Read before the records are, so the time in the reply is not later than the moment the list
    // was drawn up.
    const std::string started = micros_text(micros_of(m_clock->now()));
    const auto token = bearer_token(request);
    if (!token) return unauthorized();
    const auto since_text = request.query_value("since");
    // A missing since becomes empty text and is refused along with malformed ones; a client that
    // wants everything has to name an early time.
    const auto since = util::parse_instant(since_text.value_or(""));
    if (!since) return json_reply({{"error", "since must be an RFC 3339 time"}}, 400);
    const std::int64_t since_micros = micros_of(*since);
    // The device this token last pushed from. A token that has not pushed yet has none, and then
    // nothing is filtered by device.
    const auto device = m_devices.find(*token);

    std::vector<const Record*> newer;
    for (const auto& [key, record] : m_store[m_accounts.account_of(*token)]) {
      // Strictly later: a client that sends back the updated_at of the last record it saw does not
      // get that record again. The six fraction digits in the text are what make this exact.
      if (record.updated_micros <= since_micros) continue;
      // A device is spared its own writes, which it already has.
      if (device != m_devices.end() && record.device_id == device->second) continue;
      // The pointers stay good because the store is not changed before the page has been written
      // out, and the server lock keeps other requests away.
      newer.push_back(&record);
    }
    // With 250 records waiting and a page of 100, count is 100 and has_more is true; with 100 or
    // fewer, count is their number and has_more is false.
    const std::size_t count = std::min(newer.size(), static_cast<std::size_t>(m_page_size));
    // Only the page is ordered: a backlog of tens of thousands is paged through in linear time.
    std::ranges::partial_sort(newer, newer.begin() + static_cast<std::ptrdiff_t>(count), {},
                              &Record::updated_micros);
    json page = json::array();
    for (std::size_t i = 0; i < count; ++i) page.push_back(record_json(*newer[i]));
    json reply = json::object();
    // These lists are part of the reply's shape and stay empty; the records travel in
    // encrypted_entities, whatever their type.
    for (const char* list : {"tasks", "focus_sessions", "medication_profiles", "dose_logs",
                             "mood_entries", "sleep_logs", "symptom_entries"}) {
      reply[list] = json::array();
    }
    reply["encrypted_entities"] = std::move(page);
    reply["server_timestamp"] = started;
    reply["has_more"] = newer.size() > count;
    return json_reply(reply);
  }

  // Lets the harness look at an account without a token. An account nobody has written to gives an
  // empty list, not an error. Each entry also carries the client time and the device, which a pull
  // leaves out.
  TestResponse records(const TestRequest& request) {
    const auto account = request.query_value("account");
    if (!account) return json_reply({{"error", "account is required"}}, 400);
    json list = json::array();
    if (const auto found = m_store.find(*account); found != m_store.end()) {
      std::vector<const Record*> sorted;
      for (const auto& [key, record] : found->second) sorted.push_back(&record);
      std::ranges::sort(sorted, {}, &Record::updated_micros);
      for (const auto* record : sorted) {
        json entry = record_json(*record);
        entry["client_updated_at"] = record->client_updated_at;
        entry["device_id"] = record->device_id;
        list.push_back(std::move(entry));
      }
    }
    return json_reply(list);
  }

  // Arms one id for a later push. The ids form a set, so naming one twice before it is used still
  // affects a single operation.
  static TestResponse force(const TestRequest& request, const char* field,
                            std::set<std::string>& into) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains(field) || !body[field].is_string())
      return json_reply({{"error", std::string(field) + " is required"}}, 400);
    into.insert(body[field].get<std::string>());
    return json_reply(json::object());
  }

  FakeAccounts& m_accounts;
  util::Clock* m_clock = &util::real_clock();
  int m_page_size = 100;
  std::chrono::milliseconds m_push_delay{0};
  std::chrono::milliseconds m_pull_delay{0};
  std::int64_t m_last_micros = 0;
  std::map<std::string, std::map<Key, Record>> m_store;  // account -> records
  std::map<std::string, std::string> m_devices;          // token -> X-Device-ID
  std::set<std::string> m_forced_conflicts;              // entity ids
  std::set<std::string> m_forced_failures;               // operation ids
};

// The event streams open now, shared by the module and the server workers that write them.
struct LiveHub {
  // token, account and live are set before the stream enters the list and do not change
  // afterwards. outbox and closed are shared between request handlers and the stream's worker, so
  // they are touched only under the hub's mutex.
  struct Stream {
    std::string token;
    std::string account;
    bool live = true;  // receives the account's events
    std::deque<std::string> outbox;
    bool closed = false;
  };

  std::mutex mutex;
  // Signalled when a stream is added or removed, when events are queued and when streams are
  // closed. Both the workers and wait_for_live_streams() wait on it, hence notify_all and not
  // notify_one.
  std::condition_variable changed;
  std::vector<std::shared_ptr<Stream>> streams;  // guarded by mutex

  // The caller holds the mutex. A stream that close_all() has already taken out is simply not
  // found, so a worker may call this on its way out in either case.
  void remove_locked(const std::shared_ptr<Stream>& stream) {
    std::erase(streams, stream);
    changed.notify_all();
  }
  // The list empties at once, so the count of open streams is 0 when this returns, although the
  // workers end their connections a moment later. Each worker holds its stream through a shared
  // pointer and can still read the closed mark.
  void close_all() {
    std::lock_guard lock(mutex);
    for (const auto& stream : streams) stream->closed = true;
    streams.clear();
    changed.notify_all();
  }
};

// How long a session push counts as the session running.
constexpr std::chrono::seconds kSessionFreshness{90};

// The live events of every account and the running session they imply. It sits before the sync
// module and watches pushes go by without answering them.
class LiveEventModule final : public Module {
 public:
  explicit LiveEventModule(FakeAccounts& accounts) : m_accounts(accounts) {}

  std::optional<TestResponse> handle(const TestRequest& request) override {
    const std::string key = script_key(request.method, request.path);
    if (key == "POST /api/sync/push") {
      // Returning nothing lets the sync module answer the same request. The event is queued before
      // that module has judged the operations, so a push that ends in a conflict is announced too.
      // A push answered from a script reaches neither module.
      observe_push(request);
      return std::nullopt;
    }
    if (key == "GET /api/sync/events") return events(request);
    if (key == "GET /api/sync/active-session") return active_session(request);
    if (key == "POST /api/sync/takeover-session") return takeover(request);
    if (key == "POST /__fake/sync/events/script") {
      auto script = live_stream_script_from_json(json::parse(request.body, nullptr, false));
      if (!script) return json_reply({{"error", script.error().message}}, 400);
      // Waits for the next stream to be opened; streams that are open already are not affected.
      m_scripts.push_back(std::move(*script));
      return json_reply(json::object());
    }
    if (key == "POST /__fake/sync/events/drop") {
      m_hub->close_all();
      return json_reply(json::object());
    }
    return std::nullopt;
  }

  void reset() override {
    // Takes the hub's mutex while the server's is held. This is the only order in which both may
    // be taken, so the stream workers must not call back into the server while they hold the
    // hub's.
    m_hub->close_all();
    m_scripts.clear();
    m_devices.clear();
    m_sessions.clear();
  }

  std::string_view state_key() const override { return "live"; }

  // Open streams and scripts end with the process; the devices and sessions are lasting.
  json snapshot() const override {
    json sessions = json::object();
    for (const auto& [account, session] : m_sessions) {
      sessions[account] = {
          {"entity_id", session.entity_id},
          {"device_id", session.owner.id},
          {"device_name", session.owner.name},
          {"client_updated_at", session.client_updated_at},
          {"pushed_at", util::format_instant(session.pushed_at, util::Suffix::PlusZero)}};
    }
    return {{"devices", m_devices}, {"sessions", std::move(sessions)}};
  }

  util::Result<void> restore(const json& part) override {
    LW_TRY_ASSIGN(auto devices, text_map(part, "devices"));
    LW_TRY_ASSIGN(auto sessions, member(part, "sessions", json::value_t::object));
    // Collected here first and moved into place at the end, so a faulty session leaves the module
    // unchanged.
    std::map<std::string, Session> restored;
    for (const auto& [account, entry] : sessions->items()) {
      if (!entry.is_object())
        return std::unexpected(error("the session of " + account + " is not an object"));
      std::map<std::string, std::string> fields;
      for (const char* name :
           {"entity_id", "device_id", "device_name", "client_updated_at", "pushed_at"}) {
        auto value = member(entry, name, json::value_t::string);
        if (!value)
          return std::unexpected(error("the session of " + account + ": " + value.error().message));
        fields[name] = (*value)->get<std::string>();
      }
      auto pushed_at = util::parse_instant(fields["pushed_at"]);
      if (!pushed_at)
        return std::unexpected(error("the session of " + account + ": pushed_at is not a time"));
      restored[account] =
          Session{fields["entity_id"], Device{fields["device_id"], fields["device_name"]},
                  fields["client_updated_at"], *pushed_at};
    }
    m_devices = std::move(devices);
    m_sessions = std::move(restored);
    return {};
  }

  void set_clock(util::Clock& clock) { m_clock = &clock; }
  void add_script(LiveStreamScript script) { m_scripts.push_back(std::move(script)); }
  const std::shared_ptr<LiveHub>& hub() const { return m_hub; }

 private:
  struct Device {
    std::string id;
    std::string name;
  };
  struct Session {
    // The id of the focus session record that started or last refreshed the session. The pushed_at
    // below is the server's time and decides whether the session still runs; client_updated_at is
    // only passed on.
    std::string entity_id;
    Device owner;
    std::string client_updated_at;
    util::Instant pushed_at;
  };

  static TestResponse unauthorized() {
    return json_reply({{"error", "Missing or invalid authorization"}}, 401);
  }

  static std::string frame(const json& data) {
    // One server-sent event: the blank line at the end is what delivers it. dump() without
    // indentation gives a single line and escapes line breaks inside strings, so one data line is
    // enough.
    return "event: sync_update\ndata: " + data.dump() + "\n\n";
  }

  enum class Audience { OtherDevices, ThatDevice };

  // Queues `data` for the account's live streams whose token last pushed from a device other
  // than `device`, or from that device alone.
  void send(const std::string& account, const json& data, const std::string& device,
            Audience audience) {
    std::lock_guard lock(m_hub->mutex);
    for (const auto& stream : m_hub->streams) {
      // Streams scripted to hang or to drop stay in the list and are counted as open, but get no
      // events.
      if (!stream->live || stream->account != account) continue;
      const auto known = m_devices.find(stream->token);
      // A token that has not pushed has no known device. It then counts as another device: it
      // hears of pushes but not of a session being taken over.
      const bool same = known != m_devices.end() && known->second == device;
      // Skips the stream unless it is on the side asked for. For OtherDevices, same = true is
      // skipped; for ThatDevice, same = false is.
      if (same != (audience == Audience::ThatDevice)) continue;
      stream->outbox.push_back(frame(data));
    }
    m_hub->changed.notify_all();
  }

  std::string now_text() const {
    return util::format_instant(m_clock->now(), util::Suffix::PlusZero);
  }

  // Malformed pushes are passed over in silence here, since the sync module turns the same request
  // into a 401 or 400.
  void observe_push(const TestRequest& request) {
    const auto token = bearer_token(request);
    if (!token) return;
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("operations") || !body["operations"].is_array()) return;
    const std::string account = m_accounts.account_of(*token);
    const Device device{request.header("X-Device-ID").value_or(""),
                        request.header("X-Device-Name").value_or("")};
    // Recorded before the event goes out, so that the sender's own stream is recognised as the
    // same device and left out, even on its first push.
    m_devices[*token] = device.id;

    json types = json::array();
    for (const auto& operation : body["operations"]) {
      if (!operation.is_object()) continue;
      const auto text = [&operation](const char* name) {
        const auto it = operation.find(name);
        return it != operation.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      const std::string type = text("entity_type");
      // Names each type once, in the order it first appears: task, focus_session, task gives
      // ["task", "focus_session"].
      if (std::ranges::find(types, json(type)) == types.end()) types.push_back(type);
      if (type != "focus_session") continue;
      if (text("operation") == "delete") {
        const auto current = m_sessions.find(account);
        // Only deleting the session that is running ends it; deleting an older one leaves the
        // current session alone.
        if (current != m_sessions.end() && current->second.entity_id == text("entity_id"))
          m_sessions.erase(current);
        continue;
      }
      // The latest focus session pushed becomes the account's session, whichever device sent it,
      // and its 90 seconds start anew. With several in one push, the last one stands.
      m_sessions[account] = Session{text("entity_id"), device, text("updated_at"), m_clock->now()};
    }
    // A push without operations changes nothing, so nobody is told, though the token's device has
    // been noted above.
    if (types.empty()) return;
    send(account,
         {{"entity_types", std::move(types)},
          {"source_device", device.name},
          {"timestamp", now_text()}},
         device.id, Audience::OtherDevices);
  }

  // The account's session while its last push is fresh.
  std::optional<Session> running_session(const std::string& account) const {
    const auto found = m_sessions.find(account);
    if (found == m_sessions.end()) return std::nullopt;
    // Stale sessions are ignored and not erased; the next push or takeover replaces them. A push
    // exactly 90 seconds old still counts as running, one of 91 seconds does not.
    if (m_clock->now() - found->second.pushed_at > kSessionFreshness) return std::nullopt;
    return found->second;
  }

  // Registers a stream and hands httplib a function that writes it. A connection takes one queued
  // script, the oldest; with none queued the defaults of LiveStreamScript apply. A request without
  // a token is refused before a script is used up.
  TestResponse events(const TestRequest& request) {
    const auto token = bearer_token(request);
    if (!token) return unauthorized();
    LiveStreamScript script;
    if (!m_scripts.empty()) {
      script = std::move(m_scripts.front());
      m_scripts.pop_front();
    }
    TestResponse answer;
    answer.status = script.status;
    answer.content_type = script.content_type;
    // An error answer is an ordinary reply: the frames are joined into its body and no stream is
    // registered, so it does not count as open.
    if (script.status != 200) {
      for (const auto& piece : script.frames) answer.body += piece;
      return answer;
    }
    auto stream = std::make_shared<LiveHub::Stream>();
    stream->token = *token;
    stream->account = m_accounts.account_of(*token);
    stream->live = script.end == LiveStreamScript::End::Live;
    {
      std::lock_guard lock(m_hub->mutex);
      // Listed before the first byte goes out. Events that arrive between here and the worker's
      // first call collect in the outbox and are sent after the scripted frames.
      m_hub->streams.push_back(stream);
      m_hub->changed.notify_all();
    }
    answer.headers.emplace_back("Cache-Control", "no-cache");
    // httplib calls this on a worker thread again and again until it returns false or the sink is
    // done. It captures the hub by shared pointer and nothing of the module, and runs without the
    // server lock. The script is spent on the first call; later calls deliver events.
    answer.stream = [hub = m_hub, stream, script = std::move(script), started = false](
                        std::size_t, httplib::DataSink& sink) mutable {
      if (!started) {
        started = true;
        // Called with no lock held, so the callback may use the server, for instance to push while
        // the stream is opening.
        if (script.on_open) script.on_open();
        for (const auto& piece : script.frames) {
          // A failed write means the client has gone. The stream has to leave the list by hand
          // here, or it would go on counting as open, and returning false makes httplib give up
          // the connection.
          if (!sink.write(piece.data(), piece.size())) {
            std::lock_guard lock(hub->mutex);
            hub->remove_locked(stream);
            return false;
          }
        }
        if (script.end != LiveStreamScript::End::Drop) {
          // The first keep-alive at once: it tells the client the stream is live.
          if (!sink.write(":\n", 2)) {
            std::lock_guard lock(hub->mutex);
            hub->remove_locked(stream);
            return false;
          }
        }
        if (script.end == LiveStreamScript::End::Drop) {
          std::unique_lock lock(hub->mutex);
          // wait_for lets go of the mutex while it waits, so other streams keep running. A close
          // from stop() or a reset ends the wait early instead of holding the server for the whole
          // drop time.
          hub->changed.wait_for(lock, script.drop_after, [&] { return stream->closed; });
          hub->remove_locked(stream);
          lock.unlock();
          // Ends the stream in an orderly way, which the client sees as the server closing it;
          // returning false would break it off instead.
          sink.done();
        }
        return true;
      }
      std::unique_lock lock(hub->mutex);
      // The wait is short so that a client that went away is noticed by the next write.
      hub->changed.wait_for(lock, std::chrono::milliseconds(200),
                            [&] { return stream->closed || !stream->outbox.empty(); });
      // Looked at before the outbox, so events still queued when the stream is closed are not
      // sent.
      if (stream->closed) {
        hub->remove_locked(stream);
        lock.unlock();
        sink.done();
        return true;
      }
      std::string pending;
      for (auto& piece : stream->outbox) pending += piece;
      stream->outbox.clear();
      // Writing can block on a slow client. With the mutex released first, a push that wants to
      // queue an event does not have to wait for it, and neither does the rest of the server.
      lock.unlock();
      // Reached when 200 ms have passed without an event, or on a hanging stream, whose outbox
      // stays empty. The comment line keeps the connection busy.
      if (pending.empty()) pending = ":\n";  // a comment, which clients pass over
      if (!sink.write(pending.data(), pending.size())) {
        std::lock_guard relock(hub->mutex);
        hub->remove_locked(stream);
        return false;
      }
      return true;
    };
    return answer;
  }

  TestResponse active_session(const TestRequest& request) {
    const auto token = bearer_token(request);
    if (!token) return unauthorized();
    const auto session = running_session(m_accounts.account_of(*token));
    // Without a running session the answer is the JSON value null and not an error or an empty
    // object.
    if (!session) return TestResponse::json("null");
    return json_reply({{"session_id", session->entity_id},
                       {"device_id", session->owner.id},
                       {"device_name", session->owner.name},
                       {"started_at", ""},
                       {"updated_at", session->client_updated_at}});
  }

  // Hands the running session to the device named in the body. The session keeps its id and client
  // time; only the owner changes and the freshness starts again, so the new device has 90 seconds
  // until it must push.
  TestResponse takeover(const TestRequest& request) {
    const auto token = bearer_token(request);
    if (!token) return unauthorized();
    const json body = json::parse(request.body, nullptr, false);
    const auto text = [&body](const char* name) -> std::optional<std::string> {
      if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return std::nullopt;
      return body[name].get<std::string>();
    };
    const auto device_id = text("device_id");
    const auto device_name = text("device_name");
    if (!device_id || !device_name) {
      return json_reply({{"error", "device_id and device_name are required"}}, 400);
    }
    const std::string account = m_accounts.account_of(*token);
    const auto session = running_session(account);
    if (!session) {
      // Nothing to take over is a normal outcome with success: false, not an HTTP error. A session
      // whose last push is stale ends up here too.
      return json_reply({{"success", false},
                         {"session_id", nullptr},
                         {"transferred_from", nullptr},
                         {"message", "No active session"}});
    }
    const Device previous = session->owner;
    Session moved = *session;
    moved.owner = Device{*device_id, *device_name};
    moved.pushed_at = m_clock->now();
    m_sessions[account] = moved;
    // Goes to streams whose token last pushed from the former owner's device, so the device that
    // lost the session hears of it. Other devices are not told.
    send(account,
         {{"entity_types", json::array({"session_transferred"})},
          {"source_device", *device_name},
          {"timestamp", now_text()}},
         previous.id, Audience::ThatDevice);
    return json_reply({{"success", true},
                       {"session_id", session->entity_id},
                       {"transferred_from", previous.name},
                       {"message", "ok"}});
  }

  // The accounts belong to the server and have a mutex of their own; the module only refers to
  // them.
  FakeAccounts& m_accounts;
  util::Clock* m_clock = &util::real_clock();
  // Shared with the stream writers, which may still be finishing when the module lets go of the
  // hub.
  std::shared_ptr<LiveHub> m_hub = std::make_shared<LiveHub>();
  std::deque<LiveStreamScript> m_scripts;
  std::map<std::string, std::string> m_devices;  // token -> X-Device-ID of its last push
  std::map<std::string, Session> m_sessions;     // account -> its running session
};

// The refresh of issued pairs, and the accounts the harness joins: POST /__fake/accounts/alias.
class AccountsModule final : public Module {
 public:
  explicit AccountsModule(FakeAccounts& accounts) : m_accounts(accounts) {}

  void set_clock(util::Clock& clock) { m_clock = &clock; }

  std::optional<TestResponse> handle(const TestRequest& request) override {
    const std::string route = script_key(request.method, request.path);
    if (route == "POST /api/auth/refresh") return refresh(request);
    if (route != "POST /__fake/accounts/alias") return std::nullopt;
    const json body = json::parse(request.body, nullptr, false);
    const auto text = [&body](const char* name) -> std::optional<std::string> {
      if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return std::nullopt;
      return body[name].get<std::string>();
    };
    const auto token = text("token");
    const auto account = text("account");
    if (!token || !account) return json_reply({{"error", "token and account are required"}}, 400);
    // From here on the token counts for the named account, so two tokens given the same name share
    // records, sessions and the encryption hash.
    m_accounts.alias(*token, *account);
    return json_reply(json::object());
  }

  void reset() override { m_accounts.reset(); }

  std::string_view state_key() const override { return "accounts"; }
  json snapshot() const override { return m_accounts.snapshot(); }
  util::Result<void> restore(const json& part) override { return m_accounts.restore(part); }

 private:
  TestResponse refresh(const TestRequest& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string())
      return json_reply({{"error", "refresh_token is required"}}, 400);
    // The token is used up by this call: the same one sent twice gets 401 the second time. The new
    // pair belongs to the same account.
    const auto tokens = m_accounts.refresh(body["refresh_token"].get<std::string>());
    if (!tokens) return json_reply({{"error", "Refresh token not found or revoked"}}, 401);
    // An hour from now by the clock set for the server, so a test clock moves it. The expiry of a
    // first sign-in comes from the configured options instead.
    return json_reply({{"access_token", tokens->access_token},
                       {"refresh_token", tokens->refresh_token},
                       {"expires_at", util::format_instant(m_clock->now() + std::chrono::hours(1),
                                                           util::Suffix::PlusZero)}});
  }

  FakeAccounts& m_accounts;
  util::Clock* m_clock = &util::real_clock();
};

// The update feed: never an update, which the updater reads as up to date.
class UpdateModule final : public Module {
 public:
  std::optional<TestResponse> handle(const TestRequest& request) override {
    if (request.method != "GET" || !request.path.starts_with("/updates/")) return std::nullopt;
    // 204 carries no body, and it is given for whatever version or platform the path names.
    return TestResponse{.status = 204, .body = {}, .content_type = "text/plain"};
  }
  void reset() override {}
};

// application/x-www-form-urlencoded, as a browser posts a form.
std::map<std::string, std::string> form_fields(std::string_view body) {
  const auto decode = [](std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') {
        out.push_back(' ');
      } else if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(raw[i + 1]) &&
                 std::isxdigit(raw[i + 2])) {
        out.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(raw[i]);
      }
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    // Splitting comes before decoding, so an escaped & or = inside a value does not break it
    // apart.
    const std::string_view piece = body.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      fields[decode(piece.substr(0, equals))] =
          equals == std::string_view::npos ? std::string() : decode(piece.substr(equals + 1));
    }
    // Steps over the &. After the last piece start is one past the size, which ends the loop; an
    // empty body runs once and adds nothing.
    start = end + 1;
  }
  return fields;
}

// PKCE's S256 transform: SHA-256 of the verifier, in base64url without padding. The 32 bytes
// become 43 characters, so an authorization request that came without a challenge, kept as empty
// text, cannot match a verifier later.
std::string s256(std::string_view verifier) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return util::base64url_encode_nopad(digest);
}

// Google's and Apple's consent pages, the API server's relay, its code exchanges and the link
// endpoint.
class SignInModule final : public Module {
 public:
  explicit SignInModule(FakeAccounts& accounts) : m_accounts(accounts) {}

  void configure(FakeSignIn sign_in) { m_options = std::move(sign_in); }
  // The consent page's form posts to this address; empty: no consent page, sign in at once.
  void set_consent_action(std::string action) { m_consent_action = std::move(action); }

  std::optional<TestResponse> handle(const TestRequest& request) override {
    const std::string route = script_key(request.method, request.path);
    // With a consent address set, the provider pages ask a person, and Apple's exchange accepts
    // only codes issued here. The routes below these are shared by both ways of running; there the
    // pages answer at once and an Apple exchange signs in without looking at its code.
    if (!m_consent_action.empty()) {
      if (route == "GET /o/oauth2/v2/auth")
        return consent_page_for(request, ConsentProvider::Google);
      if (route == "GET /auth/authorize") return consent_page_for(request, ConsentProvider::Apple);
      if (route == script_key("POST", kConsentPath)) return consent(request);
      if (route == "POST /api/auth/apple") return apple_exchange(request);
    }
    if (route == "GET /o/oauth2/v2/auth") return google_consent(request);
    if (route == "GET /auth/authorize") return apple_consent(request);
    if (route == "POST /api/auth/apple/callback") return relay(request);
    if (route == "POST /api/auth/google/exchange") return google_exchange(request);
    if (route == "POST /api/auth/apple") return signed_in();
    if (route == "POST /api/auth/link/exchange") return link(request);
    return std::nullopt;
  }

  // Keeps the consent address, which depends on the port and not on what a test has done.
  // Numbering may start again at 1 because the outstanding codes are dropped too.
  void reset() override {
    m_options = FakeSignIn{};
    m_codes.clear();
    m_issued = 0;
  }

 private:
  // What the exchange has to repeat for a code: the verifier behind the challenge and the same
  // redirect address. An entry is erased when its code is exchanged.
  struct IssuedCode {
    std::string challenge;
    std::string redirect_uri;
    std::optional<std::string> user_json;  // the consent's account; the configured user when none
  };

  static TestResponse refused(const std::string& why) { return json_reply({{"error", why}}, 400); }

  TestResponse consent_page_for(const TestRequest& request, ConsentProvider provider) {
    const auto redirect_uri = request.query_value("redirect_uri");
    const auto state = request.query_value("state");
    if (!redirect_uri || !state) return refused("redirect_uri and state are required");
    ConsentRequest consent;
    consent.provider = provider;
    consent.redirect_uri = *redirect_uri;
    consent.state = *state;
    // Carried through the page's form and back, because the code it belongs to is only created
    // once the person has agreed.
    consent.code_challenge = request.query_value("code_challenge").value_or("");
    return html(consent_page(consent, m_consent_action));
  }

  // The answer the page's non-interactive twin gives at once: Google's redirect with a code,
  // or for Apple the relay's redirect to the app's listener.
  TestResponse consent(const TestRequest& request) {
    const auto fields = form_fields(request.body);
    auto consent = read_consent_form(fields);
    // A form with faulty input gets the page again with the message and status 400. The fields are
    // refilled from what was posted, so the person need not type them twice and the state and
    // challenge are not lost.
    if (!consent) {
      ConsentRequest again;
      const auto field = [&fields](const char* name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
      };
      again.provider =
          field("provider") == "apple" ? ConsentProvider::Apple : ConsentProvider::Google;
      again.redirect_uri = field("redirect_uri");
      again.state = field("state");
      again.code_challenge = field("code_challenge");
      again.name = field("name");
      again.email = field("email");
      return html(consent_page(again, m_consent_action, consent.error().message), 400);
    }
    const std::string user = consent_user_json(*consent);
    if (consent->provider == ConsentProvider::Google) {
      const std::string code = "g-code-" + std::to_string(++m_issued);
      // The user travels with the code, so people signing in one after the other each get the
      // account they entered.
      m_codes[code] = {consent->code_challenge, consent->redirect_uri, user};
      return TestResponse::redirect(consent->redirect_uri + "?code=" + code +
                                    "&state=" + util::form_urlencode(consent->state));
    }
    const std::string code = "a-code-" + std::to_string(++m_issued);
    m_codes[code] = {"", consent->redirect_uri, user};
    std::map<std::string, std::string> relayed = {{"code", code}, {"state", consent->state}};
    // Split at the first space only: "First Middle Last" becomes "First" and "Middle Last".
    // Without a space the whole name is the first name and the last name is empty.
    const std::size_t space = consent->name.find(' ');
    relayed["user"] =
        json{{"name",
              {{"firstName", consent->name.substr(0, space)},
               {"lastName",
                space == std::string::npos ? std::string() : consent->name.substr(space + 1)}}}}
            .dump();
    // Goes through the same relay code as a browser's post to the callback route would, so the
    // configured relay mode applies here as well.
    return relay_to_app(std::move(relayed));
  }

  TestResponse apple_exchange(const TestRequest& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string()) {
      return refused("code is required");
    }
    const auto issued = m_codes.find(body["code"].get<std::string>());
    if (issued == m_codes.end()) return refused("unknown code");
    // Copied out before the erase, which destroys the entry it lives in. Erasing makes the code
    // good for one exchange.
    const std::optional<std::string> user = issued->second.user_json;
    m_codes.erase(issued);
    return signed_in(user);
  }

  TestResponse google_consent(const TestRequest& request) {
    const auto redirect_uri = request.query_value("redirect_uri");
    const auto state = request.query_value("state");
    if (!redirect_uri || !state) return refused("redirect_uri and state are required");
    // The refusal still carries the state, so the app can match it to the sign-in it started. No
    // code is issued.
    if (m_options.decline) {
      return TestResponse::redirect(*redirect_uri +
                                    "?error=access_denied&state=" + util::form_urlencode(*state));
    }
    const std::string code = "g-code-" + std::to_string(++m_issued);
    // No user is named here, so the exchange falls back to the one in the configured options.
    m_codes[code] = {request.query_value("code_challenge").value_or(""), *redirect_uri};
    return TestResponse::redirect(*redirect_uri + "?code=" + code +
                                  "&state=" + util::form_urlencode(*state));
  }

  TestResponse apple_consent(const TestRequest& request) {
    const auto redirect_uri = request.query_value("redirect_uri");
    const auto state = request.query_value("state");
    if (!redirect_uri || !state) return refused("redirect_uri and state are required");
    // The values come from the request and are escaped on their way into attributes, so a quote in
    // one cannot end the attribute early.
    std::string form =
        "<form data-fake-autopost method=\"post\" action=\"" + html_escape(*redirect_uri) + "\">\n";
    const auto field = [&form](std::string_view name, std::string_view value) {
      form += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
              html_escape(value) + "\">\n";
    };
    // This code is not remembered: in this way of running the Apple exchange answers without
    // looking it up.
    field("code", "a-code-" + std::to_string(++m_issued));
    field("state", *state);
    if (m_options.apple_user) field("user", *m_options.apple_user);
    form += "</form>\n";
    TestResponse page;
    page.content_type = "text/html";
    page.body = "<!DOCTYPE html><html><body>\n" + form + "</body></html>\n";
    return page;
  }

  TestResponse relay(const TestRequest& request) { return relay_to_app(form_fields(request.body)); }

  TestResponse relay_to_app(std::map<std::string, std::string> fields) {
    // A missing state becomes an empty entry and is refused below. The reference stays good
    // through the later fields["code"], because inserting into a std::map does not move its other
    // entries.
    const std::string& state = fields["state"];
    // "port:{P}:{S}"
    constexpr std::string_view kPrefix = "port:";
    // The search starts behind "port:". For "port:5000:abc" it finds index 9, so the port is the
    // four characters from index 5 and the rest is "abc". A state shorter than the prefix finds
    // nothing.
    const std::size_t colon = state.find(':', kPrefix.size());
    if (!state.starts_with(kPrefix) || colon == std::string::npos) {
      return refused("state is not port:{port}:{state}");
    }
    const std::string port = state.substr(kPrefix.size(), colon - kPrefix.size());
    // Anything but a port would send the code to another host ("127.0.0.1:x@elsewhere").
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) < 1 ||
        std::stoi(port) > 65535) {
      return refused("state is not port:{port}:{state}");
    }
    // All that follows the second colon, further colons included, since the app's own state may
    // contain them.
    const std::string bare = state.substr(colon + 1);
    using Relay = FakeSignIn::Relay;
    std::string query;
    const auto add = [&query](std::string_view name, std::string_view value) {
      if (!query.empty()) query += '&';
      query += std::string(name) + "=" + util::form_urlencode(value);
    };
    // The modes spoil the redirect in one way each. The second question mark is appended raw
    // behind the state, so the query reads "code=c&state=s?&user=u" and a parser sees it as part
    // of the state's value.
    if (m_options.relay != Relay::DropCode) add("code", fields["code"]);
    add("state", m_options.relay == Relay::KeepPortPrefix ? state : bare);
    if (m_options.relay == Relay::SecondQuestionMark) query += '?';
    if (fields.contains("user")) add("user", fields["user"]);
    // The host is fixed and the port is known to be a number from 1 to 65535, so the redirect
    // stays on this machine.
    return TestResponse::redirect("http://127.0.0.1:" + port + "/?" + query);
  }

  TestResponse google_exchange(const TestRequest& request) {
    // ordered_json keeps the keys as they were sent. The plain json type sorts them, and since the
    // wanted order is also the alphabetical one, it would hide a wrong order.
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body, nullptr, false);
    if (!body.is_object()) return refused("the body is not a JSON object");
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    // The comparison also refuses missing and additional keys, so the lookups below find all
    // three.
    if (keys != std::vector<std::string>{"code", "code_verifier", "redirect_uri"}) {
      return refused("keys must be code, code_verifier, redirect_uri in this order");
    }
    if (!body["code"].is_string() || !body["code_verifier"].is_string() ||
        !body["redirect_uri"].is_string()) {
      return refused("every value must be a string");
    }
    const auto issued = m_codes.find(body["code"].get<std::string>());
    if (issued == m_codes.end()) return refused("unknown code");
    if (s256(body["code_verifier"].get<std::string>()) != issued->second.challenge) {
      return refused("code_verifier does not match the challenge");
    }
    if (body["redirect_uri"].get<std::string>() != issued->second.redirect_uri) {
      return refused("redirect_uri differs from the authorization request");
    }
    const std::optional<std::string> user = issued->second.user_json;
    // Erased only after the checks have passed: an exchange refused for a wrong verifier or
    // address leaves the code usable for a correct one.
    m_codes.erase(issued);
    return signed_in(user);
  }

  // The pair belongs to the user's account, so sync and encryption see one account per user.
  TestResponse signed_in(const std::optional<std::string>& user_json = std::nullopt) {
    // The consent's user if there is one, else the configured one. Its text id names the account;
    // a user without such an id shares the account "fake-user".
    const json user = json::parse(user_json.value_or(m_options.user_json), nullptr, false);
    const auto id = user.is_object() ? user.find("id") : user.end();
    const std::string account =
        id != user.end() && id->is_string() ? id->get<std::string>() : std::string("fake-user");
    const auto tokens = m_accounts.issue_tokens(account);
    return json_reply({{"user", user},
                       {"access_token", tokens.access_token},
                       {"refresh_token", tokens.refresh_token},
                       {"expires_at", m_options.expires_at},
                       {"token_type", "bearer"}});
  }

  // Asks only for some bearer token; the outcome comes from the configured mode and not from the
  // request. The Html mode answers with a 502 page that is not JSON, as a gateway in front of an
  // API would.
  TestResponse link(const TestRequest& request) {
    if (!bearer_token(request))
      return json_reply({{"error", "Missing or invalid authorization"}}, 401);
    using Link = FakeSignIn::Link;
    switch (m_options.link) {
      case Link::Linked:
        return json_reply({{"status", "linked"}});
      case Link::AlreadyLinked:
        return json_reply({{"status", "already_linked"}});
      case Link::Refused:
        return json_reply({{"error", "That account belongs to another user"}}, 409);
      case Link::Html: {
        TestResponse page;
        page.status = 502;
        page.content_type = "text/html";
        page.body = "<html><body><h1>502 Bad Gateway</h1></body></html>";
        return page;
      }
    }
    return refused("unknown link mode");
  }

  FakeAccounts& m_accounts;
  FakeSignIn m_options;
  std::string m_consent_action;
  std::map<std::string, IssuedCode> m_codes;
  int m_issued = 0;
};

// Google Calendar as the connection reaches it: its consent page for the calendar scope, the
// API server's calendar token exchange and refresh, and the Calendar API's two reads, with the
// calendars kept per access token.
class GoogleCalendarModule final : public Module {
 public:
  static constexpr std::string_view kScope = "https://www.googleapis.com/auth/calendar.readonly";

  void configure(FakeGoogleModes modes) { m_modes = modes; }
  void set_calendars(const std::string& token, std::vector<FakeGoogleCalendar> calendars) {
    m_calendars[token] = std::move(calendars);
  }
  // What every token this module issued sees when no calendars were set for it. Kept by
  // reset(), like the consent action: both are how the server runs, not what it holds.
  void set_sample(std::vector<FakeGoogleCalendar> calendars) { m_sample = std::move(calendars); }
  // As the sign-in's: the consent page's form posts here; empty: consent at once.
  void set_consent_action(std::string action) { m_consent_action = std::move(action); }

  std::optional<TestResponse> handle(const TestRequest& request) override {
    const std::string route = script_key(request.method, request.path);
    // The sign-in uses the same address, and only the scope tells the two apart. Returning nothing
    // for other scopes passes the request on to the sign-in module, which has to come later in the
    // order.
    if (route == "GET /o/oauth2/v2/auth" && request.query_value("scope") == kScope) {
      return m_consent_action.empty() ? consent(request) : consent_page_for(request);
    }
    if (route == script_key("POST", kConsentPath) && !m_consent_action.empty()) {
      const auto fields = form_fields(request.body);
      const auto purpose = fields.find("purpose");
      if (purpose == fields.end() || purpose->second != "calendar") return std::nullopt;
      return consented(fields);
    }
    if (route == "POST /api/auth/google/calendar/exchange") return exchange(request);
    if (route == "POST /api/auth/google/calendar/refresh") return refresh(request);
    if (route == "GET /calendar/v3/users/me/calendarList") return calendar_list(request);
    constexpr std::string_view kCalendars = "/calendar/v3/calendars/";
    constexpr std::string_view kEvents = "/events";
    // The size test does two things: it refuses an empty calendar id, and it keeps the subtraction
    // below from wrapping. "/calendar/v3/calendars/events" matches both ends by sharing one slash
    // but is a character too short. "/calendar/v3/calendars/work/events" gives "work".
    if (request.method == "GET" && request.path.starts_with(kCalendars) &&
        request.path.ends_with(kEvents) &&
        request.path.size() > kCalendars.size() + kEvents.size()) {
      return events(request,
                    request.path.substr(kCalendars.size(),
                                        request.path.size() - kCalendars.size() - kEvents.size()));
    }
    if (route == "POST /__fake/google/calendars") return control_calendars(request);
    if (route == "POST /__fake/google/modes") return control_modes(request);
    return std::nullopt;
  }

  // The number starts again at 1 together with the emptied token sets, so a token from before a
  // reset can be issued anew afterwards.
  void reset() override {
    m_modes = FakeGoogleModes{};
    m_codes.clear();
    m_calendars.clear();
    m_access_tokens.clear();
    m_refresh_tokens.clear();
    m_issued = 0;
  }

  std::string_view state_key() const override { return "google_calendar"; }

  // The tokens handed out and their count; codes live only as long as a consent takes.
  json snapshot() const override {
    // Cast to unsigned because counter() accepts nothing else; a snapshot can then be restored
    // directly, without passing through text first.
    return {{"issued", static_cast<std::uint64_t>(m_issued)},
            {"access_tokens", m_access_tokens},
            {"refresh_tokens", m_refresh_tokens}};
  }

  util::Result<void> restore(const json& part) override {
    LW_TRY_ASSIGN(auto issued, counter(part, "issued"));
    // Checked before the cast to int below, which would otherwise cut the number down to a wrong
    // one.
    if (issued > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      return std::unexpected(error("issued is out of range"));
    }
    // Both lists are read into sets of their own and moved in at the end, so a bad entry in the
    // second does not leave the first one replaced.
    std::set<std::string> access;
    std::set<std::string> refresh;
    for (auto [key, tokens] :
         {std::pair{"access_tokens", &access}, std::pair{"refresh_tokens", &refresh}}) {
      LW_TRY_ASSIGN(auto list, member(part, key, json::value_t::array));
      for (const auto& token : *list) {
        if (!token.is_string()) return std::unexpected(error(std::string(key) + " holds no text"));
        tokens->insert(token.get<std::string>());
      }
    }
    m_issued = static_cast<int>(issued);
    m_access_tokens = std::move(access);
    m_refresh_tokens = std::move(refresh);
    return {};
  }

 private:
  struct IssuedCode {
    std::string challenge;
    std::string redirect_uri;
  };

  TestResponse consent_page_for(const TestRequest& request) {
    const auto redirect_uri = request.query_value("redirect_uri");
    const auto state = request.query_value("state");
    if (!redirect_uri || !state) return refused("redirect_uri and state are required");
    ConsentRequest consent;
    consent.purpose = ConsentPurpose::CalendarRead;
    consent.redirect_uri = *redirect_uri;
    consent.state = *state;
    consent.code_challenge = request.query_value("code_challenge").value_or("");
    return html(consent_page(consent, m_consent_action));
  }

  // The posted calendar consent: the same redirect the page's non-interactive twin gives.
  TestResponse consented(const std::map<std::string, std::string>& fields) {
    auto consent = read_consent_form(fields);
    if (!consent) {
      ConsentRequest again;
      again.purpose = ConsentPurpose::CalendarRead;
      // Only these three are carried over, since the calendar consent asks for neither a name nor
      // an address. A field the form lacks stays empty.
      for (auto [name, field] :
           {std::pair{"redirect_uri", &again.redirect_uri}, std::pair{"state", &again.state},
            std::pair{"code_challenge", &again.code_challenge}}) {
        if (const auto it = fields.find(name); it != fields.end()) *field = it->second;
      }
      return html(consent_page(again, m_consent_action, consent.error().message), 400);
    }
    return redirect_with_code(consent->redirect_uri, consent->code_challenge, consent->state);
  }

  TestResponse redirect_with_code(const std::string& redirect_uri, const std::string& challenge,
                                  const std::string& state) {
    // Sign-in codes are "g-code-" with their own numbering and kept in another map, so a code from
    // one flow is unknown to the other's exchange.
    const std::string code = "gc-code-" + std::to_string(++m_issued);
    m_codes[code] = {challenge, redirect_uri};
    return TestResponse::redirect(redirect_uri + "?code=" + code +
                                  "&state=" + util::form_urlencode(state));
  }

  static TestResponse refused(const std::string& why, int status = 400) {
    return json_reply({{"error", why}}, status);
  }

  static TestResponse text_reply(std::string body, int status) {
    TestResponse reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }

  TestResponse consent(const TestRequest& request) {
    const auto redirect_uri = request.query_value("redirect_uri");
    const auto state = request.query_value("state");
    if (!redirect_uri || !state) return refused("redirect_uri and state are required");
    return redirect_with_code(*redirect_uri, request.query_value("code_challenge").value_or(""),
                              *state);
  }

  // A new pair; without a refresh token when the mode says so.
  TestResponse tokens(bool with_refresh) {
    // Codes and tokens draw from one number. A first consent gives "gc-code-1", and its exchange
    // then gives "gc-access-2" and "gc-refresh-2".
    const std::string n = std::to_string(++m_issued);
    json body = {{"access_token", "gc-access-" + n}};
    // Remembered because calendars_of() shows the sample calendars only to tokens issued here.
    m_access_tokens.insert("gc-access-" + n);
    if (with_refresh) {
      body["refresh_token"] = "gc-refresh-" + n;
      m_refresh_tokens.insert("gc-refresh-" + n);
    }
    body["expires_in"] = 3600;
    body["token_type"] = "Bearer";
    return json_reply(body);
  }

  TestResponse exchange(const TestRequest& request) {
    using Mode = FakeGoogleModes::Exchange;
    // Answers before the body is read, and in plain text where the other refusals are JSON, so a
    // client meets an error body it cannot parse.
    if (m_modes.exchange == Mode::BadCode) return text_reply("bad code", 400);
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body, nullptr, false);
    if (!body.is_object()) return refused("the body is not a JSON object");
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    if (keys != std::vector<std::string>{"code", "code_verifier", "redirect_uri"}) {
      return refused("keys must be code, code_verifier, redirect_uri in this order");
    }
    if (!body["code"].is_string() || !body["code_verifier"].is_string() ||
        !body["redirect_uri"].is_string()) {
      return refused("every value must be a string");
    }
    const auto issued = m_codes.find(body["code"].get<std::string>());
    if (issued == m_codes.end()) return refused("unknown code");
    if (s256(body["code_verifier"].get<std::string>()) != issued->second.challenge) {
      return refused("code_verifier does not match the challenge");
    }
    if (body["redirect_uri"].get<std::string>() != issued->second.redirect_uri) {
      return refused("redirect_uri differs from the authorization request");
    }
    // The code is used up before the mode is considered, so a hanging exchange has spent it too.
    m_codes.erase(issued);
    TestResponse reply = tokens(m_modes.exchange != Mode::NoRefreshToken);
    // The pair exists already; only the reply is held back. The wait in serve() ends early when
    // the server stops, so a test need not sit through ten minutes.
    if (m_modes.exchange == Mode::Hang) reply.delay = std::chrono::minutes(10);
    return reply;
  }

  TestResponse refresh(const TestRequest& request) {
    using Mode = FakeGoogleModes::Refresh;
    // Whatever token is sent is refused while this mode is set, again in plain text.
    if (m_modes.refresh == Mode::Revoked) return text_reply("revoked", 401);
    const json body = json::parse(request.body, nullptr, false);
    // Exactly one member: an additional field is refused even though refresh_token is right.
    if (!body.is_object() || body.size() != 1 || !body.contains("refresh_token") ||
        !body["refresh_token"].is_string()) {
      return refused("the body must be {\"refresh_token\": text}");
    }
    if (body["refresh_token"].get<std::string>().empty()) {
      return text_reply("empty refresh token", 401);
    }
    return tokens(m_modes.refresh != Mode::NoRefreshToken);
  }

  // Null means the caller answers 401. Calendars set for a token win, an empty list included,
  // which is then an account without calendars. The sample is shown only if there is one and the
  // token came from this module.
  const std::vector<FakeGoogleCalendar>* calendars_of(const TestRequest& request) const {
    const auto token = bearer_token(request);
    if (!token) return nullptr;
    if (const auto found = m_calendars.find(*token); found != m_calendars.end()) {
      return &found->second;
    }
    return !m_sample.empty() && m_access_tokens.contains(*token) ? &m_sample : nullptr;
  }

  static TestResponse unauthorised() {
    return json_reply({{"error", {{"code", 401}, {"message", "Invalid Credentials"}}}}, 401);
  }

  TestResponse calendar_list(const TestRequest& request) const {
    const auto* calendars = calendars_of(request);
    if (!calendars) return unauthorised();
    json items = json::array();
    for (const auto& calendar : *calendars) {
      items.push_back(json::parse(calendar.calendar_json, nullptr, false));
    }
    return json_reply({{"kind", "calendar#calendarList"}, {"items", items}});
  }

  TestResponse events(const TestRequest& request, const std::string& calendar_id) const {
    const auto* calendars = calendars_of(request);
    if (!calendars) return unauthorised();
    const FakeGoogleCalendar* calendar = nullptr;
    for (const auto& candidate : *calendars) {
      const json entry = json::parse(candidate.calendar_json, nullptr, false);
      // The loop runs on to the end, so the last of several calendars with the same id is the one
      // used.
      if (entry.is_object() && entry.value("id", "") == calendar_id) calendar = &candidate;
    }
    if (!calendar) return json_reply({{"error", {{"code", 404}, {"message", "Not Found"}}}}, 404);
    // A calendar set to fail does so for each of its pages, with the status and text it was given,
    // and without the calendar's delay.
    if (calendar->error) return text_reply(calendar->error->second, calendar->error->first);

    // The first request has no token and reads page 0. Later tokens are the "p" and number made
    // below, so the letter is skipped: "p2" is the third page.
    std::size_t page = 0;  // 0-based
    if (const auto token = request.query_value("pageToken")) {
      page = static_cast<std::size_t>(std::strtoul(token->c_str() + 1, nullptr, 10));
    }
    TestResponse reply;
    // fail_page counts from 1 while page counts from 0, so fail_page 2 lets the first page through
    // and fails the request with "p1".
    if (calendar->fail_page && static_cast<int>(page) + 1 == *calendar->fail_page) {
      reply = text_reply("backend error", 500);
    } else {
      const std::size_t size = static_cast<std::size_t>(std::max(calendar->page_size, 1));
      json items = json::array();
      // Five events at two a page: "p2" starts at index 4 and gives one event. No token follows,
      // since 3 * 2 is not below 5. A page past the end is an empty list, not an error.
      for (std::size_t i = page * size; i < calendar->events_json.size() && i < (page + 1) * size;
           ++i) {
        items.push_back(json::parse(calendar->events_json[i], nullptr, false));
      }
      json body = {{"kind", "calendar#events"}, {"items", items}};
      // An endless calendar names a next page however far the client has read, with empty pages
      // once the events run out, so only a limit of the client's own ends the reading.
      if (calendar->endless || (page + 1) * size < calendar->events_json.size()) {
        body["nextPageToken"] = "p" + std::to_string(page + 1);
      }
      reply = json_reply(body);
    }
    // Set last, so it applies to a failing page as well as to a good one.
    reply.delay = calendar->delay;
    return reply;
  }

  TestResponse control_calendars(const TestRequest& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("token") || !body["token"].is_string() ||
        !body.contains("calendars") || !body["calendars"].is_array()) {
      return refused("the body must be {\"token\": text, \"calendars\": [...]}");
    }
    // Built in full before anything is stored: if one entry is refused, the token keeps the
    // calendars it had. When the call succeeds they replace the former ones and are not added to
    // them.
    std::vector<FakeGoogleCalendar> calendars;
    for (const auto& entry : body["calendars"]) {
      if (!entry.is_object() || !entry.contains("calendar")) return refused("a calendar is needed");
      FakeGoogleCalendar calendar;
      calendar.calendar_json = entry["calendar"].dump();
      for (const auto& event : entry.value("events", json::array())) {
        calendar.events_json.push_back(event.dump());
      }
      // Members left out get these defaults: 250 events a page, no error, no failing page, an end
      // and no delay. An error given without a status is a 500.
      calendar.page_size = entry.value("page_size", 250);
      if (entry.contains("error")) {
        calendar.error = {entry["error"].value("status", 500), entry["error"].value("body", "")};
      }
      calendar.endless = entry.value("endless", false);
      if (entry.contains("fail_page")) calendar.fail_page = entry["fail_page"].get<int>();
      calendar.delay = std::chrono::milliseconds(entry.value("delay_ms", 0));
      calendars.push_back(std::move(calendar));
    }
    set_calendars(body["token"].get<std::string>(), std::move(calendars));
    return json_reply(json::object());
  }

  TestResponse control_modes(const TestRequest& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return refused("the body is not a JSON object");
    static const std::map<std::string, FakeGoogleModes::Exchange> exchange_modes{
        {"ok", FakeGoogleModes::Exchange::Ok},
        {"bad_code", FakeGoogleModes::Exchange::BadCode},
        {"hang", FakeGoogleModes::Exchange::Hang},
        {"no_refresh_token", FakeGoogleModes::Exchange::NoRefreshToken}};
    static const std::map<std::string, FakeGoogleModes::Refresh> refresh_modes{
        {"ok", FakeGoogleModes::Refresh::Ok},
        {"revoked", FakeGoogleModes::Refresh::Revoked},
        {"no_refresh_token", FakeGoogleModes::Refresh::NoRefreshToken}};
    // Starts from the defaults and not from the modes in force, so a body that names only one of
    // the two sets the other back. An unknown name refuses the call before anything is changed.
    FakeGoogleModes modes;
    if (body.contains("exchange")) {
      // A mode that is not text is looked up as empty text, which no table holds, and so gets the
      // same refusal as an unknown name.
      const auto found = exchange_modes.find(
          body["exchange"].is_string() ? body["exchange"].get<std::string>() : "");
      if (found == exchange_modes.end()) return refused("unknown exchange mode");
      modes.exchange = found->second;
    }
    if (body.contains("refresh")) {
      const auto found =
          refresh_modes.find(body["refresh"].is_string() ? body["refresh"].get<std::string>() : "");
      if (found == refresh_modes.end()) return refused("unknown refresh mode");
      modes.refresh = found->second;
    }
    m_modes = modes;
    return json_reply(json::object());
  }

  FakeGoogleModes m_modes;
  std::string m_consent_action;
  std::map<std::string, IssuedCode> m_codes;
  std::map<std::string, std::vector<FakeGoogleCalendar>> m_calendars;  // by access token
  std::vector<FakeGoogleCalendar> m_sample;
  std::set<std::string> m_access_tokens;   // issued here
  std::set<std::string> m_refresh_tokens;  // issued here
  int m_issued = 0;
};

// `days` after the local day of `day`, at `hour`:`minute` local time.
std::tm local_day(util::Instant day, int days, int hour = 0, int minute = 0) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(day));
  std::tm local{};
  localtime_r(&seconds, &local);
  // Days are counted on the calendar and not in steps of 24 hours, so 9:30 stays 9:30 across a
  // change to summer time. mktime brings the day into range: 30 January plus 3 is the 33rd, which
  // becomes 2 February.
  local.tm_mday += days;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // as it falls on that day
  const std::time_t at = std::mktime(&local);
  localtime_r(&at, &local);
  return local;
}

std::string utc_text(const std::tm& local) {
  // mktime writes to its argument, so it works on a copy. It reads the fields as local time, which
  // is how local_day() made them.
  std::tm copy = local;
  const std::time_t at = std::mktime(&copy);
  std::tm utc{};
  gmtime_r(&at, &utc);
  // The text has 20 characters, such as 2026-03-01T09:30:00Z, and needs one more for its end.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string date_text(const std::tm& local) {
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace

// Builds a calendar around the local day of `start`: a daily standup from 7 days before to 28 days
// after, one all-day event and one cancelled event, 38 in all. The dates are fixed when it is
// built, so a server that runs for weeks moves out of the range.
FakeGoogleCalendar sample_team_calendar(util::Instant start) {
  FakeGoogleCalendar team;
  team.calendar_json = json{
      {"id", "team@group.calendar.local.test"},
      {"summary", "Team"},
      {"description", "The local account server's sample calendar"},
      {"accessRole", "reader"},
      {"backgroundColor",
       "#34a853"}}.dump();
  const auto timed = [](const std::string& id, const std::string& summary, const std::tm& from,
                        const std::tm& to, const char* status) {
    return json{{"id", id},
                {"summary", summary},
                {"status", status},
                {"start", {{"dateTime", utc_text(from)}}},
                {"end", {{"dateTime", utc_text(to)}}}}
        .dump();
  };
  for (int day = -7; day <= 28; ++day) {
    const std::tm from = local_day(start, day, 9, 30);
    const std::tm to = local_day(start, day, 9, 45);
    std::string id = "standup" + date_text(from);
    // Takes the dashes out of the date, so 1 March 2026 gives "standup20260301". The date keeps
    // the ids unique and the same whenever the calendar is built for that day.
    std::erase(id, '-');
    team.events_json.push_back(timed(id, "Standup", from, to, "confirmed"));
  }
  // An all-day event has dates in place of times, and Google Calendar's end date is the first day
  // after it. Ending on the next day therefore makes it one day long.
  team.events_json.push_back(json{{"id", "teamday"},
                                  {"summary", "Team day"},
                                  {"status", "confirmed"},
                                  {"start", {{"date", date_text(local_day(start, 0))}}},
                                  {"end", {{"date", date_text(local_day(start, 1))}}}}
                                 .dump());
  team.events_json.push_back(
      timed("retro", "Retro", local_day(start, 0, 15, 0), local_day(start, 0, 16, 0), "cancelled"));
  return team;
}

namespace {

// Taken from the target as it was sent, so escapes stay visible to a test. Only the first question
// mark splits; later ones belong to the query.
std::string raw_query(const std::string& target) {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

}  // namespace

// Records the owner of both tokens before it returns them, so they work at once. The number makes
// each pair new; the random part, 16 bytes as 32 hex digits, is added when the tokens must not be
// predictable. Takes the mutex itself, so callers must not hold it.
FakeAccounts::Tokens FakeAccounts::issue_tokens(const std::string& account) {
  std::lock_guard lock(m_mutex);
  std::string n = std::to_string(++m_issued);
  if (m_unguessable) {
    std::array<std::uint8_t, 16> random{};
    randombytes_buf(random.data(), random.size());
    n += "-" + util::hex_encode(random);
  }
  Tokens tokens{"fake-access-" + n, "fake-refresh-" + n};
  m_owner[tokens.access_token] = account;
  m_refresh[tokens.refresh_token] = account;
  return tokens;
}

// Trades a refresh token for a new pair of the same account and removes the old one, so each works
// once. The access token issued with it keeps its owner and stays usable.
std::optional<FakeAccounts::Tokens> FakeAccounts::refresh(const std::string& refresh_token) {
  std::string account;
  {
    // The lock ends with this block because issue_tokens() takes the same mutex, which a thread
    // cannot lock twice.
    std::lock_guard lock(m_mutex);
    const auto found = m_refresh.find(refresh_token);
    if (found == m_refresh.end()) return std::nullopt;
    account = found->second;
    m_refresh.erase(found);
  }
  return issue_tokens(account);
}

// An existing owner is replaced. The token need not have been issued here, which lets tests put
// tokens of their own into one account.
void FakeAccounts::alias(const std::string& token, const std::string& account) {
  std::lock_guard lock(m_mutex);
  m_owner[token] = account;
}

std::string FakeAccounts::account_of(const std::string& token) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_owner.find(token);
  // Unknown tokens stand for themselves: "tok-a" belongs to the account "tok-a". No token is
  // turned away here, and two unknown ones do not share data.
  return found == m_owner.end() ? token : found->second;
}

// The number of issued pairs is kept, so tokens handed out before the reset are not repeated after
// it. The random part stays on too once it was asked for.
void FakeAccounts::reset() {
  std::lock_guard lock(m_mutex);
  m_owner.clear();
  m_refresh.clear();
}

void FakeAccounts::make_unguessable() {
  std::lock_guard lock(m_mutex);
  m_unguessable = true;
}

nlohmann::json FakeAccounts::snapshot() const {
  std::lock_guard lock(m_mutex);
  return {{"access_tokens", m_owner}, {"refresh_tokens", m_refresh}, {"issued", m_issued}};
}

// The three parts are read before the mutex is taken, so a faulty part leaves the accounts
// untouched. Restoring the count keeps new tokens from repeating those in the file.
util::Result<void> FakeAccounts::restore(const nlohmann::json& part) {
  LW_TRY_ASSIGN(auto owners, text_map(part, "access_tokens"));
  LW_TRY_ASSIGN(auto refresh, text_map(part, "refresh_tokens"));
  LW_TRY_ASSIGN(auto issued, counter(part, "issued"));
  std::lock_guard lock(m_mutex);
  m_owner = std::move(owners);
  m_refresh = std::move(refresh);
  m_issued = issued;
  return {};
}

// Starts from the defaults, so members left out are set back to them and not kept from an earlier
// call. Unknown members are ignored, while a known one of the wrong type refuses the whole set.
util::Result<FakeSignIn> sign_in_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(error("the sign-in options must be an object"));
  FakeSignIn options;
  if (const auto user = value.find("user"); user != value.end()) {
    if (!user->is_object()) return std::unexpected(error("user must be an object"));
    options.user_json = user->dump();
  }
  if (const auto expires = value.find("expires_at"); expires != value.end()) {
    if (!expires->is_string()) return std::unexpected(error("expires_at must be a string"));
    options.expires_at = expires->get<std::string>();
  }
  if (const auto decline = value.find("decline"); decline != value.end()) {
    if (!decline->is_boolean()) return std::unexpected(error("decline must be a boolean"));
    options.decline = decline->get<bool>();
  }
  if (const auto user = value.find("apple_user"); user != value.end()) {
    // null and absence differ: null removes the field from Apple's form, absence leaves the
    // default in place.
    if (user->is_null()) {
      options.apple_user.reset();
    } else if (user->is_string()) {
      options.apple_user = user->get<std::string>();
    } else {
      return std::unexpected(error("apple_user must be a string or null"));
    }
  }
  // Writes the mode whose name matches into `field`. Absence is fine and leaves the default; a
  // value that is not text, or text that is not in the table, is an error naming the key. Works
  // for both mode types because the field and the table are generic.
  const auto pick = [&value](const char* key, auto& field,
                             const auto& names) -> util::Result<void> {
    const auto it = value.find(key);
    if (it == value.end()) return {};
    for (const auto& [name, mode] : names) {
      if (it->is_string() && it->template get<std::string>() == name) {
        field = mode;
        return {};
      }
    }
    return std::unexpected(error(std::string(key) + " has no such mode"));
  };
  using Relay = FakeSignIn::Relay;
  using Link = FakeSignIn::Link;
  const std::vector<std::pair<std::string, Relay>> relays = {
      {"bare", Relay::Bare},
      {"keep_port_prefix", Relay::KeepPortPrefix},
      {"drop_code", Relay::DropCode},
      {"second_question_mark", Relay::SecondQuestionMark}};
  const std::vector<std::pair<std::string, Link>> links = {{"linked", Link::Linked},
                                                           {"already_linked", Link::AlreadyLinked},
                                                           {"refused", Link::Refused},
                                                           {"html", Link::Html}};
  LW_TRY(pick("relay", options.relay, relays));
  LW_TRY(pick("link", options.link, links));
  return options;
}

// Reads how one coming event stream is to behave. Text that failed to parse arrives here as a
// discarded value, is no object and gets the first error, so callers need no check of their own.
util::Result<LiveStreamScript> live_stream_script_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(error("a stream script must be a JSON object"));
  LiveStreamScript script;
  if (const auto it = value.find("status"); it != value.end()) {
    // Compared as long long before the value is narrowed to int, so a large number is refused and
    // not cut down to one that looks valid.
    if (!it->is_number_integer() || it->get<long long>() < 100 || it->get<long long>() > 999)
      return std::unexpected(error("status must be an integer from 100 to 999"));
    script.status = it->get<int>();
  }
  if (const auto it = value.find("content_type"); it != value.end()) {
    if (!it->is_string()) return std::unexpected(error("content_type must be a string"));
    script.content_type = it->get<std::string>();
  }
  if (const auto it = value.find("frames"); it != value.end()) {
    if (!it->is_array()) return std::unexpected(error("frames must be an array of strings"));
    for (const auto& frame : *it) {
      if (!frame.is_string()) return std::unexpected(error("frames must be an array of strings"));
      script.frames.push_back(frame.get<std::string>());
    }
  }
  if (const auto it = value.find("end"); it != value.end()) {
    using End = LiveStreamScript::End;
    // A value that is not text becomes empty and falls through to the error, as an unknown name
    // does.
    const std::string name = it->is_string() ? it->get<std::string>() : "";
    if (name == "live") {
      script.end = End::Live;
    } else if (name == "drop") {
      script.end = End::Drop;
    } else if (name == "hang") {
      script.end = End::Hang;
    } else {
      return std::unexpected(error("end must be live, drop or hang"));
    }
  }
  if (const auto it = value.find("drop_after_ms"); it != value.end()) {
    if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 3'600'000)
      return std::unexpected(error("drop_after_ms must be an integer from 0 to 3600000"));
    script.drop_after = std::chrono::milliseconds(it->get<long long>());
  }
  return script;
}

util::Result<ScriptedReply> scripted_reply_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(error("a scripted reply must be a JSON object"));
  ScriptedReply reply;
  // Has three outcomes: an error for the wrong type, an empty optional when the member is absent,
  // and the text. So required and optional members can share it.
  const auto text = [&value](const char* name) -> util::Result<std::optional<std::string>> {
    const auto it = value.find(name);
    if (it == value.end()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(error(std::string(name) + " must be a string"));
    return it->get<std::string>();
  };
  const auto number = [&value](const char* name, int low) -> util::Result<std::optional<int>> {
    const auto it = value.find(name);
    if (it == value.end()) return std::nullopt;
    // The upper bound lies within int, so the conversion at the end cannot overflow.
    if (!it->is_number_integer() || it->get<long long>() < low ||
        it->get<long long>() > 1'000'000'000) {
      return std::unexpected(
          error(std::string(name) + " must be an integer of at least " + std::to_string(low)));
    }
    return it->get<int>();
  };

  LW_TRY_ASSIGN(const auto method, text("method"));
  LW_TRY_ASSIGN(const auto path, text("path"));
  if (!method || method->empty()) return std::unexpected(error("method is required"));
  if (!path || !path->starts_with('/')) {
    return std::unexpected(error("path is required and starts with /"));
  }
  reply.method = *method;
  // Requests are looked up by exact method and path, and methods arrive in upper case, so "get" in
  // a script has to become "GET" to be found.
  std::ranges::transform(reply.method, reply.method.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  reply.path = *path;

  LW_TRY_ASSIGN(const auto status, number("status", 100));
  // number() checks only the lower bound given to it, so the upper end of the status range is
  // checked here.
  if (status && *status > 999) return std::unexpected(error("status must be below 1000"));
  reply.response.status = status.value_or(200);

  LW_TRY_ASSIGN(const auto content_type, text("content_type"));
  if (const auto body = value.find("body"); body != value.end()) {
    // Text is sent as it stands; any other JSON value, null included, is written out as JSON with
    // its content type. So {"a":1} need not be quoted in a script, while the body "null" in quotes
    // is plain text.
    if (body->is_string()) {
      reply.response.body = body->get<std::string>();
    } else {
      reply.response.body = body->dump();
      reply.response.content_type = "application/json";
    }
  }
  // Comes after the body, so that a content type given in the script wins over the one a JSON body
  // sets.
  if (content_type) reply.response.content_type = *content_type;

  if (const auto headers = value.find("headers"); headers != value.end()) {
    if (!headers->is_object()) return std::unexpected(error("headers must be an object"));
    for (const auto& [name, field] : headers->items()) {
      if (!field.is_string()) return std::unexpected(error("header " + name + " must be a string"));
      reply.response.headers.emplace_back(name, field.get<std::string>());
    }
  }

  LW_TRY_ASSIGN(const auto delay, number("delay_ms", 0));
  reply.response.delay = std::chrono::milliseconds(delay.value_or(0));
  LW_TRY_ASSIGN(const auto times, number("times", 0));
  // One use unless the script says otherwise. 0 stands for no limit: take_scripted() counts down
  // only from values above 0.
  reply.times = times.value_or(1);
  return reply;
}

util::Result<std::vector<ScriptedReply>> scripted_replies_from_json(const json& value) {
  std::vector<ScriptedReply> replies;
  // A single reply need not be wrapped in a list. Its errors then carry no index.
  if (!value.is_array()) {
    LW_TRY_ASSIGN(auto reply, scripted_reply_from_json(value));
    replies.push_back(std::move(reply));
    return replies;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    // One faulty reply refuses the whole list, so callers queue either all of them or none. The
    // index in the message counts from 0.
    auto reply = scripted_reply_from_json(value[i]);
    if (!reply) {
      return std::unexpected(error("reply " + std::to_string(i) + ": " + reply.error().message));
    }
    replies.push_back(std::move(*reply));
  }
  return replies;
}

// Adds the file's name to each error, so the message makes sense on a command line. A file that
// cannot be read, one that is not JSON and one with a faulty reply each get a message of their
// own.
util::Result<std::vector<ScriptedReply>> load_script_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(error("cannot read " + file.string()));
  std::ostringstream text;
  text << in.rdbuf();
  const json value = json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return std::unexpected(error(file.string() + " is not JSON"));
  auto replies = scripted_replies_from_json(value);
  if (!replies) return std::unexpected(error(file.string() + ": " + replies.error().message));
  return replies;
}

json requests_to_json(const std::vector<TestRequest>& requests) {
  json list = json::array();
  for (const auto& request : requests) {
    json headers = json::object();
    for (const auto& [name, value] : request.headers) {
      // A repeated field reads as one, joined the way HTTP allows.
      auto& slot = headers[name];
      slot = slot.is_null() ? json(value) : json(slot.get<std::string>() + ", " + value);
    }
    list.push_back({{"method", request.method},
                    {"path", request.path},
                    {"query", raw_query(request.target)},
                    {"headers", std::move(headers)},
                    {"body", request.body}});
  }
  return list;
}

// The server's inside. `mutex` guards the log, the scripts, the modules, the mode and the restored
// parts; the accounts and the live hub have mutexes of their own. Handlers run on several httplib
// threads and meet here.
struct FakeApiServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<TestRequest> log;
  // By method and path; replies for one route are used in the order they were added.
  std::map<std::string, std::deque<ScriptedReply>> scripts;
  // The order is the order of asking, and the first answer ends it. The raw pointers below reach
  // into this list, which is not changed after construction.
  std::vector<std::unique_ptr<Module>> modules;
  FakeAccounts accounts;
  SyncModule* sync = nullptr;                 // owned by `modules`
  LiveEventModule* live = nullptr;            // owned by `modules`
  AccountsModule* accounts_module = nullptr;  // owned by `modules`

  SignInModule* sign_in = nullptr;         // owned by `modules`
  GoogleCalendarModule* google = nullptr;  // owned by `modules`
  FakeApiServer::Mode mode = FakeApiServer::Mode::Harness;
  json foreign_parts = json::object();  // restored parts no module reads, written back as they are
  std::function<void()> changed;        // set before start()

  // Each typed pointer is taken before the unique_ptr moves into the list; the object itself stays
  // where it is, so the pointer remains good.
  Impl() {
    modules.push_back(std::make_unique<EncryptionModule>(accounts));
    // Before the sync module, which answers the pushes it watches.
    auto live_module = std::make_unique<LiveEventModule>(accounts);
    live = live_module.get();
    modules.push_back(std::move(live_module));
    auto sync_module = std::make_unique<SyncModule>(accounts);
    sync = sync_module.get();
    modules.push_back(std::move(sync_module));
    auto accounts_owner = std::make_unique<AccountsModule>(accounts);
    accounts_module = accounts_owner.get();
    modules.push_back(std::move(accounts_owner));
    // Before the sign-in's: it takes the consent page only for the calendar scope.
    auto google_module = std::make_unique<GoogleCalendarModule>();
    google = google_module.get();
    modules.push_back(std::move(google_module));
    auto sign_in_module = std::make_unique<SignInModule>(accounts);
    sign_in = sign_in_module.get();
    modules.push_back(std::move(sign_in_module));
    modules.push_back(std::make_unique<UpdateModule>());
  }

  void add_script(ScriptedReply reply) {
    std::lock_guard lock(mutex);
    // Moving the reply here cannot spoil the key: std::move is only a cast, and the key is built
    // before push_back takes the reply's contents.
    scripts[script_key(reply.method, reply.path)].push_back(std::move(reply));
  }

  // The mode, the clock, the number of issued tokens and the restored parts no module reads are
  // kept. Takes the lock itself, so callers must not hold it.
  void forget_all() {
    std::lock_guard lock(mutex);
    log.clear();
    scripts.clear();
    for (const auto& module : modules) module->reset();
  }

  // Runs under the lock.
  std::optional<TestResponse> take_scripted(const TestRequest& request) {
    const auto it = scripts.find(script_key(request.method, request.path));
    // A used-up route keeps its empty queue in the map, so an empty queue means the same as no
    // entry: the modules answer.
    if (it == scripts.end() || it->second.empty()) return std::nullopt;
    ScriptedReply& front = it->second.front();
    // A copy, since the reply may be needed again.
    TestResponse answer = front.response;
    // With times 2 the first use leaves 1 and the second removes the reply, so the next one in the
    // queue follows. With times 0 it stays, and replies queued behind it are not reached until a
    // reset.
    if (front.times > 0 && --front.times == 0) it->second.pop_front();
    return answer;
  }

  // Answers the paths under the control prefix. A server run for a person offers only the consent
  // form there; the harness gets the log, scripts, sign-in options and reset, and then whatever
  // the modules offer. Replies from here are written without waiting for a delay.
  TestResponse control(const TestRequest& request) {
    if (mode == FakeApiServer::Mode::Interactive) {
      if (request.path != kConsentPath) {
        return json_reply({{"error", "no control endpoint " + request.method + " " + request.path +
                                         " on a server run for a person"}},
                          404);
      }
      std::lock_guard lock(mutex);
      // The calendar's consent first: it takes only forms that ask for the calendars.
      if (auto answer = google->handle(request)) return std::move(*answer);
      if (auto answer = sign_in->handle(request)) return std::move(*answer);
      return json_reply({{"error", "no route " + request.method + " " + request.path}}, 404);
    }
    const std::string_view action = std::string_view(request.path).substr(kControlPrefix.size());
    if (request.method == "GET" && action == "requests") {
      std::lock_guard lock(mutex);
      return json_reply(requests_to_json(log));
    }
    if (request.method == "POST" && action == "script") {
      // No lock is held in this branch: add_script() locks for each reply, and the mutex cannot be
      // taken twice by one thread. Parsing also stays outside the lock that way.
      const json value = json::parse(request.body, nullptr, false);
      if (value.is_discarded()) return json_reply({{"error", "the body is not JSON"}}, 400);
      auto replies = scripted_replies_from_json(value);
      if (!replies) return json_reply({{"error", replies.error().message}}, 400);
      for (auto& reply : *replies) add_script(std::move(reply));
      return json_reply(json::object());
    }
    if (request.method == "POST" && action == "sign_in") {
      auto options = sign_in_from_json(json::parse(request.body, nullptr, false));
      if (!options) return json_reply({{"error", options.error().message}}, 400);
      std::lock_guard lock(mutex);
      sign_in->configure(std::move(*options));
      return json_reply(json::object());
    }
    if (request.method == "POST" && action == "reset") {
      // Locks inside, for the same reason as the scripts above.
      forget_all();
      return json_reply(json::object());
    }
    {
      std::lock_guard lock(mutex);
      // Reached by the modules' own control routes, such as forced conflicts or an account alias.
      // Modules that do not know the path return nothing, and the 404 below follows.
      for (const auto& module : modules) {
        if (auto answer = module->handle(request)) return std::move(*answer);
      }
    }
    return json_reply({{"error", "no control endpoint " + request.method + " " + request.path}},
                      404);
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    TestRequest request = record_request(req);
    // Stored bodies are written out again (replies, the state file) by recursive code.
    if (nests_deeper_than(request.body, kMaxBodyDepth)) {
      write_response(json_reply({{"error", "the body nests deeper than " +
                                               std::to_string(kMaxBodyDepth) + " levels"}},
                                400),
                     res);
      return;
    }
    // A guess from the method alone: a POST that was refused counts too. The callback then reports
    // a change where there was none, which costs a write but loses nothing.
    const bool may_change =
        request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS";
    if (request.path.starts_with(kControlPrefix)) {
      write_response(control(request), res);
      // Called with the lock released, so that a callback may take a snapshot(), which locks the
      // same mutex.
      if (may_change && changed) changed();
      return;
    }

    TestResponse answer;
    {
      std::lock_guard lock(mutex);
      // Logged before it is answered, so requests that end in a 404 or a scripted reply are in the
      // log too. Requests to the control paths left above and are not.
      if (mode == FakeApiServer::Mode::Harness) log.push_back(request);
      std::optional<TestResponse> found = take_scripted(request);
      // Scripts come first, and a scripted request is not shown to the modules: it changes no
      // state. Otherwise the modules are asked in turn until one answers.
      for (auto it = modules.begin(); !found && it != modules.end(); ++it) {
        found = (*it)->handle(request);
      }
      answer =
          found ? std::move(*found)
                : json_reply({{"error", "no route " + request.method + " " + request.path}}, 404);
    }
    if (may_change && changed) changed();
    if (answer.delay.count() > 0) {
      // The change has already been made and reported; only the reply waits. wait_for releases the
      // mutex, so other requests are served in the meantime, and stop() ends the wait by setting
      // `stopping`.
      std::unique_lock lock(mutex);
      stopping_cv.wait_for(lock, answer.delay, [this] { return stopping; });
    }
    write_response(std::move(answer), res);
  }
};

FakeApiServer::FakeApiServer() : m_impl(std::make_unique<Impl>()) {}

// Destroying a server that still runs stops it first; one that was stopped or not started is left
// alone by stop().
FakeApiServer::~FakeApiServer() { stop(); }

// Binds the port, fits the consent pages with its address and returns once connections are
// accepted. Port 0 takes a free one, which port() then tells. The mode has to be set before, since
// it is read here. After stop() the server may be started again, with its state intact.
util::Result<void> FakeApiServer::start(int port) {
  Impl& impl = *m_impl;
  if (impl.server) return std::unexpected(error("the fake API server is already running"));
  if (port < 0 || port > 65535) {
    return std::unexpected(error("port " + std::to_string(port) + " is out of range"));
  }

  auto server = std::make_unique<httplib::Server>();
  // An idle kept-alive connection holds up stop() for this long.
  server->set_keep_alive_timeout(1);
  // httplib answers a longer body with 413 unread.
  server->set_payload_max_length(kMaxBodyBytes);
  // httplib's default adds SO_REUSEPORT, which would let a second server share a busy port.
  // A reply goes out as headers and body in two writes: under Nagle's algorithm the body waits
  // for the client's delayed acknowledgement of the headers, 40 ms. Accepted connections take
  // the listening socket's options.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  });
  const auto route = [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.serve(req, res);
  };
  const std::string any = ".*";
  server->Get(any, route);
  server->Post(any, route);
  server->Put(any, route);
  server->Patch(any, route);
  server->Delete(any, route);
  server->Options(any, route);

  // Binding happens on this thread, before the server thread exists, so a busy port is reported
  // here as an error, and the port is known before the pages need it.
  const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                              : (server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    return std::unexpected(error("cannot listen on 127.0.0.1:" + std::to_string(port)));
  }
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = false;
    // An absolute address, since the page's form is all a browser gets; set before the first
    // request can arrive.
    const std::string action =
        impl.mode == Mode::Interactive
            ? "http://127.0.0.1:" + std::to_string(bound) + std::string(kConsentPath)
            : std::string();
    // Empty in harness mode, which is what makes both modules consent at once. Both get the same
    // address; the form's purpose field decides which of them takes the post.
    impl.sign_in->set_consent_action(action);
    impl.google->set_consent_action(action);
    if (impl.mode == Mode::Interactive) {
      // Built around today by the real clock, even when a test clock was set for the modules.
      impl.google->set_sample({sample_team_calendar(util::real_clock().now())});
    }
  }
  // Refers to the server object itself, which stays in place when the unique_ptr is moved into
  // impl further down.
  httplib::Server& running = *server;
  impl.thread = std::thread([&running] { running.listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Without the wait, a stop() right after start() could come before the accept loop and have no
  // effect, and the join would then not return. A loop that has not begun after five seconds
  // counts as a failed start.
  while (!running.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      impl.thread.detach();
      (void)server.release();  // the detached thread still uses it
      return std::unexpected(error("the fake API server did not start"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stored only now, so a failed start leaves no server behind: a second start() is possible and
  // stop() has nothing to do.
  impl.server = std::move(server);
  impl.port = bound;
  return {};
}

// Ends waiting replies and open streams first, then the server, then joins its thread. In another
// order the join would wait for workers that sit in a long delay or an open stream. Safe to call
// twice. The state, the log and the port number stay readable afterwards.
void FakeApiServer::stop() {
  Impl& impl = *m_impl;
  if (!impl.server) return;
  {
    std::lock_guard lock(impl.mutex);
    // Set under the mutex, so a handler that has just tested the flag is either already waiting
    // and gets the wake-up, or still sees the new value.
    impl.stopping = true;
  }
  impl.stopping_cv.notify_all();
  // Each open event stream holds a server worker until it ends.
  impl.live->hub()->close_all();
  impl.server->stop();
  if (impl.thread.joinable()) impl.thread.join();
  impl.server.reset();
}

int FakeApiServer::port() const { return m_impl->port; }

std::string FakeApiServer::base_url() const {
  // Holds the real port only after start(); before that the port is 0. After stop() it still names
  // the last one.
  return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string FakeApiServer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

void FakeApiServer::script(ScriptedReply reply) { m_impl->add_script(std::move(reply)); }

void FakeApiServer::script(std::string method, std::string path, TestResponse response, int times) {
  script(ScriptedReply{std::move(method), std::move(path), std::move(response), times});
}

// A copy, so the caller may go through it while further requests arrive. In interactive mode the
// list stays empty.
std::vector<TestRequest> FakeApiServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->log;
}

// Compares the path without its query, and both parts exactly. The matches keep the order of
// arrival.
std::vector<TestRequest> FakeApiServer::requests(std::string_view method,
                                                 std::string_view path) const {
  std::lock_guard lock(m_impl->mutex);
  std::vector<TestRequest> matching;
  for (const auto& request : m_impl->log) {
    if (request.method == method && request.path == path) matching.push_back(request);
  }
  return matching;
}

void FakeApiServer::reset() {
  m_impl->forget_all();
  // Called after forget_all() has released the lock, as in serve(), so that the emptied state is
  // reported like a change made by a request.
  if (m_impl->changed) m_impl->changed();
}

// Has to come before start(), which reads the mode to choose between consent pages and immediate
// consent. Going interactive also makes tokens unpredictable and drops the log; going back to the
// harness mode does not make them predictable again.
void FakeApiServer::set_mode(Mode mode) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->mode = mode;
  if (mode == Mode::Interactive) {
    m_impl->accounts.make_unguessable();
    m_impl->log.clear();
  }
}

json FakeApiServer::snapshot() const {
  std::lock_guard lock(m_impl->mutex);
  // Starts from the parts that no module knows, then lays the modules' own over them, so a state
  // file with additional parts survives a load and a save. Modules with an empty key add nothing.
  json parts = m_impl->foreign_parts;
  for (const auto& module : m_impl->modules) {
    if (!module->state_key().empty()) parts[std::string(module->state_key())] = module->snapshot();
  }
  return parts;
}

// Replaces the state of every module or, on an error, leaves all of them empty; it does not keep a
// mixture or the former state. A module whose part is missing starts empty. The change callback is
// not called.
util::Result<void> FakeApiServer::restore(const json& modules) {
  if (!modules.is_object()) return std::unexpected(error("the modules' state is not an object"));
  std::lock_guard lock(m_impl->mutex);
  json foreign = modules;
  util::Result<void> restored;
  for (const auto& module : m_impl->modules) {
    module->reset();
    const std::string key(module->state_key());
    // After a failure the loop goes on only to reset the modules that remain.
    if (key.empty() || !restored) continue;
    const auto part = modules.find(key);
    if (part == modules.end()) continue;
    // Struck off the copy as each part is claimed, so what is left at the end are the parts no
    // module reads.
    foreign.erase(key);
    if (!part->is_object()) {
      restored = std::unexpected(error(key + " is not an object"));
    } else if (auto done = module->restore(*part); !done) {
      restored = std::unexpected(error(key + ": " + done.error().message));
    }
  }
  if (!restored) {
    // The failing module may have stored half of its part, and those before it all of theirs, so
    // they are all emptied again.
    for (const auto& module : m_impl->modules) module->reset();
    m_impl->foreign_parts = json::object();
    return restored;
  }
  m_impl->foreign_parts = std::move(foreign);
  return {};
}

void FakeApiServer::on_change(std::function<void()> changed) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->changed = std::move(changed);
}

FakeAccounts& FakeApiServer::accounts() { return m_impl->accounts; }

// Takes effect with the next pull and outlasts a reset. Values below 1 become 1.
void FakeApiServer::set_sync_page_size(int size) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->sync->set_page_size(size);
}

void FakeApiServer::set_sync_reply_delay(SyncReply reply, std::chrono::milliseconds delay) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->sync->set_reply_delay(reply, delay);
}

// Sets the time for sync stamps, for the expiry of refreshed tokens and for how fresh a session
// is. The modules keep a pointer, so the clock must outlive the server's use of it. A reset does
// not bring the real clock back.
void FakeApiServer::set_clock(util::Clock& clock) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->sync->set_clock(clock);
  m_impl->accounts_module->set_clock(clock);
  m_impl->live->set_clock(clock);
}

void FakeApiServer::script_live_stream(LiveStreamScript script) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->live->add_script(std::move(script));
}

// Counts streams from the moment their request was handled, hanging and dropping ones too. A
// client that went away is noticed at the next failed write, so the number can lag behind by a
// moment.
int FakeApiServer::open_live_streams() const {
  LiveHub& hub = *m_impl->live->hub();
  std::lock_guard lock(hub.mutex);
  return static_cast<int>(hub.streams.size());
}

// True as soon as exactly `count` streams are open, false when the limit passes first. Waits on
// the hub's mutex alone, so requests that open or close streams can go on meanwhile; holding the
// server lock here would keep new streams from being registered.
bool FakeApiServer::wait_for_live_streams(int count, std::chrono::milliseconds limit) const {
  LiveHub& hub = *m_impl->live->hub();
  std::unique_lock lock(hub.mutex);
  return hub.changed.wait_for(lock, limit,
                              [&] { return static_cast<int>(hub.streams.size()) == count; });
}

// Needs no server lock, since the hub guards itself and the module keeps the same one throughout.
// Clients see their streams end and may connect again at once.
void FakeApiServer::drop_live_streams() { m_impl->live->hub()->close_all(); }

// Replaces all the options, not only those that differ from the defaults. Codes already issued
// stay valid, and those without a user of their own are exchanged for the new configured user.
void FakeApiServer::set_sign_in(FakeSignIn sign_in) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->sign_in->configure(std::move(sign_in));
}

void FakeApiServer::set_google_modes(FakeGoogleModes modes) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->google->configure(modes);
}

// Replaces what the token saw before. Until this is called for it, a token without sample
// calendars to fall back on gets 401 from the calendar reads.
void FakeApiServer::set_google_calendars(const std::string& access_token,
                                         std::vector<FakeGoogleCalendar> calendars) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->google->set_calendars(access_token, std::move(calendars));
}

}  // namespace lumenwick::test
