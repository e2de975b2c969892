// "MSP.NODE.FACE_DETECT": the face list made from the engine's results
// (priority, edges, the 15-face limit, the reference window), and the node
// on the board with the provider and the engine model: faces of a frame
// copy in both lists (the owner data's and the camera context's, nothing
// else of the owner data written), bypass, disable and enable, no frame
// copy, a start without memory for the work area.
#include <set>

#include "fd_test_util.h"
#include "msp_node_face_detect.h"
#include "msp_node_video_stab.h"

namespace {

using namespace fdtest;

FD_FACE_RESULTS results(const std::vector<FD_FACE>& faces, uint16_t count = 0xFFFF) {
    FD_FACE_RESULTS r{};
    r.usCount = count == 0xFFFF ? uint16_t(faces.size()) : count;
    for (size_t i = 0; i < faces.size() && i < FD_MAX_FACES; ++i) r.atFaces[i] = faces[i];
    return r;
}

BUFMGR_FRAME copy_of(uint32_t w, uint32_t h, std::array<uint32_t, 4> ref = {0, 0, 0, 0}) {
    BUFMGR_FRAME f{};
    f.nValidWidth = w, f.nValidHeight = h;
    for (int i = 0; i < 4; ++i) f.tRefWindow[i] = ref[size_t(i)];
    return f;
}

TEST(FaceList, FromTheEngineResults) {
    std::vector<FD_FACE> twenty;
    for (uint16_t i = 0; i < 20; ++i) twenty.push_back({uint16_t(20 + 14 * i), uint16_t(30 + 9 * i), uint16_t(i % 16), uint16_t(24 + i), 0});
    struct Case {
        const char* name;
        FD_FACE_RESULTS res;
        BUFMGR_FRAME frame;
        uint32_t count;
        // the first entries expected: left, top, width, height, confidence, priority, angle
        std::vector<std::array<int64_t, 7>> first;
    } cases[] = {
        {"a centred face", results({{160, 120, 9, 40, 0}}), copy_of(320, 240), 1, {{140, 100, 40, 40, 9, 25600, 0}}},
        {"a face at the top-left edge", results({{10, 8, 3, 40, 90}}), copy_of(320, 240), 1,
         {{0, 0, 40, 40, 3, 640 * 40 - 150 * 150 - 2 * 112 * 112, 90}}},
        {"a face at the bottom-right edge", results({{315, 236, 7, 30, 270}}), copy_of(320, 240), 1,
         {{300, 221, 30, 30, 7, 640 * 30 - 155 * 155 - 2 * 116 * 116, 270}}},
        {"a face larger than a flat frame", results({{100, 15, 5, 40, 0}}), copy_of(320, 30), 1,
         {{80, 0, 40, 30, 5, 640 * 40 - 60 * 60 - 0, 0}}},
        {"an odd crop width halves by a shift", results({{160, 120, 1, 30, 0}}), copy_of(321, 241), 1,
         {{145, 105, 30, 30, 1, 640 * 30, 0}}},
        {"confidence keeps its low byte", results({{160, 120, 0x1234, 30, 0}}), copy_of(320, 240), 1,
         {{145, 105, 30, 30, 0x34, 640 * 30, 0}}},
        {"mapped into the reference window", results({{160, 120, 2, 40, 0}}), copy_of(320, 240, {16, 8, 640, 480}), 1,
         {{16 + 280, 8 + 200, 80, 80, 2, 25600, 0}}},
        {"no faces", results({}), copy_of(320, 240), 0, {}},
        {"twenty faces list fifteen", results(twenty), copy_of(320, 240), 15, {}},
        {"an engine count of 40", results(twenty, 40), copy_of(320, 240), 15, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAM_FACE_LIST l;
        memset(&l, 0xA5, sizeof l);
        FD_MakeFaceList(&c.res, &l, &c.frame);
        EXPECT_EQ(l.ulCount, c.count);
        for (size_t i = 0; i < c.first.size(); ++i) {
            const auto& e = c.first[i];
            EXPECT_EQ(l.atRect[i].ulLeft, e[0]);
            EXPECT_EQ(l.atRect[i].ulTop, e[1]);
            EXPECT_EQ(l.atRect[i].ulWidth, e[2]);
            EXPECT_EQ(l.atRect[i].ulHeight, e[3]);
            EXPECT_EQ(l.aucConfidence[i], e[4]);
            EXPECT_EQ(l.alPriority[i], e[5]);
            EXPECT_EQ(l.ausAngle[i], e[6]);
        }
        if (c.count == 15) {
            // In the engine's order, each with its own priority.
            for (uint32_t i = 0; i < 15; ++i) {
                const FD_FACE& f = c.res.atFaces[i];
                const int64_t dx = int64_t(f.usCenterX) - 160, dy = int64_t(f.usCenterY) - 120;
                EXPECT_EQ(l.atRect[i].ulLeft, f.usCenterX - f.usSize / 2u) << i;
                EXPECT_EQ(l.alPriority[i], 640 * int64_t(f.usSize) - dx * dx - 2 * dy * dy) << i;
            }
        }
    }
}

// ---- the node on the board ---------------------------------------------------------------

MSP_ERROR_TYPE fd_without_power_manager(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    // The test board has no host power manager to power the engine: the
    // node's provider drives it without the resource manager.
    return MSP_FD_init(h, MSP_PROFILE_HOST);
}
const MSP_REGISTRY_ENTRY kRows[] = {{"MSP.FD", fd_without_power_manager}, {nullptr, nullptr}};

constexpr uint32_t kOffsets[4] = {0, 8, 16, 24};

// The small heap as a start record carries it: a tiled heap of the memory
// manager (its tiled block, then its kernel heap).
struct MemMgr_TiledHeap {
    void* block;
    Thalos_IHeap* heap;
};

constexpr uint8_t kOwnerBytes = 0x5A;

// The node as a preview pipe runs it: started with the pipe's start record
// (the owner data, the frame region, the small heap); its messages hold
// the owner data (entry 0, every byte but its face list the test's
// pattern), the set's copy of it (the camera context, whose configuration
// record has the face-detection flag) and the frame copy.
struct Node {
    MSP_HANDLE h = nullptr;
    std::vector<void*> events;
    CAM_ALG_CONFIG cfg{};
    OWNER_DATA owner;
    OWNER_DATA copy{};
    FRAME_MEMORY_REGION region{};
    std::vector<uint8_t> tiny = std::vector<uint8_t>(4096);
    MemMgr_TiledHeap small{};
    uint8_t msg[32] = {};
    MSP_ERROR_TYPE start = 99;
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void* p) {
        if (e == MSP_DATA_EVENT) static_cast<Node*>(app)->events.push_back(p);
        return MSP_ERROR_NONE;
    }
    // roomForWorkArea: the small heap is the default heap (else 4 KB of its own).
    explicit Node(bool enabled, bool roomForWorkArea = true) {
        memset(&owner, kOwnerBytes, sizeof owner);
        MSP_setTestRows(kRows);
        MSP_APPCBPARAM_TYPE c{this, cb};
        EXPECT_EQ(MSP_init(&h, "MSP.NODE.FACE_DETECT", MSP_PROFILE_DEFAULT, &c), 0u);
        MSP_NODE_CONTEXT nc{};
        nc.pNodeParam = const_cast<uint32_t*>(kOffsets);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &nc), 0u);
        region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
        small = MemMgr_TiledHeap{nullptr, roomForWorkArea ? nullptr : Thalos_HeapMemCreate(tiny.data(), tiny.size())};
        CAM_ALG_START_RECORD rec{&owner, &region, &small};
        nc.pArg = &rec;
        start = MSP_control(h, 0, &nc);
        copy.tCamera.pConfig = &cfg;
        CamAlg_SetSlot(msg, 0, 7, &owner);
        CamAlg_SetSlot(msg, 8, 7, &copy);
        set(enabled);
    }
    ~Node() {
        MSP_control(h, 4, nullptr);
        MSP_deInit(h);
        MSP_setTestRows(nullptr);
        if (small.heap) Thalos_HeapMemDelete(&small.heap);
    }
    FACE_DETECT_PRIVATE* p() { return static_cast<FACE_DETECT_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate); }
    void set(bool enabled) {
        cfg.bFaceDetect = enabled;
        EXPECT_EQ(MSP_config(h, 0, msg), 0u);
    }
    // A frame copy of the picture in the frame slot.
    BUFMGR_FRAME* give(const Picture& pic) {
        auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
        memset(f, 0, sizeof *f);
        f->eFormat = AIBH_FORMAT_BYTES, f->nWidth = f->nAllocWidth = 320, f->nHeight = 240, f->nAlign = 64;
        f->nValidWidth = 320, f->nValidHeight = 240;
        EXPECT_EQ(BufMgr_AllocFrame(f, &region.tAlloc), 0u);
        EXPECT_EQ(f->nStride, 320u);
        memcpy(f->pPlane[0], pic.luma.data(), pic.luma.size());
        CamAlg_SetSlot(msg, 16, 3, f);
        return f;
    }
    MSP_ERROR_TYPE frame() {
        owner.tCamera.tFaces.ulCount = copy.tCamera.tFaces.ulCount = 7;  // stale counts the node must clear
        copy.tExtraDataInputs.nRegionCount = 7;
        return MSP_process(h, msg, 0);
    }
    // Whether every byte of the owner data but its face list is the pattern.
    bool owner_kept() const {
        const size_t list = offsetof(OWNER_DATA, tCamera) + offsetof(CAM_ALG_CONTEXT, tFaces);
        const auto* b = reinterpret_cast<const uint8_t*>(&owner);
        for (size_t i = 0; i < sizeof owner; ++i)
            if ((i < list || i >= list + sizeof(CAM_FACE_LIST)) && b[i] != kOwnerBytes) return false;
        return true;
    }
};

BoardRun on_heap_board(const std::function<void()>& fn) {
    fwtest::Board b;
    b.translate();  // frames from the default heap, where the engine model sees them
    BoardRun r;
    r.ok = b.run([&] {
        VKMM_OSAL_SetTraceGroup(0x81);
        VKMM_OSAL_TraceSetHostLevel(4);
        fresh();
        fn();
    });
    r.console = b.console();
    return r;
}

std::vector<FaceShape> grid40() {
    std::vector<FaceShape> f;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 8; ++i) f.push_back(face(20 + i * 40, 24 + j * 48, 30));
    return f;
}

TEST(NodeFaceDetect, Cases) {
    const Picture one = make_picture(31, {face(200, 100, 60)});
    const Picture many = make_picture(16, grid40(), 0);
    struct Step {
        enum Kind { Frame, NoFrame, Disable, Enable } kind;
        const Picture* pic;
        uint32_t count;   // both lists after the step
        bool opened;      // the provider afterwards
    };
    struct Case {
        const char* name;
        bool enabled, heap;
        MSP_ERROR_TYPE start;
        std::vector<Step> steps;
        uint32_t threshold = 5;
    };
    const Case cases[] = {
        {"one face", true, true, 0, {{Step::Frame, &one, 1, true}}},
        {"bypassed", false, true, 0, {{Step::Frame, &one, 0, false}}},
        {"no frame copy", true, true, 0, {{Step::NoFrame, nullptr, 0, true}}},
        {"disable closes, enable opens again", true, true, 0,
         {{Step::Frame, &one, 1, true}, {Step::Disable, nullptr, 0, false}, {Step::Frame, &one, 0, false},
          {Step::Enable, nullptr, 0, true}, {Step::Frame, &one, 1, true}}},
        {"forty faces list fifteen", true, true, 0, {{Step::Frame, &many, 15, true}}, 3},
        {"no memory for the work area", true, false, 770, {{Step::Frame, &one, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> failures;
        const BoardRun r = on_heap_board([&] {
            Node n(false, c.heap);
            EXPECT_EQ(n.start, c.start);
            if (n.p()->hFd) {
                // The engine's threshold for this case, through the open parameters.
                n.p()->tOpenParams.ulThreshold = c.threshold;
            }
            n.set(c.enabled);
            for (size_t k = 0; k < c.steps.size(); ++k) {
                const Step& s = c.steps[k];
                SCOPED_TRACE("step " + std::to_string(k));
                n.events.clear();
                switch (s.kind) {
                case Step::Disable: n.set(false); break;
                case Step::Enable: n.set(true); break;
                case Step::NoFrame:
                case Step::Frame: {
                    if (s.kind == Step::Frame) n.give(*s.pic);
                    EXPECT_EQ(n.frame(), 0u);
                    EXPECT_EQ(CamAlg_Slot(n.msg, 16), nullptr) << "the copy is released and its slot cleared";
                    EXPECT_EQ(n.events, std::vector<void*>{n.msg});
                    const CAM_FACE_LIST& list = n.owner.tCamera.tFaces;
                    EXPECT_TRUE(n.owner_kept()) << "of the owner data only its face list is written";
                    EXPECT_EQ(CamAlg_Slot(n.msg, 0), &n.owner);
                    EXPECT_EQ(list.ulCount, s.count);
                    EXPECT_EQ(n.copy.tCamera.tFaces.ulCount, s.count);
                    EXPECT_EQ(memcmp(list.atRect, n.copy.tCamera.tFaces.atRect, s.count * sizeof list.atRect[0]), 0);
                    EXPECT_EQ(memcmp(list.alPriority, n.copy.tCamera.tFaces.alPriority, s.count * sizeof list.alPriority[0]), 0);
                    // The copy's extra-data region list while the node detects: the
                    // same faces, their angles, and confidence 0 to 15 as score 10
                    // to 0; bypassed, the node leaves it as it was.
                    const EXTRADATA_INPUTS& in = n.copy.tExtraDataInputs;
                    EXPECT_EQ(in.nRegionCount, n.p()->bBypass ? 7u : s.count);
                    for (uint32_t i = 0; i < s.count; ++i) {
                        const EXTRADATA_REGION& g = in.aRegions[i];
                        EXPECT_EQ(uint32_t(g.nLeft), list.atRect[i].ulLeft) << i;
                        EXPECT_EQ(uint32_t(g.nTop), list.atRect[i].ulTop) << i;
                        EXPECT_EQ(uint32_t(g.nWidth), list.atRect[i].ulWidth) << i;
                        EXPECT_EQ(uint32_t(g.nHeight), list.atRect[i].ulHeight) << i;
                        EXPECT_EQ(g.nAngle, int32_t(list.ausAngle[i])) << i;
                        // The record's percentage within one step of the engine's level.
                        EXPECT_LE(g.nScore, 10u) << i;
                        EXPECT_NEAR(100.0 - 10.0 * g.nScore, 100.0 * list.aucConfidence[i] / 15.0, 10.0)
                            << "confidence " << unsigned(list.aucConfidence[i]);
                    }
                    if (s.pic == &one && s.count == 1) {
                        EXPECT_NEAR(list.atRect[0].ulLeft, 170, 3);
                        EXPECT_NEAR(list.atRect[0].ulTop, 70, 3);
                        EXPECT_NEAR(list.atRect[0].ulWidth, 60, 9);
                    }
                    if (s.count == 15) {
                        // The engine's first 15, in its order.
                        for (uint32_t i = 0; i < 15; ++i) {
                            const FD_FACE& f = n.p()->tResults.atFaces[i];
                            EXPECT_EQ(list.atRect[i].ulLeft, f.usCenterX - f.usSize / 2u) << i;
                            EXPECT_EQ(list.atRect[i].ulTop, f.usCenterY - f.usSize / 2u) << i;
                        }
                        EXPECT_EQ(n.p()->tResults.usCount, 40u);
                    }
                    break;
                }
                }
                EXPECT_EQ(n.p()->bFdOpened != 0, s.opened);
            }
        });
        ASSERT_TRUE(r.ok) << r.console;
        if (c.start == 770) { EXPECT_TRUE(has(r.console, "src/face_detect_alg_integration_module")) << r.console; }
    }
}

}  // namespace

namespace {

// Started by their pipe with its start record (the owner data, the frame
// region, the small heap) while the camera has no configuration record
// (nothing has set one): both nodes pass every message on. The face node
// gives its copy back and leaves the rest of the message and of both owner
// data records as they were; the stabilisation node makes no provider and
// touches nothing.
TEST(CameraNodes, WithoutACameraConfigurationTheyPassMessagesOn) {
    for (const char* name : {"MSP.NODE.FACE_DETECT", "MSP.NODE.VIDEO_STAB"}) {
        SCOPED_TRACE(name);
        const bool face = strcmp(name, "MSP.NODE.FACE_DETECT") == 0;
        std::vector<void*> events;
        MSP_ERROR_TYPE st[3] = {99, 99, 99};
        bool ownerKept = false, copyKept = false, noProvider = false, copyGone = false;
        uint8_t msg[40], before[40];
        const BoardRun r = on_heap_board([&] {
            MSP_setTestRows(kRows);
            auto* owner = static_cast<OWNER_DATA*>(VKMM_OSAL_Malloc(2 * sizeof(OWNER_DATA), 1, 4, 0, nullptr));
            OWNER_DATA* copy = owner + 1;
            memset(owner, 0x5A, sizeof *owner);
            owner->tCamera.pConfig = nullptr;
            owner->tCamera.tFaces.ulCount = 0;
            *copy = *owner;
            std::vector<uint8_t> ownerBytes(sizeof(OWNER_DATA));
            memcpy(ownerBytes.data(), owner, sizeof(OWNER_DATA));
            FRAME_MEMORY_REGION region{};
            region.tAlloc.bReady = region.tAlloc.bReady2 = 1;
            auto* f = static_cast<BUFMGR_FRAME*>(VKMM_OSAL_Malloc(sizeof(BUFMGR_FRAME), 1, 4, 0, nullptr));
            memset(f, 0, sizeof *f);
            f->eFormat = AIBH_FORMAT_BYTES, f->nWidth = f->nAllocWidth = 320, f->nHeight = 240, f->nAlign = 64;
            f->nValidWidth = 320, f->nValidHeight = 240;
            ASSERT_EQ(BufMgr_AllocFrame(f, &region.tAlloc), 0u);
            BUFMGR_FRAME frameBefore = *f;
            memset(msg, 0, sizeof msg);
            CamAlg_SetSlot(msg, 0, 7, owner);
            CamAlg_SetSlot(msg, 8, 7, copy);
            CamAlg_SetSlot(msg, 16, 3, f);
            memcpy(before, msg, sizeof msg);
            MSP_HANDLE h = nullptr;
            MSP_APPCBPARAM_TYPE cb{&events, [](MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void*, void* p) {
                                       if (e == MSP_DATA_EVENT) static_cast<std::vector<void*>*>(app)->push_back(p);
                                       return MSP_ERROR_NONE;
                                   }};
            ASSERT_EQ(MSP_init(&h, name, MSP_PROFILE_DEFAULT, &cb), 0u);
            MSP_NODE_CONTEXT nc{};
            // An offset for each of the node's slots: four for face
            // detection, five for stabilisation.
            static constexpr uint32_t kSlotOffsets[5] = {0, 8, 16, 24, 32};
            nc.pNodeParam = const_cast<uint32_t*>(kSlotOffsets);
            ASSERT_EQ(static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &nc), 0u);
            CAM_ALG_START_RECORD rec{owner, &region, nullptr};
            nc.pArg = &rec;
            st[0] = MSP_control(h, 0, &nc);
            st[1] = MSP_config(h, 0, msg);
            st[2] = MSP_process(h, msg, 0);
            if (!face) noProvider = static_cast<VIDEO_STAB_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate)->hTvs == nullptr;
            ownerKept = memcmp(ownerBytes.data(), owner, sizeof(OWNER_DATA)) == 0;
            copyKept = memcmp(ownerBytes.data(), copy, sizeof(OWNER_DATA)) == 0;
            copyGone = CamAlg_Slot(msg, 16) == nullptr;
            if (!face) {
                EXPECT_EQ(memcmp(&frameBefore, f, sizeof *f), 0) << "the frame is not touched";
                BufMgr_ReleaseFrame(f, &region.tAlloc);
                VKMM_OSAL_Free(f);
            }
            MSP_control(h, 4, &nc);
            MSP_deInit(h);
            MSP_setTestRows(nullptr);
            VKMM_OSAL_Free(owner);
        });
        ASSERT_TRUE(r.ok) << r.console;
        for (MSP_ERROR_TYPE s : st) EXPECT_EQ(s, 0u);
        EXPECT_EQ(events, std::vector<void*>{msg});
        EXPECT_TRUE(ownerKept);
        EXPECT_TRUE(copyKept);
        if (face) {
            EXPECT_TRUE(copyGone) << "the face node gives its copy back";
            EXPECT_EQ(memcmp(msg, before, 16), 0);
            EXPECT_EQ(memcmp(msg + 24, before + 24, sizeof msg - 24), 0);
        } else {
            EXPECT_TRUE(noProvider);
            EXPECT_EQ(memcmp(msg, before, sizeof msg), 0) << "the message is not touched";
        }
    }
}

}  // namespace
