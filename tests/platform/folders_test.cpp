#include "platform/folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace kestrovane::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A home of its own with the user's folder list in ~/.config/user-dirs.dirs.
class DownloadsFolder : public ::testing::Test {
 protected:
  void write_user_dirs(const std::string& download_dir) const {
    fs::create_directories(home() / ".config");
    std::ofstream(home() / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
        << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        << "XDG_DOWNLOAD_DIR=\"" << download_dir << "\"\n";
  }
  fs::path home() const { return dir_.path() / "u"; }

 private:
  TempDir dir_;
  ScopedEnv home_env_{"HOME", home().c_str()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", nullptr};
};

TEST_F(DownloadsFolder, IsTheUsersFolderUnlessItNamesTheHomeFolderOrNoAbsolutePath) {
  fs::create_directories(home());
  fs::create_directories(home().parent_path() / "elsewhere");
  const fs::path link_to_home = home().parent_path() / "link-to-home";
  fs::create_directory_symlink(home(), link_to_home);
  const fs::path fallback = home() / "Downloads";
  struct Case {
    std::string value;
    fs::path expected;
  };
  const Case cases[] = {
      // The home folder in any spelling: the folder is switched off.
      {"$HOME/", fallback},
      {"$HOME", fallback},
      {"$HOME//", fallback},
      {"$HOME/.", fallback},
      {"$HOME/Downloads/..", fallback},
      {home().string() + "/", fallback},
      {home().string(), fallback},
      {link_to_home.string() + "/", fallback},
      // The user's own folder.
      {"$HOME/Downloads", fallback},
      {"$HOME/Telechargements", home() / "Telechargements"},
      {"$HOME/Telechargements/", home() / "Telechargements"},
      {(home().parent_path() / "elsewhere").string(), home().parent_path() / "elsewhere"},
      // No absolute path.
      {"Downloads", fallback},
      {"$HOMEDownloads", fallback},
      {"", fallback},
  };
  for (const auto& c : cases) {
    write_user_dirs(c.value);
    EXPECT_EQ(downloads_folder(), std::optional(c.expected)) << '"' << c.value << '"';
  }
}

TEST_F(DownloadsFolder, WithoutAFolderListIsDownloadsInTheHomeFolder) {
  EXPECT_EQ(downloads_folder(), std::optional(home() / "Downloads"));
}

}  // namespace
}  // namespace kestrovane::platform
