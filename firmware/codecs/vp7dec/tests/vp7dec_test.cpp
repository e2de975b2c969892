// The VP7 decoder: creation and commands as tables, then frames on a board
// with the accelerator's protocol-level VP7 personality: refused calls, the
// frame-size word, container headers, and two instances alternating with
// their decoder state blocks saved and restored (the personality's session
// check).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vp7dec.h"
#include "vp7dec_accel.h"
#include "vx_test_util.h"

namespace {

struct Alg : vxtest::Alg {
    // Ties the shared helper to this codec's function table, so the creation test calls the codec
    // directly, with no engine and no board.
    Alg() : vxtest::Alg(mvxhd_vp7dec_fxns, 16) {}
};

// The inner initialiser is positional and takes the height before the width, so it must follow the
// member order of VIDDEC3_Params. Everything outside viddec3Params starts at zero, and a test
// switches on the flags it needs afterwards.
IVP7VDEC_Params params(int w, int h) {
    IVP7VDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{88, h, w, 300000, 15000000, 1, 9, 0, 0, 3, 3, 1, 1, 0, 1, {-1, -1, -1}};
    return p;
}

TEST(Vp7DecCreation, LimitsAndCommands) {
    // The first two rows sit on either side of the height limit: 1920 is accepted and 1921 gives
    // -100, a different code from the IALG_EFAIL for two output data units. A null tweak leaves
    // the parameters as built.
    struct Case {
        const char* what;
        int w, h;
        void (*tweak)(IVP7VDEC_Params&);
        int32_t rc;
    } cases[] = {
        {"1920 x 1920", 1920, 1920, nullptr, IALG_EOK},
        {"height 1921", 1920, 1921, nullptr, -100},
        {"two output data units", 640, 480, [](IVP7VDEC_Params& p) { p.viddec3Params.numOutputDataUnits = 2; }, IALG_EFAIL},
        {"display delay -1 kept", 640, 480, [](IVP7VDEC_Params& p) { p.viddec3Params.displayDelay = -1; }, IALG_EOK},
    };
    for (const Case& c : cases) {
        // Parameters and instance are built afresh for each row, so a tweak or a refused init
        // can't affect the next one.
        IVP7VDEC_Params p = params(c.w, c.h);
        if (c.tweak) c.tweak(p);
        Alg a;
        EXPECT_EQ(a.init(&p), c.rc) << c.what;
    }
    IVP7VDEC_Params p = params(1920, 1088);
    Alg a;
    ASSERT_EQ(a.init(&p), IALG_EOK);
    EXPECT_EQ(a.size, 22656u);
    IVP7VDEC_Status st{};
    // The size is that of the extended status, although control gets a pointer to its base part;
    // detail[0], read below, lies outside that base.
    st.viddec3Status.size = sizeof st;
    struct Set {
        int32_t displayWidth, frameSkip;
        int32_t rc;
        uint32_t detail;
    } sets[] = {{2100, 0, MFI_EUNSUPPORTED, 8}, {2176, 0, MFI_EOK, 0}, {0, 9, MFI_EOK, 0}, {0, 3, MFI_EUNSUPPORTED, 16}};
    // All rows run on one instance, so their order matters: the 0 expected after width 2176 shows
    // that the 8 left by width 2100 doesn't stick. 2176 is 17 * 128, while 2100 is no multiple of
    // 128.
    for (const Set& s : sets) {
        VIDDEC3_DynamicParams d{};
        d.size = 48;
        d.displayWidth = s.displayWidth;
        d.frameSkipMode = s.frameSkip;
        EXPECT_EQ(mvxhd_vp7dec_fxns.control(a.h, MFI_SETPARAMS, &d, &st.viddec3Status), s.rc) << s.displayWidth;
        ASSERT_EQ(mvxhd_vp7dec_fxns.control(a.h, MFI_GETSTATUS, &d, &st.viddec3Status), MFI_EOK);
        EXPECT_EQ(st.detail[0], s.detail) << s.displayWidth;
    }
    VIDDEC3_DynamicParams d{};
    d.size = 48;
    ASSERT_EQ(mvxhd_vp7dec_fxns.control(a.h, MFI_GETBUFINFO, &d, &st.viddec3Status), MFI_EOK);
    // With no display width set, the width follows from the 1920 given at creation, by the same
    // sum as LumaW: (1920 + 223) & ~127 = 2048.
    EXPECT_EQ(st.viddec3Status.bufInfo.minOutBufSize[0].tileMem.width, 2048);   // the last display width was 0
    d.lateAcquireArg = 3;
    EXPECT_EQ(mvxhd_vp7dec_fxns.control(a.h, MFI_SETLATEACQUIREARG, &d, &st.viddec3Status), MFI_EFAIL);
    EXPECT_EQ(mvxhd_vp7dec_fxns.control(a.h, 7, &d, &st.viddec3Status), MFI_EUNSUPPORTED);
}

constexpr int W = 160, H = 96;
// Adds 96 and rounds up to a multiple of 128: (160 + 223) & ~127 = 256. The height also grows by
// 96, to 192, so Plane is 256 * 192 = 49152.
constexpr int LumaW = (W + 223) & ~127, StoredH = H + 96, Plane = LumaW * StoredH;

// A VP7 frame: the 3-byte tag (bit 0 inter, bits 4-23 the first partition's
// length), the byte whose top bit refreshes the reference, then filler.
std::vector<uint8_t> frame(bool inter, bool refresh, uint8_t seed, uint32_t part = 20) {
    // With the default part of 20 the tag is 0x140, or 0x141 for an inter frame, stored low byte
    // first as 41 01 00.
    uint32_t tag = (part << 4) | (inter ? 1u : 0u);
    std::vector<uint8_t> f = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16), uint8_t(refresh ? 0x80 : 0)};
    // The seed shifts the filler, so frames with different seeds hash differently and a picture
    // can be traced to its own input. The total is always 4 + 24 = 28 bytes.
    for (int k = 0; k < 24; k++) f.push_back(uint8_t(seed * 7 + k));
    return f;
}

struct Pool : vxtest::Pool {
    explicit Pool(int n) : vxtest::Pool(n, Plane) {}
};

using Vp7DecBoard = vxtest::Board;

TEST_F(Vp7DecBoard, RefusalsFrameSizeWordAndContainerHeader) {
    run([&](Engine_Handle e) {
        IVP7VDEC_Params p = params(W, H);
        p.frameHeaderFlag = 1;
        p.fileHeaderFlag = 1;
        VIDDEC3_Handle h = VIDDEC3_create(e, "mvxhd_vp7dec", &p.viddec3Params);
        ASSERT_NE(h, nullptr);
        Pool pool(2);
        IVP7VDEC_Status st{};
        st.viddec3Status.size = sizeof st;
        // A container header is answered with 0, nothing decoded.
        VIDDEC3_DynamicParams d{};
        d.size = 48;
        // Stays in force for the whole test, since no later call sets the parameters again; the
        // last frame must decode under it too.
        d.decodeHeader = 256;
        ASSERT_EQ(VIDDEC3_control(h, MFI_SETPARAMS, &d, &st.viddec3Status), MFI_EOK);
        std::vector<uint8_t> hdr(32, 0);
        std::memcpy(hdr.data() + 8, "VP71", 4);
        // Width and height equal those given at creation. Both fit in one byte, so the bytes after
        // them stay zero.
        hdr[12] = 160, hdr[14] = 96;
        vxtest::Call c0 = pool.call(hdr, 1);
        EXPECT_EQ(c0.run(h), MFI_EOK);
        EXPECT_EQ(model().pictures(), 0u);
        // Two input buffers: refused.
        std::vector<uint8_t> f = {28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // The body is 28 bytes, the value already in the first byte of f. With its 12-byte header
        // f comes to 40 bytes.
        std::vector<uint8_t> body = frame(false, false, 1);
        f.insert(f.end(), body.begin(), body.end());
        vxtest::Call c1 = pool.call(f, 1);
        c1.in.numBufs = 2;
        EXPECT_EQ(c1.run(h), MFI_EFAIL);
        EXPECT_EQ(uint32_t(c1.outArgs.extendedError), IVP7VDEC_ERR_ARGS);
        ASSERT_EQ(VIDDEC3_control(h, MFI_GETSTATUS, &d, &st.viddec3Status), MFI_EOK);
        EXPECT_EQ(st.detail[0], 0x8000u);
        // A frame-size word of 0.
        std::vector<uint8_t> z = f;
        // Only the copy is changed; f keeps its valid size word for the last call.
        z[0] = 0;
        vxtest::Call c2 = pool.call(z, 1);
        EXPECT_EQ(c2.run(h), MFI_EFAIL);
        EXPECT_EQ(uint32_t(c2.outArgs.extendedError), IVP7VDEC_ERR_FRAMESIZE);
        // The refused call must not keep hold of the accelerator, which the next call needs.
        EXPECT_TRUE(accelerator_free());
        // The frame itself, past its 12-byte header.
        vxtest::Call c3 = pool.call(f, 2);
        EXPECT_EQ(c3.run(h), MFI_EOK);
        // The header counts as consumed, 40 bytes in all, but the hash below covers only the 28
        // body bytes, so the header must not have reached the decoder.
        EXPECT_EQ(c3.outArgs.bytesConsumed, int32_t(f.size()));
        EXPECT_EQ(c3.outArgs.outputID[0], 2);
        EXPECT_TRUE(vxtest::holds_pattern(c3.outArgs.displayBufs.bufDesc[0], vxtest::hash(body.data(), uint32_t(body.size()))));
        VIDDEC3_delete(h);
    });
    EXPECT_EQ(model().errors(), "");
}

TEST_F(Vp7DecBoard, TwoInstancesKeepTheirSessions) {
    // Mismatches are gathered here and reported after the run. An ASSERT inside the lambda leaves
    // only the lambda, so the checks below still execute; code and marker therefore start at 0.
    std::vector<std::string> wrong;
    uint32_t code = 0, marker = 0;
    run([&](Engine_Handle e) {
        IVP7VDEC_Params p = params(W, H);
        VIDDEC3_Handle h[2] = {VIDDEC3_create(e, "mvxhd_vp7dec", &p.viddec3Params),
                               VIDDEC3_create(e, "mvxhd_vp7dec", &p.viddec3Params)};
        ASSERT_NE(h[0], nullptr);
        ASSERT_NE(h[1], nullptr);
        Pool pool(4);
        for (int k = 0; k < 6; k++) {
            // Frames alternate between the instances, so frames 0 and 1 are each instance's first
            // and must be intra; from frame 2 on each has a reference of its own.
            std::vector<uint8_t> f = frame(k >= 2, true, uint8_t(k));
            vxtest::Call c = pool.call(f, k / 2 + 1);
            int32_t rc = c.run(h[k % 2]);
            if (rc != MFI_EOK) wrong.push_back("frame " + std::to_string(k) + ": " + std::to_string(c.outArgs.extendedError));
            // Checked straight after the call, because the next frame, on the other instance, may
            // be given the same buffer id: the ids run 1, 1, 2, 2, 3, 3.
            if (!vxtest::holds_pattern(c.outArgs.displayBufs.bufDesc[0], vxtest::hash(f.data(), uint32_t(f.size()))))
                wrong.push_back("picture " + std::to_string(k));
            VP7DEC_Probe pr{};
            VP7DEC_probe(VISA_getAlgHandle(h[k % 2]), &pr);
            // Only the very first frame expects 2. The second instance's first frame already
            // expects 1, like all the later ones.
            if (pr.lastReload != (k == 0 ? 2u : 1u)) wrong.push_back("reload " + std::to_string(pr.lastReload));
            // Overwritten on each pass, so the checks after the run see the values from frame 5,
            // on the second instance.
            std::memcpy(&code, pr.context + VP7C_CODE, 4);
            std::memcpy(&marker, pr.context + VP7C_MARKER, 4);
        }
        // A dropped frame with frame-skip mode 9: its buffer comes back at once.
        VIDDEC3_DynamicParams d{};
        d.size = 48;
        d.frameSkipMode = 9;
        VIDDEC3_Status st{};
        st.size = sizeof st;
        ASSERT_EQ(VIDDEC3_control(h[0], MFI_SETPARAMS, &d, &st), MFI_EOK);
        // A first partition length of 0 makes this the dropped frame. Output id 0 means no picture
        // is shown, and id 4 is handed back in the same call.
        vxtest::Call drop = pool.call(frame(true, false, 9, 0), 4);
        EXPECT_EQ(drop.run(h[0]), MFI_EOK);
        EXPECT_EQ(drop.outArgs.outputID[0], 0);
        EXPECT_EQ(drop.outArgs.freeBufID[0], 4);
        VIDDEC3_delete(h[0]);
        VIDDEC3_delete(h[1]);
    });
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    EXPECT_EQ(model().test_option("vp7.session_mismatch"), 0u);
    EXPECT_EQ(code, 0xABCDu);
    EXPECT_EQ(marker, 0xABCDu);
    // The state block: saved after every frame, restored after every reload.
    int saves = 0, restores = 0;
    for (const auto& l : model().load_log()) {
        // A save has the state block as its source, a restore as its destination. The mask
        // compares only the low 16 address bits.
        if (l.type == 4 && l.size == VP7_STATE_SIZE && (l.src & 0xFFFFu) == 0x2900u) saves++;
        if (l.type == 0 && l.size == VP7_STATE_SIZE && (l.dst & 0xFFFFu) == 0x2900u) restores++;
    }
    // Six frames in the loop plus the dropped one: that call saves and restores the state as well.
    EXPECT_EQ(saves, 7);
    EXPECT_EQ(restores, 7);
    EXPECT_EQ(model().errors(), "");
}

} // namespace

namespace {

TEST_F(Vp7DecBoard, TraceRingOfOneRecord) {
    // Zeroed so that the checks after the run read defined bytes even if an ASSERT ends the lambda
    // early.
    uint8_t header[52] = {};
    uint8_t record[292] = {};
    run([&](Engine_Handle e) {
        IVP7VDEC_Params p = params(W, H);
        p.traceLevel = 1;
        VIDDEC3_Handle h = VIDDEC3_create(e, "mvxhd_vp7dec", &p.viddec3Params);
        ASSERT_NE(h, nullptr);
        Pool pool(2);
        for (int k = 0; k < 2; k++) {
            vxtest::Call c = pool.call(frame(k > 0, true, uint8_t(k)), k + 1);
            EXPECT_EQ(c.run(h), MFI_EOK);
        }
        VP7DEC_Probe pr{};
        VP7DEC_probe(VISA_getAlgHandle(h), &pr);
        ASSERT_NE(pr.traceBuffer, nullptr);
        // Copied out while the instance still exists, as the trace buffer is reached through it.
        // The single record follows the 52-byte header directly and by now describes the second
        // frame.
        std::memcpy(header, pr.traceBuffer, sizeof header);
        std::memcpy(record, pr.traceBuffer + 52, sizeof record);
        VIDDEC3_delete(h);
    });
    uint32_t w[13];
    std::memcpy(w, header, sizeof w);
    EXPECT_EQ(w[0], 0xC0DECDEBu);
    EXPECT_EQ(w[1], 52u + 292u);
    // Compares words 2 and 3 as raw bytes; the explicit length of 8 is needed because the text
    // contains zero bytes.
    EXPECT_EQ(std::memcmp(header + 8, "VP7D\0\0\2\0", 8), 0);
    EXPECT_EQ(w[6], sim::mvxhd::kMemBase + 0x27D00u);
    EXPECT_EQ(w[7], 292u);
    EXPECT_EQ(w[8], 1u);
    EXPECT_EQ(w[9], 0u);    // the second frame wrapped onto the one record
    EXPECT_EQ(w[10], 2u);
    EXPECT_EQ(w[11], 1u);
    // Byte 20 counts the events and their codes start at byte 24, so 24 holds the first and 27 the
    // last of the four.
    EXPECT_EQ(record[20], 4);   // events 5 1 2 3
    EXPECT_EQ(record[24], 5);
    EXPECT_EQ(record[27], 3);
    // One such load is expected for each of the two frames.
    int stubs = 0;
    for (const auto& l : model().load_log())
        if (l.has_header && l.codec == sim::mvxhd::kCodecVp7Dec && l.variant == 0x51) stubs++;
    EXPECT_EQ(stubs, 2);
}

} // namespace
