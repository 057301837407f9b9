/*
 * Holds each event in two maps, by (time, id) for running and by id for cancelling, so the two
 * must change together. Both ways of advancing drain the queue through RunDue, and callbacks may
 * re-enter them.
 */
#include "sim/machine/VirtualClock.h"

#include <algorithm>

namespace sim {

VirtualClock::EventId VirtualClock::ScheduleAt(uint64_t at_ns, Callback callback) {
  const EventId id = next_id_++;
  queue_.emplace(std::make_pair(at_ns, id), std::move(callback));
  times_.emplace(id, at_ns);
  return id;
}

bool VirtualClock::Cancel(EventId id) {
  auto it = times_.find(id);
  if (it == times_.end()) return false;
  queue_.erase({it->second, id});
  times_.erase(it);
  return true;
}

bool VirtualClock::IsPending(EventId id) const { return times_.count(id) != 0; }

uint64_t VirtualClock::NextEventTime() const { return queue_.empty() ? UINT64_MAX : queue_.begin()->first.first; }

void VirtualClock::RunDue(uint64_t until) {
  while (!queue_.empty() && queue_.begin()->first.first <= until) {
    auto first = queue_.begin();
    const uint64_t at = first->first.first;
    Callback callback = std::move(first->second);
    // The entry leaves both maps before its callback runs, so a nested Advance cannot run it
    // twice.
    times_.erase(first->first.second);
    queue_.erase(first);
    // An overdue event does not turn time back: one due at 50 with the clock at 80 runs at 80.
    now_ns_ = std::max(now_ns_, at);
    callback();
  }
}

void VirtualClock::Advance(uint64_t ns) {
  const uint64_t target = now_ns_ + ns;
  RunDue(target);
  now_ns_ = std::max(now_ns_, target);
}

bool VirtualClock::AdvanceToNextEvent() {
  if (queue_.empty()) return false;
  const uint64_t at = std::max(now_ns_, NextEventTime());
  Advance(at - now_ns_);
  return true;
}

}  // namespace sim
