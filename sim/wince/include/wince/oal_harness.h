// The kernel side of the host platform: the harness that loads the kernel
// adaptation layer (`oal`), hands it the kernel's global record, runs its
// entry code and OEMInit, and serves it afterwards: register and memory
// access through the layer's own address translation, KernelIoControl,
// interrupts bound to events, a kernel thread per A9 core (only core 0
// runs) that takes the interrupt controller's interrupts and idles through
// the layer, and the CPU-operations layer, whose privileged operations are
// recorded.
//
// Board options read at boot:
//   oal.args.deviceId, oal.args.cleanBoot, oal.args.updateMode,
//   oal.args.kitlType  the "ARGS" 1.1 block written at physical 0x80000000
//   oal.args.version   its version word (default 0x00010001)
//   oal.cores, oal.variant  replace the layer's board constants (oal.cores
//                      also sets the snoop control unit's core count)
//   oal.ccsidr         the L1 caches' size register (default 32 KB, 4 ways,
//                      32-byte lines)
//
// Core 1 is a second kernel thread, started when ROM service 0x104 is
// called with (0x200, 0) after 0x105 gave its boot address. A wait for
// interrupt entered while a core's next power state is off is a power loss:
// the core's CPU state is cleared and the ROM continues at its resume
// address.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/services.h"
#include "wince/kernel.h"
#include "wince/oal_records.h"

namespace wince {

class WINCE_API KernelHarness {
public:
    KernelHarness(Kernel& k, sim::Services& svc);
    ~KernelHarness();
    KernelHarness(const KernelHarness&) = delete;
    KernelHarness& operator=(const KernelHarness&) = delete;

    // The harness of the calling thread's board, or nullptr.
    static KernelHarness* current();

    // Loads the layer (a private copy of the module), writes the boot
    // arguments and starts core 0's kernel thread, which runs the entry
    // code, the debug port's initialisation, OEMInit, the real-time clock
    // initialisation (0x1010038) and post-initialisation (0x10100B4), then
    // serves interrupts and idles. `before_boot`, when given, runs on the
    // kernel thread before the entry code (tests replace board constants
    // there). False with a message when the layer cannot be loaded.
    bool boot(const std::string& oal_path, std::string* error,
              std::function<void(KernelHarness&)> before_boot = nullptr);
    bool booted() const { return booted_; }

    oal::KernelGlobals& kernel() { return kg_; }
    oal::OemGlobals* oem() { return oem_; }
    oal::BoardConstants* board_constants();
    oal::ZoneRecord* zones();

    // What drivers and programs call (KernelIoControl, InterruptInitialize,
    // InterruptDone, InterruptDisable reach these).
    BOOL io_control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);
    BOOL interrupt_initialize(DWORD sysintr, HANDLE event, void* data, DWORD size);
    void interrupt_done(DWORD sysintr);
    void interrupt_disable(DWORD sysintr);

    // Memory objects of the harness and physical access, for tests.
    uint32_t read_phys(uint32_t pa);
    void write_phys(uint32_t pa, uint32_t v);
    // Virtual to physical through the layer's device table and the
    // first-level table; false when unmapped.
    bool translate(uint32_t va, uint32_t* pa);

    // Recorded calls: privileged operations, kernel services and codes the
    // kernel served itself, in order ("cpu ...", "smc 0x...", "ioctl 0x...",
    // "service 0x70", "write 0xPA = 0xV" during boot).
    std::vector<std::string> log();
    void clear_log();
    // Whether interrupts are off on the calling core.
    bool interrupts_off();
    // A symbol of the loaded copy of the layer, or nullptr (the tests'
    // build of the layer exports a few inner operations).
    void* module_symbol(const char* name);
    // How many interrupts core 0's kernel thread dispatched.
    uint64_t interrupts_taken() const { return interrupts_; }
    // Core 1 runs its kernel continuation (core 0 always).
    bool core_online(int core);
    // How many times a core issued a maintenance operation (oal::CpMaint),
    // and a coprocessor register of a core.
    uint64_t maint_count(int core, uint32_t op);
    uint32_t cp_reg(int core, uint32_t reg);
    // Called on the core's kernel thread when it comes back from a power
    // loss, before the ROM's resume (a test scrambles what the deep state
    // loses there).
    void set_power_loss_hook(std::function<void(int core)> fn);
    // The system suspends: core 0's kernel thread takes core 1 off line,
    // runs the layer's OEMPowerOFF (slot 0x54) and brings core 1 back; the
    // call returns once the system is awake again.
    bool suspend();
    // Runs `fn` on core 0's kernel thread between two of its idles and
    // returns once it has (false before boot). Layer routines that wait for
    // an interrupt must run on a core: a wait for interrupt on any other
    // thread is no core's and is never reliably woken, since the core's own
    // kernel thread takes the interrupt first.
    bool run_on_core0(std::function<void()> fn);

    struct Impl;

private:
    friend struct Impl;
    Impl* im_;
    oal::KernelGlobals kg_{};
    oal::OemGlobals* oem_ = nullptr;
    bool booted_ = false;
    uint64_t interrupts_ = 0;
};

constexpr DWORD kPowerStateSuspend = 0x00200000;

} // namespace wince

// The power manager's entry: with POWER_STATE_SUSPEND (0x00200000) in the
// flags the system suspends until a wake source ends it; 0 (done) or 50.
WINCE_API DWORD SetSystemPowerState(LPCWSTR state, DWORD flags, DWORD options);
