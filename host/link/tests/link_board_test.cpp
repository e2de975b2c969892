// A board with the host's link image (MPU), the SysM3 stand-in and
// mediacore (AppM3): the host announces region 0, sets up the regions it
// owns and answers both firmware processors' handshakes. AppM3 keeps
// retrying its attach until the host has written its start key, and the
// host's default gate and heaps exist before that key appears. After the
// attach, region 0 holds exactly the layout below, built from the record
// tables of the reserved area, the gate area, the default gate and the
// region heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"

namespace {

constexpr uint32_t kR0 = 0xA0000000u, kR0Len = 0x54000u;
constexpr uint32_t kR1 = 0xA0054000u;

uint32_t rd(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(uintptr_t(addr)), 4);
    return v;
}

// Region-0 offsets of the pair records (block b at b * 128, index i at
// i * 20): L's record is block L index H - 1, H's is block H index L.
constexpr uint32_t kAppForMpu = 0x0A8, kMpuForApp = 0x194;
constexpr uint32_t kAppForSys = 0x094, kSysForApp = 0x114;
constexpr uint32_t kSysForMpu = 0x128, kMpuForSys = 0x1A8;
constexpr uint32_t kRecords[] = {kAppForMpu, kMpuForApp, kAppForSys, kSysForApp, kSysForMpu, kMpuForSys};

// A pair's notify-driver area once both sides' Notify instances are
// attached: each control block (16 bytes, at 0 and at roundup(16, A))
// holds the ready stamp twice, the registered events and every event
// enabled; the two charts of 32 entries are clear. Every pair registers
// events 0 (transport) and 1 (name server); a pair with the host also 2 and
// 3 (the power manager's requests and notifications) and 4 (the exception
// handler's system error), on both sides; SysM3 registers event 7 towards
// AppM3 as well (its offload service). A is 128 towards the host and 4
// between the M3 cores, so the areas are 8448 and 800 bytes.
constexpr uint32_t kNotifyHostPair = 8448, kNotifyM3Pair = 800;
// A pair's name-server area: two idle 384-byte question slots, all zero.
constexpr uint32_t kNsRemoteArea = 768;
void put_notify_area(std::vector<uint8_t>& g, uint32_t off, uint32_t line, uint32_t registered,
                     uint32_t registeredHigh) {
    auto put = [&](uint32_t o, uint32_t v) { std::memcpy(&g[o], &v, 4); };
    for (uint32_t side = 0; side < 2; ++side) {
        uint32_t cb = off + side * ((16 + line - 1) / line * line);
        put(cb + 0, 0xA9C8B7D6u);
        put(cb + 4, 0xA9C8B7D6u);
        put(cb + 8, side == 0 ? registered : registeredHigh);
        put(cb + 12, 0xFFFFFFFFu);
    }
}
// A pair's message transport, both sides up: the creator's 20-byte header
// (up 0xBADC0FFE, creator = the lower id, event number 0, priority 0, the
// default gate at 0x380) and the opener's up flag, each padded to 128
// bytes; then two empty 16-byte lists (created, the default gate, head
// pointing to itself), each padded to 128. 512 bytes in all.
constexpr uint32_t kTransportArea = 512;
void put_transport_area(std::vector<uint8_t>& g, uint32_t off, uint32_t creator) {
    auto put = [&](uint32_t o, uint32_t v) { std::memcpy(&g[o], &v, 4); };
    put(off + 0, 0xBADC0FFEu);
    put(off + 4, creator);
    put(off + 16, 0x380);
    put(off + 128, 0xBADC0FFEu);
    for (uint32_t list : {off + 256, off + 384}) {
        put(list + 0, 0x12181964u);
        put(list + 4, 0x380);
        put(list + 8, list + 8);    // region 0: the shared pointer is the offset
        put(list + 12, list + 8);
    }
}

// The notify areas come from region 0's heap in the order the attaches
// happen to run; `notify` gives each lower side's pointer (AppM3-MPU,
// AppM3-SysM3, SysM3-MPU) as the board wrote it.
std::vector<uint8_t> golden_region0(const uint32_t notify[3], const uint32_t nsrn[3], const uint32_t transport[3]) {
    std::vector<uint8_t> g(kR0Len, 0);
    auto put = [&](uint32_t off, uint32_t v) { std::memcpy(&g[off], &v, 4); };
    // Pair records of the attached pairs: start key 2 (finished), the
    // notify, name-server and transport pointers in the lower side's
    // record, configuration list 0xFFFFFFFF (none).
    for (uint32_t r : kRecords) {
        put(r + 0, 2);
        put(r + 16, 0xFFFFFFFFu);
    }
    put(kAppForMpu + 4, notify[0]);
    put(kAppForSys + 4, notify[1]);
    put(kSysForMpu + 4, notify[2]);
    put(kAppForMpu + 8, nsrn[0]);
    put(kAppForSys + 8, nsrn[1]);
    put(kSysForMpu + 8, nsrn[2]);
    put(kAppForMpu + 12, transport[0]);
    put(kAppForSys + 12, transport[1]);
    put(kSysForMpu + 12, transport[2]);
    // Gate reserved area at 0x200: version 1; spinlock in-use table at
    // +128, lock 5 taken by the default gate; Peterson table at +256 free.
    put(0x200, 1);
    g[0x280 + 5] = 1;
    // Default gate's attributes at 0x380: mask remote 1 (spinlock) << 8 |
    // local 2 (software interrupts), creator 3 (MPU), resource 5, created.
    put(0x380, (3u << 16) | (1u << 8) | 2u);
    put(0x384, 5);
    put(0x388, 0x11202009u);
    // Power-manager block at 0x400, laid out by the first core that attaches
    // to the host: control-block bitmap 2 (block 1 in use), marker 0x20000,
    // both cores present (flags 0x30), idle control 0x7E (bits 1 to 6); the
    // 32 control blocks at 0x418 filled with ones, but block 1: number 1,
    // sub-type 1 (bits 10-13), parameter bits 23-31 left at ones, the words
    // at 4, 8 and 12 left at ones, data 0, 0, all ones, all ones.
    put(0x400, 2);
    put(0x404, 0x20000u);
    put(0x40C, 0x30);
    g[0x410] = 0x7E;
    std::memset(&g[0x418], 0xFF, 32 * 32);
    put(0x438, 1u | (1u << 10) | (0x1FFu << 23));
    put(0x448, 0);
    put(0x44C, 0);
    // Region 0's heap at 0x900:
    // created, buffer at 0x980 (attributes padded to the 128-byte line);
    // the three notify areas, the three name-server areas and the three
    // transport areas (each rounded up to the line) fill its start,
    // the first free block is the rest, which ends at the region's end; the
    // heap's gate is the default gate (0x380).
    const uint32_t buf = 0x980;
    const uint32_t used =
        2 * kNotifyHostPair + (kNotifyM3Pair + 127) / 128 * 128 + 3 * kNsRemoteArea + 3 * kTransportArea;
    const uint32_t free0 = buf + used, size = kR0Len - free0;
    put(0x900, 0x07041776u);
    put(0x904, buf);
    put(0x908, free0);
    put(0x90C, kR0Len - buf);
    put(0x910, 0x380);
    put_notify_area(g, notify[0], 128, 0x1F, 0x1F);
    put_notify_area(g, notify[1], 4, 0x03, 0x83);  // AppM3's side, SysM3's
    put_notify_area(g, notify[2], 128, 0x1F, 0x1F);
    put_transport_area(g, transport[0], 1);   // AppM3 creates towards the host
    put_transport_area(g, transport[1], 1);   // and towards SysM3
    put_transport_area(g, transport[2], 2);   // SysM3 towards the host
    // The free block's header: no next block, its size.
    put(free0, 0xFFFFFFFFu);
    put(free0 + 4, size);
    return g;
}

struct Sample {
    uint32_t app, host, gate, heap0, heap1;
};

TEST(LinkBoard, ThreeProcessorsAttachAndRegion0MatchesTheGoldenLayout) {
    sim::Board board;
    sim::ActiveScope scope(board.clock());
    // The host takes its time: AppM3 is well into its retries first.
    board.set_option("link.startDelayMs", "50");
    std::string err;
    ASSERT_TRUE(board.load_image(sim::kProcMpu, HOST_LINK_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcAppM3, MEDIACORE_IMAGE, &err)) << err;
    ASSERT_TRUE(board.start_image(sim::kProcMpu));
    ASSERT_TRUE(board.start_image(sim::kProcSysM3));
    ASSERT_TRUE(board.start_image(sim::kProcAppM3));

    auto attached = [] {
        for (uint32_t r : kRecords)
            if (rd(kR0 + r) != 2) return false;
        return true;
    };
    auto halted = [&] {
        for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3})
            if (board.status(p).halted) return true;
        return false;
    };
    std::vector<Sample> seen;
    const uint64_t limit = board.clock().now_ns() + 20000 * sim::kNsPerMs;
    while (!attached() && !halted() && board.clock().now_ns() < limit) {
        seen.push_back({rd(kR0 + kAppForMpu), rd(kR0 + kMpuForApp), rd(kR0 + 0x388), rd(kR0 + 0x900), rd(kR1)});
        board.clock().host_poll();
    }
    std::vector<uint8_t> dump(kR0Len);
    std::memcpy(dump.data(), reinterpret_cast<const void*>(uintptr_t(kR0)), kR0Len);
    ASSERT_TRUE(attached()) << "MPU:\n" << board.console(sim::kProcMpu) << "SysM3:\n"
                            << board.console(sim::kProcSysM3) << "AppM3:\n" << board.console(sim::kProcAppM3)
                            << "AppM3 status: " << board.status(sim::kProcAppM3).reason;

    // AppM3 had started its side and was retrying while the host had not.
    bool appWaited = false;
    for (const Sample& s : seen) {
        if (s.app == 1 && s.host == 0) appWaited = true;
        // The host's key appears only once its gate and heaps exist.
        if (s.host != 0) {
            EXPECT_EQ(s.gate, 0x11202009u);
            EXPECT_EQ(s.heap0, 0x07041776u);
            EXPECT_EQ(s.heap1, 0x07041776u);
        }
    }
    EXPECT_TRUE(appWaited);
    std::string host = board.console(sim::kProcMpu);
    size_t ready = host.find("link: regions, default gate, Heap0 and Heap1 ready");
    EXPECT_NE(ready, std::string::npos) << host;

    // Byte for byte, reporting the first few differences.
    // The per-pair areas tile the start of the heap's buffer, in some order.
    const uint32_t notify[3] = {rd(kR0 + kAppForMpu + 4), rd(kR0 + kAppForSys + 4), rd(kR0 + kSysForMpu + 4)};
    const uint32_t nsrn[3] = {rd(kR0 + kAppForMpu + 8), rd(kR0 + kAppForSys + 8), rd(kR0 + kSysForMpu + 8)};
    const uint32_t transport[3] = {rd(kR0 + kAppForMpu + 12), rd(kR0 + kAppForSys + 12), rd(kR0 + kSysForMpu + 12)};
    {
        const uint32_t sizes[3] = {kNotifyHostPair, kNotifyM3Pair, kNotifyHostPair};
        std::vector<std::pair<uint32_t, uint32_t>> areas;
        for (int i = 0; i < 3; ++i) areas.push_back({notify[i], (sizes[i] + 127) / 128 * 128});
        for (int i = 0; i < 3; ++i) areas.push_back({nsrn[i], kNsRemoteArea});
        for (int i = 0; i < 3; ++i) areas.push_back({transport[i], kTransportArea});
        std::sort(areas.begin(), areas.end());
        uint32_t at = 0x980;
        for (auto& a : areas) {
            EXPECT_EQ(a.first, at) << std::hex << "area at 0x" << a.first;
            at = a.first + a.second;
        }
    }
    std::vector<uint8_t> g = golden_region0(notify, nsrn, transport);
    int shown = 0;
    for (uint32_t off = 0; off < kR0Len && shown < 8; off += 4) {
        uint32_t want, got;
        std::memcpy(&want, &g[off], 4);
        std::memcpy(&got, &dump[off], 4);
        if (want != got) {
            ADD_FAILURE() << "region 0 + 0x" << std::hex << off << ": 0x" << got << ", expected 0x" << want;
            ++shown;
        }
    }
    EXPECT_EQ(std::memcmp(dump.data(), g.data(), kR0Len), 0);

    // The processors go on running; none stopped.
    board.run_until([&] {
        return board.console(sim::kProcMpu).find("link: attached to SysM3") != std::string::npos &&
               board.console(sim::kProcSysM3).find("sysm3: attached to AppM3") != std::string::npos;
    });
    EXPECT_NE(board.console(sim::kProcMpu).find("link: attached to AppM3"), std::string::npos);
    EXPECT_NE(board.console(sim::kProcSysM3).find("sysm3: attached to MPU"), std::string::npos);
    EXPECT_FALSE(halted()) << board.status(sim::kProcAppM3).reason;
    board.stop_images();
}

}  // namespace
