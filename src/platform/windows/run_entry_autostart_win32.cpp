// Start at log-in on Windows: a value in the user's Run key whose data is
// the command line of the executable with its arguments. Explorer keeps the
// user's own switch for the entry beside it, under StartupApproved: an entry
// switched off there does not start, so it does not count as enabled.
#include <windows.h>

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
    auto approved = read_value(APPROVED_KEY, value_name_);
    if (!approved) return tl::make_unexpected(approved.error());
    // Explorer writes an even first byte for on and an odd one for off.
    if (*approved && !(*approved)->second.empty() && ((*approved)->second.front() & 1) != 0) {
      return false;
    }
    return true;
  }

 private:
  std::wstring value_name_;
  std::wstring command_;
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
