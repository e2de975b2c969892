// Register layer of the coprocessor's noise filter (16-bit registers at
// CSL_NSF_REGS; the unit object from CSL_nf2Open).
#pragma once
#include "csl_simcop.h"

extern "C" {

// Values of the groups, in register order.
#define CSL_NSF_ADDR_VALUES 7u
#define CSL_NSF_THR_VALUES 18u
#define CSL_NSF_SHD_VALUES 16u
#define CSL_NSF_EE_VALUES 12u  // three groups: a 3-bit value, then three 16-bit ones
#define CSL_NSF_DS_VALUES 4u

typedef struct CSL_Nf2Setup {
    // flag 0 the enable, 1-13 option bits, 14 a 2-bit value
    uint8_t flag[15];
    const uint16_t* address_config;
    const uint16_t* threshold_config;
    const uint16_t* shading_config;
    const uint16_t* edge_config;
    const uint16_t* desaturation_config;
} CSL_Nf2Setup;

// The enable is written last, after every group.
CSL_Status CSL_nf2HwSetup(CSL_UnitHandle hndl, const CSL_Nf2Setup* setup);

// Group writers: CSL_SOK, CSL_ESYS_BADHANDLE for a NULL handle,
// CSL_ESYS_INVPARAMS for a NULL group.
CSL_Status _CSL_nsfAddrConfig(CSL_UnitHandle hndl, const uint16_t* group);
CSL_Status _CSL_nsfShdConfig(CSL_UnitHandle hndl, const uint16_t* group);
CSL_Status _CSL_nsfThrConfig(CSL_UnitHandle hndl, const uint16_t* group);
CSL_Status _CSL_nsfDsConfig(CSL_UnitHandle hndl, const uint16_t* group);
CSL_Status _CSL_nsfEeLxConfig(CSL_UnitHandle hndl, const uint16_t* group);

}  // extern "C"
