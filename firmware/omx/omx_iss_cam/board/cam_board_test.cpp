// The camera component on a booted board (the picture program's host image
// as the MPU, the SysM3 stand-in and mediacore with the scripted
// memory-input node of cam_memin_module.cpp), driven from the test's own
// host thread through the host's OpenMAX core as a host program drives it:
// the memory-input video mode's pictures against ffmpeg's conversion of the
// same frames and their times against the media clock the host set, the
// dummy mode, teardown to the firmware's starting heap, and bad input (a
// short buffer, a buffer on a disabled port, buffers queued during a
// flush, commands in the wrong state, a host process that dies).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OMX_Other.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "cam_board_control.h"
#include "cam_board_client.h"

namespace {

using namespace cambrd;
using omximg::Buffer;
using omximg::Client;
using omximg::Done;

constexpr int kFrames = 30;
constexpr OMX_TICKS kMediaTime = 1000000;   // the media time the host's clock gives at its update

volatile uint32_t* words() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// ---- the frames and ffmpeg's conversion of them -------------------------------------------------

struct Frames {
    std::vector<uint8_t> uyvy, nv12;
    bool ok = false;
};

const Frames& frames() {
    static const Frames f = [] {
        Frames r;
        const std::string base = "/tmp/corvan_cam_board_" + std::to_string(getpid());
        const std::string in = base + ".uyvy", out = base + ".nv12";
        const std::string gen = "env -u LD_LIBRARY_PATH ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30 "
                                "-frames:v " + std::to_string(kFrames) + " -pix_fmt uyvy422 -f rawvideo " + in;
        const std::string conv = "env -u LD_LIBRARY_PATH ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 640x480 -i " +
                                 in + " -pix_fmt nv12 -f rawvideo " + out;
        auto load = [](const std::string& file, std::vector<uint8_t>& v, size_t n) {
            FILE* p = std::fopen(file.c_str(), "rb");
            if (!p) return false;
            v.resize(n);
            const size_t got = std::fread(v.data(), 1, n, p);
            std::fclose(p);
            return got == n;
        };
        r.ok = std::system(gen.c_str()) == 0 && std::system(conv.c_str()) == 0 &&
               load(in, r.uyvy, size_t(kFrames) * kInBytes) && load(out, r.nv12, size_t(kFrames) * kOutBytes);
        unlink(in.c_str());
        unlink(out.c_str());
        return r;
    }();
    return f;
}

// ---- the board ---------------------------------------------------------------------------------

class CamBoard : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    const OmxImage_Api* api = nullptr;

    void SetUp() override {
        ASSERT_TRUE(frames().ok) << "ffmpeg made no input";
        board.set_option("app.autostart", "0");
        board.set_option("appm3.modules", CAM_MEMIN_MODULE);
        ASSERT_TRUE(sim::test::load_images(board, {IMAGE_PROCESS_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
        decltype(&OmxImage_api) get = nullptr;
        ASSERT_TRUE(sim::test::find(IMAGE_PROCESS_IMAGE, "OmxImage_api", get));
        ASSERT_TRUE(sim::test::start_images(board));
        ASSERT_EQ(sim::test::wait_attached(IMAGE_PROCESS_IMAGE), 0) << consoles();
        api = get();
        api->SetProcessId(7);
        ASSERT_EQ(api->Init(), OMX_ErrorNone);
        ASSERT_TRUE(sim::test::run_for(board, [] { return words()[kReady] == 1; })) << consoles();
    }
    void TearDown() override {
        if (HasFailure()) std::printf("%s\n", consoles().c_str());
    }
    ~CamBoard() override {
        if (api) api->Deinit();
        board.stop_images();
    }
    std::string consoles() { return sim::test::consoles(board); }

    // The firmware's live heap blocks, as the module's task reads them.
    uint32_t heap_blocks() {
        const uint32_t ask = words()[kAsk] + 1;
        words()[kAsk] = ask;
        EXPECT_TRUE(sim::test::run_for(board, [&] { return words()[kAnswered] == ask; }));
        return words()[kHeapBlocks];
    }
    int64_t now_us() { return int64_t(board.clock().now_ns() / 1000); }
};

struct Judged {
    OMX_U32 filled;
    int lumaDiff;
    double chromaPsnr;
    OMX_TICKS ts, input;
};

Judged judge(Client& c, const Done& d, int k, OMX_TICKS input) {
    const uint8_t* got = c.host(*c.of(d.b));
    const uint8_t* ref = frames().nv12.data() + size_t(k) * kOutBytes;
    int ld = 0;
    for (uint32_t i = 0; i < kW * kH; ++i) ld = std::max(ld, std::abs(int(got[i]) - int(ref[i])));
    double se = 0;
    for (uint32_t i = kW * kH; i < kOutBytes; ++i) se += double(got[i] - ref[i]) * (got[i] - ref[i]);
    const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (kW * kH / 2) / se);
    return {d.nFilledLen, ld, psnr, d.b->nTimeStamp, input};
}

TEST_F(CamBoard, MemoryInputVideoStreamsThirtyFramesAsFfmpegConvertsThem) {
    const uint32_t heap0 = heap_blocks();
    std::vector<Judged> seen;
    int64_t offsetLow = 0, offsetHigh = 0;
    {
        Camera cam(api, board.clock());
        ASSERT_TRUE(cam.setup()) << consoles();
        ASSERT_EQ(cam.idle(), OMX_ErrorNone) << consoles();
        ASSERT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone) << consoles();
        // The media clock: kMediaTime now. The firmware's 32 kHz counter
        // floors board time, so its offset lies between these bounds.
        const int64_t before = now_us();
        ASSERT_EQ(cam.clock(kMediaTime), OMX_ErrorNone);
        ASSERT_TRUE(cam.c->until([&] { return cam.c->emptied_waiting() == 1; })) << consoles();
        const int64_t after = now_us();
        cam.emptied();
        offsetLow = before - 31 - kMediaTime;
        offsetHigh = after - kMediaTime;
        std::vector<Buffer*> in = cam.c->on_port(1), out = cam.c->on_port(2);
        ASSERT_FALSE(in.empty());
        ASSERT_FALSE(out.empty());
        for (Buffer* o : out) ASSERT_EQ(cam.fill(*o), OMX_ErrorNone);
        for (int k = 0; k < kFrames; ++k) {
            Buffer& b = *in[size_t(k) % in.size()];
            ASSERT_TRUE(cam.c->until([&] { return !cam.c->at_component(b); })) << "input " << k;
            const OMX_TICKS t = 2000000 + 33333LL * k;
            ASSERT_EQ(cam.empty(b, frames().uyvy.data() + size_t(k) * kInBytes, kInBytes, t), OMX_ErrorNone);
            ASSERT_TRUE(cam.c->until([&] { return cam.c->filled_waiting() >= 1; })) << "frame " << k << consoles();
            const std::deque<Done> f = cam.filled();
            ASSERT_EQ(f.size(), 1u);
            seen.push_back(judge(*cam.c, f[0], k, t));
            ASSERT_EQ(cam.fill(*cam.c->of(f[0].b)), OMX_ErrorNone);
        }
        ASSERT_TRUE(cam.c->until([&] {
            cam.emptied();
            for (Buffer* b : in)
                if (cam.c->at_component(*b)) return false;
            return true;
        })) << "every input back";
        EXPECT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        EXPECT_TRUE(cam.all_back_once()) << "each buffer back once, none lost";
        EXPECT_EQ(cam.c->to_loaded(), OMX_ErrorNone);
        EXPECT_EQ(cam.c->count(OMX_EventError), 0) << consoles();
        // Mode 13: nothing behind the ports.
        ASSERT_EQ(cam.mode(13), OMX_ErrorNone);
        EXPECT_EQ(cam.idle(), OMX_ErrorNone);
        EXPECT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
        EXPECT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        EXPECT_EQ(cam.c->to_loaded(), OMX_ErrorNone);
        EXPECT_EQ(cam.c->release(), OMX_ErrorNone);
    }
    ASSERT_EQ(seen.size(), size_t(kFrames));
    const OMX_TICKS offset = seen[0].input - seen[0].ts;
    EXPECT_GE(offset, offsetLow);
    EXPECT_LE(offset, offsetHigh);
    for (int k = 0; k < kFrames; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[size_t(k)].filled, kOutBytes);
        EXPECT_EQ(seen[size_t(k)].lumaDiff, 0);
        // The node averages two lines of chroma; ffmpeg filters them: close, not equal.
        EXPECT_GE(seen[size_t(k)].chromaPsnr, 35.0);
        EXPECT_EQ(seen[size_t(k)].input - seen[size_t(k)].ts, offset) << "time = input time - clock offset";
    }
    EXPECT_EQ(words()[kConverted], uint32_t(kFrames));
    // FreeHandle gave back every block of the component and its MSP
    // components; a second component comes and goes the same way.
    EXPECT_EQ(heap_blocks(), heap0);
    {
        Camera again(api, board.clock());
        EXPECT_EQ(again.c->get(kCamera), OMX_ErrorNone);
        EXPECT_EQ(again.c->release(), OMX_ErrorNone);
    }
    EXPECT_EQ(heap_blocks(), heap0);
}

// Bad input leaves no buffer lost and the firmware serving.
TEST_F(CamBoard, BadInputLosesNoBufferAndTheFirmwareServesOn) {
    const uint32_t heap0 = heap_blocks();
    const uint8_t* picture = frames().uyvy.data();
    {
        Camera cam(api, board.clock());
        ASSERT_TRUE(cam.setup()) << consoles();

        // Commands in the wrong state: refused with the error event, the
        // state stays, nothing was started.
        struct Wrong {
            OMX_STATETYPE to;
            OMX_U32 error;
        };
        for (const Wrong& w : {Wrong{OMX_StateExecuting, 0x80001017u}, Wrong{OMX_StateLoaded, 0x80001012u},
                               Wrong{OMX_StatePause, 0x80001017u}}) {
            SCOPED_TRACE(w.to);
            const size_t from = cam.c->mark();
            EXPECT_EQ(cam.c->command(OMX_CommandStateSet, w.to), OMX_ERRORTYPE(w.error));
            EXPECT_TRUE(cam.c->heard(OMX_EventError, w.error, 0, from));
            OMX_STATETYPE s = OMX_StateInvalid;
            EXPECT_EQ(OMX_GetState(cam.c->h, &s), OMX_ErrorNone);
            EXPECT_EQ(s, OMX_StateLoaded);
        }

        // A port-2 buffer one byte short of the frame at UseBuffer: the
        // port's buffer size is the frame's, so the base refuses it; the
        // good buffers that follow are taken and filled.
        ASSERT_EQ(cam.c->def(2).nBufferSize, kOutBytes);
        OMX_ERRORTYPE shortOne = OMX_ErrorNone;
        ASSERT_EQ(cam.idle([&] {
            MemMgr_BlockDesc d = {};
            d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
            d.dim.len = (kOutBytes + omximg::kPage - 1) / omximg::kPage * omximg::kPage;
            if (api->TiledAlloc(3, &d, 1) == 0) return;
            uint32_t desc[2] = {d.reserved, 0};
            OMX_BUFFERHEADERTYPE* h = nullptr;
            shortOne = OMX_UseBuffer(cam.c->h, &h, 2, nullptr, kOutBytes - 1, reinterpret_cast<OMX_U8*>(desc));
            api->TiledFree(d.reserved);
        }),
                  OMX_ErrorNone)
            << consoles();
        EXPECT_EQ(shortOne, OMX_ErrorBadParameter);
        ASSERT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
        EXPECT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateLoaded), OMX_ERRORTYPE(0x80001017u))
            << "Executing to Loaded";
        std::vector<Buffer*> in = cam.c->on_port(1), out = cam.c->on_port(2);
        ASSERT_GE(out.size(), 2u);
        ASSERT_EQ(cam.fill(*out[0]), OMX_ErrorNone);
        ASSERT_EQ(cam.empty(*in[0], picture, kInBytes, 0), OMX_ErrorNone);
        ASSERT_TRUE(cam.c->until([&] { return cam.c->filled_waiting() >= 1; })) << consoles();
        EXPECT_EQ(cam.filled()[0].nFilledLen, kOutBytes) << "the first good buffer is filled";

        // A host that lowers a port-2 header's nAllocLen to one byte short of
        // the frame before FillThisBuffer (the link carries the header's
        // length with every fill): that buffer comes back empty with the
        // error event, and the good buffer queued after it gets the frame.
        ASSERT_TRUE(cam.c->until([&] { return !cam.c->at_component(*in[0]); }));
        {
            Buffer& shortBuf = *out[0];
            Buffer& good = *out[1];
            const OMX_U32 alloc = shortBuf.hdr->nAllocLen;
            shortBuf.hdr->nAllocLen = kOutBytes - 1;
            const size_t from = cam.c->mark();
            ASSERT_EQ(cam.fill(shortBuf), OMX_ErrorNone);
            ASSERT_EQ(cam.fill(good), OMX_ErrorNone);
            ASSERT_EQ(cam.empty(*in[0], picture, kInBytes, 0), OMX_ErrorNone);
            ASSERT_TRUE(cam.c->until([&] { return cam.c->filled_waiting() >= 2; })) << consoles();
            std::map<OMX_BUFFERHEADERTYPE*, OMX_U32> len;
            for (const Done& d : cam.filled()) len[d.b] = d.nFilledLen;
            EXPECT_EQ(len.count(shortBuf.hdr), 1u);
            EXPECT_EQ(len[shortBuf.hdr], 0u) << "the short buffer comes back empty";
            EXPECT_EQ(len.count(good.hdr), 1u);
            EXPECT_EQ(len[good.hdr], kOutBytes) << "the next good buffer is filled";
            EXPECT_TRUE(cam.c->heard(OMX_EventError, OMX_U32(OMX_ErrorBadParameter), 2, from));
            shortBuf.hdr->nAllocLen = alloc;
        }

        // Buffers queued while a flush of port 2 runs: each comes back once,
        // by the flush or with a later frame.
        ASSERT_EQ(cam.c->until([&] { return !cam.c->at_component(*in[0]); }), true);
        ASSERT_EQ(cam.fill(*out[0]), OMX_ErrorNone);
        const size_t flushFrom = cam.c->mark();
        ASSERT_EQ(OMX_SendCommand(cam.c->h, OMX_CommandFlush, 2, nullptr), OMX_ErrorNone);
        for (size_t k = 1; k < out.size(); ++k) ASSERT_EQ(cam.fill(*out[k]), OMX_ErrorNone);
        ASSERT_EQ(cam.c->wait_done(OMX_CommandFlush, 2, flushFrom), OMX_ErrorNone);
        int k = 1;
        while (std::any_of(out.begin(), out.end(), [&](Buffer* b) { return cam.c->at_component(*b); }) && k < 16) {
            Buffer& b = *in[size_t(k) % in.size()];
            ASSERT_TRUE(cam.c->until([&] { return !cam.c->at_component(b); }));
            ASSERT_EQ(cam.empty(b, picture, kInBytes, 0), OMX_ErrorNone);
            cam.c->until([&] { return cam.c->filled_waiting() >= 1; });
            cam.filled();
            ++k;
        }
        EXPECT_FALSE(std::any_of(out.begin(), out.end(), [&](Buffer* b) { return cam.c->at_component(*b); }))
            << "a buffer queued during the flush never came back";
        EXPECT_TRUE(cam.all_back_once()) << "each buffer back once, none lost";

        // FillThisBuffer on port 2 while its disable waits for its buffers
        // (the host supplies them) is refused; the disable completes once
        // they are freed, and the port enabled again with new buffers serves.
        const size_t disableFrom = cam.c->mark();
        ASSERT_EQ(OMX_SendCommand(cam.c->h, OMX_CommandPortDisable, 2, nullptr), OMX_ErrorNone);
        cam.c->settle(20ull * 1000 * 1000);
        EXPECT_EQ(OMX_FillThisBuffer(cam.c->h, out[0]->hdr), OMX_ErrorIncorrectStateOperation);
        for (auto it = cam.c->buffers.begin(); it != cam.c->buffers.end();) {
            if (it->port != 2) {
                ++it;
                continue;
            }
            EXPECT_EQ(OMX_FreeBuffer(cam.c->h, 2, it->hdr), OMX_ErrorNone);
            api->TiledFree(it->fw);
            it = cam.c->buffers.erase(it);
        }
        cam.sent.clear();
        cam.back.clear();
        EXPECT_EQ(cam.c->wait_done(OMX_CommandPortDisable, 2, disableFrom), OMX_ErrorNone);
        EXPECT_FALSE(cam.c->def(2).bEnabled);
        const size_t enableFrom = cam.c->mark();
        ASSERT_EQ(OMX_SendCommand(cam.c->h, OMX_CommandPortEnable, 2, nullptr), OMX_ErrorNone);
        for (OMX_U32 n = 0; n < cam.c->def(2).nBufferCountActual; ++n) ASSERT_TRUE(cam.c->use_1d(2, kOutBytes));
        ASSERT_EQ(cam.c->wait_done(OMX_CommandPortEnable, 2, enableFrom), OMX_ErrorNone);
        out = cam.c->on_port(2);
        ASSERT_EQ(cam.fill(*out[0]), OMX_ErrorNone);
        {
            Buffer& b = *in[0];
            ASSERT_TRUE(cam.c->until([&] { return !cam.c->at_component(b); }));
            ASSERT_EQ(cam.empty(b, picture, kInBytes, 0), OMX_ErrorNone);
        }
        ASSERT_TRUE(cam.c->until([&] { return cam.c->filled_waiting() >= 1; })) << consoles();
        EXPECT_EQ(cam.filled()[0].nFilledLen, kOutBytes) << "the port enabled again serves";
        EXPECT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        EXPECT_TRUE(cam.all_back_once()) << "each buffer back once, none lost";
        EXPECT_EQ(cam.c->to_loaded(), OMX_ErrorNone);
        EXPECT_EQ(cam.c->release(), OMX_ErrorNone);
    }
    EXPECT_EQ(heap_blocks(), heap0);

    // The host process dies while its camera runs: the firmware frees the
    // component it left and serves the next process.
    {
        Camera cam(api, board.clock());
        ASSERT_TRUE(cam.setup()) << consoles();
        ASSERT_EQ(cam.idle(), OMX_ErrorNone) << consoles();
        ASSERT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
        for (Buffer* o : cam.c->on_port(2)) ASSERT_EQ(cam.fill(*o), OMX_ErrorNone);
        auto died = sim::test::symbol<int32_t (*)(uint32_t)>(IMAGE_PROCESS_IMAGE, "LinkPower_processDied");
        ASSERT_NE(died, nullptr);
        EXPECT_EQ(died(7), 0);
        bool freed = false;
        for (int i = 0; i < 500 && !freed; ++i) freed = heap_blocks() == heap0;
        EXPECT_TRUE(freed) << "the dead process's camera is freed" << consoles();
        // Its buffers and handle are gone with it: only the host's blocks are ours to free.
        for (Buffer& b : cam.c->buffers) api->TiledFree(b.fw);
        cam.c->buffers.clear();
        cam.c->h = nullptr;
    }
    // The next host process (its own callback server).
    api->SetProcessId(8);
    ASSERT_EQ(api->Init(), OMX_ErrorNone);
    {
        Camera cam(api, board.clock());
        ASSERT_TRUE(cam.setup()) << consoles();
        ASSERT_EQ(cam.idle(), OMX_ErrorNone) << consoles();
        ASSERT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
        Buffer& o = *cam.c->on_port(2)[0];
        ASSERT_EQ(cam.fill(o), OMX_ErrorNone);
        ASSERT_EQ(cam.empty(*cam.c->on_port(1)[0], picture, kInBytes, 0), OMX_ErrorNone);
        ASSERT_TRUE(cam.c->until([&] { return cam.c->filled_waiting() >= 1; })) << consoles();
        const std::deque<Done> f = cam.filled();
        EXPECT_EQ(f[0].nFilledLen, kOutBytes);
        EXPECT_EQ(judge(*cam.c, f[0], 0, 0).lumaDiff, 0);
        EXPECT_EQ(cam.c->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        EXPECT_TRUE(cam.all_back_once());
        EXPECT_EQ(cam.c->to_loaded(), OMX_ErrorNone);
        EXPECT_EQ(cam.c->release(), OMX_ErrorNone);
    }
    EXPECT_EQ(heap_blocks(), heap0);
}

}  // namespace
