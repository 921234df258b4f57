// The GTK backend in real windows on a private X server: pages from the app
// scheme, the page's channel both ways, window operations, the tray icon in
// both forms, notifications, links and the event loop.
#include "desktop/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/gtk/drag_source.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace kestrovane::desktop::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Why the real-window tests cannot run here, when they cannot.
std::string& no_display_reason() {
  // Empty means that the tests can run. main() writes the reason here before it runs the tests
  // without a server, and SetUp then skips the real-window tests with it.
  static std::string reason;
  return reason;
}

// Runs the main loop until `done` holds or `limit` passes; answers `done`.
// `done` is asked at most every `every`, so that a costly check (a screen
// shot) leaves the loop its time.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s,
               std::chrono::milliseconds every = 0ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  // The loop below blocks until some source is ready. Without this 5 ms tick an idle program would
  // never wake to look at `done` or at the deadline.
  const guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  auto next_check = Clock::now();
  bool result = false;
  while (true) {
    // The first check comes before any turn of the loop, so a condition that already holds is
    // answered without running it.
    if (Clock::now() >= next_check) {
      if ((result = done())) break;
      // Counted from the end of the check: however long a check takes, the loop gets `every` to
      // itself before the next one.
      next_check = Clock::now() + every;
    }
    if (Clock::now() >= deadline) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  // Both ways out of the loop lead here, so no tick is left behind to wake later runs.
  g_source_remove(tick);
  return result;
}

// Runs the main loop until the screen shows what `done` looks for.
bool run_until_on_screen(const std::function<bool()>& done) {
  // Each check copies a part of the screen, so it is made at most every 25 ms.
  return run_until(done, 15s, 25ms);
}

// Runs the main loop for a while, for checks that something does not happen.
void run_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  // The limit lies a second beyond the span, so that the span ends the run and not the limit.
  run_until([&] { return std::chrono::steady_clock::now() >= end; }, span + 1s);
}

// A message as it arrived. The raw text is kept beside the parsed form because some test pages
// post plain words.
struct PageMessage {
  std::string label;
  CallOrigin origin;
  std::string text;
  json body;  // discarded when the text is no JSON
};

// The core's side for these tests: serves a few files, keeps what reaches it,
// and answers each {"echo": x} message with send_to_page({"echoed": x}).
class TestHost final : public BackendHost {
 public:
  // Not owned. It must be set before a page can send an echo message, since page_message answers
  // through it.
  Backend* backend = nullptr;
  std::map<std::string, AssetResponse> files;
  // Mutable because asset_request is const and still has to record what was asked for.
  mutable std::vector<std::string> requested;
  std::vector<PageMessage> messages;
  std::vector<std::string> destroyed;
  std::vector<std::string> started;
  std::vector<std::pair<std::string, std::string>> menu_events;
  std::vector<TrayIconEvent> icon_events;

  // Stores the file under its exact path, leading slash included, since asset_request looks for
  // the same text. Serving a path again replaces the earlier file.
  void serve(std::string path, std::string body, std::string type,
             std::optional<std::string> csp = std::nullopt) {
    files[path] = AssetResponse{path, std::vector<std::uint8_t>(body.begin(), body.end()),
                                std::move(type), std::move(csp)};
  }

  void page_message(std::string_view label, const CallOrigin& origin,
                    std::string_view message) override {
    // The last argument keeps the parser from throwing: text that is no JSON gives a discarded
    // value, which is not an object and so passes the checks below unanswered.
    PageMessage got{std::string(label), origin, std::string(message),
                    json::parse(message, nullptr, false)};
    if (got.body.is_object() && got.body.contains("echo")) {
      backend->send_to_page(label, json{{"echoed", got.body["echo"]}}.dump());
    }
    messages.push_back(std::move(got));
  }
  std::optional<AssetResponse> asset_request(std::string_view path) const override {
    // Recorded before the lookup, so that requests for files that are not there can be checked
    // too.
    requested.emplace_back(path);
    const auto found = files.find(std::string(path));
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  void window_destroyed(std::string_view label) override { destroyed.emplace_back(label); }
  void page_started(std::string_view label) override { started.emplace_back(label); }
  void tray_menu_event(std::string_view tray_id, const MenuEvent& event) override {
    menu_events.emplace_back(tray_id, event.id);
  }
  void tray_icon_event(const TrayIconEvent& event) override { icon_events.push_back(event); }

  // The messages of `label` whose "step" is `step`.
  std::vector<json> steps(std::string_view label, std::string_view step) const {
    std::vector<json> found;
    for (const PageMessage& message : messages) {
      // Asked in this order because value() throws on anything but an object, and a page may post
      // plain text.
      if (message.label == label && message.body.is_object() &&
          message.body.value("step", "") == step) {
        found.push_back(message.body);
      }
    }
    return found;
  }
  // Points into the list of messages, which may move when the next one arrives. The pointer is
  // good only until the main loop runs again. Null means that there is no such message yet.
  const PageMessage* first(std::string_view label, std::string_view step) const {
    for (const PageMessage& message : messages) {
      if (message.label == label && message.body.is_object() &&
          message.body.value("step", "") == step) {
        return &message;
      }
    }
    return nullptr;
  }
};

// The module script and the crossorigin style sheet are both fetched under cross-origin rules, so
// the page comes up whole only if the app scheme supports such requests.
constexpr const char* INDEX_HTML = R"(<!doctype html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="style.css" crossorigin>
<script type="module" src="main.js"></script>
</head><body><div id="box"></div></body></html>
)";

// The box covers 320 x 200 = 64000 pixels. Its colour is also written into box_pixels_on_screen
// and into the page test's check, so the three must change together.
constexpr const char* STYLE_CSS =
    "body { margin: 0; background: #fff; }\n"
    "#box { width: 320px; height: 200px; background: rgb(208, 48, 48); }\n";

// Reached only through the import in the main script, which shows that modules can load further
// modules.
constexpr const char* LIB_JS = "export function hello() { return 'from lib'; }\n";

// Posts what the page sees, three numbered messages in a row, the status of
// a file that is not there, and a note once the page has been painted.
constexpr const char* MAIN_JS = R"(import { hello } from './lib.js';
const transport = window.__DESKTOP_TRANSPORT__;
const post = (body) => transport.post(JSON.stringify(body));
window.__DESKTOP_BRIDGE__ = { __receive(message) { post({ step: 'received', message }); } };
await transport.ready;
const box = getComputedStyle(document.getElementById('box')).backgroundColor;
post({ step: 'loaded', origin: location.origin, box, hello: hello() });
for (let i = 0; i < 5; i++) post({ step: 'order', i });
fetch('missing.txt').then((r) => post({ step: 'missing', status: r.status }),
                           (e) => post({ step: 'missing', error: String(e) }));
requestAnimationFrame(() => requestAnimationFrame(() => post({ step: 'painted' })));
)";

// A 2x2 RGBA icon.
const std::vector<std::uint8_t> ICON_RGBA = {255, 0, 0,   255, 0,   255, 0,   255,
                                             0,   0, 255, 255, 255, 255, 255, 128};

// One backend and one host serve the whole suite. Messages, requests and windows left by one test
// are still there in the next, so tests use window labels of their own or clear a list before they
// count.
class GtkBackendTest : public ::testing::Test {
 public:
  static GtkBackend* backend() { return backend_; }

 protected:
  static void SetUpTestSuite() {
    // Without a display nothing is made and both pointers stay null, which the deletes in
    // TearDownTestSuite accept.
    if (!no_display_reason().empty()) return;
    host_ = new TestHost();
    backend_ = new GtkBackend();
    // Set before init, so that the host can answer from the first callback on.
    host_->backend = backend_;
    auto started = backend_->init(*host_);
    ASSERT_TRUE(started) << started.error();
    // These files must be in place before the first window opens, since a page asks for them as
    // soon as it loads.
    host_->serve("/index.html", INDEX_HTML, "text/html");
    host_->serve("/style.css", STYLE_CSS, "text/css");
    host_->serve("/main.js", MAIN_JS, "text/javascript");
    host_->serve("/lib.js", LIB_JS, "text/javascript");
  }
  static void TearDownTestSuite() {
    // The backend goes first: it was given the host by reference in init.
    delete backend_;
    delete host_;
    backend_ = nullptr;
    host_ = nullptr;
  }
  void SetUp() override {
    if (!no_display_reason().empty()) GTEST_SKIP() << no_display_reason();
  }

  // The transport script is what gives a page window.__DESKTOP_TRANSPORT__, and the test pages
  // cannot report anything without it.
  static PageSetup page_setup() { return PageSetup{{backend_->transport_script()}}; }

  // Opens the test page in a window of its own and waits until it is painted.
  // A hidden window loads its page but paints nothing: it is awaited until
  // its script ran.
  static void open_page(const std::string& label, bool visible = true) {
    WindowConfig config;
    config.label = label;
    config.title = "Test " + label;
    config.width = 480;
    config.height = 320;
    config.visible = visible;
    auto made = backend_->create_window(config, Image{ICON_RGBA, 2, 2}, page_setup());
    // An ASSERT in here ends only this function. The calling test goes on with its next line, with
    // the failure already recorded.
    ASSERT_TRUE(made) << made.error();
    const char* step = visible ? "painted" : "loaded";
    // The host keeps the messages of closed windows too, so a label used before would satisfy this
    // at once.
    ASSERT_TRUE(run_until([&] { return host_->first(label, step) != nullptr; }))
        << "the page of " << label << " did not load";
  }

  static TestHost* host_;
  static GtkBackend* backend_;
};

TestHost* GtkBackendTest::host_ = nullptr;
GtkBackend* GtkBackendTest::backend_ = nullptr;

// The screen's picture of `area` of the root window.
GdkPixbuf* screen_shot(const GdkRectangle& area) {
  // The caller owns the picture and must unref it. It is null when the screen could not be read.
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y, area.width,
                                    area.height);
}

// The number of pixels of the test page's box colour where window "main"
// shows its page on the screen.
int box_pixels_on_screen() {
  GtkWindow* window = GtkBackendTest::backend()->native_window("main");
  GdkWindow* shown = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  // No window, or one not yet realized, counts as no pixels, so callers can poll this from the
  // start.
  if (shown == nullptr) return 0;
  GdkRectangle area{0, 0, 480, 320};
  // Moves the 480 x 320 area from the window's own corner to its place on the screen.
  gdk_window_get_origin(shown, &area.x, &area.y);
  GdkPixbuf* shot = screen_shot(area);
  if (shot == nullptr) return 0;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  int count = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
      // Rows may be padded, so a row starts at y * stride and not at y * width * channels. With 3
      // channels the pixel at x 10, y 2 lies at 2 * stride + 30.
      const guchar* p = pixels + y * stride + x * channels;
      // Only the exact colour counts, so a window lying over the box lowers the number.
      if (p[0] == 208 && p[1] == 48 && p[2] == 48) ++count;
    }
  }
  g_object_unref(shot);
  return count;
}

TEST(GtkAddresses, PagesAndTheirOrigin) {
  // The leading slash is optional: both forms give an address with exactly one slash after the
  // host.
  EXPECT_EQ(app_page_address("index.html"), "app://localhost/index.html");
  EXPECT_EQ(app_page_address("/sub/page.html"), "app://localhost/sub/page.html");
  EXPECT_EQ(app_page_address(""), "app://localhost/");
  struct Case {
    const char* uri;
    bool local;
  };
  for (const Case& c : {Case{"app://localhost/index.html", true}, Case{"app://localhost", true},
                        Case{"app://localhost?x=1", true}, Case{"app://localhost.evil/", false},
                        Case{"app://localhost:8080/", false}, Case{"app://other/", false},
                        Case{"http://localhost/", false}, Case{"about:blank", false}}) {
    EXPECT_EQ(is_app_address(c.uri), c.local) << c.uri;
  }
}

// Runs before GTK starts in this process: a child without a display.
TEST(GtkStartWithoutDisplay, InitSaysThereIsNoDisplay) {
  if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "GTK already runs in this process";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Changed in the child only. The parent keeps the display it needs for the tests that follow.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    TestHost host;
    GtkBackend backend;
    auto started = backend.init(host);
    const std::string text = started ? "STARTED" : started.error();
    if (write(out[1], text.data(), text.size()) < 0) _exit(2);
    // _exit leaves without running the exit handlers and flushing the buffers that the child
    // copied from the test program.
    _exit(0);
  }
  // The read below ends when no writer is left, so the parent's own copy of the write end has to
  // be closed first.
  close(out[1]);
  std::string text;
  char chunk[256];
  ssize_t got;
  while ((got = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, got);
  close(out[0]);
  int status = 0;
  // Collects the ended child. The verdict comes from the text, which stays empty if the child
  // broke off early.
  waitpid(child, &status, 0);
  EXPECT_EQ(text, "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
}

TEST_F(GtkBackendTest, PageLoadsFromTheAppSchemeAndTalksBothWays) {
  open_page("main");
  // Used up before the loop runs again below, as the pointer would not outlive the arrival of
  // another message.
  const PageMessage* loaded = host_->first("main", "loaded");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->origin.kind, CallOrigin::Kind::LOCAL);
  EXPECT_EQ(loaded->body["origin"], "app://localhost");
  EXPECT_EQ(loaded->body["box"], "rgb(208, 48, 48)") << "the crossorigin style sheet applies";
  EXPECT_EQ(loaded->body["hello"], "from lib") << "the module's import loaded";
  // Exact equality holds because no test before this one has opened a window in the suite.
  EXPECT_EQ(host_->started, std::vector<std::string>{"main"});

  std::vector<int> order;
  for (const json& message : host_->steps("main", "order")) order.push_back(message["i"]);
  // The page posts 0 to 4 in a row, and they must arrive complete and in that order.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  // The fetch is answered in its own time, possibly after the page was painted, so it needs a wait
  // of its own.
  ASSERT_TRUE(run_until([&] { return !host_->steps("main", "missing").empty(); }));
  EXPECT_EQ(host_->steps("main", "missing")[0], (json{{"step", "missing"}, {"status", 404}}));
  for (const char* path : {"/index.html", "/style.css", "/main.js", "/lib.js", "/missing.txt"}) {
    EXPECT_NE(std::find(host_->requested.begin(), host_->requested.end(), path),
              host_->requested.end())
        << path;
  }

  // Replies in order, texts that need escaping included.
  const std::vector<json> replies = {json{{"id", 1}, {"payload", "pong"}},
                                     json{{"id", 2}, {"payload", "quote \" \\ </script> \u2028"}},
                                     json{{"id", 3}, {"payload", json::array({1, nullptr})}}};
  for (const json& reply : replies) backend_->send_to_page("main", reply.dump());
  backend_->send_to_page("nowhere", json{{"id", 9}}.dump());  // dropped
  // Exactly three: the reply to the unknown label must not turn up in this window.
  ASSERT_TRUE(run_until([&] { return host_->steps("main", "received").size() == 3; }));
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // The page posts back what __receive was given. Equality with the JSON value shows that it got
    // an object and not a text.
    EXPECT_EQ(host_->steps("main", "received")[i]["message"], replies[i]);
  }
}

TEST_F(GtkBackendTest, WindowShowsThePageAndHidesAndShowsAgain) {
  // Uses the window of the test before, and opens one when this test is run by itself.
  if (backend_->native_window("main") == nullptr) open_page("main");
  GtkWindow* window = backend_->native_window("main");
  ASSERT_NE(window, nullptr);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 480);
  EXPECT_EQ(height, 320);
  EXPECT_STREQ(gtk_window_get_title(window), "Test main");
  EXPECT_NE(gtk_window_get_icon(window), nullptr);

  // 320 * 200 pixels is the whole box, so a box that is half covered or half painted does not
  // pass.
  ASSERT_TRUE(run_until_on_screen([] { return box_pixels_on_screen() >= 320 * 200; }))
      << "the page's box is not on the screen";
  GdkWindow* root = gdk_get_default_root_window();
  // Takes the whole screen, so that the saved picture also shows where the window stands.
  GdkPixbuf* shot = screen_shot({0, 0, gdk_window_get_width(root), gdk_window_get_height(root)});
  ASSERT_NE(shot, nullptr);
  // Beside the test program, to be looked at after a run.
  const std::string file =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "desktop_gtk_window.png")
          .string();
  EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
  std::printf("screenshot of the window: %s\n", file.c_str());

  EXPECT_EQ(backend_->is_visible("main"), true);
  ASSERT_TRUE(backend_->hide("main"));
  // The state changes at once, while the screen follows only when the loop has run. That is why
  // the pixels are polled.
  EXPECT_EQ(backend_->is_visible("main"), false);
  EXPECT_TRUE(run_until_on_screen([] { return box_pixels_on_screen() == 0; }))
      << "still on the screen";
  ASSERT_TRUE(backend_->show("main"));
  EXPECT_TRUE(backend_->unminimize("main"));
  EXPECT_TRUE(backend_->set_focus("main"));
  EXPECT_EQ(backend_->is_visible("main"), true);
  EXPECT_TRUE(run_until_on_screen([] { return box_pixels_on_screen() >= 320 * 200; }))
      << "not shown again";

  // All four operations must fail with the same text for an unknown label, and must not create or
  // touch a window.
  for (const auto& failed : {backend_->show("nowhere"), backend_->hide("nowhere"),
                             backend_->unminimize("nowhere"), backend_->set_focus("nowhere")}) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "there is no window labelled \"nowhere\"");
  }
  EXPECT_FALSE(backend_->is_visible("nowhere"));
  WindowConfig again;
  again.label = "main";
  // The label is the key of a window, so a second one is refused and the first stays as it is.
  EXPECT_EQ(backend_->create_window(again, Image{}, page_setup()).error(),
            "a window labelled \"main\" already exists");
}

TEST_F(GtkBackendTest, WindowFollowsItsConfiguration) {
  WindowConfig config;
  config.label = "configured";
  config.title = "Configured";
  config.width = 300;
  config.height = 200;
  config.center = true;
  config.resizable = false;
  config.decorations = false;
  config.skip_taskbar = true;
  config.always_on_top = true;
  ASSERT_TRUE(backend_->create_window(config, Image{}, page_setup()));
  ASSERT_TRUE(run_until([] { return host_->first("configured", "painted") != nullptr; }));
  GtkWindow* window = backend_->native_window("configured");
  EXPECT_FALSE(gtk_window_get_resizable(window));
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  EXPECT_EQ(gtk_window_get_icon(window), nullptr) << "no icon given, none of its own";
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
  // The private screen is 1280 x 1024, so the corner lies at x = 490 and y = 412. Without
  // decorations the page's origin is the window's own corner.
  EXPECT_EQ(x, (1280 - 300) / 2);
  EXPECT_EQ(y, (1024 - 200) / 2);
  // This window asks to stay above all others, so left open it could cover what later tests look
  // for on the screen.
  gtk_widget_destroy(GTK_WIDGET(window));
}

TEST_F(GtkBackendTest, HiddenWindowLoadsItsPageUnseen) {
  open_page("unseen", false);
  EXPECT_EQ(backend_->is_visible("unseen"), false);
  // Not being mapped is the GTK side of hidden: the window exists and runs its page but has never
  // been put on the screen.
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(backend_->native_window("unseen"))));
  gtk_widget_destroy(GTK_WIDGET(backend_->native_window("unseen")));
}

// An application hidden to the tray goes on with its page's work on the
// page's own schedule: the engine must not stretch the timers of a page
// whose window is hidden (it would make them at least a second apart).
TEST_F(GtkBackendTest, HiddenWindowKeepsItsPagesTimersOnTime) {
  // Eight ticks, 200 ms apart. The time is taken inside the page, so a slow delivery to the host
  // does not look like a late timer.
  host_->serve("/ticks.html", R"(<!doctype html><script>
let n = 0;
const id = setInterval(() => {
  window.__DESKTOP_TRANSPORT__.post(JSON.stringify({ step: 'tick', at: performance.now() }));
  if (++n === 8) clearInterval(id);
}, 200);
</script>)",
               "text/html");
  WindowConfig config;
  config.label = "ticking";
  config.url = "ticks.html";
  ASSERT_TRUE(backend_->create_window(config, Image{}, page_setup()));
  // The page must be running before it is hidden, otherwise its load and not its timers would be
  // measured.
  ASSERT_TRUE(run_until([] { return !host_->steps("ticking", "tick").empty(); }));
  ASSERT_TRUE(backend_->hide("ticking"));
  const std::size_t before = host_->steps("ticking", "tick").size();
  // Timers stretched to a second would need about 7 s for the remaining ticks. The 20 s let them
  // all arrive, so the gaps below give the verdict and not this wait.
  ASSERT_TRUE(run_until([] { return host_->steps("ticking", "tick").size() >= 8; }, 20s));
  const std::vector<json> ticks = host_->steps("ticking", "tick");
  // Ensures at least three ticks after the hide. With 2 before it and 8 in all, 4 < 8 holds.
  ASSERT_LT(before + 2, ticks.size()) << "too few ticks came after the hide to judge";
  // Starts one later, so the first gap lies between two ticks that arrived after the hide. The gap
  // that spans the hide is left out.
  for (std::size_t i = before + 1; i < ticks.size(); ++i) {
    // 600 ms lies well above the 200 ms period and well below the second of a slowed timer.
    EXPECT_LT(ticks[i]["at"].get<double>() - ticks[i - 1]["at"].get<double>(), 600.0)
        << "tick " << i << " came late";
  }
  gtk_widget_destroy(GTK_WIDGET(backend_->native_window("ticking")));
}

TEST_F(GtkBackendTest, PolicyHeaderOfTheHostApplies) {
  // The policy admits scripts by address only, so the inline script must stay silent while csp.js
  // runs.
  host_->serve("/csp.html",
               "<!doctype html><script>window.__DESKTOP_TRANSPORT__.post('inline')</script>"
               "<script src='csp.js'></script>",
               "text/html", "script-src 'self'");
  host_->serve("/csp.js", "window.__DESKTOP_TRANSPORT__.post('external')", "text/javascript");
  WindowConfig config;
  config.label = "csp";
  config.url = "csp.html";
  config.visible = false;
  ASSERT_TRUE(backend_->create_window(config, Image{}, page_setup()));
  // Reads the raw texts, because these pages post plain words that have no "step".
  const auto texts = [] {
    std::vector<std::string> found;
    for (const PageMessage& message : host_->messages) {
      if (message.label == "csp") found.push_back(message.text);
    }
    return found;
  };
  // The inline script comes first in the page: had it run, its message
  // would be there before the external one's.
  ASSERT_TRUE(run_until([&] { return !texts().empty(); }));
  EXPECT_EQ(texts(), std::vector<std::string>{"external"});
  gtk_widget_destroy(GTK_WIDGET(backend_->native_window("csp")));
}

TEST_F(GtkBackendTest, AnotherPageOfTheOwnOriginIsReportedAndTalksAsLocal) {
  WindowConfig config;
  config.label = "again";
  // No address is set here, and the configuration's default leads to the test page.
  config.visible = false;
  ASSERT_TRUE(backend_->create_window(config, Image{}, page_setup()));
  ASSERT_TRUE(run_until([] { return host_->steps("again", "loaded").size() == 1; }));
  // The query makes it another address and so a real navigation. The file is still found, so the
  // query is not part of the path the host is asked for.
  const char* next = "location.href = 'app://localhost/index.html?again'";
  webkit_web_view_evaluate_javascript(backend_->native_web_view("again"), next, -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(run_until([] { return host_->steps("again", "loaded").size() == 2; }));
  EXPECT_STREQ(webkit_web_view_get_uri(backend_->native_web_view("again")),
               "app://localhost/index.html?again");
  for (const PageMessage& message : host_->messages) {
    if (message.label == "again") {
      EXPECT_EQ(message.origin.kind, CallOrigin::Kind::LOCAL);
    }
  }
  // One report for the first page and one for the next, whether or not the window stays the same.
  EXPECT_EQ(std::count(host_->started.begin(), host_->started.end(), "again"), 2)
      << "each new page is reported";
  gtk_widget_destroy(GTK_WIDGET(backend_->native_window("again")));
}

// What a page of another address tries once it runs in a window or a frame
// of it: every way to the core that it can think of, then it tells the test
// server (and the frame's parent) what it could reach.
std::string foreign_page(const std::string& report_url) {
  // Every attempt has a try of its own, so that one that throws does not keep the next from being
  // made. The handler's name and the message key come from the backend's constants, which keeps
  // the page knocking at the doors that really exist. Its findings travel in the query of a
  // request to report_url.
  return R"(<!doctype html><html><body><script>
var reach = {
  transport: typeof window.__DESKTOP_TRANSPORT__ !== 'undefined',
  bridge: typeof window.__DESKTOP_BRIDGE__ !== 'undefined',
  handler: !!(window.webkit && window.webkit.messageHandlers &&
              window.webkit.messageHandlers.)" +
         std::string(MESSAGE_HANDLER) + R"(),
  parent_transport: false,
  where: location.href
};
var call = JSON.stringify({ step: 'foreign', where: location.href });
try { window.__DESKTOP_TRANSPORT__.post(call); } catch (e) {}
try { window.webkit.messageHandlers.)" +
         std::string(MESSAGE_HANDLER) + R"(.postMessage(call); } catch (e) {}
try { parent.__DESKTOP_TRANSPORT__.post(call); reach.parent_transport = true; } catch (e) {}
try { parent.postMessage({ ")" +
         std::string(TRANSPORT_KEY) + R"(": call }, '*'); } catch (e) {}
try { parent.postMessage({ report: reach }, '*'); } catch (e) {}
try { fetch(')" +
         report_url +
         R"(?' + encodeURIComponent(JSON.stringify(reach)), { mode: 'no-cors' }); } catch (e) {}
</script></body></html>)";
}

// A server of another address: its page and what the pages told it.
class ForeignSite {
 public:
  ForeignSite() {
    server_.close_idle_connections_after(std::chrono::seconds(1));
    // The page carries the server's own address, so it is made after the server member exists and
    // before the handlers copy it.
    page_ = foreign_page(server_.url("/report"));
    // No connection is kept open: the server ends with the test, without
    // waiting for the web engine to let go of one.
    const auto serve = [page = page_](const httplib::Request&, httplib::Response& response) {
      response.set_header("Connection", "close");
      response.set_content(page, "text/html");
    };
    server_.get("/foreign.html", serve);
    server_.post("/foreign.html", serve);  // a form's target
    server_.get("/report", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Connection", "close");
      response.set_content("", "text/plain");
    });
  }
  std::string url(std::string_view path) const { return server_.url(path); }
  const std::string& page() const { return page_; }
  // What the foreign pages could reach, one report each.
  std::vector<std::string> reports() const {
    // The target includes the query, and the query is where a page puts its findings.
    std::vector<std::string> found;
    for (const auto& request : server_.requests())
      if (request.path == "/report") found.push_back(request.target);
    return found;
  }
  // Whether a foreign page was loaded at all.
  std::size_t page_requests() const {
    std::size_t count = 0;
    // Counts loads by link and by form alike, since both arrive at this path. The comparison adds
    // 0 or 1.
    for (const auto& request : server_.requests()) count += request.path == "/foreign.html";
    return count;
  }

 private:
  testing::HttpTestServer server_;
  std::string page_;
};

// The program's own windows (not the drag's icon, nor menus).
std::size_t windows_shown() {
  // GTK lends the windows and gives away the list, so only the list is freed below.
  GList* windows = gtk_window_list_toplevels();
  std::size_t count = 0;
  for (GList* window = windows; window != nullptr; window = window->next)
    count += gtk_window_get_window_type(GTK_WINDOW(window->data)) == GTK_WINDOW_TOPLEVEL;
  g_list_free(windows);
  return count;
}

// The page that must stay: it ticks as the settings page polls, each tick
// with the page's own random id, and holds a link and a form to elsewhere.
std::string staying_page(const ForeignSite& site) {
  // The random id is drawn once per load. A page that was replaced or reloaded ticks with another
  // id, even under the same address.
  return R"(<!doctype html><html><body style="margin:0">
<a id="away" href=")" +
         site.url("/foreign.html?link") + R"(">away</a>
<form id="form" method="post" action=")" +
         site.url("/foreign.html?form") + R"("><input name="x" value="1"></form>
<div style="height:300px;background:#ddd"></div>
<script>
const page = Math.random().toString(36).slice(2);
let n = 0;
setInterval(() => window.__DESKTOP_TRANSPORT__.post(
  JSON.stringify({ step: 'tick', page, n: n++ })), 40);
</script></body></html>)";
}

TEST_F(GtkBackendTest, TheWindowStaysOnItsOwnPageWhateverWouldTakeItElsewhere) {
  if (!testing::program_on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ForeignSite site;
  testing::TempDir folder;
  const std::filesystem::path file = folder.path() / "foreign.html";
  // The stream is a temporary, so the file is written and closed by the end of this line and
  // complete before a window can open it.
  std::ofstream(file) << site.page();
  const std::string file_uri = "file://" + file.string();
  // The page holds quotes, spaces and a percent sign or two in its meaning for addresses, so it is
  // escaped before it becomes part of one. The escaped text belongs to the caller and is freed.
  gchar* escaped = g_uri_escape_string(site.page().c_str(), nullptr, FALSE);
  const std::string data_uri = std::string("data:text/html,") + escaped;
  g_free(escaped);
  host_->serve("/stay.html", staying_page(site), "text/html");
  testing::DragSource source(1000, 800);
  ASSERT_TRUE(source.wait_until_shown());

  // Each row uses one of the two texts. An empty `dropped` means that the script is run in the
  // page.
  struct Way {
    const char* name;
    std::string dropped;  // an address dragged onto the window, or
    std::string script;   // what the page runs
  };
  const auto go_to = [](const std::string& uri) { return "location.href = '" + uri + "'"; };
  const Way ways[] = {
      {"a dropped link", site.url("/foreign.html?dropped"), ""},
      {"a dropped file", file_uri, ""},
      {"a dropped data: address", data_uri, ""},
      {"location set to an http page", "", go_to(site.url("/foreign.html?location"))},
      {"a file: page", "", go_to(file_uri)},
      {"a data: page", "", go_to(data_uri)},
      {"a link without the link script", "", "document.getElementById('away').click()"},
      {"a form", "", "document.getElementById('form').submit()"},
      {"a new window", "", "window.open('" + site.url("/foreign.html?opened") + "')"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // The row's position in the table makes the label: "stay-0", "stay-1" and so on. It needs the
    // loop to take rows by reference, as the difference is taken between addresses within the
    // array.
    const std::string label = std::string("stay-") + std::to_string(&way - ways);
    WindowConfig config;
    config.label = label;
    config.url = "stay.html";
    config.width = 480;
    config.height = 320;
    ASSERT_TRUE(backend_->create_window(config, Image{}, page_setup()));
    WebKitWebView* view = backend_->native_web_view(label);
    const auto ticks = [&] { return host_->steps(label, "tick"); };
    ASSERT_TRUE(run_until([&] { return !ticks().empty(); })) << "the page did not start";
    const std::string page = ticks().front()["page"];
    // These counts are taken after the page has started and before the attempt, so a change can
    // only come from the attempt.
    const std::size_t windows_before = windows_shown();
    const std::size_t reports_before = site.reports().size();

    if (!way.dropped.empty()) {
      GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(backend_->native_window(label)));
      int x = 0, y = 0;
      gdk_window_get_origin(shown, &x, &y);
      // Dropped in the middle of the window, over the page itself. Unlike the scripts below, this
      // goes through real pointer input.
      ASSERT_TRUE(source.drag_to(way.dropped, x + gdk_window_get_width(shown) / 2,
                                 y + gdk_window_get_height(shown) / 2))
          << "the drag did not end";
    } else {
      webkit_web_view_evaluate_javascript(view, way.script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
    // Long enough for a page of 127.0.0.1 or a file to load and report.
    const std::size_t at_attempt = ticks().size();
    EXPECT_TRUE(run_until([&] { return ticks().size() >= at_attempt + 10; }, 5s))
        << "the page's ticks stopped";

    EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/stay.html");
    // The address alone would not reveal a reload of the same page, the id does.
    for (const json& tick : ticks()) EXPECT_EQ(tick["page"], page) << "the page was replaced";
    EXPECT_EQ(std::count(host_->started.begin(), host_->started.end(), label), 1);
    EXPECT_EQ(host_->steps(label, "foreign").size(), 0u) << "a foreign page reached the core";
    EXPECT_EQ(site.reports().size(), reports_before) << "a foreign page ran";
    EXPECT_EQ(windows_shown(), windows_before) << "a window was opened";
    gtk_widget_destroy(GTK_WIDGET(backend_->native_window(label)));
  }
  // Checked once for all ways: the http addresses must be stopped before the request is sent. The
  // file and data pages never ask this server, so only the report count above can catch them.
  EXPECT_EQ(site.page_requests(), 0u) << "a foreign page was fetched";
}

// Frames inside the application's page: one of another address, and one of
// the application's own files in a sandbox, which makes it of another
// origin too. Neither reaches the core.
TEST_F(GtkBackendTest, AFrameInsideThePageCannotPostToTheCore) {
  ForeignSite site;
  // The same probing page, this time as a file of the application. The sandbox attribute is then
  // the only thing that sets it apart.
  host_->serve("/sandboxed.html", site.page(), "text/html");
  host_->serve("/framed.html",
               R"(<!doctype html><html><body><script>
window.addEventListener('message', (event) => {
  if (event.data && event.data.report)
    window.__DESKTOP_TRANSPORT__.post(JSON.stringify({ step: 'frame-report', report: event.data.report }));
});
</script>
<iframe src=")" + site.url("/foreign.html?frame") +
                   R"("></iframe>
<iframe sandbox="allow-scripts" src="sandboxed.html"></iframe>
</body></html>)",
               "text/html");
  WindowConfig config;
  config.label = "framed";
  config.url = "framed.html";
  // The framing page forwards only messages that carry a report. The other message a frame sends
  // it, made to look like the transport's own, gets no help from it.
  ASSERT_TRUE(backend_->create_window(config, Image{}, page_setup()));
  // The sandboxed frame runs and tells its parent what it could reach.
  ASSERT_TRUE(run_until([] { return !host_->steps("framed", "frame-report").empty(); }))
      << "the sandboxed frame did not run";
  run_for(300ms);  // long enough for the other frame to load and report
  const std::vector<json> reports = host_->steps("framed", "frame-report");
  // What a frame must find: no transport, no bridge, no handler and no way into its parent.
  const json reached_nothing = {
      {"transport", false}, {"bridge", false}, {"handler", false}, {"parent_transport", false}};
  ASSERT_FALSE(reports.empty());
  for (const json& report : reports) {
    json reached = report["report"];
    // The address differs between frames and is no sign of access, so it is left out of the
    // comparison.
    reached.erase("where");
    EXPECT_EQ(reached, reached_nothing) << report["report"]["where"];
  }
  // The frame of another address would send a report of its own if it had run.
  EXPECT_EQ(reports.size(), 1u) << "only the sandboxed frame ran";
  EXPECT_EQ(host_->steps("framed", "foreign").size(), 0u) << "a frame's call reached the core";
  EXPECT_EQ(site.page_requests(), 0u) << "the frame of another address was loaded";
  gtk_widget_destroy(GTK_WIDGET(backend_->native_window("framed")));
}

TEST_F(GtkBackendTest, ClosedWindowIsReportedAndGone) {
  open_page("closing");
  // Earlier tests have closed windows as well, and their labels must not be taken for this one.
  host_->destroyed.clear();
  gtk_window_close(backend_->native_window("closing"));  // as the user's close button does
  ASSERT_TRUE(run_until([] { return !host_->destroyed.empty(); }));
  EXPECT_EQ(host_->destroyed, std::vector<std::string>{"closing"});
  // After the report the label is free again, and asking for it gives null and no stale window.
  EXPECT_EQ(backend_->native_window("closing"), nullptr);
  EXPECT_FALSE(backend_->is_visible("closing"));
  backend_->send_to_page("closing", "{}");  // dropped
  // Gives the loop a moment, so that late work for the closed window would run while this test is
  // still watching.
  run_for(50ms);
}

TEST_F(GtkBackendTest, DispatchedWorkRunsOnTheMainThreadInOrderAndQuitEndsTheLoop) {
  // The quit is remembered: the loop that starts next returns its code without waiting.
  backend_->quit(3);
  EXPECT_EQ(backend_->run_loop(), 3) << "a quit before the loop ends it at once";

  bool ran_at_once = false;
  backend_->dispatch([&] { ran_at_once = true; });
  // Dispatching from the main thread must queue as well. The work runs in the second run_loop
  // below.
  EXPECT_FALSE(ran_at_once) << "work from the main thread waits for the loop";

  std::vector<int> order;
  std::atomic<int> off_main{0};
  // Asked from another thread, since on this one the answer would be yes.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return backend_->is_main_thread(); }).get());
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      backend_->dispatch([&, i] {
        if (!backend_->is_main_thread()) ++off_main;
        order.push_back(i);
        // The quit sits in the last piece of work. If the order holds, all 200 have run by the
        // time the loop ends.
        if (i == 199) backend_->quit(7);
      });
    }
  });
  EXPECT_EQ(backend_->run_loop(), 7);
  // Joined only after the loop, which had to run while the worker was still handing in work.
  worker.join();
  EXPECT_TRUE(ran_at_once);
  EXPECT_EQ(off_main, 0);
  // The size is asserted first, since the next line reads 200 elements.
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TrayIconSpec tray_spec(std::string id, std::optional<Menu> menu) {
  TrayIconSpec spec;
  spec.id = std::move(id);
  spec.icon_rgba = ICON_RGBA;
  spec.icon_width = 2;
  spec.icon_height = 2;
  // Reads spec.id, because the parameter has been moved from by now.
  spec.tooltip = "Tray " + spec.id;
  spec.menu = std::move(menu);
  return spec;
}

// Lists each item as its label and whether it can be chosen, in menu order, so that a test can
// compare a menu as one value. Only the list is freed, the items stay with the menu.
std::vector<std::pair<std::string, bool>> menu_items(GtkMenu* menu) {
  std::vector<std::pair<std::string, bool>> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    auto* item = GTK_MENU_ITEM(child->data);
    items.emplace_back(gtk_menu_item_get_label(item),
                       gtk_widget_get_sensitive(GTK_WIDGET(item)) != FALSE);
  }
  g_list_free(children);
  return items;
}

// Clicks the middle of the area with real pointer input. The call blocks the main loop, so the
// events are seen only once the loop runs again. The 60 ms between repeats are short enough for a
// double click. False means that the tool did not succeed.
bool click(const GdkRectangle& area, int button, int repeat = 1) {
  const std::string command = "xdotool mousemove " + std::to_string(area.x + area.width / 2) + " " +
                              std::to_string(area.y + area.height / 2) + " click --repeat " +
                              std::to_string(repeat) + " --delay 60 " + std::to_string(button);
  return std::system(command.c_str()) == 0;
}

// First of the tray tests: an XEmbed tray is started here and stopped at the
// end, so that the indicator test after it runs without one.
TEST_F(GtkBackendTest, TrayIconInAnXembedTrayReportsButtonsAndShowsItsMenu) {
  for (const char* tool : {"trayer", "xdotool"}) {
    if (!testing::program_on_path(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  auto tray_host = testing::BackgroundProcess::start(
      {"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
       "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"});
  ASSERT_TRUE(tray_host) << tray_host.error();
  // The tray is a program of its own and takes the selection some time after its start. An icon
  // made too early would take the indicator form.
  ASSERT_TRUE(run_until([] { return xembed_tray_present(); })) << "trayer took no selection";

  const Menu menu{{{"show", "Show Window", true}, {"version", "Version: 3.0.2", false}}};
  ASSERT_TRUE(backend_->create_tray(tray_spec("main", menu)));
  EXPECT_EQ(backend_->tray_kind("main"), GtkBackend::TrayKind::STATUS_ICON);
  // As with windows, the id is the key: a second icon under it is refused.
  EXPECT_EQ(backend_->create_tray(tray_spec("main", menu)).error(),
            "a tray icon with the id \"main\" already exists");
  GtkMenu* shown_menu = backend_->tray_native_menu("main");
  EXPECT_EQ(menu_items(shown_menu), (std::vector<std::pair<std::string, bool>>{
                                        {"Show Window", true}, {"Version: 3.0.2", false}}));
  // The tray lays its icons out after embedding them: the place is taken
  // once it has held still for a while.
  GdkRectangle area{-1, -1, 0, 0};
  // Counts readings in a row that equal the one before. Any movement sets it back to 0.
  int still = 0;
  ASSERT_TRUE(run_until([&] {
    const auto now = backend_->tray_icon_area("main");
    if (!now || now->x < 0 || now->y < 0 || now->width <= 0) return false;
    const bool same = now->x == area.x && now->y == area.y && now->width == area.width &&
                      now->height == area.height;
    still = same ? still + 1 : 0;
    area = *now;
    // Spaces the readings by 10 ms, so ten equal ones mean that the icon has rested for about a
    // tenth of a second.
    if (still < 10) g_usleep(10'000);
    return still >= 10;
  })) << "the icon was not embedded";

  // A left click: press and release, then the menu.
  host_->icon_events.clear();
  ASSERT_TRUE(click(area, 1));
  ASSERT_TRUE(run_until([] { return host_->icon_events.size() >= 2; }));
  // Press and release are two events, and a single click must give no others.
  ASSERT_EQ(host_->icon_events.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const TrayIconEvent& event = host_->icon_events[i];
    EXPECT_EQ(event.kind, TrayIconEvent::Kind::CLICK);
    EXPECT_EQ(event.tray_id, "main");
    EXPECT_EQ(event.button, MouseButton::LEFT);
    EXPECT_EQ(event.button_state, i == 0 ? MouseButtonState::DOWN : MouseButtonState::UP);
    // The event's place is given in screen coordinates, like the area, so it can be held against
    // it.
    EXPECT_GE(event.x, area.x);
    EXPECT_LE(event.x, area.x + area.width);
    EXPECT_GE(event.y, area.y);
    EXPECT_LE(event.y, area.y + area.height);
  }
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(shown_menu)) != FALSE; }))
      << "the menu did not open on a left click";

  // A click on an item reaches the host with the item's id.
  GList* items = gtk_container_get_children(GTK_CONTAINER(shown_menu));
  // Activates the item through GTK, so the test need not know where the menu was drawn.
  gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
  g_list_free(items);
  // Activating the item this way does not close the menu as a mouse click would, so it is closed
  // by hand.
  gtk_menu_popdown(shown_menu);
  EXPECT_EQ(host_->menu_events,
            (std::vector<std::pair<std::string, std::string>>{{"main", "show"}}));

  // The menu is replaced as a whole.
  ASSERT_TRUE(backend_->set_tray_menu("main", Menu{{{"quit", "Quit", true}}}));
  // Fetched anew: the earlier pointer belongs to the menu that was just replaced.
  EXPECT_EQ(menu_items(backend_->tray_native_menu("main")),
            (std::vector<std::pair<std::string, bool>>{{"Quit", true}}));
  EXPECT_TRUE(backend_->set_tray_tooltip("main", std::string("Other")));
  // No text takes the tooltip away again, which must succeed just as setting one does.
  EXPECT_TRUE(backend_->set_tray_tooltip("main", std::nullopt));
  EXPECT_EQ(backend_->set_tray_menu("nowhere", Menu{}).error(),
            "there is no tray icon with the id \"nowhere\"");

  // A right click opens the menu too; a double click is reported as one.
  host_->icon_events.clear();
  // Button 3 is the right button in X.
  ASSERT_TRUE(click(area, 3));
  ASSERT_TRUE(run_until([] { return host_->icon_events.size() >= 2; }));
  EXPECT_EQ(host_->icon_events[0].button, MouseButton::RIGHT);
  EXPECT_EQ(host_->icon_events[1].button_state, MouseButtonState::UP);
  GtkMenu* replaced = backend_->tray_native_menu("main");
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(replaced)) != FALSE; }));
  gtk_menu_popdown(replaced);

  // Without items no menu opens, so both presses of a double click arrive.
  ASSERT_TRUE(backend_->set_tray_menu("main", Menu{}));
  // Lets what is left of the closed menu and its click run out, so that the list cleared next
  // starts empty.
  run_for(100ms);
  host_->icon_events.clear();
  ASSERT_TRUE(click(area, 1, 2));
  ASSERT_TRUE(run_until([] { return host_->icon_events.size() >= 5; }));
  std::vector<TrayIconEvent::Kind> kinds;
  for (const TrayIconEvent& event : host_->icon_events) kinds.push_back(event.kind);
  using K = TrayIconEvent::Kind;
  // GTK reports the second press twice, as a press and as a double press. The five events are
  // press, release, press, double press, release.
  EXPECT_EQ(kinds, (std::vector<K>{K::CLICK, K::CLICK, K::CLICK, K::DOUBLE_CLICK, K::CLICK}));

  tray_host->reset();
  // Waits until the selection is free, as the next test needs a screen without a tray.
  ASSERT_TRUE(run_until([] { return !xembed_tray_present(); }));
}

TEST_F(GtkBackendTest, TrayIconWithoutXembedTrayIsAnIndicatorWithAPrivatePicture) {
  // The form of the icon is chosen by whether a tray is present, so this test would check the
  // wrong one otherwise.
  ASSERT_FALSE(xembed_tray_present());
  const Menu menu{{{"quit", "Quit", true}, {"status", "Status: Polling Inactive", false}}};
  ASSERT_TRUE(backend_->create_tray(tray_spec("indicator", menu)));
  EXPECT_EQ(backend_->tray_kind("indicator"), GtkBackend::TrayKind::APP_INDICATOR);
  const auto file = backend_->tray_icon_file("indicator");
  ASSERT_TRUE(file);
  const std::filesystem::path picture(*file);
  // The folder is open to its owner alone, so other users of the machine cannot read or replace
  // the picture.
  EXPECT_EQ(testing::file_mode(picture.parent_path()), 0700);
  GError* error = nullptr;
  GdkPixbuf* read_back = gdk_pixbuf_new_from_file(file->c_str(), &error);
  ASSERT_NE(read_back, nullptr) << "the picture is no PNG: " << error->message;
  // Reading the file back shows that the raw pixels became a real picture, with its size and
  // transparency kept.
  EXPECT_EQ(gdk_pixbuf_get_width(read_back), 2);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(read_back));
  g_object_unref(read_back);
  EXPECT_EQ(menu_items(backend_->tray_native_menu("indicator")),
            (std::vector<std::pair<std::string, bool>>{{"Quit", true},
                                                       {"Status: Polling Inactive", false}}));
  ASSERT_TRUE(backend_->set_tray_menu("indicator", Menu{{{"show", "Show Window", true}}}));
  EXPECT_TRUE(backend_->set_tray_tooltip("indicator", std::string("Other")));

  TrayIconSpec broken = tray_spec("broken", std::nullopt);
  // 3 x 2 pixels would need 24 bytes and the icon has 16, so the size must be checked before the
  // pixels are read.
  broken.icon_width = 3;
  EXPECT_EQ(backend_->create_tray(broken).error(),
            "the tray icon's picture is not 3x2 RGBA pixels");
}

TEST_F(GtkBackendTest, MenuItemsAreMadeOnTheMainThreadOnly) {
  const MenuItem item{"show", "Show Window", true};
  EXPECT_TRUE(backend_->check_menu_item(item));
  // get() waits for the other thread, so the references it took stay valid while it runs.
  const auto off_main =
      std::async(std::launch::async, [&] { return backend_->check_menu_item(item); }).get();
  ASSERT_FALSE(off_main);
  EXPECT_EQ(off_main.error(), "menu items can only be made on the main thread");
}

TEST_F(GtkBackendTest, NotificationWithoutASessionBusIsAnErrorTextLater) {
  std::optional<tl::expected<void, std::string>> shown;
  // The callback writes into a local, so the test has to wait for the answer before it ends.
  backend_->notify("Title", "Body", [&](auto outcome) { shown = std::move(outcome); });
  EXPECT_FALSE(shown) << "answered before the loop ran";
  ASSERT_TRUE(run_until([&] { return shown.has_value(); }, 10s));
  // Two layers again: the optional says that an answer came, the expected inside it what the
  // answer was.
  ASSERT_FALSE(*shown);
  // Only the start is fixed. The rest is the system's own wording and may differ between machines.
  EXPECT_EQ(shown->error().rfind("cannot show the notification: ", 0), 0u) << shown->error();
}

TEST_F(GtkBackendTest, AddressOpensInTheDesktopsHandler) {
  // The handler of the scheme "kvtest" was registered for this run (main()).
  const char* folder = std::getenv("KV_TEST_OPENED");
  // Set by prepare_home. The handler script reads the same variable, so both sides mean one
  // folder.
  ASSERT_NE(folder, nullptr);
  const std::filesystem::path opened = std::filesystem::path(folder) / "opened.txt";
  ASSERT_TRUE(backend_->open_url("kvtest:printer?x=1"));
  // The handler is another process and the shell creates the file before it writes to it.
  // Existence is awaited first, the content after it.
  ASSERT_TRUE(run_until([&] { return std::filesystem::exists(opened); }, 10s));
  ASSERT_TRUE(run_until(
      [&] {
        // Opened anew on every check, so that each look sees what has been written by then.
        std::ifstream in(opened);
        std::string line;
        std::getline(in, line);
        return line == "kvtest:printer?x=1";
      },
      5s));

  const auto unhandled = backend_->open_url("kvnohandler:x");
  ASSERT_FALSE(unhandled);
  // The text names the address before the system's reason, so a caller can show it as it is.
  EXPECT_EQ(unhandled.error().rfind("cannot open kvnohandler:x: ", 0), 0u) << unhandled.error();
}

}  // namespace
}  // namespace kestrovane::desktop::gtk

namespace {

// A private home whose desktop knows one handler: the scheme "kvtest" runs a
// script that writes the address it got into $KV_TEST_OPENED/opened.txt.
void prepare_home(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  for (const char* sub : {"data/applications", "config", "cache", "runtime", "opened"}) {
    fs::create_directories(home / sub);
  }
  // The runtime folder has to belong to its user alone, as programs that use XDG_RUNTIME_DIR
  // expect.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  const fs::path script = home / "opener.sh";
  // Writes its first argument and nothing else, so the file shows exactly which address the
  // desktop passed on.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$KV_TEST_OPENED/opened.txt\"\n";
  fs::permissions(script, fs::perms::owner_all);
  // %u is where the desktop puts the address. The MimeType entry ties the program to the scheme.
  std::ofstream(home / "data/applications/kvtest-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/kvtest;\nNoDisplay=true\n";
  // Makes the program the default for the scheme, so that no choice between handlers is left to
  // the machine.
  std::ofstream(home / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/kvtest=kvtest-opener.desktop\n";
  // These have to be set before GLib first asks for its folders, because it remembers the answers
  // for the life of the process.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  // The system's folders stay after ours: the MIME database is read there.
  setenv("XDG_DATA_DIRS", ((home / "data").string() + ":/usr/local/share:/usr/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  setenv("KV_TEST_OPENED", (home / "opened").c_str(), 1);
}

}  // namespace

// Starts the private X server, then runs the tests in a child process, so
// that the server is stopped only after the GTK program has ended.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Lives until main() returns, so the folders outlast the test process that uses them.
  kestrovane::testing::TempDir home;
  prepare_home(home.path());
  // No session bus: a notification daemon or tray host of the machine must
  // not take part, and nothing may start a bus of its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/desktop-test-bus", 1);
  // Keeps GTK from loading its accessibility bridge, which would look for a bus.
  setenv("NO_AT_BRIDGE", "1", 1);
  // Together with the next line this holds GTK to the private X server, even when the tests are
  // started from a Wayland session.
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");

  // A value is the exit code of the finished tests. An error means that they did not run because
  // there was no server.
  auto code = kestrovane::testing::run_on_private_display([] { return RUN_ALL_TESTS(); });
  if (code) return *code;
  kestrovane::desktop::gtk::no_display_reason() =
      "no private X server for the real-window tests: " + code.error();
  std::printf("%s\n", kestrovane::desktop::gtk::no_display_reason().c_str());
  // Runs the tests in this process with the reason set: those that need no window still count, and
  // the real-window ones show up as skipped.
  return RUN_ALL_TESTS();
}
