// "MSP.VNF" on the board: the checks of open with their texts, what open
// leaves in the caller's record, the resources taken per enabled engine,
// config records, the host profile, init that fails part-way, the output
// offsets; the frame path: which call starts the run, the weight table of
// the temporal filter and its zero form for a frame without reference, the
// tiled-buffer rule, the alignment refusals.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "coprocessor_board.h"
#include "fw_test.h"
#include "hw_access.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_tools.h"
#include "msp_ldcnsf.h"
#include "msp_vnf.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "soc/memory.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

using coprocessor_board::BoardRun;
using coprocessor_board::on_board;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }
// Looks into the provider's private block. It is there from init to deInit, so pointers taken from
// it outlast a close and a second open.
VNF_PRIVATE* ctx(MSP_HANDLE h) { return static_cast<VNF_PRIVATE*>(comp(h)->pCompPrivate); }

// The caller's records of one open.
struct Params {
    // The records point at one another and cp points at them, so they must live as long as the
    // provider may read them. Copying is deleted because a copy's pointers would still lead into
    // the original.
    int16_t affine[6] = {4096, 0, 0, 0, 4096, 0};
    uint16_t lut[256] = {};
    MSP_VNF_LDC_SCALING scaling{210, 210, 210, 210, lut, 0, 5};
    MSP_VNF_LDC_DISTORTION dist{240, 320, &scaling};
    MSP_VNF_LDC_PARAM ldc{4, 1, &dist, affine, 0, 0};
    // The four table pointers are null; a test that selects tables of its own sets them before
    // open.
    MSP_VNF_NSF_PARAM nsf{1, 1, 0, 0, 0, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr};
    MSP_VNF_TNF_PARAM tnf{16, 16, 16, 256, 13};
    MSP_VNF_CREATE_PARAM cp{};
    Params(uint8_t mode, uint8_t in, uint8_t out, uint32_t w = 640, uint32_t h = 480) {
        cp.ulComputeWidth = w, cp.ulComputeHeight = h;
        // Input format 0 is 4:2:2, with two bytes per pixel in one plane, hence the double stride:
        // 640 pixels take 1280 bytes and fit in 2048. With 4:2:0 the luma line takes 640 of 1024.
        cp.ulInputStride = in == 0 ? 2 * 1024 : 1024, cp.ulInputStrideChroma = 1024;
        cp.ulOutputStrideLuma = cp.ulOutputStrideChroma = 1024;
        cp.eOperateMode = mode, cp.eInputFormat = in, cp.eOutputFormat = out;
        cp.ptLdcParams = &ldc, cp.ptNsfParams = &nsf, cp.ptTnfParams = &tnf;
        cp.ulViewWidth = w, cp.ulViewHeight = h;
    }
    Params(const Params&) = delete;
};

// Records the resource ids a handle's acquisitions ask for.
std::vector<uint32_t> g_acquired;
// The plugin's acquire is a plain function pointer without room for a context, so the originals
// and their handles are kept in globals. The arrays have eight places, and VNF_RES_COUNT must not
// exceed that.
RM_PluginAcquireFxn g_realAcquire[8] = {};
RM_ResourceHandle* g_wrapped[8] = {};
// Notes the id, then finds the handle by its address and calls the original, so that the resource
// is really taken and open runs as usual.
RM_STATUS recording_acquire(RM_ClientHandle* c, RM_ResourceHandle* r, RM_ResourceStatus* s) {
    g_acquired.push_back(r->eResourceId);
    for (int i = 0; i < 8; ++i)
        if (g_wrapped[i] == r) return g_realAcquire[i] ? g_realAcquire[i](c, r, s) : RM_STATUS_SUCCESS;
    return RM_STATUS_SUCCESS;
}
// Call this after init, when the handles exist, and before open. Call it once per provider: a
// second call would store recording_acquire as its own original, and the next acquisition would
// call itself without end.
void record_acquisitions(VNF_PRIVATE* p) {
    g_acquired.clear();
    for (int i = 0; i < VNF_RES_COUNT; ++i) {
        g_wrapped[i] = p->hRes[i];
        g_realAcquire[i] = p->hRes[i]->tPluginInterface.fpAcquire;
        p->hRes[i]->tPluginInterface.fpAcquire = recording_acquire;
    }
}

// Total free bytes of the default heap. Tests compare it before and after a sequence; an equal
// figure means that what was taken came back.
size_t heap_free() {
    Thalos_HeapStats s{};
    Thalos_MemGetStats(nullptr, &s);
    return s.totalFreeSize;
}

// ---- open, config, close, deInit ------------------------------------------------------------

TEST(MspVnf, OpenChecksAndResources) {
    // One row is a create record, made from mode and formats and then edited, together with what
    // open must return, trace, acquire and write back.
    struct Case {
        const char* name;
        uint8_t mode, in, out;
        std::function<void(Params&)> edit;
        MSP_ERROR_TYPE open;
        const char* text;      // the condition traced, or nullptr for none
        uint32_t height;       // the caller's height after open
        std::set<uint32_t> ids;  // resources acquired by open
    };
    // Modes 0 and 1 run both iMX engines too (iMX B rearranges the lines).
    const std::set<uint32_t> kAll3{14, 10, 8, 9, 23, 24}, kTnf{14, 10, 23, 24};
    // Status 513 is MSP_ERROR_BAD_PARAMETER. The stride 1936 is 60 * 32 + 16, so it breaks the
    // rule of 32 in mode 1, while mode 2 accepts it. 1032 leaves 8 over a multiple of 16. Height
    // 486 is cut to 480, a multiple of 8, in mode 0 and stays 486 in mode 2.
    const Case cases[] = {
        {"mode 0 4:2:0 in, 4:2:2 out", 0, 1, 0, nullptr, 513, nullptr, 480, {}},
        {"mode 0 4:2:2 in, 4:2:0 out", 0, 0, 1, nullptr, 0, nullptr, 480, kAll3},
        {"mode 1 4:2:0", 1, 1, 1, nullptr, 0, nullptr, 480, kAll3},
        {"mode 2 4:2:2 in", 2, 0, 1, nullptr, 513, nullptr, 480, {}},
        {"mode 2 4:2:2 out", 2, 1, 0, nullptr, 513, nullptr, 480, {}},
        {"mode 2 4:2:0", 2, 1, 1, nullptr, 0, nullptr, 480, kTnf},
        {"mode 1 input stride 1936", 1, 1, 1, [](Params& p) { p.cp.ulInputStride = 1936; }, 513,
         "pCreateParam->ulInputStride % 32 != 0", 480, {}},
        {"mode 2 input stride 1936", 2, 1, 1, [](Params& p) { p.cp.ulInputStride = 1936; }, 0, nullptr, 480, kTnf},
        {"mode 2 chroma stride 8 off", 2, 1, 1, [](Params& p) { p.cp.ulInputStrideChroma = 1032; }, 513,
         "pCreateParam->ulInputStrideChroma % 16 != 0", 480, {}},
        {"mode 0 output stride 8 off", 0, 1, 1, [](Params& p) { p.cp.ulOutputStrideLuma = 1032; }, 513,
         "pCreateParam->ulOutputStrideLuma % 16 != 0", 480, {}},
        {"mode 0 output chroma stride 8 off", 0, 1, 1, [](Params& p) { p.cp.ulOutputStrideChroma = 1032; }, 513,
         "pCreateParam->ulOutputStrideChroma % 16 != 0", 480, {}},
        {"mode 0 both filters off", 0, 1, 1, [](Params& p) { p.nsf.bLumaEnable = p.nsf.bChromaEnable = 0; }, 513,
         "((pCreateParam->ptNsfParams->bChromaEnable == MSP_FALSE) && (pCreateParam->ptNsfParams->bLumaEnable == MSP_FALSE))",
         480, {}},
        {"mode 2 ignores the filter enables", 2, 1, 1, [](Params& p) { p.nsf.bLumaEnable = p.nsf.bChromaEnable = 0; }, 0,
         nullptr, 480, kTnf},
        {"mode 0 height 486", 0, 1, 1, [](Params& p) { p.cp.ulComputeHeight = 486; }, 0, nullptr, 480, kAll3},
        {"mode 2 height 486 kept", 2, 1, 1, [](Params& p) { p.cp.ulComputeHeight = 486; }, 0, nullptr, 486, kTnf},
        {"mode 3 refused", 3, 1, 1, nullptr, 513, nullptr, 480, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Params p(c.mode, c.in, c.out);
        if (c.edit) c.edit(p);
        // Saved first because open may lower the height in the caller's record.
        const uint32_t given = p.cp.ulComputeHeight;
        // 99 is none of the expected results, and heldAfter starts as true, so a call that was not
        // reached shows up as a failure below.
        MSP_ERROR_TYPE open = 99, close = 99, deinit = 99;
        uint32_t copyH = 0;
        std::vector<uint32_t> ids;
        bool heldAfter = true;
        // The lambda runs on the simulated board and hands its findings back through the captured
        // variables. An ASSERT that fails inside ends the lambda only, not the test, so the checks
        // on the results follow outside, where the console can be printed too.
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            record_acquisitions(ctx(h));
            open = comp(h)->open(h, &p.cp);
            // Read right after open, together with the private copy of the height and the acquired
            // flags, since deInit takes the private block away.
            ids = g_acquired;
            copyH = ctx(h)->tParams.ulComputeHeight;
            heldAfter = false;
            for (int s = 0; s < VNF_RES_COUNT; ++s) heldAfter |= ctx(h)->hRes[s]->bAcquired != 0;
            close = comp(h)->close(h);
            deinit = MSP_deInit(h);
            EXPECT_EQ(RM_TestClientCount(), 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_EQ(open, c.open) << r.console;
        EXPECT_EQ(close, 0u);
        EXPECT_EQ(deinit, 0u);
        EXPECT_EQ(p.cp.ulComputeHeight, c.height);
        EXPECT_EQ(copyH, given) << "the provider's copy keeps the height as given";
        EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()), c.ids);
        // The set above hides repeats, so the length is compared as well: six ids with one doubled
        // would give the same set but a length of seven.
        EXPECT_EQ(ids.size(), c.ids.size()) << "each resource once";
        if (!ids.empty()) {
            // The set also hides the order. Resource 14 must come first and 10 second.
            EXPECT_EQ(ids[0], 14u);
            EXPECT_EQ(ids[1], 10u);
        }
        EXPECT_FALSE(heldAfter) << "open gives every resource back";
        // Refusals that name a condition must print its exact text. Refused modes and format pairs
        // have no such text, and there the phrase must be missing, though the error line of open
        // is still expected.
        if (c.text) {
            EXPECT_TRUE(has(r.console, "MSP_VNF_CheckParams : ")) << r.console;
            EXPECT_TRUE(has(r.console, std::string("Exiting because : ") + c.text + "\n")) << r.console;
        } else {
            EXPECT_FALSE(has(r.console, "Exiting because")) << r.console;
        }
        if (c.open != 0) {
            EXPECT_TRUE(has(r.console, "ERROR: in src/msp_vnf [MSP_VNF_open]")) << r.console;
        }
    }
}

TEST(MspVnf, ProfilesConfigAndOffsets) {
    // Several separate scenes share one board run. Each makes and removes its own provider, so the
    // heap and client counts must return to their starting values between them.
    const BoardRun r = on_board([] {
        // Profile 3: refused, nothing made.
        {
            const size_t before = heap_free();
            MSP_HANDLE h = nullptr;
            // Through MSP_init it is enough that the call fails; the block below calls
            // MSP_VNF_init itself to see the exact status and that the component was left empty.
            EXPECT_NE(MSP_init(&h, "MSP.VNF", MSP_PROFILE_TYPE(3), nullptr), 0u);
            EXPECT_EQ(heap_free(), before);
            EXPECT_EQ(RM_TestClientCount(), 0u);
        }
        {
            MSP_COMPONENT_TYPE c{};
            EXPECT_EQ(MSP_VNF_init(&c, MSP_PROFILE_TYPE(3)), 2u);
            EXPECT_EQ(c.pCompPrivate, nullptr);
            EXPECT_EQ(c.open, nullptr);
        }
        // The host profile: its private block only; open, process and config
        // do nothing.
        {
            const size_t before = heap_free();
            MSP_COMPONENT_TYPE c{};
            ASSERT_EQ(MSP_VNF_init(&c, MSP_PROFILE_HOST), 0u);
            EXPECT_EQ(RM_TestClientCount(), 0u);
            EXPECT_EQ(ctx(&c)->ucState, MSP_VNF_STATE_HOST);
            EXPECT_EQ(ctx(&c)->pAlgo, nullptr);
            Params p(0, 1, 1);
            // This word holds the second and third header words of the weight table, which an open
            // in the default profile writes. If it is unchanged after open, process and config,
            // the host profile did not touch the coefficient memory.
            const uint32_t tableWord = hw_read32(0x50030004);
            EXPECT_EQ(c.open(&c, &p.cp), 0u);
            MSP_BUFFER_TYPE b{};
            EXPECT_EQ(c.process(&c, &b, 0), 0u);
            EXPECT_EQ(c.config(&c, MSP_VNF_CFG_TNF, &p.tnf), 0u);
            EXPECT_EQ(hw_read32(0x50030004), tableWord);
            EXPECT_EQ(c.close(&c), 0u);
            EXPECT_EQ(c.deInit(&c), 0u);
            EXPECT_EQ(heap_free(), before);
        }
        // Config: index 7 changes nothing, index 6 copies 10 bytes and sets
        // its flag alone; each index lands in its record.
        {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            Params p(0, 1, 1);
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            VNF_PRIVATE* v = ctx(h);
            uint8_t junk[64];
            // The bytes are 0x40 to 0x7F with no repeats, so a copy from or to a shifted position
            // would not compare equal. The longest record, 36 bytes, fits in the 64.
            for (int i = 0; i < 64; ++i) junk[i] = uint8_t(0x40 + i);
            const MSP_VNF_TNF_PARAM before = *v->ptTnf;
            // Index 7 is the first one past the seven flags. It is ignored, yet the status is
            // still 0.
            EXPECT_EQ(comp(h)->config(h, 7, junk), 0u);
            for (int i = 0; i < 7; ++i) EXPECT_EQ(v->bChanged[i], 0u) << i;
            EXPECT_EQ(memcmp(v->ptTnf, &before, 10), 0);
            // The record is the first five words, 10 bytes; the sixth lies beyond what index 6
            // copies.
            const uint16_t tnf[6] = {1, 2, 3, 4, 5, 0x7777};
            EXPECT_EQ(comp(h)->config(h, MSP_VNF_CFG_TNF, const_cast<uint16_t*>(tnf)), 0u);
            EXPECT_EQ(memcmp(v->ptTnf, tnf, 10), 0);
            for (int i = 0; i < 7; ++i) EXPECT_EQ(v->bChanged[i], i == 6 ? 1u : 0u) << i;
            struct Dest {
                uint32_t index, bytes;
                const void* where;
            };
            // Lengths are two bytes per value: 6 affine coefficients, the 2 offsets, 18
            // thresholds, 16 shading, 12 edge and 4 desaturation values. The destinations are the
            // provider's own records, as the caller's table pointers are null here.
            const Dest dests[] = {{0, 12, v->ptLdc->psAffine}, {1, 4, &v->ptLdc->usInitX}, {2, 36, v->ptNsf->psThr},
                                  {3, 32, v->ptNsf->psShd},    {4, 24, v->ptNsf->psEdge},  {5, 8, v->ptNsf->psDs}};
            for (const Dest& d : dests) {
                EXPECT_EQ(comp(h)->config(h, d.index, junk), 0u);
                EXPECT_EQ(memcmp(d.where, junk, d.bytes), 0) << d.index;
                // The flags add up over the loop, since no frame runs in between to clear them.
                EXPECT_EQ(v->bChanged[d.index], 1u);
            }
            EXPECT_EQ(memcmp(v->ptTnf, tnf, 10), 0) << "the other records leave the TNF record alone";
            comp(h)->close(h);
            EXPECT_EQ(MSP_deInit(h), 0u);
        }
        // Output offsets by mode and filters (4:2:0 output, strides 1024).
        struct Off {
            uint8_t mode, luma, chroma;
            uint32_t lo, co;
        };
        // Filtering chroma moves the output down by 30 luma lines instead of 24. The chroma offset
        // is half the luma one, as a 4:2:0 plane has half the lines: 12 or 15 lines of 1024 bytes.
        // Mode 2 has no offset.
        const Off offs[] = {{0, 1, 0, 24 * 1024, 12 * 1024}, {1, 1, 1, 30 * 1024, 15 * 1024}, {0, 0, 1, 30 * 1024, 15 * 1024},
                            {2, 1, 0, 0, 0}};
        for (const Off& o : offs) {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            Params p(o.mode, 1, 1);
            p.nsf.bLumaEnable = o.luma, p.nsf.bChromaEnable = o.chroma;
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            // The two functions take no handle, so they are asked while the provider just opened
            // is still open.
            EXPECT_EQ(MSP_VNF_OutputLumaOffset(), o.lo) << int(o.mode) << int(o.luma) << int(o.chroma);
            EXPECT_EQ(MSP_VNF_OutputChromaOffset(), o.co);
            comp(h)->close(h);
            EXPECT_EQ(MSP_deInit(h), 0u);
        }
        EXPECT_EQ(RM_TestClientCount(), 0u);
        // Close after a refused open, close twice, open again: each record
        // of the run-time is given back once.
        {
            const size_t before = heap_free();
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            // The second record has the refused mode 3. Between two good opens it makes a failed
            // open and two closes in a row, and the heap must still balance to the byte.
            Params p(0, 1, 1), bad(3, 1, 1);
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            EXPECT_EQ(comp(h)->close(h), 0u);
            EXPECT_EQ(comp(h)->open(h, &bad.cp), MSP_ERROR_BAD_PARAMETER);
            EXPECT_EQ(comp(h)->close(h), 0u);
            EXPECT_EQ(comp(h)->close(h), 0u);
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            EXPECT_EQ(comp(h)->close(h), 0u);
            EXPECT_EQ(MSP_deInit(h), 0u);
            EXPECT_EQ(heap_free(), before);
            // deInit without close.
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            // deInit has to do the work of the missing close, or the run-time records of this open
            // would be gone from the heap.
            EXPECT_EQ(MSP_deInit(h), 0u);
            EXPECT_EQ(heap_free(), before);
        }
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_FALSE(has(r.console, "VKMM_OSAL_Free called")) << r.console;
}

// Init that runs out of memory part-way gives 514 and leaves the heap and
// the resource manager as they were.
TEST(MspVnf, InitOutOfMemoryFreesWhatItMade) {
    const BoardRun r = on_board([] {
        // Measures what a complete init takes, which sets how far the sweep below has to go.
        size_t full = 0;
        {
            const size_t before = heap_free();
            MSP_COMPONENT_TYPE c{};
            ASSERT_EQ(MSP_VNF_init(&c, MSP_PROFILE_DEFAULT), 0u);
            full = before - heap_free();
            ASSERT_EQ(c.deInit(&c), 0u);
            ASSERT_EQ(heap_free(), before);
        }
        int failures = 0;
        Thalos_HeapStats s{};
        // Each round leaves a little more memory, in steps of 16 bytes, so that init fails at one
        // allocation after another. The extra 256 carries the sweep past the size at which init
        // succeeds.
        for (size_t room = 0; room < full + 256; room += 16) {
            Thalos_MemGetStats(nullptr, &s);
            // Without this test the subtraction below could wrap around, as the sizes are
            // unsigned.
            if (s.largestFreeSize <= room + 64) break;
            // Leaves room + 64 bytes of the largest block. With 100000 bytes free and a room of
            // 32, the filler takes 99904 and 96 remain.
            const size_t fill = s.largestFreeSize - room - 64;
            void* filler = Thalos_MemAlloc(nullptr, fill, 8);
            ASSERT_NE(filler, nullptr);
            // Taken after the filler, so that the comparison covers what init itself took.
            const size_t before = heap_free();
            MSP_COMPONENT_TYPE c{};
            const MSP_ERROR_TYPE st = MSP_VNF_init(&c, MSP_PROFILE_DEFAULT);
            if (st != 0) {
                ++failures;
                // 514 for its own blocks, 2 when the resource manager's
                // client or handle cannot be made.
                EXPECT_TRUE(st == MSP_ERROR_NULL_POINTER || st == MSP_ERROR_FAIL) << room << " " << st;
                EXPECT_EQ(heap_free(), before) << "room " << room;
                EXPECT_EQ(RM_TestClientCount(), 0u) << room;
                EXPECT_EQ(c.pCompPrivate, nullptr);
            } else {
                EXPECT_EQ(c.deInit(&c), 0u);
            }
            // The free takes the size as well, so fill must still hold the value used for the
            // allocation.
            Thalos_MemFree(nullptr, filler, fill);
        }
        // Guards against a sweep that proves nothing: if the filler left too much memory, init
        // would succeed in each round and the checks above would not run.
        EXPECT_GT(failures, 3) << "the sweep reached the allocations";
    });
    ASSERT_TRUE(r.ok) << r.console;
}


// ---- the frame path -------------------------------------------------------------------------

// The temporal filter's table as the coefficient memory holds it: words 1
// to 3, then the 32 entries (each word of an entry's four must agree).
struct Table {
    uint16_t head[3];
    std::vector<int> entries;
};
// The header words lie at offsets 2, 4 and 6. Entry e starts at 8 + 8 * e and has four words of 16
// bits, so entry 1 is at 16. An entry whose words differ is given as -1, which no 16-bit weight
// can equal.
Table read_table(uint32_t base) {
    Table t{};
    for (int i = 0; i < 3; ++i) t.head[i] = hw_read16(base + 2 + 2 * i);
    for (int e = 0; e < 32; ++e) {
        const uint16_t w = hw_read16(base + 8 + 8 * e);
        bool same = true;
        for (int k = 1; k < 4; ++k) same &= hw_read16(base + 8 + 8 * e + 2 * k) == w;
        t.entries.push_back(same ? int(w) : -1);
    }
    return t;
}
// The entries an independent reading of the ramp gives: from the maximum
// down in equal steps, 0 from the ramp's length on.
std::vector<int> ramp(int maxWeight, int length) {
    std::vector<int> v;
    // With a maximum of 256 and a length of 13, entry 1 is 256 - 19 = 237, entry 12 is 256 - 236 =
    // 20 and entry 13 is 0. A length of 0 gives zeros without dividing. A length of 40 does not
    // reach 0 within the 32 entries.
    for (int i = 0; i < 32; ++i) v.push_back(length && i < length ? maxWeight - (i * maxWeight) / length : 0);
    return v;
}

struct Frames {
    int events = 0;
    std::vector<std::pair<uintptr_t, void*>> order;  // (port, descriptor) of each event
    void* sem = nullptr;
    // A frame yields two data events, one per port, so the semaphore is released at each second
    // event. The descriptors are kept by address to show that the provider returns the very ones
    // it was given.
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* port, void* desc) {
        auto* f = static_cast<Frames*>(app);
        if (e != MSP_DATA_EVENT) return MSP_ERROR_NONE;
        f->order.emplace_back(uintptr_t(port), desc);
        if (++f->events % 2 == 0) VKMM_OSAL_ReleaseSemaphore(f->sem);
        return MSP_ERROR_NONE;
    }
    // Waits for a frame's two events (board time: costs no real time).
    bool wait() { return VKMM_OSAL_ObtainSemaphore(sem, 2000) == VKMM_OSAL_ERR_NONE; }
};

constexpr uint32_t kW = 640, kH = 480, kStride = 1024;
// The planes have room for 32 lines more than the picture: 1024 * 512 bytes of luma and 1024 * 256
// of chroma, 786432 in all.
constexpr uint32_t kLumaBytes = kStride * (kH + 32), kChromaBytes = kStride * (kH / 2 + 16);

// Frame i in spare board memory, the frames lying one behind the other, so that planes of
// different frames do not overlap.
uint8_t* plane(int i) { return reinterpret_cast<uint8_t*>(uintptr_t(sim::kArenaSpare + i * (kLumaBytes + kChromaBytes))); }

// Plane 1 follows directly after plane 0. Tests hold on to the descriptor, because its address
// serves as the reference argument and comes back in the events.
MSP_BUFFER_TYPE frame_desc(uint32_t port, int slot) {
    MSP_BUFFER_TYPE b{};
    b.nPortIndex = port, b.nNumPlanes = 2;
    b.pBuffer[0] = plane(slot), b.pBuffer[1] = plane(slot) + kLumaBytes;
    b.nAllocLen[0] = kLumaBytes, b.nAllocLen[1] = kChromaBytes;
    b.nStride[0] = b.nStride[1] = kStride;
    return b;
}

TEST(MspVnf, WeightTableAtOpen) {
    struct Case {
        uint8_t mode;
        MSP_VNF_TNF_PARAM tnf;
    };
    // Besides the usual figures in modes 0 and 2, there is a ramp of 40 that is longer than the
    // table and a ramp of length 0, which must give zeros throughout.
    const Case cases[] = {{0, {16, 16, 16, 256, 13}}, {2, {16, 16, 16, 256, 13}}, {1, {3, 5, 7, 100, 40}},
                          {2, {0, 1, 2, 255, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " max " << c.tnf.usMaxWeight << " ramp "
                                        << c.tnf.usRampLength);
        Table a{}, b{};
        uint16_t bBefore = 0;
        const BoardRun r = on_board([&] {
            // Something in iMX B's memory that mode 0 and 1 leave alone.
            hw_write32(0x50020070, hw_read32(0x50020070) | (1u << 18));
            // Plants a known value where the second header word of iMX B's table lies. Bit 18 of
            // 0x50020070 is set just for this write and cleared again before the provider is made.
            hw_write16(0x50034004, 0x5A5A);
            hw_write32(0x50020070, hw_read32(0x50020070) & ~(1u << 18));
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            Params p(c.mode, 1, 1);
            p.tnf = c.tnf;
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            // Read while the provider is open, before close can change anything.
            a = read_table(0x50030000), b = read_table(0x50034000);
            bBefore = hw_read16(0x50034004);
            comp(h)->close(h);
            MSP_deInit(h);
        });
        ASSERT_TRUE(r.ok) << r.console;
        // The first word repeats one byte in both halves: 16 * 0x101 is 0x1010. The third holds
        // two parameters, the second of them shifted into the upper byte; the shift binds before
        // the or.
        const uint16_t head[3] = {uint16_t(c.tnf.usTnfCtl0 * 0x101), c.tnf.usMaxWeight,
                                  uint16_t(c.tnf.usTnfCtl2 | c.tnf.usTnfCtl1 << 8)};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a.head[i], head[i]) << i;
        EXPECT_EQ(a.entries, ramp(c.tnf.usMaxWeight, c.tnf.usRampLength));
        // Mode 2 runs the temporal filter on both engines and needs the table twice. In the other
        // modes the planted word must survive, which shows that iMX B's table was left alone.
        if (c.mode == 2) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(b.head[i], head[i]) << i;
            EXPECT_EQ(b.entries, a.entries);
        } else {
            EXPECT_EQ(bBefore, 0x5A5A);
        }
    }
    // The figures of the default parameters, as stated.
    const std::vector<int> expect = {256, 237, 217, 197, 178, 158, 138, 119, 99, 79, 60, 40, 20};
    // Checks the helper against written-out figures, since the comparisons above depend on it
    // being right.
    std::vector<int> got = ramp(256, 13);
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 13), expect);
}

// Frames in both orders of the ports, the first without a reference, the
// later ones with the previous output; a config of the weights while the
// table is zero waits for a frame with a reference.
TEST(MspVnf, FramesAndTheReference) {
    // The two modes bind their buffers differently, so the same sequence of frames runs in both.
    for (uint8_t mode : {uint8_t(0), uint8_t(2)}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        const BoardRun r = on_board([&] {
            Frames f;
            VKMM_OSAL_CreateSemaphore(&f.sem, 0);
            MSP_APPCBPARAM_TYPE cb{&f, Frames::cb};
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, &cb), 0u);
            Params p(mode, 1, 1);
            p.cp.ulInputStride = p.cp.ulInputStrideChroma = kStride;
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            VNF_PRIVATE* v = ctx(h);
            IP_RUN_AlgoObj* a = v->pAlgo;
            // Mode 2 has the current frame in entries 0 and 1 and the reference in 2 and 3. Mode 0
            // has just the reference in its two entries.
            const uint32_t refEntry = mode == 2 ? 2 : 0;
            const std::vector<int> real = ramp(256, 13), zero(32, 0);
            // A descriptor with empty planes means that there is no reference yet. It is not the
            // same as passing 0, which is refused further down.
            MSP_BUFFER_TYPE none{};  // the reference before the first output
            MSP_BUFFER_TYPE in = frame_desc(0, 0), out1 = frame_desc(1, 1), out2 = frame_desc(1, 2);

            // Frame 1: output first, then input; the run starts on the input's
            // call, with all weights 0 and the reference at the current buffer.
            ASSERT_EQ(comp(h)->process(h, &out1, 0), 0u);
            // The table still holds what open wrote; the zero form comes with the input.
            EXPECT_EQ(read_table(0x50030000).entries, real) << "nothing started on the first call";
            EXPECT_EQ(f.events, 0);
            ASSERT_EQ(comp(h)->process(h, &in, uint32_t(uintptr_t(&none))), 0u);
            EXPECT_EQ(read_table(0x50030000).entries, zero);
            if (mode == 2) {
                EXPECT_EQ(read_table(0x50034000).entries, zero);
            }
            // The provider remembers that the table holds zeros, so that a later frame with a
            // reference writes the real weights again.
            EXPECT_EQ(v->bTnfTableValid, 0u);
            if (mode == 2) {
                EXPECT_EQ(a->InBuf[0].Addr, uint32_t(uintptr_t(in.pBuffer[0]))) << "the input stays the input";
                EXPECT_EQ(a->InBuf[1].Addr, uint32_t(uintptr_t(in.pBuffer[1])));
                // With no reference, its entries point at the input's own planes. The weights are
                // 0, so their content does not count.
                EXPECT_EQ(a->InBuf[2].Addr, uint32_t(uintptr_t(in.pBuffer[0])));
                EXPECT_EQ(a->InBuf[3].Addr, uint32_t(uintptr_t(in.pBuffer[1])));
            } else {
                EXPECT_EQ(a->InBuf[0].Addr, uint32_t(uintptr_t(in.pBuffer[0])));
                EXPECT_EQ(a->InBuf[1].Addr, uint32_t(uintptr_t(in.pBuffer[0])));
                // In mode 0 the current frame reaches the engines through these two registers, not
                // through the input entries.
                EXPECT_EQ(hw_read32(0x50020108), uint32_t(uintptr_t(in.pBuffer[0])));
                EXPECT_EQ(hw_read32(0x50020120), uint32_t(uintptr_t(in.pBuffer[1])));
            }
            EXPECT_EQ(a->OutBuf[0].Addr, uint32_t(uintptr_t(out1.pBuffer[0])));
            EXPECT_EQ(a->OutBuf[1].Addr, uint32_t(uintptr_t(out1.pBuffer[1])));
            ASSERT_TRUE(f.wait()) << "the first frame completes";
            ASSERT_EQ(f.order.size(), 2u);
            // The input's event comes first, although the output was queued first.
            EXPECT_EQ(f.order[0], std::make_pair(uintptr_t(0), static_cast<void*>(&in)));
            EXPECT_EQ(f.order[1], std::make_pair(uintptr_t(1), static_cast<void*>(&out1)));
            EXPECT_EQ(out1.nOffset[0], MSP_VNF_OutputLumaOffset());
            EXPECT_EQ(out1.nOffset[1], MSP_VNF_OutputChromaOffset());

            // New weights while the table is zero: not yet.
            MSP_VNF_TNF_PARAM next{16, 16, 16, 128, 8};
            // The smaller maximum and shorter ramp differ from the first table, so the reads below
            // can tell which of the two was written.
            ASSERT_EQ(comp(h)->config(h, MSP_VNF_CFG_TNF, &next), 0u);
            ASSERT_EQ(comp(h)->process(h, &in, uint32_t(uintptr_t(&none))), 0u);
            EXPECT_EQ(f.events, 2) << "nothing started on the input's call";
            ASSERT_EQ(comp(h)->process(h, &out2, 0), 0u);
            EXPECT_EQ(read_table(0x50030000).entries, zero) << "a frame without reference keeps the weights 0";
            // The change stays pending, so the new weights are not lost while the zero table is in
            // use.
            EXPECT_EQ(v->bChanged[6], 1u);
            ASSERT_TRUE(f.wait());

            // Frame 3: the previous output as reference; input first, output
            // second: the run starts on the output's call with the new table.
            ASSERT_EQ(comp(h)->process(h, &in, uint32_t(uintptr_t(&out2))), 0u);
            // Mode 2 writes the table when it binds the input, the others
            // when the run starts.
            EXPECT_EQ(read_table(0x50030000).entries, mode == 2 ? ramp(128, 8) : zero);
            ASSERT_EQ(comp(h)->process(h, &out1, 0), 0u);
            EXPECT_EQ(read_table(0x50030000).entries, ramp(128, 8));
            if (mode == 2) {
                EXPECT_EQ(read_table(0x50034000).entries, ramp(128, 8));
            }
            EXPECT_EQ(v->bTnfTableValid, 1u);
            // The flag is cleared once the new table has been written; a flag left set would have
            // it written again for later frames.
            EXPECT_EQ(v->bChanged[6], 0u);
            EXPECT_EQ(a->InBuf[refEntry].Addr, uint32_t(uintptr_t(out2.pBuffer[0])));
            EXPECT_EQ(a->InBuf[refEntry + 1].Addr, uint32_t(uintptr_t(out2.pBuffer[1])));
            if (mode == 2) {
                // The filter blends the input with the reference, never the
                // reference with itself.
                EXPECT_EQ(a->InBuf[0].Addr, uint32_t(uintptr_t(in.pBuffer[0])));
                EXPECT_EQ(a->InBuf[1].Addr, uint32_t(uintptr_t(in.pBuffer[1])));
            }
            ASSERT_TRUE(f.wait());
            EXPECT_EQ(f.events, 6);

            // Refusals: a second input before the run, an input without
            // reference, a misaligned output plane.
            ASSERT_EQ(comp(h)->process(h, &in, uint32_t(uintptr_t(&out1))), 0u);
            // One input may wait for its output. A second one is refused instead of replacing it.
            EXPECT_EQ(comp(h)->process(h, &in, uint32_t(uintptr_t(&out1))), MSP_ERROR_BAD_PARAMETER);
            comp(h)->close(h);  // gives the waiting input and its resources up
            for (int s = 0; s < VNF_RES_COUNT; ++s) EXPECT_EQ(v->hRes[s]->bAcquired, 0u) << s;
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            // A zero argument is refused, unlike the empty descriptor used for the first frame.
            EXPECT_EQ(comp(h)->process(h, &in, 0), MSP_ERROR_BAD_PARAMETER);
            MSP_BUFFER_TYPE odd = out1;
            // Eight bytes off breaks the alignment. Chroma and luma are tried separately, as
            // either plane alone must be enough for a refusal.
            odd.pBuffer[1] += 8;
            EXPECT_EQ(comp(h)->process(h, &odd, 0), MSP_ERROR_BAD_PARAMETER);
            odd = out1;
            odd.pBuffer[0] += 8;
            EXPECT_EQ(comp(h)->process(h, &odd, 0), MSP_ERROR_BAD_PARAMETER);
            ASSERT_EQ(comp(h)->process(h, &in, uint32_t(uintptr_t(&out2))), 0u);
            // A refused output must not be kept, or this input would have started a run with it.
            // The proper output that follows does start one.
            EXPECT_EQ(f.events, 6) << "no run on a refused output";
            ASSERT_EQ(comp(h)->process(h, &out1, 0), 0u);
            ASSERT_TRUE(f.wait());
            EXPECT_EQ(f.events, 8);
            comp(h)->close(h);
            EXPECT_EQ(MSP_deInit(h), 0u);
            // Deleted after deInit, because the provider's callback releases this semaphore.
            VKMM_OSAL_DeleteSemaphore(f.sem);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_FALSE(has(r.console, "model fault")) << r.console;
    }
}

// Changes made by config reach the engines with the next frame's run
// (modes 0 and 1), each coefficient of the affine pairs as its own 16 bits.
TEST(MspVnf, ChangesAppliedAtTheNextFrame) {
    const BoardRun r = on_board([] {
        Frames f;
        VKMM_OSAL_CreateSemaphore(&f.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&f, Frames::cb};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, &cb), 0u);
        Params p(1, 1, 1);
        p.cp.ulInputStride = kStride;
        ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
        // Negative values stand next to positive ones, so a sign carried over into the
        // neighbouring half would show. The first pair, -2 and 3, must read 0x0003FFFE.
        const int16_t affine[6] = {-2, 3, 4096, -4096, 0x7FFF, -32768};
        const uint16_t init[2] = {12, 34};
        int16_t thr[18], shd[16], edge[12];
        for (int i = 0; i < 18; ++i) thr[i] = int16_t(i * 3 - 20);
        // The values run from 0 to 15 and so fit in four bits, which the packed registers below
        // need.
        for (int i = 0; i < 16; ++i) shd[i] = int16_t(i % 16);
        for (int i = 0; i < 12; ++i) edge[i] = int16_t(100 + i);
        const int16_t ds[4] = {5, 6, 7, 8};
        ASSERT_EQ(comp(h)->config(h, 0, const_cast<int16_t*>(affine)), 0u);
        ASSERT_EQ(comp(h)->config(h, 1, const_cast<uint16_t*>(init)), 0u);
        ASSERT_EQ(comp(h)->config(h, 2, thr), 0u);
        ASSERT_EQ(comp(h)->config(h, 3, shd), 0u);
        ASSERT_EQ(comp(h)->config(h, 4, edge), 0u);
        ASSERT_EQ(comp(h)->config(h, 5, const_cast<int16_t*>(ds)), 0u);
        EXPECT_EQ(hw_read32(0x50020148), 0u) << "nothing before the frame";
        MSP_BUFFER_TYPE none{}, in = frame_desc(0, 0), out = frame_desc(1, 1);
        ASSERT_EQ(comp(h)->process(h, &in, uint32_t(uintptr_t(&none))), 0u);
        ASSERT_EQ(comp(h)->process(h, &out, 0), 0u);
        ASSERT_TRUE(f.wait());
        // The cast to 16 bits before widening is what keeps a negative low half from filling the
        // upper one.
        auto pair = [](int16_t lo, int16_t hi) { return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16; };
        EXPECT_EQ(hw_read32(0x50020144), pair(affine[0], affine[1]));
        EXPECT_EQ(hw_read32(0x50020148), pair(affine[2], affine[3]));
        EXPECT_EQ(hw_read32(0x5002014C), pair(affine[4], affine[5]));
        EXPECT_EQ(hw_read32(0x50020064) & 0x12u, 0x12u) << "the unit clocks are back after the affine writes";
        EXPECT_EQ(ctx(h)->pAlgo->pLdcParams->initX, 12u);
        EXPECT_EQ(ctx(h)->pAlgo->pLdcParams->initY, 34u);
        // The 18 thresholds have one register of two bytes each and end right before the first
        // shading register at 0x500207B2.
        for (int i = 0; i < 18; ++i) EXPECT_EQ(hw_read16(0x5002078E + 2 * i), uint16_t(thr[i])) << i;
        // Sixteen shading values go into eleven registers: 0 to 5 alone, 6 to 9 packed as 0x6789,
        // 10 to 12 as 0xABC0 with the lowest four bits empty, and 13 to 15 alone again.
        const uint16_t shdRegs[11] = {uint16_t(shd[0]), uint16_t(shd[1]), uint16_t(shd[2]), uint16_t(shd[3]), uint16_t(shd[4]),
                                      uint16_t(shd[5]), uint16_t(6 * 4096 + 7 * 256 + 8 * 16 + 9),
                                      uint16_t(10 * 4096 + 11 * 256 + 12 * 16), uint16_t(shd[13]), uint16_t(shd[14]),
                                      uint16_t(shd[15])};
        for (int i = 0; i < 11; ++i) EXPECT_EQ(hw_read16(0x500207B2 + 2 * i), shdRegs[i]) << i;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(hw_read16(0x500207CA + 2 * i), uint16_t(edge[i])) << i;
        // The first two values share a register, the second in the upper byte: 5 + 256 * 6 is
        // 0x0605. The other two have a register each.
        EXPECT_EQ(hw_read16(0x500207E4), 5 + 256 * 6);
        EXPECT_EQ(hw_read16(0x500207E6), 7u);
        EXPECT_EQ(hw_read16(0x500207E8), 8u);
        // Each applied change clears its flag, so the next frame would not write the same values
        // again.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(ctx(h)->bChanged[i], 0u) << i;
        comp(h)->close(h);
        EXPECT_EQ(MSP_deInit(h), 0u);
        VKMM_OSAL_DeleteSemaphore(f.sem);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

// The tiled-buffer rule on the output planes: the view of the rotation
// decides the channel's layout bits and line offset.
TEST(MspVnf, TiledOutputPlanes) {
    struct Case {
        const char* name;
        uint32_t luma;  // output plane 0 (plane 1 lies 0x100000 after it)
        uint8_t rotation;
        bool tiled;
        uint32_t bits78, line0, line1;  // channel 0's bits 7-8, the two line offsets
    };
    // The limit is 0x78000000. The address 0x77FFFFE0 lies 32 bytes below it and still counts as
    // tiled, while the limit itself does not, even with a rotation that would change the layout.
    const Case cases[] = {
        {"upright view", 0x60000000, 0, true, 0, 16384, 32768},
        {"view 0x101", 0x60000000, 7, true, 1, 8192, 8192},
        {"view 0x110", 0x60000000, 4, true, 1, 8192, 8192},
        {"last aligned address below the limit", 0x77FFFFE0, 0, true, 0, 16384, 32768},
        {"not tiled", 0x78000000, 7, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            Params p(2, 1, 1);
            p.cp.eRotation = c.rotation;
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            // The bit is set beforehand so that the untiled case shows it being cleared. The line
            // offsets start at 0, so the values read later come from this call.
            hw_write32(0x50020280, 0x40);  // bit 6 from an earlier frame
            hw_write32(0x50020288, 0), hw_write32(0x500202B8, 0);
            MSP_BUFFER_TYPE out{};
            out.nPortIndex = 1;
            out.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(c.luma));
            // A tiled case puts plane 1 0x8000000 above plane 0, so 0x60000000 gives 0x68000000.
            // The untiled case uses 0x100000 and stays above the limit.
            out.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(c.luma + (c.tiled ? 0x8000000u : 0x100000u)));
            // The sum would be 0x7FFFFFE0 here, past the limit and therefore not tiled, so plane 1
            // gets a tiled address of its own.
            if (c.luma == 0x77FFFFE0) out.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(0x68000000));
            // Queuing the output alone is enough: mode 2 sets these registers when it binds the
            // buffer, and no run is started.
            ASSERT_EQ(comp(h)->process(h, &out, 0), 0u);
            const uint32_t ctrl0 = hw_read32(0x50020280), ctrl1 = hw_read32(0x500202B0);
            EXPECT_EQ((ctrl0 >> 6) & 1u, c.tiled ? 1u : 0u);
            if (c.tiled) {
                EXPECT_EQ((ctrl0 >> 7) & 3u, c.bits78);
                EXPECT_EQ(hw_read32(0x50020288), c.line0);
                EXPECT_EQ(hw_read32(0x500202B8), c.line1);
                EXPECT_EQ((ctrl1 >> 6) & 1u, 1u);
                const uint32_t view = Tools_MspRotToParqetView(c.rotation);
                // The engine does not start at the buffer's first byte but where the rotated view
                // begins, which the same tool computes from the address, size and view.
                EXPECT_EQ(ctx(h)->pAlgo->OutBuf[0].Addr, Tools_ParqetGetOrientedTSPtr(c.luma, kW, kH, view, 0));
            } else {
                EXPECT_EQ(ctx(h)->pAlgo->OutBuf[0].Addr, c.luma);
            }
            comp(h)->close(h);
            EXPECT_EQ(MSP_deInit(h), 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}


// ---- the coprocessor set-up ---------------------------------------------------------------

// The commands of an iMX programme at `addr`, each its first word (fixed
// commands of five words: the limits; the end ends the walk).
std::vector<uint16_t> commands(uint32_t addr) {
    // Steps from command to command by computing each one's length. 0xC000 and 0xC001 take five
    // words; others take seven plus three counts of three bits from the second word. A second word
    // of 0x2480 holds three ones and gives ten words. The bound of 2048 ends the walk if the end
    // word is missing.
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i < 2048;) {
        const uint16_t w0 = hw_read16(addr + 2 * i);
        if (w0 == 0x8000) break;
        v.push_back(w0);
        if ((w0 & 0xFFFE) == 0xC000) {
            i += 5;
            continue;
        }
        const uint16_t w1 = hw_read16(addr + 2 * i + 2);
        i += 7 + ((w1 >> 13) & 7) + ((w1 >> 10) & 7) + ((w1 >> 7) & 7);
    }
    return v;
}

TEST(MspVnf, SetupFigures) {
    struct Case {
        const char* name;
        uint8_t mode, in;
        uint32_t w, h;
        uint32_t obw, xcnt, ycnt, lastW;  // obw 0: mode 2
    };
    // Modes 0 and 1 lose 32 columns per block: a width of 224 yields 192, so 640 pixels need four
    // columns with 64 in the last. The rows are (H + 32) / 8, so 480 gives 64 and 1080 gives 139.
    // Mode 2 uses blocks of 160 by 12: 1000 pixels make seven columns with 40 in the last, and 720
    // lines make 60 rows.
    const Case cases[] = {
        {"W 640 4:2:0", 0, 1, 640, 480, 224, 4, 64, 64},
        {"W 100 4:2:0", 0, 1, 100, 480, 160, 1, 64, 100},
        {"W 100 4:2:2", 1, 0, 100, 480, 144, 1, 64, 100},
        {"W 192 4:2:0", 0, 1, 192, 480, 224, 1, 64, 192},
        {"W 191 4:2:2", 0, 0, 191, 480, 224, 1, 64, 191},
        {"W 1920 H 1080 4:2:2", 0, 0, 1920, 1080, 224, 10, 139, 192},
        {"mode 2 W 640 H 480", 2, 1, 640, 480, 0, 4, 40, 160},
        {"mode 2 W 1000 H 720", 2, 1, 1000, 720, 0, 7, 60, 40},
        {"mode 2 H 486", 2, 1, 640, 486, 0, 4, 40, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            Params p(c.mode, c.in, 1, c.w, c.h);
            // Wide enough for the largest row, 1920 pixels of 4:2:2 at 3840 bytes, and a multiple
            // of 32.
            p.cp.ulInputStride = 4096;
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            const IP_RUN_AlgoObj& a = *ctx(h)->pAlgo;
            // Modes 0 and 1 work on the height cut down to a multiple of 8, mode 2 on the height
            // as given: 486 stays, and 486 / 12 gives 40 whole rows.
            const uint32_t H = c.mode == 2 ? c.h : c.h & ~7u;
            EXPECT_EQ(a.FrameXCnt, c.xcnt);
            EXPECT_EQ(a.FrameYCnt, c.ycnt);
            EXPECT_EQ(a.pNsfParams->lastPassBlkW, c.lastW);
            if (c.obw) {
                const uint32_t n = c.obw - 32;
                EXPECT_EQ(a.pLdcParams->obw, c.obw);
                EXPECT_EQ(a.pNsfParams->blkW, c.obw);
                EXPECT_EQ(a.pLdcParams->frameHeight, H + 32);
                EXPECT_EQ(a.pLdcParams->mapEnable, c.mode == 0 ? 1u : 0u);
                EXPECT_EQ(a.InBuf[0].BlkW, n);
                EXPECT_EQ(a.InBuf[1].BufAddr, 0x8000 + 8 * n);
                // Open has no frame yet, so it enters placeholder addresses and the frame path
                // replaces them. With H at 480 the distance between the planes is 1024 * 512, or
                // 0x80000.
                EXPECT_EQ(a.InBuf[1].Addr, 0xABCE0000 + 1024 * (H + 32));
                // Together the two comparisons say that the count is the width divided by n,
                // rounded up: 4 * 192 is at least 640 and 3 * 192 is not.
                EXPECT_GE(n * c.xcnt, c.w) << "the block columns cover the frame";
                EXPECT_LT(n * (c.xcnt - 1), c.w);
                EXPECT_EQ(a.ImxAProg[3], 0x50026600u);
                EXPECT_EQ(a.NumInBufs, 2u);
            } else {
                // The fourth programme is empty on both engines in mode 2, while the other modes
                // fill it.
                EXPECT_EQ(a.ImxAProg[3], 0u);
                EXPECT_EQ(a.ImxBProg[3], 0u);
                EXPECT_EQ(a.NumInBufs, 4u);
                EXPECT_EQ(a.InBuf[3].Addr, 0xABCE9000 + 1024 * c.h) << "the reference chroma placeholder uses H";
                EXPECT_EQ(a.InBuf[1].Addr, 0xABCE0000 + 4096 * c.h);
                // The full blocks and the last one add up to the exact width: 6 * 160 + 40 is
                // 1000.
                EXPECT_EQ(160 * (c.xcnt - 1) + c.lastW, c.w);
                EXPECT_EQ(a.pLdcParams->obw, 0u);
                // The two engines' programmes are the same but for their
                // coefficient memory and halves.
                EXPECT_EQ(commands(a.ImxAProg[0]).size(), 18u);
                EXPECT_EQ(commands(a.ImxBProg[2]).size(), 18u);
            }
            comp(h)->close(h);
            EXPECT_EQ(MSP_deInit(h), 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

// The noise filter's tables and the iMX B programme by the filters enabled.
TEST(MspVnf, NoiseFilterSetup) {
    struct Case {
        const char* name;
        uint8_t in, luma, chroma, thr, shd, edge, ds;
        size_t after;  // commands between the staging command and the end
    };
    // Filtering luma alone takes five commands after staging, the other combinations four. The
    // table modes vary along with this, so that modes 0 to 3 occur.
    const Case cases[] = {
        {"both, 4:2:0", 1, 1, 1, 1, 1, 1, 1, 4},   {"luma only", 1, 1, 0, 2, 2, 2, 2, 5},
        {"chroma only", 1, 0, 1, 0, 0, 0, 0, 4},   {"both, 4:2:2", 0, 1, 1, 3, 1, 2, 0, 4},
        {"luma only 4:2:2", 0, 1, 0, 1, 1, 1, 1, 5},
    };
    static const int16_t thr[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    // Only the first value is set and the rest are 0, which is enough to tell these tables from
    // one another.
    static const int16_t shd[16] = {9}, edge[12] = {8}, ds[4] = {7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.VNF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            Params p(0, c.in, 1);
            p.nsf.bLumaEnable = c.luma, p.nsf.bChromaEnable = c.chroma;
            p.nsf.eThrMode = c.thr, p.nsf.eShdMode = c.shd, p.nsf.eEdgeMode = c.edge, p.nsf.eDsMode = c.ds;
            p.nsf.psThr = const_cast<int16_t*>(thr), p.nsf.psShd = const_cast<int16_t*>(shd);
            p.nsf.psEdge = const_cast<int16_t*>(edge), p.nsf.psDs = const_cast<int16_t*>(ds);
            ASSERT_EQ(comp(h)->open(h, &p.cp), 0u);
            const IP_RUN_NsfParams& n = *ctx(h)->pAlgo->pNsfParams;
            // Mode 0 must give zeros and mode 2 the caller's table. Modes 1 and 3 both give the
            // default.
            auto table_is = [](const uint16_t* t, uint8_t mode, const int16_t* user, const int16_t* dflt, int len) {
                const int16_t* want = mode == 2 ? user : dflt;
                for (int i = 0; i < len; ++i)
                    if (int16_t(t[i]) != (mode == 0 ? 0 : want[i])) return false;
                return true;
            };
            // Whatever its name says, unused1 is set when the threshold table is on.
            EXPECT_EQ(n.unused1, c.thr ? 1u : 0u);
            // The flags are numbered one below their tables: tableFlag[0] belongs to table[1], the
            // shading, and so on up to table[3].
            EXPECT_EQ(n.tableFlag[0], c.shd ? 1u : 0u);
            EXPECT_EQ(n.tableFlag[1], c.edge ? 1u : 0u);
            EXPECT_EQ(n.tableFlag[2], c.ds ? 1u : 0u);
            ASSERT_NE(n.table[0], nullptr) << "the threshold table is always given";
            EXPECT_TRUE(table_is(n.table[0], c.thr, thr, MSP_LDCNSF_DefaultThreshold, 18));
            EXPECT_TRUE(table_is(n.table[1], c.shd, shd, MSP_LDCNSF_DefaultShading, 16));
            EXPECT_TRUE(table_is(n.table[2], c.edge, edge, MSP_LDCNSF_DefaultEdge, 12));
            EXPECT_TRUE(table_is(n.table[3], c.ds, ds, MSP_LDCNSF_DefaultDesaturation, 4));
            for (int k = 0; k < 4; ++k) {
                const std::vector<uint16_t> cmds = commands(ctx(h)->pAlgo->ImxBProg[k]);
                // 4:2:0 input is staged by one command, 4:2:2 by two. Luma only with 4:2:2
                // therefore has 1 + 2 + 5 = 8 commands in all.
                const size_t staging = c.in == 1 ? 1 : 2;
                // Must hold before the subtraction below, which would wrap around for a shorter
                // programme.
                ASSERT_GE(cmds.size(), 1 + staging);
                EXPECT_EQ(cmds[0], 0xC000u) << "the limits first";
                EXPECT_EQ(cmds.size() - 1 - staging, c.after) << k;
            }
            // The iMX A programme has 14 commands whichever filters are on, as the enables change
            // the iMX B side.
            EXPECT_EQ(commands(ctx(h)->pAlgo->ImxAProg[0]).size(), 14u);
            comp(h)->close(h);
            EXPECT_EQ(MSP_deInit(h), 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

}  // namespace
