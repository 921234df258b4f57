// The agent's own program from its start to the first paint of the settings
// page, on a private X server, as the screen shows it: the time from the
// fork to the first picture of the window with the page on it. Several
// starts in one home (the first one makes the home's folders, as a first
// start on a machine does); the median is the figure.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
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

void BM_AgentStartToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> window_ms, paint_ms, calls_ms;
    for (int start = 0; start < STARTS; ++start) {
      const auto started_at = Clock::now();
      auto agent = AgentProcess::start(KV_AGENT_PROGRAM, {}, home->path());
      if (!agent) return state.SkipWithError(agent.error().c_str());
      const pid_t pid = (*agent)->pid();
      // The window first (the X tools are slower than a picture), then
      // pictures of it as fast as they come.
      std::optional<ScreenArea> window;
      if (!kestrovane::testing::wait_until(
              [&] {
                window = kestrovane::testing::main_window_area(pid);
                return window && window->width >= 800;
              },
              30s, 5ms))
        return state.SkipWithError("the agent's window did not come up");
      window_ms.push_back(ms_since(started_at));
      if (!kestrovane::testing::wait_until(
              [&] {
                auto shot = ScreenShot::of(*window);
                return shot && shot->looks_painted();
              },
              30s, 5ms))
        return state.SkipWithError("the page was not painted");
      paint_ms.push_back(ms_since(started_at));
      // The page's load sequence ends with the autostart query.
      if ((*agent)->wait_for_output("Autostart enabled:", 30s, 5ms))
        calls_ms.push_back(ms_since(started_at));
      agent->reset();
    }
    state.counters["first_paint_median_ms"] = percentile(paint_ms, 0.5);
    state.counters["first_paint_min_ms"] = percentile(paint_ms, 0.0);
    state.counters["first_paint_max_ms"] = percentile(paint_ms, 1.0);
    state.counters["window_median_ms"] = percentile(window_ms, 0.5);
    if (!calls_ms.empty()) state.counters["load_sequence_median_ms"] = percentile(calls_ms, 0.5);
    state.counters["starts"] = static_cast<double>(paint_ms.size());
  }
}
BENCHMARK(BM_AgentStartToFirstPaint)->Iterations(1)->Unit(benchmark::kMillisecond);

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
