#pragma once
// Printer queries and sharing diagnosis: the local printer list, whether one
// printer is available and shared, a troubleshooting report joining the two,
// the proposal of a local printer for each printer the server knows, and the
// clear-jobs worker. The queries ask the printer host of the context; their
// only error is the host's start-failure text.
#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "printing/print_context.h"

namespace kestrovane::printing {

// Local printer names, in the host's order, duplicates kept.
tl::expected<std::vector<std::string>, std::string> list_printers(const PrintContext& context);

tl::expected<bool, std::string> check_printer_availability(const PrintContext& context,
                                                           const std::string& printer_name);

// The sharing report: {is_shared, message, printer_name} with `share_name`
// when shared and `steps` when not. A printer counts as shared only when its
// share name is its printer name, since prints reach it as
// \\localhost\{printer name} and by no other road.
tl::expected<nlohmann::json, std::string> check_printer_sharing(const PrintContext& context,
                                                                const std::string& printer_name);

// Availability and sharing in one report, with the issues found and what to
// do about them. A start failure of the availability query is answered at
// once, without running the sharing query.
tl::expected<nlohmann::json, std::string> get_printer_troubleshooting_info(
    const PrintContext& context, const std::string& printer_name);

// Announces the clearing on standard output and in the activity log, then
// has the host remove the printer's pending jobs. It has no failure.
void clear_stuck_jobs_worker(const PrintContext& context, const std::string& printer_name);

// The local printer proposed for one printer value of the server:
// {allLocalOptions, apiPrinter, matchType, suggestedLocalPrinter}.
nlohmann::json match_api_printer(const nlohmann::json& api_printer,
                                 const std::vector<std::string>& local_printers);

}  // namespace kestrovane::printing
