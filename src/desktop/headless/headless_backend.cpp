/*
 * Records what an application asks of its desktop and plays the part of the user and the page
 * towards it. Simulated events are queued through dispatch; run_loop takes them one at a time on
 * its thread and passes them to the host that init stored, so init has to come before any event
 * runs. Calls from the application change state_ directly, on the calling thread. One
 * non-recursive mutex guards the records and the queue, and is released before the host, the sink
 * or queued work is called. One condition variable wakes both the loop and waiting tests. After
 * quit nothing more is queued.
 */
#include "desktop/headless/headless_backend.h"

#include <algorithm>
#include <future>
#include <stdexcept>

namespace kestrovane::desktop {

namespace {

// Pages of the in-memory windows have no script engine: their transport is
// ready at once and posts nowhere. The test host replaces it.
constexpr const char* INERT_TRANSPORT = R"JS(window.__DESKTOP_TRANSPORT__ = {
  post: function () {},
  ready: Promise.resolve(),
};)JS";

}  // namespace

HeadlessBackend::HeadlessBackend() : transport_script_(INERT_TRANSPORT) {}
HeadlessBackend::~HeadlessBackend() = default;

// --- What the test sees ----------------------------------------------------------

HeadlessBackend::State HeadlessBackend::state() const {
  // The caller gets a copy taken under the lock, a snapshot that later events do not change; ask
  // again to see newer state.
  std::lock_guard lock(mutex_);
  return state_;
}

std::vector<std::string> HeadlessBackend::page_messages(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // A label without messages, or whose window was closed, gives an empty list rather than an
  // error.
  auto found = page_messages_.find(label);
  return found == page_messages_.end() ? std::vector<std::string>{} : found->second;
}

bool HeadlessBackend::wait_for_page_messages(std::string_view label, std::size_t count,
                                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The lock is given up while waiting, so send_to_page can add messages meanwhile. The count
  // covers everything still recorded, not just what arrives during the wait: with 2 messages there
  // already, a count of 2 returns at once. close_window erases the record, so a window reopened
  // under the same label counts from zero.
  return changed_.wait_for(lock, timeout, [&] {
    auto found = page_messages_.find(label);
    return found != page_messages_.end() && found->second.size() >= count;
  });
}

void HeadlessBackend::forward_page_messages(
    std::function<void(const std::string&, const std::string&)> sink) {
  std::lock_guard lock(mutex_);
  forward_ = std::move(sink);
}

bool HeadlessBackend::wait_until_running(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Quitting counts too, so that a loop which ended before the test looked does not cost it the
  // whole time-out; true therefore does not prove that the loop is still running.
  return changed_.wait_for(lock, timeout, [&] { return running_ || quitting_; });
}

BackendHost* HeadlessBackend::host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

void HeadlessBackend::run_on_loop(const std::function<void()>& work) {
  // On the loop thread the work has to run directly: queued, it could start only after the current
  // work returned, which would be waiting for it. init already names the loop thread, so this path
  // also serves the thread that called init before run_loop starts.
  if (is_main_thread()) {
    work();
    return;
  }
  // Work that the loop never takes up, because it ended, is not waited for.
  auto done = std::make_shared<bool>(false);
  // The flag is shared because quit can release the waiter below before this closure is finished
  // with it.
  dispatch([this, done, &work] {
    work();
    {
      std::lock_guard lock(mutex_);
      *done = true;
    }
    // Wakes every waiter, since tests and the loop wait on the same variable for different
    // conditions and a single wake-up could reach the wrong one.
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return *done || quitting_; });
}

// --- What the test does ------------------------------------------------------------

void HeadlessBackend::post_from_page(std::string label, std::string message, CallOrigin origin) {
  // The window is looked up when the loop reaches this event, not when the test posts it, so a
  // close_window queued earlier takes effect first.
  dispatch(
      [this, label = std::move(label), message = std::move(message), origin = std::move(origin)] {
        {
          std::lock_guard lock(mutex_);
          if (!find_window(label)) return;  // a closed window posts nothing
        }
        // Called after the lock is gone: a host that answers through send_to_page takes the same
        // mutex and would otherwise deadlock.
        host_->page_message(label, origin, message);
      });
}

void HeadlessBackend::click_tray_menu(std::string tray_id, std::string item_id) {
  dispatch([this, tray_id = std::move(tray_id), item_id = std::move(item_id)] {
    {
      // A disabled item cannot be clicked.
      std::lock_guard lock(mutex_);
      // The menu is the one in place when the click is handled, so a set_tray_menu made in the
      // meantime decides. An unknown tray, a tray without a menu and an unknown item are dropped
      // silently, like a disabled item.
      auto tray = std::find_if(state_.trays.begin(), state_.trays.end(),
                               [&](const TrayState& t) { return t.id == tray_id; });
      if (tray == state_.trays.end() || !tray->menu) return;
      auto item = std::find_if(tray->menu->items.begin(), tray->menu->items.end(),
                               [&](const MenuItem& i) { return i.id == item_id; });
      if (item == tray->menu->items.end() || !item->enabled) return;
    }
    host_->tray_menu_event(tray_id, MenuEvent{item_id});
  });
}

void HeadlessBackend::send_tray_event(TrayIconEvent event) {
  dispatch([this, event = std::move(event)] { host_->tray_icon_event(event); });
}

void HeadlessBackend::close_window(std::string label) {
  // The window and its messages go before the host hears of it, so a host that asks about the
  // label while handling the event is told that the window is gone, unless another window carries
  // the same label.
  dispatch([this, label = std::move(label)] {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(state_.windows, [&](const WindowState& w) { return w.config.label == label; });
      page_messages_.erase(label);
    }
    changed_.notify_all();
    host_->window_destroyed(label);
  });
}

void HeadlessBackend::reload_page(std::string label) {
  // Only the host is told; the window's state and the messages recorded for its page stay as they
  // are.
  dispatch([this, label = std::move(label)] { host_->page_started(label); });
}

void HeadlessBackend::fail(const std::string& operation, std::optional<std::string> error,
                           bool throws) {
  // Takes effect at once instead of going through the queue, so events still waiting there meet
  // the new setting. A second failure for the same operation replaces the first.
  std::lock_guard lock(mutex_);
  if (error)
    failures_[operation] = Failure{*error, throws};
  else
    failures_.erase(operation);
}

void HeadlessBackend::set_transport_script(std::string script) {
  std::lock_guard lock(mutex_);
  transport_script_ = std::move(script);
}

// --- Backend ---------------------------------------------------------------------

tl::expected<void, std::string> HeadlessBackend::failure(const std::string& operation) const {
  // Success means that no failure is set for the name. The mutex is not taken here because the
  // callers hold it already; when this throws, their lock guards release it on the way out. For
  // example, after fail("window", "boom") show answers "boom", and with throws set it raises a
  // runtime_error with that text.
  const auto found = failures_.find(operation);
  if (found == failures_.end()) return {};
  if (found->second.throws) throw std::runtime_error(found->second.text);
  return tl::make_unexpected(found->second.text);
}

// The pointer leads into state_.windows, so it is good only while the lock is held and no window
// is added or removed.
HeadlessBackend::WindowState* HeadlessBackend::find_window(std::string_view label) {
  for (auto& window : state_.windows)
    if (window.config.label == label) return &window;
  return nullptr;
}

tl::expected<void, std::string> HeadlessBackend::init(BackendHost& host) {
  std::lock_guard lock(mutex_);
  if (auto failed = failure("init"); !failed) return failed;
  // Kept as a plain pointer and not owned: the host has to stay alive for as long as queued events
  // may reach it.
  host_ = &host;
  // Set before the loop exists, so that setup code on this thread already passes as the main
  // thread; run_loop sets it again for the thread it really runs on.
  loop_thread_ = std::this_thread::get_id();
  return {};
}

std::string HeadlessBackend::transport_script() const {
  std::lock_guard lock(mutex_);
  return transport_script_;
}

tl::expected<void, std::string> HeadlessBackend::create_window(const WindowConfig& config,
                                                               const Image&,
                                                               const PageSetup& setup) {
  std::lock_guard lock(mutex_);
  if (auto failed = failure("window"); !failed) return failed;
  WindowState window;
  window.config = config;
  window.visible = config.visible;
  // A hidden window cannot hold the focus: a config with focus set but visible unset starts
  // unfocused.
  window.focused = config.visible && config.focus;
  window.init_scripts = setup.init_scripts;
  state_.windows.push_back(std::move(window));
  return {};
}

tl::expected<void, std::string> HeadlessBackend::window_op(
    std::string_view label, const std::function<void(WindowState&)>& op) {
  {
    // Shared path of the calls that change a window. `op` runs under the lock, so it may touch
    // only the state it is given; calling another method of this backend from it would deadlock. A
    // set "window" failure is answered before the lookup, so it hides a missing window.
    std::lock_guard lock(mutex_);
    if (auto failed = failure("window"); !failed) return failed;
    WindowState* window = find_window(label);
    if (!window) return tl::make_unexpected(std::string("the window is gone"));
    op(*window);
  }
  changed_.notify_all();
  return {};
}

tl::expected<bool, std::string> HeadlessBackend::is_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto failed = failure("window"); !failed) return tl::make_unexpected(failed.error());
  WindowState* window = find_window(label);
  if (!window) return tl::make_unexpected(std::string("the window is gone"));
  return window->visible;
}

tl::expected<void, std::string> HeadlessBackend::show(std::string_view label) {
  return window_op(label, [](WindowState& w) { w.visible = true; });
}

tl::expected<void, std::string> HeadlessBackend::unminimize(std::string_view label) {
  return window_op(label, [](WindowState& w) { w.minimized = false; });
}

tl::expected<void, std::string> HeadlessBackend::set_focus(std::string_view label) {
  return window_op(label, [](WindowState& w) {
    // Focusing a hidden window succeeds without effect, and a later show does not make up for it:
    // the focus has to be asked for again after showing.
    if (w.visible) w.focused = true;
  });
}

tl::expected<void, std::string> HeadlessBackend::hide(std::string_view label) {
  return window_op(label, [](WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

void HeadlessBackend::send_to_page(std::string_view label, const std::string& message_json) {
  std::function<void(const std::string&, const std::string&)> forward;
  {
    std::lock_guard lock(mutex_);
    if (!find_window(label)) return;
    page_messages_[std::string(label)].push_back(message_json);
    // Copied under the lock and called after it, so the sink may call back into this backend, and
    // replacing it meanwhile does not disturb this call. It runs on the sender's thread, after the
    // message was recorded.
    forward = forward_;
  }
  changed_.notify_all();
  if (forward) forward(std::string(label), message_json);
}

tl::expected<void, std::string> HeadlessBackend::check_menu_item(const MenuItem&) {
  std::lock_guard lock(mutex_);
  // Every item is accepted unless a test has set the "menu_item" failure; the item itself is not
  // examined.
  return failure("menu_item");
}

tl::expected<void, std::string> HeadlessBackend::create_tray(const TrayIconSpec& spec) {
  std::lock_guard lock(mutex_);
  if (auto failed = failure("tray"); !failed) return failed;
  TrayState tray;
  tray.id = spec.id;
  tray.tooltip = spec.tooltip;
  tray.menu = spec.menu;
  tray.icon_width = spec.icon_width;
  tray.icon_height = spec.icon_height;
  // Only the size of the picture data is kept, enough to check that an icon arrived without
  // storing its pixels.
  tray.icon_bytes = spec.icon_rgba.size();
  tray.show_menu_on_left_click = spec.show_menu_on_left_click;
  state_.trays.push_back(std::move(tray));
  return {};
}

tl::expected<void, std::string> HeadlessBackend::set_tray_menu(std::string_view tray_id,
                                                               const Menu& menu) {
  std::lock_guard lock(mutex_);
  if (auto failed = failure("tray"); !failed) return failed;
  for (auto& tray : state_.trays)
    if (tray.id == tray_id) {
      // Replaces the whole menu; nothing of the previous items is merged in.
      tray.menu = menu;
      return {};
    }
  return tl::make_unexpected(std::string("no such tray icon"));
}

tl::expected<void, std::string> HeadlessBackend::set_tray_tooltip(
    std::string_view tray_id, const std::optional<std::string>& tooltip) {
  std::lock_guard lock(mutex_);
  for (auto& tray : state_.trays)
    if (tray.id == tray_id) {
      tray.tooltip = tooltip;
      return {};
    }
  return tl::make_unexpected(std::string("no such tray icon"));
}

void HeadlessBackend::notify(const std::string& title, const std::string& body, NotifyDone done) {
  tl::expected<void, std::string> outcome;
  {
    std::lock_guard lock(mutex_);
    // The outcome is settled now, though `done` hears it later, so a call to fail in between does
    // not alter it. A refused notification is not recorded. If the failure is set to throw, the
    // exception leaves here and `done` is never queued; nor does it run when the loop quits first.
    outcome = failure("notify");
    if (outcome) state_.notifications.push_back({title, body});
  }
  changed_.notify_all();
  // The system's answer comes later, from the loop, as a real one would.
  dispatch([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

tl::expected<void, std::string> HeadlessBackend::open_url(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    if (auto failed = failure("open_url"); !failed) return failed;
    state_.opened_urls.push_back(url);
  }
  changed_.notify_all();
  return {};
}

int HeadlessBackend::run_loop() {
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    // The loop may run on another thread than init did, as when a test starts it on its own.
    loop_thread_ = std::this_thread::get_id();
  }
  changed_.notify_all();
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return quitting_ || !queue_.empty(); });
      // Checked before the queue, so quitting wins over waiting work. With A, B and C queued and A
      // calling quit(3), B and C never run and the loop returns 3. A quit made before the loop
      // starts ends it at once.
      if (quitting_) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so that the work can dispatch more, change windows or quit.
    work();
  }
  std::lock_guard lock(mutex_);
  running_ = false;
  state_.exit_code = exit_code_;
  queue_.clear();
  return exit_code_;
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code stands: quit(1) followed by quit(2) ends with 1. The flag is never cleared,
    // so a backend serves for one run only.
    if (quitting_) return;
    quitting_ = true;
    exit_code_ = code;
  }
  changed_.notify_all();
}

// Nothing of the in-memory desktop lives outside the process.
void HeadlessBackend::shutdown() {}

void HeadlessBackend::dispatch(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return;
    // Queued even when called on the loop thread, so the work starts after the current one
    // returns, in the order of the calls.
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
}

bool HeadlessBackend::is_main_thread() const {
  std::lock_guard lock(mutex_);
  // False on every thread until init or run_loop has stored an id, as a default id matches no
  // running thread. It takes the mutex, so it must not be called with that held.
  return std::this_thread::get_id() == loop_thread_;
}

namespace {

// Passes each call on unchanged and keeps no state but its share in the ownership, so destroying
// it leaves the records readable for whoever else holds the backend. The pointer is used unchecked
// and must not be null.
class SharedBackend final : public Backend {
 public:
  explicit SharedBackend(std::shared_ptr<HeadlessBackend> inner) : inner_(std::move(inner)) {}
  tl::expected<void, std::string> init(BackendHost& host) override { return inner_->init(host); }
  std::string transport_script() const override { return inner_->transport_script(); }
  tl::expected<void, std::string> create_window(const WindowConfig& config, const Image& icon,
                                                const PageSetup& setup) override {
    return inner_->create_window(config, icon, setup);
  }
  tl::expected<bool, std::string> is_visible(std::string_view label) override {
    return inner_->is_visible(label);
  }
  tl::expected<void, std::string> show(std::string_view label) override {
    return inner_->show(label);
  }
  tl::expected<void, std::string> unminimize(std::string_view label) override {
    return inner_->unminimize(label);
  }
  tl::expected<void, std::string> set_focus(std::string_view label) override {
    return inner_->set_focus(label);
  }
  tl::expected<void, std::string> hide(std::string_view label) override {
    return inner_->hide(label);
  }
  void send_to_page(std::string_view label, const std::string& message) override {
    inner_->send_to_page(label, message);
  }
  tl::expected<void, std::string> check_menu_item(const MenuItem& item) override {
    return inner_->check_menu_item(item);
  }
  tl::expected<void, std::string> create_tray(const TrayIconSpec& spec) override {
    return inner_->create_tray(spec);
  }
  tl::expected<void, std::string> set_tray_menu(std::string_view id, const Menu& menu) override {
    return inner_->set_tray_menu(id, menu);
  }
  tl::expected<void, std::string> set_tray_tooltip(
      std::string_view id, const std::optional<std::string>& tooltip) override {
    return inner_->set_tray_tooltip(id, tooltip);
  }
  void notify(const std::string& title, const std::string& body, NotifyDone done) override {
    inner_->notify(title, body, std::move(done));
  }
  tl::expected<void, std::string> open_url(const std::string& url) override {
    return inner_->open_url(url);
  }
  int run_loop() override { return inner_->run_loop(); }
  void quit(int code) override { inner_->quit(code); }
  void shutdown() override { inner_->shutdown(); }
  void dispatch(std::function<void()> work) override { inner_->dispatch(std::move(work)); }
  bool is_main_thread() const override { return inner_->is_main_thread(); }

 private:
  std::shared_ptr<HeadlessBackend> inner_;
};

}  // namespace

std::unique_ptr<Backend> shared_backend(std::shared_ptr<HeadlessBackend> backend) {
  return std::make_unique<SharedBackend>(std::move(backend));
}

}  // namespace kestrovane::desktop
