#include "tests/support/fake_api_server.hpp"

#include <httplib.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "core/util/codec.hpp"
#include "core/util/http_client.hpp"

namespace lumenwick::test {

namespace {

using nlohmann::json;

constexpr std::string_view kControlPrefix = "/__fake/";

util::Error error(std::string message) { return util::Error{std::move(message)}; }

TestResponse json_reply(const json& body, int status = 200) {
  return TestResponse::json(body.dump(), status);
}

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
  if (!field || field->size() <= kScheme.size()) return std::nullopt;
  const bool is_bearer =
      std::ranges::equal(std::string_view(*field).substr(0, kScheme.size()), kScheme,
                         [](unsigned char a, unsigned char b) { return std::tolower(a) == b; });
  if (!is_bearer) return std::nullopt;
  std::string token = field->substr(kScheme.size());
  if (token.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return token;
}

// One group of endpoints with state of its own. Runs under the server's lock.
class Module {
 public:
  virtual ~Module() = default;
  // Nothing when the route is not this module's.
  virtual std::optional<TestResponse> handle(const TestRequest& request) = 0;
  virtual void reset() = 0;
};

// The account's verification hash, one per bearer token.
class EncryptionModule final : public Module {
 public:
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
    const auto stored = m_hashes.find(*token);

    switch (route->second) {
      case Route::Status:
        return json_reply({{"enabled", stored != m_hashes.end()}});
      case Route::Setup: {
        const auto hash = key_hash(request.body);
        if (!hash) return json_reply({{"error", "key_hash is required"}}, 400);
        if (stored != m_hashes.end()) {
          return json_reply({{"error", "Encryption is already set up for this account"}}, 409);
        }
        m_hashes.emplace(*token, *hash);
        return json_reply({{"success", true}});
      }
      case Route::Verify: {
        const auto hash = key_hash(request.body);
        if (!hash) return json_reply({{"error", "key_hash is required"}}, 400);
        return json_reply({{"valid", stored != m_hashes.end() && stored->second == *hash}});
      }
      case Route::Reset:
        if (stored != m_hashes.end()) m_hashes.erase(stored);
        return json_reply({{"success", true}});
    }
    return std::nullopt;
  }

  void reset() override { m_hashes.clear(); }

 private:
  static std::optional<std::string> key_hash(const std::string& body) {
    const json value = json::parse(body, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("key_hash");
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  }

  std::map<std::string, std::string> m_hashes;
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
    const std::string_view piece = body.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      fields[decode(piece.substr(0, equals))] =
          equals == std::string_view::npos ? std::string() : decode(piece.substr(equals + 1));
    }
    start = end + 1;
  }
  return fields;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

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
  void configure(FakeSignIn sign_in) { m_options = std::move(sign_in); }

  std::optional<TestResponse> handle(const TestRequest& request) override {
    const std::string route = script_key(request.method, request.path);
    if (route == "GET /o/oauth2/v2/auth") return google_consent(request);
    if (route == "GET /auth/authorize") return apple_consent(request);
    if (route == "POST /api/auth/apple/callback") return relay(request);
    if (route == "POST /api/auth/google/exchange") return google_exchange(request);
    if (route == "POST /api/auth/apple") return signed_in();
    if (route == "POST /api/auth/link/exchange") return link(request);
    return std::nullopt;
  }

  void reset() override {
    m_options = FakeSignIn{};
    m_codes.clear();
    m_issued = 0;
  }

 private:
  struct IssuedCode {
    std::string challenge;
    std::string redirect_uri;
  };

  static TestResponse refused(const std::string& why) { return json_reply({{"error", why}}, 400); }

  TestResponse google_consent(const TestRequest& request) {
    const auto redirect_uri = request.query_value("redirect_uri");
    const auto state = request.query_value("state");
    if (!redirect_uri || !state) return refused("redirect_uri and state are required");
    if (m_options.decline) {
      return TestResponse::redirect(*redirect_uri +
                                    "?error=access_denied&state=" + util::form_urlencode(*state));
    }
    const std::string code = "g-code-" + std::to_string(++m_issued);
    m_codes[code] = {request.query_value("code_challenge").value_or(""), *redirect_uri};
    return TestResponse::redirect(*redirect_uri + "?code=" + code +
                                  "&state=" + util::form_urlencode(*state));
  }

  TestResponse apple_consent(const TestRequest& request) {
    const auto redirect_uri = request.query_value("redirect_uri");
    const auto state = request.query_value("state");
    if (!redirect_uri || !state) return refused("redirect_uri and state are required");
    std::string form =
        "<form data-fake-autopost method=\"post\" action=\"" + html_escape(*redirect_uri) + "\">\n";
    const auto field = [&form](std::string_view name, std::string_view value) {
      form += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
              html_escape(value) + "\">\n";
    };
    field("code", "a-code-" + std::to_string(++m_issued));
    field("state", *state);
    if (m_options.apple_user) field("user", *m_options.apple_user);
    form += "</form>\n";
    TestResponse page;
    page.content_type = "text/html";
    page.body = "<!DOCTYPE html><html><body>\n" + form + "</body></html>\n";
    return page;
  }

  TestResponse relay(const TestRequest& request) {
    auto fields = form_fields(request.body);
    const std::string& state = fields["state"];
    // "port:{P}:{S}"
    constexpr std::string_view kPrefix = "port:";
    const std::size_t colon = state.find(':', kPrefix.size());
    if (!state.starts_with(kPrefix) || colon == std::string::npos) {
      return refused("state is not port:{port}:{state}");
    }
    const std::string port = state.substr(kPrefix.size(), colon - kPrefix.size());
    const std::string bare = state.substr(colon + 1);
    using Relay = FakeSignIn::Relay;
    std::string query;
    const auto add = [&query](std::string_view name, std::string_view value) {
      if (!query.empty()) query += '&';
      query += std::string(name) + "=" + util::form_urlencode(value);
    };
    if (m_options.relay != Relay::DropCode) add("code", fields["code"]);
    add("state", m_options.relay == Relay::KeepPortPrefix ? state : bare);
    if (m_options.relay == Relay::SecondQuestionMark) query += '?';
    if (fields.contains("user")) add("user", fields["user"]);
    return TestResponse::redirect("http://127.0.0.1:" + port + "/?" + query);
  }

  TestResponse google_exchange(const TestRequest& request) {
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
    m_codes.erase(issued);
    return signed_in();
  }

  TestResponse signed_in() {
    const json user = json::parse(m_options.user_json, nullptr, false);
    const std::string n = std::to_string(++m_issued);
    return json_reply({{"user", user},
                       {"access_token", "at-" + n},
                       {"refresh_token", "rt-" + n},
                       {"expires_at", m_options.expires_at},
                       {"token_type", "bearer"}});
  }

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

  FakeSignIn m_options;
  std::map<std::string, IssuedCode> m_codes;
  int m_issued = 0;
};

std::string raw_query(const std::string& target) {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

}  // namespace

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
    if (user->is_null()) {
      options.apple_user.reset();
    } else if (user->is_string()) {
      options.apple_user = user->get<std::string>();
    } else {
      return std::unexpected(error("apple_user must be a string or null"));
    }
  }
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
  if (auto picked = pick("relay", options.relay, relays); !picked) {
    return std::unexpected(picked.error());
  }
  if (auto picked = pick("link", options.link, links); !picked) {
    return std::unexpected(picked.error());
  }
  return options;
}

util::Result<ScriptedReply> scripted_reply_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected(error("a scripted reply must be a JSON object"));
  ScriptedReply reply;
  const auto text = [&value](const char* name) -> util::Result<std::optional<std::string>> {
    const auto it = value.find(name);
    if (it == value.end()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(error(std::string(name) + " must be a string"));
    return it->get<std::string>();
  };
  const auto number = [&value](const char* name, int low) -> util::Result<std::optional<int>> {
    const auto it = value.find(name);
    if (it == value.end()) return std::nullopt;
    if (!it->is_number_integer() || it->get<long long>() < low ||
        it->get<long long>() > 1'000'000'000) {
      return std::unexpected(
          error(std::string(name) + " must be an integer of at least " + std::to_string(low)));
    }
    return it->get<int>();
  };

  const auto method = text("method");
  if (!method) return std::unexpected(method.error());
  const auto path = text("path");
  if (!path) return std::unexpected(path.error());
  if (!*method || (*method)->empty()) return std::unexpected(error("method is required"));
  if (!*path || !(*path)->starts_with('/')) {
    return std::unexpected(error("path is required and starts with /"));
  }
  reply.method = **method;
  std::ranges::transform(reply.method, reply.method.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  reply.path = **path;

  const auto status = number("status", 100);
  if (!status) return std::unexpected(status.error());
  if (*status && **status > 999) return std::unexpected(error("status must be below 1000"));
  reply.response.status = status->value_or(200);

  const auto content_type = text("content_type");
  if (!content_type) return std::unexpected(content_type.error());
  if (const auto body = value.find("body"); body != value.end()) {
    if (body->is_string()) {
      reply.response.body = body->get<std::string>();
    } else {
      reply.response.body = body->dump();
      reply.response.content_type = "application/json";
    }
  }
  if (*content_type) reply.response.content_type = **content_type;

  if (const auto headers = value.find("headers"); headers != value.end()) {
    if (!headers->is_object()) return std::unexpected(error("headers must be an object"));
    for (const auto& [name, field] : headers->items()) {
      if (!field.is_string()) return std::unexpected(error("header " + name + " must be a string"));
      reply.response.headers.emplace_back(name, field.get<std::string>());
    }
  }

  const auto delay = number("delay_ms", 0);
  if (!delay) return std::unexpected(delay.error());
  reply.response.delay = std::chrono::milliseconds(delay->value_or(0));
  const auto times = number("times", 0);
  if (!times) return std::unexpected(times.error());
  reply.times = times->value_or(1);
  return reply;
}

util::Result<std::vector<ScriptedReply>> scripted_replies_from_json(const json& value) {
  std::vector<ScriptedReply> replies;
  if (!value.is_array()) {
    auto reply = scripted_reply_from_json(value);
    if (!reply) return std::unexpected(reply.error());
    replies.push_back(std::move(*reply));
    return replies;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto reply = scripted_reply_from_json(value[i]);
    if (!reply) {
      return std::unexpected(error("reply " + std::to_string(i) + ": " + reply.error().message));
    }
    replies.push_back(std::move(*reply));
  }
  return replies;
}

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

struct FakeApiServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<TestRequest> log;
  std::map<std::string, std::deque<ScriptedReply>> scripts;
  std::vector<std::unique_ptr<Module>> modules;

  SignInModule* sign_in = nullptr;

  Impl() {
    modules.push_back(std::make_unique<EncryptionModule>());
    auto sign_in_module = std::make_unique<SignInModule>();
    sign_in = sign_in_module.get();
    modules.push_back(std::move(sign_in_module));
  }

  void add_script(ScriptedReply reply) {
    std::lock_guard lock(mutex);
    scripts[script_key(reply.method, reply.path)].push_back(std::move(reply));
  }

  void forget_all() {
    std::lock_guard lock(mutex);
    log.clear();
    scripts.clear();
    for (const auto& module : modules) module->reset();
  }

  // Runs under the lock.
  std::optional<TestResponse> take_scripted(const TestRequest& request) {
    const auto it = scripts.find(script_key(request.method, request.path));
    if (it == scripts.end() || it->second.empty()) return std::nullopt;
    ScriptedReply& front = it->second.front();
    TestResponse answer = front.response;
    if (front.times > 0 && --front.times == 0) it->second.pop_front();
    return answer;
  }

  TestResponse control(const TestRequest& request) {
    const std::string_view action = std::string_view(request.path).substr(kControlPrefix.size());
    if (request.method == "GET" && action == "requests") {
      std::lock_guard lock(mutex);
      return json_reply(requests_to_json(log));
    }
    if (request.method == "POST" && action == "script") {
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
      forget_all();
      return json_reply(json::object());
    }
    return json_reply({{"error", "no control endpoint " + request.method + " " + request.path}},
                      404);
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    TestRequest request = record_request(req);
    if (request.path.starts_with(kControlPrefix)) {
      write_response(control(request), res);
      return;
    }

    TestResponse answer;
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
      std::optional<TestResponse> found = take_scripted(request);
      for (auto it = modules.begin(); !found && it != modules.end(); ++it) {
        found = (*it)->handle(request);
      }
      answer =
          found ? std::move(*found)
                : json_reply({{"error", "no route " + request.method + " " + request.path}}, 404);
    }
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mutex);
      stopping_cv.wait_for(lock, answer.delay, [this] { return stopping; });
    }
    write_response(std::move(answer), res);
  }
};

FakeApiServer::FakeApiServer() : m_impl(std::make_unique<Impl>()) {}

FakeApiServer::~FakeApiServer() { stop(); }

util::Result<void> FakeApiServer::start(int port) {
  Impl& impl = *m_impl;
  if (impl.server) return std::unexpected(error("the fake API server is already running"));
  if (port < 0 || port > 65535) {
    return std::unexpected(error("port " + std::to_string(port) + " is out of range"));
  }

  auto server = std::make_unique<httplib::Server>();
  // An idle kept-alive connection holds up stop() for this long.
  server->set_keep_alive_timeout(1);
  // httplib's default adds SO_REUSEPORT, which would let a second server share a busy port.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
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

  const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                              : (server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    return std::unexpected(error("cannot listen on 127.0.0.1:" + std::to_string(port)));
  }
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = false;
  }
  httplib::Server& running = *server;
  impl.thread = std::thread([&running] { running.listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!running.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      impl.thread.detach();
      (void)server.release();  // the detached thread still uses it
      return std::unexpected(error("the fake API server did not start"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl.server = std::move(server);
  impl.port = bound;
  return {};
}

void FakeApiServer::stop() {
  Impl& impl = *m_impl;
  if (!impl.server) return;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
  }
  impl.stopping_cv.notify_all();
  impl.server->stop();
  if (impl.thread.joinable()) impl.thread.join();
  impl.server.reset();
}

int FakeApiServer::port() const { return m_impl->port; }

std::string FakeApiServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string FakeApiServer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

void FakeApiServer::script(ScriptedReply reply) { m_impl->add_script(std::move(reply)); }

void FakeApiServer::script(std::string method, std::string path, TestResponse response, int times) {
  script(ScriptedReply{std::move(method), std::move(path), std::move(response), times});
}

std::vector<TestRequest> FakeApiServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->log;
}

std::vector<TestRequest> FakeApiServer::requests(std::string_view method,
                                                 std::string_view path) const {
  std::lock_guard lock(m_impl->mutex);
  std::vector<TestRequest> matching;
  for (const auto& request : m_impl->log) {
    if (request.method == method && request.path == path) matching.push_back(request);
  }
  return matching;
}

void FakeApiServer::reset() { m_impl->forget_all(); }

void FakeApiServer::set_sign_in(FakeSignIn sign_in) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->sign_in->configure(std::move(sign_in));
}

}  // namespace lumenwick::test
