// The extra-data node through the registry: the item's slots it reads, the
// frames it gives extra data and the ones it only passes on, its frame
// counter, and its answers to the other operations.
#include "msp_node_extradata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bufmgr.h"
#include "call_log.h"
#include "fake_platform.h"
#include "msp_pipe_mngr.h"
#include "omx_cam_extradata.h"
#include "vkmm_osal.h"

namespace {

using pipe_test::g_log;
using pipe_test::Log;
using pipe_test::note;

uint32_t rd32(const uint8_t* p, size_t at) { return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24; }

// A configuration tree whose derived region (from byte 6052) enables the
// given extra-data types (derived word 0x1A14).
struct Tree {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(13628, 0);
    explicit Tree(uint32_t mask) { std::memcpy(bytes.data() + 6052 + 0x1A14, &mask, 4); }
    uint8_t* sys() { return bytes.data() + 6052; }
};

// A context block leading to a tree.
struct Context {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(EXTRADATA_CONTEXT_INPUTS + sizeof(EXTRADATA_INPUTS), 0);
    explicit Context(Tree& t) {
        uint8_t* s = t.sys();
        std::memcpy(bytes.data() + EXTRADATA_CONTEXT_SYS_CONFIG, &s, sizeof s);
    }
};

// The item: slots {word, pointer} at the byte offsets of the preview pipe's
// extra-data node (0, 0x8, 0x20, 0x48, 0x50, 0x40).
struct Item {
    uint32_t slots[2 * 12] = {};
    void put(uint32_t offset, const void* p) { std::memcpy(reinterpret_cast<uint8_t*>(slots) + offset + 4, &p, sizeof p); }
};
const MSP_NODE_EXTRADATA_PARAM kParam = {0x7A9, {0, 0x8, 0x20, 0x48, 0x50, 0x40}};

constexpr uint8_t kFill = 0xEE;

uint32_t addr(const void* p) { return uint32_t(uintptr_t(p)); }

// The output buffer's frame record as the pipe owner describes it: a
// 640 x 480 window, the extra-data area [at, end) in its metadata words.
BUFMGR_FRAME frame_record(const uint8_t* at, const uint8_t* end) {
    BUFMGR_FRAME f{};
    f.nRefCount = 0xFFFF;
    f.eFormat = AIBH_FORMAT_NV12;
    f.nWidth = f.nValidWidth = f.nAllocWidth = f.nStride = 640;
    f.nHeight = f.nValidHeight = 480;
    f.nAlign = 128;
    f.nMetaData[0] = addr(at);
    f.nMetaData[1] = addr(end);
    return f;
}

struct Frame {
    Tree quiet{0};                       // the first context's configuration: nothing enabled
    Tree status{1u << 1};                // the second's: the status record
    Context ctx1{quiet}, ctx2{status};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(512, kFill);
    BUFMGR_FRAME dest = frame_record(buffer.data(), buffer.data() + buffer.size());
    Item item;
    Frame() {
        item.put(0, ctx1.bytes.data());
        item.put(0x8, ctx2.bytes.data());
        item.put(0x20, &dest);
    }
    bool untouched() const {
        for (uint8_t b : buffer)
            if (b != kFill) return false;
        return true;
    }
    // "status <counter>" when the buffer holds the status record and the
    // terminator, "none" when it is untouched.
    std::string records() const {
        if (untouched()) return "none";
        const uint8_t* p = buffer.data();
        if (rd32(p, 0) != 116 || rd32(p, 12) != 0x7F000002 || rd32(p, 116) != 20 || rd32(p, 116 + 12) != 0)
            return "other";
        return "status " + std::to_string(rd32(p, 20 + 20));
    }
};

MSP_ERROR_TYPE module_out(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    note("out %d event %d item %s", int(intptr_t(p1)), int(ev), p2 == app ? "same" : "other");
    return 0;
}

TEST(ExtraDataNode, FramesWithAndWithoutAnArea) {
    Log log;
    std::vector<std::string> recs;
    uint32_t blocks = 0;
    MSP_ERROR_TYPE noContext = 0, noItem = 0, cfg = 0, cfgNoParam = 0, ctl = 0, qry = 0, cls = 0;
    i2c_test::FwBoard b;
    b.run([&] {
        g_log = &log;
        const uint32_t before = VKMM_OSAL_GetMemCounter();
        std::vector<Frame> frames(7);
        frames[0].dest.nMetaData[0] = 0;                    // no extra-data area
        frames[1].dest.nMetaData[0] = 0xFFFFFFFFu;          // likewise
        frames[3].item.put(0x20, nullptr);                  // no destination
        frames[4].dest.nMetaData[0] = 0xFFFFFFFFu;
        MSP_HANDLE s = nullptr;
        // The callback's application data is the item the node is given, so
        // the log says whether the same item went on.
        MSP_APPCBPARAM_TYPE cb{nullptr, module_out};
        if (MSP_init(&s, "MSP.NODE.EXTRADATA", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) return;
        auto* h = static_cast<MSP_COMPONENT_TYPE*>(s);
        noContext = h->open(s, nullptr);
        MSP_NODE_EXTRADATA_PARAM param = kParam;
        MSP_NODE_CONTEXT ctx{};
        ctx.pNodeParam = &param;
        note("open %x", h->open(s, &ctx));
        param.aSlotOffset[MSP_NODE_EXTRADATA_SLOT_DEST] = 0;  // the node keeps its own copy
        for (size_t i = 0; i < 6; ++i) {
            h->pAppData = &frames[i].item;
            note("process %x", MSP_process(s, &frames[i].item, 0));
        }
        // Open again: the counter starts over.
        param.aSlotOffset[MSP_NODE_EXTRADATA_SLOT_DEST] = 0x20;
        note("open %x", h->open(s, &ctx));
        h->pAppData = &frames[6].item;
        note("process %x", MSP_process(s, &frames[6].item, 0));
        noItem = MSP_process(s, nullptr, 0);
        uint32_t word = 0;
        cfg = MSP_config(s, 3, &word);
        cfgNoParam = MSP_config(s, 3, nullptr);
        ctl = MSP_control(s, 9, nullptr);
        qry = MSP_query(s, 9, nullptr);
        cls = h->close(s);
        for (const Frame& f : frames) recs.push_back(f.records());
        MSP_deInit(s);
        blocks = VKMM_OSAL_GetMemCounter() - before;
    });
    const Log want = {"open 0",
                      "out 0 event 1 item same", "process 0",   // write position 0
                      "out 0 event 1 item same", "process 0",   // 0xFFFFFFFF
                      "out 0 event 1 item same", "process 0",   // the first frame with an area
                      "out 0 event 1 item same", "process 0",   // no destination
                      "out 0 event 1 item same", "process 0",   // 0xFFFFFFFF again
                      "out 0 event 1 item same", "process 0",   // the second frame with an area
                      "open 0",
                      "out 0 event 1 item same", "process 0"};  // after open again
    EXPECT_EQ(log, want) << b.console();
    EXPECT_EQ(recs, (std::vector<std::string>{"none", "none", "status 1", "none", "none", "status 2", "status 1"}));
    EXPECT_EQ(noContext, MSP_ERROR_FAIL);
    EXPECT_EQ(noItem, MSP_ERROR_FAIL);
    EXPECT_EQ(cfg, MSP_ERROR_NONE);
    EXPECT_EQ(cfgNoParam, MSP_ERROR_FAIL);
    EXPECT_EQ(ctl, MSP_ERROR_NONE);
    EXPECT_EQ(qry, MSP_ERROR_NONE);
    EXPECT_EQ(cls, MSP_ERROR_NONE);
    EXPECT_EQ(blocks, 0u) << "deInit frees the private block";
}

// The node reads the destination, the enabled types and the histogram
// from the slots its parameter names, nowhere else.
TEST(ExtraDataNode, SlotsOfItsParameter) {
    std::string got;
    i2c_test::FwBoard b;
    b.run([&] {
        Tree t{1u << 10};
        Context c{t};
        uint32_t bins[256];
        for (uint32_t i = 0; i < 256; ++i) bins[i] = i * 3 + 1;
        std::vector<uint8_t> buffer(1068 + 20 + 16, kFill);
        BUFMGR_FRAME dest = frame_record(buffer.data(), buffer.data() + buffer.size());
        // Slots at other offsets than the preview pipe's; decoys where the
        // preview pipe's would be.
        Tree decoyTree{1u << 1};
        Context decoy{decoyTree};
        std::vector<uint8_t> decoyBuffer(256, kFill);
        BUFMGR_FRAME decoyDest = frame_record(decoyBuffer.data(), decoyBuffer.data() + decoyBuffer.size());
        Item item;
        item.put(0x8, decoy.bytes.data());
        item.put(0x20, &decoyDest);
        item.put(0x10, c.bytes.data());
        item.put(0x18, c.bytes.data());
        item.put(0x30, &dest);
        item.put(0x58, bins);
        const MSP_NODE_EXTRADATA_PARAM param = {0, {0x10, 0x18, 0x30, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x58}};
        MSP_HANDLE s = nullptr;
        MSP_APPCBPARAM_TYPE cb{&item, module_out};
        Log log;
        g_log = &log;
        if (MSP_init(&s, "MSP.NODE.EXTRADATA", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) return;
        MSP_NODE_CONTEXT ctx{};
        ctx.pNodeParam = const_cast<MSP_NODE_EXTRADATA_PARAM*>(&param);
        static_cast<MSP_COMPONENT_TYPE*>(s)->open(s, &ctx);
        MSP_process(s, &item, 0);
        MSP_deInit(s);
        const uint8_t* p = buffer.data();
        bool binsOk = true;
        for (uint32_t i = 0; i < 256; ++i) binsOk &= rd32(p, 20 + 24 + 4 * i) == bins[i];
        bool decoyUntouched = true;
        for (uint8_t x : decoyBuffer) decoyUntouched &= x == kFill;
        got = "first " + std::to_string(rd32(p, 12) - 0x7F000000) + " size " + std::to_string(rd32(p, 0)) +
              (binsOk ? " bins" : " wrong bins") + " then " + std::to_string(rd32(p, 1068 + 12)) +
              (decoyUntouched ? " decoy untouched" : " decoy written");
    });
    EXPECT_EQ(got, "first 11 size 1068 bins then 0 decoy untouched");
}

}  // namespace

namespace {

// The destination as the pipe owner hands it over: the output buffer's
// frame record, whose active window may start away from (0, 0) and whose
// extra-data area is named only by its two metadata words. The records go
// into that area, with the window's size in the status record; a frame
// without an area gets nothing, wherever its window lies.
TEST(ExtraDataNode, TheOutputFramesRecordNamesTheArea) {
    struct Case {
        const char* what;
        uint32_t x, y, w, h;
        bool area;
    };
    const Case cases[] = {
        {"window at the origin", 0, 0, 640, 480, true},
        {"window inside the frame", 16, 8, 608, 464, true},
        {"odd window", 2, 30, 318, 180, true},
        {"offset window, no area", 16, 8, 608, 464, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        i2c_test::FwBoard b;
        b.run([&] {
            Tree quiet{0}, status{1u << 1};
            Context c1{quiet}, c2{status};
            std::vector<uint8_t> area(400, kFill);
            BUFMGR_FRAME f = frame_record(area.data(), area.data() + area.size());
            f.nXOffset = c.x, f.nYOffset = c.y, f.nValidWidth = c.w, f.nValidHeight = c.h;
            if (!c.area) f.nMetaData[0] = 0;
            const BUFMGR_FRAME before = f;
            Item item;
            item.put(0, c1.bytes.data());
            item.put(0x8, c2.bytes.data());
            item.put(0x20, &f);
            MSP_HANDLE s = nullptr;
            MSP_APPCBPARAM_TYPE cb{&item, module_out};
            Log log;
            g_log = &log;
            if (MSP_init(&s, "MSP.NODE.EXTRADATA", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) return;
            MSP_NODE_EXTRADATA_PARAM param = kParam;
            MSP_NODE_CONTEXT ctx{};
            ctx.pNodeParam = &param;
            static_cast<MSP_COMPONENT_TYPE*>(s)->open(s, &ctx);
            MSP_process(s, &item, 0);
            MSP_deInit(s);
            bool untouched = true;
            for (uint8_t x : area) untouched &= x == kFill;
            const uint8_t* p = area.data();
            if (untouched)
                got = "none";
            else
                got = "type " + std::to_string(rd32(p, 12) - 0x7F000000) + " size " + std::to_string(rd32(p, 0)) +
                      " window " + std::to_string(rd32(p, 20 + 32) >> 16) + "x" +
                      std::to_string(rd32(p, 20 + 32) & 0xFFFF) + " then " + std::to_string(rd32(p, 116)) + "/" +
                      std::to_string(rd32(p, 116 + 12));
            if (std::memcmp(&before, &f, sizeof f) != 0) got += " frame record changed";
        });
        const std::string want = c.area ? "type 2 size 116 window " + std::to_string(c.w) + "x" +
                                              std::to_string(c.h) + " then 20/0"
                                        : "none";
        EXPECT_EQ(got, want) << b.console();
    }
}

}  // namespace

namespace {

// The region list of a frame whose record names its window of the sensor
// array (tRefWindow, in units of 1/65536 of the array): the regions, given
// in that space, land in the frame's pixels; a frame without a window
// takes them as its own pixels.
TEST(ExtraDataNode, RegionsAreMappedFromTheFramesWindowOfTheArray) {
    struct Case {
        const char* what;
        uint32_t ref[4];
        EXTRADATA_REGION region;
        int32_t want[4];
    };
    const Case cases[] = {
        // The whole array on 640 x 480: a region a quarter in from the left
        // and top, an eighth of the array wide and high.
        {"the whole array", {0, 0, 65536, 65536}, {16384, 16384, 8192, 8192, 0, 2, {}, 0}, {160, 120, 80, 60}},
        // The middle half of the array across and down.
        {"the middle half", {16384, 16384, 32768, 32768}, {24576, 20480, 4096, 8192, 0, 2, {}, 0}, {160, 60, 80, 120}},
        {"no window", {0, 0, 0, 0}, {100, 50, 40, 30, 0, 2, {}, 0}, {100, 50, 40, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t got[4] = {-1, -1, -1, -1};
        uint32_t count = 0;
        i2c_test::FwBoard b;
        b.run([&] {
            Tree quiet{0}, regions{1u << 4};
            Context c1{quiet}, c2{regions};
            EXTRADATA_INPUTS in{};
            in.nRegionCount = 1;
            in.aRegions[0] = c.region;
            std::memcpy(c2.bytes.data() + EXTRADATA_CONTEXT_INPUTS, &in, sizeof in);
            std::vector<uint8_t> area(4096, kFill);
            BUFMGR_FRAME f = frame_record(area.data(), area.data() + area.size());
            std::memcpy(f.tRefWindow, c.ref, sizeof c.ref);
            Item item;
            item.put(0, c1.bytes.data());
            item.put(0x8, c2.bytes.data());
            item.put(0x20, &f);
            MSP_HANDLE s = nullptr;
            MSP_APPCBPARAM_TYPE cb{&item, module_out};
            Log log;
            g_log = &log;
            if (MSP_init(&s, "MSP.NODE.EXTRADATA", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) return;
            MSP_NODE_EXTRADATA_PARAM param = kParam;
            MSP_NODE_CONTEXT ctx{};
            ctx.pNodeParam = &param;
            static_cast<MSP_COMPONENT_TYPE*>(s)->open(s, &ctx);
            MSP_process(s, &item, 0);
            MSP_deInit(s);
            const uint8_t* p = area.data();
            if (rd32(p, 12) != 0x7F000005u) return;
            const uint8_t* d = p + 20;
            count = d[16] | d[17] << 8;
            for (int k = 0; k < 4; ++k) got[k] = int32_t(rd32(d + 20, 20 + 4 * k));
        });
        EXPECT_EQ(count, 1u) << b.console();
        EXPECT_EQ(std::vector<int32_t>(got, got + 4), std::vector<int32_t>(c.want, c.want + 4));
    }
}

}  // namespace
