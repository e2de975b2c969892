// The MPEG-4/H.263 encoder: creation and commands as tables of cases, the
// frame cycle's refusals, then pictures made at test time (make_inputs.sh)
// coded through the engine on a board with the accelerator's model, the
// streams checked by ffprobe and ffmpeg (check_stream.sh: count, size,
// picture types, PSNR against the input); output through small get-buffer
// blocks, two instances alternating, and hostile answers.
#include <gtest/gtest.h>

#include "accel_test_reset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "mpeg4enc.h"
#include "mpeg4enc_accel.h"
#include "mvxhd/mvxhd.h"
#include "mvxhd_poll.h"
#include "vkmm_osal.h"

namespace {

// Inputs made before the run and streams written by the tests share this one directory. The
// environment variable, when set, takes the place of the directory compiled in, so both reading
// and writing move together.
std::string dir() {
    const char* d = std::getenv("MPEG4ENC_DATA");
    return d != nullptr ? d : MPEG4ENC_DATA_DIR;
}

// Builds a creation record the encoder accepts as it stands; tests change single fields after it,
// so that a refusal can come only from the changed field. The base part is filled by position and
// takes height before width, so swapping the two compiles without a word. The short header comes
// with level 40, plain MPEG-4 with level 3, and those are the levels CreationChecks expects back.
IMPEG4ENC_Params params(int w, int h, bool h263 = false) {
    IMPEG4ENC_Params p{};
    p.videnc2Params = VIDENC2_CreateParams{252, 3, 2, h, w, 1, 0, -1, 0, 9, 0, 1, 3, h263 ? 40 : 3, 3, 3, 1, 1,
                                           {-1, -1, -1}};
    p.rateControl = {1, 1, 4, 4, 4, 31, 1, 0, 0, 0, 0};
    p.interCoding = {0, 144, 32, 1, 200, {1, 1, 0}};
    p.sliceCoding = {0, 0, 0, {1, 0, 1}};
    p.intraCoding = {0, 0, 0, 0, 0};
    p.useShortHeader = h263 ? 1 : 0;
    p.timeResolution = 30;
    for (int32_t& f : p.flags) f = 1;
    // Here -1 turns the motion data off and 0 turns it on. With 0 the buffer query reports a
    // second output buffer, which is what Enc looks for.
    p.mvDataOutput = -1;
    return p;
}

IMPEG4ENC_DynamicParams dynamic(int w, int h, int intra = 10) {
    IMPEG4ENC_DynamicParams d{};
    d.videnc2DynamicParams = VIDENC2_DynParams{188, h, w, 30000, 30000, 64000, intra, 0, w, -1, 0, 1, 1, 1, 1,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
    d.rateControl = {0, 1, 5, 5, 5, 31, 1, 0, 0, 0, 0};
    d.interCoding = {0, 44, 28, 0, 200, {1, 1, 0}};
    d.intraCoding = {0, 0, 0, 0, 0};
    d.aspectRatioCode = 1;
    return d;
}

// The work buffers the encoder asks for, without an accelerator.
TEST(Mpeg4EncResources, WorkBuffersOfQcif) {
    // QCIF is 11 by 9 macroblocks. The sizes expected further down hold for this picture size
    // only.
    IMPEG4ENC_Params p = params(176, 144);
    IALG_MemRec rec{};
    ASSERT_EQ(mvxhd_mpeg4enc_fxns.ialg.algAlloc(reinterpret_cast<IALG_Params*>(&p), nullptr, &rec), 1);
    // A vector of 64-bit words gives the instance memory 8-byte alignment. The added word covers a
    // size that is not a multiple of 8, because the division rounds down.
    std::vector<uint64_t> mem(rec.size / 8 + 1);
    auto h = reinterpret_cast<IALG_Handle>(mem.data());
    // No framework creates the instance here, so the test links the function table into the handle
    // itself before it calls algInit.
    h->fxns = &mvxhd_mpeg4enc_fxns.ialg;
    ASSERT_EQ(mvxhd_mpeg4enc_fxns.ialg.algInit(h, &rec, nullptr, reinterpret_cast<IALG_Params*>(&p)), IALG_EOK);
    IRES_ResourceDescriptor d[10] = {};
    EXPECT_EQ(mvxhd_mpeg4enc_iresFxns.numResourceDescriptors(h), 10);
    ASSERT_EQ(mvxhd_mpeg4enc_iresFxns.getResourceDescriptors(h, d), IRES_OK);
    // Valid only for descriptors whose protocol arguments really are tiled-memory records, since
    // the cast checks nothing. It must be called after getResourceDescriptors has filled d.
    auto args = [&](int k) { return reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(d[k].protocolArgs); };
    EXPECT_EQ(args(1)->sizeDim0, 1420u);
    EXPECT_EQ(args(2)->sizeDim0, 40960u);
    EXPECT_EQ(args(5)->accessDimension, IRES_TILEDMEMORY_2D);
    // The reference picture carries a border of 32 on every side: 176 + 2 x 32 = 240 across and
    // 144 + 2 x 32 = 208 down. The pan test finds the reconstruction at the same offset of 32.
    EXPECT_EQ(args(5)->sizeDim0, 240u);
    EXPECT_EQ(args(5)->sizeDim1, 208u);
    // The chroma plane has half the luma rows, 72, plus 64 rows of border, which makes 136.
    EXPECT_EQ(args(6)->sizeDim1, 72u + 64u);
    // A first memory record that is too small: bit 15 and -1.
    rec.size = 1000;
    EXPECT_EQ(mvxhd_mpeg4enc_fxns.ialg.algInit(h, &rec, nullptr, reinterpret_cast<IALG_Params*>(&p)), IALG_EFAIL);
}

// Each test gets a new fixture object and with it a new board, so no codec instance or model state
// carries over in b. The order in SetUp is modules first, then translation, then the model's
// settings.
class Mpeg4EncBoard : public ::testing::Test {
protected:
    void SetUp() override {
        MVXHD_PollWatchdogTicks = 500;   // a wait of 5 s of board time ends the test with its name
        fresh_modules();
        b.translate();
        model().set_picture_cost_ns(100000);
    }
    // The model belongs to the board, so the reference is good only as long as the fixture lives.
    sim::mvxhd::Model& model() { return *b.board().mvxhd(); }
    fwtest::Board b;
};

// The engine's checks want a dynamic record with every command.
int32_t control(VIDENC2_Handle h, MFI_Cmd cmd, IMPEG4ENC_DynamicParams* d, IMPEG4ENC_Status* st) {
    // Stands in when the caller passes no record, as the status and flush commands do. Its size is
    // fixed at 176 x 144, which suits the instances that are controlled this way with a null
    // record.
    IMPEG4ENC_DynamicParams none = dynamic(176, 144);
    // The size is that of the whole extended status, not of the base part whose address is passed.
    // This is what tells the callee that the fields behind the base, such as level, are there to
    // be filled.
    st->videnc2Status.size = sizeof *st;
    return VIDENC2_control(h, cmd, d ? &d->videnc2DynamicParams : &none.videnc2DynamicParams, &st->videnc2Status);
}

// A bad parameter set does not make creation fail. The handle must come back in each case, and the
// error kept in the instance is then read with the status command. A null handle is therefore a
// failure of the test even for the refused sets.
TEST_F(Mpeg4EncBoard, CreationChecks) {
    struct Case {
        const char* what;
        int w, h;
        void (*tweak)(IMPEG4ENC_Params&);
        uint32_t bits;   // of the kept extended error (14 and 15 come with every bit but 0)
        int32_t level;
    } cases[] = {
        {"maximum height 2047 (and above level 3's macroblocks)", 176, 2047, nullptr, IMPEG4ENC_ERR_BASE | IMPEG4ENC_ERR_LEVEL, 3},
        {"176 x 144 at MPEG-4 level 0", 176, 144, [](IMPEG4ENC_Params& p) { p.videnc2Params.levelCode = 0; }, 0, 0},
        {"352 x 288 at level 0", 352, 288, [](IMPEG4ENC_Params& p) { p.videnc2Params.levelCode = 0; },
         IMPEG4ENC_ERR_LEVEL, 0},
        {"H.263 level 35", 176, 144, [](IMPEG4ENC_Params& p) { p.useShortHeader = 1; p.videnc2Params.levelCode = 35; }, 0,
         40},
        {"MPEG-4 level 7", 176, 144, [](IMPEG4ENC_Params& p) { p.videnc2Params.levelCode = 7; }, IMPEG4ENC_ERR_BASE, 3},
        {"slice mode 4", 176, 144, [](IMPEG4ENC_Params& p) { p.sliceCoding = {1, 4, 0, {1, 0, 1}}; }, IMPEG4ENC_ERR_SLICE, 3},
        {"slice mode 2 with 10 rows of 9", 176, 144, [](IMPEG4ENC_Params& p) { p.sliceCoding = {1, 2, 10, {1, 0, 1}}; },
         IMPEG4ENC_ERR_SLICE, 3},
        {"slice mode 2 with 9 rows", 176, 144, [](IMPEG4ENC_Params& p) { p.sliceCoding = {1, 2, 9, {1, 0, 1}}; }, 0, 3},
        {"rate control: minimum above maximum", 176, 144,
         [](IMPEG4ENC_Params& p) { p.rateControl.qpMin = 20; p.rateControl.qpMax = 10; }, IMPEG4ENC_ERR_RATECONTROL, 3},
        {"output data mode 0 with no units", 176, 144,
         [](IMPEG4ENC_Params& p) { p.videnc2Params.outputUnitMode = 0; p.videnc2Params.outputUnitCount = 0; },
         IMPEG4ENC_ERR_DATAMODE, 3},
        {"short header with macroblock data", 176, 144, [](IMPEG4ENC_Params& p) { p.useShortHeader = 1; p.mbDataFlag = 1; },
         IMPEG4ENC_ERR_TAIL | IMPEG4ENC_ERR_INTRA, 40},
    };
    // Problems inside the board run are gathered as text and turned into test failures once the
    // run is over, so one bad case does not hide the ones after it. The other board tests follow
    // the same pattern.
    std::vector<std::string> wrong;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        for (const Case& c : cases) {
            IMPEG4ENC_Params p = params(c.w, c.h);
            // The tweak comes last, on a complete record, so it can override anything params()
            // set. The table's height of 10 slice rows is refused because 144 / 16 gives only 9
            // macroblock rows, while 9 is accepted.
            if (c.tweak) c.tweak(p);
            VIDENC2_Handle h = VIDENC2_create(e, "mvxhd_mpeg4enc", &p.videnc2Params);
            if (h == nullptr) {
                wrong.push_back(std::string(c.what) + ": not created");
                continue;
            }
            IMPEG4ENC_Status st{};
            int32_t rc = control(h, MFI_GETSTATUS, nullptr, &st);
            // The level bit alone is a warning: 352 x 288 at level 0 keeps exactly that bit and
            // the status call still succeeds. As soon as another bit is present, the unsupported
            // and fatal bits join it. Height 2047, for example, expects the base, level,
            // unsupported and fatal bits together.
            uint32_t want = c.bits & ~IMPEG4ENC_ERR_LEVEL ? c.bits | MFI_EXTERR_UNSUPPORTEDPARAM | MFI_EXTERR_FATALERROR : c.bits;
            uint32_t got = uint32_t(st.videnc2Status.extendedError);
            // The error must match exactly, not just contain the wanted bits. The level is
            // compared only where the status call succeeds, so the level column has no effect in
            // the refused rows. In the H.263 row a requested level of 35 must be reported as 40
            // with no error bit.
            if (got != want || rc != (want & MFI_EXTERR_FATALERROR ? MFI_EFAIL : MFI_EOK) ||
                (rc == MFI_EOK && st.level != c.level))
                wrong.push_back(std::string(c.what) + ": error " + std::to_string(got) + " level " + std::to_string(st.level));
            VIDENC2_delete(h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
}

TEST_F(Mpeg4EncBoard, Commands) {
    std::vector<std::string> wrong;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        // Both settings go through the buffer query; the remaining commands are tried only on the
        // instance without motion data.
        for (int32_t mv : {-1, 0}) {
            IMPEG4ENC_Params p = params(176, 144);
            p.mvDataOutput = mv;
            VIDENC2_Handle h = VIDENC2_create(e, "mvxhd_mpeg4enc", &p.videnc2Params);
            IMPEG4ENC_DynamicParams d = dynamic(176, 144);
            IMPEG4ENC_Status st{};
            if (control(h, MFI_GETBUFINFO, &d, &st) != MFI_EOK) wrong.push_back("buffer information");
            const VIDENC2_CodecStatus& s = st.videnc2Status;
            // The input is a 176 x 144 luma plane and a chroma plane of the same width and half
            // the rows, 72. The output needs 176 x 144 = 25344 bytes. The motion data needs 614: a
            // header of 20, then 99 counts of 2 bytes (198) and 99 vectors of 4 bytes (396).
            if (s.minInBufCount != 2 || s.minInBufSize[0].tileMem.width != 176 || s.minInBufSize[0].tileMem.height != 144 ||
                s.minInBufSize[1].tileMem.width != 176 || s.minInBufSize[1].tileMem.height != 72 ||
                s.minOutBufSize[0].bytes != 25344 || s.minOutBufCount != (mv == 0 ? 2 : 1) ||
                (mv == 0 && s.minOutBufSize[1].bytes != 614))
                wrong.push_back("buffer information with motion data " + std::to_string(mv));
            if (mv == 0) {
                VIDENC2_delete(h);
                continue;
            }
            d.videnc2DynamicParams.mvPrecision = 2;
            st = IMPEG4ENC_Status{};
            int32_t rc = control(h, MFI_SETPARAMS, &d, &st);
            uint32_t bits = IMPEG4ENC_ERR_DYNBASE | MFI_EXTERR_UNSUPPORTEDPARAM | MFI_EXTERR_FATALERROR;
            // Other error bits may be set as well, so only the three wanted ones are masked out
            // and compared.
            if (rc != MFI_EFAIL || (uint32_t(st.videnc2Status.extendedError) & bits) != bits)
                wrong.push_back("motion-vector accuracy 2: error " + std::to_string(st.videnc2Status.extendedError));
            // Valid parameters straight after a refusal must be taken, which shows that the
            // refused set leaves the instance usable.
            d = dynamic(176, 144);
            if (control(h, MFI_SETPARAMS, &d, &st) != MFI_EOK) wrong.push_back("good parameters refused");
            // The version text has 11 characters and needs a twelfth byte for its ending zero.
            // With 11 bytes the call must fail and leave the buffer's first byte untouched; with
            // 12 it must succeed and write the zero at index 11.
            for (int32_t size : {11, 12}) {
                std::vector<int8_t> text(16, 'x');
                st = IMPEG4ENC_Status{};
                st.videnc2Status.data = MFI_SimpleBufDesc{text.data(), size, 0};
                // This call does not go through control(), so the size has to be filled in here.
                // It also has to follow the reset of st, which would clear it.
                st.videnc2Status.size = sizeof st;
                int32_t r = VIDENC2_control(h, MFI_GETVERSION, &d.videnc2DynamicParams, &st.videnc2Status);
                if (size == 11 && (r != MFI_EFAIL || text[0] != 'x')) wrong.push_back("version into 11 bytes");
                if (size == 12 && (r != MFI_EOK || std::string(reinterpret_cast<char*>(text.data())) != "01.00.00.00" ||
                                   text[11] != 0))
                    wrong.push_back("version into 12 bytes");
            }
            VIDENC2_delete(h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
}

// One encoder instance, its input planes and output, and the get-buffer
// blocks it was handed.
struct Enc {
    // The destructor does not delete this handle. The caller must pass it to VIDENC2_delete before
    // the Enc goes out of scope, because the destructor then frees the planes and blocks the
    // instance was working with. It stays null when creation fails. An Enc must also stay at its
    // address: the callbacks receive this as their argument, and a copy would free the same
    // buffers a second time.
    VIDENC2_Handle h = nullptr;
    int w, ht;
    uint8_t *luma = nullptr, *chroma = nullptr, *out = nullptr;
    // The size told to the encoder, kept apart from the w x ht bytes allocated for out. A test can
    // shrink it to 512 to force get-buffer requests, or change it between pictures.
    int32_t outSize;
    std::vector<uint8_t> stream, input;
    std::vector<std::string> wrong;
    std::string types;
    VIDENC2_FrameOutArgs outArgs{};
    // get-buffer blocks
    int blockSize = 0, answer = 4;
    // Two lists for the same blocks: this one owns all of them until the destructor, while handed
    // is emptied before each picture and holds only that picture's blocks, in the order given.
    std::vector<uint8_t*> blocks;
    std::vector<std::pair<uint8_t*, int32_t>> handed;
    // put-data: the bytes reported, in order, and the number of reports
    std::vector<uint8_t> put;
    int puts = 0;
    // With the accelerator memory given, each report is sorted by what the
    // M3 left in the size list: standing (a partial report, event 0x11) or
    // cleared (the picture's last report, event 0x13).
    const uint8_t* accelMem = nullptr;
    int partialPuts = 0, finalPuts = 0;
    // motion data: the second output buffer when it is on
    uint8_t* motion = nullptr;
    int32_t motionSize = 0;
    using Tweak = std::function<void(IMPEG4ENC_Params&, IMPEG4ENC_DynamicParams&)>;

    // Runs inside VIDENC2_process whenever the encoder reports filled blocks. It copies the bytes
    // at once, and with accelMem set it also judges from the accelerator's size list whether the
    // report is a partial or a last one.
    static void put_data(void* handle, void* descp) {
        Enc* e = static_cast<Enc*>(handle);
        auto* d = static_cast<MPEG4ENC_DataSyncDesc*>(descp);
        e->puts++;
        int standing = 0, cleared = 0;
        for (int k = 0; k < d->numBlocks; k++) {
            // The descriptor carries addresses as signed 32-bit numbers. Going through uint32_t
            // first keeps an address with its top bit set from being sign-extended on a 64-bit
            // host.
            const uint8_t* a = reinterpret_cast<const uint8_t*>(uintptr_t(uint32_t(d->baseAddr[k])));
            // Without the flag the first entry is the size of every block.
            int32_t n = d->varBlockSizesFlag ? d->blockSizes[k] : d->blockSizes[0];
            e->put.insert(e->put.end(), a, a + n);
            if (e->accelMem) {
                uint32_t left;
                std::memcpy(&left, e->accelMem + M4EA_PUT_SIZES + 4 * k, 4);
                // A block counts as standing only if the accelerator still holds its exact size.
                // An empty block would match as well, so n != 0 keeps it out and it counts as
                // cleared alone.
                standing += left == uint32_t(n) && n != 0;
                cleared += left == 0;
            }
        }
        if (e->accelMem) {
            // All blocks of a report must agree. With 4 blocks, 4 standing is a partial report and
            // 4 cleared is the last one, but 3 and 1 is an error, and so is a report with no
            // blocks.
            if (d->numBlocks > 0 && standing == d->numBlocks) e->partialPuts++;
            else if (d->numBlocks > 0 && cleared == d->numBlocks) e->finalPuts++;
            else e->wrong.push_back("put-data report " + std::to_string(e->puts) + ": size list half cleared");
        }
    }

    // Answers a request with fresh blocks. They are not reused from one request to the next, so
    // the bytes of earlier blocks are still there when picture() collects them after the call.
    static void get_buffer(void* handle, void* descp) {
        Enc* e = static_cast<Enc*>(handle);
        auto* d = static_cast<MPEG4ENC_DataSyncDesc*>(descp);
        if (e->answer <= 0) {
            d->numBlocks = e->answer;
            return;
        }
        d->numBlocks = e->answer;
        d->varBlockSizesFlag = 1;
        for (int k = 0; k < e->answer; k++) {
            uint8_t* b = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(e->blockSize), 1, 32, 0, nullptr));
            e->blocks.push_back(b);
            e->handed.emplace_back(b, e->blockSize);
            // The address must fit in 32 bits; put_data() turns it back the same way.
            d->baseAddr[k] = int32_t(uintptr_t(b));
            d->blockSizes[k] = e->blockSize;
        }
    }

    // Creates the instance, sets its parameters, asks for the buffer sizes and only then
    // allocates, since the query decides whether there is a motion buffer and how large it is.
    Enc(Engine_Handle e, int w_, int h_, bool h263, int outBytes, int block = 0, int intra = 10,
        const Tweak& tweak = nullptr, const std::string& inputName = "in")
        : w(w_), ht(h_), blockSize(block) {
        IMPEG4ENC_Params p = params(w, ht, h263);
        IMPEG4ENC_DynamicParams d = dynamic(w, ht, intra);
        if (block) {
            d.videnc2DynamicParams.getBufferCallback = &Enc::get_buffer;
            d.videnc2DynamicParams.getBufferArg = this;
        }
        d.videnc2DynamicParams.putDataCallback = &Enc::put_data;
        d.videnc2DynamicParams.putDataArg = this;
        // Runs after the callbacks are in place and before creation, so a test can change both
        // records, the callbacks included.
        if (tweak) tweak(p, d);
        h = VIDENC2_create(e, "mvxhd_mpeg4enc", &p.videnc2Params);
        // Leaves all buffers null, which the destructor allows for. Callers must look at h before
        // they code a picture.
        if (h == nullptr) return;
        IMPEG4ENC_Status st{};
        if (control(h, MFI_SETPARAMS, &d, &st) != MFI_EOK) wrong.push_back("set parameters");
        st = IMPEG4ENC_Status{};
        control(h, MFI_GETBUFINFO, &d, &st);
        if (st.videnc2Status.minOutBufCount == 2) {
            motionSize = st.videnc2Status.minOutBufSize[1].bytes;
            motion = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(motionSize), 1, 128, 0, nullptr));
        }
        luma = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(w * ht), 1, 128, 0, nullptr));
        chroma = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(w * ht / 2), 1, 128, 0, nullptr));
        outSize = outBytes;
        out = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(w * ht), 1, 128, 0, nullptr));
        // The name is built from prefix and size, for example in176x144.nv12 or pan176x144.nv12. A
        // file that cannot be opened gives an empty input, not an error here.
        std::ifstream f(dir() + "/" + inputName + std::to_string(w) + "x" + std::to_string(ht) + ".nv12", std::ios::binary);
        input.assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    ~Enc() {
        for (uint8_t* b : blocks) VKMM_OSAL_Free(b);
        if (luma) VKMM_OSAL_Free(luma);
        if (chroma) VKMM_OSAL_Free(chroma);
        if (out) VKMM_OSAL_Free(out);
        if (motion) VKMM_OSAL_Free(motion);
    }
    void frame(VIDENC2_FrameBufDesc& in, VIDENC2_StreamBufDesc& o, int k) {
        // One NV12 picture: w x ht bytes of luma, then half as many of chroma. At 176 x 144 that
        // is 25344 + 12672 = 38016 bytes, so picture k starts at 38016 x k. When the input has no
        // picture k, the planes keep what they held before.
        size_t pic = size_t(w * ht * 3 / 2);
        if (input.size() >= pic * size_t(k + 1)) {
            std::memcpy(luma, input.data() + pic * size_t(k), size_t(w * ht));
            std::memcpy(chroma, input.data() + pic * size_t(k) + size_t(w * ht), size_t(w * ht / 2));
        }
        in = VIDENC2_FrameBufDesc{};
        in.numPlanes = 2;
        in.planeDesc[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(luma), MFI_MEMTYPE_RAW, 0, {}, 0};
        in.planeDesc[0].bufSize.bytes = w * ht;
        in.planeDesc[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(chroma), MFI_MEMTYPE_RAW, 0, {}, 0};
        in.planeDesc[1].bufSize.bytes = w * ht / 2;
        // Both planes have the same pitch because the chroma samples are interleaved: half as many
        // pairs per row, two bytes each.
        in.imagePitch[0] = in.imagePitch[1] = w;
        in.imageRegion = in.activeFrameRegion = MFI_Rect{0, 0, w, ht};
        in.chromaFormat = 9;
        o = VIDENC2_StreamBufDesc{};
        o.numBufs = 1;
        o.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(out), MFI_MEMTYPE_RAW, 0, {}, 0};
        o.descs[0].bufSize.bytes = outSize;
        if (motion) {
            o.numBufs = 2;
            o.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(motion), MFI_MEMTYPE_RAW, 0, {}, 0};
            o.descs[1].bufSize.bytes = motionSize;
        }
    }
    // Codes input picture k and appends its bytes to stream. On an error it returns early with
    // stream and types unchanged, and outArgs stays readable for the caller's checks.
    int32_t picture(int k, int32_t id = 0) {
        VIDENC2_FrameBufDesc in;
        VIDENC2_StreamBufDesc o;
        frame(in, o, k);
        // The default id is k + 1 because an id of 0 is refused, as the refusals test checks. A
        // caller can give its own id to recognise it on release.
        VIDENC2_FrameInArgs a{12, id ? id : k + 1, 0};
        outArgs = VIDENC2_FrameOutArgs{};
        outArgs.size = sizeof outArgs;
        // Must come before the call, since get_buffer() fills the list while the picture is being
        // coded.
        handed.clear();
        int32_t rc = VIDENC2_process(h, &in, &o, &a, &outArgs);
        if (rc != MFI_EOK) return rc;
        // The coded bytes: the call's buffer, then the blocks in order.
        int32_t left = outArgs.bytesProduced;
        // Take 900 bytes with a 512-byte buffer and four blocks of 200: 512 come from the buffer
        // and leave 388, the first block gives 200, the second 188 and the other two nothing.
        // Anything left after the last block means the encoder claims more bytes than it had room
        // for.
        int32_t first = left < outSize ? left : outSize;
        stream.insert(stream.end(), out, out + first);
        left -= first;
        for (auto& [p, size] : handed) {
            int32_t n = left < size ? left : size;
            stream.insert(stream.end(), p, p + n);
            left -= n;
        }
        if (left != 0) wrong.push_back("bytes beyond the buffers");
        types += outArgs.frameKind == 0 ? 'I' : 'P';
        // The picture's own id must come back from the same call, so the encoder may not hold an
        // input over to a later one.
        if (outArgs.releasedIds[0] != a.frameId) wrong.push_back("input not released");
        return rc;
    }
    void save(const std::string& name) {
        std::ofstream f(dir() + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
};

// ffprobe's and ffmpeg's view of a stream written by the test.
std::string check(const std::string& name, const char* format, int w, int h) {
    std::string cmd = "sh " + std::string(MPEG4ENC_SCRIPTS) + "/check_stream.sh " + dir() + "/" + name + " " + format +
                      " " + dir() + "/in" + std::to_string(w) + "x" + std::to_string(h) + ".nv12 " + std::to_string(w) +
                      " " + std::to_string(h);
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

void expect_stream(const std::string& report, int frames, int w, int h, const std::string& types) {
    char size[32];
    snprintf(size, sizeof size, "%dx%d", w, h);
    // The blank at the end of each search text closes the value. Without it a stream with more
    // pictures, or a longer list of types, would match on its first characters.
    EXPECT_NE(report.find("frames=" + std::to_string(frames) + " "), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("size=") + size + " "), std::string::npos) << report;
    EXPECT_NE(report.find("types=" + types + " "), std::string::npos) << report;
    size_t at = report.find("psnr=");
    // Has to be an ASSERT, because the next line uses the position as an offset. It leaves only
    // this function; the calling test goes on.
    ASSERT_NE(at, std::string::npos) << report;
    // The number starts 5 characters on, after "psnr=". The limit is in decibels.
    EXPECT_GT(std::atof(report.c_str() + at + 5), 32.0) << report;
}

const char* const kTypes30 = "IPPPPPPPPPIPPPPPPPPPIPPPPPPPPP";

TEST_F(Mpeg4EncBoard, EncodedStreamsDecodeWithFfmpeg) {
    struct Case {
        const char* name;
        const char* format;
        int w, h;
        bool h263;
    } cases[] = {
        {"qcif.m4v", "m4v", 176, 144, false},
        {"sqcif.h263", "h263", 128, 96, true},
        {"qcif.h263", "h263", 176, 144, true},
        {"cif.h263", "h263", 352, 288, true},
    };
    std::vector<std::string> wrong;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        for (const Case& c : cases) {
            // An output buffer of w x h bytes and no block size: each picture has to fit in one
            // buffer, with no get-buffer requests.
            Enc enc(e, c.w, c.h, c.h263, c.w * c.h);
            if (enc.h == nullptr) {
                wrong.push_back(std::string(c.name) + ": not created");
                continue;
            }
            for (int k = 0; k < 30; k++)
                if (enc.picture(k) != MFI_EOK || !accelerator_free())
                    wrong.push_back(std::string(c.name) + ": picture " + std::to_string(k) + " error " +
                                    std::to_string(enc.outArgs.extendedError));
            if (enc.types != kTypes30) wrong.push_back(std::string(c.name) + ": types " + enc.types);
            enc.save(c.name);
            wrong.insert(wrong.end(), enc.wrong.begin(), enc.wrong.end());
            VIDENC2_delete(enc.h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    // The external tools run after the board run has ended, when every stream has been saved to
    // its file.
    for (const Case& c : cases) expect_stream(check(c.name, c.format, c.w, c.h), 30, c.w, c.h, kTypes30);
    EXPECT_EQ(model().errors(), "");
}

// The same input through a 512-byte output buffer and 200-byte get-buffer
// blocks (many get-buffer events) gives the same bytes as whole-picture
// output; then two instances alternating save and restore their working
// state and both streams stay right.
TEST_F(Mpeg4EncBoard, SmallBlocksAndAlternation) {
    std::vector<std::string> wrong;
    std::vector<uint8_t> whole, small;
    MPEG4ENC_Probe pa{}, pc{};
    uint64_t events = 0;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            // Same input and parameters for both; only the output path differs, so any difference
            // in bytes comes from crossing block borders. The inner braces matter: they end the
            // life of both objects, and free their buffers, before the engine is closed.
            Enc a(e, 176, 144, false, 176 * 144), s(e, 176, 144, false, 512, 200);
            for (int k = 0; k < 12; k++) {
                if (a.picture(k) != MFI_EOK) wrong.push_back("whole picture " + std::to_string(k));
                if (s.picture(k) != MFI_EOK) wrong.push_back("small blocks " + std::to_string(k));
                // Counts blocks, not requests. Each request adds 4, so the limit of more than 40
                // below means at least 11 requests over the 12 pictures.
                events += s.handed.size();
            }
            whole = a.stream;
            small = s.stream;
            VIDENC2_delete(a.h);
            VIDENC2_delete(s.h);
        }
        {
            Enc a(e, 176, 144, false, 176 * 144), c(e, 176, 144, true, 176 * 144);
            for (int k = 0; k < 30; k++) {
                if (a.picture(k) != MFI_EOK) wrong.push_back("MPEG-4 picture " + std::to_string(k));
                if (c.picture(k) != MFI_EOK) wrong.push_back("H.263 picture " + std::to_string(k));
            }
            a.save("alt.m4v");
            c.save("alt.h263");
            // The probe reads counters inside the instance, so it must come before the delete.
            MPEG4ENC_probe(VISA_getAlgHandle(a.h), &pa);
            MPEG4ENC_probe(VISA_getAlgHandle(c.h), &pc);
            wrong.insert(wrong.end(), a.wrong.begin(), a.wrong.end());
            wrong.insert(wrong.end(), c.wrong.begin(), c.wrong.end());
            VIDENC2_delete(a.h);
            VIDENC2_delete(c.h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(small, whole);
    EXPECT_GT(events, 40u);
    // The two instances take turns for 30 pictures each. An instance's first picture has nothing
    // to bring back, but each of the other 29 comes after the other instance has used the
    // accelerator, hence at least 29 restores.
    EXPECT_GE(pa.savedStates, 29u);
    EXPECT_GE(pa.restoredStates, 29u);
    EXPECT_GE(pc.restoredStates, 29u);
    expect_stream(check("alt.m4v", "m4v", 176, 144), 30, 176, 144, kTypes30);
    expect_stream(check("alt.h263", "h263", 176, 144), 30, 176, 144, kTypes30);
}

// Output data mode 1: the blocks filled are reported through put-data
// (event 0x13) before each get-buffer request and at the picture's end;
// the reports carry exactly the bytes of whole-picture output, in order.
TEST_F(Mpeg4EncBoard, PutDataReportsTheBytesOfEveryBlock) {
    std::vector<std::string> wrong;
    std::vector<uint8_t> whole, put;
    int puts = 0, partialPuts = 0, finalPuts = 0;
    int64_t produced = 0;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            auto blocks = [](IMPEG4ENC_Params& p, IMPEG4ENC_DynamicParams&) {
                p.videnc2Params.outputUnitMode = 1;
                p.intraCoding = {1, 1, 0, 0, 0};   // output mode 1 wants an intra refresh method
            };
            // The first instance is the reference, without the tweak. Since put is later compared
            // with its bytes, the refresh method switched on for the second must not alter the
            // coding of these 8 pictures.
            Enc a(e, 176, 144, false, 176 * 144), s(e, 176, 144, false, 512, 200, 10, blocks);
            if (s.h == nullptr) wrong.push_back("output mode 1 not created");
            // Set before the first picture, so that put_data() sorts every report; otherwise the
            // partial and final counts would not add up to puts.
            s.accelMem = model().mem();
            for (int k = 0; k < 8 && s.h; k++) {
                if (a.picture(k) != MFI_EOK) wrong.push_back("whole picture " + std::to_string(k));
                if (s.picture(k) != MFI_EOK) wrong.push_back("mode 1 picture " + std::to_string(k));
                produced += s.outArgs.bytesProduced;
            }
            whole = a.stream;
            put = s.put;
            puts = s.puts;
            partialPuts = s.partialPuts;
            finalPuts = s.finalPuts;
            // Enc installs the put-data callback for every instance, so an empty list here shows
            // that the encoder leaves it alone in whole-picture mode.
            if (!a.put.empty()) wrong.push_back("put-data in whole-picture mode");
            wrong.insert(wrong.end(), s.wrong.begin(), s.wrong.end());
            VIDENC2_delete(a.h);
            if (s.h) VIDENC2_delete(s.h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(put, whole);
    EXPECT_EQ(int64_t(put.size()), produced);
    EXPECT_GT(puts, 16);   // several reports a picture: one before each request for blocks
    // Every report but a picture's last is partial, and the M3 hands over
    // exactly the blocks of each (the bytes above) whichever event it was.
    EXPECT_EQ(finalPuts, 8);
    EXPECT_EQ(partialPuts, puts - 8);
    EXPECT_EQ(model().errors(), "");
}

// A missing file gives an empty vector, which the caller's size check then catches.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The reconstruction the out-args describe is the picture a decoder makes
// of the stream (ffmpeg with the simple IDCT), and the motion data of a pan
// (2 pixels a picture, over a texture with no flat parts) has its header,
// no vectors in the I picture and, in each P picture, one vector of 4 half
// pixels across for (nearly) every macroblock.
TEST_F(Mpeg4EncBoard, ReconstructionAndMotionDataOfAPan) {
    // A picture of 176 x 144 has 11 x 9 = 99 macroblocks.
    constexpr int W = 176, H = 144, kMbs = 99, kPictures = 10;
    std::vector<std::string> wrong;
    std::vector<std::vector<uint8_t>> recon, motion;
    std::string types;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            auto mv = [](IMPEG4ENC_Params& p, IMPEG4ENC_DynamicParams&) { p.mvDataOutput = 0; };
            Enc enc(e, W, H, false, W * H, 0, 10, mv, "pan");
            if (enc.motion == nullptr || enc.motionSize != 614) wrong.push_back("no motion-data buffer of 614 bytes");
            for (int k = 0; k < kPictures && enc.motion; k++) {
                if (enc.picture(k) != MFI_EOK) wrong.push_back("picture " + std::to_string(k));
                const auto* r = reinterpret_cast<const MFI_VideoBufDesc*>(enc.outArgs.codecTail);
                // The active region is the picture inside its border of 32, so it runs from (32,
                // 32) to (208, 176). A failed picture leaves a descriptor that does not match; it
                // is skipped, and the count after the run then stops the test.
                if (r->numPlanes != 2 || r->activeFrameRegion.topLeftX != 32 || r->activeFrameRegion.topLeftY != 32 ||
                    r->activeFrameRegion.bottomRightX != W + 32 || r->activeFrameRegion.bottomRightY != H + 32) {
                    wrong.push_back("reconstruction descriptor " + std::to_string(k));
                    continue;
                }
                int32_t pitch = r->imagePitch[0];
                const uint8_t* y = reinterpret_cast<const uint8_t*>(r->planeDesc[0].buf) + 32 * pitch + 32;
                // Chroma has half the rows, so its border is 16 rows deep. Across it is still 32
                // bytes, because 16 interleaved pairs take two bytes each.
                const uint8_t* c = reinterpret_cast<const uint8_t*>(r->planeDesc[1].buf) + 16 * pitch + 32;
                std::vector<uint8_t> pic;
                for (int row = 0; row < H; row++) pic.insert(pic.end(), y + row * pitch, y + row * pitch + W);
                for (int row = 0; row < H / 2; row++) pic.insert(pic.end(), c + row * pitch, c + row * pitch + W);
                recon.push_back(pic);
                // Copied after each picture because the next one is given the same motion buffer.
                // Both lists grow together, so checking the length of recon covers this one too.
                motion.emplace_back(enc.motion, enc.motion + enc.motionSize);
            }
            types = enc.types;
            enc.save("pan.m4v");
            wrong.insert(wrong.end(), enc.wrong.begin(), enc.wrong.end());
            VIDENC2_delete(enc.h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    ASSERT_EQ(recon.size(), size_t(kPictures));
    EXPECT_EQ(types, "IPPPPPPPPP");
    std::string decoded = dir() + "/pan_decoded.nv12";
    // The comparison is for equal bytes, so the decoder has to use the inverse transform the
    // reconstruction matches; another one could round differently and drift from picture to
    // picture.
    std::string cmd = "ffmpeg -v error -y -idct simple -f m4v -i " + dir() + "/pan.m4v -pix_fmt nv12 -f rawvideo " + decoded;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> ref = read_file(decoded);
    size_t pic = size_t(W * H * 3 / 2);
    // Also guards the comparison below, which would read past the end of a shorter decode.
    ASSERT_EQ(ref.size(), pic * kPictures);
    for (int k = 0; k < kPictures; k++)
        EXPECT_TRUE(std::equal(recon[size_t(k)].begin(), recon[size_t(k)].end(), ref.begin() + long(pic) * k))
            << "reconstruction of picture " << k;
    for (int k = 0; k < kPictures; k++) {
        const std::vector<uint8_t>& m = motion[size_t(k)];
        // Copies bytes rather than casting, as the fields are not all aligned: the vectors start
        // at byte 218, which is not a multiple of 4.
        auto word = [&](size_t at) { uint32_t v; std::memcpy(&v, m.data() + at, 4); return v; };
        auto half = [&](size_t at) { int16_t v; std::memcpy(&v, m.data() + at, 2); return v; };
        EXPECT_EQ(word(0), 2u);
        EXPECT_EQ(word(4), 20u);
        // The counts start right behind the 20-byte header. The word at 12 gives the start of the
        // vectors, (99 + 10) x 2 = 218, which is 20 + 198. The words at 8 and 16 hold the entry
        // size, 2 or 4 bytes, in the low half and the 99 entries in the high half.
        EXPECT_EQ(word(8), 2u | (uint32_t(kMbs) << 16));
        EXPECT_EQ(word(12), uint32_t(kMbs + 10) * 2);
        EXPECT_EQ(word(16), 4u | (uint32_t(kMbs) << 16));
        int intra = 0, pan = 0;
        for (int mb = 0; mb < kMbs; mb++) {
            int16_t n = half(20 + 2 * size_t(mb));
            if (n == 0) intra++;
            // A macroblock's vector is two 16-bit halves, across and then down. Two pixels a
            // picture are 4 half pixels, so a macroblock that follows the pan has exactly one
            // vector, (4, 0).
            if (n == 1 && half(20 + 2 * kMbs + 4 * size_t(mb)) == 4 && half(22 + 2 * kMbs + 4 * size_t(mb)) == 0) pan++;
        }
        if (k == 0) EXPECT_EQ(intra, kMbs) << "I picture";
        else EXPECT_GE(pan, kMbs * 9 / 10) << "P picture " << k;
    }
}

// The frame cycle's refusals and its flush, a get-buffer answer of -1, and
// hostile controllers (46 ring entries reported, an unknown event, a
// missing completion under the test watchdog): the errors, the accelerator
// released, no crash.
TEST_F(Mpeg4EncBoard, RefusalsFlushAndHostileAnswers) {
    sim::mvxhd::Model& m = model();
    using Hostile = sim::mvxhd::Personality::Hostile;
    std::vector<std::string> wrong;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        // Shortened before the first instance exists, so a wait on a silent controller ends soon;
        // the usual value is put back at the end of the run.
        IRESMAN_VXACC2_CONFIG.timeout = 20000;
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            Enc enc(e, 176, 144, false, 176 * 144);
            VIDENC2_FrameBufDesc in;
            VIDENC2_StreamBufDesc o;
            enc.frame(in, o, 0);
            VIDENC2_FrameInArgs a{12, 7, 0};
            VIDENC2_FrameOutArgs out{};
            // Smaller than the out-args record, so the call must be refused, yet still large
            // enough for the error field to be reported.
            out.size = 100;
            if (VIDENC2_process(enc.h, &in, &o, &a, &out) != MFI_EFAIL ||
                !(uint32_t(out.extendedError) & MFI_EXTERR_INSUFFICIENTDATA))
                wrong.push_back("out-args of 100 bytes");
            a.frameId = 0;
            out = VIDENC2_FrameOutArgs{};
            out.size = sizeof out;
            if (VIDENC2_process(enc.h, &in, &o, &a, &out) != MFI_EFAIL ||
                !(uint32_t(out.extendedError) & MFI_EXTERR_UNSUPPORTEDPARAM))
                wrong.push_back("input id 0");
            // The size check on: one byte more than the buffer query is refused.
            IMPEG4ENC_DynamicParams d = dynamic(176, 144);
            d.videnc2DynamicParams.outbufSizeCheckOff = 0;
            IMPEG4ENC_Status st{};
            control(enc.h, MFI_SETPARAMS, &d, &st);
            control(enc.h, MFI_GETBUFINFO, &d, &st);
            enc.outSize = 176 * 144 + 1;
            // The two sides of the limit: 25345 bytes is refused, 25344 is accepted. The same
            // picture is used for both, as the refused call coded nothing.
            if (enc.picture(0) != MFI_EFAIL || !(uint32_t(enc.outArgs.extendedError) & MFI_EXTERR_INSUFFICIENTDATA))
                wrong.push_back("output one byte larger");
            enc.outSize = 176 * 144;
            if (enc.picture(0) != MFI_EOK) wrong.push_back("output of the queried size");
            if (control(enc.h, MFI_FLUSH, nullptr, &st) != MFI_EOK) wrong.push_back("flush");
            // The call after a flush codes nothing: it fails with no bytes but gives its input
            // back. The id 42 differs from the default for this picture, 2, so it must have come
            // from this very call. The call after that codes normally again.
            int32_t rc = enc.picture(1, 42);
            if (rc != MFI_EFAIL || enc.outArgs.bytesProduced != 0 || enc.outArgs.releasedIds[0] != 42)
                wrong.push_back("after the flush");
            if (enc.picture(1) != MFI_EOK) wrong.push_back("after the flushed call");
            VIDENC2_delete(enc.h);
        }
        struct Case {
            const char* what;
            int answer;
            uint32_t option;
            Hostile hostile;
            int32_t rc;
            uint32_t bits;
        } cases[] = {
            {"get-buffer answers -1", -1, 0, Hostile::None, MFI_EFAIL, IMPEG4ENC_ERR_SEQUENCER},
            {"get-buffer never delivers", 0, 0, Hostile::None, MFI_EFAIL, IMPEG4ENC_ERR_SEQUENCER},
            {"46 ring entries reported", 4, 1, Hostile::None, MFI_EOK, 0},
            {"an unknown event", 4, 0, Hostile::Unknown, MFI_EFAIL, IMPEG4ENC_ERR_SEQUENCER | MFI_EXTERR_FATALERROR},
            {"no completion", 4, 0, Hostile::NoCompletion, MFI_EFAIL, MFI_EXTERR_FATALERROR},
        };
        for (const Case& c : cases) {
            // With only 512 bytes of output the encoder has to ask for blocks, so the get-buffer
            // answers in the table come into play.
            Enc enc(e, 176, 144, false, 512, 200);
            // One good picture with the normal answer comes first, so the trouble hits a running
            // instance and not its start.
            if (enc.picture(0) != MFI_EOK) wrong.push_back(std::string(c.what) + ": first picture");
            enc.answer = c.answer;
            m.set_test_option("mpeg4enc.hostile", c.option);
            m.set_hostile(c.hostile);
            int32_t rc = enc.picture(1);
            // The model goes back to normal before anything is checked, so that the recovery
            // picture below and the next case start from a well-behaved controller.
            m.set_hostile(Hostile::None);
            m.set_test_option("mpeg4enc.hostile", 0);
            MPEG4ENC_Probe p{};
            MPEG4ENC_probe(VISA_getAlgHandle(enc.h), &p);
            // The listed bits are a minimum and others may be set too. For the row that must
            // succeed they are 0, so there only the return code and the released accelerator
            // count.
            if (rc != c.rc || (uint32_t(enc.outArgs.extendedError) & c.bits) != c.bits || !accelerator_free())
                wrong.push_back(std::string(c.what) + ": rc " + std::to_string(rc) + " error " +
                                std::to_string(enc.outArgs.extendedError));
            // Both bad answers, -1 and 0, must leave the same sync status of 2 in the instance.
            if (c.answer <= 0 && p.syncStatus != 2) wrong.push_back(std::string(c.what) + ": status " + std::to_string(p.syncStatus));
            // The controllers drop the picture the M3 gave up when the next one comes.
            enc.answer = 4;
            // Proof of recovery: the same instance, without being created again, must code the
            // next picture after each kind of failure.
            if (enc.picture(2) != MFI_EOK) wrong.push_back(std::string(c.what) + ": the next picture");
            VIDENC2_delete(enc.h);
        }
        Engine_close(e);
        IRESMAN_VXACC2_CONFIG.timeout = IRESMAN_VXACC2_TIMEOUT_US;
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_EQ(m.errors(), "");
}

} // namespace
