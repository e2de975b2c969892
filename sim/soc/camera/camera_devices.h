// Models of the camera modules' devices on the imaging I2C buses, the
// strobe timing block and the CSI-2 receivers' register part, and the
// board's placement of modules per socket. The model reference is
// README.md beside this header.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "soc/i2c.h"
#include "soc/imaging.h"
#include "soc/peripherals.h"

namespace sim {

class Bus;
class Scheduler;

// What a sensor hands the CSI-2 receiver's frame generator: the timing its
// registers select, the output geometry, the exposure and gain released to
// the array and the orientation. Cell order is R, Gr, Gb, B in every mode.
struct SensorOutput {
    bool streaming = false;
    uint32_t width = 0, height = 0;
    uint64_t line_ns = 0;       // one line
    uint64_t frame_ns = 0;      // frame length x line time
    uint64_t exposure_ns = 0;   // integration lines x line time
    uint32_t exposure_lines = 0;
    uint32_t analog_gain = 0;   // the sensor's own gain code
    uint32_t digital_gain = 256;  // 256 = x1
    uint8_t orientation = 0;
};

// A powered condition: the device answers only while it holds.
using PowerCheck = std::function<bool()>;

// A register-file device whose writes take effect through a hook, with a
// log of the writes since its last software reset and a power condition.
class CameraRegisterDevice : public I2cRegisterDevice {
public:
    CameraRegisterDevice(uint16_t addr, unsigned sub_bytes, bool msb_first)
        : I2cRegisterDevice(addr, sub_bytes, msb_first) {}
    bool start(bool read) override;
    bool write_byte(uint8_t b) override;
    void set_power_check(PowerCheck fn) { powered_ = std::move(fn); }
    bool powered() const { return !powered_ || powered_(); }
    // Writes since the last software reset (or since the device was made).
    const std::vector<std::pair<uint32_t, uint8_t>>& log() const { return log_; }
    void clear_log() { log_.clear(); }

protected:
    virtual void written(uint32_t reg, uint8_t value) { (void)reg, (void)value; }
    std::vector<std::pair<uint32_t, uint8_t>> log_;

private:
    PowerCheck powered_;
};

// Registers whose writes are held while a group hold is on and released
// together when it ends.
class HeldRegisters {
public:
    void write(uint32_t reg, uint8_t v) { (hold_ ? pending_ : live_)[reg] = v; }
    void hold(bool on);
    uint8_t get(uint32_t reg) const;
    uint32_t get16(uint32_t reg) const { return (uint32_t(get(reg)) << 8) | get(reg + 1); }
    bool holding() const { return hold_; }

private:
    bool hold_ = false;
    std::map<uint32_t, uint8_t> live_, pending_;
};

class SensorModel : public CameraRegisterDevice {
public:
    using CameraRegisterDevice::CameraRegisterDevice;
    virtual SensorOutput output() const = 0;
};

// IMX060 at 0x10, 16-bit register addresses.
class Imx060Model : public SensorModel {
public:
    static constexpr uint16_t kAddress = 0x10;
    static constexpr unsigned kResetReads = 3;   // 0x0103 reads 1 this many times after a reset
    static constexpr uint32_t kEmbeddedLength = 0x100;
    explicit Imx060Model(Scheduler* clock);
    SensorOutput output() const override;
    // The embedded-data line of the next frame (format 8: the short form).
    std::vector<uint8_t> embedded_line(bool format8 = false) const;
    const HeldRegisters& released() const { return held_; }
    // Test call: 0x0103 reads 1 from now on.
    void stick_reset() { stuck_reset_ = true; }

protected:
    uint8_t read_byte() override;
    void written(uint32_t reg, uint8_t value) override;

private:
    Scheduler* clock_;
    unsigned reset_reads_ = 0;
    bool stuck_reset_ = false;
    HeldRegisters held_;
};

// The module EEPROM at 0x52 (16-bit addresses): an image built from a
// description in data/ (see README.md).
class ModuleEepromModel : public CameraRegisterDevice {
public:
    static constexpr uint16_t kAddress = 0x52;
    // The image named `name` ("imx060", "imx060_bad_checksum", "imx060_short"...).
    explicit ModuleEepromModel(const std::string& name = "imx060");
    bool loaded() const { return loaded_; }
    const std::vector<uint8_t>& image() const { return image_; }

private:
    std::vector<uint8_t> image_;
    bool loaded_ = false;
};
// The images generated from data/*.txt: name and bytes.
const std::vector<uint8_t>* eeprom_image(const std::string& name);

// OV5650 at 0x36, 16-bit register addresses.
class Ov5650Model : public SensorModel {
public:
    static constexpr uint16_t kAddress = 0x36;
    Ov5650Model();
    SensorOutput output() const override;
    const HeldRegisters& released() const { return held_; }
    // The line duration of the mode the registers select, in 10 ns units.
    uint32_t line_duration() const;

protected:
    void written(uint32_t reg, uint8_t value) override;

private:
    HeldRegisters held_;
};

// Light that a flash offers to the scene: 0 (dark) to 1 (full power) at a
// board time.
class FlashLight {
public:
    virtual ~FlashLight() = default;
    virtual double light_at(uint64_t t_ns) const = 0;
};

// A strobe pulse: from fire + delay, width long (board time).
struct StrobePulse {
    uint64_t start_ns = 0;
    uint64_t width_ns = 0;
    int bit = 0;            // the enable bit of 0x30 that fired it (21, 22, 23)
};

// FLD73120 at 0x33 (8-bit registers): id 6 at register 7.
class Fld73120Model : public CameraRegisterDevice, public FlashLight {
public:
    static constexpr uint16_t kAddress = 0x33;
    Fld73120Model();
    // Torch (register 1 bits 6-7 = 01): level register 0 bits 0-2 / 7.
    // Flash (bit 7): register 1 bits 0-5 / 32 during a strobe pulse.
    double light_at(uint64_t t_ns) const override;
    void strobe(const StrobePulse& p) { pulses_.push_back(p); }
    const std::vector<StrobePulse>& pulses() const { return pulses_; }

private:
    std::vector<StrobePulse> pulses_;
};

// LV8093 at 0x72: registers 0-8; a move in register 0 keeps register 8 busy
// for kNsPerStep per step and adds the signed steps to the position.
class Lv8093Model : public CameraRegisterDevice {
public:
    static constexpr uint16_t kAddress = 0x72;
    static constexpr uint64_t kNsPerStep = 100000;
    explicit Lv8093Model(Scheduler* clock);
    int32_t position() const { return position_; }
    // The step counts of the moves so far (signed).
    const std::vector<int32_t>& moves() const { return moves_; }
    // Test call: register 8 stays busy from now on.
    void stick_busy() { stuck_ = true; }

protected:
    uint8_t read_byte() override;
    void written(uint32_t reg, uint8_t value) override;

private:
    Scheduler* clock_;
    uint64_t busy_until_ = 0;
    bool direction_negative_ = false;
    bool stuck_ = false;
    int32_t position_ = 0;
    std::vector<int32_t> moves_;
};

// AD5820 at 0x0C: two-byte frames (the register byte carries the high byte).
class Ad5820Model : public I2cSlave {
public:
    static constexpr uint16_t kAddress = 0x0C;
    uint16_t address() const override { return kAddress; }
    bool start(bool read) override;
    bool write_byte(uint8_t b) override;
    uint8_t read_byte() override { return n_ == 0 ? uint8_t(word_ >> 8) : uint8_t(word_); }
    uint32_t position() const { return (word_ >> 4) & 0x3FF; }
    const std::vector<uint16_t>& frames() const { return frames_; }

private:
    uint16_t word_ = 0;
    uint16_t cur_ = 0;
    unsigned n_ = 0;
    std::vector<uint16_t> frames_;
};

// The strobe timing block at 0x50000400, inside the ISS top level's range:
// reset in 0x04 bit 1 answered in 0x08 bit 0; firing (0x30 bits 21-23)
// turns tick counts back into pulses for the flash.
class StrobeTimingModel {
public:
    static constexpr uint32_t kOffset = 0x400;   // in the ISS top level
    StrobeTimingModel(IssTopModel& iss, Scheduler* clock);
    void set_flash(Fld73120Model* flash) { flash_ = flash; }
    const std::vector<StrobePulse>& fired() const { return fired_; }
    // The register's word (offset within the block).
    uint32_t reg(uint32_t off) { return iss_.get(kOffset + off); }

private:
    void fire(uint32_t v);
    IssTopModel& iss_;
    Scheduler* clock_;
    Fld73120Model* flash_ = nullptr;
    std::vector<StrobePulse> fired_;
};

// The CSI-2 receivers' register part, added to the interrupt side of
// Csi2RxModel: soft reset 0x10 bit 1 answered in 0x14 bit 0 after a few
// reads, complex-IO reset done in 0x4C/0x50 bit 29, and frame events at
// chosen board times.
class Csi2RegisterPart {
public:
    static constexpr uint32_t kSysconfig = 0x10, kSysstatus = 0x14, kComplexIoCfg1 = 0x4C, kComplexIoCfg2 = 0x50;
    static constexpr unsigned kResetReads = 3;   // reads of 0x14 before reset done shows
    Csi2RegisterPart(Csi2RxModel& rx, Scheduler* clock);
    // Reads of 0x14 after a reset before its done bit shows (1: the first).
    void set_reset_reads(unsigned n) { reset_reads_ = n; }
    // Context `ctx`'s frame event (status bit 0) at board time t_ns.
    void frame_at(int ctx, uint64_t t_ns);
    // Test calls: the reset never completes / the complex IOs never report.
    void refuse_reset(bool on) { refuse_reset_ = on; }
    void refuse_complex_io(bool on) { refuse_cio_ = on; }
    Csi2RxModel& rx() { return rx_; }

private:
    Csi2RxModel& rx_;
    Scheduler* clock_;
    unsigned reads_since_reset_ = 0;
    unsigned reset_reads_ = kResetReads;
    bool resetting_ = false;
    bool refuse_reset_ = false, refuse_cio_ = false;
};

// The modules on the board's sockets (board options "camera.socket0" ...
// "camera.socket2": "imx060", "ov5650" or "none"; default socket 0 IMX060
// with its EEPROM, flash and lens, socket 1 OV5650 with its lens, socket 2
// empty).
class CameraModules {
public:
    CameraModules(Bus& bus, Scheduler& clock, I2cBuses& i2c, ImagingDevices& imaging, PeripheralDevices& periph);
    ~CameraModules();
    CameraModules(const CameraModules&) = delete;
    CameraModules& operator=(const CameraModules&) = delete;
    // Places `kind` on `socket`; false for an unknown kind or socket.
    bool place(int socket, const std::string& kind);
    std::string kind(int socket) const { return kind_[socket]; }

    Imx060Model* imx060() { return imx_.get(); }
    ModuleEepromModel* eeprom() { return eeprom_.get(); }
    Fld73120Model* flash() { return flash_.get(); }
    Lv8093Model* lv8093() { return lv_.get(); }
    Ov5650Model* ov5650(int socket) { return ov_[socket].get(); }
    Ad5820Model* ad5820(int socket) { return ad_[socket].get(); }
    StrobeTimingModel& strobe() { return strobe_; }
    Csi2RegisterPart& csi2(int receiver) { return receiver == 0 ? csi2a_ : csi2b_; }
    // Whether socket `s`'s external clock output (1 + s) is on and pin `pin` high.
    bool clock_on(int socket);
    bool pin_high(int pin);

private:
    void remove(int socket);
    Bus& bus_;
    Scheduler& clock_;
    I2cBuses& i2c_;
    PeripheralDevices& periph_;
    StrobeTimingModel strobe_;
    Csi2RegisterPart csi2a_, csi2b_;
    std::string kind_[3];
    std::unique_ptr<Imx060Model> imx_;
    std::unique_ptr<ModuleEepromModel> eeprom_;
    std::unique_ptr<Fld73120Model> flash_;
    std::unique_ptr<Lv8093Model> lv_;
    std::unique_ptr<Ov5650Model> ov_[3];
    std::unique_ptr<Ad5820Model> ad_[3];
};

}  // namespace sim
