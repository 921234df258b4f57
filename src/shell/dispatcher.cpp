/*
 * Looks up a page call's name in one static table and runs the matching body, either at once on
 * the caller's thread or in a task of the run time. A body decodes its arguments first, hands them
 * to the printing, service or tray code, and passes the outcome to the call's responder. What the
 * bodies share comes from command_services() and from the application handle in the call.
 * Exceptions that escape a body are turned into rejections at the dispatch step, so the bodies
 * themselves catch nothing.
 */
#include "shell/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/log.h"
#include "common/runtime.h"
#include "common/version.h"
#include "printing/printer_queries.h"
#include "printing/test_prints.h"
#include "service/config_store.h"
#include "service/server_api.h"
#include "shell/autostart.h"
#include "shell/command_args.h"
#include "shell/command_services.h"
#include "shell/command_tasks.h"
#include "shell/tray.h"
#include "shell/updates.h"

namespace kestrovane::shell {
namespace {

using desktop::CommandCall;

// A body's outcome as the page receives it: a value, or the rejection text.
void answer(const CommandCall& call, const tl::expected<nlohmann::json, std::string>& outcome) {
  if (outcome)
    call.responder.resolve(*outcome);
  else
    call.responder.reject(outcome.error());
}

// For outcomes whose value is not JSON yet. T must be a type that nlohmann::json can be built
// from, and the conversion happens only on success.
template <class T>
void answer_value(const CommandCall& call, const tl::expected<T, std::string>& outcome) {
  if (outcome)
    call.responder.resolve(nlohmann::json(*outcome));
  else
    call.responder.reject(outcome.error());
}

// Null when the plug-in was not added, which is the case after setup_app could not register
// autostart. The autostart commands pass the null on instead of testing for it here.
platform::AutostartService* autostart_service(const CommandCall& call) {
  auto* plugin = call.app->plugin_as<AutostartPlugin>(AutostartPlugin::NAME);
  return plugin ? plugin->service() : nullptr;
}

// --- Synchronous command bodies -----------------------------------------------------

void greet(const CommandCall& call) {
  auto args = decode_args(call, text("name"));
  // When decoding yields nothing the body ends without an answer of its own. The other bodies that
  // take arguments follow the same pattern.
  if (!args) return;
  // The binding refers into args rather than copying, so args has to stay alive as long as name is
  // used.
  const auto& [name] = *args;
  call.responder.resolve(fmt::format("Hello, {}! You've been greeted from C++!", name));
}

// Answers with text written straight from the record. Going through nlohmann::json would sort the
// members by name and lose the order the record declares.
void get_config(const CommandCall& call) {
  auto args = decode_args(call, text("configPath"));
  if (!args) return;
  const auto& [path] = *args;
  auto config = service::get_config(path, command_services()->config);
  if (!config) return call.responder.reject(config.error());
  // The record keeps its declared member order.
  call.responder.resolve_json_text(
      service::write_config_json(*config, service::ConfigLayout::Compact));
}

void save_config(const CommandCall& call) {
  auto args = decode_args(call, text("configPath"), config("config"));
  if (!args) return;
  const auto& [path, record] = *args;
  answer(call, service::save_config(path, record, command_services()->config));
}

void save_printer_mappings(const CommandCall& call) {
  auto args = decode_args(call, text("configPath"), any_value("printerMappings"));
  if (!args) return;
  const auto& [path, mappings] = *args;
  auto saved = service::save_printer_mappings(path, mappings, command_services()->config);
  if (!saved) return call.responder.reject(saved.error());
  // What a successful save returns is not passed on; the page gets null.
  call.responder.resolve(nullptr);
}

void get_config_path_command(const CommandCall& call) {
  answer_value(call, service::get_config_path_command(command_services()->config));
}

void get_environment_domain_url(const CommandCall& call) {
  answer_value(call, service::get_environment_domain_url(command_services()->config));
}

void list_printers(const CommandCall& call) {
  answer_value(call, printing::list_printers(command_services()->print_context()));
}

void check_printer_availability(const CommandCall& call) {
  auto args = decode_args(call, text("printerName"));
  if (!args) return;
  const auto& [printer] = *args;
  answer_value(call,
               printing::check_printer_availability(command_services()->print_context(), printer));
}

void check_printer_sharing(const CommandCall& call) {
  auto args = decode_args(call, text("printerName"));
  if (!args) return;
  const auto& [printer] = *args;
  answer(call, printing::check_printer_sharing(command_services()->print_context(), printer));
}

void get_printer_troubleshooting_info(const CommandCall& call) {
  auto args = decode_args(call, text("printerName"));
  if (!args) return;
  const auto& [printer] = *args;
  answer(call,
         printing::get_printer_troubleshooting_info(command_services()->print_context(), printer));
}

void get_latest_logs(const CommandCall& call) {
  call.responder.resolve(common::latest_log_lines());
}

void update_tray_status_command(const CommandCall& call) {
  answer(call, update_tray_status(*call.app));
}

// Synchronous, so the event loop waits for the file manager here; open_downloads_folder limits
// that wait to ten seconds.
void open_downloads_folder_command(const CommandCall& call) {
  const auto services = command_services();
  answer(call, open_downloads_folder(*services->runner, services->updates.downloads_folder));
}

void set_polling_status_command(const CommandCall& call) {
  auto args = decode_args(call, boolean("isActive"));
  if (!args) return;
  const auto& [active] = *args;
  // Only the flag changes here. The status line in the tray menu keeps its old text until the page
  // also calls update_tray_status.
  set_polling_status(active);
  call.responder.resolve(nullptr);
}

void get_polling_status_command(const CommandCall& call) {
  call.responder.resolve(get_polling_status());
}

void get_app_version(const CommandCall& call) {
  call.responder.resolve(common::APP_VERSION);
}

void get_app_identifier(const CommandCall& call) {
  // The same identifier that setup_app registers autostart under.
  call.responder.resolve(call.app->config().identifier);
}

// --- Asynchronous command bodies whose tasks live with them ---------------------------

void test_connection_command(const CommandCall& call) {
  auto args = decode_args(call, text("domainUrl"), text("key"), text("configPath"));
  if (!args) return;
  const auto& [domain_url, key, path] = *args;
  answer(call, service::test_connection(domain_url, key, path));
}

// The printer tests that take only the printer and answer a command result.
template <nlohmann::json (*body)(const printing::PrintContext&, const std::string&)>
void printer_test_command(const CommandCall& call) {
  // The test is a template argument, so each use in the table becomes a plain function without
  // captures, which is what Command::body can hold.
  auto args = decode_args(call, text("printerName"));
  if (!args) return;
  const auto& [printer] = *args;
  // Whatever the test returns is resolved. A failed print therefore reaches the page inside that
  // result, or as the rejection dispatch_command makes of an exception.
  call.responder.resolve(body(command_services()->print_context(), printer));
}

// Stands outside printer_test_command because it takes a job list as well and its outcome can be a
// rejection.
void test_batched_print_command(const CommandCall& call) {
  auto args = decode_args(call, text("printerName"), json_list("jobs"));
  if (!args) return;
  const auto& [printer, jobs] = *args;
  answer(call, printing::test_batched_print(command_services()->print_context(), printer, jobs));
}

void get_printer_encoding_info_command(const CommandCall& call) {
  auto args = decode_args(call, text("printerName"));
  if (!args) return;
  const auto& [printer] = *args;
  // Needs only the printer's name and no print context, so its signature does not fit
  // printer_test_command.
  call.responder.resolve(printing::get_printer_encoding_info(printer));
}

void minimize_to_tray_command(const CommandCall& call) {
  call.responder.resolve(minimize_to_tray(*call.app));
}

void check_for_updates_command(const CommandCall& call) {
  auto args = decode_args(call, text("username"), optional_text("baseUrl"));
  if (!args) return;
  // The page may leave baseUrl out; the absent value goes on to check_for_updates as it is.
  const auto& [username, base_url] = *args;
  answer(call, check_for_updates(username, base_url, command_services()->updates));
}

void download_update_command(const CommandCall& call) {
  auto args = decode_args(call, text("downloadUrl"), text("filename"));
  if (!args) return;
  const auto& [url, filename] = *args;
  answer(call, download_update(url, filename, command_services()->updates));
}

void enable_autostart_command(const CommandCall& call) {
  answer(call, enable_autostart(autostart_service(call)));
}

void disable_autostart_command(const CommandCall& call) {
  answer(call, disable_autostart(autostart_service(call)));
}

void is_autostart_enabled_command(const CommandCall& call) {
  answer(call, is_autostart_enabled(autostart_service(call)));
}

// One row of the table. The name is a view of a string literal and the body a bare function
// pointer, so a row owns nothing and can be used from any thread.
struct Command {
  std::string_view name;
  // Chooses the path in dispatch_command: false runs the body before the call returns, true moves
  // it into a task.
  bool asynchronous;
  void (*body)(const CommandCall&);
};

constexpr bool SYNC = false;
constexpr bool ASYNC = true;

// The names are what the page sends and need not match the functions: "update_tray_status" runs
// update_tray_status_command, while "get_config_path_command" keeps its suffix on both sides. A
// SYNC body holds up the event loop for as long as it runs, so work that can wait long belongs
// under ASYNC. The row order is also the order command_table reports.
const Command COMMANDS[] = {
    {"greet", SYNC, greet},
    {"get_config", SYNC, get_config},
    {"save_config", SYNC, save_config},
    {"save_printer_mappings", SYNC, save_printer_mappings},
    {"get_config_path_command", SYNC, get_config_path_command},
    {"get_environment_domain_url", SYNC, get_environment_domain_url},
    {"list_printers", SYNC, list_printers},
    {"check_printer_availability", SYNC, check_printer_availability},
    {"check_printer_sharing", SYNC, check_printer_sharing},
    {"get_printer_troubleshooting_info", SYNC, get_printer_troubleshooting_info},
    {"get_latest_logs", SYNC, get_latest_logs},
    {"update_tray_status", SYNC, update_tray_status_command},
    {"open_downloads_folder", SYNC, open_downloads_folder_command},
    {"set_polling_status", SYNC, set_polling_status_command},
    {"get_polling_status", SYNC, get_polling_status_command},
    {"get_app_version", SYNC, get_app_version},
    {"get_app_identifier", SYNC, get_app_identifier},

    {"poll_print_jobs", ASYNC, poll_print_jobs_command},
    {"fetch_printers", ASYNC, fetch_printers_command},
    {"test_connection", ASYNC, test_connection_command},
    {"test_print", ASYNC, printer_test_command<printing::test_print>},
    {"test_print_kot", ASYNC, printer_test_command<printing::test_print_kot>},
    {"test_batched_print", ASYNC, test_batched_print_command},
    {"test_printer_unicode_support", ASYNC,
     printer_test_command<printing::test_printer_unicode_support>},
    {"get_printer_encoding_info", ASYNC, get_printer_encoding_info_command},
    {"print_image_to_thermal", ASYNC, print_image_to_thermal_task},
    {"print_image_to_thermal_printer", ASYNC, print_image_to_thermal_printer_task},
    {"print_image_to_80mm_fast_printer", ASYNC, print_image_to_80mm_fast_printer_task},
    {"print_image_from_url", ASYNC, print_image_from_url_task},
    {"open_drawer", ASYNC, open_drawer_task},
    {"cut_paper", ASYNC, cut_paper_task},
    {"clear_printer_jobs", ASYNC, clear_printer_jobs_task},
    {"show_from_tray", ASYNC, show_from_tray_task},
    {"minimize_to_tray", ASYNC, minimize_to_tray_command},
    {"force_refresh_dock_icon", ASYNC, force_refresh_dock_icon_task},
    {"check_for_updates", ASYNC, check_for_updates_command},
    {"download_update", ASYNC, download_update_command},
    {"enable_autostart", ASYNC, enable_autostart_command},
    {"disable_autostart", ASYNC, disable_autostart_command},
    {"is_autostart_enabled", ASYNC, is_autostart_enabled_command},
};

// Exact, case-sensitive comparison from the top: "greet" finds the first row, "Greet" finds none.
// If a name stood in two rows, the later one would never be reached. The pointer stays valid for
// the life of the process because the table is static.
const Command* find_command(std::string_view name) {
  for (const Command& command : COMMANDS)
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace

std::vector<CommandInfo> command_table() {
  std::vector<CommandInfo> table;
  // Leaves the body out. The copied names still point at the literals, so the returned list does
  // not depend on the table's rows.
  for (const Command& command : COMMANDS) table.push_back({command.name, command.asynchronous});
  return table;
}

// Takes the call by value so that it can be moved into a task that outlives this function.
bool dispatch_command(desktop::CommandCall call) {
  const Command* command = find_command(call.name);
  // The responder has not been used yet, so refusing the call is left to the caller.
  if (command == nullptr) return false;
  if (command->asynchronous) {
    // A task that throws answers with the run time's description of its end;
    // the agent goes on.
    desktop::Responder responder = call.responder;
    // The responder was copied beforehand because the call moves into the first function, while
    // the second one still has to answer if the task throws. The command pointer can be captured
    // as it is, since it points into the static table.
    common::spawn_task(
        [command, call = std::move(call)] { command->body(call); },
        [responder](const std::string& description) { responder.reject(description); });
    // Says that the task was handed over, not that the command succeeded; the answer may still be
    // to come.
    return true;
  }
  // Nothing may escape into the event loop from here. The call was not moved on this path, so its
  // name and responder are still usable in the handlers.
  try {
    command->body(call);
  } catch (const std::exception& e) {
    // If list_printers threw an exception reading "no spooler", the log and the page would both
    // get "command list_printers failed unexpectedly: no spooler".
    const std::string text = fmt::format("command {} failed unexpectedly: {}", call.name, e.what());
    common::print_line(text);
    call.responder.reject(text);
  } catch (...) {
    // Something thrown that is not a std::exception carries no text to add, so only the command is
    // named.
    const std::string text = fmt::format("command {} failed unexpectedly", call.name);
    common::print_line(text);
    call.responder.reject(text);
  }
  return true;
}

}  // namespace kestrovane::shell
