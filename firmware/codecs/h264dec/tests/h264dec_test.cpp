// The H.264 decoder: creation and commands as tables of cases, then real
// streams (made at test time by make_streams.sh with ffmpeg and libx264)
// decoded through VIDDEC3 on a board with the accelerator's model, each
// displayed picture checked against ffmpeg's own NV12 frame digests, and the
// faults of the accelerator's answers failing one picture cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "ce_runtime.h"
#include "dskt2.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "h264dec.h"
#include "iresman_nullres.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mvxhd/mvxhd.h"
#include "osalsupport.h"
#include "rman.h"
#include "vkmm_osal.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace {

// ---- creation and commands without the accelerator ------------------------------------------

struct Alg {
    std::vector<uint64_t> mem;
    IALG_Handle h = nullptr;
    int32_t init(const IALG_Params* p) {
        IALG_MemRec rec{};
        EXPECT_EQ(mvxhd_h264dec_fxns.ialg.algAlloc(p, nullptr, &rec), 1);
        mem.assign(rec.size / 8 + 1, 0);
        h = reinterpret_cast<IALG_Handle>(mem.data());
        h->fxns = &mvxhd_h264dec_fxns.ialg;
        return mvxhd_h264dec_fxns.ialg.algInit(h, &rec, nullptr, p);
    }
    uint32_t buffer(int k) {
        IRES_ResourceDescriptor d[10] = {};
        EXPECT_EQ(mvxhd_h264dec_iresFxns.getResourceDescriptors(h, d), IRES_OK);
        return reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(d[k].protocolArgs)->sizeDim0;
    }
};

IH264VDEC_Params ext_params(int w, int h) {
    IH264VDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{144, h, w, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
    p.dpbSizeInFrames = -1;
    p.errorConcealment = 1;
    p.controllerFlagA = 1;
    p.selectionValue[0] = p.selectionValue[1] = p.selectionValue[2] = -1;
    p.levelIndex = 12;
    return p;
}

TEST(H264DecCreation, AcceptedAndRefusedValues) {
    struct Case {
        const char* what;
        int w, h;
        void (*tweak)(IH264VDEC_Params&);
        int32_t rc;
        uint32_t buffer4;   // 0: not checked
    } cases[] = {
        {"1920 x 1080 (not whole macroblocks)", 1920, 1080, nullptr, IALG_EFAIL, 0},
        {"1920 x 1088 at level 4.1: R = 4", 1920, 1088, nullptr, IALG_EOK, 208u * 8160u * 5u},
        {"2048 x 2048", 2048, 2048, nullptr, IALG_EOK, 208u * 16384u * 3u},
        {"2064 wide", 2064, 1088, nullptr, IALG_EFAIL, 0},
        {"640 x 480: R = 16 (capped)", 640, 480, nullptr, IALG_EOK, 208u * 1200u * 17u},
        {"display delay 16 with 4 frames", 640, 480, [](IH264VDEC_Params& p) {
             p.viddec3Params.displayDelay = 16;
             p.dpbSizeInFrames = 4;
         }, IALG_EFAIL, 0},
        {"any delay with the frames from the level", 640, 480, [](IH264VDEC_Params& p) { p.viddec3Params.displayDelay = 16; },
         IALG_EOK, 0},
        {"input data mode 256 without the format flag", 640, 480, [](IH264VDEC_Params& p) {
             p.viddec3Params.inputDataMode = 256;
             p.viddec3Params.numInputDataUnits = 1;
         }, IALG_EFAIL, 0},
        {"input data mode 3 with the format flag", 640, 480, [](IH264VDEC_Params& p) { p.inputFormatFlag = 1; },
         IALG_EFAIL, 0},
        {"input data mode 256 with the format flag", 640, 480, [](IH264VDEC_Params& p) {
             p.viddec3Params.inputDataMode = 256;
             p.viddec3Params.numInputDataUnits = 1;
             p.inputFormatFlag = 1;
         }, IALG_EOK, 0},
        {"an unknown metadata kind", 640, 480, [](IH264VDEC_Params& p) { p.viddec3Params.metadataType[0] = 7; },
         IALG_EFAIL, 0},
        {"a record of 100 bytes", 640, 480, [](IH264VDEC_Params& p) { p.viddec3Params.size = 100; }, IALG_EFAIL, 0},
    };
    for (const Case& c : cases) {
        IH264VDEC_Params p = ext_params(c.w, c.h);
        if (c.tweak) c.tweak(p);
        Alg a;
        EXPECT_EQ(a.init(reinterpret_cast<IALG_Params*>(&p)), c.rc) << c.what;
        if (c.rc == IALG_EOK && c.buffer4) {
            EXPECT_EQ(a.buffer(4), c.buffer4) << c.what;
        }
    }
    // No record: the defaults (2048 x 2048 at level 4.1, R = 2).
    Alg d;
    ASSERT_EQ(d.init(nullptr), IALG_EOK);
    EXPECT_EQ(d.buffer(4), 10223616u);
    EXPECT_EQ(mvxhd_h264dec_iresFxns.numResourceDescriptors(d.h), 10);
    // Metadata {256, -1, 0}: the list ends at -1.
    IH264VDEC_Params p = ext_params(640, 480);
    p.viddec3Params.metadataType[0] = 256;
    p.viddec3Params.metadataType[2] = 0;
    Alg m;
    ASSERT_EQ(m.init(reinterpret_cast<IALG_Params*>(&p)), IALG_EOK);
    IH264VDEC_Status st{};
    st.viddec3Status.size = sizeof st;
    ASSERT_EQ(mvxhd_h264dec_fxns.control(m.h, MFI_GETSTATUS, nullptr, &st.viddec3Status), MFI_EOK);
    EXPECT_EQ(st.viddec3Status.metadataType[0], 256);
    EXPECT_EQ(st.viddec3Status.metadataType[1], -1);
    EXPECT_EQ(st.viddec3Status.metadataType[2], -1);
    MFI_BufInfo& bi = st.viddec3Status.bufInfo;
    ASSERT_EQ(mvxhd_h264dec_fxns.control(m.h, MFI_GETBUFINFO, nullptr, &st.viddec3Status), MFI_EOK);
    EXPECT_EQ(bi.minNumOutBufs, 3);
    EXPECT_EQ(bi.minOutBufSize[2].bytes, 1604);
}

TEST(H264DecCommands, Table) {
    IH264VDEC_Params p = ext_params(1920, 1088);
    Alg a;
    ASSERT_EQ(a.init(reinterpret_cast<IALG_Params*>(&p)), IALG_EOK);
    auto ctl = [&](MFI_Cmd cmd, VIDDEC3_DynamicParams* d, VIDDEC3_Status* s) { return mvxhd_h264dec_fxns.control(a.h, cmd, d, s); };
    IH264VDEC_Status st{};
    st.viddec3Status.size = sizeof st;
    ASSERT_EQ(ctl(MFI_GETBUFINFO, nullptr, &st.viddec3Status), MFI_EOK);
    const MFI_BufInfo& bi = st.viddec3Status.bufInfo;
    EXPECT_EQ(bi.minOutBufSize[0].tileMem.width, 2048);
    EXPECT_EQ(bi.minOutBufSize[0].tileMem.height, 1184);
    EXPECT_EQ(bi.outBufMemoryType[0], MFI_MEMTYPE_TILED8);
    EXPECT_EQ(bi.minOutBufSize[1].tileMem.width, 2048);
    EXPECT_EQ(bi.minOutBufSize[1].tileMem.height, 592);
    EXPECT_EQ(bi.outBufMemoryType[1], MFI_MEMTYPE_TILED16);
    EXPECT_EQ(bi.minInBufSize[0].bytes, 2500000);
    EXPECT_EQ(st.dpbSizeInFrames, 4);

    struct Case {
        const char* what;
        MFI_Cmd cmd;
        int32_t size;
        void (*tweak)(IH264VDEC_DynamicParams&);
        int32_t rc;
    } cases[] = {
        {"display width 100", MFI_SETPARAMS, 48, [](IH264VDEC_DynamicParams& d) { d.viddec3DynamicParams.displayWidth = 100; },
         MFI_EUNSUPPORTED},
        {"display width 256", MFI_SETPARAMS, 48, [](IH264VDEC_DynamicParams& d) { d.viddec3DynamicParams.displayWidth = 256; },
         MFI_EOK},
        {"frame-skip mode 9", MFI_SETPARAMS, 48, [](IH264VDEC_DynamicParams& d) { d.viddec3DynamicParams.frameSkipMode = 9; },
         MFI_EOK},
        {"frame-skip mode 2", MFI_SETPARAMS, 48, [](IH264VDEC_DynamicParams& d) { d.viddec3DynamicParams.frameSkipMode = 2; },
         MFI_EUNSUPPORTED},
        {"controller mode 4", MFI_SETPARAMS, 80, [](IH264VDEC_DynamicParams& d) { d.controllerMode = 4; }, MFI_EUNSUPPORTED},
        {"controller mode 2", MFI_SETPARAMS, 80, [](IH264VDEC_DynamicParams& d) { d.controllerMode = 2; }, MFI_EOK},
        {"a record of 52 bytes", MFI_SETPARAMS, 52, nullptr, MFI_EFAIL},
        {"context information", MFI_GETCONTEXTINFO, 48, nullptr, MFI_EUNSUPPORTED},
        {"concealment on", IH264VDEC_SETCONCEALMENT, 48, nullptr, MFI_EOK},
        {"an unknown command", 99, 48, nullptr, MFI_EUNSUPPORTED},
        {"reset", MFI_RESET, 48, nullptr, MFI_EOK},
        {"flush", MFI_FLUSH, 48, nullptr, MFI_EOK},
    };
    for (const Case& c : cases) {
        IH264VDEC_DynamicParams d{};
        d.viddec3DynamicParams.size = c.size;
        d.viddec3DynamicParams.newFrameFlag = 1;
        d.controllerMode = 3;
        if (c.tweak) c.tweak(d);
        EXPECT_EQ(ctl(c.cmd, &d.viddec3DynamicParams, &st.viddec3Status), c.rc) << c.what;
    }
    // The default dynamic record, as many bytes as the caller's size says.
    IH264VDEC_DynamicParams def{};
    def.viddec3DynamicParams.size = 80;
    ASSERT_EQ(ctl(MFI_GETDYNPARAMSDEFAULT, &def.viddec3DynamicParams, nullptr), MFI_EOK);
    EXPECT_EQ(def.controllerMode, 3);
    EXPECT_EQ(def.viddec3DynamicParams.lateAcquireArg, -1);
    // The version text: 52 bytes and a terminator.
    for (int32_t size : {53, 52}) {
        std::vector<int8_t> text(64, 'x');
        st.viddec3Status.data = MFI_SimpleBufDesc{text.data(), size, 0};
        st.viddec3Status.extendedError = 0;
        int32_t rc = ctl(MFI_GETVERSION, nullptr, &st.viddec3Status);
        if (size == 53) {
            EXPECT_EQ(rc, MFI_EOK);
            EXPECT_EQ(st.viddec3Status.data.accessMask, MFI_ACCESSMODE_WRITE);
            EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text.data())), 52u);
            EXPECT_NE(std::string(reinterpret_cast<char*>(text.data())).find("mvxhd_h264dec"), std::string::npos);
        } else {
            EXPECT_EQ(rc, MFI_EFAIL);
            EXPECT_EQ(st.viddec3Status.extendedError, int32_t(MFI_EXTERR_UNSUPPORTEDPARAM));
            EXPECT_EQ(text[0], 'x');
        }
    }
}

// ---- streams on the accelerator's model ------------------------------------------------------

struct Stream {
    std::vector<std::vector<uint8_t>> aus;
    std::vector<std::string> md5;
};

// Cuts an Annex-B stream into access units: a new unit starts at an access
// unit delimiter, parameter set or SEI after a slice, or at a slice whose
// first macroblock is 0.
std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;
    for (size_t k = 0; k + 3 < s.size(); k++)
        if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) starts.push_back(k > 0 && s[k - 1] == 0 ? k - 1 : k);
    std::vector<std::vector<uint8_t>> aus;
    std::vector<uint8_t> cur;
    bool sawSlice = false;
    for (size_t n = 0; n < starts.size(); n++) {
        size_t b = starts[n], e = n + 1 < starts.size() ? starts[n + 1] : s.size();
        size_t h = b + (s[b + 2] == 1 ? 3 : 4);
        uint8_t type = s[h] & 0x1F;
        bool slice = type == 1 || type == 5;
        bool firstMb0 = slice && h + 1 < s.size() && (s[h + 1] & 0x80);
        if (sawSlice && ((type >= 6 && type <= 9) || firstMb0)) {
            aus.push_back(cur);
            cur.clear();
            sawSlice = false;
        }
        cur.insert(cur.end(), s.begin() + long(b), s.begin() + long(e));
        sawSlice = sawSlice || slice;
    }
    if (!cur.empty()) aus.push_back(cur);
    return aus;
}

Stream load_stream(const std::string& name) {
    const char* dir = std::getenv("H264_STREAMS");
    if (dir == nullptr) dir = H264_STREAMS_DIR;
    Stream st;
    std::ifstream f(std::string(dir) + "/" + name + ".h264", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    st.aus = split_access_units(bytes);
    std::ifstream m(std::string(dir) + "/" + name + ".md5");
    std::string line;
    while (std::getline(m, line)) {
        if (line.empty() || line[0] == '#') continue;
        st.md5.push_back(line.substr(line.rfind(' ') + 1));
    }
    return st;
}

void fresh_modules() {
    CERuntime_reset();
    DSKT2_reset();
    OsalSupport_reset();
    RMAN_reset();
    IRESMAN_NULLRES_reset();
    IRESMAN_VXACC2_reset_P();
    IRESMAN_TILEDMEMORY_reset_P();
    FCSettings_reset();
}

bool accelerator_free() {
    const IRESMAN_VXACC2_State* s = _IRESMAN_VXACC2_state();
    return s->owner[0] == VXACC2_FREE && s->numFree == 1;
}

std::string md5_of(const MFI_VideoBufDesc& d) {
    const MFI_Rect& r = d.activeFrameRegion;
    AVMD5* ctx = av_md5_alloc();
    av_md5_init(ctx);
    auto* y = reinterpret_cast<const uint8_t*>(d.planeDesc[0].buf);
    auto* uv = reinterpret_cast<const uint8_t*>(d.planeDesc[1].buf);
    int w = r.bottomRightX - r.topLeftX;
    for (int row = r.topLeftY; row < r.bottomRightY; row++)
        av_md5_update(ctx, y + row * d.imagePitch[0] + r.topLeftX, size_t(w));
    for (int row = r.topLeftY / 2; row < r.bottomRightY / 2; row++)
        av_md5_update(ctx, uv + row * d.imagePitch[1] + r.topLeftX, size_t(w));
    uint8_t sum[16];
    av_md5_final(ctx, sum);
    av_free(ctx);
    char hex[33];
    for (int k = 0; k < 16; k++) snprintf(hex + 2 * k, 3, "%02x", sum[k]);
    return hex;
}

// One decoder on raw output buffers from a pool: each buffer's id is its
// input id; the record of what came back is checked by the tests.
struct Run {
    VIDDEC3_Handle h = nullptr;
    int w, h_;
    std::vector<uint8_t*> luma, chroma;
    std::set<int> inUse, displayedNow;
    std::vector<int> pool;
    std::vector<std::string> md5;
    std::vector<std::string> wrong;
    uint8_t* in = nullptr;
    int32_t lastRc = 0;
    VIDDEC3_OutArgs out{};

    Run(Engine_Handle e, int w_, int hh, int buffers, const IH264VDEC_Params* p = nullptr) : w(w_), h_(hh) {
        VIDDEC3_Params base{72, hh, w_, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
        h = VIDDEC3_create(e, "mvxhd_h264dec", p ? const_cast<VIDDEC3_Params*>(&p->viddec3Params) : &base);
        for (int k = 0; k < buffers; k++) {
            luma.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t((w + 64) * (hh + 96)), 1, 128, 0, nullptr)));
            chroma.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t((w + 64) * (hh + 96) / 2), 1, 128, 0, nullptr)));
            pool.push_back(buffers - k);
        }
        in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(1 << 20, 1, 128, 0, nullptr));
    }
    ~Run() {
        for (uint8_t* b : luma) VKMM_OSAL_Free(b);
        for (uint8_t* b : chroma) VKMM_OSAL_Free(b);
        VKMM_OSAL_Free(in);
    }
    int32_t picture(const std::vector<uint8_t>* au) {
        if (pool.empty()) {
            wrong.push_back("no buffer left: the decoder holds them all");
            return MFI_EFAIL;
        }
        int id = pool.back();
        MFI_BufDescList inBufs{}, outBufs{};
        inBufs.numBufs = 1;
        uint32_t n = au ? uint32_t(au->size()) : 1;
        if (au) std::memcpy(in, au->data(), n);
        inBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
        inBufs.descs[0].bufSize.bytes = int32_t(n);
        outBufs.numBufs = 2;
        outBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(luma[size_t(id - 1)]), MFI_MEMTYPE_RAW, 0, {}, 2};
        outBufs.descs[0].bufSize.bytes = (w + 64) * (h_ + 96);
        outBufs.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(chroma[size_t(id - 1)]), MFI_MEMTYPE_RAW, 0, {}, 2};
        outBufs.descs[1].bufSize.bytes = (w + 64) * (h_ + 96) / 2;
        VIDDEC3_InArgs inArgs{12, int32_t(n), id};
        out = VIDDEC3_OutArgs{};
        out.size = sizeof out;
        lastRc = VIDDEC3_process(h, &inBufs, &outBufs, &inArgs, &out);
        if (au) {
            pool.pop_back();
            inUse.insert(id);
        }
        if (out.outputID[0] != 0) {
            int d = out.outputID[0];
            if (!inUse.count(d) || displayedNow.count(d)) wrong.push_back("id " + std::to_string(d) + " displayed twice");
            displayedNow.insert(d);
            md5.push_back(md5_of(out.displayBufs.bufDesc[0]));
        }
        for (int k = 0; k < 20 && out.freeBufID[k] != 0; k++) {
            int f = out.freeBufID[k];
            if (!inUse.count(f) || !displayedNow.count(f)) wrong.push_back("id " + std::to_string(f) + " freed wrongly");
            inUse.erase(f);
            displayedNow.erase(f);
            pool.push_back(f);
        }
        return lastRc;
    }
    // Flushes until the decoder reports that nothing is left (bit 18).
    bool flush() {
        VIDDEC3_DynamicParams d{};
        d.size = 48;
        VIDDEC3_Status s{};
        s.size = sizeof s;
        if (VIDDEC3_control(h, MFI_FLUSH, &d, &s) != MFI_EOK) return false;
        for (int k = 0; k < 64; k++) {
            std::vector<uint8_t> none;
            if (picture(nullptr) == MFI_EFAIL) return (uint32_t(out.extendedError) & IH264VDEC_ERR_FLUSHDONE) != 0;
        }
        return false;
    }
};

class H264DecBoard : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_modules();
        b.translate();
    }
    sim::mvxhd::Model& model() { return *b.board().mvxhd(); }
    fwtest::Board b;
};

void decode_matches(fwtest::Board& b, sim::mvxhd::Model& m, const char* name, int w, int h, int buffers) {
    Stream s = load_stream(name);
    ASSERT_FALSE(s.aus.empty()) << "no stream " << name << " (H264_STREAMS)";
    m.set_picture_cost_ns(100000);
    std::vector<std::string> md5, wrong;
    uint32_t memBefore = 0, memAfter = 1;
    VIDDEC3_Status status{};
    size_t leftInUse = 99;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        memBefore = VKMM_OSAL_GetMemCounter();
        {
            Run r(e, w, h, buffers);
            if (r.h == nullptr) {
                wrong.push_back("create");
                return;
            }
            VIDDEC3_DynamicParams d{};
            d.size = 48;
            d.newFrameFlag = 1;
            d.lateAcquireArg = -1;
            status.size = sizeof status;
            if (VIDDEC3_control(r.h, MFI_SETPARAMS, &d, &status) != MFI_EOK) wrong.push_back("setparams");
            if (VIDDEC3_control(r.h, MFI_GETBUFINFO, &d, &status) != MFI_EOK) wrong.push_back("getbufinfo");
            for (size_t k = 0; k < s.aus.size(); k++) {
                if (r.picture(&s.aus[k]) != MFI_EOK)
                    wrong.push_back("picture " + std::to_string(k) + ": error 0x" + std::to_string(r.out.extendedError));
                if (!accelerator_free()) wrong.push_back("accelerator held after a picture");
                if (k == 0 && VIDDEC3_control(r.h, MFI_GETSTATUS, &d, &status) != MFI_EOK) wrong.push_back("status");
            }
            if (!r.flush()) wrong.push_back("flush did not end with bit 18");
            leftInUse = r.inUse.size();
            md5 = r.md5;
            wrong.insert(wrong.end(), r.wrong.begin(), r.wrong.end());
            VIDDEC3_delete(r.h);
        }
        memAfter = VKMM_OSAL_GetMemCounter();
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << name << ": " << x;
    EXPECT_EQ(md5, s.md5) << name;
    EXPECT_EQ(leftInUse, 0u) << name << ": buffers never freed";
    EXPECT_EQ(memAfter, memBefore) << name;
    EXPECT_EQ(m.errors(), "");
    if (std::string(name) == "main") {
        EXPECT_EQ(status.frameRate, 29000);
        EXPECT_EQ(status.outputWidth, 320);
        EXPECT_EQ(status.outputHeight, 232);
    }
    // The programs were loaded once, and nothing was reloaded inside the instance.
    int programs = 0;
    for (const auto& l : m.load_log())
        if (l.has_header && l.codec == sim::mvxhd::kCodecH264Dec && (l.role == 1 || l.role == 2)) programs++;
    EXPECT_EQ(programs, 2) << name;
}

TEST_F(H264DecBoard, MainStreamMatchesFfmpeg) { decode_matches(b, model(), "main", 320, 240, 24); }
TEST_F(H264DecBoard, HighProfile720pMatchesFfmpeg) { decode_matches(b, model(), "high", 1280, 720, 8); }
TEST_F(H264DecBoard, SeveralSlicesMatchFfmpeg) { decode_matches(b, model(), "slices", 320, 240, 12); }

} // namespace
