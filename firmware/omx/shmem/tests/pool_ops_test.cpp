// The pool operations as the tunnel's users see them: block rounding and
// size limits, reference counts, frees inside a block, one-shot
// watermarks and closing by a handle that does not own the registration.
#include <gtest/gtest.h>

#include "fw_test.h"
#include "shmem.h"

namespace {

struct Fired {
    int calls = 0;
    void* owner = nullptr;
    static void fn(void* arg, void* owner) {
        auto* f = static_cast<Fired*>(arg);
        f->calls++;
        f->owner = owner;
    }
};

void on_board(const std::function<void(Shmem_Handle, Shmem_Handle)>& body) {
    fwtest::Board board;
    EXPECT_TRUE(board.run([&] {
        ASSERT_EQ(ShmemRegistry_Init(), AVC_SUCCESS);
        const Shmem_Params p{16, 3, 100, nullptr};
        ASSERT_EQ(Shmem_Create("pool", &p), AVC_SUCCESS);
        Shmem_Handle a = nullptr, b = nullptr;
        ASSERT_EQ(Shmem_Open("pool", nullptr, &a), AVC_SUCCESS);
        ASSERT_EQ(Shmem_Open("pool", nullptr, &b), AVC_SUCCESS);
        body(a, b);
        Shmem_Close(a);
        Shmem_Close(b);
        EXPECT_EQ(Shmem_Delete("pool"), AVC_SUCCESS);
        ShmemRegistry_DeInit();
    }));
}

uint32_t numFree(Shmem_Handle h) {
    uint32_t n = 99;
    EXPECT_EQ(h->pOps->getNumFree(h, 0, 0, &n), AVC_SUCCESS);
    return n;
}

TEST(PoolOps, SizesReferencesAndFreesInsideABlock) {
    on_board([](Shmem_Handle h, Shmem_Handle) {
        EXPECT_EQ(h->pPool->nBlockSize, 128u);
        void* blk = nullptr;
        EXPECT_EQ(h->pOps->alloc(h, 129, 0, &blk), AVC_ERR_RANGE);
        EXPECT_EQ(numFree(h), 3u);
        ASSERT_EQ(h->pOps->alloc(h, 128, 0, &blk), AVC_SUCCESS);
        EXPECT_EQ(numFree(h), 2u);

        // alloc, addRef, free: still held.
        void* same = nullptr;
        ASSERT_EQ(h->pOps->addRef(h, blk, 128, &same), AVC_SUCCESS);
        EXPECT_EQ(same, blk);
        ASSERT_EQ(h->pOps->free(h, blk, 128), AVC_SUCCESS);
        EXPECT_EQ(numFree(h), 2u);
        EXPECT_EQ(h->pPool->aRefCount[0], 1u);
        // An address inside the block frees that block.
        ASSERT_EQ(h->pOps->free(h, static_cast<uint8_t*>(blk) + 77, 1), AVC_SUCCESS);
        EXPECT_EQ(numFree(h), 3u);
        // Now free: further frees and references are refused.
        EXPECT_EQ(h->pOps->free(h, blk, 1), AVC_ERR_RANGE);
        EXPECT_EQ(h->pOps->addRef(h, blk, 1, &same), AVC_ERR_RANGE);
        EXPECT_EQ(numFree(h), 3u);
    });
}

TEST(PoolOps, OneShotWatermarkAndCloseByNonOwner) {
    on_board([](Shmem_Handle a, Shmem_Handle b) {
        void* blk[3] = {};
        for (auto& p : blk) ASSERT_EQ(a->pOps->alloc(a, 1, 0, &p), AVC_SUCCESS);
        Fired f;
        ASSERT_EQ(a->pOps->registerNotify(a, SHMEM_NOTIFY_ONCE, 2, Fired::fn, &f), AVC_SUCCESS);
        // Closing a handle that does not own the registration leaves it
        // armed.
        Shmem_Handle c = nullptr;
        ASSERT_EQ(Shmem_Open("pool", nullptr, &c), AVC_SUCCESS);
        ASSERT_EQ(c->pOps->close(c), AVC_SUCCESS);

        ASSERT_EQ(b->pOps->free(b, blk[0], 1), AVC_SUCCESS);
        EXPECT_EQ(f.calls, 0);
        ASSERT_EQ(b->pOps->free(b, blk[1], 1), AVC_SUCCESS);
        EXPECT_EQ(f.calls, 1);
        EXPECT_EQ(f.owner, (void*)a);
        ASSERT_EQ(b->pOps->free(b, blk[2], 1), AVC_SUCCESS);
        EXPECT_EQ(f.calls, 1);

        // A repeating registration made by the other handle: it owns it now.
        for (auto& p : blk) ASSERT_EQ(a->pOps->alloc(a, 1, 0, &p), AVC_SUCCESS);
        ASSERT_EQ(b->pOps->registerNotify(b, SHMEM_NOTIFY_ALWAYS, 1, Fired::fn, &f), AVC_SUCCESS);
        ASSERT_EQ(a->pOps->free(a, blk[0], 1), AVC_SUCCESS);
        EXPECT_EQ(f.calls, 2);
        EXPECT_EQ(f.owner, (void*)b);
        EXPECT_EQ(a->pPool->eNotifyMode, SHMEM_NOTIFY_ALWAYS);
    });
}

} // namespace
