// "MSP.DRV_ISP": arbitration of the one ISP between its instances (owner
// and a queue of ten), configuration indexes 0-20, process kinds 0-9,
// queries 0-7 and the event relays.
#include <initializer_list>

#include <string.h>

#include "hw_access.h"
#include "isp_regs.h"
#include "thalos.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "isp_msp"
#include "vkmm_osal_trace.h"

#define ISP_ERR() ISP_TRACE_ERROR("isp_msp")

namespace {

// Ties one interrupt record to the instance that asked for it. cfg_register allocates both parts,
// and drop_node frees them together.
struct EventNode {
    ISS_IRQ_HandlerRecord* rec;
    EventNode* next;
};

// State of one instance, allocated in init and freed in deInit. Config and process calls are
// refused while ownsIsp is 0.
struct MSP_DRV_ISP_PRIVATE {
    uint8_t ownsIsp;
    // Set when a frame is started from memory and cleared by process kind 2, which then also
    // acknowledges the receiver.
    uint8_t memInputPending;
    EventNode* eventRegList;
    ISP_PIPE_STATE pipe;
};

// The ownership state shared by all instances. busy is 1 while some instance owns the ISP, and
// instances wait only during that time. The queue is a ring in which writeIdx equals readIdx +
// waiting, modulo the slot count; every change has to keep this relation.
struct MSP_DRV_ISP_SHARED {
    uint8_t busy;
    uint32_t instanceCount;
    // One key serves every masked section, so these must not nest: an inner Thalos_HwiDisable
    // would overwrite the key the outer section restores.
    uint32_t savedKey;
    uint32_t readIdx, writeIdx;
    uint32_t waiting;
    MSP_COMPONENT_TYPE* queue[MSP_DRV_ISP_QUEUE_SLOTS];
} g_shared;

// Translates the driver's event index to the hardware event number. Indexes 1 and 7 both lead to
// hardware event 9, so enabling or disabling one of them also acts on the other.
const uint8_t kHwEvent[MSP_DRV_ISP_EVENT_COUNT] = {15, 9, 12, 7, 0, 3, 8, 9};
// The request numbering runs against the register bits: index 0 is bit 4 and index 4 is bit 0.
const uint8_t kRequestBit[5] = {4, 3, 2, 1, 0};
constexpr uint32_t kMemInputIssEvent = 16;

MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }
MSP_DRV_ISP_PRIVATE* priv(MSP_HANDLE h) { return static_cast<MSP_DRV_ISP_PRIVATE*>(comp(h)->pCompPrivate); }

// p1 is a plain number carried in a pointer argument, not an address to follow. For
// MSP_CTRLCMD_EVENT, 0 tells the client that it now owns the ISP and 1 that it has been stopped.
void notify(MSP_COMPONENT_TYPE* h, MSP_EVENT_TYPE ev, uintptr_t p1) {
    if (h->MSP_callback) h->MSP_callback(h, h->pAppData, ev, reinterpret_cast<void*>(p1), nullptr);
}

// Takes `h` out of the wait queue, keeping the order of the others; true
// when it was there.
bool dequeue(MSP_COMPONENT_TYPE* h) {
    MSP_DRV_ISP_SHARED& s = g_shared;
    // The entries to keep are gathered first and written back from readIdx on, so the ring has no
    // gap. With ten slots, readIdx 8 and three waiters in slots 8, 9 and 0, removing the one in
    // slot 9 leaves slots 8 and 9 filled and writeIdx at 0.
    uint32_t kept = 0;
    bool found = false;
    MSP_COMPONENT_TYPE* left[MSP_DRV_ISP_QUEUE_SLOTS];
    for (uint32_t i = 0; i < s.waiting; ++i) {
        MSP_COMPONENT_TYPE* q = s.queue[(s.readIdx + i) % MSP_DRV_ISP_QUEUE_SLOTS];
        if (q == h) found = true;
        else left[kept++] = q;
    }
    // Nothing in the ring has been changed up to here, so a caller may try this for an instance
    // that is not waiting.
    if (!found) return false;
    for (uint32_t i = 0; i < kept; ++i) s.queue[(s.readIdx + i) % MSP_DRV_ISP_QUEUE_SLOTS] = left[i];
    s.waiting = kept;
    s.writeIdx = (s.readIdx + kept) % MSP_DRV_ISP_QUEUE_SLOTS;
    return true;
}

// The owner gives the ISP up: stopped callback, then the oldest waiter
// becomes owner. Under masked interrupts.
void pass_on(MSP_COMPONENT_TYPE* h, bool tellOwner) {
    MSP_DRV_ISP_SHARED& s = g_shared;
    // Cleared before any callback, so the old owner is already without the ISP when it hears of
    // the stop, and there are never two owners at once.
    priv(h)->ownsIsp = 0;
    if (tellOwner) notify(h, MSP_CTRLCMD_EVENT, 1);
    if (s.waiting) {
        MSP_COMPONENT_TYPE* next = s.queue[s.readIdx];
        s.readIdx = (s.readIdx + 1) % MSP_DRV_ISP_QUEUE_SLOTS;
        --s.waiting;
        // busy stays 1 during the handover. A start from another instance therefore joins the
        // queue and cannot overtake the next waiter.
        priv(next)->ownsIsp = 1;
        notify(next, MSP_CTRLCMD_EVENT, 0);
    } else {
        s.busy = 0;
    }
}

// Makes the caller the owner at once or puts it in the queue. Both return MSP_ERROR_NONE, so
// success does not yet mean ownership: the client has to wait for the control event with 0, which
// for a queued instance comes later from pass_on.
MSP_ERROR_TYPE start(MSP_COMPONENT_TYPE* h) {
    MSP_DRV_ISP_SHARED& s = g_shared;
    s.savedKey = Thalos_HwiDisable();
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (!s.busy) {
        s.busy = 1;
        priv(h)->ownsIsp = 1;
        // The callback runs inside this call with interrupts masked, so it reaches the client
        // before start returns and has to be short.
        notify(h, MSP_CTRLCMD_EVENT, 0);
    } else if (priv(h)->ownsIsp || s.waiting >= MSP_DRV_ISP_QUEUE_SLOTS) {
        st = MSP_ERROR_FAIL;
    } else {
        bool queued = false;
        for (uint32_t i = 0; i < s.waiting; ++i)
            if (s.queue[(s.readIdx + i) % MSP_DRV_ISP_QUEUE_SLOTS] == h) queued = true;
        if (queued) {
            st = MSP_ERROR_FAIL;   // one place in the queue for each instance
        } else {
            // There is room here, because a full queue was turned away above.
            s.queue[s.writeIdx] = h;
            s.writeIdx = (s.writeIdx + 1) % MSP_DRV_ISP_QUEUE_SLOTS;
            ++s.waiting;
        }
    }
    Thalos_HwiRestore(s.savedKey);
    // The error trace waits until interrupts are restored, which keeps the masked section short.
    if (st) ISP_ERR();
    return st;
}

// Ends ownership or cancels a waiting start, and the client gets the control event with 1 in both
// cases. An instance that neither owns nor waits gets MSP_ERROR_FAIL and no event.
MSP_ERROR_TYPE stop(MSP_COMPONENT_TYPE* h) {
    MSP_DRV_ISP_SHARED& s = g_shared;
    s.savedKey = Thalos_HwiDisable();
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (s.busy && priv(h)->ownsIsp) {
        pass_on(h, true);
    } else if (dequeue(h)) {
        // A waiting instance leaves the queue: its start is answered as
        // stopped, and nothing reaches it later.
        notify(h, MSP_CTRLCMD_EVENT, 1);
    } else {
        st = MSP_ERROR_FAIL;
    }
    Thalos_HwiRestore(s.savedKey);
    if (st) ISP_ERR();
    return st;
}

// Runs when a registered ISP event fires. a1 is the driver event index and a2 the instance, both
// stored in the record by cfg_register.
void relay_fn(uint32_t, void* a1, void* a2) { drv_isp_event_forward(0, a1, a2); }

void meminput_relay(uint32_t, void* a1, void* a2) {
    // The receiver is acknowledged before the client hears of the event, so a callback that starts
    // new work does so after the acknowledge.
    if (uintptr_t(a1) == MSP_DRV_ISP_EVENT_MEMINPUT) ISSRX_acknowledge(1);
    drv_isp_event_forward(0, a1, a2);
}

// Several registrations for one event are possible, each with its own record. Failed allocations
// are reported as MSP_ERROR_BAD_PARAMETER, just like a bad event or kind.
MSP_ERROR_TYPE cfg_register(MSP_COMPONENT_TYPE* h, const ISP_CFG_HANDLER* c) {
    if (c->event >= MSP_DRV_ISP_EVENT_COUNT || c->kind > 1) return MSP_ERROR_BAD_PARAMETER;
    MSP_DRV_ISP_PRIVATE* p = priv(h);
    auto* node = static_cast<EventNode*>(VKMM_OSAL_Malloc(sizeof(EventNode), 1, 4, 0, nullptr));
    auto* rec = node ? static_cast<ISS_IRQ_HandlerRecord*>(VKMM_OSAL_Malloc(sizeof(ISS_IRQ_HandlerRecord), 1, 4, 0, nullptr))
                     : nullptr;
    if (!node || !rec) {
        // The first allocation may have succeeded alone, so it is released before leaving.
        if (node) VKMM_OSAL_Free(node);
        return MSP_ERROR_BAD_PARAMETER;
    }
    *rec = ISS_IRQ_HandlerRecord{nullptr, c->kind, c->priority, relay_fn, reinterpret_cast<void*>(uintptr_t(c->event)), h};
    node->rec = rec;
    // New nodes go to the front, so cfg_unregister meets the latest registration of an event
    // first.
    node->next = p->eventRegList;
    p->eventRegList = node;
    if (ISP_IRQ_register(kHwEvent[c->event], rec)) {
        // Registration failed, so the node is taken off the front again before both blocks are
        // freed; otherwise the list would keep a dangling entry.
        p->eventRegList = node->next;
        VKMM_OSAL_Free(rec);
        VKMM_OSAL_Free(node);
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// Unlinks and frees one registration (disabled first); 2 when the event
// manager does not know it.
MSP_ERROR_TYPE drop_node(MSP_DRV_ISP_PRIVATE* p, EventNode** link) {
    EventNode* n = *link;
    // The hardware number is recovered from the index kept in arg1. The node leaves the list
    // before the removal can fail, so the loop in deInit gets shorter with each call and ends.
    uint32_t ev = kHwEvent[uintptr_t(n->rec->arg1)];
    *link = n->next;
    ISP_IRQ_disable(ev);
    if (ISP_IRQ_remove(ev, n->rec)) return MSP_ERROR_FAIL;
    VKMM_OSAL_Free(n->rec);
    VKMM_OSAL_Free(n);
    (void)p;
    return MSP_ERROR_NONE;
}

// Removes a single registration per call. An event registered twice needs two calls, and one with
// no registration left gives MSP_ERROR_BAD_PARAMETER.
MSP_ERROR_TYPE cfg_unregister(MSP_COMPONENT_TYPE* h, uint8_t event) {
    if (event >= MSP_DRV_ISP_EVENT_COUNT) return MSP_ERROR_BAD_PARAMETER;
    MSP_DRV_ISP_PRIVATE* p = priv(h);
    // Walking over the links instead of the nodes lets drop_node unhook the first node and a later
    // one in the same way.
    for (EventNode** link = &p->eventRegList; *link; link = &(*link)->next)
        if (uintptr_t((*link)->rec->arg1) == event) return drop_node(p, link);
    return MSP_ERROR_BAD_PARAMETER;
}

// Every non-zero driver result becomes MSP_ERROR_FAIL, so the client cannot tell the lower-level
// causes apart.
MSP_ERROR_TYPE fail_if(int32_t r) { return r ? MSP_ERROR_FAIL : MSP_ERROR_NONE; }

// The index decides what param points to, and nothing checks the type. MSP_DRV_ISP_config has
// already made sure that param is not null and that the caller owns the ISP.
MSP_ERROR_TYPE config_op(MSP_COMPONENT_TYPE* h, uint32_t index, void* param) {
    MSP_DRV_ISP_PRIVATE* p = priv(h);
    ISP_PIPE_STATE* pipe = &p->pipe;
    switch (index) {
        case 0: {
            auto* c = static_cast<const ISP_CFG_EVENT*>(param);
            if (c->event >= MSP_DRV_ISP_EVENT_COUNT) return MSP_ERROR_BAD_PARAMETER;
            // Only the value 1 enables; any other value disables.
            return fail_if(c->enable == 1 ? ISP_IRQ_enable(kHwEvent[c->event]) : ISP_IRQ_disable(kHwEvent[c->event]));
        }
        case 1: {
            auto* c = static_cast<const ISP_CFG_REQUEST_ENABLE*>(param);
            if (c->index > 4) return MSP_ERROR_BAD_PARAMETER;
            return fail_if(ISP5_setRequestEnable(kRequestBit[c->index], c->select == 1 ? 1 : 0));
        }
        case 2: return cfg_register(h, static_cast<const ISP_CFG_HANDLER*>(param));
        case 3: return cfg_unregister(h, *static_cast<const uint8_t*>(param));
        case 4: {
            uint8_t range = *static_cast<const uint8_t*>(param);
            if (range > 1) return MSP_ERROR_BAD_PARAMETER;
            return fail_if(RSZ_setOutputRange(range));
        }
        case 5: {
            auto* c = static_cast<const ISP_CFG_H3A*>(param);
            if (!c->settings) return MSP_ERROR_FAIL;
            return fail_if(H3A_config(pipe, c->settings, c->aewbBuffer, c->afBuffer));
        }
        case 6: return fail_if(IPIPE_setBoxcar(static_cast<const IPIPE_BOXCAR_SETTINGS*>(param)));
        case 7: return fail_if(IPIPE_setHistogram(static_cast<const IPIPE_HIST_SETTINGS*>(param)));
        case 8: return fail_if(IPIPE_setRowCol(static_cast<const IPIPE_ROWCOL_SETTINGS*>(param)));
        // Here param is the address of a pointer to the settings, not the settings themselves;
        // indexes 10 to 14 follow the same pattern.
        case 9: return fail_if(IPIPE_apply(pipe, *static_cast<ISP_SETTINGS* const*>(param)));
        case 10: {
            ISP_SETTINGS* s = *static_cast<ISP_SETTINGS* const*>(param);
            if (!s) return MSP_ERROR_FAIL;
            int32_t r = 0;
            // The IPIPE part goes first, and if it fails the ISIF bits stay in isifMask, still
            // waiting for a later call.
            if (s->ipipeMask) r = IPIPE_apply(pipe, s);
            if (r == 0 && s->isifMask) {
                // Starting from zero matters, because ISIF_takeSettings only adds bits to the
                // mask. Steps other than the four it can transfer thus stay off.
                ISIF_APPLY a{};
                ISIF_takeSettings(&a, s);
                r = ISIF_apply(&a);
            }
            return fail_if(r);
        }
        case 11:
        case 12:
        case 13:
        case 14: {
            ISP_PIPE_REQUEST* r = *static_cast<ISP_PIPE_REQUEST* const*>(param);
            if (!r) return MSP_ERROR_FAIL;
            if (index == 11) return fail_if(ISP_setupPipeline(pipe, r));
            if (index == 12) return fail_if(ISP_setupRaw(pipe, r));
            if (index == 13) return fail_if(ISP_setupRawRead(pipe, r));
            return fail_if(ISP_setupMemToMem(pipe, r));
        }
        case 15: {
            auto* c = static_cast<const ISP_CFG_ISIF_WORD*>(param);
            // These are the words at 0x70, 0x74 and 0x78 that ISIF_apply writes for mask bit 14. A
            // select above 2 is ignored and still reported as success.
            if (c->select <= 2) isp_field(ISIF_BASE + 0x70 + 4 * c->select, 15, 0, c->value);
            return MSP_ERROR_NONE;
        }
        case 16:
            // Switches the shading enable alone, the same bit that ISIF_shadingPrefetch sets after
            // loading the registers.
            isp_bit(ISIF_BASE + 0xE8, 0, *static_cast<const uint8_t*>(param));
            return MSP_ERROR_NONE;
        case 17: {
            auto* c = static_cast<const ISP_CFG_SHADING*>(param);
            if (!c->settings || !c->settings->shading) return MSP_ERROR_FAIL;
            ISP_shadingConfig(pipe, c->settings, c->scratch, c->apply);
            return MSP_ERROR_NONE;
        }
        case 18:
        case 19:
        case 20: {
            // The first byte of param is read as the event for all three indexes. Index 20 later
            // reads the same memory as ISP_CFG_EVENT, so the event has to be the first byte there
            // too.
            uint8_t ev = *static_cast<const uint8_t*>(param);
            if (ev != MSP_DRV_ISP_EVENT_MEMINPUT) return MSP_ERROR_BAD_PARAMETER;
            // This handler is registered with the ISS interrupt manager directly and has no node
            // in eventRegList, so index 19 is the one that takes it out again, not index 3.
            if (index == 18) {
                (void)ISS_IRQ_registerHandler(kMemInputIssEvent, meminput_relay, reinterpret_cast<void*>(uintptr_t(ev)), h);
                return MSP_ERROR_NONE;
            }
            if (index == 19) {
                (void)ISS_IRQ_disableEvent(kMemInputIssEvent);
                (void)ISS_IRQ_removeHandler(kMemInputIssEvent);
                return MSP_ERROR_NONE;
            }
            uint8_t select = static_cast<const ISP_CFG_EVENT*>(param)->enable;
            return fail_if(select == 1 ? ISS_IRQ_enableEvent(kMemInputIssEvent) : ISS_IRQ_disableEvent(kMemInputIssEvent));
        }
        default: return MSP_ERROR_BAD_PARAMETER;
    }
}

}  // namespace

extern "C" {

const ISP_IPIPEIF_ENABLE_VALUE ISP_DRV_IfTable1 = {0, 0};
const ISP_IPIPEIF_ENABLE_VALUE ISP_DRV_IfTable2 = {0, 0};
const uint8_t ISP_DRV_IfTable3[4] = {0, 0, 0, 0};

// Last stop of both relays. The client sees the driver's own event index, not the hardware number,
// and a null instance is ignored.
void drv_isp_event_forward(uint32_t, void* driverEvent, void* clientHandle) {
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(clientHandle);
    if (h) notify(h, MSP_DATA_EVENT, uintptr_t(driverEvent));
}

// Commands 0 and 4 drive the arbitration. Commands 1, 2, 3 and 5 are accepted without doing
// anything, so a client that sends them gets no error and no event.
MSP_ERROR_TYPE MSP_DRV_ISP_control(MSP_HANDLE hMSP, uint32_t cmd, void*) {
    if (!hMSP || !priv(hMSP)) return MSP_ERROR_NULL_POINTER;
    switch (cmd) {
        case 0: return start(comp(hMSP));
        case 4: return stop(comp(hMSP));
        case 1:
        case 2:
        case 3:
        case 5: return MSP_ERROR_NONE;
        default: return MSP_ERROR_NOT_SUPPORTED;
    }
}

// Ownership is tested before the index, so an instance still waiting in the queue gets
// MSP_ERROR_FAIL even for an index that does not exist.
MSP_ERROR_TYPE MSP_DRV_ISP_config(MSP_HANDLE hMSP, uint32_t index, void* param) {
    if (!hMSP || !param || !priv(hMSP)) return MSP_ERROR_NULL_POINTER;
    if (!priv(hMSP)->ownsIsp) {
        ISP_ERR();
        return MSP_ERROR_FAIL;
    }
    if (index >= MSP_DRV_ISP_CONFIG_COUNT) {
        ISP_ERR();
        return MSP_ERROR_BAD_PARAMETER;
    }
    MSP_ERROR_TYPE st = config_op(comp(hMSP), index, param);
    if (st) ISP_ERR();
    return st;
}

MSP_ERROR_TYPE MSP_DRV_ISP_process(MSP_HANDLE hMSP, void* pArg, uint32_t) {
    if (!hMSP || !pArg || !priv(hMSP)) return MSP_ERROR_NULL_POINTER;
    MSP_DRV_ISP_PRIVATE* p = priv(hMSP);
    auto* rq = static_cast<const ISP_PROCESS_REQUEST*>(pArg);
    if (!p->ownsIsp) {
        ISP_ERR();
        return MSP_ERROR_FAIL;
    }
    if (rq->kind >= MSP_DRV_ISP_PROCESS_COUNT) {
        ISP_ERR();
        return MSP_ERROR_NOT_SUPPORTED;
    }
    // Kinds 3 to 8 need an argument. Kinds 0, 1, 2 and 9 are let through without one.
    if ((rq->kind == 3 || rq->kind == 4 || rq->kind == 6 || rq->kind == 5 || rq->kind == 7 || rq->kind == 8) &&
        !rq->arg) {
        ISP_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    int32_t r = 0;
    switch (rq->kind) {
        case 0: r = H3A_enableAewb(1); break;
        case 1: r = H3A_disableBoth(); break;
        case 2:
            // A start from memory leaves an acknowledge owed to the receiver. It is given once,
            // and the flag is cleared so that a second call of this kind does not repeat it.
            if (p->memInputPending) {
                p->memInputPending = 0;
                ISSRX_acknowledge(1);
            }
            (void)ISP_process(&p->pipe, 2, nullptr);
            return MSP_ERROR_NONE;
        case 3:
            // Noted before the frame is started, so the flag is already in place once the hardware
            // runs. A frame from the interface leaves it unchanged.
            if (!static_cast<const ISP_FRAME_REQUEST*>(rq->arg)->interfaceInput) p->memInputPending = 1;
            r = ISP_process(&p->pipe, 3, rq->arg);
            break;
        case 5:
        case 8:
            (void)ISP_process(&p->pipe, rq->kind, rq->arg);
            return MSP_ERROR_NONE;
        case 7:
        case 9:
            // Only a frame that never ended is reported.
            r = ISP_process(&p->pipe, rq->kind, rq->arg) == 2 ? 2 : 0;
            break;
        // Kinds 4 and 6 end up here, and any non-zero result from them is an error.
        default: r = ISP_process(&p->pipe, rq->kind, rq->arg); break;
    }
    if (r) {
        ISP_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// Needs no ownership, so a queued instance can already check its ratios or ask for buffer sizes.
MSP_ERROR_TYPE MSP_DRV_ISP_query(MSP_HANDLE hMSP, uint32_t index, void* param) {
    if (!hMSP || !param || !priv(hMSP)) return MSP_ERROR_NULL_POINTER;
    if (index >= MSP_DRV_ISP_QUERY_COUNT) {
        ISP_ERR();
        return 257u;
    }
    switch (index) {
        case 0: {
            auto* w = static_cast<uint32_t*>(param);
            w[0] = ISP_ROWSUM_MEM;
            w[1] = ISP_COLSUM_MEM;
            return MSP_ERROR_NONE;
        }
        case 1:
        case 3: {
            auto* q = static_cast<ISP_QRY_ROWCOL*>(param);
            if (!q->settings) return MSP_ERROR_NULL_POINTER;
            // The factor 2 makes this a size in bytes with two bytes for each sum: 4 vectors of
            // 480 need 3840 bytes.
            uint32_t rows = uint32_t(q->settings->row.vectorCount) * q->settings->row.vCount * 2u;
            uint32_t cols = uint32_t(q->settings->column.vectorCount) * q->settings->column.hCount * 2u;
            // The two fields change their role with the index. Index 1 returns the byte sizes in
            // them, while index 3 expects the destination addresses there, so a client has to
            // replace the sizes between the two calls.
            if (index == 1) {
                q->rows = rows;
                q->columns = cols;
                return MSP_ERROR_NONE;
            }
            if (!q->rows || !q->columns) {
                ISP_ERR();
                return MSP_ERROR_FAIL;
            }
            // Reads the sum memory in whole 32-bit words and cuts the last one to what is left: n
            // = 10 copies 4, 4 and 2 bytes, so nothing is written past the end of the destination.
            auto copy = [](uint32_t dst, uint32_t src, uint32_t n) {
                auto* d = reinterpret_cast<uint8_t*>(uintptr_t(dst));
                for (uint32_t i = 0; i < n; i += 4) {
                    uint32_t w = hw_read32(src + i);
                    memcpy(d + i, &w, n - i < 4 ? n - i : 4);
                }
            };
            copy(q->rows, ISP_ROWSUM_MEM, rows);
            copy(q->columns, ISP_COLSUM_MEM, cols);
            return MSP_ERROR_NONE;
        }
        case 2: {
            auto* q = static_cast<ISP_QRY_HIST*>(param);
            if (!q->destination) return MSP_ERROR_NULL_POINTER;
            q->bins = IPIPE_readHistogram(reinterpret_cast<uint8_t*>(uintptr_t(q->destination)), q->region, q->bank);
            return MSP_ERROR_NONE;
        }
        case 4:
            *static_cast<uint8_t*>(param) = H3A_stateBits();
            return MSP_ERROR_NONE;
        case 5:
            if (iss_comp_ratio_check(static_cast<ISP_RATIO_REQUEST*>(param))) {
                ISP_ERR();
                return MSP_ERROR_BAD_PARAMETER;
            }
            return MSP_ERROR_NONE;
        case 6:
            // Compares one width with the limit and leaves the other fields of the request
            // unchecked; index 5 does the full ratio check.
            if (static_cast<const ISP_RATIO_REQUEST*>(param)->refH > MSP_DRV_ISP_MAX_WIDTH) {
                ISP_ERR();
                return MSP_ERROR_BAD_PARAMETER;
            }
            return MSP_ERROR_NONE;
        // The range check above leaves only the last query for this branch.
        default:
            if (iss_comp_divider_query(static_cast<ISP_PIPE_REQUEST*>(param))) {
                ISP_ERR();
                return MSP_ERROR_BAD_PARAMETER;
            }
            return MSP_ERROR_NONE;
    }
}

MSP_ERROR_TYPE MSP_DRV_ISP_deInit(MSP_HANDLE hMSP) {
    if (!hMSP) return MSP_ERROR_NULL_POINTER;
    MSP_COMPONENT_TYPE* h = comp(hMSP);
    MSP_DRV_ISP_PRIVATE* p = priv(h);
    if (!p) return MSP_ERROR_NULL_POINTER;
    // An owner passes the ISP on and a waiter leaves the queue, so that no
    // callback reaches a freed instance; its event relays go with it.
    MSP_DRV_ISP_SHARED& s = g_shared;
    // Masked so that no other start or stop sees the queue half changed, and so that this instance
    // is not made owner while it is being removed.
    s.savedKey = Thalos_HwiDisable();
    // tellOwner is false because a client that is closing gets no stopped event, though the next
    // waiter is still told that it owns the ISP.
    if (p->ownsIsp) pass_on(h, false);
    else dequeue(h);
    Thalos_HwiRestore(s.savedKey);
    while (p->eventRegList) (void)drop_node(p, &p->eventRegList);
    // Freed only after the relays are gone, since eventRegList lives in this block. The null
    // pointer set next makes later calls on the handle return MSP_ERROR_NULL_POINTER.
    VKMM_OSAL_Free(p);
    h->pCompPrivate = nullptr;
    if (s.instanceCount) --s.instanceCount;
    return MSP_ERROR_NONE;
}

// Forgets the owner, the queue and the instance count at once, without callbacks and without
// touching ownsIsp in instances that still exist.
void MSP_DRV_ISP_resetForTest_P(void) { g_shared = MSP_DRV_ISP_SHARED{}; }

// Creates the private state and fills in the method table. The ISP is not claimed here; that takes
// control command 0.
MSP_ERROR_TYPE MSP_DRV_ISP_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* p = static_cast<MSP_DRV_ISP_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(MSP_DRV_ISP_PRIVATE), 1, 4, 0, nullptr));
    if (!p) return MSP_ERROR_NO_MEMORY;
    // Clearing the block gives the start state the other methods rely on: not owner, no
    // acknowledge owed and an empty event list.
    memset(p, 0, sizeof *p);
    p->pipe.companion.valid = 0;
    h->pCompPrivate = p;
    h->open = MSP_doNothingOpen;
    h->control = MSP_DRV_ISP_control;
    h->process = MSP_DRV_ISP_process;
    h->config = MSP_DRV_ISP_config;
    h->query = MSP_DRV_ISP_query;
    h->close = MSP_doNothingHandle;
    h->deInit = MSP_DRV_ISP_deInit;
    MSP_DRV_ISP_SHARED& s = g_shared;
    // The first instance after all others have gone starts with a free ISP and an empty queue.
    // Later ones must not reset this, since an owner and waiters may exist.
    if (s.instanceCount == 0) {
        s.busy = 0;
        s.readIdx = s.writeIdx = s.waiting = 0;
    }
    ++s.instanceCount;
    return MSP_ERROR_NONE;
}

}  // extern "C"
