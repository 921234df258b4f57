#include "service/poll_cycle.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "common/clock.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "common/unicode.h"
#include "printing/printer_queries.h"
#include "service/config_store.h"
#include "service/server_api.h"

namespace kestrovane::service {
namespace {

using nlohmann::json;

bool ends_with(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// Judges by the ending alone and never opens the path. The text is lowered first, so "Scan.PDF" is
// "pdf" and "logo.JPG" is "image", while "receipt.txt" or a path without an ending is "text".
std::string content_kind_of_path(std::string_view image_path) {
  const std::string lower = common::to_lower_unicode(image_path);
  if (ends_with(lower, ".pdf")) return "pdf";
  for (std::string_view ending : {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"}) {
    if (ends_with(lower, ending)) return "image";
  }
  return "text";
}

// Keeps an unset option apart from one set to false in the drawer message: no value reads "None",
// false reads "Some(false)".
std::string option_text(const std::optional<bool>& value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

// Takes the result by value, so a temporary can be passed in and returned with the time added; a
// `timestamp` member already there would be overwritten.
json stamped(json result) {
  result["timestamp"] = common::rfc3339(common::now_utc());
  return result;
}

// Empty text stands for a file that cannot be opened, a read that broke off and a file that is
// really empty; the caller cannot tell these apart.
std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  // Bytes that are no UTF-8 are no text: read like a file that failed.
  std::string read = text.str();
  // Text that comes back changed held bytes the decoder had to replace. The whole file is then
  // dropped instead of being used with replacement characters in its printer names.
  return common::decode_utf8_lossy(read) == read ? read : std::string();
}

// The configuration of this cycle, read afresh from the fixed path. Its
// messages stay on standard output.
Config read_cycle_config(const PollEnvironment& environment) {
  // An environment without a config_path function falls back to the fixed place; calling an empty
  // std::function would throw.
  auto path = environment.config_path ? environment.config_path() : config_file_path();
  if (!path) {
    // Without a place for the file there are no mappings: every job is then
    // skipped, which the summary shows.
    common::print_line(fmt::format("⚠️ Could not locate config file: {}", path.error()));
    return default_cycle_config();
  }
  // With an error code, exists() does not throw; a path that cannot be examined answers false and
  // is treated like a missing file.
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) {
    common::print_line(fmt::format("📁 No config file found at: {}", *path));
    return default_cycle_config();
  }
  const std::string text = read_text_file(*path);
  // Printed before parsing, so that a file that fails to parse can still be seen in the output.
  // The text passes through mask_config_key first, and that step has to stay in front of any print
  // of it.
  common::print_line(fmt::format("📄 Raw config file content: {}", mask_config_key(text)));
  // A file that does not parse is no error for the cycle: it goes on with the defaults.
  Config config = parse_config_json(text).value_or(default_cycle_config());
  common::print_line(fmt::format("📁 Config loaded from: {}", *path));
  common::print_line(
      fmt::format("🔧 Config mappings: {}",
                  config.printer_mappings
                      ? fmt::format("Some({})", common::write_json(*config.printer_mappings))
                      : std::string("None")));
  common::print_line(fmt::format("💰 Drawer config - open_after_print: {}, pin: {}",
                                 option_text(config.open_drawer_after_print),
                                 option_text(config.drawer_pin)));
  return config;
}

// Null when `value` is no object or lacks the member. A member that is present but JSON null gives
// a valid pointer to that null, which choose_payload relies on to tell the two apart. The pointer
// reaches into `value` and must not outlive it.
const json* member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace

PollEnvironment::PollEnvironment(std::shared_ptr<JobLedger> ledger) : ledger(std::move(ledger)) {
  if (!this->ledger) throw std::invalid_argument("a poll environment needs the agent's job ledger");
}

// Both drawer options are set to false, not left unset, so the drawer message shows "Some(false)"
// for them.
Config default_cycle_config() {
  Config config;
  config.open_drawer_after_print = false;
  config.drawer_pin = false;
  return config;
}

// Only a missing format is replaced; an empty string that is present stays empty.
std::string default_print_format(std::optional<std::string_view> print_format) {
  return std::string(print_format.value_or(DEFAULT_PRINT_FORMAT));
}

// Both sources add to one list, and a repeat there means a repeated print. If the name maps to
// {"printerName": "A"} and two additional rows for it name "A" and "B", the result is A, A, B, and
// BatchCollector::add puts the job into A's batch twice.
std::vector<std::string> resolve_api_printer(const Config& config, std::string_view api_printer) {
  std::vector<std::string> printers;
  if (config.printer_mappings && config.printer_mappings->is_object()) {
    auto mapped = config.printer_mappings->find(api_printer);
    if (mapped != config.printer_mappings->end()) {
      if (mapped->is_string()) {
        // An empty name counts as no mapping, so it never becomes the key of a batch.
        if (!mapped->get_ref<const std::string&>().empty()) printers.push_back(*mapped);
      } else if (const json* name = member(*mapped, "printerName");
                 name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
        printers.push_back(*name);
      }
    }
  }
  // These rows are read even when printerMappings is missing or is no object, so a job can find
  // its printer through them alone. The alias has to equal the server's name exactly, case
  // included.
  if (config.additional_printer_mappings) {
    for (const AdditionalPrinterMapping& row : *config.additional_printer_mappings) {
      if (row.kitchen_alias == api_printer && !row.printer_name.empty()) {
        printers.push_back(row.printer_name);
      }
    }
  }
  return printers;
}

// The first usable source wins and returns at once. An object is used even when it has no members;
// a blank string, null, number, boolean or array in payload_data only logs a message and falls
// through to image_path.
std::optional<ChosenPayload> choose_payload(const json& job) {
  if (const json* data = member(job, "payload_data")) {
    if (data->is_object()) {
      // The value model keeps members in ascending order, so the compact text
      // is canonical; writing it cannot fail.
      common::report("✅ Using payload_data (JSON object) - PRIORITY over image_path");
      common::report("✅ Using payload_data - content_type: 'text'");
      return ChosenPayload{common::write_json(*data), "text"};
    }
    if (data->is_string()) {
      const auto& text = data->get_ref<const std::string&>();
      // Trimming only decides whether the string is blank. The payload keeps its own leading and
      // trailing white space, which may be part of a receipt's layout.
      if (!common::trim_unicode(text).empty()) {
        common::report("✅ Using payload_data (string) - PRIORITY over image_path");
        common::report("✅ Using payload_data - content_type: 'text'");
        return ChosenPayload{text, "text"};
      }
      common::report("⚠️ payload_data string is empty, will try image_path");
    } else if (data->is_null()) {
      common::report("⚠️ payload_data is null, will try image_path");
    } else {
      common::report("⚠️ payload_data is not a string or object, will try image_path");
    }
  }
  if (const json* image_path = member(job, "image_path"); image_path && image_path->is_string()) {
    common::report("📝 payload_data is null/empty/invalid, using image_path as fallback");
    const auto& path = image_path->get_ref<const std::string&>();
    // The payload is the path itself, not the contents it points to; the content type is what
    // tells the later stage which kind it names.
    if (!common::trim_unicode(path).empty()) return ChosenPayload{path, content_kind_of_path(path)};
  }
  return std::nullopt;
}

namespace {

// A job printed before whose "done" report this cycle sends again.
struct Confirmation {
  json job_id;
  // Carries the reports to send again. run_poll_cycle dereferences it without a check, so a
  // Confirmation may only be made with a hold that is not null.
  std::shared_ptr<JobLedger::Hold> hold;
};

// The validation stage, one job after the other, so that a cycle can read the
// pulled array element by element instead of holding all of it.
class BatchCollector {
 public:
  // Without a ledger (and its cycle) every job is free to print.
  BatchCollector(const Config& config, JobTally& tally, const printing::PrintContext& context,
                 std::size_t count, JobLedger* ledger = nullptr,
                 const JobLedger::Cycle* cycle = nullptr)
      : config_(config),
        tally_(tally),
        context_(context),
        count_(count),
        ledger_(ledger),
        cycle_(cycle) {}

  // The next job of the array; fails with the availability check's error text.
  tl::expected<void, std::string> add(const json& job);

  // Callable only on an rvalue, because it empties the collector. run_poll_cycle therefore fetches
  // the confirmations first and calls this last.
  PrinterBatches take() && { return std::move(batches_); }
  std::vector<Confirmation> take_confirmations() { return std::move(confirmations_); }

 private:
  // Whether this cycle may print the job; when not, the job is recorded as
  // skipped (and queued for its "done" report when it was printed before).
  bool take_into_hand(const json& job_id, std::shared_ptr<JobLedger::Hold>& hold);

  const Config& config_;
  JobTally& tally_;
  const printing::PrintContext& context_;
  const std::size_t count_;
  JobLedger* const ledger_;
  const JobLedger::Cycle* const cycle_;
  // Counts each job given to add, skipped ones included, so the first message says 1.
  std::size_t number_ = 0;
  PrinterBatches batches_;
  std::vector<Confirmation> confirmations_;
};

bool BatchCollector::take_into_hand(const json& job_id, std::shared_ptr<JobLedger::Hold>& hold) {
  // Jobs are known to the ledger by their number or text; any other `id`
  // (null included, as for a job without one) names no job reliably and
  // prints as it always did.
  if (!ledger_ || !cycle_ || !(job_id.is_number() || job_id.is_string())) return true;
  JobLedger::Claim claim = ledger_->take(job_id, *cycle_);
  const std::string id = common::write_json(job_id);
  switch (claim.standing) {
    case JobLedger::Standing::TAKEN:
      hold = std::move(claim.hold);
      return true;
    case JobLedger::Standing::IN_HAND:
      common::report(
          fmt::format("⏭️ Job {} is still being printed by an earlier poll, skipping", id));
      tally_.record(ProcessedJob::skipped(job_id, "Still being printed by an earlier poll"));
      return false;
    case JobLedger::Standing::UNCONFIRMED:
      common::report(fmt::format(
          "⏭️ Job {} was printed already and the server has not confirmed it, sending 'done' "
          "again instead of printing it again",
          id));
      tally_.record(
          ProcessedJob::skipped(job_id, "Printed already, waiting for the server to confirm"));
      confirmations_.push_back({job_id, std::move(claim.hold)});
      return false;
    case JobLedger::Standing::CONFIRMED_SINCE_PULL:
      // The server made this pull's list before it heard the job's "done".
      common::report(fmt::format(
          "⏭️ Job {} was printed and confirmed after this poll's list was made, skipping", id));
      tally_.record(
          ProcessedJob::skipped(job_id, "Printed and confirmed after this poll's list was made"));
      return false;
  }
  return false;
}

// Checks run in a fixed order: ledger claim, payload, printer name, local printers, availability.
// A job that fails one is recorded and the call still succeeds, so one bad job does not stop the
// array; only an availability check that cannot run ends the cycle.
tl::expected<void, std::string> BatchCollector::add(const json& job) {
  ++number_;
  common::print_line(fmt::format("=== Validating job {} of {} ===", number_, count_));
  common::append_log_line(fmt::format("Validating job {} of {}", number_, count_));
  const json job_id = job_id_of(job);
  // Held for the whole validation: a job skipped below leaves the ledger
  // with it, a batched one stays in hand through its entries.
  std::shared_ptr<JobLedger::Hold> hold;
  if (!take_into_hand(job_id, hold)) return {};

  std::optional<ChosenPayload> chosen = choose_payload(job);
  if (!chosen) {
    common::report("❌ No payload found in job");
    tally_.record(ProcessedJob::skipped(job_id, "No payload in job"));
    return {};
  }

  const json* printer = member(job, "printer");
  // Both steps tolerate a wrong shape: a job whose `printer` is plain text instead of an object
  // yields no name and is skipped like one without a printer.
  const json* name = printer ? member(*printer, "name") : nullptr;
  if (!name || !name->is_string()) {
    common::report("❌ No printer name found in job");
    tally_.record(ProcessedJob::skipped(job_id, "No printer name in job"));
    return {};
  }
  const std::string api_printer = name->get<std::string>();

  std::vector<std::string> local_printers = resolve_api_printer(config_, api_printer);
  if (local_printers.empty()) {
    // The reason depends only on whether printerMappings is set. "Empty mapping" thus covers an
    // entry that is missing, one with an empty name and an object without a usable printerName.
    std::string reason = config_.printer_mappings
                             ? fmt::format("Empty mapping for API printer: {}", api_printer)
                             : std::string("No printer mappings configured");
    common::print_line(fmt::format("❌ {}", reason));
    common::append_log_line(reason);
    tally_.record(ProcessedJob::skipped(job_id, std::move(reason)));
    return {};
  }

  const json* payload_type = member(job, "payload_type");
  // `printer` cannot be null here, since the name above was found through it.
  const json* print_format = member(*printer, "print_format");
  // Built once and copied into the batch of each available printer. The copies share one hold, so
  // the job stays in hand until the last of them has let go of it.
  BatchEntry entry{
      job,
      chosen->payload,
      chosen->content_type,
      payload_type && payload_type->is_string() ? payload_type->get<std::string>() : "",
      default_print_format(
          print_format && print_format->is_string()
              ? std::optional<std::string_view>(print_format->get_ref<const std::string&>())
              : std::nullopt),
      hold};

  // Cut on a character boundary, at 50 bytes or a little less, so that a multi-byte character is
  // not split and the message stays valid UTF-8.
  const std::string_view preview =
      common::prefix_on_char_boundary(entry.payload, PAYLOAD_PREVIEW_BYTES);
  const std::string adding = fmt::format(
      "📦 Adding job to batch - payload length: {}, content_type: '{}', payload_type: '{}', "
      "print_format: '{}'",
      entry.payload.size(), entry.content_type, entry.payload_type, entry.print_format);
  // The preview of the ticket's text goes to print_line only; the log line gets the lengths and
  // types without it.
  common::print_line(fmt::format("{}, payload preview: {}...", adding, preview));
  common::append_log_line(adding);

  bool any_available = false;
  for (const std::string& local : local_printers) {
    auto available = printing::check_printer_availability(context_, local);
    // Leaves the whole cycle, not just this job. Nothing has printed yet, and the entries batched
    // so far are dropped together with their holds, so a later poll can take those jobs again.
    if (!available) return tl::unexpected(std::move(available.error()));
    if (!*available) {
      common::report(
          fmt::format("⚠️ Printer '{}' is not available, skipping for this job", local));
      // One failed record for each unavailable printer, while the job still goes to the others.
      // With A off and B on, the job has one failed record and an entry in B's batch.
      tally_.record(
          ProcessedJob::failed(job_id, fmt::format("Printer '{}' is not available", local), local));
      continue;
    }
    any_available = true;
    batches_[local].push_back(entry);
  }
  if (!any_available) {
    // Added on top of the records for the single printers: a job whose two printers are both off
    // counts as three failures. The tally counts outcomes, not jobs.
    tally_.record(ProcessedJob::failed(
        job_id, fmt::format("No available printer for API printer: {}", api_printer), api_printer));
  }
  return {};
}

// The cycle itself; poll_print_jobs around it turns running out of memory
// into the cycle's error.
tl::expected<json, std::string> run_poll_cycle(std::string_view domain_url, std::string_view key,
                                               const PollEnvironment& environment) {
  const std::string base = base_address(domain_url);
  const std::string pull_url = base + "/api/print-jobs/pull-multiple";
  common::report(fmt::format("Polling print jobs from: {}", pull_url));

  common::HttpRequest request = server_request("GET", pull_url, key);
  request.timeout = POLL_REQUEST_TIMEOUT;
  request.max_body_bytes = MAX_PULL_ANSWER_BYTES;
  // From here until the cycle ends, the ledger remembers the jobs that are
  // confirmed after this pull was sent: its answer may still carry them.
  const JobLedger::Cycle cycle = environment.ledger->begin_cycle();
  auto reply = exchange_with_server(std::move(request));
  if (!reply) return tl::unexpected(std::move(reply.error()));
  if (reply->body_error == common::body_over_limit_text(MAX_PULL_ANSWER_BYTES)) {
    return tl::unexpected(
        fmt::format("Failed to read response: the answer exceeds the limit of {} "
                    "MiB ({} bytes)",
                    MAX_PULL_ANSWER_BYTES / (1024 * 1024), MAX_PULL_ANSWER_BYTES));
  }
  // A body that fails to arrive after the head reads as the empty text.
  const long status = reply->response.status;
  const std::string body = response_body_text(std::move(reply->response));
  common::report(fmt::format("Poll response status: {}, body length: {}", status, body.size()));

  if (status == 204) {
    return stamped(json{{"message", "No jobs pending"}, {"status", 204}});
  }
  if (status != 200 || body.empty()) {
    return stamped(json{{"body", body}, {"status", status}});
  }

  common::print_line("=== DEBUG: Processing print jobs array ===");
  common::print_line("Raw response text: ", body);
  // A first reading checks the whole array and counts its jobs; the second
  // validates them one at a time. Neither holds more than one job's values.
  auto count = common::for_each_json_element(body, [](json&) -> common::JsonStatus { return {}; });
  if (!count) {
    common::print_line(fmt::format("Error parsing JSON: {}", count.error()));
    return tl::unexpected(fmt::format("Failed to parse response: {}", count.error()));
  }
  common::print_line(fmt::format("Parsed {} jobs", *count));
  common::append_log_line(fmt::format("Processing {} print jobs", *count));
  if (*count == 0) return stamped(json{{"message", "No jobs to process"}, {"status", 200}});

  const Config config = read_cycle_config(environment);
  JobTally tally;
  const printing::PrintContext context =
      environment.print_context ? *environment.print_context : printing::system_print_context();
  BatchCollector collector(config, tally, context, *count, environment.ledger.get(), &cycle);
  auto validated = common::for_each_json_element(
      body, [&collector](json& job) -> common::JsonStatus { return collector.add(job); });
  if (!validated) return tl::unexpected(std::move(validated.error()));
  std::vector<Confirmation> confirmations = collector.take_confirmations();
  json summary = print_batches(base, key, config, std::move(collector).take(), tally, *count,
                               context, environment.limits);
  // New tickets first: confirming old ones can wait for a slow server.
  for (Confirmation& confirmation : confirmations) {
    resend_done_reports(base, key, confirmation.job_id, *confirmation.hold,
                        environment.limits.report);
  }
  return summary;
}

}  // namespace

// Runs the same collector over an array already in memory. With no ledger passed, every job is let
// through, the entries carry an empty hold and no confirmations arise that would need collecting.
tl::expected<PrinterBatches, std::string> collect_batches(const json& jobs, const Config& config,
                                                          JobTally& tally,
                                                          const printing::PrintContext& context) {
  BatchCollector collector(config, tally, context, jobs.size());
  for (const json& job : jobs) {
    if (auto added = collector.add(job); !added) return tl::unexpected(std::move(added.error()));
  }
  return std::move(collector).take();
}

tl::expected<json, std::string> poll_print_jobs(std::string_view domain_url, std::string_view key,
                                                const PollEnvironment& environment) {
  try {
    // Only std::bad_alloc is turned into an error value; any other exception passes on to the
    // caller.
    return run_poll_cycle(domain_url, key, environment);
  } catch (const std::bad_alloc&) {
    // What the cycle held is released on the way out; the next cycle starts
    // afresh.
    return tl::unexpected(std::string("Not enough memory to complete the poll cycle"));
  }
}

}  // namespace kestrovane::service
