// CSI-2 receivers' interrupt managers: the line dispatcher on ISS events 4
// and 5, the context banks, the complex-IO error banks and the handler of
// unexpected lines.
#include "csi2_rx.h"
#include "hw_access.h"
#include "iss_irq.h"
#include "kbx.h"
#include "thalos.h"

namespace {

constexpr uint32_t kBase[2] = {0x50001000u, 0x50001400u};
// The status word is acknowledged by writing back the bit of the line served; the enable word is
// changed by read-modify-write in set_line.
constexpr uint32_t kLineStatus = 0x18, kLineEnable = 0x1C;
constexpr uint32_t kLines = 15, kCtxEvents = 9, kCioEvents = 27;

const char* const kLineNames[kLines] = {"CONTEXT0", "CONTEXT1", "CONTEXT2", "CONTEXT3", "CONTEXT4",
                                        "CONTEXT5", "CONTEXT6", "CONTEXT7", "FIFO OVF IRQ",
                                        "COMPLEXIO1_ERR_IRQ", "COMPLEXIO2_ERR_IRQ", "ECC_NO_CORRECTION_IRQ",
                                        "ECC_CORRECTION_IRQ", "SHORT_PACKET IRQ", "OCP_ERR_IRQ"};

// State shared by the hardware handlers and the software interrupt. The lists are indexed by
// receiver, then context or bank, then event: the Imm lists run inside the hardware interrupt, the
// Def lists later in csi2_swi_fn. The records belong to the callers and are linked in place, so
// one must stay alive while it is linked.
struct Csi2 {
    ISS_IRQ_Slot slots[2][kLines];
    ISS_IRQ_HandlerRecord* ctxImm[2][8][kCtxEvents];
    ISS_IRQ_HandlerRecord* ctxDef[2][8][kCtxEvents];
    ISS_IRQ_HandlerRecord* cioImm[2][2][kCioEvents];
    ISS_IRQ_HandlerRecord* cioDef[2][2][kCioEvents];
    // Bit c tells CSI2_IRQ_Dispatch that context_handler left status bits of context c unserved
    // and turned its line off.
    uint8_t pendingCtx[2];
    uint8_t pendingCio[2];   // bit 0 bank 1, bit 1 bank 2
    bool setUp;
} g;

// Context registers repeat every 32 bytes. For receiver 1 and context 2 the enable word is at
// 0x50001400 + 0x84 + 64 = 0x500014C4, and the status word is 4 bytes further on.
uint32_t ctx_enable(uint32_t r, uint32_t c) { return kBase[r] + 0x84 + 32 * c; }
uint32_t ctx_status(uint32_t r, uint32_t c) { return kBase[r] + 0x88 + 32 * c; }
uint32_t cio_status(uint32_t r, uint32_t b) { return kBase[r] + (b == 1 ? 0x54 : 0x58); }

void set_line(uint32_t r, uint32_t line, bool on) {
    uint32_t en = hw_read32(kBase[r] + kLineEnable);
    hw_write32(kBase[r] + kLineEnable, on ? en | (1u << line) : en & ~(1u << line));
}

// Handlers get 0 as their first argument, so a handler shared by several events must tell them
// apart by arg1 and arg2. The link is read after the handler returns, so the record must still be
// valid then.
void walk(ISS_IRQ_HandlerRecord* r) {
    for (; r; r = r->next)
        if (r->fxn) r->fxn(0, r->arg1, r->arg2);
}

// Declared ahead because the static software interrupt names it, while the handlers that post that
// interrupt come before its body.
void csi2_swi_fn(uintptr_t, uintptr_t);

}  // namespace

THALOS_STATIC_SWI(CSI2_IRQ_swi, csi2_swi_fn, 10, 0, 0);

namespace {

void line_dispatcher(uint32_t, void* a1, void*) {
    uint32_t r = uint32_t(uintptr_t(a1));
    // The enable mask keeps out a line that was turned off while its deferred work waits; its
    // status stays set until the line is on again.
    uint32_t st = hw_read32(kBase[r] + kLineStatus) & hw_read32(kBase[r] + kLineEnable);
    for (uint32_t l = 0; l < kLines; ++l) {
        if (!(st & (1u << l))) continue;
        ISS_IRQ_Slot s = g.slots[r][l];
        // A line with an empty slot is still acknowledged below, so it does not stay pending.
        if (s.fxn) s.fxn(0, s.arg1, s.arg2);
        // Acknowledged after the handler: the handlers installed by CSI2_IRQ_init have by then
        // cleared the event bits behind the line or turned the line off.
        hw_write32(kBase[r] + kLineStatus, 1u << l);
    }
}

void context_handler(uint32_t, void* a1, void* a2) {
    uint32_t r = uint32_t(uintptr_t(a1)), c = uint32_t(uintptr_t(a2));
    uint32_t st = hw_read32(ctx_status(r, c)) & hw_read32(ctx_enable(r, c));
    bool deferred = false;
    for (uint32_t e = 0; e < kCtxEvents; ++e) {
        if (!(st & (1u << e))) continue;
        walk(g.ctxImm[r][c][e]);
        // An event with deferred handlers keeps its status bit, because CSI2_IRQ_DispatchContext
        // reads the register again to learn what to run. With st = 0x5 and a deferred handler on
        // event 2 alone, bit 0 is cleared here and bit 2 stays.
        if (!g.ctxDef[r][c][e]) hw_write32(ctx_status(r, c), 1u << e);
        else deferred = true;
    }
    if (deferred) {
        // The status bits left set would raise the line again before the software interrupt could
        // run, so the line goes off first. Context c reports on line c.
        set_line(r, c, false);
        g.pendingCtx[r] = uint8_t(g.pendingCtx[r] | (1u << c));
        Thalos_SwiPost(&CSI2_IRQ_swi);
    }
}

void complex_io_handler(uint32_t, void* a1, void* a2) {
    uint32_t r = uint32_t(uintptr_t(a1)), b = uint32_t(uintptr_t(a2));
    uint32_t st = hw_read32(cio_status(r, b));
    bool deferred = false;
    for (uint32_t e = 0; e < kCioEvents; ++e) {
        if (!(st & (1u << e))) continue;
        walk(g.cioImm[r][b - 1][e]);
        if (!g.cioDef[r][b - 1][e]) hw_write32(cio_status(r, b), 1u << e);
        else deferred = true;
    }
    if (deferred) {
        // The software interrupt serves the deferred handlers and enables
        // the line again.
        set_line(r, 8 + b, false);
        // The bank number is its own mask: 1 is bit 0 and 2 is bit 1.
        g.pendingCio[r] = uint8_t(g.pendingCio[r] | b);
        Thalos_SwiPost(&CSI2_IRQ_swi);
    }
}

void unexpected_handler(uint32_t, void* a1, void* a2) {
    uint32_t r = uint32_t(uintptr_t(a1)), n = uint32_t(uintptr_t(a2));
    // Turned off before the report, so a source that stays active prints once and not without end.
    set_line(r, n, false);
    Kbx_SystemPrintf("\r\n!!!!!!  Unexpected CSI-%d interrupt No= %d: \r\n", int(r), int(n));
    Kbx_SystemPrintf("   %s !!!!\r\n\r\n", kLineNames[n]);
}

// Serves the pending contexts first, then the pending complex-IO banks.
void csi2_swi_fn(uintptr_t, uintptr_t) {
    CSI2_IRQ_Dispatch();
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t b = 1; b <= 2; ++b) {
            if (!(g.pendingCio[r] & b)) continue;
            uint32_t st = hw_read32(cio_status(r, b));
            for (uint32_t e = 0; e < kCioEvents; ++e) {
                if (!(st & (1u << e))) continue;
                walk(g.cioDef[r][b - 1][e]);
                hw_write32(cio_status(r, b), 1u << e);
            }
            // The line comes back after its status bits are cleared; the other way round, the old
            // events would raise it at once.
            set_line(r, 8 + b, true);
            g.pendingCio[r] = uint8_t(g.pendingCio[r] & ~b);
        }
}

// Links a record after every record of lower or equal priority. A kind
// other than 0 and 1 is refused (-1): no list would ever run it.
int32_t link_record(ISS_IRQ_HandlerRecord** imm, ISS_IRQ_HandlerRecord** def, ISS_IRQ_HandlerRecord* rec) {
    if (!rec || !rec->fxn || rec->kind > 1) return -1;
    // Keeps hardware interrupts from walking the list while its links are half changed.
    unsigned key = Thalos_HwiDisable();
    ISS_IRQ_HandlerRecord** head = rec->kind == 1 ? imm : def;
    // With priorities 1, 3 and 5 linked, a new 3 passes the 1 and the old 3 and lands before the
    // 5, so equal priorities run in order of registration.
    rec->next = nullptr;
    while (*head && (*head)->priority <= rec->priority) head = &(*head)->next;
    rec->next = *head;
    *head = rec;
    Thalos_HwiRestore(key);
    return 0;
}

}  // namespace

extern "C" {

uint32_t CSI2_IRQ_init(void) {
    // Set up once: a later call (the next imaging bring-up) leaves the
    // handlers that users registered.
    if (g.setUp) return 0;
    unsigned key = Thalos_HwiDisable();
    g = Csi2{};
    g.setUp = true;
    Thalos_HwiRestore(key);
    // The receiver index travels as the first argument, which is how one dispatcher serves both
    // events.
    ISS_IRQ_registerHandler(4, line_dispatcher, reinterpret_cast<void*>(uintptr_t(0)), nullptr);
    ISS_IRQ_registerHandler(5, line_dispatcher, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    ISS_IRQ_enableEvent(4);
    ISS_IRQ_enableEvent(5);
    for (uintptr_t r = 0; r < 2; ++r) {
        void* rv = reinterpret_cast<void*>(r);
        for (uintptr_t c = 0; c < 8; ++c) g.slots[r][c] = ISS_IRQ_Slot{context_handler, rv, reinterpret_cast<void*>(c)};
        // The second argument is the bank number, 1 or 2, as complex_io_handler expects.
        g.slots[r][9] = ISS_IRQ_Slot{complex_io_handler, rv, reinterpret_cast<void*>(uintptr_t(1))};
        g.slots[r][10] = ISS_IRQ_Slot{complex_io_handler, rv, reinterpret_cast<void*>(uintptr_t(2))};
        for (uintptr_t n = 11; n <= 14; ++n) g.slots[r][n] = ISS_IRQ_Slot{unexpected_handler, rv, reinterpret_cast<void*>(n)};
    }
    return 0;
}

void CSI2_IRQ_resetForTest_P(void) { g = Csi2{}; }

uint32_t iss_irq_register_handler(uint32_t receiver, uint32_t line, ISS_IRQ_Fxn fxn, void* a1, void* a2) {
    if (receiver > 1 || line >= kLines || !fxn) return 1;
    unsigned key = Thalos_HwiDisable();
    uint32_t st = 1;
    // An occupied slot is not replaced: the second caller gets 1 and the first handler stays.
    if (!g.slots[receiver][line].fxn) {
        g.slots[receiver][line] = ISS_IRQ_Slot{fxn, a1, a2};
        st = 0;
    }
    Thalos_HwiRestore(key);
    return st;
}

uint32_t iss_irq_unregister_handler(uint32_t receiver, uint32_t line, ISS_IRQ_Fxn fxn) {
    if (receiver > 1 || line >= kLines || !fxn) return 1;
    unsigned key = Thalos_HwiDisable();
    uint32_t st = 1;
    // The caller must name the function that holds the slot, so one user cannot free the line of
    // another by mistake.
    if (g.slots[receiver][line].fxn == fxn) {
        g.slots[receiver][line] = ISS_IRQ_Slot{};
        st = 0;
    }
    Thalos_HwiRestore(key);
    return st;
}

uint32_t CSI2_IRQ_disableEvent(uint32_t receiver, uint32_t line) {
    // Lines up to 31 are accepted because just an enable bit is touched and no table is indexed.
    if (receiver > 1 || line >= 32) return 1;
    set_line(receiver, line, false);
    return 0;
}

int32_t CSI2_IRQ_registerContextHandler(uint32_t r, uint32_t c, uint32_t e, ISS_IRQ_HandlerRecord* rec) {
    if (r > 1 || c > 7 || e >= kCtxEvents) return -1;
    return link_record(&g.ctxImm[r][c][e], &g.ctxDef[r][c][e], rec);
}

// Fills the same lists as CSI2_IRQ_registerContextHandler but reports a refusal as 1 instead of
// -1.
uint32_t CSI2_IRQ_RegisterHandler(uint32_t r, uint32_t c, uint32_t e, ISS_IRQ_HandlerRecord* node) {
    if (r > 1 || c > 7 || e >= kCtxEvents || !node || !node->fxn) return 1;
    return link_record(&g.ctxImm[r][c][e], &g.ctxDef[r][c][e], node) == 0 ? 0u : 1u;
}

uint32_t CSI2_IRQ_UnregisterHandler(uint32_t r, uint32_t c, uint32_t e, ISS_IRQ_HandlerRecord* node) {
    if (r > 1 || c > 7 || e >= kCtxEvents || !node || node->kind > 1) return 1;
    unsigned key = Thalos_HwiDisable();
    uint32_t st = 1;
    for (ISS_IRQ_HandlerRecord** p = &g.ctxImm[r][c][e]; *p; p = &(*p)->next)
        if (*p == node) {
            *p = node->next;
            node->next = nullptr;
            st = 0;
            break;
        }
    Thalos_HwiRestore(key);
    return st;
}

uint32_t CSI2_IRQ_EnableEvent(uint32_t r, uint32_t c, uint32_t e) {
    if (r > 1 || c > 7 || e >= kCtxEvents) return 1;
    hw_write32(ctx_status(r, c), hw_read32(ctx_status(r, c)) | (1u << e));
    hw_write32(ctx_enable(r, c), hw_read32(ctx_enable(r, c)) | (1u << e));
    // The line goes on last, once the event behind it is enabled.
    set_line(r, c, true);
    return 0;
}

uint32_t CSI2_IRQ_DisableEvent(uint32_t r, uint32_t c, uint32_t e) {
    if (r > 1 || c > 7 || e >= kCtxEvents) return 1;
    // The line itself stays on, since other events of the context may still need it.
    hw_write32(ctx_enable(r, c), hw_read32(ctx_enable(r, c)) & ~(1u << e));
    return 0;
}

uint32_t CSI2_IRQ_EnableLine(uint32_t r, uint32_t line) {
    if (r > 1 || line >= kLines) return 1;
    set_line(r, line, true);
    return 0;
}

void CSI2_IRQ_DispatchContext(uint32_t r, uint32_t c) {
    if (r > 1 || c > 7) return;
    const uint32_t st = hw_read32(ctx_status(r, c)) & hw_read32(ctx_enable(r, c));
    for (uint32_t e = 0; e < kCtxEvents; ++e) {
        if (!(st & (1u << e))) continue;
        walk(g.ctxDef[r][c][e]);
        hw_write32(ctx_status(r, c), 1u << e);
    }
    // Done even when no status bit was found, because context_handler had turned the line off and
    // nothing else in this path turns it on.
    set_line(r, c, true);
}

void CSI2_IRQ_Dispatch(void) {
    // The context is the outer loop, so low contexts of both receivers go first. With pending
    // masks 0x02 for receiver 0 and 0x01 for receiver 1, context 0 of receiver 1 runs before
    // context 1 of receiver 0.
    for (uint32_t c = 0; c < 8; ++c)
        for (uint32_t r = 0; r < 2; ++r) {
            if (!(g.pendingCtx[r] & (1u << c))) continue;
            CSI2_IRQ_DispatchContext(r, c);
            g.pendingCtx[r] = uint8_t(g.pendingCtx[r] & ~(1u << c));
        }
}

// Has the shape of a handler, so a record can carry it with the request as arg2. The request must
// outlive that record's registration; a null request or callback is ignored.
void CSI2_IRQ_CallRequest(uint32_t, void*, void* request) {
    auto* q = static_cast<CSI_EVENT_REQUEST*>(request);
    if (q && q->callback) q->callback(0, q->arg, q->client);
}

ISS_IRQ_HandlerRecord* CSI2_IRQ_list_P(uint32_t r, uint32_t c, uint32_t e, uint32_t kind) {
    if (r > 1 || c > 7 || e >= kCtxEvents) return nullptr;
    // A kind other than 1 yields the deferred list.
    return kind == 1 ? g.ctxImm[r][c][e] : g.ctxDef[r][c][e];
}

int32_t CSI2_IRQ_registerComplexIoHandler(uint32_t r, uint32_t b, uint32_t e, ISS_IRQ_HandlerRecord* rec) {
    if (r > 1 || b < 1 || b > 2 || e >= kCioEvents) return -1;
    return link_record(&g.cioImm[r][b - 1][e], &g.cioDef[r][b - 1][e], rec);
}

}  // extern "C"
