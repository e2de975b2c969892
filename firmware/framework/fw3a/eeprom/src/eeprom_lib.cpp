// The module EEPROM calibration server and the camera-id-43 layout.
#include "eeprom_lib.h"

#include <stdio.h>
#include <string.h>

#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Turns the raw EEPROM bytes of a camera module into a heap-allocated server and hands parts of it
// to callers. eeprom_create zeroes the server, parse_data picks a layout by camera id, and the
// layout parser fills the spot table, lens positions and pedestal; the tag is written last, once
// decoding has succeeded. Readers test that tag before copying, and eeprom_destroy tests it before
// freeing. The copied spot and grid structs still point at the server's own buffers, so they must
// not be used after eeprom_destroy. One trace mask gates all the output.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/eeprom/src/eeprom_lib"
#define EE_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// Bit mask tested by the trace macros. The start value 7 has bit 0x2 set, so errors print, while
// the 0x8 entry and exit lines and the 0x20 dumps stay silent until their bits are added.
uint32_t eeprom_lib_trace = 7;

namespace {

#define EE_INF(bit, fmt, ...)                                                                 \
    do {                                                                                      \
        if (eeprom_lib_trace & (bit)) VKMM_OSAL_TRACE_INF(EE_GROUP, fmt, __VA_ARGS__);       \
    } while (0)
#define EE_ERR(fmt, ...)                                                                      \
    do {                                                                                      \
        if (eeprom_lib_trace & 0x2u) VKMM_OSAL_TRACE_ERR(EE_GROUP, fmt, __VA_ARGS__);        \
    } while (0)

// Needs at + 1 inside the buffer and checks nothing itself. The bytes 04 00 give 0x400.
uint32_t be16(const uint8_t* d, int at) { return uint32_t(d[at]) << 8 | d[at + 1]; }

// The reader's check of a server; false after the error line.
bool usable(const EepromServer* s, const void* out, const char* func, int line) {
    if (s && s->tag == EEPROM_SERVER_TAG && out) return true;
    // A null server has no tag to print, so 0xDEAD stands in for it. A line showing EE therefore
    // means the server was valid and the output pointer was missing.
    EE_ERR("%s: EEPROM:NULL pointer magic %X %d", func, s ? unsigned(s->tag) : EEPROM_NO_SERVER_TAG, line);
    return false;
}

void dump(const uint8_t* data, uint32_t n) {
    if (!(eeprom_lib_trace & 0x20u)) return;
    for (uint32_t at = 0; at < n; at += 16) {
        // Sixteen bytes at three characters each plus the terminator. Each snprintf writes its own
        // terminator, which the next one overwrites; the last starts at 45 and ends at 48, the
        // final element.
        char line[16 * 3 + 1] = {0};
        for (uint32_t k = 0; k < 16 && at + k < n; ++k) snprintf(line + 3 * k, 4, "%02X ", data[at + k]);
        EE_INF(0x20u, "%s: %04X: %s", __func__, unsigned(at), line);
    }
}

void print_record(const EepromCalibData* r) {
    if (!(eeprom_lib_trace & 0x20u)) return;
    EE_INF(0x20u, "%s: EEPRROM Parameters:", __func__);
    EE_INF(0x20u, "%s:    Sensor ID: %s", __func__, r->sensorId);
    EE_INF(0x20u, "%s:    sw_version %d.%d.%d", __func__, r->version.sw_version[0], r->version.sw_version[1],
           r->version.sw_version[2]);
    EE_INF(0x20u, "%s:    Center:", __func__);
    for (uint32_t i = 0; i < r->center.color_temp_count && r->center.spots; ++i) {
        const EepromSensitivitySpot& s = r->center.spots[i];
        EE_INF(0x20u, "%s:      color_temp %d R %d Gr %d B %d Gb %d", __func__, s.colorTemp, int(s.r), int(s.gr),
               int(s.b), int(s.gb));
    }
    EE_INF(0x20u, "%s:    LSC: %d x %d, %d", __func__, r->lsc.xsz, r->lsc.ysz, r->lsc.numc);
    const EepromPosition& p = r->position;
    EE_INF(0x20u, "%s:    Position: inf %d %d %d mac %d %d %d", __func__, int(p.inf_pos_typ), int(p.inf_pos_min),
           int(p.inf_pos_max), int(p.mac_pos_typ), int(p.mac_pos_min), int(p.mac_pos_max));
    EE_INF(0x20u, "%s:    BlackLevel:", __func__);
    EE_INF(0x20u, "%s:    DPC: %d", __func__, r->dpix_cnt);
}

// Releases what a record owns but not the record. It relies on the record having been zeroed
// before parsing, so that buffers the parser did not reach are null and skipped.
void free_record(EepromCalibData* r) {
    eeprom_free_ct_table(&r->center);
    eeprom_free_buffer(&r->lsc);
    if (r->defects) VKMM_OSAL_Free(r->defects);
}

}  // namespace

// ---- the camera-id-43 module -----------------------------------------------------------

int32_t eeprom_center_spot_data_allocate(EepromCenterData* center, uint32_t count) {
    // Returns 1 for a missing table, a zero count or no memory. The table is written after the
    // allocation succeeds, so a failure leaves its old contents alone.
    if (!center || count == 0) return 1;
    void* p = VKMM_OSAL_Malloc(count * uint32_t(sizeof(EepromSensitivitySpot)), 1, 4, 0, nullptr);
    if (!p) return 1;
    memset(p, 0, count * sizeof(EepromSensitivitySpot));
    center->spots = static_cast<EepromSensitivitySpot*>(p);
    center->color_temp_count = count;
    return 0;
}

// Converts the module's lens values to positions with integer arithmetic that truncates. The
// caller must supply at least 36 bytes, since the last value occupies bytes 34 and 35.
int32_t af_read_lens_data_imx060(const uint8_t* d, EepromPosition* p) {
    if (!d || !p) {
        EE_ERR("%s: NULL pointer %d", __func__, __LINE__);
        return 1;
    }
    uint32_t backward = be16(d, 26), forward = be16(d, 28), boundary = be16(d, 32), infinity = be16(d, 34);
    // Multiplying before dividing keeps the fraction: a boundary of 16 gives 1312 / 15 = 87, where
    // dividing first would give 82. The largest 16-bit input gives 358258, and that times 570
    // still fits an int32_t.
    int32_t t = int32_t(82 * boundary / 15);
    p->inf_pos_typ = int32_t(82 * infinity / 15);
    p->inf_pos_max = t;
    p->mac_pos_min = t;
    // The boundary t is the end of the infinity range and the start of the macro range, and the
    // other macro positions scale from it. With t = 82 they become 184 and 290.
    p->mac_pos_typ = t * 362 / 161;
    p->mac_pos_max = t * 570 / 161;
    p->inf_pos_min = 0;
    p->tal = p->tah = p->tbl = p->tbh = p->period = 0;
    p->pulse_time = 0;
    // A zero divisor in the image yields zero instead of a division by zero. A value of 2 gives
    // 56826 / 30 = 1894.
    p->pulses_forward = forward ? 56826 / (15 * forward) : 0;
    p->pulses_backward = backward ? 56826 / (15 * backward) : 0;
    return 0;
}

// Fills the first spot from three ratios in 1/1024 units, then takes the pedestal off each
// channel. The table must already hold a spot.
int32_t awb_get_calib_sensitivity_imx060(const uint8_t* d, EepromCenterData* c) {
    if (!d || !c || !c->spots || c->color_temp_count == 0) {
        EE_ERR("%s: NULL pointer %d", __func__, __LINE__);
        return 1;
    }
    uint32_t red = be16(d, 16), blue = be16(d, 18), green = be16(d, 20);
    EepromSensitivitySpot& s = c->spots[0];
    s.colorTemp = 5500;
    s.gr = 700;
    // Adding half the divisor rounds to nearest: green 0x380 gives 717248 / 896 = 800. Zero green
    // gives Gb 0, which the range check below rejects.
    s.gb = green ? (green / 2 + 700 * 1024) / green : 0;
    s.r = (red * 700 + 512) >> 10;
    // B is scaled from Gb, so Gb must be computed first and must still include the pedestal here.
    s.b = (blue * s.gb + 512) >> 10;
    uint32_t* ch[4] = {&s.r, &s.gr, &s.b, &s.gb};
    int32_t result = 0;
    for (uint32_t* v : ch) {
        // Testing before the subtraction keeps the unsigned value from wrapping. Together with the
        // upper check this accepts 65 to 1087, stored as 1 to 1023. A bad channel does not stop
        // the loop, so the others are still adjusted.
        if (*v <= 64) {
            result = 1;
            continue;
        }
        *v -= 64;
        if (*v > 1023) result = 1;
    }
    return result;
}

int32_t imx060_parser(const uint8_t* data, uint32_t byteCount, EepromCalibData* record) {
    if (!data || !record || byteCount == 0) {
        EE_ERR("%s: NULL pointer %d", __func__, __LINE__);
        return 1;
    }
    // The layout reads bytes 16 to 35.
    if (byteCount < EEPROM_MIN_IMX060_BYTES) {
        EE_ERR("%s: EEPROM: %u bytes, the module's layout needs %u", __func__, unsigned(byteCount),
               EEPROM_MIN_IMX060_BYTES);
        return 1;
    }
    // The sensitivity decoder writes into this table, so it has to exist first. If a later step
    // fails the table stays with the record, and the caller frees it.
    if (eeprom_center_spot_data_allocate(&record->center, 1) != 0) {
        EE_ERR("%s: eeprom_center_spot_data_allocate() - Fail !!!", __func__);
        return 1;
    }
    int32_t lens = af_read_lens_data_imx060(data, &record->position);
    record->dataPedestal = 64;
    int32_t sens = awb_get_calib_sensitivity_imx060(data, &record->center);
    // Both decoders return 0 or 1, so the sum is zero exactly when both succeeded.
    return lens + sens;
}

int32_t parse_data(uint32_t cameraId, const uint8_t* data, uint32_t byteCount, EepromCalibData* record) {
    // Dumped before decoding, so a rejected image can still be seen in the trace. A null pointer
    // is given length 0 and is not read.
    dump(data, data ? byteCount : 0);
    int32_t r;
    if (cameraId == 43) {
        r = imx060_parser(data, byteCount, record);
    } else {
        EE_ERR("%s: Not supported sensor - ID: %d", __func__, int(cameraId));
        r = 1;
    }
    if (r == 0) {
        print_record(record);
        EE_INF(0x20u, "%s: EEPROM Dump  ", __func__);
        dump(data, byteCount);
    }
    return r;
}

EepromServer* eeprom_create(uint32_t cameraId, const uint8_t* data, uint32_t byteCount) {
    if (!data) {
        EE_ERR("%s: EEPROM:NULL pointer %d", __func__, __LINE__);
        return nullptr;
    }
    // This range is wider than the set of known layouts: ids 30 to 42 pass here and are then
    // refused by parse_data.
    if (cameraId < 30 || cameraId > 43) {
        EE_ERR("%s: EEPROM:Unknow Camera Module", __func__);
        return nullptr;
    }
    EE_INF(0x8u, "%s: EEPROM:Creating EEPROM library for Camera %d", __func__, int(cameraId));
    auto* s = static_cast<EepromServer*>(VKMM_OSAL_Malloc(sizeof(EepromServer), 1, 4, 0, nullptr));
    if (!s) {
        EE_ERR("%s: EEPROM:Error No memory for EEPROM handle", __func__);
        return nullptr;
    }
    memset(s, 0, sizeof *s);
    if (parse_data(cameraId, data, byteCount, &s->data) != 0) {
        // A range failure comes after the spot table was allocated, so the record's buffers must
        // go before the server that holds their pointers.
        free_record(&s->data);
        VKMM_OSAL_Free(s);
        s = nullptr;
    } else {
        s->tag = EEPROM_SERVER_TAG;
    }
    EE_INF(0x8u, "%s: Exit 0x%X magic %X %s", __func__, unsigned(uintptr_t(s)), s ? unsigned(s->tag) : 0xBABACECAu,
           s ? "ok" : "fail");
    return s;
}

// ---- readers ----------------------------------------------------------------------------

int32_t eeprom_read_lens_positions(const EepromServer* s, EepromPosition* out) {
    EE_INF(0x8u, "%s: Enter 0x%X 0x%X", __func__, unsigned(uintptr_t(s)), unsigned(uintptr_t(out)));
    bool ok = usable(s, out, __func__, __LINE__);
    if (ok) *out = s->data.position;
    EE_INF(0x8u, "%s: Exit %s", __func__, ok ? "ok" : "fail");
    return ok ? 0 : -1;
}

int32_t eeprom_read_version(const EepromServer* s, EepromVersion* out) {
    if (!usable(s, out, __func__, __LINE__)) return -1;
    *out = s->data.version;
    return 0;
}

// The copy is shallow: out->spots is the server's own array, and the caller must not free it.
int32_t eeprom_read_center_sensetivity(const EepromServer* s, EepromCenterData* out) {
    if (!usable(s, out, __func__, __LINE__)) return -1;
    if (!s->data.center.spots) {
        EE_ERR("%s: EEPROM:NULL pointer magic %X %d", __func__, unsigned(s->tag), __LINE__);
        return -1;
    }
    *out = s->data.center;
    return 0;
}

// Succeeds even when no grid was decoded; the camera-id-43 layout leaves the sizes zero and the
// data pointer null, so callers must check the pointer.
int32_t eeprom_lib_sensetivity_array(const EepromServer* s, EepromLscData* out) {
    if (!usable(s, out, __func__, __LINE__)) return -1;
    *out = s->data.lsc;
    return 0;
}

int32_t eeprom_read_data_pedestal(const EepromServer* s, uint32_t* out) {
    if (!usable(s, out, __func__, __LINE__)) return -1;
    *out = s->data.dataPedestal;
    return 0;
}

int32_t eeprom_read_black_level(const EepromServer* s, EepromBlackLevel* out, int32_t count) {
    if (!usable(s, out, __func__, __LINE__)) return -1;
    // Clamps the upper end. A zero or negative count copies nothing and still returns 0, though
    // out must be non-null even then.
    int32_t n = count < EEPROM_BLACK_LEVELS ? count : EEPROM_BLACK_LEVELS;
    for (int32_t i = 0; i < n; ++i) out[i] = s->data.blackLevel[i];
    return 0;
}

// ---- destruction ------------------------------------------------------------------------

void eeprom_free_ct_table(EepromCenterData* t) {
    // The spots own no buffers of their own: the array is the table.
    if (t && t->spots) VKMM_OSAL_Free(t->spots);
}

// Leaves the pointer as it was. Anyone freeing a server's buffer early must null the field, or
// eeprom_destroy will free it again.
void eeprom_free_buffer(EepromLscData* b) {
    if (b && b->data) VKMM_OSAL_Free(b->data);
}

int32_t eeprom_destroy(EepromServer* s) {
    EE_INF(0x8u, "%s: Enter", __func__);
    if (!s || s->tag != EEPROM_SERVER_TAG) {
        EE_ERR("%s: EEPROM:NULL pointer magic %X %d", __func__, s ? unsigned(s->tag) : EEPROM_NO_SERVER_TAG, __LINE__);
        EE_INF(0x8u, "%s: Exit %s", __func__, "fail");
        return -1;
    }
    eeprom_free_ct_table(&s->data.center);
    eeprom_free_buffer(&s->data.lsc);
    if (s->data.defects) VKMM_OSAL_Free(s->data.defects);
    if (s->further) VKMM_OSAL_Free(s->further);
    // The server goes last because the earlier steps read their pointers from it.
    VKMM_OSAL_Free(s);
    EE_INF(0x8u, "%s: Exit %s", __func__, "ok");
    return 0;
}

}  // extern "C"
