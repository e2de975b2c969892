// Notify: numbered events with a 32-bit payload between processors.
//
// One Notify instance per remote processor and line (line 0 only), plus a
// loopback instance for the local processor. Sends to a remote processor go
// through its shared-memory notify driver (NotifyDriverShm.h), which raises
// the inter-processor interrupt (InterruptCorvan.h); on the receiving side
// the driver's interrupt handler calls Notify_deliverEvent, which runs the
// event's callback in interrupt context.
#pragma once
#include <cstdint>

extern "C" {

#define Notify_S_SUCCESS 0
#define Notify_E_FAIL (-1)
#define Notify_E_MEMORY (-3)
#define Notify_E_ALREADYEXISTS (-4)
#define Notify_E_TIMEOUT (-6)
#define Notify_E_EVTNOTREGISTERED (-14)
#define Notify_E_EVTDISABLED (-15)
#define Notify_E_NOTINITIALIZED (-16)

#define NOTIFY_SYSTEM_KEY 0xC1D2u
#define Notify_MAXEVENTS 32u
#define Notify_NUMLINES 1u
#define Notify_RESERVEDEVENTS 5u
#define Notify_SENDEVENTPOLLCOUNT 0xFFFFFFFFu
// The longest a send with wait-for-clear waits for the receiver to clear the
// event's pending entry (board time), then Notify_E_TIMEOUT.
#define Notify_SENDEVENTWAITMS 1000u

// Event id of a reserved event: (key << 16) | number.
#define Notify_systemEvent(n) ((NOTIFY_SYSTEM_KEY << 16) | (uint32_t)(n))

typedef void (*Notify_FnNotifyCbck)(uint16_t procId, uint16_t lineId, uint32_t eventId, uintptr_t arg,
                                    uint32_t payload);

typedef struct Notify_Object* Notify_Handle;
struct NotifyDriverShm_Object;

int Notify_registerEvent(uint16_t procId, uint16_t lineId, uint32_t eventId, Notify_FnNotifyCbck fn,
                         uintptr_t arg);
// Removes the listener registered with the same callback and argument (the
// first such one); the event's callback goes when its last listener goes.
// Notify_S_SUCCESS, or Notify_E_EVTNOTREGISTERED when there is none.
int Notify_unregisterEvent(uint16_t procId, uint16_t lineId, uint32_t eventId, Notify_FnNotifyCbck fn,
                           uintptr_t arg);
// The number of listeners registered for the event.
uint32_t Notify_eventListenerCount(uint16_t procId, uint16_t lineId, uint32_t eventId);
int Notify_setEventCallback(uint16_t procId, uint16_t lineId, uint32_t eventId, Notify_FnNotifyCbck fn,
                            uintptr_t arg);
int Notify_clearEventCallback(uint16_t procId, uint16_t lineId, uint32_t eventId);
int Notify_sendEvent(uint16_t procId, uint16_t lineId, uint32_t eventId, uint32_t payload, bool waitClear);
bool Notify_lineRegistered(uint16_t procId, uint16_t lineId);

// Creates the loopback instance of the local processor (once). 0, or the
// creation's status.
int Notify_start(void);

// Instance creation for (procId, lineId) over a driver (null: loopback).
// Returns the instance and status 0, or null with status 1 (listener lists)
// or 2 (callback table).
Notify_Handle Notify_create(struct NotifyDriverShm_Object* driver, uint16_t procId, uint16_t lineId,
                            int* status);
void Notify_delete(Notify_Handle* handle);
// Called by the driver in interrupt context for an arrived event number.
void Notify_deliverEvent(Notify_Handle handle, uint32_t eventNum, uint32_t payload);

// Test support: forgets every instance (without touching drivers).
void Notify_resetForTest_P(void);

}  // extern "C"
