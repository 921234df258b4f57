// The agent's own program idling as a restaurant's machine runs it between
// orders: its service polls every 3 seconds against a server that has no
// jobs (204), its window hidden to the tray. Reports the resident memory of
// the agent and of each process it started (the web engine's), at the start
// and at the end of the span and the growth between, and the CPU each used,
// averaged over the span.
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

struct ProcessSample {
  std::string name;
  long rss_kib = 0;
  long pss_kib = 0;
  unsigned long long cpu_ticks = 0;  // user and system
};

// One field of /proc/PID/status or smaps_rollup, in KiB.
long kib_field(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return 0;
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

// The agent and every process below it.
std::map<pid_t, ProcessSample> sample_tree(pid_t root) {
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
  std::map<pid_t, ProcessSample> tree;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t pid = next.back();
    next.pop_back();
    const auto found = all.find(pid);
    if (found == all.end()) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    tree[pid] =
        ProcessSample{program_name(pid, found->second.name), kib_field(base + "/status", "VmRSS:"),
                      kib_field(base + "/smaps_rollup", "Pss:"), found->second.cpu_ticks};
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

int run(std::chrono::seconds span) {
  PrivateDesktopHome home;
  auto server_x = XServer::start();
  if (!server_x) return fail(server_x.error());
  setenv("DISPLAY", (*server_x)->display().c_str(), 1);

  FakeRestaurantServer server;  // every pull: 204
  server.answer("/api/printer-details", ServerAnswer::jobs(nlohmann::json::array()));
  home.write_config({{"domainUrl", server.url()},
                     {"key", "idle-bench-key-1"},
                     {"printerMappings",
                      {{"Kitchen", {{"printerName", "KV_Idle_Kitchen"}, {"isThermal", true}}}}}});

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

  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const auto start = Clock::now();
  const std::size_t pulls_at_start = server.answered_pulls().size();
  const auto first = sample_tree(pid);
  std::map<pid_t, long> peak;
  for (const auto& [p, sample] : first) peak[p] = sample.rss_kib;
  std::fprintf(stderr, "agent idle: window hidden to the tray; measuring for %lld s\n",
               static_cast<long long>(span.count()));
  while (Clock::now() - start < span) {
    std::this_thread::sleep_for(std::min<Clock::duration>(10s, span - (Clock::now() - start)));
    for (const auto& [p, sample] : sample_tree(pid)) peak[p] = std::max(peak[p], sample.rss_kib);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    if (elapsed.count() % 60 < 10)
      std::fprintf(stderr, "  %4lld s, %zu polls\n", static_cast<long long>(elapsed.count()),
                   server.answered_pulls().size() - pulls_at_start);
  }
  const auto last = sample_tree(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t pulls = server.answered_pulls().size() - pulls_at_start;
  if (agent.wait_for_exit(0ms)) return fail("the agent ended during the measurement");

  std::printf(
      "agent idle, window hidden to the tray: %.0f s, %zu polls answered 204 (one every "
      "%.2f s)\n",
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
  std::printf("%-22s %7s %10s %10s %9s %10s %10s %8s\n", "process", "pid", "RSS start", "RSS end",
              "growth", "RSS peak", "PSS end", "CPU");
  long rss_start = 0, rss_end = 0, pss_end = 0;
  double cpu_total = 0;
  for (const auto& [p, end] : last) {
    const auto begun = first.find(p);
    const long rss_begin = begun != first.end() ? begun->second.rss_kib : 0;
    const unsigned long long ticks_begin = begun != first.end() ? begun->second.cpu_ticks : 0;
    const double cpu = 100.0 * static_cast<double>(end.cpu_ticks - ticks_begin) /
                       static_cast<double>(ticks_per_second) / seconds;
    rss_start += rss_begin;
    rss_end += end.rss_kib;
    pss_end += end.pss_kib;
    cpu_total += cpu;
    std::printf("%-22s %7d %7.1f MiB %6.1f MiB %+6.1f MiB %6.1f MiB %6.1f MiB %7.2f %%%s\n",
                end.name.c_str(), p, mib(rss_begin), mib(end.rss_kib), mib(end.rss_kib - rss_begin),
                mib(peak[p]), mib(end.pss_kib), cpu,
                begun == first.end() ? "  (started during the span)" : "");
  }
  for (const auto& [p, begin] : first)
    if (!last.count(p)) std::printf("%-22s %7d ended during the span\n", begin.name.c_str(), p);
  std::printf("%-22s %7s %7.1f MiB %6.1f MiB %+6.1f MiB %10s %6.1f MiB %7.2f %%\n", "all together",
              "", mib(rss_start), mib(rss_end), mib(rss_end - rss_start), "", mib(pss_end),
              cpu_total);
  std::printf(
      "(CPU: share of one core over the span; PSS shares the pages that the processes "
      "hold in common)\n");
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
