// The shared-memory message transport between this processor and one remote
// processor, and TransportShmSetup, which makes one per attached peer.
//
// A sent message is not copied: its block, which already lies in a shared
// heap, is linked onto a shared list that the receiver owns, and notify
// event 0 (under the system key) tells the receiver to look. The receiver
// drains its list in a software interrupt and hands each message to its
// local queue. The processor with the lower id creates the pair's
// transport; the other opens it.
//
// Shared area of a pair, A = max(8, the region's cache line):
//   0                 creator's pair header      roundup(20, A)
//   roundup(20, A)    opener's pair header       roundup(20, A) (only its flag)
//   2*roundup(20, A)  list 0: messages to the lower processor
//   then              list 1: messages to the higher processor
#pragma once
#include <cstddef>
#include <cstdint>

#include "GateMP.h"
#include "ListMP.h"
#include "MessageQ.h"
#include "thalos.h"

extern "C" {

#define TransportShm_S_SUCCESS 0
#define TransportShm_E_FAIL (-1)
#define TransportShm_E_NOTFOUND (-5)

#define TransportShm_UP 0xBADC0FFEu
#define TransportShm_EVENTNUMBER 0u
#define TransportShm_KIND_CREATED 4u
#define TransportShm_KIND_OPENED 0x10u

// Failure statuses of a creation.
#define TransportShm_E_OPENGATE 1
#define TransportShm_E_LISTS 2
#define TransportShm_E_NOTIFY 3
#define TransportShm_E_SLOTTAKEN 4

typedef struct TransportShm_PairHeader {
    volatile uint32_t upFlag;       // TransportShm_UP once its owner set up
    volatile uint32_t creatorId;    // creator's record only
    volatile uint32_t eventNumber;  // without the system key
    volatile uint16_t priority;     // transport slot (0 normal, 1 high)
    uint16_t padding;
    volatile uint32_t gateAddress;  // shared-region pointer of the lists' gate
} TransportShm_PairHeader;
static_assert(sizeof(TransportShm_PairHeader) == 20, "pair header is 20 bytes");
static_assert(offsetof(TransportShm_PairHeader, creatorId) == 4, "pair header layout");
static_assert(offsetof(TransportShm_PairHeader, eventNumber) == 8, "pair header layout");
static_assert(offsetof(TransportShm_PairHeader, priority) == 12, "pair header layout");
static_assert(offsetof(TransportShm_PairHeader, gateAddress) == 16, "pair header layout");

typedef struct TransportShm_Params {
    uint32_t priority;     // MessageQ transport slot
    GateMP_Handle gate;    // null: the default gate (creator)
    bool openFlag;         // open what the creator made at sharedAddr
    void* sharedAddr;
} TransportShm_Params;

typedef struct TransportShm_Object {
    MessageQ_Transport base;            // first: MessageQ's view
    uint32_t status;                    // TransportShm_UP once complete
    uint8_t objType;                    // created or opened
    TransportShm_PairHeader* self;      // the creator's header, for both roles
    TransportShm_PairHeader* other;     // the opener's header
    ListMP_Handle localList;            // this processor receives here
    ListMP_Handle remoteList;           // the remote processor receives here
    uint16_t remoteProcId;
    uint16_t priority;
    uint16_t regionId;
    uint16_t cacheEnabled;
    GateMP_Handle gate;
    bool gateOpened;                    // opener: the gate handle is its own
    bool callbackSet;
    Thalos_Swi swiObj;                  // drains the local list
    uint32_t dropped;                   // received elements that were no message
} TransportShm_Object;
typedef TransportShm_Object* TransportShm_Handle;

void TransportShm_Params_init(TransportShm_Params* params);
// Bytes of the shared area of a pair.
uint32_t TransportShm_sharedMemReq(const TransportShm_Params* params);
// Creates (or, with openFlag, opens) the transport to remoteProcId; null on
// failure with *status 1-4 (see above), or 0 on success.
TransportShm_Handle TransportShm_create(uint16_t remoteProcId, const TransportShm_Params* params, int* status);
// Tears the transport down and clears the caller's handle.
void TransportShm_delete(TransportShm_Handle* handlePtr);
// 0, -5 while the creator's header is not up (nothing is made), -1 when the
// creator's header is damaged or the transport could not be made.
int TransportShm_openShared(void* sharedAddr, TransportShm_Handle* handlePtr);

// The MessageQ transport interface.
void TransportShm_setErrFxn(MessageQ_Transport* t, MessageQ_TransportErrFxn fxn);
uint32_t TransportShm_getStatus(MessageQ_Transport* t);
bool TransportShm_put(MessageQ_Transport* t, MessageQ_Msg msg);
bool TransportShm_control(MessageQ_Transport* t, uint32_t cmd, uintptr_t arg);

// Attach-time set-up, called by Ipc_attach once the pair's Notify instance
// exists: the lower processor creates, the higher one opens. 0 or negative.
int TransportShmSetup_attachProcessor(uint16_t remoteProcId, void* sharedAddr);
// Bytes of shared memory the pair's transport needs.
uint32_t TransportShmSetup_sharedMemReq(uint16_t remoteProcId);
// Whether a transport to that processor is set up.
bool TransportShmSetup_isRegistered(uint16_t remoteProcId);
TransportShm_Handle TransportShmSetup_handle(uint16_t remoteProcId);

// Test support: forgets the transports made by the set-up.
void TransportShmSetup_resetForTest_P(void);

}  // extern "C"
