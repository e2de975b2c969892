// Model of the video accelerator: its register window, its memory window,
// its reset control and the clock registers of its reset sequence, with two
// sequencers that run "personalities" chosen by the images loaded into their
// program memories. sim/mvxhd/INTERFACE.md describes what the firmware sees;
// this header is what the board and tests use.
//
// Everything the model does happens on the board's clock: register accesses
// are handled in the accessing context, memory trigger words are looked at
// there and at every poll of a processor (the scheduler's poll hook), and a
// personality's picture work is a scheduler timer that fires after a
// deterministic board-time cost.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/turn_lock.h"
#include "soc/bus.h"
#include "soc/irq.h"
#include "soc/memory.h"

namespace sim {
class Scheduler;
}

namespace sim::mvxhd {

// ---- addresses ---------------------------------------------------------------
constexpr uint32_t kRegBase = 0xBA000000;
constexpr uint32_t kRegSize = 0x80000;
constexpr uint32_t kMemBase = 0xBB000000;    // memory window (kMemSize bytes of real memory)
constexpr uint32_t kMemSize = 0x40000;
constexpr uint32_t kResetBase = 0xAA306F10;  // reset control, then its status
constexpr uint32_t kResetSize = 8;
constexpr uint32_t kPrcmBase = 0xAA008F00;   // clock registers of the reset sequence
constexpr uint32_t kPrcmSize = 0x30;
constexpr int kIrqLine = 38;                 // on AppM3's controller
constexpr const char* kMemName = "mvxhd_mem";

// Register offsets in the window.
constexpr uint32_t kProgWin0 = 0x08000;      // sequencer 0's program memory
constexpr uint32_t kProgWin1 = 0x18000;      // sequencer 1's program memory
constexpr uint32_t kSeqMemSize = 0x10000;    // program and data memory of each sequencer
constexpr uint32_t kMbxEventClear = 0x50010;
constexpr uint32_t kMbxAckStatus = 0x50024;
constexpr uint32_t kMbxAckClear = 0x50028;
constexpr uint32_t kMbxError = 0x5002C;      // bit n: transfer n was refused (cleared with its ack)
constexpr uint32_t kMbxRequest = 0x50068;
constexpr uint32_t kDesc0 = 0x51000;         // descriptor d at kDesc0 + 0x20 d
constexpr uint32_t kClockControl = 0x5A450;
constexpr uint32_t kClockStatus = 0x5A454;
constexpr uint32_t kStandby = 0x5A458;
constexpr uint32_t kSyncControl = 0x5A810;
constexpr uint32_t kMsgWord0 = 0x5A840;      // slot s: first word at kMsgWord0 + 4 s
constexpr uint32_t kMsgWord1 = 0x5A880;      // slot s: second word at kMsgWord1 + 4 s
constexpr uint32_t kMsgCount = 0x5A8C0;      // messages waiting for the host
constexpr uint32_t kCmdSlot = 0x5A844;       // slot 1: the host's command
constexpr uint32_t kCmdBusy = 0x5A884;       // its busy byte
constexpr uint32_t kIrqAck = 0x5A924;
constexpr uint32_t kIrqEnable = 0x5A928;
constexpr uint32_t kIrqRouting = 0x5A938;
constexpr uint32_t kIrqClear = 0x5A940;
constexpr uint32_t kLoadDma = 0x70840;       // + 0x1000 s + 0x20 c
constexpr int kLoadDmaChannels = 4;

// Completion codes the model itself posts.
constexpr uint32_t kCodeDone = 0xABCD;
constexpr uint32_t kCodeBadAddress = 0xE0AD;   // a buffer outside mapped memory
constexpr uint32_t kCodeBadParams = 0xE0BA;    // a parameter block the personality refuses

// ---- images ---------------------------------------------------------------------
// Every program image and table begins with this 32-byte header.
constexpr uint32_t kImageMagic = 0x4958564D;   // "MVXI"
constexpr uint32_t kCodecBoot = 0;             // the boot program: idle
constexpr uint32_t kCodecTest = 0x7E57;        // the test codec
constexpr uint32_t kCodecH264Dec = 0x264D;     // the H.264 decoder (decodes with libavcodec)
constexpr uint32_t kCodecVp6Dec = 0x5606;      // the VP6, VP7, RealVideo and VC-1 decoders (protocol level)
constexpr uint32_t kCodecVp7Dec = 0x5607;
constexpr uint32_t kCodecRealVDec = 0x5256;
constexpr uint32_t kCodecVc1VDec = 0x5C1D;
constexpr uint32_t kCodecH264Enc = 0x264E;     // the H.264 encoder (encodes with libx264)
constexpr uint32_t kCodecMpeg4Dec = 0x4D34;    // the MPEG-4/H.263/Sorenson decoder (libavcodec)
constexpr uint32_t kCodecMpeg4Enc = 0x4534;    // the MPEG-4/H.263 encoder (libavcodec)
enum Role : uint32_t { kRoleBoot = 0, kRoleSeq0 = 1, kRoleSeq1 = 2, kRoleTable = 3 };
struct ImageHeader {
    uint32_t magic, codec, role, variant, size, crc, reserved[2];
};
static_assert(sizeof(ImageHeader) == 32, "image header is 32 bytes");
uint32_t crc32(const void* data, size_t len);

// ---- logs -------------------------------------------------------------------------
struct LoadRecord {
    int seq;               // 0 or 1
    int type;              // 0 data memory, 1 program memory, 4 data memory out to accelerator memory
    uint32_t dst, src, size;
    bool ok;
    bool has_header;       // the bytes began with an image header
    uint32_t codec, role, variant;
    uint32_t crc;          // CRC-32 of the bytes moved
};
struct TransferRecord {
    int desc;              // descriptor 0 or 1
    int type;              // 2 in, 1 out
    uint32_t dst, src, size;
    bool ok;
};

class Model;

// A personality: the behaviour of one codec's controller programs.
class Personality {
public:
    enum class Hostile { None, Extreme, Unknown, NoCompletion };
    virtual ~Personality() = default;
    virtual const char* name() const = 0;
    // The host wrote `value` to the command slot.
    virtual void command(Model& m, uint32_t value) = 0;
    // Called at register accesses and whenever a processor of the board
    // polls (the scheduler's poll hook): memory triggers are looked at here.
    virtual void poll(Model&) {}
};
using PersonalityFactory =
    std::function<std::unique_ptr<Personality>(Model& m, const ImageHeader& seq0, const ImageHeader& seq1)>;

// ---- the model ----------------------------------------------------------------------
class Model {
public:
    // `irq` is AppM3's controller; `memory` the board's memory map, where the
    // memory window is added and where every external address is checked.
    Model(Scheduler& clock, IrqController& irq, MemoryMap& memory);
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Maps the register window, the reset control and the clock registers
    // on `bus` and adds the memory window; false when one of them fails.
    bool install(Bus& bus);

    // Personalities by codec id (the test codec's is built in).
    static void register_personality(uint32_t codec, PersonalityFactory f);

    // ---- tests -------------------------------------------------------------
    // The newest kLogLimit load-DMA starts and descriptor runs (older
    // records are dropped: a board that runs for hours keeps only the
    // recent past); the byte sums below count every transfer.
    static constexpr size_t kLogLimit = 16384;
    std::vector<LoadRecord> load_log();
    std::vector<TransferRecord> transfer_log();
    uint64_t bytes_in(int type);        // transfer bytes per descriptor type
    uint64_t bytes_out(int type);
    void clear_logs();
    // Reads of the clock status that still show the old value after a
    // control write (default 2), and of the standby status that show busy
    // after a picture or arm_standby_busy (default 0).
    void set_clock_lag(int reads);
    void set_clock_status(uint32_t status);   // settled at once
    void arm_standby_busy(int reads);
    void set_hostile(Personality::Hostile h);
    Personality::Hostile hostile();
    void set_picture_cost_ns(uint64_t ns);
    uint64_t picture_cost_ns();
    std::string personality();          // "" when none, else its name
    uint32_t reset_writes();            // writes to the reset control so far
    // Writes to the clock registers and the reset block, (address, value
    // after the write) in order.
    std::vector<std::pair<uint32_t, uint32_t>> prcm_writes();
    uint8_t* prog_mem(int seq);
    uint8_t* data_mem(int seq);
    uint8_t* mem();                     // the memory window (host view)
    uint64_t pictures();
    // Named test options of the personalities (0 when never set), e.g.
    // "h264.error_picture" and "h264.error_word" (INTERFACE.md).
    void set_test_option(const std::string& name, uint32_t value);
    uint32_t test_option(const std::string& name);

    // ---- for personalities (called holding the turn) -------------------------
    Scheduler& clock() { return clock_; }
    // The external address the last descriptor run that worked into
    // accelerator memory at `offset` (23-bit) copied from, 0 when none did:
    // a codec's per-stream block tells which instance's copy it is.
    uint32_t copied_in_from(uint32_t offset);
    // Pointer to [fw_addr, fw_addr + len) of external or accelerator memory,
    // or nullptr (logged) when it is not all inside one mapped object.
    uint8_t* external(uint32_t fw_addr, uint32_t len);
    // Accelerator-memory offset (a 23-bit address or 0x800000 + offset) to a
    // pointer, nullptr when [addr, addr + len) leaves the memory.
    uint8_t* accel(uint32_t addr, uint32_t len);
    void set_busy(bool busy);
    void post_message(uint32_t code, uint32_t arg);
    void count_picture();
    std::string errors();               // lines about refused addresses
    // State a codec's personalities keep across their own lifetimes (a
    // personality ends whenever the sequencers are held in reset), made on
    // first use and kept until the model goes.
    template <class T>
    T& codec_state(uint32_t codec) {
        std::lock_guard lk(m_);
        auto& p = states_[codec];
        if (!p) p = std::shared_ptr<void>(new T, [](void* x) { delete static_cast<T*>(x); });
        return *static_cast<T*>(p.get());
    }

    // Register window, reset control and clock registers as device models.
    class Regs;
    class Reset;
    class Prcm;

private:
    friend class Regs;
    friend class Reset;
    friend class Prcm;
    uint32_t reg_read(uint32_t off);
    void reg_write(uint32_t off, uint32_t value);
    void run_descriptor(int d);
    void start_load(int seq, int ch, uint32_t start);
    void leave_reset();
    void update_line_locked(bool* notify);
    void note_error(const std::string& what);
    static void on_poll(void* arg);

    Scheduler& clock_;
    IrqController& irq_;
    MemoryMap& memory_;
    std::unique_ptr<Regs> regs_dev_;
    std::unique_ptr<Reset> reset_dev_;
    std::unique_ptr<Prcm> prcm_dev_;
    MemObject* mem_obj_ = nullptr;

    RecursiveTurnLock m_;
    // Registers without behaviour, one word per register of the window
    // (offsets are word-aligned and inside the window).
    std::vector<uint32_t> plain_;
    uint32_t& plain(uint32_t off) { return plain_[off / 4]; }
    std::vector<uint8_t> prog_[2], data_[2];
    uint32_t ack_ = 0, err_ = 0;
    uint32_t clock_ctl_ = 0, clock_status_ = 0x7FF, clock_target_ = 0x7FF;
    int clock_lag_ = 2, clock_left_ = 0;
    int standby_left_ = 0;
    uint32_t sync_ = 0;
    bool sync_seen_ = false;
    uint32_t irq_ack_ = 0, irq_enable_ = 0, irq_routing_ = 0;
    bool line_ = false;
    std::deque<std::pair<uint32_t, uint32_t>> msgs_;
    bool busy_ = false;
    uint32_t dma_busy_[2][kLoadDmaChannels] = {};
    uint32_t reset_ctl_ = 7, reset_status_ = 0, reset_writes_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> prcm_log_;
    uint32_t prcm_[kPrcmSize / 4] = {};
    std::unique_ptr<Personality> pers_;
    Personality::Hostile hostile_ = Personality::Hostile::None;
    uint64_t cost_ns_ = 2000000;
    uint64_t pictures_ = 0;
    std::deque<LoadRecord> loads_;
    std::deque<TransferRecord> transfers_;
    std::map<uint32_t, uint32_t> copiedFrom_;   // accelerator offset -> external source
    uint64_t in_[8] = {}, out_[8] = {};
    std::string errors_;
    std::map<std::string, uint32_t> options_;
    std::map<uint32_t, std::shared_ptr<void>> states_;
    uint64_t poll_hook_ = 0;
};

// Registers the H.264 decoder's personality (the model's constructor does).
void register_h264_personality();
// The protocol-level personalities of the VP6, VP7, RealVideo and VC-1 decoders.
void register_vp6_personality();
void register_vp7_personality();
void register_realv_personality();
// Registers the H.264 encoder's personality (the model's constructor does).
void register_h264enc_personality();
// The H.264 encoder's streams that hold a libx264 encoder (tests).
size_t h264enc_sessions(Model& m);
// The MPEG-4/H.263 decoder's and encoder's personalities (the same).
void register_mpeg4dec_personality();
void register_mpeg4enc_personality();

} // namespace sim::mvxhd
