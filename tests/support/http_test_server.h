#pragma once
// An HTTP server on 127.0.0.1 at a free port, serving on its own thread from
// construction until destruction. Tests register routes on it and look at
// the requests it received.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrovane::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as the client sent it, query included
  // As the server library keeps them: grouped by name, not in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool has_header(std::string_view name) const;
  // The first value of the header (name compared case-insensitively), or "".
  std::string header(std::string_view name) const;
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Routes may be added while the server runs. `path_pattern` is a regular
  // expression that must match the whole path; its groups are in
  // `request.matches`. The first route registered that matches answers; a
  // "GET" route answers HEAD too. Unmatched requests get 404.
  void on(std::string method, std::string path_pattern, Handler handler);
  void get(std::string path_pattern, Handler handler) {
    on("GET", std::move(path_pattern), std::move(handler));
  }
  void post(std::string path_pattern, Handler handler) {
    on("POST", std::move(path_pattern), std::move(handler));
  }
  void patch(std::string path_pattern, Handler handler) {
    on("PATCH", std::move(path_pattern), std::move(handler));
  }

  // How long a connection may wait for its next request before the server
  // closes it (5 s unless set): a client that opens connections ahead of
  // any request (a web engine does) would otherwise hold the server's end
  // that long.
  void close_idle_connections_after(std::chrono::seconds wait);

  int port() const { return port_; }
  std::string base_url() const;                  // "http://127.0.0.1:{port}"
  std::string url(std::string_view path) const;  // base_url() + path

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };

  // The library listens with a backlog of 5; a burst of connections beyond
  // that loses SYNs and each lost one costs the client a second.
  class Server : public httplib::Server {
   public:
    void widen_backlog();
  };

  void dispatch(const httplib::Request& request, httplib::Response& response);

  Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Route>> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace kestrovane::testing
