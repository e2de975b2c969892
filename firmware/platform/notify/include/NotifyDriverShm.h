// The shared-memory notify driver of one processor pair and NotifySetup,
// which creates it and the pair's Notify instance at attach.
//
// Shared area, A = min(line size parameter (4 when 0), region line size):
//   0                 control block of the lower processor   roundup(16, A)
//   roundup(16, A)    control block of the higher processor  roundup(16, A)
//   2*roundup(16, A)  event chart of the lower processor     32 x roundup(12, A)
//   then              event chart of the higher processor    32 x roundup(12, A)
#pragma once
#include <cstdint>

#include "InterruptCorvan.h"
#include "Notify.h"

extern "C" {

#define NOTIFY_DRIVER_INIT 0xA9C8B7D6u

typedef struct NotifyDriverShm_ControlBlock {
    volatile uint32_t recvInitStatus;   // receiveReady
    volatile uint32_t sendInitStatus;   // sendReady
    volatile uint32_t eventRegMask;     // registeredMask
    volatile uint32_t eventEnableMask;  // enabledMask
} NotifyDriverShm_ControlBlock;
static_assert(sizeof(NotifyDriverShm_ControlBlock) == 16, "control block is 16 bytes");
static_assert(__builtin_offsetof(NotifyDriverShm_ControlBlock, eventRegMask) == 8, "control block layout");
static_assert(__builtin_offsetof(NotifyDriverShm_ControlBlock, eventEnableMask) == 12, "control block layout");

typedef struct NotifyDriverShm_EventEntry {
    volatile uint32_t flag;
    volatile uint32_t payload;
    volatile uint32_t reserved;
} NotifyDriverShm_EventEntry;
static_assert(sizeof(NotifyDriverShm_EventEntry) == 12, "event slot is 12 bytes");
static_assert(__builtin_offsetof(NotifyDriverShm_EventEntry, payload) == 4, "event slot layout");

typedef struct NotifyDriverShm_Params {
    void* sharedAddr;
    bool cacheEnabled;
    uint32_t cacheLineSize;
    uint16_t remoteProcId;
    Notify_InterruptInfo intInfo;
} NotifyDriverShm_Params;

typedef struct NotifyDriverShm_Object {
    NotifyDriverShm_ControlBlock* selfProcCtrl;
    NotifyDriverShm_ControlBlock* otherProcCtrl;
    uint8_t* selfEventChart;
    uint8_t* otherEventChart;
    Notify_Handle notifyHandle;
    uint32_t* regChart;
    uint16_t selfId;
    uint16_t otherId;
    Notify_InterruptInfo intInfo;
    uint16_t remoteProcId;
    uint16_t cacheEnabled;
    uint32_t eventEntrySize;
    uint32_t sharedSize;
    bool created;
    bool plugged;                               // owns an interrupt plug
    struct NotifyDriverShm_Object* companion;   // AppM3: the SysM3 driver it services
} NotifyDriverShm_Object;
typedef NotifyDriverShm_Object* NotifyDriverShm_Handle;

void NotifyDriverShm_Params_init(NotifyDriverShm_Params* params);
uint32_t NotifyDriverShm_sharedSize(const NotifyDriverShm_Params* params);
NotifyDriverShm_Handle NotifyDriverShm_create(const NotifyDriverShm_Params* params, int* status);
void NotifyDriverShm_delete(NotifyDriverShm_Handle* handle);

// The notify-driver interface.
void NotifyDriverShm_registerEvent(NotifyDriverShm_Handle h, uint32_t eventNum);
void NotifyDriverShm_unregisterEvent(NotifyDriverShm_Handle h, uint32_t eventNum);
int NotifyDriverShm_sendEvent(NotifyDriverShm_Handle h, uint32_t eventNum, uint32_t payload, bool waitClear);
void NotifyDriverShm_disable(NotifyDriverShm_Handle h);
void NotifyDriverShm_enable(NotifyDriverShm_Handle h);
void NotifyDriverShm_disableEvent(NotifyDriverShm_Handle h, uint32_t eventNum);
void NotifyDriverShm_enableEvent(NotifyDriverShm_Handle h, uint32_t eventNum);
void NotifyDriverShm_setNotifyHandle(NotifyDriverShm_Handle h, Notify_Handle notifyHandle);

// Interrupt handlers (argument: the driver).
void NotifyDriverShm_isr(uintptr_t arg);
void NotifyDriverShm_companionIsr(uintptr_t arg);

// Attach-time set-up of a pair: 0 or -1 (nothing left created).
int NotifySetup_attachProcessor(uint16_t remoteProcId, void* sharedAddr);
uint32_t NotifySetup_sharedSize(uint16_t remoteProcId, void* sharedAddr);
// The driver created for remoteProcId, or null.
NotifyDriverShm_Handle NotifySetup_driver(uint16_t remoteProcId);

// Test support: forgets the drivers made by NotifySetup.
void NotifySetup_resetForTest_P(void);

}  // extern "C"
