#pragma once
// The desktop layer in memory, for tests: windows, tray icons, notifications
// and opened addresses are only recorded, and the event loop is a queue of
// work on the thread that runs it. Tests drive it as a user and a page would:
// a page message, a tray click, a closed window.
//
//   auto backend = std::make_unique<HeadlessBackend>();
//   HeadlessBackend* headless = backend.get();
//   std::thread loop([&] { builder.run(std::move(context), std::move(backend)); });
//   headless->wait_until_running();
//   headless->post_from_page("main",
//   R"({"cmd":"get_app_version","callback":1,"error":2,"payload":{}})");
//   headless->wait_for_page_messages("main", 1);
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/backend.h"

namespace kestrovane::desktop {

class HeadlessBackend : public Backend {
 public:
  struct WindowState {
    WindowConfig config;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    std::vector<std::string> init_scripts;
  };
  struct TrayState {
    std::string id;
    std::optional<std::string> tooltip;
    std::optional<Menu> menu;
    std::uint32_t icon_width = 0;
    std::uint32_t icon_height = 0;
    std::size_t icon_bytes = 0;
    bool show_menu_on_left_click = true;
  };
  struct Notification {
    std::string title;
    std::string body;
  };
  struct State {
    std::vector<WindowState> windows;  // open windows, in creation order
    std::vector<TrayState> trays;
    std::vector<Notification> notifications;
    std::vector<std::string> opened_urls;
    std::optional<int> exit_code;
  };

  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- What the test sees ------------------------------------------------------
  State state() const;
  // Every message the core handed to the page of `label`, in order.
  std::vector<std::string> page_messages(std::string_view label) const;
  // Waits until the page of `label` received at least `count` messages;
  // false on time-out.
  bool wait_for_page_messages(std::string_view label, std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Also forwards each message to `sink` (the test host sends them on to a
  // browser). Set before the loop runs.
  void forward_page_messages(
      std::function<void(const std::string& label, const std::string&)> sink);
  bool wait_until_running(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The core that drives this backend, once the application started.
  BackendHost* host() const;
  // Runs `work` on the loop thread and waits for it.
  void run_on_loop(const std::function<void()>& work);

  // --- What the test does --------------------------------------------------------
  void post_from_page(std::string label, std::string message, CallOrigin origin = {});
  void click_tray_menu(std::string tray_id, std::string item_id);
  void send_tray_event(TrayIconEvent event);
  void close_window(std::string label);
  void reload_page(std::string label);
  // From now on, the named toolkit operation fails with `error` ("menu_item",
  // "window", "tray", "notify", "open_url", "init"); nullopt makes it work again.
  // With `throws` it throws std::runtime_error(error) instead of answering it,
  // as a toolkit that breaks in the middle of an operation would.
  void fail(const std::string& operation, std::optional<std::string> error, bool throws = false);
  // The transport script the pages get (the test host puts its own in).
  void set_transport_script(std::string script);

  // --- Backend -----------------------------------------------------------------
  tl::expected<void, std::string> init(BackendHost& host) override;
  std::string transport_script() const override;
  tl::expected<void, std::string> create_window(const WindowConfig& config, const Image& icon,
                                                const PageSetup& setup) override;
  tl::expected<bool, std::string> is_visible(std::string_view label) override;
  tl::expected<void, std::string> show(std::string_view label) override;
  tl::expected<void, std::string> unminimize(std::string_view label) override;
  tl::expected<void, std::string> set_focus(std::string_view label) override;
  tl::expected<void, std::string> hide(std::string_view label) override;
  void send_to_page(std::string_view label, const std::string& message_json) override;
  tl::expected<void, std::string> check_menu_item(const MenuItem& item) override;
  tl::expected<void, std::string> create_tray(const TrayIconSpec& spec) override;
  tl::expected<void, std::string> set_tray_menu(std::string_view tray_id,
                                                const Menu& menu) override;
  tl::expected<void, std::string> set_tray_tooltip(
      std::string_view tray_id, const std::optional<std::string>& tooltip) override;
  void notify(const std::string& title, const std::string& body, NotifyDone done) override;
  tl::expected<void, std::string> open_url(const std::string& url) override;
  int run_loop() override;
  void quit(int code) override;
  void shutdown() override;
  void dispatch(std::function<void()> work) override;
  bool is_main_thread() const override;

 private:
  tl::expected<void, std::string> failure(const std::string& operation) const;  // under mutex_
  WindowState* find_window(std::string_view label);                             // under mutex_
  tl::expected<void, std::string> window_op(std::string_view label,
                                            const std::function<void(WindowState&)>& op);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  BackendHost* host_ = nullptr;
  State state_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_messages_;
  std::function<void(const std::string&, const std::string&)> forward_;
  struct Failure {
    std::string text;
    bool throws = false;
  };
  std::map<std::string, Failure> failures_;
  std::string transport_script_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool quitting_ = false;
  int exit_code_ = 0;
  std::thread::id loop_thread_;
};

// A backend for the application that drives `backend`, while the test keeps
// its own reference: the application may end (and drop its backend) before
// the test is done looking at it.
std::unique_ptr<Backend> shared_backend(std::shared_ptr<HeadlessBackend> backend);

}  // namespace kestrovane::desktop
