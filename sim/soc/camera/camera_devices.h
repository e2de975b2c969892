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

#include "camera/scene.h"
#include "soc/i2c.h"
#include "soc/imaging.h"
#include "soc/peripherals.h"

namespace sim {

class Bus;
class MemoryMap;
class Scheduler;
namespace isp {
class Model;
}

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
    uint8_t orientation = 0;    // bit 0 mirrored, bit 1 flipped
    // Where the output comes from on the pixel array: the array's size, the
    // window's top-left corner and the binning (1 or 2 each way).
    uint32_t array_width = 0, array_height = 0;
    uint32_t x = 0, y = 0;
    uint32_t binning = 1;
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
    // The analog gain (x1 = 1.0) of the sensor's own gain code.
    virtual double analog_gain_of(uint32_t code) const = 0;
    // The embedded-data line a frame carries with these settings in
    // effect; empty for a sensor without embedded data.
    virtual std::vector<uint8_t> embedded_for(uint32_t lines, uint32_t code, uint32_t digital) const {
        (void)lines, (void)code, (void)digital;
        return {};
    }
    // How the module sits: the orientation bits (bit 0 mirrored, bit 1
    // flipped) whose setting delivers the scene upright.
    virtual uint8_t mounting() const { return 0; }
    // Frames from the release of an exposure (of a gain) to the first frame
    // it is in effect for: released during frame n, in effect from frame
    // n + latency. 0: the receiver generator's latency ("camera.latency").
    virtual unsigned exposure_latency() const { return 0; }
    virtual unsigned gain_latency() const { return 0; }
};

// IMX060 at 0x10, 16-bit register addresses.
class Imx060Model : public SensorModel {
public:
    static constexpr uint16_t kAddress = 0x10;
    static constexpr unsigned kResetReads = 3;   // 0x0103 reads 1 this many times after a reset
    static constexpr uint32_t kEmbeddedLength = 0x100;
    explicit Imx060Model(Scheduler* clock);
    SensorOutput output() const override;
    // 256 / (256 - code).
    double analog_gain_of(uint32_t code) const override;
    std::vector<uint8_t> embedded_for(uint32_t lines, uint32_t code, uint32_t digital) const override;
    // Mounted turned by half a turn: 0x0101 = 3 delivers the scene upright.
    uint8_t mounting() const override { return 3; }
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
    // (1 + bits 0-3 / 16) doubled for each of bits 4-6.
    double analog_gain_of(uint32_t code) const override;
    const HeldRegisters& released() const { return held_; }
    // The line duration of the mode the registers select, in 10 ns units.
    uint32_t line_duration() const;
    // As the sensor driver's delay line has this sensor (exposure delay 0,
    // gain delay 1, a step a frame): an exposure released during frame n
    // is in effect from frame n + 1, a gain from frame n + 2.
    unsigned exposure_latency() const override { return 1; }
    unsigned gain_latency() const override { return 2; }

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
    // The mean of the light over [t0, t1), sampled every `step` from
    // t0 + step / 2 (the light at t0 when no sample falls inside; 0 for an
    // empty window).
    virtual double mean_light(uint64_t t0, uint64_t t1, uint64_t step) const {
        return sampled_mean(t0, t1, step, [this](uint64_t t) { return light_at(t); });
    }

protected:
    // The same mean, of the light that `at` gives at a time.
    template <class At>
    static double sampled_mean(uint64_t t0, uint64_t t1, uint64_t step, const At& at) {
        if (t1 <= t0) return 0.0;
        double sum = 0;
        uint64_t n = 0;
        for (uint64_t t = t0 + step / 2; t < t1; t += step, ++n) sum += at(t);
        return n ? sum / double(n) : at(t0);
    }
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
    // The same samples, without reading the registers for each.
    double mean_light(uint64_t t0, uint64_t t1, uint64_t step) const override;
    void strobe(const StrobePulse& p) { pulses_.push_back(p); }
    const std::vector<StrobePulse>& pulses() const { return pulses_; }

private:
    std::vector<StrobePulse> pulses_;
};

// One travel of a lens actuator: from `from` towards `to` between start
// and end (board time), in lens units.
struct LensTravel {
    uint64_t start_ns = 0, end_ns = 0;
    double from = 0, to = 0;
    int32_t steps = 0;   // the LV8093's signed steps (0 for the AD5820)
};

// LV8093 at 0x72: registers 0-8; a move in register 0 keeps register 8 busy
// for kNsPerStep per step. The lens moves linearly during that time: a
// forward step 1 unit, a backward step den/num units (the back ratio
// num/den, default 1/1), clamped at 0 (the park end stop) and at the top of
// the travel (default 1023).
class Lv8093Model : public CameraRegisterDevice {
public:
    static constexpr uint16_t kAddress = 0x72;
    static constexpr uint64_t kNsPerStep = 100000;
    explicit Lv8093Model(Scheduler* clock);
    // Where the lens comes to rest after the last move (rounded to units).
    int32_t position() const;
    double exact_position() const { return rest_; }
    // The lens position at board time t.
    double position_at(uint64_t t_ns) const;
    // The step counts of the moves so far (signed), and their travels.
    const std::vector<int32_t>& moves() const { return moves_; }
    const std::vector<LensTravel>& travels() const { return travels_; }
    void set_back_ratio(int32_t num, int32_t den) {
        back_num_ = num > 0 ? num : 1;
        back_den_ = den > 0 ? den : 1;
    }
    void set_top(double top) { top_ = top > 0 ? top : 0; }
    // Test call: register 8 stays busy from now on.
    void stick_busy() { stuck_ = true; }
    // Test call: board time from `now` in place of the clock.
    void set_time_source(std::function<uint64_t()> now) { now_ = std::move(now); }

protected:
    uint8_t read_byte() override;
    void written(uint32_t reg, uint8_t value) override;

private:
    uint64_t now() const;
    Scheduler* clock_;
    std::function<uint64_t()> now_;
    uint64_t busy_until_ = 0;
    bool direction_negative_ = false;
    bool stuck_ = false;
    int32_t back_num_ = 1, back_den_ = 1;
    double top_ = 1023;
    double rest_ = 0;
    std::vector<int32_t> moves_;
    std::vector<LensTravel> travels_;
};

// AD5820 at 0x0C: two-byte frames (the register byte carries the high byte).
// The written position (0 to 1023) is reached at a travel rate in units per
// microsecond (default 0.1); without a clock at once.
class Ad5820Model : public I2cSlave {
public:
    static constexpr uint16_t kAddress = 0x0C;
    explicit Ad5820Model(Scheduler* clock = nullptr) : clock_(clock) {}
    uint16_t address() const override { return kAddress; }
    bool start(bool read) override;
    bool write_byte(uint8_t b) override;
    uint8_t read_byte() override { return n_ == 0 ? uint8_t(word_ >> 8) : uint8_t(word_); }
    // The written position (where the lens comes to rest).
    uint32_t position() const { return (word_ >> 4) & 0x3FF; }
    double position_at(uint64_t t_ns) const;
    const std::vector<uint16_t>& frames() const { return frames_; }
    const std::vector<LensTravel>& travels() const { return travels_; }
    void set_rate(double units_per_us) { rate_ = units_per_us > 0 ? units_per_us : 0.1; }
    // Test call: board time from `now` in place of the clock.
    void set_time_source(std::function<uint64_t()> now) { now_ = std::move(now); }

private:
    uint64_t now() const;
    Scheduler* clock_;
    std::function<uint64_t()> now_;
    double rate_ = 0.1;
    uint16_t word_ = 0;
    uint16_t cur_ = 0;
    unsigned n_ = 0;
    std::vector<uint16_t> frames_;
    std::vector<LensTravel> travels_;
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
    static constexpr uint32_t kContextCount = 0x48;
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


// The frame generator of one CSI-2 receiver: while the receiver's
// interface is enabled (0x40 bit 0), one of its contexts is enabled (0x70 +
// 32c bit 0) and the sensor on its socket streams, every frame period of
// the sensor's timing it renders the scene as that sensor exposes it and
// delivers it as RAW10 in 16-bit little-endian containers into each
// enabled context of data type 0x2B, cropped to the context's window
// (0x1C0/0x1C4 + 8c) with the data offset as line pitch, at the ping
// address or at ping and pong in turn when a pong is set (control bit 3
// shows the pong being written, from frame start until the next frame
// start), 16 lines at a time as the sensor's lines are read out (a frame
// the sensor flips comes whole at its end); the window, pitch and data
// type a context has when the frame's first lines come hold for the
// frame. A sensor with embedded data puts its embedded line into each
// enabled context of data type 0x12. Context status bits 0 (frame start),
// 7 (the line of 0x8C reached) and 1 (frame end) are raised at their times.
// Exposure and gain released during frame n are in effect from frame
// n + latency (2 by default; a sensor that states its own latencies, for
// the exposure and the gain apart, has those). The embedded line of frame n carries the
// gains in effect for it and the integration lines latched for frame n + 1
// (the sensor has begun integrating that frame during this read-out). A stream's first frame start lies on a grid
// of the frame period from board time 0, shifted by the phase; each later
// one a frame period after the last (later by a change of the phase). The
// model reference is README.md.
class Csi2FrameGenerator {
public:
    // What was delivered for one frame, for tests to judge against the
    // scene.
    struct Frame {
        uint64_t number = 0;
        uint64_t start_ns = 0, end_ns = 0;   // frame start and frame end events
        camera::SensorGeometry geometry;
        camera::Exposure exposure;           // lens and flash functions left empty
        uint32_t exposure_lines = 0, gain_code = 0, digital_gain = 0;
        // The integration lines latched while this frame is read out: the
        // next frame's, whose integration begins during this read-out.
        // The embedded line reports them beside this frame's gains.
        uint32_t latched_lines = 0;
        uint8_t orientation = 0;
        double lens_position = 0;            // at frame start
        uint32_t address[8] = {};            // per context: where it was written (0: not written)
        bool pong[8] = {};
        bool to_isp = false;
    };
    Csi2FrameGenerator(Csi2RxModel& rx, Scheduler& clock, int receiver);
    ~Csi2FrameGenerator();
    Csi2FrameGenerator(const Csi2FrameGenerator&) = delete;
    Csi2FrameGenerator& operator=(const Csi2FrameGenerator&) = delete;

    void set_sensor(SensorModel* s) { sensor_ = s; }
    void set_flash(const FlashLight* f) { flash_ = f; }
    // Lens position (the actuator's) as a function of board time.
    void set_lens(std::function<double(uint64_t)> fn) { lens_ = std::move(fn); }
    void set_memory(MemoryMap* m) { memory_ = m; }
    // The ISP model takes the frames while the receiver block selects the
    // live path (its 0x40 bit 0 set).
    void set_isp(isp::Model* isp) { isp_ = isp; }
    // The imaging subsystem's top level, whose control register (0x80)
    // bits 3:2 select the ISP's live input: 0 receiver A, 1 receiver B.
    void set_iss(IssTopModel* iss) { iss_ = iss; }
    void set_scene(const camera::Scene* scene) { scene_ = scene; }
    // Where this receiver's sensor sees the scene from (the second camera
    // of a stereo pair; all zeros by default): each frame is rendered from
    // it and its record carries it.
    void set_viewpoint(const camera::Viewpoint& v) { view_ = v; }
    const camera::Viewpoint& viewpoint() const { return view_; }
    void set_latency(unsigned frames) { latency_ = frames ? frames : 1; }
    unsigned latency() const { return latency_; }
    void set_phase(uint64_t ns) { phase_ = ns; }
    uint64_t phase() const { return phase_; }
    // Test call: the next frame overflows the receiver's FIFO (line 8).
    void inject_fifo_overflow() { overflow_ = true; }
    // The frames delivered so far (the newest `keep` are kept, default 64).
    std::vector<Frame> frames();
    uint64_t frame_count();
    void keep(size_t n) { keep_ = n; }
    // Faults the model saw (memory it could not write), one line each.
    std::vector<std::string> faults();
    // Renders a frame from its record as the generator did (orientation
    // applied), with `lens` and `flash` as the generator's were.
    static std::vector<uint16_t> render(const camera::Scene& scene, const Frame& f,
                                        std::function<double(uint64_t)> lens = {},
                                        std::function<double(uint64_t, uint64_t)> flash = {});

private:
    struct Settings {
        uint32_t lines = 0, code = 0, digital = 256;
        uint64_t exposure_ns = 0;
    };
    // The latencies of the exposure and of the gain of the sensor now.
    unsigned exposure_latency() const;
    unsigned gain_latency() const;
    void kick();
    void schedule_start(uint64_t delay_ns);
    void frame_start();
    void frame_end(uint64_t number);
    // The frame's lines up to `end` go to the contexts that take them:
    // rendered (once) and written where each context's window has them.
    void deliver(uint32_t end);
    void render_to(uint32_t end);
    bool taking(int c) const;
    bool wanted();
    bool active();
    Csi2RxModel& rx_;
    Scheduler& clock_;
    int receiver_;
    SensorModel* sensor_ = nullptr;
    const FlashLight* flash_ = nullptr;
    std::function<double(uint64_t)> lens_;
    MemoryMap* memory_ = nullptr;
    isp::Model* isp_ = nullptr;
    IssTopModel* iss_ = nullptr;
    // The ISP takes this receiver's frames live.
    bool isp_live() const;
    const camera::Scene* scene_ = nullptr;
    camera::Viewpoint view_;
    unsigned latency_ = 2;
    uint64_t phase_ = 0;
    uint64_t scheduled_phase_ = 0;  // the phase when the last start was scheduled
    bool overflow_ = false;
    bool running_ = false;
    uint64_t number_ = 0;
    bool pong_next_[8] = {};
    uint32_t started_ = 0;             // contexts that took the current frame's start
    std::vector<Settings> history_;   // released settings at each frame start
    Frame current_;
    SensorOutput out_;
    // The current frame as its lines are read out: the lines rendered so
    // far (the whole frame's samples, row by row) and the lines the
    // contexts have been given.
    std::vector<uint16_t> px_;
    uint32_t rendered_ = 0, delivered_ = 0;
    // A raw context's window, taken with the frame's first lines.
    struct Window {
        bool set = false, raw = false;
        uint32_t x0 = 0, ww = 0, y0 = 0, wh = 0, step = 0;
    };
    Window window_[8];
    std::vector<Frame> frames_;
    uint64_t count_ = 0;
    size_t keep_ = 64;
    std::vector<std::string> faults_;
    std::shared_ptr<bool> alive_;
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
    // The receivers' frame generators: A takes socket 0's sensor (socket
    // 2's when socket 0 is empty), B socket 1's.
    Csi2FrameGenerator& generator(int receiver) { return receiver == 0 ? *gen_a_ : *gen_b_; }
    // Where the generators write frames and the ISP that takes them live.
    void attach(MemoryMap& memory, isp::Model& isp);
    // The scene the sensors photograph (the default scene until set).
    void set_scene(const camera::SceneConfig& cfg);
    const camera::Scene& scene() const { return *scene_; }
    // Frames from an exposure release to its effect (board option
    // "camera.latency", default 2).
    void set_latency(unsigned frames);
    // The lens models' parameters (board options "camera.lens.backRatio"
    // "num/den", "camera.lens.range" and "camera.lens.rate"), kept for
    // modules placed later too.
    void set_lens_back_ratio(int32_t num, int32_t den);
    void set_lens_range(double top);
    void set_lens_rate(double units_per_us);
    // Whether socket `s`'s external clock output (1 + s) is on and pin `pin` high.
    bool clock_on(int socket);
    bool pin_high(int pin);

private:
    void remove(int socket);
    void wire();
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
    std::unique_ptr<camera::Scene> scene_;
    std::unique_ptr<Csi2FrameGenerator> gen_a_, gen_b_;
    int32_t back_num_ = 1, back_den_ = 1;
    double lens_top_ = 1023, lens_rate_ = 0.1;
    void apply_lens();
};

}  // namespace sim
