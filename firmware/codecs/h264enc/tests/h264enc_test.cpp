// The H.264 encoder: creation and parameters as tables, the call checks
// that fail before the accelerator is acquired, then real streams encoded
// through VIDENC2 on a board with the accelerator's model (which encodes
// with libx264), judged by ffprobe and ffmpeg on the build machine: frame
// counts, sizes, key frames, the end units, filler, PSNR against the input,
// the data-synchronised output and row input, the supplemental messages,
// two instances handing the accelerator over, and the model's hostile
// answers. Input pictures are made at test time with ffmpeg's testsrc.
#include <gtest/gtest.h>

#include "accel_test_reset.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "fake_slpm.h"
#include "fw_test.h"
#include "h264dec.h"
#include "h264enc.h"
#include "h264enc_accel.h"
#include "mvxhd/mvxhd.h"
#include "plain_tiled_memory.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "vkmm_osal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- records ----------------------------------------------------------------------------------

void setW(IH264ENC_Params& p, uint32_t off, int32_t v) { std::memcpy(reinterpret_cast<uint8_t*>(&p) + off, &v, 4); }
uint8_t& byte(IH264ENC_Params& p, uint32_t off) { return reinterpret_cast<uint8_t*>(&p)[off]; }

// An extended record taking every group from the defaults (encoding preset
// 3 with the group presets 0), so that the tail's settings apply.
IH264ENC_Params ext_params(int w, int h, int refGapMax = 1) {
    IH264ENC_Params p{};
    p.base = VIDENC2_CreateParams{268, 3, 2, h, w, 1, refGapMax, -1, 0, 9, 0, 1, 100, 40, 3, 3, 1, 1, {-1, -1, -1}};
    byte(p, H264ENC_C_FIELD_CODING) = 2;
    setW(p, H264ENC_C_MAX_INTRA, 0x7FFFFFFF);
    return p;
}

struct Alg {
    std::vector<uint64_t> mem0, mem1;
    IALG_Handle h = nullptr;
    int32_t init(const IALG_Params* p, uint32_t size0 = 0) {
        IALG_MemRec rec[2]{};
        EXPECT_EQ(mvxhd_h264enc_fxns.ialg.algAlloc(p, nullptr, rec), 2);
        if (size0) rec[0].size = size0;
        mem0.assign(rec[0].size / 8 + 1, 0);
        mem1.assign(rec[1].size / 8 + 1, 0);
        rec[0].base = mem0.data();
        rec[1].base = mem1.data();
        h = reinterpret_cast<IALG_Handle>(mem0.data());
        h->fxns = &mvxhd_h264enc_fxns.ialg;
        return mvxhd_h264enc_fxns.ialg.algInit(h, rec, nullptr, p);
    }
    uint32_t word() {
        H264ENC_Probe pr{};
        H264ENC_probe(h, &pr);
        return pr.errorWord;
    }
};

constexpr uint32_t kFatal = MFI_EXTERR_UNSUPPORTEDPARAM | MFI_EXTERR_FATALERROR;

// The model's CRC of loaded images against zlib's (loaded at run time, an
// independent implementation): every length to 40 bytes at every start
// within a word, and a large buffer.
TEST(AccelModelCrc, SameAsZlib) {
    void* z = dlopen("libz.so.1", RTLD_NOW);
    ASSERT_NE(z, nullptr) << dlerror();
    using ZCrc = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
    auto zcrc = reinterpret_cast<ZCrc>(dlsym(z, "crc32"));
    ASSERT_NE(zcrc, nullptr);
    std::vector<uint8_t> b(200003);
    uint32_t r = 12345;
    for (auto& v : b) v = uint8_t((r = r * 1103515245u + 12345u) >> 23);
    EXPECT_EQ(sim::mvxhd::crc32("123456789", 9), 0xCBF43926u);
    for (size_t start = 0; start < 4; ++start)
        for (size_t n = 0; n <= 40; ++n)
            EXPECT_EQ(sim::mvxhd::crc32(b.data() + start, n), uint32_t(zcrc(0, b.data() + start, unsigned(n))))
                << start << " + " << n;
    EXPECT_EQ(sim::mvxhd::crc32(b.data() + 1, b.size() - 1), uint32_t(zcrc(0, b.data() + 1, unsigned(b.size() - 1))));
    dlclose(z);
}

TEST(H264EncCreation, ErrorWordsAsTable) {
    struct Case {
        const char* what;
        void (*tweak)(IH264ENC_Params&);
        uint32_t word;
    } cases[] = {
        {"1920 x 1088 high profile level 4", nullptr, 0},
        {"height 1080", [](IH264ENC_Params& p) { p.base.frameHeightMax = 1080; }, 0},
        {"height 81", [](IH264ENC_Params& p) { p.base.frameHeightMax = 81; }, (1u << 20) | kFatal},
        {"width 100 (not a multiple of 16)", [](IH264ENC_Params& p) { p.base.frameWidthMax = 100; }, (1u << 20) | kFatal},
        {"baseline with B pictures", [](IH264ENC_Params& p) {
             p.base.profileCode = 66;
             p.base.refGapMax = 3;
         }, (1u << 4) | kFatal},
        {"level 3 at 1920 x 1088: 8160 macroblocks above 1620", [](IH264ENC_Params& p) { p.base.levelCode = 30; },
         1u << 0},
        {"row input with B pictures", [](IH264ENC_Params& p) {
             p.base.inputUnitMode = 2;
             p.base.refGapMax = 2;
         }, (1u << 19) | kFatal},
        {"a minimum bit rate with data-synchronised output", [](IH264ENC_Params& p) {
             p.base.outputUnitMode = 1;
             p.base.bitrateFloor = 1;
         }, (1u << 30) | kFatal},
        {"frame packing with interlaced content", [](IH264ENC_Params& p) {
             p.base.contentKind = 1;
             p.base.frameHeightMax = 480;
             byte(p, H264ENC_C_PACKING) = 1;
         }, (1u << 29) | kFatal},
        {"byte 182 set", [](IH264ENC_Params& p) { byte(p, H264ENC_C_RESERVED182) = 1; }, (1u << 27) | kFatal},
        {"header masks: SEI without its extension bit", [](IH264ENC_Params& p) {
             byte(p, H264ENC_C_HDR_PRESET) = 1;
             uint16_t m[5] = {0x01E0, 0x01A0, 0x0002, 0x0002, 0x0C00};
             std::memcpy(reinterpret_cast<uint8_t*>(&p) + H264ENC_C_HDR_MASKS, m, 10);
         }, (1u << 24) | kFatal},
        {"header masks: sequence parameters without their extension", [](IH264ENC_Params& p) {
             byte(p, H264ENC_C_HDR_PRESET) = 1;
             uint16_t m[5] = {0x21A0, 0x01A0, 0x0002, 0x0002, 0x0C00};
             std::memcpy(reinterpret_cast<uint8_t*>(&p) + H264ENC_C_HDR_MASKS, m, 10);
         }, (1u << 24) | kFatal},
        {"header masks and quantisers of the video encoder component", [](IH264ENC_Params& p) {
             byte(p, H264ENC_C_HDR_PRESET) = 1;
             uint16_t m[5] = {0x21E0, 0x21A0, 0x0002, 0x0002, 0x0C00};
             std::memcpy(reinterpret_cast<uint8_t*>(&p) + H264ENC_C_HDR_MASKS, m, 10);
             byte(p, H264ENC_C_RC_PRESET) = 1;
             const int8_t qp[9] = {28, 36, 10, 28, 40, 10, 4, 44, 10};
             std::memcpy(reinterpret_cast<uint8_t*>(&p) + H264ENC_C_RC_QP, qp, 9);
         }, 0},
        {"rate control: algorithm selector 5", [](IH264ENC_Params& p) {
             byte(p, H264ENC_C_RC_PRESET) = 1;
             byte(p, H264ENC_C_RC_ALGORITHM) = 5;
         }, (1u << 21) | kFatal},
    };
    for (const Case& c : cases) {
        IH264ENC_Params p = ext_params(1920, 1088);
        if (c.tweak) c.tweak(p);
        Alg a;
        EXPECT_EQ(a.init(reinterpret_cast<IALG_Params*>(&p)), IALG_EOK) << c.what;
        EXPECT_EQ(a.word(), c.word) << c.what << std::hex << " 0x" << a.word();
    }
    // No record: the default one, without checks.
    Alg d;
    ASSERT_EQ(d.init(nullptr), IALG_EOK);
    EXPECT_EQ(d.word(), 0u);
    // A record of 100 bytes is an unsupported value; algAlloc refuses it.
    IH264ENC_Params p = ext_params(320, 240);
    p.base.size = 100;
    IALG_MemRec rec[2];
    EXPECT_EQ(mvxhd_h264enc_fxns.ialg.algAlloc(reinterpret_cast<IALG_Params*>(&p), nullptr, rec), -1);
    EXPECT_EQ(mvxhd_h264enc_fxns.ialg.algAlloc(nullptr, nullptr, nullptr), -1);
    // An undersized instance record.
    Alg u;
    EXPECT_EQ(u.init(nullptr, 3000), IALG_EFAIL);
}

TEST(H264EncCreation, ResourceDescriptors) {
    struct Case {
        const char* what;
        void (*tweak)(IH264ENC_Params&);
        int32_t count;
    } cases[] = {
        {"no extra reference: 2N + 8 with N 0", nullptr, 8},
        {"one extra reference: 2N + 8 with N 1", [](IH264ENC_Params& p) { setW(p, H264ENC_C_EXTRA_REF, 1); }, 10},
        {"intra-only", [](IH264ENC_Params& p) { setW(p, H264ENC_C_MAX_INTRA, 1); }, 4},
    };
    for (const Case& c : cases) {
        IH264ENC_Params p = ext_params(1920, 1088);
        if (c.tweak) c.tweak(p);
        Alg a;
        ASSERT_EQ(a.init(reinterpret_cast<IALG_Params*>(&p)), IALG_EOK);
        int32_t n = mvxhd_h264enc_iresFxns.numResourceDescriptors(a.h);
        EXPECT_EQ(n, c.count) << c.what;
        IRES_ResourceDescriptor d[12] = {};
        ASSERT_EQ(mvxhd_h264enc_iresFxns.getResourceDescriptors(a.h, d), IRES_OK);
        auto args = [&](int k) { return *reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(d[k].protocolArgs); };
        if (c.count == 8) {
            // 120 x 68 macroblocks: luma 2048 x 1152 8-bit, chroma 2048 x 576 16-bit.
            EXPECT_EQ(args(1).accessDimension, IRES_TILEDMEMORY_2D);
            EXPECT_EQ(args(1).accessUnit, IRES_TILEDMEMORY_8BIT);
            EXPECT_EQ(args(1).sizeDim0, 2048u);
            EXPECT_EQ(args(1).sizeDim1, 1152u);
            EXPECT_EQ(args(2).accessUnit, IRES_TILEDMEMORY_16BIT);
            EXPECT_EQ(args(2).sizeDim1, 576u);
            EXPECT_EQ(args(5).sizeDim0, 8u * 120 * 68 + 4096);
            EXPECT_EQ(args(6).sizeDim0, 2048u);
            EXPECT_EQ(args(7).sizeDim0, 36u);
        }
        if (c.count == 4) {
            EXPECT_EQ(args(1).sizeDim0, 16u) << c.what;
        }
    }
}

// ---- on the board ------------------------------------------------------------------------------

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(("env -u LD_LIBRARY_PATH " + cmd).c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string tmp(const std::string& name) {
    return "/tmp/corvan_h264enc_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string& path, const Bytes& b) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
}

// 30 pictures of 320 x 240 NV12 from ffmpeg's test source.
const Bytes& input() {
    static Bytes in = [] {
        std::string path = tmp("input.nv12");
        run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 30 -pix_fmt nv12 -f rawvideo " + path);
        Bytes b;
        FILE* f = fopen(path.c_str(), "rb");
        if (f) {
            b.resize(320 * 240 * 3 / 2 * 30);
            b.resize(fread(b.data(), 1, b.size(), f));
            fclose(f);
        }
        unlink(path.c_str());
        return b;
    }();
    return in;
}

constexpr int kW = 320, kH = 240, kFrame = kW * kH * 3 / 2;

// 10 pictures of a pan over a texture with no flat parts: the picture
// moves 2 pixels to the left each time.
const Bytes& pan() {
    static Bytes in = [] {
        std::string path = tmp("pan.nv12");
        run("ffmpeg -v error -y -f lavfi -i \"nullsrc=s=400x240:r=30,geq=lum='128+90*sin(X*0.37)*sin(Y*0.29)+"
            "30*sin((X+2*Y)*0.11)':cb='128+40*sin(X*0.13)':cr='128+40*cos(Y*0.17)'\" -vf crop=320:240:2*n:0 "
            "-frames:v 10 -pix_fmt nv12 -f rawvideo " + path);
        Bytes b;
        FILE* f = fopen(path.c_str(), "rb");
        if (f) {
            b.resize(size_t(kFrame) * 10);
            b.resize(fread(b.data(), 1, b.size(), f));
            fclose(f);
        }
        unlink(path.c_str());
        return b;
    }();
    return in;
}

// Collects what put-data is handed: the units' bytes, in order.
struct PutData {
    Bytes bytes;
    int calls = 0;
    static void fn(VIDENC2_DataSyncHandle h, void* d) {
        auto* self = static_cast<PutData*>(h);
        auto* ds = static_cast<H264ENC_DataSync*>(d);
        self->calls++;
        for (int k = 0; k < ds->numBlocks; k++) {
            const uint8_t* a = ds->scattered ? reinterpret_cast<const uint8_t*>(uintptr_t(reinterpret_cast<int32_t*>(uintptr_t(ds->base))[k]))
                                             : nullptr;
            int32_t size = ds->varSizes ? reinterpret_cast<int32_t*>(uintptr_t(ds->sizes))[k]
                                        : *reinterpret_cast<int32_t*>(uintptr_t(ds->sizes));
            if (!ds->scattered) {
                a = reinterpret_cast<const uint8_t*>(uintptr_t(ds->base));
                for (int j = 0; j < k; j++)
                    a += ds->varSizes ? reinterpret_cast<int32_t*>(uintptr_t(ds->sizes))[j] : size;
            }
            self->bytes.insert(self->bytes.end(), a, a + size);
        }
    }
};

// Output blocks for get-buffer: `size`-byte blocks, `per` of them a call,
// scattered over a pool; `empty` answers that many calls with nothing.
struct GetBuffer {
    uint8_t* pool = nullptr;
    uint32_t next = 0, poolSize = 0;
    int32_t size = 512, per = 2, calls = 0, empty = 0;
    int32_t addrs[8], sizes[8];
    static void fn(VIDENC2_DataSyncHandle h, void* d) {
        auto* self = static_cast<GetBuffer*>(h);
        auto* ds = static_cast<H264ENC_DataSync*>(d);
        self->calls++;
        if (self->empty > 0) {
            self->empty--;
            return;
        }
        for (int k = 0; k < self->per; k++) {
            // every second block skipped: scattered
            self->addrs[k] = int32_t(uintptr_t(self->pool + self->next));
            self->sizes[k] = self->size;
            self->next = (self->next + 2 * uint32_t(self->size)) % self->poolSize;
        }
        ds->scattered = 1;
        ds->base = int32_t(uintptr_t(self->addrs));
        ds->numBlocks = self->per;
        ds->varSizes = 1;
        ds->sizes = int32_t(uintptr_t(self->sizes));
    }
};

// Rows for get-data, `rows` at a time.
struct GetData {
    int32_t rows = 16, calls = 0;
    static void fn(VIDENC2_DataSyncHandle h, void* d) {
        auto* self = static_cast<GetData*>(h);
        self->calls++;
        static_cast<H264ENC_DataSync*>(d)->numBlocks = self->rows;
    }
};

struct Call {
    int32_t rc, kind, freed, bytes;
    uint32_t err;
};

// The resource-manager handles a video component holds while it encodes:
// the accelerator (3), SL2 (5), processor performance (1) and the L3 bus
// (2) from one client, the accelerator and SL2 acquired around each process
// call and released after it. Their power requests go to the power-manager
// fake (the test board has no host power manager).
struct ComponentHandles {
    RM_ClientParams client{sizeof(RM_ClientParams), 0, &client, 0, 0, 0};
    RM_MvxhdResourceParams mvxhd{sizeof(RM_MvxhdResourceParams), 0, 247, 10};
    RM_IpuResourceParams ipu{sizeof(RM_IpuResourceParams), 0, 1, 40, 400};
    RM_L3BusResourceParams l3{sizeof(RM_L3BusResourceParams), 0, 740};
    RM_ClientHandle* hClient = nullptr;
    RM_ResourceHandle* handles[4] = {};
    uint32_t got[4] = {0xFF, 0xFF, 0xFF, 0xFF}, freed[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    int acquired = 0, refused = 0;

    void get() {
        static const RM_RESOURCE_ID kIds[4] = {RM_RESOURCE_MVXHD, RM_RESOURCE_SL2, RM_RESOURCE_IPU, RM_RESOURCE_L3BUS};
        void* const ext[4] = {&mvxhd, nullptr, &ipu, &l3};
        if (RM_RegisterClient(&client, &hClient) != RM_STATUS_SUCCESS) return;
        for (int k = 0; k < 4; k++) {
            RM_ResourceParams rp{sizeof(RM_ResourceParams), 0, 1, nullptr, 1, 0, nullptr};
            RM_ClientConfig cc{sizeof(RM_ClientConfig), 0, kIds[k], 0, ext[k]};
            got[k] = RM_GetResourceHandle(hClient, &rp, &cc, &handles[k]);
        }
    }
    bool acquire() {
        for (int k = 0; k < 2; k++) {
            RM_ResourceStatus st{};
            if (handles[k] == nullptr || RM_AcquireResource(hClient, handles[k], &st) != RM_STATUS_SUCCESS) {
                refused++;
                return false;
            }
        }
        acquired++;
        return true;
    }
    void release() {
        for (int k = 1; k >= 0; k--)
            if (handles[k]) RM_ReleaseResource(hClient, handles[k]);
    }
    void free() {
        for (int k = 0; k < 4; k++)
            if (handles[k]) freed[k] = RM_FreeResourceHandle(hClient, handles[k]);
        if (hClient) RM_DeRegisterClient(hClient);
        hClient = nullptr;
    }
};

// One encoder through VIDENC2, on raw NV12 input buffers with pitch W + 32
// at (16, 8), the pictures of input().
struct Enc {
    VIDENC2_Handle h = nullptr;
    IH264ENC_DynamicParams dyn{};
    std::vector<uint8_t*> planes;
    uint8_t* out = nullptr;
    int32_t outSize = 0;
    Bytes stream;
    std::vector<Call> calls;
    PutData put;
    GetBuffer get;
    GetData rows;
    ComponentHandles* rm = nullptr;   // held around each process call when set
    const Bytes* src = nullptr;       // the input pictures (input() when not set)
    uint8_t* mbInfo = nullptr;        // output buffer 1, when set (board memory)
    int32_t mbInfoSize = 0;
    int pitch = kW + 32;

    Enc(Engine_Handle e, IH264ENC_Params p) {
        h = VIDENC2_create(e, "mvxhd_h264enc", &p.base);
        outSize = kW * kH * 3 / 2;
        out = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(outSize), 1, 128, 0, nullptr));
        get.poolSize = 1 << 20;
        get.pool = static_cast<uint8_t*>(VKMM_OSAL_Malloc(get.poolSize, 1, 128, 0, nullptr));
        dyn.base = VIDENC2_DynParams{88, kH, kW, 30000, 30000, 2000000, 10, 0, kW, -1, 3, 2, 1, 1, 0,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
        dyn.base.refGap = p.base.refGapMax;
    }
    ~Enc() {
        for (uint8_t* b : planes) VKMM_OSAL_Free(b);
        VKMM_OSAL_Free(out);
        VKMM_OSAL_Free(get.pool);
        if (mbInfo) VKMM_OSAL_Free(mbInfo);
        if (h) VIDENC2_delete(h);
    }
    int32_t control(MFI_Cmd cmd, IH264ENC_Status* st = nullptr) {
        IH264ENC_Status s{};
        if (!st) st = &s;
        if (st->base.size == 0) st->base.size = 756;
        return VIDENC2_control(h, cmd, &dyn.base, &st->base);
    }
    int32_t setup() {
        if (control(MFI_SETPARAMS) != MFI_EOK) return -1;
        IH264ENC_Status st{};
        st.base.size = 756;
        return control(MFI_GETBUFINFO, &st);
    }
    uint8_t* picture(int k) {
        uint8_t* b = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(pitch * (kH + 16) * 3 / 2), 1, 128, 0, nullptr));
        const Bytes& pics = this->src ? *this->src : input();
        const uint8_t* src = pics.data() + size_t(k % int(pics.size() / kFrame)) * kFrame;
        for (int r = 0; r < kH; r++) std::memcpy(b + (r + 8) * pitch + 16, src + r * kW, kW);
        uint8_t* c = b + pitch * (kH + 16);
        for (int r = 0; r < kH / 2; r++) std::memcpy(c + (r + 4) * pitch + 16, src + kW * kH + r * kW, kW);
        planes.push_back(b);
        return b;
    }
    void describe(VIDENC2_FrameBufDesc& in, uint8_t* b) {
        in = VIDENC2_FrameBufDesc{};
        in.numPlanes = 2;
        in.dataLayout = 1;
        in.planeDesc[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(b), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
        in.planeDesc[0].bufSize.bytes = pitch * (kH + 16);
        in.planeDesc[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(b + pitch * (kH + 16)), MFI_MEMTYPE_RAW, 0, {},
                                            MFI_ACCESSMODE_READ};
        in.planeDesc[1].bufSize.bytes = pitch * (kH + 16) / 2;
        in.imagePitch[0] = in.imagePitch[1] = pitch;
        in.imageRegion = MFI_Rect{0, 0, pitch, kH + 16};
        in.activeFrameRegion = MFI_Rect{16, 8, 16 + kW, 8 + kH};
        in.topFieldFirstFlag = 1;
        in.chromaFormat = 9;
    }
    // Picture k of the input as input id k + 1; k < 0: a drain call.
    Call encode(int k, IH264ENC_OutArgs* o = nullptr, int32_t outSizeOverride = -1) {
        VIDENC2_FrameBufDesc in;
        describe(in, k >= 0 ? picture(k) : nullptr);
        if (k < 0) in.numPlanes = 0;
        VIDENC2_StreamBufDesc ob{};
        ob.numBufs = 1;
        ob.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(out), MFI_MEMTYPE_RAW, 0, {}, 0};
        ob.descs[0].bufSize.bytes = outSizeOverride >= 0 ? outSizeOverride : outSize;
        if (mbInfo) {
            ob.numBufs = 2;
            ob.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(mbInfo), MFI_MEMTYPE_RAW, 0, {}, 0};
            ob.descs[1].bufSize.bytes = mbInfoSize;
        }
        VIDENC2_FrameInArgs ia{12, k >= 0 ? k + 1 : 0, 0};
        IH264ENC_OutArgs own{};
        if (!o) o = &own;
        if (o->base.size == 0) o->base.size = 352;
        bool held = rm == nullptr || rm->acquire();
        int32_t rc = held ? VIDENC2_process(h, &in, &ob, &ia, &o->base) : MFI_EFAIL;
        if (held && rm) rm->release();
        Call c{rc, o->base.frameKind, o->base.releasedIds[0], o->base.bytesProduced, uint32_t(o->base.extendedError)};
        if (rc == MFI_EOK && o->base.bytesProduced > 0 && dyn.base.putDataCallback == nullptr)
            stream.insert(stream.end(), out, out + o->base.bytesProduced);
        calls.push_back(c);
        return c;
    }
    // All 30 pictures, then the flush and the drain calls until one fails.
    void all(int n = 30) {
        for (int k = 0; k < n; k++) encode(k);
        control(MFI_FLUSH);
        for (int k = 0; k < 8; k++)
            if (encode(-1).rc != MFI_EOK) break;
    }
};

class H264EncBoard : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_modules();
        b.translate();
        model().set_picture_cost_ns(100000);
    }
    sim::mvxhd::Model& model() { return *b.board().mvxhd(); }
    // Runs fn with the framework up and the engine open.
    void on_board(const std::function<void(Engine_Handle)>& fn) {
        ASSERT_TRUE(b.run([&] {
            framework_up();
            IRESMAN_VXACC2_CONFIG.timeout = 20000;
            Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
            fn(e);
            Engine_close(e);
        })) << b.status().reason << "\n" << b.console();
    }
    fwtest::Board b;
};

// ---- the stream as the judges see it ----------------------------------------------------------

struct Probe {
    int frames = 0, width = 0, height = 0;
    std::vector<int> keys;        // coded positions of key frames
    std::string raw;
};

Probe probe(const Bytes& stream, const std::string& name) {
    std::string path = tmp(name + ".h264");
    write_file(path, stream);
    Probe p;
    p.raw = run("ffprobe -v error -f h264 -select_streams v -show_entries frame=key_frame,width,height -of csv=p=0 " + path);
    size_t pos = 0;
    while (pos < p.raw.size()) {
        size_t nl = p.raw.find('\n', pos);
        std::string line = p.raw.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? p.raw.size() : nl + 1;
        int key = 0, w = 0, h = 0;
        if (sscanf(line.c_str(), "%d,%d,%d", &key, &w, &h) == 3) {
            if (key) p.keys.push_back(p.frames);
            p.width = w;
            p.height = h;
            p.frames++;
        }
    }
    unlink(path.c_str());
    return p;
}

// Mean PSNR (luma) of the decoded stream against the input pictures taken
// in `order` (0-based display indexes).
double psnr(const Bytes& stream, const std::vector<int>& order) {
    std::string path = tmp("psnr.h264"), yuv = tmp("psnr.nv12");
    write_file(path, stream);
    run("ffmpeg -v error -y -f h264 -i " + path + " -pix_fmt nv12 -f rawvideo " + yuv);
    Bytes dec;
    FILE* f = fopen(yuv.c_str(), "rb");
    if (f) {
        dec.resize(size_t(kFrame) * order.size() + 1);
        dec.resize(fread(dec.data(), 1, dec.size(), f));
        fclose(f);
    }
    unlink(path.c_str());
    unlink(yuv.c_str());
    if (dec.size() != size_t(kFrame) * order.size()) return 0;
    double total = 0;
    for (size_t k = 0; k < order.size(); k++) {
        const uint8_t* a = dec.data() + k * kFrame;
        const uint8_t* b = input().data() + size_t(order[k]) * kFrame;
        double se = 0;
        for (int j = 0; j < kW * kH; j++) se += double(a[j] - b[j]) * double(a[j] - b[j]);
        double mse = se / (kW * kH);
        total += mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }
    return total / double(order.size());
}

// The stream's pictures as ffprobe decodes them (display order): type
// letter, key flag and the byte position of the access unit.
struct Pictured {
    char type = '?';
    int key = 0;
    long pos = -1;
};
std::vector<Pictured> pictures_of(const Bytes& stream, const std::string& name) {
    std::string path = tmp(name + ".h264");
    write_file(path, stream);
    std::string raw = run("ffprobe -v error -f h264 -select_streams v -show_entries frame=key_frame,pkt_pos,pict_type "
                          "-of compact=p=0 " + path);
    unlink(path.c_str());
    std::vector<Pictured> out;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t nl = raw.find('\n', pos);
        std::string line = raw.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? raw.size() : nl + 1;
        Pictured f;
        size_t k;
        if ((k = line.find("key_frame=")) != std::string::npos) f.key = std::atoi(line.c_str() + k + 10);
        if ((k = line.find("pkt_pos=")) != std::string::npos) f.pos = std::atol(line.c_str() + k + 8);
        if ((k = line.find("pict_type=")) != std::string::npos && k + 10 < line.size()) f.type = line[k + 10];
        if (f.pos >= 0) out.push_back(f);
    }
    return out;
}

// For each call, the picture of the stream whose access unit begins inside
// the bytes the call produced (-1: none), the calls' bytes laid end to end.
std::vector<int> picture_of_call(const std::vector<Call>& calls, const std::vector<Pictured>& pics) {
    std::vector<int> at;
    long start = 0;
    for (const Call& c : calls) {
        int found = -1;
        long bytes = c.rc == MFI_EOK && c.bytes > 0 ? c.bytes : 0;
        for (size_t k = 0; k < pics.size(); k++)
            if (pics[k].pos >= start && pics[k].pos < start + bytes) found = found < 0 ? int(k) : -2;
        at.push_back(found);
        start += bytes;
    }
    return at;
}

char type_letter(int32_t kind) {
    switch (kind) {
    case H264ENC_FRAME_IDR:
    case H264ENC_FRAME_I: return 'I';
    case H264ENC_FRAME_P: return 'P';
    case H264ENC_FRAME_B: return 'B';
    default: return '-';
    }
}

// NAL unit types of an Annex B stream, in order.
std::vector<int> unit_types(const Bytes& s) {
    std::vector<int> t;
    for (size_t k = 0; k + 3 < s.size(); k++)
        if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) t.push_back(s[k + 3] & 0x1F), k += 3;
    return t;
}

// ---- call checks (before the accelerator) --------------------------------------------------------

TEST_F(H264EncBoard, CallChecksFailBeforeAcquiring) {
    std::vector<std::string> wrong;
    on_board([&](Engine_Handle e) {
        IH264ENC_Params p = ext_params(320, 240);
        Enc enc(e, p);
        if (!enc.h) return wrong.push_back("create");
        // Before MFI_GETBUFINFO the expected output size is 0: any size fails.
        enc.dyn.base.outbufSizeCheckOff = 0;
        if (enc.control(MFI_SETPARAMS) != MFI_EOK) wrong.push_back("setparams");
        Call c = enc.encode(0);
        if (c.rc != MFI_EFAIL || !(c.err & MFI_EXTERR_INSUFFICIENTDATA)) wrong.push_back("size before GETBUFINFO");
        enc.setup();
        struct Case {
            const char* what;
            std::function<Call()> call;
            uint32_t bit;
        } cases[] = {
            {"control word 2", [&] {
                 VIDENC2_FrameBufDesc in;
                 enc.describe(in, enc.picture(0));
                 VIDENC2_StreamBufDesc ob{};
                 ob.numBufs = 1;
                 ob.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(enc.out), 0, 0, {}, 0};
                 ob.descs[0].bufSize.bytes = enc.outSize;
                 VIDENC2_FrameInArgs ia{12, 1, 2};
                 IH264ENC_OutArgs o{};
                 o.base.size = 352;
                 int32_t rc = VIDENC2_process(enc.h, &in, &ob, &ia, &o.base);
                 return Call{rc, o.base.frameKind, 0, 0, uint32_t(o.base.extendedError)};
             }, MFI_EXTERR_UNSUPPORTEDPARAM},
            {"out-args of 360 bytes", [&] {
                 IH264ENC_OutArgs o{};
                 o.base.size = 360;
                 return enc.encode(0, &o);
             }, MFI_EXTERR_INSUFFICIENTDATA},
            {"output buffer one byte larger than reported", [&] { return enc.encode(0, nullptr, enc.outSize + 1); },
             MFI_EXTERR_INSUFFICIENTDATA},
            {"ignore-output-size without get-buffer", [&] {
                 enc.dyn.base.outbufSizeCheckOff = 1;
                 enc.control(MFI_SETPARAMS);
                 Call c = enc.encode(0, nullptr, 1);
                 enc.dyn.base.outbufSizeCheckOff = 0;
                 enc.control(MFI_SETPARAMS);
                 enc.setup();
                 return c;
             }, H264ENC_ERR_CALLBACK},
        };
        for (Case& c : cases) {
            Call r = c.call();
            if (r.rc != MFI_EFAIL || !(r.err & c.bit) || r.kind != -1) wrong.push_back(c.what);
        }
        // The active region against the dynamic size.
        enc.pitch = kW + 32;
        VIDENC2_FrameBufDesc in;
        enc.describe(in, enc.picture(0));
        in.activeFrameRegion.bottomRightY -= 8;
        VIDENC2_StreamBufDesc ob{};
        ob.numBufs = 1;
        ob.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(enc.out), 0, 0, {}, 0};
        ob.descs[0].bufSize.bytes = enc.outSize;
        VIDENC2_FrameInArgs ia{12, 1, 0};
        IH264ENC_OutArgs o{};
        o.base.size = 352;
        if (VIDENC2_process(enc.h, &in, &ob, &ia, &o.base) != MFI_EFAIL ||
            !(uint32_t(o.base.extendedError) & MFI_EXTERR_INSUFFICIENTDATA))
            wrong.push_back("active region");
        if (!accelerator_free()) wrong.push_back("accelerator held");
    });
    for (auto& w : wrong) ADD_FAILURE() << w;
    EXPECT_EQ(model().pictures(), 0u);   // nothing reached the accelerator
    EXPECT_TRUE(model().load_log().empty());
}

// ---- parameters through the engine ---------------------------------------------------------------

TEST_F(H264EncBoard, ControlCommandsAsTable) {
    std::vector<std::string> wrong;
    on_board([&](Engine_Handle e) {
        // The default creation record (none given).
        VIDENC2_Handle h = VIDENC2_create(e, "mvxhd_h264enc", nullptr);
        if (!h) return wrong.push_back("create default");
        IH264ENC_Status st{};
        st.base.size = 756;
        IH264ENC_DynamicParams d{};
        d.base.size = 188;
        if (VIDENC2_control(h, MFI_GETSTATUS, &d.base, &st.base) != MFI_EOK) wrong.push_back("status");
        if (st.configurationId != 1271 || st.frameWidthMax != 1920 || st.frameHeightMax != 1088 ||
            st.profileCode != 100 || st.levelCode != 40 || st.refGapMax != 1 || st.base.extendedError != 0)
            wrong.push_back("default status");
        st.base.size = 568;
        if (VIDENC2_control(h, MFI_GETBUFINFO, &d.base, &st.base) != MFI_EOK) wrong.push_back("bufinfo");
        if (st.base.minInBufCount != 2 || st.base.minInBufSize[0].tileMem.width != 1920 ||
            st.base.minInBufSize[0].tileMem.height != 1088 || st.base.minInBufSize[1].tileMem.height != 544 ||
            st.base.inBufMemType[1] != MFI_MEMTYPE_TILED16 || st.base.minOutBufCount != 1 ||
            st.base.minOutBufSize[0].bytes != 1920 * 1088 * 3 / 2 || st.minNumBufSets != 1)
            wrong.push_back("bufinfo sizes");
        st.base.size = 500;
        if (VIDENC2_control(h, MFI_GETSTATUS, &d.base, &st.base) != MFI_EFAIL) wrong.push_back("status of 500 bytes");
        st.base.size = 568;
        std::vector<int8_t> text(64, 'x');
        for (int32_t size : {48, 64}) {
            st.base.data = MFI_SimpleBufDesc{text.data(), size, 0};
            st.base.extendedError = 0;
            int32_t rc = VIDENC2_control(h, MFI_GETVERSION, &d.base, &st.base);
            bool good = size == 64 ? rc == MFI_EOK && std::string(reinterpret_cast<char*>(text.data())).find("mvxhd_h264enc") != std::string::npos
                                   : rc == MFI_EFAIL && (uint32_t(st.base.extendedError) & MFI_EXTERR_INSUFFICIENTDATA);
            if (!good) wrong.push_back("version with " + std::to_string(size) + " bytes");
        }
        if (VIDENC2_control(h, MFI_GETDYNPARAMSDEFAULT, &d.base, &st.base) != MFI_EOK || d.base.frameWidth != 1920 ||
            d.base.intraPeriod != 30 || d.base.acquireArg != -1 || d.base.outbufSizeCheckOff != 1)
            wrong.push_back("default dynamic record");
        d.base.outFrameRateMilli = 500;   // 0.5 pictures a second
        if (VIDENC2_control(h, MFI_SETPARAMS, &d.base, &st.base) != MFI_EFAIL ||
            !(uint32_t(st.base.extendedError) & (1u << 30)))
            wrong.push_back("target frame rate 500");
        // Bit 15 holds other commands until the parameters are corrected.
        if (VIDENC2_control(h, MFI_GETBUFINFO, &d.base, &st.base) != MFI_EFAIL) wrong.push_back("held by bit 15");
        d.base.outFrameRateMilli = 30000;
        if (VIDENC2_control(h, MFI_SETPARAMS, &d.base, &st.base) != MFI_EOK || st.base.extendedError != 0)
            wrong.push_back("corrected");
        if (VIDENC2_control(h, 7, &d.base, &st.base) != MFI_EUNSUPPORTED) wrong.push_back("command 7");
        VIDENC2_delete(h);
        // Baseline with B pictures: made, but its first picture fails.
        IH264ENC_Params p = ext_params(320, 240, 3);
        p.base.profileCode = 66;
        Enc bad(e, p);
        if (!bad.h) return wrong.push_back("create baseline");
        bad.setup();
        Call c = bad.encode(0);
        if (c.rc != MFI_EFAIL || !(c.err & (1u << 4)) || !(c.err & MFI_EXTERR_FATALERROR)) wrong.push_back("baseline B");
    });
    for (auto& w : wrong) ADD_FAILURE() << w;
}

// Level 3 at 1920 x 1088 warns (bit 0) and still encodes (here 320 x 240 inputs).
TEST_F(H264EncBoard, LevelWarningStillEncodes) {
    std::vector<Call> calls;
    on_board([&](Engine_Handle e) {
        IH264ENC_Params p = ext_params(1920, 1088);
        p.base.levelCode = 30;
        Enc enc(e, p);
        if (!enc.h) return;
        enc.setup();
        for (int k = 0; k < 2; k++) calls.push_back(enc.encode(k));
    });
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.rc, MFI_EOK);
        EXPECT_EQ(c.err & ~1u, 0u);
        EXPECT_GT(c.bytes, 0);
    }
}

// ---- streams ------------------------------------------------------------------------------------------

TEST_F(H264EncBoard, StreamDecodesWithTheM3sDecisions) {
    IH264ENC_Params p = ext_params(kW, kH, 3);
    setW(p, H264ENC_C_IDR_INTERVAL, 1);   // every I picture an IDR
    Bytes stream;
    std::vector<Call> calls;
    Call after{};
    ComponentHandles rm;
    uint32_t heldWhileEncoding = 0;
    std::vector<uint32_t> powered;
    fake_pm::reset();
    RM_TestReset();
    RM_PluginUtil_TestReset();
    on_board([&](Engine_Handle e) {
        if (RM_Init() != RM_STATUS_SUCCESS) return;
        rm.get();
        powered = fake_pm::resources(fake_pm::Op::Request);
        {
            Enc enc(e, p);
            if (!enc.h) return;
            enc.rm = &rm;
            enc.setup();
            enc.all();
            stream = enc.stream;
            calls = enc.calls;
            after = calls.back();
            heldWhileEncoding = fake_pm::held();
        }
        rm.free();
        RM_DeInit();
    });
    // The handles as the component holds them: granted, powered by the
    // first accelerator and SL2 handles, acquired for every call, and all
    // power given back when they are freed.
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(rm.got[k], uint32_t(RM_STATUS_SUCCESS)) << "handle " << k;
        EXPECT_EQ(rm.freed[k], uint32_t(RM_STATUS_SUCCESS)) << "handle " << k;
    }
    EXPECT_FALSE(powered.empty());
    EXPECT_GT(heldWhileEncoding, 0u);
    EXPECT_EQ(fake_pm::held(), 0u);
    EXPECT_EQ(rm.refused, 0);
    EXPECT_EQ(size_t(rm.acquired), calls.size());
    ASSERT_GE(calls.size(), 32u);
    // The first two calls only queue; the third codes the first picture.
    EXPECT_EQ(calls[0].kind, -1);
    EXPECT_EQ(calls[0].freed, 0);
    EXPECT_EQ(calls[1].kind, -1);
    EXPECT_EQ(calls[2].freed, 1);
    EXPECT_EQ(calls[2].kind, H264ENC_FRAME_IDR);
    // Coding order of the M3: I1 P4 B2 B3 P7 B5 B6 ... (intra interval 10).
    std::vector<int> order, idrAt;
    for (const Call& c : calls)
        if (c.rc == MFI_EOK && c.freed > 0) {
            if (c.kind == H264ENC_FRAME_IDR) idrAt.push_back(int(order.size()));
            order.push_back(c.freed - 1);
        }
    ASSERT_EQ(order.size(), 30u);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 7), (std::vector<int>{0, 3, 1, 2, 6, 4, 5}));
    EXPECT_EQ(calls[4].kind, H264ENC_FRAME_B);
    // The last call fails with bit 10 once everything is out.
    EXPECT_EQ(after.rc, MFI_EFAIL);
    EXPECT_NE(after.err & MFI_EXTERR_INSUFFICIENTDATA, 0u);
    Probe pr = probe(stream, "stream");
    EXPECT_EQ(pr.frames, 30) << pr.raw;
    EXPECT_EQ(pr.width, kW);
    EXPECT_EQ(pr.height, kH);
    // The stream's pictures come out of a decoder in display order: the
    // input's order. Each call's picture is a key frame when, and only
    // when, the call reported an IDR.
    std::vector<Pictured> pics = pictures_of(stream, "keys");
    std::vector<int> at = picture_of_call(calls, pics);
    ASSERT_EQ(pics.size(), 30u);
    for (size_t k = 0; k < calls.size(); k++) {
        if (calls[k].kind == H264ENC_FRAME_NONE) continue;
        ASSERT_GE(at[k], 0) << "call " << k;
        EXPECT_EQ(pics[size_t(at[k])].key != 0, calls[k].kind == H264ENC_FRAME_IDR) << "call " << k;
    }
    EXPECT_FALSE(idrAt.empty());
    std::vector<int> display(30);
    for (int k = 0; k < 30; k++) display[size_t(k)] = k;
    EXPECT_GT(psnr(stream, display), 35.0);
    // The default end mask: end of sequence and end of stream behind the last picture.
    const uint8_t tail[10] = {0, 0, 0, 1, 0x0A, 0, 0, 0, 1, 0x0B};
    ASSERT_GE(stream.size(), 10u);
    EXPECT_EQ(0, std::memcmp(stream.data() + stream.size() - 10, tail, 10));
    std::string path = tmp("trace.h264");
    write_file(path, stream);
    std::string trace = run("ffmpeg -v debug -f h264 -i " + path + " -c:v copy -bsf:v trace_headers -f null - 2>&1");
    unlink(path.c_str());
    // Units 10 and 11 after the flush: behind the last slice.
    size_t eos = trace.find("End of Sequence"), eost = trace.find("End of Stream");
    size_t lastSlice = trace.rfind("= 1\n");
    EXPECT_NE(eos, std::string::npos);
    EXPECT_NE(eost, std::string::npos);
    EXPECT_TRUE(eos != std::string::npos && eos > lastSlice && eost > eos);
}

// An IBBP stream of 60 pictures (intra interval 30, inter-frame interval
// 3): every call's frame type is the type of the picture it produced, as
// ffprobe decodes the stream; the pictures follow the M3's pattern
// I B B P B B P ... with the second I at picture 31; the decoded pictures
// are the input's, in display order; every input id is freed once.
TEST_F(H264EncBoard, IbbpFrameTypesAreTheStreamsPictureTypes) {
    constexpr int kPictures = 60;
    IH264ENC_Params p = ext_params(kW, kH, 3);
    std::vector<Call> calls;
    Bytes stream;
    on_board([&](Engine_Handle e) {
        Enc enc(e, p);
        if (!enc.h) return;
        enc.dyn.base.intraPeriod = 30;
        enc.setup();
        enc.all(kPictures);
        calls = enc.calls;
        stream = enc.stream;
    });
    ASSERT_GE(calls.size(), size_t(kPictures) + 2);
    std::vector<Pictured> pics = pictures_of(stream, "ibbp");
    ASSERT_EQ(pics.size(), size_t(kPictures));
    std::vector<int> at = picture_of_call(calls, pics);
    std::vector<int> seen(kPictures, 0), freed(kPictures + 1, 0);
    int coded = 0;
    for (size_t k = 0; k < calls.size(); k++) {
        const Call& c = calls[k];
        if (c.rc != MFI_EOK || c.kind == H264ENC_FRAME_NONE) continue;
        coded++;
        if (c.freed >= 1 && c.freed <= kPictures) freed[size_t(c.freed)]++;
        ASSERT_GE(at[k], 0) << "call " << k << " has no picture of its own in the stream";
        seen[size_t(at[k])]++;
        EXPECT_EQ(type_letter(c.kind), pics[size_t(at[k])].type) << "call " << k << " (display " << at[k] << ")";
    }
    EXPECT_EQ(coded, kPictures);
    for (int k = 0; k < kPictures; k++) EXPECT_EQ(seen[size_t(k)], 1) << "display " << k;
    for (int id = 1; id <= kPictures; id++) EXPECT_EQ(freed[size_t(id)], 1) << "input id " << id;
    // The M3's pattern in the stream, up to the last anchor (the two B
    // pictures behind it have no anchor to follow).
    std::string want, got;
    for (int k = 0; k < kPictures; k++) got += pics[size_t(k)].type;
    for (int k = 0; k <= 57; k++) want += k % 30 == 0 ? 'I' : k % 3 == 0 ? 'P' : 'B';
    EXPECT_EQ(got.substr(0, 58), want);
    EXPECT_EQ(pics[0].key, 1);
    std::vector<int> display(kPictures);
    for (int k = 0; k < kPictures; k++) display[size_t(k)] = k % 30;
    EXPECT_GT(psnr(stream, display), 35.0);
}

// Annex B units of a stream: type, start (behind the start code) and size.
struct UnitAt {
    int type;
    size_t at, size;
};
std::vector<UnitAt> units_of(const Bytes& s) {
    std::vector<UnitAt> u;
    for (size_t k = 0; k + 3 < s.size(); k++)
        if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) {
            if (!u.empty()) u.back().size = k - u.back().at - (k > 0 && s[k - 1] == 0 ? 1 : 0);
            u.push_back(UnitAt{s[k + 3] & 0x1F, k + 3, 0});
            k += 2;
        }
    if (!u.empty()) u.back().size = s.size() - u.back().at;
    return u;
}

// Slices a picture is coded in: a slice whose first macroblock is 0
// (the first bit of its header set) begins a picture.
std::vector<int> slices_per_picture(const Bytes& s) {
    std::vector<int> n;
    for (const UnitAt& u : units_of(s))
        if (u.type == 1 || u.type == 5) {
            if (s[u.at + 1] & 0x80) n.push_back(0);
            if (!n.empty()) n.back()++;
        }
    return n;
}

// The slice-coding group (by macroblocks, by bytes, by rows of
// macroblocks) and the deblocking group as the stream carries them.
TEST_F(H264EncBoard, SliceModesAndDeblockingAsTable) {
    struct Case {
        const char* what;
        uint8_t mode;
        uint16_t count;
        uint8_t rows, control;
        int8_t alpha, beta;
        int slices;           // per picture, 0: not fixed
        size_t maxSlice;      // bytes of a slice unit, 0: not checked
        const char* field;    // a slice-header field with this value in every slice, when given
        int value;
    } cases[] = {
        {"40 macroblocks a slice", 1, 40, 0, 0, 0, 0, 8, 0, nullptr, 0},
        {"2 rows a slice", 3, 0, 2, 0, 0, 0, 8, 0, nullptr, 0},
        {"at most 400 bytes a slice", 2, 400, 0, 0, 0, 0, 0, 400, nullptr, 0},
        {"loop filter off", 0, 0, 0, 1, 0, 0, 1, 0, "disable_deblocking_filter_idc", 1},
        {"filter offsets 4 and -2: alpha", 0, 0, 0, 0, 4, -2, 1, 0, "slice_alpha_c0_offset_div2", 2},
        {"filter offsets 4 and -2: beta", 0, 0, 0, 0, 4, -2, 1, 0, "slice_beta_offset_div2", -1},
    };
    auto params = [](const Case& c) {
        IH264ENC_Params p = ext_params(kW, kH);
        byte(p, H264ENC_C_SLICE_PRESET) = 1;
        byte(p, H264ENC_C_SLICE_MODE) = c.mode;
        std::memcpy(reinterpret_cast<uint8_t*>(&p) + H264ENC_C_SLICE_COUNT, &c.count, 2);
        byte(p, H264ENC_C_SLICE_ROWS) = c.rows ? uint8_t(c.rows - 1) : 0;
        byte(p, H264ENC_C_SLICE_ROWS + 1) = c.rows;
        byte(p, H264ENC_C_SLICE_ROWS + 2) = uint8_t(c.rows + 1);
        byte(p, H264ENC_C_DEBLOCK_PRESET) = 1;
        byte(p, H264ENC_C_DEBLOCK_CONTROL) = c.control;
        byte(p, H264ENC_C_DEBLOCK_OFFSETS) = uint8_t(c.alpha);
        byte(p, H264ENC_C_DEBLOCK_OFFSETS + 1) = uint8_t(c.beta);
        return p;
    };
    constexpr size_t kCases = sizeof cases / sizeof cases[0];
    Bytes streams[kCases];
    uint32_t errs[kCases] = {};
    on_board([&](Engine_Handle e) {
        for (size_t k = 0; k < kCases; k++) {
            Enc enc(e, params(cases[k]));
            if (!enc.h) continue;
            IH264ENC_Status st{};
            st.base.size = 756;
            enc.control(MFI_GETSTATUS, &st);
            errs[k] = uint32_t(st.base.extendedError);
            enc.setup();
            enc.all(4);
            streams[k] = enc.stream;
        }
    });
    for (size_t k = 0; k < kCases; k++) {
        const Case& c = cases[k];
        const Bytes& s = streams[k];
        EXPECT_EQ(errs[k], 0u) << c.what;
        EXPECT_EQ(probe(s, "slices").frames, 4) << c.what;
        std::vector<int> n = slices_per_picture(s);
        ASSERT_EQ(n.size(), 4u) << c.what;
        if (c.slices) { EXPECT_EQ(n, std::vector<int>(4, c.slices)) << c.what; }
        if (c.maxSlice) {
            EXPECT_GT(*std::max_element(n.begin(), n.end()), 1) << c.what;
            for (const UnitAt& u : units_of(s))
                if (u.type == 1 || u.type == 5) { EXPECT_LE(u.size, c.maxSlice) << c.what; }
        }
        if (c.field) {
            std::string path = tmp("slices.h264");
            write_file(path, s);
            std::string t = run("ffmpeg -v debug -f h264 -i " + path + " -c:v copy -bsf:v trace_headers -f null - 2>&1");
            unlink(path.c_str());
            std::vector<int> values;
            for (size_t at = t.find(c.field); at != std::string::npos; at = t.find(c.field, at + 1)) {
                size_t eq = t.find("= ", at), nl = t.find('\n', at);
                if (eq != std::string::npos && eq < nl) values.push_back(std::atoi(t.c_str() + eq + 2));
            }
            EXPECT_EQ(values, std::vector<int>(4, c.value)) << c.what;
        }
    }
}

// The bytes the macroblock-information output needs, worked out from its
// layout: the 52-byte header, a vector count and a quantiser (16 bits each)
// per macroblock with the second section padded to whole 64-macroblock
// rows, then the motion data (8 bytes per macroblock and 2048 more).
uint32_t mb_info_bytes(int w, int h) {
    uint32_t mbs = uint32_t((w + 15) / 16) * uint32_t((h + 15) / 16);
    return 52 + 2 * mbs + 2 * ((mbs + 63) / 64 * 64) + 8 * mbs + 2048;
}

// Macroblock information (creation byte 248): the buffer query asks for a
// second output of the size its layout needs (mb_info_bytes); after each
// picture it holds the header (no sections for I pictures, two for P), a
// vector count and a quantiser per macroblock, and for P pictures the
// motion data: on a pan of 2 pixels, 8 quarter pixels across for most
// macroblocks.
TEST_F(H264EncBoard, MacroblockInformationOfAPan) {
    constexpr uint32_t kMbs = 300, kThird = 52 + 2 * kMbs + 2 * 320;
    IH264ENC_Params p = ext_params(kW, kH);
    byte(p, H264ENC_C_MBINFO) = 1;
    std::vector<Bytes> info;
    std::vector<Call> calls;
    int32_t count = 0, size = 0;
    on_board([&](Engine_Handle e) {
        Enc enc(e, p);
        if (!enc.h) return;
        enc.src = &pan();
        if (enc.control(MFI_SETPARAMS) != MFI_EOK) return;
        IH264ENC_Status st{};
        st.base.size = 756;
        enc.control(MFI_GETBUFINFO, &st);
        count = st.base.minOutBufCount;
        size = st.base.minOutBufSize[1].bytes;
        if (count != 2 || size <= 0) return;
        enc.mbInfoSize = size;
        enc.mbInfo = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(size), 1, 128, 0, nullptr));
        for (int k = 0; k < 5 && enc.mbInfo; k++) {
            std::memset(enc.mbInfo, 0xEE, size_t(size));
            enc.encode(k);
            info.emplace_back(enc.mbInfo, enc.mbInfo + size);
        }
        calls = enc.calls;
    });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, int32_t(kThird + 8 * kMbs + 2048));
    EXPECT_EQ(size, int32_t(mb_info_bytes(kW, kH)));
    ASSERT_EQ(info.size(), 5u);
    for (size_t k = 0; k < info.size(); k++) {
        SCOPED_TRACE("picture " + std::to_string(k));
        EXPECT_EQ(calls[k].rc, MFI_EOK);
        EXPECT_EQ(calls[k].err, 0u);
        const Bytes& m = info[k];
        auto word = [&](size_t at) { uint32_t v; std::memcpy(&v, m.data() + at, 4); return v; };
        auto half = [&](size_t at) { int16_t v; std::memcpy(&v, m.data() + at, 2); return v; };
        bool intra = k == 0;
        EXPECT_EQ(word(0), intra ? 0u : 2u);
        const uint32_t sections[4][2] = {{52, 2}, {52 + 2 * kMbs, 2}, {kThird, 8}, {kThird + 4096, 8}};
        for (int j = 0; j < 4; j++) {
            EXPECT_EQ(word(4 + 8 * j), sections[j][0]) << "section " << j;
            EXPECT_EQ(word(8 + 8 * j), sections[j][1] | (kMbs << 16)) << "section " << j;
        }
        int vectors = 0, panned = 0, qps = 0, quantised = 0;
        for (uint32_t mb = 0; mb < kMbs; mb++) {
            if (half(52 + 2 * mb) > 0) vectors++;
            int16_t q = half(52 + 2 * kMbs + 2 * mb);
            if (q >= 0 && q <= 51) qps++;
            if (q > 0) quantised++;
            if (!intra && half(kThird + 8 * mb) == 8 && half(kThird + 8 * mb + 2) == 0) panned++;
        }
        EXPECT_EQ(qps, int(kMbs));
        EXPECT_GT(quantised, 0);
        if (intra) {
            EXPECT_EQ(vectors, 0);
            EXPECT_EQ(m[kThird], 0xEE);   // no motion data behind an I picture's header
        } else {
            EXPECT_GT(vectors, int(kMbs) / 2);
            EXPECT_GT(panned, int(kMbs) / 2);
        }
    }
}

// The buffer query's macroblock-information size from QCIF to 1920 x 1088:
// room for every section and all of the motion data a P picture copies.
TEST_F(H264EncBoard, MacroblockInformationSizeByPictureSize) {
    struct Row {
        int w, h;
        uint32_t bytes;
    };
    // Bytes worked out by hand from the layout for each size's macroblock
    // count (99, 396, 1200, 1620, 3600, 8160, 8160).
    const Row kRows[] = {{176, 144, 3346},   {352, 288, 6956},    {640, 480, 16532},   {720, 576, 21628},
                         {1280, 720, 45396}, {1920, 1080, 100084}, {1920, 1088, 100084}};
    struct Got {
        int32_t rc = -1, count = 0, size = -1;
    };
    std::vector<Got> got(std::size(kRows));
    on_board([&](Engine_Handle e) {
        for (size_t k = 0; k < std::size(kRows); ++k) {
            const Row& r = kRows[k];
            IH264ENC_Params p = ext_params(r.w, r.h);
            byte(p, H264ENC_C_MBINFO) = 1;
            Enc enc(e, p);
            if (!enc.h) continue;
            enc.dyn.base.frameHeight = r.h;
            enc.dyn.base.frameWidth = r.w;
            enc.dyn.base.captureStride = r.w;
            if (enc.control(MFI_SETPARAMS) != MFI_EOK) continue;
            IH264ENC_Status st{};
            st.base.size = 756;
            got[k].rc = enc.control(MFI_GETBUFINFO, &st);
            got[k].count = st.base.minOutBufCount;
            got[k].size = st.base.minOutBufSize[1].bytes;
        }
    });
    for (size_t k = 0; k < std::size(kRows); ++k) {
        const Row& r = kRows[k];
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        EXPECT_EQ(got[k].rc, MFI_EOK);
        EXPECT_EQ(got[k].count, 2);
        EXPECT_EQ(got[k].size, int32_t(mb_info_bytes(r.w, r.h)));
        EXPECT_EQ(got[k].size, int32_t(r.bytes));
    }
}

// A macroblock-information buffer shorter than the query's size: the call
// fails with the insufficient-data bit and nothing is written into the
// buffer or past its end.
TEST_F(H264EncBoard, ShortMacroblockInformationBufferRefused) {
    IH264ENC_Params p = ext_params(kW, kH);
    byte(p, H264ENC_C_MBINFO) = 1;
    const int32_t need = int32_t(mb_info_bytes(kW, kH));
    std::vector<Call> calls;
    Bytes after;
    on_board([&](Engine_Handle e) {
        Enc enc(e, p);
        if (!enc.h) return;
        enc.src = &pan();
        if (enc.setup() != MFI_EOK) return;
        enc.mbInfoSize = need - 8;
        enc.mbInfo = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(need + 64), 1, 128, 0, nullptr));
        if (!enc.mbInfo) return;
        std::memset(enc.mbInfo, 0xEE, size_t(need + 64));
        enc.encode(0);
        enc.encode(1);
        after.assign(enc.mbInfo, enc.mbInfo + need + 64);
        calls = enc.calls;
    });
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.rc, MFI_EFAIL);
        EXPECT_NE(c.err & MFI_EXTERR_INSUFFICIENTDATA, 0u);
    }
    ASSERT_EQ(after.size(), size_t(need + 64));
    for (size_t k = 0; k < after.size(); k++) ASSERT_EQ(after[k], 0xEE) << "byte " << k;
}

TEST_F(H264EncBoard, SingleByteEndUnits) {
    // Units without start codes: the end units are single bytes.
    IH264ENC_Params p = ext_params(kW, kH);
    byte(p, H264ENC_C_SLICE_PRESET) = 1;
    byte(p, H264ENC_C_NO_START_CODES) = 1;
    Bytes bare;
    on_board([&](Engine_Handle e) {
        Enc enc(e, p);
        if (!enc.h) return;
        enc.setup();
        enc.encode(0);
        enc.control(MFI_FLUSH);
        Call c = enc.encode(-1);
        if (c.rc == MFI_EOK) bare.assign(enc.out, enc.out + c.bytes);
    });
    EXPECT_EQ(bare, (Bytes{0x0A, 0x0B}));
}

TEST_F(H264EncBoard, FillerUnitOfTheRequestedSize) {
    model().set_test_option("h264enc.filler", 300);
    Bytes s;
    on_board([&](Engine_Handle e) {
        Enc enc(e, ext_params(kW, kH));
        if (!enc.h) return;
        enc.setup();
        enc.encode(0);
        enc.encode(1);
        s = enc.stream;
    });
    std::vector<int> t = unit_types(s);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), 12);
    // The last filler unit: 300 bytes with its start code, ending in 0x80.
    ASSERT_GE(s.size(), 300u);
    EXPECT_EQ(0, std::memcmp(s.data() + s.size() - 300, "\0\0\0\x01\x0C", 5));
    EXPECT_EQ(s.back(), 0x80);
    EXPECT_EQ(s[s.size() - 2], 0xFF);
    EXPECT_EQ(probe(s, "filler").frames, 2);
}

// Output data mode 1 with small scattered blocks, and row input: the same bytes.
TEST_F(H264EncBoard, DataSynchronisedOutputAndRowInputGiveTheSameStream) {
    Bytes whole, synced, rowsIn;
    int blocks = 0, rows = 0, puts = 0;
    on_board([&](Engine_Handle e) {
        auto encode = [&](int outMode, int inMode) {
            IH264ENC_Params p = ext_params(kW, kH);
            p.base.outputUnitMode = outMode;
            p.base.inputUnitMode = inMode;
            // Output data mode 1 needs slices: every run codes slices of 100
            // macroblocks, so the three streams are the same.
            byte(p, H264ENC_C_SLICE_PRESET) = 1;
            byte(p, H264ENC_C_SLICE_MODE) = 1;
            uint16_t mbs = 100;
            std::memcpy(reinterpret_cast<uint8_t*>(&p) + H264ENC_C_SLICE_COUNT, &mbs, 2);
            Enc enc(e, p);
            Bytes s;
            if (!enc.h) return s;
            if (outMode == 1) {
                enc.dyn.base.putDataCallback = PutData::fn;
                enc.dyn.base.putDataArg = &enc.put;
                enc.dyn.base.getBufferCallback = GetBuffer::fn;
                enc.dyn.base.getBufferArg = &enc.get;
                enc.dyn.base.outbufSizeCheckOff = 1;
            }
            if (inMode == 2) {
                enc.dyn.base.getDataCallback = GetData::fn;
                enc.dyn.base.getDataArg = &enc.rows;
            }
            enc.setup();
            for (int k = 0; k < 4; k++) enc.encode(k, nullptr, outMode == 1 ? 700 : -1);
            if (outMode == 1) {
                s = enc.put.bytes;
                blocks = enc.get.calls;
                puts = enc.put.calls;
            } else {
                s = enc.stream;
            }
            if (inMode == 2) rows = enc.rows.calls;
            return s;
        };
        whole = encode(3, 3);
        synced = encode(1, 3);
        rowsIn = encode(3, 2);
    });
    ASSERT_FALSE(whole.empty());
    EXPECT_GT(blocks, 4);   // message-16 cycles
    EXPECT_GT(puts, 4);
    EXPECT_EQ(synced, whole);
    EXPECT_GE(rows, 4 * (kH / 16));
    EXPECT_EQ(rowsIn, whole);
    EXPECT_EQ(probe(whole, "whole").frames, 4);
    EXPECT_EQ(slices_per_picture(whole), std::vector<int>(4, 3));
}

// Frame packing (progressive) and stereo video information (interlaced).
TEST_F(H264EncBoard, StereoSupplementalMessages) {
    IH264ENC_Params p = ext_params(kW, kH);
    byte(p, H264ENC_C_PACKING) = 1;
    Bytes s;
    on_board([&](Engine_Handle e) {
        Enc enc(e, p);
        if (!enc.h) return;
        enc.setup();
        enc.encode(0);
        s = enc.stream;
    });
    std::string path = tmp("packing.h264");
    write_file(path, s);
    std::string frames = run("ffprobe -v error -f h264 -show_frames " + path);
    unlink(path.c_str());
    EXPECT_NE(frames.find("side_data_type=Stereo 3D"), std::string::npos) << frames.substr(0, 600);
    // The message as written: id 0, not cancelled, type 3 (side by side),
    // content interpretation 1, flags and grid positions 0, repetition
    // period 1, then the alignment bits (with one emulation-prevention byte).
    const Bytes want = {0x06, 45, 7, 0x81, 0x81, 0x00, 0x00, 0x03, 0x00, 0x01, 0x20, 0x80};
    EXPECT_NE(std::search(s.begin(), s.end(), want.begin(), want.end()), s.end());
}

TEST_F(H264EncBoard, StereoVideoInformationCarriesTheM3sBits) {
    // Interlaced content, both fields in one call (data layout 0): the
    // personality codes the frame; the payload-21 message is the M3's.
    IH264ENC_Params p = ext_params(kW, kH);
    p.base.contentKind = 1;
    byte(p, H264ENC_C_STEREO_INFO) = 2;
    byte(p, H264ENC_C_STEREO_TOP_LEFT) = 0;
    byte(p, H264ENC_C_STEREO_SELF) = 1;
    Bytes s;
    on_board([&](Engine_Handle e) {
        Enc enc(e, p);
        if (!enc.h) return;
        enc.setup();
        VIDENC2_FrameBufDesc in;
        enc.describe(in, enc.picture(0));
        in.dataLayout = 0;
        in.contentType = 1;
        VIDENC2_StreamBufDesc ob{};
        ob.numBufs = 1;
        ob.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(enc.out), 0, 0, {}, 0};
        ob.descs[0].bufSize.bytes = enc.outSize;
        VIDENC2_FrameInArgs ia{12, 1, 0};
        IH264ENC_OutArgs o{};
        o.base.size = 352;
        if (VIDENC2_process(enc.h, &in, &ob, &ia, &o.base) == MFI_EOK)
            s.assign(enc.out, enc.out + o.base.bytesProduced);
    });
    // (1, 1) field views, (1, 0) top field is left view, (1, 1) (1, 1)
    // self-contained, then the alignment bit: 1011 1000.
    const Bytes want = {0x06, 21, 1, 0xB8, 0x80};
    auto it = std::search(s.begin(), s.end(), want.begin(), want.end());
    EXPECT_NE(it, s.end());
    EXPECT_EQ(probe(s, "stereo").frames, 1);
}

// Two encoders in two tasks alternating, and an encoder after a decoder.
TEST_F(H264EncBoard, HandOverBetweenInstancesAndCodecs) {
    Bytes a, bstream;
    uint32_t reloadAfterDecoder = 99;
    on_board([&](Engine_Handle e) {
        Enc x(e, ext_params(kW, kH)), y(e, ext_params(kW, kH));
        if (!x.h || !y.h) return;
        x.setup();
        y.setup();
        // Two tasks of the same priority take turns: x in this one, y in the other.
        Thalos_Semaphore* turnX = Thalos_SemaphoreCreate(0, 0);
        Thalos_Semaphore* turnY = Thalos_SemaphoreCreate(0, 0);
        testing_board::spawn(2, [&] {
            for (int k = 0; k < 6; k++) {
                Thalos_SemaphorePend(turnY, THALOS_WAIT_FOREVER);
                y.encode(29 - k);
                Thalos_SemaphorePost(turnX);
            }
        }, "encoderY");
        for (int k = 0; k < 6; k++) {
            x.encode(k);
            Thalos_SemaphorePost(turnY);
            Thalos_SemaphorePend(turnX, THALOS_WAIT_FOREVER);
        }
        Thalos_SemaphoreDelete(&turnX);
        Thalos_SemaphoreDelete(&turnY);
        a = x.stream;
        bstream = y.stream;
        // A decoder picture in between, then the encoder reloads everything.
        VIDDEC3_Params dp{72, 240, 320, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
        VIDDEC3_Handle d = VIDDEC3_create(e, "mvxhd_h264dec", &dp);
        if (d) {
            VIDDEC3_DynamicParams dd{};
            dd.size = 48;
            dd.newFrameFlag = 1;
            dd.lateAcquireArg = -1;
            VIDDEC3_Status ds{};
            ds.size = sizeof ds;
            VIDDEC3_control(d, MFI_SETPARAMS, &dd, &ds);
            Bytes au(a.begin(), a.begin() + x.calls[0].bytes);   // the first picture
            uint8_t* inb = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(au.size()), 1, 128, 0, nullptr));
            uint8_t* yb = static_cast<uint8_t*>(VKMM_OSAL_Malloc(384 * 336, 1, 128, 0, nullptr));
            uint8_t* cb = static_cast<uint8_t*>(VKMM_OSAL_Malloc(384 * 168, 1, 128, 0, nullptr));
            std::memcpy(inb, au.data(), au.size());
            MFI_BufDescList ib{}, obuf{};
            ib.numBufs = 1;
            ib.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(inb), 0, 0, {}, 1};
            ib.descs[0].bufSize.bytes = int32_t(au.size());
            obuf.numBufs = 2;
            obuf.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(yb), 0, 0, {}, 2};
            obuf.descs[0].bufSize.bytes = 384 * 336;
            obuf.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(cb), 0, 0, {}, 2};
            obuf.descs[1].bufSize.bytes = 384 * 168;
            VIDDEC3_InArgs dia{12, int32_t(au.size()), 1};
            VIDDEC3_OutArgs doa{};
            doa.size = sizeof doa;
            VIDDEC3_process(d, &ib, &obuf, &dia, &doa);
            VIDDEC3_delete(d);
            VKMM_OSAL_Free(inb);
            VKMM_OSAL_Free(yb);
            VKMM_OSAL_Free(cb);
        }
        model().clear_logs();
        x.encode(6);
        H264ENC_Probe pr{};
        H264ENC_probe(VISA_getAlgHandle(x.h), &pr);
        reloadAfterDecoder = pr.lastReload;
    });
    // Each switch moved the other stream's 116 + 1024 bytes.
    EXPECT_EQ(probe(a, "a").frames, 6);
    EXPECT_EQ(probe(bstream, "b").frames, 6);
    EXPECT_GT(psnr(bstream, {29, 28, 27, 26, 25, 24}), 35.0);
    EXPECT_EQ(reloadAfterDecoder, 2u);
    int programs = 0;
    for (const auto& l : model().load_log())
        if (l.has_header && l.codec == sim::mvxhd::kCodecH264Enc && (l.role == 1 || l.role == 2)) programs++;
    EXPECT_EQ(programs, 2);
}

TEST_F(H264EncBoard, HandOverMovesThePerStreamState) {
    on_board([&](Engine_Handle e) {
        Enc x(e, ext_params(kW, kH)), y(e, ext_params(kW, kH));
        if (!x.h || !y.h) return;
        x.setup();
        y.setup();
        x.encode(0);
        model().clear_logs();
        y.encode(0);   // x's state goes out, y's comes in
    });
    int out116 = 0, in116 = 0, save1024 = 0, load1024 = 0;
    for (const auto& t : model().transfer_log()) {
        if (t.size == H264E_STREAM_SIZE && t.type == 1) out116++;
        if (t.size == H264E_STREAM_SIZE && t.type == 2) in116++;
    }
    for (const auto& l : model().load_log()) {
        if (l.size == H264E_ICONT2_STATE && l.type == 4) save1024++;
        if (l.size == H264E_ICONT2_STATE && l.type == 0) load1024++;
    }
    EXPECT_EQ(out116, 1);
    EXPECT_EQ(in116, 1);
    EXPECT_EQ(save1024, 1);
    EXPECT_EQ(load1024, 1);
}

// The accelerator model keeps one libx264 encoder per stream and lets it go
// when the stream ends: after the drain that codes the last held picture,
// or when the instance begins a new stream (MFI_RESET). Two instances keep
// one each; a stream after a reset is whole again.
TEST_F(H264EncBoard, EachStreamsEncoderGoesWhenTheStreamEnds) {
    std::vector<size_t> live;
    Bytes drained, again;
    on_board([&](Engine_Handle e) {
        auto sessions = [&] { live.push_back(sim::mvxhd::h264enc_sessions(model())); };
        {
            Enc x(e, ext_params(kW, kH, 3));   // B pictures: the library holds some back
            if (!x.h) return;
            x.dyn.base.intraPeriod = 30;
            x.setup();
            for (int k = 0; k < 5; k++) x.encode(k);
            sessions();                        // 1
            x.control(MFI_FLUSH);
            for (int k = 0; k < 8; k++)
                if (x.encode(-1).rc != MFI_EOK) break;
            sessions();                        // 0: the drain coded the last one
            drained = x.stream;
        }
        Enc y(e, ext_params(kW, kH)), z(e, ext_params(kW, kH));
        if (!y.h || !z.h) return;
        y.setup();
        z.setup();
        y.encode(0);
        z.encode(0);
        sessions();                            // 2: one a stream
        for (int round = 0; round < 3; round++) {
            y.control(MFI_RESET);
            y.stream.clear();
            for (int k = 0; k < 3; k++) y.encode(k);
            z.encode(round + 1);
            sessions();                        // 2: y's earlier streams are gone
        }
        again = y.stream;
    });
    EXPECT_EQ(live, (std::vector<size_t>{1, 0, 2, 2, 2, 2}));
    EXPECT_EQ(probe(drained, "drained").frames, 5);
    Probe p = probe(again, "again");
    EXPECT_EQ(p.frames, 3);
    ASSERT_FALSE(p.keys.empty());
    EXPECT_EQ(p.keys[0], 0);
    EXPECT_GT(psnr(again, {0, 1, 2}), 35.0);
}

// The model's impossible answers: the errors documented, the accelerator
// released, and the instance encodes again after MFI_RESET.
TEST_F(H264EncBoard, HostilePersonalityAsTable) {
    struct Case {
        const char* what;
        uint32_t hostile;        // h264enc.hostile option
        int emptyAnswers;        // get-buffer answers with nothing
        uint32_t bits;
    } cases[] = {
        {"a unit outside the blocks", 1, 0, MFI_EXTERR_INSUFFICIENTDATA | MFI_EXTERR_FATALERROR},
        {"129 units", 2, 0, H264ENC_ERR_CONTROLLER | MFI_EXTERR_FATALERROR},
        {"an unknown result", 3, 0, H264ENC_ERR_CONTROLLER | MFI_EXTERR_FATALERROR},
        {"a get-buffer answering nothing", 0, 1000, MFI_EXTERR_INSUFFICIENTDATA | MFI_EXTERR_FATALERROR},
    };
    std::vector<std::string> wrong;
    on_board([&](Engine_Handle e) {
        for (const Case& c : cases) {
            model().set_test_option("h264enc.hostile", c.hostile);
            Enc enc(e, ext_params(kW, kH));
            if (!enc.h) return wrong.push_back("create");
            enc.dyn.base.getBufferCallback = GetBuffer::fn;
            enc.dyn.base.getBufferArg = &enc.get;
            enc.dyn.base.outbufSizeCheckOff = 1;
            enc.get.empty = c.emptyAnswers;
            enc.setup();
            Call r = enc.encode(0, nullptr, c.emptyAnswers ? 64 : -1);
            if (r.rc != MFI_EFAIL || (r.err & c.bits) != c.bits)
                wrong.push_back(std::string(c.what) + ": rc " + std::to_string(r.rc) + " err " + std::to_string(r.err));
            if (!accelerator_free()) wrong.push_back(std::string(c.what) + ": accelerator held");
            model().set_test_option("h264enc.hostile", 0);
            enc.get.empty = 0;
            enc.control(MFI_RESET);
            Call again = enc.encode(1);
            if (again.rc != MFI_EOK || again.bytes <= 0) wrong.push_back(std::string(c.what) + ": not again after reset");
        }
    });
    for (auto& w : wrong) ADD_FAILURE() << w;
}

// The per-call debug record with the debug trace on: its header, the
// SysTick stamps (the board's clock counting down) and the event ring.
TEST_F(H264EncBoard, DebugTraceRecord) {
    IH264ENC_Params p = ext_params(kW, kH);
    setW(p, H264ENC_C_DEBUG, 1);
    setW(p, H264ENC_C_TRACE_PICTURES, 2);
    std::vector<uint32_t> w;
    std::string text;
    uint8_t events = 0, reload = 0;
    on_board([&](Engine_Handle e) {
        Enc enc(e, p);
        if (!enc.h) return;
        enc.setup();
        enc.encode(0);
        H264ENC_Probe pr{};
        H264ENC_probe(VISA_getAlgHandle(enc.h), &pr);
        // The record of the first call follows the ring's first record.
        const uint8_t* r = pr.traceBuffer + 1360;
        w.assign(reinterpret_cast<const uint32_t*>(r), reinterpret_cast<const uint32_t*>(r) + 18);
        text.assign(reinterpret_cast<const char*>(r + 8), 6);
        events = r[68];
        reload = r[52];
    });
    ASSERT_EQ(w.size(), 18u);
    EXPECT_EQ(w[0], 1360u);
    EXPECT_EQ(w[1], 0xC0DECDEBu);
    EXPECT_EQ(text, "H264E1");
    EXPECT_EQ(w[7], 176u);
    EXPECT_EQ(w[8], 1u);
    EXPECT_EQ(w[9], 1u);
    EXPECT_EQ(reload, 2);
    // SysTick counts down: start, acquire, before the wait, end.
    // (board time moves only while the M3 waits for the picture)
    EXPECT_NE(w[14], 0u);
    EXPECT_GE(w[14], w[16]);
    EXPECT_GE(w[16], w[17]);
    EXPECT_GT(w[17], w[15]);
    EXPECT_GE(events, 3);   // before and after a wait, the message handled
}

// A standby time-out after a completed picture: the call fails with bits
// 15 and 16, while its outputs (bytes, the freed id) stand.
TEST_F(H264EncBoard, TimeOutAfterThePictureFailsTheCallKeepingItsOutputs) {
    model().set_test_option("h264enc.busy_after", 1500);
    Call c{};
    uint32_t statusWord = 0;
    bool free = false;
    on_board([&](Engine_Handle e) {
        Enc enc(e, ext_params(kW, kH));
        if (!enc.h) return;
        enc.setup();
        c = enc.encode(0);
        free = accelerator_free();
        IH264ENC_Status st{};
        st.base.size = 568;
        enc.control(MFI_GETSTATUS, &st);
        statusWord = uint32_t(st.base.extendedError);
    });
    EXPECT_EQ(c.rc, MFI_EFAIL);
    EXPECT_EQ(c.err & (MFI_EXTERR_FATALERROR | H264ENC_ERR_TIMEOUT), MFI_EXTERR_FATALERROR | H264ENC_ERR_TIMEOUT);
    EXPECT_GT(c.bytes, 0);
    EXPECT_EQ(c.freed, 1);
    EXPECT_EQ(c.kind, H264ENC_FRAME_IDR);
    EXPECT_TRUE(free);
    EXPECT_NE(statusWord & MFI_EXTERR_FATALERROR, 0u);   // bit 16 reported as bit 15
}

} // namespace
