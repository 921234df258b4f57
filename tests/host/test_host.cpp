// The agent for browser tests: the real start-up, context, access checks,
// dispatcher and commands over the in-memory desktop backend, with the page's
// files and the bridge served over HTTP on 127.0.0.1 to a real browser.
//
//   test_host [--fixtures]
//
// Its first line on standard output is the page's address,
// "http://127.0.0.1:{port}/index.html?token={token}". Every request must carry
// the token: in the address (the page's first request, which also sets it
// as a cookie), as that cookie, or in the header X-Host-Token. The host ends
// on SIGTERM or SIGINT, when its standard input closes, or when the agent
// quits (tray "Quit").
//
// The bridge: POST /__bridge/invoke takes one bridge message of the page; GET
// /__bridge/events is the page's event stream, one message of the core per
// event. A new stream is a new page load. Test endpoints (JSON):
//   GET  /__host/state            windows, tray, notifications, opened addresses, polling flag
//   POST /__host/tray/menu        {id}                         a click on a tray menu item
//   POST /__host/tray/icon        {kind, button, button_state} a tray icon event
//   POST /__host/log              {line}                       a line for the activity log
// With --fixtures the host also runs a private CUPS scheduler, the fake
// restaurant server and an update host:
//   GET  /__fixtures/info                 {server_url, update_url, cups_server}
//   POST /__fixtures/printers             {name}   a raw queue with its own test printer
//   GET  /__fixtures/printer-jobs?name=N  {jobs: [base64 of each job]}
//   POST /__fixtures/server/pull          {status, json|body, content_type?, delay_ms?}
//   POST /__fixtures/server/answer        {path, status, json|body, delay_ms?}
//   POST /__fixtures/server/status-answer {status, json|body}
//   GET  /__fixtures/server/requests      [{method, path, headers, body}]
//   POST /__fixtures/update/answer        {path, status, json|body_base64}
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "common/base64.h"
#include "common/log.h"
#include "desktop/app.h"
#include "desktop/headless/headless_backend.h"
#include "shell/command_services.h"
#include "shell/startup.h"
#include "shell/tray.h"
#include "support/fake_restaurant_server.h"
#include "support/http_test_server.h"
#include "support/private_cupsd.h"
#include "support/temp_dir.h"
#include "support/test_printer.h"

namespace kestrovane::testing {
namespace {

using nlohmann::json;

constexpr const char* TOKEN_COOKIE = "desktop_token";

// The page's channel to the core over HTTP: posts in call order, answers and
// events on an event stream.
constexpr const char* HTTP_TRANSPORT = R"JS(window.__DESKTOP_TRANSPORT__ = (function () {
  var source = new EventSource('/__bridge/events');
  var opened;
  var ready = new Promise(function (resolve) { opened = resolve; });
  source.onopen = function () { opened(); };
  source.onmessage = function (event) { window.__DESKTOP_BRIDGE__.__receive(JSON.parse(event.data)); };
  var chain = Promise.resolve();
  function post(text) {
    chain = chain.then(function () {
      return fetch('/__bridge/invoke', {
        method: 'POST', body: text, headers: { 'Content-Type': 'application/json' },
      });
    }).catch(function (error) { console.error('[bridge] a call could not be sent', error); });
  }
  return { post: post, ready: ready };
})();)JS";

std::string random_token() {
  std::random_device device;
  std::string token;
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += hex[device() % 16];
  return token;
}

// The event stream of the page that loaded last; messages wait here until
// the stream's writer takes them.
class PageChannel {
 public:
  // A new stream: the earlier page is gone.
  std::uint64_t open() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    ++generation_;
    changed_.notify_all();
    return generation_;
  }
  void push(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (generation_ == 0) return;  // no page yet
    queue_.push_back(message);
    changed_.notify_all();
  }
  // The next message for stream `generation`; nothing when that stream is
  // no longer the page's or the host stops.
  std::optional<std::string> next(std::uint64_t generation, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait,
                      [&] { return stopping_ || generation_ != generation || !queue_.empty(); });
    if (stopping_ || generation_ != generation || queue_.empty()) return std::nullopt;
    std::string message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }
  bool current(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    return !stopping_ && generation == generation_;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

// The fake outside world of the agent.
struct Fixtures {
  PrivateCupsd& cupsd = PrivateCupsd::shared();
  FakeRestaurantServer server;
  HttpTestServer update_host;
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<TestPrinter>> printers;
  std::map<std::string, ServerAnswer> update_answers;
};

ServerAnswer answer_from(const json& spec) {
  ServerAnswer answer;
  answer.status = spec.value("status", 200);
  if (spec.contains("json")) {
    answer.body = spec["json"].dump();
  } else {
    answer.body = spec.value("body", "");
    answer.content_type = spec.value("content_type", "text/plain");
  }
  if (spec.contains("content_type")) answer.content_type = spec["content_type"];
  answer.delay = std::chrono::milliseconds(spec.value("delay_ms", 0));
  return answer;
}

void reply_json(httplib::Response& response, const json& value, int status = 200) {
  response.status = status;
  response.set_content(value.dump(), "application/json");
}

json state_json(const desktop::HeadlessBackend& backend) {
  const auto state = backend.state();
  json windows = json::array();
  for (const auto& window : state.windows)
    windows.push_back({{"label", window.config.label},
                       {"visible", window.visible},
                       {"focused", window.focused},
                       {"minimized", window.minimized},
                       {"title", window.config.title}});
  json tray = nullptr;
  if (!state.trays.empty()) {
    const auto& icon = state.trays.front();
    json menu = json::array();
    if (icon.menu)
      for (const auto& item : icon.menu->items)
        menu.push_back({{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
    tray = {{"tooltip", icon.tooltip ? json(*icon.tooltip) : json()}, {"menu", menu}};
  }
  json notifications = json::array();
  for (const auto& n : state.notifications)
    notifications.push_back({{"title", n.title}, {"body", n.body}});
  return {{"windows", windows},
          {"tray", tray},
          {"notifications", notifications},
          {"opened_urls", state.opened_urls},
          {"polling_active", shell::get_polling_status()}};
}

std::string cookie_token(const httplib::Request& request) {
  const std::string cookies = request.get_header_value("Cookie");
  const std::string key = std::string(TOKEN_COOKIE) + "=";
  std::size_t at = 0;
  while ((at = cookies.find(key, at)) != std::string::npos) {
    if (at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';') {
      const std::size_t start = at + key.size();
      return cookies.substr(start, cookies.find(';', start) - start);
    }
    at += key.size();
  }
  return "";
}

// The sources under which the page's policy admits the layer's scripts,
// which this host writes into the document itself.
std::vector<desktop::CspSource> inline_script_sources(const std::vector<std::string>& scripts) {
  std::vector<desktop::CspSource> sources;
  for (const auto& script : scripts) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()),
                       script.size());
    sources.push_back({desktop::CspSource::Kind::SCRIPT,
                       "'sha256-" +
                           common::base64_encode(std::string_view(
                               reinterpret_cast<const char*>(digest), sizeof digest)) +
                           "'"});
  }
  return sources;
}

// The page document with the layer's scripts in front of everything else.
std::string with_init_scripts(std::string html, const std::vector<std::string>& scripts) {
  std::string tags;
  for (const auto& script : scripts) tags += "<script>" + script + "</script>";
  const std::size_t head = html.find("<head>");
  if (head != std::string::npos)
    html.insert(head + 6, tags);
  else
    html.insert(0, tags);
  return html;
}

std::atomic<bool> stop_requested{false};

void on_signal(int) {
  stop_requested = true;
}

}  // namespace

int main(int argc, char** argv) {
  bool with_fixtures = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--fixtures")
      with_fixtures = true;
    else {
      std::fprintf(stderr, "test_host: unknown argument %s (usage: test_host [--fixtures])\n",
                   argv[i]);
      return 2;
    }
  }
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<Fixtures> fixtures;
  if (with_fixtures) {
    // The scheduler's folders must be reachable by its unprivileged backend
    // user, which a test's private temporary folder (TMPDIR) is not.
    {
      ScopedEnv shared_temp("TMPDIR", "/tmp");
      fixtures = std::make_unique<Fixtures>();
    }
    // The page's own update check asks the fixture's update host.
    shell::CommandServices services = *shell::command_services();
    services.updates.default_base_url = fixtures->update_host.base_url();
    shell::set_command_services(std::move(services));
    fixtures->update_host.get(
        ".*", [raw = fixtures.get()](const httplib::Request& request, httplib::Response& response) {
          std::lock_guard lock(raw->mutex);
          auto found = raw->update_answers.find(request.path);
          if (found == raw->update_answers.end()) {
            response.status = 404;
            response.set_content("Not Found", "text/plain");
            return;
          }
          response.status = found->second.status;
          response.set_content(found->second.body, found->second.content_type);
        });
  }

  const std::string token = random_token();
  auto backend = std::make_shared<desktop::HeadlessBackend>();
  backend->set_transport_script(HTTP_TRANSPORT);
  PageChannel channel;
  backend->forward_page_messages([&channel](const std::string& label, const std::string& message) {
    if (label == "main") channel.push(message);
  });

  std::promise<int> agent_end;
  auto agent_code = agent_end.get_future();
  std::thread agent([&] { agent_end.set_value(shell::run_app(desktop::shared_backend(backend))); });
  while (!backend->wait_until_running(std::chrono::milliseconds(50)))
    if (agent_code.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
  if (agent_code.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    agent.join();
    std::fprintf(stderr, "test_host: the agent did not start\n");
    return agent_code.get();
  }

  httplib::Server http;
  std::string own_origin;

  http.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    const bool allowed = request.get_param_value("token") == token ||
                         cookie_token(request) == token ||
                         request.get_header_value("X-Host-Token") == token;
    if (allowed) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content("This host answers only requests that carry its token.", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  http.Post("/__bridge/invoke", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string origin = request.get_header_value("Origin");
    desktop::CallOrigin call_origin;
    if (!origin.empty() && origin != own_origin)
      call_origin = {desktop::CallOrigin::Kind::REMOTE, origin};
    backend->post_from_page("main", request.body, call_origin);
    response.status = 204;
  });

  http.Get("/__bridge/events", [&](const httplib::Request&, httplib::Response& response) {
    const std::uint64_t generation = channel.open();
    backend->reload_page("main");
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream", [&channel, generation](std::size_t, httplib::DataSink& sink) {
          // A comment opens the stream at once, so the page knows it is ready.
          static const std::string opening = ": ready\n\n";
          if (!sink.write(opening.data(), opening.size())) return false;
          while (channel.current(generation)) {
            auto message = channel.next(generation, std::chrono::milliseconds(250));
            if (!message) {
              if (!sink.is_writable()) return false;
              continue;
            }
            const std::string event = "data: " + *message + "\n\n";
            if (!sink.write(event.data(), event.size())) return false;
          }
          sink.done();
          return true;
        });
  });

  http.Get("/__host/state", [&](const httplib::Request&, httplib::Response& response) {
    reply_json(response, state_json(*backend));
  });
  http.Post("/__host/tray/menu", [&](const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    backend->click_tray_menu("main", body.value("id", ""));
    backend->run_on_loop([] {});
    reply_json(response, {{"ok", true}});
  });
  http.Post("/__host/tray/icon", [&](const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    desktop::TrayIconEvent event;
    event.tray_id = "main";
    const std::string kind = body.value("kind", "CLICK");
    event.kind = kind == "DOUBLE_CLICK" ? desktop::TrayIconEvent::Kind::DOUBLE_CLICK
                 : kind == "ENTER"      ? desktop::TrayIconEvent::Kind::ENTER
                 : kind == "MOVE"       ? desktop::TrayIconEvent::Kind::MOVE
                 : kind == "LEAVE"      ? desktop::TrayIconEvent::Kind::LEAVE
                                        : desktop::TrayIconEvent::Kind::CLICK;
    const std::string button = body.value("button", "LEFT");
    event.button = button == "RIGHT"    ? desktop::MouseButton::RIGHT
                   : button == "MIDDLE" ? desktop::MouseButton::MIDDLE
                                        : desktop::MouseButton::LEFT;
    event.button_state = body.value("button_state", "UP") == "DOWN"
                             ? desktop::MouseButtonState::DOWN
                             : desktop::MouseButtonState::UP;
    backend->send_tray_event(event);
    backend->run_on_loop([] {});
    reply_json(response, {{"ok", true}});
  });
  http.Post("/__host/log", [&](const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    common::append_log_line(body.value("line", ""));
    reply_json(response, {{"ok", true}});
  });

  if (fixtures) {
    Fixtures& f = *fixtures;
    http.Get("/__fixtures/info", [&](const httplib::Request&, httplib::Response& response) {
      reply_json(response, {{"server_url", f.server.url()},
                            {"update_url", f.update_host.base_url()},
                            {"cups_server", f.cupsd.server()}});
    });
    http.Post("/__fixtures/printers",
              [&](const httplib::Request& request, httplib::Response& response) {
                const json body = json::parse(request.body, nullptr, false);
                const std::string name = body.value("name", "");
                if (name.empty())
                  return reply_json(response, {{"error", "a printer needs a name"}}, 400);
                std::lock_guard lock(f.mutex);
                auto printer = std::make_unique<TestPrinter>();
                try {
                  f.cupsd.add_raw_queue(name, printer->device_uri());
                } catch (const std::exception& e) {
                  return reply_json(response, {{"error", e.what()}}, 500);
                }
                f.printers[name] = std::move(printer);
                reply_json(response, {{"ok", true}});
              });
    http.Get("/__fixtures/printer-jobs",
             [&](const httplib::Request& request, httplib::Response& response) {
               std::lock_guard lock(f.mutex);
               auto found = f.printers.find(request.get_param_value("name"));
               if (found == f.printers.end())
                 return reply_json(response, {{"error", "no such test printer"}}, 404);
               json jobs = json::array();
               for (const auto& job : found->second->jobs())
                 jobs.push_back(common::base64_encode(job));
               reply_json(response, {{"jobs", jobs}});
             });
    http.Post("/__fixtures/server/pull",
              [&](const httplib::Request& request, httplib::Response& response) {
                f.server.queue_pull(answer_from(json::parse(request.body, nullptr, false)));
                reply_json(response, {{"ok", true}});
              });
    http.Post("/__fixtures/server/answer",
              [&](const httplib::Request& request, httplib::Response& response) {
                const json body = json::parse(request.body, nullptr, false);
                f.server.answer(body.value("path", "/"), answer_from(body));
                reply_json(response, {{"ok", true}});
              });
    http.Post("/__fixtures/server/status-answer", [&](const httplib::Request& request,
                                                      httplib::Response& response) {
      f.server.answer_status_reports(answer_from(json::parse(request.body, nullptr, false)));
      reply_json(response, {{"ok", true}});
    });
    http.Get(
        "/__fixtures/server/requests", [&](const httplib::Request&, httplib::Response& response) {
          json requests = json::array();
          for (const auto& r : f.server.requests()) {
            json headers = json::object();
            for (const auto& [name, value] : r.headers) headers[name] = value;
            requests.push_back(
                {{"method", r.method}, {"path", r.path}, {"headers", headers}, {"body", r.body}});
          }
          reply_json(response, requests);
        });
    http.Post("/__fixtures/update/answer",
              [&](const httplib::Request& request, httplib::Response& response) {
                const json body = json::parse(request.body, nullptr, false);
                ServerAnswer answer = answer_from(body);
                if (body.contains("body_base64")) {
                  auto bytes = common::base64_decode(body["body_base64"].get<std::string>());
                  answer.body = bytes ? *bytes : "";
                  answer.content_type = "application/octet-stream";
                }
                std::lock_guard lock(f.mutex);
                f.update_answers[body.value("path", "/")] = answer;
                reply_json(response, {{"ok", true}});
              });
  }

  // Everything else is the page's own origin.
  http.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    auto asset = backend->host() ? backend->host()->asset_request(request.path) : std::nullopt;
    if (!asset) {
      response.status = 404;
      response.set_content("asset not found", "text/plain");
      return;
    }
    std::string bytes(asset->bytes.begin(), asset->bytes.end());
    std::optional<std::string> csp = asset->csp;
    if (asset->key.ends_with(".html")) {
      const auto state = backend->state();
      if (!state.windows.empty()) {
        const auto& scripts = state.windows[0].init_scripts;
        bytes = with_init_scripts(std::move(bytes), scripts);
        if (csp) csp = desktop::policy_with_sources(*csp, inline_script_sources(scripts));
      }
    }
    if (request.get_param_value("token") == token)
      response.set_header("Set-Cookie", std::string(TOKEN_COOKIE) + "=" + token +
                                            "; Path=/; HttpOnly; SameSite=Strict");
    response.set_header("Cache-Control", "no-store");
    if (csp) response.set_header("Content-Security-Policy", *csp);
    response.set_content(bytes, asset->content_type);
  });

  const int port = http.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "test_host: cannot listen on 127.0.0.1\n");
    backend->quit(1);
    agent.join();
    return 1;
  }
  own_origin = "http://127.0.0.1:" + std::to_string(port);
  std::thread serving([&] { http.listen_after_bind(); });
  std::cout << own_origin << "/index.html?token=" << token << std::endl;

  // Until a signal, the end of standard input or the agent's own end.
  while (!stop_requested) {
    if (agent_code.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 100) > 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  channel.stop();
  backend->quit(0);
  http.stop();
  serving.join();
  agent.join();
  const int code = agent_code.get();
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace kestrovane::testing

int main(int argc, char** argv) {
  return kestrovane::testing::main(argc, argv);
}
