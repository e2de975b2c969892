// The MPEG-4/H.263 encoder's parameters and configurations: one table of
// (earlier calls, index, record bytes) to (result, fields after the call),
// each run on a fresh component; a refused call must leave the component's
// records and the caller's record as they were, unless the row names what
// the refusal keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mpeg4enc.h"
#include "omx_mpeg4venc.h"
#include "resource_manager.h"
#include "viddec_reset.h"
#include "vkmm_osal.h"

// Both entry points are declared by hand with C linkage, so their names link to the C functions.
extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

// The component fills the codec's records word for word.
static_assert(offsetof(MPEG4ENC_CreateParams, sliceCoding) == offsetof(IMPEG4ENC_Params, sliceCoding));
// A member that grows or moves shifts those after it, so these few offsets catch a slip at compile
// time. The table in ComponentRecordsMatchTheCodecLibrary checks the records in more detail.
static_assert(offsetof(MPEG4ENC_CreateParams, intraCoding) == offsetof(IMPEG4ENC_Params, intraCoding));
static_assert(offsetof(MPEG4ENC_CreateParams, mbDataFlag) == offsetof(IMPEG4ENC_Params, mbDataFlag));
static_assert(offsetof(MPEG4ENC_CreateParams, shortVideoHeader) == offsetof(IMPEG4ENC_Params, useShortHeader));
// RecordsPassTheCodecsChecks copies the component's dynamic record straight into the library's
// type, which is right only while these layouts agree.
static_assert(offsetof(MPEG4ENC_DynParams, intraCoding) == offsetof(IMPEG4ENC_DynamicParams, intraCoding));
static_assert(offsetof(MPEG4ENC_DynParams, aspectRatioCode) == offsetof(IMPEG4ENC_DynamicParams, aspectRatioCode));
static_assert(offsetof(MPEG4ENC_Status, sliceCoding) == offsetof(IMPEG4ENC_Status, sliceCoding));
static_assert(offsetof(MPEG4ENC_Status, intraCoding) == offsetof(IMPEG4ENC_Status, intraCoding));

namespace {

// The callbacks only accept what they are told: the tests make parameter and configuration calls
// and queue no buffers, so nothing depends on an event.
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

// SetP and GetP go to the parameter entries, SetC and GetC to the configuration entries.
// MissingPortsAreRefusedFirst derives the reading operation from the writing one of each pair.
enum Op { SetP, GetP, SetC, GetC };

// One 32-bit value and its byte offset from the start of the record. Offsets 0, 4 and 8 are the
// size, version and port, so a record's own fields start at 12.
struct F {
    size_t off;
    uint32_t v;
};

// A record of nSize bytes (nVersion 1.1) for a port, with fields.
std::vector<uint8_t> record(uint32_t nSize, uint32_t nPort, std::initializer_list<F> fields = {}) {
    // The buffer has at least 128 bytes although nSize announces the exact record: a 20-byte
    // record lies in 128 zeroed bytes. A field's offset must leave four bytes before the end of
    // the buffer, as nothing checks it.
    std::vector<uint8_t> b(std::max<size_t>(nSize, 128), 0);
    memcpy(b.data(), &nSize, 4);
    const uint32_t v = 0x00000101;
    memcpy(b.data() + 4, &v, 4);
    memcpy(b.data() + 8, &nPort, 4);
    for (const F& f : fields) memcpy(b.data() + f.off, &f.v, 4);
    return b;
}

// Reads one 32-bit word in the machine's byte order, the counterpart of the writes in record().
uint32_t at(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}

// Vendor indexes, used by value. The component answers all of these but kQp, which the table
// expects to be refused as an unsupported index.
constexpr OMX_U32 kPreset = 0x7F000009, kVui = 0x7F00000C, k2D = 0x7F000057, kRefresh = 0x7F00005D,
                  kPixel = 0x7F00000E, kQp = 0x7F000010;

// A component handle with short ways into its private context. The accessors return references to
// the live records, so a check sees what the last call left there. They need h to hold a component
// that has not been freed.
struct Enc {
    OMX_HANDLETYPE h = nullptr;
    OMX_COMPONENTTYPE* c() { return static_cast<OMX_COMPONENTTYPE*>(h); }
    OMX_MPEG4VE_PVTTYPE* p() { return static_cast<OMX_MPEG4VE_PVTTYPE*>(c()->pComponentPrivate); }
    MPEG4ENC_CreateParams& s() { return p()->tVedEncStaticParams; }
    MPEG4ENC_DynParams& d() { return p()->tVedEncDynParams; }
    VIDENC2_CreateParams& sg() { return p()->tVedEncStaticParams.videnc2Params; }
    VIDENC2_DynParams& dg() { return p()->tVedEncDynParams.videnc2DynamicParams; }
    OMX_PARAM_PORTDEFINITIONTYPE& def(OMX_U32 n) { return *p()->tBase.pPortdefs[n]; }
    // Goes through the handle's own entries, as a client would. The same bytes serve as input and
    // output, so after a Get the caller finds the answer in b.
    OMX_ERRORTYPE call(Op op, OMX_U32 idx, std::vector<uint8_t>& b) {
        void* r = b.data();
        switch (op) {
        case SetP: return c()->SetParameter(h, OMX_INDEXTYPE(idx), r);
        case GetP: return c()->GetParameter(h, OMX_INDEXTYPE(idx), r);
        case SetC: return c()->SetConfig(h, OMX_INDEXTYPE(idx), r);
        default: return c()->GetConfig(h, OMX_INDEXTYPE(idx), r);
        }
    }
    // The named parameter is an lvalue inside the function, so this reaches the overload above and
    // does not call itself. It serves records whose contents after the call do not matter.
    OMX_ERRORTYPE call(Op op, OMX_U32 idx, std::vector<uint8_t>&& b) { return call(op, idx, b); }
    // A definition of port n as stored, with W x H (and stride S on port 0).
    OMX_ERRORTYPE port(OMX_U32 n, uint32_t W, uint32_t H, int32_t S = 0) {
        // Starts from a copy of the stored definition, so the call changes nothing but the
        // geometry.
        OMX_PARAM_PORTDEFINITIONTYPE x = def(n);
        // The header is written afresh with the version record() uses, whatever the stored
        // definition carries.
        x.nSize = sizeof x;
        x.nVersion.nVersion = 0x101;
        x.format.video.nFrameWidth = W;
        x.format.video.nFrameHeight = H;
        // A stride of 0 stands for the width: port(0, 320, 240) sends a stride of 320. Port 1
        // keeps the stride it has.
        if (n == 0) x.format.video.nStride = S != 0 ? S : OMX_S32(W);
        return c()->SetParameter(h, OMX_IndexParamPortDefinition, &x);
    }
    // Both ports at W x H.
    void size(uint32_t W, uint32_t H) {
        // The input goes first, because accepting an input definition also changes the output's
        // size; the output is then defined explicitly. A refusal is reported but does not stop the
        // row.
        EXPECT_EQ(port(0, W, H), OMX_ErrorNone);
        EXPECT_EQ(port(1, W, H), OMX_ErrorNone);
    }
    OMX_ERRORTYPE coding(OMX_VIDEO_CODINGTYPE eCoding) {
        // Offset 16 is the coding and 24 the frame rate in 16.16 fixed point: 0x1E0000 is 30 x
        // 65536, or 30 frames per second.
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
    OMX_MPEG4VE_ErrorTools tools;
    explicit Snapshot(Enc& e) {
        // The whole object is compared as bytes, so padding must hold the same value in two
        // snapshots. Zeroing before the copies sees to that, and it requires the members to be
        // plain data.
        memset(this, 0, sizeof *this);
        OMX_MPEG4VE_PVTTYPE* p = e.p();
        s = p->tVedEncStaticParams;
        d = p->tVedEncDynParams;
        in = *p->tBase.pPortdefs[0];
        out = *p->tBase.pPortdefs[1];
        t2d = p->t2DBufferAllocParams;
        // Copies both plane records of the input port, which an input definition rewrites along
        // with the port's size and stride.
        memcpy(planes, p->tBase.tDerToBase.pPortProperties[0]->pBufParams, sizeof planes);
        // The flags are brought to a common word type first, so they can be copied as one block
        // whatever their own type is.
        const OMX_U32 f[] = {p->bCreateParamsChanged, p->bDynParamsChanged, p->b2DBufferAllocParamsSet};
        memcpy(flags, f, sizeof f);
        tools = p->tErrorTools;
    }
    // Compares every byte, so one changed word anywhere in the captured records makes two
    // snapshots differ.
    bool operator==(const Snapshot& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

// One line of the table. The setup in before runs ahead of the snapshot, so its changes do not
// count against a refused call; bytes then builds the record, and check sees the component and the
// record after the call.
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

// Placeholders for rows that need no earlier calls, or no checks beyond the result and the
// unchanged records.
const auto none = [](Enc&) {};
const auto nothing = [](Enc&, const std::vector<uint8_t>&) {};
// The sizes are captured by value because the closure runs long after rows() has returned. The
// same holds for the other helpers that return closures.
auto sized(uint32_t W, uint32_t H) {
    return [W, H](Enc& e) { e.size(W, H); };
}
const auto h263 = [](Enc& e) { EXPECT_EQ(e.coding(OMX_VIDEO_CodingH263), OMX_ErrorNone); };
// The control rate is at offset 12 and the target at 16. The variable rate is used so that rows
// differ only in the target.
auto bitrate(uint32_t n) {
    return [n] { return record(20, 1, {{12, OMX_Video_ControlRateVariable}, {16, n}}); };
}
// Width, height, stride and slice height are at offsets 48 to 60, and the slice height is set to
// the frame height. The buffer size at offset 24 is left 0; rows that check it expect the
// component's own figure.
auto input(uint32_t W, uint32_t H, uint32_t S) {
    return [W, H, S] {
        return record(96, 0, {{16, 1}, {20, 1}, {28, 1}, {48, W}, {52, H}, {56, S}, {60, H}, {80, 0x27}});
    };
}
// The five words follow one another from offset 12 in the order of the arguments.
auto error_correction(uint32_t hec, uint32_t resync, uint32_t spacing, uint32_t dp, uint32_t rvlc) {
    return [=] { return record(32, 1, {{12, hec}, {16, resync}, {20, spacing}, {24, dp}, {28, rvlc}}); };
}
// Offset 12 asks for 14 P frames after each intra frame, which is an intra period of 15. The level
// word 0x08 at offset 24 is level 40, and offset 44 takes the GOB header interval.
auto h263_record(uint32_t gob) {
    return [gob] {
        return record(48, 1, {{12, 14}, {20, OMX_VIDEO_H263ProfileBaseline}, {24, 0x08}, {44, gob}});
    };
}
// The mode is at offset 12 and the rate at 16. The mode is the client's number, one above the
// codec's method.
auto refresh(uint32_t mode, uint32_t rate) {
    return [=] { return record(20, 1, {{12, mode}, {16, rate}}); };
}
// The slice words of the creation record.
void expect_slices(Enc& e, int32_t preset, int32_t mode, int32_t unit) {
    // Mode 0 means no slices, mode 1 slices of unit bytes and mode 2 slices of unit macroblock
    // rows. The words are read from the creation record.
    EXPECT_EQ(e.s().sliceCoding.sliceGroupPreset, preset);
    EXPECT_EQ(e.s().sliceCoding.sliceMode, mode);
    EXPECT_EQ(e.s().sliceCoding.sliceUnitSize, unit);
}
// Offset 16 is the short-header flag, 24 the number of P frames and 52 the level. With 9 P frames
// the intra period comes to 10.
auto mpeg4(uint32_t svh, uint32_t level) {
    return [=] { return record(68, 1, {{16, svh}, {24, 9}, {48, OMX_VIDEO_MPEG4ProfileSimple}, {52, level}}); };
}

// Builds the table for EveryIndexByTable. Each row gets a component of its own, so rows may be
// added or moved freely, and anything a row depends on must be in its before function.
std::vector<Row> rows() {
    std::vector<Row> t;
    auto add = [&](Row r) { t.push_back(std::move(r)); };

    // ---- defaults, as the parameter and configuration interfaces report them
    add({"the output port format enumerates MPEG-4 at 0", none, GetP, OMX_IndexParamVideoPortFormat,
         [] { return record(28, 1, {{12, 0}}); }, OMX_ErrorNone, [](Enc&, const std::vector<uint8_t>& b) {
             EXPECT_EQ(at(b, 16), uint32_t(OMX_VIDEO_CodingMPEG4));
             EXPECT_EQ(at(b, 24), 0x1E0000u);   // 30 frames per second
         }});
    // Offset 12 is the position in the list of formats, which the client raises by one until the
    // component answers OMX_ErrorNoMore.
    add({"and H.263 at 1", none, GetP, OMX_IndexParamVideoPortFormat, [] { return record(28, 1, {{12, 1}}); },
         OMX_ErrorNone,
         [](Enc&, const std::vector<uint8_t>& b) { EXPECT_EQ(at(b, 16), uint32_t(OMX_VIDEO_CodingH263)); }});
    // The last argument marks the row as keeping, so the comparison of the records after a refusal
    // is left out for it.
    add({"and nothing at 2", none, GetP, OMX_IndexParamVideoPortFormat, [] { return record(28, 1, {{12, 2}}); },
         OMX_ErrorNoMore, nothing, true});
    add({"the input port format at 30 frames per second", none, GetP, OMX_IndexParamVideoPortFormat,
         [] { return record(28, 0); }, OMX_ErrorNone,
         [](Enc&, const std::vector<uint8_t>& b) { EXPECT_EQ(at(b, 24), 0x1E0000u); }});
    add({"the default bit rate 128000", none, GetC, OMX_IndexConfigVideoBitrate, [] { return record(16, 1); },
         OMX_ErrorNone, [](Enc&, const std::vector<uint8_t>& b) { EXPECT_EQ(at(b, 12), 128000u); }});
    // The client's 2 and 1 are expected as 3 and 2 in the codec's words. Those are also the values
    // the creation defaults start with.
    add({"the vendor encoder preset by its value", none, SetP, kPreset, [] { return record(20, 1, {{12, 2}, {16, 1}}); },
         OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.sg().encodePreset, 3);
             EXPECT_EQ(e.sg().rateCtrlPreset, 2);
         }});
    // Rate-control preset 1 is accepted in the row above and 2 is refused, here with the encoder
    // preset unchanged, so the second word alone decides.
    add({"an encoder preset with rate-control preset 2", none, SetP, kPreset,
         [] { return record(20, 1, {{12, 2}, {16, 2}}); }, OMX_ErrorUnsupportedSetting, nothing});

    // ---- the input geometry
    add({"an input 80 wide", none, SetP, OMX_IndexParamPortDefinition, input(80, 144, 80), OMX_ErrorUnsupportedSetting,
         nothing, true});
    // The width is acceptable, so the refusal comes from the height: 72 is under the smallest
    // height taken, 80.
    add({"an input 176 x 72", none, SetP, OMX_IndexParamPortDefinition, input(176, 72, 176),
         OMX_ErrorUnsupportedSetting, nothing, true});
    // 100 is 6 x 16 + 4. The stride of 112 is a multiple of 16 and wider than the frame, so it is
    // the width that is refused.
    add({"an input 100 wide (not a multiple of 16)", none, SetP, OMX_IndexParamPortDefinition, input(100, 144, 112),
         OMX_ErrorUnsupportedSetting, nothing, true});
    add({"the smallest input, 96 x 80", none, SetP, OMX_IndexParamPortDefinition, input(96, 80, 128), OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) {
             // One input definition also sizes the output: its buffer is 96 x 80 = 7680 bytes,
             // while the input's goes by the stride, 128 x 80 x 3 / 2 = 15360 bytes.
             EXPECT_EQ(e.def(1).format.video.nFrameWidth, 96u);
             EXPECT_EQ(e.def(1).nBufferSize, 96u * 80);
             EXPECT_EQ(e.def(0).nBufferSize, 128u * 80 * 3 / 2);
             EXPECT_EQ(e.sg().frameWidthMax, 96);
             // The dynamic record takes the frame width here, not the port's stride of 128.
             EXPECT_EQ(e.dg().captureStride, 96);
             // The plane records follow the stride.
             const OMX_BASE_BufParams* pb = e.p()->tBase.tDerToBase.pPortProperties[0]->pBufParams;
             // The first plane is a full stride wide and a full picture high. The second is half
             // of each, 128 / 2 = 64 and 80 / 2 = 40.
             EXPECT_EQ(pb[0].nWidth, 128u);
             EXPECT_EQ(pb[0].nHeight, 80u);
             EXPECT_EQ(pb[1].nWidth, 64u);
             EXPECT_EQ(pb[1].nHeight, 40u);
         }});
    // Offsets 20 and 24 are the width and height. The first input definition leaves the 352 x 300
    // dimensions in place; the second one replaces them with its own 352 x 288, and the buffer
    // comes to 352 x 288 x 3 / 2 = 152064 bytes.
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
    // The dimensions are accepted when they are set, as no frame is compared with them yet. The
    // refusal comes with the input definition that does not fit into them.
    add({"2-D dimensions smaller than the frame", [](Enc& e) {
             EXPECT_EQ(e.call(SetP, k2D, record(28, 0, {{20, 176}, {24, 144}})), OMX_ErrorNone);
         },
         SetP, OMX_IndexParamPortDefinition, input(352, 288, 352), OMX_ErrorUnsupportedSetting, nothing, true});
    // Port 1 exists, so this is a bad parameter; a port the component does not have gives
    // OMX_ErrorBadPortIndex instead.
    add({"2-D dimensions on the output port", none, SetP, k2D, [] { return record(28, 1); }, OMX_ErrorBadParameter,
         nothing});

    // ---- the bit-rate limit of the frame area
    add({"384000 at 176 x 144", none, SetP, OMX_IndexParamVideoBitrate, bitrate(384000), OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) { EXPECT_EQ(e.dg().bitrateTarget, 384000); }});
    // One bit per second above the accepted rate, so this row and the one before pin the limit
    // exactly.
    add({"384001 at 176 x 144", none, SetP, OMX_IndexParamVideoBitrate, bitrate(384001), OMX_ErrorUnsupportedSetting,
         nothing});
    add({"384000 at 128 x 96", sized(128, 96), SetP, OMX_IndexParamVideoBitrate, bitrate(384000), OMX_ErrorNone,
         nothing});
    // 128 x 96 is about half the area of 176 x 144, yet the limit is the same 384000.
    add({"384001 at 128 x 96", sized(128, 96), SetP, OMX_IndexParamVideoBitrate, bitrate(384001),
         OMX_ErrorUnsupportedSetting, nothing});
    // At this size a rate of 100000000 is accepted, far above the limit of the small pictures.
    add({"any bit rate at 1920 x 1088", sized(1920, 1088), SetP, OMX_IndexParamVideoBitrate, bitrate(100000000),
         OMX_ErrorNone, nothing});
    add({"a constant rate", none, SetP, OMX_IndexParamVideoBitrate,
         [] { return record(20, 1, {{12, OMX_Video_ControlRateConstant}, {16, 64000}}); }, OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) {
             // Each of these five words differs from its creation default, so the choice of
             // control rate has to reach them all: the method goes from 1 to 2 and rcFlagC from 1
             // to 0, for example.
             EXPECT_EQ(e.s().rateControl.rcMethod, 2);
             EXPECT_EQ(e.s().rateControl.rcFlagB, 1);
             EXPECT_EQ(e.sg().rateCtrlPreset, 1);
             EXPECT_EQ(e.s().rcFlagC, 0);
             EXPECT_EQ(e.s().rateControl.rcGroupPreset, 1);
         }});
    add({"SetConfig 384000 at 176 x 144", none, SetC, OMX_IndexConfigVideoBitrate,
         [] { return record(16, 1, {{12, 384000}}); }, OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             // A configuration call changes the dynamic record and raises the flag that marks it
             // as changed. The output port's definition keeps the 128000 it was created with.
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
             // The level moves from the MPEG-4 default of 5 to H.263's 10, and the short-header
             // flag goes up with it, so one format call makes the creation record consistent.
             EXPECT_EQ(e.sg().levelCode, 10);
             EXPECT_EQ(e.s().shortVideoHeader, 1);
             EXPECT_EQ(e.def(1).format.video.eCompressionFormat, OMX_VIDEO_CodingH263);
         }});
    // The call is refused, yet the port keeps the coding it was given. That is why the row is
    // marked as keeping and the stored coding is checked here.
    add({"an output coding neither MPEG-4 nor H.263", none, SetP, OMX_IndexParamVideoPortFormat,
         [] { return record(28, 1, {{16, OMX_VIDEO_CodingAVC}, {24, 0x1E0000}}); }, OMX_ErrorUnsupportedSetting,
         [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.def(1).format.video.eCompressionFormat, OMX_VIDEO_CodingAVC);
         },
         true});
    // The output coding decides which codec record is accepted; the contents here are those of a
    // valid MPEG-4 record.
    add({"the MPEG-4 record while the output is H.263", h263, SetP, OMX_IndexParamVideoMpeg4,
         mpeg4(0, OMX_VIDEO_MPEG4Level1), OMX_ErrorUnsupportedSetting, nothing});
    // The short header follows from the output coding, so asking for it in the MPEG-4 record is
    // refused even while the output is MPEG-4.
    add({"the MPEG-4 record with bSVH", none, SetP, OMX_IndexParamVideoMpeg4, mpeg4(1, OMX_VIDEO_MPEG4Level1),
         OMX_ErrorUnsupportedSetting, nothing});
    add({"MPEG-4 level 4", none, SetP, OMX_IndexParamVideoMpeg4, mpeg4(0, OMX_VIDEO_MPEG4Level4),
         OMX_ErrorUnsupportedSetting, nothing});
    // Level 4 is refused in the row above while level 4a is taken and becomes the codec's level 4.
    add({"MPEG-4 level 4a", none, SetP, OMX_IndexParamVideoMpeg4, mpeg4(0, OMX_VIDEO_MPEG4Level4a), OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.sg().levelCode, 4);
             // Nine P frames and the intra frame before them make a period of 10.
             EXPECT_EQ(e.dg().intraPeriod, 10);
         }});
    // Levels are single bits, so 3 names no level. The flag checked is the one the switch to H.263
    // raised, and it must survive the refusal.
    add({"the H.263 record with a level outside the table keeps the header flag", h263, SetP,
         OMX_IndexParamVideoH263, [] { return record(48, 1, {{12, 4}, {20, OMX_VIDEO_H263ProfileBaseline}, {24, 3}}); },
         OMX_ErrorUnsupportedSetting, [](Enc& e, const std::vector<uint8_t>&) { EXPECT_EQ(e.s().shortVideoHeader, 1); },
         true});
    // The GOB header interval becomes slices of that many macroblock rows,
    // at most the picture's 9.
    struct Gob {
        uint32_t nInterval;
        int32_t nRows;
    };
    // A picture of 144 lines has 144 / 16 = 9 macroblock rows, so an interval of 20 is cut to 9
    // while 3 stays 3.
    for (Gob g : {Gob{3, 3}, Gob{20, 9}})
        add({"the H.263 record", h263, SetP, OMX_IndexParamVideoH263, h263_record(g.nInterval), OMX_ErrorNone,
             [g](Enc& e, const std::vector<uint8_t>&) {
                 EXPECT_EQ(e.sg().levelCode, 40);
                 // 14 P frames plus one intra frame.
                 EXPECT_EQ(e.dg().intraPeriod, 15);
                 expect_slices(e, 1, 2, g.nRows);
                 auto b = record(48, 1);
                 EXPECT_EQ(e.call(GetP, OMX_IndexParamVideoH263, b), OMX_ErrorNone);
                 // The client reads back the interval it asked for, 20 and not the 9 rows the
                 // codec was given.
                 EXPECT_EQ(at(b, 44), g.nInterval);
             }});
    add({"a GOB interval 0 makes no slices", h263, SetP, OMX_IndexParamVideoH263, h263_record(0), OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) { expect_slices(e, 0, 0, 0); }});

    // ---- error correction
    add({"data partitioning without resynchronisation markers", none, SetP, OMX_IndexParamVideoErrorCorrection,
         error_correction(0, 0, 0, 1, 0), OMX_ErrorUnsupportedSetting, nothing});
    add({"markers with spacing 0", none, SetP, OMX_IndexParamVideoErrorCorrection, error_correction(0, 1, 0, 0, 0),
         OMX_ErrorUnsupportedSetting, nothing});
    // The middle entry is plain markers, which an MPEG-4 output accepts with the same numbers, so
    // there the coding is the reason for the refusal.
    for (auto tool : {error_correction(1, 1, 500, 0, 0), error_correction(0, 1, 500, 0, 0),
                      error_correction(0, 1, 500, 1, 1)})
        add({"an error tool with an H.263 output", h263, SetP, OMX_IndexParamVideoErrorCorrection, tool,
             OMX_ErrorUnsupportedSetting, nothing});
    // Header extension codes, data partitioning and reversible VLC have no
    // codec words and the engine codes none of them: each is refused, alone
    // and with the others, and nothing of the call is kept.
    struct Refused {
        uint32_t hec, dp, rvlc;
    };
    // Markers are on with a spacing of 500 in each case, a setting accepted by itself. Only the
    // added tools can cause the refusal, and the markers sent along must not be kept either.
    for (Refused t : {Refused{1, 0, 0}, Refused{0, 1, 0}, Refused{0, 1, 1}, Refused{1, 1, 0}, Refused{1, 1, 1}})
        add({"an error tool the codec cannot code", none, SetP, OMX_IndexParamVideoErrorCorrection,
             error_correction(t.hec, 1, 500, t.dp, t.rvlc), OMX_ErrorUnsupportedSetting,
             [](Enc& e, const std::vector<uint8_t>&) {
                 expect_slices(e, 0, 0, 0);
                 auto b = record(32, 1);
                 EXPECT_EQ(e.call(GetP, OMX_IndexParamVideoErrorCorrection, b), OMX_ErrorNone);
                 for (size_t off : {12u, 16u, 24u, 28u}) EXPECT_EQ(at(b, off), 0u) << off;
             }});
    // The markers become slices of that many bytes, at most the picture's
    // 176 x 144.
    struct Tools {
        uint32_t hec, spacing, dp, rvlc;
        int32_t nBytes;
    };
    // 176 x 144 is 25344, so a spacing of 30000 is cut to 25344 bytes while 500 and 64 pass
    // unchanged.
    for (Tools t : {Tools{0, 500, 0, 0, 500}, Tools{0, 30000, 0, 0, 176 * 144}, Tools{0, 64, 0, 0, 64}})
        add({"resynchronisation markers", none, SetP, OMX_IndexParamVideoErrorCorrection,
             error_correction(t.hec, 1, t.spacing, t.dp, t.rvlc), OMX_ErrorNone,
             [t](Enc& e, const std::vector<uint8_t>&) {
                 expect_slices(e, 1, 1, t.nBytes);
                 EXPECT_EQ(e.s().mbDataFlag, 0);
                 EXPECT_EQ(e.s().mbDataOption, 0);
                 auto b = record(32, 1);
                 EXPECT_EQ(e.call(GetP, OMX_IndexParamVideoErrorCorrection, b), OMX_ErrorNone);
                 EXPECT_EQ(at(b, 12), t.hec);
                 EXPECT_EQ(at(b, 16), 1u);
                 // The spacing comes back as given, 30000 in the cut case, because the client's
                 // settings are kept apart from the slice words.
                 EXPECT_EQ(at(b, 20), t.spacing);
                 EXPECT_EQ(at(b, 24), t.dp);
                 EXPECT_EQ(at(b, 28), t.rvlc);
             }});
    // Turning the markers off must put all three slice words back to 0, not just the mode.
    add({"markers off again", [](Enc& e) {
             EXPECT_EQ(e.call(SetP, OMX_IndexParamVideoErrorCorrection, error_correction(0, 1, 500, 0, 0)()),
                       OMX_ErrorNone);
         },
         SetP, OMX_IndexParamVideoErrorCorrection, error_correction(0, 0, 0, 0, 0), OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) { expect_slices(e, 0, 0, 0); }});
    // A spacing of 20000 fits the default picture's 25344 but not 128 x 96 = 12288. The input
    // definition therefore has to work out the slice size again, or slices would be longer than
    // the new picture.
    add({"a smaller input after markers shortens the slices", [](Enc& e) {
             EXPECT_EQ(e.call(SetP, OMX_IndexParamVideoErrorCorrection, error_correction(0, 1, 20000, 0, 0)()),
                       OMX_ErrorNone);
         },
         SetP, OMX_IndexParamPortDefinition, input(128, 96, 128), OMX_ErrorNone,
         [](Enc& e, const std::vector<uint8_t>&) { expect_slices(e, 1, 1, 128 * 96); }});

    // ---- intra refresh, VUI
    // Modes 1 to 3 are the codec's refresh methods 0 to 2.
    for (uint32_t mode : {1u, 2u, 3u})
        add({"intra refresh every 8", none, SetP, kRefresh, refresh(mode, 8), OMX_ErrorNone,
             [mode](Enc& e, const std::vector<uint8_t>&) {
                 // The group's preset goes from 0 to 1, which makes the codec use the refresh
                 // words given with it; mode 3 at rate 8 becomes method 2, rate 8.
                 EXPECT_EQ(e.s().intraCoding.intraGroupPreset, 1);
                 EXPECT_EQ(e.s().intraCoding.refreshMethod, int32_t(mode) - 1);
                 EXPECT_EQ(e.s().intraCoding.refreshRate, 8);
                 auto g = record(20, 1);
                 EXPECT_EQ(e.call(GetP, kRefresh, g), OMX_ErrorNone);
                 EXPECT_EQ(at(g, 12), mode);
                 EXPECT_EQ(at(g, 16), 8u);
             }});
    // Mode 0x7FFFFFFF switches the refresh off. The rate of 8 sent with it is ignored and 0 is
    // stored, while the group's preset stays at 1.
    add({"intra refresh off", [](Enc& e) { EXPECT_EQ(e.call(SetP, kRefresh, refresh(3, 8)()), OMX_ErrorNone); },
         SetP, kRefresh, refresh(0x7FFFFFFF, 8), OMX_ErrorNone, [](Enc& e, const std::vector<uint8_t>&) {
             EXPECT_EQ(e.s().intraCoding.intraGroupPreset, 1);
             EXPECT_EQ(e.s().intraCoding.refreshMethod, 0);
             EXPECT_EQ(e.s().intraCoding.refreshRate, 0);
             auto g = record(20, 1);
             EXPECT_EQ(e.call(GetP, kRefresh, g), OMX_ErrorNone);
             // Off reads back as 0x7FFFFFFF although the stored method is 0, which is also the
             // method of mode 1. The rate of 0 is what tells the two apart.
             EXPECT_EQ(at(g, 12), 0x7FFFFFFFu);
         }});
    // Modes 1 to 3 are the ones with a codec method, so 4 is the first number past them.
    add({"intra refresh mode 4", none, SetP, kRefresh, refresh(4, 8), OMX_ErrorUnsupportedSetting, nothing});
    // 0x80000000 is one more than a signed 32-bit word can hold and would turn negative in the
    // codec's record.
    add({"an intra refresh rate beyond the codec's signed word", none, SetP, kRefresh, refresh(1, 0x80000000u),
         OMX_ErrorUnsupportedSetting, nothing});
    // The codec has no method 1 for H.263, whichever is set first.
    add({"intra refresh mode 2 while the output is H.263", h263, SetP, kRefresh, refresh(2, 8),
         OMX_ErrorUnsupportedSetting, nothing});
    // Here the refresh mode comes first and the coding second, through offset 76 of an otherwise
    // ordinary output definition. The refusal must leave the stored definition as it was.
    add({"an H.263 output definition with intra refresh mode 2",
         [](Enc& e) { EXPECT_EQ(e.call(SetP, kRefresh, refresh(2, 8)()), OMX_ErrorNone); }, SetP,
         OMX_IndexParamPortDefinition,
         [] {
             return record(96, 1, {{16, 1}, {48, 176}, {52, 144}, {64, 128000}, {68, 0x1E0000},
                                   {76, OMX_VIDEO_CodingH263}});
         },
         OMX_ErrorUnsupportedSetting, nothing});
    // The same conflict through the port format, the other way to change the coding, so both ways
    // have to make the check.
    add({"the output to H.263 with intra refresh mode 2",
         [](Enc& e) { EXPECT_EQ(e.call(SetP, kRefresh, refresh(2, 8)()), OMX_ErrorNone); }, SetP,
         OMX_IndexParamVideoPortFormat, [] { return record(28, 1, {{16, OMX_VIDEO_CodingH263}, {24, 0x1E0000}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    // A component on which no refresh was ever set answers the same as one where it was switched
    // off.
    add({"no intra refresh reads 0x7FFFFFFF", none, GetP, kRefresh, [] { return record(20, 1); }, OMX_ErrorNone,
         [](Enc&, const std::vector<uint8_t>& b) { EXPECT_EQ(at(b, 12), 0x7FFFFFFFu); }});
    // The flag is at offset 20, and sending 0 changes the creation default of 1.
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
    // 12:11 and 40:33 have codes of their own in MPEG-4, 2 and 5. 4:3 has none and takes 15, the
    // code for a ratio written out, so the width and height words must carry it.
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
                 // The field starts as 7, a value neither case expects, so a Get that writes
                 // nothing cannot pass.
                 auto g = record(16, 1, {{12, 7}});
                 EXPECT_EQ(e.call(GetC, OMX_IndexConfigVideoIntraVOPRefresh, g), OMX_ErrorNone);
                 EXPECT_EQ(at(g, 12), on);
             }});
    // Both directions are refused as an unknown index, not as a bad value, since this component
    // has no such setting.
    for (Op op : {SetC, GetC})
        add({"the QP settings the H.264 encoder takes", none, op, kQp, [] { return record(48, 1); },
             OMX_ErrorUnsupportedIndex, nothing});
    // The port exists but is the input, and the bit rate belongs to the output, so the answer is
    // the same as for a missing port.
    add({"a configuration on port 0", none, SetC, OMX_IndexConfigVideoBitrate,
         [] { return record(16, 0, {{12, 1000}}); }, OMX_ErrorBadPortIndex, nothing});
    return t;
}

// Gives each test a reset framework and a board of its own, and runs its checks on new components
// made one after another.
class MPEG4VEncParams : public ::testing::Test {
protected:
    void SetUp() override { viddec_reset_framework(); }
    // fn(k, e) for k = 0 .. n-1, each on a fresh component, on the board.
    void on_fresh_components(size_t n, const std::function<void(size_t, Enc&)>& fn) {
        // A failed ASSERT inside the lambda leaves only the lambda, so the remaining components
        // are skipped. If the board's run fails, its reason and console output are added to the
        // message.
        ASSERT_TRUE(board.run([&] {
            VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX);
            // The resource manager and the framework are started once for the run, before the
            // first handle is asked for; the components then share them.
            ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
            BaseImage_MvxhdFrameworkInit();
            for (size_t k = 0; k < n; ++k) {
                // Each pass makes, uses and frees one component before the next is made, so no
                // setting carries over and at most one exists at a time.
                Enc e;
                OMX_CALLBACKTYPE cb = {on_event, on_buffer, on_buffer};
                // OMX_GetHandle takes the name as a non-const string, hence the cast.
                ASSERT_EQ(OMX_GetHandle(&e.h, const_cast<char*>(OMX_MPEG4VE_COMPONENT_NAME), nullptr, &cb),
                          OMX_ErrorNone);
                fn(k, e);
                ASSERT_EQ(OMX_FreeHandle(e.h), OMX_ErrorNone);
            }
        })) << board.status().reason << "\n"
            << board.console();
    }
    fwtest::Board board;
};

// For each row: earlier calls, then the record, then the snapshot, then the call itself. An EXPECT
// that fails in one row does not stop the others, and the trace names the row.
TEST_F(MPEG4VEncParams, EveryIndexByTable) {
    const std::vector<Row> table = rows();
    on_fresh_components(table.size(), [&](size_t k, Enc& e) {
        const Row& r = table[k];
        SCOPED_TRACE(r.what);
        r.before(e);
        std::vector<uint8_t> b = r.bytes();
        const std::vector<uint8_t> given = b;
        // Taken after the earlier calls and immediately before the one under test, so a difference
        // can only come from that call.
        const Snapshot was(e);
        EXPECT_EQ(e.call(r.op, r.index, b), r.want);
        // Only refused calls are held to this, and rows marked as keeping are left to their check
        // function.
        if (r.want != OMX_ErrorNone && !r.keeps) {
            EXPECT_TRUE(Snapshot(e) == was) << "a refused call changed the component";
            EXPECT_TRUE(b == given) << "a refused call changed the caller's record";
        }
        // Runs for refused rows as well, and with the record as the call left it.
        r.check(e, b);
    });
}

// The records the component fills go through the real codec: created
// from the creation record, given the dynamic record as at creation and as
// the data path sends it, and asked what it holds. Every setting must pass
// the codec's checks and reach it as the slice, intra-coding and header
// words meant.
class MPEG4VEncWithCodec : public MPEG4VEncParams {
protected:
    // The base class's set-up has to run too, as overriding replaces it; the resource resets and
    // the board's translate() are added for the codec runs only.
    void SetUp() override {
        MPEG4VEncParams::SetUp();
        IRESMAN_VXACC2_reset_P();
        IRESMAN_TILEDMEMORY_reset_P();
        board.translate();
    }
};

// Each case sets the component, creates a codec from its creation record, sends the dynamic record
// twice and compares the codec's status with the expected words. This shows that the codec accepts
// the settings, beyond the component having stored them.
TEST_F(MPEG4VEncWithCodec, RecordsPassTheCodecsChecks) {
    struct Case {
        const char* what;
        std::function<void(Enc&)> set;
        int32_t sliceMode, sliceUnit;   // the codec's slice words
        int32_t refreshMethod, refreshRate;
        int32_t shortHeader;
    };
    // Makes a case's setup from one parameter call. The index and the record builder are captured
    // by value, since the setup runs later on the board.
    auto set = [](OMX_U32 nIndex, std::function<std::vector<uint8_t>()> bytes) {
        return [nIndex, bytes](Enc& e) { EXPECT_EQ(e.call(SetP, nIndex, bytes()), OMX_ErrorNone); };
    };
    const Case cases[] = {
        {"the defaults", none, 0, 0, 0, 0, 0},
        {"intra refresh mode 1", set(kRefresh, refresh(1, 8)), 0, 0, 0, 8, 0},
        {"intra refresh mode 2", set(kRefresh, refresh(2, 8)), 0, 0, 1, 8, 0},
        {"intra refresh mode 3", set(kRefresh, refresh(3, 8)), 0, 0, 2, 8, 0},
        {"resynchronisation markers",
         set(OMX_IndexParamVideoErrorCorrection, error_correction(0, 1, 500, 0, 0)), 1, 500, 0, 0, 0},
        {"markers longer than the picture", set(OMX_IndexParamVideoErrorCorrection, error_correction(0, 1, 90000, 0, 0)),
         1, 176 * 144, 0, 0, 0},
        {"an H.263 output", h263, 0, 0, 0, 0, 1},
        {"H.263 GOB headers every 3 rows",
         [](Enc& e) {
             // The switch to H.263 comes first and raises the short-header flag; the record then
             // adds the GOB interval, giving slice mode 2 with 3 rows.
             h263(e);
             EXPECT_EQ(e.call(SetP, OMX_IndexParamVideoH263, h263_record(3)()), OMX_ErrorNone);
         },
         2, 3, 0, 0, 1},
        {"H.263 GOB headers every 20 rows of 9, and intra refresh mode 3",
         [](Enc& e) {
             // Two settings that meet in one creation record: the interval of 20 is cut to the
             // picture's 9 rows, and refresh mode 3 at rate 4 becomes method 2, rate 4. Neither
             // may disturb the other.
             h263(e);
             EXPECT_EQ(e.call(SetP, OMX_IndexParamVideoH263, h263_record(20)()), OMX_ErrorNone);
             EXPECT_EQ(e.call(SetP, kRefresh, refresh(3, 4)()), OMX_ErrorNone);
         },
         2, 9, 2, 4, 1},
    };
    on_fresh_components(std::size(cases), [&](size_t n, Enc& e) {
        const Case& k = cases[n];
        SCOPED_TRACE(k.what);
        k.set(e);
        // The codec made from the creation record, then given the
        // dynamic record as the component's codec creation sends it
        // (with its creation groups) and as the data path sends it
        // before a frame (groups of preset 2: the creation record's).
        MPEG4ENC_CreateParams tCreate = e.s();
        VIDENC2_Handle hCodec = VIDENC2_create(e.p()->hEngine, OMX_MPEG4VE_CODEC_NAME, &tCreate.videnc2Params);
        ASSERT_NE(hCodec, nullptr);
        IMPEG4ENC_DynamicParams dyn;
        // A copy between two types, correct only because the component's dynamic record matches
        // the library's word for word.
        memcpy(&dyn, &e.d(), sizeof dyn);
        // The settings under test went to the creation record. Without these copies the first
        // control call would carry the dynamic defaults, and a refresh set in the creation record
        // would be replaced by none.
        memcpy(&dyn.rateControl, &tCreate.rateControl, sizeof dyn.rateControl);
        memcpy(&dyn.interCoding, &tCreate.interCoding, sizeof dyn.interCoding);
        memcpy(&dyn.intraCoding, &tCreate.intraCoding, sizeof dyn.intraCoding);
        auto control = [&](MFI_Cmd cmd, IMPEG4ENC_Status& st) {
            // The status is cleared and its size set before each command, so no error bit or value
            // from the previous one is left over.
            st = IMPEG4ENC_Status{};
            st.videnc2Status.size = sizeof st;
            return VIDENC2_control(hCodec, cmd, &dyn.videnc2DynamicParams, &st.videnc2Status);
        };
        // Only the level warning may come back (H.263 level 10 is below
        // the default bit rate): the codec goes on with it.
        auto errors = [](const IMPEG4ENC_Status& st) {
            // Removes the level bit and keeps all others, so a result of 0 means no other
            // complaint.
            return uint32_t(st.videnc2Status.extendedError) & ~IMPEG4ENC_ERR_LEVEL;
        };
        IMPEG4ENC_Status st;
        EXPECT_EQ(control(MFI_SETPARAMS, st), MFI_EOK);
        EXPECT_EQ(errors(st), 0u);
        // From here the codec should hold on to the groups it already has. The status read
        // afterwards must still show the case's settings, which proves the second call did not
        // reset them.
        dyn.rateControl.preset = dyn.interCoding.preset = dyn.intraCoding.preset = 2;
        EXPECT_EQ(control(MFI_SETPARAMS, st), MFI_EOK);
        EXPECT_EQ(control(MFI_GETSTATUS, st), MFI_EOK);
        EXPECT_EQ(errors(st), 0u);
        // The slice group's preset is 1 exactly when the case uses slices; with mode 0 it stays 0.
        EXPECT_EQ(st.sliceCoding.preset, k.sliceMode != 0 ? 1 : 0);
        EXPECT_EQ(st.sliceCoding.sliceMode, k.sliceMode);
        EXPECT_EQ(st.sliceCoding.sliceUnitSize, k.sliceUnit);
        // In the status the intra group is a plain array: element 0 is the preset, 1 the method
        // and 2 the rate.
        EXPECT_EQ(st.intraCoding[1], k.refreshMethod);
        EXPECT_EQ(st.intraCoding[2], k.refreshRate);
        EXPECT_EQ(st.tail[0], 0);   // no macroblock data
        EXPECT_EQ(st.tail[1], 0);
        EXPECT_EQ(st.tail[2], k.shortHeader);
        // The codec was made on the component's engine, so it is deleted before
        // on_fresh_components frees the component.
        VIDENC2_delete(hCodec);
    });
}

// Every field of the component's creation, dynamic and status records at the
// byte offset, and with the width, of the field of the codec library's own
// records (mpeg4enc.h) that the codec reads there.
#define AT(T, f, L, g) {#T "." #f " / " #L "." #g, offsetof(T, f), sizeof(static_cast<T*>(nullptr)->f), \
                        offsetof(L, g), sizeof(static_cast<L*>(nullptr)->g)}
// Each AT entry gives the offset and width of one field in both records. Its null pointers appear
// only inside sizeof, which does not evaluate them, so nothing is dereferenced. Fields are paired
// because their names differ: rcMethod here is algorithm in the library.
TEST(MPEG4VEncRecords, ComponentRecordsMatchTheCodecLibrary) {
    using C = MPEG4ENC_CreateParams;
    using LC = IMPEG4ENC_Params;
    using D = MPEG4ENC_DynParams;
    using LD = IMPEG4ENC_DynamicParams;
    using S = MPEG4ENC_Status;
    using LS = IMPEG4ENC_Status;
    // A local type that hides the table's Row inside this test. The text comes from the macro's
    // arguments and names both fields when a pair differs.
    struct Row {
        const char* field;
        size_t offset, size, libOffset, libSize;
    } rows[] = {
        AT(C, videnc2Params, LC, videnc2Params),
        AT(C, rateControl.rcGroupPreset, LC, rateControl.preset),
        AT(C, rateControl.rcMethod, LC, rateControl.algorithm),
        AT(C, rateControl.qpStart[0], LC, rateControl.qpI),
        AT(C, rateControl.qpStart[1], LC, rateControl.qpP),
        AT(C, rateControl.qpStart[2], LC, rateControl.qpInit),
        AT(C, rateControl.qpMax, LC, rateControl.qpMax),
        AT(C, rateControl.qpMin, LC, rateControl.qpMin),
        AT(C, rateControl.rcFlagA, LC, rateControl.flag),
        AT(C, rateControl.rcFlagB, LC, rateControl.mode),
        AT(C, rateControl.rcWords[0], LC, rateControl.reserved),
        AT(C, rateControl.rcWords[1], LC, rateControl.bufferSize),
        AT(C, interCoding.interGroupPreset, LC, interCoding.preset),
        AT(C, interCoding.searchWidthP, LC, interCoding.searchRangeHor),
        AT(C, interCoding.searchHeightP, LC, interCoding.searchRangeVer),
        AT(C, interCoding.interWords[0], LC, interCoding.flag),
        AT(C, interCoding.interWords[1], LC, interCoding.threshold),
        AT(C, interCoding.interWord2, LC, interCoding.flags[0]),
        AT(C, interCoding.fourMvEnable, LC, interCoding.flags[1]),
        AT(C, interCoding.interWord3, LC, interCoding.flags[2]),
        AT(C, sliceCoding.sliceGroupPreset, LC, sliceCoding.preset),
        AT(C, sliceCoding.sliceMode, LC, sliceCoding.sliceMode),
        AT(C, sliceCoding.sliceUnitSize, LC, sliceCoding.sliceUnitSize),
        AT(C, sliceCoding.sliceWords, LC, sliceCoding.flags),
        AT(C, intraCoding.intraGroupPreset, LC, intraCoding.preset),
        AT(C, intraCoding.refreshMethod, LC, intraCoding.refreshMethod),
        AT(C, intraCoding.refreshRate, LC, intraCoding.refreshRate),
        AT(C, intraCoding.intraWords[0], LC, intraCoding.value1),
        AT(C, intraCoding.intraWords[1], LC, intraCoding.value2),
        AT(C, mbDataFlag, LC, mbDataFlag),
        AT(C, mbDataOption, LC, mbDataOption),
        AT(C, shortVideoHeader, LC, useShortHeader),
        AT(C, timeResolution, LC, timeResolution),
        AT(C, tailWord1, LC, flags[0]),
        AT(C, fullRangeFlag, LC, flags[1]),
        AT(C, rcFlagC, LC, flags[2]),
        AT(C, tailWords[0], LC, flags[3]),
        AT(C, tailWords[1], LC, fixedQcif),
        AT(C, tailWords[2], LC, mvDataOutput),
        AT(C, tailReserved[0], LC, debugTraceLevel),
        AT(C, tailReserved[1], LC, lastNFramesToLog),
        AT(D, videnc2DynamicParams, LD, videnc2DynamicParams),
        AT(D, rateControl.rcGroupPreset, LD, rateControl.preset),
        AT(D, rateControl.rcWords[1], LD, rateControl.bufferSize),
        AT(D, interCoding.interGroupPreset, LD, interCoding.preset),
        AT(D, interCoding.searchWidthP, LD, interCoding.searchRangeHor),
        AT(D, interCoding.interWord3, LD, interCoding.flags[2]),
        AT(D, intraCoding.intraGroupPreset, LD, intraCoding.preset),
        AT(D, intraCoding.refreshMethod, LD, intraCoding.refreshMethod),
        AT(D, intraCoding.refreshRate, LD, intraCoding.refreshRate),
        AT(D, aspectRatioCode, LD, aspectRatioCode),
        AT(S, videnc2Status, LS, videnc2Status),
        AT(S, encodePreset, LS, encodingPreset),
        AT(S, profileCode, LS, profile),
        AT(S, levelCode, LS, level),
        AT(S, configurationId, LS, configurationID),
        AT(S, dynParams, LS, encDynamicParams),
        AT(S, rateControl, LS, rateControl),
        AT(S, interCoding, LS, interCoding),
        AT(S, sliceCoding, LS, sliceCoding),
        AT(S, intraCoding.intraGroupPreset, LS, intraCoding[0]),
        AT(S, intraCoding.refreshRate, LS, intraCoding[2]),
        AT(S, tail[0], LS, tail[0]),
        AT(S, tail[10], LS, debugTraceLevel),
        AT(S, tail[13], LS, traceBufferSize),
    };
    // Equal totals also catch a member added at the end of one record, which no offset in the list
    // would show.
    EXPECT_EQ(sizeof(C), sizeof(LC));
    EXPECT_EQ(sizeof(D), sizeof(LD));
    EXPECT_EQ(sizeof(S), sizeof(LS));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.field);
        EXPECT_EQ(r.offset, r.libOffset);
        EXPECT_EQ(r.size, r.libSize);
    }
}
#undef AT

// Every parameter and configuration the component answers that names a
// port, for ports it does not have: OMX_ErrorBadPortIndex from both
// directions, before any other field is looked at (a record of the wrong
// version and one word too long is refused for its port too), with the
// component and the caller's record untouched.
TEST_F(MPEG4VEncParams, MissingPortsAreRefusedFirst) {
    // Each entry names the writing operation, and the reading one follows from it. The size is the
    // record's proper nSize, so the well-formed pass has no fault but its port.
    const struct {
        Op op;
        OMX_U32 index, size;
    } indexes[] = {
        {SetP, 0x02000001, 96}, {SetP, 0x06000001, 28}, {SetP, 0x06000004, 20}, {SetP, 0x06000005, 28},
        {SetP, 0x06000007, 32}, {SetP, 0x0600000A, 68}, {SetP, 0x0600000E, 48}, {SetP, 0x0600000F, 24},
        {SetP, 0x06000010, 24}, {SetP, kPreset, 20},    {SetP, 0x7F00000A, 16}, {SetP, kVui, 24},
        {SetP, k2D, 28},        {SetP, kRefresh, 20},   {SetC, 0x06000011, 16}, {SetC, 0x06000012, 16},
        {SetC, 0x06000013, 16}, {SetC, kPixel, 20},
        // The buffer supplier and the base's pre-announcement, reference-count
        // and channel-name records.
        {SetP, 0x02000002, 16}, {SetP, 0x7F000055, 16}, {SetC, 0x7F000056, 24}, {SetC, 0x7F000001, 16},
    };
    // 2 is the first number past the two ports, 7 is further out, and 0xFFFFFFFE lies just below
    // the value OMX uses for all ports.
    const std::vector<uint32_t> ports = {2u, 7u, 0xFFFFFFFEu};
    // One component serves the whole list, because a refused call must leave it unchanged, and
    // that is checked after every call.
    on_fresh_components(1, [&](size_t, Enc& e) {
        for (const auto& x : indexes) {
            for (uint32_t port : ports) {
                // Runs the entry's own operation and then the matching Get, so both directions are
                // held to the same answer.
                for (Op op : {x.op, x.op == SetP ? GetP : GetC}) {
                    SCOPED_TRACE("index " + std::to_string(x.index) + " op " + std::to_string(op) + " port " +
                                 std::to_string(port));
                    for (bool bOdd : {false, true}) {
                        SCOPED_TRACE(bOdd ? "version 0, nSize one word long" : "a well-formed record");
                        // The odd pass is wrong in three ways at once: port, version and size.
                        // Only a component that looks at the port first answers
                        // OMX_ErrorBadPortIndex for it.
                        std::vector<uint8_t> b = record(bOdd ? x.size + 4 : x.size, port);
                        // Fills everything after the port with a pattern, including the bytes past
                        // nSize, so a write anywhere in the buffer shows up in the comparison. The
                        // size, version and port before offset 12 are kept.
                        std::fill(b.begin() + 12, b.end(), 0xA5);
                        // Bytes 4 to 7 are the version word; zero is a version that record() never
                        // writes.
                        if (bOdd) std::fill(b.begin() + 4, b.begin() + 8, 0);
                        const std::vector<uint8_t> given = b;
                        const Snapshot was(e);
                        // A Get has to refuse as well and must not fill in defaults, which the
                        // comparison with the given bytes would reveal.
                        EXPECT_EQ(e.call(op, x.index, b), OMX_ErrorBadPortIndex);
                        EXPECT_TRUE(b == given) << "the caller's record changed";
                        EXPECT_TRUE(Snapshot(e) == was) << "the component changed";
                    }
                }
            }
        }
    });
}

}  // namespace
