// The picture components on a booted board (the image program's host image
// as the MPU, the SysM3 stand-in and mediacore), driven from the test's own
// host thread through the host's OpenMAX core as the program drives them:
// the post-processor's pictures against ffmpeg's scale of the same frames,
// the JPEG decoder's against libjpeg-turbo's raw decode of the same file
// (and, through the ISP, against that decode converted and scaled by
// libswscale), their stream ends, commands, parameter table, bad input, and
// three of them sharing the ISP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "image_judge.h"
#include "jpeg_dec_images.h"
#include "omx_image_client.h"
#include "omx_image_process.h"

namespace {

using omximg::Buffer;
using omximg::Client;
using omximg::Done;

// Each test gets its own booted board from the ImageBoard fixture and makes clients on the api the
// fixture looked up; a client goes from Loaded through Idle to Executing before frames flow.
// post_process does the whole run for the post-processor, and jd_open followed by jd_stream does
// it for the decoder, leaving the returned bytes in PpRun and JdRun. nv12_psnr and expect_raw then
// judge those bytes. Returned buffers and events gather in the client until a test collects them,
// so steps that check for events first take a mark and count from there.
constexpr OMX_COLOR_FORMATTYPE kNV12 = OMX_COLOR_FormatYUV420PackedSemiPlanar;
constexpr OMX_COLOR_FORMATTYPE kCbYCrY = OMX_COLOR_FormatCbYCrY;
// Compared with the first data word of an error event when the decoder refuses an image's bytes. A
// band too large for its output buffer is reported differently, with OMX_ErrorBadParameter.
constexpr OMX_U32 kStreamCorrupt = 0x8000100Bu;

// The directory comes from the build as a macro. It has to be writable as well as readable,
// because the ISP conversion test puts its conv.* reference files beside the inputs.
std::string dir() { return IMAGE_INPUTS_DIR; }
std::vector<uint8_t> input(const std::string& name) { return imgjudge::bytes(dir() + "/" + name); }

// The board is declared before the scope because the scope is built from the board's clock;
// members are destroyed in reverse, so the scope ends while the board still exists. Clients are
// locals of the test bodies and therefore end before TearDown and the destructor run.
class ImageBoard : public ::testing::Test {
protected:
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    const OmxImage_Api* api = nullptr;

    // Runs before the destructor stops the images, and GoogleTest calls it even when SetUp failed,
    // so a board that did not come up still shows its consoles.
    void TearDown() override {
        if (HasFailure()) std::printf("%s\n", consoles().c_str());
    }
    // api stays null when SetUp stops at an ASSERT before the lookup result is called, and Deinit
    // is then skipped. Deinit goes through a table obtained from the host image, so it has to come
    // before the images are stopped.
    ~ImageBoard() override {
        if (api) api->Deinit();
        board.stop_images();
    }
    // The order matters: options are set before the images load, the symbol is looked up once they
    // are loaded, and it is called only after the link has attached. A failed ASSERT leaves SetUp,
    // and GoogleTest then skips the test body.
    void SetUp() override {
        // Without this the program would start its own run from the board options once the link is
        // up, and would use the components alongside the test.
        board.set_option("app.autostart", "0");
        board.set_option("trace.level", "1");
        // The environment variable picks other trace groups for one run without a rebuild; when it
        // is unset, group 0x2 is used.
        board.set_option("trace.group", std::getenv("IMAGE_TRACE_GROUP") ? std::getenv("IMAGE_TRACE_GROUP") : "0x2");
        ASSERT_TRUE(sim::test::load_images(board, {IMAGE_PROCESS_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
        decltype(&OmxImage_api) get = nullptr;
        ASSERT_TRUE(sim::test::find(IMAGE_PROCESS_IMAGE, "OmxImage_api", get));
        ASSERT_TRUE(sim::test::start_images(board));
        ASSERT_EQ(sim::test::wait_attached(IMAGE_PROCESS_IMAGE), 0) << consoles();
        api = get();
        api->SetProcessId(7);
        ASSERT_EQ(api->Init(), OMX_ErrorNone);
    }
    std::string consoles() { return sim::test::consoles(board); }
    // A client is given the fixture's api table and clock, so it must not outlive the fixture. The
    // unique_ptr lets a test end one client at the close of a block and start the next on the same
    // board.
    std::unique_ptr<Client> client() { return std::make_unique<Client>(api, board.clock()); }
};

// ---- post-processing ------------------------------------------------------------------------

struct PpRun {
    std::vector<std::vector<uint8_t>> pictures;   // NV12 of the output size, one per frame
    // Everything waiting at each collection is appended, so entries keep the order in which they
    // came back within each list, but nothing here relates a fill to an empty.
    std::vector<Done> fills, empties;
};

// Frames of iw x ih through the post-processor into ow x oh outputs (tiled
// pairs or 1-D blocks of `pitch`-byte lines), then the end of the stream.
PpRun post_process(Client& c, const std::vector<uint8_t>& frames, uint32_t iw, uint32_t ih, uint32_t ow,
                   uint32_t oh, bool tiled) {
    // The run returns with the component still in Executing and its buffers in place. The caller
    // either walks it down to Loaded or releases it from there.
    PpRun r;
    // CbYCrY packs two bytes a pixel, so a 640 x 480 frame is 614400 bytes.
    const size_t frame = size_t(iw) * ih * 2;
    // Rounds the line up to a multiple of 32 bytes: 650 gives 681 / 32 = 21, so 672, while 320 and
    // 640 stay as they are.
    const uint32_t pitch = (ow + 31) / 32 * 32;
    EXPECT_EQ(c.get(omximg::kPostProc), OMX_ErrorNone);
    EXPECT_EQ(c.set_video(0, iw, ih, 1), OMX_ErrorNone);
    EXPECT_EQ(c.set_video(1, ow, oh, 1), OMX_ErrorNone);
    // An OpenMAX component completes the move from Loaded to Idle only when its enabled ports have
    // all their buffers. The buffers are therefore handed over inside the move, one a port to
    // match the count given to set_video.
    EXPECT_EQ(c.to_idle([&] {
        // The 1-D output has to hold the padded lines, 672 x 480 x 3 / 2 = 483840 bytes for a
        // 650-wide picture. The tiled pair is asked for the bare picture bytes instead.
        return c.use_1d(0, uint32_t(frame)) &&
               (tiled ? c.use_pair(1, ow, oh, ow * oh * 3 / 2) : c.use_1d(1, pitch * oh * 3 / 2));
    }),
              OMX_ErrorNone);
    EXPECT_EQ(c.command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
    Buffer& in = *c.on_port(0)[0];
    Buffer& out = *c.on_port(1)[0];
    // Only whole frames are sent: three frames of 614400 bytes start at 0, 614400 and 1228800.
    // Trailing bytes short of a frame are left out, and input shorter than one frame gives no
    // pictures at all.
    for (size_t at = 0; at + frame <= frames.size(); at += frame) {
        // The output is queued first so that the frame has somewhere to go as soon as it arrives.
        EXPECT_EQ(c.fill(out), OMX_ErrorNone);
        EXPECT_EQ(c.empty(in, frames.data() + at, frame), OMX_ErrorNone);
        // Both buffers must be back before the next round, as the same two are used again. The
        // checks are EXPECT because a function returning a value cannot use ASSERT; after a
        // timeout the loop still goes on to the next frame.
        EXPECT_TRUE(c.until([&] { return c.filled_waiting() && c.emptied_waiting(); })) << "frame " << at / frame;
        for (const Done& d : c.take_filled()) r.fills.push_back(d);
        for (const Done& d : c.take_emptied()) r.empties.push_back(d);
        // The picture is copied out here because the next round hands the same output buffer back
        // to the component.
        r.pictures.push_back(c.nv12(out, ow, oh, pitch));
    }
    return r;
}

// Luma and chroma are scored apart so that a good luma cannot hide bad chroma. The chroma score
// covers the interleaved Cb and Cr samples together.
struct PlanePsnr {
    double y, c;
};
// A picture of the wrong size scores 0 for both planes, which fails the 30 dB checks without
// reading past its end. The size of ref is not checked, so the caller must supply w x h x 3 / 2
// bytes.
PlanePsnr nv12_psnr(const std::vector<uint8_t>& got, const uint8_t* ref, uint32_t w, uint32_t h) {
    if (got.size() != size_t(w) * h * 3 / 2) return {0, 0};
    return {imgjudge::psnr(got.data(), ref, size_t(w) * h),
            imgjudge::psnr(got.data() + size_t(w) * h, ref + size_t(w) * h, size_t(w) * h / 2)};
}

// The same three frames and the same reference are used for the 1-D and the tiled outputs, each on
// a new client, so the two layouts must hold the same picture to within the limit.
TEST_F(ImageBoard, PostProcessorResizesCbYCrYFramesAsFfmpegScalesThem) {
    const std::vector<uint8_t> frames = input("pp640.uyvy"), ref = input("pp320.nv12");
    ASSERT_EQ(frames.size(), size_t(640) * 480 * 2 * 3);
    {
        // A new component: both ports 320 x 240, one byte a buffer, the
        // output semi-planar with 64-byte alignment.
        auto c = client();
        ASSERT_EQ(c->get(omximg::kPostProc), OMX_ErrorNone);
        for (OMX_U32 p : {0u, 1u}) {
            OMX_PARAM_PORTDEFINITIONTYPE d = c->def(p);
            EXPECT_EQ(d.format.video.nFrameWidth, 320u);
            EXPECT_EQ(d.format.video.nFrameHeight, 240u);
            EXPECT_EQ(d.nBufferSize, 1u);
        }
        EXPECT_EQ(c->def(1).format.video.eColorFormat, kNV12);
        EXPECT_EQ(c->def(1).nBufferAlignment, 64u);
        EXPECT_EQ(c->def(0).format.video.eColorFormat, kCbYCrY);
        EXPECT_EQ(c->release(), OMX_ErrorNone);
    }
    for (bool tiled : {false, true}) {
        auto c = client();
        PpRun r = post_process(*c, frames, 640, 480, 320, 240, tiled);
        ASSERT_EQ(r.pictures.size(), 3u);
        for (size_t k = 0; k < r.pictures.size(); ++k) {
            // The reference holds its pictures back to back, 115200 bytes each, so frame 2 starts
            // at byte 230400.
            PlanePsnr p = nv12_psnr(r.pictures[k], ref.data() + k * 320 * 240 * 3 / 2, 320, 240);
            // With the usual peak of 255, 30 dB is a mean squared error of about 65 (255 x 255 /
            // 1000). That allows for two scalers that round differently, but not for shifted lines
            // or a wrong plane.
            EXPECT_GE(p.y, 30.0) << "tiled " << tiled << " frame " << k;
            EXPECT_GE(p.c, 30.0) << "tiled " << tiled << " frame " << k;
        }
        EXPECT_EQ(c->count(OMX_EventError), 0) << consoles();
        // The way down mirrors the way up: Idle first, then Loaded, where the buffers are given
        // up, and only then is the handle released.
        EXPECT_EQ(c->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        EXPECT_EQ(c->to_loaded(), OMX_ErrorNone);
        EXPECT_EQ(c->release(), OMX_ErrorNone);
    }
}

// A same-size job copies the luma; a 650-wide output has 672-byte lines
// with its chroma after 672 x 480 bytes.
TEST_F(ImageBoard, PostProcessorLineOffsetsOfUntiledOutputs) {
    const std::vector<uint8_t> frames = input("pp640.uyvy");
    const size_t one = size_t(640) * 480 * 2;
    const std::vector<uint8_t> first(frames.begin(), frames.begin() + long(one));
    {
        auto c = client();
        PpRun r = post_process(*c, first, 640, 480, 640, 480, false);
        ASSERT_EQ(r.pictures.size(), 1u);
        std::vector<uint8_t> y(size_t(640) * 480);
        // CbYCrY stores Cb, Y, Cr, Y, so pixel i has its luma at byte 2i + 1: pixel 0 at byte 1,
        // pixel 1 at byte 3.
        for (size_t i = 0; i < y.size(); ++i) y[i] = first[2 * i + 1];
        EXPECT_TRUE(std::equal(y.begin(), y.end(), r.pictures[0].begin())) << "the luma is not the input's";
        const std::vector<uint8_t> ref = input("pp640.nv12");
        // Chroma cannot be compared byte for byte as the luma is. The input has chroma on every
        // line and NV12 on every second one, so it is resampled even in a same-size job.
        EXPECT_GE(nv12_psnr(r.pictures[0], ref.data(), 640, 480).c, 30.0);
        EXPECT_EQ(c->release(), OMX_ErrorNone);
    }
    {
        auto c = client();
        PpRun r = post_process(*c, first, 640, 480, 650, 480, false);
        ASSERT_EQ(r.pictures.size(), 1u);
        const std::vector<uint8_t> ref = input("pp650.nv12");
        // nv12_psnr accepts only 650 x 480 x 3 / 2 = 468000 bytes, so the 22 bytes of padding on
        // each 672-byte line must already be gone. A wrong line length would slant the picture and
        // misplace the chroma, and the score would collapse.
        PlanePsnr p = nv12_psnr(r.pictures[0], ref.data(), 650, 480);
        EXPECT_GE(p.y, 30.0);
        EXPECT_GE(p.c, 30.0);
        EXPECT_EQ(c->release(), OMX_ErrorNone);
    }
}

// One client goes through all the steps in turn. Each step collects its returned buffers before
// the next begins, because the waits look at how many are waiting and a leftover would satisfy a
// later one too early.
TEST_F(ImageBoard, PostProcessorStreamEndsAndCommands) {
    const std::vector<uint8_t> frames = input("pp640.uyvy");
    const size_t frame = size_t(320) * 240 * 2;   // the default input port
    auto c = client();
    ASSERT_EQ(c->get(omximg::kPostProc), OMX_ErrorNone);
    // Two buffers are declared on each port, and the loop below has to supply exactly that many
    // for the move to Idle to complete.
    ASSERT_EQ(c->set_video(0, 320, 240, 2), OMX_ErrorNone);
    ASSERT_EQ(c->set_video(1, 320, 240, 2), OMX_ErrorNone);
    ASSERT_EQ(c->to_idle([&] {
        for (int k = 0; k < 2; ++k)
            if (!c->use_1d(0, uint32_t(frame)) || !c->use_1d(1, 320 * 240 * 3 / 2)) return false;
        return true;
    }),
              OMX_ErrorNone);
    std::vector<Buffer*> in = c->on_port(0), out = c->on_port(1);
    // Buffers queued while the component is paused stay there, and come
    // back on the move to Executing.
    ASSERT_EQ(c->command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
    ASSERT_EQ(c->command(OMX_CommandStateSet, OMX_StatePause), OMX_ErrorNone);
    ASSERT_EQ(c->empty(*in[0], frames.data(), frame), OMX_ErrorNone);
    ASSERT_EQ(c->fill(*out[0]), OMX_ErrorNone);
    // Nothing can be waited for when the point is that no buffer comes back, so time is allowed to
    // pass and the counts are checked afterwards.
    c->settle(50 * 1000 * 1000);
    EXPECT_EQ(c->filled_waiting() + c->emptied_waiting(), 0u);
    ASSERT_EQ(c->command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
    // Only the return of the two buffers is checked. What they hold after the pause is left open.
    ASSERT_TRUE(c->until([&] { return c->filled_waiting() == 1 && c->emptied_waiting() == 1; }));
    c->take_filled();
    c->take_emptied();

    // An empty input with EOS and an output waiting.
    size_t from = c->mark();
    ASSERT_EQ(c->fill(*out[0]), OMX_ErrorNone);
    ASSERT_EQ(c->empty(*in[0], nullptr, 0, OMX_BUFFERFLAG_EOS), OMX_ErrorNone);
    ASSERT_TRUE(c->until([&] { return c->filled_waiting() && c->emptied_waiting(); }));
    std::deque<Done> f = c->take_filled(), e = c->take_emptied();
    // The end of the stream moves from the input to the output: the output comes back with no
    // bytes but with EOS set, and the input comes back with its flags cleared.
    EXPECT_EQ(f[0].nFilledLen, 0u);
    EXPECT_EQ(f[0].nFlags, OMX_U32(OMX_BUFFERFLAG_EOS));
    EXPECT_EQ(e[0].nFlags, 0u);
    // The event is waited for separately, since both buffers may be back before it is heard. The
    // two 1s are the output port and the EOS flag value.
    EXPECT_TRUE(c->until([&] { return c->heard(OMX_EventBufferFlag, 1, 1, from); }));

    // Flags 0x11: both back, no event.
    from = c->mark();
    ASSERT_EQ(c->fill(*out[0]), OMX_ErrorNone);
    ASSERT_EQ(c->empty(*in[0], nullptr, 0, OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_ENDOFFRAME), OMX_ErrorNone);
    ASSERT_TRUE(c->until([&] { return c->filled_waiting() && c->emptied_waiting(); }));
    c->take_filled();
    c->take_emptied();
    // The wait gives a late event time to show up; checking at once would prove little.
    c->settle(50 * 1000 * 1000);
    EXPECT_EQ(c->count(OMX_EventBufferFlag, from), 0);

    // An input without an output waits; it is taken once one comes.
    ASSERT_EQ(c->empty(*in[0], frames.data(), frame), OMX_ErrorNone);
    c->settle(50 * 1000 * 1000);
    EXPECT_EQ(c->emptied_waiting(), 0u);
    ASSERT_EQ(c->fill(*out[0]), OMX_ErrorNone);
    ASSERT_TRUE(c->until([&] { return c->filled_waiting() && c->emptied_waiting(); }));
    c->take_filled();
    c->take_emptied();

    // A flush naming the input port returns the outputs queued as well.
    ASSERT_EQ(c->fill(*out[0]), OMX_ErrorNone);
    ASSERT_EQ(c->fill(*out[1]), OMX_ErrorNone);
    // Only port 0 is named, yet both buffers queued on port 1 are expected back.
    ASSERT_EQ(c->command(OMX_CommandFlush, 0), OMX_ErrorNone);
    EXPECT_TRUE(c->until([&] { return c->filled_waiting() == 2; }));
    // No mark is given here, so this covers the errors of the client's whole life and not just the
    // last step.
    EXPECT_EQ(c->count(OMX_EventError), 0) << consoles();
    ASSERT_EQ(c->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    ASSERT_EQ(c->to_loaded(), OMX_ErrorNone);
    EXPECT_EQ(c->release(), OMX_ErrorNone);
}

// The base takes buffers in Idle only while the move to Executing is under
// way, and the component gives back what was queued then as it moves. The
// move is held behind a port disable that waits for the port's buffers, so
// the inputs are queued while the component is still in Idle.
TEST_F(ImageBoard, PostProcessorBuffersQueuedInIdleComeBackOnTheMoveToExecuting) {
    const std::vector<uint8_t> frames = input("pp640.uyvy");
    const size_t frame = size_t(320) * 240 * 2;
    auto c = client();
    ASSERT_EQ(c->get(omximg::kPostProc), OMX_ErrorNone);
    ASSERT_EQ(c->set_video(0, 320, 240, 2), OMX_ErrorNone);
    ASSERT_EQ(c->set_video(1, 320, 240, 1), OMX_ErrorNone);
    ASSERT_EQ(c->to_idle([&] {
        return c->use_1d(0, uint32_t(frame)) && c->use_1d(0, uint32_t(frame)) && c->use_1d(1, 320 * 240 * 3 / 2);
    }),
              OMX_ErrorNone);
    std::vector<Buffer*> in = c->on_port(0);
    // In Idle with no move under way: refused.
    EXPECT_EQ(c->empty(*in[0], frames.data(), frame), OMX_ErrorIncorrectStateOperation);
    const size_t from = c->mark();
    // These two are sent without waiting for completion. The disable cannot finish until port 1's
    // buffer is freed, and the state change is held behind it, so waiting here would block the
    // test.
    ASSERT_EQ(OMX_SendCommand(c->h, OMX_CommandPortDisable, 1, nullptr), OMX_ErrorNone);
    ASSERT_EQ(OMX_SendCommand(c->h, OMX_CommandStateSet, OMX_StateExecuting, nullptr), OMX_ErrorNone);
    // Idle, going to Executing: taken, and held while the disable waits.
    ASSERT_EQ(c->empty(*in[0], frames.data(), frame), OMX_ErrorNone);
    ASSERT_EQ(c->empty(*in[1], frames.data() + frame, frame), OMX_ErrorNone);
    c->settle(50 * 1000 * 1000);
    EXPECT_EQ(c->emptied_waiting(), 0u);
    // This shows that the component is still on its way to Executing, so the inputs really were
    // accepted before the move was done.
    EXPECT_FALSE(c->heard(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateExecuting, from));
    // Freeing the buffer lets the disable complete, and that in turn releases the held move to
    // Executing. The two waits below follow that order.
    c->free_port(1);
    ASSERT_EQ(c->wait_done(OMX_CommandPortDisable, 1, from), OMX_ErrorNone);
    ASSERT_EQ(c->wait_done(OMX_CommandStateSet, OMX_StateExecuting, from), OMX_ErrorNone);
    // Both inputs back with the move, none taken as a frame (there is no
    // output to take one into).
    ASSERT_TRUE(c->until([&] { return c->emptied_waiting() == 2; }));
    std::deque<Done> e = c->take_emptied();
    // Two returns could also be the same buffer reported twice, so the pointers are compared.
    EXPECT_NE(e[0].b, e[1].b);
    EXPECT_EQ(c->filled_waiting(), 0u);
    // The output port enabled again: the next frame is processed (a
    // same-size job, which copies the luma).
    const size_t at = c->mark();
    // The enable completes only once the port has its buffer again. The command is therefore sent
    // first, the buffer supplied next, and completion awaited last.
    ASSERT_EQ(OMX_SendCommand(c->h, OMX_CommandPortEnable, 1, nullptr), OMX_ErrorNone);
    Buffer* out = c->use_1d(1, 320 * 240 * 3 / 2);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(c->wait_done(OMX_CommandPortEnable, 1, at), OMX_ErrorNone);
    ASSERT_EQ(c->fill(*out), OMX_ErrorNone);
    ASSERT_EQ(c->empty(*in[0], frames.data(), frame), OMX_ErrorNone);
    ASSERT_TRUE(c->until([&] { return c->filled_waiting() == 1 && c->emptied_waiting() == 1; }));
    const std::vector<uint8_t> pic = c->nv12(*out, 320, 240, 320);
    ASSERT_EQ(pic.size(), size_t(320) * 240 * 3 / 2);
    bool same = true;
    // The result is gathered over all 76800 pixels so that a mismatch gives one message instead of
    // thousands.
    for (size_t i = 0; i < size_t(320) * 240; ++i) same &= pic[i] == frames[2 * i + 1];
    EXPECT_TRUE(same) << "the luma is not the input's";
    EXPECT_EQ(c->count(OMX_EventError), 0) << consoles();
    ASSERT_EQ(c->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    ASSERT_EQ(c->to_loaded(), OMX_ErrorNone);
    EXPECT_EQ(c->release(), OMX_ErrorNone);
}

// ---- JPEG decoding ---------------------------------------------------------------------------------

struct JdOptions {
    uint32_t w = 0, h = 0;             // output port frame (0: keep)
    // The colour, like h, sliceRows and the buffer count, reaches the port only when w is not 0,
    // because jd_open otherwise skips the output port's set-up.
    OMX_COLOR_FORMATTYPE color = kNV12;
    bool slice = false;
    uint32_t sliceRows = 0;            // the output port's nSliceHeight
    // jd_open hands over this many output buffers. With w at 0 the port keeps its own count, and
    // this number has to agree with it or the move to Idle will not complete.
    uint32_t outputs = 2;
};

// outs and fills share their index: outs[i] is a copy of the bytes reported by fills[i]. The copy
// is needed because jd_stream gives each output straight back to the decoder.
struct JdRun {
    std::vector<std::vector<uint8_t>> outs;   // each output's filled bytes
    std::vector<Done> fills, empties;
    std::vector<std::string> order;           // "fill" and "empty" as they came
};

::testing::AssertionResult jd_open(Client& c, const JdOptions& o, size_t inBytes) {
    // Names the step and its error code in the result, so the ASSERT_TRUE around jd_open prints
    // where the set-up stopped.
    auto fail = [](const char* step, OMX_ERRORTYPE e) {
        return ::testing::AssertionFailure() << step << ": 0x" << std::hex << uint32_t(e);
    };
    OMX_ERRORTYPE e;
    if ((e = c.get(omximg::kJpegDec)) != OMX_ErrorNone) return fail("GetHandle", e);
    OMX_PARAM_PORTDEFINITIONTYPE d = c.def(0);
    // The input port is sized as a picture one line high whose width is the byte count, so its
    // nBufferSize comes out as that count: a width of 5000 gives 5000 bytes.
    d.format.image.nFrameWidth = OMX_U32(inBytes);
    d.format.image.nFrameHeight = 1;
    if ((e = c.set_def(d)) != OMX_ErrorNone) return fail("input port", e);
    if (o.slice) {
        auto sm = omximg::rec<OMX_VK_PARAM_JPEGDEC_SLICEMODE>(1);
        sm.bSliceMode = 1;
        if ((e = OMX_SetParameter(c.h, OMX_VK_IndexParamJpegDecSliceMode, &sm)) != OMX_ErrorNone)
            return fail("slice mode", e);
    }
    if (o.w && (e = c.set_image(1, o.w, o.h, o.color, o.outputs, o.sliceRows)) != OMX_ErrorNone)
        return fail("output port", e);
    // Read only after the slice mode and the output port are set, because the size follows from
    // both. For 100 x 100 CbYCrY a whole picture needs 23296 bytes, but an 8-line band only 112 x
    // 8 x 2 = 1792.
    const uint32_t outBytes = c.def(1).nBufferSize;
    e = c.to_idle([&] {
        if (!c.use_1d(0, uint32_t(inBytes))) return false;
        for (uint32_t k = 0; k < o.outputs; ++k)
            if (!c.use_1d(1, outBytes)) return false;
        return true;
    });
    if (e != OMX_ErrorNone) return fail("to Idle", e);
    if ((e = c.command(OMX_CommandStateSet, OMX_StateExecuting)) != OMX_ErrorNone) return fail("to Executing", e);
    return ::testing::AssertionSuccess();
}

// Each file in one input buffer (sent once the last came back), outputs
// kept queued; `flags` for each input.
JdRun jd_stream(Client& c, const std::vector<std::vector<uint8_t>>& files, const std::vector<OMX_U32>& flags = {}) {
    JdRun r;
    Buffer& in = *c.on_port(0)[0];
    for (Buffer* b : c.on_port(1)) {
        // Outputs still queued from an earlier call are left alone, so jd_stream can be called
        // again on the same client without handing over a buffer the component already holds.
        if (!c.at_component(*b)) { EXPECT_EQ(c.fill(*b), OMX_ErrorNone); }
    }
    for (size_t k = 0; k < files.size(); ++k) {
        // Inputs beyond the end of flags are sent with 0, so a caller may leave the list out.
        EXPECT_EQ(c.empty(in, files[k].data(), files[k].size(), k < flags.size() ? flags[k] : 0), OMX_ErrorNone);
        bool back = false;
        // Outputs have to be collected and requeued while the input is still out. One image in
        // slice mode fills 30 or 60 bands through two buffers, and without the refill the decoder
        // would run out of outputs and never return the input.
        while (!back) {
            if (!c.until([&] { return c.filled_waiting() || c.emptied_waiting(); })) {
                ADD_FAILURE() << "input " << k << " never came back";
                return r;
            }
            // Fills found in the same round are logged ahead of the empties. An output that comes
            // back after the last input is not part of the result.
            for (const Done& d : c.take_filled()) {
                r.fills.push_back(d);
                r.order.push_back("fill");
                Buffer* b = c.of(d.b);
                // Exactly nFilledLen bytes are copied, and before the refill below, after which
                // the decoder may overwrite them.
                r.outs.emplace_back(c.host(*b), c.host(*b) + d.nFilledLen);
                EXPECT_EQ(c.fill(*b), OMX_ErrorNone);
            }
            for (const Done& d : c.take_emptied()) {
                r.empties.push_back(d);
                r.order.push_back("empty");
                back = true;
            }
        }
    }
    return r;
}

// The decoder's NV12 or CbYCrY picture against the raw decode's planes
// over the image's own samples (CbYCrY chroma of a 4:4:4 file: the mean of
// each pair; of a 4:2:0 file: each chroma line for two picture lines).
void expect_raw(const std::vector<uint8_t>& got, const imgjudge::Raw& r, bool nv12, const char* what) {
    // w and h are the size of the decoded planes and the stride of their rows, while iw and ih
    // bound the samples compared. Padding beyond the image is thus counted in the buffer size but
    // never judged.
    const uint32_t w = r.w, h = r.h;
    // Chroma counts round up, so an image 101 wide still compares 51 chroma samples a line. NV12
    // has half as many chroma lines as the image, CbYCrY one for each line.
    const uint32_t cx = (r.iw + 1) / 2, cyMax = nv12 ? (r.ih + 1) / 2 : r.ih;
    std::vector<uint8_t> y, cb, cr, ry, rcb, rcr;
    for (uint32_t j = 0; j < r.ih; ++j)
        for (uint32_t i = 0; i < r.iw; ++i) ry.push_back(r.y[size_t(j) * w + i]);
    if (nv12) {
        // A failed ASSERT leaves only this function; the calling test carries on with its next
        // picture.
        ASSERT_EQ(got.size(), size_t(w) * h * 3 / 2) << what;
        for (uint32_t j = 0; j < r.ih; ++j)
            for (uint32_t i = 0; i < r.iw; ++i) y.push_back(got[size_t(j) * w + i]);
        for (uint32_t j = 0; j < cyMax; ++j)
            for (uint32_t i = 0; i < cx; ++i) {
                // The chroma plane starts after w x h luma bytes with Cb and Cr alternating. At
                // 640 x 480 the first Cb is at byte 307200 and the first Cr at 307201.
                cb.push_back(got[size_t(w) * h + size_t(j) * w + 2 * i]);
                cr.push_back(got[size_t(w) * h + size_t(j) * w + 2 * i + 1]);
                rcb.push_back(r.cb[size_t(j) * r.cw + i]);
                rcr.push_back(r.cr[size_t(j) * r.cw + i]);
            }
    } else {
        ASSERT_EQ(got.size(), size_t(w) * h * 2) << what;
        for (uint32_t j = 0; j < r.ih; ++j) {
            const uint8_t* row = &got[size_t(j) * w * 2];
            for (uint32_t i = 0; i < r.iw; ++i) y.push_back(row[2 * i + 1]);
            const uint32_t sy = r.ch < h ? j / 2 : j;
            for (uint32_t i = 0; i < cx; ++i) {
                cb.push_back(row[4 * i]);
                cr.push_back(row[4 * i + 2]);
                if (r.cw == w) {
                    // Here the file has a chroma sample for every pixel and the output one for
                    // every two, so each pair is averaged with halves rounded up: 10 and 13 give
                    // 12.
                    rcb.push_back(uint8_t((r.cb[size_t(sy) * w + 2 * i] + r.cb[size_t(sy) * w + 2 * i + 1] + 1) / 2));
                    rcr.push_back(uint8_t((r.cr[size_t(sy) * w + 2 * i] + r.cr[size_t(sy) * w + 2 * i + 1] + 1) / 2));
                } else {
                    rcb.push_back(r.cb[size_t(sy) * r.cw + i]);
                    rcr.push_back(r.cr[size_t(sy) * r.cw + i]);
                }
            }
        }
    }
    for (auto [a, b, plane] : {std::tuple{&y, &ry, "Y"}, std::tuple{&cb, &rcb, "Cb"}, std::tuple{&cr, &rcr, "Cr"}}) {
        imgjudge::Diff d = imgjudge::diff(*a, *b);
        // Two correct decoders may round their inverse transforms differently, so small
        // differences pass. The limit on the mean catches an offset spread over the whole plane
        // that would slip under the limit for single samples.
        EXPECT_LE(d.max, 2) << what << " " << plane;
        EXPECT_LT(d.mean, 0.5) << what << " " << plane;
    }
}

// h0 and v0 are the first component's sampling factors: 2, 2 makes a 4:2:0 file and 1, 1 a 4:4:4
// one. threeScans is set so that the components are not interleaved in a single scan.
std::vector<uint8_t> planar(uint32_t w, uint32_t h, int h0, int v0) {
    jpegdec_test::ImageShape s;
    s.w = w, s.h = h, s.h0 = h0, s.v0 = v0, s.threeScans = true;
    return jpegdec_test::make_jpeg(s);
}

TEST_F(ImageBoard, JpegWholeImagesAsLibjpegDecodesThem) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        OMX_COLOR_FORMATTYPE color;
    };
    const Case cases[] = {
        {"4:2:0", input("s420.jpg"), kNV12},
        {"4:2:2", input("s422.jpg"), kCbYCrY},
        {"restart markers", input("r420.jpg"), kNV12},
        {"100 x 100", input("small.jpg"), kNV12},
        {"planar 4:2:0", planar(640, 480, 2, 2), kCbYCrY},
        {"planar 4:4:4", planar(320, 240, 1, 1), kCbYCrY},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const imgjudge::Raw raw = imgjudge::raw_decode(k.file);
        ASSERT_GT(raw.w, 0u);
        auto c = client();
        JdOptions o;
        // The port is given the raw planes' own size, padding included, so the picture comes out
        // unscaled and can be compared sample by sample.
        o.w = raw.w, o.h = raw.h, o.color = k.color;
        ASSERT_TRUE(jd_open(*c, o, k.file.size() + 4096));
        // Two images in one Executing period, each whole; the input back
        // after its image's output.
        JdRun r = jd_stream(*c, {k.file, k.file});
        ASSERT_EQ(r.outs.size(), 2u);
        EXPECT_EQ(r.order, (std::vector<std::string>{"fill", "empty", "fill", "empty"}));
        for (const auto& out : r.outs) expect_raw(out, raw, k.color == kNV12, k.name);
        EXPECT_EQ(c->count(OMX_EventError), 0) << consoles();
        // Only the commands complete (to Idle, to Executing): the
        // provider's open and control reports complete none.
        EXPECT_EQ(c->count(OMX_EventCmdComplete), 2);
        EXPECT_EQ(c->release(), OMX_ErrorNone);
    }
}

TEST_F(ImageBoard, JpegInterleaved444IsAStreamErrorAndTheNextImageDecodes) {
    const std::vector<uint8_t> bad = input("s444.jpg"), good = input("s420.jpg");
    const imgjudge::Raw raw = imgjudge::raw_decode(good);
    auto c = client();
    JdOptions o;
    o.w = 640, o.h = 480;
    // One input buffer carries both files in turn, so it is sized for the larger.
    ASSERT_TRUE(jd_open(*c, o, std::max(bad.size(), good.size()) + 4096));
    JdRun r = jd_stream(*c, {bad, good});
    std::vector<omximg::Event> errors;
    for (const auto& e : c->events())
        if (e.e == OMX_EventError) errors.push_back(e);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].d1, kStreamCorrupt);
    ASSERT_EQ(r.empties.size(), 2u);
    ASSERT_FALSE(r.outs.empty());
    // Only the last output is judged, since the number of outputs the refused image gives back is
    // left open.
    expect_raw(r.outs.back(), raw, true, "after the refused image");
    EXPECT_EQ(c->release(), OMX_ErrorNone);
}

// Another size or colour goes through the ISP: against libjpeg-turbo's
// raw decode of the same file converted and scaled by libswscale (ffmpeg's
// scale filter).
TEST_F(ImageBoard, JpegConversionsThroughTheIsp) {
    const std::vector<uint8_t> file = input("s420.jpg");
    const imgjudge::Raw raw = imgjudge::raw_decode(file);
    // The reference commands below are written for 640 x 480 raw input, so a file of another size
    // would be misread there instead of failing here.
    ASSERT_EQ(raw.w, 640u);
    // NV12 at 320 x 240: the decode's planes scaled, range and matrix kept.
    std::vector<uint8_t> planes = raw.y;
    // Y, Cb and Cr are laid one after the other, which is the layout ffmpeg expects of yuv420p and
    // yuvj420p.
    planes.insert(planes.end(), raw.cb.begin(), raw.cb.end());
    planes.insert(planes.end(), raw.cr.begin(), raw.cr.end());
    const std::string base = dir() + "/conv";
    ASSERT_TRUE(imgjudge::write(base + ".yuv", planes));
    // YUV outputs: the planes scaled, range and matrix kept; RGB: the planes
    // as the full-range BT.601 (JFIF) YCbCr they are, converted and scaled.
    const struct {
        const char* in;
        const char* out;
    } refs[] = {{"yuv420p", "nv12"}, {"yuv420p", "uyvy422"}, {"yuvj420p", "rgb565le"}, {"yuvj420p", "bgra"}};
    for (const auto& f : refs)
        ASSERT_TRUE(imgjudge::ffmpeg(std::string("-f rawvideo -pix_fmt ") + f.in + " -s 640x480 -i " + base +
                                     ".yuv -vf scale=320:240 -sws_flags bilinear -pix_fmt " + f.out + " -f rawvideo " +
                                     base + "." + f.out));
    struct Case {
        const char* name;
        OMX_COLOR_FORMATTYPE color;
        uint32_t bytes;
        std::string ref;
    };
    const Case cases[] = {
        {"RGB565", OMX_COLOR_Format16bitRGB565, 320 * 240 * 2, base + ".rgb565le"},
        {"ARGB", OMX_COLOR_Format32bitARGB8888, 320 * 240 * 4, base + ".bgra"},
        {"NV12 320 x 240", kNV12, 320 * 240 * 3 / 2, base + ".nv12"},
        {"CbYCrY 320 x 240", kCbYCrY, 320 * 240 * 2, base + ".uyvy422"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = client();
        JdOptions o;
        o.w = 320, o.h = 240, o.color = k.color;
        ASSERT_TRUE(jd_open(*c, o, file.size() + 4096));
        // The byte count is checked twice: here as the size the port asks for, and below as the
        // length really filled.
        EXPECT_EQ(c->def(1).nBufferSize, k.bytes);
        JdRun r = jd_stream(*c, {file});
        ASSERT_EQ(r.outs.size(), 1u) << consoles();
        ASSERT_EQ(r.outs[0].size(), k.bytes);
        std::vector<uint8_t> ref = imgjudge::bytes(k.ref);
        ASSERT_EQ(ref.size(), k.bytes);
        std::vector<uint8_t> got = r.outs[0], want = ref;
        if (k.color == OMX_COLOR_Format16bitRGB565) {
            // Channels widened to 8 bits, then compared.
            auto widen = [](const std::vector<uint8_t>& v) {
                std::vector<uint8_t> o;
                for (size_t i = 0; i + 1 < v.size(); i += 2) {
                    const uint32_t p = v[i] | (v[i + 1] << 8);
                    o.push_back(uint8_t((p >> 11) << 3)), o.push_back(uint8_t(((p >> 5) & 63) << 2)),
                        o.push_back(uint8_t((p & 31) << 3));
                }
                return o;
            };
            got = widen(got), want = widen(want);
        } else if (k.color == OMX_COLOR_Format32bitARGB8888) {
            // Alpha apart.
            auto rgb = [](const std::vector<uint8_t>& v) {
                std::vector<uint8_t> o;
                for (size_t i = 0; i + 3 < v.size(); i += 4) o.insert(o.end(), v.begin() + long(i), v.begin() + long(i + 3));
                return o;
            };
            got = rgb(got), want = rgb(want);
        }
        // One length serves for both buffers, because the picture and the reference were each
        // checked against k.bytes and then converted in the same way.
        EXPECT_GE(imgjudge::psnr(got.data(), want.data(), got.size()), 30.0);
        EXPECT_EQ(c->count(OMX_EventError), 0) << consoles();
        EXPECT_EQ(c->release(), OMX_ErrorNone);
    }
}

TEST_F(ImageBoard, JpegSliceModeBandsAndStreamEnds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        // The picture's height divided by the rows of a band: 480 / 16 = 30 and 480 / 8 = 60.
        size_t bands;
        uint32_t rows;
        bool nv12;
    };
    const Case cases[] = {
        {"4:2:0", input("s420.jpg"), 30, 16, true},
        {"4:2:2", input("s422.jpg"), 60, 8, false},
        // Eight lines, half a row of its chroma blocks a band.
        {"planar 4:2:0", planar(640, 480, 2, 2), 60, 8, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const imgjudge::Raw raw = imgjudge::raw_decode(k.file);
        auto c = client();
        JdOptions o;
        o.slice = true;
        o.w = 640, o.h = 480, o.color = k.nv12 ? kNV12 : kCbYCrY;
        o.sliceRows = k.rows;
        ASSERT_TRUE(jd_open(*c, o, k.file.size() + 4096));
        // EOS on an input with data: on its image's last band.
        size_t from = c->mark();
        JdRun r = jd_stream(*c, {k.file}, {OMX_BUFFERFLAG_EOS});
        // The function streamed in runs only when the count is wrong, and then prints the client's
        // whole log, which shows where the bands stopped.
        ASSERT_EQ(r.outs.size(), k.bands) << [&] {
            std::string l;
            for (const std::string& x : c->log) l += x + "\n";
            return l;
        }();
        ASSERT_EQ(r.order.back(), "empty");
        // Only the final band may carry EOS, number 29 of 30 for the first file; every band before
        // it must have no flags at all.
        for (size_t i = 0; i < r.fills.size(); ++i)
            EXPECT_EQ(r.fills[i].nFlags, i + 1 == r.fills.size() ? OMX_U32(OMX_BUFFERFLAG_EOS) : 0u) << i;
        EXPECT_TRUE(c->heard(OMX_EventBufferFlag, 1, 1, from));
        // The bands put together: the picture.
        std::vector<uint8_t> pic;
        // Each NV12 band holds its own luma followed by its own chroma, 10240 and 5120 bytes, so
        // bands cannot simply be joined. Luma and chroma are gathered apart and put together at
        // the end, the chroma after 307200 bytes.
        if (k.nv12) {
            std::vector<uint8_t> y, uv;
            for (const auto& b : r.outs) {
                ASSERT_EQ(b.size(), size_t(640) * 16 * 3 / 2);
                y.insert(y.end(), b.begin(), b.begin() + 640 * 16);
                uv.insert(uv.end(), b.begin() + 640 * 16, b.end());
            }
            pic = y;
            pic.insert(pic.end(), uv.begin(), uv.end());
        } else {
            for (const auto& b : r.outs) pic.insert(pic.end(), b.begin(), b.end());
        }
        expect_raw(pic, raw, k.nv12, k.name);
        // EOS with ENDOFFRAME is no end of stream.
        from = c->mark();
        // The client is used again without leaving Executing, which also shows that the decoder
        // accepts another image after a stream end.
        r = jd_stream(*c, {k.file}, {OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_ENDOFFRAME});
        ASSERT_EQ(r.outs.size(), k.bands);
        for (const Done& d : r.fills) EXPECT_EQ(d.nFlags & OMX_BUFFERFLAG_EOS, 0u);
        EXPECT_FALSE(c->heard(OMX_EventBufferFlag, 1, 1, from));
        EXPECT_EQ(c->count(OMX_EventError), 0) << consoles();
        EXPECT_EQ(c->release(), OMX_ErrorNone);
    }
}

// An empty EOS input while no output waits: the stream ends on the next
// output that arrives.
TEST_F(ImageBoard, JpegEmptyEndOfStreamWaitsForAnOutput) {
    auto c = client();
    JdOptions o;
    // The output port is left as a new component has it, with buffers of one byte. That is enough,
    // because the output only has to carry the flag.
    o.outputs = 1;
    ASSERT_TRUE(jd_open(*c, o, 4096));
    Buffer& in = *c->on_port(0)[0];
    const size_t from = c->mark();
    ASSERT_EQ(c->empty(in, nullptr, 0, OMX_BUFFERFLAG_EOS), OMX_ErrorNone);
    // The input is returned although no output is there, so the decoder has to remember the end of
    // the stream by itself until one arrives.
    ASSERT_TRUE(c->until([&] { return c->emptied_waiting() == 1; }));
    c->settle(50 * 1000 * 1000);
    EXPECT_EQ(c->filled_waiting(), 0u);
    ASSERT_EQ(c->fill(*c->on_port(1)[0]), OMX_ErrorNone);
    ASSERT_TRUE(c->until([&] { return c->filled_waiting() == 1; }));
    std::deque<Done> f = c->take_filled();
    EXPECT_EQ(f[0].nFilledLen, 0u);
    EXPECT_EQ(f[0].nFlags, OMX_U32(OMX_BUFFERFLAG_EOS));
    EXPECT_TRUE(c->until([&] { return c->heard(OMX_EventBufferFlag, 1, 1, from); }));
    EXPECT_EQ(c->release(), OMX_ErrorNone);
}

TEST_F(ImageBoard, JpegParameterTable) {
    auto c = client();
    ASSERT_EQ(c->get(omximg::kJpegDec), OMX_ErrorNone);
    EXPECT_EQ(c->def(0).nBufferSize, 1u);
    EXPECT_EQ(c->def(1).nBufferSize, 1u);
    // The standard role before any SetParameter: empty, nSize and nVersion 0.
    auto role = omximg::rec<OMX_PARAM_COMPONENTROLETYPE>();
    // The name is filled with other bytes first, so a leading 0 afterwards can only have been
    // written by the call.
    std::memset(role.cRole, 'x', sizeof role.cRole);
    ASSERT_EQ(OMX_GetParameter(c->h, OMX_IndexParamStandardComponentRole, &role), OMX_ErrorNone);
    EXPECT_EQ(role.nSize, 0u);
    EXPECT_EQ(role.nVersion.nVersion, 0u);
    EXPECT_EQ(role.cRole[0], 0);
    // Output sizes by the size rule.
    struct Size {
        uint32_t w, h;
        OMX_COLOR_FORMATTYPE c;
        uint32_t bytes;
    };
    // The YUV sizes are padded and the RGB ones are not. 100 x 100 NV12 is 112 x 112 x 3 / 2 =
    // 18816 and CbYCrY is 112 x 104 x 2 = 23296, while RGB565 is simply 100 x 100 x 2 = 20000.
    for (const Size& s : {Size{320, 240, kNV12, 115200}, Size{100, 100, kNV12, 18816}, Size{100, 100, kCbYCrY, 23296},
                          Size{100, 100, OMX_COLOR_Format16bitRGB565, 20000},
                          Size{100, 100, OMX_COLOR_Format32bitARGB8888, 40000}}) {
        ASSERT_EQ(c->set_image(1, s.w, s.h, s.c), OMX_ErrorNone);
        EXPECT_EQ(c->def(1).nBufferSize, s.bytes) << s.w << "x" << s.h << " colour " << s.c;
    }
    OMX_PARAM_PORTDEFINITIONTYPE d = c->def(0);
    d.format.image.nFrameWidth = 5000;
    ASSERT_EQ(c->set_def(d), OMX_ErrorNone);
    EXPECT_EQ(c->def(0).nBufferSize, 5000u);
    // Port formats.
    auto pf = omximg::rec<OMX_IMAGE_PARAM_PORTFORMATTYPE>(1);
    // Each port format is asked for by index. Index 1 already ends the list, so the output port
    // offers just the one at index 0.
    pf.nIndex = 1;
    EXPECT_EQ(OMX_GetParameter(c->h, OMX_IndexParamImagePortFormat, &pf), OMX_ErrorNoMore);
    pf = omximg::rec<OMX_IMAGE_PARAM_PORTFORMATTYPE>(2);
    EXPECT_EQ(OMX_GetParameter(c->h, OMX_IndexParamImagePortFormat, &pf), OMX_ErrorBadPortIndex);
    pf = omximg::rec<OMX_IMAGE_PARAM_PORTFORMATTYPE>(1);
    ASSERT_EQ(OMX_GetParameter(c->h, OMX_IndexParamImagePortFormat, &pf), OMX_ErrorNone);
    EXPECT_EQ(pf.eColorFormat, kNV12);
    // Slice mode.
    auto sm = omximg::rec<OMX_VK_PARAM_JPEGDEC_SLICEMODE>(0);
    EXPECT_EQ(OMX_SetParameter(c->h, OMX_VK_IndexParamJpegDecSliceMode, &sm), OMX_ErrorBadPortIndex);
    EXPECT_EQ(OMX_GetParameter(c->h, OMX_VK_IndexParamJpegDecSliceMode, &sm), OMX_ErrorBadPortIndex);
    // From here each call spoils one field and puts the previous one right, so the error returned
    // can be traced to a single cause.
    sm.nPortIndex = 1;
    sm.bSliceMode = 2;
    EXPECT_EQ(OMX_SetParameter(c->h, OMX_VK_IndexParamJpegDecSliceMode, &sm), OMX_ErrorUnsupportedSetting);
    sm.nSize = 16;
    sm.bSliceMode = 1;
    EXPECT_EQ(OMX_SetParameter(c->h, OMX_VK_IndexParamJpegDecSliceMode, &sm), OMX_ErrorBadParameter);
    sm.nSize = sizeof sm;
    sm.nVersion.nVersion = 0x00000201;
    EXPECT_EQ(OMX_SetParameter(c->h, OMX_VK_IndexParamJpegDecSliceMode, &sm), OMX_ErrorVersionMismatch);
    // The region: stored and given back.
    auto rg = omximg::rec<OMX_VK_PARAM_JPEGDEC_REGION>();
    rg.nRegion0 = 1, rg.nRegion1 = 2, rg.nRegion2 = 3, rg.nRegion3 = 4;
    ASSERT_EQ(OMX_SetParameter(c->h, OMX_VK_IndexParamJpegDecRegion, &rg), OMX_ErrorNone);
    auto rg2 = omximg::rec<OMX_VK_PARAM_JPEGDEC_REGION>();
    ASSERT_EQ(OMX_GetParameter(c->h, OMX_VK_IndexParamJpegDecRegion, &rg2), OMX_ErrorNone);
    // Each field lands in its own decimal digit, 1 + 20 + 300 + 4000, so two fields stored in each
    // other's place would give a different number.
    EXPECT_EQ(rg2.nRegion0 + 10 * rg2.nRegion1 + 100 * rg2.nRegion2 + 1000 * rg2.nRegion3, 4321u);
    EXPECT_EQ(rg2.nVersion.nVersion, 0x00020101u);
    // Configurations: none.
    auto cfg = omximg::rec<OMX_PARAM_PORTDEFINITIONTYPE>(0);
    EXPECT_EQ(OMX_GetConfig(c->h, OMX_IndexParamPortDefinition, &cfg), OMX_ErrorUnsupportedIndex);
    EXPECT_EQ(OMX_SetConfig(c->h, OMX_IndexParamPortDefinition, &cfg), OMX_ErrorUnsupportedIndex);
    // In Idle: the port definition is taken, the port format is not.
    ASSERT_EQ(c->set_image(1, 320, 240, kNV12, 1), OMX_ErrorNone);
    ASSERT_EQ(c->set_def([&] {
        OMX_PARAM_PORTDEFINITIONTYPE in = c->def(0);
        in.format.image.nFrameWidth = 4096;
        return in;
    }()),
              OMX_ErrorNone);
    // The buffer sizes repeat what the port definitions above lead to: 4096 bytes of input and 320
    // x 240 x 3 / 2 = 115200 of output.
    ASSERT_EQ(c->to_idle([&] { return c->use_1d(0, 4096) && c->use_1d(1, 115200); }), OMX_ErrorNone);
    pf = omximg::rec<OMX_IMAGE_PARAM_PORTFORMATTYPE>(1);
    EXPECT_EQ(OMX_SetParameter(c->h, OMX_IndexParamImagePortFormat, &pf), OMX_ErrorIncorrectStateOperation);
    ASSERT_EQ(c->command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
    OMX_PARAM_PORTDEFINITIONTYPE od = c->def(1);
    // Writes back the definition just read, so this shows that the call is accepted in Executing
    // without changing the port.
    EXPECT_EQ(c->set_def(od), OMX_ErrorNone);
    ASSERT_EQ(c->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    ASSERT_EQ(c->to_loaded(), OMX_ErrorNone);
    EXPECT_EQ(c->release(), OMX_ErrorNone);
}

TEST_F(ImageBoard, JpegBadInputIsOneStreamErrorAndTheNextImageDecodes) {
    const std::vector<uint8_t> good = input("s420.jpg");
    const imgjudge::Raw raw = imgjudge::raw_decode(good);
    auto c = client();
    JdOptions o;
    o.w = 640, o.h = 480;
    // The buffers are set up once for all the files, so 400 KiB has to be enough for the largest
    // of them.
    ASSERT_TRUE(jd_open(*c, o, 400 * 1024));
    for (const char* name : {"prog.jpg", "grey.jpg", "s411.jpg", "trunc.jpg", "noise.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bad = input(name);
        ASSERT_FALSE(bad.empty());
        // The same client handles every bad file, so its events pile up; without a new mark the
        // second file would already count two errors.
        const size_t from = c->mark();
        // The good image follows in the same stream with no flush or state change between, so the
        // decoder has to recover by itself.
        JdRun r = jd_stream(*c, {bad, good});
        EXPECT_EQ(c->count(OMX_EventError, from), 1);
        EXPECT_TRUE(c->heard(OMX_EventError, kStreamCorrupt, 0, from));
        ASSERT_EQ(r.empties.size(), 2u);
        ASSERT_FALSE(r.outs.empty());
        expect_raw(r.outs.back(), raw, true, name);
    }
    EXPECT_EQ(c->release(), OMX_ErrorNone);
    // A band larger than the output buffers the port was sized for is
    // refused, never written.
    auto d = client();
    JdOptions small;
    // The output buffers are sized for a 100-wide picture, 112 x 8 x 2 = 1792 bytes, while a band
    // of the 640-wide file needs 640 x 8 x 2 = 10240.
    small.slice = true, small.w = 100, small.h = 100, small.color = kCbYCrY, small.sliceRows = 8, small.outputs = 1;
    const std::vector<uint8_t> wide = input("s422.jpg");
    ASSERT_TRUE(jd_open(*d, small, wide.size() + 4096));
    ASSERT_EQ(d->def(1).nBufferSize, 112u * 8 * 2);
    Buffer& out = *d->on_port(1)[0];
    // The whole buffer is filled with a known byte before the decoder gets it, so even a partial
    // write shows up in the check at the end.
    std::memset(d->host(out), 0xA5, out.bytes);
    const size_t from = d->mark();
    JdRun r = jd_stream(*d, {wide});
    ASSERT_EQ(r.fills.size(), 1u);
    EXPECT_EQ(r.fills[0].nFilledLen, 0u);
    EXPECT_EQ(d->count(OMX_EventError, from), 1);
    EXPECT_TRUE(d->heard(OMX_EventError, OMX_ErrorBadParameter, 0, from));
    const uint8_t* p = d->host(out);
    EXPECT_TRUE(std::all_of(p, p + out.bytes, [](uint8_t v) { return v == 0xA5; }));
    EXPECT_EQ(d->release(), OMX_ErrorNone);
}

// ---- sharing the ISP ---------------------------------------------------------------------------------

TEST_F(ImageBoard, TwoPostProcessorsAndAJpegDecoderShareTheIsp) {
    const std::vector<uint8_t> frames = input("pp640.uyvy"), ref = input("pp320.nv12"), jpg = input("s420.jpg");
    const size_t frame = size_t(640) * 480 * 2;
    // Taken before any component exists, so that after the last release the count must return to
    // exactly this number.
    const uint32_t blocksBefore = api->LiveBlocks();
    // A post-processor brings the imaging subsystem up and, freed, down
    // again; a decoder made after it still gets its coprocessor's events.
    {
        auto c = client();
        ASSERT_EQ(c->get(omximg::kPostProc), OMX_ErrorNone);
        EXPECT_EQ(c->release(), OMX_ErrorNone);
    }
    auto p1 = client(), p2 = client(), jd = client();
    for (Client* c : {p1.get(), p2.get()}) {
        ASSERT_EQ(c->get(omximg::kPostProc), OMX_ErrorNone);
        ASSERT_EQ(c->set_video(0, 640, 480, 1), OMX_ErrorNone);
        ASSERT_EQ(c->to_idle([&] { return c->use_1d(0, uint32_t(frame)) && c->use_1d(1, 320 * 240 * 3 / 2); }),
                  OMX_ErrorNone);
        ASSERT_EQ(c->command(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
    }
    JdOptions o;
    o.w = 320, o.h = 240, o.color = kNV12, o.outputs = 1;   // converted by the ISP
    ASSERT_TRUE(jd_open(*jd, o, jpg.size() + 4096));
    // All three at once: each component's frames queued before any comes back.
    for (Client* c : {p1.get(), p2.get()}) {
        // Nothing is waited for until all three components have their work. Waiting after each one
        // would give the ISP one job at a time and test no sharing.
        ASSERT_EQ(c->fill(*c->on_port(1)[0]), OMX_ErrorNone);
        ASSERT_EQ(c->empty(*c->on_port(0)[0], frames.data(), frame), OMX_ErrorNone);
    }
    ASSERT_EQ(jd->fill(*jd->on_port(1)[0]), OMX_ErrorNone);
    ASSERT_EQ(jd->empty(*jd->on_port(0)[0], jpg.data(), jpg.size()), OMX_ErrorNone);
    for (Client* c : {p1.get(), p2.get(), jd.get()})
        ASSERT_TRUE(c->until([&] { return c->filled_waiting() == 1 && c->emptied_waiting() == 1; })) << consoles();
    for (Client* c : {p1.get(), p2.get()}) {
        // The picture can be read straight from the buffer, as nothing queues that output again.
        std::vector<uint8_t> pic = c->nv12(*c->on_port(1)[0], 320, 240, 320);
        PlanePsnr ps = nv12_psnr(pic, ref.data(), 320, 240);
        EXPECT_GE(ps.y, 30.0);
        EXPECT_GE(ps.c, 30.0);
        EXPECT_EQ(c->count(OMX_EventError), 0);
    }
    EXPECT_EQ(jd->take_filled()[0].nFilledLen, 320u * 240 * 3 / 2);
    EXPECT_EQ(jd->count(OMX_EventError), 0) << consoles();
    // Freed in Loaded, Idle and Executing, the last made first (the
    // components' memory counts are the firmware's, so each compares what
    // is in use with what was in use when it was made).
    EXPECT_EQ(jd->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    EXPECT_EQ(jd->to_loaded(), OMX_ErrorNone);
    EXPECT_EQ(jd->release(), OMX_ErrorNone);
    // p2 is released from Idle and p1 from Executing, both still holding their buffers, so release
    // has to cope with every state a client may be left in here.
    EXPECT_EQ(p2->command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    EXPECT_EQ(p2->release(), OMX_ErrorNone);
    EXPECT_EQ(p1->release(), OMX_ErrorNone);
    // Lets work still under way on the board finish before the blocks are counted and the consoles
    // searched.
    jd->settle(10 * 1000 * 1000);
    EXPECT_EQ(api->LiveBlocks(), blocksBefore);
    // The firmware reports these conditions only as console text, so the check is that neither
    // message was ever printed.
    EXPECT_EQ(consoles().find("Memory leak detected"), std::string::npos) << consoles();
    EXPECT_EQ(consoles().find("Failed on Semaphore delete"), std::string::npos);
}

}  // namespace
