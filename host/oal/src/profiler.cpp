// The HAL profiler: a free-running profiling timer on general-purpose timer
// 3 and a set of 16 profiling counters.
#include "../prcm/prcm_internal.h"

namespace oal {

// Serves a profiling device control that starts, stops and reads a general-purpose timer and its
// table of counters. OALIoCtlHALProfiler checks the request's length, then calls start() or
// stop(), or copies chosen counters back into the caller's own buffer. The mapped address in
// g_profTimer doubles as the sign that the timer has been set up, so the full set-up runs on the
// first start only. Every start zeroes the counters, while a stop leaves them readable.
UINT32 g_oalProfilerCounter[16];
BOOL g_oalProfilerActive = FALSE;

namespace {
constexpr UINT32 GPT_OCP = 0x10, GPT_SYSSTATUS = 0x14, GPT_IRQSTATUS = 0x18, GPT_CTL = 0x24, GPT_LOAD = 0x2C,
                 GPT_TRIGGER = 0x30, GPT_POSTED = 0x34, GPT_MATCH = 0x38, GPT_IFCTL = 0x40;
constexpr UINT32 kDevGpTimer3 = 67, kPrescaler = 0xFFFFFFFFu;
constexpr UINT32 kCmdStart = 0x130, kCmdStop = 0x208, kCmdRead = 0x80;
UINT32 g_profTimer;

void wait_posted() {
    // Gives up after 1000 polls and returns nothing, so callers carry on either way.
    for (UINT32 polls = 0; INREG32(g_profTimer + GPT_POSTED) && polls < 1000; ++polls) OALPollPause();
}

void start() {
    if (!g_profTimer) {
        g_profTimer = OALPAtoUA(0x48034000);
        // Clocks come on before the first register access and, in stop(), go off after the last.
        PrcmDeviceEnableClocks(kDevGpTimer3, TRUE);
        SETREG32(g_profTimer + GPT_OCP, 2);
        for (UINT32 polls = 0; !(INREG32(g_profTimer + GPT_SYSSTATUS) & 1) && polls < 1000; ++polls) OALPollPause();
        OUTREG32(g_profTimer + GPT_OCP, 0x215);
        SETREG32(g_profTimer + GPT_IFCTL, 4);
        OUTREG32(g_profTimer + GPT_MATCH, 0xFFFFFFFFu);
        OUTREG32(g_profTimer + GPT_IRQSTATUS, 0);
        OUTREG32(g_profTimer + GPT_LOAD, 0);
    } else {
        PrcmDeviceEnableClocks(kDevGpTimer3, TRUE);
    }
    if (kPrescaler != 0xFFFFFFFFu) {
        OUTREG32(g_profTimer + GPT_CTL, (kPrescaler << 2) | 0x20);
        wait_posted();
    }
    for (UINT32& c : g_oalProfilerCounter) c = 0;
    OUTREG32(g_profTimer + GPT_TRIGGER, 0xFFFFFFFFu);
    SETREG32(g_profTimer + GPT_CTL, 1);
    wait_posted();
    g_oalProfilerActive = TRUE;
}

void stop() {
    // A stop without a start has no timer to stop.
    if (!g_profTimer) return;
    CLRREG32(g_profTimer + GPT_CTL, 1);
    wait_posted();
    g_oalProfilerActive = FALSE;
    PrcmDeviceEnableClocks(kDevGpTimer3, FALSE);
}
} // namespace

BOOL OALIoCtlHALProfiler(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32*) {
    OALMSG(ZONE_IOCTL | ZONE_FUNCTION, (u"+OALIoCtlHALProfiler\r\n"));
    BOOL rc = FALSE;
    UINT32 head[6];
    if (in && inSize >= 20) {
        __builtin_memcpy(head, in, 20);
        UINT32 cmd = head[1];
        // A huge head[4] wraps the sum to below 20, which cannot equal inSize here.
        if (inSize == 20 + head[4]) {
            // Any shared bit matches, and start is tested first: 0x20 alone starts the timer.
            if (cmd & kCmdStart) {
                start();
                rc = TRUE;
            } else if (cmd & kCmdStop) {
                stop();
                rc = TRUE;
            } else if ((cmd & kCmdRead) && inSize == 152) {
                // The count and indexes come from the caller: out of range,
                // nothing is read or written.
                auto* rec = static_cast<uint8_t*>(in);
                UINT32 n, idx[16];
                // The 152 bytes are a 20-byte head, the count at 20, sixteen indexes at 24 and
                // sixteen results at 88.
                __builtin_memcpy(&n, rec + 20, 4);
                __builtin_memcpy(idx, rec + 24, 64);
                bool ok = n <= 16;
                for (UINT32 i = 0; ok && i < n; ++i) ok = idx[i] < 16;
                if (!ok) {
                    SetLastError(87);
                } else {
                    for (UINT32 i = 0; i < n; ++i) {
                        __builtin_memcpy(rec + 88 + 4 * i, &g_oalProfilerCounter[idx[i]], 4);
                        // Reading clears the counter, so an index listed twice returns 0 the
                        // second time.
                        g_oalProfilerCounter[idx[i]] = 0;
                    }
                    rc = TRUE;
                }
            }
        }
    }
    OALMSG(ZONE_INTR | ZONE_FUNCTION, (u"-OALIoCtlHALProfiler(rc = %d)\r\n", rc));
    return rc;
}

} // namespace oal
