#pragma once
// The jobs this agent has in hand. Poll cycles overlap (the page starts one
// every 3 s and does not wait for the last), and many servers serve a job
// again on every pull until its "done" report has been answered; without
// this ledger a slow printer, a slow scheduler or a failing status endpoint
// puts the same ticket on paper again and again.
//
// A job is *in hand* from the moment a cycle takes it until every print of it
// has ended (a print that ran on past its time limit included) and every
// report about it has been answered or has failed. Then it is forgotten,
// unless one of its prints succeeded and the server never confirmed the
// "done" report: it stays *printed, unconfirmed*, and the next cycle that is
// served it sends that report again instead of printing a second copy.
//
//   JobLedger::Claim claim = ledger.take(job_id);
//   switch (claim.standing) {
//     case JobLedger::Standing::TAKEN: ...        // print it; claim.hold keeps it in hand
//     case JobLedger::Standing::IN_HAND: ...      // an earlier cycle is on it: skip it
//     case JobLedger::Standing::UNCONFIRMED: ...  // send claim.hold->take_unconfirmed() again
//   }
//
// The ledger lives in memory only: a restart starts empty. Entries also leave
// a day after they were taken, and the oldest leave first once it is full.
// Jobs are known by the compact JSON text of their `id`, as the status
// address carries it, so the number 42 and the string "42" are two jobs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrovane::service {

inline constexpr std::chrono::hours LEDGER_ENTRY_LIFETIME{24};
inline constexpr std::size_t LEDGER_CAPACITY = 10'000;

class JobLedger {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  explicit JobLedger(Clock clock = std::chrono::steady_clock::now,
                     std::size_t capacity = LEDGER_CAPACITY,
                     std::chrono::steady_clock::duration lifetime = LEDGER_ENTRY_LIFETIME);
  ~JobLedger();
  JobLedger(const JobLedger&) = delete;
  JobLedger& operator=(const JobLedger&) = delete;

  // What the ledger and its holds share; it outlives the ledger while a
  // print that ran past its limit still holds a job.
 private:
  struct State;

 public:
  // Keeps its job in hand while any copy of it lives: the cycle that took
  // the job, each of its batch entries, and a print that ran on past its
  // limit. When the last copy goes, the job is forgotten, or kept as printed
  // and unconfirmed when a "done" report of it was not confirmed.
  class Hold {
   public:
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // A print of the job succeeded and the server has not confirmed its
    // "done" report (`report`, the body as sent, to be sent again as it is).
    void unconfirmed(nlohmann::json report);

    // The unconfirmed reports held so far, handed over for sending: those
    // that stay unconfirmed are to be given back with unconfirmed().
    std::vector<nlohmann::json> take_unconfirmed();

   private:
    friend class JobLedger;
    Hold(std::shared_ptr<State> ledger, std::string key, std::uint64_t serial);

    std::shared_ptr<State> ledger_;
    std::string key_;
    std::uint64_t serial_;
    std::vector<nlohmann::json> unconfirmed_;  // guarded by the ledger's lock
  };

  enum class Standing {
    TAKEN,        // the job was free: it is now in hand for the caller
    IN_HAND,      // an earlier cycle is still printing or reporting it
    UNCONFIRMED,  // printed before; the caller now holds it to report again
  };

  struct Claim {
    Standing standing = Standing::TAKEN;
    // Empty for IN_HAND. The job stays in hand for the caller while it lives;
    // for UNCONFIRMED it holds the reports to send again (take_unconfirmed),
    // and a hold let go without sending them leaves the job as it was.
    std::shared_ptr<Hold> hold;
  };

  // One atomic look and take: of two cycles that reach the same job at the
  // same moment, exactly one gets TAKEN.
  Claim take(const nlohmann::json& job_id);

  // Entries held now, in hand and unconfirmed.
  std::size_t size() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrovane::service
