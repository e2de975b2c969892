// Set-up of the entropy coder, the forward DCT and the rotation unit.
#include <string.h>

#include "jpeg_enc_internal.h"

using namespace jpeg_enc;

extern "C" {

// Programs the entropy coder for a whole picture or its first slice; a further slice moves just
// the restart phase. The slice with nRowIndex 0 has to come first, because it stores the
// nRestartPhase that the later ones step from.
int32_t VLCDJ_Config(JPEG_ENC_PARAMS* p) {
    if (!p) {
        JPEG_ERR("(NULL == JpegParam)");
        return JPEG_ENC_EFAIL;
    }
    const uint32_t H = p->nHeightMcus, W = p->nWidthMcus;
    if (p->bSliceMode && p->nRowIndex != 0) {
        // A further slice: only the restart phase of rotated pictures moves.
        if (p->nRotation == 90 || p->nRotation == 270) {
            // Adding 7 modulo 8 steps back by one: at 90 degrees a phase of 4 becomes 3 for the
            // next slice, at 270 degrees it becomes 5. A 180-degree turn leaves the register
            // alone.
            p->nRestartPhase = uint16_t((p->nRestartPhase + (p->nRotation == 90 ? 7u : 1u)) % 8u);
            rmw(p->Vlcdhndl->regs + 0x1C, 7u << 24, uint32_t(p->nRestartPhase) << 24);
        }
        return JPEG_ENC_SOK;
    }
    CSL_VlcdjSetup s;
    memset(&s, 0, sizeof s);
    s.reg0 = 16;
    s.bit2 = s.bit3 = s.bit4 = 1;
    s.nIntenErr = 1;
    s.nRben = 1;
    s.nEncColorFormat = p->nImageFormat == 0 ? 0 : 1;
    // The field holds the count less one, so a run of 4 MCUs is stored as 3; nMcusPerRun must be
    // at least 1.
    s.nEncNmcus = uint8_t(p->nMcusPerRun - 1);
    s.pEncBitptr = 8;
    s.pEncCbufEnd = 0xC00;
    s.pEncRstptr = 0xFC0;
    s.pEncBitstream = p->pOutput;
    if (p->bSliceMode && p->nRotation) {
        s.nEncRsten = 1;
        s.nEncRlocen = 1;
        s.nEncRstIntrvl = 1;
        switch (p->nRotation) {
        case 90:
            // With a restart after every MCU, each MCU needs the marker number of its place in the
            // turned picture, modulo 8. For H = 5 the first MCU lands last in its output row,
            // index 4, and the next one lies a row of 5 MCUs further on, so the step is 5.
            s.nEncRstInc = uint8_t(H % 8);
            s.nEncRstInit = uint8_t((H + 7) % 8);
            break;
        case 180:
            // The turned picture is filled from its last MCU backwards: 7 is -1 modulo 8, and W *
            // H + 7 is congruent to the last index, W * H - 1.
            s.nEncRstInc = 7;
            s.nEncRstInit = uint8_t((W * H + 7) % 8);
            break;
        default:
            // Each MCU lands one output row higher, so the step is -H modulo 8: 3 for H = 5. The
            // outer % 8 turns 8 into 0 when H is a multiple of 8.
            s.nEncRstInc = uint8_t((8 - H % 8) % 8);
            s.nEncRstInit = uint8_t(((W - 1) * H) % 8);
            break;
        }
        p->nRestartPhase = s.nEncRstInit;
    } else if (p->bRestartEnable) {
        s.nEncRsten = 1;
        s.nEncRstIntrvl = uint16_t(p->nRestartInterval);
        s.nEncRstInc = 1;
    } else {
        s.nEncRstIntrvl = 1;
        s.nEncRstInc = 1;
    }
    if (CSL_VlcdjHwSetup(p->Vlcdhndl, &s) != CSL_SOK) {
        JPEG_ERR("(CSL_VlcdjHwSetup (Vlcdhndl, vlcdsetup)!= CSL_SOK)");
        return JPEG_ENC_EFAIL;
    }
    return JPEG_ENC_SOK;
}

int32_t DCT_Config(JPEG_ENC_PARAMS* p) {
    if (!p) {
        JPEG_ERR("(NULL == JpegParam)");
        return JPEG_ENC_EFAIL;
    }
    CSL_DctSetup s;
    memset(&s, 0, sizeof s);
    s.colorFormat = p->nImageFormat == 0 ? 0 : 1;
    s.bit3 = s.bit4 = s.bit5 = 1;
    s.nMcus = uint8_t(p->nMcusPerRun - 1);
    if (CSL_dctHwSetup(p->Dcthndl, &s) != CSL_SOK) {
        JPEG_ERR("(CSL_dctHwSetup(Dcthndl,dctsetup)!= CSL_SOK)");
        return JPEG_ENC_EFAIL;
    }
    return JPEG_ENC_SOK;
}

// Outside slice mode the run of M MCUs is turned as one block; in slice mode it is turned MCU by
// MCU. A null argument gives JPEG_ENC_EINVAL here, not JPEG_ENC_EFAIL as in the other two set-ups.
int32_t ROT_Config(JPEG_ENC_PARAMS* p) {
    if (!p) {
        JPEG_ERR("(NULL == JpegParam)");
        return JPEG_ENC_EINVAL;
    }
    const uint32_t M = p->nMcusPerRun;
    const bool yuv420 = p->nImageFormat == 0;
    const bool side = p->nRotation == 90 || p->nRotation == 270;
    CSL_RotSetup s;
    memset(&s, 0, sizeof s);
    s.rotation = uint8_t(p->nRotation / 90);
    s.format = yuv420 ? 4 : 3;
    s.bit8 = s.bit9 = 1;
    s.nMcus = uint8_t(p->bSliceMode ? M - 1 : 0);
    uint32_t w, h, sp, dp;
    if (!p->bSliceMode) {
        if (yuv420) {
            // For M = 4 a 16 x 64 column at pitch 16 becomes a 64 x 16 row, hence the destination
            // pitch of 64.
            if (side) w = 16, h = 16 * M, sp = 16, dp = 16 * M;
            else w = 16 * M, h = 16, sp = 16 * M, dp = 16 * M;
        } else {
            // a 16-pixel column of M MCUs turns into M MCUs of 8 x 16
            if (side) w = 16, h = 8 * M, sp = 32, dp = 32 * M;
            else w = 16 * M, h = 8, sp = 32 * M, dp = 32 * M;
        }
    } else if (yuv420) {
        // The block is a single MCU, but the pitches span the whole run, so the M blocks lie side
        // by side in both buffers.
        w = 16, h = 16, sp = 16 * M, dp = 16 * M;
    } else {
        w = 16, h = 8, sp = 32 * M, dp = 32 * M;
    }
    s.width = uint16_t(w);
    s.height = uint16_t(h);
    s.srcPitch = sp;
    s.dstPitch = dp;
    // In 4:2:0 the luma of the run, M blocks of 16 x 16 bytes, precedes the chroma: for M = 4 the
    // offset is 1024.
    s.srcChroma = s.dstChroma = 256 * M;
    if (CSL_rotHwSetup(p->Rothndl, &s) != CSL_SOK) {
        JPEG_ERR("(CSL_rotHwSetup(Rothndl,rotsetup)!= CSL_SOK)");
        return JPEG_ENC_EFAIL;
    }
    return JPEG_ENC_SOK;
}

}  // extern "C"
