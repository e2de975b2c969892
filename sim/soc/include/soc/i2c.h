// The chip's I2C controllers and the devices on their buses.
//
// One I2cController object is one bus: the firmware's view maps it at
// 0xA8070000, 0xA8072000, 0xA8060000 and 0xA8350000 (buses 0-3, AppM3
// interrupts 41-44); the host's view maps the same object at its own
// addresses, so both sides see one controller.
//
// Registers (fields in bits 0-15, one register per 4 bytes):
//   0x10 system configuration: bit 1 soft reset (every register back to
//        its reset value, reset done cleared; reads back 0)
//   0x28 interrupt status (write 1 to clear), 0x2C enable set, 0x30 enable
//        clear (both read the enables); the line is on while
//        (status & enables) != 0
//   0x34 wake-up enable; 0x90 system status: bit 0 reset done, which reads
//        1 a moment (kResetDoneNs of board time) after the controller is
//        enabled (control bit 15)
//   0x94 buffer configuration: transmit threshold bits 0-5, receive
//        threshold bits 8-13 (threshold = field + 1 bytes)
//   0x98 data count, 0x9C data (one FIFO byte per access), 0xA4 control
//        (15 enable, 12-13 mode, 10 master, 9 transmitter, 8 ten-bit, 1
//        stop, 0 start; start and stop read back 0), 0xA8 own address, 0xAC
//        slave address, 0xB0 prescaler, 0xB4/0xB8 SCL low/high time, 0xC0
//        buffer status (transmit level bits 0-5, receive level 8-13)
// Status bits: 0 AL, 1 NACK, 2 ARDY, 3 RRDY, 4 XRDY, 8 BF, 12 BB (reads the
// bus state), 13 RDR, 14 XDR.
//
// A transaction starts with a control write that has start, enable and
// master set: the address phase goes to the device at the slave address
// (no device, or one that refuses, gives NACK and ends it). A write then
// asks for its data-count bytes in chunks: XRDY for each chunk of the
// transmit threshold, then XDR with the transmit level showing the bytes
// still wanted; a read fills the receive FIFO with threshold chunks (RRDY)
// and the tail (RDR, the receive level showing it). A chunk's bit is
// cleared by the driver; the next chunk follows once the chunk has moved and
// its bit is clear. After the last byte: ARDY, and a stop when asked; a
// start without a stop before it is a repeated start.
//
// The host's view maps the same four controllers at 0x48070000,
// 0x48072000, 0x48060000 and 0x48350000; its driver reads and clears the
// status at 0x88 (the same register as 0x28). The buffer status's bits
// 14-15 give the FIFO depth code (8 << code bytes; 0 unless a test sets
// another).
//
// Test calls inject an arbitration loss (the next starts give AL), a slave
// that refuses its address phases (NACK), a busy bus (BB reads 1 for a
// while, then BF), a stuck bus (BB reads 1 until the test register 0xBC is
// written with 0xA000, the SCL/SDA test mode that clocks the bus free) and
// record the bus traffic as text.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "soc/regkit.h"

namespace sim {

// A device on an I2C bus.
class I2cSlave {
public:
    virtual ~I2cSlave() = default;
    virtual uint16_t address() const = 0;
    // Address phase; false: not acknowledged.
    virtual bool start(bool read) = 0;
    virtual bool write_byte(uint8_t b) = 0;
    virtual uint8_t read_byte() = 0;
    virtual void stop() {}
};

// A device with a map of byte registers: a write's first `sub_bytes` bytes
// (1, 2 or 4; most significant first or not) set the register pointer, the
// following bytes are stored from there on; a read returns registers from
// the pointer; the pointer advances with each byte. A NACK script refuses
// chosen address phases.
class I2cRegisterDevice : public I2cSlave {
public:
    I2cRegisterDevice(uint16_t addr, unsigned sub_bytes, bool msb_first)
        : addr_(addr), sub_bytes_(sub_bytes), msb_first_(msb_first) {}
    uint16_t address() const override { return addr_; }
    bool start(bool read) override;
    bool write_byte(uint8_t b) override;
    uint8_t read_byte() override;

    uint8_t reg(uint32_t r) const;
    void set_reg(uint32_t r, uint8_t v) { regs_[r] = v; }
    // Address phases from now on: entry i true refuses the i-th one.
    void nack_script(std::vector<bool> script) {
        script_ = std::move(script);
        phase_ = 0;
    }
    // Every register write, in order: (register, value).
    const std::vector<std::pair<uint32_t, uint8_t>>& writes() const { return writes_; }
    uint32_t pointer() const { return ptr_; }

private:
    uint16_t addr_;
    unsigned sub_bytes_;
    bool msb_first_;
    std::map<uint32_t, uint8_t> regs_;
    std::vector<bool> script_;
    size_t phase_ = 0;
    unsigned index_ = 0;
    uint32_t ptr_ = 0;
    std::vector<std::pair<uint32_t, uint8_t>> writes_;
};

class I2cController : public RegisterModel {
public:
    static constexpr uint32_t kSize = 0x100;
    static constexpr uint32_t kSysc = 0x10, kStat = 0x28, kIeSet = 0x2C, kIeClr = 0x30, kWe = 0x34;
    static constexpr uint32_t kSyss = 0x90, kBuf = 0x94, kCnt = 0x98, kData = 0x9C, kCon = 0xA4;
    static constexpr uint32_t kOa = 0xA8, kSa = 0xAC, kPsc = 0xB0, kScll = 0xB4, kSclh = 0xB8, kTest = 0xBC, kBufStat = 0xC0;
    static constexpr uint32_t kHostStat = 0x88;
    static constexpr uint32_t kAL = 1u << 0, kNACK = 1u << 1, kARDY = 1u << 2, kRRDY = 1u << 3, kXRDY = 1u << 4;
    static constexpr uint32_t kBF = 1u << 8, kBB = 1u << 12, kRDR = 1u << 13, kXDR = 1u << 14;
    static constexpr uint32_t kConEn = 1u << 15, kConMst = 1u << 10, kConTrx = 1u << 9, kConXsa = 1u << 8;
    static constexpr uint32_t kConStp = 1u << 1, kConStt = 1u << 0;
    static constexpr uint64_t kResetDoneNs = 2000;

    explicit I2cController(Scheduler* clock);
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    void attach(I2cSlave* dev);
    void detach(I2cSlave* dev);

    // Test calls.
    void lose_arbitration(int starts) { al_ = starts; }
    // The next `starts` address phases to `addr` are not acknowledged (-1:
    // every one from now on; 0: none).
    void refuse(uint16_t addr, int starts) {
        refuse_addr_ = addr;
        refuse_ = starts;
    }
    // BB reads 1 until the test register clocks the bus free.
    void stick_bus();
    bool bus_stuck() const { return stuck_; }
    void set_fifo_depth_code(uint32_t code) { fifo_code_ = code & 3; }
    // Controller resets (soft reset) so far.
    unsigned resets() const { return resets_; }
    // BB reads 1 for `ns` of board time; then BF is raised.
    void hold_bus_busy(uint64_t ns);
    // Bus traffic: "S 36 W", "Sr 36 R", "W 30" (byte written), "R 21" (byte
    // read), "NACK", "AL", "P" (stop), "END" (ARDY without stop).
    std::vector<std::string> transcript();
    void clear_transcript();
    uint64_t overruns() const { return overruns_; }

private:
    void control_written(uint32_t v);
    void data_written(uint8_t b);
    uint8_t data_read();
    void status_written();
    void next_chunk();
    void maybe_continue();
    void soft_reset();
    void note(const char* fmt, unsigned a = 0, const char* s = "");
    void update_busy();

    std::vector<I2cSlave*> devices_;
    I2cSlave* cur_ = nullptr;
    bool active_ = false;
    bool transmit_ = false;
    bool stop_ = false;
    bool held_ = false;         // the last transaction ended without a stop
    uint32_t remaining_ = 0;
    uint32_t expect_ = 0;       // bytes of the current chunk
    uint32_t got_ = 0;          // bytes of it moved
    uint32_t waiting_ = 0;      // the chunk's status bit
    std::deque<uint8_t> rx_;
    int al_ = 0;
    uint16_t refuse_addr_ = 0;
    int refuse_ = 0;
    bool stuck_ = false;
    bool held_busy_ = false;    // hold_bus_busy's time
    unsigned resets_ = 0;
    uint32_t fifo_code_ = 0;
    uint64_t overruns_ = 0;
    std::vector<std::string> log_;
};

constexpr int kNumI2cBuses = 4;
constexpr uint32_t kI2cFwBase[kNumI2cBuses] = {0xA8070000u, 0xA8072000u, 0xA8060000u, 0xA8350000u};
constexpr int kI2cFwIrq[kNumI2cBuses] = {41, 42, 43, 44};
constexpr uint32_t kI2cHostBase[kNumI2cBuses] = {0x48070000u, 0x48072000u, 0x48060000u, 0x48350000u};

// The four controllers, mapped in the firmware's view with their lines on
// AppM3's controller, and in the host's view.
class I2cBuses {
public:
    I2cBuses(Bus& bus, Scheduler& clock, IrqController& appm3);
    I2cBuses(const I2cBuses&) = delete;
    I2cBuses& operator=(const I2cBuses&) = delete;
    bool installed() const { return installed_; }
    I2cController& operator[](int n) { return *ctl_[n]; }

private:
    std::unique_ptr<I2cController> ctl_[kNumI2cBuses];
    bool installed_ = true;
};

}  // namespace sim
