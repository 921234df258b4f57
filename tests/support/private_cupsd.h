#pragma once
// A CUPS scheduler of the test program's own: `cupsd -f` with its
// configuration, spool, cache, state and log folders in a temporary folder,
// listening on 127.0.0.1 at a free port. It never reads or writes the system's
// CUPS folders and works whether or not a system scheduler runs.
//
// One scheduler serves the whole test program (`shared()` starts it on first
// use and it stops when the program ends). Starting it points the client
// library of this process at it through CUPS_SERVER, so the code under test
// reaches it as it would reach the system's scheduler.
//
// CUPS_SERVER names a proxy of the test program's own in front of the
// scheduler (see SchedulerProxy), which passes every byte through unless a
// test makes the scheduler's answers late or missing. It is there from the
// start because libcups keeps the address a thread has read once. The
// administration programs below reach the scheduler directly.
//
//   auto& cupsd = PrivateCupsd::shared();
//   TestPrinter printer;
//   cupsd.add_raw_queue("Kitchen", printer.device_uri());
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/scheduler_proxy.h"
#include "support/temp_dir.h"

namespace kestrovane::testing {

class PrivateCupsd {
 public:
  static PrivateCupsd& shared();

  PrivateCupsd();  // starts the scheduler and waits until it answers
  // A scheduler whose folders lie under /tmp, where its unprivileged backend
  // user can reach them: a test's or a run's private temporary folder (its
  // TMPDIR) may be closed to that user. Throws as the constructor does.
  static std::unique_ptr<PrivateCupsd> start_in_shared_temp();
  ~PrivateCupsd();  // stops it; the temporary folder goes with it
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // "127.0.0.1:{port}", the value of CUPS_SERVER: the proxy's address.
  const std::string& server() const { return server_; }

  // Creates, or replaces, an enabled raw queue that passes every byte through
  // unchanged to `device_uri` (such as socket://127.0.0.1:PORT).
  void add_raw_queue(const std::string& name, const std::string& device_uri);
  void remove_queue(const std::string& name);
  // Keeps the queue but makes it refuse new jobs.
  void reject_jobs(const std::string& name);
  // Sets the queue's printer-is-shared.
  void set_shared(const std::string& name, bool shared);

  // Stops the scheduler's process (SIGSTOP) and lets it go on (SIGCONT): it
  // still takes connections meanwhile, as a hung scheduler does, but answers
  // nothing.
  void pause();
  void resume();

  // Late and missing answers, while the scheduler goes on printing (the
  // proxy's modes): answers on connections that carried a document reach
  // their clients `hold` late; print requests (Create-Job, Print-Job) reach
  // the scheduler `hold` late, with what their clients send after them; no
  // answer reaches any client at all; and back to passing everything
  // through, held answers and requests included.
  void hold_document_answers(std::chrono::milliseconds hold);
  void hold_print_requests(std::chrono::milliseconds hold);
  // How many print requests have been held so far.
  std::size_t held_print_requests() const;
  // Documents (the bytes of a Send-Document and what follows them) reach the
  // scheduler only on pass_answers(): a scheduler that made the job and
  // never got its document.
  void hold_documents();
  void hold_all_answers();
  void pass_answers();

  // The scheduler's error log, for messages of failing tests.
  std::string error_log() const;

 private:
  void start();
  void stop();
  // Runs a CUPS administration program against this scheduler; throws with
  // its output when it fails.
  void admin(const std::string& program, std::vector<std::string> args) const;

  TempDir dir_;
  std::string server_;
  std::string direct_server_;  // the scheduler itself, for administration
  std::unique_ptr<SchedulerProxy> proxy_;
  pid_t pid_ = -1;
};

}  // namespace kestrovane::testing
