// The agent's own program from its start to the first paint of the settings
// page, on a private X server, as the screen shows it: the time from the
// fork to the first picture of the window with the page on it. Beside it,
// started in turn with it so that both meet the same machine, the bare web
// view painting a small page of its own (bare_web_view --page): the least a
// web view's first paint takes. Several starts of each in one home (the
// first one makes the home's folders, as a first start on a machine does);
// the medians and their ratio are the figures.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "agent_window_support.h"
#include "support/x_server.h"

namespace {

using namespace std::chrono_literals;
using kestrovane::testing::AgentProcess;
using kestrovane::testing::ScreenArea;
using kestrovane::testing::ScreenShot;
using Clock = std::chrono::steady_clock;

constexpr int STARTS = 7;

kestrovane::testing::PrivateDesktopHome* home = nullptr;

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Starts {
  std::vector<double> window_ms, paint_ms, calls_ms;
};

// One start of `program`: its window, then its first paint; then, when
// `last_call` is given, the line that the page's last start-up call prints.
std::string measure_start(const std::string& program, const std::vector<std::string>& args,
                          const char* last_call, Starts& starts) {
  const auto started_at = Clock::now();
  auto started = AgentProcess::start(program, args, home->path());
  if (!started) return started.error();
  const pid_t pid = (*started)->pid();
  // The window first (the X tools are slower than a picture), then pictures
  // of it as fast as they come.
  std::optional<ScreenArea> window;
  if (!kestrovane::testing::wait_until(
          [&] {
            window = kestrovane::testing::main_window_area(pid);
            return window && window->width >= 800;
          },
          30s, 5ms))
    return "the window of " + program + " did not come up";
  starts.window_ms.push_back(ms_since(started_at));
  if (!kestrovane::testing::wait_until(
          [&] {
            auto shot = ScreenShot::of(*window);
            return shot && shot->looks_painted();
          },
          30s, 5ms))
    return "the page of " + program + " was not painted";
  starts.paint_ms.push_back(ms_since(started_at));
  if (last_call != nullptr && (*started)->wait_for_output(last_call, 30s, 5ms))
    starts.calls_ms.push_back(ms_since(started_at));
  return {};
}

void BM_StartToFirstPaintAgentBesideBareWebView(benchmark::State& state) {
  for (auto _ : state) {
    Starts agent, bare;
    for (int start = 0; start < STARTS; ++start) {
      // The page's load sequence ends with the autostart query.
      auto failed = measure_start(KV_AGENT_PROGRAM, {}, "Autostart enabled:", agent);
      if (failed.empty())
        failed = measure_start(KV_BARE_WEB_VIEW_PROGRAM, {"--page"}, nullptr, bare);
      if (!failed.empty()) return state.SkipWithError(failed.c_str());
    }
    const double agent_paint = percentile(agent.paint_ms, 0.5);
    const double bare_paint = percentile(bare.paint_ms, 0.5);
    state.counters["first_paint_median_ms"] = agent_paint;
    state.counters["first_paint_min_ms"] = percentile(agent.paint_ms, 0.0);
    state.counters["first_paint_max_ms"] = percentile(agent.paint_ms, 1.0);
    state.counters["window_median_ms"] = percentile(agent.window_ms, 0.5);
    if (!agent.calls_ms.empty())
      state.counters["load_sequence_median_ms"] = percentile(agent.calls_ms, 0.5);
    state.counters["bare_first_paint_median_ms"] = bare_paint;
    state.counters["bare_window_median_ms"] = percentile(bare.window_ms, 0.5);
    state.counters["paint_ratio"] = agent_paint / bare_paint;
    state.counters["starts"] = static_cast<double>(agent.paint_ms.size());
  }
}
BENCHMARK(BM_StartToFirstPaintAgentBesideBareWebView)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Starts the private X server, then runs the benchmark in a child process, so
// that the server is stopped only after that process's display is closed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestrovane::testing::PrivateDesktopHome desktop_home;
  home = &desktop_home;
  auto code = kestrovane::testing::run_on_private_display([] {
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
  });
  if (!code) {
    std::cerr << "agent start: not measured: " << code.error() << "\n";
    return 0;
  }
  return *code;
}
