/*
 * Runs an httplib server whose handlers, one for each HTTP method it takes, all lead to
 * dispatch(). That records the request and then gives it to the first registered route that fits,
 * or answers 404. Requests are handled on the library's threads while the test registers routes
 * and reads the record, so mutex_ guards routes_ and requests_. The constructor returns only once
 * the accept loop runs, and the destructor stops that loop and joins its thread.
 */
#include "support/http_test_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace kestrovane::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char above 127
           // can be; hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Entries the server library adds to the headers itself; no client sent them.
bool is_connection_detail(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

bool RecordedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return iequals(header.first, name); });
}

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

HttpTestServer::HttpTestServer() {
  auto dispatcher = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  const std::string every_path = ".*";
  // The library sends HEAD requests to its GET handlers, so HEAD reaches dispatch() too.
  server_.Get(every_path, dispatcher);
  server_.Post(every_path, dispatcher);
  server_.Put(every_path, dispatcher);
  server_.Patch(every_path, dispatcher);
  server_.Delete(every_path, dispatcher);
  server_.Options(every_path, dispatcher);

  port_ = server_.bind_to_any_port("127.0.0.1");
  // Thrown before the thread starts, so there is nothing to join.
  if (port_ <= 0) throw std::runtime_error("test HTTP server could not bind to 127.0.0.1");
  // Has to follow the bind, which creates the socket; listening again on it only changes its
  // backlog.
  server_.widen_backlog();
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing to a server that has not begun its accept loop, so
  // the destructor could otherwise wait on a loop that never ends.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpTestServer::Server::widen_backlog() {
  ::listen(svr_sock_, SOMAXCONN);
}

HttpTestServer::~HttpTestServer() {
  server_.stop();
  // The handlers use mutex_, routes_ and requests_, which are destroyed before server_, so serving
  // has to be over before the members go.
  thread_.join();
}

void HttpTestServer::close_idle_connections_after(std::chrono::seconds wait) {
  server_.set_keep_alive_timeout(wait.count());
  server_.set_read_timeout(wait);
}

void HttpTestServer::on(std::string method, std::string path_pattern, Handler handler) {
  // The pattern is compiled before the lock is taken; a malformed one throws std::regex_error to
  // the caller and adds no route.
  auto route = std::make_shared<Route>(
      Route{std::move(method), std::regex(path_pattern), std::move(handler)});
  std::lock_guard lock(mutex_);
  routes_.push_back(std::move(route));
}

std::string HttpTestServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string HttpTestServer::url(std::string_view path) const {
  return base_url() + std::string(path);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpTestServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void HttpTestServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded{request.method, request.path, request.target, {}, request.body};
  for (const auto& [name, value] : request.headers) {
    if (!is_connection_detail(name)) recorded.headers.emplace_back(name, value);
  }

  // The list is copied, as pointers, so that the handler runs without the lock: it may call on()
  // or requests() itself, and a slow one holds up no other request. Recording comes first, so a
  // client that has its answer finds its request in requests().
  std::vector<std::shared_ptr<Route>> routes;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
    routes = routes_;
  }

  // The handler runs on a copy so that the route's groups can be filled in.
  httplib::Request matched = request;
  for (const auto& route : routes) {
    const bool method_fits =
        route->method == request.method || (route->method == "GET" && request.method == "HEAD");
    // The groups point into matched.path, so path and groups stay in one object. With the pattern
    // "/jobs/([0-9]+)", the path "/jobs/7" gives matches[1] = "7", while "/jobs/7/x" does not
    // match.
    if (method_fits && std::regex_match(matched.path, matched.matches, route->pattern)) {
      route->handler(matched, response);
      return;
    }
  }
  response.status = 404;
  response.set_content("no route for " + request.method + " " + request.path, "text/plain");
}

}  // namespace kestrovane::testing
