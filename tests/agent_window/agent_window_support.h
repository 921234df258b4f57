#pragma once
// What the runs of the agent in its real window share, in tests and in
// benchmarks: a private desktop home, the agent's program as a child
// process, pictures of the screen, and the X tools that find and click the
// agent's windows and tray icon.
//
// Everything here talks to the X server of $DISPLAY (a private Xvfb).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_server.h"

namespace kestrovane::testing {

// A home of the agent's own for one run: HOME and the XDG folders in a
// temporary folder, no session bus (no notification daemon or tray host of
// the machine takes part), the X11 backend of GTK, and no way out to the
// network but 127.0.0.1. Sets this process's environment, which a started
// agent inherits; the folder goes with the object.
class PrivateDesktopHome {
 public:
  PrivateDesktopHome();
  PrivateDesktopHome(const PrivateDesktopHome&) = delete;
  PrivateDesktopHome& operator=(const PrivateDesktopHome&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }
  // Where the agent keeps its configuration in this home.
  std::filesystem::path config_file() const;
  // Writes `config` there, as a saved configuration of an earlier run.
  void write_config(const nlohmann::json& config) const;
  // A saved configuration for `server_url` and `key` whose server printer
  // "Kitchen" prints on the thermal printer `queue`.
  void write_kitchen_config(const std::string& server_url, const std::string& key,
                            const std::string& queue) const;

 private:
  TempDir dir_;
};

// Waits for `done`, asking every `every`, until `limit`; answers `done()`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds every = std::chrono::milliseconds(20));

// The agent's program running as a child in a process group of its own,
// standard output and error kept in files. The group (the web engine's
// processes with it) is ended with the object.
class AgentProcess {
 public:
  static tl::expected<std::unique_ptr<AgentProcess>, std::string> start(
      const std::string& program, const std::vector<std::string>& args,
      const std::filesystem::path& output_folder);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far
  // Both so far, headed, for a failed assertion's message.
  std::string transcript() const;
  // Whether standard output holds `text`, waiting up to `limit` for it.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every = std::chrono::milliseconds(20)) const;
  // The exit code once the program has ended (128 + the signal when a
  // signal ended it); nothing while it still runs after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

 private:
  AgentProcess(pid_t pid, std::filesystem::path out, std::filesystem::path err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  pid_t pid_;
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::optional<int> exit_code_;
};

// A rectangle of the screen, in root-window pixels.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(const ScreenArea& other) const;
};

// A picture of a part of the screen.
class ScreenShot {
 public:
  // Opens $DISPLAY for this process's pictures, once (GDK); false when it
  // cannot be opened.
  static bool open_display();
  // Nothing when the area is not on the screen.
  static std::optional<ScreenShot> of(const ScreenArea& area);
  ~ScreenShot();
  ScreenShot(ScreenShot&& other) noexcept;
  ScreenShot& operator=(ScreenShot&& other) noexcept;
  ScreenShot(const ScreenShot&) = delete;

  int distinct_colours() const;
  // The share of the pixels that have the most common colour, 0 to 1.
  double most_common_colour_share() const;
  // A page that has been painted: text, borders and buttons make many
  // colours, where a window not yet painted is one plain colour.
  bool looks_painted() const;
  // A hash of the pixels, to see whether the picture changed.
  std::size_t digest() const;
  bool save_png(const std::filesystem::path& file) const;

 private:
  explicit ScreenShot(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  GdkPixbuf* pixbuf_;
};

// A picture of `area` once it shows a painted page that holds still (the
// same pixels in three pictures in a row, `every` apart); nothing when that
// does not happen within `limit`.
std::optional<ScreenShot> settled_picture(
    const ScreenArea& area, std::chrono::milliseconds limit,
    std::chrono::milliseconds every = std::chrono::milliseconds(100));

// A file name beside the running program (for pictures to look at after a
// run).
std::filesystem::path beside_this_program(std::string_view file_name);

// The X tools (xdotool). Windows are X window ids.
std::vector<unsigned long> visible_windows_of(pid_t pid);
std::vector<unsigned long> visible_windows_of_class(std::string_view window_class);
std::optional<ScreenArea> window_area(unsigned long window);
// The largest visible window of `pid`: the agent's main window.
std::optional<ScreenArea> main_window_area(pid_t pid);
// The agent's main window once it is shown at `width` x `height`; nothing
// when it is not within `limit`.
std::optional<ScreenArea> wait_for_main_window(pid_t pid, int width, int height,
                                               std::chrono::milliseconds limit);
bool click_at(const ScreenArea& area, int button);
bool press_keys(const std::vector<std::string>& keys);

// An XEmbed tray (trayer) at the top left of the screen, and the agent's
// icon in it.
class XembedTray {
 public:
  static tl::expected<std::unique_ptr<XembedTray>, std::string> start();
  ~XembedTray();
  XembedTray(const XembedTray&) = delete;
  XembedTray& operator=(const XembedTray&) = delete;
  // The place of the icon of `pid` once it is embedded and holds still.
  std::optional<ScreenArea> icon_of(pid_t pid, std::chrono::milliseconds limit) const;
  // Opens the menu of the icon of `pid` with a right click and, once it is
  // open, presses `keys` (the menu skips the items that are not enabled).
  // False when the menu did not open.
  bool open_menu_and_press(pid_t pid, const ScreenArea& icon,
                           const std::vector<std::string>& keys) const;

 private:
  explicit XembedTray(std::unique_ptr<BackgroundProcess> process) : process_(std::move(process)) {}
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace kestrovane::testing
