// The framework tuning plug-in and its grid gain table step.
#include "fw_tuning.h"

#include <string.h>

#include "dcc_decode.h"
#include "dcc_session.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Loads the tuning components named by a reload mask into one output record, replacing those the
// database cannot deliver with built-in values or zeros. Control stores the mask and process
// consumes it, so a process call without a new control call loads nothing. The grid table takes
// its own path: it is parsed into temporary tables, resampled and cropped in place in the buffer
// of the record mode's holder, and published by address. That address therefore lasts only until
// the next grid step of the same mode or the instance's deletion.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/tuning/src/fw_tuning"
#define FWTUN_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// ---- buffers ------------------------------------------------------------------------------

int32_t fw_buffer_alloc(FwBuffer* b, uint32_t size) {
    // The sum is formed in 64 bits so that a size within 256 of the 32-bit limit fails here
    // instead of wrapping to a tiny allocation.
    uint64_t total = uint64_t(size) + FW_BUFFER_ALIGN;
    void* raw = total <= UINT32_MAX ? VKMM_OSAL_Malloc(uint32_t(total), 1, 4, 0, nullptr) : nullptr;
    if (!raw) {
        *b = FwBuffer{};
        return -1;
    }
    b->raw = raw;
    b->size = uint32_t(total);
    // Rounding up skips at most 255 bytes, which the extra 256 cover: a raw start of 0x1004 gives
    // 0x1100, and the full requested size still fits behind it.
    b->aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + FW_BUFFER_ALIGN - 1) &
                                            ~uintptr_t(FW_BUFFER_ALIGN - 1));
    memset(raw, 0, b->size);
    return 0;
}

void fw_buffer_free(FwBuffer* b) {
    if (b->raw) VKMM_OSAL_Free(b->raw);
    *b = FwBuffer{};
}

// The old contents are lost either way, and a reallocation also moves the aligned start, so
// pointers taken earlier must not be used after this call.
int32_t fw_buffer_ensure(FwBuffer* b, uint32_t size) {
    if (b->raw && uint64_t(b->size) >= uint64_t(size) + FW_BUFFER_ALIGN) {
        memset(b->raw, 0, b->size);
        return 0;
    }
    fw_buffer_free(b);
    return fw_buffer_alloc(b, size);
}

// ---- the grid table -----------------------------------------------------------------------

namespace {

// An alignment of 0 means no rounding; otherwise 258 with alignment 4 gives 260.
uint32_t round_up(uint32_t n, uint32_t a) { return a ? (n + a - 1) / a * a : n; }
uint32_t line_of(uint32_t bytes, uint32_t minLine, uint32_t align) {
    return round_up(bytes < minLine ? minLine : bytes, align);
}

}  // namespace

void fw_tuning_dtp_free_tables(FwTuningGridTable* p) { dcc_decode_free(&DCC_LAYOUT_FW_TUNING, p); }

// Works in place in the holder's buffer: copies the source rows out to the line offset, thins
// rows, then points, for binning, and finally moves the cropped window to the front. An entry is 4
// bytes, and neighbouring entries lie 2 to the power b[3] pixels apart across and b[2] down.
int32_t dtp_table_adapt(FwTuningGridHolder* h, const FwTuningGridTable* parsed, uint32_t hBin, uint32_t vBin,
                        uint32_t windowWidth, uint32_t windowHeight, uint32_t minLine, uint32_t lineAlign) {
    // A new holder is all zero, so the minimum becomes 1, exceeds the maximum of 0, and the pair
    // settles at 5 and 6. The corrected values stay in the holder for later calls.
    if (h->minPower == 0) h->minPower = 1;
    if (h->maxPower > 7) h->maxPower = 7;
    if (h->minPower > 7 || h->minPower > h->maxPower) {
        h->minPower = 5;
        h->maxPower = 6;
    }
    DtpTable t{};
    t.desc = *parsed;
    // The parsed tables belong to the caller, which frees them after this call, so the kept
    // description must not point at them.
    t.desc.table1 = nullptr;
    t.desc.table2 = nullptr;
    uint32_t width = parsed->s[1], height = parsed->s[2];
    uint32_t vpow = parsed->b[2], hpow = parsed->b[3];
    // The table must be what its sizes and powers say.
    if (width == 0 || height == 0 || vpow > 15 || hpow > 15 || !parsed->table1) return -1;
    uint32_t vstep = 1u << vpow, hstep = 1u << hpow;
    // The last pixel's cell needs a point on both sides, hence the 2: width 640 at power 5 gives
    // 639 / 32 + 2 = 21 points, or 84 bytes a line.
    uint32_t srcRows = (height - 1) / vstep + 2, srcPoints = (width - 1) / hstep + 2;
    uint32_t srcLine = srcPoints * 4;
    // The exact match, computed in 64 bits, is what keeps the row copies below inside table1.
    if (uint64_t(srcLine) * srcRows != parsed->table1Length) return -1;
    uint32_t line = line_of(srcLine, minLine, lineAlign);
    if (fw_buffer_ensure(&h->buffer, line * srcRows) != 0) return -1;
    uint8_t* buf = h->buffer.aligned;
    for (uint32_t r = 0; r < srcRows; ++r) memcpy(buf + r * line, parsed->table1 + r * srcLine, srcLine);
    uint32_t hb = hBin ? hBin : 1, vb = vBin ? vBin : 1;
    // Vertical binning.
    while (vb >= 2 && vb % 2 == 0 && h->minPower < vpow) {
        --vpow;
        height = (height + 1) >> 1;
        vb >>= 1;
        vstep >>= 1;
    }
    // A step finer than the minimum is coarsened by raising the factor instead. Height doubles
    // too, so the division below cancels it: 480 at power 4 with minimum 5 becomes 960 with factor
    // 2, then 480 again, and every second row is used.
    while (vpow < h->minPower) {
        ++vpow;
        vb *= 2;
        height *= 2;
        vstep *= 2;
    }
    height = (height + vb / 2) / vb;
    uint32_t rows = height ? (height - 1) / vstep + 2 : 1;
    if (rows > srcRows) rows = srcRows;
    // Ascending order matters: the source row is never before the target, so no row is overwritten
    // before it is read.
    for (uint32_t r = 0; r + 1 < rows; ++r)
        if (r * vb < srcRows && r * vb != r) memcpy(buf + r * line, buf + r * vb * line, line);
    // The last source row always closes the table, so the far edge keeps its values even when the
    // factor does not divide the row count. The loop above stops short of that row, so it is still
    // intact.
    if (rows >= 1 && rows - 1 != srcRows - 1) memcpy(buf + (rows - 1) * line, buf + (srcRows - 1) * line, line);
    // Horizontal binning.
    uint32_t points = srcPoints;
    // Follows the vertical scheme, but a factor below 2 skips it entirely, so the power then keeps
    // the component's value even below minPower.
    if (hb >= 2) {
        while (hb >= 2 && hb % 2 == 0 && hpow != h->minPower && hpow > 0) {
            --hpow;
            width = (width + 1) >> 1;
            hb >>= 1;
            hstep >>= 1;
        }
        while (hpow < h->minPower) {
            ++hpow;
            hb *= 2;
            width *= 2;
            hstep *= 2;
        }
        width = (width + hb / 2) / hb;
        points = width ? (width - 1) / hstep + 2 : 1;
        if (points > srcPoints) points = srcPoints;
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* row = buf + r * line;
            for (uint32_t p = 0; p + 1 < points; ++p)
                if (p * hb < srcPoints) memmove(row + 4 * p, row + 4 * p * hb, 4);
            // As with the rows, the last source point becomes the last kept point; the loop before
            // it has not written there.
            memmove(row + 4 * (points - 1), row + 4 * (srcPoints - 1), 4);
        }
    } else {
        points = (width - 1) / hstep + 2;
    }
    // The sensor window: a dimension larger than the window is cropped to it.
    uint32_t hskip = 0, vskip = 0, newPoints = points, newRows = rows;
    // The window is taken as centred and the skip is cut to whole grid steps. Width 1280, window
    // 1000 and step 32 give an offset of 140 pixels, so 4 points are skipped and 999 / 32 + 2 = 33
    // kept. A window dimension of 0 means no cropping.
    if (windowWidth && width > windowWidth) {
        hskip = (((width - windowWidth) / 2) & ~1u) / hstep;
        width = windowWidth & ~1u;
        newPoints = (windowWidth - 1) / hstep + 2;
    }
    if (windowHeight && height > windowHeight) {
        vskip = (((height - windowHeight) / 2) & ~1u) / vstep;
        height = windowHeight & ~1u;
        newRows = (windowHeight - 1) / vstep + 2;
    }
    // Limits the crop to points and rows that exist after resampling; a skip beyond the end leaves
    // none.
    if (hskip + newPoints > points) newPoints = points > hskip ? points - hskip : 0;
    if (vskip + newRows > rows) newRows = rows > vskip ? rows - vskip : 0;
    uint32_t newLine = line_of(newPoints * 4, minLine, lineAlign);
    if (newLine != line || hskip || vskip) {
        // The new line is never longer than the old one, so moving rows in ascending order cannot
        // overwrite a row still to be read.
        uint32_t n = newLine < line ? newLine : line;
        for (uint32_t r = 0; r < newRows; ++r) {
            // Only this much of the source line remains after the skip; copying a full line would
            // run into the next row.
            uint32_t avail = line - 4 * hskip;
            memmove(buf + r * newLine, buf + (r + vskip) * line + 4 * hskip, n < avail ? n : avail);
        }
        line = newLine;
    }
    t.desc.s[1] = uint16_t(width);
    t.desc.s[2] = uint16_t(height);
    t.desc.b[2] = uint8_t(vpow);
    t.desc.b[3] = uint8_t(hpow);
    t.desc.s6 = uint16_t(line);
    // The length now counts the padded lines of the kept rows, not just their points.
    t.desc.table1Length = line * newRows;
    t.table = buf;
    t.points = uint16_t(newPoints);
    t.rows = uint16_t(newRows);
    h->table = t;
    return 0;
}

FwTuningGridHolder* fw_tuning_dtp_create(MSP_COMPONENT_TYPE* session) {
    auto* h = static_cast<FwTuningGridHolder*>(VKMM_OSAL_Malloc(sizeof(FwTuningGridHolder), 1, 4, 0, nullptr));
    if (!h) return nullptr;
    memset(h, 0, sizeof *h);
    h->session = session;
    return h;
}

void fw_tuning_dtp_delete(FwTuningGridHolder* h) {
    if (!h) return;
    fw_buffer_free(&h->buffer);
    VKMM_OSAL_Free(h);
}

// The parsed tables are consumed on success and failure alike, so the caller must not free or read
// them afterwards. Lines are at least 256 bytes long and a multiple of 4.
int32_t fw_tuning_dtp_update(FwTuningGridHolder* h, FwTuningGridTable* parsed, uint32_t hBin, uint32_t vBin,
                             uint32_t windowWidth, uint32_t windowHeight) {
    int32_t r = dtp_table_adapt(h, parsed, hBin, vBin, windowWidth, windowHeight, 256, 4);
    fw_tuning_dtp_free_tables(parsed);
    return r;
}

namespace {

void conditions_of(const FwTuningInput* in, uint16_t useCase, DccConditions* c) {
    memset(c, 0, sizeof *c);
    c->useCase = useCase;
    c->condition2 = in->colour;
    c->condition1 = in->exposure;
    c->condition0 = in->gain;
    // The sign is extended first, so a sharpness of -1 is looked up as 0xFFFFFFFF rather than
    // 0xFF.
    c->conditions3to11[6] = uint32_t(int32_t(in->sharpness));  // condition 9
}

uint16_t use_case_of(uint8_t recordMode) { return recordMode == 1 ? 2 : recordMode == 2 ? 8 : 0; }

}  // namespace

// The block is written only after the table has been adapted, so a result of 1 leaves it as the
// caller set it up.
int32_t fw_tuning_grid_table_step(FwTuningInstance* t, const FwTuningInput* in, FwTuningGridBlock* out) {
    if (in->recordMode != 1 && in->recordMode != 2) return 1;
    FwTuningGridHolder* h = t->holders[in->recordMode - 1];
    if (!h || !in->windowValid || in->window.width == 0 || in->window.height == 0) return 1;
    DccConditions c;
    conditions_of(in, use_case_of(in->recordMode), &c);
    c.conditions3to11[0] = in->gridCondition;  // condition 3
    FwTuningGridTable parsed{};
    void* ctx[3] = {nullptr, nullptr, &parsed};
    if (dcc_server_get_alg_data(h->session, 2, 1, &c, ctx, fw_tuning_dcc_parse) != 0) {
        fw_tuning_dtp_free_tables(&parsed);
        return 1;
    }
    // Only the low 8 bits of a factor count; 256 becomes 0, which the adaptation treats as 1.
    uint32_t hb = in->binningValid ? (in->hBinning & 0xFF) : 1, vb = in->binningValid ? (in->vBinning & 0xFF) : 1;
    if (fw_tuning_dtp_update(h, &parsed, hb, vb, in->window.width, in->window.height) != 0) return 1;
    const FwTuningGridTable& d = h->table.desc;
    memset(out, 0, sizeof *out);
    out->loaded = 1;
    out->first = d.enable;
    out->width = d.s[1];
    out->height = d.s[2];
    out->zero = 0;
    out->two = 2;
    memcpy(out->b, d.b, 7);
    out->b7 = d.b[7];
    // The address is stored in 32 bits and refers to the holder's buffer itself, not to a copy.
    out->table = uint32_t(reinterpret_cast<uintptr_t>(h->table.table));
    out->lineOffset = d.s6;
    out->extra = 0;
    out->s7 = d.s7;
    return 0;
}

// ---- the plug-in --------------------------------------------------------------------------

namespace {

// Says what happens to a block's first byte after loading: set to 1, left as the parser wrote it,
// or cleared to 0. Built-in values go through the same rule.
enum LoadedRule { LOADED_SET, LOADED_NOT_SET, LOADED_CLEARED };

struct Component {
    uint8_t bit;
    uint8_t algId;
    size_t offset;  // of the block in FwTuningOutput
    uint32_t size;
    // Also serves as the index of the parser's context word that receives the block.
    uint8_t part;  // 1 use-case data, 2 block
    DccParser parse;
    LoadedRule loaded;
    // Without a built-in default, a failed lookup leaves the block all zero.
    bool hasDefault;
};

#define C(bit, id, member, part, parser, rule, def) \
    {bit, id, offsetof(FwTuningOutput, member), sizeof(FwTuningOutput::member), part, parser, rule, def}
// Keep the entries in ascending bit order: process places the grid step before the first entry
// whose bit is above 1. Bit 1 has no entry here because that step handles it.
const Component kComponents[] = {
    C(0, 1, c1, 2, fw_tuning_parse_id1, LOADED_SET, true),
    C(2, 37, c37, 1, fw_tuning_parse_id37, LOADED_NOT_SET, false),
    C(3, 4, c4, 2, fw_tuning_parse_id4, LOADED_SET, true),
    C(4, 8, c8, 2, fw_tuning_parse_id8, LOADED_SET, true),
    C(5, 5, c5, 2, fw_tuning_parse_id5, LOADED_SET, true),
    C(6, 6, c6, 2, fw_tuning_parse_id5, LOADED_SET, true),
    C(7, 9, c9, 2, fw_tuning_parse_id9, LOADED_SET, true),
    C(8, 10, c10, 2, fw_tuning_parse_rgb2rgb, LOADED_SET, true),
    C(9, 11, c11, 2, fw_tuning_parse_id11, LOADED_SET, true),
    C(10, 12, c12, 2, fw_tuning_parse_rgb2rgb, LOADED_SET, true),
    C(11, 13, c13, 2, fw_tuning_parse_id13, LOADED_SET, true),
    C(12, 15, c15, 1, fw_tuning_parse_id15, LOADED_SET, true),
    C(13, 14, c14, 1, fw_tuning_parse_id14, LOADED_SET, true),
    C(14, 19, c19, 1, fw_tuning_parse_id19, LOADED_SET, true),
    C(15, 16, c16, 2, fw_tuning_parse_id16, LOADED_SET, true),
    C(16, 17, c17, 2, fw_tuning_parse_id17, LOADED_SET, true),
    C(17, 18, c18, 2, fw_tuning_parse_id18, LOADED_SET, true),
    C(18, 20, c20, 1, fw_tuning_parse_id20, LOADED_SET, true),
    C(19, 24, c24, 2, fw_tuning_parse_id24, LOADED_CLEARED, true),
    C(20, 3, c3, 1, fw_tuning_parse_id3, LOADED_SET, true),
    C(21, 0, c0, 1, fw_tuning_parse_id0, LOADED_SET, true),
    C(23, 39, c39, 2, fw_tuning_parse_id39, LOADED_SET, true),
};
#undef C

FwTuningOutput make_defaults() {
    FwTuningOutput d{};
    // Each row sums to 256, the value that stands for 1.0 in the identity matrix below, so equal
    // inputs come out unchanged.
    const int16_t first[9] = {372, -48, -68, -106, 367, -5, -96, -316, 668};
    memcpy(d.c10.matrix, first, sizeof first);
    const int16_t identity[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
    memcpy(d.c12.matrix, identity, sizeof identity);
    // The first row sums to 256 and the other two to 0, so a grey input keeps its level and adds
    // nothing to the colour rows.
    const int16_t ycbcr[9] = {77, 150, 29, -43, -85, 128, 128, -107, -21};
    memcpy(d.c15.matrix, ycbcr, sizeof ycbcr);
    const uint8_t ycbcrBytes[6] = {0, 16, 0, 255, 0, 255};
    memcpy(d.c15.bytes, ycbcrBytes, sizeof ycbcrBytes);
    d.c19.settings[0] = 0;
    d.c19.settings[1] = 1;
    d.c3.settings[0] = 32;
    d.c3.settings[1] = 16;
    // The built-in gamma curve: 1024 entries rising from 0 to 255.
    for (int i = 0; i < 1024; ++i) d.c11.table[i] = uint8_t(i >> 2);
    return d;
}

}  // namespace

// Filled by a function call during static initialization, so static initializers in other source
// files must not rely on it.
const FwTuningOutput FW_TUNING_DEFAULTS = make_defaults();

int32_t fw_tuning_create(FwTuningInstance** result, const Cam3ASysServers* sys) {
    if (!result || !sys) {
        VKMM_OSAL_TRACE_ERR(FWTUN_GROUP, "FWTUN :: Exit - invalid argument (tuning_server == NULL) (eepromserver == NULL)");
        return -1;
    }
    // A missing database is only reported: later lookups fail on the null session, which selects
    // the built-in values and leaves the grid block unloaded.
    if (!sys->dccServer)
        VKMM_OSAL_TRACE_ERR(FWTUN_GROUP, "FWTUN :: Exit - invalid argument (tuning_server == NULL) :: default tuning will be used");
    if (!sys->eepromServer) VKMM_OSAL_TRACE_ERR(FWTUN_GROUP, "FWTUN :: Exit - invalid argument (eepromserver == NULL)");
    auto* t = static_cast<FwTuningInstance*>(VKMM_OSAL_Malloc(sizeof(FwTuningInstance), 1, 4, 0, nullptr));
    if (t) {
        memset(t, 0, sizeof *t);
        t->session = sys->dccServer;
        t->eepromServer = sys->eepromServer;
        t->holders[0] = fw_tuning_dtp_create(sys->dccServer);
        t->holders[1] = fw_tuning_dtp_create(sys->dccServer);
    }
    // Clearing the instance first leaves a holder that was never created null, which the delete
    // function accepts, so one path handles every partial failure.
    if (!t || !t->holders[0] || !t->holders[1]) {
        if (t) {
            fw_tuning_dtp_delete(t->holders[0]);
            fw_tuning_dtp_delete(t->holders[1]);
            VKMM_OSAL_Free(t);
        }
        VKMM_OSAL_TRACE_ERR(FWTUN_GROUP, "FWTUN :: Exit - out of memory");
        return -1;
    }
    *result = t;
    return 0;
}

int32_t fw_tuning_control(FwTuningInstance* t, const FwTuningControl* control) {
    VKMM_OSAL_TRACE_INF(FWTUN_GROUP, "%s: FWTUN :: Enter - algorhithm 0x%X, out 0x%X", __func__,
                        (unsigned)(uintptr_t)t, (unsigned)(uintptr_t)control);
    if (!t || !control) {
        VKMM_OSAL_TRACE_ERR(FWTUN_GROUP, "%s: FWTUN :: Exit - invalid argument", __func__);
        return -1;
    }
    // Replaces the mask instead of adding to it, so bits that no process call has consumed yet are
    // lost.
    t->reloadMask = control->reloadMask;
    VKMM_OSAL_TRACE_INF(FWTUN_GROUP, "%s: FWTUN :: Exit - Ok", __func__);
    return 0;
}

int32_t fw_tuning_delete(FwTuningInstance* t) {
    VKMM_OSAL_TRACE_INF(FWTUN_GROUP, "%s: FWTUN :: Enter - algorhithm 0x%X", __func__, (unsigned)(uintptr_t)t);
    if (!t) {
        VKMM_OSAL_TRACE_ERR(FWTUN_GROUP, "%s: FWTUN :: Exit - invalid argument", __func__);
        return -1;
    }
    // This also frees the buffers that grid blocks handed out earlier point to. The session is not
    // disconnected here, since it was only borrowed from the caller's server record.
    fw_tuning_dtp_delete(t->holders[0]);
    fw_tuning_dtp_delete(t->holders[1]);
    VKMM_OSAL_Free(t);
    VKMM_OSAL_TRACE_INF(FWTUN_GROUP, "%s: FWTUN :: Exit - Ok", __func__);
    return 0;
}

// The early returns leave the reload mask alone, so a rejected call does not lose the pending
// request.
int32_t fw_tuning_process(FwTuningInstance* t, const FwTuningInput* in, FwTuningOutput* out) {
    if (!t || !in || !out) {
        VKMM_OSAL_TRACE_ERR(FWTUN_GROUP, "FWTUN :: Exit - invalid argument");
        return -1;
    }
    if (in->recordMode == 0) {
        VKMM_OSAL_TRACE_ERR(FWTUN_GROUP, "FWTUN :: Exit - invalid argument (DTP_RECORD_MODE_NONE)");
        return -1;
    }
    if (in->recordMode > 2) return 1;
    // Blocks whose mask bit is clear stay zero, including their loaded byte, which tells the
    // reader to skip them.
    memset(out, 0, sizeof *out);
    DccConditions c;
    conditions_of(in, use_case_of(in->recordMode), &c);
    uint8_t* base = reinterpret_cast<uint8_t*>(out);
    const uint8_t* defaults = reinterpret_cast<const uint8_t*>(&FW_TUNING_DEFAULTS);
    bool gridDone = false;
    for (const Component& k : kComponents) {
        // Bit 1, between the components of bits 0 and 2, is the grid gain table step.
        if (k.bit > 1 && !gridDone) {
            gridDone = true;
            if (t->reloadMask & FW_TUNING_BIT_GRID_TABLE) fw_tuning_grid_table_step(t, in, &out->grid);
        }
        if (!(t->reloadMask & (1u << k.bit))) continue;
        uint8_t* block = base + k.offset;
        void* ctx[3] = {};
        // Only the part this component uses gets a destination; the other two context words stay
        // null.
        ctx[k.part] = block;
        if (dcc_server_get_alg_data(t->session, k.algId, 1, &c, ctx, k.parse) != 0) {
            if (!k.hasDefault) {
                memset(block, 0, k.size);
                continue;
            }
            // The whole block is replaced, so nothing a failed parse may have written remains.
            memcpy(block, defaults + k.offset, k.size);
        }
        if (k.loaded == LOADED_SET) block[0] = 1;
        else if (k.loaded == LOADED_CLEARED) block[0] = 0;
    }
    // Each request is served once; without this, the next call would load the same components
    // again.
    t->reloadMask = 0;
    VKMM_OSAL_TRACE_INF(FWTUN_GROUP, "FWTUN :: Exit - Ok");
    return 0;
}

}  // extern "C"
