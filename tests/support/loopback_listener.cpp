/*
 * Opens a listening socket on a port the kernel picks and a pipe that serves as a stop signal.
 * accept() polls both, and wake_all() closes the pipe's write end, which ends the current wait and
 * each later one.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrovane::testing {

LoopbackListener::LoopbackListener(const std::string& owner, int backlog) {
  // The reason is taken first, since close() may change errno. The socket is closed here because a
  // constructor that throws runs no destructor.
  const auto fail = [&](const char* what) {
    const std::string reason = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error(owner + ": " + what + ": " + reason);
  };
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, backlog) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
  wake_read_ = ends[0];
  wake_write_ = ends[1];
}

LoopbackListener::~LoopbackListener() {
  wake_all();
  ::close(wake_read_);
  ::close(fd_);
}

void LoopbackListener::wake_all() {
  // Makes a second call harmless, such as the destructor's after an explicit wake.
  if (wake_write_ < 0) return;
  ::close(wake_write_);
  wake_write_ = -1;
}

int LoopbackListener::accept() {
  for (;;) {
    pollfd fds[2] = {{wake_read_, POLLIN, 0}, {fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A closed write end shows as POLLHUP rather than POLLIN, so any event counts. Tested first,
    // it wins over a waiting connection.
    if (fds[0].revents != 0) return -1;
    if ((fds[1].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) return connection;
  }
}

}  // namespace kestrovane::testing
