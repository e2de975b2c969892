// Register layer of the coprocessor's rotation engine.
#include "csl_check.h"
#include "csl_simcop.h"

using csl::field;
using csl::set_field;

extern "C" {

// Nothing here checks ranges; bits beyond a field's width are dropped, so a width of 4096 would be
// stored as 0 in its 12 bits.
CSL_Status CSL_rotHwSetup(CSL_UnitHandle hndl, const CSL_RotSetup* setup) {
    CSL_REFUSE(hndl == nullptr, CSL_ESYS_INVPARAMS, "(hndl == NULL)");
    CSL_REFUSE(hndl->regs == 0, CSL_ESYS_INVPARAMS, "(hndl->regs == NULL)");
    CSL_REFUSE(setup == nullptr, CSL_ESYS_INVPARAMS, "(setup == NULL)");
    const CSL_RotSetup* s = setup;
    const uint32_t b = hndl->regs;
    set_field(b + 0x04, 0, 1, s->reg04Bit0);
    set_field(b + 0x08, 0, 3, s->rotation);
    set_field(b + 0x08, 4, 3, s->format);
    set_field(b + 0x08, 8, 1, s->bit8);
    set_field(b + 0x08, 9, 1, s->bit9);
    set_field(b + 0x08, 12, 4, s->nMcus);
    set_field(b + 0x0C, 0, 12, s->width);
    set_field(b + 0x0C, 16, 12, s->height);
    // Positions are cut to 14 bits and written whole, clearing the bits above; the pitches go out
    // unmasked.
    hw_write32(b + 0x10, field(s->srcLuma, 0, 14));
    hw_write32(b + 0x14, s->srcPitch);
    hw_write32(b + 0x18, field(s->dstLuma, 0, 14));
    hw_write32(b + 0x1C, s->dstPitch);
    // For any other format the chroma registers are not written and keep their earlier contents,
    // and the setup's chroma fields are ignored.
    if (s->format == 4) {  // 4:2:0: the chroma planes' positions
        hw_write32(b + 0x20, field(s->srcChroma, 0, 14));
        hw_write32(b + 0x24, field(s->dstChroma, 0, 14));
    }
    return CSL_SOK;
}

}  // extern "C"
