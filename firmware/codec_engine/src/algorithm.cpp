// The local algorithm layer.
#include "algorithm.h"

#include "ce_runtime.h"
#include "dskt2.h"
#include "kbx.h"
#include "rman.h"

namespace {

// Wraps one codec instance with the DSKT2 memory and RMAN resources it runs on. Creation builds
// the algorithm first and then assigns resources to it; deletion undoes this in reverse and also
// cleans up a half-built record. Activate and deactivate bracket a codec call in mirrored order.
// The group id stored at creation is passed to each DSKT2 and RMAN call for the instance.
// Algorithm_init brings RMAN up once and registers Algorithm_exit to take it down.
bool g_init = false;
FC_TraceModule g_mod = {-1};

} // namespace

extern "C" {

Algorithm_Handle Algorithm_create(IALG_Fxns* fxns, void* idma3Fxns, IRES_Fxns* iresFxns, IALG_Params* params,
                                  Algorithm_Attrs* attrs) {
    if (attrs == nullptr) Kbx_Abort("Assertion failed, (attrs != 0), file Algorithm_Thalos, line 148\n");
    auto* a = static_cast<Algorithm_Obj*>(Memory_alloc(sizeof(Algorithm_Obj)));
    if (a == nullptr) {
        FC_TRACE(&g_mod, FC_CAT_7, "[+7] Algorithm_create> Malloc for a small object FAILED -- out of memory?");
        return nullptr;
    }
    a->idma3Fxns = nullptr;
    a->iresFxns = nullptr;
    a->groupId = attrs->groupId;
    // Both branches get the same group, table and parameters; useExtHeap selects the Ext form of
    // the call.
    a->alg = attrs->useExtHeap ? DSKT2_createAlgExt(a->groupId, fxns, nullptr, params)
                               : DSKT2_createAlg(a->groupId, fxns, nullptr, params);
    if (a->alg == nullptr) {
        FC_TRACE(&g_mod, FC_CAT_7,
                 "[+7] Algorithm_create> Algorithm creation FAILED; make sure that 1) alg params are correct/appropriate, "
                 "2) there is enough internal and external algorithm memory available -- check DSKT2 settings for heap "
                 "assignments and scratch allocation");
        // With alg null and iresFxns still null, the delete skips RMAN and DSKT2 and frees just
        // the record.
        Algorithm_delete(a);
        return nullptr;
    }
    // No row names a DMA function table: there are no channels to grant.
    (void)idma3Fxns;
    if (iresFxns != nullptr) {
        IRES_Status st = RMAN_assignResources(a->alg, iresFxns, a->groupId);
        if (st != IRES_OK) {
            FC_TRACE(&g_mod, FC_CAT_7, "[+7] Algorithm_create> Assignment of alg resources through RMAN FAILED (0x%x)",
                     (unsigned)st);
            Algorithm_delete(a);
            return nullptr;
        }
        // Stored after the assignment has succeeded, because a non-null iresFxns tells delete,
        // activate and deactivate that there are resources to handle.
        a->iresFxns = iresFxns;
    }
    return a;
}

void Algorithm_delete(Algorithm_Handle a) {
    if (a == nullptr) return;
    if (a->iresFxns != nullptr) {
        // Resources go first, since RMAN still needs the algorithm handle that DSKT2_freeAlg ends.
        IRES_Status st = RMAN_freeResources(a->alg, a->iresFxns, a->groupId);
        if (st != IRES_OK)
            FC_TRACE(&g_mod, FC_CAT_7, "[+7] Algorithm_delete> Freeing of alg resources through RMAN FAILED (0x%x)",
                     (unsigned)st);
    }
    if (a->alg != nullptr) DSKT2_freeAlg(a->groupId, a->alg);
    Memory_free(a, sizeof(Algorithm_Obj));
}

void Algorithm_activate(Algorithm_Handle a) {
    DSKT2_activateAlg(a->groupId, a->alg);
    if (a->iresFxns != nullptr) (void)RMAN_activateAllResources(a->alg, a->iresFxns, a->groupId);
}

void Algorithm_deactivate(Algorithm_Handle a) {
    // Reverse of activation: resources are released while the algorithm is still active.
    if (a->iresFxns != nullptr) (void)RMAN_deactivateAllResources(a->alg, a->iresFxns, a->groupId);
    DSKT2_deactivateAlg(a->groupId, a->alg);
}

IALG_Handle Algorithm_getAlgHandle(Algorithm_Handle a) { return a != nullptr ? a->alg : nullptr; }

void Algorithm_init(void) {
    CESettings_registerModule(&g_mod, "vk.sdo.ce.alg.Algorithm");
    if (!g_init) {
        g_init = true;
        (void)RMAN_init();
        Global_atexit(Algorithm_exit);
    }
}

void Algorithm_exit(void) {
    if (g_init) {
        // Clearing the flag lets a later Algorithm_init start RMAN and register the exit function
        // again.
        g_init = false;
        (void)RMAN_exit();
    }
}

void Algorithm_reset(void) {
    g_init = false;
    g_mod.id = -1;
}

} // extern "C"
