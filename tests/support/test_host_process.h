#pragma once
// The test host (tests/host/test_host.cpp) as a child process, driven over
// HTTP as a browser would: page calls through the bridge, answers and events
// from its event stream, and the fixture and state endpoints.
//
//   TestHostProcess host(home.path());
//   auto version = host.invoke("get_app_version");
#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace kestrovane::testing {

class TestHostProcess {
 public:
  struct Answer {
    bool ok = false;
    nlohmann::json payload;
  };

  // Starts `test_host --fixtures` with HOME and the XDG folders under `home`.
  explicit TestHostProcess(const std::filesystem::path& home);
  ~TestHostProcess();  // closes its standard input and waits for it
  TestHostProcess(const TestHostProcess&) = delete;
  TestHostProcess& operator=(const TestHostProcess&) = delete;

  const std::string& page_address() const { return address_; }
  const std::string& origin() const { return origin_; }
  const std::string& token() const { return token_; }

  Answer invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  nlohmann::json get(const std::string& path);
  nlohmann::json post(const std::string& path, const nlohmann::json& body);
  // A request as it comes, without the token: its status.
  int status_without_token(const std::string& path);

 private:
  void read_events();

  pid_t pid_ = -1;
  int stdin_write_ = -1;
  std::string address_;
  std::string origin_;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
  std::unique_ptr<httplib::Client> events_client_;
  std::thread events_;
  std::thread output_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool stream_open_ = false;
  std::map<std::uint64_t, nlohmann::json> received_;
  std::uint64_t next_callback_ = 1000;
};

}  // namespace kestrovane::testing
