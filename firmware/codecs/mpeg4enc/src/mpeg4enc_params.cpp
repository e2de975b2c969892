// The MPEG-4/H.263 encoder's parameters: the creation checks against the
// profile and level limits, the encoder state built from them, and the
// dynamic parameters' checks and application (see mpeg4enc.h).
#include "mpeg4enc_internal.h"

#include <cstring>

// Validates and applies the encoder's settings in two stages. At creation, check_create corrects
// and checks the caller's record, then build_state copies its groups into the instance, settles
// conflicts between them and installs starting dynamic parameters. At each control call,
// check_dynamic tests a new record against the accepted creation record, and apply_dynamic merges
// it into the instance. Both stages end in derive, which computes the picture geometry and
// refreshes the state mirror. The checks gather error bits instead of stopping at the first
// failure, and both look up their limits in the table below through level_row.
extern "C" const int32_t MPEG4ENC_LEVEL_LIMITS[18][4] = {
    {1485, 99, 65536, 163840},      {1485, 99, 65536, 163840},      {5940, 396, 131072, 655360},
    {11880, 396, 393216, 655360},   {36000, 1200, 4096000, 1310720}, {40500, 1620, 8192000, 1835008},
    {108000, 3600, 12288000, 4063232}, {0, 0, 0, 0},                {0, 0, 0, 0},
    {1485, 99, 4096, 327680},       {1485, 99, 65536, 16384},       {1485, 396, 131072, 32768},
    {11880, 396, 393216, 98304},    {11880, 396, 2097152, 524288},  {23760, 396, 4194304, 1048576},
    {48600, 810, 8388608, 1048576}, {97200, 1620, 16777216, 4194304}, {1485, 99, 131072, 32768},
};

namespace m4e {

namespace {

bool b01(int32_t v) { return v == 0 || v == 1; }

const IMPEG4ENC_RateControlParams kRcDefault = {0, 1, 5, 5, 5, 31, 1, 0, 0, 0, 0};
const IMPEG4ENC_InterCodingParams kInterDefault = {0, 144, 32, 1, 200, {1, 1, 0}};
// The dynamic record starts from its own inter values. They sit in i->dyn after build_state, while
// i->inter comes from the creation group; apply_dynamic then overwrites them with i->inter.
const IMPEG4ENC_InterCodingParams kDynInterDefault = {0, 44, 28, 0, 200, {1, 1, 0}};
const IMPEG4ENC_SliceCodingParams kSliceDefault = {0, 0, 0, {1, 0, 1}};
const IMPEG4ENC_IntraCodingParams kIntraDefault = {0, 0, 0, 0, 0};

uint32_t check_rc(const IMPEG4ENC_RateControlParams& r) {
    if (r.preset < 0 || r.preset > 2) return IMPEG4ENC_ERR_RATECONTROL;
    // Only preset 1 makes the caller's fields count here, so presets 0 and 2 pass whatever the
    // other fields hold.
    if (r.preset != 1) return 0;
    // qpI and qpP must lie inside qpMin..qpMax, and so must qpInit unless it is 0. With qpMin 2
    // and qpMax 20, a qpInit of 0 passes but 1 fails.
    bool ok = r.algorithm >= 0 && r.algorithm <= 2 && r.qpMax >= 1 && r.qpMax <= 31 && r.qpMin >= 1 &&
              r.qpMin <= 31 && r.qpMin <= r.qpMax && r.qpI >= r.qpMin && r.qpI <= r.qpMax && r.qpP >= r.qpMin &&
              r.qpP <= r.qpMax && (r.qpInit == 0 || (r.qpInit >= r.qpMin && r.qpInit <= r.qpMax && r.qpInit <= 31));
    // flag and mode are tested only for algorithms 1 and 2; with algorithm 0 they may hold
    // anything.
    if (r.algorithm != 0) ok = ok && b01(r.flag) && r.mode >= 0 && r.mode <= 2;
    return ok ? 0 : IMPEG4ENC_ERR_RATECONTROL;
}

uint32_t check_inter(const IMPEG4ENC_InterCodingParams& p) {
    if (p.preset < 0 || p.preset > 2) return IMPEG4ENC_ERR_INTER;
    if (p.preset != 1) return 0;
    bool ok = p.searchRangeHor >= 16 && p.searchRangeHor <= 144 && p.searchRangeVer >= 16 && p.searchRangeVer <= 32 &&
              b01(p.flag) && p.threshold >= 0 && p.threshold <= 200 && b01(p.flags[0]) && b01(p.flags[1]) &&
              b01(p.flags[2]);
    return ok ? 0 : IMPEG4ENC_ERR_INTER;
}

uint32_t check_intra(const IMPEG4ENC_IntraCodingParams& p) {
    // A negative refreshRate is an error under every preset, unlike the other fields, which are
    // checked for preset 1 alone.
    uint32_t e = p.refreshRate < 0 ? IMPEG4ENC_ERR_INTRA : 0;
    if (p.preset < 0 || p.preset > 2) return IMPEG4ENC_ERR_INTRA;
    if (p.preset != 1) return e;
    bool ok = p.refreshMethod >= 0 && p.refreshMethod <= 2 && p.refreshRate >= 0 && p.value1 >= 0 && p.value2 >= 0 &&
              p.value2 <= 2;
    return ok ? e : IMPEG4ENC_ERR_INTRA;
}

} // namespace

IMPEG4ENC_Params default_params() {
    IMPEG4ENC_Params p{};
    p.videnc2Params = VIDENC2_CreateParams{84, 0, 2, 2048, 2048, 1, 0, -1, 0, 9, 0, 1, 3, 3, 3, 3, 1, 1, {-1, -1, -1}};
    p.rateControl = kRcDefault;
    p.interCoding = kInterDefault;
    p.sliceCoding = kSliceDefault;
    p.intraCoding = kIntraDefault;
    p.timeResolution = 30;
    for (int32_t& f : p.flags) f = 1;
    p.mvDataOutput = -1;
    return p;
}

IMPEG4ENC_DynamicParams default_dynamic() {
    IMPEG4ENC_DynamicParams d{};
    d.videnc2DynamicParams = VIDENC2_DynParams{188, 2048, 2048, 30000, 30000, 8000000, 0, 0, 2048, -1, 0, 1, 1, 1, 1,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
    d.rateControl = kRcDefault;
    d.interCoding = kDynInterDefault;
    d.intraCoding = kIntraDefault;
    d.aspectRatioCode = 1;
    return d;
}

// Maps a level code to its row in MPEG4ENC_LEVEL_LIMITS. Short-header codes 10 to 70 use level /
// 10 + 9, so 10 gives row 10 and 70 gives row 16, with 45 placed apart in row 17. Otherwise codes
// 0 to 6 are their own row and 9 has row 9. Unknown codes fall back to row 13 or row 3, so the
// index stays inside the table and the zero rows 7 and 8 are not reached.
int level_row(int32_t level, bool shortHeader) {
    if (shortHeader) return level == 45 ? 17 : (level >= 10 && level <= 70) ? level / 10 + 9 : 13;
    if (level == 9) return 9;
    return level >= 0 && level <= 6 ? level : 3;
}

// Edits p in place as well as checking it: default levels and profile are filled in, and groups
// not in use are replaced. The later functions rely on that corrected record. A size of 84 means
// the base part alone; 252 means the full record.
uint32_t check_create(IMPEG4ENC_Params& p, int32_t size) {
    uint32_t e = 0;
    VIDENC2_CreateParams& b = p.videnc2Params;
    if (size != 84 && size != 252) e |= IMPEG4ENC_ERR_BASE;
    if (b.encodePreset != 0 && b.encodePreset != 3) e |= IMPEG4ENC_ERR_BASE;
    if (b.rateCtrlPreset != 1 && b.rateCtrlPreset != 2 && b.rateCtrlPreset != 4 && b.rateCtrlPreset != 5)
        e |= IMPEG4ENC_ERR_BASE;
    if (b.frameHeightMax < 64 || b.frameHeightMax > 2048 || b.frameHeightMax % 2) e |= IMPEG4ENC_ERR_BASE;
    if (b.frameWidthMax < 64 || b.frameWidthMax > 2048 || b.frameWidthMax % 16) e |= IMPEG4ENC_ERR_BASE;
    if (b.byteOrderMode != 1 || b.refGapMax != 0 || b.chromaLayout != 9 || b.contentKind != 0 || b.runMode != 1)
        e |= IMPEG4ENC_ERR_BASE;
    if (b.profileCode != 3 && b.profileCode != -1) e |= IMPEG4ENC_ERR_BASE;
    // The coding groups count only in a full record with encodePreset 3. The tail words need just
    // the full size, so useShortHeader works with other presets too.
    bool ext = size == 252 && b.encodePreset == 3;
    bool shortHeader = size == 252 && p.useShortHeader == 1;
    if (b.levelCode == -1) {
        b.levelCode = shortHeader ? 40 : 3;
    } else if (shortHeader) {
        static const int32_t kH263[] = {10, 20, 30, 40, 45, 50, 60, 70};
        bool found = false;
        for (int32_t l : kH263) found = found || l == b.levelCode;
        // An unlisted short-header level quietly becomes 40, whereas an unlisted level under
        // profile 3 is replaced by 3 and also reported.
        if (!found) b.levelCode = 40;
    } else if (b.profileCode == 3) {
        static const int32_t kMpeg4[] = {0, 9, 1, 2, 3, 4, 5, 6};
        bool found = false;
        for (int32_t l : kMpeg4) found = found || l == b.levelCode;
        if (!found) {
            b.levelCode = 3;
            e |= IMPEG4ENC_ERR_BASE;
        }
    }
    // Done after the level test, which looks at the profile as the caller gave it.
    if (b.profileCode == -1) b.profileCode = 3;
    if (b.inputUnitMode != 3 && b.inputUnitMode != 2) e |= IMPEG4ENC_ERR_DATAMODE;
    if (b.outputUnitMode != 3 && b.outputUnitMode != 0 && b.outputUnitMode != 1) e |= IMPEG4ENC_ERR_DATAMODE;
    // Mode 0 needs a count of at least 1, and every mode but 3 caps the count at 8.
    if ((b.outputUnitMode == 0 && b.outputUnitCount < 1) || (b.outputUnitMode != 3 && b.outputUnitCount > 8))
        e |= IMPEG4ENC_ERR_DATAMODE;
    if (!ext) {
        // The groups take the defaults; the tail words stay the record's.
        IMPEG4ENC_Params d = default_params();
        p.rateControl = d.rateControl;
        p.interCoding = d.interCoding;
        p.sliceCoding = d.sliceCoding;
        p.intraCoding = d.intraCoding;
        if (size != 252) {
            // Copies everything from mbDataFlag to the end of the record, so a base-size record
            // gets default tail words.
            std::memcpy(&p.mbDataFlag, &d.mbDataFlag, 252 - offsetof(IMPEG4ENC_Params, mbDataFlag));
        }
    } else {
        e |= check_rc(p.rateControl) | check_inter(p.interCoding) | check_intra(p.intraCoding);
        const IMPEG4ENC_SliceCodingParams& s = p.sliceCoding;
        if (s.preset != 0 && s.preset != 1) e |= IMPEG4ENC_ERR_SLICE;
        if (s.preset == 1) {
            // Rounds up to whole macroblock rows: a height of 1080 gives 1095 / 16 = 68, the
            // largest sliceUnitSize allowed in slice mode 2.
            int32_t rows = (b.frameHeightMax + 15) / 16;
            bool ok = s.sliceMode >= 0 && s.sliceMode <= 3 && b01(s.flags[0]) && b01(s.flags[1]) && b01(s.flags[2]);
            if (s.sliceMode == 1 && s.sliceUnitSize > b.frameWidthMax * b.frameHeightMax) ok = false;
            if (s.sliceMode == 2 && s.sliceUnitSize > rows) ok = false;
            if (!ok) e |= IMPEG4ENC_ERR_SLICE;
        }
        // The substitutions come after the checks, so errors are judged on the groups as supplied,
        // while the tail checks below see the groups that will be used.
        if (p.rateControl.preset == 0) p.rateControl = kRcDefault;
        if (p.interCoding.preset != 1) p.interCoding = kInterDefault;
        if (p.sliceCoding.preset == 0) p.sliceCoding = kSliceDefault;
        if (p.intraCoding.preset != 1) p.intraCoding = kIntraDefault;
    }
    if (size == 252) {
        // mbDataOption is allowed only along with mbDataFlag, and useShortHeader excludes both.
        bool tailOk = b01(p.mbDataFlag) && b01(p.mbDataOption) && (p.mbDataOption == 0 || p.mbDataFlag == 1) &&
                      b01(p.useShortHeader) && (!p.useShortHeader || (!p.mbDataFlag && !p.mbDataOption)) &&
                      p.timeResolution >= 1 && p.timeResolution <= 65535 && b01(p.flags[0]) && b01(p.flags[1]) &&
                      b01(p.flags[2]) && b01(p.flags[3]) && b01(p.fixedQcif) &&
                      (p.mvDataOutput == 0 || p.mvDataOutput == -1) && b01(p.debugTraceLevel);
        if (!tailOk) e |= IMPEG4ENC_ERR_TAIL;
        // -1 is accepted as a way of asking for 0, so it must be converted before negatives are
        // rejected.
        if (p.lastNFramesToLog == -1) p.lastNFramesToLog = 0;
        if (p.lastNFramesToLog < 0) e |= IMPEG4ENC_ERR_TAIL;
        if (p.intraCoding.refreshMethod == 0 && b.outputUnitMode == 1) e |= IMPEG4ENC_ERR_TAIL;
        if (p.mbDataFlag) {
            // The default intra group has refreshMethod 0, so mbDataFlag passes only when the
            // caller supplies an intra group with preset 1 and method 2.
            if (p.intraCoding.refreshMethod != 2) e |= IMPEG4ENC_ERR_INTRA;
            if (b.outputUnitMode != 3) e |= IMPEG4ENC_ERR_TAIL;
        }
        // build_state switches mbDataFlag on for this combination, so the demand for
        // outputUnitMode 3 must be made here as well.
        if (p.fixedQcif && !p.mbDataFlag && !p.useShortHeader && b.outputUnitMode != 3) e |= IMPEG4ENC_ERR_TAIL;
    }
    const int32_t* row = MPEG4ENC_LEVEL_LIMITS[level_row(b.levelCode, shortHeader)];
    int32_t mbs = ((b.frameWidthMax + 15) / 16) * ((b.frameHeightMax + 15) / 16);
    // Column 1 holds the largest picture in macroblocks. 720x576 gives 45 * 36 = 1620, which just
    // fits level 5 and exceeds level 4's 1200. Column 3 limits bufferSize.
    if (mbs > row[1]) e |= IMPEG4ENC_ERR_LEVEL;
    if (ext && p.rateControl.preset == 1 && p.rateControl.bufferSize > row[3]) e |= IMPEG4ENC_ERR_LEVEL;
    return e;
}

// The derived values and the picture geometry of the current input size.
void derive(Inst* i) {
    // Reads the size and rates from i->dyn, so callers must store the new dynamic record first. A
    // 720x480 picture gives 45 by 30 macroblocks and padded dimensions of 784 by 544.
    M4EState& s = i->st;
    const IMPEG4ENC_Params& p = i->params;
    const VIDENC2_DynParams& d = i->dyn.videnc2DynamicParams;
    s.mbCols = uint32_t((d.frameWidth + 15) / 16);
    s.mbRows = uint32_t((d.frameHeight + 15) / 16);
    s.paddedWidth = 16 * s.mbCols + 64;
    s.paddedHeight = 16 * s.mbRows + 64;
    uint32_t mbs = s.mbCols * s.mbRows;
    IMPEG4ENC_IntraCodingParams& intra = i->intra;
    // A method 1 refresh cannot cover more macroblocks than the picture has, so 176x144 caps it at
    // 99. The cap goes into i->intra before that group is copied to the mirror.
    if (intra.refreshMethod == 1 && uint32_t(intra.refreshRate) > mbs) intra.refreshRate = int32_t(mbs);
    if (p.mbDataFlag) {
        // Bits per frame, computed in 64 bits because 8000000 * 1000 overflows 32. At 64000 bit/s
        // and 15000 this is 4266; with 99 macroblocks and a refreshRate of 2048 the budget is
        // 202752 / 4266000 = 0, which falls back to all 99.
        int64_t perFrame = d.outFrameRateMilli > 0 ? int64_t(d.bitrateTarget) * 1000 / d.outFrameRateMilli : 1;
        int64_t budget = perFrame > 0 ? int64_t(mbs) * intra.refreshRate / (perFrame * 1000) : 0;
        i->mbBudget = budget == 0 ? int32_t(mbs) : int32_t(budget);
    }
    // With no intra period the interval is the reference frame rate in whole frames per second, 30
    // for 30000; otherwise it is half the period.
    i->interval = d.intraPeriod == 0 ? d.refFrameRateMilli / 1000 : d.intraPeriod / 2;
    s.h263Format = 0;
    if (p.useShortHeader) {
        struct F { int32_t w, h; uint32_t f; };
        static const F kF[] = {{128, 96, 1}, {176, 144, 2}, {352, 288, 3}, {704, 576, 4}, {1408, 1152, 5}};
        // 7 remains when no listed size matches; check_dynamic reports such sizes as
        // IMPEG4ENC_ERR_H263CUSTOM.
        s.h263Format = 7;
        for (const F& f : kF)
            if (f.w == d.frameWidth && f.h == d.frameHeight) s.h263Format = f.f;
    }
    // The whole record goes first and the working groups are laid over it. In the reverse order
    // the creation values would overwrite the groups in force.
    std::memcpy(s.create, &i->params, sizeof s.create);
    std::memcpy(reinterpret_cast<uint8_t*>(s.create) + offsetof(IMPEG4ENC_Params, rateControl), &i->rc, sizeof i->rc);
    std::memcpy(reinterpret_cast<uint8_t*>(s.create) + offsetof(IMPEG4ENC_Params, interCoding), &i->inter,
                sizeof i->inter);
    std::memcpy(reinterpret_cast<uint8_t*>(s.create) + offsetof(IMPEG4ENC_Params, intraCoding), &i->intra,
                sizeof i->intra);
    std::memcpy(s.dyn, &i->dyn, sizeof s.dyn);
}

// Expects params and paramsSize to be set and check_create to have run. It changes params too, and
// check_dynamic and apply_dynamic later read those adjusted values.
void build_state(Inst* i) {
    IMPEG4ENC_Params& p = i->params;
    i->rc = p.rateControl;
    i->inter = p.interCoding;
    i->slice = p.sliceCoding;
    i->intra = p.intraCoding;
    if (p.videnc2Params.encodePreset == 3 && i->paramsSize == 252) {
        // rateCtrlPreset decides the algorithm for extended records; 5 keeps the one from the
        // group.
        switch (p.videnc2Params.rateCtrlPreset) {
        case 1:
            i->rc.algorithm = 2;
            if (i->rc.reserved == 0) i->rc.reserved = 1;
            i->rc.mode = 0;
            break;
        case 2: i->rc.algorithm = 1; break;
        case 4: i->rc.algorithm = 0; break;
        default: break;
        }
    }
    if (p.useShortHeader) {
        i->inter.flags[0] = 0;
        p.mbDataFlag = p.mbDataOption = 0;
        i->slice.flags[0] = i->slice.flags[1] = 0;
    }
    if (i->intra.refreshRate != 0 && i->intra.refreshMethod == 2) i->rc.mode = 0;
    if (i->rc.algorithm == 2) {
        if (i->rc.reserved == 0) i->rc.reserved = 1;
        i->rc.mode = 0;
    }
    if (p.videnc2Params.outputUnitMode != 3) {
        // Must follow the steps that raise reserved to 1. With algorithm 2 and outputUnitMode 0,
        // reserved goes from 0 to 1 to 2, which then clears splitFrames.
        if (i->rc.reserved != 0) i->rc.reserved = 2;
        p.flags[2] = 0;
    }
    i->splitFrames = i->rc.reserved == 2 ? 0 : 1;
    if (i->rc.reserved == 2) p.flags[2] = 0;
    IMPEG4ENC_DynamicParams d = default_dynamic();
    VIDENC2_DynParams& b = d.videnc2DynamicParams;
    b.frameWidth = b.captureStride = p.videnc2Params.frameWidthMax;
    b.frameHeight = p.videnc2Params.frameHeightMax;
    b.refGap = p.videnc2Params.refGapMax;
    if (p.fixedQcif) {
        // Level 0 allows 99 macroblocks and 1485 per second. The fixed 176x144 at 15000 reaches
        // both limits exactly, and 64000 bit/s stays under its 65536.
        p.videnc2Params.levelCode = 0;
        p.timeResolution = 30000;
        i->rc.algorithm = 2;
        i->rc.bufferSize = 10;
        if (!p.useShortHeader) {
            p.mbDataFlag = 1;
            p.mbDataOption = 0;
            i->intra.refreshMethod = 2;
            i->intra.refreshRate = 2048;
        }
        b.frameWidth = 176;
        b.frameHeight = 144;
        b.bitrateTarget = 64000;
        b.outFrameRateMilli = b.refFrameRateMilli = 15000;
    }
    i->dyn = d;
    derive(i);
}

// Only reads the instance, comparing the record with the creation limits and the groups in force.
uint32_t check_dynamic(Inst* i, const IMPEG4ENC_DynamicParams& x, int32_t size) {
    uint32_t e = 0;
    const VIDENC2_DynParams& d = x.videnc2DynamicParams;
    const IMPEG4ENC_Params& p = i->params;
    const VIDENC2_CreateParams& c = p.videnc2Params;
    if (size != 88 && size != 188) e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.frameWidth < 64 || d.frameWidth > c.frameWidthMax || d.frameHeight < 64 || d.frameHeight > c.frameHeightMax)
        e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.frameWidth % 2 || d.frameHeight % 2) e |= IMPEG4ENC_ERR_DYNBASE;
    if (p.fixedQcif && (d.frameWidth != 176 || d.frameHeight != 144)) e |= IMPEG4ENC_ERR_DYNBASE;
    if (p.useShortHeader && (d.frameWidth % 4 || d.frameHeight % 4)) e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.intraPeriod < 0 || d.refGap > 0) e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.outFrameRateMilli < 1 || d.outFrameRateMilli / 1000 > p.timeResolution) e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.bitrateTarget < 1) e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.frameForce != -1 && d.frameForce != 0) e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.mvPrecision != 1) e |= IMPEG4ENC_ERR_DYNBASE;
    // A base-size record carries no aspect code, so 1 is assumed. Code 15 needs both sarWidth and
    // sarHeight to be positive.
    int32_t code = size == 188 ? x.aspectRatioCode : 1;
    if (!((code >= 0 && code <= 5) || (code == 15 && d.sarWidth >= 1 && d.sarHeight >= 1))) e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.headerMode != 0 && d.headerMode != 1) e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.captureStride != 0 && (d.captureStride < d.frameWidth || d.captureStride > 2048)) e |= IMPEG4ENC_ERR_DYNBASE;
    if (d.outbufSizeCheckOff != 0 && d.outbufSizeCheckOff != 1) e |= IMPEG4ENC_ERR_DYNBASE;
    if (c.inputUnitMode == 2 && d.getDataCallback == nullptr) e |= IMPEG4ENC_ERR_DATAMODE;
    if ((c.outputUnitMode == 0 || c.outputUnitMode == 1) && d.putDataCallback == nullptr) e |= IMPEG4ENC_ERR_DATAMODE;
    if (c.encodePreset == 3 && size == 88) e |= IMPEG4ENC_ERR_DYNGROUPS;
    // The cross-checks below need an intra group: the new one if it has preset 1, otherwise the
    // one in force.
    const IMPEG4ENC_IntraCodingParams& intra = size == 188 && x.intraCoding.preset == 1 ? x.intraCoding : i->intra;
    if (size == 188) e |= check_rc(x.rateControl) | check_inter(x.interCoding) | check_intra(x.intraCoding);
    if (intra.refreshMethod == 0 && c.outputUnitMode == 1) e |= IMPEG4ENC_ERR_TAIL;
    if (p.useShortHeader && intra.refreshMethod == 1) e |= IMPEG4ENC_ERR_TAIL;
    if (p.mbDataFlag && !p.fixedQcif && intra.refreshMethod != 2) e |= IMPEG4ENC_ERR_INTRA;
    if (p.useShortHeader) {
        struct F { int32_t w, h; };
        static const F kF[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
        bool known = false;
        for (const F& f : kF) known = known || (f.w == d.frameWidth && f.h == d.frameHeight);
        if (!known) e |= IMPEG4ENC_ERR_H263CUSTOM;
    }
    const int32_t* row = MPEG4ENC_LEVEL_LIMITS[level_row(c.levelCode, p.useShortHeader)];
    int64_t mbs = int64_t((d.frameWidth + 15) / 16) * ((d.frameHeight + 15) / 16);
    // Column 0 is macroblocks per second. At level 5, 1620 macroblocks at 25000 give 40500 and
    // pass, while 30000 gives 48600 and fails. The product is 64-bit to avoid overflow.
    if (int64_t(d.outFrameRateMilli) * mbs / 1000 > row[0]) e |= IMPEG4ENC_ERR_LEVEL;
    // Column 2 is the bit rate ceiling, which rateCtrlPreset 4 is exempt from.
    if (c.rateCtrlPreset != 4 && d.bitrateTarget > row[2]) e |= IMPEG4ENC_ERR_LEVEL;
    return e;
}

// Takes x by value, since it is filled in and clamped before being stored as the current record.
void apply_dynamic(Inst* i, IMPEG4ENC_DynamicParams x, int32_t size) {
    VIDENC2_DynParams& d = x.videnc2DynamicParams;
    const VIDENC2_DynParams& old = i->dyn.videnc2DynamicParams;
    const IMPEG4ENC_Params& p = i->params;
    if (size == 188) {
        // For each group, preset 1 takes the new values, 2 returns to the creation values and 0
        // keeps those in force, except that intra also returns to creation values when mbDataFlag
        // is set.
        if (x.rateControl.preset == 1) i->rc = x.rateControl;
        else if (x.rateControl.preset == 2) i->rc = p.rateControl;
        if (x.interCoding.preset == 1) i->inter = x.interCoding;
        else if (x.interCoding.preset == 2) i->inter = p.interCoding;
        if (x.intraCoding.preset == 1) i->intra = x.intraCoding;
        else if (x.intraCoding.preset == 2 || (p.mbDataFlag && x.intraCoding.preset == 0)) i->intra = p.intraCoding;
    }
    // old refers to i->dyn itself, so this comparison has to come before the new record is stored.
    if (d.frameWidth != old.frameWidth || d.frameHeight != old.frameHeight || d.intraPeriod != old.intraPeriod ||
        d.refGap != old.refGap || (old.headerMode == 1 && d.headerMode == 0))
        i->change |= 1u;
    if (d.outFrameRateMilli < 1000) d.outFrameRateMilli = 1000;
    if (p.fixedQcif) {
        d.frameWidth = 176;
        d.frameHeight = 144;
        if (d.bitrateTarget > 64000) d.bitrateTarget = 64000;
        if (d.outFrameRateMilli > 15000) d.outFrameRateMilli = 15000;
    }
    if (x.aspectRatioCode == 0) x.aspectRatioCode = 1;
    if (i->rc.qpI == -1) i->rc.qpI = 5;
    if (i->rc.qpP == -1) i->rc.qpP = 5;
    // Follows the fixedQcif override, so a stride of 0 becomes the width really used, 176 in that
    // case.
    if (d.captureStride == 0) d.captureStride = d.frameWidth;
    // The algorithm comes from the creation record, so a dynamic group cannot choose it.
    i->rc.algorithm = p.rateControl.algorithm;
    i->rc.mode = (i->intra.refreshMethod == 2 && i->intra.refreshRate != 0) ? 0 : p.rateControl.mode;
    if (p.useShortHeader) i->inter.flags[0] = 0;
    // Requests for one time only: they move to the instance, and the stored record gets -1 so that
    // they do not stay in force.
    i->forceFrame = d.frameForce;
    i->lateAcquireArg = d.acquireArg;
    d.frameForce = -1;
    d.acquireArg = -1;
    // Writes the merged groups back so that i->dyn, and the mirror copied from it in derive, show
    // what is in force. The size becomes 188 even for a base-size call.
    x.rateControl = i->rc;
    x.interCoding = i->inter;
    x.intraCoding = i->intra;
    x.videnc2DynamicParams.size = 188;
    i->dyn = x;
    derive(i);
}

} // namespace m4e
