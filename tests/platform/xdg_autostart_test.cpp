/*
 * Checks autostart through a desktop entry file, from the quoting of its Exec line to the life of
 * the file itself. The fixture points HOME at a temporary folder, so the service writes there and
 * not into the real user's settings. Tests enable, query and disable through the service, then
 * read or overwrite the entry directly to see what the service makes of it. Expected failures are
 * compared by their system error texts.
 */
#include "platform/linux/xdg_autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace kestrovane::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Quoting happens in two layers, first for the argument and then for the file's strings. A double
// quote becomes \" and then \\", while a tab or line feed is handled by the second layer alone.
// Percent signs are doubled but do not by themselves call for quotes, and an empty argument is
// written as "" so that it is not lost.
TEST(DesktopEntryExec, QuotesArgumentsByTheEntryRules) {
  struct Case {
    std::vector<std::string> argv;
    const char* expected;
  };
  const Case cases[] = {
      {{"/opt/kv/kestrovane-printer", "--hidden"}, "/opt/kv/kestrovane-printer --hidden"},
      {{"/home/a b/app", "--hidden"}, R"("/home/a b/app" --hidden)"},
      {{"/x/100%/app"}, "/x/100%%/app"},
      {{"/x/50% off/app"}, R"("/x/50%% off/app")"},
      {{R"(/x/say"hi"/app)"}, R"("/x/say\\"hi\\"/app")"},
      {{"/x/$HOME/`a`/app"}, R"("/x/\\$HOME/\\`a\\`/app")"},
      // One backslash in the path: escaped by the quoting, then again by the
      // file's string escapes.
      {{R"(/x/back\slash)"}, R"("/x/back\\\\slash")"},
      {{"/x/it's/app"}, R"("/x/it's/app")"},
      {{"/x/tab\there"}, "\"/x/tab\\there\""},
      {{"/x/new\nline"}, "\"/x/new\\nline\""},
      {{"/x/a;b|c&d<e>f~g*h?i#j(k)"}, R"x("/x/a;b|c&d<e>f~g*h?i#j(k)")x"},
      {{"/x/ü/app", ""}, R"(/x/ü/app "")"},
  };
  for (const auto& c : cases) {
    auto exec = desktop_entry_exec(c.argv);
    ASSERT_TRUE(exec.has_value()) << c.argv[0];
    EXPECT_EQ(*exec, c.expected) << c.argv[0];
  }
  // The string is joined from two parts because \x01 followed directly by b would be read as one
  // longer hex escape. This control character makes the whole command fail.
  EXPECT_FALSE(desktop_entry_exec({std::string("/x/a\x01") + "b"}).has_value());
}

// Member order matters: home_ must exist before the variables and the entry path that are built
// from it. With XDG_CONFIG_HOME given as null, the entry is expected below HOME in .config.
class XdgAutostartTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", nullptr};
  std::filesystem::path entry_file_ =
      home_.path() / ".config" / "autostart" / "com.kestrovane.printer.desktop";

  std::unique_ptr<AutostartService> service() {
    // The space in the program path forces quotes in the Exec line, which the first test checks.
    auto made = make_autostart_service({"com.kestrovane.printer",
                                        "Kestrovane Printer",
                                        "/opt/kestrovane/printer app",
                                        {"--hidden"}});
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  static std::string read(const std::filesystem::path& p) {
    // A file that cannot be opened reads as empty text, so a missing entry fails the comparison
    // without a separate check.
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(XdgAutostartTest, EnableQueryDisable) {
  auto autostart = service();
  // The answer is compared as a whole, so an error would not pass for false.
  EXPECT_EQ(autostart->is_enabled(), false);
  // Removing what is not there is no failure.
  EXPECT_TRUE(autostart->disable().has_value());

  ASSERT_TRUE(autostart->enable().has_value());
  EXPECT_EQ(autostart->is_enabled(), true);
  EXPECT_EQ(read(entry_file_),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Kestrovane Printer\n"
            "Exec=\"/opt/kestrovane/printer app\" --hidden\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Enabling again replaces the entry and leaves nothing else behind.
  ASSERT_TRUE(autostart->enable().has_value());
  // Exactly one file may be left in the folder; a temporary file or a second entry would raise the
  // count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry_file_.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  ASSERT_TRUE(autostart->disable().has_value());
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_FALSE(std::filesystem::exists(entry_file_));
}

TEST_F(XdgAutostartTest, EntrySwitchedOffInPlaceCountsAsDisabledUntilEnabledAgain) {
  std::filesystem::create_directories(entry_file_.parent_path());
  // Two different keys can switch an entry off, and the second is written with spaces around the
  // equals sign, which must not matter.
  const char* switched_off[] = {
      "[Desktop Entry]\nExec=x\nHidden=true\n",
      "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled = false\n",
  };
  auto autostart = service();
  for (const char* text : switched_off) {
    // The stream is a temporary, so it is closed and its text written out before the query reads
    // the file.
    std::ofstream(entry_file_) << text;
    EXPECT_EQ(autostart->is_enabled(), false) << text;
  }
  // The same keys in another group say nothing about the entry.
  std::ofstream(entry_file_) << "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n";
  EXPECT_EQ(autostart->is_enabled(), true);

  std::ofstream(entry_file_) << switched_off[0];
  // Enabling has to rewrite an entry that exists, since finding the file in place would leave
  // Hidden=true in force.
  ASSERT_TRUE(autostart->enable().has_value());
  EXPECT_EQ(autostart->is_enabled(), true);
}

TEST_F(XdgAutostartTest, FollowsXdgConfigHome) {
  TempDir config;
  // Set before the service is made, and it takes precedence over HOME: the entry appears here and
  // not in the fixture's usual place.
  ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
  auto autostart = service();
  ASSERT_TRUE(autostart->enable().has_value());
  EXPECT_TRUE(std::filesystem::exists(config.path() / "autostart/com.kestrovane.printer.desktop"));
  EXPECT_FALSE(std::filesystem::exists(entry_file_));
}

TEST_F(XdgAutostartTest, FailuresAreOsTexts) {
  // A file where the autostart folder should be.
  std::filesystem::create_directories(home_.path() / ".config");
  std::ofstream(home_.path() / ".config" / "autostart") << "not a folder";
  auto autostart = service();
  auto enabled = autostart->enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_NE(enabled.error().find("(os error "), std::string::npos) << enabled.error();
  auto state = autostart->is_enabled();
  ASSERT_FALSE(state.has_value());
  // A missing entry means disabled, as the first test shows, but a path that runs through a plain
  // file is reported as an error. Code 20 is ENOTDIR on Linux.
  EXPECT_EQ(state.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace kestrovane::platform
