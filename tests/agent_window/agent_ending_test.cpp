// However the agent ends, its tray picture and the picture's folder go with
// it: the tray's "Quit", closing the window and SIGTERM; and a start removes
// what a crashed run left. Without an XEmbed tray the icon is an indicator,
// which shows a picture file from that folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_window_support.h"
#include "desktop/gtk/gtk_backend.h"
#include "shell/startup.h"
#include "support/temp_dir.h"
#include "window_test_main.h"

namespace kestrovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::gtk::GtkBackend;

// The tray folders of the agent's program with process `pid` in `temp`.
std::vector<fs::path> tray_folders_of(const fs::path& temp, pid_t pid) {
  std::vector<fs::path> found;
  const std::string prefix = "kestrovane-printer-tray-" + std::to_string(pid) + "-";
  for (const auto& entry : fs::directory_iterator(temp))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  return found;
}

bool holds_a_picture(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".png") return true;
  return false;
}

// The one tray folder of the process `pid` once it holds the icon's picture.
std::optional<fs::path> wait_for_tray_folder(const fs::path& temp, pid_t pid) {
  std::vector<fs::path> found;
  if (!wait_until(
          [&] {
            found = tray_folders_of(temp, pid);
            return found.size() == 1 && holds_a_picture(found[0]);
          },
          20s))
    return std::nullopt;
  return found[0];
}

TEST(AgentEnding, ACrashedRunsFolderGoesWithTheNextStartAndSigtermTakesItsOwn) {
  if (!no_display_reason().empty()) GTEST_SKIP() << no_display_reason();
  PrivateDesktopHome home;
  TempDir temp;
  ScopedEnv temp_env("TMPDIR", temp.path().c_str());

  auto crashed = AgentProcess::start(KV_AGENT_PROGRAM, {}, home.path());
  ASSERT_TRUE(crashed) << crashed.error();
  const pid_t crashed_pid = (*crashed)->pid();
  const auto left = wait_for_tray_folder(temp.path(), crashed_pid);
  ASSERT_TRUE(left) << "no tray folder with a picture" << (*crashed)->errors();
  kill(-crashed_pid, SIGKILL);
  ASSERT_EQ((*crashed)->wait_for_exit(10s), std::optional<int>(128 + SIGKILL));
  ASSERT_TRUE(fs::exists(*left)) << "a killed run leaves its folder";

  auto next = AgentProcess::start(KV_AGENT_PROGRAM, {}, home.path());
  ASSERT_TRUE(next) << next.error();
  const pid_t next_pid = (*next)->pid();
  const auto own = wait_for_tray_folder(temp.path(), next_pid);
  ASSERT_TRUE(own) << (*next)->errors();
  EXPECT_FALSE(fs::exists(*left)) << "the start removed the crashed run's folder";

  kill(next_pid, SIGTERM);
  EXPECT_EQ((*next)->wait_for_exit(10s), std::optional<int>(128 + SIGTERM)) << (*next)->errors();
  EXPECT_FALSE(fs::exists(*own)) << "SIGTERM ends the agent with its folder";
}

// Runs `work` on the main thread of `backend` and waits for it; false when
// the main thread did not take it up within `limit`.
bool on_main_thread(GtkBackend& backend, std::function<void()> work,
                    std::chrono::milliseconds limit = 5s) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  backend.dispatch([done, work = std::move(work)] {
    work();
    done->set_value();
  });
  return future.wait_for(limit) == std::future_status::ready;
}

void activate_menu_item(GtkMenu* menu, const std::string& label) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
    if (text != nullptr && label == text) gtk_menu_item_activate(GTK_MENU_ITEM(item->data));
  }
  g_list_free(items);
}

// The agent run in this program, ended each way a user or the session ends it.
TEST(AgentEnding, EveryEndingTakesTheTrayPictureAndItsFolder) {
  if (!no_display_reason().empty()) GTEST_SKIP() << no_display_reason();
  PrivateDesktopHome home;
  struct Ending {
    const char* name;
    std::function<void(GtkBackend&)> act;  // on the main thread, but SIGTERM
    bool on_main;
    int exit_code;
  };
  const Ending endings[] = {
      {"the tray's Quit",
       [](GtkBackend& gtk) { activate_menu_item(gtk.tray_native_menu("main"), "Quit"); }, true, 0},
      {"closing the window", [](GtkBackend& gtk) { gtk_window_close(gtk.native_window("main")); },
       true, 0},
      {"SIGTERM", [](GtkBackend&) { kill(getpid(), SIGTERM); }, false, 128 + SIGTERM},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    auto backend = std::make_unique<GtkBackend>();
    GtkBackend& gtk = *backend;
    std::optional<std::string> picture;
    std::thread user([&] {
      wait_until(
          [&] {
            on_main_thread(gtk, [&] { picture = gtk.tray_icon_file("main"); });
            return picture.has_value();
          },
          20s);
      if (!picture) return;
      if (ending.on_main)
        on_main_thread(gtk, [&] { ending.act(gtk); });
      else
        ending.act(gtk);
    });
    const int code = shell::run_app(std::move(backend));
    user.join();
    ASSERT_TRUE(picture) << "the agent's tray icon showed no picture";
    EXPECT_EQ(code, ending.exit_code);
    EXPECT_FALSE(fs::exists(*picture));
    EXPECT_FALSE(fs::exists(fs::path(*picture).parent_path()));
  }
}

}  // namespace
}  // namespace kestrovane::testing

int main(int argc, char** argv) {
  return kestrovane::testing::run_tests_on_a_private_display(argc, argv);
}
