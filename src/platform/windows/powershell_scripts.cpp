/*
 * Builds the PowerShell text of the printer queries and turns printed output into lines, names or
 * a sharing state. It runs no process and keeps no state. Printer names are escaped from the
 * inside out: first for the wildcard pattern or WQL filter, where there is one, and then as a
 * PowerShell literal around the result. The readers take output as text and report unreadable
 * sharing data in the result instead of throwing.
 */
#include "platform/windows/powershell_scripts.h"

#include <nlohmann/json.hpp>

#include "common/unicode.h"

namespace kestrovane::platform::powershell {
namespace {

// U+2018, U+2019, U+201A and U+201B share their first two UTF-8 bytes.
bool is_typographic_single_quote(std::string_view text, std::size_t i) {
  // A sequence cut off at the end of the text is no quote, and its bytes are copied singly.
  if (i + 2 >= text.size()) return false;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  return byte(i) == 0xE2 && byte(i + 1) == 0x80 && byte(i + 2) >= 0x98 && byte(i + 2) <= 0x9B;
}

}  // namespace

std::string single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (is_typographic_single_quote(text, i)) {
      const std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      // Together with the loop's own step this passes all three bytes of the quote.
      i += 2;
    } else {
      out += text[i];
    }
  }
  out += '\'';
  return out;
}

std::string wildcard_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Testing single bytes is enough: in UTF-8 no byte of a multi-byte character equals an ASCII
    // one.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '`') out += '`';
    out += c;
  }
  return out;
}

std::string wql_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

std::string availability_script(std::string_view printer_name) {
  return "Get-Printer -Name " + single_quoted(wildcard_escaped(printer_name)) +
         " | Select-Object -ExpandProperty Name";
}

std::string sharing_script(std::string_view printer_name) {
  // For O'Brien the filter is Name = 'O\'Brien', and the literal around it doubles all three
  // quotes: 'Name = ''O\''Brien'''.
  const std::string filter = "Name = '" + wql_escaped(printer_name) + "'";
  return "$ErrorActionPreference = 'Stop'; ConvertTo-Json -Compress -InputObject "
         "@(Get-WmiObject -Class Win32_Printer -Filter " +
         single_quoted(filter) + " | Select-Object Name, ShareName)";
}

std::string clear_jobs_script(std::string_view printer_name) {
  // Get-PrintJob takes its printer name literally, without wildcards.
  return "Get-PrintJob -PrinterName " + single_quoted(printer_name) + " | Remove-PrintJob";
}

std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // After a final LF, start equals the size and the loop ends: "a\r\nb\n" gives "a" and "b",
    // while an empty line in the middle is kept.
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> printer_names_from_output(std::string_view text) {
  std::vector<std::string> names;
  for (const std::string& line : output_lines(text)) {
    std::string name = common::trim_unicode(line);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

bool output_names_printer(std::string_view output, std::string_view printer_name) {
  return common::to_lower_unicode(output).find(common::to_lower_unicode(printer_name)) !=
         std::string::npos;
}

SharingInfo sharing_from_output(std::string_view output) {
  SharingInfo info;
  const std::string text = common::trim_unicode(output);
  // With exceptions off, bad JSON gives a discarded value, which is neither object nor array and
  // so ends as NO_ANSWER below.
  nlohmann::json answer = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // A lone object is read as a list of one.
  if (answer.is_object()) answer = nlohmann::json::array({answer});
  if (!answer.is_array()) {
    // Nothing at all, or text that is no JSON: there is no answer to read.
    info.query = SharingQuery::NO_ANSWER;
    return info;
  }
  // The query stays ANSWERED with found false, which keeps a definite no apart from NO_ANSWER.
  if (answer.empty()) return info;  // no printer has that name
  const nlohmann::json& printer = answer.front();
  if (!printer.is_object()) {
    info.query = SharingQuery::NO_ANSWER;
    return info;
  }
  // The WMI filter already matched the name, so the first printer is ours.
  info.found = true;
  const auto share = printer.find("ShareName");
  // A missing or null ShareName leaves the printer found but not shared.
  if (share != printer.end() && share->is_string()) {
    info.share_name = share->get<std::string>();
    info.shared = !common::trim_unicode(info.share_name).empty();
    // A blank name counts as none, so share_name is empty whenever shared is false.
    if (!info.shared) info.share_name.clear();
  }
  return info;
}

}  // namespace kestrovane::platform::powershell
