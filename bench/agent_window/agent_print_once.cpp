// One ticket (or PDF) through the agent's own program in its real window,
// once for each fault of a restaurant's server or print scheduler, with the
// real limits (30 s for the print, the report and the scheduler, the
// scheduler asked every 3 s about a copy it did not settle) and the page's
// own poll every 3 s. The server behaves as restaurants' servers do: it
// serves the job on every pull until a "done" for it is answered 2xx, so a
// job reported "failed" is served again (the faults marked "served once"
// have a server that hands the job out once and never again). A PDF job's
// document is served by the same server on 127.0.0.1; the queue is raw, so
// the scheduler passes the PDF to the printer as it came. Each fault gets a
// fresh home, server, queue (on one private cupsd, through its proxy) and
// printer; the run of a fault ends 20 s after the server has confirmed the
// job's "done" with nothing new in them, or 150 s after the job was served.
//
// Reports, for each fault, the copies on paper, the status reports the
// server received and what it answered, the pulls that carried the job, and
// the agent's telling lines; then one table of them all. It never fails on
// what it sees: it ends with 1 only when it could not measure.
//
//   agent_print_once [--agent=PATH] [--only=NAME,...]
//
// --agent runs another build of the agent (an older one, to compare); the
// default is the program built beside this one. Run by
// `scripts/bench agent-print-once`, never with the other benchmarks.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_window_support.h"
#include "support/fake_restaurant_server.h"
#include "support/private_cupsd.h"
#include "support/temp_dir.h"
#include "support/test_printer.h"
#include "support/x_server.h"

namespace {

using namespace std::chrono_literals;
using namespace kestrovane::testing;
using nlohmann::json;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr auto FIRST_POLL_LIMIT = 60s;
constexpr auto QUIET_AFTER_CONFIRMED = 20s;
constexpr auto OBSERVE_AT_MOST = 150s;
constexpr auto LOOK_EVERY = 50ms;
constexpr int JOB_ID = 9001;
const std::string PDF_PATH = "/documents/menu.pdf";
// A small PDF of one page with one line of text.
const std::string PDF_BYTES =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 226 300] /Contents 4 0 R "
    "/Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
    "4 0 obj << /Length 44 >> stream\nBT /F1 12 Tf 10 280 Td (Menu of the day) Tj ET\nendstream "
    "endobj\n"
    "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

struct Fault {
  const char* name;
  const char* what;
  milliseconds pull_delay{0};
  milliseconds document_answers_late{0};       // every document's answer, the whole run
  milliseconds print_request_held{0};          // the first print request only
  std::vector<ServerAnswer> report_answers{};  // the first reports' answers; 200 after them
  milliseconds scheduler_stopped{0};           // from just before the job is served
  bool pdf = false;                            // a PDF job instead of a kitchen ticket
  bool served_once = false;                    // the server never serves the job again
};

std::vector<Fault> all_faults() {
  return {
      {.name = "slow-4s",
       .what = "every pull answered 4 s after it arrives (its list made on arrival)",
       .pull_delay = 4s},
      {.name = "slow-7s",
       .what = "every pull answered 7 s after it arrives (its list made on arrival)",
       .pull_delay = 7s},
      {.name = "late-answer-45s",
       .what = "the scheduler prints, but its answer to every document comes 45 s late",
       .document_answers_late = 45s},
      {.name = "held-request-45s",
       .what = "the scheduler takes the first print request 45 s after it was sent",
       .print_request_held = 45s},
      {.name = "reports-500x3",
       .what = "the first three status reports answered 500, then 200",
       .report_answers = {ServerAnswer::html(500), ServerAnswer::html(500),
                          ServerAnswer::html(500)}},
      {.name = "report-hung",
       .what = "the first status report taken and never answered",
       .report_answers = {ServerAnswer::never()}},
      {.name = "scheduler-stopped-45s",
       .what = "cupsd stopped just before the job is served, resumed 45 s later",
       .scheduler_stopped = 45s},
      {.name = "pdf-healthy", .what = "a PDF, the scheduler answering at once", .pdf = true},
      {.name = "pdf-late-answer-45s",
       .what = "a PDF; the scheduler prints it, but its answer to every document comes 45 s late",
       .document_answers_late = 45s,
       .pdf = true},
      {.name = "pdf-late-answer-45s-served-once",
       .what = "the same, with a server that serves the job once and never again",
       .document_answers_late = 45s,
       .pdf = true,
       .served_once = true},
  };
}

json kot_job() {
  return {{"id", JOB_ID},
          {"payload_type", "kot"},
          {"payload_data",
           {{"kot_number", "K-9001"},
            {"table_name", "T4"},
            {"items", json::array({{{"item_name", "Noodle soup"}, {"quantity", 1}}})}}},
          {"printer", {{"name", "Kitchen"}}}};
}

json pdf_job(const std::string& server_url) {
  return {
      {"id", JOB_ID}, {"image_path", server_url + PDF_PATH}, {"printer", {{"name", "Kitchen"}}}};
}

// The agent's telling lines: a part of the line, and the name it is counted
// under.
const std::vector<std::pair<std::string, std::string>> TELLING_LINES = {
    {"is still being printed by an earlier poll", "⏭️ still being printed by an earlier poll"},
    {"was printed already and the server has not confirmed it",
     "⏭️ printed already, not confirmed"},
    {"was printed and confirmed after this poll's list was made",
     "⏭️ confirmed after the pull's list was made"},
    {"⏳ The print scheduler took job", "⏳ the scheduler took the job without saying"},
    {"✅ The print scheduler printed job", "✅ the scheduler printed the job"},
    {"never said whether job", "⚠️ the scheduler never said"},
    {"did not print on", "ℹ️ did not print, prints when served again"},
    {"No PDF viewer found", "❌ no PDF viewer found"},
    {"finished printing on", "⏰ finished printing after its time-out"},
    {"did not answer within 30 seconds", "the scheduler did not answer within 30 seconds"},
    {"Print operation timed out after 30 seconds", "⏰ print timed out after 30 seconds"},
};

// What the server answered to the status report at `index`, as the fault
// scripted it.
struct ScriptedAnswer {
  std::string text;
  bool confirms = false;  // a 2xx that reaches the agent
  milliseconds delay{0};  // before it is sent
};

ScriptedAnswer scripted_answer(const Fault& fault, std::size_t index) {
  if (index >= fault.report_answers.size()) return {"200", true, 0ms};
  const ServerAnswer& answer = fault.report_answers[index];
  if (answer.delay >= 1h) return {"no answer (held)", false, answer.delay};
  std::string text = std::to_string(answer.status);
  if (answer.delay > 0ms) text += " after " + std::to_string(answer.delay.count() / 1000) + " s";
  return {text, answer.status >= 200 && answer.status <= 299 && answer.delay < 30s, answer.delay};
}

struct Report {
  std::string status;
  double at = 0;  // seconds after the job was first served
  ScriptedAnswer answer;
};

struct Observed {
  bool measured = false;
  std::string not_measured;
  std::vector<double> copies;
  std::vector<Report> reports;
  std::vector<double> carrying_pulls;
  std::size_t pulls_after_serving = 0;
  std::size_t pull_answers_with_jobs = 0;  // as the agent read them ("status: 200")
  std::map<std::string, std::size_t> lines;
  std::optional<double> confirmed_at;
  std::optional<double> request_held_at;  // held-request: when the proxy held it
  double observed_for = 0;
  std::string ended;
  std::filesystem::path output_file;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::size_t count_lines_with(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) ++count;
  return count;
}

Observed run_fault(const Fault& fault, const std::string& program, PrivateCupsd& cupsd,
                   int number) {
  Observed observed;
  const auto not_measured = [&](std::string why) {
    observed.not_measured = std::move(why);
    return observed;
  };

  PrivateDesktopHome home;
  TestPrinter printer;
  const std::string queue =
      "KV_Once_Kitchen_" + std::to_string(getpid()) + "_" + std::to_string(number);
  cupsd.add_raw_queue(queue, printer.device_uri());
  struct QueueGoes {
    PrivateCupsd& cupsd;
    const std::string& queue;
    ~QueueGoes() {
      cupsd.pass_answers();
      cupsd.resume();
      try {
        cupsd.remove_queue(queue);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "agent print once: %s\n", error.what());
      }
    }
  } queue_goes{cupsd, queue};

  auto server = std::make_unique<FakeRestaurantServer>();
  server->answer("/api/printer-details", ServerAnswer::jobs(json::array({{{"name", "Kitchen"}}})));
  ServerAnswer document;
  document.body = PDF_BYTES;
  document.content_type = "application/pdf";
  server->answer(PDF_PATH, document);
  home.write_kitchen_config(server->url(), "print-once-bench-key-1", queue);

  auto started = AgentProcess::start(program, {}, home.path());
  if (!started) return not_measured(started.error());
  std::unique_ptr<AgentProcess> agent = std::move(*started);

  if (server->wait_for_pulls_beyond(0, FIRST_POLL_LIMIT) == 0)
    return not_measured("the page's service never polled");
  // Served right after a pull has taken its answer, as a ticket mostly is.
  const std::size_t before = server->answered_pulls().size();
  if (server->wait_for_pulls_beyond(before, 10s) == before)
    return not_measured("the page's service stopped polling");
  const std::size_t pulls_before = server->answered_pulls().size();
  const std::size_t output_before = agent->output().size();

  server->delay_pulls(fault.pull_delay);
  for (const ServerAnswer& answer : fault.report_answers) server->queue_status_answer(answer);
  if (fault.document_answers_late > 0ms) cupsd.hold_document_answers(fault.document_answers_late);
  const std::size_t held_before = cupsd.held_print_requests();
  if (fault.print_request_held > 0ms) cupsd.hold_print_requests(fault.print_request_held);
  if (fault.scheduler_stopped > 0ms) cupsd.pause();
  const auto served = Clock::now();
  const json job = fault.pdf ? pdf_job(server->url()) : kot_job();
  if (fault.served_once) {
    server->queue_pull(ServerAnswer::jobs(json::array({job})));
  } else {
    server->serve_until_done(job);
  }

  std::vector<Clock::time_point> copy_times;
  std::vector<Clock::time_point> report_times;
  bool resumed = fault.scheduler_stopped == 0ms;
  bool request_let_go = fault.print_request_held == 0ms;
  std::optional<Clock::time_point> confirmed;
  Clock::time_point last_event = served;
  for (;;) {
    std::this_thread::sleep_for(LOOK_EVERY);
    const auto now = Clock::now();
    if (!resumed && now - served >= fault.scheduler_stopped) {
      cupsd.resume();
      resumed = true;
    }
    if (!request_let_go && cupsd.held_print_requests() > held_before) {
      // One request held; the scheduler takes the later ones at once.
      cupsd.hold_print_requests(0ms);
      request_let_go = true;
      observed.request_held_at = seconds_between(served, now);
    }
    const std::size_t copies = printer.jobs().size();
    while (copy_times.size() < copies) {
      copy_times.push_back(now);
      last_event = now;
    }
    const auto reports = server->status_reports();
    while (report_times.size() < reports.size()) {
      const std::size_t index = report_times.size();
      report_times.push_back(now);
      last_event = now;
      const json body = json::parse(reports[index].body, nullptr, false);
      const ScriptedAnswer answer = scripted_answer(fault, index);
      if (!confirmed && answer.confirms && body.is_object() && body.value("status", "") == "done")
        confirmed = now + answer.delay;
    }
    if (agent->wait_for_exit(0ms)) {
      observed.ended = "the agent ended";
      break;
    }
    if (confirmed && now >= *confirmed &&
        now - std::max(last_event, *confirmed) >= QUIET_AFTER_CONFIRMED) {
      observed.ended = "the \"done\" was confirmed and nothing new came for 20 s";
      break;
    }
    if (now - served >= OBSERVE_AT_MOST) {
      observed.ended = "150 s passed";
      break;
    }
  }
  if (!resumed) cupsd.resume();
  const auto finished = Clock::now();

  // Times count from the first pull that made its list with the job.
  const auto pulls = server->answered_pulls();
  std::vector<Clock::time_point> carrying;
  for (std::size_t i = pulls_before; i < pulls.size(); ++i) {
    ++observed.pulls_after_serving;
    // A server that serves the job once hands it only to the pull that
    // took the queued answer.
    const bool carried = fault.served_once ? pulls[i].queued : pulls[i].at >= served;
    if (carried && (!confirmed || pulls[i].at < *confirmed)) carrying.push_back(pulls[i].at);
  }
  const Clock::time_point origin = carrying.empty() ? served : carrying.front();
  for (const auto at : carrying) observed.carrying_pulls.push_back(seconds_between(origin, at));
  for (const auto at : copy_times) observed.copies.push_back(seconds_between(origin, at));
  const auto reports = server->status_reports();
  for (std::size_t i = 0; i < report_times.size(); ++i) {
    const json body = json::parse(reports[i].body, nullptr, false);
    observed.reports.push_back({body.is_object() ? body.value("status", "?") : "(not JSON)",
                                seconds_between(origin, report_times[i]),
                                scripted_answer(fault, i)});
  }
  if (confirmed) observed.confirmed_at = seconds_between(origin, *confirmed);
  if (observed.request_held_at) *observed.request_held_at -= seconds_between(served, origin);
  observed.observed_for = seconds_between(served, finished);

  const std::string output = agent->output();
  const std::string since_served = output.substr(std::min(output_before, output.size()));
  for (const auto& [part, name] : TELLING_LINES)
    observed.lines[name] = count_lines_with(since_served, part);
  observed.pull_answers_with_jobs = count_lines_with(since_served, "Poll response status: 200");
  observed.output_file = beside_this_program("agent_print_once-" + std::string(fault.name) + "-" +
                                             std::to_string(agent->pid()) + ".out");
  std::ofstream(observed.output_file, std::ios::binary) << output;

  agent.reset();
  // Whatever the server still holds back gives up now.
  server.reset();
  observed.measured = true;
  return observed;
}

std::string seconds_list(const std::vector<double>& times) {
  std::string text;
  for (const double at : times) {
    char item[32];
    std::snprintf(item, sizeof item, "%s%.1f s", text.empty() ? "" : ", ", at);
    text += item;
  }
  return text;
}

std::string reports_text(const Observed& observed) {
  std::string text;
  for (const Report& report : observed.reports) {
    char item[160];
    std::snprintf(item, sizeof item, "%s%s %.1f s (%s)", text.empty() ? "" : ", ",
                  report.status.c_str(), report.at, report.answer.text.c_str());
    text += item;
  }
  return text.empty() ? "none" : text;
}

std::string notes_text(const Observed& observed) {
  std::vector<std::string> notes;
  if (observed.copies.size() > 1)
    notes.push_back("**printed " + std::to_string(observed.copies.size()) + " times**");
  const std::string last = observed.reports.empty() ? "" : observed.reports.back().status;
  const bool paper = !observed.copies.empty();
  if (paper && last != "done")
    notes.push_back("**on paper, but the last report is " +
                    (last.empty() ? std::string("missing") : "\"" + last + "\"") + "**");
  if (!paper && last == "done") notes.push_back("**reported done, nothing on paper**");
  if (!paper && last != "done") notes.push_back("not printed");
  if (!observed.confirmed_at) notes.push_back("no \"done\" confirmed");
  for (const auto& [name, count] : observed.lines)
    if (count > 0) notes.push_back(name + " ×" + std::to_string(count));
  std::string text;
  for (const std::string& note : notes) text += (text.empty() ? "" : "; ") + note;
  return text;
}

void print_details(const Fault& fault, const Observed& observed) {
  std::printf("\n### %s: %s\n", fault.name, fault.what);
  if (!observed.measured) {
    std::printf("not measured: %s\n", observed.not_measured.c_str());
    return;
  }
  std::printf("copies on paper: %zu%s%s\n", observed.copies.size(),
              observed.copies.empty() ? "" : " at ", seconds_list(observed.copies).c_str());
  std::printf("status reports: %s\n", reports_text(observed).c_str());
  if (observed.confirmed_at)
    std::printf("the server confirmed \"done\" at %.1f s\n", *observed.confirmed_at);
  else
    std::printf("the server never confirmed \"done\"\n");
  std::printf(
      "pulls that carried the job: %zu%s%s (of %zu pulls from the serving on; the agent read %zu "
      "answers with jobs)\n",
      observed.carrying_pulls.size(), observed.carrying_pulls.empty() ? "" : " at ",
      seconds_list(observed.carrying_pulls).c_str(), observed.pulls_after_serving,
      observed.pull_answers_with_jobs);
  if (observed.request_held_at)
    std::printf("the proxy held the print request at %.1f s\n", *observed.request_held_at);
  std::printf("agent's lines:");
  for (const auto& [part, name] : TELLING_LINES)
    std::printf(" %s: %zu;", name.c_str(), observed.lines.at(name));
  std::printf("\nobserved %.0f s (%s); agent's output: %s\n", observed.observed_for,
              observed.ended.c_str(), observed.output_file.c_str());
}

int fail(const std::string& text) {
  std::fprintf(stderr, "agent print once: not measured: %s\n", text.c_str());
  return 1;
}

int run(const std::string& program, const std::vector<Fault>& faults) {
  auto server_x = XServer::start();
  if (!server_x) return fail(server_x.error());
  setenv("DISPLAY", (*server_x)->display().c_str(), 1);

  std::unique_ptr<PrivateCupsd> cupsd;
  try {
    cupsd = PrivateCupsd::start_in_shared_temp();
  } catch (const std::exception& error) {
    return fail(error.what());
  }

  std::printf("agent print once: %s\n", program.c_str());
  std::printf("(times in seconds after the first pull that carried the job)\n");
  std::fflush(stdout);
  const auto start = Clock::now();
  std::vector<Observed> results;
  bool all_measured = true;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    std::fprintf(stderr, "agent print once: %s ...\n", faults[i].name);
    Observed observed;
    try {
      observed = run_fault(faults[i], program, *cupsd, static_cast<int>(i));
    } catch (const std::exception& error) {
      observed.not_measured = error.what();
    }
    all_measured = all_measured && observed.measured;
    print_details(faults[i], observed);
    std::fflush(stdout);
    results.push_back(std::move(observed));
  }

  std::printf("\n| fault | copies | reports | notes |\n|---|---|---|---|\n");
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const Observed& observed = results[i];
    if (!observed.measured) {
      std::printf("| %s | – | – | not measured: %s |\n", faults[i].name,
                  observed.not_measured.c_str());
      continue;
    }
    std::printf("| %s | %zu%s%s%s | %s | %s |\n", faults[i].name, observed.copies.size(),
                observed.copies.empty() ? "" : " (", seconds_list(observed.copies).c_str(),
                observed.copies.empty() ? "" : ")", reports_text(observed).c_str(),
                notes_text(observed).c_str());
  }
  std::printf("\n%zu faults in %.0f s\n", faults.size(), seconds_between(start, Clock::now()));
  std::fflush(stdout);
  return all_measured ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = KV_AGENT_PROGRAM;
  std::vector<Fault> faults = all_faults();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--agent=", 0) == 0 && arg.size() > 8) {
      program = arg.substr(8);
    } else if (arg.rfind("--only=", 0) == 0) {
      std::set<std::string> wanted;
      std::istringstream names(arg.substr(7));
      for (std::string name; std::getline(names, name, ',');)
        if (!name.empty()) wanted.insert(name);
      std::vector<Fault> chosen;
      for (const Fault& fault : all_faults())
        if (wanted.erase(fault.name) > 0) chosen.push_back(fault);
      if (!wanted.empty() || chosen.empty()) {
        std::fprintf(stderr, "agent print once: no fault named %s\n",
                     wanted.empty() ? "(none)" : wanted.begin()->c_str());
        return 2;
      }
      faults = std::move(chosen);
    } else {
      std::fprintf(stderr, "usage: agent_print_once [--agent=PATH] [--only=NAME,...]\n");
      return 2;
    }
  }
  const int code = run(program, faults);
  std::fflush(stdout);
  // Our own X connection went with the X server; nothing is left to close.
  std::_Exit(code);
}
