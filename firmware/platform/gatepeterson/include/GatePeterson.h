// Peterson gate: the remote protection of GateMP's levels CUSTOM1 and
// CUSTOM2, for exactly two processors, the creator and one opener.
//
// Shared state (little-endian u16 fields), with L the cache line of the
// region that holds it:
//   field                          L <= 4   L > 4
//   creator's processor id            0        0
//   opener's id (0xFFFF: none)        2        2
//   flag[0]: creator side wants       4        L
//   flag[1]: opener side wants        6       2L
//   turn: the side that must wait     8       3L
// It takes 10 bytes when L < 4 and 4L otherwise (512 with 128-byte lines),
// so that each field of the spread layout has its own line.
//
// Entering takes the local protection and then spins, still holding it,
// until the other side does not want the gate or it is this side's turn.
// Nesting is counted per object.
#pragma once
#include <cstdint>

#include "GateMP.h"

extern "C" {

#define GatePeterson_NUMINSTANCES 16u   // configured number of Peterson gates
#define GatePeterson_NOOPENER 0xFFFFu
#define GatePeterson_CREATED 4u
#define GatePeterson_OPENED 0x10u

typedef struct GatePeterson_Object {
    volatile uint16_t* procIds;   // [0] creator, [1] opener
    volatile uint16_t* flag[2];
    volatile uint16_t* turn;
    uint16_t selfId;              // own side: 0 creator, 1 opener
    uint16_t otherId;
    uint32_t nested;
    GateMP_LocalGate* localGate;
    uint8_t objType;              // GatePeterson_CREATED or GatePeterson_OPENED
    uint32_t cacheLineSize;
    uint16_t cacheEnabled;
} GatePeterson_Object;
typedef GatePeterson_Object* GatePeterson_Handle;

// Creates (openFlag false: resets the shared state, this processor is the
// creator) or opens (claims the opener's place). Null when the shared state
// is already claimed by two other processors ("E_gateRemotelyOpened") or
// memory is short. Preconditions: sharedAddr not null and a configured
// instance count of at least 1 ("A_invParam").
GatePeterson_Handle GatePeterson_create(GateMP_LocalGate* localGate, void* sharedAddr, uint16_t regionId,
                                        bool openFlag);
// Ends the object; an opened one gives the opener's place back.
void GatePeterson_delete(GatePeterson_Handle* handlePtr);

bool GatePeterson_query(int qualifier);
intptr_t GatePeterson_enter(GatePeterson_Handle handle);
void GatePeterson_leave(GatePeterson_Handle handle, intptr_t key);
// 10 bytes when the region's line is below 4, else 4 lines.
uint32_t GatePeterson_sharedMemReq(uint16_t regionId);
extern const GateMP_ProxyFxns GatePeterson_fxns;

}  // extern "C"
