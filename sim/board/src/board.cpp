/*
 * Assembles one simulated board: the constructor wires device models to a shared bus, clock,
 * memory and per-processor interrupt controllers, and firmware images are opened with dlopen and
 * started with the board as their Services interface. Callers set options, load images, start
 * them, run the clock with run_until and then call stop_images, which the destructor also does
 * before it takes the models down. Consoles, processor status, options and jobs share the mutex
 * m_, so the methods that take it must not be called with it held. Loaded images and the optional
 * host peripheral blocks live in process-wide maps with mutexes of their own.
 */
#include "board/board.h"

#include "board/board_cameras.h"
#include "board/board_peripherals.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fw_module_entry.h"

namespace sim {

// These names are more than labels: the runner matches a description's processor names against
// them, the console echo prints them, and start_modules lowercases them to form option keys.
// Changing one changes what descriptions must say.
const char* proc_name(int proc) {
    switch (proc) {
    case kProcDsp: return "Halvo";
    case kProcAppM3: return "AppM3";
    case kProcSysM3: return "SysM3";
    case kProcMpu: return "MPU";
    }
    return "?";
}

// Returns 0 when the name is no tiled option, 1 when the size was taken and -1 when the value is
// bad. Only the last case writes the message, and err may be null.
int set_tiled_option(TiledContainers& tiled, const std::string& name, const std::string& value, std::string* err) {
    static const char* const kNames[kNumTiledViews] = {"tiled.8bit", "tiled.16bit", "tiled.32bit", "tiled.page"};
    int view = -1;
    for (int v = 0; v < kNumTiledViews; ++v)
        if (name == kNames[v]) view = v;
    if (view < 0) return 0;
    const char* s = value.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(s, &end, 0);
    // Three failures are caught here: no digits at all (which covers an empty value), a number out
    // of range, and a leading minus, which strtoull would accept and turn into a huge unsigned
    // number.
    bool ok = end != s && errno == 0 && value[0] != '-';
    // The suffix is consumed by moving end past it, so the check for leftover text still works.
    // "64M" gives 64 x 1048576 = 67108864 and is taken; "64MB" leaves a 'B' and is refused;
    // "1536K" gives 1572864, which is not a whole number of megabytes, and is refused too.
    if (ok && (*end == 'K' || *end == 'k')) n *= 1024, ++end;
    else if (ok && (*end == 'M' || *end == 'm')) n *= 1024 * 1024, ++end;
    ok = ok && *end == 0 && n >= 0x100000 && n <= kTiledViewSize && n % 0x100000 == 0;
    if (!ok) {
        if (err) *err = name + ": '" + value + "' is not a container size (1 MB to 128 MB, in whole MB)";
        return -1;
    }
    tiled.bytes[view] = uint32_t(n);
    return 1;
}

Board::Board() : Board(Options{}) {}

namespace {
// One malloc arena for the process: with the order of execution fixed, heap
// addresses that reach a console are the same on every run.
int one_arena() { return mallopt(M_ARENA_MAX, 1); }
}  // namespace

CameraModules& board_cameras(Board& board) { return *board.cameras_; }

namespace {
// The host's peripheral blocks of each board that has them (made by the
// option "board.peripherals", gone with the board).
std::mutex g_peripherals_m;
// The mutex guards the map, not the models in it. peripherals_of returns a bare pointer after
// unlocking, which holds until the board's destructor removes the entry.
std::map<const Board*, std::unique_ptr<PeripheralModels>> g_peripherals;
PeripheralModels* peripherals_of(const Board* board) {
    std::lock_guard lk(g_peripherals_m);
    auto it = g_peripherals.find(board);
    return it == g_peripherals.end() ? nullptr : it->second.get();
}
}  // namespace

PeripheralModels* board_peripherals(Board& board) { return peripherals_of(&board); }

PeripheralModels::PeripheralModels(Board& board)
    : hdq(board.clock(), [&board](bool on) { board.host_devices()->set_line(HdqController::kIrq - 32, on); }),
      emif1(board.clock(), [&board](bool on) { board.host_devices()->set_line(Emif::kIrq[0] - 32, on); }),
      emif2(board.clock(), [&board](bool on) { board.host_devices()->set_line(Emif::kIrq[1] - 32, on); }),
      pdm(board.clock(), [&board](bool on) { board.host_devices()->set_line(McPdm::kIrq - 32, on); }),
      hdmi(board.clock(), [&board](bool on) { board.host_devices()->set_line(HdmiBlock::kIrq - 32, on); }),
      touch([&board] { board.host_devices()->gpio[kTouchGpio / 32].inject(kTouchGpio % 32); }) {
    hdq.set_slave(&gauge);
    // The chain stops at the first block that fails to install; the failure is reported and
    // construction goes on.
    if (!hdq.install(board.bus()) || !emif1.install(board.bus(), 0) || !emif2.install(board.bus(), 1) ||
        !pdm.install(board.bus()) || !hdmi.install(board.bus()))
        fprintf(stderr, "board: the host's peripheral blocks could not be mapped\n");
}

// The comma expression runs one_arena() for its effect and then yields opt.echo, so the allocator
// is limited before the constructor's body builds any model.
Board::Board(const Options& opt) : echo_((one_arena(), opt.echo)) {
    // Device models' memory views go stale at this board's scheduling points.
    memory_.set_turn_count(&clock_.turn_count());
    // A nonzero tiled_size gives every tiled view that one size; otherwise the sizes set view by
    // view in opt.tiled apply.
    if (opt.map_memory &&
        !add_standard_memory(memory_, opt.tiled_size ? TiledContainers::all(opt.tiled_size) : opt.tiled))
        fprintf(stderr, "board: the shared memory could not be mapped\n");
    // The order of construction follows the references: the ISP needs the imaging devices, the
    // cameras need the I2C buses, imaging and peripherals, and the host devices share the
    // spinlocks of devices_. A model moved above one it refers to would dereference an empty
    // pointer.
    devices_ = std::make_unique<Devices>(bus_, clock_, irq_[kProcSysM3], irq_[kProcAppM3], irq_[kProcMpu]);
    imaging_ = std::make_unique<ImagingDevices>(bus_, clock_, irq_[kProcAppM3]);
    if (opt.map_memory && !imaging_->event10.attach_memory(memory_))
        fprintf(stderr, "board: the circular buffer's ring memory could not be mapped\n");
    isp_ = std::make_unique<isp::Model>(clock_, *imaging_, memory_);
    if (!isp_->install(bus_)) fprintf(stderr, "board: the ISP's model could not be installed\n");
    i2c_ = std::make_unique<I2cBuses>(bus_, clock_, irq_[kProcAppM3]);
    peripherals_ = std::make_unique<PeripheralDevices>(bus_, clock_, irq_[kProcAppM3], &memory_);
    cameras_ = std::make_unique<CameraModules>(bus_, clock_, *i2c_, *imaging_, *peripherals_);
    // The receivers' frame generators write into the board's memory and
    // feed the ISP's live input.
    cameras_->attach(memory_, *isp_);
    // The host's view: UART3 writes to the MPU console.
    host_devices_ = std::make_unique<HostDevices>(bus_, clock_, devices_->spinlocks,
                                                  [this](char c) { console_write(kProcMpu, &c, 1); });
    // The mailbox's host interrupt reaches the link stack through the GIC.
    host_devices_->link_irq.set_link(&irq_[kProcMpu]);
    // The sink holds a bare pointer to the host devices, which is why the destructor unhooks it
    // before the members are destroyed.
    devices_->mailbox.set_mpu_sink([hd = host_devices_.get()](bool level) { hd->link_irq.input(level); });
    companion_ = std::make_unique<CompanionChip>(clock_);
    // The companion chip answers on I2C1 (the host kernel reaches its clock
    // and scratch registers there).
    for (uint16_t a : {0x48, 0x49, 0x4B, 0x12}) (*i2c_)[0].attach(companion_->slave(a));
    // The voltage controller's bypass writes the chip's supply registers.
    host_devices_->power.set_companion(companion_.get());
    cx51642_ = std::make_unique<Cx51642>();
    systick_ = std::make_unique<SysTick>([this] { return clock_.now_ns(); });
    if (!bus_.map(SysTick::kBase, SysTick::kSize, systick_.get())) fprintf(stderr, "board: SysTick could not be mapped\n");
    // These two models work on the shared memory, so without map_memory their pointers stay empty
    // and must be tested before use.
    if (opt.map_memory) {
        mvxhd_ = std::make_unique<mvxhd::Model>(clock_, irq_[kProcAppM3], memory_);
        if (!mvxhd_->install(bus_)) fprintf(stderr, "board: the video accelerator's model could not be installed\n");
        simcop_ = std::make_unique<simcop::Model>(clock_, *imaging_, memory_);
        if (!simcop_->install(bus_)) fprintf(stderr, "board: the still-image coprocessor's model could not be installed\n");
    }
}

// Buses count from 1 here, while the constructor indexes the same first bus as 0. The touch
// controller is found only once the peripheral blocks have been made. On bus 1, any address but
// the Cx51642's is passed to the companion chip.
I2cSlave* Board::i2c_device(int bus, uint16_t addr) {
    if (bus == PeripheralModels::kTouchBus && addr == TouchController::kAddress)
        return peripherals_of(this) ? &peripherals_of(this)->touch : nullptr;
    if (bus != 1) return nullptr;
    if (addr == Cx51642::kAddress) return cx51642_.get();
    return companion_->slave(addr);
}

Board::~Board() {
    // Firmware and host threads must stop first, since they may still be calling into the models
    // destroyed below.
    stop_images();
    // The peripheral blocks' timers belong to the clock: they go first.
    std::unique_ptr<PeripheralModels> models;
    {
        // The entry is moved out under the lock but destroyed after it is released, so no model's
        // destructor runs while g_peripherals_m is held. A destructor that came back through
        // peripherals_of would otherwise wait on its own thread's lock.
        std::lock_guard lk(g_peripherals_m);
        auto it = g_peripherals.find(this);
        if (it != g_peripherals.end()) {
            models = std::move(it->second);
            g_peripherals.erase(it);
        }
    }
    models.reset();
    devices_->mailbox.set_mpu_sink(nullptr);
    // The model's timers belong to the clock: it goes before the clock does.
    mvxhd_.reset();
    simcop_.reset();
    isp_.reset();
    // The camera modules were built on references to the peripherals, so they go before them.
    cameras_.reset();
    peripherals_.reset();
}

uint32_t Board::bus_read(int master, uint32_t addr, unsigned bytes) { return bus_.read(master, addr, bytes); }
void Board::bus_write(int master, uint32_t addr, unsigned bytes, uint32_t value) {
    bus_.write(master, addr, bytes, value);
}

void Board::irq_attach(int proc, void (*notify)(void*), void* arg) { irq_[proc].attach(notify, arg); }
int Board::irq_take(int proc) { return irq_[proc].take(); }
void Board::irq_done(int proc, int line) {
    irq_[proc].done(line);
    // The mailbox's interrupt reaches the MPU through link_irq, which keeps state of its own. It
    // must hear of the end of service, and in irq_enable of enabling, as well as the processor's
    // controller.
    if (proc == kProcMpu && line == HostLinkIrq::kChipLine) host_devices_->link_irq.link_done();
}
void Board::irq_enable(int proc, int line, bool on) {
    irq_[proc].enable(line, on);
    if (proc == kProcMpu && line == HostLinkIrq::kChipLine) host_devices_->link_irq.link_enable(on);
}
bool Board::irq_is_enabled(int proc, int line) { return irq_[proc].enabled(line); }
void Board::irq_clear(int proc, int line) { irq_[proc].clear(line); }
void Board::irq_post(int proc, int line) { irq_[proc].post(line); }
bool Board::irq_is_pending(int proc, int line) { return irq_[proc].pending(line); }
bool Board::irq_any_pending(int proc) { return irq_[proc].any_pending(); }

// An unknown processor's text is dropped. console_ keeps the text exactly as written, carriage
// returns included; only the echo is cut into lines.
void Board::console_write(int proc, const char* text, size_t len) {
    if (proc < 0 || proc >= kNumProcs) return;
    std::lock_guard lk(m_);
    console_[proc].append(text, len);
    if (!echo_) return;
    // Echo whole lines, each prefixed with the processor's name.
    std::string& part = partial_[proc];
    // Text without a newline waits in partial_ for the rest of its line. Writing "ab" and then
    // "c\r\nd" on AppM3 prints "[AppM3] abc" and leaves "d" waiting.
    part.append(text, len);
    size_t pos;
    while ((pos = part.find('\n')) != std::string::npos) {
        std::string line = part.substr(0, pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        printf("[%s] %s\n", proc_name(proc), line.c_str());
        part.erase(0, pos + 1);
    }
    fflush(stdout);
}

void Board::processor_halted(int proc, int status, const char* reason) {
    if (proc < 0 || proc >= kNumProcs) return;
    {
        std::lock_guard lk(m_);
        status_[proc] = ProcStatus{true, status, reason ? reason : ""};
        // No newline will come to finish the last line of a halted processor, so what is waiting
        // is printed now.
        if (echo_ && !partial_[proc].empty()) {
            printf("[%s] %s\n", proc_name(proc), partial_[proc].c_str());
            partial_[proc].clear();
        }
    }
}

// Never blocks. A lock already taken gives false, even to its holder, and so does an id out of
// range, so a caller that spins on a bad id spins forever. The acquire here pairs with the release
// store in board_lock_release.
bool Board::board_lock_try(int id) {
    if (id < 0 || id >= (int)locks_.size()) return false;
    bool expected = false;
    return locks_[id].compare_exchange_strong(expected, true, std::memory_order_acquire);
}

// Only the holder may call this: the store frees the lock whoever took it.
void Board::board_lock_release(int id) {
    if (id >= 0 && id < (int)locks_.size()) locks_[id].store(false, std::memory_order_release);
}

void* Board::host_view(uint32_t fw_addr) { return memory_.host_view(fw_addr); }

// The pointer leads into the stored string, so it holds only until set_option gives the same name
// a new value. Looking an option up also marks it as read, which unread_options depends on.
const char* Board::option(const char* name) {
    std::lock_guard lk(m_);
    auto it = options_.find(name ? name : "");
    if (it == options_.end()) return nullptr;
    options_read_.insert(it->first);
    return it->second.c_str();
}

std::vector<std::string> Board::unread_options() {
    std::lock_guard lk(m_);
    std::vector<std::string> v;
    for (auto& [k, value] : options_)
        if (!options_read_.count(k)) v.push_back(k);
    return v;
}

void Board::job_started(const char* name) {
    std::lock_guard lk(m_);
    jobs_.push_back({name ? name : "", false, false});
}

void Board::job_ended(const char* name, bool passed) {
    std::lock_guard lk(m_);
    const std::string n = name ? name : "";
    // Searching from the newest entry pairs an end with the latest start still open. If "a" starts
    // twice, the first end closes the second start and the next end closes the first.
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
        if (it->name == n && !it->ended) {
            it->ended = true;
            it->passed = passed;
            return;
        }
    jobs_.push_back({n, true, passed});   // an end without its start
}

std::vector<Board::Job> Board::jobs() {
    std::lock_guard lk(m_);
    return jobs_;
}

// The value is stored first, whether or not it turns out to be valid, and then applied by the
// tests below. A bad value is reported on stderr and leaves the model's setting as it was. m_ is
// released before the models are touched.
void Board::set_option(const std::string& name, const std::string& value) {
    {
        std::lock_guard lk(m_);
        options_[name] = value;
    }
    // The options the board itself takes are read here.
    if (name == "sched.seed" || name.rfind("camera.socket", 0) == 0 || name == "camera.latency" ||
        name == "board.peripherals" || name == "camera.scene.flicker" || name == "camera.scene.backlit" ||
        name == "camera.view1" || name == "camera.view1.focus" || name == "camera.scene.shake") {
        std::lock_guard lk(m_);
        // These take effect in this method, so they are marked here; otherwise unread_options
        // would report them whenever no firmware asked for them.
        options_read_.insert(name);
    }
    if (name == "board.peripherals") {
        // A repeated "1" keeps the blocks already made, so pointers given out by board_peripherals
        // stay valid.
        if (value == "1" && !peripherals_of(this)) {
            auto models = std::make_unique<PeripheralModels>(*this);
            std::lock_guard lk(g_peripherals_m);
            g_peripherals[this] = std::move(models);
        } else if (value != "1" && value != "0")
            fprintf(stderr, "board: %s: '%s' is neither 1 nor 0\n", name.c_str(), value.c_str());
    }
    if (name == "sched.seed") clock_.set_seed(strtoull(value.c_str(), nullptr, 0));
    // The prefix has 13 characters, so a valid name has 14 and its digit sits at index 13:
    // "camera.socket1" gives '1' - '0' = socket 1. place() comes last in the chain and so sees
    // only sockets 0 to 2.
    if (name.rfind("camera.socket", 0) == 0 && name.size() == 14 && name[13] >= '0' && name[13] <= '2' &&
        !board_cameras(*this).place(name[13] - '0', value))
        fprintf(stderr, "board: %s: no module '%s' for that socket\n", name.c_str(), value.c_str());
    if (name == "camera.latency") board_cameras(*this).set_latency(unsigned(strtoul(value.c_str(), nullptr, 0)));
    if (name == "camera.lens.backRatio") {
        const size_t slash = value.find('/');
        const long num = strtol(value.c_str(), nullptr, 0);
        // strtol stops at the slash, so "3/2" gives 3 and 2, while a plain "3" gets the
        // denominator 1. Text without a number reads as 0 and is refused below.
        const long den = slash == std::string::npos ? 1 : strtol(value.c_str() + slash + 1, nullptr, 0);
        if (num > 0 && den > 0)
            board_cameras(*this).set_lens_back_ratio(int32_t(num), int32_t(den));
        else
            fprintf(stderr, "board: %s: '%s' is not a ratio num/den of positive numbers\n", name.c_str(), value.c_str());
    }
    if (name == "camera.lens.range") board_cameras(*this).set_lens_range(strtod(value.c_str(), nullptr));
    if (name == "camera.scene.kelvin") {
        const double k = strtod(value.c_str(), nullptr);
        // Text without a number reads as 0 and fails the lower bound. Text after the number is
        // ignored, so "5000K" counts as 5000.
        if (k >= 1000 && k <= 20000) {
            // The present configuration is copied, one field is changed and the whole is set
            // again, so scene options given earlier survive. The other camera.scene options work
            // the same way.
            camera::SceneConfig cfg = board_cameras(*this).scene().config();
            cfg.colour_temperature_k = k;
            board_cameras(*this).set_scene(cfg);
        } else
            fprintf(stderr, "board: %s: '%s' is not a colour temperature of 1000 to 20000 K\n", name.c_str(),
                    value.c_str());
    }
    if (name == "camera.scene.light") {
        // The illuminant's intensity, 1 the daylight scene's.
        const double l = strtod(value.c_str(), nullptr);
        if (l > 0 && l <= 16) {
            camera::SceneConfig cfg = board_cameras(*this).scene().config();
            cfg.light_level = l;
            board_cameras(*this).set_scene(cfg);
        } else
            fprintf(stderr, "board: %s: '%s' is not a light level above 0 and at most 16\n", name.c_str(),
                    value.c_str());
    }
    if (name == "camera.lens.rate") board_cameras(*this).set_lens_rate(strtod(value.c_str(), nullptr));
    if (name == "camera.scene.flicker") {
        // The illuminant's flicker: 0 steady, 100 (50 Hz mains) or 120 (60 Hz).
        const std::string v = value;
        // The text itself is compared, so "100.0" is refused although it is the same number.
        if (v == "0" || v == "100" || v == "120") {
            camera::SceneConfig cfg = board_cameras(*this).scene().config();
            cfg.flicker_hz = strtod(v.c_str(), nullptr);
            board_cameras(*this).set_scene(cfg);
        } else
            fprintf(stderr, "board: %s: '%s' is none of 0, 100 and 120\n", name.c_str(), value.c_str());
    }
    if (name == "camera.scene.backlit") {
        // 1: a dark subject before a bright background in place of the chart.
        if (value == "0" || value == "1") {
            camera::SceneConfig cfg = board_cameras(*this).scene().config();
            cfg.backlit = value == "1";
            board_cameras(*this).set_scene(cfg);
        } else
            fprintf(stderr, "board: %s: '%s' is neither 1 nor 0\n", name.c_str(), value.c_str());
    }
    if (name == "camera.scene.shake") {
        // The camera's scripted motion (both cameras of a pair move as one
        // rig): "AX,AY,PAN,PERIOD_MS" in array pixels. In period k of
        // PERIOD_MS from board time 0 the cameras look (k x PAN + AX, AY)
        // along when k is even and (k x PAN - AX, -AY) when it is odd: a
        // shake of alternating +/-AX, +/-AY about a steady horizontal pan.
        // "0": the cameras stand still.
        double ax = 0, ay = 0, pan = 0, period = 0;
        // Catches text after the last number: "4,2,1,100x" makes sscanf return 5 instead of 4, and
        // the value is refused.
        char end = 0;
        camera::SceneConfig cfg = board_cameras(*this).scene().config();
        if (value == "0") {
            cfg.viewpoint = nullptr;
            board_cameras(*this).set_scene(cfg);
        } else if (sscanf(value.c_str(), "%lf,%lf,%lf,%lf%c", &ax, &ay, &pan, &period, &end) == 4 && period > 0) {
            // Adding 0.5 rounds to the nearest nanosecond, as the conversion truncates. A positive
            // period below half a nanosecond still becomes 0, which is why the function below
            // tests for 0 before dividing.
            const uint64_t periodNs = uint64_t(period * 1e6 + 0.5);
            // Captured by value, because the function outlives these locals. With "4,2,1,100",
            // board time 250 ms is period 2, even, and gives (2 x 1 + 4, 2) = (6, 2); 350 ms is
            // period 3, odd, and gives (3 x 1 - 4, -2) = (-1, -2).
            cfg.viewpoint = [ax, ay, pan, periodNs](uint64_t t) {
                const uint64_t k = periodNs ? t / periodNs : 0;
                const double sign = (k & 1) ? -1 : 1;
                return std::pair<double, double>(double(k) * pan + sign * ax, sign * ay);
            };
            board_cameras(*this).set_scene(cfg);
        } else
            fprintf(stderr, "board: %s: '%s' is not AX,AY,PAN,PERIOD_MS with a period above 0, nor 0\n", name.c_str(),
                    value.c_str());
    }
    if (name == "camera.view1") {
        // Where receiver B's sensor (the second camera of a stereo pair)
        // sees the scene from: "NEAR_DX,FAR_DX,DY" in array pixels.
        camera::Viewpoint vp = board_cameras(*this).generator(1).viewpoint();
        char end = 0;
        // vp began as the present viewpoint, so the focus offset set by camera.view1.focus is
        // kept, and that option keeps these three in turn. A failed scan may have changed vp, but
        // it is then dropped.
        if (sscanf(value.c_str(), "%lf,%lf,%lf%c", &vp.near_dx, &vp.far_dx, &vp.dy, &end) == 3)
            board_cameras(*this).generator(1).set_viewpoint(vp);
        else
            fprintf(stderr, "board: %s: '%s' is not NEAR_DX,FAR_DX,DY\n", name.c_str(), value.c_str());
    }
    if (name == "camera.view1.focus") {
        // Where the second camera's lens focuses sharpest, less the scene's
        // sharpest position (the first camera's), in lens units.
        camera::Viewpoint vp = board_cameras(*this).generator(1).viewpoint();
        char end = 0;
        if (sscanf(value.c_str(), "%lf%c", &vp.focus_dlens, &end) == 1)
            board_cameras(*this).generator(1).set_viewpoint(vp);
        else
            fprintf(stderr, "board: %s: '%s' is not a lens offset\n", name.c_str(), value.c_str());
    }
}

std::string Board::console(int proc) {
    std::lock_guard lk(m_);
    return console_[proc];
}

void Board::clear_console(int proc) {
    std::lock_guard lk(m_);
    console_[proc].clear();
}

ProcStatus Board::status(int proc) {
    std::lock_guard lk(m_);
    return status_[proc];
}

bool Board::run_until(const std::function<bool()>& pred, uint64_t deadline_ns) {
    ActiveScope scope(clock_, "run_until");
    return clock_.run_until(pred, deadline_ns);
}

bool Board::wait_halted(int proc, uint64_t deadline_ns) {
    // The predicate takes m_ through status(), so this must not be called with m_ held.
    return run_until([&] { return status(proc).halted; }, deadline_ns);
}

namespace {
std::mutex g_images_m;
// Entries are not removed, even when their board is gone: a path found here tells open_for_board
// that a plain dlopen would return the copy already loaded, with its global variables shared.
std::map<std::string, void*> g_images;   // path -> latest loaded copy
int g_copies = 0;

// A private copy of the image file, so that dlopen gives a fresh copy of
// every module of it; "" when it cannot be made.
std::string copy_of(const std::string& path) {
    // Must be called with g_images_m held, which guards g_copies. The process id in the directory
    // and the counter in the file name keep copies apart between processes and within one.
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvan-images-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the base
    // name.
    std::string base = path.substr(path.rfind('/') + 1);
    std::string to = dir + "/" + std::to_string(++g_copies) + "-" + base;
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    // Inserting an empty buffer sets the output's fail bit, so an empty image file ends here as
    // well as an unreadable one.
    if (!in || !out) return "";
    return to;
}
}  // namespace

void* Board::loaded_image(const std::string& path) {
    std::lock_guard lk(g_images_m);
    auto it = g_images.find(path);
    return it == g_images.end() ? nullptr : it->second;
}

namespace {
// Opens `path` with RTLD_LOCAL: a fresh copy of every module of it when this
// process has opened the file before (see remember); nullptr and `error` on
// failure.
void* open_for_board(const std::string& path, std::string* error) {
    std::string file = path;
    {
        std::lock_guard lk(g_images_m);
        if (g_images.count(path)) {
            file = copy_of(path);
            if (file.empty()) {
                if (error) *error = path + ": cannot make a private copy for this board";
                return nullptr;
            }
        }
    }
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a run. RTLD_LOCAL
    // keeps the symbols of one image from satisfying another's.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h && file != path) unlink(file.c_str());   // the mapping stays
    if (!h) {
        if (error) *error = dlerror();
        return nullptr;
    }
    return h;
}

// `h`, opened from `path`, is the copy that loaded_image names from now on.
void remember(const std::string& path, void* h) {
    std::lock_guard lk(g_images_m);
    g_images[path] = h;
}

// The module being started on this thread and the image it binds to.
struct ModuleStart {
    Board* board;
    int proc;
    const std::string* path;
    void* image;
    void* image_base;   // where the image's file is mapped
};
// Set only while a module's start function runs. The lookup takes no context argument, so this is
// how it finds its image; a lookup made later gets nullptr without a message.
thread_local ModuleStart* tl_module = nullptr;

void module_say(const ModuleStart& m, const std::string& what) {
    std::string line = "module " + *m.path + ": " + what + "\n";
    m.board->console_write(m.proc, line.data(), line.size());
}

// The lookup handed to a module: `name` as the image itself defines it
// (not what its libraries define).
void* module_lookup(const char* name) {
    ModuleStart* m = tl_module;
    if (!m || !name) return nullptr;
    // dlsym on a handle also searches the libraries the image depends on. Comparing the mapped
    // base address from dladdr drops a symbol that was found in one of those.
    void* p = dlsym(m->image, name);
    Dl_info info;
    if (p && !(dladdr(p, &info) && info.dli_fbase == m->image_base)) p = nullptr;
    if (!p) module_say(*m, std::string("no \"") + name + "\" in the image");
    return p;
}
}  // namespace

void Board::start_modules(int proc) {
    if (proc < 0 || proc >= kNumProcs || !images_[proc].handle) return;
    std::string key = proc_name(proc);
    for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // The key is the lowercased processor name, so AppM3 reads "appm3.modules", a list of paths
    // separated by semicolons.
    const char* list = option((key + ".modules").c_str());
    if (!list) return;
    Dl_info info;
    // The image's own entry point serves as a known address inside it, from which dladdr gives the
    // base that module_lookup compares with.
    void* entry = dlsym(images_[proc].handle, "corvan_image_start");
    if (!entry || !dladdr(entry, &info)) return;
    const std::string all = list;
    // Empty items are skipped. "a.so;;b.so" yields "a.so" at 0, nothing at 5 and "b.so" at 6; then
    // at becomes 11, past the size of 10, and the loop ends.
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        const std::string path = all.substr(at, end - at);
        at = end + 1;
        if (path.empty()) continue;
        ModuleStart m{this, proc, &path, images_[proc].handle, info.dli_fbase};
        std::string err;
        void* h = open_for_board(path, &err);
        if (!h) {
            module_say(m, "cannot load (" + err + ")");
            continue;
        }
        // Recorded before the start function is looked up: the module stays loaded even if it has
        // none or refuses, so the next opening of this path needs a private copy.
        remember(path, h);
        auto start = reinterpret_cast<CorvanModuleStart>(dlsym(h, CORVAN_MODULE_START_NAME));
        if (!start) {
            module_say(m, "no " CORVAN_MODULE_START_NAME);
            continue;
        }
        tl_module = &m;
        const int rc = start(module_lookup);
        tl_module = nullptr;
        if (rc != 0) module_say(m, "start refused (" + std::to_string(rc) + ")");
    }
}

void* Board::image_symbol(int proc, const char* name) {
    if (proc < 0 || proc >= kNumProcs || !images_[proc].handle || !name) return nullptr;
    void* p = dlsym(images_[proc].handle, name);
    Dl_info info, own;
    void* entry = dlsym(images_[proc].handle, "corvan_image_start");
    // Applies the same test as module_lookup: a symbol counts only if it lies in the same mapped
    // file as the image's entry point.
    if (!p || !entry || !dladdr(entry, &own) || !dladdr(p, &info) || info.dli_fbase != own.dli_fbase) return nullptr;
    return p;
}

bool Board::load_image(int proc, const std::string& path, std::string* error) {
    void* h = open_for_board(path, error);
    if (!h) return false;
    auto start = reinterpret_cast<int (*)(Services*, int)>(dlsym(h, "corvan_image_start"));
    auto stop = reinterpret_cast<void (*)()>(dlsym(h, "corvan_image_stop"));
    if (!start || !stop) {
        if (error) *error = path + ": no corvan_image_start/corvan_image_stop entry";
        dlclose(h);
        return false;
    }
    images_[proc] = Image{h, start, stop, false};
    // Reached only when both entry points exist; an image refused above is closed and not
    // recorded.
    remember(path, h);
    return true;
}

// proc must be a valid index, as it is not checked here. An image that is not loaded or is already
// started gives false.
bool Board::start_image(int proc) {
    Image& im = images_[proc];
    if (!im.handle || im.started) return false;
    ActiveScope scope(clock_, "start");
    // Set before the call, so stop_images also calls the stop entry of an image whose start
    // returned an error.
    im.started = true;
    return im.start(this, proc) == 0;
}

void Board::stop_images() {
    ActiveScope scope(clock_, "stop");
    for (auto& im : images_) {
        if (im.handle && im.started) im.stop();
        // Clearing the flag lets this method run twice, as when the runner calls it and the
        // destructor follows, without stopping an image a second time.
        im.started = false;
    }
    // The images' stop entries have all returned by now, so they ran while the clock's host
    // threads were still there.
    clock_.stop_host_threads();
    // Images stay loaded: a later board of this process loads them again.
}

} // namespace sim
