// "MSP.NEW_CSI": one CSI-2 receiver. Its config is the receiver's whole
// programming interface: event handlers per receiver event, events and
// contexts on and off, buffer addresses and line numbers, the complex I/O
// and the contexts from the camera's receiver configuration.
#define VKMM_OSAL_TRACE_FILE "new_csi_MSP"
#include "camera_msp.h"
#include "hw_access.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// FAIL traces and then returns from the enclosing function, so whatever that function has
// allocated must be freed before it is used. The do/while makes it one statement, which lets it
// stand after an unbraced if.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// Events of a context's interrupt status.
constexpr uint32_t kEvFrameStart = 0, kEvFrameEnd = 1, kEvLine = 7;
// An interrupt line of the receiver itself, not an event of one context: it goes to
// iss_irq_register_handler and CSI2_RX_SetIrqEnableBit, without a context number.
constexpr uint32_t kFifoLine = 8;
// Instance value after close. It is neither 0 nor 1, so rx_base answers 0 for it, and csi_open
// recognises it when the module number selects no receiver.
constexpr uint8_t kClosed = 0xD0;

// Receiver components in being (init to deInit).
uint32_t g_components;

// Templates, copied into each component at init. The receiver configuration points at those
// copies, and the lane bytes are changed there, so one component's set-up does not alter the
// other's.
const uint8_t kControlPong[11] = {0x06, 0x07, 0x04, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t kControlNoPong[11] = {0x02, 0x04, 0x04, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};
const uint8_t kPhy[10] = {0x00, 0x00, 0xFF, 0x1F, 0x00, 0x00, 0xFF, 0x1F, 0x00, 0x00};
const uint8_t kLanes[13] = {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01};
const CSI2_RX_CONTEXT_RECORD kContext0 = {{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 0x2B, 0, 200, 0};
const CSI2_RX_CONTEXT_RECORD kContext1 = {{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 0x12, 0, 200, 0};

NEW_CSI_PRIVATE* priv(MSP_HANDLE h) {
    return h ? static_cast<NEW_CSI_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

uint32_t rx_base(const NEW_CSI_PRIVATE* p) { return p->instance < 2 ? CSI2_RX_state.base[p->instance] : 0; }

// Lanes 1-4 at positions 2, 3, 4, 5 as far as the count goes (bytes 11,
// 10, 9 and 8 of a lane record).
void set_lanes(uint8_t* rec, uint32_t count) {
    // A count of 2 gives rec[11] = 2, rec[10] = 3, rec[9] = 0 and rec[8] = 0. Lanes beyond the
    // count are cleared, so a smaller count can follow a larger one on the same record. Counts
    // above 4 act like 4.
    for (uint32_t lane = 1; lane <= 4; ++lane) rec[12 - lane] = uint8_t(count >= lane ? lane + 1 : 0);
}

// A pending event's bit cleared, its enable bit set, and the context's
// line in the receiver interrupt enable.
uint32_t enable_event(NEW_CSI_PRIVATE* p, const void* param, uint32_t event) {
    if (!param) return MSP_ERROR_FAIL;
    const uint32_t ctx = *static_cast<const uint32_t*>(param);
    return CSI2_IRQ_EnableEvent(p->instance, ctx, event) == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
uint32_t disable_event(NEW_CSI_PRIVATE* p, const void* param, uint32_t event) {
    if (!param) return MSP_ERROR_FAIL;
    return CSI2_IRQ_DisableEvent(p->instance, *static_cast<const uint32_t*>(param), event) == 0 ? MSP_ERROR_NONE
                                                                                                 : MSP_ERROR_FAIL;
}

// Codes are the config indexes that make the registration: 0 is the line event, 4 frame end, and
// 23 takes the default, frame start. Code 18 belongs to kFifoLine, and callers test for it before
// coming here.
uint32_t event_of(uint8_t code) { return code == 0 ? kEvLine : code == 4 ? kEvFrameEnd : kEvFrameStart; }

// The request is copied into a list node, so the caller's structure need not outlive the call. The
// node joins the list only after the hook has succeeded; every earlier failure frees what was
// allocated and leaves the list as it was.
uint32_t register_event(NEW_CSI_PRIVATE* p, const void* param, uint8_t code) {
    const auto* req = static_cast<const CSI_EVENT_REQUEST*>(param);
    if (!req) return MSP_ERROR_FAIL;
    auto* n = static_cast<CSI_EVENT_NODE*>(VKMM_OSAL_Malloc(sizeof(CSI_EVENT_NODE), 0, 0, 0, nullptr));
    if (!n) return MSP_ERROR_FAIL;
    VKMM_OSAL_Memset(n, 0, sizeof *n);
    n->req = *req;
    n->code = code;
    // Code 18 hooks the caller's callback straight onto the interrupt line. The other codes hook
    // CSI2_IRQ_CallRequest with this node as its argument, so the node must stay allocated for as
    // long as the handler is registered.
    if (code == 18) {
        if (iss_irq_register_handler(p->instance, kFifoLine, req->callback, req->arg, req->client) != 0) {
            VKMM_OSAL_Free(n);
            return MSP_ERROR_FAIL;
        }
    } else {
        auto* node = static_cast<ISS_IRQ_HandlerRecord*>(VKMM_OSAL_Malloc(sizeof(ISS_IRQ_HandlerRecord), 0, 0, 0, nullptr));
        if (!node) {
            VKMM_OSAL_Free(n);
            return MSP_ERROR_FAIL;
        }
        *node = ISS_IRQ_HandlerRecord{nullptr, 1, 3, CSI2_IRQ_CallRequest, reinterpret_cast<void*>(uintptr_t(1)), n};
        // Only the line event uses req->value. The line number is set for context 0 before the
        // handler is hooked, so the handler does not start out with an older line number.
        if (code == 0) CSI2_RX_SetLineNumber(p->instance, 0, req->value);
        if (CSI2_IRQ_RegisterHandler(p->instance, 0, event_of(code), node) != 0) {
            VKMM_OSAL_Free(node);
            VKMM_OSAL_Free(n);
            return MSP_ERROR_FAIL;
        }
        // The copy's reserved member keeps the handler record, replacing whatever the caller had
        // there. unregister_event and csi_deinit find the record through it to unhook and free it.
        n->req.reserved = node;
    }
    // New nodes go in front, so of two registrations with the same code the later one is found and
    // removed first.
    n->next = p->list;
    p->list = n;
    return MSP_ERROR_NONE;
}

// Removes the registration of `code`: with an empty list a warning and 0;
// a code without a node in a list of others 2, with every registration
// left as it was.
uint32_t unregister_event(NEW_CSI_PRIVATE* p, uint8_t code) {
    if (!p->list) {
        VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\n CSI2 IRQ Already unregistered  !.\n");
        return MSP_ERROR_NONE;
    }
    // `at` points at the link that leads to a node, not at the node, so the head of the list and a
    // later node are taken out by the same assignment.
    CSI_EVENT_NODE** at = &p->list;
    while (*at && (*at)->code != code) at = &(*at)->next;
    if (!*at) return MSP_ERROR_FAIL;
    CSI_EVENT_NODE* n = *at;
    *at = n->next;
    uint32_t st = MSP_ERROR_NONE;
    // Only registrations other than 18 own a handler record. Config 19 removes code 18 itself,
    // because that one has an interrupt line to switch off and unhook instead.
    if (code != 18) {
        auto* node = static_cast<ISS_IRQ_HandlerRecord*>(n->req.reserved);
        st = CSI2_IRQ_UnregisterHandler(p->instance, 0, event_of(code), node) == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
        VKMM_OSAL_Free(node);
    }
    n->req.callback = nullptr;
    VKMM_OSAL_Free(n);
    return st;
}

// Fills in p->rx, which program_windows later passes to CSI2_RX_ApplyConfig, so config 13 has to
// come before config 14. Apart from the buffer addresses at the end, nothing is sent to the
// receiver here. The pointers stored in p->rx lead into the component's private data and hold as
// long as it does.
uint32_t context_setup(NEW_CSI_PRIVATE* p, const CSI_RX_CONFIG* cfg) {
    if (!cfg) return MSP_ERROR_FAIL;
    const uint32_t s = cfg->selectedStream;
    // Contexts 0 and 1 have templates; no other context can be set up.
    if (s > 1) return MSP_ERROR_FAIL;
    const CSI_RX_STREAM& st = cfg->streams[s];
    CSI2_RX_CONFIGURATION& rx = p->rx;
    rx.mode = 1;
    rx.enable = 0;
    // The bit is added to those of earlier calls: setting up stream 0 and then stream 1 gives a
    // mask of 3, and both contexts stay in the configuration.
    rx.contextMask = uint8_t(rx.contextMask | (1u << s));
    // Starting from the template discards what an earlier set-up left in this context's record.
    // Byte 8 is 0 in both templates and is set afterwards.
    p->contexts[s] = s == 0 ? kContext0 : kContext1;
    p->contexts[s].b[8] = 1;
    rx.contexts[s] = &p->contexts[s];
    // A stream with a second buffer takes the pong fields. The choice is one for the whole
    // receiver, so the stream set up last decides it.
    rx.controlFields = st.pong ? p->controlPong : p->controlNoPong;
    rx.irqMask = 0x7F00;
    rx.phyTiming = p->phy;
    rx.timing[0] = rx.timing[1] = 0;
    // Both complex I/O pointers go back to the component's own lane record here. Config 22
    // replaces one of them, so it has to follow config 13, and to come before config 14, which
    // hands p->rx on.
    set_lanes(p->lanes, cfg->dataLanes);
    rx.complexIo1 = rx.complexIo2 = p->lanes;
    p->word170 = NEW_CSI_Word170(cfg->clockMHz);
    rx.word170 = &p->word170;
    // Without a ping address neither buffer is touched; config 9 can then supply each address by
    // itself.
    if (st.ping) {
        CSI2_RX_SetBuffer(p->instance, s, 0, st.ping, st.lineOffset);
        CSI2_RX_SetBuffer(p->instance, s, 1, st.pong, st.lineOffset);
    }
    return MSP_ERROR_NONE;
}

// Field modes 0 to 4 become 0, 5, 1, 2 and 3; a mode of 5 or more is treated like mode 0.
uint8_t format_code(uint8_t field) {
    static const uint8_t k[5] = {0, 5, 1, 2, 3};
    return field < 5 ? k[field] : 0;
}

// Expects an array of CAMERA_STREAMS windows, indexed by context number, and skips entries that
// are not enabled. Config 16, by contrast, takes a single window and always uses context 0.
uint32_t program_windows(NEW_CSI_PRIVATE* p, const CSI_RX_WINDOW* w) {
    if (!w) return MSP_ERROR_FAIL;
    const uint32_t applied = CSI2_RX_ApplyConfig(p->instance, &p->rx);
    for (uint32_t n = 0; n < CAMERA_STREAMS; ++n) {
        if (!w[n].enable) continue;
        CSI2_RX_WINDOW_RECORD r{format_code(w[n].fieldMode), w[n].width, w[n].startColumn, w[n].height, w[n].startLine};
        CSI2_RX_SetContextWindow(p->instance, n, &r);
    }
    // A refused set-up is a failure, although the windows are programmed.
    return applied == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// The parameter is a single byte holding the lane count, unlike the 32-bit words of most other
// configs. Entry 6 of the descriptor supplies the lane record to start from.
uint32_t lane_config(NEW_CSI_PRIVATE* p, const void* param) {
    if (!param) return MSP_ERROR_FAIL;
    const CAMERA_SUBDEVICE_ENTRY* e = p->desc ? &p->desc->entries[6] : nullptr;
    // A receiver without a complex-I/O entry keeps its lanes.
    if (!e || !e->node || !e->node->openParam) return MSP_ERROR_NONE;
    const auto* cio = static_cast<const CSI_COMPLEXIO_PARAMS*>(e->node->openParam);
    // Bit 0 of the flags and a lane record are both needed; lacking either, the lanes stay as they
    // are and the call succeeds.
    if (!(cio->flags & 1u) || !cio->lanes) return MSP_ERROR_NONE;
    // The count is written into a private copy, so the record belonging to the descriptor entry
    // keeps its own lane positions.
    VKMM_OSAL_Memcpy(p->laneCopy, cio->lanes, sizeof p->laneCopy);
    set_lanes(p->laneCopy, *static_cast<const uint8_t*>(param));
    if (p->instance == 0) p->rx.complexIo1 = p->laneCopy;
    else p->rx.complexIo2 = p->laneCopy;
    return MSP_ERROR_NONE;
}

// Cases that assign st report their result. The others answer success even when they did nothing,
// for example config 10 with context 8 or a null pointer, so a caller cannot learn from the return
// value whether those took effect.
MSP_ERROR_TYPE csi_config(MSP_HANDLE h, uint32_t index, void* param) {
    NEW_CSI_PRIVATE* p = priv(h);
    if (!p || index > 26) FAIL();
    uint32_t st = MSP_ERROR_NONE;
    const uint32_t* word = static_cast<const uint32_t*>(param);
    switch (index) {
    case 0: st = register_event(p, param, 0); break;
    case 1: st = unregister_event(p, 0); break;
    case 2: enable_event(p, param, kEvLine); break;
    case 3: disable_event(p, param, kEvLine); break;
    case 4: st = register_event(p, param, 4); break;
    case 5: st = unregister_event(p, 4); break;
    case 6: enable_event(p, param, kEvFrameEnd); break;
    case 7: disable_event(p, param, kEvFrameEnd); break;
    case 8:
    case 25: enable_event(p, param, kEvFrameStart); break;
    case 9: {
        const auto* b = static_cast<const CSI_BUFFER_PARAM*>(param);
        // Selector 0 or 1 picks the buffer of the context. An address of 0 is accepted and leaves
        // the present buffer address in place.
        if (!b || b->selector > 1) st = MSP_ERROR_FAIL;
        else if (b->address && CSI2_RX_SetBufferAddress(p->instance, b->context, b->selector, b->address) != 0)
            st = MSP_ERROR_FAIL;
        break;
    }
    case 10:
    case 11:
        // Index 10 enables and index 11 disables; contexts run from 0 to 7, and a larger number is
        // ignored.
        if (word && *word < 8) CSI2_RX_SetContextEnable(p->instance, *word, index == 10);
        break;
    case 12: csi2rx_reset(p->instance, 0); break;
    case 13: st = context_setup(p, static_cast<const CSI_RX_CONFIG*>(param)); break;
    case 14: st = program_windows(p, static_cast<const CSI_RX_WINDOW*>(param)); break;
    case 15: csi2rx_init_receivers(); break;
    case 16: {
        const auto* w = static_cast<const CSI_RX_WINDOW*>(param);
        // Changes the window of context 0 without applying the receiver configuration again, and
        // without looking at the window's enable member.
        if (w) {
            CSI2_RX_WINDOW_RECORD r{format_code(w->fieldMode), w->width, w->startColumn, w->height, w->startLine};
            CSI2_RX_SetContextWindow(p->instance, 0, &r);
        }
        break;
    }
    case 17:
        if (word) CSI2_RX_SetLineNumber(p->instance, 0, *word);
        break;
    case 18: st = register_event(p, param, 18); break;
    case 19: {
        CSI_EVENT_NODE** at = &p->list;
        while (*at && (*at)->code != 18) at = &(*at)->next;
        if (*at) {
            CSI_EVENT_NODE* n = *at;
            *at = n->next;
            // The line is unhooked with it, so that the next stream's
            // registration (config 18) finds it free.
            CSI2_RX_SetIrqEnableBit(p->instance, kFifoLine, 0);
            // The line is switched off before its handler goes. The callback identifies the
            // handler to remove, so the node that holds it is freed only afterwards.
            iss_irq_unregister_handler(p->instance, kFifoLine, n->req.callback);
            VKMM_OSAL_Free(n);
        }
        break;
    }
    case 20: st = CSI2_RX_SetIrqEnableBit(p->instance, kFifoLine, 1) == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL; break;
    case 21: st = CSI2_RX_SetIrqEnableBit(p->instance, kFifoLine, 0) == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL; break;
    case 22: st = lane_config(p, param); break;
    case 23: st = register_event(p, param, 23); break;
    case 24: st = unregister_event(p, 23); break;
    case 26: disable_event(p, param, kEvFrameStart); break;
    }
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// The module number selects the receiver. For any other module the instance stays as it was, which
// is 0 after init, and a component closed before goes back to receiver 0.
MSP_ERROR_TYPE csi_open(MSP_HANDLE h, void* param) {
    NEW_CSI_PRIVATE* p = priv(h);
    auto* d = static_cast<CAMERA_SUBDEVICE_DESC*>(param);
    if (!p || !d) FAIL();
    p->desc = d;
    if (d->moduleNumber == CAMERA_ROW_CSI2A) p->instance = 0;
    else if (d->moduleNumber == CAMERA_ROW_CSI2B) p->instance = 1;
    else if (p->instance == kClosed) p->instance = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE csi_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    NEW_CSI_PRIVATE* p = priv(h);
    if (!p) FAIL();
    switch (cmd) {
    case 0: {
        // The context number is 16 bits wide here, while the configs read 32 bits. Without a
        // parameter context 0 is meant.
        const uint32_t ctx = param ? *static_cast<const uint16_t*>(param) : 0;
        CSI2_RX_SetContextEnable(p->instance, ctx, 1);
        const uint32_t b = rx_base(p);
        // Start is called only while bit 0 of this register is clear, so enabling a second context
        // on a receiver that already has it set does not start it again.
        if (b && !(hw_read32(b + 0x40) & 1u)) CSI2_RX_Start(p->instance);
        return MSP_ERROR_NONE;
    }
    case 1: case 2: case 3: return MSP_ERROR_NONE;
    // Stops the receiver as a whole; config 11 is the way to switch off one context and leave the
    // other running.
    case 4: CSI2_RX_Stop(p->instance); return MSP_ERROR_NONE;
    case 5: {
        const auto* r = static_cast<const CSI_SYNC_REQUEST*>(param);
        // Synchronising the stereo pair is accepted only on receiver 0, since the request itself
        // names the sensors and one receiver has to stand for the pair.
        if (p->instance != 0 || !r) FAIL();
        if (CSI2RX_SyncStereoSensors(r->owner, r->sensorIndex, r->adjust, r->tolerance) != MSP_ERROR_NONE) FAIL();
        return MSP_ERROR_NONE;
    }
    default: FAIL();
    }
}

MSP_ERROR_TYPE csi_query(MSP_HANDLE h, uint32_t index, void* answer) {
    NEW_CSI_PRIVATE* p = priv(h);
    auto* q = static_cast<CSI_PONG_QUERY*>(answer);
    if (!p || index != 0 || !q) FAIL();
    // The caller puts the context number into the structure before the call; the answer comes back
    // in the same structure as 1 or 0.
    q->result = CSI2_RX_IsPong(p->instance, q->context) ? 1u : 0u;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE csi_close(MSP_HANDLE h) {
    NEW_CSI_PRIVATE* p = priv(h);
    if (!p) FAIL();
    CSI2_RX_Stop(p->instance);
    p->instance = kClosed;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE csi_deinit(MSP_HANDLE h) {
    NEW_CSI_PRIVATE* p = priv(h);
    if (!p) FAIL();
    // The receivers' register state, clocks and pads are shared by every
    // receiver component (a stereo pair has two): the last one to go takes
    // them down; before that, the other receiver must still be reachable
    // (its stream stopped, its registers programmed).
    if (g_components > 0 && --g_components == 0) {
        if (CSI2_RX_state.inUse && *CSI2_RX_state.inUse == 1) CSI2_RX_ReleaseState();
        ISS_setModuleClock(2, 0);
        ISS_setModuleClock(3, 0);
        hw_write32(CSI_CONTROL_MODULE_CSI, CSI_CONTROL_MODULE_OFF);
    }
    // Registrations the camera left: their nodes go with the provider.
    while (p->list) {
        CSI_EVENT_NODE* n = p->list;
        p->list = n->next;
        // Nodes of code 18 have no handler record, so there is nothing of that kind to unhook or
        // free for them.
        if (n->code != 18 && n->req.reserved) {
            CSI2_IRQ_UnregisterHandler(p->instance < 2 ? p->instance : 0, 0, event_of(n->code),
                                       static_cast<ISS_IRQ_HandlerRecord*>(n->req.reserved));
            VKMM_OSAL_Free(n->req.reserved);
        }
        VKMM_OSAL_Free(n);
    }
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// Packs two rounded bytes: 0.09 * c plus 3 in the low one, 0.0125 * c minus 1 in the high one.
// Adding 500000 before the division rounds to nearest. For c = 200 the low byte is 18 + 3 = 0x15
// and the high byte is 3 - 1 = 2 (2.5 rounds up), together 0x0215. The first product fits 32 bits
// up to c = 47716.
uint32_t NEW_CSI_Word170(uint32_t c) {
    const uint32_t lo = ((90000u * c + 500000u) / 1000000u + 3u) & 0xFFu;
    const uint32_t hi = ((12500u * c + 500000u) / 1000000u - 1u) & 0xFFu;
    return (hi << 8) | lo;
}

MSP_ERROR_TYPE MSP_NEW_CSI_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<NEW_CSI_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(NEW_CSI_PRIVATE), 0, 0, 0, nullptr));
    if (!p) FAIL();
    VKMM_OSAL_Memset(p, 0, sizeof *p);
    VKMM_OSAL_Memcpy(p->controlPong, kControlPong, sizeof kControlPong);
    VKMM_OSAL_Memcpy(p->controlNoPong, kControlNoPong, sizeof kControlNoPong);
    VKMM_OSAL_Memcpy(p->phy, kPhy, sizeof kPhy);
    VKMM_OSAL_Memcpy(p->lanes, kLanes, sizeof kLanes);
    h->pCompPrivate = p;
    // Counted only once the allocation has succeeded, so each count is matched by one csi_deinit,
    // which takes the shared receivers down at zero.
    ++g_components;
    // The defaults go in first; the assignments below then replace the operations this component
    // has. In the other order they would be overwritten.
    MSP_setDoNothingOps(h);
    h->open = csi_open;
    h->control = csi_control;
    h->config = csi_config;
    h->query = csi_query;
    h->close = csi_close;
    h->deInit = csi_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
