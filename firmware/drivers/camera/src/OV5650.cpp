// The OV5650 module (sockets 1 and 2 share it) and the simple sensor, the
// table of a module whose chip id is unknown.
#define VKMM_OSAL_TRACE_FILE "src/OV5650"
#include <cmath>

#include "camera_drv.h"
#include "sensor_tables.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Returns from the enclosing function, so it fits only functions whose result is a status word,
// and whatever needs undoing has to be undone before it. The do/while shape lets it stand as the
// single statement of an if.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// Handed to the register reads and writes below as their retry count.
constexpr uint32_t kRetries = 50;
constexpr uint32_t kClock = 83772000;
// The same numbers as the last four entries of OV_FULL_FRAME: 0x0CB4 is 3252 and 0x07B0 is 1968. A
// change to one has to be made in the other, or the computed line times no longer fit the
// programmed frame.
constexpr uint32_t kFullHts = 3252, kFullVts = 1968;
// The 5 fps modes span 200 ms with the current frame length.
constexpr uint32_t kFiveFpsSpan = 20000000;

// Module state, shared by both sockets.
uint32_t g_hts, g_vts, g_lineDuration;

// Carries SENSOR_END, so it has to stay the last element of a list.
#define OV_TAIL SENSOR_W(0x300F, 0x8B), SENSOR_W(0x3815, 0x82), SENSOR_W(0x3003, 0x01), SENSOR_END
#define OV_FULL_FRAME                                                                                         \
    SENSOR_W(0x3800, 0x00), SENSOR_W(0x3801, 0x00), SENSOR_W(0x3802, 0x00), SENSOR_W(0x3803, 0x00),           \
        SENSOR_W(0x3804, 0x0A), SENSOR_W(0x3805, 0x20), SENSOR_W(0x3806, 0x07), SENSOR_W(0x3807, 0x98),       \
        SENSOR_W(0x3808, 0x0A), SENSOR_W(0x3809, 0x20), SENSOR_W(0x380A, 0x07), SENSOR_W(0x380B, 0x98),       \
        SENSOR_W(0x380C, 0x0C), SENSOR_W(0x380D, 0xB4), SENSOR_W(0x380E, 0x07), SENSOR_W(0x380F, 0xB0)

const SENSOR_REG_ENTRY kInitial[] = {
    SENSOR_SLEEP(10), SENSOR_W(0x3008, 0x82), SENSOR_SLEEP(10), SENSOR_W(0x3008, 0x42), SENSOR_END,
};
// Full size at 12, 5 and 15 fps.
const SENSOR_REG_ENTRY kMode12[] = {SENSOR_W(0x3010, 0x00), SENSOR_W(0x3011, 0x10), OV_FULL_FRAME, OV_TAIL};
const SENSOR_REG_ENTRY kMode5[] = {SENSOR_W(0x3010, 0x20), SENSOR_W(0x3011, 0x14), SENSOR_W(0x3012, 0x02),
                                   OV_FULL_FRAME, OV_TAIL};
const SENSOR_REG_ENTRY kMode15[] = {SENSOR_W(0x3010, 0x00), SENSOR_W(0x3011, 0x14), SENSOR_W(0x3012, 0x02),
                                    OV_FULL_FRAME, OV_TAIL};
// Sizes and timing agree with row 5 of kModes: 0x0780 by 0x0438 is 1920 by 1080, line length
// 0x0A84 is 2692, frame length 0x04A4 is 1188.
const SENSOR_REG_ENTRY kMode27[] = {
    SENSOR_W(0x300F, 0x8E), SENSOR_W(0x3010, 0x00), SENSOR_W(0x3011, 0x09), SENSOR_W(0x3012, 0x00),
    SENSOR_W(0x3800, 0x00), SENSOR_W(0x3801, 0x00), SENSOR_W(0x3802, 0x00), SENSOR_W(0x3803, 0x00),
    SENSOR_W(0x3804, 0x07), SENSOR_W(0x3805, 0x80), SENSOR_W(0x3806, 0x04), SENSOR_W(0x3807, 0x38),
    SENSOR_W(0x3808, 0x07), SENSOR_W(0x3809, 0x80), SENSOR_W(0x380A, 0x04), SENSOR_W(0x380B, 0x38),
    SENSOR_W(0x380C, 0x0A), SENSOR_W(0x380D, 0x84), SENSOR_W(0x380E, 0x04), SENSOR_W(0x380F, 0xA4),
    OV_TAIL};
// Matches row 6 of kModes: 0x0514 by 0x03D0 is 1300 by 976, line length 0x08AC is 2220, frame
// length 0x05A4 is 1444. The list also presets the exposure to 0x0059E0 sixteenths of a line,
// which is 1438 lines, and the gain code to 0x10.
const SENSOR_REG_ENTRY kMode30[] = {
    SENSOR_W(0x3010, 0x00), SENSOR_W(0x3011, 0x14), SENSOR_W(0x3012, 0x02),
    SENSOR_W(0x3800, 0x03), SENSOR_W(0x3801, 0x3C), SENSOR_W(0x3802, 0x00), SENSOR_W(0x3803, 0x08),
    SENSOR_W(0x3804, 0x05), SENSOR_W(0x3805, 0x14), SENSOR_W(0x3806, 0x03), SENSOR_W(0x3807, 0xD0),
    SENSOR_W(0x3808, 0x05), SENSOR_W(0x3809, 0x14), SENSOR_W(0x380A, 0x03), SENSOR_W(0x380B, 0xD0),
    SENSOR_W(0x380C, 0x08), SENSOR_W(0x380D, 0xAC), SENSOR_W(0x380E, 0x05), SENSOR_W(0x380F, 0xA4),
    SENSOR_W(0x3500, 0x00), SENSOR_W(0x3501, 0x59), SENSOR_W(0x3502, 0xE0), SENSOR_W(0x350A, 0x00),
    SENSOR_W(0x350B, 0x10), OV_TAIL};

// Indexed by choose_mode, in parallel with kModes. Entry 0 is null and is not reached, because
// choose_mode answers 1 to 6. Modes 2 and 3 share one list.
const SENSOR_REG_ENTRY* const kModeLists[7] = {nullptr, kMode12, kMode5, kMode5, kMode15, kMode27, kMode30};

using sensor_tables::ModeRow;
#define OV_WIN1 {0, 0, 2592, 1944, 1, 1, 0, 0, 0, 0}
// lineDuration 0: 200 ms over the current frame length.
const ModeRow kModes[7] = {
    {},
    {2592, 1944, OV_WIN1, SENSOR_RATE(12), kClock, 1, 380, 4234, 256, kFullVts, kFullHts, 72578},
    {2592, 1944, OV_WIN1, SENSOR_RATE(5), kClock, 1, 160, 0, 256, kFullVts, kFullHts, 72578},
    {2592, 1944, OV_WIN1, SENSOR_RATE(5), kClock, 1, 160, 0, 256, kFullVts, kFullHts, 72578},
    {2592, 1944, OV_WIN1, SENSOR_RATE(15), kClock, 1, 380, 3387, 256, kFullVts, kFullHts, 68758},
    {1920, 1080, OV_WIN1, SENSOR_RATE(27), kClock, 1, 360, 3117, 256, 1188, 2692, 36268},
    {1300, 976, {0, 0, 2592, 1944, 2, 2, 0, 0, 0, 0}, SENSOR_RATE(30), kClock, 1, 360, 2308, 256, 1444, 2220, 36353},
};

// Gain codes by gain step, about a tenth of an EV apart. The low four bits add sixteenths to a
// gain of 1 and each of bits 4 to 6 doubles it, so the steps run from 1x (0x00) to 15.5x (0x7F).
const uint8_t kGains[41] = {
    0x00, 0x01, 0x02, 0x03, 0x05, 0x06, 0x08, 0x09, 0x0B, 0x0D, 0x0F, 0x11, 0x12, 0x13, 0x15, 0x16, 0x18,
    0x19, 0x1B, 0x1D, 0x1F, 0x31, 0x32, 0x33, 0x35, 0x36, 0x38, 0x39, 0x3B, 0x3D, 0x3F, 0x71, 0x72, 0x73,
    0x75, 0x76, 0x78, 0x79, 0x7B, 0x7D, 0x7F,
};

// Maps a request to an index from 1 to 6 into both kModeLists and kModes. Some kinds fix the mode
// whatever the rate.
int choose_mode(const SENSOR_MODE_REQUEST& r) {
    switch (r.modeKind) {
    case 5: case 6: return 1;
    case 7: case 8: return 2;
    case 2: case 3: return 3;
    default:
        if (r.rate > SENSOR_RATE(27) && r.lastByte == 1) return 6;
        // Up to 15 fps the full-size mode 4 is taken, above that mode 5. A request over 27 fps
        // also lands in mode 5 unless its lastByte is 1.
        return r.rate <= SENSOR_RATE(15) ? 4 : 5;
    }
}

// The line duration of the 5 fps modes; before any mode set the frame
// length, the full-size lists' own.
uint32_t five_fps_line() { return kFiveFpsSpan / (g_vts ? g_vts : kFullVts); }

// In hundredths of a microsecond. Zero means no mode record has been filled yet; the fallback is
// then 20000000 / 1968 = 10162, or 101.62 us. Callers divide by the result, so it must not be 0.
uint32_t line_duration() {
    if (g_lineDuration) return g_lineDuration;
    return five_fps_line();
}

uint32_t write(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t bytes, uint32_t value) {
    return NEW_SENSOR_DRV_WriteRegister(drv, i2c, SENSOR_DESC(reg, bytes), value, kRetries);
}

// High byte at reg, low byte at reg + 1: 1968 (0x07B0) at 0x380E puts 0x07 there and 0xB0 at
// 0x380F. The second byte is sent even if the first failed, and either failure makes the pair
// fail.
uint32_t write_pair(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t value) {
    const uint32_t a = write(drv, i2c, reg, 1, value >> 8);
    const uint32_t b = write(drv, i2c, reg + 1, 1, value & 0xFF);
    return a == MSP_ERROR_NONE && b == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// With enable 0 no register is touched.
uint32_t ov_init(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t enable) {
    if (!enable) return MSP_ERROR_NONE;
    if (NEW_SENSOR_DRV_RunRegisterList(drv, i2c, kInitial) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Runs the initial list before each mode list. It programs the sensor but leaves g_hts, g_vts and
// g_lineDuration alone; those come from ov_mode_record, which picks its row with the same
// choose_mode.
uint32_t ov_set_mode(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, const SENSOR_MODE_REQUEST* req) {
    if (!req) FAIL();
    if (ov_init(drv, i2c, 1) != MSP_ERROR_NONE) FAIL();
    if (NEW_SENSOR_DRV_RunRegisterList(drv, i2c, kModeLists[choose_mode(*req)]) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Converts the exposure from microseconds to lines, adapts frame and line length to it where the
// kind allows, writes exposure and gain as flagged, and puts the exposure reached back into s.
// Kinds other than 0, 3 and 8 leave the frame timing as it is.
uint32_t ov_write_exposure_gain(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, SENSOR_EXPOSURE_SETTINGS* s,
                                uint32_t kind, SENSOR_FRAME_RATE_BLOCK* rate) {
    if (!s || !rate) FAIL();
    const uint32_t d = line_duration();
    // Rounded to the nearest line: 10000 us at 31.17 us a line (d = 3117) gives 1001558 / 3117 =
    // 321 lines.
    uint32_t lines = s->exposure > 429496000u ? 0xFFFFFFFFu : (s->exposure * 100u + d / 2) / d;
    // 0xFFFFF is the largest line count that still fits the three-byte register once shifted left
    // by four.
    const uint32_t limit = kind == 3 || kind == 8 ? 5132u : 0xFFFFFu;
    if (lines > limit) lines = limit;
    if (s->flags & SENSOR_EXP_VALID) {
        if (kind == 3 || kind == 8) {
            uint32_t vts, hts = kFullHts;
            // The frame stays at its full-size length for short exposures, then follows the
            // exposure with five lines to spare: 2000 lines need 2005. At 4090 lines it reaches
            // 4095, where the last branch holds it.
            if (lines < 1964) vts = kFullVts;
            else if (lines < 4091) vts = lines + 5;
            else {
                vts = 4095;
                // 13300680 is 4090 * 3252, so the line grows by the share of lines beyond 4090. At
                // the limit of 5132 lines it becomes 3252 + 827 = 4079.
                hts = (lines * kFullHts - 13300680u) / 4095u + kFullHts;
            }
            write_pair(drv, i2c, 0x380E, vts);
            write_pair(drv, i2c, 0x380C, hts);
        } else if (kind == 0 && rate->clockRate && rate->upperBound) {
            // When both bounds equal the mode's own limit the rate is fixed, and the lengths of
            // the mode record are used unchanged.
            uint32_t vts = g_vts, hts = g_hts;
            if (!(rate->lowerBound == rate->upperBound && rate->upperBound == rate->rateLimit)) {
                const uint32_t h = g_hts;
                const float clock = float(rate->clockRate);
                const uint32_t up = rate->upperBound >> 8, low = rate->lowerBound >> 8;
                // Frame length at the highest allowed rate, vlong the one at the lowest. With a
                // line length of 2692, 15 fps gives 2074 lines.
                const uint32_t vshort = uint32_t(clock / (float(h) * float(up) * 100.0f) * 100.0f);
                uint32_t vlong = low ? uint32_t(clock / (float(h) * float(low) * 100.0f) * 100.0f) : 4096u;
                // 5 fps at a line length of 2692 would need 6223 lines, so 4085 is used; the lines
                // + 10 below then stays at or under 4090. A lower bound under 1 fps ends here too.
                if (vlong > 4095) vlong = 4085;
                hts = h;
                vts = vshort;
                if (lines + 5 > vshort) {
                    if (lines + 5 > vlong) {
                        // The frame cannot grow further, so the line is stretched by the excess:
                        // 5000 lines against 4085 give 2692 + 606 = 3298. With line lengths up to
                        // 3252 and the 0xFFFFF limit on lines, the product stays within 32 bits.
                        hts = h + h * (lines + 5 - vlong) / vlong;
                        if (hts > 4060) hts = 4060;
                        lines = vlong - 10;
                        vts = vlong;
                    } else {
                        vts = lines + 10;
                    }
                }
                // The bounds may lengthen the mode's timing but not shorten it: 27 fps computes to
                // 1152 lines in the 1920x1080 mode and is raised to 1188.
                if (hts < h) hts = h;
                if (vts < g_vts) vts = g_vts;
            }
            // Written only on a change, and remembered only when the write succeeded, so a failed
            // write is tried again at the next call.
            if (vts != rate->frameLengthLast && write_pair(drv, i2c, 0x380E, vts) == MSP_ERROR_NONE)
                rate->frameLengthLast = vts;
            if (hts != rate->lineLengthLast && write_pair(drv, i2c, 0x380C, hts) == MSP_ERROR_NONE)
                rate->lineLengthLast = hts;
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "LPFR = %d \t PPLN = %d", (int)vts, (int)hts);
            VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Set Sensor exposure = %d \t exp_time_rows/16 = %d",
                                (int)s->exposure, (int)lines);
            const uint32_t low = rate->lowerBound >> 8;
            // The trace divides by low * hts, hence the test. Its value is used for nothing else.
            if (low && hts)
                VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "MAX exposure time = %d",
                                    (int)(uint64_t(vts) * (rate->clockRate / (low * hts)) * 1000000u / kClock));
        }
        // The register counts sixteenths of a line, so 321 lines are written as 5136 (0x001410).
        if (write(drv, i2c, 0x3500, 3, lines << 4) != MSP_ERROR_NONE) FAIL();
        // What the sensor integrates: whole lines of the mode's line time.
        s->exposure = uint32_t(uint64_t(lines) * d / 100u);
    }
    // Independent of the exposure flag, so a request may change the gain alone.
    if (s->flags & SENSOR_GAIN_VALID) {
        // Steps past the end of kGains use its last entry. The trace shows the step as requested,
        // not the limited one.
        const uint32_t step = s->gainStep < 41 ? s->gainStep : 40;
        VKMM_OSAL_TRACE_INF(VKMM_OSAL_TRACEGRP_CAMPIPE, "Set Sensor gain = %d \t gain tbl = %d", (int)s->gainStep,
                            (int)kGains[step]);
        if (write(drv, i2c, 0x350A, 2, kGains[step]) != MSP_ERROR_NONE) FAIL();
    }
    return MSP_ERROR_NONE;
}

// Commands 0 and 3 set and clear bits 6 and 7 of 0x3008, while 1 and 2 write 0x3212. An unknown
// command succeeds without register access.
uint32_t ov_stream_control(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t cmd) {
    uint32_t v = 0;
    switch (cmd) {
    case 0:
    case 3:
        if (NEW_SENSOR_DRV_ReadRegister(drv, i2c, SENSOR_DESC(0x3008, 1), &v, kRetries) != MSP_ERROR_NONE) FAIL();
        // Built on the value just read so that the other six bits survive: 0x02 becomes 0xC2 with
        // command 0, and command 3 turns it back into 0x02.
        if (write(drv, i2c, 0x3008, 1, cmd == 0 ? (v | 0xC0u) : (v & ~0xC0u)) != MSP_ERROR_NONE) FAIL();
        break;
    case 1:
        if (write(drv, i2c, 0x3212, 1, 0x00) != MSP_ERROR_NONE) FAIL();
        break;
    case 2:
        // The order of the two writes matters; if the first fails the second is not sent.
        if (write(drv, i2c, 0x3212, 1, 0x10) != MSP_ERROR_NONE) FAIL();
        if (write(drv, i2c, 0x3212, 1, 0xA0) != MSP_ERROR_NONE) FAIL();
        break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

uint32_t ov_nothing(NEW_SENSOR_DRV_OBJECT*, MSP_HANDLE, void*) { return MSP_ERROR_NONE; }

// No module data on this module.
constexpr uint32_t kNoModuleData = 1282;
// Answers its own code instead of success, since the caller's buffer is left unwritten.
uint32_t ov_read_eeprom(NEW_SENSOR_DRV_OBJECT*, MSP_HANDLE, uint32_t, uint8_t*) { return kNoModuleData; }

// Fills the record for drv->recordRequest without any bus access, and makes the row's timing
// current for ov_write_exposure_gain and ov_frame_duration. It has to run for the same request as
// the mode set, or those two compute with another mode's line time.
uint32_t ov_mode_record(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE, SENSOR_MODE_RECORD* rec) {
    if (!drv || !rec) FAIL();
    const int m = choose_mode(drv->recordRequest);
    sensor_tables::fill_record(rec, kModes[m]);
    if (kModes[m].lineDuration) {
        g_hts = kModes[m].lineLength;
        g_vts = kModes[m].frameLength;
        g_lineDuration = kModes[m].lineDuration;
    } else {
        // The 5 fps rows hold 0 here, so the computed value also has to replace the 0 that
        // fill_record took from the row.
        g_lineDuration = five_fps_line();
        rec->lineDuration = g_lineDuration;
    }
    return MSP_ERROR_NONE;
}

// The embedded data is not parsed; both fields get the marker so that a reader can tell there is
// no measurement.
uint32_t ov_decode(NEW_SENSOR_DRV_OBJECT*, SENSOR_EMBEDDED_ANSWER* ans, const uint8_t*, uint32_t) {
    if (!ans) FAIL();
    ans->exposure = ans->gainStep = SENSOR_NO_DATA_MARKER;
    return MSP_ERROR_NONE;
}

// Adds the duration, in microseconds, to the mode's frame as whole lines. In the 15 fps mode 10000
// us are 295 lines, so 1968 becomes 2263 (0x08D7). A failure on the high byte leaves the low byte
// unsent.
uint32_t ov_frame_duration(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t duration) {
    const uint32_t d = line_duration();
    const uint32_t vts = g_vts + (duration * 100u + d / 2) / d;
    if (write(drv, i2c, 0x380E, 1, vts >> 8) != MSP_ERROR_NONE) FAIL();
    if (write(drv, i2c, 0x380F, 1, vts & 0xFF) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

#define R SENSOR_RATE
const SENSOR_DESCRIPTION kDescription = {
    2592, 1944, {0, 0, 2592, 1944, 1, 1, 0, 0, 0, 0}, 1, 3, {}, {}, {},
    {{R(5), R(5), R(5), 0, 2592, 1944}, {R(15), R(15), R(5), 0, 2592, 1944}, {R(27), R(27), R(5), 0, 1920, 1080}},
    {{R(5), R(5), R(5), 0, 2592, 1944}, {R(12), R(12), R(5), 0, 2592, 1944}},
};
#undef R

// ---- the simple sensor --------------------------------------------------------------------------

uint32_t simple_init(NEW_SENSOR_DRV_OBJECT*, MSP_HANDLE, uint32_t) { return MSP_ERROR_NONE; }
// Like the other stubs here, reports success and touches neither the bus nor its arguments, so a
// camera without a known sensor still passes through the same calls.
uint32_t simple_mode(NEW_SENSOR_DRV_OBJECT*, MSP_HANDLE, const SENSOR_MODE_REQUEST*) { return MSP_ERROR_NONE; }
uint32_t simple_exposure(NEW_SENSOR_DRV_OBJECT*, MSP_HANDLE, SENSOR_EXPOSURE_SETTINGS*, uint32_t,
                         SENSOR_FRAME_RATE_BLOCK*) {
    return MSP_ERROR_NONE;
}
// Unlike ov_read_eeprom this answers success, with the buffer as the caller left it.
uint32_t simple_eeprom(NEW_SENSOR_DRV_OBJECT*, MSP_HANDLE, uint32_t, uint8_t*) { return MSP_ERROR_NONE; }
uint32_t simple_record(NEW_SENSOR_DRV_OBJECT*, MSP_HANDLE, SENSOR_MODE_RECORD*) { return MSP_ERROR_NONE; }
uint32_t simple_decode(NEW_SENSOR_DRV_OBJECT*, SENSOR_EMBEDDED_ANSWER*, const uint8_t*, uint32_t) {
    return MSP_ERROR_NONE;
}

// All zero, but it gives the static info below a valid description pointer.
const SENSOR_DESCRIPTION kEmptyDescription = {};

}  // namespace

extern "C" {

const SENSOR_STATIC_INFO OV5650_STATIC_INFO = {
    &kDescription, 7, 0, 1, {0, 0}, {301, 123, 42}, 0, {0, 0, 0}, 0, {0, 0, 0, 0, 0, 0xFF, 0, 0x3C, 0x29},
    30000, 2, 94, 0, 0, 2, 1, 0, 0, {0, 0, 0}, {0, 1, 0, 1}, 0,
};

// Initialised by position, so the order has to follow the members of SENSOR_DRV_OPS.
const SENSOR_DRV_OPS OV5650_DRV_OPS = {
    ov_init,        ov_set_mode,    ov_write_exposure_gain, ov_stream_control, ov_nothing, ov_nothing,
    ov_read_eeprom, ov_mode_record, ov_decode,              ov_frame_duration, &OV5650_STATIC_INFO,
};

const SENSOR_STATIC_INFO SIMPLE_SENSOR_STATIC_INFO = {&kEmptyDescription, 0, 0, 0, {0, 0}, {0, 0, 0}, 0, {0, 0, 0}, 0,
    {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0, 0}, 0};

// simple_init also stands in for stream control and frame duration, which share its signature.
const SENSOR_DRV_OPS SIMPLE_SENSOR_DRV_OPS = {
    simple_init,   simple_mode,   simple_exposure, simple_init, ov_nothing,  ov_nothing,
    simple_eeprom, simple_record, simple_decode,   simple_init, &SIMPLE_SENSOR_STATIC_INFO,
};


// Fills at most max entries but answers the full count of 41, so a caller can pass a null out
// first to learn the size it needs.
uint32_t OV5650_GainTenthsEv(int16_t* out, uint32_t max) {
    const uint32_t n = sizeof(kGains) / sizeof(kGains[0]);
    for (uint32_t i = 0; i < n && i < max && out; ++i) {
        double g = 1.0 + (kGains[i] & 15) / 16.0;
        for (uint32_t b = 4; b <= 6; ++b)
            if (kGains[i] & (1u << b)) g *= 2;
        // Rounded to the nearest tenth: 0x11 is a gain of 2.125 and gives 11, 0x7F is 15.5 and
        // gives 40.
        out[i] = int16_t(std::lround(10.0 * std::log2(g)));
    }
    return n;
}
}  // extern "C"
