// The agent's own program idling as a restaurant's machine runs it between
// orders: its service polls every 3 seconds against a server that has no
// jobs (204), its window hidden to the tray. Beside it, in the same run and
// on the same X server, the bare web view (bare_web_view --hidden): the
// least a hidden web view costs. Reports for each the CPU of all its
// processes over the span, their private memory (USS) and proportional
// memory (PSS) at the end, the USS growth from the settling point (minute 5,
// or half the span when it is shorter than ten minutes) to the end, and the
// agent's figures as multiples of the bare view's.
//
//   agent_idle [--seconds=600]
//
// Run by `scripts/bench agent-idle` (ten minutes), never with the other
// benchmarks.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_window_support.h"
#include "support/fake_restaurant_server.h"
#include "support/x_server.h"

namespace {

using namespace std::chrono_literals;
using namespace kestrovane::testing;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds SETTLED_AFTER = 300s;

struct ProcessSample {
  std::string name;
  long pss_kib = 0;
  long uss_kib = 0;                  // private pages: clean and dirty
  unsigned long long cpu_ticks = 0;  // user and system
};
using TreeSample = std::map<pid_t, ProcessSample>;

// The fields of /proc/PID/smaps_rollup, in KiB, by name ("Pss:").
std::map<std::string, long> rollup_fields(pid_t pid) {
  std::map<std::string, long> fields;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon != std::string::npos)
      fields[line.substr(0, colon + 1)] = std::atol(line.c_str() + colon + 1);
  }
  return fields;
}

struct StatLine {
  std::string name;
  pid_t parent = 0;
  unsigned long long cpu_ticks = 0;
};

std::optional<StatLine> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  StatLine stat;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // After the name: state, ppid, ... utime is the 12th and stime the 13th.
  if (fields.size() < 13) return std::nullopt;
  stat.parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
  stat.cpu_ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
  return stat;
}

// The program's file name (the kernel's own name of a process is cut at 15
// characters).
std::string program_name(pid_t pid, const std::string& fallback) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string first;
  if (!std::getline(in, first, '\0') || first.empty()) return fallback;
  return first.substr(first.rfind('/') + 1);
}

// A process and every process below it.
TreeSample sample_tree(pid_t root) {
  std::map<pid_t, StatLine> all;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      if (auto stat = read_stat(static_cast<pid_t>(pid))) all[static_cast<pid_t>(pid)] = *stat;
    }
    closedir(proc);
  }
  TreeSample tree;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t pid = next.back();
    next.pop_back();
    const auto found = all.find(pid);
    if (found == all.end()) continue;
    auto rollup = rollup_fields(pid);
    tree[pid] =
        ProcessSample{program_name(pid, found->second.name), rollup["Pss:"],
                      rollup["Private_Clean:"] + rollup["Private_Dirty:"], found->second.cpu_ticks};
    for (const auto& [child, stat] : all)
      if (stat.parent == pid) next.push_back(child);
  }
  return tree;
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "agent idle: not measured: %s\n", text.c_str());
  return 1;
}

// One measured program: its process tree at the start of the span, at the
// settling point and at the end.
struct Measured {
  const char* label;
  pid_t root;
  TreeSample first, settled, last;
  std::map<pid_t, long> peak_uss;

  void sample_peak() {
    for (const auto& [p, sample] : sample_tree(root))
      peak_uss[p] = std::max(peak_uss[p], sample.uss_kib);
  }
  static long total(const TreeSample& tree, long ProcessSample::*field) {
    long sum = 0;
    for (const auto& [p, sample] : tree) sum += sample.*field;
    return sum;
  }
  // The share of one core that all its processes used over the span.
  double cpu_percent(double seconds) const {
    unsigned long long ticks = 0;
    for (const auto& [p, end] : last) {
      const auto begun = first.find(p);
      ticks += end.cpu_ticks - (begun != first.end() ? begun->second.cpu_ticks : 0);
    }
    return 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  }

  void print_processes(double seconds) const {
    std::printf("\n%s\n%-22s %7s %10s %10s %10s %10s %9s %8s\n", label, "process", "pid",
                "USS start", "USS settled", "USS end", "USS peak", "PSS end", "CPU");
    for (const auto& [p, end] : last) {
      const auto begun = first.find(p);
      const auto at_settling = settled.find(p);
      const long uss_begin = begun != first.end() ? begun->second.uss_kib : 0;
      const unsigned long long ticks_begin = begun != first.end() ? begun->second.cpu_ticks : 0;
      const double cpu = 100.0 * static_cast<double>(end.cpu_ticks - ticks_begin) /
                         static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
      std::printf("%-22s %7d %6.1f MiB %7.1f MiB %6.1f MiB %6.1f MiB %5.1f MiB %7.2f %%%s\n",
                  end.name.c_str(), p, mib(uss_begin),
                  mib(at_settling != settled.end() ? at_settling->second.uss_kib : 0),
                  mib(end.uss_kib), mib(peak_uss.count(p) ? peak_uss.at(p) : end.uss_kib),
                  mib(end.pss_kib), cpu, begun == first.end() ? "  (started during the span)" : "");
    }
    for (const auto& [p, begin] : first)
      if (!last.count(p)) std::printf("%-22s %7d ended during the span\n", begin.name.c_str(), p);
  }
};

void print_comparison(const Measured& agent, const Measured& bare, double seconds,
                      double settled_at) {
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const double agent_cpu = agent.cpu_percent(seconds);
  const double bare_cpu = bare.cpu_percent(seconds);
  const long agent_uss = Measured::total(agent.last, &ProcessSample::uss_kib);
  const long bare_uss = Measured::total(bare.last, &ProcessSample::uss_kib);
  const long agent_pss = Measured::total(agent.last, &ProcessSample::pss_kib);
  const long bare_pss = Measured::total(bare.last, &ProcessSample::pss_kib);
  const long agent_growth = agent_uss - Measured::total(agent.settled, &ProcessSample::uss_kib);
  const long bare_growth = bare_uss - Measured::total(bare.settled, &ProcessSample::uss_kib);
  std::printf("\nall processes together   %12s %12s %8s\n", "agent", "bare view", "ratio");
  std::printf("CPU (share of one core)  %10.2f %% %10.2f %% %7.1fx\n", agent_cpu, bare_cpu,
              ratio(agent_cpu, bare_cpu));
  std::printf("USS at the end           %8.1f MiB %8.1f MiB %7.2fx\n", mib(agent_uss),
              mib(bare_uss), ratio(static_cast<double>(agent_uss), static_cast<double>(bare_uss)));
  std::printf("PSS at the end           %8.1f MiB %8.1f MiB %7.2fx\n", mib(agent_pss),
              mib(bare_pss), ratio(static_cast<double>(agent_pss), static_cast<double>(bare_pss)));
  std::printf("USS growth %4.0f s to end %+8.1f MiB %+8.1f MiB\n", settled_at, mib(agent_growth),
              mib(bare_growth));
  std::printf(
      "(USS: pages private to the processes; PSS shares the pages they hold in common with "
      "others)\n");
}

int run(std::chrono::seconds span) {
  PrivateDesktopHome home;
  auto server_x = XServer::start();
  if (!server_x) return fail(server_x.error());
  setenv("DISPLAY", (*server_x)->display().c_str(), 1);

  FakeRestaurantServer server;  // every pull: 204
  server.answer("/api/printer-details", ServerAnswer::jobs(nlohmann::json::array()));
  home.write_kitchen_config(server.url(), "idle-bench-key-1", "KV_Idle_Kitchen");

  auto tray = XembedTray::start();
  if (!tray) return fail(tray.error());
  auto started = AgentProcess::start(KV_AGENT_PROGRAM, {}, home.path());
  if (!started) return fail(started.error());
  AgentProcess& agent = **started;
  const pid_t pid = agent.pid();

  if (server.wait_for_pulls_beyond(0, 60s) == 0) return fail("the page's service never polled");
  auto icon = (*tray)->icon_of(pid, 20s);
  if (!icon) return fail("the agent's icon is not in the tray");
  // The tray menu: Show Window, Hide Window, ... (Down from no selection
  // selects the first item).
  if (!(*tray)->open_menu_and_press(pid, *icon, {"Down", "Down", "Return"}))
    return fail("the tray icon's menu did not open");
  if (!agent.wait_for_output("Hide menu item clicked", 10s) ||
      !wait_until(
          [&] {
            auto window = main_window_area(pid);
            return !window || window->width < 800;
          },
          10s))
    return fail("the window was not hidden");

  const std::filesystem::path bare_output = home.path() / "bare";
  std::filesystem::create_directories(bare_output);
  auto bare_started = AgentProcess::start(KV_BARE_WEB_VIEW_PROGRAM, {"--hidden"}, bare_output);
  if (!bare_started) return fail(bare_started.error());
  AgentProcess& bare = **bare_started;
  bool bare_shown = false;
  if (!wait_until(
          [&] {
            const bool shown = main_window_area(bare.pid()).has_value();
            bare_shown = bare_shown || shown;
            return bare_shown && !shown;
          },
          30s))
    return fail("the bare web view did not show and hide its window");

  Measured measured_agent{"the agent", pid, {}, {}, {}, {}};
  Measured measured_bare{"the bare web view", bare.pid(), {}, {}, {}, {}};
  const std::chrono::seconds settle = std::min<std::chrono::seconds>(SETTLED_AFTER, span / 2);
  const auto start = Clock::now();
  const std::size_t pulls_at_start = server.answered_pulls().size();
  measured_agent.first = sample_tree(pid);
  measured_bare.first = sample_tree(bare.pid());
  std::fprintf(stderr,
               "agent idle: both windows hidden; measuring for %lld s (settled after %lld s)\n",
               static_cast<long long>(span.count()), static_cast<long long>(settle.count()));
  bool settled = false;
  while (Clock::now() - start < span) {
    const auto elapsed = Clock::now() - start;
    const auto next_stop = !settled && settle > elapsed ? settle : span;
    std::this_thread::sleep_for(std::min<Clock::duration>(10s, next_stop - elapsed));
    if (!settled && Clock::now() - start >= settle) {
      measured_agent.settled = sample_tree(pid);
      measured_bare.settled = sample_tree(bare.pid());
      settled = true;
    }
    measured_agent.sample_peak();
    measured_bare.sample_peak();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    if (seconds.count() % 60 < 10)
      std::fprintf(stderr, "  %4lld s, %zu polls\n", static_cast<long long>(seconds.count()),
                   server.answered_pulls().size() - pulls_at_start);
  }
  measured_agent.last = sample_tree(pid);
  measured_bare.last = sample_tree(bare.pid());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t pulls = server.answered_pulls().size() - pulls_at_start;
  if (agent.wait_for_exit(0ms)) return fail("the agent ended during the measurement");
  if (bare.wait_for_exit(0ms)) return fail("the bare web view ended during the measurement");

  std::printf(
      "agent idle, window hidden to the tray, beside the bare web view: %.0f s, %zu polls "
      "answered 204 (one every %.2f s)\n",
      seconds, pulls, pulls > 0 ? seconds / static_cast<double>(pulls) : 0.0);
  // The service's ticks as the server saw them.
  std::vector<double> gaps;
  const auto answered = server.answered_pulls();
  for (std::size_t i = pulls_at_start + 1; i < answered.size(); ++i)
    gaps.push_back(std::chrono::duration<double>(answered[i].at - answered[i - 1].at).count());
  std::sort(gaps.begin(), gaps.end());
  if (!gaps.empty())
    std::printf("time between polls: median %.3f s, shortest %.3f s, longest %.3f s\n",
                gaps[gaps.size() / 2], gaps.front(), gaps.back());
  measured_agent.print_processes(seconds);
  measured_bare.print_processes(seconds);
  print_comparison(measured_agent, measured_bare, seconds,
                   std::chrono::duration<double>(settle).count());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds span = 600s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0 && std::atol(arg.c_str() + 10) > 0) {
      span = std::chrono::seconds(std::atol(arg.c_str() + 10));
    } else {
      std::fprintf(stderr, "usage: agent_idle [--seconds=600]\n");
      return 2;
    }
  }
  const int code = run(span);
  std::fflush(stdout);
  // Our own X connection went with the X server; nothing is left to close.
  std::_Exit(code);
}
