/*
 * Runs the test host as a child process and talks to it over HTTP. The constructor reads the page
 * address from the child's first output line, splits it into origin and token, and waits for the
 * event stream to open. From then on a call is posted with one client, while its answer arrives on
 * the stream that a second client reads in its own thread. `mutex_` guards what the two sides
 * share: the received answers, the open flag and the id counter.
 */
#include "support/test_host_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace kestrovane::testing {

TestHostProcess::TestHostProcess(const std::filesystem::path& home) {
  int input[2], output[2];
  if (pipe(input) != 0 || pipe(output) != 0) throw std::runtime_error("no pipes for the test host");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // The "=" belongs to the match, so "HOME=" does not drop a variable such as HOME_PAGE.
    // Inherited entries are removed because a name listed twice would leave it open which value
    // the child sees.
    for (const char* name :
         {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_DOWNLOAD_DIR=", "TMPDIR="})
      if (entry.starts_with(name)) goto skip;
    env.push_back(entry);
  skip:;
  }
  std::filesystem::create_directories(home / "tmp");
  std::filesystem::create_directories(home / "Downloads");
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_DOWNLOAD_DIR=" + (home / "Downloads").string());
  env.push_back("TMPDIR=" + (home / "tmp").string());
  std::vector<char*> envp;
  // These pointers lead into the strings of `env`, which must stay unchanged until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // The child must not keep the write end of its own input, or it would never see end of file when
  // the parent closes its copy.
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string program = KV_TEST_HOST;
  std::string flag = "--fixtures";
  char* argv[] = {program.data(), flag.data(), nullptr};
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. With output[1] still open here, reading the output would
  // not end when the child exits.
  close(input[0]);
  close(output[1]);
  stdin_write_ = input[1];
  if (spawned != 0) throw std::runtime_error("the test host did not start");

  // Its first line is the page's address.
  char c;
  while (read(output[0], &c, 1) == 1 && c != '\n') address_ += c;
  // The agent's own lines follow; they go on with the test's output.
  output_ = std::thread([fd = output[0]] {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) (void)!write(STDOUT_FILENO, buffer, got);
    close(fd);
  });
  const std::size_t page = address_.find("/index.html?token=");
  if (page == std::string::npos)
    throw std::runtime_error("the test host printed no address: " + address_);
  origin_ = address_.substr(0, page);
  token_ = address_.substr(page + std::string("/index.html?token=").size());

  client_ = std::make_unique<httplib::Client>(origin_);
  client_->set_default_headers({{"X-Host-Token", token_}, {"Origin", origin_}});
  client_->set_read_timeout(60, 0);
  // The stream's request lasts as long as the host does, so it gets a client of its own and leaves
  // client_ free for calls. The long read timeout allows for quiet stretches.
  events_client_ = std::make_unique<httplib::Client>(origin_);
  events_client_->set_default_headers({{"X-Host-Token", token_}});
  events_client_->set_read_timeout(600, 0);
  events_ = std::thread([this] { read_events(); });
  // Answers come only over the stream, so no call may go out before it is open.
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return stream_open_; }))
    throw std::runtime_error("the test host's event stream did not open");
}

TestHostProcess::~TestHostProcess() {
  if (stdin_write_ >= 0) close(stdin_write_);
  if (pid_ > 0) {
    int status = 0;
    // Up to 200 waits of 50 ms give the host about 10 seconds to end by itself after its input
    // closes.
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Zero means the child still runs. If the loop has already reaped it, this returns -1 and
    // nothing is killed.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // Breaks off the blocked stream request, without which the join could wait for the read timeout.
  if (events_client_) events_client_->stop();
  if (events_.joinable()) events_.join();
  if (output_.joinable()) output_.join();
}

void TestHostProcess::read_events() {
  std::string pending;
  events_client_->Get("/__bridge/events", [&](const char* data, std::size_t size) {
    pending.append(data, size);
    std::size_t end;
    // A chunk may end inside an event or hold several. Complete ones, closed by a blank line, are
    // taken off and the rest waits for the next chunk.
    while ((end = pending.find("\n\n")) != std::string::npos) {
      const std::string event = pending.substr(0, end);
      pending.erase(0, end + 2);
      std::lock_guard lock(mutex_);
      // Any complete event counts as the opening, even one without data.
      stream_open_ = true;
      if (event.rfind("data: ", 0) == 0) {
        auto message = nlohmann::json::parse(event.substr(6));
        received_[message["id"].get<std::uint64_t>()] = message["payload"];
      }
      arrived_.notify_all();
    }
    return true;
  });
}

TestHostProcess::Answer TestHostProcess::invoke(const std::string& command,
                                                const nlohmann::json& args,
                                                std::chrono::milliseconds timeout) {
  std::uint64_t callback, error;
  {
    std::lock_guard lock(mutex_);
    // Each call takes two ids, 1000 and 1001 for the first. The one the answer comes back under
    // tells success from error.
    callback = next_callback_++;
    error = next_callback_++;
  }
  const nlohmann::json message{{"cmd", command},
                               {"callback", callback},
                               {"error", error},
                               {"payload", args},
                               {"options", nullptr}};
  auto posted = client_->Post("/__bridge/invoke", message.dump(), "application/json");
  // Status 204 says only that the call was taken; its result follows on the stream.
  if (!posted || posted->status != 204) {
    ADD_FAILURE() << "the bridge did not take " << command;
    return {false, "not sent"};
  }
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, timeout, [&] {
        return received_.contains(callback) || received_.contains(error);
      })) {
    ADD_FAILURE() << "no answer to " << command;
    return {false, "no answer"};
  }
  const bool ok = received_.contains(callback);
  Answer answer{ok, received_[ok ? callback : error]};
  received_.erase(callback);
  received_.erase(error);
  return answer;
}

// Throws when no reply comes or the body is not JSON; the HTTP status is not looked at.
nlohmann::json TestHostProcess::get(const std::string& path) {
  auto reply = client_->Get(path);
  if (!reply) throw std::runtime_error("GET " + path + " failed");
  return nlohmann::json::parse(reply->body);
}

nlohmann::json TestHostProcess::post(const std::string& path, const nlohmann::json& body) {
  auto reply = client_->Post(path, body.dump(), "application/json");
  if (!reply) throw std::runtime_error("POST " + path + " failed");
  return nlohmann::json::parse(reply->body);
}

int TestHostProcess::status_without_token(const std::string& path) {
  // A fresh client, because client_ adds the token header to its requests. -1 means no reply.
  httplib::Client bare(origin_);
  auto reply = bare.Get(path);
  return reply ? reply->status : -1;
}

}  // namespace kestrovane::testing
