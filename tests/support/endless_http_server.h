#pragma once
// An HTTP server on 127.0.0.1 whose every answer is "200 OK" with a chunked
// body that does not end: the same bytes, chunk after chunk, for as long as
// the client reads. As a broken or hostile host would serve an update. The
// bytes come from one fixed buffer, so the server itself holds no more
// memory however much it sends. One connection at a time, on its own thread.
//
// So that a client without a limit fails instead of taking the machine's
// memory, an answer is broken off (without its last chunk) once
// `safety_cap` bytes of its body are out.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "support/loopback_listener.h"

namespace kestrovane::testing {

class EndlessHttpServer {
 public:
  explicit EndlessHttpServer(std::size_t safety_cap);
  ~EndlessHttpServer();
  EndlessHttpServer(const EndlessHttpServer&) = delete;
  EndlessHttpServer& operator=(const EndlessHttpServer&) = delete;

  std::string url(std::string_view path) const;  // "http://127.0.0.1:{port}" + path
  int answers() const { return answers_; }

 private:
  void serve();
  void answer(int connection);
  bool wait_for(int connection, short events);
  bool send_all(int connection, std::string_view bytes);

  LoopbackListener listener_;
  std::size_t safety_cap_;
  std::atomic<int> answers_{0};
  std::thread thread_;
};

}  // namespace kestrovane::testing
