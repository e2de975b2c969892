// Models of the chip's devices that need behaviour behind their registers:
// hardware spinlocks, the mailbox between the M3 subsystem and the host and
// DSP, the inter-core interrupt registers of the two M3 cores, the 32 kHz
// counter and the M3 subsystem's address-translation unit. Each is mapped on
// the Bus at the address the M3 cores use; a Devices object holds them all
// and maps them.
//
// Registers are 32 bits wide unless said otherwise. An access narrower than
// its register reads the addressed bytes of the value a word read gives (with
// the same side effect) and writes as a word whose other bytes are 0, except
// for registers that hold what is written (the inter-core registers and the
// translation unit's words), where the bytes are merged.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "board/turn_lock.h"
#include "soc/bus.h"
#include "soc/irq.h"

namespace sim {

class Scheduler;

// Interrupt numbers.
constexpr int kIrqInterCore = 19;   // on each M3 core: the other core interrupts it
constexpr int kIrqMailbox = 50;     // on core 0 (SysM3): a host or DSP message waits
constexpr int kMpuMailboxLine = 26; // on the host (MPU): a message to the host waits

// ---- Hardware spinlocks ------------------------------------------------------

// 32 lock registers, lock n at kSpinlockBase + 4n. Reading a free lock
// returns 0 and takes it; reading a taken lock returns 1 and changes nothing;
// writing 0 frees it (other values are ignored). Atomic for every master.
constexpr uint32_t kSpinlockBase = 0xAA0F6800;
constexpr int kNumSpinlocks = 32;

class Spinlocks : public DeviceModel {
public:
    static constexpr uint32_t kSize = 4 * kNumSpinlocks;
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;
    bool taken(int n) const;

private:
    std::atomic<uint32_t> locks_[kNumSpinlocks]{};
};

// ---- Mailbox ------------------------------------------------------------------

// Four message FIFOs of kFifoDepth words. Reading a FIFO register pops its
// oldest word (0 when empty); writing pushes (a write to a full FIFO is
// dropped and counted). The count registers give the words waiting.
//
// Interrupt bits of the M3 subsystem's mailbox user, in the enable set/clear
// and status registers: kBitFromHost (bit 6) for FIFO kFromHost, kBitFromDsp
// (bit 10) for FIFO kFromDsp. The enable set and clear registers both read
// back the enable bits. A status bit latches when a word is pushed into its
// FIFO and is cleared by writing 1 to it at kIrqStatusClr, unless words still
// wait there (reads of kIrqStatusClr give the status bits).
//
// kIrqMailbox on core 0's controller is asserted while a FIFO with an
// enabled bit holds words; kMpuMailboxLine on the host's controller while
// FIFO kToHost holds words.
constexpr uint32_t kMailboxBase = 0xAA0F4000;

class Mailbox : public DeviceModel {
public:
    static constexpr uint32_t kToHost = 0x48;   // M3 -> host
    static constexpr uint32_t kFromHost = 0x4C; // host -> M3
    static constexpr uint32_t kToDsp = 0x50;    // M3 -> DSP
    static constexpr uint32_t kFromDsp = 0x54;  // DSP -> M3
    static constexpr uint32_t kCountToHost = 0xC8;
    static constexpr uint32_t kCountFromHost = 0xCC;
    static constexpr uint32_t kCountToDsp = 0xD0;
    static constexpr uint32_t kCountFromDsp = 0xD4;
    static constexpr uint32_t kIrqStatusClr = 0x124;
    static constexpr uint32_t kIrqEnableSet = 0x128;
    static constexpr uint32_t kIrqEnableClr = 0x12C;
    static constexpr uint32_t kBitFromHost = 0x40;
    static constexpr uint32_t kBitFromDsp = 0x400;
    static constexpr size_t kFifoDepth = 4;
    static constexpr uint32_t kSize = 0x130; // other words in it are plain storage

    // core0: the SysM3 processor's controller; mpu: the host's.
    Mailbox(IrqController& core0, IrqController& mpu) : core0_(core0), mpu_(mpu) {}

    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;

    // Host link side (and tests). fifo_offset is one of the four FIFO
    // registers. push: false when the FIFO is full (the word is dropped and
    // counted) or the offset names no FIFO; pop: false when empty.
    bool host_push(uint32_t fifo_offset, uint32_t word);
    bool host_pop(uint32_t& word) { return pop(kToHost, word); }
    bool pop(uint32_t fifo_offset, uint32_t& word);
    size_t count(uint32_t fifo_offset);
    uint64_t dropped(uint32_t fifo_offset);
    uint32_t irq_enable();
    uint32_t irq_status();
    // On a board whose host takes its interrupts through the GIC: the level
    // of the host's line goes to `sink` (called holding no lock of the
    // model) in place of the host's controller.
    void set_mpu_sink(std::function<void(bool)> sink);

private:
    struct Fifo {
        std::deque<uint32_t> words;
        uint64_t dropped = 0;
    };
    struct Notes {
        bool core0 = false;
        bool mpu = false;
        bool mpu_sink = false;   // the level changed and goes to mpu_sink_
        bool mpu_level = false;
    };
    static int fifo_index(uint32_t offset); // -1 when not a FIFO register
    bool push_locked(int fifo, uint32_t word);
    bool pop_locked(int fifo, uint32_t& word);
    // Brings both lines in line with the FIFOs; records which controllers
    // to notify once the lock is dropped.
    void update_lines_locked(Notes& n);
    void notify(const Notes& n);

    IrqController& core0_;
    IrqController& mpu_;
    TurnLock m_;
    Fifo fifos_[4];
    uint32_t enable_ = 0;
    uint32_t status_ = 0;
    bool core0_level_ = false;
    bool mpu_level_ = false;
    std::function<void(bool)> mpu_sink_;
    uint32_t plain_[kSize / 4] = {};
};

// ---- Inter-core interrupt registers -------------------------------------------

// Two 16-bit registers that hold what is written: bit 0 of kToCore0 pends
// kIrqInterCore on core 0 (SysM3), bit 0 of kToCore1 on core 1 (AppM3); the
// line stays asserted until the bit is written back to 0. A 32-bit read at
// the base returns kToCore0 in the low half and kToCore1 in the high half.
constexpr uint32_t kInterCoreBase = 0x40001000;

class InterCore : public DeviceModel {
public:
    static constexpr uint32_t kToCore0 = 0x0;
    static constexpr uint32_t kToCore1 = 0x2;
    static constexpr uint32_t kSize = 4;

    InterCore(IrqController& core0, IrqController& core1) : core0_(core0), core1_(core1) {}
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;

private:
    IrqController& core0_;
    IrqController& core1_;
    TurnLock m_;
    uint32_t word_ = 0; // kToCore0 | kToCore1 << 16
};

// ---- 32 kHz counter -----------------------------------------------------------

// A free-running 32-bit counter: floor(board ns * 32768 / 1e9) plus an offset
// that tests set to bring a wrap near, modulo 2^32. Writes are ignored.
constexpr uint32_t kCounter32kAddr = 0xAA304010;

class Counter32k : public DeviceModel {
public:
    static constexpr uint32_t kHz = 32768;
    static constexpr uint32_t kSize = 4;

    explicit Counter32k(Scheduler& clock) : clock_(clock) {}
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int, uint32_t, unsigned, uint32_t) override {}
    uint32_t value();
    void set_offset(uint32_t offset) { offset_.store(offset); }
    static uint32_t ticks_at(uint64_t ns); // without the offset

private:
    Scheduler& clock_;
    std::atomic<uint32_t> offset_{0};
};

// ---- Address-translation unit -------------------------------------------------

// 32 entries that describe the M3 subsystem's memory map. Bits 4-9 of the
// index register select the entry that the virtual and physical words show
// (an index above 31 shows zeros); the index register holds what is written.
// Entry words: bits 12-31 the page base; in the virtual word bits 0-1 the
// page size code (kAtuPage1M, kAtuPage64K, kAtuPage4K, kAtuPage16M). The
// entry covers [virtual base, virtual base + page size]. The words carry no
// valid bit: an entry left zero reads as a 1 MB page at 0, so the board fills
// the entries that matter first.
constexpr uint32_t kAtuIndexAddr = 0x40002050; // the base of the model
constexpr uint32_t kAtuVirtAddr = 0x40002068;
constexpr uint32_t kAtuPhysAddr = 0x4000206C;
constexpr uint32_t kAtuPage1M = 0;
constexpr uint32_t kAtuPage64K = 1;
constexpr uint32_t kAtuPage4K = 2;
constexpr uint32_t kAtuPage16M = 3;

struct AtuEntry {
    uint32_t virt_word = 0;
    uint32_t phys_word = 0;
};

class Atu : public DeviceModel {
public:
    static constexpr int kEntries = 32;
    static constexpr uint32_t kIndex = 0x00;
    static constexpr uint32_t kVirt = 0x18;
    static constexpr uint32_t kPhys = 0x1C;
    static constexpr uint32_t kSize = 0x20; // words between are plain storage
    static constexpr uint32_t kIndexShift = 4;
    static constexpr uint32_t kIndexMask = 0x3F;

    // Words of an entry mapping `size` bytes (0x1000, 0x10000, 0x100000 or
    // 0x1000000) at virt to phys; false for another size or a base not
    // aligned to the size.
    static bool encode(uint32_t virt, uint32_t phys, uint32_t size, AtuEntry& out);
    static uint32_t page_size(uint32_t code); // of a virtual word's bits 0-1

    void set_entry(int i, uint32_t virt_word, uint32_t phys_word);
    AtuEntry entry(int i);

    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;

private:
    TurnLock m_;
    AtuEntry entries_[kEntries];
    uint32_t plain_[kSize / 4] = {}; // index register and the words between
};

// The identity entries the host loads into the translation unit before it
// releases AppM3: AppM3's arena, the page of the trace buffers and rings and
// the shared regions, each mapped at its own address, from entry 0 on.
std::vector<AtuEntry> identity_atu_entries();
// Loads them through the unit's registers, as `master` (bus accesses).
void load_identity_atu(Bus& bus, int master);

// ---- The set --------------------------------------------------------------------

// Every model above, mapped on `bus` at its address by the constructor;
// installed() tells whether every range was free.
class Devices {
public:
    Devices(Bus& bus, Scheduler& clock, IrqController& sysm3, IrqController& appm3, IrqController& mpu);
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;
    bool installed() const { return installed_; }

    Spinlocks spinlocks;
    Mailbox mailbox;
    InterCore intercore;
    Counter32k counter;
    Atu atu;

private:
    bool installed_;
};

} // namespace sim
