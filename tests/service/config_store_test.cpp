/*
 * Tests how the configuration file is found, read and written, inside a temporary folder with a
 * working key protection whose own key file lies there too. Saving protects the API key, encodes
 * it as Base64 and writes the file; loading undoes this, and a missing file gives defaults in
 * place of an error. Changing the printer mappings is a load followed by a save, so a file that
 * cannot be read stops it and stays untouched.
 */
#include "service/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/private_files.h"
#include "platform/linux/secretbox_key_protection.h"
#include "support/temp_dir.h"

namespace kestrovane::service {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  return common::read_whole_file(path).value_or("<none>");
}

class RefusingProtection final : public platform::KeyProtection {
 public:
  tl::expected<std::string, std::string> protect(std::string_view) const override {
    return tl::make_unexpected(std::string("no keyring"));
  }
  tl::expected<std::string, std::string> unprotect(std::string_view) const override {
    return tl::make_unexpected(std::string("no keyring"));
  }
};

// A user with a private data folder, an app-data folder and a working folder
// without any .env, all inside one temporary folder.
class ConfigStore : public ::testing::Test {
 protected:
  // dir is declared ahead of protection and so already exists when its path is used here; it is
  // also removed only after protection is gone.
  ConfigStore() : protection(dir.path() / "data" / "protection.key") {
    platform.app_data_folder = [this] { return std::optional(dir.path() / "appdata"); };
    platform.key_protection = &protection;
    platform.env_search = {dir.path() / "work", dir.path() / "build" / "src"};
    fs::create_directories(dir.path() / "work");
  }

  std::string path_in(const std::string& relative) const {
    return (dir.path() / relative).string();
  }

  // The key member as it stands in the file.
  std::string stored_key(const std::string& path) const {
    return parse_config_json(read_file(path)).value().key;
  }

  TempDir dir;
  // Unset for the length of each test; a value from the surrounding environment would otherwise
  // show up in the defaults.
  ScopedEnv domain{"DOMAIN_URL", nullptr};
  platform::SecretboxKeyProtection protection;
  ConfigPlatform platform;
};

Config sample_config() {
  Config config;
  config.domain_url = "https://orders.example";
  config.key = "sk_live_0123456789";
  config.printer_name = "POS80";
  config.printer_mappings =
      nlohmann::json::parse(R"({"Kitchen":{"printerName":"EPSON","isThermal":true}})");
  config.additional_printer_mappings = std::vector<AdditionalPrinterMapping>{{"Kitchen", "Bar"}};
  config.open_drawer_after_print = true;
  config.drawer_pin = false;
  return config;
}

TEST_F(ConfigStore, ConfigFilePathMakesAPrivateFolderOrSaysWhyNot) {
  auto path = config_file_path(platform);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (dir.path() / "appdata" / "kestrovane-printer" / "config.json").string());
  EXPECT_EQ(testing::file_mode(dir.path() / "appdata" / "kestrovane-printer"), 0700u);
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(get_config_path_command(platform), path);

  // A plain file stands where the parent folder is expected, so the folder below it cannot be made
  // and the system's text is passed on.
  write_file(dir.path() / "blocked", "a file where the folder should be");
  platform.app_data_folder = [this] { return std::optional(dir.path() / "blocked"); };
  EXPECT_EQ(config_file_path(platform).error(),
            "Could not create config directory: Not a directory (os error 20)");
  platform.app_data_folder = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(config_file_path(platform).error(), "Could not find config directory");
}

TEST_F(ConfigStore, NoFileGivesTheDefaultsAndStaysWithoutFile) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, ""}, {" https://from.env/ ", " https://from.env/ "},  // used as it is
  };
  for (const auto& [domain_env, domain_url] : cases) {
    ScopedEnv domain_url_env("DOMAIN_URL", domain_env);
    auto path = path_in("appdata/none/config.json");
    auto config = get_config(path, platform);
    ASSERT_TRUE(config) << config.error();
    // Comparing the written text covers the order and presence of members at once; additional
    // mappings that are not set are left out instead of written as null.
    EXPECT_EQ(write_config_json(*config, ConfigLayout::Compact),
              std::string(R"({"domainUrl":")") + domain_url +
                  R"(","key":"","printerName":"POS80","printerMappings":{},)"
                  R"("openDrawerAfterPrint":false,"drawerPin":false})");
    EXPECT_FALSE(fs::exists(dir.path() / "appdata" / "none"));
  }
}

TEST_F(ConfigStore, SaveConfigMakesItsFoldersAndStoresTheKeyProtected) {
  auto path = path_in("appdata/new/deeper/config.json");
  auto answer = save_config(path, sample_config(), platform);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"success":true})");
  EXPECT_EQ(testing::file_mode(dir.path() / "appdata" / "new"), 0700u);
  EXPECT_EQ(testing::file_mode(dir.path() / "appdata" / "new" / "deeper"), 0700u);
  EXPECT_EQ(testing::file_mode(path), 0600u);

  std::string text = read_file(path);
  EXPECT_EQ(text.find("sk_live_0123456789"), std::string::npos) << text;
  auto sealed = common::base64_decode(stored_key(path));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(protection.unprotect(*sealed).value(), "sk_live_0123456789");
  EXPECT_EQ(get_config(path, platform).value(), sample_config());
  EXPECT_EQ(text.back(), '}');  // no line break at the end
}

// An empty key skips protection, so the file still shows that no key is set.
TEST_F(ConfigStore, AnEmptyKeyIsStoredAsTheEmptyText) {
  auto config = sample_config();
  config.key.clear();
  auto path = path_in("config.json");
  ASSERT_TRUE(write_config(path, config, platform));
  EXPECT_EQ(stored_key(path), "");
  EXPECT_EQ(get_config(path, platform).value().key, "");
}

TEST_F(ConfigStore, APlainKeyFromAnOlderFileReadsAsItselfAndIsProtectedByTheNextSave) {
  auto path = path_in("config.json");
  // "abcd" is valid Base64 too, but does not unprotect.
  for (const std::string key : {"abcd", "plain key with blanks"}) {
    write_file(path, R"({"domainUrl":"https://x","key":")" + key + R"("})");
    EXPECT_EQ(get_config(path, platform).value().key, key);
    // Only the mappings are given, but the whole file is rewritten: the key is read as plain text
    // and goes back protected, so the stored text changes while the value read stays the same.
    ASSERT_TRUE(save_printer_mappings(path, nlohmann::json::object(), platform));
    EXPECT_NE(stored_key(path), key);
    EXPECT_EQ(get_config(path, platform).value().key, key);
  }
  // A key protected for another user is not ours to read: it stays as stored.
  platform::SecretboxKeyProtection stranger(dir.path() / "stranger.key");
  // Valid Base64 sealed under a different key file does not unprotect either, and comes back as
  // the sealed text, not as an error or an empty key.
  std::string foreign = common::base64_encode(stranger.protect("theirs").value());
  write_file(path, R"({"domainUrl":"https://x","key":")" + foreign + R"("})");
  EXPECT_EQ(get_config(path, platform).value().key, foreign);
}

TEST_F(ConfigStore, AKeyThatCannotBeProtectedIsNeverWritten) {
  auto path = path_in("config.json");
  // The old content is not even valid JSON: save_config succeeds or fails without regard to it,
  // and since protection comes before writing, the failure leaves it in place.
  write_file(path, "old");
  RefusingProtection refusing;
  platform.key_protection = &refusing;
  auto saved = save_config(path, sample_config(), platform);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "Could not protect the API key, so the configuration was not saved: no keyring");
  EXPECT_EQ(read_file(path), "old");
}

TEST_F(ConfigStore, SavePrinterMappingsIntoAMissingFolderFailsWithTheOsText) {
  // Unlike save_config, this function does not make missing folders.
  auto path = path_in("appdata/missing/config.json");
  auto saved = save_printer_mappings(path, nlohmann::json::object(), platform);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "appdata" / "missing"));
}

TEST_F(ConfigStore, SavePrinterMappingsOnAMissingFileStartsFromItsOwnDefaults) {
  // This value has to be ignored: get_config would put the URL in its defaults, but the mappings
  // save starts from an empty URL and a null printer name.
  ScopedEnv domain_url_env("DOMAIN_URL", "https://not.used");
  auto path = path_in("config.json");
  ASSERT_TRUE(save_printer_mappings(
      path, nlohmann::json::parse(R"({"B":"b","A":{"printerName":"a"}})"), platform));
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"domainUrl\": \"\",\n"
            "  \"key\": \"\",\n"
            "  \"printerName\": null,\n"
            "  \"printerMappings\": {\n"
            "    \"A\": {\n"
            "      \"printerName\": \"a\"\n"
            "    },\n"
            "    \"B\": \"b\"\n"
            "  },\n"
            "  \"openDrawerAfterPrint\": false,\n"
            "  \"drawerPin\": false\n"
            "}");
}

TEST_F(ConfigStore, SavePrinterMappingsKeepsTheOtherMembersButNotUnknownOnes) {
  auto path = path_in("config.json");
  ASSERT_TRUE(save_config(path, sample_config(), platform));
  std::string with_unknown = read_file(path);
  // Position 1 is right behind the opening brace, and the trailing comma keeps the text valid
  // JSON. Saving passes through Config, which does not carry extra along, so the member is lost.
  with_unknown.insert(1, "\"extra\": [1, 2],");
  write_file(path, with_unknown);

  const nlohmann::json tables[] = {nlohmann::json::parse(R"({"Bar":"EPSON"})"), nullptr};
  for (const auto& table : tables) {
    ASSERT_TRUE(save_printer_mappings(path, table, platform));
    auto expected = sample_config();
    expected.printer_mappings = table;
    if (table.is_null()) expected.printer_mappings.reset();  // null reads back as absent
    EXPECT_EQ(get_config(path, platform).value(), expected) << table;
    EXPECT_EQ(read_file(path).find("extra"), std::string::npos);
  }
  EXPECT_NE(read_file(path).find("\"printerMappings\": null"), std::string::npos);
}

TEST_F(ConfigStore, AFileThatDoesNotReadIsRejectedAndLeftAsItIs) {
  auto path = path_in("config.json");
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF{\"domainUrl\":\"u\",\"key\":\"k\"}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"{}", "missing field `domainUrl` at line 1 column 2"},
      {"{\"domainUrl\":\"u\",\"key\":\"k\x80\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [content, error] : cases) {
    write_file(path, content);
    EXPECT_EQ(get_config(path, platform).error(), error) << content;
    // The mappings save loads first and hits the same error, which is what keeps it from replacing
    // a damaged file with defaults.
    EXPECT_EQ(save_printer_mappings(path, nullptr, platform).error(), error) << content;
    EXPECT_EQ(read_file(path), content);
  }
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(get_config(path, platform).error(), "Is a directory (os error 21)");
}

TEST_F(ConfigStore, APathWithANulNamesNoFileRatherThanTheOneBeforeIt) {
  // The system would read the path only up to the NUL, which is another file.
  const auto shortened = dir.path() / "config.json";
  // The length 7 is needed: built from the bare literal, the string would end at the NUL. It
  // covers the NUL and the six characters of .other.
  const std::string path = shortened.string() + std::string("\0.other", 7);
  auto saved = save_config(path, sample_config(), platform);
  auto mapped = save_printer_mappings(path, nlohmann::json::object(), platform);
  EXPECT_FALSE(fs::exists(shortened));
  ASSERT_FALSE(saved);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(saved.error(), "Invalid argument (os error 22)");
  EXPECT_EQ(mapped.error(), "Invalid argument (os error 22)");

  // With a real file at the shortened name, a read that stops at the NUL would return its key
  // instead of the defaults.
  ASSERT_TRUE(save_config(shortened.string(), sample_config(), platform));
  const std::string before = read_file(shortened);
  auto config = get_config(path, platform);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->key, "");  // the defaults, not the file before the NUL
  EXPECT_FALSE(save_printer_mappings(path, nullptr, platform));
  EXPECT_EQ(read_file(shortened), before);
}

TEST_F(ConfigStore, ASaveRacingManyLoadsNeverYieldsAPartialRead) {
  auto path = path_in("config.json");
  auto small = sample_config();
  auto large = sample_config();
  nlohmann::json table = nlohmann::json::object();
  // The two configurations differ greatly in size, so a reader that caught a half-written file
  // would get something equal to neither.
  for (int i = 0; i < 2000; ++i)
    table["printer " + std::to_string(i)] = "local " + std::to_string(i);
  large.printer_mappings = table;
  // Saved before the readers start, as a read without a file could match neither configuration and
  // would count as bad.
  ASSERT_TRUE(save_config(path, small, platform));

  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        auto config = load_config(path, platform);
        if (!config || (*config != small && *config != large)) ++bad_reads;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(save_config(path, i % 2 ? small : large, platform));
  // The readers loop until this is set, so it must come before the joins.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
}

TEST_F(ConfigStore, TheDomainUrlComesFromTheEnvironmentOrTheEnvFile) {
  // rfind with start 0 is a prefix test; only the beginning of the message is pinned.
  EXPECT_EQ(get_environment_domain_url(platform).error().rfind(
                "DOMAIN_URL environment variable is required. ", 0),
            0u);

  write_file(dir.path() / "work" / ".env", "DOMAIN_URL=https://from.file\n");
  EXPECT_EQ(get_environment_domain_url(platform).value(), "https://from.file");

  // The .env file still holds a usable URL, so this shows that a variable that is not valid UTF-8
  // is an error and does not fall back to the file.
  ScopedEnv bad("DOMAIN_URL", "\xff\xfe");
  EXPECT_FALSE(get_environment_domain_url(platform));
}

}  // namespace
}  // namespace kestrovane::service
