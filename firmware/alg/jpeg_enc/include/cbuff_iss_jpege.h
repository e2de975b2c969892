// The circular capture buffer of high-speed capture: the object through
// which the high-speed raw-to-YUV node lets the imaging subsystem's
// circular-buffer unit write a frame window by window into a small ring
// (0x5B000000, 256 KB) while the high-speed JPEG node reads each window as
// it is ready; and the unit's own operations (set-up, soft reset, channel
// configuration and start, context disable, window-ready events on the
// event-10 bank).
//
// Event e (0-3) of context c (0-7) is bit 0 for e = 0 and bit 8 x e + c
// otherwise of the unit's interrupt registers, for registration, enabling,
// disabling and removal alike; event 1 is a window ready.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "bufmgr.h"
#include "iss_irq.h"

extern "C" {

#define CBUFF_BASE 0x50001800u
#define CBUFF_CAPABILITY (CBUFF_BASE + 0x04u)   // bit 0: channel 0 has its table
#define CBUFF_CONFIG (CBUFF_BASE + 0x10u)       // bit 0: soft reset
#define CBUFF_IRQ_STATUS (CBUFF_BASE + 0x24u)
#define CBUFF_IRQ_ENABLE_SET (CBUFF_BASE + 0x28u)
#define CBUFF_IRQ_ENABLE_CLR (CBUFF_BASE + 0x2Cu)
#define CBUFF_TABLE (CBUFF_BASE + 0x200u)       // channel 0's 16 window addresses
// Context c's block: control, five configuration words, status, start.
#define CBUFF_CTX(c) (CBUFF_BASE + 0x100u + 32u * (uint32_t)(c))
#define CBUFF_CTX_CTRL(c) (CBUFF_CTX(c) + 0x00u)
#define CBUFF_CTX_WINDOW_SIZE(c) (CBUFF_CTX(c) + 0x0Cu)
#define CBUFF_CTX_STATUS(c) (CBUFF_CTX(c) + 0x18u)   // bits 0-3: the current window
#define CBUFF_CTX_START(c) (CBUFF_CTX(c) + 0x1Cu)
#define CBUFF_CTRL_ENABLE (1u << 0)
#define CBUFF_CTRL_RELEASE (1u << 10)

#define CBUFF_ISS_JPEGE_RING_BASE 0x5B000000u
#define CBUFF_ISS_JPEGE_RING_SIZE 0x40000u
#define CBUFF_ISS_JPEGE_FRAME_BASE 0xD0000000u   // the frame addresses the unit resolves

// A channel's configuration: control-word fields, then words 2 to 8.
typedef struct CBUFF_CHANNEL_CONFIG {
    uint8_t mode;             // control bits 1-2
    uint8_t windowCode;       // bits 8-9: 2, 4, 8 or 16 windows
    uint8_t bit11;            // bit 11
    uint8_t reserved;
    uint16_t windowMask;      // bits 4-7
    uint16_t pad;
    const uint32_t* table;    // word 2: channel 0's 16 window addresses (NULL: start + k x window size)
    uint32_t frameStart;      // word 3: the first frame address of the range
    uint32_t frameSize;       // word 4: the range's bytes
    uint32_t windowSize;      // word 5
    uint32_t lineSize0;       // word 6
    uint32_t lineSize1;       // word 7
    uint32_t bufferStart;     // word 8: the ring address of window 0
} CBUFF_CHANNEL_CONFIG;
static_assert(sizeof(void*) != 4 || (offsetof(CBUFF_CHANNEL_CONFIG, table) == 8 &&
                                     offsetof(CBUFF_CHANNEL_CONFIG, bufferStart) == 32 &&
                                     sizeof(CBUFF_CHANNEL_CONFIG) == 36),
              "configuration word k at 4 x k");

typedef struct CBUFF_ISS_JPEGE_OBJ {
    uint8_t active;           // 1 while the contexts run
    uint8_t firstContext;     // luma (or only) plane: 1
    uint8_t secondContext;    // chroma plane: 2
    uint32_t base;
    uint32_t size;
    uint8_t secondInUse;      // 1 when the chroma context runs too
    void* windowReady;        // counting semaphore, posted once per ready window
    ISS_EVENT10_Record readyHandler;
} CBUFF_ISS_JPEGE_OBJ;

// ---- the object ---------------------------------------------------------------------

// args: {ring base, ring size}. The object is registered (deferred,
// priority 16) for the window-ready event of its first context and that
// event is enabled. NULL when memory or the semaphore cannot be had, or
// the registration is refused.
CBUFF_ISS_JPEGE_OBJ* CBUFF_ISS_JPEGE_Create(const uint32_t* args);
// (total size, window size) -> 0-3 for 2, 4, 8 or 16 windows (the total cut
// to a multiple of 256); fewer than 2 windows is traced and gives 0.
uint32_t CBUFF_ISS_JPEGE_GetWindowCountCode(uint32_t total, uint32_t windowSize);
// When active: its contexts off; then inactive. A second call does nothing.
void CBUFF_ISS_JPEGE_Disable(CBUFF_ISS_JPEGE_OBJ* obj);
// The window-ready handler (arguments: the object, 1): posts the semaphore
// while active; an event while inactive is a late window, dropped, and it
// sets the module's pending byte.
void CBUFF_ISS_JPEGE_WindowReady(void* obj, void* word);
// The unit's set-up, start guard and soft reset, their results ignored.
void CBUFF_ISS_JPEGE_Prepare(void);
// Programs the object's contexts for frame `frame` (a frame at
// CBUFF_ISS_JPEGE_FRAME_BASE) in windows of `lines` lines: NV12 uses both
// contexts, luma in two thirds of the ring and chroma (half the window
// bytes) after it, and sets the frame's chroma plane address; any other
// format the first context over the whole ring. 0, or 2 for a null
// argument, 0 lines or a ring too small for two windows.
uint32_t CBUFF_ISS_JPEGE_ConfigureFrame(CBUFF_ISS_JPEGE_OBJ* obj, BUFMGR_FRAME* frame, uint32_t lines);
// When inactive: starts the first context (and the second when in use) and
// marks the object active.
void CBUFF_ISS_JPEGE_Enable(CBUFF_ISS_JPEGE_OBJ* obj);
// Takes the object out of *slot and ends it: contexts off, its event
// disabled, its record removed, then semaphore and object freed.
void CBUFF_ISS_JPEGE_Release(CBUFF_ISS_JPEGE_OBJ** slot);
// 0 when the pending byte was set (and clears it), else 1.
uint32_t CBUFF_ISS_JPEGE_ClearPending(void);
uint8_t CBUFF_ISS_JPEGE_Pending(void);
// Waits without time-out for the next ready window: 0, or 2 for a null
// object. The bounded form gives 2 also when timeoutMs pass first.
uint32_t CBUFF_ISS_JPEGE_WaitWindow(CBUFF_ISS_JPEGE_OBJ* obj);
uint32_t CBUFF_ISS_JPEGE_WaitWindowTimeout(CBUFF_ISS_JPEGE_OBJ* obj, uint32_t timeoutMs);
// start + window size x current window of context c.
uint32_t CBUFF_ISS_JPEGE_GetCtxWindowAddr(uint32_t context);
// out[0] the first context's window, out[1] the second's (0 when not in use).
void CBUFF_ISS_JPEGE_GetWindowAddrs(CBUFF_ISS_JPEGE_OBJ* obj, uint32_t out[2]);
// Hands context c's current window back (control bit 10).
void CBUFF_ISS_JPEGE_ReleaseCtxWindow(uint32_t context);
void CBUFF_ISS_JPEGE_ReleaseWindows(CBUFF_ISS_JPEGE_OBJ* obj);

// ---- the unit ---------------------------------------------------------------------------

// Sets the event-10 bank up (ISS_EVENT10_IRQ_init) and clears the started byte.
void CBUFF_Setup(void);
// 0 the first time after a set-up, 1 when started already.
uint32_t CBUFF_StartOnce(void);
// Sets the reset bit and reads it back at most 7 times, letting board time
// pass between reads: 0 as soon as it reads 0, else 1.
uint32_t CBUFF_SoftReset(void);
// Replaces the channel's control fields (bits 1-2, 4-7, 8-9, 11), writes
// words 3-7 to the block's next five words and word 8 to its seventh; for
// channel 0 with the capability bit, fills the table. 0, or 1 for channel
// 8 or more or a null configuration.
uint32_t CBUFF_ConfigChannel(uint32_t channel, const CBUFF_CHANNEL_CONFIG* cfg);
void CBUFF_StartChannel(uint32_t channel);
void CBUFF_DisableContext(uint32_t context);

// The event bit of (context, event), or 32 for context >= 8 or event >= 4.
uint32_t CBUFF_IRQ_eventBit(uint32_t context, uint32_t event);
// 0, or 1 for a null record or handler, event >= 4, context >= 8, or a
// record the bank refuses (linked in another list). The record's kind
// chooses the list (1 immediate, else deferred).
uint32_t CBUFF_IRQ_registerHandler(uint32_t context, uint32_t event, ISS_EVENT10_Record* rec);
// 0, or 1 for bad arguments.
uint32_t CBUFF_IRQ_enableEvent(uint32_t context, uint32_t event);
uint32_t CBUFF_IRQ_disableEvent(uint32_t context, uint32_t event);
// 0, or 1 for bad arguments or a record not in the list of its kind.
uint32_t CBUFF_IRQ_unregisterHandler(uint32_t context, uint32_t event, ISS_EVENT10_Record* rec);

}  // extern "C"
