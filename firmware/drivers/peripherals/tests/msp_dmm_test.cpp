// "MSP.DMM" on the board's memory-manager model: opens and their limits,
// block placement and ids, page-mode blocks, lookups, view addresses, a
// property test of random allocations, the last close, and the register
// configuration interface.
#include "msp_dmm.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

#include "fake_platform.h"
#include "vkmm_osal.h"

namespace {

// A copy of one allocated area, with its corners as inclusive slot numbers: first column, first
// row, last column, last row. A single slot at column 1, row 3 is therefore 1, 3, 1, 3, and the
// slot count is (c1 - c0 + 1) * (r1 - r0 + 1).
struct Piece {
    uint32_t pageMode;
    uint8_t c0, r0, c1, r1;
    std::vector<uint32_t> pages;
};

// Takes a snapshot of the live areas through the provider's visitor. The callback is a lambda
// without captures so that it converts to a plain function pointer, which is why the vector
// travels through the void* argument. The page list is copied, so a snapshot stays readable after
// its blocks are freed, and a null list becomes an empty vector.
std::vector<Piece> pieces() {
    std::vector<Piece> out;
    MSP_DMM_visitAreasForTest_P(
        [](void* arg, uint32_t pageMode, const uint8_t rect[4], const uint32_t* pages, uint32_t count) {
            static_cast<std::vector<Piece>*>(arg)->push_back(
                Piece{pageMode, rect[0], rect[1], rect[2], rect[3],
                      pages ? std::vector<uint32_t>(pages, pages + count) : std::vector<uint32_t>{}});
        },
        &out);
    return out;
}

// Value-initialised, so the strip, mirror, transpose and base flags start at 0. For page mode the
// width is a size in bytes and the tests pass 0 as the height; for the other modes both are in
// elements.
MSP_DMM_CTRL_TYPE req(uint32_t w, uint32_t h, uint8_t mode) {
    MSP_DMM_CTRL_TYPE r{};
    r.width = w;
    r.height = h;
    r.mode = mode;
    return r;
}

class Dmm : public ::testing::Test {
protected:
    sim::DmmModel& model() { return b.h.board.peripherals().dmm; }
    // Runs fn with a handle opened on a container of w x h slots.
    void with_open(int32_t w, int32_t h, int32_t boundary, const std::function<void(MSP_HANDLE)>& fn) {
        // An ASSERT inside fn returns from fn alone, so the close and the deInit after it still
        // run and the container does not stay open for the next test.
        b.run([&] {
            MSP_DMM_resetForTest_P();
            MSP_HANDLE hd = nullptr;
            ASSERT_EQ(MSP_init(&hd, "MSP.DMM", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
            EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(hd)->nRegistryIndex, 4u);
            // The boundary splits the container: rows below it take the 8, 16 and 32-bit blocks,
            // and rows from it up to h take the page-mode blocks.
            MSP_DMM_OPEN_TYPE o{w, h, boundary};
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(hd)->open(hd, &o), MSP_ERROR_NONE);
            fn(hd);
            static_cast<MSP_COMPONENT_TYPE*>(hd)->close(hd);
            EXPECT_EQ(MSP_deInit(hd), MSP_ERROR_NONE);
        });
    }
    i2c_test::FwBoard b;
};

TEST_F(Dmm, OpenLimitsAndReferenceCount) {
    std::vector<uint32_t> r;
    b.run([&] {
        MSP_DMM_resetForTest_P();
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.DMM", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        // Each of the first two is one past a limit: 257 columns against 256, and 129 rows against
        // 128. The last one sits exactly on both limits and passes.
        MSP_DMM_OPEN_TYPE wide{257, 128, 96}, tall{256, 129, 96}, ok{4, 4, 2}, other{256, 128, 1};
        r.push_back(c->open(h, &wide));
        r.push_back(c->open(h, &tall));
        r.push_back(c->open(h, &ok));
        r.push_back(c->open(h, &wide));    // later opens still check the limits
        r.push_back(c->open(h, &other));   // and otherwise only count
        // An 8-bit slot is 64 x 64 elements, so this request fills one whole row of the 4 x 4
        // container. With the boundary at 2 there are two such rows, enough for the two
        // allocations made here.
        MSP_DMM_CTRL_TYPE big = req(64 * 4, 64, DMM_MODE_8BIT);   // the first open's four columns
        r.push_back(MSP_control(h, MSP_DMM_ALLOCATE, &big));
        r.push_back(c->close(h));
        r.push_back(MSP_control(h, MSP_DMM_ALLOCATE, &big));      // still open once: the row below
        r.push_back(c->close(h));
        // Two opens succeeded and two closes have used them up, so this one gives 2. Had the
        // refused opens been counted, it would still have found a count to take down.
        r.push_back(c->close(h));                                   // count already 0
        r.push_back(c->open(h, nullptr));
        r.push_back(MSP_control(h, 5, &big));
        EXPECT_EQ(MSP_deInit(h), MSP_ERROR_NONE);
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{2, 2, 0, 2, 0, 0, 0, 0, 0, 2, 514, 2})) << b.console();
}

// A 2 x 4 container with its boundary at row 2: three 8-bit blocks of one
// slot fill (0,0), (1,0) and (0,1); a 16-bit block of one slot then lands
// at (1,1), the exact fit left.
TEST_F(Dmm, PlacementIdsAndRefusals) {
    std::vector<uint32_t> ids, st;
    std::vector<Piece> before, after;
    with_open(2, 4, 2, [&](MSP_HANDLE h) {
        // An id is 0x60000000 with the mode from bit 27, the first row from bit 20 and the first
        // column from bit 6. The three blocks thus give 0x60000000, 0x60000040 for column 1 and
        // 0x60100000 for row 1.
        for (int i = 0; i < 3; ++i) {
            MSP_DMM_CTRL_TYPE r = req(64, 64, DMM_MODE_8BIT);
            st.push_back(MSP_control(h, MSP_DMM_ALLOCATE, &r));
            ids.push_back(r.blockId);
        }
        // A 16-bit slot is 64 x 32 elements, so this is one slot again. Mode 1 adds 0x08000000,
        // and row 1 with column 1 adds 0x100040, which makes 0x68100040.
        MSP_DMM_CTRL_TYPE r16 = req(64, 32, DMM_MODE_16BIT);
        st.push_back(MSP_control(h, MSP_DMM_ALLOCATE, &r16));
        ids.push_back(r16.blockId);
        // Both rows below the boundary are full by now. The request fails with id 0 although rows
        // 2 and 3 are empty, because those belong to page mode; the page request that follows
        // succeeds there.
        MSP_DMM_CTRL_TYPE full = req(64, 64, DMM_MODE_8BIT);       // no room left
        st.push_back(MSP_control(h, MSP_DMM_ALLOCATE, &full));
        ids.push_back(full.blockId);
        before = pieces();
        // Page mode: 4096 bytes is one page, at the last slot of the bottom row.
        MSP_DMM_CTRL_TYPE page = req(4096, 0, DMM_MODE_PAGE);
        st.push_back(MSP_control(h, MSP_DMM_ALLOCATE, &page));
        ids.push_back(page.blockId);
        after = pieces();
        MSP_DMM_CTRL_TYPE badMode = req(64, 64, 4);
        st.push_back(MSP_control(h, MSP_DMM_ALLOCATE, &badMode));
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 2, 0, 2})) << b.console();
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x60000000u, 0x60000040u, 0x60100000u, 0x68100040u, 0, 0x78300040u}));
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[4].pageMode, 1u);
    EXPECT_EQ((std::vector<int>{after[4].c0, after[4].r0, after[4].c1, after[4].r1}), (std::vector<int>{1, 3, 1, 3}));
    ASSERT_EQ(after[4].pages.size(), 1u);
    // Every piece went to engine 0 with its area and its page list.
    const auto prog = model().programmed();
    ASSERT_EQ(prog.size(), 5u);
    // The area word holds, from the low byte up, first column, first row, last column and last
    // row. The page block at column 1, row 3 therefore reads 0x03010301.
    EXPECT_EQ(prog[3].area, 0x01010101u) << "rows 1-1, columns 1-1";
    EXPECT_EQ(prog[4].area, 0x03010301u);
    EXPECT_NE(prog[4].pageList, 0u);
    EXPECT_EQ(after[4].pages[0] % 4096, 0u);
}

TEST_F(Dmm, RequestsLargerThanTheRegionFail) {
    std::vector<uint32_t> st;
    with_open(2, 4, 2, [&](MSP_HANDLE h) {
        MSP_DMM_CTRL_TYPE wide = req(129, 64, DMM_MODE_8BIT);   // three columns
        MSP_DMM_CTRL_TYPE tall = req(64, 129, DMM_MODE_8BIT);   // three rows, the boundary is at 2
        MSP_DMM_CTRL_TYPE pages = req(4 * 4096 + 1, 0, DMM_MODE_PAGE);  // five pages, four slots below
        MSP_DMM_CTRL_TYPE exact = req(4 * 4096, 0, DMM_MODE_PAGE);      // the four slots exactly
        // The exact fit comes last on purpose: it needs all four slots of rows 2 and 3, so it
        // would fail if the refused five-page request had kept any of them. Its id has mode 3 and
        // row 2, column 0: 0x78200000.
        for (MSP_DMM_CTRL_TYPE* r : {&wide, &tall, &pages, &exact}) st.push_back(MSP_control(h, MSP_DMM_ALLOCATE, r));
        st.push_back(exact.blockId);
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{2, 2, 2, 0, 0x78200000u})) << b.console();
}

// With bits 30 and 29 still set, a lookup matches the block's last column
// and row; the strip flag clears them first.
TEST_F(Dmm, FreeLooksUpByTheIdsMirrorBits) {
    std::vector<uint32_t> st;
    uint32_t freePages = 0;
    with_open(4, 4, 4, [&](MSP_HANDLE h) {
        MSP_DMM_CTRL_TYPE r = req(128, 128, DMM_MODE_8BIT);   // slots (0,0)-(1,1)
        ASSERT_EQ(MSP_control(h, MSP_DMM_ALLOCATE, &r), 0u);
        ASSERT_EQ(r.blockId, 0x60000000u);
        MSP_DMM_CTRL_TYPE f{};
        f.blockId = 0x60000000u;   // last column 0, row 0: nothing
        st.push_back(MSP_control(h, MSP_DMM_FREE, &f));
        // The block covers slots (0,0) to (1,1), so its far corner is row 1 (bit 20) and column 1
        // (bit 6). The id returned by the allocation names the near corner instead, which is why
        // the unstripped lookup just before finds nothing.
        f.blockId = 0x60000000u | 1u << 20 | 1u << 6;   // last column 1, row 1
        st.push_back(MSP_control(h, MSP_DMM_FREE, &f));
        st.push_back(uint32_t(pieces().size()));
        ASSERT_EQ(MSP_control(h, MSP_DMM_ALLOCATE, &r), 0u);
        // With strip set, the id goes back just as the allocation returned it. This is the form to
        // use for an ordinary free; the second attempt gives 2 because the block is no longer
        // there.
        f.blockId = r.blockId;
        f.strip = 1;
        st.push_back(MSP_control(h, MSP_DMM_FREE, &f));
        st.push_back(MSP_control(h, MSP_DMM_FREE, &f));   // gone
        freePages = MSP_DMM_freePagesForTest_P();
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{2, 0, 0, 0, 2})) << b.console();
    EXPECT_EQ(freePages, 5u);
}

// View addresses of the 8-bit block at slot column 1, row 0 (id
// 0x60000040), for a 64 x 32 picture: the view is 16384 x 8192 elements.
TEST_F(Dmm, ViewAddressesOfTheEightOrientations) {
    // One orientation and the address it must give: transpose, horizontal mirror, vertical mirror,
    // base flag, then picture width and height.
    struct Case {
        uint8_t t, h, v, base;
        uint32_t w, ht;
        uint32_t want;
    };
    // Untransposed, the offset is y * 16384 + x; transposed, it is x * 8192 + y. The block starts
    // at x = 64, y = 0. A horizontal mirror gives x = 16384 - 64 - 64 = 0x3F80, a vertical one y =
    // 8192 - 0 - 32 = 8160, or 0x7F80000 as an offset. Transposing swaps the picture's sides, so
    // the mirrored x becomes 16384 - 64 - 32. With the base flag the top bits are 0x60000000;
    // without it they carry transpose in bit 31, vertical in 30 and horizontal in 29.
    const Case cases[] = {
        {0, 0, 0, 1, 64, 32, 0x60000040u}, {0, 0, 0, 0, 64, 32, 0x00000040u},
        {0, 1, 0, 1, 64, 32, 0x60003F80u}, {0, 1, 0, 0, 64, 32, 0x20003F80u},
        {0, 0, 1, 1, 64, 32, 0x67F80040u}, {0, 0, 1, 0, 64, 32, 0x47F80040u},
        {0, 1, 1, 1, 64, 32, 0x67F83F80u}, {0, 1, 1, 0, 64, 32, 0x67F83F80u},
        {1, 0, 0, 1, 64, 32, 0x60080000u}, {1, 0, 0, 0, 64, 32, 0x80080000u},
        {1, 1, 0, 1, 64, 32, 0x67F40000u}, {1, 1, 0, 0, 64, 32, 0xA7F40000u},
        {1, 0, 1, 1, 64, 32, 0x60081FC0u}, {1, 0, 1, 0, 64, 32, 0xC0081FC0u},
        {1, 1, 1, 1, 64, 32, 0x67F41FC0u}, {1, 1, 1, 0, 64, 32, 0xE7F41FC0u},
        // No size: the mirror takes the block's far edge.
        {0, 0, 1, 1, 0, 0, 0x67F00040u},   {0, 1, 0, 1, 0, 32, 0x60003F80u},
    };
    std::vector<uint32_t> got, other;
    with_open(4, 4, 4, [&](MSP_HANDLE h) {
        // The first block only occupies column 0, so that the second lands on column 1 and its x
        // offset is not zero.
        MSP_DMM_CTRL_TYPE a = req(64, 64, DMM_MODE_8BIT), b2 = req(64, 64, DMM_MODE_8BIT);
        ASSERT_EQ(MSP_control(h, MSP_DMM_ALLOCATE, &a), 0u);
        ASSERT_EQ(MSP_control(h, MSP_DMM_ALLOCATE, &b2), 0u);
        ASSERT_EQ(b2.blockId, 0x60000040u);
        for (const Case& c : cases) {
            MSP_DMM_CTRL_TYPE r{};
            r.width = c.w;
            r.height = c.ht;
            r.mode = 4;   // the id's own mode
            r.blockId = b2.blockId;
            r.transpose = c.t;
            r.hMirror = c.h;
            r.vMirror = c.v;
            r.baseFlag = c.base;
            // The id still has bits 30 and 29 set, so without strip the lookup would go by the
            // block's last column and row.
            r.strip = 1;
            EXPECT_EQ(MSP_control(h, MSP_DMM_VIEW_ADDRESS, &r), 0u);
            got.push_back(r.blockId);
        }
        // The same block seen as 32-bit elements; an unknown block; mode 5.
        MSP_DMM_CTRL_TYPE r{};
        r.mode = DMM_MODE_32BIT;
        r.blockId = b2.blockId;
        r.strip = 1;
        r.baseFlag = 1;
        MSP_control(h, MSP_DMM_VIEW_ADDRESS, &r);
        other.push_back(r.blockId);
        // This id names column 2, where no block was placed. The failed lookup shows as address 0,
        // and so does the bad mode below.
        r.blockId = 0x60000080u;
        MSP_control(h, MSP_DMM_VIEW_ADDRESS, &r);
        other.push_back(r.blockId);
        r.blockId = b2.blockId;
        r.mode = 5;
        MSP_control(h, MSP_DMM_VIEW_ADDRESS, &r);
        other.push_back(r.blockId);
    });
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].want) << "case " << i << std::hex << " got 0x" << got[i];
    // 32-bit view: column 1 x 32 elements, shifted by 2.
    EXPECT_EQ(other, (std::vector<uint32_t>{0x70000000u | (32u << 2), 0, 0}));
}

// Random allocations and frees of 50 to 200 blocks: every piece stays in its
// region and apart from the others, each slot has a page of its own, and
// freeing everything leaves the pool at its five free pages.
TEST_F(Dmm, PropertyRandomAllocFree) {
    constexpr int W = 16, H = 16, B = 10;
    std::vector<std::string> faults;
    uint32_t finalFree = 0;
    uint32_t allocated = 0;
    with_open(W, H, B, [&](MSP_HANDLE h) {
        // The seed is fixed, so a failing run can be repeated with the same build.
        std::mt19937 rng(40);
        // The rounds share one container. Each ends with everything freed, so the next starts from
        // an empty map and a pool of five pages.
        for (int total : {50, 120, 200}) {
            std::vector<uint32_t> live;
            for (int op = 0; op < total; ++op) {
                // About one step in three frees a random live block, which leaves holes of many
                // shapes for later requests to fill.
                if (!live.empty() && rng() % 3 == 0) {
                    const size_t i = rng() % live.size();
                    MSP_DMM_CTRL_TYPE f{};
                    f.blockId = live[i];
                    f.strip = 1;
                    if (MSP_control(h, MSP_DMM_FREE, &f) != 0) faults.push_back("free of a live block failed");
                    live.erase(live.begin() + long(i));
                } else {
                    const uint8_t mode = uint8_t(rng() % 4);
                    // Page requests run from 1 byte to 5 pages. The others reach 150 x 100
                    // elements, which for 8-bit is 3 x 2 slots.
                    MSP_DMM_CTRL_TYPE r = mode == DMM_MODE_PAGE ? req(1 + rng() % (5 * 4096), 0, mode)
                                                                : req(1 + rng() % 150, 1 + rng() % 100, mode);
                    // A refusal is legal here, since the container can be full or too fragmented.
                    // What is checked is that a refused request leaves its id at 0, so a caller
                    // cannot mistake it for a block.
                    if (MSP_control(h, MSP_DMM_ALLOCATE, &r) == 0) {
                        live.push_back(r.blockId);
                        ++allocated;
                    } else if (r.blockId != 0) {
                        faults.push_back("a failed allocation returned an id");
                    }
                }
                // The invariants, over every piece.
                std::vector<int> owner(W * H, -1);
                // One set serves all pieces of this step, so a page is caught whether it appears
                // twice in one piece or in two different ones.
                std::set<uint32_t> pages;
                const auto ps = pieces();
                for (size_t k = 0; k < ps.size(); ++k) {
                    const Piece& p = ps[k];
                    // This result also guards the loop over the slots below: a piece outside the
                    // container would index past the owner table.
                    const bool inRegion = p.c1 < W && p.c0 <= p.c1 && p.r0 <= p.r1 &&
                                          (p.pageMode ? p.r0 >= B && p.r1 < H : p.r1 < B);
                    if (!inRegion) faults.push_back("a piece outside its region");
                    if (p.pages.size() != size_t(p.c1 - p.c0 + 1) * (p.r1 - p.r0 + 1))
                        faults.push_back("page count differs from the slot count");
                    for (uint32_t pg : p.pages)
                        if (pg == 0 || pg % 4096 || !pages.insert(pg).second) faults.push_back("a page shared or bad");
                    for (int y = p.r0; inRegion && y <= p.r1; ++y)
                        for (int x = p.c0; x <= p.c1; ++x) {
                            if (owner[y * W + x] >= 0) faults.push_back("two pieces on one slot");
                            owner[y * W + x] = int(k);
                        }
                }
                // Leaves the callback only; with_open still closes the handle. The final page
                // count then stays 0, so the check on it fails as well as the one on the faults.
                if (faults.size() > 5) return;
            }
            for (uint32_t id : live) {
                MSP_DMM_CTRL_TYPE f{};
                f.blockId = id;
                f.strip = 1;
                if (MSP_control(h, MSP_DMM_FREE, &f) != 0) faults.push_back("final free failed");
            }
            if (!pieces().empty()) faults.push_back("pieces left after freeing all");
            if (MSP_DMM_freePagesForTest_P() != 5) faults.push_back("the pool is not back at five pages");
        }
        finalFree = MSP_DMM_freePagesForTest_P();
    });
    // The message is built only when the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(faults.empty()) << faults.front() << " (" << faults.size() << " faults)";
    EXPECT_EQ(finalFree, 5u);
    // Guards against a run that passes because nearly all requests were refused.
    EXPECT_GT(allocated, 150u);
}

// The last close frees page-mode blocks too, and an allocation whose
// programming fails keeps nothing.
TEST_F(Dmm, LastCloseAndFailedProgrammingLeaveNothing) {
    uint32_t before = 0, afterClose = 0, afterFail = 0;
    std::vector<uint32_t> st;
    b.run([&] {
        MSP_DMM_resetForTest_P();
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.DMM", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        // Taken after the init, because the handle lives on until the deInit at the end and its
        // memory must not count as left over.
        before = VKMM_OSAL_GetMemCounter();
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        MSP_DMM_OPEN_TYPE o{8, 8, 4};
        ASSERT_EQ(c->open(h, &o), 0u);
        // In this 8 x 8 container 100 x 100 elements take 2 x 2 slots in one piece. The 12 pages
        // do not fit a row of 8 slots, so that block is recorded as two pieces, which brings the
        // total to four.
        MSP_DMM_CTRL_TYPE a = req(100, 100, DMM_MODE_8BIT), p1 = req(3 * 4096, 0, DMM_MODE_PAGE),
                          p2 = req(12 * 4096, 0, DMM_MODE_PAGE);
        for (MSP_DMM_CTRL_TYPE* r : {&a, &p1, &p2}) st.push_back(MSP_control(h, MSP_DMM_ALLOCATE, r));
        st.push_back(uint32_t(pieces().size()));
        st.push_back(c->close(h));
        afterClose = VKMM_OSAL_GetMemCounter();
        ASSERT_EQ(c->open(h, &o), 0u);
        // A new baseline after the second open, so that what the open itself allocates is not
        // charged to the failed request.
        const uint32_t opened = VKMM_OSAL_GetMemCounter();
        // The error is set on engine 0 and hits the next programming only. The allocation after
        // the failed one succeeds and gets 0x60000000, which shows that slot (0,0) was given back.
        model().inject_error(0, 0x11);
        MSP_DMM_CTRL_TYPE bad = req(64, 64, DMM_MODE_8BIT);
        st.push_back(MSP_control(h, MSP_DMM_ALLOCATE, &bad));
        st.push_back(bad.blockId);
        st.push_back(uint32_t(pieces().size()));
        afterFail = VKMM_OSAL_GetMemCounter() - opened;
        MSP_DMM_CTRL_TYPE good = req(64, 64, DMM_MODE_8BIT);
        st.push_back(MSP_control(h, MSP_DMM_ALLOCATE, &good));
        st.push_back(good.blockId);
        st.push_back(c->close(h));
        EXPECT_EQ(MSP_deInit(h), MSP_ERROR_NONE);
    });
    // 2-D block, a one-row page block and one of two rows (8 + 4 pages).
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 4, 0, 2, 0, 0, 0, 0x60000000u, 0})) << b.console();
    EXPECT_EQ(afterClose, before) << "no page, list or record left";
    EXPECT_EQ(afterFail, 0u);
}

// ---- register configuration ------------------------------------------------------------

class DmmRegs : public Dmm {
protected:
    // The register constants are absolute addresses while the model takes offsets from the block's
    // base. Tests that call the model directly pass offsets.
    uint32_t reg(uint32_t addr) { return model().get(addr - DMM_REGS_BASE); }
};

// No open is made here: the register configuration works on a handle that is only initialised.
// Indexes 3 and 9 can be queried but not configured, hence the 513 from config.
TEST_F(DmmRegs, IndexesIdleModeAndInterruptStatus) {
    std::vector<uint32_t> r;
    uint32_t idle1 = 0, idleAfter5 = 0, statusAfter = 0;
    DMM_IRQ_REC q{};
    b.run([&] {
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.DMM", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        uint32_t v = 0;
        r.push_back(MSP_config(h, 3, &v));
        r.push_back(MSP_config(h, 9, &v));
        r.push_back(MSP_query(h, 10, &v));
        r.push_back(MSP_config(h, 0, nullptr));
        v = 1;
        r.push_back(MSP_config(h, 7, &v));
        idle1 = reg(DMM_SYSCONFIG);
        v = 5;
        r.push_back(MSP_config(h, 7, &v));
        idleAfter5 = reg(DMM_SYSCONFIG);
        // The variable holds 5 from the refused call, so reading 1 proves that the query fetched
        // the mode from the register, where it sits from bit 2.
        r.push_back(MSP_query(h, 7, &v));
        r.push_back(v);
        // Engine 1's status bits 15:8 = 0xA5, engine 0's bit 0 stays.
        model().raise(0x490, 0xA501);
        // Each engine owns eight bits of the interrupt registers, engine n from bit 8 * n, with
        // flags[0] as the highest of the eight.
        q.engine = 1;
        q.clear = 1;
        r.push_back(MSP_query(h, 9, &q));
        statusAfter = reg(DMM_IRQ_STATUS);
        // Enables: flags 1 set, others clear, one bit per write.
        DMM_IRQ_REC e{};
        e.engine = 2;
        e.flags[0] = 1;   // bit 23
        e.flags[7] = 1;   // bit 16
        // Engine 0's enable is set beforehand and must survive: bits 23 and 16 for engine 2 plus
        // this bit 0 give 0x810001.
        model().set(0x4A0, 0x1);
        r.push_back(MSP_config(h, 8, &e));
        DMM_IRQ_REC eq{};
        eq.engine = 2;
        r.push_back(MSP_query(h, 8, &eq));
        // Packs three flags into one number: 0 and 7 must be set and 3 clear, so 1 + 2 + 0 = 3.
        r.push_back(eq.flags[0] + 2u * eq.flags[7] + 4u * eq.flags[3]);
        EXPECT_EQ(MSP_deInit(h), MSP_ERROR_NONE);
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{513, 513, 513, 514, 0, 2, 0, 1, 0, 0, 0, 3})) << b.console();
    EXPECT_EQ(idle1 & 0xC, 0x4u);
    EXPECT_EQ(idleAfter5, idle1) << "a refused idle mode writes nothing";
    EXPECT_EQ((std::vector<uint8_t>(q.flags, q.flags + 8)), (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1}));
    EXPECT_EQ(statusAfter, 0x1u) << "engine 1's bits cleared, engine 0's left";
    EXPECT_EQ(reg(DMM_IRQ_ENABLE_SET), 0x810001u);
}

// Settings are passed as linked lists, and a bad record ends the list with 2 while those before it
// stay written. The records are declared last to first, because each one needs the address of its
// successor.
TEST_F(DmmRegs, RecordListsAndTheirFailures) {
    std::vector<uint32_t> r;
    DMM_ORIENT_REC back[2]{};
    uint32_t prioOwn = 0, prioWord = 0, view = 0, map0 = 0, map4 = 0, mode = 0;
    b.run([&] {
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.DMM", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        // Orientation of initiators 3 and 12, then read back.
        DMM_ORIENT_REC o2{nullptr, 12, 0, 1, 1, 0}, o1{&o2, 3, 1, 0, 1, 0};
        r.push_back(MSP_config(h, 5, &o1));
        back[0].initiator = 3;
        back[1].initiator = 12;
        back[0].next = &back[1];
        r.push_back(MSP_query(h, 5, &back[0]));
        // Priorities: 16 is the unit's own register, 17 fails and stops the
        // list after initiator 5's record took effect.
        DMM_PRIO_REC p3{nullptr, 2, 7}, p2{&p3, 17, 1}, p1{&p2, 5, 6}, own{nullptr, 16, 5};
        // Seeded with bits above the field, so the check can tell a replaced field from an
        // overwritten register: 0xF8 with priority 5 becomes 0xF5.
        model().set(0x640, 0xF8);
        r.push_back(MSP_config(h, 6, &own));
        prioOwn = reg(DMM_PRIO_OWN);
        // Each initiator has four bits, and the value is stored with bit 3 of its field set: 6 for
        // initiator 5 becomes 0xE at bit 20. Initiator 2 comes after the bad record, so its field
        // stays 0.
        r.push_back(MSP_config(h, 6, &p1));
        prioWord = reg(DMM_PRIO(0));
        // Views; address-map entries 0 and 4 (past the map); engine mode.
        DMM_VIEW_REC v{nullptr, 9, 2};
        r.push_back(MSP_config(h, 1, &v));
        // Views use the same four-bit fields: initiator 9 is the second field of its register, and
        // view 2 with bit 3 set is 0xA, at bit 4.
        view = reg(DMM_VIEW(9));
        DMM_ADDRMAP_REC a4{nullptr, 4, 0x12, 1, 1, {}, 1, 1, {}, 0x34},
            a0{&a4, 0, 0x80, 7, 3, {}, 2, 1, {}, 0x55};
        r.push_back(MSP_config(h, 4, &a0));
        map0 = reg(DMM_ADDRMAP(0));
        map4 = model().get(0x050);
        // Engine 1 sets bit 1, giving 0x2. Engine 2 is refused here, although the interrupt
        // records accept it, and the register keeps its value.
        DMM_ENGINE_MODE_REC m1{nullptr, 1, 1, {}}, mbad{nullptr, 2, 1, {}};
        r.push_back(MSP_config(h, 0, &m1));
        r.push_back(MSP_config(h, 0, &mbad));
        mode = reg(DMM_ENGINE_MODE);
        // Engine status fields.
        model().set(0x4C4, (0x2Au << 16) | (0x15u << 10) | 0x19u);
        DMM_ENGINE_STATUS_REC s{nullptr, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        r.push_back(MSP_query(h, 3, &s));
        // Gathers the decoded fields into one word: error 0x15 from bit 10 and count 0x2A from bit
        // 16 of the register, and the low bits 0x19, meaning bits 0, 3 and 4 set and bit 1 clear.
        r.push_back(uint32_t(s.error) << 24 | uint32_t(s.count) << 16 | uint32_t(s.bit0) | uint32_t(s.bit3) << 3 |
                    uint32_t(s.bit4) << 4 | uint32_t(s.bit1) << 1);
        // View map: the base bit goes in even when the record then fails.
        DMM_VIEWMAP_REC vm{nullptr, 2, 1, 3, 2, {}, 1};
        r.push_back(MSP_config(h, 2, &vm));
        r.push_back(reg(DMM_VIEWMAP_BASE) >> 31);
        // Nothing but the access field changes, and the record is now accepted, so that field was
        // the reason for the refusal.
        vm.access = 0;
        r.push_back(MSP_config(h, 2, &vm));
        r.push_back(reg(DMM_VIEWMAP(2)));
        EXPECT_EQ(MSP_deInit(h), MSP_ERROR_NONE);
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 2, 0, 2, 0, 2, 0, (0x15u << 24) | (0x2Au << 16) | 0x19u, 2, 1, 0,
                                        0x300u}))
        << b.console();
    EXPECT_EQ((std::vector<int>{back[0].transpose, back[0].hMirror, back[0].vMirror}), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ((std::vector<int>{back[1].transpose, back[1].hMirror, back[1].vMirror}), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(prioOwn, 0xF5u) << "bits 3:0 replaced";
    EXPECT_EQ(prioWord, 0xEu << 20) << "initiator 5 only";
    EXPECT_EQ(view, 0xAu << 4);
    EXPECT_EQ(map0, 0x80u << 24 | 7u << 20 | 3u << 18 | 2u << 16 | 1u << 8 | 0x55u);
    EXPECT_EQ(map4, 0u) << "entry 4 is past the map and writes nothing";
    EXPECT_EQ(mode, 0x2u);
}

}  // namespace
