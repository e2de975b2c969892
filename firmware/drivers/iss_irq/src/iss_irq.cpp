// Imaging interrupt managers: top level, event banks, event-10 bank.
#include "iss_irq.h"

#include <initializer_list>

#include "hw_access.h"
#include "thalos.h"

namespace {

// Line l is interrupt 27 + l. The static interrupts below must keep to that pairing, because the
// service routine computes its interrupt number from the line argument.
constexpr int kFirstLine = 27;
constexpr uint32_t kNumEvents = 18;

// Top level of the dispatch: one handler slot per event. A sub-block manager takes a slot with its
// own handler, which then reads the sub-block's status and walks its lists.
struct Top {
    uint32_t base = 0x50000000u;
    ISS_IRQ_Slot slots[kNumEvents];
    bool setUp = false;
} g_top;

uint32_t line_status(int l) { return g_top.base + 0x24 + 16u * uint32_t(l); }

}  // namespace

// Declared ahead because the static interrupts name it before its body.
extern "C" void ISS_IRQ_lineIsr(uintptr_t line);

THALOS_STATIC_HWI(ISS_hwi0, 27, ISS_IRQ_lineIsr, 0, true);
THALOS_STATIC_HWI(ISS_hwi1, 28, ISS_IRQ_lineIsr, 1, true);
THALOS_STATIC_HWI(ISS_hwi2, 29, ISS_IRQ_lineIsr, 2, true);
THALOS_STATIC_HWI(ISS_hwi3, 30, ISS_IRQ_lineIsr, 3, true);
THALOS_STATIC_HWI(ISS_hwi4, 31, ISS_IRQ_lineIsr, 4, true);
THALOS_STATIC_HWI(ISS_hwi5, 32, ISS_IRQ_lineIsr, 5, true);

extern "C" {

// Fixed routing of events to lines, used both to choose the register group and to filter events in
// the service routine. An event without a line, such as 17, gives -1, which callers must test
// before computing an address.
int ISS_IRQ_lineOfEvent(uint32_t e) {
    if (e <= 3) return 0;
    if (e >= 12 && e <= 15) return 1;
    if (e == 4 || e == 5) return 2;
    if ((e >= 6 && e <= 9) || e == 16) return 3;
    if (e == 11) return 4;
    if (e == 10) return 5;
    return -1;
}

void ISS_IRQ_init(uint32_t base) {
    unsigned key = Thalos_HwiDisable();
    // The base is taken anew on each call, unlike the slots.
    g_top.base = base;
    // The slots are freed once: a later imaging set-up (after a shut-down)
    // keeps the handlers that the sub-block managers registered, which
    // they do only at their own first set-up.
    if (!g_top.setUp)
        for (ISS_IRQ_Slot& s : g_top.slots) s = ISS_IRQ_Slot{};
    g_top.setUp = true;
    Thalos_HwiRestore(key);
}

uint32_t ISS_IRQ_removeHandler(uint32_t event) {
    if (event >= kNumEvents) return 1;
    unsigned key = Thalos_HwiDisable();
    // The status is worked out before the slot is cleared: 0 if a handler was removed, 1 if there
    // was none. The event's enable bit is not changed.
    uint32_t st = g_top.slots[event].fxn ? 0 : 1;
    g_top.slots[event] = ISS_IRQ_Slot{};
    Thalos_HwiRestore(key);
    return st;
}

uint32_t ISS_IRQ_registerHandler(uint32_t event, ISS_IRQ_Fxn fxn, void* arg1, void* arg2) {
    // Event 17 has a slot but no line dispatches it: refused as any event
    // beyond the table.
    if (event >= kNumEvents - 1 || !fxn) return 1;
    unsigned key = Thalos_HwiDisable();
    ISS_IRQ_Slot& s = g_top.slots[event];
    uint32_t st = 1;
    // The first registration holds the slot until it is removed; a second one gets 1.
    if (!s.fxn) {
        s = ISS_IRQ_Slot{fxn, arg1, arg2};
        st = 0;
    }
    Thalos_HwiRestore(key);
    return st;
}

uint32_t ISS_IRQ_enableEvent(uint32_t event) {
    int l = ISS_IRQ_lineOfEvent(event);
    // An event without a handler is refused, so registration must come first. The line test also
    // guards the slot index, since an event beyond the table has no line.
    if (l < 0 || !g_top.slots[event].fxn) return 1;
    // Setting and clearing have separate registers, so writing one bit affects no other event and
    // needs no read.
    hw_write32(line_status(l) + 4, 1u << event);
    return 0;
}

uint32_t ISS_IRQ_disableEvent(uint32_t event) {
    int l = ISS_IRQ_lineOfEvent(event);
    if (l < 0) return 1;
    hw_write32(line_status(l) + 8, 1u << event);
    return 0;
}

void ISS_IRQ_lineIsr(uintptr_t line) {
    int l = int(line);
    int irq = kFirstLine + l;
    // The interrupt stays disabled while its handlers run and is enabled again on the way out.
    Thalos_HwiDisableInterrupt(irq);
    uint32_t st = hw_read32(line_status(l));
    for (uint32_t e = 0; e < kNumEvents; ++e) {
        // Bits that belong to another line are left alone for that line's own run.
        if (ISS_IRQ_lineOfEvent(e) != l || !(st & (1u << e))) continue;
        ISS_IRQ_Slot s = g_top.slots[e];
        if (s.fxn) s.fxn(0, s.arg1, s.arg2);
        // Acknowledged after the handler, which has had the chance to clear or mask the source in
        // its sub-block. An event with an empty slot is acknowledged as well.
        hw_write32(line_status(l), 1u << e);
    }
    if (l == 0 || l == 5) Thalos_HwiClearInterrupt(irq);
    Thalos_HwiEnableInterrupt(irq);
}

// ---- the event-bank engine ------------------------------------------------------

static uint32_t bank_reg(ISS_IRQ_Bank* b, uint32_t line, uint32_t which) {
    return b->base + b->statusOff + b->step * line + 4 * which;
}

// Hardware half of a bank: serves the pending events in the order of the priorities table and
// leaves those with deferred handlers to ISS_IRQ_bankSwi.
void ISS_IRQ_bankHwi(ISS_IRQ_Bank* b, bool coprocessorDirect) {
    uint32_t st = hw_read32(bank_reg(b, b->line, 0));
    bool deferred = false;
    for (uint32_t i = 0; i < b->numPriorities; ++i) {
        uint32_t e = b->priorities[i];
        if (!(st & (1u << e))) continue;
        // Events 0 and 18 of the coprocessor bank call a single slot and bypass the immediate
        // lists. Event 0 is how the DMA bank is reached from here.
        if (coprocessorDirect && (e == 0 || e == 18)) {
            ISS_IRQ_Slot s = b->direct[e];
            if (s.fxn) s.fxn(0, s.arg1, s.arg2);
        } else if (!b->immediate[e]) {
            ++b->unhandled;
        } else {
            for (ISS_IRQ_HandlerRecord* r = b->immediate[e]; r; r = r->next) {
                if (r->fxn) r->fxn(0, r->arg1, r->arg2);
                else ++b->unhandled;
            }
        }
        // The status bit of a deferred event is left set because it is the sole message to the
        // software half, which reads the register again. With events 3 and 7 pending and a
        // deferred handler on 7, bit 3 is cleared now and bit 7 later.
        if (!b->deferred[e]) hw_write32(bank_reg(b, b->line, 0), 1u << e);
        else deferred = true;
    }
    if (deferred) {
        // The parent event goes off before the post; the status bits still set would otherwise
        // raise it again before the software half could clear them.
        if (b->disableParent) b->disableParent();
        Thalos_SwiPost(static_cast<Thalos_Swi*>(b->swi));
    }
}

// Software half: runs the deferred lists for the events still set, in the same priority order.
void ISS_IRQ_bankSwi(ISS_IRQ_Bank* b) {
    uint32_t st = hw_read32(bank_reg(b, b->line, 0));
    for (uint32_t i = 0; i < b->numPriorities; ++i) {
        uint32_t e = b->priorities[i];
        if (!(st & (1u << e))) continue;
        if (!b->deferred[e]) ++b->unhandled;
        for (ISS_IRQ_HandlerRecord* r = b->deferred[e]; r; r = r->next) {
            if (r->fxn) r->fxn(0, r->arg1, r->arg2);
            else ++b->unhandled;
        }
        // Cleared before the parent is enabled below, so a served event does not raise the bank
        // again.
        hw_write32(bank_reg(b, b->line, 0), 1u << e);
    }
    if (b->enableParent) b->enableParent();
}

// Links the caller's own record, which must stay alive and unchanged in kind and priority while
// linked. Kind 1 runs in the hardware interrupt, kind 0 in the software interrupt.
int32_t ISS_IRQ_bankRegister(ISS_IRQ_Bank* b, uint32_t event, ISS_IRQ_HandlerRecord* rec) {
    if (!rec || !rec->fxn || event >= 32) return -1;
    // The hardware half walks these lists, so they may not be seen half linked.
    unsigned key = Thalos_HwiDisable();
    rec->next = nullptr;
    ISS_IRQ_HandlerRecord** head = rec->kind == 1 ? &b->immediate[event] : rec->kind == 0 ? &b->deferred[event] : nullptr;
    if (head) {
        while (*head && (*head)->priority <= rec->priority) head = &(*head)->next;
        // The search has passed records of equal priority, so those run in order of registration:
        // a new 2 in a list of 1, 2, 4 goes before the 4.
        rec->next = *head;
        *head = rec;
    }
    Thalos_HwiRestore(key);
    return 0;
}

int32_t ISS_IRQ_bankUnregister(ISS_IRQ_Bank* b, uint32_t event, ISS_IRQ_HandlerRecord* rec) {
    if (!rec || event >= 32 || rec->kind > 1) return -1;
    unsigned key = Thalos_HwiDisable();
    // The record's kind picks the list to search, so changing it after registration makes the
    // record impossible to find.
    ISS_IRQ_HandlerRecord** head = rec->kind == 1 ? &b->immediate[event] : &b->deferred[event];
    int32_t st = -1;
    for (; *head; head = &(*head)->next)
        if (*head == rec) {
            *head = rec->next;
            // A cleared link leaves the record ready to be registered again.
            rec->next = nullptr;
            st = 0;
            break;
        }
    Thalos_HwiRestore(key);
    return st;
}

}  // extern "C"

// ---- coprocessor and coprocessor-DMA banks ---------------------------------------------

namespace {

// Order of service, first entry first. It must name each of the 32 events once: one left out would
// be neither served nor cleared by the bank functions. Here event 0 comes after 15 and ahead of 10
// to 14.
const uint8_t kSimcopOrder[32] = {31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                  15, 0,  10, 11, 12, 13, 14, 9,  8,  7,  6,  5,  4,  3,  2,  1};
const uint8_t kDmaOrder[32] = {31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                               15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};

ISS_IRQ_Bank g_simcop;
ISS_IRQ_Bank g_dma;

// Thin adapters that bind the engine to its two banks. The coprocessor bank hangs on top-level
// event 12 and passes true to use the direct slots; the DMA bank hangs on the coprocessor's event
// 0, so its deferred work masks that event and not event 12.
void simcop_hw(uint32_t, void*, void*) { ISS_IRQ_bankHwi(&g_simcop, true); }
void simcop_sw(uintptr_t, uintptr_t) { ISS_IRQ_bankSwi(&g_simcop); }
void simcop_parent_off() { ISS_IRQ_disableEvent(12); }
void simcop_parent_on() { ISS_IRQ_enableEvent(12); }
void dma_hw(uint32_t, void*, void*) { ISS_IRQ_bankHwi(&g_dma, false); }
void dma_sw(uintptr_t, uintptr_t) { ISS_IRQ_bankSwi(&g_dma); }
void dma_parent_off() { SIMCOP_IRQ_disableEvent(0); }
void dma_parent_on() { SIMCOP_IRQ_enableEvent(0); }

// Puts a bank in its idle state with empty lists. The software interrupt, the parent hooks and
// setUp are the caller's to fill in afterwards.
void bank_reset(ISS_IRQ_Bank& b, uint32_t base, uint32_t lines, const uint8_t* order) {
    b.base = base;
    b.statusOff = 0x24;
    b.step = 16;
    b.numLines = lines;
    b.line = 0;
    b.unhandled = 0;
    b.priorities = order;
    b.numPriorities = 32;
    for (uint32_t e = 0; e < 32; ++e) {
        b.direct[e] = ISS_IRQ_Slot{};
        for (uint32_t l = 0; l < lines; ++l) hw_write32(bank_reg(&b, l, 2), 1u << e);
        b.immediate[e] = b.deferred[e] = nullptr;
    }
}

}  // namespace

THALOS_STATIC_SWI(SIMCOP_IRQ_swi, simcop_sw, 10, 0, 0);

extern "C" {

int32_t SIMCOP_IRQ_init(void) {
    if (g_simcop.setUp) return 0;
    bank_reset(g_simcop, 0x50020000u, 4, kSimcopOrder);
    g_simcop.swi = &SIMCOP_IRQ_swi;
    g_simcop.disableParent = simcop_parent_off;
    g_simcop.enableParent = simcop_parent_on;
    g_simcop.setUp = true;
    // Enabled last, after the lists, the software interrupt and the parent hooks are in place,
    // since an interrupt may arrive straight away. If event 12 is already taken, it is not enabled
    // here.
    if (ISS_IRQ_registerHandler(12, simcop_hw, nullptr, nullptr) == 0) ISS_IRQ_enableEvent(12);
    return 0;
}

int32_t SIMCOP_IRQ_registerHandler(uint32_t e, ISS_IRQ_HandlerRecord* r) { return ISS_IRQ_bankRegister(&g_simcop, e, r); }
int32_t SIMCOP_IRQ_unregisterHandler(uint32_t e, ISS_IRQ_HandlerRecord* r) {
    return ISS_IRQ_bankUnregister(&g_simcop, e, r);
}
int32_t SIMCOP_IRQ_enableEvent(uint32_t e) {
    if (e >= 32) return -1;
    hw_write32(bank_reg(&g_simcop, g_simcop.line, 1), 1u << e);
    return 0;
}
int32_t SIMCOP_IRQ_disableEvent(uint32_t e) {
    if (e >= 32) return -1;
    hw_write32(bank_reg(&g_simcop, g_simcop.line, 2), 1u << e);
    return 0;
}
int32_t SIMCOP_IRQ_setDirect(uint32_t e, ISS_IRQ_Fxn fxn, void* a1, void* a2) {
    // ISS_IRQ_bankHwi looks at the direct slots for these two events alone, so a slot on another
    // event would not be called.
    if (e != 0 && e != 18) return -1;
    unsigned key = Thalos_HwiDisable();
    // Replaces what was there without a check. A null function empties the slot, and the event is
    // then just acknowledged unless it has deferred handlers.
    g_simcop.direct[e] = ISS_IRQ_Slot{fxn, a1, a2};
    Thalos_HwiRestore(key);
    return 0;
}

// Needs SIMCOP_IRQ_init to have run before: that call sets the register base used for event 0, and
// its reset would wipe the direct slot and the enable bit set here.
int32_t SIMCOP_DMA_IRQ_init(void) {
    if (g_dma.setUp) return 0;
    // Created before anything else changes, so a failure leaves the bank untouched and a later
    // call can try again.
    Thalos_Swi* swi = Thalos_SwiCreate(dma_sw, 10, 0, 0);
    if (!swi) return -1;
    bank_reset(g_dma, 0x50020200u, 2, kDmaOrder);
    g_dma.swi = swi;
    g_dma.disableParent = dma_parent_off;
    g_dma.enableParent = dma_parent_on;
    g_dma.setUp = true;
    // The slot is filled before event 0 is enabled, so the first DMA interrupt finds its handler.
    SIMCOP_IRQ_setDirect(0, dma_hw, nullptr, nullptr);
    SIMCOP_IRQ_enableEvent(0);
    return 0;
}

int32_t SIMCOP_DMA_IRQ_registerHandler(uint32_t e, ISS_IRQ_HandlerRecord* r) { return ISS_IRQ_bankRegister(&g_dma, e, r); }
int32_t SIMCOP_DMA_IRQ_unregisterHandler(uint32_t e, ISS_IRQ_HandlerRecord* r) {
    return ISS_IRQ_bankUnregister(&g_dma, e, r);
}
int32_t SIMCOP_DMA_IRQ_enableEvent(uint32_t e) {
    if (e >= 32) return -1;
    hw_write32(bank_reg(&g_dma, g_dma.line, 1), 1u << e);
    return 0;
}
int32_t SIMCOP_DMA_IRQ_disableEvent(uint32_t e) {
    if (e >= 32) return -1;
    hw_write32(bank_reg(&g_dma, g_dma.line, 2), 1u << e);
    return 0;
}

// Resets the software state of all the managers together, so that their setUp flags agree.
// Hardware registers are not written.
void ISS_IRQ_resetForTest_P(void) {
    g_top = Top{};
    g_simcop = ISS_IRQ_Bank{};
    g_dma = ISS_IRQ_Bank{};
    ISS_EVENT10_resetForTest_P();
    CSI2_IRQ_resetForTest_P();
}

ISS_IRQ_Bank* SIMCOP_IRQ_bank(void) { return &g_simcop; }
ISS_IRQ_Bank* SIMCOP_DMA_IRQ_bank(void) { return &g_dma; }

}  // extern "C"

// ---- event-10 bank ---------------------------------------------------------------------

namespace {

constexpr uint32_t kE10Base = 0x50001800u;
// Event 0 first, then 16 to 31, then 8 to 15: 1 + 16 + 8 = 25 entries.
const uint8_t kE10Order[25] = {0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                               28, 29, 30, 31, 8, 9, 10, 11, 12, 13, 14, 15};
// This bank keeps its own lists because its records differ: handlers take two arguments, and the
// kind is given at registration instead of being read from the record.
struct Event10 {
    ISS_EVENT10_Record* immediate[32];
    ISS_EVENT10_Record* deferred[32];
    uint32_t unhandled;
    bool setUp;
} g_e10;

void e10_hw(uint32_t, void*, void*);
void e10_sw(uintptr_t, uintptr_t);

}  // namespace

THALOS_STATIC_SWI(ISS_EVENT10_swi, e10_sw, 10, 0, 0);

namespace {

void e10_hw(uint32_t, void*, void*) {
    uint32_t st = hw_read32(kE10Base + 0x24);
    bool deferred = false;
    for (uint8_t e : kE10Order) {
        if (!(st & (1u << e))) continue;
        // Counts an event that has neither kind of handler; it is still cleared below.
        if (!g_e10.immediate[e] && !g_e10.deferred[e]) ++g_e10.unhandled;
        for (ISS_EVENT10_Record* r = g_e10.immediate[e]; r; r = r->next) {
            if (r->fxn) r->fxn(r->arg1, r->arg2);
            else ++g_e10.unhandled;
        }
        // As in the other banks, an event with deferred handlers stays set for e10_sw to find.
        if (!g_e10.deferred[e]) hw_write32(kE10Base + 0x24, 1u << e);
        else deferred = true;
    }
    // Events 1-7 are outside the dispatch order: cleared as unhandled, so
    // that an enabled one cannot hold the line.
    if (uint32_t stray = st & 0xFEu) {
        ++g_e10.unhandled;
        hw_write32(kE10Base + 0x24, stray);
    }
    if (deferred) {
        // Masks event 10 at the top level while the deferred events remain set; e10_sw enables it
        // again.
        ISS_IRQ_disableEvent(10);
        Thalos_SwiPost(&ISS_EVENT10_swi);
    }
}

void e10_sw(uintptr_t, uintptr_t) {
    uint32_t st = hw_read32(kE10Base + 0x24);
    for (uint8_t e : kE10Order) {
        if (!(st & (1u << e))) continue;
        for (ISS_EVENT10_Record* r = g_e10.deferred[e]; r; r = r->next) {
            if (r->fxn) r->fxn(r->arg1, r->arg2);
            else ++g_e10.unhandled;
        }
    }
    hw_write32(kE10Base + 0x24, st);
    ISS_IRQ_enableEvent(10);
}

}  // namespace

extern "C" {

uint32_t ISS_EVENT10_IRQ_init(void) {
    if (g_e10.setUp) return 0;   // set up once; its lists stay
    for (uint32_t e = 0; e < 32; ++e) g_e10.immediate[e] = g_e10.deferred[e] = nullptr;
    // The word 8 bytes above the status, enable-clear in the other banks' layout, gets all ones,
    // so the bank starts with its events masked.
    hw_write32(kE10Base + 0x2C, 0xFFFFFFFFu);
    // On failure setUp stays false, so a later call makes a full new attempt.
    if (ISS_IRQ_registerHandler(10, e10_hw, nullptr, nullptr) != 0) return 1;
    ISS_IRQ_enableEvent(10);
    g_e10.setUp = true;
    return 0;
}

int32_t ISS_EVENT10_IRQ_registerHandler(uint32_t event, uint8_t kind, ISS_EVENT10_Record* rec) {
    if (!rec || !rec->fxn || event >= 32) return -1;
    unsigned key = Thalos_HwiDisable();
    ISS_EVENT10_Record** list = kind == 1 ? &g_e10.immediate[event] : &g_e10.deferred[event];
    int32_t st = 0;
    bool linked = false;
    // Looks through the lists of all 32 events for the record before linking it. One already in
    // the wanted list is accepted with 0 and not linked twice; one found in another list gives -1.
    for (uint32_t e = 0; e < 32 && !linked; ++e)
        for (ISS_EVENT10_Record* head : {g_e10.immediate[e], g_e10.deferred[e]})
            for (ISS_EVENT10_Record* r = head; r; r = r->next)
                if (r == rec) {
                    linked = true;
                    if (head != *list) st = -1;   // linked elsewhere: its link word is in use
                }
    if (!linked) {
        // The comparison is strict, unlike in ISS_IRQ_bankRegister, so a new record goes ahead of
        // those with equal priority. A new 3 in a list of 1, 3 lands between them and runs before
        // the older 3.
        ISS_EVENT10_Record** at = list;
        while (*at && (*at)->priority < rec->priority) at = &(*at)->next;
        rec->next = *at;
        *at = rec;
    }
    Thalos_HwiRestore(key);
    return st;
}

uint32_t ISS_EVENT10_IRQ_unregisterHandler(uint32_t event, uint8_t kind, ISS_EVENT10_Record* rec) {
    if (!rec || event >= 32) return 1;
    unsigned key = Thalos_HwiDisable();
    uint32_t st = 1;
    // The kind must be the one given at registration, as the record does not store it; with the
    // wrong kind the record is not found and 1 is returned.
    for (ISS_EVENT10_Record** at = kind == 1 ? &g_e10.immediate[event] : &g_e10.deferred[event]; *at;
         at = &(*at)->next)
        if (*at == rec) {
            *at = rec->next;
            rec->next = nullptr;
            st = 0;
            break;
        }
    Thalos_HwiRestore(key);
    return st;
}

ISS_EVENT10_Record* ISS_EVENT10_IRQ_list_P(uint32_t event, uint8_t kind) {
    if (event >= 32) return nullptr;
    return kind == 1 ? g_e10.immediate[event] : g_e10.deferred[event];
}

uint32_t ISS_EVENT10_IRQ_unhandled(void) { return g_e10.unhandled; }

void ISS_EVENT10_resetForTest_P(void) { g_e10 = Event10{}; }

}  // extern "C"
