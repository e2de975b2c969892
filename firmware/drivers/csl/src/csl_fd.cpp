// Register layer of the face-detect engine.
#include "csl_fd.h"

#include "csl_check.h"
#include "vkmm_osal.h"

using csl::get_field;
using csl::set_field;

namespace {

// Longest wait for the soft reset to end, in microseconds of board time.
constexpr uint64_t kResetWaitUs = 10000;

// Refuses a value above max before the register is touched, since set_field would cut it silently:
// 512 in the 9-bit SizeX field would become 0. The limit may be tighter than the field, as with
// 160 in 8 bits.
CSL_Status put(CSL_UnitHandle h, uint32_t off, unsigned shift, unsigned bits, uint32_t v, uint32_t max) {
    if (!h || !h->regs) return CSL_ESYS_BADHANDLE;
    if (v > max) return CSL_ESYS_INVPARAMS;
    set_field(h->regs + off, shift, bits, v);
    return CSL_SOK;
}

// Result records lie 16 bytes apart, so CenterY of face 2 is read at CSL_FD_RESULT + 4 + 32. The
// index is held to 0-63 but not compared with the face count, which callers read themselves. On an
// error *out is left as it was.
CSL_Status get(CSL_UnitHandle h, uint32_t* out, uint32_t face, uint32_t off, unsigned shift, unsigned bits) {
    if (!h || !h->regs) return CSL_ESYS_BADHANDLE;
    if (!out || face > 63) return CSL_ESYS_INVPARAMS;
    *out = get_field(h->regs + off + 16 * face, shift, bits);
    return CSL_SOK;
}

}  // namespace

extern "C" {

// Writes bit 0 and polls until it reads 0, sleeping between polls. If v has bit 0 clear, the same
// loop ends at the first read that shows 0.
CSL_Status _CSL_fdSoftReset(CSL_UnitHandle h, uint32_t v) {
    if (CSL_Status st = put(h, CSL_FD_RESET, 0, 1, v & 1u, 1)) return st;
    // The handle is dereferenced from here on, which is valid only because put has already refused
    // a null handle or zero regs.
    const uint64_t deadline = VKMM_OSAL_GetTimeInUnits(1000000) + kResetWaitUs;
    while (hw_read32(h->regs + CSL_FD_RESET) & 1u) {
        CSL_REFUSE(VKMM_OSAL_GetTimeInUnits(1000000) > deadline, CSL_ESYS_INVPARAMS,
                   "(soft reset still in progress)");
        VKMM_OSAL_SleepTask(1);
    }
    return CSL_SOK;
}
// Set and clear use separate registers with the same bit 8. A v above 1 is refused, whereas
// _CSL_fdRun and the soft reset keep only bit 0 of theirs.
CSL_Status _CSL_fdInt0Enable(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_INT0_SET, 8, 1, v, 1); }
CSL_Status _CSL_fdInt0EnableClear(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_INT0_CLR, 8, 1, v, 1); }
// The address is kept in units of 32 bytes: its low five bits are dropped, so 0x80001234 is stored
// as 0x80001220. After the shift the value always fits 27 bits, so the limit cannot refuse it.
CSL_Status _CSL_fdSetPictureAddress(CSL_UnitHandle h, uint32_t a) {
    return put(h, CSL_FD_PICTURE, 5, 27, a >> 5, 0x7FFFFFFu);
}
CSL_Status _CSL_fdSetWorkAreaAddress(CSL_UnitHandle h, uint32_t a) {
    return put(h, CSL_FD_WORKAREA, 5, 27, a >> 5, 0x7FFFFFFu);
}
CSL_Status _CSL_fdRun(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_RUN, 1, 1, v & 1u, 1); }
CSL_Status _CSL_fdSetMinfaceSize(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_CONDITION, 0, 2, v, 3); }
// Shares its register with the minimum face size in bits 0-1. The field could hold 3, but 2 is the
// highest value accepted.
CSL_Status _CSL_fdSetFace_Direction(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_CONDITION, 2, 2, v, 2); }
CSL_Status _CSL_fdSetImageStartX(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_STARTX, 0, 8, v, 160); }
CSL_Status _CSL_fdSetImageStartY(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_STARTY, 0, 7, v, 120); }
CSL_Status _CSL_fdSetSizeX(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_SIZEX, 0, 9, v, 511); }
CSL_Status _CSL_fdSetSizeY(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_SIZEY, 0, 8, v, 255); }
CSL_Status _CSL_fdSetThresholdValue(CSL_UnitHandle h, uint32_t v) { return put(h, CSL_FD_THRESHOLD, 0, 4, v, 9); }

CSL_Status _CSL_fdGetFaceCount(CSL_UnitHandle h, uint32_t* out) { return get(h, out, 0, CSL_FD_COUNT, 0, 6); }
CSL_Status _CSL_fdGetCenterX(CSL_UnitHandle h, uint32_t* out, uint32_t i) { return get(h, out, i, CSL_FD_RESULT, 0, 9); }
CSL_Status _CSL_fdGetCenterY(CSL_UnitHandle h, uint32_t* out, uint32_t i) {
    return get(h, out, i, CSL_FD_RESULT + 4, 0, 8);
}
CSL_Status _CSL_fdGetSize(CSL_UnitHandle h, uint32_t* out, uint32_t i) { return get(h, out, i, CSL_FD_RESULT + 8, 0, 8); }
// Size and confidence come from the same word: 0x35C gives size 0x5C (92) and confidence 3.
CSL_Status _CSL_fdGetConfidence(CSL_UnitHandle h, uint32_t* out, uint32_t i) {
    return get(h, out, i, CSL_FD_RESULT + 8, 8, 4);
}
CSL_Status _CSL_fdGetAngle(CSL_UnitHandle h, uint32_t* out, uint32_t i) {
    return get(h, out, i, CSL_FD_RESULT + 12, 0, 9);
}

CSL_Status CSL_fdHwSetup(CSL_UnitHandle hndl, const CSL_FdHwSetup* setup) {
    CSL_REFUSE(hndl == nullptr, CSL_ESYS_INVPARAMS, "(hndl == NULL)");
    CSL_REFUSE(setup == nullptr, CSL_ESYS_INVPARAMS, "setup == NULL");
    CSL_REFUSE(setup->ImageStartX > 160, CSL_ESYS_INVPARAMS, "setup->ImageStartX > 160");
    CSL_REFUSE(setup->ImageStartY > 120, CSL_ESYS_INVPARAMS, "setup->ImageStartY > 120");
    CSL_REFUSE(setup->MinfaceSize > 3, CSL_ESYS_INVPARAMS, "setup->MinfaceSize > 3");
    CSL_REFUSE(setup->ThresholdValue > 9, CSL_ESYS_INVPARAMS, "setup->ThresholdValue > 9");
    CSL_REFUSE(setup->Face_Direction > 2, CSL_ESYS_INVPARAMS, "setup->Face_Direction > 2");
// Turns any failure into CSL_ESYS_INVPARAMS, including the bad-handle status that put gives for
// zero regs, and prints the text of the failed call.
#define FD_CALL(call) CSL_REFUSE(call != CSL_SOK, CSL_ESYS_INVPARAMS, "(" #call " != CSL_SOK)")
    // The reset is waited out before any other register is written. If it times out, the setup
    // ends here.
    FD_CALL(_CSL_fdSoftReset(hndl, setup->Soft_Reset_bit));
    FD_CALL(_CSL_fdSetImageStartX(hndl, setup->ImageStartX));
    FD_CALL(_CSL_fdSetImageStartY(hndl, setup->ImageStartY));
    // SizeX and SizeY have no check above; put refuses them when they exceed 511 or 255. By then
    // the start coordinates are already written.
    FD_CALL(_CSL_fdSetSizeX(hndl, setup->SizeX));
    FD_CALL(_CSL_fdSetSizeY(hndl, setup->SizeY));
    FD_CALL(_CSL_fdSetThresholdValue(hndl, setup->ThresholdValue));
    FD_CALL(_CSL_fdSetMinfaceSize(hndl, setup->MinfaceSize));
    FD_CALL(_CSL_fdSetFace_Direction(hndl, setup->Face_Direction));
#undef FD_CALL
    return CSL_SOK;
}

}  // extern "C"
