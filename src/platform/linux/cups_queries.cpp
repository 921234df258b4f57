// The Linux printer host's queries, answered by the CUPS server that the
// client library is pointed at (CUPS_SERVER, client.conf or the local one).
// Every local printer is a CUPS queue: a queue of the printer's name is the
// printer, and its share name is the queue name.
#include <cups/cups.h>
#include <fmt/format.h>

#include <string_view>

#include "common/log.h"
#include "common/unicode.h"
#include "platform/linux/cups_printer_host.h"

namespace kestrovane::platform {
namespace {

// The destinations of the server, in CUPS's order, freed with the object,
// asked for on a bounded connection of their own.
class Destinations {
 public:
  explicit Destinations(std::chrono::milliseconds limit) {
    auto opened = SchedulerConnection::open(limit);
    if (!opened) {
      failed_ = true;
      return;
    }
    connection_ = std::move(*opened);
    count_ = cupsGetDests2(connection_->http(), &dests_);
    if (connection_->out_of_time()) {
      // What came in before the limit is not the whole answer.
      common::report(fmt::format("⚠️ {}", connection_->no_answer_text()));
      cupsFreeDests(count_, dests_);
      dests_ = nullptr;
      count_ = 0;
      failed_ = true;
      return;
    }
    // No queue at all is an answer; a server that cannot be asked is not.
    const ipp_status_t status = cupsLastError();
    failed_ = count_ == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE &&
              status != IPP_STATUS_ERROR_NOT_FOUND;
  }
  ~Destinations() { cupsFreeDests(count_, dests_); }
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  bool failed() const { return failed_; }

  // The connection the answer came on, for a request that follows; null
  // when none could be made or its time is up.
  SchedulerConnection* connection() const {
    return connection_ && !connection_->out_of_time() ? connection_.get() : nullptr;
  }

  // Queues only: lpoptions instances are option sets of a queue, not printers.
  template <typename F>
  void for_each_queue(F&& f) const {
    for (int i = 0; i < count_; ++i)
      if (dests_[i].instance == nullptr) f(dests_[i]);
  }

  // The queue of that name; CUPS compares queue names without regard to case.
  const cups_dest_t* find(std::string_view name) const {
    if (name.empty()) return nullptr;
    const std::string wanted = common::to_lower_unicode(name);
    const cups_dest_t* found = nullptr;
    for_each_queue([&](const cups_dest_t& dest) {
      if (found == nullptr && common::to_lower_unicode(dest.name) == wanted) found = &dest;
    });
    return found;
  }

 private:
  std::unique_ptr<SchedulerConnection> connection_;
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
  bool failed_ = false;
};

const char* dest_option(const cups_dest_t& dest, const char* name) {
  return cupsGetOption(name, dest.num_options, dest.options);
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> CupsPrinterHost::list_printers() {
  const Destinations dests(limit_);
  std::vector<std::string> names;
  dests.for_each_queue([&](const cups_dest_t& dest) { names.emplace_back(dest.name); });
  return names;
}

tl::expected<bool, std::string> CupsPrinterHost::printer_available(
    const std::string& printer_name) {
  const Destinations dests(limit_);
  return dests.find(printer_name) != nullptr;
}

tl::expected<SharingInfo, std::string> CupsPrinterHost::printer_sharing(
    const std::string& printer_name) {
  const Destinations dests(limit_);
  SharingInfo info;
  if (dests.failed()) {
    info.query = SharingQuery::FAILED;
    return info;
  }
  const cups_dest_t* dest = dests.find(printer_name);
  if (dest == nullptr) return info;
  info.found = true;
  const char* shared = dest_option(*dest, "printer-is-shared");
  info.shared = shared != nullptr && std::string_view(shared) == "true";
  if (info.shared) info.share_name = dest->name;
  return info;
}

void CupsPrinterHost::clear_jobs(const std::string& printer_name) {
  const Destinations dests(limit_);
  const cups_dest_t* dest = dests.find(printer_name);
  SchedulerConnection* connection = dests.connection();
  if (dest == nullptr || connection == nullptr) return;

  // Cancel-My-Jobs removes the jobs this user queued, which needs no operator
  // rights: the stuck jobs are the agent's own.
  const char* supported = dest_option(*dest, "printer-uri-supported");
  ipp_t* request = queue_request(IPP_OP_CANCEL_MY_JOBS,
                                 supported ? std::string(supported) : queue_uri(dest->name));
  // Failures are ignored: there may be nothing to clear, or nothing we may clear.
  ippDelete(cupsDoRequest(connection->http(), request, "/jobs/"));
}

}  // namespace kestrovane::platform
