// Register layer of the face-detect engine beside the coprocessor
// (registers at CSL_FD_REGS; the face-detect provider fills the unit object,
// block CSL_BLOCK_FD).
#pragma once
#include "csl_simcop.h"

extern "C" {

typedef struct CSL_FdHwSetup {
    uint32_t Soft_Reset_bit;
    uint32_t Face_Direction;  // 0-2
    uint32_t ImageStartX;     // 0-160
    uint32_t ImageStartY;     // 0-120
    uint32_t SizeX;           // 9 bits
    uint32_t SizeY;           // 8 bits
    uint32_t ThresholdValue;  // 0-9
    uint32_t MinfaceSize;     // 0-3
} CSL_FdHwSetup;

// Offsets of the engine's registers; face i's result at CSL_FD_RESULT + 16 i.
#define CSL_FD_RESET 0x10u
#define CSL_FD_INT0_SET 0x2Cu
#define CSL_FD_INT0_CLR 0x30u
#define CSL_FD_STATUS 0x28u  // bit 8: a run finished
#define CSL_FD_PICTURE 0x60u
#define CSL_FD_WORKAREA 0x68u
#define CSL_FD_RUN 0x80u
#define CSL_FD_COUNT 0x84u
#define CSL_FD_CONDITION 0x88u
#define CSL_FD_STARTX 0x8Cu
#define CSL_FD_STARTY 0x90u
#define CSL_FD_SIZEX 0x94u
#define CSL_FD_SIZEY 0x98u
#define CSL_FD_THRESHOLD 0x9Cu
#define CSL_FD_RESULT 0x160u

CSL_Status CSL_fdHwSetup(CSL_UnitHandle hndl, const CSL_FdHwSetup* setup);

// Setters: CSL_SOK, CSL_ESYS_BADHANDLE for a NULL handle, CSL_ESYS_INVPARAMS
// for a value outside the field's range; each changes only its field.
// The soft reset waits (bounded) while the reset bit reads 1.
CSL_Status _CSL_fdSoftReset(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdInt0Enable(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdInt0EnableClear(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdSetPictureAddress(CSL_UnitHandle h, uint32_t addr);
CSL_Status _CSL_fdSetWorkAreaAddress(CSL_UnitHandle h, uint32_t addr);
CSL_Status _CSL_fdRun(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdSetMinfaceSize(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdSetFace_Direction(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdSetImageStartX(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdSetImageStartY(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdSetSizeX(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdSetSizeY(CSL_UnitHandle h, uint32_t v);
CSL_Status _CSL_fdSetThresholdValue(CSL_UnitHandle h, uint32_t v);

// Getters: CSL_ESYS_BADHANDLE for a NULL handle, CSL_ESYS_INVPARAMS for a
// NULL out (or a face index above 63).
CSL_Status _CSL_fdGetFaceCount(CSL_UnitHandle h, uint32_t* out);
CSL_Status _CSL_fdGetCenterX(CSL_UnitHandle h, uint32_t* out, uint32_t face);
CSL_Status _CSL_fdGetCenterY(CSL_UnitHandle h, uint32_t* out, uint32_t face);
CSL_Status _CSL_fdGetSize(CSL_UnitHandle h, uint32_t* out, uint32_t face);
CSL_Status _CSL_fdGetConfidence(CSL_UnitHandle h, uint32_t* out, uint32_t face);
CSL_Status _CSL_fdGetAngle(CSL_UnitHandle h, uint32_t* out, uint32_t face);

}  // extern "C"
