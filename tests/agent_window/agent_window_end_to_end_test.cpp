// A ticket end to end in the agent's real window. The agent runs in this
// program on the GTK backend (its event loop on the main thread), beside the
// restaurant's server, a CUPS scheduler and a printer of this program's own;
// the checks run on a thread of their own and read the page's document
// through the window's web view. The configuration is saved before the
// start, so the page's load sequence starts the print service by itself, as
// it does when a restaurant's machine restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "agent_window_support.h"
#include "common/log.h"
#include "desktop/app.h"
#include "desktop/gtk/gtk_backend.h"
#include "printing/kot_renderer.h"
#include "service/server_api.h"
#include "shell/startup.h"
#include "shell/tray.h"
#include "support/fake_restaurant_server.h"
#include "support/private_cupsd.h"
#include "support/test_printer.h"
#include "window_test_main.h"

namespace kestrovane::testing {
namespace {

using namespace std::chrono_literals;
using desktop::gtk::GtkBackend;
using nlohmann::json;

constexpr const char* QUEUE = "KV_Window_Kitchen";
constexpr const char* API_KEY = "window-test-key-1";
// What the page's service promises: a ticket queued on the server is at the
// printer within one poll period and a little.
constexpr auto POLL_PERIOD = 3000ms;
constexpr auto PRINT_ALLOWANCE = 100ms;

// Runs `work` on the agent's main thread and answers its value; nothing when
// the main thread did not get to it within `limit`.
template <class T>
std::optional<T> on_main_thread(GtkBackend& backend, std::function<T()> work,
                                std::chrono::milliseconds limit = 5s) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  backend.dispatch([promise, work = std::move(work)] { promise->set_value(work()); });
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

using TextPromise = std::promise<std::optional<std::string>>;

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<TextPromise>> promise(
      static_cast<std::shared_ptr<TextPromise>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    g_error_free(error);
    (*promise)->set_value(std::nullopt);
    return;
  }
  char* text = jsc_value_to_string(value);
  (*promise)->set_value(std::string(text));
  g_free(text);
  g_object_unref(value);
}

// The value of the expression `script` in the page of the main window, as
// text; nothing while there is no page or the expression fails.
std::optional<std::string> evaluate_in_page(GtkBackend& backend, const std::string& script) {
  auto promise = std::make_shared<TextPromise>();
  auto future = promise->get_future();
  backend.dispatch([&backend, script, promise] {
    WebKitWebView* view = backend.native_web_view("main");
    if (view == nullptr) return promise->set_value(std::nullopt);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        on_evaluated, new std::shared_ptr<TextPromise>(promise));
  });
  if (future.wait_for(5s) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// The page's document as JSON of what the checks look at.
std::optional<json> page_state(GtkBackend& backend) {
  auto text = evaluate_in_page(backend, R"JS(JSON.stringify((() => {
    const text = (id) => { const e = document.getElementById(id); return e ? e.innerText : null; };
    const shown = (id) => { const e = document.getElementById(id);
                            return !!e && e.getBoundingClientRect().height > 0; };
    const cards = ['page-header', 'connection-summary', 'printer-setup-card', 'cash-drawer-card',
                   'recent-jobs', 'logs-card'];
    return {
      cards: Object.fromEntries(cards.map((id) => [id, shown(id)])),
      serviceStatus: text('service-status'),
      recentJobs: text('recent-jobs'),
      jobs: [...document.querySelectorAll('#recent-jobs .recent-job')].map((e) => ({
        status: e.dataset.status,
        printer: e.querySelector('.job-printer').innerText,
      })),
    };
  })()))JS");
  if (!text) return std::nullopt;
  json state = json::parse(*text, nullptr, false);
  if (state.is_discarded()) return std::nullopt;
  return state;
}

struct WindowPicture {
  bool taken = false;
  bool painted = false;
  int colours = 0;
  std::size_t digest = 0;  // of the pixels, to see the picture change
};

// A picture of the main window as the screen shows it; saved to `file` when
// one is given.
WindowPicture picture_of_window(GtkBackend& backend,
                                const std::optional<std::filesystem::path>& file = std::nullopt) {
  auto picture = on_main_thread<WindowPicture>(backend, [&backend, file] {
    WindowPicture taken;
    GtkWindow* window = backend.native_window("main");
    GdkWindow* shown = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (shown == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return taken;
    ScreenArea area;
    gdk_window_get_origin(shown, &area.x, &area.y);
    area.width = gdk_window_get_width(shown);
    area.height = gdk_window_get_height(shown);
    auto shot = ScreenShot::of(area);
    if (!shot) return taken;
    taken.taken = true;
    taken.painted = shot->looks_painted();
    taken.colours = shot->distinct_colours();
    taken.digest = shot->digest();
    if (file) shot->save_png(*file);
    return taken;
  });
  return picture.value_or(WindowPicture{});
}

TEST(AgentWindowEndToEnd, ATicketQueuedOnTheServerIsPrintedByThePagesServiceAndListed) {
  if (!no_display_reason().empty()) GTEST_SKIP() << no_display_reason();
  PrivateDesktopHome home;

  auto cupsd = PrivateCupsd::start_in_shared_temp();
  TestPrinter printer;
  cupsd->add_raw_queue(QUEUE, printer.device_uri());
  FakeRestaurantServer server;
  server.answer("/api/printer-details", ServerAnswer::jobs(json::array({{{"name", "Kitchen"}}})));
  home.write_kitchen_config(server.url(), API_KEY, QUEUE);

  auto made = desktop::make_platform_backend();
  ASSERT_TRUE(made) << made.error();
  auto* backend = dynamic_cast<GtkBackend*>(made->get());
  ASSERT_NE(backend, nullptr);

  const json kot = {{"kot_number", "17"},
                    {"table_name", "T9"},
                    {"items", {{{"name", "Noodle soup"}, {"quantity", 2}}}}};
  const json job = {{"id", 41},
                    {"payload_type", "kot"},
                    {"payload_data", kot},
                    {"printer", {{"name", "Kitchen"}, {"print_format", "thermal80mm"}}}};

  std::atomic<bool> agent_ended{false};
  struct Timing {
    std::chrono::milliseconds queue_to_printer;
    std::chrono::milliseconds queue_to_pull;
    std::chrono::milliseconds pull_to_printer;
  };
  std::optional<Timing> timing;
  std::thread checks([&] {
    struct QuitAtTheEnd {
      GtkBackend& backend;
      ~QuitAtTheEnd() {
        backend.dispatch([target = &backend] {
          if (auto app = desktop::app_handle_of(target->host()))
            shell::on_tray_menu_event(*app, desktop::MenuEvent{"quit"});
        });
      }
    } quit{*backend};
    const auto running = [&] { return !agent_ended.load(); };

    // The service started by itself: the server hears its pulls.
    ASSERT_GT(server.wait_for_pulls_beyond(0, 20s), 0u)
        << "the page's service never pulled; the page shows: "
        << page_state(*backend).value_or(json()).dump();
    ASSERT_TRUE(running());

    // The ticket is queued right after a pull has taken its answer: the
    // longest a ticket can wait for the next pull.
    const std::size_t earlier = server.answered_pulls().size();
    const std::size_t answered = server.wait_for_pulls_beyond(earlier, POLL_PERIOD + 2s);
    ASSERT_GT(answered, earlier);
    server.queue_pull(ServerAnswer::jobs(json::array({job})));
    const auto queued = std::chrono::steady_clock::now();
    const auto printed = printer.wait_for_job(POLL_PERIOD + 10s);
    const auto arrived = std::chrono::steady_clock::now();
    ASSERT_TRUE(printed) << "no ticket at the printer; the scheduler says: " << cupsd->error_log();
    EXPECT_EQ(*printed, printing::build_kot_document(kot, "thermal80mm"));
    // The very next pull took it.
    const auto pulls = server.answered_pulls();
    ASSERT_GT(pulls.size(), answered);
    const auto& next = pulls[answered];
    EXPECT_TRUE(next.queued) << "the pull after the queueing did not take the ticket";
    timing = Timing{std::chrono::duration_cast<std::chrono::milliseconds>(arrived - queued),
                    std::chrono::duration_cast<std::chrono::milliseconds>(next.at - queued),
                    std::chrono::duration_cast<std::chrono::milliseconds>(arrived - next.at)};

    // The server heard how it went.
    std::vector<RecordedRequest> reports;
    EXPECT_TRUE(wait_until(
        [&] {
          reports = server.status_reports();
          return !reports.empty();
        },
        10s));
    if (!reports.empty()) {
      EXPECT_EQ(reports[0].path, "/api/print-jobs/41");
      EXPECT_EQ(reports[0].header(service::API_KEY_HEADER), API_KEY);
      const json body = json::parse(reports[0].body, nullptr, false);
      EXPECT_EQ(body.value("status", ""), "done") << reports[0].body;
    }

    // The page lists the job, with every card of the running service.
    json state;
    EXPECT_TRUE(wait_until(
        [&] {
          state = page_state(*backend).value_or(json());
          return state.is_object() && state["jobs"].size() == 1;
        },
        10s))
        << state.dump();
    if (state.is_object() && state["jobs"].size() == 1) {
      EXPECT_EQ(state["jobs"][0], (json{{"status", "completed"}, {"printer", QUEUE}}));
      EXPECT_NE(state["recentJobs"].get<std::string>().find("Recent Print Jobs"),
                std::string::npos);
      EXPECT_EQ(state["serviceStatus"].get<std::string>().rfind("✅ Print completed! 1 job(s)", 0),
                0u)
          << state["serviceStatus"];
      for (const auto& [card, shown] : state["cards"].items())
        EXPECT_TRUE(shown.get<bool>()) << card << " is not shown";
    }

    // A picture of the window with the job's card in view, to look at.
    const WindowPicture before = picture_of_window(*backend);
    evaluate_in_page(*backend,
                     "document.getElementById('recent-jobs').scrollIntoView({block: 'center'}); 1");
    WindowPicture last;
    int still = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          const WindowPicture now = picture_of_window(*backend);
          still = now.taken && now.digest == last.digest ? still + 1 : 0;
          last = now;
          return now.painted && now.digest != before.digest && still >= 2;
        },
        10s, 100ms))
        << "the window shows no painted page";
    const auto file = beside_this_program("agent_window_end_to_end.png");
    const WindowPicture saved = picture_of_window(*backend, file);
    EXPECT_GE(saved.colours, 200);
    std::printf("screenshot of the agent's window: %s\n", file.c_str());

    // Hidden in the tray, the page knows it is hidden and leaves the log box
    // as it is while the service goes on writing to the log; shown again,
    // the box has the newest lines at once.
    const auto tray_item = [&](const char* id) {
      backend->dispatch([target = backend, id] {
        if (auto app = desktop::app_handle_of(target->host()))
          shell::on_tray_menu_event(*app, desktop::MenuEvent{id});
      });
    };
    const auto box_end = [&] {
      return evaluate_in_page(*backend,
                              "JSON.stringify([document.hidden, "
                              "document.getElementById('log-box').lastElementChild.textContent])")
          .value_or("");
    };
    tray_item("hide");
    std::string hidden_end;
    EXPECT_TRUE(wait_until(
        [&] {
          hidden_end = box_end();
          return hidden_end.rfind("[true,", 0) == 0;
        },
        10s))
        << "hidden in the tray, the page does not say it is hidden: " << hidden_end;
    const std::size_t hidden_pulls = server.answered_pulls().size();
    EXPECT_GT(server.wait_for_pulls_beyond(hidden_pulls + 1, 3 * POLL_PERIOD), hidden_pulls + 1);
    EXPECT_EQ(box_end(), hidden_end) << "the hidden log box was drawn";
    tray_item("show");
    std::string shown_end;
    EXPECT_TRUE(wait_until(
        [&] {
          shown_end = box_end();
          const json newest = {false, common::latest_log_lines().back()};
          return shown_end != hidden_end && shown_end == newest.dump();
        },
        10s))
        << "shown again, the log box ends with " << shown_end << " and not with the newest line";
  });

  const int code = shell::run_app(std::move(*made));
  agent_ended = true;
  checks.join();
  EXPECT_EQ(code, 0) << "the tray's Quit ends the agent with 0";

  ASSERT_TRUE(timing);
  std::printf(
      "from queueing the ticket to its bytes at the printer: %lld ms (to the pull that took it "
      "%lld ms, from there to the printer %lld ms)\n",
      static_cast<long long>(timing->queue_to_printer.count()),
      static_cast<long long>(timing->queue_to_pull.count()),
      static_cast<long long>(timing->pull_to_printer.count()));
#ifndef KV_SANITIZED_BUILD
  // The instrumented build runs several times slower; its times say nothing.
  EXPECT_LE(timing->queue_to_printer, POLL_PERIOD + PRINT_ALLOWANCE);
#endif
}

}  // namespace
}  // namespace kestrovane::testing

int main(int argc, char** argv) {
  return kestrovane::testing::run_tests_on_a_private_display(argc, argv);
}
