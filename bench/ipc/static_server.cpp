/*
 * Answers HTTP requests for bundle files on a loopback port, one connection at a time, on one
 * background thread. start() binds and listens before it creates that thread, so port() is already
 * right when the caller gets the object, and early connections wait in the listen backlog. The
 * thread runs serve(), which has handle() read a head, look the file up and write one answer, then
 * closes the connection.
 */
#include "bench/ipc/static_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/ipc/bundle_files.hpp"

namespace lumenwick::bench {
namespace {

// A request head larger than this is refused; the browser's are a few hundred bytes.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr int kReadTimeoutMs = 5000;

// The socket may take only part of the data, so the loop drops what went out and sends the rest.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
// ends the process.
bool send_all(int socket, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Content-Length gives the body's size even when with_body is false, as in the answer to a HEAD
// request.
void answer(int socket, int status, std::string_view reason, std::string_view mime,
            std::string_view body, bool with_body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                     "\r\nContent-Type: " + std::string(mime) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (send_all(socket, head) && with_body) send_all(socket, body);
}

// Reads up to the end of the request head; empty when it does not come, or is too large.
std::string read_head(int socket) {
  std::string head;
  char buffer[2048];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so a head can grow to 16384 + 2048 = 18432 bytes and still pass if
    // that last read completes it.
    if (head.size() > kMaxHead) return {};
    pollfd descriptor{socket, POLLIN, 0};
    if (::poll(&descriptor, 1, kReadTimeoutMs) <= 0) return {};
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head;
}

void handle(int socket, const std::filesystem::path& root) {
  const std::string head = read_head(socket);
  const auto line_end = head.find("\r\n");
  // A head that timed out or was refused is empty, so its connection is closed without an answer.
  if (line_end == std::string::npos) return;
  const std::string_view line(head.data(), line_end);
  const auto first_space = line.find(' ');
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4. A
  // missing first space carries npos over, so one test covers both.
  const auto second_space =
      first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) {
    answer(socket, 400, "Bad Request", "text/plain", "bad request line", true);
    return;
  }
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  if (method != "GET" && method != "HEAD") {
    answer(socket, 405, "Method Not Allowed", "text/plain", "GET only", true);
    return;
  }
  const auto file = read_bundle_file(root, target);
  if (!file) {
    answer(socket, 404, "Not Found", "text/plain", "not in the bundle", method == "GET");
    return;
  }
  answer(socket, 200, "OK", file->mime, file->body, method == "GET");
}

}  // namespace

util::Result<std::unique_ptr<StaticServer>> StaticServer::start(std::filesystem::path root) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return std::unexpected(util::Error{std::string("socket: ") + strerror(errno)});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() writes back into address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, 64) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Built before close(), which may change errno.
    const std::string message = std::string("listening on 127.0.0.1: ") + strerror(errno);
    ::close(socket);
    return std::unexpected(util::Error{message});
  }
  std::unique_ptr<StaticServer> server(
      new StaticServer(std::move(root), socket, ntohs(address.sin_port)));
  // The raw pointer stays valid when the unique_ptr is moved to the caller, and the destructor
  // joins the thread before the object goes.
  server->m_thread = std::thread([raw = server.get()] { raw->serve(); });
  return server;
}

StaticServer::StaticServer(std::filesystem::path root, int socket, int port)
    : m_root(std::move(root)), m_socket(socket), m_port(port) {}

StaticServer::~StaticServer() {
  // The order matters: flag, join, then close, so that the thread can't poll a descriptor already
  // closed or reused.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  ::close(m_socket);
}

void StaticServer::serve() {
  while (!m_stop) {
    pollfd descriptor{m_socket, POLLIN, 0};
    // The 100 ms limit is how often an idle server looks at m_stop.
    if (::poll(&descriptor, 1, 100) <= 0) continue;
    const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    handle(client, m_root);
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}

}  // namespace lumenwick::bench
