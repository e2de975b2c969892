// The name server's remote driver towards one processor: questions to that
// processor and answers to its questions travel through a 768-byte area of
// region 0 (two 384-byte slots, one per asking side) and notify event 1
// under the system key.
#pragma once
#include <cstdint>

#include "GateMP.h"
#include "NameServer.h"
#include "thalos.h"

extern "C" {

#define NameServerRemoteNotify_S_SUCCESS 0
#define NameServerRemoteNotify_E_FAIL (-1)
#define NameServerRemoteNotify_E_NOTFOUND (-5)
#define NameServerRemoteNotify_E_NOANSWER (-8)

#define NameServerRemoteNotify_NOTIFYEVENTID 1u
#define NameServerRemoteNotify_MAXNAMELEN 32u
#define NameServerRemoteNotify_MAXVALUELEN 300u
#define NameServerRemoteNotify_SLOTSIZE 384u
#define NameServerRemoteNotify_SHAREDSIZE 768u

typedef struct NameServerRemoteNotify_Slot {
    volatile uint32_t asked;
    volatile uint32_t answered;
    volatile uint32_t found;
    volatile uint32_t valueWord;
    volatile uint32_t valueLen;
    char tableName[NameServerRemoteNotify_MAXNAMELEN];
    char entryName[NameServerRemoteNotify_MAXNAMELEN];
    uint8_t valueBytes[NameServerRemoteNotify_MAXVALUELEN];
} NameServerRemoteNotify_Slot;
static_assert(sizeof(NameServerRemoteNotify_Slot) == 384, "slot is 384 bytes");
static_assert(__builtin_offsetof(NameServerRemoteNotify_Slot, valueWord) == 12, "slot layout");
static_assert(__builtin_offsetof(NameServerRemoteNotify_Slot, valueLen) == 16, "slot layout");
static_assert(__builtin_offsetof(NameServerRemoteNotify_Slot, tableName) == 20, "slot layout");
static_assert(__builtin_offsetof(NameServerRemoteNotify_Slot, entryName) == 52, "slot layout");
static_assert(__builtin_offsetof(NameServerRemoteNotify_Slot, valueBytes) == 84, "slot layout");

typedef struct NameServerRemoteNotify_Params {
    void* sharedAddr;
    GateMP_Handle gate;
} NameServerRemoteNotify_Params;

typedef struct NameServerRemoteNotify_Object {
    NameServer_RemoteDriver base;          // first: the name server's view
    NameServerRemoteNotify_Slot* slot[2];
    uint32_t notifyEventId;
    uint16_t regionId;
    GateMP_Handle gate;
    uint16_t remoteProcId;
    uint16_t cacheEnable;
    Thalos_Semaphore semRemoteWait;        // the answer to the own question is in
    Thalos_Semaphore semMultiBlock;        // one local question at a time
    Thalos_Swi swiObj;
    uint16_t ownSlot;
    volatile uint16_t waiting;             // a question is out; its answer not yet posted
    bool created;
} NameServerRemoteNotify_Object;
typedef NameServerRemoteNotify_Object* NameServerRemoteNotify_Handle;

int NameServerRemoteNotify_attachProcessor(uint16_t remoteProcId, void* sharedAddr);
// Null when a precondition fails softly or the event cannot be registered
// (the failure is logged and nothing is left registered).
NameServerRemoteNotify_Handle NameServerRemoteNotify_create(uint16_t remoteProcId,
                                                            const NameServerRemoteNotify_Params* params);
void NameServerRemoteNotify_delete(NameServerRemoteNotify_Handle* handle);
int NameServerRemoteNotify_ask(NameServerRemoteNotify_Handle h, const char* instanceName, const char* name,
                               void* value, uint32_t* valueLen);
void NameServerRemoteNotify_serve(uintptr_t arg0, uintptr_t arg1);
// The instance towards remoteProcId, or null.
NameServerRemoteNotify_Handle NameServerRemoteNotify_handle(uint16_t remoteProcId);

}  // extern "C"
