// Interrupt managers of the imaging subsystem (ISS): the top-level manager
// of ISS events 0-17 on six lines (AppM3 interrupts 27-32), the event-bank
// engine shared with the ISP's bank, the coprocessor and coprocessor-DMA
// banks, the event-10 bank and the CSI-2 line, context and complex-IO
// managers. Handlers marked immediate run in the hardware interrupt; the
// others in the bank's software interrupt, with the parent event masked.
#pragma once
#include <stdint.h>

extern "C" {

typedef void (*ISS_IRQ_Fxn)(uint32_t zero, void* arg1, void* arg2);

// Handler record, owned by the registering user.
typedef struct ISS_IRQ_HandlerRecord {
    struct ISS_IRQ_HandlerRecord* next;
    uint8_t kind;       // 1 immediate, 0 deferred
    uint8_t priority;   // smaller runs first
    ISS_IRQ_Fxn fxn;
    void* arg1;
    void* arg2;
} ISS_IRQ_HandlerRecord;

typedef struct ISS_IRQ_Slot {
    ISS_IRQ_Fxn fxn;
    void* arg1;
    void* arg2;
} ISS_IRQ_Slot;

// One event bank: registers at `base`, lines of status/set/clear at
// base + statusOff + step*L (+4, +8).
typedef struct ISS_IRQ_Bank {
    uint32_t base;
    uint32_t statusOff;
    uint32_t step;
    uint32_t numLines;
    void* swi;                     // Thalos_Swi*
    uint8_t line;                  // the bank's configured line
    uint32_t unhandled;
    const uint8_t* priorities;     // 32 events, dispatch order
    uint32_t numPriorities;
    ISS_IRQ_HandlerRecord* immediate[32];
    ISS_IRQ_HandlerRecord* deferred[32];
    ISS_IRQ_Slot direct[32];       // coprocessor bank: events 0 and 18
    void (*disableParent)(void);
    void (*enableParent)(void);
    bool setUp;
} ISS_IRQ_Bank;

// ---- top level ------------------------------------------------------------------

// Records the base; the first call also frees the 18 slots, later calls
// (a new bring-up after a shut-down) keep the handlers (ISS_init calls it).
void ISS_IRQ_init(uint32_t base);
// Clears the event's slot (function and both arguments): 0, or 1 when it
// had no function.
uint32_t ISS_IRQ_removeHandler(uint32_t event);
// Event 0-16: 0, or 1 when the slot is taken; 17 and above are refused (1).
uint32_t ISS_IRQ_registerHandler(uint32_t event, ISS_IRQ_Fxn fxn, void* arg1, void* arg2);
// 0, or 1 when the event has no handler (or no line).
uint32_t ISS_IRQ_enableEvent(uint32_t event);
uint32_t ISS_IRQ_disableEvent(uint32_t event);
int ISS_IRQ_lineOfEvent(uint32_t event);
void ISS_IRQ_lineIsr(uintptr_t line);

// ---- event banks ------------------------------------------------------------------

void ISS_IRQ_bankHwi(ISS_IRQ_Bank* bank, bool coprocessorDirect);
void ISS_IRQ_bankSwi(ISS_IRQ_Bank* bank);
int32_t ISS_IRQ_bankRegister(ISS_IRQ_Bank* bank, uint32_t event, ISS_IRQ_HandlerRecord* rec);
int32_t ISS_IRQ_bankUnregister(ISS_IRQ_Bank* bank, uint32_t event, ISS_IRQ_HandlerRecord* rec);

// Coprocessor bank (parent ISS event 12). The first call sets the bank up;
// later calls return 0 and change nothing.
int32_t SIMCOP_IRQ_init(void);
int32_t SIMCOP_IRQ_registerHandler(uint32_t event, ISS_IRQ_HandlerRecord* rec);
int32_t SIMCOP_IRQ_unregisterHandler(uint32_t event, ISS_IRQ_HandlerRecord* rec);
int32_t SIMCOP_IRQ_enableEvent(uint32_t event);
int32_t SIMCOP_IRQ_disableEvent(uint32_t event);
// Events 0 and 18 of the coprocessor bank: a direct slot each.
int32_t SIMCOP_IRQ_setDirect(uint32_t event, ISS_IRQ_Fxn fxn, void* arg1, void* arg2);

// Coprocessor DMA bank (parent: the coprocessor bank's direct slot 0). Same
// rule for repeated set-up calls.
int32_t SIMCOP_DMA_IRQ_init(void);
int32_t SIMCOP_DMA_IRQ_registerHandler(uint32_t event, ISS_IRQ_HandlerRecord* rec);
int32_t SIMCOP_DMA_IRQ_unregisterHandler(uint32_t event, ISS_IRQ_HandlerRecord* rec);
int32_t SIMCOP_DMA_IRQ_enableEvent(uint32_t event);
int32_t SIMCOP_DMA_IRQ_disableEvent(uint32_t event);

ISS_IRQ_Bank* SIMCOP_IRQ_bank(void);
ISS_IRQ_Bank* SIMCOP_DMA_IRQ_bank(void);

// ---- event-10 bank ---------------------------------------------------------------

typedef void (*ISS_EVENT10_Fxn)(void* arg1, void* arg2);
// Owned by the registering user; kind and priority follow the four words.
typedef struct ISS_EVENT10_Record {
    struct ISS_EVENT10_Record* next;
    ISS_EVENT10_Fxn fxn;
    void* arg1;
    void* arg2;
    uint8_t kind;       // 1 immediate, any other deferred
    uint8_t priority;   // smaller runs first
} ISS_EVENT10_Record;
// 0, or 1 when ISS event 10 already has a handler. Set up once: later calls
// return 0 and keep the lists.
uint32_t ISS_EVENT10_IRQ_init(void);
void ISS_EVENT10_resetForTest_P(void);
// kind 1 links the record into the event's immediate list, any other kind
// into its deferred list, ahead of the first record whose priority is not
// lower. A record already linked (in any list of the bank) is not linked
// again: 0 when it is in this list, -1 when it is in another. 0, or -1 for
// a null record or handler or an event of 32 or more.
int32_t ISS_EVENT10_IRQ_registerHandler(uint32_t event, uint8_t kind, ISS_EVENT10_Record* rec);
// Unlinks the record from the event's list of `kind` (as above): 0, or 1
// for a null record, an event of 32 or more, or a record not in that list.
uint32_t ISS_EVENT10_IRQ_unregisterHandler(uint32_t event, uint8_t kind, ISS_EVENT10_Record* rec);
// The event's list of `kind`, for tests.
ISS_EVENT10_Record* ISS_EVENT10_IRQ_list_P(uint32_t event, uint8_t kind);
uint32_t ISS_EVENT10_IRQ_unhandled(void);

// ---- CSI-2 receivers ----------------------------------------------------------------

// Test support: every manager back to its state before set-up (a new board).
void ISS_IRQ_resetForTest_P(void);

// Set up once: later calls return 0 and keep the handlers.
uint32_t CSI2_IRQ_init(void);
void CSI2_IRQ_resetForTest_P(void);
uint32_t iss_irq_register_handler(uint32_t receiver, uint32_t line, ISS_IRQ_Fxn fxn, void* arg1, void* arg2);
// Unhooks a line that iss_irq_register_handler hooked with fxn; 1 when the
// line holds another function (or none).
uint32_t iss_irq_unregister_handler(uint32_t receiver, uint32_t line, ISS_IRQ_Fxn fxn);
uint32_t CSI2_IRQ_disableEvent(uint32_t receiver, uint32_t line);
// Context c (0-7) and complex-IO bank (1 or 2) handler records, kind as for
// the banks; 0 or -1.
int32_t CSI2_IRQ_registerContextHandler(uint32_t receiver, uint32_t ctx, uint32_t event, ISS_IRQ_HandlerRecord* rec);
int32_t CSI2_IRQ_registerComplexIoHandler(uint32_t receiver, uint32_t bank, uint32_t event,
                                          ISS_IRQ_HandlerRecord* rec);

}  // extern "C"
