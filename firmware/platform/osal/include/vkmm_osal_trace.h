// Firmware trace. A call site builds one line in a fixed form; two gates
// decide whether it is printed: the signed 16-bit trace level in the shared
// trace buffer (which the host may change at any time), tested at the call
// site before any argument is evaluated, and the trace group mask, tested by
// the entry. Printed text goes through the runtime's system print into this
// core's trace ring.
//
// Call sites use the macros below; each source file defines
// VKMM_OSAL_TRACE_FILE (its source path, e.g. "src/mmsw_platform") first.
// The message text follows the form's prefix; the macros add the "\r\n".
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Group bits (VKMM_OSAL_TRACE_GROUP), the first argument of every entry.
enum : uint32_t {
    VKMM_OSAL_TRACEGRP_SYSTEM = 0x1,   // system and resource manager
    VKMM_OSAL_TRACEGRP_OMX = 0x2,      // OpenMAX components
    VKMM_OSAL_TRACEGRP_RPC = 0x4,      // remote calls and framework set-up
    VKMM_OSAL_TRACEGRP_VIDENC = 0x8,   // video encoders
    VKMM_OSAL_TRACEGRP_VIDDEC = 0x10,  // video decoders
    VKMM_OSAL_TRACEGRP_CAM3A = 0x20,   // camera 3A and HAL
    VKMM_OSAL_TRACEGRP_CAMPIPE = 0x80, // camera pipeline
    VKMM_OSAL_TRACEGRP_JPEG = 0x100,   // JPEG and imaging algorithms
};

// Lowest shared trace level at which each form prints (VKMM_OSAL_TRACE_LEVEL).
enum {
    VKMM_OSAL_TRACE_LEVEL_MENU = 0,
    VKMM_OSAL_TRACE_LEVEL_ERROR = 1,
    VKMM_OSAL_TRACE_LEVEL_WARNING = 2,
    VKMM_OSAL_TRACE_LEVEL_INFO = 3,
    VKMM_OSAL_TRACE_LEVEL_TRACE = 4,
};

// Shared trace buffer: 1024 bytes that the host reaches by their physical
// address. Word 0 and the word at 16 are cleared at init; the i16 level is at
// 4; the tools log's physical address and size at 8 and 12.
#define VKMM_OSAL_SHARED_TRACE_SIZE 1024u
#define VKMM_OSAL_SHARED_TRACE_APPM3 0x81FD0000u
#define VKMM_OSAL_SHARED_TRACE_SYSM3 0x81FD0400u
#define VKMM_OSAL_TRACECOMM_LEVEL 4u
#define VKMM_OSAL_TRACECOMM_TOOLS_PA 8u
#define VKMM_OSAL_TRACECOMM_TOOLS_SIZE 12u

// This core's shared trace buffer (chosen with the trace ring at start-up).
extern volatile uint8_t* shared_trace_ComBuff;
// The buffer as published to the host by VKMM_OSAL_TraceInit.
extern volatile uint8_t* pTraceComm;
// The profiling log of the camera framework; only its address and size are
// published here.
#define VKMM_OSAL_TOOLS_LOG_SIZE 0x10000u
// The tools log: a buffer of the image's own, unless the board glue placed
// it (in AppM3's arena, which the translation unit maps) before start-up.
extern uint8_t* tools_log_buffer;
// Running message number of the bracket forms (no lock: numbers may repeat).
extern uint32_t VKMM_OSAL_TraceCounter;

static inline int16_t VKMM_OSAL_TraceLevelGet(void) {
    return *reinterpret_cast<volatile int16_t*>(shared_trace_ComBuff + VKMM_OSAL_TRACECOMM_LEVEL);
}

// The entries: all print `fmt` with its arguments when `group` is in the mask.
void VKMM_OSAL_TraceLevelError(uint32_t group, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void VKMM_OSAL_TraceLevelWarning(uint32_t group, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void VKMM_OSAL_TraceLevelInfo(uint32_t group, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void VKMM_OSAL_TraceLevelTrace(uint32_t group, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void VKMM_OSAL_TraceLevelMenu(uint32_t group, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void VKMM_OSAL_TraceLevelDeprecated(uint32_t group, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void VKMM_OSAL_TraceGroupPrint(uint32_t group, const char* fmt, va_list ap);
// Printed only when group 0x1 is in the mask; no level gate of its own.
void VKMM_OSAL_TracePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The group mask starts at 0, so nothing prints until a group is set.
// Setting it also reports the new mask on the console export.
void VKMM_OSAL_SetTraceGroup(uint32_t mask);
uint32_t VKMM_OSAL_GetTraceGroup(void);

// Instrumentation point at the entry and exit of many functions.
void VKMM_OSAL_EntryExitHook(void);

// Publishes the shared trace buffer (level 1) and the tools log.
void VKMM_OSAL_TraceInit(void);
// Puts the tools log at buf (VKMM_OSAL_TOOLS_LOG_SIZE bytes); before VKMM_OSAL_TraceInit.
void VKMM_OSAL_TracePlaceToolsLog(uint8_t* buf);

// Stands in for the host's trace tool: the level the host writes into the
// shared buffer once it is published. It is written now, and again right
// after VKMM_OSAL_TraceInit has reset the level to 1. The image's board
// configuration uses it for its "trace.level" option.
void VKMM_OSAL_TraceSetHostLevel(int16_t level);

} // extern "C"

// ---- call-site forms ---------------------------------------------------------

#define VKMM_OSAL_TRACE_BRACKET_(entry, tag, gate, group, fmt, ...)                                      \
    do {                                                                                                   \
        if (VKMM_OSAL_TraceLevelGet() >= (gate)) {                                                         \
            uint32_t vkmmTraceNum_ = VKMM_OSAL_TraceCounter;                                               \
            VKMM_OSAL_TraceCounter = vkmmTraceNum_ + 1;                                                    \
            entry((group), "[" tag "=%d] %s:[%d]:" fmt "\r\n", (int)vkmmTraceNum_, VKMM_OSAL_TRACE_FILE, \
                  __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                                    \
        }                                                                                                  \
    } while (0)

#define VKMM_OSAL_TRACE_DEPRECATED_(tag, gate, group, fmt, ...)                                          \
    do {                                                                                                   \
        if (VKMM_OSAL_TraceLevelGet() >= (gate))                                                           \
            VKMM_OSAL_TraceLevelDeprecated((group), "Depreciated API: " tag ": %s:[%d]:" fmt "\r\n",      \
                                           VKMM_OSAL_TRACE_FILE, __LINE__ __VA_OPT__(, ) __VA_ARGS__);   \
    } while (0)

// "[ERR=%d] %s:[%d]:" and its siblings, with the running message number.
#define VKMM_OSAL_TRACE_ERR(group, fmt, ...) \
    VKMM_OSAL_TRACE_BRACKET_(VKMM_OSAL_TraceLevelError, "ERR", 1, group, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VKMM_OSAL_TRACE_WAR(group, fmt, ...) \
    VKMM_OSAL_TRACE_BRACKET_(VKMM_OSAL_TraceLevelWarning, "WAR", 2, group, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VKMM_OSAL_TRACE_INF(group, fmt, ...) \
    VKMM_OSAL_TRACE_BRACKET_(VKMM_OSAL_TraceLevelInfo, "INF", 3, group, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VKMM_OSAL_TRACE_TRC(group, fmt, ...) \
    VKMM_OSAL_TRACE_BRACKET_(VKMM_OSAL_TraceLevelTrace, "TRC", 4, group, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VKMM_OSAL_TRACE_MNU(group, fmt, ...) \
    VKMM_OSAL_TRACE_BRACKET_(VKMM_OSAL_TraceLevelMenu, "MNU", 0, group, fmt __VA_OPT__(, ) __VA_ARGS__)

// "Depreciated API: ERROR: %s:[%d]:" and its siblings (no message number).
#define VKMM_OSAL_TRACE_DEP_ERR(group, fmt, ...) \
    VKMM_OSAL_TRACE_DEPRECATED_("ERROR", 1, group, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VKMM_OSAL_TRACE_DEP_WAR(group, fmt, ...) \
    VKMM_OSAL_TRACE_DEPRECATED_("WARNING", 2, group, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VKMM_OSAL_TRACE_DEP_INF(group, fmt, ...) \
    VKMM_OSAL_TRACE_DEPRECATED_("INFO", 3, group, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VKMM_OSAL_TRACE_DEP_TRC(group, fmt, ...) \
    VKMM_OSAL_TRACE_DEPRECATED_("TRACE", 4, group, fmt __VA_OPT__(, ) __VA_ARGS__)

// A failed check names the expression, a returned error the code.
#define VKMM_OSAL_TRACE_FAILED_CHECK(group, expr) VKMM_OSAL_TRACE_ERR(group, "Failed check: %s", #expr)
#define VKMM_OSAL_TRACE_RETURNING_ERROR(group, code) VKMM_OSAL_TRACE_ERR(group, "Returning error: %s", #code)
// The camera code's error line: the function and the line.
#define VKMM_OSAL_TRACE_CAMERA_ERROR(group) VKMM_OSAL_TRACE_ERR(group, "\nError in %s, line:%d\n", __func__, __LINE__)
