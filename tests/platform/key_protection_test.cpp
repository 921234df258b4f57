#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "platform/linux/secretbox_key_protection.h"
#include "support/temp_dir.h"

namespace kestrovane::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(SecretboxKeyProtection, RoundTripsAndMakesAPrivateKeyFileOnFirstProtect) {
  TempDir dir;
  auto key_file = dir.path() / "data" / "kestrovane-printer" / "protection.key";
  SecretboxKeyProtection protection(key_file);

  const std::string plains[] = {"", "sk_live_0123456789", "ключ ✅", std::string(5000, 'k')};
  for (const auto& plain : plains) {
    auto sealed = protection.protect(plain);
    ASSERT_TRUE(sealed) << sealed.error();
    if (!plain.empty()) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    EXPECT_EQ(protection.unprotect(*sealed).value(), plain);
  }
  EXPECT_EQ(fs::file_size(key_file), 32u);
  EXPECT_EQ(testing::file_mode(key_file), 0600u);
  EXPECT_EQ(testing::file_mode(key_file.parent_path()), 0700u);
  // A fresh nonce every time: equal keys must not give equal files.
  EXPECT_NE(protection.protect("same").value(), protection.protect("same").value());
}

TEST(SecretboxKeyProtection, RefusesWhatThisUserDidNotProtect) {
  TempDir dir;
  SecretboxKeyProtection mine(dir.path() / "mine.key");
  SecretboxKeyProtection other(dir.path() / "other.key");
  std::string sealed = mine.protect("secret").value();

  std::string tampered = sealed;
  tampered.back() ^= 1;
  struct Case {
    const char* name;
    const SecretboxKeyProtection& protection;
    std::string bytes;
  };
  const Case cases[] = {
      {"another user's key", other, sealed},
      {"tampered", mine, tampered},
      {"too short", mine, sealed.substr(0, 39)},
      {"plain text", mine, "sk_live_0123456789abcdef0123456789abcdef0123"},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.protection.unprotect(c.bytes)) << c.name;
}

TEST(SecretboxKeyProtection, UnprotectWithoutAKeyFileFailsAndMakesNone) {
  TempDir dir;
  SecretboxKeyProtection protection(dir.path() / "k" / "protection.key");
  EXPECT_FALSE(protection.unprotect(std::string(64, 'x')));
  EXPECT_FALSE(fs::exists(dir.path() / "k"));
}

TEST(SecretboxKeyProtection, ADamagedKeyFileOrNoDataFolderFailsWithAText) {
  TempDir dir;
  std::ofstream(dir.path() / "short.key") << "too short";
  auto sealed = SecretboxKeyProtection(dir.path() / "short.key").protect("k");
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().find("damaged"), std::string::npos) << sealed.error();
  // The damaged key is not replaced: keys protected under it would be lost.
  EXPECT_EQ(fs::file_size(dir.path() / "short.key"), 9u);

  auto nowhere = SecretboxKeyProtection(std::nullopt).protect("k");
  ASSERT_FALSE(nowhere);
  EXPECT_FALSE(nowhere.error().empty());
}

TEST(SecretboxKeyProtection, ProcessesStartingAtOnceAgreeOnOneKey) {
  TempDir dir;
  auto key_file = dir.path() / "protection.key";
  std::vector<std::string> sealed(16);
  std::vector<std::thread> threads;
  for (auto& out : sealed) {
    threads.emplace_back([&out, &key_file] {
      out = SecretboxKeyProtection(key_file).protect("shared").value_or("failed");
    });
  }
  for (auto& thread : threads) thread.join();
  SecretboxKeyProtection protection(key_file);
  for (const auto& bytes : sealed) EXPECT_EQ(protection.unprotect(bytes).value_or("?"), "shared");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DefaultProtectionKeyFile, LivesInTheUsersDataFolder) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(default_protection_key_file(),
              fs::path("/data/home/kestrovane-printer/protection.key"));
  }
  ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  {
    ScopedEnv home("HOME", "/home/cook");
    EXPECT_EQ(default_protection_key_file(),
              fs::path("/home/cook/.local/share/kestrovane-printer/protection.key"));
  }
  ScopedEnv home("HOME", nullptr);
  EXPECT_EQ(default_protection_key_file(), std::nullopt);
}

TEST(UserKeyProtection, FollowsTheDataFolderOfTheMoment) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
  auto sealed = user_key_protection().protect("k");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(fs::exists(dir.path() / "kestrovane-printer" / "protection.key"));
  EXPECT_EQ(user_key_protection().unprotect(*sealed).value(), "k");
}

}  // namespace
}  // namespace kestrovane::platform
