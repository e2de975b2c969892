// "MSP.SDMA" (see msp_sdma.h): one handle, one channel of the resource
// manager's system DMA resource.
#define VKMM_OSAL_TRACE_FILE "src/msp_sdma"
#include <string.h>

#include "msp_sdma.h"
#include "periph_gate.h"
#include "periph_rm.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

using periph::RmPrivate;

// Lies outside the channel range 0 to 31, so the range check in sdma_control refuses a handle that
// has not been opened yet.
constexpr uint8_t kNoChannel = 0x21;
// Live handles: the core is set up at the first init and set up again
// only after the last handle's deInit, never under channels that other
// handles still hold.
uint32_t g_liveHandles;

using periph::priv;

void report(MSP_HANDLE h, MSP_EVENT_TYPE ev) { periph::report(h, periph::app_data(h), ev); }

// Only traces conditions 2 to 8 and returns 0; channel ownership is not changed here.
uint32_t rm_callback(RM_CALLBACK_CONDITION cond, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) {
    if (cond >= 2 && cond <= 8) VKMM_OSAL_TRACE_ERR(0x80, "SDMA RM Callback: Not Supported\n");
    return 0;
}

// Reserves the channel first and programs it second, so the configuration of a channel that
// another client holds is not overwritten. The open flag guards against a second open that would
// replace the unit and resource of the first.
MSP_ERROR_TYPE sdma_open(MSP_HANDLE h, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    RmPrivate* p = priv(h);
    if (p->open) return MSP_ERROR_FAIL;
    const auto* o = static_cast<const MSP_SDMA_OPEN_TYPE*>(param);
    p->unit = o->channel;
    // Checked before the resource manager is asked, so a bad number needs no undoing. The valid
    // channels 0 to 31 become resource numbers 1 to 32 in the call below.
    if (o->channel >= 32) return MSP_ERROR_BAD_PARAMETER;
    // The resource manager numbers the channels from 1.
    switch (periph::rm_get_and_acquire(p, RM_RESOURCE_SDMA, int32_t(o->channel) + 1, rm_callback)) {
    case 0: break;
    case 1: VKMM_OSAL_TRACE_ERR(0x80, "SDMA Resource handle not obtained\n"); return MSP_ERROR_NO_MEMORY;
    default: VKMM_OSAL_TRACE_ERR(0x80, "SDMA channel acquire failed\n"); return MSP_ERROR_RESOURCE;
    }
    p->open = 1;
    // A missing configuration is treated like a failed programming step: the test short-circuits,
    // the DMA call is skipped, and the channel just acquired is given back.
    if (!o->config || Dma4_programChannelConfigXavo4(o->channel, o->config) != DMA4_OK) {
        // Nothing stays held by a handle that is not open.
        periph::rm_release_and_free(p);
        p->open = 0;
        return MSP_ERROR_FAIL;
    }
    report(h, MSP_OPEN_EVENT);
    return MSP_ERROR_NONE;
}

// Commands other than start and release do nothing but still report the event and succeed. All of
// them need a non-null param, including release, which does not read it.
MSP_ERROR_TYPE sdma_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    const uint32_t c = priv(h)->unit;
    if (c >= 32) return MSP_ERROR_BAD_PARAMETER;
    if (cmd == MSP_SDMA_CTRL_START) {
        const auto* t = static_cast<const MSP_SDMA_TRANSFER_TYPE*>(param);
        // The order matters: addresses and length are set up before the channel is started, and a
        // failed setup skips the start. Success means that the transfer was started, not that it
        // has finished.
        if (Dma4_setupChannelTransferXavo4(c, t->src, t->dst, t->length) != DMA4_OK ||
            Dma4_startChannelTransferXavo4(c) != DMA4_OK)
            return MSP_ERROR_FAIL;
    } else if (cmd == MSP_SDMA_CTRL_RELEASE) {
        // Releases the channel in the DMA driver only. The resource manager's hold and the open
        // flag stay until sdma_close.
        if (Dma4_releaseChannel(c) != DMA4_OK) return MSP_ERROR_FAIL;
    }
    report(h, MSP_CTRLCMD_EVENT);
    return MSP_ERROR_NONE;
}

// Param is only checked for null and its contents are not used. An index other than the clear one
// succeeds without touching the channel.
MSP_ERROR_TYPE sdma_config(MSP_HANDLE h, uint32_t index, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    if (index == MSP_SDMA_CONFIG_CLEAR && Dma4_clearChannelConfigurationXavo4(priv(h)->unit) != DMA4_OK)
        return MSP_ERROR_FAIL;
    report(h, MSP_DATA_EVENT);
    return MSP_ERROR_NONE;
}

// The answer is the return code and nothing is written to param. For the progress index, a driver
// result of 0 becomes MSP_ERROR_NONE and any other value MSP_ERROR_FAIL, so a caller cannot tell
// how far a transfer has got.
MSP_ERROR_TYPE sdma_query(MSP_HANDLE h, uint32_t index, void* param) {
    if (!h || !param || !priv(h)) return MSP_ERROR_NULL_POINTER;
    if (index == MSP_SDMA_QUERY_PROGRESS)
        return Dma4_getChannelTransferProgressXavo4(priv(h)->unit) == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE sdma_close(MSP_HANDLE h) {
    if (!h || !priv(h)) return MSP_ERROR_NULL_POINTER;
    RmPrivate* p = priv(h);
    if (!p->open) return MSP_ERROR_FAIL;
    // Cleared before the release is tried, so a second close gets MSP_ERROR_FAIL whatever the
    // release returned.
    p->open = 0;
    switch (periph::rm_release_and_free(p)) {
    case 0: break;
    case 1: VKMM_OSAL_TRACE_ERR(0x80, "SDMA Channel release failed\n"); return MSP_ERROR_RESOURCE;
    default: VKMM_OSAL_TRACE_ERR(0x80, "SDMA resource deletion failed\n"); return MSP_ERROR_NO_MEMORY;
    }
    report(h, MSP_CLOSE_EVENT);
    return MSP_ERROR_NONE;
}

// Deregistering is attempted first because it needs the private data that is freed next. Its
// failure is returned, but the memory is freed and the live count lowered all the same.
MSP_ERROR_TYPE sdma_deinit(MSP_HANDLE h) {
    if (!h || !priv(h)) return MSP_ERROR_NULL_POINTER;
    RmPrivate* p = priv(h);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (periph::rm_deregister(p) != 0) {
        VKMM_OSAL_TRACE_ERR(0x80, "MSP SDMA: Failed to deregister client in RM");
        st = MSP_ERROR_NO_MEMORY;
    }
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    {
        periph::Gate g;
        // The test keeps the unsigned count from wrapping below 0, which would stop a later init
        // from seeing 0 and setting up the core.
        if (g_liveHandles) --g_liveHandles;
    }
    return st;
}

MSP_ERROR_TYPE sdma_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

// The live count is raised as the last step, so the early error returns have no count to take
// back.
MSP_ERROR_TYPE MSP_SDMA_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* p = static_cast<RmPrivate*>(VKMM_OSAL_Malloc(sizeof(RmPrivate), 1, 4, 0, nullptr));
    if (!p) {
        VKMM_OSAL_TRACE_ERR(0x80, "Failed to allocate memory for SDMA device structure\n");
        return MSP_ERROR_RESOURCE;
    }
    memset(p, 0, sizeof *p);
    // Registration needs the zeroed structure from the line above. If it fails, the block is freed
    // here, since the handle does not point to it yet.
    if (periph::rm_register(p) != 0) {
        VKMM_OSAL_TRACE_ERR(0x80, "MSP SDMA: Failed to register client in RM");
        VKMM_OSAL_Free(p);
        return MSP_ERROR_NO_MEMORY;
    }
    p->unit = kNoChannel;
    p->open = 0;
    h->pCompPrivate = p;
    h->open = sdma_open;
    h->control = sdma_control;
    h->process = sdma_process;
    h->config = sdma_config;
    h->query = sdma_query;
    h->close = sdma_close;
    h->deInit = sdma_deinit;
    {
        // (a second init cannot slip in while the first sets the core up)
        periph::Gate g;
        // The old count is tested and the new one stored under the same gate. With two handles,
        // the first init sees 0 and sets up the core, while the second sees 1 and skips it; after
        // both deInits the count is 0 and the next init sets it up again.
        if (g_liveHandles++ == 0) Dma4_core_init();
    }
    return MSP_ERROR_NONE;
}

}  // extern "C"
