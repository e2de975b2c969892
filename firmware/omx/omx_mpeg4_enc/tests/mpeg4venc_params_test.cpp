// The MPEG-4/H.263 encoder's parameters and configurations: one table of
// (earlier calls, index, record bytes) to (result, fields after the call),
// each run on a fresh component; a refused call must leave the component's
// records and the caller's record as they were, unless the row names what
// the refusal keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "omx_mpeg4venc.h"
#include "resource_manager.h"
#include "viddec_reset.h"
#include "vkmm_osal.h"

extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

namespace {

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

enum Op { SetP, GetP, SetC, GetC };

struct F {
    size_t off;
    uint32_t v;
};

// A record of nSize bytes (nVersion 1.1) for a port, with fields.
std::vector<uint8_t> record(uint32_t nSize, uint32_t nPort, std::initializer_list<F> fields = {}) {
    std::vector<uint8_t> b(std::max<size_t>(nSize, 128), 0);
    memcpy(b.data(), &nSize, 4);
    const uint32_t v = 0x00000101;
    memcpy(b.data() + 4, &v, 4);
    memcpy(b.data() + 8, &nPort, 4);
    for (const F& f : fields) memcpy(b.data() + f.off, &f.v, 4);
    return b;
}

uint32_t at(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}

constexpr OMX_U32 kPreset = 0x7F000009, kVui = 0x7F00000C, k2D = 0x7F000057, kRefresh = 0x7F00005D,
                  kPixel = 0x7F00000E, kQp = 0x7F000010;

struct Enc {
    OMX_HANDLETYPE h = nullptr;
    OMX_COMPONENTTYPE* c() { return static_cast<OMX_COMPONENTTYPE*>(h); }
    OMX_MPEG4VE_PVTTYPE* p() { return static_cast<OMX_MPEG4VE_PVTTYPE*>(c()->pComponentPrivate); }
    MPEG4ENC_CreateParams& s() { return p()->tVedEncStaticParams; }
    MPEG4ENC_DynParams& d() { return p()->tVedEncDynParams; }
    VIDENC2_CreateParams& sg() { return p()->tVedEncStaticParams.videnc2Params; }
    VIDENC2_DynParams& dg() { return p()->tVedEncDynParams.videnc2DynamicParams; }
    OMX_PARAM_PORTDEFINITIONTYPE& def(OMX_U32 n) { return *p()->tBase.pPortdefs[n]; }
    OMX_ERRORTYPE call(Op op, OMX_U32 idx, std::vector<uint8_t>& b) {
        void* r = b.data();
        switch (op) {
        case SetP: return c()->SetParameter(h, OMX_INDEXTYPE(idx), r);
        case GetP: return c()->GetParameter(h, OMX_INDEXTYPE(idx), r);
        case SetC: return c()->SetConfig(h, OMX_INDEXTYPE(idx), r);
        default: return c()->GetConfig(h, OMX_INDEXTYPE(idx), r);
        }
    }
    OMX_ERRORTYPE call(Op op, OMX_U32 idx, std::vector<uint8_t>&& b) { return call(op, idx, b); }
    // A definition of port n as stored, with W x H (and stride S on port 0).
    OMX_ERRORTYPE port(OMX_U32 n, uint32_t W, uint32_t H, int32_t S = 0) {
        OMX_PARAM_PORTDEFINITIONTYPE x = def(n);
        x.nSize = sizeof x;
        x.nVersion.nVersion = 0x101;
        x.format.video.nFrameWidth = W;
        x.format.video.nFrameHeight = H;
        if (n == 0) x.format.video.nStride = S != 0 ? S : OMX_S32(W);
        return c()->SetParameter(h, OMX_IndexParamPortDefinition, &x);
    }
    // Both ports at W x H.
    void size(uint32_t W, uint32_t H) {
        EXPECT_EQ(port(0, W, H), OMX_ErrorNone);
        EXPECT_EQ(port(1, W, H), OMX_ErrorNone);
    }
    OMX_ERRORTYPE coding(OMX_VIDEO_CODINGTYPE eCoding) {
        return call(SetP, OMX_IndexParamVideoPortFormat, record(28, 1, {{16, uint32_t(eCoding)}, {24, 0x1E0000}}));
    }
};

// Everything a parameter or configuration call may change.
struct Snapshot {
    MPEG4ENC_CreateParams s;
    MPEG4ENC_DynParams d;
    OMX_PARAM_PORTDEFINITIONTYPE in, out;
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION t2d;
    OMX_BASE_BufParams planes[2];
    OMX_U32 flags[3];
    explicit Snapshot(Enc& e) {
        memset(this, 0, sizeof *this);
        OMX_MPEG4VE_PVTTYPE* p = e.p();
        s = p->tVedEncStaticParams;
        d = p->tVedEncDynParams;
        in = *p->tBase.pPortdefs[0];
        out = *p->tBase.pPortdefs[1];
        t2d = p->t2DBufferAllocParams;
        memcpy(planes, p->tBase.tDerToBase.pPortProperties[0]->pBufParams, sizeof planes);
        const OMX_U32 f[] = {p->bCreateParamsChanged, p->bDynParamsChanged, p->b2DBufferAllocParamsSet};
        memcpy(flags, f, sizeof f);
    }
    bool operator==(const Snapshot& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

struct Row {
    const char* what;
    std::function<void(Enc&)> before;
    Op op;
    OMX_U32 index;
    std::function<std::vector<uint8_t>()> bytes;
    OMX_ERRORTYPE want;
    std::function<void(Enc&, const std::vector<uint8_t>&)> check;
    bool keeps = false;   // a refusal that keeps some of what it was given (check says what)
};

const auto none = [](Enc&) {};
const auto nothing = [](Enc&, const std::vector<uint8_t>&) {};
auto sized(uint32_t W, uint32_t H) {
    return [W, H](Enc& e) { e.size(W, H); };
}
const auto h263 = [](Enc& e) { EXPECT_EQ(e.coding(OMX_VIDEO_CodingH263), OMX_ErrorNone); };
auto bitrate(uint32_t n) {
    return [n] { return record(20, 1, {{12, OMX_Video_ControlRateVariable}, {16, n}}); };
}
auto input(uint32_t W, uint32_t H, uint32_t S) {
    return [W, H, S] {
        return record(96, 0, {{16, 1}, {20, 1}, {28, 1}, {48, W}, {52, H}, {56, S}, {60, H}, {80, 0x27}});
    };
}
auto error_correction(uint32_t hec, uint32_t resync, uint32_t spacing, uint32_t dp, uint32_t rvlc) {
    return [=] { return record(32, 1, {{12, hec}, {16, resync}, {20, spacing}, {24, dp}, {28, rvlc}}); };
}
auto mpeg4(uint32_t svh, uint32_t level) {
    return [=] { return record(68, 1, {{16, svh}, {24, 9}, {48, OMX_VIDEO_MPEG4ProfileSimple}, {52, level}}); };
}

std::vector<Row> rows() {
    std::vector<Row> t;
    auto add = [&](Row r) { t.push_back(std::move(r)); };

    // ---- defaults, as the parameter and configuration interfaces report them
    add({"the output port format enumerates MPEG-4 at 0", none, GetP, OMX_IndexParamVideoPortFormat,
         [] { return record(28, 1, {{12, 0}}); }, OMX_ErrorNone, [](Enc&, const std::vector<uint8_t>& b) {
             EXPECT_EQ(at(b, 16), uint32_t(OMX_VIDEO_CodingMPEG4));
             EXPECT_EQ(at(b, 24), 0x1E0000u);   // 30 frames per second
         }});
    add({"and H.263 at 1", none, GetP, OMX_IndexParamVideoPortFormat, [] { return record(28, 1, {{12, 1}}); },
         OMX_ErrorNone,
         [](Enc&, const std::vector<uint8_t>& b) { EXPECT_EQ(at(b, 16), uint32_t(OMX_VIDEO_CodingH263)); }});
    add({"and nothing at 2", none, GetP, OMX_IndexParamVideoPortFormat, [] { return record(28, 1, {{12, 2}}); },
         OMX_ErrorNoMore, nothing, true});
    add({"the input port format at 30 frames per second", none, GetP, OMX_IndexParamVideoPortFormat,
         [] { return record(28, 0); }, OMX_ErrorNone,
         [](Enc&, const std::vector<uint8_t>& b) { EXPECT_EQ(at(b, 24), 0x1E0000u); }});
    add({"the default bit rate 128000", none, GetC, OMX_IndexConfigVideoBitrate, [] { return record(16, 1); },
         OMX_ErrorNone, [](Enc&, const std::vector<uint8_t>& b) { EXPECT_EQ(at(b, 12), 128000u); }});
    add({"the vendor encoder preset by its value", none, SetP, kPreset, [] { return record(20, 1, {{12, 2}, {16, 1}}); },
         OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.sg().encodePreset, 3);
             EXPECT_EQ(e.sg().rateCtrlPreset, 2);
         }});
    add({"an encoder preset with rate-control preset 2", none, SetP, kPreset,
         [] { return record(20, 1, {{12, 2}, {16, 2}}); }, OMX_ErrorUnsupportedSetting, nothing});

    // ---- the input geometry
    add({"an input 80 wide", none, SetP, OMX_IndexParamPortDefinition, input(80, 144, 80), OMX_ErrorUnsupportedSetting,
         nothing, true});
    add({"an input 176 x 72", none, SetP, OMX_IndexParamPortDefinition, input(176, 72, 176),
         OMX_ErrorUnsupportedSetting, nothing, true});
    add({"an input 100 wide (not a multiple of 16)", none, SetP, OMX_IndexParamPortDefinition, input(100, 144, 112),
         OMX_ErrorUnsupportedSetting, nothing, true});
    add({"the smallest input, 96 x 80", none, SetP, OMX_IndexParamPortDefinition, input(96, 80, 128), OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.def(1).format.video.nFrameWidth, 96u);
             EXPECT_EQ(e.def(1).nBufferSize, 96u * 80);
             EXPECT_EQ(e.def(0).nBufferSize, 128u * 80 * 3 / 2);
             EXPECT_EQ(e.sg().frameWidthMax, 96);
             EXPECT_EQ(e.dg().captureStride, 96);
             // The plane records follow the stride.
             const OMX_BASE_BufParams* pb = e.p()->tBase.tDerToBase.pPortProperties[0]->pBufParams;
             EXPECT_EQ(pb[0].nWidth, 128u);
             EXPECT_EQ(pb[0].nHeight, 80u);
             EXPECT_EQ(pb[1].nWidth, 64u);
             EXPECT_EQ(pb[1].nHeight, 40u);
         }});
    add({"2-D dimensions serve one input definition", [](Enc& e) {
             EXPECT_EQ(e.call(SetP, k2D, record(28, 0, {{20, 352}, {24, 300}})), OMX_ErrorNone);
             EXPECT_EQ(e.port(0, 320, 240), OMX_ErrorNone);
             EXPECT_EQ(e.p()->t2DBufferAllocParams.nHeight, 300u);
         },
         SetP, OMX_IndexParamPortDefinition, input(352, 288, 352), OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.p()->t2DBufferAllocParams.nWidth, 352u);
             EXPECT_EQ(e.p()->t2DBufferAllocParams.nHeight, 288u);
             EXPECT_EQ(e.def(0).nBufferSize, 352u * 288 * 3 / 2);
         }});
    add({"2-D dimensions smaller than the frame", [](Enc& e) {
             EXPECT_EQ(e.call(SetP, k2D, record(28, 0, {{20, 176}, {24, 144}})), OMX_ErrorNone);
         },
         SetP, OMX_IndexParamPortDefinition, input(352, 288, 352), OMX_ErrorUnsupportedSetting, nothing, true});
    add({"2-D dimensions on the output port", none, SetP, k2D, [] { return record(28, 1); }, OMX_ErrorBadParameter,
         nothing});

    // ---- the bit-rate limit of the frame area
    add({"384000 at 176 x 144", none, SetP, OMX_IndexParamVideoBitrate, bitrate(384000), OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) { EXPECT_EQ(e.dg().bitrateTarget, 384000); }});
    add({"384001 at 176 x 144", none, SetP, OMX_IndexParamVideoBitrate, bitrate(384001), OMX_ErrorUnsupportedSetting,
         nothing});
    add({"384000 at 128 x 96", sized(128, 96), SetP, OMX_IndexParamVideoBitrate, bitrate(384000), OMX_ErrorNone,
         nothing});
    add({"384001 at 128 x 96", sized(128, 96), SetP, OMX_IndexParamVideoBitrate, bitrate(384001),
         OMX_ErrorUnsupportedSetting, nothing});
    add({"any bit rate at 1920 x 1088", sized(1920, 1088), SetP, OMX_IndexParamVideoBitrate, bitrate(100000000),
         OMX_ErrorNone, nothing});
    add({"a constant rate", none, SetP, OMX_IndexParamVideoBitrate,
         [] { return record(20, 1, {{12, OMX_Video_ControlRateConstant}, {16, 64000}}); }, OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.s().rateControl.rcMethod, 2);
             EXPECT_EQ(e.s().rateControl.rcFlagB, 1);
             EXPECT_EQ(e.sg().rateCtrlPreset, 1);
             EXPECT_EQ(e.s().rcFlagC, 0);
             EXPECT_EQ(e.s().rateControl.rcGroupPreset, 1);
         }});
    add({"SetConfig 384000 at 176 x 144", none, SetC, OMX_IndexConfigVideoBitrate,
         [] { return record(16, 1, {{12, 384000}}); }, OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.dg().bitrateTarget, 384000);
             EXPECT_EQ(e.def(1).format.video.nBitrate, 128000u);
             EXPECT_EQ(e.p()->bDynParamsChanged, 1u);
         }});
    add({"SetConfig 384001 at 176 x 144", none, SetC, OMX_IndexConfigVideoBitrate,
         [] { return record(16, 1, {{12, 384001}}); }, OMX_ErrorUnsupportedSetting, nothing});

    // ---- the output coding and its records
    add({"switching the output to H.263", none, SetP, OMX_IndexParamVideoPortFormat,
         [] { return record(28, 1, {{16, OMX_VIDEO_CodingH263}, {24, 0x1E0000}}); }, OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.sg().levelCode, 10);
             EXPECT_EQ(e.s().shortVideoHeader, 1);
             EXPECT_EQ(e.def(1).format.video.eCompressionFormat, OMX_VIDEO_CodingH263);
         }});
    add({"an output coding neither MPEG-4 nor H.263", none, SetP, OMX_IndexParamVideoPortFormat,
         [] { return record(28, 1, {{16, OMX_VIDEO_CodingAVC}, {24, 0x1E0000}}); }, OMX_ErrorUnsupportedSetting,
         [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.def(1).format.video.eCompressionFormat, OMX_VIDEO_CodingAVC);
         },
         true});
    add({"the MPEG-4 record while the output is H.263", h263, SetP, OMX_IndexParamVideoMpeg4,
         mpeg4(0, OMX_VIDEO_MPEG4Level1), OMX_ErrorUnsupportedSetting, nothing});
    add({"the MPEG-4 record with bSVH", none, SetP, OMX_IndexParamVideoMpeg4, mpeg4(1, OMX_VIDEO_MPEG4Level1),
         OMX_ErrorUnsupportedSetting, nothing});
    add({"MPEG-4 level 4", none, SetP, OMX_IndexParamVideoMpeg4, mpeg4(0, OMX_VIDEO_MPEG4Level4),
         OMX_ErrorUnsupportedSetting, nothing});
    add({"MPEG-4 level 4a", none, SetP, OMX_IndexParamVideoMpeg4, mpeg4(0, OMX_VIDEO_MPEG4Level4a), OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.sg().levelCode, 4);
             EXPECT_EQ(e.dg().intraPeriod, 10);
         }});
    add({"the H.263 record with a level outside the table keeps the header flag", h263, SetP,
         OMX_IndexParamVideoH263, [] { return record(48, 1, {{12, 4}, {20, OMX_VIDEO_H263ProfileBaseline}, {24, 3}}); },
         OMX_ErrorUnsupportedSetting, [](Enc& e, const std::vector<uint8_t>&) { EXPECT_EQ(e.s().shortVideoHeader, 1); },
         true});
    add({"the H.263 record", h263, SetP, OMX_IndexParamVideoH263,
         [] { return record(48, 1, {{12, 14}, {20, OMX_VIDEO_H263ProfileBaseline}, {24, 0x08}, {44, 3}}); },
         OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.sg().levelCode, 40);
             EXPECT_EQ(e.dg().intraPeriod, 15);
             EXPECT_EQ(e.d().resilience.gobInterval, 3);
             EXPECT_EQ(e.s().resilience.gobInterval, 3);
         }});

    // ---- error correction
    add({"data partitioning without resynchronisation markers", none, SetP, OMX_IndexParamVideoErrorCorrection,
         error_correction(0, 0, 0, 1, 0), OMX_ErrorUnsupportedSetting, nothing});
    add({"markers with spacing 0", none, SetP, OMX_IndexParamVideoErrorCorrection, error_correction(0, 1, 0, 0, 0),
         OMX_ErrorUnsupportedSetting, nothing});
    for (auto tool : {error_correction(1, 1, 500, 0, 0), error_correction(0, 1, 500, 0, 0),
                      error_correction(0, 1, 500, 1, 1)})
        add({"an error tool with an H.263 output", h263, SetP, OMX_IndexParamVideoErrorCorrection, tool,
             OMX_ErrorUnsupportedSetting, nothing});
    add({"markers, data partitioning and RVLC", none, SetP, OMX_IndexParamVideoErrorCorrection,
         error_correction(1, 1, 500, 1, 1), OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.s().resilience.packetMode, 2);
             EXPECT_EQ(e.d().resilience.resyncSpacing, 500);
             EXPECT_EQ(e.s().resilience.hecEnable, 1);
             EXPECT_EQ(e.s().dataPartitioning, 1);
             EXPECT_EQ(e.s().rvlcEnable, 1);
             EXPECT_EQ(e.s().resilience.resilienceGroupPreset, 1);
         }});

    // ---- intra refresh, VUI
    add({"intra refresh mode 2 every 8", none, SetP, kRefresh, [] { return record(20, 1, {{12, 2}, {16, 8}}); },
         OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.s().refreshKind, 2);
             EXPECT_EQ(e.s().refreshPeriod, 8);
             EXPECT_EQ(e.s().intraGroupPreset, 1);
             auto g = record(20, 1);
             EXPECT_EQ(e.call(GetP, kRefresh, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 2u);
             EXPECT_EQ(at(g, 16), 8u);
         }});
    add({"intra refresh mode 4", none, SetP, kRefresh, [] { return record(20, 1, {{12, 4}, {16, 8}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"no intra refresh reads 0x7FFFFFFF", none, GetP, kRefresh, [] { return record(20, 1); }, OMX_ErrorNone,
         [](Enc&, const std::vector<uint8_t>& b) { EXPECT_EQ(at(b, 12), 0x7FFFFFFFu); }});
    add({"the VUI full-range flag", none, SetP, kVui, [] { return record(24, 1, {{12, 1}, {16, 7}, {20, 0}}); },
         OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) { EXPECT_EQ(e.s().fullRangeFlag, 0); }});

    // ---- configurations
    add({"29.97 frames per second stores 29000", none, SetC, OMX_IndexConfigVideoFramerate,
         [] { return record(16, 1, {{12, 1964113}}); }, OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.dg().outFrameRateMilli, 29000);
             EXPECT_EQ(e.dg().refFrameRateMilli, 29000);
             EXPECT_EQ(e.def(1).format.video.xFramerate, 0x1E0000u);
             auto g = record(16, 1);
             EXPECT_EQ(e.call(GetC, OMX_IndexConfigVideoFramerate, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 1900544u);
         }});
    struct Aspect {
        uint32_t w, h;
        int32_t code;
    };
    for (Aspect a : {Aspect{12, 11, 2}, Aspect{4, 3, 15}, Aspect{40, 33, 5}})
        add({"a pixel aspect ratio", none, SetC, kPixel, [a] { return record(20, 1, {{12, a.h}, {16, a.w}}); },
             OMX_ErrorNone, [a](Enc& e, const std::vector<uint8_t>&) {
                 EXPECT_EQ(e.d().aspectRatioCode, a.code);
                 EXPECT_EQ(e.dg().sarWidth, int32_t(a.w));
                 EXPECT_EQ(e.dg().sarHeight, int32_t(a.h));
             }});
    for (uint32_t on : {1u, 0u})
        add({"a forced intra frame reads back", none, SetC, OMX_IndexConfigVideoIntraVOPRefresh,
             [on] { return record(16, 1, {{12, on}}); }, OMX_ErrorNone, [on](Enc& e, const std::vector<uint8_t>&) {
                 auto g = record(16, 1, {{12, 7}});
                 EXPECT_EQ(e.call(GetC, OMX_IndexConfigVideoIntraVOPRefresh, g), OMX_ErrorNone);
                 EXPECT_EQ(at(g, 12), on);
             }});
    for (Op op : {SetC, GetC})
        add({"the QP settings the H.264 encoder takes", none, op, kQp, [] { return record(48, 1); },
             OMX_ErrorUnsupportedIndex, nothing});
    add({"a configuration on port 0", none, SetC, OMX_IndexConfigVideoBitrate,
         [] { return record(16, 0, {{12, 1000}}); }, OMX_ErrorBadPortIndex, nothing});
    return t;
}

class MPEG4VEncParams : public ::testing::Test {
protected:
    void SetUp() override { viddec_reset_framework(); }
    fwtest::Board board;
};

TEST_F(MPEG4VEncParams, EveryIndexByTable) {
    ASSERT_TRUE(board.run([&] {
        VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX);
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        BaseImage_MvxhdFrameworkInit();
        for (const Row& r : rows()) {
            SCOPED_TRACE(r.what);
            Enc e;
            OMX_CALLBACKTYPE cb = {on_event, on_buffer, on_buffer};
            ASSERT_EQ(OMX_GetHandle(&e.h, const_cast<char*>(OMX_MPEG4VE_COMPONENT_NAME), nullptr, &cb),
                      OMX_ErrorNone);
            r.before(e);
            std::vector<uint8_t> b = r.bytes();
            const std::vector<uint8_t> given = b;
            const Snapshot was(e);
            EXPECT_EQ(e.call(r.op, r.index, b), r.want);
            if (r.want != OMX_ErrorNone && !r.keeps) {
                EXPECT_TRUE(Snapshot(e) == was) << "a refused call changed the component";
                EXPECT_TRUE(b == given) << "a refused call changed the caller's record";
            }
            r.check(e, b);
            ASSERT_EQ(OMX_FreeHandle(e.h), OMX_ErrorNone);
        }
    })) << board.status().reason << "\n"
        << board.console();
}

}  // namespace
