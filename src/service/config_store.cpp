#include "service/config_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/os_error.h"
#include "common/private_files.h"
#include "common/unicode.h"
#include "service/config_key.h"

namespace kestrovane::service {
namespace {

// Lossy decoding alters only ill-formed input, so text that comes back equal was valid.
bool is_valid_utf8(std::string_view text) {
  return common::decode_utf8_lossy(text) == text;
}

// The system stops reading a path at its first NUL, so such a path would name
// another file than the one given; it names none.
bool names_a_file(std::string_view path) {
  return path.find('\0') == std::string_view::npos;
}

// Any failure of stat counts as no file, and so does a path with a NUL.
bool path_has_metadata(std::string_view path) {
  struct stat info {};
  return names_a_file(path) && ::stat(std::string(path).c_str(), &info) == 0;
}

// Steps shared by load_config and save_printer_mappings once the file exists.
tl::expected<Config, std::string> read_config_file(std::string_view path,
                                                   const ConfigPlatform& platform) {
  auto text = common::read_whole_file(std::filesystem::path(path));
  if (!text) return tl::make_unexpected(text.error());
  if (!is_valid_utf8(*text)) {
    return tl::make_unexpected(std::string("stream did not contain valid UTF-8"));
  }
  auto config = parse_config_json(*text);
  if (!config) return config;
  // Only the key member is protected, so this has to wait until the text is parsed.
  config->key = plain_key(config->key, *platform.key_protection);
  return config;
}

tl::expected<void, std::string> write_record(std::string_view path, Config config,
                                             const ConfigPlatform& platform) {
  if (!names_a_file(path)) return tl::make_unexpected(common::os_error_text(EINVAL));
  auto key = stored_key(config.key, *platform.key_protection);
  if (!key) return tl::make_unexpected(key.error());
  // `config` came in by value, so the caller's record keeps its plain key.
  config.key = std::move(*key);
  return common::replace_file_atomically(std::filesystem::path(path),
                                         write_config_json(config, ConfigLayout::Indented));
}

}  // namespace

tl::expected<std::string, std::string> config_file_path(const ConfigPlatform& platform) {
  auto app_data = platform.app_data_folder();
  if (!app_data) return tl::make_unexpected(std::string("Could not find config directory"));
  auto folder = *app_data / CONFIG_FOLDER_NAME;
  if (auto made = common::create_private_folders(folder); !made) {
    return tl::make_unexpected("Could not create config directory: " + made.error());
  }
  return common::decode_utf8_lossy((folder / CONFIG_FILE_NAME).string());
}

tl::expected<Config, std::string> load_config(std::string_view path,
                                              const ConfigPlatform& platform) {
  if (!path_has_metadata(path)) {
    Config defaults;
    // Looking up the address loads the environment file, so reading a missing configuration can
    // set variables of the process. A failed lookup is no error here and leaves the text empty.
    defaults.domain_url = get_environment_domain_url(platform).value_or("");
    defaults.printer_name = "POS80";
    defaults.printer_mappings = nlohmann::json::object();
    defaults.open_drawer_after_print = false;
    defaults.drawer_pin = false;
    return defaults;
  }
  return read_config_file(path, platform);
}

tl::expected<void, std::string> write_config(std::string_view path, const Config& config,
                                             const ConfigPlatform& platform) {
  // write_record makes the same check, but only after the folders below are made; without this one
  // a refused path could leave new folders behind.
  if (!names_a_file(path)) return tl::make_unexpected(common::os_error_text(EINVAL));
  auto folder = std::filesystem::path(path).parent_path();
  // A bare file name such as config.json has no parent path, so there is no folder to make.
  if (!folder.empty()) {
    if (auto made = common::create_private_folders(folder); !made) return made;
  }
  return write_record(path, config, platform);
}

tl::expected<std::string, std::string> get_environment_domain_url(const ConfigPlatform& platform) {
  load_env_file(platform.env_search);
  const char* value = std::getenv(DOMAIN_URL_VARIABLE);
  if (value != nullptr && is_valid_utf8(value)) return std::string(value);
  return tl::make_unexpected(std::string(
      "DOMAIN_URL environment variable is required. Please create a .env file that sets "
      "DOMAIN_URL in the project root or in the src folder."));
}

tl::expected<std::string, std::string> get_config_path_command(const ConfigPlatform& platform) {
  return config_file_path(platform);
}

tl::expected<Config, std::string> get_config(std::string_view config_path,
                                             const ConfigPlatform& platform) {
  return load_config(config_path, platform);
}

tl::expected<nlohmann::json, std::string> save_config(std::string_view config_path,
                                                      const Config& config,
                                                      const ConfigPlatform& platform) {
  if (auto written = write_config(config_path, config, platform); !written) {
    return tl::make_unexpected(written.error());
  }
  return nlohmann::json{{"success", true}};
}

tl::expected<void, std::string> save_printer_mappings(std::string_view config_path,
                                                      const nlohmann::json& printer_mappings,
                                                      const ConfigPlatform& platform) {
  Config config;
  // A file that exists but cannot be read or parsed fails the command, so its contents are not
  // replaced by a nearly empty record.
  if (path_has_metadata(config_path)) {
    auto stored = read_config_file(config_path, platform);
    if (!stored) return tl::make_unexpected(stored.error());
    config = std::move(*stored);
  } else {
    // Left unset, the two flags would be written as null instead of false.
    config.open_drawer_after_print = false;
    config.drawer_pin = false;
  }
  config.printer_mappings = printer_mappings;
  // The key read above is in plain form and is protected anew here. Calling write_config instead
  // would also make missing folders.
  return write_record(config_path, std::move(config), platform);
}

}  // namespace kestrovane::service
