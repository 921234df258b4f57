// The layer's core: it builds the application on a backend, routes every page
// message through admission to a plug-in or the application's handler, keeps
// the event listeners and hands the answers back to the pages. Backends only
// talk to their toolkit; every rule lives here.
#include "desktop/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <utility>

#include "common/log.h"
#include "desktop/bridge.h"

namespace kestrovane::desktop {

namespace {

// How long a call from another thread waits for the main thread to take it
// up; the main thread only ever waits for bounded work, so this is reached
// only when the loop has ended.
constexpr std::chrono::seconds MAIN_THREAD_WAIT{30};

// One wording for three cases: an event command the layer does not know, a plug-in name nobody
// registered, and a plug-in that declined the command. A command the application's own handler
// does not take gets the "not found" text instead.
std::string not_available_text(std::string_view command) {
  return fmt::format("Command {} is not available in this desktop layer", command);
}

}  // namespace

// AppHandle, Window and TrayIcon hold this object by shared_ptr, so a kept handle keeps the
// backend and plug-ins alive even after run() has returned. It must itself be owned by a
// shared_ptr, because shared_from_this() throws otherwise.
class Core final : public BackendHost, public std::enable_shared_from_this<Core> {
 public:
  Core(Context context, std::unique_ptr<Backend> backend,
       std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler)
      : context_(std::move(context)),
        backend_(std::move(backend)),
        plugins_(std::move(plugins)),
        handler_(std::move(handler)) {}

  const Context& context() const { return context_; }
  Backend& backend() { return *backend_; }

  tl::expected<int, std::string> run(const Builder::SetupHook& setup) {
    if (auto started = backend_->init(*this); !started)
      return tl::make_unexpected(
          fmt::format("the window system could not start: {}", started.error()));
    // However the run ends, what it made outside the process goes with it.
    struct ShutDown {
      // Made only once init() has succeeded, so a failed start is not shut down. From then on
      // every return of run() passes through the destructor, including a window that could not be
      // made or a set-up step that failed.
      Backend& backend;
      ~ShutDown() { backend.shutdown(); }
    } shut_down{*backend_};

    PageSetup page;
    // The list starts with the transport, then the bridge, then the plug-ins in the order they
    // were registered. All configured windows get the same list. It is built once here, so a
    // plug-in added later through add_plugin() contributes no page scripts.
    page.init_scripts.push_back(backend_->transport_script());
    page.init_scripts.push_back(bridge_script());
    for (const auto& plugin : plugins_)
      for (auto& script : plugin->page_scripts()) page.init_scripts.push_back(std::move(script));

    for (const WindowConfig& window : context_.config.app.windows) {
      // A window configured with create off gets no entry in windows_ either, so get_window()
      // answers nothing for its label.
      if (!window.create) continue;
      if (auto made = backend_->create_window(window, context_.default_window_icon, page); !made)
        return tl::make_unexpected(
            fmt::format("the window \"{}\" could not be created: {}", window.label, made.error()));
      // The label is recorded only after the backend has made the window, so windows_ never names
      // one whose creation failed. The lock covers just the push and not the backend call.
      std::lock_guard lock(mutex_);
      windows_.push_back(window.label);
    }

    AppHandle app(shared_from_this());
    if (context_.assets) context_.assets->on_setup(app);
    for (const auto& plugin : plugins_) plugin->setup(app);
    // Runs last, when the windows and the plug-ins passed to the builder are in place, so the step
    // can look both up through the handle. An error ends run() before the loop starts and is
    // passed on unchanged.
    if (setup) {
      if (auto done = setup(app); !done) return tl::make_unexpected(done.error());
    }

    // Until this is set, on_main() refuses calls from other threads at once rather than letting
    // them wait for a loop that is not turning. Calls made on the main thread during set-up are
    // not affected, since they run directly.
    loop_running_ = true;
    const int code = backend_->run_loop();
    loop_running_ = false;
    return code;
  }

  // Runs `work` on the main thread and answers its result: at once when
  // called there, else after handing it over and waiting.
  template <class T>
  tl::expected<T, std::string> on_main(std::function<tl::expected<T, std::string>()> work) {
    // The direct call is needed, not just faster: if the main thread queued the work and then
    // waited, it would block the very loop that has to run it.
    if (backend_->is_main_thread()) return work();
    if (!loop_running_) return tl::make_unexpected(std::string("the event loop is not running"));
    // The promise is shared between the caller and the queued work. If the caller gives up, the
    // work can still set its result without touching a dead stack frame.
    auto promise = std::make_shared<std::promise<tl::expected<T, std::string>>>();
    auto future = promise->get_future();
    backend_->dispatch([promise, work = std::move(work)] { promise->set_value(work()); });
    // Giving up does not cancel the work. It stays with the backend and may still run later, its
    // result then being discarded, so this error does not prove that nothing happened.
    if (future.wait_for(MAIN_THREAD_WAIT) != std::future_status::ready)
      return tl::make_unexpected(std::string("the event loop did not answer"));
    return future.get();
  }

  // Unlike on_main(), this neither waits nor reports a failure. On the main thread the work has
  // finished when post() returns; from another thread it has merely been handed over.
  void post(std::function<void()> work) {
    if (backend_->is_main_thread()) {
      work();
      return;
    }
    backend_->dispatch(std::move(work));
  }

  std::vector<std::string> window_labels() const {
    std::lock_guard lock(mutex_);
    return windows_;
  }

  // --- Plug-ins ---------------------------------------------------------------

  void add_plugin(std::unique_ptr<Plugin> plugin) {
    // The raw pointer stays good after the move: growing plugins_ moves the unique_ptrs but not
    // the plug-ins they own, and Core removes none while it lives. The captured self keeps Core
    // alive until the setup has run.
    Plugin* added = plugin.get();
    {
      std::lock_guard lock(mutex_);
      plugins_.push_back(std::move(plugin));
    }
    post([this, added, self = shared_from_this()] {
      AppHandle app(self);
      added->setup(app);
    });
  }

  // With two plug-ins of the same name, the one registered first is found. The lock is released
  // before the caller uses the result, so a plug-in may itself call back into functions that take
  // mutex_.
  Plugin* plugin(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const auto& plugin : plugins_)
      if (plugin->name() == name) return plugin.get();
    return nullptr;
  }

  // --- Tray -------------------------------------------------------------------

  tl::expected<void, std::string> create_tray(TrayIconSpec spec) {
    return on_main<void>([this, self = shared_from_this(),
                          spec = std::move(spec)]() -> tl::expected<void, std::string> {
      // Handlers are stored only for a tray the backend has made. The write happens on the main
      // thread, where the tray events also read trays_. Storing the same id again replaces the
      // earlier handlers.
      if (auto made = backend_->create_tray(spec); !made) return made;
      trays_[spec.id] = TrayHandlers{spec.on_menu_event, spec.on_tray_icon_event};
      return {};
    });
  }

  // --- Events -----------------------------------------------------------------

  void emit(std::string event, nlohmann::json payload) {
    // The event and its payload are moved into the work, so the caller's originals may go away at
    // once. Each matching listener gets its own message carrying its own id, so a window that
    // listened twice is sent two.
    post([this, self = shared_from_this(), event = std::move(event), payload = std::move(payload)] {
      for (const Listener& listener : listeners_) {
        if (listener.event != event) continue;
        backend_->send_to_page(
            listener.window,
            callback_message(
                listener.handler,
                nlohmann::json{{"event", event}, {"id", listener.id}, {"payload", payload}}));
      }
    });
  }

  // --- BackendHost ------------------------------------------------------------

  void page_message(std::string_view window_label, const CallOrigin& origin,
                    std::string_view message) override {
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so fails the test below. A callback of 7 passes, while -1, 1.5 or "7" does not. Such a
    // message is dropped without a reply because there are no two usable callback numbers to
    // answer to.
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string() ||
        !parsed.contains("callback") || !parsed["callback"].is_number_unsigned() ||
        !parsed.contains("error") || !parsed["error"].is_number_unsigned()) {
      common::print_error_line(
          "desktop: a page sent a message that is no bridge call; it was dropped");
      return;
    }
    const std::string command = parsed["cmd"].get<std::string>();
    const auto callback = parsed["callback"].get<std::uint64_t>();
    const auto error = parsed["error"].get<std::uint64_t>();
    // Only an absent payload becomes an empty object; an explicit null stays null, so handlers
    // must still check the type.
    nlohmann::json args =
        parsed.contains("payload") ? std::move(parsed["payload"]) : nlohmann::json::object();

    const std::string window(window_label);
    // The page gives one number for success and one for failure: with callback 7 and error 8,
    // resolving sends to 7 and rejecting to 8. The window label is copied because the answer may
    // come long after this call. The weak pointer keeps a pending answer from prolonging Core's
    // life; once Core is gone the answer is dropped.
    Responder responder(
        [weak = weak_from_this(), window, callback, error](bool ok, std::string payload) {
          auto self = weak.lock();
          if (!self) return;
          std::string text = callback_message(ok ? callback : error, std::string_view(payload));
          self->post([self, window, text = std::move(text)] {
            self->backend_->send_to_page(window, text);
          });
        });

    // The window and the webview carry the same label here, so both kinds of grant pattern have
    // the same text to match.
    const CallSite site{window, window, origin};
    Admission admission = admit_call(context_.access, command, site);
    // Admission comes before any lookup, so a refused call reaches neither a plug-in nor the
    // application's handler.
    if (!admission.admitted) {
      responder.reject(admission.refusal);
      return;
    }
    if (admission.is_plugin_command) {
      route_plugin_command(command, std::move(args), std::move(responder), site, admission);
      return;
    }

    // The call takes a copy of the responder, which leaves this one free to reject when the
    // handler returns false. A handler that returns true has taken on the duty to answer, at once
    // or later.
    CommandCall call{command, std::move(args), responder,
                     std::make_shared<AppHandle>(shared_from_this()), window};
    if (!handler_ || !handler_(std::move(call)))
      responder.reject(fmt::format("Command {} not found", command));
  }

  std::optional<AssetResponse> asset_request(std::string_view path) const override {
    if (!context_.assets) return std::nullopt;
    return resolve_asset_request(*context_.assets, path, context_.config.app.security.csp);
  }

  // The listeners go first, so no later event is sent to the closed window. The backend is told to
  // quit only after the lock is released, because mutex_ is not recursive and must not be held
  // while other code runs.
  void window_destroyed(std::string_view window_label) override {
    drop_listeners(window_label);
    bool none_left = false;
    {
      std::lock_guard lock(mutex_);
      std::erase(windows_, std::string(window_label));
      none_left = windows_.empty();
    }
    // As with most desktop toolkits: closing the last window ends the application.
    if (none_left) backend_->quit(0);
  }

  // A reload or navigation discards the old page's callbacks, though the window keeps its label.
  // Without this, emit() would go on sending to handler numbers that the new page never
  // registered.
  void page_started(std::string_view window_label) override { drop_listeners(window_label); }

  // An unknown tray id or a tray without a menu handler is ignored. The view is copied to a string
  // because the map's default comparison looks up by std::string only.
  void tray_menu_event(std::string_view tray_id, const MenuEvent& event) override {
    auto found = trays_.find(std::string(tray_id));
    if (found == trays_.end() || !found->second.on_menu) return;
    AppHandle app(shared_from_this());
    found->second.on_menu(app, event);
  }

  void tray_icon_event(const TrayIconEvent& event) override {
    auto found = trays_.find(event.tray_id);
    if (found == trays_.end() || !found->second.on_icon) return;
    AppHandle app(shared_from_this());
    found->second.on_icon(app, event);
  }

 private:
  // One page subscription. The id is what the page passes to unlisten; handler is the page's own
  // callback number, to which emit() addresses its messages.
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::string window;
    std::uint64_t handler;
  };
  struct TrayHandlers {
    MenuEventHandler on_menu;
    TrayIconEventHandler on_icon;
  };

  void drop_listeners(std::string_view window_label) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.window == window_label; });
  }

  // Reached only for admitted plug-in commands. For "plugin:event|listen" the seven characters of
  // the prefix are cut, leaving "event|listen"; the bar at 5 then gives the module "event" and the
  // command "listen". Without a bar the whole rest is the plug-in's name and the command is empty.
  void route_plugin_command(const std::string& command, nlohmann::json args, Responder responder,
                            const CallSite& site, const Admission& admission) {
    const std::string_view rest =
        std::string_view(command).substr(std::string_view("plugin:").size());
    const std::size_t bar = rest.find('|');
    const std::string plugin_name(rest.substr(0, bar));
    const std::string name(bar == std::string_view::npos ? std::string_view{}
                                                         : rest.substr(bar + 1));

    // The event module is built in and tested before the registered plug-ins, so a plug-in that
    // calls itself "event" gets no page calls.
    if (plugin_name == "event") {
      if (!event_command(name, args, responder, site))
        responder.reject(not_available_text(command));
      return;
    }
    Plugin* target = plugin(plugin_name);
    if (target == nullptr) {
      responder.reject(not_available_text(command));
      return;
    }
    // The scopes are worked out for each call from the grants that admitted it, so the same
    // command can carry different scopes from different windows or origins.
    PluginCall call{name,      std::move(args),
                    responder, std::make_shared<AppHandle>(shared_from_this()),
                    site,      resolved_scopes(context_.access, plugin_name, admission.grants)};
    if (!target->handle(call)) responder.reject(not_available_text(command));
  }

  // The event module: pages listen for application events and may send them.
  bool event_command(const std::string& name, const nlohmann::json& args,
                     const Responder& responder, const CallSite& site) {
    // Answers nothing for a missing or non-string value, and also when args is not an object. A
    // successful result therefore proves that args can be indexed by key.
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
      if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
      return args[key].get<std::string>();
    };
    if (name == "listen") {
      auto event = text_arg("event");
      // The order of the tests matters: reading an absent key from a const JSON value is
      // undefined, so contains() must come before the index.
      if (!event || !args.contains("handler") || !args["handler"].is_number_unsigned()) {
        responder.reject(
            "invalid args for command plugin:event|listen: `event` and `handler` are required");
        // True means that the call has been answered, even with an error. Returning false here
        // would make the caller reject it a second time.
        return true;
      }
      // Ids start at 1, are shared by all windows and are not reused, so a late unlisten cannot
      // remove a newer listener that took over its number.
      const std::uint64_t id = next_listener_id_++;
      listeners_.push_back({id, *event, site.window_label, args["handler"].get<std::uint64_t>()});
      responder.resolve(id);
      return true;
    }
    if (name == "unlisten") {
      auto event = text_arg("event");
      if (!event || !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
        responder.reject(
            "invalid args for command plugin:event|unlisten: `event` and `eventId` are required");
        return true;
      }
      const auto id = args["eventId"].get<std::uint64_t>();
      // The id and the event name must both match. If nothing does, the call still resolves, so
      // unlistening twice is no error.
      std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == *event; });
      responder.resolve(nullptr);
      return true;
    }
    if (name == "emit" || name == "emit_to") {
      auto event = text_arg("event");
      if (!event) {
        responder.reject(
            fmt::format("invalid args for command plugin:event|{}: `event` is required", name));
        return true;
      }
      // A missing payload is sent as null. Page calls come on the main thread, so the listeners'
      // messages are handed to the backend before the answer to this call.
      emit(*event, args.contains("payload") ? args["payload"] : nlohmann::json());
      responder.resolve(nullptr);
      return true;
    }
    return false;
  }

  Context context_;
  // Members are destroyed in reverse order, so the plug-ins and handlers declared below go before
  // the backend, and the context goes last.
  std::unique_ptr<Backend> backend_;
  mutable std::mutex mutex_;  // windows_ and plugins_
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::string> windows_;
  CommandHandler handler_;
  // Atomic because on_main() reads it from whichever thread calls, without taking mutex_.
  std::atomic<bool> loop_running_{false};
  // Main thread only.
  std::vector<Listener> listeners_;
  std::uint64_t next_listener_id_ = 1;
  std::map<std::string, TrayHandlers> trays_;
};

// --- Window ---------------------------------------------------------------------

Window::Window(std::shared_ptr<Core> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

// The work handed to the main thread holds its own copies: a caller that
// stopped waiting may be gone when it runs.
tl::expected<bool, std::string> Window::is_visible() const {
  return core_->on_main<bool>(
      [core = core_, label = label_] { return core->backend().is_visible(label); });
}

// Each operation's name is used twice, for the Window method and for the Backend method it calls,
// so the two must be spelled the same.
#define KV_WINDOW_OP(op)                                                       \
  tl::expected<void, std::string> Window::op() const {                         \
    return core_->on_main<void>(                                               \
        [core = core_, label = label_] { return core->backend().op(label); }); \
  }
KV_WINDOW_OP(show)
KV_WINDOW_OP(unminimize)
KV_WINDOW_OP(set_focus)
KV_WINDOW_OP(hide)
#undef KV_WINDOW_OP

// --- TrayIcon -------------------------------------------------------------------

TrayIcon::TrayIcon(std::shared_ptr<Core> core, std::string id)
    : core_(std::move(core)), id_(std::move(id)) {}

tl::expected<void, std::string> TrayIcon::set_menu(const Menu& menu) const {
  // The menu is copied into the work, since the caller's reference may be gone by the time the
  // main thread takes it up.
  return core_->on_main<void>(
      [core = core_, id = id_, menu] { return core->backend().set_tray_menu(id, menu); });
}

tl::expected<void, std::string> TrayIcon::set_tooltip(
    const std::optional<std::string>& tooltip) const {
  return core_->on_main<void>(
      [core = core_, id = id_, tooltip] { return core->backend().set_tray_tooltip(id, tooltip); });
}

// --- AppHandle ------------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// The reference points into Core and is valid as long as some handle keeps Core alive. No lock is
// needed, as Core does not replace its context after construction.
const AppManifest& AppHandle::config() const {
  return core_->context().config;
}
const PackageInfo& AppHandle::package_info() const {
  return core_->context().package_info;
}
Image AppHandle::default_window_icon() const {
  return core_->context().default_window_icon;
}

// A snapshot: a window closed afterwards leaves its Window object behind, holding just a label
// that the backend may no longer know.
std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  for (auto& label : core_->window_labels()) out.emplace_back(core_, std::move(label));
  return out;
}

// The oldest window still open, not a fixed one: with "main" and "settings" made in that order,
// closing "main" makes this answer "settings".
std::optional<Window> AppHandle::first_window() const {
  auto labels = core_->window_labels();
  if (labels.empty()) return std::nullopt;
  return Window(core_, std::move(labels.front()));
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  for (auto& known : core_->window_labels())
    if (known == label) return Window(core_, std::move(known));
  return std::nullopt;
}

// The backend only approves the item; what comes back is the plain value, which create_menu() then
// collects.
tl::expected<MenuItem, std::string> AppHandle::create_menu_item(std::string id, std::string text,
                                                                bool enabled) const {
  MenuItem item{std::move(id), std::move(text), enabled};
  return core_->on_main<MenuItem>([core = core_, item]() -> tl::expected<MenuItem, std::string> {
    if (auto checked = core->backend().check_menu_item(item); !checked)
      return tl::make_unexpected(checked.error());
    return item;
  });
}

// Stops at the first repeated id: "open", "quit", "open" fails on the third item. Menu events need
// distinct ids to tell the items apart. Nothing here touches the toolkit, so it runs on the
// calling thread.
tl::expected<Menu, std::string> AppHandle::create_menu(std::vector<MenuItem> items) const {
  std::vector<std::string> ids;
  for (const auto& item : items) {
    if (std::find(ids.begin(), ids.end(), item.id) != ids.end())
      return tl::make_unexpected(
          fmt::format("a menu cannot hold two items with the id \"{}\"", item.id));
    ids.push_back(item.id);
  }
  return Menu{std::move(items)};
}

tl::expected<TrayIcon, std::string> AppHandle::create_tray_icon(TrayIconSpec spec) const {
  // Copied before the specification is moved away, because the returned TrayIcon needs it.
  std::string id = spec.id;
  if (auto made = core_->create_tray(std::move(spec)); !made)
    return tl::make_unexpected(made.error());
  return TrayIcon(core_, std::move(id));
}

// Success means only that the event was accepted. Having no listeners is not an error, and from
// another thread the sending may still lie ahead.
tl::expected<void, std::string> AppHandle::emit(std::string_view event,
                                                const nlohmann::json& payload) const {
  core_->emit(std::string(event), payload);
  return {};
}

void AppHandle::add_plugin(std::unique_ptr<Plugin> plugin) const {
  core_->add_plugin(std::move(plugin));
}

Plugin* AppHandle::plugin(std::string_view name) const {
  return core_->plugin(name);
}

void AppHandle::notify(const std::string& title, const std::string& body,
                       Backend::NotifyDone done) const {
  // The lambda is mutable so that the completion callback can be moved on to the backend; in a
  // plain lambda the captured copy would be const.
  core_->post([core = core_, title, body, done = std::move(done)]() mutable {
    core->backend().notify(title, body, std::move(done));
  });
}

tl::expected<void, std::string> AppHandle::open_url(const std::string& url) const {
  return core_->on_main<void>([core = core_, url] { return core->backend().open_url(url); });
}

// Does not wait for the loop to end, so code after this call may still run. On the main thread the
// backend has been told before this returns.
void AppHandle::exit(int code) const {
  core_->post([core = core_, code] { core->backend().quit(code); });
}

// When called on the main thread, the work runs inside this call instead of being queued, so a
// caller must not hold a lock that the work takes.
void AppHandle::run_on_main_thread(std::function<void()> work) const {
  core_->post(std::move(work));
}

bool AppHandle::is_main_thread() const {
  return core_->backend().is_main_thread();
}

std::shared_ptr<AppHandle> app_handle_of(BackendHost& host) {
  auto* core = dynamic_cast<Core*>(&host);
  if (core == nullptr) return nullptr;
  return std::make_shared<AppHandle>(core->shared_from_this());
}

// --- Builder --------------------------------------------------------------------

Builder::Builder() = default;
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// The order of these calls is the order in which the plug-ins are set up and their page scripts
// are listed.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// A second call replaces the earlier step; the same holds for invoke_handler().
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

tl::expected<int, std::string> Builder::run(Context context, std::unique_ptr<Backend> backend) {
  if (!backend) return tl::make_unexpected(std::string("no window system backend"));
  // The plug-ins and the handler are moved out of the builder, so it serves for one run only.
  // Creating Core through make_shared is what lets it hand out handles to itself.
  auto core = std::make_shared<Core>(std::move(context), std::move(backend), std::move(plugins_),
                                     std::move(handler_));
  auto result = core->run(setup_);
  return result;
}

}  // namespace kestrovane::desktop
