// Turned pictures coded in slices (a whole picture is one slice). The
// coprocessor codes the picture's MCU grid as the slices bring it, from the
// picture's first line and first column, so the padding of the padded buffer
// (lines below the picture, columns right of it) lies in the last MCU row
// and column. Turned by 90 degrees the last row becomes the turned picture's
// first column, by 180 the last row and column its first row and column, by
// 270 the last column its first row: there a JPEG frame cannot crop the
// padding. Such a picture is therefore coded from a stage that moves each
// slice down by the padding lines and right by the padding columns: the grid
// then starts that far above and left of the picture, so the padding comes
// first in the picture's order and last (bottom and right) in the turned
// one. The lines a staged slice takes from the slice before are kept in a
// carry when that slice arrives, so every caller buffer is handed back as
// soon as its slice is coded, as without the stage. A whole picture's turned
// read starts at its last picture line, so only its padding columns need the
// stage (by 180 and 270 degrees): it is moved right only.
#include <string.h>

#include "msp_jpege.h"
#include "thalos.h"

namespace {

// One plane of slice k into the stage: `lines` lines of `rowBytes` at
// `pitch`, moved down by `down` lines and right by `right` bytes.
void stage_plane(uint8_t* stage, uint8_t* carry, const uint8_t* src, uint32_t pitch, uint32_t rowBytes,
                 uint32_t lines, uint32_t down, uint32_t right, uint32_t unit, bool first) {
    for (uint32_t l = 0; l < lines; ++l) {
        const uint8_t* from = l >= down ? src + (l - down) * pitch : first ? src : carry + l * rowBytes;
        uint8_t* to = stage + l * pitch;
        memcpy(to + right, from, rowBytes - right);
        // the line's first pixel repeated into the columns moved in
        for (uint32_t x = 0; x < right; x += unit) memcpy(to + x, from, unit);
    }
    // the slice's last lines, which the next staged slice begins with
    for (uint32_t l = 0; l < down; ++l) memcpy(carry + l * rowBytes, src + (lines - down + l) * pitch, rowBytes);
}

}  // namespace

extern "C" {

int MSP_JPEGE_ComputeSliceShift(const JPEG_ENC_PARAMS* R, MSP_JPEGE_SLICE_SHIFT* s) {
    memset(s, 0, sizeof *s);
    // A whole picture is one slice of all its lines; its turned read already
    // starts at the picture's last line, so it moves right only.
    const uint32_t lines = R->bSliceMode ? R->nSliceLines : R->nLinesPerBuffer;
    if (!R->nRotation || !lines) return 0;
    const bool yuv420 = R->nImageFormat == 0;
    const bool down = R->bSliceMode && (R->nRotation == 90 || R->nRotation == 180);
    const bool right = R->nRotation == 180 || R->nRotation == 270;
    const uint32_t padCols = R->nWidth && R->nWidth < R->nPaddedWidth ? R->nPaddedWidth - R->nWidth : 0;
    if (down) s->lines = JPEG_PadLines(R, 0), s->linesC = yuv420 ? JPEG_PadLines(R, 1) : 0;
    if (right && padCols) {
        if (yuv420) {
            s->bytes = padCols;
            s->bytesC = 2 * (R->nPaddedWidth / 2 - (R->nWidth + 1) / 2);
        } else {
            s->bytes = 2 * (padCols & ~1u);  // whole Cb Y Cr Y groups
        }
    }
    if (!s->lines && !s->linesC && !s->bytes && !s->bytesC) return 0;
    s->unit = yuv420 ? 1 : 4;
    s->unitC = 2;
    s->pitch = yuv420 ? R->nStride : 2 * R->nStride;
    s->rowBytes = yuv420 ? R->nPaddedWidth : 2 * R->nPaddedWidth;
    s->sliceLines = lines;
    s->rowBytesC = yuv420 ? R->nPaddedWidth : 0;
    s->sliceLinesC = yuv420 ? lines / 2 : 0;
    // the stage ends with its last line's bytes, as the coprocessor reads it
    const uint32_t luma = (s->sliceLines - 1) * s->pitch + s->rowBytes;
    s->stageChroma = yuv420 ? (luma + 15) & ~15u : luma;
    s->stageSize = yuv420 ? s->stageChroma + (s->sliceLinesC - 1) * s->pitch + s->rowBytesC : luma;
    s->carrySize = s->lines * s->rowBytes + s->linesC * s->rowBytesC;
    return 1;
}

void MSP_JPEGE_StageSlice(MSP_JPEGE_PRIVATE* p, uint32_t k) {
    const JPEG_ENC_PARAMS* R = p->pJpegParams;
    MSP_JPEGE_SLICE_SHIFT s;
    if (!p->pSliceStage || !MSP_JPEGE_ComputeSliceShift(R, &s)) return;
    uint8_t* stage = p->pSliceStage;
    stage_plane(stage, p->pSliceCarry, reinterpret_cast<const uint8_t*>(uintptr_t(nLumaBase)), s.pitch, s.rowBytes,
                s.sliceLines, s.lines, s.bytes, s.unit, k == 0);
    nLumaBase = uint32_t(uintptr_t(stage));
    if (R->nImageFormat == 0) {
        stage_plane(stage + s.stageChroma, p->pSliceCarry + s.lines * s.rowBytes,
                    reinterpret_cast<const uint8_t*>(uintptr_t(nChromaBase)), s.pitch, s.rowBytesC, s.sliceLinesC,
                    s.linesC, s.bytesC, s.unitC, k == 0);
        nChromaBase = uint32_t(uintptr_t(stage + s.stageChroma));
    }
    Thalos_CacheWriteBack(stage, s.stageSize, Thalos_CacheType_ALL, true);
}

}  // extern "C"
