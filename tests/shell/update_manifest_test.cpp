/*
 * Feeds manifest texts to read_update_info and checks the record it returns, the JSON that
 * to_json_value writes back and the exact wording of errors. The manifest helper wraps a downloads
 * and a checksums fragment in an otherwise complete document, so a test can vary one part and keep
 * the rest valid. Reading works on a string and returns either a value or an error text, so no
 * agent, file or network is involved. The tests share constants and no changing state, and can run
 * in any order.
 */
#include "shell/update_manifest.h"

#include <gtest/gtest.h>

namespace kestrovane::shell {
namespace {

// Tests below search this text for 13002342 and replace those eight characters, so the number must
// stay in it and keep that length.
constexpr const char* WINDOWS_DOWNLOAD =
    R"({"filename":"kv-setup.exe","size":"12.4 MB","sizeBytes":13002342,)"
    R"("url":"https://h/kv-setup.exe","platform":"windows","architecture":"x64",)"
    R"("version":"3.1.0","app":"kestrovane-printer"})";

// The fragments are pasted in as they are. Text passed as extra lands before "downloads" and must
// therefore end with its own comma.
std::string manifest(const std::string& downloads, const std::string& checksums,
                     const std::string& extra = "") {
  return R"({"app":"kestrovane-printer","version":"3.1.0","releaseDate":"2026-01-02",)" + extra +
         R"("downloads":)" + downloads + R"(,"checksums":)" + checksums + "}";
}

// The unknown field notes, nested values included, is skipped without an error and is gone from
// the output. Missing installers and checksums are written as explicit nulls.
TEST(UpdateManifest, ReadsAndWritesBackWithEveryFieldInSortedOrder) {
  auto info =
      read_update_info(manifest(std::string(R"({"windows":)") + WINDOWS_DOWNLOAD + "}",
                                R"({"windows":"abc"})", R"("notes":{"en":[1,{"x":null}]},)"));
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->release_date, "2026-01-02");
  ASSERT_TRUE(info->downloads.windows.has_value());
  EXPECT_EQ(info->downloads.windows->size_bytes, 13002342u);
  EXPECT_FALSE(info->downloads.macos.has_value());
  EXPECT_FALSE(info->checksums.macos.has_value());
  EXPECT_EQ(to_json_value(*info).dump(),
            R"({"app":"kestrovane-printer","checksums":{"macos":null,"windows":"abc"},)"
            R"("downloads":{"macos":null,"windows":{"app":"kestrovane-printer",)"
            R"("architecture":"x64","filename":"kv-setup.exe","platform":"windows",)"
            R"("size":"12.4 MB","sizeBytes":13002342,"url":"https://h/kv-setup.exe",)"
            R"("version":"3.1.0"}},"releaseDate":"2026-01-02","version":"3.1.0"})");
}

// The last form is positional, with macos first and windows second.
TEST(UpdateManifest, AbsentAndNullInstallersAreTheSame) {
  for (const char* downloads :
       {"{}", R"({"windows":null})", R"({"macos":null,"windows":null})", "[null,null]"}) {
    auto info = read_update_info(manifest(downloads, "{}"));
    ASSERT_TRUE(info.has_value()) << downloads << ": " << info.error();
    EXPECT_FALSE(info->downloads.windows.has_value()) << downloads;
    EXPECT_EQ(to_json_value(info->downloads).dump(), R"({"macos":null,"windows":null})");
  }
}

// Structures may also come as arrays with their fields in a fixed order: app, version, release
// date, downloads, checksums. In the inner arrays the second place belongs to windows.
TEST(UpdateManifest, ReadsTheArrayForm) {
  auto info = read_update_info(std::string(R"(["a","3.0.3","d",[null,)") + WINDOWS_DOWNLOAD +
                               R"(],[null,"sum"]])");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->version, "3.0.3");
  EXPECT_EQ(info->downloads.windows->url, "https://h/kv-setup.exe");
  EXPECT_EQ(info->checksums.windows, "sum");
}

// Covers both ends of the range, 0 and 2^64-1. The result is compared as text, so a value rounded
// on its way through a floating point number would be noticed.
TEST(UpdateManifest, SizeBytesTakesEveryWholeNumberOf64Bits) {
  for (const char* size : {"0", "18446744073709551615"}) {
    std::string download = WINDOWS_DOWNLOAD;
    download.replace(download.find("13002342"), 8, size);
    auto info = read_update_info(manifest(R"({"windows":)" + download + "}", "{}"));
    ASSERT_TRUE(info.has_value()) << size << ": " << info.error();
    EXPECT_EQ(std::to_string(info->downloads.windows->size_bytes), size);
  }
}

// Positions point at the last character read. In {"app":"a","app":"b"} the second key's closing
// quote is character 16, hence column 16; in {"app":null} the null ends at column 11. Lines count
// from 1, and an empty text gives column 0.
TEST(UpdateManifest, ReadingErrorsSayWhatAndWhere) {
  auto with_size = [](const char* size) {
    std::string download = WINDOWS_DOWNLOAD;
    download.replace(download.find("13002342"), 8, size);
    return manifest(R"({"windows":)" + download + "}", "{}");
  };
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"app":"a","version":"1.0.0","releaseDate":"d","downloads":{}})",
       "missing field `checksums` at line 1 column 62"},
      {R"({"app":"a","version":"1.0.0","downloads":{}})",
       "missing field `releaseDate` at line 1 column 44"},
      {R"({"app":"a","app":"b"})", "duplicate field `app` at line 1 column 16"},
      {manifest("{}", "{}") + " {}", "trailing characters at line 1 column 105"},
      {R"(["a","1.0.0","d",{}])",
       "invalid length 4, expected struct UpdateInfo with 5 elements at line 1 column 20"},
      {R"(["a","1.0.0","d",{},{},1])", "trailing characters at line 1 column 24"},
      {R"({"app":"a","version":"1.0.0","releaseDate":"d","downloads":5})",
       "invalid type: integer `5`, expected struct UpdateDownloads at line 1 column 60"},
      {R"({"app":null})", "invalid type: null, expected a string at line 1 column 11"},
      {"\n\"x\"", "invalid type: string \"x\", expected struct UpdateInfo at line 2 column 3"},
  };
  for (const auto& c : cases) {
    auto info = read_update_info(c.text);
    ASSERT_FALSE(info.has_value()) << c.text;
    EXPECT_EQ(info.error(), c.error) << c.text;
  }
  // sizeBytes other than a whole number from 0 to 2^64-1.
  const std::pair<const char*, const char*> sizes[] = {
      {R"("13002342")", "invalid type: string \"13002342\", expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"null", "invalid type: null, expected u64"},
  };
  // A number one above the largest 64-bit value is read as floating point and refused for its
  // type, while -1 stays an integer and is refused for its value.
  for (const auto& [size, error] : sizes) {
    auto info = read_update_info(with_size(size));
    ASSERT_FALSE(info.has_value()) << size;
    // The position is cut off because it depends on the length of the surrounding manifest, not on
    // the rule being checked.
    EXPECT_EQ(info.error().substr(0, info.error().find(" at line")), error) << size;
  }
}

}  // namespace
}  // namespace kestrovane::shell
