// mediacore booted on a board as the board runner boots it: the reset road,
// the start-up in order with the stubs of later modules answering, the
// start-up failure when the host has not announced shared region 0, and the
// exit when the host's fxnExit releases testSem, while the board goes on.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

#include "board/board.h"

#ifndef MEDIACORE_PATH
#error "MEDIACORE_PATH must name the built image"
#endif

namespace {

// Records the accesses to the unicache configuration block and keeps what is
// written, as plain registers do.
class Recorder : public sim::DeviceModel {
public:
    uint32_t read(int, uint32_t offset, unsigned) override {
        std::lock_guard lk(m_);
        log_.push_back("R " + hex(offset));
        return regs_[offset / 4];
    }
    void write(int master, uint32_t offset, unsigned, uint32_t value) override {
        std::lock_guard lk(m_);
        if (master != sim::kMasterPreset) log_.push_back("W " + hex(offset) + "=" + hex(value));
        regs_[offset / 4] = value;
    }
    std::vector<std::string> log() {
        std::lock_guard lk(m_);
        return log_;
    }

private:
    // (No stream manipulators: they trip the sanitizer on ARM, where
    // function addresses are odd.)
    static std::string hex(uint32_t v) {
        char b[12];
        snprintf(b, sizeof b, "%x", v);
        return b;
    }
    std::mutex m_;
    std::vector<std::string> log_;
    uint32_t regs_[0x120 / 4] = {};
};

constexpr uint32_t kUnicache = 0x40000400;

// A fresh copy of the image file: an image keeps its state for as long as it
// is loaded, and the board never unloads one, so each boot in this process
// loads a copy of its own.
std::string image_copy() {
    static int n = 0;
    std::string path = "/tmp/mediacore_test_" + std::to_string(getpid()) + "_" + std::to_string(++n) + ".so";
    std::ifstream in(MEDIACORE_PATH, std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
    return path;
}

struct Booted {
    explicit Booted(const std::vector<std::pair<std::string, std::string>>& options, bool hostAnnouncesRegion0)
        : image(image_copy()) {
        for (auto& [k, v] : options) board.set_option(k, v);
        EXPECT_TRUE(board.bus().map(kUnicache, 0x120, &unicache));
        board.bus().preset(kUnicache + 0x000, 0x10);
        board.bus().preset(kUnicache + 0x0F8, 0x1);
        board.bus().preset(kUnicache + 0x0F0, 0x2);
        std::string err;
        EXPECT_TRUE(board.load_image(sim::kProcAppM3, image, &err)) << err;
        if (hostAnnouncesRegion0) {
            // The peers AppM3 attaches to: the host's link stack and SysM3.
            EXPECT_TRUE(board.load_image(sim::kProcMpu, HOST_LINK_PATH, &err)) << err;
            EXPECT_TRUE(board.load_image(sim::kProcSysM3, SYSM3_PATH, &err)) << err;
            EXPECT_TRUE(board.start_image(sim::kProcMpu));
            EXPECT_TRUE(board.start_image(sim::kProcSysM3));
            // What the host's link driver does: find the start-up block in
            // the image's symbol table and write its region-0-ready word.
            void* h = sim::Board::loaded_image(image);
            EXPECT_NE(h, nullptr);
            auto* block = h ? static_cast<volatile uint32_t*>(dlsym(h, "_Ipc_ResetVector")) : nullptr;
            EXPECT_NE(block, nullptr);
            if (block) {
                EXPECT_EQ(block[0], 128u);
                EXPECT_EQ(block[1], 80u);
                block[2] = 1;
            }
        }
    }
    ~Booted() { unlink(image.c_str()); }
    std::string console() { return board.console(sim::kProcAppM3); }
    std::string ring() {
        auto* base = static_cast<const char*>(board.memory().host_view(0x81FF0000));
        uint32_t offset;
        std::memcpy(&offset, base + 4, 4);
        return std::string(base + 8, offset);
    }
    std::string image;
    Recorder unicache;  // outlives the board, which maps it
    sim::Board board;
};

// Whether `proc` halts within a minute of board time (or before the board
// can make no more progress).
bool wait_halted(sim::Board& board, int proc) {
    return board.wait_halted(proc, board.clock().now_ns() + 60000 * sim::kNsPerMs);
}

// The snippets in this order in text; the first one missing, or "".
std::string first_missing_in_order(const std::string& text, std::initializer_list<std::string> snippets) {
    size_t pos = 0;
    for (const std::string& p : snippets) {
        size_t at = text.find(p, pos);
        if (at == std::string::npos) return p;
        pos = at + p.size();
    }
    return "";
}

} // namespace

// With the trace raised by board options: the unicache configuration in
// order, the start-up road in order (attaching to the host link and SysM3
// images), the trace in the ring as the host reads it, and the exit with
// status 0 when fxnExit releases testSem; the other processors of the board
// go on after AppM3 has ended.
TEST(Mediacore, BootsRunsTheStartupAndExitsOnFxnExit) {
    Booted b({{"trace.level", "4"}, {"trace.group", "5"}, {"test.exit_after_ms", "20"}}, true);
    ASSERT_TRUE(b.board.start_image(sim::kProcAppM3));
    ASSERT_TRUE(wait_halted(b.board, sim::kProcAppM3))
        << "AppM3 did not end; its console:\n" << b.console();
    sim::ProcStatus st = b.board.status(sim::kProcAppM3);
    EXPECT_EQ(st.status, 0);
    EXPECT_EQ(st.reason, "exit");
    // The board goes on: the host and SysM3 still run.
    EXPECT_FALSE(b.board.status(sim::kProcMpu).halted);
    EXPECT_FALSE(b.board.status(sim::kProcSysM3).halted);

    EXPECT_EQ(b.unicache.log(), (std::vector<std::string>{"R f0", "R 0", "W 0=11", "W 108=4", "W 10c=4", "W 110=4",
                                                           "W 114=4", "R f8", "W f8=3d", "R f0", "W f0=16"}));
    std::string out = b.console();
    EXPECT_EQ(first_missing_in_order(
                  out, {"Master ID  Chan Num  Status                  Message/Data\n",
                        "Sample STM print - no varables\n", "[MNU=", "]:FYI======================Shared Comm Buffer ",
                        "[INF=", " src/mmsw_platform:[", "]:\nEnter Choice\n\r\n",
                        "]:0 - BYPASS IPC SETUP (FOR STANDALONE TESTING)\n\r\n",
                        "]:1 - MPU-APPM3 (WITH PARQET BUFFERS) \n\r\n", "[MNU=", "]:Corvan Image  xxxxxxxxxxxx (Compile Time: ",
                        "]:MPU - APP3\r\n", "]:Setting up Ipc and MemMgr\r\n", "]:APPM3: IPC attaching to MPU, hostId = 3\r\n",
                        "]:APPM3: IPC attaching to SysM3, sysProcId = 2\r\n", "]:Calling MemMgr_init\r\n",
                        "]:Completed IPC setup and Server Bringup\r\n", " src/lnx_main:[", "]:\nRPOMX TEST CASE : APP\r\n",
                        "]:\nGoing to sleep:pending on testSem: test run not using sem now - running loops wasting time\r\n",
                        "[TRC=", "]:Releasing testcase semaphore\r\n"}),
              "")
        << out;
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    // The resource manager starts after the server bring-up, its task logs
    // and waits, and at the exit it ends through its exit command.
    EXPECT_EQ(first_missing_in_order(out, {"]:Completed IPC setup and Server Bringup\r\n",
                                           "[TRC=", " rm_common/src/resource_manager:[", "]:RM Pipe = ",
                                           "]:\n I am in the task\r\n", "]:\n Waiting on msg\r\n",
                                           "]:Releasing testcase semaphore\r\n", "]:\n Received message \n\r\n",
                                           "]:RM_Exit\r\n", "]:\n Exiting task\r\n", "]:\n Deleted Task \n\r\n"}),
              "")
        << out;
    EXPECT_NE(out.find("NAME = Corvan_RM_Task"), std::string::npos);
    // The host reads the same trace in the ring.
    std::string ring = b.ring();
    EXPECT_NE(ring.find("]:Completed IPC setup and Server Bringup\r\n"), std::string::npos);
    EXPECT_EQ(ring.find("Sample STM print"), std::string::npos);  // the export is console only
    int16_t level;
    std::memcpy(&level, static_cast<const char*>(b.board.memory().host_view(0x81FD0004)), 2);
    EXPECT_EQ(level, 4);
}

// Without the host's region-0 announcement Ipc_start fails: its line, no
// attach, and still the framework set-up and the wait, until fxnExit (at
// 1 s) ends the firmware with status 0.
TEST(Mediacore, IpcStartFailureStillReachesTheWait) {
    Booted b({{"trace.level", "4"}, {"trace.group", "1"}, {"test.exit_after_ms", "1000"}}, false);
    ASSERT_TRUE(b.board.start_image(sim::kProcAppM3));
    ASSERT_TRUE(wait_halted(b.board, sim::kProcAppM3));
    EXPECT_GE(b.board.clock().now_ns(), 1000 * sim::kNsPerMs);
    sim::ProcStatus st = b.board.status(sim::kProcAppM3);
    EXPECT_EQ(st.status, 0);
    EXPECT_EQ(st.reason, "exit");
    std::string out = b.console();
    EXPECT_EQ(first_missing_in_order(out, {"]:Setting up Ipc and MemMgr\r\n", "[ERR=",
                                           "]:Ipc_start failed!! status = -1\n\r\n", "]:\nRPOMX TEST CASE : APP\r\n",
                                           "]:\nGoing to sleep:pending on testSem"}),
              "")
        << out;
    EXPECT_EQ(out.find("IPC attaching"), std::string::npos);
    EXPECT_EQ(out.find("Completed IPC setup"), std::string::npos);
}

// Without options the console shows only what is printed whatever the
// trace gates: the console export's header and sample line, and the
// address translation's complaint about the buffers it cannot translate
// (no host has loaded the translation unit). With no host on the board the
// start-up stops at Ipc_start (silently, the group mask being 0) and the
// firmware waits.
TEST(Mediacore, DefaultConsoleShowsOnlyUngatedOutput) {
    Booted b({}, false);
    ASSERT_TRUE(b.board.start_image(sim::kProcAppM3));
    EXPECT_FALSE(wait_halted(b.board, sim::kProcAppM3));
    std::string out = b.console();
    std::istringstream lines(out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        EXPECT_TRUE(line == "Master ID  Chan Num  Status                  Message/Data" ||
                    line == "myARM        000     STMXport_printf(...)    Sample STM print - no varables" ||
                    line == "ERROR: Virtual Address supplied to VirtToPhys cannot befound in static memory map")
            << line;
    }
    EXPECT_EQ(n, 5);
}

// Test modules through the board option "appm3.modules".
namespace {

#if !defined(PROBE_MODULE) || !defined(MISSING_MODULE)
#error "PROBE_MODULE and MISSING_MODULE must name the built test modules"
#endif

const std::string kProbeLine = "module probe: task \"Corvan_ModuleProbe\" on processor 1, start 1 of this copy\n";

// Runs the board until AppM3's console holds `text` or a second of board
// time has passed.
bool console_gets(Booted& b, const std::string& text) {
    return b.board.run_until([&] { return b.console().find(text) != std::string::npos; },
                             b.board.clock().now_ns() + 1000 * sim::kNsPerMs);
}

}  // namespace

// The probe module starts its task in the image of each board that names
// it: on a second board of the process too (a fresh copy of the module,
// bound to that board's copy of the image, whose console gets the task's
// line). An option for another processor loads nothing into AppM3.
TEST(MediacoreModules, AModuleStartsItsTaskInTheImageOfTheBoardThatNamesIt) {
    {
        Booted b({{"sysm3.modules", PROBE_MODULE}}, false);
        ASSERT_TRUE(b.board.start_image(sim::kProcAppM3));
        EXPECT_FALSE(console_gets(b, "module"));
        EXPECT_NE(b.console().find("Sample STM print"), std::string::npos) << b.console();
    }
    for (int board = 1; board <= 2; ++board) {
        Booted b({{"appm3.modules", PROBE_MODULE}}, false);
        ASSERT_TRUE(b.board.start_image(sim::kProcAppM3));
        EXPECT_TRUE(console_gets(b, kProbeLine)) << "board " << board << ":\n" << b.console();
        EXPECT_EQ(b.console().find("module " PROBE_MODULE), std::string::npos) << b.console();
        EXPECT_FALSE(b.board.status(sim::kProcAppM3).halted);
    }
}

// A module that names what the image lacks (a name nothing defines, and
// memcpy, which only the C library defines) is refused with a line for each
// name and one for the refusal; a path that does not load gets its line;
// an empty entry is skipped; the probe named after them still starts, the
// image goes on and AppM3 does not halt.
TEST(MediacoreModules, AModuleNamingWhatTheImageLacksIsRefusedAndTheImageGoesOn) {
    const std::string missing = "module " MISSING_MODULE ": ";
    Booted b({{"appm3.modules", MISSING_MODULE ";/nonexistent/module.so;;" PROBE_MODULE}}, false);
    ASSERT_TRUE(b.board.start_image(sim::kProcAppM3));
    ASSERT_TRUE(console_gets(b, kProbeLine)) << b.console();
    const std::string out = b.console();
    EXPECT_EQ(first_missing_in_order(out, {missing + "no \"Corvan_NoSuchFunction\" in the image\n",
                                           missing + "no \"memcpy\" in the image\n", missing + "start refused (1)\n",
                                           "module /nonexistent/module.so: cannot load (", kProbeLine}),
              "")
        << out;
    EXPECT_EQ(out.find("module missing: started"), std::string::npos) << out;
    EXPECT_NE(out.find("Sample STM print"), std::string::npos) << out;
    EXPECT_FALSE(b.board.status(sim::kProcAppM3).halted);
}
