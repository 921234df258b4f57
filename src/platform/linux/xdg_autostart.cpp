/*
 * Starts the program at login by writing a desktop entry into the user's autostart folder, and
 * reads that file back to tell whether it is on. Enabling builds the whole text first, quoting
 * each argument for the Exec key and then escaping the line for the file format, and replaces the
 * file with it; disabling removes the file. The three operations work out the path anew through
 * the same function, so they meet at the same file as long as the environment stays the same. The
 * file is the only record of the setting.
 */
#include "platform/linux/xdg_autostart.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string_view>
#include <system_error>

#include "common/file_replace.h"
#include "common/os_error.h"
#include "platform/folders.h"

namespace kestrovane::platform {
namespace {

// Characters that force an argument into quotes. The percent sign is absent because it is doubled
// instead, quoted or not.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

// One argument as the Exec key's own syntax wants it, before the file's
// string escapes.
std::string quote_exec_argument(std::string_view arg) {
  // An empty argument needs quotes, or it would vanish from the command line.
  const bool needs_quotes = arg.empty() || arg.find_first_of(RESERVED) != std::string_view::npos;
  std::string out;
  if (needs_quotes) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";  // a lone % would start a field code
      continue;
    }
    // Inside quotes only these four characters take a backslash; the other reserved ones are
    // covered by the quotes themselves.
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (needs_quotes) out += '"';
  return out;
}

// The file format's escapes for string values; they apply on top of the
// Exec quoting, which is why a literal backslash ends up as four.
tl::expected<std::string, std::string> escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Control characters without an escape are refused, not dropped, so the entry never names
        // something other than what was asked for. The cast keeps UTF-8 bytes, negative where char
        // is signed, from being taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          return tl::make_unexpected(
              fmt::format("a desktop entry cannot hold the control character U+{:04X}",
                          static_cast<unsigned>(static_cast<unsigned char>(c))));
        out += c;
    }
  }
  // A leading blank would be taken for the space around "=".
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // The carriage return is cut at the end only, which lets files with CRLF line ends read the
  // same.
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

// Quoting must come before escaping, as a reader undoes them in the opposite order. The argument
// $5 is first quoted as "\$5", and the file then holds "\\$5".
tl::expected<std::string, std::string> desktop_entry_exec(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    line += quote_exec_argument(arg);
  }
  return escape_value(line);
}

tl::expected<std::string, std::string> desktop_entry_text(const AutostartEntry& entry) {
  // The executable goes in as the first argument, so a path with blanks is quoted like the rest.
  std::vector<std::string> argv{entry.executable.string()};
  argv.insert(argv.end(), entry.args.begin(), entry.args.end());
  auto exec = desktop_entry_exec(argv);
  if (!exec) return tl::make_unexpected(exec.error());
  auto name = escape_value(entry.app_name);
  if (!name) return tl::make_unexpected(name.error());
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      *name, *exec);
}

tl::expected<std::filesystem::path, std::string> XdgAutostart::entry_path() const {
  auto config = app_data_folder();
  if (!config)
    return tl::make_unexpected("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
  return *config / "autostart" / (entry_.app_id + ".desktop");
}

tl::expected<void, std::string> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return tl::make_unexpected(path.error());
  // The text is made before the folder, so a value that cannot be written leaves the disk
  // untouched.
  auto text = desktop_entry_text(entry_);
  if (!text) return tl::make_unexpected(text.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return tl::make_unexpected(common::os_error_text(ec.value()));
  return common::write_file_replacing(*path, *text);
}

tl::expected<void, std::string> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return tl::make_unexpected(path.error());
  // An entry that is already gone counts as disabled, so calling this twice succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return tl::make_unexpected(common::last_os_error_text());
  return {};
}

tl::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return tl::make_unexpected(path.error());
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file means off, which is an answer; other failures to open are errors.
    if (errno == ENOENT) return false;
    return tl::make_unexpected(common::last_os_error_text());
  }
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int code = errno;
      ::close(fd);
      return tl::make_unexpected(common::os_error_text(code));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The desktop's start-up settings switch an entry off in place with one of
  // these two keys rather than removing it.
  bool in_main_group = false;
  // An entry with neither key is on. Once a key switches it off, no later line switches it back.
  bool enabled = true;
  std::istringstream in(content);
  std::string raw;
  while (std::getline(in, raw)) {
    // The view points into raw and holds only until the next getline.
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Keys count only in the main group; the same key under another heading, such as a desktop
      // action, is skipped.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, eq));
    const auto value = trim(line.substr(eq + 1));
    // The comparison is exact, so "Hidden = true" matches after trimming but "Hidden=True" does
    // not.
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  }
  return enabled;
}

tl::expected<std::unique_ptr<AutostartService>, std::string> make_autostart_service(
    AutostartEntry entry) {
  // The identifier becomes a file name, for example app.desktop for app, so it may be neither
  // empty nor hold a slash, which would lead into another folder.
  if (entry.app_id.empty()) return tl::make_unexpected("the autostart entry has no identifier");
  if (entry.app_id.find('/') != std::string::npos)
    return tl::make_unexpected("the autostart identifier holds a slash");
  if (entry.executable.empty()) return tl::make_unexpected("the autostart entry has no executable");
  return std::make_unique<XdgAutostart>(std::move(entry));
}

tl::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  // The kernel's link gives the full path of the running program, whatever the working directory
  // or the name it was started by.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return tl::make_unexpected(common::os_error_text(ec.value()));
  return path;
}

}  // namespace kestrovane::platform
