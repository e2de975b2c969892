// One simulated board: its clock, register bus, memory, interrupt
// controllers, device models, consoles and the images of its processors.
#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/services.h"
#include "board/scheduler.h"
#include "soc/bus.h"
#include "soc/companion_chip.h"
#include "soc/devices.h"
#include "soc/i2c.h"
#include "soc/imaging.h"
#include "soc/host_devices.h"
#include "soc/irq.h"
#include "soc/memory.h"
#include "soc/peripherals.h"
#include "soc/systick.h"
#include "mvxhd/mvxhd.h"
#include "simcop/simcop.h"
#include "camera/isp_model.h"

namespace sim {

const char* proc_name(int proc);

// The board options that take effect when a board is made, so the runner
// reads them before it makes one: the tiled containers' sizes
// "tiled.8bit", "tiled.16bit", "tiled.32bit" and "tiled.page", in bytes
// (decimal, 0x hex, or with a K or M suffix), each a whole number of MB
// from 1 MB to 128 MB. 1 when `name` is one of them and its value was
// taken into `tiled`, 0 when it is no such option, -1 for a bad value
// (then `err` says why and `tiled` is unchanged).
int set_tiled_option(TiledContainers& tiled, const std::string& name, const std::string& value, std::string* err);

struct ProcStatus {
    bool halted = false;
    int status = 0;
    std::string reason;
};

class CameraModules;

class Board : public Services {
public:
    struct Options {
        bool map_memory = true;          // shared regions, trace rings, tiled window
        TiledContainers tiled;           // container sizes of the tiled window's views
        uint32_t tiled_size = 0;         // non-zero: every tiled container this size
        bool echo = false;               // copy consoles to stdout, prefixed
    };
    Board();
    explicit Board(const Options& opt);
    ~Board() override;

    // Services
    Scheduler& clock() override { return clock_; }
    uint32_t bus_read(int master, uint32_t addr, unsigned bytes) override;
    void bus_write(int master, uint32_t addr, unsigned bytes, uint32_t value) override;
    void irq_attach(int proc, void (*notify)(void*), void* arg) override;
    int irq_take(int proc) override;
    void irq_done(int proc, int line) override;
    void irq_enable(int proc, int line, bool on) override;
    bool irq_is_enabled(int proc, int line) override;
    void irq_clear(int proc, int line) override;
    void irq_post(int proc, int line) override;
    void* image_symbol(int proc, const char* name) override;
    bool irq_is_pending(int proc, int line) override;
    bool irq_any_pending(int proc) override;
    void console_write(int proc, const char* text, size_t len) override;
    void processor_halted(int proc, int status, const char* reason) override;
    bool board_lock_try(int id) override;
    void board_lock_release(int id) override;
    void* host_view(uint32_t fw_addr) override;
    const char* option(const char* name) override;
    void set_option(const std::string& name, const std::string& value);
    // Options set on this board that nothing has read so far.
    std::vector<std::string> unread_options();
    void job_started(const char* name) override;
    void job_ended(const char* name, bool passed) override;
    struct Job {
        std::string name;
        bool ended = false;
        bool passed = false;
    };
    // The jobs that started, in order, with how each ended.
    std::vector<Job> jobs();
    HostDevices* host_devices() override { return host_devices_.get(); }
    CompanionChip* companion_chip() override { return companion_.get(); }
    I2cSlave* i2c_device(int bus, uint16_t addr) override;
    // Test modules into the image of `proc` (see sim/image/fw_module.h).
    void start_modules(int proc) override;

    Bus& bus() { return bus_; }
    MemoryMap& memory() { return memory_; }
    IrqController& irq(int proc) { return irq_[proc]; }
    Devices& devices() { return *devices_; }
    // The imaging subsystem's interrupt registers and the four I2C buses.
    ImagingDevices& imaging() { return *imaging_; }
    I2cController& i2c(int bus) { return (*i2c_)[bus]; }
    // The media core's memory manager, system DMA, timers and GPIO banks.
    PeripheralDevices& peripherals() { return *peripherals_; }
    // The video accelerator's model (on boards with their memory mapped),
    // else nullptr.
    mvxhd::Model* mvxhd() { return mvxhd_.get(); }
    // The power companion chip (slaves 0x12, 0x48-0x4B on host I2C bus 1)
    // and the external charger CX51642 (0x6A on the same bus).
    CompanionChip& companion() { return *companion_; }
    Cx51642& external_charger() { return *cx51642_; }
    // The still-image coprocessor's model (on boards with their memory
    // mapped), else nullptr.
    simcop::Model* simcop() { return simcop_.get(); }
    // The ISP and the receiver block's memory-read channel.
    isp::Model& isp() { return *isp_; }

    std::string console(int proc);
    void clear_console(int proc);
    ProcStatus status(int proc);
    // Runs the board, the caller waiting as a participant, until pred()
    // holds (true), deadline_ns of board time passes or nothing can happen
    // any more (false). pred is checked whenever nothing is ready at the
    // current board time. A caller from outside the board joins it for the
    // call.
    bool run_until(const std::function<bool()>& pred, uint64_t deadline_ns = kForever);
    // run_until `proc` has halted; returns whether it halted.
    bool wait_halted(int proc, uint64_t deadline_ns = kForever);

    // Images: shared objects loaded with their own copy of every library.
    // The entry `corvan_image_start(Services*, int proc)` boots the image;
    // `corvan_image_stop()` stops it.
    bool load_image(int proc, const std::string& path, std::string* error);
    // Starts an image; a caller from outside the board joins it for the call.
    bool start_image(int proc);
    // Stops every image (each processor halts and its threads unwind), then
    // ends every host thread the images left blocked in a board wait.
    void stop_images();
    bool has_image(int proc) const { return images_[proc].handle != nullptr; }
    // The loaded image (or test module) that `path` names in this process:
    // the copy of the board that loaded it last (a board after the first one of a process
    // loads a fresh copy of an image, so that no module state of an earlier
    // board is seen); nullptr when none is loaded.
    static void* loaded_image(const std::string& path);

private:
    struct Image {
        void* handle = nullptr;
        int (*start)(Services*, int) = nullptr;
        void (*stop)() = nullptr;
        bool started = false;
    };
    Scheduler clock_;
    Bus bus_;
    MemoryMap memory_;
    std::array<IrqController, kNumProcs> irq_;
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<ImagingDevices> imaging_;
    std::unique_ptr<simcop::Model> simcop_;
    std::unique_ptr<isp::Model> isp_;
    // The camera modules on the sockets (board_cameras.h).
    std::unique_ptr<CameraModules> cameras_;
    friend CameraModules& board_cameras(Board& board);
    std::unique_ptr<I2cBuses> i2c_;
    std::unique_ptr<PeripheralDevices> peripherals_;
    std::unique_ptr<HostDevices> host_devices_;
    std::unique_ptr<CompanionChip> companion_;
    std::unique_ptr<Cx51642> cx51642_;
    std::unique_ptr<mvxhd::Model> mvxhd_;
    std::unique_ptr<SysTick> systick_;   // AppM3's SysTick registers (debug stamps)
    std::mutex m_;
    std::array<std::string, kNumProcs> console_;
    std::array<std::string, kNumProcs> partial_;
    std::array<ProcStatus, kNumProcs> status_;
    std::array<std::atomic<bool>, 64> locks_{};
    std::array<Image, kNumProcs> images_;
    std::map<std::string, std::string> options_;
    std::set<std::string> options_read_;
    std::vector<Job> jobs_;
    bool echo_ = false;
};

} // namespace sim
