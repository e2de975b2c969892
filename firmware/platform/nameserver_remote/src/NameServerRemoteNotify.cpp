// The name server's remote driver over notify event 1 (see
// NameServerRemoteNotify.h). The peer writes the other slot: its names are
// bounded and terminated, and its room is checked, before they are used.
#include "NameServerRemoteNotify.h"

#include <cstring>

#include "MultiProc.h"
#include "Notify.h"
#include "SharedRegion.h"
#include "kbx.h"

namespace {

// Lets two processors look names up in each other's tables through a pair of shared slots. A
// question goes through ask, which fills this side's own slot, sends the event and sleeps on
// semRemoteWait. On the other side the event posts a software interrupt that runs serve, which
// looks the name up locally, writes the result into the asker's slot and sends the event back. The
// same serve then runs on the asking side, sees the answered flag and wakes ask. The gate guards
// the slot updates, and semMultiBlock lets one local question out at a time.
constexpr uint32_t kEventId = (NOTIFY_SYSTEM_KEY << 16) | NameServerRemoteNotify_NOTIFYEVENTID;

// Indexed by the remote processor's id; set by create and cleared by delete.
NameServerRemoteNotify_Object* g_handles[MultiProc_NUMPROCESSORS] = {};
Kbx_DiagsId g_diags = -1;
Kbx_DiagsId diags() {
    if (g_diags < 0) g_diags = Kbx_DiagsRegister("vk.sdo.utils.NameServerRemoteNotify", KBX_DIAGS_DEFAULT);
    return g_diags;
}

// Does nothing for memory outside a cached region. Call it before reading what the peer may have
// written.
void inv(const NameServerRemoteNotify_Object* h, void* p, size_t n) {
    if (h->cacheEnable) Thalos_CacheInvalidate(p, n, Thalos_CacheType_ALL, true);
}
// Counterpart of inv: call it after writing a slot and before the event that tells the peer to
// read it.
void wb(const NameServerRemoteNotify_Object* h, void* p, size_t n) {
    if (h->cacheEnable) Thalos_CacheWriteBack(p, n, Thalos_CacheType_ALL, true);
}

// Copies a local name into a slot field; false when it does not fit.
bool put_name(char* field, const char* name) {
    // The terminator must fit too: 31 characters are accepted, 32 are not.
    size_t n = std::strlen(name);
    if (n >= NameServerRemoteNotify_MAXNAMELEN) return false;
    std::memcpy(field, name, n + 1);
    return true;
}
// Takes a name the peer wrote, terminated whatever the peer left there.
void take_name(char* out, const char* field) {
    std::memcpy(out, field, NameServerRemoteNotify_MAXNAMELEN);
    out[NameServerRemoteNotify_MAXNAMELEN - 1] = '\0';
}

// Only posts the software interrupt, so that the lookup, the gate and the reply run in serve and
// not in the event callback.
void on_event(uint16_t, uint16_t, uint32_t, uintptr_t arg, uint32_t) {
    Thalos_SwiPost(reinterpret_cast<Thalos_Swi*>(arg));
}

// The cast holds only while base is the first member of the object.
int get(NameServer_RemoteDriver* drv, const char* instanceName, const char* name, void* value, uint32_t* len) {
    return NameServerRemoteNotify_ask(reinterpret_cast<NameServerRemoteNotify_Object*>(drv), instanceName, name,
                                      value, len);
}

// Looks the peer's question up in the local tables: 0 with the value in
// `out` and its length, or -5.
int look_up(const NameServerRemoteNotify_Slot* p, uint8_t* out, uint32_t* len) {
    char table[NameServerRemoteNotify_MAXNAMELEN], entry[NameServerRemoteNotify_MAXNAMELEN];
    take_name(table, p->tableName);
    take_name(entry, p->entryName);
    // In a question valueLen carries the asker's room. It is read once, so the range check and the
    // later comparison use the same number even if the peer changes the slot.
    uint32_t room = p->valueLen;
    if (room == 0 || room > NameServerRemoteNotify_MAXVALUELEN) return NameServerRemoteNotify_E_NOTFOUND;
    NameServer_Handle ns = NameServer_findHandle(table);
    if (!ns) return NameServerRemoteNotify_E_NOTFOUND;
    // Looked up with the largest room a slot carries, so that a value longer
    // than the question's room is answered "not found", not asserted on.
    uint32_t got = NameServerRemoteNotify_MAXVALUELEN;
    int st = NameServer_getLocal(ns, entry, out, &got);
    if (st < 0) return NameServerRemoteNotify_E_NOTFOUND;
    // With a room of 4, an 8-byte "GateMP" value ends here as "not found".
    if (got > room) return NameServerRemoteNotify_E_NOTFOUND;
    *len = got;
    return 0;
}

}  // namespace

extern "C" {

// Sets up the slots, semaphores and software interrupt first and registers the event afterwards,
// because serve may run as soon as the callback is in place. The caller keeps ownership of the
// shared memory, which must hold both slots.
NameServerRemoteNotify_Handle NameServerRemoteNotify_create(uint16_t remote,
                                                            const NameServerRemoteNotify_Params* params) {
    KBX_ASSERT(params != nullptr, "A_nullArgument", "Required argument is null");
    KBX_ASSERT(remote != MultiProc_getLocalId() && remote != MultiProc_INVALIDID, "A_invParam",
               "Invalid configuration parameter supplied");
    uint16_t region = SharedRegion_findRegion(params->sharedAddr);
    // Outside any region the line size is 1, which every address satisfies; a size of 0 skips the
    // division.
    uint32_t line = region != SharedRegion_INVALIDREGIONID ? SharedRegion_getCacheLineSize(region) : 1;
    KBX_ASSERT(line == 0 || reinterpret_cast<uintptr_t>(params->sharedAddr) % line == 0, "A_addrNotCacheAligned",
               "Address is not cache aligned");
    auto* h = static_cast<NameServerRemoteNotify_Object*>(
        Thalos_MemCalloc(nullptr, sizeof(NameServerRemoteNotify_Object), 0));
    if (!h) return nullptr;
    h->base.get = get;
    // Both sides reach opposite results from the same rule: between processors 1 and 3, processor
    // 1 asks through slot 0 and processor 3 through slot 1.
    h->ownSlot = MultiProc_getLocalId() > remote ? 1 : 0;
    h->regionId = region;
    auto* base = static_cast<uint8_t*>(params->sharedAddr);
    h->slot[0] = reinterpret_cast<NameServerRemoteNotify_Slot*>(base);
    h->slot[1] = reinterpret_cast<NameServerRemoteNotify_Slot*>(base + NameServerRemoteNotify_SLOTSIZE);
    h->gate = params->gate;
    h->remoteProcId = remote;
    h->notifyEventId = NameServerRemoteNotify_NOTIFYEVENTID;
    // Starts at 0, so ask sleeps until serve posts; the next one starts at 1, so the first
    // question passes at once.
    Thalos_SemaphoreConstruct(&h->semRemoteWait, 0, Thalos_SemMode_COUNTING);
    Thalos_SemaphoreConstruct(&h->semMultiBlock, 1, Thalos_SemMode_COUNTING);
    Thalos_SwiConstruct(&h->swiObj, NameServerRemoteNotify_serve, 0, reinterpret_cast<uintptr_t>(h), 0);
    // Only the own slot is cleared. The other belongs to the peer, which may already have a
    // question in it.
    NameServerRemoteNotify_Slot* s = h->slot[h->ownSlot];
    s->asked = 0;
    s->answered = 0;
    s->found = 0;
    s->valueWord = 0;
    s->valueLen = 0;
    std::memset(s->tableName, 0, sizeof(s->tableName));
    std::memset(s->entryName, 0, sizeof(s->entryName));
    h->cacheEnable = region != SharedRegion_INVALIDREGIONID && SharedRegion_isCacheEnabled(region);
    wb(h, s, sizeof(*s));
    inv(h, s, sizeof(*s));
    int st = Notify_setEventCallback(remote, 0, kEventId, on_event, reinterpret_cast<uintptr_t>(&h->swiObj));
    if (st < 0) {
        // Without its event the driver could neither ask nor answer: the
        // creation fails, and the attach reports it.
        KBX_LOG_ERROR(diags(), "NameServerRemoteNotify_create: Notify_setEventCallback failed, status %d", st);
        // created is still false, so delete skips the unregistering and only releases the
        // semaphores, the software interrupt and the memory.
        NameServerRemoteNotify_delete(&h);
        return nullptr;
    }
    NameServer_setRemoteDriver(&h->base, remote);
    h->created = true;
    if (remote < MultiProc_NUMPROCESSORS) g_handles[remote] = h;
    return h;
}

// No question may be in progress, as the semaphores and the software interrupt are destroyed here.
// Driver and event are unregistered before that, so that no new work reaches the object. A null
// handle is ignored.
void NameServerRemoteNotify_delete(NameServerRemoteNotify_Handle* handle) {
    if (!handle || !*handle) return;
    NameServerRemoteNotify_Object* h = *handle;
    if (h->created) {
        NameServer_clearRemoteDriver(h->remoteProcId);
        Notify_clearEventCallback(h->remoteProcId, 0, kEventId);
        if (h->remoteProcId < MultiProc_NUMPROCESSORS && g_handles[h->remoteProcId] == h)
            g_handles[h->remoteProcId] = nullptr;
    }
    Thalos_SemaphoreDestruct(&h->semRemoteWait);
    Thalos_SemaphoreDestruct(&h->semMultiBlock);
    Thalos_SwiDestruct(&h->swiObj);
    Thalos_MemFree(nullptr, h, sizeof(*h));
    *handle = nullptr;
}

int NameServerRemoteNotify_attachProcessor(uint16_t remote, void* sharedAddr) {
    KBX_ASSERT(GateMP_getDefaultGate() != nullptr, "A_internal", "An internal error has occurred");
    NameServerRemoteNotify_Params p = {sharedAddr, GateMP_getDefaultGate()};
    // Without a registered notify line the attach fails with a status rather than an assertion.
    if (!Notify_lineRegistered(remote, 0)) return NameServerRemoteNotify_E_FAIL;
    return NameServerRemoteNotify_create(remote, &p) ? 0 : NameServerRemoteNotify_E_FAIL;
}

NameServerRemoteNotify_Handle NameServerRemoteNotify_handle(uint16_t remote) {
    return remote < MultiProc_NUMPROCESSORS ? g_handles[remote] : nullptr;
}

// Blocks until the peer answers, so it must be called where waiting is allowed. On entry *valueLen
// is the room in value, on success the length received. Names that do not fit or an event that
// cannot be sent give "not found", which lets NameServer_get go on to the next processor.
int NameServerRemoteNotify_ask(NameServerRemoteNotify_Handle h, const char* instanceName, const char* name,
                               void* value, uint32_t* valueLen) {
    KBX_ASSERT(*valueLen <= NameServerRemoteNotify_MAXVALUELEN, "A_invalidValueLen", "Invalid valueLen (too large)");
    // Kept locally, because the slot's valueLen is overwritten with the peer's answer length and
    // can no longer serve as the limit.
    uint32_t room = *valueLen;
    int status = NameServerRemoteNotify_E_NOTFOUND;
    Thalos_SemaphorePend(&h->semMultiBlock, THALOS_WAIT_FOREVER);
    NameServerRemoteNotify_Slot* s = h->slot[h->ownSlot];
    inv(h, s, sizeof(*s));
    intptr_t key = GateMP_enter(h->gate);
    s->answered = 0;
    s->found = 0;
    s->valueLen = room;
    bool fits = put_name(s->tableName, instanceName) && put_name(s->entryName, name);
    int st = -1;
    if (fits) {
        s->asked = 1;
        // Set before the event goes out: serve wakes the asker only while this flag is set.
        h->waiting = 1;
        // The question must have reached memory before the event, or the peer could read an older
        // slot.
        wb(h, s, sizeof(*s));
        st = Notify_sendEvent(h->remoteProcId, 0, kEventId, 0, false);
    }
    GateMP_leave(h->gate, key);
    if (st < 0) {
        // Nothing was sent, so no answer will come; the question is withdrawn before the next
        // asker is let in.
        h->waiting = 0;
        s->asked = 0;
        s->valueLen = 0;
        wb(h, s, sizeof(*s));
        Thalos_SemaphorePost(&h->semMultiBlock);
        return NameServerRemoteNotify_E_NOTFOUND;
    }
    if (!Thalos_SemaphorePend(&h->semRemoteWait, THALOS_WAIT_FOREVER)) {
        Thalos_SemaphorePost(&h->semMultiBlock);
        return NameServerRemoteNotify_E_NOANSWER;
    }
    key = GateMP_enter(h->gate);
    inv(h, s, sizeof(*s));
    if (s->found == 1) {
        s->found = 0;
        // Read once into a local, so that the length checked is the length copied.
        uint32_t len = s->valueLen;
        // The peer's length is bounded by the room asked for and the slot.
        if (len == 4 && room >= 4) {
            uint32_t w = s->valueWord;
            std::memcpy(value, &w, 4);
            *valueLen = 4;
            status = 0;
        } else if (len <= room && len <= NameServerRemoteNotify_MAXVALUELEN) {
            std::memcpy(value, s->valueBytes, len);
            *valueLen = len;
            status = 0;
        } else {
            KBX_LOG_ERROR(diags(), "NameServerRemoteNotify_ask: answer of %u bytes for a room of %u refused",
                          unsigned(len), unsigned(room));
        }
    }
    // Leaves the slot idle, since serve examines both flags on later events.
    s->asked = 0;
    s->answered = 0;
    wb(h, s, sizeof(*s));
    GateMP_leave(h->gate, key);
    Thalos_SemaphorePost(&h->semMultiBlock);
    return status;
}

// Runs for every event, whether it announces a question or an answer, and therefore checks both
// slots. One run can handle both.
void NameServerRemoteNotify_serve(uintptr_t arg0, uintptr_t) {
    auto* h = reinterpret_cast<NameServerRemoteNotify_Object*>(arg0);
    NameServerRemoteNotify_Slot* s = h->slot[h->ownSlot];
    NameServerRemoteNotify_Slot* p = h->slot[1 - h->ownSlot];
    inv(h, h->slot[0], NameServerRemoteNotify_SHAREDSIZE);
    if (p->asked == 1) {
        // Holds the longest value a slot can carry; the peer's slot is written only once the
        // lookup has succeeded.
        uint8_t buf[NameServerRemoteNotify_MAXVALUELEN];
        uint32_t len = 0;
        int st = look_up(p, buf, &len);
        if (st == 0) {
            if (p->valueLen == 4 && len == 4)
                std::memcpy(const_cast<uint32_t*>(&p->valueWord), buf, 4);
            else
                std::memcpy(p->valueBytes, buf, len);
        }
        intptr_t key = GateMP_enter(h->gate);
        if (st == 0) {
            p->found = 1;
            p->valueLen = len;
        }
        // Set for a failed lookup too: found then stays 0 and the asker wakes with "not found".
        // Clearing asked keeps a later event from answering the same question again.
        p->answered = 1;
        p->asked = 0;
        wb(h, p, sizeof(*p));
        GateMP_leave(h->gate, key);
        st = Notify_sendEvent(h->remoteProcId, 0, kEventId, 0, false);
        if (st < 0)
            KBX_LOG_ERROR(diags(), "NameServerRemoteNotify_serve: answer to processor %u not sent, status %d",
                          unsigned(h->remoteProcId), st);
    }
    // One post per answer: only the question that is out is woken, once.
    if (s->answered == 1 && h->waiting) {
        h->waiting = 0;
        Thalos_SemaphorePost(&h->semRemoteWait);
    }
}

}  // extern "C"
