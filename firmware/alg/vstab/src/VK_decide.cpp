// The crop-window decision and the motion-triggered exposure decision of the
// one-camera stabiliser (see VK_VidStab.h).
#define VKMM_OSAL_TRACE_FILE "src/VK_decide"
#include "VK_VidStab.h"

#include "vkmm_osal_trace.h"

namespace {

// Turns measured motion into two results held in VIDSTAB_STATE: a damped crop position for each
// axis, and a shorter exposure with more gain when motion blur exceeds its limit. VidStab_Decide
// clamps the motion, updates the running averages and moves each axis through move_axis, so every
// call builds on the position left by the last one. VidStab_MtisDecide copies its inputs, works in
// fixed point with 256 as one, and rounds into tMtisResult at the end.
constexpr int kGroup = 0x100;

int16_t i16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
// 32-bit products and divisions that wrap as the firmware's do, without
// undefined behaviour.
int32_t mul(int32_t a, int32_t b) { return int32_t(uint32_t(int64_t(a) * int64_t(b))); }
// A zero divisor yields 0 instead of trapping, which covers a zero boundary, frame time or limit.
int32_t dv(int32_t a, int32_t b) { return b == 0 ? 0 : int32_t(int64_t(a) / int64_t(b)); }

// One axis of the decision: the new position from the old one, the
// boundary in quarter pels, the damping pair, the weight and the motion.
int32_t move_axis(int32_t pos, int32_t b, uint16_t dampBorder, uint16_t dampCentre, uint16_t weight, int32_t mv) {
    // B is the centre of the allowed range 0 to b << 16; b must stay below 32768 for the upper end
    // to fit in int32_t.
    const int32_t B = b << 15;
    const int32_t d = pos - B;
    const int32_t t = iabs(d) < B ? iabs(d) : B;
    // Blends linearly from dampCentre at the centre to dampBorder at either edge. At an edge t
    // equals B, and (b << 15) * dampBorder / 32768 / b gives dampBorder back.
    const uint16_t g =
        uint16_t(uint32_t(dv(VidStab_Mpy(t, dampBorder) + VidStab_Mpy(B - t, dampCentre), b)));
    // The cast works modulo 65536: weight 16384 gives alpha equal to g, while weight 0 gives
    // 32768, which is one for VidStab_Mpy, so the position is held and the motion ignored.
    const uint16_t alpha = uint16_t(uint32_t((int64_t(int32_t(g) - 32768) * weight - (int64_t(1) << 29)) >> 14));
    // With b 64, weight 16384, pos at the centre 2097152 and mv 10, p becomes 2097152 - 327680 =
    // 1769472, a crop value of 54 where the centre is 64.
    int32_t p = VidStab_Mpy(d, alpha) + B - int32_t(2 * int64_t(weight) * mv);
    if (p < 0) p = 0;
    if (p > (b << 16)) p = b << 16;
    return p;
}

int32_t clamp_motion(int32_t mv, int32_t range) {
    const int32_t lim = 4 * range;
    if (mv > lim) return lim;
    if (mv < -lim) return -lim;
    return mv;
}

// Round to the nearest integer square root; 0 for values from 2500^2 on.
int32_t isqrt_nearest(int32_t m) {
    if (m <= 0) return 0;
    if (m == 1) return 1;
    // Neighbouring squares differ by an odd number, so there are no ties: 6 gives 2 and 7 gives 3.
    // The last root tried is 2499, so m above 6245001 gives 0.
    for (int32_t i = 2; i < 2500; ++i)
        if (i * i >= m) return (m - (i - 1) * (i - 1) <= i * i - m) ? i - 1 : i;
    return 0;
}

// Rounds halves away from zero by shifting the magnitude: -384 gives -2, where shifting -384 + 128
// directly would give -1.
int32_t round_pels(int32_t q8) {
    const int32_t a = (iabs(q8) + 128) >> 8;
    return q8 < 0 ? -a : a;
}

}  // namespace

extern "C" {

// Computes a * b / 32768 from two halves of a, with bit 0 cleared; the upper half carries the
// sign. For 98304 and 16384 the halves give 16384 + 32768 = 49152.
int32_t VidStab_Mpy(int32_t a, uint16_t b) {
    const uint32_t lo = ((uint32_t(a) & 0xFFFFu) * b >> 15) & ~1u;
    const int64_t hi = 2 * int64_t(a >> 16) * b;
    return int32_t(uint32_t(int64_t(lo) + hi));
}

void VidStab_Decide(VIDSTAB_STATE* s) {
    const int32_t mvV = clamp_motion(s->sMotionV, s->sFrameRangeV);
    const int32_t mvH = clamp_motion(s->sMotionH, s->sFrameRangeH);
    const int32_t bH = 4 * s->sBoundH, bV = 4 * s->sBoundV;
    // Keeps 204/256 of the old average and adds 51/256 of 64 * |mv| (3264 is 51 * 64). From 0, a
    // steady motion of 4 gives 51, then 40 + 51 = 91. A zero weight feeds in the limit instead of
    // the motion.
    s->sAvgMotionV = i16(((s->sAvgMotionV * 204) >> 8) +
                         (s->usWeightV == 0 ? (s->sLimitV8 * 51) >> 8 : (iabs(mvV) * 3264) >> 8));
    s->sAvgMotionH = i16(((s->sAvgMotionH * 204) >> 8) +
                         (s->usWeightH == 0 ? (s->sLimitH8 * 51) >> 8 : (iabs(mvH) * 3264) >> 8));
    const int32_t mvMax = iabs(mvV) > iabs(mvH) ? iabs(mvV) : iabs(mvH);
    s->sAvgMotionMax = i16(((s->sAvgMotionMax * 204) >> 8) + ((mvMax * 3264) >> 8));
    VKMM_OSAL_TRACE_TRC(kGroup, "\ncurrMV %d %d", (int)mvV, (int)mvH);
    s->lPosH = move_axis(s->lPosH, bH, s->usDampBorderH, s->usDampCentreH, s->usWeightH, mvH);
    s->lPosV = move_axis(s->lPosV, bV, s->usDampBorderV, s->usDampCentreV, s->usWeightV, mvV);
    s->sCropX = i16(s->lPosH >> 15), s->sCropY = i16(s->lPosV >> 15);
    VKMM_OSAL_TRACE_TRC(kGroup, "\n%d %d", (int)s->sCropX, (int)s->sCropY);
}

void VidStab_MtisDecide(VIDSTAB_STATE* s) {
    s->lCurAG = s->lAnalogGainIn, s->lCurDG = s->lDigitalGainIn, s->lCurExp = s->lExposureIn;
    s->sFrameTime = s->sFrameTimeIn;
    s->lMotionPelsH = round_pels(s->sLargestH8);
    s->lMotionPelsV = round_pels(s->sLargestV8);
    const int32_t m = mul(s->lMotionPelsH, s->lMotionPelsH) + mul(s->lMotionPelsV, s->lMotionPelsV);
    s->lMotion = isqrt_nearest(m);
    // Headrooms are ratios scaled by 256, so 256 means that nothing is left to gain.
    s->lAgHeadroom = dv(mul(s->lMaxAnalogGain, 256), s->lCurAG);
    s->lExpHeadroom = dv(mul(s->lCurExp, 256), s->lMinExposure);
    s->lDgHeadroom = dv(mul(s->lMaxDigitalGain, 256), s->lCurDG);
    const int32_t P = mul(s->lCurDG, s->lDgHeadroom);
    const int32_t blurLimit256 = mul(s->lBlurLimit, 256);
    auto pass_through = [s] {
        s->lStatus8 = 0;
        s->lNewAG16 = mul(s->lCurAG, 256), s->lNewDG16 = mul(s->lCurDG, 256);
        s->lNewExp8 = mul(s->lCurExp, 256), s->lNewMotion8 = mul(s->lMotion, 256);
    };
    auto blur = [s] { return dv(mul(mul(s->lCurExp, s->lMotion), 256), s->sFrameTime); };
    // Both tests hold only when digital gain is 256 and has no headroom, so analog gain alone must
    // make up for a shorter exposure.
    if (P / 256 == 256 && s->lDgHeadroom == 256) {
        s->lMaxRatio = s->lExpHeadroom < s->lAgHeadroom ? s->lExpHeadroom : s->lAgHeadroom;
        s->lBlur = blur();
        if (s->lBlur > blurLimit256 && s->lBlur <= mul(mul(s->lBlurLimit, s->lMaxRatio), 256)) {
            s->lStatus8 = 256;
            // The ratio is scaled by 256: exposure and frame time 8448, motion 10 and limit 2 give
            // blur 2560 and ratio 1280, or five times. Exposure then falls to 1690 and expected
            // motion to 2.
            s->lRatio = dv(s->lBlur, s->lBlurLimit);
            s->lGainProduct = mul(s->lRatio, s->lCurAG);
            const int32_t agCap = mul(s->lMaxAnalogGain, 256);
            s->lNewAG16 = s->lGainProduct < agCap ? s->lGainProduct : agCap;
            s->lNewDG16 = mul(s->lCurDG, 256);
            const int32_t e = dv(mul(s->lCurExp, 65536), s->lRatio), eMin = mul(s->lMinExposure, 256);
            s->lNewExp8 = e > eMin ? e : eMin;
            s->lNewMotion8 = dv(mul(s->lMotion, 65536), s->lRatio);
        } else {
            pass_through();
        }
    } else if (s->lDgHeadroom > 256 || P >= 65792) {
        const int32_t both = dv(mul(s->lAgHeadroom, s->lDgHeadroom), 256);
        s->lMaxRatio = both < s->lExpHeadroom ? both : s->lExpHeadroom;
        s->lBlur = blur();
        if (s->lBlur > blurLimit256 && s->lBlur <= mul(s->lBlurLimit, s->lMaxRatio)) {
            s->lStatus8 = 256;
            s->lRatio = dv(s->lBlur, s->lBlurLimit);
            s->lGainProduct = mul(s->lRatio, s->lCurAG);
            const int32_t e = dv(mul(s->lCurExp, 65536), s->lRatio), eMin = mul(s->lMinExposure, 256);
            s->lNewExp8 = e > eMin ? e : eMin;
            const int32_t agCap = mul(s->lMaxAnalogGain, 256), dgCap = mul(s->lMaxDigitalGain, 256);
            if (s->lGainProduct > agCap) {
                s->lNewAG16 = agCap;
                // Digital gain supplies what analog gain cannot: a product of 327680 with a
                // maximum analog gain of 512 leaves 640, or 2.5 times.
                s->lNewDG16 = mul(dv(s->lGainProduct, s->lMaxAnalogGain), 256);
            } else {
                s->lNewAG16 = s->lGainProduct;
                s->lNewDG16 = mul(s->lCurDG, 256);
            }
            if (s->lNewAG16 > agCap) s->lNewAG16 = agCap;
            if (s->lNewDG16 > dgCap) s->lNewDG16 = dgCap;
            s->lNewMotion8 = dv(mul(s->lMotion, 65536), s->lRatio);
        } else {
            pass_through();
        }
    }
    // If neither branch above ran, the status and new values still hold what an earlier call left,
    // and those are rounded here.
    s->tMtisResult.lStatus = s->lStatus8 >> 8;
    s->tMtisResult.lNewAnalogGain = (s->lNewAG16 + 128) >> 8;
    s->tMtisResult.lNewDigitalGain = (s->lNewDG16 + 128) >> 8;
    s->tMtisResult.lNewExposure = (s->lNewExp8 + 128) >> 8;
    s->tMtisResult.lExpectedMotion = (s->lNewMotion8 + 128) >> 8;
}

}  // extern "C"
