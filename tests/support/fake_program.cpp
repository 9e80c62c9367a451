// The body behind every fake program: fake_program <name> <dir> [args...]
// Appends one JSON line describing the call to <dir>/<name>.calls, then behaves as
// <dir>/<name>.behaviour says (output, sleep, exit code or signal). A browsing program ("follow")
// loads its first argument and appends the page it ends on to <dir>/<name>.pages.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// A closed pipe or /dev/null makes poll() report the descriptor ready, and read() then gives 0. If
// there is input instead, the check takes one byte of it and answers false.
bool stdin_at_eof() {
  pollfd p{.fd = 0, .events = POLLIN, .revents = 0};
  if (poll(&p, 1, 0) <= 0) return false;  // nothing to read yet: a live pipe or terminal
  char c;
  return read(0, &c, 1) == 0;
}

// write() may take less than it is given: if 4 of 10 bytes go out, the next round starts at byte 4
// with 6 left. An interrupted call is repeated, and other failures end the loop with false.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// libcurl may deliver a body in several pieces, so each is appended. Returning a number other than
// the bytes received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// An HTTP error page is a loaded page too, with its status and an empty error. The error is set
// only when the transfer itself failed, and the status stays 0 if no response came.
struct Loaded {
  std::string url;
  long status = 0;
  std::string body;
  std::string error;
};

// GET, or POST of `form` when given, following redirects (a 302 after a POST becomes a GET).
Loaded load(const std::string& url, const std::string* form) {
  Loaded page;
  CURL* curl = curl_easy_init();
  if (!curl) {
    page.error = "curl_easy_init failed";
    return page;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Ignores proxy settings from the environment, so local addresses are reached directly.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page.body);
  // Setting the fields also makes the request a POST. libcurl keeps only the pointer, so the
  // caller's string has to live until the transfer is done.
  if (form) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
  const CURLcode done = curl_easy_perform(curl);
  if (done != CURLE_OK) page.error = curl_easy_strerror(done);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &page.status);
  char* last = nullptr;
  // The text belongs to the curl handle, so it is copied before the cleanup below frees it.
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last) == CURLE_OK && last) page.url = last;
  curl_easy_cleanup(curl);
  return page;
}

std::string attribute(const std::string& tag, const std::string& name) {
  const std::string marker = name + "=\"";
  const auto start = tag.find(marker);
  if (start == std::string::npos) return "";
  const auto end = tag.find('"', start + marker.size());
  std::string raw = tag.substr(start + marker.size(), end - start - marker.size());
  std::string out;
  // Entities are decoded in one pass, so a&quot;b gives a"b, and &amp;quot; gives the text &quot;
  // without being decoded again. An entity not listed here stays as it is.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    const auto semi = raw.find(';', i);
    const std::string entity = raw.substr(i, semi - i + 1);
    out += entity == "&amp;"    ? "&"
           : entity == "&quot;" ? "\""
           : entity == "&lt;"   ? "<"
           : entity == "&gt;"   ? ">"
                                : entity;
    i = semi;
  }
  return out;
}

// The form a page marks data-fake-autopost, as its action and its encoded hidden fields.
bool autopost_form(const std::string& page, std::string& action, std::string& fields) {
  const auto form = page.find("<form data-fake-autopost");
  if (form == std::string::npos) return false;
  const auto form_end = page.find("</form>", form);
  action = attribute(page.substr(form, page.find('>', form) - form), "action");
  CURL* curl = curl_easy_init();
  // Takes every input in the form, not only hidden ones, so the name and e-mail the page fills in
  // are posted as they stand. Inputs after the closing tag belong to something else and end the
  // loop.
  for (auto input = page.find("<input", form); input != std::string::npos && input < form_end;
       input = page.find("<input", input + 1)) {
    const std::string tag = page.substr(input, page.find('>', input) - input);
    const std::string name = attribute(tag, "name");
    const std::string value = attribute(tag, "value");
    // Escaping keeps a "&" or "=" in a value from being read as the start of another field.
    char* name_text = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
    char* value_text = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
    if (!fields.empty()) fields += '&';
    fields += std::string(name_text) + "=" + value_text;
    curl_free(name_text);
    curl_free(value_text);
  }
  curl_easy_cleanup(curl);
  return true;
}

void browse(const std::string& url, const std::string& pages_file) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Loaded page = load(url, nullptr);
  std::string action;
  std::string fields;
  // At most one form is posted, and its result replaces the first page, so the record holds only
  // where the browsing ended.
  if (page.error.empty() && autopost_form(page.body, action, fields)) page = load(action, &fields);
  const nlohmann::json line = {
      {"url", page.url}, {"status", page.status}, {"body", page.body}, {"error", page.error}};
  const int fd = open(pages_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // JSON escapes line breaks in the body, so one page stays one line. Bytes that are not UTF-8
    // are replaced, since dump() would otherwise throw on them.
    write_all(fd, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 125 marks a failure of the fake itself, here and below, as opposed to the exit code
  // a test asked for.
  if (argc < 3) {
    std::fputs("usage: fake_program <name> <dir> [args...]\n", stderr);
    return 125;
  }
  const std::string name = argv[1];
  const std::string dir = argv[2];

  nlohmann::json call;
  call["argv"] = nlohmann::json::array();
  // The first two arguments come from the wrapper, so the recorded ones start at index 3, with
  // what the caller passed.
  for (int i = 3; i < argc; ++i) call["argv"].push_back(argv[i]);
  char cwd[4096];
  call["cwd"] = getcwd(cwd, sizeof cwd) ? cwd : "";
  call["env"] = nlohmann::json::object();
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) call["env"][entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  call["stdin_at_eof"] = stdin_at_eof();

  // One O_APPEND write per call, so concurrent calls never interleave their lines.
  const std::string line =
      call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int calls_fd =
      open((dir + "/" + name + ".calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // The call is recorded before the behaviour is acted on, so a test can see it while the program
  // still sleeps, and also when a signal ends it.
  if (calls_fd < 0 || !write_all(calls_fd, line)) return 125;
  close(calls_fd);

  // Without a behaviour file the object stays empty, and the defaults below apply: no output, no
  // sleep and exit code 0.
  nlohmann::json behaviour = nlohmann::json::object();
  if (std::ifstream in(dir + "/" + name + ".behaviour"); in) {
    std::stringstream text;
    text << in.rdbuf();
    behaviour = nlohmann::json::parse(text.str(), nullptr, false);
    if (behaviour.is_discarded()) return 125;
  }

  if (behaviour.value("follow", false) && argc > 3) browse(argv[3], dir + "/" + name + ".pages");

  write_all(1, behaviour.value("stdout", std::string()));
  write_all(2, behaviour.value("stderr", std::string()));

  if (const int child_ms = behaviour.value("child_sleep_ms", 0); child_ms > 0) {
    // A grandchild that keeps our stdout and stderr open after we exit.
    if (fork() == 0) {
      // A reader waiting for end of file on our output therefore waits for this process too.
      // _exit() ends it without running the exit handlers copied from the parent.
      sleep_ms(child_ms);
      _exit(0);
    }
  }
  sleep_ms(behaviour.value("sleep_ms", 0));

  if (const int sig = behaviour.value("signal", 0); sig != 0) {
    // An ignored signal stays ignored across exec, so the default action is restored first. If
    // that action does not end the process, it goes on to the exit code.
    std::signal(sig, SIG_DFL);
    raise(sig);
  }
  return behaviour.value("exit_code", 0);
}
