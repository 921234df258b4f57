// The agent's own program, started as a restaurant's desktop starts it: on a
// private X server with an XEmbed tray, in a fresh home. It shows its window
// with the settings page, the page's calls reach the core and are answered,
// and the tray's "Quit" ends it with exit code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "agent_window_support.h"
#include "window_test_main.h"

namespace kestrovane::testing {
namespace {

using namespace std::chrono_literals;

// The window the agent's manifest asks for.
constexpr int WINDOW_WIDTH = 1200;
constexpr int WINDOW_HEIGHT = 900;

TEST(AgentSmoke, StartsShowsThePageAnswersItsCallsAndQuitsFromTheTray) {
  if (!no_display_reason().empty()) GTEST_SKIP() << no_display_reason();
  PrivateDesktopHome home;
  auto tray = XembedTray::start();
  if (!tray) GTEST_SKIP() << "no XEmbed tray for the agent's icon: " << tray.error();

  auto started = AgentProcess::start(KV_AGENT_PROGRAM, {}, home.path());
  ASSERT_TRUE(started) << started.error();
  AgentProcess& agent = **started;
  const auto details = [&] { return agent.transcript(); };

  // It starts, and its main window comes up at the size it asks for.
  const auto window = wait_for_main_window(agent.pid(), WINDOW_WIDTH, WINDOW_HEIGHT, 20s);
  ASSERT_TRUE(window) << "no window of " << WINDOW_WIDTH << "x" << WINDOW_HEIGHT << details();

  // The page's load sequence waits for each reply before its next call, and
  // the autostart query comes after the configuration, version and update
  // calls: its line on standard output shows that the page runs in the
  // window, that its calls reach the core and that the replies reach the
  // page.
  ASSERT_TRUE(agent.wait_for_output("Autostart enabled: false\n", 20s))
      << "the page's autostart query did not reach the core" << details();

  // The window shows the page.
  auto shot = settled_picture(*window, 10s);
  ASSERT_TRUE(shot) << "the window shows no page" << details();
  EXPECT_GE(shot->distinct_colours(), 200);
  EXPECT_LT(shot->most_common_colour_share(), 0.9);
  const auto picture = beside_this_program("agent_smoke_window.png");
  EXPECT_TRUE(shot->save_png(picture));
  std::printf("screenshot of the agent's window: %s\n", picture.c_str());

  // The tray's menu: its last item is "Quit" (Up from an unselected menu
  // selects the last item).
  auto icon = tray.value()->icon_of(agent.pid(), 10s);
  ASSERT_TRUE(icon) << "the agent's icon is not in the tray" << details();
  ASSERT_TRUE(tray.value()->open_menu_and_press(agent.pid(), *icon, {"Up", "Return"}))
      << "the tray icon's menu did not open" << details();
  ASSERT_TRUE(agent.wait_for_output("Quit menu item clicked\n", 10s)) << details();
  EXPECT_EQ(agent.wait_for_exit(10s), std::optional<int>(0)) << details();
}

}  // namespace
}  // namespace kestrovane::testing

int main(int argc, char** argv) {
  return kestrovane::testing::run_tests_on_a_private_display(argc, argv);
}
