// The enhancement's three pipe nodes on the board, driven as the pipe drives
// them (init, open, start, config, frames, stop, close, deInit) over a
// buffer set laid out as the high-quality capture pipe's (the owner data
// and its copy with the camera context, the configuration record's
// enhancement part and the ISP parameter record, the raw frame, its boxcar
// cells), with the node parameters of that pipe and a tuning server of the
// test's that hands out the gain-limit points (in arrays it allocates, as
// the parser does).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "cam_alg_context.h"
#include "dcc_server.h"
#include "glbce_dcc.h"
#include "glbce_test_util.h"
#include "iss_irq.h"
#include "msp_node_glbce.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "thalos.h"

namespace {

constexpr int kW = 640, kH = 480, kBox = 8;
// The backlit frame of the capture's raw samples (10 bits, black removed):
// a dark subject before a bright background.
constexpr uint16_t kSubject = 40, kBackground = 715;

void fresh() {
    RM_TestReset();
    RM_PluginUtil_TestReset();
    RM_Init();
    ISS_IRQ_resetForTest_P();
    ISS_IRQ_init(sim::kIssBase);
    SIMCOP_IRQ_init();
}

// The tuning server: query 2 fills the GLBCE record, or fails when `found`
// is clear.
struct Tuning {
    bool found = false;
    std::vector<uint16_t> x, y;
    uint16_t strengths[4] = {64, 64, 64, 64};
    int queries = 0;
    static MSP_ERROR_TYPE query(MSP_HANDLE h, uint32_t index, void* param) {
        auto* t = static_cast<Tuning*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
        auto* req = static_cast<DccAlgDataRequest*>(param);
        ++t->queries;
        if (index != DCC_QUERY_GET_ALG_DATA || req->algId != 35 || !t->found) return MSP_ERROR_FAIL;
        auto* rec = static_cast<GlbceDccParams*>(req->context[2]);
        auto copy = [](const std::vector<uint16_t>& v) {
            auto* p = static_cast<uint16_t*>(VKMM_OSAL_Malloc(uint32_t(2 * v.size()), 1, 4, 0, nullptr));
            memcpy(p, v.data(), 2 * v.size());
            return p;
        };
        rec->word0 = uint16_t(t->x.size());
        rec->countA = uint32_t(t->x.size()), rec->a = copy(t->x);
        rec->countB = uint32_t(t->y.size()), rec->b = copy(t->y);
        rec->words[0] = t->strengths[0], rec->words[1] = t->strengths[1], rec->words[2] = t->strengths[2];
        rec->word1 = t->strengths[3];
        return MSP_ERROR_NONE;
    }
};

// What the shared provider was opened with.
struct GlbceProviderView {
    bool present = false;
    int16_t points = -1;
    int16_t x1 = -1;
    int16_t fNumber = -1, exposureValue = -1;
};

// The capture pipe's node parameters: a byte, then the six offsets
// (shared, settings, frame, format and two not used); the weight-table and
// global nodes have no frame.
uint32_t kGbceParam[] = {0x1, 0, 0x8, 0xFFFFFFFF, 0x78, 0x60, 0x88};
uint32_t kGlbceParam[] = {0x1, 0, 0x8, 0x18, 0x78, 0x60, 0x88};

// One pipe's buffer set and its three nodes.
struct Pipe {
    GLBCE_CAM_CONFIG part{{1, 1, 0}, {}};
    GLBCE_SETTINGS_BLOCK& settings = part.tSettings;
    GLBCE_SHARED_STATE& shared = part.tShared;
    CAM_ALG_CONFIG record{};
    uint16_t gains[4] = {512, 512, 512, 512}, offsets[4] = {};
    IPIPE_WB_SETTINGS wb{offsets, gains};
    int16_t matrix[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256}, matrixOffsets[3] = {};
    IPIPE_MATRIX_SETTINGS colour{matrix, matrixOffsets};
    std::unique_ptr<OWNER_DATA> owner{new OWNER_DATA{}}, copy{new OWNER_DATA{}};
    BUFMGR_FRAME raw{};
    GLBCE_CONFIG_ENTRY block[UCWP_SET_ENTRIES]{};
    MSP_NODE_CONTEXT open[3]{};
    GLBCE_NODE_CONTROL control{};
    GLBCE_NODE_CONTROL* pControl = &control;
    Tuning tuning;
    MSP_COMPONENT_TYPE server{};
    MSP_COMPONENT_TYPE nodes[3]{};  // weight table, global, local
    int passed[3] = {0, 0, 0};      // frames each node's callback gave on
    uint16_t* bayer = nullptr;
    uint16_t* boxcar = nullptr;

    static MSP_ERROR_TYPE on_frame(MSP_HANDLE h, void* app, MSP_EVENT_TYPE e, void*, void*) {
        auto* p = static_cast<Pipe*>(app);
        if (e == MSP_DATA_EVENT)
            for (int k = 0; k < 3; ++k) p->passed[k] += h == &p->nodes[k];
        return MSP_ERROR_NONE;
    }

    Pipe(int w = kW, int h = kH) {
        server.pCompPrivate = &tuning, server.query = Tuning::query;
        record.pGlbce = &part;
        owner->tCamera.pConfig = &record;
        owner->tCamera.ulExposureTime = 33333, owner->tCamera.usTuningCondition2 = 99;
        owner->tCamera.hDccServer = &server;
        owner->nRawWidth = uint32_t(w), owner->nRawHeight = uint32_t(h);
        owner->tIspParams.whiteBalance = &wb, owner->tIspParams.matrix1 = &colour;
        *copy = *owner;
        shared.ulFrameWidth = uint32_t(w), shared.ulFrameHeight = uint32_t(h);
        bayer = static_cast<uint16_t*>(VKMM_OSAL_Malloc(uint32_t(2 * w * h), 1, 32, 0, nullptr));
        boxcar = static_cast<uint16_t*>(VKMM_OSAL_Malloc(uint32_t(8 * (w / kBox) * (h / kBox)), 1, 32, 0, nullptr));
        raw.eFormat = AIBH_FORMAT(19), raw.nWidth = uint32_t(w), raw.nHeight = uint32_t(h);
        raw.nStride = uint32_t(2 * w);
        for (auto& pl : raw.pPlane) pl = BUFMGR_NO_PLANE;
        raw.pPlane[0] = reinterpret_cast<uint8_t*>(bayer);
        block[0] = {UCWP_ENTRY_OWNER, owner.get()}, block[1] = {UCWP_ENTRY_OWNER, copy.get()};
        block[3] = {UCWP_ENTRY_FRAME, &raw}, block[15] = {UCWP_ENTRY_REFBUF, boxcar};
        control.pOwner = owner.get();
        MSP_COMPONENT_INIT inits[3] = {MSP_NODE_GLBCE_initGbceWt, MSP_NODE_GLBCE_initGbce, MSP_NODE_GLBCE_initGlbce};
        for (int k = 0; k < 3; ++k) {
            inits[k](&nodes[k], MSP_PROFILE_REMOTE);
            nodes[k].pAppData = this, nodes[k].MSP_callback = on_frame;
            open[k].pArg = owner.get();
            open[k].pNodeParam = k == 2 ? kGlbceParam : kGbceParam;
            nodes[k].open(&nodes[k], &open[k]);
            nodes[k].control(&nodes[k], 0, &pControl);
        }
    }
    // A backlit scene's frame and cells, fresh for every frame (the global
    // pass converts the cells in place, the local pass writes the frame).
    void fill() {
        const int w = int(raw.nWidth), h = int(raw.nHeight);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                bayer[y * w + x] = uint16_t(std::abs(x - w / 2) < w / 5 && y > h / 3 ? kSubject : kBackground);
        for (int cy = 0; cy < h / kBox; ++cy)
            for (int cx = 0; cx < w / kBox; ++cx) {
                const uint16_t v = uint16_t(bayer[cy * kBox * w + cx * kBox] * 16);
                for (int k = 0; k < 4; ++k) boxcar[4 * (cy * (w / kBox) + cx) + k] = v;
            }
    }
    MSP_ERROR_TYPE config(int k) { return nodes[k].config(&nodes[k], 0, block); }
    void config_all() {
        for (int k = 0; k < 3; ++k) config(k);
    }
    MSP_ERROR_TYPE process(int k) { return nodes[k].process(&nodes[k], block, 0); }
    void frame_through() {
        fill();
        for (int k = 0; k < 3; ++k) process(k);
    }
    GlbceProviderView provider() const;
    ~Pipe() {
        for (int k = 2; k >= 0; --k) nodes[k].control(&nodes[k], 4, &pControl);
        for (int k = 0; k < 3; ++k) nodes[k].close(&nodes[k]), nodes[k].deInit(&nodes[k]);
        VKMM_OSAL_Free(bayer), VKMM_OSAL_Free(boxcar);
    }
};

GlbceProviderView Pipe::provider() const {
    GlbceProviderView v;
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(shared.hGlbceProvider);
    if (!h || !h->pCompPrivate) return v;
    const GLBCE_Obj* o = static_cast<MSP_GLBCE_HANDLE*>(h->pCompPrivate)->obj;
    v.present = true;
    if (!o) return v;
    v.points = o->numLimitPoints, v.x1 = o->limitX ? o->limitX[1] : -1;
    v.fNumber = o->fNumber, v.exposureValue = o->exposureValue;
    return v;
}

glbcetest::Run on_board(const std::function<void()>& fn) {
    return glbcetest::on_board(
        [&] {
            fresh();
            VKMM_OSAL_SetTraceGroup(0x180);  // the camera pipe's group too
            fn();
        },
        true);
}

TEST(GlbceNodes, BypassOfSettingsCases) {
    struct Case {
        uint8_t gbce, glbce, mode;
        bool weights, global, local;  // which nodes run
    };
    const std::vector<Case> cases = {Case{1, 1, 10, false, false, false}, Case{1, 0, 0, false, true, false},
                                     Case{0, 1, 0, true, true, true}, Case{1, 1, 7, false, false, false},
                                     Case{1, 1, 0, true, true, true}};
    struct Seen {
        bool provider = false, table = false, tone = false;
        int passed[3] = {};
        uint16_t sample = 0;
    };
    std::vector<Seen> seen(cases.size());
    auto r = on_board([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            Seen& v = seen[i];
            Pipe p;
            p.settings = {c.gbce, c.glbce, c.mode};
            p.config_all();
            v.provider = p.shared.hGlbceProvider != nullptr;
            v.table = p.shared.pGlbceWeightTable != nullptr;
            p.frame_through();
            v.tone = p.shared.pGlbceToneTable != nullptr;
            v.sample = p.bayer[(kH - 8) * kW + kW / 2];
            for (int k = 0; k < 3; ++k) v.passed[k] = p.passed[k];
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_TRUE(r.faults.empty()) << r.faults.front();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Seen& v = seen[i];
        const std::string name = std::to_string(c.gbce) + "/" + std::to_string(c.glbce) + "/" + std::to_string(c.mode);
        EXPECT_EQ(v.table, c.weights) << name;
        EXPECT_EQ(v.provider, c.global || c.weights) << name;
        EXPECT_EQ(v.tone, c.global) << name;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(v.passed[k], 1) << name << " node " << k;
        // The subject (40 of 1023) is lifted only when the local node runs.
        if (c.local) EXPECT_GT(v.sample, kSubject * 3 / 2) << name;
        else EXPECT_EQ(v.sample, kSubject) << name;
    }
}

TEST(GlbceNodes, SecondConfigReopensWithTheNewPointsAndTuningStrengths) {
    GlbceProviderView first, second, none;
    int16_t tuned[4] = {}, untuned[4] = {};
    auto grab = [](const MSP_NODE_GLBCE_CTX* n, int16_t* out) {
        out[0] = n->tFrame.sBoostStrength, out[1] = n->tFrame.sCompressStrength;
        out[2] = n->tFrame.sLocalOffsetStrength, out[3] = n->tFrame.sLocalGainStrength;
    };
    auto r = on_board([&] {
        Pipe p;
        p.tuning.found = true;
        p.tuning.x = {0, 40, 128, 200, 255}, p.tuning.y = {0, 70, 150, 220, 255};
        p.tuning.strengths[0] = 100, p.tuning.strengths[1] = 101, p.tuning.strengths[2] = 102;
        p.tuning.strengths[3] = 103;
        p.config_all();
        first = p.provider();
        p.tuning.x = {0, 30, 60, 100, 180, 255}, p.tuning.y = {0, 50, 90, 140, 210, 255};
        p.config(1);
        second = p.provider();
        p.frame_through();
        grab(static_cast<MSP_NODE_GLBCE_CTX*>(p.nodes[2].pCompPrivate), tuned);
        // No tuning record: strengths 64 and the built-in points.
        p.tuning.found = false;
        p.config(1);
        none = p.provider();
        p.frame_through();
        grab(static_cast<MSP_NODE_GLBCE_CTX*>(p.nodes[2].pCompPrivate), untuned);
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(first.points, 5);
    EXPECT_EQ(first.x1, 40);
    EXPECT_EQ(second.points, 6);
    EXPECT_EQ(second.x1, 30);
    // boost s2, compression s0, local offset s3, local gain s1
    EXPECT_EQ(std::vector<int>(tuned, tuned + 4), (std::vector<int>{102, 100, 103, 101}));
    EXPECT_EQ(std::vector<int>(untuned, untuned + 4), (std::vector<int>{64, 64, 64, 64}));
    EXPECT_GT(none.points, 0) << "the built-in points";
    EXPECT_NE(none.x1, 30);
}

TEST(GlbceNodes, WeightTableOfSizes) {
    struct Case {
        uint32_t width, height;
        int16_t box;
    };
    const std::vector<Case> sizes = {Case{4608, 64, 16}, Case{4096, 64, 8}};
    std::vector<int16_t> boxes;
    // A new size frees the old table and publishes a new one; a width the
    // table cannot take publishes none, and the local node passes frames on.
    uint32_t before = 0, after = 0;
    bool newOne = false, noneFor1004 = false;
    int localPassed = 0;
    uint16_t sample = 0;
    auto r = on_board([&] {
        for (const Case& c : sizes) {
            Pipe p(64, 64);
            p.shared.ulFrameWidth = c.width, p.shared.ulFrameHeight = c.height;
            p.config(0);
            boxes.push_back(static_cast<MSP_NODE_GLBCE_CTX*>(p.nodes[0].pCompPrivate)->tWeights.sBoxcarFactor);
        }
        Pipe p;
        p.config_all();
        const uint8_t* t1 = p.shared.pGlbceWeightTable;
        Thalos_HeapStats s0{};
        Thalos_MemGetStats(Thalos_HeapDefault(), &s0);
        before = uint32_t(s0.totalFreeSize);
        p.shared.ulFrameWidth = 320, p.shared.ulFrameHeight = 240;
        p.config(0);
        // The table published is the one made for the new size (the heap
        // may give it the old table's place: that one was freed first).
        const MSP_GLBCE_WEIGHT_PARAM& w = static_cast<MSP_NODE_GLBCE_CTX*>(p.nodes[0].pCompPrivate)->tWeights;
        newOne = t1 && p.shared.pGlbceWeightTable && p.shared.pGlbceWeightTable == w.pWeightTable && w.sWidth == 320 &&
                 w.sHeight == 240;
        Thalos_HeapStats s1{};
        Thalos_MemGetStats(Thalos_HeapDefault(), &s1);
        after = uint32_t(s1.totalFreeSize);
        p.shared.ulFrameWidth = 1004;
        p.config(0);
        noneFor1004 = p.shared.pGlbceWeightTable == nullptr;
        p.frame_through();
        localPassed = p.passed[2];
        sample = p.bayer[(kH - 8) * kW + kW / 2];
    });
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_EQ(boxes.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(boxes[i], sizes[i].box) << sizes[i].width;
    EXPECT_TRUE(newOne);
    EXPECT_NEAR(double(after) - double(before), 640.0 * 480 - 320.0 * 240, 64) << "the old table is freed";
    EXPECT_TRUE(noneFor1004);
    EXPECT_EQ(r.count("Bayer width should be a multiple of 8."), 1u);
    EXPECT_EQ(localPassed, 1);
    EXPECT_EQ(sample, kSubject);
}

// Nothing in the capture pipe sets the shared frame size: the weight-table
// node takes the raw frame's from its frame-format entry, so that the local
// node gets a table and lifts the subject; a size that is set stays.
TEST(GlbceNodes, TheWeightTableIsMadeForTheRawFrameWhenNoSizeWasSet) {
    uint32_t w = 0, h = 0, keptW = 0;
    bool table = false;
    uint16_t sample = 0;
    auto r = on_board([&] {
        {
            Pipe p;
            p.shared.ulFrameWidth = p.shared.ulFrameHeight = 0;
            p.config_all();
            w = p.shared.ulFrameWidth, h = p.shared.ulFrameHeight;
            table = p.shared.pGlbceWeightTable != nullptr;
            p.frame_through();
            sample = p.bayer[(kH - 8) * kW + kW / 2];
        }
        Pipe q;
        q.shared.ulFrameWidth = 320, q.shared.ulFrameHeight = 240;
        q.config(0);
        keptW = q.shared.ulFrameWidth;
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(w, uint32_t(kW));
    EXPECT_EQ(h, uint32_t(kH));
    EXPECT_TRUE(table);
    EXPECT_GT(sample, kSubject * 3 / 2);
    EXPECT_EQ(keptW, 320u);
}

TEST(GlbceNodes, LocalBeforeGlobalPassesTheFrameThrough) {
    int passed = 0;
    uint16_t sample = 0;
    auto r = on_board([&] {
        Pipe p;
        p.config(0), p.config(2);  // the global node not yet configured
        p.fill();
        p.process(2);
        passed = p.passed[2];
        sample = p.bayer[(kH - 8) * kW + kW / 2];
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(sample, kSubject);
    EXPECT_EQ(r.count("local pass skipped, nothing published yet"), 1u) << r.console;
    EXPECT_TRUE(r.faults.empty());
}

// The statuses of refused calls: the weight-table node's config and process
// give 514 for a missing block, the others 2; an event other than data on
// the provider callback gives 769.
TEST(GlbceNodes, RefusalsOfCases) {
    std::vector<uint32_t> got;
    auto r = on_board([&] {
        Pipe p;
        for (int k = 0; k < 3; ++k) {
            got.push_back(p.nodes[k].config(&p.nodes[k], 0, nullptr));
            got.push_back(p.nodes[k].process(&p.nodes[k], nullptr, 0));
            got.push_back(p.nodes[k].control(&p.nodes[k], 9, &p.pControl));
            got.push_back(p.nodes[k].control(&p.nodes[k], 0, nullptr));
            got.push_back(p.nodes[k].open(&p.nodes[k], nullptr));
        }
        got.push_back(MSP_NODE_GLBCE_providerCallback(nullptr, nullptr, MSP_ERROR_EVENT, nullptr, nullptr));
        got.push_back(MSP_NODE_GLBCE_providerCallback(nullptr, nullptr, MSP_DATA_EVENT, nullptr, nullptr));
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(got, (std::vector<uint32_t>{514, 514, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 769, 0}));
    EXPECT_EQ(r.count("Error in "), 15u) << "each refusal traces the camera error line";
}

// A configuration notice (control 5) carries the configuration manager's
// record {generation, configuration root}, whose first word is no control
// record: each node accepts it without reading it as one (it was taken
// for a pointer to the pipe's control record and read at address 7).
TEST(GlbceNodes, AConfigurationNoticeIsAcceptedWithoutReadingItAsAControlRecord) {
    std::vector<uint32_t> got;
    auto r = on_board([&] {
        Pipe p;
        struct {
            uint32_t nGeneration;
            void* pConfig;
        } notice{7, nullptr};
        for (int k = 0; k < 3; ++k) got.push_back(p.nodes[k].control(&p.nodes[k], 5, &notice));
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(r.faults.empty());
}

TEST(GlbceNodes, ExposureValueOfTheFrameAt33333us) {
    GlbceProviderView v;
    auto r = on_board([&] {
        Pipe p;
        p.config_all();
        p.frame_through();
        v = p.provider();
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(v.fNumber, 0);
    EXPECT_EQ(v.exposureValue, 8);
}

TEST(GlbceNodes, FramesWithTuningLeaveTheHeapWhereItStarted) {
    uint32_t before = 0, after = 0;
    int queries = 0;
    auto r = on_board([&] {
        Pipe p(64, 48);
        p.tuning.found = true;
        p.tuning.x = {0, 40, 128, 255}, p.tuning.y = {0, 70, 150, 255};
        p.settings = {1, 0, 0};  // the global node only: one tuning query a frame
        p.config_all();
        p.frame_through();
        Thalos_HeapStats s0{};
        Thalos_MemGetStats(Thalos_HeapDefault(), &s0);
        before = uint32_t(s0.totalFreeSize);
        for (int i = 0; i < 1000; ++i) p.frame_through();
        Thalos_HeapStats s1{};
        Thalos_MemGetStats(Thalos_HeapDefault(), &s1);
        after = uint32_t(s1.totalFreeSize);
        queries = p.tuning.queries;
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_GE(queries, 1000);
    EXPECT_EQ(after, before);
}

}  // namespace
