// The circular capture buffer and the circular-buffer unit's operations.
#include "cbuff_iss_jpege.h"

#include "hw_access.h"
#include "thalos.h"
#include "vkmm_osal.h"

// Drives the circular-buffer unit by register writes and wraps contexts 1 and 2 in an object that
// passes a frame on window by window. Create allocates the object and hooks the window event of
// context 1. ConfigureFrame then cuts the object's memory into windows, and Enable starts the
// contexts. From there each window event posts a semaphore, and the consumer waits on it, asks for
// the current window addresses and releases the windows, which repeats until Disable or Release.
// The active flag decides whether an event wakes the waiter or is only noted in a pending byte
// shared by the whole module.
#define VKMM_OSAL_TRACE_FILE "src/cbuff_iss_jpege.c"

namespace {

constexpr uint32_t kReadyEvent = 1;
constexpr uint8_t kReadyPriority = 16;
constexpr int kResetReads = 7;

uint8_t g_started;            // the unit's started byte
uint8_t* g_startedState;      // points at it once set up
uint8_t g_pending;            // a window event found the object inactive

void trace_error(int line) {
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n", VKMM_OSAL_TRACE_FILE, line);
}

// The control word as read back for a read-modify-write: without the
// release bit, which reads 1 until it settles and must not be written again.
uint32_t control_of(uint32_t context) { return hw_read32(CBUFF_CTX_CTRL(context)) & ~CBUFF_CTRL_RELEASE; }

// Whole windows that fit after the total is cut down to a multiple of 256 bytes. With 100000 bytes
// the cut gives 99840, which holds 3 windows of 30720. A window size of 0 counts as no windows
// instead of dividing by zero.
uint32_t rounded_windows(uint32_t total, uint32_t windowSize) {
    return windowSize ? (total & ~0xFFu) / windowSize : 0;
}

}  // namespace

extern "C" {

// ---- the unit ---------------------------------------------------------------------------

void CBUFF_Setup(void) {
    g_startedState = &g_started;
    ISS_EVENT10_IRQ_init();
    *g_startedState = 0;
}

// Returns 0 on the first call after CBUFF_Setup and 1 on later ones, because Setup clears the byte
// again. It also works before Setup, as the pointer falls back to the same byte.
uint32_t CBUFF_StartOnce(void) {
    if (!g_startedState) g_startedState = &g_started;
    if (*g_startedState == 1) return 1;
    *g_startedState = 1;
    return 0;
}

// Sets the reset bit and polls for it to clear, at most seven reads with a yield before each; 1
// means it was still set at the last read.
uint32_t CBUFF_SoftReset(void) {
    hw_write32(CBUFF_CONFIG, hw_read32(CBUFF_CONFIG) | 1u);
    for (int i = 0; i < kResetReads; ++i) {
        // The bit settles in board time: let it pass before each read.
        Thalos_TaskYield();
        if (!(hw_read32(CBUFF_CONFIG) & 1u)) return 0;
    }
    return 1;
}

uint32_t CBUFF_ConfigChannel(uint32_t channel, const CBUFF_CHANNEL_CONFIG* cfg) {
    if (channel >= 8 || !cfg) return 1;
    // Only the four fields rewritten below are cleared, so an enable bit that is already set
    // survives a new configuration.
    uint32_t ctl = control_of(channel);
    ctl &= ~((3u << 1) | (0xFu << 4) | (3u << 8) | (1u << 11));
    ctl |= (uint32_t(cfg->mode) & 3u) << 1;
    ctl |= (uint32_t(cfg->windowCode) & 3u) << 8;
    ctl |= (uint32_t(cfg->bit11) & 1u) << 11;
    ctl |= (uint32_t(cfg->windowMask) & 0xFu) << 4;
    hw_write32(CBUFF_CTX_CTRL(channel), ctl);
    const uint32_t words[5] = {cfg->frameStart, cfg->frameSize, cfg->windowSize, cfg->lineSize0, cfg->lineSize1};
    for (uint32_t k = 0; k < 5; ++k) hw_write32(CBUFF_CTX(channel) + 4u * (k + 1), words[k]);
    // The address table is written for channel 0 alone, and only if the unit reports it. Without a
    // caller's table the entries are evenly spaced: with windows of 0x1000 bytes, entry 3 is
    // bufferStart + 0x3000.
    if (channel == 0 && (hw_read32(CBUFF_CAPABILITY) & 1u))
        for (uint32_t k = 0; k < 16; ++k)
            hw_write32(CBUFF_TABLE + 4u * k, cfg->table ? cfg->table[k] : cfg->bufferStart + k * cfg->windowSize);
    hw_write32(CBUFF_CTX_START(channel), cfg->bufferStart);
    return 0;
}

void CBUFF_StartChannel(uint32_t channel) {
    if (channel < 8) hw_write32(CBUFF_CTX_CTRL(channel), control_of(channel) | CBUFF_CTRL_ENABLE);
}

void CBUFF_DisableContext(uint32_t context) {
    if (context < 8) hw_write32(CBUFF_CTX_CTRL(context), control_of(context) & ~CBUFF_CTRL_ENABLE);
}

// Event 0 is one bit shared by the contexts, while events 1 to 3 have a bit per context: context 1
// with event 1 gives 9, context 7 with event 3 gives 31. The result 32 marks bad arguments, and
// callers must test for it before shifting, since a 32-bit shift by 32 is undefined.
uint32_t CBUFF_IRQ_eventBit(uint32_t context, uint32_t event) {
    if (context >= 8 || event >= 4) return 32;
    return event == 0 ? 0 : 8 * event + context;
}

uint32_t CBUFF_IRQ_registerHandler(uint32_t context, uint32_t event, ISS_EVENT10_Record* rec) {
    uint32_t bit = CBUFF_IRQ_eventBit(context, event);
    if (!rec || !rec->fxn || bit >= 32) return 1;
    return ISS_EVENT10_IRQ_registerHandler(bit, rec->kind, rec) == 0 ? 0 : 1;
}

uint32_t CBUFF_IRQ_enableEvent(uint32_t context, uint32_t event) {
    uint32_t bit = CBUFF_IRQ_eventBit(context, event);
    if (bit >= 32) return 1;
    hw_write32(CBUFF_IRQ_ENABLE_SET, 1u << bit);
    return 0;
}

uint32_t CBUFF_IRQ_disableEvent(uint32_t context, uint32_t event) {
    uint32_t bit = CBUFF_IRQ_eventBit(context, event);
    if (bit >= 32) return 1;
    hw_write32(CBUFF_IRQ_ENABLE_CLR, 1u << bit);
    return 0;
}

uint32_t CBUFF_IRQ_unregisterHandler(uint32_t context, uint32_t event, ISS_EVENT10_Record* rec) {
    uint32_t bit = CBUFF_IRQ_eventBit(context, event);
    if (!rec || bit >= 32) return 1;
    return ISS_EVENT10_IRQ_unregisterHandler(bit, rec->kind, rec);
}

// ---- the object ---------------------------------------------------------------------

CBUFF_ISS_JPEGE_OBJ* CBUFF_ISS_JPEGE_Create(const uint32_t* args) {
    if (!args) return nullptr;
    auto* obj = static_cast<CBUFF_ISS_JPEGE_OBJ*>(VKMM_OSAL_Malloc(sizeof(CBUFF_ISS_JPEGE_OBJ), 1, 32, 0, nullptr));
    if (!obj) {
        trace_error(__LINE__);
        return nullptr;
    }
    obj->windowReady = nullptr;
    if (VKMM_OSAL_CreateSemaphore(&obj->windowReady, 0) != VKMM_OSAL_ERR_NONE) {
        trace_error(__LINE__);
        VKMM_OSAL_Free(obj);
        return nullptr;
    }
    obj->active = 0;
    obj->firstContext = 1;
    obj->secondContext = 2;
    obj->secondInUse = 0;
    // The two argument words are the address and byte size of the window memory. It stays the
    // caller's: Release frees the object but not this memory.
    obj->base = args[0];
    obj->size = args[1];
    // The record lies inside the object and passes the object as handler argument, so the
    // registration must not outlive this allocation.
    obj->readyHandler = ISS_EVENT10_Record{nullptr, CBUFF_ISS_JPEGE_WindowReady, obj,
                                           reinterpret_cast<void*>(uintptr_t(1)), 0, kReadyPriority};
    if (CBUFF_IRQ_registerHandler(obj->firstContext, kReadyEvent, &obj->readyHandler) != 0) {
        // Not reachable by the unit's events: no object.
        trace_error(__LINE__);
        VKMM_OSAL_DeleteSemaphore(obj->windowReady);
        VKMM_OSAL_Free(obj);
        return nullptr;
    }
    // Enabled last, when the semaphore and fields are ready. The object is still inactive, so an
    // event now only sets the pending byte.
    CBUFF_IRQ_enableEvent(obj->firstContext, kReadyEvent);
    return obj;
}

// Codes the window count as a power of two, 2 << code: 2 or 3 windows give 0, 4 to 7 give 1, 8 to
// 15 give 2, and 16 or more give 3. Too little memory also returns 0, so a caller has to check the
// count itself, as ConfigureFrame does.
uint32_t CBUFF_ISS_JPEGE_GetWindowCountCode(uint32_t total, uint32_t windowSize) {
    uint32_t n = rounded_windows(total, windowSize);
    if (n < 2) {
        VKMM_OSAL_TraceLevelError(VKMM_OSAL_TRACEGRP_CAMPIPE, "CBUFF_ISS_JPEGE: CRITICAL ERROR - NO ENOUGH MEMORY\r\n");
        return 0;
    }
    return n >= 16 ? 3 : n >= 8 ? 2 : n >= 4 ? 1 : 0;
}

void CBUFF_ISS_JPEGE_Disable(CBUFF_ISS_JPEGE_OBJ* obj) {
    if (!obj) return;
    if (obj->active) {
        CBUFF_DisableContext(obj->firstContext);
        if (obj->secondInUse) CBUFF_DisableContext(obj->secondContext);
    }
    obj->active = 0;
}

// Event handler: one semaphore release per event while active. Otherwise the event is kept in the
// pending byte until ClearPending takes it.
void CBUFF_ISS_JPEGE_WindowReady(void* arg, void*) {
    auto* obj = static_cast<CBUFF_ISS_JPEGE_OBJ*>(arg);
    if (!obj) return;
    if (obj->active) VKMM_OSAL_ReleaseSemaphore(obj->windowReady);
    else g_pending = 1;
}

void CBUFF_ISS_JPEGE_Prepare(void) {
    CBUFF_Setup();
    (void)CBUFF_StartOnce();
    (void)CBUFF_SoftReset();
}

uint32_t CBUFF_ISS_JPEGE_ConfigureFrame(CBUFF_ISS_JPEGE_OBJ* obj, BUFMGR_FRAME* f, uint32_t lines) {
    if (!obj || !f || !lines) return 2;
    // Disable, the address query and the window release all go by this flag, so it must keep its
    // value while the contexts run.
    obj->secondInUse = f->eFormat == AIBH_FORMAT_NV12 ? 1 : 0;
    uint32_t plane = uint32_t(uintptr_t(f->pPlane[0]));
    uint32_t planeBytes = f->nStride * f->nHeight;
    // For NV12 the memory is split two to one between luma and chroma: 1572864 bytes give 1048576
    // and 524288. The 64-bit product keeps sizes from 2 GB up from wrapping.
    uint32_t bufBytes = obj->secondInUse ? uint32_t(uint64_t(obj->size) * 2 / 3) : obj->size;
    uint32_t winBytes = lines * f->nStride;
    uint32_t lineSize = lines * f->nAllocWidth;
    uint32_t code = CBUFF_ISS_JPEGE_GetWindowCountCode(bufBytes, winBytes);
    if (rounded_windows(bufBytes, winBytes) < 2) return 2;
    CBUFF_CHANNEL_CONFIG c{};
    c.windowCode = uint8_t(code);
    // One-hot form of the same code: code 3 sets bit 3, the value 8.
    c.windowMask = uint16_t(1u << code);
    c.frameStart = plane;
    c.frameSize = planeBytes;
    c.windowSize = winBytes;
    c.lineSize0 = c.lineSize1 = lineSize;
    c.bufferStart = obj->base;
    CBUFF_ConfigChannel(obj->firstContext, &c);
    if (obj->secondInUse) {
        // Chroma: half the windows' bytes in half the luma part's room, after it.
        uint32_t chromaBuf = bufBytes / 2, chromaWin = winBytes / 2;
        code = CBUFF_ISS_JPEGE_GetWindowCountCode(chromaBuf, chromaWin);
        if (rounded_windows(chromaBuf, chromaWin) < 2) return 2;
        CBUFF_CHANNEL_CONFIG k{};
        k.windowCode = uint8_t(code);
        k.windowMask = uint16_t(1u << code);
        k.frameStart = plane + planeBytes;
        k.frameSize = planeBytes / 2;
        k.windowSize = chromaWin;
        k.lineSize0 = k.lineSize1 = lineSize / 2;
        // Same 256-byte rounding as in the window count, so the luma windows end at or below the
        // first chroma window.
        k.bufferStart = obj->base + (bufBytes & ~0xFFu);
        CBUFF_ConfigChannel(obj->secondContext, &k);
        // Writes the chroma address back into the caller's frame, taking chroma to follow the luma
        // lines directly; for other formats pPlane[1] is left as it was.
        f->pPlane[1] = reinterpret_cast<uint8_t*>(uintptr_t(k.frameStart));
    }
    return 0;
}

void CBUFF_ISS_JPEGE_Enable(CBUFF_ISS_JPEGE_OBJ* obj) {
    if (!obj || obj->active) return;
    CBUFF_StartChannel(obj->firstContext);
    if (obj->secondInUse) CBUFF_StartChannel(obj->secondContext);
    obj->active = 1;
}

// Clears the caller's pointer before the teardown, so a second Release through the same slot does
// nothing.
void CBUFF_ISS_JPEGE_Release(CBUFF_ISS_JPEGE_OBJ** slot) {
    if (!slot || !*slot) return;
    CBUFF_ISS_JPEGE_OBJ* obj = *slot;
    *slot = nullptr;
    // Contexts off, the event off, the record out of the bank: only then
    // can the object go.
    CBUFF_ISS_JPEGE_Disable(obj);
    CBUFF_IRQ_disableEvent(obj->firstContext, kReadyEvent);
    CBUFF_IRQ_unregisterHandler(obj->firstContext, kReadyEvent, &obj->readyHandler);
    VKMM_OSAL_DeleteSemaphore(obj->windowReady);
    VKMM_OSAL_Free(obj);
}

// Returns 0 if an event was pending and is now cleared, 1 if there was none.
uint32_t CBUFF_ISS_JPEGE_ClearPending(void) {
    if (g_pending != 1) return 1;
    g_pending = 0;
    return 0;
}

uint8_t CBUFF_ISS_JPEGE_Pending(void) { return g_pending; }

uint32_t CBUFF_ISS_JPEGE_WaitWindow(CBUFF_ISS_JPEGE_OBJ* obj) {
    return CBUFF_ISS_JPEGE_WaitWindowTimeout(obj, VKMM_OSAL_SUSPEND);
}

uint32_t CBUFF_ISS_JPEGE_WaitWindowTimeout(CBUFF_ISS_JPEGE_OBJ* obj, uint32_t timeoutMs) {
    if (!obj) return 2;
    return VKMM_OSAL_ObtainSemaphore(obj->windowReady, timeoutMs) == VKMM_OSAL_ERR_NONE ? 0 : 2;
}

// The low four status bits are the current window's index: size 0x8000, index 3 and start
// 0x80000000 give 0x80018000. The registers are read live, so the answer changes as the unit moves
// on.
uint32_t CBUFF_ISS_JPEGE_GetCtxWindowAddr(uint32_t context) {
    if (context >= 8) return 0;
    return hw_read32(CBUFF_CTX_WINDOW_SIZE(context)) * (hw_read32(CBUFF_CTX_STATUS(context)) & 0xFu) +
           hw_read32(CBUFF_CTX_START(context));
}

void CBUFF_ISS_JPEGE_GetWindowAddrs(CBUFF_ISS_JPEGE_OBJ* obj, uint32_t out[2]) {
    if (!obj || !out) return;
    out[0] = CBUFF_ISS_JPEGE_GetCtxWindowAddr(obj->firstContext);
    out[1] = obj->secondInUse ? CBUFF_ISS_JPEGE_GetCtxWindowAddr(obj->secondContext) : 0;
}

void CBUFF_ISS_JPEGE_ReleaseCtxWindow(uint32_t context) {
    if (context < 8) hw_write32(CBUFF_CTX_CTRL(context), control_of(context) | CBUFF_CTRL_RELEASE);
}

// Both contexts are released together to keep luma and chroma on the same lines. Only context 1
// has a hooked event, so one wait stands for both planes.
void CBUFF_ISS_JPEGE_ReleaseWindows(CBUFF_ISS_JPEGE_OBJ* obj) {
    if (!obj) return;
    CBUFF_ISS_JPEGE_ReleaseCtxWindow(obj->firstContext);
    if (obj->secondInUse) CBUFF_ISS_JPEGE_ReleaseCtxWindow(obj->secondContext);
}

}  // extern "C"
