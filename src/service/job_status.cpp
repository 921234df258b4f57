/*
 * Prints a cycle's batches one entry at a time, reports every outcome to the server and builds the
 * cycle's JSON records and summary. print_batches drives it: the dispatcher gives a success, an
 * error or no result within the limit, and each of the three has its own report and tally record.
 * The entry's hold is marked printed before the "done" report goes out and confirmed only on a 2xx
 * answer, so a lost report can be sent again without a second print. After a failure or time-out,
 * a LateOutcome shares the hold and needs both the print's end and the end of the failure report
 * before it acts.
 */
#include "service/job_status.h"

#include <fmt/format.h>

#include "common/clock.h"
#include "common/http_client.h"
#include "common/http_status.h"
#include "common/json.h"
#include "common/log.h"
#include "printing/cash_drawer.h"
#include "service/job_dispatch.h"
#include "service/late_outcome.h"
#include "service/server_api.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;

// Goes unchanged to the console, the log, the server and the tally record. It is not derived from
// PRINT_JOB_TIMEOUT, so a change to that limit needs a change here too.
constexpr std::string_view TIMEOUT_TEXT = "Print operation timed out after 30 seconds";

// RFC 3986 path characters other than "/": they cannot end the segment, start
// a query or fragment, or form an escape.
bool is_segment_char(unsigned char c) {
  // Plain range checks keep the answer independent of the locale, which isalnum would not.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':  // sub-delims
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

// Works on bytes, so a multi-byte UTF-8 character becomes several escapes. "%" is itself escaped,
// which keeps an id that already looks encoded from being read as an escape.
std::string percent_encode_segment(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index HEX out of range. As
    // unsigned, 0xC3 gives the indexes 12 and 3, hence "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (is_segment_char(c)) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

// Keeps an unset option apart from an explicit false in the log, though both leave the drawer
// closed.
std::string option_text(const std::optional<bool>& value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

// Sends one report and writes what came of it. `on_answer` turns a status
// that came back into its line. True when the server answered 2xx.
template <typename OnAnswer>
bool report_status(std::string_view base, std::string_view key, const json& job_id,
                   const JobStatusUpdate& update, std::chrono::milliseconds limit,
                   std::string_view failure_prefix, OnAnswer on_answer) {
  // The update must carry a string `status`: at() and get() throw otherwise, before anything is
  // sent.
  common::report(fmt::format("Updating job status to '{}' at: {}",
                             update.body.at("status").get<std::string>(),
                             status_address(base, job_id)));
  auto sent = send_job_status(base, key, job_id, update, limit);
  // No answer came back at all, so there is no status for `on_answer` to word; an answer outside
  // 2xx does reach it below.
  if (!sent) {
    common::report(fmt::format("{}{}", failure_prefix, sent.error()));
    return false;
  }
  common::report(on_answer(*sent));
  return *sent >= 200 && *sent <= 299;
}

}  // namespace

json ProcessedJob::skipped(const json& job_id, std::string reason) {
  return json{{"job_id", job_id}, {"reason", std::move(reason)}, {"status", "skipped"}};
}

json ProcessedJob::failed(const json& job_id, std::string error, std::string printer_name) {
  return json{{"error", std::move(error)},
              {"job_id", job_id},
              {"printer_name", std::move(printer_name)},
              {"status", "failed"}};
}

// Builds on failed() and adds the payload, for entries that got as far as a print attempt.
json ProcessedJob::failed_print(const json& job_id, std::string error, std::string printer_name,
                                std::string payload) {
  json record = failed(job_id, std::move(error), std::move(printer_name));
  record["payload"] = std::move(payload);
  return record;
}

json ProcessedJob::done(const json& job_id, std::string printer_name, std::string payload) {
  // Taken before the payload is moved: the braces below are evaluated in order, so a size read
  // there would come after the move. It counts bytes, not characters.
  const std::size_t length = payload.size();
  return json{{"job_id", job_id},
              {"payload", std::move(payload)},
              {"payload_length", length},
              {"printer_name", std::move(printer_name)},
              {"status", "done"}};
}

// A record with an unknown or missing status is still listed but raises no count. The status is
// copied out first because the record is moved into the list at the end.
void JobTally::record(json processed_job) {
  const std::string status = processed_job.value("status", "");
  if (status == "done") {
    ++successful;
  } else if (status == "failed") {
    ++failed;
  } else if (status == "skipped") {
    ++skipped;
  }
  processed_jobs.push_back(std::move(processed_job));
}

// The time is fixed when the body is built, so a report sent again later still carries the time
// recorded for the print.
JobStatusUpdate JobStatusUpdate::done(std::string printer_name) {
  return {json{{"printed_at", common::rfc3339(common::now_utc())},
               {"printer", std::move(printer_name)},
               {"status", "done"}}};
}

JobStatusUpdate JobStatusUpdate::failed(std::string error) {
  return {json{{"error", std::move(error)}, {"status", "failed"}}};
}

// Null stands both for a missing id and for an id that is null; has_job_id tells the two apart.
json job_id_of(const json& job) {
  if (!job.is_object()) return nullptr;
  auto id = job.find("id");
  return id == job.end() ? json(nullptr) : *id;
}

// True for an explicit null id as well, so such a job still gets its status reports.
bool has_job_id(const json& job) {
  return job.is_object() && job.contains("id");
}

std::string status_address(std::string_view base_address, const json& job_id) {
  // The number 42 gives ".../print-jobs/42", while the string "a/b" gives
  // ".../print-jobs/%22a%2Fb%22": the slash stays inside the one segment.
  return fmt::format("{}/api/print-jobs/{}", base_address,
                     percent_encode_segment(common::write_json(job_id)));
}

tl::expected<long, std::string> send_job_status(std::string_view base_address, std::string_view key,
                                                const json& job_id, const JobStatusUpdate& update,
                                                std::chrono::milliseconds limit) {
  common::HttpRequest request = server_request("PATCH", status_address(base_address, job_id), key);
  request.timeout = limit;
  request.headers.emplace_back("content-type", "application/json");
  request.body = common::write_json(update.body);
  status_only(request);
  auto response = common::http_request(request);
  // Only a request without an answer is an error here. A 404 or 500 is returned as a value, and
  // the caller judges it.
  if (!response) return tl::unexpected(std::move(response.error()));
  return response->status;
}

bool send_done_report(std::string_view base, std::string_view key, const json& job_id,
                      const JobStatusUpdate& update, std::chrono::milliseconds limit) {
  return report_status(base, key, job_id, update, limit,
                       "⚠️ Error updating job status: ", [](long status) {
                         // The same range as report_status uses for its result; keep them equal,
                         // or the log line and the returned bool will disagree.
                         return status >= 200 && status <= 299
                                    ? std::string("✅ Job status updated to 'done'")
                                    : fmt::format("⚠️ Failed to update job status: {}",
                                                  common::http_status_text(status));
                       });
}

// `job_count` comes from the caller, while the tally counts records, one per batch entry. A job
// printed on two printers adds two records, so the three counts need not add up to it. The
// `status` of 200 stays the same even when every job failed.
json processed_summary(const JobTally& tally, std::size_t job_count) {
  return json{{"status", 200},
              {"message", fmt::format("Processed {} jobs: {} successful, {} failed, {} skipped",
                                      job_count, tally.successful, tally.failed, tally.skipped)},
              {"total_jobs", job_count},
              {"successful_jobs", tally.successful},
              {"failed_jobs", tally.failed},
              {"skipped_jobs", tally.skipped},
              {"processed_jobs", tally.processed_jobs},
              {"timestamp", common::rfc3339(common::now_utc())}};
}

// Consumes `batches`: payloads and holds are moved out of the entries. Records are appended to
// whatever the caller's tally already contains, and the summary covers them all.
json print_batches(std::string_view base, std::string_view key, const Config& config,
                   PrinterBatches batches, JobTally& tally, std::size_t job_count,
                   const printing::PrintContext& context, const PrintStageLimits& limits) {
  const bool open_drawer = config.open_drawer_after_print.value_or(false);
  // Unset counts as false, which is labelled pin "2"; true is labelled "1".
  const bool pin = config.drawer_pin.value_or(false);
  const char* pin_label = pin ? "1" : "2";

  for (auto& [printer, entries] : batches) {
    common::report(fmt::format("🖨️ Processing batch of {} jobs for printer: {}",
                               entries.size(), printer));
    for (BatchEntry& entry : entries) {
      common::report(fmt::format("🖨️ Processing job for printer: {}", printer));
      common::report(fmt::format(
          "📋 Content type: '{}', Payload type: '{}', Print format: '{}', Payload length: {}",
          entry.content_type, entry.payload_type, entry.print_format, entry.payload.size()));

      const json job_id = job_id_of(entry.job);
      const bool reported = has_job_id(entry.job);
      // This entry's hold goes when the entry is done here, unless what
      // follows a failed or abandoned print takes it along.
      const std::shared_ptr<JobLedger::Hold> hold = std::move(entry.hold);
      // Stays empty for an entry without an id or a hold; its failure then ends with the report
      // and the tally record.
      std::shared_ptr<LateOutcome> after;
      // A copy per entry, so that the callback set below belongs to this job alone and the
      // caller's context stays as it was.
      printing::PrintContext entry_context = context;
      LateEnd late_end;
      if (reported && hold) {
        after = LateOutcome::make({std::string(base), std::string(key), job_id, printer}, hold,
                                  context.host, limits);
        // Both callbacks own `after`, and through it the hold, so the job stays in hand for as
        // long as a print that ran past its limit keeps them.
        entry_context.on_unsettled_copy = [after](const platform::UnsettledCopy& copy) {
          after->unsettled(copy);
        };
        late_end = [after](const DispatchResult& late) { after->print_ended(late, true); };
      }
      auto outcome = dispatch_job_content_within(entry_context, entry.content_type, entry.payload,
                                                 printer, entry.payload_type, entry.print_format,
                                                 limits.print, std::move(late_end));

      // Two levels: an empty outcome means the limit ran out, and a filled one carries either
      // success or the print's error.
      if (outcome && *outcome) {
        // Printed: so it stays for the ledger whatever happens from here on.
        std::optional<JobStatusUpdate> done;
        if (reported) {
          // This one body is stored on the hold, sent, and then named to confirmed(), so the
          // confirmation matches the stored report.
          done = JobStatusUpdate::done(printer);
          if (hold) hold->printed(done->body);
        }
        common::report("✅ Print completed successfully!");
        common::report(fmt::format("💰 Drawer decision - should_open: {}, pin: {}, config_value: {}",
                                   open_drawer, pin_label,
                                   option_text(config.open_drawer_after_print)));
        if (open_drawer) {
          common::report(
              fmt::format("💰 Opening cash drawer after successful print (pin: {})", pin_label));
          // A drawer that fails to open is only logged. The ticket is already printed, so the job
          // is still reported and recorded as done.
          if (auto kicked = printing::open_cash_drawer(context, printer, pin); kicked) {
            common::report("✅ Cash drawer opened successfully");
          } else {
            common::report(fmt::format("⚠️ Failed to open cash drawer: {}", kicked.error()));
          }
        } else {
          common::report("💰 Cash drawer opening disabled in configuration");
        }
        // The order matters: the report is sent with or without a hold, and `hold` guards only the
        // confirmation. Testing it first would leave jobs outside the ledger unreported.
        if (done && send_done_report(base, key, job_id, *done, limits.report) && hold) {
          hold->confirmed(done->body);
        }
        // Recorded as done even when the server did not accept the report: the tally counts
        // prints, not answers.
        tally.record(ProcessedJob::done(job_id, printer, std::move(entry.payload)));
        continue;
      }

      // A report of a failure that the server did not accept is itself a
      // failure to send, not a success.
      if (outcome) {
        const std::string& error = outcome->error();
        common::report(fmt::format("❌ Print failed: {}", error));
        if (reported) {
          report_status(base, key, job_id, JobStatusUpdate::failed(error), limits.report,
                        "⚠️ Failed to send error to API: ", [](long status) {
                          return status >= 200 && status <= 299
                                     ? std::string("✅ Successfully sent error to API")
                                     : fmt::format("⚠️ Failed to send error to API: {}",
                                                   common::http_status_text(status));
                        });
        }
        // The print has ended and the report attempt is over, so the second call settles the
        // matter at once. Passing false keeps the error, already logged above, from being logged
        // again as a late one.
        if (after) {
          after->print_ended(*outcome, false);
          after->failure_reported();
        }
        tally.record(ProcessedJob::failed_print(job_id, error, printer, std::move(entry.payload)));
        continue;
      }

      common::print_line(fmt::format("⏰ {}", TIMEOUT_TEXT));
      common::append_log_line(TIMEOUT_TEXT);
      if (reported) {
        report_status(base, key, job_id, JobStatusUpdate::failed(std::string(TIMEOUT_TEXT)),
                      limits.report,
                      "⚠️ Failed to send timeout error to API: ", [](long status) {
                        return status >= 200 && status <= 299
                                   ? std::string("✅ Successfully sent timeout error to API")
                                   : fmt::format("⚠️ Failed to send timeout error to API: {}",
                                                 common::http_status_text(status));
                      });
      }
      // Supplies only the report's half. The print's end comes through `late_end`, and whichever
      // of the two arrives second settles the job.
      if (after) after->failure_reported();
      // Stays a failure in this cycle's summary even if the print ends well later; that success is
      // reported to the server only.
      tally.record(ProcessedJob::failed_print(job_id, std::string(TIMEOUT_TEXT), printer,
                                              std::move(entry.payload)));
    }
  }
  return processed_summary(tally, job_count);
}

void resend_done_reports(std::string_view base, std::string_view key, const json& job_id,
                         JobLedger::Hold& hold, std::chrono::milliseconds report_limit) {
  // The list is a copy, so confirming a report on the hold does not disturb the loop. A report
  // that fails stays on the hold, and the next one is still tried.
  for (const json& report : hold.unconfirmed()) {
    if (send_done_report(base, key, job_id, JobStatusUpdate{report}, report_limit)) {
      hold.confirmed(report);
    }
  }
}

}  // namespace kestrovane::service
