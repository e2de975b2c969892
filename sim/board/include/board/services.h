// What an image (the software of one processor) sees of the board: the
// service table that the board hands to the image's entry point. Images are
// loaded with their own copies of every library, so nothing else is shared.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim {

class Scheduler;
class HostDevices;
class CompanionChip;
class I2cSlave;

// Processor ids of the board.
enum ProcId : int {
    kProcDsp = 0,    // "Halvo"
    kProcAppM3 = 1,
    kProcSysM3 = 2,
    kProcMpu = 3,
    kNumProcs = 4,
};

// Interrupt-controller core numbers of the two M3 cores.
constexpr int kCoreSysM3 = 0;
constexpr int kCoreAppM3 = 1;

class Services {
public:
    virtual ~Services() = default;

    // The board's scheduler, which owns board time.
    virtual Scheduler& clock() = 0;

    // Register bus. `master` is the processor id making the access.
    virtual uint32_t bus_read(int master, uint32_t addr, unsigned bytes) = 0;
    virtual void bus_write(int master, uint32_t addr, unsigned bytes, uint32_t value) = 0;

    // Interrupt controller of a processor. The kernel of that processor
    // attaches a notifier, called (from any thread) whenever a line becomes
    // deliverable: pending and enabled.
    virtual void irq_attach(int proc, void (*notify)(void*), void* arg) = 0;
    // Takes the lowest deliverable line (clears its pending latch); -1 none.
    virtual int irq_take(int proc) = 0;
    // After the handler ran: a line whose source is still asserted pends again.
    virtual void irq_done(int proc, int line) = 0;
    virtual void irq_enable(int proc, int line, bool on) = 0;
    virtual bool irq_is_enabled(int proc, int line) = 0;
    virtual void irq_clear(int proc, int line) = 0;
    virtual void irq_post(int proc, int line) = 0;
    virtual bool irq_is_pending(int proc, int line) = 0;
    // True when some line is pending, enabled or not (wait-for-interrupt).
    virtual bool irq_any_pending(int proc) = 0;

    // Console of a processor (what its system print writes).
    virtual void console_write(int proc, const char* text, size_t len) = 0;
    // The processor stopped for good: exit status and reason ("exit", an
    // assertion text, an error text).
    virtual void processor_halted(int proc, int status, const char* reason) = 0;

    // Board-wide lock cells for gates that span the two M3 cores. try_lock
    // returns true when the caller now holds cell `id`.
    virtual bool board_lock_try(int id) = 0;
    virtual void board_lock_release(int id) = 0;

    // The host's view of memory that a firmware address names (shared
    // regions, tiled memory, trace rings); nullptr when not shared memory.
    virtual void* host_view(uint32_t fw_addr) = 0;

    // Settings of the board (the runner's --set NAME=VALUE, or a test's):
    // nullptr when not set. Images read them to configure themselves.
    virtual const char* option(const char* name) = 0;

    // A program that is a board's job (the player, the sample program, the
    // decode and encode programs) says when it starts and how it ended;
    // the runner's exit status follows (see sim/board/src/runner.cpp).
    virtual void job_started(const char* name) { (void)name; }
    virtual void job_ended(const char* name, bool passed) { (void)name, (void)passed; }

    // Loads the test modules that the board option "<processor>.modules"
    // names (the processor's name in lower case, paths separated by ';')
    // and starts each against the image of processor `proc`; the image's
    // reset road calls it in processor context before its kernel starts.
    // Without the option nothing happens. Problems go to the processor's
    // console; the image goes on.
    virtual void start_modules(int proc) { (void)proc; }

    // A function or object that the image loaded for processor `proc`
    // itself defines (not one of the libraries it loads), by name; nullptr
    // when there is no such image or name. The sibling core's stand-in
    // finds the routines it serves for AppM3 this way.
    virtual void* image_symbol(int proc, const char* name) {
        (void)proc, (void)name;
        return nullptr;
    }

    // The device models of the host's view of the bus (interrupt
    // controller, GPIO banks, tick timer, UART3, ...), reached by the host
    // kernel's harness; nullptr on a board without them.
    virtual HostDevices* host_devices() { return nullptr; }

    // The power companion chip's model, and the device at `addr` on host
    // I2C bus `bus` (1-4) that the host's drivers reach directly; nullptr
    // on a board without them.
    virtual CompanionChip* companion_chip() { return nullptr; }
    virtual I2cSlave* i2c_device(int bus, uint16_t addr) {
        (void)bus, (void)addr;
        return nullptr;
    }
};

} // namespace sim
