// Models of the blocks that the host's peripheral drivers run on, at the
// A9 cores' physical addresses (the bus's host view). A board with the
// option "board.peripherals 1" has one of each (board/board_peripherals.h);
// a test of one driver may make the models it needs on a board without
// them and map them with install(). Each raises its interrupt through a
// callback (the board's drive the interrupt controller's input).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "soc/bus.h"
#include "soc/i2c.h"
#include "soc/regkit.h"

namespace sim {

class Scheduler;

using LineFn = std::function<void(bool)>;

// ---- HDQ/1-Wire controller -------------------------------------------------------

// A device on the HDQ wire. A break starts a transaction; the first byte
// after it is the command (bit 7 set: a write of the next byte to register
// bits 0-6; clear: a read of that register).
class HdqSlave {
public:
    virtual ~HdqSlave() = default;
    virtual void brk() = 0;
    virtual void write_byte(uint8_t b) = 0;
    virtual uint8_t read_byte() = 0;
};

// A battery fuel gauge: 128 byte registers, plain storage.
class FuelGauge : public HdqSlave {
public:
    void brk() override;
    void write_byte(uint8_t b) override;
    uint8_t read_byte() override;
    void set_reg(uint8_t r, uint8_t v);
    uint8_t reg(uint8_t r);
    // The commands received, in order.
    std::vector<uint8_t> commands();

private:
    std::mutex m_;
    uint8_t regs_[128] = {};
    int cmd_ = -1;   // -1: the next byte is a command
    std::vector<uint8_t> commands_;
};

// Registers: 0x04 transmit data, 0x08 receive data, 0x0C control and
// status (bit 0 1-Wire mode, 1 read, 2 break, 4 go, 5 clock, 6 interrupts
// on), 0x10 interrupt status (bit 0 break done, 1 receive complete, 2
// transmit complete; a read returns it and clears it). A go with the break
// bit sends a break pulse (done after kBreakNs); a go with the read bit
// receives a byte from the slave (after kByteNs; with no slave nothing
// happens); any other go sends the transmit byte (done after kByteNs,
// whether a slave listens or not). The line is on while status bits are
// set and control bit 6 is set.
class HdqController : public RegisterModel {
public:
    static constexpr uint32_t kBase = 0x480B2000, kSize = 0x1000;
    static constexpr int kIrq = 90;   // GIC interrupt (chip line 58)
    static constexpr uint64_t kBreakNs = 200000, kByteNs = 1000000;
    HdqController(Scheduler& clock, LineFn line);
    bool install(Bus& bus, uint32_t base = kBase);
    void set_slave(HdqSlave* s) { slave_ = s; }
    // What happened on the wire, in order: "break", "tx 0x..", "rx 0x..".
    std::vector<std::string> wire();

private:
    void go(uint32_t control);
    void note(const std::string& s);
    LineFn line_;
    HdqSlave* slave_ = nullptr;
    std::vector<std::string> wire_;
};

// ---- EMIF (external memory interface) -------------------------------------------

// One memory controller with two LPDDR2 chip selects. A write of 0x50 (mode
// register configuration: bit 31 chip select 1, bits 0-7 the mode
// register) makes 0x40 read that chip select's injected temperature level
// when the register is 4 (0 for any other). 0xAC and 0xB0 are interrupt
// status words (bit 1 the temperature alert, set by injection, write 1 to
// clear); the line is on while either has bit 1 set. The SDRAM
// configuration (0x08, bit 3 a second chip select), the refresh control
// and first timing shadows (0x14, 0x1C) and the alert configuration (0xCC)
// are storage; record_writes() logs every write.
class Emif : public RegisterModel {
public:
    static constexpr uint32_t kBase[2] = {0x4C000000, 0x4D000000};
    static constexpr uint32_t kSize = 0x1000;
    static constexpr int kIrq[2] = {142, 143};   // GIC interrupts (chip lines 110, 111)
    static constexpr uint32_t kSdramConfig = 0x08, kRefresh = 0x14, kTiming1 = 0x1C, kModeData = 0x40,
                              kModeConfig = 0x50, kStatusSys = 0xAC, kStatusLl = 0xB0, kAlertConfig = 0xCC;
    Emif(Scheduler& clock, LineFn line);
    bool install(Bus& bus, int controller);
    void set_level(int chip_select, uint32_t level);
    // The memory's temperature changed: bit 1 of status 0xAC or 0xB0.
    void alert(uint32_t status_off) { raise(status_off, 0x2); }

private:
    LineFn line_;
    uint32_t level_[2] = {3, 3};
};

// ---- McPDM (the PDM audio port) -------------------------------------------------

// A soft reset (bit 0 of the system configuration, 0x10) clears itself
// kResetNs later, unless the block is set stuck. 0x24 holds the raw
// interrupt status (set by injection); 0x28 reads the raw bits that are
// enabled, and a 1 written there clears that raw bit; 0x2C/0x30 set and
// clear the enables; the line is on while an enabled raw bit is set. Every
// other word is storage; record_writes() logs every write.
class McPdm : public RegisterModel {
public:
    static constexpr uint32_t kBase = 0x40132000, kSize = 0x100;
    static constexpr int kIrq = 144;   // GIC interrupt (chip line 112)
    static constexpr uint32_t kSysConfig = 0x10, kRawStatus = 0x24, kStatus = 0x28, kEnableSet = 0x2C,
                              kEnableClr = 0x30, kControl = 0x44;
    static constexpr uint64_t kResetNs = 2000;
    McPdm(Scheduler& clock, LineFn line);
    bool install(Bus& bus, uint32_t base = kBase) { return bus.map_view(BusView::Host, base, kSize, this); }
    void set_stuck_in_reset(bool stuck) { stuck_ = stuck; }
    void inject(uint32_t raw_bits) { raise(kRawStatus, raw_bits); }

private:
    bool stuck_ = false;
};

// ---- HDMI block ------------------------------------------------------------------

// The wrapper's soft reset (0x10 bit 0) clears itself kResetNs later. In
// the power control word (0x40) the transmitter status (bits 5:4) follows
// the transmitter command (bits 7:6) and the PLL status (bits 1:0) the PLL
// command (bits 3:2). The PLL's go bit (0x208 bit 0) clears itself
// kPllNs later and the PLL then reports lock (0x204 bit 1). Interrupt
// status 0x28 (write 1 to clear; hot plug bits 25 connect and 26 removal
// are injected), enables set at 0x2C and cleared at 0x30; the line is on
// while an enabled status bit is set. Everything else is storage.
class HdmiBlock : public RegisterModel {
public:
    static constexpr uint32_t kBase = 0x58006000, kSize = 0x2000;
    static constexpr int kIrq = 133;   // GIC interrupt (chip line 101)
    static constexpr uint32_t kSysConfig = 0x10, kIrqStatus = 0x28, kIrqEnableSet = 0x2C, kIrqEnableClr = 0x30,
                              kPowerControl = 0x40, kVideoConfig = 0x50, kPllStatus = 0x204, kPllGo = 0x208;
    static constexpr uint32_t kHotPlugConnect = 1u << 25, kHotPlugRemove = 1u << 26;
    static constexpr uint64_t kResetNs = 20000, kPllNs = 300000;
    HdmiBlock(Scheduler& clock, LineFn line);
    bool install(Bus& bus, uint32_t base = kBase) { return bus.map_view(BusView::Host, base, kSize, this); }
    void hot_plug(bool connected) { raise(kIrqStatus, connected ? kHotPlugConnect : kHotPlugRemove); }
    // A PLL that never locks.
    void set_pll_dead(bool dead) { pll_dead_ = dead; }

private:
    bool pll_dead_ = false;
};

// ---- Touch controller (I2C slave 0x41) --------------------------------------------

// A resistive touch controller: byte registers behind a one-byte register
// pointer (storage). Register 0x40 reads bit 7 while the panel is touched;
// reads at 0xD7 give the four sample bytes of the scripted contact (x in
// byte 0 and the high half of byte 1, y in the low half of byte 1 and
// byte 2, pressure in byte 3), each sample moved by the next injected
// noise offset. A contact raises the touch line (`line` is called) when
// the controller is armed; a write of 0x0A arms it again (the driver
// writes 0x0B, then 0x0A, once it saw the release), and raises the line at
// once when the panel is still touched.
class TouchController : public I2cSlave {
public:
    static constexpr uint16_t kAddress = 0x41;
    explicit TouchController(std::function<void()> line) : line_(std::move(line)) {}
    uint16_t address() const override { return kAddress; }
    bool start(bool read) override;
    bool write_byte(uint8_t b) override;
    uint8_t read_byte() override;

    void touch(uint16_t x, uint16_t y);
    void release();
    void add_noise(int dx, int dy);
    // Every register write, in order: (register, value).
    std::vector<std::pair<uint8_t, uint8_t>> writes();
    unsigned samples_read();

private:
    std::mutex m_;
    std::function<void()> line_;
    uint8_t regs_[256] = {};
    uint8_t ptr_ = 0;
    bool want_ptr_ = false;
    unsigned byte_ = 0;
    uint8_t sample_[4] = {};
    bool touched_ = false, armed_ = true;
    uint16_t x_ = 0, y_ = 0;
    std::vector<std::pair<int, int>> noise_;
    size_t noise_at_ = 0;
    unsigned samples_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> writes_;
};

} // namespace sim
