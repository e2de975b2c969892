// The VC-1 decoder: creation and commands as tables, then pictures on a
// board with the accelerator's protocol-level VC-1 personality: display
// order and free ids, flush, the image sets by trace level, the trace ring,
// concealment and the reload after it, completion codes and a failed wait,
// and two instances that take turns on the accelerator.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "thalos.h"
#include "vc1vdec.h"
#include "vc1vdec_accel.h"
#include "vx_test_util.h"

namespace {

// Binds the shared test harness to the VC-1 function table. Each creation attempt gets a new one,
// so a refused init leaves nothing behind that the next case could see.
struct Alg : vxtest::Alg {
    Alg() : vxtest::Alg(mvxhd_vc1vdec_fxns, 16) {}
};

// Builds creation parameters that pass as they are, so a case that changes one field is refused
// for that field. The height comes before the width in the positional initialiser, and the
// value-initialised record leaves the extended fields, such as trace level and concealment, at 0.
IVC1VDEC_Params params(int w, int h) {
    IVC1VDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{88, h, w, 30000, 45000000, 1, 9, 0, 1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
    return p;
}

// The defaults are values that control accepts: width 0 asks for no particular width, and -1 is
// the accepted late-acquire argument.
VIDDEC3_DynamicParams dynamic(int32_t displayWidth = 0, int32_t lateArg = -1) {
    VIDDEC3_DynamicParams d{};
    d.size = 48;
    d.displayWidth = displayWidth;
    d.newFrameFlag = 1;
    d.lateAcquireArg = lateArg;
    return d;
}

TEST(VC1VDecCreation, LimitsResourcesAndCommands) {
    struct Case {
        const char* what;
        int w, h;
        void (*tweak)(IVC1VDEC_Params&);
        int32_t rc;
    } cases[] = {
        {"1920 x 1088", 1920, 1088, nullptr, IALG_EOK},
        {"width 1921", 1921, 1088, nullptr, IALG_EFAIL},
        {"height 1089", 1920, 1089, nullptr, IALG_EFAIL},
        {"trace level 5", 640, 480, [](IVC1VDEC_Params& p) { p.debugTraceLevel = 5; }, IALG_EFAIL},
        {"frames to log 6", 640, 480, [](IVC1VDEC_Params& p) { p.framesToLog = 6; }, IALG_EFAIL},
        {"concealment 2", 640, 480, [](IVC1VDEC_Params& p) { p.errorConcealment = 2; }, IALG_EFAIL},
        {"extended word 2 of 2", 640, 480, [](IVC1VDEC_Params& p) { p.extendedWord2 = 2; }, IALG_EFAIL},
        {"display delay -1", 640, 480, [](IVC1VDEC_Params& p) { p.viddec3Params.displayDelay = -1; }, IALG_EOK},
        {"one input data unit", 640, 480, [](IVC1VDEC_Params& p) { p.viddec3Params.numInputDataUnits = 1; },
         IALG_EFAIL},
        {"a 72-byte record", 640, 480, [](IVC1VDEC_Params& p) { p.viddec3Params.size = 72; }, IALG_EOK},
    };
    for (const Case& c : cases) {
        IVC1VDEC_Params p = params(c.w, c.h);
        if (c.tweak) c.tweak(p);
        Alg a;
        EXPECT_EQ(a.init(&p), c.rc) << c.what;
    }
    Alg d;
    ASSERT_EQ(d.init(nullptr), IALG_EOK);
    EXPECT_EQ(d.size, 3712u);

    // Descriptors: trace level 0 asks for no trace buffer; operating mode 2
    // for no macroblock buffer, and counts only what is filled.
    struct Res {
        int traceLevel, opMode, count;
    } res[] = {{0, 0, 2}, {2, 0, 3}, {0, 2, 1}, {1, 2, 2}};
    for (const Res& r : res) {
        IVC1VDEC_Params p = params(1920, 1088);
        p.debugTraceLevel = r.traceLevel;
        p.framesToLog = 2;
        p.viddec3Params.operatingMode = r.opMode;
        Alg a;
        ASSERT_EQ(a.init(&p), IALG_EOK);
        ASSERT_EQ(mvxhd_vc1vdec_iresFxns.numResourceDescriptors(a.h), r.count);
        // Zeroed first so that the last check of the round can tell an unfilled entry: with a
        // count of 2, desc[2].protocolName must still be null.
        IRES_ResourceDescriptor desc[3] = {};
        ASSERT_EQ(mvxhd_vc1vdec_iresFxns.getResourceDescriptors(a.h, desc), IRES_OK);
        // Reads an entry's arguments as tiled-memory arguments. It is used for the entries after
        // the first, which are the macroblock and trace buffers.
        auto size = [&](int k) { return reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(desc[k].protocolArgs)->sizeDim0; };
        // 1920 x 1088 is 120 x 68 macroblocks. The expected size is 68 rows of 121, one more than
        // a row holds, at 192 bytes each: 1579776.
        if (r.opMode != 2) { EXPECT_EQ(size(1), 68u * 121u * 192u); }
        // The trace buffer is the last descriptor in both layouts: index 2 with a macroblock
        // buffer, index 1 without. Two logged frames give 2 * 288 + 48 = 624 bytes.
        if (r.traceLevel != 0) { EXPECT_EQ(size(r.count - 1), 2u * 288u + 48u); }
        if (r.count < 3) { EXPECT_EQ(desc[r.count].protocolName, nullptr); }
    }

    IVC1VDEC_Params p = params(1920, 1088);
    Alg a;
    ASSERT_EQ(a.init(&p), IALG_EOK);
    IVC1VDEC_Status st{};
    // The extended size makes the library fill the extended fields too; the detail word read below
    // is one of them.
    st.viddec3Status.size = sizeof st;
    VIDDEC3_Status& s = st.viddec3Status;
    // Display width: 1920 is below 2048 for a 1920-wide stream; 2048 is
    // taken, and a later 0 leaves it.
    struct Width {
        // The rows run on one instance and depend on their order: the third expects the 2048 set
        // by the second, and the fourth expects a refusal to leave 0 in force instead of that
        // 2048.
        int32_t asked, rc, inForce;
    } widths[] = {{1920, MFI_EUNSUPPORTED, 0}, {2048, MFI_EOK, 2048}, {0, MFI_EOK, 2048}, {2100, MFI_EUNSUPPORTED, 0}};
    for (const Width& w : widths) {
        VIDDEC3_DynamicParams dyn = dynamic(w.asked);
        EXPECT_EQ(a.control(MFI_SETPARAMS, &dyn, &st), w.rc) << w.asked;
        VIDDEC3_DynamicParams q = dynamic();
        ASSERT_EQ(a.control(MFI_GETSTATUS, &q, &st), MFI_EOK);
        EXPECT_EQ(s.decDynamicParams.displayWidth, w.inForce) << w.asked;
        // Bit 2 must be the only one set, and it must still be reported after the status query
        // that came in between.
        if (w.rc != MFI_EOK) { EXPECT_EQ(st.detail[0], 1u << 2); }
    }
    VIDDEC3_DynamicParams late = dynamic(0, 0);
    EXPECT_EQ(a.control(MFI_SETLATEACQUIREARG, &late, &st), MFI_EUNSUPPORTED);
    VIDDEC3_DynamicParams dyn = dynamic();
    ASSERT_EQ(a.control(MFI_GETDYNPARAMSDEFAULT, &dyn, &st), MFI_EOK);
    EXPECT_EQ(s.decDynamicParams.lateAcquireArg, -1);   // the default passes its own check
    late = s.decDynamicParams;
    EXPECT_EQ(a.control(MFI_SETLATEACQUIREARG, &late, &st), MFI_EOK);
    EXPECT_EQ(a.control(7, &dyn, &st), MFI_EUNSUPPORTED);
    ASSERT_EQ(a.control(MFI_GETBUFINFO, &dyn, &st), MFI_EOK);
    // 5625000 is the 45000000 from params divided by 8.
    EXPECT_EQ(s.bufInfo.minInBufSize[0].bytes, 5625000);
    EXPECT_EQ(s.bufInfo.minOutBufSize[0].tileMem.height, 1088 + 152);
    // Holds 109 characters and the terminator. A stated size of 109 must be refused and 110
    // accepted, and the check that the last byte is 0 bounds the strstr after it.
    char version[110];
    s.data.buf = reinterpret_cast<int8_t*>(version);
    s.data.bufSize = 109;
    EXPECT_EQ(a.control(MFI_GETVERSION, &dyn, &st), MFI_EFAIL);
    s.data.bufSize = 110;
    ASSERT_EQ(a.control(MFI_GETVERSION, &dyn, &st), MFI_EOK);
    EXPECT_EQ(version[109], 0);
    EXPECT_NE(std::strstr(version, "mvxhd_vc1vdec 01.00.00.01"), nullptr);
    VIDDEC3_DynamicParams shortDyn = dynamic();
    // GETSTATUS must check the size of the dynamic parameters as well: 44 is four bytes short of
    // the 48 that dynamic sets.
    shortDyn.size = 44;
    EXPECT_EQ(a.control(MFI_GETSTATUS, &shortDyn, &st), MFI_EFAIL);
}

// ---- streams --------------------------------------------------------------------------------

struct BitWriter {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    // Appends the low n bits of v, most significant first, and opens a new zero byte at each byte
    // boundary. Unused low bits of the last byte stay 0: put(0x6, 3) alone gives 0xC0.
    void put(uint32_t v, uint32_t n) {
        for (uint32_t k = n; k-- > 0; bits++) {
            if (bits % 8 == 0) out.push_back(0);
            if ((v >> k) & 1u) out.back() |= uint8_t(0x80u >> (bits % 8));
        }
    }
};

enum Type { I, P, B, BI };
const uint32_t kPtype[4][2] = {{0x6, 3}, {0x0, 1}, {0x2, 2}, {0xE, 4}};

// An advanced-profile sequence header (when `w` is not 0), then a frame of
// the given type with a few bytes of payload.
std::vector<uint8_t> frame(Type t, uint8_t seed, int w = 0, int h = 0) {
    std::vector<uint8_t> f;
    if (w != 0) {
        BitWriter s;
        // These six fields fill exactly 16 bits, 0xD3 0xFE, so the size fields that follow start
        // on a byte boundary.
        s.put(3, 2), s.put(2, 3), s.put(1, 2), s.put(7, 3), s.put(31, 5), s.put(0, 1);
        // Each dimension is coded in 12 bits as half its size minus 1: 176 gives 87 and 144 gives
        // 71.
        s.put(uint32_t(w / 2 - 1), 12), s.put(uint32_t(h / 2 - 1), 12), s.put(0, 1), s.put(0, 1);
        // The start code 00 00 01 with suffix 0x0F opens a sequence header; the suffix 0x0D
        // further down opens a frame.
        f = {0, 0, 1, 0x0F};
        f.insert(f.end(), s.out.begin(), s.out.end());
    }
    BitWriter p;
    // The type code and the 8-bit seed need 9 to 12 bits, which is two bytes for each type. A
    // frame without a sequence header is therefore 4 + 2 + 24 = 30 bytes long.
    p.put(kPtype[t][0], kPtype[t][1]);
    p.put(seed, 8);
    f.insert(f.end(), {0, 0, 1, 0x0D});
    f.insert(f.end(), p.out.begin(), p.out.end());
    // The seed shifts the payload, so different seeds give different inputs. The picture check
    // relies on that to tell one picture from another.
    for (int k = 0; k < 24; k++) f.push_back(uint8_t(seed * 13 + k));
    return f;
}

constexpr int W = 176, H = 144;
// A plane has 144 + 152 = 296 rows of 256 bytes, 75776 in all.
constexpr int Pitch = 256, Plane = Pitch * (H + 152);

struct Pool : vxtest::Pool {
    explicit Pool(int n) : vxtest::Pool(n, Plane) {}
};

class VC1VDecBoard : public vxtest::Board {
protected:
    VIDDEC3_Handle create(Engine_Handle e, IVC1VDEC_Params p) {
        VIDDEC3_Handle h = VIDDEC3_create(e, "mvxhd_vc1vdec", &p.viddec3Params);
        // A gtest ASSERT cannot be used in a function that returns a value, so this records the
        // failure and each caller asserts on the handle itself.
        EXPECT_NE(h, nullptr);
        return h;
    }
    // Returns a snapshot, but its traceBuffer pointer still refers to the live instance, so it has
    // to be used before VIDDEC3_delete.
    VC1DEC_Probe probe(VIDDEC3_Handle h) {
        VC1DEC_Probe pr{};
        VC1DEC_probe(VISA_getAlgHandle(h), &pr);
        return pr;
    }
    // Counts the loads with a header that belong to this codec and variant. The defaults, seq -1
    // and size 0, match any seq and any size.
    int loads(uint32_t variant, int seq = -1, uint32_t size = 0) {
        int n = 0;
        for (const auto& l : model().load_log())
            if (l.has_header && l.codec == sim::mvxhd::kCodecVc1VDec && l.variant == variant &&
                (seq < 0 || l.seq == seq) && (size == 0 || l.size == size))
                n++;
        return n;
    }
};

TEST_F(VC1VDecBoard, DisplayOrderFreeIdsAndFlush) {
    // Mismatches are collected with their picture number and become failures after run returns, so
    // one bad picture does not hide the ones after it.
    std::vector<std::string> wrong;
    std::map<int32_t, int> freed;
    run([&](Engine_Handle e) {
        IVC1VDEC_Params p = params(W, H);
        p.debugTraceLevel = 2;
        p.framesToLog = 2;
        VIDDEC3_Handle h = create(e, p);
        ASSERT_NE(h, nullptr);
        Pool pool(8);
        // I P B P B: references one picture late, B pictures at once.
        struct Step {
            // Ids are the position plus 1. Picture 2 shows 1, which stays held; B picture 3 shows
            // and frees itself; picture 4 shows 2 and frees 1. That leaves 2 and 4 for the flush.
            Type type;
            int32_t out, free0;
        } const steps[] = {{I, 0, 0}, {P, 1, 0}, {B, 3, 3}, {P, 2, 1}, {BI, 5, 5}};
        // Keeps each input, because a reference is shown a call later and is then compared with
        // the bytes that were sent for it.
        std::vector<std::vector<uint8_t>> sent;
        for (int k = 0; k < 5; k++) {
            sent.push_back(frame(steps[k].type, uint8_t(k), k == 0 ? W : 0, H));
            vxtest::Call c = pool.call(sent.back(), k + 1);
            std::string at = "picture " + std::to_string(k + 1) + ": ";
            if (c.run(h) != MFI_EOK) wrong.push_back(at + "failed " + std::to_string(c.outArgs.extendedError));
            if (c.outArgs.outputID[0] != steps[k].out) wrong.push_back(at + "output " + std::to_string(c.outArgs.outputID[0]));
            if (c.outArgs.freeBufID[0] != steps[k].free0) wrong.push_back(at + "free " + std::to_string(c.outArgs.freeBufID[0]));
            if (c.outArgs.bytesConsumed != int32_t(sent.back().size())) wrong.push_back(at + "bytes consumed");
            // The list of freed ids ends at the first 0. The counts let the end of the test check
            // that each buffer came back exactly once.
            for (int j = 0; c.outArgs.freeBufID[j] != 0; j++) freed[c.outArgs.freeBufID[j]]++;
            if (steps[k].out != 0) {
                const MFI_VideoBufDesc& d = c.outArgs.displayBufs.bufDesc[0];
                const std::vector<uint8_t>& shown = sent[size_t(steps[k].out - 1)];
                // The picture starts at column 32 and row 40 of its buffer, so a width of 176 puts
                // the right edge at 208.
                if (d.imageRegion.topLeftX != 32 || d.imageRegion.topLeftY != 40 || d.imageRegion.bottomRightX != W + 32)
                    wrong.push_back(at + "region");
                if (d.imagePitch[0] != Pitch) wrong.push_back(at + "pitch");
                if (!vxtest::holds_pattern(d, vxtest::hash(shown.data(), uint32_t(shown.size()))))
                    wrong.push_back(at + "picture");
            }
            if (!accelerator_free()) wrong.push_back(at + "accelerator held");
        }
        // An empty input: bits 15 and 30, nothing run.
        vxtest::Call empty = pool.call({}, 6);
        empty.in.descs[0].bufSize.bytes = 16;
        EXPECT_EQ(empty.run(h), MFI_EFAIL);
        EXPECT_EQ(uint32_t(empty.outArgs.extendedError), MFI_EXTERR_FATALERROR | (1u << 30));
        freed[6]++;   // the caller keeps the buffer of a refused call
        // Flush: the held reference with every reference, then the end.
        VIDDEC3_Status st{};
        st.size = sizeof st;
        ASSERT_EQ(vxtest::control(h, MFI_FLUSH, &st), MFI_EOK);
        vxtest::Call f1 = pool.call({}, 1);
        EXPECT_EQ(f1.run(h), MFI_EOK);
        EXPECT_EQ(f1.outArgs.outputID[0], 4);
        for (int j = 0; f1.outArgs.freeBufID[j] != 0; j++) freed[f1.outArgs.freeBufID[j]]++;
        vxtest::Call f2 = pool.call({}, 1);
        EXPECT_EQ(f2.run(h), MFI_EFAIL);
        EXPECT_EQ(f2.outArgs.outputID[0], 0);
        EXPECT_EQ(f2.outArgs.freeBufID[0], 0);
        EXPECT_TRUE(accelerator_free());
        // The trace ring: the header, two records, wrapped.
        VC1DEC_Probe pr = probe(h);
        ASSERT_NE(pr.traceBuffer, nullptr);
        // Offsets 24 and 44 hold the buffer size and the valid byte count. Five pictures went
        // through two records, so the ring has wrapped and both read 624.
        uint32_t magic, size, valid;
        std::memcpy(&magic, pr.traceBuffer, 4);
        std::memcpy(&size, pr.traceBuffer + 24, 4);
        std::memcpy(&valid, pr.traceBuffer + 44, 4);
        EXPECT_EQ(magic, 0xC0DECDEBu);
        EXPECT_EQ(std::memcmp(pr.traceBuffer + 4, "VC1D", 4), 0);
        EXPECT_EQ(size, 2u * 288u + 48u);
        EXPECT_EQ(valid, 2u * 288u + 48u);
        VIDDEC3_delete(h);
    });
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    for (int32_t id = 1; id <= 6; id++) EXPECT_EQ(freed[id], 1) << "id " << id;
    // Trace level 2 loaded the LEVEL2 programs (30620 bytes copied as
    // 30624) once, and its tables.
    EXPECT_EQ(loads(0x32, 0, 30624), 1);
    EXPECT_EQ(loads(0x32, 1, 28720), 1);
    // The variant that the runs without tracing load must not appear at all.
    EXPECT_EQ(loads(0x30), 0);
    EXPECT_EQ(model().errors(), "");
}

TEST_F(VC1VDecBoard, ConcealmentPassThenTheNormalImagesAgain) {
    // concealWord starts at 1, so the expected 0 has to come from accelerator memory.
    uint32_t err = 0, reloadAfter = 0, concealWord = 1, boot2 = 0, concealments = 0;
    bool secondOk = false;
    run([&](Engine_Handle e) {
        IVC1VDEC_Params p = params(W, H);
        p.errorConcealment = 1;
        VIDDEC3_Handle h = create(e, p);
        ASSERT_NE(h, nullptr);
        Pool pool(4);
        model().set_test_option("vc1.error_picture", 2);
        vxtest::Call c1 = pool.call(frame(I, 1, W, H), 1);
        EXPECT_EQ(c1.run(h), MFI_EOK);
        vxtest::Call c2 = pool.call(frame(P, 2), 2);
        EXPECT_EQ(c2.run(h), MFI_EFAIL);
        err = uint32_t(c2.outArgs.extendedError);
        EXPECT_EQ(c2.outArgs.displayBufs.bufDesc[0].frameStatus, 0);   // the picture shown is the first
        // Taken before the third picture, whose reload puts the normal images back.
        std::memcpy(&concealWord, model().mem() + VC1A_CONTEXT + VC1C_CONCEAL_WORD, 4);
        boot2 = model().mem()[VC1A_BOOT_CONCEAL];
        concealments = probe(h).concealments;
        EXPECT_TRUE(accelerator_free());
        vxtest::Call c3 = pool.call(frame(P, 3), 3);
        secondOk = c3.run(h) == MFI_EOK;
        // Concealment replaced the programs, so the next picture needs the full reload, 2,
        // although no other instance used the accelerator in between.
        reloadAfter = probe(h).lastReload;
        EXPECT_EQ(c3.outArgs.outputID[0], 2);
        EXPECT_EQ(c3.outArgs.displayBufs.bufDesc[0].frameStatus, 2);   // picture 2 had errors
        VIDDEC3_delete(h);
    });
    EXPECT_EQ(err & MFI_EXTERR_APPLIEDCONCEALMENT, MFI_EXTERR_APPLIEDCONCEALMENT);
    EXPECT_EQ(concealWord, 0u);
    EXPECT_EQ(boot2, 1u);
    EXPECT_EQ(concealments, 1u);
    EXPECT_TRUE(secondOk);
    EXPECT_EQ(reloadAfter, 2u);
    EXPECT_EQ(loads(0xC0, 0), 1);   // the concealment stub, to ICONT1
    EXPECT_EQ(loads(0x30, 0), 2);   // the normal program before and after it
    EXPECT_EQ(loads(0x20, 0), 2);
    EXPECT_EQ(model().errors(), "");
}

TEST_F(VC1VDecBoard, UnknownCodeAndFailedWaitFailThePictureAndFreeTheAccelerator) {
    std::vector<std::string> wrong;
    run([&](Engine_Handle e) {
        VIDDEC3_Handle h = create(e, params(W, H));
        ASSERT_NE(h, nullptr);
        Pool pool(6);
        vxtest::Call c1 = pool.call(frame(I, 1, W, H), 1);
        EXPECT_EQ(c1.run(h), MFI_EOK);
        struct Case {
            const char* what;
            sim::mvxhd::Personality::Hostile mode;
            int32_t timeout;
        } cases[] = {{"code 0x1234", sim::mvxhd::Personality::Hostile::Unknown, 20000},
                     {"no completion, time-out 0", sim::mvxhd::Personality::Hostile::NoCompletion, 0}};
        int32_t id = 2;
        for (const Case& c : cases) {
            model().set_hostile(c.mode);
            // This configuration is global, so the 20000 is put back further down; a time-out of 0
            // left in place would reach the later pictures too.
            IRESMAN_VXACC2_CONFIG.timeout = c.timeout;
            // B pictures are shown and freed in their own call, so the expected ids do not depend
            // on references.
            vxtest::Call bad = pool.call(frame(B, uint8_t(id)), id);
            if (bad.run(h) != MFI_EFAIL) wrong.push_back(std::string(c.what) + ": not refused");
            if (!(uint32_t(bad.outArgs.extendedError) & MFI_EXTERR_FATALERROR)) wrong.push_back(std::string(c.what) + ": bit 15");
            // A picture that failed on the accelerator gives its buffer id back, unlike a call
            // refused for its arguments.
            if (bad.outArgs.freeBufID[0] != id) wrong.push_back(std::string(c.what) + ": buffer not given back");
            if (!accelerator_free()) wrong.push_back(std::string(c.what) + ": accelerator held");
            Thalos_TaskSleep(1);   // the picture the wait gave up on ends, still without a message
            model().set_hostile(sim::mvxhd::Personality::Hostile::None);
            IRESMAN_VXACC2_CONFIG.timeout = 20000;
            id++;
            vxtest::Call next = pool.call(frame(B, uint8_t(id)), id);
            if (next.run(h) != MFI_EOK || next.outArgs.outputID[0] != id)
                wrong.push_back(std::string(c.what) + ": the next picture failed ");
            id++;
        }
        VIDDEC3_delete(h);
    });
    for (const std::string& w : wrong) ADD_FAILURE() << w;
}

TEST_F(VC1VDecBoard, TwoInstancesTakingTurnsKeepTheirSessions) {
    std::vector<std::string> wrong;
    run([&](Engine_Handle e) {
        VIDDEC3_Handle h[2] = {create(e, params(W, H)), create(e, params(W, H))};
        ASSERT_NE(h[0], nullptr);
        ASSERT_NE(h[1], nullptr);
        Pool pool[2] = {Pool(4), Pool(4)};
        for (int k = 0; k < 6; k++) {
            // Pictures 0 to 5 go to instances 0, 1, 0, 1, 0, 1 with ids 1, 1, 2, 2, 3, 3. Each
            // instance sends a sequence header with its first picture and none later.
            int n = k % 2, id = k / 2 + 1;
            std::vector<uint8_t> f = frame(k < 2 ? I : P, uint8_t(k), k < 2 ? W : 0, H);
            vxtest::Call c = pool[n].call(f, id);
            if (c.run(h[n]) != MFI_EOK) wrong.push_back("picture " + std::to_string(k) + " failed");
            if (c.outArgs.outputID[0] != (id > 1 ? id - 1 : 0)) wrong.push_back("picture " + std::to_string(k) + ": output");
            // Each picture after the first follows one of the other instance and must see reload
            // 1, not the 2 that follows concealment.
            if (k > 0 && probe(h[n]).lastReload != 1) wrong.push_back("picture " + std::to_string(k) + ": reload");
        }
        // Three pictures each, with a restore for each of them, the first included.
        EXPECT_EQ(probe(h[0]).restores, 3u);
        EXPECT_EQ(probe(h[1]).restores, 3u);
        VIDDEC3_delete(h[0]);
        VIDDEC3_delete(h[1]);
    });
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    EXPECT_EQ(model().test_option("vc1.session_mismatch"), 0u);
    EXPECT_EQ(model().errors(), "");
}

} // namespace
