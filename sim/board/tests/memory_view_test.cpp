// Memory views of a board's device models go stale at the board's
// scheduling points: a view fetched before a hand-off, a poll or a
// device-model event is no longer current after it, and fetched again it
// shows what the other context wrote.
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"

namespace sim {
namespace {

volatile uint8_t* fw(uint32_t addr) { return reinterpret_cast<volatile uint8_t*>(uintptr_t(addr)); }

constexpr uint32_t kAt = kArenaSpare + 0x100;

struct TimerSeen {
    MemoryMap* map;
    MemView view;
    bool current_inside = false;
};

void fetch_in_event(void* arg) {
    auto* t = static_cast<TimerSeen*>(arg);
    t->view = t->map->view(kAt, 4);
    t->current_inside = t->view.current();
    if (t->current_inside) t->view.data()[0] = 0xE7;
}

TEST(MemoryView, StaleAfterEachKindOfSchedulingPointAndFetchedAgain) {
    Board::Options o;
    o.tiled_size = 0x100000;
    Board b(o);
    Scheduler& s = b.clock();
    MemoryMap& map = b.memory();
    ActiveScope me(s);

    // Another host thread runs (the join hands the turn over) and writes
    // through the firmware's own address.
    MemView v = map.view(kAt, 16);
    ASSERT_TRUE(v && v.current());
    BoardThread t(s, "writer", [] { *fw(kAt + 3) = 0x3C; });
    t.join();
    EXPECT_FALSE(v.current());
    v = map.view(kAt, 16);
    ASSERT_TRUE(v.current());
    EXPECT_EQ(v.data()[3], 0x3C);

    // A poll that gives the turn back to the same thread.
    s.host_poll();
    EXPECT_FALSE(v.current());

    // A device-model event: its own view is current while it runs, and
    // stale once the turn comes back here.
    TimerSeen seen{&map, {}};
    s.timer_add(s.now_ns() + 1000, fetch_in_event, &seen);
    v = map.view(kAt, 16);
    EXPECT_TRUE(s.run_until([&] { return seen.view.size() != 0; }));
    EXPECT_TRUE(seen.current_inside);
    EXPECT_FALSE(seen.view.current());
    EXPECT_FALSE(v.current());
    v = map.view(kAt, 16);
    EXPECT_EQ(v.data()[0], 0xE7);

    // No scheduling point, no change: work between two kernel calls keeps
    // its view.
    const uint64_t before = s.turn_count().load();
    MemView w = map.view(kAt, 16);
    std::memset(w.data(), 0, 16);
    EXPECT_TRUE(w.current());
    EXPECT_TRUE(v.current());
    EXPECT_EQ(s.turn_count().load(), before);
}

} // namespace
} // namespace sim
