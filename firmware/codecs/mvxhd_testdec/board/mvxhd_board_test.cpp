// The full board with the video accelerator: the host's link stack (with its
// tiled-memory server), the SysM3 stand-in and mediacore_vxtest (mediacore
// with the test codec and its test task) boot with the real framework
// set-up; two component tasks run the test codec through VIDDEC3_process.
// The reloads come as the just-in-time acquisition says, the model's
// transfer log shows the stream contexts leave and enter the accelerator at
// each hand-over, the tiled outputs the personality wrote through the
// firmware's view read back through the host's, and a picture whose input
// descriptor names 0xFFFFFFFF fails with the accelerator's error while the
// next one works; after the last user's instance is deleted the next
// picture reloads everything and nothing of the deleted one is saved.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"

namespace {

constexpr uint32_t kWidth = 256, kHeight = 16, kPitch = 16384;
constexpr uint32_t kContext = 0x1000, kContextSize = 0x100;
constexpr unsigned kDone = 0xABCD, kBadAddress = 0xE0AD, kAccelError = 1u << 27;

struct Picture {
    std::string who;
    int n, rc;
    unsigned reload, code, stream, error;
    int pitch;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::vector<Picture> pictures(const std::string& console) {
    std::vector<Picture> out;
    for (const std::string& l : lines_of(console)) {
        char who[4];
        Picture p{};
        if (std::sscanf(l.c_str(), "vxtest: %3s picture %d: rc %d reload %u code 0x%X stream %u error 0x%X pitch %d", who,
                        &p.n, &p.rc, &p.reload, &p.code, &p.stream, &p.error, &p.pitch) == 8) {
            p.who = who;
            out.push_back(p);
        }
    }
    return out;
}

struct Component {
    uint32_t context = 0, output = 0, stride = 0;
    int lastPicture = 0;
};

std::map<std::string, Component> components(const std::string& console) {
    std::map<std::string, Component> out;
    for (const std::string& l : lines_of(console)) {
        char who[4];
        unsigned in, ctx, o, stride;
        int n;
        if (std::sscanf(l.c_str(), "vxtest: %3s decoder created, input 0x%X, context 0x%X, output 0x%X stride %u", who,
                        &in, &ctx, &o, &stride) == 5)
            out[who] = Component{ctx, o, stride, 0};
        else if (std::sscanf(l.c_str(), "vxtest: %3s output 0x%X holds picture %d", who, &o, &n) == 3)
            out[who].lastPicture = n;
    }
    return out;
}

// The input of picture n of a component, as the test task fills it.
uint8_t input_byte(int index, int n, uint32_t k) { return uint8_t(k * 7 + n * 31 + index * 101); }

TEST(AcceleratorBoard, TwoComponentsThroughViddec3) {
    sim::Board board;
    sim::ActiveScope me(board.clock(), "mvxhd_board_test");
    std::string err;
    ASSERT_TRUE(board.load_image(sim::kProcMpu, HOST_LINK_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcAppM3, VXTEST_IMAGE, &err)) << err;
    for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3}) ASSERT_TRUE(board.start_image(p));
    bool done = board.run_until(
        [&] {
            return board.console(sim::kProcAppM3).find("vxtest: done") != std::string::npos ||
                   board.status(sim::kProcAppM3).halted;
        },
        board.clock().now_ns() + 60000 * sim::kNsPerMs);
    std::string out = board.console(sim::kProcAppM3);
    ASSERT_TRUE(done && !board.status(sim::kProcAppM3).halted)
        << board.status(sim::kProcAppM3).reason << "\n" << out;
    EXPECT_NE(out.find("vxtest: framework set-up status 0\n"), std::string::npos) << out;

    // The scripted order, then both components at once.
    std::vector<Picture> pics = pictures(out);
    struct Want {
        const char* who;
        int rc;
        unsigned reload, code, stream, error;
    };
    const Want scripted[] = {
        {"A", 0, 2, kDone, 1, 0},                     // first use since start-up: reset and programs
        {"A", 0, 0, kDone, 2, 0},                     // the same instance: nothing to load
        {"B", 0, 1, kDone, 1, 0},                     // another instance of the codec: its stream only
        {"A", 0, 1, kDone, 3, 0},
        {"B", -1, 1, kBadAddress, 0, kAccelError},    // the input descriptor names 0xFFFFFFFF
        {"B", 0, 0, kDone, 2, 0},                     // and the next picture works
    };
    ASSERT_EQ(pics.size(), 6u + 8u + 1u) << out;
    for (size_t k = 0; k < 6; k++) {
        const Picture& p = pics[k];
        const Want& w = scripted[k];
        EXPECT_TRUE(p.who == w.who && p.rc == w.rc && p.reload == w.reload && p.code == w.code &&
                    (p.rc != 0 || p.stream == w.stream) && p.error == w.error && p.pitch == int(kPitch))
            << "picture " << k << ": " << p.who << " " << p.n << " rc " << p.rc << " reload " << p.reload << " code "
            << std::hex << p.code << std::dec << " stream " << p.stream << " error " << p.error;
    }
    // At once (each component yielding between its pictures): the pictures
    // alternate, each a hand-over to another instance (reload 1), every one
    // works, and each stream's count goes on where it was (the contexts
    // survive each hand-over).
    std::map<std::string, unsigned> next = {{"A", 4}, {"B", 3}};
    int switches = 0;
    for (size_t k = 6; k < 14; k++) {
        const Picture& p = pics[k];
        EXPECT_EQ(p.rc, 0) << p.who << " " << p.n;
        EXPECT_EQ(p.stream, next[p.who]++) << p.who << " " << p.n;
        EXPECT_EQ(p.reload, 1u) << p.who << " " << p.n;
        EXPECT_EQ(p.who, k % 2 == 0 ? "A" : "B");
        if (p.reload == 1) switches++;
    }
    // B (the last user) deleted: A's next picture reloads everything and
    // its stream goes on from the context saved at the last hand-over.
    const Picture& last = pics.back();
    EXPECT_TRUE(last.who == "A" && last.rc == 0 && last.reload == 2 && last.stream == 8)
        << last.who << " reload " << last.reload << " stream " << last.stream;

    // The per-stream copies at each hand-over: the last user's context out
    // (type 1), the new user's in (type 2), each from its own buffer.
    std::map<std::string, Component> comps = components(out);
    ASSERT_EQ(comps.size(), 2u) << out;
    auto owner = [&](uint32_t addr) {
        for (auto& [who, c] : comps)
            if (c.context == addr) return who;
        return std::string("?");
    };
    sim::mvxhd::Model& m = *board.mvxhd();
    std::vector<std::string> moves;
    for (const sim::mvxhd::TransferRecord& t : m.transfer_log()) {
        EXPECT_TRUE(t.ok) << t.dst << " " << t.src;
        if (t.size != kContextSize) continue;
        if (t.type == 1 && t.src == kContext) moves.push_back("out " + owner(t.dst));
        if (t.type == 2 && t.dst == kContext) moves.push_back("in " + owner(t.src));
    }
    const std::vector<std::string> scriptedMoves = {"in A", "out A", "in B", "out B", "in A", "out A", "in B"};
    ASSERT_GE(moves.size(), scriptedMoves.size());
    EXPECT_EQ(std::vector<std::string>(moves.begin(), moves.begin() + 7), scriptedMoves);
    // Then one pair per hand-over, and after the deletion A's context in
    // with nothing of B's saved.
    ASSERT_EQ(moves.size(), 7u + 2u * switches + 1u);
    for (size_t k = 7; k + 1 < moves.size(); k += 2) {
        EXPECT_EQ(moves[k].substr(0, 4), "out ");
        EXPECT_EQ(moves[k + 1].substr(0, 3), "in ");
        EXPECT_NE(moves[k].substr(4), moves[k + 1].substr(3));
    }
    EXPECT_EQ(moves.back(), "in A");
    // The bad descriptor is refused and named, never dereferenced.
    EXPECT_NE(m.errors().find("external address 0xFFFFFFFF"), std::string::npos) << m.errors();
    EXPECT_NE(out.find("ERROR: Virtual Address supplied to VirtToPhys cannot befound in static memory map"),
              std::string::npos);

    // The tiled outputs through the host's view of the window, at the
    // firmware's pitch.
    void* link = sim::Board::loaded_image(HOST_LINK_IMAGE);
    ASSERT_NE(link, nullptr);
    auto hostView = reinterpret_cast<void* (*)(uint32_t)>(dlsym(link, "LinkTiledMem_hostView"));
    ASSERT_NE(hostView, nullptr);
    int index = 0;
    for (auto& [who, c] : comps) {
        SCOPED_TRACE(who);
        EXPECT_EQ(c.stride, kPitch);
        EXPECT_GE(c.output, 0x60000000u);
        EXPECT_LT(c.output, 0x68000000u);
        auto* host = static_cast<const uint8_t*>(hostView(c.output));
        ASSERT_NE(host, nullptr);
        int wrong = 0;
        for (uint32_t y = 0; y < kHeight; y++)
            for (uint32_t x = 0; x < kWidth; x++)
                if (host[y * kPitch + x] != input_byte(index, c.lastPicture, y * kWidth + x)) wrong++;
        EXPECT_EQ(wrong, 0) << "picture " << c.lastPicture;
        index++;
    }
}

} // namespace
