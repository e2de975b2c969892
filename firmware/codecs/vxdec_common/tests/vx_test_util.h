// Test support of the VP6, VP7, RealVideo and VC-1 decoders: a board with the
// accelerator's model and the heaps in the arena, raw picture buffers the
// accelerator reaches, the synthetic picture the protocol personalities
// write, and a plain VIDDEC3 call.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "accel_test_reset.h"
#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "iresman_tiledmemory.h"
#include "mvxhd/mvxhd.h"
#include "osalsupport.h"
#include "soc/memory.h"
#include "viddec3.h"
#include "vkmm_osal.h"

namespace vxtest {

// The pattern of the personalities (sim/mvxhd/src/vx_personality.h).
inline uint32_t hash(const uint8_t* p, uint32_t n) {
    uint32_t h = 2166136261u;
    for (uint32_t k = 0; k < n; k++) h = (h ^ p[k]) * 16777619u;
    return h;
}
inline uint8_t luma(uint32_t h, uint32_t x, uint32_t y) { return uint8_t(h + 3 * x + 7 * y); }
inline uint8_t chroma(uint32_t h, uint32_t x, uint32_t y) { return uint8_t((h >> 8) + 5 * x + 11 * y); }

// True when the picture of `d` holds the pattern of `h` over its image region.
inline bool holds_pattern(const MFI_VideoBufDesc& d, uint32_t h) {
    const MFI_Rect& r = d.imageRegion;
    auto* y = reinterpret_cast<const uint8_t*>(d.planeDesc[0].buf);
    auto* uv = reinterpret_cast<const uint8_t*>(d.planeDesc[1].buf);
    if (y == nullptr || uv == nullptr || r.bottomRightX <= r.topLeftX) return false;
    for (int row = r.topLeftY; row < r.bottomRightY; row += 7)
        for (int x = r.topLeftX; x < r.bottomRightX; x += 5)
            if (y[row * d.imagePitch[0] + x] != luma(h, uint32_t(x - r.topLeftX), uint32_t(row - r.topLeftY))) return false;
    for (int row = r.topLeftY / 2; row < r.bottomRightY / 2; row += 5)
        for (int x = r.topLeftX; x < r.bottomRightX; x += 3)
            if (uv[row * d.imagePitch[1] + x] != chroma(h, uint32_t(x - r.topLeftX), uint32_t(row - r.topLeftY / 2)))
                return false;
    return true;
}

class Board : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_modules();
        b.translate();
        OsalSupport_placeSystemHeap(reinterpret_cast<void*>(uintptr_t(sim::kArenaSystemHeap)), sim::kArenaSystemHeapSize);
        model().set_picture_cost_ns(100000);
    }
    sim::mvxhd::Model& model() { return *b.board().mvxhd(); }
    // Runs fn on AppM3 with the framework set up and the engine open.
    void run(const std::function<void(Engine_Handle)>& fn) {
        ASSERT_TRUE(b.run([&] {
            BaseImage_MvxhdFrameworkInit();
            IRESMAN_VXACC2_CONFIG.timeout = 20000;
            Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
            fn(e);
            Engine_close(e);
        })) << b.status().reason << "\n" << b.console();
    }
    fwtest::Board b;
};

// Buffers in the default heap (the arena), freed with the object.
struct Heap {
    std::vector<void*> blocks;
    uint8_t* get(uint32_t n) {
        void* p = VKMM_OSAL_Malloc(n, 1, 128, 0, nullptr);
        std::memset(p, 0, n);
        blocks.push_back(p);
        return static_cast<uint8_t*>(p);
    }
    ~Heap() {
        for (void* p : blocks) VKMM_OSAL_Free(p);
    }
};

// One process call: input bytes, two raw output planes (luma, chroma).
struct Call {
    MFI_BufDescList in{}, out{};
    VIDDEC3_InArgs inArgs{12, 0, 0};
    VIDDEC3_OutArgs outArgs{};
    Call(uint8_t* input, const std::vector<uint8_t>& bytes, int32_t id, uint8_t* y, uint8_t* uv, int32_t planeBytes) {
        if (!bytes.empty()) std::memcpy(input, bytes.data(), bytes.size());
        in.numBufs = 1;
        in.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(input), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
        in.descs[0].bufSize.bytes = int32_t(bytes.size());
        out.numBufs = 2;
        out.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(y), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_WRITE};
        out.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(uv), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_WRITE};
        out.descs[0].bufSize.bytes = planeBytes;
        out.descs[1].bufSize.bytes = planeBytes / 2;
        inArgs.numBytes = int32_t(bytes.size());
        inArgs.inputID = id;
        outArgs.size = sizeof outArgs;
    }
    int32_t run(VIDDEC3_Handle h) { return VIDDEC3_process(h, &in, &out, &inArgs, &outArgs); }
};

// An instance made by hand (no engine, no resources): its record from the
// decoder's own algAlloc, aligned as `align`.
struct Alg {
    const IVIDDEC3_Fxns& fx;
    uint32_t align;
    void* mem = nullptr;
    IALG_Handle h = nullptr;
    uint32_t size = 0;
    Alg(const IVIDDEC3_Fxns& f, uint32_t a) : fx(f), align(a) {}
    ~Alg() { std::free(mem); }
    // algInit's result, or -100 when algAlloc refused the record.
    int32_t init(const void* p) {
        IALG_MemRec rec{};
        auto* params = static_cast<const IALG_Params*>(p);
        if (fx.ialg.algAlloc(params, nullptr, &rec) != 1) return -100;
        size = rec.size;
        mem = std::aligned_alloc(align, (rec.size + align - 1) / align * align);
        std::memset(mem, 0, rec.size);
        h = static_cast<IALG_Handle>(mem);
        h->fxns = const_cast<IALG_Fxns*>(&fx.ialg);
        rec.base = mem;
        return fx.ialg.algInit(h, &rec, nullptr, params);
    }
    int32_t control(MFI_Cmd cmd, VIDDEC3_DynamicParams* d, void* st) {
        return fx.control(h, cmd, d, static_cast<VIDDEC3_Status*>(st));
    }
};

// An input buffer and n pairs of raw output planes of `plane` luma bytes;
// buffer id k uses pair (k - 1) mod n.
struct Pool {
    Heap heap;
    uint8_t* input;
    int32_t plane;
    std::vector<uint8_t*> y, uv;
    Pool(int n, int32_t planeBytes) : plane(planeBytes) {
        input = heap.get(4096);
        for (int k = 0; k < n; k++) y.push_back(heap.get(uint32_t(plane))), uv.push_back(heap.get(uint32_t(plane / 2)));
    }
    Call call(const std::vector<uint8_t>& bytes, int id) {
        size_t k = size_t((id - 1) % int(y.size()));
        return Call(input, bytes, id, y[k], uv[k], plane);
    }
};

// The board's tiled memory comes from the host's tiler, which a firmware
// test has not: while the object lives, two-dimensional requests are served
// as plain memory of the same size.
struct FlatTiledMemory {
    static IRESMAN_Fxns& saved() {
        static IRESMAN_Fxns s;
        return s;
    }
    static std::map<IRES_Handle, IRES_TILEDMEMORY_ProtocolArgs>& flat() {
        static std::map<IRES_Handle, IRES_TILEDMEMORY_ProtocolArgs> m;
        return m;
    }
    static IRES_TILEDMEMORY_ProtocolArgs flatten(const IRES_ProtocolArgs* a) {
        IRES_TILEDMEMORY_ProtocolArgs t = *reinterpret_cast<const IRES_TILEDMEMORY_ProtocolArgs*>(a);
        if (t.accessDimension == IRES_TILEDMEMORY_2D) {
            t.sizeDim0 = t.sizeDim0 * t.sizeDim1 * (t.accessUnit == IRES_TILEDMEMORY_16BIT ? 2u : 1u);
            t.sizeDim1 = 0;
            t.accessDimension = IRES_TILEDMEMORY_1D;
            t.accessUnit = IRES_TILEDMEMORY_PAGE;
        }
        return t;
    }
    FlatTiledMemory() {
        saved() = IRESMAN_TILEDMEMORY;
        flat().clear();
        IRESMAN_TILEDMEMORY.getHandles = [](IALG_Handle alg, IRES_ProtocolArgs* a, int32_t g, IRES_Status* s) {
            IRES_TILEDMEMORY_ProtocolArgs t = flatten(a);
            IRES_Handle h = saved().getHandles(alg, reinterpret_cast<IRES_ProtocolArgs*>(&t), g, s);
            if (h != nullptr) flat()[h] = t;
            return h;
        };
        IRESMAN_TILEDMEMORY.freeHandles = [](IALG_Handle alg, IRES_Handle h, IRES_ProtocolArgs* a, int32_t g) {
            auto it = flat().find(h);
            if (it == flat().end()) return saved().freeHandles(alg, h, a, g);
            IRES_TILEDMEMORY_ProtocolArgs t = it->second;
            flat().erase(it);
            return saved().freeHandles(alg, h, reinterpret_cast<IRES_ProtocolArgs*>(&t), g);
        };
    }
    ~FlatTiledMemory() { IRESMAN_TILEDMEMORY = saved(); }
    FlatTiledMemory(const FlatTiledMemory&) = delete;
    FlatTiledMemory& operator=(const FlatTiledMemory&) = delete;
};

inline int32_t control(VIDDEC3_Handle h, MFI_Cmd cmd, VIDDEC3_Status* st, VIDDEC3_DynamicParams* dyn = nullptr) {
    VIDDEC3_DynamicParams d{};
    d.size = 48;
    d.lateAcquireArg = -1;
    return VIDDEC3_control(h, cmd, dyn ? dyn : &d, st);
}

} // namespace vxtest
