// The tiled-memory resource manager's default allocation: tiled blocks
// from the host through the stub client, falling back from 32- to 16- to
// 8-bit blocks, to a page block and at last to plain memory.
#include <cstring>

#include "fcsettings.h"
#include "iresman_tiledmemory.h"
#include "memmgr.h"
#include "osalsupport.h"

namespace {

// Turns a codec's buffer request into a block of memory plus a handle that records where the block
// is and how to release it. Init stores the allocation functions and creates the gate that is held
// around each call to the stub client. getHandles checks the request, tries block formats in turn
// and has the protocol module fill the handle; freeHandles reads that handle to undo both
// allocations. The function table can be changed at run time, so callers going through it may
// reach another pair.
FC_TraceModule g_trace = {-1};
bool g_registeredOnce = false;
bool g_initialized = false;
IRESMAN_PersistentAllocFxn g_allocFxn = nullptr;
IRESMAN_PersistentFreeFxn g_freeFxn = nullptr;
Thalos_KeyedGate* g_lock = nullptr;
IRESMAN_Params g_params = {sizeof(IRESMAN_Params), nullptr, nullptr};

#define TR(cat, ...) FC_TRACE(&g_trace, cat, __VA_ARGS__)

// The configured base of the firmware's view of tiled buffers (none).
constexpr uintptr_t kViewBase = 0;

// For a 2D request sizeDim0 is the row length in bytes and sizeDim1 the number of rows, so 1920 by
// 1080 gives 2073600 bytes whatever the access unit.
uint32_t request_bytes(const IRES_TILEDMEMORY_ProtocolArgs* a) {
    return a->accessDimension == IRES_TILEDMEMORY_2D ? a->sizeDim0 * a->sizeDim1 : a->sizeDim0;
}

// The upper limit lets each dimension fit the 16-bit width and height fields, and keeps the
// product within 32 bits: 65535 * 65535 is 4294836225, just below 2^32.
bool in_range(uint32_t v) { return v >= 1 && v <= 0xFFFF; }

} // namespace

extern "C" {

IRESMAN_Fxns IRESMAN_TILEDMEMORY = {
    IRESMAN_TILEDMEMORY_getProtocolName, IRESMAN_TILEDMEMORY_getProtocolRevision, IRESMAN_TILEDMEMORY_init,
    IRESMAN_TILEDMEMORY_exit,            IRESMAN_TILEDMEMORY_getHandles,          IRESMAN_TILEDMEMORY_freeHandles,
};

const char* IRESMAN_TILEDMEMORY_getProtocolName(void) { return IRES_TILEDMEMORY_getName(); }
IRES_ProtocolRevision* IRESMAN_TILEDMEMORY_getProtocolRevision(void) { return IRES_TILEDMEMORY_getRevision(); }
IRESMAN_Fxns* IRESMAN_TILEDMEMORY_getFxns(void) { return &IRESMAN_TILEDMEMORY; }
// The size is written again on each call, while the two function pointers keep whatever was last
// stored in the shared record.
IRESMAN_Params* IRESMAN_TILEDMEMORY_getParams(void) {
    g_params.size = sizeof(IRESMAN_Params);
    return &g_params;
}
IRESMAN_PersistentAllocFxn _IRESMAN_TILEDMEMORY_allocFxn(void) { return g_allocFxn; }

IRES_Status IRESMAN_TILEDMEMORY_init(IRESMAN_Params* initArgs) {
    // The flag is set before the attempt, so a failed trace registration is not tried again by a
    // later init.
    if (!g_registeredOnce) {
        g_registeredOnce = true;
        (void)FCSettings_registerModule(&g_trace, IRES_TILEDMEMORY_PROTOCOLNAME);
    }
    if (g_initialized) return IRES_EEXISTS;
    if (initArgs == nullptr) return IRES_EFAIL;
    g_allocFxn = initArgs->allocFxn;
    g_freeFxn = initArgs->freeFxn;
    if (g_lock == nullptr) g_lock = OsalSupport_createGate(TILEDMEMORY_GATE_KEY);
    if (g_lock == nullptr) return IRES_ENOMEM;
    // Set last, so that when the gate cannot be created the manager still counts as uninitialised
    // and init can be called again.
    g_initialized = true;
    return IRES_OK;
}

IRES_Status IRESMAN_TILEDMEMORY_exit(void) {
    if (!g_initialized) return IRES_ENOINIT;
    Thalos_KeyedGateDelete(&g_lock);
    g_initialized = false;
    return IRES_OK;
}

// On failure the result is null and the reason is in status, which must not be null. The scratch
// group plays no part, because scratch requests are refused.
IRES_Handle IRESMAN_TILEDMEMORY_getHandles(IALG_Handle, IRES_ProtocolArgs* protocolArgs, int32_t,
                                           IRES_Status* status) {
    if (!g_initialized) {
        *status = IRES_ENORESOURCE;
        TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_getHandles> RMAN register for TILEDMEMORY resource not happened successfully. Please call RMAN_register before trying to assign or release resources");
        return nullptr;
    }
    auto* a = reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(protocolArgs);
    if (a == nullptr) {
        *status = IRES_EFAIL;
        return nullptr;
    }
    // Anything but a persistent request is turned away, late acquisition included.
    if (a->mode != IRES_PERSISTENT) {
        *status = IRES_ENORESOURCE;
        TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_getHandles> Request for IRES_SCRATCH TILEDMEMORY resources, not supported.\n");
        return nullptr;
    }
    MemMgr_BlockDesc block;
    std::memset(&block, 0, sizeof block);
    bool plain = false;
    uint32_t bytes = 0;
    // A 1D request may ask for a page block or plain memory; the 8-, 16- and 32-bit units need two
    // dimensions and are refused here.
    if (a->accessDimension == IRES_TILEDMEMORY_1D) {
        if (a->sizeDim0 < 1) {
            *status = IRES_EALGFXNS;
            TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_getHandles> Incorrect value specified for sizeDim0 or sizeDim1 in codec's protocolArgs.\n");
            return nullptr;
        }
        bytes = a->sizeDim0;
        if (a->accessUnit == IRES_TILEDMEMORY_PAGE) {
            block.pixelFormat = MEMMGR_PIXEL_FMT_1D;
            block.dim.len = bytes;
        } else if (a->accessUnit == IRES_TILEDMEMORY_RAW) {
            plain = true;
        } else {
            *status = IRES_ENORESOURCE;
            TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_getHandles> Did not recognize requested access Unit %d\n", (int)a->accessUnit);
            return nullptr;
        }
    } else if (a->accessDimension == IRES_TILEDMEMORY_2D) {
        if (!in_range(a->sizeDim0) || !in_range(a->sizeDim1)) {
            *status = IRES_EALGFXNS;
            TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_getHandles> Incorrect value specified for sizeDim0 or sizeDim1 in codec's protocolArgs.\n");
            return nullptr;
        }
        bytes = request_bytes(a);
        block.dim.area.height = (uint16_t)a->sizeDim1;
        // Block widths count elements, not bytes, so the row length is divided by the element
        // size: 1920 bytes become 960 elements of 16 bits or 480 of 32 bits.
        switch (a->accessUnit) {
        case IRES_TILEDMEMORY_8BIT: block.pixelFormat = MEMMGR_PIXEL_FMT_8BIT; block.dim.area.width = (uint16_t)a->sizeDim0; break;
        case IRES_TILEDMEMORY_16BIT: block.pixelFormat = MEMMGR_PIXEL_FMT_16BIT; block.dim.area.width = (uint16_t)(a->sizeDim0 / 2); break;
        case IRES_TILEDMEMORY_32BIT: block.pixelFormat = MEMMGR_PIXEL_FMT_32BIT; block.dim.area.width = (uint16_t)(a->sizeDim0 / 4); break;
        case IRES_TILEDMEMORY_PAGE: block.pixelFormat = MEMMGR_PIXEL_FMT_1D; block.dim.len = bytes; break;
        case IRES_TILEDMEMORY_RAW: plain = true; break;
        default:
            *status = IRES_ENORESOURCE;
            TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_getHandles> Did not recognize request type %d\n", (int)a->accessUnit);
            return nullptr;
        }
    } else {
        *status = IRES_ENORESOURCE;
        TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_getHandles> Did not recognize requested accessDimension%d\n", (int)a->accessDimension);
        return nullptr;
    }
    // A unit that came to nothing in a block (a width of 0 after the
    // division) goes straight to the next format.
    void* addr = nullptr;
    uint32_t unit = IRES_TILEDMEMORY_RAW;
    // Each failed attempt moves one format down and the plain branch always leaves the loop, so a
    // 32-bit request takes at most five passes: 32-bit, 16-bit, 8-bit, page, plain.
    for (;;) {
        if (plain) {
            // Plain memory uses the requested byte count, not the page-rounded length: a 5000-byte
            // page request that falls back asks for 5000 bytes here.
            IALG_MemRec rec = {bytes, 4, IALG_EXTERNAL, IALG_PERSIST, nullptr};
            if (g_allocFxn(&rec, 1)) addr = rec.base;
            unit = IRES_TILEDMEMORY_RAW;
            break;
        }
        block.stride = 0;
        block.hostWord = 0;
        block.reserved = 0;
        // Page blocks are sized in whole 4096-byte pages, so 5000 becomes 8192. A length above
        // 0xFFFFF000 wraps to 0, which the next test treats as unusable, and the request moves on
        // to plain memory.
        if (block.pixelFormat == MEMMGR_PIXEL_FMT_1D) block.dim.len = (block.dim.len + 4095u) & ~4095u;
        bool usable = block.pixelFormat == MEMMGR_PIXEL_FMT_1D ? block.dim.len != 0 : block.dim.area.width != 0;
        uint32_t got = 0;
        if (usable) {
            intptr_t key = Thalos_GateEnter(&g_lock->gate);
            got = MemMgr_StubAlloc(&block, 1);
            Thalos_GateLeave(&g_lock->gate, key);
        }
        if (got != 0) {
            addr = reinterpret_cast<void*>(uintptr_t(got));
            // The unit comes from the format that succeeded, not the one requested, so after a
            // fallback the handle tells the codec what it really got.
            unit = block.pixelFormat == MEMMGR_PIXEL_FMT_1D ? IRES_TILEDMEMORY_PAGE
                 : block.pixelFormat == MEMMGR_PIXEL_FMT_8BIT ? IRES_TILEDMEMORY_8BIT
                 : block.pixelFormat == MEMMGR_PIXEL_FMT_16BIT ? IRES_TILEDMEMORY_16BIT
                 : IRES_TILEDMEMORY_32BIT;
            break;
        }
        switch (block.pixelFormat) {
        case MEMMGR_PIXEL_FMT_32BIT:
            block.pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
            // Halving the element size doubles the element count, which keeps the row the same
            // number of bytes: 480 elements of 32 bits become 960 of 16 bits, then 1920 of 8 bits.
            // A width of 0 stays 0, so those formats are passed over until the page block.
            block.dim.area.width = (uint16_t)(block.dim.area.width * 2);
            break;
        case MEMMGR_PIXEL_FMT_16BIT:
            block.pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
            block.dim.area.width = (uint16_t)(block.dim.area.width * 2);
            break;
        case MEMMGR_PIXEL_FMT_8BIT:
            block.pixelFormat = MEMMGR_PIXEL_FMT_1D;
            block.dim.len = bytes;
            break;
        default: plain = true; break;
        }
    }
    if (addr == nullptr) {
        *status = IRES_ENORESOURCE;
        TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_getHandles> Error obtaining TILEDMEMORY resource.");
        return nullptr;
    }
    bool tiled = unit != IRES_TILEDMEMORY_RAW;
    // The byte count is recorded for plain memory alone, where the free function needs it; a tiled
    // block is released by its address, so its size is left at 0.
    IRES_TILEDMEMORY_ConstructArgs ca = {36, addr, reinterpret_cast<void*>(kViewBase), (uint32_t)(uintptr_t)addr,
                                         unit, 0, 1, tiled ? 0u : bytes, tiled ? 1u : 0u};
    IALG_MemRec recs[1];
    IRES_TILEDMEMORY_getMemRecs(nullptr, protocolArgs, recs);
    // The buffer is already held at this point, so a failure here must give it back by the route
    // it came from: the stub client for a tiled block, the free function for plain memory.
    if (!g_allocFxn(recs, 1)) {
        *status = IRES_ENOMEM;
        TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_getHandles> Error allocating memory for constructing handle of size 0x%x, alignment 0x%x, space IALG_EXTERNAL, attrs IALG_PERSIST",
           (unsigned)recs[0].size, (unsigned)recs[0].alignment);
        if (tiled) {
            intptr_t key = Thalos_GateEnter(&g_lock->gate);
            (void)MemMgr_StubFree((uint32_t)(uintptr_t)addr);
            Thalos_GateLeave(&g_lock->gate, key);
        } else {
            IALG_MemRec rec = {bytes, 4, IALG_EXTERNAL, IALG_PERSIST, addr};
            g_freeFxn(&rec, 1);
        }
        return nullptr;
    }
    return IRES_TILEDMEMORY_constructHandle(protocolArgs, recs, &ca, status);
}

IRES_Status IRESMAN_TILEDMEMORY_freeHandles(IALG_Handle, IRES_Handle handle, IRES_ProtocolArgs* protocolArgs, int32_t) {
    if (!g_initialized) {
        TR(FC_CAT_7, "[+7] IRESMAN_TILEDMEMORY_freeHandles>RMAN register for TILEDMEMORY resource was not successful. Please call RMAN_register before trying to assign or release resources");
        return IRES_ENORESOURCE;
    }
    auto* h = reinterpret_cast<IRES_TILEDMEMORY_Handle>(handle);
    if (h == nullptr) return IRES_EFAIL;
    // This field selects the release route, so it must still hold what construction stored. The
    // buffer goes first because its address and size are read from the handle, which is freed
    // last.
    if (h->isTiledMemory) {
        intptr_t key = Thalos_GateEnter(&g_lock->gate);
        (void)MemMgr_StubFree((uint32_t)(uintptr_t)h->memoryBaseAddress);
        Thalos_GateLeave(&g_lock->gate, key);
    } else {
        IALG_MemRec rec = {h->sizeInBytes, 4, IALG_EXTERNAL, IALG_PERSIST, h->memoryBaseAddress};
        g_freeFxn(&rec, 1);
    }
    IALG_MemRec recs[1];
    // The record description is rebuilt to match the one used at allocation, and the handle itself
    // is the base to free.
    IRES_TILEDMEMORY_getMemRecs(handle, protocolArgs, recs);
    recs[0].base = handle;
    IRES_TILEDMEMORY_destructHandle(handle);
    g_freeFxn(recs, IRES_TILEDMEMORY_getNumMemRecs(protocolArgs));
    return IRES_OK;
}

void IRESMAN_TILEDMEMORY_reset_P(void) {
    g_trace.id = -1;
    g_registeredOnce = false;
    g_initialized = false;
    g_allocFxn = nullptr;
    g_freeFxn = nullptr;
    g_lock = nullptr;
    // Puts the default pair back in the table, in case the slots were replaced since start-up.
    IRESMAN_TILEDMEMORY.getHandles = IRESMAN_TILEDMEMORY_getHandles;
    IRESMAN_TILEDMEMORY.freeHandles = IRESMAN_TILEDMEMORY_freeHandles;
}

} // extern "C"
