// The shared-memory message transport (see TransportShm.h). What the peer
// wrote into the shared area (its header's priority and creator id, the
// elements on the receive list) is checked before it is used.
#include "TransportShm.h"

#include <cstring>

#include "MultiProc.h"
#include "Notify.h"
#include "SharedRegion.h"
#include "kbx.h"

namespace {

constexpr uint32_t kEventId = (NOTIFY_SYSTEM_KEY << 16) | TransportShm_EVENTNUMBER;
constexpr int kSwiPriority = 1;

TransportShm_Object* g_handles[MultiProc_NUMPROCESSORS] = {};
// The module-wide error function: stored, never called.
MessageQ_TransportErrFxn g_errFxn = nullptr;

Kbx_DiagsId diags() { return Kbx_DiagsRegister("vk.ipc.TransportShm", KBX_DIAGS_DEFAULT); }

uint32_t round_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

void inv(bool cached, const volatile void* p, size_t n) {
    if (cached) Thalos_CacheInvalidate(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}
void wb(bool cached, const volatile void* p, size_t n) {
    if (cached) Thalos_CacheWriteBack(const_cast<void*>(p), n, Thalos_CacheType_ALL, true);
}

uint32_t list_size(GateMP_Handle gate, uint16_t region) {
    ListMP_Params lp;
    ListMP_Params_init(&lp);
    lp.gate = gate;
    lp.regionId = region;
    return ListMP_sharedMemReq(&lp);
}

// Elements one run of the receive loop takes at most; what is left waits
// for the next run, posted at once.
constexpr uint32_t kMaxPerRun = 64;

// The list from the peer is damaged: it is repaired in one hold of its gate
// (what was appended intact at its tail stays, the elements taken before and
// what came before the intact tail are dropped), and the next run goes on.
void damaged(TransportShm_Object* t, const void* elem, const char* why, void* const* seen, uint32_t nSeen) {
    ++t->dropped;
    const uint32_t kept = ListMP_repair(t->localList, seen, nSeen);
    KBX_LOG_ERROR(diags(), "TransportShm: damaged list from processor %d at element 0x%x (%s), list repaired, %u kept",
                  int(t->remoteProcId), unsigned(uintptr_t(elem)), why, unsigned(kept));
    if (kept) Thalos_SwiPost(&t->swiObj);
}

// Receive: every message on the local list goes to its local queue; what
// cannot be one is dropped there (MessageQ_putReceived_P). The links were
// written by the peer: links that do not hold together (ListMP) or an
// element that comes round twice damage the list, which is repaired; an
// element that is no message block of a registered heap is dropped. One run
// takes at most kMaxPerRun elements, so that no list the peer writes keeps
// the loop going.
void drain(uintptr_t arg, uintptr_t) {
    auto* t = reinterpret_cast<TransportShm_Object*>(arg);
    void* seen[kMaxPerRun];
    for (uint32_t n = 0; n < kMaxPerRun; ++n) {
        void* e = nullptr;
        if (ListMP_getHeadOrReset(t->localList, &e) < 0) {
            ++t->dropped;
            KBX_LOG_ERROR(diags(), "TransportShm: damaged list from processor %d, list repaired",
                          int(t->remoteProcId));
            Thalos_SwiPost(&t->swiObj);  // what the repair kept
            return;
        }
        if (!e) return;
        for (uint32_t i = 0; i < n; ++i)
            if (seen[i] == e) return damaged(t, e, "taken twice", seen, n);
        seen[n] = e;
        if (!MessageQ_isMessageBlock(e)) {
            // Its links held: only the element is bad, the list goes on.
            ++t->dropped;
            KBX_LOG_ERROR(diags(), "TransportShm: element 0x%x from processor %d is no message block, dropped",
                          unsigned(uintptr_t(e)), int(t->remoteProcId));
            continue;
        }
        auto* msg = static_cast<MessageQ_Msg>(e);
        inv(SharedRegion_isCacheEnabled(SharedRegion_findRegion(msg)), msg, sizeof(MessageQ_MsgHeader));
        MessageQ_putReceived_P(msg, t->remoteProcId);
    }
    Thalos_SwiPost(&t->swiObj);
}

void on_event(uint16_t, uint16_t, uint32_t, uintptr_t arg, uint32_t) {
    Thalos_SwiPost(reinterpret_cast<Thalos_Swi*>(arg));
}

// Teardown of a transport, also of a creation that failed with `status`.
void teardown(TransportShm_Object* t, int status) {
    bool cached = t->cacheEnabled != 0;
    if (t->objType == TransportShm_KIND_CREATED) {
        if (t->self) {
            __atomic_store_n(&t->self->upFlag, 0u, __ATOMIC_RELEASE);
            wb(cached, t->self, SharedRegion_getCacheLineSize(t->regionId));
        }
        if (t->localList) ListMP_delete(&t->localList);
        if (t->remoteList) ListMP_delete(&t->remoteList);
    } else {
        if (t->other) {
            __atomic_store_n(&t->other->upFlag, 0u, __ATOMIC_RELEASE);
            wb(cached, t->other, SharedRegion_getCacheLineSize(t->regionId));
        }
        if (t->gateOpened && t->gate) GateMP_close(&t->gate);
        if (t->localList) ListMP_close(&t->localList);
        if (t->remoteList) ListMP_close(&t->remoteList);
    }
    if (status == 0) MessageQ_removeTransport(t->remoteProcId, t->priority);
    if (t->callbackSet) Notify_clearEventCallback(t->remoteProcId, 0, kEventId);
    Thalos_SwiDestruct(&t->swiObj);
    Thalos_MemFree(nullptr, t, sizeof *t);
}

}  // namespace

extern "C" {

void TransportShm_Params_init(TransportShm_Params* params) {
    params->priority = MessageQ_TRANSPORT_NORMAL;
    params->gate = nullptr;
    params->openFlag = false;
    params->sharedAddr = nullptr;
}

uint32_t TransportShm_sharedMemReq(const TransportShm_Params* params) {
    uint16_t region = params->sharedAddr ? SharedRegion_findRegion(params->sharedAddr) : 0;
    if (region == SharedRegion_INVALIDREGIONID) region = 0;
    uint32_t a = SharedRegion_getMinAlign(region);
    GateMP_Handle gate = params->gate ? params->gate : GateMP_getDefaultGate();
    return 2 * round_up(sizeof(TransportShm_PairHeader), a) + 2 * list_size(gate, region);
}

TransportShm_Handle TransportShm_create(uint16_t remote, const TransportShm_Params* params, int* status) {
    KBX_ASSERT(params != nullptr && status != nullptr, "A_nullArgument", "Required argument is null");
    auto* t = static_cast<TransportShm_Object*>(Thalos_MemAlloc(nullptr, sizeof(TransportShm_Object), 0));
    *status = TransportShm_E_LISTS;
    if (!t) return nullptr;
    std::memset(t, 0, sizeof *t);
    t->base = MessageQ_Transport{TransportShm_setErrFxn, TransportShm_getStatus, TransportShm_put,
                                 TransportShm_control};
    t->remoteProcId = remote;
    t->priority = uint16_t(params->priority);
    uint16_t self = MultiProc_getLocalId();
    int localIndex = remote > self ? 0 : 1;
    int remoteIndex = 1 - localIndex;

    auto* area = static_cast<uint8_t*>(params->sharedAddr);
    uint16_t region = SharedRegion_findRegion(area);
    KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion", "Address not in any shared region");
    t->regionId = region;
    t->cacheEnabled = SharedRegion_isCacheEnabled(region);
    // The software interrupt exists from here on: a teardown destructs it.
    Thalos_SwiConstruct(&t->swiObj, drain, kSwiPriority, reinterpret_cast<uintptr_t>(t), 0);
    int st = 0;
    if (!params->openFlag) {
        KBX_ASSERT(reinterpret_cast<uintptr_t>(area) % SharedRegion_getCacheLineSize(region) == 0,
                   "A_addrNotCacheAligned", "Address is not cache aligned");
        t->objType = TransportShm_KIND_CREATED;
        t->gate = params->gate ? params->gate : GateMP_getDefaultGate();
    } else {
        t->objType = TransportShm_KIND_OPENED;
        auto* hdr = reinterpret_cast<TransportShm_PairHeader*>(area);
        void* gateAttrs = SharedRegion_toAddressChecked(hdr->gateAddress, sizeof(GateMP_SharedAttrs));
        if (!gateAttrs || GateMP_openByAddress(gateAttrs, &t->gate) < 0) st = TransportShm_E_OPENGATE;
        else t->gateOpened = true;
    }
    uint32_t a = SharedRegion_getMinAlign(region);
    uint32_t hdrSize = round_up(sizeof(TransportShm_PairHeader), a);
    t->self = reinterpret_cast<TransportShm_PairHeader*>(area);
    t->other = reinterpret_cast<TransportShm_PairHeader*>(area + hdrSize);
    uint8_t* lists[2] = {area + 2 * hdrSize, nullptr};

    if (st == 0) {
        lists[1] = lists[0] + list_size(t->gate, region);
        ListMP_Handle* mine[2];
        mine[localIndex] = &t->localList;
        mine[remoteIndex] = &t->remoteList;
        for (int i = 0; i < 2 && st == 0; ++i) {
            if (t->objType == TransportShm_KIND_CREATED) {
                ListMP_Params lp;
                ListMP_Params_init(&lp);
                lp.gate = t->gate;
                lp.sharedAddr = lists[i];
                *mine[i] = ListMP_create(&lp);
                if (!*mine[i]) st = TransportShm_E_LISTS;
            } else if (ListMP_openByAddr(lists[i], mine[i]) < 0) {
                st = TransportShm_E_LISTS;
            }
        }
    }
    if (st == 0) {
        if (Notify_registerEvent(remote, 0, kEventId, on_event, reinterpret_cast<uintptr_t>(&t->swiObj)) < 0)
            st = TransportShm_E_NOTIFY;
        else
            t->callbackSet = true;
    }
    if (st == 0 && !MessageQ_addTransport(&t->base, remote, t->priority)) st = TransportShm_E_SLOTTAKEN;
    if (st != 0) {
        // Only a complete transport was registered with MessageQ.
        teardown(t, st);
        *status = st;
        return nullptr;
    }
    if (t->objType == TransportShm_KIND_CREATED) {
        t->self->creatorId = self;
        t->self->eventNumber = TransportShm_EVENTNUMBER;
        t->self->priority = t->priority;
        t->self->gateAddress = GateMP_sharedAddress(t->gate);
        __atomic_store_n(&t->self->upFlag, TransportShm_UP, __ATOMIC_RELEASE);
        wb(t->cacheEnabled, t->self, sizeof(TransportShm_PairHeader));
    } else {
        __atomic_store_n(&t->other->upFlag, TransportShm_UP, __ATOMIC_RELEASE);
        wb(t->cacheEnabled, t->other, a);
    }
    t->status = TransportShm_UP;
    *status = 0;
    return t;
}

void TransportShm_delete(TransportShm_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr && *handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    teardown(*handlePtr, 0);
    *handlePtr = nullptr;
}

int TransportShm_openShared(void* sharedAddr, TransportShm_Handle* handlePtr) {
    KBX_ASSERT(handlePtr != nullptr, "A_nullArgument", "Required argument is null");
    *handlePtr = nullptr;
    uint16_t region = SharedRegion_findRegion(sharedAddr);
    KBX_ASSERT(region != SharedRegion_INVALIDREGIONID, "A_addrNotInSharedRegion", "Address not in any shared region");
    auto* hdr = static_cast<TransportShm_PairHeader*>(sharedAddr);
    inv(SharedRegion_isCacheEnabled(region), hdr, sizeof *hdr);
    if (__atomic_load_n(&hdr->upFlag, __ATOMIC_ACQUIRE) != TransportShm_UP) return TransportShm_E_NOTFOUND;
    // The creator's header picks a row of two transport slots and a
    // processor: both must be in range before MessageQ sees them.
    uint32_t priority = hdr->priority, creator = hdr->creatorId;
    if (priority >= MessageQ_NUMTRANSPORTSLOTS || creator >= MultiProc_getCount() ||
        creator == MultiProc_getLocalId()) {
        KBX_LOG_ERROR(diags(), "TransportShm_openShared: creator's header at 0x%x names processor %u, priority %u",
                      unsigned(uintptr_t(sharedAddr)), unsigned(creator), unsigned(priority));
        return TransportShm_E_FAIL;
    }
    TransportShm_Params p;
    TransportShm_Params_init(&p);
    p.openFlag = true;
    p.sharedAddr = sharedAddr;
    p.priority = priority;
    int st;
    *handlePtr = TransportShm_create(uint16_t(creator), &p, &st);
    return *handlePtr ? TransportShm_S_SUCCESS : TransportShm_E_FAIL;
}

void TransportShm_setErrFxn(MessageQ_Transport*, MessageQ_TransportErrFxn fxn) { g_errFxn = fxn; }

uint32_t TransportShm_getStatus(MessageQ_Transport* t) { return reinterpret_cast<TransportShm_Object*>(t)->status; }

bool TransportShm_put(MessageQ_Transport* tp, MessageQ_Msg msg) {
    auto* t = reinterpret_cast<TransportShm_Object*>(tp);
    uint16_t region = SharedRegion_findRegion(msg);
    if (region != SharedRegion_INVALIDREGIONID && SharedRegion_isCacheEnabled(region))
        Thalos_CacheWriteBackInvalidate(msg, msg->msgSize, Thalos_CacheType_ALL, true);
    intptr_t key = GateMP_enter(t->gate);
    auto* e = reinterpret_cast<ListMP_Elem*>(msg);
    ListMP_putTail(t->remoteList, e);
    bool ok = Notify_sendEvent(t->remoteProcId, 0, kEventId, 0, false) >= 0;
    if (!ok) ListMP_remove(t->remoteList, e);
    GateMP_leave(t->gate, key);
    return ok;
}

bool TransportShm_control(MessageQ_Transport*, uint32_t, uintptr_t) { return false; }

int TransportShmSetup_attachProcessor(uint16_t remote, void* sharedAddr) {
    if (remote >= MultiProc_NUMPROCESSORS) return TransportShm_E_FAIL;
    if (!Notify_lineRegistered(remote, 0)) return TransportShm_E_FAIL;
    if (MultiProc_getLocalId() < remote) {
        TransportShm_Params p;
        TransportShm_Params_init(&p);
        p.gate = GateMP_getDefaultGate();
        p.sharedAddr = sharedAddr;
        int st;
        g_handles[remote] = TransportShm_create(remote, &p, &st);
        return g_handles[remote] ? TransportShm_S_SUCCESS : TransportShm_E_FAIL;
    }
    TransportShm_Handle h = nullptr;
    int st = TransportShm_openShared(sharedAddr, &h);
    if (h && h->remoteProcId != remote) {
        // The pair's area names another creator: not this pair's transport.
        KBX_LOG_ERROR(diags(), "TransportShmSetup_attachProcessor: the area of processor %d names processor %d",
                      int(remote), int(h->remoteProcId));
        TransportShm_delete(&h);
        st = TransportShm_E_FAIL;
    }
    g_handles[remote] = h;
    return st;
}

uint32_t TransportShmSetup_sharedMemReq(uint16_t) {
    TransportShm_Params p;
    TransportShm_Params_init(&p);
    p.gate = GateMP_getDefaultGate();
    return TransportShm_sharedMemReq(&p);
}

bool TransportShmSetup_isRegistered(uint16_t remote) {
    return remote < MultiProc_NUMPROCESSORS && g_handles[remote] != nullptr;
}

TransportShm_Handle TransportShmSetup_handle(uint16_t remote) {
    return remote < MultiProc_NUMPROCESSORS ? g_handles[remote] : nullptr;
}

void TransportShmSetup_resetForTest_P(void) {
    for (auto& h : g_handles) h = nullptr;
}

}  // extern "C"
