// Block pools: block placement and size checks, free counts, reference
// counts, notifications and the registry's limits.
#include <gtest/gtest.h>

#include <string>

#include "fw_test.h"
#include "shmem.h"

namespace {

// Exercises block pools through the named functions and the operation table, each test inside a
// board run with a freshly started registry. The fixture starts the registry, runs the test body
// and ends the registry again. Ending it does not free pools, so each body closes its handles and
// deletes its pools. Notified travels as the callback argument and records the number of calls and
// the last owner.
class Pool : public ::testing::Test {
protected:
    void run(const std::function<void()>& fn) {
        ASSERT_TRUE(board.run([&] {
            ASSERT_EQ(ShmemRegistry_Init(), AVC_SUCCESS);
            // A failed ASSERT inside the body returns only from the body's own lambda, so the
            // de-init below still runs.
            fn();
            ShmemRegistry_DeInit();
        }));
    }
    fwtest::Board board;
};

// The leading 16 is the structure's own size; the null heap selects the default heap.
Shmem_Params params(uint32_t nBlocks, uint32_t nBlockSize) { return Shmem_Params{16, nBlocks, nBlockSize, nullptr}; }
uint32_t create(const char* name, uint32_t nBlocks, uint32_t nBlockSize) {
    const Shmem_Params p = params(nBlocks, nBlockSize);
    return Shmem_Create(name, &p);
}

struct Notified {
    int calls = 0;
    void* owner = nullptr;
    static void fn(void* arg, void* owner) {
        auto* n = static_cast<Notified*>(arg);
        ++n->calls;
        n->owner = owner;
    }
};

TEST_F(Pool, BlocksAreRoundedTo128AndSizesChecked) {
    run([] {
        // 1000 is rounded up to 1024, which gives the distances between blocks checked below.
        ASSERT_EQ(create("P", 3, 1000), AVC_SUCCESS);
        Shmem_Handle h = nullptr;
        ASSERT_EQ(Shmem_Open("P", nullptr, &h), AVC_SUCCESS);
        void* b[3] = {};
        for (auto& p : b) ASSERT_EQ(h->pOps->alloc(h, 1000, 0, &p), AVC_SUCCESS);
        EXPECT_EQ((uintptr_t)b[0] % 128, 0u);
        EXPECT_EQ((uint8_t*)b[1] - (uint8_t*)b[0], 1024);
        EXPECT_EQ((uint8_t*)b[2] - (uint8_t*)b[1], 1024);
        // Leaves b[2] as the only free block, so the 1024-byte request must return it. That size
        // is accepted although the pool was created with 1000, because the rounded size is the
        // limit.
        ASSERT_EQ(Shmem_Free(h, b[2], 1000), AVC_SUCCESS);
        void* x = nullptr;
        EXPECT_EQ(Shmem_Alloc(h, 1025, 0, &x), AVC_ERR_RANGE);
        EXPECT_EQ(Shmem_Alloc(h, 1024, 0, &x), AVC_SUCCESS);
        EXPECT_EQ(x, b[2]) << "the first free block";
        uint32_t n = 99;
        EXPECT_EQ(Shmem_GetNumFree(h, 1025, 0, &n), AVC_ERR_RANGE);
        // A free beyond the pool, before it, or too large, changes nothing.
        EXPECT_EQ(Shmem_Free(h, (uint8_t*)b[0] + 3 * 1024, 1), AVC_ERR_RANGE);
        // One byte before the area wraps to a huge unsigned offset, so its index lies beyond the
        // last block.
        EXPECT_EQ(Shmem_Free(h, (uint8_t*)b[0] - 1, 1), AVC_ERR_RANGE);
        EXPECT_EQ(Shmem_Free(h, b[0], 1025), AVC_ERR_RANGE);
        // The three blocks are held again, so a count of 0 shows that none of the refused frees
        // released one.
        EXPECT_EQ(Shmem_GetNumFree(h, 0, 0, &n), AVC_SUCCESS);
        EXPECT_EQ(n, 0u);
        void* t = nullptr;
        EXPECT_EQ(h->pOps->translate(h, b[1], &t), AVC_SUCCESS);
        EXPECT_EQ(t, b[1]);
        EXPECT_EQ(h->pOps->reverseTranslate(h, b[1], &t), AVC_SUCCESS);
        EXPECT_EQ(t, b[1]);
        EXPECT_EQ(h->pOps->sync(h, b[1], 8), AVC_SUCCESS);
        EXPECT_EQ(h->pOps->hook(h, b[1], 8), AVC_SUCCESS);
        EXPECT_EQ(Shmem_Close(h), AVC_SUCCESS);
        EXPECT_EQ(Shmem_Delete("P"), AVC_SUCCESS);
    });
}

TEST_F(Pool, ExhaustionFreeCountAndOneShotNotification) {
    run([] {
        ASSERT_EQ(create("P", 2, 64), AVC_SUCCESS);
        Shmem_Handle h = nullptr;
        ASSERT_EQ(Shmem_Open("P", nullptr, &h), AVC_SUCCESS);
        void *a = nullptr, *b = nullptr, *c = nullptr;
        ASSERT_EQ(Shmem_Alloc(h, 64, 0, &a), AVC_SUCCESS);
        ASSERT_EQ(Shmem_Alloc(h, 64, 0, &b), AVC_SUCCESS);
        EXPECT_EQ(Shmem_Alloc(h, 64, 0, &c), AVC_ERR_NOMEMORY);
        Notified n;
        // Both blocks are held, so the next free raises the count from 0 to 1 and meets the
        // threshold at once.
        ASSERT_EQ(Shmem_RegisterNotify(h, SHMEM_NOTIFY_ONCE, 1, Notified::fn, &n), AVC_SUCCESS);
        ASSERT_EQ(Shmem_Free(h, a, 64), AVC_SUCCESS);
        uint32_t count = 0;
        EXPECT_EQ(Shmem_GetNumFree(h, 64, 0, &count), AVC_SUCCESS);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(n.calls, 1);
        EXPECT_EQ(n.owner, h) << "the owner is the handle that registered";
        // The count reaches 2, above the threshold, but the first firing has switched the mode
        // off.
        ASSERT_EQ(Shmem_Free(h, b, 64), AVC_SUCCESS);
        EXPECT_EQ(n.calls, 1) << "mode 2 fires once";

        // Every time, from a threshold; a close of the owner switches it off.
        ASSERT_EQ(Shmem_Alloc(h, 64, 0, &a), AVC_SUCCESS);
        ASSERT_EQ(Shmem_Alloc(h, 64, 0, &b), AVC_SUCCESS);
        // With threshold 2 the two frees raise the count to 1 and then 2, and only the second
        // notifies.
        ASSERT_EQ(Shmem_RegisterNotify(h, SHMEM_NOTIFY_ALWAYS, 2, Notified::fn, &n), AVC_SUCCESS);
        ASSERT_EQ(Shmem_Free(h, a, 64), AVC_SUCCESS);
        EXPECT_EQ(n.calls, 1) << "below the threshold";
        ASSERT_EQ(Shmem_Free(h, b, 64), AVC_SUCCESS);
        EXPECT_EQ(n.calls, 2);
        Shmem_Handle other = nullptr;
        ASSERT_EQ(Shmem_Open("P", nullptr, &other), AVC_SUCCESS);
        // The block outlives the handle that allocated it: references belong to the pool, so h can
        // free it after other is closed.
        ASSERT_EQ(Shmem_Alloc(other, 64, 0, &a), AVC_SUCCESS);
        EXPECT_EQ(Shmem_Close(other), AVC_SUCCESS) << "not the owner: the notification stays";
        ASSERT_EQ(Shmem_Free(h, a, 64), AVC_SUCCESS);
        EXPECT_EQ(n.calls, 3);
        ASSERT_EQ(Shmem_Alloc(h, 64, 0, &a), AVC_SUCCESS);
        EXPECT_EQ(Shmem_Close(h), AVC_SUCCESS);
        ASSERT_EQ(Shmem_Open("P", nullptr, &h), AVC_SUCCESS);
        // A handle opened later frees the block, and the count reaches 2 again, which would have
        // notified before the owner closed.
        ASSERT_EQ(Shmem_Free(h, a, 64), AVC_SUCCESS);
        EXPECT_EQ(n.calls, 3) << "the owner's close switched it off";
        Shmem_Close(h);
        EXPECT_EQ(Shmem_Delete("P"), AVC_SUCCESS);
    });
}

TEST_F(Pool, AddedReferencesNeedAFreeEach) {
    run([] {
        // With a single block, the free count shows directly whether that block is still held.
        ASSERT_EQ(create("P", 1, 128), AVC_SUCCESS);
        Shmem_Handle h = nullptr;
        ASSERT_EQ(Shmem_Open("P", nullptr, &h), AVC_SUCCESS);
        void *a = nullptr, *same = nullptr;
        ASSERT_EQ(Shmem_Alloc(h, 1, 0, &a), AVC_SUCCESS);
        ASSERT_EQ(Shmem_AddRef(h, a, 1, &same), AVC_SUCCESS);
        EXPECT_EQ(same, a);
        // Starts at a value the pool cannot report, so a count that was not written would show.
        uint32_t n = 9;
        EXPECT_EQ(Shmem_Free(h, a, 1), AVC_SUCCESS);
        Shmem_GetNumFree(h, 0, 0, &n);
        EXPECT_EQ(n, 0u) << "still held once";
        EXPECT_EQ(Shmem_Free(h, a, 1), AVC_SUCCESS);
        Shmem_GetNumFree(h, 0, 0, &n);
        EXPECT_EQ(n, 1u);
        // The two frees above matched the alloc and the added reference, so the count is 0 and a
        // third is refused.
        EXPECT_EQ(Shmem_Free(h, a, 1), AVC_ERR_RANGE);
        EXPECT_EQ(Shmem_AddRef(h, a, 1, &same), AVC_ERR_RANGE) << "a free block has no reference to add to";
        Shmem_Close(h);
        Shmem_Delete("P");
    });
}

TEST_F(Pool, RegistryNamesAndLimits) {
    run([] {
        const Shmem_Params p = params(1, 16);
        // Fills all 25 registry entries, so the next new name has no place.
        for (int i = 0; i < 25; ++i)
            ASSERT_EQ(Shmem_Create(("P" + std::to_string(i)).c_str(), &p), AVC_SUCCESS) << i;
        EXPECT_EQ(Shmem_Create("P25", &p), AVC_ERR_REGISTRY_FULL);
        // The table is still full, yet the duplicate is what gets reported, because names are
        // compared before a free entry is sought.
        EXPECT_EQ(Shmem_Create("P3", &p), AVC_ERR_NAME_EXISTS);
        ASSERT_EQ(Shmem_Delete("P3"), AVC_SUCCESS);
        EXPECT_EQ(Shmem_Delete("P3"), AVC_ERR_NOTFOUND);
        // A non-null start value makes it visible that Open clears the handle even when it fails.
        Shmem_Handle h = reinterpret_cast<Shmem_Handle>(1);
        EXPECT_EQ(Shmem_Open("P3", nullptr, &h), AVC_ERR_NOTFOUND);
        EXPECT_EQ(h, nullptr) << "the handle out is cleared";
        const std::string n31(31, 'x'), n32(32, 'x');
        // Deleting P3 left an entry free, so this refusal comes from the name's length and not
        // from a full table.
        EXPECT_EQ(Shmem_Create(n32.c_str(), &p), AVC_ERR_FAIL) << "a name beyond 31 characters is refused";
        EXPECT_EQ(Shmem_Create(n31.c_str(), &p), AVC_SUCCESS) << "the freed entry takes a 31-character name";
        // Looking up an overlong name reports not found, whereas creating one fails outright.
        EXPECT_EQ(Shmem_Open(n32.c_str(), nullptr, &h), AVC_ERR_NOTFOUND);
        const Shmem_Params none = params(0, 16);
        // The registry is full again here, but a pool of no blocks is refused before its name is
        // considered.
        EXPECT_EQ(Shmem_Create("Z", &none), AVC_ERR_NOMEMORY);
        // P3 is already gone, so its delete finds nothing; the results are ignored for that
        // reason.
        for (int i = 0; i < 25; ++i) Shmem_Delete(("P" + std::to_string(i)).c_str());
        EXPECT_EQ(Shmem_Delete(n31.c_str()), AVC_SUCCESS);
    });
}

}  // namespace
