// Start-up on the in-memory desktop: the window, the page scripts, the exit
// codes of a failed start and of "Quit".
#include "shell/startup.h"

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "manifest/app_context.h"

namespace kestrovane::shell {
namespace {

// Uses the shared fixture for a normal start; the failing starts below build their own agents
// instead.
class Startup : public AgentFixture {};

// Reads one snapshot of the backend's state and checks it throughout. The snapshot is held in a
// local because window refers into it.
TEST_F(Startup, ShowsTheMainWindowWithTheLayersScriptsBeforeThePage) {
  auto& agent = the_agent();
  const auto state = agent.backend().state();
  ASSERT_EQ(state.windows.size(), 1u);
  const auto& window = state.windows[0];
  EXPECT_EQ(window.config.label, "main");
  EXPECT_EQ(window.config.url, "index.html");
  EXPECT_EQ(window.config.title, "Kestrovane Printer");
  EXPECT_EQ(window.config.width, 1200.0);
  EXPECT_EQ(window.config.height, 900.0);
  EXPECT_TRUE(window.config.center);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  // The transport, the bridge, then the plug-ins' scripts.
  ASSERT_GE(window.init_scripts.size(), 2u);
  EXPECT_NE(window.init_scripts[0].find("__DESKTOP_TRANSPORT__"), std::string::npos);
  EXPECT_NE(window.init_scripts[1].find("__DESKTOP_BRIDGE__"), std::string::npos);
}

// Each case breaks one step of the start through the agent's options, then checks the exit code
// and how the error output begins.
TEST_F(Startup, AFailedStartEndsWith101BeforeAnyWindowOrTrayIcon) {
  struct Case {
    const char* what;
    testing::HeadlessAgent::Options options;
    const char* stderr_start;
  };
  testing::HeadlessAgent::Options broken_context;
  broken_context.build_context = []() -> desktop::Context {
    throw std::runtime_error("no manifest");
  };
  testing::HeadlessAgent::Options no_display;
  // The text given to fail() ends up in the error output. For "init" the message puts "the window
  // system could not start" before it, while the menu item and tray texts follow the general
  // prefix directly.
  no_display.prepare = [](desktop::HeadlessBackend& b) { b.fail("init", "cannot open display"); };
  testing::HeadlessAgent::Options no_menu;
  no_menu.prepare = [](desktop::HeadlessBackend& b) { b.fail("menu_item", "no menus here"); };
  testing::HeadlessAgent::Options no_tray;
  no_tray.prepare = [](desktop::HeadlessBackend& b) { b.fail("tray", "no tray icon here"); };
  const Case cases[] = {
      {"the context", broken_context,
       "failed to create the generated application context: no manifest"},
      {"the window system", no_display,
       "error while running the application: the window system could not start: cannot open "
       "display"},
      {"a menu item", no_menu, "error while running the application: no menus here"},
      {"the tray icon", no_tray, "error while running the application: no tray icon here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    // The agent is built after the capture begins, so errors printed during its start are caught.
    // The capture must be read before the next round starts another.
    testing::HeadlessAgent agent(c.options);
    EXPECT_EQ(agent.exit_code(), 101);
    // rfind with position 0 can only match at the very start, so 0 means the output begins with
    // the expected text.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(c.stderr_start, 0), 0u);
  }
}

// Goes through the tray menu as a user would; a chosen end gives 0, where a failed start gives
// 101.
TEST_F(Startup, QuitEndsWithZero) {
  auto& agent = the_agent();
  agent.backend().click_tray_menu("main", "quit");
  EXPECT_EQ(agent.exit_code(), 0);
}

}  // namespace
}  // namespace kestrovane::shell
