// Frame channels: the FIFO with its head put-back, the sides' refusals, one
// reader at a time, shared buffers of duplicated frames, flush, the
// notifications (also calling the channel again from inside one) and the
// registry.
#include <gtest/gtest.h>

#include <string>

#include "framequeue.h"
#include "fw_test.h"

namespace {

// Drives named frame channels end to end, with run() starting both registries on the board before
// a test body and shutting them down after it. Four of the five tests build a Pair, which creates
// two pools and the channel that names them, then opens a writer and a reader; its destructor
// undoes this. Frames go from the writer's alloc through put to the reader's get, and their
// buffers return on free, so the free-buffer count shows what is still held. A test that closes
// one of the Pair's handles itself must null it, or the destructor closes it again.
class Channel : public ::testing::Test {
protected:
    // An ASSERT macro returns only from the function it stands in, so a fatal failure inside fn
    // still reaches both DeInit calls. Objects local to fn, such as a Pair, are gone before the
    // registries shut down.
    void run(const std::function<void()>& fn) {
        ASSERT_TRUE(board.run([&] {
            ASSERT_EQ(ShmemRegistry_Init(), AVC_SUCCESS);
            ASSERT_EQ(FrameQRegistry_Init(), AVC_SUCCESS);
            fn();
            FrameQRegistry_DeInit();
            ShmemRegistry_DeInit();
        }));
    }
    fwtest::Board board;
};

// A channel "Q" over pools "BUF" (n buffers of 256) and "HDR" (2n frames
// of 104), with a writer and a reader open.
struct Pair {
    FrameQ_Handle w = nullptr, r = nullptr;
    // With n = 2 there are 2 buffers but 4 frame headers, so a duplicate can have a header of its
    // own while it shares a buffer. The checks are EXPECT because gtest's ASSERT macros cannot be
    // used in a constructor.
    explicit Pair(uint32_t n = 2, uint32_t bReaderFlag = 0) {
        Shmem_Params buf{16, n, 256, nullptr}, hdr{16, 2 * n, 104, nullptr};
        EXPECT_EQ(Shmem_Create("BUF", &buf), AVC_SUCCESS);
        EXPECT_EQ(Shmem_Create("HDR", &hdr), AVC_SUCCESS);
        FrameQ_Params p{84, 104, 0, 256, 0, "BUF", "HDR"};
        EXPECT_EQ(FrameQ_Create("Q", &p), AVC_SUCCESS);
        FrameQ_OpenParams wp{FRAMEQ_ROLE_WRITER, 1}, rp{FRAMEQ_ROLE_READER, bReaderFlag};
        EXPECT_EQ(FrameQ_Open("Q", &wp, &w), AVC_SUCCESS);
        EXPECT_EQ(FrameQ_Open("Q", &rp, &r), AVC_SUCCESS);
    }
    // Handles are closed first, then the channel goes, and last the pools it names. A handle that
    // is null is skipped.
    ~Pair() {
        if (w) FrameQ_Close(w);
        if (r) FrameQ_Close(r);
        EXPECT_EQ(FrameQ_Delete("Q"), AVC_SUCCESS);
        EXPECT_EQ(Shmem_Delete("BUF"), AVC_SUCCESS);
        EXPECT_EQ(Shmem_Delete("HDR"), AVC_SUCCESS);
    }
    // Asks through the handle's pOps table, which puts the indirect call under test too. The start
    // value 99 is more than the pool holds, so an output that was not written fails the
    // comparison.
    uint32_t free_bufs() {
        uint32_t n = 99;
        EXPECT_EQ(w->pOps->getNumFreeBufs(w, &n), AVC_SUCCESS);
        return n;
    }
    // Needs the reader handle to be open, since the question goes through r.
    uint32_t frames() {
        uint32_t n = 99;
        EXPECT_EQ(FrameQ_GetNumFrames(r, &n), AVC_SUCCESS);
        return n;
    }
};

struct Notified {
    int calls = 0;
    FrameQ_Handle again = nullptr;   // a channel handle to call from inside
    uint32_t seen = 0;
    // arg is the Notified object given at registration. With again set, the callback enters the
    // channel from inside its own notification, which would hang if the channel still held a
    // non-recursive lock. seen keeps only the latest count.
    static void fn(void* arg, void*) {
        auto* n = static_cast<Notified*>(arg);
        ++n->calls;
        if (n->again) FrameQ_GetNumFreeBufs(n->again, &n->seen);
    }
};

TEST_F(Channel, FifoWithUngetAtTheHeadAndSideRefusals) {
    run([] {
        Pair s;
        FrameQ_Frame *a = nullptr, *b = nullptr, *got = nullptr;
        EXPECT_EQ(FrameQ_Get(s.r, &got), AVC_WARN_EMPTY);
        EXPECT_EQ(FrameQ_Get(s.w, &got), AVC_ERR_FAIL) << "a writer does not get";
        ASSERT_EQ(s.w->pOps->alloc(s.w, &a), AVC_SUCCESS);
        ASSERT_EQ(FrameQ_Alloc(s.w, &b), AVC_SUCCESS);
        EXPECT_EQ(a->nFrameBufSize, 256u);
        EXPECT_NE(a->pFrameBuf, b->pFrameBuf);
        EXPECT_EQ(s.free_bufs(), 0u);
        FrameQ_Frame* c = nullptr;
        // Both buffers are out while two of the four headers are still unused, so it is the buffer
        // pool that refuses.
        EXPECT_EQ(FrameQ_Alloc(s.w, &c), AVC_ERR_NOMEMORY) << "no buffer left";

        EXPECT_EQ(FrameQ_Put(s.r, a), AVC_ERR_FAIL) << "a reader does not put";
        EXPECT_EQ(FrameQ_Unget(s.w, a), AVC_ERR_FAIL) << "a writer does not unget";
        // The frame was never put or got before. The queue is now a alone, and the put of b makes
        // it a, b, which is the order the gets below expect.
        ASSERT_EQ(FrameQ_Unget(s.r, a), AVC_SUCCESS) << "into the empty channel";
        ASSERT_EQ(FrameQ_Put(s.w, b), AVC_SUCCESS);
        EXPECT_EQ(s.frames(), 2u);
        ASSERT_EQ(FrameQ_Get(s.r, &got), AVC_SUCCESS);
        EXPECT_EQ(got, a) << "the ungot frame first";
        ASSERT_EQ(FrameQ_Get(s.r, &got), AVC_SUCCESS);
        EXPECT_EQ(got, b);
        EXPECT_EQ(FrameQ_Get(s.r, &got), AVC_WARN_EMPTY);
        ASSERT_EQ(FrameQ_Free(s.r, a), AVC_SUCCESS);
        EXPECT_EQ(s.free_bufs(), 1u);
        ASSERT_EQ(FrameQ_Free(s.r, b), AVC_SUCCESS);
        EXPECT_EQ(FrameQ_Free(s.r, b), AVC_ERR_RANGE) << "a frame freed twice";
        // The refused second free must not have raised the count above the two buffers of the
        // pool.
        EXPECT_EQ(s.free_bufs(), 2u);
        // Starts at 9 to show that even a refused flush writes 0 to its count.
        uint32_t n = 9;
        EXPECT_EQ(FrameQ_Flush(s.w, &n), AVC_ERR_FAIL);
        EXPECT_EQ(n, 0u);
    });
}

TEST_F(Channel, OneReaderAtATime) {
    run([] {
        Pair s;
        FrameQ_OpenParams rp{FRAMEQ_ROLE_READER, 0};
        FrameQ_Handle second = nullptr;
        EXPECT_EQ(FrameQ_Open("Q", &rp, &second), AVC_ERR_FAIL);
        EXPECT_EQ(second, nullptr);
        ASSERT_EQ(FrameQ_Close(s.r), AVC_SUCCESS);
        s.r = nullptr;
        ASSERT_EQ(FrameQ_Open("Q", &rp, &second), AVC_SUCCESS);
        // Handing the new reader to the Pair lets its destructor close it before the channel is
        // deleted.
        s.r = second;

        // A reader whose pools are missing does not stay attached.
        FrameQ_Params p{84, 104, 0, 256, 0, "BUF", "NOPE"};
        // Creation succeeds although no pool "NOPE" exists: the pool names are resolved at open,
        // where the error appears.
        ASSERT_EQ(FrameQ_Create("Q2", &p), AVC_SUCCESS);
        FrameQ_Handle h = nullptr;
        EXPECT_EQ(FrameQ_Open("Q2", &rp, &h), AVC_ERR_NOTFOUND);
        FrameQ_Params good{84, 104, 0, 256, 0, "BUF", "HDR"};
        ASSERT_EQ(FrameQ_Delete("Q2"), AVC_SUCCESS);
        ASSERT_EQ(FrameQ_Create("Q2", &good), AVC_SUCCESS);
        EXPECT_EQ(FrameQ_Open("Q2", &rp, &h), AVC_SUCCESS);
        FrameQ_Close(h);
        EXPECT_EQ(FrameQ_Open("NOSUCH", &rp, &h), AVC_ERR_NOTFOUND);
        EXPECT_EQ(FrameQ_Delete("Q2"), AVC_SUCCESS);
    });
}

TEST_F(Channel, DuplicatesShareTheirBufferUntilBothAreFreed) {
    run([] {
        Pair s;
        FrameQ_Frame *a = nullptr, *d = nullptr;
        ASSERT_EQ(FrameQ_Alloc(s.w, &a), AVC_SUCCESS);
        // Written before the duplication, so the mark can reach d only by being copied.
        a->aReserved[0] = 0x1234;
        ASSERT_EQ(FrameQ_Dup(s.w, a, &d), AVC_SUCCESS);
        EXPECT_NE(d, a);
        EXPECT_EQ(d->pFrameBuf, a->pFrameBuf);
        EXPECT_EQ(d->aReserved[0], 0x1234u) << "the frame's bytes are copied";
        // Two frames now exist, but only one of the two buffers is in use.
        EXPECT_EQ(s.free_bufs(), 1u);
        ASSERT_EQ(FrameQ_Free(s.w, a), AVC_SUCCESS);
        EXPECT_EQ(s.free_bufs(), 1u) << "the duplicate still holds the buffer";
        ASSERT_EQ(FrameQ_Free(s.w, d), AVC_SUCCESS);
        EXPECT_EQ(s.free_bufs(), 2u);
    });
}

TEST_F(Channel, NotificationsOnPutAndOnFreedBuffersMayCallTheChannel) {
    run([] {
        Pair s;
        Notified reader, writer;
        ASSERT_EQ(FrameQ_RegisterNotify(s.r, SHMEM_NOTIFY_ALWAYS, 0, Notified::fn, &reader), AVC_SUCCESS);
        writer.again = s.w;
        ASSERT_EQ(FrameQ_RegisterNotify(s.w, SHMEM_NOTIFY_ALWAYS, 0, Notified::fn, &writer), AVC_SUCCESS);
        FrameQ_Frame *a = nullptr, *b = nullptr;
        ASSERT_EQ(FrameQ_Alloc(s.w, &a), AVC_SUCCESS);
        ASSERT_EQ(FrameQ_Alloc(s.w, &b), AVC_SUCCESS);
        ASSERT_EQ(FrameQ_Put(s.w, a), AVC_SUCCESS);
        ASSERT_EQ(FrameQ_Put(s.w, b), AVC_SUCCESS);
        EXPECT_EQ(reader.calls, 2) << "once per put";
        // Allocating and putting free no buffer, so the writer has heard nothing so far.
        EXPECT_EQ(writer.calls, 0);
        // The flush frees both to the pools; the writer hears of each and
        // reads the free count from inside its notification.
        uint32_t n = 0;
        ASSERT_EQ(FrameQ_Flush(s.r, &n), AVC_SUCCESS);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(writer.calls, 2);
        // The value comes from the second call, when both buffers were back.
        EXPECT_EQ(writer.seen, 2u);
        EXPECT_EQ(s.frames(), 0u);
        // A reader's close switches its notification off.
        ASSERT_EQ(FrameQ_Close(s.r), AVC_SUCCESS);
        s.r = nullptr;
        ASSERT_EQ(FrameQ_Alloc(s.w, &a), AVC_SUCCESS);
        ASSERT_EQ(FrameQ_Put(s.w, a), AVC_SUCCESS);
        // The put above succeeds with no reader attached, and the count stays at the two earlier
        // puts.
        EXPECT_EQ(reader.calls, 2);
    });
}

TEST_F(Channel, RegistryRefusesATakenNameAndA26th) {
    run([] {
        // The pools named here are never created in this test; the channels are only created and
        // deleted, not opened.
        FrameQ_Params p{84, 104, 0, 256, 0, "BUF", "HDR"};
        ASSERT_EQ(FrameQ_Create("FRAMEQ_1", &p), AVC_SUCCESS);
        EXPECT_EQ(FrameQ_Create("FRAMEQ_1", &p), AVC_ERR_NAME_EXISTS);
        // C1 to C24 together with FRAMEQ_1 make 25 channels, which fills the registry, so C25
        // would be the 26th.
        for (int i = 1; i < 25; ++i) ASSERT_EQ(FrameQ_Create(("C" + std::to_string(i)).c_str(), &p), AVC_SUCCESS);
        EXPECT_EQ(FrameQ_Create("C25", &p), AVC_ERR_REGISTRY_FULL);
        for (int i = 1; i < 25; ++i) FrameQ_Delete(("C" + std::to_string(i)).c_str());
        EXPECT_EQ(FrameQ_Delete("FRAMEQ_1"), AVC_SUCCESS);
        EXPECT_EQ(FrameQ_Delete("FRAMEQ_1"), AVC_ERR_NOTFOUND);
    });
}

}  // namespace
