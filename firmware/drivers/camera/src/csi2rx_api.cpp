// CSI-2 receiver support: bring both receivers out of reset, reset one,
// test and clear a context's events, and keep two sensors' frames in step.
#define VKMM_OSAL_TRACE_FILE "src/csi2rx_api"
#include <stdio.h>

#include "camera_drv.h"
#include "csi2_rx.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "kbx.h"
#include "thalos.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Limits each reset wait by number of register reads, not by time.
constexpr uint32_t kResetReads = 50;
constexpr uint32_t kResetDone = 1u << 0, kSoftReset = 1u << 1;
constexpr uint32_t kCioResetDone = 1u << 29, kCioBit30 = 1u << 30;

// Its address is handed to the register layer through CSI2_RX_state.inUse, so it must keep static
// storage.
uint8_t g_initialised;
uint32_t g_base[2];
uint32_t g_controlModule = CSI2_CONTROL_MODULE_BASE;

// Fills the addresses on first use, so the routines here also work before csi2rx_init_receivers.
// Only the lowest bit of the receiver number counts: 2 selects receiver 0.
uint32_t base(uint32_t receiver) {
    if (!g_base[0]) {
        g_base[0] = CSI2_RX_A_BASE;
        g_base[1] = CSI2_RX_B_BASE;
    }
    return g_base[receiver & 1];
}

uint64_t now_us() { return VKMM_OSAL_GetTimeInUnits(1000000); }

// Waits, polling with interrupts held off, until the receiver's frame event
// is set; clear: clear it once seen. False after CSI2_SYNC_TIMEOUT_US.
bool seen(uint32_t receiver, bool clear, uint64_t* when) {
    // Makes a single test and returns at once; the looping and the timeout belong to the caller.
    // The time is written only when the event is found.
    if (!csi2rx_event_pending(receiver, 0, 0)) return false;
    if (clear) csi2rx_event_clear(receiver, 0, 0);
    *when = now_us();
    return true;
}

}  // namespace

extern "C" {

// Returns 0 or 1, not an MSP status. The complex I/O is waited for only on request, after the
// receiver's own reset is done.
uint32_t csi2rx_reset(uint32_t receiver, uint32_t waitComplexIo) {
    const uint32_t b = base(receiver);
    hw_write32(b + CSI2_SYSCONFIG, hw_read32(b + CSI2_SYSCONFIG) | kSoftReset);
    hw_write32(b + CSI2_COMPLEXIO_CFG1, hw_read32(b + CSI2_COMPLEXIO_CFG1) & ~kCioBit30);
    hw_write32(b + CSI2_COMPLEXIO_CFG2, hw_read32(b + CSI2_COMPLEXIO_CFG2) & ~kCioBit30);
    bool done = false;
    for (uint32_t i = 0; i < kResetReads && !done; ++i) done = hw_read32(b + CSI2_SYSSTATUS) & kResetDone;
    if (!done) {
        Kbx_Printf("\nCSI2_RESET failed!\n!");
        return 1;
    }
    if (waitComplexIo) {
        bool cio1 = false, cio2 = false;
        for (uint32_t i = 0; i < kResetReads && !(cio1 && cio2); ++i) {
            // Each half is remembered once seen, so the two done bits need not show in the same
            // pass.
            if (!cio1) cio1 = hw_read32(b + CSI2_COMPLEXIO_CFG1) & kCioResetDone;
            if (!cio2) cio2 = hw_read32(b + CSI2_COMPLEXIO_CFG2) & kCioResetDone;
        }
        if (!(cio1 && cio2)) return 1;
    }
    return 0;
}

uint32_t csi2rx_init_receivers(void) {
    g_initialised = 0;
    CSI2_IRQ_init();
    g_base[0] = CSI2_RX_A_BASE;
    g_base[1] = CSI2_RX_B_BASE;
    g_initialised = 1;
    // The register layer's shared state.
    CSI2_RX_state.base[0] = CSI2_RX_A_BASE;
    CSI2_RX_state.base[1] = CSI2_RX_B_BASE;
    CSI2_RX_state.inUse = &g_initialised;
    // The clocks are switched on ahead of the resets, which access the receivers' registers.
    ISS_setModuleClock(2, 1);
    ISS_setModuleClock(3, 1);
    hw_write32(g_controlModule + CSI2_CONTROL_REG, CSI2_CONTROL_VALUE);
    // The second receiver is reset even when the first fails; a non-zero result does not tell
    // which one failed.
    uint32_t st = csi2rx_reset(0, 0);
    st |= csi2rx_reset(1, 0);
    return st;
}

// Returns the masked bit, not 0 or 1: a pending bit 3 gives 8. The context wraps at 8 and the bit
// at 32.
uint32_t csi2rx_event_pending(uint32_t receiver, uint32_t context, uint32_t bit) {
    return hw_read32(base(receiver) + CSI2_CTX_STATUS(context & 7)) & (1u << (bit & 31));
}

uint32_t csi2rx_event_clear(uint32_t receiver, uint32_t context, uint32_t bit) {
    const uint32_t reg = base(receiver) + CSI2_CTX_STATUS(context & 7);
    hw_write32(reg, hw_read32(reg) | (1u << (bit & 31)));
    return 0;
}

// Times one frame event on each receiver. If they lie further apart than the tolerance, it has one
// sensor adjusted by the gap, waits for a frame, then calls adjust with 0 to end the correction.
uint32_t CSI2RX_SyncStereoSensors(void* owner, uint32_t s, CSI2RX_ADJUST adjust, uint32_t tolerance) {
    if (!adjust) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
        return MSP_ERROR_FAIL;
    }
    // Every path from here on must reach the restore at the end, so failures set st and leave the
    // loop instead of returning.
    const unsigned key = Thalos_HwiDisable();
    uint32_t st = MSP_ERROR_NONE;
    bool seenA = false, seenB = false;
    uint64_t tA = 0, tB = 0;
    const uint64_t start = now_us();
    // Polls yield: with interrupts held off, the rest of the board runs.
    while (!(seenA && seenB)) {
        // A receiver already seen is not tested again, so its first time stamp stands while the
        // other is awaited.
        if (!seenA) seenA = seen(0, true, &tA);
        if (!seenB) seenB = seen(1, true, &tB);
        if (seenA && seenB) break;
        // One time budget covers both receivers, counted from the start of the loop.
        if (now_us() - start > CSI2_SYNC_TIMEOUT_US) {
            st = MSP_ERROR_FAIL;
            break;
        }
        Thalos_TaskYield();
    }
    if (st == MSP_ERROR_NONE) {
        // With tA 5000 and tB 5400, d is -400 and the gap 400. Under a tolerance of 300, first
        // becomes 0 and adjust gets index s with 400. Had B come first, the index would be !s.
        const int64_t d = int64_t(tA) - int64_t(tB);
        const uint32_t gap = uint32_t(d < 0 ? -d : d);
        if (gap > tolerance) {
            // The receiver whose frame came first waits for the other.
            const uint32_t first = d >= 0 ? 1u : 0u;
            const uint32_t index = first == 0 ? s : uint32_t(!s);
            if (adjust(owner, index, gap) != 0) {
                st = MSP_ERROR_FAIL;
            } else {
                const uint64_t again = now_us();
                uint64_t when = 0;
                // The event was cleared in the loop above, so seeing it again means a new frame
                // from the adjusted receiver. This time it is left set.
                while (!seen(first, false, &when)) {
                    if (now_us() - again > CSI2_SYNC_TIMEOUT_US) {
                        st = MSP_ERROR_FAIL;
                        break;
                    }
                    Thalos_TaskYield();
                }
                if (st == MSP_ERROR_NONE && adjust(owner, index, 0) != 0) st = MSP_ERROR_FAIL;
            }
        }
    }
    Thalos_HwiRestore(key);
    if (st != MSP_ERROR_NONE) VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);
    return st;
}

}  // extern "C"
