/*
 * Runs the autostart commands against a service registered in a temporary home, a scripted service
 * and a null pointer. With a service, a command's result is followed to three places: the returned
 * JSON or error text, standard output and the activity log. Switching reports to all three, while
 * a state query stays out of the log even when it fails. The log outlives a single test, so the
 * fixture clears it on both sides, and a capture of standard output has to be closed before the
 * next one starts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/log.h"
#include "shell/autostart.h"
#include "support/temp_dir.h"

namespace kestrovane::shell {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// An autostart service whose answers the test sets.
class ScriptedAutostart : public platform::AutostartService {
 public:
  // Starts as success, because a default tl::expected<void> holds a value. Enabling and disabling
  // share it, so a test cannot make just one of them fail.
  tl::expected<void, std::string> outcome;
  tl::expected<bool, std::string> state = false;
  tl::expected<void, std::string> enable() override { return outcome; }
  tl::expected<void, std::string> disable() override { return outcome; }
  tl::expected<bool, std::string> is_enabled() override { return state; }
};

class AutostartCommands : public ::testing::Test {
 protected:
  void SetUp() override { common::reset_log_for_tests(); }
  void TearDown() override { common::reset_log_for_tests(); }

  // The log's messages without their time stamps.
  static std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    // Cuts after the first "] ", so the same characters later in a message would survive.
    for (const auto& line : common::latest_log_lines())
      out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }
};

TEST_F(AutostartCommands, RegisteredInATemporaryHomeSwitchesAndAnswers) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().c_str());
  // The entry is read back from .config under the temporary home. An inherited XDG_CONFIG_HOME
  // would send it elsewhere.
  ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  auto service = register_autostart("com.kestrovane.printer", "Kestrovane Printer");
  ASSERT_TRUE(service.has_value()) << service.error();

  ::testing::internal::CaptureStdout();
  // The order matters: each query reads the state left by the call before it, going from false to
  // true and back to false.
  EXPECT_EQ(is_autostart_enabled(service->get())->dump(), R"({"enabled":false,"success":true})");
  EXPECT_EQ(enable_autostart(service->get())->dump(),
            R"({"message":"Autostart enabled successfully","success":true})");
  EXPECT_EQ(is_autostart_enabled(service->get())->dump(), R"({"enabled":true,"success":true})");
  EXPECT_EQ(disable_autostart(service->get())->dump(),
            R"({"message":"Autostart disabled successfully","success":true})");
  EXPECT_EQ(is_autostart_enabled(service->get())->dump(), R"({"enabled":false,"success":true})");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Autostart enabled: false\n"
            "Autostart enabled successfully\n"
            "Autostart enabled: true\n"
            "Autostart disabled successfully\n"
            "Autostart enabled: false\n");
  // The state queries leave no trace in the activity log.
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"Autostart enabled successfully",
                                                      "Autostart disabled successfully"}));

  // The entry starts this very executable, hidden.
  const auto entry = home.path() / ".config/autostart/com.kestrovane.printer.desktop";
  ::testing::internal::CaptureStdout();
  // The entry is switched on again because the sequence above ended with it disabled. The capture
  // merely keeps the command's line out of the test's own output.
  ASSERT_TRUE(enable_autostart(service->get()).has_value());
  ::testing::internal::GetCapturedStdout();
  std::ifstream in(entry);
  // The extra parentheses keep this from being parsed as a function declaration. If the file is
  // missing, the text is empty and the searches below fail.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The line break in the pattern requires the flag to be the last thing on its line.
  EXPECT_NE(text.find(" --hidden\n"), std::string::npos) << text;
  // Only the file name is looked for, so the folder part may be written in another form.
  EXPECT_NE(text.find(platform::current_executable()->filename().string()), std::string::npos);
}

TEST_F(AutostartCommands, ServiceErrorsRejectTheCall) {
  ScriptedAutostart service;
  service.outcome = tl::make_unexpected(std::string("no access"));
  service.state = tl::make_unexpected(std::string("no access"));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(enable_autostart(&service).error(), "Failed to enable autostart: no access");
  EXPECT_EQ(disable_autostart(&service).error(), "Failed to disable autostart: no access");
  // The failed query prints its line like the other two, yet the log below holds two lines and not
  // three.
  EXPECT_EQ(is_autostart_enabled(&service).error(), "Failed to check autostart status: no access");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Failed to enable autostart: no access\n"
            "Failed to disable autostart: no access\n"
            "Failed to check autostart status: no access\n");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"Failed to enable autostart: no access",
                                                      "Failed to disable autostart: no access"}));
}

TEST_F(AutostartCommands, WithoutARegisteredServiceEachCommandFailsWithItsText) {
  ::testing::internal::CaptureStdout();
  // The commands run while this array is being filled, which is why the capture closes right after
  // it and before the checks.
  const std::pair<tl::expected<nlohmann::json, std::string>, const char*> cases[] = {
      {enable_autostart(nullptr), "Failed to enable autostart: "},
      {disable_autostart(nullptr), "Failed to disable autostart: "},
      {is_autostart_enabled(nullptr), "Failed to check autostart status: "},
  };
  ::testing::internal::GetCapturedStdout();
  for (const auto& [answer, prefix] : cases) {
    ASSERT_FALSE(answer.has_value()) << prefix;
    // A match at position 0 means that the error starts with the prefix. The size check then
    // demands a reason after it.
    EXPECT_EQ(answer.error().rfind(prefix, 0), 0u) << answer.error();
    EXPECT_GT(answer.error().size(), std::string(prefix).size());
  }
}

}  // namespace
}  // namespace kestrovane::shell
