/*
 * Answers questions about printers through the context's host and shapes the answers as JSON
 * reports. Availability and sharing are separate checks, and get_printer_troubleshooting_info runs
 * both and turns their results into issues with matching solutions. An error from the host passes
 * through as the unexpected value, while a sharing query that ran without a usable answer becomes
 * an ordinary report with is_shared false. match_api_printer stands apart: it compares names from
 * its arguments and does not touch the host.
 */
#include "printing/printer_queries.h"

#include <optional>
#include <string_view>

#include "common/log.h"
#include "common/unicode.h"

namespace kestrovane::printing {
namespace {

using nlohmann::json;

// The numbers are part of the text, so a new step means renumbering the later ones.
// check_printer_sharing counts on the fifth step being the one about matching names.
const std::vector<std::string> NOT_SHARED_STEPS = {
    "1. Open 'Control Panel' > 'Devices and Printers'",
    "2. Right-click on the printer and select 'Printer properties'",
    "3. Go to 'Sharing' tab",
    "4. Check 'Share this printer' and give it a share name",
    "5. Make sure the share name matches the printer name",
    "6. Click 'Apply' and 'OK'",
};

// Attached whole to a troubleshooting report with issues, whichever issue was found.
const std::vector<std::string> TROUBLESHOOTING_STEPS = {
    "1. Open 'Control Panel' > 'Devices and Printers'",
    "2. Right-click on the printer and select 'Printer properties'",
    "3. Go to 'Sharing' tab",
    "4. Check 'Share this printer' and give it a share name",
    "5. Make sure the share name matches the printer name",
    "6. Go to 'Security' tab and ensure 'Everyone' has 'Print' permissions",
    "7. Click 'Apply' and 'OK'",
    "8. Restart the printer service if needed",
};

// The shared base of the negative sharing reports; the message tells the cases apart, and steps
// are added by the caller where they help.
json unshared_report(const std::string& printer_name, std::string_view message) {
  return json{{"is_shared", false}, {"message", message}, {"printer_name", printer_name}};
}

// Share names, like printer names, are compared without regard to case.
bool same_name(std::string_view a, std::string_view b) {
  return common::to_lower_unicode(a) == common::to_lower_unicode(b);
}

// Uses find rather than operator[] or at, so a non-object, a missing key or a value of another
// type gives empty text instead of an exception.
std::string text_member(const json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> list_printers(const PrintContext& context) {
  return context.host.list_printers();
}

tl::expected<bool, std::string> check_printer_availability(const PrintContext& context,
                                                           const std::string& printer_name) {
  return context.host.printer_available(printer_name);
}

tl::expected<json, std::string> check_printer_sharing(const PrintContext& context,
                                                      const std::string& printer_name) {
  auto info = context.host.printer_sharing(printer_name);
  if (!info) return tl::unexpected(info.error());
  // The call itself succeeded here, but the query may not have: found, shared and share_name are
  // read after ANSWERED alone.
  switch (info->query) {
    case platform::SharingQuery::FAILED:
      return unshared_report(printer_name, "Failed to check printer sharing status");
    case platform::SharingQuery::NO_ANSWER:
      return unshared_report(printer_name, "Could not determine sharing status");
    case platform::SharingQuery::ANSWERED:
      break;
  }
  if (!info->found) return unshared_report(printer_name, "Printer not found");
  // A share under another name leaves \\localhost\{printer} unreachable, so
  // it gets the not-shared report, whose fifth step says what to change.
  if (info->shared && same_name(info->share_name, printer_name)) {
    // The share name is reported in the printer's spelling: a printer "Kitchen" shared as
    // "KITCHEN" passes the comparison and yields "Kitchen".
    return json{{"is_shared", true},
                {"message", "Printer is properly shared"},
                {"printer_name", printer_name},
                {"share_name", printer_name}};
  }
  // A printer "Kitchen" shared as "Bar" lands here as well and is reported with is_shared false.
  json report = unshared_report(printer_name, "Printer is not shared. Please enable sharing.");
  report["steps"] = NOT_SHARED_STEPS;
  return report;
}

tl::expected<json, std::string> get_printer_troubleshooting_info(const PrintContext& context,
                                                                 const std::string& printer_name) {
  const auto available = check_printer_availability(context, printer_name);
  if (!available) return tl::unexpected(available.error());
  auto sharing = check_printer_sharing(context, printer_name);
  // An error from either check ends the report, but an answer of "not available" does not: sharing
  // is still examined, so both issues can appear together.
  if (!sharing) return tl::unexpected(sharing.error());

  std::vector<std::string> issues;
  std::vector<std::string> solutions;
  if (!*available) {
    issues.emplace_back("Printer not found or not available");
    solutions.emplace_back("Make sure the printer is connected and turned on");
  }
  const auto is_shared = sharing->find("is_shared");
  // Every report without is_shared true counts, including one for a failed query; the exact cause
  // stays readable in the message inside sharing_info.
  if (is_shared == sharing->end() || *is_shared != true) {
    issues.emplace_back("Printer is not shared");
    solutions.emplace_back("Enable printer sharing in Control Panel > Devices and Printers");
  }

  // Moves the sharing report away, so the is_shared test above must come first: its iterator
  // points into that report.
  json report{{"is_available", *available},
              {"printer_name", printer_name},
              {"sharing_info", std::move(*sharing)}};
  if (issues.empty()) {
    report["status"] = "ok";
    report["message"] = "Printer appears to be properly configured";
    return report;
  }
  report["status"] = "issues_found";
  report["message"] = "Printer configuration issues detected";
  // Issues and solutions were filled in pairs, so entries at the same index belong together.
  report["issues"] = std::move(issues);
  report["solutions"] = std::move(solutions);
  report["detailed_steps"] = TROUBLESHOOTING_STEPS;
  return report;
}

void clear_stuck_jobs_worker(const PrintContext& context, const std::string& printer_name) {
  common::report("🧹 Clearing stuck print jobs for printer: " + printer_name);
  context.host.clear_jobs(printer_name);
}

// One pass notes the first hit of each kind, and the kind then decides, not the position. For the
// name "Kitchen" and the local printers "Kitchen 2" and "kitchen", index 0 is the partial hit and
// index 1 the exact one, so "kitchen" is suggested as "exact".
json match_api_printer(const json& api_printer, const std::vector<std::string>& local_printers) {
  const std::string name = common::to_lower_unicode(text_member(api_printer, "name"));
  const std::string share_name = common::to_lower_unicode(text_member(api_printer, "share_name"));

  std::optional<std::size_t> exact;
  std::optional<std::size_t> share;
  std::optional<std::size_t> partial;
  for (std::size_t i = 0; i < local_printers.size(); ++i) {
    const std::string local = common::to_lower_unicode(local_printers[i]);
    if (!exact && local == name) exact = i;
    // A missing share name reads as empty text, which must not count as a match.
    if (!share && !share_name.empty() && local == share_name) share = i;
    if (!partial &&
        (local.find(name) != std::string::npos || name.find(local) != std::string::npos))
      partial = i;
  }

  // Stays null with the type "none" when nothing matches, so the key is present in every result. A
  // match is given in its local spelling, as lower case serves the comparison alone.
  json suggested = nullptr;
  std::string match_type = "none";
  if (exact) {
    suggested = local_printers[*exact];
    match_type = "exact";
  } else if (share) {
    suggested = local_printers[*share];
    match_type = "share_name";
  } else if (partial) {
    suggested = local_printers[*partial];
    match_type = "partial";
  }
  return json{{"allLocalOptions", local_printers},
              {"apiPrinter", api_printer},
              {"matchType", match_type},
              {"suggestedLocalPrinter", std::move(suggested)}};
}

}  // namespace kestrovane::printing
