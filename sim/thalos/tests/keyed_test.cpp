// Keyed semaphores and gates, allocation with an error record and the
// counted cache write-back.
#include <gtest/gtest.h>

#include "harness.h"
#include "kbx.h"

namespace {

// Runs body as a task of AppM3 and waits until it has ended.
void in_task(const std::function<void()>& body) {
    testing_board::Harness h;
    sim::BoardEvent done(h.board.clock());
    h.boot(sim::kProcAppM3, [&] {
        testing_board::spawn(3, [&] {
            // A failed ASSERT inside body returns from body only, so the event below is still set
            // and the wait in in_task ends.
            body();
            done.set();
        });
    });
    // Task and body are captured by reference, so this function must not return before the task
    // has set the event.
    done.wait(sim::kForever);
}

TEST(KeyedObjects, KeysAreLabelsOfDistinctObjects) {
    in_task([] {
        Kbx_ErrorBlock eb;
        Kbx_ErrorInit(&eb);
        // The first argument is the starting count: a can be taken once, b not at all. With one
        // key for both, a shared count would show up in the two pends below.
        Thalos_KeyedSemaphore* a = Thalos_KeyedSemaphoreCreate(1, 0x1234, &eb);
        Thalos_KeyedSemaphore* b = Thalos_KeyedSemaphoreCreate(0, 0x1234, &eb);
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(Kbx_ErrorCheck(&eb));
        EXPECT_NE(a, b);
        EXPECT_EQ(a->key, 0x1234u);
        EXPECT_TRUE(Thalos_SemaphorePend(&a->sem, THALOS_NO_WAIT));
        EXPECT_FALSE(Thalos_SemaphorePend(&b->sem, THALOS_NO_WAIT)) << "equal keys share nothing";
        Thalos_KeyedSemaphoreDelete(&a);
        Thalos_KeyedSemaphoreDelete(&b);
        // Delete takes the address of the pointer and leaves it null.
        EXPECT_EQ(a, nullptr);

        Thalos_KeyedGate* g = Thalos_KeyedGateCreate(0x4B4559, &eb);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->key, 0x4B4559u);
        // Enter returns the state to hand back to Leave: 0 for the outer entry, 1 for the nested
        // one. The leaves therefore run in reverse order, k2 before k1.
        intptr_t k1 = Thalos_GateEnter(&g->gate);
        intptr_t k2 = Thalos_GateEnter(&g->gate);
        EXPECT_EQ(k1, 0);
        EXPECT_EQ(k2, 1) << "its holder enters again";
        Thalos_GateLeave(&g->gate, k2);
        Thalos_GateLeave(&g->gate, k1);
        Thalos_KeyedGateDelete(&g);
    });
}

TEST(KeyedObjects, FailuresAreRaisedIntoTheErrorRecord) {
    in_task([] {
        Kbx_ErrorBlock eb;
        Kbx_ErrorInit(&eb);
        // One gate creation and one semaphore creation are refused; the second semaphore further
        // down must succeed again.
        thalos::refuse_keyed_creations(1, 1);
        EXPECT_EQ(Thalos_KeyedGateCreate(1, &eb), nullptr);
        EXPECT_TRUE(Kbx_ErrorIs(&eb, "E_memory"));
        // Clears the record, so that the next check cannot pass on the error the gate left behind.
        Kbx_ErrorInit(&eb);
        EXPECT_EQ(Thalos_KeyedSemaphoreCreate(1, 2, &eb), nullptr);
        EXPECT_TRUE(Kbx_ErrorIs(&eb, "E_memory"));
        Kbx_ErrorInit(&eb);
        Thalos_KeyedSemaphore* s = Thalos_KeyedSemaphoreCreate(1, 3, &eb);
        EXPECT_NE(s, nullptr) << "the refusal ends";
        Thalos_KeyedSemaphoreDelete(&s);

        alignas(8) static uint8_t mem[256];
        Thalos_IHeap* h = Thalos_HeapMemCreate(mem, sizeof mem);
        auto* p = static_cast<uint8_t*>(Thalos_MemCallocError(h, 64, 8, &eb));
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(Kbx_ErrorCheck(&eb));
        for (int i = 0; i < 64; i++) EXPECT_EQ(p[i], 0);
        // 1024 bytes exceed the whole 256-byte pool, so this fails whatever the heap spends on its
        // own bookkeeping.
        EXPECT_EQ(Thalos_MemCallocError(h, 1024, 8, &eb), nullptr);
        EXPECT_TRUE(Kbx_ErrorIs(&eb, "E_memory"));
        Thalos_HeapMemDelete(&h);

        // The test compares against a count taken just before, since earlier write-backs may
        // already have been counted.
        uint32_t n = Thalos_CacheWriteBackInvalidateCount();
        Thalos_CacheWriteBackInvalidate(mem, sizeof mem, Thalos_CacheType_ALL, true);
        EXPECT_EQ(Thalos_CacheWriteBackInvalidateCount(), n + 1);
    });
}

} // namespace
