#pragma once
// The XDG autostart entry: "{config}/autostart/{app_id}.desktop", where
// {config} is $XDG_CONFIG_HOME or ~/.config, looked up on every call.
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "platform/autostart.h"

namespace kestrovane::platform {

// The value of an Exec key for `argv` (program first): each argument quoted
// by the desktop-entry rules where it needs it, "%" doubled, and then the
// string escapes of the file format applied. Fails for control characters
// that an entry cannot hold.
tl::expected<std::string, std::string> desktop_entry_exec(const std::vector<std::string>& argv);

// The whole file written for `entry`.
tl::expected<std::string, std::string> desktop_entry_text(const AutostartEntry& entry);

class XdgAutostart final : public AutostartService {
 public:
  explicit XdgAutostart(AutostartEntry entry) : entry_(std::move(entry)) {}
  tl::expected<void, std::string> enable() override;
  tl::expected<void, std::string> disable() override;
  tl::expected<bool, std::string> is_enabled() override;

 private:
  tl::expected<std::filesystem::path, std::string> entry_path() const;
  AutostartEntry entry_;
};

}  // namespace kestrovane::platform
