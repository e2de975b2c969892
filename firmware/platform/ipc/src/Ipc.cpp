// Inter-processor start-up and attach: the reserved area of region 0, the
// two-phase pair handshake and the per-pair services between its phases.
#include "Ipc.h"

#include <cstring>

#include "GateMP.h"
#include "Ipc_internal.h"
#include "MultiProc.h"
#include "NameServerRemoteNotify.h"
#include "NotifyDriverShm.h"
#include "SharedRegion.h"
#include "TransportShm.h"
#include "kbx.h"
#include "thalos.h"

// The start-up block the host reads and writes (see Ipc.h).
__attribute__((visibility("default"), used)) volatile uint32_t _Ipc_ResetVector[Ipc_RESETVECTOR_WORDS] = {
    128, 80, 0, 1, 1, 1, 1, 2,
    0xA0000000u, 0x54000u, 3, 0, 1, 128,
    0xA0054000u, 0xAC000u, 3, 1, 1, 128,
};

namespace {

struct Module {
    bool started;
    void* ipcArea;
    void* gateArea;
    void* pmBlock;
    uint32_t blockSize;  // one processor block of the Ipc area
};
Module g_ipc = {};
Ipc_PeerState g_peers[MultiProc_NUMPROCESSORS] = {};
// The notify service of a pair: the driver's shared area (zeroed, so that
// neither side reads a stale ready stamp) and the pair's Notify instance.
bool notify_present(uint16_t remote) { return Notify_lineRegistered(remote, 0); }
uint32_t notify_size(uint16_t remote) { return NotifySetup_sharedSize(remote, nullptr); }
const Ipc_PairService kNotifyService = {"Notify", notify_present, notify_size, true, NotifySetup_attachProcessor};

// The name server's remote driver of a pair: two 384-byte question slots.
bool nsrn_present(uint16_t remote) { return NameServerRemoteNotify_handle(remote) != nullptr; }
uint32_t nsrn_size(uint16_t) { return NameServerRemoteNotify_SHAREDSIZE; }
const Ipc_PairService kNsRemoteService = {"NameServerRemoteNotify", nsrn_present, nsrn_size, true,
                                          NameServerRemoteNotify_attachProcessor};

// The pair's message transport: two pair headers and two shared lists.
bool transport_present(uint16_t remote) { return TransportShmSetup_isRegistered(remote); }
const Ipc_PairService kTransportService = {"TransportShm", transport_present, TransportShmSetup_sharedMemReq, false,
                                           TransportShmSetup_attachProcessor};

const Ipc_PairService* g_services[Ipc_NUMSERVICES] = {&kNotifyService, &kNsRemoteService, &kTransportService};
Ipc_PlatformLinks g_links = {};

uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

bool region0_cached() { return SharedRegion_isCacheEnabled(0); }
void inv(volatile void* p, size_t n) {
    if (region0_cached()) Thalos_CacheInvalidate(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}
void wb(volatile void* p, size_t n) {
    if (region0_cached()) Thalos_CacheWriteBack(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}

void init_peers() {
    for (uint16_t i = 0; i < MultiProc_NUMPROCESSORS; ++i) {
        Ipc_PeerState& p = g_peers[i];
        p = Ipc_PeerState{};
        p.procId = i;
        p.setupNotify = 1;
        p.setupTransport = 1;
        p.setupPlatformLinks = 1;
    }
}

// The pair record that `self` writes for its pair with `peer`: for L < H,
// L's record is block L index H - 1 and H's record is block H index L.
Ipc_PairRecord* record(uint16_t self, uint16_t peer) {
    if (!g_ipc.ipcArea || self == peer || self >= MultiProc_getCount() || peer >= MultiProc_getCount())
        return nullptr;
    uint32_t index = self < peer ? peer - 1u : peer;
    auto* base = static_cast<uint8_t*>(g_ipc.ipcArea);
    return reinterpret_cast<Ipc_PairRecord*>(base + self * g_ipc.blockSize + index * Ipc_PAIRRECORDSIZE);
}

volatile uint32_t* service_word(Ipc_PairRecord* r, int slot) {
    switch (slot) {
    case Ipc_SERVICE_NOTIFY: return &r->notifySrPtr;
    case Ipc_SERVICE_NSREMOTE: return &r->nsrnSrPtr;
    default: return &r->transportSrPtr;
    }
}

// One per-pair service, unless it is absent from this build or already
// set up for remote. R is the lower side's record.
int setup_service(int slot, uint16_t remote, bool lower, Ipc_PairRecord* R) {
    const Ipc_PairService* svc = g_services[slot];
    if (!svc || svc->present(remote)) return Ipc_S_SUCCESS;
    uint32_t size = svc->sharedSize(remote);
    volatile uint32_t* word = service_word(R, slot);
    void* mem = nullptr;
    Thalos_IHeap* heap = SharedRegion_getHeap(0);
    if (lower) {
        if (size) {
            if (!heap) return Ipc_E_MEMORY;
            uint32_t line = SharedRegion_getCacheLineSize(0);
            mem = svc->zeroFill ? Thalos_MemCalloc(heap, size, line) : Thalos_MemAlloc(heap, size, line);
            if (!mem) return Ipc_E_MEMORY;
            wb(mem, size);
        }
        *word = mem ? SharedRegion_toSharedPtr(mem, 0) : SharedRegion_INVALIDSRPTR;
    } else if (size) {
        // The peer wrote this pointer: it must name `size` bytes of a
        // shared region before the service is attached over them.
        inv(word, sizeof(*word));
        mem = SharedRegion_toAddressChecked(*word, size);
        if (!mem) return Ipc_E_FAIL;
    }
    int st = svc->attach(remote, mem);
    if (st < 0 && lower && mem) {
        Thalos_MemFree(heap, mem, size);
        *word = SharedRegion_INVALIDSRPTR;
    }
    return st < 0 ? st : Ipc_S_SUCCESS;
}

}  // namespace

extern "C" {

int Ipc_beginPairSync_P(Ipc_PeerState* peer, uint16_t self, uint16_t remote) {
    Ipc_PairRecord* own = record(self, remote);
    Ipc_PairRecord* other = record(remote, self);
    if (!own || !other) return Ipc_E_FAIL;
    peer->localConfigList = &own->configListHead;
    peer->remoteConfigList = &other->configListHead;
    own->configListHead = SharedRegion_INVALIDSRPTR;
    wb(&own->configListHead, sizeof(uint32_t));
    if (self < remote) {
        own->startKey = Ipc_KEY_STARTED;
        wb(own, sizeof(*own));
        inv(other, sizeof(*other));
        return other->startKey == Ipc_KEY_STARTED ? Ipc_S_SUCCESS : Ipc_E_FAIL;
    }
    inv(other, sizeof(*other));
    if (own->startKey != Ipc_KEY_STARTED && other->startKey != Ipc_KEY_STARTED) return Ipc_E_FAIL;
    own->startKey = Ipc_KEY_STARTED;
    wb(own, sizeof(*own));
    inv(other, sizeof(*other));
    return other->startKey == Ipc_KEY_FINISHED ? Ipc_S_SUCCESS : Ipc_E_FAIL;
}

int Ipc_endPairSync_P(Ipc_PeerState*, uint16_t self, uint16_t remote) {
    Ipc_PairRecord* own = record(self, remote);
    Ipc_PairRecord* other = record(remote, self);
    if (!own || !other) return Ipc_E_FAIL;
    own->startKey = Ipc_KEY_FINISHED;
    wb(own, sizeof(*own));
    if (self > remote) return Ipc_S_SUCCESS;
    inv(other, sizeof(*other));
    if (other->startKey == Ipc_KEY_FINISHED) return Ipc_S_SUCCESS;
    bool task = Thalos_GetThreadType() == Thalos_ThreadType_Task;
    Thalos_TaskHandle me = task ? Thalos_TaskSelf() : nullptr;
    int oldPri = me ? Thalos_TaskSetPri(me, 1) : 0;
    do {
        if (me)
            Thalos_TaskYield();
        else
            Thalos_HwiLetPendingIn();
        inv(other, sizeof(*other));
    } while (other->startKey != Ipc_KEY_FINISHED);
    if (me) Thalos_TaskSetPri(me, oldPri);
    return Ipc_S_SUCCESS;
}

int Ipc_start(void) {
    if (g_ipc.started) return Ipc_S_ALREADYSETUP;
    Thalos_CacheInvalidate(const_cast<uint32_t*>(&_Ipc_ResetVector[Ipc_RESETVECTOR_READY]), 128,
                           Thalos_CacheType_ALL, true);
    if (_Ipc_ResetVector[Ipc_RESETVECTOR_READY] == 0) return Ipc_E_FAIL;

    SharedRegion_Entry r0;
    SharedRegion_copyEntry(0, &r0);
    if (!r0.isValid) return Ipc_E_FAIL;

    init_peers();
    uint16_t n = MultiProc_getCount();
    uint32_t line = SharedRegion_getCacheLineSize(0);
    uint32_t block = round_up(n * Ipc_PAIRRECORDSIZE, line);
    if (block < line) block = line;
    g_ipc.blockSize = block;
    g_ipc.ipcArea = SharedRegion_reserve(0, n * block);
    g_ipc.gateArea = SharedRegion_reserve(0, GateMP_reservedSize());
    GateMP_Params gp;
    GateMP_Params_init(&gp);
    gp.localProtect = GateMP_LocalLevel_SWI;
    gp.remoteProtect = n > 1 ? GateMP_RemoteLevel_SYSTEM : GateMP_RemoteLevel_NONE;
    gp.regionId = 0;
    SharedRegion_reserve(0, GateMP_sharedSize(&gp));
    g_ipc.pmBlock = SharedRegion_reserve(0, Ipc_PMBLOCKSIZE);

    SharedRegion_clearReserved();
    int st = GateMP_start(g_ipc.gateArea);
    if (st < 0) return st;
    st = SharedRegion_createHeaps();
    if (st < 0) return st;
    g_ipc.started = true;
    return Ipc_S_SUCCESS;
}

int Ipc_attach(uint16_t remote) {
    KBX_ASSERT(remote < MultiProc_getCount(), "A_invalidMultiProcId", "Invalid MultiProc id");
    uint16_t self = MultiProc_getLocalId();
    KBX_ASSERT(remote != self, "A_invArgument", "Invalid argument supplied");
    if (!g_ipc.started) return Ipc_E_FAIL;
    Ipc_PeerState* peer = &g_peers[remote];
    if (peer->attached) return Ipc_S_ALREADYSETUP;

    bool lower = self < remote;
    Ipc_PairRecord* R = lower ? record(self, remote) : record(remote, self);
    inv(R, Ipc_PROCBLOCKSIZE);

    int st = Ipc_beginPairSync_P(peer, self, remote);
    if (st < 0) {
        // The caller retries at once: let the peer and board time move.
        Thalos_HwiLetPendingIn();
        return st;
    }
    st = GateMP_attach(remote, g_ipc.gateArea);
    if (st < 0) return st;
    st = SharedRegion_openHeaps();
    if (st < 0) {
        Thalos_HwiLetPendingIn();
        return st;
    }

    if (peer->setupNotify) {
        st = setup_service(Ipc_SERVICE_NOTIFY, remote, lower, R);
        if (st < 0) return st;
        st = setup_service(Ipc_SERVICE_NSREMOTE, remote, lower, R);
        if (st < 0) return st;
        // The links have no "present" query of their own: remember them, so
        // that an attach retried after a later failure does not attach them
        // again.
        if (peer->setupPlatformLinks && !peer->platformLinksDone) {
            if (g_links.pmAttach) {
                st = g_links.pmAttach(remote, g_ipc.pmBlock);
                if (st < 0) return st;
            }
            if (g_links.excAttach) {
                st = g_links.excAttach(remote);
                if (st != 0) return st;
            }
            peer->platformLinksDone = 1;
        }
    }
    if (peer->setupTransport) {
        st = setup_service(Ipc_SERVICE_TRANSPORT, remote, lower, R);
        if (st < 0) return st;
    }
    if (lower) wb(R, Ipc_PROCBLOCKSIZE);

    Ipc_endPairSync_P(peer, self, remote);
    peer->attached = 1;
    return Ipc_S_SUCCESS;
}

bool Ipc_isAttached(uint16_t remote) {
    return remote < MultiProc_NUMPROCESSORS && g_peers[remote].attached != 0;
}

Ipc_PairRecord* Ipc_pairRecord(uint16_t self, uint16_t peer) { return record(self, peer); }

void* Ipc_getPmBlock(void) { return g_ipc.pmBlock; }

Ipc_PeerState* Ipc_peerState_P(uint16_t procId) {
    return procId < MultiProc_NUMPROCESSORS ? &g_peers[procId] : nullptr;
}

void Ipc_setPairService_P(int slot, const Ipc_PairService* svc) {
    if (slot >= 0 && slot < Ipc_NUMSERVICES) g_services[slot] = svc;
}

void Ipc_setPlatformLinks_P(const Ipc_PlatformLinks* links) { g_links = links ? *links : Ipc_PlatformLinks{}; }

void Ipc_resetForTest_P(void) {
    g_ipc = Module{};
    init_peers();
}

}  // extern "C"
