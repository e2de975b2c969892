// The media core's peripherals that its service providers program, in
// AppM3's view, written with the register kit:
//
//   Memory manager 0xAE000000: configuration registers as storage; four
//     address-translation engines, each with a status word at 0x4C0 + 4n
//     (bit 0 set and bit 2 clear while idle) and a descriptor, area, control
//     and data word at 0x500 + 16n. Writing the control word with its start
//     bit (bit 0) sets status bits 1 and 2 at once, then, after
//     kDmmEngineNs of board time, clears bit 2 and sets bit 0 (and with an
//     injected error bit 3 and the error field 15:10). Every programmed
//     area and page list is recorded. Interrupt status 0x490 (write 1 to
//     clear) with the enable set/clear pair 0x4A0/0x4B0. The model does not
//     remap the board's tiled window.
//   System DMA controller 0xAA056000: 32 channels at 0x80 + 0x60c. Setting
//     a channel's enable bit (control bit 7) moves bytes between firmware
//     addresses (resolved through the board's memory map) in board time,
//     kDmaNsPerByte per byte (tests may slow it), the counters advancing as it runs; then
//     channel status bit 5, line-2 status bit c and interrupt 36 (line 2's
//     status & enable). An address that does not resolve sets channel
//     status bit 8 and moves nothing.
//   General-purpose timers 0xA8034000, 0xA8036000, 0xA803E000, 0xA8088000:
//     a counter at 32768 Hz of board time, compare and overflow raising
//     status bits 0 and 1 and interrupts 53-56; soft reset and write-pending
//     settle at once.
//   GPIO banks 0xAA310000, 0xA8055000, 0xA8057000: set/clear output drive
//     the pin level of output pins, tests drive the level of input pins.
#pragma once
#include <cstdint>
#include <vector>

#include "soc/memory.h"
#include "soc/regkit.h"

namespace sim {

constexpr uint32_t kDmmBase = 0xAE000000;
constexpr uint32_t kSdmaBase = 0xAA056000;
constexpr int kSdmaIrq = 36;
constexpr uint32_t kMediaTimerBase[4] = {0xA8034000, 0xA8036000, 0xA803E000, 0xA8088000};
constexpr int kMediaTimerIrq[4] = {53, 54, 55, 56};
constexpr uint32_t kMediaGpioBase[3] = {0xAA310000, 0xA8055000, 0xA8057000};

class DmmModel : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint64_t kDmmEngineNs = 2000;
    static constexpr uint32_t status_of(int n) { return 0x4C0 + 4u * uint32_t(n); }
    static constexpr uint32_t area_of(int n) { return 0x504 + 16u * uint32_t(n); }
    static constexpr uint32_t control_of(int n) { return 0x508 + 16u * uint32_t(n); }
    static constexpr uint32_t data_of(int n) { return 0x50C + 16u * uint32_t(n); }
    struct Programmed {
        int engine;
        uint32_t area;       // the area word as written
        uint32_t pageList;   // firmware address of the page list
        std::vector<uint32_t> pages;  // its entries, one per slot of the area
    };
    DmmModel(Scheduler* clock, MemoryMap* memory);
    // The next programming of engine n ends with this error field (0: none).
    void inject_error(int engine, uint32_t field);
    std::vector<Programmed> programmed();
    void clear_programmed();

private:
    void start(int n);
    MemoryMap* memory_;
    uint32_t error_[4] = {};
    std::vector<Programmed> log_;
};

class SdmaModel : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x1000;
    static constexpr uint64_t kDmaNsPerByte = 2;
    static constexpr uint32_t channel_of(int c) { return 0x80 + 0x60u * uint32_t(c); }
    SdmaModel(Scheduler* clock, IrqController& appm3, MemoryMap* memory);
    // Tests: a stalled controller starts channels but moves nothing (their
    // counters read 0) until it is let go.
    void stall(bool on);
    // Tests: the board time a byte takes (kDmaNsPerByte by default).
    void set_ns_per_byte(uint64_t ns) { ns_per_byte_ = ns ? ns : 1; }
    uint64_t transfers() { return transfers_; }

private:
    struct Run {
        bool active = false;
        uint64_t start_ns = 0, gen = 0;
        uint32_t elements = 0;   // of the whole block
    };
    void start(int c);
    void finish(int c, uint64_t gen);
    uint32_t address_after(int c, bool source, uint32_t k);
    int64_t position(int c, bool source, uint32_t k);   // address_after() before it wraps
    MemView span_view(int c, bool source, uint32_t elements, uint32_t es);
    uint32_t counter(int c, bool source);
    MemoryMap* memory_;
    Run run_[32];
    bool stalled_ = false;
    uint64_t ns_per_byte_ = kDmaNsPerByte;
    uint64_t transfers_ = 0;
};

class GpTimerModel : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x100;
    static constexpr uint32_t kStatus = 0x28, kEnableSet = 0x2C, kEnableClr = 0x30, kWakeup = 0x34,
                              kControl = 0x38, kCounter = 0x3C, kLoad = 0x40, kTrigger = 0x44, kPending = 0x48,
                              kCompare = 0x4C, kConfig = 0x10, kInterface = 0x54;
    GpTimerModel(Scheduler* clock, IrqController& appm3, int line);

private:
    uint32_t count_now();
    void set_count(uint32_t v);
    void schedule();
    void event(uint64_t gen);
    uint32_t base_count_ = 0;
    uint64_t base_ns_ = 0;
    bool running_ = false;
    uint64_t gen_ = 0;
};

class GpioBankModel : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x200;
    static constexpr uint32_t kOutputEnable = 0x134, kDataIn = 0x138, kDataOut = 0x13C, kClear = 0x190,
                              kSet = 0x194, kWakeup = 0x44;
    explicit GpioBankModel(Scheduler* clock);
    // The level on pin `bit`: its output for an output pin, else what the
    // test drives.
    bool pin_level(int bit);
    void drive_input(int bit, bool level);

private:
    uint32_t inputs_ = 0;
};

// All of them, mapped on the bus in AppM3's view.
class PeripheralDevices {
public:
    PeripheralDevices(Bus& bus, Scheduler& clock, IrqController& appm3, MemoryMap* memory);
    DmmModel dmm;
    SdmaModel sdma;
    GpTimerModel timer0, timer1, timer2, timer3;
    GpioBankModel gpio0, gpio1, gpio2;
    GpTimerModel& timer(int t) { return t == 0 ? timer0 : t == 1 ? timer1 : t == 2 ? timer2 : timer3; }
    GpioBankModel& gpio(int bank) { return bank == 0 ? gpio0 : bank == 1 ? gpio1 : gpio2; }
};

}  // namespace sim
