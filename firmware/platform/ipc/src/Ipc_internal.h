// Inside the inter-processor start-up: the per-peer state, the handshake
// phases and the per-pair services that Ipc_attach sets up in order.
#pragma once
#include <cstdint>

#include "Ipc.h"

extern "C" {

// Per-peer attach state, one per processor id.
typedef struct Ipc_PeerState {
    volatile uint32_t* localConfigList;   // configuration-list word of the own pair record
    volatile uint32_t* remoteConfigList;  // the same word in the peer's record
    uint16_t attached;
    uint16_t procId;
    uint16_t setupNotify;
    uint16_t setupTransport;
    uint16_t setupPlatformLinks;          // power-manager and exception-handler links
    uint16_t platformLinksDone;           // those links are attached (a retry skips them)
} Ipc_PeerState;

// A per-pair service that needs shared memory: the lower processor of the
// pair allocates it from region 0's heap and publishes its shared-region
// pointer in its pair record; the higher one resolves that pointer.
typedef struct Ipc_PairService {
    const char* name;
    bool (*present)(uint16_t remote);           // already set up for remote
    uint32_t (*sharedSize)(uint16_t remote);    // bytes of shared memory
    bool zeroFill;
    int (*attach)(uint16_t remote, void* sharedAddr);
} Ipc_PairService;

// Slots of the per-pair services, in set-up order.
enum Ipc_PairServiceSlot {
    Ipc_SERVICE_NOTIFY = 0,      // pair record word 1
    Ipc_SERVICE_NSREMOTE = 1,    // word 2
    Ipc_SERVICE_TRANSPORT = 2,   // word 3
    Ipc_NUMSERVICES = 3,
};

// Links that need no memory of their own: power manager and exception
// handler (set-up-platform-links).
typedef struct Ipc_PlatformLinks {
    int (*pmAttach)(uint16_t remote, void* pmBlock);
    int (*excAttach)(uint16_t remote);
} Ipc_PlatformLinks;

// Handshake phases for the pair (self, remote); begin returns 0 or -1, end
// returns 0.
int Ipc_beginPairSync_P(Ipc_PeerState* peer, uint16_t self, uint16_t remote);
int Ipc_endPairSync_P(Ipc_PeerState* peer, uint16_t self, uint16_t remote);

Ipc_PeerState* Ipc_peerState_P(uint16_t procId);

// Replaces a per-pair service (null: absent) or the platform links.
void Ipc_setPairService_P(int slot, const Ipc_PairService* svc);
void Ipc_setPlatformLinks_P(const Ipc_PlatformLinks* links);

// Test support: forgets Ipc_start and every peer's state.
void Ipc_resetForTest_P(void);

}  // extern "C"
