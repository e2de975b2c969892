// The video decode interface.
#include "viddec3.h"

#include "ce_runtime.h"
#include "visa_checks.h"

namespace {
// Puts the video decode calls on top of the VISA layer. Creation looks the codec up under the
// decode interface type, and that type is what lets process treat the codec's function table as an
// IVIDDEC3_Fxns. Process validates the argument records, activates the codec, calls it and
// deactivates it, then reports a codec that altered its input arguments. Control goes through the
// template shared with the encoder.
FC_TraceModule g_mod = {-1};
}

extern "C" {

VIDDEC3_Handle VIDDEC3_create(Engine_Handle engine, const char* name, VIDDEC3_Params* params) {
    CESettings_registerModule(&g_mod, "vk.sdo.ce.video3.VIDDEC3");
    return VISA_create(engine, name, params, VIDDEC3_MSG_SIZE, VIDDEC3_INTERFACE_TYPE);
}

void VIDDEC3_delete(VIDDEC3_Handle handle) { VISA_delete(handle); }

int32_t VIDDEC3_process(VIDDEC3_Handle handle, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs,
                        VIDDEC3_InArgs* inArgs, VIDDEC3_OutArgs* outArgs) {
    const bool checked = VISA_isChecked();
    // A minimum of 4 demands no more than the size field itself, so shorter, older or extended
    // records are left to the codec to judge.
    if (checked && (!MfiUtils_validateExtendedStruct(inArgs, 4, "inArgs") ||
                    !MfiUtils_validateExtendedStruct(outArgs, 4, "outArgs")))
        return MFI_EFAIL;
    if (handle == nullptr) return MFI_EFAIL;
    auto* fxns = reinterpret_cast<IVIDDEC3_Fxns*>(VISA_getAlgFxns(handle));
    IALG_Handle alg = VISA_getAlgHandle(handle);
    if (fxns == nullptr || alg == nullptr) return MFI_EFAIL;
    visa_checks::Snapshot in;
    if (checked) {
        // inputID lies at offset 8: only a record that holds it is read there.
        if (visa_checks::recordSize(inArgs) >= 12 && inArgs->inputID == 0) {
            // An inputID of 0 is traced but not refused; the codec still gets the call and decides
            // the result.
            FC_TRACE(&g_mod, FC_CAT_7, "[+7] ERROR> app provided codec (0x%x) with out of range inArgs->inputID field (0x%x)",
                     (unsigned)(uintptr_t)alg, (unsigned)inArgs->inputID);
            FC_TRACE(&g_mod, FC_CAT_7, "[+7] ERROR> codec (0x%x) received invalid inArgs->inputID == 0!",
                     (unsigned)(uintptr_t)alg);
        }
        in.take(inArgs, sizeof(VIDDEC3_InArgs));
    }
    // The codec runs between enter and exit, because its memory and resources are active only
    // there. Exit follows whatever result process returns.
    VISA_enter(handle);
    int32_t result = fxns->process(alg, inBufs, outBufs, inArgs, outArgs);
    VISA_exit(handle);
    // Compared after the call against the copy taken before it. A change is traced and the codec's
    // result is returned as it is.
    if (checked && in.changed(inArgs))
        FC_TRACE(&g_mod, FC_CAT_7, "[+7] ERROR> codec (0x%x) modified read-only inArgs struct!", (unsigned)(uintptr_t)alg);
    return result;
}

int32_t VIDDEC3_control(VIDDEC3_Handle handle, MFI_Cmd id, VIDDEC3_DynamicParams* dynParams, VIDDEC3_Status* status) {
    return visa_checks::control<IVIDDEC3_Fxns>(&g_mod, handle, id, dynParams, status);
}

} // extern "C"
