#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrovane::testing {
namespace {

[[noreturn]] void fail(const std::string& owner, const char* what) {
  throw std::runtime_error(owner + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

LoopbackListener listen_on_loopback(const std::string& owner, int backlog) {
  LoopbackListener listener;
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd < 0) fail(owner, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd, backlog) != 0 ||
      ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(listener.fd);
    errno = error;
    fail(owner, "listen on 127.0.0.1");
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

WakePipe wake_pipe(const std::string& owner) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fail(owner, "pipe");
  return WakePipe{ends[0], ends[1]};
}

}  // namespace kestrovane::testing
