#pragma once
// The jobs this agent has in hand. Poll cycles overlap (the page starts one
// every 3 s and does not wait for the last), and many servers serve a job
// again on every pull until its "done" report has been answered; without
// this ledger a slow printer, a slow scheduler, a slow server or a failing
// status endpoint puts the same ticket on paper again and again.
//
// A job is *in hand* from the moment a cycle takes it until every print of it
// has ended (a print that ran on past its time limit, or one whose outcome
// the scheduler is still asked for, included) and every report about it has
// been answered or has failed. Then it is
// - *printed, unconfirmed* when one of its prints succeeded and the server
//   has not confirmed the "done" report: the next cycle that is served it
//   sends that report again instead of printing a second copy;
// - *confirmed* when the server confirmed it: a pull sent before that moment
//   may still carry the job (the server made its list earlier), so such a
//   pull skips it; the record goes once no cycle that began before it runs;
// - forgotten otherwise (its print failed, or it never printed): the server
//   may serve it again and it prints.
//
//   JobLedger::Cycle cycle = ledger.begin_cycle();  // just before the pull is sent
//   JobLedger::Claim claim = ledger.take(job_id, cycle);
//   switch (claim.standing) {
//     case JobLedger::Standing::TAKEN: ...        // print it; claim.hold keeps it in hand
//     case JobLedger::Standing::IN_HAND: ...      // an earlier cycle is on it: skip it
//     case JobLedger::Standing::UNCONFIRMED: ...  // send claim.hold->unconfirmed() again
//     case JobLedger::Standing::CONFIRMED_SINCE_PULL: ...  // skip it
//   }
//
// The ledger lives in memory only: a restart starts empty. Entries that are
// not in hand also leave a day after they were taken, and the oldest of them
// leave first once the ledger is full; an entry in hand never leaves before
// its last hold. Jobs are known by the compact JSON text of their `id`, as
// the status address carries it, so the number 42 and the string "42" are
// two jobs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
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

  // What the ledger, its cycles and its holds share; it outlives the ledger
  // while a print that ran past its limit still holds a job.
 private:
  struct State;

 public:
  // One poll cycle, from just before its pull is sent until it has ended:
  // while it runs, the jobs confirmed after its pull are remembered.
  class Cycle {
   public:
    ~Cycle();
    Cycle(const Cycle&) = delete;
    Cycle& operator=(const Cycle&) = delete;
    TimePoint pulled_at() const { return pulled_at_; }

   private:
    friend class JobLedger;
    Cycle(std::shared_ptr<State> ledger, std::multiset<TimePoint>::iterator running);

    std::shared_ptr<State> ledger_;
    std::multiset<TimePoint>::iterator running_;
    TimePoint pulled_at_;
  };

  // Keeps its job in hand while any copy of it lives: the cycle that took
  // the job, each of its batch entries, a print that ran on past its limit
  // and the questions to the scheduler about a print it did not settle. When
  // the last copy goes, the job is kept as printed and unconfirmed, or as
  // confirmed, or forgotten (see the top of this file).
  class Hold {
   public:
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // A print of the job succeeded; `report` is its "done" body, kept to be
    // sent (again, as it is) until the server confirms it. Called before
    // anything else happens after the print, so that nothing that fails
    // later can make the job look unprinted.
    void printed(nlohmann::json report);

    // The server answered `report` 2xx: it no longer waits to be sent, and
    // the job counts as confirmed from now.
    void confirmed(const nlohmann::json& report);

    // The "done" reports not yet confirmed, as copies: each stays with the
    // job until confirmed() is called for it.
    std::vector<nlohmann::json> unconfirmed() const;

   private:
    friend class JobLedger;
    Hold(std::shared_ptr<State> ledger, std::string key, std::uint64_t serial);

    std::shared_ptr<State> ledger_;
    std::string key_;
    std::uint64_t serial_;
  };

  enum class Standing {
    TAKEN,                 // the job was free: it is now in hand for the caller
    IN_HAND,               // an earlier cycle is still printing, following or reporting it
    UNCONFIRMED,           // printed before; the caller now holds it to report again
    CONFIRMED_SINCE_PULL,  // printed and confirmed after the caller's pull was sent
  };

  struct Claim {
    Standing standing = Standing::TAKEN;
    // Empty for IN_HAND and CONFIRMED_SINCE_PULL. The job stays in hand for
    // the caller while it lives; for UNCONFIRMED it carries the reports to
    // send again, and a hold let go without confirming them leaves the job
    // as it was.
    std::shared_ptr<Hold> hold;
  };

  // Registers a cycle whose pull is about to be sent.
  Cycle begin_cycle();

  // One atomic look and take: of two cycles that reach the same job at the
  // same moment, exactly one gets TAKEN.
  Claim take(const nlohmann::json& job_id, const Cycle& cycle);

  // Entries held now: in hand, unconfirmed and confirmed.
  std::size_t size() const;
  // Of them, those in hand.
  std::size_t in_hand() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrovane::service
