#pragma once
// What the raw TCP servers of the tests (the test printer, the scheduler
// proxy) listen with: a socket on 127.0.0.1 at a free port, and a wake pipe
// whose write end, once closed, makes every poll() on its read end return so
// that the server's threads stop. Both are closed with the object; a failed
// set-up throws std::runtime_error naming `owner`.
#include <string>

namespace kestrovane::testing {

class LoopbackListener {
 public:
  LoopbackListener(const std::string& owner, int backlog);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  // Polled beside the server's sockets: readable (at its end) once woken.
  int wake_fd() const { return wake_read_; }
  // Wakes every poll() on wake_fd(), for good.
  void wake_all();
  // The next connection, waited for; -1 once woken.
  int accept();

 private:
  int fd_ = -1;
  int port_ = 0;
  int wake_read_ = -1;
  int wake_write_ = -1;
};

}  // namespace kestrovane::testing
