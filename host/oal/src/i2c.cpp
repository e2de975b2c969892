// The kernel I2C master: a polled driver of the four I2C controllers with
// one lock per bus, recovery of a controller that lost its context or a
// bus that hangs, a bounded number of attempts per transfer, and one-byte
// register access to the companion chip on the first bus.
#include <cstring>

#include "../prcm/prcm_internal.h"

namespace oal {
namespace {

// Controller registers (16-bit accesses).
enum : UINT32 {
    I2C_SYSC = 0x10, I2C_WE = 0x34, I2C_STAT = 0x88, I2C_SYSS = 0x90, I2C_BUF = 0x94, I2C_CNT = 0x98,
    I2C_DATA = 0x9C, I2C_CON = 0xA4, I2C_OA = 0xA8, I2C_SA = 0xAC, I2C_PSC = 0xB0, I2C_SCLL = 0xB4,
    I2C_SCLH = 0xB8, I2C_SYSTEST = 0xBC, I2C_BUFSTAT = 0xC0
};
enum : UINT32 {
    STAT_AL = 0x1, STAT_NACK = 0x2, STAT_ARDY = 0x4, STAT_RRDY = 0x8, STAT_XRDY = 0x10, STAT_AERR = 0x80,
    STAT_BF = 0x100, STAT_XUDF = 0x400, STAT_ROVR = 0x800, STAT_BB = 0x1000, STAT_RDR = 0x2000, STAT_XDR = 0x4000
};
constexpr UINT32 kTxBits = STAT_XRDY | STAT_XUDF | STAT_XDR, kRxBits = STAT_RRDY | STAT_ROVR | STAT_RDR;
constexpr UINT32 kI2cFirstDevice = 77;
// How often one transaction's wait for a free bus may recover the bus.
constexpr UINT32 kMaxBusRecoveries = 3;

struct I2cBusContext {
    UINT32 ownAddress, defaultSpeed, attempts, rxThreshold, txThreshold;
    UINT32 regs, currentSpeed, fifoDepth;
    void* lock;
    UINT32 index;
};

struct I2cSpeed {
    uint16_t psc, scll, sclh;
};
// Indexed by the client's speed. Rows 2 to 4 also carry a value in the upper byte of the two clock
// fields, and transfer sets 0x1000 in the control word for those speeds.
const I2cSpeed kSpeeds[5] = {
    {0x17, 0x0D, 0x0F}, {0x09, 0x05, 0x07}, {0x04, 0x1711, 0x1913}, {0x04, 0x0D11, 0x0F13}, {0x04, 0x0811, 0x0A13},
};

// Each bus starts with 5 attempts and FIFO thresholds of 5. The register base and FIFO depth stay
// zero until OALI2CInit fills them in.
I2cBusContext g_buses[4] = {
    {0x0E, 1, 5, 5, 5, 0, 1, 0, nullptr, 0}, {0x0E, 1, 5, 5, 5, 0, 1, 0, nullptr, 1},
    {0x0E, 1, 5, 5, 5, 0, 1, 0, nullptr, 2}, {0x0E, 1, 5, 5, 5, 0, 1, 0, nullptr, 3},
};
// Turned on by OALI2CPostInit. It switches both the locking and the time source of now_ms.
bool g_i2cLocksOn = false;

uint16_t rd16(const I2cBusContext& b, UINT32 off) { return INREG16(b.regs + off); }
void wr16(const I2cBusContext& b, UINT32 off, UINT32 v) { OUTREG16(b.regs + off, uint16_t(v)); }

// Milliseconds: the kernel's tick once the locks are on, before that the
// 32 kHz counter in 1/1024 s.
UINT32 now_ms() { return g_i2cLocksOn ? OALGetTickCount() : PrcmTimerCount() >> 5; }

// Polls `off` until (value & mask) == expect or `ms` pass.
bool OALI2CPollStatus(const I2cBusContext& b, UINT32 off, UINT32 mask, UINT32 expect, UINT32 ms) {
    UINT32 t0 = now_ms();
    for (UINT32 polls = 0;; ++polls) {
        UINT32 v = rd16(b, off);
        if ((v & mask) == expect) return true;
        // The poll count is a second limit beside the time, so the loop ends even if the clock
        // does not advance.
        if (now_ms() - t0 >= ms || polls >= 8192) {
            OALMSG(ZONE_WARN, (u"WARN: I2C::OALI2CPollStatus - check has timed out actual(0x%04X), expect(0x%04X)\r\n",
                               v & mask, expect));
            return false;
        }
        OALPollPause();
    }
}

void program_speed(I2cBusContext& b, UINT32 speed) {
    // An unknown speed falls back to row 1. The row actually used is recorded, so that transfer
    // reprograms the clocks only on a change and a reset can restore them.
    if (speed > 4) speed = 1;
    wr16(b, I2C_PSC, kSpeeds[speed].psc);
    wr16(b, I2C_SCLL, kSpeeds[speed].scll);
    wr16(b, I2C_SCLH, kSpeeds[speed].sclh);
    b.currentSpeed = speed;
}

// A reset loses the controller's settings, so everything is written again from the bus context.
// The setup is completed even when the reset times out; the result only tells the caller.
bool OALI2CResetDevice(I2cBusContext& b) {
    wr16(b, I2C_CON, 0);
    wr16(b, I2C_SYSC, 2);
    wr16(b, I2C_CON, rd16(b, I2C_CON) | 0x8000);
    bool ok = OALI2CPollStatus(b, I2C_SYSS, 1, 1, 10);
    if (!ok) OALMSG(ZONE_WARN, (u"WARN: I2C::OALI2CResetDevice - failed to reset device\r\n"));
    // Writing the status back to itself clears exactly the events that were pending.
    wr16(b, I2C_STAT, rd16(b, I2C_STAT));
    // The controller is disabled again while clocks, thresholds and own address are set.
    wr16(b, I2C_CON, 0);
    program_speed(b, b.currentSpeed);
    // Transmit threshold in the low byte, receive threshold in the high byte: 5 and 5 give 0x0505.
    wr16(b, I2C_BUF, b.txThreshold | (b.rxThreshold << 8));
    wr16(b, I2C_OA, b.ownAddress | 0x4000);
    wr16(b, I2C_SYSC, 0x314);
    wr16(b, I2C_WE, 0x6F6F);
    return ok;
}

struct I2cBuffer {
    UINT32 size;
    uint8_t* data;
};
// Up to two buffers sent or received as one run of bytes. The transferred count runs across both
// of them, so the next position can be found from it alone.
struct I2cPacket {
    UINT32 count, write, transferred;
    I2cBuffer buf[2];
    UINT32 total() const {
        UINT32 t = 0;
        for (UINT32 i = 0; i < count; ++i) t += buf[i].size;
        return t;
    }
};
struct I2cTransaction {
    UINT32 count, flags;
    I2cPacket pkt[2];
};

// Moves n bytes between the data register and the packet's buffers.
void move_bytes(I2cBusContext& b, I2cPacket& p, UINT32 n) {
    // Stops at the end of the packet, so callers may ask for more than is left, such as a full
    // FIFO.
    for (; n > 0 && p.transferred < p.total(); --n) {
        UINT32 at = p.transferred;
        // Finds the buffer that holds the next byte. With a 1-byte sub-address and transferred at
        // 3, the first buffer takes one off and the byte is index 2 of the data.
        UINT32 k = 0;
        while (at >= p.buf[k].size) at -= p.buf[k++].size;
        if (p.write)
            wr16(b, I2C_DATA, p.buf[k].data[at]);
        else
            p.buf[k].data[at] = uint8_t(rd16(b, I2C_DATA));
        ++p.transferred;
    }
}

enum class Result { Success, Retry };

// Waits for the bus to be free; a bus that stays busy is clocked free
// through the test register and the controller reset, at most
// kMaxBusRecoveries times.
bool OALI2CWaitForBusFree(I2cBusContext& b, const I2cClient& c) {
    // With three recoveries allowed there are at most four waits, each limited by the client's
    // timeout and by 8192 polls.
    for (UINT32 recoveries = 0;; ++recoveries) {
        UINT32 t0 = now_ms();
        bool busy = true;
        for (UINT32 polls = 0;; ++polls) {
            if (!(rd16(b, I2C_STAT) & STAT_BB)) {
                busy = false;
                break;
            }
            if (now_ms() - t0 >= c.timeout || polls >= 8192) break;
            OALPollPause();
        }
        if (!busy) return true;
        if (recoveries >= kMaxBusRecoveries) return false;
        // The test register is saved here and put back after the delay, so the controller leaves
        // test mode before it is reset.
        UINT32 test = rd16(b, I2C_SYSTEST);
        OALMSG(ZONE_INFO, (u"OALI2CWaitForBusFree:I2C Test Register:0x%x\r\n", test));
        wr16(b, I2C_CON, rd16(b, I2C_CON) | 0x8000);
        wr16(b, I2C_SYSTEST, 0xA000);
        OALBusyWait(1000);
        wr16(b, I2C_SYSTEST, test);
        if (!OALI2CResetDevice(b)) return false;
        // The reset leaves the controller disabled, so it is enabled again before the next wait.
        wr16(b, I2C_CON, 0x8000);
    }
}

// Runs the packets of a transaction as a loop over status events: each ARDY starts the next
// packet, and the ARDY after the last one means success. Each way out that does not set Success
// reports Retry, including the time limit and a bus that never became free.
Result TransactI2CPacket(I2cBusContext& b, const I2cClient& c, I2cTransaction& t) {
    wr16(b, I2C_CON, 0x8000);
    wr16(b, I2C_STAT, 0xFFFF);
    wr16(b, I2C_BUF, rd16(b, I2C_BUF) | 0x4040);
    Result r = Result::Retry;
    UINT32 sa = c.slaveAddress & 0x3FF;
    if (OALI2CWaitForBusFree(b, c)) {
        wr16(b, I2C_SA, sa);
        UINT32 t0 = now_ms();
        // Pretends that ARDY is already set, so the first pass starts packet 0 by the same path as
        // later packets.
        UINT32 stat = STAT_ARDY;
        int cur = -1;
        bool done = false;
        for (UINT32 polls = 0; !done && now_ms() - t0 < c.timeout && polls < 65536; ++polls) {
            I2cPacket* p = cur >= 0 ? &t.pkt[cur] : nullptr;
            bool left = p && p->transferred < p->total();
            if (stat & (STAT_AL | STAT_NACK | STAT_AERR)) {
                if (stat & STAT_AL)
                    OALMSG(ZONE_WARN, (u"WARN: TransactI2CPacket: Lost arbitration with address 0x%02x, stat = 0x%x\r\n", sa, stat));
                if (stat & STAT_NACK)
                    OALMSG(ZONE_WARN, (u"WARN: TransactI2CPacket: No ACK from slave device with address 0x%02x, stat = 0x%x\r\n", sa, stat));
                if (stat & STAT_AERR)
                    OALMSG(ZONE_WARN, (u"WARN: TransactI2CPacket: Access error with address 0x%02x, stat = 0x%x\r\n", sa, stat));
                if (p) p->transferred = 0;
                break;
            }
            bool handled = false;
            // A request with nothing left to move (the FIFO was filled
            // when the packet started) is only acknowledged.
            if ((stat & (kTxBits | kRxBits)) && !left) {
                // Without this acknowledgement the request would stay pending and come back on
                // each pass.
                wr16(b, I2C_STAT, stat & (kTxBits | kRxBits));
                handled = true;
            }
            if ((stat & kTxBits) && left && p->write) {
                // An underflow allows a full FIFO, a draining request moves what the FIFO status
                // reports as remaining, and a plain request moves the threshold. move_bytes cuts
                // the number to what the packet still has.
                UINT32 n = (stat & STAT_XUDF) ? b.fifoDepth
                           : (stat & STAT_XDR) ? (rd16(b, I2C_BUFSTAT) & 0x3F) : b.txThreshold;
                move_bytes(b, *p, n);
                // Acknowledged only after the bytes are in the FIFO, so the cause of the request
                // is gone before its bit is cleared.
                wr16(b, I2C_STAT, stat & kTxBits);
                handled = true;
            }
            if ((stat & kRxBits) && left && !p->write) {
                UINT32 n = (stat & STAT_ROVR) ? b.fifoDepth
                           : (stat & STAT_RDR) ? ((rd16(b, I2C_BUFSTAT) >> 8) & 0x3F) : b.rxThreshold;
                move_bytes(b, *p, n);
                wr16(b, I2C_STAT, stat & kRxBits);
                handled = true;
            }
            if (stat & STAT_ARDY) {
                wr16(b, I2C_STAT, STAT_ARDY);
                // A read has two packets: the first ARDY, the pretended one, sends the
                // sub-address, the second starts the data and the third ends here.
                if (UINT32(cur + 1) >= t.count) {
                    r = Result::Success;
                    break;
                }
                ++cur;
                I2cPacket& np = t.pkt[cur];
                // The byte count has to be in place before the control write below, which starts
                // the packet.
                wr16(b, I2C_CNT, np.total());
                // Bit 0 asks for a start condition, 0x200 selects transmit and 2 asks for a stop.
                // Only the last packet gets the stop, so the bus is kept between the sub-address
                // and the data of a read.
                UINT32 con = t.flags | 0x8001 | (np.write ? 0x200 : 0) | (UINT32(cur + 1) == t.count ? 2 : 0);
                np.transferred = 0;
                wr16(b, I2C_CON, con);
                if (np.write) {
                    // Fill the FIFO at once, as if the transmit request stood.
                    move_bytes(b, np, b.txThreshold);
                }
                handled = true;
            }
            if (!handled && left) {
                // The transfer ended early. The packet keeps its count, so transfer returns the
                // number of bytes actually moved.
                if (stat == STAT_BF) {
                    OALMSG(ZONE_WARN, (u"WARN: TransactI2CPacket: Bus freed before all bytes received/transmitted!! address 0x%02x, stat = 0x%x\r\n", sa, stat));
                    r = Result::Success;
                    break;
                }
                if (stat == (STAT_BF | STAT_BB)) {
                    OALMSG(ZONE_WARN, (u"WARN: TransactI2CPacket: Lost transaction state bus is both busy and free!! address 0x%02x, stat = 0x%x\r\n", sa, stat));
                    break;
                }
            }
            if (!handled) OALPollPause();
            stat = rd16(b, I2C_STAT);
            p = cur >= 0 ? &t.pkt[cur] : nullptr;
            // For the speeds that set 0x1000, a write packet whose bytes have all been moved is
            // treated as ready once the FIFO status matches its count, without waiting for the
            // controller's own ARDY.
            if ((t.flags & 0x1000) && p && p->write && p->transferred == p->total() &&
                (rd16(b, I2C_BUFSTAT) & 0x3F) == p->transferred)
                stat |= STAT_ARDY;
        }
    }
    // Each exit passes here, so no old event or enabled controller is left for the next attempt.
    wr16(b, I2C_STAT, 0xFFFF);
    wr16(b, I2C_CON, 0);
    return r;
}

void bus_lock(UINT32 bus) {
    // Before OALI2CPostInit there are no locks yet and the call does nothing, as it does for a bus
    // number out of range.
    if (g_i2cLocksOn && bus < 4) g_kernel->cs_enter(g_buses[bus].lock);
}
void bus_unlock(UINT32 bus) {
    if (g_i2cLocksOn && bus < 4) g_kernel->cs_leave(g_buses[bus].lock);
}

I2cClient* i2c_open(UINT32 devId, I2cClient* c) {
    // Device ids 77 to 80 stand for buses 0 to 3. The caller owns the client storage, and the
    // returned pointer is that same storage.
    if (!c || devId < kI2cFirstDevice || devId >= kI2cFirstDevice + 4) return nullptr;
    c->bus = devId - kI2cFirstDevice;
    c->speed = g_buses[c->bus].defaultSpeed;
    c->timeout = 500;
    c->slaveAddress = 0;
    c->subAddressSize = 1;
    return c;
}
void i2c_close(I2cClient*) {}

// One write or read: `write` sends the sub-address then the data; a read
// sends the sub-address, a repeated start and reads the data.
int32_t transfer(I2cClient* c, UINT32 sub, uint8_t* data, UINT32 size, bool write) {
    if (!c || c->bus >= 4) return -1;
    I2cBusContext& b = g_buses[c->bus];
    // The lock is taken before the clocks go on, and the clocks go off before it is released, so
    // no other transfer on this bus sees the registers without a clock.
    bus_lock(b.index);
    UINT32 dev = kI2cFirstDevice + b.index;
    PrcmDeviceEnableClocks(dev, TRUE);
    // If the controller lost its context its registers no longer hold the setup, and the reset
    // writes it again.
    if (PrcmDeviceGetContextState(dev, TRUE) == FALSE) OALI2CResetDevice(b);
    UINT32 flags = 0x400 | ((b.ownAddress & 0x80) ? 0x100 : 0) | (c->speed >= 2 ? 0x1000 : 0);
    // Low byte first: sub-address 0x1234 with a size of 2 is sent as 0x34, 0x12. At most four
    // bytes are used.
    uint8_t subBytes[4] = {uint8_t(sub), uint8_t(sub >> 8), uint8_t(sub >> 16), uint8_t(sub >> 24)};
    UINT32 subSize = c->subAddressSize > 4 ? 4 : c->subAddressSize;
    I2cTransaction t{};
    t.flags = flags;
    if (write) {
        t.count = 1;
        t.pkt[0] = {2, 1, 0, {{subSize, subBytes}, {size, data}}};
    } else {
        t.count = 2;
        t.pkt[0] = {1, 1, 0, {{subSize, subBytes}, {0, nullptr}}};
        t.pkt[1] = {1, 0, 0, {{size, data}, {0, nullptr}}};
    }
    if (c->speed != b.currentSpeed) program_speed(b, c->speed);
    Result r = Result::Retry;
    // Each attempt runs the whole transaction again from the first packet, so a read sends its
    // sub-address anew.
    for (UINT32 attempt = 1; attempt <= b.attempts; ++attempt) {
        if (attempt > 1) {
            if (write)
                OALMSG(ZONE_WARN, (u"Write: Attempts = %d, Port %d\r\n", attempt, b.index));
            else
                OALMSG(ZONE_WARN, (u"Read: Attempts = %d Port %d\r\n", attempt, b.index));
        }
        r = TransactI2CPacket(b, *c, t);
        if (r == Result::Success) break;
    }
    int32_t rc;
    if (r == Result::Success) {
        // A write counts the sub-address in its packet, so that is taken off: 5 bytes moved with a
        // 1-byte sub-address return 4.
        if (write)
            rc = t.pkt[0].transferred > subSize ? int32_t(t.pkt[0].transferred - subSize) : 0;
        else
            rc = int32_t(t.pkt[1].transferred);
    } else {
        if (write)
            OALMSG(ZONE_WARN, (u"WARN: I2C: Write failed (SA=0x%02X, register=0x%08X)\r\n", c->slaveAddress, sub));
        else
            OALMSG(ZONE_WARN, (u"WARN: I2C: Read failed (SA=0x%02X, register=0x%08X)\r\n", c->slaveAddress, sub));
        rc = -1;
    }
    wr16(b, I2C_CON, 0);
    PrcmDeviceEnableClocks(dev, FALSE);
    bus_unlock(b.index);
    return rc;
}

int32_t i2c_write(I2cClient* c, UINT32 sub, const uint8_t* data, UINT32 size) {
    // Dropping const is sound here because move_bytes only reads the buffers of a write packet.
    return transfer(c, sub, const_cast<uint8_t*>(data), size, true);
}
int32_t i2c_read(I2cClient* c, UINT32 sub, uint8_t* data, UINT32 size) { return transfer(c, sub, data, size, false); }

// The one companion-chip client of the layer.
I2cClient g_chipClient;
I2cClient* g_chip = nullptr;

} // namespace

const KernelI2cFunctionTable g_kernelI2cFunctions = {bus_lock, bus_unlock, i2c_open, i2c_close, i2c_write, i2c_read};

void I2CSetSlaveAddress(I2cClient* c, UINT32 address) {
    if (c) c->slaveAddress = address & 0xFFFF;
}

void OALI2CInit(UINT32 devId, UINT32 regsPa) {
    if (devId < kI2cFirstDevice || devId >= kI2cFirstDevice + 4) return;
    I2cBusContext& b = g_buses[devId - kI2cFirstDevice];
    PrcmDeviceEnableClocks(devId, TRUE);
    // Speed and register base are set before the reset, because the reset programs the clocks from
    // the one and reaches the controller through the other.
    b.currentSpeed = b.defaultSpeed;
    b.regs = OALPAtoUA(regsPa);
    OALI2CResetDevice(b);
    // The top two bits of the FIFO status encode the depth: 0 gives 8 bytes, 1 gives 16 and 3
    // gives 64.
    b.fifoDepth = 8u << ((rd16(b, I2C_BUFSTAT) >> 14) & 3);
    PrcmDeviceEnableClocks(devId, FALSE);
}

void OALI2CPostInit() {
    for (UINT32 i = 0; i < 4; ++i) {
        // An existing lock is kept, so a repeated call does not replace one that may be in use.
        if (!g_buses[i].lock) g_buses[i].lock = g_kernel->cs_create();
        g_buses[i].index = i;
    }
    // Set only after all four locks exist, because bus_lock uses them as soon as this is true.
    g_i2cLocksOn = true;
}

BOOL OALIoCtlHalI2CCopyFnTable(UINT32, void* in, UINT32 inSize, void*, UINT32, UINT32* outUsed) {
    // The table is returned through the input buffer, which must be writable and of exactly the
    // table's size.
    if (!in || inSize != sizeof(KernelI2cFunctionTable)) return FALSE;
    memcpy(in, &g_kernelI2cFunctions, sizeof g_kernelI2cFunctions);
    if (outUsed) *outUsed = sizeof(KernelI2cFunctionTable);
    return TRUE;
}

I2cClient* CompanionChipOpen() {
    // All callers share one client and opens are not counted, so one close ends access for all
    // until the next open.
    if (!g_chip) g_chip = i2c_open(kI2cFirstDevice, &g_chipClient);
    return g_chip;
}

void CompanionChipClose() {
    if (g_chip) i2c_close(g_chip);
    g_chip = nullptr;
}

BOOL CompanionChipWriteReg(void*, UINT32 id, uint8_t value) {
    if (!g_chip) return FALSE;
    // The upper half of id is the slave address and the lower half the register: 0x00480025
    // addresses slave 0x48, register 0x25. The client sends one sub-address byte, so only the low
    // eight bits of the register reach the bus.
    I2CSetSlaveAddress(g_chip, id >> 16);
    return i2c_write(g_chip, id & 0xFFFF, &value, 1) != -1;
}

BOOL CompanionChipReadReg(void*, UINT32 id, uint8_t* value) {
    if (!g_chip || !value) return FALSE;
    I2CSetSlaveAddress(g_chip, id >> 16);
    return i2c_read(g_chip, id & 0xFFFF, value, 1) != -1;
}

} // namespace oal
