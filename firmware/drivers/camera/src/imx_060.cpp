// The IMX060 module: its register lists, mode records, gain table, module
// EEPROM and embedded data.
#define VKMM_OSAL_TRACE_FILE "src/imx_060"
#include <cmath>

#include "camera_drv.h"
#include "sensor_tables.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

constexpr uint32_t kRetries = 50;
constexpr uint32_t kLineDuration = 3349;   // 10 ns units, every mode
constexpr uint32_t kResetReads = 200;

// Module state.
uint32_t g_frameLength;

// Sent after each software reset. The last write puts 1 into 0x0100, as command 3 of
// imx_stream_control does, so the mode list that imx_set_mode sends next arrives with that
// register already on.
const SENSOR_REG_ENTRY kInitial[] = {
    SENSOR_W(0x0307, 0x1B), SENSOR_W(0x302B, 0x4B), SENSOR_W(0x30E5, 0x04), SENSOR_W(0x3300, 0x00),
    SENSOR_W(0x0101, 0x03), SENSOR_W(0x300A, 0x80), SENSOR_W(0x3014, 0x08), SENSOR_W(0x3015, 0x37),
    SENSOR_W(0x3017, 0x60), SENSOR_W(0x301C, 0x01), SENSOR_W(0x3031, 0x28), SENSOR_W(0x3040, 0x00),
    SENSOR_W(0x3041, 0x60), SENSOR_W(0x3051, 0x24), SENSOR_W(0x3053, 0x34), SENSOR_W(0x3055, 0x3B),
    SENSOR_W(0x3057, 0xC0), SENSOR_W(0x3060, 0x30), SENSOR_W(0x3065, 0x00), SENSOR_W(0x30AA, 0x88),
    SENSOR_W(0x30AB, 0x1C), SENSOR_W(0x30B0, 0x32), SENSOR_W(0x30B2, 0x83), SENSOR_W(0x30D3, 0x04),
    SENSOR_W(0x30D8, 0xC0), SENSOR_W(0x30E5, 0x04), SENSOR_W(0x3106, 0x50), SENSOR_W(0x3108, 0xA5),
    SENSOR_W(0x310A, 0xA9), SENSOR_W(0x310C, 0x0C), SENSOR_W(0x310E, 0x55), SENSOR_W(0x3126, 0xCC),
    SENSOR_W(0x312E, 0x83), SENSOR_W(0x313C, 0xC7), SENSOR_W(0x313E, 0x07), SENSOR_W(0x3140, 0x32),
    SENSOR_W(0x3142, 0x35), SENSOR_W(0x3144, 0x35), SENSOR_W(0x3148, 0x73), SENSOR_W(0x314A, 0x80),
    SENSOR_W(0x3166, 0xBE), SENSOR_W(0x3168, 0xBD), SENSOR_W(0x316F, 0x82), SENSOR_W(0x3171, 0xBC),
    SENSOR_W(0x3173, 0x82), SENSOR_W(0x3175, 0xBC), SENSOR_W(0x3177, 0x0C), SENSOR_W(0x3179, 0x2C),
    SENSOR_W(0x317B, 0x83), SENSOR_W(0x317D, 0xAF), SENSOR_W(0x317F, 0x83), SENSOR_W(0x3181, 0xAF),
    SENSOR_W(0x3184, 0x06), SENSOR_W(0x3185, 0xBA), SENSOR_W(0x3187, 0xBE), SENSOR_W(0x31A4, 0xD8),
    SENSOR_W(0x31A6, 0x17), SENSOR_W(0x31AC, 0xCF), SENSOR_W(0x31AE, 0xF1), SENSOR_W(0x31B4, 0xD8),
    SENSOR_W(0x31B6, 0x17), SENSOR_W(0x3254, 0x09), SENSOR_W(0x3256, 0xC5), SENSOR_W(0x3258, 0x84),
    SENSOR_W(0x325A, 0x6C), SENSOR_W(0x3260, 0x0B), SENSOR_W(0x3262, 0x09), SENSOR_W(0x3304, 0x05),
    SENSOR_W(0x3305, 0x04), SENSOR_W(0x3306, 0x15), SENSOR_W(0x3307, 0x03), SENSOR_W(0x3308, 0x13),
    SENSOR_W(0x3309, 0x05), SENSOR_W(0x330A, 0x0B), SENSOR_W(0x330B, 0x04), SENSOR_W(0x330C, 0x0B),
    SENSOR_W(0x330D, 0x06), SENSOR_W(0x0100, 0x01), SENSOR_END,
};
// Stops the build when an entry is added or lost; change the number together with the list.
static_assert(sizeof(kInitial) / sizeof(kInitial[0]) == 79, "78 writes and the end");

// Mode 1; mode 6 is the same list without its first entry.
const SENSOR_REG_ENTRY kMode1[] = {
    SENSOR_W(0x0307, 0x1E), SENSOR_W(0x0340, 0x04), SENSOR_W(0x0341, 0x59), SENSOR_W(0x0344, 0x00),
    SENSOR_W(0x0345, 0x4F), SENSOR_W(0x0346, 0x01), SENSOR_W(0x0347, 0x9F), SENSOR_W(0x0348, 0x0F),
    SENSOR_W(0x0349, 0x6F), SENSOR_W(0x034A, 0x0A), SENSOR_W(0x034B, 0x2F), SENSOR_W(0x034C, 0x07),
    SENSOR_W(0x034D, 0x90), SENSOR_W(0x034E, 0x04), SENSOR_W(0x034F, 0x48), SENSOR_W(0x0381, 0x01),
    SENSOR_W(0x0383, 0x03), SENSOR_W(0x0385, 0x01), SENSOR_W(0x0387, 0x03), SENSOR_W(0x3016, 0x46),
    SENSOR_W(0x30E8, 0x86), SENSOR_W(0x3301, 0x01), SENSOR_END,
};
// Registers 0x0340 and 0x0341 hold the frame length, here 0x0C02 or 3074 lines. 0x034C to 0x034F
// hold the output size, 0x0FC0 by 0x0BD0, which is 4032 by 3024. Both must agree with row 2 of
// kModes.
const SENSOR_REG_ENTRY kMode2[] = {
    SENSOR_W(0x0307, 0x1B), SENSOR_W(0x0340, 0x0C), SENSOR_W(0x0341, 0x02),
    SENSOR_W(0x034C, 0x0F), SENSOR_W(0x034D, 0xC0), SENSOR_W(0x034E, 0x0B), SENSOR_W(0x034F, 0xD0),
    SENSOR_W(0x0381, 0x01), SENSOR_W(0x0383, 0x01), SENSOR_W(0x0385, 0x01), SENSOR_W(0x0387, 0x01),
    SENSOR_W(0x3016, 0x06), SENSOR_W(0x30E8, 0x06), SENSOR_W(0x3301, 0x00), SENSOR_END,
};
// Full size like mode 2, but with a frame length of 0x1740, or 5952 lines. That figure also
// appears in row 3 of kModes and in imx_write_exposure_gain for kind 8.
const SENSOR_REG_ENTRY kMode3[] = {
    SENSOR_W(0x0340, 0x17), SENSOR_W(0x0341, 0x40),
    SENSOR_W(0x034C, 0x0F), SENSOR_W(0x034D, 0xC0), SENSOR_W(0x034E, 0x0B), SENSOR_W(0x034F, 0xD0),
    SENSOR_W(0x0381, 0x01), SENSOR_W(0x0383, 0x01), SENSOR_W(0x0385, 0x01), SENSOR_W(0x0387, 0x01),
    SENSOR_W(0x3016, 0x06), SENSOR_W(0x30E8, 0x06), SENSOR_W(0x3301, 0x00), SENSOR_END,
};
// Output of 2016 by 1512 with a frame length of 0x170C, or 5900 lines, the figure
// imx_write_exposure_gain uses for kind 3.
const SENSOR_REG_ENTRY kMode4[] = {
    SENSOR_W(0x0340, 0x17), SENSOR_W(0x0341, 0x0C),
    SENSOR_W(0x034C, 0x07), SENSOR_W(0x034D, 0xE0), SENSOR_W(0x034E, 0x05), SENSOR_W(0x034F, 0xE8),
    SENSOR_W(0x0381, 0x01), SENSOR_W(0x0383, 0x03), SENSOR_W(0x0385, 0x01), SENSOR_W(0x0387, 0x03),
    SENSOR_W(0x3016, 0x06), SENSOR_W(0x30E8, 0x86), SENSOR_W(0x3301, 0x01), SENSOR_END,
};
// Differs from mode 4 only in the frame length, 0x07C6 or 1990 lines, which gives the higher rate.
const SENSOR_REG_ENTRY kMode5[] = {
    SENSOR_W(0x0340, 0x07), SENSOR_W(0x0341, 0xC6),
    SENSOR_W(0x034C, 0x07), SENSOR_W(0x034D, 0xE0), SENSOR_W(0x034E, 0x05), SENSOR_W(0x034F, 0xE8),
    SENSOR_W(0x0381, 0x01), SENSOR_W(0x0383, 0x03), SENSOR_W(0x0385, 0x01), SENSOR_W(0x0387, 0x03),
    SENSOR_W(0x3016, 0x06), SENSOR_W(0x30E8, 0x86), SENSOR_W(0x3301, 0x01), SENSOR_END,
};
// Frame length 0x0404, or 1028 lines, and an output of 0x07E0 by 0x03F0, which is 2016 by 1008.
const SENSOR_REG_ENTRY kMode7[] = {
    SENSOR_W(0x0340, 0x04), SENSOR_W(0x0341, 0x04),
    SENSOR_W(0x034C, 0x07), SENSOR_W(0x034D, 0xE0), SENSOR_W(0x034E, 0x03), SENSOR_W(0x034F, 0xF0),
    SENSOR_W(0x0381, 0x01), SENSOR_W(0x0383, 0x03), SENSOR_W(0x0385, 0x03), SENSOR_W(0x0387, 0x03),
    SENSOR_W(0x3016, 0x46), SENSOR_W(0x30E8, 0x86), SENSOR_W(0x3301, 0x01), SENSOR_END,
};

// Indexed by choose_mode, which returns 1 to 7, so the null entry is not reached. Skipping the
// first entry for mode 6 leaves 0x0307 at the 0x1B of kInitial instead of 0x1E. That is 27 against
// 30, the same ratio as the clock rates 129600000 and 144000000 in kModes.
const SENSOR_REG_ENTRY* const kModeLists[8] = {nullptr, kMode1, kMode2, kMode3, kMode4, kMode5, kMode1 + 1, kMode7};

using sensor_tables::ModeRow;
#define IMX_FULL {0, 0, 4032, 3024, 1, 1, 0, 0, 0, 0}
#define IMX_BIN2 {0, 0, 4032, 3024, 2, 2, 0, 0, 0, 0}
// Matches the window kMode1 writes: it starts at column 79 (0x004F) and row 415 (0x019F) and ends
// at 3951 (0x0F6F) and 2607 (0x0A2F). Halved both ways, 3872 by 2192 gives the output of 1936 by
// 1096.
#define IMX_CROP {79, 415, 3872, 2192, 2, 2, 415, 417, 79, 81}
// Rows run parallel to kModeLists, and row 0 is unused. Each row repeats what its register list
// sets, such as the frame length 1113 for the 0x0459 of mode 1, so a change to one needs the same
// change in the other.
const ModeRow kModes[8] = {
    {},
    {1936, 1096, IMX_CROP, SENSOR_RATE(30), 144000000, 1, 309, kLineDuration, 256, 1113, 4208, 36138},
    {4032, 3024, IMX_FULL, 0x9B7, 129600000, 2, 309, kLineDuration, 256, 3074, 4208, 99810},
    {4032, 3024, IMX_FULL, SENSOR_RATE(5), 129600000, 2, 309, kLineDuration, 256, 5952, 4208, 193256},
    {2016, 1512, IMX_BIN2, SENSOR_RATE(5), 129600000, 1, 309, kLineDuration, 256, 5900, 4208, 191567},
    {2016, 1512, IMX_BIN2, SENSOR_RATE(15), 129600000, 1, 309, kLineDuration, 256, 1990, 4208, 64613},
    {1936, 1096, IMX_CROP, SENSOR_RATE(27), 129600000, 1, 309, kLineDuration, 512, 1113, 4208, 36138},
    {2016, 1008, {0, 0, 4032, 3024, 2, 3, 0, 0, 0, 0}, SENSOR_RATE(30), 129600000, 1, 309, kLineDuration, 512, 1028,
     4208, 33378},
};

// The total gain is 256 / (256 - code) times digital / 256, so a digital value of 256 means a
// factor of one.
struct Gain {
    uint16_t code, digital;
};
// The index is the gain step, and each step adds about a tenth of an EV. Step 10 has code 128, a
// gain of 2. Step 30 reaches 8 with code 224; step 31 doubles the digital part and drops the code
// to 196, giving about 8.5. Steps must stay in rising order, with equal digital values side by
// side, for imx_decode to find them.
const Gain kGains[58] = {
    {0, 256},    {17, 256},   {33, 256},   {48, 256},   {61, 256},   {74, 256},   {87, 256},   {98, 256},
    {108, 256},  {118, 256},  {128, 256},  {136, 256},  {144, 256},  {152, 256},  {158, 256},  {165, 256},
    {171, 256},  {177, 256},  {182, 256},  {187, 256},  {192, 256},  {196, 256},  {200, 256},  {204, 256},
    {207, 256},  {210, 256},  {213, 256},  {216, 256},  {219, 256},  {221, 256},  {224, 256},  {196, 512},
    {200, 512},  {204, 512},  {207, 512},  {210, 512},  {213, 512},  {216, 512},  {219, 512},  {221, 512},
    {224, 512},  {211, 768},  {214, 768},  {217, 768},  {219, 768},  {222, 768},  {213, 1024}, {216, 1024},
    {219, 1024}, {221, 1024}, {224, 1024}, {218, 1280}, {221, 1280}, {223, 1280}, {219, 1536}, {222, 1536},
    {219, 1792}, {221, 1792},
};

// The result indexes both kModeLists and kModes. The rate matters only for kinds not listed: a
// rate of 20 is above 15 but not above 27 and so gives mode 6.
int choose_mode(uint32_t kind, uint16_t rate) {
    switch (kind) {
    case 1: return 1;
    case 5: case 6: return 2;
    case 7: case 8: return 3;
    case 2: case 3: return 4;
    default: return rate <= SENSOR_RATE(15) ? 5 : rate <= SENSOR_RATE(27) ? 6 : 7;
    }
}

// The exposure in microseconds that `lines` integration lines give: the
// line is the mode's line length in pixel clocks at its clock rate (the
// sensor's own line time), rounded to the microsecond; the line duration L
// when no mode record is cached yet.
uint32_t lines_to_us(const NEW_SENSOR_DRV_OBJECT* drv, uint32_t lines) {
    // At a clock rate of 129600000 and a line length of 4208, 1000 lines give 32469 microseconds;
    // the fallback below gives 33490. The product needs 64 bits, since 1000 lines already exceed
    // 32.
    if (drv && drv->mode.clockRate && drv->mode.lineLength)
        return uint32_t((uint64_t(lines) * drv->mode.lineLength * 1000000u + drv->mode.clockRate / 2) /
                        drv->mode.clockRate);
    return lines * kLineDuration / 100u;
}

uint32_t write(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t bytes, uint32_t value) {
    return NEW_SENSOR_DRV_WriteRegister(drv, i2c, SENSOR_DESC(reg, bytes), value, kRetries);
}

// Register 0x0100 is set to 0 before the reset is asked for through 0x0103. That register reading
// 0 again marks the end of the reset; a failed read or 200 reads without a 0 is an error.
uint32_t software_reset(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c) {
    if (write(drv, i2c, 0x0100, 1, 0) != MSP_ERROR_NONE) FAIL();
    if (write(drv, i2c, 0x0103, 1, 1) != MSP_ERROR_NONE) FAIL();
    for (uint32_t n = 0; n < kResetReads; ++n) {
        uint32_t v = 1;
        if (NEW_SENSOR_DRV_ReadRegister(drv, i2c, SENSOR_DESC(0x0103, 1), &v, 200) != MSP_ERROR_NONE) FAIL();
        if (v == 0) return MSP_ERROR_NONE;
    }
    FAIL();
}

// Disabling sends nothing to the sensor and succeeds.
uint32_t imx_init(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t enable) {
    if (!enable) return MSP_ERROR_NONE;
    if (software_reset(drv, i2c) != MSP_ERROR_NONE) FAIL();
    if (NEW_SENSOR_DRV_RunRegisterList(drv, i2c, kInitial) != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t imx_set_mode(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, const SENSOR_MODE_REQUEST* req) {
    if (!req) FAIL();
    // Each mode change starts again from a reset, because the lists do not undo one another: mode
    // 1 writes the window registers 0x0344 to 0x034B, and the lists of modes 2 to 5 and 7 leave
    // them alone.
    if (imx_init(drv, i2c, 1) != MSP_ERROR_NONE) FAIL();
    if (NEW_SENSOR_DRV_RunRegisterList(drv, i2c, kModeLists[choose_mode(req->modeKind, req->rate)]) != MSP_ERROR_NONE)
        FAIL();
    return MSP_ERROR_NONE;
}

// The settings work in both directions: the exposure asked for is replaced by the one the written
// line count gives. Exposure and gain are each skipped unless their flag is set.
uint32_t imx_write_exposure_gain(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, SENSOR_EXPOSURE_SETTINGS* s,
                                 uint32_t kind, SENSOR_FRAME_RATE_BLOCK* rate) {
    if (!s || !rate) FAIL();
    uint32_t st = MSP_ERROR_NONE;
    // Microseconds to lines, rounded to the nearest: 10000 becomes (1000000 + 1674) / 3349, which
    // is 299 lines.
    uint32_t lines = s->exposure > 429496000u ? 65532u : (s->exposure * 100u + kLineDuration / 2) / kLineDuration;
    // At this cap the frame length lines + 3 is 65535, the most a two-byte register can hold.
    if (lines > 65532u) lines = 65532u;
    if (s->flags & SENSOR_EXP_VALID) {
        if (kind == 3 || kind == 8) {
            // The starting lengths are those of the modes choose_mode picks for these kinds, mode
            // 4 for kind 3 and mode 3 for kind 8. The exposure must end at least 3 lines before
            // the frame does: 5898 lines at kind 3 stretch the frame to 5901.
            uint32_t f = kind == 3 ? 5900u : 5952u;
            if (lines > f - 3) f = lines + 3;
            if (write(drv, i2c, 0x0340, 2, f) != MSP_ERROR_NONE) FAIL();
        } else if ((kind == 0 || kind == 1) && rate->clockRate && rate->upperBound) {
            uint32_t f;
            // With the rate pinned to a single value, the frame keeps the length imx_mode_record
            // stored, so that call has to come first; a longer exposure does not stretch the frame
            // here.
            if (rate->lowerBound == rate->upperBound && rate->upperBound == rate->rateLimit) {
                f = g_frameLength;
            } else {
                // The division comes before the multiplication, so f0 is a multiple of 100. For a
                // clock of 144000000 and an upper bound of 30 << 8, f0 is 11 * 100 = 1100. Up to
                // 1119 lines then give a frame of 1122, while 1500 lines give 1503. The stored
                // mode length is the lower limit.
                const uint32_t f0 = (rate->clockRate / ((rate->upperBound >> 8) * 420800u)) * 100u;
                f = f0 + 19 < lines ? lines + 3 : f0 + 22;
                if (f < g_frameLength) f = g_frameLength;
            }
            // An unchanged length is not sent again. The remembered value is updated only after
            // the write succeeded, so a failed write is tried again on the next call.
            if (f != rate->frameLengthLast) {
                if (write(drv, i2c, 0x0340, 2, f) != MSP_ERROR_NONE) FAIL();
                rate->frameLengthLast = f;
            }
        }
        // Follows the frame length, so that when the frame is stretched for a long exposure, the
        // room is there before the new line count arrives.
        st = write(drv, i2c, 0x0202, 2, lines);
        if (st != MSP_ERROR_NONE) FAIL();
        // What the sensor integrates: whole lines of its line time.
        s->exposure = lines_to_us(drv, lines);
    }
    if (s->flags & SENSOR_GAIN_VALID) {
        // A step past the table uses the last entry, the highest gain.
        const Gain& g = kGains[s->gainStep < 58 ? s->gainStep : 57];
        if (write(drv, i2c, 0x0204, 2, g.code) != MSP_ERROR_NONE) FAIL();
        // The same digital gain goes to four registers: 0x020E, 0x0210, 0x0212 and 0x0214.
        for (uint32_t reg = 0x020E; reg <= 0x0214; reg += 2) st = write(drv, i2c, reg, 2, g.digital);
        if (st != MSP_ERROR_NONE) FAIL();
    }
    return st;
}

// Commands 0 and 3 turn register 0x0100 off and on, while 1 and 2 do the reverse order with
// 0x0104, first on and then off. An unknown command sends nothing and succeeds.
uint32_t imx_stream_control(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t cmd) {
    uint32_t st = MSP_ERROR_NONE;
    switch (cmd) {
    case 0: st = write(drv, i2c, 0x0100, 1, 0); break;
    case 1: st = write(drv, i2c, 0x0104, 1, 1); break;
    case 2: st = write(drv, i2c, 0x0104, 1, 0); break;
    case 3: st = write(drv, i2c, 0x0100, 1, 1); break;
    default: break;
    }
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

uint32_t imx_nothing(NEW_SENSOR_DRV_OBJECT*, MSP_HANDLE, void*) { return MSP_ERROR_NONE; }
uint32_t imx_frame_duration(NEW_SENSOR_DRV_OBJECT*, MSP_HANDLE, uint32_t) { return MSP_ERROR_NONE; }

uint32_t imx_read_eeprom(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t size, uint8_t* buffer) {
    // Two bytes are the checksum, so 3 is the least that leaves any data. The upper limit is what
    // the descriptor's 16-bit length can carry.
    if (!buffer || size < 3 || size > 0xFFFF) FAIL();
    uint32_t st = NEW_SENSOR_DRV_ReadBlock(drv, i2c, SENSOR_DESC(0, size), buffer, 100);
    if (st != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Sensor driver eeprom I2C read error");
        st = MSP_ERROR_FAIL;
    }
    uint16_t sum = 0;
    // The sum of all bytes but the last two, modulo 65536, must equal those two, high byte first.
    // Data 0x80, 0x90 adds up to 0x0110, so the block must end in 0x01, 0x10.
    for (uint32_t i = 0; i + 2 < size; ++i) sum = uint16_t(sum + buffer[i]);
    const uint16_t stored = uint16_t((buffer[size - 2] << 8) | buffer[size - 1]);
    if (sum != stored) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Sensor driver eeprom checksum error");
        st |= 2u;
    }
    return st;
}

// The mode comes from the request stored in the driver, not from an argument, so
// drv->recordRequest must be filled in beforehand.
uint32_t imx_mode_record(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE, SENSOR_MODE_RECORD* rec) {
    if (!drv || !rec) FAIL();
    const int m = choose_mode(drv->recordRequest.modeKind, drv->recordRequest.rate);
    sensor_tables::fill_record(rec, kModes[m]);
    // The full-size modes 2 and 3 leave the stored length alone, so the exposure code for kinds 0
    // and 1 still finds the length of the last other mode after a full-size record was asked for.
    if (m != 2 && m != 3) g_frameLength = kModes[m].frameLength;
    return MSP_ERROR_NONE;
}

// Embedded-data bytes the decoding reads reach up to 0xC8.
constexpr uint32_t kEmbeddedMinLength = 0xC9;

uint32_t imx_decode(NEW_SENSOR_DRV_OBJECT* drv, SENSOR_EMBEDDED_ANSWER* ans, const uint8_t* b, uint32_t length) {
    if (!ans) FAIL();
    // Missing or short data is no error: both answers get the marker and the call succeeds, so
    // callers must test for the marker. The length check covers the highest index read below,
    // 0xC8.
    if (!b || length < kEmbeddedMinLength) {
        ans->exposure = ans->gainStep = SENSOR_NO_DATA_MARKER;
        return MSP_ERROR_NONE;
    }
    // In this layout only the exposure is decoded and gainStep keeps what the caller had in it.
    // Bytes 4 and 0 at 0x94 and 0x96 mean 1024 lines.
    if (b[0] == 8) {
        ans->exposure = lines_to_us(drv, uint32_t(b[0x94]) * 256u + b[0x96]);
        return MSP_ERROR_NONE;
    }
    ans->exposure = lines_to_us(drv, uint32_t(b[0xB9]) * 256u + b[0xBB]);
    const uint32_t digital = uint32_t(b[0xC5]) * 256u + b[0xC8];
    const uint32_t code = uint32_t(b[0xBE]) * 256u + b[0xC0];
    // 58, one past the last step, is the answer when the gain pair is not found.
    uint32_t step = 58;
    uint32_t first = 58;
    // Codes repeat in the table, so the search first goes to the start of the digital value's
    // group. For digital 512 and code 204 it starts at step 31 and finds step 33; a search by code
    // alone would stop at step 23.
    for (uint32_t i = 0; i < 58; ++i)
        if (kGains[i].digital == digital) {
            first = i;
            break;
        }
    for (uint32_t i = first; i < 58; ++i)
        if (kGains[i].code == code) {
            step = i;
            break;
        }
    ans->gainStep = step;
    return MSP_ERROR_NONE;
}

#define R SENSOR_RATE
// The rates and sizes advertised here correspond to the rows of kModes: the first list to modes 4,
// 5, 6, 7 and 1, the second to modes 3 and 2. Keep them in step when a mode changes.
const SENSOR_DESCRIPTION kDescription = {
    4032, 3024, {0, 0, 4032, 3024, 1, 1, 0, 0, 0, 0}, 1, 3, {}, {}, {},
    {{R(5), R(5), R(1), 0, 2016, 1512}, {R(15), R(15), R(1), 0, 2016, 1512}, {R(27), R(27), R(1), 0, 1936, 1096},
     {R(30), R(30), R(1), 0, 2016, 1008}, {R(30), R(30), R(1), 0, 1936, 1096}},
    {{R(5), R(5), R(1), 0, 4032, 3024}, {R(10), R(10), R(1), 0, 4032, 3024}},
};
#undef R

}  // namespace

extern "C" {

const SENSOR_STATIC_INFO IMX060_STATIC_INFO = {
    &kDescription, 7, 0, 0, {0, 0}, {300, 121, 43}, 0, {0, 0, 0}, 0, {1, 0, 0, 0, 0, 0xFF, 0, 0x3C, 0x3A},
    33000, 2, 94, 0, 0, 1, 0, 512, 1, {0, 0, 0}, {0, 0, 1, 0}, 0,
};

// The entries are positional, so their order must follow the fields of SENSOR_DRV_OPS. Operations
// this sensor does not need point to routines that just succeed.
const SENSOR_DRV_OPS IMX060_DRV_OPS = {
    imx_init,        imx_set_mode, imx_write_exposure_gain, imx_stream_control, imx_nothing, imx_nothing,
    imx_read_eeprom, imx_mode_record, imx_decode,           imx_frame_duration, &IMX060_STATIC_INFO,
};


// Returns the full number of steps whatever max is, so a call with a null out tells how much room
// is needed. At most max values are written.
uint32_t IMX060_GainTenthsEv(int16_t* out, uint32_t max) {
    const uint32_t n = sizeof(kGains) / sizeof(kGains[0]);
    for (uint32_t i = 0; i < n && i < max && out; ++i) {
        // Codes end at 224, so the divisor stays at 32 or more. Step 10 with code 128 gives a gain
        // of 2 and the value 10; the last step gives 51.2 and 57.
        const double g = 256.0 / (256.0 - kGains[i].code) * kGains[i].digital / 256.0;
        out[i] = int16_t(std::lround(10.0 * std::log2(g)));
    }
    return n;
}
}  // extern "C"
