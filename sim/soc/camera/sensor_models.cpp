// The sensor models (IMX060, OV5650) and the module EEPROM.
#include "camera_devices.h"

#include <algorithm>

#include "board/scheduler.h"

namespace sim {

// ---- shared ----------------------------------------------------------------------------------

bool CameraRegisterDevice::start(bool read) {
    // Without power the device refuses the start before the base class sees it, so the bus state
    // kept there is not touched.
    if (!powered()) return false;
    return I2cRegisterDevice::start(read);
}

// Detects a finished register write by the growth of the base class's write list: a byte that adds
// no entry is neither logged nor passed to written().
bool CameraRegisterDevice::write_byte(uint8_t b) {
    const size_t before = writes().size();
    const bool ok = I2cRegisterDevice::write_byte(b);
    if (writes().size() != before) {
        const auto w = writes().back();
        log_.push_back(w);
        // Called after the log entry is made, so a reset that clears log_ in written() also
        // removes its own write and the log begins with the next one.
        written(w.first, w.second);
    }
    return ok;
}

void HeldRegisters::hold(bool on) {
    // Only the change from held to released publishes values; repeating either state leaves
    // pending_ alone.
    if (hold_ && !on) {
        for (auto& [r, v] : pending_) live_[r] = v;
        pending_.clear();
    }
    hold_ = on;
}

uint8_t HeldRegisters::get(uint32_t reg) const {
    auto it = live_.find(reg);
    // A register never written, or written only under a hold still in force, reads 0 here.
    return it == live_.end() ? 0 : it->second;
}

// ---- IMX060 -----------------------------------------------------------------------------------

namespace {
// The registers whose values reach the array (held under group hold).
bool imx_timing_register(uint32_t r) {
    // Each register that output() reads through held_ must fall in this set, or it would stay 0
    // there.
    return r == 0x0101 || r == 0x0307 || (r >= 0x0202 && r <= 0x0215) || (r >= 0x0340 && r <= 0x0387);
}
}  // namespace

Imx060Model::Imx060Model(Scheduler* clock) : SensorModel(kAddress, 2, true), clock_(clock) {
    set_reg(0x0000, 0x00);
    set_reg(0x0001, 0x60);
}

uint8_t Imx060Model::read_byte() {
    // The address is taken first because the base read may move the pointer.
    const uint32_t r = pointer();
    const uint8_t v = I2cRegisterDevice::read_byte();
    // After a reset this register reads 1 for kResetReads reads and then 0, so progress depends on
    // polling and not on time; stuck_reset_ keeps it at 1 for good.
    if (r == 0x0103) {
        if (stuck_reset_) return 1;
        if (reset_reads_ == 0) return 0;
        --reset_reads_;
        return 1;
    }
    return v;
}

void Imx060Model::written(uint32_t reg, uint8_t value) {
    if (reg == 0x0103 && (value & 1)) {
        reset_reads_ = kResetReads;
        // Both live and pending values go, so sizes and timings in output() are 0 until they are
        // written again.
        held_ = HeldRegisters{};
        log_.clear();
        return;
    }
    if (reg == 0x0104) {
        held_.hold(value & 1);
        return;
    }
    if (imx_timing_register(reg)) held_.write(reg, value);
}

SensorOutput Imx060Model::output() const {
    SensorOutput o;
    // Read from the plain register, so a group hold does not delay starting or stopping the
    // stream.
    o.streaming = reg(0x0100) & 1;
    o.width = held_.get16(0x034C);
    o.height = held_.get16(0x034E);
    // A PLL value of 200 gives 21040000 / 4800 = 4383 ns, rounded down; 0 gives a zero line time,
    // and so zero frame and exposure times, instead of a division by zero.
    const uint32_t pll = held_.get(0x0307);
    // 4208 pixel clocks a line at 24 MHz x PLL / 5.
    o.line_ns = pll ? uint64_t(4208) * 5000 / (24 * uint64_t(pll)) : 0;
    o.frame_ns = o.line_ns * held_.get16(0x0340);
    o.exposure_lines = held_.get16(0x0202);
    o.exposure_ns = o.line_ns * o.exposure_lines;
    o.analog_gain = held_.get16(0x0204);
    o.digital_gain = held_.get16(0x020E);
    o.orientation = held_.get(0x0101);
    // The crop's corner on the 4032 x 3024 array; an odd increment of 3
    // reads every other pixel pair (binning 2).
    o.array_width = 4032;
    o.array_height = 3024;
    o.x = held_.get16(0x0344);
    o.y = held_.get16(0x0346);
    o.binning = held_.get(0x0383) == 3 ? 2 : 1;
    return o;
}

// Code 0 gives 1x, 128 gives 2x and 192 gives 4x; codes from 256 up stay at the 256x of code 255,
// as the divisor would reach zero or go negative.
double Imx060Model::analog_gain_of(uint32_t code) const { return code < 256 ? 256.0 / (256.0 - code) : 256.0; }

// Each value is split into a high and a low byte at separate offsets, the rest being 0x07 filler:
// 0x0C1C lines puts 0x0C at 0xB9 and 0x1C at 0xBB. Bits above 16 are dropped.
std::vector<uint8_t> Imx060Model::embedded_for(uint32_t lines, uint32_t code, uint32_t digital) const {
    std::vector<uint8_t> line(kEmbeddedLength, 0x07);
    line[0] = 0x0A;
    line[0xB9] = uint8_t(lines >> 8);
    line[0xBB] = uint8_t(lines);
    line[0xBE] = uint8_t(code >> 8);
    line[0xC0] = uint8_t(code);
    line[0xC5] = uint8_t(digital >> 8);
    line[0xC8] = uint8_t(digital);
    return line;
}

std::vector<uint8_t> Imx060Model::embedded_line(bool format8) const {
    // Taken from the live values, so an exposure still under group hold does not show in the line.
    const uint32_t lines = held_.get16(0x0202);
    if (format8) {
        std::vector<uint8_t> line(kEmbeddedLength, 0x07);
        line[0] = 8;
        line[0x94] = uint8_t(lines >> 8);
        line[0x96] = uint8_t(lines);
        return line;
    }
    return embedded_for(lines, held_.get16(0x0204), held_.get16(0x020E));
}

// ---- the module EEPROM ----------------------------------------------------------------------

ModuleEepromModel::ModuleEepromModel(const std::string& name) : CameraRegisterDevice(kAddress, 2, true) {
    const std::vector<uint8_t>* img = eeprom_image(name);
    // With no image under this name, loaded_ is not set and no register is filled.
    if (!img) return;
    // Keeps the image at its full length, though only its first 512 bytes become registers.
    image_ = *img;
    loaded_ = true;
    // Bytes past a short image read 0xFF, as erased cells do.
    for (uint32_t i = 0; i < 512; ++i) set_reg(i, i < image_.size() ? image_[i] : 0xFF);
}

// ---- OV5650 ---------------------------------------------------------------------------------

namespace {
bool ov_timing_register(uint32_t r) { return (r >= 0x3500 && r <= 0x350B) || (r >= 0x3800 && r <= 0x380F); }
}  // namespace

Ov5650Model::Ov5650Model() : SensorModel(kAddress, 2, true) {
    set_reg(0x300A, 0x56);
    set_reg(0x300B, 0x51);
    // Bits 7:6 are 01, so output() reports no streaming until the firmware clears them.
    set_reg(0x3008, 0x42);
}

void Ov5650Model::written(uint32_t reg, uint8_t value) {
    // Bit 7 must be set with bit 6 clear: 0x82 resets and leaves 0x02, while 0xC2 does not reset.
    if (reg == 0x3008 && (value & 0xC0) == 0x80) {
        // Software reset: the bit clears itself; the log starts again.
        set_reg(0x3008, value & 0x7F);
        held_ = HeldRegisters{};
        log_.clear();
        return;
    }
    // A zero high nibble opens the group and bit 5 releases it: 0x00 holds, 0x10 changes nothing,
    // 0xA0 publishes the pending values.
    if (reg == 0x3212) {
        if ((value & 0xF0) == 0) held_.hold(true);
        else if (value & 0x20) held_.hold(false);
        return;
    }
    if (ov_timing_register(reg)) held_.write(reg, value);
}

// Counts in units of 10 ns, which output() multiplies out. The order of the tests matters, as the
// first match wins. In the 5 fps case 2000 lines give 10000 units, or 100 us a line and 200 ms a
// frame.
uint32_t Ov5650Model::line_duration() const {
    const uint32_t vts = held_.get16(0x380E);
    if (reg(0x3010) == 0x20) return vts ? 20000000 / vts : 0;   // the 5 fps modes: 200 ms a frame
    if (reg(0x3011) == 0x10) return 4234;                        // 12 fps full size
    if (reg(0x3011) == 0x09) return 3117;                        // 27 fps 1920 x 1080
    if (held_.get16(0x3808) == 1300) return 2308;                // 30 fps 1300 x 976
    return 3387;                                                 // 15 fps full size
}

SensorOutput Ov5650Model::output() const {
    SensorOutput o;
    o.streaming = (reg(0x3008) & 0xC0) == 0;
    o.width = held_.get16(0x3808);
    o.height = held_.get16(0x380A);
    o.line_ns = uint64_t(line_duration()) * 10;
    o.frame_ns = o.line_ns * held_.get16(0x380E);
    // The three registers hold the exposure in sixteenths of a line, and the shift drops the
    // fraction: 0x00, 0x3D, 0x80 make 0x3D80, which is 984 lines.
    o.exposure_lines = ((uint32_t(held_.get(0x3500)) << 16) | held_.get16(0x3501)) >> 4;
    o.exposure_ns = o.line_ns * o.exposure_lines;
    o.analog_gain = held_.get16(0x350A);
    o.orientation = 0;
    o.array_width = 2592;
    o.array_height = 1944;
    o.binning = o.width && o.width <= 1296 ? 2 : 1;
    return o;
}

// The low four bits add sixteenths and bits 4 to 6 each double the result; higher bits are
// ignored. Code 0x35 is (1 + 5/16) x 2 x 2 = 5.25.
double Ov5650Model::analog_gain_of(uint32_t code) const {
    double g = 1.0 + (code & 15) / 16.0;
    for (uint32_t b = 4; b <= 6; ++b)
        if (code & (1u << b)) g *= 2;
    return g;
}

}  // namespace sim
