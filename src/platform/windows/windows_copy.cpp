// The binary copy to \\localhost\{printer} through the command interpreter.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "common/unicode.h"
#include "platform/windows/windows_printer_host.h"

namespace kestrovane::platform {
namespace {

// u8string gives UTF-8 whatever the active code page, where string() would convert to that code
// page and could lose characters of the path.
std::string path_text(const std::filesystem::path& file) {
  const std::u8string utf8 = file.u8string();
  return common::decode_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

// `what` opens the sentence and `holds` is a phrase from refuse_copy_path: "The printer name holds
// a double quote, which ...".
std::string refusal(std::string_view what, std::string_view holds) {
  return fmt::format("{} holds {}, which no command line can carry to the copy, so no copy was run",
                     what, holds);
}

// The sharing advice for a name that cannot be a share name.
constexpr std::string_view SHARE_NAME_ADVICE =
    "The copy goes to the share named as the printer: in 'Control Panel' > 'Devices and "
    "Printers', rename the printer so that its name can be a share name, share it under that "
    "same name, and map the printer again";

// What keeps a printer name from being a share name, which the copy needs:
// a separator would make the path go on past the share (Kitchen/Bar writes
// a file Bar into a share Kitchen), and Windows drops a dot or a blank at
// the end of a path (Bar. prints on Bar). Either copy could only go
// somewhere else. Other characters no share name holds make the copy fail
// with the system's own text.
std::optional<std::string> refuse_share_name(std::string_view name) {
  const auto refused = [](std::string_view what, std::string_view verb) {
    return fmt::format("The printer name {}, which no share name can {}, so no copy was run. {}",
                       what, verb, SHARE_NAME_ADVICE);
  };
  if (name.find('/') != std::string_view::npos) return refused("holds a slash", "hold");
  if (name.find('\\') != std::string_view::npos) return refused("holds a backslash", "hold");
  if (name.ends_with('.')) return refused("ends with a dot", "end with");
  if (name.ends_with(' ')) return refused("ends with a blank", "end with");
  return std::nullopt;
}

}  // namespace

// The first refused character decides the answer, so a quote followed by a line end is reported as
// a double quote.
std::optional<std::string> refuse_copy_path(std::string_view text) {
  // Unsigned, because as a signed char a UTF-8 byte such as 0xC3 would be -61 and pass for a
  // control character.
  for (unsigned char c : text) {
    if (c == '"') return std::string("a double quote");
    if (c < 0x20) return std::string("a control character");
  }
  return std::nullopt;
}

// Does not check the paths itself: callers pass both through refuse_copy_path first.
common::ProcessRequest cmd_with_paths(const WindowsFolders& folders,
                                      const std::vector<std::string>& command,
                                      std::string_view first_path, std::string_view second_path) {
  common::ProcessRequest request;
  request.program = cmd_program(folders);
  // /c comes last of the switches, since cmd takes everything after it as the command.
  request.args = {"/d", "/v:on", "/c"};
  request.args.insert(request.args.end(), command.begin(), command.end());
  // Unquoted on the line, so that the line holds no quote: the quotes come
  // with the value, where the command reads them as it splits its arguments.
  request.args.push_back(fmt::format("!{}!", COPY_PATHS_VARIABLE));
  request.extra_env = {
      {"SystemRoot", folders.windows},
      {std::string(COPY_PATHS_VARIABLE), fmt::format("\"{}\" \"{}\"", first_path, second_path)}};
  request.inherit_env = false;
  request.no_window = true;
  return request;
}

std::optional<std::string> WindowsPrinterHost::refuse_printer_name(
    const std::string& printer_name) const {
  if (auto holds = refuse_copy_path(printer_name)) return refusal("The printer name", *holds);
  return refuse_share_name(printer_name);
}

// Both checks come before the run, so a refusal starts no process. An error means refused or not
// run; a copy that ran and failed is an outcome with its exit code.
tl::expected<CopyOutcome, std::string> WindowsPrinterHost::copy_to_printer(
    const std::filesystem::path& file, const std::string& printer_name) {
  if (auto refused = refuse_printer_name(printer_name)) return tl::unexpected(std::move(*refused));
  const std::string source = path_text(file);
  if (auto holds = refuse_copy_path(source)) {
    return tl::unexpected(refusal("The temporary file's path", *holds));
  }

  auto output =
      runner_.run(cmd_with_paths(folders_, {"copy", "/b"}, source, share_root_ + printer_name));
  if (!output) return tl::unexpected(std::move(output.error()));

  CopyOutcome outcome;
  outcome.exit_code = output->exit_code;
  outcome.stdout_bytes = std::move(output->stdout_bytes);
  outcome.stderr_bytes = std::move(output->stderr_bytes);
  return outcome;
}

}  // namespace kestrovane::platform
