#pragma once
// A connection of its own to the print scheduler, bounded as a whole: every
// wait inside libcups on it (the connect, sending a request, waiting for the
// answer) gives up once the limit has passed since the connection was opened.
// A scheduler that takes the connection and then never answers (stopped,
// hung, swamped) costs its caller at most the limit instead of the thread.
//
// Only requests made on this connection are bounded: libcups functions that
// fall back to a connection of their own (cupsGetNamedDest, cupsPrintFile2)
// are not used with it.
#include <cups/cups.h>

#include <chrono>
#include <memory>
#include <string>
#include <tl/expected.hpp>

namespace kestrovane::platform {

// How long one query or copy may take with the scheduler, as the Windows
// queries may take with PowerShell.
inline constexpr std::chrono::milliseconds SCHEDULER_TIME_LIMIT{30'000};

class SchedulerConnection {
 public:
  // Connected within the limit, or the reason it could not be (an errno).
  static tl::expected<std::unique_ptr<SchedulerConnection>, int> open(
      std::chrono::milliseconds limit);
  ~SchedulerConnection();
  SchedulerConnection(const SchedulerConnection&) = delete;
  SchedulerConnection& operator=(const SchedulerConnection&) = delete;

  http_t* http() const { return http_; }

  // The limit has passed: whatever failed on the connection failed for that.
  bool out_of_time() const;

  // "The print scheduler at {where} did not answer within {limit}."
  std::string no_answer_text() const;

 private:
  SchedulerConnection(http_t* http, std::chrono::milliseconds limit);
  static int on_wait(http_t* http, void* self);

  http_t* http_;
  const std::chrono::milliseconds limit_;
  const std::chrono::steady_clock::time_point deadline_;
};

// Where the client library reaches the scheduler: a socket path, or host:port.
std::string scheduler_address();

// "ipp://localhost/printers/{name}", the queue as the scheduler names it.
std::string queue_uri(const std::string& printer_name);

// A request of `operation` on the queue at `uri`, made by this user.
ipp_t* queue_request(ipp_op_t operation, const std::string& uri);

}  // namespace kestrovane::platform
