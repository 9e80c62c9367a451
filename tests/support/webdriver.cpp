/*
 * Controls a WebKitGTK program from a test by speaking the WebDriver protocol to a WebKitWebDriver
 * process on the loopback address. start() spawns the driver, polls it until it is ready, opens a
 * session that launches the program, and sets the session's timeouts. From then on page operations
 * go through session_request() to request(), the one place that uses curl and turns the driver's
 * replies into values or errors. The port, the driver's pid and the session id tie these together;
 * stop(), which the destructor also runs, ends the session before the processes.
 */
#include "tests/support/webdriver.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/util/codec.hpp"

// POSIX leaves this declaration to the program. It is passed on at the spawn so that the driver
// and the program under test inherit the test's environment.
extern char** environ;

namespace lumenwick::test {
namespace {

using util::Error;
using Json = nlohmann::json;

// A port nobody listens on right now; the driver binds it a moment later.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // The port stays zero, which asks the kernel to pick a free one at bind(); getsockname() then
  // tells which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // The socket has to be closed before the driver can bind the port. A failure on the way returns
  // 0, which start_once() treats as no port.
  close(fd);
  return port;
}

// start_once() puts this in front of a session error and start() looks for it to decide on a
// second try, so both must use the same text.
constexpr std::string_view kSessionFailed = "session creation failed: ";

// libcurl may call this several times for one response, so it appends. Returning anything but the
// full byte count would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

util::Result<std::unique_ptr<WebDriver>> WebDriver::start(const WebDriverOptions& options) {
  // The driver picks the program's inspector port the way free_port() does, so a test running
  // beside this one can take it first ("Address already in use"): the session then never
  // starts. A second try runs on new ports.
  auto driver = start_once(options);
  // Other failures, such as a driver that cannot be started, are returned at once. The first
  // driver is already gone here: its object was destroyed when start_once() returned the error.
  if (!driver && driver.error().message.starts_with(kSessionFailed)) driver = start_once(options);
  return driver;
}

util::Result<std::unique_ptr<WebDriver>> WebDriver::start_once(const WebDriverOptions& options) {
  // Owned from the start, so that each early return below runs the destructor and thereby stop(),
  // which ends a driver that was already spawned.
  std::unique_ptr<WebDriver> driver(new WebDriver());
  driver->m_port = free_port();
  if (driver->m_port == 0) return std::unexpected(Error{"no free port for WebKitWebDriver"});

  const std::string port_arg = "--port=" + std::to_string(driver->m_port);
  char program[] = "WebKitWebDriver";
  std::vector<char*> argv = {program, const_cast<char*>(port_arg.c_str()), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so stop() can end the driver together with the program it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Zero makes the child's own pid the id of its group, which is why stop() can address the group
  // through m_driver.
  posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned =
      posix_spawnp(&driver->m_driver, program, nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number instead of setting errno. The pid is not to be relied on
  // after a failure, so it goes back to -1 and stop() has nothing to signal.
  if (spawned != 0) {
    driver->m_driver = -1;
    return std::unexpected(
        Error{"cannot start WebKitWebDriver: " + std::string(strerror(spawned))});
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (true) {
    // Until the driver listens, the connection is refused and the request fails; that counts as
    // not ready yet and not as an error.
    auto status = driver->request("GET", "/status", nullptr, std::chrono::seconds(2));
    if (status && status->value("ready", false)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(Error{"WebKitWebDriver did not become ready"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  Json browser_options = {{"binary", options.binary.string()}, {"args", options.args}};
  Json capabilities = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", browser_options}}}}}};
  auto session = driver->request("POST", "/session", &capabilities, options.session_timeout);
  if (!session)
    return std::unexpected(Error{std::string(kSessionFailed) + session.error().message});
  driver->m_session = session->value("sessionId", "");
  if (driver->m_session.empty())
    return std::unexpected(Error{"no session id in " + session->dump()});

  // Both must be set before the first session_request(), which works out its own time limit from
  // them.
  driver->m_script_timeout = options.script_timeout;
  driver->m_page_load_timeout = options.page_load_timeout;
  Json timeouts = {{"script", options.script_timeout.count()},
                   {"pageLoad", options.page_load_timeout.count()}};
  LW_TRY(driver->session_request("POST", "/timeouts", &timeouts));
  return driver;
}

WebDriver::~WebDriver() { stop(); }

// Clears the session id and the pid as it goes, so a second call, such as the destructor's after
// an explicit stop(), does nothing.
void WebDriver::stop() {
  if (!m_session.empty()) {
    (void)request("DELETE", "/session/" + m_session, nullptr, std::chrono::seconds(10));
    m_session.clear();
  }
  if (m_driver > 0) {
    // The program and its web processes share the driver's group: the next session must not
    // meet them still holding the storage.
    const pid_t group = m_driver;
    kill(-group, SIGTERM);
    int status = 0;
    // Reaps the driver. As a zombie it would still count as a member of the group, and the loop
    // below would run until its deadline.
    waitpid(m_driver, &status, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Signal 0 delivers nothing and only tells whether the group still has a member. Whoever
    // remains after five seconds is killed.
    while (kill(-group, 0) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-group, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_driver = -1;
  }
}

// A reply must be a JSON object with a "value" member. With status 200 that value is the result;
// otherwise its "error" and "message" are joined, as in "no such window: gone".
util::Result<Json> WebDriver::request(const char* method, const std::string& path, const Json* body,
                                      std::chrono::milliseconds timeout) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(Error{"curl_easy_init failed"});
  const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + path;
  // curl keeps a pointer to the body and makes no copy, so this string must live until the
  // transfer is over.
  std::string sent = body ? body->dump() : std::string();
  std::string received;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    return std::unexpected(
        Error{std::string(method) + " " + path + ": " + curl_easy_strerror(code)});
  }
  // With exceptions switched off, text that is not JSON gives a discarded value, which the next
  // check reports together with the HTTP status.
  const auto json = Json::parse(received, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("value")) {
    return std::unexpected(Error{std::string(method) + " " + path + ": HTTP " +
                                 std::to_string(status) + ": " + received});
  }
  const Json& value = json["value"];
  if (status != 200) {
    const std::string error = value.is_object() ? value.value("error", "") : "";
    const std::string message = value.is_object() ? value.value("message", "") : value.dump();
    return std::unexpected(Error{error + ": " + message});
  }
  return value;
}

util::Result<Json> WebDriver::session_request(const char* method, const std::string& path,
                                              const Json* body) {
  // The HTTP limit lies ten seconds beyond the longer of the page's own limits: with 30 s for
  // scripts and 60 s for loading it is 70 s. The driver can thus report its timeout before curl
  // gives up.
  return request(method, "/session/" + m_session + path, body,
                 std::max(m_script_timeout, m_page_load_timeout) + std::chrono::seconds(10));
}

// The script is the body of a function, so it needs a `return` to give a value; `args` reaches it
// as `arguments`.
util::Result<Json> WebDriver::execute(std::string_view script, Json args) {
  Json body = {{"script", script}, {"args", std::move(args)}};
  return session_request("POST", "/execute/sync", &body);
}

// Here the result is what the script passes to the callback it receives as its last argument, and
// not what it returns.
util::Result<Json> WebDriver::execute_async(std::string_view script, Json args) {
  Json body = {{"script", script}, {"args", std::move(args)}};
  return session_request("POST", "/execute/async", &body);
}

util::Result<Json> WebDriver::wait_for(std::string_view script, std::chrono::milliseconds timeout) {
  // The deadline is checked after the script has run, so even a timeout of zero asks once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // A page that is still loading may refuse scripts for a moment: keep asking.
    auto value = execute(script);
    // Follows JavaScript for null, false, 0 and the empty string. Empty arrays and objects count
    // as true, as they do there.
    const bool truthy =
        value && !value->is_null() && *value != false && *value != 0 && *value != "";
    if (truthy) return value;
    if (std::chrono::steady_clock::now() > deadline) {
      // A timeout is a failure, so that `ASSERT_TRUE(wait_for(...))` can fail; the last answer
      // says what the page held instead.
      const std::string last = value ? value->dump() : value.error().message;
      return std::unexpected(Error{"timed out after " + std::to_string(timeout.count()) +
                                   " ms waiting for: " + std::string(script.substr(0, 120)) +
                                   "; last: " + last.substr(0, 400)});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

util::Result<std::string> WebDriver::screenshot() {
  LW_TRY_ASSIGN(auto value, session_request("GET", "/screenshot", nullptr));
  if (!value.is_string()) return std::unexpected(Error{"screenshot is not text"});
  // The driver sends the image as base64 text; the caller gets the decoded bytes, with the string
  // serving as a plain buffer.
  auto bytes = util::base64_decode(value.get_ref<const std::string&>());
  if (!bytes) return std::unexpected(Error{"screenshot is not base64"});
  return std::string(bytes->begin(), bytes->end());
}

util::Result<void> WebDriver::set_window_size(int width, int height) {
  Json rect = {{"width", width}, {"height", height}};
  LW_TRY(session_request("POST", "/window/rect", &rect));
  return {};
}

util::Result<void> WebDriver::press_keys(const std::vector<std::string>& keys,
                                         std::optional<std::string> modifier) {
  // The modifier is held around the whole list: "a" and "b" with a modifier give modifier down, a
  // down, a up, b down, b up, modifier up.
  Json steps = Json::array();
  if (modifier) steps.push_back({{"type", "keyDown"}, {"value", *modifier}});
  for (const auto& key : keys) {
    steps.push_back({{"type", "keyDown"}, {"value", key}});
    steps.push_back({{"type", "keyUp"}, {"value", key}});
  }
  if (modifier) steps.push_back({{"type", "keyUp"}, {"value", *modifier}});
  Json body = {
      {"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}};
  LW_TRY(session_request("POST", "/actions", &body));
  // Releases whatever the driver still counts as pressed, so the next call starts with no key
  // held.
  LW_TRY(session_request("DELETE", "/actions", nullptr));
  return {};
}

util::Result<void> WebDriver::navigate(const std::string& url) {
  Json body = {{"url", url}};
  LW_TRY(session_request("POST", "/url", &body));
  return {};
}

util::Result<std::string> WebDriver::current_url() {
  LW_TRY_ASSIGN(auto value, session_request("GET", "/url", nullptr));
  if (!value.is_string()) return std::unexpected(Error{"url is not text: " + value.dump()});
  return value.get<std::string>();
}

util::Result<std::vector<std::string>> WebDriver::window_handles() {
  LW_TRY_ASSIGN(auto value, session_request("GET", "/window/handles", nullptr));
  std::vector<std::string> handles;
  for (const auto& handle : value) handles.push_back(handle.get<std::string>());
  return handles;
}

util::Result<void> WebDriver::switch_to_window(const std::string& handle) {
  Json body = {{"handle", handle}};
  LW_TRY(session_request("POST", "/window", &body));
  return {};
}

util::Result<void> WebDriver::switch_to_frame(int index) {
  // The index counts the frames of the current browsing context, so after one switch it refers to
  // frames inside that frame.
  Json body = {{"id", index}};
  LW_TRY(session_request("POST", "/frame", &body));
  return {};
}

util::Result<void> WebDriver::switch_to_top_frame() {
  // A null id selects the window's top-level document, however deep the current frame is.
  Json body = {{"id", nullptr}};
  LW_TRY(session_request("POST", "/frame", &body));
  return {};
}

// Windows can only be examined by switching to them, so this changes the current window as it
// searches. On success the match stays current; without one, the last window tried does.
util::Result<void> WebDriver::switch_to_label(std::string_view label) {
  LW_TRY_ASSIGN(auto handles, window_handles());
  for (const auto& handle : handles) {
    if (auto switched = switch_to_window(handle); !switched) return switched;
    // A page without the object gives null or a script error; neither equals the label, so the
    // search moves on.
    auto found = execute("return window.__LUMENWICK_IPC__ && window.__LUMENWICK_IPC__.label;");
    if (found && *found == label) return {};
  }
  return std::unexpected(Error{"no window with the label " + std::string(label)});
}

}  // namespace lumenwick::test
