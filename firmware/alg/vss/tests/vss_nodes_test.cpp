// The two stereo pipe nodes through their MSP operations, driven as the
// active base node drives them: a port table or frame message of presence
// bytes and pointers, the camera context, statistics in reference-counted
// blocks, a scripted two-camera 3A provider for the focus status and a
// scripted system core behind notify event 7.
#include <gtest/gtest.h>

#include "MultiProc.h"
#include "Notify.h"
#include "cam3a_records.h"
#include "msp_3A.h"
#include "msp_node_vss.h"
#include "msp_pipe_mngr.h"
#include "refbuf.h"
#include "vss_test_util.h"

using vsstest::on_board;

namespace {

// Payloads of the intercepted estimation requests, in the order they were sent. They stay here
// unanswered, so the size of this list is how the tests count the estimations a node has asked
// for.
std::vector<uint32_t> g_requests;
uint16_t sysm3() { return MultiProc_getId("SysM3"); }

}  // namespace

extern "C" int __real_Notify_sendEvent(uint16_t, uint16_t, uint32_t, uint32_t, bool);
// Relies on the linker's --wrap option for Notify_sendEvent. A request for the scripted core is
// stored and reported as sent but never delivered, so the node stays in its waiting state until
// answer() is called. Anything for another processor or event still takes the real path.
extern "C" int __wrap_Notify_sendEvent(uint16_t procId, uint16_t lineId, uint32_t eventId, uint32_t payload,
                                       bool waitClear) {
    if (procId != sysm3() || eventId != MSP_VSS_NOTIFY_EVENT) return __real_Notify_sendEvent(procId, lineId, eventId, payload, waitClear);
    g_requests.push_back(payload);
    return Notify_S_SUCCESS;
}

namespace {

// Plays the remote core for the newest request: runs the estimation in the calling task and sends
// its return value back as the completion. It needs at least one stored request. The completion
// has to go through the real function, because the wrapper would match its processor and event and
// store it as one more request.
void answer() {
    const auto* rec = reinterpret_cast<const MSP_VSS_REQUEST*>(uintptr_t(g_requests.back()));
    const uint32_t r = smac_estimate(reinterpret_cast<VSS_OBJ*>(uintptr_t(rec->nObject)));
    __real_Notify_sendEvent(sysm3(), MSP_VSS_NOTIFY_LINE, MSP_VSS_NOTIFY_EVENT, r, false);
}

// Sleeps so that other tasks can handle a request or completion before the test looks at the
// result. Checks that nothing was requested need this wait too, or they could pass merely because
// they ran too early.
void settle() { VKMM_OSAL_SleepTask(20); }

// ---- a scripted two-camera 3A provider: query 101 gives the focus status
uint8_t g_focus[2] = {0, 0};
// Answers just the status query and fills in only the focus status of the two records. Any other
// index, or a null parameter, fails.
MSP_ERROR_TYPE q3a(MSP_HANDLE, uint32_t index, void* param) {
    if (index != MSP_3A_QUERY_STATUS || !param) return MSP_ERROR_FAIL;
    auto* pair = static_cast<MSP_3A_STATUS_PAIR*>(param);
    pair->pFirst->af.status = g_focus[0];
    pair->pSecond->af.status = g_focus[1];
    return MSP_ERROR_NONE;
}
// The default operations are installed first, so that the scripted query set afterwards is the one
// that remains.
MSP_ERROR_TYPE init3a(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->query = q3a;
    return MSP_ERROR_NONE;
}
// The null pair ends the table.
const MSP_REGISTRY_ENTRY kRows[] = {{"TEST.3A_STATUS", init3a}, {nullptr, nullptr}};

struct Events {
    std::vector<std::pair<MSP_EVENT_TYPE, uintptr_t>> list;
} g_owner;
// Keeps the event and its first parameter, which for a data event is the port number; the second
// parameter is dropped.
MSP_ERROR_TYPE owner(MSP_HANDLE, void*, MSP_EVENT_TYPE e, void* p1, void*) {
    g_owner.list.push_back({e, uintptr_t(p1)});
    return MSP_ERROR_NONE;
}

// Puts the messaging and the recorded lists back to a known state. The listener counts and request
// totals checked later depend on starting from nothing left by an earlier test.
void boot_messaging() {
    Notify_resetForTest_P();
    ASSERT_EQ(Notify_start(), 0);
    int st = 0;
    Notify_create(nullptr, sysm3(), 0, &st);
    ASSERT_EQ(st, 0);
    g_requests.clear();
    g_owner.list.clear();
    MSP_setTestRows(kRows);
}

// A table of presence bytes and pointers, 8 bytes a slot.
struct Table {
    // Slot n starts at byte 8n with its presence byte, and its pointer sits at 8n + 4. Slot 3, for
    // example, has its presence at byte 24 and its pointer at bytes 28 to 31, so the layout needs
    // 4-byte pointers. Slots never set read as absent and null.
    std::vector<uint8_t> bytes;
    explicit Table(int slots) : bytes(size_t(8 * slots), 0) {}
    void set(int slot, void* p, uint8_t presence = 1) {
        bytes[size_t(8 * slot)] = presence;
        memcpy(&bytes[size_t(8 * slot + 4)], &p, sizeof p);
    }
    // Copies the pointer out of the byte array, which avoids reading bytes through a pointer of
    // another type.
    template <typename T>
    T* get(int slot) const {
        T* p;
        memcpy(&p, &bytes[size_t(8 * slot + 4)], sizeof p);
        return p;
    }
    uint8_t presence(int slot) const { return bytes[size_t(8 * slot)]; }
    void* data() { return bytes.data(); }
};

// Video properties as the root of a configuration tree (its link word in
// front, no copy linked).
struct VPropRoot {
    // Has to stay directly in front of v, since the link word is expected just before the record.
    uint32_t link = 0;
    TOOLS_VPROP v{};
    VPropRoot(uint32_t w, uint32_t h) {
        v.tHeader.nParentOffset = 0xFFFFFFFFu;
        v.nWidth = w, v.nHeight = h;
    }
};

// The count is taken from bits 8 to 23 of the tag: a tag of 0x000002AA gives 2. The block must
// still be alive, as its header is read.
uint32_t refs(void* block) { return (RefBuf_Header(block)->nTag >> 8) & 0xFFFF; }

VSS_CAMERA_CONFIG camera(bool enable, bool standby) {
    VSS_CAMERA_CONFIG c{};
    c.bVstabEnable = enable, c.bVstabStandby = standby;
    c.nFullWidth = 1920, c.nFullHeight = 1080, c.nFrameWidth = 1920, c.nFrameHeight = 1080;
    return c;
}

// The valid area starts as the whole picture at offset 0, so a width of 1920 and an offset of 0
// after processing mean that the node did not crop.
BUFMGR_FRAME frame(uint32_t w, uint32_t h) {
    BUFMGR_FRAME f{};
    f.nWidth = w, f.nHeight = h, f.nValidWidth = w, f.nValidHeight = h;
    return f;
}

// ---- MSP.NODE.VIDEO_STAB_STEREO ----------------------------------------------------------

struct StabRig {
    MSP_HANDLE h = nullptr;
    VSS_CAMERA_CONFIG cfg;
    VSS_CAMERA_CONTEXT ctx{};
    VSS_NODE_START start{};
    // Byte offset of each slot, handed over at open. These must agree with the 8-byte slots of
    // Table.
    uint32_t offsets[8] = {0, 8, 16, 24, 32, 40, 48, 56};
    BUFMGR_FRAME in = frame(1920, 1080), out = frame(1920, 1080);
    VSS_STATS_RECORD stats{};
    std::vector<uint16_t*> blocks;
    // The context and start record point at members of this rig, so it must stay where it was
    // built. The tests can change cfg later and the node sees the new values through the same
    // pointer. An unknown command sent before open is expected to fail.
    explicit StabRig(bool enable, bool standby = false) : cfg(camera(enable, standby)) {
        ctx.pConfig = &cfg;
        start.pContext = &ctx;
        MSP_APPCBPARAM_TYPE cb{nullptr, owner};
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.VIDEO_STAB_STEREO", MSP_PROFILE_HOST, &cb), MSP_ERROR_NONE);
        MSP_NODE_CONTEXT oc{};
        oc.pNodeParam = offsets;
        EXPECT_EQ(MSP_control(h, 99, nullptr), MSP_ERROR_FAIL);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &oc), MSP_ERROR_NONE);
    }
    // Command 0 starts the node with the start record; the tests stop it with command 4.
    MSP_ERROR_TYPE go() {
        MSP_NODE_CONTEXT sc{};
        sc.pArg = &start;
        return MSP_control(h, 0, &sc);
    }
    MSP_ERROR_TYPE config() {
        Table t(8);
        t.set(1, &ctx);
        return MSP_config(h, 0, t.data());
    }
    // Sends one alternate configuration under an id. The node may write aligned sizes back into v,
    // so v has to be a record the caller can inspect afterwards.
    void alt(uint32_t id, TOOLS_VPROP* v, uint32_t sw = 0, uint32_t sh = 0) {
        VSS_ALT_CONFIG r{1, v, sw, sh};
        VSS_ALT_PARAM a{VSS_RECORD_TAG, id, &r};
        EXPECT_EQ(MSP_control(h, 5, &a), MSP_ERROR_NONE);
    }
    // One frame: returns the two result words (freed here, as the consumer does).
    std::pair<uint32_t, uint32_t> frame_once(MSP_ERROR_TYPE want = MSP_ERROR_NONE) {
        in = frame(1920, 1080), out = frame(1920, 1080);
        // Room for 3 x 354 + 3 x 636 = 2970 16-bit values, or 5940 bytes. 354 and 636 are the
        // vector lengths the grid yields for a 1920 x 1080 frame.
        uint16_t* s = static_cast<uint16_t*>(RefBuf_Alloc(2 * (3 * 354 + 3 * 636), 4, 0, nullptr));
        // A repeatable uneven pattern between 20000 and 28999, which fits 16 bits: entry 0 is
        // 20000, entry 1 is 27919 and entry 2 is 26838.
        for (int i = 0; i < 3 * 354 + 3 * 636; ++i) s[i] = uint16_t(20000 + (i * 7919) % 9000);
        // Stored without a reference of its own. Once this call returns, the block can be read
        // only while the node still holds it.
        blocks.push_back(s);
        stats = {s, 77};
        Table t(8);
        t.set(1, &ctx), t.set(2, &in), t.set(3, &out), t.set(4, &stats);
        EXPECT_EQ(MSP_process(h, t.data(), 0), want);
        auto* l = t.get<uint32_t>(6);
        auto* r = t.get<uint32_t>(7);
        // 0xDEAD marks a slot the node left empty, so a missing result cannot be mistaken for a
        // published zero. The values are copied before their blocks are freed.
        std::pair<uint32_t, uint32_t> words{l ? *l : 0xDEAD, r ? *r : 0xDEAD};
        if (l) VKMM_OSAL_Free(l);
        if (r) VKMM_OSAL_Free(r);
        RefBuf_Release(s);  // the pipe's own reference
        return words;
    }
};

TEST(VssStabNode, DisabledStabilisationCreatesNoProviderAndFramesPassUncropped) {
    const auto run = on_board([] {
        boot_messaging();
        // Measured after the messaging is up, so what the messaging itself allocates does not
        // count as a leak of the node.
        const uint32_t heap = VKMM_OSAL_GetMemUsage();
        {
            StabRig r(false);
            ASSERT_EQ(r.go(), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_openCount(), 0u);
            EXPECT_EQ(r.config(), MSP_ERROR_NONE);
            // A crop size is supplied on purpose: without one, frames would pass uncropped anyway
            // and the test would not show that the disabled setting is the reason.
            VPropRoot root(1536, 864);
            r.alt(1, &root.v);
            g_owner.list.clear();
            for (int i = 0; i < 3; ++i) {
                const auto w = r.frame_once();
                EXPECT_EQ(w.first, 0u);
                EXPECT_EQ(w.second, 0u);
                EXPECT_EQ(r.in.nValidWidth, 1920u);
                EXPECT_EQ(r.in.nXOffset, 0u);
            }
            // One event for each of the three frames: a bypassed frame is still reported to the
            // owner.
            EXPECT_EQ(g_owner.list.size(), 3u);
            // Enabling it by a configuration now fails: the provider is made at start.
            r.cfg.bVstabEnable = 1;
            EXPECT_EQ(r.config(), MSP_ERROR_FAIL);
            EXPECT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
            EXPECT_EQ(r.go(), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_openCount(), 1u);
            EXPECT_EQ(r.config(), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_openCount(), 0u);
            EXPECT_EQ(MSP_deInit(r.h), MSP_ERROR_NONE);
        }
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), heap);
    });
    ASSERT_TRUE(run.ok) << run.console;
}

TEST(VssStabNode, StandbyOnModeAndAlternateConfigurations) {
    const auto run = on_board([] {
        boot_messaging();
        const uint32_t heap = VKMM_OSAL_GetMemUsage();
        StabRig r(true, true);
        ASSERT_EQ(r.go(), MSP_ERROR_NONE);
        // Before the first configuration every frame is bypassed.
        auto w = r.frame_once();
        EXPECT_EQ(r.in.nValidWidth, 1920u);
        ASSERT_EQ(r.config(), MSP_ERROR_NONE);
        VPropRoot vr(1530, 863);
        TOOLS_VPROP& v = vr.v;
        r.alt(7, &v, 1920, 1080);
        // 1530 rounds up to 48 x 32 = 1536 and 863 to 864. The rounding goes into the caller's
        // property record, while the crop applied to the frames below keeps the requested 1530 x
        // 863.
        EXPECT_EQ(v.nWidth, 1536u);  // aligned to 32
        EXPECT_EQ(v.nHeight, 864u);  // to 2
        EXPECT_EQ(v.nStrideAlign, 32u);
        EXPECT_EQ(v.tHeader.nChangeCounter, 1u);
        // Standby: cropped and centred, statistics held, no provider call.
        w = r.frame_once();
        EXPECT_EQ(w.first, 0u);
        EXPECT_EQ(w.second, 0u);
        EXPECT_EQ(r.in.nValidWidth, 1530u);
        EXPECT_EQ(r.in.nValidHeight, 863u);
        // (1920 - 1530) / 2 is 195, and vertically 217 / 2 truncates to 108.
        EXPECT_EQ(r.in.nXOffset, (1920u - 1530u) / 2);
        EXPECT_EQ(r.in.nYOffset, (1080u - 863u) / 2);
        EXPECT_EQ(r.out.nXOffset, r.in.nXOffset);
        EXPECT_EQ(r.out.nValidHeight, 863u);
        // frame_once has already released the pipe's reference, so the one that remains belongs to
        // the node.
        EXPECT_EQ(refs(r.blocks.back()), 1u) << "held by the node";
        // The same id again only refreshes the statistics size.
        VPropRoot other(640, 480);
        r.alt(7, &other.v, 1280, 720);
        EXPECT_EQ(other.v.nWidth, 640u);
        // This pointer is used again after the stop and restart below, so it depends on the
        // private block living on until deInit.
        auto* p = static_cast<MSP_NODE_VIDEO_STAB_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(r.h)->pCompPrivate);
        EXPECT_EQ(p->nCropWidth, 1530u);
        EXPECT_EQ(p->nFrameWidth, 1280u);
        // On: the first frame after a start publishes zeros, then the addresses.
        ASSERT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
        r.cfg.bVstabStandby = 0;
        ASSERT_EQ(r.go(), MSP_ERROR_NONE);
        ASSERT_EQ(r.config(), MSP_ERROR_NONE);
        w = r.frame_once();
        EXPECT_EQ(w.first, 0u);
        EXPECT_EQ(w.second, 0u);
        for (int i = 0; i < 3; ++i) {
            w = r.frame_once();
            ASSERT_NE(MSP_VSS_object(), nullptr);
            EXPECT_EQ(w.first, uint32_t(uintptr_t(MSP_VSS_object()->tOut.pLeft)));
            EXPECT_EQ(w.second, uint32_t(uintptr_t(MSP_VSS_object()->tOut.pRight)));
        }
        // The statistics size of the alternate configuration reached the provider.
        EXPECT_EQ(MSP_VSS_object()->H, 1280);
        // A failing provider process closes the provider once.
        MSP_control(p->hProvider, MSP_VSS_CTRL_STOP, nullptr);
        r.frame_once(MSP_ERROR_FAIL);
        EXPECT_EQ(MSP_VSS_openCount(), 0u);
        w = r.frame_once();  // no provider call any more
        EXPECT_EQ(w.first, 0u);
        EXPECT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
        EXPECT_EQ(MSP_VSS_openCount(), 0u);
        EXPECT_EQ(MSP_deInit(r.h), MSP_ERROR_NONE);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), heap);
    });
    ASSERT_TRUE(run.ok) << run.console;
    EXPECT_NE(run.console.find("VidStab in \"STANDBY\" mode."), std::string::npos);
    EXPECT_NE(run.console.find("VidStab in \"ON\" mode."), std::string::npos);
}

TEST(VssStabNode, FramesBeforeTheFirstCropSizePassWithOneTrace) {
    const auto run = on_board([] {
        boot_messaging();
        StabRig r(true);
        ASSERT_EQ(r.go(), MSP_ERROR_NONE);
        ASSERT_EQ(r.config(), MSP_ERROR_NONE);
        for (int i = 0; i < 3; ++i) {
            const auto w = r.frame_once();
            EXPECT_EQ(w.first, 0u);
            EXPECT_EQ(r.in.nValidWidth, 1920u);
        }
        MSP_control(r.h, 4, nullptr);
        MSP_deInit(r.h);
    });
    ASSERT_TRUE(run.ok) << run.console;
    size_t n = 0;
    // Counts the occurrences by resuming the search one character after each hit. Three frames
    // without a crop size must leave a single trace.
    for (size_t p = run.console.find("no crop size yet"); p != std::string::npos;
         p = run.console.find("no crop size yet", p + 1))
        ++n;
    EXPECT_EQ(n, 1u);
}

// ---- MSP.NODE.MM_AC ----------------------------------------------------------------------

struct AcRig {
    MSP_HANDLE h = nullptr, h3a = nullptr;
    VSS_CAMERA_CONFIG cfg = camera(true, false);
    VSS_CAMERA_CONTEXT ctx{};
    VSS_NODE_START start{};
    // Slot offsets as in the stabiliser rig, here for the eleven slots of the convergence node's
    // table.
    uint32_t slots[11] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80};
    std::vector<uint8_t> full = std::vector<uint8_t>(1920 * 1080 * 2, 100), small = std::vector<uint8_t>(320 * 240 * 2, 100);
    uint32_t outL = 0xAAAA, outR = 0xBBBB;
    AcRig() {
        ctx.pConfig = &cfg;
        start.pContext = &ctx;
        // Recognisable values, looked up later in the provider's object to show that the
        // configuration got that far.
        cfg.nConvMode = 4, cfg.nConvManual = -20;
        MSP_APPCBPARAM_TYPE cb{nullptr, owner};
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.MM_AC", MSP_PROFILE_HOST, &cb), MSP_ERROR_NONE);
        EXPECT_EQ(MSP_init(&h3a, "TEST.3A_STATUS", MSP_PROFILE_HOST, nullptr), MSP_ERROR_NONE);
        MSP_NODE_CONTEXT oc{};
        oc.pNodeParam = slots;
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &oc), MSP_ERROR_NONE);
    }
    MSP_ERROR_TYPE go() {
        MSP_NODE_CONTEXT sc{};
        sc.pArg = &start;
        return MSP_control(h, 0, &sc);
    }
    MSP_ERROR_TYPE config() {
        // The 3A handle enters the context only here, so frames processed before the first
        // config() find no focus status. The focus test uses this to check that nothing is
        // requested then.
        ctx.h3A = h3a;
        Table t(11);
        t.set(1, &ctx);
        return MSP_config(h, 0, t.data());
    }
    // One pair; the frame records are the node's to keep (presence 3).
    Table pair() {
        Table t(11);
        t.set(1, &ctx);
        // Slots 2 and 3 carry the full-size frames, 6 and 7 the small ones. Both cameras share the
        // same flat pixels. Presence 3 offers the record to the node, which lowers it to 1 when it
        // keeps the frame.
        for (int s : {2, 3, 6, 7}) {
            auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
            *f = frame(s < 6 ? 1920 : 320, s < 6 ? 1080 : 240);
            f->pPlane[0] = s < 6 ? full.data() : small.data();
            t.set(s, f, 3);
        }
        // Each statistics block starts with one reference, the pipe's. The node must take its own
        // if it wants the block after finish().
        for (int s : {4, 5}) {
            auto* rec = static_cast<VSS_STATS_RECORD*>(VKMM_OSAL_Malloc(sizeof(VSS_STATS_RECORD), 1, 4, 0, nullptr));
            rec->pStats = static_cast<uint16_t*>(RefBuf_Alloc(2 * (3 * 354 + 3 * 636), 4, 0, nullptr));
            for (int i = 0; i < 3 * 354 + 3 * 636; ++i) rec->pStats[i] = uint16_t(20000 + (i * 7919) % 9000);
            rec->nWord = 0;
            t.set(s, rec, 3);
        }
        // Cleared for each pair, so a non-zero word afterwards was written by the node during this
        // call.
        outL = outR = 0;
        t.set(9, &outL), t.set(10, &outR);
        return t;
    }
    // What the pipe does after the node: frees what is still its own.
    void finish(Table& t) {
        // A frame record whose presence is no longer 3 now belongs to the node; freeing it here
        // would free it twice.
        for (int s : {2, 3, 6, 7})
            if (t.presence(s) == 3) VKMM_OSAL_Free(t.get<BUFMGR_FRAME>(s));
        for (int s : {4, 5}) {
            auto* rec = t.get<VSS_STATS_RECORD>(s);
            // The block is released before its record is freed, since the pointer to it is read
            // from the record.
            RefBuf_Release(rec->pStats);
            VKMM_OSAL_Free(rec);
        }
    }
    void process(MSP_ERROR_TYPE want = MSP_ERROR_NONE) {
        Table t = pair();
        EXPECT_EQ(MSP_process(h, t.data(), 0), want);
        finish(t);
    }
};

TEST(VssAcNode, EstimationsFollowTheFocusAndTheCompletions) {
    const auto run = on_board([] {
        boot_messaging();
        const uint32_t heap = VKMM_OSAL_GetMemUsage();
        {
            AcRig r;
            // Before start: both ports reported, the message untouched.
            Table t = r.pair();
            // Comparing all bytes covers the presence marks as well as the pointers, so a frame
            // taken by the node would show up.
            const std::vector<uint8_t> before = t.bytes;
            g_owner.list.clear();
            EXPECT_EQ(MSP_process(r.h, t.data(), 0), MSP_ERROR_NONE);
            EXPECT_EQ(t.bytes, before);
            EXPECT_EQ(r.outL, 0u);
            ASSERT_EQ(g_owner.list.size(), 2u);
            EXPECT_EQ(g_owner.list[0], std::make_pair(MSP_DATA_EVENT, uintptr_t(1)));
            EXPECT_EQ(g_owner.list[1], std::make_pair(MSP_DATA_EVENT, uintptr_t(0)));
            r.finish(t);
            EXPECT_EQ(MSP_config(r.h, 0, t.data()), MSP_ERROR_FAIL) << "not started";
            ASSERT_EQ(r.go(), MSP_ERROR_NONE);
            // The grid of the statistics size went into both cameras' settings.
            EXPECT_EQ(r.cfg.aSumsSettings[0][2], 354u);
            EXPECT_EQ(r.cfg.aSumsSettings[1][13], 636u);
            // Before the first configuration (no 3A provider): nothing starts.
            g_focus[0] = g_focus[1] = 2;
            r.process();
            settle();
            EXPECT_TRUE(g_requests.empty());
            ASSERT_EQ(r.config(), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_object()->nConvMode, 4);
            EXPECT_EQ(MSP_VSS_object()->nConvManual, -20);
            // Either camera still searching (0) or without a search (4): nothing.
            struct Focus {
                uint8_t a, b;
            };
            // Each unsettled status is tried on either side next to a settled one (1 or 2), so a
            // check of just one camera would be caught.
            for (const Focus& f : {Focus{0, 2}, Focus{2, 0}, Focus{4, 1}, Focus{1, 4}}) {
                g_focus[0] = f.a, g_focus[1] = f.b;
                r.process();
                settle();
                EXPECT_TRUE(g_requests.empty()) << int(f.a) << " " << int(f.b);
                EXPECT_EQ(r.outL, 0u);
            }
            // Both settled: the first pair requests one estimation, and the
            // transforms are written.
            g_focus[0] = 1, g_focus[1] = 2;
            Table t2 = r.pair();
            EXPECT_EQ(MSP_process(r.h, t2.data(), 0), MSP_ERROR_NONE);
            settle();
            EXPECT_EQ(g_requests.size(), 1u);
            VSS_OBJ* o = MSP_VSS_object();
            EXPECT_EQ(r.outL, uint32_t(uintptr_t(o->tOut.pLeft)));
            EXPECT_EQ(r.outR, uint32_t(uintptr_t(o->tOut.pRight)));
            // The node holds the frames of the request.
            for (int s : {2, 3, 6, 7}) EXPECT_EQ(t2.presence(s), 1) << s;
            EXPECT_EQ(o->pFrames[0], r.full.data());
            // One reference is the pair's own and the other was taken by the node for the running
            // estimation.
            EXPECT_EQ(refs(t2.get<VSS_STATS_RECORD>(4)->pStats), 2u);
            r.finish(t2);
            // No further request before the completion.
            for (int i = 0; i < 3; ++i) r.process();
            settle();
            EXPECT_EQ(g_requests.size(), 1u);
            answer();
            settle();
            r.process();  // reports the completion
            settle();
            EXPECT_EQ(g_requests.size(), 1u);
            r.process();  // the next eligible pair requests again
            settle();
            EXPECT_EQ(g_requests.size(), 2u);
            // Focus lost again: the last transforms are repeated.
            g_focus[1] = 0;
            Table t3 = r.pair();
            EXPECT_EQ(MSP_process(r.h, t3.data(), 0), MSP_ERROR_NONE);
            EXPECT_EQ(r.outL, uint32_t(uintptr_t(o->tOut.pLeft)));
            r.finish(t3);
            // Completes the open request before the stop, so no estimation is pending when the
            // provider closes.
            answer();
            settle();
            // Stop keeps the held frames; deInit gives them back.
            EXPECT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_openCount(), 0u);
            // The frames and statistics kept for the last request are still allocated, which is
            // why the heap returns to its starting level only after deInit.
            EXPECT_NE(VKMM_OSAL_GetMemUsage(), heap);
            EXPECT_EQ(MSP_deInit(r.h), MSP_ERROR_NONE);
            MSP_deInit(r.h3a);
        }
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), heap);
        MSP_setTestRows(nullptr);
    });
    ASSERT_TRUE(run.ok) << run.console;
}

TEST(VssAcNode, RestartsLeaveNoTaskRegistrationOrBlockBehind) {
    const auto run = on_board([] {
        boot_messaging();
        const uint32_t heap = VKMM_OSAL_GetMemUsage();
        AcRig r;
        g_focus[0] = g_focus[1] = 2;
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(r.go(), MSP_ERROR_NONE);
            ASSERT_EQ(r.config(), MSP_ERROR_NONE);
            settle();
            EXPECT_EQ(Notify_eventListenerCount(sysm3(), 0, 7), 1u);
            r.process();
            settle();
            answer();
            settle();
            // This pair only reports the completion and requests nothing, so each round adds one
            // request and the total after three rounds is 3.
            r.process();
            ASSERT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
            EXPECT_EQ(Notify_eventListenerCount(sysm3(), 0, 7), 0u);
            EXPECT_EQ(MSP_VSS_openCount(), 0u);
            EXPECT_EQ(MSP_VSS_object(), nullptr);
        }
        EXPECT_EQ(g_requests.size(), 3u);
        MSP_deInit(r.h);
        MSP_deInit(r.h3a);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), heap);
        MSP_setTestRows(nullptr);
    });
    ASSERT_TRUE(run.ok) << run.console;
}

// ---- both nodes in a camera pipe that hands them its own records ---------------------------

// A camera pipe's start record ({owner data, frame region, small heap})
// and its validation message ({generation, configuration root}), in front
// of blocks whose every byte is 1: read as the nodes' own records they
// would say "enabled" and hold pointers 0x01010101.
struct PipeRecords {
    std::vector<uint32_t> owner = std::vector<uint32_t>(64, 0x01010101u);
    std::vector<uint32_t> root = std::vector<uint32_t>(64, 0x01010101u);
    // Points into the owner block, at word 0 and word 32. The vectors are declared first because
    // these initialisers use their data, and a copy of the struct would still point into the
    // original.
    void* start[3] = {owner.data(), owner.data() + 32, nullptr};
    CONF_VALIDATE_MSG validate{7, reinterpret_cast<CONF_NODE_HEADER*>(root.data())};
    MSP_NODE_CONTEXT context() {
        MSP_NODE_CONTEXT sc{};
        sc.pArg = start;
        return sc;
    }
};

TEST(VssPipeRecords, NodesStartedWithAPipesOwnRecordsPassFramesOnAndIgnoreItsValidation) {
    const auto run = on_board([] {
        boot_messaging();
        const uint32_t heap = VKMM_OSAL_GetMemUsage();
        PipeRecords pipe;
        {
            SCOPED_TRACE("MSP.NODE.VIDEO_STAB_STEREO");
            StabRig r(true);
            MSP_NODE_CONTEXT sc = pipe.context();
            ASSERT_EQ(MSP_control(r.h, 0, &sc), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_openCount(), 0u) << "no provider without its own configuration";
            // The same command that carries alternate configurations, but this message begins with
            // a generation number instead of VSS_RECORD_TAG. The node has to accept it without
            // treating its pointer as a configuration.
            EXPECT_EQ(MSP_control(r.h, 5, &pipe.validate), MSP_ERROR_NONE);
            Table t(8);
            t.set(1, pipe.owner.data());
            EXPECT_EQ(MSP_config(r.h, 0, t.data()), MSP_ERROR_NONE);
            g_owner.list.clear();
            for (int i = 0; i < 2; ++i) {
                // frame_once puts the rig's own, enabled context into the table, yet the frame
                // passes uncropped: what the node was started with decides, not what arrives with
                // a frame.
                const auto w = r.frame_once();
                EXPECT_EQ(w.first, 0u);
                EXPECT_EQ(w.second, 0u);
                EXPECT_EQ(r.in.nValidWidth, 1920u);
                EXPECT_EQ(r.in.nXOffset, 0u);
            }
            EXPECT_EQ(g_owner.list.size(), 2u);
            EXPECT_TRUE(g_requests.empty());
            // Stopped and started with its own record, it stabilises again.
            ASSERT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
            ASSERT_EQ(r.go(), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_openCount(), 1u);
            VPropRoot vr(1536, 864);
            // The same command now carries a tagged record and is taken, as the crop width of 1536
            // shows. The earlier start with the pipe's records leaves nothing behind that blocks
            // it.
            r.alt(3, &vr.v);
            auto* p = static_cast<MSP_NODE_VIDEO_STAB_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(r.h)->pCompPrivate);
            EXPECT_EQ(p->nCropWidth, 1536u);
            ASSERT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_openCount(), 0u);
            EXPECT_EQ(MSP_deInit(r.h), MSP_ERROR_NONE);
        }
        {
            SCOPED_TRACE("MSP.NODE.MM_AC");
            AcRig r;
            MSP_NODE_CONTEXT sc = pipe.context();
            ASSERT_EQ(MSP_control(r.h, 0, &sc), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_openCount(), 0u) << "no provider without its own configuration";
            EXPECT_EQ(MSP_control(r.h, 5, &pipe.validate), MSP_ERROR_NONE);
            Table c(11);
            c.set(1, pipe.owner.data());
            EXPECT_EQ(MSP_config(r.h, 0, c.data()), MSP_ERROR_NONE);
            // Settled focus on both cameras, so focus cannot be the reason that no request is
            // sent.
            g_focus[0] = g_focus[1] = 2;
            Table t = r.pair();
            const std::vector<uint8_t> before = t.bytes;
            g_owner.list.clear();
            EXPECT_EQ(MSP_process(r.h, t.data(), 0), MSP_ERROR_NONE);
            settle();
            EXPECT_EQ(t.bytes, before) << "the message passes untouched";
            EXPECT_EQ(r.outL, 0u);
            EXPECT_EQ(g_owner.list.size(), 2u);
            EXPECT_TRUE(g_requests.empty());
            r.finish(t);
            ASSERT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
            // Started with its own record, it opens its provider again.
            ASSERT_EQ(r.go(), MSP_ERROR_NONE);
            EXPECT_EQ(r.cfg.aSumsSettings[0][2], 354u);
            ASSERT_EQ(MSP_control(r.h, 4, nullptr), MSP_ERROR_NONE);
            EXPECT_EQ(MSP_VSS_openCount(), 0u);
            MSP_deInit(r.h);
            MSP_deInit(r.h3a);
        }
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), heap);
        MSP_setTestRows(nullptr);
    });
    ASSERT_TRUE(run.ok) << run.console;
}

}  // namespace
