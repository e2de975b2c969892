// The I2C driver's core: bus power requests, the per-bus transfer state
// machine and the interrupt entries. Shared state lives in i2c_priv.h.
#include "i2c_priv.h"

// Runs each bus's queued scenarios as a state machine that moves one step per controller event.
// With b.phase at 0, i2c_core_isrHandler picks a queue, takes the bus lock, saves the host's
// registers and starts the head transaction; later calls hand one status bit to step(). I2c_isr
// masks the line and posts I2c_swi, which runs the step and unmasks the line again.
// transaction_done moves on within a scenario, and end_message restores the registers, reports the
// status and posts the next run. bus_request and bus_release count the users of each bus.
#define VKMM_OSAL_TRACE_FILE "src/i2c_core"

namespace i2c {

Driver g;

namespace {

constexpr uint32_t kSysc = 0x10, kStat = 0x28, kIeSet = 0x2C, kIeClr = 0x30, kWe = 0x34, kSyss = 0x90;
constexpr uint32_t kBuf = 0x94, kCnt = 0x98, kData = 0x9C, kCon = 0xA4, kOa = 0xA8, kSa = 0xAC;
constexpr uint32_t kPsc = 0xB0, kScll = 0xB4, kSclh = 0xB8, kBufStat = 0xC0;
constexpr uint16_t AL = 1u << 0, NACK = 1u << 1, ARDY = 1u << 2, RRDY = 1u << 3, XRDY = 1u << 4;
constexpr uint16_t BF = 1u << 8, BB = 1u << 12, RDR = 1u << 13, XDR = 1u << 14;
constexpr uint16_t EN = 1u << 15, MST = 1u << 10, TRX = 1u << 9, XSA = 1u << 8, STP = 1u << 1, STT = 1u << 0;
constexpr uint32_t kPollLimit = 100000;
constexpr uint8_t kMaxRestarts = 8;
constexpr uint32_t kStepFailed = 4;

// Both the save and the restore loop run over exactly seven entries, so a longer list needs them
// and b.saved changed too.
const uint32_t kSaved[7] = {kPsc, kScll, kSclh, kBuf, kSysc, kWe, kIeSet};

uint16_t rd(Bus& b, uint32_t off) { return hw_read16(b.base + off); }
void wr(Bus& b, uint32_t off, uint16_t v) { hw_write16(b.base + off, v); }

// The threshold is the byte count less one. Up to 16 bytes fit one event, so 9 bytes give 8; a
// longer transfer gets 11, which is 12 bytes per event, and a shorter tail is left to XDR or RDR.
// n must be at least 1.
uint16_t fifo_threshold(uint32_t n) { return uint16_t(n <= 16 ? n - 1 : 11); }

Queue& active(Bus& b) { return b.q[b.active]; }
I2c_ScenarioDesc& cur_msg(Bus& b) { Queue& q = active(b); return q.msgs[q.msgRd]; }
I2c_Transaction& cur_tr(Bus& b) { Queue& q = active(b); return q.trs[q.trRd]; }
const I2c_ConfigInfo& dev_of(Bus& b) { return g.slots[cur_msg(b).deviceHandle].cfg; }

// Changes only the masked fields and keeps the other bits. Speed 2, for instance, sets bits 12-13
// of kCon to 1 (0x1000) and bits 13-15 of kOa to 1 (0x2000).
void program_speed_and_address(Bus& b, const I2c_ConfigInfo& d) {
    struct Timing { uint16_t psc, scll, sclh, mode, code; };
    static const Timing kTimings[3] = {{3, 0x72, 0x72, 0, 0}, {2, 0x24, 0x19, 0, 0}, {0, 0x972, 0x972, 1, 1}};
    if (d.speed < 3) {
        const Timing& t = kTimings[d.speed];
        wr(b, kPsc, t.psc);
        wr(b, kScll, t.scll);
        wr(b, kSclh, t.sclh);
        wr(b, kCon, uint16_t((rd(b, kCon) & ~0x3000u) | (t.mode << 12)));
        wr(b, kOa, uint16_t((rd(b, kOa) & ~0xE000u) | (t.code << 13)));
    }
    wr(b, kSa, uint16_t((rd(b, kSa) & ~0x3FFu) | (d.slaveAddress & 0x3FF)));
    uint16_t con = rd(b, kCon);
    wr(b, kCon, uint16_t(d.addressBits == 10 ? con | XSA : con & ~XSA));
}

// Without STP the controller keeps the bus, so the next start is a repeated start and no other
// master gets in between the sub-address and the data, or between the transactions of a scenario.
void start_bus(Bus& b, bool stop, bool transmit) {
    uint16_t con = rd(b, kCon) | EN | STT | MST;
    con = stop ? (con | STP) : uint16_t(con & ~STP);
    con = transmit ? (con | TRX) : uint16_t(con & ~TRX);
    wr(b, kCon, con);
}

// Enables the controller and waits, boundedly, for its reset to be done.
bool enable(Bus& b) {
    wr(b, kCon, rd(b, kCon) | EN);
    for (uint32_t i = 0; i < kPollLimit; ++i) {
        if (rd(b, kSyss) & 1) return true;
        Thalos_HwiLetPendingIn();
    }
    VKMM_OSAL_TRACE_ERR(0x1, "I2C reset not done on bus %d", int(&b - g.bus));
    return false;
}

void reset(Bus& b) {
    wr(b, kCon, rd(b, kCon) & ~EN);
    wr(b, kSysc, rd(b, kSysc) | 0x2);
}

// FIFO copies move 1 to 16 bytes.
void fifo_write(Bus& b, const uint8_t* p, uint32_t n) {
    if (n < 1 || n > 16) return;
    for (uint32_t i = 0; i < n; ++i) wr(b, kData, p[i]);
}
void fifo_read(Bus& b, uint8_t* p, uint32_t n) {
    if (n < 1 || n > 16) return;
    for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(rd(b, kData));
}

// Sends at most four bytes. With msbFirst at 1 and a size of 2, address 0x1234 goes out as 0x12,
// 0x34; otherwise as 0x34, 0x12.
void send_subaddress(Bus& b, const I2c_ConfigInfo& d, uint32_t addr) {
    uint8_t bytes[4];
    unsigned n = d.subAddressSize > 4 ? 4 : d.subAddressSize;
    for (unsigned i = 0; i < n; ++i) {
        unsigned k = (d.msbFirst == 1 && (n == 2 || n == 4)) ? n - 1 - i : i;
        bytes[i] = uint8_t(addr >> (8 * k));
    }
    fifo_write(b, bytes, n);
}

bool is_last(Bus& b) { return cur_msg(b).count == 1; }

uint32_t start_transaction(Bus& b);

uint32_t start_read(Bus& b) {
    const I2c_ConfigInfo& d = dev_of(b);
    I2c_Transaction& t = cur_tr(b);
    uint16_t rx = d.rxBurst == 1 ? fifo_threshold(t.dataCount) : 0;
    wr(b, kBuf, uint16_t(((d.subAddressSize - 1) & 0x3F) | ((rx & 0x3F) << 8)));
    if (!enable(b)) return kStepFailed;
    wr(b, kCnt, d.subAddressSize);
    unsigned key = Thalos_HwiDisable();
    // Only the first start of a scenario tests BB: later ones run with a nonzero phase, when this
    // controller itself may be holding the bus. A busy bus parks the message in phase 10 until BF
    // arrives.
    if (b.phase == 0 && (rd(b, kStat) & BB)) {
        hw_write32(b.base + kIeSet, BF);
        Thalos_HwiRestore(key);
        b.phase = 10;
        return 0;
    }
    Thalos_HwiRestore(key);
    hw_write32(b.base + kIeSet, 0x201F);
    start_bus(b, false, true);
    b.phase = 4;
    return 0;
}

// A burst device gets the sub-address and all data in one transfer; without burst each data byte
// is a transfer of its own with its own sub-address. With 2 address and 20 data bytes that is one
// transfer of 22, or 20 transfers of 3.
uint32_t start_write(Bus& b) {
    const I2c_ConfigInfo& d = dev_of(b);
    I2c_Transaction& t = cur_tr(b);
    uint32_t count;
    uint16_t tx;
    if (d.txBurst == 1) {
        count = d.subAddressSize + t.dataCount;
        tx = fifo_threshold(count);
    } else {
        count = d.subAddressSize + 1u;
        tx = d.subAddressSize;
    }
    wr(b, kBuf, uint16_t(tx & 0x3F));
    if (!enable(b)) return kStepFailed;
    wr(b, kCnt, uint16_t(count));
    unsigned key = Thalos_HwiDisable();
    if (b.phase == 0 && (rd(b, kStat) & BB)) {
        hw_write32(b.base + kIeSet, BF);
        Thalos_HwiRestore(key);
        VKMM_OSAL_TRACE_ERR(0x1, "Bus is busy");
        b.phase = 10;
        return 0;
    }
    Thalos_HwiRestore(key);
    hw_write32(b.base + kIeSet, 0x4017);
    // The stop may go with this start only if the whole transaction fits into it; otherwise the
    // ARDY step adds it for the final byte.
    bool fits = d.txBurst == 1 || t.dataCount == 1;
    start_bus(b, is_last(b) && fits, true);
    b.phase = 1;
    return 0;
}

uint32_t start_transaction(Bus& b) {
    if (active(b).trCount == 0) return I2C_E_NULL;
    b.pos = 0;
    return cur_tr(b).direction == 0 ? start_read(b) : start_write(b);
}

// Drops the transactions of the current scenario still in the ring.
void drop_rest(Bus& b) {
    Queue& q = active(b);
    unsigned key = Thalos_HwiDisable();
    // count still includes the current transaction, so trRd lands on the next scenario's first
    // entry: from 3, with a capacity of 5 and n of 3, it becomes 1.
    uint32_t n = cur_msg(b).count;
    if (n > q.trCount) n = q.trCount;
    q.trRd = (q.trRd + n) % q.trCap;
    q.trCount -= n;
    cur_msg(b).count = 0;
    Thalos_HwiRestore(key);
}

void end_message(Bus& b, uint32_t status) {
    // The restore below writes kIeSet, which only adds enables, so the firmware's own are cleared
    // first.
    hw_write32(b.base + kIeClr, 0xFFFF);
    if (b.held) {
        // The registers go back while the lock is still held, because the host may use the
        // controller once it is released.
        for (int i = 0; i < 7; ++i) wr(b, kSaved[i], b.saved[i]);
        b.waitPolicy[0] = 0;
        slpm_leave_resource_mutex(&b.resource, SLPM_RES_I2C);
        b.held = false;
    }
    I2c_ScenarioDesc m = cur_msg(b);
    // The message is still at the head of its ring here. A callback that posts a request therefore
    // finds at least two queued and does not start the bus from inside this step.
    if (m.callback) m.callback(m.callbackArg, status);
    Queue& q = active(b);
    unsigned key = Thalos_HwiDisable();
    q.msgRd = (q.msgRd + 1) % q.msgCap;
    --q.msgCount;
    uint32_t left = b.q[0].msgCount + b.q[1].msgCount;
    Thalos_HwiRestore(key);
    b.phase = 0;
    b.restarts = 0;
    if (left) Thalos_SwiPost(b.swi);
}

// A step met a controller state the transfer cannot go on from.
void controller_error(Bus& b) {
    reset(b);
    drop_rest(b);
    end_message(b, I2C_CTRL_ERROR);
}

void transaction_done(Bus& b) {
    Queue& q = active(b);
    I2c_ScenarioDesc& m = cur_msg(b);
    unsigned key = Thalos_HwiDisable();
    I2c_Transaction done = q.trs[q.trRd];
    q.trRd = (q.trRd + 1) % q.trCap;
    --q.trCount;
    // The byte just read is changed and put into the next transaction's buffer before that one
    // starts. With 0x81 read, op 1 and mask 0x02 give 0x83; op 2 and mask 0x01 give 0x80.
    if (m.count > 1 && m.rmwOp && q.trCount) {
        uint8_t v = done.dataPtr[0];
        v = m.rmwOp == 1 ? uint8_t(v | m.rmwMask) : uint8_t(v & ~m.rmwMask);
        q.trs[q.trRd].dataPtr[0] = v;
    }
    --m.count;
    Thalos_HwiRestore(key);
    if (m.count > 0) {
        if (start_transaction(b) != 0) controller_error(b);
    } else {
        end_message(b, I2C_DONE);
    }
}

// One interrupt step; 0, or kStepFailed.
uint32_t step(Bus& b, uint16_t kind) {
    const I2c_ConfigInfo& d = dev_of(b);
    I2c_Transaction& t = cur_tr(b);
    uint32_t left = t.dataCount > b.pos ? t.dataCount - b.pos : 0;
    uint16_t txthr = rd(b, kBuf) & 0x3F, rxthr = (rd(b, kBuf) >> 8) & 0x3F;
    auto clear = [&] { hw_write32(b.base + kStat, kind); };
    switch (kind) {
    case XRDY:
        if (b.phase == 1) {
            send_subaddress(b, d, t.subAddress + b.pos);
            // The sub-address shares the first FIFO load. For 2 address and 20 data bytes the
            // threshold is 11, so room is 12 - 2 = 10 and the other 10 bytes follow as the tail.
            uint32_t room = txthr + 1u > d.subAddressSize ? txthr + 1u - d.subAddressSize : 0;
            uint32_t n = room < left ? room : left;
            fifo_write(b, t.dataPtr + b.pos, n);
            b.pos = uint16_t(b.pos + n);
            clear();
            b.phase = 2;
        } else if (b.phase == 2) {
            uint32_t n = txthr + 1u < left ? txthr + 1u : left;
            fifo_write(b, t.dataPtr + b.pos, n);
            b.pos = uint16_t(b.pos + n);
            clear();
        } else if (b.phase == 4) {
            send_subaddress(b, d, t.subAddress + b.pos);
            clear();
            b.phase = 5;
        } else {
            clear();
        }
        return 0;
    case XDR:
        // XDR stays enabled after an earlier write of the same scenario, so outside phase 2 it is
        // only acknowledged.
        if (b.phase != 2) return clear(), 0;
        if (d.txBurst != 1) return kStepFailed;
        {
            uint32_t level = rd(b, kBufStat) & 0x3F;
            // The tail the controller asks for has to match what is left of the buffer; otherwise
            // the two are out of step and the transfer fails.
            if (level != 0 && level != left) return kStepFailed;
            if (level) {
                fifo_write(b, t.dataPtr + b.pos, level);
                b.pos = uint16_t(b.pos + level);
            }
        }
        clear();
        b.phase = 3;
        return 0;
    case RRDY:
        if (b.phase == 6) {
            uint32_t n = rxthr + 1u < left ? rxthr + 1u : left;
            fifo_read(b, t.dataPtr + b.pos, n);
            b.pos = uint16_t(b.pos + n);
        } else if (b.phase == 8) {
            fifo_read(b, t.dataPtr + b.pos, 1);
            b.pos = uint16_t(b.pos + 1);
            b.phase = 9;
        }
        clear();
        return 0;
    case RDR:
        if (b.phase != 6) return clear(), 0;
        if (d.rxBurst != 1) return kStepFailed;
        {
            uint32_t level = (rd(b, kBufStat) >> 8) & 0x3F;
            if (level != 0 && level != left) return kStepFailed;
            if (level) {
                fifo_read(b, t.dataPtr + b.pos, level);
                b.pos = uint16_t(b.pos + level);
            }
        }
        clear();
        b.phase = 7;
        return 0;
    case ARDY:
        // ARDY is cleared before the next stage starts, so that an ARDY raised by that stage is
        // not wiped out.
        clear();
        switch (b.phase) {
        case 2:
            if (b.pos >= t.dataCount) return transaction_done(b), 0;
            if (d.txBurst != 0) return kStepFailed;
            wr(b, kCnt, uint16_t(d.subAddressSize + 1));
            // left was taken after the previous byte moved pos, so 1 means the byte about to be
            // sent is the last.
            start_bus(b, is_last(b) && left == 1, true);
            b.phase = 1;
            return 0;
        case 3: case 6: case 7:
            transaction_done(b);
            return 0;
        case 5: {
            uint16_t cnt = d.rxBurst == 1 ? t.dataCount : 1;
            wr(b, kCnt, cnt);
            b.phase = d.rxBurst == 1 ? 6 : 8;
            start_bus(b, is_last(b) && b.pos + cnt >= t.dataCount, false);
            return 0;
        }
        case 9:
            if (b.pos >= t.dataCount) return transaction_done(b), 0;
            if (d.rxBurst != 0) return kStepFailed;
            wr(b, kCnt, d.subAddressSize);
            start_bus(b, false, true);
            b.phase = 4;
            return 0;
        default:
            return 0;
        }
    case BF:
        clear();
        // held stays true during the wait, so the rerun from phase 0 does not save the firmware's
        // own register values over the host's.
        if (b.phase == 10) {
            hw_write32(b.base + kIeClr, BF);
            reset(b);
            b.phase = 0;
            Thalos_SwiPost(b.swi);
        }
        return 0;
    case NACK:
        clear();
        if (b.phase >= 1 && b.phase <= 9) {
            reset(b);
            drop_rest(b);
            end_message(b, I2C_NACK);
        }
        return 0;
    case AL:
        clear();
        if (b.phase >= 1 && b.phase <= 9) {
            reset(b);
            // Eight restarts are allowed per scenario and the ninth AL ends it. Each restart
            // repeats the current transaction from its first byte, not the finished ones.
            if (++b.restarts > kMaxRestarts) {
                drop_rest(b);
                end_message(b, I2C_CTRL_ERROR);
                return 0;
            }
            program_speed_and_address(b, d);
            if (start_transaction(b) != 0) controller_error(b);
        }
        return 0;
    }
    return 0;
}

}  // namespace

// Only the first user of a bus goes to the power manager; later ones just raise the count. It may
// suspend on the mutex, so it belongs in a task.
uint32_t bus_request(uint8_t bus) {
    Bus& b = g.bus[bus];
    if (!pI2C_mutex || VKMM_OSAL_ObtainMutex(*pI2C_mutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_DEP_ERR(0x1, "pI2C_mutex Mutex Obtain failed! ");
        return I2C_E_MUTEX;
    }
    b.params.word[1] = (b.params.word[1] & ~0xFFu) | uint32_t(bus + 1);
    ++b.useCount;
    if (b.useCount == 1) {
        int st = slpm_request_pm_resource(&b.resource, SLPM_RES_I2C, &b.params);
        if (st != 0) {
            VKMM_OSAL_TRACE_ERR(0x1, "I2C Request FAILED status(0x%x)", unsigned(st));
            --b.useCount;
            VKMM_OSAL_ReleaseMutex(*pI2C_mutex);
            return I2C_E_POWER;
        }
    }
    if (VKMM_OSAL_ReleaseMutex(*pI2C_mutex) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_DEP_ERR(0x1, "pI2C_mutex Mutex Release failed! ");
        return I2C_E_MUTEX;
    }
    return 0;
}

uint32_t bus_release(uint8_t bus) {
    Bus& b = g.bus[bus];
    if (!pI2C_mutex || VKMM_OSAL_ObtainMutex(*pI2C_mutex, VKMM_OSAL_SUSPEND) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_DEP_ERR(0x1, "pI2C_mutex Mutex Obtain failed! ");
        return I2C_E_MUTEX;
    }
    if (b.useCount > 0 && --b.useCount == 0) {
        int st = slpm_release_pm_resource(&b.resource, &b.params);
        if (st != 0) {
            VKMM_OSAL_TRACE_ERR(0x1, "I2C Release FAILED status(0x%x)", unsigned(st));
            VKMM_OSAL_ReleaseMutex(*pI2C_mutex);
            return I2C_E_MUTEX;
        }
    }
    if (VKMM_OSAL_ReleaseMutex(*pI2C_mutex) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_TRACE_DEP_ERR(0x1, "pI2C_mutex Mutex Release failed! ");
        return I2C_E_MUTEX;
    }
    return 0;
}

}  // namespace i2c

using namespace i2c;

extern "C" {

void i2c_core_isrHandler(uint8_t bus) {
    Bus& b = g.bus[bus];
    if (b.phase == 0) {
        // The queue is chosen only in phase 0, so b.active keeps naming the running message's
        // queue, and a new queue 0 request waits for that message to end.
        if (b.q[0].msgCount) b.active = 0;
        else if (b.q[1].msgCount) b.active = 1;
        if (active(b).msgCount == 0) return;
        Thalos_HwiDisableInterrupt(b.irq);
        if (!b.held) {
            b.waitPolicy[0] = 0;
            slpm_enter_resource_mutex(&b.resource, SLPM_RES_I2C, 0, 0);
            b.held = true;
            for (int i = 0; i < 7; ++i) b.saved[i] = rd(b, kSaved[i]);
        }
        program_speed_and_address(b, dev_of(b));
        if (start_transaction(b) != 0) controller_error(b);
        return;
    }
    uint16_t st = rd(b, kStat) & rd(b, kIeSet) & 0x63FF;
    // One event is served per call; another still pending raises the line again once it is
    // unmasked. Errors come first, and RRDY and RDR come before ARDY so that received bytes leave
    // the FIFO before the transaction is closed.
    static const uint16_t kOrder[] = {AL, NACK, RRDY, RDR, XRDY, XDR, ARDY, BF};
    for (uint16_t k : kOrder) {
        if (!(st & k)) continue;
        if (step(b, k) != 0) controller_error(b);
        return;
    }
}

void I2c_isr(uintptr_t bus) {
    Bus& b = g.bus[bus];
    // The line is masked also while the host drives the bus: its interrupts
    // are the host's, and a level line left unmasked would come back at once.
    Thalos_HwiDisableInterrupt(b.irq);
    // Without the lock nothing is posted, and the line stays masked until a request starts the
    // bus.
    if (b.held) Thalos_SwiPost(b.swi);
}

void I2c_swi(uintptr_t bus, uintptr_t) {
    Bus& b = g.bus[bus];
    i2c_core_isrHandler(uint8_t(bus));
    // Unmasking waits until the step has cleared its event, or the same level would interrupt
    // again at once.
    Thalos_HwiEnableInterrupt(b.irq);
}

uint32_t I2c_busUseCount(uint8_t bus) { return bus < I2C_NUM_BUSES ? g.bus[bus].useCount : 0; }
void I2c_resetForTest_P(void) { g = Driver{}; }

bool I2c_busHeld(uint8_t bus) { return bus < I2C_NUM_BUSES && g.bus[bus].held; }

}  // extern "C"
