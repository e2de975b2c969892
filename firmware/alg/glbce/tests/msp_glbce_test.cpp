// "MSP.GLBCE" on the board: the frame's two buffers in either order, a
// second input refused, the host profile, config indexes, the resources
// around a pass (an acquire that fails gives back the earlier ones), the
// exposure value of the frame parameters, the weight table made and freed
// through config, and the heap after many frames.
#include <gtest/gtest.h>

#include <random>

#include "glbce_test_util.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_glbce.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "soc/memory.h"
#include "thalos.h"

namespace {

// Board address of the boxcar cells, used as a plain pointer by write_cells and Frame, so both
// touch it only inside a running board task. With the sizes below there are 80 x 60 cells of four
// 16-bit sums, 38400 bytes from here on.
constexpr uint32_t kCells = sim::kArenaSpare + 0x1000;
constexpr int kW = 640, kH = 480, kBox = 8;

// Every test calls this on the board before MSP_init. The resource manager is reset before
// RM_Init, so the resources a provider acquires do not depend on an earlier test, and the
// interrupt layers are set up last.
void fresh() {
    RM_TestReset();
    RM_PluginUtil_TestReset();
    RM_Init();
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
}

// Collects the buffers the provider hands back, in the order of the callbacks. The object itself
// is the app pointer given to MSP_init, so it has to outlive the handle.
struct Events {
    std::vector<std::pair<uintptr_t, MSP_BUFFER_TYPE*>> data;  // port, buffer
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* port, void* buf) {
        // Other event types are accepted and dropped, so the sizes the tests compare count data
        // events alone.
        if (e == MSP_DATA_EVENT)
            static_cast<Events*>(app)->data.push_back({uintptr_t(port), static_cast<MSP_BUFFER_TYPE*>(buf)});
        return MSP_ERROR_NONE;
    }
};

// Dark cells with a bright corner, written fresh before every frame (the
// pass converts them in place).
void write_cells() {
    // The generator starts from the same seed in each call, so two frames get identical cells and
    // their results can be compared for equality.
    auto* c = reinterpret_cast<uint16_t*>(uintptr_t(kCells));
    std::mt19937 rng(3);
    for (int y = 0; y < kH / kBox; ++y)
        for (int x = 0; x < kW / kBox; ++x) {
            // Columns 61 to 79 of rows 0 to 19 are bright: 380 of 4800 cells, about 8 %, so the
            // dark cells dominate the frame.
            const bool bright = x > 60 && y < 20;
            // A cell holds 16 pixels of each colour, so a 12-bit sum reaches at most 16 * 4095 =
            // 65520. The bright values, 50000 to 51999, stay below that and fit the 16-bit type.
            for (int k = 0; k < 4; ++k) *c++ = uint16_t((bright ? 50000 : 3000) + rng() % 2000);
        }
}

// One input and output buffer pair with everything they point to. The buffers hold addresses of
// fp, res and tone of this same object, so a copied Frame would still point into the old one; it
// must also stay alive until both buffers have been processed.
struct Frame {
    MSP_GLBCE_FRAME_PARAM fp{};
    MSP_GLBCE_FRAME_RESULT res{};
    MSP_BUFFER_TYPE in{}, out{};
    std::vector<int16_t> tone = std::vector<int16_t>(4096, 0);
    Frame(uint32_t exposureUs = 33333, int16_t fNumber = 0) {
        fp.ulExposureTimeUs = exposureUs, fp.sGainCondition = 100, fp.sFNumber = fNumber;
        // Equal gains and a diagonal matrix with equal entries treat the colours alike, so the
        // result depends on the brightness of the cells and not on a tint.
        for (int k = 0; k < 4; ++k) fp.usWbGain[k] = 512;
        const int16_t m[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
        memcpy(fp.sColorMatrix, m, sizeof m);
        fp.sBoostStrength = 64, fp.sCompressStrength = 64;
        in.nPortIndex = 0, in.nNumPlanes = 2, in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(kCells));
        in.pAppPrivate = &fp;
        out.nPortIndex = 1, out.nNumPlanes = 2, out.pBuffer[0] = reinterpret_cast<uint8_t*>(tone.data());
        out.pAppPrivate = &res;
    }
};

// The limit points stay zero and null here; a test that wants its own sets them on the returned
// struct. The struct carries just the pointer to the limit table, so the caller's 256 bytes have
// to last as long as the provider is open.
MSP_GLBCE_CREATE_PARAM create_params(uint8_t* limitTable) {
    MSP_GLBCE_CREATE_PARAM cp{};
    cp.sImageHeight = kH, cp.sImageWidth = kW, cp.sBitDepth = 12, cp.sBoxcarFactor = kBox;
    cp.pLimitTable = limitTable;
    cp.usTableBits[0] = cp.usTableBits[1] = 12;
    return cp;
}

// Runs fn with a fresh resource manager and an opened provider.
glbcetest::Run with_provider(const std::function<void(MSP_HANDLE, Events&)>& fn, MSP_PROFILE_TYPE profile = MSP_PROFILE_REMOTE) {
    return glbcetest::on_board(
        [&] {
            fresh();
            Events ev;
            MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
            MSP_HANDLE h = nullptr;
            // A failed init or open leaves without calling fn while the board run itself still
            // counts as ok. The tests therefore start their results at values such as 9 or 99 that
            // no expectation accepts, and a skipped fn shows up as a mismatch.
            if (MSP_init(&h, "MSP.GLBCE", profile, &cb) != MSP_ERROR_NONE) return;
            static uint8_t limitTable[256];
            MSP_GLBCE_CREATE_PARAM cp = create_params(limitTable);
            if (static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &cp) != MSP_ERROR_NONE) return;
            fn(h, ev);
            static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
            MSP_deInit(h);
        },
        true);
}

TEST(MspGlbce, EitherOrderRunsTheSamePassAndReturnsBothBuffers) {
    std::vector<int16_t> tone[2];
    MSP_GLBCE_FRAME_RESULT res[2];
    std::vector<std::pair<uintptr_t, bool>> events[2];
    // 9 is not a status the test expects, so a call that was never made cannot pass for a success.
    MSP_ERROR_TYPE st[2][2] = {{9, 9}, {9, 9}};
    size_t afterFirst[2] = {99, 99};
    auto r = with_provider([&](MSP_HANDLE h, Events& ev) {
        for (int order = 0; order < 2; ++order) {
            ev.data.clear();
            write_cells();
            Frame f;
            // Order 0 sends the input first, order 1 the output first. The first buffer must
            // return 0 without any event, because the provider keeps it until its partner arrives;
            // the second call runs the pass.
            st[order][0] = MSP_process(h, order ? &f.out : &f.in, 0);
            afterFirst[order] = ev.data.size();
            st[order][1] = MSP_process(h, order ? &f.in : &f.out, 0);
            // The comparison with the frame's buffers is made here, while f still exists, and only
            // its outcome is kept for the checks after the run.
            for (auto& e : ev.data) events[order].push_back({e.first, e.second == (e.first ? &f.out : &f.in)});
            tone[order] = f.tone;
            res[order] = f.res;
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_TRUE(r.faults.empty()) << r.faults.front();
    for (int order = 0; order < 2; ++order) {
        EXPECT_EQ(st[order][0], 0u);
        EXPECT_EQ(st[order][1], 0u);
        EXPECT_EQ(afterFirst[order], 0u);
        ASSERT_EQ(events[order].size(), 2u);
        // The input comes back before the output in both orders, so the sequence of the callbacks
        // does not follow the sequence of the calls.
        EXPECT_EQ(events[order][0], (std::pair<uintptr_t, bool>{0, true}));
        EXPECT_EQ(events[order][1], (std::pair<uintptr_t, bool>{1, true}));
    }
    EXPECT_EQ(tone[0], tone[1]);
    EXPECT_EQ(res[0].ucCurveAt124, res[1].ucCurveAt124);
    // The pairs: values within 10 bits, each difference to the next even entry.
    for (int i = 0; i < 1022; i += 2) {
        ASSERT_GE(tone[0][size_t(i)], 0);
        ASSERT_LE(tone[0][size_t(i)], 1023);
        // The odd entry is the step to the next even one: with 100 at i and 106 at i + 2, entry i
        // + 1 must be 6. The loop ends at i = 1020, since the pair at 1022 would need entry 1024
        // as its neighbour.
        ASSERT_EQ(tone[0][size_t(i + 1)], tone[0][size_t(i + 2)] - tone[0][size_t(i)]) << i;
    }
    // A mostly dark frame: the curve lifts the middle.
    EXPECT_GT(res[0].ucCurveAt124, 124);
}

TEST(MspGlbce, SecondInputRefusedAndTheFirstKept) {
    MSP_ERROR_TYPE st[3] = {9, 9, 9};
    size_t events = 99;
    int32_t ev = -1;
    auto r = with_provider([&](MSP_HANDLE h, Events& e) {
        write_cells();
        // The two exposures give different exposure values, 10 for 10000 us and 8 for 33333 us, so
        // the value left in the object tells which input the pass used.
        Frame a(10000), b(33333);
        st[0] = MSP_process(h, &a.in, 0);
        st[1] = MSP_process(h, &b.in, 0);
        st[2] = MSP_process(h, &a.out, 0);
        events = e.data.size();
        ev = static_cast<MSP_GLBCE_HANDLE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate)->obj->exposureValue;
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(st[0], 0u);
    EXPECT_EQ(st[1], 513u);
    EXPECT_EQ(st[2], 0u);
    // Both events belong to the first frame's pair; the refused input is reported by its status
    // 513 and not through the callback.
    EXPECT_EQ(events, 2u);
    EXPECT_EQ(ev, 10) << "the pass ran with the first input's exposure";
}

// With the heap too full for the scratch memory, open fails with 2 and
// keeps nothing; once the memory is back the same provider opens.
TEST(MspGlbce, OpenWithoutRoomForItsMemoryFails) {
    MSP_ERROR_TYPE st[2] = {9, 9};
    uint32_t before = 0, after = 1;
    auto r = glbcetest::on_board(
        [&] {
            fresh();
            Events ev;
            MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
            MSP_HANDLE h = nullptr;
            if (MSP_init(&h, "MSP.GLBCE", MSP_PROFILE_REMOTE, &cb) != MSP_ERROR_NONE) return;
            // Taken after MSP_init, so it includes what the provider itself holds. The later
            // figure is taken after MSP_deInit and may be lower, which is why the check is "not
            // above" and not "equal".
            before = VKMM_OSAL_GetMemUsage();
            std::vector<void*> filler;
            // Falling block sizes fill the heap ever more tightly: 1 MiB blocks until none fits,
            // then 16 KiB, then 1 KiB. Afterwards no request of 1 KiB or more can be met, while
            // much smaller ones may still succeed.
            for (uint32_t size : {1u << 20, 1u << 14, 1u << 10})
                while (void* p = VKMM_OSAL_Malloc(size, 1, 4, 0, nullptr)) filler.push_back(p);
            static uint8_t limitTable[256];
            MSP_GLBCE_CREATE_PARAM cp = create_params(limitTable);
            auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
            st[0] = c->open(h, &cp);
            for (void* p : filler) VKMM_OSAL_Free(p);
            // No close comes between the two opens: the failed one must leave the handle in a
            // state from which open can simply be called again.
            st[1] = c->open(h, &cp);
            c->close(h);
            MSP_deInit(h);
            after = VKMM_OSAL_GetMemUsage();
        },
        true);
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(st[0], 2u) << r.console;
    // The trace shows that the open failed at the scratch memory and not for some other reason
    // that also gives status 2.
    EXPECT_NE(r.console.find("Scratch memory allocated: 0"), std::string::npos) << r.console;
    EXPECT_EQ(st[1], 0u) << r.console;
    EXPECT_LE(after, before) << "nothing of either open is left on the heap";
}

TEST(MspGlbce, ExposureValueOfTheFrameParameters) {
    struct Case {
        uint32_t us;
        int16_t f;
        int32_t ev;
    };
    // An F number of 0 stands for f/2.8. The value is the rounded base-2 logarithm of the squared
    // aperture over the time: 7.84 / 0.033333 s is about 235, or 7.9, giving 8; 7.84 / 0.01 s is
    // 784, or 9.6, giving 10.
    const std::vector<Case> cases = {{33333, 0, 8}, {33333, 280, 5}, {10000, 0, 10}};
    std::vector<int32_t> ev;
    auto r = with_provider([&](MSP_HANDLE h, Events&) {
        for (const Case& c : cases) {
            write_cells();
            Frame f(c.us, c.f);
            MSP_process(h, &f.in, 0);
            MSP_process(h, &f.out, 0);
            // The object keeps the exposure value after the pass, so it can be read once both
            // buffers are through, but before the next frame overwrites it.
            ev.push_back(static_cast<MSP_GLBCE_HANDLE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate)->obj->exposureValue);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_EQ(ev.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ev[i], cases[i].ev) << cases[i].us << " " << cases[i].f;
}

// With the host profile the calls return 0 but no buffer comes back through the callback. The
// cells are not written here, as no pass is to read them.
TEST(MspGlbce, HostProfileTouchesNothing) {
    MSP_ERROR_TYPE st[4] = {9, 9, 9, 9};
    size_t events = 99;
    auto r = glbcetest::on_board([&] {
        fresh();
        Events ev;
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        MSP_HANDLE h = nullptr;
        if (MSP_init(&h, "MSP.GLBCE", MSP_PROFILE_HOST, &cb) != MSP_ERROR_NONE) return;
        auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
        uint8_t lt[256];
        MSP_GLBCE_CREATE_PARAM cp = create_params(lt);
        Frame f;
        st[0] = c->open(h, &cp);
        st[1] = MSP_process(h, &f.in, 0);
        st[2] = MSP_process(h, &f.out, 0);
        st[3] = c->close(h);
        events = ev.data.size();
        MSP_deInit(h);
    });
    ASSERT_TRUE(r.ok);
    for (MSP_ERROR_TYPE s : st) EXPECT_EQ(s, 0u);
    EXPECT_EQ(events, 0u);
}

TEST(MspGlbce, ConfigOfIndexesAndWeightTable) {
    struct Case {
        uint32_t index;
        int16_t width;
        MSP_ERROR_TYPE status;
        bool table;
    };
    // Index 5 is accepted with status 0 but makes no table. Width 1004 gives a stride of 2008
    // bytes, divisible by 8 but not by 16, and is refused with 2; width 1000 gives 2000, divisible
    // by 16, and works.
    const std::vector<Case> cases = {{5, 1000, 0, false}, {0, 1000, 0, true}, {0, 1004, 2, false}};
    struct Got {
        MSP_ERROR_TYPE st = 9, freed = 9;
        size_t events = 0;
        bool table = false;
        std::vector<int> first;
    };
    std::vector<Got> got;
    auto r = with_provider([&](MSP_HANDLE h, Events& ev) {
        for (const Case& c : cases) {
            Got g;
            ev.data.clear();
            MSP_GLBCE_WEIGHT_PARAM wp{};
            wp.sHeight = 752, wp.sWidth = c.width, wp.sBoxcarFactor = 8;
            g.st = MSP_config(h, c.index, &wp);
            g.table = wp.pWeightTable != nullptr;
            // The first quad is copied out now, because the free call below gives the table's
            // memory back.
            if (g.table) g.first.assign(wp.pWeightTable, wp.pWeightTable + 4);
            // Called for every case, also when no table was made: freeing with a null table
            // pointer must return 0 and call back as well.
            g.freed = MSP_config(h, MSP_GLBCE_CONFIG_WEIGHTS_FREE, &wp);
            g.events = ev.data.size();
            got.push_back(g);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(got[i].st, c.status) << c.index << " " << c.width;
        EXPECT_EQ(got[i].freed, 0u);
        EXPECT_EQ(got[i].table, c.table) << c.width;
        EXPECT_EQ(got[i].events, 2u) << "every config calls back";
        if (c.table) {
            // The first quad lies on the corner of its cell, so the whole weight goes to one
            // corner: 2^29 >> 21 is 256, limited to 255, and the other three are 0.
            EXPECT_EQ(got[i].first, (std::vector<int>{255, 0, 0, 0}));
        }
    }
    EXPECT_EQ(r.count("Bayer width should be a multiple of 8."), 1u);
}

TEST(MspGlbce, ResourcesAroundThePassAndAFailedAcquire) {
    std::vector<uint32_t> ids;
    MSP_ERROR_TYPE failed = 9, again = 9;
    std::vector<uint32_t> heldAfterFail;
    size_t eventsAfterFail = 99, eventsAfter = 0;
    auto r = with_provider([&](MSP_HANDLE h, Events& ev) {
        auto* p = static_cast<MSP_GLBCE_HANDLE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        for (auto* rh : p->res) ids.push_back(rh->eResourceId);
        // A handle that may not acquire: the third acquire (id 23) fails.
        p->res[2]->bBlocking = 0;
        write_cells();
        Frame f;
        MSP_process(h, &f.in, 0);
        failed = MSP_process(h, &f.out, 0);
        for (auto* rh : p->res) heldAfterFail.push_back(rh->bAcquired);
        eventsAfterFail = ev.data.size();
        // Lets the third acquire succeed again, so the second frame shows that the failure left
        // nothing behind that blocks a later pass.
        p->res[2]->bBlocking = 1;
        write_cells();
        Frame g;
        MSP_process(h, &g.in, 0);
        again = MSP_process(h, &g.out, 0);
        for (auto* rh : p->res) heldAfterFail.push_back(rh->bAcquired);
        eventsAfter = ev.data.size();
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(ids, (std::vector<uint32_t>{14, 10, 23, 24}));
    EXPECT_EQ(failed, 6u);
    EXPECT_EQ(eventsAfterFail, 0u) << "neither buffer is returned";
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(eventsAfter, 2u);
    // The first four entries are read after the failed pass and show that resources 14 and 10,
    // acquired before 23, were given back. The last four are read after the good pass.
    EXPECT_EQ(heldAfterFail, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0}));
}

// The heap is measured after a first session.
TEST(MspGlbce, FramesLeaveTheHeapWhereItStarted) {
    uint32_t before = 0, after = 0;
    auto session = [](int frames) {
        Events ev;
        MSP_APPCBPARAM_TYPE cb{&ev, Events::cb};
        MSP_HANDLE h = nullptr;
        if (MSP_init(&h, "MSP.GLBCE", MSP_PROFILE_REMOTE, &cb) != MSP_ERROR_NONE) return;
        uint8_t lt[256];
        // Both limit curves rise strictly from 0 to 255. The arrays are local, and cp points to
        // them, so they stay in scope until the provider is closed.
        int16_t x[5] = {0, 40, 90, 180, 255}, y[5] = {0, 80, 150, 230, 255};
        MSP_GLBCE_CREATE_PARAM cp = create_params(lt);
        cp.sNumLimitPoints = 5, cp.psLimitX = x, cp.psLimitY = y;
        static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &cp);
        for (int i = 0; i < frames; ++i) {
            write_cells();
            Frame f;
            MSP_process(h, &f.in, 0);
            MSP_process(h, &f.out, 0);
        }
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
    };
    auto r = glbcetest::on_board(
        [&] {
            fresh();
            // Memory that is allocated once and then kept falls into this first session, so it is
            // part of both figures and does not look like a loss.
            session(1);
            Thalos_HeapStats s0{};
            Thalos_MemGetStats(Thalos_HeapDefault(), &s0);
            before = uint32_t(s0.totalFreeSize);
            // Three more open and close rounds of ten frames: a block lost per frame would be
            // missing 30 times, one lost per session 3 times. Either makes the free size differ
            // from the first figure, which must be met exactly.
            for (int round = 0; round < 3; ++round) session(10);
            Thalos_HeapStats s1{};
            Thalos_MemGetStats(Thalos_HeapDefault(), &s1);
            after = uint32_t(s1.totalFreeSize);
        },
        true);
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(after, before);
}

}  // namespace
