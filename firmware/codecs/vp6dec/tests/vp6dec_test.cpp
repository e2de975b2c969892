// The VP6 decoder: creation and commands as tables of cases, then frames
// through VIDDEC3 on a board with the accelerator's protocol-level VP6
// personality: container headers, the buffer ids of a scripted sequence
// against a reference written from the decoder's rules, flush, the trace
// ring and the failures of a short header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vp6dec.h"
#include "vx_test_util.h"

namespace {

// ---- creation and commands without the accelerator ------------------------------------------

struct Alg : vxtest::Alg {
    Alg() : vxtest::Alg(mvxhd_vp6dec_fxns, 16) {}
};

// VIDDEC3_Params lists the height before the width, so `h` and `w` swap places in the initializer.
// The value-initialized record leaves the trace and header fields at 0, and a caller sets only the
// ones its test is about.
IVP6VDEC_Params params(int w, int h, int size = 88) {
    IVP6VDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{size, h, w, 300000, 15000000, 1, 9, 0, 0, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
    return p;
}

TEST(Vp6DecCreation, LimitsAndDescriptors) {
    // A null `tweak` leaves the record as params() built it. `descriptors` is compared only when
    // creation succeeds; the failing rows carry 0 as a filler.
    struct Case {
        const char* what;
        int w, h, size;
        void (*tweak)(IVP6VDEC_Params&);
        int32_t rc;
        int descriptors;
    } cases[] = {
        {"72 bytes: no trace", 1920, 1088, 72, nullptr, IALG_EOK, 1},
        {"88 bytes with trace level 3", 1920, 1088, 88, [](IVP6VDEC_Params& p) { p.traceLevel = 3; }, IALG_EOK, 2},
        {"width 1921", 1921, 1088, 88, nullptr, IALG_EFAIL, 0},
        {"height 1089", 1920, 1089, 88, nullptr, IALG_EFAIL, 0},
        {"width 63", 63, 1088, 88, nullptr, IALG_EFAIL, 0},
        {"display delay 1", 640, 480, 88, [](IVP6VDEC_Params& p) { p.viddec3Params.displayDelay = 1; }, IALG_EFAIL, 0},
        {"trace level 5", 640, 480, 88, [](IVP6VDEC_Params& p) { p.traceLevel = 5; }, IALG_EFAIL, 0},
        {"eleven history frames", 640, 480, 88, [](IVP6VDEC_Params& p) { p.traceHistoryFrames = 11; }, IALG_EFAIL, 0},
        {"a record of 80 bytes", 640, 480, 80, nullptr, -100, 0},
    };
    for (const Case& c : cases) {
        IVP6VDEC_Params p = params(c.w, c.h, c.size);
        if (c.tweak) c.tweak(p);
        // Each case gets its own instance, so a refused creation leaves nothing behind for the
        // next row.
        Alg a;
        EXPECT_EQ(a.init(&p), c.rc) << c.what;
        if (c.rc == IALG_EOK) {
            EXPECT_EQ(mvxhd_vp6dec_iresFxns.numResourceDescriptors(a.h), c.descriptors) << c.what;
            IRES_ResourceDescriptor d[2] = {};
            ASSERT_EQ(mvxhd_vp6dec_iresFxns.getResourceDescriptors(a.h, d), IRES_OK);
            EXPECT_STREQ(d[0].protocolName, "vk.sdo.fc.ires.vxacc.vxacc2");
            if (c.descriptors == 2) {
                EXPECT_STREQ(d[1].protocolName, "vk.sdo.fc.ires.tiledmemory");
                // The trace buffer is a 60-byte header plus one 296-byte record per frame kept.
                // With traceHistoryFrames at 0 there is still one record, for the current frame:
                // 60 + 296 = 356 bytes.
                EXPECT_EQ(reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(d[1].protocolArgs)->sizeDim0, 60u + 296u);
            }
        }
    }
    // A display delay of -1 is taken as 0, also in the caller's record.
    IVP6VDEC_Params p = params(640, 480);
    p.viddec3Params.displayDelay = -1;
    Alg a;
    EXPECT_EQ(a.init(&p), IALG_EOK);
    EXPECT_EQ(p.viddec3Params.displayDelay, 0);
    // No record: the defaults.
    Alg d;
    EXPECT_EQ(d.init(nullptr), IALG_EOK);
    EXPECT_EQ(d.size, 8752u);
}

TEST(Vp6DecCommands, Table) {
    IVP6VDEC_Params p = params(1920, 1088);
    Alg a;
    ASSERT_EQ(a.init(&p), IALG_EOK);
    IVP6VDEC_Status st{};
    st.viddec3Status.size = sizeof st;
    VIDDEC3_DynamicParams d{};
    d.size = 48;
    ASSERT_EQ(a.control(MFI_GETBUFINFO, &d, &st), MFI_EOK);
    const MFI_BufInfo& bi = st.viddec3Status.bufInfo;
    EXPECT_EQ(bi.minNumOutBufs, 2);
    // The stored width is the picture plus 96 border columns, rounded up to 128: 1920 + 96 = 2016
    // gives 2048. The height gains 96 lines without rounding, 1088 + 96 = 1184, and the chroma
    // plane has half of that, 592.
    EXPECT_EQ(bi.minOutBufSize[0].tileMem.width, 2048);
    EXPECT_EQ(bi.minOutBufSize[0].tileMem.height, 1184);
    EXPECT_EQ(bi.minOutBufSize[1].tileMem.width, 2048);
    EXPECT_EQ(bi.minOutBufSize[1].tileMem.height, 592);
    EXPECT_EQ(bi.minInBufSize[0].bytes, 1920 * 1088 * 3 / 2);
    EXPECT_EQ(a.control(7, &d, &st), MFI_EUNSUPPORTED);
    EXPECT_EQ(a.control(10, &d, &st), MFI_EFAIL);

    // `detail` is the bit expected in the status for the refused field. A display width must reach
    // the padded 2048 columns, so 2000 is refused although it exceeds the 1920 picture columns.
    struct Set {
        const char* what;
        int32_t decodeHeader, displayWidth, frameSkip, newFrame;
        int32_t rc;
        uint32_t detail;
    } sets[] = {
        {"all defaults", 0, 0, 0, 0, MFI_EOK, 0},
        {"headers only", 1, 0, 0, 0, MFI_EOK, 0},
        {"header mode 2", 2, 0, 0, 0, MFI_EUNSUPPORTED, 4},
        {"display width 2000 below 2048", 0, 2000, 0, 0, MFI_EUNSUPPORTED, 8},
        {"display width 2048", 0, 2048, 0, 0, MFI_EOK, 0},
        {"frame skip 1", 0, 0, 1, 0, MFI_EUNSUPPORTED, 16},
        {"new frame flag 1", 0, 0, 0, 1, MFI_EUNSUPPORTED, 32},
    };
    // All rows share one instance. The accepted width of 2048 comes right after a refused row and
    // expects detail 0, so a bit left over from the previous command would fail the test.
    for (const Set& s : sets) {
        VIDDEC3_DynamicParams x{};
        x.size = 48;
        x.decodeHeader = s.decodeHeader;
        x.displayWidth = s.displayWidth;
        x.frameSkipMode = s.frameSkip;
        x.newFrameFlag = s.newFrame;
        // MFI_SETPARAMS must not take over this argument: the status read below still reports -1
        // after accepted and refused rows alike.
        x.lateAcquireArg = 5;
        EXPECT_EQ(a.control(MFI_SETPARAMS, &x, &st), s.rc) << s.what;
        ASSERT_EQ(a.control(MFI_GETSTATUS, &x, &st), MFI_EOK);
        EXPECT_EQ(st.detail[0], s.detail) << s.what;
        EXPECT_EQ(st.viddec3Status.decDynamicParams.lateAcquireArg, -1) << s.what;
    }
    // Wrong record sizes, the late-acquire argument, the version text.
    d.size = 40;
    EXPECT_EQ(a.control(MFI_SETPARAMS, &d, &st), MFI_EFAIL);
    d.size = 48;
    st.viddec3Status.size = 500;
    EXPECT_EQ(a.control(MFI_GETSTATUS, &d, &st), MFI_EFAIL);
    // The correct size has to be restored here, or the commands that follow would fail for their
    // record size and not for the condition they are testing.
    st.viddec3Status.size = sizeof st;
    d.lateAcquireArg = 0;
    EXPECT_EQ(a.control(MFI_SETLATEACQUIREARG, &d, &st), MFI_EUNSUPPORTED);
    d.lateAcquireArg = -1;
    EXPECT_EQ(a.control(MFI_SETLATEACQUIREARG, &d, &st), MFI_EOK);
    int8_t text[120] = {};
    st.viddec3Status.data = MFI_SimpleBufDesc{text, 109, 0};
    EXPECT_EQ(a.control(MFI_GETVERSION, &d, &st), MFI_EFAIL);
    // The failure of MFI_GETVERSION is read back through a later MFI_GETSTATUS, so the status
    // command must not clear the extended error before reporting it.
    ASSERT_EQ(a.control(MFI_GETSTATUS, &d, &st), MFI_EOK);
    EXPECT_EQ(st.viddec3Status.extendedError, int32_t(IVP6VDEC_ERR_VERSION));
    st.viddec3Status.data = MFI_SimpleBufDesc{text, 120, 0};
    EXPECT_EQ(a.control(MFI_GETVERSION, &d, &st), MFI_EOK);
    EXPECT_NE(std::strstr(reinterpret_cast<char*>(text), "mvxhd_vp6dec 01.00.00.00"), nullptr);
    EXPECT_EQ(text[109], 0);
}

// ---- frames on the accelerator --------------------------------------------------------------

constexpr int W = 176, H = 144;
// Same padding rule as the buffer sizes above: (176 + 223) & ~127 = 384 columns and 144 + 96 = 240
// lines, so Plane is 92160 bytes. The 96 is a border of 48 on each side.
constexpr int LumaW = (W + 223) & ~127, StoredH = H + 96;
constexpr int Plane = LumaW * StoredH;

// A VP6 frame: first byte (bit 7 inter, bit 0 separated coefficients), then
// the byte whose top bit is the golden-frame flag, then filler.
std::vector<uint8_t> frame(bool inter, bool refresh, uint8_t seed) {
    // The first byte is 0xBC for an inter frame and 0x3C for an intra frame. With the filler a
    // frame is 32 bytes long, and the seed changes the filler so that pictures of different frames
    // can be told apart.
    std::vector<uint8_t> f = {uint8_t(inter ? 0x80 | 0x3C : 0x3C), uint8_t(refresh ? 0x80 : 0x00)};
    for (int k = 0; k < 30; k++) f.push_back(uint8_t(seed * 13 + k));
    return f;
}

// Builds a 32-byte header with little-endian fields: the codec code at byte 8, the width at 12 and
// the height at 14. Fields not set here stay zero.
std::vector<uint8_t> container(const char* code, int w, int h) {
    std::vector<uint8_t> c(32, 0);
    std::memcpy(c.data(), "DKIF", 4);
    std::memcpy(c.data() + 8, code, 4);
    c[12] = uint8_t(w), c[13] = uint8_t(w >> 8), c[14] = uint8_t(h), c[15] = uint8_t(h >> 8);
    c[24] = 10;   // the frame count
    return c;
}

// Only the address of the embedded base record is passed on. Its size field, 88 by default, tells
// the codec that the VP6 fields behind it are present.
VIDDEC3_Handle create(Engine_Handle e, IVP6VDEC_Params& p) {
    return VIDDEC3_create(e, "mvxhd_vp6dec", &p.viddec3Params);
}

struct Pool : vxtest::Pool {
    explicit Pool(int n) : vxtest::Pool(n, Plane) {}
};

// The reference: the decoder's buffer-id rules with display delay 0 (z = 1),
// a repeat showing the last reference under its id.
struct Reference {
    // `n` counts calls, `S` holds ids waiting to be freed in two slots picked by the parity of
    // `n`, `G` is the id of the last reference and `L` the call that set it. An id of 0 means no
    // buffer, so real ids must start at 1.
    uint32_t n = 0, S[2] = {0, 0}, G = 0, L = 0;
    struct Out {
        int32_t out, free0, free1;
    };
    // Must run once for every decode call, failed ones included, because the slot parity follows
    // `n`. The new id goes into one slot while the other gives up the id left by the call before.
    // In the scripted test, id 4 is shown at call 3 and freed at call 4.
    Out step(uint32_t id, bool inter, bool refresh, bool repeat) {
        S[(1 ^ n) & 1] = id;
        Out o{int32_t(id), int32_t(S[n & 1]), 0};
        // A repeat decodes nothing into the new buffer, so its id is returned at once and the last
        // reference is shown again. If the other slot already filled free0, the new id moves to
        // free1. At call 6 of the script, id 7 comes in, 6 is shown and 7 is freed.
        if (repeat) {
            o.out = int32_t(G);
            if (S[n & 1]) o.free1 = int32_t(id);
            else o.free0 = int32_t(id);
            S[0] = S[1] = 0;
            n++;
            return o;
        }
        // A frame that is not a reference stays in its slot, to be freed by the next call; only
        // the slot just emptied is cleared.
        if (inter && !refresh) {
            S[n & 1] = 0;
            n++;
            return o;
        }
        uint32_t P = G;
        G = id;
        // The difference is 0 only on the very first call, since `L` is set to `n` before `n`
        // advances. There is no earlier reference to release then, and P is 0.
        if (1 > n - L) {
            S[(L & 1) != 1 ? 1 : 0] = P;
        } else {
            // The replaced reference takes the first free place. At call 2, id 2 already fills
            // free0, so reference 1 goes to free1; at call 7, free0 is empty and takes reference
            // 6. The inequality keeps one id from being listed twice.
            if (o.free0 == 0) o.free0 = int32_t(P);
            else if (int32_t(P) != o.free0) o.free1 = int32_t(P);
            S[(L ^ 1) & 1] = 0;
        }
        // A reference leaves both slots empty and is remembered in `G` alone. If its id stayed in
        // a slot, the next call would free a buffer that is still needed for prediction.
        S[(1 ^ n) & 1] = 0;
        L = n;
        S[n & 1] = 0;
        n++;
        return o;
    }
};

using Vp6DecBoard = vxtest::Board;

TEST_F(Vp6DecBoard, ContainerHeaders) {
    // An ASSERT inside this lambda leaves only the lambda, so the model checks after run() are
    // still carried out.
    run([&](Engine_Handle e) {
        IVP6VDEC_Params p = params(1920, 1088);
        p.fileHeaderFlag = 1;
        VIDDEC3_Handle h = create(e, p);
        ASSERT_NE(h, nullptr);
        Pool pool(1);
        VIDDEC3_Status st{};
        st.size = sizeof st;
        VIDDEC3_DynamicParams d{};
        d.size = 48;
        d.lateAcquireArg = -1;
        // The limits are those given at creation, hence 1930 fails against 1920. Accepted sizes
        // are rounded up to whole 16-pixel blocks: 100x70 becomes 112x80, and 1920x1080 becomes
        // 1920x1088.
        struct Case {
            const char* code;
            int w, h;
            uint32_t size;
            int32_t rc;
            uint32_t err;
        } cases[] = {
            {"VP62", 1930, 1080, 32, MFI_EFAIL, IVP6VDEC_ERR_HEADER},
            {"ABCD", 640, 480, 32, MFI_EFAIL, IVP6VDEC_ERR_HEADER},
            {"VP62", 640, 48, 32, MFI_EFAIL, IVP6VDEC_ERR_HEADER},
            {"VP60", 100, 70, 32, MFI_EOK, 0},
            {"VP61", 1920, 1080, 32, MFI_EOK, 0},
            {"VP62", 176, 144, 32, MFI_EOK, 0},
            {"VP62", 176, 144, 20, MFI_EFAIL, IVP6VDEC_ERR_HEADER},   // shorter than the header
        };
        // One decoder serves all rows, so a refused header must not keep a later good one from
        // being accepted.
        for (const Case& c : cases) {
            d.decodeHeader = 256;
            ASSERT_EQ(VIDDEC3_control(h, MFI_SETPARAMS, &d, &st), MFI_EOK);
            std::vector<uint8_t> hdr = container(c.code, c.w, c.h);
            // Cutting to 20 bytes keeps the code and both dimensions intact, so the length alone
            // is the reason for this failure.
            hdr.resize(c.size);
            vxtest::Call call = pool.call(hdr, 1);
            EXPECT_EQ(call.run(h), c.rc) << c.code << " " << c.w;
            EXPECT_EQ(uint32_t(call.outArgs.extendedError), c.err) << c.code << " " << c.w;
            if (c.rc == MFI_EOK) {
                VP6DEC_Probe pr{};
                VP6DEC_probe(VISA_getAlgHandle(h), &pr);
                uint32_t w16, h16;
                std::memcpy(&w16, pr.context + 0x44, 4);
                std::memcpy(&h16, pr.context + 0x48, 4);
                EXPECT_EQ(w16, uint32_t((c.w + 15) & ~15)) << c.code;
                EXPECT_EQ(h16, uint32_t((c.h + 15) & ~15)) << c.code;
            }
            if (c.size < 32) {
                // The detail words exist only in the extended record, so `size` must cover all of
                // it; the plain VIDDEC3_Status used above has no room for them.
                IVP6VDEC_Status x{};
                x.viddec3Status.size = sizeof x;
                ASSERT_EQ(VIDDEC3_control(h, MFI_GETSTATUS, &d, &x.viddec3Status), MFI_EOK);
                EXPECT_EQ(x.detail[0], 0x800u);
            }
        }
        VIDDEC3_delete(h);
    });
    EXPECT_EQ(model().pictures(), 0u);   // nothing was decoded
    EXPECT_EQ(model().errors(), "");
}

TEST_F(Vp6DecBoard, DisplayIdsOfAScriptedSequenceAndFlush) {
    // Frame k carries id k + 1. Frames 0 and 5 are intra, 2 and 7 are inter frames that become the
    // reference, and 6 and 8 are repeats that must show ids 6 and 8.
    struct Step {
        bool inter, refresh, repeat;
    } const script[] = {
        {false, false, false}, {true, false, false}, {true, true, false}, {true, false, false}, {true, false, false},
        {false, false, false}, {true, false, true},  {true, true, false}, {true, false, true},  {true, false, false},
    };
    std::vector<std::string> wrong;
    std::vector<int32_t> freed;
    uint32_t flushErr = 0;
    run([&](Engine_Handle e) {
        IVP6VDEC_Params p = params(W, H);
        VIDDEC3_Handle h = create(e, p);
        ASSERT_NE(h, nullptr);
        Pool pool(10);
        Reference ref;
        for (uint32_t k = 0; k < 10; k++) {
            const Step& s = script[k];
            // A repeat is provoked by a single byte: it says inter, but the second header byte is
            // absent. The call then fails and reports concealment.
            std::vector<uint8_t> f = s.repeat ? std::vector<uint8_t>{0x80} : frame(s.inter, s.refresh, uint8_t(k));
            int id = int(k + 1);
            vxtest::Call c = pool.call(f, id);
            int32_t rc = c.run(h);
            Reference::Out o = ref.step(uint32_t(id), s.inter, s.refresh, s.repeat);
            std::string at = "frame " + std::to_string(k);
            if (rc != (s.repeat ? MFI_EFAIL : MFI_EOK)) wrong.push_back(at + ": result " + std::to_string(rc));
            if (s.repeat && !(c.outArgs.extendedError & MFI_EXTERR_APPLIEDCONCEALMENT)) wrong.push_back(at + ": no 0x200");
            if (c.outArgs.outputID[0] != o.out) wrong.push_back(at + ": output " + std::to_string(c.outArgs.outputID[0]));
            if (c.outArgs.freeBufID[0] != o.free0 || c.outArgs.freeBufID[1] != o.free1)
                wrong.push_back(at + ": free " + std::to_string(c.outArgs.freeBufID[0]) + "," +
                                std::to_string(c.outArgs.freeBufID[1]));
            // The free list ends at the first 0. Over the script it yields 2, 1, 4, 5, 3, 7, 6 and
            // 9, in that order.
            for (int j = 0; j < 2 && c.outArgs.freeBufID[j]; j++) freed.push_back(c.outArgs.freeBufID[j]);
            const MFI_VideoBufDesc& d = c.outArgs.displayBufs.bufDesc[0];
            if (!s.repeat) {
                if (d.frameType != (s.inter ? 1 : 0)) wrong.push_back(at + ": frame type");
                if (d.imageRegion.topLeftX != 48 || d.imageRegion.bottomRightX != W + 48 ||
                    d.imageRegion.bottomRightY != H + 48 || d.imagePitch[0] != LumaW)
                    wrong.push_back(at + ": regions");
                if (!vxtest::holds_pattern(d, vxtest::hash(f.data(), uint32_t(f.size()))))
                    wrong.push_back(at + ": picture");
            }
            if (!accelerator_free()) wrong.push_back(at + ": accelerator held");
        }
        VIDDEC3_Status st{};
        st.size = sizeof st;
        ASSERT_EQ(vxtest::control(h, MFI_FLUSH, &st), MFI_EOK);
        // Ids 8, the last reference, and 10, the last plain frame, are still held here, and the
        // first call after the flush must return both. The input byte and id 1 only fill the
        // arguments: a second 1 in the list would break the comparison below. The next call has
        // nothing left to return and fails.
        vxtest::Call f1 = pool.call({0x00}, 1);
        EXPECT_EQ(f1.run(h), MFI_EOK);
        for (int j = 0; j < 20 && f1.outArgs.freeBufID[j]; j++) freed.push_back(f1.outArgs.freeBufID[j]);
        vxtest::Call f2 = pool.call({0x00}, 1);
        EXPECT_EQ(f2.run(h), MFI_EFAIL);
        flushErr = uint32_t(f2.outArgs.extendedError);
        VIDDEC3_delete(h);
    });
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    EXPECT_EQ(flushErr, IVP6VDEC_ERR_FLUSHED);
    // Every buffer came back exactly once.
    std::sort(freed.begin(), freed.end());
    std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(freed, all);
    EXPECT_EQ(model().errors(), "");
}

TEST_F(Vp6DecBoard, TwoInputBuffersFrameHeadersAndTrace) {
    uint8_t header[60] = {};
    std::vector<uint8_t> ring;
    run([&](Engine_Handle e) {
        IVP6VDEC_Params p = params(W, H);
        p.frameHeaderFlag = 1;
        p.traceLevel = 2;
        // One history frame plus the current one makes a ring of two records, 60 + 2 * 296 = 652
        // bytes.
        p.traceHistoryFrames = 1;
        VIDDEC3_Handle h = create(e, p);
        ASSERT_NE(h, nullptr);
        Pool pool(4);
        for (int k = 0; k < 3; k++) {
            std::vector<uint8_t> f = {30, 0, 0, 0};   // the 4-byte frame header
            std::vector<uint8_t> body = frame(false, false, uint8_t(k));
            f.insert(f.end(), body.begin(), body.end());
            vxtest::Call c = pool.call(f, k + 1);
            // The second descriptor repeats the first. The call reports an error, yet the first
            // buffer is still decoded: the picture matches and only its 36 bytes count as
            // consumed.
            if (k == 0) {
                c.in.numBufs = 2;
                c.in.descs[1] = c.in.descs[0];
            }
            int32_t rc = c.run(h);
            EXPECT_EQ(c.outArgs.bytesConsumed, int32_t(f.size()));
            if (k == 0) {
                EXPECT_EQ(rc, MFI_EFAIL);
                EXPECT_EQ(uint32_t(c.outArgs.extendedError), IVP6VDEC_ERR_MULTIPLE_INPUTS);
            } else {
                EXPECT_EQ(rc, MFI_EOK);
            }
            // The hash covers the 32 bytes of the body alone: the 4-byte frame header counts as
            // consumed but must not reach the accelerator as picture data.
            EXPECT_TRUE(vxtest::holds_pattern(c.outArgs.displayBufs.bufDesc[0], vxtest::hash(body.data(), 32))) << k;
        }
        VP6DEC_Probe pr{};
        VP6DEC_probe(VISA_getAlgHandle(h), &pr);
        ASSERT_NE(pr.traceBuffer, nullptr);
        // The trace is copied out before VIDDEC3_delete, because the buffer belongs to the decoder
        // and the checks run after it is gone.
        std::memcpy(header, pr.traceBuffer, 60);
        ring.assign(pr.traceBuffer + 60, pr.traceBuffer + 60 + 2 * 296);
        VIDDEC3_delete(h);
    });
    uint32_t w[15];
    std::memcpy(w, header, 60);
    EXPECT_EQ(w[0], 0xC0DECDEBu);
    EXPECT_EQ(w[1], 60u + 2 * 296u);
    EXPECT_EQ(std::memcmp(header + 8, "VP6D\0\0", 6), 0);
    EXPECT_EQ(header[14], 2);
    EXPECT_EQ(w[5], sim::mvxhd::kMemBase);
    EXPECT_EQ(w[7], sim::mvxhd::kMemBase + 0x17180u);
    EXPECT_EQ(w[8], 296u);
    EXPECT_EQ(w[10], 2u);
    EXPECT_EQ(w[11], 0u);   // three frames in a ring of two: the third went to the first record
    EXPECT_EQ(w[12], 3u);
    EXPECT_EQ(w[13], 1u);
    // Each record: five events counted, 5 1 2 8 from offset 24.
    for (int r = 0; r < 2; r++) {
        // Record 0 now describes the third frame and record 1 the second; the first frame, the one
        // with two inputs, has been overwritten. Both must show the same events.
        const uint8_t* rec = ring.data() + 296 * r;
        EXPECT_EQ(rec[20], 4) << r;
        EXPECT_EQ(rec[24], 5);
        EXPECT_EQ(rec[25], 1);
        EXPECT_EQ(rec[26], 2);
        EXPECT_EQ(rec[27], 8);
    }
    // Level 2's programs were loaded once.
    int stubs = 0;
    // The log spans all three frames, so loading the programs again for each frame would push the
    // count above 2.
    for (const auto& l : model().load_log())
        if (l.has_header && l.codec == sim::mvxhd::kCodecVp6Dec && l.variant == 0x22) stubs++;
    EXPECT_EQ(stubs, 2);
    EXPECT_EQ(model().errors(), "");
}

} // namespace
