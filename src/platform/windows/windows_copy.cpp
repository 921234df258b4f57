// The binary copy to \\localhost\{printer} through the command interpreter.
#include <string>
#include <string_view>

#include "common/unicode.h"
#include "platform/windows/windows_printer_host.h"

namespace kestrovane::platform {
namespace {

// cmd reads its whole command line again after the program's own quoting
// rules have been applied, so no quoting keeps these characters from ending
// the argument, expanding a variable or starting another command.
bool safe_for_cmd(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '"':
      case '%':
      case '!':
      case '^':
      case '&':
      case '|':
      case '<':
      case '>':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string path_text(const std::filesystem::path& file) {
  const std::u8string utf8 = file.u8string();
  return common::decode_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

}  // namespace

std::optional<std::string> WindowsPrinterHost::refuse_printer_name(
    const std::string& printer_name) const {
  if (safe_for_cmd(printer_name)) return std::nullopt;
  return std::string(
      "The printer name holds a character that the command interpreter would act on "
      "(\", %, !, ^, &, |, <, > or a control character), so no copy was run");
}

tl::expected<CopyOutcome, std::string> WindowsPrinterHost::copy_to_printer(
    const std::filesystem::path& file, const std::string& printer_name) {
  if (auto refusal = refuse_printer_name(printer_name)) return tl::unexpected(std::move(*refusal));

  common::ProcessRequest request;
  request.program = "cmd";
  request.args = {"/c", "copy", "/b", path_text(file), "\\\\localhost\\" + printer_name};
  request.no_window = true;
  auto output = runner_.run(request);
  if (!output) return tl::unexpected(std::move(output.error()));

  CopyOutcome outcome;
  outcome.exit_code = output->exit_code;
  outcome.stdout_bytes = std::move(output->stdout_bytes);
  outcome.stderr_bytes = std::move(output->stderr_bytes);
  return outcome;
}

}  // namespace kestrovane::platform
