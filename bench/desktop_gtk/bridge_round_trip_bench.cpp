// The page's channel to the core in a real GTK window on a private X server,
// 1,000 round trips each, reported as median and 99th percentile:
// - BM_BridgeRoundTrip: the backend alone: a message posted by the page
//   through its transport, answered at once by the host with send_to_page,
//   whose arrival on the page posts the next message;
// - BM_InvokeRoundTrip: the whole layer: the page awaits
//   __DESKTOP_BRIDGE__.invoke("get_app_version") 1,000 times in a row through
//   the layer's core and bridge script, answered by a command handler.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/gtk/gtk_backend.h"
#include "support/x_server.h"

namespace {

using namespace kestrovane::desktop;
using Clock = std::chrono::steady_clock;

constexpr int ROUND_TRIPS = 1000;

constexpr const char* PAGE = R"(<!doctype html><meta charset="utf-8">
<script type="module">
const transport = window.__DESKTOP_TRANSPORT__;
window.__DESKTOP_BRIDGE__ = {
  __receive(message) { transport.post(JSON.stringify({ cmd: 'ping', callback: message.id + 1 })); }
};
await transport.ready;
transport.post(JSON.stringify({ cmd: 'ping', callback: 0 }));
</script>)";

// Answers every message at once and notes when each one came.
class EchoHost final : public BackendHost {
 public:
  Backend* backend = nullptr;
  std::vector<Clock::time_point> arrivals;

  void page_message(std::string_view label, const CallOrigin&, std::string_view message) override {
    arrivals.push_back(Clock::now());
    if (arrivals.size() > ROUND_TRIPS) return;
    // The message's "callback" is the reply's id: {"id": n, "payload": "pong"}.
    const auto at = message.find("\"callback\":");
    std::string id = "0";
    if (at != std::string_view::npos) {
      const auto start = at + 11;
      const auto end = message.find_first_not_of("0123456789", start);
      id = std::string(message.substr(start, end - start));
    }
    backend->send_to_page(label, "{\"id\":" + id + ",\"payload\":\"pong\"}");
  }
  std::optional<AssetResponse> asset_request(std::string_view path) const override {
    if (path != "/index.html") return std::nullopt;
    const std::string page = PAGE;
    return AssetResponse{"/index.html", std::vector<std::uint8_t>(page.begin(), page.end()),
                         "text/html", std::nullopt};
  }
  void window_destroyed(std::string_view) override {}
  void page_started(std::string_view) override {}
  void tray_menu_event(std::string_view, const MenuEvent&) override {}
  void tray_icon_event(const TrayIconEvent&) override {}
};

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  EchoHost host;
  gtk::GtkBackend backend;
  host.backend = &backend;
  if (auto started = backend.init(host); !started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  for (auto _ : state) {
    host.arrivals.clear();
    WindowConfig config;
    config.label = "main";
    if (auto made = backend.create_window(config, Image{}, PageSetup{{backend.transport_script()}});
        !made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (host.arrivals.size() <= ROUND_TRIPS && Clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    gtk_widget_destroy(GTK_WIDGET(backend.native_window("main")));
    if (host.arrivals.size() <= ROUND_TRIPS) {
      state.SkipWithError("the page stopped answering");
      return;
    }
    // Between two arrivals lies one full round trip: the reply to the page,
    // and the page's next message to the host.
    std::vector<double> trips;
    for (std::size_t i = 1; i < host.arrivals.size(); ++i) {
      trips.push_back(
          std::chrono::duration<double, std::milli>(host.arrivals[i] - host.arrivals[i - 1])
              .count());
    }
    state.counters["median_ms"] = percentile(trips, 0.5);
    state.counters["p99_ms"] = percentile(trips, 0.99);
    state.counters["max_ms"] = percentile(trips, 1.0);
    state.counters["round_trips"] = static_cast<double>(trips.size());
  }
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr const char* INVOKE_PAGE = R"(<!doctype html><meta charset="utf-8">
<script type="module">
const bridge = window.__DESKTOP_BRIDGE__;
for (let i = 0; i <= 1000; i++) await bridge.invoke('get_app_version');
await bridge.invoke('done');
</script>)";

// One page, served from memory.
class PageAssets final : public AssetProvider {
 public:
  void on_setup(AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    const std::string_view page = INVOKE_PAGE;
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  std::vector<AssetEntry> entries() const override { return {}; }
  std::vector<CspSource> csp_sources(std::string_view) const override { return {}; }
};

void BM_InvokeRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    auto backend = make_platform_backend();
    if (!backend) {
      state.SkipWithError(backend.error().c_str());
      return;
    }
    Context context;
    context.config.identifier = "com.example.bench";
    WindowConfig window;
    window.title = "bench";
    context.config.app.windows.push_back(window);
    context.assets = std::make_unique<PageAssets>();
    std::vector<Clock::time_point> calls;
    Builder builder;
    builder.invoke_handler([&calls](CommandCall call) {
      if (call.name == "get_app_version") {
        calls.push_back(Clock::now());
        call.responder.resolve("3.0.2");
        return true;
      }
      if (call.name == "done") {
        call.responder.resolve(nullptr);
        call.app->exit(0);
        return true;
      }
      return false;
    });
    const auto ran = builder.run(std::move(context), std::move(*backend));
    if (!ran) {
      state.SkipWithError(ran.error().c_str());
      return;
    }
    if (calls.size() <= ROUND_TRIPS) {
      state.SkipWithError("the page stopped calling");
      return;
    }
    // Between two calls lies one full round trip: the answer to the page and
    // the page's next call.
    std::vector<double> trips;
    for (std::size_t i = 1; i < calls.size(); ++i) {
      trips.push_back(std::chrono::duration<double, std::milli>(calls[i] - calls[i - 1]).count());
    }
    state.counters["median_ms"] = percentile(trips, 0.5);
    state.counters["p99_ms"] = percentile(trips, 0.99);
    state.counters["max_ms"] = percentile(trips, 1.0);
    state.counters["round_trips"] = static_cast<double>(trips.size());
  }
}
BENCHMARK(BM_InvokeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Starts the private X server, then runs the benchmark in a child process, so
// that the server is stopped only after the GTK program has ended.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gchar* made = g_dir_make_tmp("desktop-bench-XXXXXX", nullptr);
  if (made == nullptr) return 1;
  const std::filesystem::path home = made;
  g_free(made);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/desktop-bench-bus", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  auto code = kestrovane::testing::run_on_private_display([] {
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
  });
  std::filesystem::remove_all(home);
  if (!code) {
    std::cerr << "bridge round trip: not measured: " << code.error() << "\n";
    return 0;
  }
  return *code;
}
