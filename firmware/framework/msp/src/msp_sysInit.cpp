// Image-subsystem bring-up "MSP.SYSINIT": the first open powers up and
// initialises the ISS, its ISP and the interrupt managers, the last close
// stops the ISP engines, resets the receivers and switches the clocks off;
// the opens and closes of all handles are counted together. Also the
// module-clock switch and the burst translation engine's create-and-open.
#include <initializer_list>

#include "hw_access.h"
#include "iss_irq.h"
#include "isp_regs.h"
#include "msp.h"
#include "thalos.h"

#define VKMM_OSAL_TRACE_FILE "src/msp_sysInit.c"
#include "vkmm_osal_trace.h"

// The CSI-2 receivers' bring-up belongs to the camera module drivers; this
// image may be built without them, and then only their interrupt manager
// is set up.
extern "C" uint32_t csi2rx_init_receivers(void) __attribute__((weak));

namespace {

constexpr uint32_t kSimcopBase = 0x50020000u;
constexpr uint32_t kCsi2aBase = 0x50001000u, kCsi2bBase = 0x50001400u;

uint32_t g_openCount;
// Opens and closes come from the pipes' and components' own threads: one
// at a time.
Thalos_Semaphore g_lock;
bool g_lockMade;

void lock() {
    unsigned key = Thalos_HwiDisable();
    if (!g_lockMade) {
        Thalos_SemaphoreConstruct(&g_lock, 1, Thalos_SemMode_BINARY);
        g_lockMade = true;
    }
    Thalos_HwiRestore(key);
    Thalos_SemaphorePend(&g_lock, THALOS_WAIT_FOREVER);
}
void unlock() { Thalos_SemaphorePost(&g_lock); }

#define SYSINIT_FAIL()                                                                                   \
    do {                                                                                                 \
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n", VKMM_OSAL_TRACE_FILE, \
                            __LINE__);                                                                   \
        return MSP_ERROR_SYSINIT_FAILED;                                                                 \
    } while (0)

MSP_ERROR_TYPE bring_up() {
    VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nInit start entered: %d\n", int(g_openCount));
    hw_write32(kSimcopBase + 0x64, hw_read32(kSimcopBase + 0x64) | 1u);
    if (ISS_init() != 0) SYSINIT_FAIL();
    for (uint32_t m : {0u, 1u, 4u, 3u, 2u}) ISS_setModuleClock(m, 1);
    if (ISP5_init() != 0) SYSINIT_FAIL();
    if (SIMCOP_IRQ_init() != 0) SYSINIT_FAIL();
    if (SIMCOP_DMA_IRQ_init() != 0) SYSINIT_FAIL();
    if (ISP_CSL_initAll() != 0) SYSINIT_FAIL();
    uint32_t rx = csi2rx_init_receivers ? csi2rx_init_receivers() : CSI2_IRQ_init();
    if (rx != 0) SYSINIT_FAIL();
    return MSP_ERROR_NONE;
}

// One engine of the stop sequence: 0 when it was running (now stopped),
// else 1.
uint32_t stop_engine(uint8_t* running, int ctrlBit) {
    if (!*running) return 1;
    if (ctrlBit >= 0) ISP5_clearCtrlBit(uint32_t(ctrlBit));
    *running = 0;
    return 0;
}

MSP_ERROR_TYPE shut_down() {
    VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nInit complete entered: %d\n", int(g_openCount));
    ISP_OPEN_FLAGS* f = ISP_openFlags();
    uint32_t st = 0;
    if (f->ipipe) {
        st |= ISP5_stopEngine11() ? 1u : 0u;
    } else {
        st |= 1;
    }
    st |= stop_engine(&f->ipipeif, 10);
    st |= stop_engine(&f->rsz[0], 12);
    f->rsz[1] = f->rsz[2] = f->rsz[0];
    st |= stop_engine(&f->isif, 14);
    if (f->rx) {
        hw_write32(ISS_RX_BASE + 0x40, hw_read32(ISS_RX_BASE + 0x40) & ~((1u << 12) | (1u << 13)));
        ISS_setModuleClock(4, 0);
        f->rx = 0;
    } else {
        st |= 1;
    }
    st |= stop_engine(&f->h3a, 13);
    ISP5_setCtrlBit24(1);
    ISP5_clearCtrlBit(15);
    hw_write32(kCsi2bBase + 0x10, 0x2000);
    hw_write32(kCsi2aBase + 0x10, 0x2000);
    for (uint32_t m : {1u, 4u, 3u, 2u, 0u}) ISS_setModuleClock(m, 0);
    return st;
}

MSP_ERROR_TYPE sysinit_open(MSP_HANDLE, void*) {
    lock();
    VKMM_OSAL_TRACE_TRC(0x20, "\nInit Open entered: %d\n", int(g_openCount));
    MSP_ERROR_TYPE st = g_openCount == 0 ? bring_up() : MSP_ERROR_NONE;
    ++g_openCount;
    unlock();
    return st;
}

MSP_ERROR_TYPE sysinit_close(MSP_HANDLE) {
    lock();
    VKMM_OSAL_TRACE_TRC(0x20, "\nInit Close entered: %d\n", int(g_openCount));
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (g_openCount == 0) {
        st = MSP_ERROR_NOT_READY;
    } else {
        if (g_openCount == 1) st = shut_down();
        --g_openCount;
    }
    unlock();
    return st;
}

}  // namespace

extern "C" {

int32_t ISS_setModuleClock(uint32_t module, uint32_t on) {
    uint32_t state = hw_read32(ISS_REGS_BASE + 0x88);
    hw_write32(ISS_REGS_BASE + 0x84, (state & ~(1u << module)) | ((on ? 1u : 0u) << module));
    return 0;
}

MSP_ERROR_TYPE MSP_SYSINIT_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    MSP_setDoNothingOps(h);
    h->pCompPrivate = nullptr;
    h->open = sysinit_open;
    h->close = sysinit_close;
    return MSP_ERROR_NONE;
}

uint32_t MSP_SYSINIT_openCount(void) { return g_openCount; }
void MSP_SYSINIT_resetForTest_P(void) { g_openCount = 0; }

MSP_ERROR_TYPE MSP_BTE_CreateAndOpen(MSP_HANDLE* phandle) {
    if (!phandle) return MSP_ERROR_NULL_POINTER;
    MSP_ERROR_TYPE st = MSP_init(phandle, "MSP.BTE", MSP_PROFILE_DEFAULT, nullptr);
    if (st != MSP_ERROR_NONE) return st;
    uint8_t one = 1;
    MSP_COMPONENT_TYPE* h = static_cast<MSP_COMPONENT_TYPE*>(*phandle);
    return h->open(h, &one);
}

}  // extern "C"
