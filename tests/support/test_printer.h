#pragma once
// A network printer for tests: a TCP listener on 127.0.0.1 that records every
// byte of each connection. One connection is one job, as CUPS's socket backend
// sends it; a job is complete when the sender closes its side.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace kestrovane::testing {

class TestPrinter {
 public:
  TestPrinter();  // listens on a free port at once
  ~TestPrinter();
  TestPrinter(const TestPrinter&) = delete;
  TestPrinter& operator=(const TestPrinter&) = delete;

  int port() const { return listener_.port(); }
  // "socket://127.0.0.1:{port}", the device of a CUPS queue that prints here.
  std::string device_uri() const;

  // The oldest complete job not yet taken, waiting for one up to `timeout`;
  // nothing when none came in time.
  std::optional<std::string> wait_for_job(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Every complete job so far, taken or not, in arrival order.
  std::vector<std::string> jobs() const;

 private:
  void serve();
  void receive(int connection);

  LoopbackListener listener_{"test printer", 16};  // before the thread that polls it
  mutable std::mutex mutex_;
  std::condition_variable job_arrived_;
  std::vector<std::string> jobs_;
  std::size_t taken_ = 0;
  std::thread server_;
};

}  // namespace kestrovane::testing
