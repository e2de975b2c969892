// The video accelerator's model (see mvxhd.h and INTERFACE.md).
#include "mvxhd/mvxhd.h"

#include <cstdio>
#include <cstring>

#include "board/scheduler.h"

namespace sim::mvxhd {

namespace {

// Guards the map returned by factories(). That accessor takes no lock itself, so callers hold this
// mutex around each lookup or insert, as register_personality and leave_reset do. The map is
// shared by all Model instances and is built on first use.
std::mutex g_factories_m;
std::map<uint32_t, PersonalityFactory>& factories() {
    static std::map<uint32_t, PersonalityFactory> f;
    return f;
}

std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// ---- the test codec's personality ---------------------------------------------
//
// Parameter block at accelerator-memory offset kTestParams (words): 0 input
// address, 1 output address, 2 width in bytes, 3 height in lines, 4 output
// pitch (0: the width), 5 the result code (written by the personality).
// A command of 1 runs one picture: `height` lines of `width` bytes from the
// input (contiguous) to the output at the pitch. Each picture that works
// counts itself in word 0 of the stream context at kTestStream, the
// per-stream data a codec saves and restores at a hand-over.
constexpr uint32_t kTestParams = 0x100;
constexpr uint32_t kTestStream = 0x1000;

// Sub-blocks the H.264 decoder's loading steps wait on.
constexpr uint32_t kEntropyStatus = 0x54430;
constexpr uint32_t kEntropyStart = 0x55FFC;
constexpr uint32_t kLoopFilterControl = 0x58B00;

class TestPersonality : public Personality {
public:
    // m_ is kept as a plain reference, so the model must outlive its personality.
    explicit TestPersonality(Model& m) : m_(m) {}
    ~TestPersonality() override {
        // The pending timer carries a raw pointer to this object. Without the cancel, a reset in
        // the middle of a picture would let fire run on a destroyed personality.
        if (timer_) m_.clock().timer_cancel(timer_);
    }
    const char* name() const override { return "test"; }
    void command(Model& m, uint32_t value) override {
        // A non-zero timer_ means a picture is already scheduled, so a second start is dropped
        // rather than queued.
        if (value != 1 || timer_) return;
        m.set_busy(true);
        // The cost is read when the command arrives, so a later set_picture_cost_ns affects the
        // next picture and not the one under way. No data is copied until the timer fires.
        timer_ = m.clock().timer_add(m.clock().now_ns() + m.picture_cost_ns(), &TestPersonality::fire, this);
    }

private:
    static void fire(void* arg) { static_cast<TestPersonality*>(arg)->picture(); }
    void picture() {
        // Cleared first because the timer has fired: the destructor must not cancel it any more,
        // and command must accept the next start.
        timer_ = 0;
        uint8_t* prm = m_.accel(kTestParams, 24);
        uint32_t w[6] = {};
        if (prm) std::memcpy(w, prm, sizeof w);
        uint32_t width = w[2], height = w[3], pitch = w[4] ? w[4] : w[2];
        uint32_t code = kCodeDone, arg = 0;
        // The product is taken in 64 bits and capped at 0x10000000. As pitch is at least width
        // here, that cap also keeps the 32-bit products width * height and pitch * (height - 1) +
        // width below from wrapping.
        if (!prm || width == 0 || height == 0 || pitch < width || uint64_t(pitch) * height > 0x10000000u) {
            code = kCodeBadParams;
        } else {
            uint8_t* in = m_.external(w[0], width * height);
            // The last line needs no padding up to the pitch. With width 64, height 2 and pitch
            // 100 the output spans 100 * 1 + 64 = 164 bytes, while the input is 128 contiguous
            // bytes.
            uint8_t* out = m_.external(w[1], pitch * (height - 1) + width);
            if (!in || !out) {
                code = kCodeBadAddress;
            } else {
                for (uint32_t y = 0; y < height; ++y) std::memmove(out + y * pitch, in + y * width, width);
                arg = width * height;
                // Counted only after a successful copy, unlike count_picture below, which also
                // counts refused pictures. The memcpy pair avoids assuming that the address is
                // aligned for a uint32_t.
                if (uint8_t* stream = m_.accel(kTestStream, 4)) {
                    uint32_t n;
                    std::memcpy(&n, stream, 4);
                    n++;
                    std::memcpy(stream, &n, 4);
                }
            }
        }
        // The hostile modes replace the outcome after the real work is done. Extreme overwrites
        // both code and argument, while Unknown changes the code and leaves the argument as
        // computed.
        Hostile h = m_.hostile();
        if (h == Hostile::Extreme) code = arg = 0xFFFFFFFFu;
        if (h == Hostile::Unknown) code = 0x1234;
        // Byte 20 is word 5 of the parameter block, the result code. If the block itself could not
        // be reached there is nowhere to write it, and the message alone carries the code.
        if (prm) std::memcpy(prm + 20, &code, 4);
        m_.count_picture();
        // Busy is dropped before the message is posted. reg_write does not pass on commands while
        // busy_ is set, so a host that reacts to the message at once would otherwise lose its next
        // command.
        m_.set_busy(false);
        // NoCompletion suppresses only the message: the result code, the picture count and the
        // cleared busy flag are still in place, so a waiting host sees no interrupt for this
        // picture.
        if (h != Hostile::NoCompletion) m_.post_message(code, arg);
    }
    Model& m_;
    uint64_t timer_ = 0;
};

} // namespace

namespace {

// CRC-32 (reflected, polynomial 0xEDB88320) four bytes a step: t[0] is the
// byte table, t[k] the same byte k positions further from the end.
struct Crc32Tables {
    uint32_t t[4][256];
    Crc32Tables() {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b;
            // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, which applies
            // the polynomial without a branch. For b = 0x80, seven shifts leave 1 and the eighth
            // gives 0xEDB88320, so t[0][0x80] is the polynomial itself.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[0][b] = c;
        }
        // Each table is derived from the one before by pushing one more zero byte through t[0], so
        // t[0] must be complete before this loop starts.
        for (uint32_t b = 0; b < 256; ++b)
            for (int k = 1; k < 4; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
    }
};
const Crc32Tables& crc32_tables() {
    static const Crc32Tables tables;
    return tables;
}

} // namespace

// Starts from all ones and inverts at the end, so empty input gives 0. Reading single bytes makes
// the result independent of the host's byte order and of the alignment of data.
uint32_t crc32(const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    const auto& t = crc32_tables().t;
    uint32_t c = 0xFFFFFFFFu;
    for (; len >= 4; len -= 4, p += 4) {
        c ^= uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        // The lowest byte came first in the stream and still has three bytes behind it, hence
        // t[3]. The highest byte is the last of the four and uses t[0].
        c = t[3][c & 0xFFu] ^ t[2][(c >> 8) & 0xFFu] ^ t[1][(c >> 16) & 0xFFu] ^ t[0][c >> 24];
    }
    // The zero to three bytes left over go through the byte table one at a time.
    for (; len > 0; --len, ++p) c = (c >> 8) ^ t[0][(c ^ *p) & 0xFFu];
    return ~c;
}

// ---- device models over the three ranges ----------------------------------------

class Model::Regs : public DeviceModel {
public:
    explicit Regs(Model& m) : m_(m) {}
    uint32_t read(int, uint32_t offset, unsigned bytes) override {
        // The model works on whole words, so a narrow read still performs one full reg_read,
        // including its side effects such as counting down a busy wait.
        return sub_word_extract(m_.reg_read(offset & ~3u), offset, bytes);
    }
    void write(int, uint32_t offset, unsigned bytes, uint32_t value) override {
        uint32_t reg = offset & ~3u;
        // A narrow write is widened from 0, not from the register's current contents. Fetching
        // those through reg_read would itself advance countdowns and self-clearing bits.
        uint32_t word = bytes >= 4 ? value : sub_word_merge(0, offset, bytes, value);
        m_.reg_write(reg, word);
    }

private:
    Model& m_;
};

class Model::Reset : public DeviceModel {
public:
    explicit Reset(Model& m) : m_(m) {}
    uint32_t read(int, uint32_t offset, unsigned bytes) override {
        std::lock_guard lk(m_.m_);
        return sub_word_extract(offset < 4 ? m_.reset_ctl_ : m_.reset_status_, offset, bytes);
    }
    // Offsets below 4 are the control word, the rest the status word. Writes by kMasterPreset take
    // effect like others but are left out of the write count and the log, so the logs show just
    // the other masters' accesses.
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override {
        bool leaving = false;
        {
            std::lock_guard lk(m_.m_);
            if (offset < 4) {
                uint32_t old = m_.reset_ctl_;
                m_.reset_ctl_ = sub_word_merge(old, offset, bytes, value);
                if (master != kMasterPreset) {
                    m_.reset_writes_++;
                    m_.prcm_log_.emplace_back(kResetBase, m_.reset_ctl_);
                }
                // Setting a reset bit latches its status bit.
                m_.reset_status_ |= m_.reset_ctl_ & ~old & 7u;
                // Only bits 0 and 1 decide whether the sequencers run. Going from 7 to 4 leaves
                // reset although bit 2 is still set; going from 3 to 1 does not.
                leaving = (old & 3u) != 0 && (m_.reset_ctl_ & 3u) == 0;
                // Holding either sequencer in reset destroys the personality. A new one is built
                // from program memory by leave_reset once both bits are clear.
                if ((m_.reset_ctl_ & 3u) != 0 && m_.pers_) m_.pers_.reset();
            } else {
                m_.reset_status_ &= ~sub_word_merge(0, offset, bytes, value);   // write one to clear
                if (master != kMasterPreset) m_.prcm_log_.emplace_back(kResetBase + 4, value);
            }
        }
        // Called after the lock is released, because leave_reset takes m_ itself and runs the
        // personality's factory without holding it.
        if (leaving) m_.leave_reset();
    }

private:
    Model& m_;
};

// The clock registers of the reset sequence: 0x00 domain control (holds what
// is written), 0x20 and 0x28 module controls, whose bits 16-17 read non-zero
// after a write of 0 and zero after a write of 1, and whose bit 18 is set
// while the module is idle.
class Model::Prcm : public DeviceModel {
public:
    explicit Prcm(Model& m) : m_(m) {}
    uint32_t read(int, uint32_t offset, unsigned bytes) override {
        std::lock_guard lk(m_.m_);
        uint32_t reg = offset & ~3u;
        uint32_t v = m_.prcm_[reg / 4];
        if (reg == 0x20 || reg == 0x28) {
            v &= 3u;
            // After a write of 0 an idle module reads 0x00070000, and a busy one 0x00030000. After
            // a write of 1 the idle value is 0x00040001.
            if ((v & 3u) == 0) v |= 3u << 16;
            if (!m_.busy_) v |= 1u << 18;
        }
        return sub_word_extract(v, offset, bytes);
    }
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override {
        std::lock_guard lk(m_.m_);
        uint32_t reg = offset & ~3u;
        m_.prcm_[reg / 4] = sub_word_merge(m_.prcm_[reg / 4], offset, bytes, value);
        if (master != kMasterPreset) m_.prcm_log_.emplace_back(kPrcmBase + reg, m_.prcm_[reg / 4]);
    }

private:
    Model& m_;
};

// ---- the model ----------------------------------------------------------------------

// The VC-1 decoder's protocol-level personality (vc1_personality.cpp).
void register_vc1_personality();

// Registering overwrites the entry for the same codec, so constructing a further Model puts these
// built-in factories back in place of any registered since. The poll hook is added last, when the
// memories it may lead to are already allocated.
Model::Model(Scheduler& clock, IrqController& irq, MemoryMap& memory)
    : clock_(clock), irq_(irq), memory_(memory), regs_dev_(new Regs(*this)), reset_dev_(new Reset(*this)),
      prcm_dev_(new Prcm(*this)) {
    plain_.assign(kRegSize / 4, 0);
    for (int s = 0; s < 2; ++s) {
        prog_[s].assign(kSeqMemSize, 0);
        data_[s].assign(kSeqMemSize, 0);
    }
    register_personality(kCodecTest, [](Model& m, const ImageHeader&, const ImageHeader&) {
        return std::unique_ptr<Personality>(new TestPersonality(m));
    });
    register_h264_personality();
    register_vp6_personality();
    register_vp7_personality();
    register_realv_personality();
    register_vc1_personality();
    register_h264enc_personality();
    register_mpeg4dec_personality();
    register_mpeg4enc_personality();
    poll_hook_ = clock_.poll_hook_add(&Model::on_poll, this);
}

// The hook holds a raw pointer to this model, so it is removed before the members are destroyed.
Model::~Model() { clock_.poll_hook_remove(poll_hook_); }

// A processor polls: the personality looks at the memory words its
// controllers watch, as it does at every register access.
void Model::on_poll(void* arg) {
    auto* m = static_cast<Model*>(arg);
    // poll runs with m_ held, here and in reg_read and reg_write. Model methods a personality
    // calls from poll lock m_ again on the same thread, so m_ has to allow recursive locking.
    std::lock_guard lk(m->m_);
    if (m->pers_) m->pers_->poll(*m);
}

// An object already present under kMemName is reused rather than added twice. Each map call stands
// before "&& ok", so the remaining ranges are still mapped when an earlier step failed, and the
// result reports whether all of them worked.
bool Model::install(Bus& bus) {
    mem_obj_ = memory_.find(kMemName);
    if (!mem_obj_) mem_obj_ = memory_.add(kMemName, kMemBase, kMemSize);
    bool ok = mem_obj_ != nullptr;
    ok = bus.map(kRegBase, kRegSize, regs_dev_.get()) && ok;
    ok = bus.map(kResetBase, kResetSize, reset_dev_.get()) && ok;
    ok = bus.map(kPrcmBase, kPrcmSize, prcm_dev_.get()) && ok;
    return ok;
}

void Model::register_personality(uint32_t codec, PersonalityFactory f) {
    std::lock_guard lk(g_factories_m);
    factories()[codec] = std::move(f);
}

uint8_t* Model::mem() { return mem_obj_ ? static_cast<uint8_t*>(mem_obj_->host_view()) : nullptr; }

uint8_t* Model::accel(uint32_t addr, uint32_t len) {
    uint32_t off = addr & 0x7FFFFFu;
    if (off >= 0x800000u - kMemSize) off -= 0x800000u - kMemSize;   // never: masks keep 23 bits
    // off is compared first so that kMemSize - off cannot wrap, and len is compared with the room
    // left instead of adding it to off, which could overflow.
    if (!mem() || off > kMemSize || len > kMemSize - off) {
        note_error("accelerator-memory address " + hex(addr) + " + " + std::to_string(len) + " outside its memory");
        return nullptr;
    }
    return mem() + off;
}

uint8_t* Model::external(uint32_t fw_addr, uint32_t len) {
    const MemView v = memory_.view(fw_addr, len);
    if (!v) {
        note_error("external address " + hex(fw_addr) + " + " + std::to_string(len) + " outside mapped memory");
        return nullptr;
    }
    return v.data();
}

// Takes m_ itself. run_descriptor and start_load reach it, directly or through accel and external,
// while reg_write already holds m_, which again relies on recursive locking.
void Model::note_error(const std::string& what) {
    std::lock_guard lk(m_);
    errors_ += "mvxhd: refused: " + what + "\n";
}

std::string Model::errors() {
    std::lock_guard lk(m_);
    return errors_;
}

// The caller holds m_. The line is up while a message is queued, bit 0 of the enable and bit 2 of
// the routing are set, and the controller hears only of changes. *notify is set but never cleared
// here; the caller starts it at false and calls notify after unlocking.
void Model::update_line_locked(bool* notify) {
    bool on = !msgs_.empty() && (irq_enable_ & 1u) && (irq_routing_ & 4u);
    if (on != line_) {
        line_ = on;
        if (irq_.set_level(kIrqLine, on)) *notify = true;
    }
}

void Model::post_message(uint32_t code, uint32_t arg) {
    bool n = false;
    {
        std::lock_guard lk(m_);
        msgs_.emplace_back(code, arg);
        update_line_locked(&n);
    }
    if (n) irq_.notify();
}

void Model::set_busy(bool busy) {
    std::lock_guard lk(m_);
    busy_ = busy;
}

void Model::count_picture() {
    std::lock_guard lk(m_);
    pictures_++;
}

// off must be word-aligned, as Regs::read makes it. Reads are not passive: they poll the
// personality and advance the countdowns for load channels, clock status, standby and sync.
uint32_t Model::reg_read(uint32_t off) {
    std::unique_lock lk(m_);
    if (pers_) pers_->poll(*this);
    if (off >= kProgWin0 && off < kProgWin0 + kSeqMemSize) {
        uint32_t v;
        std::memcpy(&v, &prog_[0][off - kProgWin0], 4);
        return v;
    }
    if (off >= kProgWin1 && off < kProgWin1 + kSeqMemSize) {
        uint32_t v;
        std::memcpy(&v, &prog_[1][off - kProgWin1], 4);
        return v;
    }
    if (off >= kLoadDma && off < kLoadDma + 0x2000) {
        uint32_t rel = off - kLoadDma;
        int seq = int(rel / 0x1000), ch = int((rel % 0x1000) / 0x20), word = int((rel % 0x20) / 4);
        if (ch < kLoadDmaChannels && rel % 0x1000 < 0x20u * kLoadDmaChannels && word == 3) {
            // Busy for a few reads after a start, so the waits really wait.
            uint32_t& b = dma_busy_[seq][ch];
            // start_load sets the counter to 3, so the reads after a start return 1, 1, 0 and then
            // stay at 0.
            if (b) --b;
            return b ? 1u : 0u;
        }
    }
    // Only slot 0 shows the oldest queued message; reading does not remove it, a write to
    // kIrqClear does. The command slot is excepted so that it reads back what the host wrote.
    if (off >= kMsgWord0 && off < kMsgWord0 + 0x40 && off != kCmdSlot) {
        uint32_t slot = (off - kMsgWord0) / 4;
        return slot == 0 && !msgs_.empty() ? msgs_.front().first : plain(off);
    }
    if (off >= kMsgWord1 && off < kMsgWord1 + 0x40) {
        if (off == kCmdBusy) return busy_ ? 1u : 0u;
        uint32_t slot = (off - kMsgWord1) / 4;
        return slot == 0 && !msgs_.empty() ? msgs_.front().second : plain(off);
    }
    switch (off) {
    case kEntropyStatus: {
        // The entropy block reports ready (bits 24 and 25) once it was started.
        uint32_t v = plain(off);
        return plain(kEntropyStart) == 1 ? v | (3u << 24) : v;
    }
    case kLoopFilterControl:
        // The loop-filter block's busy bit (3) has settled by the time it is read.
        return plain(off) & ~8u;
    case kMbxAckStatus: return ack_;
    case kMbxError: return err_;
    case kClockControl: return clock_ctl_;
    case kClockStatus:
        // With a lag of 2, writing 0x001 to the control sets the target 0x7FE: two reads still
        // return the old status and the third returns 0x7FE.
        if (clock_left_ > 0) {
            --clock_left_;
            return clock_status_;
        }
        clock_status_ = clock_target_;
        return clock_status_;
    case kStandby:
        // The reads armed by arm_standby_busy report 0 first; after that the value follows busy_.
        if (standby_left_ > 0) {
            --standby_left_;
            return 0;
        }
        return busy_ ? 0u : 7u;
    case kSyncControl: {
        // Bit 0 reads set once after the host set it, then clears itself.
        if ((sync_ & 1u) && sync_seen_) sync_ &= ~1u;
        sync_seen_ = true;
        return sync_;
    }
    case kMsgCount: return uint32_t(msgs_.size());
    case kIrqAck: return irq_ack_;
    case kIrqEnable: return irq_enable_;
    case kIrqRouting: return irq_routing_;
    default: break;
    }
    return plain(off);
}

void Model::reg_write(uint32_t off, uint32_t value) {
    bool n = false;
    {
        std::unique_lock lk(m_);
        if (pers_) pers_->poll(*this);
        if (off >= kProgWin0 && off < kProgWin0 + kSeqMemSize) {
            std::memcpy(&prog_[0][off - kProgWin0], &value, 4);
            return;
        }
        if (off >= kProgWin1 && off < kProgWin1 + kSeqMemSize) {
            std::memcpy(&prog_[1][off - kProgWin1], &value, 4);
            return;
        }
        if (off >= kLoadDma && off < kLoadDma + 0x2000) {
            uint32_t rel = off - kLoadDma;
            int seq = int(rel / 0x1000), ch = int((rel % 0x1000) / 0x20), word = int((rel % 0x20) / 4);
            // Offsets past the last channel are not part of the engine and fall through to the
            // ordinary register handling below.
            if (rel % 0x1000 < 0x20u * kLoadDmaChannels) {
                plain(off) = value;
                // Writing word 2 starts the transfer at once, so the host must have written source
                // (word 0) and destination (word 1) before it.
                if (word == 2) start_load(seq, ch, value);
                return;
            }
        }
        switch (off) {
        case kMbxRequest:
            // Descriptor 0 runs before descriptor 1 and both finish within this write, so their
            // acknowledge bits are already set on the next read.
            for (int d = 0; d < 2; ++d)
                if (value & (1u << d)) run_descriptor(d);
            plain(off) = value;
            return;
        case kMbxAckClear: ack_ &= ~value; return;
        case kClockControl:
            clock_ctl_ = value & 0x7FFu;
            // Status bits are the complement of the control bits within the 11-bit mask. A lag of
            // 0 makes the new status visible immediately.
            clock_target_ = ~value & 0x7FFu;
            clock_left_ = clock_lag_;
            if (clock_left_ == 0) clock_status_ = clock_target_;
            return;
        case kSyncControl:
            // Only a 0 to 1 change re-arms the one read that shows the bit set. Writing 1 while it
            // is still set does not extend it.
            if ((value & 1u) && !(sync_ & 1u)) sync_seen_ = false;
            sync_ = value;
            return;
        case kCmdSlot:
            plain(off) = value;
            // While busy, or with no personality loaded, the value is stored but no command runs.
            if (pers_ && !busy_) {
                Personality* p = pers_.get();
                // The lock is dropped because command calls back into the model and the scheduler,
                // and it may take as long as the personality needs.
                lk.unlock();
                p->command(*this, value);
            }
            return;
        case kIrqAck: irq_ack_ = value; return;
        case kIrqEnable: irq_enable_ = value; update_line_locked(&n); break;
        case kIrqRouting: irq_routing_ = value; update_line_locked(&n); break;
        case kIrqClear:
            // Bit 1 retires one message. If more are queued the line stays up, so the host must
            // clear once for each message.
            if ((value & 2u) && !msgs_.empty()) msgs_.pop_front();
            update_line_locked(&n);
            break;
        default: plain(off) = value; return;
        }
    }
    if (n) irq_.notify();
}

// Runs with m_ held by reg_write. A control word of 0xC0000100 is type 2, copying 0x100 bytes into
// accelerator memory; 0xA0000100 is type 1, copying them out. Without bit 31 the type becomes -1
// and the run is refused.
void Model::run_descriptor(int d) {
    uint32_t base = kDesc0 + 0x20u * uint32_t(d);
    uint32_t dst = plain(base + 0x14), src = plain(base + 0x18), ctl = plain(base + 0x1C);
    // Bit 31 marks a descriptor; bits 29-30 give the type.
    int type = (ctl & 0x80000000u) ? int((ctl >> 29) & 3u) : -1;
    uint32_t count = ctl & 0x1FFFFFu;
    TransferRecord r{d, type, dst, src, count, false};
    uint8_t* to = nullptr;
    uint8_t* from = nullptr;
    if (type == 2) {
        to = accel(dst, count);
        from = external(src, count);
    } else if (type == 1) {
        to = external(dst, count);
        from = accel(src, count);
    } else {
        note_error("descriptor " + std::to_string(d) + " of unknown type " + std::to_string(type));
    }
    // The error bit tells about the descriptor's last run.
    err_ &= ~(1u << d);
    if (to && from) {
        std::memmove(to, from, count);
        r.ok = true;
        if (type == 2) {
            in_[type] += count;
            // Remembers the external source for each destination offset, with the same 23-bit mask
            // copied_in_from applies on lookup. A later copy to the same offset replaces the
            // entry.
            copiedFrom_[dst & 0x7FFFFFu] = src;
        } else {
            out_[type] += count;
        }
    } else {
        err_ |= 1u << d;
    }
    if (transfers_.size() >= kLogLimit) transfers_.pop_front();
    transfers_.push_back(r);
    // Acknowledged on failure too, so a host waiting on this bit gets on and finds the outcome in
    // the error bit.
    ack_ |= 1u << d;
}

// Runs with m_ held by reg_write. A start word of 0x00010200 is type 1 with 0x200 bytes:
// accelerator memory to program memory. Type 0 goes to data memory, and type 4 saves data memory
// back to accelerator memory.
void Model::start_load(int seq, int ch, uint32_t start) {
    uint32_t base = kLoadDma + 0x1000u * uint32_t(seq) + 0x20u * uint32_t(ch);
    uint32_t src = plain(base), dst = plain(base + 4);
    int type = int((start >> 16) & 7u);
    uint32_t count = start & 0xFFFFu;
    LoadRecord r{seq, type, dst, src, count, false, false, 0, 0, 0, 0};
    uint8_t* to = nullptr;
    uint8_t* from = nullptr;
    auto seq_mem = [&](std::vector<uint8_t>& mem, uint32_t addr) -> uint8_t* {
        uint32_t off = addr & 0x3FFFFFu;
        if (off > mem.size() || count > mem.size() - off) {
            note_error("load into sequencer " + std::to_string(seq) + " at " + hex(addr) + " + " +
                       std::to_string(count) + " outside its memory");
            return nullptr;
        }
        return mem.data() + off;
    };
    if (type == 0) {
        from = accel(src, count);
        to = seq_mem(data_[seq], dst);
    } else if (type == 1) {
        from = accel(src, count);
        to = seq_mem(prog_[seq], dst);
    } else if (type == 4) {
        from = seq_mem(data_[seq], src);
        to = accel(dst, count);
    } else {
        note_error("load of unknown type " + std::to_string(type));
    }
    if (to && from) {
        std::memmove(to, from, count);
        r.ok = true;
        // Taken over the destination after the copy, so the record describes what actually
        // arrived.
        r.crc = crc32(to, count);
        // Shorter loads cannot hold a header. Where the magic is absent, has_header stays false
        // and the codec, role and variant in the record stay 0.
        if (count >= sizeof(ImageHeader)) {
            ImageHeader h;
            std::memcpy(&h, to, sizeof h);
            if (h.magic == kImageMagic) {
                r.has_header = true;
                r.codec = h.codec;
                r.role = h.role;
                r.variant = h.variant;
            }
        }
    }
    if (loads_.size() >= kLogLimit) loads_.pop_front();
    loads_.push_back(r);
    // Set for refused loads as well, so the host's wait on the channel runs the same way and the
    // failure shows in the record and the error text.
    dma_busy_[seq][ch] = 3;
}

// Picks the personality from the image headers at the start of both program memories. Both need
// the magic and the same codec, and the boot codec is excluded. In all other cases, including an
// unregistered codec, p stays null and the model runs with no personality.
void Model::leave_reset() {
    ImageHeader h[2];
    std::unique_ptr<Personality> p;
    {
        std::lock_guard lk(m_);
        for (int s = 0; s < 2; ++s) std::memcpy(&h[s], prog_[s].data(), sizeof h[s]);
    }
    if (h[0].magic == kImageMagic && h[1].magic == kImageMagic && h[0].codec == h[1].codec &&
        h[0].codec != kCodecBoot) {
        // The factory is copied out under the lock and called after it is released, so a factory
        // may itself register personalities without deadlocking.
        PersonalityFactory f;
        {
            std::lock_guard lk(g_factories_m);
            auto it = factories().find(h[0].codec);
            if (it != factories().end()) f = it->second;
        }
        if (f) p = f(*this, h[0], h[1]);
    }
    std::lock_guard lk(m_);
    pers_ = std::move(p);
}

std::vector<LoadRecord> Model::load_log() {
    std::lock_guard lk(m_);
    return {loads_.begin(), loads_.end()};
}
std::vector<TransferRecord> Model::transfer_log() {
    std::lock_guard lk(m_);
    return {transfers_.begin(), transfers_.end()};
}
uint32_t Model::copied_in_from(uint32_t offset) {
    std::lock_guard lk(m_);
    auto it = copiedFrom_.find(offset & 0x7FFFFFu);
    return it == copiedFrom_.end() ? 0u : it->second;
}
uint64_t Model::bytes_in(int type) {
    std::lock_guard lk(m_);
    return type >= 0 && type < 8 ? in_[type] : 0;
}
uint64_t Model::bytes_out(int type) {
    std::lock_guard lk(m_);
    return type >= 0 && type < 8 ? out_[type] : 0;
}
// Leaves the clock and reset write log, the reset write count, the picture count and the
// copied_in_from map untouched.
void Model::clear_logs() {
    std::lock_guard lk(m_);
    loads_.clear();
    transfers_.clear();
    for (auto& v : in_) v = 0;
    for (auto& v : out_) v = 0;
    errors_.clear();
}
void Model::set_clock_lag(int reads) {
    std::lock_guard lk(m_);
    clock_lag_ = reads < 0 ? 0 : reads;
}
void Model::set_clock_status(uint32_t status) {
    std::lock_guard lk(m_);
    // Status and target are set together and the countdown is dropped; otherwise the next read of
    // the status would replace the forced value with the old target.
    clock_status_ = clock_target_ = status & 0x7FFu;
    clock_left_ = 0;
}
void Model::arm_standby_busy(int reads) {
    std::lock_guard lk(m_);
    standby_left_ = reads < 0 ? 0 : reads;
}
void Model::set_hostile(Personality::Hostile h) {
    std::lock_guard lk(m_);
    hostile_ = h;
}
Personality::Hostile Model::hostile() {
    std::lock_guard lk(m_);
    return hostile_;
}
void Model::set_picture_cost_ns(uint64_t ns) {
    std::lock_guard lk(m_);
    cost_ns_ = ns;
}
uint64_t Model::picture_cost_ns() {
    std::lock_guard lk(m_);
    return cost_ns_;
}
std::string Model::personality() {
    std::lock_guard lk(m_);
    return pers_ ? pers_->name() : "";
}
uint32_t Model::reset_writes() {
    std::lock_guard lk(m_);
    return reset_writes_;
}
// Holds the reset block's writes as well as the clock registers', in the order they arrived, as
// pairs of address and value.
std::vector<std::pair<uint32_t, uint32_t>> Model::prcm_writes() {
    std::lock_guard lk(m_);
    return prcm_log_;
}
// Only the low bit of seq is used, so other values wrap onto the two sequencers. The pointer is
// handed out without m_, so callers must not use it while another thread is loading or writing
// that memory.
uint8_t* Model::prog_mem(int seq) { return prog_[seq & 1].data(); }
uint8_t* Model::data_mem(int seq) { return data_[seq & 1].data(); }
void Model::set_test_option(const std::string& name, uint32_t value) {
    std::lock_guard lk(m_);
    options_[name] = value;
}
// An option that was never set reads as 0, which cannot be told apart from one set to 0.
uint32_t Model::test_option(const std::string& name) {
    std::lock_guard lk(m_);
    auto it = options_.find(name);
    return it == options_.end() ? 0u : it->second;
}
uint64_t Model::pictures() {
    std::lock_guard lk(m_);
    return pictures_;
}

} // namespace sim::mvxhd
