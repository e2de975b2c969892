// "MSP.BTE" (see msp_bte.h). Every handle shares one private block; table
// and list changes run with interrupts off, register programming outside.
#include "msp_bte.h"

#include <string.h>

#include "hw_access.h"
#include "periph_gate.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Each node stands for one placed context and lives on the heap. It does not own ctx, which points
// into g_bte.table, so the list must not outlive the table.
struct Node {
    Node* next;
    Node* prev;
    BTE_CONTEXT* ctx;
};

// The first open fills this block and the last close empties it. Outside bte_open a null table
// goes with numContexts 0, so loops over the contexts find nothing to visit.
struct Private {
    uint32_t refCount;
    uint32_t windowBase;
    uint32_t numContexts;
    BTE_CONTEXT* table;
    Node* head;   // active contexts by ascending start
};
Private g_bte;

using periph::Gate;

// Resets a context to its released state. The id survives because by_id insists that entry i
// carries id i. Clearing enabled makes run_flags refuse the context until it is placed or
// configured again.
void set_free(BTE_CONTEXT& c) {
    const uint32_t client = c.clientAddress;   // a released context keeps its last address
    const uint8_t id = c.id;
    memset(&c, 0, sizeof c);
    c.id = id;
    c.free = 1;
    c.options[4] = 1;      // option E
    c.runFlags[1] = 1;
    c.clientAddress = client;
}

// The context named by id, or null.
BTE_CONTEXT* by_id(uint32_t id) {
    // bte_config and bte_query do not test the table themselves, so the null test here is what
    // makes them fail cleanly when there is none.
    if (!g_bte.table || id >= g_bte.numContexts || g_bte.table[id].id != id) return nullptr;
    return &g_bte.table[id];
}
// Searches from index 0 and returns the first match. A released context can still match by its
// last address, which is why release tests free and run_flags tests enabled on the result.
BTE_CONTEXT* by_address(uint32_t address) {
    for (uint32_t i = 0; g_bte.table && i < g_bte.numContexts; ++i)
        if (g_bte.table[i].clientAddress == address) return &g_bte.table[i];
    return nullptr;
}

// The position in the table doubles as the context number in the register macros, so c must point
// into the table.
uint32_t index_of(const BTE_CONTEXT* c) { return uint32_t(c - g_bte.table); }

// One context-control write: engine-control bits 31:22 to 24 first.
void control_write(uint32_t n, uint16_t word, const uint8_t* o, const uint8_t* flags) {
    hw_write32(BTE_ENGINE_CTRL, (hw_read32(BTE_ENGINE_CTRL) & ~(0x3FFu << 22)) | 0x6000000u);
    uint32_t v = hw_read32(BTE_CTX_CTRL(n));
    v = (v & ~0x3FFF0000u) | (uint32_t(word) << 16);
    v |= uint32_t(o[0] & 1) << 15;
    // The fields in bits 14:6 and 2:0 are cleared before the new values go in, while bits 5:3 keep
    // what the register held.
    v = (v & ~0x7FC7u) | (uint32_t(o[1] & 3) << 13) | (uint32_t(o[2] & 1) << 12) | (uint32_t(o[3] & 1) << 11) |
        (uint32_t(o[4] & 1) << 10) | (uint32_t(o[5] & 3) << 8) | (uint32_t(o[6] & 3) << 6) |
        (uint32_t(flags[0] & 1) << 2) | (uint32_t(flags[1] & 1) << 1) | (flags[2] & 1u);
    hw_write32(BTE_CTX_CTRL(n), v);
}

// Loads a placed context into its registers. The control register is written twice: first with the
// fixed loading flags, then, once address, start and end are in, with the context's own run flags.
void program(const BTE_CONTEXT& c) {
    const uint32_t n = index_of(&c);
    static const uint8_t kLoading[3] = {0, 1, 0};
    control_write(n, c.controlWord, c.options, kLoading);
    hw_write32(BTE_CTX_ADDR(n), (hw_read32(BTE_CTX_ADDR(n)) & 0x1Fu) | (c.addressWord & ~0x1Fu));
    hw_write32(BTE_CTX_START(n), (hw_read32(BTE_CTX_START(n)) & ~0xFF80u) | (c.start & ~0x7Fu));
    hw_write32(BTE_CTX_END(n), (hw_read32(BTE_CTX_END(n)) & ~0xFFF0u) | (c.end & ~0xFu));
    control_write(n, c.controlWord, c.options, c.runFlags);
}

// Takes the context's node out of the active list (gate held).
void unlink(BTE_CONTEXT* c) {
    for (Node* n = g_bte.head; n; n = n->next) {
        if (n->ctx != c) continue;
        if (n->prev) n->prev->next = n->next;
        else g_bte.head = n->next;
        if (n->next) n->next->prev = n->prev;
        VKMM_OSAL_Free(n);
        return;
    }
}

// Places a context that reserve handed out earlier; one still marked free is refused. The search
// is first fit over the ascending list, and registers are written only after the gate is dropped.
uint32_t allocate(MSP_BTE_CTRL_TYPE* r) {
    // Allocated before the gate is taken. node becomes null once the list owns it, so any node
    // still held at the end is freed.
    Node* node = static_cast<Node*>(VKMM_OSAL_Malloc(sizeof(Node), 1, 0, 0, nullptr));
    if (!node) return MSP_ERROR_FAIL;
    BTE_CONTEXT* c;
    {
        Gate g;
        c = by_id(r->context);
        if (!c || c->free) c = nullptr;
        if (c) {
            // Cleared until program has finished, so that run_flags fails on a context whose
            // registers are half written.
            c->enabled = 0;
            // Placed again: its old band no longer counts.
            unlink(c);
            // Rounds up to a multiple of 32, so 100 becomes 128, and hands the result back to the
            // caller.
            r->lineWidth = (r->lineWidth + 31) & ~31u;
            uint32_t start = 0;
            // One pass is enough because the bands are sorted and start only grows. A band in the
            // way moves start to the next multiple of 512 after its end: an end of 0x7F0 gives
            // 0x600 + 512 = 0x800.
            for (Node* n = g_bte.head; n; n = n->next)
                if (n->ctx->start <= start + r->lineWidth && (n->ctx->end & 0xFFF0u) >= start)
                    start = (n->ctx->end & 0xFE00u) + 512;
            // The low half is the last 16-byte step of the band and the high half is the line
            // count less one. Start 0, width 2048 and 4 lines give 0x307F0.
            const uint32_t end = ((start + r->lineWidth - 16) & ~15u) | ((r->lines << 16) - 0x10000u);
            if (end == 0xFFFFFFFFu) {
                c = nullptr;
            } else {
                c->start = start;
                c->end = end;
                // Grows with the width of the band; the mask drops the line count held in the high
                // half of end. For start 0 and end 0x307F0 it is 120 * 3 + 26 = 386.
                c->controlWord = uint16_t((((end >> 4) & 0xFF8u) - ((start >> 4) & 0xFF8u)) * 3 + 26);
                c->startCopy = start;
                c->clientAddress = start + g_bte.windowBase;
                r->clientAddress = c->clientAddress;
                memset(c->options, 0, sizeof c->options);
                // optionF counts only together with optionC; otherwise both stay 0 from the
                // memset.
                if (r->optionC == 1) {
                    c->options[2] = 1;
                    c->options[5] = r->optionF;
                }
                c->options[3] = r->optionD == 1;
                c->options[4] = r->optionE == 1;
                c->options[6] = r->optionG;
                // A freshly placed context has all run flags off; MSP_BTE_RUNFLAGS turns them on
                // later.
                memset(c->runFlags, 0, sizeof c->runFlags);
                c->addressWord = r->addressWord;
                // Finds the insertion point that keeps the list ascending by start, which the
                // search above depends on.
                Node* at = g_bte.head;
                Node* last = nullptr;
                while (at && at->ctx->start <= start) last = at, at = at->next;
                node->ctx = c;
                node->next = at;
                node->prev = last;
                if (last) last->next = node;
                else g_bte.head = node;
                if (at) at->prev = node;
                node = nullptr;
            }
        }
    }
    if (node) VKMM_OSAL_Free(node);
    if (!c) return MSP_ERROR_FAIL;
    program(*c);
    c->enabled = 1;
    return MSP_ERROR_NONE;
}

// Accepts the null that by_id and by_address return for no match. A second release of the same
// context fails on the free test.
uint32_t release(BTE_CONTEXT* c) {
    {
        Gate g;
        if (!c || c->free) return MSP_ERROR_FAIL;
        unlink(c);
        set_free(*c);
    }
    // Uses the options and flags that set_free has just stored, so the hardware gets the released
    // state and not the old one.
    control_write(index_of(c), 0, c->options, c->runFlags);
    return MSP_ERROR_NONE;
}

uint32_t run_flags(BTE_CONTEXT* c, const uint8_t* flags) {
    if (!c || !c->enabled) return MSP_ERROR_FAIL;
    // Only the value 1 sets a flag; any other value clears it.
    for (int i = 0; i < 3; ++i) c->runFlags[i] = flags[i] == 1;
    control_write(index_of(c), c->controlWord, c->options, c->runFlags);
    return MSP_ERROR_NONE;
}

// Claims the lowest free context by clearing its free mark and returns its number in r->context.
// It gets no band until MSP_BTE_ALLOCATE is called with that number.
uint32_t reserve(MSP_BTE_CTRL_TYPE* r) {
    Gate g;
    for (uint32_t i = 0; g_bte.table && i < g_bte.numContexts; ++i)
        if (g_bte.table[i].free) {
            g_bte.table[i].free = 0;
            r->context = uint8_t(i);
            return MSP_ERROR_NONE;
        }
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE bte_open(MSP_HANDLE h, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    // Only the first open reads the select value; later ones just raise the count.
    if (g_bte.refCount == 0) {
        const uint32_t select = *static_cast<const uint8_t*>(param) & 7u;
        hw_write32(BTE_ENGINE_CTRL, (hw_read32(BTE_ENGINE_CTRL) & ~0xF00u) | (select << 8));
        // Each select step is 512 MB, so 3 gives a base of 0x60000000. allocate adds this base to
        // a band's start to form the client address.
        g_bte.windowBase = select * 0x20000000u;
        g_bte.head = nullptr;
        g_bte.table = static_cast<BTE_CONTEXT*>(VKMM_OSAL_Malloc(sizeof(BTE_CONTEXT) * BTE_NUM_CONTEXTS, 1, 0, 0, nullptr));
        if (g_bte.table) {
            g_bte.numContexts = BTE_NUM_CONTEXTS;
            for (uint32_t i = 0; i < BTE_NUM_CONTEXTS; ++i) {
                memset(&g_bte.table[i], 0, sizeof(BTE_CONTEXT));
                // The id has to be in place before set_free, which carries it over its own memset.
                g_bte.table[i].id = uint8_t(i);
                set_free(g_bte.table[i]);
            }
        } else {
            g_bte.numContexts = 0;
            st = MSP_ERROR_FAIL;
        }
    }
    // Counted even when the table could not be allocated, so the matching close brings the count
    // back to 0 and the next open tries again.
    ++g_bte.refCount;
    return st;
}

MSP_ERROR_TYPE bte_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    auto* r = static_cast<MSP_BTE_CTRL_TYPE*>(param);
    if (!g_bte.table) return MSP_ERROR_FAIL;
    switch (cmd) {
    case MSP_BTE_ALLOCATE: return allocate(r);
    case MSP_BTE_RELEASE: return release(by_id(r->context));
    case MSP_BTE_RELEASE_BY_ADDRESS: return release(by_address(r->clientAddress));
    case MSP_BTE_RUNFLAGS: return run_flags(by_id(r->context), r->runFlags);
    case MSP_BTE_RUNFLAGS_BY_ADDRESS: return run_flags(by_address(r->clientAddress), r->runFlags);
    case MSP_BTE_RESERVE: return reserve(r);
    default: return MSP_ERROR_FAIL;
    }
}

// Overwrites a context's settings from the caller's image, whose id field names the context.
// Setting enabled afterwards lets run_flags work on it.
MSP_ERROR_TYPE bte_config(MSP_HANDLE h, uint32_t index, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    if (index != 0) return MSP_ERROR_BAD_PARAMETER;
    const auto* img = static_cast<const BTE_CONTEXT*>(param);
    BTE_CONTEXT* c;
    {
        Gate g;
        c = by_id(img->id);
        if (!c) return MSP_ERROR_FAIL;
        c->controlWord = img->controlWord;
        memcpy(c->options, img->options, sizeof c->options);
        memcpy(c->runFlags, img->runFlags, sizeof c->runFlags);
        c->addressWord = img->addressWord;
        c->start = img->start;
        c->end = img->end;
    }
    control_write(index_of(c), c->controlWord, c->options, c->runFlags);
    c->enabled = 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE bte_query(MSP_HANDLE h, uint32_t index, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    if (index != 0) return MSP_ERROR_BAD_PARAMETER;
    // The image is both input and output: its id picks the context, then the whole record is
    // overwritten.
    auto* img = static_cast<BTE_CONTEXT*>(param);
    const BTE_CONTEXT* c = by_id(img->id);
    if (!c) return MSP_ERROR_FAIL;
    *img = *c;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE bte_close(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    if (g_bte.refCount == 0) return MSP_ERROR_NONE;
    if (--g_bte.refCount == 0) {
        // The active list goes with the table (the contexts stay programmed).
        while (g_bte.head) {
            Node* n = g_bte.head;
            g_bte.head = n->next;
            VKMM_OSAL_Free(n);
        }
        if (g_bte.table) VKMM_OSAL_Free(g_bte.table);
        g_bte.table = nullptr;
        g_bte.numContexts = 0;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE bte_deinit(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE bte_process(MSP_HANDLE, void*, uint32_t) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_BTE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    h->pCompPrivate = &g_bte;
    h->open = bte_open;
    h->control = bte_control;
    h->process = bte_process;
    h->config = bte_config;
    h->query = bte_query;
    h->close = bte_close;
    h->deInit = bte_deinit;
    return MSP_ERROR_NONE;
}

// Forgets the table and the list without freeing them.
void MSP_BTE_resetForTest_P(void) { g_bte = Private{}; }

}  // extern "C"
