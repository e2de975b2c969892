// Instance creation, memory placement and deletion.
#include <map>
#include <random>

#include "fake_alg.h"

namespace {

using fake::rec;

// A heap table with a heap of its own for each internal space, small enough
// to run out, and the system heap for the external ones and the module.
struct SplitHeaps {
    // Indexed by heap number, in the order DARAM0, DARAM1, SARAM, SARAM1, DARAM2, SARAM2, IPROG.
    // No size may exceed the 16384 bytes of a row of mem.
    static constexpr size_t kSizes[DSKT2_HEAP_IPROG + 1] = {16384, 8192, 16384, 4096, 8192, 4096, 4096};
    // Static, so all objects of this type build their heaps over the same bytes; only the newest
    // one is usable.
    alignas(8) static inline uint8_t mem[DSKT2_HEAP_IPROG + 1][16384];
    Thalos_IHeap* table[DSKT2_NUM_HEAPS];
    // Maps each internal heap to its buffer as [base, end). The system heap is not entered, which
    // is how owner() tells the two apart.
    std::map<Thalos_IHeap*, std::pair<uintptr_t, uintptr_t>> buffers;

    // sizes: bytes of each internal space's heap (0: the table's default).
    explicit SplitHeaps(const std::vector<size_t>& sizes = {}) {
        for (int i = 0; i < DSKT2_NUM_HEAPS; i++) {
            if (i <= DSKT2_HEAP_IPROG) {
                // An entry that is 0 or past the end of sizes takes the default: {512, 512}
                // shrinks only the first two heaps.
                size_t n = i < (int)sizes.size() && sizes[i] ? sizes[i] : kSizes[i];
                table[i] = Thalos_HeapMemCreate(mem[i], n);
                buffers[table[i]] = {fake::u(mem[i]), fake::u(mem[i]) + n};
            } else {
                table[i] = OsalSupport_systemHeap();
            }
        }
        // Takes effect on construction, so the tests build this object before the module is
        // initialised or creates its first instance.
        _DSKT2_setHeapTableForTest(table);
    }
    // Gives {0, 0} for a heap without a buffer here, which check_placements takes as "do not check
    // the bounds".
    std::pair<uintptr_t, uintptr_t> owner(Thalos_IHeap* h) const {
        auto it = buffers.find(h);
        return it == buffers.end() ? std::pair<uintptr_t, uintptr_t>{0, 0} : it->second;
    }
    // One entry per table slot, in slot order, so two snapshots compare index by index. The system
    // heap appears once for each slot that uses it.
    std::vector<Thalos_HeapStats> all_stats() const {
        std::vector<Thalos_HeapStats> v;
        for (auto* h : table) v.push_back(fake::stats(h));
        return v;
    }
};

// Random algorithms in groups 0 to 19 and -1, created and freed in random
// order, under the configuration's heap table (one heap for every space)
// and under a table of separate, small internal heaps.
void placement_property(bool split, unsigned seed) {
    fake::on_board([&] {
        std::unique_ptr<SplitHeaps> heaps;
        // Built inside the body because on_board first puts the heap table back to the default,
        // which would undo an earlier installation.
        if (split) heaps = std::make_unique<SplitHeaps>();
        _DSKT2_init();   // the module's own tables stay for good
        Thalos_HeapStats sys0 = fake::stats(OsalSupport_systemHeap());
        std::vector<Thalos_HeapStats> split0;
        if (heaps) split0 = heaps->all_stats();

        std::mt19937 rng(seed);
        // Gives 0 to n - 1. With a fixed seed the whole run repeats exactly, so a failing step
        // number can be reproduced.
        auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
        static const IALG_MemSpace kSpaces[] = {IALG_DARAM0, IALG_DARAM1, IALG_SARAM, IALG_SARAM1,
                                                IALG_DARAM2, IALG_SARAM2, IALG_ESDATA, IALG_EXTERNAL};
        static const uint32_t kAligns[] = {0, 1, 4, 8, 16, 32, 64, 128, 256};
        static const int32_t kGroups[] = {-1, 0, 1, 2, 7, 19};
        IALG_Fxns f = fake::fxns();
        std::vector<std::unique_ptr<fake::AlgDesc>> descs;
        std::vector<fake::Live> live;
        auto owner = [&](Thalos_IHeap* h) {
            return heaps ? heaps->owner(h) : std::pair<uintptr_t, uintptr_t>{0, 0};
        };
        for (int step = 0; step < 120; step++) {
            // Creates when nothing is live, and otherwise in six of ten steps while fewer than ten
            // instances exist; with ten live it always frees.
            if (live.empty() || (live.size() < 10 && pick(10) < 6)) {
                // On the heap because algInit stores the description's address in the instance
                // object; growing descs moves the pointers but not the descriptions.
                auto s = std::make_unique<fake::AlgDesc>();
                s->recs.push_back(fake::obj_rec());
                int n = pick(8);
                for (int i = 0; i < n; i++) {
                    bool scratch = pick(2) == 0;
                    // One record in ten has 20000 to 69999 bytes, more than the largest split heap
                    // (16384), so it cannot be placed in an internal one. The others have 1 to
                    // 3000.
                    uint32_t size = pick(10) == 0 ? 20000 + (uint32_t)pick(50000) : 1 + (uint32_t)pick(3000);
                    // Program memory is asked for only as persistent: with separate heaps a
                    // scratch record there makes the creation fail, and each creation in this loop
                    // has to succeed.
                    IALG_MemSpace space = pick(12) == 0 && !scratch ? (IALG_MemSpace)IALG_IPROG : kSpaces[pick(8)];
                    s->recs.push_back(rec(size, kAligns[pick(9)], space, scratch ? IALG_SCRATCH : IALG_PERSIST));
                }
                // Two thirds of the picks come from six values, so that instances often meet in
                // one group and share its area; -1 is no scratch group.
                int32_t g = pick(3) == 0 ? pick(20) : kGroups[pick(6)];
                IALG_Handle alg = fake::create(g, *s, &f);
                ASSERT_NE(alg, nullptr) << "step " << step;
                // algInit leaves the first scratch record out of this check. Later ones in a
                // reused area still read as zero because no description here sets scratchMark, so
                // nothing writes to an area.
                EXPECT_TRUE(s->zeroed);
                live.push_back({alg, g, s->recs});
                descs.push_back(std::move(s));
            } else {
                size_t k = (size_t)pick((int)live.size());
                EXPECT_TRUE(DSKT2_freeAlg(live[k].group, live[k].alg));
                live.erase(live.begin() + (long)k);
            }
            fake::check_placements(live, owner);
            // A failed ASSERT inside check_placements returns only from that function; this stops
            // the run at the first bad step instead of repeating the failure in later ones.
            if (::testing::Test::HasFailure()) return;
        }
        for (auto& l : live) EXPECT_TRUE(DSKT2_freeAlg(l.group, l.alg));
        EXPECT_TRUE(fake::no_area_left());
        // same() compares the total and the largest free block, so it notices a heap left
        // fragmented as well as lost bytes.
        EXPECT_TRUE(fake::same(fake::stats(OsalSupport_systemHeap()), sys0));
        if (heaps) {
            auto now = heaps->all_stats();
            for (size_t i = 0; i < now.size(); i++) {
                EXPECT_TRUE(fake::same(now[i], split0[i])) << "heap " << i;
            }
        }
    });
}

TEST(Dskt2Placement, RandomAlgorithmsInTheSystemHeap) { placement_property(false, 1); }
TEST(Dskt2Placement, RandomAlgorithmsInSeparateHeaps) { placement_property(true, 2); }

TEST(Dskt2Placement, WithoutNumAllocTheAlgorithmGetsFourRecords) {
    fake::on_board([] {
        // Passing false leaves algNumAlloc null, so the manager has to choose the size of the
        // record array itself.
        IALG_Fxns f = fake::fxns(false);
        fake::AlgDesc s;
        s.recs = {fake::obj_rec(), rec(100, 4, IALG_DARAM0, IALG_PERSIST), rec(8, 0, IALG_SARAM, IALG_PERSIST),
                  rec(300, 16, IALG_EXTERNAL, IALG_PERSIST)};
        IALG_Handle alg = fake::create(-1, s, &f);
        ASSERT_NE(alg, nullptr);
        EXPECT_EQ(DSKT2_getNumMemRecs(alg), 4);
        EXPECT_TRUE(DSKT2_freeAlg(-1, alg));

        // An algorithm that claims more records than the array it was given
        // is refused, and nothing is left behind.
        Thalos_HeapStats st0 = fake::stats(OsalSupport_systemHeap());
        // Only the returned count is raised to 5; algAlloc still writes the four records of s.recs
        // and stays inside the array.
        s.reportRecs = 5;
        EXPECT_EQ(fake::create(-1, s, &f), nullptr);
        // A count of 0 is refused as well, since not even the record of the instance object would
        // exist.
        s.reportRecs = 0;
        EXPECT_EQ(fake::create(-1, s, &f), nullptr);
        EXPECT_TRUE(fake::same(fake::stats(OsalSupport_systemHeap()), st0));
    });
}

TEST(Dskt2Placement, SingleHeapPlacesEverythingAsExternal) {
    fake::on_board([] {
        // Separate heaps make the outcome telling: without the single-heap attribute the DARAM0
        // and SARAM records would have internal heaps with room.
        SplitHeaps heaps;
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc s;
        s.recs = {fake::obj_rec(), rec(100, 4, IALG_DARAM0, IALG_SCRATCH), rec(64, 8, IALG_SARAM, IALG_PERSIST)};
        DSKT2_AlgAttrs single = {nullptr, 1};
        IALG_Handle alg = fake::create(3, s, &f, &single);
        ASSERT_NE(alg, nullptr);
        IALG_MemRec got[3];
        ASSERT_EQ(DSKT2_getMemRecs(alg, got, 3), 3);
        // The rewriting covers record 0 too, which asked for IALG_EXTERNAL and reads back as
        // IALG_ESDATA.
        for (const auto& r : got) {
            EXPECT_EQ(r.space, IALG_ESDATA);
            EXPECT_EQ(r.attrs, IALG_PERSIST);
        }
        EXPECT_FALSE(fake::in_area(3, got[1].base));
        // Checked while the instance is live: its scratch record became private, so group 3 has no
        // area even though a valid group was given.
        EXPECT_TRUE(fake::no_area_left());
        EXPECT_TRUE(DSKT2_freeAlg(3, alg));
    });
}

// Where a record lands when heaps run out.
TEST(Dskt2Placement, ExhaustedHeapsFallBackInOrder) {
    struct Case {
        const char* what;
        std::vector<size_t> sizes;   // DARAM0, DARAM1, SARAM, SARAM1, DARAM2, SARAM2, IPROG
        IALG_MemSpace asked;
        IALG_MemAttrs attrs;
        int32_t group;
        IALG_MemSpace expected;
    };
    // The record needs 2000 bytes, so a heap of 512 counts as full and 0 keeps the default size.
    // With {512, 512, 0, 512, 512} a SARAM1 request fails in its own space and in the three DARAM
    // heaps, then lands in SARAM. In the SARAM2 case SARAM1 still has 4096 bytes but is passed
    // over: it is used only when asked for.
    const Case cases[] = {
        {"own space", {}, IALG_DARAM0, IALG_PERSIST, -1, IALG_DARAM0},
        {"DARAM0 full: DARAM1", {512}, IALG_DARAM0, IALG_PERSIST, -1, IALG_DARAM1},
        {"DARAM0, DARAM1 full: DARAM2", {512, 512}, IALG_DARAM0, IALG_PERSIST, -1, IALG_DARAM2},
        {"DARAM full: SARAM", {512, 512, 0, 512, 512}, IALG_SARAM1, IALG_PERSIST, -1, IALG_SARAM},
        {"SARAM1 skipped: SARAM2", {512, 512, 512, 0, 512}, IALG_DARAM0, IALG_PERSIST, -1, IALG_SARAM2},
        {"all internal full: external", {512, 512, 512, 512, 512, 512}, IALG_DARAM0, IALG_PERSIST, -1, IALG_ESDATA},
        {"scratch of a space with a heap of its own: own space", {}, IALG_DARAM1, IALG_SCRATCH, 4, IALG_DARAM1},
        {"scratch, all internal full: external", {512, 512, 512, 512, 512, 512}, IALG_SARAM1, IALG_SCRATCH, 4,
         IALG_ESDATA},
    };
    // One board; the module starts afresh over new heaps for each case.
    fake::on_board([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The new heaps reuse the static buffers of the previous case, so the module must drop
            // its state before they are built.
            DSKT2_reset();
            SplitHeaps heaps(c.sizes);
            IALG_Fxns f = fake::fxns();
            fake::AlgDesc s;
            s.recs = {fake::obj_rec(), rec(2000, 8, c.asked, c.attrs)};
            IALG_Handle alg = fake::create(c.group, s, &f);
            ASSERT_NE(alg, nullptr);
            IALG_MemRec got[2];
            ASSERT_EQ(DSKT2_getMemRecs(alg, got, 2), 2);
            // A scratch record of a space of its own heap takes its own
            // space first (the area is of the DARAM0 and SARAM heaps).
            if (c.attrs == IALG_SCRATCH && !fake::in_area(c.group, got[1].base)) {
                EXPECT_EQ(got[1].attrs, IALG_PERSIST);
            }
            // Compared by name so that a failure prints readable spaces instead of numbers.
            EXPECT_STREQ(_DSKT2_spaceName(got[1].space), _DSKT2_spaceName(c.expected));
            auto buf = heaps.owner(_DSKT2_heapOf(got[1].space));
            // The external cases land in the system heap, which has no buffer in the map, so there
            // are no bounds to compare.
            if (buf.first != 0) {
                EXPECT_TRUE(fake::u(got[1].base) >= buf.first && fake::u(got[1].base) < buf.second);
            }
            EXPECT_TRUE(DSKT2_freeAlg(c.group, alg));
        }
    });
}

TEST(Dskt2Placement, UnplacedProgramScratchFailsTheCreation) {
    fake::on_board([] {
        SplitHeaps heaps;   // IPROG has a heap of its own: no candidate of the area
        _DSKT2_init();
        Thalos_HeapStats sys0 = fake::stats(OsalSupport_systemHeap());
        // Taken after the heaps exist and the module is initialised, so any difference comes from
        // the failed creation alone.
        auto split0 = heaps.all_stats();
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc s;
        // The DARAM0 record can be placed and the IPROG one cannot, so the failure may have to
        // undo work already done for the first.
        s.recs = {fake::obj_rec(), rec(100, 4, IALG_DARAM0, IALG_SCRATCH), rec(64, 4, IALG_IPROG, IALG_SCRATCH)};
        EXPECT_EQ(fake::create(2, s, &f), nullptr);
        EXPECT_TRUE(fake::no_area_left());
        EXPECT_TRUE(fake::same(fake::stats(OsalSupport_systemHeap()), sys0));
        auto now = heaps.all_stats();
        for (size_t i = 0; i < now.size(); i++) EXPECT_TRUE(fake::same(now[i], split0[i])) << "heap " << i;
    });
}

TEST(Dskt2Placement, ScratchOfAnotherSpaceOnTheSameHeapIsShared) {
    fake::on_board([] {
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc s;
        // The default table puts all spaces on one heap, so a DARAM1 record can go into the area
        // that a DARAM0 request would use. With separate heaps the same request gets DARAM1 memory
        // of its own.
        s.recs = {fake::obj_rec(), rec(256, 8, IALG_DARAM1, IALG_SCRATCH)};
        IALG_Handle alg = fake::create(6, s, &f);
        ASSERT_NE(alg, nullptr);
        IALG_MemRec got[2];
        DSKT2_getMemRecs(alg, got, 2);
        EXPECT_TRUE(fake::in_area(6, got[1].base));
        EXPECT_EQ(got[1].attrs, IALG_SCRATCH);
        // The record keeps the space it asked for; sharing the area does not rewrite it to DARAM0.
        EXPECT_EQ(got[1].space, IALG_DARAM1);
        EXPECT_TRUE(DSKT2_freeAlg(6, alg));
        EXPECT_TRUE(fake::no_area_left());
    });
}

TEST(Dskt2Placement, FailedInitGivesEverythingBack) {
    fake::on_board([] {
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc ok;
        ok.recs = {fake::obj_rec(), rec(128, 8, IALG_DARAM0, IALG_SCRATCH)};
        IALG_Handle first = fake::create(1, ok, &f);   // initialises the module
        ASSERT_NE(first, nullptr);
        Thalos_HeapStats st0 = fake::stats(OsalSupport_systemHeap());
        uint32_t wbinv0 = Thalos_CacheWriteBackInvalidateCount();
        fake::AlgDesc bad;
        // algInit still runs through all its records and reports the failure only at the end, so
        // the memory is already handed out when the creation has to be undone.
        bad.initStatus = IALG_EFAIL;
        bad.recs = {fake::obj_rec(), rec(1000, 16, IALG_SARAM, IALG_PERSIST), rec(64, 8, IALG_DARAM0, IALG_SCRATCH)};
        EXPECT_EQ(fake::create(1, bad, &f), nullptr);
        // Every block handed to algInit was written back and invalidated.
        EXPECT_GE(Thalos_CacheWriteBackInvalidateCount() - wbinv0, 2u);
        EXPECT_TRUE(fake::same(fake::stats(OsalSupport_systemHeap()), st0));
        EXPECT_NE(fake::area(1).first, 0u) << "the first instance's area stays";
        // Also proves that the failed creation returned its share of the group: one share too many
        // would keep the area alive after this free.
        EXPECT_TRUE(DSKT2_freeAlg(1, first));
        EXPECT_FALSE(DSKT2_freeAlg(1, first)) << "an instance it no longer knows";
        EXPECT_TRUE(fake::no_area_left());
    });
}

TEST(Dskt2Placement, FreeingTheLastActiveInstanceCallsNothing) {
    fake::on_board([] {
        IALG_Fxns f = fake::fxns();
        fake::AlgDesc s;
        s.recs = {fake::obj_rec(), rec(64, 8, IALG_DARAM0, IALG_SCRATCH)};
        IALG_Handle alg = fake::create(0, s, &f);
        ASSERT_NE(alg, nullptr);
        DSKT2_activateAlg(0, alg);
        // Does not call algDeactivate at once, as the log checked below holds only the activation.
        DSKT2_deactivateAlg(0, alg);
        EXPECT_TRUE(DSKT2_freeAlg(0, alg));
        // The freed instance must no longer be remembered as active, or this would call into
        // memory that has been given back.
        EXPECT_EQ(DSKT2_deactivateAll(), 0);
        EXPECT_EQ(fake::log(), std::vector<std::string>{"act A"});
    });
}

TEST(Dskt2Placement, PersistentAllocationAndRecordCopies) {
    fake::on_board([] {
        // The second record is scratch, which makes the request for both fail as a whole; the
        // first base must then be null too, not a block nobody owns.
        IALG_MemRec recs[2] = {rec(100, 4, IALG_EXTERNAL, IALG_PERSIST), rec(50, 0, IALG_EXTERNAL, IALG_SCRATCH)};
        // Before any creation, the module sets itself up for the resource manager.
        EXPECT_FALSE(DSKT2_allocPersistent(recs, 2));
        EXPECT_EQ(recs[0].base, nullptr);
        EXPECT_EQ(recs[1].base, nullptr);
        ASSERT_TRUE(DSKT2_allocPersistent(recs, 1));
        EXPECT_NE(recs[0].base, nullptr);
        DSKT2_freePersistent(recs, 1);
        // Taken after a first allocation and release, so that what the module keeps from setting
        // itself up is not counted.
        Thalos_HeapStats st0 = fake::stats(OsalSupport_systemHeap());
        ASSERT_TRUE(DSKT2_allocPersistent(recs, 1));
        EXPECT_EQ(fake::u(recs[0].base) % 4, 0u);
        DSKT2_freePersistent(recs, 1);
        EXPECT_TRUE(fake::same(fake::stats(OsalSupport_systemHeap()), st0));

        IALG_Fxns f = fake::fxns();
        fake::AlgDesc s;
        s.recs = {fake::obj_rec(), rec(10, 0, IALG_SARAM, IALG_PERSIST), rec(20, 0, IALG_SARAM, IALG_PERSIST)};
        IALG_Handle alg = fake::create(-1, s, &f);
        ASSERT_NE(alg, nullptr);
        // Zeroed so that an untouched slot can be recognised by size 0.
        IALG_MemRec got[3] = {};
        // The instance has three records but only two slots are offered; the result is the number
        // copied, not the number that exist.
        EXPECT_EQ(DSKT2_getMemRecs(alg, got, 2), 2);
        EXPECT_EQ(got[1].size, 10u);
        EXPECT_EQ(got[2].size, 0u) << "nothing beyond the slots given";
        // The address of a local array is no known instance; the call answers 0 instead of reading
        // it as one.
        EXPECT_EQ(DSKT2_getMemRecs(reinterpret_cast<IALG_Handle>(got), got, 2), 0);
        EXPECT_TRUE(DSKT2_freeAlg(-1, alg));
    });
}

} // namespace
