// The power manager (slpm): asks the host's power framework for chip
// resources (power domains, DMA channels, timers, GPIO lines, I2C buses,
// regulators, auxiliary clocks) and for performance, latency and bandwidth
// constraints on them, hands the host's notifications (a host process died,
// hibernate) to registered callbacks, guards I2C buses shared with the host
// and counts running timers for the idle hook.
//
// Every exchange is one 32-byte control block in a 0x490-byte area that
// inter-processor start-up reserves in region 0, named by a 32-bit payload on
// notify event 0xC1D20000 | 2; the calling task waits until the host
// acknowledges on the same event. Host notifications arrive on event
// 0xC1D20000 | 3 and are answered there.
//
// The area's layout and the payload's fields below are a wire format shared
// with the host's power-manager server, which includes this header.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// ---- status codes ---------------------------------------------------------

#define SLPM_S_SUCCESS 0
#define SLPM_E_FAIL (-1)          // a kernel object or the transport could not be made
#define SLPM_E_DMACOUNT 8         // DMA channel count outside 1-16
#define SLPM_E_I2CBUS 9           // I2C bus outside 1-4
#define SLPM_E_RESOURCE 12        // resource id above 15; resource mutex for anything but I2C
#define SLPM_E_NOBLOCK 16         // no free control block (or the fixed block is taken)
#define SLPM_E_NOTINUSE 17        // a released block was not marked in use
#define SLPM_E_HANDLE 18          // invalid handle
#define SLPM_E_GPIO 20            // GPIO number outside 0-191
#define SLPM_E_CBFULL 21          // callback table full
#define SLPM_E_CBNOTFOUND 22      // callback not registered
#define SLPM_E_NOACK 23           // the acknowledgement lacked its acknowledge bit
#define SLPM_E_SPINLOCK 26        // I2C granted without a valid spinlock number
#define SLPM_E_CONSTRAINT 27      // constraint not valid for the resource
// Any other positive status is the host's error code from a refusal.

// ---- message types, resources, events ---------------------------------------

enum SLPM_MSG_TYPE {
    SLPM_MSG_FAILED = 0,          // in an acknowledgement: the host refused
    SLPM_MSG_REQUEST = 3,
    SLPM_MSG_RELEASE = 4,
    SLPM_MSG_NOTIFY = 5,          // host notification, and the answer to it
    SLPM_MSG_CLEAR_CONSTRAINTS = 10,
    SLPM_MSG_SET_CONSTRAINTS = 11,
    SLPM_MSG_HIBERNATION = 12,
};

enum SLPM_RESOURCE {
    SLPM_RES_FDIF = 0,            // face-detection block
    SLPM_RES_PROC = 1,            // processor resource (aggregate constraint block)
    SLPM_RES_SYSM3 = 2,
    SLPM_RES_APPM3 = 3,
    SLPM_RES_ISS = 4,             // imaging subsystem
    SLPM_RES_IVAHD = 5,           // video accelerator
    SLPM_RES_IVASEQ0 = 6,
    SLPM_RES_IVASEQ1 = 7,
    SLPM_RES_L3BUS = 8,
    SLPM_RES_RESERVED9 = 9,
    SLPM_RES_SDMA = 10,
    SLPM_RES_GPTIMER = 11,
    SLPM_RES_GPIO = 12,
    SLPM_RES_I2C = 13,
    SLPM_RES_REGULATOR = 14,
    SLPM_RES_AUXCLK = 15,
    SLPM_NUM_RESOURCES = 16,
};

#define SLPM_CONSTRAINT_PERF 0x1u
#define SLPM_CONSTRAINT_LAT 0x2u
#define SLPM_CONSTRAINT_BW 0x4u

#define SLPM_EVENT_REQUEST 2u         // requests, releases, constraints; acknowledgements
#define SLPM_EVENT_NOTIFICATION 3u    // host notifications, answers, hibernation message
#define SLPM_NOTIFY_EVENT(n) ((0xC1D2u << 16) | (uint32_t)(n))

// Host notification numbers.
#define SLPM_NOTIFY_HIBERNATE 0u
#define SLPM_NOTIFY_PROC_DEATH 2u
#define SLPM_NUM_NOTIFY_EVENTS 4u

// Hibernation message states (payload bits 12-15).
#define SLPM_HIB_READY 3u
#define SLPM_HIB_ABORTED 4u

// ---- the shared area ------------------------------------------------------------

#define SLPM_AREA_SIZE 0x490u
#define SLPM_OFF_BITMAP 0x000u
#define SLPM_OFF_MARKER 0x004u
#define SLPM_OFF_HOSTVALUE 0x008u     // value published with a notification (pid for 2)
#define SLPM_OFF_FLAGS 0x00Cu         // u16 core flags
#define SLPM_OFF_HIBFLAGS 0x00Du      // u8: bit 6 SysM3 hibernating, bit 7 AppM3 hibernating
#define SLPM_OFF_IDLECTRL 0x010u      // u8 idle control byte
#define SLPM_OFF_TIMERVALUE 0x014u
#define SLPM_OFF_BLOCKS 0x018u
#define SLPM_NUM_BLOCKS 32u
#define SLPM_BLOCK_SIZE 32u
#define SLPM_OFF_DEFWRITE_APP 0x438u  // 8 x u32 deferred register write, AppM3
#define SLPM_OFF_DEFWRITE_SYS 0x458u  // the same for SysM3
#define SLPM_OFF_MBXCOUNT 0x478u
#define SLPM_OFF_IM3COUNT 0x47Cu
#define SLPM_OFF_DUE_SYS 0x480u       // u16 hibernation due flag of SysM3
#define SLPM_OFF_DUE_APP 0x482u       // u16 the same of AppM3
#define SLPM_OFF_DSP 0x484u           // the DSP's flags, idle control and timer value

#define SLPM_AREA_MARKER 0x20000u

// Core flags (u16 at 0x00C).
#define SLPM_FLAG_SYSM3 0x0010u
#define SLPM_FLAG_APPM3 0x0020u
#define SLPM_FLAG_HIBREQ 0x0040u
#define SLPM_GRANTED_SHIFT 7
#define SLPM_GRANTED_MASK 0x0F80u
// Hibernating bits (u8 at 0x00D).
#define SLPM_HIB_SYSM3 0x40u
#define SLPM_HIB_APPM3 0x80u
// Idle control byte (0x010).
#define SLPM_IDLE_HIB_ENABLE 0x01u
#define SLPM_IDLE_WAKESEL1 0x02u
#define SLPM_IDLE_WAKESEL2 0x04u
#define SLPM_IDLE_DEEPSLEEP 0x10u
#define SLPM_IDLE_WAKEMASK 0x20u
#define SLPM_IDLE_ENABLE 0x40u
#define SLPM_IDLE_DEFWRITE 0x80u

// One control block (little-endian).
typedef struct slpm_rcb {
    uint32_t word0;       // number, type, resource, requester, DMA count, parameter
    uint32_t taskHandle;  // requesting task
    uint32_t semHandle;   // the requester's semaphore (informational: never trusted)
    uint32_t hostValue;   // value returned by the host (regulator, auxiliary clock)
    uint32_t data[4];     // constraint blocks: mask, performance, latency, bandwidth
} slpm_rcb;
static_assert(sizeof(slpm_rcb) == 32, "control block is 32 bytes");
static_assert(offsetof(slpm_rcb, taskHandle) == 4 && offsetof(slpm_rcb, semHandle) == 8 &&
                  offsetof(slpm_rcb, hostValue) == 12 && offsetof(slpm_rcb, data) == 16,
              "control block layout");

// Word 0 fields.
inline uint32_t slpm_rcb_num(uint32_t w) { return w & 0x3Fu; }
inline uint32_t slpm_rcb_type(uint32_t w) { return (w >> 6) & 0xFu; }
inline uint32_t slpm_rcb_subtype(uint32_t w) { return (w >> 10) & 0xFu; }
inline uint32_t slpm_rcb_proc(uint32_t w) { return (w >> 14) & 0xFu; }
inline uint32_t slpm_rcb_param(uint32_t w) { return (w >> 23) & 0x1FFu; }
// The DMA channel count (1-16) travels in bits 19-22 as the count itself;
// 16, which the four-bit field cannot hold, travels as 0.
inline uint32_t slpm_rcb_dmacount(uint32_t w) {
    uint32_t c = (w >> 19) & 0xFu;
    return c ? c : 16u;
}
inline uint32_t slpm_rcb_make(uint32_t num, uint32_t type, uint32_t sub, uint32_t proc) {
    return (num & 0x3Fu) | ((type & 0xFu) << 6) | ((sub & 0xFu) << 10) | ((proc & 0xFu) << 14);
}
inline uint32_t slpm_rcb_with_type(uint32_t w, uint32_t type) { return (w & ~(0xFu << 6)) | ((type & 0xFu) << 6); }
inline uint32_t slpm_rcb_with_param(uint32_t w, uint32_t p) { return (w & 0x007FFFFFu) | ((p & 0x1FFu) << 23); }
inline uint32_t slpm_rcb_with_dmacount(uint32_t w, uint32_t count) {
    return (w & ~(0xFu << 19)) | ((count & 0xFu) << 19);
}

// Notify payload fields.
#define SLPM_PL_REQUEST 0x1u
#define SLPM_PL_ACK 0x80u
inline uint32_t slpm_pl_block(uint32_t p) { return (p >> 1) & 0x3Fu; }
inline uint32_t slpm_pl_type(uint32_t p) { return (p >> 8) & 0xFu; }
inline uint32_t slpm_pl_sub(uint32_t p) { return (p >> 12) & 0xFu; }
inline uint32_t slpm_pl_param(uint32_t p) { return p >> 16; }
inline uint32_t slpm_pl_make(bool request, uint32_t block, bool ack, uint32_t type, uint32_t sub,
                             uint32_t param) {
    return (request ? SLPM_PL_REQUEST : 0u) | ((block & 0x3Fu) << 1) | (ack ? SLPM_PL_ACK : 0u) |
           ((type & 0xFu) << 8) | ((sub & 0xFu) << 12) | (param << 16);
}

// Register bases handed back with the grants.
#define SLPM_SDMA_BASE 0xA8034000u
// A timer's register base, 0 for ids without a timer.
inline uint32_t slpm_timer_base(uint32_t id) {
    switch (id) {
    case 3: return 0xA8034000u;
    case 4: return 0xA8036000u;
    case 5: return 0x01D38000u;
    case 6: return 0x01D3A000u;
    case 7: return 0x01D3C000u;
    case 8: return 0x01D3E000u;
    case 9: return 0xA803E000u;
    case 11: return 0xA8088000u;
    default: return 0;
    }
}
// The register base of a GPIO line's bank, 0 beyond line 191.
inline uint32_t slpm_gpio_bank_base(uint32_t line) {
    constexpr uint32_t kBanks[6] = {0xAA310000u, 0xA8055000u, 0xA8057000u, 0xA8059000u, 0xA805B000u, 0xA805D000u};
    return line < 192 ? kBanks[line / 32] : 0;
}
// An I2C bus's register base, 0 outside 1-4.
inline uint32_t slpm_i2c_base(uint32_t bus) {
    constexpr uint32_t kBuses[4] = {0xA8070000u, 0xA8072000u, 0xA8060000u, 0xA8350000u};
    return bus >= 1 && bus <= 4 ? kBuses[bus - 1] : 0;
}

// ---- operations -----------------------------------------------------------------------

// A caller-owned handle: the control block number, 0 for none.
typedef uint32_t slpm_handle;

// The caller's parameter record of a request: words in and out as each
// resource says. A DMA grant writes the base in word 0, the count in word 1
// and one channel number per byte from byte 8: up to 16 bytes, hence six
// words (a caller asking for at most 8 channels may pass four).
typedef struct slpm_params {
    uint32_t word[6];
} slpm_params;

typedef void (*slpm_notify_fxn)(uint8_t event, uint32_t arg, uint32_t* error);

int slpm_request_pm_resource(slpm_handle* handle, uint8_t resource, slpm_params* params);
int slpm_release_pm_resource(slpm_handle* handle, slpm_params* params);
// values[0] performance or bandwidth, values[1] latency; type 11 sets, 10 clears.
int slpm_set_constraint(slpm_handle* handle, uint8_t resource, uint32_t mask, const uint32_t* values,
                        uint32_t msgType);
int slpm_register_notification(slpm_handle* handle, uint8_t event, uint32_t arg, slpm_notify_fxn cb);
int slpm_unregister_notification(slpm_handle* handle, uint8_t event, slpm_notify_fxn cb);
// Wait mode 2 yields between polls, 3 sleeps `waitArg` ticks between polls,
// anything else polls without pause (usable from a software interrupt).
int slpm_enter_resource_mutex(slpm_handle* handle, uint8_t resource, int waitMode, uint32_t waitArg);
int slpm_leave_resource_mutex(slpm_handle* handle, uint8_t resource);

// Ipc_attach's power-manager link: creates the instance and its transport
// for the host "MPU" only; 0 or a negative status. A second call is 0.
int slpm_attach(uint16_t remoteProcId, void* sharedArea);

// The control-block spinlock (hardware spinlock 4).
uint32_t slpm_getSpinlock(void);
void slpm_releaseSpinlock(uint32_t key);

// Timer count: while non-zero the idle hook allows no deep sleep.
void slpm_register_timer(void);
void slpm_deregister_timer(void);
void slpm_sleep(uint32_t ticks);
uint32_t slpm_timer_count(void);

// Notify callbacks (interrupt context): acknowledgements on event 2, host
// notifications on event 3.
void slpm_ack_callback(uint16_t procId, uint16_t lineId, uint32_t eventId, uintptr_t arg, uint32_t payload);
void slpm_notify_callback(uint16_t procId, uint16_t lineId, uint32_t eventId, uintptr_t arg, uint32_t payload);

// Notifications that arrived while the pending pool was empty (dropped
// unanswered; the host times out on them).
uint32_t slpm_dropped_notifications(void);

// The local instance's shared area, or null before the attach to the host.
volatile uint8_t* slpm_area(void);
// The aggregate processor constraints of block 1: data[1] performance,
// data[2] latency.
void slpm_aggregate(uint32_t* perf, uint32_t* latency);

// Sends a payload on event n to the host with the retry rule (31 attempts at
// most); 0 or the last send status.
int slpm_send_P(uint32_t eventNum, uint32_t payload);
// Read-modify-write of the shared core-flag half-word under the control-block
// spinlock: flags = (flags & ~clear) | set. Returns the new value.
uint16_t slpm_update_flags_P(uint16_t clear, uint16_t set);

// Test support: forgets the instance (the area is left as it is).
void slpm_resetForTest_P(void);

}  // extern "C"
