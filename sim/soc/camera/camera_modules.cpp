// The board's camera sockets: which module sits where, and the devices of
// each module on the imaging I2C buses.
#include "camera_devices.h"

#include "board/scheduler.h"

namespace sim {

namespace {
// The external clock outputs' control registers (bit 8: the output is on).
constexpr uint32_t kExtClkReg(int output) { return 0xAA30A310u + 4u * uint32_t(output); }
// The reset line of socket 0's sensor.
constexpr int kImxResetPin = 37;
}  // namespace

// The generators exist before the first place(), because place() ends in wire(), which returns
// without connecting anything while either is null. They have no memory or ISP until attach() is
// called.
CameraModules::CameraModules(Bus& bus, Scheduler& clock, I2cBuses& i2c, ImagingDevices& imaging,
                             PeripheralDevices& periph)
    : bus_(bus), clock_(clock), i2c_(i2c), periph_(periph), strobe_(imaging.iss, &clock),
      csi2a_(imaging.csi2a, &clock), csi2b_(imaging.csi2b, &clock),
      scene_(std::make_unique<camera::Scene>()),
      gen_a_(std::make_unique<Csi2FrameGenerator>(imaging.csi2a, clock, 0)),
      gen_b_(std::make_unique<Csi2FrameGenerator>(imaging.csi2b, clock, 1)) {
    gen_a_->set_scene(scene_.get());
    gen_b_->set_scene(scene_.get());
    gen_a_->set_iss(&imaging.iss);
    gen_b_->set_iss(&imaging.iss);
    place(0, "imx060");
    place(1, "ov5650");
    place(2, "none");
}

// The generators go first, since they hold plain pointers to the sensors, flash and scene. Each
// remove() then still detaches its devices from the buses, while its wire() call returns early.
CameraModules::~CameraModules() {
    gen_a_.reset();
    gen_b_.reset();
    for (int s = 0; s < 3; ++s) remove(s);
}

void CameraModules::attach(MemoryMap& memory, isp::Model& isp) {
    for (Csi2FrameGenerator* g : {gen_a_.get(), gen_b_.get()}) {
        g->set_memory(&memory);
        g->set_isp(&isp);
    }
}

// The assignment frees the old scene, so both generators must get the new pointer before either
// renders again.
void CameraModules::set_scene(const camera::SceneConfig& cfg) {
    scene_ = std::make_unique<camera::Scene>(cfg);
    gen_a_->set_scene(scene_.get());
    gen_b_->set_scene(scene_.get());
}

void CameraModules::set_latency(unsigned frames) {
    gen_a_->set_latency(frames);
    gen_b_->set_latency(frames);
}

// A zero or negative part is replaced by 1 on its own: 3/0 is kept as 3/1.
void CameraModules::set_lens_back_ratio(int32_t num, int32_t den) {
    back_num_ = num > 0 ? num : 1;
    back_den_ = den > 0 ? den : 1;
    apply_lens();
}

void CameraModules::set_lens_range(double top) {
    lens_top_ = top > 0 ? top : 0;
    apply_lens();
}

void CameraModules::set_lens_rate(double units_per_us) {
    lens_rate_ = units_per_us > 0 ? units_per_us : 0.1;
    apply_lens();
}

void CameraModules::apply_lens() {
    if (lv_) {
        lv_->set_back_ratio(back_num_, back_den_);
        lv_->set_top(lens_top_);
    }
    // Only sockets 1 and 2 ever fill their entry; the null check skips the rest.
    for (auto& ad : ad_)
        if (ad) ad->set_rate(lens_rate_);
}

// Each receiver's sensor, flash and lens.
void CameraModules::wire() {
    // True during destruction, when remove() runs after the generators are gone.
    if (!gen_a_ || !gen_b_) return;
    // Socket 0 takes precedence: with both modules placed, socket 2's sensor stays on its bus but
    // feeds no generator.
    if (imx_) {
        gen_a_->set_sensor(imx_.get());
        gen_a_->set_flash(flash_.get());
        Lv8093Model* lv = lv_.get();
        // The lambda keeps a raw pointer, so wire() has to run again whenever the lens model is
        // replaced or freed.
        gen_a_->set_lens([lv](uint64_t t) { return lv->position_at(t); });
    } else if (ov_[2]) {
        gen_a_->set_sensor(ov_[2].get());
        gen_a_->set_flash(nullptr);
        Ad5820Model* ad = ad_[2].get();
        gen_a_->set_lens([ad](uint64_t t) { return ad->position_at(t); });
    } else {
        gen_a_->set_sensor(nullptr);
        gen_a_->set_flash(nullptr);
        gen_a_->set_lens({});
    }
    if (ov_[1]) {
        gen_b_->set_sensor(ov_[1].get());
        Ad5820Model* ad = ad_[1].get();
        gen_b_->set_lens([ad](uint64_t t) { return ad->position_at(t); });
    } else {
        gen_b_->set_sensor(nullptr);
        gen_b_->set_lens({});
    }
    gen_b_->set_flash(nullptr);
}

// Socket 0 uses output 1, whose register is 0xAA30A310 + 4 = 0xAA30A314.
bool CameraModules::clock_on(int socket) { return bus_.peek(kExtClkReg(1 + socket)) & (1u << 8); }

// Pins are numbered across banks of 32: pin 37 is bank 1, pin 5.
bool CameraModules::pin_high(int pin) { return periph_.gpio(pin / 32).pin_level(pin % 32); }

// Works on an empty socket too, as null devices are skipped. Each device is detached before it is
// freed, so the bus never holds a dangling pointer.
void CameraModules::remove(int socket) {
    auto off = [this](int bus, I2cSlave* d) {
        if (d) i2c_[bus].detach(d);
    };
    if (socket == 0) {
        off(2, imx_.get());
        off(2, eeprom_.get());
        off(2, flash_.get());
        off(2, lv_.get());
        strobe_.set_flash(nullptr);
        imx_.reset();
        eeprom_.reset();
        flash_.reset();
        lv_.reset();
    } else {
        // Socket 2 shares bus 2 with socket 0; their devices' addresses differ, so both can be
        // attached together.
        const int bus = socket == 1 ? 1 : 2;
        off(bus, ov_[socket].get());
        off(bus, ad_[socket].get());
        ov_[socket].reset();
        ad_[socket].reset();
    }
    kind_[socket] = "none";
    // Replaces the generators' pointers to the freed devices. Emptying socket 0 hands receiver A
    // to socket 2's sensor if there is one.
    wire();
}

bool CameraModules::place(int socket, const std::string& kind) {
    if (socket < 0 || socket > 2) return false;
    // Checked before remove(), so a refused request leaves the present module in place.
    if (kind != "none" && kind != (socket == 0 ? "imx060" : "ov5650")) return false;
    // Placing the same kind again therefore gives new devices with fresh state.
    remove(socket);
    kind_[socket] = kind;
    if (kind == "none") return true;
    if (socket == 0) {
        imx_ = std::make_unique<Imx060Model>(&clock_);
        // Evaluated at each query, so the sensor follows the clock and reset pin as they change.
        // The other devices get no condition and count as powered.
        imx_->set_power_check([this] { return clock_on(0) && pin_high(kImxResetPin); });
        eeprom_ = std::make_unique<ModuleEepromModel>("imx060");
        flash_ = std::make_unique<Fld73120Model>();
        lv_ = std::make_unique<Lv8093Model>(&clock_);
        strobe_.set_flash(flash_.get());
        // New lens models start with their own defaults; this gives them the values kept from
        // earlier setter calls.
        apply_lens();
        for (I2cSlave* d : {static_cast<I2cSlave*>(imx_.get()), static_cast<I2cSlave*>(eeprom_.get()),
                            static_cast<I2cSlave*>(flash_.get()), static_cast<I2cSlave*>(lv_.get())})
            i2c_[2].attach(d);
        wire();
        return true;
    }
    const int bus = socket == 1 ? 1 : 2;
    ov_[socket] = std::make_unique<Ov5650Model>();
    ad_[socket] = std::make_unique<Ad5820Model>(&clock_);
    apply_lens();
    i2c_[bus].attach(ov_[socket].get());
    i2c_[bus].attach(ad_[socket].get());
    wire();
    return true;
}

}  // namespace sim
