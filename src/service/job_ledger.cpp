/*
 * Tracks jobs in two maps that must agree: one finds an entry by its key, the other orders the
 * keys by serial so that the oldest can leave first. take() hands out a Hold carrying the entry's
 * serial, and the Hold's destructor later decides whether the entry is erased or kept with its
 * reports. One mutex in the shared State guards both maps and the reports inside the holds. Each
 * hold shares ownership of State, so it can still settle its entry after the ledger is gone.
 */
#include "service/job_ledger.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/json.h"

namespace kestrovane::service {

struct JobLedger::State {
  struct Entry {
    std::uint64_t serial = 0;
    TimePoint taken_at;
    bool in_hand = true;
    std::vector<nlohmann::json> reports;  // the unconfirmed "done" reports
  };

  State(Clock clock, std::size_t capacity, std::chrono::steady_clock::duration lifetime)
      : clock(std::move(clock)), capacity(capacity), lifetime(lifetime) {}

  void erase(std::unordered_map<std::string, Entry>::iterator entry) {
    // The age index goes first: the serial is read through the iterator that the next line
    // invalidates.
    by_age.erase(entry->second.serial);
    entries.erase(entry);
  }

  // Entries taken a lifetime ago or more; then the oldest while the ledger
  // is full. An entry that leaves while still in hand is simply forgotten:
  // its hold finds it gone (or taken anew, under another serial) and does
  // nothing.
  void make_room(TimePoint now) {
    while (!by_age.empty()) {
      auto oldest = entries.find(by_age.begin()->second);
      // Stops only with a slot free for the entry take() is about to add: at capacity 3 with 3
      // entries the oldest goes, leaving 2.
      if (now - oldest->second.taken_at < lifetime && entries.size() < capacity) break;
      erase(oldest);
    }
  }

  const Clock clock;
  const std::size_t capacity;
  const std::chrono::steady_clock::duration lifetime;

  mutable std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::map<std::uint64_t, std::string> by_age;  // serial (in order of taking) -> key
  std::uint64_t next_serial = 1;
};

JobLedger::JobLedger(Clock clock, std::size_t capacity,
                     std::chrono::steady_clock::duration lifetime)
    : state_(std::make_shared<State>(std::move(clock), capacity == 0 ? 1 : capacity, lifetime)) {}

JobLedger::~JobLedger() = default;

JobLedger::Hold::Hold(std::shared_ptr<State> ledger, std::string key, std::uint64_t serial)
    : ledger_(std::move(ledger)), key_(std::move(key)), serial_(serial) {}

JobLedger::Hold::~Hold() {
  std::lock_guard lock(ledger_->mutex);
  auto entry = ledger_->entries.find(key_);
  if (entry == ledger_->entries.end() || entry->second.serial != serial_) return;
  if (unconfirmed_.empty()) {
    ledger_->erase(entry);
    return;
  }
  entry->second.in_hand = false;
  entry->second.reports = std::move(unconfirmed_);
}

void JobLedger::Hold::unconfirmed(nlohmann::json report) {
  std::lock_guard lock(ledger_->mutex);
  unconfirmed_.push_back(std::move(report));
}

std::vector<nlohmann::json> JobLedger::Hold::take_unconfirmed() {
  std::lock_guard lock(ledger_->mutex);
  return std::exchange(unconfirmed_, {});
}

JobLedger::Claim JobLedger::take(const nlohmann::json& job_id) {
  std::string key = common::write_json(job_id);
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  const TimePoint now = state.clock();

  if (auto found = state.entries.find(key); found != state.entries.end()) {
    // Expiry is checked before in_hand, so a job whose hold was never let go can still be taken
    // again after a full lifetime.
    if (now - found->second.taken_at >= state.lifetime) {
      state.erase(found);
    } else if (found->second.in_hand) {
      return Claim{Standing::IN_HAND, nullptr};
    } else {
      // The entry keeps its serial and taken_at: reporting again does not extend its lifetime, and
      // the new hold still matches it on destruction.
      found->second.in_hand = true;
      std::shared_ptr<Hold> hold(new Hold(state_, key, found->second.serial));
      hold->unconfirmed_ = std::exchange(found->second.reports, {});
      return Claim{Standing::UNCONFIRMED, std::move(hold)};
    }
  }

  state.make_room(now);
  const std::uint64_t serial = state.next_serial++;
  state.entries.emplace(key, State::Entry{serial, now, true, {}});
  state.by_age.emplace(serial, key);
  return Claim{Standing::TAKEN, std::shared_ptr<Hold>(new Hold(state_, std::move(key), serial))};
}

std::size_t JobLedger::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

}  // namespace kestrovane::service
