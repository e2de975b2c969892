// The general-purpose timer interface (Timer_*) and "MSP.TIMER", its
// service provider: one handle owns one of the four timers the media core
// knows (this core, core 1, may use timers 2 and 3), obtained from the
// resource manager. A period in nanoseconds, microseconds, milliseconds or
// raw counts becomes counts of the timer's 32768 Hz clock (shifted right by
// the clock shift); the timer runs in compare, overflow or capture mode and
// its compare and overflow interrupts call the client's callback.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

#define TIMER_CFG 0x10u
#define TIMER_IRQ_STATUS 0x28u
#define TIMER_IRQ_ENABLE_SET 0x2Cu
#define TIMER_IRQ_ENABLE_CLR 0x30u
#define TIMER_WAKEUP 0x34u
#define TIMER_CTRL 0x38u
#define TIMER_COUNTER 0x3Cu
#define TIMER_LOAD 0x40u
#define TIMER_TRIGGER 0x44u
#define TIMER_WRITE_PENDING 0x48u
#define TIMER_COMPARE 0x4Cu
#define TIMER_IFACE 0x54u
#define TIMER_COUNT 4u

// Register base and kernel interrupt of timer t (0-3).
uint32_t Timer_base(uint32_t t);
int Timer_irq(uint32_t t);

typedef void (*MSP_TIMER_CALLBACK)(void* arg);

// Timer interface status codes.
#define TIMER_OK 0u
#define TIMER_FAIL 1u
#define TIMER_BAD_PARAM 4u
#define TIMER_OVERFLOW 12u

#define TIMER_MODE_COMPARE 0u
#define TIMER_MODE_OVERFLOW 1u
#define TIMER_MODE_CAPTURE 2u
#define TIMER_UNIT_NS 0u
#define TIMER_UNIT_US 1u
#define TIMER_UNIT_MS 2u
#define TIMER_UNIT_COUNTS 3u

// Resets timer t: 0, or 1 when a write does not settle.
uint32_t Timer_reset(uint32_t t);
// 0; 4 for a timer of 4 or more, an unknown unit or a period below 26 in
// nanoseconds or microseconds; 12 when the counts do not fit 32 bits.
uint32_t Timer_start(uint32_t t, uint32_t mode, uint32_t value, uint32_t unit, uint32_t reload);
uint32_t Timer_stop(uint32_t t);
// Sets the start bit when it is clear.
uint32_t Timer_resume(uint32_t t);
// Stops the timer and keeps the interface flag and clock shift.
uint32_t Timer_configure(uint32_t t, uint8_t interfaceFlag, uint8_t clockShift);
// Queries 1-4 of MSP.TIMER into `answer`: 0, 2 for an unknown index or
// (index 1) a timer of 4 or more.
uint32_t Timer_query(uint32_t t, uint32_t index, void* answer);
// The client callback of timer t, called from its interrupt.
void Timer_setCallback(uint32_t t, MSP_TIMER_CALLBACK cb, void* arg);
// The interrupt routine of timers 2 and 3 (arg: the timer): clears the
// compare and overflow status and calls the callback.
void Timer_isr(uintptr_t t);

typedef struct MSP_TIMER_OPEN_TYPE {
    uint8_t timer;
    uint8_t pad[3];
    MSP_TIMER_CALLBACK callback;
    void* arg;
} MSP_TIMER_OPEN_TYPE;

typedef struct MSP_TIMER_START_TYPE {
    uint8_t mode;
    uint8_t pad0[3];
    uint32_t value;
    uint8_t unit;
    uint8_t reload;   // 1: auto-reload
    uint8_t pad1[2];
} MSP_TIMER_START_TYPE;

typedef struct MSP_TIMER_CONFIG_TYPE {
    uint8_t interfaceFlag;
    uint8_t clockShift;
} MSP_TIMER_CONFIG_TYPE;

#define MSP_TIMER_CTRL_START 0u
#define MSP_TIMER_CTRL_STOP 1u
#define MSP_TIMER_CTRL_RESUME 2u
#define MSP_TIMER_QUERY_CLOCK 1u
#define MSP_TIMER_QUERY_RUNNING 2u
#define MSP_TIMER_QUERY_LEFT 3u
#define MSP_TIMER_QUERY_ELAPSED 4u
#define MSP_ERROR_TIMER_OTHER_CORE 1282u

MSP_ERROR_TYPE MSP_TIMER_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// Test support: forgets the init count and the timers' state (a new board).
void MSP_TIMER_resetForTest_P(void);

}  // extern "C"
