// Start at log-in on Windows: a value in the user's Run key whose data is
// the command line of the executable with its arguments. Explorer keeps the
// user's own switch for the entry beside it, under StartupApproved: an entry
// switched off there does not start, so it does not count as enabled. Nor
// does an entry that starts another program, or this one with other
// arguments: one left behind after the agent was moved or reinstalled
// elsewhere starts nothing of this agent at log-in.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/os_error.h"
#include "common/windows/command_line.h"
#include "common/windows/utf16.h"
#include "platform/autostart.h"

namespace kestrovane::platform {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVED_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

tl::expected<void, std::string> failure(LSTATUS status) {
  return tl::make_unexpected(common::os_error_text(static_cast<int>(status)));
}

// Removes one value; a value or key that is not there is no failure.
tl::expected<void, std::string> delete_value(const wchar_t* key_path, const std::wstring& name) {
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_SET_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) return failure(status);
  status = ::RegDeleteValueW(key, name.c_str());
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return failure(status);
  return {};
}

// The value's bytes and type; none when the key or the value is missing.
tl::expected<std::optional<std::pair<DWORD, std::vector<BYTE>>>, std::string> read_value(
    const wchar_t* key_path, const std::wstring& name) {
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return tl::make_unexpected(failure(status).error());
  DWORD type = 0;
  DWORD size = 0;
  status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> data(size);
  if (status == ERROR_SUCCESS && size > 0) {
    status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    data.resize(size);
  }
  ::RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return tl::make_unexpected(failure(status).error());
  return std::make_pair(type, std::move(data));
}

// The text of a string value, without the closing NULs, its variables
// expanded when it is of the expanding kind.
std::wstring value_text(DWORD type, const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (type != REG_EXPAND_SZ) return text;
  const DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::wstring expanded(size, L'\0');
  if (::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size) == 0) return text;
  while (!expanded.empty() && expanded.back() == L'\0') expanded.pop_back();
  return expanded;
}

// The program and arguments that a command line starts, split as the
// system splits it; nothing for an empty line (which the system would
// answer with the calling program's own name).
std::vector<std::wstring> split_command_line(const std::wstring& line) {
  std::vector<std::wstring> parts;
  if (line.find_first_not_of(L" \t") == std::wstring::npos) return parts;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  if (argv == nullptr) return parts;
  for (int i = 0; i < count; ++i) parts.emplace_back(argv[i]);
  ::LocalFree(argv);
  return parts;
}

// The volume and index that name a file whatever path leads to it (case,
// short names, links).
std::optional<std::pair<DWORD, ULONGLONG>> file_identity(const std::wstring& path) {
  HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = ::GetFileInformationByHandle(file, &info);
  ::CloseHandle(file);
  if (!got) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber,
                        (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

// The program and arguments that a command line starts, found as the system
// finds them. A quoted name ends at its closing quote; an unquoted one ends
// at the first blank before which a file of that name (".exe" added when it
// has no extension) exists, so that an unquoted
// C:\Program Files\Kestrovane\kestrovane-printer.exe names the program in it.
std::vector<std::wstring> started_command(const std::wstring& line) {
  if (line.empty() || line.front() == L'"') return split_command_line(line);
  for (std::size_t end = line.find_first_of(L" \t");; end = line.find_first_of(L" \t", end + 1)) {
    std::filesystem::path name = line.substr(0, end);
    if (!name.has_extension()) name += L".exe";
    if (name.is_absolute() && file_identity(name.native())) {
      std::vector<std::wstring> parts =
          split_command_line(L"x" + (end == std::wstring::npos ? L"" : line.substr(end)));
      parts.front() = name.native();
      return parts;
    }
    if (end == std::wstring::npos) return split_command_line(line);
  }
}

class RunEntryAutostart final : public AutostartService {
 public:
  RunEntryAutostart(std::wstring value_name, std::wstring command)
      : value_name_(std::move(value_name)), command_(std::move(command)) {}

  tl::expected<void, std::string> enable() override {
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                                       nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return failure(status);
    const auto bytes = static_cast<DWORD>((command_.size() + 1) * sizeof(wchar_t));
    status = ::RegSetValueExW(key, value_name_.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(command_.c_str()), bytes);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return failure(status);
    // Without a switch of the user's the entry is on; an earlier "off" goes.
    return delete_value(APPROVED_KEY, value_name_);
  }

  tl::expected<void, std::string> disable() override {
    if (auto removed = delete_value(RUN_KEY, value_name_); !removed) return removed;
    return delete_value(APPROVED_KEY, value_name_);
  }

  tl::expected<bool, std::string> is_enabled() override {
    auto entry = read_value(RUN_KEY, value_name_);
    if (!entry) return tl::make_unexpected(entry.error());
    if (!*entry || ((*entry)->first != REG_SZ && (*entry)->first != REG_EXPAND_SZ)) return false;
    if (!starts_this_program(value_text((*entry)->first, (*entry)->second))) return false;
    auto approved = read_value(APPROVED_KEY, value_name_);
    if (!approved) return tl::make_unexpected(approved.error());
    // Explorer writes an even first byte for on and an odd one for off.
    if (*approved && !(*approved)->second.empty() && ((*approved)->second.front() & 1) != 0) {
      return false;
    }
    return true;
  }

 private:
  // Whether the entry's command line starts this executable (by an absolute
  // path, as log-in has no folder of the agent's to look in) with exactly
  // the registered arguments.
  bool starts_this_program(const std::wstring& line) const {
    const std::vector<std::wstring> parts = started_command(line);
    if (parts.empty() || !std::filesystem::path(parts.front()).is_absolute()) return false;
    if (!std::equal(parts.begin() + 1, parts.end(), wanted_.begin() + 1, wanted_.end())) {
      return false;
    }
    const auto entry = file_identity(parts.front());
    return entry && entry == file_identity(wanted_.front());
  }

  std::wstring value_name_;
  // Always the executable in quotes, then the arguments.
  std::wstring command_;
  std::vector<std::wstring> wanted_ = split_command_line(command_);
};

}  // namespace

tl::expected<std::unique_ptr<AutostartService>, std::string> make_autostart_service(
    AutostartEntry entry) {
  if (entry.app_name.empty()) return tl::make_unexpected("the autostart entry has no name");
  if (entry.executable.empty()) return tl::make_unexpected("the autostart entry has no executable");
  auto name = common::windows::to_utf16(entry.app_name);
  if (!name || name->find(L'\0') != std::wstring::npos) {
    return tl::make_unexpected("the autostart entry's name cannot be a registry value name");
  }
  // The executable always in quotes: Windows would otherwise try each blank
  // in an unquoted path as the end of the program's name.
  const std::string executable = common::windows::to_utf8(entry.executable.native());
  std::string command = "\"" + executable + "\"";
  for (const std::string& arg : entry.args) command += " " + common::windows::quote_argument(arg);
  auto wide_command = common::windows::to_utf16(command);
  if (!wide_command || executable.find('"') != std::string::npos) {
    return tl::make_unexpected("the autostart command line cannot be written");
  }
  return std::make_unique<RunEntryAutostart>(std::move(*name), std::move(*wide_command));
}

tl::expected<std::filesystem::path, std::string> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return tl::make_unexpected(common::last_os_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kestrovane::platform
