#pragma once
// What the raw TCP servers of the tests (the test printer, the scheduler
// proxy) open first: a listening socket on 127.0.0.1 at a free port, and a
// pipe whose write end, once closed, wakes every poll() on its read end so
// that their threads stop. Failures throw std::runtime_error naming `owner`.
#include <string>

namespace kestrovane::testing {

struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
LoopbackListener listen_on_loopback(const std::string& owner, int backlog);

struct WakePipe {
  int read_end = -1;
  int write_end = -1;
};
WakePipe wake_pipe(const std::string& owner);

}  // namespace kestrovane::testing
