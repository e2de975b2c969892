// Trace: the group gate, the entries, the shared trace buffer and the core's
// trace ring, which receives all system output.
#include <string.h>

#include "kbx.h"
#include "multiproc.h"
#include "stmxport.h"
#include "vkmm_osal_priv.h"

#define VKMM_OSAL_TRACE_FILE "thalos6/src/vkmm_osal_trace"

extern "C" {

volatile uint8_t* shared_trace_ComBuff = reinterpret_cast<volatile uint8_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3));
volatile uint8_t* pTraceComm;
namespace {
uint8_t g_toolsLogStorage[VKMM_OSAL_TOOLS_LOG_SIZE] __attribute__((aligned(8)));
} // namespace
uint8_t* tools_log_buffer = g_toolsLogStorage;

void VKMM_OSAL_TracePlaceToolsLog(uint8_t* buf) {
    if (buf) tools_log_buffer = buf;
}
uint32_t VKMM_OSAL_TraceCounter;

namespace {

uint32_t g_traceGroupMask;
bool g_hostLevelSet;
int16_t g_hostLevel;

// Trace ring of a core: [u32 unused][u32 write offset][0xFFF8 data bytes].
constexpr uint32_t kRingSysM3 = 0x81FE0000;
constexpr uint32_t kRingAppM3 = 0x81FF0000;
constexpr uint32_t kRingHalvo = 0x202F0000;
constexpr uint32_t kRingHeader = 8;
constexpr uint32_t kRingData = 0xFFF8;

volatile uint32_t* g_ring;

void comm_write32(uint32_t offset, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(shared_trace_ComBuff + offset) = value;
}

// The sink of the runtime's system print, called with interrupts off.
void trace_ring_sink(const char* text, size_t len) {
    volatile uint32_t* ring = g_ring;
    volatile uint8_t* data = reinterpret_cast<volatile uint8_t*>(ring) + kRingHeader;
    uint32_t offset = ring[1];
    for (size_t i = 0; i < len; ++i) {
        // The host may have written the offset; one outside the data area
        // starts again at 0 like the end of the area does.
        if (offset >= kRingData) offset = 0;
        data[offset++] = (uint8_t)text[i];
    }
    ring[1] = offset;
    // The board's console shows what the ring receives, as the host's
    // trace reader would.
    Kbx_Printf("%.*s", (int)len, text);
}

// Start-up function of the configuration, before main: picks this core's
// ring and shared trace buffer and routes the system print to the ring.
void trace_ring_setup(void) {
    uint16_t local = MultiProc_getId(nullptr);
    uint32_t base;
    if (local == MultiProc_getId("SysM3")) {
        base = kRingSysM3;
        shared_trace_ComBuff = reinterpret_cast<volatile uint8_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_SYSM3));
    } else if (local == MultiProc_getId("AppM3")) {
        base = kRingAppM3;
    } else if (local == MultiProc_getId("Halvo")) {
        base = kRingHalvo;
    } else {
        Kbx_Abort("Invalid Core ID \n");
    }
    g_ring = reinterpret_cast<volatile uint32_t*>(uintptr_t(base));
    g_ring[0] = 0;
    g_ring[1] = 0;
    Kbx_SystemSetSink(trace_ring_sink);
}
KBX_STARTUP_FN(trace_ring_setup);

} // namespace

void VKMM_OSAL_TraceGroupPrint(uint32_t group, const char* fmt, va_list ap) {
    if (group & g_traceGroupMask) Kbx_SystemVprintf(fmt, ap);
}

#define VKMM_OSAL_TRACE_ENTRY_(name)                        \
    void name(uint32_t group, const char* fmt, ...) {       \
        va_list ap;                                         \
        va_start(ap, fmt);                                  \
        VKMM_OSAL_TraceGroupPrint(group, fmt, ap);          \
        va_end(ap);                                         \
    }
VKMM_OSAL_TRACE_ENTRY_(VKMM_OSAL_TraceLevelError)
VKMM_OSAL_TRACE_ENTRY_(VKMM_OSAL_TraceLevelWarning)
VKMM_OSAL_TRACE_ENTRY_(VKMM_OSAL_TraceLevelInfo)
VKMM_OSAL_TRACE_ENTRY_(VKMM_OSAL_TraceLevelTrace)
VKMM_OSAL_TRACE_ENTRY_(VKMM_OSAL_TraceLevelMenu)
VKMM_OSAL_TRACE_ENTRY_(VKMM_OSAL_TraceLevelDeprecated)

void VKMM_OSAL_TracePrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VKMM_OSAL_TraceGroupPrint(VKMM_OSAL_TRACEGRP_SYSTEM, fmt, ap);
    va_end(ap);
}

void VKMM_OSAL_SetTraceGroup(uint32_t mask) {
    g_traceGroupMask = mask;
    STMHandle* h = VKMM_OSAL_ExportHandle();
    if (h) STMXport_printf(h, 1, nullptr, "New Trace group set: %lu", (unsigned long)mask);
}

uint32_t VKMM_OSAL_GetTraceGroup(void) { return g_traceGroupMask; }

void VKMM_OSAL_EntryExitHook(void) {}

void VKMM_OSAL_TraceSetHostLevel(int16_t level) {
    g_hostLevel = level;
    g_hostLevelSet = true;
    *reinterpret_cast<volatile int16_t*>(shared_trace_ComBuff + VKMM_OSAL_TRACECOMM_LEVEL) = level;
}

void VKMM_OSAL_TraceInit(void) {
    pTraceComm = shared_trace_ComBuff;
    comm_write32(0, 0);
    comm_write32(VKMM_OSAL_TRACECOMM_LEVEL, 1);
    comm_write32(16, 0);
    if (g_hostLevelSet)
        *reinterpret_cast<volatile int16_t*>(shared_trace_ComBuff + VKMM_OSAL_TRACECOMM_LEVEL) = g_hostLevel;
    uint32_t commVa = (uint32_t)(uintptr_t)pTraceComm;
    uint32_t toolsVa = (uint32_t)(uintptr_t)tools_log_buffer;
    VKMM_OSAL_TRACE_MNU(VKMM_OSAL_TRACEGRP_SYSTEM,
                        "FYI======================Shared Comm Buffer ,pTraceComm, PA = %8x  VA = 0x%8x",
                        (unsigned)VirtToPhys(commVa), (unsigned)commVa);
    VKMM_OSAL_TRACE_MNU(VKMM_OSAL_TRACEGRP_SYSTEM, "FYI======================tools_log_buffer PA = %8x  VA = 0x%8x",
                        (unsigned)VirtToPhys(toolsVa), (unsigned)toolsVa);
    comm_write32(VKMM_OSAL_TRACECOMM_TOOLS_PA, VirtToPhys(toolsVa));
    comm_write32(VKMM_OSAL_TRACECOMM_TOOLS_SIZE, VKMM_OSAL_TOOLS_LOG_SIZE);
    VKMM_OSAL_TRACE_MNU(VKMM_OSAL_TRACEGRP_SYSTEM, "FYI======================tools_log_buffer Size = %8x",
                        (unsigned)VKMM_OSAL_TOOLS_LOG_SIZE);
}

} // extern "C"
