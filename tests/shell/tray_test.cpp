// The tray icon, its menu and handlers, the polling status on the tray and
// the window commands, on the in-memory desktop.
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent_fixture.h"
#include "manifest/app_context.h"
#include "shell/startup.h"

namespace kestrovane::shell {
namespace {

using desktop::HeadlessBackend;
using desktop::MenuItem;
using desktop::MouseButton;
using desktop::MouseButtonState;
using desktop::TrayIconEvent;
using nlohmann::json;

// The helpers ask the backend for its state anew on each call, so a check after an action sees the
// current window and menu, not an earlier snapshot.
class Tray : public AgentFixture {
 protected:
  HeadlessBackend::State state() { return the_agent().backend().state(); }
  std::vector<MenuItem> menu() { return state().trays.at(0).menu->items; }
  bool visible() { return state().windows.at(0).visible; }

  // Waits for the window to reach `shown` (and, when shown, the focus); a
  // tray show runs as a task.
  bool wait_visible(bool shown) {
    // Tries 400 times, 5 ms apart, so about 2 seconds at most, and returns as soon as the state
    // fits.
    for (int i = 0; i < 400; ++i) {
      // The emptiness test must come first, since visible() uses at(0), which throws when there is
      // no window. Focus is asked for only when showing; a hidden window passes with or without
      // it.
      if (!state().windows.empty() && visible() == shown && (!shown || state().windows[0].focused))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Runs `action` on the loop thread and answers what it printed.
  std::string printed(const std::function<void()>& action) {
    ::testing::internal::CaptureStdout();
    action();
    the_agent().backend().run_on_loop([] {});  // what was handed to the loop has run
    return ::testing::internal::GetCapturedStdout();
  }
  // Leaves kind at its default, which the tray handler treats as a click. Tests that need another
  // kind set it on the returned event.
  static TrayIconEvent click(MouseButton button, MouseButtonState state) {
    TrayIconEvent event;
    event.tray_id = "main";
    event.button = button;
    event.button_state = state;
    return event;
  }
};

// Reduces each menu item to id, text and enabled flag, so that a whole menu can be compared with
// == in one step, order included.
std::vector<std::tuple<std::string, std::string, bool>> items_of(
    const std::vector<MenuItem>& items) {
  std::vector<std::tuple<std::string, std::string, bool>> out;
  for (const auto& item : items) out.emplace_back(item.id, item.text, item.enabled);
  return out;
}

// The icon's size fits its dimensions: 16 by 16 pixels at four bytes each is 1024 bytes. Version
// and status are disabled because they only inform; they sit at indexes 2 and 3, which later tests
// rely on.
TEST_F(Tray, StartsWithTheSixItemsTheIconAndTheProductNameAsTooltip) {
  const auto tray = state().trays.at(0);
  EXPECT_EQ(tray.tooltip, "Kestrovane Printer");
  EXPECT_EQ(tray.icon_width, 16u);
  EXPECT_EQ(tray.icon_height, 16u);
  EXPECT_EQ(tray.icon_bytes, 1024u);
  EXPECT_TRUE(tray.show_menu_on_left_click);
  const std::vector<std::tuple<std::string, std::string, bool>> expected = {
      {"show", "Show Window", true},         {"hide", "Hide Window", true},
      {"version", "Version: 3.0.2", false},  {"status", "Status: Polling Inactive", false},
      {"update", "Check for Updates", true}, {"quit", "Quit", true},
  };
  EXPECT_EQ(items_of(menu()), expected);
}

// Setting the flag and refreshing the menu are separate commands, so the text lags behind until
// update_tray_status runs.
TEST_F(Tray, StatusItemFollowsThePollingFlagOnlyWhenTheTrayIsUpdated) {
  auto& agent = the_agent();
  struct Step {
    const char* command;
    json args;
    const char* status_after;
  };
  // After the first step the flag is true but the text still says Inactive; the second step brings
  // Active. The third sets the flag to false while Active stays, and the fourth catches up.
  const Step steps[] = {
      {"set_polling_status", {{"isActive", true}}, "Status: Polling Inactive"},
      {"update_tray_status", json::object(), "Status: Polling Active"},
      {"set_polling_status", {{"isActive", false}}, "Status: Polling Active"},
      {"update_tray_status", json::object(), "Status: Polling Inactive"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command + (" " + step.args.dump()));
    auto answer = agent.invoke(step.command, step.args);
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.payload.is_null());
    const auto items = menu();
    EXPECT_EQ(items.at(3).text, step.status_after);
    EXPECT_FALSE(items.at(3).enabled);
    EXPECT_EQ(items.at(2).text, "Version: 3.0.2");
    EXPECT_FALSE(items.at(2).enabled);
  }
}

// Covers two kinds of failure: one that the backend reports as an error, and one that it throws
// while the tray is being changed.
TEST_F(Tray, UpdateTrayStatusRefusesAMenuThatCannotBeMadeAndIgnoresAMissingIcon) {
  auto& agent = the_agent();
  // The failure stays switched on until the same name is passed with std::nullopt, as is done
  // below before the next part.
  agent.backend().fail("menu_item", "menu items need the main thread");
  auto refused = agent.invoke("update_tray_status");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "menu items need the main thread");
  agent.backend().fail("menu_item", std::nullopt);

  // A failure that escapes while the slot's lock is held breaks the slot for
  // good: later updates answer null and change nothing.
  ASSERT_TRUE(agent.invoke("set_polling_status", {{"isActive", true}}).ok);
  // With throws set, the failure arrives as an exception. The page then gets a text that names the
  // command, where the reported menu failure above was passed on word for word.
  agent.backend().fail("tray", "the toolkit broke", /*throws=*/true);
  auto failed = agent.invoke("update_tray_status");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.payload, "command update_tray_status failed unexpectedly: the toolkit broke");
  agent.backend().fail("tray", std::nullopt);
  auto answered = agent.invoke("update_tray_status");
  EXPECT_TRUE(answered.ok);
  EXPECT_TRUE(answered.payload.is_null());
  // The polling flag has been true since the call above, so a working update would have shown
  // "Status: Polling Active". The old text proves that this update was skipped although its answer
  // was a success.
  EXPECT_EQ(menu().at(3).text, "Status: Polling Inactive") << "a broken slot changes nothing";
}

// The window must be hidden before the second click is sent, because each toggle depends on the
// current state; hence the wait between the two.
TEST_F(Tray, ALeftClickReleaseTogglesTheWindowAndOtherEventsOnlyPrint) {
  auto& backend = the_agent().backend();
  ASSERT_TRUE(visible());
  EXPECT_EQ(
      printed([&] { backend.send_tray_event(click(MouseButton::LEFT, MouseButtonState::UP)); }),
      "Tray icon clicked - toggling window\n");
  EXPECT_TRUE(wait_visible(false));
  backend.send_tray_event(click(MouseButton::LEFT, MouseButtonState::UP));
  EXPECT_TRUE(wait_visible(true));
  EXPECT_TRUE(state().windows.at(0).focused);

  // Both events keep the left button and the released state, so their kind is all that sets them
  // apart from the click that toggles.
  TrayIconEvent double_click = click(MouseButton::LEFT, MouseButtonState::UP);
  double_click.kind = TrayIconEvent::Kind::DOUBLE_CLICK;
  TrayIconEvent moved = double_click;
  moved.kind = TrayIconEvent::Kind::MOVE;
  for (const TrayIconEvent& event :
       {click(MouseButton::LEFT, MouseButtonState::DOWN),
        click(MouseButton::RIGHT, MouseButtonState::UP), double_click, moved}) {
    const std::string out = printed([&] { backend.send_tray_event(event); });
    // The window was left visible by the second click, so a stray toggle by one of these events
    // would show up as a hidden window.
    EXPECT_EQ(out, "Unhandled tray event: " + desktop::describe(event) + "\n");
    EXPECT_TRUE(visible());
  }
}

// Hiding takes effect by the time the loop has run, so it is checked at once; showing from the
// menu runs as a task and has to be waited for.
TEST_F(Tray, MenuItemsShowHideAskForAnUpdateCheckAndQuit) {
  auto& agent = the_agent();
  auto& backend = agent.backend();
  ASSERT_TRUE(agent.listen("check-for-updates").ok);

  EXPECT_EQ(printed([&] { backend.click_tray_menu("main", "hide"); }), "Hide menu item clicked\n");
  EXPECT_FALSE(visible());
  backend.click_tray_menu("main", "show");
  EXPECT_TRUE(wait_visible(true));

  // Hides the window again so that the update item's own showing of it can be seen.
  printed([&] { backend.click_tray_menu("main", "hide"); });
  EXPECT_EQ(printed([&] { backend.click_tray_menu("main", "update"); }),
            "Update menu item clicked\n");
  EXPECT_TRUE(visible());
  EXPECT_TRUE(state().windows.at(0).focused);
  const auto events = agent.events();
  // The page has been listening since before the first click, so a count of one also shows that
  // hide and show sent no such event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "check-for-updates");
  EXPECT_TRUE(events[0]["payload"].is_null());

  // Disabled items never reach the handler; the toolkit does not deliver them.
  EXPECT_EQ(printed([&] { backend.click_tray_menu("main", "version"); }), "");

  // Comes last because the agent ends with it.
  EXPECT_EQ(printed([&] { backend.click_tray_menu("main", "quit"); }), "Quit menu item clicked\n");
  EXPECT_EQ(agent.exit_code(), 0);
}

// Results are compared as whole objects, so an extra member would fail the test.
TEST_F(Tray, WindowCommandsAnswerTheirResultsAndLogTheirFirstLine) {
  auto& agent = the_agent();
  for (int round = 0; round < 2; ++round) {  // also when the window already is in that state
    auto hidden = agent.invoke("minimize_to_tray");
    EXPECT_EQ(hidden.payload, json({{"message", "Application hidden to tray"}, {"success", true}}));
    EXPECT_FALSE(visible());
  }
  auto shown = agent.invoke("show_from_tray");
  EXPECT_EQ(shown.payload, json({{"message", "Application shown from tray"}, {"success", true}}));
  EXPECT_TRUE(visible());
  EXPECT_TRUE(state().windows.at(0).focused);
  const auto logs = agent.invoke("get_latest_logs").payload;
  // Two hides and one show give three lines: the repeated hide is logged although it changed
  // nothing. ends_with is used because each line begins with a prefix that closes with a bracket.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_TRUE(logs[0].get<std::string>().ends_with("] Hiding application to tray"));
  EXPECT_TRUE(logs[2].get<std::string>().ends_with("] Showing application from tray"));
}

// Having no window is no error for these commands: they print that none was found and still report
// success.
TEST_F(Tray, WithoutAWindowTheWindowCommandsStillSucceed) {
  testing::HeadlessAgent::Options options;
  options.build_context = [] {
    desktop::Context context = manifest::build_app_context();
    // Starts from the real context and removes two things: the windows, and the product name,
    // which makes the tooltip fall back to "Printer App".
    context.config.app.windows.clear();
    context.config.product_name.reset();
    return context;
  };
  // The options go in with this first call; state() below reaches the same agent through
  // the_agent() without them.
  auto& agent = the_agent(options);
  EXPECT_EQ(state().trays.at(0).tooltip, "Printer App");
  // Without a window there is no page either: the bodies are called as the
  // tray's show task calls them.
  ::testing::internal::CaptureStdout();
  auto shown = show_from_tray(*agent.app());
  auto hidden = minimize_to_tray(*agent.app());
  agent.backend().send_tray_event(click(MouseButton::LEFT, MouseButtonState::UP));
  // An empty function is passed through the loop so that work handed over by the click has run
  // before the capture is read.
  agent.backend().run_on_loop([] {});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(shown["success"]);
  EXPECT_TRUE(hidden["success"]);
  // Each body prints two lines, but the click prints just its own: with no window to toggle, it
  // adds no message.
  EXPECT_EQ(out,
            "Showing application from tray\nNo window found to show\n"
            "Hiding application to tray\nNo window found to hide\n"
            "Tray icon clicked - toggling window\n");
}

}  // namespace
}  // namespace kestrovane::shell
