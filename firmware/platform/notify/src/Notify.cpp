// Notify: callback tables, listener lists and the checks of event ids (see
// Notify.h). Everything below the module boundary uses the event number.
#include "Notify.h"

#include "List.h"
#include "MultiProc.h"
#include "NotifyDriverShm.h"
#include "kbx.h"
#include "thalos.h"

// Keeps one instance per processor and line in g_handles, each with a callback and a list of
// listeners per event number. The first listener of an event installs dispatch_many as that
// event's callback, and later ones only join the list. A send goes to the instance's driver, or
// without one runs the callback directly; events arriving from a remote processor enter through
// Notify_deliverEvent. Callbacks and lists are changed under one module gate. An instance has to
// be created before its events can be registered or sent, since the common checks stop on an empty
// slot.
struct Notify_EventCallback {
    Notify_FnNotifyCbck fnNotifyCbck;
    uintptr_t cbckArg;
};
static_assert(sizeof(Notify_EventCallback) == 8, "callback entry is 8 bytes");

// elem has to stay the first member: the list code hands back List_Elem pointers, which are cast
// straight to the listener record.
struct Notify_EventListener {
    List_Elem elem;
    Notify_FnNotifyCbck fnNotifyCbck;
    uintptr_t cbckArg;
};
static_assert(sizeof(Notify_EventListener) == 16, "listener record is 16 bytes");

// A null driverHandle marks a loopback instance. The instance owns both arrays and the listener
// records in its lists; Notify_delete frees them but leaves the driver alone.
struct Notify_Object {
    NotifyDriverShm_Object* driverHandle;
    uint16_t remoteProcId;
    uint16_t lineId;
    Notify_EventCallback* callbacks;   // Notify_MAXEVENTS entries
    List_Object* eventList;            // Notify_MAXEVENTS lists
};

namespace {

Notify_Object* g_handles[MultiProc_NUMPROCESSORS][Notify_NUMLINES] = {};
Thalos_Gate g_gate;
bool g_gateMade = false;

// Constructs the gate on first use, so no separate start-up call is needed before the first
// registration.
Thalos_Gate* module_gate() {
    if (!g_gateMade) {
        Thalos_GateConstruct(&g_gate, Thalos_Gate_SWI, 0);
        g_gateMade = true;
    }
    return &g_gate;
}

// The common checks; returns the instance of the pair.
Notify_Object* checked(uint16_t procId, uint16_t lineId, uint32_t eventId) {
    // The low half is the event number, the high half the key. Notify_systemEvent(3) is
    // 0xC1D20003: n is 3 and the key matches, so it passes, while a plain 3 stops at the second
    // check. From number 5 on the high half is not looked at.
    uint32_t n = eventId & 0xFFFF;
    KBX_ASSERT(procId < MultiProc_getCount() && lineId < Notify_NUMLINES && n < Notify_MAXEVENTS,
               "A_invArgument", "Invalid argument supplied");
    KBX_ASSERT(n >= Notify_RESERVEDEVENTS || (eventId >> 16) == NOTIFY_SYSTEM_KEY, "A_reservedEvent",
               "Improper use of a reserved event");
    Notify_Object* obj = g_handles[procId][lineId];
    KBX_ASSERT(obj != nullptr, "A_notRegistered", "Notify instance not yet registered for the processor/line");
    return obj;
}

// The callback shared by all events that have listeners; arg is the instance, not a listener's
// argument. Listeners receive the bare event number, so a reserved event arrives without its key.
void dispatch_many(uint16_t procId, uint16_t lineId, uint32_t eventNum, uintptr_t arg, uint32_t payload) {
    auto* obj = reinterpret_cast<Notify_Object*>(arg);
    List_Handle list = &obj->eventList[eventNum];
    for (List_Elem* e = List_next(list, nullptr); e; e = List_next(list, e)) {
        auto* l = reinterpret_cast<Notify_EventListener*>(e);
        l->fnNotifyCbck(procId, lineId, eventNum, l->cbckArg, payload);
    }
}

}  // namespace

extern "C" {

int Notify_setEventCallback(uint16_t procId, uint16_t lineId, uint32_t eventId, Notify_FnNotifyCbck fn,
                            uintptr_t arg) {
    Notify_Object* obj = checked(procId, lineId, eventId);
    uint32_t n = eventId & 0xFFFF;
    intptr_t key = Thalos_GateEnter(module_gate());
    int st = Notify_E_ALREADYEXISTS;
    // An event has a single callback, and a taken entry is left as it is. A callback set here
    // directly therefore also keeps Notify_registerEvent from installing dispatch_many for that
    // event.
    if (!obj->callbacks[n].fnNotifyCbck) {
        obj->callbacks[n].fnNotifyCbck = fn;
        obj->callbacks[n].cbckArg = arg;
        // The driver is told only after the entry is filled, because Notify_deliverEvent stops on
        // an event without a callback.
        if (procId != MultiProc_getLocalId() && obj->driverHandle)
            NotifyDriverShm_registerEvent(obj->driverHandle, n);
        st = Notify_S_SUCCESS;
    }
    Thalos_GateLeave(module_gate(), key);
    return st;
}

int Notify_clearEventCallback(uint16_t procId, uint16_t lineId, uint32_t eventId) {
    Notify_Object* obj = checked(procId, lineId, eventId);
    uint32_t n = eventId & 0xFFFF;
    intptr_t key = Thalos_GateEnter(module_gate());
    int st = Notify_E_FAIL;
    if (obj->callbacks[n].fnNotifyCbck) {
        // The reverse order of setting: the driver drops the event first, while the callback is
        // still there for a late delivery.
        if (procId != MultiProc_getLocalId() && obj->driverHandle)
            NotifyDriverShm_unregisterEvent(obj->driverHandle, n);
        obj->callbacks[n].fnNotifyCbck = nullptr;
        obj->callbacks[n].cbckArg = 0;
        st = Notify_S_SUCCESS;
    }
    Thalos_GateLeave(module_gate(), key);
    return st;
}

int Notify_registerEvent(uint16_t procId, uint16_t lineId, uint32_t eventId, Notify_FnNotifyCbck fn,
                         uintptr_t arg) {
    Notify_Object* obj = checked(procId, lineId, eventId);
    uint32_t n = eventId & 0xFFFF;
    // The gate stays held across Notify_setEventCallback, which enters it again, so it must allow
    // nested entry. Each level leaves with its own key.
    intptr_t key = Thalos_GateEnter(module_gate());
    auto* l = static_cast<Notify_EventListener*>(Thalos_MemAlloc(nullptr, sizeof(Notify_EventListener), 0));
    if (!l) {
        Thalos_GateLeave(module_gate(), key);
        return Notify_E_MEMORY;
    }
    l->fnNotifyCbck = fn;
    l->cbckArg = arg;
    // Read before the put, as the list is never empty afterwards.
    bool first = List_empty(&obj->eventList[n]);
    List_put(&obj->eventList[n], &l->elem);
    if (first) {
        int st = Notify_setEventCallback(procId, lineId, eventId, dispatch_many, reinterpret_cast<uintptr_t>(obj));
        KBX_ASSERT(st >= 0, "A_internal", "An internal error has occurred");
    }
    Thalos_GateLeave(module_gate(), key);
    return Notify_S_SUCCESS;
}

int Notify_unregisterEvent(uint16_t procId, uint16_t lineId, uint32_t eventId, Notify_FnNotifyCbck fn,
                           uintptr_t arg) {
    Notify_Object* obj = checked(procId, lineId, eventId);
    uint32_t n = eventId & 0xFFFF;
    intptr_t key = Thalos_GateEnter(module_gate());
    List_Handle list = &obj->eventList[n];
    Notify_EventListener* found = nullptr;
    for (List_Elem* e = List_next(list, nullptr); e && !found; e = List_next(list, e)) {
        auto* l = reinterpret_cast<Notify_EventListener*>(e);
        if (l->fnNotifyCbck == fn && l->cbckArg == arg) found = l;
    }
    if (!found) {
        Thalos_GateLeave(module_gate(), key);
        return Notify_E_EVTNOTREGISTERED;
    }
    // Unlinked before it is freed, so the list never points at released memory.
    List_remove(list, &found->elem);
    Thalos_MemFree(nullptr, found, sizeof(Notify_EventListener));
    // Clearing the callback with the last listener keeps the two in step: the next registration
    // finds an empty list and installs dispatch_many again.
    if (List_empty(list)) Notify_clearEventCallback(procId, lineId, eventId);
    Thalos_GateLeave(module_gate(), key);
    return Notify_S_SUCCESS;
}

uint32_t Notify_eventListenerCount(uint16_t procId, uint16_t lineId, uint32_t eventId) {
    Notify_Object* obj = checked(procId, lineId, eventId);
    uint32_t n = eventId & 0xFFFF, count = 0;
    intptr_t key = Thalos_GateEnter(module_gate());
    for (List_Elem* e = List_next(&obj->eventList[n], nullptr); e; e = List_next(&obj->eventList[n], e)) ++count;
    Thalos_GateLeave(module_gate(), key);
    return count;
}

int Notify_sendEvent(uint16_t procId, uint16_t lineId, uint32_t eventId, uint32_t payload, bool waitClear) {
    Notify_Object* obj = checked(procId, lineId, eventId);
    uint32_t n = eventId & 0xFFFF;
    if (obj->driverHandle) return NotifyDriverShm_sendEvent(obj->driverHandle, n, payload, waitClear);
    // Loopback: the callback runs before the send returns, with interrupts off, much as a remote
    // event's callback runs in interrupt context. Nothing stays pending, so waitClear has no
    // effect here.
    unsigned key = Thalos_HwiDisable();
    int st = Notify_E_EVTNOTREGISTERED;
    if (obj->callbacks[n].fnNotifyCbck) {
        obj->callbacks[n].fnNotifyCbck(MultiProc_getLocalId(), lineId, n, obj->callbacks[n].cbckArg, payload);
        st = Notify_S_SUCCESS;
    }
    Thalos_HwiRestore(key);
    return st;
}

bool Notify_lineRegistered(uint16_t procId, uint16_t lineId) {
    // The range tests come first so that the table is not indexed out of bounds; unlike the common
    // checks, this answers false instead of stopping.
    return procId < MultiProc_NUMPROCESSORS && lineId < Notify_NUMLINES && g_handles[procId][lineId] != nullptr;
}

int Notify_start(void) {
    uint16_t self = MultiProc_getLocalId();
    // A repeated call succeeds without reaching Notify_create, which would stop on an occupied
    // slot.
    if (self >= MultiProc_NUMPROCESSORS || g_handles[self][0]) return Notify_S_SUCCESS;
    int st = 0;
    Notify_create(nullptr, self, 0, &st);
    return st;
}

Notify_Handle Notify_create(NotifyDriverShm_Object* driver, uint16_t procId, uint16_t lineId, int* status) {
    KBX_ASSERT(procId < MultiProc_NUMPROCESSORS && lineId < Notify_NUMLINES, "A_invArgument",
               "Invalid argument supplied");
    KBX_ASSERT(g_handles[procId][lineId] == nullptr, "A_alreadyRegistered",
               "Notify instance for the processor/line already registered");
    *status = 0;
    // Zeroed memory makes every callback entry start out free. A failure of the object itself also
    // reports status 2, and each later failure releases what was allocated before it.
    auto* obj = static_cast<Notify_Object*>(Thalos_MemCalloc(nullptr, sizeof(Notify_Object), 0));
    if (!obj) {
        *status = 2;
        return nullptr;
    }
    obj->remoteProcId = procId;
    obj->lineId = lineId;
    obj->callbacks = static_cast<Notify_EventCallback*>(
        Thalos_MemCalloc(nullptr, Notify_MAXEVENTS * sizeof(Notify_EventCallback), 0));
    if (!obj->callbacks) {
        Thalos_MemFree(nullptr, obj, sizeof(*obj));
        *status = 2;
        return nullptr;
    }
    obj->eventList = static_cast<List_Object*>(Thalos_MemAlloc(nullptr, Notify_MAXEVENTS * sizeof(List_Object), 0));
    if (!obj->eventList) {
        Thalos_MemFree(nullptr, obj->callbacks, Notify_MAXEVENTS * sizeof(Notify_EventCallback));
        Thalos_MemFree(nullptr, obj, sizeof(*obj));
        *status = 1;
        return nullptr;
    }
    for (uint32_t i = 0; i < Notify_MAXEVENTS; ++i) List_construct(&obj->eventList[i]);
    obj->driverHandle = driver;
    // The driver gets the instance because its interrupt handler passes it to Notify_deliverEvent.
    // The table entry comes last, when lists and callbacks are ready for use.
    if (driver) NotifyDriverShm_setNotifyHandle(driver, obj);
    g_handles[procId][lineId] = obj;
    return obj;
}

void Notify_delete(Notify_Handle* handle) {
    if (!handle || !*handle) return;
    Notify_Object* obj = *handle;
    // Taken out of the table first, so that later lookups no longer find an instance whose memory
    // is being released.
    g_handles[obj->remoteProcId][obj->lineId] = nullptr;
    for (uint32_t i = 0; i < Notify_MAXEVENTS; ++i) {
        while (List_Elem* e = List_get(&obj->eventList[i])) Thalos_MemFree(nullptr, e, sizeof(Notify_EventListener));
    }
    Thalos_MemFree(nullptr, obj->eventList, Notify_MAXEVENTS * sizeof(List_Object));
    Thalos_MemFree(nullptr, obj->callbacks, Notify_MAXEVENTS * sizeof(Notify_EventCallback));
    Thalos_MemFree(nullptr, obj, sizeof(*obj));
    *handle = nullptr;
}

void Notify_deliverEvent(Notify_Handle obj, uint32_t eventNum, uint32_t payload) {
    KBX_ASSERT(eventNum < Notify_MAXEVENTS && obj->callbacks[eventNum].fnNotifyCbck, "A_internal",
               "An internal error has occurred");
    // The source reported to the callback is the instance's remote processor. No gate is taken on
    // this path.
    obj->callbacks[eventNum].fnNotifyCbck(obj->remoteProcId, obj->lineId, eventNum,
                                          obj->callbacks[eventNum].cbckArg, payload);
}

// Only the table is emptied: the instances' memory is not freed, and the module gate stays
// constructed.
void Notify_resetForTest_P(void) {
    for (auto& row : g_handles)
        for (auto& h : row) h = nullptr;
}

}  // extern "C"
