#include "support/scheduler_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/loopback_listener.h"

namespace kestrovane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a connection with held answers looks whether they were let go.
constexpr auto RELEASE_CHECK = 20ms;
constexpr std::string_view DOCUMENT_MARK = "last-document";
// A document held "until pass_answers()": longer than any test runs.
constexpr std::chrono::milliseconds DOCUMENT_HOLD = std::chrono::hours(24);
// The attribute "job-name" as a request writes it: the name's length (two
// bytes, big-endian) and the name, after a value tag of a name.
constexpr std::string_view PRINT_REQUEST_MARK{"\x00\x08job-name", 10};
constexpr char NAME_TAG = 0x42;                // nameWithoutLanguage
constexpr char NAME_WITH_LANGUAGE_TAG = 0x45;  // nameWithLanguage
// The client's bytes kept back for a mark cut in two: the longest mark and
// the tag before it.
constexpr std::size_t TAIL_KEPT = DOCUMENT_MARK.size() + 1;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Non-blocking, and every write sent at once: the client library turns
// Nagle's delay off, and a proxy that kept it would add a wait for an
// acknowledgement to requests written in pieces.
void set_up_socket(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Bytes on their way from one side to the other, and when they may go.
struct Piece {
  std::string bytes;
  Clock::time_point not_before;
  std::uint64_t released_before;  // pass_answers() count when they came
};

bool holds_print_request(std::string_view bytes) {
  for (auto at = bytes.find(PRINT_REQUEST_MARK, 1); at != std::string_view::npos;
       at = bytes.find(PRINT_REQUEST_MARK, at + 1)) {
    if (bytes[at - 1] == NAME_TAG || bytes[at - 1] == NAME_WITH_LANGUAGE_TAG) return true;
  }
  return false;
}

// The length of the interim "HTTP/1.x 100 ..." answers at the start of
// `bytes`: they only tell the client to go on sending.
std::size_t interim_answers(std::string_view bytes) {
  std::size_t length = 0;
  for (;;) {
    const std::string_view rest = bytes.substr(length);
    if (!rest.starts_with("HTTP/1.") || rest.substr(8, 5) != " 100 ") return length;
    const auto end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) return length;
    length += end + 4;
  }
}

// Writes what it can of `bytes` without waiting; false when the peer is gone.
bool send_some(int fd, std::string& bytes) {
  const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  bytes.erase(0, static_cast<std::size_t>(sent));
  return true;
}

// Reads what is there into `into`; false at the end of the stream or an error.
bool receive_some(int fd, std::string& into) {
  char buffer[65536];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (got == 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

SchedulerProxy::SchedulerProxy(int scheduler_port) : scheduler_port_(scheduler_port) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

SchedulerProxy::~SchedulerProxy() {
  listener_.wake_all();
  acceptor_.join();
  for (Connection& connection : connections_) connection.thread.join();
}

void SchedulerProxy::hold_document_answers(std::chrono::milliseconds hold) {
  std::lock_guard lock(mutex_);
  policy_.mode = Mode::HOLD_DOCUMENT_ANSWERS;
  policy_.hold = hold;
}

void SchedulerProxy::hold_print_requests(std::chrono::milliseconds hold) {
  std::lock_guard lock(mutex_);
  policy_.mode = Mode::HOLD_PRINT_REQUESTS;
  policy_.hold = hold;
}

std::size_t SchedulerProxy::held_print_requests() const {
  std::lock_guard lock(mutex_);
  return held_print_requests_;
}

void SchedulerProxy::count_held_print_request() {
  std::lock_guard lock(mutex_);
  ++held_print_requests_;
}

void SchedulerProxy::hold_documents() {
  std::lock_guard lock(mutex_);
  policy_.mode = Mode::HOLD_DOCUMENTS;
}

void SchedulerProxy::hold_all_answers() {
  std::lock_guard lock(mutex_);
  policy_.mode = Mode::HOLD_ALL_ANSWERS;
}

void SchedulerProxy::pass_answers() {
  std::lock_guard lock(mutex_);
  policy_.mode = Mode::PASS;
  ++policy_.released;
}

SchedulerProxy::Policy SchedulerProxy::policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

void SchedulerProxy::reap_finished() {
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    it->thread.join();
    it = connections_.erase(it);
  }
}

void SchedulerProxy::accept_loop() {
  for (;;) {
    const int client = listener_.accept();
    if (client < 0) return;
    reap_finished();
    std::lock_guard lock(mutex_);
    Connection& connection = connections_.emplace_back();
    connection.thread = std::thread([this, client, &connection] { relay(client, connection); });
  }
}

void SchedulerProxy::relay(int client, Connection& self) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(scheduler_port_);
  // Open until the scheduler closes its side (or when it cannot be reached).
  bool server_open = server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&address),
                                              sizeof address) == 0;
  set_up_socket(client);
  if (server >= 0) set_up_socket(server);

  std::deque<Piece> to_server;
  std::deque<Piece> to_client;
  bool client_open = true;         // false once the client closed or broke off
  bool server_write_shut = false;  // shut after the last of the client's bytes
  bool carried_document = false;
  bool carried_print_request = false;
  // From the print request on, the client's bytes are held this long, until
  // pass_answers() runs again.
  std::optional<std::chrono::milliseconds> request_hold;
  std::uint64_t request_held_at_release = 0;
  std::string seen_tail;  // the end of the client's bytes, for a mark cut in two

  // Until both sides are done: a scheduler that closed may still have
  // answers for the client that are held back.
  while (server_open || (client_open && !to_client.empty())) {
    const Policy policy = this->policy();
    const auto now = Clock::now();
    const auto may_go = [&](const Piece& piece) {
      return now >= piece.not_before || policy.released > piece.released_before;
    };
    const bool answer_ready = !to_client.empty() && may_go(to_client.front());
    const bool request_ready = !to_server.empty() && may_go(to_server.front());

    pollfd fds[3] = {{listener_.wake_fd(), POLLIN, 0}, {client, 0, 0}, {server, POLLIN, 0}};
    if (!client_open) fds[1].fd = -1;
    fds[1].events = static_cast<short>(POLLIN | (answer_ready ? POLLOUT : 0));
    if (!server_open) fds[2].fd = -1;
    if (request_ready) fds[2].events |= POLLOUT;

    // Held bytes are looked at again when they are due, or in a moment to
    // see whether pass_answers() let them go.
    std::optional<Clock::time_point> next_due;
    for (const std::deque<Piece>* queue : {&to_client, &to_server}) {
      if (!queue->empty() && !may_go(queue->front()))
        next_due = std::min(next_due.value_or(Clock::time_point::max()), queue->front().not_before);
    }
    int wait_ms = -1;
    if (next_due) {
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(*next_due - now).count(), 1,
          RELEASE_CHECK.count()));
    }
    if (::poll(fds, 3, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;

    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::string bytes;
      if (!receive_some(client, bytes)) {
        client_open = false;
        to_client.clear();
      }
      if (!bytes.empty() && (!carried_document || !carried_print_request)) {
        seen_tail += bytes;
        if (!carried_document && seen_tail.find(DOCUMENT_MARK) != std::string::npos) {
          carried_document = true;
          if (policy.mode == Mode::HOLD_DOCUMENTS && !request_hold) {
            request_hold = DOCUMENT_HOLD;
            request_held_at_release = policy.released;
          }
        }
        if (!carried_print_request && holds_print_request(seen_tail)) {
          carried_print_request = true;
          if (policy.mode == Mode::HOLD_PRINT_REQUESTS &&
              policy.hold > std::chrono::milliseconds(0)) {
            request_hold = policy.hold;
            request_held_at_release = policy.released;
            count_held_print_request();
          }
        }
        if (seen_tail.size() > TAIL_KEPT) seen_tail.erase(0, seen_tail.size() - TAIL_KEPT);
      }
      if (!bytes.empty()) {
        const bool held = request_hold && policy.released == request_held_at_release;
        const auto not_before = held ? now + *request_hold : now;
        to_server.push_back(Piece{std::move(bytes), not_before, policy.released});
      }
    }
    if (client_open && (fds[1].revents & POLLOUT) != 0) {
      if (!send_some(client, to_client.front().bytes)) {
        client_open = false;
        to_client.clear();
      } else if (to_client.front().bytes.empty()) {
        to_client.pop_front();
      }
    }

    if ((fds[2].revents & POLLOUT) != 0) {
      if (!send_some(server, to_server.front().bytes)) break;
      if (to_server.front().bytes.empty()) to_server.pop_front();
    }
    if (server_open && !client_open && to_server.empty() && !server_write_shut) {
      ::shutdown(server, SHUT_WR);
      server_write_shut = true;
    }
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::string bytes;
      server_open = receive_some(server, bytes);
      if (!client_open || bytes.empty()) continue;  // a closed client's answers are dropped
      Piece answer{std::move(bytes), now, policy.released};
      if (policy.mode == Mode::HOLD_ALL_ANSWERS) {
        answer.not_before = Clock::time_point::max();
      } else if (policy.mode == Mode::HOLD_DOCUMENT_ANSWERS && carried_document) {
        const std::size_t interim = interim_answers(answer.bytes);
        if (interim > 0) {
          to_client.push_back(Piece{answer.bytes.substr(0, interim), now, policy.released});
          answer.bytes.erase(0, interim);
        }
        answer.not_before = now + policy.hold;
      }
      if (!answer.bytes.empty()) to_client.push_back(std::move(answer));
    }
  }

  ::close(client);
  if (server >= 0) ::close(server);
  std::lock_guard lock(mutex_);
  self.finished = true;
}

}  // namespace kestrovane::testing
