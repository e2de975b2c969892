// Picture types and coding order of the H.264 encoder as tables: a run of
// calls over display-ordered input pictures, each call's coded picture
// written as type letter and display number ("I1 P4 B2 ..."), "-" for a
// call that codes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264enc_order.h"

namespace {

struct Order {
    H264ENC_QEntry b[H264ENC_LARGE_QUEUE], c[H264ENC_LARGE_QUEUE];
    H264ENC_Order o{};
    int32_t idrInterval = 0;
    int next = 1;
    uint32_t maxQueued = 0;
    Order(uint16_t R, uint16_t N, uint8_t gop = 0, uint16_t nMax = 0, int32_t idr = 0) : idrInterval(idr) {
        o.R = R;
        o.N = N;
        uint16_t m = nMax ? nMax : N;
        H264ENC_OrderReset(&o, b, c, m >= 4 ? H264ENC_LARGE_QUEUE : H264ENC_SMALL_QUEUE, gop, m);
    }
    // One call; "" when it codes nothing, "X" when nothing is left.
    std::string call(bool input = true) {
        uint32_t planes[3] = {1, 2, 0};
        int32_t coded = -1;
        int id = input ? next : 0;
        int32_t r = H264ENC_OrderCall(&o, planes, id, 0, 0, false, input, false, false, idrInterval, &coded);
        uint32_t q = uint32_t(o.bq.count) + o.cq.count;
        if (q > maxQueued) maxQueued = q;
        H264ENC_OrderEnd(&o, input, coded >= 0, input);
        if (input) next++;
        if (r < 0) return "X";
        if (coded < 0) return "-";
        static const char* kL[] = {"P", "B", "I", "IDR"};
        return std::string(kL[coded]) + std::to_string(o.takenId);
    }
    std::string calls(int n, bool input = true) {
        std::string s;
        for (int k = 0; k < n; k++) s += (k ? " " : "") + call(input);
        return s;
    }
    // Display-order types of the inputs, as decided (for the type tables).
    void flush() {
        o.drain = 1;
        o.flushPending = 1;
    }
};

TEST(H264EncOrder, CodingOrderTables) {
    struct Case {
        const char* what;
        uint16_t R, N;
        uint8_t gop;
        int32_t idr;
        int calls;
        const char* want;
    } cases[] = {
        {"R 30, N 3: I B B P B B P, coded I1 P4 B2 B3 P7 B5 B6", 30, 3, 0, 0, 10, "- - IDR1 P4 B2 B3 P7 B5 B6 P10"},
        {"GOP structure 1 begins B B I", 30, 3, 1, 0, 7, "- - IDR3 B1 B2 P6 B4"},
        {"no B pictures", 30, 1, 0, 0, 4, "IDR1 P2 P3 P4"},
        {"intra interval 1: every picture I", 1, 1, 0, 0, 4, "IDR1 I2 I3 I4"},
        {"intra interval 0: only the first intra", 0, 1, 0, 0, 5, "IDR1 P2 P3 P4 P5"},
        {"IDR interval 0: one IDR", 2, 1, 0, 0, 6, "IDR1 P2 I3 P4 I5 P6"},
        {"IDR interval 2: every second I", 2, 1, 0, 2, 8, "IDR1 P2 I3 P4 IDR5 P6 I7 P8"},
        {"IDR interval 1: every I", 2, 1, 0, 1, 4, "IDR1 P2 IDR3 P4"},
    };
    for (const Case& c : cases) {
        Order r(c.R, c.N, c.gop, 0, c.idr);
        EXPECT_EQ(r.calls(c.calls), c.want) << c.what;
    }
}

TEST(H264EncOrder, IntraPeriodRestartsAtPicture31And61) {
    Order r(30, 3);
    std::vector<int> intra;
    for (int k = 1; k <= 62; k++) {
        H264ENC_PictureType(&r.o);
        if (r.o.latestType == H264ENC_TYPE_I) intra.push_back(k);
        uint32_t planes[3] = {};
        int32_t coded;
        // keep the queues moving as the process entry does
        H264ENC_CodingOrder(&r.o, planes, k, 0, 0, false, true, false);
        if (r.o.ready) H264ENC_IdrDecision(&r.o, r.o.taken.type, false, false, 0);
        (void)coded;
        H264ENC_OrderEnd(&r.o, true, r.o.ready, true);
    }
    EXPECT_EQ(intra, (std::vector<int>{1, 31, 61}));
}

TEST(H264EncOrder, IntraOnlyQueuesHoldOnePicture) {
    Order r(1, 1);
    EXPECT_EQ(r.calls(5), "IDR1 I2 I3 I4 I5");
    EXPECT_LE(r.maxQueued, 1u);   // every picture is coded by the call that brings it
}

TEST(H264EncOrder, ForcedIdrCodesWaitingBPicturesAsP) {
    Order r(30, 3);
    EXPECT_EQ(r.calls(3), "- - IDR1");   // B2 and B3 wait for P4
    r.o.forced = 3;                      // the next input is an IDR
    EXPECT_EQ(r.calls(5), "P2 P3 IDR4 P7 B5");
    EXPECT_EQ(r.o.forced, -1);
}

TEST(H264EncOrder, FlushCodesTrailingBPicturesAsPWithoutInput) {
    Order r(30, 3);
    EXPECT_EQ(r.calls(5), "- - IDR1 P4 B2");   // B3 and B5 wait
    r.flush();
    EXPECT_EQ(r.calls(3, false), "B3 P5 X");
    // Flushing an empty encoder: nothing at all.
    Order e(30, 3);
    e.flush();
    EXPECT_EQ(e.call(false), "X");
}

TEST(H264EncOrder, QueueMoveAndHeadTest) {
    H264ENC_QEntry a[4], b[4];
    H264ENC_Queue src{a, 4, 0, 0, 0}, dst{b, 4, 0, 0, 0};
    H264ENC_QueueReset(&src);
    H264ENC_QueueReset(&dst);
    EXPECT_TRUE(H264ENC_QueueHeadTest(&src, 0));   // empty
    for (uint8_t k = 0; k < 3; k++) {
        H264ENC_QEntry e{};
        e.inputId = 10 + k;
        e.type = H264ENC_TYPE_B;
        e.tag = k < 1 ? 0 : 1;
        e.control = 7;
        ASSERT_TRUE(H264ENC_QueuePush(&src, &e));
    }
    EXPECT_FALSE(H264ENC_QueueHeadTest(&src, 0));
    EXPECT_TRUE(H264ENC_QueueHeadTest(&src, 1));
    EXPECT_EQ(H264ENC_QueueMove(&dst, &src, 1), 2u);
    EXPECT_EQ(src.count, 1);
    H264ENC_QEntry e;
    ASSERT_TRUE(H264ENC_QueuePop(&dst, &e));
    EXPECT_EQ(e.inputId, 11);
    EXPECT_EQ(e.type, H264ENC_TYPE_P);
    EXPECT_EQ(e.moved, 1);
    EXPECT_EQ(e.control, 7u);
    // A full queue refuses, and indices wrap.
    H264ENC_QEntry x{};
    for (int k = 0; k < 3; k++) EXPECT_TRUE(H264ENC_QueuePush(&src, &x));
    EXPECT_FALSE(H264ENC_QueuePush(&src, &x));
    ASSERT_TRUE(H264ENC_QueuePop(&src, &e));
    EXPECT_EQ(e.inputId, 10);
}

} // namespace
