// The preflash table: the decision whether a capture needs a preflash, the
// table from the tuning database (algorithm 42) or one of the two
// built-in tables, and its release.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/kgen/src/kg_preflash"
#include <string.h>

#include "dcc_decode.h"
#include "dcc_session.h"
#include "kgen_trace.h"
#include "kgenerator.h"

extern "C" {

// Decides whether a capture gets a preflash and supplies the table of steps for it. Loading first
// drops the previous table, then asks the tuning database, whose parser callback fills a new
// holder; if that fails or yields no steps, a built-in table is copied instead. Either way the
// holder and its steps are two separate heap blocks owned by the context, so one release routine
// serves both sources. The decision and the load share the ready flag.
#define NONE_ {0, 0, 0, 0, 0, 0}
// Columns follow the step record: two masks, frames, preflash and flash overrides (-1 for none),
// window counts, flash settings A and B. The last row thus lasts 25 frames and fills only setting
// A.
const KgenPreflashStep KGEN_PREFLASH_FIVE_STEPS[5] = {
    {0x0, 0, 1, -1, -1, 0, 0, NONE_, NONE_},
    {0x2, 0, 1, 1, -1, 0, 0, NONE_, {{100, 1, 0, 0, 0, 1}}},
    {0xEC, 0x3, 1, -1, 1, 36, 128, NONE_, NONE_},
    {0x0, 0, 1, -1, -1, 0, 0, NONE_, NONE_},
    {0x1, 0, 25, -1, -1, 0, 0, {{30, 30000, 0, 4, 230000, 0}}, NONE_},
};
const KgenPreflashStep KGEN_PREFLASH_THREE_STEPS[3] = {
    {0x0, 0, 1, -1, -1, 0, 0, NONE_, NONE_},
    {0x2, 0, 1, 1, -1, 0, 0, NONE_, {{0, 1, 0, 0, 0, 1}}},
    {0xEEC, 0x7, 1, -1, 1, 36, 128, NONE_, NONE_},
};
#undef NONE_

int32_t kg_preflash_builtin_table(KgenPreflashTable* holder, uint32_t fiveSteps) {
    if (!holder) return 0;
    const KgenPreflashStep* rows = fiveSteps ? KGEN_PREFLASH_FIVE_STEPS : KGEN_PREFLASH_THREE_STEPS;
    const uint32_t n = fiveSteps ? 5 : 3;
    // The rows are copied to the heap because kg_preflash_free releases the steps whatever their
    // source; the constant tables could not be freed.
    auto* steps = static_cast<KgenPreflashStep*>(VKMM_OSAL_Malloc(n * sizeof(KgenPreflashStep), 1, 4, 0, nullptr));
    if (!steps) return -1;
    memcpy(steps, rows, n * sizeof(KgenPreflashStep));
    holder->header = 1;
    holder->count = n;
    holder->steps = steps;
    return 0;
}

int32_t kg_preflash_free(KgenContext* g) {
    if (!g) return -1;
    if (g->preflash.table) {
        if (g->preflash.table->steps) VKMM_OSAL_Free(g->preflash.table->steps);
        VKMM_OSAL_Free(g->preflash.table);
        g->preflash.table = nullptr;
    }
    // The current step may point into the array just freed, so it must not outlive the table.
    g->preflash.step = nullptr;
    return 0;
}

int32_t kg_preflash_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0,
                              void* w1, void* w2, uint32_t checksum) {
    if (checksum != DCC_CHECKSUM_PREFLASH) return -1;
    auto* holder = static_cast<KgenPreflashTable*>(w2);
    if (!holder) return 0;
    FwTuningPreflash parsed{};
    // The layout parser refuses a count whose steps the block does not hold.
    int32_t r = fw_tuning_parse_preflash(general, useCase, block, w0, w1, &parsed, checksum);
    if (r != 0) return r;
    KgenPreflashStep* steps = nullptr;
    // A count of zero is accepted with no array; kg_preflash_control then sees no steps and takes
    // a built-in table.
    if (parsed.count) {
        steps = static_cast<KgenPreflashStep*>(VKMM_OSAL_Malloc(parsed.count * sizeof(KgenPreflashStep), 1, 4, 0, nullptr));
        if (!steps) {
            dcc_decode_free(&DCC_LAYOUT_PREFLASH, &parsed);
            return -2;
        }
        memcpy(steps, parsed.entries, parsed.count * sizeof(KgenPreflashStep));
    }
    // The holder is written only once the copy exists, so a failed parse leaves it untouched.
    holder->header = parsed.value;
    holder->count = parsed.count;
    holder->steps = steps;
    dcc_decode_free(&DCC_LAYOUT_PREFLASH, &parsed);
    return 0;
}

int32_t kg_preflash_required(KgenContext* g, const KgenControlParams* p) {
    if (!g || !p) return -1;
    switch (g->generic.flashMode) {
    case 2:
    case 4: g->preflash.ready = 1; break;
    case 0:
    case 3:
        if (p->preflashForced) g->preflash.ready = 1;
        break;
    default: break;
    }
    // Missing flash hardware overrides both the flash mode and a forced preflash.
    if (p->flashHardware == 0) {
        KGEN_ERR("ERROR: Disable PREFLASH sequence because HARDWARE missing");
        g->preflash.ready = 0;
        return -1;
    }
    return g->preflash.ready ? 0 : -1;
}

int32_t kg_preflash_control(KgenContext* g, const KgenControlParams* p) {
    if (!g || !p) return -1;
    kg_preflash_free(g);
    auto* holder = static_cast<KgenPreflashTable*>(VKMM_OSAL_Malloc(sizeof(KgenPreflashTable), 1, 4, 0, nullptr));
    if (!holder) {
        g->preflash.ready = 0;
        return -1;
    }
    memset(holder, 0, sizeof *holder);
    const uint32_t fiveSteps = p->settings.general.flash_mode == 4 ? 1 : 0;
    DccConditions c{};
    c.useCase = 8;
    // The holder travels as the third context word and reaches the parser as w2.
    void* ctx[3] = {nullptr, nullptr, holder};
    bool held = dcc_server_get_alg_data(g->servers.dccServer, 42, 1, &c, ctx, kg_preflash_dcc_parse) == 0 &&
                holder->count > 0;
    if (!held) {
        // The steps must be freed before the holder is cleared, or their only pointer would be
        // lost.
        if (holder->steps) VKMM_OSAL_Free(holder->steps);
        memset(holder, 0, sizeof *holder);
        held = kg_preflash_builtin_table(holder, fiveSteps) == 0;
    }
    if (!held) {
        KGEN_ERR("ERROR: Can't find Preflash DCC. Skipping this state.");
        VKMM_OSAL_Free(holder);
        g->preflash.ready = 0;
        return -1;
    }
    // Ownership passes to the context here; until then a failure has to free the holder itself.
    g->preflash.table = holder;
    g->preflash.ready = 1;
    return 0;
}

}  // extern "C"
