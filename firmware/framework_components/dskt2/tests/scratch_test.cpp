// Shared scratch areas of scratch groups and the order search.
#include <set>

#include "fake_alg.h"

namespace {

using fake::rec;

// Returns copies sized by the instance's own record count, so index 0 is the instance object and
// the records a test asked for start at 1.
std::vector<IALG_MemRec> got_recs(IALG_Handle alg) {
    std::vector<IALG_MemRec> v((size_t)DSKT2_getNumMemRecs(alg));
    DSKT2_getMemRecs(alg, v.data(), (int32_t)v.size());
    return v;
}

TEST(Dskt2Scratch, AreaIsSizedForTheRequestAndHoldsIt) {
    fake::on_board([] {
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc s;
        s.recs = {fake::obj_rec(), rec(100, 4, IALG_DARAM0, IALG_SCRATCH), rec(64, 64, IALG_DARAM0, IALG_SCRATCH)};
        IALG_Handle alg = fake::create(0, s, &f);
        ASSERT_NE(alg, nullptr);
        // Each record counts with its size plus its alignment: 100 + 4 and 64 + 64 give 104 + 128
        // = 232. The allowance leaves room for padding.
        EXPECT_EQ(_DSKT2_scratchDescTbl[0][0].size, 232u);
        auto r = got_recs(alg);
        for (int i : {1, 2}) {
            auto a = fake::area_of(0, r[i].base);
            ASSERT_NE(a.first, 0u) << i;
            EXPECT_LE(fake::u(r[i].base) + r[i].size, a.second);
            EXPECT_EQ(r[i].attrs, IALG_SCRATCH);
        }
        EXPECT_EQ(fake::u(r[2].base) % 64, 0u);
        EXPECT_TRUE(DSKT2_freeAlg(0, alg));
        EXPECT_TRUE(fake::no_area_left());
    });
}

TEST(Dskt2Scratch, NeedsAboveTheLimitArePartlyPrivate) {
    fake::on_board([] {
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc s;
        // The need is 2 * (40000 + 8) = 80016 bytes, above the limit of 65535. The capped area has
        // room for one record of 40000 but not for both.
        s.recs = {fake::obj_rec(), rec(40000, 8, IALG_DARAM0, IALG_SCRATCH), rec(40000, 8, IALG_DARAM0, IALG_SCRATCH)};
        IALG_Handle alg = fake::create(9, s, &f);
        ASSERT_NE(alg, nullptr);
        EXPECT_EQ(_DSKT2_scratchDescTbl[0][9].size, 65535u);
        auto r = got_recs(alg);
        int shared = fake::in_area(9, r[1].base) + fake::in_area(9, r[2].base);
        EXPECT_EQ(shared, 1);
        // The test does not fix which of the two records is shared, so the private one is found as
        // the other of the pair.
        int priv = fake::in_area(9, r[1].base) ? 2 : 1;
        EXPECT_EQ(r[priv].attrs, IALG_PERSIST);
        EXPECT_TRUE(DSKT2_freeAlg(9, alg));
        EXPECT_TRUE(fake::no_area_left());
    });
}

// The search may place only an external scratch record (a candidate, since
// its heap is the area's), which then gets private memory anyway, while the
// internal one is too large for the area: the area holds no record and is
// given back at once.
TEST(Dskt2Scratch, AnAreaThatHoldsNoRecordIsGivenBack) {
    fake::on_board([] {
        _DSKT2_init();
        Thalos_HeapStats st0 = fake::stats(OsalSupport_systemHeap());
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc s;
        // 70000 bytes exceed the 65535 an area can have, so the internal record can never be
        // placed in it.
        s.recs = {fake::obj_rec(), rec(70000, 8, IALG_DARAM0, IALG_SCRATCH), rec(100, 8, IALG_ESDATA, IALG_SCRATCH)};
        IALG_Handle alg = fake::create(8, s, &f);
        ASSERT_NE(alg, nullptr);
        auto r = got_recs(alg);
        EXPECT_EQ(r[1].attrs, IALG_PERSIST);
        EXPECT_EQ(r[2].attrs, IALG_PERSIST);
        // Checked before the free: the area has to go during the creation, not with the instance.
        EXPECT_TRUE(fake::no_area_left());
        EXPECT_TRUE(DSKT2_freeAlg(8, alg));
        EXPECT_TRUE(fake::same(fake::stats(OsalSupport_systemHeap()), st0));
    });
}

// An eighth scratch record is no candidate of the search: it is appended
// behind the seven when it fits, else placed privately.
TEST(Dskt2Scratch, EighthRecordIsAppendedWhenItFits) {
    struct Case {
        uint32_t align;
        bool fits;
    };
    // The area is sized for the seven candidates only. With alignment 4 it has 7 * (16 + 4) = 140
    // bytes, of which 112 are used, and the remaining 28 hold the eighth. With alignment 0 it has
    // exactly 112 and nothing remains.
    for (Case c : {Case{4, true}, Case{0, false}}) {
        SCOPED_TRACE(c.align);
        fake::on_board([&] {
            IALG_Fxns f = fake::fxns();
            fake::AlgDesc s;
            s.recs.push_back(fake::obj_rec());
            for (int i = 0; i < 8; i++) s.recs.push_back(rec(16, c.align, IALG_DARAM0, IALG_SCRATCH));
            IALG_Handle alg = fake::create(4, s, &f);
            ASSERT_NE(alg, nullptr);
            auto r = got_recs(alg);
            for (int i = 1; i <= 7; i++) EXPECT_TRUE(fake::in_area(4, r[i].base)) << i;
            EXPECT_EQ(fake::in_area(4, r[8].base), c.fits);
            EXPECT_EQ(r[8].attrs, c.fits ? IALG_SCRATCH : IALG_PERSIST);
            EXPECT_TRUE(DSKT2_freeAlg(4, alg));
        });
    }
}

TEST(Dskt2Scratch, InstancesOverlayTheAreaWhichIsClearedOnceAndFreedWithTheLast) {
    fake::on_board([] {
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc a, b, c;
        a.name = "A";
        // algInit fills its whole first scratch record with this byte, after noting in scratchSeen
        // what was there, so the next instance of the group can see what was left behind.
        a.scratchMark = 0xAB;
        a.recs = {fake::obj_rec(), rec(200, 8, IALG_DARAM0, IALG_SCRATCH), rec(32, 8, IALG_EXTERNAL, IALG_PERSIST)};
        b.name = "B";
        // 120 bytes fit in the 200 + 8 = 208 that the first instance opened, so no larger area is
        // needed.
        b.recs = {fake::obj_rec(), rec(120, 8, IALG_DARAM0, IALG_SCRATCH), rec(32, 8, IALG_SARAM, IALG_PERSIST)};
        IALG_Handle ia = fake::create(2, a, &f);
        ASSERT_NE(ia, nullptr);
        EXPECT_EQ(a.scratchSeen, 0) << "a new area is zero-filled";
        uintptr_t base = fake::area(2).first;
        IALG_Handle ib = fake::create(2, b, &f);
        ASSERT_NE(ib, nullptr);
        EXPECT_EQ(fake::area(2).first, base) << "the area stays";
        EXPECT_EQ(fake::u(got_recs(ia)[1].base), base);
        EXPECT_EQ(fake::u(got_recs(ib)[1].base), base) << "the second instance starts again from the base";
        EXPECT_EQ(b.scratchSeen, 0xAB) << "what the first left in the area is not cleared";
        EXPECT_TRUE(b.zeroed) << "private memory is";
        EXPECT_EQ(_DSKT2_scratchShareRefCount[2], 2);

        EXPECT_TRUE(DSKT2_freeAlg(2, ia));
        // One share is left, so the area must stay at the same address while the second instance
        // still uses it.
        EXPECT_EQ(fake::area(2).first, base);
        EXPECT_TRUE(DSKT2_freeAlg(2, ib));
        EXPECT_TRUE(fake::no_area_left());

        // The next creation sizes a new area for its own needs.
        c.recs = {fake::obj_rec(), rec(1000, 8, IALG_DARAM0, IALG_SCRATCH)};
        IALG_Handle ic = fake::create(2, c, &f);
        ASSERT_NE(ic, nullptr);
        // 1000 + 8 = 1008, more than the 208 of the earlier area, which shows that no old size is
        // kept.
        EXPECT_EQ(_DSKT2_scratchDescTbl[0][2].size, 1008u);
        EXPECT_TRUE(DSKT2_freeAlg(2, ic));
    });
}

TEST(Dskt2Scratch, ExtraScratchTakingsAreCounted) {
    fake::on_board([] {
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc s;
        s.recs = {fake::obj_rec(), rec(100, 8, IALG_DARAM0, IALG_SCRATCH)};
        IALG_Handle alg = fake::create(5, s, &f);
        ASSERT_NE(alg, nullptr);
        // The area has 100 + 8 = 108 bytes and the instance uses the first 100, so 8 more bytes
        // with alignment 4 just fit at offset 100.
        IALG_MemRec extra[1] = {rec(8, 4, IALG_DARAM0, IALG_SCRATCH)};
        ASSERT_TRUE(DSKT2_allocScratch(alg, 5, extra, 1));
        EXPECT_GE(fake::u(extra[0].base), fake::u(got_recs(alg)[1].base) + 100) << "behind what the instance uses";
        // An extra taking counts like an instance. Without its own release the area would outlive
        // the instance.
        EXPECT_EQ(_DSKT2_scratchShareRefCount[5], 2);
        DSKT2_freeScratch(5, extra[0].base, 0);
        EXPECT_EQ(_DSKT2_scratchShareRefCount[5], 2) << "size 0 does nothing";
        DSKT2_freeScratch(5, extra[0].base, 8);
        EXPECT_EQ(_DSKT2_scratchShareRefCount[5], 1);
        EXPECT_TRUE(DSKT2_freeAlg(5, alg));
        EXPECT_TRUE(fake::no_area_left());
    });
}

// Runs the generator until it returns null. Each order is copied at once, so the result does not
// depend on what the pointer shows after the next call.
std::vector<std::vector<int32_t>> all_orders(int32_t n) {
    DSKT2_OrderGen g;
    _DSKT2_orderInit(&g, n);
    std::vector<std::vector<int32_t>> v;
    for (const int32_t* o = _DSKT2_orderNext(&g); o; o = _DSKT2_orderNext(&g)) v.emplace_back(o, o + n);
    return v;
}

TEST(Dskt2Scratch, OrderGeneratorGivesEveryOrderOnce) {
    // The exact sequence matters, not just the set, because the search takes the first order that
    // fits without loss. Each order swaps two neighbours of the one before.
    std::vector<std::vector<int32_t>> three = {{0, 1, 2}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}, {2, 0, 1}, {0, 2, 1}};
    EXPECT_EQ(all_orders(3), three);
    auto seven = all_orders(7);
    std::set<std::vector<int32_t>> distinct(seven.begin(), seven.end());
    // 7! = 5040; seven is the largest number of candidates the search handles. The equal size of
    // the set rules out repeats.
    EXPECT_EQ(seven.size(), 5040u);
    EXPECT_EQ(distinct.size(), 5040u);
    for (const auto& o : distinct) EXPECT_TRUE(std::is_permutation(o.begin(), o.end(), seven[0].begin()));
    EXPECT_EQ(all_orders(1).size(), 1u);
}

// Candidates A (4 bytes, alignment 4) and B, C (8 bytes, alignment 8): the
// first order without alignment loss in the generator's sequence is
// (B, C, A); the area holds them in that order, 20 bytes in all.
TEST(Dskt2Scratch, SearchTakesTheFirstOrderWithoutLoss) {
    alignas(8) static uint8_t mem[64];
    DSKT2_ScratchBufferDesc d = {sizeof mem, 0, mem, mem};
    IALG_MemRec recs[3] = {rec(4, 4, IALG_DARAM0, IALG_SCRATCH), rec(8, 8, IALG_DARAM0, IALG_SCRATCH),
                           rec(8, 8, IALG_DARAM0, IALG_SCRATCH)};
    // Indices into recs, not records: the search permutes these and writes the bases into recs
    // itself.
    int32_t cand[3] = {0, 1, 2};
    // The last argument is the need without padding, 4 + 8 + 8 = 20. (A, B, C) and (B, A, C) both
    // end at 24, because an 8-byte record has to skip 4 bytes after A. (B, C, A), third in the
    // sequence, ends at 20.
    EXPECT_EQ(_DSKT2_placeCandidates(&d, recs, cand, 3, 20), 3);
    EXPECT_EQ(recs[1].base, mem + 0);
    EXPECT_EQ(recs[2].base, mem + 8);
    EXPECT_EQ(recs[0].base, mem + 16);
    // The free position moves behind the last record, where a later request would continue.
    EXPECT_EQ(d.next, mem + 20);
}

} // namespace
