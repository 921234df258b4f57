// Opening the Downloads folder; apart from the update requests so that it
// builds where no HTTP client does.
#include <fmt/format.h>

#include "platform/folders.h"
#include "shell/updates.h"

namespace kestrovane::shell {
namespace {

// The page's call waits on the event loop's thread for the file manager; a
// file manager that never returns must not freeze the window and the tray
// for good, so the wait ends (and the child with it) after this.
constexpr std::chrono::seconds FILE_MANAGER_WAIT{10};

}  // namespace

tl::expected<nlohmann::json, std::string> open_downloads_folder(
    common::ProcessRunner& runner, const DownloadsFolderLookup& downloads_folder) {
  auto folder = downloads_folder ? downloads_folder() : platform::downloads_folder();
  if (!folder) return tl::make_unexpected("Could not find downloads directory");
  common::ProcessRequest request;
  request.program = platform::file_manager_program();
  // UTF-8 on every platform (a plain string() is the ANSI code page on some).
  const std::u8string path = folder->u8string();
  request.args = {std::string(path.begin(), path.end())};
  request.timeout = FILE_MANAGER_WAIT;
  // The file manager's output and exit status say nothing the page needs.
  if (auto ran = runner.run(request); !ran)
    return tl::make_unexpected(fmt::format("Failed to open downloads folder: {}", ran.error()));
  return nlohmann::json{{"success", true}, {"message", "Downloads folder opened"}};
}

}  // namespace kestrovane::shell
