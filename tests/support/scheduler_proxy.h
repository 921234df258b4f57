#pragma once
// A TCP proxy in front of a scheduler on 127.0.0.1, so that tests can make
// the scheduler's answers late or missing while the scheduler itself goes on
// taking requests and printing, or make its print requests late. It passes
// every byte straight through until told otherwise. One thread per
// connection.
//
// A connection "has carried a document" once the client's bytes on it have
// held the IPP attribute name "last-document", which every Send-Document of
// the code under test (and of lp) carries and no other request does.
//
// A client's bytes "hold a print request" once they hold the IPP attribute
// named "job-name", as the attribute itself is written: its value tag (name,
// with or without language) and the name's length before the name. Every
// Create-Job and Print-Job of the code under test (and of lp) carries it;
// Get-Printer-Attributes, Get-Jobs, Get-Job-Attributes and CUPS-Get-Printers
// do not, and a "job-name" among their requested attributes is a keyword
// value, written with another tag. The client library mostly writes a
// request's HTTP head and its IPP message in one piece; when it writes them
// apart, the head alone goes on, and the scheduler can do nothing with it.
//
// When a client closes its side, everything it sent is still forwarded and
// only then is the scheduler's side shut for writing: a document that was
// sent whole still prints. What the scheduler answers after that is read and
// dropped until it closes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include "support/loopback_listener.h"

namespace kestrovane::testing {

class SchedulerProxy {
 public:
  // Listens on a free port of 127.0.0.1 at once, for the scheduler at
  // 127.0.0.1:`scheduler_port`.
  explicit SchedulerProxy(int scheduler_port);
  ~SchedulerProxy();  // closes every connection
  SchedulerProxy(const SchedulerProxy&) = delete;
  SchedulerProxy& operator=(const SchedulerProxy&) = delete;

  int port() const { return listener_.port(); }

  // On connections that have carried a document, what the scheduler sends
  // from then on reaches the client `hold` after it came (or on
  // pass_answers()), interim "100 Continue" lines excepted: a scheduler that
  // prints a document and answers late.
  void hold_document_answers(std::chrono::milliseconds hold);
  // On connections whose client bytes hold a print request, those bytes from
  // then on reach the scheduler `hold` after they came (or on
  // pass_answers()), also when the client has closed meanwhile: a scheduler
  // that takes a print request only `hold` after it was sent. The time of
  // bytes already held stays as it was when the hold changes, so
  // hold_print_requests(0ms) lets later requests through at once.
  void hold_print_requests(std::chrono::milliseconds hold);
  // How many connections have had their print request held so far.
  std::size_t held_print_requests() const;
  // On connections whose client bytes carry a document, those bytes from
  // then on reach the scheduler only on pass_answers(), also when the client
  // has closed meanwhile: a scheduler that has made the job and answers, but
  // whose document is stuck on its way to it. A hold_all_answers() after it
  // keeps the documents held so far.
  void hold_documents();
  // Nothing the scheduler sends reaches any client until pass_answers(): a
  // scheduler that takes every request and never says a word.
  void hold_all_answers();
  // Back to passing straight through; whatever was held goes on now.
  void pass_answers();

 private:
  enum class Mode {
    PASS,
    HOLD_DOCUMENT_ANSWERS,
    HOLD_ALL_ANSWERS,
    HOLD_PRINT_REQUESTS,
    HOLD_DOCUMENTS
  };
  struct Policy {
    Mode mode = Mode::PASS;
    std::chrono::milliseconds hold{0};
    std::uint64_t released = 0;  // how many times pass_answers() ran
  };
  struct Connection {
    std::thread thread;
    bool finished = false;  // guarded by mutex_
  };

  void accept_loop();
  void relay(int client, Connection& self);
  Policy policy() const;
  void count_held_print_request();
  void reap_finished();

  const int scheduler_port_;
  LoopbackListener listener_{"scheduler proxy", 64};  // before the threads that poll it
  mutable std::mutex mutex_;
  Policy policy_;
  std::size_t held_print_requests_ = 0;
  std::list<Connection> connections_;
  std::thread acceptor_;
};

}  // namespace kestrovane::testing
