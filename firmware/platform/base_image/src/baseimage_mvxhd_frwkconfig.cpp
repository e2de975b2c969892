// The base image's framework configuration (see baseimage_frwkconfig.h).
#include "baseimage_frwkconfig.h"

#include "ce_runtime.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "memmgr.h"
#include "rman.h"
#include "vkmm_osal.h"

// Brings up the codec engine's resource managers and puts this image's own tiled-memory functions
// in place of the manager's. The set-up swaps two function slots while that manager is
// unregistered, so handle requests after the new registration reach the functions here. A request
// first gets a buffer, from MemMgr or the OSAL heap, then a heap record for the handle describing
// it; the release reads the handle to return both. The memory functions handed to the managers
// serve the plain buffers here too.
#define BI_FILE "src/baseimage_mvxhd_frwkconfig"

namespace {

// Rises only when a message is really sent, because the macro evaluates its arguments inside the
// level test.
uint32_t g_traceNum = 0;   // this module's running message number
int32_t g_tiledCount = 0;  // tiled internal buffers, kept while the trace level is 4 or more
// Stays -1 until the set-up has run; then IRES_OK or the status of the step that stopped it.
int32_t g_lastStatus = -1;

// The do-while wrapper makes the macro one statement, which the unbraced if/else around the 8 and
// 16 bit messages needs.
#define BI_TRACE(fmt, ...)                                                                                   \
    do {                                                                                                     \
        if (VKMM_OSAL_TraceLevelGet() >= 4)                                                                  \
            VKMM_OSAL_TraceLevelTrace(0x4, "[TRC=%d] %s:[%d]:" fmt "\r\n", (int)g_traceNum++, BI_FILE,       \
                                      __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                  \
    } while (0)

// Shared by both registrations, so the two managers get the same allocation functions.
IRESMAN_Params g_initArgs = {12, BaseImage_RmanAlloc, BaseImage_RmanFree};

bool tracing() { return VKMM_OSAL_TraceLevelGet() >= 4; }

// Plain memory of `bytes` at `alignment` through the allocation functions.
void* plain_alloc(uint32_t bytes, uint32_t alignment) {
    IALG_MemRec rec = {bytes, alignment, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return BaseImage_RmanAlloc(&rec, 1) ? rec.base : nullptr;
}

void plain_free(void* base, uint32_t bytes) {
    // The free function reads only the base; the size and the alignment of 4 have no effect.
    IALG_MemRec rec = {bytes, 4, IALG_EXTERNAL, IALG_PERSIST, base};
    BaseImage_RmanFree(&rec, 1);
}

// Counts the buffer before allocating, so the first message includes it, and takes the count back
// when MemMgr has no block.
void* tiled_alloc(MemMgr_BlockDesc* block) {
    if (tracing()) g_tiledCount++;
    BI_TRACE("\nBefore parqet alloc for the Codec Internal buffer %d\n", (int)g_tiledCount);
    void* addr = MemMgr_Alloc(block, 1);
    BI_TRACE("\nParqet buffer allocated is %x\n", (unsigned)(uintptr_t)addr);
    if (addr == nullptr && tracing()) g_tiledCount--;
    return addr;
}

} // namespace

extern "C" {

// Runs as a chain: a step starts only while the status is IRES_OK, so the first failure skips the
// rest and is the status kept.
void BaseImage_MvxhdFrameworkInit(void) {
    CERuntime_init();
    IRES_Status status = RMAN_init();
    if (status == IRES_OK) {
        status = RMAN_register(&IRESMAN_VXACC2, &g_initArgs);
        if (status != IRES_OK) {
            // The second attempt's status decides: IRES_EEXISTS twice ends as IRES_OK, while
            // another error stops the chain.
            status = RMAN_register(&IRESMAN_VXACC2, &g_initArgs);
            // Already registered (by RMAN_init) is the normal case here.
            if (status == IRES_EEXISTS) status = IRES_OK;
        }
    }
    if (status == IRES_OK) {
        BI_TRACE("\nRMAN_register() for VXACC is successful\n");
        status = RMAN_unregister(&IRESMAN_TILEDMEMORY);
        if (status == IRES_OK) BI_TRACE("\nRMAN_unregister() for TILEDMEMORY is successful\n");
    }
    if (status == IRES_OK) {
        // Writes into the shared manager table itself, so this happens only after the
        // unregistration succeeded and before the table is registered again.
        IRESMAN_TILEDMEMORY.getHandles = BaseImage_TiledMemGetHandles;
        IRESMAN_TILEDMEMORY.freeHandles = BaseImage_TiledMemFreeHandles;
        status = RMAN_register(&IRESMAN_TILEDMEMORY, &g_initArgs);
        if (status == IRES_OK) BI_TRACE("\nRMAN_register for TILEDMEMORY is successful\n");
    }
    g_lastStatus = status;
    BI_TRACE("\nthe return value from RMAN is =%d\n", (int)status);
}

void BaseImage_MvxhdFrameworkExit(void) {
    BI_TRACE("\ncall to CERuntime_exit()\n");
    CERuntime_exit();
}

// Uses only size and alignment; the memory space and attribute fields are ignored. If the third of
// three records fails, i is 2 and records 0 and 1 are freed. Their base pointers are not cleared,
// so the caller must not free the table again after false. Zero records succeed.
bool BaseImage_RmanAlloc(IALG_MemRec* memTab, int32_t numRecs) {
    for (int32_t i = 0; i < numRecs; i++) {
        memTab[i].base = VKMM_OSAL_Malloc(memTab[i].size, 1, memTab[i].alignment, 0, nullptr);
        if (memTab[i].base == nullptr) {
            BaseImage_RmanFree(memTab, i);
            return false;
        }
    }
    BI_TRACE("\nMemTab Allocation is Successful\n");
    return true;
}

// Null bases are skipped. The bases keep their old values, so a table may be freed only once.
void BaseImage_RmanFree(IALG_MemRec* memTab, int32_t numRecs) {
    for (int32_t i = 0; i < numRecs; i++)
        if (memTab[i].base != nullptr) VKMM_OSAL_Free(memTab[i].base);
}

uint32_t BaseImage_VirtToPhys(uint32_t virtAddr) {
    uint32_t phys = VirtToPhys(virtAddr);
    BI_TRACE("virtual addr:%x\tphysical addr:%x", (unsigned)virtAddr, (unsigned)phys);
    return phys;
}

// Works in three stages: check the request, get the buffer, then allocate and construct the
// handle. The scratch group is ignored, since only persistent requests are served.
IRES_Handle BaseImage_TiledMemGetHandles(IALG_Handle alg, IRES_ProtocolArgs* protocolArgs, int32_t,
                                         IRES_Status* status) {
    MemMgr_BlockDesc block = {};
    auto* a = reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(protocolArgs);
    if (a == nullptr || alg == nullptr) {
        BI_TRACE("\nError:Invalid Input parameters to IRESMAN_TILEDMEMORY_getHandles()\n");
        return nullptr;
    }
    if (a->mode != IRES_PERSISTENT) {
        *status = IRES_ENORESOURCE;
        return nullptr;
    }
    // A block's width and height are 16-bit: a request beyond them would get
    // a smaller block than the size it reports, so it is refused.
    if (a->accessDimension == IRES_TILEDMEMORY_2D &&
        (a->sizeDim0 < 1 || a->sizeDim0 > 0xFFFF || a->sizeDim1 < 1 || a->sizeDim1 > 0xFFFF)) {
        *status = IRES_EALGFXNS;
        return nullptr;
    }
    // Widening before the multiplication keeps the product exact. The largest 2D request let
    // through, 65535 by 65535, gives 4294836225, which still fits the 32-bit size.
    uint64_t bytes64 = a->accessDimension == IRES_TILEDMEMORY_2D ? (uint64_t)a->sizeDim0 * a->sizeDim1 : a->sizeDim0;
    uint32_t size = (uint32_t)bytes64;
    void* addr = nullptr;
    uint32_t unit;
    bool tiled;
    if (a->accessUnit == IRES_TILEDMEMORY_8BIT || a->accessUnit == IRES_TILEDMEMORY_16BIT) {
        bool eight = a->accessUnit == IRES_TILEDMEMORY_8BIT;
        // sizeDim0 counts bytes, but the block's width counts pixels. A 16-bit request of 1281
        // bytes gives width 640, and the reported size then uses 1280 bytes a row; a request of 1
        // byte gives width 0 and is refused below.
        uint32_t width = eight ? a->sizeDim0 : a->sizeDim0 / 2;
        // Repeated here because the earlier range test covers 2D requests only, while this path
        // needs a valid height for other requests too.
        if (width < 1 || width > 0xFFFF || a->sizeDim1 < 1 || a->sizeDim1 > 0xFFFF) {
            *status = IRES_EALGFXNS;
            return nullptr;
        }
        block.pixelFormat = eight ? MEMMGR_PIXEL_FMT_8BIT : MEMMGR_PIXEL_FMT_16BIT;
        if (eight) BI_TRACE("\n8 bit memory requested from codec\n");
        else BI_TRACE("\n16 bit memory requested from codec\n");
        block.dim.area.width = (uint16_t)width;
        block.dim.area.height = (uint16_t)a->sizeDim1;
        BI_TRACE("\nWidth reqested by codec = %d, Height requested by codec = %d\n", (int)width, (int)a->sizeDim1);
        // The handle reports what the block holds.
        size = (eight ? width : width * 2) * a->sizeDim1;
        addr = tiled_alloc(&block);
        if (addr == nullptr) {
            BI_TRACE("\nError:FAILED:unable to get the requested memory\n");
            *status = IRES_ENORESOURCE;
            return nullptr;
        }
        unit = (uint32_t)a->accessUnit;
        tiled = true;
    } else {
        if (bytes64 > 0xFFFFFFFFu || size == 0) {
            *status = IRES_EALGFXNS;
            return nullptr;
        }
        // Other access units try the heap first; only when that fails is a one-dimensional page
        // block taken from MemMgr.
        addr = plain_alloc(size, a->alignment);
        unit = IRES_TILEDMEMORY_RAW;
        tiled = false;
        if (addr == nullptr) {
            BI_TRACE("\nError:FAILED:unable to get the requested memory\n");
            *status = IRES_ENORESOURCE;
            block.pixelFormat = MEMMGR_PIXEL_FMT_1D;
            block.dim.len = size;
            addr = tiled_alloc(&block);
            if (addr == nullptr) {
                BI_TRACE("\nError:FAILED:unable to get the requested memory\n");
                *status = IRES_ENORESOURCE;
                return nullptr;
            }
            unit = IRES_TILEDMEMORY_PAGE;
            tiled = true;
        }
    }
    // The last value marks tiled memory and must agree with the local flag: the release picks
    // MemMgr or the heap by the handle's isTiledMemory.
    IRES_TILEDMEMORY_ConstructArgs ca = {36, addr, addr, BaseImage_VirtToPhys((uint32_t)(uintptr_t)addr),
                                         unit, 0, 1, size, unit == IRES_TILEDMEMORY_RAW ? 0u : 1u};
    int32_t n = IRES_TILEDMEMORY_getNumMemRecs(protocolArgs);
    if (n >= 2) BI_TRACE("\nError:PARQETMEMORY_GetHandles:NumRecs\n");
    IALG_MemRec recs[1];
    IRES_TILEDMEMORY_getMemRecs(nullptr, protocolArgs, recs);
    if (!BaseImage_RmanAlloc(recs, 1)) {
        *status = IRES_ENOMEM;
        // No handle exists yet to own the buffer, so it goes back here to the allocator it came
        // from.
        if (tiled) {
            (void)MemMgr_Free(addr);
            if (tracing()) g_tiledCount--;
        } else {
            plain_free(addr, size);
        }
        return nullptr;
    }
    IRES_Handle h = IRES_TILEDMEMORY_constructHandle(protocolArgs, recs, &ca, status);
    BI_TRACE("\nTiledmemory_Gethandle is Successful\n");
    return h;
}

// Returns the buffer before the handle, because the buffer's address, size and kind are read from
// the handle. With a null argument nothing is freed.
IRES_Status BaseImage_TiledMemFreeHandles(IALG_Handle alg, IRES_Handle handle, IRES_ProtocolArgs* protocolArgs,
                                          int32_t) {
    BI_TRACE("\nin parqetme plugin implementation\n");
    if (protocolArgs == nullptr || alg == nullptr || handle == nullptr) {
        BI_TRACE("\nError:Invalid Input parameters to IRESMAN_TILEDMEMORY_getHandles()\n");
        return IRES_EFAIL;
    }
    auto* h = reinterpret_cast<IRES_TILEDMEMORY_Handle>(handle);
    if (h->isTiledMemory) {
        (void)MemMgr_Free(h->memoryBaseAddress);
        if (tracing()) g_tiledCount--;
        BI_TRACE("\noutstanding Codec Internal buffers in Parqet Page mode %d\n", (int)g_tiledCount);
    } else {
        plain_free(h->memoryBaseAddress, h->sizeInBytes);
    }
    // The handle's own address serves as the record's base, so it must be the start of the memory
    // allocated for it.
    IALG_MemRec rec = {40, 4, IALG_EXTERNAL, IALG_PERSIST, handle};
    BaseImage_RmanFree(&rec, 1);
    return IRES_OK;
}

int32_t _BaseImage_lastStatus(void) { return g_lastStatus; }

} // extern "C"
