#include "support/test_printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/loopback_listener.h"

namespace kestrovane::testing {

TestPrinter::TestPrinter() : server_([this] { serve(); }) {}

TestPrinter::~TestPrinter() {
  listener_.wake_all();
  server_.join();
}

std::string TestPrinter::device_uri() const {
  return "socket://127.0.0.1:" + std::to_string(listener_.port());
}

void TestPrinter::serve() {
  for (;;) {
    const int connection = listener_.accept();
    if (connection < 0) return;
    receive(connection);
    ::close(connection);
  }
}

// Jobs are taken one after the other: a queue sends its jobs in turn, and a
// test that prints on several queues at once still gets each job whole.
void TestPrinter::receive(int connection) {
  std::string job;
  char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{listener_.wake_fd(), POLLIN, 0}, {connection, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;  // shutting down: an unfinished job is no job
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (got == 0) break;
    job.append(buffer, static_cast<std::size_t>(got));
  }
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  job_arrived_.notify_all();
}

std::optional<std::string> TestPrinter::wait_for_job(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!job_arrived_.wait_for(lock, timeout, [this] { return taken_ < jobs_.size(); })) {
    return std::nullopt;
  }
  // Only the index moves on: after two jobs and one wait, the next wait returns the second, while
  // jobs() still lists both.
  return jobs_[taken_++];
}

std::vector<std::string> TestPrinter::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

}  // namespace kestrovane::testing
