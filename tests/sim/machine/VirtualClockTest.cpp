// The one clock's event queue: events run in time order with the clock at
// their time, may schedule and cancel others, and time never goes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine/VirtualClock.h"

namespace sim {
namespace {

TEST(VirtualClock, EventsRunInTimeOrderAtTheirTime) {
  VirtualClock clock;
  std::vector<std::pair<std::string, uint64_t>> seen;
  auto note = [&](const char* name) { return [&, name] { seen.push_back({name, clock.Nanoseconds()}); }; };
  clock.ScheduleAt(300, note("c"));
  clock.ScheduleAt(100, note("a"));
  clock.ScheduleAt(300, note("d"));  // same time: scheduling order
  const auto cancelled = clock.ScheduleAt(200, note("never"));
  clock.ScheduleAfter(150, note("b"));
  EXPECT_TRUE(clock.Cancel(cancelled));
  EXPECT_FALSE(clock.Cancel(cancelled));
  EXPECT_EQ(clock.NextEventTime(), 100u);
  clock.Advance(250);
  EXPECT_EQ(clock.Nanoseconds(), 250u);
  clock.Advance(1000);
  const std::vector<std::pair<std::string, uint64_t>> expected = {{"a", 100}, {"b", 150}, {"c", 300}, {"d", 300}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(clock.Nanoseconds(), 1250u);
  EXPECT_EQ(clock.PendingEvents(), 0u);
  EXPECT_FALSE(clock.AdvanceToNextEvent());
}

// A periodic source reschedules itself; an event that advances the clock
// (a stall inside a handler) runs what falls due meanwhile and never moves
// time back for the outer Advance.
TEST(VirtualClock, EventsRescheduleAndAdvanceFromInside) {
  VirtualClock clock;
  std::vector<uint64_t> ticks;
  std::function<void()> tick = [&] {
    ticks.push_back(clock.Nanoseconds());
    if (ticks.size() < 4) clock.ScheduleAfter(1000, tick);
  };
  clock.ScheduleAt(1000, tick);
  uint64_t stalled_until = 0;
  clock.ScheduleAt(1500, [&] {
    clock.Advance(2000);  // runs the tick at 2000 and 3000 on the way
    stalled_until = clock.Nanoseconds();
  });
  clock.Advance(2500);
  EXPECT_EQ(stalled_until, 3500u);
  EXPECT_EQ(clock.Nanoseconds(), 3500u);
  EXPECT_EQ(ticks, (std::vector<uint64_t>{1000, 2000, 3000}));
  EXPECT_TRUE(clock.AdvanceToNextEvent());
  EXPECT_EQ(ticks.back(), 4000u);
  EXPECT_EQ(clock.Nanoseconds(), 4000u);
  // An event scheduled in the past runs at the next Advance, even of 0.
  bool late = false;
  clock.ScheduleAt(10, [&] { late = true; });
  clock.Advance(0);
  EXPECT_TRUE(late);
  EXPECT_EQ(clock.Nanoseconds(), 4000u);
}

}  // namespace
}  // namespace sim
