#include "desktop/gtk/gtk_backend.h"

#include <errno.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "desktop/app.h"
#include "desktop/gtk/gtk_tray.h"
#include "desktop/gtk/notifications.h"
#include "desktop/gtk/tray_folder.h"

namespace kestrovane::desktop::gtk {

// What the signal handlers of one window receive as their data. windows_ holds it by pointer, so
// its address stays the same while other windows come and go, until on_window_destroyed frees it.
struct GtkBackend::WindowState {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

// The callers are C callbacks of GLib, GTK and WebKit, and an exception must not unwind through C
// frames. It ends here as one line of error output, and the caller goes on with whatever `call`
// had set by then.
void run_host_call(const char* what, const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    common::print_error_line(fmt::format("desktop: {} failed: {}", what, error.what()));
  } catch (...) {
    common::print_error_line(fmt::format("desktop: {} failed", what));
  }
}

// Leading slashes are dropped so that "index.html" and "/index.html" give the same address; an
// empty url gives the root of the origin.
std::string app_page_address(std::string_view url) {
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  std::string address(APP_ORIGIN);
  address += '/';
  address += url;
  return address;
}

// init removes stale tray folders under this name and private_icon_folder makes new ones under it,
// so both must use the same function for the clean-up to find its own.
std::string program_name() {
  const char* program = g_get_prgname();
  return program != nullptr ? program : "desktop";
}

// A bare prefix test would also accept a longer host that starts with the same text, so the next
// character must end the host: the origin followed by "/x" or "?a" passes, followed by ".example"
// or ":80" it does not. on_script_message relies on this to tell the application's own pages from
// others.
bool is_app_address(std::string_view uri) {
  if (uri.substr(0, APP_ORIGIN.size()) != APP_ORIGIN) return false;
  if (uri.size() == APP_ORIGIN.size()) return true;
  const char next = uri[APP_ORIGIN.size()];
  return next == '/' || next == '?' || next == '#';
}

// Takes the error over and frees it once its text is copied, so the caller must not touch it
// again. A null error is allowed and gives "unknown error".
std::string error_text(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

namespace {

// g_bytes_new copies the pixels, so the picture does not depend on `image` afterwards. The rows
// must be packed four bytes to a pixel without padding: 32 pixels make a row of 128 bytes. The
// caller owns the result and has to unref it.
GdkPixbuf* pixbuf_of(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// Keeps a configured size in a range that GTK accepts and that fits an int: 0.4, a negative
// number, NaN and infinity all give 1, 799.5 gives 800, and a million gives 100000.
int logical_pixels(double value) {
  if (!std::isfinite(value) || value < 1.0) return 1;
  if (value > 100000.0) return 100000;
  return static_cast<int>(std::lround(value));
}

// Answers one request of the application's origin from the host's files. A
// request for another host of the scheme, or for a file that is not there,
// gets a 404 answer.
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<AssetResponse> answer;
  if (uri != nullptr && is_app_address(uri)) {
    // If the host throws, `answer` stays empty and the page gets the 404 too, rather than a
    // request that never finishes.
    run_host_call("asset request",
                  [&] { answer = backend->host().asset_request(path != nullptr ? path : ""); });
  }

  // The file's bytes are copied because WebKit may read the stream after this function has
  // returned and `answer` is gone. The fixed text, 9 bytes long, can be used in place.
  GBytes* bytes = answer ? g_bytes_new(answer->bytes.data(), answer->bytes.size())
                         : g_bytes_new_static("Not Found", 9);
  // Read before the unref below; from then on the stream holds the bytes.
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  if (answer) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    if (answer->csp) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", answer->csp->c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_window_destroy(GtkWidget*, gpointer state) {
  auto* window = static_cast<GtkBackend::WindowState*>(state);
  // This frees `window`, so nothing may use it afterwards.
  window->backend->on_window_destroyed(window);
}

void on_script_message_received(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer state) {
  auto* window = static_cast<GtkBackend::WindowState*>(state);
  window->backend->on_script_message(window, result);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer state) {
  // Only this event marks the change of pages. At the earlier ones the old page is still there and
  // needs its listeners; at the finished event the new page's scripts may already have registered
  // theirs, and those would be dropped.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<GtkBackend::WindowState*>(state);
  window->backend->on_load_committed(window);
}

// The pages of an application are few and live for days. Past a small
// footprint the engine's monitor asks the web process, at each of its
// looks (every 30 s), to give back what it can (caches, collected garbage):
// with the agent's page hidden to the tray that keeps the web process's
// private memory about a quarter lower at no CPU cost that shows. A kill
// threshold of 0: the page is never ended for its size.
constexpr guint WEB_PROCESS_MEMORY_LIMIT_MB = 64;

WebKitWebContext* new_web_context() {
#if WEBKIT_CHECK_VERSION(2, 34, 0)
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, WEB_PROCESS_MEMORY_LIMIT_MB);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  // The setting can only be given while the context is constructed, hence g_object_new. The
  // context keeps its own copy, so the settings are freed right after.
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
#else
  return webkit_web_context_new();
#endif
}

// Work handed to the main thread: run once, freed by the source.
gboolean run_dispatched(gpointer data) {
  run_host_call("dispatched work", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

// As the source's destroy notification this also runs when the source is removed before its turn,
// so work that never ran is freed as well.
void free_dispatched(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  shutdown();
  // From here on closings are not reported: the host need only outlive the loop and may be gone by
  // now.
  tearing_down_ = true;
  // Collected first, because destroying a window erases its entry through on_window_destroyed,
  // which would invalidate a loop over the map itself.
  std::vector<GtkWidget*> windows;
  for (const auto& [label, state] : windows_) windows.push_back(state->window);
  for (GtkWidget* window : windows) gtk_widget_destroy(window);  // each leaves windows_
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

// May run twice, as the destructor calls it again: everything is emptied or reset, so the second
// run finds nothing to do. The trays must go before the folder, since g_rmdir removes only an
// empty one.
void GtkBackend::shutdown() {
  for (const guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  trays_.clear();  // each icon takes its picture with it
  if (icon_folder_) g_rmdir(icon_folder_->c_str());
  icon_folder_.reset();
  notifier_.reset();
}

tl::expected<void, std::string> GtkBackend::init(BackendHost& host) {
  // A set host_ marks a started backend. It is stored only after the display has opened, so init
  // can be tried again when that failed.
  if (host_ != nullptr) return tl::unexpected(std::string("the GTK backend is already started"));
  // is_main_thread compares with this, so init has to be called on the thread that will run the
  // loop.
  main_thread_ = std::this_thread::get_id();
  // The program's name is the windows' class and the notifications' sender.
  if (g_get_prgname() == nullptr) g_set_prgname(program_invocation_short_name);
  // Unlike gtk_init, which ends the process when no display opens, this returns, so the caller
  // gets the reason as text.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
      return tl::unexpected(
          std::string("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"));
    }
    // The check above leaves at least one of the two set, so `wayland` is not null when it is
    // chosen.
    const std::string name = x11 != nullptr && *x11 != '\0' ? x11 : wayland;
    return tl::unexpected("cannot open the display " + name);
  }

  web_context_ = new_web_context();
  const std::string scheme(APP_SCHEME);
  // Registered before any view exists, so the first page load already finds the scheme answered.
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_app_request, this,
                                         nullptr);
  // Secure, so that the page is a secure context like an https page; CORS
  // enabled, so that module scripts and style sheets loaded with
  // "crossorigin" are fetched from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  host_ = &host;

  // What runs of this program that ended without their shutdown (a crash, a
  // kill) left in the temporary folder.
  remove_stale_tray_folders(g_get_tmp_dir(), program_name());
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib runs this callback from the main loop and not inside the signal handler, where calling
    // GTK would be forbidden. The source owns the pair and deletes it when shutdown removes the
    // source.
    signal_sources_.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal,
        [](gpointer data) -> gboolean {
          auto* ending = static_cast<std::pair<GtkBackend*, int>*>(data);
          // The shell's convention for a program ended by a signal: SIGINT, 2, gives 130 and
          // SIGTERM, 15, gives 143.
          ending->first->quit(128 + ending->second);
          return G_SOURCE_CONTINUE;
        },
        new std::pair<GtkBackend*, int>(this, signal),
        [](gpointer data) { delete static_cast<std::pair<GtkBackend*, int>*>(data); }));
  }
  return {};
}

std::string GtkBackend::transport_script() const {
  // The page posts each message to its own window; the relay of the layer's
  // script world (below) takes it from there to the message handler. The
  // window's postMessage is taken once, before any script of the page runs.
  return R"JS((function () {
  if (window.__DESKTOP_TRANSPORT__) return;
  var post = window.postMessage.bind(window);
  Object.defineProperty(window, "__DESKTOP_TRANSPORT__", {
    value: Object.freeze({
      post: function (text) { post({ ")JS" +
         std::string(TRANSPORT_KEY) + R"JS(": String(text) }, "*"); },
      ready: Promise.resolve()
    })
  });
})();
)JS";
}

namespace {

std::string relay_script() {
  // Runs in the layer's own script world, which only the top frame of the
  // application's own pages gets, and is the only script that can reach the
  // message handler. It hands on what this window's own scripts posted to
  // it: a message that a frame inside the page posts, whatever its origin,
  // has that frame as its source and is left alone.
  return R"JS((function () {
  var handler = window.webkit.messageHandlers.)JS" +
         std::string(MESSAGE_HANDLER) + R"JS(;
  var post = handler.postMessage.bind(handler);
  window.addEventListener("message", function (event) {
    if (event.source !== window) return;
    var data = event.data;
    if (data === null || typeof data !== "object") return;
    var text = data[")JS" +
         std::string(TRANSPORT_KEY) + R"JS("];
    if (typeof text === "string") post(text);
  });
})();
)JS";
}

// An application hidden to the tray goes on with its page's work on the
// page's own schedule. The engine would stretch the timers of a page whose
// window is hidden to a second and more (an interval of 3 seconds came
// every 4).
void keep_timers_of_hidden_pages(WebKitWebView* view) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Looked up by name, so an engine that does not know the feature is simply left as it is.
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
#else
  (void)view;
#endif
}

// A window shows the application's own pages and nothing else: whatever
// would take the main frame or a frame inside the page to another address
// (a link or a file dropped onto the window, a link, a form, a redirect, an
// assignment to location) is refused, and the page stays as it was, its
// work included.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // An application's window opens no other inside the application; the
    // page sends addresses meant for a browser to the system's opener.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && is_app_address(uri)) return FALSE;  // the engine loads it
  webkit_policy_decision_ignore(decision);
  // Enough of the address to tell what it was; a data: address can hold a
  // whole page.
  constexpr std::size_t SHOWN = 200;
  std::string shown = uri != nullptr ? uri : "(no address)";
  if (shown.size() > SHOWN) shown = shown.substr(0, SHOWN) + "…";
  common::print_error_line(
      fmt::format("desktop: the window stays on its page and does not show {}", shown));
  return TRUE;
}

// A request for a new window that came past the policy (window.open without
// an address asks for none): nothing opens.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

tl::expected<void, std::string> GtkBackend::create_window(const WindowConfig& config,
                                                          const Image& icon,
                                                          const PageSetup& setup) {
  if (find_window(config.label) != nullptr) {
    return tl::unexpected("a window labelled \"" + config.label + "\" already exists");
  }
  auto state = std::make_unique<WindowState>();
  state->backend = this;
  state->label = config.label;

  // The layer's scripts go into the top frame of the application's own
  // pages only: the page's scripts in the page's world, the relay to the
  // message handler in the bridge's world of its own.
  const std::string own_pages(APP_PAGES_PATTERN);
  const std::string world(BRIDGE_WORLD);
  const gchar* const allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const auto add_script = [&](const std::string& source, const char* world_name) {
    WebKitUserScript* script =
        world_name != nullptr
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               world_name, allow_list, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                     nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(relay_script(), world.c_str());
  for (const std::string& source : setup.init_scripts) add_script(source, nullptr);
  const std::string handler(MESSAGE_HANDLER);
  g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message_received), state.get());
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          content, handler.c_str(), world.c_str())) {
    g_object_unref(content);
    return tl::unexpected(std::string("cannot register the page's message handler"));
  }
  state->content = content;
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                             "user-content-manager", content, nullptr));
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state.get());
  g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(state->view, "create", G_CALLBACK(on_create_web_view), nullptr);
  // Nothing dropped onto the window reaches the page: a dropped link or
  // file would be an address to show, and a dropped text is no input the
  // page asks for.
  gtk_drag_dest_unset(GTK_WIDGET(state->view));
  keep_timers_of_hidden_pages(state->view);
  // Painted without the GL compositor, pages of text and forms look the
  // same and the web process needs half the memory (measured under Xvfb:
  // about 195 MB resident instead of 380).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(state->view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  state->window = GTK_WIDGET(window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, logical_pixels(config.width), logical_pixels(config.height));
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (icon.valid()) {
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), state.get());
  gtk_widget_show(GTK_WIDGET(state->view));

  WindowState* made = state.get();
  windows_.emplace(config.label, std::move(state));
  webkit_web_view_load_uri(made->view, app_page_address(config.url).c_str());
  if (config.visible) {
    if (config.focus) {
      gtk_window_present(window);
    } else {
      gtk_window_set_focus_on_map(window, FALSE);
      gtk_widget_show(GTK_WIDGET(window));
    }
  }
  return {};
}

void GtkBackend::on_window_destroyed(WindowState* state) {
  // The view and its content manager may outlive this moment a little; none
  // of their signals may reach the state that is freed here.
  g_signal_handlers_disconnect_by_data(state->content, state);
  g_signal_handlers_disconnect_by_data(state->view, state);
  g_signal_handlers_disconnect_by_data(state->window, state);
  // Copied because the erase frees the state along with its label. The entry goes before the host
  // is told, so a host that looks for the window finds it gone and may reuse the label.
  const std::string label = state->label;
  windows_.erase(label);
  if (!tearing_down_) run_host_call("window destroyed", [&] { host_->window_destroyed(label); });
}

void GtkBackend::on_script_message(WindowState* state, WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The transport posts texts only; anything else did not come through it.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // Only the bridge's world posts here, and only the application's own
  // pages have it; a page of another address is still told as such, so
  // that the core refuses whatever it would ask.
  CallOrigin origin;
  const char* uri = webkit_web_view_get_uri(state->view);
  // A view without an address counts as remote too; only an address of the application's origin
  // leaves `origin` at its default.
  if (uri == nullptr || !is_app_address(uri)) {
    origin.kind = CallOrigin::Kind::REMOTE;
    origin.url = uri != nullptr ? uri : "";
  }
  // The host may close the window while it handles the message.
  const std::string label = state->label;
  run_host_call("page message", [&] { host_->page_message(label, origin, text); });
  // Reached even when the host throws, because run_host_call catches; the text from
  // jsc_value_to_string belongs to this function.
  g_free(text);
}

void GtkBackend::on_load_committed(WindowState* state) {
  // A copy, since the host may close the window during the call and the state's own label would go
  // with it.
  const std::string label = state->label;
  run_host_call("page start", [&] { host_->page_started(label); });
}

// The pointer is good only until the window closes, so it should not be kept across a call to the
// host.
GtkBackend::WindowState* GtkBackend::find_window(std::string_view label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

// The window calls below chain map() onto this: with an unknown label the toolkit call is skipped
// and the message goes to the caller unchanged.
tl::expected<GtkBackend::WindowState*, std::string> GtkBackend::window_or_error(
    std::string_view label) const {
  WindowState* state = find_window(label);
  if (state == nullptr) {
    return tl::unexpected("there is no window labelled \"" + std::string(label) + "\"");
  }
  return state;
}

// Tells whether the window is shown at all, not whether it can be seen: a minimized or covered one
// still answers true.
tl::expected<bool, std::string> GtkBackend::is_visible(std::string_view label) {
  return window_or_error(label).map(
      [](WindowState* state) { return gtk_widget_get_visible(state->window) != FALSE; });
}

tl::expected<void, std::string> GtkBackend::show(std::string_view label) {
  return window_or_error(label).map([](WindowState* state) { gtk_widget_show(state->window); });
}

// A request to the window manager, so the window may not have changed yet when this returns.
tl::expected<void, std::string> GtkBackend::unminimize(std::string_view label) {
  return window_or_error(label).map(
      [](WindowState* state) { gtk_window_deiconify(GTK_WINDOW(state->window)); });
}

// Presenting also shows a hidden window and restores a minimized one, besides raising it and
// asking for the focus.
tl::expected<void, std::string> GtkBackend::set_focus(std::string_view label) {
  return window_or_error(label).map(
      [](WindowState* state) { gtk_window_present(GTK_WINDOW(state->window)); });
}

// The window stays in windows_ and its page keeps running, so show() brings it back as it was.
tl::expected<void, std::string> GtkBackend::hide(std::string_view label) {
  return window_or_error(label).map([](WindowState* state) { gtk_widget_hide(state->window); });
}

void GtkBackend::send_to_page(std::string_view label, const std::string& message_json) {
  WindowState* state = find_window(label);
  if (state == nullptr) return;
  // Answers carry the configuration and its key: they are for the
  // application's own page, and for no page that may stand in its place.
  const char* uri = webkit_web_view_get_uri(state->view);
  if (uri == nullptr || !is_app_address(uri)) return;
  static constexpr std::string_view HEAD =
      "window.__DESKTOP_BRIDGE__&&window.__DESKTOP_BRIDGE__.__receive(";
  std::string script;
  script.reserve(HEAD.size() + message_json.size() + 2);
  script += HEAD;
  script += message_json;
  script += ");";
  webkit_web_view_evaluate_javascript(state->view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The item itself is not looked at; what is refused is any thread but the main one.
tl::expected<void, std::string> GtkBackend::check_menu_item(const MenuItem&) {
  if (!is_main_thread()) {
    return tl::unexpected(std::string("menu items can only be made on the main thread"));
  }
  return {};
}

tl::expected<void, std::string> GtkBackend::create_tray(const TrayIconSpec& spec) {
  if (find_tray(spec.id) != nullptr) {
    return tl::unexpected("a tray icon with the id \"" + spec.id + "\" already exists");
  }
  // Stored only when it was made completely, so after a failure the id is still free for another
  // try.
  auto tray = Tray::create(*this, spec);
  if (!tray) return tl::unexpected(tray.error());
  trays_.emplace(spec.id, std::move(*tray));
  return {};
}

Tray* GtkBackend::find_tray(std::string_view tray_id) const {
  const auto found = trays_.find(tray_id);
  return found == trays_.end() ? nullptr : found->second.get();
}

tl::expected<void, std::string> GtkBackend::set_tray_menu(std::string_view tray_id,
                                                          const Menu& menu) {
  Tray* tray = find_tray(tray_id);
  if (tray == nullptr) {
    return tl::unexpected("there is no tray icon with the id \"" + std::string(tray_id) + "\"");
  }
  tray->set_menu(menu);
  return {};
}

tl::expected<void, std::string> GtkBackend::set_tray_tooltip(
    std::string_view tray_id, const std::optional<std::string>& tooltip) {
  Tray* tray = find_tray(tray_id);
  if (tray == nullptr) {
    return tl::unexpected("there is no tray icon with the id \"" + std::string(tray_id) + "\"");
  }
  tray->set_tooltip(tooltip);
  return {};
}

// Made at the first request and then shared until shutdown removes it. A failure is not
// remembered, so the next request tries again.
tl::expected<std::string, std::string> GtkBackend::private_icon_folder() {
  if (icon_folder_) return *icon_folder_;
  auto folder = make_tray_folder(g_get_tmp_dir(), program_name());
  if (!folder) return tl::unexpected(folder.error());
  icon_folder_ = *folder;
  return *icon_folder_;
}

void GtkBackend::notify(const std::string& title, const std::string& body, NotifyDone done) {
  // Made at the first notification, and once more if one comes after shutdown has dropped it.
  if (!notifier_) notifier_ = std::make_unique<Notifier>(program_name());
  notifier_->notify(title, body, std::move(done));
}

tl::expected<void, std::string> GtkBackend::open_url(const std::string& url) {
  // Needs the open display, so init must have succeeded before.
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  GError* error = nullptr;
  const gboolean opened =
      g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(launch), &error);
  g_object_unref(launch);
  // `error` is set only when the launch failed, and error_text frees it. Success means that a
  // handler was launched, not that it has opened the address.
  if (!opened) return tl::unexpected("cannot open " + url + ": " + error_text(error));
  return {};
}

int GtkBackend::run_loop() {
  // A quit that came before the loop is honoured by not entering it: quit(3) during set-up makes
  // this return 3 at once. The flag is then cleared, so that an old request does not end a later
  // run.
  if (!quit_requested_) gtk_main();
  quit_requested_ = false;
  return exit_code_;
}

void GtkBackend::quit(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  // gtk_main_quit complains when no loop is running, so before the loop only the flag is left.
  // With several calls the last code counts.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkBackend::dispatch(std::function<void()> work) {
  // A source on the default context, which only the main thread runs. Not
  // g_main_context_invoke: while no thread iterates the context (before the
  // loop starts) or from the main thread itself, it runs the work at once on
  // the calling thread.
  GSource* source = g_idle_source_new();
  // Idle sources start at priority 200, behind GTK's redrawing at 120, so a busy window could hold
  // the work back. The default priority, 0, puts it ahead of both.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_dispatched, new std::function<void()>(std::move(work)),
                        free_dispatched);
  // Attaching is allowed from any thread and wakes a waiting loop. The context then holds the
  // source, so the reference made here can be dropped.
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// Means something only once init has recorded the thread.
bool GtkBackend::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// The window stays the backend's: the pointer is borrowed and ends with the window. Null for an
// unknown label.
GtkWindow* GtkBackend::native_window(std::string_view label) const {
  WindowState* state = find_window(label);
  return state == nullptr ? nullptr : GTK_WINDOW(state->window);
}

WebKitWebView* GtkBackend::native_web_view(std::string_view label) const {
  WindowState* state = find_window(label);
  return state == nullptr ? nullptr : state->view;
}

std::optional<GtkBackend::TrayKind> GtkBackend::tray_kind(std::string_view tray_id) const {
  Tray* tray = find_tray(tray_id);
  if (tray == nullptr) return std::nullopt;
  return tray->kind();
}

GtkMenu* GtkBackend::tray_native_menu(std::string_view tray_id) const {
  Tray* tray = find_tray(tray_id);
  return tray == nullptr ? nullptr : tray->native_menu();
}

std::optional<GdkRectangle> GtkBackend::tray_icon_area(std::string_view tray_id) const {
  Tray* tray = find_tray(tray_id);
  // Empty for an unknown id as well as for a tray that reports no area, so the caller cannot tell
  // the two apart.
  return tray == nullptr ? std::nullopt : tray->icon_area();
}

std::optional<std::string> GtkBackend::tray_icon_file(std::string_view tray_id) const {
  Tray* tray = find_tray(tray_id);
  // A tray with an empty file name is answered like an unknown one, so a returned name is never
  // empty.
  if (tray == nullptr || tray->icon_file().empty()) return std::nullopt;
  return tray->icon_file();
}

}  // namespace kestrovane::desktop::gtk

namespace kestrovane::desktop {

// Nothing touches the display yet; a missing display shows up as an error of init and not here.
tl::expected<std::unique_ptr<Backend>, std::string> make_platform_backend() {
  return std::make_unique<gtk::GtkBackend>();
}

}  // namespace kestrovane::desktop
