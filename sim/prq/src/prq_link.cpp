// "PRQ1:" over the host's tiled-memory manager.
#include <cstring>
#include <map>
#include <vector>

#include "filters/tiled_memory.h"
#include "link_tiledmem.h"
#include "prq/prq.h"
#include "prq_dispatch.h"

namespace {

// Keeps a record for each block that LinkTiledMem_alloc hands out and serves the client's calls
// from those records. An I/O control goes through op_ioctl into the shared dispatch, which calls
// the same t_ functions that a client holding the table calls itself. The records are guarded by
// the critical section of LinkDev, which is not held while blocks are allocated or freed. A pair
// should be unmapped before it is freed, because freeing drops its views without writing them
// back.
constexpr uint16_t kHostProc = 3;

// For a linear block twoD is false, w holds the length in bytes, and chroma, h, maps and the views
// stay at their defaults.
struct Block {
    bool twoD = false;
    uint32_t chroma = 0;   // 2-D: the chroma block's firmware address
    uint32_t w = 0, h = 0;
    uint32_t maps = 0;
    std::vector<uint8_t> y, uv;   // the 4096-pitch views while mapped
};

// The driver's state; the tiled-memory calls are board waits, so the lock
// is the platform's.
struct LinkDev {
    bool table = true;
    CRITICAL_SECTION cs;
    std::map<uint32_t, Block> blocks;
    LinkDev() { InitializeCriticalSection(&cs); }
};

struct Lock {
    CRITICAL_SECTION* cs;
    explicit Lock(LinkDev* d) : cs(&d->cs) { EnterCriticalSection(cs); }
    ~Lock() { LeaveCriticalSection(cs); }
};

// Chroma lines of a pair h lines high: 480 gives 240, 5 gives 2, and 1 gives 1, so the plane is
// not empty.
uint32_t plane_lines(uint32_t h) { return h / 2 ? h / 2 : 1; }

DWORD alloc2d(LinkDev* d, DWORD format, DWORD w, DWORD h) {
    // The width must be even because chroma is counted in 16-bit elements, and the height must fit
    // the descriptor's 16-bit field. A 640 x 480 pair becomes 640 x 480 bytes of luma and 320 x
    // 240 elements of chroma, again 640 bytes a line.
    if (format != PRQ_FORMAT_NV12 || w == 0 || h == 0 || w > PRQ_MAP_PITCH || w % 2 || h > 0xFFFF) return 0;
    MemMgr_BlockDesc desc[2] = {};
    desc[0].pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
    desc[0].dim.area.width = uint16_t(w);
    desc[0].dim.area.height = uint16_t(h);
    desc[1].pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
    desc[1].dim.area.width = uint16_t(w / 2);   // 16-bit elements: a Cb, Cr pair each
    desc[1].dim.area.height = uint16_t(plane_lines(h));
    if (!LinkTiledMem_alloc(kHostProc, desc, 2)) return 0;
    Lock l(d);
    Block& b = d->blocks[desc[0].reserved];
    b = Block{};
    b.twoD = true;
    b.chroma = desc[1].reserved;
    b.w = w;
    b.h = h;
    return desc[0].reserved;
}

DWORD alloc1d(LinkDev* d, DWORD size) {
    if (size == 0) return 0;
    MemMgr_BlockDesc desc = {};
    desc.pixelFormat = MEMMGR_PIXEL_FMT_1D;
    desc.dim.len = size;
    if (!LinkTiledMem_alloc(kHostProc, &desc, 1)) return 0;
    Lock l(d);
    Block& b = d->blocks[desc.reserved];
    b = Block{};
    b.w = size;
    return desc.reserved;
}

BOOL free_block(LinkDev* d, DWORD a, bool twoD) {
    {
        Lock l(d);
        auto it = d->blocks.find(a);
        if (it == d->blocks.end() || it->second.twoD != twoD) return FALSE;
        // The record goes before the memory. In the other order another thread could be given the
        // same address in between, and its new record would be erased here.
        d->blocks.erase(it);
    }
    return LinkTiledMem_free(a) == 0;
}

// Copies between the firmware-pitch host views and the 4096-pitch views.
void sync_planes(const Block& b, uint32_t luma, bool in) {
    const uint32_t yPitch = LinkTiledMem_pitchOf(luma), uvPitch = LinkTiledMem_pitchOf(b.chroma);
    auto* y = static_cast<uint8_t*>(LinkTiledMem_hostView(luma));
    auto* uv = static_cast<uint8_t*>(LinkTiledMem_hostView(b.chroma));
    if (!y || !uv) return;
    auto* my = const_cast<uint8_t*>(b.y.data());
    auto* muv = const_cast<uint8_t*>(b.uv.data());
    for (uint32_t r = 0; r < b.h; ++r) {
        if (in) memcpy(my + size_t(r) * PRQ_MAP_PITCH, y + size_t(r) * yPitch, b.w);
        else memcpy(y + size_t(r) * yPitch, my + size_t(r) * PRQ_MAP_PITCH, b.w);
    }
    // A chroma line is also b.w bytes: w / 2 elements of two bytes.
    for (uint32_t r = 0; r < plane_lines(b.h); ++r) {
        if (in) memcpy(muv + size_t(r) * PRQ_MAP_PITCH, uv + size_t(r) * uvPitch, b.w);
        else memcpy(uv + size_t(r) * uvPitch, muv + size_t(r) * PRQ_MAP_PITCH, b.w);
    }
}

BOOL map2d(LinkDev* d, DWORD a, void* info) {
    Lock l(d);
    auto it = d->blocks.find(a);
    if (it == d->blocks.end() || !it->second.twoD || !info) return FALSE;
    Block& b = it->second;
    // Nested maps share one pair of views. A second map does not copy again, so it does not show
    // what the firmware wrote after the first, and the last unmap writes whole planes over it.
    if (b.maps++ == 0) {
        b.y.assign(size_t(PRQ_MAP_PITCH) * b.h, 0);
        b.uv.assign(size_t(PRQ_MAP_PITCH) * plane_lines(b.h), 0);
        sync_planes(b, a, true);
    }
    auto* rec = static_cast<uint8_t*>(info);
    memset(rec, 0, PRQ_MAP2D_INFO_SIZE);
    const uint32_t y = uint32_t(reinterpret_cast<uintptr_t>(b.y.data()));
    const uint32_t uv = uint32_t(reinterpret_cast<uintptr_t>(b.uv.data()));
    memcpy(rec + PRQ_MAP2D_LUMA, &y, 4);
    memcpy(rec + PRQ_MAP2D_CHROMA, &uv, 4);
    // The pair's size, as it was allocated.
    memcpy(rec + PRQ_MAP2D_WIDTH, &b.w, 4);
    memcpy(rec + PRQ_MAP2D_HEIGHT, &b.h, 4);
    return TRUE;
}

BOOL unmap2d(LinkDev* d, DWORD a) {
    Lock l(d);
    auto it = d->blocks.find(a);
    if (it == d->blocks.end() || !it->second.twoD || it->second.maps == 0) return FALSE;
    Block& b = it->second;
    if (--b.maps == 0) {
        // Written back while the views still hold the pixels; the pointers that map2d gave must
        // not be used after this.
        sync_planes(b, a, false);
        b.y = {};
        b.uv = {};
    }
    return TRUE;
}

BOOL map1d(LinkDev* d, DWORD a, void* info) {
    uint32_t size = 0;
    {
        Lock l(d);
        auto it = d->blocks.find(a);
        if (it == d->blocks.end() || it->second.twoD || !info) return FALSE;
        size = it->second.w;
    }
    // Linear maps are not counted, so they need no unmap.
    void* p = LinkTiledMem_hostView(a);
    if (!p) return FALSE;
    auto* rec = static_cast<uint8_t*>(info);
    memset(rec, 0, PRQ_MAP1D_INFO_SIZE);
    const uint32_t v = uint32_t(reinterpret_cast<uintptr_t>(p));
    memcpy(rec + PRQ_MAP1D_CPU, &v, 4);
    memcpy(rec + PRQ_MAP1D_SIZE, &size, 4);
    return TRUE;
}

// The table's functions get no object, just the DWORD that table_of stored as context, so the
// address of the LinkDev must fit in 32 bits.
LinkDev* dev_of(DWORD c) { return reinterpret_cast<LinkDev*>(uintptr_t(c)); }
DWORD t_alloc2d(DWORD c, DWORD f, DWORD w, DWORD h, DWORD) { return alloc2d(dev_of(c), f, w, h); }
BOOL t_free2d(DWORD c, DWORD a) { return free_block(dev_of(c), a, true); }
BOOL t_map2d(DWORD c, DWORD a, void* i) { return map2d(dev_of(c), a, i); }
BOOL t_unmap2d(DWORD c, DWORD a) { return unmap2d(dev_of(c), a); }
DWORD t_alloc1d(DWORD c, DWORD s, DWORD) { return alloc1d(dev_of(c), s); }
BOOL t_map1d(DWORD c, DWORD a, void* i) { return map1d(dev_of(c), a, i); }
BOOL t_free1d(DWORD c, DWORD a) { return free_block(dev_of(c), a, false); }

DWORD op_open(void*, DWORD, DWORD) { return 1; }
BOOL op_close(void*, DWORD) { return TRUE; }

TiledMemoryClient table_of(LinkDev* d) {
    TiledMemoryClient t{};
    t.context = DWORD(reinterpret_cast<uintptr_t>(d));
    t.Alloc2D = t_alloc2d;
    t.Free2D = t_free2d;
    t.Map2D = t_map2d;
    t.Unmap2D = t_unmap2d;
    t.Alloc1D = t_alloc1d;
    t.Map1D = t_map1d;
    t.Free1D = t_free1d;
    return t;
}

BOOL op_ioctl(void* devp, DWORD, DWORD code, void* in, DWORD inBytes, void* out, DWORD outBytes, DWORD* got) {
    auto* d = static_cast<LinkDev*>(devp);
    return prq_dispatch::ioctl(table_of(d), d->table, code, in, inBytes, out, outBytes, got);
}

const wince::DeviceOps kOps = {op_open, op_close, nullptr, nullptr, nullptr, op_ioctl};

LinkDev* the_device() {
    static LinkDev* dev = new LinkDev;   // lives as long as the image
    return dev;
}

}  // namespace

extern "C" bool Prq_registerLinkDevice(wince::Kernel& k, bool offer_table) {
    // Set before the name is registered, so the first client already meets the chosen setting.
    the_device()->table = offer_table;
    return k.register_device(u"PRQ1:", kOps, the_device());
}

// Works without a registered device, as the_device() makes the state at first use. The buffer must
// have room for 40 bytes; null gives -1.
extern "C" __attribute__((visibility("default"))) int Prq_linkInterface(void* table40) {
    if (!table40) return -1;
    const TiledMemoryClient t = table_of(the_device());
    memcpy(table40, &t, 40);
    return 0;
}
