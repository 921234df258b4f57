#pragma once
// Starting the agent when the user logs in. Windows keeps this as a per-user
// Run entry; Linux as an XDG autostart entry. Each call works on the entry as
// it stands at that moment, so overlapping calls need no coordination here.
#include <filesystem>
#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace kestrovane::platform {

struct AutostartEntry {
  std::string app_id;                // names the entry, e.g. "com.kestrovane.printer"
  std::string app_name;              // what the desktop's start-up settings show
  std::filesystem::path executable;  // started at log-in
  std::vector<std::string> args;     // given to it
};

class AutostartService {
 public:
  virtual ~AutostartService() = default;
  // Registers the start at log-in (replacing an earlier or disabled entry).
  virtual tl::expected<void, std::string> enable() = 0;
  // Removes the registration; succeeds when there is none.
  virtual tl::expected<void, std::string> disable() = 0;
  // Whether the registration is present and enabled.
  virtual tl::expected<bool, std::string> is_enabled() = 0;
};

// The platform's autostart for `entry`; fails when the entry cannot be
// represented (an empty identifier or executable).
tl::expected<std::unique_ptr<AutostartService>, std::string> make_autostart_service(
    AutostartEntry entry);

// The running program's own executable file.
tl::expected<std::filesystem::path, std::string> current_executable();

}  // namespace kestrovane::platform
