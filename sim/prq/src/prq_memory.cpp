// "PRQ1:" over plain host memory.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "filters/tiled_memory.h"
#include "prq/prq.h"
#include "prq_dispatch.h"

namespace prq {

// Hands out made-up firmware addresses and keeps the bytes behind them in vectors, so that tests
// can allocate, map and inspect blocks. op_ioctl fills a function table whose context is the
// Device and passes it to the shared dispatch, which calls back through the t_ functions into the
// Device's methods. Those that touch the blocks take the Device's mutex, as do the test queries at
// the end. The Device must outlive its registration and the use of any table copied to a client.
struct Block {
    bool twoD = false;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> luma, chroma;   // 2-D: lines PRQ_MAP_PITCH apart
    uint32_t chromaAddr = 0;
    uint32_t maps = 0;
};

class Device {
public:
    explicit Device(bool table) : table_(table) {}
    std::mutex m;
    bool table_;
    std::map<uint32_t, std::unique_ptr<Block>> blocks;   // by address (luma address for a pair)
    // Counters for addresses, not memory. A first pair of 480 lines moves next2d from 0x60000000
    // to 0x601E0000 and nextUv from 0x68000000 to 0x680F0000, whatever its width; free() does not
    // move them back.
    uint32_t next2d = 0x60000000, nextUv = 0x68000000, next1d = 0x78000000;

    // Takes no lock: the caller must hold m, and the pointer is good until the block is freed.
    Block* find(uint32_t a) {
        auto it = blocks.find(a);
        return it == blocks.end() ? nullptr : it->second.get();
    }
    DWORD alloc2d(DWORD format, DWORD w, DWORD h) {
        // A line has to fit the fixed pitch, which bounds w; the height limit keeps a luma plane
        // within 32 MB.
        if (format != PRQ_FORMAT_NV12 || w == 0 || h == 0 || w > PRQ_MAP_PITCH || h > 8192) return 0;
        std::lock_guard<std::mutex> lk(m);
        auto b = std::make_unique<Block>();
        b->twoD = true;
        b->w = w;
        b->h = h;
        b->luma.assign(size_t(PRQ_MAP_PITCH) * h, 0);
        b->chroma.assign(size_t(PRQ_MAP_PITCH) * (h / 2 ? h / 2 : 1), 0);
        const uint32_t a = next2d;
        next2d += PRQ_MAP_PITCH * h;
        b->chromaAddr = nextUv;
        nextUv += PRQ_MAP_PITCH * (h / 2 ? h / 2 : 1);
        blocks[a] = std::move(b);
        return a;
    }
    DWORD alloc1d(DWORD size) {
        if (size == 0 || size > (64u << 20)) return 0;
        std::lock_guard<std::mutex> lk(m);
        auto b = std::make_unique<Block>();
        b->luma.assign(size, 0);
        const uint32_t a = next1d;
        // Rounds up to whole 4096-byte pages: 5000 bytes take 8192 of address room, while the
        // vector keeps the exact 5000 that map1d reports.
        next1d += (size + 4095) & ~4095u;
        blocks[a] = std::move(b);
        return a;
    }
    BOOL free(DWORD a, bool twoD) {
        std::lock_guard<std::mutex> lk(m);
        Block* b = find(a);
        // Free2D cannot release a linear block, nor Free1D a pair. Open maps do not hold a free
        // back: their count and the mapped memory go with the block.
        if (!b || b->twoD != twoD) return FALSE;
        blocks.erase(a);
        return TRUE;
    }
    BOOL map2d(DWORD a, void* info) {
        std::lock_guard<std::mutex> lk(m);
        Block* b = find(a);
        if (!b || !b->twoD || !info) return FALSE;
        auto* rec = static_cast<uint8_t*>(info);
        memset(rec, 0, PRQ_MAP2D_INFO_SIZE);
        // The vectors are not resized after allocation, so repeated maps give the same addresses
        // until the block is freed.
        uint32_t y = uint32_t(reinterpret_cast<uintptr_t>(b->luma.data()));
        uint32_t uv = uint32_t(reinterpret_cast<uintptr_t>(b->chroma.data()));
        memcpy(rec + PRQ_MAP2D_LUMA, &y, 4);
        memcpy(rec + PRQ_MAP2D_CHROMA, &uv, 4);
    // The pair's size, as it was allocated.
    memcpy(rec + PRQ_MAP2D_WIDTH, &b->w, 4);
    memcpy(rec + PRQ_MAP2D_HEIGHT, &b->h, 4);
        ++b->maps;
        return TRUE;
    }
    BOOL unmap2d(DWORD a) {
        std::lock_guard<std::mutex> lk(m);
        Block* b = find(a);
        if (!b || !b->twoD || b->maps == 0) return FALSE;
        // Just bookkeeping for open_maps: there are no copies to write back.
        --b->maps;
        return TRUE;
    }
    BOOL map1d(DWORD a, void* info) {
        std::lock_guard<std::mutex> lk(m);
        Block* b = find(a);
        if (!b || b->twoD || !info) return FALSE;
        auto* rec = static_cast<uint8_t*>(info);
        memset(rec, 0, PRQ_MAP1D_INFO_SIZE);
        uint32_t p = uint32_t(reinterpret_cast<uintptr_t>(b->luma.data()));
        memcpy(rec + PRQ_MAP1D_CPU, &p, 4);
        const uint32_t n = uint32_t(b->luma.size());
        memcpy(rec + PRQ_MAP1D_SIZE, &n, 4);
        return TRUE;
    }
};

namespace {

Device* dev_of(DWORD ctx) { return reinterpret_cast<Device*>(uintptr_t(ctx)); }

DWORD t_alloc2d(DWORD c, DWORD f, DWORD w, DWORD h, DWORD) { return dev_of(c)->alloc2d(f, w, h); }
BOOL t_free2d(DWORD c, DWORD a) { return dev_of(c)->free(a, true); }
BOOL t_map2d(DWORD c, DWORD a, void* i) { return dev_of(c)->map2d(a, i); }
BOOL t_unmap2d(DWORD c, DWORD a) { return dev_of(c)->unmap2d(a); }
DWORD t_alloc1d(DWORD c, DWORD s, DWORD) { return dev_of(c)->alloc1d(s); }
BOOL t_map1d(DWORD c, DWORD a, void* i) { return dev_of(c)->map1d(a, i); }
BOOL t_free1d(DWORD c, DWORD a) { return dev_of(c)->free(a, false); }

DWORD op_open(void*, DWORD, DWORD) { return 1; }
BOOL op_close(void*, DWORD) { return TRUE; }

BOOL op_ioctl(void* devp, DWORD, DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes, DWORD* got) {
    auto* d = static_cast<Device*>(devp);
    TiledMemoryClient t{};
    t.context = DWORD(reinterpret_cast<uintptr_t>(d));
    t.Alloc2D = t_alloc2d;
    t.Free2D = t_free2d;
    t.Map2D = t_map2d;
    t.Unmap2D = t_unmap2d;
    t.Alloc1D = t_alloc1d;
    t.Map1D = t_map1d;
    t.Free1D = t_free1d;
    return prq_dispatch::ioctl(t, d->table_, code, in, inBytes, out, outBytes, got);
}

const wince::DeviceOps kOps = {op_open, op_close, nullptr, nullptr, nullptr, op_ioctl};

}  // namespace

Device* register_memory_device(wince::Kernel& k, bool offer_table) {
    auto* d = new Device(offer_table);
    // On refusal the Device is deleted here; otherwise the caller owns it until unregister_device.
    if (!k.register_device(u"PRQ1:", kOps, d)) {
        delete d;
        return nullptr;
    }
    return d;
}

void unregister_device(wince::Kernel& k, Device* d) {
    // The name goes first, so that it does not lead clients to a Device already deleted.
    k.unregister_device(u"PRQ1:");
    delete d;
}

uint32_t live_blocks(Device* d) {
    std::lock_guard<std::mutex> lk(d->m);
    uint32_t n = 0;
    for (auto& [a, b] : d->blocks) n += b->twoD ? 2 : 1;
    return n;
}

uint32_t open_maps(Device* d) {
    std::lock_guard<std::mutex> lk(d->m);
    uint32_t n = 0;
    for (auto& [a, b] : d->blocks) n += b->maps;
    return n;
}

bool pair_planes(Device* d, uint32_t addr, uint8_t** luma, uint8_t** chroma, uint32_t* w, uint32_t* h) {
    std::lock_guard<std::mutex> lk(d->m);
    Block* b = d->find(addr);
    // On false the outputs are left untouched. The lock covers the lookup alone, so the caller
    // must not let the pair be freed while using the planes.
    if (!b || !b->twoD) return false;
    *luma = b->luma.data();
    *chroma = b->chroma.data();
    *w = b->w;
    *h = b->h;
    return true;
}

}  // namespace prq
