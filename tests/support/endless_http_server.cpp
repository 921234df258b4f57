#include "support/endless_http_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kestrovane::testing {
namespace {

constexpr std::size_t CHUNK_BYTES = 64 * 1024;

}  // namespace

EndlessHttpServer::EndlessHttpServer(std::size_t safety_cap)
    : listener_("endless HTTP server", 16), safety_cap_(safety_cap) {
  thread_ = std::thread([this] { serve(); });
}

EndlessHttpServer::~EndlessHttpServer() {
  listener_.wake_all();
  thread_.join();
}

std::string EndlessHttpServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", listener_.port(), path);
}

void EndlessHttpServer::serve() {
  for (;;) {
    const int connection = listener_.accept();
    if (connection < 0) return;
    answer(connection);
    ::close(connection);
  }
}

// Waits until `connection` is ready for `events`; false once the server is
// woken to stop or the connection failed.
bool EndlessHttpServer::wait_for(int connection, short events) {
  for (;;) {
    pollfd fds[2] = {{listener_.wake_fd(), POLLIN, 0}, {connection, events, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents != 0) return false;
    if ((fds[1].revents & events) != 0) return true;
    if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
}

// Sends all of `bytes` as the client takes them; false when the client has
// gone or the server stops.
bool EndlessHttpServer::send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_for(connection, POLLOUT)) return false;
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void EndlessHttpServer::answer(int connection) {
  // Never blocked in a send: a client that stops reading must not keep the
  // server from stopping.
  ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) | O_NONBLOCK);
  // The request's head, read and passed over.
  std::string head;
  std::array<char, 4096> buffer{};
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!wait_for(connection, POLLIN)) return;
    const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return;
    head.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ++answers_;
  static const std::string chunk =
      fmt::format("{:x}\r\n", CHUNK_BYTES) + std::string(CHUNK_BYTES, 'K') + "\r\n";
  if (!send_all(connection,
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"))
    return;
  for (std::size_t sent = 0; sent < safety_cap_ && send_all(connection, chunk);)
    sent += CHUNK_BYTES;
}

}  // namespace kestrovane::testing
