#include "platform/linux/scheduler_connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace kestrovane::platform {
namespace {

// libcups looks at the clock (through on_wait) after each slice of a wait;
// the slice is what a wait may run past the limit.
constexpr double WAIT_SLICE_SECONDS = 0.25;

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0) return fmt::format("{} milliseconds", limit.count());
  const auto seconds = limit.count() / 1000;
  return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

}  // namespace

std::string scheduler_address() {
  const std::string server = cupsServer();
  return server.starts_with("/") ? server : fmt::format("{}:{}", server, ippPort());
}

SchedulerConnection::SchedulerConnection(http_t* http, std::chrono::milliseconds limit)
    : http_(http), limit_(limit), deadline_(std::chrono::steady_clock::now() + limit) {}

SchedulerConnection::~SchedulerConnection() {
  httpClose(http_);
}

tl::expected<std::unique_ptr<SchedulerConnection>, int> SchedulerConnection::open(
    std::chrono::milliseconds limit) {
  // A time-out of 0 makes the connection without connecting it, so that the
  // reason of a failed connect stays readable.
  http_t* http =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
  if (http == nullptr) return tl::unexpected(errno);
  std::unique_ptr<SchedulerConnection> connection(new SchedulerConnection(http, limit));
  const auto connect_ms = static_cast<int>(std::max<std::int64_t>(1, limit.count()));
  if (httpReconnect2(http, connect_ms, nullptr) != 0) return tl::unexpected(httpError(http));
  httpSetTimeout(http, WAIT_SLICE_SECONDS, &SchedulerConnection::on_wait, connection.get());
  return connection;
}

int SchedulerConnection::on_wait(http_t*, void* self) {
  // 1: wait another slice; 0: give up, which fails the request.
  return static_cast<SchedulerConnection*>(self)->out_of_time() ? 0 : 1;
}

bool SchedulerConnection::out_of_time() const {
  return std::chrono::steady_clock::now() >= deadline_;
}

std::string SchedulerConnection::no_answer_text() const {
  return fmt::format("The print scheduler at {} did not answer within {}.", scheduler_address(),
                     duration_text(limit_));
}

std::string queue_uri(const std::string& printer_name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", printer_name.c_str());
  return uri;
}

ipp_t* queue_request(ipp_op_t operation, const std::string& uri) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

}  // namespace kestrovane::platform
