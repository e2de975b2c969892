// Face-priority exposure: the luminance of each face's zone of paxels bends
// the frame's measured luminance into bands set by the faces, and the
// required total follows the bent luminance by the fixed-target ratio.
#include <string.h>

#include "ae_fw.h"
#include "vkmm_osal_trace.h"

// Adjusts the frame's measured luminance towards the faces in it and derives a new total exposure
// from the result. The entry call_ae_ft_calculation collects settings, paxels, gains and the face
// list from the instance and the frame, and ae_ft_calc does the work on them. That turns face
// rectangles into paxel zones, measures each zone, clamps the frame luminance to the band the
// faces allow and scales the current exposure by target over luminance. The zones, measures and
// frame luminance live in AeFaceLib, and each stage needs what the one before left there. The
// entry then writes the result over the stabiliser's inputs, so it must run between measuring and
// stabilising.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/ae/src/ae_ft_lib"
#define FT_INF(word, bit, fmt, ...)                                                                 \
    do {                                                                                            \
        if ((word) & (1u << (bit)))                                                                 \
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAM3A, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

extern "C" {

// 7 sets bits 0 to 2, so the messages here, which use bits 3 and 6, stay silent until the word is
// changed.
uint32_t ae_ft_lib_trace = 7;

// Returns 1 for missing arguments. With face priority off it returns 0 and leaves the measured
// values as they are.
int32_t call_ae_ft_calculation(void* instance, AeInput* in) {
    AeInstance* a = static_cast<AeInstance*>(instance);
    FT_INF(ae_alg_fw_trace, 3, "AEFW : Enter");
    if (!a || !in) return 1;
    if (!in->facePriority) return 0;
    AeFaceSettings& s = a->faceInput.calc_settings;
    s.targetY = a->lib.target;
    s.band1Lower = a->tuning.faceBands[0];
    s.band1Upper = a->tuning.faceBands[1];
    s.band2Lower = a->tuning.faceBands[2];
    s.band2Upper = a->tuning.faceBands[3];
    s.faceWord = a->tuning.faceWord;
    AeFaceInput& f = a->faceInput;
    f.paxels = a->paxels;
    f.faces = &a->face;
    f.hCount = in->hCount;
    f.vCount = in->vCount;
    f.regionCols = a->lib.regionCols;
    f.regionFirstCol = a->lib.regionFirstCol;
    f.regionRows = a->lib.regionRows;
    f.regionFirstRow = a->lib.regionFirstRow;
    f.pixels = in->pixelsPerPaxel;
    const uint16_t* pos = a->tuning.positions;
    auto gain_at = [&](uint16_t p) { return p < 4 ? in->wbGains[p] : 256u; };
    f.redGain = gain_at(pos[AE_POS_RED]);
    f.greenGain = (gain_at(pos[AE_POS_GREEN1]) + gain_at(pos[AE_POS_GREEN2])) >> 1;
    f.blueGain = gain_at(pos[AE_POS_BLUE]);
    f.required = a->stab.required;
    f.averageLevel = a->stab.averageLevel;
    f.currExp = in->exposureTime;
    f.currGain = fw3a_ev_x10_to_linear_q8(in->analogGain);
    AeFaceBlock& b = a->face;
    // The list is copied only when the frame brings new face data. Otherwise the faces of an
    // earlier call stay in use.
    if (in->faceDataFlag) {
        uint32_t n = in->faceCount < 10 ? in->faceCount : 10;
        for (uint32_t i = 0; i < n; ++i) {
            b.faces[i] = in->faces[i];
            FT_INF(ae_alg_fw_trace, 4, "top left: %d X %d width height: %d X %d", in->faces[i].top,
                   in->faces[i].left, in->faces[i].width, in->faces[i].height);
        }
    }
    // The first face decides whether the list counts: zero width or height there means no faces.
    // The count can exceed the ten stored entries and is cut when the zones are filled.
    b.count = (b.faces[0].width && b.faces[0].height) ? in->faceCount : 0;
    b.enable = in->facePriority;
    b.dataFlag = in->faceDataFlag;
    b.extra = in->faceExtra;
    // Cleared in the caller's input after its value is kept above, so passing the same input again
    // does not count as new face data.
    in->faceDataFlag = 0;
    // Bit 0 puts the first face in the group that uses the second band. The other faces use the
    // first band.
    b.zoneMask = 1;
    ae_ft_calc(&a->faceLib, &f, &a->faceOutput);
    int32_t v = a->config.evCompensation;
    if (v != 0) {
        // The factor has 256 as one: a factor of 512 turns a total of 40000 into 80000. Larger
        // totals are shifted before multiplying, and both results are held at 32 bits.
        uint32_t factor = fw3a_ev_x10_to_linear_q8(v);
        uint32_t t = a->faceOutput.newTotal;
        a->faceOutput.newTotal =
            t <= 0xFFFFu ? ae_sat_u32((uint64_t(factor) * t) >> 8) : ae_sat_u32(uint64_t(t >> 8) * factor);
    }
    // Face results are not applied in the main-flash mode (7), in the
    // two-camera build in mode 9.
    if (a->config.calculationMode != (a->stereo ? 9 : 7)) {
        a->stab.required = a->faceOutput.newTotal;
        a->stab.converged = a->faceOutput.converged;
        a->stab.averageLevel = a->faceOutput.level;
    }
    FT_INF(ae_alg_fw_trace, 3, "AEFW : Exit ok");
    return 0;
}

// Converts face rectangles, given in 256ths of the frame, to paxel zones. The start rounds up and
// the end rounds down: on 16 columns, a start of 40 and a length of 100 give first column 3, end 8
// and so 5 columns.
void ft_fill_zone_zoords(const AeFaceInput* in, AeFaceLib* lib) {
    const AeFaceBlock* b = in->faces;
    uint32_t n = b->count > 10 ? 10 : b->count;
    auto axis = [](uint32_t H, uint32_t start, uint32_t length, uint32_t& first, uint32_t& cnt) {
        first = (H * start + 255) >> 8;
        uint32_t end = (H * (start + length)) >> 8;
        // A face inside one paxel (its end below the rounded-up start) gets
        // one paxel.
        cnt = end > first ? end - first : 1;
        if (cnt > H) cnt = H;
        // Moves a zone that runs off the grid back inside. A start of 250 with length 6 on 16
        // columns gives first 16 and one column, and becomes column 15. The limit on cnt above
        // must come first, or H - cnt could wrap.
        if (first + cnt > H) first = H - cnt;
    };
    for (uint32_t i = 0; i < n; ++i) {
        const Cam3ARect32& r = b->faces[i];
        AeZone& z = lib->zones[i];
        axis(in->hCount, r.left, r.width, z.firstCol, z.cols);
        axis(in->vCount, r.top, r.height, z.firstRow, z.rows);
    }
    lib->zoneCount = n;
    lib->zoneMask = b->zoneMask;
}

// Finds the range that satisfies all the limits: the highest lower and the lowest upper one. If
// they do not overlap, the ends are swapped and the result is the gap between them: 60 to 90 and
// 100 to 150 give 90 to 100.
void get_best_face_limits(const AeFaceLimit* list, uint32_t count, uint32_t* lower, uint32_t* upper) {
    uint32_t lo = 0, hi = 0xFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        if (list[i].lower > lo) lo = list[i].lower;
        if (list[i].upper < hi) hi = list[i].upper;
    }
    if (lo < hi) {
        *lower = lo;
        *upper = hi;
    } else {
        *lower = hi;
        *upper = lo;
    }
}

// Gives each face a luminance band proportional to its own luma and clamps the frame luminance to
// the combined band. A face at 80 with factors 192 and 320 allows 60 to 100, so a frame luminance
// of 140 becomes 100.
void ft_calc_exp_change(AeFaceLib* lib, const AeFaceSettings* s) {
    AeFaceLimit ga[10], gb[10];
    uint32_t na = 0, nb = 0;
    for (uint32_t i = 0; i < lib->zoneCount && i < 10; ++i) {
        uint32_t y = lib->measures[i].luma;
        if (lib->zoneMask & (1u << i)) gb[nb++] = {uint8_t(i), (s->band2Lower * y) >> 8, (s->band2Upper * y) >> 8};
        else ga[na++] = {uint8_t(i), (s->band1Lower * y) >> 8, (s->band1Upper * y) >> 8};
    }
    uint32_t loA = 0, hiA = 0xFFFFu, loB = 0, hiB = 0xFFFFu;
    if (na) get_best_face_limits(ga, na, &loA, &hiA);
    if (nb) get_best_face_limits(gb, nb, &loB, &hiB);
    uint32_t lo, hi;
    // A group without faces keeps the range 0 to 65535, so the other group's band then decides
    // alone.
    if (hiA < hiB) {
        lo = loA > loB ? loA : loB;
        hi = hiA;
    } else {
        lo = loB;
        hi = hiB;
    }
    uint32_t& y = lib->frameLuma;
    if (y < lo) y = lo;
    else if (y > hi) y = hi;
}

void ae_ft_calc(AeFaceLib* lib, const AeFaceInput* in, AeFaceOutput* out) {
    FT_INF(ae_ft_lib_trace, 3, "AEFT LIB : Enter");
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : FT_calc:AE_FT_CALC");
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : input->currExp = %lu", (unsigned long)in->currExp);
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : input->currGain = %lu", (unsigned long)in->currGain);
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : input->calc_settings.TargetYLevel = %u", unsigned(in->calc_settings.targetY));
    // The measures are built up by addition, so sums from the last frame must be cleared first.
    memset(lib->zones, 0, sizeof lib->zones);
    memset(lib->measures, 0, sizeof lib->measures);
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : FT_calc: FT_FILL_ZONE");
    ft_fill_zone_zoords(in, lib);
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : FT_calc: EXIT FT_FILL_ZONE");
    // Starts from the measured average, which ft_calc_exp_change then clamps in place.
    lib->frameLuma = in->averageLevel;
    for (uint32_t r = 0; r < in->regionRows; ++r)
        for (uint32_t c = 0; c < in->regionCols; ++c) {
            // Zones are in paxels of the whole grid; so is the region's
            // paxel (its first row and column added).
            uint32_t ac = c + in->regionFirstCol, ar = r + in->regionFirstRow;
            uint32_t i = (c + in->hCount * (r + in->regionFirstRow) + in->regionFirstCol) & 0xFFFFu;
            if (i >= AE_MAX_PAXELS) continue;
            const uint16_t* p = in->paxels + 4 * i;
            // A paxel counts in each zone that covers it, so overlapping faces share paxels.
            for (uint32_t z = 0; z < lib->zoneCount; ++z) {
                const AeZone& zz = lib->zones[z];
                if (ac < zz.firstCol || ac > zz.firstCol + zz.cols || ar < zz.firstRow || ar > zz.firstRow + zz.rows)
                    continue;
                AeZoneMeasure& m = lib->measures[z];
                // Dropping two bits puts the sums on a scale where a full zone reads about 255,
                // the scale of the target.
                m.r += ((uint32_t(p[0]) >> 2) * in->redGain) >> 8;
                m.g += ((uint32_t(p[1]) >> 2) * in->greenGain) >> 8;
                m.b += ((uint32_t(p[2]) >> 2) * in->blueGain) >> 8;
                m.count += 1;
            }
        }
    uint32_t px = in->pixels ? in->pixels : 1;
    for (uint32_t z = 0; z < lib->zoneCount; ++z) {
        AeZoneMeasure& m = lib->measures[z];
        if (!m.count) {
            m.luma = 0;
            continue;
        }
        m.r = (m.r + px / 2) / px;
        m.g = (m.g + px / 2) / px;
        m.b = (m.b + px / 2) / px;
        uint32_t y = uint32_t((uint64_t(29) * m.b + uint64_t(150) * m.g + uint64_t(77) * m.r + uint64_t(m.count) * 128) /
                              (uint64_t(m.count) * 256));
        // Held to 1 to 255, so that 0 is left to mean a zone in which no paxel was counted.
        m.luma = y >= 256 ? 255 : y == 0 ? 1 : y;
    }
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : FT_calc:FT_CALC_EXP_CHANGE");
    ft_calc_exp_change(lib, &in->calc_settings);
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : FT_calc:EXIT FT_CALC_EXP_CHANGE");
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : FT_calc:GET_BAST_FACE");
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : FT_calc:EXIT GET_BAST_FACE");
    uint32_t luma = lib->frameLuma ? lib->frameLuma : 1;
    uint64_t q = (uint64_t(in->calc_settings.targetY) * 256) / luma;
    // The ratio has 256 as one and is limited to 4096, a factor of 16. Target 60 and luminance 40
    // give 384, one and a half times the current exposure.
    uint32_t ratio = q > 4096 ? 4096 : uint32_t(q);
    out->level = lib->frameLuma;
    out->newTotal = ae_sat_u32(uint64_t(ratio) * ((in->currExp * in->currGain) >> 8));
    // Ratios from 233 to 280 count as converged, within about nine percent of one.
    out->converged = (ratio > 232 && ratio < 281) ? 1 : 0;
    FT_INF(ae_ft_lib_trace, 6, "AEFT LIB : FT_calc:EXIT AE_FT_CALC");
    FT_INF(ae_ft_lib_trace, 3, "AEFT LIB : Exit");
}

}  // extern "C"
