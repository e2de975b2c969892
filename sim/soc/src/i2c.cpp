/*
 * Models a scripted register-map slave and an I2C controller that performs bus transfers inside
 * the register writes that ask for them. A control write addresses a slave and opens the first
 * chunk; each chunk raises a status bit, and the next one starts once its bytes have passed
 * through the data register and that bit has been cleared. When the count runs out, the transfer
 * ends with a stop or leaves the bus held for a repeated start. Bus events are also logged as
 * short text lines, which form the transcript.
 */
#include "soc/i2c.h"

#include <algorithm>
#include <cstdio>

namespace sim {

// ---- the register-map device ------------------------------------------------------

bool I2cRegisterDevice::start(bool read) {
    // Entry n of script_ decides the nth start, repeated starts included; once the script has run
    // out, each start is acknowledged.
    bool nack = phase_ < script_.size() && script_[phase_];
    ++phase_;
    if (nack) return false;
    // Only a write start expects register-address bytes again. A read start leaves ptr_ alone, so
    // writing an address and then restarting for read continues from that register.
    if (!read) index_ = 0;
    return true;
}

bool I2cRegisterDevice::write_byte(uint8_t b) {
    // The first sub_bytes_ bytes build the register number. With two of them, 0x12 then 0x34 gives
    // 0x1234 when msb_first_ is set and 0x3412 otherwise.
    if (index_ < sub_bytes_) {
        if (index_ == 0) ptr_ = 0;
        if (msb_first_) ptr_ = (ptr_ << 8) | b;
        else ptr_ |= uint32_t(b) << (8 * index_);
        ++index_;
        return true;
    }
    regs_[ptr_] = b;
    writes_.emplace_back(ptr_, b);
    ++ptr_;
    return true;
}

// Reads and data writes advance the same pointer, so a later read start goes on where the last
// access stopped.
uint8_t I2cRegisterDevice::read_byte() { return reg(ptr_++); }

// A register that was never written reads as 0, and the lookup adds no entry for it.
uint8_t I2cRegisterDevice::reg(uint32_t r) const {
    auto it = regs_.find(r);
    return it == regs_.end() ? 0 : it->second;
}

// ---- the controller -------------------------------------------------------------------

I2cController::I2cController(Scheduler* clock) : RegisterModel(kSize, clock) {
    for (uint32_t off : {kSysc, kWe, kBuf, kCnt, kOa, kSa, kPsc, kScll, kSclh, kTest}) reg(off);
    reg(kStat);
    // kBB is left out of write-one-to-clear because it is a level, recomputed by update_busy().
    w1c(kStat, 0xFFFFu & ~kBB);
    input(kStat, kBB);
    enable_pair(kIeSet, kIeClr);
    reg(kSyss, 0, 0xFFFFFFFFu);
    reg(kCon);
    self_clear(kCon, kConStt | kConStp);
    self_clear(kSysc, 0x2);
    link(kCon, kConEn, kSyss, 0x1, kResetDoneNs);
    reg(kBufStat, 0, 0xFFFFFFFFu);
    reg(kData);
    on_write(kCon, [this](uint32_t v, uint32_t, int) { control_written(v); });
    on_write(kSysc, [this](uint32_t v, uint32_t bm, int) {
        if (v & bm & 0x2) soft_reset();
    });
    on_write(kTest, [this](uint32_t v, uint32_t, int) {
        // SCL/SDA test mode with the controller enabled: the clock pulses
        // free a slave that holds the data line.
        if ((v & 0xA000) == 0xA000 && (get(kCon) & kConEn) && stuck_) {
            stuck_ = false;
            note("RECOVER");
            update_busy();
            raise(kStat, kBF);
        }
    });
    on_write(kData, [this](uint32_t v, uint32_t bm, int) {
        // Finds the lowest byte lane the access touches: a mask of 0x0000FF00 gives shift 8. One
        // byte is taken per write, however wide the access.
        unsigned shift = 0;
        while (shift < 32 && !((bm >> shift) & 0xFF)) shift += 8;
        data_written(uint8_t(v >> shift));
    });
    on_read(kData, [this](uint32_t, int) { return uint32_t(data_read()); });
    on_write(kStat, [this](uint32_t, uint32_t, int) { status_written(); });
    on_read(kBufStat, [this](uint32_t, int) {
        // Bytes still owed are reported only in a final short chunk: with 5 expected and 2
        // written, the low field reads 3.
        uint32_t tx = waiting_ == kXDR && expect_ > got_ ? expect_ - got_ : 0;
        return (tx & 0x3F) | (uint32_t(std::min<size_t>(rx_.size(), 0x3F)) << 8) | (fifo_code_ << 14);
    });
}

// The list keeps the bare pointer and later starts call through it, so a device must be detached
// before it is destroyed.
void I2cController::attach(I2cSlave* dev) {
    std::lock_guard lk(m_);
    devices_.push_back(dev);
}

void I2cController::detach(I2cSlave* dev) {
    std::lock_guard lk(m_);
    devices_.erase(std::remove(devices_.begin(), devices_.end(), dev), devices_.end());
    // A running transfer outlives its device: reads then yield 0xFF and written bytes are counted
    // but go nowhere.
    if (cur_ == dev) cur_ = nullptr;
}

void I2cController::note(const char* fmt, unsigned a, const char* s) {
    char buf[32];
    snprintf(buf, sizeof buf, fmt, a, s);
    log_.push_back(buf);
}

std::vector<std::string> I2cController::transcript() {
    std::lock_guard lk(m_);
    return log_;
}

void I2cController::clear_transcript() {
    std::lock_guard lk(m_);
    log_.clear();
}

uint32_t I2cController::read(int master, uint32_t offset, unsigned bytes) {
    // The host's status offset is an alias of kStat. The low two bits are kept so that byte
    // accesses still hit the same lane.
    if ((offset & ~3u) == kHostStat) offset = kStat | (offset & 3);
    return RegisterModel::read(master, offset, bytes);
}

void I2cController::write(int master, uint32_t offset, unsigned bytes, uint32_t value) {
    if ((offset & ~3u) == kHostStat) offset = kStat | (offset & 3);
    RegisterModel::write(master, offset, bytes, value);
}

void I2cController::update_busy() { set_input(kStat, kBB, stuck_ || held_busy_); }

void I2cController::hold_bus_busy(uint64_t ns) {
    std::lock_guard lk(m_);
    held_busy_ = true;
    update_busy();
    after(ns, [this] {
        held_busy_ = false;
        update_busy();
        raise(kStat, kBF);
    });
}

void I2cController::stick_bus() {
    std::lock_guard lk(m_);
    stuck_ = true;
    update_busy();
}

void I2cController::soft_reset() {
    reset_all();
    ++resets_;
    active_ = held_ = false;
    cur_ = nullptr;
    rx_.clear();
    waiting_ = expect_ = got_ = remaining_ = 0;
    // stuck_ and held_busy_ survive the reset, so kBB has to be set again from them after the
    // registers were cleared.
    update_busy();
}

void I2cController::control_written(uint32_t v) {
    if (!(v & kConStt) || !(v & kConEn) || !(v & kConMst)) return;
    bool read = !(v & kConTrx);
    stop_ = (v & kConStp) != 0;
    rx_.clear();
    waiting_ = expect_ = got_ = 0;
    uint16_t sa = uint16_t(get(kSa) & 0x3FF);
    // Lost arbitration ends the attempt before any slave is started, so a slave's script does not
    // advance.
    if (al_ > 0) {
        --al_;
        active_ = held_ = false;
        update_busy();
        note("AL");
        raise(kStat, kAL);
        return;
    }
    note(held_ ? "Sr %02X %s" : "S %02X %s", sa, read ? "R" : "W");
    cur_ = nullptr;
    // There is no break, so the last attached device wins when two share an address.
    for (I2cSlave* d : devices_)
        if (d->address() == sa) cur_ = d;
    // A positive refuse_ counts down on starts to refuse_addr_ only; a negative one never changes
    // and keeps refusing.
    bool refused = refuse_ != 0 && sa == refuse_addr_;
    if (refused && refuse_ > 0) --refuse_;
    if (refused || !cur_ || !cur_->start(read)) {
        active_ = held_ = false;
        update_busy();
        note("NACK");
        raise(kStat, kNACK);
        return;
    }
    active_ = true;
    update_busy();
    transmit_ = !read;
    remaining_ = get(kCnt) & 0xFFFF;
    next_chunk();
}

// Opens the next chunk or ends the transfer. A threshold field of 7 means 8 bytes, so a 20-byte
// write runs as 8 and 8 with kXRDY, then 4 with kXDR.
void I2cController::next_chunk() {
    uint32_t buf = get(kBuf);
    if (remaining_ == 0) {
        active_ = false;
        waiting_ = 0;
        if (stop_) {
            note("P");
            if (cur_) cur_->stop();
            held_ = false;
            raise(kStat, kARDY);
            return;
        }
        note("END");
        // Without a stop the bus stays held, and the next start is logged as Sr instead of S.
        held_ = true;
        raise(kStat, kARDY);
        return;
    }
    got_ = 0;
    if (transmit_) {
        uint32_t thr = (buf & 0x3F) + 1;
        waiting_ = remaining_ >= thr ? kXRDY : kXDR;
        expect_ = std::min(thr, remaining_);
    } else {
        uint32_t thr = ((buf >> 8) & 0x3F) + 1;
        waiting_ = remaining_ >= thr ? kRRDY : kRDR;
        expect_ = std::min(thr, remaining_);
        // The whole chunk is fetched from the slave before the status is raised; remaining_ drops
        // only as data_read() hands the bytes out.
        for (uint32_t i = 0; i < expect_; ++i) {
            uint8_t b = cur_ ? cur_->read_byte() : 0xFF;
            note("R %02X", b);
            rx_.push_back(b);
        }
    }
    raise(kStat, waiting_);
}

// A driver may move the data first or clear the status first, so both paths call this and
// whichever comes last opens the next chunk.
void I2cController::maybe_continue() {
    if (active_ && waiting_ && got_ >= expect_ && !(get(kStat) & waiting_)) next_chunk();
}

void I2cController::data_written(uint8_t b) {
    // Bytes beyond the current chunk are dropped and counted, not kept for the next one.
    if (!active_ || !transmit_ || got_ >= expect_) {
        ++overruns_;
        return;
    }
    note("W %02X", b);
    if (cur_) cur_->write_byte(b);
    ++got_;
    --remaining_;
    maybe_continue();
}

uint8_t I2cController::data_read() {
    if (rx_.empty()) {
        ++overruns_;
        return 0;
    }
    uint8_t b = rx_.front();
    rx_.pop_front();
    ++got_;
    --remaining_;
    maybe_continue();
    return b;
}

void I2cController::status_written() { maybe_continue(); }

// ---- the four buses -----------------------------------------------------------------

I2cBuses::I2cBuses(Bus& bus, Scheduler& clock, IrqController& appm3) {
    for (int n = 0; n < kNumI2cBuses; ++n) {
        ctl_[n] = std::make_unique<I2cController>(&clock);
        ctl_[n]->irq_output(I2cController::kStat, I2cController::kIeSet, appm3, kI2cFwIrq[n], 0x7FFF);
        // The call stands before installed_, so each range is mapped even after an earlier
        // failure, and a single failure still makes the result false.
        installed_ = bus.map(kI2cFwBase[n], I2cController::kSize, ctl_[n].get()) && installed_;
        installed_ = bus.map_view(BusView::Host, kI2cHostBase[n], I2cController::kSize, ctl_[n].get()) && installed_;
    }
}

}  // namespace sim
