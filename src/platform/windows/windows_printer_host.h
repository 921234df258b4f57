#pragma once
// The Windows printer host: `cmd /c copy /b` to \\localhost\{printer} and
// PowerShell queries, all through a ProcessRunner so that the command lines,
// scripts and output parsing are testable anywhere.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_runner.h"
#include "platform/printer_host.h"
#include "platform/windows/system_folders.h"

namespace kestrovane::platform {

// Everything the share path is made of but the printer's name.
inline constexpr std::string_view LOCAL_SHARE_ROOT = "\\\\localhost\\";

// The variable of the child's environment that carries the two paths.
inline constexpr std::string_view COPY_PATHS_VARIABLE = "KV_COPY_PATHS";

// What in `text` cannot travel as one of the copy's paths ("a double
// quote", "a control character"), or nothing. A quote would end the quoted
// path, and cmd has no escape inside quotes; a control character can be in
// no Windows file or share name, and cmd takes a line end for the end of
// the command.
std::optional<std::string> refuse_copy_path(std::string_view text);

// cmd running `command` (words that need no quoting, such as "copy" "/b")
// with the two paths as its last two arguments, each in quotes and each
// reaching the command whole, whatever characters it holds apart from those
// `refuse_copy_path` refuses.
//
// The paths are not on cmd's command line but in one variable of its
// environment, put in by delayed expansion (/v:on). cmd expands %var% first,
// before it reads quotes and special characters, but !var! last: after it
// has split the line into commands and redirections, just before the
// command splits its own arguments. Windows' cmd does not read the text it
// put in again, so & | < > ( ) ^ % ! in a path stay characters of it, and
// the quotes that come with the value keep blanks and copy's separators
// (; , = +) inside the one argument. The line itself holds nothing that cmd
// acts on, and /d keeps the user's AutoRun commands out.
//
// Wine's cmd does read the text again for %name% and !name!. So the
// environment holds only SystemRoot (which Windows programs expect) and the
// paths, and no path can name a variable of the agent's; and both paths are
// in one variable, so that a lone ! in the first cannot pair with the
// reference to the second.
common::ProcessRequest cmd_with_paths(const WindowsFolders& folders,
                                      const std::vector<std::string>& command,
                                      std::string_view first_path, std::string_view second_path);

class WindowsPrinterHost : public PrinterHost {
 public:
  // `share_root` is what the printer's name is appended to; tests put a
  // local folder there in place of the share.
  WindowsPrinterHost(common::ProcessRunner& runner, WindowsFolders folders,
                     std::string share_root = std::string(LOCAL_SHARE_ROOT))
      : runner_(runner), folders_(std::move(folders)), share_root_(std::move(share_root)) {}

  tl::expected<CopyOutcome, std::string> copy_to_printer(const std::filesystem::path& file,
                                                         const std::string& printer_name) override;
  // The few names that no command line can carry, and those that no share
  // name can be.
  std::optional<std::string> refuse_printer_name(const std::string& printer_name) const override;
  tl::expected<std::vector<std::string>, std::string> list_printers() override;
  tl::expected<bool, std::string> printer_available(const std::string& printer_name) override;
  tl::expected<SharingInfo, std::string> printer_sharing(const std::string& printer_name) override;
  void clear_jobs(const std::string& printer_name) override;

 private:
  tl::expected<common::ProcessOutput, std::string> run_powershell(std::string script);

  common::ProcessRunner& runner_;
  WindowsFolders folders_;
  std::string share_root_;
};

}  // namespace kestrovane::platform
