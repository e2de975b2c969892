// The video decode interface.
#include "videnc2.h"

#include <cstring>

#include "ce_runtime.h"
#include "visa_checks.h"

namespace {
// Puts the video encode calls on top of the VISA layer, in the same pattern as the decoder:
// validate, activate, call, deactivate, compare. It differs in clearing the output arguments
// before the codec runs, and it does not report a frame id of 0, which is a drain call here.
FC_TraceModule g_mod = {-1};
}

extern "C" {

VIDENC2_Handle VIDENC2_create(Engine_Handle engine, const char* name, VIDENC2_CreateParams* params) {
    CESettings_registerModule(&g_mod, "vk.sdo.ce.video2.VIDENC2");
    return VISA_create(engine, name, params, VIDENC2_MSG_SIZE, VIDENC2_INTERFACE_TYPE);
}

void VIDENC2_delete(VIDENC2_Handle handle) { VISA_delete(handle); }

int32_t VIDENC2_process(VIDENC2_Handle handle, VIDENC2_FrameBufDesc* inBufs, VIDENC2_StreamBufDesc* outBufs,
                        VIDENC2_FrameInArgs* inArgs, VIDENC2_FrameOutArgs* outArgs) {
    const bool checked = VISA_isChecked();
    if (checked && (!MfiUtils_validateExtendedStruct(inArgs, 4, "inArgs") ||
                    !MfiUtils_validateExtendedStruct(outArgs, 4, "outArgs")))
        return MFI_EFAIL;
    if (handle == nullptr) return MFI_EFAIL;
    // Valid because IVIDENC2_Fxns begins with the IALG_Fxns table and the codec was looked up
    // under the encode type.
    auto* fxns = reinterpret_cast<IVIDENC2_Fxns*>(VISA_getAlgFxns(handle));
    IALG_Handle alg = VISA_getAlgHandle(handle);
    if (fxns == nullptr || alg == nullptr) return MFI_EFAIL;
    visa_checks::Snapshot in;
    if (checked) {
        // Everything after the size field is cleared, as far as the record
        // reaches.
        uint32_t n = visa_checks::within(outArgs, sizeof(VIDENC2_FrameOutArgs));
        // The size field is kept so that the codec can tell which form of the record it got. For n
        // = 352 this clears 348 bytes; for n = 4 there is nothing to clear, and the test also
        // keeps n - 4 from wrapping.
        if (n > 4) std::memset(reinterpret_cast<uint8_t*>(outArgs) + 4, 0, n - 4);
        in.take(inArgs, sizeof(VIDENC2_FrameInArgs));
    }
    VISA_enter(handle);
    int32_t result = fxns->process(alg, inBufs, outBufs, inArgs, outArgs);
    // Runs for failed calls too, so each activation is paired with a deactivation.
    VISA_exit(handle);
    if (checked && in.changed(inArgs))
        FC_TRACE(&g_mod, FC_CAT_7, "[+7] ERROR> codec (0x%x) modified read-only inArgs struct!", (unsigned)(uintptr_t)alg);
    return result;
}

int32_t VIDENC2_control(VIDENC2_Handle handle, MFI_Cmd id, VIDENC2_DynParams* dynParams, VIDENC2_CodecStatus* status) {
    return visa_checks::control<IVIDENC2_Fxns>(&g_mod, handle, id, dynParams, status);
}

} // extern "C"
