// The host's power-manager server, part of the link stack (processor 3).
//
// It serves the firmware cores' power manager (slpm.h): reads the control
// block named by each request on notify event 0xC1D20000 | 2, grants or
// refuses the resource, writes the grant into the block (DMA channel
// numbers, timer, GPIO line, the I2C bus's spinlock number, regulator and
// clock values) and acknowledges on the same event: the message type
// echoed for a grant, type 0 with one of the codes below for a refusal. It
// applies constraints, sends host notifications on event 0xC1D20000 | 3 (a
// host process died, hibernate) and reads their answers and the system
// core's hibernation message, and takes the exception handler's
// system-error notification on event 0xC1D20000 | 4, which it answers by
// sending event 4 back: the core then prints its watchdog record.
//
// Its events are registered for each firmware core by the attach itself
// (the host's power-manager link), so that no request can come before them.
#pragma once
#include <cstdint>

#define LINKPOWER_API __attribute__((visibility("default")))

extern "C" {

// Refusal codes, in bits 16-31 of a failed acknowledgement.
#define LinkPower_E_NORESOURCE 0x101u    // no such resource, timer, line, bus, regulator or clock
#define LinkPower_E_BUSY 0x102u          // already granted
#define LinkPower_E_NOTENOUGH 0x103u     // not enough free DMA channels
#define LinkPower_E_NOTGRANTED 0x104u    // release or constraint of a block the host did not grant
#define LinkPower_E_BADMSG 0x105u        // message type, block or block contents not served
#define LinkPower_E_BADCONSTRAINT 0x106u // constraint mask empty or unknown
#define LinkPower_E_REFUSED 0x107u       // the resource id is refused (test script or board option)

#define LinkPower_NUM_DMA_CHANNELS 32u
#define LinkPower_AUXCLK_RATE 19200000u  // what an auxiliary clock grant reports

// Status of the board-level calls.
#define LinkPower_E_NOTRUNNING (-100)    // Link_E_NOTRUNNING: the link stack is not running
#define LinkPower_E_TIMEOUT (-6)         // no answer in time
#define LinkPower_E_INVALIDARG (-2)      // a bus, resource mask or time out of range
#define LinkPower_E_HELD (-3)            // the host already holds that bus

// Called by the link's start-up task after the regions are set up and
// before it attaches: registers the host's power-manager link with the
// attach and starts the server. 0 or -1.
int LinkPower_start(void);

// ---- board-level calls: from any host thread (which holds an ActiveScope on
// ---- the board's clock, as every host thread acting on a board does) or from
// ---- a task of the link processor.

// Host notification `number` (0-3) to one core, publishing `value` at the
// area's offset 0x008 first; waits for the core's answer. The answer's
// error (0 when every callback succeeded), a negative send status, or
// LinkPower_E_TIMEOUT.
LINKPOWER_API int32_t LinkPower_notify(uint16_t procId, uint32_t number, uint32_t value, uint32_t timeoutMs);
// A host process died: notification 2 with its pid to every firmware core
// that takes notifications. 0, or the first non-zero answer or status.
LINKPOWER_API int32_t LinkPower_processDied(uint32_t pid);
// Hibernates both cores: requests it (hibernation requested, both due flags,
// the interrupt counters cleared), wakes the cores out of their idle sleep
// and waits until their idle hooks run, then enables hibernation, and waits
// for the system core's hibernation message and for both cores to be inside
// their hibernation sequences. 3 ready (both suspend), 4 aborted (the
// system core found activity and stays up), or LinkPower_E_TIMEOUT (the
// request is withdrawn when the cores never answered the wake-up).
LINKPOWER_API int32_t LinkPower_hibernate(uint32_t timeoutMs);
// Wakes the cores after a hibernation: a mailbox word to the system core,
// which forwards it to the application core, repeated until both have left
// their hibernation sequences; then hibernation is disabled and the request
// cleared. 0 or LinkPower_E_TIMEOUT.
LINKPOWER_API int32_t LinkPower_wake(uint32_t timeoutMs);
// Asks a core to print its watchdog record (event 4). 0 or the send status.
LINKPOWER_API int32_t LinkPower_requestWatchdogRecord(uint16_t procId);

// ---- state of the server (any thread) ----------------------------------------

// System-error notifications received from a core.
LINKPOWER_API uint32_t LinkPower_systemErrors(uint16_t procId);
// Grants the host holds for a core.
LINKPOWER_API uint32_t LinkPower_grants(uint16_t procId);
// Hibernation messages received, and the state of the last one.
LINKPOWER_API uint32_t LinkPower_hibernationMessages(uint32_t* lastState);
// Hibernation messages received from one core.
LINKPOWER_API uint32_t LinkPower_hibernationMessagesFrom(uint16_t procId);
// A constraint in force for a core: kind 0x1 performance, 0x2 latency, 0x4
// bandwidth; resource 1 is the cores' aggregate. 1 and *value when set.
LINKPOWER_API int LinkPower_constraint(uint16_t procId, uint32_t resource, uint32_t kind, uint32_t* value);

// ---- the log of what the server served (any thread) ----------------------------
//
// One entry per request, release and constraint message served, in the order
// served: the core, the message type (3 request, 4 release, 11 set and 10
// clear constraints), the resource id (for releases and constraints the one
// of the grant the block holds; 1 for the aggregate block), the control block,
// word 0's parameter (bus, timer, line, regulator or clock id) and the four
// data words as the core sent them (constraints: the kind mask, then
// performance, latency and bandwidth), the board time served and the
// refusal code (0 served). The last LinkPower_LOG_SIZE entries are kept.
#define LinkPower_LOG_SIZE 256u
typedef struct LinkPower_LogEntry {
    uint16_t proc;
    uint8_t type;
    uint8_t resource;
    uint32_t block;
    uint32_t param;
    uint32_t data[4];
    uint32_t code;
    uint64_t timeNs;
} LinkPower_LogEntry;
// Entries logged since the start (or the last clear).
LINKPOWER_API uint32_t LinkPower_logCount(void);
// Entry `index` (0 the first logged); 0 when it is not (or no longer) kept.
LINKPOWER_API int LinkPower_logEntry(uint32_t index, LinkPower_LogEntry* entry);
LINKPOWER_API void LinkPower_clearLog(void);

// ---- test scripting (any thread) -----------------------------------------------
//
// Requests for the resource ids of `mask` (bit n: id n) are refused with
// LinkPower_E_REFUSED from now on, besides the ids that the board option
// "link.power.refuse" lists ("6,13"; read at each request, so a test lifts
// it by setting it empty). 0 refuses nothing more.
LINKPOWER_API void LinkPower_setRefused(uint32_t mask);
// The acknowledgements of messages about the resource ids of `mask` are
// sent `ms` of board time late (the server serves nothing meanwhile); ms 0
// acknowledges at once again.
LINKPOWER_API void LinkPower_setAckDelay(uint32_t mask, uint32_t ms);
// Takes the hardware spinlock of I2C bus `bus` (1-4, lock bus - 1) as the
// host's own I2C driver does before it drives that controller, waiting up to
// a second while the firmware holds it, and gives it back `ms` of board time
// later. 0 once held, LinkPower_E_INVALIDARG, LinkPower_E_HELD (a hold of
// this bus is running), LinkPower_E_TIMEOUT or LinkPower_E_NOTRUNNING.
LINKPOWER_API int32_t LinkPower_holdI2cBus(uint32_t bus, uint32_t ms);
// Whether a hold of LinkPower_holdI2cBus is running on the bus.
LINKPOWER_API int LinkPower_i2cBusHeld(uint32_t bus);

}  // extern "C"
