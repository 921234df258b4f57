#include "printing/raw_output.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "common/temp_file.h"
#include "common/unicode.h"
#include "printing/escpos_document.h"

namespace kestrovane::printing {
namespace {

constexpr std::string_view RAW_FILE_PREFIX = "thermal_print_";
constexpr std::string_view TEXT_FILE_PREFIX = "print_";
constexpr std::string_view FILE_ENDING = ".bin";

// Uses the error_code form so that a file that cannot be deleted neither throws nor changes the
// result of a print that has already run.
void remove_quietly(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// What a copy that ran ended with, or the error text of a print that never
// got as far as a finished copy.
tl::expected<platform::CopyOutcome, std::string> copy_through_temp_file(
    const PrintContext& context, const std::string& printer_name, std::string_view prefix,
    std::string_view bytes, bool announce_command) {
  // A name the host cannot carry fails as a copy that could not run, before
  // there is a file to leave behind or a command to announce.
  if (auto refusal = context.host.refuse_printer_name(printer_name)) {
    return tl::unexpected("Failed to execute copy command: " + *refusal);
  }
  auto file = common::write_temp_file(context.temp_folder, prefix, FILE_ENDING, bytes);
  if (!file) return tl::unexpected("Failed to write temp file: " + file.error());

  if (announce_command) {
    common::report(fmt::format("Running command: copy /b \"{}\" \"{}\"",
                               common::decode_utf8_lossy(file->string()),
                               share_path(printer_name)));
  }

  auto outcome = context.host.copy_to_printer(*file, printer_name);
  if (!outcome) {
    // The file stays: nothing ran that could have read it, and it shows what
    // was meant to be printed.
    return tl::unexpected("Failed to execute copy command: " + outcome.error());
  }
  remove_quietly(*file);
  // Whoever follows such copies up hears of it before the print fails.
  if (outcome->exit_code != 0 && outcome->unsettled && context.on_unsettled_copy) {
    context.on_unsettled_copy(*outcome->unsettled);
  }
  return outcome;
}

}  // namespace

std::string share_path(std::string_view printer_name) {
  return fmt::format("\\\\localhost\\{}", printer_name);
}

std::string suggest_share_name(std::string_view printer_name) {
  std::string name;
  name.reserve(printer_name.size());
  // Going byte by byte is correct for UTF-8, because 0x20 never occurs inside a multi-byte
  // character. "Front Desk 2" becomes "FrontDesk2"; tabs and special characters stay, and a name
  // of blanks alone gives an empty string.
  for (char c : printer_name) {
    if (c != ' ') name += c;
  }
  return name;
}

std::string text_mode_document(std::string_view payload) {
  EscPosDocument document;
  document.initialize()
      .justify(Justification::LEFT)
      .print_mode(PRINT_MODE_NORMAL)
      .text(payload)
      .line_feed(6)
      .partial_cut();
  return std::move(document).bytes();
}

std::string sharing_help_text(std::string_view printer_name) {
  // {0} repeats the one argument at each place. Braces inside a printer name come out as they are,
  // since fmt does not parse its arguments.
  return fmt::format(
      "PRINTER SHARING ERROR: The network name cannot be found.\n"
      "\n"
      "This means the printer '{0}' is not properly shared on the network.\n"
      "\n"
      "TO FIX THIS:\n"
      "1. Open 'Control Panel' > 'Devices and Printers'\n"
      "2. Right-click on '{0}' and select 'Printer properties'\n"
      "3. Go to 'Sharing' tab\n"
      "4. Check 'Share this printer' and give it a share name\n"
      "5. Make sure the share name matches: '{0}'\n"
      "6. Click 'Apply' and 'OK'\n"
      "7. Restart the printer service if needed\n"
      "\n"
      "Current share path: \\\\localhost\\{0}\n"
      "Expected share name: {0}",
      printer_name);
}

std::string access_help_text(std::string_view printer_name) {
  return fmt::format(
      "PRINTER ACCESS ERROR: Access is denied.\n"
      "\n"
      "This means the printer '{0}' is shared but you don't have permission to access it.\n"
      "\n"
      "TO FIX THIS:\n"
      "1. Open 'Control Panel' > 'Devices and Printers'\n"
      "2. Right-click on '{0}' and select 'Printer properties'\n"
      "3. Go to 'Security' tab\n"
      "4. Make sure 'Everyone' has 'Print' permissions\n"
      "5. If not, click 'Edit' and add 'Everyone' with 'Print' permissions\n"
      "6. Click 'Apply' and 'OK'\n"
      "\n"
      "Current share path: \\\\localhost\\{0}",
      printer_name);
}

std::string path_help_text(std::string_view printer_name) {
  return fmt::format(
      "PRINTER PATH ERROR: The specified path is invalid.\n"
      "\n"
      "This means the printer share name '{0}' contains invalid characters.\n"
      "\n"
      "TO FIX THIS:\n"
      "1. Open 'Control Panel' > 'Devices and Printers'\n"
      "2. Right-click on '{0}' and select 'Printer properties'\n"
      "3. Go to 'Sharing' tab\n"
      "4. Change the share name to something simple like '{1}'\n"
      "5. Avoid spaces and special characters in the share name\n"
      "6. Click 'Apply' and 'OK'\n"
      "\n"
      "Current share path: \\\\localhost\\{0}\n"
      "Recommended share name: {1}",
      printer_name, suggest_share_name(printer_name));
}

// Searches the error output for known phrases in a fixed order and takes the first match, so a
// text holding two of them gets the earlier class. Matching is by exact English wording and case,
// and other text falls through to the generic message. Standard output plays no part in the
// choice; it is only quoted in that generic message.
CopyFailure classify_copy_failure(std::string_view printer_name, std::string_view stderr_bytes,
                                  std::string_view stdout_bytes) {
  const std::string error_output = common::trim_unicode(common::decode_utf8_lossy(stderr_bytes));
  const std::string standard_output = common::trim_unicode(common::decode_utf8_lossy(stdout_bytes));

  auto prefixed = [](std::string_view prefix, std::string message) {
    // Built before the message is moved away; in the other order the prefix would be joined to a
    // moved-from string.
    std::string error = std::string(prefix) + message;
    return CopyFailure{std::move(message), std::move(error)};
  };
  if (contains(error_output, "The network name cannot be found") ||
      contains(error_output, "network name cannot be found")) {
    return prefixed("SHARING_ERROR:", sharing_help_text(printer_name));
  }
  if (contains(error_output, "Access is denied") || contains(error_output, "access is denied")) {
    return prefixed("ACCESS_ERROR:", access_help_text(printer_name));
  }
  if (contains(error_output, "The specified path is invalid") ||
      contains(error_output, "path is invalid")) {
    return prefixed("PATH_ERROR:", path_help_text(printer_name));
  }
  std::string message =
      fmt::format("Print failed. Stderr: {}, Stdout: {}", error_output, standard_output);
  // Without a recognised phrase both fields hold the same text and there is no prefix, so callers
  // that look for one must also accept plain text.
  return CopyFailure{message, message};
}

PrintResult print_raw_via_copy(const PrintContext& context, const std::string& printer_name,
                               std::string_view document) {
  common::report(fmt::format("Printing raw data to printer: {}", printer_name));

  // The last argument keeps the command line from being announced, which only the text path does.
  auto outcome = copy_through_temp_file(context, printer_name, RAW_FILE_PREFIX, document, false);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  if (outcome->exit_code == 0) return {};
  return tl::unexpected("Print failed: " + common::decode_utf8_lossy(outcome->stderr_bytes));
}

PrintResult print_raw_to_share(const PrintContext& context, const std::string& printer_name,
                               std::string_view payload) {
  common::report(fmt::format("Printing to printer: {}", printer_name));
  // Counts the payload alone, before the set-up bytes, feeds and cut are added, so the file that
  // is copied is larger than this figure.
  common::report(fmt::format("Content length: {}", payload.size()));

  // Kept in a named variable because the helper receives only a view of these bytes and they must
  // live until the copy has ended.
  const std::string document = text_mode_document(payload);
  auto outcome = copy_through_temp_file(context, printer_name, TEXT_FILE_PREFIX, document, true);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));

  if (outcome->exit_code == 0) {
    common::report("✅ Windows print completed successfully");
    return {};
  }
  CopyFailure failure =
      classify_copy_failure(printer_name, outcome->stderr_bytes, outcome->stdout_bytes);
  // The user-facing report leaves the prefix out; only the returned error carries it. Failures
  // from before a finished copy returned earlier and are not reported here.
  common::report("❌ " + failure.message);
  return tl::unexpected(std::move(failure.error));
}

}  // namespace kestrovane::printing
