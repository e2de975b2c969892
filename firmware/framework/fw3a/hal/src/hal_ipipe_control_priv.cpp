// The ISP settings ring and the sensor history of the camera HAL.
//
// How each settings block lands in the driver image (block: mask, stage
// record; the settings fields in order onto the stage fields in order):
//   1  H3A 0x1|0x4  AE/AWB: enable, saturation -> aewbLimit, the grid -> the
//      AE/AWB paxel record, black line start/height -> the black-line
//      record, the byte after the increments -> aewbField98; aewbField30 := 2;
//      the half-width flag -> common ctrlBit17; common ctrlBit19 := 0
//   2  H3A 0x2|0x4  AF: enable, rgbPos, peakMode (0/1, else 0), vFocus := 0,
//      iirHzStart, the grid -> the AF paxel record (line increment as
//      vertical, row increment as horizontal increment), IIR/FIR filters;
//      median -> common afMedian, A-law -> common aLaw
//   3  IPIPE 0x800       histogram: eight bytes, regions (32 bytes), bank
//                        select, b13, four bytes (table)
//   4  ISIF 0x1          shading: every field in order
//   5  ISIF 0x10         defects: four bytes, h4, count, one 7-byte entry
//   6  ISIF 0x4          gains: b0, h2-h10
//   7  ISIF 0x8          group 9: b0, h2, h4
//   8  IPIPE 0x4         filter 1: b0-b5, the levels (16 bytes), two 8-byte
//                        tables, h20, h22 (b6 has no settings field: 0)
//   9  IPIPE 0x8         filter 2: as block 8
//   10 IPIPE 0x1         stage 0x1B8: the first byte -> h0, b2-b6, h8, h10
//   11 IPIPE 0x80        stage 0x1F0: b0, b1, h2[7], b16, b17, h18[5]
//   12 IPIPE 0x1000      table stage 0x2CC: enable (h0), width flag, table
//   13 IPIPE 0x4000      flag stage 0x2C8: b0, b1
//   14 IPIPE 0x2         nine-coefficient stage: h0, b2, coefficients (table),
//                        b8, b9, h10, h12, h14, b16-b18, table of 512 pairs
//   15 IPIPE 0x10        stage 0x31C: b0-b8, h10, b12, b13, h14
//   16 IPIPE 0x40        stage 0x90: (the settings' unused byte is skipped)
//                        h0, s2, s4, b6, b7, h8, s10, s12, b14-b24, h26
//   17 IPIPEIF 0x1       record at 0x7C: b0, h2, h4, h6, b8
//   18 IPIPEIF 0x2       record at 0x80: enable, value
//   19 IPIPEIF 0x4       record at 0x84: enable, value
//   20 IPIPEIF 0x8       record at 0x88: three flags
//   21 RSZ 0x1, 22 RSZ 0x2   two bytes each
//   23 ISIF 0x2          group 8: every field in order
//   24 IPIPE 0x2000      white balance: gains x 16, offsets
//   25 IPIPE 0x20        gamma: converted tables
//   26 IPIPE 0x200, 27 IPIPE 0x400   colour matrices: nine coefficients, three offsets
//   28 IPIPE 0x100       RGB-to-YCbCr: b0, b1, coefficients, offsets (+128 on the
//                        second and third)
//   29 IPIPE 0x80000     stage 0x34: every field in order
//   30 IPIPE 0x40000     stage 0x44: b0, b1, mode -> b2, the 16-byte group -> h4..
//   31 IPIPE 0x20000     768-word table: enable, the 729 words (the rest 0)
//   32 IPIPE 0x100000    stage 0x34C: thirteen values
#include <string.h>

#include "cam3a_hw_state.h"
#include "hal_ipipe.h"
#include "hal_manager.h"
#include "fw3a_osal.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Turns each settings write into a complete driver image and keeps exposure and gain pairs by
// frame number. hai_ipipe_set_settings starts from a copy of the newest ring record, rebinds its
// pointers, lays the changed blocks over it and raises mask bits for them. Beside that,
// hai_ipipe_in_get_algo_out inserts a calculated pair into the history, hai_ipipe_save_settings
// picks and restamps the pair for a frame, and hai_ipipe_prepare_states looks up the pair whose
// end stamp has been reached. Both stores live in one ring object found through the manager
// handle, and hai_ipipe_history_init seeds the history with a starting pair.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/hal/src/hal_ipipe_control_priv"
#define HAL_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// With 7, errors (0x2) are printed; Enter and Exit lines (0x8), the gamma switch (0x10) and the
// matrix and history dumps (0x20) need their bits added.
uint32_t hal_ipipe_trace = 7;

namespace {

// Starts from 0 so that a defined value is printed even if the clock call leaves t untouched.
uint32_t now_us() {
    uint32_t t = 0;
    osal_time_get_us(&t);
    return t;
}

// The handle is cut to 32 bits for printing only. now_us is inside the test, so the clock is not
// read while this trace bit is off.
#define IP_ENTER(h)                                                                                      \
    do {                                                                                                 \
        if (hal_ipipe_trace & 0x8u)                                                                      \
            VKMM_OSAL_TRACE_INF(HAL_GROUP, "%010u:%s: Enter (handle=%08X)", now_us(), __func__,          \
                                unsigned(uintptr_t(h)));                                                 \
    } while (0)
#define IP_EXIT(ok)                                                                                      \
    do {                                                                                                 \
        if (hal_ipipe_trace & 0x8u)                                                                      \
            VKMM_OSAL_TRACE_INF(HAL_GROUP, "%010u:%s: Exit %s", now_us(), __func__, (ok) ? "Ok" : "Fail"); \
    } while (0)
#define IP_ERR(fmt, ...)                                                                     \
    do {                                                                                     \
        if (hal_ipipe_trace & 0x2u) VKMM_OSAL_TRACE_ERR(HAL_GROUP, fmt, __VA_ARGS__);       \
    } while (0)
// The caller names the trace bit, unlike in IP_ERR. At least one value must follow the format,
// because __VA_ARGS__ comes straight after a comma.
#define IP_INF(bit, fmt, ...)                                                                \
    do {                                                                                     \
        if (hal_ipipe_trace & (bit)) VKMM_OSAL_TRACE_INF(HAL_GROUP, fmt, __VA_ARGS__);      \
    } while (0)

// Asks the manager for the ring alone, passing null for the other outputs. A failed lookup and a
// successful one without a ring both end as null, which the callers turn into -1.
HalIpipeSettingsRing* ring_of(void* handle) {
    HalIpipeSettingsRing* ring = nullptr;
    if (haip_manager_get_handle(handle, nullptr, &ring, nullptr, nullptr) != 0 || !ring) {
        IP_ERR("%s: Invalid handle!", __func__);
        return nullptr;
    }
    return ring;
}

// ---- the H3A blocks ------------------------------------------------------------------------

void take_aewb(HalIpipeRecord& r, H3aAewbWindowConfig& b) {
    HalIpipeStages& s = r.stages;
    s.aewb.enable = b.enable;
    // The engine's limit field holds ten bits: a window's limit past 1023
    // (the statistics generator's 1022 + black level / 4) is held at 1023,
    // not cut to its low bits (1086 would become 62).
    s.aewb.aewbLimit = b.saturation > 1023 ? 1023 : b.saturation;
    s.aewbPaxel.vtStart = b.vStart;
    s.aewbPaxel.height = uint8_t(b.paxelHeight);
    s.aewbPaxel.hzStart = b.hStart;
    s.aewbPaxel.width = uint8_t(b.paxelWidth);
    s.aewbPaxel.vtCount = uint8_t(b.vCount);
    s.aewbPaxel.lineIncr = uint8_t(b.vIncrement);
    s.aewbPaxel.hzCount = uint8_t(b.hCount);
    s.aewbPaxel.rowIncr = uint8_t(b.hIncrement);
    s.blackLine.start = b.blackLineStart;
    s.blackLine.height = b.blackWindowHeight;
    s.aewb.aewbField98 = b.passOn;
    s.aewb.aewbField30 = 2;
    s.common.ctrlBit17 = b.halfWidth;
    s.common.ctrlBit19 = 0;
    b.clearedByHal1 = 0;
    b.clearedByHal2 = 0;
    // Bit 0x4 goes up with the block's own bit because this block also writes into the common
    // stage, which it shares with the AF block.
    r.isp.h3aMask |= 0x1 | 0x4;
}

void take_af(HalIpipeRecord& r, const H3aAfConfig& b) {
    HalIpipeStages& s = r.stages;
    s.af.enable = b.enable;
    s.af.rgbPos = b.rgbPosition;
    // Modes 0 and 1 pass through. Another value is traced and replaced by 0, and the rest of the
    // AF block is still taken.
    if (b.peakMode <= 1) {
        s.af.peakMode = b.peakMode;
    } else {
        IP_ERR("%s: AF SCM mode: %d", __func__, int(b.peakMode));
        s.af.peakMode = 0;
    }
    s.af.vFocus = 0;
    s.af.iirHzStart = uint16_t(b.iirHStart);
    s.afPaxel.vtStart = uint16_t(b.vStart);
    s.afPaxel.height = uint8_t(b.paxelHeight);
    s.afPaxel.hzStart = uint16_t(b.hStart);
    s.afPaxel.width = uint8_t(b.paxelWidth);
    s.afPaxel.vtCount = uint8_t(b.vCount);
    s.afPaxel.lineIncr = uint8_t(b.lineIncrement);
    s.afPaxel.hzCount = uint8_t(b.hCount);
    s.afPaxel.rowIncr = uint8_t(b.rowIncrement);
    // Two IIR filters of eleven coefficients and two FIR filters of five, each with its threshold.
    // The FIR values are kept as bytes, the IIR values as 16-bit words; hai_ipipe_get_states
    // reports the same 11 and 5.
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < 11; ++i) s.iir[f].coeff[i] = uint16_t(b.iirCoefficients[f][i]);
        s.iir[f].h_thr = uint16_t(b.iirThreshold[f]);
        for (int i = 0; i < 5; ++i) s.fir[f].coeff[i] = uint8_t(b.firCoefficients[f][i]);
        s.fir[f].v_thr = uint8_t(b.firThreshold[f]);
    }
    s.common.afMedian = b.median;
    s.common.aLaw = b.aLaw;
    r.isp.h3aMask |= 0x2 | 0x4;
}

// ---- the other blocks ----------------------------------------------------------------------

void take_histogram(HalIpipeRecord& r, const Cam3AIspHistogram& b) {
    IPIPE_HIST_SETTINGS& h = r.stages.histogram;
    h.enable = b.bytes0[0];
    h.b1 = b.bytes0[1];
    h.b2 = b.bytes0[2];
    h.b3 = b.bytes0[3];
    h.binCode = b.bytes0[4];
    h.b5 = b.bytes0[5];
    h.b6 = b.bytes0[6];
    h.b7 = b.bytes0[7];
    memcpy(r.tables.histRegions, b.regions, sizeof r.tables.histRegions);
    h.bankSelect = b.bankSelect;
    h.b13 = b.byte13;
    memcpy(r.tables.histBytes, b.bytes, 4);
    // Mask bits are added with OR, never assigned, so that bits carried over from the previous
    // record survive this write.
    r.isp.ipipeMask |= 0x800;
}

void take_shading(HalIpipeRecord& r, const Cam3AIspGridTable& b) {
    ISIF_SHADING_STATE& s = r.stages.shading;
    s.enable = b.first;
    s.width = b.width;
    s.height = b.height;
    s.h6 = b.zero;
    s.h8 = b.two;
    s.initX = b.b[0];
    s.initY = b.b[1];
    s.vCode = b.b[2];
    s.hCode = b.b[3];
    s.b14 = b.b[4];
    s.b15 = b.b[5];
    s.b16 = b.b[6];
    s.b17 = b.b[7];
    // Only the 32-bit values of table and extra enter the record; nothing they may refer to is
    // copied along with them.
    s.table = uint32_t(b.table);
    s.pitch = b.lineOffset;
    s.table2 = uint32_t(b.extra);
    s.h32 = b.s7;
    // h34 has no source in the settings block and is held at 0.
    s.h34 = 0;
    r.isp.isifMask |= 0x1;
}

void take_defects(HalIpipeRecord& r, const Cam3AIspBlock5& b) {
    ISIF_DEFECT_SETTINGS& d = r.stages.defects;
    d.b0 = b.bytes0[0];
    d.b1 = b.bytes0[1];
    d.b2 = b.bytes0[2];
    d.b3 = b.bytes0[3];
    d.h4 = b.word;
    d.count = b.byte1;
    // The entry's seven bytes are its fields h0, h2, b4, b5, b6.
    ISIF_DEFECT_ENTRY& e = r.tables.defect;
    // The 16-bit fields are assembled low byte first: bytes 0x34, 0x12 give h0 = 0x1234. Building
    // them by hand keeps the result independent of the entry's struct layout.
    e.h0 = uint16_t(b.table[0] | b.table[1] << 8);
    e.h2 = uint16_t(b.table[2] | b.table[3] << 8);
    e.b4 = b.table[4];
    e.b5 = b.table[5];
    e.b6 = b.table[6];
    r.isp.isifMask |= 0x10;
}

// n selects the stage, the row in each record table and the mask bit together: 0 is filter 1 with
// 0x4, 1 is filter 2 with 0x8. The three choices must agree, since hal_ipipe_record_bind links row
// n to the same filter.
void take_filter(HalIpipeRecord& r, const Cam3AIspEightLevel& b, int n) {
    IPIPE_FILTER8_SETTINGS& f = n == 0 ? r.stages.filter1 : r.stages.filter2;
    f.b0 = b.bytes[0];
    f.b1 = b.bytes[1];
    f.b2 = b.bytes[2];
    f.b3 = b.bytes[3];
    f.b4 = b.bytes[4];
    f.b5 = b.bytes[5];
    f.b6 = 0;
    // The length is that of the settings array, so a row of filterLevels has to be at least as
    // large.
    memcpy(r.tables.filterLevels[n], b.levels, sizeof b.levels);
    memcpy(r.tables.filterTable0[n], b.table0, 8);
    memcpy(r.tables.filterTable1[n], b.table1, 8);
    f.h20 = b.words[0];
    f.h22 = b.words[1];
    r.isp.ipipeMask |= n == 0 ? 0x4 : 0x8;
}

// Converts three 8-bit curves into pairs of a value and the step to the next value, both times 4.
// Only every second input is used as a pair's start, so 1024 inputs become 512 pairs.
void take_gamma(HalIpipeRecord& r, const Cam3AIspGamma& b) {
    IPIPE_GAMMA_SETTINGS& g = r.stages.gamma;
    if (!b.enable) {
        IP_INF(0x10u, "%s: Gamma Correction - %s", __func__, "Disable");
        // Switching gamma off sets just these three flags; the tables, sizeCode and b1 stay as
        // inherited from the previous record.
        g.b2 = g.b3 = g.b4 = 1;
    } else {
        IP_INF(0x10u, "%s: Gamma Correction - %s", __func__, "Enable");
        g.b2 = g.b3 = g.b4 = 0;
        g.sizeCode = 3;
        g.b1 = 0;
        for (int c = 0; c < 3; ++c) {
            const uint8_t* in = b.tables[c];
            int16_t* out = r.tables.gamma[c];
            // For inputs 10 at position 0 and 13 at position 2, the first pair is 40 and 4 * (13 -
            // 10) = 12. The subtraction is done in int, so falling curves give negative steps. The
            // loop stops at pair 510 because pair 511 would read position 1024, past the last one
            // used.
            for (int i = 0; i < 511; ++i) {
                out[2 * i] = int16_t(4 * in[2 * i]);
                out[2 * i + 1] = int16_t(4 * (int(in[2 * i + 2]) - int(in[2 * i])));
            }
            out[1022] = int16_t(4 * in[1023]);
            out[1023] = int16_t(4 * (int(in[1023]) - int(in[1022])));
        }
    }
    r.isp.ipipeMask |= 0x20;
}

// n = 0 fills matrix 1 and raises 0x200, n = 1 fills matrix 2 and raises 0x400. The copies go into
// the record's tables that the matrix stages point at.
void take_matrix(HalIpipeRecord& r, const Cam3AIspMatrix& b, int n) {
    int16_t* m = n == 0 ? r.tables.matrix1 : r.tables.matrix2;
    int16_t* o = n == 0 ? r.tables.matrix1Offsets : r.tables.matrix2Offsets;
    memcpy(m, b.matrix, sizeof b.matrix);
    memcpy(o, b.offsets, sizeof b.offsets);
    // The trace reads the copied values, so it shows what the record holds and not what the
    // caller's block may hold later.
    for (int row = 0; row < 3; ++row)
        IP_INF(0x20u, "%s: %d %d %d", __func__, m[3 * row], m[3 * row + 1], m[3 * row + 2]);
    IP_INF(0x20u, "%s: %d %d %d", __func__, o[0], o[1], o[2]);
    r.isp.ipipeMask |= n == 0 ? 0x200 : 0x400;
}

// Walks all the blocks and takes the ones marked changed, clearing each mark in the caller's
// settings. Passing the same settings twice therefore takes the blocks once, unless they are
// marked again in between. The record must already hold the previous values and its own pointers,
// because an unmarked block is left exactly as it was copied.
void take_blocks(HalIpipeRecord& r, Cam3AIspSettings& st) {
    HalIpipeStages& s = r.stages;
    HalIpipeTables& t = r.tables;
    // Remembered separately because the mark of the AF block is cleared at once, while the leading
    // byte at the end still depends on it.
    bool afChanged = false;
    if (st.b1.changed) {
        st.b1.changed = 0;
        take_aewb(r, st.b1);
    }
    if (st.b2.changed) {
        st.b2.changed = 0;
        take_af(r, st.b2);
        afChanged = true;
    }
    if (st.b3.changed) {
        st.b3.changed = 0;
        take_histogram(r, st.b3);
    }
    if (st.b4.changed) {
        st.b4.changed = 0;
        take_shading(r, st.b4);
    }
    if (st.b5.changed) {
        st.b5.changed = 0;
        take_defects(r, st.b5);
    }
    if (st.b6.changed) {
        st.b6.changed = 0;
        // Small blocks like this one are written straight into the stage; those with tables also
        // fill the record's table storage.
        s.gains.b0 = st.b6.byte;
        s.gains.h2 = st.b6.words[0];
        s.gains.h4 = st.b6.words[1];
        s.gains.h6 = st.b6.words[2];
        s.gains.h8 = st.b6.words[3];
        s.gains.h10 = st.b6.words[4];
        r.isp.isifMask |= 0x4;
    }
    if (st.b7.changed) {
        st.b7.changed = 0;
        s.group9.b0 = st.b7.byte;
        s.group9.h2 = st.b7.words[0];
        s.group9.h4 = st.b7.words[1];
        r.isp.isifMask |= 0x8;
    }
    if (st.b8.changed) {
        st.b8.changed = 0;
        take_filter(r, st.b8, 0);
    }
    if (st.b9.changed) {
        st.b9.changed = 0;
        take_filter(r, st.b9, 1);
    }
    if (st.b10.changed) {
        st.b10.changed = 0;
        // The first byte is widened into the 16-bit h0, so the byte indices run one ahead of the
        // rest of the stage's byte fields.
        s.stage1B8.h0 = st.b10.bytes[0];
        s.stage1B8.b2 = st.b10.bytes[1];
        s.stage1B8.b3 = st.b10.bytes[2];
        s.stage1B8.b4 = st.b10.bytes[3];
        s.stage1B8.b5 = st.b10.bytes[4];
        s.stage1B8.b6 = st.b10.bytes[5];
        s.stage1B8.h8 = st.b10.words[0];
        s.stage1B8.h10 = st.b10.words[1];
        r.isp.ipipeMask |= 0x1;
    }
    if (st.b11.changed) {
        st.b11.changed = 0;
        s.stage1F0.b0 = st.b11.first;
        s.stage1F0.b1 = st.b11.second;
        // The sizes here come from the stage arrays, so the settings' arrays must hold at least as
        // much.
        memcpy(s.stage1F0.h2, st.b11.words0, sizeof s.stage1F0.h2);
        s.stage1F0.b16 = st.b11.bytes[0];
        s.stage1F0.b17 = st.b11.bytes[1];
        memcpy(s.stage1F0.h18, st.b11.words1, sizeof s.stage1F0.h18);
        r.isp.ipipeMask |= 0x80;
    }
    if (st.b12.changed) {
        st.b12.changed = 0;
        s.table2CC.enable = st.b12.bytes[0];
        s.table2CC.widthFlag = st.b12.bytes[1];
        // The table is copied in full even when the enable byte is 0, so the stored table always
        // belongs to the latest block taken.
        memcpy(t.table2CC, st.b12.table, sizeof t.table2CC);
        r.isp.ipipeMask |= 0x1000;
    }
    if (st.b13.changed) {
        st.b13.changed = 0;
        s.flags2C8.b0 = st.b13.bytes[0];
        s.flags2C8.b1 = st.b13.bytes[1];
        r.isp.ipipeMask |= 0x4000;
    }
    if (st.b14.changed) {
        st.b14.changed = 0;
        IPIPE_NINECOEF_SETTINGS& n = s.nineCoef;
        n.h0 = st.b14.bytes0[0];
        n.b2 = st.b14.bytes0[1];
        // Coefficients and the pair table go to the record's tables, and the scalar fields to the
        // stage; the single bit 0x2 covers both.
        memcpy(t.nineCoefficients, st.b14.coefficients, sizeof t.nineCoefficients);
        n.b8 = st.b14.bytes1[0];
        n.b9 = st.b14.bytes1[1];
        n.h10 = st.b14.widened[0];
        n.h12 = st.b14.widened[1];
        n.h14 = st.b14.word;
        n.b16 = st.b14.bytes2[0];
        n.b17 = st.b14.bytes2[1];
        n.b18 = st.b14.bytes2[2];
        memcpy(t.nineTable, st.b14.table, sizeof t.nineTable);
        r.isp.ipipeMask |= 0x2;
    }
    if (st.b15.changed) {
        st.b15.changed = 0;
        IPIPE_STAGE31C_SETTINGS& g = s.stage31C;
        const uint8_t* b = st.b15.bytes0;
        g.b0 = b[0], g.b1 = b[1], g.b2 = b[2], g.b3 = b[3], g.b4 = b[4], g.b5 = b[5], g.b6 = b[6], g.b7 = b[7];
        g.b8 = b[8];
        g.h10 = st.b15.word0;
        g.b12 = st.b15.bytes1[0];
        g.b13 = st.b15.bytes1[1];
        g.h14 = st.b15.word1;
        r.isp.ipipeMask |= 0x10;
    }
    if (st.b16.changed) {
        st.b16.changed = 0;
        IPIPE_STAGE90_SETTINGS& g = s.stage90;
        g.h0 = st.b16.words0[0];
        g.s2 = int16_t(st.b16.words0[1]);
        g.s4 = int16_t(st.b16.words0[2]);
        g.b6 = st.b16.bytes0[0];
        g.b7 = st.b16.bytes0[1];
        g.h8 = st.b16.words1[0];
        g.s10 = int16_t(st.b16.words1[1]);
        g.s12 = int16_t(st.b16.words1[2]);
        g.b14 = st.b16.bytes1[0];
        g.b15 = st.b16.bytes1[1];
        // Bytes 2 to 9 fill g.b16, and byte 10 then goes to b24. The source needs eleven bytes in
        // all: two before the copy, eight in it and one after.
        memcpy(g.b16, st.b16.bytes1 + 2, 8);
        g.b24 = st.b16.bytes1[10];
        g.h26 = st.b16.word;
        r.isp.ipipeMask |= 0x40;
    }
    if (st.b17.changed) {
        st.b17.changed = 0;
        s.ipipeif0.b0 = st.b17.byte0;
        s.ipipeif0.h2 = st.b17.words[0];
        s.ipipeif0.h4 = st.b17.words[1];
        s.ipipeif0.h6 = st.b17.words[2];
        s.ipipeif0.b8 = st.b17.byte1;
        r.isp.ipipeifMask |= 0x1;
    }
    if (st.b18.changed) {
        st.b18.changed = 0;
        s.ipipeif1.enable = st.b18.enable;
        s.ipipeif1.value = st.b18.value;
        r.isp.ipipeifMask |= 0x2;
    }
    if (st.b19.changed) {
        st.b19.changed = 0;
        s.ipipeif2.enable = st.b19.enable;
        s.ipipeif2.value = st.b19.value;
        r.isp.ipipeifMask |= 0x4;
    }
    if (st.b20.changed) {
        st.b20.changed = 0;
        // Exactly three flags are copied, with no enable or value field as in the two records
        // before it.
        memcpy(s.ipipeif3, st.b20.flags, 3);
        r.isp.ipipeifMask |= 0x8;
    }
    if (st.b21.changed) {
        st.b21.changed = 0;
        memcpy(s.rsz[0], st.b21.bytes, 2);
        r.isp.rszMask |= 0x1;
    }
    if (st.b22.changed) {
        st.b22.changed = 0;
        memcpy(s.rsz[1], st.b22.bytes, 2);
        r.isp.rszMask |= 0x2;
    }
    if (st.b23.changed) {
        st.b23.changed = 0;
        ISIF_GROUP8_SETTINGS& g = s.group8;
        g.b0 = st.b23.bytes0[0];
        g.b1 = st.b23.bytes0[1];
        g.b2 = st.b23.bytes0[2];
        // The cast keeps the bit pattern of a negative black offset: -1 is stored as 0xFFFF.
        g.h4 = uint16_t(st.b23.blackOffset);
        g.h6 = st.b23.words0[0];
        g.h8 = st.b23.words0[1];
        g.b10 = st.b23.byte1;
        g.h12 = st.b23.word1;
        g.b14 = st.b23.bytes2[0];
        g.b15 = st.b23.bytes2[1];
        g.b16 = st.b23.bytes2[2];
        g.b17 = st.b23.bytes2[3];
        g.h18 = st.b23.words2[0];
        g.h20 = st.b23.words2[1];
        g.h22 = st.b23.words2[2];
        g.b24 = st.b23.bytes3[0];
        g.b25 = st.b23.bytes3[1];
        g.b26 = st.b23.bytes3[2];
        g.h28 = st.b23.word3;
        r.isp.isifMask |= 0x2;
    }
    if (st.b24.changed) {
        st.b24.changed = 0;
        for (int i = 0; i < 4; ++i) {
            // A gain of 256 is stored as 4096. The product has to fit 16 bits, so 4095 (giving
            // 65520) is the largest gain that does. Offsets are taken without scaling.
            t.wbGains[i] = uint16_t(st.b24.gains[i] * 16);
            t.wbOffsets[i] = st.b24.offsets[i];
        }
        r.isp.ipipeMask |= 0x2000;
    }
    if (st.b25.changed) {
        st.b25.changed = 0;
        take_gamma(r, st.b25);
    }
    if (st.b26.changed) {
        st.b26.changed = 0;
        take_matrix(r, st.b26, 0);
    }
    if (st.b27.changed) {
        st.b27.changed = 0;
        take_matrix(r, st.b27, 1);
    }
    if (st.b28.changed) {
        st.b28.changed = 0;
        // The matrix goes over unchanged. Only the second and third offsets are raised by 128, so
        // settings offsets of 0, 0, 0 are stored as 0, 128, 128.
        memcpy(t.rgb2yuv, st.b28.matrix, sizeof t.rgb2yuv);
        t.rgb2yuvOffsets[0] = st.b28.offsets[0];
        t.rgb2yuvOffsets[1] = int16_t(st.b28.offsets[1] + 128);
        t.rgb2yuvOffsets[2] = int16_t(st.b28.offsets[2] + 128);
        s.rgb2yuv.b0 = st.b28.bytes[0];
        s.rgb2yuv.b1 = st.b28.bytes[1];
        r.isp.ipipeMask |= 0x100;
    }
    if (st.b29.changed) {
        st.b29.changed = 0;
        s.stage34.h0 = st.b29.h0;
        s.stage34.b2 = st.b29.b2;
        s.stage34.b3 = st.b29.b3;
        s.stage34.h4 = st.b29.h4;
        s.stage34.h6 = st.b29.h6;
        r.isp.ipipeMask |= 0x80000;
    }
    if (st.b30.changed) {
        st.b30.changed = 0;
        s.stage44.b0 = st.b30.a;
        s.stage44.b1 = st.b30.c;
        s.stage44.b2 = st.b30.mode;
        // The copy below treats params as raw bytes, so a change in either size has to stop the
        // build; otherwise it would read or leave out part of the group.
        static_assert(sizeof st.b30.params == sizeof s.stage44.h, "the 16-byte group");
        memcpy(s.stage44.h, &st.b30.params, sizeof s.stage44.h);
        r.isp.ipipeMask |= 0x40000;
    }
    if (st.b31.changed) {
        st.b31.changed = 0;
        s.table768.enable = st.b31.byte;
        // The settings hold 729 words and the record 768, so clearing first is what keeps the last
        // 39 at 0. The copy length is the source's size for the same reason.
        memset(t.table768, 0, sizeof t.table768);
        memcpy(t.table768, st.b31.table, sizeof st.b31.table);
        r.isp.ipipeMask |= 0x20000;
    }
    if (st.b32.changed) {
        st.b32.changed = 0;
        // Value 0 has a field of its own; the remaining ones are copied as a run starting at
        // values + 1.
        s.stage34C.h0 = st.b32.values[0];
        memcpy(s.stage34C.h2, st.b32.values + 1, sizeof s.stage34C.h2);
        r.isp.ipipeMask |= 0x100000;
    }
    // Every write: the settings' second leading byte goes to the H3A set-up;
    // when the AF block came with this write, its value's low byte takes
    // that place and the leading byte moves to the next one.
    r.lead = st.lead[1];
    // For an AF value of 0x1234 and a leading byte of 7, ctrlField103 becomes 0x34 and
    // interfaceRatio32 becomes 7. Without the AF block, ctrlField103 is 7 and interfaceRatio32
    // keeps the value copied from the previous record.
    if (afChanged) {
        s.common.ctrlField103 = uint8_t(st.b2.value);
        s.common.interfaceRatio32 = st.lead[1];
    } else {
        s.common.ctrlField103 = st.lead[1];
    }
}

// The newest history entry first, then backwards over all 16.
uint32_t newest_index(const HalIpipeSettingsRing* ring, uint32_t back) {
    return (ring->historyIndex + HAL_SENSOR_HISTORY_SIZE - back) % HAL_SENSOR_HISTORY_SIZE;
}
// The slot after the newest one is the next to be overwritten, so it holds the oldest entry.
uint32_t oldest_index(const HalIpipeSettingsRing* ring) {
    return (ring->historyIndex + 1) % HAL_SENSOR_HISTORY_SIZE;
}

// The newest entry whose stamp is not later than the frame, else the oldest.
uint32_t search(const HalIpipeSettingsRing* ring, uint16_t frame, uint16_t HalSensorHistoryEntry::*stamp) {
    for (uint32_t back = 0; back < HAL_SENSOR_HISTORY_SIZE; ++back) {
        uint32_t i = newest_index(ring, back);
        if (hal_frame_not_later(ring->history[i].*stamp, frame)) return i;
    }
    return oldest_index(ring);
}

}  // namespace

// ---- frames --------------------------------------------------------------------------------

uint16_t hal_frame_add(uint16_t frame, uint16_t n) {
    uint32_t s = uint32_t(frame) + n;
    return uint16_t(s >= 4096 ? s - 4095 : s);
}

// True when the frame is 0 to 2046 steps ahead of the stamp, so equal numbers count as not later.
// Stamp 4094 and frame 3 give -4091, corrected to 4, hence true; stamp 3 and frame 4094 give 4091,
// hence false. The answer makes sense only for numbers less than about half a cycle apart.
int hal_frame_not_later(uint16_t stamp, uint16_t frame) {
    // The counter runs 1 to 4095 and on to 1 (0 only before the first
    // frame, where it stands for 4095): distances are taken modulo 4095.
    int d = (int(frame % 4096) - int(stamp % 4096)) % 4095;
    // The remainder of a negative number is negative or 0 in C++, so it is moved into 0 to 4094
    // before the comparison.
    if (d < 0) d += 4095;
    return d <= 2046;
}

// ---- the ring ------------------------------------------------------------------------------

HalIpipeRecord* hal_ipipe_newest(HalIpipeSettingsRing* ring) {
    return &ring->records[(ring->writeIndex + HAL_IPIPE_RING_SIZE - 1) % HAL_IPIPE_RING_SIZE];
}

// Points the driver image at the stages and tables inside the same record. It writes addresses
// only and leaves values and masks alone, so it can be repeated. It must run again whenever a
// record has been copied as raw memory, since the copied pointers still lead into the source
// record.
void hal_ipipe_record_bind(HalIpipeRecord* r) {
    ISP_SETTINGS& p = r->isp;
    HalIpipeStages& s = r->stages;
    HalIpipeTables& t = r->tables;
    p.shading = &s.shading;
    p.group8 = &s.group8;
    p.group9 = &s.group9;
    p.gains = &s.gains;
    p.defects = &s.defects;
    s.defects.entries = &t.defect;
    p.filter1 = &s.filter1;
    p.filter2 = &s.filter2;
    // Each filter gets row n of the three tables, the same rows that take_filter writes.
    for (int n = 0; n < 2; ++n) {
        IPIPE_FILTER8_SETTINGS& f = n == 0 ? s.filter1 : s.filter2;
        f.p8 = t.filterLevels[n];
        f.p12 = t.filterTable0[n];
        f.p16 = t.filterTable1[n];
    }
    p.stage1B8 = &s.stage1B8;
    p.whiteBalance = &s.whiteBalance;
    s.whiteBalance.offsets = t.wbOffsets;
    s.whiteBalance.gains = t.wbGains;
    p.stage1F0 = &s.stage1F0;
    p.gamma = &s.gamma;
    s.gamma.table1 = t.gamma[0];
    s.gamma.table2 = t.gamma[1];
    s.gamma.table3 = t.gamma[2];
    p.matrix1 = &s.matrix1;
    s.matrix1.coeffs = t.matrix1;
    s.matrix1.offsets = t.matrix1Offsets;
    p.matrix2 = &s.matrix2;
    s.matrix2.coeffs = t.matrix2;
    s.matrix2.offsets = t.matrix2Offsets;
    p.rgb2yuv = &s.rgb2yuv;
    s.rgb2yuv.coeffs = t.rgb2yuv;
    s.rgb2yuv.offsets = t.rgb2yuvOffsets;
    p.table2CC = &s.table2CC;
    // The cast changes only the pointer type the stage expects; the bytes stay as take_blocks
    // copied them.
    s.table2CC.table = reinterpret_cast<const int16_t*>(t.table2CC);
    p.flags2C8 = &s.flags2C8;
    p.nineCoef = &s.nineCoef;
    s.nineCoef.coeffs = t.nineCoefficients;
    s.nineCoef.table = t.nineTable;
    p.stage31C = &s.stage31C;
    p.stage90 = &s.stage90;
    p.histogram = &s.histogram;
    s.histogram.regions = t.histRegions;
    s.histogram.p16 = t.histBytes;
    // These two stages have no storage in the record, so their pointers are set to null
    // explicitly.
    p.boxcar = nullptr;
    p.rowCol = nullptr;
    p.table768 = &s.table768;
    s.table768.table = t.table768;
    p.stage44 = &s.stage44;
    p.stage34 = &s.stage34;
    p.stage34C = &s.stage34C;
    p.ipipeif[0] = reinterpret_cast<const uint8_t*>(&s.ipipeif0);
    p.ipipeif[1] = reinterpret_cast<const uint8_t*>(&s.ipipeif1);
    p.ipipeif[2] = reinterpret_cast<const uint8_t*>(&s.ipipeif2);
    p.ipipeif[3] = s.ipipeif3;
    p.rsz[0] = s.rsz[0];
    p.rsz[1] = s.rsz[1];
    p.aewb = &s.aewb;
    s.aewb.window = &s.aewbPaxel;
    s.aewb.blackLine = &s.blackLine;
    p.af = &s.af;
    s.af.paxel = &s.afPaxel;
    s.af.iir1 = &s.iir[0];
    s.af.iir2 = &s.iir[1];
    s.af.fir1 = &s.fir[0];
    s.af.fir2 = &s.fir[1];
    p.common = &s.common;
}

// Returns one block holding the records and the history, zeroed and with each record bound to
// itself, or null if the allocation fails. The caller releases it with haip_ipipe_delete. The
// history is still all zeros here; hai_ipipe_history_init gives it real values.
HalIpipeSettingsRing* haip_ipipe_create(void) {
    IP_ENTER(nullptr);
    auto* ring = static_cast<HalIpipeSettingsRing*>(VKMM_OSAL_Malloc(sizeof(HalIpipeSettingsRing), 1, 4, 0, nullptr));
    if (ring) {
        memset(ring, 0, sizeof *ring);
        for (HalIpipeRecord& r : ring->records) hal_ipipe_record_bind(&r);
    }
    IP_EXIT(ring != nullptr);
    return ring;
}

// A null ring is accepted and also returns 0. Pointers from hal_ipipe_newest and those inside a
// record's image lead into this block and are dead after the call.
int32_t haip_ipipe_delete(HalIpipeSettingsRing* ring) {
    if (hal_ipipe_trace & 0x8u)
        VKMM_OSAL_TRACE_INF(HAL_GROUP, "%010u:%s: Enter (ctxi=0x%X)", now_us(), __func__, unsigned(uintptr_t(ring)));
    if (ring) VKMM_OSAL_Free(ring);
    IP_EXIT(true);
    return 0;
}

// Produces the next ring record from the settings and clears the changed marks it has consumed,
// which is why the settings are not const. Both arguments are checked before the ring moves on, so
// a refused call leaves it as it was.
int32_t hai_ipipe_set_settings(void* handle, Cam3AIspSettings* settings) {
    IP_ENTER(handle);
    HalIpipeSettingsRing* ring = ring_of(handle);
    if (!ring) return -1;
    if (!settings) {
        IP_ERR("%s: Invalid arguments!", __func__);
        return -1;
    }
    // Has to be taken before writeIndex advances; afterwards the same call would return the slot
    // that is about to be filled.
    HalIpipeRecord* newest = hal_ipipe_newest(ring);
    HalIpipeRecord* r = &ring->records[ring->writeIndex];
    ring->writeIndex = (ring->writeIndex + 1) % HAL_IPIPE_RING_SIZE;
    // Unchanged blocks keep their values, and bits the reader has not taken
    // yet stay set.
    if (r != newest) memcpy(r, newest, sizeof *r);
    // The raw copy brought along pointers into the previous record. Without this step the new
    // image would show the old record's stages and tables.
    hal_ipipe_record_bind(r);
    // With noValidByte set, valid is not touched and keeps the value that came with the copy.
    if (!ring->noValidByte) r->valid = 1;
    if (settings->sensor.changed) {
        settings->sensor.changed = 0;
        r->sensorExposure = settings->sensor.exposure;
        r->sensorGain = settings->sensor.gain;
        // Tells a new exposure and gain from copied ones: without a changed sensor block,
        // sensorUpdate keeps the state copied from the previous record.
        r->sensorUpdate = HAL_SENSOR_UPDATE_NEW;
    }
    take_blocks(*r, *settings);
    // The two lights carry separate marks, so one can be updated while the other keeps its copied
    // intensity, timeout and pending flag.
    for (int i = 0; i < 2; ++i)
        if (settings->light[i].changed) {
            settings->light[i].changed = 0;
            r->light[i].pending = 1;
            r->light[i].intensity = settings->light[i].intensity;
            r->light[i].timeout = settings->light[i].timeout;
        }
    IP_EXIT(true);
    return 0;
}

// ---- the history ---------------------------------------------------------------------------

void hal_ipipe_history_insert(HalIpipeSettingsRing* ring, Cam3AHwState* state) {
    ring->historyIndex = (ring->historyIndex + 1) % HAL_SENSOR_HISTORY_SIZE;
    HalSensorHistoryEntry& e = ring->history[ring->historyIndex];
    e.exposureStart = hal_frame_add(state->frame, 1);
    e.exposureEnd = hal_frame_add(state->frame, 5);
    // Exposure and gain begin with the same stamps but are kept apart, because
    // hal_ipipe_find_history_to_apply may later move them separately.
    e.gainStart = e.exposureStart;
    e.gainEnd = e.exposureEnd;
    e.exposure = state->exposure;
    e.gain = state->gain;
    IP_INF(0x20u, "%s: \t\tCalc\t%4d\tE:%4d\t%4d\t%4d\tG::%4d\t%4d\t%4d", __func__, int(state->frame),
           int(e.exposure), int(e.exposureStart), int(e.exposureEnd), int(e.gain), int(e.gainStart), int(e.gainEnd));
}

// Finds the newest pair due to start by this frame and moves its stamps to the frame actually
// used. A pair with start 101 and end 105 that is applied in frame 103 becomes 103 and 107. The
// lookup therefore changes the history, and calling it again for a later frame can shift the same
// entry once more.
void hal_ipipe_find_history_to_apply(HalIpipeSettingsRing* ring, uint16_t frame, uint32_t* exposure, uint32_t* gain) {
    uint32_t ei = search(ring, frame, &HalSensorHistoryEntry::exposureStart);
    ring->history[ei].exposureStart = frame;
    // Four frames from start to end is the same distance that hal_ipipe_history_insert sets with
    // its 1 and 5.
    ring->history[ei].exposureEnd = hal_frame_add(frame, 4);
    uint32_t gi = search(ring, frame, &HalSensorHistoryEntry::gainStart);
    ring->history[gi].gainStart = frame;
    ring->history[gi].gainEnd = hal_frame_add(frame, 4);
    *exposure = ring->history[ei].exposure;
    *gain = ring->history[gi].gain;
    IP_INF(0x20u, "%s: \t\tWrit\t%4d\tE:%4d\tG:%4d", __func__, int(frame), int(*exposure), int(*gain));
}

// Compares end stamps and leaves the history unchanged. With a pair restamped to 103 and 107,
// frame 106 still yields an older entry and frame 107 yields this one, unless a newer end stamp
// has been reached.
void hal_ipipe_valid_history_find(HalIpipeSettingsRing* ring, uint16_t frame, uint32_t* exposure, uint32_t* gain) {
    uint32_t ei = search(ring, frame, &HalSensorHistoryEntry::exposureEnd);
    uint32_t gi = search(ring, frame, &HalSensorHistoryEntry::gainEnd);
    *exposure = ring->history[ei].exposure;
    *gain = ring->history[gi].gain;
    IP_INF(0x20u, "%s: \t\tFind\t%4d\tE:%4d\tG:%4d", __func__, int(frame), int(*exposure), int(*gain));
}

// Hands the algorithm results to the state and records the exposure and gain in the history. It
// reads the values whether or not their blocks are marked changed, and leaves the marks alone.
int32_t hai_ipipe_in_get_algo_out(void* handle, const Cam3AIspSettings* settings, Cam3AHwState* state) {
    IP_ENTER(handle);
    HalIpipeSettingsRing* ring = ring_of(handle);
    if (!ring) return -1;
    if (!settings || !state) {
        IP_ERR("%s: Invalid arguments!", __func__);
        return -1;
    }
    state->algoValue = settings->algo.value;
    state->algoPresent = 1;
    state->wb[0] = settings->b24.digitalGain;
    // Slot 0 holds the digital gain, so the four channel gains go to slots 1 to 4, here without
    // the factor 16 used for the driver image.
    for (int i = 0; i < 4; ++i) state->wb[1 + i] = settings->b24.gains[i];
    state->wbPresent = 1;
    state->exposure = settings->sensor.exposure;
    state->gain = settings->sensor.gain;
    state->exposureValid = 1;
    // Must follow the two assignments above, because the insert takes exposure, gain and frame
    // from the state and not from the settings.
    hal_ipipe_history_insert(ring, state);
    IP_EXIT(true);
    return 0;
}

// Replaces the exposure and gain in the settings with the pair the history selects for this frame.
// It does not set sensor.changed, so hai_ipipe_set_settings takes the new values only if the block
// is marked by other means.
int32_t hai_ipipe_save_settings(void* handle, Cam3AIspSettings* settings, uint16_t frame) {
    IP_ENTER(handle);
    HalIpipeSettingsRing* ring = ring_of(handle);
    if (!ring) return -1;
    if (!settings) {
        IP_ERR("%s: Invalid arguments!", __func__);
        return -1;
    }
    uint32_t e = 0, g = 0;
    hal_ipipe_find_history_to_apply(ring, frame, &e, &g);
    settings->sensor.exposure = e;
    // The search returns 32 bits for both values, while the gain field is given 16.
    settings->sensor.gain = uint16_t(g);
    IP_EXIT(true);
    return 0;
}

// Fills the state with the exposure and gain whose end stamps have been reached by this frame, in
// contrast to hai_ipipe_save_settings, which goes by the start stamps.
int32_t hai_ipipe_prepare_states(void* handle, Cam3AHwState* state, uint16_t frame) {
    IP_ENTER(handle);
    HalIpipeSettingsRing* ring = ring_of(handle);
    if (!ring) return -1;
    if (!state) {
        IP_ERR("%s: Invalid arguments!", __func__);
        return -1;
    }
    uint32_t e = 0, g = 0;
    hal_ipipe_valid_history_find(ring, frame, &e, &g);
    state->exposure = e;
    state->gain = uint16_t(g);
    state->exposureValid = 1;
    IP_EXIT(true);
    return 0;
}

int32_t hai_ipipe_get_states(void* handle, Cam3AHwState* state) {
    IP_ENTER(handle);
    HalIpipeSettingsRing* ring = ring_of(handle);
    if (!ring) return -1;
    if (!state) {
        IP_ERR("%s: Invalid arguments!", __func__);
        return -1;
    }
    // Reported once per request: the flag drops here and haip_ipipe_configure raises it again.
    // Other calls leave both counts in the state as they are.
    if (ring->staticPending) {  // the static preparation
        state->firCoefficients = 5;
        state->iirCoefficients = 11;
        ring->staticPending = 0;
    }
    IP_EXIT(true);
    return 0;
}

// Gives all the entries the same pair, stamped with the given frame. A search for this frame or
// one soon after it stops at the newest entry, and a search for an earlier one falls back to the
// oldest, with the same values either way.
int32_t hai_ipipe_history_init(void* handle, const Cam3AIspSettings* settings, uint16_t frame) {
    IP_ENTER(handle);
    HalIpipeSettingsRing* ring = ring_of(handle);
    if (!ring) return -1;
    if (!settings) {
        IP_ERR("%s: Invalid arguments!", __func__);
        return -1;
    }
    memset(ring->history, 0, sizeof ring->history);
    ring->historyIndex = 0;
    for (HalSensorHistoryEntry& e : ring->history)
        e = HalSensorHistoryEntry{frame, frame, settings->sensor.exposure, frame, frame, settings->sensor.gain};
    IP_INF(0x20u, "%s: Default ISP parameters for %d frame", __func__, int(frame));
    IP_INF(0x20u, "%s: Sensor exposure %d, gain %d", __func__, int(settings->sensor.exposure),
           int(settings->sensor.gain));
    IP_EXIT(true);
    return 0;
}

// Raises two request flags and leaves records and history untouched. The next hai_ipipe_get_states
// answers staticPending with the filter sizes.
int32_t haip_ipipe_configure(void* handle) {
    IP_ENTER(handle);
    HalIpipeSettingsRing* ring = ring_of(handle);
    if (!ring) return -1;
    ring->staticPending = 1;
    ring->secondRequest = 1;
    IP_EXIT(true);
    return 0;
}

// Does the same as configuring again: it neither clears the ring records nor restarts the history.
int32_t hai_ipipe_reset(void* handle) { return haip_ipipe_configure(handle); }

// Checks only that the handle leads to a ring; the state is not read or filled.
int32_t hai_ipipe_query_driver_parameters(void* handle, Cam3AHwState* state) {
    (void)state;
    IP_ENTER(handle);
    HalIpipeSettingsRing* ring = ring_of(handle);
    IP_EXIT(ring != nullptr);
    return ring ? 0 : -1;
}

}  // extern "C"
