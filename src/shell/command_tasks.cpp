/*
 * Answers the page's calls for cutting paper, opening the drawer, printing images, clearing jobs,
 * showing the window, polling and listing printers. Commands with arguments decode them first and
 * return at once on a refusal, because decode_args has then already rejected the call. The cutter,
 * drawer and image commands go on through pin_task or image_task to run_worker_task, which waits
 * for the worker and builds the answer. A failed print still resolves the call, with a failure
 * result; polling is the one command that rejects for a failure of its work.
 */
#include "shell/command_tasks.h"

#include <fmt/format.h>

#include "common/log.h"
#include "common/runtime.h"
#include "printing/cash_drawer.h"
#include "printing/command_result.h"
#include "printing/image_workers.h"
#include "printing/printer_queries.h"
#include "service/poll_cycle.h"
#include "service/server_api.h"
#include "shell/command_args.h"
#include "shell/command_services.h"
#include "shell/tray.h"

namespace kestrovane::shell {
namespace {

// The texts of one worker task; {printer}, {e} and {d} are filled in.
struct WorkerTexts {
  // The five texts are given by position and share one type, so a swapped pair still compiles.
  // Success texts are formatted with printer alone, failure_line with e alone and the abnormal
  // texts with d alone: a placeholder of another name makes fmt throw at run time, while a text
  // without placeholders works.
  const char* success_line;  // printed and logged
  const char* success_message;
  const char* failure_line;   // "… {e}"
  const char* abnormal_line;  // "… {d}"
  const char* abnormal_error;
};

using Worker = std::function<printing::PrintResult(const printing::PrintContext&)>;

// Decoding is done; runs `worker` on the blocking pool and answers the
// command result.
void run_worker_task(const desktop::CommandCall& call, const std::string& printer,
                     const std::string& start_line, const WorkerTexts& texts, Worker worker) {
  common::report(start_line);
  // The service set is taken before the worker starts and held by the closure, so replacing the
  // set meanwhile neither changes nor frees what this task uses. The print context is created
  // inside the worker, on the pool.
  auto done = common::run_blocking([worker = std::move(worker), services = command_services()] {
    return worker(services->print_context());
  });
  nlohmann::json answer;
  // There are two layers of failure: done has no value when the task itself ended abnormally,
  // while *done is the worker's own result, which may hold a print error. The outer one must be
  // tested first, since *done exists only when it passes.
  if (!done) {
    const std::string& d = done.error().text;
    common::report(fmt::format(fmt::runtime(texts.abnormal_line), fmt::arg("d", d)));
    answer = printing::command_failure(
        fmt::format(fmt::runtime(texts.abnormal_error), fmt::arg("d", d)));
  } else if (*done) {
    common::report(fmt::format(fmt::runtime(texts.success_line), fmt::arg("printer", printer)));
    answer = printing::command_success(
        fmt::format(fmt::runtime(texts.success_message), fmt::arg("printer", printer)));
  } else {
    const std::string& e = done->error();
    common::report(fmt::format(fmt::runtime(texts.failure_line), fmt::arg("e", e)));
    // The page gets the bare error and only the log line has the prefix: with e = "offline",
    // cut_paper_task reports "❌ Failed to cut paper on printer: offline" and answers "offline".
    answer = printing::command_failure(e);
  }
  call.responder.resolve(answer);
}

// The two workers that take a pin: cut_paper and open_drawer.
void pin_task(const desktop::CommandCall& call, const char* start, const WorkerTexts& texts,
              printing::PrintResult (*worker)(const printing::PrintContext&, const std::string&,
                                              bool)) {
  auto args = decode_args(call, text("printerName"), boolean("pinValue"));
  if (!args) return;
  const auto& [printer, pin] = *args;
  // For printer "Bar" and a pin value of false, the cutter's line reads "Cutting paper on printer:
  // Bar (pin: 2)".
  const std::string start_line = fmt::format(fmt::runtime(start), fmt::arg("printer", printer),
                                             fmt::arg("label", pin_label(pin)));
  // The init captures give the closure its own copies; C++17 does not allow a structured binding
  // to be captured by its bare name.
  run_worker_task(call, printer, start_line, texts,
                  [printer = printer, pin = pin, worker](const printing::PrintContext& context) {
                    return worker(context, printer, pin);
                  });
}

// The image workers: a printer and one text (Base64 or URL).
void image_task(const desktop::CommandCall& call, const char* second_key, const char* start,
                const WorkerTexts& texts,
                printing::PrintResult (*worker)(const printing::PrintContext&, const std::string&,
                                                const std::string&)) {
  // second_key is the name the page uses, so it also appears in the refusal text; the worker sees
  // just the value.
  auto args = decode_args(call, text("printerName"), text(second_key));
  if (!args) return;
  const auto& [printer, second] = *args;
  run_worker_task(
      call, printer, fmt::format(fmt::runtime(start), fmt::arg("printer", printer)), texts,
      [printer = printer, second = second, worker](const printing::PrintContext& context) {
        return worker(context, printer, second);
      });
}

}  // namespace

// Gives the label for the start line only; the workers receive the bool itself.
const char* pin_label(bool pin_value) {
  return pin_value ? "1" : "2";
}

void cut_paper_task(const desktop::CommandCall& call) {
  static const WorkerTexts texts{"✅ Paper cut successfully on printer: {printer}",
                                 "Paper cut successfully on printer {printer}",
                                 "❌ Failed to cut paper on printer: {e}",
                                 "❌ Paper cut task failed: {d}", "Paper cut task failed: {d}"};
  pin_task(call, "Cutting paper on printer: {printer} (pin: {label})", texts,
           printing::cut_paper_worker);
}

void open_drawer_task(const desktop::CommandCall& call) {
  static const WorkerTexts texts{"✅ Cash drawer opened successfully on printer: {printer}",
                                 "Cash drawer opened successfully on printer {printer}",
                                 "❌ Failed to open cash drawer on printer: {e}",
                                 "❌ Cash drawer task failed: {d}", "Cash drawer task failed: {d}"};
  pin_task(call, "Opening cash drawer on printer: {printer} (pin: {label})", texts,
           printing::open_cash_drawer);
}

void print_image_to_thermal_task(const desktop::CommandCall& call) {
  static const WorkerTexts texts{"✅ Image printed successfully", "Image printed successfully",
                                 "❌ Image print failed: {e}", "❌ Image processing task failed: {d}",
                                 "Image processing task failed: {d}"};
  image_task(call, "pngBase64", "Printing image to thermal printer: {printer}", texts,
             printing::print_image_to_thermal_worker);
}

// Runs the same worker as print_image_to_thermal_task; the argument key and the texts are what
// differ.
void print_image_to_thermal_printer_task(const desktop::CommandCall& call) {
  static const WorkerTexts texts{
      "✅ Base64 image printed successfully to thermal printer: {printer}",
      "Image printed successfully to {printer}",
      "❌ Failed to print base64 image to thermal printer: {e}",
      "❌ Base64 image processing task failed: {d}", "Image processing task failed: {d}"};
  image_task(call, "base64Image", "Printing base64 image to thermal printer: {printer}", texts,
             printing::print_image_to_thermal_worker);
}

void print_image_to_80mm_fast_printer_task(const desktop::CommandCall& call) {
  static const WorkerTexts texts{
      "✅ Base64 image printed successfully to 80mm fast printer: {printer}",
      "Image printed successfully to 80mm fast printer {printer}",
      "❌ Failed to print base64 image to 80mm fast printer: {e}",
      "❌ Base64 image processing task failed: {d}", "Image processing task failed: {d}"};
  image_task(call, "base64Image", "Printing base64 image to 80mm fast printer: {printer}", texts,
             printing::print_image_80mm_worker);
}

// Passes the URL on as plain text; loading the image is left to the worker, so a failure there
// comes back as its error.
void print_image_from_url_task(const desktop::CommandCall& call) {
  static const WorkerTexts texts{
      "✅ Image from URL printed successfully to thermal printer: {printer}",
      "Image from URL printed successfully to {printer}",
      "❌ Failed to print image from URL to thermal printer: {e}",
      "❌ Image from URL processing task failed: {d}", "Image processing task failed: {d}"};
  image_task(call, "imageUrl", "Printing image from URL to thermal printer: {printer}", texts,
             printing::print_image_from_url_worker);
}

void clear_printer_jobs_task(const desktop::CommandCall& call) {
  auto args = decode_args(call, text("printerName"));
  if (!args) return;
  const auto& [printer] = *args;
  common::report("🧹 Clearing print jobs for printer: " + printer);
  // Called directly instead of through run_worker_task, so the caller's thread is busy until it
  // returns, and the answer below has no failure form.
  printing::clear_stuck_jobs_worker(command_services()->print_context(), printer);
  call.responder.resolve(
      printing::command_success("Successfully cleared print jobs for printer " + printer));
}

void force_refresh_dock_icon_task(const desktop::CommandCall& call) {
  call.responder.resolve(printing::command_success("Dock icon refresh completed"));
}

void show_from_tray_task(const desktop::CommandCall& call) {
  // call.app is dereferenced without a test, so it must be set before this command is dispatched.
  call.responder.resolve(show_from_tray(*call.app));
}

void poll_print_jobs_command(const desktop::CommandCall& call) {
  auto args = decode_args(call, text("domainUrl"), text("key"));
  if (!args) return;
  const auto& [domain_url, key] = *args;
  // The temporary pointer from command_services() lives until the end of this statement, which
  // keeps the poll environment alive for the whole cycle even if the set is replaced during it.
  auto result = service::poll_print_jobs(domain_url, key, command_services()->poll);
  if (!result) return call.responder.reject(result.error());
  call.responder.resolve(*result);
}

void fetch_printers_command(const desktop::CommandCall& call) {
  auto args = decode_args(call, text("domainUrl"), text("key"));
  if (!args) return;
  const auto& [domain_url, key] = *args;
  // No reject branch is needed here: fetch_printers returns plain JSON in which its error forms
  // are answers too, so the page has to look inside the answer to tell them from success.
  call.responder.resolve(
      service::fetch_printers(domain_url, key, command_services()->print_context()));
}

}  // namespace kestrovane::shell
