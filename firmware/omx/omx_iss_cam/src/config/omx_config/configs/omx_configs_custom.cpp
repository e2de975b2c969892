// The camera's configuration handlers that need the component's state: the
// sensor selection, the camera description record written into a host
// buffer, the variable frame-rate range fitted to the selected sensor's
// modes, and the shared configuration buffer.
#include <string.h>

#include "camera_drv.h"
#include "dcc_camera_readers.h"
#include "dcc_server.h"
#include "host_shared.h"
#include "omx_cam_custom.h"
#include "omx_cam_indexes.h"
#include "omx_cam_shared_buffer.h"
#include "thalos.h"
#include "vkmm_osal.h"

// Handles the camera configurations that depend on the selected sensor or on buffers shared with
// the host. Handlers get the caller's structure as s and the stored node as value, and use the
// selected sensor's code in SYS_CONFIG to reach that module's description and mode table. A camera
// description comes from the tuning database through a connect, read and disconnect sequence, or
// from built-in values when that fails, and the module's own figures are then written over it.
// Setters write the stored node only after their checks pass.
#define VKMM_OSAL_TRACE_FILE "src/config/omx_config/configs/omx_configs_custom.c"
#define CAM_ERROR() \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n", VKMM_OSAL_TRACE_FILE, __LINE__)

namespace camrows {

namespace {

constexpr uint32_t kDescriptionSize = OMX_CAM_DESCRIPTION_SIZE;
constexpr uint32_t kModes = SENSOR_MODE_TABLE_ENTRIES;

uint8_t selected_code(const Call& c) { return (root_of(c) + SYS_CONFIG_OFFSET)[SYS_CONFIG_SELECTED_SENSOR]; }

// The selected module's description: socket 1's module for code 2, else
// socket 0's; null when no sensor was found there.
const SENSOR_STATIC_INFO* selected_module(const OMX_CAM_PRIVATE* pvt, uint8_t code) {
    // A code other than 2 falls to socket 0, so an unknown code does not give null by itself.
    if (!pvt) return nullptr;
    return static_cast<const SENSOR_STATIC_INFO*>(pvt->apSocketModule[code == 2 ? 1 : 0]);
}
const SENSOR_MODE_ENTRY* first_modes(const SENSOR_STATIC_INFO* m) {
    // Null covers both a missing module and a missing description, so the frame-rate loops test
    // the pointer before they read the first entry.
    return m && m->description ? m->description->videoModes : nullptr;
}
// Both rates must be 0 to end the table; an entry with a minimum of 0 and a nonzero maximum still
// counts.
bool table_end(const SENSOR_MODE_ENTRY& e) { return e.maxRate == 0 && e.minRate == 0; }

void put16(uint8_t* p, uint32_t off, uint32_t v) {
    // Only two bytes are written. The upper half of a count's word keeps the 0 from the clearing
    // of the record.
    const uint16_t h = uint16_t(v);
    memcpy(p + off, &h, 2);
}
// A list: its 16-bit count, then the values from the next word.
void put_list(uint8_t* p, uint32_t off, const uint32_t* v, uint32_t n) {
    // For the list at 12 with 3 values, the count goes to 12 and the values to 16, 20 and 24.
    // Where the next field starts 404 bytes on, as from 12 to 416, n must not exceed 100: 4 bytes
    // for the count's word and 400 for values.
    put16(p, off, n);
    for (uint32_t i = 0; i < n; ++i) set_word_at(p, off + 4 + 4 * i, v[i]);
}

// The record written when the tuning database has none.
void builtin_description(uint8_t* d, uint8_t code) {
    // Needs a cleared record: the gaps between the fields are not written here.
    const uint32_t head[] = {kDescriptionSize, 0x101, 0};
    for (uint32_t i = 0; i < 3; ++i) set_word_at(d, 4 * i, head[i]);
    const uint32_t l12[] = {21, 39, 27};
    put_list(d, 12, l12, 3);
    const uint32_t l416[] = {0, 21, 39, 27, 16, 6, 31};
    put_list(d, 416, l416, 7);
    // Three entries of 28 bytes at 820, 848 and 876 end at 904, where the next list starts. The
    // middle one leaves its last two words 0 for module_description to fill.
    const uint32_t sizes[3][7] = {{28, 0x101, 2, 64, 64, 1920, 1080}, {28, 0x101, 5, 64, 64, 0, 0},
                                  {28, 0x101, 3, 64, 64, 640, 480}};
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t i = 0; i < 7; ++i) set_word_at(d, 820 + 28 * r + 4 * i, sizes[r][i]);
    const uint32_t l904[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 0x7F000002, 0x7F000003, 0x7F000004, 0x7F000005};
    put_list(d, 904, l904, 14);
    // Three plain values, then 0x7F000001 to 0x7F00000E, make the 17 passed as the count.
    uint32_t l1308[17] = {0, 3, 10};
    for (uint32_t i = 0; i < 14; ++i) l1308[3 + i] = 0x7F000001 + i;
    put_list(d, 1308, l1308, 17);
    set_word_at(d, 1712, 0xDFFF2);
    set_word_at(d, 1716, 0xDFFF2);
    const uint32_t l1720[] = {1, 2, 3, 0};
    put_list(d, 1720, l1720, 4);
    const uint32_t l2124[] = {1, 2, 3, 5, 0x7F000001};
    put_list(d, 2124, l2124, 5);
    const uint32_t g2528[] = {1, 1, uint32_t(-3), 3, 800};
    for (uint32_t i = 0; i < 5; ++i) set_word_at(d, 2528 + 4 * i, g2528[i]);
    uint32_t l2548[11] = {0, 1, 2, 3};
    for (uint32_t i = 0; i < 7; ++i) l2548[4 + i] = 0x7F000001 + i;
    put_list(d, 2548, l2548, 11);
    uint32_t l2952[26];
    for (uint32_t i = 0; i < 26; ++i) l2952[i] = i;
    put_list(d, 2952, l2952, 26);
    // With a count of 0 the null pointer is not read.
    put_list(d, 3356, nullptr, 0);
    // Fallback rate limits, 1 and 60, which module_description replaces from the sensor's modes.
    set_word_at(d, 3760, 1);
    set_word_at(d, 3764, 60);
    const uint32_t g3768[] = {1, 1, 1, 0, 1};
    for (uint32_t i = 0; i < 5; ++i) set_word_at(d, 3768 + 4 * i, g3768[i]);
    set_word_at(d, 3956, code);
    set_word_at(d, 3960, 0);
}

// {minimum, maximum} of each entry up to the table's end (at most ten).
void put_pairs(uint8_t* d, uint32_t off, const SENSOR_MODE_ENTRY* t) {
    uint32_t n = 0;
    for (; t && n < kModes && !table_end(t[n]); ++n) {
        set_word_at(d, off + 4 + 8 * n, t[n].minRate);
        set_word_at(d, off + 8 + 8 * n, t[n].maxRate);
    }
    // The count is known only after the walk, so it is written last; a null table gives an empty
    // list. Ten pairs take 4 + 80 = 84 bytes, exactly the distance from 3788 to 3872 and from
    // there to the code word at 3956.
    put16(d, off, n);
}

// The module's sizes, frame-rate range and pair lists.
void module_description(uint8_t* d, const SENSOR_STATIC_INFO* m) {
    if (!m || !m->description) return;
    const SENSOR_DESCRIPTION* desc = m->description;
    // Bytes 868 and 872 are the last two words of the size entry at 848.
    set_word_at(d, 848 + 20, desc->width);
    set_word_at(d, 848 + 24, desc->height);
    const SENSOR_MODE_ENTRY* t = desc->videoModes;
    uint32_t walked = 0;
    while (walked < kModes && t[walked].nominalRate != 0) ++walked;
    // The last used entry supplies the upper limit and the first one the lower, so the table has
    // to be in ascending order. Nominal rates 3840, 7680 and 0 stop the walk at 2 and give 7680
    // here and 3840 below.
    if (walked) set_word_at(d, 3764, t[walked - 1].nominalRate);
    if (walked && walked < kModes) set_word_at(d, 3760, t[0].nominalRate);
    put_pairs(d, 3788, desc->videoModes);
    put_pairs(d, 3872, desc->stillModes);
}

}  // namespace

// What the algorithm-41 reader is given: it fills the record at context
// word 1.
int32_t copy_description(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                         void* w2, uint32_t checksum) {
    return dcc_parse_alg41(general, useCase, block, w0, w1, w2, checksum);
}

// ---- sensor selection ---------------------------------------------------------------------

OMX_ERRORTYPE default_sensor_select(const Call& c, uint8_t* value) {
    // Yields 0 when code 1's module is present, 1 when only code 2's is, and 0x7FFFFFFF when
    // neither is. The result is success even without a sensor.
    const OMX_CAM_PRIVATE* pvt = private_of(c);
    uint32_t v = 0;
    if (!module_of_code(pvt, 1)) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Default Sensor was not detected!!!");
        if (module_of_code(pvt, 2)) {
            v = 1;
        } else {
            v = 0x7FFFFFFFu;
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "NO Sensor was detected!!!");
            VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "!!! Only restriceted OMX Camera modes will be available !!!");
        }
    }
    set_word_at(value, 12, v);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_sensor_select(const Call& c, uint8_t* value, const uint8_t* s) {
    const uint32_t v = word_at(s, 12);
    const uint8_t code = sensor_code_of(v);
    // Presence is tested before the range, so a value that maps to neither code is answered with a
    // hardware error, not a bad parameter.
    if ((code != 1 && code != 2) || !module_of_code(private_of(c), code)) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Sensor was not detected!!!");
        return OMX_ErrorHardware;
    }
    if (v > 2) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    memcpy(value, s, c.row->size);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE get_sensor_select(const Call& c, uint8_t* s, const uint8_t* value) {
    memcpy(s, value, c.row->size);
    // The stored selection is replaced by the one now active in SYS_CONFIG, so the answer follows
    // the sensor in use.
    set_word_at(s, 12, sensor_value_of(selected_code(c)));
    return OMX_ErrorNone;
}

// ---- camera description -------------------------------------------------------------------

OMX_ERRORTYPE get_camera_description(const Call& c, uint8_t* s, const uint8_t*) {
    const uint32_t address = word_at(s, 16);
    // The whole record has to fit in the shared range, not just its first byte, since all of it is
    // cleared next.
    if (!address || !HostShared_Contains(address, kDescriptionSize)) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    uint8_t* d = reinterpret_cast<uint8_t*>(uintptr_t(address));
    memset(d, 0, kDescriptionSize);
    const OMX_CAM_PRIVATE* pvt = private_of(c);
    const uint8_t code = selected_code(c);
    const SENSOR_STATIC_INFO* m = selected_module(pvt, code);
    // The order of the tests matters: m must be known to be non-null before its module number is
    // read.
    const bool asked = pvt && pvt->hDccServer && m &&
                       OMX_CAM_RunMspQuerySequence(d, pvt->hDccServer, m->moduleNumbers[2]) == OMX_ErrorNone;
    if (!asked) {
        // A failed query may already have written part of the record, so it is cleared again
        // before the built-in values go in.
        memset(d, 0, kDescriptionSize);
        builtin_description(d, code);
    }
    // Runs last so that the detected module's figures win over either source.
    module_description(d, m);
    // Must follow the last write to the record, or the host could read memory that still lacks
    // data held in the cache.
    Thalos_CacheWriteBack(d, kDescriptionSize, Thalos_CacheType_ALL, true);
    return OMX_ErrorNone;
}

// ---- variable frame rate ------------------------------------------------------------------

OMX_ERRORTYPE set_variable_frame_rate(const Call& c, uint8_t* value, const uint8_t* s) {
    // The request and the port rate are in units 256 times finer than the mode table's, hence the
    // multiplications below: a table rate of 7680 becomes 0x1E0000.
    uint32_t lo = word_at(s, 8), hi = word_at(s, 12);
    if (lo > hi) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    const uint32_t port = word_at(root_of(c) + SYS_CONFIG_OFFSET, SYS_CONFIG_PORT_FRAME_RATE);
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Port fps value %d", int(port >> 8));
    const SENSOR_MODE_ENTRY* t = first_modes(selected_module(private_of(c), selected_code(c)));
    uint32_t walked = 0;
    bool fitted = false;
    for (; t && walked < kModes && !table_end(t[walked]); ++walked) {
        const SENSOR_MODE_ENTRY& e = t[walked];
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Variable fps mode min %d;", int(e.minRate));
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Variable fps min %d; max %d;", int(e.minRate), int(e.maxRate));
        // The comparison is strict, so a mode equal to the port rate is passed over. With a
        // minimum of 2560 and a maximum of 7680, a request of 0x8000 to 0x1E0000 becomes 0xA0000
        // to 0x1E0000.
        if (uint32_t(e.nominalRate) * 256 > port) {
            // The first mode faster than the port: the range it allows.
            if (hi > uint32_t(e.maxRate) * 256) hi = uint32_t(e.maxRate) * 256;
            if (lo < uint32_t(e.minRate) * 256) lo = uint32_t(e.minRate) * 256;
            fitted = true;
            break;
        }
    }
    if (!fitted) {
        // An absent, empty or completely filled table without a faster mode fixes both ends at the
        // port rate.
        if (walked == 0 || walked == kModes) {
            lo = hi = port;
        } else {
            const SENSOR_MODE_ENTRY& e = t[walked - 1];
            const uint32_t nominal = uint32_t(e.nominalRate) * 256, mx = uint32_t(e.maxRate) * 256,
                           mn = uint32_t(e.minRate) * 256;
            // The last mode is the fallback. If it equals the port rate the request stays as
            // given; if it is slower, neither end may exceed its nominal rate.
            if (nominal < port) {
                if (hi > nominal || lo > nominal) {
                    CAM_ERROR();
                    return OMX_ErrorBadParameter;
                }
                if (mx < hi) hi = mx;
                if (mn > lo)
                    lo = mn;
                else if (mx < lo)
                    lo = mx;
            }
        }
    }
    // Tested after the fitting, so it also covers ends taken from the table or the port.
    if (lo < 0x8000 || lo > 0x1E0000 || hi < 0x8000 || hi > 0x1E0000) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    // The caller's structure is stored with the fitted ends in place of the requested ones.
    memcpy(value, s, c.row->size);
    set_word_at(value, 8, lo);
    set_word_at(value, 12, hi);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE get_variable_frame_rate(const Call& c, uint8_t* s, const uint8_t* value) {
    memcpy(s, value, c.row->size);
    const uint32_t port = word_at(root_of(c) + SYS_CONFIG_OFFSET, SYS_CONFIG_PORT_FRAME_RATE);
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Port fps value %d", int(port >> 8));
    const SENSOR_MODE_ENTRY* t = first_modes(selected_module(private_of(c), selected_code(c)));
    uint32_t n = 0;
    for (; t && n < kModes && !table_end(t[n]); ++n) {
        const SENSOR_MODE_ENTRY& e = t[n];
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Variable fps mode min %d;", int(e.minRate));
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Variable fps min %d; max %d;", int(e.minRate), int(e.maxRate));
        // Unlike the setter, a mode equal to the port rate matches here, and the answer is that
        // mode's full range, not the stored one.
        if (uint32_t(e.nominalRate) * 256 >= port) {
            set_word_at(s, 8, uint32_t(e.minRate) * 256);
            set_word_at(s, 12, uint32_t(e.maxRate) * 256);
            return OMX_ErrorNone;
        }
    }
    if (n && uint32_t(t[n - 1].nominalRate) * 256 < port) {
        set_word_at(s, 8, uint32_t(t[n - 1].minRate) * 256);
        set_word_at(s, 12, uint32_t(t[n - 1].maxRate) * 256);
        return OMX_ErrorNone;
    }
    // Reached only when the table gave no entry; the port rate is still written to both words
    // before the error is returned.
    set_word_at(s, 8, port);
    set_word_at(s, 12, port);
    return OMX_ErrorUndefined;
}

// ---- shared buffer ------------------------------------------------------------------------

OMX_ERRORTYPE set_shared_buffer(const Call& c, uint8_t* value, const uint8_t* s) {
    const uint32_t address = word_at(s, 16);
    // Address 0 is accepted and stored without touching a buffer.
    if (address && !HostShared_Contains(address, OMX_CAM_SHARED_BUFFER_SIZE)) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    // Drops stale cache lines so that later reads see what the host wrote.
    if (address)
        Thalos_CacheInvalidate(reinterpret_cast<void*>(uintptr_t(address)), OMX_CAM_SHARED_BUFFER_SIZE,
                               Thalos_CacheType_ALL, true);
    memcpy(value, s, c.row->size);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE get_shared_buffer(const Call&, uint8_t* s, const uint8_t*) {
    const uint32_t address = word_at(s, 16);
    // Address 0 is refused here, since there has to be a buffer to fill.
    if (!address || !HostShared_Contains(address, OMX_CAM_SHARED_BUFFER_SIZE)) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    uint8_t* b = reinterpret_cast<uint8_t*>(uintptr_t(address));
    memset(b, 0, OMX_CAM_SHARED_BUFFER_SIZE);
    // Every field's mode word 1 (the host reads them as the buffer's
    // template): a template set back unchanged leaves every override
    // inactive. (Orientation's word at 56 was left 0, "keep and make
    // active", so every file of a host that used the template carried
    // Orientation 0, a value no reader accepts; 120 is padding.)
    for (const OMX_CAM_SHARED_FIELD& f : OMX_CAM_SHARED_FIELDS) set_word_at(b, f.nModeOffset, 1);
    Thalos_CacheWriteBack(b, OMX_CAM_SHARED_BUFFER_SIZE, Thalos_CacheType_ALL, true);
    return OMX_ErrorNone;
}

}  // namespace camrows

extern "C" {

OMX_ERRORTYPE OMX_CAM_RunMspQuerySequence(void* pBuffer, MSP_HANDLE hDccServer, uint32_t nModuleId) {
    if (!pBuffer || !hDccServer) return OMX_ErrorBadParameter;
    DccConnectRequest connect = {nullptr, {0, 0}, nModuleId};
    // A failed connect returns without a disconnect, as no connection was made.
    if (MSP_query(hDccServer, DCC_QUERY_CONNECT, &connect) != MSP_ERROR_NONE) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    // Every use case: the description is one record for the module.
    DccConditions conditions = {};
    conditions.useCase = 0xFFFF;
    // The three entries arrive in the reader as w0, w1 and w2, so the buffer has to stay at index
    // 1.
    void* context[3] = {nullptr, pBuffer, nullptr};
    DccAlgDataRequest get = {0, 41, 1, &conditions, context, camrows::copy_description};
    if (MSP_query(hDccServer, DCC_QUERY_GET_ALG_DATA, &get) != MSP_ERROR_NONE) {
        CAM_ERROR();
        // The connection is closed on this path too; its result is ignored because an error is
        // already being returned.
        MSP_query(hDccServer, DCC_QUERY_DISCONNECT, nullptr);
        return OMX_ErrorBadParameter;
    }
    // A failed disconnect fails the whole call even though the record was read, and
    // get_camera_description then uses the built-in values.
    if (MSP_query(hDccServer, DCC_QUERY_DISCONNECT, nullptr) != MSP_ERROR_NONE) {
        CAM_ERROR();
        return OMX_ErrorBadParameter;
    }
    return OMX_ErrorNone;
}

}  // extern "C"
