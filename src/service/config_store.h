#pragma once
// The configuration file config.json and the commands that the settings page
// uses on it. Every operation reads the file afresh; nothing is cached.
//
// In the file the API key is kept protected for the current user, as Base64
// text; everywhere else (the record in memory, the get_config reply, the
// save_config argument) it is the key itself. A stored text that does not
// unprotect is taken as the key itself, so an older file with a plain key
// reads as before and is protected by its next write.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "platform/folders.h"
#include "platform/key_protection.h"
#include "service/config.h"
#include "service/env_file.h"

namespace kestrovane::service {

inline constexpr std::string_view CONFIG_FOLDER_NAME = "kestrovane-printer";
inline constexpr std::string_view CONFIG_FILE_NAME = "config.json";

// What the configuration operations take from the machine. The defaults are
// the real ones; tests put in their own folder, protection and search.
struct ConfigPlatform {
  std::function<std::optional<std::filesystem::path>()> app_data_folder = platform::app_data_folder;
  const platform::KeyProtection* key_protection = &platform::user_key_protection();
  EnvFileSearch env_search = default_env_file_search();
};

// {app data}/kestrovane-printer/config.json; makes the folder (0700) when it
// is missing. Errors: "Could not find config directory",
// "Could not create config directory: {reason}".
tl::expected<std::string, std::string> config_file_path(const ConfigPlatform& platform = {});

// The record in the file with the key in plain form, or, when the file does
// not exist, the defaults: domainUrl from DOMAIN_URL (empty when unset),
// printerName "POS80", printerMappings {}, both drawer flags false. Never
// writes the file.
tl::expected<Config, std::string> load_config(std::string_view path,
                                              const ConfigPlatform& platform = {});

// Makes the missing folders of `path` (0700) and replaces the file (0600)
// with the record, key protected, in the indented layout. A key that cannot
// be protected fails the write: it is never stored in plain form.
tl::expected<void, std::string> write_config(std::string_view path, const Config& config,
                                             const ConfigPlatform& platform = {});

// Loads the environment file, then answers DOMAIN_URL as it is (not trimmed).
tl::expected<std::string, std::string> get_environment_domain_url(
    const ConfigPlatform& platform = {});

// Command bodies. Their results are the value to answer; an error text is the
// rejection text.

// The path of config_file_path.
tl::expected<std::string, std::string> get_config_path_command(const ConfigPlatform& platform = {});

// load_config; the reply is the record in the compact layout
// (write_config_json with ConfigLayout::Compact).
tl::expected<Config, std::string> get_config(std::string_view config_path,
                                             const ConfigPlatform& platform = {});

// write_config of the record as received; answers {"success":true}.
tl::expected<nlohmann::json, std::string> save_config(std::string_view config_path,
                                                      const Config& config,
                                                      const ConfigPlatform& platform = {});

// Replaces printerMappings in the file (any JSON kind, null included) and
// keeps the other members. A missing file starts from empty texts, no
// printerName and false drawer flags. Makes no folder. Answers null.
tl::expected<void, std::string> save_printer_mappings(std::string_view config_path,
                                                      const nlohmann::json& printer_mappings,
                                                      const ConfigPlatform& platform = {});

}  // namespace kestrovane::service
