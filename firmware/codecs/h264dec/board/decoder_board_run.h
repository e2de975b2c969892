// The host program of the video decoders' board tests: the host's link
// stack (with its tiled-memory and power-manager servers), the SysM3
// stand-in and mediacore_h264test (mediacore with the board test firmware
// module, h264test_task.cpp). It puts a stream's pictures into a 1-D block
// of the host's tiled-memory server and calls the module's remote
// function, which runs a video component's whole life over it with the
// decoder the case names. Then every displayed picture's digest equals
// ffmpeg's framemd5 in order, every id comes back once, the programs were
// loaded once, the host's power log shows the accelerator powered and its
// constraints set, then withdrawn and powered down, and the heap,
// tiled-memory and resource-manager counts are back where they started.
// Shared by the H.264 decoder's board test and the MPEG-4 decoder's.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "h264_board_wire.h"
#include "link_power.h"
#include "link_power_board.h"
#include "link_rcm.h"
#include "link_tiledmem.h"
#include "mvxhd/mvxhd.h"

namespace h264board {

constexpr uint16_t kAppM3 = 1;

inline std::string hex(const uint8_t* sum) {
    char h[33];
    for (int k = 0; k < 16; k++) std::snprintf(h + 2 * k, 3, "%02x", sum[k]);
    return h;
}

struct Api {
    decltype(&LinkRcm_clientCreate) clientCreate;
    decltype(&LinkRcm_clientDelete) clientDelete;
    decltype(&LinkRcm_getSymbolIndex) getSymbolIndex;
    decltype(&LinkRcm_alloc) alloc;
    decltype(&LinkRcm_free) free;
    decltype(&LinkRcm_exec) exec;
    decltype(&LinkTiledMem_alloc) tiledAlloc;
    decltype(&LinkTiledMem_free) tiledFree;
    decltype(&LinkTiledMem_hostView) hostView;
    decltype(&LinkTiledMem_liveBlocks) liveBlocks;
    uint32_t (*grants)(uint16_t);
};

// A 1-D block of the host's tiled-memory server for AppM3.
struct Block {
    uint32_t handle = 0, fw = 0;
    uint8_t* host = nullptr;
};
inline Block page_block(Api& api, uint32_t bytes) {
    MemMgr_BlockDesc d = {};
    d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
    d.dim.len = (bytes + LinkTiledMem_PAGE - 1) / LinkTiledMem_PAGE * LinkTiledMem_PAGE;
    Block b;
    b.handle = api.tiledAlloc(kAppM3, &d, 1);
    b.fw = d.reserved;
    b.host = b.handle ? static_cast<uint8_t*>(api.hostView(b.fw)) : nullptr;
    return b;
}

struct BoardCase {
    uint32_t codec;          // Codec of h264_board_wire.h
    uint32_t modelCodec;     // the model's codec id of the decoder's programs
    int programLoads;        // the images of roles 1 and 2 in one full load
    int width, height;       // the creation maxima
    uint32_t buffers;
    int outWidth, outHeight;
    int32_t frameRate = -1;  // what MFI_GETSTATUS reports (-1: not checked)
    int32_t sarWidth = 0, sarHeight = 0;
};

// One stream (its pictures, each in its own process call) through the board,
// checked against ffmpeg's digests `md5s` in display order.
inline void decode_on_board(const BoardCase& c, const std::vector<std::vector<uint8_t>>& units,
                            const std::vector<std::string>& md5s) {
    ASSERT_FALSE(units.empty()) << "no stream";
    ASSERT_LE(md5s.size(), kMaxPictures);

    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    Api api{};
    ASSERT_TRUE(sim::test::load_images(board, {HOST_LINK_IMAGE, SYSM3_IMAGE, H264TEST_IMAGE}));
    ASSERT_TRUE(sim::test::find(HOST_LINK_IMAGE, "LinkRcm_clientCreate", api.clientCreate, "LinkRcm_clientDelete",
                                api.clientDelete, "LinkRcm_getSymbolIndex", api.getSymbolIndex, "LinkRcm_alloc",
                                api.alloc, "LinkRcm_free", api.free, "LinkRcm_exec", api.exec, "LinkTiledMem_alloc",
                                api.tiledAlloc, "LinkTiledMem_free", api.tiledFree, "LinkTiledMem_hostView",
                                api.hostView, "LinkTiledMem_liveBlocks", api.liveBlocks, "LinkPower_grants",
                                api.grants));
    ASSERT_TRUE(sim::test::start_images(board));
    ASSERT_EQ(sim::test::wait_attached(HOST_LINK_IMAGE), 0) << sim::test::consoles(board);
    auto serving = [&] { return board.console(sim::kProcAppM3).find("h264test: serving") != std::string::npos; };
    ASSERT_TRUE(sim::test::run_for(board, serving, 20000)) << sim::test::consoles(board);
    EXPECT_NE(board.console(sim::kProcAppM3).find("h264test: framework set-up status 0\n"), std::string::npos);

    // The stream as length-prefixed access units in one block, the answer
    // in another.
    uint32_t bytes = 0, firstUnit = 0;
    for (const auto& au : units) bytes += 4 + ((uint32_t(au.size()) + 3) & ~3u);
    Block in = page_block(api, bytes), res = page_block(api, sizeof(Result));
    ASSERT_NE(in.host, nullptr);
    ASSERT_NE(res.host, nullptr);
    uint32_t at = 0;
    for (const auto& au : units) {
        const uint32_t n = uint32_t(au.size());
        std::memcpy(in.host + at, &n, 4);
        std::memcpy(in.host + at + 4, au.data(), n);
        at += 4 + ((n + 3) & ~3u);
        if (firstUnit == 0) firstUnit = at;
    }

    // One component's life over the first `used` bytes of the stream.
    auto decode = [&](uint32_t used) {
        struct Call {
            int32_t created = 1, exec = 1, result = 1;
            std::atomic<bool> done{false};
        } call;
        sim::BoardThread host(board.clock(), "decoder host program", [&] {
            RcmClient_Handle cl = nullptr;
            call.created = api.clientCreate(kServer, 1, &cl);
            uint32_t idx = 0;
            RcmClient_MsgBody *m = nullptr, *r = nullptr;
            if (call.created == 0 && api.getSymbolIndex(cl, kDecodeFxn, &idx) == 0 &&
                api.alloc(cl, kRequestWords * 4, &m) == 0) {
                m->fxnIdx = idx;
                m->poolId = 0x8001;
                m->data[kStreamAddr] = in.fw;
                m->data[kStreamBytes] = used;
                m->data[kMaxWidth] = uint32_t(c.width);
                m->data[kMaxHeight] = uint32_t(c.height);
                m->data[kBuffers] = c.buffers;
                m->data[kResultAddr] = res.fw;
                m->data[kResultBytes] = uint32_t(sizeof(Result));
                m->data[kCodec] = c.codec;
                call.exec = api.exec(cl, m, &r);
                if (r) {
                    call.result = r->result;
                    api.free(cl, r);
                }
            }
            if (cl) api.clientDelete(&cl);
            call.done = true;
        });
        const bool finished = sim::test::run_for(board, [&] { return call.done.load(); }, 60000);
        host.join();
        ASSERT_TRUE(finished) << sim::test::consoles(board);
        ASSERT_EQ(call.created, 0);
        ASSERT_EQ(call.exec, 0) << sim::test::consoles(board);
        ASSERT_EQ(call.result, 0);
    };
    // A first life over one access unit sets up what stays for the
    // firmware's lifetime (the instance manager, the first-use records of
    // the framework): the counts are compared over the second.
    ASSERT_NO_FATAL_FAILURE(decode(firstUnit));
    const uint32_t tiledBefore = api.liveBlocks();
    const uint32_t grantsBefore = api.grants(kAppM3);
    linkpower_test::clear_host_log();
    ASSERT_NE(board.mvxhd(), nullptr);
    const size_t loadsBefore = board.mvxhd()->load_log().size();
    const std::vector<std::pair<uint32_t, uint32_t>> prcmBefore = board.mvxhd()->prcm_writes();
    ASSERT_NO_FATAL_FAILURE(decode(bytes));

    Result r;
    std::memcpy(&r, res.host, sizeof r);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.handles[i], 0u) << "handle " << i;
        EXPECT_EQ(r.freed[i], 0u) << "handle " << i;
    }
    EXPECT_EQ(r.engineOpen, 1u);
    ASSERT_EQ(r.created, 1u);
    EXPECT_EQ(r.setParams, 0);
    EXPECT_EQ(r.getBufInfo, 0);
    EXPECT_EQ(r.units, units.size());
    EXPECT_EQ(r.failedPictures, 0u) << "first extended error 0x" << std::hex << r.firstFailure;
    EXPECT_EQ(r.flushDone, 1u);
    EXPECT_EQ(r.outWidth, c.outWidth);
    EXPECT_EQ(r.outHeight, c.outHeight);
    if (c.frameRate >= 0) {
        EXPECT_EQ(r.getStatus, 0);
        EXPECT_EQ(r.frameRate, c.frameRate);
        EXPECT_EQ(r.sarWidth, c.sarWidth);
        EXPECT_EQ(r.sarHeight, c.sarHeight);
    }

    // Each picture as ffmpeg shows it, in order, no id shown twice.
    std::vector<std::string> md5;
    for (uint32_t k = 0; k < r.displayed && k < kMaxPictures; ++k) md5.push_back(hex(r.md5[k]));
    EXPECT_EQ(md5, md5s);
    EXPECT_EQ(r.twiceDisplayed, 0u);
    std::set<uint32_t> shown(r.displayedIds, r.displayedIds + std::min(r.displayed, kMaxPictures));
    EXPECT_EQ(shown.size(), units.size());
    // Every id freed once, after it was shown.
    std::vector<uint32_t> freed(r.freedIds, r.freedIds + std::min(r.freedCount, kMaxPictures));
    std::sort(freed.begin(), freed.end());
    std::vector<uint32_t> ids;
    for (uint32_t k = 1; k <= units.size(); ++k) ids.push_back(k);
    EXPECT_EQ(freed, ids);
    EXPECT_EQ(r.wronglyFreed, 0u);
    EXPECT_EQ(r.leftInUse, 0u);

    // The counts are back where they started.
    EXPECT_EQ(r.heapAfter, r.heapBefore);
    EXPECT_EQ(r.sysFreeAfter, r.sysFreeBefore);
    EXPECT_EQ(r.rmSlotsAfter, r.rmSlotsBefore);
    EXPECT_EQ(r.rmAvailableAfter, 1u);
    EXPECT_EQ(api.grants(kAppM3), grantsBefore);
    EXPECT_EQ(api.liveBlocks(), tiledBefore);
    EXPECT_EQ(api.tiledFree(in.handle), 0);
    EXPECT_EQ(api.tiledFree(res.handle), 0);

    // The host's power log: the accelerator and its sequencers (5, 6, 7),
    // then the constraints, their withdrawal, then 7, 6, 5 released.
    EXPECT_EQ(linkpower_test::host_log(kAppM3).text,
              "3:5 3:6 3:7 11:5 11:5 3:3 11:1 11:1 3:8 11:8 "
              "11:5 11:5 10:5 10:5 4:7 4:6 4:5 11:1 11:1 10:1 10:1 4:3 10:1 11:8 10:8 4:8");

    // The boot program once, the decoder's programs once, nothing reloaded
    // inside the instance. The boot program goes in between the power plug-in's hold (3) and
    // release (0) of the sequencers' reset; the decoder's full reload
    // resets the accelerator (7) and ends with its own 3, 3, 0.
    constexpr uint32_t kResetControl = 0xAA306F10u;
    const std::vector<std::pair<uint32_t, uint32_t>> w = board.mvxhd()->prcm_writes();
    int boot = 0, resets = 0, programs = 0;
    for (size_t k = prcmBefore.size(); k < w.size(); ++k) {
        if (w[k].first != kResetControl) continue;
        if (w[k].second == 7) resets++;
        const bool heldBefore = k > prcmBefore.size() && w[k - 1] == std::make_pair(kResetControl, 3u);
        if (w[k].second == 3 && k + 1 < w.size() && w[k + 1] == std::make_pair(kResetControl, 0u) && !heldBefore)
            boot++;
    }
    const std::vector<sim::mvxhd::LoadRecord> loads = board.mvxhd()->load_log();
    for (size_t k = loadsBefore; k < loads.size(); ++k)
        if (loads[k].has_header && loads[k].codec == c.modelCodec && (loads[k].role == 1 || loads[k].role == 2))
            programs++;
    EXPECT_EQ(boot, 1);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(programs, c.programLoads);
    EXPECT_EQ(board.mvxhd()->errors(), "");
    board.stop_images();
}

}  // namespace h264board
