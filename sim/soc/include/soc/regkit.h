// A declarative register file for device models: a model declares, per
// 32-bit register, its reset value and the behaviour of its bits, and the
// kit does the bus side (8/16/32-bit access, byte merging), the interrupt
// outputs and the board-time delays.
//
// What a register can be declared with:
//   - reset value and read-only bits (writes leave them alone);
//   - write-1-to-clear bits (status registers);
//   - an enable set/clear pair: writing 1s to the set register sets enable
//     bits, to the clear register clears them; both read the enable;
//   - self-clearing bits: a written 1 reads back 0 at once or after a delay
//     of board time;
//   - links: writing 1 to bit A of one register makes bit B of another read
//     1 after a delay of board time;
//   - input bits: a bit that mirrors a level driven by another model (a
//     sub-block's interrupt output feeding a parent's status bit);
//   - write and read hooks for behaviour the declarations do not cover.
// Interrupt outputs are computed as (status & enable) != 0; each drives a
// line of a processor's interrupt controller, or any callback.
//
// Undeclared offsets inside the model are plain storage. Tests can preset
// and inspect registers (without hooks), raise status bits, count accesses
// per register and record every bus write in order.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "soc/bus.h"
#include "soc/irq.h"

namespace sim {

class Scheduler;

class RegisterModel : public DeviceModel {
public:
    // `size`: bytes the model covers; `clock`: board time for the delays
    // (may be null when nothing is delayed).
    RegisterModel(uint32_t size, Scheduler* clock);
    ~RegisterModel() override;
    RegisterModel(const RegisterModel&) = delete;
    RegisterModel& operator=(const RegisterModel&) = delete;
    uint32_t size() const { return size_; }

    // ---- declarations (before the model is used) -------------------------
    void reg(uint32_t off, uint32_t reset = 0, uint32_t read_only = 0);
    void w1c(uint32_t off, uint32_t mask);
    // Enable kept at `set_off`; `clr_off` clears and reads it too.
    void enable_pair(uint32_t set_off, uint32_t clr_off);
    void self_clear(uint32_t off, uint32_t mask, uint64_t delay_ns = 0);
    void link(uint32_t src_off, uint32_t src_mask, uint32_t dst_off, uint32_t dst_mask, uint64_t delay_ns);
    // Bits of `off` that read the level given by set_input().
    void input(uint32_t off, uint32_t mask);
    // Called after a bus write has been applied: (value as a word, mask of
    // the bytes written, master).
    using WriteHook = std::function<void(uint32_t value, uint32_t byte_mask, int master)>;
    // Called for a bus read; returns the word the read sees (it may change
    // state, as a FIFO pop does). Gets the stored word.
    using ReadHook = std::function<uint32_t(uint32_t stored, int master)>;
    void on_write(uint32_t off, WriteHook fn);
    void on_read(uint32_t off, ReadHook fn);
    // An output that is on while (status & enable & mask) != 0; enable_off
    // kNoEnable: while (status & mask) != 0.
    static constexpr uint32_t kNoEnable = 0xFFFFFFFFu;
    void output(uint32_t status_off, uint32_t enable_off, uint32_t mask, std::function<void(bool)> fn);
    void irq_output(uint32_t status_off, uint32_t enable_off, IrqController& irq, int line,
                    uint32_t mask = 0xFFFFFFFFu);

    // ---- DeviceModel ----------------------------------------------------
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;

    // ---- model and test side --------------------------------------------
    uint32_t get(uint32_t off);                 // stored word, no hooks
    void set(uint32_t off, uint32_t value);     // stored word, no hooks; outputs follow
    void raise(uint32_t status_off, uint32_t bits);  // sets status bits
    void clear_bits(uint32_t off, uint32_t bits);
    void set_input(uint32_t off, uint32_t mask, bool level);
    // Every register back to its reset value; pending delays are dropped.
    void reset_all();
    uint64_t reads(uint32_t off);
    uint64_t writes(uint32_t off);
    void reset_counts();
    struct Write {
        uint32_t off;
        unsigned bytes;
        uint32_t value;
        int master;
    };
    void record_writes(bool on);
    std::vector<Write> write_log();
    // A callback of board time, `delay_ns` from now (0: at once).
    void after(uint64_t delay_ns, std::function<void()> fn);
    Scheduler* clock() const { return clock_; }

protected:
    // Re-evaluates the outputs; models call it after changing state under
    // their own locks (the kit calls it after each of its entry points).
    void update_outputs();
    std::recursive_mutex m_;

private:
    struct Reg {
        uint32_t value = 0;
        uint32_t reset = 0;
        uint32_t ro = 0;
        uint32_t w1c = 0;
        uint32_t input = 0;
        uint32_t input_level = 0;
        uint32_t sc_now = 0;
        uint32_t sc_delayed = 0;
        uint64_t sc_delay = 0;
        int enable_of = -1;     // a clear register: the offset of its enable
        bool enable_set = false;
        WriteHook wh;
        ReadHook rh;
        uint64_t reads = 0;
        uint64_t writes = 0;
    };
    struct Link {
        uint32_t src, src_mask, dst, dst_mask;
        uint64_t delay;
    };
    struct Output {
        uint32_t status, enable, mask;
        std::function<void(bool)> fn;
        bool level = false;
    };
    struct Pending {
        RegisterModel* model;
        uint64_t id;
        uint64_t epoch;
        std::function<void()> fn;
    };
    Reg& at(uint32_t off);
    uint32_t stored(Reg& r) const { return (r.value & ~r.input) | (r.input_level & r.input); }
    static void fire(void* arg);

    uint32_t size_;
    Scheduler* clock_;
    std::map<uint32_t, Reg> regs_;
    std::vector<Link> links_;
    std::vector<Output> outputs_;
    std::list<Pending> pending_;
    uint64_t epoch_ = 0;
    bool recording_ = false;
    std::vector<Write> log_;
};

}  // namespace sim
