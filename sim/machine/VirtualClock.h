// The board's one clock: nanoseconds since power-on, and the queue of timed
// events that devices and dispatchers schedule on it. Nothing waits for
// real time: Sleep, GetTickCount, stalls, MicroSecondDelay, the TSC, the PM
// timer, periodic-timer SMIs and device time-outs all read or advance this
// clock. Advancing it runs every event that falls due, in time order (equal
// times in scheduling order), each with the clock standing at its time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace sim {

class VirtualClock {
 public:
  using EventId = uint64_t;  // never 0
  using Callback = std::function<void()>;

  uint64_t Nanoseconds() const { return now_ns_; }
  uint64_t Milliseconds() const { return now_ns_ / 1000000u; }
  // Moves time on by ns, running the events that fall due on the way. An
  // event may schedule or cancel events (also itself) and may advance the
  // clock further; time never goes back.
  void Advance(uint64_t ns);
  void AdvanceMs(uint64_t ms) { Advance(ms * 1000000u); }
  // Runs the queue up to the next event and returns true, or false when the
  // queue is empty (time stays).
  bool AdvanceToNextEvent();

  // An event at an absolute time (a time already past runs at the next
  // Advance, even Advance(0)) or after a delay from now.
  EventId ScheduleAt(uint64_t at_ns, Callback callback);
  EventId ScheduleAfter(uint64_t delay_ns, Callback callback) { return ScheduleAt(now_ns_ + delay_ns, std::move(callback)); }
  // False when the event already ran or was cancelled.
  bool Cancel(EventId id);
  bool IsPending(EventId id) const;
  size_t PendingEvents() const { return queue_.size(); }
  // Time of the earliest pending event, or UINT64_MAX.
  uint64_t NextEventTime() const;

 private:
  void RunDue(uint64_t until);

  uint64_t now_ns_ = 0;
  EventId next_id_ = 1;
  // (time, id) -> callback: ids grow, so equal times keep scheduling order.
  std::map<std::pair<uint64_t, EventId>, Callback> queue_;
  std::map<EventId, uint64_t> times_;
};

}  // namespace sim
