// Register layer of the coprocessor's transform engine.
#include "csl_check.h"
#include "csl_simcop.h"

using csl::field;
using csl::set_field;

extern "C" {

// Values are not range-checked here: set_field and field drop bits above the width, so an nMcus of
// 64 would be stored as 0 in its 6 bits.
CSL_Status CSL_dctHwSetup(CSL_UnitHandle hndl, const CSL_DctSetup* setup) {
    CSL_REFUSE(hndl == nullptr, CSL_ESYS_INVPARAMS, "(hndl == NULL)");
    CSL_REFUSE(hndl->regs == 0, CSL_ESYS_INVPARAMS, "(hndl->regs == NULL)");
    CSL_REFUSE(setup == nullptr, CSL_ESYS_INVPARAMS, "(setup == NULL)");
    const uint32_t b = hndl->regs;
    set_field(b + 0x04, 0, 1, setup->reg04Bit0);
    set_field(b + 0x08, 0, 1, setup->direction);
    set_field(b + 0x08, 1, 2, setup->colorFormat);
    set_field(b + 0x08, 3, 1, setup->bit3);
    set_field(b + 0x08, 4, 1, setup->bit4);
    set_field(b + 0x08, 5, 1, setup->bit5);
    set_field(b + 0x08, 8, 6, setup->nMcus);
    // Both position registers are written whole, with no read first, so their other bits become 0.
    // A srcPos of 3 is stored as 0x60.
    hw_write32(b + 0x0C, field(setup->srcPos, 5, 8));
    hw_write32(b + 0x10, field(setup->dstPos, 4, 10));
    return CSL_SOK;
}

}  // extern "C"
