// The H.264 encoder's parameters and configurations: one table of (earlier
// calls and state, index, record bytes) to (result, fields after the call),
// run each on a fresh component; every refused call must leave the
// component's records and the caller's record as they were, unless the row
// names what the refusal keeps. Then the vendor records' layouts, byte by
// byte, since they cross the remote call unchanged.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "h264enc.h"
#include "omx_h264venc.h"
#include "resource_manager.h"
#include "viddec_reset.h"
#include "vkmm_osal.h"

// Drives the H.264 encoder component through its own SetParameter, GetParameter, SetConfig and
// GetConfig entries and checks both the result code and the private records behind them. Records
// are built as raw bytes by record() or portdef(), sent through Enc::call, and judged by comparing
// a Snapshot taken before the call with one taken after. The table test gives each row a new
// handle, while the two tests on sizes and missing ports share one component and so rely on
// refusals leaving it unchanged. Handles may be created once the resource manager and the
// framework are up, and all of that runs inside the board. The last part compares structure
// offsets and sizes and needs no component.
extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

namespace {

// The component needs a callback table, but these tests judge calls by their return codes and by
// the stored records, so events and buffer returns are accepted and dropped.
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

// Enc::call maps these to the component's four entries. The missing-port test prints the value in
// its trace, so there op 0 is SetP, 1 is GetP, 2 is SetC and 3 is GetC.
enum Op { SetP, GetP, SetC, GetC };

// A field of a record: its offset, value and width in bytes.
struct F {
    // Counted from the start of the record, header included, so the first word after nSize,
    // nVersion and the port is at 12.
    size_t off;
    uint32_t v;
    // Four bytes unless a row says otherwise. {13, 2, 1} writes the single byte at 13 and leaves
    // its neighbours alone, which the packed byte fields of the FMO records need.
    int w = 4;
};

// A record of nSize bytes (nVersion 1.1) for a port, with fields.
std::vector<uint8_t> record(uint32_t nSize, uint32_t nPort, std::initializer_list<F> fields = {}, uint32_t nRoom = 0) {
    // The buffer holds at least 128 zeroed bytes even when nSize claims fewer, so a record that
    // lies about its size, such as record(8, 1), can still be read past its claimed end without
    // leaving the vector. Nothing checks field offsets: off + w must stay within the buffer, and
    // the furthest field used here ends at 108.
    std::vector<uint8_t> b(std::max<size_t>(nRoom ? nRoom : nSize, 128), 0);
    memcpy(b.data(), &nSize, 4);
    // Little-endian, this gives byte 4 the major version 1 and byte 5 the minor version 1. The
    // version 1.0 row clears byte 5 alone.
    const uint32_t v = 0x00000101;
    memcpy(b.data() + 4, &v, 4);
    memcpy(b.data() + 8, &nPort, 4);
    // Written after the header, so a field may replace part of it. The video init rows use this:
    // their {8, 2} overwrites the port word, because that record has its port count at offset 8.
    // On a little-endian machine the first w bytes of v are its low ones.
    for (const F& f : fields) memcpy(b.data() + f.off, &f.v, size_t(f.w));
    return b;
}

// Reads one 32-bit word in the machine's byte order. Copying avoids an unaligned or wrongly typed
// access; the caller must keep off + 4 within the record.
uint32_t at(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}

// A thin view of one component handle. It does not own it: the tests fill h with OMX_GetHandle and
// release it themselves. The accessors follow the handle to the private record at the time of the
// call, so they may be used only between those two points.
struct Enc {
    OMX_HANDLETYPE h = nullptr;
    OMX_COMPONENTTYPE* c() { return static_cast<OMX_COMPONENTTYPE*>(h); }
    // The private record is reached through the handle rather than cached, and everything below,
    // from s() to state(), is a reference into it. Writing through them changes the component
    // directly.
    OMX_H264VE_PVTTYPE* p() { return static_cast<OMX_H264VE_PVTTYPE*>(c()->pComponentPrivate); }
    // The create-time settings. Many rows check these against d(), since what a call stores in the
    // static or the dynamic record depends on the index and on the component's state.
    H264ENC_CreateParams& s() { return p()->tVedEncStaticParams; }
    H264ENC_DynParams& d() { return p()->tVedEncDynParams; }
    VIDENC2_CreateParams& sg() { return p()->tVedEncStaticParams.videnc2Params; }
    VIDENC2_DynParams& dg() { return p()->tVedEncDynParams.videnc2DynamicParams; }
    OMX_PARAM_PORTDEFINITIONTYPE& def(OMX_U32 n) { return *p()->tBase.pPortdefs[n]; }
    // Puts the state straight into the base record without a state command, so no buffers are
    // allocated and no codec is started. It tests how calls are gated by state, and the state has
    // to be put back to Loaded before the handle is freed.
    void state(OMX_STATETYPE s) { p()->tBase.tCurState = s; }
    // Calls through the component's own function pointers with the raw bytes of b. The vector is
    // passed by reference, so what a Get writes, or what a refused call should not have written,
    // can be read from it afterwards.
    OMX_ERRORTYPE call(Op op, OMX_U32 idx, std::vector<uint8_t>& b) {
        void* r = b.data();
        switch (op) {
        case SetP: return c()->SetParameter(h, OMX_INDEXTYPE(idx), r);
        case GetP: return c()->GetParameter(h, OMX_INDEXTYPE(idx), r);
        case SetC: return c()->SetConfig(h, OMX_INDEXTYPE(idx), r);
        default: return c()->GetConfig(h, OMX_INDEXTYPE(idx), r);
        }
    }
    // For records whose contents are not wanted after the call. Inside, b has a name and is
    // therefore an lvalue, so this reaches the overload above and does not call itself.
    OMX_ERRORTYPE call(Op op, OMX_U32 idx, std::vector<uint8_t>&& b) { return call(op, idx, b); }
    // An input definition of W x H with stride S (the stored one otherwise).
    OMX_ERRORTYPE input(uint32_t W, uint32_t H, int32_t S, uint32_t nActual = 1) {
        // Starts from the stored definition, so the fields that are not set below carry the values
        // the component already holds, and a refusal or a change comes from the size, stride or
        // count.
        OMX_PARAM_PORTDEFINITIONTYPE x = def(0);
        x.nSize = sizeof x;
        x.nVersion.nVersion = 0x101;
        x.format.video.nFrameWidth = W;
        x.format.video.nFrameHeight = H;
        x.format.video.nStride = S;
        // One buffer by default. The AVC row on buffer counts passes 2 to create a count below the
        // three that two B frames need.
        x.nBufferCountActual = nActual;
        return c()->SetParameter(h, OMX_IndexParamPortDefinition, &x);
    }
    // Sets the frame content type on the input port. Rows use it as preparation, because it
    // decides how the frame height is scaled and which of the interlace and stereo records are
    // accepted.
    OMX_ERRORTYPE content(uint32_t t) {
        return call(SetP, 0x7F00000A, record(16, 0, {{12, t}}));
    }
};

// Everything a parameter or configuration call may change.
struct Snapshot {
    // A plain block of copied records that is compared as bytes. A new member has to be trivially
    // copyable and must be filled in the constructor, otherwise it stays zero and its changes go
    // unseen.
    H264ENC_CreateParams s;
    H264ENC_DynParams d;
    OMX_PARAM_PORTDEFINITIONTYPE in, out;
    OMX_VK_PARAM_2DBUFFERALLOCDIMENSION t2d;
    OMX_PORT_PARAM_TYPE video;
    // The two plane descriptions of the input port, luma then chroma. After a 640 x 480 definition
    // they hold 640 x 480 and 320 x 240.
    OMX_BASE_BufParams planes[2];
    // Eleven of the sixteen slots are used and the rest stay zero, so up to five more flags fit
    // before the array has to grow.
    OMX_U32 flags[16];
    explicit Snapshot(Enc& e) {
        // Clears padding and unused slots first, since operator== compares raw bytes and
        // indeterminate ones would make two equal snapshots differ.
        memset(this, 0, sizeof *this);
        OMX_H264VE_PVTTYPE* p = e.p();
        s = p->tVedEncStaticParams;
        d = p->tVedEncDynParams;
        in = *p->tBase.pPortdefs[0];
        out = *p->tBase.pPortdefs[1];
        t2d = p->t2DBufferAllocParams;
        video = *p->tBase.tDerToBase.pVideoPortParams;
        // Copies two entries from what pBufParams points at, not the pointer, so a change made in
        // place behind the same pointer still shows.
        memcpy(planes, p->tBase.tDerToBase.pPortProperties[0]->pBufParams, sizeof planes);
        // The change flags are part of the comparison: a refused call that left its records alone
        // but marked them changed would fail too.
        const OMX_U32 f[] = {p->bCreateParamsChanged, p->bDynParamsChanged,  p->bRateControlChanged,
                             p->bSearchRangeChanged,  p->bSliceSettingsChanged, p->bInPortDefSet,
                             p->bBothFieldsInOneBuffer, p->bFieldOrderFlag,  p->bEndOfSequenceNal,
                             p->bHRDBufferSizeSet,    p->b2DBufferAllocParamsSet};
        memcpy(flags, f, sizeof f);
    }
    // Compares bytes, not members, which holds because the constructor zeroes the whole object
    // first.
    bool operator==(const Snapshot& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

// One case of the table. The runner uses the members in this order: before, bytes, a snapshot, the
// call, the result, the untouched check and then check.
struct Row {
    const char* what;
    // Runs before the snapshot, so the changes it makes belong to the starting point and are not
    // counted against a refused call.
    std::function<void(Enc&)> before;
    Op op;
    OMX_U32 index;
    // A function rather than the bytes themselves, so the record is built when its row runs.
    std::function<std::vector<uint8_t>()> bytes;
    OMX_ERRORTYPE want;
    // Runs for refused rows as well as accepted ones, with the record as the call left it. It may
    // make further calls, because the snapshot comparison is already done.
    std::function<void(Enc&, const std::vector<uint8_t>&)> check;
    bool keeps = false;   // a refusal that keeps some of what it was given (check says what)
};

// The empty preparation: the call meets the component as OMX_GetHandle left it.
const auto none = [](Enc&) {};
// For rows where the result code, and for a refusal the untouched check, says enough.
const auto nothing = [](Enc&, const std::vector<uint8_t>&) {};
// Gives a preparation that forces the state. The state is captured by value because the returned
// function outlives this call.
auto in_state(OMX_STATETYPE s) {
    return [s](Enc& e) { e.state(s); };
}

// Builds the whole table in order. Order carries no meaning between rows, as each one runs on its
// own handle.
std::vector<Row> rows() {
    std::vector<Row> t;
    auto add = [&](Row r) { t.push_back(std::move(r)); };
    // ---- standard SetParameter indexes ----
    add({"role: accepted in any state", in_state(OMX_StateExecuting), SetP, 0x01000017,
         [] { return record(8, 0); }, OMX_ErrorNone, nothing});
    // This record has no port index: the word at 8 is the number of ports and the word at 12 the
    // first port, so the field replaces the port that record() wrote.
    add({"video init: 2 ports from 0", none, SetP, 0x01000004, [] { return record(16, 0, {{8, 2}, {12, 0}}); },
         OMX_ErrorNone, [](Enc& e, auto&) { EXPECT_EQ(e.p()->tBase.tDerToBase.pVideoPortParams->nPorts, 2u); }});
    add({"video init: 3 ports refused", none, SetP, 0x01000004, [] { return record(16, 0, {{8, 3}, {12, 0}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    // The record itself is acceptable, two ports from 0, so the state is the reason for the
    // refusal.
    add({"video init outside Loaded", in_state(OMX_StateIdle), SetP, 0x01000004,
         [] { return record(16, 0, {{8, 2}}); }, OMX_ErrorIncorrectStateOperation, nothing});
    // Makes a port definition from zero, unlike Enc::input, which starts from the stored one.
    // Fields not named here reach the component as 0, among them bEnabled, nBufferCountMin and
    // nBufferSize. The arguments are captured by value, so the returned function can run long
    // after this one.
    auto portdef = [](uint32_t port, uint32_t W, uint32_t H, int32_t S, uint32_t color, uint32_t coding, uint32_t n = 1) {
        return [=] {
            OMX_PARAM_PORTDEFINITIONTYPE x{};
            x.nSize = sizeof x;
            x.nVersion.nVersion = 0x101;
            x.nPortIndex = port;
            x.nBufferCountActual = n;
            x.format.video.nFrameWidth = W;
            x.format.video.nFrameHeight = H;
            x.format.video.nStride = S;
            x.format.video.eColorFormat = OMX_COLOR_FORMATTYPE(color);
            x.format.video.eCompressionFormat = OMX_VIDEO_CODINGTYPE(coding);
            // Bit rate and frame rate are the same in every definition made here, so the output
            // rows can expect 30000 thousandths of a frame per second.
            x.format.video.nBitrate = 64000;
            // Frame rates are 16.16 fixed point: 30 << 16 is 1966080.
            x.format.video.xFramerate = 30u << 16;
            std::vector<uint8_t> b(sizeof x);
            memcpy(b.data(), &x, sizeof x);
            return b;
        };
    };
    // The stride covers the width of 640, so the refusal is about the value itself: 1928 is 8 x
    // 241 and not a multiple of 16.
    add({"input stride 1928 refused", none, SetP, 0x02000001, portdef(0, 640, 480, 1928, 39, 0, 2),
         OMX_ErrorUnsupportedSetting, nothing});
    // The stride of 160 is a multiple of 16 but falls short of the 176 pixels in a line.
    add({"input stride below the width refused", none, SetP, 0x02000001, portdef(0, 176, 144, 160, 39, 0, 2),
         OMX_ErrorUnsupportedSetting, nothing});
    // Same size and stride as the accepted row that follows; the colour, 19 in place of 39, is the
    // one difference.
    add({"input colour other than NV12 refused", none, SetP, 0x02000001, portdef(0, 176, 144, 192, 19, 0),
         OMX_ErrorUnsupportedSetting, nothing});
    add({"input 176 with stride 192", none, SetP, 0x02000001, portdef(0, 176, 144, 192, 39, 0), OMX_ErrorNone,
         [](Enc& e, auto&) {
             // The size is worked out from the stride, not the width: 192 x 144 is 27648 bytes of
             // luma, and half as much again for chroma gives 41472.
             EXPECT_EQ(e.def(0).format.video.nStride, 192);
             EXPECT_EQ(e.def(0).nBufferSize, 192u * 144 * 3 / 2);
             // A definition that changes something sets this flag, and the row on a repeated
             // definition shows it clear when nothing but the count differs.
             EXPECT_EQ(e.p()->bInPortDefSet, 1u);
             EXPECT_EQ(e.p()->bCreateParamsChanged, 1u);
             EXPECT_EQ(e.p()->bDynParamsChanged, 1u);
         }});
    // A new component already holds 176 x 144 with stride 4096, so this definition differs from
    // the stored one in its buffer count alone. The count is taken and the create parameters are
    // marked changed, but the rest of the work of a new definition is skipped.
    add({"the same definition again: only the count, still changed", none, SetP, 0x02000001,
         portdef(0, 176, 144, 4096, 39, 0, 3), OMX_ErrorNone, [](Enc& e, auto&) {
             EXPECT_EQ(e.def(0).nBufferCountActual, 3u);
             EXPECT_EQ(e.p()->bCreateParamsChanged, 1u);
             EXPECT_EQ(e.p()->bDynParamsChanged, 0u);
             EXPECT_EQ(e.p()->bInPortDefSet, 0u);
             // Still the initial 176 x 144 x 3 / 2. Had the size been worked out again from the
             // stride of 4096 it would be 884736.
             EXPECT_EQ(e.def(0).nBufferSize, 38016u);
         }});
    add({"640 x 480 progressive", none, SetP, 0x02000001, portdef(0, 640, 480, 4096, 39, 0), OMX_ErrorNone,
         [](Enc& e, auto&) {
             // One input definition has to reach many places at once: the 2-D allocation, both
             // port definitions, the codec's create and dynamic records and the plane
             // descriptions. The checks follow it through them.
             EXPECT_EQ(e.p()->t2DBufferAllocParams.nWidth, 640u);
             EXPECT_EQ(e.p()->t2DBufferAllocParams.nHeight, 480u);
             // Stride 4096 x 480 lines x 3 / 2 is 2949120 bytes, although a line holds just 640
             // pixels.
             EXPECT_EQ(e.def(0).nBufferSize, 4096u * 480 * 3 / 2);
             // The output buffer is sized from the picture, 640 x 480 = 307200 bytes, and takes no
             // account of the input stride.
             EXPECT_EQ(e.def(1).nBufferSize, 640u * 480);
             EXPECT_EQ(e.def(1).format.video.nFrameWidth, 640u);
             EXPECT_EQ(e.def(1).format.video.nSliceHeight, 480u);
             EXPECT_EQ(e.sg().frameWidthMax, 640);
             EXPECT_EQ(e.sg().frameHeightMax, 480);
             // The capture stride follows the width of 640 and not the buffer stride of 4096.
             EXPECT_EQ(e.dg().captureStride, 640);
             const OMX_BASE_BufParams* pb = e.p()->tBase.tDerToBase.pPortProperties[0]->pBufParams;
             EXPECT_EQ(pb[0].nWidth, 640u);
             EXPECT_EQ(pb[0].nHeight, 480u);
             // The chroma plane is halved in both directions for 4:2:0, giving 320 x 240.
             EXPECT_EQ(pb[1].nWidth, 320u);
             EXPECT_EQ(pb[1].nHeight, 240u);
         }});
    add({"640 x 480 interlaced, one field per buffer", [](Enc& e) { e.content(2); }, SetP, 0x02000001,
         portdef(0, 640, 480, 4096, 39, 0), OMX_ErrorNone, [](Enc& e, auto&) {
             // With content type 2 the codec's height is half of 480 and the 2-D allocation height
             // is a quarter of it, so the two have to be checked apart.
             EXPECT_EQ(e.p()->t2DBufferAllocParams.nHeight, 120u);
             EXPECT_EQ(e.sg().frameHeightMax, 240);
         }});
    // Content type 3 multiplies the 2-D height by four: 480 becomes 1920. The test on extreme
    // sizes relies on the same factor to push a large frame past 32 bits.
    add({"640 x 480 stereo 2004", [](Enc& e) { e.content(3); }, SetP, 0x02000001, portdef(0, 640, 480, 4096, 39, 0),
         OMX_ErrorNone, [](Enc& e, auto&) { EXPECT_EQ(e.p()->t2DBufferAllocParams.nHeight, 1920u); }});
    // Content type 4 leaves the 2-D height at the frame's own 480 lines.
    add({"640 x 480 stereo 2010", [](Enc& e) { e.content(4); }, SetP, 0x02000001, portdef(0, 640, 480, 4096, 39, 0),
         OMX_ErrorNone, [](Enc& e, auto&) { EXPECT_EQ(e.p()->t2DBufferAllocParams.nHeight, 480u); }});
    // Once the client has set 2-D dimensions itself, a frame must fit inside them: 480 lines do
    // not fit in 400. The preparation checks its own call, since a failed set-up would make the
    // refusal meaningless.
    add({"2-D dimensions 640 x 400, then 640 x 480 refused",
         [](Enc& e) { EXPECT_EQ(e.call(SetP, 0x7F000057, record(28, 0, {{20, 640}, {24, 400}})), OMX_ErrorNone); },
         SetP, 0x02000001, portdef(0, 640, 480, 4096, 39, 0), OMX_ErrorUnsupportedSetting, nothing});
    // The output size follows the input's. The component still has 176 x 144, so 640 x 480 on port
    // 1 disagrees with it.
    add({"output of another size refused", none, SetP, 0x02000001, portdef(1, 640, 480, 4096, 0, 7),
         OMX_ErrorUnsupportedSetting, nothing});
    add({"output MPEG-4: stored, refused", none, SetP, 0x02000001, portdef(1, 176, 144, 4096, 0, 4),
         OMX_ErrorUnsupportedSetting, [](Enc& e, auto&) {
             // The coding type and the frame rate are stored before the coding type is refused,
             // but the dynamic parameters are not marked changed. That is why this row sets keeps.
             EXPECT_EQ(e.def(1).format.video.eCompressionFormat, OMX_VIDEO_CodingMPEG4);
             EXPECT_EQ(e.dg().outFrameRateMilli, 30000);
             EXPECT_EQ(e.p()->bDynParamsChanged, 0u);
         }, true});
    add({"output 30 frames per second", none, SetP, 0x02000001, portdef(1, 176, 144, 4096, 0, 7), OMX_ErrorNone,
         [](Enc& e, auto&) {
             // 30 << 16 in 16.16 fixed point becomes 30000 in thousandths of a frame per second.
             EXPECT_EQ(e.dg().outFrameRateMilli, 30000);
             EXPECT_EQ(e.p()->bDynParamsChanged, 1u);
         }});
    // The component has port 0 for input and port 1 for output, so 2 is the first number that
    // names no port.
    add({"a port definition of port 2", none, SetP, 0x02000001, portdef(2, 176, 144, 4096, 0, 7),
         OMX_ErrorBadPortIndex, nothing});
    // Outside Loaded an enabled port may not be redefined. The next row sends the same record with
    // the port disabled and it is accepted.
    add({"the input definition in Idle while enabled", in_state(OMX_StateIdle), SetP, 0x02000001,
         portdef(0, 320, 240, 4096, 39, 0), OMX_ErrorIncorrectStateOperation, nothing});
    add({"the input definition in Idle while disabled",
         [](Enc& e) {
             // State and enable flag are written directly. The runner restores both before it
             // frees the handle.
             e.state(OMX_StateIdle);
             e.def(0).bEnabled = OMX_FALSE;
         },
         SetP, 0x02000001, portdef(0, 320, 240, 4096, 39, 0), OMX_ErrorNone,
         [](Enc& e, auto&) { EXPECT_EQ(e.def(0).format.video.nFrameWidth, 320u); }});
    // Port formats and frame rates.
    add({"output format 30 x 65536", none, SetP, 0x06000001,
         [] { return record(28, 1, {{12, 0}, {16, 7}, {20, 0}, {24, 30u * 65536}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             // The same rate is held in thousandths and handed back in 16.16: 30 x 65536 = 1966080
             // goes in, 30000 is stored, and 30000 x 65536 / 1000 is 1966080 again.
             EXPECT_EQ(e.dg().outFrameRateMilli, 30000);
             auto g = record(28, 1);
             EXPECT_EQ(e.call(GetP, 0x06000001, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 24), 1966080u);
             EXPECT_EQ(at(g, 16), 7u);
         }});
    add({"output format 60 frames per second", none, SetP, 0x06000001,
         [] { return record(28, 1, {{16, 7}, {24, 3932160}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // At 60 frames per second the intermediate product 3932160 x 1000 is 3932160000,
             // which is beyond a signed 32-bit value but fits an unsigned one. The exact round
             // trip would show a sign error in the conversion.
             EXPECT_EQ(e.dg().outFrameRateMilli, 60000);
             auto g = record(28, 1);
             EXPECT_EQ(e.call(GetP, 0x06000001, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 24), 3932160u);
         }});
    // For the input port a new rate marks the create parameters as changed; the output rows check
    // the dynamic record.
    add({"input format 30 frames per second", none, SetP, 0x06000001,
         [] { return record(28, 0, {{20, 39}, {24, 30u * 65536}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) { EXPECT_EQ(e.p()->bCreateParamsChanged, 1u); }});
    add({"input format: index 1 reads no more, the rate written", none, GetP, 0x06000001,
         [] { return record(28, 0, {{12, 1}, {20, 77}}); }, OMX_ErrorNoMore,
         [](Enc&, const std::vector<uint8_t>& g) {
             // The query runs out at index 1 yet still writes the stored input rate of 15 frames
             // per second, while the colour keeps the 77 the caller put there. The row sets keeps
             // because the caller's record does change.
             EXPECT_EQ(at(g, 24), 15u << 16);
             EXPECT_EQ(at(g, 20), 77u);
         }, true});
    add({"a port format of port 3", none, SetP, 0x06000001, [] { return record(28, 3, {{16, 7}}); },
         OMX_ErrorBadPortIndex, nothing});
    // Quantisation, bit rate, motion, intra refresh, VBSMC.
    add({"quantisation 30 32 35", none, SetP, 0x06000002, [] { return record(24, 1, {{12, 30}, {16, 32}, {20, 35}}); },
         OMX_ErrorNone, [](Enc& e, auto&) {
             EXPECT_EQ(e.s().rateControl.iQp, 30);
             EXPECT_EQ(e.d().rateControl.pQp, 32);
             // B is stored as its distance from P: 35 - 32 = 3. Reading adds it back, so the word
             // at 20 is 35 again.
             EXPECT_EQ(e.d().rateControl.bQpOffset, 3);
             auto g = record(24, 1);
             EXPECT_EQ(e.call(GetP, 0x06000002, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 20), 35u);
         }});
    add({"quantisation outside Loaded", in_state(OMX_StateIdle), SetP, 0x06000002,
         [] { return record(24, 1, {{12, 30}}); }, OMX_ErrorIncorrectStateOperation, nothing});
    // Quantisation belongs to the output port, so port 0 exists but is the wrong one.
    add({"quantisation on port 0", none, SetP, 0x06000002, [] { return record(24, 0, {{12, 30}}); },
         OMX_ErrorBadPortIndex, nothing});
    add({"constant bit rate 500000", none, SetP, 0x06000004, [] { return record(20, 1, {{12, 2}, {16, 500000}}); },
         OMX_ErrorNone, [](Enc& e, auto&) {
             // The control value 2 of the record becomes method 1 in the codec's record, and the
             // read translates it back to 2.
             EXPECT_EQ(e.s().rateControl.rcMethod, 1);
             // The bit rate is kept twice, in the dynamic parameters and in the output port's
             // definition, and the two have to agree after the call.
             EXPECT_EQ(e.dg().bitrateTarget, 500000);
             EXPECT_EQ(e.def(1).format.video.nBitrate, 500000u);
             auto g = record(20, 1);
             EXPECT_EQ(e.call(GetP, 0x06000004, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 2u);
         }});
    // The preparation selects a rate-control preset that does not end up as 5. With such a preset
    // the bit-rate record is refused, although the control value and rate in it are ordinary.
    add({"bit rate with the rate-control preset not 5",
         [](Enc& e) { EXPECT_EQ(e.call(SetP, 0x7F000009, record(20, 1, {{12, 3}, {16, 0}})), OMX_ErrorNone); }, SetP,
         0x06000004, [] { return record(20, 1, {{12, 1}, {16, 500000}}); }, OMX_ErrorUnsupportedSetting, nothing});
    add({"bit rate control 3 refused", none, SetP, 0x06000004, [] { return record(20, 1, {{12, 3}, {16, 500000}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"motion vectors with four vectors", none, SetP, 0x06000005,
         [] { return record(32, 1, {{12, 2}, {16, 1}, {20, 1}, {24, 64}, {28, 32}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             // Asking for four vectors per macroblock shows up as the smallest P block size.
             EXPECT_EQ(e.s().interCoding.smallestBlockP, 1);
             EXPECT_EQ(e.d().interCoding.searchWidthB, 64);
             // The B search height is 16, not the 32 that was given, while the read below still
             // returns 32. The getter therefore does not hand back this field as it stands.
             EXPECT_EQ(e.d().interCoding.searchHeightB, 16);
             auto g = record(32, 1);
             EXPECT_EQ(e.call(GetP, 0x06000005, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 20), 1u);
             EXPECT_EQ(at(g, 28), 32u);
         }});
    add({"adaptive intra refresh, 10 macroblocks", none, SetP, 0x06000006,
         [] { return record(28, 1, {{12, 1}, {16, 10}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             EXPECT_EQ(e.s().intraCoding.refreshKind, 1);
             // Pixels divided by the pixels refreshed per picture: 25344 / (10 x 256) = 9, rounded
             // down from 9.9.
             EXPECT_EQ(e.s().intraCoding.refreshPeriod, 176 * 144 / 2560);
             auto g = record(28, 1);
             EXPECT_EQ(e.call(GetP, 0x06000006, g), OMX_ErrorNone);
             // The macroblock count is not stored, only the period, so reading works it out again:
             // 25344 / (9 x 256) = 11. The caller gets 11 back after asking for 10.
             EXPECT_EQ(at(g, 16), 176u * 144 / (9 * 256));
         }});
    // The product 0x1000000 x 256 is exactly 2^32, which is 0 in 32 bits and would divide by zero.
    // Worked out in a wider type the period is 0.
    add({"adaptive intra refresh, 0x1000000 macroblocks", none, SetP, 0x06000006,
         [] { return record(28, 1, {{12, 1}, {16, 0x1000000}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) { EXPECT_EQ(e.s().intraCoding.refreshPeriod, 0); }});
    // 16384 x 1088 pixels over one macroblock of 256 gives a period of 69632, more than the 65535
    // that 16 bits can hold. The large input definition has to be accepted first, because the
    // initial 176 x 144 gives 99.
    add({"an intra-refresh period beyond 16 bits refused",
         [](Enc& e) { EXPECT_EQ(e.input(16384, 1088, 16384), OMX_ErrorNone); }, SetP, 0x06000006,
         [] { return record(28, 1, {{12, 1}, {16, 1}}); }, OMX_ErrorUnsupportedSetting, nothing});
    add({"cyclic intra refresh refused", none, SetP, 0x06000006, [] { return record(28, 1, {{12, 0}, {16, 10}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    // The four flags from offset 12 allow 16x16, 16x8, 8x16 and 8x8 blocks, an unbroken run down
    // to 8x8, which is stored as block size 1.
    add({"VBSMC down to 8x8", none, SetP, 0x06000008,
         [] { return record(40, 1, {{12, 1}, {16, 1}, {20, 1}, {24, 1}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) { EXPECT_EQ(e.s().interCoding.smallestBlockB, 1); }});
    // The flags name 16x16 and 4x4 with nothing between them. The codec has one smallest size and
    // cannot express such a gap.
    add({"VBSMC another pattern: refused, the preset kept", none, SetP, 0x06000008,
         [] { return record(40, 1, {{12, 1}, {36, 1}}); }, OMX_ErrorUnsupportedSetting,
         [](Enc& e, auto&) {
             // The group preset is written before the pattern is examined, so it stays at 1 after
             // the refusal while the block size is still 0.
             EXPECT_EQ(e.s().interCoding.interGroupPreset, 1);
             EXPECT_EQ(e.s().interCoding.smallestBlockP, 0);
         }, true});
    // For this index even reading is tied to Loaded.
    add({"VBSMC read outside Loaded", in_state(OMX_StateIdle), GetP, 0x06000008, [] { return record(40, 1); },
         OMX_ErrorIncorrectStateOperation, nothing});
    // AVC, profile and level, slices, NAL format.
    auto avc = [](uint32_t nB, uint32_t profile, uint32_t level, uint32_t filter = 0) {
        // The fields set are the P-frame count at 16, B frames at 20, profile at 56, level at 60,
        // CABAC at 76 and the loop filter mode at 104. The P-frame count is fixed at 30 and CABAC
        // is on in every record made here.
        return [=] {
            return record(108, 1, {{16, 30}, {20, nB}, {56, profile}, {60, level}, {76, 1}, {104, filter}});
        };
    };
    add({"AVC with 2 B frames", none, SetP, 0x0600000D, avc(2, 1, 1), OMX_ErrorNone, [](Enc& e, auto&) {
             // Two B frames must wait for the reference that follows them, so the encoder needs 2
             // + 1 = 3 input buffers. With no client definition before it, the actual count is
             // simply raised to match.
             EXPECT_EQ(e.def(0).nBufferCountMin, 3u);
             EXPECT_EQ(e.def(0).nBufferCountActual, 3u);
             // The distance between references is the B-frame count plus one; the read takes the
             // one away again and returns 2.
             EXPECT_EQ(e.dg().refGap, 3);
             EXPECT_EQ(e.dg().intraPeriod, 30);
             EXPECT_EQ(e.s().entropyCodingMode, 1);
             auto g = record(108, 1);
             EXPECT_EQ(e.call(GetP, 0x0600000D, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 20), 2u);
             EXPECT_EQ(at(g, 76), 1u);
         }});
    // With one field in each buffer a frame takes two buffers, so the minimum of 3 becomes 6.
    add({"AVC with 2 B frames, one field per buffer", [](Enc& e) { e.content(2); }, SetP, 0x0600000D, avc(2, 1, 1),
         OMX_ErrorNone, [](Enc& e, auto&) { EXPECT_EQ(e.def(0).nBufferCountMin, 6u); }});
    add({"AVC with 2 B frames after a definition with 2 buffers",
         [](Enc& e) { EXPECT_EQ(e.input(320, 240, 4096, 2), OMX_ErrorNone); }, SetP, 0x0600000D, avc(2, 1, 1),
         OMX_ErrorBadParameter, [](Enc& e, auto&) {
             // The client had asked for 2 buffers and now needs 3, which is answered with an error
             // instead of a silent rise. Both counts are already 3 by then, so a client that reads
             // the definition again finds the number it has to supply.
             EXPECT_EQ(e.def(0).nBufferCountMin, 3u);
             EXPECT_EQ(e.def(0).nBufferCountActual, 3u);
         }, true});
    add({"AVC High 1b", none, SetP, 0x0600000D, avc(0, 8, 2), OMX_ErrorNone, [](Enc& e, auto&) {
             // The record's High profile, value 8, becomes 100, the profile_idc of High in the
             // H.264 standard.
             EXPECT_EQ(e.sg().profileCode, 100);
             // High profile also switches the scaling mode on, a second effect of the same field.
             EXPECT_EQ(e.s().rateControl.scalingMode, 1);
             // Level 1b arrives as 2 and is stored as 9. The profile and level index is expected
             // to give the same codes for the same pair.
             EXPECT_EQ(e.sg().levelCode, 9);
         }});
    // The filter mode is looked at late. The refusal leaves the deblocking mode at 3, so the row
    // cannot ask for an untouched component.
    add({"AVC loop filter 5: refused", none, SetP, 0x0600000D, avc(0, 1, 1, 5), OMX_ErrorUnsupportedSetting,
         [](Enc& e, auto&) { EXPECT_EQ(e.s().loopFilter.deblockMode, 3); }, true});
    add({"profile High, level 1b", none, SetP, 0x06000010, [] { return record(24, 1, {{12, 8}, {16, 2}}); },
         OMX_ErrorNone, [](Enc& e, auto&) {
             // The same pair as in the AVC row, sent by the other index: both ways must leave the
             // same three fields.
             EXPECT_EQ(e.sg().profileCode, 100);
             EXPECT_EQ(e.s().rateControl.scalingMode, 1);
             EXPECT_EQ(e.sg().levelCode, 9);
             auto g = record(24, 1);
             EXPECT_EQ(e.call(GetP, 0x06000010, g), OMX_ErrorNone);
             // The read has to turn 100 and 9 back into the record's own values, 8 and 2.
             EXPECT_EQ(at(g, 12), 8u);
             EXPECT_EQ(at(g, 16), 2u);
         }});
    add({"profile High444 refused", none, SetP, 0x06000010, [] { return record(24, 1, {{12, 0x40}, {16, 2}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    // The word at 20 selects an entry. Entries are counted from 0, so 2 is the last one and the
    // following row gets the end of the list.
    add({"supported pair 2: High 4.1", none, GetP, 0x0600000F, [] { return record(24, 1, {{20, 2}}); }, OMX_ErrorNone,
         [](Enc&, const std::vector<uint8_t>& g) {
             EXPECT_EQ(at(g, 12), 8u);
             EXPECT_EQ(at(g, 16), 0x1000u);
         }});
    add({"supported pair 3: no more", none, GetP, 0x0600000F, [] { return record(24, 1, {{20, 3}}); },
         OMX_ErrorNoMore, nothing});
    // One-byte fields at 12 and 13 hold the number of slice groups and the map type; the slice
    // mode is a full word at 16.
    add({"slice FMO: byte slices, map 2", none, SetP, 0x06000018,
         [] { return record(20, 1, {{12, 2, 1}, {13, 2, 1}, {16, 2}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // The codec numbers the map types differently: 2 is stored as 4, and the read gives 2
             // again. The advanced FMO row shows another pair, 3 stored as 2.
             EXPECT_EQ(e.s().fmoCoding.sliceGroupMapType, 4);
             EXPECT_EQ(e.s().sliceCoding.sliceLimitMode, 2);
             // In Loaded the slice mode goes into both records, so that creation and later dynamic
             // updates start from the same value.
             EXPECT_EQ(e.d().sliceCoding.sliceLimitMode, 2);
             auto g = record(20, 1);
             EXPECT_EQ(e.call(GetP, 0x06000018, g), OMX_ErrorNone);
             EXPECT_EQ(g[13], 2);
         }});
    // H.264 defines slice group map types 0 to 6, so 7 is the first value past the end.
    add({"slice FMO: map 7 refused", none, SetP, 0x06000018, [] { return record(20, 1, {{13, 7, 1}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    // Selecting start codes is accepted, and lengths are refused by the next row. A third index,
    // 0x6F600002, reports the same choice.
    add({"NAL format select: start codes", none, SetP, 0x6F600003, [] { return record(16, 1, {{12, 1}}); },
         OMX_ErrorNone, nothing});
    add({"NAL format select: lengths refused", none, SetP, 0x6F600003, [] { return record(16, 1, {{12, 4}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"NAL format reads start codes", none, GetP, 0x6F600002, [] { return record(16, 1); }, OMX_ErrorNone,
         [](Enc&, const std::vector<uint8_t>& g) { EXPECT_EQ(at(g, 12), 1u); }});
    // An index unknown to the encoder is passed on, and the answer expected is the one the base
    // component gives.
    add({"an index neither handles: the base's answer", none, SetP, 0x0600000E, [] { return record(16, 1); },
         OMX_ErrorUnsupportedIndex, nothing});
    // The index is valid for SetConfig, where the pixel information row uses it. The two kinds of
    // index are kept apart, so here it ends at the base as well.
    add({"a configuration index through SetParameter: the base's answer", none, SetP, 0x7F00000E,
         [] { return record(20, 1); }, OMX_ErrorUnsupportedIndex, nothing});
    // ---- vendor parameters ----
    add({"data sync on port 0", none, SetP, 0x7F000005, [] { return record(20, 0, {{12, 2, 1}, {16, 4}}); },
         OMX_ErrorNone, [](Enc& e, auto&) {
             // This record is accepted on both ports; the mode and the unit count land in the
             // input fields when port 0 is named.
             EXPECT_EQ(e.sg().inputUnitMode, 2);
             EXPECT_EQ(e.sg().inputUnitCount, 4);
         }});
    add({"data sync on port 2", none, SetP, 0x7F000005, [] { return record(20, 2, {{12, 2, 1}}); },
         OMX_ErrorBadPortIndex, nothing});
    add({"data sync read on port 2", none, GetP, 0x7F000005, [] { return record(20, 2); }, OMX_ErrorBadPortIndex,
         nothing});
    // Port 1 is a valid port for this index, so the refusal is for the mode.
    add({"data sync mode 4 refused", none, SetP, 0x7F000005, [] { return record(20, 1, {{12, 4, 1}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    // The record is wrong twice, in state and in nSize. The expected code fixes the order: the
    // state is looked at before the size.
    add({"data sync outside Loaded (before nSize)", in_state(OMX_StateIdle), SetP, 0x7F000005,
         [] { return record(99, 1); }, OMX_ErrorIncorrectStateOperation, nothing});
    add({"NAL units without end units", none, SetP, 0x7F000006,
         [] { return record(32, 1, {{12, 0x18000}, {16, 0}, {20, 0x21A0}, {24, 2}, {28, 2}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             // An end-of-sequence mask of 0 turns the end NAL unit off.
             EXPECT_EQ(e.p()->bEndOfSequenceNal, 0u);
             EXPECT_EQ(e.s().nalUnitControl.nalGroupPreset, 1);
             auto g = record(32, 1);
             EXPECT_EQ(e.call(GetP, 0x7F000006, g), OMX_ErrorNone);
             // The masks are kept in 16 signed bits. 0x18000 loses its top bit and becomes 0x8000,
             // and reading widens that with its sign to 0xFFFF8000.
             EXPECT_EQ(at(g, 12), 0xFFFF8000u);
         }});
    add({"ME block (4, 1)", none, SetP, 0x7F000007, [] { return record(20, 1, {{12, 4}, {16, 1}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             // The record's 4 is stored as block size 2 and its 1 as 1, so P and B may differ
             // here, and the read below returns the 4.
             EXPECT_EQ(e.s().interCoding.smallestBlockP, 2);
             EXPECT_EQ(e.s().interCoding.smallestBlockB, 1);
             auto g = record(40, 1);
             // The VBSMC record describes one pattern for the whole stream. With P and B set to
             // different sizes the query reports no more instead of a made-up pattern.
             EXPECT_EQ(e.call(GetP, 0x06000008, g), OMX_ErrorNoMore);
             auto m = record(20, 1);
             EXPECT_EQ(e.call(GetP, 0x7F000007, m), OMX_ErrorNone);
             EXPECT_EQ(at(m, 12), 4u);
         }});
    add({"ME block (3, 1): refused, B kept", none, SetP, 0x7F000007, [] { return record(20, 1, {{12, 3}, {16, 1}}); },
         OMX_ErrorUnsupportedSetting, [](Enc& e, auto&) {
             // B is taken although P is refused, and the group preset is not switched on. A
             // maintainer who reorders the two would change what a refusal leaves behind.
             EXPECT_EQ(e.s().interCoding.smallestBlockP, 0);
             EXPECT_EQ(e.s().interCoding.smallestBlockB, 1);
             EXPECT_EQ(e.s().interCoding.interGroupPreset, 0);
         }, true});
    add({"intra prediction, chroma 1", none, SetP, 0x7F000008,
         [] { return record(32, 1, {{12, 0x1FF}, {16, 7}, {20, 3}, {24, 5}, {28, 1}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             // The mask 0x1FF has nine bits, one for each of the nine 4x4 luma prediction modes of
             // H.264.
             EXPECT_EQ(e.s().intraCoding.luma4x4Modes, 0x1FF);
             // The record's chroma value 1 is stored as 0; the row after this one has 2 refused.
             EXPECT_EQ(e.s().intraCoding.chromaComponents, 0);
             EXPECT_EQ(e.s().intraCoding.intraGroupPreset, 1);
         }});
    add({"intra prediction, chroma 2 refused", none, SetP, 0x7F000008, [] { return record(32, 1, {{28, 2}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"encoder preset (6, 4)", none, SetP, 0x7F000009, [] { return record(20, 1, {{12, 6}, {16, 4}}); },
         OMX_ErrorNone, [](Enc& e, auto&) {
             // Both values are translated on the way in, 6 to 2 and 4 to 5, and back again by the
             // read. A rate-control value of 4 thus gives the preset 5 that the bit-rate index
             // asks for.
             EXPECT_EQ(e.sg().encodePreset, 2);
             EXPECT_EQ(e.sg().rateCtrlPreset, 5);
             auto g = record(20, 1);
             EXPECT_EQ(e.call(GetP, 0x7F000009, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 6u);
             EXPECT_EQ(at(g, 16), 4u);
         }});
    add({"encoder preset 7 refused", none, SetP, 0x7F000009, [] { return record(20, 1, {{12, 7}, {16, 0}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    // Types 1 to 4 are used as accepted values elsewhere in the table; 5 lies just past them.
    add({"content type 5 refused", none, SetP, 0x7F00000A, [] { return record(16, 0, {{12, 5}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"content type 1 reads 1", none, SetP, 0x7F00000A, [] { return record(16, 0, {{12, 1}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             // Content type 1 halves the codec's frame height, 144 to 72, even without a new port
             // definition.
             EXPECT_EQ(e.sg().frameHeightMax, 72);
             auto g = record(16, 0);
             EXPECT_EQ(e.call(GetP, 0x7F00000A, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 1u);
         }});
    add({"transform block 1", none, SetP, 0x7F00000B, [] { return record(16, 1, {{12, 1}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) { EXPECT_EQ(e.s().transformSize, 1); }});
    add({"transform block 3 refused", none, SetP, 0x7F00000B, [] { return record(16, 1, {{12, 3}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"VUI aspect code 255", none, SetP, 0x7F00000C, [] { return record(24, 1, {{12, 1}, {16, 255}, {20, 1}}); },
         OMX_ErrorNone, [](Enc& e, auto&) {
             // In H.264 the code 255 stands for an extended aspect ratio that is given as an
             // explicit width and height, so it is accepted although 17 is not.
             EXPECT_EQ(e.s().vuiCoding.aspectRatioCode, 255);
             EXPECT_EQ(e.s().vuiCoding.fullRangeFlag, 1);
             EXPECT_EQ(e.s().vuiCoding.vuiGroupPreset, 1);
         }});
    add({"VUI aspect code 17 refused", none, SetP, 0x7F00000C, [] { return record(24, 1, {{16, 17}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    // The record has two single bytes, at 12 and 13, and then words. Several of those words are
    // wider than the fields they are stored in, which the read makes visible.
    add({"advanced FMO", none, SetP, 0x7F00000D,
         [] { return record(36, 1, {{12, 4, 1}, {13, 3, 1}, {16, 1}, {20, 0xFF}, {24, 0x8001}, {28, 9}}); },
         OMX_ErrorNone, [](Enc& e, auto&) {
             // Map type 3 is stored as the codec's 2, and the byte read back at 13 is 3 again.
             EXPECT_EQ(e.s().fmoCoding.sliceGroupMapType, 2);
             auto g = record(36, 1, {{32, 0xABCD}});
             EXPECT_EQ(e.call(GetP, 0x7F00000D, g), OMX_ErrorNone);
             EXPECT_EQ(g[13], 3);
             // The change rate is kept in a signed byte: 0xFF is -1 and is widened to 0xFFFFFFFF.
             EXPECT_EQ(at(g, 20), 0xFFFFFFFFu);
             // The change cycle is kept in 16 signed bits, so 0x8001 comes back as 0xFFFF8001.
             EXPECT_EQ(at(g, 24), 0xFFFF8001u);
             // The read does not write the word at 32. The marker placed there beforehand has to
             // survive.
             EXPECT_EQ(at(g, 32), 0xABCDu);
         }});
    add({"advanced FMO direction 2 refused", none, SetP, 0x7F00000D, [] { return record(36, 1, {{16, 2}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    // The interlace record makes sense for interlaced content alone, so the content type has to be
    // set first. The next row does so and is accepted.
    add({"interlace before the content type refused", none, SetP, 0x7F000012, [] { return record(24, 0, {{12, 1}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"interlace MBAFF after content type 1", [](Enc& e) { e.content(1); }, SetP, 0x7F000012,
         [] { return record(24, 0, {{12, 1}, {16, 0}, {20, 1}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // The coding type, the field order flag and the field coding flag come from three
             // separate words of the record.
             EXPECT_EQ(e.s().fieldCodingMode, 1);
             EXPECT_EQ(e.p()->bFieldOrderFlag, 0u);
             auto g = record(108, 1);
             EXPECT_EQ(e.call(GetP, 0x0600000D, g), OMX_ErrorNone);
             // The AVC record reports the interlace setting too, so the two indexes must tell the
             // same story.
             EXPECT_EQ(at(g, 72), 1u);   // bMBAFF
         }});
    add({"interlace type 5: refused, the flags kept", [](Enc& e) { e.content(1); }, SetP, 0x7F000012,
         [] { return record(24, 0, {{12, 5}, {16, 0}, {20, 0}}); }, OMX_ErrorUnsupportedSetting,
         [](Enc& e, auto&) {
             // The flags are taken from the record before the type is refused, and the coding mode
             // stays at 3. Both flags were sent as 0.
             EXPECT_EQ(e.p()->bFieldOrderFlag, 0u);
             EXPECT_EQ(e.s().fieldCodingFlag, 0);
             EXPECT_EQ(e.s().fieldCodingMode, 3);
         }, true});
    // Like the interlace record, the 2004 stereo record is tied to its content type, here 3.
    add({"2004 stereo before content type 3 refused", none, SetP, 0x7F000013,
         [] { return record(20, 0, {{12, 1}}); }, OMX_ErrorUnsupportedSetting, nothing});
    add({"2004 stereo after content type 3", [](Enc& e) { e.content(3); }, SetP, 0x7F000013,
         [] { return record(20, 0, {{12, 0}, {16, 1}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // Preset 2 marks the stereo group as set by the client, and the second flag is stored
             // on its own.
             EXPECT_EQ(e.s().stereoInfo.stereoInfoPreset, 2);
             EXPECT_EQ(e.s().stereoInfo.stereoInfoFlag2, 1);
             auto g = record(16, 0);
             EXPECT_EQ(e.call(GetP, 0x7F00000A, g), OMX_ErrorNone);
             // The content type must still read as 3 after the stereo record has altered the
             // fields that belong to it.
             EXPECT_EQ(at(g, 12), 3u);
         }});
    add({"content type 4, then the 2010 record", [](Enc& e) { e.content(4); }, GetP, 0x7F000014,
         [] { return record(20, 0, {{12, 9}, {16, 0x01020304}}); }, OMX_ErrorNone,
         [](Enc&, const std::vector<uint8_t>& g) {
             // Content type 4 gives the packing type 3 and zero grid positions. The read has to
             // overwrite the 9 and the 0x01020304 the caller had in the record.
             EXPECT_EQ(at(g, 12), 3u);
             EXPECT_EQ(at(g, 16), 0u);
         }});
    add({"2010 type 5: refused, positions kept", [](Enc& e) { e.content(4); }, SetP, 0x7F000014,
         [] { return record(20, 0, {{12, 5}, {16, 0x04030201}}); }, OMX_ErrorUnsupportedSetting,
         [](Enc& e, auto&) {
             // The positions are four bytes in one word: little-endian, 0x04030201 puts 4 in the
             // last one. They are stored before the packing type is refused.
             EXPECT_EQ(e.s().framePacking.gridPositions[3], 4);
             EXPECT_EQ(e.s().framePacking.framePackingPreset, 2);
         }, true});
    // The allocation belongs to the input port; port 1 exists but is not accepted.
    add({"2-D dimensions on port 1", none, SetP, 0x7F000057, [] { return record(28, 1, {{20, 640}, {24, 480}}); },
         OMX_ErrorBadPortIndex, nothing});
    add({"2-D dimensions on port 0", none, SetP, 0x7F000057,
         [] { return record(28, 0, {{12, 16}, {20, 192}, {24, 160}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // The flag records that the client chose these dimensions, after which a later frame
             // definition is held against them.
             EXPECT_EQ(e.p()->b2DBufferAllocParamsSet, 1u);
             // The size now uses the 160 allocated lines in place of the 144 of the frame, with
             // the stored stride: 4096 x 160 x 3 / 2 = 983040.
             EXPECT_EQ(e.def(0).nBufferSize, 4096u * 160 * 3 / 2);
             auto g = record(28, 0);
             EXPECT_EQ(e.call(GetP, 0x7F000057, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 16u);
             EXPECT_EQ(at(g, 24), 160u);
         }});
    // The limit is exclusive: 4096 is refused and 4097, used by the next row, is accepted. The
    // other fields are ordinary, so the buffer size decides.
    add({"HRD 4096 refused", none, SetP, 0x7F00006E, [] { return record(24, 1, {{12, 5000}, {16, 4096}, {20, 1}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"HRD 4097 in Executing", in_state(OMX_StateExecuting), SetP, 0x7F00006E,
         [] { return record(24, 1, {{12, 5000}, {16, 4097}, {20, 300000}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // This parameter is accepted while Executing, unlike several others. The initial
             // level goes to the static record, and the buffer size and bit rate are checked in
             // the dynamic one.
             EXPECT_EQ(e.s().rateControl.hrdInitialFill, 5000);
             EXPECT_EQ(e.d().rateControl.hrdBufferBits, 4097);
             EXPECT_EQ(e.dg().bitrateTarget, 300000);
             EXPECT_EQ(e.p()->bHRDBufferSizeSet, 1u);
             auto g = record(24, 1);
             EXPECT_EQ(e.call(GetP, 0x7F00006E, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 16), 4097u);
         }});
    // A read is refused as well in the Invalid state, and the caller's record must come back
    // unchanged.
    add({"in Invalid", in_state(OMX_StateInvalid), GetP, 0x06000004, [] { return record(20, 1); },
         OMX_ErrorIncorrectStateOperation, nothing});
    // The record claims 8 bytes, not even enough to reach its port index, but record() still
    // supplies 128, so the test itself stays within its buffer.
    add({"a short nSize", none, SetP, 0x06000004, [] { return record(8, 1); }, OMX_ErrorBadParameter, nothing});
    add({"version 1.0", none, SetP, 0x06000004,
         [] {
             auto b = record(20, 1, {{12, 1}, {16, 1000}});
             // Clears the minor version, turning 1.1 into 1.0 and leaving everything else well
             // formed.
             b[5] = 0;
             return b;
         },
         OMX_ErrorVersionMismatch, nothing});
    // ---- configurations ----
    add({"bit rate 1000000 with constant bit rate",
         [](Enc& e) { EXPECT_EQ(e.call(SetP, 0x06000004, record(20, 1, {{12, 2}, {16, 64000}})), OMX_ErrorNone); },
         SetC, 0x06000011, [] { return record(16, 1, {{12, 1000000}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // With constant bit rate the HRD buffer holds half a second of stream: 1000000 / 2 =
             // 500000 bits.
             EXPECT_EQ(e.d().rateControl.hrdBufferBits, 500000);
             EXPECT_EQ(e.p()->bRateControlChanged, 1u);
             // A new rate marks both the rate control and the dynamic parameters as changed.
             EXPECT_EQ(e.p()->bDynParamsChanged, 1u);
             auto g = record(16, 1);
             EXPECT_EQ(e.call(GetC, 0x06000011, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 1000000u);
         }});
    add({"bit rate 1000000 with variable bit rate", in_state(OMX_StateExecuting), SetC, 0x06000011,
         [] { return record(16, 1, {{12, 1000000}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // With variable bit rate the buffer holds a whole second, 1000000 bits, twice the
             // figure for constant bit rate.
             EXPECT_EQ(e.d().rateControl.hrdBufferBits, 1000000);
             EXPECT_EQ(e.def(1).format.video.nBitrate, 1000000u);
         }});
    add({"frame rate 29.97", none, SetC, 0x06000012, [] { return record(16, 1, {{12, 1964113}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             // 1964113 x 1000 / 65536 is 29969.98 and is cut to 29969, not rounded.
             EXPECT_EQ(e.dg().outFrameRateMilli, 29969);
             // The reference rate keeps its 15000; this configuration moves the output rate alone.
             EXPECT_EQ(e.dg().refFrameRateMilli, 15000);
             auto g = record(16, 1);
             EXPECT_EQ(e.call(GetC, 0x06000012, g), OMX_ErrorNone);
             // The way back loses a little: 29969 x 65536 / 1000 is 1964048.38, cut to 1964048. A
             // client must not expect the exact value it set.
             EXPECT_EQ(at(g, 12), 1964048u);
         }});
    // A whole number of frames survives the conversion exactly, in contrast to 29.97. The product
    // passes the signed 32-bit range on the way.
    add({"frame rate 60", none, SetC, 0x06000012, [] { return record(16, 1, {{12, 3932160}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             auto g = record(16, 1);
             EXPECT_EQ(e.call(GetC, 0x06000012, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 3932160u);
         }});
    add({"intra refresh true", none, SetC, 0x06000013, [] { return record(16, 1, {{12, 1}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             auto g = record(16, 1);
             EXPECT_EQ(e.call(GetC, 0x06000013, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 1u);
         }});
    // The request is switched on first, so this shows it being withdrawn and not merely absent
    // from the start.
    add({"intra refresh false", [](Enc& e) { e.call(SetC, 0x06000013, record(16, 1, {{12, 1}})); }, SetC, 0x06000013,
         [] { return record(16, 1, {{12, 0}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // The 7 placed in the record proves that the read writes a 0, and does not just leave
             // the word alone.
             auto g = record(16, 1, {{12, 7}});
             EXPECT_EQ(e.call(GetC, 0x06000013, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 0u);
         }});
    // The first value is the IDR period, which is part of the create parameters and cannot move to
    // 30 while Executing. The next row leaves it at 1 and may change the P-frame count.
    add({"AVC intra period {30, 30} in Executing", in_state(OMX_StateExecuting), SetC, 0x06000019,
         [] { return record(20, 1, {{12, 30}, {16, 30}}); }, OMX_ErrorIncorrectStateOperation, nothing});
    add({"AVC intra period {1, 30} in Executing", in_state(OMX_StateExecuting), SetC, 0x06000019,
         [] { return record(20, 1, {{12, 1}, {16, 30}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // The intra period is dynamic and takes effect in Executing; the create parameters
             // are not marked changed.
             EXPECT_EQ(e.dg().intraPeriod, 30);
             EXPECT_EQ(e.s().idrPeriod, 1);
             EXPECT_EQ(e.p()->bCreateParamsChanged, 0u);
         }});
    add({"AVC intra period {30, 30} in Loaded", none, SetC, 0x06000019,
         [] { return record(20, 1, {{12, 30}, {16, 30}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // In Loaded the IDR period may change, and the create flag tells the component that
             // the codec has to be given it.
             EXPECT_EQ(e.s().idrPeriod, 30);
             EXPECT_EQ(e.p()->bCreateParamsChanged, 1u);
             auto g = record(20, 1);
             EXPECT_EQ(e.call(GetC, 0x06000019, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 30u);
         }});
    // The NAL size limits slices by bytes, which has a meaning in slice mode 2 alone. The read is
    // refused under the same condition.
    add({"NAL size before slice mode 2", none, SetC, 0x0600001A, [] { return record(16, 1, {{12, 500}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"NAL size read before slice mode 2", none, GetC, 0x0600001A, [] { return record(16, 1); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"NAL size after slice mode 2",
         [](Enc& e) { EXPECT_EQ(e.call(SetC, 0x7F000011, record(20, 1, {{12, 2}, {16, 300}})), OMX_ErrorNone); }, SetC,
         0x0600001A, [] { return record(16, 1, {{12, 500}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // The configuration changes the dynamic limit to 500, while the static one keeps the
             // 300 from the slice settings made before it.
             EXPECT_EQ(e.d().sliceCoding.sliceLimitSize, 500);
             EXPECT_EQ(e.s().sliceCoding.sliceLimitSize, 300);
             auto g = record(16, 1);
             EXPECT_EQ(e.call(GetC, 0x0600001A, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 500u);
         }});
    add({"pixel information", none, SetC, 0x7F00000E, [] { return record(20, 1, {{12, 11}, {16, 10}}); },
         OMX_ErrorNone, [](Enc& e, auto&) {
             // The height comes first in this record: the word at 12 is the height and the word at
             // 16 the width.
             EXPECT_EQ(e.dg().sarHeight, 11);
             EXPECT_EQ(e.dg().sarWidth, 10);
         }});
    add({"search range in Loaded", none, SetC, 0x7F00000F,
         [] { return record(32, 1, {{12, 2}, {16, 64}, {20, 0xFFF0}, {24, 48}, {28, 8}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             // In Loaded the range is written to the static record too and its group preset is
             // switched on.
             EXPECT_EQ(e.s().interCoding.searchWidthP, 64);
             EXPECT_EQ(e.s().interCoding.interGroupPreset, 1);
             EXPECT_EQ(e.p()->bSearchRangeChanged, 1u);
             auto g = record(32, 1);
             EXPECT_EQ(e.call(GetC, 0x7F00000F, g), OMX_ErrorNone);
             // Heights are kept in 16 signed bits: 0xFFF0 is -16 and is widened to 0xFFFFFFF0 when
             // read.
             EXPECT_EQ(at(g, 20), 0xFFFFFFF0u);
         }});
    add({"search range in Executing: the dynamic record only", in_state(OMX_StateExecuting), SetC, 0x7F00000F,
         [] { return record(32, 1, {{12, 2}, {16, 64}, {20, 16}, {24, 48}, {28, 8}}); }, OMX_ErrorNone,
         [](Enc& e, auto&) {
             // Once the codec is running its create parameters are left alone, so the static width
             // stays at 144. Compare the row above, where both could change.
             EXPECT_EQ(e.d().interCoding.searchWidthP, 64);
             EXPECT_EQ(e.s().interCoding.searchWidthP, 144);
         }});
    add({"QP settings", none, SetC, 0x7F000010,
         [] { return record(48, 1, {{12, 20}, {16, 40}, {20, 0xFFFFFFF6}, {24, 21}, {28, 41}, {32, 11}, {36, 2},
                                    {40, 42}, {44, 12}}); },
         OMX_ErrorNone, [](Enc& e, auto&) {
             // Negative limits are allowed: 0xFFFFFFF6 is -10, and the read returns the same 32
             // bits.
             EXPECT_EQ(e.d().rateControl.iQpMin, -10);
             EXPECT_EQ(e.s().rateControl.bQpMin, 12);
             auto g = record(48, 1);
             EXPECT_EQ(e.call(GetC, 0x7F000010, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 20), 0xFFFFFFF6u);
             EXPECT_EQ(at(g, 44), 12u);
         }});
    add({"slice mode 3 refused", none, SetC, 0x7F000011, [] { return record(20, 1, {{12, 3}, {16, 9}}); },
         OMX_ErrorUnsupportedSetting, nothing});
    add({"HRD configuration 4096 refused", in_state(OMX_StateExecuting), SetC, 0x7F00006F,
         [] { return record(20, 1, {{12, 4096}, {16, 100000}}); }, OMX_ErrorUnsupportedSetting, nothing});
    // The buffer size of 5000 is large enough, so the zero bit rate is what gets refused.
    add({"HRD configuration with bit rate 0 refused", none, SetC, 0x7F00006F,
         [] { return record(20, 1, {{12, 5000}, {16, 0}}); }, OMX_ErrorUnsupportedSetting, nothing});
    add({"HRD configuration 4097 in Executing", in_state(OMX_StateExecuting), SetC, 0x7F00006F,
         [] { return record(20, 1, {{12, 4097}, {16, 100000}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // In Executing the new size goes to the dynamic record; the static one keeps 64000
             // and the flag that marks a client's own setting stays clear.
             EXPECT_EQ(e.d().rateControl.hrdBufferBits, 4097);
             EXPECT_EQ(e.s().rateControl.hrdBufferBits, 64000);
             EXPECT_EQ(e.p()->bHRDBufferSizeSet, 0u);
             auto g = record(20, 1);
             EXPECT_EQ(e.call(GetC, 0x7F00006F, g), OMX_ErrorNone);
             EXPECT_EQ(at(g, 12), 4097u);
             EXPECT_EQ(at(g, 16), 100000u);
         }});
    add({"HRD configuration 4097 in Loaded", none, SetC, 0x7F00006F,
         [] { return record(20, 1, {{12, 4097}, {16, 100000}}); }, OMX_ErrorNone, [](Enc& e, auto&) {
             // In Loaded the same record also sets the initial fill to the whole buffer size and
             // raises the flag.
             EXPECT_EQ(e.s().rateControl.hrdInitialFill, 4097);
             EXPECT_EQ(e.p()->bHRDBufferSizeSet, 1u);
         }});
    add({"a configuration in Invalid", in_state(OMX_StateInvalid), SetC, 0x06000011,
         [] { return record(16, 1, {{12, 5}}); }, OMX_ErrorIncorrectStateOperation, nothing});
    add({"a configuration neither handles: the base's answer", none, SetC, 0x06000014, [] { return record(16, 1); },
         OMX_ErrorUnsupportedIndex, nothing});
    // Every configuration refuses port 0 and a wrong nSize.
    const std::pair<OMX_U32, OMX_U32> kConfigs[] = {{0x06000011, 16}, {0x06000012, 16}, {0x06000013, 16},
                                                    {0x06000019, 20}, {0x0600001A, 16}, {0x7F00000E, 20},
                                                    {0x7F00000F, 32}, {0x7F000010, 48}, {0x7F000011, 20},
                                                    {0x7F00006F, 20}};
    // Ten indexes, two directions and two faults add forty rows.
    for (auto [idx, size] : kConfigs) {
        for (Op op : {SetC, GetC}) {
            // The size is captured under a new name because a lambda could not capture a
            // structured binding directly before C++20. The 5000 is above the HRD limit, so that
            // index too is refused for its port and not for its value.
            add({"a configuration on port 0", none, op, idx, [size = size] { return record(size, 0, {{12, 5000}}); },
                 OMX_ErrorBadPortIndex, nothing});
            // Four bytes too many is an error just as a short record is: nSize has to match the
            // index exactly.
            add({"a configuration with nSize + 4", none, op, idx,
                 [size = size] { return record(size + 4, 1, {{12, 5000}}); }, OMX_ErrorBadParameter, nothing});
        }
    }
    return t;
}

class H264VEncParams : public ::testing::Test {
protected:
    // The decoder framework keeps state between boards, so it is put back before each test.
    void SetUp() override { viddec_reset_framework(); }
    fwtest::Board board;
};

TEST_F(H264VEncParams, EveryIndexByTable) {
    // The work runs inside the board. An ASSERT in this lambda leaves the lambda alone, so a
    // failed one skips the remaining rows; the outer ASSERT judges the board's own result and
    // prints its reason and console.
    ASSERT_TRUE(board.run([&] {
        VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX);
        // Set up once for the whole table, before the first handle is asked for.
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        BaseImage_MvxhdFrameworkInit();
        for (const Row& r : rows()) {
            SCOPED_TRACE(r.what);
            Enc e;
            OMX_CALLBACKTYPE cb = {on_event, on_buffer, on_buffer};
            // A fresh component for each row keeps what one row stored from reaching the next. The
            // cast is needed because OMX_STRING is a plain char pointer.
            ASSERT_EQ(OMX_GetHandle(&e.h, const_cast<char*>(OMX_H264VE_COMPONENT_NAME), nullptr, &cb), OMX_ErrorNone);
            r.before(e);
            std::vector<uint8_t> b = r.bytes();
            const std::vector<uint8_t> given = b;
            // Taken after the preparation and right before the call, so a difference can come from
            // this one call.
            const Snapshot was(e);
            EXPECT_EQ(e.call(r.op, r.index, b), r.want);
            // An error code means no effect, in the component and in the caller's record, unless
            // the row says otherwise. NoMore counts as a refusal here, which is why the port
            // format query that writes a rate sets keeps.
            if (r.want != OMX_ErrorNone && !r.keeps) {
                EXPECT_TRUE(Snapshot(e) == was) << "a refused call changed the component";
                EXPECT_TRUE(b == given) << "a refused call changed the caller's record";
            }
            // Comes after the comparison because many checks make further calls.
            r.check(e, b);
            // Rows may have left the component in Idle, Executing or Invalid. It was never really
            // moved there, so the state and the port's enable flag are put back to let the handle
            // be freed as from Loaded.
            e.state(OMX_StateLoaded);
            e.def(0).bEnabled = OMX_TRUE;
            ASSERT_EQ(OMX_FreeHandle(e.h), OMX_ErrorNone);
        }
    })) << board.status().reason << "\n"
        << board.console();
}

// Hostile records: every refusal leaves the component as it was, and no
// size makes a division fault or a buffer that wraps.
TEST_F(H264VEncParams, HostileSizesAreRefusedWholeAndNeverWrap) {
    ASSERT_TRUE(board.run([&] {
        VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX);
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        BaseImage_MvxhdFrameworkInit();
        Enc e;
        OMX_CALLBACKTYPE cb = {on_event, on_buffer, on_buffer};
        ASSERT_EQ(OMX_GetHandle(&e.h, const_cast<char*>(OMX_H264VE_COMPONENT_NAME), nullptr, &cb), OMX_ErrorNone);
        // Taken once for the whole list: since every size below must be refused, the component has
        // to match this first picture after each of them.
        const Snapshot was(e);
        struct Size {
            uint32_t W, H;
            int32_t S;
        };
        // Besides zero and a negative stride, the sizes sit at arithmetic limits. 16384 x 262144
        // is exactly 2^32 and wraps to 0; 46341 squared is just past the signed 32-bit limit, and
        // 46352 x 46341 x 3 passes 2^32 before it is halved; 65536 x 65535 x 3 / 2 does not fit in
        // 32 bits at all.
        for (Size z : {Size{0, 0, 4096}, Size{65535, 65535, 65536}, Size{46341, 46341, 46352}, Size{176, 0, 4096},
                       Size{16384, 262144, 16384}, Size{176, 144, -4096}}) {
            SCOPED_TRACE(std::to_string(z.W) + " x " + std::to_string(z.H));
            EXPECT_EQ(e.input(z.W, z.H, z.S), OMX_ErrorUnsupportedSetting);
            EXPECT_TRUE(Snapshot(e) == was);
        }
        // The 2-D lines and the stereo content type are held to 32 bits too.
        EXPECT_EQ(e.input(16384, 100000, 16384), OMX_ErrorNone);
        // The size accepted just above needs 16384 x 100000 x 3 / 2 = 2457600000 bytes, which fits
        // in 32 unsigned bits. From here on this is the state that refusals must preserve.
        const Snapshot big(e);
        // This content type multiplies the 2-D lines by four, so the buffer would need 9830400000
        // bytes. A size that was fine when it was set is thus tested again when the content type
        // changes.
        EXPECT_EQ(e.content(3), OMX_ErrorUnsupportedSetting);
        EXPECT_TRUE(Snapshot(e) == big);
        // The 2-D height is the largest 32-bit value, which wraps as soon as it is multiplied by a
        // stride.
        EXPECT_EQ(e.call(SetP, 0x7F000057, record(28, 0, {{20, 16384}, {24, 0xFFFFFFFF}})), OMX_ErrorUnsupportedSetting);
        EXPECT_TRUE(Snapshot(e) == big);
        // 2 is the first missing port. 0xFFFFFFFF is -1 when taken as signed and would pass a
        // signed comparison with the number of ports.
        for (uint32_t port : {2u, 0xFFFFFFFFu}) {
            EXPECT_EQ(e.call(SetP, 0x02000001, record(96, port)), OMX_ErrorBadPortIndex);
            EXPECT_EQ(e.call(SetC, 0x06000011, record(16, port, {{12, 1}})), OMX_ErrorBadPortIndex);
            EXPECT_EQ(e.call(SetP, 0x7F000057, record(28, port)), OMX_ErrorBadPortIndex);
        }
        EXPECT_EQ(e.call(SetP, 0x06000006, record(28, 1, {{12, 1}, {16, 0x1000000}})), OMX_ErrorNone);
        // 0x80000000 x 256 is 2^39, whose low 32 bits are 0 just like those of the value before
        // it. A zero period is the expected result of both, even for this large frame.
        EXPECT_EQ(e.call(SetP, 0x06000006, record(28, 1, {{12, 1}, {16, 0x80000000u}})), OMX_ErrorNone);
        EXPECT_EQ(e.p()->tVedEncStaticParams.intraCoding.refreshPeriod, 0);
        auto g = record(28, 1);
        EXPECT_EQ(e.call(GetP, 0x06000006, g), OMX_ErrorNone);
        // With a stored period of 0 the read has to answer 0 and not divide by it.
        EXPECT_EQ(at(g, 16), 0u);
        ASSERT_EQ(OMX_FreeHandle(e.h), OMX_ErrorNone);
    })) << board.status().reason << "\n"
        << board.console();
}

// ---- the records' layouts --------------------------------------------------------------

struct Layout {
    const char* name;
    // The measured size and the size it must have. A field added at the end moves no offset, so
    // the size is what catches it.
    size_t size, expected;
    std::vector<std::pair<size_t, size_t>> fields;   // (offset in the struct, expected offset)
};

// Makes a pair of the offset the compiler gives and the offset the record must have. It is
// undefined again after this test.
#define FIELD(T, f, o) {offsetof(T, f), o}
TEST(H264VEncRecords, VendorLayoutsByByteOffset) {
    // The records start with nSize, nVersion and nPortIndex, which is why the first field of their
    // own is at 12. Most fields are words; in ADVANCEDFMO two single bytes at 12 and 13 are
    // followed by padding up to 16, and the final parameter takes the eight bytes from 28 to 36.
    const Layout kLayouts[] = {
        {"DATASYNCMODE", sizeof(OMX_VK_VIDEO_PARAM_DATASYNCMODE), 20,
         {FIELD(OMX_VK_VIDEO_PARAM_DATASYNCMODE, nPortIndex, 8), FIELD(OMX_VK_VIDEO_PARAM_DATASYNCMODE, eDataMode, 12),
          FIELD(OMX_VK_VIDEO_PARAM_DATASYNCMODE, nNumDataUnits, 16)}},
        {"NALUSETTINGS", sizeof(OMX_VK_VIDEO_PARAM_NALUSETTINGS), 32,
         {FIELD(OMX_VK_VIDEO_PARAM_NALUSETTINGS, nStartOfSequenceMask, 12),
          FIELD(OMX_VK_VIDEO_PARAM_NALUSETTINGS, nEndOfSequenceMask, 16),
          FIELD(OMX_VK_VIDEO_PARAM_NALUSETTINGS, nIdrPictureMask, 20),
          FIELD(OMX_VK_VIDEO_PARAM_NALUSETTINGS, nIntraPictureMask, 24),
          FIELD(OMX_VK_VIDEO_PARAM_NALUSETTINGS, nNonIntraPictureMask, 28)}},
        {"MEBLOCKSIZE", sizeof(OMX_VK_VIDEO_PARAM_MEBLOCKSIZE), 20,
         {FIELD(OMX_VK_VIDEO_PARAM_MEBLOCKSIZE, eMinBlockSizeP, 12),
          FIELD(OMX_VK_VIDEO_PARAM_MEBLOCKSIZE, eMinBlockSizeB, 16)}},
        {"INTRAPREDSETTINGS", sizeof(OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS), 32,
         {FIELD(OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS, nLuma4x4Modes, 12),
          FIELD(OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS, nLuma8x8Modes, 16),
          FIELD(OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS, nLuma16x16Modes, 20),
          FIELD(OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS, nChroma8x8Modes, 24),
          FIELD(OMX_VK_VIDEO_PARAM_INTRAPREDSETTINGS, eChromaComponents, 28)}},
        {"ENCODERPRESET", sizeof(OMX_VK_VIDEO_PARAM_ENCODERPRESET), 20,
         {FIELD(OMX_VK_VIDEO_PARAM_ENCODERPRESET, eEncodingPreset, 12),
          FIELD(OMX_VK_VIDEO_PARAM_ENCODERPRESET, eRateControlPreset, 16)}},
        {"FRAMEDATACONTENT", sizeof(OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT), 16,
         {FIELD(OMX_VK_VIDEO_PARAM_FRAMEDATACONTENT, eContentType, 12)}},
        {"TRANSFORMBLOCKSIZE", sizeof(OMX_VK_VIDEO_PARAM_TRANSFORMBLOCKSIZE), 16,
         {FIELD(OMX_VK_VIDEO_PARAM_TRANSFORMBLOCKSIZE, eTransformBlockSize, 12)}},
        {"VUISETTINGS", sizeof(OMX_VK_VIDEO_PARAM_VUISETTINGS), 24,
         {FIELD(OMX_VK_VIDEO_PARAM_VUISETTINGS, bAspectRatioPresent, 12),
          FIELD(OMX_VK_VIDEO_PARAM_VUISETTINGS, eAspectRatioCode, 16),
          FIELD(OMX_VK_VIDEO_PARAM_VUISETTINGS, bFullRange, 20)}},
        {"ADVANCEDFMO", sizeof(OMX_VK_VIDEO_PARAM_ADVANCEDFMO), 36,
         {FIELD(OMX_VK_VIDEO_PARAM_ADVANCEDFMO, nNumSliceGroups, 12),
          FIELD(OMX_VK_VIDEO_PARAM_ADVANCEDFMO, nSliceGroupMapType, 13),
          FIELD(OMX_VK_VIDEO_PARAM_ADVANCEDFMO, nSliceGroupChangeDir, 16),
          FIELD(OMX_VK_VIDEO_PARAM_ADVANCEDFMO, nSliceGroupChangeRate, 20),
          FIELD(OMX_VK_VIDEO_PARAM_ADVANCEDFMO, nSliceGroupChangeCycle, 24),
          FIELD(OMX_VK_VIDEO_PARAM_ADVANCEDFMO, nSliceGroupParam, 28)}},
        {"AVCINTERLACESETTINGS", sizeof(OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS), 24,
         {FIELD(OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS, eInterlaceCodingType, 12),
          FIELD(OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS, bFieldOrderFlag, 16),
          FIELD(OMX_VK_VIDEO_PARAM_AVCINTERLACESETTINGS, bFieldCodingFlag, 20)}},
        {"STEREOINFO2004", sizeof(OMX_VK_VIDEO_PARAM_STEREOINFO2004), 20,
         {FIELD(OMX_VK_VIDEO_PARAM_STEREOINFO2004, bStereoInfoFlag1, 12),
          FIELD(OMX_VK_VIDEO_PARAM_STEREOINFO2004, bStereoInfoFlag2, 16)}},
        {"STEREOFRAMEPACKING2010", sizeof(OMX_VK_VIDEO_PARAM_STEREOFRAMEPACKING2010), 20,
         {FIELD(OMX_VK_VIDEO_PARAM_STEREOFRAMEPACKING2010, eFramePackingType, 12),
          FIELD(OMX_VK_VIDEO_PARAM_STEREOFRAMEPACKING2010, nGridPositions, 16)}},
        {"2DBUFFERALLOCDIMENSION", sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION), 28,
         {FIELD(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION, nWidthAlignment, 12),
          FIELD(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION, nHeightAlignment, 16),
          FIELD(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION, nWidth, 20),
          FIELD(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION, nHeight, 24)}},
        {"AVCHRDBUFFERSETTING", sizeof(OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING), 24,
         {FIELD(OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING, nInitialBufferLevel, 12),
          FIELD(OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING, nHRDBufferSize, 16),
          FIELD(OMX_VK_VIDEO_PARAM_AVCHRDBUFFERSETTING, nTargetBitrate, 20)}},
        {"CONFIG_PIXELINFO", sizeof(OMX_VK_VIDEO_CONFIG_PIXELINFO), 20,
         {FIELD(OMX_VK_VIDEO_CONFIG_PIXELINFO, nAspectHeight, 12), FIELD(OMX_VK_VIDEO_CONFIG_PIXELINFO, nAspectWidth, 16)}},
        {"CONFIG_MESEARCHRANGE", sizeof(OMX_VK_VIDEO_CONFIG_MESEARCHRANGE), 32,
         {FIELD(OMX_VK_VIDEO_CONFIG_MESEARCHRANGE, eMvPrecision, 12),
          FIELD(OMX_VK_VIDEO_CONFIG_MESEARCHRANGE, nSearchWidthP, 16),
          FIELD(OMX_VK_VIDEO_CONFIG_MESEARCHRANGE, nSearchHeightP, 20),
          FIELD(OMX_VK_VIDEO_CONFIG_MESEARCHRANGE, nSearchWidthB, 24),
          FIELD(OMX_VK_VIDEO_CONFIG_MESEARCHRANGE, nSearchHeightB, 28)}},
        {"CONFIG_QPSETTINGS", sizeof(OMX_VK_VIDEO_CONFIG_QPSETTINGS), 48,
         {FIELD(OMX_VK_VIDEO_CONFIG_QPSETTINGS, nIQp, 12), FIELD(OMX_VK_VIDEO_CONFIG_QPSETTINGS, nIQpMax, 16),
          FIELD(OMX_VK_VIDEO_CONFIG_QPSETTINGS, nIQpMin, 20), FIELD(OMX_VK_VIDEO_CONFIG_QPSETTINGS, nPQp, 24),
          FIELD(OMX_VK_VIDEO_CONFIG_QPSETTINGS, nPQpMax, 28), FIELD(OMX_VK_VIDEO_CONFIG_QPSETTINGS, nPQpMin, 32),
          FIELD(OMX_VK_VIDEO_CONFIG_QPSETTINGS, nBQpOffset, 36), FIELD(OMX_VK_VIDEO_CONFIG_QPSETTINGS, nBQpMax, 40),
          FIELD(OMX_VK_VIDEO_CONFIG_QPSETTINGS, nBQpMin, 44)}},
        {"CONFIG_SLICESETTINGS", sizeof(OMX_VK_VIDEO_CONFIG_SLICESETTINGS), 20,
         {FIELD(OMX_VK_VIDEO_CONFIG_SLICESETTINGS, eSliceLimitMode, 12),
          FIELD(OMX_VK_VIDEO_CONFIG_SLICESETTINGS, nSliceLimitSize, 16)}},
        {"CONFIG_AVCHRDBUFFERSETTING", sizeof(OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING), 20,
         {FIELD(OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING, nHRDBufferSize, 12),
          FIELD(OMX_VK_VIDEO_CONFIG_AVCHRDBUFFERSETTING, nEncodeBitrate, 16)}},
    };
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.size, l.expected);
        // A failure prints the two offsets but not the field, which has to be found by its
        // expected offset in the record named by the trace.
        for (auto [got, want] : l.fields) EXPECT_EQ(got, want);
    }
}
#undef FIELD

// The component's creation, dynamic and status records where the codec
// library reads them: each field's byte offset and width against the
// library's own offsets (h264enc.h), so a field of either side that moves
// apart from the other fails here.
#define AT(T, f, lib, width) {#T "." #f, offsetof(T, f), sizeof(static_cast<T*>(nullptr)->f), lib, width}
// Each entry pairs a field of the component's structure with the library's offset and width. The
// macro's null pointer is never followed, because sizeof does not evaluate its operand. The width
// matters as well as the offset: a field that grew into padding would keep its neighbours in
// place.
TEST(H264VEncRecords, ComponentRecordsMatchTheCodecLibrary) {
    struct Row {
        const char* field;
        // libOffset and libSize are the library's side, offset and size the component's. This
        // local Row hides the table's type of the same name.
        size_t offset, size, libOffset, libSize;
    } rows[] = {
        AT(H264ENC_CreateParams, rateControl.rcGroupPreset, H264ENC_C_RC_PRESET, 1),
        AT(H264ENC_CreateParams, rateControl.scalingMode, H264ENC_C_RC_FLAGS, 1),
        AT(H264ENC_CreateParams, rateControl.rcMethod, H264ENC_C_RC_LOWDELAY, 1),
        AT(H264ENC_CreateParams, rateControl.iQp, H264ENC_C_RC_QP, 1),
        AT(H264ENC_CreateParams, rateControl.bQpMin, H264ENC_C_RC_QP + 8, 1),
        AT(H264ENC_CreateParams, rateControl.rcBytes[0], H264ENC_C_RC_ALGORITHM, 1),
        AT(H264ENC_CreateParams, rateControl.rcBytes[1], H264ENC_C_RC_CHROMA_OFFSET, 1),
        AT(H264ENC_CreateParams, rateControl.rcBytes[2], H264ENC_C_RC_HRD_FLAG, 1),
        AT(H264ENC_CreateParams, rateControl.hrdBufferBits, H264ENC_C_RC_HRD_SIZE, 4),
        AT(H264ENC_CreateParams, interCoding.interGroupPreset, H264ENC_C_INTER_PRESET, 1),
        AT(H264ENC_CreateParams, interCoding.searchWidthP, H264ENC_C_INTER_RANGE, 2),
        AT(H264ENC_CreateParams, interCoding.searchHeightP, H264ENC_C_INTER_RANGE + 2, 2),
        AT(H264ENC_CreateParams, interCoding.searchWidthB, H264ENC_C_INTER_RANGE + 4, 2),
        AT(H264ENC_CreateParams, interCoding.searchHeightB, H264ENC_C_INTER_RANGE + 6, 2),
        AT(H264ENC_CreateParams, interCoding.interBytes[1], H264ENC_C_INTER_MODE, 1),
        AT(H264ENC_CreateParams, interCoding.smallestBlockP, H264ENC_C_INTER_F, 1),
        AT(H264ENC_CreateParams, intraCoding.intraGroupPreset, H264ENC_C_INTRA_PRESET, 1),
        AT(H264ENC_CreateParams, intraCoding.luma4x4Modes, H264ENC_C_INTRA_MASKS, 2),
        AT(H264ENC_CreateParams, intraCoding.luma8x8Modes, H264ENC_C_INTRA_MASKS + 2, 2),
        AT(H264ENC_CreateParams, nalUnitControl.nalGroupPreset, H264ENC_C_HDR_PRESET, 2),
        AT(H264ENC_CreateParams, nalUnitControl.nalMaskStartOfSequence, H264ENC_C_HDR_MASKS, 2),
        AT(H264ENC_CreateParams, nalUnitControl.nalMaskNonIntraPicture, H264ENC_C_HDR_MASKS + 6, 2),
        AT(H264ENC_CreateParams, nalUnitControl.nalMaskEndOfSequence, H264ENC_C_HDR_END, 2),
        AT(H264ENC_CreateParams, sliceCoding.sliceGroupPreset, H264ENC_C_SLICE_PRESET, 1),
        AT(H264ENC_CreateParams, sliceCoding.sliceLimitMode, H264ENC_C_SLICE_MODE, 1),
        AT(H264ENC_CreateParams, sliceCoding.sliceLimitSize, H264ENC_C_SLICE_COUNT, 2),
        AT(H264ENC_CreateParams, sliceCoding.sliceBytes, H264ENC_C_SLICE_ROWS, 3),
        AT(H264ENC_CreateParams, sliceCoding.nalFraming, H264ENC_C_NO_START_CODES, 1),
        AT(H264ENC_CreateParams, loopFilter.loopFilterPreset, H264ENC_C_DEBLOCK_PRESET, 1),
        AT(H264ENC_CreateParams, loopFilter.deblockMode, H264ENC_C_DEBLOCK_CONTROL, 1),
        AT(H264ENC_CreateParams, loopFilter.loopFilterBytes, H264ENC_C_DEBLOCK_OFFSETS, 2),
        AT(H264ENC_CreateParams, fmoCoding.fmoEnable, H264ENC_C_RESERVED182, 1),
        AT(H264ENC_CreateParams, fmoCoding.numSliceGroups, H264ENC_C_TABLE_SELECT, 1),
        AT(H264ENC_CreateParams, vuiCoding.vuiWord, H264ENC_C_FRAME_UNIT, 4),
        AT(H264ENC_CreateParams, stereoInfo.stereoInfoPreset, H264ENC_C_STEREO_INFO, 1),
        AT(H264ENC_CreateParams, stereoInfo.stereoInfoFlag1, H264ENC_C_STEREO_TOP_LEFT, 1),
        AT(H264ENC_CreateParams, stereoInfo.stereoInfoFlag2, H264ENC_C_STEREO_SELF, 1),
        AT(H264ENC_CreateParams, framePacking.framePackingPreset, H264ENC_C_PACKING, 1),
        AT(H264ENC_CreateParams, framePacking.framePackingType, H264ENC_C_PACKING_TYPE, 1),
        AT(H264ENC_CreateParams, fieldCodingMode, H264ENC_C_FIELD_CODING, 1),
        AT(H264ENC_CreateParams, fieldCodingFlag, H264ENC_C_INTRA_SECOND, 1),
        AT(H264ENC_CreateParams, tailByte1, H264ENC_C_GOP, 1),
        // Byte 221 is the entropy coder (CABAC not with baseline), 222 the
        // transform size (8 x 8 only with high), whatever the library's names.
        AT(H264ENC_CreateParams, entropyCodingMode, H264ENC_C_TRANSFORM, 1),
        AT(H264ENC_CreateParams, transformSize, H264ENC_C_ENTROPY, 1),
        AT(H264ENC_CreateParams, tailByte2, H264ENC_C_B223, 1),
        AT(H264ENC_CreateParams, tailByte3, H264ENC_C_B224, 1),
        AT(H264ENC_CreateParams, idrPeriod, H264ENC_C_IDR_INTERVAL, 4),
        AT(H264ENC_CreateParams, tailWords[0], H264ENC_C_TABLES_ADDR, 4),
        AT(H264ENC_CreateParams, tailWords[1], H264ENC_C_MAX_INTRA, 4),
        AT(H264ENC_CreateParams, tailWords[2], H264ENC_C_DEBUG, 4),
        AT(H264ENC_CreateParams, tailWords[3], H264ENC_C_TRACE_PICTURES, 4),
        AT(H264ENC_CreateParams, tailBytes[0], H264ENC_C_MBINFO, 1),
        AT(H264ENC_CreateParams, tailReserved[0], H264ENC_C_EXTRA_REF, 4),
        AT(H264ENC_CreateParams, tailReserved[2], H264ENC_C_FORCE_RELOAD, 4),
        AT(H264ENC_DynParams, rateControl.rcGroupPreset, H264ENC_D_RC_PRESET, 1),
        AT(H264ENC_DynParams, interCoding.interGroupPreset, H264ENC_D_INTER_PRESET, 1),
        AT(H264ENC_DynParams, sliceCoding.sliceGroupPreset, H264ENC_D_SLICE_PRESET, 1),
        AT(H264ENC_DynParams, sliceCoding.sliceLimitMode, H264ENC_D_SLICE_PRESET + 1, 1),
        AT(H264ENC_DynParams, sliceCoding.sliceLimitSize, H264ENC_D_SLICE_PRESET + 2, 2),
        // The two 16-bit offsets, each in the low half of a word.
        AT(H264ENC_DynParams, reserved[1], H264ENC_D_OFFSET_A, 4),
        AT(H264ENC_DynParams, reserved[2], H264ENC_D_OFFSET_B, 4),
        AT(H264ENC_Status, minNumBufSets, offsetof(IH264ENC_Status, minNumBufSets), 4),
        AT(H264ENC_Status, configurationId, offsetof(IH264ENC_Status, configurationId), 4),
        AT(H264ENC_Status, levelCode, offsetof(IH264ENC_Status, levelCode), 4),
        AT(H264ENC_Status, outputUnitMode, offsetof(IH264ENC_Status, outputUnitMode), 4),
        AT(H264ENC_Status, dynParams, offsetof(IH264ENC_Status, dynParams), sizeof(VIDENC2_DynParams)),
        AT(H264ENC_Status, groups, offsetof(IH264ENC_Status, groups), 168),
        AT(H264ENC_Status, tail, offsetof(IH264ENC_Status, debugTrace), 20),
    };
    // The fields listed above do not cover the whole records, so the total sizes are compared too.
    // They catch anything added or lost at the end.
    EXPECT_EQ(sizeof(H264ENC_CreateParams), sizeof(IH264ENC_Params));
    EXPECT_EQ(sizeof(H264ENC_DynParams), sizeof(IH264ENC_DynamicParams));
    EXPECT_EQ(sizeof(H264ENC_Status), sizeof(IH264ENC_Status));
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
TEST_F(H264VEncParams, MissingPortsAreRefusedFirst) {
    // The entry names the setting direction; the loop below adds the matching read. The size is
    // the one used for the record of that index.
    const struct {
        Op op;
        OMX_U32 index, size;
    } indexes[] = {
        {SetP, 0x02000001, 96},  {SetP, 0x06000001, 28}, {SetP, 0x06000002, 24}, {SetP, 0x06000004, 20},
        {SetP, 0x06000005, 28},  {SetP, 0x06000006, 28}, {SetP, 0x06000008, 24}, {SetP, 0x0600000D, 108},
        {SetP, 0x0600000F, 24},  {SetP, 0x06000018, 20}, {SetP, 0x6F600003, 16}, {SetP, 0x7F000005, 20},
        {SetP, 0x7F000006, 32},  {SetP, 0x7F000007, 20}, {SetP, 0x7F000008, 32}, {SetP, 0x7F000009, 20},
        {SetP, 0x7F00000A, 16},  {SetP, 0x7F00000B, 16}, {SetP, 0x7F00000C, 24}, {SetP, 0x7F00000D, 36},
        {SetP, 0x7F000012, 24},  {SetP, 0x7F000013, 20}, {SetP, 0x7F000014, 20}, {SetP, 0x7F000057, 28},
        {SetP, 0x7F00006E, 24},  {SetC, 0x06000011, 16}, {SetC, 0x06000012, 16}, {SetC, 0x06000013, 16},
        {SetC, 0x06000019, 20},  {SetC, 0x0600001A, 16}, {SetC, 0x7F00000E, 20}, {SetC, 0x7F00000F, 32},
        {SetC, 0x7F000010, 48},  {SetC, 0x7F000011, 20}, {SetC, 0x7F00006F, 20},
        // The profile in use, the two NAL-format queries, the buffer supplier and
        // the base's pre-announcement, reference-count and channel-name records.
        {SetP, 0x06000010, 24},  {SetP, 0x6F600001, 16}, {SetP, 0x6F600002, 16}, {SetP, 0x02000002, 16},
        {SetP, 0x7F000055, 16},  {SetC, 0x7F000056, 24}, {SetC, 0x7F000001, 16},
    };
    // One component serves all the calls, 42 indexes x 3 ports x 2 directions x 2 record shapes =
    // 504. That works only while no refusal changes it, which is tested after each call.
    ASSERT_TRUE(board.run([&] {
        VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX);
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        BaseImage_MvxhdFrameworkInit();
        Enc e;
        OMX_CALLBACKTYPE cb = {on_event, on_buffer, on_buffer};
        ASSERT_EQ(OMX_GetHandle(&e.h, const_cast<char*>(OMX_H264VE_COMPONENT_NAME), nullptr, &cb), OMX_ErrorNone);
        for (const auto& x : indexes) {
            // The first number past the two ports, one further away, and one close to the top of
            // the range. OMX_ALL, which is 0xFFFFFFFF, is not among them.
            for (OMX_U32 port : {2u, 7u, 0xFFFFFFFEu}) {
                // Pairs the listed direction with its read: SetP with GetP and SetC with GetC.
                for (Op op : {x.op, x.op == SetP ? GetP : GetC}) {
                    SCOPED_TRACE("index " + std::to_string(x.index) + " op " + std::to_string(op) + " port " +
                                 std::to_string(port));
                    // The second pass adds two more faults, so a component that looked at the
                    // version or the size first would answer with their codes and fail here.
                    for (bool bOdd : {false, true}) {
                        SCOPED_TRACE(bOdd ? "version 0, nSize one word long" : "a well-formed record");
                        std::vector<uint8_t> b = record(bOdd ? x.size + 4 : x.size, port);
                        // Fills everything after the port word with a value that is no sensible
                        // setting, so a refusal cannot depend on the fields being zero. It also
                        // lets a stray write by a read show up, since the bytes are compared
                        // afterwards.
                        std::fill(b.begin() + 12, b.end(), 0xA5);
                        // Clears the version word and leaves nSize and the port on either side of
                        // it as they are.
                        if (bOdd) std::fill(b.begin() + 4, b.begin() + 8, 0);
                        const std::vector<uint8_t> given = b;
                        // Taken again for each call, so a failure points at the call that made the
                        // change and not at a later one.
                        const Snapshot was(e);
                        EXPECT_EQ(e.call(op, x.index, b), OMX_ErrorBadPortIndex);
                        EXPECT_TRUE(b == given) << "the caller's record changed";
                        EXPECT_TRUE(Snapshot(e) == was) << "the component changed";
                    }
                }
            }
        }
        ASSERT_EQ(OMX_FreeHandle(e.h), OMX_ErrorNone);
    })) << board.status().reason << "\n"
        << board.console();
}

}  // namespace
