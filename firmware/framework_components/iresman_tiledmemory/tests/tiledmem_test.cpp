// Tiled-memory resources on both paths, with the tiled-memory client faked:
// it records every block asked for and refuses the formats a case names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "iresman_tiledmemory.h"
#include "memmgr.h"

namespace {

// Exercises the manager against fake MemMgr calls, once through the IRESMAN_TILEDMEMORY table with
// a counting heap and once through the BaseImage calls with their own allocators. Both tests call
// init first, then walk a table of cases inside b.run: clear the logs, set the refusals, ask for a
// handle, compare it and give it back. The logs g_asked and g_freed tell a case which blocks were
// tried and where memory returned. Mismatches gather in a list that is judged after the run.
struct Asked {
    int fmt;
    uint32_t w, h, len;
};
std::vector<Asked> g_asked;
std::vector<uintptr_t> g_freed;
// A set bit makes fake_alloc fail for that format: 0x08 refuses format 3 alone, 0x1E refuses 1 to
// 4, and 0 grants everything.
uint32_t g_refuse = 0;   // bit per pixel format
// Runs on across cases and tests, 1 MB per grant, so no two blocks share an address. The values
// fit in 32 bits, as the return type of MemMgr_StubAlloc needs.
uintptr_t g_next = 0x60000000;

void* fake_alloc(MemMgr_BlockDesc* b) {
    // Logged before the refusal test, so a refused attempt also counts in a case's list of
    // formats.
    g_asked.push_back({b->pixelFormat, b->dim.area.width, b->dim.area.height, b->dim.len});
    if (g_refuse & (1u << b->pixelFormat)) return nullptr;
    uintptr_t a = g_next;
    g_next += 0x100000;
    return reinterpret_cast<void*>(a);
}

} // namespace

extern "C" {
void* MemMgr_Alloc(MemMgr_BlockDesc* pBlocks, int) { return fake_alloc(pBlocks); }
uint16_t MemMgr_Free(void* p) {
    g_freed.push_back(reinterpret_cast<uintptr_t>(p));
    return 0;
}
uint32_t MemMgr_StubAlloc(MemMgr_BlockDesc* pBlocks, int) { return (uint32_t)(uintptr_t)fake_alloc(pBlocks); }
int32_t MemMgr_StubFree(uint32_t addr) {
    g_freed.push_back(addr);
    return 0;
}
}

namespace {

bool g_plainRefused = false;
int g_plainLive = 0;
bool plain_alloc(IALG_MemRec* r, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        // Refusal goes by record size: 40 bytes passes as the handle, other sizes fail. A plain
        // buffer of exactly 40 bytes would pass too, so cases with plainRefused must use another
        // size.
        if (g_plainRefused && r[i].size != 40) return false;   // the handle record still comes
        r[i].base = Thalos_MemCalloc(nullptr, r[i].size, 4);
        if (!r[i].base) return false;
        g_plainLive++;
    }
    return true;
}
void plain_free(IALG_MemRec* r, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        Thalos_MemFree(nullptr, r[i].base, r[i].size);
        g_plainLive--;
    }
}

IALG_Obj g_alg = {nullptr};

// d0 and d1 become sizeDim0 and sizeDim1. In 2-D requests sizeDim0 is in bytes, not elements, so
// 1280 with 16-bit access means 640 elements per row.
IRES_TILEDMEMORY_ProtocolArgs req(IRES_RequestMode mode, int32_t dim, int32_t unit, uint32_t d0, uint32_t d1) {
    return {28, mode, dim, unit, d0, d1, 64};
}

struct Tiled : ::testing::Test {
    Tiled() {
        IRESMAN_TILEDMEMORY_reset_P();
        FCSettings_reset();
        g_asked.clear();
        g_freed.clear();
        g_refuse = 0;
        g_plainRefused = false;
        b.translate();
    }
    fwtest::Board b;
};

struct Case {
    const char* what;
    IRES_TILEDMEMORY_ProtocolArgs args;
    uint32_t refuse;         // pixel formats the client refuses
    bool plainRefused;
    IRES_Status status;
    // Compared only when a handle comes back; the zeros in the failing cases are fillers.
    uint32_t tiled, unit;    // of the handle
    std::vector<int> formats;   // blocks asked for, in order
};

TEST_F(Tiled, DefaultPath) {
    // In 2-D the first format asked for is the unit less one. Each refusal moves to the next
    // narrower format, then to the page format 4 and last to plain memory. Unit 4 with 0x08
    // refused tries 3, gets 2 and reports unit 3; with 0x1E it tries 3, 2, 1, 4 and ends in plain
    // memory with unit 0.
    const Case cases[] = {
        {"1-D page", req(IRES_PERSISTENT, 0, 1, 5000, 0), 0, false, IRES_OK, 1, 1, {4}},
        {"1-D plain", req(IRES_PERSISTENT, 0, 0, 5000, 0), 0, false, IRES_OK, 0, 0, {}},
        {"2-D 16-bit", req(IRES_PERSISTENT, 1, 3, 1280, 360), 0, false, IRES_OK, 1, 3, {2}},
        {"32-bit falls back to plain", req(IRES_PERSISTENT, 1, 4, 256, 16), 0x1E, false, IRES_OK, 0, 0, {3, 2, 1, 4}},
        {"32-bit falls back to 16-bit", req(IRES_PERSISTENT, 1, 4, 256, 16), 0x08, false, IRES_OK, 1, 3, {3, 2}},
        {"scratch", req(IRES_SCRATCH, 1, 3, 1280, 360), 0, false, IRES_ENORESOURCE, 0, 0, {}},
        {"sizeDim1 65536", req(IRES_PERSISTENT, 1, 3, 1280, 65536), 0, false, IRES_EALGFXNS, 0, 0, {}},
        {"1-D size 0", req(IRES_PERSISTENT, 0, 1, 0, 0), 0, false, IRES_EALGFXNS, 0, 0, {}},
        {"unknown unit", req(IRES_PERSISTENT, 1, 9, 16, 16), 0, false, IRES_ENORESOURCE, 0, 0, {}},
        {"unknown dimension", req(IRES_PERSISTENT, 5, 0, 16, 16), 0, false, IRES_ENORESOURCE, 0, 0, {}},
        {"nothing anywhere", req(IRES_PERSISTENT, 1, 2, 64, 16), 0x1E, true, IRES_ENORESOURCE, 0, 0, {1, 4}},
    };
    std::vector<std::string> wrong;
    std::vector<Asked> blocks32;
    ASSERT_TRUE(b.run([&] {
        IRESMAN_Params p = {12, plain_alloc, plain_free};
        ASSERT_EQ(IRESMAN_TILEDMEMORY_init(&p), IRES_OK);
        for (const Case& c : cases) {
            g_asked.clear();
            g_freed.clear();
            g_refuse = c.refuse;
            g_plainRefused = c.plainRefused;
            IRES_TILEDMEMORY_ProtocolArgs a = c.args;
            // Preset to a status no case expects, so a call that never writes it is caught.
            IRES_Status st = IRES_EFAIL;
            auto* h = reinterpret_cast<IRES_TILEDMEMORY_Handle>(
                IRESMAN_TILEDMEMORY.getHandles(&g_alg, reinterpret_cast<IRES_ProtocolArgs*>(&a), 0, &st));
            std::vector<int> fm;
            for (auto& x : g_asked) fm.push_back(x.fmt);
            if (std::string(c.what) == "32-bit falls back to plain") blocks32 = g_asked;
            if (st != c.status) wrong.push_back(std::string(c.what) + ": status " + std::to_string(st));
            if (fm != c.formats) wrong.push_back(std::string(c.what) + ": blocks");
            if ((h != nullptr) != (c.status == IRES_OK)) wrong.push_back(std::string(c.what) + ": handle");
            if (!h) continue;
            // On this path the view address stays null and a tiled handle reports size 0. Plain
            // memory reports its bytes: 5000 in 1-D, 256 * 16 = 4096 for the 2-D fallback.
            if (h->isTiledMemory != c.tiled || h->accessUnit != c.unit || h->viewBaseAddress != nullptr ||
                h->physicalAddress != (uint32_t)(uintptr_t)h->memoryBaseAddress ||
                h->sizeInBytes != (c.tiled ? 0u : (c.args.accessDimension ? c.args.sizeDim0 * c.args.sizeDim1 : c.args.sizeDim0)))
                wrong.push_back(std::string(c.what) + ": handle fields");
            int live = g_plainLive;
            IRESMAN_TILEDMEMORY.freeHandles(&g_alg, reinterpret_cast<IRES_Handle>(h), reinterpret_cast<IRES_ProtocolArgs*>(&a), 0);
            bool toClient = !g_freed.empty();
            if (toClient != (c.tiled == 1)) wrong.push_back(std::string(c.what) + ": freed to the wrong place");
            // Each free must give back the handle record, and for plain memory the buffer too: the
            // count falls by 1 for tiled and by 2 for plain.
            if (g_plainLive != live - 1 - (c.tiled ? 0 : 1)) wrong.push_back(std::string(c.what) + ": heap not given back");
        }
    }));
    // front() is evaluated only on failure, so an empty list is not touched; the message names the
    // first mismatch.
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    ASSERT_EQ(blocks32.size(), 4u);
    EXPECT_EQ(blocks32[0].w, 64u);    // 256 bytes of 32-bit elements
    EXPECT_EQ(blocks32[1].w, 128u);   // twice the width
    EXPECT_EQ(blocks32[2].w, 256u);   // four times
    EXPECT_EQ(blocks32[3].len, 4096u);   // 256 x 16 rounded up to the page
    // Also covers the failing cases, which leave the loop before the per-case count: whatever they
    // took must have been returned.
    EXPECT_EQ(g_plainLive, 0);
}

TEST_F(Tiled, BaseImagePath) {
    // No chain of narrower formats here: a refused 8-bit block ends the request after one try. A
    // 1-D request goes to the heap first and to a page block only when the heap cannot serve it.
    // 70000 one-byte elements exceed a 16-bit width and fail before a block is asked for.
    const Case cases[] = {
        {"1-D page unit gets plain memory", req(IRES_PERSISTENT, 0, 1, 5000, 0), 0, false, IRES_OK, 0, 0, {}},
        {"heap exhausted: page block", req(IRES_PERSISTENT, 0, 1, 0x7FFFFFF0u, 0), 0, false, IRES_OK, 1, 1, {4}},
        {"2-D 16-bit 640 x 360", req(IRES_PERSISTENT, 1, 3, 1280, 360), 0, false, IRES_OK, 1, 3, {2}},
        {"2-D 8-bit", req(IRES_PERSISTENT, 1, 2, 640, 32), 0, false, IRES_OK, 1, 2, {1}},
        {"2-D 8-bit refused", req(IRES_PERSISTENT, 1, 2, 640, 32), 0x2, false, IRES_ENORESOURCE, 0, 0, {1}},
        {"scratch", req(IRES_SCRATCH, 1, 3, 1280, 360), 0, false, IRES_ENORESOURCE, 0, 0, {}},
        {"sizeDim1 65536", req(IRES_PERSISTENT, 1, 3, 1280, 65536), 0, false, IRES_EALGFXNS, 0, 0, {}},
        {"16-bit width above 65535", req(IRES_PERSISTENT, 1, 2, 70000, 2), 0, false, IRES_EALGFXNS, 0, 0, {}},
    };
    std::vector<std::string> wrong;
    Asked wide{};
    uint32_t sizeOf16 = 0;
    ASSERT_TRUE(b.run([&] {
        IRESMAN_Params p = {12, BaseImage_RmanAlloc, BaseImage_RmanFree};
        ASSERT_EQ(IRESMAN_TILEDMEMORY_init(&p), IRES_OK);
        for (const Case& c : cases) {
            g_asked.clear();
            g_freed.clear();
            g_refuse = c.refuse;
            IRES_TILEDMEMORY_ProtocolArgs a = c.args;
            IRES_Status st = IRES_EFAIL;
            auto* h = reinterpret_cast<IRES_TILEDMEMORY_Handle>(
                BaseImage_TiledMemGetHandles(&g_alg, reinterpret_cast<IRES_ProtocolArgs*>(&a), 0, &st));
            std::vector<int> fm;
            for (auto& x : g_asked) fm.push_back(x.fmt);
            if (std::string(c.what) == "2-D 16-bit 640 x 360") wide = g_asked.at(0);
            if (st != c.status) wrong.push_back(std::string(c.what) + ": status " + std::to_string(st));
            if (fm != c.formats) wrong.push_back(std::string(c.what) + ": blocks");
            if ((h != nullptr) != (c.status == IRES_OK)) wrong.push_back(std::string(c.what) + ": handle");
            if (!h) continue;
            if (std::string(c.what) == "2-D 16-bit 640 x 360") sizeOf16 = h->sizeInBytes;
            if (h->isTiledMemory != c.tiled || h->accessUnit != c.unit || h->viewBaseAddress != h->memoryBaseAddress)
                wrong.push_back(std::string(c.what) + ": handle fields");
            // The arena and the tiled window translate to themselves.
            if (h->physicalAddress != (uint32_t)(uintptr_t)h->memoryBaseAddress)
                wrong.push_back(std::string(c.what) + ": physical address");
            if (!c.tiled && (uintptr_t)h->memoryBaseAddress % 64 != 0) wrong.push_back(std::string(c.what) + ": alignment");
            BaseImage_TiledMemFreeHandles(&g_alg, reinterpret_cast<IRES_Handle>(h), reinterpret_cast<IRES_ProtocolArgs*>(&a), 0);
            if (!g_freed.empty() != (c.tiled == 1)) wrong.push_back(std::string(c.what) + ": freed to the wrong place");
        }
        IRES_TILEDMEMORY_ProtocolArgs a = req(IRES_PERSISTENT, 0, 0, 16, 0);
        if (BaseImage_TiledMemFreeHandles(&g_alg, nullptr, reinterpret_cast<IRES_ProtocolArgs*>(&a), 0) != IRES_EFAIL)
            wrong.push_back("free of no handle");
    }));
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_EQ(wide.w, 640u);
    EXPECT_EQ(wide.h, 360u);
    // 1280 * 360 = 460800 bytes, reported for tiled memory too, where the default path gives 0.
    EXPECT_EQ(sizeOf16, 1280u * 360u);
}

} // namespace
