#include "service/job_ledger.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/json.h"

namespace kestrovane::service {

namespace {

// The serial of a hold that is not (yet) attached to an entry; real entries
// count from 1.
constexpr std::uint64_t UNATTACHED = 0;

}  // namespace

struct JobLedger::State {
  struct Entry {
    std::uint64_t serial = 0;
    TimePoint taken_at;
    bool in_hand = true;
    std::vector<nlohmann::json> reports;  // the unconfirmed "done" reports
    std::optional<TimePoint> confirmed_at;
  };
  using Entries = std::unordered_map<std::string, Entry>;

  State(Clock clock, std::size_t capacity, std::chrono::steady_clock::duration lifetime)
      : clock(std::move(clock)), capacity(capacity), lifetime(lifetime) {}

  void erase(Entries::iterator entry) {
    by_age.erase(entry->second.serial);
    entries.erase(entry);
  }

  // Whether a cycle still runs whose pull was sent before `confirmed_at`:
  // its answer may carry the job.
  bool wanted_by_a_running_cycle(TimePoint confirmed_at) const {
    return !running.empty() && *running.begin() < confirmed_at;
  }

  // The last hold of an entry has gone.
  void release(Entries::iterator entry) {
    Entry& e = entry->second;
    e.in_hand = false;
    if (!e.reports.empty()) return;  // printed, unconfirmed
    if (e.confirmed_at && wanted_by_a_running_cycle(*e.confirmed_at)) {
      confirmed.emplace(*e.confirmed_at, std::make_pair(entry->first, e.serial));
      return;
    }
    erase(entry);
  }

  // Confirmed records that no running cycle can need any more. The index is
  // checked against the entry, which may have been taken anew since.
  void drop_unwanted_confirmations() {
    while (!confirmed.empty() && !wanted_by_a_running_cycle(confirmed.begin()->first)) {
      const auto [at, record] = *confirmed.begin();
      confirmed.erase(confirmed.begin());
      auto entry = entries.find(record.first);
      if (entry != entries.end() && entry->second.serial == record.second &&
          !entry->second.in_hand && entry->second.reports.empty() &&
          entry->second.confirmed_at == at) {
        erase(entry);
      }
    }
  }

  // Entries not in hand that were taken a lifetime ago or more; then the
  // oldest of them while the ledger is full. Entries in hand stay, even past
  // the capacity: forgetting one would let it print again.
  void make_room(TimePoint now) {
    auto oldest = by_age.begin();
    while (oldest != by_age.end()) {
      auto entry = entries.find(oldest->second);
      const bool expired = now - entry->second.taken_at >= lifetime;
      // In order of taking: once one is young and there is room, all after it are.
      if (!expired && entries.size() < capacity) break;
      if (entry->second.in_hand) {
        ++oldest;
        continue;
      }
      oldest = by_age.erase(oldest);
      entries.erase(entry);
    }
  }

  const Clock clock;
  const std::size_t capacity;
  const std::chrono::steady_clock::duration lifetime;

  mutable std::mutex mutex;
  Entries entries;
  std::map<std::uint64_t, std::string> by_age;  // serial (in order of taking) -> key
  std::uint64_t next_serial = UNATTACHED + 1;
  std::multiset<TimePoint> running;  // the pull times of the cycles that run
  // Confirmed records kept for a running cycle: when confirmed -> key, serial.
  std::multimap<TimePoint, std::pair<std::string, std::uint64_t>> confirmed;
};

JobLedger::JobLedger(Clock clock, std::size_t capacity,
                     std::chrono::steady_clock::duration lifetime)
    : state_(std::make_shared<State>(std::move(clock), capacity == 0 ? 1 : capacity, lifetime)) {}

JobLedger::~JobLedger() = default;

JobLedger::Cycle::Cycle(std::shared_ptr<State> ledger, std::multiset<TimePoint>::iterator running)
    : ledger_(std::move(ledger)), running_(running), pulled_at_(*running) {}

JobLedger::Cycle::~Cycle() {
  std::lock_guard lock(ledger_->mutex);
  ledger_->running.erase(running_);
  ledger_->drop_unwanted_confirmations();
}

JobLedger::Hold::Hold(std::shared_ptr<State> ledger, std::string key, std::uint64_t serial)
    : ledger_(std::move(ledger)), key_(std::move(key)), serial_(serial) {}

JobLedger::Hold::~Hold() {
  std::lock_guard lock(ledger_->mutex);
  auto entry = ledger_->entries.find(key_);
  if (entry == ledger_->entries.end() || entry->second.serial != serial_) return;
  ledger_->release(entry);
}

void JobLedger::Hold::printed(nlohmann::json report) {
  std::lock_guard lock(ledger_->mutex);
  auto entry = ledger_->entries.find(key_);
  if (entry == ledger_->entries.end() || entry->second.serial != serial_) return;
  entry->second.reports.push_back(std::move(report));
}

void JobLedger::Hold::confirmed(const nlohmann::json& report) {
  std::lock_guard lock(ledger_->mutex);
  auto entry = ledger_->entries.find(key_);
  if (entry == ledger_->entries.end() || entry->second.serial != serial_) return;
  auto& reports = entry->second.reports;
  if (auto sent = std::find(reports.begin(), reports.end(), report); sent != reports.end()) {
    reports.erase(sent);
  }
  entry->second.confirmed_at = ledger_->clock();
}

std::vector<nlohmann::json> JobLedger::Hold::unconfirmed() const {
  std::lock_guard lock(ledger_->mutex);
  auto entry = ledger_->entries.find(key_);
  if (entry == ledger_->entries.end() || entry->second.serial != serial_) return {};
  return entry->second.reports;
}

JobLedger::Cycle JobLedger::begin_cycle() {
  std::lock_guard lock(state_->mutex);
  return Cycle(state_, state_->running.insert(state_->clock()));
}

JobLedger::Claim JobLedger::take(const nlohmann::json& job_id, const Cycle& cycle) {
  // Made before the lock, so that an entry has its owner from the moment it
  // exists; unused, it goes after the lock without touching any entry.
  std::shared_ptr<Hold> hold(new Hold(state_, common::write_json(job_id), UNATTACHED));
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  const TimePoint now = state.clock();

  if (auto found = state.entries.find(hold->key_); found != state.entries.end()) {
    State::Entry& entry = found->second;
    if (entry.in_hand) return Claim{Standing::IN_HAND, nullptr};
    if (now - entry.taken_at >= state.lifetime) {
      state.erase(found);
    } else if (!entry.reports.empty()) {
      entry.in_hand = true;
      hold->serial_ = entry.serial;
      return Claim{Standing::UNCONFIRMED, std::move(hold)};
    } else if (entry.confirmed_at && cycle.pulled_at() < *entry.confirmed_at) {
      return Claim{Standing::CONFIRMED_SINCE_PULL, nullptr};
    } else {
      // Confirmed before this pull was sent, and served again: the server
      // means a second copy.
      state.erase(found);
    }
  }

  state.make_room(now);
  const std::uint64_t serial = state.next_serial++;
  hold->serial_ = serial;
  state.entries.emplace(hold->key_, State::Entry{serial, now, true, {}, std::nullopt});
  state.by_age.emplace(serial, hold->key_);
  return Claim{Standing::TAKEN, std::move(hold)};
}

std::size_t JobLedger::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

std::size_t JobLedger::in_hand() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(
      std::count_if(state_->entries.begin(), state_->entries.end(),
                    [](const auto& entry) { return entry.second.in_hand; }));
}

}  // namespace kestrovane::service
